#include <algorithm>

#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"

namespace fw::ui {

namespace {

void onMainQueue(std::function<void()> block)
{
    dispatch::async(dispatch::mainQueue(), std::move(block));
}

} // namespace

// ---- nibs ---------------------------------------------------------------------

void NibConnector::connectOutlet(const std::string& name, const std::shared_ptr<View>& view)
{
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
    builders_[name] = std::move(builder);
}

std::optional<NibRegistry::Builder> NibRegistry::builder(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = builders_.find(name);
    if (it == builders_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void NibRegistry::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    builders_.clear();
}

// ---- ViewController -----------------------------------------------------------

void ViewController::initWithNibName(const std::optional<std::string>& nibName, std::shared_ptr<Bundle> bundle)
{
    nibName_ = nibName;
    nibBundle_ = std::move(bundle);
}

void ViewController::registerOutlet(const std::string& name, std::function<void(std::shared_ptr<View>)> setter)
{
    outlets_[name] = std::move(setter);
}

void ViewController::registerAction(const std::string& name, Control::Action action)
{
    actions_[name] = std::move(action);
}

void ViewController::loadView()
{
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

std::shared_ptr<View> ViewController::view()
{
    if (!view_) {
        if (!detail::onMainThread("ViewController::view")) {
            return nullptr;
        }
        loadView();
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
    view_.reset();
    viewDidUnload();
}

std::shared_ptr<NavigationItem> ViewController::navigationItem()
{
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<NavigationItem>();
    }
    return navigationItem_;
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/)
{
    if (detail::onMainThread("ViewController::setToolbarItems")) {
        toolbarItems_ = std::move(items);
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
    }
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const
{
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

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           Completion completion)
{
    if (!vc || !detail::onMainThread("ViewController::presentViewController")) {
        return;
    }
    if (presented_ || vc->presenting_.lock() || vc->parent_.lock() || vc.get() == this) {
        SystemLog("Programming error: presentation refused (already presenting, or the controller has a place)");
        return;
    }
    presented_ = vc;
    vc->presenting_ = weak_from_this();
    viewWillDisappear(animated);
    vc->viewWillAppear(animated);
    std::weak_ptr<ViewController> self = weak_from_this();
    onMainQueue([self, vc, animated, completion = std::move(completion)] {
        vc->viewDidAppear(animated);
        if (auto s = self.lock()) {
            s->viewDidDisappear(animated);
        }
        if (completion) {
            completion();
        }
    });
}

void ViewController::dismissViewController(bool animated, Completion completion)
{
    if (!detail::onMainThread("ViewController::dismissViewController")) {
        return;
    }
    if (!presented_) {
        if (auto presenter = presenting_.lock()) {
            presenter->dismissViewController(animated, std::move(completion));
        } else {
            SystemLog("Dismissal ignored: nothing is presented");
        }
        return;
    }
    // The presented controller leaves with whatever it presents.
    std::vector<std::shared_ptr<ViewController>> chain;
    for (auto vc = presented_; vc; vc = vc->presented_) {
        chain.push_back(vc);
    }
    for (auto& vc : chain) {
        vc->viewWillDisappear(animated);
    }
    viewWillAppear(animated);
    presented_.reset();
    for (auto& vc : chain) {
        vc->presenting_.reset();
        vc->presented_.reset();
    }
    std::weak_ptr<ViewController> self = weak_from_this();
    onMainQueue([self, chain, animated, completion = std::move(completion)] {
        for (const auto& vc : chain) {
            vc->viewDidDisappear(animated);
        }
        if (auto s = self.lock()) {
            s->viewDidAppear(animated);
        }
        if (completion) {
            completion();
        }
    });
}

// ---- NavigationController -----------------------------------------------------

std::shared_ptr<NavigationController> NavigationController::initWithRootViewController(
    std::shared_ptr<ViewController> root)
{
    auto nav = std::make_shared<NavigationController>();
    if (root) {
        root->parent_ = nav;
        nav->stack_.push_back(std::move(root));
    }
    return nav;
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated)
{
    if (!vc || !detail::onMainThread("NavigationController::pushViewController")) {
        return;
    }
    if (vc->parent_.lock() || vc->presenting_.lock() || vc.get() == this) {
        SystemLog("Programming error: push refused (the controller already has a place)");
        return;
    }
    std::shared_ptr<ViewController> previous = topViewController();
    vc->parent_ = std::static_pointer_cast<NavigationController>(shared_from_this());
    stack_.push_back(vc);
    if (previous) {
        previous->viewWillDisappear(animated);
    }
    vc->viewWillAppear(animated);
    onMainQueue([previous, vc, animated] {
        vc->viewDidAppear(animated);
        if (previous) {
            previous->viewDidDisappear(animated);
        }
    });
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated)
{
    if (stack_.size() < 2 || !detail::onMainThread("NavigationController::popViewController")) {
        return nullptr;
    }
    std::shared_ptr<ViewController> popped = stack_.back();
    stack_.pop_back();
    popped->parent_.reset();
    std::shared_ptr<ViewController> top = stack_.back();
    popped->viewWillDisappear(animated);
    top->viewWillAppear(animated);
    onMainQueue([popped, top, animated] {
        popped->viewDidDisappear(animated);
        top->viewDidAppear(animated);
    });
    return popped;
}

std::shared_ptr<ViewController> NavigationController::topViewController() const
{
    return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const
{
    std::shared_ptr<ViewController> top = topViewController();
    if (top && top->presentedViewController()) {
        return top->presentedViewController();
    }
    return top;
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar()
{
    if (!navigationBar_) {
        navigationBar_ = create<NavigationBar>();
    }
    return navigationBar_;
}

std::shared_ptr<Toolbar> NavigationController::toolbar()
{
    if (!toolbar_) {
        toolbar_ = create<Toolbar>();
        toolbar_->setHidden(true);
    }
    return toolbar_;
}

// ---- TabBarController ---------------------------------------------------------

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers)
{
    if (!detail::onMainThread("TabBarController::setViewControllers")) {
        return;
    }
    for (auto& vc : tabs_) {
        vc->parent_.reset();
    }
    tabs_.clear();
    for (auto& vc : controllers) {
        if (vc && !vc->parent_.lock()) {
            vc->parent_ = weak_from_this();
            tabs_.push_back(vc);
        }
    }
    selected_ = 0;
}

void TabBarController::setSelectedIndex(size_t index)
{
    if (!detail::onMainThread("TabBarController::setSelectedIndex")) {
        return;
    }
    if (index >= tabs_.size()) {
        SystemLog("Programming error: tab %zu of %zu refused", index, tabs_.size());
        return;
    }
    selected_ = index;
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const
{
    return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

std::shared_ptr<TabBar> TabBarController::tabBar()
{
    if (!tabBar_) {
        tabBar_ = create<TabBar>();
    }
    return tabBar_;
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
    if (root_ && root_->isViewLoaded() && root_->view()->superview().get() == this) {
        root_->view()->removeFromSuperview();
    }
    root_ = std::move(root);
    if (root_) {
        const std::shared_ptr<View> view = root_->view();
        view->setFrame(bounds());
        view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        addSubview(view);
    }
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
    const bool wasShown = !isHidden() && shown_ != 0;
    View::setHidden(hidden);
    if (!hidden && !wasShown) {
        Application::sharedApplication()->windowShown(std::static_pointer_cast<Window>(shared_from_this()));
    }
}

Screen& Window::screen() const
{
    return Screen::main();
}

} // namespace fw::ui
