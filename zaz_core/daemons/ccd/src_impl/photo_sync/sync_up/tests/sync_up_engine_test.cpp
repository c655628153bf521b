// The upload engine: one upload's outcomes, the reply it reads, the pauses
// between passes, and the feature state a stalled backup shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "ccd_error.h"
#include "config.h"
#include "EventManagerPb.h"
#include "family_services.h"
#include "faults.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "sync_up_engine.h"
#include "test_support.h"

namespace sync_up_engine_test {
namespace {

using backup_test::BackupTest;
using backup_test::kSecond;
using backup_test::kVistrelId;
using backup_test::WaitFor;
using familysvc::Reply;

constexpr const char* kDevice = "9223372036854775927";

Reply status(int code)
{
    Reply r;
    r.status = code;
    r.contentType = "text/plain";
    r.body = "refused";
    return r;
}

// The states the camera-roll upload feature's events reported, in order.
std::vector<int> reportedStates(uint64_t queue)
{
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    EXPECT_EQ(0, EventManagerPb_GetEvents(queue, -1, 0, &events));
    std::vector<int> states;
    for (const ccd::CcdiEvent& e : events) {
        if (e.has_sync_feature_status_change() &&
            e.sync_feature_status_change().feature() == ccd::SYNC_FEATURE_VISTREL_UPLOAD)
            states.push_back((int)e.sync_feature_status_change().status().status());
    }
    return states;
}

// The longest pause between passes: what any number of failed passes
// grows it to. A test that waits for a retry advances the clock by this,
// since a job queued while a pass runs can make a second failed pass.
VPLTime__t longestPause()
{
    int attempt = ccdConfig.syncUpRetryMaxAttempts;
    return SyncUp_PauseSec(false, attempt, ccdConfig.syncUpRetryInterval, ccdConfig.syncUpRetryMaxAttempts,
                           ccdConfig.syncUpRetryIntervalBaseSec) *
           kSecond;
}

std::vector<VistrelItemRow> itemsTitled(const std::string& title)
{
    std::vector<VistrelItemRow> rows;
    EXPECT_EQ(0, SyncDown_Instance()->Jobs()->FindVistrelPhotoRows(title, 0, rows));
    return rows;
}

TEST(SyncUpPause, GrowsFromTheBaseToTheCapAndResetsAfterACleanPass)
{
    int attempt = 0;
    std::vector<uint64_t> pauses;
    for (int i = 0; i < 6; i++)
        pauses.push_back(SyncUp_PauseSec(false, attempt, 900, 5, 60));
    EXPECT_EQ((std::vector<uint64_t>{60, 120, 240, 480, 960, 960}), pauses);
    EXPECT_EQ(900u, SyncUp_PauseSec(true, attempt, 900, 5, 60));
    EXPECT_EQ(0, attempt);
    // Scaled down as the tests run it, the same shape.
    EXPECT_EQ(1u, SyncUp_PauseSec(false, attempt, 15, 5, 1));
    EXPECT_EQ(2u, SyncUp_PauseSec(false, attempt, 15, 5, 1));
}

TEST(SyncUpComponentName, AlbumTitleAndTakenTime)
{
    struct Row {
        const char* name;
        const char* album;
        const char* title;
        uint64_t taken;
    } rows[] = {
        {"123/2014 Trip/20140312_153000.jpg", "2014 Trip", "20140312_153000.jpg", 20140312153000ull},
        {"123/IMG_0001.JPG", "", "", 0},
        {"123/album/no_dot_title", "album", "no_dot_title", 0},
        {"123/album/IMG_0001.JPG", "album", "IMG_0001.JPG", 0},
        {"123//20140312_153000.tar.gz", "", "20140312_153000.tar.gz", 20140312153000ull},
        {"123/a/99999999999999999999999.jpg", "a", "99999999999999999999999.jpg", 0},
    };
    for (const Row& r : rows) {
        std::string album, title;
        uint64_t taken = 7;
        SyncUp_ParseComponentName(r.name, album, title, taken);
        EXPECT_EQ(r.album, album) << r.name;
        EXPECT_EQ(r.title, title) << r.name;
        EXPECT_EQ(r.taken, taken) << r.name;
    }
}

TEST(SyncUpNumberedName, TheNumberGoesBeforeTheLastSuffixOfTheName)
{
    const std::pair<const char*, const char*> rows[] = {
        {"9/IMG_0001.JPG", "9/IMG_0001_3.JPG"},
        {"9/a.b/noext", "9/a.b/noext_3"},
        {"9/x.tar.gz", "9/x.tar_3.gz"},
        {"9/.jpg", "9/_3.jpg"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.second, SyncUp_NumberedName(r.first, 3)) << r.first;
}

// The reply's members decide whether an item is added; a missing or
// mistyped one adds none.
TEST_F(BackupTest, ReplyMembersDecideTheItem)
{
    struct Row {
        const char* title;
        std::string reply;
        int result;
        uint64_t rev;
        uint64_t size;
    } rows[] = {
        {"three.jpg",
         R"({"name":"1/a/three.jpg","compId":9007199254740993,"originDevice":5,"revisionList":[)"
         R"({"revision":1,"size":10},{"revision":2,"size":20},{"revision":3,"size":30}]})",
         0, 3, 30},
        {"empty.jpg", R"({"name":"1/a/empty.jpg","compId":11,"originDevice":5,"revisionList":[]})", 0, 0, 0},
        {"nosize.jpg",
         R"({"name":"1/a/nosize.jpg","compId":12,"originDevice":5,"revisionList":[{"revision":1}]})", -1, 0, 0},
        {"noname.jpg", R"({"compId":13,"originDevice":5,"revisionList":[]})", -1, 0, 0},
        {"textid.jpg", R"({"name":"1/a/textid.jpg","compId":"14","originDevice":5,"revisionList":[]})", -1, 0, 0},
        {"nodevice.jpg", R"({"name":"1/a/nodevice.jpg","compId":15,"revisionList":[]})", -1, 0, 0},
        {"nolist.jpg", R"({"name":"1/a/nolist.jpg","compId":16,"originDevice":5})", -1, 0, 0},
        {"objlist.jpg", R"({"name":"1/a/objlist.jpg","compId":17,"originDevice":5,"revisionList":{}})", -1, 0, 0},
        {"broken.jpg", R"({"name":"1/a/broken.jpg",)", -1, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.result, SyncUp_Instance()->add2VistrelDB("/roll/" + std::string(r.title), r.reply)) << r.title;
        std::vector<VistrelItemRow> items = itemsTitled(r.title);
        ASSERT_EQ(r.result == 0 ? 1u : 0u, items.size()) << r.title;
        if (r.result == 0) {
            EXPECT_EQ(r.rev, items[0].rev) << r.title;
            EXPECT_EQ(r.size, items[0].fileSize) << r.title;
            EXPECT_EQ("/roll/" + std::string(r.title), items[0].identifier) << r.title;
        }
    }
    std::vector<VistrelItemRow> big = itemsTitled("three.jpg");
    ASSERT_EQ(1u, big.size());
    EXPECT_EQ(9007199254740993ull, big[0].compId); // above 2^53, exact
}

// One upload by its outcome: uploaded (job gone, item added), retryable
// (job kept and tried again), refused for good (job dropped).
TEST_F(BackupTest, UploadOutcomes)
{
    struct Row {
        const char* name;
        std::function<void()> prepare;
        bool removeFile;
        bool kept;
        bool uploaded;
    };
    const Row rows[] = {
        {"ok", [] {}, false, false, true},
        {"unavailable", [this] { proxy_->SetUnavailable(true); }, false, true, false},
        {"gone", [] {}, true, false, false},
        {"access refused", [this] { proxy_->ScriptRoute("GET", "accessinfo", status(403)); }, false, false, false},
        {"record refused", [this] { proxy_->ScriptRoute("POST", "filemetadata", status(400)); }, false, false, false},
    };
    SyncUpJobs jobs(SyncUpDir());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string title = std::string("20140312_15300") + std::to_string(&r - rows) + ".jpg";
        const std::string path = Picture(root_.path() + "/roll/" + title);
        const std::string cpath = std::string(kDevice) + "/Trip/" + title;
        ASSERT_EQ(0, SyncUp_AddJob(path, 0, 1400000000, 1400000000, kVistrelId, cpath, 40));
        if (r.removeFile)
            std::filesystem::remove(path);
        SyncUpJob job;
        ASSERT_EQ(0, jobs.GetNextJob(VPLTime_GetWallClockTime() + 1, job));
        r.prepare();
        int rv = SyncUp_Instance()->tryUpload(job);
        proxy_->SetUnavailable(false);
        EXPECT_EQ(r.kept, rv < 0) << rv;
        SyncUpJob again;
        EXPECT_EQ(r.kept ? 0 : CCD_ERROR_NOT_FOUND, jobs.GetNextJob(VPLTime_GetWallClockTime() + 1, again));
        EXPECT_EQ(r.uploaded, proxy_->Exists(kVistrelId, cpath));
        std::vector<VistrelItemRow> items = itemsTitled(title);
        ASSERT_EQ(r.uploaded ? 1u : 0u, items.size());
        if (r.uploaded) {
            EXPECT_EQ("Trip", items[0].albumName);
            EXPECT_EQ(20140312153000ull, items[0].takenTime);
            EXPECT_EQ(path, items[0].lpath);
            EXPECT_EQ(1000u, items[0].fileSize);
            EXPECT_EQ(1000u, proxy_->ContentOf(kVistrelId, cpath).size());
        }
        if (r.kept) {
            EXPECT_EQ(again.id, job.id);
            jobs.RemoveJob(job.id);
        }
    }
}

// The picture went up but its backup-stream item could not be written (the
// disk full under the item table): the job stays, and its next try finds the
// picture in the dataset, records the item and leaves the queue. Nothing
// else of the backup would ever record that picture.
TEST_F(BackupTest, AnUploadWhoseItemCannotBeWrittenIsTriedAgain)
{
    const std::string title = "20140312_153010.jpg";
    const std::string path = Picture(root_.path() + "/roll/" + title);
    const std::string cpath = std::string(kDevice) + "/Trip/" + title;
    ASSERT_EQ(0, SyncUp_AddJob(path, 0, 1400000000, 1400000000, kVistrelId, cpath, 40));
    SyncUpJobs jobs(SyncUpDir());
    SyncUpJob job;
    ASSERT_EQ(0, jobs.GetNextJob(VPLTime_GetWallClockTime() + 1, job));
    {
        zaz::faults::Faults faults;
        faults.FailNth("pwrite", 1, ENOSPC);
        EXPECT_LT(SyncUp_Instance()->tryUpload(job), 0);
    }
    EXPECT_TRUE(proxy_->Exists(kVistrelId, cpath));
    EXPECT_TRUE(itemsTitled(title).empty());
    SyncUpJob again;
    ASSERT_EQ(0, jobs.GetNextJob(VPLTime_GetWallClockTime() + 1, again));
    EXPECT_EQ(job.id, again.id);

    EXPECT_EQ(0, SyncUp_Instance()->tryUpload(again));
    const std::vector<VistrelItemRow> items = itemsTitled(title);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(path, items[0].lpath);
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, jobs.GetNextJob(VPLTime_GetWallClockTime() + 1, again));
    EXPECT_EQ((std::vector<std::string>{cpath}), proxy_->PathsOf(kVistrelId));
}

// An upload refused because the dataset already holds its name: the picture
// itself, gone up before without its answer reaching the engine (ended
// between the record and the queue's removal), is done; another file of
// that name keeps its place and the picture goes up under the first free
// "<stem>_<n>.<ext>", passing names the dataset or the queue hold.
TEST_F(BackupTest, AnUploadToANameTheDatasetHolds)
{
    constexpr uint64_t kTime = 1400000000;
    const uint64_t device = std::stoull(kDevice);
    struct Row {
        const char* name;
        std::vector<std::string> heldByOthers; // suffixes: "" the name itself, "_2" ...
        const char* heldByThis;                // the suffix an earlier upload of it got, or null
        const char* queuedForOther;            // a suffix another picture's job holds, or null
        const char* endsAt;
        // A suffix another device holds with a picture of this one's size
        // and time, or null.
        const char* heldByAnotherDevice = nullptr;
    };
    const Row rows[] = {
        {"answer lost", {}, "", nullptr, ""},
        {"another picture of the name", {""}, nullptr, nullptr, "_2"},
        {"the next names held too", {"", "_2"}, nullptr, "_3", "_4"},
        {"went up before under the next name", {""}, "_2", nullptr, "_2"},
        {"another device's picture of the same size and time", {}, nullptr, nullptr, "_2", ""},
    };
    SyncUpJobs jobs(SyncUpDir());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string stem = std::string(kDevice) + "/H" + std::to_string(&r - rows);
        const std::string path = Picture(root_.path() + "/roll" + std::to_string(&r - rows) + "/H" +
                                         std::to_string(&r - rows) + ".JPG");
        const std::string content = zaz::test::ReadFile(path);
        for (const std::string& suffix : r.heldByOthers)
            proxy_->AddFile(kVistrelId, stem + suffix + ".JPG", "another picture");
        if (r.heldByThis)
            proxy_->AddFile(kVistrelId, stem + r.heldByThis + ".JPG", content, kTime, device);
        const std::string othersPicture(content.size(), 'o');
        if (r.heldByAnotherDevice)
            proxy_->AddFile(kVistrelId, stem + r.heldByAnotherDevice + ".JPG", othersPicture, kTime, device + 1);
        if (r.queuedForOther) {
            ASSERT_EQ(0, SyncUp_AddJob(Picture(root_.path() + "/other/H.JPG"), 0, kTime, kTime, kVistrelId,
                                       stem + r.queuedForOther + ".JPG", 40));
        }
        const std::vector<std::string> before = proxy_->PathsOf(kVistrelId);
        ASSERT_EQ(0, SyncUp_AddJob(path, 0, kTime, kTime, kVistrelId, stem + ".JPG", 40));
        SyncUpJob job;
        // The dispatcher is asleep (the notification connection is down):
        // the test runs the job's uploads until it is gone.
        for (int attempt = 0; attempt < 3; attempt++) {
            std::vector<std::string> queued = QueuedJobs();
            auto mine = std::find_if(queued.begin(), queued.end(),
                                     [&](const std::string& q) { return q.rfind(path + " ->", 0) == 0; });
            if (mine == queued.end())
                break;
            ASSERT_EQ(0, jobs.GetNextJob(VPLTime_GetWallClockTime() + 1, job));
            while (job.opath != path) {
                ASSERT_EQ(0, jobs.TimestampJobDispatch(job.id, VPLTime_GetWallClockTime() + 2));
                ASSERT_EQ(0, jobs.GetNextJob(VPLTime_GetWallClockTime() + 1, job));
            }
            EXPECT_LE(0, SyncUp_Instance()->tryUpload(job));
        }
        for (const std::string& q : QueuedJobs())
            EXPECT_NE(0u, q.rfind(path + " ->", 0)) << q;
        const std::string at = stem + r.endsAt + ".JPG";
        EXPECT_EQ(content, proxy_->ContentOf(kVistrelId, at));
        // Nothing else was made; what others held keeps its bytes.
        std::vector<std::string> expected = before;
        if (std::find(expected.begin(), expected.end(), at) == expected.end())
            expected.push_back(at);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> after = proxy_->PathsOf(kVistrelId);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(expected, after);
        for (const std::string& suffix : r.heldByOthers)
            EXPECT_EQ("another picture", proxy_->ContentOf(kVistrelId, stem + suffix + ".JPG"));
        if (r.heldByAnotherDevice) {
            EXPECT_EQ(othersPicture, proxy_->ContentOf(kVistrelId, stem + r.heldByAnotherDevice + ".JPG"));
        }
        // The backup-stream item names the place the picture has.
        VistrelItemRow item;
        ASSERT_EQ(0, SyncDown_Instance()->Jobs()->FindVistrelItem(at, item));
        EXPECT_EQ(path, item.lpath);
        if (r.queuedForOther)
            jobs.RemoveJobsByDatasetIdLocalPathPrefix(kVistrelId, root_.path() + "/other/");
    }
}

