// The manual upload queue on its real store, with the facade and the photo
// model scripted: each upload's outcome, the copy it needs, re-queueing
// without double uploads, and cancelling only what was asked.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "download_test_support.h"
#include "fake_app_facade.h"
#include "family_services.h"
#include "fw_db.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "recording_photo_manager_view.h"
#include "vq_file_path_manager.h"
#include "vq_upload_manager.h"

namespace upload_test {
namespace {

using download_test::Heard;
using Poll = app_testing::FakeAppFacade::UploadPoll;

fw::ErrorPtr errorOf(const fw::Dictionary& info)
{
    auto it = info.find(kVQUploadPropertyError);
    return it == info.end() ? nullptr : it->second.asObject<fw::Error>();
}

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        facade_ = std::make_shared<app_testing::FakeAppFacade>();
        photos_ = std::make_shared<app_testing::RecordingPhotoManagerView>();
        photos_->uploadFolder = root_.file("tmp/upload");
        AppViews::installFacade(facade_);
        AppViews::installPhotoManager(photos_);
    }
    void TearDown() override
    {
        EXPECT_EQ(VQUploadManager::resetForTesting(), std::vector<std::string>())
            << "these uploads did not end within a minute of their cancel";
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }

    std::shared_ptr<VQUploadManager> manager() { return VQUploadManager::sharedManager(); }

    // A picked photo's local file; its URL text is the upload's key.
    std::string localFile(const std::string& name, const std::string& bytes = "picture bytes")
    {
        const std::string path = root_.file("picked/" + name);
        download_test::writeAll(path, bytes);
        return "file://" + path;
    }

    // Every queued upload ends within the limit, else the test fails naming
    // the ones that did not (instead of hanging).
    void waitForUploads(double limitSeconds = 30.0)
    {
        auto queue = manager()->uploadQueue();
        if (!queue->waitUntilAllOperationsAreFinished(fw::Date::now().dateByAddingTimeInterval(limitSeconds))) {
            std::string keys;
            for (const std::string& key : VQUploadManager::runningKeys(*queue)) {
                keys += " " + key;
            }
            FAIL() << "uploads not ended after " << limitSeconds << " s:" << keys;
        }
    }

    std::vector<std::vector<std::string>> rows(const fw::db::Sql& sql)
    {
        return download_test::rowsIn(manager()->databaseQueue(), sql);
    }

    // A store left by an earlier run, from before the album was kept:
    // rows of (path, status), written before the manager opens it.
    void seedOldStore(const std::vector<std::pair<std::string, int32_t>>& uploads)
    {
        fw::FileManager::defaultManager()->createDirectory(VQFilePathManager::getCachesDirectory(), true);
        auto queue = fw::db::DatabaseQueue::create(VQUploadManager::storePath());
        ASSERT_TRUE(queue);
        queue->inDatabase([&](fw::db::Database& db) {
            ASSERT_TRUE(db.executeUpdate("CREATE TABLE ZUPLOAD (Z_PK INTEGER,ZOBJECTID VARCHAR PRIMARY KEY, Z_ENT "
                                         "INTEGER, Z_OPT INTEGER, ZLOCALFILEPATH VARCHAR, ZFILENAME VARCHAR, ZSTATUS "
                                         "INTEGER, ZFILETYPE INTEGER)"));
            for (const auto& [path, status] : uploads) {
                ASSERT_TRUE(db.executeUpdate(
                    "INSERT INTO ZUPLOAD (ZOBJECTID, ZLOCALFILEPATH, ZSTATUS) VALUES (?, ?, ?)", {path, path, status}));
            }
        });
        queue->close();
    }

    fw::testing::TempAppRoot root_;
    zaz::faults::ManualClock clock_;
    std::shared_ptr<app_testing::FakeAppFacade> facade_;
    std::shared_ptr<app_testing::RecordingPhotoManagerView> photos_;
};

