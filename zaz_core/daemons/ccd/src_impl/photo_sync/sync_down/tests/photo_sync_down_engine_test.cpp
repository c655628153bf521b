// The photo download engine's job steps, dispatcher, on-demand downloads,
// local deletes and folder limits on the shared fixture: the tests drive the
// job steps on jobs they insert.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "EventManagerPb.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "cache.h"
#include "cache_internal.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "faults.h"
#include "log.h"
#include "manual_clock.h"
#include "http_service.h"
#include "local_servers.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "test_support.h"
#include "vcs_proxy_test_util.h"
#include "photo_sync_down_engine_fixture.h"
#include "vpl_error.h"

namespace engine_test {
namespace {

// ---- job steps ------------------------------------------------------------------

struct JobCase {
    // Becomes the suffix of the generated test name, so it must be unique in the list and hold
    // nothing but letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // 70 selects the thumbnail paths, the preview URL and, in QueueJob, file type 2. The other
    // value used here, 50, gives a photo path and file type 0.
    uint64_t feature;
    uint64_t rev;
    int dataStatus;         // scripted answer of the storage data path; 0: the stored file
    const char* previewUrl; // thumbnails: the stored URL ("" for the stand-in's own)
    // Puts the local path under root/elsewhere, which is in neither configured download folder.
    // The download itself still succeeds; it is the copy back that must answer
    // CCD_ERROR_PARAMETER.
    bool outsideFolder;
    // Makes the first rename of the copy-back step fail with EXDEV, as a move between two file
    // systems does, so the file can arrive only by some way other than that rename.
    bool renameExdev;
    const char* failedCall; // the platform call that fails (EIO) during the download step; nullptr: none
    int downloadRv;  // 1: any failure
    // A kept job must also show exactly one counted download failure; a job that is not kept must
    // have left no temporary file.
    bool jobKept;    // after the steps
    bool fileInPlace;
};

class JobStepsTest : public SyncDownEngineTest, public ::testing::WithParamInterface<JobCase> {};

// Runs one job through the two engine steps by direct calls: tryDownload first, then, only if that
// returned 0, tryCopyback on the job as read back from the store. The stored job, the target file
// and the temporary file are then compared with the case.
TEST_P(JobStepsTest, DownloadThenCopyBack)
{
    const JobCase& c = GetParam();
    // The feature number seeds the content, so a photo and a thumbnail differ from the first byte:
    // 50 % 26 = 24 gives 'y', 70 % 26 = 18 gives 's'.
    const std::string content = pattern(300000, (int)c.feature);
    const std::string cpath = c.feature == 70 ? "thumbnail/2026/a.jpg" : "photos/2026/a.jpg";
    const std::string lpath =
        c.outsideFolder ? root_.path() + "/elsewhere/a.jpg"
                        : (c.feature == 70 ? root_.path() + "/pictures/thumb/a.jpg" : fullDir_ + "/2026/a.jpg");
    std::string previewUrl = c.previewUrl;
    if (c.feature == 70 && previewUrl.empty()) {
        previewUrl = "/vcs/preview/" + std::to_string(kVistrelId) + "/" + cpath + "?compId=1&revision=1";
        proxy_->SetPreview(kVistrelId, cpath, content);
    }
    SyncDownJob job = QueueJob(cpath, content, c.feature, c.rev, lpath, previewUrl);
    if (c.dataStatus != 0)
        proxy_->ScriptRoute("GET", "data", dataReply(c.dataStatus, "<Error/>"));
    // Drops the requests logged so far, so the check for a refused URL below sees nothing but what
    // tryDownload itself sent.
    TakeRequests();

    int rv = 0;
    {
        // The faults live only in this block. They are gone before the copy-back step and before
        // the test reads files and the job store.
        std::unique_ptr<zaz::faults::Faults> faults;
        if (c.failedCall != nullptr) {
            faults = std::make_unique<zaz::faults::Faults>();
            // Fails the call from its first use on, for up to 1 << 20 = 1048576 uses, so that a
            // repeated attempt within the step cannot get through and hide the error.
            faults->FailNth(c.failedCall, 1, EIO, 1 << 20);
        }
        rv = Engine()->tryDownload(job);
        // Guards against an empty proof: if the step stopped using this platform call, the case
        // could otherwise pass for an unrelated failure.
        if (faults != nullptr) {
            EXPECT_GT(faults->Calls(c.failedCall), 0) << c.failedCall << " was never called";
        }
    }
    // 1 is a marker and not a real return value: these cases accept any negative code, while the
    // others demand the exact one.
    if (c.downloadRv == 1) {
        EXPECT_LT(rv, 0);
    } else {
        EXPECT_EQ(c.downloadRv, rv);
    }
    if (c.downloadRv == CCD_ERROR_PARAMETER) {
        EXPECT_TRUE(TakeRequests().empty()) << "a refused URL reached the storage server";
    }
    if (rv == 0) {
        // The job is fetched again because the download step changed its state in the store; this
        // lookup also proves that a finished download is offered for copying back.
        SyncDownJob ready;
        ASSERT_EQ(0, Engine()->getJobCopybackReady(VPLTime_GetWallClockTime() + 1, ready));
        std::unique_ptr<zaz::faults::Faults> faults;
        if (c.renameExdev) {
            faults = std::make_unique<zaz::faults::Faults>();
            // Only the first rename fails here. The case still expects the whole content at the
            // target path and the job gone, as after a plain rename.
            faults->FailNth("rename", 1, EXDEV);
        }
        int copied = Engine()->tryCopyback(ready);
        EXPECT_EQ(c.outsideFolder ? CCD_ERROR_PARAMETER : 0, copied);
    }

    SyncDownJob stored;
    EXPECT_EQ(c.jobKept, StoredJob(job, stored));
    if (c.jobKept) {
        // One run of the download step counts one failure, whichever platform call or server
        // answer caused it.
        EXPECT_EQ(1u, stored.dl_failed);
    }
    if (c.fileInPlace) {
        EXPECT_EQ(content, zaz::test::ReadFile(lpath));
    } else {
        EXPECT_FALSE(exists(lpath));
    }
    if (!c.jobKept) {
        // For job 12 this is tmp/sd_12 under the engine's directory. Kept jobs are not checked,
        // since their temporary file may still be there for the retry.
        EXPECT_FALSE(exists(sdDir_ + "tmp/sd_" + std::to_string(job.id))) << "temporary file left";
    }
}

// Two neighbours show the main split: a 404 must return kSyncDownFileGone and drop the job, as a
// retry could not help, while a 503 may return any failure but must keep the job with dl_failed at
// 1. Refused preview URLs are dropped like the 404.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobStepsTest,
    ::testing::Values(
        JobCase{"RevisionCopiedBack", 50, 1, 0, "", false, false, nullptr, 0, false, true},
        JobCase{"ThumbnailFromStoredUrl", 70, 1, 0, "", false, false, nullptr, 0, false, true},
        JobCase{"NotFoundDropped", 50, 1, 404, "", false, false, nullptr, kSyncDownFileGone, false, false},
        JobCase{"UnavailableRetried", 50, 1, 503, "", false, false, nullptr, 1, true, false},
        JobCase{"LaterRevisionRetried", 50, 2, 503, "", false, false, nullptr, 1, true, false},
        JobCase{"RenameAcrossDevicesCopied", 50, 1, 0, "", false, true, nullptr, 0, false, true},
        JobCase{"TemporaryFileWriteFailsRetried", 50, 1, 0, "", false, false, "write", 1, true, false},
        JobCase{"TemporaryFileSyncFailsRetried", 50, 1, 0, "", false, false, "fsync", 1, true, false},
        JobCase{"ThumbnailWriteFailsRetried", 70, 1, 0, "", false, false, "write", 1, true, false},
        JobCase{"ThumbnailSyncFailsRetried", 70, 1, 0, "", false, false, "fsync", 1, true, false},
        JobCase{"PreviewUrlWithUserInfo", 70, 1, 0, "@evil:443/x", false, false, nullptr, CCD_ERROR_PARAMETER, false,
                false},
        JobCase{"PreviewUrlOfOtherHost", 70, 1, 0, "//evil/x", false, false, nullptr, CCD_ERROR_PARAMETER, false,
                false},
        // Put after the server's address, these name another host or port.
        JobCase{"PreviewUrlNamingLoopbackHost", 70, 1, 0, "@127.0.0.2:8443/x", false, false, nullptr,
                CCD_ERROR_PARAMETER, false, false},
        JobCase{"PreviewUrlNamingPort", 70, 1, 0, ":8443/x", false, false, nullptr, CCD_ERROR_PARAMETER, false, false},
        JobCase{"AbsolutePreviewUrl", 70, 1, 0, "https://127.0.0.2/x", false, false, nullptr, CCD_ERROR_PARAMETER,
                false, false},
        JobCase{"LocalPathOutsideFolder", 50, 1, 0, "", true, false, nullptr, 0, false, false}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

// A stop cancels the transfer in flight; the job stays and the engine of
// the next start completes it.
TEST_F(SyncDownEngineTest, StopDuringSlowBodyKeepsJobForNextStart)
{
    const std::string content = pattern(400000, 3);
    const std::string lpath = fullDir_ + "/slow.jpg";
    SyncDownJob job = QueueJob("photos/slow.jpg", content, 50, 1, lpath);
    Meeting meeting(2); // never met: held until opened
    // The body goes out in pieces of 65536 bytes and is held before the second one, so the stop
    // arrives when 65536 of the 400000 bytes have been released.
    proxy_->ScriptRoute("GET", "data", meeting.Hold(dataReply(200, content), 65536));

    // Keeps the engine alive for the transfer thread: after the stop, Engine() can no longer be
    // relied on to return this object.
    std::shared_ptr<SyncDown> first = Engine();
    int rv = 0;
    std::thread transfer([&] { rv = first->tryDownload(job); });
    ASSERT_TRUE(meeting.WaitArrived(1));
    ASSERT_EQ(0, SyncDown_Stop(false));
    // The join comes before Open() on purpose. The body is still held, so the transfer has to end
    // through the stop and not because the rest of the data arrived.
    transfer.join();
    meeting.Open();
    // Gives up the test's own reference, so that it does not keep the stopped engine alive while
    // the next one starts.
    first.reset();
    EXPECT_LT(rv, 0);
    EXPECT_FALSE(exists(lpath));

    ASSERT_EQ(0, SyncDown_Start(kUserId));
    SyncDownJob stored;
    ASSERT_TRUE(StoredJob(job, stored)) << "the cancelled job was dropped";
    SyncDownJob again;
    // The new engine must offer the cancelled job for download again, from the same job store, and
    // carry it through both steps to the final path.
    ASSERT_EQ(0, Engine()->getJobDownloadReady(VPLTime_GetWallClockTime() + 1, again));
    ASSERT_EQ(0, Engine()->tryDownload(again));
    ASSERT_EQ(0, Engine()->tryCopyback(again));
    EXPECT_EQ(content, zaz::test::ReadFile(lpath));
    EXPECT_FALSE(StoredJob(job, stored));
}

// ---- lifecycle --------------------------------------------------------------------

// A start right after a stop (also before the stopped dispatcher ever ran)
// leaves one engine with one dispatcher: the stopped one has ended.
TEST_F(SyncDownEngineTest, StopThenStartAtOnceLeavesOneEngine)
{
    // Repeated because the outcome depends on thread timing: in some rounds the dispatcher may be
    // stopped before it has run at all, in others while it is already waiting.
    for (int i = 0; i < 20; i++) {
        // A weak pointer watches the old engine without prolonging its life. If it has expired
        // once SyncDown_Start returns, nothing holds the stopped engine any more, its dispatcher
        // included.
        std::weak_ptr<SyncDown> before = Engine();
        ASSERT_FALSE(before.expired());
        ASSERT_EQ(0, SyncDown_Stop(false));
        ASSERT_EQ(0, SyncDown_Start(kUserId)) << "round " << i;
        EXPECT_TRUE(before.expired()) << "round " << i;
        ASSERT_TRUE(Engine());
        EXPECT_FALSE(Engine()->Ended());
    }
    EXPECT_EQ(0, SyncDown_Stop(false));
    // The stop before this one took the last engine, so a second stop has nothing to end and says
    // so.
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, SyncDown_Stop(false));
}

// Serves as both time functions of the failing clock. Time stands still, so nothing in that run
// can come from a deadline passing.
VPLTime__t fixedTime(void*)
{
    return 1000000;
}

// Each wait fails at once without sleeping, which makes the dispatcher leave its loop on its own,
// without a stop request.
int failingWait(void*, VPLTime__t, VPLTime_WaitFn_t, void*)
{
    return VPL_ERR_FAIL;
}

// A dispatcher that ends on its own leaves an engine the interface can still
// use safely until the next stop.
TEST_F(SyncDownEngineTest, DispatcherEndedByWaitErrorLeavesUsableInterface)
{
    // The order matters: the dispatcher must have ended before the manual clock it may be waiting
    // on is destroyed, and the failing clock must be in place before the next engine starts.
    ASSERT_EQ(0, SyncDown_Stop(false));
    SyncDown_WaitForDispatchers();
    clock_.reset();
    // Static storage keeps the table valid for as long as its pointer is installed as the clock.
    static const VPLTime_Clock__t failing = {fixedTime, fixedTime, failingWait, nullptr};
    VPLTime_SetClock(&failing);
    ASSERT_EQ(0, SyncDown_Start(kUserId));
    // Returns once the dispatcher has ended from its failed wait. Only then is the failing clock
    // taken out and a manual one put back for the engine started at the end.
    SyncDown_WaitForDispatchers();
    VPLTime_SetClock(nullptr);
    clock_ = std::make_unique<zaz::faults::ManualClock>();

    // The ended engine stays the current instance. New notifications are refused, status can still
    // be read from the store, and an on-demand request fails with an empty path. A stop still
    // succeeds and clears the way for a new start.
    ASSERT_TRUE(Engine());
    EXPECT_TRUE(Engine()->Ended());
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, SyncDown_NotifyDatasetContentChange(kVistrelId, 1));
    ccd::FeatureSyncStateSummary summary;
    EXPECT_EQ(0, SyncDown_QueryStatus(kUserId, (ccd::SyncFeature_t)50, summary));
    std::string path;
    EXPECT_NE(0, SyncDown_DownloadOnDemand(kVistrelId, "photos/x.jpg", 1, 0, nullptr, path));
    EXPECT_EQ("", path);
    EXPECT_EQ(0, SyncDown_Stop(false));
    EXPECT_EQ(0, SyncDown_Start(kUserId));
}

// ---- the dispatcher ----------------------------------------------------------------

TEST_F(SyncDownEngineTest, DuplicateNotificationsExaminedOnce)
{
    s_connected = true;
    Meeting meeting = EnterFirstChangeList(0);
    // The helper reports through EXPECT, which does not end the test. Without this line a
    // dispatcher that never arrived would lead to misleading errors further down.
    ASSERT_FALSE(HasFailure());
    // The dispatcher is inside the first dataset's change list.
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(605, 0));
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(605, 0));
    meeting.Open();
    EXPECT_EQ(601u, WaitCycle(1));
    EXPECT_EQ(605u, WaitCycle(2));
    // 609 marks the end of the queue: had the second 605 been queued as well, cycle 3 would have
    // examined 605 and not 609.
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(609, 0));
    EXPECT_EQ(609u, WaitCycle(3));
    EXPECT_EQ((std::vector<uint64_t>{601, 605, 609}), Examined());
}

