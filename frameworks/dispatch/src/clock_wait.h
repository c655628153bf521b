// Waits on a standard condition variable timed by the platform clock, so a
// test clock drives their deadlines.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "fw_date.h"
#include "vpl_time.h"

namespace fw::detail {

// The monotonic platform time at which `deadline` (a wall-clock date) falls,
// fixed at the call.
inline VPLTime__t monotonicDeadline(double secondsFromNow)
{
    const VPLTime__t now = VPLTime_GetMonotonicTime();
    if (!(secondsFromNow > 0)) { // also NaN
        return now;
    }
    const double micros = secondsFromNow * 1e6;
    if (micros >= static_cast<double>(VPLTIME_INVALID - now)) {
        return VPLTIME_INVALID - 1;
    }
    return now + static_cast<VPLTime__t>(micros);
}
inline VPLTime__t monotonicDeadline(const Date& deadline)
{
    return monotonicDeadline(deadline.timeIntervalSinceDate(Date::now()));
}

// The longest the standard wait is asked to wait at once: it counts in
// nanoseconds from now, so a deadline centuries away (a date far in the
// future, or the end of the platform clock) would overflow there, or come
// out negative and end every wait at once, a busy loop. The wait asks the
// clock again for the rest.
constexpr VPLTime__t kLongestStandardWait = 86400ull * 1000000u;

// With `lock` held: waits until pred() or the monotonic deadline
// (VPLTIME_INVALID: none); returns pred().
inline bool waitOnClock(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, VPLTime__t deadline,
                        const std::function<bool()>& pred)
{
    struct Ctx {
        std::unique_lock<std::mutex>* lock;
        std::condition_variable* changed;
        const std::function<bool()>* pred;
        VPLTime__t deadline;
    } ctx{&lock, &changed, &pred, deadline};
    auto fn = [](void* raw, VPLTime__t timeout) -> int {
        auto* c = static_cast<Ctx*>(raw);
        if (timeout == VPLTIME_INVALID) {
            c->changed->wait(*c->lock, *c->pred);
            return 1;
        }
        // The clock is handed a time-out from now, read before its wait
        // began: a clock that moved in between (a test clock jumps) would
        // end its wait that much after the deadline, so each slice of it
        // looks at the deadline itself.
        if (c->deadline != VPLTIME_INVALID && VPLTime_GetMonotonicTime() >= c->deadline) {
            return 1;
        }
        const VPLTime__t slice = std::min(timeout, kLongestStandardWait);
        return c->changed->wait_for(*c->lock, std::chrono::microseconds(slice), *c->pred) ? 1 : 0;
    };
    while (!pred()) {
        if (deadline == VPLTIME_INVALID) {
            VPLTime_Wait(VPLTIME_INVALID, fn, &ctx);
            continue;
        }
        const VPLTime__t now = VPLTime_GetMonotonicTime();
        if (now >= deadline) {
            return false;
        }
        VPLTime_Wait(deadline - now, fn, &ctx);
    }
    return true;
}

} // namespace fw::detail
