/*
 * Checks that a VPLRWLock__t lets readers share it, lets a queued writer in ahead of later
 * readers, and answers VPL_ERR_INVALID for a null pointer. Both writer tests run real threads on a
 * lock in the test's own stack frame, so those threads are joined before the lock is destroyed.
 * Loops that wait on the writer stop after kLiveness, which turns starvation into a failed
 * expectation.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <errno.h>
#include <thread>
#include <vector>

#include "vpl_error.h"
#include "vpl_rwlock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous: only a broken lock ever reaches it.
constexpr auto kLiveness = std::chrono::seconds(30);

TEST(VPLRWLockTest, ReadersShareAndAWaitingWriterHoldsNewReadersBack)
{
    VPLRWLock__t lock;
    ASSERT_EQ(VPLRWLock_Init(&lock), VPL_OK);
    ASSERT_EQ(VPLRWLock_LockRead(&lock), VPL_OK);

    // A second reader gets in while no writer waits.
    std::thread([&] {
        // The try call answers at once, where VPLRWLock_LockRead would block if the reader were
        // refused.
        EXPECT_EQ(pthread_rwlock_tryrdlock(&lock.pthRwlock), 0);
        EXPECT_EQ(VPLRWLock_Unlock(&lock), VPL_OK);
    }).join();

    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_EQ(VPLRWLock_LockWrite(&lock), VPL_OK);
        written = true;
        EXPECT_EQ(VPLRWLock_Unlock(&lock), VPL_OK);
    });

    // Once the writer queues, a new reader is refused although only readers
    // hold the lock. A reader-preferring lock would admit it forever.
    bool refused = false;
    for (auto end = Clock::now() + kLiveness; !refused && Clock::now() < end;) {
        std::thread([&] {
            int rc = pthread_rwlock_tryrdlock(&lock.pthRwlock);
            if (rc == 0) {
                // A probe that ran before the writer queued must give its hold back, or the writer
                // could never enter.
                pthread_rwlock_unlock(&lock.pthRwlock);
            }
            refused = (rc == EBUSY);
        }).join();
        std::this_thread::yield();
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(written);

    // Drops the last read hold; joining the writer before this would deadlock.
    EXPECT_EQ(VPLRWLock_Unlock(&lock), VPL_OK);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(VPLRWLock_Destroy(&lock), VPL_OK);
}

TEST(VPLRWLockTest, AWriterGetsInWhileOverlappingReadersKeepArriving)
{
    VPLRWLock__t lock;
    ASSERT_EQ(VPLRWLock_Init(&lock), VPL_OK);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++) {
        readers.emplace_back([&] {
            while (!stop) {
                ASSERT_EQ(VPLRWLock_LockRead(&lock), VPL_OK);
                ++reads;
                // Yielding while still holding the lock makes the four readers' holds overlap, so
                // it is seldom free of readers.
                std::this_thread::yield();
                ASSERT_EQ(VPLRWLock_Unlock(&lock), VPL_OK);
            }
        });
    }
    while (reads < 1000) {
        std::this_thread::yield();
    }

    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_EQ(VPLRWLock_LockWrite(&lock), VPL_OK);
        written = true;
        EXPECT_EQ(VPLRWLock_Unlock(&lock), VPL_OK);
    });
    for (auto end = Clock::now() + kLiveness; !written && Clock::now() < end;) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(written) << "the writer starved behind " << reads << " reads";

    // Stopping the readers first lets even a starved writer in, so its join returns.
    stop = true;
    writer.join();
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(VPLRWLock_Destroy(&lock), VPL_OK);
}

TEST(VPLRWLockTest, NullLockIsRefused)
{
    EXPECT_EQ(VPLRWLock_Init(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLRWLock_LockRead(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLRWLock_LockWrite(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPLRWLock_Unlock(nullptr), VPL_ERR_INVALID);
}

} // namespace
