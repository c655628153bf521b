// Change detection through the dispatcher: the backup-stream and shared
// datasets' change lists served by the storage stand-in, each cycle
// bringing the files down, following deletions, and reading a page again
// when it could not be applied whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <set>

#include "EventManagerPb.h"
#include "ccd_error.h"
#include "faults.h"
#include "photo_sync_down_engine_fixture.h"
#include "sqlite_faults.h"
#include "sync_down_pages.h"

namespace changes_test {
namespace {

using namespace engine_test;

// Registered next to the photo dataset in SetUp, so a test can wake the dispatcher for one dataset
// without having the other one's change list read.
constexpr uint64_t kSwmId = 521;

// Needs no engine. The part up to the first slash is dropped, the part up to the second is the
// album, and the whole rest is the title, further slashes included. In
// "lowres/Trip/20130102_112233_2.jpg" the taken time joins date and time to 20130102112233 and the
// "_2" suffix does not reach the number.
TEST(VistrelNameTest, AlbumTitleAndTakenTime)
{
    const struct {
        const char* name;
        const char* album;
        const char* title;
        // 0 when the title gives no time: it starts with something other than a digit, has no ".",
        // or the name has no second slash.
        uint64_t takenTime;
    } cases[] = {
        {"photos/Album/20130102_112233.jpg", "Album", "20130102_112233.jpg", 20130102112233ULL},
        {"lowres/Trip/20130102_112233_2.jpg", "Trip", "20130102_112233_2.jpg", 20130102112233ULL},
        {"photos/A/IMG_0001.JPG", "A", "IMG_0001.JPG", 0},
        {"photos/A/123.jpg", "A", "123.jpg", 123},
        {"photos/A/20130102", "A", "20130102", 0}, // no "."
        {"photos/20130102_112233.jpg", "", "", 0},  // no second "/"
        {"photos//x.y", "", "x.y", 0},
        {"photos/A/b/20130102_112233.jpg", "A", "b/20130102_112233.jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VistrelNameParts parts = VistrelDown_ParseName(c.name);
        EXPECT_EQ(c.album, parts.albumName);
        EXPECT_EQ(c.title, parts.title);
        EXPECT_EQ(c.takenTime, parts.takenTime);
    }
}

class ChangesTest : public SyncDownEngineTest {
protected:
    void SetUp() override
    {
        SyncDownEngineTest::SetUp();
        AddDataset(kSwmId, "Shared with me", 21);
        // Paths the tests read from. Of the two, only the low resolution one is put into the
        // player's details below.
        lowDir_ = root_.path() + "/pictures/low";
        thumbDir_ = root_.path() + "/pictures/thumb";
        // The cached player details are shared with the running engine, so they are changed only
        // under the cache's write lock.
        ASSERT_EQ(0, Cache_LockWrite());
        auto* details = ActivePlayerList[0].cachedData.mutable_details();
        details->add_camera_download_low_res_dirs()->set_dir(lowDir_);
        // With this off a cycle asks for no photo changes at all, see IndexSyncDownOffAsksNothing.
        details->set_enable_index_syncdown(true);
        Cache_Unlock();
        char dir[1024];
        CCDStorage_GetUserSharedWithMeDir(kUserId, sizeof(dir), dir);
        swmDir_ = dir;
        s_connected = true;
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
    }

    // gtest runs this even after a fatal failure in SetUp, so queue_ may still be 0 here. The
    // queue goes before the base fixture is taken down.
    void TearDown() override
    {
        EventManagerPb_DestroyQueue(queue_);
        SyncDownEngineTest::TearDown();
    }

    // Notifies the dataset and waits for the cycle that examined it.
    void Cycle(uint64_t datasetId)
    {
        // A failed ASSERT here only leaves this helper, not the calling test, which goes on to its
        // own checks.
        ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(datasetId, 0));
        // WaitCycle takes the number of a cycle counted from the start of the test and returns the
        // dataset that cycle examined. A test that lets a cycle pass without raising cycles_seen_
        // would make the next Cycle() match that older one.
        ASSERT_EQ(datasetId, WaitCycle(++cycles_seen_));
    }

    // The result code is dropped and the version starts at 0, so 0 is also what a test sees before
    // any page of the dataset has been applied.
    uint64_t Version(uint64_t datasetId)
    {
        uint64_t version = 0;
        Engine()->Jobs()->GetDatasetVersion(datasetId, version);
        return version;
    }

    std::vector<ccd::CcdiEvent> Events()
    {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        EventManagerPb_GetEvents(queue_, -1, 0, &events);
        return std::vector<ccd::CcdiEvent>(events.begin(), events.end());
    }

    // Takes the requests recorded since the last take and keeps those for change lists, so
    // downloads made in the same cycle do not disturb an exact comparison. The others are gone
    // after this call. Tests call TakeRequests() first to drop what earlier steps asked.
    std::vector<std::string> ChangeRequests()
    {
        std::vector<std::string> out;
        // The filter looks at the path, but the target is returned because it also holds the query
        // with changeSince.
        for (const familysvc::Request& r : TakeRequests())
            if (r.path.find("/datasetchanges/") != std::string::npos)
                out.push_back(r.target);
        return out;
    }

    std::string lowDir_;
    std::string thumbDir_;
    std::string swmDir_;
    uint64_t queue_ = 0;
    size_t cycles_seen_ = 0;
};

std::string photoName(int i)
{
    char name[64];
    // The index fills the seconds, so photoName(7) ends in 20130102_112207.jpg and its taken time
    // is 20130102112200 + 7. From 100 on the number would get a fifteenth digit and that sum would
    // no longer hold.
    snprintf(name, sizeof(name), "Trip/20130102_1122%02d.jpg", i);
    return name;
}

TEST_F(ChangesTest, PublishedPhotosComeDownWithRowsAndEvents)
{
    constexpr int kPhotos = 30;
    std::vector<uint64_t> ids;
    // Sizes and contents differ from photo to photo and between the two resolutions, so a file
    // written under the wrong name or into the wrong folder fails the comparison.
    for (int i = 0; i < kPhotos; i++)
        ids.push_back(proxy_->PublishPhoto(kVistrelId, photoName(i), pattern(3000 + i, i), pattern(300 + i, i),
                                           "preview-" + std::to_string(i)));
    // One cycle both reads the change list and runs the jobs it yields, so files and rows can be
    // checked as soon as it ends.
    Cycle(kVistrelId);

    for (int i = 0; i < kPhotos; i++) {
        SCOPED_TRACE(photoName(i));
        EXPECT_EQ(pattern(3000 + i, i), zaz::test::ReadFile(fullDir_ + "/" + photoName(i)));
        EXPECT_EQ(pattern(300 + i, i), zaz::test::ReadFile(lowDir_ + "/" + photoName(i)));
        EXPECT_EQ("preview-" + std::to_string(i), zaz::test::ReadFile(thumbDir_ + "/" + photoName(i)));
        VistrelItemRow full, low, thumb;
        // A photo has three rows, told apart by the prefix of the name. The low resolution and
        // thumbnail rows point back through origCompId to the component id that PublishPhoto
        // returned.
        ASSERT_EQ(0, Engine()->Jobs()->FindVistrelItem("photos/" + photoName(i), full));
        EXPECT_EQ(ids[i], full.compId);
        EXPECT_EQ(proxy_->RevisionOf(kVistrelId, "photos/" + photoName(i)), full.rev);
        EXPECT_EQ("Trip", full.albumName);
        EXPECT_EQ(20130102112200ULL + (uint64_t)i, full.takenTime);
        EXPECT_EQ(fullDir_ + "/" + photoName(i), full.lpath);
        EXPECT_EQ(77u, full.originDev);
        ASSERT_EQ(0, Engine()->Jobs()->FindVistrelItem("lowres/" + photoName(i), low));
        EXPECT_EQ(ids[i], low.origCompId) << "low resolution linked to its photo";
        ASSERT_EQ(0, Engine()->Jobs()->FindVistrelItem("thumbnail/" + photoName(i), thumb));
        EXPECT_EQ(2u, thumb.fileType);
        EXPECT_EQ(ids[i], thumb.origCompId);
    }
    EXPECT_GT(Version(kVistrelId), 0u);
    EXPECT_FALSE(Engine()->VistrelRecheckNeeded());

    bool updated = false;
    std::vector<int> fullResStates;
    // Only the first and the last state are compared below, so the number of status events in
    // between is left open.
    for (const ccd::CcdiEvent& e : Events()) {
        if (e.has_vistreldb_updated() && e.vistreldb_updated().dataset_id() == kVistrelId)
            updated = true;
        if (e.has_sync_feature_status_change() && e.sync_feature_status_change().feature() == 50)
            fullResStates.push_back(e.sync_feature_status_change().status().status());
    }
    EXPECT_TRUE(updated);
    // Fatal, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(fullResStates.empty());
    EXPECT_EQ(2, fullResStates.front());
    EXPECT_EQ(1, fullResStates.back());

    // Nothing new: the next cycle asks from the stored version and adds no job.
    const uint64_t version = Version(kVistrelId);
    // Drops the first cycle's requests. The comparison with a list of one then also shows that a
    // single request was enough: with a stored version of 90 it would carry changeSince=90.
    TakeRequests();
    Cycle(kVistrelId);
    EXPECT_EQ((std::vector<std::string>{"/vcs/datasetchanges/500?changeSince=" + std::to_string(version) +
                                        "&max=500&includeDeleted=true"}),
              ChangeRequests());
}

TEST_F(ChangesTest, PhotoDeletedInTheCloudLeavesNoLocalCopyOrRow)
{
    uint64_t gone = proxy_->PublishPhoto(kVistrelId, photoName(1), "full-1", "low-1", "thumb-1");
    proxy_->PublishPhoto(kVistrelId, photoName(2), "full-2", "low-2", "thumb-2");
    Cycle(kVistrelId);
    ASSERT_TRUE(exists(fullDir_ + "/" + photoName(1)));

    // Only the photo and its low resolution copy are deleted in the cloud. The local thumbnail
    // must go all the same, since it belongs to the photo's row.
    proxy_->DeleteFile(kVistrelId, "photos/" + photoName(1));
    proxy_->DeleteFile(kVistrelId, "lowres/" + photoName(1));
    Cycle(kVistrelId);
    for (const std::string& dir : {fullDir_, lowDir_, thumbDir_}) {
        EXPECT_FALSE(exists(dir + "/" + photoName(1))) << dir;
        EXPECT_TRUE(exists(dir + "/" + photoName(2))) << dir;
    }
    VistrelItemRow row;
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Engine()->Jobs()->FindVistrelItemByCompId(gone, row));
    EXPECT_EQ(0, Engine()->Jobs()->FindVistrelItem("photos/" + photoName(2), row));
    // Both start at 1 so that a call that left them untouched would fail the check. The unsigned
    // sum is 0 here only when no delete job is waiting and none has failed.
    uint32_t pending = 1, failed = 1;
    ASSERT_EQ(0, Engine()->Jobs()->GetDeleteJobCount(0, pending, failed));
    EXPECT_EQ(0u, pending + failed);
}

// A body cut during a download leaves no partial file; the job is tried
// again in the next cycle and the photo comes down whole.
TEST_F(ChangesTest, CutBodyIsRetriedAndNoPartialFileIsLeft)
{
    const std::string content = pattern(100000, 7);
    proxy_->PublishPhoto(kVistrelId, photoName(1), content, "low", "thumb");
    familysvc::Reply cut = dataReply(200, content);
    cut.cutAfter = 40000;
    proxy_->ScriptRoute("GET", "data", cut);
    Cycle(kVistrelId);
    const std::string path = fullDir_ + "/" + photoName(1);
    EXPECT_FALSE(exists(path));
    // The failed job does not hold up the others of the cycle: the low resolution copy is already
    // in place.
    EXPECT_EQ("low", zaz::test::ReadFile(lowDir_ + "/" + photoName(1)));

    // The dispatcher has to be in its timed wait before the clock moves. If it were still
    // finishing the cycle, it could begin its wait after the jump and sleep through it.
    WaitDispatcherWaiting();
    clock_->Advance(900 * kSecond);
    // 0 because this cycle was started by the timer and examined no dataset; it only took up the
    // job left over. The count is raised by hand since Cycle() is not used.
    EXPECT_EQ(0u, WaitCycle(++cycles_seen_));
    EXPECT_EQ(content, zaz::test::ReadFile(path));
    EXPECT_TRUE(filesIn(sdDir_ + "tmp").size() <= 1u) << "only the on-demand cache folder stays";
}

// Killed at sampled write points of a cycle that brings photos down, the
// engine of the next start completes them: every photo whole, no partial
// file anywhere, no job left. The cut just after the first copy-back's
// rename (the file in place, its job still stored) is always among them.
TEST_F(ChangesTest, KilledAtAnyWriteTheNextStartCompletesEveryPhoto)
{
    constexpr int kPhotos = 2;
    for (int i = 0; i < kPhotos; i++)
        proxy_->PublishPhoto(kVistrelId, photoName(i), pattern(20000 + i, i), pattern(2000 + i, i),
                             "thumb-" + std::to_string(i));
    // The fixture's engine must be down before its store is wiped, and the child must not inherit
    // one that is running.
    ASSERT_EQ(0, SyncDown_Stop(false));
    SyncDown_WaitForDispatchers();
    const std::string pictures = root_.path() + "/pictures";
    // The error code overload does not throw, so a folder that does not exist yet is no problem.
    auto wipe = [&] {
        std::error_code ec;
        fs::remove_all(sdDir_, ec);
        fs::remove_all(pictures, ec);
    };
    // One cycle from a start; false when it never ended.
    auto cycle = [&] {
        if (SyncDown_Start(kUserId) != 0)
            return false;
        // The rounds repeat in one test, so the end of a cycle is seen as growth over the count
        // read just before the notification, not as a fixed cycle number. The child inherits the
        // parent's count and works the same way.
        const size_t before = Cycles();
        SyncDown_NotifyDatasetContentChange(kVistrelId, 0);
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives up after kLimit and returns false, so a cycle that hangs shows up as a failure and
        // not as a stuck test.
        return cond_.wait_for(lock, kLimit, [&] { return cycles_.size() > before; });
    };
    auto stop = [] {
        SyncDown_Stop(false);
        SyncDown_WaitForDispatchers();
    };

    wipe();
    // A run without faults that counts the write points of one whole cycle and the stop after it.
    // The cuts are then spread over that number.
    const int points = zaz::faults::CountPoints([&] {
        EXPECT_TRUE(cycle());
        stop();
    });
    ASSERT_GT(points, 0);
    std::vector<zaz::faults::CrashPoint> cuts = zaz::faults::WritePointCuts(points, 6, 15);
    cuts.push_back({"rename", 1, true});
    for (const zaz::faults::CrashPoint& cut : cuts) {
        SCOPED_TRACE(cut.Name());
        wipe();
        // The crash happens in a child process, so the test itself survives and finds on disk just
        // what the killed engine left behind.
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            // _exit skips destructors and exit handlers, so the child neither tidies up after the
            // engine nor runs the test's own teardown. Status 3 says the cycle never ended.
            _exit(cycle() ? 0 : 3);
        });
        // 0 is accepted because a cut may lie past the end of the cycle: the counted run included
        // a stop, the child exits without one.
        ASSERT_TRUE(status == zaz::faults::kCrashStatus || status == 0) << status;
        // Jobs the killed cycle dispatched are offered again after its start.
        clock_->Advance(kSecond);
        // No wipe before this start: the engine has to go on from the store and files of the
        // killed one.
        ASSERT_TRUE(cycle());
        stop();
        // Every photo in place: no job is left to be tried again.
        sqlite3* db = nullptr;
        // The store is read through a separate read-only connection, after stop() has waited for
        // the dispatchers, so no write is under way.
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((sdDir_ + "db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM sd_job", -1, &stmt, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
        EXPECT_EQ(0, sqlite3_column_int(stmt, 0)) << "a job stayed";
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        for (int i = 0; i < kPhotos; i++) {
            EXPECT_EQ(pattern(20000 + i, i), zaz::test::ReadFile(fullDir_ + "/" + photoName(i)));
            EXPECT_EQ(pattern(2000 + i, i), zaz::test::ReadFile(lowDir_ + "/" + photoName(i)));
            EXPECT_EQ("thumb-" + std::to_string(i), zaz::test::ReadFile(thumbDir_ + "/" + photoName(i)));
        }
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(pictures))
            files += e.is_regular_file() ? 1 : 0;
        // With two photos this is 2 * 3 = 6: full size, low resolution and thumbnail. The walk
        // covers all folders below pictures, so a leftover under any name raises the count.
        EXPECT_EQ((size_t)kPhotos * 3, files) << "a partial or stray file";
        EXPECT_TRUE(filesIn(sdDir_ + "tmp").size() <= 1u) << "a download file stayed";
    }
    // Each round ends with a stop, so an engine is started once more to leave the fixture as the
    // test found it.
    ASSERT_EQ(0, SyncDown_Start(kUserId));
}

