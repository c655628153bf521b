#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "manual_clock.h"

namespace {

using fw::RunLoop;
using fw::Thread;
using fw::dispatch::async;
using fw::dispatch::createSerial;
using fw::dispatch::globalQueue;
using fw::dispatch::mainQueue;

// What the blocks of one test record; blocks hold it by shared_ptr, so it
// outlives the test if a worker is late.
struct Record {
    std::mutex mutex;
    std::vector<std::pair<int, int>> ran; // (poster, index)
    std::atomic<int> offMain{0};
    std::atomic<int> count{0};

    void add(int poster, int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ran.emplace_back(poster, index);
    }
    // Each poster's blocks ran in the order it posted them.
    bool inPostOrder(int posters, int perPoster)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> next(posters, 0);
        for (auto [poster, index] : ran) {
            if (poster < posters && index != next[poster]++) {
                return false;
            }
        }
        return std::all_of(next.begin(), next.end(), [&](int n) { return n == perPoster; });
    }
};

TEST(MainQueue, RunsOnlyWhenDrainedOnTheMainThreadInEachPostersOrder)
{
    fw::testing::MainLoop loop;
    auto record = std::make_shared<Record>();
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([record, p] {
            for (int i = 0; i < kEach; ++i) {
                async(mainQueue(), [record, p, i] {
                    if (!fw::isMainThread()) {
                        ++record->offMain;
                    }
                    record->add(p, i);
                    if (p == 0 && i == kEach / 2) {
                        // Posted while draining: runs in the same drain.
                        async(mainQueue(), [record] { record->add(kPosters, 0); });
                    }
                });
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    RunLoop::mainRunLoop()->performBlock([record] { record->add(kPosters + 1, 0); });
    EXPECT_TRUE(record->ran.empty());

    EXPECT_EQ(loop.drain(), size_t{kPosters * kEach + 2});
    EXPECT_EQ(record->offMain.load(), 0);
    EXPECT_TRUE(record->inPostOrder(kPosters, kEach));
    EXPECT_EQ(loop.drain(), 0u);
}

// What a block left waiting on the main loop at exit captured (a screen
// whose destructor logs and stops observing, say) is never destroyed among
// the statics: there it would end after a static made later in the run and
// find it gone. The static here is made after the loop, as the log and the
// file manager are; the death test's child plays the exit.
std::atomic<bool> g_laterStaticEnded{false};
struct LaterStatic {
    ~LaterStatic() { g_laterStaticEnded = true; }
};
struct ReachesLaterStatic {
    ~ReachesLaterStatic()
    {
        if (g_laterStaticEnded) {
            std::_Exit(3);
        }
    }
};

TEST(MainQueue, BlocksLeftOnTheMainLoopAtExitOutliveTheStatics)
{
    // A fresh child: threads of the cases before it would not be in a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RunLoop::mainRunLoop();
            static LaterStatic later;
            auto capture = std::make_shared<ReachesLaterStatic>();
            RunLoop::mainRunLoop()->performAfterDelay(3600, [capture] {});
            async(mainQueue(), [capture] {});
            capture.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SerialQueue, RunsOneBlockAtATimeInEachPostersOrderOnPoolThreadsWithTheirOwnRunLoops)
{
    fw::testing::MainLoop loop;
    auto record = std::make_shared<Record>();
    auto active = std::make_shared<std::atomic<int>>(0);
    auto overlap = std::make_shared<std::atomic<bool>>(false);
    // Touched one block at a time; holding the loops keeps their addresses
    // from being reused.
    auto loops = std::make_shared<std::map<std::thread::id, std::shared_ptr<RunLoop>>>();
    auto sameLoop = std::make_shared<std::atomic<bool>>(true);
    auto queue = createSerial("test.serial");
    constexpr int kPosters = 4;
    constexpr int kEach = 2500;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([=] {
            for (int i = 0; i < kEach; ++i) {
                async(queue, [=] {
                    if (active->fetch_add(1) != 0) {
                        *overlap = true;
                    }
                    auto here = RunLoop::currentRunLoop();
                    if (here != RunLoop::currentRunLoop() || here == RunLoop::mainRunLoop() || fw::isMainThread()) {
                        *sameLoop = false;
                    }
                    auto known = loops->emplace(std::this_thread::get_id(), here).first;
                    if (known->second != here) {
                        *sameLoop = false;
                    }
                    record->add(p, i);
                    active->fetch_sub(1);
                    ++record->count;
                });
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    ASSERT_TRUE(loop.drainUntil([&] { return record->count.load() == kPosters * kEach; }));
    EXPECT_FALSE(overlap->load());
    EXPECT_TRUE(sameLoop->load());
    EXPECT_TRUE(record->inPostOrder(kPosters, kEach));
    std::set<RunLoop*> distinct;
    for (const auto& [thread, runLoop] : *loops) {
        distinct.insert(runLoop.get());
    }
    EXPECT_EQ(distinct.size(), loops->size());
}

TEST(GlobalQueue, GrowsWhileEveryWorkerIsBusyAndIdleWorkersRetireOffTheTestClock)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    fw::testing::NotificationRecorder exits({fw::ThreadWillExitNotification});
    struct ShortIdleLimit {
        ShortIdleLimit() { fw::dispatch::setWorkerIdleLimitForTesting(std::chrono::milliseconds(20)); }
        ~ShortIdleLimit() { fw::dispatch::setWorkerIdleLimitForTesting(std::chrono::milliseconds(0)); }
    } shortIdleLimit;

    // Each block waits (in real time, so a pool that does not grow fails
    // instead of hanging) until all twelve have started.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        int started = 0;
        int released = 0;
    };
    auto gate = std::make_shared<Gate>();
    constexpr int kBlocks = 12;
    for (int i = 0; i < kBlocks; ++i) {
        async(globalQueue(i % 2 ? fw::dispatch::Priority::kBackground : fw::dispatch::Priority::kDefault), [gate] {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->started;
            gate->cv.notify_all();
            if (gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->started == kBlocks; })) {
                ++gate->released;
            }
        });
    }
    ASSERT_TRUE(loop.drainUntil([&] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->released == kBlocks;
    }));

    bool clockTouched = false;
    EXPECT_TRUE(loop.drainUntil([&] {
        clockTouched = clockTouched || clock.Waits() != 0;
        return fw::dispatch::workerCountForTesting() == 0;
    }));
    EXPECT_FALSE(clockTouched);
    // Every retiring worker announced its end on its own thread.
    EXPECT_TRUE(exits.waitFor(fw::ThreadWillExitNotification, kBlocks));
    for (const auto& e : exits.entries()) {
        EXPECT_NE(e.thread, std::this_thread::get_id());
    }
}

TEST(SerialExecutor, HoldsTheNamedQueuesBlocksUntilTheTestRunsThem)
{
    fw::testing::MainLoop loop;
    fw::testing::SerialExecutor executor({"Q"});
    auto record = std::make_shared<Record>();
    auto onTestThread = std::make_shared<std::atomic<int>>(0);
    const auto testThread = std::this_thread::get_id();
    auto held = createSerial("Q");
    auto other = createSerial("other");

    std::thread worker([=] {
        for (int i = 0; i < 3; ++i) {
            async(held, [=] {
                if (std::this_thread::get_id() == testThread) {
                    ++*onTestThread;
                }
                record->add(0, i);
            });
        }
    });
    worker.join();
    auto otherThread = std::make_shared<std::atomic<bool>>(false);
    async(other, [=] {
        *otherThread = std::this_thread::get_id() != testThread;
        ++record->count;
    });
    ASSERT_TRUE(loop.drainUntil([&] { return record->count.load() == 1; }));
    EXPECT_TRUE(otherThread->load());

    EXPECT_EQ(executor.pending(), 3u);
    EXPECT_TRUE(record->ran.empty());
    EXPECT_TRUE(executor.runNext());
    EXPECT_EQ(record->ran, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(executor.runAll(), 2u);
    EXPECT_EQ(record->ran, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(onTestThread->load(), 3);
    EXPECT_FALSE(executor.runNext());
}

} // namespace
