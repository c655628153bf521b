/*
 * Runs the life of view controllers: it loads their views, keeps the parent and presenter links
 * and sends the appearance callbacks. Presenting or dismissing sends the "will" callbacks at once
 * and leaves the "did" callbacks to a transition, which ends by a timer, on a later main queue
 * turn or, for a presentation, early when a dismissal needs it. PresentationHost moves the views
 * in the window meanwhile. Links downwards (children_, presented_) own their controllers, while
 * links upwards (parent_, presenting_) are weak. A window sends its root controller the same
 * callbacks as it shows and hides.
 */
#include <algorithm>

#include "controller_internal.h"
#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_run_loop.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"

namespace fw::ui {

namespace {

// Always queued, even when called on the main thread, so the block runs after the caller's current
// work and not inside it.
void onMainQueue(std::function<void()> block)
{
    dispatch::async(dispatch::mainQueue(), std::move(block));
}

} // namespace

// ---- nibs ---------------------------------------------------------------------

void NibConnector::connectOutlet(const std::string& name, const std::shared_ptr<View>& view)
{
    // An unknown name is logged and skipped, so the rest of the nib still gets built.
    auto it = owner_.outlets_.find(name);
    if (it == owner_.outlets_.end()) {
        SystemLog("Nib: the owner has no outlet \"%s\"", name.c_str());
        return;
    }
    it->second(view);
}

void NibConnector::connectAction(Control& control, ControlEvent event, const std::string& actionName)
{
    auto it = owner_.actions_.find(actionName);
    if (it == owner_.actions_.end()) {
        SystemLog("Nib: the owner has no action \"%s\"", actionName.c_str());
        return;
    }
    control.addTarget(it->second, event);
}

NibRegistry& NibRegistry::shared()
{
    static NibRegistry registry;
    return registry;
}

void NibRegistry::registerNib(const std::string& name, Builder builder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering a name again replaces the earlier builder.
    builders_[name] = std::move(builder);
}

std::optional<NibRegistry::Builder> NibRegistry::builder(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = builders_.find(name);
    if (it == builders_.end()) {
        return std::nullopt;
    }
    // Returned by value, so the caller runs the builder after the lock is released. A builder may
    // therefore use the registry itself without blocking on the mutex.
    return it->second;
}

void NibRegistry::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    builders_.clear();
}

// ---- Transitions ----------------------------------------------------------------

namespace {

// Shared by the scheduled end of a transition and the function that can end it early. Whichever
// comes first sets done, and the other then does nothing.
struct TransitionState {
    bool done = false;
    // Set only for animated transitions, so that finish lowers transitions_ only where run has
    // raised it.
    bool counted = false;
    // Held weakly: the count keeps no controller alive.
    std::vector<std::weak_ptr<ViewController>> participants;
    std::function<void()> finish;
    // A transition of an application that was replaced (a test's fresh
    // interface) ends without a word.
    std::weak_ptr<Application> application;
};

} // namespace

// Ends a transition once. The counters go down before the finish block runs, so a completion may
// already start a new presentation from a controller that took part.
struct TransitionEnd {
    static void finish(const std::shared_ptr<TransitionState>& state)
    {
        if (state->done) {
            return;
        }
        // Set before anything else, because the finish block may lead back here.
        state->done = true;
        // Only the block is dropped for a replaced application. The counters below are still
        // lowered, or the controllers would refuse to present from then on.
        if (state->application.lock() != Application::sharedApplication()) {
            state->finish = nullptr;
        }
        if (state->counted) {
            for (auto& weak : state->participants) {
                if (auto vc = weak.lock()) {
                    vc->transitions_--;
                }
            }
        }
        state->participants.clear();
        // Moved out before the call, so the state no longer holds the block and whatever it
        // captured is freed once it has run.
        auto f = std::move(state->finish);
        state->finish = nullptr;
        if (f) {
            f();
        }
    }
};