// Each engine answer gives one true outcome: the completion carries the
// error exactly when the upload failed, a failed upload keeps its row and
// item as failed, a finished one leaves neither.
TEST_F(UploadTest, EachEngineAnswerEndsWithOneTrueOutcome)
{
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        fw::ErrorPtr requestError;
        std::optional<int64_t> code; // none: success
        std::string domain;
        std::vector<int32_t> progress;
    };
    const std::vector<Case> cases = {
        {"done, all bytes", {{"active", 10, 5}, {"done", 10, 10}}, nullptr, std::nullopt, "", {50}},
        {"done, one byte short", {{"done", 10, 9}}, nullptr, 456, kVQUploadErrorShortDoneDomain, {}},
        {"active with nothing to send", {{"active", 0, 0}, {"done", 0, 0}}, nullptr, std::nullopt, "", {100}},
        {"waiting, then done", {{"wait"}, {"active", 3, 1}, {"done", 3, 3}}, nullptr, std::nullopt, "", {33}},
        {"no status", {{std::nullopt}}, nullptr, 789, kVQUploadErrorUnknownStatusDomain, {}},
        {"engine error status", {{"active", 4, 1}, {"error"}}, nullptr, 123, kVQUploadErrorStatusDomain, {25}},
        {"facade error while polling",
         {{"active", 4, 2}, {std::nullopt, 0, 0, fw::Error::make("YubErrorDomain", -50000, fw::Dictionary{})}},
         nullptr,
         -50000,
         "YubErrorDomain",
         {50}},
        {"facade refuses the upload",
         {},
         fw::Error::make("YubErrorDomain", -50005, fw::Dictionary{}),
         -50005,
         "YubErrorDomain",
         {}},
    };
    int32_t requestId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->setEditError("uploadPhotoAtPath", "", c.requestError);
        if (!c.requestError) {
            facade_->scriptUploadPolls(++requestId, c.polls);
        }
        Heard progress(VQNotificationOnUploadProgressUpdate);
        Heard errors(VQNotificationOnUploadError);
        Heard completions(VQNotificationOnUploadComplete);
        const std::string path = localFile("case" + std::to_string(requestId) + (c.requestError ? "r" : "") + ".jpg");
        manager()->uploadLocalPhotoPath(path, "photo.jpg", "Holiday", "collection-9", 1);
        waitForUploads();

        std::vector<int32_t> percentages;
        for (const auto& info : progress.infos()) {
            percentages.push_back(info.at(kVQUploadPropertyProgress).intValue());
        }
        EXPECT_EQ(percentages, c.progress);
        ASSERT_EQ(completions.count(), 1u);
        const fw::Dictionary done = completions.infos()[0];
        EXPECT_EQ(done.at(kVQUploadPropertyLocalPath).stringValue(), path);
        std::optional<VQUploadItem> item = manager()->getVQUploadItemByPrimaryKey(path);
        if (!c.code) {
            EXPECT_EQ(errorOf(done), nullptr);
            EXPECT_EQ(errors.count(), 0u);
            EXPECT_FALSE(item);
        } else {
            ASSERT_NE(errorOf(done), nullptr);
            EXPECT_EQ(errorOf(done)->code(), *c.code);
            EXPECT_EQ(errorOf(done)->domain(), c.domain);
            ASSERT_EQ(errors.count(), 1u);
            EXPECT_EQ(errorOf(errors.infos()[0])->code(), *c.code);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->status, kVQUploadStatusFailed);
        }
    }
    // The rows agree with the items: only the failed ones are left, failed.
    const auto left = rows("SELECT ZSTATUS, ZALBUMID, ZALBUMNAME, ZFILENAME, ZFILETYPE FROM ZUPLOAD");
    EXPECT_EQ(left.size(), 5u);
    for (const auto& row : left) {
        EXPECT_EQ(row, (std::vector<std::string>{"2", "collection-9", "Holiday", "photo.jpg", "1"}));
    }
    // The copy went to the engine with the album.
    const auto uploads = facade_->calls("uploadPhotoAtPath");
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads[0].arguments[0].stringValue(), root_.file("tmp/upload/photo.jpg"));
    EXPECT_EQ(uploads[0].arguments[1].stringValue(), "collection-9");
    EXPECT_EQ(uploads[0].arguments[2].stringValue(), "Holiday");
}

// Without its temporary copy an upload fails before the engine hears of
// it, with its own error, the error report and one completion.
TEST_F(UploadTest, AMissingCopyFailsBeforeAnyFacadeCall)
{
    Heard errors(VQNotificationOnUploadError);
    Heard completions(VQNotificationOnUploadComplete);
    photos_->refuseUploadCopy = true;
    manager()->uploadLocalPhotoPath(localFile("a.jpg"), "a.jpg", "Album", "c1", 1);
    // A local file that is gone gives no copy either.
    manager()->uploadLocalPhotoPath("file://" + root_.file("picked/gone.jpg"), "gone.jpg", "Album", "c1", 1);
    waitForUploads();

    EXPECT_EQ(facade_->count("uploadPhotoAtPath"), 0u);
    EXPECT_EQ(facade_->count("getMediaAsyncUploadProgressByRequestId"), 0u);
    ASSERT_EQ(errors.count(), 2u);
    ASSERT_EQ(completions.count(), 2u);
    for (const auto& info : completions.infos()) {
        ASSERT_NE(errorOf(info), nullptr);
        EXPECT_EQ(errorOf(info)->code(), kVQUploadErrorCopyMissing);
        EXPECT_EQ(errorOf(info)->domain(), kVQUploadErrorCopyMissingDomain);
    }
}