// The connection's notice that comes after a pass found it down, before
// that pass goes to sleep, wakes the sleep: the pictures go up without
// waiting for the retry interval.
TEST_F(BackupTest, AConnectionNoticeDuringThePassThatFoundItDownIsNotLost)
{
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; })); // the start's pass, with nothing queued
    backup_test::OnNextConnectionCheck([] {
        backup_test::g_connected = true;
        SyncUp_NotifyConnectionChange(false);
    });
    const std::string cpath = std::string(kDevice) + "/IMG_2000.JPG";
    ASSERT_EQ(0, SyncUp_AddJob(Picture(root_.path() + "/roll/IMG_2000.JPG"), 0, 1, 1, kVistrelId, cpath, 40));
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty() && Status().status() == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC; }));
    EXPECT_TRUE(proxy_->Exists(kVistrelId, cpath));
}

// A request that comes while the sleeping engine looks its suspended
// dataset up (it was resumed meanwhile) ends the sleep that follows: the
// picture goes up without waiting for the retry interval.
TEST_F(BackupTest, ARequestDuringTheSuspendedLookUpIsNotLost)
{
    backup_test::g_connected = true;
    SetDatasets();
    AddDataset(kVistrelId, "Vistrel", 1, true);
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; })); // the start's pass, with nothing queued
    proxy_test::OnNextList([this] {
        SetDatasets();
        AddDataset(kVistrelId, "Vistrel", 1);
        SyncUp_NotifyConnectionChange(false);
    });
    const std::string cpath = std::string(kDevice) + "/IMG_2001.JPG";
    ASSERT_EQ(0, SyncUp_AddJob(Picture(root_.path() + "/roll/IMG_2001.JPG"), 0, 1, 1, kVistrelId, cpath, 40));
    ASSERT_TRUE(
        WaitFor([&] { return QueuedJobs().empty() && Status().status() == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC; }));
    EXPECT_TRUE(proxy_->Exists(kVistrelId, cpath));
}

