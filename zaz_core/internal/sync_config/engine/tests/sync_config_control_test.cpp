#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "ccd_error.h"
#include "file_utils.h"
#include "manual_clock.h"
#include "sync_config_fixtures.h"
#include "sync_config_thread_pool.h"
#include "vpl_time.h"

using namespace sync_config_test;

namespace {

class FileUrlAccessStub : public VCSFileUrlAccess {
public:
    VCSFileUrlOperation* createOperation(const VcsAccessInfo&, bool, int& errCode) override {
        errCode = -1;
        return nullptr;
    }
    void destroyOperation(VCSFileUrlOperation*) override {}
};

SyncConfig* create(const std::string& dir, int type, int& rc, VCSFileUrlAccess* fileUrl = nullptr,
                   const std::string& serverDir = "srv") {
    dataset_access_info info;
    info.fileUrlAccess = fileUrl;
    return CreateSyncConfig(kUser, VcsDataset{kDataset, Category()}, type, Policy(), dir, serverDir, info, nullptr,
                            false, nullptr, nullptr, rc, true, false);
}

void closeAndDestroy(SyncConfig* config, bool purge = false) {
    CloseJoinDestroy(config, "the test's close", purge);
}

} // namespace

TEST(SyncConfigCreate, EachTypeIsCreatedOrRefused) {
    FileUrlAccessStub fileUrl;
    struct Case {
        int type;
        bool withFileUrl;
        int expected;
    };
    const Case cases[] = {
        {0, false, CCD_ERROR_SYNC_PARAMETER}, // two-way needs file-URL access
        {0, true, 0},
        {1, false, 0},
        {2, false, 0},
        {3, false, 0},
        {4, false, 0},
        {5, false, 0},
        {6, false, CCD_ERROR_SYNC_PARAMETER},
        {6, true, 0},
        {7, true, CCD_ERROR_SYNC_PARAMETER}, // has a family, but no such configuration
        {-1, true, CCD_ERROR_SYNC_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " fileUrl " << c.withFileUrl);
        zaz::test::TempDir tmp;
        int rc = 1;
        SyncConfig* config = create(tmp.path(), c.type, rc, c.withFileUrl ? &fileUrl : nullptr);
        EXPECT_EQ(c.expected, rc);
        EXPECT_EQ(c.expected == 0, config != nullptr);
        if (config != nullptr) {
            closeAndDestroy(config);
        } else {
            // Nothing was made for a refused configuration.
            EXPECT_TRUE(zaz::test::ListFolder(tmp.path()).empty());
        }
    }
}

TEST(SyncConfigCreate, RootsAndDatabaseNames) {
    zaz::test::TempDir tmp;
    std::string root = tmp.path() + "/a/b";
    ASSERT_EQ(0, mkdir((tmp.path() + "/a").c_str(), 0700));
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    int rc = 1;
    SyncConfig* config = create(root + "//", 2, rc, nullptr, "/x/y/");
    ASSERT_EQ(0, rc);
    SyncConfigImpl* impl = static_cast<SyncConfigImpl*>(config);
    EXPECT_EQ(root, config->GetLocalDir());
    EXPECT_EQ("x/y", impl->serverRoot.str());
    EXPECT_EQ(kUser, config->GetUserId());
    EXPECT_EQ(kDataset, config->GetDatasetId());
    closeAndDestroy(config);

    // A configuration of another family on the same root keeps its own file.
    TestConfig* upload = new TestConfig(root, SYNC_TYPE_ONE_WAY_UPLOAD_PURE_VIRTUAL_SYNC);
    auto started = Start(upload, rc);
    ASSERT_EQ(0, rc);
    started.reset();
    EXPECT_EQ((std::vector<std::string>{"1-5-7-1.db", "2-5-7-1.db"}),
              zaz::test::ListFolder(root + "/.sync_temp"))
        << "files of both families";
}

