/*
 * Checks how an operation queue limits, orders, suspends and waits for its operations, and how an
 * operation clamps its priority. Two helper operations drive the cases: one runs to its end inside
 * start() and counts the calls it gets, the other lists itself in a shared Live record and stays
 * executing until the test ends it. The tests pump the main loop until the expected number of
 * starts shows up, take operations from the record, end them and look at what the queue still
 * holds. One case runs on a manual clock, so that a deadline passes only when the test moves time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "manual_clock.h"

namespace {

using fw::Operation;
using fw::OperationQueue;

// Counts what the queue does with it; main() may wait on a latch.
class CountingOperation : public Operation {
public:
    // Shared between the test and the operation. The open flag is kept under the mutex, so a
    // release() that comes before the wait is not lost.
    struct Latch {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        void release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            cv.notify_all();
        }
    };

    explicit CountingOperation(std::shared_ptr<Latch> latch = nullptr) : latch_(std::move(latch)) {}

    // Counts the call before the base class decides what to do with it, so starts also includes
    // calls that never lead to main().
    void start() override
    {
        ++starts;
        Operation::start();
    }
    void main() override
    {
        ++mains;
        if (latch_) {
            // Real time, off the test clock, bounded so a fault cannot hang.
            std::unique_lock<std::mutex> lock(latch_->mutex);
            latch_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return latch_->open; });
        }
    }

    std::atomic<int> starts{0};
    std::atomic<int> mains{0};

private:
    std::shared_ptr<Latch> latch_;
};

// A concurrent operation: start() returns at once and another thread ends it
// later (the test, through `live`).
struct Live {
    // Guards started only; the two counters are atomic. executing is the number running now and
    // most is the highest value it has reached.
    std::mutex mutex;
    std::deque<std::shared_ptr<Operation>> started;
    std::atomic<int> executing{0};
    std::atomic<int> most{0};
};

class ConcurrentOperation : public Operation {
public:
    explicit ConcurrentOperation(std::shared_ptr<Live> live) : live_(std::move(live)) {}
    bool isConcurrent() const override { return true; }
    void start() override
    {
        // An operation that may not start is neither counted nor listed, so each entry in started
        // stands for one successful start.
        if (!beginStart()) {
            return;
        }
        const int now = ++live_->executing;
        int most = live_->most.load();
        // Raises the peak without a lock. A failed exchange reloads most: with now 3 and most 2,
        // if another thread stores 4 first, most becomes 4 and the loop ends without lowering it.
        while (now > most && !live_->most.compare_exchange_weak(most, now)) {
        }
        // Listed after it is counted, so a test that sees the entry also finds it included in
        // executing.
        std::lock_guard<std::mutex> lock(live_->mutex);
        live_->started.push_back(shared_from_this());
    }
    // From any thread: the end the operation announces itself.
    void end(int times = 1)
    {
        // Lowered before finish(), which frees the slot: the next operation may start on another
        // thread before finish() returns, and at width 1 the peak would then wrongly read 2. It
        // drops once however many times finish() is called.
        --live_->executing;
        for (int i = 0; i < times; ++i) {
            finish();
        }
    }

private:
    std::shared_ptr<Live> live_;
};

// Takes the oldest started operation, or null when none is listed. The cast holds because only
// ConcurrentOperation adds itself to the list.
std::shared_ptr<ConcurrentOperation> takeStarted(Live& live)
{
    std::lock_guard<std::mutex> lock(live.mutex);
    if (live.started.empty()) {
        return nullptr;
    }
    auto op = std::static_pointer_cast<ConcurrentOperation>(live.started.front());
    live.started.pop_front();
    return op;
}

size_t startedCount(Live& live)
{
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.started.size();
}

TEST(OperationQueue, KeepsAtMostItsWidthOfConcurrentOperationsUntilEachAnnouncesItsEnd)
{
    fw::testing::MainLoop main;
    auto live = std::make_shared<Live>();
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(5);
    constexpr int kOperations = 12;
    std::vector<std::shared_ptr<ConcurrentOperation>> ops;
    for (int i = 0; i < kOperations; ++i) {
        ops.push_back(std::make_shared<ConcurrentOperation>(live));
        ASSERT_TRUE(queue.addOperation(ops.back()));
    }
    ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) == 5; }));
    // The count covers executing and waiting operations alike: 5 started plus 7 still waiting.
    EXPECT_EQ(queue.operationCount(), size_t{kOperations});

    for (int finished = 0; finished < kOperations; ++finished) {
        ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) > 0; }));
        auto op = takeStarted(*live);
        // Ended on another thread; it has left the queue when finish() returns.
        std::thread([op] { op->end(); }).join();
        EXPECT_TRUE(op->isFinished());
        // Falls by one for each end, from 11 after the first to 0 after the twelfth.
        EXPECT_EQ(queue.operationCount(), size_t(kOperations - finished - 1));
        auto remaining = queue.operations();
        EXPECT_TRUE(std::find(remaining.begin(), remaining.end(), op) == remaining.end());
    }
    EXPECT_LE(live->most.load(), 5);
    // The peak must also reach the width; a queue that ran its operations one by one would pass
    // the upper bound alone.
    EXPECT_EQ(live->most.load(), 5);
    for (auto& op : ops) {
        EXPECT_TRUE(op->isFinished());
    }
}

TEST(OperationQueue, StartsOnceFinishesOnceAndTakesAnOperationOnlyOnce)
{
    fw::testing::MainLoop main;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);

    // Cancelled before its turn: started, main() never runs, completion once.
    auto cancelled = std::make_shared<CountingOperation>();
    auto completions = std::make_shared<std::atomic<int>>(0);
    cancelled->setCompletionBlock([completions] { ++*completions; });
    cancelled->cancel();
    ASSERT_TRUE(queue.addOperation(cancelled));
    // Waits for the completion block too, rather than taking the finished state as proof that it
    // has run.
    ASSERT_TRUE(main.drainUntil([&] { return cancelled->isFinished() && completions->load() == 1; }));
    EXPECT_EQ(cancelled->starts.load(), 1);
    EXPECT_EQ(cancelled->mains.load(), 0);
    // This call raises starts to 2, but the base class turns it away and main() stays unrun.
    cancelled->start(); // started once only
    EXPECT_EQ(cancelled->mains.load(), 0);

    // Finished twice: the single slot is freed once, so the next two never
    // run side by side.
    auto live = std::make_shared<Live>();
    auto twice = std::make_shared<ConcurrentOperation>(live);
    auto twiceCompletions = std::make_shared<std::atomic<int>>(0);
    twice->setCompletionBlock([twiceCompletions] { ++*twiceCompletions; });
    auto next1 = std::make_shared<ConcurrentOperation>(live);
    auto next2 = std::make_shared<ConcurrentOperation>(live);
    ASSERT_TRUE(queue.addOperation(twice));
    ASSERT_TRUE(queue.addOperation(next1));
    ASSERT_TRUE(queue.addOperation(next2));
    ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) == 1; }));
    takeStarted(*live)->end(2);
    // Checked without a wait: the completion block has to run before end() returns, and the second
    // finish() must not run it again.
    EXPECT_EQ(twiceCompletions->load(), 1);
    ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) == 1; }));
    takeStarted(*live)->end();
    ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) == 1; }));
    takeStarted(*live)->end();
    // Had the second finish() freed another slot, next1 and next2 could have been executing
    // together and the peak would be 2.
    EXPECT_EQ(live->most.load(), 1);
    EXPECT_EQ(queue.operationCount(), 0u);

    // An operation enters one queue, once.
    OperationQueue other;
    // Having finished does not make an operation new again: its own queue refuses it, and so does
    // another one.
    EXPECT_FALSE(queue.addOperation(cancelled));
    EXPECT_FALSE(other.addOperation(twice));
    auto fresh = std::make_shared<CountingOperation>();
    fresh->start();
    EXPECT_FALSE(other.addOperation(fresh)); // started elsewhere already
    EXPECT_EQ(other.operationCount(), 0u);
}

TEST(OperationQueue, WaitingForAllEndsAtItsDeadlineOnTheTestClock)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    auto queue = std::make_shared<OperationQueue>();
    // Keeps the operation unfinished while the test moves the clock past the waiter's deadline.
    auto latch = std::make_shared<CountingOperation::Latch>();
    auto held = std::make_shared<CountingOperation>(latch);
    ASSERT_TRUE(queue->addOperation(held));

    // -1 while the wait goes on, 0 when it timed out, 1 when all operations finished. Shared
    // ownership keeps it and the queue alive for the waiter if an assertion leaves the test early.
    auto result = std::make_shared<std::atomic<int>>(-1);
    auto waiter = fw::Thread::detachNewThread([queue, result] {
        *result = queue->waitUntilAllOperationsAreFinished(fw::Date::now().dateByAddingTimeInterval(10)) ? 1 : 0;
    });
    // The deadline is taken from the clock on the waiter's thread, so time may move only once that
    // wait is registered.
    ASSERT_TRUE(main.drainUntil([&] { return clock.Waits() == 1; }));
    main.advance(9);
    EXPECT_EQ(result->load(), -1);
    // Brings the total to 11 seconds, past the 10 second deadline; after the first 9 the wait
    // still had to be open.
    main.advance(2);
    ASSERT_TRUE(main.drainUntil([&] { return result->load() != -1; }));
    waiter->join();
    EXPECT_EQ(result->load(), 0);
    // Giving up the wait does not remove or cancel the operation.
    EXPECT_EQ(queue->operationCount(), 1u);

    latch->release();
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(fw::Date::now().dateByAddingTimeInterval(10)));
    EXPECT_EQ(held->mains.load(), 1);
    EXPECT_TRUE(queue->operations().empty());
}

TEST(OperationQueue, SuspendedQueueLetsExecutingOperationsEndAndStartsNoneUntilResumed)
{
    fw::testing::MainLoop main;
    auto live = std::make_shared<Live>();
    OperationQueue queue;
    // Two slots with one operation executing leave a free slot all along, so only the suspension
    // holds the later operations back.
    queue.setMaxConcurrentOperationCount(2);
    auto first = std::make_shared<ConcurrentOperation>(live);
    ASSERT_TRUE(queue.addOperation(first));
    ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) == 1; }));
    // Takes the first one off the list, so that later counts show new starts only.
    ASSERT_EQ(takeStarted(*live), first);

    queue.setSuspended(true);
    EXPECT_TRUE(queue.isSuspended());
    std::vector<std::shared_ptr<ConcurrentOperation>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_shared<ConcurrentOperation>(live));
        ASSERT_TRUE(queue.addOperation(waiting.back())); // taken while suspended
    }
    // The executing operation goes on to its end, and its freed slot is not
    // handed to a waiting one.
    EXPECT_TRUE(first->isExecuting());
    first->end();
    EXPECT_TRUE(first->isFinished());
    // A start that should not happen arrives on a pool thread: give a wrong
    // one a moment to show before looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(startedCount(*live), 0u);
    for (auto& op : waiting) {
        EXPECT_FALSE(op->isExecuting());
    }
    // The ended operation has left the queue; the three added during the suspension are still in
    // it.
    EXPECT_EQ(queue.operationCount(), 3u);

    // Resuming fills the width, in the order added.
    queue.setSuspended(false);
    EXPECT_FALSE(queue.isSuspended());
    ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) == 2; }));
    EXPECT_TRUE(waiting[0]->isExecuting());
    EXPECT_TRUE(waiting[1]->isExecuting());
    EXPECT_FALSE(waiting[2]->isExecuting());
    // Each end frees a slot, so the third operation starts during this loop.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(main.drainUntil([&] { return startedCount(*live) > 0; }));
        takeStarted(*live)->end();
    }
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_LE(live->most.load(), 2);
}

TEST(Operation, KeepsTheThreadPriorityItIsGivenWithinZeroToOne)
{
    struct Case {
        double given;
        double kept;
    };
    const Case cases[] = {{0.35, 0.35}, {0.5, 0.5}, {0.65, 0.65}, {-1.0, 0.0}, {2.0, 1.0}};
    for (const auto& c : cases) {
        // A new operation for each case, so the default of 0.5 is checked before anything is set.
        CountingOperation op;
        EXPECT_DOUBLE_EQ(op.threadPriority(), 0.5);
        op.setThreadPriority(c.given);
        EXPECT_DOUBLE_EQ(op.threadPriority(), c.kept) << c.given;
    }
}

} // namespace