// Starts a transition and returns a function that ends it early. Without animation the end still
// comes on a later main queue turn, never before run returns, and the participants are not counted
// as busy.
std::function<void()> Transitions::run(bool animated, double duration,
                                       std::vector<std::shared_ptr<ViewController>> participants,
                                       std::function<void()> finish)
{
    auto state = std::make_shared<TransitionState>();
    state->participants.assign(participants.begin(), participants.end());
    state->finish = std::move(finish);
    state->application = Application::sharedApplication();
    if (animated) {
        state->counted = true;
        for (auto& vc : participants) {
            vc->transitions_++;
        }
    }
    // This block owns the state until it runs. Ending early does not cancel the timer; when it
    // fires later it finds done set and returns.
    auto scheduled = [state] { TransitionEnd::finish(state); };
    if (animated) {
        RunLoop::mainRunLoop()->performAfterDelay(duration, scheduled);
    } else {
        onMainQueue(scheduled);
    }
    // What finishes it early holds it weakly, so a controller keeping it
    // makes no cycle with the controllers the transition holds.
    std::weak_ptr<TransitionState> weak = state;
    return [weak] {
        if (auto s = weak.lock()) {
            TransitionEnd::finish(s);
        }
    };
}

// ---- Presentation host ----------------------------------------------------------

// Puts a presented controller's view into its presenter's window, covering
// what the style covers, and takes it out again.
struct PresentationHost {
    // Tells whether the presenter disappears behind vc. A form sheet covers it on a phone but not
    // on a pad; fullScreen covers it on both and overCurrentContext on neither.
    static bool coversPresenter(const ViewController& vc)
    {
        if (vc.modalPresentationStyle() == ModalPresentationStyle::overCurrentContext) {
            return false;
        }
        return vc.modalPresentationStyle() == ModalPresentationStyle::fullScreen ||
               Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::phone;
    }

    static Rect frameFor(const ViewController& vc, const View& presenterView, const View& window)
    {
        const Rect b = window.bounds();
        if (vc.modalPresentationStyle() == ModalPresentationStyle::overCurrentContext) {
            // Only the presenter's own area is covered, expressed in the window's coordinates
            // because the view becomes a subview of the window.
            return presenterView.convertRectTo(presenterView.bounds(), &window);
        }
        if (Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad) {
            if (vc.modalPresentationStyle() == ModalPresentationStyle::formSheet) {
                // Centred at a fixed size: in a 1024 by 768 window the sheet sits at 242, 74.
                return Rect::make((b.width() - 540) / 2, (b.height() - 620) / 2, 540, 620);
            }
            if (vc.modalPresentationStyle() == ModalPresentationStyle::pageSheet) {
                // Full height and at most 768 wide: a 1024 wide window leaves 128 on each side, a
                // 768 wide one nothing.
                const double w = std::min(b.width(), 768.0);
                return Rect::make((b.width() - w) / 2, 0, w, b.height());
            }
        }
        return b;
    }

    static void install(ViewController& presenter, ViewController& vc)
    {
        // A presenter with no loaded view or no window leaves hostView_ unset. The controllers are
        // still linked, and the later steps find no host and leave the views alone.
        if (!presenter.isViewLoaded()) {
            return;
        }
        const std::shared_ptr<View> pv = presenter.view_;
        const std::shared_ptr<Window> window = pv->window();
        if (!window) {
            return;
        }
        // The view that covers the presenter now: the window's subview it is in.
        std::shared_ptr<View> covered = pv;
        while (covered->superview() && covered->superview() != window) {
            covered = covered->superview();
        }
        // Loads the view if needed, so viewDidLoad comes before viewWillAppear.
        const std::shared_ptr<View> v = vc.view();
        v->setFrame(frameFor(vc, *pv, *window));
        if (vc.modalPresentationStyle() != ModalPresentationStyle::overCurrentContext) {
            v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        }
        window->addSubview(v);
        vc.hostView_ = window;
        // Left empty when the presenter stays visible, which tells presented and uncover that
        // there is nothing to take out or bring back.
        vc.coveredView_ = coversPresenter(vc) ? covered : nullptr;
    }