// A sync-once request that comes after a pass found the connection down
// is not discarded by that pass's sleep, nor by an ordinary notice (the
// power mode's) that follows it: the picture goes up with the connection
// still down.
struct SyncOnceCase {
    const char* name;
    std::vector<bool> notices; // the overrideAnsCheck of each notice, in order
};

void PrintTo(const SyncOnceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncOnceTest : public BackupTest, public ::testing::WithParamInterface<SyncOnceCase> {};

TEST_P(SyncOnceTest, ASyncOnceDuringThePassThatFoundTheConnectionDownIsKept)
{
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; })); // the start's pass, with nothing queued
    backup_test::OnNextConnectionCheck([notices = GetParam().notices] {
        for (bool overrideAnsCheck : notices)
            SyncUp_NotifyConnectionChange(overrideAnsCheck);
    });
    const std::string cpath = std::string(kDevice) + "/IMG_2002.JPG";
    ASSERT_EQ(0, SyncUp_AddJob(Picture(root_.path() + "/roll/IMG_2002.JPG"), 0, 1, 1, kVistrelId, cpath, 40));
    ASSERT_TRUE(
        WaitFor([&] { return QueuedJobs().empty() && Status().status() == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC; }));
    EXPECT_TRUE(proxy_->Exists(kVistrelId, cpath));
}

