// Run loops: one per thread, made on first use. A loop runs the blocks
// performed on it and the timers scheduled on it, and keeps running while a
// source or a valid timer is attached; the main thread's loop also runs the
// main queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fw_date.h"
#include "vpl_types.h"

namespace fw {

class Timer;

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Block = std::function<void()>;

    // Keeps its loop running until removed (or destroyed). It does not keep
    // the loop itself: a loop destroyed while the source is attached (its
    // thread ended, its last owner let it go) runs the source's end handler
    // once, on the thread that destroyed it.
    class Source {
    public:
        Source(std::weak_ptr<RunLoop> loop, std::function<void()> onLoopEnd)
            : loop_(std::move(loop)), onLoopEnd_(std::move(onLoopEnd))
        {
        }
        ~Source() { remove(); }
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        // From any thread; a second removal does nothing. The end handler
        // does not start after it returns.
        void remove();

    private:
        friend class RunLoop;
        void loopEnded();

        std::mutex mutex_;
        std::weak_ptr<RunLoop> loop_;
        bool attached_ = true;
        std::function<void()> onLoopEnd_;
    };

    RunLoop() = default;
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    static std::shared_ptr<RunLoop> currentRunLoop();
    static std::shared_ptr<RunLoop> mainRunLoop();

    // From any thread; wakes the loop.
    void performBlock(Block block);
    // onLoopEnd: what to do when the loop is destroyed before the source is
    // removed (none: nothing).
    std::shared_ptr<Source> addSource(std::function<void()> onLoopEnd = nullptr);

    // Runs `block` on this loop once `seconds` (monotonic platform clock)
    // have passed; it cannot be cancelled.
    void performAfterDelay(double seconds, Block block);

    // Runs blocks as they come and timers as they fall due; returns after
    // stop(), or once no source or timer is attached and no block is pending.
    void run();
    // The same, returning also when the deadline passes (on the monotonic
    // platform clock, fixed when the call begins).
    void runUntil(const Date& deadline);
    // Ends the current run, or the next one if the loop is not running.
    void stop();

    // For test drivers on the loop's thread: runs every pending block and
    // every timer due by now, including ones performed or falling due
    // meanwhile, and returns how many ran. With a limit, stops after that
    // many passes (a pass: the blocks pending at its start, then one due
    // timer), so a block that keeps posting itself cannot hold the caller.
    size_t runPendingForTesting(size_t maxPasses = SIZE_MAX);
    // The earliest deadline (monotonic platform time) of a timer on this
    // loop; VPLTIME_INVALID when there is none.
    VPLTime__t nextTimerDeadlineForTesting();
    // Waits in real time, up to `limit`, for a block to be pending.
    bool waitForBlockForTesting(std::chrono::milliseconds limit);
    void discardPendingForTesting();

private:
    friend class MainThread;
    friend class Timer;

    struct TimerEntry {
        VPLTime__t deadline;
        uint64_t order; // scheduling order, for timers due at the same time
        std::shared_ptr<Timer> timer;
    };
    // Called with the timer's own lock held (lock order: timer, then loop).
    void addTimer(VPLTime__t deadline, uint64_t order, std::shared_ptr<Timer> timer);
    void removeTimer(const Timer* timer);
    // Takes the earliest timer due at `now` off the loop (none: null).
    std::shared_ptr<Timer> takeDueTimer(VPLTime__t now);
    // With mutex_ held.
    VPLTime__t earliestTimerLocked() const;
    // Makes the calling thread's loop the main one.
    static void adoptAsMain();
    // Runs until stop, nothing to do, or the monotonic deadline.
    void runLoop(VPLTime__t deadline);
    void removeSource(const Source* source);
    // Takes every pending block.
    std::deque<Block> takeBlocks();

    // A block performed from any thread, on the stack of posted blocks.
    struct Posted {
        Posted* next;
        Block block;
    };
    // With mutex_ held: moves the posted blocks, oldest first, behind the
    // pending ones.
    void collectPostedLocked();
    // With mutex_ held.
    bool hasBlocksLocked() const { return !blocks_.empty() || posted_.load() != nullptr; }
    // A waiter on changed_ counts itself here before it looks for blocks,
    // so a post that finds none waiting needs neither the lock nor a wake.
    class CountedWait;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> blocks_; // taken off the posted stack; guarded by mutex_
    // Posts push here without the lock, newest first.
    std::atomic<Posted*> posted_{nullptr};
    std::atomic<int> waiters_{0};
    // The attached sources, by address (a source being destroyed can no
    // longer be locked).
    std::vector<std::pair<const Source*, std::weak_ptr<Source>>> sources_;
    std::atomic<bool> stopRequested_{false}; // written under mutex_
    std::vector<TimerEntry> timers_;          // guarded by mutex_
    uint64_t timersChanged_ = 0;              // guarded by mutex_
};

} // namespace fw
