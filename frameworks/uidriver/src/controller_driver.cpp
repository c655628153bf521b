/*
 * Drives view controllers and their bars: it taps bar items, tabs and back buttons, turns the
 * interface, pops a stack, passes on memory warnings and URLs, and reports which controllers are
 * on top or presented. The acting methods settle before they read controller state, so queued work
 * is not missed, and the taps end in the view form of tap(), where hit testing decides. Two walks
 * serve them: one gathers a whole controller tree, the other follows only what containers show and
 * what is presented. Nothing is stored between calls; the shared application is asked each time.
 */
#include <algorithm>

#include "fw_format.h"
#include "fw_notification.h"
#include "fw_run_loop.h"
#include "fw_uidriver.h"

namespace fw::uidriver {

namespace {

// How an item is named in a failure.
std::string nameOf(const ui::BarButtonItem& item)
{
    // A title that is set but empty still counts and prints as a bare pair of quotes. The tag
    // comes last because it is all that is left to tell an item with neither title nor custom view
    // by.
    if (item.title()) {
        return "\"" + *item.title() + "\"";
    }
    if (item.customView()) {
        return "with a custom view (" + item.customView()->describe() + ")";
    }
    return fw::format("tag %lld", static_cast<long long>(item.tag()));
}

// Every controller of the tree under `vc`: its children and what it
// presents, depth first.
void collectControllers(const std::shared_ptr<ui::ViewController>& vc,
                        std::vector<std::shared_ptr<ui::ViewController>>& out)
{
    // The output list doubles as the visited set: a controller reached by two paths is entered
    // once, so it hears each rotation or memory call once, and a cycle ends. Accepting null lets
    // callers pass a missing root or presentation unchecked.
    if (!vc || std::find(out.begin(), out.end(), vc) != out.end()) {
        return;
    }
    out.push_back(vc);
    for (const auto& child : vc->childViewControllers()) {
        collectControllers(child, out);
    }
    collectControllers(vc->presentedViewController(), out);
}

// One list is shared by all the windows, so a controller reachable from two of them still appears
// once. Children a container lists but does not show are included.
std::vector<std::shared_ptr<ui::ViewController>> visibleControllers()
{
    std::vector<std::shared_ptr<ui::ViewController>> all;
    for (const auto& window : ui::Application::sharedApplication()->windows()) {
        collectControllers(window->rootViewController(), all);
    }
    return all;
}

// The controller a container shows now (none for a plain one).
std::shared_ptr<ui::ViewController> shownChild(const std::shared_ptr<ui::ViewController>& vc)
{
    // Only tab bar and navigation controllers are looked into. Any other container yields none, so
    // a descent stops at it even when it has children.
    if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(vc)) {
        return tabs->selectedViewController();
    }
    if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(vc)) {
        return nav->topViewController();
    }
    return nullptr;
}

// The controller on top from the key window's root, through the
// containers' shown children and the presentations (only those that cover
// what is under them when `fullScreenOnly`).
std::shared_ptr<ui::ViewController> topFrom(bool fullScreenOnly)
{
    auto window = ui::Application::sharedApplication()->keyWindow();
    std::shared_ptr<ui::ViewController> vc = window ? window->rootViewController() : nullptr;
    // A presentation is followed before a shown child because it lies above it. With tabs showing
    // a stack whose top A presents B, the steps are tabs, stack, A, B. If B is presented over the
    // current context and fullScreenOnly is set, the walk ends at A.
    while (vc) {
        auto presented = vc->presentedViewController();
        if (presented && (!fullScreenOnly ||
                          presented->modalPresentationStyle() != ui::ModalPresentationStyle::overCurrentContext)) {
            vc = presented;
        } else if (auto child = shownChild(vc)) {
            vc = child;
        } else {
            break;
        }
    }
    return vc;
}

// The outermost loaded tab bar controller wins, since parents are listed before their children.
// One whose view has not loaded is passed over: it has put no bar on screen.
std::shared_ptr<ui::TabBarController> findTabBarController(const std::shared_ptr<ui::ViewController>& vc)
{
    std::vector<std::shared_ptr<ui::ViewController>> all;
    collectControllers(vc, all);
    for (const auto& c : all) {
        if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(c); tabs && tabs->isViewLoaded()) {
            return tabs;
        }
    }
    return nullptr;
}

} // namespace