INSTANTIATE_TEST_SUITE_P(Notices, SyncOnceTest,
                         ::testing::Values(SyncOnceCase{"Alone", {true}},
                                           SyncOnceCase{"ThenAnOrdinaryNotice", {true, false}}),
                         [](const ::testing::TestParamInfo<SyncOnceCase>& i) { return std::string(i.param.name); });

// While the notification connection is down no pass runs: the waiting
// pictures show as outstanding, not as done. When the connection returns
// they go up without any other call.
TEST_F(BackupTest, AStalledBackupShowsOutstandingAndResumesWhenTheConnectionReturns)
{
    uint64_t queue = 0;
    ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue));
    std::vector<std::string> cpaths;
    for (int i = 0; i < 10; i++) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        cpaths.push_back(std::string(kDevice) + "/" + name);
        ASSERT_EQ(0, SyncUp_AddJob(Picture(root_.path() + "/roll/" + name), 0, 1, 1, kVistrelId, cpaths.back(), 40));
    }
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; }));
    ccd::FeatureSyncStateSummary s = Status();
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, s.status());
    EXPECT_EQ(10u, s.pending_files());
    EXPECT_EQ(std::vector<int>{ccd::FEATURE_SYNC_STATE_TYPE_SYNCING}, reportedStates(queue));

    // The cache's notice that the connection is up.
    backup_test::g_connected = true;
    ASSERT_EQ(0, SyncUp_NotifyConnectionChange(false));
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty() && Status().status() == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC; }));
    for (const std::string& cpath : cpaths) {
        EXPECT_TRUE(proxy_->Exists(kVistrelId, cpath)) << cpath;
        EXPECT_EQ(1, proxy_->PutsOf(kVistrelId, cpath)) << cpath;
    }
    s = Status();
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, s.status());
    EXPECT_EQ(0u, s.pending_files());
    EXPECT_TRUE(QueuedJobs().empty());
    std::vector<int> states = reportedStates(queue);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, states.back());
}

