#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "test_support.h"
#include "vpl_internal.h"
#include "vpl_plat.h"
#include "vpl_test_util.h"
#include "vpl_th.h"
#include "vpl_time.h"

namespace {

using namespace std::chrono_literals;

// ---- mutex -------------------------------------------------------------

TEST(VPLMutexTest, RecursiveLockReleasesOnlyAtTheLastUnlock)
{
    VPLMutex__t m;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(VPLMutex_Lock(&m), 0);
    }
    EXPECT_EQ(m.count, 3);
    EXPECT_EQ(VPLMutex_LockedSelf(&m), 1);

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        VPLMutex_Lock(&m);
        acquired = true;
        VPLMutex_Unlock(&m);
    });
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(VPLMutex_Unlock(&m), 0);
        std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(acquired.load()) << "released after unlock " << (i + 1);
    }
    ASSERT_EQ(VPLMutex_Unlock(&m), 0);
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(VPLMutex_Unlock(&m), VPL_ERR_PERM);
    EXPECT_EQ(VPLMutex_Destroy(&m), 0);
}

TEST(VPLMutexTest, UnlockingAnotherThreadsMutexChangesNothing)
{
    VPLMutex__t m;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    ASSERT_EQ(VPLMutex_Lock(&m), 0);
    int rv = 0;
    int lockedSelf = -1;
    std::thread other([&] {
        rv = VPLMutex_Unlock(&m);
        lockedSelf = VPLMutex_LockedSelf(&m);
    });
    other.join();
    EXPECT_EQ(rv, VPL_ERR_PERM);
    EXPECT_EQ(lockedSelf, 0);
    EXPECT_EQ(VPLMutex_LockedSelf(&m), 1);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(VPLMutex_Unlock(&m), 0);
    EXPECT_EQ(VPLMutex_Destroy(&m), 0);
}

TEST(VPLSyncTest, DestroyedOrNullRecordsAnswerInvalid)
{
    VPLMutex__t m;
    VPLCond__t c;
    VPLSem__t s;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    ASSERT_EQ(VPLCond_Init(&c), 0);
    ASSERT_EQ(VPLSem_Init(&s, 1, 0), 0);
    ASSERT_EQ(VPLMutex_Destroy(&m), 0);
    ASSERT_EQ(VPLCond_Destroy(&c), 0);
    ASSERT_EQ(VPLSem_Destroy(&s), 0);
    EXPECT_EQ(m.marker, VPL_SYNC_MARKER_INVALID);

    const int calls[] = {
        VPLMutex_Lock(&m),           VPLMutex_Unlock(&m),
        VPLMutex_Destroy(&m),        VPLCond_Signal(&c),
        VPLCond_Broadcast(&c),       VPLCond_TimedWait(&c, &m, 0),
        VPLCond_Destroy(&c),         VPLSem_Wait(&s),
        VPLSem_TimedWait(&s, 0),     VPLSem_Post(&s),
        VPLSem_Destroy(&s),          VPLMutex_Init(nullptr),
        VPLMutex_Lock(nullptr),      VPLMutex_LockedSelf(nullptr),
        VPLCond_Init(nullptr),       VPLSem_Init(nullptr, 1, 0),
        VPLSlimRWLock_Init(nullptr), VPLSlimRWLock_LockRead(nullptr),
    };
    for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++) {
        EXPECT_EQ(calls[i], VPL_ERR_INVALID) << "call " << i;
    }
}

// ---- condition ---------------------------------------------------------

// Whether the thread (its system id, 0: not yet known) sleeps: the only
// sleep of a waiter once its mutex is free is its block on the condition.
bool asleep(uint64_t tid)
{
    return tid != 0 && zaz::test::ThreadAsleep((long)tid);
}

