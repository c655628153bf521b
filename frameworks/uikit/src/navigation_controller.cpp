/*
 * Runs two container controllers, one showing the top of a stack and one showing a selected tab.
 * Stack changes first finish a running transition, then alter the child list, and when the top
 * changes showTop places the views, refreshes the bars and pairs the appearance calls around the
 * transition. Tab changes swap views inside a content view that lies under the tab bar. The two
 * meet in both directions: the stack reports to bottomBarChanged when its bars change, and that
 * method lays the stack out again, since the stack's layout depends on where the tab bar is.
 */
#include <algorithm>

#include "controller_internal.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"

namespace fw::ui {

namespace {

// How far a bar at the top of `view` stays below the status bar: the part
// of the status bar's 20 pt the view's top lies under, while it shows.
double statusBarInset(const View& view)
{
    auto app = Application::sharedApplication();
    if (app->isStatusBarHidden() || !view.window()) {
        return 0;
    }
    // With a 20 pt status bar, a view whose top is at 0 gets an inset of 20, one at 12 gets 8, and
    // one at 64 gets 0 because the difference is clamped.
    const double top = view.convertPointTo({0, 0}, nullptr).y;
    return std::max(0.0, StatusBarHeight - top);
}

} // namespace

namespace {

// A container's children become `controllers`: the ones left out move out,
// new ones move in, one with a place elsewhere is left out (logged); the
// order is the new one.
void replaceChildren(ViewController& container, std::vector<std::shared_ptr<ViewController>>& children,
                     const std::vector<std::shared_ptr<ViewController>>& controllers,
                     const std::function<void(ViewController&)>& leaving)
{
    // A copy, because removeFromParentViewController is called in the loop and the container's own
    // list must not be walked while it changes.
    const std::vector<std::shared_ptr<ViewController>> old = children;
    for (auto& vc : old) {
        if (std::find(controllers.begin(), controllers.end(), vc) == controllers.end()) {
            // Runs while the controller still has its parent and its view is still in place. The
            // callback may be empty; the navigation controller passes none and removes views after
            // its transition instead.
            if (leaving) {
                leaving(*vc);
            }
            vc->willMoveToParentViewController(nullptr);
            vc->removeFromParentViewController();
        }
    }
    // The list is rebuilt from nothing to get the new order. Controllers that stay are put back
    // directly, so they receive no parent calls, while new ones go through addChildViewController.
    children.clear();
    auto self = container.shared_from_this();
    for (auto& vc : controllers) {
        // Nulls and repeats are dropped without a log line: {A, A, B} becomes {A, B}.
        if (!vc || std::find(children.begin(), children.end(), vc) != children.end()) {
            continue;
        }
        if (vc->parentViewController() == self) {
            children.push_back(vc);
            continue;
        }
        if (vc->parentViewController() || vc->presentingViewController() || vc == self) {
            SystemLog("Programming error: a controller with a place elsewhere left out of the container");
            continue;
        }
        container.addChildViewController(vc);
        vc->didMoveToParentViewController(self);
    }
}

} // namespace

// ---- NavigationController -----------------------------------------------------

std::shared_ptr<NavigationController>
NavigationController::initWithRootViewController(std::shared_ptr<ViewController> root)
{
    // The shared_ptr must exist before anything else happens, as the parent links and the back
    // action are made from shared_from_this and weak_from_this. A null root gives an empty stack.
    auto nav = std::make_shared<NavigationController>();
    if (root) {
        nav->addChildViewController(root);
        root->didMoveToParentViewController(nav);
        nav->barsChanged();
    }
    return nav;
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar()
{
    if (!navigationBar_) {
        navigationBar_ = create<NavigationBar>();
        // The controller owns the bar and the bar owns this action, so a strong capture would keep
        // both alive forever. The action is set only when the bar is created, so the controller
        // must already be held by a shared_ptr at the first call.
        std::weak_ptr<ViewController> weak = weak_from_this();
        navigationBar_->setBackAction([weak] {
            if (auto nav = std::dynamic_pointer_cast<NavigationController>(weak.lock())) {
                nav->popViewController(true);
            }
        });
    }
    return navigationBar_;
}

std::shared_ptr<Toolbar> NavigationController::toolbar()
{
    if (!toolbar_) {
        toolbar_ = create<Toolbar>();
        // A new toolbar starts hidden, which agrees with isToolbarHidden answering true before one
        // exists. The navigation bar is the opposite case: without one, isNavigationBarHidden
        // answers false.
        toolbar_->setHidden(true);
    }
    return toolbar_;
}

bool NavigationController::isNavigationBarHidden() const
{
    return navigationBar_ && navigationBar_->isHidden();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/)
{
    if (detail::onMainThread("NavigationController::setNavigationBarHidden")) {
        // Going through the accessor creates the bar if needed, so a choice made before the view
        // is loaded is kept. The layout that follows returns early until then.
        navigationBar()->setHidden(hidden);
        layoutContainer();
    }
}

bool NavigationController::isToolbarHidden() const
{
    return !toolbar_ || toolbar_->isHidden();
}

void NavigationController::setToolbarHidden(bool hidden, bool /*animated*/)
{
    if (detail::onMainThread("NavigationController::setToolbarHidden")) {
        toolbar()->setHidden(hidden);
        layoutContainer();
    }
}

std::shared_ptr<GestureRecognizer> NavigationController::interactivePopGestureRecognizer()
{
    // Not on the view: a pan there would take the drags of the lists
    // inside; the swipe back reads only its enabled flag.
    if (!popGesture_) {
        popGesture_ = std::make_shared<PanGestureRecognizer>();
    }
    return popGesture_;
}

void NavigationController::loadView()
{
    auto container = create<ContainerView>();
    std::weak_ptr<ViewController> weak = weak_from_this();
    container->setLayout([weak] {
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(weak.lock())) {
            nav->layoutContainer();
        }
    });
    setView(container);
    // Subviews added later lie in front, so the top controller's view goes in before the two bars.
    if (auto top = topViewController()) {
        container->addSubview(top->view());
    }
    container->addSubview(navigationBar());
    container->addSubview(toolbar());
    barsChanged();
}

// Places both bars and gives the top controller's view what is left between them. With a view 480
// high, an inset of 20, a 44 pt bar, a tab bar starting at 431 and a visible 44 pt toolbar, top is
// 64, bottom is 387 and the content is 323 high. Bars get a frame even while hidden, so they are
// in position when shown, but a hidden bar takes no room from the content.
void NavigationController::layoutContainer()
{
    if (!isViewLoaded()) {
        return;
    }
    const std::shared_ptr<View> v = view();
    const Rect b = v->bounds();
    double top = 0;
    double bottom = b.height();
    const auto bar = navigationBar();
    const double inset = statusBarInset(*v);
    bar->setFrame(Rect::make(0, inset, b.width(), bar->frame().height()));
    if (!bar->isHidden()) {
        top = inset + bar->frame().height();
    }
    const auto tools = toolbar();
    double toolbarBottom = b.height();
    if (auto tabs = tabBarController();
        tabs && tabs->isViewLoaded() && !tabs->tabBar()->isHidden() && v->isDescendantOfView(*tabs->view())) {
        // Above the tab bar that overlays the bottom of this view.
        const Rect tabFrame = tabs->tabBar()->convertRectTo(tabs->tabBar()->bounds(), v.get());
        toolbarBottom = std::min(toolbarBottom, tabFrame.minY());
    }
    tools->setFrame(Rect::make(0, toolbarBottom - tools->frame().height(), b.width(), tools->frame().height()));
    bottom = tools->isHidden() ? toolbarBottom : toolbarBottom - tools->frame().height();
    // The superview test leaves alone a view that is not in this container, for example one that
    // has not been inserted yet.
    if (auto vc = topViewController(); vc && vc->isViewLoaded() && vc->view()->superview() == v) {
        vc->view()->setFrame(Rect::make(0, top, b.width(), std::max(0.0, bottom - top)));
    }
}

// Rebuilds what the bars show from the current stack, so it has to run after the children have
// changed. The navigation bar receives one item per controller, root first, while the toolbar
// follows the top controller alone.
void NavigationController::barsChanged()
{
    std::vector<std::shared_ptr<NavigationItem>> items;
    for (const auto& vc : viewControllers()) {
        items.push_back(vc->navigationItem());
    }
    navigationBar()->setItems(std::move(items));
    const auto top = topViewController();
    toolbar()->setItems(top ? top->toolbarItems() : std::vector<std::shared_ptr<BarButtonItem>>{});
    if (auto tabs = tabBarController()) {
        tabs->bottomBarChanged();
    }
    if (isViewLoaded()) {
        view()->setNeedsLayout();
    }
}

std::vector<std::shared_ptr<ViewController>> NavigationController::visibleChildren() const
{
    std::vector<std::shared_ptr<ViewController>> shown;
    if (auto top = topViewController()) {
        shown.push_back(top);
    }
    return shown;
}

void NavigationController::finishRunningTransition()
{
    // The member is cleared before the call, so code that runs during the finish and comes back
    // here does not start it a second time. The explicit null is needed because a moved-from
    // std::function has an unspecified value.
    if (auto finish = std::move(finishTransition_)) {
        finishTransition_ = nullptr;
        finish();
    }
}

// Expects the stack to be in its new state already: from is the former top, and the new one is
// read here. The will-calls are sent at once and the did-calls from the completion. The leaving
// list holds other removed controllers whose views may still have to be taken out.
void NavigationController::showTop(const std::shared_ptr<ViewController>& from, bool animated,
                                   std::vector<std::shared_ptr<ViewController>> leaving)
{
    const std::shared_ptr<ViewController> to = topViewController();
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    if (isViewLoaded() && to) {
        // A pushed view comes in over the one it covers; a popped one
        // uncovers the view below it.
        const std::shared_ptr<View> container = view();
        const bool fromShown = from && from != to && from->isViewLoaded() && from->view()->superview() == container;
        // A controller that was pushed over is still a child of this one, while a popped one has
        // lost its parent. That is how the two directions are told apart without a parameter.
        const bool pushing = from && from->parentViewController().get() == this;
        if (fromShown && pushing) {
            container->insertSubviewAbove(to->view(), from->view());
        } else if (fromShown) {
            container->insertSubviewBelow(to->view(), from->view());
        } else if (to->view()->superview() != container) {
            // With no outgoing view to be placed against, index 0 puts the new view behind the
            // bars.
            container->insertSubview(to->view(), 0);
        }
    }
    // The bars and frames are settled before the appearance calls, so controllers and the delegate
    // see the new layout.
    barsChanged();
    layoutContainer();
    if (from && from != to) {
        from->beginAppearanceTransition(false, animated);
    }
    if (to && from != to) {
        to->beginAppearanceTransition(true, animated);
    }
    if (auto d = delegate_.lock(); d && to) {
        d->willShowViewController(*this, to, animated);
    }
    std::vector<std::shared_ptr<ViewController>> participants{self};
    if (from) {
        participants.push_back(from);
    }
    if (to) {
        participants.push_back(to);
    }
    std::weak_ptr<NavigationController> weak = self;
    // Held weakly, unlike from and to: these controllers are owed no did-call, so one that is gone
    // by then is simply skipped.
    std::vector<std::weak_ptr<ViewController>> weakLeaving(leaving.begin(), leaving.end());
    // The controllers owed their did-calls stay alive until then, as the
    // platform keeps them for the transition.
    finishTransition_ = Transitions::run(
        animated, ControllerTransitionDuration, std::move(participants), [weak, from, to, animated, weakLeaving] {
            auto nav = weak.lock();
            for (const auto& w : weakLeaving) {
                const auto vc = w.lock();
                if (!vc) {
                    continue;
                }
                // The stack is checked again because it may have changed before the completion
                // runs; a controller that is on top once more keeps its view.
                if (vc->isViewLoaded() && nav && nav->isViewLoaded() && vc->view()->superview() == nav->view() &&
                    vc != nav->topViewController()) {
                    vc->view()->removeFromSuperview();
                }
            }
            if (from && from != to) {
                // A covered view is taken out as well as a popped one, which is why a later pop
                // has to insert the view again. The end call below is made even if the navigation
                // controller has gone, so each begin call gets its partner.
                if (nav && from != nav->topViewController() && from->isViewLoaded() && nav->isViewLoaded() &&
                    from->view()->superview() == nav->view()) {
                    from->view()->removeFromSuperview();
                }
                from->endAppearanceTransition(false, animated);
            }
            if (to && from != to) {
                to->endAppearanceTransition(true, animated);
            }
            if (nav) {
                if (auto d = nav->delegate_.lock(); d && to) {
                    d->didShowViewController(*nav, to, animated);
                }
            }
        });
    if (to) {
        to->setNeedsStatusBarAppearanceUpdate();
    }
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated)
{
    if (!vc || !detail::onMainThread("NavigationController::pushViewController")) {
        return;
    }
    // The parent test comes first only to give a repeated push its own message; both cases leave
    // the stack as it was.
    if (vc->parent_.lock().get() == this) {
        SystemLog("Programming error: push refused (the controller is already in the navigation stack)");
        return;
    }
    if (vc->parent_.lock() || vc->presenting_.lock() || vc.get() == this) {
        SystemLog("Programming error: push refused (the controller already has a place)");
        return;
    }
    // Completing the earlier transition first sends its did-calls and removes its old view before
    // the stack changes under it.
    finishRunningTransition();
    std::shared_ptr<ViewController> previous = topViewController();
    addChildViewController(vc);
    vc->didMoveToParentViewController(shared_from_this());
    showTop(previous, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated)
{
    // The root is not popped: with fewer than two controllers nothing happens and the result is
    // null.
    if (!detail::onMainThread("NavigationController::popViewController") || viewControllers().size() < 2) {
        return nullptr;
    }
    finishRunningTransition();
    // This strong reference keeps the controller alive once the stack lets go of it, through the
    // transition call and back to the caller.
    std::shared_ptr<ViewController> popped = topViewController();
    popped->willMoveToParentViewController(nullptr);
    popped->removeFromParentViewController();
    showTop(popped, animated, {});
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated)
{
    // Calling front on an empty vector is undefined, so an empty stack has to return before the
    // next call.
    if (viewControllers().empty()) {
        return {};
    }
    return popToViewController(viewControllers().front(), animated);
}

std::vector<std::shared_ptr<ViewController>>
NavigationController::popToViewController(const std::shared_ptr<ViewController>& vc, bool animated)
{
    if (!detail::onMainThread("NavigationController::popToViewController")) {
        return {};
    }
    const auto& stack = viewControllers();
    auto it = std::find(stack.begin(), stack.end(), vc);
    if (it == stack.end()) {
        SystemLog("Programming error: pop to a controller that is not in the navigation stack; refused");
        return {};
    }
    // The target is on top already, so there is nothing to pop and a running transition is left
    // alone.
    if (it + 1 == stack.end()) {
        return {};
    }
    finishRunningTransition();
    // For a stack A, B, C, D and target B this is {C, D}: D is the outgoing top, C goes into
    // leaving, and the caller gets C and D in stack order. They are detached from the top down, D
    // before C.
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack.end());
    const std::shared_ptr<ViewController> from = popped.back();
    for (auto p = popped.rbegin(); p != popped.rend(); ++p) {
        (*p)->willMoveToParentViewController(nullptr);
        (*p)->removeFromParentViewController();
    }
    std::vector<std::shared_ptr<ViewController>> leaving(popped.begin(), popped.end() - 1);
    showTop(from, animated, std::move(leaving));
    return popped;
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated)
{
    if (!detail::onMainThread("NavigationController::setViewControllers")) {
        return;
    }
    finishRunningTransition();
    const std::shared_ptr<ViewController> from = topViewController();
    const std::vector<std::shared_ptr<ViewController>> old = viewControllers();
    replaceChildren(*this, children_, controllers, nullptr);
    std::vector<std::shared_ptr<ViewController>> leaving;
    for (auto& vc : old) {
        // Collects controllers that lost their place, apart from the former top, which showTop
        // handles as from. Going from A, B, C to A, D makes from C and leaving {B}.
        if (vc != from && vc->parent_.lock().get() != this) {
            leaving.push_back(vc);
        }
    }
    if (topViewController() != from) {
        showTop(from, animated, std::move(leaving));
    } else {
        // With the same controller on top there is no transition, but the items below it may
        // differ and the navigation bar must be told.
        barsChanged();
    }
}

std::shared_ptr<ViewController> NavigationController::topViewController() const
{
    return viewControllers().empty() ? nullptr : viewControllers().back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const
{
    std::shared_ptr<ViewController> top = topViewController();
    // Looks one level deep: a controller presented by the presented one is not followed.
    if (top && top->presentedViewController()) {
        return top->presentedViewController();
    }
    return top;
}

// ---- TabBarController ---------------------------------------------------------

std::shared_ptr<TabBar> TabBarController::tabBar()
{
    if (!tabBar_) {
        tabBar_ = create<TabBar>();
    }
    // Set on each call, not just at creation, because the bar may first be asked for before a
    // shared_ptr owns this controller; the lock then gives null and a later call makes the link.
    if (auto self = std::dynamic_pointer_cast<TabBarController>(weak_from_this().lock())) {
        tabBar_->setDelegate(std::static_pointer_cast<TabBarDelegate>(self));
    }
    return tabBar_;
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers)
{
    if (!detail::onMainThread("TabBarController::setViewControllers")) {
        return;
    }
    const std::vector<std::shared_ptr<ViewController>> old = viewControllers();
    const std::shared_ptr<ViewController> shown = selectedViewController();
    // Views of departing controllers are taken out at once here, as a tab change has no animated
    // transition to wait for. Before loadView there is no content view and nothing to remove.
    replaceChildren(*this, children_, controllers, [this](ViewController& vc) {
        if (vc.isViewLoaded() && content_ && vc.view()->superview() == content_) {
            vc.view()->removeFromSuperview();
        }
    });
    itemsChanged();
    selected_ = 0;
    // Covers a controller that stays but is no longer selected. If B is shown and the new list is
    // {A, B}, the selection returns to A and B's view must go.
    if (shown && shown != selectedViewController() && shown->isViewLoaded() && content_ &&
        shown->view()->superview() == content_) {
        shown->view()->removeFromSuperview();
    }
    if (auto vc = selectedViewController()) {
        tabBar()->setSelectedItem(vc->tabBarItem());
        if (content_) {
            content_->addSubview(vc->view());
        }
    }
    bottomBarChanged();
}

void TabBarController::itemsChanged()
{
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (auto& vc : viewControllers()) {
        items.push_back(vc->tabBarItem());
    }
    tabBar()->setItems(std::move(items));
    // The selection is set again after the items are replaced, so that the bar marks the item of
    // the controller being shown.
    if (auto vc = selectedViewController()) {
        tabBar()->setSelectedItem(vc->tabBarItem());
    }
}

void TabBarController::setSelectedIndex(size_t index)
{
    if (!detail::onMainThread("TabBarController::setSelectedIndex")) {
        return;
    }
    if (index >= viewControllers().size()) {
        SystemLog("Programming error: tab %zu of %zu refused", index, viewControllers().size());
        return;
    }
    select(index);
}

// The index must be below the number of controllers, since the new selection is used without a
// null check; both callers make sure of it. The delegate is not asked here, so a selection made in
// code does not consult it.
void TabBarController::select(size_t index)
{
    const std::shared_ptr<ViewController> old = selectedViewController();
    selected_ = index;
    const std::shared_ptr<ViewController> now = selectedViewController();
    tabBar()->setSelectedItem(now->tabBarItem());
    if (old == now) {
        return;
    }
    // Appearance calls are made only while the view is in a window; otherwise the views are
    // swapped silently.
    const bool visible = isViewLoaded() && view()->window();
    if (content_) {
        content_->addSubview(now->view());
    }
    if (visible && old) {
        old->beginAppearanceTransition(false, false);
    }
    if (visible) {
        now->beginAppearanceTransition(true, false);
    }
    // Removal sits between the begin and end calls, so the old view is still in place for its
    // will-call and gone by its did-call.
    if (old && old->isViewLoaded() && content_ && old->view()->superview() == content_) {
        old->view()->removeFromSuperview();
    }
    if (visible && old) {
        old->endAppearanceTransition(false, false);
    }
    if (visible) {
        now->endAppearanceTransition(true, false);
    }
    // This also lays out the container, which gives the newly added view its frame.
    bottomBarChanged();
    now->setNeedsStatusBarAppearanceUpdate();
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const
{
    // The stored index can point past the end, as it does at 0 with no tabs, so null means that
    // nothing is selected.
    return selected_ < viewControllers().size() ? viewControllers()[selected_] : nullptr;
}

void TabBarController::tabBarDidSelectItem(TabBar& /*bar*/, const std::shared_ptr<TabBarItem>& item)
{
    const auto& tabs = viewControllers();
    auto it = std::find_if(tabs.begin(), tabs.end(), [&](const auto& vc) { return vc->tabBarItem() == item; });
    if (it == tabs.end()) {
        return;
    }
    const std::shared_ptr<ViewController> vc = *it;
    auto delegate = delegate_.lock();
    if (delegate && !delegate->shouldSelectViewController(*this, vc)) {
        // Points the bar back at the tab that is still shown, as the refused item must not stay
        // marked.
        tabBar()->setSelectedItem(selectedViewController() ? selectedViewController()->tabBarItem() : nullptr);
        return;
    }
    select(static_cast<size_t>(it - tabs.begin()));
    if (delegate) {
        delegate->didSelectViewController(*this, vc);
    }
}

void TabBarController::loadView()
{
    auto container = create<ContainerView>();
    std::weak_ptr<ViewController> weak = weak_from_this();
    container->setLayout([weak] {
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(weak.lock())) {
            tabs->layoutContainer();
        }
    });
    setView(container);
    // The content view is added before the tab bar, so tab views placed in it later stay behind
    // the bar.
    content_ = create<View>();
    container->addSubview(content_);
    container->addSubview(tabBar());
    if (auto vc = selectedViewController()) {
        content_->addSubview(vc->view());
    }
}

void TabBarController::layoutContainer()
{
    if (!isViewLoaded()) {
        return;
    }
    const Rect b = view()->bounds();
    const auto bar = tabBar();
    const double h = bar->frame().height();
    // The bar goes along the bottom when the bounds change size; between
    // those, where the application moved it stays.
    if (b.size.width != laidOutSize_.width || b.size.height != laidOutSize_.height) {
        laidOutSize_ = b.size;
        bar->setFrame(Rect::make(0, b.height() - h, b.width(), h));
    }
    if (content_) {
        content_->setFrame(b);
    }
    if (auto vc = selectedViewController();
        vc && vc->isViewLoaded() && content_ && vc->view()->superview() == content_) {
        // The content view fills the bounds, but the tab's own view stops short of a visible bar:
        // 480 high with a 49 pt bar gives 431. Only the bar's height counts, so a bar the
        // application has moved still takes its room at the bottom.
        vc->view()->setFrame(Rect::make(0, 0, b.width(), bar->isHidden() ? b.height() : b.height() - h));
    }
}

std::vector<std::shared_ptr<ViewController>> TabBarController::visibleChildren() const
{
    std::vector<std::shared_ptr<ViewController>> shown;
    if (auto vc = selectedViewController()) {
        shown.push_back(vc);
    }
    return shown;
}

// Hides the tab bar while the controller on show asks for it and afterwards restores the earlier
// state. For a selected navigation controller, the top of its stack is the one that decides.
void TabBarController::bottomBarChanged()
{
    std::shared_ptr<ViewController> top = selectedViewController();
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(top)) {
        top = nav->topViewController();
    }
    const bool hides = top && top->hidesBottomBarWhenPushed();
    const auto bar = tabBar();
    if (hides && !hiddenByTop_) {
        // Saved only on the change from not hiding to hiding. Without the hiddenByTop_ test, a
        // second call would record the hidden state made here, and the bar would not come back. A
        // bar the application had already hidden stays hidden afterwards.
        hiddenBefore_ = bar->isHidden();
        hiddenByTop_ = true;
        bar->setHidden(true);
    } else if (!hides && hiddenByTop_) {
        hiddenByTop_ = false;
        bar->setHidden(hiddenBefore_);
    }
    if (isViewLoaded()) {
        layoutContainer();
        // The stack's toolbar and content depend on whether the tab bar is showing, so they are
        // placed again after the tab layout has set the outer frame.
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(selectedViewController())) {
            nav->layoutContainer();
        }
    }
}

} // namespace fw::ui