TEST(SyncConfigCreate, PurgeRemovesTheStateFolderAndAMissingOneIsNoError) {
    zaz::test::TempDir tmp;
    for (bool deleteFirst : {false, true}) {
        int rc = 1;
        SyncConfig* config = create(tmp.path(), 2, rc);
        ASSERT_EQ(0, rc);
        if (deleteFirst) {
            Util_rmRecursive(tmp.path() + "/.sync_temp", tmp.path() + "/x");
        }
        closeAndDestroy(config, true);
        EXPECT_TRUE(zaz::test::ListFolder(tmp.path()).empty());
    }
    // Kept without purge.
    int rc = 1;
    SyncConfig* config = create(tmp.path(), 2, rc);
    closeAndDestroy(config, false);
    EXPECT_EQ(std::vector<std::string>{".sync_temp"}, zaz::test::ListFolder(tmp.path()));
}

TEST(SyncConfigCreate, AFailingInitLeavesNoThreadAndNoHandle) {
    zaz::test::TempDir tmp;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool allowCreate;
        int expected;
    };
    SyncConfigThreadPool pool;
    VPLSem__t taken;
    VPLSem_Init(&taken, 1, 0);
    const Case cases[] = {
        {"database missing", [] {}, false, CCD_ERROR_SYNC_DB_MISSING},
        // An upload database (by its stored type) under a download name.
        {"other family",
         [&] {
             SyncConfigDb db(tmp.path() + "/.sync_temp", 2, kUser, kDataset, "1", false);
             bool initial = false;
             ASSERT_EQ(0, db.openDbAllowCreate(initial));
             ASSERT_EQ(0, db.admin_set(std::nullopt, kUser, kDataset, std::nullopt, 1, 1, std::nullopt));
             db.closeDb();
         },
         true, CCD_ERROR_SYNC_DB_FAMILY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        int rc = 1;
        auto config = Start(new TestConfig(tmp.path(), 2), rc, c.allowCreate);
        EXPECT_EQ(c.expected, rc);
        EXPECT_EQ(nullptr, config.get());
    }
    // Registration with a pool that is shutting down.
    {
        SyncConfigThreadPool closed;
        closed.CheckAndPrepareShutdown();
        int rc = 1;
        auto config = Start(new TestConfig(tmp.path(), 2, nullptr, &closed), rc);
        EXPECT_EQ(CCD_ERROR_POOL_SHUTDOWN, rc);
        EXPECT_EQ(nullptr, config.get());
    }
    // Failing after the worker started (the deferred thread's own handle
    // cannot be opened when the file is unreadable for it): the worker is
    // closed and joined before the object goes.
    int rc = 1;
    {
        TestConfig* config = new TestConfig(tmp.path() + "/other", SYNC_TYPE_ONE_WAY_UPLOAD_HYBRID_VIRTUAL_SYNC,
                                            nullptr, &pool);
        config->deferredUploadDb.~SyncConfigDb();
        new (&config->deferredUploadDb)
            SyncConfigDb(tmp.path() + "/missing", 1, kUser, kDataset, "1", false);
        auto started = Start(config, rc);
        EXPECT_EQ(CCD_ERROR_SYNC_DB_MISSING, rc);
        EXPECT_EQ(nullptr, started.get());
    }
    // The pool let the registration go with the object.
    EXPECT_EQ(0, pool.RegisterForTaskCompleteNotification(&taken));
    EXPECT_EQ(0, pool.UnregisterForTaskCompleteNotification(&taken));
    VPLSem_Destroy(&taken);
}

// ---- control ------------------------------------------------------------

TEST(SyncConfigControl, CloseBeforeTheFirstResumeEndsTheParkedLoop) {
    zaz::test::TempDir tmp;
    int rc = 1;
    auto config = Start(new TestConfig(tmp.path(), 2), rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, config->Pause(true)); // already parked: returns at once
    EXPECT_EQ(0, config->RequestClose());
    EXPECT_EQ(0, JoinClosed(config.get(), "the close of the parked loop"));
}

