// Refreshes the signed-in user's cached directory data (datasets,
// subscriptions, linked devices, storage nodes) when marked dirty or asked.
#pragma once

#include <cstdint>

#include "cache_player.h"

namespace ccd {
class ListOwnedDatasetsOutput;
}

// Marks the items of the user's cache stale; failures are logged.
void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask);
// Brings the items up to date when due; caller holds no cache hold.
int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask);

// The user's owned datasets as cached, refreshed from the directory service
// first unless skipRefresh is set (then the caller may hold a cache hold).
// 0, -14118 when the user is not signed in, or the refresh's or lock's code.
int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out, bool skipRefresh);
