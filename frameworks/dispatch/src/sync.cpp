/*
 * Delays blocks, runs a block once, and lets threads wait on semaphores and groups, with deadlines
 * measured on the platform's monotonic clock. A delayed block for the main queue becomes a run
 * loop timer; the others go to one shared thread, which hands each to its queue when due.
 * Semaphores and groups each keep a counter and a condition variable under one mutex, and a wait
 * tests the counter again after a wake.
 */
#include <condition_variable>
#include <deque>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "clock_wait.h"
#include "fw_log.h"
#include "fw_run_loop.h"
#include "fw_sync.h"
#include "fw_thread.h"

namespace fw::dispatch {

namespace {

// An unbounded wait on the main thread would freeze the main loop and every
// screen with it: refused, loudly.
bool refusedOnMain(const Deadline& deadline, const char* what)
{
    // Refused even if the wait could have succeeded at once; the caller gets false, as after a
    // time-out. A wait with a deadline is let through.
    if (deadline.isForever() && isMainThread()) {
        SystemLog("Programming error: %s waited without a deadline on the main thread; refused", what);
        return true;
    }
    return false;
}

// The blocks of after() for queues other than the main one: one thread
// waits on the platform clock for the earliest, then hands it to its queue.
class Dispatcher {
public:
    void add(VPLTime__t deadline, Queue queue, Block block)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Equal deadlines keep the order of the calls: (500, 7) sorts before (500, 8).
            pending_.emplace(std::make_pair(deadline, next_++), Entry{std::move(queue), std::move(block)});
            if (!started_) {
                started_ = true;
                Thread::detachNewThread([this] { work(); }, "fw.dispatch.after");
            }
        }
        changed_.notify_all();
    }

private:
    struct Entry {
        Queue queue;
        Block block;
    };

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                // Idle: off the platform clock, so a test's clock never sees
                // a wait without a deadline.
                changed_.wait(lock, [this] { return !pending_.empty(); });
                continue;
            }
            const VPLTime__t due = pending_.begin()->first.first;
            if (VPLTime_GetMonotonicTime() < due) {
                // Each add() moves next_, so a new block ends the wait: while waiting for 900, one
                // due at 300 becomes begin() and is waited for instead.
                const size_t seen = next_;
                fw::detail::waitOnClock(lock, changed_, due, [this, seen] { return next_ != seen; });
                continue;
            }
            Entry entry = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            lock.unlock();
            entry.queue.async(std::move(entry.block));
            // Dropped while unlocked: a captured object whose destructor calls after() would
            // otherwise lock mutex_ twice on this thread.
            entry = Entry{};
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<VPLTime__t, size_t>, Entry> pending_; // by deadline, then order
    size_t next_ = 0;
    bool started_ = false;
};

// Lives as long as the process: its thread may wait in it at exit.
Dispatcher& dispatcher()
{
    static Dispatcher* const instance = new Dispatcher();
    return *instance;
}

} // namespace

void after(double seconds, const Queue& queue, Block block)
{
    if (!queue.valid() || !block) {
        return;
    }
    if (queue == mainQueue()) {
        RunLoop::mainRunLoop()->performAfterDelay(seconds, std::move(block));
        return;
    }
    // The delay counts from this call. Zero, negative or NaN means due now, yet the block still
    // goes through the thread and its queue.
    dispatcher().add(fw::detail::monotonicDeadline(seconds), queue, std::move(block));
}

void once(OnceFlag& flag, const Block& block)
{
    // Callers that arrive meanwhile wait until the block returns. If it throws, the flag stays
    // unset and the next caller tries again; an empty block uses the flag up.
    std::call_once(flag, [&block] {
        if (block) {
            block();
        }
    });
}

Deadline Deadline::in(double seconds)
{
    // Fixed here, not at the wait: one Deadline::in(2) passed to two waits in turn bounds them to
    // two seconds together.
    return Deadline(fw::detail::monotonicDeadline(seconds));
}

// ---- Semaphore ----------------------------------------------------------------

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable changed;
    long count;
};

Semaphore::Semaphore(long count) : state_(std::make_unique<State>())
{
    state_->count = count;
}

Semaphore::~Semaphore() = default;

void Semaphore::signal()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->count;
    }
    state_->changed.notify_one();
}

bool Semaphore::wait(Deadline deadline)
{
    if (refusedOnMain(deadline, "a semaphore")) {
        return false;
    }
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The count is tested before the deadline, so a deadline already past makes this a try without
    // waiting.
    if (!fw::detail::waitOnClock(lock, state_->changed, deadline.monotonic(), [this] { return state_->count > 0; })) {
        return false;
    }
    --state_->count;
    return true;
}

// ---- Group --------------------------------------------------------------------

struct Group::State {
    std::mutex mutex;
    std::condition_variable changed;
    long inFlight = 0;
    std::vector<std::pair<Queue, Block>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->inFlight;
}

void Group::leave()
{
    std::vector<std::pair<Queue, Block>> due;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->inFlight == 0) {
            SystemLog("Programming error: a group was left more often than entered; ignored");
            return;
        }
        if (--state_->inFlight == 0) {
            // Swapped out under the lock, so each notification is posted once and a later round of
            // enter() and leave() starts with none.
            due.swap(state_->notifications);
        }
    }
    state_->changed.notify_all();
    for (auto& [queue, block] : due) {
        queue.async(std::move(block));
    }
}

void Group::notify(const Queue& queue, Block block) const
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Tested and stored under one lock: otherwise the last leave() could pass in between and
        // the block would be left behind.
        if (state_->inFlight != 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

bool Group::wait(Deadline deadline) const
{
    if (refusedOnMain(deadline, "a group")) {
        return false;
    }
    std::unique_lock<std::mutex> lock(state_->mutex);
    return fw::detail::waitOnClock(lock, state_->changed, deadline.monotonic(), [this] { return state_->inFlight == 0; });
}

void async(const Group& group, const Queue& queue, Block block)
{
    Group held = group;
    // Entered before posting, or a wait() right after this call could find the count at zero. The
    // copy shares the group's state and keeps it alive until the block has run.
    held.enter();
    queue.async([held, block = std::move(block)]() mutable {
        if (block) {
            block();
        }
        // Left after the block returns, so work it adds to the same group is counted before the
        // count can reach zero.
        held.leave();
    });
}

} // namespace fw::dispatch
