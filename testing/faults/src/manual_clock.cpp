#include "manual_clock.h"

#include <thread>

namespace zaz::faults {

namespace {

// How long one look at what a wait waits for lasts, in real microseconds:
// short enough that a moved clock is seen at once.
const VPLTime__t kSlice = 1000;

VPLTime__t deadlineOf(VPLTime__t now, VPLTime__t timeout)
{
    return timeout >= VPLTIME_INVALID - now ? VPLTIME_INVALID - 1 : now + timeout;
}

} // namespace

ManualClock::ManualClock(VPLTime__t wall, VPLTime__t monotonic)
    : monotonic_(monotonic), wallOffset_(wall - monotonic), record_{&ManualClock::monotonicOf, &ManualClock::wallOf,
                                                                    &ManualClock::waitOn, this}
{
    VPLTime_SetClock(&record_);
}

ManualClock::~ManualClock()
{
    VPLTime_SetClock(nullptr);
}

VPLTime__t ManualClock::Monotonic()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return monotonic_;
}

VPLTime__t ManualClock::Wall()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return monotonic_ + wallOffset_;
}

void ManualClock::advanceLocked(VPLTime__t to)
{
    if (to > monotonic_) {
        monotonic_ = to;
        generation_++;
        changed_.notify_all();
    }
}

void ManualClock::Advance(VPLTime__t span)
{
    std::lock_guard<std::mutex> lock(mutex_);
    advanceLocked(deadlineOf(monotonic_, span));
}

void ManualClock::SetWall(VPLTime__t wall)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wallOffset_ = wall - monotonic_;
    generation_++;
    changed_.notify_all();
}

void ManualClock::AutoAdvance(VPLTime__t realGrace)
{
    std::lock_guard<std::mutex> lock(mutex_);
    grace_ = realGrace;
}

size_t ManualClock::Waits()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deadlines_.size();
}

VPLTime__t ManualClock::monotonicOf(void* self)
{
    return static_cast<ManualClock*>(self)->Monotonic();
}

VPLTime__t ManualClock::wallOf(void* self)
{
    return static_cast<ManualClock*>(self)->Wall();
}

int ManualClock::waitOn(void* self, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx)
{
    return static_cast<ManualClock*>(self)->wait(timeout, fn, ctx);
}

int ManualClock::wait(VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx)
{
    if (timeout == VPLTIME_INVALID) {
        // No deadline: only the awaited thing ends it, whatever the clock does.
        if (fn != nullptr) {
            return fn(ctx, VPLTIME_INVALID);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [] { return false; });
        return 0;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const VPLTime__t deadline = deadlineOf(monotonic_, timeout);
    if (fn == nullptr && grace_ == VPLTIME_INVALID) {
        // A sleep is time passing. It still gives up the processor for a
        // moment, so a loop that sleeps while it waits for another thread
        // does not spin.
        advanceLocked(deadline);
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(kSlice));
        return 0;
    }
    auto mine = deadlines_.insert(deadline);
    unsigned long long seen = generation_;
    auto idleSince = std::chrono::steady_clock::now();
    int result = 0;
    for (;;) {
        const bool expired = monotonic_ >= deadline;
        if (fn != nullptr) {
            lock.unlock();
            result = fn(ctx, expired ? 0 : kSlice);
            lock.lock();
            if (result != 0) {
                break;
            }
        }
        if (expired) {
            break;
        }
        if (generation_ != seen) {
            seen = generation_;
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        if (grace_ != VPLTIME_INVALID &&
            std::chrono::steady_clock::now() - idleSince >= std::chrono::microseconds(grace_)) {
            // Nothing moved for the grace: on to the earliest deadline of all
            // the waits in progress.
            advanceLocked(*deadlines_.begin());
            seen = generation_;
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        if (fn == nullptr) {
            changed_.wait_for(lock, std::chrono::microseconds(kSlice));
        }
    }
    deadlines_.erase(mine);
    return result;
}

} // namespace zaz::faults