// Cancelled while the engine sends, the operation asks the engine to cancel
// in every pass until its terminal answer; an error then is reported, but
// no completion follows.
TEST_F(UploadTest, CancelWhileActiveAsksEveryPassAndEndsWithoutCompletion)
{
    Heard errors(VQNotificationOnUploadError);
    Heard completions(VQNotificationOnUploadComplete);
    const std::string path = localFile("a.jpg");
    facade_->scriptUploadPolls(1, {{"active", 10, 1}, {"active", 10, 2}, {"active", 10, 3}, {"error"}});
    facade_->setOnUploadPoll([&](int32_t) {
        if (facade_->count("getMediaAsyncUploadProgressByRequestId") == 2) {
            manager()->cancelUploadItems({path});
        }
    });
    manager()->uploadLocalPhotoPath(path, "a.jpg", "Album", "c1", 1);
    waitForUploads();

    // Passes 3 and 4 came after the cancel.
    EXPECT_EQ(facade_->count("getMediaAsyncUploadProgressByRequestId"), 4u);
    EXPECT_EQ(facade_->count("cancelMediaAsyncUploadByRequestId"), 2u);
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errorOf(errors.infos()[0])->code(), kVQUploadErrorStatus);
    EXPECT_EQ(completions.count(), 0u);
    EXPECT_FALSE(manager()->getVQUploadItemByPrimaryKey(path));
    EXPECT_TRUE(rows("SELECT ZOBJECTID FROM ZUPLOAD").empty());
}

// The picker's cancel takes only its own paths: the running one through
// the engine's cancel, a queued one before it starts; the others upload. A
// failed upload in the selection stays, with its row, for a retry.
TEST_F(UploadTest, CancellingTwoOfFourPathsLeavesTheOtherTwoToUploadAndAFailedOneForRetry)
{
    Heard completions(VQNotificationOnUploadComplete);
    std::vector<std::string> paths;
    for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}) {
        paths.push_back(localFile(name));
    }
    const std::string failed = localFile("failed.jpg");
    seedOldStore({{failed, kVQUploadStatusFailed}});
    familysvc::Gate held;
    facade_->scriptUploadPolls(1, {{"active", 10, 5}, {"error"}});
    facade_->setOnUploadPoll([&](int32_t requestId) {
        if (requestId == 1 && facade_->count("getMediaAsyncUploadProgressByRequestId") == 1) {
            held.wait();
        }
    });
    for (const auto& path : paths) {
        manager()->uploadLocalPhotoPath(path, fw::path::lastPathComponent(path), "Album", "c1", 1);
    }
    ASSERT_TRUE(facade_->waitFor("getMediaAsyncUploadProgressByRequestId", 1));
    manager()->cancelUploadItems({paths[0], paths[2], failed});
    held.open();
    waitForUploads();

    std::vector<std::string> uploaded;
    for (const auto& call : facade_->calls("uploadPhotoAtPath")) {
        uploaded.push_back(fw::path::lastPathComponent(call.arguments[0].stringValue()));
    }
    EXPECT_EQ(uploaded, (std::vector<std::string>{"p1.jpg", "p2.jpg", "p4.jpg"}));
    ASSERT_EQ(facade_->calls("cancelMediaAsyncUploadByRequestId").size(), 1u);
    EXPECT_EQ(facade_->calls("cancelMediaAsyncUploadByRequestId")[0].arguments[0].intValue(), 1);
    std::vector<std::string> completed;
    for (const auto& info : completions.infos()) {
        EXPECT_EQ(errorOf(info), nullptr);
        completed.push_back(info.at(kVQUploadPropertyLocalPath).stringValue());
    }
    EXPECT_EQ(completed, (std::vector<std::string>{paths[1], paths[3]}));
    const std::vector<VQUploadItem> left = manager()->getAllUploadItems();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].primaryKey, failed);
    EXPECT_EQ(left[0].status, kVQUploadStatusFailed);
    EXPECT_EQ(rows("SELECT ZOBJECTID, ZSTATUS FROM ZUPLOAD"), (std::vector<std::vector<std::string>>{{failed, "2"}}));
}

