// The content screens' downloads: queueing the selection's, the download
// queue's progress and completion notifications as its threads post them
// (each step on the main queue), the share-download cycle they move on, the
// storage alert, and stopping all downloads from the information panel.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content_screen_fixture.h"
#include "fw_error.h"
#include "vql_small_views.h"

namespace browse_test {
namespace {

fw::Dictionary downloadEnd(const std::string& id, std::optional<int64_t> errorCode = std::nullopt)
{
    fw::Dictionary info{{"objectId", fw::Value(id)}, {"filePath", fw::Value("/downloads/" + id + ".jpg")}};
    if (errorCode) {
        info["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(fw::Error::make("QXDownload", *errorCode)));
    }
    return info;
}

fw::Dictionary downloadStep(const std::string& id, const std::string& percent)
{
    return {{"objectId", fw::Value(id)}, {"progress", fw::Value(percent)}};
}

class DownloadsTest : public ContentScreenFixture {
protected:
    // Posted from a thread of the download queue's own, then the main queue
    // runs what the screen handed it.
    void postFromWorker(const char* name, fw::Dictionary info)
    {
        std::thread worker([name, info] { fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info); });
        worker.join();
        driver_.settle();
    }
    std::shared_ptr<VQLPhoto> shown(size_t row)
    {
        return std::get<std::shared_ptr<VQLPhoto>>(probe_->dataSource().at(row));
    }
    std::string busyMessage() const
    {
        auto alert = VQLLoadingActivityAlert::currentAlert();
        return alert && alert->message() ? *alert->message() : std::string();
    }
    // Three photos that live only on the PC, 999 bytes each, selected and
    // shared to other applications: the share waits for them.
    void startShareOfThree()
    {
        show({cloudItem("p1", 0, "jpg", 999), cloudItem("p2", 0, "jpg", 999), cloudItem("p3", 0, "jpg", 999)});
        tapSelect();
        tapItems({0, 1, 2});
        openShare();
        chooseSheet(1);
        ASSERT_TRUE(busyAlertShown());
        ASSERT_TRUE(photos_->waitFor("makeAvailableOfflineForPhotos", 1));
        driver_.settle();
    }
};

TEST_F(DownloadsTest, DownloadQueuesOnlyWhatIsNotRequestedYetAndLeavesSelectionMode)
{
    struct Case {
        const char* name;
        std::vector<int32_t> statuses;
        std::vector<fw::Value> queued; // the one call's ids, none for no call
    };
    const std::vector<Case> cases = {
        {"statuses 0, 1, 3", {0, 1, 3}, {fw::Value(fw::Array{fw::Value("d0")})}},
        {"nothing to queue", {1, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos_->clear();
        std::vector<ContentItem> items;
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            items.push_back(cloudItem("d" + std::to_string(i), c.statuses[i]));
        }
        show(items);
        tapSelect();
        ASSERT_TRUE(driver_.tap(left())); // select all
        probe_->download();
        driver_.settle();
        const auto calls = photos_->calls("downloadPhotos");
        ASSERT_EQ(calls.size(), c.queued.empty() ? 0u : 1u);
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].arguments, c.queued);
        }
        EXPECT_FALSE(busyAlertShown());
        EXPECT_FALSE(probe_->isSelectedMode);
        EXPECT_TRUE(probe_->selectedArray.empty());
    }
}

TEST_F(DownloadsTest, CancelDownloadStopsQueuedAndRunningOnesAndKeepsTheMode)
{
    show({cloudItem("c0", 0), cloudItem("c1", 1), cloudItem("c2", 2), cloudItem("c3", 3)});
    tapSelect();
    ASSERT_TRUE(driver_.tap(left()));
    probe_->cancelDownload();
    const auto calls = photos_->calls("cancelDownloadPhotos");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<fw::Value>{fw::Value(fw::Array{fw::Value("c1"), fw::Value("c2")})}));
    EXPECT_EQ(shown(1)->downloadStatus(), 0);
    EXPECT_EQ(shown(2)->downloadStatus(), 0);
    EXPECT_EQ(shown(3)->downloadStatus(), 3);
    EXPECT_TRUE(probe_->selectedArray.empty());
    EXPECT_TRUE(probe_->isSelectedMode);
}

