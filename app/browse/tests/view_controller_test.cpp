// The content screen base as a screen built on it behaves: one load at a
// time with the reload rule against the catalogue's refresh stamp, the
// appearance steps on the main queue, notifications followed only while
// visible, and pull-to-refresh ending on the clock.
#include <errno.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browse_fixture.h"
#include "faults.h"
#include "cast_notifications.h"
#include "content_screen_probe.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_photo_manager_view.h"
#include "vql_photo.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "test_gate.h"

namespace browse_test {
namespace {

using app_testing::ContentScreenProbe;

// The catalogue's refresh stamp of feature 1 as the test moves it.
struct StampedCatalogue : app_testing::RecordingCloudPhotoManagerView {
    bool hasUpdateSince(double time, int32_t feature) override
    {
        record("hasUpdateSince", {fw::Value(time), fw::Value(feature)});
        const double now = stamp.load();
        return now > time || (now == 0 && time != 0);
    }
    std::atomic<double> stamp{0};
};
struct StampedPhotoManager : app_testing::RecordingPhotoManagerView {
    explicit StampedPhotoManager(std::shared_ptr<StampedCatalogue> c) : catalogue(std::move(c)) {}
    double getRefreshTimeForSyncFeature(int32_t feature) override
    {
        record("getRefreshTimeForSyncFeature", {fw::Value(feature)});
        return catalogue->stamp.load();
    }
    std::shared_ptr<StampedCatalogue> catalogue;
};

// What the catalogue posts at the end of a refresh of the feature.
fw::Dictionary refreshOf(int64_t feature)
{
    return {{VQLFieldSyncFeature, fw::Value(feature)}, {VQLFieldRefreshTime, fw::Value(100.0)}};
}

class ContentScreenTest : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installPhotoManager(photos_);
        catalogue_->stamp = 100;
        probe_ = ContentScreenProbe::make();
        probe_->script({ContentItem(std::make_shared<VQLPhoto>()), ContentItem(std::make_shared<VQLPhoto>()),
                        ContentItem(std::make_shared<VQLPhoto>())});
        nav_ = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        window_->setRootViewController(nav_);
        driver_.settle();
    }
    void TearDown() override
    {
        probe_->releaseLoads();
        loop_.drainUntil([&] { return !probe_->isLoading(); });
        BrowseTest::TearDown();
    }
    void push()
    {
        nav_->pushViewController(probe_, false);
        driver_.settle();
    }
    // Lets every load the screen started end.
    void settleLoads()
    {
        ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isLoading(); }));
        driver_.settle();
    }

    std::shared_ptr<StampedCatalogue> catalogue_ = std::make_shared<StampedCatalogue>();
    std::shared_ptr<StampedPhotoManager> photos_ = std::make_shared<StampedPhotoManager>(catalogue_);
    std::shared_ptr<ContentScreenProbe> probe_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
};

// The first appearance loads (its stamp is newer than none) and shows the
// items; the collection view is hidden until then.
TEST_F(ContentScreenTest, FirstAppearanceLoadsAndShowsTheItems)
{
    probe_->holdLoads();
    push();
    ASSERT_TRUE(loop_.drainUntil([&] { return probe_->loadIsWaiting(); }));
    EXPECT_TRUE(probe_->collectionView()->isHidden());
    EXPECT_TRUE(probe_->loadIndicator());
    probe_->releaseLoads();
    settleLoads();
    EXPECT_EQ(probe_->loadsStarted.load(), 1);
    EXPECT_FALSE(probe_->collectionView()->isHidden());
    EXPECT_FALSE(probe_->loadIndicator());
    EXPECT_EQ(driver_.visibleItems(probe_->collectionView()).size(), 3u);
    snapshot("content_screen_loaded.png");
}

// A refresh-complete post from a worker thread while the appearance's load
// runs is dropped: one load thread.
TEST_F(ContentScreenTest, TwoLoadRequestsAtOnceStartOneThread)
{
    probe_->holdLoads();
    push();
    ASSERT_TRUE(loop_.drainUntil([&] { return probe_->loadIsWaiting(); }));
    std::thread worker([] {
        fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationRefreshComplete, nullptr,
                                                                      refreshOf(1));
    });
    worker.join();
    EXPECT_EQ(probe_->refreshCompleteCalls.load(), 1);
    probe_->releaseLoads();
    settleLoads();
    EXPECT_EQ(probe_->loadsStarted.load(), 1);
}