void waitUntilAsleep(const std::atomic<uint64_t>& tid)
{
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!asleep(tid.load()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

class VPLCondTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(VPLMutex_Init(&m), 0);
        ASSERT_EQ(VPLCond_Init(&c), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(VPLCond_Destroy(&c), 0);
        EXPECT_EQ(VPLMutex_Destroy(&m), 0);
    }
    VPLMutex__t m;
    VPLCond__t c;
};

TEST_F(VPLCondTest, SignalledWaitReturnsTheOwnerAtItsDepth)
{
    struct Case {
        int depth;
        VPLTime__t timeout;
        const char* what;
    };
    const Case cases[] = {
        {3, 10 * 1000 * 1000, "a deadline, recursion depth 3"},
        {1, VPLTIME_INVALID - 1, "a deadline whose sum overflows: waits, does not fail"},
        {2, VPLTIME_INVALID, "no deadline"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        for (int i = 0; i < cs.depth; i++) {
            ASSERT_EQ(VPLMutex_Lock(&m), 0);
        }
        bool done = false;
        std::thread signaller([&] {
            // Gets the mutex only because the wait released every level.
            MutexAutoLock lock(&m);
            done = true;
            VPLCond_Signal(&c);
        });
        int rv = 0;
        while (!done && rv == 0) {
            rv = VPLCond_TimedWait(&c, &m, cs.timeout);
        }
        EXPECT_EQ(rv, 0);
        EXPECT_TRUE(done);
        EXPECT_EQ(VPLMutex_LockedSelf(&m), 1);
        EXPECT_EQ(m.count, cs.depth);
        for (int i = 0; i < cs.depth; i++) {
            EXPECT_EQ(VPLMutex_Unlock(&m), 0);
        }
        signaller.join();
    }
}

TEST_F(VPLCondTest, TimeOutsExpireOnTheMonotonicClock)
{
    zaz::faults::ManualClock clock;
    const VPLTime__t start = VPLTime_GetMonotonicTime();
    std::atomic<int> zero{1};
    std::atomic<int> timed{1};
    std::atomic<VPLTime__t> endedAt{0};
    std::atomic<bool> relocked{false};
    std::thread waiter([&] {
        VPLMutex_Lock(&m);
        zero = VPLCond_TimedWait(&c, &m, 0); // only looks
        timed = VPLCond_TimedWait(&c, &m, 20000);
        endedAt = VPLTime_GetMonotonicTime();
        relocked = VPLMutex_LockedSelf(&m) == 1 && m.count == 1;
        VPLMutex_Unlock(&m);
    });
    // The look is over and the timed wait under way.
    while (zero == 1 || clock.Waits() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(zero, VPL_ERR_TIMEOUT);
    // A jump of the wall clock does not end the wait; the monotonic clock
    // reaching the deadline does.
    clock.SetWall(clock.Wall() + 86400ull * 1000000u);
    clock.Advance(20000);
    waiter.join();
    EXPECT_EQ(timed, VPL_ERR_TIMEOUT);
    EXPECT_EQ(endedAt - start, 20000u);
    EXPECT_TRUE(relocked);
}

// Holds the first thread that reaches a test hook after `arm`, once, until
// the case lets it go (a minute at most): `arm` returns what tells the case
// that the thread is held; `release` lets it on, once, whoever calls it.
struct HookHold {
    std::atomic<bool> armed{false};
    std::atomic<bool> releasable{false};
    std::promise<void> reached;
    std::promise<void> released;

    std::future<void> arm()
    {
        reached = std::promise<void>();
        released = std::promise<void>();
        releasable = true;
        armed = true;
        return reached.get_future();
    }
    void hold()
    {
        if (!armed.exchange(false)) {
            return;
        }
        reached.set_value();
        released.get_future().wait_for(60s);
    }
    void release()
    {
        if (releasable.exchange(false)) {
            released.set_value();
        }
    }
};

// A waiter just after it let its mutex go, until the case has taken that
// mutex and looked at the clock's waits.
HookHold g_afterTheMutex;

void holdAfterTheMutex(void*)
{
    g_afterTheMutex.hold();
}

// Whoever takes the mutex after a timed waiter let it go finds the waiter
// inside its wait on the clock: a case that takes the waiter's mutex to see
// it waiting, then moves a test clock, would otherwise move it before the
// wait read the clock, and the wait would end that much later.
TEST_F(VPLCondTest, AWaiterThatLetItsMutexGoIsInsideItsWaitOnTheClock)
{
    zaz::faults::ManualClock clock;
    std::future<void> mutexLetGo = g_afterTheMutex.arm();
    VPLCond_SetBlockHookForTest(&holdAfterTheMutex);
    std::atomic<int> timed{1};
    std::thread waiter([&] {
        VPLMutex_Lock(&m);
        timed = VPLCond_TimedWait(&c, &m, 20000);
        VPLMutex_Unlock(&m);
    });
    const std::thread::id waiterId = waiter.get_id();
    ASSERT_EQ(std::future_status::ready, mutexLetGo.wait_for(60s));
    VPLMutex_Lock(&m);
    const bool waiting = clock.Waiting(waiterId);
    VPLMutex_Unlock(&m);
    g_afterTheMutex.release();
    EXPECT_TRUE(waiting);
    // Waits until the waiter is in its wait either way, then moves the clock
    // to its deadline.
    while (!clock.Waiting(waiterId)) {
        std::this_thread::yield();
    }
    clock.Advance(20000);
    waiter.join();
    VPLCond_SetBlockHookForTest(nullptr);
    EXPECT_EQ(timed, VPL_ERR_TIMEOUT);
}

// A condition may be destroyed, and its memory used again, as soon as the
// broadcast that woke its waiters is over, the mutex still held: a woken
// waiter touches it no more on its way back to the mutex (the memory is
// filled here as a new user would, and must keep what it was given).
TEST(VPLCondLifeTest, DestroyedAtOnceAfterTheBroadcastThatWokeItsWaiters)
{
    constexpr int kWaiters = 3;
    VPLMutex__t m;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    auto* cond = new VPLCond__t;
    ASSERT_EQ(VPLCond_Init(cond), 0);
    bool go = false;
    std::atomic<uint64_t> tids[kWaiters] = {};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; i++) {
        waiters.emplace_back([&, i] {
            tids[i] = VPLThread_GetOSThreadId();
            MutexAutoLock lock(&m);
            while (!go) {
                VPLCond_TimedWait(cond, &m, VPLTIME_INVALID);
            }
        });
    }
    for (const std::atomic<uint64_t>& tid : tids) {
        waitUntilAsleep(tid);
    }
    VPLMutex_Lock(&m);
    go = true;
    EXPECT_EQ(VPLCond_Broadcast(cond), 0);
    EXPECT_EQ(VPLCond_Destroy(cond), 0);
    unsigned char* reused = reinterpret_cast<unsigned char*>(cond);
    memset(reused, 0xa5, sizeof(*cond));
    VPLMutex_Unlock(&m);
    for (std::thread& t : waiters) {
        t.join();
    }
    for (size_t i = 0; i < sizeof(*cond); i++) {
        EXPECT_EQ(0xa5, reused[i]) << "byte " << i;
    }
    delete cond;
    VPLMutex_Destroy(&m);
}

// A waiter where it is about to block, until the destroy that follows the
// broadcast either found it not yet gone or returned.
HookHold g_atTheBlock;

void holdAtTheBlock(void*)
{
    g_atTheBlock.hold();
}

void letTheHeldWaiterBlock(void*)
{
    g_atTheBlock.release();
}

// A waiter that let the mutex go is in the wait as far as its owner knows:
// the broadcast and destroy that follow may come while it is still on its way
// to the block, and the memory may at once hold a new condition. The waiter
// must neither count itself into that new condition nor sleep on it (its
// count reads as the old one did when the waiter began), whether its wait is
// timed or not, in one piece or in slices.
TEST(VPLCondLifeTest, AWaiterOnItsWayToTheBlockIsGoneWhenTheDestroyReturns)
{
    struct Case {
        VPLTime__t timeout;
        bool manualClock;
        const char* what;
    };
    const Case cases[] = {
        {VPLTIME_INVALID, false, "no time-out"},
        {60ull * 1000 * 1000, false, "a time-out, in one piece on the system clock"},
        {60ull * 1000 * 1000, true, "a time-out, in slices on a manual clock that stands still"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        std::unique_ptr<zaz::faults::ManualClock> clock;
        if (cs.manualClock) {
            clock = std::make_unique<zaz::faults::ManualClock>();
        }
        VPLMutex__t m;
        ASSERT_EQ(VPLMutex_Init(&m), 0);
        VPLCond__t cond;
        ASSERT_EQ(VPLCond_Init(&cond), 0);
        bool go = false;
        std::atomic<bool> done{false};
        std::atomic<uint64_t> tid{0};
        std::future<void> atTheBlock = g_atTheBlock.arm();
        VPLCond_SetBlockHookForTest(&holdAtTheBlock);
        VPLCond_SetDestroyHookForTest(&letTheHeldWaiterBlock);
        std::thread waiter([&] {
            tid = VPLThread_GetOSThreadId();
            VPLMutex_Lock(&m);
            while (!go) {
                VPLCond_TimedWait(&cond, &m, cs.timeout);
            }
            VPLMutex_Unlock(&m);
            done = true;
        });
        ASSERT_EQ(std::future_status::ready, atTheBlock.wait_for(60s));
        VPLMutex_Lock(&m);
        go = true;
        EXPECT_EQ(VPLCond_Broadcast(&cond), 0);
        VPLMutex_Unlock(&m);
        EXPECT_EQ(VPLCond_Destroy(&cond), 0);
        ASSERT_EQ(VPLCond_Init(&cond), 0);
        // A destroy that did not wait for it lets the waiter on here.
        letTheHeldWaiterBlock(nullptr);
        // Nothing but the new condition can put it to sleep now: the mutex
        // is free.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!done && !asleep(tid) && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(done) << "the waiter sleeps on the new condition";
        // Lets a waiter asleep there go.
        VPLMutex_Lock(&m);
        VPLCond_Broadcast(&cond);
        VPLMutex_Unlock(&m);
        waiter.join();
        VPLCond_SetBlockHookForTest(nullptr);
        VPLCond_SetDestroyHookForTest(nullptr);
        EXPECT_EQ(VPLCond_Destroy(&cond), 0);
        EXPECT_EQ(VPLMutex_Destroy(&m), 0);
    }
}

// Many consumers take items that many producers put in and signal, some with
// the mutex held and some after it, the consumers' waits untimed or with
// short time-outs that run out now and then; then rounds of conditions
// destroyed and freed right after the broadcast that woke their waiters. A
// lost wake-up leaves an item untaken (the bound below is only there to fail
// instead of hanging); a waiter that touches a freed condition fails under
// the address checker.
TEST(VPLCondStressTest, ManyWaitersAndSignallersLoseNoWakeUp)
{
    constexpr int kConsumers = 6;
    constexpr int kProducers = 4;
    constexpr int kItemsEach = 1000;
    VPLMutex__t m;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    VPLCond__t c;
    ASSERT_EQ(VPLCond_Init(&c), 0);
    int items = 0;
    int taken = 0;
    bool closed = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kConsumers; i++) {
        threads.emplace_back([&, i] {
            const VPLTime__t timeout = i % 2 == 0 ? VPLTIME_INVALID : 200;
            MutexAutoLock lock(&m);
            for (;;) {
                while (items == 0 && !closed) {
                    VPLCond_TimedWait(&c, &m, timeout);
                }
                if (items == 0) {
                    return;
                }
                items--;
                taken++;
            }
        });
    }
    for (int i = 0; i < kProducers; i++) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kItemsEach; n++) {
                VPLMutex_Lock(&m);
                items++;
                const bool inside = (n + i) % 2 == 0;
                if (inside) {
                    VPLCond_Signal(&c);
                }
                VPLMutex_Unlock(&m);
                if (!inside) {
                    VPLCond_Signal(&c);
                }
            }
        });
    }
    for (int i = kConsumers; i < kConsumers + kProducers; i++) {
        threads[i].join();
    }
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool allTaken = false;
    while (!allTaken && std::chrono::steady_clock::now() < until) {
        VPLMutex_Lock(&m);
        allTaken = taken == kProducers * kItemsEach;
        VPLMutex_Unlock(&m);
        std::this_thread::yield();
    }
    EXPECT_TRUE(allTaken) << "an item lies untaken: a wake-up was lost";
    VPLMutex_Lock(&m);
    closed = true;
    VPLCond_Broadcast(&c);
    VPLMutex_Unlock(&m);
    for (int i = 0; i < kConsumers; i++) {
        threads[i].join();
    }
    EXPECT_EQ(items, 0);
    EXPECT_EQ(VPLCond_Destroy(&c), 0);

    for (int round = 0; round < 200; round++) {
        auto* cond = new VPLCond__t;
        ASSERT_EQ(VPLCond_Init(cond), 0);
        bool go = false;
        int waiting = 0;
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; i++) {
            waiters.emplace_back([&, i] {
                MutexAutoLock lock(&m);
                waiting++;
                while (!go) {
                    VPLCond_TimedWait(cond, &m, i % 2 == 0 ? VPLTIME_INVALID : 60ull * 1000 * 1000);
                }
            });
        }
        // Some waiters are in the wait, the others still on their way in.
        for (;;) {
            MutexAutoLock lock(&m);
            if (waiting >= 2) {
                break;
            }
        }
        VPLMutex_Lock(&m);
        go = true;
        VPLCond_Broadcast(cond);
        EXPECT_EQ(VPLCond_Destroy(cond), 0);
        delete cond;
        VPLMutex_Unlock(&m);
        for (std::thread& t : waiters) {
            t.join();
        }
    }
    EXPECT_EQ(VPLMutex_Destroy(&m), 0);
}

