#include "cache_test_util.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "EventManagerPb.h"
#include "cache_internal.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "log.h"
#include "src/log_internal.h"
#include "virtual_device.h"

namespace cache_test {
namespace {

std::mutex s_mutex;
std::vector<std::string> s_calls;
std::map<std::string, int> s_failures;
std::string s_createdHardwareInfo = "created-hw";

int Record(const std::string& name, const std::string& call)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.push_back(call);
    auto it = s_failures.find(name);
    return it != s_failures.end() ? it->second : 0;
}

// The running case's log folder.
std::string s_logRoot;

} // namespace

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_calls;
}

void ResetFakes()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.clear();
    s_failures.clear();
    s_createdHardwareInfo = "created-hw";
}

void FailWith(const std::string& name, int code)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_failures[name] = code;
}

void SetCreatedHardwareInfo(const std::string& info)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_createdHardwareInfo = info;
}

std::string LogText()
{
    // Lines below error level wait in the logger's buffer until it is ended.
    LOGShutdown();
    std::string text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(s_logRoot + "/logs")) {
        if (e.is_regular_file()) {
            text += zaz::test::ReadFile(e.path().string());
        }
    }
    return text;
}

void CacheTest::SetUp()
{
    // Each case logs into a folder of its own: a line a case counts is one
    // it wrote, whatever ran before it in this process.
    LOG_ResetForTest();
    s_logRoot = logDir_.path();
    LOGInit("cache_tests", s_logRoot.c_str());
    ResetFakes();
    CCDStorage_Init(root_.path().c_str());
    ASSERT_EQ(0, EventManagerPb_Init());
    ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
    ASSERT_EQ(0, Cache_Init("orvo", false));
}

void CacheTest::TearDown()
{
    Cache_Quit();
    EventManagerPb_Quit();
    LOG_ResetForTest();
}

CachePlayer* CacheTest::SignIn(uint64_t userId, const std::string& name)
{
    EXPECT_EQ(0, Cache_LockWrite());
    CachePlayer& slot = ActivePlayerList[0];
    slot.initSummary(userId, name, "account-" + name);
    cache_getMutableSession(slot).set_session_handle(0x5e55);
    slot.playerIndex = 0;
    slot.activationId = 7;
    EXPECT_EQ(0, writeCachedData(&slot, 0));
    Cache_Unlock();
    return &slot;
}

std::string CacheTest::UserDataPath(uint64_t userId) const
{
    char buf[1024];
    CCDStorage_GetUserDataPath(userId, sizeof(buf), buf);
    return buf;
}

std::string CacheTest::MainStatePath() const
{
    char buf[1024];
    CCDStorage_GetMainStatePath(sizeof(buf), buf);
    return buf;
}

std::vector<ccd::CcdiEvent> CacheTest::TakeEvents()
{
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
    return std::vector<ccd::CcdiEvent>(events.begin(), events.end());
}

} // namespace cache_test

// ---- fakes of the modules the cache calls --------------------------------

int Cache_ActivateOrDeactivateUser(uint64_t userId, int reason, bool singleSignOn)
{
    return cache_test::Record("Cache_ActivateOrDeactivateUser",
                              "Cache_ActivateOrDeactivateUser(" + std::to_string(userId) + "," +
                                  std::to_string(reason) + "," + (singleSignOn ? "sso" : "-") + ")");
}

int Cache_Logout(int playerIndex, uint64_t userId, bool strict, int reason)
{
    // Sign-out must find the cache free: it waits for other threads.
    EXPECT_FALSE(Cache_ThreadHasLock());
    return cache_test::Record("Cache_Logout", "Cache_Logout(" + std::to_string(playerIndex) + "," +
                                                  std::to_string(userId) + "," + (strict ? "strict" : "-") + "," +
                                                  std::to_string(reason) + ")");
}

int CreateHardwareinfo(std::string& hardwareInfo)
{
    int rv = cache_test::Record("CreateHardwareinfo", "CreateHardwareinfo");
    if (rv == 0) {
        std::lock_guard<std::mutex> lock(cache_test::s_mutex);
        hardwareInfo = cache_test::s_createdHardwareInfo;
    }
    return rv;
}