// How the storage service is out of reach.
enum class OutOfReach { kUnavailable, kConnectionsRefused };

class UnreachableServiceTest : public BackupTest, public ::testing::WithParamInterface<OutOfReach> {
protected:
    void TearDown() override
    {
        if (refusing_ >= 0)
            close(refusing_);
        BackupTest::TearDown();
    }

    void SetReachable(bool reachable)
    {
        if (GetParam() == OutOfReach::kUnavailable) {
            proxy_->SetUnavailable(!reachable);
            return;
        }
        // The dataset's storage host on a port bound by no listener: every
        // connection to it is refused.
        if (refusing_ < 0) {
            refusing_ = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_LE(0, refusing_);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, bind(refusing_, (sockaddr*)&a, sizeof(a)));
            socklen_t len = sizeof(a);
            ASSERT_EQ(0, getsockname(refusing_, (sockaddr*)&a, &len));
            refusedPort_ = ntohs(a.sin_port);
        }
        SetDatasets();
        AddDataset(kVistrelId, "Vistrel", 1, false, reachable ? 0 : refusedPort_);
    }

    int refusing_ = -1;
    int refusedPort_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Ways, UnreachableServiceTest,
                         ::testing::Values(OutOfReach::kUnavailable, OutOfReach::kConnectionsRefused),
                         [](const ::testing::TestParamInfo<OutOfReach>& i) {
                             return i.param == OutOfReach::kUnavailable ? "Unavailable" : "ConnectionsRefused";
                         });