// A dataset notified while the connection is down stays queued and is
// examined once the connection is back.
TEST_F(SyncDownEngineTest, DatasetQueuedWhileDisconnectedExaminedLater)
{
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(7, 0));
    // The hook reports 0 for a cycle that examined no dataset, and Examined() leaves those out.
    // The notification does wake the dispatcher, but 7 stays in the queue.
    EXPECT_EQ(0u, WaitCycle(1));
    EXPECT_TRUE(Examined().empty());
    s_connected = true;
    WaitDispatcherWaiting();
    // 900 * 1000000 microseconds is exactly the retry interval set in SetUp. The dispatcher must
    // already be waiting: an advance made earlier would not count towards a wait that begins
    // later.
    clock_->Advance(900 * kSecond);
    EXPECT_EQ(7u, WaitCycle(2));
    EXPECT_EQ(std::vector<uint64_t>{7}, Examined());
}

// With the connection down, a sync-once request (flag 1) is carried out even
// when an ordinary notification (flag 0) follows it before the dispatcher
// got to it: the ordinary one joins the requested pass.
TEST_F(SyncDownEngineTest, SyncOnceWhileDisconnectedSurvivesALaterNotification)
{
    // Both later notifications come before the dispatcher looks at its
    // queue again.
    Meeting meeting = EnterFirstChangeList(1);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(605, 1));
    // Flag 0 with the connection down would give an empty cycle if it stood alone. Coming while
    // the flagged pass is still running, it must neither cancel that pass nor be left out of it.
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(609, 0));
    meeting.Open();
    EXPECT_EQ(601u, WaitCycle(1));
    EXPECT_EQ(605u, WaitCycle(2));
    EXPECT_EQ(609u, WaitCycle(3));
    EXPECT_EQ((std::vector<uint64_t>{601, 605, 609}), Examined());
    // Once the pass is over and the dispatcher sleeps, the request is spent:
    // an ordinary notification waits for the connection again.
    WaitDispatcherWaiting();
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(601, 0));
    // Again 0, a cycle without a dataset: the earlier flag no longer counts, so the list of
    // examined datasets stays at three.
    EXPECT_EQ(0u, WaitCycle(4));
    EXPECT_EQ((std::vector<uint64_t>{601, 605, 609}), Examined());
}