TEST(SyncConfigControl, BlockingPauseWaitsForTheLoopAndRefusesASecondOne) {
    zaz::test::TempDir tmp;
    int rc = 1;
    auto config = Start(new TestConfig(tmp.path(), 2), rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, config->Resume());
    // The waiting loop runs; a blocking pause returns once it parked.
    EXPECT_EQ(0, config->Pause(true));
    {
        MutexAutoLock lock(&config->mutex);
        EXPECT_TRUE(config->workerLoopPaused);
        EXPECT_FALSE(config->allowed_to_run);
    }
    ASSERT_EQ(0, config->Resume());

    // A second blocking pause while one waits, and a resume meanwhile.
    VPLSem__t holder;
    VPLSem_Init(&holder, 1, 0);
    {
        MutexAutoLock lock(&config->mutex);
        config->workerLoopPaused = false;
        config->worker_loop_wait_for_pause_sem = &holder; // as a waiting pause leaves it
    }
    EXPECT_EQ(CCD_ERROR_SYNC_PAUSE_TWICE, config->Pause(true));
    EXPECT_EQ(CCD_ERROR_SYNC_RESUME_IN_PAUSE, config->Resume());
    {
        MutexAutoLock lock(&config->mutex);
        config->worker_loop_wait_for_pause_sem = nullptr;
    }
    VPLSem_Destroy(&holder);
}

TEST(SyncConfigControl, CloseCancelsARunningTransfer) {
    zaz::test::TempDir tmp;
    int rc = 1;
    auto* shared = new TestConfig(tmp.path(), 2);
    auto op = std::make_shared<BlockingOperation>();
    std::atomic<int> result{1};
    shared->body = [op, &result](TestConfig* config) {
        if (config->addActiveFileUrlOperation(op.get()) != 0) {
            return;
        }
        result = op->GetFile("x");
        config->removeActiveFileUrlOperation(op.get());
    };
    auto config = Start(shared, rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, config->Resume());
    ASSERT_EQ(0, VPLSem_TimedWait(&op->started, 10ull * 1000 * 1000));
    EXPECT_EQ(0, config->RequestClose());
    EXPECT_EQ(0, JoinClosed(config.get(), "the close of a running transfer"));
    EXPECT_EQ(VPL_ERR_CANCELED, result.load());
    // Nothing new starts once closing.
    EXPECT_EQ(1, config->addActiveFileUrlOperation(op.get()));
}

TEST(SyncConfigControl, ATimedWaitIsNotShortenedByReportsButEndsOnClose) {
    zaz::test::TempDir tmp;
    zaz::faults::ManualClock clock;
    int rc = 1;
    auto* shared = new TestConfig(tmp.path(), 2);
    auto waited = std::make_shared<std::atomic<int>>(-1);
    auto elapsed = std::make_shared<std::atomic<uint64_t>>(0);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto worker = std::make_shared<std::atomic<std::thread::id>>();
    shared->body = [waited, elapsed, entered, worker](TestConfig* config) {
        *worker = std::this_thread::get_id();
        *entered = true;
        uint64_t start = VPLTime_GetMonotonicTime();
        int stop = config->checkForPauseStopHelper(true, SyncConfig_Timings().retryWait, false, false);
        *elapsed = VPLTime_GetMonotonicTime() - start;
        *waited = stop;
        if (stop == 0) {
            *waited = 10 + config->checkForPauseStopHelper(true, SyncConfig_Timings().retryWait, false, false);
        }
    };
    auto config = Start(shared, rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, config->Resume());
    ASSERT_TRUE(SpinUntil([&] { return entered->load() && clock.Waits() != 0; })) << "the first timed wait";
    // Reports wake the wait, which looks again and keeps waiting. The clock
    // moves only once the wait has begun again: moved between the wait's
    // reading of the clock and its next wait, it would stretch that wait.
    for (int i = 0; i < 5; i++) {
        const size_t begun = clock.WaitsBegun(worker->load());
        config->ReportRemoteChange();
        ASSERT_TRUE(SpinUntil([&] { return clock.WaitsBegun(worker->load()) > begun; })) << "report " << i;
        clock.Advance(1000 * 1000);
    }
    EXPECT_EQ(-1, waited->load());
    clock.Advance(5ull * 1000 * 1000);
    ASSERT_TRUE(SpinUntil([&] { return waited->load() != -1; })) << "the end of the first timed wait";
    EXPECT_EQ(0, waited->load());
    EXPECT_EQ(SyncConfig_Timings().retryWait, elapsed->load());
    // The second wait ends on the close alone.
    ASSERT_TRUE(SpinUntil([&] { return clock.Waits() != 0; })) << "the second timed wait";
    config->RequestClose();
    JoinClosed(config.get(), "the close of the second timed wait");
    EXPECT_EQ(11, waited->load());
}