    // Once the presentation is over: the covered view leaves the window.
    static void presented(ViewController& vc)
    {
        const auto host = vc.hostView_.lock();
        const auto covered = vc.coveredView_.lock();
        // The host and the covered view are held weakly and may have gone or moved since install.
        // The covered view is then forgotten and stays where it is.
        if (!host || !covered || !vc.isViewLoaded() || vc.view_->superview() != host || covered->superview() != host) {
            vc.coveredView_.reset();
            return;
        }
        const auto& siblings = host->subviews();
        // Noted before the removal, as uncover needs the old place if the presented view is no
        // longer in the host. The check above ensures that the search finds it.
        vc.coveredIndex_ = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), covered) - siblings.begin());
        covered->removeFromSuperview();
    }

    // As the dismissal begins: the covered view comes back below.
    static void uncover(ViewController& vc)
    {
        const auto host = vc.hostView_.lock();
        const auto covered = vc.coveredView_.lock();
        // Cleared first, so a second call does nothing.
        vc.coveredView_.reset();
        // A covered view that has a superview was never taken out or has found another place, so
        // it is left there.
        if (!host || !covered || covered->superview()) {
            return;
        }
        if (vc.isViewLoaded() && vc.view_->superview() == host) {
            host->insertSubviewBelow(covered, vc.view_);
        } else {
            host->insertSubview(covered, vc.coveredIndex_);
        }
    }

    static void remove(ViewController& vc)
    {
        const auto host = vc.hostView_.lock();
        vc.hostView_.reset();
        // The view is taken out only if it is still in the window it was put into.
        if (host && vc.isViewLoaded() && vc.view_->superview() == host) {
            vc.view_->removeFromSuperview();
        }
    }
};

// ---- ViewController -----------------------------------------------------------

void ViewController::initWithNibName(const std::optional<std::string>& nibName, std::shared_ptr<Bundle> bundle)
{
    // Nothing is loaded yet; the nib is looked up by name once the view is first needed.
    nibName_ = nibName;
    nibBundle_ = std::move(bundle);
}

void ViewController::registerOutlet(const std::string& name, std::function<void(std::shared_ptr<View>)> setter)
{
    // Outlets and actions must be registered before the view loads, since the nib's builder looks
    // them up at that moment. The same name again replaces the setter.
    outlets_[name] = std::move(setter);
}

void ViewController::registerAction(const std::string& name, Control::Action action)
{
    actions_[name] = std::move(action);
}

void ViewController::loadView()
{
    // The connector gives the builder access to this controller's outlets and actions. A missing
    // builder, or one that returns no view, is logged and ends in the plain view below.
    if (nibName_) {
        if (auto builder = NibRegistry::shared().builder(*nibName_)) {
            NibConnector connector(*this);
            view_ = (*builder)(connector);
        }
        if (!view_) {
            SystemLog("Could not load the nib \"%s\"; the view stays empty", nibName_->c_str());
        }
    }
    if (!view_) {
        view_ = create<View>();
    }
}

void ViewController::setView(std::shared_ptr<View> view)
{
    if (detail::onMainThread("ViewController::setView")) {
        // Neither loadView nor viewDidLoad is called from here. A view set ahead of the first
        // view() call makes that call skip both.
        view_ = std::move(view);
        if (view_) {
            // The back link is weak, so view and controller do not keep each other alive. It stays
            // empty if no shared_ptr owns the controller yet, as in a constructor.
            view_->controller_ = weak_from_this();
        }
    }
}

