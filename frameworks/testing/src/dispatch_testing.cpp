/*
 * Gives a test control over when queued work runs: main-queue blocks and timers run when the test
 * drains the loop or moves a manual clock, and blocks for chosen serial queues are held until the
 * test runs them. The main loop also hooks itself into the user-interface driver, so driver waits
 * move the same clock and driver failures fail the test. These hooks are process-wide and are
 * taken out by the destructors, so the objects must be nested in scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "fw_dispatch_testing.h"
#include "fw_uidriver.h"

namespace fw::testing {

// ---- MainLoop ---------------------------------------------------------------

MainLoop::MainLoop(zaz::faults::ManualClock* clock) : clock_(clock)
{
    MainThread::adopt();
    loop_ = RunLoop::mainRunLoop();
    // The user-interface driver fails the running test, and moves this
    // loop's clock.
    uidriver::UiDriver::setFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    uidriver::UiDriver::setAdvancer([this](double seconds) { advance(seconds); });
}

MainLoop::~MainLoop()
{
    // The advancer captures this object, so it is cleared before anything else is torn down.
    uidriver::UiDriver::setAdvancer(nullptr);
    uidriver::UiDriver::setFailureHandler(nullptr);
    // The case's timers end with it, like its blocks: the next case starts
    // its clock afresh, where an animated transition left behind would fall
    // due in the middle of that case, holding what the earlier one made
    // until then.
    for (const auto& timer : Timer::validTimersForTesting()) {
        if (timer->runLoop() == loop_) {
            timer->invalidate();
        }
    }
    loop_->discardPendingForTesting();
}

// ---- DriverFailures ---------------------------------------------------------

DriverFailures::DriverFailures()
{
    // Collects messages instead of failing the test. Make it after the MainLoop, whose constructor
    // sets the same handler, and let it end first: its destructor installs the failing handler
    // again.
    uidriver::UiDriver::setFailureHandler([this](const std::string& message) { messages_.push_back(message); });
}

DriverFailures::~DriverFailures()
{
    uidriver::UiDriver::setFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
}

std::string DriverFailures::all() const
{
    std::string out;
    for (const auto& m : messages_) {
        out += m + "\n";
    }
    return out;
}

size_t MainLoop::drain()
{
    return loop_->runPendingForTesting();
}

// Drains before the first check, so the predicate is tested at least once even with a limit of
// zero. The limit is measured on the steady clock, as a manual clock would stand still here.
bool MainLoop::drainUntil(const std::function<bool()>& pred, std::chrono::milliseconds realLimit)
{
    // A post wakes the wait at once; the short slice lets a predicate that
    // turns true on another thread without a post be seen too.
    constexpr std::chrono::milliseconds kSlice{1};
    const auto limit = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        drain();
        if (pred()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= limit) {
            ADD_FAILURE() << "the main loop drained for " << realLimit.count()
                          << " ms of real time without the awaited state";
            return false;
        }
        loop_->waitForBlockForTesting(
            std::min(kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(limit - now)));
    }
}

void MainLoop::advance(double seconds)
{
    if (clock_ == nullptr) {
        ADD_FAILURE() << "MainLoop::advance needs a ManualClock";
        return;
    }
    // The clock counts microseconds, so 1.5 seconds adds 1500000. Zero or a negative value adds
    // nothing and still runs what is due now.
    const VPLTime__t end = clock_->Monotonic() + static_cast<VPLTime__t>(seconds > 0 ? seconds * 1e6 : 0);
    for (;;) {
        // The clock stops at each deadline on the way instead of jumping to the end, so a timer
        // fires at its own time and one it starts can still fall due within the span. With timers
        // at 0.2 and 0.5 seconds, advance(1) stops at both, then goes to 1. A deadline equal to
        // the end is included.
        const VPLTime__t next = loop_->nextTimerDeadlineForTesting();
        if (next > end) {
            break;
        }
        const VPLTime__t now = clock_->Monotonic();
        if (next > now) {
            clock_->Advance(next - now);
        }
        drain();
    }
    // Covers the stretch after the last timer; the clock may already stand at the end, and then it
    // is left alone.
    const VPLTime__t now = clock_->Monotonic();
    if (end > now) {
        clock_->Advance(end - now);
    }
    drain();
}

// Lists timers of all run loops, soonest first; the stable sort keeps timers with equal deadlines
// in the order they were reported.
std::vector<PendingTimer> pendingTimers()
{
    std::vector<PendingTimer> pending;
    for (const auto& timer : Timer::validTimersForTesting()) {
        pending.push_back(PendingTimer{timer->deadline(), timer->timeInterval(), timer->repeats(), timer->runLoop()});
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingTimer& a, const PendingTimer& b) { return a.deadline < b.deadline; });
    return pending;
}

// ---- SerialExecutor ---------------------------------------------------------

struct SerialExecutor::State {
    // Filled before the interceptor is installed and not changed afterwards, so it is read without
    // the lock; the mutex guards the held blocks.
    std::vector<std::string> labels;
    mutable std::mutex mutex;
    std::deque<dispatch::Block> held;

    // Moves the oldest block out under the lock, so that the caller can run it with the lock
    // released.
    bool take(dispatch::Block& out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (held.empty()) {
            return false;
        }
        out = std::move(held.front());
        held.pop_front();
        return true;
    }
};

SerialExecutor::SerialExecutor(std::vector<std::string> labels) : state_(std::make_shared<State>())
{
    state_->labels = std::move(labels);
    // The interceptor shares ownership of the state, so it does not depend on this object's
    // lifetime. For other labels it leaves the block untouched and returns false.
    dispatch::setSerialInterceptorForTesting([state = state_](const std::string& label, dispatch::Block& block) {
        if (std::find(state->labels.begin(), state->labels.end(), label) == state->labels.end()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->held.push_back(std::move(block));
        return true;
    });
}

SerialExecutor::~SerialExecutor()
{
    dispatch::setSerialInterceptorForTesting(nullptr);
}

// Runs the block on the calling thread and without the lock, so the block may itself dispatch to a
// held queue. Blocks of all the labels share one line, in the order they came.
bool SerialExecutor::runNext()
{
    dispatch::Block block;
    if (!state_->take(block)) {
        return false;
    }
    block();
    return true;
}

// Also runs blocks that were queued by the ones it runs, so a block that keeps queuing itself
// would never let it return.
size_t SerialExecutor::runAll()
{
    size_t ran = 0;
    while (runNext()) {
        ++ran;
    }
    return ran;
}

size_t SerialExecutor::pending() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->held.size();
}

} // namespace fw::testing
