/*
 * Drives the busy alert, its full-screen cover, the spinning indicator and the loading view
 * through the clock and the screen a user would see. The alert class is reached through static
 * calls that share one current alert and one cover, so an outcome depends on what was shown
 * before, and dismiss or the fixture's reset gives a fresh start. Tests show something, call
 * finish to let the transitions run out, and then look at the windows, the alert queue and the
 * delegate's recorded calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common_views_fixture.h"
#include "fw_ui_controls.h"
#include "vql_loading_activity_alert.h"

namespace common_views_test {
namespace {

using namespace fw::ui;

// Resets the shared alert state on both sides of a test, because static state would otherwise
// carry one test's alert into the next.
class LoadingAlertTest : public CommonViewsTest {
protected:
    void SetUp() override
    {
        CommonViewsTest::SetUp();
        VQLLoadingActivityAlert::resetForTesting();
    }
    void TearDown() override
    {
        // Runs before the base class takes the environment down, the reverse of the set-up order.
        VQLLoadingActivityAlert::resetForTesting();
        CommonViewsTest::TearDown();
    }
    // The indicators inside the alert, as a user would find them.
    static size_t indicatorsIn(const std::shared_ptr<VQAlertView>& alert)
    {
        // Other subviews fail the cast and count as zero, so the result is the number of
        // indicators alone.
        size_t n = 0;
        for (const auto& view : alert->addedSubViews()) {
            n += std::dynamic_pointer_cast<VQLIndicator>(view) ? 1 : 0;
        }
        return n;
    }
    std::shared_ptr<RecordingAlertDelegate> delegate_ = std::make_shared<RecordingAlertDelegate>();
};

TEST_F(LoadingAlertTest, TheDownloadMessageCarriesTheFilledItemCountOnlyForAPositiveCount)
{
    struct Case {
        int64_t item, count;
        const char* message;
    };
    // The item part depends on the count alone: item 2 with a count of 0 is left out just like
    // item 1 with -1, and 1 of 3 is written.
    for (const Case& c : {Case{2, 0, "\n1024 bytes / 4096 bytes"}, Case{1, -1, "\n1024 bytes / 4096 bytes"},
                          Case{1, 3, "\n1024 bytes / 4096 bytes (item 1 of 3)"}}) {
        SCOPED_TRACE(c.count);
        // Without this the next case would replace the message of the alert already up instead of
        // building its own. On the first pass there is nothing to dismiss, which is allowed.
        VQLLoadingActivityAlert::dismiss();
        VQLLoadingActivityAlert::setDownloadFileSize(1024, 4096, c.item, c.count, delegate_);
        finish();
        ASSERT_TRUE(shows("Processing"));
        EXPECT_EQ(VQLLoadingActivityAlert::currentAlert()->message().value_or("?"), c.message);
        EXPECT_TRUE(shows("Cancel"));
    }
}

TEST_F(LoadingAlertTest, AFilledTemplateIsNeverReadAsAFormat)
{
    // Builds the text without showing an alert. The four numbers differ, so two arguments in each
    // other's place would change the result.
    const std::string message = VQLLoadingActivityAlert::downloadMessage(5, 9, 1, 2);
    EXPECT_EQ(message, "\n5 bytes / 9 bytes (item 1 of 2)");
}

TEST_F(LoadingAlertTest, TenProgressReportsShowOneAlertOnceAndReplaceItsMessage)
{
    // The recorder has to exist before the first report, or it would miss the notification that
    // the alert was shown.
    fw::testing::NotificationRecorder recorder;
    for (uint64_t i = 1; i <= 10; ++i) {
        // The first report creates the alert and the other nine reuse it. The last carries 10 *
        // 100 = 1000 bytes, which is the message expected at the end.
        VQLLoadingActivityAlert::setDownloadFileSize(i * 100, 1000, 1, 1, delegate_);
        driver_.advance(0.05);
    }
    finish();
    EXPECT_EQ(VQAlertView::sharedQueue().size(), 1u) << "one alert";
    EXPECT_EQ(recorder.count(VQAlertViewDidShowNotification), 1u) << "shown once";
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "willPresent"), 1);
    EXPECT_TRUE(shows("\n1000 bytes / 1000 bytes (item 1 of 1)"));
    snapshot("loading_progress.png");
}

TEST_F(LoadingAlertTest, APlainLoadingAlertWhileAProgressAlertIsCurrentShowsTheProgressAlertAgain)
{
    VQLLoadingActivityAlert::setDownloadFileSize(0, 10, 0, 0, delegate_);
    finish();
    std::shared_ptr<VQAlertView> progress = VQLLoadingActivityAlert::currentAlert();
    // With no button of its own, this request does not displace the progress alert: the same
    // object stays current and its title and content are unchanged.
    VQLLoadingActivityAlert::showLoadingAlert("Loading");
    finish();
    EXPECT_EQ(VQLLoadingActivityAlert::currentAlert(), progress);
    EXPECT_TRUE(shows("Processing"));
    EXPECT_FALSE(shows("Loading"));
    EXPECT_EQ(indicatorsIn(progress), 0u) << "no indicator added to it";

    // After a dismissal the very same call builds a new alert, now with its text and one spinner.
    VQLLoadingActivityAlert::dismiss();
    VQLLoadingActivityAlert::showLoadingAlert("Loading");
    finish();
    std::shared_ptr<VQAlertView> loading = VQLLoadingActivityAlert::currentAlert();
    ASSERT_EQ(indicatorsIn(loading), 1u);
    auto indicator = std::dynamic_pointer_cast<VQLIndicator>(loading->addedSubViews().front());
    EXPECT_EQ(indicator->frame(), Rect::make(120, 75, 32, 32));
    EXPECT_TRUE(indicator->imageView()->isAnimating());
    EXPECT_EQ(loading->message().value_or(""), "\n\n");
    snapshot("loading_alert.png");
}

TEST_F(LoadingAlertTest, ANewBusyAlertWithAButtonEndsTheCurrentOneForGood)
{
    // A delegate of its own for the first alert keeps its calls apart from those of the second.
    auto old = std::make_shared<RecordingAlertDelegate>();
    VQLLoadingActivityAlert::showShareFileDelegate(old);
    finish();
    ASSERT_TRUE(shows("Sharing"));
    // Unlike a plain loading alert, one with a button takes the place of the current alert.
    VQLLoadingActivityAlert::showLoadingAlert("Processing", "item 1 of 3", true, "Cancel", delegate_);
    finish();
    EXPECT_TRUE(shows("item 1 of 3"));
    EXPECT_FALSE(shows("Sharing"));

    VQLLoadingActivityAlert::dismiss();
    // Two rounds give an alert left in the queue time to come back after the second one has gone.
    finish();
    finish();
    EXPECT_TRUE(driver_.visibleAlertWindows().empty()) << "nothing comes back\n" << driver_.windowTree();
    EXPECT_TRUE(VQAlertView::sharedQueue().empty());
    // Ending an alert from code must not reach either delegate as a press of its cancel button.
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "clicked 0"), 0);
    EXPECT_EQ(std::count(old->calls.begin(), old->calls.end(), "clicked 0"), 0);
}

TEST_F(LoadingAlertTest, TheAddToAlbumAlertPutsTheAlbumInItsTitle)
{
    // With the first size missing the message is empty, not a lone "3 MB"; once both are known
    // they are joined with a slash.
    VQLLoadingActivityAlert::setAddAlbumWaitingAlert("Holiday", std::nullopt, "3 MB", delegate_);
    finish();
    std::shared_ptr<VQAlertView> alert = VQLLoadingActivityAlert::currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title().value_or(""), "Adding to Holiday");
    EXPECT_EQ(alert->message().value_or("?"), "");
    VQLLoadingActivityAlert::setAddAlbumWaitingAlert("Holiday", std::string("1 MB"), "3 MB", delegate_);
    // Read through the pointer taken earlier, which shows that the second call changed the
    // existing alert and did not make another.
    EXPECT_EQ(alert->message().value_or("?"), "1 MB / 3 MB");
    ASSERT_TRUE(tapAlertButton("Adding to Holiday", "Cancel"));
    finish();
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "clicked 0"), 1)
        << "the caller hears its cancel button";
}

TEST_F(LoadingAlertTest, TheCoverFillsTheTurnedScreenAndASecondOneReplacesIt)
{
    useScreen({320, 568});
    // Without a host view the call reports false.
    EXPECT_FALSE(VQLLoadingActivityAlert::fullViewLoadingIndicator(nullptr));
    // The orientation is set before the cover is made, since the cover takes its size from the
    // turned screen: 320 by 568 becomes 568 by 320.
    Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientationLandscapeRight, false);
    std::shared_ptr<View> host = root_->view();
    ASSERT_TRUE(VQLLoadingActivityAlert::fullViewLoadingIndicator(host));
    // This reference keeps the first cover alive, so its missing superview can still be checked
    // after the second has replaced it.
    std::shared_ptr<View> first = VQLLoadingActivityAlert::cover();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame(), Rect::make(0, 0, 568, 320));
    EXPECT_EQ(first->superview(), host);
    ASSERT_TRUE(VQLLoadingActivityAlert::fullViewLoadingIndicator(host));
    EXPECT_FALSE(first->superview()) << "the first cover is gone";
    EXPECT_NE(VQLLoadingActivityAlert::cover(), first);
    VQLLoadingActivityAlert::dismiss();
    EXPECT_FALSE(VQLLoadingActivityAlert::cover());
    VQLLoadingActivityAlert::dismiss(); // harmless with nothing shown
}

// Status 1 starts the animation and 0 stops it, leaving one still image for the normal, disabled
// and highlighted states.
TEST_F(LoadingAlertTest, APausedIndicatorShowsItsStillFrameInEveryState)
{
    std::shared_ptr<VQLIndicator> indicator = VQLIndicator::init();
    EXPECT_EQ(indicator->bounds(), Rect::make(0, 0, 32, 32));
    root_->view()->addSubview(indicator);
    indicator->setStatusType(1);
    ASSERT_TRUE(indicator->imageView()->isAnimating());
    ASSERT_EQ(indicator->imageView()->animationImages().size(), 21u);
    EXPECT_EQ(indicator->imageView()->animationImages().front(), *imageNamed("ic_loading_01"));
    driver_.advance(1.0);
    // After 1 s of the 2 s cycle, 21 * 1 / 2 = 10.5 frames have passed, which is index 10 counting
    // from zero.
    EXPECT_EQ(indicator->imageView()->currentFrameIndex(), 10u) << "21 frames over 2 s";
    // The clock is now at 3 s, beyond one full cycle, so an animation that ran once would have
    // stopped.
    driver_.advance(2.0);
    EXPECT_TRUE(indicator->imageView()->isAnimating()) << "repeats";

    indicator->setStatusType(0);
    EXPECT_FALSE(indicator->imageView()->isAnimating());
    for (ControlState state : {ControlState::normal, ControlState::disabled, ControlState::highlighted}) {
        EXPECT_EQ(indicator->imageForState(state), imageNamed("ic_loading_21"));
    }
}

TEST_F(LoadingAlertTest, TheLoadingViewComesFromTheNibOfTheDevice)
{
    struct Case {
        Size screen;
        bool tablet;
        const char* nib;
    };
    for (const Case& c : {Case{{320, 480}, false, "VQLoadingView"}, Case{{320, 568}, false, "VQLoadingView_iPhone5"},
                          Case{{768, 1024}, true, "VQLoadingView_iPad"}}) {
        SCOPED_TRACE(c.nib);
        // The screen comes first because the nib is chosen from its size and kind, and because the
        // new root view is where the loading view goes.
        useScreen(c.screen, c.tablet);
        std::shared_ptr<VQLoadingView> view = VQLoadingView::setupLoadingView();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->loadedFrom(), c.nib);
        view->setDefaultFrame();
        view->showDefaultLoadingView();
        EXPECT_EQ(view->superview(), root_->view());
        EXPECT_EQ(view->frame().size, root_->view()->bounds().size);
        EXPECT_TRUE(view->indicatorView->isAnimating());
        EXPECT_EQ(view->backgroundColor(), Color::blackColor().withAlpha(0.7));
        snapshot(std::string("loading_view_") + c.nib + ".png");
        // Removal must also stop the spinner, not just take the view off the screen.
        view->removeLoadingView();
        EXPECT_FALSE(view->superview());
        EXPECT_FALSE(view->indicatorView->isAnimating());
        view->showView(root_->view());
        EXPECT_TRUE(view->indicatorView->isHidden()) << "a dark cover without the spinner";
        // Leaves the root view without the cover before the next case changes the screen.
        view->removeView();
    }
}

TEST_F(LoadingAlertTest, ATransitionKeepsTheLoadingViewFromTurningUntilItsExitEnds)
{
    std::shared_ptr<VQLoadingView> view = VQLoadingView::setupLoadingView();
    auto content = create<View>();
    root_->view()->addSubview(content);
    // The loading view takes the content's place in the same parent, and rotation is blocked from
    // the moment of the call, before the transition has run.
    view->startLoadingView(content, 5u << 20, 0.4);
    EXPECT_TRUE(view->stopRotate());
    EXPECT_EQ(view->superview(), root_->view()) << "in the content's place";
    finish();
    view->endAnimationLoadingView(content, 5u << 20, 0.4);
    EXPECT_TRUE(view->stopRotate()) << "until the exit transition ends";
    // The 2 s of finish outlast the 0.4 s exit; then rotation is free again, the spinner is still
    // and the content is back in its parent.
    finish();
    EXPECT_FALSE(view->stopRotate());
    EXPECT_FALSE(view->indicatorView->isAnimating());
    EXPECT_EQ(content->superview(), root_->view());
}

TEST_F(LoadingAlertTest, ACallOffTheMainThreadIsLoggedAndRefused)
{
    std::thread worker([&] { VQLLoadingActivityAlert::setDownloadFileSize(1, 2, 0, 0, delegate_); });
    // Joining first means the refused call has returned before anything is checked, and finish
    // then gives the main loop time to show an alert if one had been passed on to it.
    worker.join();
    finish();
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
    EXPECT_NE(app_log::textForTesting().find("VQLLoadingActivityAlert::setDownloadFileSize called off the main thread"),
              std::string::npos);
}

} // namespace
} // namespace common_views_test