// The retry interval comes from the configuration, in seconds.
TEST_F(SyncDownEngineTest, TimedCycleAfterConfiguredInterval)
{
    ASSERT_EQ(0, SyncDown_Stop(false));
    // The stopped engine's dispatcher reads the configuration as it starts.
    SyncDown_WaitForDispatchers();
    ccdConfig.syncDownRetryInterval = 5;
    ASSERT_EQ(0, SyncDown_Start(kUserId));
    WaitDispatcherWaiting();
    // With the 900 seconds of SetUp still in force this advance would be far too short, so the
    // cycle proves that the new value is used. Nothing is queued, hence dataset 0.
    clock_->Advance(5 * kSecond);
    EXPECT_EQ(0u, WaitCycle(1));
}

// While the backup-stream dataset is suspended the dispatcher keeps
// waiting, even with a dataset queued.
TEST_F(SyncDownEngineTest, SuspendedDatasetHoldsDispatcher)
{
    s_connected = true;
    // Replaces the stream's entry by one whose last argument marks it as suspended, then lets the
    // dispatcher come to rest on it.
    SetDatasets();
    AddDataset(kVistrelId, "Vistrel", 1, true);
    WaitDispatcherWaiting();
    size_t lookups = proxy_test::ListCalls().size();
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(5, 0));
    // Woken, it looks the dataset up and waits again.
    for (auto end = std::chrono::steady_clock::now() + kLimit;
         proxy_test::ListCalls().size() == lookups || clock_->Waits() == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(0u, Cycles());
    SetDatasets();
    AddDataset(kVistrelId, "Vistrel", 1);
    // Resuming the dataset sends no notification, so it takes the timer to wake the dispatcher.
    // Dataset 5 was kept in the queue through the whole suspension.
    clock_->Advance(900 * kSecond);
    EXPECT_EQ(5u, WaitCycle(1));
    EXPECT_EQ(std::vector<uint64_t>{5}, Examined());
}