TEST_F(VPLCondTest, WaitWithoutHoldingTheMutexIsRefused)
{
    EXPECT_EQ(VPLCond_TimedWait(&c, &m, 1000), VPL_ERR_PERM);
}

// ---- semaphore ---------------------------------------------------------

TEST(VPLSemTest, BoundsAndMaximum)
{
    VPLSem__t s;
    EXPECT_EQ(VPLSem_Init(&s, 1, 2), VPL_ERR_INVALID);
    EXPECT_EQ(VPLSem_Init(&s, -1, 0), VPL_ERR_INVALID);
    EXPECT_EQ(VPLSem_Init(&s, 1, -1), VPL_ERR_INVALID);
    ASSERT_EQ(VPLSem_Init(&s, 1, 0), 0);
    EXPECT_EQ(VPLSem_TimedWait(&s, 0), VPL_ERR_TIMEOUT);
    EXPECT_EQ(VPLSem_Post(&s), 0);
    EXPECT_EQ(VPLSem_Post(&s), VPL_ERR_MAX);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(VPLSem_Wait(&s), 0);
    EXPECT_EQ(VPLSem_TimedWait(&s, 1000), VPL_ERR_TIMEOUT);
    EXPECT_EQ(VPLSem_Destroy(&s), 0);
    EXPECT_EQ(VPLSem_Destroy(&s), VPL_ERR_INVALID);
}