TEST_F(ChangesTest, IndexSyncDownOffAsksNothing)
{
    ASSERT_EQ(0, Cache_LockWrite());
    ActivePlayerList[0].cachedData.mutable_details()->set_enable_index_syncdown(false);
    Cache_Unlock();
    proxy_->PublishPhoto(kVistrelId, photoName(1), "full", "low", "thumb");
    TakeRequests();
    Cycle(kVistrelId);
    EXPECT_TRUE(ChangeRequests().empty());
    // The cycle ends without having looked at the photos. The recheck flag keeps that in mind,
    // whereas after an applied page it is false.
    EXPECT_TRUE(Engine()->VistrelRecheckNeeded());
    EXPECT_EQ(0u, Version(kVistrelId));
    EXPECT_FALSE(exists(fullDir_ + "/" + photoName(1)));
}

// A shared file follows its share: downloaded (its preview), replaced when
// it changes, removed when unshared; names that leave the folder are
// skipped.
TEST_F(ChangesTest, SharedFileFollowsItsShare)
{
    const std::string name = "Holiday/beach.jpg";
    uint64_t compId = proxy_->Share(kSwmId, name, "bytes-1", {"ann@x.org", "bob@y.org"}, "meta", "pic-1");
    // These two entries sit in the same change list as the good file, so the test also shows that
    // skipping them does not stop the page.
    proxy_->Share(kSwmId, "../../escaped.jpg", "bad", {"ann@x.org"}, "", "bad-preview");
    proxy_->Share(kSwmId, "a/../../../up.jpg", "bad", {"ann@x.org"}, "", "bad-preview");
    Cycle(kSwmId);
    // The file in the folder holds the preview, not the shared bytes.
    EXPECT_EQ("pic-1", zaz::test::ReadFile(swmDir_ + "/" + name));
    SharedFilesItem item;
    ASSERT_EQ(0, Engine()->Jobs()->sharedFilesItemGet(kSwmId, compId, item));
    EXPECT_EQ(82u, item.feature);
    EXPECT_EQ("ann@x.org,bob@y.org", item.recipientList);
    EXPECT_EQ(proxy_->RevisionOf(kSwmId, name), item.revision);
    EXPECT_EQ("meta", item.opaqueMetadata);
    EXPECT_TRUE(item.thumbDownloaded);
    EXPECT_EQ(name, item.relThumbPath);
    // In "a/../../../up.jpg" the first ".." cancels "a" and two remain, so it would land two
    // levels above the folder, as "../../escaped.jpg" would. The level in between is checked as
    // well.
    for (const std::string& outside : {swmDir_ + "/../escaped.jpg", root_.path() + "/escaped.jpg",
                                       swmDir_ + "/../../escaped.jpg", swmDir_ + "/../../up.jpg",
                                       swmDir_ + "/../up.jpg"})
        EXPECT_FALSE(exists(outside)) << outside;

    proxy_->Share(kSwmId, name, "bytes-2", {"ann@x.org"}, "meta", "pic-2");
    Cycle(kSwmId);
    EXPECT_EQ("pic-2", zaz::test::ReadFile(swmDir_ + "/" + name));
    ASSERT_EQ(0, Engine()->Jobs()->sharedFilesItemGet(kSwmId, compId, item));
    EXPECT_EQ(proxy_->RevisionOf(kSwmId, name), item.revision);
    EXPECT_EQ("ann@x.org", item.recipientList);

    proxy_->DeleteFile(kSwmId, name);
    Cycle(kSwmId);
    EXPECT_FALSE(exists(swmDir_ + "/" + name));
    EXPECT_EQ(CCD_ERROR_NO_SHARED_FILE, Engine()->Jobs()->sharedFilesItemGet(kSwmId, compId, item));
    SyncDownJob job;
    // The removal must leave no job behind either, or a later cycle would still work on a file
    // that is no longer shared.
    EXPECT_EQ(CCD_ERROR_NO_SHARED_FILE, Engine()->Jobs()->getJobByCompIdAndDatasetId(compId, kSwmId, job));
}