// A notification that comes while the dispatcher looks the suspended
// dataset up (it was resumed meanwhile) ends the wait that follows: the
// queued dataset is examined without waiting for the retry interval.
TEST_F(SyncDownEngineTest, ANotificationDuringTheSuspendedLookUpIsNotLost)
{
    s_connected = true;
    SetDatasets();
    AddDataset(kVistrelId, "Vistrel", 1, true);
    WaitDispatcherWaiting();
    // Runs inside the next dataset lookup, which the notification below sets off. The second
    // notification therefore arrives when the dispatcher is awake but has not yet begun its next
    // wait.
    proxy_test::OnNextList([this] {
        SetDatasets();
        AddDataset(kVistrelId, "Vistrel", 1);
        SyncDown_NotifyDatasetContentChange(5, 0);
    });
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(5, 0));
    // The clock is not advanced in this test, so the retry interval cannot bring this cycle; if
    // the notification were lost, WaitCycle would report a failure after its 60 seconds.
    EXPECT_EQ(5u, WaitCycle(1));
    EXPECT_EQ(std::vector<uint64_t>{5}, Examined());
}

// ---- on demand -------------------------------------------------------------------

struct Client {
    // The two string streams must stay declared before the HTTP stream, which takes their
    // addresses; members are initialised in order of declaration and destroyed in reverse.
    InStringStream in;
    OutStringStream out;
    HttpStringStream stream{&in, &out};
};

