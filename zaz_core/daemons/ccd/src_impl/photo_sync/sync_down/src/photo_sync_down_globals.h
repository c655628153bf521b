// What the engine's source files share of the process: the count of running
// dispatchers, the test hook and the URL prefix source of the store.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "photo_sync_down_jobs.h"

namespace syncdown {

void dispatcherStarted();
void dispatcherEnded();
// False when a dispatcher still ran after the bound (real time).
bool waitForDispatchers(int boundSec);
std::mutex& hookMutex();
std::function<void(uint64_t)>& cycleHook();
SyncDownUrlPrefixFn urlPrefixSource();

} // namespace syncdown