// Uploads that fail show as failures, are tried again after the pause, and
// the backup is done once they went up.
TEST_P(UnreachableServiceTest, FailedUploadsAreRetriedAfterThePause)
{
    backup_test::g_connected = true;
    SetReachable(false);
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; }));
    int before = Sleeps();
    for (int i = 0; i < 3; i++) {
        const std::string name = "P" + std::to_string(i) + ".jpg";
        ASSERT_EQ(0, SyncUp_AddJob(Picture(root_.path() + "/roll/" + name), 0, 1, 1, kVistrelId,
                                   std::string(kDevice) + "/" + name, 40));
    }
    // Each new job wakes the dispatcher; wait for the pass that saw all three.
    ASSERT_TRUE(WaitFor([&] {
        ccd::FeatureSyncStateSummary s = Status();
        return s.failed_files() == 3 && s.status() == ccd::FEATURE_SYNC_STATE_TYPE_FAILED && Sleeps() > before;
    }));
    EXPECT_EQ(0u, Status().pending_files());
    EXPECT_EQ(3u, QueuedJobs().size());

    // The service is back; the pause of the failed pass ends the next time
    // the clock passes it. No transfer runs while the dispatcher pauses: the
    // clock's waits are then its pause and the download engine's.
    SetReachable(true);
    ASSERT_TRUE(WaitFor([&] { return clock_->Waits() >= 2; }));
    clock_->Advance(longestPause());
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty(); }));
    ccd::FeatureSyncStateSummary s;
    ASSERT_TRUE(WaitFor([&] { return (s = Status()).status() == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC; }));
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, s.status());
    EXPECT_EQ(3u, proxy_->PathsOf(kVistrelId).size());
    EXPECT_TRUE(QueuedJobs().empty());
}