TEST(VPLSemTest, TimedWaitIsWokenByPost)
{
    VPLSem__t s;
    ASSERT_EQ(VPLSem_Init(&s, 1, 0), 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(5ms);
        VPLSem_Post(&s);
    });
    EXPECT_EQ(VPLSem_TimedWait(&s, 60 * 1000 * 1000), 0);
    EXPECT_EQ(s.count, 0);
    poster.join();
    VPLSem_Destroy(&s);
}

struct SemWaiter {
    VPLSem__t* sem;
    int result = 1;
};

void* waitOnSem(void* arg)
{
    auto* w = static_cast<SemWaiter*>(arg);
    w->result = VPLSem_TimedWait(w->sem, 5 * 1000 * 1000);
    return nullptr;
}

TEST(VPLSemTest, EveryPostWakesAWaiterBelowTheMaximum)
{
    // Two posts that land before the first woken waiter has run must wake
    // both waiters of a semaphore whose maximum allows it.
    for (int round = 0; round < 20; round++) {
        VPLSem__t s;
        ASSERT_EQ(VPLSem_Init(&s, 2, 0), 0);
        SemWaiter w[2] = {{&s}, {&s}};
        VPLThread__t t[2];
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(VPLThread_Create(&t[i], &waitOnSem, &w[i], nullptr), 0);
        }
        for (;;) {
            pthread_mutex_lock(&s.pthMutex);
            int waiting = s.waiters;
            pthread_mutex_unlock(&s.pthMutex);
            if (waiting == 2) {
                break;
            }
            VPLThread_Yield();
        }
        EXPECT_EQ(VPLSem_Post(&s), 0);
        EXPECT_EQ(VPLSem_Post(&s), 0);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(VPLThread_Join(&t[i], nullptr), 0);
            EXPECT_EQ(w[i].result, 0) << "round " << round << " waiter " << i;
        }
        EXPECT_EQ(s.count, 0);
        VPLSem_Destroy(&s);
        if (HasFailure()) {
            break;
        }
    }
}

