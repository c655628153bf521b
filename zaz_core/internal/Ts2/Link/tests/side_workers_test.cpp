#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SideWorkers.h"
#include "faults.h"
#include "log.h"

namespace {

namespace L = Ts2::Link;

// The threads of this process, as the kernel counts them.
int ThreadsNow()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

// A joined thread leaves the kernel's count a moment after its join
// returned: the count once those of earlier cases are gone (unchanged over
// a few reads), and whether it comes to `n` within a bound. The log's writer
// thread starts with the first line the process buffers, which may come from
// the code under test: a line first, so that it runs before the count.
int SettledThreads()
{
    LOG_ALWAYS("counting this process's threads");
    int last = ThreadsNow();
    for (int same = 0; same < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int now = ThreadsNow();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}
bool ThreadsComeTo(int n)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadsNow() != n) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An owner as the link and the route are: a queue under its own mutex, work
// handed to the workers when they run and done by the caller otherwise.
struct Owner {
    explicit Owner(unsigned most) : workers(&mutex, &Owner::Take, this, "Owner", "test", most)
    {
        VPLMutex_Init(&mutex);
    }
    ~Owner()
    {
        workers.Stop();
        VPLMutex_Destroy(&mutex);
    }

    // Queues one piece of work for the workers, or does it here when none
    // runs; whether a worker got it.
    bool Add(std::function<void()> work)
    {
        {
            MutexAutoLock lock(&mutex);
            if (workers.StartLocked()) {
                waiting.push_back(std::move(work));
                workers.QueuedLocked(waiting.size());
                return true;
            }
        }
        Run(work);
        return false;
    }

    void Run(const std::function<void()>& work)
    {
        work();
        std::lock_guard<std::mutex> lock(doneMutex);
        doneBy.push_back(std::this_thread::get_id());
        doneChanged.notify_all();
    }

    // Bounded: false when fewer than `count` were done in time.
    bool WaitDone(size_t count)
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        return doneChanged.wait_for(lock, std::chrono::seconds(30), [&] { return doneBy.size() >= count; });
    }

    // Bounded: false when the workers asleep did not come to `count`.
    bool WaitIdle(int count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                MutexAutoLock lock(&mutex);
                if (workers.IdleLocked() == count) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::yield();
        }
    }

    static bool Take(void* self, MutexAutoLock& lock)
    {
        Owner* owner = static_cast<Owner*>(self);
        if (owner->waiting.empty()) {
            return false;
        }
        std::function<void()> work = std::move(owner->waiting.front());
        owner->waiting.pop_front();
        lock.UnlockNow();
        owner->Run(work);
        lock.Relock(&owner->mutex);
        return true;
    }

    VPLMutex__t mutex;
    std::deque<std::function<void()>> waiting;
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::vector<std::thread::id> doneBy;
    L::SideWorkers workers;
};

// A piece of work that holds its worker until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    std::function<void()> Hold()
    {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
        };
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(SideWorkers, StartOnFirstNeedBoundedAndStopJoinsAfterWhatWaits)
{
    for (unsigned most : {1u, 3u}) {
        SCOPED_TRACE("at most " + std::to_string(most));
        const unsigned expected = L::EndPoint_SideWorkers(most);
        ASSERT_LE(expected, most);
        const int before = SettledThreads();
        Owner owner(most);
        EXPECT_EQ(ThreadsNow(), before) << "no worker before the first need";
        const size_t kWork = 200;
        size_t handed = 0;
        for (size_t i = 0; i < kWork; i++) {
            handed += owner.Add([] {}) ? 1 : 0;
            if (i == 0) {
                EXPECT_EQ(ThreadsNow(), before + (int)expected);
            }
        }
        EXPECT_EQ(handed, expected > 0 ? kWork : 0u);
        EXPECT_EQ(ThreadsNow(), before + (int)expected) << "the set never grows past its first start";
        // Stopped at once, with work still queued: the workers finish it.
        owner.workers.Stop();
        EXPECT_TRUE(ThreadsComeTo(before)) << "Stop joins every worker: " << ThreadsNow() << " of " << before;
        EXPECT_EQ(owner.doneBy.size(), kWork);
        std::set<std::thread::id> workers(owner.doneBy.begin(), owner.doneBy.end());
        if (expected > 0) {
            EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
        }
        EXPECT_LE(workers.size(), std::max(expected, 1u));
        // Stopped: what comes later is the caller's, and a second Stop is harmless.
        EXPECT_FALSE(owner.Add([] {}));
        EXPECT_EQ(owner.doneBy.back(), std::this_thread::get_id());
        owner.workers.Stop();
    }
}

