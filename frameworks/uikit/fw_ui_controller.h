// View controllers: a lazily loaded view (through the nib registry), the
// appearance calls, modal presentation, navigation stacks, tab bars and the
// window at the root. Headless: there is no animation time; completions and
// the "did" calls come from the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_bundle.h"
#include "fw_ui_view.h"

namespace fw::ui {

class NavigationController;
class ViewController;

// Handed to a nib's builder: connects the views it made to the owner's
// outlets and its controls to the owner's actions, by name. An unknown name
// is logged and skipped.
class NibConnector {
public:
    explicit NibConnector(ViewController& owner) : owner_(owner) {}
    void connectOutlet(const std::string& name, const std::shared_ptr<View>& view);
    void connectAction(Control& control, ControlEvent event, const std::string& actionName);

private:
    ViewController& owner_;
};

class NibRegistry {
public:
    // Makes a screen's root view and connects it.
    using Builder = std::function<std::shared_ptr<View>(NibConnector&)>;

    static NibRegistry& shared();
    void registerNib(const std::string& name, Builder builder);
    std::optional<Builder> builder(const std::string& name) const;
    void resetForTesting();

private:
    mutable std::mutex mutex_;
    std::map<std::string, Builder> builders_;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    using Completion = std::function<void()>;

    ViewController() = default;
    virtual ~ViewController() = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The nib the view is loaded from (none: an empty view, no nib).
    void initWithNibName(const std::optional<std::string>& nibName, std::shared_ptr<Bundle> bundle);
    const std::optional<std::string>& nibName() const { return nibName_; }
    std::shared_ptr<Bundle> nibBundle() const { return nibBundle_; }

    // Loads the view on first use (then viewDidLoad()).
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Drops the view, then viewDidUnload(); the next view() loads it again.
    void unloadView();

    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}

    // The nearest navigation controller holding this one.
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }

    // Refused (logged, completion not run) while this one presents another or
    // when the controller already has a place.
    void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated, Completion completion);
    // Dismisses what this one presents, else this one from its presenter.
    void dismissViewController(bool animated, Completion completion);

protected:
    // Outlets and actions a nib may connect by name.
    void registerOutlet(const std::string& name, std::function<void(std::shared_ptr<View>)> setter);
    void registerAction(const std::string& name, Control::Action action);

private:
    friend class NibConnector;
    friend class NavigationController;
    friend class TabBarController;

    void loadView();

    std::optional<std::string> nibName_;
    std::shared_ptr<Bundle> nibBundle_;
    std::shared_ptr<View> view_;
    std::weak_ptr<ViewController> parent_;
    std::weak_ptr<ViewController> presenting_;
    std::shared_ptr<ViewController> presented_;
    std::map<std::string, std::function<void(std::shared_ptr<View>)>> outlets_;
    std::map<std::string, Control::Action> actions_;
};

class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> initWithRootViewController(std::shared_ptr<ViewController> root);

    // Refused (logged) for a controller that already has a place.
    void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
    // None when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    std::shared_ptr<ViewController> topViewController() const;
    // What the top one presents, else the top one.
    std::shared_ptr<ViewController> visibleViewController() const;

private:
    std::vector<std::shared_ptr<ViewController>> stack_;
};

class TabBarController : public ViewController {
public:
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
    size_t selectedIndex() const { return selected_; }
    // Refused (logged) when out of range.
    void setSelectedIndex(size_t index);
    std::shared_ptr<ViewController> selectedViewController() const;

private:
    std::vector<std::shared_ptr<ViewController>> tabs_;
    size_t selected_ = 0;
};

inline constexpr double WindowLevelNormal = 0;
inline constexpr double WindowLevelStatusBar = 1000;
inline constexpr double WindowLevelAlert = 2000;

class Screen;

// A window covers the screen unless given a frame of its own. The
// application lists the visible windows by level, then by the order they
// were shown, and holds them (and the key window) weakly.
class Window : public View {
public:
    Window();

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // Installs the controller's view at the window's bounds (the previous
    // root's view leaves the window).
    void setRootViewController(std::shared_ptr<ViewController> root);
    // Shows the window and makes it the application's key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    double windowLevel() const { return level_; }
    void setWindowLevel(double level);
    // Showing a hidden window puts it above the others of its level.
    void setHidden(bool hidden) override;
    Screen& screen() const;

    // The order the window was last shown in (0: never).
    uint64_t showingOrder() const { return shown_; }

    // The view in this window that is editing; none when there is none.
    std::shared_ptr<View> firstResponder() const;

    // Hands each touch to the view the window hit-tests where it began; the
    // later phases of that finger (same identifier) go to the same view.
    // A phase of a finger that never began here is dropped.
    void sendEvent(const std::vector<Touch>& touches);

private:
    friend class Application;
    friend struct TouchDelivery;
    struct TouchTracking;
    std::shared_ptr<TouchTracking> touchTracking_;
    std::shared_ptr<ViewController> root_;
    double level_ = WindowLevelNormal;
    uint64_t shown_ = 0;
};

} // namespace fw::ui

// Text fields and the keyboard belong with the windows they show in.
#include "fw_ui_text_input.h"