// ---- reader/writer lock ------------------------------------------------

TEST(VPLRWLockTest, ReadersShareAndWriterExcludes)
{
    VPLSlimRWLock__t l;
    ASSERT_EQ(VPLSlimRWLock_Init(&l), 0);
    ASSERT_EQ(VPLSlimRWLock_LockRead(&l), 0);
    ASSERT_EQ(VPLSlimRWLock_LockRead(&l), 0);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        VPLSlimRWLock_LockWrite(&l);
        wrote = true;
        VPLSlimRWLock_UnlockWrite(&l);
    });
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(wrote.load());
    EXPECT_EQ(VPLSlimRWLock_UnlockRead(&l), 0);
    EXPECT_EQ(VPLSlimRWLock_UnlockRead(&l), 0);
    writer.join();
    EXPECT_TRUE(wrote.load());
    EXPECT_EQ(VPLSlimRWLock_Destroy(&l), 0);
}

// ---- threads -----------------------------------------------------------

void* returnArg(void* arg)
{
    return arg;
}

struct SelfJoin {
    VPLDetachableThreadHandle_t handle = VPLTHREAD_INVALID;
    VPLSem__t started;
    int joinResult = 0;
};

void* joinSelf(void* arg)
{
    auto* s = static_cast<SelfJoin*>(arg);
    VPLSem_Wait(&s->started);
    s->joinResult = VPLDetachableThread_Join(&s->handle);
    return nullptr;
}

TEST(VPLThreadTest, JoinGivesResultAndClearsDetachableHandle)
{
    VPLThread__t t;
    int value = 7;
    ASSERT_EQ(VPLThread_Create(&t, &returnArg, &value, nullptr), 0);
    void* result = nullptr;
    EXPECT_EQ(VPLThread_Join(&t, &result), 0);
    EXPECT_EQ(result, &value);

    VPLDetachableThreadHandle_t h;
    ASSERT_EQ(VPLDetachableThread_Create(&h, &returnArg, nullptr, nullptr), 0);
    EXPECT_EQ(VPLDetachableThread_Join(&h), 0);
    EXPECT_EQ(h, VPLTHREAD_INVALID);
    EXPECT_EQ(VPLDetachableThread_Join(&h), VPL_ERR_NO_THREAD);
    EXPECT_EQ(VPLDetachableThread_Detach(&h), VPL_ERR_NO_THREAD);
    EXPECT_EQ(VPLDetachableThread_Join(nullptr), VPL_ERR_INVALID);

    VPLThread__t self = VPLThread_Self();
    EXPECT_EQ(VPLThread_Join(&self, nullptr), VPL_ERR_DEADLK);
    EXPECT_EQ(VPLThread_Join(nullptr, nullptr), VPL_ERR_INVALID);

    // A thread created detached leaves an empty handle, which joins as none.
    VPLThread__attr_t attr;
    ASSERT_EQ(VPLThread_AttrInit(&attr), 0);
    ASSERT_EQ(VPLThread_AttrSetDetachState(&attr, 1), 0);
    VPLThread__t detached = VPLThread_Self();
    ASSERT_EQ(VPLThread_Create(&detached, &returnArg, nullptr, &attr), 0);
    EXPECT_EQ(detached, VPLTHREAD_INVALID);
    EXPECT_EQ(VPLThread_Join(&detached, nullptr), VPL_ERR_NO_THREAD);
    // A joinable thread needs somewhere to keep its handle.
    EXPECT_EQ(VPLDetachableThread_Create(nullptr, &returnArg, nullptr, nullptr), VPL_ERR_INVALID);
}

