// The dispatcher threads of one photo sync engine still running: an engine
// stopped goes on until its dispatcher leaves its loop, and a start waits
// for that before a new engine works on the same files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class PhotoSyncDispatchers {
public:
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
    std::mutex mutex_;
    std::condition_variable cond_;
    int running_ = 0;
};
