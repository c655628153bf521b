#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cache_internal.h"
#include "cache_test_util.h"
#include "ccd_error.h"

namespace cache_test {
namespace {

// Whether another thread could take the platform lock for reading now.
bool PlatformLockFree()
{
    int rc = -1;
    std::thread([&] {
        rc = pthread_rwlock_tryrdlock(&cache_platformLock()->pthRwlock);
        if (rc == 0) {
            pthread_rwlock_unlock(&cache_platformLock()->pthRwlock);
        }
    }).join();
    return rc == 0;
}

using CacheLockTest = CacheTest;

TEST_F(CacheLockTest, NestedHoldsReachThePlatformLockOnlyAtTheOutermost)
{
    ASSERT_EQ(0, Cache_LockWrite());
    ASSERT_EQ(0, Cache_Lock());
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_TRUE(Cache_ThreadHasWriteLock());

    EXPECT_EQ(0, Cache_Unlock());
    EXPECT_FALSE(PlatformLockFree());
    EXPECT_EQ(0, Cache_Unlock());
    EXPECT_FALSE(PlatformLockFree());
    EXPECT_TRUE(Cache_ThreadHasWriteLock());
    EXPECT_EQ(0, Cache_Unlock());
    EXPECT_TRUE(PlatformLockFree());
    EXPECT_FALSE(Cache_ThreadHasLock());
}

TEST_F(CacheLockTest, AskingToWriteWhileReadingStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The engine's assertion aborts; its text goes to standard output.
    EXPECT_EXIT(
        {
            Cache_Lock();
            Cache_LockWrite();
        },
        testing::KilledBySignal(SIGABRT), "");
}

TEST_F(CacheLockTest, RefusedWhileTheCacheIsNotInitialised)
{
    ASSERT_EQ(0, Cache_Quit());
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Cache_Lock());
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Cache_LockWrite());
    EXPECT_FALSE(Cache_ThreadHasLock());
    CacheAutoLock lock;
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, lock.LockForRead());
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Cache_Quit());
    ASSERT_EQ(0, Cache_Init("orvo", false));
    EXPECT_EQ(0, Cache_Lock());
    EXPECT_EQ(0, Cache_Unlock());
}

TEST_F(CacheLockTest, AWriterGetsInWhileReadersKeepArriving)
{
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++) {
        readers.emplace_back([&] {
            while (!stop) {
                CacheAutoLock lock;
                ASSERT_EQ(0, lock.LockForRead());
                ++reads;
                std::this_thread::yield();
            }
        });
    }
    while (reads < 1000) {
        std::this_thread::yield();
    }
    std::atomic<bool> written{false};
    std::thread writer([&] {
        CacheAutoLock lock;
        EXPECT_EQ(0, lock.LockForWrite());
        written = true;
    });
    // Generous: only a writer kept out for good reaches it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!written && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(written);
    stop = true;
    writer.join();
    for (auto& t : readers) {
        t.join();
    }
}

TEST_F(CacheLockTest, LookupsFindOnlyTheUserOfTheOneSlot)
{
    SignIn(0x10, "ann");
    CacheAutoLock lock;
    ASSERT_EQ(0, lock.LockForRead());
    struct Case {
        int playerIndex;
        uint64_t userId;
        int rv;
    };
    const Case cases[] = {
        {-1, 0, CCD_ERROR_PARAMETER},
        {0, 0x11, CCD_ERROR_USER_MISMATCH},
        {1, 0, CCD_ERROR_NOT_SIGNED_IN},
        {-1, 0x11, CCD_ERROR_NOT_SIGNED_IN},
        {-1, 0x10, 0},
        {0, 0x10, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        CachePlayer* p = reinterpret_cast<CachePlayer*>(1);
        EXPECT_EQ(c.rv, cache_getUser(c.playerIndex, c.userId, true, &p)) << c.playerIndex << "/" << c.userId;
        EXPECT_EQ(c.rv == 0, p != nullptr) << c.playerIndex << "/" << c.userId;
    }
    EXPECT_EQ(nullptr, cache_getUserByPlayerIndex(1));
    EXPECT_EQ(nullptr, cache_getUserByActivationId(8));
    EXPECT_NE(nullptr, cache_getUserByActivationId(7));
    lock.UnlockNow();

    uint32_t activationId = 99;
    EXPECT_EQ(0, Cache_GetActivationIdForSyncUser(&activationId, 1, 0x10));
    EXPECT_EQ(7u, activationId);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_GetActivationIdForSyncUser(&activationId, 1, 0x11));
    EXPECT_EQ(0u, activationId);
    VsdsSessionInfo session;
    EXPECT_EQ(0, Cache_GetSessionForVsdsByUser(0x10, session));
    EXPECT_EQ(0x5e55u, session.sessionHandle);
}

} // namespace
} // namespace cache_test
