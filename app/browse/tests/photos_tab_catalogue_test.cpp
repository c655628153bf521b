// The Photos tab over the real photo catalogue and photo facade on a
// private root: a large catalogue arrives in its pages, the date filters
// list the photos the catalogue's keys say, and a large selection is
// deleted batch by batch with the waiting alert counting.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_grid_fixture.h"
#include "faults.h"
#include "fw_queue.h"
#include "recording_download_manager_view.h"
#include "test_gate.h"
#include "vql_loading_activity_alert.h"
#include "vql_toasts.h"
#include "vql_all_photo_view_controller.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_photo_manager.h"

namespace browse_test {
namespace {

class PhotosTabCatalogueTest : public CatalogueGridTest {
protected:
    void TearDown() override
    {
        // A failed check never leaves a batch waiting on the gate, nor a
        // delete running into the next case.
        batches_->open();
        if (tab_ && batchesHeld_->load() > 0) {
            loop_.drainUntil([&] { return !tab_->isSelectedMode; });
        }
        if (tab_) {
            loop_.drainUntil([&] { return !tab_->isLoading(); });
            // The date lists a load's end rebuilds on the screen's own queue
            // read the catalogue: they end before the catalogue is reset, or
            // one would make a catalogue of this case's root for the next.
            endQueuedWork(tab_->taskQueue());
        }
        tab_.reset();
        screen_.reset();
        resetCatalogue();
        CatalogueGridTest::TearDown();
    }
    // Rows as the metadata merge writes them: `count` photos of the month
    // key (none: no date), one second apart.
    void insertPhotos(int count, const std::optional<std::string>& key, const std::string& prefix)
    {
        auto db = catalogueFile();
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->beginTransaction());
        const uint64_t base = key ? std::stoull(*key) * 100000000ull : 19700101000000ull;
        for (int i = 0; i < count; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "%s%05d", prefix.c_str(), i);
            ASSERT_TRUE(db->executeUpdate("INSERT INTO VQLPHOTO (OBJECT_ID, DATE_TIME, TITLE, FILE_FORMAT, DATE_FILTER, "
                                          "TYPE) VALUES (?, ?, ?, 'JPG', ?, 1)",
                                          {fw::Value(std::string(id)), fw::Value(base + static_cast<uint64_t>(i)),
                                           fw::Value(std::string(id)),
                                           fw::Value(key.value_or("unknown"))}));
        }
        ASSERT_TRUE(db->commit());
        db->close();
        // The catalogue was refreshed: a screen that never loaded loads.
        VQLCloudPhotoManager2::sharedInstance()->setUpdateTime(100, 1);
    }
    void showTab()
    {
        tab_ = VQLAllPhotoViewController::make();
        show(tab_);
    }
    // The object ids of the catalogue's rows not marked deleted, in order.
    static std::vector<std::string> livePhotos()
    {
        auto db = catalogueFile();
        std::vector<std::string> ids;
        EXPECT_TRUE(db->open());
        auto rs = db->executeQuery("SELECT OBJECT_ID FROM VQLPHOTO WHERE IS_DELETED = 0 ORDER BY OBJECT_ID", {});
        while (rs && rs->next()) {
            ids.push_back(rs->stringForColumnIndex(0).value_or("?"));
        }
        db->close();
        return ids;
    }
    std::vector<std::string> shownIds()
    {
        std::vector<std::string> ids;
        for (const auto& photo : tab_->photoList()) {
            ids.push_back(photo->objectID().value_or("?"));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::string toastText()
    {
        auto toast = tab_->popupToast();
        auto label = toast ? toast->label.lock() : nullptr;
        return label ? label->text() : "<no toast>";
    }
    std::optional<std::string> busyMessage()
    {
        auto alert = VQLLoadingActivityAlert::currentAlert();
        return alert && alert->isVisible() ? alert->message() : std::nullopt;
    }
    // Select, Select all, the first two photos tapped out again, Delete and
    // the confirmation, as a user does it.
    void deleteAllButTheFirstTwo()
    {
        ASSERT_TRUE(driver_.tap(tab_->navigationItem()->rightBarButtonItems().at(0)));
        ASSERT_TRUE(driver_.tap(tab_->navigationItem()->leftBarButtonItem()));
        for (size_t item : {0u, 1u}) {
            ASSERT_TRUE(driver_.tapItem(tab_->collectionView(), fw::ui::IndexPath::forItem(item, 0)));
        }
        ASSERT_TRUE(driver_.tap(tab_->deleteButtonItem->customView()));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
        ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_DELETE")));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
    }

    // Holds each batch of a delete where it drops its kept copies, after
    // its catalogue delete and that delete's notice, until the test lets it
    // on. The hook holds the gate, so it outlives the case.
    app_testing::Gate& holdBatches()
    {
        AppViews::installDownloadManager(downloads_);
        batches_->close();
        downloads_->onDeleteFileByObjectIds = [gate = batches_, held = batchesHeld_] {
            ++*held;
            gate->pass();
        };
        return *batches_;
    }
    // Waits for the `n`th batch to be held at the gate; the main queue does
    // not run meanwhile.
    bool awaitHeldBatch(int n)
    {
        return awaitOffMain([&] { return batchesHeld_->load() == n && batches_->waiting() == 1; });
    }
    // Waits, at most a minute of real time, for a state other threads reach,
    // without running the main queue.
    static bool awaitOffMain(const std::function<bool()>& reached)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!reached()) {
            if (std::chrono::steady_clock::now() >= limit) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    std::shared_ptr<VQLAllPhotoViewController> tab_;
    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_ =
        std::make_shared<app_testing::RecordingDownloadManagerView>();
    std::shared_ptr<app_testing::Gate> batches_ = std::make_shared<app_testing::Gate>();
    std::shared_ptr<std::atomic<int>> batchesHeld_ = std::make_shared<std::atomic<int>>(0);
};

std::string photoId(int i)
{
    char id[32];
    std::snprintf(id, sizeof id, "p%05d", i);
    return id;
}

// The ids from..to, both included, in order.
std::vector<std::string> photoIds(int from, int to)
{
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i) {
        ids.push_back(photoId(i));
    }
    return ids;
}

// 648 of 650 photos selected: the facade deletes them in batches, each
// batch's kept copies dropped at once, and the waiting alert counts the
// deleted photos as each batch ends. The PC refuses one photo in the second
// batch: what was deleted before it is gone, it and everything after it
// stays and is listed again, and the user hears of the problem. The second
// delete takes every photo but the two the user left out.
TEST_F(PhotosTabCatalogueTest, ALargeSelectionIsDeletedInBatchesWithTheWaitingAlertCounting)
{
    static_assert(VQLPhotoManager::kDeleteBatch == 200, "the counts below follow batches of 200");
    app_testing::Gate& batches = holdBatches();
    insertPhotos(650, "201405", "p");
    showTab();
    ASSERT_EQ(tab_->dataSource().size(), 650u);

    // Newest first, so the selection runs from p00647 down to p00000; the
    // 251st of them, p00397, is the 51st of the second batch.
    facade_->setEditError("deleteMedia", photoId(397), fw::Error::make("YubErrorDomain", -50000, "PC refused"));
    deleteAllButTheFirstTwo();
    ASSERT_TRUE(batches.waitForWaiter()) << "the first batch never dropped its kept copies";
    driver_.settle();
    EXPECT_EQ(VQLLoadingActivityAlert::currentAlert()->title(), text("STRING_WAITING"));
    EXPECT_EQ(busyMessage(), "\n\n");
    batches.allow(1);
    ASSERT_TRUE(loop_.drainUntil([&] { return busyMessage() == "200 / 648\n\n"; })) << busyMessage().value_or("none");
    driver_.settle();
    EXPECT_NE(driver_.windowTree().find("200 / 648"), std::string::npos) << "the count is not on show";
    snapshot("delete_progress.png");
    ASSERT_TRUE(batches.waitForWaiter()) << "the failed batch never dropped the copies of what it deleted";
    batches.open();
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isSelectedMode; })) << "the delete never ended";
    EXPECT_FALSE(busyMessage());
    EXPECT_EQ(toastText(), "250 items deleted");
    EXPECT_TRUE(driver_.visibleAlerts().empty()) << "the problem alert waits 0.2 s";
    driver_.advance(0.2);
    auto alerts = driver_.visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), text("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"));
    ASSERT_TRUE(driver_.tapAlertButton(text("STRING_OK")));
    std::vector<std::string> kept = photoIds(0, 397);
    kept.push_back(photoId(648));
    kept.push_back(photoId(649));
    // The reload that the delete's end starts comes from a worker: the grid
    // is awaited until it lists what is left.
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isLoading() && shownIds() == kept; }))
        << shownIds().size() << " shown";
    driver_.settle();
    // The PC was asked for p00647 to p00397, the refused one last.
    const auto asked = facade_->calls("deleteMedia");
    ASSERT_EQ(asked.size(), 251u);
    EXPECT_EQ(asked.back().arguments[1].asString(), photoId(397));
    EXPECT_EQ(livePhotos(), kept);
    EXPECT_EQ(shownIds(), kept);
    // The kept copies of exactly the deleted photos went, one call a batch.
    std::vector<std::string> dropped;
    for (const auto& call : downloads_->calls("deleteFileByObjectIds")) {
        const fw::Array* ids = call.arguments[0].asArray();
        ASSERT_TRUE(ids);
        for (const auto& id : *ids) {
            dropped.push_back(id.asString().value_or("?"));
        }
    }
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, photoIds(398, 647));
    EXPECT_EQ(downloads_->calls("deleteFileByObjectIds").size(), 2u);

    // The PC takes every photo now; the same two are left out, once the
    // toast is gone.
    driver_.advance(3.0);
    facade_->setEditError("deleteMedia", photoId(397), nullptr);
    batches.close();
    deleteAllButTheFirstTwo();
    ASSERT_TRUE(batches.waitForWaiter());
    batches.allow(1);
    ASSERT_TRUE(loop_.drainUntil([&] { return busyMessage() == "200 / 398\n\n"; })) << busyMessage().value_or("none");
    batches.open();
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isSelectedMode; })) << "the delete never ended";
    EXPECT_EQ(toastText(), "398 items deleted");
    driver_.advance(0.5);
    EXPECT_TRUE(driver_.visibleAlerts().empty());
    const std::vector<std::string> left = {photoId(648), photoId(649)};
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isLoading() && shownIds() == left; }))
        << shownIds().size() << " shown";
    driver_.settle();
    EXPECT_EQ(facade_->calls("deleteMedia").size(), 251u + 398u);
    EXPECT_EQ(livePhotos(), (std::vector<std::string>{photoId(648), photoId(649)}));
    EXPECT_EQ(shownIds(), livePhotos());
}

