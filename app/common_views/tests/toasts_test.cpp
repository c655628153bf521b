/*
 * Shows popup toasts, a notification bar and a hint view, then moves the test clock by set steps
 * to see when they appear, fade and leave. A popup toast looks for its host screen in the tab bar
 * and navigation stack built by useTabs(), so that call comes before the toast is shown. Toasts
 * leave either by a tap or when their time is up, and the tests let the clock run past the second
 * event to check that it does no harm after the first. The hint view is measured only, without
 * being put on screen.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common_views_fixture.h"
#include "vql_toasts.h"

namespace common_views_test {
namespace {

using namespace fw::ui;

class ToastTest : public CommonViewsTest {
protected:
    // The tab bar at the key window's root, its first tab a navigation
    // stack of `depth` screens; the screens are returned bottom first.
    std::vector<std::shared_ptr<ViewController>> useTabs(size_t depth)
    {
        std::vector<std::shared_ptr<ViewController>> screens;
        for (size_t i = 0; i < depth; ++i) {
            screens.push_back(std::make_shared<ViewController>());
        }
        // The depth has to be at least 1: front() of an empty list is undefined behaviour.
        auto nav = NavigationController::initWithRootViewController(screens.front());
        for (size_t i = 1; i < depth; ++i) {
            nav->pushViewController(screens[i], false);
        }
        auto tabs = std::make_shared<TabBarController>();
        // The second tab is a bare controller that is not among the returned screens, so a toast
        // landing there would match no expected host.
        tabs->setViewControllers({nav, std::make_shared<ViewController>()});
        window_->setRootViewController(tabs);
        finish();
        return screens;
    }
};

TEST_F(ToastTest, APopupToastCoversTheTopScreenOrTheOneBelowIt)
{
    // With onParent the toast goes one below the top: a depth of 3 gives index 1. A depth of 1 has
    // nothing below, so the toast falls back to the only screen, index 0.
    struct Case {
        size_t depth;
        bool onParent;
        size_t host; // index in the stack
    };
    // Two screens are the least that has a screen below the top: the parent
    // view's toast then sits on the root screen.
    for (const Case& c : {Case{1, true, 0}, Case{2, true, 0}, Case{2, false, 1}, Case{3, true, 1}, Case{3, false, 2}}) {
        SCOPED_TRACE(c.depth);
        std::vector<std::shared_ptr<ViewController>> screens = useTabs(c.depth);
        std::shared_ptr<VQLPopupToast> toast = VQLPopupToast::init();
        ASSERT_TRUE(toast);
        toast->showWithText("Uploading photos", c.onParent, 3);
        std::shared_ptr<View> host = screens[c.host]->view();
        EXPECT_EQ(toast->superview(), host);
        EXPECT_EQ(toast->frame(), host->bounds());
        EXPECT_EQ(toast->label.lock()->text(), "Uploading photos");
        // Both constraints are looked up on the host by name, the same way the next test checks
        // that they are gone.
        EXPECT_TRUE(host->constraintNamed(VQLPopupToast::kHorizontalConstraint));
        EXPECT_TRUE(host->constraintNamed(VQLPopupToast::kVerticalConstraint));
        toast->dismiss();
    }
}

TEST_F(ToastTest, ATappedToastLeavesWithItsConstraintsAndItsLaterDismissalIsHarmless)
{
    std::vector<std::shared_ptr<ViewController>> screens = useTabs(1);
    std::shared_ptr<View> host = screens[0]->view();
    // A weak pointer watches the toast without keeping it alive. The inner block drops the test's
    // only strong reference, so what remains must be held by the view tree or the pending
    // dismissal.
    std::weak_ptr<VQLPopupToast> weak;
    {
        std::shared_ptr<VQLPopupToast> toast = VQLPopupToast::init();
        toast->showWithText("Uploading photos", 3);
        weak = toast;
    }
    snapshot("popup_toast.png");
    ASSERT_TRUE(weak.lock()) << "kept alive by its pending dismissal";
    driver_.advance(1.0);
    ASSERT_TRUE(driver_.tap(weak.lock()));
    // The toast may still exist here because its timed dismissal holds it; what counts is that it
    // has no superview.
    EXPECT_FALSE(weak.lock() && weak.lock()->superview());
    EXPECT_FALSE(host->constraintNamed(VQLPopupToast::kHorizontalConstraint));
    EXPECT_FALSE(host->constraintNamed(VQLPopupToast::kVerticalConstraint));
    const size_t subviews = host->subviews().size();
    // 1.0 and 2.5 seconds pass the toast's 3, so its own dismissal comes due after the tap already
    // removed it. It must take no other subview with it.
    driver_.advance(2.5);
    EXPECT_EQ(host->subviews().size(), subviews);
    EXPECT_FALSE(weak.lock()) << "gone once its dismissal ran";

    // Untouched, it leaves after its seconds.
    auto toast = VQLPopupToast::init();
    toast->showWithText("Saved", 3);
    // 2.9 seconds is just short of the 3 asked for, and the 0.2 after it just beyond.
    driver_.advance(2.9);
    EXPECT_EQ(toast->superview(), host);
    driver_.advance(0.2);
    EXPECT_FALSE(toast->superview());
}

TEST_F(ToastTest, AToastWhileAModalAlertIsKeyIsNotShownAndLogged)
{
    useTabs(1);
    // Showing the alert gives the key window to it, away from the window that holds the tab bar.
    auto alert = VQAlertView::initWithTitle(std::string("Busy"), std::nullopt, {}, std::string("OK"), {});
    alert->show();
    finish();
    auto toast = VQLPopupToast::init();
    toast->showWithText("Uploading photos", 3);
    EXPECT_FALSE(toast->superview());
    EXPECT_NE(app_log::textForTesting().find("]:error, cannot show toast\n"), std::string::npos);
}

TEST_F(ToastTest, TheNotificationBarSitsAboveTheBarBelowItInTheTurnedScreenAndFadesAway)
{
    useScreen({320, 568});
    Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientationLandscapeLeft, false);
    std::shared_ptr<VQLToast> bar = VQLToast::initVQToast();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->frame().height(), 40);
    // 49 is the height to leave free at the bottom. The turned screen is 568 by 320, so the bar's
    // top is 320 - 49 - 40 = 231.
    bar->appearedAndSetTextWithOriginLocaiton("3 photos uploaded", 49);
    EXPECT_EQ(bar->frame(), Rect::make(0, 231, 568, 40));
    EXPECT_EQ(bar->superview(), root_->view());
    EXPECT_EQ(bar->notificationText->text(), "3 photos uploaded");
    driver_.advance(0.5);
    snapshot("notification_bar.png");
    driver_.advance(3.0);
    EXPECT_EQ(bar->superview(), root_->view()) << "fading out";
    // The alpha already reads as its end value while the fade still runs, so it alone does not
    // tell that the bar is gone; the superview does.
    EXPECT_EQ(bar->alpha(), 0);
    driver_.advance(0.5);
    EXPECT_FALSE(bar->superview());
}

TEST_F(ToastTest, TheCloseButtonRemovesTheBarAtOnce)
{
    std::shared_ptr<VQLToast> bar = VQLToast::initVQToast();
    bar->setLocation(root_->view(), 10);
    EXPECT_EQ(bar->frame(), Rect::make(0, 667 - 40 - 10, 375, 40));
    bar->appearedAndSetText("Paused", root_->view(), 5);
    driver_.advance(0.5);
    ASSERT_TRUE(driver_.tap(bar->closeButton));
    EXPECT_FALSE(bar->superview());
    // Six seconds pass the bar's 5, so a timed removal comes due on a bar that has already been
    // closed.
    driver_.advance(6);
    EXPECT_FALSE(bar->superview());
}

TEST_F(ToastTest, AHintIsAsWideAsItsTextUpTo260)
{
    EXPECT_FALSE(VQLHintView::initWithTitle(""));
    // Wide characters measure one em each.
    struct Case {
        size_t characters;
        double width;
    };
    // The em is taken from a real hint's font, so the expected widths follow if the font size
    // changes.
    const double em = VQLHintView::initWithTitle("x")->title.lock()->font().pointSize;
    for (const Case& c : {Case{3, 3 * em}, Case{40, 260}}) {
        std::string text;
        // One character here is three bytes in UTF-8, so a width worked out from the byte count
        // would be three times too large.
        for (size_t i = 0; i < c.characters; ++i) {
            text += "\u6f22";
        }
        std::shared_ptr<VQLHintView> hint = VQLHintView::initWithTitle(text);
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->frame().size, (Size{c.width, 37}));
        EXPECT_EQ(hint->getWidth(), c.width);
        // Moving the hint must leave its size alone. 40 characters pass 260 at any font above 6.5
        // points, so the second row tests the limit.
        hint->setPosition({12, 30});
        EXPECT_EQ(hint->frame(), Rect::make(12, 30, c.width, 37));
    }
}

} // namespace
} // namespace common_views_test
