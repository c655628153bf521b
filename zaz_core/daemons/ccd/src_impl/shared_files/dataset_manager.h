// Creation of the user's datasets at the directory service.
#pragma once

#include <cstdint>

// Creates a dataset of the directory type datasetType (version may be null)
// unless the user's cached datasets already hold one of that name and type
// (-14164, nothing sent). When the service answers that the dataset exists
// (-32285), the cached datasets are refreshed and the existing dataset's id
// is the answer; still missing, -32285 is. The user's datasets are marked
// for refresh after a creation. Called with no cache hold: the directory
// request (up to 30 s) runs without it.
int DatasetManager_CreateDataset(uint32_t activationId, const char* datasetName, int datasetType, const char* version,
                                 uint64_t& datasetId);
int DatasetManager_CreateDataset(uint32_t activationId, const char* datasetName, int datasetType, const char* version);