// The clock stands still through the delete, as it may between two
// changes: every change stamps the same wall time. The reload the second
// batch's notice starts reads the catalogue before the third batch, and the
// third batch's notice comes while that reload is still the screen's (its
// list waits on the main queue): the grid must not take the reload's list
// for what is left. (The first batch runs while the gestures settle, so
// the pair that meets is the second and third.)
TEST_F(PhotosTabCatalogueTest, ABatchWhoseNoticeComesWhileTheLastBatchsReloadRunsIsListedGone)
{
    static_assert(VQLPhotoManager::kDeleteBatch == 200, "the counts below follow batches of 200");
    app_testing::Gate& batches = holdBatches();
    insertPhotos(650, "201405", "p");
    showTab();
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isLoading(); }));
    ASSERT_EQ(tab_->dataSource().size(), 650u);
    // p00197 is the 51st photo of the third batch, which ends the delete.
    facade_->setEditError("deleteMedia", photoId(197), fw::Error::make("YubErrorDomain", -50000, "PC refused"));
    deleteAllButTheFirstTwo();
    ASSERT_TRUE(awaitHeldBatch(1)) << "the first batch never dropped its kept copies";
    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isLoading(); }));

    batches.allow(1);
    ASSERT_TRUE(awaitHeldBatch(2)) << "the second batch never dropped its kept copies";
    ASSERT_TRUE(tab_->isLoading()) << "the second batch's notice started no reload";
    ASSERT_TRUE(awaitOffMain([] { return VQLViewController::runningLoadThreadsForTesting() == 0; }))
        << "the reload never read the catalogue";
    batches.allow(1);
    ASSERT_TRUE(awaitHeldBatch(3)) << "the failed batch never dropped the copies of what it deleted";
    ASSERT_TRUE(tab_->isLoading());
    batches.open();

    ASSERT_TRUE(loop_.drainUntil([&] { return !tab_->isSelectedMode && !tab_->isLoading(); }));
    EXPECT_EQ(toastText(), "450 items deleted");
    std::vector<std::string> kept = photoIds(0, 197);
    kept.push_back(photoId(648));
    kept.push_back(photoId(649));
    EXPECT_EQ(livePhotos(), kept);
    EXPECT_EQ(shownIds(), kept) << shownIds().size() << " shown";
}

