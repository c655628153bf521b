/*
 * Drives the viewer with taps, swipes, turns and notifications, and checks which pages exist,
 * where they lie and when the bars show. A test opens a viewer through the fixture, acts through
 * the driver and pumps, so that queued work has landed before the expectations read the result.
 * The geometry rests on a paging slot ten points wider than the screen, with the page five points
 * inside it. Effects outside the viewer are read from the recorders' logs, and outside conditions
 * such as a cast device or a lost network are set through their fields. Time passes on a manual
 * clock.
 */
#include <gtest/gtest.h>

#include "call_log.h"
#include "cast_notifications.h"
#include "fake_app_facade.h"
#include "shell_functions.h"
#include "viewer_fixture.h"
#include "vql_event_reporter.h"

namespace viewer_test {
namespace {

using Pages = std::vector<int32_t>;

class ViewerPagingTest : public ViewerTest {
protected:
    bool navigationBarHidden() { return nav_->isNavigationBarHidden(); }
    // A tap on the current page, with the double tap's wait and the chrome's
    // fade passed.
    void tapCurrentPage(const std::shared_ptr<RecordingViewer>& viewer)
    {
        // A failed assertion leaves only this helper, not the test that called it, so the
        // expectations after the call still run.
        ASSERT_TRUE(viewer->getCurrentPhotoView());
        ASSERT_TRUE(driver_.tap(viewer->getCurrentPhotoView()));
        driver_.advance(1.0);
    }
};

TEST_F(ViewerPagingTest, AnEmptyListHasNoSlotsAndOneScreenOfContent)
{
    auto viewer = open({}, 0);
    EXPECT_TRUE(viewer->photoViews().empty());
    // With no pages the content is as wide as the view itself, 385 points here, so there is
    // nothing to scroll to.
    EXPECT_DOUBLE_EQ(viewer->scrollView()->contentSize().width, viewer->scrollView()->frame().width());
    EXPECT_FALSE(viewer->getCurrentPhoto());
    EXPECT_FALSE(viewer->getCurrentPhotoView());
    // The paging view is ten points wider than the screen, five to its left.
    EXPECT_DOUBLE_EQ(viewer->scrollView()->frame().origin.x, -5);
    EXPECT_DOUBLE_EQ(viewer->scrollView()->frame().width(), 375 + 10);
}

TEST_F(ViewerPagingTest, AStartPastTheEndMakesThePageShownCurrentAndATapTogglesTheChrome)
{
    // The scroll to the start index stops at the last page, which the
    // offset's change makes current.
    auto viewer = open(cloudPhotos(3), 3);
    EXPECT_EQ(viewer->currentIndex(), 2);
    // Page 2 is the last of three, so it has a neighbour on one side only.
    EXPECT_EQ(loadedPages(*viewer), (Pages{1, 2}));
    ASSERT_FALSE(navigationBarHidden());
    ASSERT_TRUE(driver_.tap(viewer->photoViews()[2]));
    driver_.advance(1.0);
    EXPECT_TRUE(navigationBarHidden());
    EXPECT_TRUE(viewer->chromeIsHide());
}

TEST_F(ViewerPagingTest, SwipesKeepThreePagesAndReportTheFirstSwipeOnce)
{
    // Index 5 of 20 is far enough from both ends for the two swipes to find a neighbour on each
    // side.
    auto viewer = open(cloudPhotos(20), 5);
    EXPECT_EQ(viewer->currentIndex(), 5);
    EXPECT_EQ(loadedPages(*viewer), (Pages{4, 5, 6}));
    // Each page sits five points inside its slot, ten points apart.
    const double slot = viewer->scrollView()->frame().width();
    // With a slot of 385 points, page 5 starts at 5 * 385 + 5 = 1930 and is 375 wide.
    EXPECT_DOUBLE_EQ(viewer->photoViews()[5]->frame().origin.x, 5 * slot + 5);
    EXPECT_DOUBLE_EQ(viewer->photoViews()[5]->frame().width(), slot - 10);

    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 6));
    pump();
    EXPECT_EQ(viewer->currentIndex(), 6);
    // One step forward drops page 4 and loads page 7, so the window of three moves with the
    // current page.
    EXPECT_EQ(loadedPages(*viewer), (Pages{5, 6, 7}));
    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 7));
    pump();
    EXPECT_EQ(loadedPages(*viewer), (Pages{6, 7, 8}));
    // Every page that exists is a subview, and only those.
    size_t pagesInView = 0;
    // The slots and the subviews are separate records. Counting the subviews shows a page that
    // left its slot but stayed in the view.
    for (const auto& subview : viewer->scrollView()->subviews()) {
        pagesInView += std::dynamic_pointer_cast<VQLPhotoView>(subview) ? 1 : 0;
    }
    EXPECT_EQ(pagesInView, 3u);

    // Every report the swipes queued has arrived.
    ASSERT_TRUE(VQLEventReporter::waitForQueuedReportsForTesting());
    std::vector<app_testing::FakeAppFacade::SentEvent> events = facade_->sentEvents();
    // Two swipes were made, and only the first may be reported. The assertion also guards the
    // index below.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, "sliding_photo_view");
    ASSERT_TRUE(events[0].parameters);
    EXPECT_EQ(events[0].parameters->at("fileFormat"), fw::Value("JPG"));
}