TEST_F(DownloadsTest, ProgressMovesOnlyRequestedItems)
{
    show({cloudItem("s0", 0), cloudItem("s3", 3), cloudItem("s1", 1)});
    // The posting thread only reads the report; the photo changes on the
    // main queue.
    std::thread worker([] {
        fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnProgressUpdate, nullptr,
                                                                      downloadStep("s1", "20"));
    });
    worker.join();
    EXPECT_EQ(shown(2)->downloadStatus(), 1);
    driver_.settle();
    EXPECT_EQ(shown(2)->downloadProgress(), 20);
    for (const char* id : {"s0", "s3", "s1"}) {
        postFromWorker(QXNotificationOnProgressUpdate, downloadStep(id, "40"));
    }
    EXPECT_EQ(shown(0)->downloadStatus(), 0);
    EXPECT_EQ(shown(1)->downloadStatus(), 3);
    EXPECT_EQ(shown(2)->downloadStatus(), 2);
    EXPECT_EQ(shown(2)->downloadProgress(), 40);
    EXPECT_EQ(shown(0)->downloadProgress(), 0);
    // A progress report with an error is ignored.
    fw::Dictionary failed = downloadStep("s1", "70");
    failed["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(fw::Error::make("QXDownload", 1)));
    postFromWorker(QXNotificationOnProgressUpdate, failed);
    EXPECT_EQ(shown(2)->downloadProgress(), 40);
}

// The progress alert counts the photo being fetched among those that
// arrived, and the bytes truncate.
TEST_F(DownloadsTest, ShareProgressTellsTheItemAndTheBytes)
{
    startShareOfThree();
    EXPECT_NE(busyMessage().find("item 1 of 3"), std::string::npos) << busyMessage();
    postFromWorker(QXNotificationOnProgressUpdate, downloadStep("p1", "50"));
    EXPECT_NE(busyMessage().find("499 bytes / 999 bytes"), std::string::npos) << busyMessage();
    EXPECT_NE(busyMessage().find("item 1 of 3"), std::string::npos) << busyMessage();
    postFromWorker(QXNotificationOnComplete, downloadEnd("p1"));
    postFromWorker(QXNotificationOnProgressUpdate, downloadStep("p2", "10"));
    EXPECT_NE(busyMessage().find("item 2 of 3"), std::string::npos) << busyMessage();
    EXPECT_TRUE(busyAlertShown());
    EXPECT_EQ(share_->count("shareItems"), 0u);
}

// A reload while the share waits gives the screen new photo objects; the
// share list's own photos still hear of their completions.
TEST_F(DownloadsTest, ShareRunsOnceWhenEveryListedPhotoArrivedAcrossAReload)
{
    startShareOfThree();
    probe_->script({cloudItem("p1", 1, "jpg", 999), cloudItem("p2", 1, "jpg", 999), cloudItem("p3", 1, "jpg", 999)});
    probe_->reloadContent();
    ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isLoading(); }));
    driver_.settle();
    ASSERT_NE(shown(0), std::get<std::shared_ptr<VQLPhoto>>(probe_->shareItemNeedDownloadArray.at(0)));
    for (const char* id : {"p1", "p2", "p3"}) {
        postFromWorker(QXNotificationOnComplete, downloadEnd(id));
    }
    EXPECT_FALSE(busyAlertShown());
    EXPECT_EQ(share_->count("shareItems"), 1u);
    EXPECT_EQ(probe_->shareToType, 2u);
    EXPECT_EQ(shown(2)->downloadStatus(), 3);
    // A later completion of a listed photo opens nothing more.
    postFromWorker(QXNotificationOnComplete, downloadEnd("p2"));
    EXPECT_EQ(share_->count("shareItems"), 1u);
}

