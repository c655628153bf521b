// Refreshes the signed-in user's cached directory data (datasets,
// subscriptions, linked devices, storage nodes) when marked dirty or asked.
#pragma once

#include <cstdint>

#include "cache_player.h"

// Marks the items of the user's cache stale; failures are logged.
void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask);
// Brings the items up to date when due; caller holds no cache hold.
int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask);

// ---- called by the notification glue and the sync configurations ----------

// Marks the items of the signed-in user in slot 0 stale (nothing when empty).
void CacheMonitor_MarkDirtyAll(const CacheItemMask& mask);
// Tells the photo download engine that the user's dataset (0: every one)
// may have changed; takes a read hold.
void Cache_NotifySyncDownModule(uint64_t userId, uint64_t datasetId, int passThrough);