// ---- status and retry ------------------------------------------------------

TEST(SyncConfigStatus, RetryTimerKeepsTheLaterTimeAndForcedTimeShortensOnlyARunningOne) {
    zaz::test::TempDir tmp;
    zaz::faults::ManualClock clock;
    int rc = 1;
    auto config = Start(new TestConfig(tmp.path(), 2), rc);
    ASSERT_EQ(0, rc);
    MutexAutoLock lock(&config->mutex);
    const uint64_t s = 1000 * 1000;
    config->forcedErrorRetryTime = clock.Monotonic() + 1 * s;
    EXPECT_EQ(VPLTIME_INVALID, config->getTimeoutUntilNextRetryErrors()) << "a forced time alone never wakes";
    config->forcedErrorRetryTime = VPLTIME_INVALID;

    config->setErrorTimeout(60 * s);
    clock.Advance(10 * s);
    config->setErrorTimeout(5 * s);
    EXPECT_EQ(50 * s, config->getTimeoutUntilNextRetryErrors());
    config->forcedErrorRetryTime = clock.Monotonic() + 20 * s;
    EXPECT_EQ(20 * s, config->getTimeoutUntilNextRetryErrors());
    clock.Advance(20 * s);
    EXPECT_TRUE(config->isTimeToRetryErrors());
}

TEST(SyncConfigStatus, RemainingErrorsKeepTheTimer) {
    zaz::test::TempDir tmp;
    int rc = 1;
    auto config = Start(new TestConfig(tmp.path(), 2), rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, config->Pause(true)); // the worker stays parked: the test may use its handle
    ASSERT_EQ(0, config->localDb.downloadChangeLog_add("d", "f", false, DOWNLOAD_ACTION_GET, 3, 4, 0, false, "",
                                                       std::nullopt));
    DownloadChangeLogRow row;
    ASSERT_EQ(0, config->localDb.downloadChangeLog_get(row));
    ASSERT_EQ(0, config->localDb.downloadChangeLog_incErrCopyback(row.row_id));
    MutexAutoLock lock(&config->mutex);
    config->setErrorTimeout(1000);
    config->clearErrorRetryIfNoErrorsRemain();
    EXPECT_TRUE(config->hasRetryErrors()) << "a copy-back error remains";
    ASSERT_EQ(0, config->localDb.downloadChangeLog_remove("d", "f"));
    config->clearErrorRetryIfNoErrorsRemain();
    EXPECT_FALSE(config->hasRetryErrors());
    config->downloadScanError = true;
    config->setErrorTimeout(1000);
    config->clearErrorRetryIfNoErrorsRemain();
    EXPECT_TRUE(config->hasRetryErrors());
}

