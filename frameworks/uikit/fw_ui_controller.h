// View controllers: a lazily loaded view (through the nib registry), the
// appearance calls, child containment, modal presentation, navigation
// stacks with their bars, tab bars, rotation and the window at the root.
// Transitions run on the platform clock: the model changes at once, the
// "did" calls and completions come once the clock passes the transition's
// end. Main thread only: a call from another thread is logged and refused.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_bundle.h"
#include "fw_ui_bars.h"
#include "fw_ui_gestures.h"
#include "fw_ui_view.h"

namespace fw::ui {

class NavigationController;
class TabBarController;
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

// Interface orientations, as the platform numbers them; a mask has the bit
// 1 << orientation for each one it holds.
inline constexpr int InterfaceOrientationPortrait = 1;
inline constexpr int InterfaceOrientationPortraitUpsideDown = 2;
inline constexpr int InterfaceOrientationLandscapeRight = 3;
inline constexpr int InterfaceOrientationLandscapeLeft = 4;
inline constexpr unsigned InterfaceOrientationMaskPortrait = 1u << InterfaceOrientationPortrait;
inline constexpr unsigned InterfaceOrientationMaskPortraitUpsideDown = 1u << InterfaceOrientationPortraitUpsideDown;
inline constexpr unsigned InterfaceOrientationMaskLandscapeRight = 1u << InterfaceOrientationLandscapeRight;
inline constexpr unsigned InterfaceOrientationMaskLandscapeLeft = 1u << InterfaceOrientationLandscapeLeft;
inline constexpr unsigned InterfaceOrientationMaskLandscape =
    InterfaceOrientationMaskLandscapeRight | InterfaceOrientationMaskLandscapeLeft;
inline constexpr unsigned InterfaceOrientationMaskAllButUpsideDown =
    InterfaceOrientationMaskPortrait | InterfaceOrientationMaskLandscape;
inline constexpr unsigned InterfaceOrientationMaskAll =
    InterfaceOrientationMaskAllButUpsideDown | InterfaceOrientationMaskPortraitUpsideDown;
inline constexpr bool isLandscape(int orientation)
{
    return orientation == InterfaceOrientationLandscapeRight || orientation == InterfaceOrientationLandscapeLeft;
}

// How long the platform's transitions take on the clock: a push, pop,
// presentation or dismissal, and a rotation.
inline constexpr double ControllerTransitionDuration = 0.35;
inline constexpr double RotationDuration = 0.3;

enum class ModalPresentationStyle { fullScreen = 0, pageSheet = 1, formSheet = 2, overCurrentContext = 6 };
enum class ModalTransitionStyle { coverVertical = 0, flipHorizontal = 1, crossDissolve = 2 };

// The status bar's styles, as the application stores them.
inline constexpr int StatusBarStyleDefault = 0;
inline constexpr int StatusBarStyleLightContent = 1;

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    using Completion = std::function<void()>;

    // The optional methods a controller declares it has (optionalMethods()).
    static constexpr unsigned RespondsToViewWillTransitionToSize = 1u << 0;

    ViewController() = default;
    virtual ~ViewController() = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The nib the view is loaded from (none: an empty view, no nib).
    void initWithNibName(const std::optional<std::string>& nibName, std::shared_ptr<Bundle> bundle);
    const std::optional<std::string>& nibName() const { return nibName_; }
    std::shared_ptr<Bundle> nibBundle() const { return nibBundle_; }

    // Loads the view on first use (loadView(), then viewDidLoad()).
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Drops the view, then viewDidUnload(); the next view() loads it again.
    void unloadView();
    // Makes the view: from the nib through the registry, else an empty one.
    // An override sets its own with setView().
    virtual void loadView();
    void setView(std::shared_ptr<View> view);

    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    // After each layout pass of the root view (its bounds changed, or it was
    // marked): the place for what follows the view's size.
    virtual void viewDidLayoutSubviews() {}
    virtual void didReceiveMemoryWarning() {}

    // The optional methods this controller has (the bits above).
    virtual unsigned optionalMethods() const { return 0; }

