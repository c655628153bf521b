#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "engine_dispatcher.h"

namespace {

DispatcherCount g_count;
std::atomic<int> g_mains{0};
// Opened once the test let go of its engine: the dispatcher still uses it.
std::promise<void> g_released;

// An engine whose dispatcher passes once per wake-up until asked to stop.
class ToyEngine : public EngineDispatcher<ToyEngine> {
public:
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
        g_mains++;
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
        g_released.get_future().wait();
        lock.Relock(&mutex_);
        threadRunning_ = false;
    }

    int pokes_ = 0;
    int seen_ = 0;
};

// One dispatcher per start whatever the spawns, woken by requests, held
// while it runs and let go once it left its loop, which the count a start
// joins tells.
TEST(EngineDispatcherTest, OneDispatcherPerStartWokenStoppedAndJoined)
{
    std::weak_ptr<ToyEngine> gone;
    {
        auto engine = std::make_shared<ToyEngine>();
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
    g_released.set_value();
    ASSERT_TRUE(g_count.WaitNone(60));
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(1, g_mains.load());
}

} // namespace
