/*
 * Checks run loops, conditions and threads from the outside, mostly with a worker thread that the
 * test steers. A worker publishes its own run loop in a mutex-guarded record; the test waits for
 * it, posts blocks or stops the loop, then joins the worker and reads the results. The timed cases
 * install a manual clock, wait until the worker is registered as waiting on it, and only then move
 * time, so their deadlines do not depend on how fast the machine is. The thread case also covers a
 * thread the library did not start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "manual_clock.h"

namespace {

using fw::Condition;
using fw::RunLoop;
using fw::Thread;

TEST(RunLoop, RunsWhileASourceIsAttachedAndReturnsOnceItIsRemoved)
{
    fw::testing::MainLoop main;
    struct Shared {
        std::mutex mutex;
        std::shared_ptr<RunLoop> loop;
        std::shared_ptr<RunLoop::Source> source;
        std::atomic<bool> ranOnWorker{false};
        std::atomic<bool> returned{false};
    };
    // Owned by both sides, so a worker that is still running does not lose its state when an
    // assertion ends the test early.
    auto shared = std::make_shared<Shared>();
    auto worker = Thread::detachNewThread([shared] {
        auto loop = RunLoop::currentRunLoop();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->loop = loop;
            // Attached before run(), which would otherwise find nothing to wait for and return at
            // once. It is stored under the same lock as the loop, so whoever sees the loop finds
            // the source too.
            shared->source = loop->addSource();
        }
        loop->run();
        shared->returned = true;
    });
    // Hands out a copy of the pointer, so the mutex is free again before the caller uses the loop.
    auto loopOf = [&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->loop;
    };
    ASSERT_TRUE(main.drainUntil([&] { return loopOf() != nullptr; }));
    auto workerThread = worker;
    loopOf()->performBlock([shared, workerThread] { shared->ranOnWorker = Thread::currentThread() == workerThread; });
    ASSERT_TRUE(main.drainUntil([&] { return shared->ranOnWorker.load(); }));
    // Running out of blocks does not end run() while the source is still attached.
    EXPECT_FALSE(shared->returned.load());

    std::shared_ptr<RunLoop::Source> source;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        source = shared->source;
    }
    source->remove();
    source->remove(); // a second removal changes nothing
    // Comes back only if removing the source, done from this thread, woke the loop and let run()
    // return.
    worker->join();
    EXPECT_TRUE(shared->returned.load());

    // Nothing attached, nothing pending: returns at once.
    RunLoop::currentRunLoop()->run();
}

// The callback given to addSource() runs when the loop goes away with the source still attached. A
// source removed by hand beforehand is dropped without its callback, and a block still pending is
// dropped without being run.
TEST(RunLoop, ALoopDestroyedWithSourcesAttachedEndsThemOnce)
{
    auto loop = std::make_shared<RunLoop>();
    std::weak_ptr<RunLoop> weak = loop;
    std::atomic<int> ended{0};
    std::atomic<int> removedEnded{0};
    auto attached = loop->addSource([&] { ++ended; });
    auto removed = loop->addSource([&] { ++removedEnded; });
    removed->remove();
    bool blockRan = false;
    loop->performBlock([&] { blockRan = true; });
    // The sources do not keep the loop alive.
    loop.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(removedEnded.load(), 0);
    EXPECT_FALSE(blockRan);
    attached->remove(); // after the loop: nothing to do
    EXPECT_EQ(ended.load(), 1);

    // A thread's loop goes when the thread ends.
    std::atomic<int> threadLoopEnded{0};
    // Kept past the thread's end: holding a source must not keep the thread's loop alive. The loop
    // has gone by the time join() returns, so the counter can be read at once.
    std::shared_ptr<RunLoop::Source> kept;
    std::thread([&] { kept = RunLoop::currentRunLoop()->addSource([&] { ++threadLoopEnded; }); }).join();
    EXPECT_EQ(threadLoopEnded.load(), 1);
}

// Runs the test thread's own loop in place. No source is attached, so the second run() returns by
// itself once the remaining block is done.
TEST(RunLoop, StopInsideABlockLeavesTheLaterBlocksForTheNextRun)
{
    auto loop = RunLoop::currentRunLoop();
    std::vector<int> ran;
    loop->performBlock([&] { ran.push_back(1); });
    loop->performBlock([&] {
        ran.push_back(2);
        // Lets the current block finish and ends the run before block 3. The stop applies to this
        // run only, as the next one goes on with the block left over.
        loop->stop();
    });
    loop->performBlock([&] { ran.push_back(3); });
    loop->run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    loop->run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// A loop asleep with nothing to do wakes for each block posted to it, and
// blocks posted from several threads while it drains run in each poster's
// order. A post whose wake-up is lost leaves its block waiting, and the
// wait for it below fails.
TEST(RunLoop, EveryPostReachesARunningLoopAsleepOrDrainingInEachPostersOrder)
{
    struct Shared {
        std::mutex mutex;
        std::shared_ptr<RunLoop> loop;
        std::vector<std::pair<int, int>> ran; // (poster, index), on the worker only
    };
    auto shared = std::make_shared<Shared>();
    // Captured by reference, which works because the worker is joined before this function ends
    // normally.
    fw::dispatch::Semaphore started(0);
    std::thread worker([shared, &started] {
        auto loop = RunLoop::currentRunLoop();
        // Keeps run() from returning between posts, when the loop has no block left.
        auto source = loop->addSource();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->loop = loop;
        }
        started.signal();
        loop->run();
    });
    ASSERT_TRUE(started.wait(fw::dispatch::Deadline::in(60)));
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        loop = shared->loop;
    }

    // One block at a time: the loop has gone back to sleep before most posts.
    fw::dispatch::Semaphore ran(0);
    for (int i = 0; i < 500; ++i) {
        // The next block is posted only after this one has signalled, so the loop keeps running
        // dry and has to be woken again.
        loop->performBlock([&ran] { ran.signal(); });
        ASSERT_TRUE(ran.wait(fw::dispatch::Deadline::in(60))) << "block " << i << " was never run";
    }

    constexpr int kPosters = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([shared, loop, p] {
            for (int i = 0; i < kEach; ++i) {
                // Needs no lock: these blocks run one after another on the worker, and the test
                // reads the list only after joining it.
                loop->performBlock([shared, p, i] { shared->ran.emplace_back(p, i); });
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    // Posted once every poster has been joined, so it stands behind all 20000 blocks and its
    // signal means they have run.
    loop->performBlock([&ran] { ran.signal(); });
    ASSERT_TRUE(ran.wait(fw::dispatch::Deadline::in(60)));
    // Ends the run although the source is still attached.
    loop->stop();
    worker.join();

    std::vector<int> next(kPosters, 0);
    for (auto [poster, index] : shared->ran) {
        // next holds the index due from each poster. The order (2,0), (0,0), (2,1) passes, since
        // posters may interleave, but (2,1) before (2,0) fails.
        ASSERT_EQ(index, next[size_t(poster)]++) << "poster " << poster;
    }
    // Order alone would not notice blocks missing at the end, so each poster must also have
    // reached 5000.
    EXPECT_EQ(next, std::vector<int>(kPosters, kEach));
}

TEST(RunLoop, RunUntilEndsAtItsDeadlineOnThePlatformClockAndStopEndsARun)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    struct Shared {
        std::mutex mutex;
        std::shared_ptr<RunLoop> loop;
        std::atomic<int> returns{0};
    };
    auto shared = std::make_shared<Shared>();
    auto worker = Thread::detachNewThread([shared] {
        auto loop = RunLoop::currentRunLoop();
        // With a source attached the loop does not end for want of work, so the deadline is what
        // ends the first run.
        auto source = loop->addSource();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->loop = loop;
        }
        loop->runUntil(fw::Date::now().dateByAddingTimeInterval(5));
        ++shared->returns;
        loop->run(); // ended by stop()
        ++shared->returns;
    });
    // The worker works out its deadline from the clock, so moving time earlier would shift the
    // deadline along with it.
    ASSERT_TRUE(main.drainUntil([&] { return clock.Waits() == 1; }));
    main.advance(4.9);
    EXPECT_EQ(shared->returns.load(), 0);
    // 4.9 and 0.1 make up the 5 seconds: the run ends when its deadline is reached, not only when
    // it is passed.
    main.advance(0.1);
    ASSERT_TRUE(main.drainUntil([&] { return shared->returns.load() == 1; }));
    // Held to the end of the test, through the join. The worker took this mutex only before its
    // first run, so it cannot be blocked by it.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->loop->stop();
    worker->join();
    EXPECT_EQ(shared->returns.load(), 2);
}

TEST(Condition, TimedWaitKeepsItsFixedDeadlineOnTheTestClock)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    struct Shared {
        Condition condition;
        bool ready = false; // guarded by condition
        // looks counts how often the predicate was evaluated, which shows that a wake-up got
        // through. result is -1 until the wait returns, then 1 for true and 0 for a timeout.
        std::atomic<int> looks{0};
        std::atomic<int> result{-1};
    };

    // Signalled before the wait: the predicate sees it at once.
    {
        auto shared = std::make_shared<Shared>();
        {
            Condition::Guard guard(shared->condition);
            shared->ready = true;
            shared->condition.signal();
        }
        EXPECT_TRUE(shared->condition.waitFor(60, [&] { return shared->ready; }));
        // The condition already held, so the call returned without a timed wait on the clock.
        EXPECT_EQ(clock.Waits(), 0u);
    }

    // A spurious wake-up neither ends the wait nor moves its deadline.
    auto shared = std::make_shared<Shared>();
    auto waiter = Thread::detachNewThread([shared] {
        const bool got = shared->condition.waitFor(60, [&] {
            ++shared->looks;
            return shared->ready;
        });
        shared->result = got ? 1 : 0;
    });
    ASSERT_TRUE(main.drainUntil([&] { return clock.Waits() == 1; }));
    main.advance(30);
    // Read before the broadcast, so that a higher count afterwards shows that the waiter looked at
    // the predicate again.
    const int looksBefore = shared->looks.load();
    shared->condition.broadcast();
    // Waits for both signs: the predicate was checked again, and the waiter is back in its timed
    // wait before time moves on.
    ASSERT_TRUE(main.drainUntil([&] { return shared->looks.load() > looksBefore && clock.Waits() == 1; }));
    EXPECT_EQ(shared->result.load(), -1);
    // 30 + 29 = 59 seconds, one short of the deadline. Had the wake-up restarted the 60 seconds,
    // the wait would last until 90 and the next step to 60 would not end it.
    main.advance(29);
    EXPECT_EQ(shared->result.load(), -1);
    main.advance(1);
    ASSERT_TRUE(main.drainUntil([&] { return shared->result.load() != -1; }));
    waiter->join();
    EXPECT_EQ(shared->result.load(), 0);

    // A signal with the state set ends the wait with true.
    auto second = std::make_shared<Shared>();
    auto signalled = Thread::detachNewThread(
        [second] { second->result = second->condition.waitFor(60, [&] { return second->ready; }) ? 1 : 0; });
    ASSERT_TRUE(main.drainUntil([&] { return clock.Waits() == 1; }));
    {
        // The flag changes under the condition's guard, so the waiter cannot check it, find it
        // false and then miss the signal before it sleeps.
        Condition::Guard guard(second->condition);
        second->ready = true;
        second->condition.signal();
    }
    signalled->join();
    EXPECT_EQ(second->result.load(), 1);
}

TEST(Thread, SleepPassesOnThePlatformClock)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    auto slept = std::make_shared<std::atomic<VPLTime__t>>(0);
    auto worker = Thread::detachNewThread([slept] {
        const VPLTime__t before = VPLTime_GetMonotonicTime();
        Thread::sleepForTimeInterval(0.5);
        *slept = VPLTime_GetMonotonicTime() - before;
    });
    worker->join();
    // Exactly half a second in microseconds. The test never advances the clock itself, and the
    // worker reads it before and after the sleep.
    EXPECT_EQ(slept->load(), VPLTime__t{500000});
}

TEST(Thread, EveryThreadHasItsOwnKeyAndAnnouncesItsEndOnItself)
{
    fw::testing::MainLoop main;
    struct Shared {
        std::mutex mutex;
        std::vector<uint64_t> keys;
        // Addresses of the thread records whose end was announced on their own thread. The test
        // keeps every record alive, so no address is used twice.
        std::set<const void*> exitedOnThemselves;
        int exits = 0;
    };
    auto shared = std::make_shared<Shared>();
    auto center = fw::NotificationCenter::defaultCenter();
    auto token =
        center->addObserverForName(fw::ThreadWillExitNotification, nullptr, [shared](const fw::Notification& n) {
            auto current = Thread::currentThread();
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->exits;
            // The announcement goes out before the state turns to finished, so an observer still
            // sees the thread as unfinished.
            if (n.object.get() == current.get() && !current->isFinished()) {
                shared->exitedOnThemselves.insert(current.get());
            }
        });

    constexpr int kThreads = 200;
    std::vector<std::shared_ptr<Thread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Created through make_shared because start() calls shared_from_this().
        auto thread = std::make_shared<Thread>(
            [shared] {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->keys.push_back(Thread::currentThread()->threadKey());
            },
            "short");
        EXPECT_FALSE(thread->isFinished());
        ASSERT_TRUE(thread->start());
        // Refused however far the thread has got, even if it has already finished: only a new
        // thread can be started.
        EXPECT_FALSE(thread->start());
        threads.push_back(thread);
    }
    for (auto& t : threads) {
        t->join();
        EXPECT_TRUE(t->isFinished());
        EXPECT_FALSE(t->isExecuting());
    }
    // A thread this library did not start has a record of its own, and
    // announces its end as well.
    std::shared_ptr<Thread> foreign;
    // Asking for the current thread creates the record. Its end is announced by the thread-local
    // clean-up, which is over when join() returns.
    std::thread([&] { foreign = Thread::currentThread(); }).join();
    center->removeObserver(token);

    std::lock_guard<std::mutex> lock(shared->mutex);
    // A set drops duplicates, so 200 entries mean that no two threads shared a key.
    EXPECT_EQ(std::set<uint64_t>(shared->keys.begin(), shared->keys.end()).size(), size_t{kThreads});
    for (auto& t : threads) {
        EXPECT_EQ(shared->exitedOnThemselves.count(t.get()), 1u) << t->threadKey();
    }
    ASSERT_TRUE(foreign);
    EXPECT_EQ(shared->exitedOnThemselves.count(foreign.get()), 1u);
    EXPECT_TRUE(foreign->isFinished());
    // Library threads and foreign ones draw their keys from the same counter, so the foreign key
    // matches none of the 200.
    EXPECT_EQ(std::count(shared->keys.begin(), shared->keys.end(), foreign->threadKey()), 0);
    EXPECT_NE(foreign->threadKey(), Thread::currentThread()->threadKey());
}

} // namespace