    // What a navigation bar shows while this controller is on top; made on
    // first use.
    std::shared_ptr<NavigationItem> navigationItem();
    // What the navigation controller's tool bar shows while this one is on
    // top.
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    // Its item in a tab bar controller's bar; made on first use.
    std::shared_ptr<TabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<TabBarItem> item);
    // While it is the top of a navigation stack, the tab bar around it is
    // hidden.
    bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
    void setHidesBottomBarWhenPushed(bool hides) { hidesBottomBar_ = hides; }

    // The nearest navigation controller holding this one.
    std::shared_ptr<NavigationController> navigationController() const;
    // The nearest tab bar controller holding this one.
    std::shared_ptr<TabBarController> tabBarController() const;
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }

    // Child containment. Adding calls the child's willMoveToParentViewController
    // (the container calls didMove once the child's view is in place);
    // removing calls didMoveToParentViewController(none) (the container calls
    // willMove first). A child that has a place elsewhere is refused.
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    virtual void willMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}

    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }

    // The model changes at once: the will-calls run now, the did-calls and
    // the completion once the transition is over (0.35 s of the clock when
    // animated, else from the main queue). Refused (logged, completion not
    // run), as the platform does, while this one presents another, while a
    // transition of this one runs, or when the controller already has a
    // place.
    void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated, Completion completion);
    // Dismisses what this one presents (with whatever that presents in
    // turn), else this one from its presenter; the completion runs once.
    void dismissViewController(bool animated, Completion completion);
    // Whether a push, pop, presentation or dismissal of this one runs.
    bool isInTransition() const { return transitions_ > 0; }

    // The status bar this controller wants while it is on top; applied by
    // setNeedsStatusBarAppearanceUpdate() and when it comes on top.
    virtual int preferredStatusBarStyle() const { return StatusBarStyleDefault; }
    virtual bool prefersStatusBarHidden() const { return false; }
    void setNeedsStatusBarAppearanceUpdate();

    // Rotation. The mask defaults to every orientation but upside down on a
    // phone, all four on a tablet. A controller that declares
    // viewWillTransitionToSize (optionalMethods()) gets only that call; the
    // others get willRotate, willAnimateRotation (after the new bounds are
    // laid out) and didRotate once the rotation is over.
    virtual unsigned supportedInterfaceOrientations() const;
    virtual bool shouldAutorotate() const { return true; }
    virtual void willRotateToInterfaceOrientation(int /*orientation*/, double /*duration*/) {}
    virtual void willAnimateRotationToInterfaceOrientation(int /*orientation*/, double /*duration*/) {}
    virtual void didRotateFromInterfaceOrientation(int /*fromOrientation*/) {}
    virtual void viewWillTransitionToSize(const Size& /*size*/) {}
    // The status bar's orientation.
    int interfaceOrientation() const;

    // Asks for updateViewConstraints() once, before the next layout pass
    // (from the main queue, which a settle drains before it lays out).
    void setNeedsUpdateConstraints();
    virtual void updateViewConstraints() {}

    const std::string& restorationIdentifier() const { return restorationIdentifier_; }
    void setRestorationIdentifier(const std::string& identifier) { restorationIdentifier_ = identifier; }

    // The appearance calls as containers and transitions make them: the
    // controller's own call, then the same call for each child whose view is
    // inside this one's.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition(bool appearing, bool animated);

protected:
    // Outlets and actions a nib may connect by name.
    void registerOutlet(const std::string& name, std::function<void(std::shared_ptr<View>)> setter);
    void registerAction(const std::string& name, Control::Action action);
    // The children the appearance calls reach: those whose views are inside
    // this one's.
    virtual std::vector<std::shared_ptr<ViewController>> visibleChildren() const;
    // Called when this one is the top of a navigation stack and a tab bar
    // controller holds it: the containers lay their bars out again.
    void containersChanged();

private:
    friend class NibConnector;
    friend class NavigationController;
    friend class TabBarController;
    friend struct Transitions;
    friend struct TransitionEnd;
    friend struct PresentationHost;

    std::optional<std::string> nibName_;
    std::shared_ptr<Bundle> nibBundle_;
    std::shared_ptr<View> view_;
    std::weak_ptr<ViewController> parent_;
    std::weak_ptr<ViewController> presenting_;
    std::shared_ptr<ViewController> presented_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::map<std::string, std::function<void(std::shared_ptr<View>)>> outlets_;
    std::map<std::string, Control::Action> actions_;
    std::shared_ptr<NavigationItem> navigationItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    std::shared_ptr<TabBarItem> tabBarItem_;
    bool hidesBottomBar_ = false;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::fullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::coverVertical;
    std::string restorationIdentifier_;
    bool constraintsUpdateQueued_ = false;
    int transitions_ = 0;
    // Finishes at once the presentation of this one that is still running.
    std::function<void()> finishPresentation_;
    // Where this one's view was put when it was presented: the window, and
    // the view it covers (taken out of the window while covered).
    std::weak_ptr<View> hostView_;
    std::weak_ptr<View> coveredView_;
    size_t coveredIndex_ = 0;
};