TEST(SideWorkers, ARefusedThreadLeavesFewerWorkersOrTheCallerDoesTheWork)
{
    const unsigned side = L::EndPoint_SideWorkers(3);
    struct Case {
        const char* name;
        int refusedFrom; // the first pthread_create refused
        unsigned workers;
    };
    const Case cases[] = {
        {"every thread refused", 1, 0},
        {"the second refused", 2, std::min(side, 1u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = SettledThreads();
        Owner owner(3);
        {
            zaz::faults::Faults faults;
            faults.FailNth("pthread_create", c.refusedFrom, EAGAIN, 1000);
            EXPECT_EQ(owner.Add([] {}), c.workers > 0);
        }
        EXPECT_EQ(ThreadsNow(), before + (int)c.workers);
        for (int i = 0; i < 20; i++) {
            EXPECT_EQ(owner.Add([] {}), c.workers > 0);
        }
        owner.workers.Stop();
        ASSERT_EQ(owner.doneBy.size(), 21u);
        std::set<std::thread::id> threads(owner.doneBy.begin(), owner.doneBy.end());
        EXPECT_EQ(threads.count(std::this_thread::get_id()), c.workers > 0 ? 0u : 1u);
        EXPECT_LE(threads.size(), std::max(c.workers, 1u));
    }
}

TEST(SideWorkers, AnIdleWorkerWakesForWorkTheBusyOnesLeave)
{
    if (L::EndPoint_SideWorkers(2) < 2) {
        GTEST_SKIP() << "needs two workers (three cores)";
    }
    Gate gate;
    Owner owner(2);
    // However the case ends, the held worker is let go before the set stops.
    struct OpenAtEnd {
        Gate& gate;
        ~OpenAtEnd() { gate.Open(); }
    } openAtEnd{gate};
    {
        MutexAutoLock lock(&owner.mutex);
        ASSERT_TRUE(owner.workers.StartLocked());
    }
    // Both asleep: the first piece wakes one.
    ASSERT_TRUE(owner.WaitIdle(2));
    ASSERT_TRUE(owner.Add(gate.Hold()));
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_TRUE(owner.WaitIdle(1));
    // One worker is held and the other asleep: one more piece is the held
    // one's to take once it is free, two wake the other, which does both
    // while the first is still held.
    ASSERT_TRUE(owner.Add([] {}));
    ASSERT_TRUE(owner.Add([] {}));
    EXPECT_TRUE(owner.WaitDone(2)) << "the idle worker was not woken";
    gate.Open();
    EXPECT_TRUE(owner.WaitDone(3));
}

TEST(SideWorkers, AWorkerCalledForWorkIsAwakeBeforeItRuns)
{
    if (L::EndPoint_SideWorkers(2) < 2) {
        GTEST_SKIP() << "needs two workers (three cores)";
    }
    Owner owner(2);
    {
        MutexAutoLock lock(&owner.mutex);
        ASSERT_TRUE(owner.workers.StartLocked());
    }
    ASSERT_TRUE(owner.WaitIdle(2));
    {
        // The owner's mutex held throughout: no worker runs, so the one
        // called stays where the signal left it.
        MutexAutoLock lock(&owner.mutex);
        owner.waiting.push_back([] {});
        owner.workers.QueuedLocked(owner.waiting.size());
        EXPECT_EQ(owner.workers.IdleLocked(), 1) << "the worker called still counts as asleep";
        // A busy worker took that piece and the next one comes: the called
        // worker will take it, and the other is left asleep.
        owner.waiting.clear();
        owner.waiting.push_back([] {});
        owner.workers.QueuedLocked(owner.waiting.size());
        EXPECT_EQ(owner.workers.IdleLocked(), 1) << "a second worker was called for one piece";
        // Two pieces for one called worker: the other is called too.
        owner.waiting.push_back([] {});
        owner.workers.QueuedLocked(owner.waiting.size());
        EXPECT_EQ(owner.workers.IdleLocked(), 0);
    }
    EXPECT_TRUE(owner.WaitDone(2));
    EXPECT_TRUE(owner.WaitIdle(2)) << "both workers asleep again once the work is done";
}

} // namespace
