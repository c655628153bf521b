#include <gtest/gtest.h>

#include <atomic>

#include "ccd_error.h"
#include "sync_config_thread_pool.h"
#include "vpl_th.h"

namespace {

// What a task touches; kept for the whole process (pool threads may still be
// leaving a task when a test returns).
struct Gate {
    VPLSem__t started;
    VPLSem__t release;
    std::atomic<int> runs{0};
    std::atomic<VPLThread__t> thread{VPLTHREAD_INVALID};
    bool blocks = true;
};

Gate* newGate(bool blocks = true) {
    static std::vector<Gate*>* kept = new std::vector<Gate*>;
    Gate* g = new Gate;
    g->blocks = blocks;
    VPLSem_Init(&g->started, 1, 0);
    VPLSem_Init(&g->release, 1, 0);
    kept->push_back(g);
    return g;
}

void gatedTask(void* arg) {
    Gate* g = static_cast<Gate*>(arg);
    g->thread = VPLThread_Self();
    g->runs++;
    VPLSem_Post(&g->started);
    if (g->blocks) {
        VPLSem_Wait(&g->release);
    }
}

// A registrant's semaphore, kept like the gates.
VPLSem__t* newSem() {
    static std::vector<VPLSem__t*>* kept = new std::vector<VPLSem__t*>;
    VPLSem__t* s = new VPLSem__t;
    VPLSem_Init(s, 1, 0);
    kept->push_back(s);
    return s;
}

constexpr VPLTime__t kLong = 10 * 1000 * 1000;

bool waitStarted(Gate* g) { return VPLSem_TimedWait(&g->started, kLong) == 0; }

} // namespace

TEST(SyncConfigThreadPool, TwoBusyThreadsRefuseTheThirdTaskUntilOneCompletes) {
    SyncConfigThreadPool pool;
    ASSERT_TRUE(pool.CheckInitSuccess());
    ASSERT_EQ(0, pool.AddGeneralThreads(2));
    VPLSem__t* done = newSem();
    ASSERT_EQ(0, pool.RegisterForTaskCompleteNotification(done));
    Gate* a = newGate();
    Gate* b = newGate();
    Gate* c = newGate(false);
    ASSERT_EQ(0, pool.AddTask(gatedTask, a, 1));
    ASSERT_EQ(0, pool.AddTask(gatedTask, b, 2));
    ASSERT_TRUE(waitStarted(a));
    ASSERT_TRUE(waitStarted(b));
    EXPECT_EQ(CCD_ERROR_POOL_NO_THREAD, pool.AddTask(gatedTask, c, 3));
    uint32_t idle = 9, total = 0;
    bool down = true;
    pool.GetInfo(idle, total, down);
    EXPECT_EQ(0u, idle);
    EXPECT_EQ(2u, total);
    EXPECT_FALSE(down);

    VPLSem_Post(&a->release);
    ASSERT_EQ(0, VPLSem_TimedWait(done, kLong));
    EXPECT_EQ(0, pool.AddTask(gatedTask, c, 3));
    ASSERT_TRUE(waitStarted(c));
    EXPECT_EQ(1, c->runs.load());
    VPLSem_Post(&b->release);
    EXPECT_EQ(0, pool.UnregisterForTaskCompleteNotification(done));
}

TEST(SyncConfigThreadPool, BusyDedicatedThreadFallsBackToAGeneralOne) {
    SyncConfigThreadPool pool;
    ASSERT_EQ(0, pool.AddGeneralThreads(1));
    VPLSem__t* owner = newSem();
    ASSERT_EQ(0, pool.RegisterForTaskCompleteNotificationAndAddDedicatedThread(owner));
    uint32_t idle = 0, total = 0;
    bool down = false;
    pool.GetInfoForOwner(nullptr, idle, total, down);
    EXPECT_EQ(2u, total);
    EXPECT_EQ(2u, idle);

    Gate* onDedicated = newGate();
    Gate* onGeneral = newGate();
    Gate* refused = newGate(false);
    ASSERT_EQ(0, pool.AddTaskDedicatedThread(owner, gatedTask, onDedicated, 1));
    ASSERT_TRUE(waitStarted(onDedicated));
    ASSERT_EQ(0, pool.AddTaskDedicatedThread(owner, gatedTask, onGeneral, 2));
    ASSERT_TRUE(waitStarted(onGeneral));
    EXPECT_FALSE(pthread_equal(onDedicated->thread.load(), onGeneral->thread.load()));
    EXPECT_EQ(CCD_ERROR_POOL_NO_THREAD, pool.AddTaskDedicatedThread(owner, gatedTask, refused, 3));
    EXPECT_EQ(0, refused->runs.load());

    // The dedicated thread's completion reaches its owner.
    VPLSem_Post(&onDedicated->release);
    EXPECT_EQ(0, VPLSem_TimedWait(owner, kLong));
    VPLSem_Post(&onGeneral->release);
    EXPECT_EQ(0, pool.UnregisterForTaskCompleteNotification(owner));
}

