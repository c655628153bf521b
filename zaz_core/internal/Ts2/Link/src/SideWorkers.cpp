#include "SideWorkers.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "log.h"

namespace Ts2 {
namespace Link {

namespace {

const size_t kThreadStack = 16 * 1024;

} // namespace

unsigned EndPoint_SideWorkers(unsigned most)
{
    cpu_set_t set;
    const unsigned cores =
        sched_getaffinity(0, sizeof(set), &set) == 0 ? (unsigned)CPU_COUNT(&set) : std::thread::hardware_concurrency();
    return cores > 1 ? std::min(most, cores - 1) : 0;
}

SideWorkers::SideWorkers(VPLMutex__t* mutex, TakeFn take, void* owner, const char* ownerName, const char* kind,
                         unsigned most)
    : mutex_(mutex), take_(take), owner_(owner), ownerName_(ownerName), kind_(kind), most_(most)
{
    VPLCond_Init(&wake_);
}

SideWorkers::~SideWorkers()
{
    VPLCond_Destroy(&wake_);
}

bool SideWorkers::StartLocked()
{
    if (!started_) {
        started_ = true;
        const unsigned count = EndPoint_SideWorkers(most_);
        for (unsigned i = 0; i < count; i++) {
            VPLDetachableThreadHandle_t handle = VPLTHREAD_INVALID;
            const int rv = Util_SpawnThread(&SideWorkers::workerMain, this, kThreadStack, 1, &handle);
            if (rv != 0) {
                // Fewer workers, or none: the callers do the rest.
                LOG_WARN("%s[%p]: Failed to spawn a %s thread: err %d", ownerName_, owner_, kind_, rv);
                break;
            }
            threads_.push_back(handle);
        }
    }
    return !threads_.empty() && !stop_;
}

void SideWorkers::QueuedLocked(size_t waiting)
{
    const size_t awake = threads_.size() - (size_t)idle_;
    if (idle_ > 0 && waiting > awake) {
        // Called, it counts as awake from now on, though it runs only once
        // it has the mutex: work queued meanwhile is its to take, and does
        // not call another worker that would find nothing.
        idle_--;
        called_++;
        VPLCond_Signal(&wake_);
    }
}

void SideWorkers::Stop()
{
    std::vector<VPLDetachableThreadHandle_t> threads;
    {
        MutexAutoLock lock(mutex_);
        stop_ = true;
        VPLCond_Broadcast(&wake_);
        threads.swap(threads_);
    }
    for (VPLDetachableThreadHandle_t& handle : threads) {
        const int rv = VPLDetachableThread_Join(&handle);
        if (rv != 0) {
            LOG_ERROR("%s[%p]: Failed to join a %s thread: err %d", ownerName_, owner_, kind_, rv);
        }
    }
}

void* SideWorkers::workerMain(void* arg)
{
    static_cast<SideWorkers*>(arg)->workerLoop();
    return nullptr;
}

void SideWorkers::workerLoop()
{
    MutexAutoLock lock(mutex_);
    for (;;) {
        if (take_(owner_, lock)) {
            continue;
        }
        if (stop_) {
            break;
        }
        idle_++;
        VPLCond_TimedWait(&wake_, mutex_, VPLTIME_INVALID);
        // Whichever sleeper woke takes up a call made meanwhile; woken
        // without one (the stop, or a spurious wake-up), it leaves the idle.
        if (called_ > 0) {
            called_--;
        } else {
            idle_--;
        }
    }
}

} // namespace Link
} // namespace Ts2