std::shared_ptr<View> ViewController::view()
{
    // Loads on first use, on the main thread only. A view that is already loaded is returned on
    // any thread.
    if (!view_) {
        if (!detail::onMainThread("ViewController::view")) {
            return nullptr;
        }
        loadView();
        // Covers a loadView that leaves view_ empty, because the view is used right below.
        if (!view_) {
            view_ = create<View>();
        }
        view_->controller_ = weak_from_this();
        // Comes last, with view_ set, so a viewDidLoad that calls view() gets the view instead of
        // loading again.
        viewDidLoad();
    }
    return view_;
}

void ViewController::unloadView()
{
    if (!view_ || !detail::onMainThread("ViewController::unloadView")) {
        return;
    }
    view_->removeFromSuperview();
    // The next call of view() loads a new view and calls viewDidLoad again.
    view_.reset();
    viewDidUnload();
}

std::shared_ptr<NavigationItem> ViewController::navigationItem()
{
    // Created on first request and kept, so later callers share the same item.
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<NavigationItem>();
    }
    return navigationItem_;
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/)
{
    if (detail::onMainThread("ViewController::setToolbarItems")) {
        toolbarItems_ = std::move(items);
        containersChanged();
    }
}

std::shared_ptr<TabBarItem> ViewController::tabBarItem()
{
    if (!tabBarItem_) {
        tabBarItem_ = std::make_shared<TabBarItem>();
    }
    return tabBarItem_;
}

void ViewController::setTabBarItem(std::shared_ptr<TabBarItem> item)
{
    if (detail::onMainThread("ViewController::setTabBarItem")) {
        tabBarItem_ = std::move(item);
        // Only a direct parent is told, since it is the one that shows this item.
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(parent_.lock())) {
            tabs->itemsChanged();
        }
    }
}

void ViewController::containersChanged()
{
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(parent_.lock())) {
        // Changes matter to the bars only while this controller is on top of the stack.
        if (nav->topViewController().get() == this) {
            nav->barsChanged();
        }
    }
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const
{
    // The search starts at the parent, so a tab bar controller does not find itself; the nearest
    // one above wins.
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(p)) {
            return tabs;
        }
    }
    return nullptr;
}

std::shared_ptr<NavigationController> ViewController::navigationController() const
{
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) {
            return nav;
        }
    }
    return nullptr;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child)
{
    if (!child || !detail::onMainThread("ViewController::addChildViewController")) {
        return;
    }
    // A controller has one place at most: one parent or one presenter.
    if (child.get() == this || child->parent_.lock() || child->presenting_.lock()) {
        SystemLog("Programming error: child controller refused (it already has a place)");
        return;
    }
    // Parents own their children, so taking in an ancestor would close a ring that is never freed
    // and that the walks over parents and children would never leave.
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
        if (p == child) {
            SystemLog("Programming error: child controller refused (it holds this one)");
            return;
        }
    }
    std::shared_ptr<ViewController> self = shared_from_this();
    // Sent while the child still has no parent. The child's view is not touched here, and no
    // didMoveToParentViewController is sent.
    child->willMoveToParentViewController(self);
    child->parent_ = self;
    children_.push_back(child);
}

