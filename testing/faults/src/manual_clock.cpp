#include "manual_clock.h"

#include <algorithm>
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
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    // Bounded, so that a wait stuck in its own callback shows as that
    // test's failure rather than a hang.
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiters_.empty(); });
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
        quietSince_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
}

bool ManualClock::mayJumpLocked(std::chrono::steady_clock::time_point now) const
{
    if (grace_ == VPLTIME_INVALID || waiters_.empty()) {
        return false;
    }
    const auto graceEnd = quietSince_ + std::chrono::microseconds(grace_);
    if (now < graceEnd) {
        return false;
    }
    // A thread the machine has not run since the grace began may have
    // something waiting for it already: its wait must look first.
    for (const Waiter& w : waiters_) {
        if (w.looked < graceEnd) {
            return false;
        }
    }
    return true;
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

void ManualClock::AutoAdvance(VPLTime__t realGrace, std::function<bool()> settled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    grace_ = realGrace;
    settled_ = std::move(settled);
    quietSince_ = std::chrono::steady_clock::now();
}

size_t ManualClock::Waits()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_.size();
}

bool ManualClock::Waiting(std::thread::id thread)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(waiters_.begin(), waiters_.end(),
                       [this, thread](const Waiter& w) { return w.thread == thread && w.deadline > monotonic_; });
}

size_t ManualClock::WaitsBegun(std::thread::id thread)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = begun_.find(thread);
    return it == begun_.end() ? 0 : it->second;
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
    auto mine =
        waiters_.insert(waiters_.end(), Waiter{deadline, std::chrono::steady_clock::now(), std::this_thread::get_id()});
    begun_[mine->thread]++;
    quietSince_ = mine->looked;
    unsigned long long seen = generation_;
    int result = 0;
    for (;;) {
        if (closing_) {
            break;
        }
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
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        mine->looked = now;
        if (mayJumpLocked(now)) {
            std::function<bool()> settled = settled_;
            bool peersIdle = true;
            if (settled) {
                // Asked without the clock's lock: a peer may read the clock.
                lock.unlock();
                peersIdle = settled();
                lock.lock();
            }
            if (generation_ != seen) {
                seen = generation_;
                continue;
            }
            if (peersIdle && mayJumpLocked(std::chrono::steady_clock::now())) {
                // On to the earliest deadline of all the waits in progress,
                // and no further: that wait ends and may change everything.
                VPLTime__t earliest = VPLTIME_INVALID;
                for (const Waiter& w : waiters_) {
                    earliest = std::min(earliest, w.deadline);
                }
                advanceLocked(earliest);
                seen = generation_;
                continue;
            }
        }
        if (fn == nullptr) {
            changed_.wait_for(lock, std::chrono::microseconds(kSlice));
        }
    }
    waiters_.erase(mine);
    quietSince_ = std::chrono::steady_clock::now();
    if (closing_) {
        changed_.notify_all();
    }
    return result;
}

} // namespace zaz::faults