// 1,100 deletions in three pages, a few of them of photos held here; the
// first delete job of the second page cannot be written (disk full): that
// page is read again in a later cycle and the version stays before it
// meanwhile.
TEST_F(ChangesTest, PageWithAFailedWriteIsReadAgain)
{
    zaz::faults::InstallSqliteFaultVfs();
    // The store opened in SetUp does not pass through the fault layer installed just now. Stop and
    // start open it again.
    ASSERT_EQ(0, SyncDown_Stop(false));
    SyncDown_WaitForDispatchers();
    ASSERT_EQ(0, SyncDown_Start(kUserId));
    constexpr int kChanges = 1100;
    // The pages hold ids 1 to 500, 501 to 1000 and 1001 to 1100, and these ids lie at or near
    // their edges. 501 is the first held one of the second page, so its delete job is the first to
    // be written there.
    const std::set<uint64_t> held = {1, 499, 501, 502, 1000, 1001, 1100};
    std::vector<familysvc::ChangeEntry> entries;
    for (int i = 1; i <= kChanges; i++) {
        familysvc::ChangeEntry e;
        e.name = "photos/P/" + std::to_string(i) + ".jpg";
        e.compId = (uint64_t)i;
        e.isDeleted = true;
        entries.push_back(e);
        // A deletion of something that has no row here needs no delete job. Such entries only fill
        // up the pages.
        if (!held.count(e.compId))
            continue;
        VistrelItemRow row;
        row.compId = e.compId;
        row.name = e.name;
        row.rev = 1;
        uint64_t rowId = 0;
        bool bySyncUp = false;
        ASSERT_EQ(0, Engine()->Jobs()->AddVistrelItem(row, rowId, bySyncUp));
    }
    // from and to are positions in entries, with to left out: page(500, 1000, 1000) carries ids
    // 501 to 1000. next is the version to go on from. 0 means no further page, and the stored
    // version then becomes kChanges.
    auto page = [&](int from, int to, uint64_t next) {
        return familysvc::ChangePage(kChanges, next,
                                     std::vector<familysvc::ChangeEntry>(entries.begin() + from, entries.begin() + to));
    };
    Meeting meeting(2);
    familysvc::Reply second = page(500, 1000, 1000);
    proxy_->ScriptRoute("GET", "datasetchanges", page(0, 500, 500));
    // Replies are used in the order they are scripted. This one is held after 1024 bytes, which
    // gives the test time to set the fault after the first page is stored and before the second is
    // applied. The same page follows once more for the retry.
    proxy_->ScriptRoute("GET", "datasetchanges", meeting.Hold(second, 1024));
    proxy_->ScriptRoute("GET", "datasetchanges", second);
    proxy_->ScriptRoute("GET", "datasetchanges", page(1000, 1100, 0));
    TakeRequests();

    // Cycle() would wait for the end, but the test has to step in while the second page is on its
    // way.
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(kVistrelId, 0));
    ASSERT_TRUE(meeting.WaitArrived(1));
    {
        zaz::faults::Faults faults;
        // Only the first sync from here on fails, which is the one for the delete job of 501. The
        // fault ends with this block, before the retry.
        faults.FailNth("fsync", 1, ENOSPC);
        meeting.Open();
        ASSERT_EQ(kVistrelId, WaitCycle(1));
    }
    // The version stays at 500 although other entries of the page were applied. Moving it on would
    // mean that 501 is never offered again.
    EXPECT_EQ(500u, Version(kVistrelId));
    VistrelItemRow row;
    EXPECT_EQ(0, Engine()->Jobs()->FindVistrelItemByCompId(501, row)) << "its deletion was lost";
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Engine()->Jobs()->FindVistrelItemByCompId(499, row));
    // The entries after the failed one were still worked through. Reading the page again does no
    // harm to those already deleted.
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Engine()->Jobs()->FindVistrelItemByCompId(502, row));

    // The dataset is examined again after the retry interval.
    WaitDispatcherWaiting();
    clock_->Advance(900 * kSecond);
    // Here the timed cycle does report a dataset, because its change list is due again, unlike a
    // cycle that only retries a download.
    EXPECT_EQ(kVistrelId, WaitCycle(2));
    EXPECT_EQ((uint64_t)kChanges, Version(kVistrelId));
    for (uint64_t id : held)
        EXPECT_EQ(CCD_ERROR_NOT_FOUND, Engine()->Jobs()->FindVistrelItemByCompId(id, row)) << id;
    const std::string q = "&max=500&includeDeleted=true";
    // The first request has no changeSince because no version is stored yet. The third page is
    // asked for only after the second has been applied whole, so it appears once, at the end.
    EXPECT_EQ((std::vector<std::string>{"/vcs/datasetchanges/500?max=500&includeDeleted=true",
                                        "/vcs/datasetchanges/500?changeSince=500" + q,
                                        "/vcs/datasetchanges/500?changeSince=500" + q,
                                        "/vcs/datasetchanges/500?changeSince=1000" + q}),
              ChangeRequests());
}