TEST_F(PhotosTabCatalogueTest, TheWholeCatalogueArrivesAndTheFiltersListTheirMonths)
{
    insertPhotos(10000, "201405", "may");
    insertPhotos(300, "201411", "nov");
    insertPhotos(140, "201312", "dec");
    insertPhotos(10, std::nullopt, "undated");
    showTab();
    EXPECT_EQ(tab_->dataSource().size(), 10450u);
    // Newest first.
    EXPECT_EQ(tab_->photoList().front()->objectID(), "nov00299");
    ASSERT_TRUE(loop_.drainUntil([&] { return tab_->yearFilterArray.size() == 3; }));
    driver_.settle();
    EXPECT_EQ(tab_->yearFilterArray, (std::vector<std::string>{"2014", "2013", text("STRING_UNKNOWN")}));

    struct Step {
        bool openMenu;
        size_t row;
        size_t listed;
    } steps[] = {
        {true, 1, 10300}, // 2014
        {false, 1, 300},  // its first month, 11
        {true, 0, 10450}, // any date
        {true, 3, 10},    // no date
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.listed);
        if (s.openMenu) {
            ASSERT_TRUE(tapDateButton());
        }
        ASSERT_TRUE(chooseDateRow(s.row));
        EXPECT_EQ(tab_->dataSource().size(), s.listed);
    }
}

