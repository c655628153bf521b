// A count of wake-ups for a thread that sleeps on the installed clock
// (VPLTime_Wait) until another thread wakes it: the waiter reads the count,
// releases its own locks, then waits for the count to move. The count is
// compared before and after every slice of time the clock gives, so a
// wake-up that comes between two slices, or before the wait began, is never
// lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vpl_time.h"

class VPLWakeCount {
public:
    // The count to pass to WaitSince.
    uint64_t Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

    void Wake()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count_++;
        cond_.notify_all();
    }

    // 1 when woken since seen, 0 after timeout microseconds of the clock
    // (VPLTIME_INVALID: none), or the clock's negative code.
    int WaitSince(uint64_t seen, VPLTime__t timeout)
    {
        Waiter w{this, seen};
        return VPLTime_Wait(timeout, slice, &w);
    }

private:
    struct Waiter {
        VPLWakeCount* self;
        uint64_t seen;
    };

    static int slice(void* ctx, VPLTime__t timeout)
    {
        auto* w = static_cast<Waiter*>(ctx);
        VPLWakeCount* self = w->self;
        std::unique_lock<std::mutex> lock(self->mutex_);
        auto woken = [&] { return self->count_ != w->seen; };
        if (timeout == VPLTIME_INVALID) {
            self->cond_.wait(lock, woken);
            return 1;
        }
        return self->cond_.wait_for(lock, std::chrono::microseconds(timeout), woken) ? 1 : 0;
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    uint64_t count_ = 0;
};