struct Worker {
    VPLMutex__t mutex;
    VPLCond__t cond;
    bool go = false;
    bool waited = false;
};

void* waitForGo(void* arg)
{
    auto* w = static_cast<Worker*>(arg);
    VPLMutex_Lock(&w->mutex);
    while (!w->go) {
        w->waited = true;
        VPLCond_TimedWait(&w->cond, &w->mutex, VPLTIME_INVALID);
    }
    VPLMutex_Unlock(&w->mutex);
    return nullptr;
}

// Waits (real time, generously) until the count is n; returns the count.
int countAtWorkReaches(int n)
{
    const auto until = std::chrono::steady_clock::now() + 60s;
    int count = VPLThread_CountAtWork();
    while (count != n && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        count = VPLThread_CountAtWork();
    }
    return count;
}

// A thread started here is at work from its start (blocked on a mutex
// included), idle in its wait, and at work again once its condition is
// signalled, before it has run; a thread of its own counts when it asks.
TEST(VPLThreadTest, CountsThreadsAtWork)
{
    // Threads of earlier cases (detached ones) may still be ending.
    const int base = countAtWorkReaches(0);
    Worker w;
    ASSERT_EQ(VPLMutex_Init(&w.mutex), 0);
    ASSERT_EQ(VPLCond_Init(&w.cond), 0);
    VPLMutex_Lock(&w.mutex);
    VPLDetachableThreadHandle_t h;
    ASSERT_EQ(VPLDetachableThread_Create(&h, &waitForGo, &w, nullptr), 0);
    EXPECT_EQ(base + 1, VPLThread_CountAtWork());
    VPLMutex_Unlock(&w.mutex);
    EXPECT_EQ(base, countAtWorkReaches(base));
    VPLMutex_Lock(&w.mutex);
    EXPECT_TRUE(w.waited);
    w.go = true;
    VPLCond_Signal(&w.cond);
    // It cannot run while the mutex is held here, yet it is no longer idle.
    EXPECT_EQ(base + 1, VPLThread_CountAtWork());
    VPLMutex_Unlock(&w.mutex);
    EXPECT_EQ(VPLDetachableThread_Join(&h), 0);
    EXPECT_EQ(base, VPLThread_CountAtWork());

    EXPECT_EQ(0, VPLThread_CountSelfAtWork(1));
    EXPECT_EQ(base + 1, VPLThread_CountAtWork());
    EXPECT_EQ(1, VPLThread_CountSelfAtWork(0));
    EXPECT_EQ(base, VPLThread_CountAtWork());
    VPLCond_Destroy(&w.cond);
    VPLMutex_Destroy(&w.mutex);
}

// Signals the condition from a thread that does not hold its mutex, once, as
// the waiter is about to block, and gives that signal a moment to land there.
std::thread g_lateSignaller;
std::atomic<bool> g_signalLate{false};
std::promise<void> g_signalledLate;

void signalAsTheWaiterBlocks(void* cond)
{
    if (!g_signalLate.exchange(false)) {
        return;
    }
    auto signalled = std::make_shared<std::promise<void>>();
    std::future<void> done = signalled->get_future();
    g_lateSignaller = std::thread([cond, signalled] {
        VPLCond_Signal(static_cast<VPLCond__t*>(cond));
        signalled->set_value();
    });
    done.wait_for(1s);
    g_signalledLate.set_value();
}

// A signal that comes while the waiter is on its way into the wait (from a
// thread that does not hold the mutex) either wakes it or was before its
// wait: a waiter asleep that nothing will wake is idle, or a manual clock
// waiting for the engine to settle would never move again.
TEST(VPLThreadTest, ASignalAsTheWaiterBlocksLeavesNoSleeperAtWork)
{
    const int base = countAtWorkReaches(0);
    Worker w;
    ASSERT_EQ(VPLMutex_Init(&w.mutex), 0);
    ASSERT_EQ(VPLCond_Init(&w.cond), 0);
    g_signalledLate = std::promise<void>();
    g_signalLate = true;
    VPLCond_SetBlockHookForTest(&signalAsTheWaiterBlocks);
    VPLDetachableThreadHandle_t h;
    ASSERT_EQ(VPLDetachableThread_Create(&h, &waitForGo, &w, nullptr), 0);
    ASSERT_EQ(std::future_status::ready, g_signalledLate.get_future().wait_for(60s));
    EXPECT_EQ(base, countAtWorkReaches(base));
    VPLMutex_Lock(&w.mutex);
    EXPECT_TRUE(w.waited);
    w.go = true;
    VPLCond_Signal(&w.cond);
    VPLMutex_Unlock(&w.mutex);
    EXPECT_EQ(VPLDetachableThread_Join(&h), 0);
    VPLCond_SetBlockHookForTest(nullptr);
    g_lateSignaller.join();
    VPLCond_Destroy(&w.cond);
    VPLMutex_Destroy(&w.mutex);
}

