// Refreshes the signed-in user's cached directory data (datasets,
// subscriptions, linked devices, storage nodes) when marked dirty or asked.
#pragma once

#include <cstdint>

#include "cache_player.h"

// Marks the items of the user's cache stale; failures are logged.
void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask);
// Brings the items up to date when due; caller holds no cache hold.
int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask);
