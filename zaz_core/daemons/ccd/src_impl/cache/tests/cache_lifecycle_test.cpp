#include <filesystem>
#include <string>

#include "cache_internal.h"
#include "cache_test_util.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include <gmock/gmock.h>

namespace cache_test {
namespace {

using CacheLifecycleTest = CacheTest;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

TEST_F(CacheLifecycleTest, AnotherNamespaceStopsTheStartAndKeepsTheStoredOne)
{
    const std::string main = zaz::test::ReadFile(MainStatePath());
    ASSERT_EQ(0, Cache_Quit());
    EXPECT_EQ(CCD_ERROR_NAMESPACE_MISMATCH, Cache_Init("acme", false));
    EXPECT_FALSE(Cache_ThreadHasLock());
    EXPECT_EQ(1u, Count(LogText(), "Bad namespace: acme.  Current cached namespace: orvo"));
    EXPECT_EQ(main, zaz::test::ReadFile(MainStatePath()));
    // The failed start unwinds through Cache_Quit like any other.
    EXPECT_EQ(0, Cache_Quit());
    EXPECT_EQ(0, Cache_Init("orvo", false));
}

TEST_F(CacheLifecycleTest, ADamagedMainStateCountsAsAMissingOne)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"version 2", std::string("\x02\x3a\x04"
                                  "acme",
                                  7)},
        {"truncated namespace", std::string("\x01\x3a\x09orv", 6)},
        // A logged-out user without its required reason, then no namespace:
        // the state read so far could not be written back.
        {"incomplete logged-out user", std::string("\x01\x2a\x05\x12\x03"
                                                   "ann",
                                                   8)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, Cache_Quit());
        ASSERT_TRUE(zaz::test::WriteFile(MainStatePath(), c.bytes));
        EXPECT_EQ(0, Cache_Init("orvo", false)) << c.what;
        EXPECT_EQ(std::string("\x01\x3a\x04orvo", 7), zaz::test::ReadFile(MainStatePath())) << c.what;
    }
}

TEST_F(CacheLifecycleTest, RestartReactivatesTheSignedInUserAndStopDeactivatesIt)
{
    SignIn(0x10, "ann");
    ASSERT_EQ(0, Cache_LockWrite());
    cache_getMainState().set_logged_in_user(0x10);
    cache_getMainState().set_single_sign_on(true);
    ASSERT_EQ(0, cache_writeMainState(0));
    Cache_Unlock();
    // A deactivation failure never stops the tear-down.
    FailWith("Cache_ActivateOrDeactivateUser", CCD_ERROR_INTERNAL);
    EXPECT_EQ(0, Cache_Quit());
    EXPECT_THAT(Calls(), ElementsAre("Cache_ActivateOrDeactivateUser(16,4,sso)"));
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Cache_Quit());
    ResetFakes();

    ASSERT_EQ(0, Cache_Init("orvo", true));
    EXPECT_THAT(Calls(), ElementsAre("Cache_ActivateOrDeactivateUser(16,2,sso)"));
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_EQ(1, cache_getUserSummaries().summaries_size());
    Cache_Unlock();

    // Without re-activation nothing is started.
    ASSERT_EQ(0, Cache_Quit());
    ResetFakes();
    ASSERT_EQ(0, Cache_Init("orvo", false));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CacheLifecycleTest, ClearSignsOutAndRemovesEveryUserWithAllTheirFiles)
{
    const uint64_t ids[] = {0x21, 0x22, 0x23};
    for (uint64_t id : ids) {
        SignIn(id, "user" + std::to_string(id));
        ASSERT_EQ(0, Cache_LockWrite());
        ActivePlayerList[0].clearRecord();
        Cache_Unlock();
        char dir[1024];
        CCDStorage_GetUserMmDir(id, sizeof(dir), dir);
        std::filesystem::create_directories(std::string(dir) + "/a/b");
        ASSERT_TRUE(zaz::test::WriteFile(std::string(dir) + "/a/b/photo.jpg", "jpeg"));
    }
    SignIn(0x22, "user34");

    EXPECT_EQ(0, Cache_Clear());
    EXPECT_THAT(Calls(),
                UnorderedElementsAre("Cache_Logout(-1,33,-,5)", "Cache_Logout(-1,34,-,5)", "Cache_Logout(-1,35,-,5)"));
    EXPECT_TRUE(std::filesystem::is_empty(root_.path() + "/cc/cache/users"));
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_EQ(0, cache_getUserSummaries().summaries_size());
    EXPECT_EQ(nullptr, cache_getTheUser());
    Cache_Unlock();
}

TEST_F(CacheLifecycleTest, ClearReportsTheLockWhenTheCacheIsDown)
{
    ASSERT_EQ(0, Cache_Quit());
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Cache_Clear());
    EXPECT_TRUE(Calls().empty());
    ASSERT_EQ(0, Cache_Init("orvo", false));
}

TEST_F(CacheLifecycleTest, HardwareInformationIsCheckedAgainstTheStoredValue)
{
    struct Case {
        const char* stored;
        const char* given;
        int createRv;
        int rv;
        const char* out;
        bool usedStored;
    };
    const Case cases[] = {
        {"", "", 0, 0, "created-hw", false},
        {"", "", CCD_ERROR_NOT_RUNNING, CCD_ERROR_NOT_RUNNING, "", false},
        {"hw1", "", 0, 0, "hw1", true},
        {"hw1", "hw1", 0, 0, "hw1", true},
        {"hw1", "hw2", 0, CCD_ERROR_HW_INFO_MISMATCH, "hw2", false},
        {"", "hw2", 0, 0, "hw2", false},
    };
    for (const Case& c : cases) {
        ResetFakes();
        FailWith("CreateHardwareinfo", c.createRv);
        ASSERT_EQ(0, Cache_LockWrite());
        cache_getMainState().set_hardware_info(c.stored);
        Cache_Unlock();
        std::string info = c.given;
        bool usedStored = !c.usedStored;
        EXPECT_EQ(c.rv, Cache_CheckAndCreateHardwareinfo(info, usedStored)) << c.stored << "/" << c.given;
        EXPECT_EQ(c.out, info) << c.stored << "/" << c.given;
        EXPECT_EQ(c.usedStored, usedStored) << c.stored << "/" << c.given;
    }
}

TEST_F(CacheLifecycleTest, SummaryNamesTheCachedUsersAndTheEmptySlot)
{
    SignIn(0x31, "cid");
    ASSERT_EQ(0, Cache_LockWrite());
    ActivePlayerList[0].clearRecord();
    Cache_Unlock();
    Cache_LogAllCaches();
    std::string log = LogText();
    EXPECT_EQ(1u, Count(log, "cached_user[0]: 49 \"cid\""));
    EXPECT_EQ(1u, Count(log, "player[0]: 0 \"<not signed in>\""));
    EXPECT_EQ(1u, Count(log, "cached_user[0]: userId=49,\n"));
}

} // namespace
} // namespace cache_test