// An upload whose answer stalls is ended by the transfer's idle time-out on
// the engine's clock, counted as failed, and tried again after the pause.
TEST_F(BackupTest, AStalledUploadEndsAtTheIdleTimeOutAndIsRetried)
{
    backup_test::g_connected = true;
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; }));
    // The stand-in's thread holds the answer until the gate opens; what it
    // touches is shared with it, never on this test's stack.
    familysvc::Gate gate;
    struct Opener {
        familysvc::Gate gate;
        ~Opener() { gate.open(); }
    } opener{gate};
    auto stalled = std::make_shared<std::atomic<int>>(0);
    Reply held = status(200);
    held.beforePiece = [gate, stalled](size_t) {
        (*stalled)++;
        gate.wait(300000);
    };
    proxy_->ScriptRoute("PUT", "data", held);

    const int before = Sleeps();
    const std::string cpath = std::string(kDevice) + "/stalled.jpg";
    const std::string picture = Picture(root_.path() + "/roll/stalled.jpg");
    ASSERT_EQ(0, SyncUp_AddJob(picture, 0, 1, 1, kVistrelId, cpath, 40));
    ASSERT_TRUE(WaitFor([&] { return stalled->load() >= 1; }));
    // Time passes with nothing arriving; the dispatcher's pause after the
    // failed pass is the sign the transfer was given up. A second at a time,
    // so the pause that follows is still running when the loop ends.
    ASSERT_TRUE(WaitFor([&] {
        if (Sleeps() > before)
            return true;
        clock_->Advance(kSecond);
        return false;
    }));
    ccd::FeatureSyncStateSummary s = Status();
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_FAILED, s.status());
    EXPECT_EQ(1u, s.failed_files());
    EXPECT_EQ(1u, QueuedJobs().size());
    EXPECT_FALSE(proxy_->Exists(kVistrelId, cpath));

    gate.open();
    clock_->Advance(60 * kSecond);
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty(); }));
    EXPECT_EQ(1, stalled->load());
    EXPECT_EQ(1, proxy_->PutsOf(kVistrelId, cpath));
    EXPECT_EQ(zaz::test::ReadFile(picture), proxy_->ContentOf(kVistrelId, cpath));
}