TEST(SyncConfigThreadPool, RegistrationRefusals) {
    struct Case {
        const char* name;
        bool firstDedicated;
        bool secondDedicated;
    };
    const Case cases[] = {
        {"general twice", false, false},
        {"dedicated, then general", true, false},
        {"general, then dedicated", false, true},
        {"dedicated twice", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncConfigThreadPool pool;
        VPLSem__t* sem = newSem();
        auto reg = [&](bool dedicated) {
            return dedicated ? pool.RegisterForTaskCompleteNotificationAndAddDedicatedThread(sem)
                             : pool.RegisterForTaskCompleteNotification(sem);
        };
        ASSERT_EQ(0, reg(c.firstDedicated));
        EXPECT_EQ(CCD_ERROR_POOL_DUPLICATE, reg(c.secondDedicated));
        EXPECT_EQ(0, pool.UnregisterForTaskCompleteNotification(sem));
        EXPECT_EQ(CCD_ERROR_POOL_UNKNOWN_HANDLE, pool.UnregisterForTaskCompleteNotification(sem));
    }
}

TEST(SyncConfigThreadPool, ShutdownWithABusyTaskRefusesNewWorkAndStillUnregisters) {
    SyncConfigThreadPool pool;
    ASSERT_EQ(0, pool.AddGeneralThreads(2));
    VPLSem__t* registrant = newSem();
    VPLSem__t* owner = newSem();
    ASSERT_EQ(0, pool.RegisterForTaskCompleteNotification(registrant));
    ASSERT_EQ(0, pool.RegisterForTaskCompleteNotificationAndAddDedicatedThread(owner));
    Gate* busy = newGate();
    ASSERT_EQ(0, pool.AddTask(gatedTask, busy, 1));
    ASSERT_TRUE(waitStarted(busy));

    EXPECT_EQ(CCD_ERROR_POOL_BUSY, pool.CheckAndPrepareShutdown());
    Gate* late = newGate(false);
    EXPECT_EQ(CCD_ERROR_POOL_SHUTDOWN, pool.AddTask(gatedTask, late, 2));
    EXPECT_EQ(CCD_ERROR_POOL_SHUTDOWN, pool.AddTaskDedicatedThread(owner, gatedTask, late, 3));
    EXPECT_EQ(CCD_ERROR_POOL_SHUTDOWN, pool.AddGeneralThreads(1));
    EXPECT_EQ(CCD_ERROR_POOL_SHUTDOWN, pool.RegisterForTaskCompleteNotification(newSem()));
    uint32_t idle = 9, total = 0;
    bool down = false;
    pool.GetInfo(idle, total, down);
    EXPECT_TRUE(down);
    EXPECT_EQ(0u, idle);

    // Registrants going away during the shutdown are let go: they are about
    // to destroy their semaphores.
    EXPECT_EQ(0, pool.UnregisterForTaskCompleteNotification(registrant));
    EXPECT_EQ(CCD_ERROR_POOL_SHUTDOWN, pool.UnregisterForTaskCompleteNotification(registrant));
    VPLSem_TimedWait(registrant, 0); // the farewell post
    VPLSem_Post(&busy->release);
    EXPECT_EQ(0, late->runs.load());
}

TEST(SyncConfigThreadPool, UnregisteredOwnerIsNeverPostedAgain) {
    SyncConfigThreadPool pool;
    ASSERT_EQ(0, pool.AddGeneralThreads(1));
    VPLSem__t* owner = newSem();
    VPLSem__t* other = newSem();
    ASSERT_EQ(0, pool.RegisterForTaskCompleteNotificationAndAddDedicatedThread(owner));
    ASSERT_EQ(0, pool.RegisterForTaskCompleteNotification(other));
    Gate* g = newGate();
    ASSERT_EQ(0, pool.AddTask(gatedTask, g, 1));
    ASSERT_TRUE(waitStarted(g));
    ASSERT_EQ(0, pool.UnregisterForTaskCompleteNotification(owner));
    VPLSem_Post(&g->release);
    // Dedicated owners are posted before the registrations, so once "other"
    // is woken the owner would have been too.
    ASSERT_EQ(0, VPLSem_TimedWait(other, kLong));
    EXPECT_EQ(VPL_ERR_TIMEOUT, VPLSem_TimedWait(owner, 0));
}

TEST(SyncConfigThreadPool, DestroyedWhileATaskRunsTheLastThreadFreesTheRest) {
    Gate* g = newGate();
    Gate* after = newGate(false);
    {
        auto* pool = new SyncConfigThreadPool;
        ASSERT_EQ(0, pool->AddGeneralThreads(3));
        ASSERT_EQ(0, pool->RegisterForTaskCompleteNotificationAndAddDedicatedThread(newSem()));
        ASSERT_EQ(0, pool->AddTask(gatedTask, g, 1));
        ASSERT_TRUE(waitStarted(g));
        delete pool;
    }
    VPLSem_Post(&g->release);
    // A fresh pool works beside the one still draining.
    SyncConfigThreadPool pool;
    ASSERT_EQ(0, pool.AddGeneralThreads(1));
    ASSERT_EQ(0, pool.AddTask(gatedTask, after, 2));
    EXPECT_TRUE(waitStarted(after));
}