// A page of new photos whose store write fails part way (a database page
// written to the disk, or the sync that makes them last) is rolled back
// whole: no row, job or file of it stays and the version stays before it.
// The page is read again from the same version after the retry interval,
// and every photo then comes down with each of its rows once.
TEST_F(ChangesTest, APageOfPhotosWhoseWriteFailsIsRolledBackAndReadAgainWhole)
{
    // SQLite's syncs are fault points too, once the store is reopened.
    zaz::faults::InstallSqliteFaultVfs();
    // Opens the store again, now through the fault layer.
    ASSERT_EQ(0, SyncDown_Stop(false));
    SyncDown_WaitForDispatchers();
    ASSERT_EQ(0, SyncDown_Start(kUserId));
    const struct {
        const char* name;
        const char* call;
        int nth;
    } cases[] = {
        {"the first page write fails", "pwrite", 1},
        {"a page write half way fails", "pwrite", 12},
        {"the sync that makes the page last fails", "fsync", 1},
    };
    constexpr int kPhotos = 30;
    // Part of each photo's path, so photo(3) in round 1 is "R1/Trip/20130102_112203.jpg". Files
    // and rows of an earlier round can then not pass for those of this one.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 in the first round and above 0 later, as each round ends with its page applied.
        const uint64_t start = Version(kVistrelId);
        auto photo = [&](int i) { return "R" + std::to_string(round) + "/" + photoName(i); };
        for (int i = 0; i < kPhotos; i++)
            proxy_->PublishPhoto(kVistrelId, photo(i), pattern(1000 + i, i), pattern(100 + i, i),
                                 "thumb-" + std::to_string(i));
        TakeRequests();
        // Each round runs two cycles, the failed one and the retry, so the waits below count from
        // here.
        const size_t before = Cycles();
        {
            // Nothing before the page writes the store in the cycle.
            zaz::faults::Faults faults;
            faults.FailNth(c.call, c.nth, EIO);
            ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(kVistrelId, 0));
            ASSERT_EQ(kVistrelId, WaitCycle(before + 1));
        }
        EXPECT_EQ(start, Version(kVistrelId));
        for (int i = 0; i < kPhotos; i++) {
            VistrelItemRow row;
            // All three prefixes are tried: a single row that stayed would show that the page was
            // stored in part.
            for (const char* prefix : {"photos/", "lowres/", "thumbnail/"})
                EXPECT_EQ(CCD_ERROR_NOT_FOUND, Engine()->Jobs()->FindVistrelItem(prefix + photo(i), row))
                    << prefix << photo(i) << " stayed of the failed page";
            EXPECT_FALSE(exists(fullDir_ + "/" + photo(i)));
        }
        uint32_t pending = 1, failed = 1;
        ASSERT_EQ(0, Engine()->Jobs()->GetJobCountByFeature(50, 0, pending, failed));
        EXPECT_EQ(0u, pending + failed) << "a job of the failed page stayed";

        WaitDispatcherWaiting();
        clock_->Advance(900 * kSecond);
        ASSERT_EQ(kVistrelId, WaitCycle(before + 2));
        EXPECT_GT(Version(kVistrelId), start);
        // The failed page did not move the version, so both cycles must send the very same
        // request. Without a stored version the changeSince part is left out.
        const std::string first = "/vcs/datasetchanges/500?" +
                                  (start == 0 ? std::string() : "changeSince=" + std::to_string(start) + "&") +
                                  "max=500&includeDeleted=true";
        EXPECT_EQ((std::vector<std::string>{first, first}), ChangeRequests()) << "the page read again from the start";
        for (int i = 0; i < kPhotos; i++) {
            SCOPED_TRACE(photo(i));
            EXPECT_EQ(pattern(1000 + i, i), zaz::test::ReadFile(fullDir_ + "/" + photo(i)));
            EXPECT_EQ(pattern(100 + i, i), zaz::test::ReadFile(lowDir_ + "/" + photo(i)));
            EXPECT_EQ("thumb-" + std::to_string(i), zaz::test::ReadFile(thumbDir_ + "/" + photo(i)));
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((sdDir_ + "db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
        sqlite3_stmt* stmt = nullptr;
        // Shared by two of the counts below and limited to this round's folder. Equal numbers of
        // rows and of distinct names, 3 * 30 = 90, show that reading the page twice stored no row
        // twice. The count of jobs covers the whole table.
        const std::string rows = "FROM vistrel WHERE name LIKE '%/R" + std::to_string(round) + "/%'";
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                                ("SELECT (SELECT COUNT(*) " + rows + "), (SELECT COUNT(DISTINCT name) " +
                                                 rows + "), (SELECT COUNT(*) FROM sd_job)")
                                                    .c_str(),
                                                -1, &stmt, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
        EXPECT_EQ(3 * kPhotos, sqlite3_column_int(stmt, 0)) << "a row per photo, copy and thumbnail";
        EXPECT_EQ(3 * kPhotos, sqlite3_column_int(stmt, 1));
        EXPECT_EQ(0, sqlite3_column_int(stmt, 2)) << "a job stayed";
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        round++;
    }
}

// A stop during a long cycle returns after the job at hand: the other
// jobs are neither tried nor counted as failed.
TEST_F(ChangesTest, StopEndsTheCycleAfterTheCurrentJob)
{
    constexpr int kJobs = 200;
    for (int i = 0; i < kJobs; i++) {
        const std::string cpath = "photos/S/" + std::to_string(i) + ".jpg";
        uint64_t cid = proxy_->AddFile(kVistrelId, cpath, "x");
        VistrelItemRow row;
        row.compId = cid;
        row.name = cpath;
        row.rev = 1;
        uint64_t rowId = 0, jobId = 0;
        bool bySyncUp = false;
        ASSERT_EQ(0, Engine()->Jobs()->AddVistrelItem(row, rowId, bySyncUp));
        // The jobs are put in directly, each with its row and its file in the cloud, so any of
        // them could run once a cycle starts.
        ASSERT_EQ(0, Engine()->Jobs()->AddJob(kVistrelId, cpath, cid, fullDir_ + "/S/" + std::to_string(i) + ".jpg",
                                              50, 1, jobId));
    }
    Meeting meeting(2);
    // Holds the first download after 65536 of 200000 bytes, so one job is surely under way when
    // the stop comes.
    proxy_->ScriptRoute("GET", "data", meeting.Hold(dataReply(200, std::string(200000, 'x')), 65536));
    std::shared_ptr<SyncDown> engine = Engine();
    // The shared dataset is named only to start a cycle. The photo jobs run in it anyway, and the
    // photo change list is not asked for.
    ASSERT_EQ(0, SyncDown_NotifyDatasetContentChange(kSwmId, 0));
    ASSERT_TRUE(meeting.WaitArrived(1));
    // The stop comes before the reply is let go. The other way round the dispatcher could finish
    // the first job and take up a second before it saw the stop. SyncDown_Stop returns while the
    // job is still held; the wait for its end comes after.
    ASSERT_EQ(0, SyncDown_Stop(false));
    meeting.Open();
    SyncDown_WaitForDispatchers();

    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((sdDir_ + "db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* stmt = nullptr;
    // A comparison in SQLite gives 1 or 0, so each SUM counts the jobs it holds for: those ever
    // dispatched and those with a failed download.
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "SELECT COUNT(*), SUM(disp_ts IS NOT NULL), SUM(dl_failed > 0) FROM "
                                            "sd_job",
                                            -1, &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    // All 200 are still stored, the one that was under way included.
    EXPECT_EQ(kJobs, sqlite3_column_int(stmt, 0));
    EXPECT_EQ(1, sqlite3_column_int(stmt, 1)) << "jobs dispatched after the stop";
    // The job at hand may or may not count as failed when it is stopped, so both 0 and 1 are
    // accepted.
    EXPECT_LE(sqlite3_column_int(stmt, 2), 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

} // namespace
} // namespace changes_test
