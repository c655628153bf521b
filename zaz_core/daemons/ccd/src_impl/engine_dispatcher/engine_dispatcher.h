// The life cycle an engine's dispatcher thread shares with the other
// engines': the engine's mutex, a spawn once per start, wake-ups, the request
// to stop, and the count of dispatchers still running that a start joins.
// What a dispatcher does, and in which order, stays with its engine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "log.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vpl_wake.h"

// The dispatchers of one kind of engine still running: an engine stopped
// goes on until its dispatcher leaves its loop, and a start waits for that
// before a new engine works on the same files.
class DispatcherCount {
public:
    // Runs main on the engine in a detached worker with the platform's
    // floor stack, counted while it runs. The worker holds the engine until
    // main returns and logs destroyedLog when it let go. 0 or the spawn's code.
    template <typename T>
    int Spawn(const std::shared_ptr<T>& engine, void (T::*main)(), const char* destroyedLog)
    {
        auto* run = new Run<T>{engine, main, destroyedLog, this};
        Started();
        int rv = Util_SpawnThread(&Run<T>::entry, run, VPLTHREAD_MIN_STACK_SIZE, 0, nullptr);
        if (rv != 0) {
            delete run;
            Ended();
        }
        return rv;
    }

    void Started()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_++;
    }

    void Ended()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_--;
        cond_.notify_all();
    }

    // True once none runs; false when one still ran after boundSec of real
    // time (a negative bound waits without limit).
    bool WaitNone(int boundSec)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto none = [this] { return running_ == 0; };
        if (boundSec < 0) {
            cond_.wait(lock, none);
            return true;
        }
        return cond_.wait_for(lock, std::chrono::seconds(boundSec), none);
    }

private:
    template <typename T>
    struct Run {
        std::shared_ptr<T> engine;
        void (T::*main)();
        const char* destroyedLog;
        DispatcherCount* owner;

        static void* entry(void* arg)
        {
            Run* run = static_cast<Run*>(arg);
            DispatcherCount* owner = run->owner;
            const char* destroyedLog = run->destroyedLog;
            (run->engine.get()->*run->main)();
            delete run;
            LOG_DEBUG("%s", destroyedLog);
            owner->Ended();
            return nullptr;
        }
    };

    std::mutex mutex_;
    std::condition_variable cond_;
    int running_ = 0;
};

// The base of an engine (class Engine : public EngineDispatcher<Engine>)
// with one dispatcher thread. mutex_ guards the engine's state; the flags
// are read and written under it.
template <typename Engine>
class EngineDispatcher : public std::enable_shared_from_this<Engine> {
protected:
    EngineDispatcher()
    {
        int rv = VPLMutex_Init(&mutex_);
        if (rv != 0) {
            LOG_ERROR("Failed to initialize mutex: %d", rv);
        }
    }
    ~EngineDispatcher()
    {
        int rv = VPLMutex_Destroy(&mutex_);
        if (rv != 0) {
            LOG_ERROR("Failed to destroy mutex: %d", rv);
        }
    }
    EngineDispatcher(const EngineDispatcher&) = delete;
    EngineDispatcher& operator=(const EngineDispatcher&) = delete;

    // Spawns the dispatcher, counted in count, unless this start spawned it
    // already; the dispatcher holds the engine for as long as it runs. name
    // is the engine's name in the failure's line.
    int spawnDispatcherThread(DispatcherCount& count, void (Engine::*main)(), const char* name,
                              const char* destroyedLog)
    {
        MutexAutoLock lock(&mutex_);
        if (threadSpawned_) {
            return 0;
        }
        int rv = count.Spawn(this->shared_from_this(), main, destroyedLog);
        if (rv != 0) {
            LOG_ERROR("Failed to spawn %s dispatcher thread: %d", name, rv);
            return rv;
        }
        threadSpawned_ = true;
        return 0;
    }

    int wake()
    {
        wakeups_.Wake();
        return 0;
    }

    // Queues a dataset whose content changed for the dispatcher, once: one
    // queued already keeps its place. Then wakes the dispatcher. Called with
    // mutex_ held; 0 or the wake-up's failure.
    int queueChangedDataset(std::set<uint64_t>& queued, std::deque<uint64_t>& queue, uint64_t datasetId)
    {
        if (queued.insert(datasetId).second) {
            queue.push_back(datasetId);
            LOG_DEBUG("added did %llu", (unsigned long long)datasetId);
        } else {
            LOG_DEBUG("ignored duplicate did %llu", (unsigned long long)datasetId);
        }
        int rv = wake();
        if (rv != 0) {
            LOG_ERROR("Failed to signal condvar: %d", rv);
        }
        return rv;
    }

    // 1 when woken since the call began, 0 after the time-out, or a
    // negative code. Called with mutex_ held, released meanwhile.
    int waitForWake(VPLTime__t timeout)
    {
        // Read under the engine mutex: a request that changes what the
        // caller looked at under it counts after this.
        return waitForWakeSince(wakeMark(), timeout);
    }

    // The wake-ups so far, for a caller that looks at something outside
    // mutex_ (the connection's state, the user's datasets) and then waits:
    // taken before it looks, a request that came while it looked still ends
    // the wait.
    uint64_t wakeMark() { return wakeups_.Seen(); }

    // As waitForWake, woken by any request since mark.
    int waitForWakeSince(uint64_t mark, VPLTime__t timeout)
    {
        VPLMutex_Unlock(&mutex_);
        int rv = wakeups_.WaitSince(mark, timeout);
        VPLMutex_Lock(&mutex_);
        return rv;
    }

    // Asks a dispatcher spawned or running to leave its loop. Called with
    // mutex_ held.
    int signalDispatcherThreadToStop()
    {
        if (!VPLMutex_LockedSelf(&mutex_)) {
            FAILED_ASSERT("%s", "VPLMutex_LockedSelf(&mutex)");
        }
        if (!threadSpawned_ && !threadRunning_) {
            return 0;
        }
        stopRequested_ = true;
        int rv = wake();
        if (rv != 0) {
            LOG_ERROR("Unexpected error signaling condvar: %d", rv);
        }
        LOG_DEBUG("signaled dispatcher thread to stop");
        return rv;
    }

    VPLMutex__t mutex_;
    VPLWakeCount wakeups_;
    bool threadSpawned_ = false;
    bool threadRunning_ = false;
    bool stopRequested_ = false;
};
