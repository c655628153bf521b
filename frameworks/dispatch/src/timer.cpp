/*
 * Runs blocks at intervals through a run loop. scheduledOn() sets the first deadline and hands the
 * timer to the loop; fireFromLoop() then runs the block and either invalidates a one-shot timer or
 * adds a repeating one again with a later deadline. The block, the valid flag and the deadline
 * change under the timer's own mutex, which is released before the block is called. The loop is
 * held weakly, so a timer does not keep it alive.
 */
#include <algorithm>
#include <atomic>
#include <cmath>

#include "clock_wait.h"
#include "fw_run_loop.h"
#include "fw_timer.h"

namespace fw {

namespace {

std::atomic<uint64_t> g_nextOrder{0};

// Every timer made, weakly, so tests can list the valid ones.
std::mutex g_registryMutex;
std::vector<std::weak_ptr<Timer>>& registry()
{
    // Allocated once and never freed, so no static destructor takes the list away from a late
    // caller.
    static auto* const timers = new std::vector<std::weak_ptr<Timer>>();
    return *timers;
}

VPLTime__t micros(double seconds)
{
    if (!(seconds > 0)) { // also NaN
        return 0;
    }
    const double us = seconds * 1e6;
    // The cap keeps the cast in range: 1e13 seconds would be 1e19 microseconds and becomes 9e18,
    // while 0.5 becomes 500000.
    return us >= 9.0e18 ? VPLTime__t(9000000000000000000ull) : static_cast<VPLTime__t>(us);
}

} // namespace

Timer::Timer(Made, std::weak_ptr<RunLoop> loop, double interval, bool repeats, Block block)
    : loop_(std::move(loop)),
      interval_(interval),
      intervalMicros_(micros(interval)),
      repeats_(repeats),
      order_(g_nextOrder.fetch_add(1)),
      block_(block ? std::make_shared<const Block>(std::move(block)) : nullptr)
{
}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Block block)
{
    return scheduledOn(RunLoop::currentRunLoop(), interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledOn(const std::shared_ptr<RunLoop>& loop, double interval, bool repeats,
                                          Block block)
{
    auto timer = std::make_shared<Timer>(Made{}, loop, interval, repeats, std::move(block));
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto& timers = registry();
        timers.erase(std::remove_if(timers.begin(), timers.end(), [](const auto& t) { return t.expired(); }),
                     timers.end());
        timers.push_back(timer);
    }
    std::lock_guard<std::mutex> lock(timer->mutex_);
    // Without a loop or a block the caller still gets a timer, not null, but one that is already
    // invalid and was never added.
    if (!loop || !timer->block_) {
        timer->valid_ = false;
        timer->block_.reset();
        return timer;
    }
    timer->deadline_ = detail::monotonicDeadline(interval);
    loop->addTimer(timer->deadline_, timer->order_, timer);
    return timer;
}

void Timer::invalidate()
{
    std::shared_ptr<const Block> block; // released outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_) {
            return;
        }
        valid_ = false;
        block.swap(block_);
    }
    if (auto loop = loop_.lock()) {
        loop->removeTimer(this);
    }
}

void Timer::loopEnded()
{
    // Declared before the guard, so it is destroyed after it: the block's captures go away with
    // the mutex free.
    std::shared_ptr<const Block> block;
    std::lock_guard<std::mutex> lock(mutex_);
    valid_ = false;
    block.swap(block_);
}

// Runs the block with the mutex released, so the block may invalidate or query its own timer.
// Returns false, running nothing, once the timer is invalid.
bool Timer::call()
{
    std::shared_ptr<const Block> block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_) {
            return false;
        }
        // Held for the call, so an invalidation meanwhile cannot free the
        // block while it runs.
        block = block_;
    }
    (*block)(*this);
    return true;
}

// Leaves deadline_ alone: firing a repeating timer by hand does not shift its schedule.
void Timer::fire()
{
    if (call() && !repeats_) {
        invalidate();
    }
}

void Timer::fireFromLoop(VPLTime__t now)
{
    // Keeps the timer alive through its own block even when the block drops
    // the caller's last reference.
    auto self = shared_from_this();
    if (!call()) {
        return;
    }
    if (!repeats_) {
        invalidate();
        return;
    }
    // Held until addTimer() returns. An invalidate() on another thread either comes first and is
    // seen here, or comes after and finds the timer added, so its removal works.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) {
        return;
    }
    auto loop = loop_.lock();
    if (!loop) {
        valid_ = false;
        block_.reset();
        return;
    }
    // Next deadline: the previous one plus the interval; when the clock
    // jumped past several, the one after now (the missed ones are dropped).
    const VPLTime__t step = std::max<VPLTime__t>(intervalMicros_, 1);
    // With deadline 1000000, step 500000 and now 2200000, next is 1500000, then gains (1 + 1) *
    // 500000 and becomes 2500000. The minimum step of 1 keeps a zero interval from dividing by
    // zero.
    VPLTime__t next = deadline_ + step;
    if (next <= now) {
        next += ((now - next) / step + 1) * step;
    }
    deadline_ = next;
    loop->addTimer(deadline_, order_, self);
}

bool Timer::isValid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return valid_;
}

VPLTime__t Timer::deadline() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deadline_;
}

Date Timer::fireDate() const
{
    const VPLTime__t due = deadline();
    const VPLTime__t now = VPLTime_GetMonotonicTime();
    // Subtracts the smaller from the larger, as the unsigned difference would wrap for an overdue
    // timer.
    const double ahead = due >= now ? double(due - now) / 1e6 : -double(now - due) / 1e6;
    return Date::now().dateByAddingTimeInterval(ahead);
}

std::shared_ptr<RunLoop> Timer::runLoop() const
{
    return loop_.lock();
}

std::vector<std::shared_ptr<Timer>> Timer::validTimersForTesting()
{
    std::vector<std::shared_ptr<Timer>> valid;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (const auto& weak : registry()) {
        if (auto timer = weak.lock(); timer && timer->isValid()) {
            valid.push_back(std::move(timer));
        }
    }
    return valid;
}

} // namespace fw