TEST(SyncConfigStatus, OnlyChangesReachTheOwner) {
    zaz::test::TempDir tmp;
    EventLog log;
    int rc = 1;
    auto config = Start(new TestConfig(tmp.path(), 2, &log), rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, config->Pause(true));
    MutexAutoLock lock(&config->mutex);
    size_t before = log.Count(); // the possible remote change of init
    ASSERT_EQ(1u, before);
    config->updateStatusHelper(SYNC_CONFIG_STATUS_SYNCING, false, true, 0, 3, false);
    config->updateStatusHelper(SYNC_CONFIG_STATUS_SYNCING, false, true, 0, 3, false);
    ASSERT_EQ(before + 1, log.Count());
    const SyncConfigEvent& e = log.events.back();
    EXPECT_EQ(SYNC_CONFIG_EVENT_STATUS_CHANGE, e.type);
    EXPECT_EQ(config.get(), static_cast<TestConfig*>(e.sender));
    EXPECT_EQ(&log, e.callbackContext);
    EXPECT_EQ(SYNC_CONFIG_STATUS_SYNCING, e.statusChange.newStatus);
    EXPECT_EQ(SYNC_CONFIG_STATUS_SCANNING, e.statusChange.oldStatus);
    EXPECT_EQ(3u, e.statusChange.newDownloadsRemaining);
    int status = -1;
    bool hasError = true, workToDo = false, pending = true;
    uint32_t up = 9, down = 0;
    EXPECT_EQ(0, config->GetStatus(status, hasError, workToDo, up, down, pending));
}

TEST(SyncConfigStatus, HistoryEventsOfOneWayConfigsCarryNoKindOrTime) {
    zaz::test::TempDir tmp;
    EventLog log;
    int rc = 1;
    auto config = Start(new TestConfig(tmp.path(), 2, &log), rc);
    ASSERT_EQ(0, rc);
    config->reportDownloadHistory(false, RelPath("d/f"), false, true);
    config->reportUploadHistory(true, RelPath("d"), true, false);
    std::lock_guard<std::mutex> lock(log.mutex);
    const SyncConfigEvent& down = log.events[log.events.size() - 2];
    EXPECT_EQ(SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, down.type);
    EXPECT_EQ(tmp.path() + "/d/f", down.downloadHistory.absPath);
    EXPECT_EQ(0, down.downloadHistory.historyKind);
    EXPECT_EQ(0u, down.downloadHistory.time);
    const SyncConfigEvent& up = log.events.back();
    EXPECT_EQ(SYNC_HISTORY_DIR_DELETED, up.uploadHistory.historyKind);
    EXPECT_NE(0u, up.uploadHistory.time);
}

TEST(SyncConfigControl, AnArchiveDeviceComingOnlineBringsTheRetryForwardByTheFailures) {
    struct Case {
        int type;
        uint64_t uploadErrors; // of the first failed upload row; 0: none
        uint64_t expectedSecs; // 0: no reaction
    };
    const Case cases[] = {
        {SYNC_TYPE_ONE_WAY_DOWNLOAD, 0, 10},
        {SYNC_TYPE_ONE_WAY_DOWNLOAD, 30, 300},
        {SYNC_TYPE_ONE_WAY_DOWNLOAD, 200, 900},
        {SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " errors " << c.uploadErrors);
        zaz::test::TempDir tmp;
        zaz::faults::ManualClock clock;
        int rc = 1;
        auto config = Start(new TestConfig(tmp.path(), c.type), rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, config->Pause(true));
        if (c.uploadErrors > 0) {
            SyncConfigDb& db = config->localDb;
            ASSERT_EQ(0, db.uploadChangeLog_add("", "f", false, 1, std::nullopt, std::nullopt, "", std::nullopt));
            UploadChangeLogRow row;
            ASSERT_EQ(0, db.uploadChangeLog_get(row));
            for (uint64_t i = 0; i < c.uploadErrors; i++) {
                ASSERT_EQ(0, db.uploadChangeLog_incErr(row.row_id));
                ASSERT_EQ(0, db.uploadChangeLog_getErr(INT64_MAX, row)); // re-queued under a new row id
            }
        }
        uint64_t now = clock.Monotonic();
        EXPECT_EQ(0, config->ReportArchiveStorageDeviceAvailability(true));
        MutexAutoLock lock(&config->mutex);
        if (c.expectedSecs == 0) {
            EXPECT_EQ(VPLTIME_INVALID, config->forcedErrorRetryTime);
            EXPECT_FALSE(config->archiveStorageOnline);
        } else {
            EXPECT_EQ(now + c.expectedSecs * 1000 * 1000, config->forcedErrorRetryTime);
            EXPECT_TRUE(config->archiveStorageOnline);
        }
    }
}
