#include "backup_fixture.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "ccd_storage.h"
#include "http_service.h"
#include "local_servers.h"
#include "config.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "sync_up_engine.h"
#include "test_support.h"
#include "vistrel.h"

namespace backup_test {

std::atomic<bool> g_connected{false};

namespace {
std::mutex g_checkMutex;
std::function<void()> g_onNextCheck;
} // namespace

void OnNextConnectionCheck(std::function<void()> run)
{
    std::lock_guard<std::mutex> lock(g_checkMutex);
    g_onNextCheck = std::move(run);
}

} // namespace backup_test

// The notification connection and the local HTTP service, not part of this
// program.
bool ANSConn_IsActive(void)
{
    const bool up = backup_test::g_connected;
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> lock(backup_test::g_checkMutex);
        run.swap(backup_test::g_onNextCheck);
    }
    if (run) {
        run();
    }
    return up;
}

LocalServers* LocalServers_Get(void)
{
    return nullptr;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    return 8080;
}

namespace backup_test {

void BackupTest::SetUp()
{
    proxy_test::ProxyTest::SetUp();
    // The logger writes each line through, so no writer thread of its waits
    // on the manual clock.
    LOGShutdown();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    clock_ = std::make_unique<zaz::faults::ManualClock>(
        (VPLTime__t)std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    ccdConfig.syncUpRetryInterval = 900;
    ccdConfig.syncUpRetryMaxAttempts = 5;
    ccdConfig.syncUpRetryIntervalBaseSec = 60;
    ccdConfig.syncDownRetryInterval = 900;
    g_connected = false;
    AddDataset(kVistrelId, "Vistrel", 1);
    ASSERT_EQ(0, SyncDown_Start(proxy_test::kUserId));
    auto sleeps = sleeps_;
    SyncUp_SetSleepHook([sleeps] { (*sleeps)++; });
    ASSERT_EQ(0, SyncUp_Start(proxy_test::kUserId));
}

void BackupTest::TearDown()
{
    OnNextConnectionCheck(nullptr);
    Vistrel_Destroy();
    Vistrel_SetCycleHook(nullptr);
    SyncUp_Stop(true);
    SyncUp_WaitForDispatchers();
    SyncUp_SetSleepHook(nullptr);
    SyncDown_Stop(true);
    SyncDown_WaitForDispatchers();
    clock_.reset();
    proxy_test::ProxyTest::TearDown();
}

std::string BackupTest::SyncUpDir() const
{
    char dir[1024];
    CCDStorage_GetSyncUpDir(sizeof(dir), dir);
    return dir;
}

std::vector<std::string> BackupTest::QueuedJobs()
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((SyncUpDir() + "db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT opath, cpath FROM su_job ORDER BY opath", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                rows.push_back(std::string((const char*)sqlite3_column_text(stmt, 0)) + " -> " +
                               (const char*)sqlite3_column_text(stmt, 1));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

ccd::FeatureSyncStateSummary BackupTest::Status()
{
    ccd::FeatureSyncStateSummary summary;
    EXPECT_EQ(0, SyncUp_QueryStatus(proxy_test::kUserId, ccd::SYNC_FEATURE_VISTREL_UPLOAD, summary));
    return summary;
}

std::string BackupTest::Picture(const std::string& path, size_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++)
        content[i] = (char)('a' + (i * 7 + path.size()) % 26);
    zaz::test::WriteFile(path, content);
    return path;
}

} // namespace backup_test
