// Timers on run loops: a block called once or every interval, on the thread
// of the run loop it was scheduled on, timed by the monotonic platform clock
// (moving the wall clock neither fires nor delays one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fw_date.h"
#include "vpl_types.h"

namespace fw {

class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    // Schedules a timer on the calling thread's run loop, first due after
    // `interval` seconds. The loop holds the timer (and so the block) until
    // it is invalidated: a block that needs its owner captures it weakly.
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Block block);
    // The same on a given loop.
    static std::shared_ptr<Timer> scheduledOn(const std::shared_ptr<RunLoop>& loop, double interval, bool repeats,
                                              Block block);

    // From any thread: once it returns, no call of the block starts (a call
    // already running finishes). Allowed from inside the block.
    void invalidate();
    // Runs the block now, on the calling thread; a one-shot timer is then
    // invalid. Nothing happens for an invalid timer.
    void fire();
    bool isValid() const;
    // When the timer is next due, on the wall clock (as the clock reads now).
    Date fireDate() const;
    // The next deadline on the monotonic platform clock.
    VPLTime__t deadline() const;
    double timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // The loop it runs on (none once that loop is gone).
    std::shared_ptr<RunLoop> runLoop() const;

    // Every valid timer of the process, in scheduling order, for test
    // drivers and failure messages.
    static std::vector<std::shared_ptr<Timer>> validTimersForTesting();

    // Made only by scheduled(); public for make_shared.
    struct Made {};
    Timer(Made, std::weak_ptr<RunLoop> loop, double interval, bool repeats, Block block);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    friend class RunLoop;
    // On the loop's thread, once the loop took the timer off as due at `now`.
    void fireFromLoop(VPLTime__t now);
    // Calls the block unless invalid; false when it was invalid.
    bool call();
    // The loop is going away: the timer can never fire again.
    void loopEnded();

    const std::weak_ptr<RunLoop> loop_;
    const double interval_;
    const VPLTime__t intervalMicros_;
    const bool repeats_;
    const uint64_t order_;
    mutable std::mutex mutex_;
    bool valid_ = true;                  // guarded by mutex_
    std::shared_ptr<const Block> block_; // guarded by mutex_; null once invalid
    VPLTime__t deadline_ = 0;            // guarded by mutex_
};

} // namespace fw