TEST_F(SyncDownEngineTest, ConcurrentOnDemandRequestsShareOneWholeFile)
{
    const std::string content = pattern(500000, 9);
    const uint64_t cid = proxy_->AddFile(kVistrelId, "photos/2026/b.jpg", content);
    // Each reply is held before its second piece until both are there, so two transfers of the
    // same file are under way together. One scripted reply is queued for each request.
    Meeting meeting(2);
    proxy_->ScriptRoute("GET", "data", meeting.Hold(dataReply(200, content), 65536));
    proxy_->ScriptRoute("GET", "data", meeting.Hold(dataReply(200, content), 65536));

    Client clients[2];
    std::string paths[2];
    // Starts at a value that is not success, so a request that never stored its result is noticed.
    int results[2] = {1, 1};
    std::thread requests[2];
    for (int i = 0; i < 2; i++) {
        requests[i] = std::thread([&, i] {
            results[i] = SyncDown_DownloadOnDemand(kVistrelId, "photos/2026/b.jpg", cid, 0, &clients[i].stream,
                                                   paths[i]);
        });
    }
    // EXPECT and not ASSERT: leaving the test here would destroy threads that have not been
    // joined, which terminates the program. Open() then releases the replies even if the two did
    // not meet.
    EXPECT_TRUE(meeting.WaitArrived(2)) << "the two requests did not run at once";
    meeting.Open();
    for (auto& t : requests)
        t.join();

    // The name is made of dataset, component id, file type and base name. For component 12 it
    // would be 500_12_0_b.jpg.
    const std::string cacheFile = sdDir_ + "tmp/DoDCache/" + std::to_string(kVistrelId) + "_" + std::to_string(cid) +
                                  "_0_b.jpg";
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(0, results[i]);
        EXPECT_EQ(cacheFile, paths[i]);
        const std::string streamed = clients[i].out.GetOutput();
        // The stream holds more than the file's bytes, with the body at its end, so the tail is
        // compared. The size check comes first because the subtraction is unsigned and would wrap
        // on a short output.
        ASSERT_GE(streamed.size(), content.size());
        EXPECT_EQ(content, streamed.substr(streamed.size() - content.size())) << "client " << i;
    }
    EXPECT_EQ(content, zaz::test::ReadFile(cacheFile));
    // Exactly one file may remain: both requests end at the same cache path and leave no temporary
    // file of their own.
    EXPECT_EQ(std::vector<std::string>{fs::path(cacheFile).filename().string()}, filesIn(sdDir_ + "tmp/DoDCache"));

    std::string found;
    EXPECT_EQ(0, SyncDown_GetCacheFilePath(kUserId, kVistrelId, cid, 0, "photos/2026/b.jpg", found));
    EXPECT_EQ(cacheFile, found);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN,
              SyncDown_GetCacheFilePath(kUserId + 1, kVistrelId, cid, 0, "photos/2026/b.jpg", found));
    // The lookup for another user also clears the path that the successful call had put there.
    EXPECT_EQ("", found);
}

TEST_F(SyncDownEngineTest, FailedOnDemandLeavesNoFile)
{
    const uint64_t cid = proxy_->AddFile(kVistrelId, "photos/c.jpg", pattern(100000, 1));
    proxy_->ScriptRoute("GET", "data", dataReply(503, "<Error/>"));
    Client client;
    // Starts with text in it to show that a failed request empties the caller's path and does not
    // leave an old one that looks valid.
    std::string path = "stale";
    EXPECT_NE(0, SyncDown_DownloadOnDemand(kVistrelId, "photos/c.jpg", cid, 0, &client.stream, path));
    EXPECT_EQ("", path);
    EXPECT_TRUE(filesIn(sdDir_ + "tmp/DoDCache").empty());
    // File type 3 is refused with -1; on the next line, a name whose last part is \"..\" is
    // refused as a bad parameter, since that part would go into the cache file's name.
    EXPECT_EQ(-1, SyncDown_DownloadOnDemand(kVistrelId, "photos/c.jpg", cid, 3, &client.stream, path));
    EXPECT_EQ(CCD_ERROR_PARAMETER, SyncDown_DownloadOnDemand(kVistrelId, "photos/..", cid, 0, &client.stream, path));
}

// ---- status and layout ---------------------------------------------------------------

TEST_F(SyncDownEngineTest, StatusQueries)
{
    ccd::FeatureSyncStateSummary summary;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, SyncDown_QueryStatus(kUserId + 1, (ccd::SyncFeature_t)50, summary));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, SyncDown_QueryStatus(kUserId + 1, kVistrelId, "", summary));
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, SyncDown_QueryStatus(kUserId, (ccd::SyncFeature_t)40, summary));

    // A job whose download failed in a cycle reads as failed, and as still
    // under way while a periodic cycle retries it.
    uint64_t jobId = 0;
    // Builds a failed job directly in the store by adding it, stamping its dispatch and reporting
    // the failure. No transfer is involved.
    ASSERT_EQ(0, Engine()->Jobs()->AddJob(kVistrelId, "photos/f.jpg", 3, fullDir_ + "/f.jpg", 50, 1, jobId));
    ASSERT_EQ(0, Engine()->Jobs()->TimestampJobDispatch(jobId, VPLTime_GetWallClockTime()));
    ASSERT_EQ(0, Engine()->Jobs()->ReportJobDownloadFailed(jobId));
    ASSERT_EQ(0, SyncDown_QueryStatus(kUserId, kVistrelId, "", summary));
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_FAILED, summary.status());

    // Atomic because the cycle hook writes it on the dispatcher's thread while the test's own
    // thread reads it.
    std::atomic<int> during{0};
    {
        // The fixture's hook copies this function under the same mutex, so it must not be replaced
        // without holding it.
        std::lock_guard<std::mutex> lock(mutex_);
        cycleExtra_ = [&during](uint64_t) {
            ccd::FeatureSyncStateSummary s;
            if (SyncDown_QueryStatus(kUserId, kVistrelId, "", s) == 0)
                during = s.status();
        };
    }
    WaitDispatcherWaiting();
    clock_->Advance(900 * kSecond);
    WaitCycle(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cycleExtra_ = nullptr;
    }
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, during.load());
}