// The catalogue changed, and the reload of its notice cannot read it (its
// file does not open): the tab keeps the photos it shows, none of them
// shown as gone, and is still due for a load, so the user coming back to it
// sees the change although no further change came.
TEST_F(PhotosTabCatalogueTest, AReadThatFailedLeavesTheListAndTheTabDueForALoad)
{
    insertPhotos(3, "201501", "jan");
    showTab();
    const std::vector<std::string> before{"jan00000", "jan00001", "jan00002"};
    ASSERT_EQ(shownIds(), before);
    insertPhotos(2, "201502", "feb");
    auto catalogue = VQLCloudPhotoManager2::sharedInstance();
    catalogue->setUpdateTime(200, VQLSyncFeatureMetadata);
    {
        zaz::faults::Faults faults;
        faults.FailNth("open", 1, EIO, 1 << 20);
        catalogue->postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
        loop_.drain();
        endLoadThreads();
        EXPECT_GE(faults.Calls("open"), 1) << "the reload never tried to read";
    }
    driver_.settle();
    EXPECT_FALSE(tab_->isLoading());
    EXPECT_EQ(shownIds(), before);

    // The user opens a page over the tab and swipes back to it.
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    ASSERT_TRUE(driver_.swipeBack(nav_));
    driver_.advance(1.0);
    endLoadThreads();
    driver_.settle();
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"feb00000", "feb00001", "jan00000", "jan00001", "jan00002"}));
    // Read at last: coming back again loads nothing more.
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    ASSERT_TRUE(driver_.swipeBack(nav_));
    driver_.advance(1.0);
    EXPECT_FALSE(tab_->isLoading());
}

} // namespace
} // namespace browse_test
