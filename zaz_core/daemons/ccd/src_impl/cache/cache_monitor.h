// Refreshes the signed-in user's cached directory data (datasets,
// subscriptions, linked devices, storage nodes) when marked dirty or asked.
// One monitor thread per activation does the refreshing; marks are coalesced
// so that a burst of them costs one directory call.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "cache_player.h"
#include "ccdi_rpc.pb.h"
#include "vpl_th.h"

// The positions of the items in a CacheItemMask.
enum CacheItem {
    CACHE_ITEM_DATASETS = 0,
    CACHE_ITEM_SUBSCRIPTIONS = 1,
    CACHE_ITEM_LINKED_DEVICES = 2,
    CACHE_ITEM_STORAGE_NODES = 3,
};

// "{ dsets subs devices psns }" with only the items set among the first four.
std::string CacheMonitor_MaskText(const CacheItemMask& mask);

// Marks the items of the user's cache stale and schedules a refresh; failures
// (no such user, lock) are logged as warnings.
void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask);
// The same for the user in the cache's slot, if any.
void CacheMonitor_MarkDirtyAll(const CacheItemMask& mask);
// Caller holds the write lock.
void cacheMonitor_privMarkDirty(CachePlayer* player, const CacheItemMask& mask);

// Returns at once (0) when the push connection is up and the items are valid;
// otherwise waits for the monitor's next refresh pass and returns its result.
// -14118 when the activation is gone. Caller holds no cache hold (asserted).
int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask);
// The same for the sync user: by user id when byUserId is 1, else the user in
// the slot.
int CacheMonitor_UpdateIfNeeded(int byUserId, uint64_t userId, const CacheItemMask& mask);

// The monitor thread's body for one activation; returns 0 when the activation
// has ended, the session turned out invalid or the engine is stopping.
int CacheMonitor_VsdsThreadFn(uint32_t activationId);
// Detaches the thread's semaphore from the user's record (if the record still
// exists and points at it, whatever its activation now) and destroys it. Runs
// when the monitor thread exits.
void CacheMonitor_CleanupSemaphore(uint32_t activationId, VPLSem__t* sem);
// Starts the monitor thread of an activation as a joinable worker with a
// stack fit for network work. 0 or the spawn's code.
int CacheMonitor_Start(uint32_t activationId, VPLDetachableThreadHandle_t* handleOut);
// Joins a monitor thread whose activation has ended (its record gone or woken
// by the deactivation).
int CacheMonitor_Join(VPLDetachableThreadHandle_t* handle);
// For tests on a manual clock: the monitor thread while it is in its timed
// wait for work, a default id when none is. Set just before the wait and
// cleared as it returns; whether the wait has begun on the clock is the
// clock's to tell. A test moves the clock only then, never while the thread
// is between its reading of the time and the wait it computed from it.
std::thread::id CacheMonitor_TimedWaitThreadForTest();
// A detached monitor thread (one that ends by itself once its activation is
// gone) counts itself in before it is spawned and out as its last step; the
// cache's stop returns from the wait once none runs.
void CacheMonitor_DetachedStarted(void);
void CacheMonitor_DetachedEnded(void);
void CacheMonitor_WaitForDetached(void);

// The user's datasets as cached, each with whether it was created for this
// device; refreshes the datasets first unless skipRefresh (then the caller
// may hold a cache hold). 0, -14118 when the user is not signed in, or the
// refresh's or device id's code.
int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out, bool skipRefresh);
// Tells SyncDown that a dataset of the user (0: every one it downloads)
// changed; suspended datasets are left out. flag is passed through.
void Cache_NotifySyncDownModule(uint64_t userId, uint64_t datasetId, int flag);