// Rows of the earlier layout's database that sit only in its write-ahead
// log arrive with it, also when single-file moves would fail.
TEST_F(SyncDownEngineTest, EarlierLayoutMovesWithUncheckpointedRows)
{
    for (bool failLaterRenames : {false, true}) {
        SCOPED_TRACE(failLaterRenames ? "later renames fail" : "plain");
        ASSERT_EQ(0, SyncDown_Stop(false));
        SyncDown_WaitForDispatchers();
        // Removes the current layout, so the engine has no database but the one in the earlier
        // directory to start from.
        fs::remove_all(sdDir_);
        const std::string oldDir = root_.path() + "/cc/sd";
        fs::remove_all(oldDir);
        const std::string scratch = root_.path() + "/scratch/";
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        fs::create_directories(oldDir);
        {
            // The store must stay open during the copy. SQLite normally writes the log back and
            // deletes it when the last connection closes, and the row would then be in the main
            // file.
            SyncDownJobs jobs(scratch);
            ASSERT_EQ(0, jobs.Check());
            ASSERT_EQ(0, jobs.SetDatasetVersion(42, 7));
            // Copied while open: the row is in the log only.
            for (const char* f : {"db", "db-wal", "db-shm"})
                if (exists(scratch + f))
                    fs::copy_file(scratch + f, oldDir + "/" + f);
        }
        ASSERT_TRUE(exists(oldDir + "/db-wal"));
        std::unique_ptr<zaz::faults::Faults> faults;
        if (failLaterRenames) {
            faults = std::make_unique<zaz::faults::Faults>();
            // The first rename works and the second and third fail with EACCES. Moving the
            // directory as a whole needs just one; moving db, db-wal and db-shm one by one would
            // break after the first and lose the row.
            faults->FailNth("rename", 2, EACCES, 2);
        }
        // Ties the path built by hand above to the place derived from the storage root; if they
        // differed, the start would find nothing to move.
        ASSERT_EQ(std::string(CCDStorage_GetRoot()) + "/sd", oldDir);
        ASSERT_EQ(0, SyncDown_Start(kUserId));
        faults.reset();
        uint64_t version = 0;
        EXPECT_EQ(0, Engine()->Jobs()->GetDatasetVersion(42, version));
        EXPECT_EQ(7u, version);
        EXPECT_FALSE(exists(oldDir));
    }
}

} // namespace
} // namespace engine_test

// ---- local deletes and folder limits ----------------------------------------------

namespace engine_test {
namespace {

// Builds a row at revision 1 whose title is the last part of the name: \"photos/A/p.jpg\" gives
// \"p.jpg\". A nonzero origCompId links a smaller copy to its full-size photo.
VistrelItemRow itemRow(uint64_t compId, const std::string& name, uint64_t fileType, uint64_t origCompId,
                       const std::string& lpath = std::string())
{
    VistrelItemRow row;
    row.compId = compId;
    row.name = name;
    row.rev = 1;
    row.origCompId = origCompId;
    row.title = fs::path(name).filename().string();
    row.fileType = fileType;
    row.lpath = lpath;
    return row;
}

// Collects the component ids of the queued delete jobs. It is not a pure read: each job is stamped
// as dispatched, which is what lets the next call move on to another one.
std::set<uint64_t> deleteJobCids(SyncDownJobs& jobs)
{
    std::set<uint64_t> cids;
    DeleteJob job;
    const uint64_t cutoff = VPLTime_GetWallClockTime();
    // A repeated id ends the loop, so a job that is handed out again cannot keep it running for
    // ever.
    while (jobs.GetNextDeleteJob(cutoff, job) == 0 && cids.insert(job.cid).second) {
        EXPECT_EQ(0, jobs.TimestampJobDeleteDispatch(job.id));
    }
    return cids;
}

TEST_F(SyncDownEngineTest, DeleteLocalPhotoQueuesOnePhotosCopies)
{
    SyncDownJobs& jobs = *Engine()->Jobs();
    // Cut to 32 bits this would become 5000000000 - 4294967296 = 705032704, and the jobs below
    // would carry the wrong id.
    const uint64_t big = 5000000000ull; // beyond 32 bits
    const std::string title = "20130102_112233.jpg";
    // The first three rows are one photo: full size, low resolution and thumbnail, the last under
    // the same id as the full size. Row 7 is a different photo that happens to have the same
    // title.
    for (const VistrelItemRow& row :
         {itemRow(big, "photos/A/" + title, 0, 0), itemRow(big + 1, "lowres/A/" + title, 1, big),
          itemRow(big, "thumbnail/A/" + title, 2, big), itemRow(7, "photos/B/" + title, 0, 0)}) {
        uint64_t rowId = 0;
        bool bySyncUp = false;
        ASSERT_EQ(0, jobs.AddVistrelItem(row, rowId, bySyncUp));
    }
    uint32_t pending = 0, failed = 0;
    // Two photos share the title: deleting by it alone could take the wrong one.
    EXPECT_EQ(CCD_ERROR_PARAMETER, SyncDown_DeleteLocalPhoto(title));
    ASSERT_EQ(0, jobs.GetDeleteJobCount(VPLTime_GetWallClockTime() + 1, pending, failed));
    EXPECT_EQ(0u, pending);

    // A title without any row is not an error, as there is nothing to delete.
    EXPECT_EQ(0, SyncDown_DeleteLocalPhoto("nothing.jpg"));
    EXPECT_EQ(0, SyncDown_DeleteLocalPhoto(title, big));
    // Two ids cover three rows, because the thumbnail shares the id of the full-size photo. 7 must
    // be missing although its title matches.
    EXPECT_EQ((std::set<uint64_t>{big, big + 1}), deleteJobCids(jobs));
}

TEST_F(SyncDownEngineTest, FolderLimitsDeleteOnlyDownloads)
{
    // The engine reads the same cached user details from its own thread, so the limit is set under
    // the cache's write lock.
    ASSERT_EQ(0, Cache_LockWrite());
    ActivePlayerList[0].cachedData.mutable_details()->mutable_camera_download_full_res_dirs(0)->set_max_files(2);
    Cache_Unlock();
    SyncDownJobs& jobs = *Engine()->Jobs();
    const std::string album = fullDir_ + "/A";
    fs::create_directories(album);
    uint64_t cid = 1;
    for (const char* name : {"20130101_000001.jpg", "20130101_000002.jpg", "20130101_000003.jpg"}) {
        const std::string lpath = album + "/" + name;
        ASSERT_TRUE(zaz::test::WriteFile(lpath, "photo"));
        uint64_t rowId = 0;
        bool bySyncUp = false;
        ASSERT_EQ(0, jobs.AddVistrelItem(itemRow(cid++, std::string("photos/A/") + name, 0, 0, lpath), rowId,
                                         bySyncUp));
    }
    // The user's own picture, never downloaded: it counts, it stays.
    ASSERT_TRUE(zaz::test::WriteFile(album + "/IMG_0001.JPG", "mine"));

    std::map<std::string, int> touched = {{album, 31}, {fullDir_, 1}, {"/elsewhere/A", 1}};
    Engine()->enforceVistrelThresh(touched);
    EXPECT_TRUE(touched.empty());
    // Four files against a limit of 2 mean that two must go. The user's picture takes one of the
    // two places but cannot be chosen, so the downloads ending in 1 and 2 are deleted and the
    // newest stays.
    EXPECT_EQ((std::vector<std::string>{"20130101_000003.jpg", "IMG_0001.JPG"}), zaz::test::ListFolder(album));
}

TEST_F(SyncDownEngineTest, DeletionsRemoveLocalCopiesInsideFoldersOnly)
{
    // Lets the dispatcher settle first, so that the deletions applied below by a direct call do
    // not run alongside a cycle still in progress.
    WaitDispatcherWaiting();
    ASSERT_EQ(0, Cache_LockWrite());
    ActivePlayerList[0].cachedData.mutable_details()->set_enable_index_syncdown(true);
    Cache_Unlock();
    SyncDownJobs& jobs = *Engine()->Jobs();
    const std::string thumbDir = root_.path() + "/pictures/thumb";
    const std::string full = fullDir_ + "/A/p.jpg", thumb = thumbDir + "/A/p.jpg";
    const std::string lowCache = sdDir_ + "tmp/DoDCache/" + std::to_string(kVistrelId) + "_12_1_p.jpg";
    // The target of the name \"photos/../../x\": without its first part it is \"../../x\", and two
    // levels up from root/pictures/full is root, giving root/x.
    const std::string victim = root_.path() + "/x";
    const std::string stuck = fullDir_ + "/A/d.jpg"; // a folder with content: cannot be deleted
    fs::create_directories(stuck + "/inside");
    for (const std::string& path : {full, thumb, lowCache, victim}) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(path, "data"));
    }
    struct Queued {
        uint64_t cid;
        const char* name;
        uint64_t fileType;
    };
    for (const Queued& q : {Queued{11, "photos/A/p.jpg", 0}, Queued{12, "lowres/A/p.jpg", 1},
                            Queued{13, "photos/../../x", 0}, Queued{14, "photos/A/d.jpg", 0}}) {
        uint64_t rowId = 0, id = 0;
        bool bySyncUp = false;
        ASSERT_EQ(0, jobs.AddVistrelItem(itemRow(q.cid, q.name, q.fileType, 0), rowId, bySyncUp));
        ASSERT_EQ(0, jobs.AddDeleteJob(q.cid, q.name, VPLTime_GetWallClockTime(), id));
    }

