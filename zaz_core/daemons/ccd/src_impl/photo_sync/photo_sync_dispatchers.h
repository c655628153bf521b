// The dispatcher threads of one photo sync engine still running: an engine
// stopped goes on until its dispatcher leaves its loop, and a start waits
// for that before a new engine works on the same files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "log.h"
#include "vpl_th.h"

class PhotoSyncDispatchers {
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
        PhotoSyncDispatchers* owner;

        static void* entry(void* arg)
        {
            Run* run = static_cast<Run*>(arg);
            PhotoSyncDispatchers* owner = run->owner;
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