// A device's connection change queues the waiting uploads that have no
// operation pending; a failed one stays failed, and nothing is uploaded
// twice.
TEST_F(UploadTest, ADeviceChangeQueuesOnlyWaitingItemsWithoutAPendingOperation)
{
    const std::string a = localFile("a.jpg"), b = localFile("b.jpg"), c = localFile("c.jpg"), f = localFile("f.jpg");
    seedOldStore({{a, 0}, {b, 0}, {f, 2}});
    manager()->uploadQueue()->setSuspended(true);
    manager()->uploadLocalPhotoPath(c, "c.jpg", "Album", "c1", 1);
    ASSERT_EQ(manager()->uploadQueue()->operationCount(), 1u);

    fw::NotificationCenter::defaultCenter()->postNotificationName(kVQDeviceConnectionChangeNotification, nullptr,
                                                                  {{"YUBDeviceId", 7}});
    EXPECT_EQ(manager()->uploadQueue()->operationCount(), 3u);
    // A second change while they wait queues nothing more.
    fw::NotificationCenter::defaultCenter()->postNotificationName(kVQDeviceConnectionChangeNotification);
    EXPECT_EQ(manager()->uploadQueue()->operationCount(), 3u);
    manager()->uploadQueue()->setSuspended(false);
    waitForUploads();

    EXPECT_EQ(facade_->count("uploadPhotoAtPath"), 3u);
    std::optional<VQUploadItem> failed = manager()->getVQUploadItemByPrimaryKey(f);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, kVQUploadStatusFailed);
    EXPECT_EQ(rows("SELECT ZOBJECTID FROM ZUPLOAD"), (std::vector<std::vector<std::string>>{{f}}));
}

// Cancel all forgets every upload; an observer of the change may read the
// items at once (it finds none), and nothing queued is uploaded after.
TEST_F(UploadTest, CancelAllForgetsEverythingAndItsObserverMayReadTheItems)
{
    manager()->cancelAllUploadItems();
    EXPECT_EQ(photos_->count("removeTmpUploadFolder"), 0u);
    manager()->uploadQueue()->setSuspended(true);
    manager()->uploadLocalPhotoPath(localFile("a.jpg"), "a.jpg", "Album", "c1", 1);
    manager()->uploadLocalPhotoPath(localFile("b.jpg"), "b.jpg", "Album", "c1", 1);
    std::vector<size_t> seen;
    fw::ObserverToken token = fw::NotificationCenter::defaultCenter()->addObserverForName(
        VQNotificationUploadDatabaseChange, nullptr,
        [&](const fw::Notification&) { seen.push_back(manager()->getAllUploadItems().size()); });
    manager()->cancelAllUploadItems();
    fw::NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(seen, (std::vector<size_t>{0}));
    EXPECT_EQ(photos_->count("removeTmpUploadFolder"), 1u);
    EXPECT_TRUE(rows("SELECT ZOBJECTID FROM ZUPLOAD").empty());
    manager()->uploadQueue()->setSuspended(false);
    waitForUploads();
    EXPECT_EQ(facade_->count("uploadPhotoAtPath"), 0u);
}

// A second upload of a path whose first is still pending is not queued.
TEST_F(UploadTest, TheSamePathTwiceIsUploadedOnce)
{
    const std::string path = localFile("a.jpg");
    manager()->uploadQueue()->setSuspended(true);
    manager()->uploadLocalPhotoPath(path, "a.jpg", "Album", "c1", 1);
    manager()->uploadLocalPhotoPath(path, "a.jpg", "Album", "c1", 1);
    EXPECT_EQ(manager()->uploadQueue()->operationCount(), 1u);
    manager()->uploadQueue()->setSuspended(false);
    waitForUploads();
    EXPECT_EQ(facade_->count("uploadPhotoAtPath"), 1u);
}