// The catalogue moves while a held load runs: exactly one more load at the
// end; moved before the load read it: none.
TEST_F(ContentScreenTest, StampMovedDuringALoadGivesExactlyOneMoreLoad)
{
    probe_->holdLoads();
    push();
    ASSERT_TRUE(loop_.drainUntil([&] { return probe_->loadIsWaiting(); }));
    catalogue_->stamp = 200;
    probe_->releaseLoads();
    settleLoads();
    EXPECT_EQ(probe_->loadsStarted.load(), 2);
    EXPECT_EQ(probe_->refreshTime(), 200.0);

    catalogue_->stamp = 300; // before the next load reads it
    probe_->reloadContent();
    settleLoads();
    EXPECT_EQ(probe_->loadsStarted.load(), 3);
    EXPECT_EQ(probe_->refreshTime(), 300.0);
}

// Called off the main thread, the appearance runs its steps on the main
// queue and still turns selection mode off.
TEST_F(ContentScreenTest, AppearanceFromAWorkerThreadRunsOnTheMainQueue)
{
    push();
    settleLoads();
    const int resets = probe_->selectionModeResets.load();
    std::thread worker([&] { probe_->viewWillAppear(false); });
    worker.join();
    EXPECT_EQ(probe_->selectionModeResets.load(), resets);
    loop_.drain();
    EXPECT_EQ(probe_->selectionModeResets.load(), resets + 1);
    EXPECT_TRUE(probe_->selectionResetOnMain.load());
}

// Covered, the screen follows none of its notifications; shown again any
// number of times, each reaches it once.
TEST_F(ContentScreenTest, NotificationsReachOnlyTheVisibleScreenOnce)
{
    push();
    settleLoads();
    for (int i = 0; i < 3; ++i) {
        nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
        driver_.settle();
        nav_->popViewController(false);
        driver_.settle();
        settleLoads();
    }
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    driver_.settle();
    auto center = fw::NotificationCenter::defaultCenter();
    const std::vector<const char*> names{QXNotificationOnComplete,
                                         QXNotificationOnProgressUpdate,
                                         VQLNotificationRefreshComplete,
                                         VQLNotificationCloudPCStatusChange,
                                         VQLNotificationNetworkStatusChange,
                                         VQLNotificationCastConnectStatusChange,
                                         VQLNotificationCastConnectedDeviceChanged,
                                         VQLNotificationCastStreamStatusChanged};
    const int navigationBefore = probe_->navigationUpdates.load();
    for (const char* name : names) {
        center->postNotificationName(name, nullptr, refreshOf(1));
    }
    loop_.drain();
    EXPECT_EQ(probe_->refreshCompleteCalls.load(), 0);
    EXPECT_EQ(probe_->navigationUpdates.load(), navigationBefore);

    nav_->popViewController(false);
    driver_.settle();
    settleLoads();
    const int navigationShown = probe_->navigationUpdates.load();
    const std::string logBefore = app_log::textForTesting();
    for (const char* name : names) {
        center->postNotificationName(name, nullptr, refreshOf(1));
    }
    settleLoads();
    EXPECT_EQ(probe_->refreshCompleteCalls.load(), 1);
    // Two cast notifications update the navigation bar, the stream one once;
    // the reload's end adds one more.
    EXPECT_EQ(probe_->navigationUpdates.load(), navigationShown + 4);
}

// A finished refresh of any feature reloads the shown screen, even when its
// stamp says nothing is newer; a post without user info does nothing.
TEST_F(ContentScreenTest, RefreshCompleteReloadsOnlyWithUserInfo)
{
    push();
    settleLoads();
    const int loads = probe_->loadsStarted.load();
    auto center = fw::NotificationCenter::defaultCenter();
    center->postNotificationName(VQLNotificationRefreshComplete);
    settleLoads();
    EXPECT_EQ(probe_->loadsStarted.load(), loads);
    int expected = loads;
    for (int64_t feature : {1, 60, 81, 82}) {
        std::thread worker(
            [&] { center->postNotificationName(VQLNotificationRefreshComplete, nullptr, refreshOf(feature)); });
        worker.join();
        settleLoads();
        EXPECT_EQ(probe_->loadsStarted.load(), ++expected) << feature;
    }
}