void ViewController::removeFromParentViewController()
{
    if (!detail::onMainThread("ViewController::removeFromParentViewController")) {
        return;
    }
    std::shared_ptr<ViewController> parent = parent_.lock();
    if (!parent) {
        return;
    }
    // Taken before the erase, because the parent's list may hold the last reference to this
    // controller.
    std::shared_ptr<ViewController> self = shared_from_this();
    std::erase(parent->children_, self);
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

std::vector<std::shared_ptr<ViewController>> ViewController::visibleChildren() const
{
    std::vector<std::shared_ptr<ViewController>> shown;
    if (!view_) {
        return shown;
    }
    for (const auto& child : children_) {
        // A child counts as visible when its view lies inside this one's. Reading view_ directly
        // avoids loading views just to ask.
        if (child->view_ && child->view_->isDescendantOfView(*view_)) {
            shown.push_back(child);
        }
    }
    return shown;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    // Collected after this controller's own callback, so a child whose view was added in
    // viewWillAppear is included. The list is a copy, so callbacks may change children_ during the
    // loop.
    for (const auto& child : visibleChildren()) {
        child->beginAppearanceTransition(appearing, animated);
    }
}

void ViewController::endAppearanceTransition(bool appearing, bool animated)
{
    if (appearing) {
        viewDidAppear(animated);
    } else {
        viewDidDisappear(animated);
    }
    for (const auto& child : visibleChildren()) {
        child->endAppearanceTransition(appearing, animated);
    }
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           Completion completion)
{
    if (!vc || !detail::onMainThread("ViewController::presentViewController")) {
        return;
    }
    // One presentation per controller. To stack another, the presented controller has to present
    // it.
    if (presented_) {
        SystemLog("Warning: attempt to present a controller on one that already presents; refused");
        return;
    }
    // Only animated transitions raise the count, so an unanimated one does not block here.
    if (transitions_ > 0) {
        SystemLog("Warning: attempt to present a controller while a transition is in progress; refused");
        return;
    }
    if (vc->presenting_.lock() || vc->parent_.lock() || vc.get() == this || vc->transitions_ > 0) {
        SystemLog("Programming error: presentation refused (the controller already has a place)");
        return;
    }
    std::shared_ptr<ViewController> self = shared_from_this();
    presented_ = vc;
    vc->presenting_ = self;
    // Done before the callbacks, so that viewWillAppear finds the view loaded and, if the
    // presenter is in a window, already placed in it.
    PresentationHost::install(*this, *vc);
    const bool covers = PresentationHost::coversPresenter(*vc);
    // A presenter that stays visible gets no appearance callbacks at all, for instance behind a
    // form sheet on a pad.
    if (covers) {
        beginAppearanceTransition(false, animated);
    }
    vc->beginAppearanceTransition(true, animated);
    std::weak_ptr<ViewController> weakSelf = self;
    // The block keeps vc alive until the end but holds the presenter weakly. If the presenter is
    // gone its callback is skipped, while vc still gets viewDidAppear and the completion still
    // runs.
    vc->finishPresentation_ = Transitions::run(animated, ControllerTransitionDuration, {self, vc},
                                               [weakSelf, vc, animated, covers, completion = std::move(completion)] {
                                                   vc->finishPresentation_ = nullptr;
                                                   auto s = weakSelf.lock();
                                                   if (s && covers) {
                                                       s->endAppearanceTransition(false, animated);
                                                   }
                                                   // The presenter's view leaves the window only while
                                                   // the two are still linked.
                                                   if (s && vc->presenting_.lock() == s) {
                                                       PresentationHost::presented(*vc);
                                                   }
                                                   vc->endAppearanceTransition(true, animated);
                                                   if (completion) {
                                                       completion();
                                                   }
                                               });
    // The link is already set, so a covering controller decides the status bar from the start of
    // the animation.
    vc->setNeedsStatusBarAppearanceUpdate();
}

void ViewController::dismissViewController(bool animated, Completion completion)
{
    if (!detail::onMainThread("ViewController::dismissViewController")) {
        return;
    }
    // A controller that presents nothing passes the request to its presenter, which is how a
    // presented controller dismisses itself. If it does present something, only what is above it
    // goes.
    if (!presented_) {
        if (auto presenter = presenting_.lock()) {
            presenter->dismissViewController(animated, std::move(completion));
        } else {
            SystemLog("Dismissal ignored: nothing is presented");
        }
        return;
    }
    // The presented controller leaves with whatever it presents, the top
    // one first; a presentation still running finishes before.
    std::vector<std::shared_ptr<ViewController>> chain;
    // If A presents B and B presents C, dismissing on A gives the chain B, C. The list also keeps
    // them alive once the links are cut below.
    for (auto vc = presented_; vc; vc = vc->presented_) {
        chain.push_back(vc);
    }
    for (auto& vc : chain) {
        if (auto finish = std::move(vc->finishPresentation_)) {
            // A moved-from std::function has an unspecified value, so it is emptied explicitly
            // before the call.
            vc->finishPresentation_ = nullptr;
            finish();
        }
    }
    // The finish blocks above run completions, and one of them may have dismissed the controller
    // already.
    if (!presented_) {
        return;
    }
    std::shared_ptr<ViewController> self = shared_from_this();
    const bool covers = PresentationHost::coversPresenter(*chain.front());
    // From the top down: C first puts B's view back into the window, so that A's view can then go
    // right below B's. The other way round, A's view would have to rely on its saved index.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        PresentationHost::uncover(**it);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->beginAppearanceTransition(false, animated);
    }
    if (covers) {
        beginAppearanceTransition(true, animated);
    }
    // The links are cut before the animation ends, so the status bar update below already sees
    // this controller uncovered.
    presented_.reset();
    for (auto& vc : chain) {
        vc->presenting_.reset();
        vc->presented_.reset();
    }
    std::vector<std::shared_ptr<ViewController>> participants = chain;
    // Counting this controller too makes it refuse a new presentation until an animated dismissal
    // is over.
    participants.push_back(self);
    std::weak_ptr<ViewController> weakSelf = self;
    Transitions::run(animated, ControllerTransitionDuration, std::move(participants),
                     [weakSelf, chain, animated, covers, completion = std::move(completion)] {
                         // The views stay in the window until now, the end of the transition, and
                         // then leave from the top down.
                         for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                             PresentationHost::remove(**it);
                             (*it)->endAppearanceTransition(false, animated);
                         }
                         if (auto s = weakSelf.lock(); s && covers) {
                             s->endAppearanceTransition(true, animated);
                         }
                         if (completion) {
                             completion();
                         }
                     });
    setNeedsStatusBarAppearanceUpdate();
}

