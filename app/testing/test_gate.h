// A gate for tests: the threads that pass it wait while it is closed, unless
// the test allowed some passages; the test can wait for a thread to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace app_testing {

class Gate {
public:
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Lets that many more threads through while the gate is closed.
    void allow(int passages)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            permits_ += passages;
        }
        changed_.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || permits_ > 0; });
        if (!open_) {
            --permits_;
        }
        --waiting_;
    }
    // The threads waiting at the gate now.
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    bool hasWaiter() const { return waiting() > 0; }
    // Whether a thread arrives at the gate within a minute (real time: a
    // bound for a hang that a loaded machine never reaches).
    bool waitForWaiter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return waiting_ > 0; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int permits_ = 0;
    int waiting_ = 0;
};

} // namespace app_testing
