// A clock for tests, installed in place of the system clock for the life of
// the object: time stands still until the test moves it, a sleep moves it by
// its own length, and a timed wait returns as soon as the clock passes its
// deadline. So no test waits for real time.
#pragma once

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <set>

#include "vpl_time.h"

namespace zaz::faults {

class ManualClock {
public:
    // 2026-12-17 00:00:00 UTC, so a wall-clock value is never mistaken for 0.
    static constexpr VPLTime__t kDefaultWall = 1797465600ull * 1000000u;

    explicit ManualClock(VPLTime__t wall = kDefaultWall, VPLTime__t monotonic = 1000000);
    // Puts the system clock back. Every engine thread must be out of the
    // clock's waits by then (stopped, or woken by their own means).
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    VPLTime__t Monotonic();
    VPLTime__t Wall();
    // Moves both clocks forward and wakes the waits whose deadline passed.
    void Advance(VPLTime__t span);
    // Sets the wall clock alone (the monotonic clock never goes back).
    void SetWall(VPLTime__t wall);

    // For engine threads that wait on peers outside the clock (a server on
    // loopback): once every wait has sat `realGrace` of real time with the
    // clock unchanged, the clock jumps to the earliest deadline among them,
    // and sleeps take their turn with the waits instead of jumping at once.
    // VPLTIME_INVALID (the default) turns it off.
    void AutoAdvance(VPLTime__t realGrace);

    // How many timed waits are in progress on this clock (a sleep without
    // auto-advance is over at once and never counts).
    size_t Waits();

private:
    static VPLTime__t monotonicOf(void* self);
    static VPLTime__t wallOf(void* self);
    static int waitOn(void* self, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx);
    int wait(VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx);
    void advanceLocked(VPLTime__t to);

    std::mutex mutex_;
    std::condition_variable changed_; // the clock moved
    VPLTime__t monotonic_;            // guarded by mutex_
    VPLTime__t wallOffset_;           // wall minus monotonic; guarded by mutex_
    unsigned long long generation_ = 0;
    std::multiset<VPLTime__t> deadlines_; // of the waits in progress
    VPLTime__t grace_ = VPLTIME_INVALID;
    VPLTime_Clock__t record_;
};

} // namespace zaz::faults