class NavigationController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& /*nav*/, const std::shared_ptr<ViewController>& /*vc*/,
                                        bool /*animated*/)
    {
    }
    virtual void didShowViewController(NavigationController& /*nav*/, const std::shared_ptr<ViewController>& /*vc*/,
                                       bool /*animated*/)
    {
    }
};

// A stack of controllers: the top one's view between the navigation bar
// (its navigation item, with a back button that pops) and the tool bar
// (its tool-bar items, hidden until shown). Each push or pop is one
// transition; one started while another runs finishes that one first.
class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> initWithRootViewController(std::shared_ptr<ViewController> root);

    // Refused (logged) for a controller that already has a place (one in
    // the stack included).
    void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
    // None when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    // The controllers taken off, bottom first; none when `vc` is the top or
    // not in the stack.
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& vc,
                                                                     bool animated);
    // A new stack; a controller with a place outside this stack is left out
    // (logged).
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return childViewControllers(); }
    std::shared_ptr<ViewController> topViewController() const;
    // What the top one presents, else the top one.
    std::shared_ptr<ViewController> visibleViewController() const;

    // The bar across the top showing the top controller's navigation item;
    // the tool bar across the bottom showing its tool-bar items (hidden
    // until shown).
    std::shared_ptr<NavigationBar> navigationBar();
    bool isNavigationBarHidden() const;
    void setNavigationBarHidden(bool hidden, bool animated);
    std::shared_ptr<Toolbar> toolbar();
    bool isToolbarHidden() const;
    void setToolbarHidden(bool hidden, bool animated);
    // The swipe from the left edge that pops: its enabled flag decides
    // whether a swipe back (the driver's) pops.
    std::shared_ptr<GestureRecognizer> interactivePopGestureRecognizer();

    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    // Lays the bars and the top controller's view out in the bounds.
    void layoutContainer();

protected:
    std::vector<std::shared_ptr<ViewController>> visibleChildren() const override;

private:
    friend class ViewController;
    // Moves from `from` (none: nothing shown) to the new top with the
    // appearance calls, the bars and the views.
    void showTop(const std::shared_ptr<ViewController>& from, bool animated,
                 std::vector<std::shared_ptr<ViewController>> leaving);
    void barsChanged();
    void finishRunningTransition();

    std::shared_ptr<NavigationBar> navigationBar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<GestureRecognizer> popGesture_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::function<void()> finishTransition_;
};

class TabBarController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool shouldSelectViewController(TabBarController& /*tabs*/, const std::shared_ptr<ViewController>& /*vc*/)
    {
        return true;
    }
    virtual void didSelectViewController(TabBarController& /*tabs*/, const std::shared_ptr<ViewController>& /*vc*/) {}
};

// Its view: a content view with the selected child's view, and the tab bar
// (one item per child) along the bottom.
class TabBarController : public ViewController, public TabBarDelegate {
public:
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return childViewControllers(); }
    size_t selectedIndex() const { return selected_; }
    // Refused (logged) when out of range. Asks no delegate.
    void setSelectedIndex(size_t index);
    std::shared_ptr<ViewController> selectedViewController() const;

    // The bar along the bottom with one item per child (the child's tab-bar
    // item).
    std::shared_ptr<TabBar> tabBar();
    // Asked and told of a user's taps on the bar only.
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    void layoutContainer();
    void tabBarDidSelectItem(TabBar& bar, const std::shared_ptr<TabBarItem>& item) override;
    // The selected navigation stack's top changed: a top that hides the
    // bottom bar hides the tab bar.
    void bottomBarChanged();

protected:
    std::vector<std::shared_ptr<ViewController>> visibleChildren() const override;

private:
    friend class ViewController;
    void select(size_t index);
    // A child's tab-bar item was replaced.
    void itemsChanged();

    size_t selected_ = 0;
    std::shared_ptr<TabBar> tabBar_;
    std::shared_ptr<View> content_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
    bool hiddenByTop_ = false;
    bool hiddenBefore_ = false;
    Size laidOutSize_{};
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
    // root's view leaves the window). While the window shows, the root
    // controller has appeared: it appears as the window shows (or as it
    // becomes the root of a shown window) and disappears as it hides.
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
    static void rootAppearance(const std::shared_ptr<ViewController>& root, bool appearing);
    void updateRootAppearance();

    std::shared_ptr<TouchTracking> touchTracking_;
    std::shared_ptr<ViewController> root_;
    bool rootShown_ = false;
    double level_ = WindowLevelNormal;
    uint64_t shown_ = 0;
};

} // namespace fw::ui

// Text fields and the keyboard belong with the windows they show in.
#include "fw_ui_text_input.h"
