// The user's datasets, sync configurations and power mode, as the user's
// activation and sign-in use them.
#pragma once

#include <cstdint>

class CachePlayer;

// Brings an older record up to date (caller holds the write lock).
void cache_convertCacheState(CachePlayer& player);
// Prepares the record's thumbnail sync settings (caller holds the write lock).
void cache_setupMmThumbSync(CachePlayer& player);
// Creates the user's IoT dataset when it is missing. 0 or a negative code.
int Cache_CreateIotDatasetIfNeededHack(uint32_t activationId);
// Registers the sync configurations of the user's datasets.
void cache_processUpdatedDatasetList(uint64_t userId);
// Applies the power mode to the active user's modules. 0 or a negative code.
int Cache_UpdatePowerMode(uint32_t activationId);