    // One job that cannot be carried out makes the whole call report failure, yet the other three
    // must still have been handled.
    EXPECT_NE(0, Engine()->applyDeletions(kUserId, kVistrelId));
    for (const std::string& path : {full, thumb, lowCache})
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_TRUE(exists(victim)); // a cloud name never reaches outside the folder
    VistrelItemRow row;
    // 13 is among them: its name is refused, so no file is touched, but its row and job are
    // settled and do not come back in each cycle.
    for (uint64_t cid : {11, 12, 13})
        EXPECT_EQ(CCD_ERROR_NOT_FOUND, jobs.FindVistrelItemByCompId(cid, row)) << cid;
    // The failed job stays, counted, for a later cycle; so does its row.
    EXPECT_EQ(0, jobs.FindVistrelItemByCompId(14, row));
    uint32_t pending = 0, failed = 0;
    ASSERT_EQ(0, jobs.GetDeleteJobCount(0, pending, failed));
    EXPECT_EQ(0u, pending);
    EXPECT_EQ(1u, failed);
}

// A folder that does not follow deletions (the user keeps its copies) keeps
// its copy when the cloud deletes the photo; a folder that follows loses
// its own.
TEST_F(SyncDownEngineTest, AFolderThatDoesNotFollowDeletionsKeepsItsCopy)
{
    WaitDispatcherWaiting();
    ASSERT_EQ(0, Cache_LockWrite());
    auto* details = ActivePlayerList[0].cachedData.mutable_details();
    details->set_enable_index_syncdown(true);
    // Switches following off for the thumbnail folder alone; the full-size folder keeps its
    // setting and serves as the comparison.
    details->mutable_camera_download_thumb_dirs(0)->set_dir_flag(false);
    Cache_Unlock();
    SyncDownJobs& jobs = *Engine()->Jobs();
    const std::string full = fullDir_ + "/A/q.jpg", thumb = root_.path() + "/pictures/thumb/A/q.jpg";
    for (const std::string& path : {full, thumb}) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(path, "data"));
    }
    uint64_t rowId = 0, id = 0;
    bool bySyncUp = false;
    ASSERT_EQ(0, jobs.AddVistrelItem(itemRow(21, "photos/A/q.jpg", 0, 0), rowId, bySyncUp));
    ASSERT_EQ(0, jobs.AddDeleteJob(21, "photos/A/q.jpg", VPLTime_GetWallClockTime(), id));

    // Keeping a copy on purpose is not a failure: the call returns 0 and the photo's row goes,
    // even though the thumbnail file remains.
    EXPECT_EQ(0, Engine()->applyDeletions(kUserId, kVistrelId));
    EXPECT_FALSE(exists(full));
    EXPECT_EQ("data", zaz::test::ReadFile(thumb));
    VistrelItemRow row;
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, jobs.FindVistrelItemByCompId(21, row));
}

