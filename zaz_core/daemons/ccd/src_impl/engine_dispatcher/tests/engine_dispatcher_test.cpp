#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "engine_dispatcher.h"

namespace {

DispatcherCount g_count;

// An engine whose dispatcher passes once per wake-up until asked to stop.
// What the case counts and holds is its own, so a repeated run starts afresh.
class ToyEngine : public EngineDispatcher<ToyEngine> {
public:
    // mains counts the dispatcher's runs; released opens once the case let
    // go of its engine, which the dispatcher still uses.
    ToyEngine(std::atomic<int>& mains, std::shared_future<void> released) : mains_(mains), released_(released) {}
    int Start() { return spawnDispatcherThread(g_count, &ToyEngine::main, "Toy", "Toy obj destroyed"); }
    int Stop()
    {
        MutexAutoLock lock(&mutex_);
        return signalDispatcherThreadToStop();
    }
    void Poke()
    {
        MutexAutoLock lock(&mutex_);
        pokes_++;
        wake();
    }
    // Waits until the dispatcher has seen n pokes.
    void WaitSeen(int n)
    {
        MutexAutoLock lock(&mutex_);
        while (seen_ < n) {
            waitForWake(VPLTIME_INVALID);
        }
    }

private:
    void main()
    {
        mains_++;
        MutexAutoLock lock(&mutex_);
        threadRunning_ = true;
        while (!stopRequested_) {
            if (seen_ != pokes_) {
                seen_ = pokes_;
                wake(); // for WaitSeen
                continue;
            }
            waitForWake(VPLTIME_INVALID);
        }
        lock.UnlockNow();
        released_.wait();
        lock.Relock(&mutex_);
        threadRunning_ = false;
    }

    std::atomic<int>& mains_;
    std::shared_future<void> released_;
    int pokes_ = 0;
    int seen_ = 0;
};

// One dispatcher per start whatever the spawns, woken by requests, held
// while it runs and let go once it left its loop, which the count a start
// joins tells.
TEST(EngineDispatcherTest, OneDispatcherPerStartWokenStoppedAndJoined)
{
    std::atomic<int> mains{0};
    std::promise<void> released;
    std::weak_ptr<ToyEngine> gone;
    {
        auto engine = std::make_shared<ToyEngine>(mains, released.get_future().share());
        gone = engine;
        // Stopping what never started is nothing to do.
        EXPECT_EQ(0, engine->Stop());
        ASSERT_EQ(0, engine->Start());
        ASSERT_EQ(0, engine->Start());
        EXPECT_FALSE(g_count.WaitNone(0));
        engine->Poke();
        engine->WaitSeen(1);
        engine->Poke();
        engine->WaitSeen(2);
        EXPECT_EQ(0, engine->Stop());
    }
    EXPECT_FALSE(gone.expired());
    released.set_value();
    ASSERT_TRUE(g_count.WaitNone(60));
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(1, mains.load());
}

} // namespace