// Its Cancel stops the share: the selection's downloads are cancelled and
// selection mode ends; nothing is shared when they arrive after all.
TEST_F(DownloadsTest, ProgressAlertCancelStopsTheShare)
{
    startShareOfThree();
    auto alert = VQLLoadingActivityAlert::currentAlert();
    ASSERT_TRUE(alert);
    photos_->clear();
    auto window = driver_.alertWindowShowing(text("STRING_CANCEL"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(driver_.tap(driver_.find(window, {.text = text("STRING_CANCEL")})));
    driver_.advance(1.0);
    EXPECT_EQ(photos_->count("cancelDownloadPhoto"), 3u);
    EXPECT_FALSE(probe_->isSelectedMode);
    for (const char* id : {"p1", "p2", "p3"}) {
        postFromWorker(QXNotificationOnComplete, downloadEnd(id));
    }
    EXPECT_EQ(share_->count("shareItems"), 0u);
}

TEST_F(DownloadsTest, CompletionErrorsByKind)
{
    show({cloudItem("e1", 2), cloudItem("e2", 2), cloudItem("thumbnail-7", 2)});
    postFromWorker(QXNotificationOnComplete, downloadEnd("e1", VQLViewController::kNoStorageErrorCode));
    driver_.advance(1.0);
    EXPECT_EQ(shown(0)->downloadStatus(), 2);
    EXPECT_EQ(photos_->count("cancelAllDownloadPhotos"), 1u);
    ASSERT_TRUE(probe_->storageAlert());
    EXPECT_TRUE(driver_.alertWindowShowing(VQLViewController::kNoStorageMessage));
    EXPECT_EQ(driver_.visibleAlertWindows().size(), 1u);

    postFromWorker(QXNotificationOnComplete, downloadEnd("e2", 500));
    EXPECT_EQ(shown(1)->downloadStatus(), 1);
    postFromWorker(QXNotificationOnComplete, downloadEnd("thumbnail-7"));
    EXPECT_EQ(shown(2)->downloadStatus(), 2);
    EXPECT_EQ(photos_->count("cancelAllDownloadPhotos"), 1u);
}

// One listed photo fails: its alert goes, the unexpected-error alert comes,
// the other listed downloads are cancelled and nothing is shared.
TEST_F(DownloadsTest, AListedPhotoFailingEndsTheShare)
{
    startShareOfThree();
    photos_->clear();
    postFromWorker(QXNotificationOnComplete, downloadEnd("p2", 500));
    driver_.advance(1.0);
    EXPECT_EQ(photos_->count("cancelDownloadPhoto"), 3u);
    EXPECT_FALSE(probe_->progressAlert());
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_UNEXPECTED_ERROR_MESSAGE")));
    EXPECT_FALSE(busyAlertShown());
    for (const char* id : {"p1", "p3"}) {
        postFromWorker(QXNotificationOnComplete, downloadEnd(id));
    }
    EXPECT_EQ(share_->count("shareItems"), 0u);
}

TEST_F(DownloadsTest, StopFromTheInformationPanelKeepsTheWaitingAlertTwoSeconds)
{
    show({cloudItem("a", 2)});
    auto panel = VQLInfoPanelView::initWithPosition(fw::ui::Point{0, 200});
    ASSERT_TRUE(panel);
    panel->delegate = probe_;
    probe_->view()->addSubview(panel);
    driver_.settle();
    const int loads = probe_->loadsStarted.load();
    ASSERT_TRUE(driver_.tap(panel->stopAllButton.lock()));
    driver_.settle();
    EXPECT_EQ(photos_->count("cancelDownloadingPhotos"), 1u);
    driver_.advance(1.9);
    EXPECT_TRUE(busyAlertShown());
    driver_.advance(0.2);
    EXPECT_FALSE(busyAlertShown());
    ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isLoading(); }));
    EXPECT_EQ(probe_->loadsStarted.load(), loads + 1);
    panel->delegate.reset();
}

// Four download threads post while the main thread reloads the screen; the
// sanitizers watch the photos, the data source and the share list.
TEST_F(DownloadsTest, NotificationsFromWorkerThreadsWhileTheScreenReloads)
{
    std::vector<ContentItem> items;
    for (int i = 0; i < 8; ++i) {
        items.push_back(cloudItem("w" + std::to_string(i), 1));
    }
    show(items);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t] {
            auto center = fw::NotificationCenter::defaultCenter();
            for (int i = t; i < 8; i += 4) {
                const std::string id = "w" + std::to_string(i);
                center->postNotificationName(QXNotificationOnProgressUpdate, nullptr, downloadStep(id, "30"));
                center->postNotificationName(QXNotificationOnComplete, nullptr, downloadEnd(id));
            }
        });
    }
    for (int round = 0; round < 5; ++round) {
        probe_->reloadContent();
        loop_.drainUntil([&] { return !probe_->isLoading(); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    driver_.settle();
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(shown(i)->downloadStatus(), 3) << i;
        EXPECT_EQ(shown(i)->localURL(), fw::URL::fileURL("/downloads/w" + std::to_string(i) + ".jpg")) << i;
    }
}

TEST_F(DownloadsTest, RemovingCopiesLeavesOtherSourcesAlone)
{
    std::vector<std::shared_ptr<VQLPhoto>> roll = cameraRollItems(1);
    show({cloudItem("kept", 3), cloudItem("none", 0), roll[0]});
    tapSelect();
    ASSERT_TRUE(driver_.tap(left()));
    probe_->removeCache();
    ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isSelectedMode; }));
    driver_.settle();
    EXPECT_EQ(photos_->count("cancelDownloadPhoto"), 2u);
    const auto dropped = photos_->calls("makeUnavailableOfflineForPhoto");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].arguments, (std::vector<fw::Value>{fw::Value("kept")}));
    EXPECT_FALSE(busyAlertShown());
}

} // namespace
} // namespace browse_test