// A picture rewritten while its upload was under way (same size, new
// bytes) is not recorded as what went up: it goes up again after the pause,
// and the backup holds the picture as it is.
TEST_F(BackupTest, APictureRewrittenDuringItsUploadGoesUpAgain)
{
    backup_test::g_connected = true;
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; }));
    const std::string cpath = std::string(kDevice) + "/edited.jpg";
    const std::string picture = Picture(root_.path() + "/roll/edited.jpg");
    // Taken an hour ago, so the rewrite's times differ at any clock tick.
    struct timespec hourAgo[2];
    ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &hourAgo[0]));
    hourAgo[0].tv_sec -= 3600;
    hourAgo[1] = hourAgo[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, picture.c_str(), hourAgo, 0));
    const std::string edited(zaz::test::ReadFile(picture).size(), 'e');
    auto puts = std::make_shared<std::atomic<int>>(0);
    // The first PUT has read the old bytes when the picture is rewritten.
    proxy_->WatchRoute("PUT", "data", [picture, edited, puts](const familysvc::Request&) {
        if ((*puts)++ == 0)
            zaz::test::WriteFile(picture, edited);
    });

    const int before = Sleeps();
    ASSERT_EQ(0, SyncUp_AddJob(picture, 0, 1, 1, kVistrelId, cpath, 40));
    ASSERT_TRUE(WaitFor([&] { return Sleeps() > before; }));
    EXPECT_FALSE(proxy_->Exists(kVistrelId, cpath));
    EXPECT_EQ(1u, QueuedJobs().size());

    clock_->Advance(longestPause());
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty(); }));
    EXPECT_EQ(2, puts->load());
    EXPECT_EQ(edited, proxy_->ContentOf(kVistrelId, cpath));
    VistrelItemRow item;
    ASSERT_EQ(0, SyncDown_Instance()->Jobs()->FindVistrelItem(cpath, item));
    EXPECT_EQ(picture, item.lpath);
}

// A queue that cannot be read does not end the dispatcher: it pauses, tries
// again, and every call still answers.
TEST_F(BackupTest, AnUnreadableQueueLeavesTheDispatcherGoing)
{
    backup_test::g_connected = true;
    ASSERT_TRUE(WaitFor([&] { return Sleeps() >= 1; }));
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((SyncUpDir() + "db").c_str(), &db));
    sqlite3_busy_timeout(db, 10000);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "ALTER TABLE su_job RENAME TO su_job_away", nullptr, nullptr, nullptr));

    int before = Sleeps();
    ASSERT_EQ(0, SyncUp_NotifyConnectionChange(true));
    ASSERT_TRUE(WaitFor([&] { return Sleeps() > before; }));
    ccd::FeatureSyncStateSummary s;
    EXPECT_NE(0, SyncUp_QueryStatus(proxy_test::kUserId, ccd::SYNC_FEATURE_VISTREL_UPLOAD, s));

    // The queue back: the new job wakes the dispatcher, which uploads it.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "ALTER TABLE su_job_away RENAME TO su_job", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ASSERT_EQ(0, SyncUp_AddJob(Picture(root_.path() + "/roll/late.jpg"), 0, 1, 1, kVistrelId,
                               std::string(kDevice) + "/late.jpg", 40));
    ASSERT_TRUE(WaitFor([&] { return proxy_->Exists(kVistrelId, std::string(kDevice) + "/late.jpg"); }));
}

TEST_F(BackupTest, CallsWithoutAnEngineAnswerNotRunning)
{
    ASSERT_EQ(0, SyncUp_Stop(false));
    ccd::FeatureSyncStateSummary s;
    s.set_pending_files(7);
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, SyncUp_QueryStatus(proxy_test::kUserId, ccd::SYNC_FEATURE_VISTREL_UPLOAD, s));
    EXPECT_EQ(7u, s.pending_files());
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, SyncUp_AddJob("/x.jpg", 0, 1, 1, kVistrelId, "1/x.jpg", 40));
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, SyncUp_NotifyConnectionChange(false));
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, SyncUp_Stop(false));
    ASSERT_EQ(0, SyncUp_Start(proxy_test::kUserId));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, SyncUp_QueryStatus(99, ccd::SYNC_FEATURE_VISTREL_UPLOAD, s));
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, SyncUp_QueryStatus(proxy_test::kUserId, ccd::SyncFeature_t(81), s));
}

} // namespace
} // namespace sync_up_engine_test