bool UiDriver::tap(const std::shared_ptr<ui::BarButtonItem>& item)
{
    if (!item) {
        fail("tap on no bar button item");
        return false;
    }
    if (!settle()) {
        return false;
    }
    // Spaces, disabled items and items without a view are told apart before the tap, so the
    // failure names the item rather than a view.
    if (item->isSpace()) {
        fail("the bar button item " + nameOf(*item) + " is a space: nothing to tap");
        return false;
    }
    if (!item->isEnabled()) {
        fail("the bar button item " + nameOf(*item) + " is disabled");
        return false;
    }
    const std::shared_ptr<ui::View> view = item->buttonView();
    if (!view || !view->window()) {
        fail("the bar button item " + nameOf(*item) + " is shown in no bar on screen");
        return false;
    }
    return tap(view);
}

bool UiDriver::selectTab(size_t index)
{
    if (!settle()) {
        return false;
    }
    std::shared_ptr<ui::TabBarController> tabs;
    auto windows = ui::Application::sharedApplication()->windows();
    // Windows are walked from the back of the list, the top-most first, and the walk stops at the
    // first tab bar found.
    for (auto it = windows.rbegin(); it != windows.rend() && !tabs; ++it) {
        tabs = findTabBarController((*it)->rootViewController());
    }
    if (!tabs) {
        fail("no tab bar on screen");
        return false;
    }
    const auto& items = tabs->tabBar()->items();
    // Tabs count from 0: with four items, index 3 is the last and 4 fails.
    if (index >= items.size()) {
        fail(fw::format("the tab bar has no tab %zu (it has %zu)", index, items.size()));
        return false;
    }
    const std::shared_ptr<ui::View> view = items[index]->buttonView();
    if (!view) {
        fail(fw::format("tab %zu is not shown", index));
        return false;
    }
    return tap(view);
}

bool UiDriver::tapBackButton(const std::shared_ptr<ui::NavigationController>& nav)
{
    if (!nav || !settle()) {
        return false;
    }
    const std::shared_ptr<ui::Button> back = nav->navigationBar()->backButton();
    if (!back) {
        fail("the navigation bar shows no back button");
        return false;
    }
    return tap(back);
}

bool UiDriver::rotate(int orientation)
{
    if (orientation < ui::InterfaceOrientationPortrait || orientation > ui::InterfaceOrientationLandscapeLeft) {
        fail(fw::format("orientation %d is not one of 1-4", orientation));
        return false;
    }
    if (!settle()) {
        return false;
    }
    auto app = ui::Application::sharedApplication();
    const int from = app->statusBarOrientation();
    if (from == orientation) {
        return true;
    }
    const auto top = topFrom(true);
    // Each orientation is one bit of the mask: landscape right, 3, tests 1 << 3 = 8. The range
    // check above keeps the shift within bits 1 to 4. A refusal is an answer, so it returns false
    // without reporting a failure; with no controller to ask, the turn goes ahead.
    if (top && (!(top->supportedInterfaceOrientations() & (1u << orientation)) || !top->shouldAutorotate())) {
        return false;
    }
    // Gathered once, before anything turns, and held strongly: callbacks that rearrange the tree
    // cannot change who hears the remaining calls. Each controller gets either the size-transition
    // call or the older will, animate and did calls, not both.
    const std::vector<std::shared_ptr<ui::ViewController>> controllers = visibleControllers();
    std::vector<std::shared_ptr<ui::ViewController>> oldForm;
    std::vector<std::shared_ptr<ui::ViewController>> newForm;
    for (const auto& vc : controllers) {
        if (vc->optionalMethods() & ui::ViewController::RespondsToViewWillTransitionToSize) {
            newForm.push_back(vc);
        } else {
            oldForm.push_back(vc);
        }
    }
    ui::Device::currentDevice().setOrientationForTesting(orientation);
    for (const auto& vc : oldForm) {
        vc->willRotateToInterfaceOrientation(orientation, ui::RotationDuration);
    }
    // The screen's bounds are read on both sides of the status bar change, because the windows
    // below are matched against the old ones and given the new ones.
    const ui::Rect before = ui::Screen::main().bounds();
    app->setStatusBarOrientation(orientation, true);
    const ui::Rect after = ui::Screen::main().bounds();
    for (const auto& window : app->windows()) {
        // Only a window that filled the screen exactly is resized; a smaller or shifted one keeps
        // its frame, but is still laid out.
        if (window->frame() == before) {
            window->setFrame(after);
        }
        window->layoutIfNeeded();
    }
    for (const auto& vc : newForm) {
        vc->viewWillTransitionToSize(after.size);
    }
    for (const auto& vc : oldForm) {
        vc->willAnimateRotationToInterfaceOrientation(orientation, ui::RotationDuration);
    }
    ui::Keyboard::shared().orientationChanged();
    // Weak references keep the delayed block from prolonging a controller's life; one released in
    // the meantime is skipped. The block comes due only once the clock has passed the rotation's
    // duration, so a caller that needs didRotate must advance it.
    std::vector<std::weak_ptr<ui::ViewController>> rotating(oldForm.begin(), oldForm.end());
    RunLoop::mainRunLoop()->performAfterDelay(ui::RotationDuration, [rotating, from] {
        for (const auto& weak : rotating) {
            if (auto vc = weak.lock()) {
                vc->didRotateFromInterfaceOrientation(from);
            }
        }
    });
    return settle();
}

