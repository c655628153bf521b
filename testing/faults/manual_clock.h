// A clock for tests, installed in place of the system clock for the life of
// the object: time stands still until the test moves it, a sleep moves it by
// its own length, and a timed wait returns as soon as the clock passes its
// deadline. So no test waits for real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "vpl_time.h"

namespace zaz::faults {

class ManualClock {
public:
    // 2026-12-17 00:00:00 UTC, so a wall-clock value is never mistaken for 0.
    static constexpr VPLTime__t kDefaultWall = 1797465600ull * 1000000u;

    explicit ManualClock(VPLTime__t wall = kDefaultWall, VPLTime__t monotonic = 1000000);
    // Puts the system clock back, then ends the timed waits still in
    // progress (a thread a stopped component left behind) and returns once
    // they have left: such a thread goes on with the system clock.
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
    // loopback): the clock jumps to the earliest deadline among the waits in
    // progress once nothing has happened for `realGrace` of real time, every
    // wait has looked again after that grace and found nothing, and
    // `settled` (when given) says the peers have nothing left to do. A peer
    // that is merely slow, or a waiting thread the machine did not run, so
    // holds the clock instead of seeing its time-outs pass. Sleeps take their
    // turn with the waits instead of jumping at once. VPLTIME_INVALID (the
    // default) turns it off.
    void AutoAdvance(VPLTime__t realGrace, std::function<bool()> settled = {});

    // How many timed waits are in progress on this clock (a sleep without
    // auto-advance is over at once and never counts).
    size_t Waits();
    // Whether `thread` is inside a timed wait on this clock whose deadline is
    // still ahead. For a test that moves the clock, or lets it jump, only
    // while one thread waits: a thread that has read the clock and not yet
    // begun the wait it computed from that reading is in no wait, and a move
    // then would stretch that wait; a thread whose wait is over is about to
    // read the clock again.
    bool Waiting(std::thread::id thread);
    // How many timed waits `thread` has begun on this clock. A test that
    // wakes a wait and then moves the clock waits until this count rose:
    // the thread has read the clock again and begun its next wait, so the
    // move cannot fall between that reading and that wait.
    size_t WaitsBegun(std::thread::id thread);

private:
    static VPLTime__t monotonicOf(void* self);
    static VPLTime__t wallOf(void* self);
    static int waitOn(void* self, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx);
    int wait(VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx);
    void advanceLocked(VPLTime__t to);
    bool mayJumpLocked(std::chrono::steady_clock::time_point now) const;

    struct Waiter {
        VPLTime__t deadline;
        std::chrono::steady_clock::time_point looked; // last found nothing
        std::thread::id thread;
    };

    std::mutex mutex_;
    std::condition_variable changed_; // the clock moved
    VPLTime__t monotonic_;            // guarded by mutex_
    VPLTime__t wallOffset_;           // wall minus monotonic; guarded by mutex_
    unsigned long long generation_ = 0;
    std::list<Waiter> waiters_; // the waits in progress
    std::map<std::thread::id, size_t> begun_; // waits begun, per thread
    bool closing_ = false;      // the clock is going: waits end at once
    // Since when nothing happened: the clock did not move, and no wait began
    // or ended.
    std::chrono::steady_clock::time_point quietSince_;
    VPLTime__t grace_ = VPLTIME_INVALID;
    std::function<bool()> settled_;
    VPLTime_Clock__t record_;
};

} // namespace zaz::faults
