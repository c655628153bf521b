// Creation of a user's datasets at the directory service.
#pragma once

#include <cstdint>

// Creates the dataset (directory type datasetType, version optional) unless
// the user already has one of that name and type (-14164); datasetId gets
// the new id. 0 or a negative code.
int DatasetManager_CreateDataset(uint32_t activationId, const char* datasetName, int datasetType, const char* version,
                                 uint64_t& datasetId);
