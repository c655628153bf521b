/*
 * Drives navigation controllers, tab bars and tool bars through a simulated screen and compares
 * what their controllers and delegates are told with what was expected. Pages and delegates write
 * the calls they get as short strings, so one list comparison covers both order and content.
 * Set-up shows the window and settles it first, and the log is cleared before the action under
 * test. Because the driver advances the clock, a test can look in the middle of a transition.
 * Tests about drawing render the window and probe single pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_testing.h"
#include "fw_ui_renderer.h"
#include "fw_uidriver.h"

namespace controllers_test {
namespace {

using namespace fw::ui;
using driver_testing::DriverScreen;

// A page that records what reaches it, in one log shared by a test.
class Page : public ViewController {
public:
    // The log is borrowed, not owned. The name goes to two items because different bars read them:
    // a later page's back button ("< Photos") uses the navigation item, a tab uses the tab bar
    // item.
    Page(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name))
    {
        navigationItem()->setTitle(name_);
        tabBarItem()->setTitle(name_);
    }
    void viewWillAppear(bool) override { note("will appear"); }
    void viewDidAppear(bool) override { note("did appear"); }
    void viewWillDisappear(bool) override { note("will disappear"); }
    void viewDidDisappear(bool) override { note("did disappear"); }
    void didReceiveMemoryWarning() override { note("memory warning"); }
    void willRotateToInterfaceOrientation(int o, double duration) override
    {
        note(fw::format("will rotate to %d in %g", o, duration));
    }
    // Logs the view's size at the moment of the call, so the entry shows whether the new layout
    // was already in place before the animation began.
    void willAnimateRotationToInterfaceOrientation(int o, double) override
    {
        note(fw::format("will animate to %d at %gx%g", o, view()->bounds().width(), view()->bounds().height()));
    }
    void didRotateFromInterfaceOrientation(int from) override { note(fw::format("did rotate from %d", from)); }
    void viewWillTransitionToSize(const Size& size) override
    {
        note(fw::format("will transition to %gx%g", size.width, size.height));
    }
    // The overrides exist in every page, so this bit mask is how a page tells the framework which
    // form it takes. With the bit set it gets the size transition and not the rotation callbacks;
    // with 0 it is the other way round.
    unsigned optionalMethods() const override { return newForm ? RespondsToViewWillTransitionToSize : 0; }
    unsigned supportedInterfaceOrientations() const override { return supported; }

    bool newForm = false;
    unsigned supported = InterfaceOrientationMaskAllButUpsideDown;

private:
    void note(const std::string& what) { log_->push_back(name_ + " " + what); }
    std::vector<std::string>* log_;
    std::string name_;
};

// Sits between a tap and the selection: it is asked first, may refuse, and is told afterwards. The
// question is logged before the answer, so a refusal leaves a "should" with no "did".
class TabsDelegate : public TabBarControllerDelegate {
public:
    bool shouldSelectViewController(TabBarController& tabs, const std::shared_ptr<ViewController>& vc) override
    {
        calls.push_back(fw::format("should %zu", index(tabs, vc)));
        return !refuse;
    }
    void didSelectViewController(TabBarController& tabs, const std::shared_ptr<ViewController>& vc) override
    {
        calls.push_back(fw::format("did %zu", index(tabs, vc)));
    }
    static size_t index(TabBarController& tabs, const std::shared_ptr<ViewController>& vc)
    {
        const auto& all = tabs.viewControllers();
        // For a controller that is not a child, std::find gives end(), so the index comes out as
        // the number of tabs, which is no valid position.
        return static_cast<size_t>(std::find(all.begin(), all.end(), vc) - all.begin());
    }
    std::vector<std::string> calls;
    bool refuse = false;
};

// Four tabs, each a navigation stack with a root screen, as the main
// screens are built.
struct Tabs : DriverScreen {
    std::vector<std::string> log;
    std::vector<std::shared_ptr<Page>> roots;
    std::vector<std::shared_ptr<NavigationController>> navs;
    std::shared_ptr<TabBarController> tabs = std::make_shared<TabBarController>();
    std::shared_ptr<TabsDelegate> delegate = std::make_shared<TabsDelegate>();

    Tabs()
    {
        std::vector<std::shared_ptr<ViewController>> children;
        for (const char* name : {"Photos", "Albums", "Shared", "Settings"}) {
            roots.push_back(std::make_shared<Page>(&log, name));
            navs.push_back(NavigationController::initWithRootViewController(roots.back()));
            // The tab bar shows the items of its direct children, here the navigation controllers,
            // so the title is set on them and not left to the root page.
            navs.back()->tabBarItem()->setTitle(std::string(name));
            children.push_back(navs.back());
        }
        tabs->setViewControllers(children);
        tabs->setDelegate(delegate);
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        // Settling runs the first appearance, which logs entries for Photos. They are dropped
        // next, so a test's log starts with its own action.
        driver.settle();
        log.clear();
    }
};

TEST(ControllersTest, ATapOnATabAsksTheDelegateWhileSelectingInCodeAsksNothing)
{
    Tabs s;
    const auto bar = s.tabs->tabBar();
    EXPECT_EQ(bar->frame(), Rect::make(0, 667 - TabBarHeight, 375, TabBarHeight));
    // Moved below the screen by the application, it stays there across
    // layouts, and comes back.
    bar->setFrame(Rect::make(0, 667, 375, TabBarHeight));
    // Forces a new layout pass. A layout that placed the bar itself would pull it back to 667 -
    // TabBarHeight here.
    s.tabs->view()->setNeedsLayout();
    s.driver.settle();
    EXPECT_EQ(bar->frame(), Rect::make(0, 667, 375, TabBarHeight));
    bar->setFrame(Rect::make(0, 667 - TabBarHeight, 375, TabBarHeight));
    ASSERT_EQ(bar->items().size(), 4u);
    EXPECT_EQ(bar->items()[2]->title(), "Shared");

    ASSERT_TRUE(s.driver.selectTab(2));
    EXPECT_EQ(s.tabs->selectedIndex(), 2u);
    EXPECT_EQ(s.delegate->calls, (std::vector<std::string>{"should 2", "did 2"}));
    // Both pages hear "will" before either hears "did", and the leaving page comes first in each
    // pair. The two tabs not involved log nothing.
    EXPECT_EQ(s.log, (std::vector<std::string>{"Photos will disappear", "Shared will appear", "Photos did disappear",
                                               "Shared did appear"}));
    EXPECT_EQ(s.driver.topViewController(), s.roots[2]);

    s.delegate->calls.clear();
    s.delegate->refuse = true;
    // True means that the touch was delivered, not that the tab changed. The refusal shows in the
    // index and the selected item, which stay at 2.
    ASSERT_TRUE(s.driver.selectTab(1));
    EXPECT_EQ(s.tabs->selectedIndex(), 2u) << "the delegate refused";
    EXPECT_EQ(bar->selectedItem(), s.navs[2]->tabBarItem());
    EXPECT_EQ(s.delegate->calls, (std::vector<std::string>{"should 1"}));

    s.delegate->calls.clear();
    s.tabs->setSelectedIndex(3);
    EXPECT_EQ(s.tabs->selectedIndex(), 3u);
    EXPECT_TRUE(s.delegate->calls.empty());
    EXPECT_EQ(s.driver.topViewController(), s.roots[3]);
    // A tab's item replaced keeps the selection.
    s.navs[0]->setTabBarItem(std::make_shared<TabBarItem>());
    EXPECT_EQ(s.tabs->selectedIndex(), 3u);
    EXPECT_EQ(bar->items()[0], s.navs[0]->tabBarItem());

    fw::testing::DriverFailures failures;
    EXPECT_FALSE(s.driver.selectTab(4));
    EXPECT_NE(failures.all().find("no tab 4 (it has 4)"), std::string::npos) << failures.all();
}

// Follows a push and a pop with the clock held between steps. The tab bar's visibility and the
// stack change in the call itself; the final frame and the missing back button are checked after
// the slide has run its full duration.
TEST(ControllersTest, APushedControllerThatHidesTheBottomBarHidesTheTabBarWhileOnTop)
{
    Tabs s;
    s.navs[0]->tabBarItem()->setBadgeValue("3");
    auto viewer = std::make_shared<Page>(&s.log, "Viewer");
    viewer->setHidesBottomBarWhenPushed(true);
    s.navs[0]->pushViewController(viewer, true);
    EXPECT_TRUE(s.tabs->tabBar()->isHidden());
    // While it slides in, the pushed view is over the one it covers.
    const auto& shown = s.navs[0]->view()->subviews();
    // Gives the position among the subviews, where a later one is drawn over an earlier one. A
    // view that is not there gets the list's size.
    const auto at = [&](const std::shared_ptr<ViewController>& vc) {
        return std::find(shown.begin(), shown.end(), vc->view()) - shown.begin();
    };
    EXPECT_GT(at(viewer), at(s.roots[0]));
    // Needed beside the check above, which an absent view would pass by counting as the highest
    // position.
    EXPECT_LT(at(viewer), static_cast<long>(shown.size()));
    s.driver.advance(ControllerTransitionDuration);
    EXPECT_EQ(viewer->view()->frame(),
              Rect::make(0, StatusBarHeight + NavigationBarHeight, 375, 667 - StatusBarHeight - NavigationBarHeight))
        << "down to the bottom, where the tab bar was";
    s.driver.snapshotIfEnabled("pushed-viewer.png");

    // The back button names the controller below and pops.
    auto back = s.navs[0]->navigationBar()->backButton();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->currentTitle(), "< Photos");
    ASSERT_TRUE(s.driver.tapBackButton(s.navs[0]));
    EXPECT_EQ(s.driver.navigationStack(s.navs[0]), (std::vector<std::shared_ptr<ViewController>>{s.roots[0]}));
    EXPECT_FALSE(s.tabs->tabBar()->isHidden());
    s.driver.advance(ControllerTransitionDuration);
    EXPECT_FALSE(s.navs[0]->navigationBar()->backButton());

    // A tab bar hidden by the application stays hidden after the pop.
    s.tabs->tabBar()->setHidden(true);
    // The viewer still asks for the bottom bar to be hidden, so this push and pop hide and restore
    // it as before. The restore has to bring back the application's own choice, not simply show
    // the bar.
    s.navs[0]->pushViewController(viewer, false);
    s.navs[0]->popViewController(false);
    EXPECT_TRUE(s.tabs->tabBar()->isHidden());
}

// Right items are listed from the outside in, with 8 points left free at the edge. The first ends
// at 375 - 8 = 367 and the second ends where the first begins; the left item starts at 8.
TEST(ControllersTest, NavigationItemsStandFromTheEdgesAndTheTitleInTheMiddle)
{
    Tabs s;
    auto nav = s.navs[0];
    int selects = 0;
    auto select = BarButtonItem::withTitle("Select", BarButtonItemStyle::plain, [&](BarButtonItem&) { selects++; });
    auto cast = BarButtonItem::withTitle("Cast", BarButtonItemStyle::plain);
    auto all = BarButtonItem::withTitle("Select all", BarButtonItemStyle::plain);
    s.roots[0]->navigationItem()->setRightBarButtonItems({select, cast});
    s.roots[0]->navigationItem()->setLeftBarButtonItem(all);
    s.navs[0]->tabBarItem()->setBadgeValue("12");
    s.driver.settle();
    s.driver.snapshotIfEnabled("navigation-and-tab-bar.png");

    const Rect bar = nav->navigationBar()->frame();
    EXPECT_EQ(bar, Rect::make(0, StatusBarHeight, 375, NavigationBarHeight));
    EXPECT_EQ(select->buttonView()->frame().maxX(), 375 - 8) << "the first right item stands outermost";
    EXPECT_EQ(cast->buttonView()->frame().maxX(), select->buttonView()->frame().minX());
    EXPECT_EQ(all->buttonView()->frame().minX(), 8);
    const auto title = nav->navigationBar()->titleLabel();
    EXPECT_EQ(title->text(), "Photos");
    EXPECT_NEAR(title->frame().midX(), 375 / 2.0, 0.5);
    ASSERT_TRUE(s.driver.tap(select));
    EXPECT_EQ(selects, 1);

    // Items replaced: the old views leave the bar.
    const auto oldView = select->buttonView();
    s.roots[0]->navigationItem()->setRightBarButtonItem(cast);
    s.driver.settle();
    EXPECT_FALSE(oldView->superview());
}

// The same flexible item stands twice in the list and counts as two spaces. Layout is checked
// first, then which items a tap gets through to.
TEST(ControllersTest, ToolBarSharesItsFreeWidthAmongFlexibleSpacesAndRefusesADisabledItem)
{
    DriverScreen s;
    auto screen = std::make_shared<ViewController>();
    auto nav = NavigationController::initWithRootViewController(screen);
    s.window->setRootViewController(nav);
    s.window->makeKeyAndVisible();
    int shares = 0;
    int deletes = 0;
    auto owner = std::make_shared<int>(0);
    auto flexible = BarButtonItem::withSystemItem(BarButtonSystemItem::flexibleSpace);
    auto a = BarButtonItem::withTitle("A", BarButtonItemStyle::plain, [&](BarButtonItem&) { shares++; });
    auto b = BarButtonItem::withSystemItem(BarButtonSystemItem::trash);
    b->setTarget(owner, [&](int&, BarButtonItem&) { deletes++; });
    screen->setToolbarItems({flexible, a, flexible, b});
    nav->setToolbarHidden(false, true);
    s.driver.settle();
    s.driver.snapshotIfEnabled("tool-bar.png");

    EXPECT_EQ(nav->toolbar()->frame(), Rect::make(0, 667 - ToolbarHeight, 375, ToolbarHeight));
    const Rect fa = a->buttonView()->frame();
    const Rect fb = b->buttonView()->frame();
    // With button widths of 40 and 50, for example, 375 - 16 - 90 leaves 269, so each space gets
    // 134.5 and the first button starts at 142.5.
    const double share = (375 - 2 * 8 - fa.width() - fb.width()) / 2;
    EXPECT_DOUBLE_EQ(fa.minX(), 8 + share);
    EXPECT_DOUBLE_EQ(fb.maxX(), 375 - 8);
    EXPECT_EQ(screen->view()->frame().maxY(), 667 - ToolbarHeight);

    ASSERT_TRUE(s.driver.tap(a));
    EXPECT_EQ(shares, 1);
    ASSERT_TRUE(s.driver.tap(b));
    EXPECT_EQ(deletes, 1);

    fw::testing::DriverFailures failures;
    a->setEnabled(false);
    EXPECT_FALSE(s.driver.tap(a));
    EXPECT_EQ(shares, 1);
    EXPECT_NE(failures.all().find("the bar button item \"A\" is disabled"), std::string::npos) << failures.all();
    EXPECT_FALSE(s.driver.tap(flexible));
    // The item holds its target's owner weakly.
    owner.reset();
    // The item is still enabled and takes the tap, so the driver reports true. With the owner gone
    // its block is not run, and the count stays at 1.
    ASSERT_TRUE(s.driver.tap(b));
    EXPECT_EQ(deletes, 1);
}

// One tab of each form takes part in the same turn. The old-form page is the selected one; the
// other is not on screen, yet still hears about the new size.
TEST(ControllersTest, RotationReachesOldAndNewFormControllersOnlyWhenTheTopOneAgrees)
{
    DriverScreen s;
    std::vector<std::string> log;
    auto old = std::make_shared<Page>(&log, "old");
    auto fresh = std::make_shared<Page>(&log, "new");
    fresh->newForm = true;
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({old, fresh});
    s.window->setRootViewController(tabs);
    s.window->makeKeyAndVisible();
    auto field = create<TextField>();
    field->setFrame(Rect::make(20, 100, 200, 30));
    old->view()->addSubview(field);
    s.driver.settle();
    ASSERT_TRUE(field->becomeFirstResponder());
    s.driver.advance(Keyboard::kAnimationDuration);
    log.clear();
    fw::testing::NotificationRecorder device({DeviceOrientationDidChangeNotification});

    ASSERT_TRUE(s.driver.rotate(InterfaceOrientationLandscapeRight));
    // Read before any time passes, so "did rotate" is not there yet. The transition size is the
    // whole screen, 667 by 375, while the old page's view has already been resized and leaves out
    // the tab bar's height.
    EXPECT_EQ(log, (std::vector<std::string>{"old will rotate to 3 in 0.3", "new will transition to 667x375",
                                             "old will animate to 3 at 667x" + fw::format("%g", 375 - TabBarHeight)}));
    EXPECT_EQ(Screen::main().bounds(), Rect::make(0, 0, 667, 375));
    EXPECT_EQ(s.window->frame(), Rect::make(0, 0, 667, 375));
    EXPECT_EQ(Application::sharedApplication()->statusBarOrientation(), 3);
    EXPECT_EQ(Device::currentDevice().orientation(), 3);
    EXPECT_EQ(device.count(DeviceOrientationDidChangeNotification), 1u);
    // The rotation has to outlast the keyboard's animation. A "did rotate" arriving in this step
    // would be wiped by the clear below and missed by the check after it.
    s.driver.advance(Keyboard::kAnimationDuration);
    EXPECT_EQ(s.driver.keyboardFrame(), Rect::make(0, 375 - 162, 667, 162));
    log.clear();
    s.driver.advance(RotationDuration);
    EXPECT_EQ(log, (std::vector<std::string>{"old did rotate from 1"}));

    // Upside down is not among the tab's orientations: nothing moves.
    log.clear();
    device.clear();
    EXPECT_FALSE(s.driver.rotate(InterfaceOrientationPortraitUpsideDown));
    // Time passes although nothing should happen, so that a late callback would still land in the
    // log.
    s.driver.advance(RotationDuration);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Application::sharedApplication()->statusBarOrientation(), 3);
    EXPECT_EQ(Screen::main().bounds(), Rect::make(0, 0, 667, 375));
    EXPECT_EQ(device.count(DeviceOrientationDidChangeNotification), 0u);
}

// A swipe back needs a page to return to and an enabled gesture. The stack is compared as well,
// since a false answer alone would not show that nothing was popped.
TEST(ControllersTest, SwipeBackPopsOnlyWithThePopGestureEnabled)
{
    DriverScreen s;
    std::vector<std::string> log;
    auto root = std::make_shared<Page>(&log, "root");
    auto viewer = std::make_shared<Page>(&log, "viewer");
    auto nav = NavigationController::initWithRootViewController(root);
    s.window->setRootViewController(nav);
    s.window->makeKeyAndVisible();
    EXPECT_FALSE(s.driver.swipeBack(nav)) << "the root stays";
    nav->pushViewController(viewer, false);
    nav->interactivePopGestureRecognizer()->setEnabled(false);
    EXPECT_FALSE(s.driver.swipeBack(nav));
    EXPECT_EQ(s.driver.navigationStack(nav), (std::vector<std::shared_ptr<ViewController>>{root, viewer}));
    nav->interactivePopGestureRecognizer()->setEnabled(true);
    EXPECT_TRUE(s.driver.swipeBack(nav));
    EXPECT_EQ(s.driver.navigationStack(nav), (std::vector<std::shared_ptr<ViewController>>{root}));
}

// Makes a flat 4 by 4 image. With one colour throughout, a probe finds the same colour wherever it
// lands, however the bar stretches the image.
Image solid(const Color& color)
{
    auto ctx = fw::cg::BitmapContext::make(4, 4, 1, true);
    ctx->setFillColor(color);
    ctx->fillRect(Rect::make(0, 0, 4, 4));
    return Image::withBitmap(ctx->makeImage(), 1, 0);
}

// Whether the window shows about that colour at the point.
bool shows(const Window& window, double x, double y, int r, int g, int b)
{
    // At scale 1 a point is a pixel, so the coordinates are used as they are, cut to whole
    // numbers. A failed render counts as not showing the colour.
    auto shot = fw::cg::ScreenRenderer::render(window, 1);
    if (!shot) {
        return false;
    }
    const fw::cg::Rgba p = shot->pixelAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    // Allows 3 steps either way in a channel, so 252 still passes for 255. Alpha is not compared.
    return std::abs(p.red - r) <= 3 && std::abs(p.green - g) <= 3 && std::abs(p.blue - b) <= 3;
}

// An image set for the current metrics wins over the tint, and the metrics follow the orientation.
// The tints are therefore checked first, before any image is set.
TEST(ControllersTest, ABarDrawsTheBackgroundImageOfItsMetricsElseItsTint)
{
    DriverScreen s;
    auto nav = NavigationController::initWithRootViewController(std::make_shared<ViewController>());
    s.window->setRootViewController(nav);
    s.window->makeKeyAndVisible();
    nav->navigationBar()->setBarTintColor(Color::greenColor());
    nav->navigationBar()->setTranslucent(false);
    nav->toolbar()->setBarTintColor(Color::blackColor());
    nav->setToolbarHidden(false, false);
    s.driver.settle();
    EXPECT_TRUE(shows(*s.window, 200, 40, 0, 255, 0)) << "the bar tint";
    EXPECT_TRUE(shows(*s.window, 200, 667 - 20, 0, 0, 0)) << "the tool bar's own tint";

    nav->navigationBar()->setBackgroundImage(solid(Color::redColor()), BarMetrics::defaultMetrics);
    nav->navigationBar()->setBackgroundImage(solid(Color::blueColor()), BarMetrics::landscapePhone);
    s.driver.settle();
    EXPECT_TRUE(shows(*s.window, 200, 40, 255, 0, 0)) << "the default metrics";
    // The probe below at x = 600 lies beyond the portrait width of 375, so it also shows that the
    // background grew with the bar.
    ASSERT_TRUE(s.driver.rotate(InterfaceOrientationLandscapeLeft));
    EXPECT_EQ(nav->navigationBar()->frame(), Rect::make(0, StatusBarHeight, 667, NavigationBarHeight));
    EXPECT_TRUE(shows(*s.window, 600, 40, 0, 0, 255)) << "the landscape-phone metrics";
}

// Probes 10 points in from the left and right ends of the bar, under the first and the fourth tab.
// Selecting the fourth has to swap the two colours.
TEST(ControllersTest, ATabBarShowsItsSelectionIndicatorUnderTheSelectedTabOnly)
{
    Tabs s;
    const auto bar = s.tabs->tabBar();
    bar->setBackgroundImage(solid(Color::blueColor()));
    bar->setSelectionIndicatorImage(solid(Color::redColor()));
    s.driver.settle();
    const double y = 667 - TabBarHeight + 10;
    EXPECT_TRUE(shows(*s.window, 10, y, 255, 0, 0)) << "under the selected first tab";
    EXPECT_TRUE(shows(*s.window, 375 - 10, y, 0, 0, 255)) << "the background under the others";
    ASSERT_TRUE(s.driver.selectTab(3));
    s.driver.settle();
    EXPECT_TRUE(shows(*s.window, 10, y, 0, 0, 255));
    EXPECT_TRUE(shows(*s.window, 375 - 10, y, 255, 0, 0));
}

class Delegate : public ApplicationDelegate {
public:
    bool openURL(Application&, const fw::URL& url, const std::optional<std::string>& source) override
    {
        calls.push_back(url.absoluteString() + " from " + source.value_or("none"));
        return true;
    }
    void applicationDidReceiveMemoryWarning(Application&) override { calls.push_back("memory warning"); }
    std::vector<std::string> calls;
};

// A memory warning goes out as a notification, to the delegate and to the controllers with loaded
// views, even one covered by a presented page. The delegate's list then takes the URL too, so it
// shows their order.
TEST(ControllersTest, MemoryWarningsReachLoadedControllersAndURLsTheDelegate)
{
    DriverScreen s;
    std::vector<std::string> log;
    auto first = std::make_shared<Page>(&log, "first");
    auto second = std::make_shared<Page>(&log, "second");
    auto unloaded = std::make_shared<Page>(&log, "unloaded");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({NavigationController::initWithRootViewController(first), unloaded});
    s.window->setRootViewController(tabs);
    s.window->makeKeyAndVisible();
    // The inner page presents it, yet the chain checked below starts at the tab bar controller,
    // the window's root.
    first->presentViewController(second, false, nullptr);
    s.driver.settle();
    auto delegate = std::make_shared<Delegate>();
    Application::sharedApplication()->setDelegate(delegate);
    fw::testing::NotificationRecorder warnings({ApplicationDidReceiveMemoryWarningNotification});
    log.clear();

    ASSERT_TRUE(s.driver.receiveMemoryWarning());
    EXPECT_EQ(warnings.count(ApplicationDidReceiveMemoryWarningNotification), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"first memory warning", "second memory warning"}));
    // Handing out the warning must not load a view merely by asking for it.
    EXPECT_FALSE(unloaded->isViewLoaded());
    EXPECT_EQ(s.driver.presentedChain(), (std::vector<std::shared_ptr<ViewController>>{tabs, second}));
    EXPECT_EQ(s.driver.topViewController(), second);

    const auto url = fw::URL::fromString("file:///tmp/Inbox/photo.jpg");
    ASSERT_TRUE(url);
    EXPECT_TRUE(s.driver.openURL(*url, "cli"));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"memory warning", "file:///tmp/Inbox/photo.jpg from cli"}));
}

} // namespace
} // namespace controllers_test