TEST_F(ViewerPagingTest, ASwipeLeavesInteractiveModeForThePhotoThatWasCurrent)
{
    std::vector<VQLPhotoPtr> photos = {cloudPhoto("vid-0", std::nullopt, "MP4"), cloudPhoto("obj-1")};
    auto viewer = open(photos, 0);
    ASSERT_EQ(viewer->getMediaType(0), 4);
    auto play = viewer->controlPanel()->playButton();
    ASSERT_TRUE(play);
    ASSERT_TRUE(driver_.tap(play));
    ASSERT_TRUE(viewer->isInteractiveMode());
    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 1));
    pump();
    std::vector<app_testing::Call> switches = viewer->calls("switchInteractiveMode");
    // The tap on play makes the first call and turns the mode on; the swipe makes the second and
    // turns it off. The second names vid-0 although obj-1 is the current photo by then.
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[1].arguments[0], fw::Value("vid-0"));
    EXPECT_FALSE(viewer->isInteractiveMode());
    // Swiping away from a video stops what it casts.
    EXPECT_EQ(viewer->count("stopCastToVideo"), 1u);
}

TEST_F(ViewerPagingTest, RotationKeepsTheItemAndLetsTheThreePagesZoomToFive)
{
    auto viewer = open(cloudPhotos(8), 3);
    // The page is zoomed before the turn, so the new layout has to cope with a scale other than
    // the resting one.
    ASSERT_TRUE(driver_.zoom(viewer->photoViews()[3], 2.0));
    driver_.advance(0.5);
    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeRight));
    driver_.advance(1.0);
    pump();
    const double width = viewer->scrollView()->bounds().width();
    // The portrait height becomes the width, so a slot is now 677 points.
    EXPECT_DOUBLE_EQ(width, 667 + 10);
    EXPECT_EQ(viewer->currentIndex(), 3);
    // The offset has to be worked out again from the new slot: 3 * 677 = 2031. The portrait
    // offset, 3 * 385 = 1155, would lie between pages 1 and 2.
    EXPECT_DOUBLE_EQ(viewer->scrollView()->contentOffset().x, 3 * width);
    for (int32_t i : {2, 3, 4}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(viewer->photoViews()[i]);
        EXPECT_DOUBLE_EQ(viewer->photoViews()[i]->maximumZoomScale(), 5.0);
        EXPECT_DOUBLE_EQ(viewer->photoViews()[i]->frame().width(), width - 10);
    }
    EXPECT_TRUE(viewer->scrollView()->isScrollEnabled());
    // Landscape hides the status bar whether the chrome shows or not.
    EXPECT_FALSE(navigationBarHidden());
    EXPECT_TRUE(fw::ui::Application::sharedApplication()->isStatusBarHidden());
    EXPECT_TRUE(viewer->prefersStatusBarHidden());
}