bool UiDriver::swipeBack(const std::shared_ptr<ui::NavigationController>& nav)
{
    if (!nav || !settle()) {
        return false;
    }
    // The pop below is asked of the controller directly, not made by a finger, so the gesture's
    // enabled flag and the stack's depth must be checked here. A stack of one holds just its root,
    // which cannot be popped.
    if (!nav->interactivePopGestureRecognizer()->isEnabled() || nav->viewControllers().size() < 2) {
        return false;
    }
    const bool popped = nav->popViewController(true) != nullptr;
    // settle() stands first so that it runs even when nothing was popped.
    return settle() && popped;
}

bool UiDriver::receiveMemoryWarning()
{
    if (!settle()) {
        return false;
    }
    auto app = ui::Application::sharedApplication();
    NotificationCenter::defaultCenter()->postNotificationName(ui::ApplicationDidReceiveMemoryWarningNotification, app);
    if (auto delegate = app->delegate()) {
        delegate->applicationDidReceiveMemoryWarning(*app);
    }
    // The loop runs over a list made beforehand, so a controller that drops others while handling
    // the warning does not disturb it.
    for (const auto& vc : visibleControllers()) {
        if (vc->isViewLoaded()) {
            vc->didReceiveMemoryWarning();
        }
    }
    return settle();
}

bool UiDriver::openURL(const URL& url, const std::optional<std::string>& sourceApplication)
{
    if (!settle()) {
        return false;
    }
    auto app = ui::Application::sharedApplication();
    auto delegate = app->delegate();
    const bool opened = delegate && delegate->openURL(*app, url, sourceApplication);
    // The result is left out on purpose of the return value, which is the delegate's answer alone;
    // settle() reports its own failure.
    settle();
    return opened;
}

std::shared_ptr<ui::ViewController> UiDriver::topViewController() const
{
    return topFrom(false);
}

std::vector<std::shared_ptr<ui::ViewController>>
UiDriver::navigationStack(const std::shared_ptr<ui::NavigationController>& nav) const
{
    return nav ? nav->viewControllers() : std::vector<std::shared_ptr<ui::ViewController>>{};
}

std::vector<std::shared_ptr<ui::ViewController>> UiDriver::presentedChain() const
{
    std::vector<std::shared_ptr<ui::ViewController>> chain;
    auto window = ui::Application::sharedApplication()->keyWindow();
    std::shared_ptr<ui::ViewController> vc = window ? window->rootViewController() : nullptr;
    if (!vc) {
        return chain;
    }
    chain.push_back(vc);
    for (;;) {
        // The presenter may be any controller the containers show.
        std::shared_ptr<ui::ViewController> p = vc;
        // Descends through shown children to the first controller that presents something. For
        // tabs showing a stack whose top A presents B, the chain gains B, while the stack and A
        // are not listed. The next round starts from B, and the chain ends when a descent finds no
        // presenter.
        while (p && !p->presentedViewController()) {
            p = shownChild(p);
        }
        if (!p) {
            return chain;
        }
        vc = p->presentedViewController();
        chain.push_back(vc);
    }
}

std::vector<std::string> UiDriver::openedURLs() const
{
    return ui::Application::sharedApplication()->openedURLs();
}

} // namespace fw::uidriver