void ViewController::setNeedsStatusBarAppearanceUpdate()
{
    if (!detail::onMainThread("ViewController::setNeedsStatusBarAppearanceUpdate")) {
        return;
    }
    // The controller in charge of the status bar: the top full-screen one of
    // the key window, whatever asked.
    auto window = Application::sharedApplication()->keyWindow();
    std::shared_ptr<ViewController> top = window ? window->rootViewController() : nullptr;
    // A presentation that covers the screen, made by the controller or one
    // of its children.
    std::function<std::shared_ptr<ViewController>(const ViewController&)> covering =
        [&covering](const ViewController& vc) -> std::shared_ptr<ViewController> {
        // A controller's own presentation is looked at before its children's. One that does not
        // cover, such as a form sheet on a pad, is passed over and leaves the status bar alone.
        if (vc.presented_ && PresentationHost::coversPresenter(*vc.presented_)) {
            return vc.presented_;
        }
        for (const auto& child : vc.children_) {
            if (auto found = covering(*child)) {
                return found;
            }
        }
        return nullptr;
    };
    // Each round goes one step deeper: a covering presentation first, then the selected tab, then
    // the top of a navigation stack. The controller with no further step decides.
    for (;;) {
        if (!top) {
            return;
        }
        if (auto presented = covering(*top)) {
            top = presented;
        } else if (auto tabs = std::dynamic_pointer_cast<TabBarController>(top);
                   tabs && tabs->selectedViewController()) {
            top = tabs->selectedViewController();
        } else if (auto nav = std::dynamic_pointer_cast<NavigationController>(top); nav && nav->topViewController()) {
            top = nav->topViewController();
        } else {
            break;
        }
    }
    auto app = Application::sharedApplication();
    app->setStatusBarStyle(top->preferredStatusBarStyle(), false);
    app->setStatusBarHidden(top->prefersStatusBarHidden(), 0);
}

unsigned ViewController::supportedInterfaceOrientations() const
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad
               ? InterfaceOrientationMaskAll
               : InterfaceOrientationMaskAllButUpsideDown;
}