TEST_F(ViewerPagingTest, ThePagesCoverTheScreenUnderTheBarsInEachOrientationAndTheChromeMovesNoPhoto)
{
    auto viewer = open(cloudPhotos(3), 1);
    struct Step {
        const char* name;
        int orientation;
        const char* snapshot;
    };
    // The first step turns to the orientation the screen already has. The last one returns to
    // portrait, which shows anything that landscape left behind.
    const Step steps[] = {
        {"portrait", fw::ui::InterfaceOrientationPortrait, "viewer_portrait.png"},
        {"landscape", fw::ui::InterfaceOrientationLandscapeRight, "viewer_landscape.png"},
        {"portrait again", fw::ui::InterfaceOrientationPortrait, "viewer_back.png"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(driver_.rotate(step.orientation));
        driver_.advance(1.0);
        pump();
        const bool landscape = step.orientation != fw::ui::InterfaceOrientationPortrait;
        // Read after the turn, because the bounds swap with the orientation.
        const fw::ui::Rect screen = fw::ui::Screen::main().bounds();
        // The paging view is the screen, ten points wider, wherever the
        // viewer's view starts; each page is the screen.
        const fw::ui::Rect pages = viewer->view()->convertRectTo(viewer->scrollView()->frame(), nullptr);
        // That is 385 x 667 in portrait and 677 x 375 in landscape, both starting at -5.
        EXPECT_EQ(pages, fw::ui::Rect::make(-5, 0, screen.width() + 10, screen.height()));
        std::shared_ptr<VQLPhotoView> page = viewer->getCurrentPhotoView();
        ASSERT_TRUE(page);
        const fw::ui::Rect onScreen = page->convertRectTo(page->bounds(), nullptr);
        EXPECT_EQ(onScreen, fw::ui::Rect::make(0, 0, screen.width(), screen.height()));
        // The status bar shows only in portrait while the chrome shows, and
        // the bars were laid out for it: right under it, or at the top.
        EXPECT_EQ(fw::ui::Application::sharedApplication()->isStatusBarHidden(), landscape);
        EXPECT_EQ(viewer->prefersStatusBarHidden(), landscape);
        EXPECT_DOUBLE_EQ(nav_->navigationBar()->convertPointTo({0, 0}, nullptr).y, landscape ? 0 : 20);
        snapshot(step.snapshot);

        // Hiding and showing the chrome leaves the photo where it is.
        const fw::ui::Rect photo = page->imageView()->convertRectTo(page->imageView()->bounds(), nullptr);
        // The first tap hides the chrome and the second shows it again, so each step ends with the
        // bars visible, as the next one expects.
        for (bool hidden : {true, false}) {
            ASSERT_TRUE(driver_.tap(page));
            driver_.advance(1.0);
            ASSERT_EQ(viewer->chromeIsHide(), hidden);
            EXPECT_EQ(page->convertRectTo(page->bounds(), nullptr), onScreen);
            // The picture is checked apart from its page, since it could shift inside a page that
            // stays still.
            EXPECT_EQ(page->imageView()->convertRectTo(page->imageView()->bounds(), nullptr), photo);
        }
    }
}

TEST_F(ViewerPagingTest, WithACastDeviceChosenTapsKeepTheChromeAndShowTheIndicator)
{
    cast_->currentDevice_ = "Living room";
    auto viewer = open(cloudPhotos(3), 1);
    tapCurrentPage(viewer);
    EXPECT_FALSE(navigationBarHidden());
    EXPECT_FALSE(viewer->chromeIsHide());
    // The count has a lower bound only, so the test does not depend on whether the viewer shows
    // the indicator at other moments as well.
    EXPECT_GE(viewer->count("showCastIndicator"), 1u);
    EXPECT_EQ(viewer->count("removeCastIndicator"), 0u);

    // The same tap now toggles the bars, which shows that the device was what held them before.
    cast_->currentDevice_.reset();
    tapCurrentPage(viewer);
    EXPECT_TRUE(navigationBarHidden());
    tapCurrentPage(viewer);
    EXPECT_FALSE(navigationBarHidden());
}

TEST_F(ViewerPagingTest, ObserversOfAnAppearanceAreRegisteredOncePerAppearance)
{
    auto viewer = open(cloudPhotos(3), 1);
    // Covering the viewer and uncovering it gives it a second appearance. An observer added again
    // without being removed would make the counts below 2.
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    pump();
    nav_->popViewController(false);
    pump();
    ASSERT_EQ(driver_.topViewController(), viewer);
    auto center = fw::NotificationCenter::defaultCenter();
    for (const char* name : {"PlaybackCurrentTime", "SeekBarValueChangeNotification",
                             "SeekBarValueChangeDoneNotification", QXNotificationOnComplete,
                             QXNotificationOnProgressUpdate}) {
        // One post for each name, so one call of each handler is the right answer.
        center->postNotificationName(name);
    }
    pump();
    for (const char* handler : {"playbackCurrentTimeChange", "seekBarValueChange", "seekBarValueChangeDone",
                                "onDownloadComplete", "onProgressUpdate"}) {
        EXPECT_EQ(viewer->count(handler), 1u) << handler;
    }
    // The network's change rebuilds the bar: without a network nothing can
    // be shared.
    ASSERT_TRUE(viewer->barButtonShare()->isEnabled());
    // Changing the field alone tells the viewer nothing; it reads the new state when the
    // notification arrives. The assertion above makes sure that the button was enabled before.
    shell_->networkStatus_ = 0;
    center->postNotificationName(VQLNotificationNetworkStatusChange);
    pump();
    EXPECT_FALSE(viewer->barButtonShare()->isEnabled());
    // Off screen nothing is handled.
    nav_->pushViewController(std::make_shared<fw::ui::ViewController>(), false);
    pump();
    center->postNotificationName(QXNotificationOnComplete);
    pump();
    // This is still the one call from the earlier post. A second would mean that the observer
    // outlived the disappearance.
    EXPECT_EQ(viewer->count("onDownloadComplete"), 1u);
}

TEST_F(ViewerPagingTest, AReleasedViewerIsReachedByNoTimerAnswerOrOperation)
{
    cast_->playbackStatus_ = 1;
    // A held answer keeps the viewer's block alive after the viewer is gone, which is one of the
    // paths under test.
    source_->holdThumbnails = true;
    std::weak_ptr<RecordingViewer> weak;
    {
        // The local pointer lives in this scope only. Outside it nothing in the test owns the
        // viewer, so the weak pointer can tell whether something else does.
        auto viewer = open(cloudPhotos(5), 2);
        source_->setFullScreen("obj-2", markedImage(400, 300, kFill, kMark));
        weak = viewer;
        viewer->startChromeDisplayTimer();
        // Suspended, the queue cannot finish its loads, so operations are certain to be waiting
        // when the viewer goes. The count is asserted before the pop.
        viewer->operationQueue()->setSuspended(true);
        ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 3));
        pump();
        ASSERT_GT(viewer->operationQueue()->operationCount(), 0u);
        nav_->popViewController(false);
        pump();
    }
    // Neither the timer, the held answers nor the waiting operations may own the viewer.
    EXPECT_TRUE(weak.expired());
    // The cast controller goes on with the viewer's list.
    std::vector<app_testing::Call> handOver = cast_->calls("setDatasource");
    ASSERT_EQ(handOver.size(), 1u);
    EXPECT_EQ(cast_->datasource_.size(), 5u);
    // These answers now call blocks whose viewer has been destroyed. More than zero proves that
    // there was something to answer.
    EXPECT_GT(source_->releaseThumbnails(), 0u);
    pump();
    // The chrome timer started above gets its chance to fire. No expectation follows: the test
    // passes by running to its end.
    driver_.advance(6.0);
    pump();
}

} // namespace
} // namespace viewer_test