// An engine ended during a copy into a download folder, or during a
// request's download into the on-demand cache, leaves a temporary file
// there: the next start removes those, and nothing else.
TEST_F(SyncDownEngineTest, TheStartRemovesTemporaryFilesAnEndedEngineLeft)
{
    WaitDispatcherWaiting();
    ASSERT_EQ(0, SyncDown_Stop(false));
    SyncDown_WaitForDispatchers();
    const std::string album = fullDir_ + "/A";
    const std::string cache = sdDir_ + "tmp/DoDCache/";
    // In a download folder the leftovers are a dot, the name, \".tmp-\" and two numbers; in the
    // cache, the name, a number and \".tmp\". The rows that stay each miss one part:
    // \".notes.tmp-mine\" has no numbers, \"500_13_1_q.tmp\" has none before its ending, and
    // \"elsewhere\" is not a download folder.
    const struct Row {
        std::string path;
        bool stays;
    } rows[] = {
        {album + "/.20130101_000001.jpg.tmp-4321-0", false},
        {fullDir_ + "/.x.jpg.tmp-1-17", false},
        {root_.path() + "/pictures/thumb/A/.20130101_000001.jpg.tmp-4321-1", false},
        {cache + "500_12_1_p.jpg.3.tmp", false},
        {album + "/20130101_000001.jpg", true},
        {album + "/.hidden", true},
        {album + "/.notes.tmp-mine", true},
        {root_.path() + "/elsewhere/.x.jpg.tmp-1-2", true},
        {cache + "500_12_1_p.jpg", true},
        {cache + "500_13_1_q.tmp", true},
    };
    for (const Row& r : rows) {
        fs::create_directories(fs::path(r.path).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(r.path, "data"));
    }
    // The count runs on across engine restarts, so the new engine's first cycle is before + 1.
    const size_t before = Cycles();
    ASSERT_EQ(0, SyncDown_Start(kUserId));
    SyncDown_NotifyDatasetContentChange(kVistrelId, 0);
    // The removal has to be finished by the end of the first cycle. With the connection down that
    // cycle examines no dataset, which does not matter here.
    WaitCycle(before + 1);
    for (const Row& r : rows)
        EXPECT_EQ(r.stays, exists(r.path)) << r.path;
}

TEST_F(SyncDownEngineTest, AddedFolderGetsJobsForMissingFilesOnly)
{
    SyncDownJobs& jobs = *Engine()->Jobs();
    const std::string source = root_.path() + "/camera/mine.jpg";
    fs::create_directories(fullDir_ + "/A");
    ASSERT_TRUE(zaz::test::WriteFile(fullDir_ + "/A/have.jpg", "here"));
    fs::create_directories(root_.path() + "/camera");
    ASSERT_TRUE(zaz::test::WriteFile(source, "uploaded from here"));
    struct Item {
        uint64_t cid;
        const char* name;
        uint64_t fileType;
        std::string identifier;
        bool job; // a download job is expected
    };
    const Item items[] = {
        {1, "photos/A/have.jpg", 0, "", false},                       // already there
        {2, "photos/A/mine.jpg", 0, source, false},                   // copied from its source
        {3, "photos/A/gone.jpg", 0, root_.path() + "/camera/no", true}, // source gone: downloaded
        {4, "photos/A/new.jpg", 0, "", true},
        {5, "photos/../../x", 0, "", false}, // would leave the folder
        {6, "lowres/A/new.jpg", 1, "", false},
    };
    for (const Item& item : items) {
        VistrelItemRow row = itemRow(item.cid, item.name, item.fileType, 0);
        // Holds the path of the local file the photo was uploaded from; a job is needed only when
        // that file no longer exists.
        row.identifier = item.identifier;
        uint64_t rowId = 0;
        bool bySyncUp = false;
        ASSERT_EQ(0, jobs.AddVistrelItem(row, rowId, bySyncUp));
    }
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Engine()->AddSyncDownJobs(kVistrelId, 1)); // no low-resolution folder
    EXPECT_EQ(0, Engine()->AddSyncDownJobs(kVistrelId, 0));
    for (const Item& item : items) {
        SyncDownJob job;
        const int found = jobs.getJobByCompIdAndDatasetId(item.cid, kVistrelId, job);
        EXPECT_EQ(item.job ? 0 : -14921, found) << item.name;
        if (found == 0) {
            // Skips the 7 characters of \"photos/\", so \"photos/A/new.jpg\" is expected at
            // A/new.jpg inside the full-size folder.
            EXPECT_EQ(fullDir_ + "/" + std::string(item.name).substr(7), job.lpath);
            EXPECT_EQ(50u, job.feature);
        }
    }
    EXPECT_EQ("uploaded from here", zaz::test::ReadFile(fullDir_ + "/A/mine.jpg"));
    VistrelItemRow row;
    // Queuing the job also records the intended local path in the photo's row, which was empty
    // when the row was added.
    ASSERT_EQ(0, jobs.FindVistrelItem("photos/A/new.jpg", row));
    EXPECT_EQ(fullDir_ + "/A/new.jpg", row.lpath);
}

} // namespace
} // namespace engine_test