// A waiter on a worker's condition for a flag of its own, which tells its
// system thread id (to see it asleep).
struct Waiter {
    Worker* shared;
    bool go = false;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> tid{0};
};

void* waitForOwnGo(void* arg)
{
    auto* n = static_cast<Waiter*>(arg);
    n->tid = VPLThread_GetOSThreadId();
    VPLMutex_Lock(&n->shared->mutex);
    while (!n->go) {
        VPLCond_TimedWait(&n->shared->cond, &n->shared->mutex, VPLTIME_INVALID);
    }
    VPLMutex_Unlock(&n->shared->mutex);
    n->done = true;
    return nullptr;
}

// Starts a second waiter from inside a signal, once, between its move of the
// count and its look for waiters, and lets it fall asleep there.
Waiter* g_newcomer = nullptr;
VPLDetachableThreadHandle_t g_newcomerThread;
std::atomic<bool> g_enterInTheSignal{false};

void enterAsTheSignalLooks(void*)
{
    if (!g_enterInTheSignal.exchange(false)) {
        return;
    }
    if (VPLDetachableThread_Create(&g_newcomerThread, &waitForOwnGo, g_newcomer, nullptr) == 0) {
        waitUntilAsleep(g_newcomer->tid);
    }
}

// A signal wakes a waiter that was asleep before it, not one that began its
// wait while the signal was under way (that one read the count the signal
// had moved, so it was not signalled): the first would stay asleep, counted
// as woken, and a manual clock waiting for the engine to settle would never
// move; and the newcomer, once asleep, is idle.
TEST(VPLThreadTest, AWaiterEnteringDuringASignalTakesNotTheEarlierWaitersWakeUp)
{
    const int base = countAtWorkReaches(0);
    Worker w;
    ASSERT_EQ(VPLMutex_Init(&w.mutex), 0);
    ASSERT_EQ(VPLCond_Init(&w.cond), 0);
    Waiter first{&w};
    Waiter newcomer{&w};
    VPLDetachableThreadHandle_t firstThread;
    ASSERT_EQ(VPLDetachableThread_Create(&firstThread, &waitForOwnGo, &first, nullptr), 0);
    waitUntilAsleep(first.tid);
    ASSERT_TRUE(asleep(first.tid));
    VPLMutex_Lock(&w.mutex);
    first.go = true;
    VPLMutex_Unlock(&w.mutex);
    g_newcomer = &newcomer;
    g_enterInTheSignal = true;
    VPLCond_SetSignalHookForTest(&enterAsTheSignalLooks);
    VPLCond_Signal(&w.cond);
    VPLCond_SetSignalHookForTest(nullptr);
    ASSERT_FALSE(g_enterInTheSignal);
    EXPECT_TRUE(asleep(newcomer.tid));
    EXPECT_EQ(base, countAtWorkReaches(base));
    EXPECT_TRUE(first.done);
    VPLMutex_Lock(&w.mutex);
    first.go = newcomer.go = true;
    VPLCond_Broadcast(&w.cond);
    VPLMutex_Unlock(&w.mutex);
    EXPECT_EQ(VPLDetachableThread_Join(&firstThread), 0);
    EXPECT_EQ(VPLDetachableThread_Join(&g_newcomerThread), 0);
    VPLCond_Destroy(&w.cond);
    VPLMutex_Destroy(&w.mutex);
}

TEST(VPLThreadTest, ThreadJoiningItselfIsRefused)
{
    SelfJoin s;
    ASSERT_EQ(VPLSem_Init(&s.started, 1, 0), 0);
    VPLDetachableThreadHandle_t keep;
    ASSERT_EQ(VPLDetachableThread_Create(&s.handle, &joinSelf, &s, nullptr), 0);
    keep = s.handle;
    VPLSem_Post(&s.started);
    EXPECT_EQ(VPLDetachableThread_Join(&keep), 0);
    EXPECT_EQ(s.joinResult, VPL_ERR_DEADLK);
    VPLSem_Destroy(&s.started);
}

struct StackProbe {
    size_t stackSize = 0;
    int detachState = -1;
    VPLSem__t done;
};