int ViewController::interfaceOrientation() const
{
    return Application::sharedApplication()->statusBarOrientation();
}

void ViewController::setNeedsUpdateConstraints()
{
    if (constraintsUpdateQueued_ || !detail::onMainThread("ViewController::setNeedsUpdateConstraints")) {
        return;
    }
    // Further requests are dropped until the queued block runs, so several in one turn lead to one
    // updateViewConstraints.
    constraintsUpdateQueued_ = true;
    if (view_) {
        view_->setNeedsLayout();
    }
    std::weak_ptr<ViewController> weak = weak_from_this();
    onMainQueue([weak] {
        if (auto s = weak.lock()) {
            // Cleared before the update, so a request made inside updateViewConstraints is queued
            // anew and not lost.
            s->constraintsUpdateQueued_ = false;
            s->updateViewConstraints();
        }
    });
}

// ---- Window -------------------------------------------------------------------

Window::Window()
{
    setFrame(Screen::main().bounds());
}

void Window::setRootViewController(std::shared_ptr<ViewController> root)
{
    if (!detail::onMainThread("Window::setRootViewController") || root == root_) {
        return;
    }
    // The isViewLoaded check keeps view() from loading a view only to remove it.
    if (root_ && root_->isViewLoaded() && root_->view()->superview().get() == this) {
        root_->view()->removeFromSuperview();
    }
    // Only a root that was told it appears is told that it disappears.
    if (rootShown_ && root_) {
        rootAppearance(root_, false);
    }
    // Reset for the new root, so the call at the end sends it the appearance callbacks if the
    // window is visible.
    rootShown_ = false;
    root_ = std::move(root);
    if (root_) {
        const std::shared_ptr<View> view = root_->view();
        view->setFrame(bounds());
        view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        addSubview(view);
    }
    updateRootAppearance();
}

void Window::rootAppearance(const std::shared_ptr<ViewController>& root, bool appearing)
{
    root->beginAppearanceTransition(appearing, false);
    // The "did" callback follows on a later main queue turn. The block holds the root, so one just
    // replaced still gets its callback.
    Transitions::run(false, 0, {root}, [root, appearing] { root->endAppearanceTransition(appearing, false); });
}

void Window::updateRootAppearance()
{
    // The root controller appears as the window shows and disappears as
    // it hides.
    const bool visible = !isHidden() && shown_ != 0;
    // Callbacks go out only on a change, so showing a visible window again sends nothing.
    if (!root_ || visible == rootShown_) {
        return;
    }
    rootShown_ = visible;
    rootAppearance(root_, visible);
}

void Window::makeKeyAndVisible()
{
    if (detail::onMainThread("Window::makeKeyAndVisible")) {
        setHidden(false);
        makeKeyWindow();
    }
}

void Window::makeKeyWindow()
{
    if (detail::onMainThread("Window::makeKeyWindow")) {
        // The window must be owned by a shared_ptr, or shared_from_this throws.
        Application::sharedApplication()->setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
    }
}

bool Window::isKeyWindow() const
{
    return Application::sharedApplication()->keyWindow().get() == this;
}

void Window::setWindowLevel(double level)
{
    if (detail::onMainThread("Window::setWindowLevel")) {
        level_ = level;
    }
}

void Window::setHidden(bool hidden)
{
    if (!detail::onMainThread("Window::setHidden")) {
        return;
    }
    // Read before View::setHidden changes the flag. A window that is not hidden but has shown_ at
    // 0 counts as not shown, so its first setHidden(false) is still reported.
    const bool wasShown = !isHidden() && shown_ != 0;
    View::setHidden(hidden);
    if (!hidden && !wasShown) {
        Application::sharedApplication()->windowShown(std::static_pointer_cast<Window>(shared_from_this()));
    }
    // Comes after windowShown, because it reads shown_ as well as the hidden flag.
    updateRootAppearance();
}

Screen& Window::screen() const
{
    return Screen::main();
}

} // namespace fw::ui
