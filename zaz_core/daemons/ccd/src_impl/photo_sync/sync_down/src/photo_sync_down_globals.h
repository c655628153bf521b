// What the engine's source files share of the process: the count of running
// dispatchers, the test hook and the URL prefix source of the store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "photo_sync_dispatchers.h"
#include "photo_sync_down_jobs.h"

class SyncDown;

namespace syncdown {

PhotoSyncDispatchers& dispatchers();
// False when a dispatcher still ran after the bound (real time).
bool waitForDispatchers(int boundSec);
std::mutex& hookMutex();
std::function<void(uint64_t)>& cycleHook();
SyncDownUrlPrefixFn urlPrefixSource();

// The running engine's slot: the engine, or null.
std::shared_ptr<SyncDown> engine();
// The same, null also when its dispatcher ended on its own.
std::shared_ptr<SyncDown> runningEngine();

// syncDownGlobalMutex, held for a whole start, stop, notification, job
// removal or status query.
class GlobalLock {
public:
    GlobalLock();
    ~GlobalLock();
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

} // namespace syncdown
