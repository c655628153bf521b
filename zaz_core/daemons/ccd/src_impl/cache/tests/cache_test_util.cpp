#include "cache_test_util.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "EventManagerPb.h"
#include "cache_internal.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "log.h"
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

// One log folder for the whole program: the logger is set up once.
const std::string& LogRoot()
{
    static zaz::test::TempDir* dir = [] {
        auto* d = new zaz::test::TempDir();
        LOGInit("cache_tests", d->path().c_str());
        return d;
    }();
    return dir->path();
}

std::atomic<bool> s_armed{false};
FaultCall s_faultCall;
std::string s_faultSuffix;

bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool FdMatches(int fd)
{
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    return EndsWith(target, s_faultSuffix);
}

bool ShouldFail(FaultCall call, int fd, const char* path)
{
    if (!s_armed || s_faultCall != call) {
        return false;
    }
    return path != nullptr ? EndsWith(path, s_faultSuffix) : FdMatches(fd);
}

template <typename Fn>
Fn Next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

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
    std::string text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(LogRoot() + "/logs")) {
        if (e.is_regular_file()) {
            text += zaz::test::ReadFile(e.path().string());
        }
    }
    return text;
}

void ArmFault(FaultCall call, const std::string& suffix)
{
    s_faultCall = call;
    s_faultSuffix = suffix;
    s_armed = true;
}

void DisarmFaults()
{
    s_armed = false;
}

void CacheTest::SetUp()
{
    LogRoot();
    ResetFakes();
    CCDStorage_Init(root_.path().c_str());
    ASSERT_EQ(0, EventManagerPb_Init());
    ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
    ASSERT_EQ(0, Cache_Init("orvo", false));
}

void CacheTest::TearDown()
{
    DisarmFaults();
    Cache_Quit();
    EventManagerPb_Quit();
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

// ---- file-call faults ------------------------------------------------------

extern "C" int fsync(int fd)
{
    static auto real = cache_test::Next<int (*)(int)>("fsync");
    if (cache_test::ShouldFail(cache_test::FaultCall::Fsync, fd, nullptr)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int close(int fd)
{
    static auto real = cache_test::Next<int (*)(int)>("close");
    bool fail = cache_test::ShouldFail(cache_test::FaultCall::Close, fd, nullptr);
    int rc = real(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return rc;
}

extern "C" int rename(const char* from, const char* to)
{
    static auto real = cache_test::Next<int (*)(const char*, const char*)>("rename");
    if (cache_test::ShouldFail(cache_test::FaultCall::Rename, -1, from)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}
