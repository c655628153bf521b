/*
 * Drives timers, delayed blocks, semaphores, groups and once-flags through a clock that moves only
 * when a test moves it, so that firing times can be compared exactly. Most tests build a
 * ManualClock first and a MainLoop on it second, so the loop is destroyed before the clock it
 * uses. Advancing the loop moves time and runs what falls due on the main thread, while advancing
 * the clock alone moves time without draining the main loop. Where a second thread takes part, the
 * test first waits in real time until that thread is known to be blocked, and only then moves the
 * clock or signals.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "test_support.h"

namespace {

using fw::RunLoop;
using fw::Timer;
using fw::dispatch::Deadline;

// The clock counts microseconds, so a timer delay of 0.001 seconds is 1000 of these units.
constexpr VPLTime__t kSecond = 1000000;

// What the blocks of one test record, with the clock's reading (seconds
// since the test began) at each call.
struct Calls {
    explicit Calls(zaz::faults::ManualClock& c) : clock(c), start(c.Monotonic()) {}
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const double at = double(clock.Monotonic() - start) / 1e6;
        seen.push_back(what + "@" + std::to_string(at).substr(0, 3));
    }
    // Returns a copy taken under the lock, so the caller can compare it while blocks go on
    // recording.
    std::vector<std::string> list()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    zaz::faults::ManualClock& clock;
    // Read once at construction, so a Calls has to be made before the timers whose times it is to
    // measure.
    const VPLTime__t start;
    std::mutex mutex;
    std::vector<std::string> seen;
};

// Waits in real time (bounded) for another thread to reach a state.
template <class Pred>
bool eventually(Pred pred)
{
    // Uses the real steady clock because the manual one stands still unless a test moves it, and a
    // limit measured on that would never pass.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(Timer, DueTimersFireInDeadlineOrderTiesInSchedulingOrderRepeatsFromTheirDeadline)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    Calls calls(clock);
    auto a = Timer::scheduled(3.0, false, [&](Timer&) { calls.add("A"); });
    auto b = Timer::scheduled(1.0, true, [&](Timer&) { calls.add("B"); });
    auto c = Timer::scheduled(1.0, false, [&](Timer&) { calls.add("C"); });

    // The list comes back in deadline order, not scheduling order: B and C at 1.0 are first, and
    // A, scheduled first but due at 3.0, is at index 2.
    auto pending = fw::testing::pendingTimers();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].deadline, clock.Monotonic() + kSecond);
    EXPECT_TRUE(pending[0].repeats);
    EXPECT_EQ(pending[0].runLoop, RunLoop::mainRunLoop());
    EXPECT_EQ(pending[2].deadline, clock.Monotonic() + 3 * kSecond);
    EXPECT_EQ(loop.drain(), 0u); // nothing is due yet

    // Each block sees the clock at its own deadline, not at the end of the span. At 3.0 both A and
    // B are due, and A goes first because it was scheduled before B. B's next deadline, 4.0, lies
    // beyond 3.5.
    loop.advance(3.5);
    EXPECT_EQ(calls.list(), (std::vector<std::string>{"B@1.0", "C@1.0", "B@2.0", "A@3.0", "B@3.0"}));
    EXPECT_FALSE(a->isValid());
    EXPECT_FALSE(c->isValid());
    ASSERT_TRUE(b->isValid());
    EXPECT_EQ(b->deadline(), calls.start + 4 * kSecond);
    // The next deadline is 4.0 and the clock stands at 3.5, which leaves half a second on the wall
    // clock too.
    EXPECT_DOUBLE_EQ(b->fireDate().timeIntervalSinceDate(fw::Date::now()), 0.5);

    // A clock that jumped past several deadlines fires once and resumes
    // after now, on the original step.
    clock.Advance(kSecond * 5 / 2);
    // The clock went from 3.5 to 6.0 in one step, passing B's deadlines at 4.0, 5.0 and 6.0. One
    // call is made, at 6.0, and the next deadline is 7.0, the first on the whole-second step that
    // is later than now.
    loop.drain();
    EXPECT_EQ(calls.list().back(), "B@6.0");
    EXPECT_EQ(calls.list().size(), 6u);
    EXPECT_EQ(b->deadline(), calls.start + 7 * kSecond);
    b->invalidate();
    EXPECT_TRUE(fw::testing::pendingTimers().empty());
}

TEST(Timer, WhatAFiredBlockSchedulesInsideTheSpanFiresInTheSameAdvanceAfterIt)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    Calls calls(clock);
    // The inner delays count from the firing time, 0.4, so the timer of 0.5 is due at 0.9 and the
    // delayed block of 0.3 at 0.7. Both lie inside the span of 1.0 and run in deadline order,
    // though the timer was scheduled first.
    auto first = Timer::scheduled(0.4, false, [&](Timer&) {
        calls.add("first");
        // The returned handle is dropped at once, so the timer fires only if the run loop itself
        // keeps it alive.
        Timer::scheduled(0.5, false, [&](Timer&) { calls.add("second"); });
        RunLoop::currentRunLoop()->performAfterDelay(0.3, [&] { calls.add("delayed"); });
    });
    loop.advance(1.0);
    EXPECT_EQ(calls.list(), (std::vector<std::string>{"first@0.4", "delayed@0.7", "second@0.9"}));
    EXPECT_TRUE(fw::testing::pendingTimers().empty());
}

TEST(Timer, ATestsMainLoopEndsItsTimersAndDelayedBlocksSoNoneReachesTheNextCase)
{
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::vector<std::string> fired;
    // Declared outside the scope so that the handle outlives the loop. The test can then show that
    // an ended timer gives up its block even while somebody still holds the timer.
    std::shared_ptr<Timer> timer;
    {
        zaz::faults::ManualClock clock;
        fw::testing::MainLoop loop(&clock);
        timer = Timer::scheduled(0.3, false, [held, &fired](Timer&) { fired.push_back("timer"); });
        RunLoop::mainRunLoop()->performAfterDelay(0.5, [held, &fired] { fired.push_back("delayed"); });
        // From here the two blocks own the only strong references, so the weak pointer expires
        // exactly when both blocks are gone.
        held.reset();
        // Stops at 0.1, before the deadlines at 0.3 and 0.5, so both blocks are still pending when
        // the loop is destroyed.
        loop.advance(0.1);
    }
    EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(watch.expired()) << "the blocks still hold what the case made";
    EXPECT_TRUE(fw::testing::pendingTimers().empty());
    // The next case's clock starts where the earlier one did.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    // Goes past both 0.3 and 0.5 on the new clock, so a leftover from the first loop would show up
    // in the list.
    loop.advance(1.0);
    EXPECT_TRUE(fired.empty());
}

TEST(Timer, InvalidationAndTheWallClock)
{
    struct Case {
        const char* name;
        bool fromWorker;    // invalidated on another thread while the main thread drains
        bool fromOwnBlock;  // the block invalidates its own timer
        bool wallMovedADay; // only the wall clock moves
    };
    const Case cases[] = {
        {"invalidated on a worker while the main thread drains", true, false, false},
        {"invalidated from its own block", false, true, false},
        {"the wall clock moved a day", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::faults::ManualClock clock;
        fw::testing::MainLoop loop(&clock);
        // Atomic because in the first case the worker reads the count while the main thread's
        // blocks raise it.
        std::atomic<int> calls{0};
        std::atomic<bool> invalidated{false};
        std::atomic<int> callsAtInvalidation{0};
        auto timer = Timer::scheduled(0.001, true, [&](Timer& self) {
            ++calls;
            if (c.fromOwnBlock) {
                self.invalidate();
            }
        });
        if (c.fromWorker) {
            std::thread worker([&] {
                // Waits for fifty calls so that the invalidation lands while the main thread is
                // busy firing, not before it has begun.
                eventually([&] { return calls.load() >= 50; });
                timer->invalidate();
                // The order matters: the count is read after invalidate() has returned, and the
                // flag is set last, so the main thread leaves its loop only once the count is
                // stored.
                callsAtInvalidation = calls.load();
                invalidated = true;
            });
            // Moves one period at a time, which keeps calls coming until the worker has seen
            // enough of them and ended the timer.
            while (!invalidated.load()) {
                loop.advance(0.001);
            }
            worker.join();
            loop.advance(1.0);
            EXPECT_GE(calls.load(), 50);
            // The one call the main thread may have been starting when the
            // invalidation returned finishes; none starts after it (the
            // second advance would give a thousand).
            EXPECT_LE(calls.load(), callsAtInvalidation.load() + 1);
        } else if (c.fromOwnBlock) {
            loop.advance(0.001);
            EXPECT_EQ(calls.load(), 1);
            // Nothing of it is left on the loop to keep a run alive.
            EXPECT_EQ(RunLoop::mainRunLoop()->nextTimerDeadlineForTesting(), VPLTIME_INVALID);
            loop.advance(5.0);
            EXPECT_EQ(calls.load(), 1);
        } else {
            // Only the wall clock changes, so the monotonic deadline is still 0.001 seconds away
            // and the drain finds nothing due.
            clock.SetWall(clock.Wall() + 86400 * kSecond);
            loop.drain();
            EXPECT_EQ(calls.load(), 0);
            EXPECT_TRUE(timer->isValid());
            // Nor does a wall clock set back delay it.
            clock.SetWall(clock.Wall() - 2 * 86400 * kSecond);
            loop.advance(0.001);
            EXPECT_EQ(calls.load(), 1);
        }
        // In the first two cases the timer has already ended, so this also checks that a second
        // invalidate() does no harm.
        timer->invalidate();
        EXPECT_FALSE(timer->isValid());
    }
}

TEST(Timer, FireRunsTheBlockNowAndEndsAOneShotTimer)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    int oneShot = 0;
    int repeating = 0;
    auto once = Timer::scheduled(10.0, false, [&](Timer&) { ++oneShot; });
    auto again = Timer::scheduled(10.0, true, [&](Timer&) { ++repeating; });
    // Both deadlines are still ten seconds away, so these calls run the blocks directly, without
    // the loop.
    once->fire();
    again->fire();
    // The first fire() ended the one-shot timer, so this one must leave the count at 1.
    once->fire();
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 1);
    EXPECT_FALSE(once->isValid());
    EXPECT_TRUE(again->isValid());
    // Firing by hand did not use up the repeating timer's scheduled call: it still comes at 10.0
    // and makes the count 2, while the one-shot stays at 1.
    loop.advance(10.0);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 2);
    again->invalidate();
}

TEST(Timer, AWorkersRunLoopWaitsOnTheClockForItsTimerAndReturnsOnceItIsInvalidated)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    std::mutex mutex;
    std::shared_ptr<Timer> timer;
    std::atomic<int> fired{0};
    std::atomic<bool> onWorker{true};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        auto made = Timer::scheduled(2.0, true, [&](Timer&) {
            // Starts true and can only turn false, so a single call on the main thread is
            // remembered to the end.
            onWorker = onWorker && !fw::isMainThread();
            ++fired;
        });
        {
            std::lock_guard<std::mutex> lock(mutex);
            timer = made;
        }
        // Drops the worker's own handle; the main thread reaches the timer through the shared one,
        // which the mutex guards.
        made.reset();
        RunLoop::currentRunLoop()->run(); // nothing but the timer keeps it running
        returned = true;
    });
    // A wait on the clock shows that the worker has scheduled its timer and gone to sleep.
    // Advancing sooner could put the deadline two seconds after the new time, and the timer would
    // not fire.
    ASSERT_TRUE(eventually([&] { return clock.Waits() == 1; }));
    EXPECT_EQ(fired.load(), 0);
    clock.Advance(2 * kSecond);
    // Seeing the call is not enough: the worker must also be waiting again, now for its next
    // deadline at 4.0, so that the invalidation finds it asleep.
    ASSERT_TRUE(eventually([&] { return fired.load() == 1 && clock.Waits() == 1; }));
    EXPECT_FALSE(returned.load());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The clock is not moved again, so it is the invalidation that has to wake the worker and
        // let run() return. If it did not, the join below would hang.
        timer->invalidate();
    }
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(onWorker.load());
}

TEST(After, RunsOnItsQueueOnceTheDelayPassedAndAReleasedOwnerIsLeftAlone)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    struct Screen {
        std::atomic<int> updates{0};
    };
    auto kept = std::make_shared<Screen>();
    auto released = std::make_shared<Screen>();
    std::atomic<int> mainRan{0};
    std::atomic<int> serialRan{0};
    std::atomic<int> releasedRan{0};
    std::atomic<bool> mainOnMain{false};
    auto serial = fw::dispatch::createSerial("test.after");

    fw::dispatch::after(2.0, fw::dispatch::mainQueue(), [&, weak = std::weak_ptr<Screen>(kept)] {
        mainOnMain = fw::isMainThread();
        if (auto screen = weak.lock()) {
            ++screen->updates;
        }
        ++mainRan;
    });
    fw::dispatch::after(2.0, serial, [&] { ++serialRan; });
    for (const auto& queue : {fw::dispatch::mainQueue(), serial}) {
        // Captures its owner weakly, so the pending block does not keep the screen alive. After
        // the release it still runs and is counted, but lock() gives null and no update is made.
        fw::dispatch::after(1.5, queue, [&, weak = std::weak_ptr<Screen>(released)] {
            if (auto screen = weak.lock()) {
                ++screen->updates;
            }
            ++releasedRan;
        });
    }
    released.reset();

    // Reaches 1.9, past the blocks due at 1.5 and short of those due at 2.0.
    loop.advance(1.9);
    // The serial queue's block need not run on the main thread, so a single drain could return
    // before it has finished.
    ASSERT_TRUE(loop.drainUntil([&] { return releasedRan.load() == 2; }));
    EXPECT_EQ(mainRan.load(), 0);
    EXPECT_EQ(serialRan.load(), 0);
    loop.advance(0.1);
    ASSERT_TRUE(loop.drainUntil([&] { return mainRan.load() == 1 && serialRan.load() == 1; }));
    EXPECT_TRUE(mainOnMain.load());
    EXPECT_EQ(kept->updates.load(), 1);
}

TEST(Semaphore, WaitsOnTheClockAndNeverWithoutDeadlineOnTheMainThread)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    fw::testing::ConsoleCapture console;
    fw::dispatch::Semaphore semaphore(0);

    // Refused at once: it returns false, logs a message and never reaches the clock. Really
    // waiting would hang the test, since nothing has signalled.
    EXPECT_FALSE(semaphore.wait(Deadline::forever()));
    EXPECT_TRUE(console.contains("waited without a deadline on the main thread"));
    EXPECT_EQ(clock.Waits(), 0u);

    // A bounded wait on the main thread is allowed; it ends when the clock
    // passes its deadline, moved by another thread here.
    const VPLTime__t start = clock.Monotonic();
    std::thread mover([&] {
        // The clock may move only once the main thread is waiting. Moved earlier, it would push
        // the deadline to two seconds after the start, and nothing would then end the wait.
        eventually([&] { return clock.Waits() == 1; });
        clock.Advance(kSecond);
    });
    EXPECT_FALSE(semaphore.wait(Deadline::in(1.0)));
    mover.join();
    EXPECT_EQ(clock.Monotonic() - start, kSecond);

    std::thread signaller([&] {
        eventually([&] { return clock.Waits() == 1; });
        semaphore.signal();
    });
    // The clock stands still here, so only the signal can end this wait, and true means that it
    // did.
    EXPECT_TRUE(semaphore.wait(Deadline::in(60.0)));
    signaller.join();

    // Off the main thread a wait without a deadline is an ordinary wait.
    semaphore.signal();
    // A plain bool is enough, because it is read only after the join.
    bool taken = false;
    std::thread worker([&] { taken = semaphore.wait(Deadline::forever()); });
    worker.join();
    EXPECT_TRUE(taken);
}

// The system clock, counting the timed waits asked of it.
struct CountingSystemClock {
    std::atomic<int> waits{0};
    // The lambdas capture nothing, so they convert to plain function pointers. The wait finds its
    // counter through the self pointer, and each call passes the system clock its own self.
    VPLTime_Clock__t record{[](void*) { return VPLTime_SystemClock()->monotonic(VPLTime_SystemClock()->self); },
                            [](void*) { return VPLTime_SystemClock()->wallClock(VPLTime_SystemClock()->self); },
                            [](void* self, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx) {
                                // Counts before it blocks, so a thread asleep in the wait has
                                // already been counted.
                                static_cast<CountingSystemClock*>(self)->waits++;
                                return VPLTime_SystemClock()->wait(VPLTime_SystemClock()->self, timeout, fn, ctx);
                            },
                            this};
    CountingSystemClock() { VPLTime_SetClock(&record); }
    // Takes the record out of use before the object that holds it goes away.
    ~CountingSystemClock() { VPLTime_SetClock(nullptr); }
};

// A deadline centuries away, or past the end of the platform clock, is one
// long wait on the system clock: the waiter sleeps in it until it is
// signalled, neither in waits that end at once, one after another, nor
// beyond what the standard wait can count.
TEST(Semaphore, AWaitForADeadlineFarAwaySleepsUntilItIsSignalled)
{
    struct Case {
        double seconds;
        const char* what;
    };
    // 1e12 seconds are 1e18 microseconds but 1e21 nanoseconds, and a signed 64-bit count ends near
    // 9.2e18.
    const Case cases[] = {
        {1e12, "thirty thousand years: more nanoseconds than the standard wait counts"},
        {1e300, "past the end of the platform clock"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        CountingSystemClock clock;
        fw::dispatch::Semaphore semaphore(0);
        std::atomic<long> tid{0};
        // Stays -1 while the wait goes on, then becomes 1 for a signal or 0 for a timeout.
        std::atomic<int> taken{-1};
        std::thread waiter([&] {
            tid = static_cast<long>(syscall(SYS_gettid));
            taken = semaphore.wait(Deadline::in(cs.seconds)) ? 1 : 0;
        });
        // Until it sleeps in its one wait, or is seen in a second one.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Also ends when the wait returned early or sixty real seconds have passed. The signal
        // below is sent in every case, so the join is not left waiting on a missing signal.
        while (!(clock.waits == 1 && zaz::test::ThreadAsleep(tid)) && clock.waits <= 1 && taken == -1 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        semaphore.signal();
        waiter.join();
        EXPECT_EQ(taken.load(), 1);
        EXPECT_EQ(clock.waits.load(), 1);
    }
}

TEST(Group, NotifyRunsOnceAfterEveryBlockOnItsQueue)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    fw::testing::ConsoleCapture console;
    fw::dispatch::Group group;
    auto gate = std::make_shared<fw::dispatch::Semaphore>(0);
    std::atomic<int> finished{0};
    std::atomic<int> notified{0};
    std::atomic<int> finishedWhenNotified{-1};
    std::atomic<bool> notifiedOnMain{false};
    for (int i = 0; i < 3; ++i) {
        // Each block holds the group open until it takes one signal from the gate, so three
        // signals are needed before the group can empty.
        fw::dispatch::async(group, fw::dispatch::globalQueue(), [gate, &finished] {
            gate->wait(Deadline::forever());
            ++finished;
        });
    }
    group.notify(fw::dispatch::mainQueue(), [&] {
        finishedWhenNotified = finished.load();
        notifiedOnMain = fw::isMainThread();
        ++notified;
    });
    EXPECT_FALSE(group.wait(Deadline::forever())); // refused on the main thread
    // The gate is still shut, so the notification must not have reached the main queue yet.
    EXPECT_EQ(loop.drain(), 0u);
    for (int i = 0; i < 3; ++i) {
        gate->signal();
    }
    ASSERT_TRUE(loop.drainUntil([&] { return notified.load() == 1; }));
    EXPECT_EQ(finishedWhenNotified.load(), 3);
    EXPECT_TRUE(notifiedOnMain.load());
    EXPECT_TRUE(group.wait(Deadline::in(0)));

    // An unmatched leave is logged and changes nothing.
    group.leave();
    EXPECT_TRUE(console.contains("left more often than entered"));
    // One enter after the stray leave must make the group busy. Had the count dropped to -1, this
    // would bring it only to 0 and the wait below would succeed.
    group.enter();
    EXPECT_FALSE(group.wait(Deadline::in(0)));
    group.leave();
    EXPECT_TRUE(group.wait(Deadline::in(0)));
    loop.drain();
    // The group emptied a second time, but a notify belongs to one emptying and does not run
    // again.
    EXPECT_EQ(notified.load(), 1);
}

TEST(Once, RunsTheBlockOnceAcrossThreads)
{
    fw::dispatch::OnceFlag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { fw::dispatch::once(flag, [&] { ++runs; }); });
    }
    for (auto& t : threads) {
        t.join();
    }
    // A ninth call, made after the eight racing ones are done, must find the flag already spent.
    fw::dispatch::once(flag, [&] { ++runs; });
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
