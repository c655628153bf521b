// A condition with its own recursive lock, waited on only through a
// predicate, timed on the platform clock.
#pragma once

#include <cstdint>

#include "fw_date.h"
#include "vpl_th.h"
#include "vpl_time.h"

namespace fw {

class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // The lock is recursive: the waits and signals take it themselves, so a
    // caller may hold it around them (to change the state they test) or not.
    void lock();
    void unlock();

    class Guard {
    public:
        explicit Guard(Condition& condition) : condition_(condition) { condition_.lock(); }
        ~Guard() { condition_.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Condition& condition_;
    };

    // Waits, under the lock, until pred() holds.
    template <class Pred>
    void wait(Pred pred)
    {
        Guard guard(*this);
        while (!pred()) {
            waitOnce(VPLTIME_INVALID);
        }
    }

    // Waits until pred() holds (true) or the deadline passes (false, unless
    // pred() holds by then). The deadline is fixed when the wait begins:
    // spurious wake-ups neither extend nor shorten it.
    template <class Pred>
    bool waitUntil(const Date& deadline, Pred pred)
    {
        return waitUntilMonotonic(monotonicDeadline(deadline), pred);
    }
    template <class Pred>
    bool waitFor(double seconds, Pred pred)
    {
        return waitUntilMonotonic(monotonicDeadline(seconds), pred);
    }

    void signal();
    void broadcast();

private:
    static VPLTime__t monotonicDeadline(const Date& deadline);
    static VPLTime__t monotonicDeadline(double seconds);
    void waitOnce(VPLTime__t timeout);

    template <class Pred>
    bool waitUntilMonotonic(VPLTime__t deadline, Pred pred)
    {
        Guard guard(*this);
        while (!pred()) {
            const VPLTime__t now = VPLTime_GetMonotonicTime();
            if (now >= deadline) {
                return false;
            }
            waitOnce(deadline - now);
        }
        return true;
    }

    VPLMutex__t mutex_;
    VPLCond__t cond_;
};

} // namespace fw