void* probeStack(void* arg)
{
    auto* p = static_cast<StackProbe*>(arg);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &p->stackSize);
        pthread_attr_getdetachstate(&attr, &p->detachState);
        pthread_attr_destroy(&attr);
    }
    VPLSem_Post(&p->done);
    return nullptr;
}

TEST(VPLThreadTest, SpawnGivesThirtyTwoKiBMoreAndAtLeastTheFloorAndDetachesUnlessJoinable)
{
    struct Case {
        int joinable;
        int detachState;
        size_t asked;
        size_t held;
    };
    for (Case c : {Case{1, PTHREAD_CREATE_JOINABLE, 16 * 1024, 256 * 1024},
                   Case{0, PTHREAD_CREATE_DETACHED, 16 * 1024, 256 * 1024},
                   Case{1, PTHREAD_CREATE_JOINABLE, 512 * 1024, 544 * 1024}}) {
        StackProbe p;
        ASSERT_EQ(VPLSem_Init(&p.done, 1, 0), 0);
        VPLDetachableThreadHandle_t h = VPLTHREAD_INVALID;
        ASSERT_EQ(Util_SpawnThread(&probeStack, &p, c.asked, c.joinable, &h), 0);
        ASSERT_EQ(VPLSem_TimedWait(&p.done, 10 * 1000 * 1000), 0);
        // The C library may hand out a larger stack it kept from an ended
        // thread, never a smaller one.
        EXPECT_GE(p.stackSize, c.held) << "asked " << c.asked;
        EXPECT_EQ(p.detachState, c.detachState);
        if (c.joinable) {
            EXPECT_NE(h, VPLTHREAD_INVALID);
            EXPECT_EQ(VPLDetachableThread_Join(&h), 0);
        } else {
            EXPECT_EQ(h, VPLTHREAD_INVALID);
        }
        VPLSem_Destroy(&p.done);
    }
}

TEST(VPLThreadTest, RealTimePriorityFallsBackWhenNotPermitted)
{
    // An unprivileged process may not use real-time scheduling; the thread
    // must start anyway. A privileged one gets what it asked for.
    for (int priority : {1, 5, 9, 42}) {
        VPLThread__attr_t attr;
        ASSERT_EQ(VPLThread_AttrInit(&attr), 0);
        attr.nPriority = priority;
        VPLThread__t t;
        ASSERT_EQ(VPLThread_Create(&t, &returnArg, nullptr, &attr), 0) << "priority " << priority;
        EXPECT_EQ(VPLThread_Join(&t, nullptr), 0);
    }
    EXPECT_EQ(VPLThread_GetSchedPriority(), 0);
}

TEST(VPLThreadTest, AttributesStartAtTheirDefaults)
{
    VPLThread__attr_t attr;
    ASSERT_EQ(VPLThread_AttrInit(&attr), 0);
    EXPECT_EQ(attr.stackSize, 0x200000);
    EXPECT_EQ(attr.createDetached, 0);
    EXPECT_EQ(attr.nPriority, -1);
    EXPECT_EQ(attr.reserved1, 1);
    ASSERT_EQ(VPLThread_AttrDestroy(&attr), 0);
    EXPECT_EQ(attr.stackSize, 0);
    EXPECT_EQ(attr.reserved1, 0);
    EXPECT_EQ(VPLThread_AttrInit(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLThread_Sleep(0), 0);
    EXPECT_GT(VPLThread_GetOSThreadId(), 0u);
}

// ---- scoped lock -------------------------------------------------------

TEST(MutexAutoLockTest, HoldsForTheScopeAndRelocksAfterUnlockNow)
{
    VPLMutex__t m;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    {
        MutexAutoLock lock(&m);
        EXPECT_EQ(VPLMutex_LockedSelf(&m), 1);
        lock.UnlockNow();
        EXPECT_EQ(VPLMutex_LockedSelf(&m), 0);
        lock.UnlockNow();
        lock.Relock(&m);
        EXPECT_EQ(VPLMutex_LockedSelf(&m), 1);
    }
    EXPECT_EQ(VPLMutex_LockedSelf(&m), 0);
    VPLMutex_Destroy(&m);
}

TEST(MutexAutoLockDeathTest, RelockWhileHoldingEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VPLMutex__t m;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the assertion prints on standard output
            MutexAutoLock lock(&m);
            lock.Relock(&m);
        },
        "must call UnlockNow before Relock!");
    VPLMutex_Destroy(&m);
}

TEST(MutexAutoLockDeathTest, FailedLockEndsTheProcessInsteadOfRunningUnprotected)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VPLMutex__t m;
    ASSERT_EQ(VPLMutex_Init(&m), 0);
    ASSERT_EQ(VPLMutex_Destroy(&m), 0);
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            MutexAutoLock lock(&m);
        },
        "Failed to lock mutex: -9007");
}

} // namespace
