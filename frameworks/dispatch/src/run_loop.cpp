#include <algorithm>
#include <mutex>
#include <tuple>

#include "clock_wait.h"
#include "fw_run_loop.h"
#include "fw_timer.h"

namespace fw {

namespace {

thread_local std::shared_ptr<RunLoop> tl_loop;
std::mutex g_mainMutex;

// The main loop is never destroyed. Its pending blocks and timers hold what
// they captured (screens, controllers, their observers), and destroyed
// among the statics at exit they would end after statics made later in the
// run, the log and the file manager among them, and reach those already
// gone.
std::shared_ptr<RunLoop>& mainLoopSlot() // guarded by g_mainMutex
{
    static auto* const slot = new std::shared_ptr<RunLoop>;
    return *slot;
}

} // namespace

std::shared_ptr<RunLoop> RunLoop::currentRunLoop()
{
    if (!tl_loop) {
        tl_loop = std::make_shared<RunLoop>();
    }
    return tl_loop;
}

std::shared_ptr<RunLoop> RunLoop::mainRunLoop()
{
    std::lock_guard<std::mutex> lock(g_mainMutex);
    std::shared_ptr<RunLoop>& main = mainLoopSlot();
    if (!main) {
        // Blocks may be posted before the main thread adopts it.
        main = std::make_shared<RunLoop>();
    }
    return main;
}

void RunLoop::adoptAsMain()
{
    tl_loop = mainRunLoop();
}

// Counts a waiter on the loop's condition while it looks and waits.
class RunLoop::CountedWait {
public:
    explicit CountedWait(RunLoop& loop) : loop_(loop) { loop_.waiters_.fetch_add(1); }
    ~CountedWait() { loop_.waiters_.fetch_sub(1); }
    CountedWait(const CountedWait&) = delete;
    CountedWait& operator=(const CountedWait&) = delete;

private:
    RunLoop& loop_;
};

void RunLoop::performBlock(Block block)
{
    auto* posted = new Posted{nullptr, std::move(block)};
    Posted* head = posted_.load(std::memory_order_relaxed);
    do {
        posted->next = head;
    } while (!posted_.compare_exchange_weak(head, posted));
    // Only the block that finds the stack empty can be the one a waiter
    // waits for: a later one is taken along with it. A waiter counts itself
    // before it looks at the stack, and this post looks at the count after
    // its push (both in one total order), so one of the two sees the other.
    // The lock then keeps the wake from falling between the waiter's look
    // and its wait.
    if (head == nullptr && waiters_.load() != 0) {
        mutex_.lock();
        mutex_.unlock();
        changed_.notify_all();
    }
}

void RunLoop::collectPostedLocked()
{
    Posted* newestFirst = posted_.exchange(nullptr);
    Posted* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
        Posted* next = newestFirst->next;
        newestFirst->next = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    while (oldestFirst != nullptr) {
        std::unique_ptr<Posted> taken(oldestFirst);
        oldestFirst = taken->next;
        blocks_.push_back(std::move(taken->block));
    }
}

RunLoop::~RunLoop()
{
    std::vector<std::shared_ptr<Source>> attached;
    std::vector<TimerEntry> timers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timers.swap(timers_);
        for (const auto& entry : sources_) {
            if (auto source = entry.second.lock()) {
                attached.push_back(std::move(source));
            }
        }
        sources_.clear();
    }
    // Before the pending blocks go: a handler may be waiting on one of them.
    for (const auto& source : attached) {
        source->loopEnded();
    }
    for (const auto& entry : timers) {
        entry.timer->loopEnded();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    collectPostedLocked(); // they go with the pending ones
}

void RunLoop::performAfterDelay(double seconds, Block block)
{
    if (!block) {
        return;
    }
    Timer::scheduledOn(shared_from_this(), seconds, false, [block = std::move(block)](Timer&) { block(); });
}

void RunLoop::addTimer(VPLTime__t deadline, uint64_t order, std::shared_ptr<Timer> timer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timers_.push_back(TimerEntry{deadline, order, std::move(timer)});
        ++timersChanged_;
    }
    changed_.notify_all();
}

void RunLoop::removeTimer(const Timer* timer)
{
    std::shared_ptr<Timer> removed; // released outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(timers_.begin(), timers_.end(), [timer](const auto& e) { return e.timer.get() == timer; });
        if (it == timers_.end()) {
            return;
        }
        removed = std::move(it->timer);
        timers_.erase(it);
        ++timersChanged_;
    }
    changed_.notify_all();
}

VPLTime__t RunLoop::earliestTimerLocked() const
{
    VPLTime__t earliest = VPLTIME_INVALID;
    for (const auto& entry : timers_) {
        earliest = std::min(earliest, entry.deadline);
    }
    return earliest;
}