// A pull asks for the refresh once; the control spins two seconds.
TEST_F(ContentScreenTest, PullToRefreshEndsAfterTwoSeconds)
{
    push();
    settleLoads();
    VPLTime__t pulledAt = 0;
    probe_->onRefreshContent = [&] { pulledAt = clock_.Monotonic(); };
    // Pulled well past the control's threshold and let go; the finger's
    // moves take a little of the clock after the control fired.
    ASSERT_TRUE(driver_.drag(probe_->collectionView(), 90));
    EXPECT_EQ(probe_->refreshContentCalls.load(), 1);
    EXPECT_TRUE(probe_->refreshControl->isRefreshing());
    const double sincePull = static_cast<double>(clock_.Monotonic() - pulledAt) / 1e6;
    ASSERT_LT(sincePull, 1.9);
    driver_.advance(1.9 - sincePull);
    EXPECT_TRUE(probe_->refreshControl->isRefreshing());
    driver_.advance(0.2);
    EXPECT_FALSE(probe_->refreshControl->isRefreshing());
}

// The screen goes away with the end of refreshing still pending: nothing
// runs on the freed screen (ASan watches it).
TEST_F(ContentScreenTest, ScreenReleasedWithRefreshEndPendingIsNotTouched)
{
    push();
    settleLoads();
    ASSERT_TRUE(driver_.pullToRefresh(probe_->collectionView()));
    nav_->popViewController(false);
    driver_.settle();
    std::weak_ptr<ContentScreenProbe> gone = probe_;
    probe_ = ContentScreenProbe::make(); // the fixture's tear-down needs one
    endLoadThreads();
    EXPECT_TRUE(gone.expired());
    driver_.advance(2.5);
}

// The screen is left while its load step is on its way out, its items
// already on the main queue: it ends on the main thread, not on the load
// thread when the step returns.
TEST_F(ContentScreenTest, AScreenLeftAsItsLoadEndsGoesOnTheMainThread)
{
    struct Screen : ContentScreenProbe {
        ~Screen() override { *endedOnMain = fw::isMainThread() ? 1 : 0; }
        void loadContent() override
        {
            ContentScreenProbe::loadContent();
            returning->pass();
        }
        std::shared_ptr<std::atomic<int>> endedOnMain = std::make_shared<std::atomic<int>>(-1);
        std::shared_ptr<app_testing::Gate> returning = std::make_shared<app_testing::Gate>();
    };
    std::shared_ptr<Screen> screen(new Screen());
    screen->initWithGridView();
    const auto endedOnMain = screen->endedOnMain;
    const auto returning = screen->returning;
    // The gate opens however the test ends, so no load thread is left behind.
    const std::unique_ptr<app_testing::Gate, void (*)(app_testing::Gate*)> openAtEnd(
        returning.get(), [](app_testing::Gate* gate) { gate->open(); });
    returning->close();
    std::weak_ptr<ContentScreenProbe> weak = screen;
    nav_->pushViewController(screen, false);
    driver_.settle();
    ASSERT_TRUE(returning->waitForWaiter());
    ASSERT_TRUE(loop_.drainUntil([&] { return !screen->isLoading(); }));
    nav_->popViewController(false);
    driver_.settle();
    screen.reset();
    returning->open();
    ASSERT_TRUE(loop_.drainUntil([&] { return weak.expired(); }));
    EXPECT_EQ(endedOnMain->load(), 1);
}

// A load thread the system refuses leaves the screen neither loading nor
// showing that it loads, and the next reload loads.
TEST_F(ContentScreenTest, ALoadThreadTheSystemRefusesLeavesTheScreenFreeToLoadAgain)
{
    {
        zaz::faults::Faults faults;
        // Every thread, so the load's is refused whichever comes first.
        faults.FailNth("pthread_create", 1, EAGAIN, 1 << 20);
        push();
        loop_.drain();
        driver_.settle();
        EXPECT_GE(faults.Calls("pthread_create"), 1);
    }
    EXPECT_EQ(probe_->loadsStarted.load(), 0);
    EXPECT_FALSE(probe_->isLoading());
    EXPECT_FALSE(probe_->loadIndicator());
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationRefreshComplete, nullptr,
                                                                  refreshOf(1));
    settleLoads();
    EXPECT_EQ(probe_->loadsStarted.load(), 1);
    EXPECT_EQ(driver_.visibleItems(probe_->collectionView()).size(), 3u);
}

} // namespace
} // namespace browse_test