// After a restart the rows bring back the album, name and type, an upload
// that was running comes back failed, and a store from before the album
// columns gains them.
TEST_F(UploadTest, ARestartKeepsTheAlbumAndTurnsARunningUploadFailed)
{
    const std::string running = localFile("r.jpg");
    seedOldStore({{running, 1}});
    const std::string waiting = localFile("w.png");
    manager()->uploadQueue()->setSuspended(true);
    manager()->uploadLocalPhotoPath(waiting, "w.png", "Trip", "collection-3", 0);
    VQUploadManager::resetForTesting();

    std::optional<VQUploadItem> failed = manager()->getVQUploadItemByPrimaryKey(running);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, kVQUploadStatusFailed);
    std::optional<VQUploadItem> item = manager()->getVQUploadItemByPrimaryKey(waiting);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, kVQUploadStatusWaiting);
    EXPECT_EQ(item->fileName, "w.png");
    EXPECT_EQ(item->albumID, "collection-3");
    EXPECT_EQ(item->albumName, "Trip");
    EXPECT_EQ(item->fileType, 0);
    EXPECT_EQ(manager()->uploadQueue()->operationCount(), 0u);

    manager()->reuploadWaitingItems();
    waitForUploads();
    const auto uploads = facade_->calls("uploadPhotoAtPath");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].arguments[0].stringValue(), root_.file("tmp/upload/w.png"));
    EXPECT_EQ(uploads[0].arguments[1].stringValue(), "collection-3");
    EXPECT_EQ(uploads[0].arguments[2].stringValue(), "Trip");
    const auto copies = photos_->calls("saveTmpImageFileForUpload");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_FALSE(copies[0].arguments[1].boolValue());
}

// Failed uploads go back to waiting 30 s of clock after the delayed retry
// was asked, each once.
TEST_F(UploadTest, TheDelayedRetryRequeuesFailedUploadsOnce)
{
    fw::testing::MainLoop main{&clock_};
    facade_->scriptUploadPolls(1, {{"error"}});
    const std::string path = localFile("a.jpg");
    manager()->uploadLocalPhotoPath(path, "a.jpg", "Album", "c1", 1);
    waitForUploads();
    ASSERT_EQ(manager()->getVQUploadItemByPrimaryKey(path)->status, kVQUploadStatusFailed);

    manager()->resumeUplpoadAfterDelay();
    main.advance(29.0);
    EXPECT_EQ(facade_->count("uploadPhotoAtPath"), 1u);
    main.advance(1.0);
    waitForUploads();
    EXPECT_EQ(facade_->count("uploadPhotoAtPath"), 2u);
    EXPECT_FALSE(manager()->getVQUploadItemByPrimaryKey(path));
}

// Killed while the engine still says "wait", an upload the engine has
// already taken comes back failed (the user's to retry) and is not sent a
// second time: the store is left as it stood at that moment.
TEST_F(UploadTest, AnUploadKilledWhileTheEngineWaitsIsNotSentAgainAfterARestart)
{
    const std::string path = localFile("a.jpg");
    facade_->scriptUploadPolls(1, {{"wait"}, {"active", 10, 5}, {"done", 10, 10}});
    const std::string store = VQUploadManager::storePath();
    const std::string kept = root_.file("killed");
    auto files = fw::FileManager::defaultManager();
    const std::vector<std::string> suffixes = {"", "-wal"};
    facade_->setOnUploadPoll([&](int32_t) {
        if (facade_->count("getMediaAsyncUploadProgressByRequestId") != 1) {
            return;
        }
        files->createDirectory(kept, true);
        for (const std::string& suffix : suffixes) {
            if (std::optional<fw::Data> bytes = fw::readFile(store + suffix, size_t{16} << 20)) {
                ASSERT_TRUE(fw::writeFileAtomically(kept + "/store" + suffix, *bytes));
            }
        }
    });
    manager()->uploadLocalPhotoPath(path, "a.jpg", "Album", "c1", 1);
    waitForUploads();
    ASSERT_EQ(facade_->count("uploadPhotoAtPath"), 1u);

    // The next launch finds the store as the kill left it.
    VQUploadManager::resetForTesting();
    for (const std::string& suffix : {std::string(""), std::string("-wal"), std::string("-shm")}) {
        files->removeItem(store + suffix);
    }
    for (const std::string& suffix : suffixes) {
        if (std::optional<fw::Data> bytes = fw::readFile(kept + "/store" + suffix, size_t{16} << 20)) {
            ASSERT_TRUE(fw::writeFileAtomically(store + suffix, *bytes));
        }
    }
    std::optional<VQUploadItem> item = manager()->getVQUploadItemByPrimaryKey(path);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, kVQUploadStatusFailed);
    fw::NotificationCenter::defaultCenter()->postNotificationName(kVQDeviceConnectionChangeNotification);
    waitForUploads();
    EXPECT_EQ(facade_->count("uploadPhotoAtPath"), 1u);
}

} // namespace
} // namespace upload_test