namespace viewer_test {
namespace {

TEST_F(ViewerPagingTest, TheFactoryMakesAViewerThatKeepsItsCreatorsSettings)
{
    VQLViewerFactory::installAppView();
    std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
    dataSource->setImages(cloudPhotos(4));
    // Made through the installed factory, so up to the cast below the test knows the viewer only
    // by its screen interface.
    std::shared_ptr<PhotoViewerScreen> screen = AppViews::viewers()->makeViewer(dataSource, 2);
    ASSERT_TRUE(screen);
    auto viewer = std::dynamic_pointer_cast<VQLPhotoViewerViewController>(screen->viewController());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->currentIndex(), 2);
    EXPECT_EQ(viewer->currentStatus(), 0);
    EXPECT_FALSE(viewer->isNeedToCastFirstPhoto());
    EXPECT_TRUE(viewer->hidesBottomBarWhenPushed());
    // All three settings are made before the push, while the viewer has not been on screen yet.
    screen->setCurrentIndex(3);
    screen->setIsReplay(true);
    screen->setIsNeedToCastFirstPhoto(true);
    EXPECT_EQ(viewer->currentIndex(), 3);
    EXPECT_TRUE(viewer->isReplay());
    EXPECT_TRUE(viewer->isNeedToCastFirstPhoto());
    nav_->pushViewController(viewer, false);
    pump();
    EXPECT_EQ(driver_.topViewController(), viewer);
    EXPECT_EQ(viewer->screenName(), "VQLPhotoViewerViewController");
    // Index 3 is the last of four, so only page 2 stands beside it. Had the factory's index 2 been
    // used, page 1 would be loaded too.
    EXPECT_EQ(loadedPages(*viewer), (Pages{2, 3}));
    // The back button pops it.
    ASSERT_TRUE(driver_.tap(driver_.find(nullptr, {.accessibilityId = "viewer.back"})));
    pump();
    // Time for the pop's animation to pass before the top controller is read.
    driver_.advance(1.0);
    EXPECT_NE(driver_.topViewController(), viewer);
}

} // namespace
} // namespace viewer_test
