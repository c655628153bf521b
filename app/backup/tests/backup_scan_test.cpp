#include <algorithm>

#include "backup_test_support.h"

namespace backup_test {
namespace {

using Scan = BackupFixture;

const fw::Date kStart(1600000000);
// Before the library fixture's first file (2020-01-01).
const fw::Date kEarly(1500000000);

// Backup runs only while the switch is on and the client has launched: else
// a check stamps nothing and scans nothing, and a library change does not
// even mark that new photos may exist.
TEST_F(Scan, IdleWhileSwitchedOffOrBeforeTheLaunch)
{
    struct Case {
        const char* name;
        bool on;
        bool launched;
    };
    for (const Case& c : {Case{"switched off", false, true}, Case{"not launched", true, false}}) {
        SCOPED_TRACE(c.name);
        setSwitch(c.on);
        shell_->yubDidFinishLaunch_ = c.launched;
        start();
        library_.addJpeg(std::string(c.name) + ".JPG");
        EXPECT_FALSE(manager_->checkVistrelInitalTime());
        library_.rescan();
        loop_.drain();
        EXPECT_FALSE(VQLVistrelManager::getVistrelInitialTime());
        EXPECT_FALSE(manager_->hasNewAssets());
        EXPECT_FALSE(manager_->scanInProgress());
        EXPECT_TRUE(rows().empty());
        manager_->stopUploads();
        manager_.reset();
    }
}

// The start time and the photos' dates are instants: a photo taken a second
// after the start is found, one taken at it or before is not, and the start
// time stamped by a check is the present moment, not shifted by the zone.
TEST_F(Scan, OnlyPhotosTakenAfterTheStartInstantAreFound)
{
    for (const char* name : {"before.JPG", "at.JPG", "after.JPG"}) {
        library_.addJpeg(name);
    }
    library_.setModificationTime("before.JPG", kStart.dateByAddingTimeInterval(-1));
    library_.setModificationTime("at.JPG", kStart);
    library_.setModificationTime("after.JPG", kStart.dateByAddingTimeInterval(1));
    VQLVistrelManager::setVistrelInitialTime(kStart);
    start();
    manager_->setCountsForTesting(1, 0); // no hand-over: the row stays to be seen
    scan();
    EXPECT_EQ(rows(), std::vector<std::string>{"4 " + urlOf(asset("after.JPG"))});
    EXPECT_EQ(known(), std::vector<std::string>{urlOf(asset("after.JPG")) + " YES"});

    EXPECT_EQ(VQLVistrelManager::getCurretnTimeZoneDate(kStart), kStart);
    VQLVistrelManager::removeVistrelCreateTime();
    const fw::Date before = fw::Date::now();
    std::optional<fw::Date> stamped = manager_->checkVistrelInitalTime();
    ASSERT_TRUE(stamped);
    EXPECT_LE(before, *stamped);
    EXPECT_LE(*stamped, fw::Date::now());
    EXPECT_EQ(VQLVistrelManager::getVistrelInitialTime(), stamped);
}

// Videos are never queued, and a photo the store knows (queued before, or
// recorded as known only) is not found again.
TEST_F(Scan, VideosAndKnownPhotosAreNotFound)
{
    VQLVistrelManager::setVistrelInitialTime(kEarly);
    library_.addJpeg("queued.JPG");
    library_.addJpeg("recorded.JPG");
    library_.addMovie("clip.MP4", 2);
    start();
    manager_->setCountsForTesting(1, 0);
    ASSERT_TRUE(manager_->addPhotosToCoreData({asset("recorded.JPG")}));
    scan();
    EXPECT_EQ(rows(), std::vector<std::string>{"4 " + urlOf(asset("queued.JPG"))});
    scan();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(manager_->getPhotosCount(), 2);
}

// A failed enumeration (no access to the library) ends its scan, so once
// access is granted the next trigger scans again.
TEST_F(Scan, AFailedEnumerationEndsTheScan)
{
    VQLVistrelManager::setVistrelInitialTime(kEarly);
    library_.addJpeg("IMG_1.JPG");
    start();
    manager_->setCountsForTesting(1, 0);
    fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(fw::assets::AuthorizationStatus::denied);
    scan();
    EXPECT_TRUE(logHas("error="));
    EXPECT_FALSE(manager_->scanInProgress());
    fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(fw::assets::AuthorizationStatus::authorized);
    scan();
    EXPECT_EQ(rows().size(), 1u);
}

// A row that cannot be written leaves its photo unknown, so the next scan
// finds it again; the photo is never marked known without its row.
TEST_F(Scan, APhotoWhoseRowFailsStaysUnknown)
{
    VQLVistrelManager::setVistrelInitialTime(kEarly);
    library_.addJpeg("IMG_1.JPG");
    start();
    manager_->setCountsForTesting(1, 0);
    exec("DROP TABLE UPLOAD");
    scan();
    EXPECT_TRUE(known().empty());
    exec("CREATE TABLE UPLOAD (ROWID INTEGER PRIMARY KEY, PRIORITY INTEGER, ASSET_URL VARCHAR, DATETIME VARCHAR)");
    scan();
    EXPECT_EQ(rows(), std::vector<std::string>{"4 " + urlOf(asset("IMG_1.JPG"))});
    EXPECT_EQ(known(), std::vector<std::string>{urlOf(asset("IMG_1.JPG")) + " YES"});
}

// Only a feature-40 completion sets the engine's counts (missing ones as 0),
// tells the screens and wakes the worker; feature 1 changes nothing.
TEST_F(Scan, ABackupRoundCompletionResetsTheCountsAndWakesTheWorker)
{
    library_.addJpeg("IMG_1.JPG");
    start();
    manager_->setCountsForTesting(2, 1);
    ASSERT_TRUE(manager_->insertUploadVistrelItemWithPriority(kVistrelPriorityLow, 0, urlOf(asset("IMG_1.JPG")),
                                                              kStart));
    auto center = fw::NotificationCenter::defaultCenter();
    center->postNotificationName(VQLNotificationRefreshComplete, nullptr, {{VQLFieldSyncFeature, fw::Value(1)}});
    EXPECT_EQ(manager_->pendingUpload(), 2);
    EXPECT_EQ(manager_->failUpload(), 1);
    EXPECT_TRUE(counts_.entries(VQLNotificationUpdateVistrelCount).empty());

    center->postNotificationName(VQLNotificationRefreshComplete, nullptr, {{VQLFieldSyncFeature, fw::Value(40)}});
    EXPECT_EQ(counts_.entries(VQLNotificationUpdateVistrelCount).size(), 1u);
    EXPECT_TRUE(loop_.drainUntil([&] { return catalogue_->count("insertCaptureItemToDb") == 1; }));
    EXPECT_EQ(manager_->pendingUpload(), 1);
    EXPECT_EQ(manager_->failUpload(), 0);
}

// Triggers during a scan start no second scan. When the running scan ends
// empty, the library change that came meanwhile makes one rescan and is
// cleared; when it found photos, no rescan follows and the mark stays.
TEST_F(Scan, TriggersDuringAScanFoldIntoAtMostOneRescan)
{
    VQLVistrelManager::setVistrelInitialTime(kEarly);
    fw::testing::SerialExecutor vistrelQueue({"Vistrel queue"});
    start();
    manager_->setCountsForTesting(1, 0);
    auto scansEnded = [&] { return counts_.entries(VQLNotificationUpdateVistrelCount).size(); };

    manager_->checkVistrelInitalTime();
    vistrelQueue.runAll();
    ASSERT_TRUE(manager_->scanInProgress());
    manager_->updateUploadPhotos();
    vistrelQueue.runAll();
    EXPECT_TRUE(manager_->hasNewAssets());
    ASSERT_TRUE(loop_.drainUntil([&] { return scansEnded() == 1; }));
    EXPECT_FALSE(manager_->hasNewAssets());
    EXPECT_EQ(vistrelQueue.pending(), 1u) << "one rescan";
    vistrelQueue.runAll();
    ASSERT_TRUE(loop_.drainUntil([&] { return scansEnded() == 2 && !manager_->scanInProgress(); }));
    EXPECT_EQ(vistrelQueue.pending(), 0u);

    library_.addJpeg("IMG_1.JPG");
    library_.rescan(); // a library change: a trigger
    vistrelQueue.runAll();
    ASSERT_TRUE(manager_->scanInProgress());
    manager_->updateUploadPhotos();
    vistrelQueue.runAll();
    ASSERT_TRUE(loop_.drainUntil([&] { return scansEnded() == 3 && !manager_->scanInProgress(); }));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(vistrelQueue.pending(), 0u) << "no rescan after a scan that found photos";
    EXPECT_TRUE(manager_->hasNewAssets());
}

// The folder changing under a running scan: the scan answers from the
// library's listing of when it began, the library's rescan that follows
// the change starts no second scan, and nothing is lost or sent in error.
// A file removed meanwhile is never handed over and leaves no row, one
// renamed meanwhile keeps its asset and goes under its new name, and one
// added meanwhile is found by the next scan.
TEST_F(Scan, TheFolderChangingUnderAScanLosesNothingAndSendsNothingGone)
{
    VQLVistrelManager::setVistrelInitialTime(kEarly);
    for (const char* name : {"keep.JPG", "gone.JPG", "moved.JPG"}) {
        library_.addJpeg(name);
    }
    library_.rescan(); // the library's listing, which the scan will answer from
    fw::testing::SerialExecutor vistrelQueue({"Vistrel queue"});
    start();
    manager_->setCountsForTesting(1, 0); // no hand-over until the test lets them go
    auto scansEnded = [&] { return counts_.entries(VQLNotificationUpdateVistrelCount).size(); };

    // The scan has asked for its listing; the folder changes before its
    // answer is read, and the library's rescan sees the change.
    manager_->checkVistrelInitalTime();
    vistrelQueue.runAll();
    ASSERT_TRUE(manager_->scanInProgress());
    library_.removeFile("gone.JPG");
    library_.renameFile("moved.JPG", "renamed.JPG");
    library_.addJpeg("added.JPG");
    library_.rescan();
    vistrelQueue.runAll();
    ASSERT_TRUE(loop_.drainUntil([&] { return scansEnded() == 1 && !manager_->scanInProgress(); }));
    EXPECT_EQ(vistrelQueue.pending(), 0u) << "the scan found photos: no rescan";
    const std::string added = "4 " + urlOf(asset("added.JPG"));
    std::vector<std::string> queued = rows();
    EXPECT_EQ(std::count(queued.begin(), queued.end(), added), 0) << "not in the scan's listing";

    manager_->checkVistrelInitalTime();
    vistrelQueue.runAll();
    ASSERT_TRUE(loop_.drainUntil([&] { return scansEnded() == 2 && !manager_->scanInProgress(); }));
    queued = rows();
    EXPECT_EQ(std::count(queued.begin(), queued.end(), added), 1) << "found by the next scan";

    // Every round lets the next item go, until none waits.
    for (size_t round = 0; round < 4 && !rows().empty(); ++round) {
        const size_t before = rows().size();
        manager_->setCountsForTesting(0, 0);
        manager_->signalUploadQueue();
        ASSERT_TRUE(loop_.drainUntil([&] { return rows().size() < before; }));
        loop_.drain();
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(logHas("cannot find asset")) << "the removed file's row went at its turn";
    std::vector<std::string> sent;
    for (const auto& call : facade_->calls("sendFileToVistrel")) {
        sent.push_back(fw::path::lastPathComponent(call.arguments[0].stringValue()));
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"added.JPG", "keep.JPG", "renamed.JPG"}));
    EXPECT_TRUE(uploadFiles().empty());
}

} // namespace
} // namespace backup_test