std::shared_ptr<Timer> RunLoop::takeDueTimer(VPLTime__t now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->deadline <= now &&
            (best == timers_.end() || std::tie(it->deadline, it->order) < std::tie(best->deadline, best->order))) {
            best = it;
        }
    }
    if (best == timers_.end()) {
        return nullptr;
    }
    std::shared_ptr<Timer> timer = std::move(best->timer);
    timers_.erase(best);
    ++timersChanged_;
    return timer;
}

VPLTime__t RunLoop::nextTimerDeadlineForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return earliestTimerLocked();
}

std::shared_ptr<RunLoop::Source> RunLoop::addSource(std::function<void()> onLoopEnd)
{
    auto source = std::make_shared<Source>(weak_from_this(), std::move(onLoopEnd));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sources_.emplace_back(source.get(), source);
    }
    return source;
}

void RunLoop::Source::remove()
{
    std::shared_ptr<RunLoop> loop;
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!attached_) {
            return;
        }
        attached_ = false;
        handler.swap(onLoopEnd_); // destroyed outside the lock
        loop = loop_.lock();
    }
    if (loop) {
        loop->removeSource(this);
    }
}

void RunLoop::Source::loopEnded()
{
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!attached_) {
            return;
        }
        attached_ = false;
        handler.swap(onLoopEnd_);
    }
    if (handler) {
        handler();
    }
}

void RunLoop::removeSource(const Source* source)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(sources_.begin(), sources_.end(), [source](const auto& s) { return s.first == source; });
        if (it != sources_.end()) {
            sources_.erase(it);
        }
    }
    changed_.notify_all();
}

void RunLoop::run()
{
    runLoop(VPLTIME_INVALID);
}

void RunLoop::runUntil(const Date& deadline)
{
    runLoop(detail::monotonicDeadline(deadline));
}

void RunLoop::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
}

void RunLoop::runLoop(VPLTime__t deadline)
{
    std::deque<Block> batch;
    for (;;) {
        bool timerDue = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!batch.empty()) {
                // Stopped inside a batch: the rest stays pending, first.
                blocks_.insert(blocks_.begin(), std::make_move_iterator(batch.begin()),
                               std::make_move_iterator(batch.end()));
                batch.clear();
            }
            for (;;) {
                if (stopRequested_) {
                    stopRequested_ = false;
                    return;
                }
                if (hasBlocksLocked()) {
                    collectPostedLocked();
                    batch.swap(blocks_);
                    break;
                }
                const VPLTime__t now = VPLTime_GetMonotonicTime();
                const VPLTime__t nextTimer = earliestTimerLocked();
                if (nextTimer <= now) {
                    timerDue = true;
                    break;
                }
                if (sources_.empty() && timers_.empty()) {
                    return; // nothing is left to wait for
                }
                if (deadline != VPLTIME_INVALID && now >= deadline) {
                    return;
                }
                // Until the run's deadline or the earliest timer, whichever
                // comes first; a change of the timers starts the wait again.
                const uint64_t seen = timersChanged_;
                const CountedWait counted(*this);
                detail::waitOnClock(lock, changed_, std::min(deadline, nextTimer), [this, seen] {
                    return stopRequested_ || hasBlocksLocked() || timersChanged_ != seen ||
                           (sources_.empty() && timers_.empty());
                });
            }
        }
        if (timerDue) {
            if (auto timer = takeDueTimer(VPLTime_GetMonotonicTime())) {
                timer->fireFromLoop(VPLTime_GetMonotonicTime());
            }
            continue;
        }
        while (!batch.empty() && !stopRequested_.load()) {
            Block block = std::move(batch.front());
            batch.pop_front();
            block();
        }
    }
}

std::deque<RunLoop::Block> RunLoop::takeBlocks()
{
    std::deque<Block> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    collectPostedLocked();
    taken.swap(blocks_);
    return taken;
}

size_t RunLoop::runPendingForTesting(size_t maxPasses)
{
    size_t ran = 0;
    for (size_t pass = 0; pass < maxPasses; ++pass) {
        auto batch = takeBlocks();
        for (auto& block : batch) {
            block();
            block = nullptr;
            ++ran;
        }
        // Blocks first, then the earliest due timer alone: what it performs
        // or schedules takes its turn before the next timer.
        const VPLTime__t now = VPLTime_GetMonotonicTime();
        auto timer = takeDueTimer(now);
        if (timer) {
            timer->fireFromLoop(now);
            ++ran;
        } else if (batch.empty()) {
            return ran;
        }
    }
    return ran;
}

bool RunLoop::waitForBlockForTesting(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const CountedWait counted(*this);
    return changed_.wait_for(lock, limit, [this] { return hasBlocksLocked(); });
}

void RunLoop::discardPendingForTesting()
{
    takeBlocks(); // destroyed outside the lock
}

} // namespace fw
