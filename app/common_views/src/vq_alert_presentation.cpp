// The alert's presentation: the class-wide queue, the windows, the order of
// every callback and the transitions.
#include <algorithm>
#include <any>
#include <cmath>

#include "app_log.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "vpl_random.h"
#include "vq_alert_view.h"

using namespace fw::ui;

namespace {

constexpr double kBackgroundLevel = 1985;
constexpr double kPassCodeBackgroundLevel = 2003;
constexpr double kAlertLevel = 1996;
constexpr double kRaisedAlertLevel = 2004;
constexpr double kBackgroundFade = 0.3;

struct ClassState {
    std::vector<std::shared_ptr<VQAlertView>> queue;
    std::shared_ptr<VQAlertView> current;
    bool animating = false;
    std::shared_ptr<VQAlertBackgroundWindow> background;
    std::shared_ptr<VQAlertBackgroundWindow> passCodeBackground;
    // Counts the shows of each background, so a fade-out that a new alert
    // overtook leaves the window to it.
    uint64_t backgroundShows = 0;
    uint64_t passCodeBackgroundShows = 0;
    // Raised alerts shown while another alert animated: they show as soon as
    // the animation ends, since their callers (a dialog waiting for the
    // user's answer) have nothing else to show meanwhile.
    std::vector<std::shared_ptr<VQAlertView>> raisedWaiting;
    // Every alert shown, raised ones included: what a reset tears down.
    std::vector<std::weak_ptr<VQAlertView>> shown;
};

ClassState& state()
{
    static ClassState s;
    return s;
}

// The normal background, or the pass-code one.
std::shared_ptr<VQAlertBackgroundWindow>& backgroundSlot(bool raised)
{
    return raised ? state().passCodeBackground : state().background;
}

uint64_t& backgroundShows(bool raised)
{
    return raised ? state().passCodeBackgroundShows : state().backgroundShows;
}

void showBackground(bool raised)
{
    auto& slot = backgroundSlot(raised);
    ++backgroundShows(raised);
    if (slot) {
        // Still fading out after the last alert: it comes back for this one.
        if (slot->alpha() < 1 || slot->isHidden()) {
            auto window = slot;
            window->setHidden(false);
            View::animate(kBackgroundFade, [window] { window->setAlpha(1); });
        }
        return;
    }
    const int32_t style = state().current ? state().current->backgroundStyle() : 0;
    slot = VQAlertBackgroundWindow::initWithFrame(Screen::main().bounds(), style);
    if (raised) {
        slot->setWindowLevel(kPassCodeBackgroundLevel);
    }
    slot->setRootViewController(std::make_shared<ViewController>());
    slot->makeKeyAndVisible();
    slot->setFrame(Screen::main().bounds());
    slot->setAlpha(0);
    auto window = slot;
    View::animate(kBackgroundFade, [window] { window->setAlpha(1); });
}

void hideBackground(bool raised)
{
    auto window = backgroundSlot(raised);
    if (!window) {
        return;
    }
    const uint64_t shows = backgroundShows(raised);
    View::animate(
        kBackgroundFade, [window] { window->setAlpha(0); },
        [window, raised, shows](bool) {
            auto& slot = backgroundSlot(raised);
            if (slot == window && backgroundShows(raised) != shows) {
                return; // an alert shown meanwhile keeps it
            }
            window->setHidden(true);
            if (slot == window) {
                slot.reset();
            }
        });
}

// Ends the class-wide animation and shows the raised alerts that waited
// for it.
void endAnimation()
{
    auto& s = state();
    s.animating = false;
    auto waiting = std::move(s.raisedWaiting);
    s.raisedWaiting.clear();
    for (const auto& alert : waiting) {
        alert->show();
    }
}

void post(const char* name, const std::shared_ptr<VQAlertView>& alert)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, alert);
}

// A uniform integer 0...99 from the platform's generator.
int randomPercent()
{
    for (;;) {
        const uint32_t draw = VPLRandom_Next32();
        if (draw < UINT32_MAX - UINT32_MAX % 100) {
            return static_cast<int>(draw % 100);
        }
    }
}

// A view animation's completion that runs the transition's own.
std::function<void(bool)> endOfViewAnimation(std::function<void()> completion)
{
    return [completion = std::move(completion)](bool) {
        if (completion) {
            completion();
        }
    };
}

} // namespace

bool VQAlertView::onMain(const char* what)
{
    return detail::onMainThread(what);
}

const std::vector<std::shared_ptr<VQAlertView>>& VQAlertView::sharedQueue()
{
    static const std::vector<std::shared_ptr<VQAlertView>> none;
    return onMain("VQAlertView::sharedQueue") ? state().queue : none;
}

std::shared_ptr<VQAlertView> VQAlertView::currentAlertView()
{
    return onMain("VQAlertView::currentAlertView") ? state().current : nullptr;
}

void VQAlertView::setCurrentAlertView(std::shared_ptr<VQAlertView> alert)
{
    if (onMain("VQAlertView::setCurrentAlertView")) {
        state().current = std::move(alert);
    }
}

bool VQAlertView::isAnimating()
{
    return onMain("VQAlertView::isAnimating") && state().animating;
}

void VQAlertView::setAnimating(bool animating)
{
    if (!onMain("VQAlertView::setAnimating")) {
        return;
    }
    if (animating) {
        state().animating = true;
    } else {
        endAnimation();
    }
}

std::shared_ptr<VQAlertBackgroundWindow> VQAlertView::backgroundWindow()
{
    return onMain("VQAlertView::backgroundWindow") ? state().background : nullptr;
}

std::shared_ptr<VQAlertBackgroundWindow> VQAlertView::passCodeBackgroundWindow()
{
    return onMain("VQAlertView::passCodeBackgroundWindow") ? state().passCodeBackground : nullptr;
}

// Forgets the class-wide state (VQAlertView::resetForTesting).
void vqAlertResetClassState()
{
    auto& s = state();
    // A presented alert and its window's controller hold each other until
    // the dismissal tears the content down.
    for (const auto& weak : std::vector<std::weak_ptr<VQAlertView>>(s.shown)) {
        if (auto alert = weak.lock()) {
            alert->forgetPresentation();
        }
    }
    s.shown.clear();
    s.queue.clear();
    s.raisedWaiting.clear();
    s.current.reset();
    s.animating = false;
    s.background.reset();
    s.passCodeBackground.reset();
}

std::shared_ptr<VQAlertView> VQAlertView::self()
{
    return std::static_pointer_cast<VQAlertView>(shared_from_this());
}

void VQAlertView::setDelegate(std::weak_ptr<VQAlertViewDelegate> delegate)
{
    assignOnMain(delegate_, std::move(delegate), "VQAlertView::setDelegate");
}

void VQAlertView::setTransitionStyle(int32_t style)
{
    assignOnMain(transitionStyle_, style, "VQAlertView::setTransitionStyle");
}

void VQAlertView::setBackgroundStyle(int32_t style)
{
    assignOnMain(backgroundStyle_, style, "VQAlertView::setBackgroundStyle");
}

void VQAlertView::setAlertViewWindowLevel(int32_t level)
{
    assignOnMain(windowLevel_, level, "VQAlertView::setAlertViewWindowLevel");
}

void VQAlertView::show()
{
    if (!fw::isMainThread()) {
        auto alert = self();
        fw::dispatch::mainQueue().async([alert] { alert->showOnMain(); });
        return;
    }
    showOnMain();
}

void VQAlertView::showOnMain()
{
    if (visible_) {
        return;
    }
    auto me = self();
    auto& s = state();
    auto app = Application::sharedApplication();
    if (alertViewStyle_ == VQAlertViewStyleCustomView && originalWindow) {
        oldKeyWindow_ = originalWindow;
    } else {
        oldKeyWindow_ = app->keyWindow();
    }
    const bool raised = windowLevel_ != 0;
    if (!raised && std::find(s.queue.begin(), s.queue.end(), me) == s.queue.end()) {
        s.queue.push_back(me);
    }
    if (s.animating) {
        if (raised && std::find(s.raisedWaiting.begin(), s.raisedWaiting.end(), me) == s.raisedWaiting.end()) {
            s.raisedWaiting.push_back(me);
        }
        return;
    }
    if (!raised && s.current && s.current->isVisible()) {
        s.current->dismissAnimated(true, false, -1);
        return;
    }
    if (willShowHandler) {
        willShowHandler(*this);
    }
    post(VQAlertViewWillShowNotification, me);
    if (auto d = delegate(); d && (d->optionalMethods() & VQAlertViewDelegate::kWillPresent)) {
        d->willPresentAlertView(*this);
    }
    visible_ = true;
    std::erase_if(s.shown, [](const std::weak_ptr<VQAlertView>& w) { return w.expired(); });
    s.shown.push_back(me);
    if (!raised) {
        s.animating = true;
        s.current = me;
    }
    showBackground(raised);

    auto controller = VQAlertViewController::make(me);
    if (!alertWindow_) {
        alertWindow_ = fw::ui::create<Window>();
        alertWindow_->setFrame(Screen::main().bounds());
        alertWindow_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        alertWindow_->setOpaque(false);
        alertWindow_->setWindowLevel(raised ? kRaisedAlertLevel : kAlertLevel);
        controller->loadAlertView();
        alertWindow_->setRootViewController(controller);
    }
    alertWindow_->makeKeyAndVisible();
    validateLayout();
    originalCenter_ = center();
    transitionInCompletion([weak = std::weak_ptr<VQAlertView>(me)] {
        if (auto alert = weak.lock()) {
            alert->completeTransitionIn();
        }
    });
}

void VQAlertView::forgetPresentation()
{
    resetTransition();
    visible_ = false;
    teardown();
}

void VQAlertView::completeTransitionIn()
{
    auto me = self();
    if (didShowHandler) {
        didShowHandler(*this);
    }
    post(VQAlertViewDidShowNotification, me);
    if (auto d = delegate(); d && (d->optionalMethods() & VQAlertViewDelegate::kDidPresent)) {
        d->didPresentAlertView(*this);
    }
    auto& s = state();
    endAnimation();
    if (windowLevel_ != 0) {
        return;
    }
    auto it = std::find(s.queue.begin(), s.queue.end(), me);
    if (it != s.queue.end() && it + 1 != s.queue.end()) {
        dismissAnimated(true, false, -1);
    }
}

void VQAlertView::dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated)
{
    if (!onMain("VQAlertView::dismissWithClickedButtonIndex")) {
        return;
    }
    dismissAnimated(animated, true, buttonIndex);
}

void VQAlertView::dismissAnimated(bool animated, int64_t buttonIndex)
{
    if (!onMain("VQAlertView::dismissAnimated")) {
        return;
    }
    dismissAnimated(animated, true, buttonIndex);
}

void VQAlertView::dismissAnimated(bool animated, bool cleanup, int64_t buttonIndex)
{
    if (!onMain("VQAlertView::dismissAnimated")) {
        return;
    }
    auto me = self();
    const bool wasVisible = visible_;
    const bool raised = windowLevel_ != 0;
    if (wasVisible) {
        if (willDismissHandler) {
            willDismissHandler(*this);
        }
        post(VQAlertViewWillDismissNotification, me);
        if (auto d = delegate(); d && (d->optionalMethods() & VQAlertViewDelegate::kWillDismiss)) {
            d->alertViewWillDismissWithButtonIndex(*this, buttonIndex);
        }
    }
    auto completion = [weak = std::weak_ptr<VQAlertView>(me), buttonIndex, cleanup, wasVisible] {
        if (auto alert = weak.lock()) {
            alert->completeDismissal(buttonIndex, cleanup, wasVisible);
        }
    };
    auto& s = state();
    std::erase(s.raisedWaiting, me);
    if (animated && wasVisible) {
        s.animating = true;
        transitionOutCompletion(completion);
        if (raised || (s.queue.size() == 1 && s.queue.front() == me)) {
            hideBackground(raised);
        }
    } else {
        completion();
        if (raised || s.queue.empty()) {
            hideBackground(raised);
        }
    }
    auto app = Application::sharedApplication();
    auto window = oldKeyWindow();
    if (!window) {
        auto windows = app->windows();
        for (const auto& w : windows) {
            if (!std::dynamic_pointer_cast<VQAlertBackgroundWindow>(w) && w != alertWindow_) {
                window = w;
                break;
            }
        }
    }
    if (window) {
        window->makeKeyWindow();
        window->setHidden(false);
    }
}

void VQAlertView::completeDismissal(int64_t buttonIndex, bool cleanup, bool wasVisible)
{
    auto me = self(); // the queue may hold the last reference
    visible_ = false;
    teardown();
    auto& s = state();
    const bool raised = windowLevel_ != 0;
    std::shared_ptr<VQAlertView> next;
    if (!raised) {
        if (s.current == me) {
            s.current.reset();
        }
        auto it = std::find(s.queue.begin(), s.queue.end(), me);
        if (it != s.queue.end()) {
            if (it + 1 != s.queue.end()) {
                next = *(it + 1);
            }
            if (cleanup) {
                s.queue.erase(it);
            }
        }
    }
    endAnimation();
    if (raised || s.queue.empty()) {
        hideBackground(raised);
    }
    if (!wasVisible) {
        return;
    }
    if (didDismissHandler) {
        didDismissHandler(*this);
    }
    post(VQAlertViewDidDismissNotification, me);
    if (auto d = delegate(); d && (d->optionalMethods() & VQAlertViewDelegate::kDidDismiss)) {
        d->alertViewDidDismissWithButtonIndex(*this, buttonIndex);
    }
    if (raised) {
        return;
    }
    if (next) {
        next->show();
    } else if (!s.queue.empty()) {
        s.queue.back()->show();
    }
}

void VQAlertView::buttonTapped(size_t index)
{
    auto& s = state();
    if (s.animating) {
        return;
    }
    s.animating = true;
    auto me = self();
    if (index < items_.size() && items_[index].action) {
        auto action = items_[index].action;
        action(*this);
    }
    if (alertViewStyle_ == VQAlertViewStyleSortOptions) {
        updateSortDirectionForTap(index);
    }
    if (auto d = delegate(); d && (d->optionalMethods() & VQAlertViewDelegate::kClickedButtonAtIndex)) {
        d->alertViewClickedButtonAtIndex(*this, static_cast<int64_t>(index));
    }
    dismissAnimated(true, true, static_cast<int64_t>(index));
}

void VQAlertView::addKeyedAnimation(const std::shared_ptr<Animation>& animation, const std::string& key,
                                    std::function<void()> completion)
{
    animation->delegate = std::static_pointer_cast<AnimationDelegate>(self());
    animation->setValue("handler", std::move(completion));
    containerView_->layer()->addAnimation(animation, key);
}

void VQAlertView::animationDidStop(Animation& animation, bool /*finished*/)
{
    if (!onMain("VQAlertView::animationDidStop")) {
        return;
    }
    if (auto handler = animation.valueForKey("handler")) {
        if (auto* block = std::any_cast<std::function<void()>>(&*handler); block && *block) {
            auto run = *block;
            run();
        }
    }
}

void VQAlertView::resetTransition()
{
    if (!onMain("VQAlertView::resetTransition")) {
        return;
    }
    if (containerView_) {
        containerView_->layer()->removeAllAnimations();
    }
}

int32_t VQAlertView::knownTransitionStyle() const
{
    if (transitionStyle_ < 0 || transitionStyle_ > 5) {
        VQLLOG("transition style %d is not one of 0 to 5; the bounce and fade is used", transitionStyle_);
        return VQAlertViewTransitionStyleBounceAndFade;
    }
    return transitionStyle_;
}

void VQAlertView::transitionInCompletion(std::function<void()> completion)
{
    if (!onMain("VQAlertView::transitionInCompletion")) {
        return;
    }
    auto panel = containerView_;
    const auto done = endOfViewAnimation(completion);
    if (!panel) {
        done(true);
        return;
    }
    const int32_t style = knownTransitionStyle();
    switch (style) {
    case VQAlertViewTransitionStyleBounceAndFade: {
        auto a = KeyframeAnimation::withKeyPath("transform.scale");
        a->values = {1.2, 1.0};
        a->keyTimes = {0, 1};
        a->timingFunctions = {TimingFunction::named(TimingFunction::Name::linear)};
        a->duration = 0.15;
        addKeyedAnimation(a, "bounceAndFade", completion);
        break;
    }
    case VQAlertViewTransitionStyleBounce: {
        auto a = KeyframeAnimation::withKeyPath("transform.scale");
        a->values = {0.01, 1.2, 0.9, 1.0};
        a->keyTimes = {0, 0.4, 0.6, 1};
        a->timingFunctions = {TimingFunction::named(TimingFunction::Name::linear),
                              TimingFunction::named(TimingFunction::Name::linear),
                              TimingFunction::named(TimingFunction::Name::easeOut)};
        a->duration = 0.5;
        addKeyedAnimation(a, "bouce", completion);
        break;
    }
    case VQAlertViewTransitionStyleSlideFromBottom: {
        const Rect laid = panel->frame();
        Rect from = laid;
        from.origin.y = bounds().size.height;
        panel->setFrame(from);
        View::animate(
            0.3, [panel, laid] { panel->setFrame(laid); }, done);
        break;
    }
    case VQAlertViewTransitionStyleSlideFromTop: {
        const Rect laid = panel->frame();
        Rect from = laid;
        from.origin.y = -laid.size.height;
        panel->setFrame(from);
        View::animate(
            0.3, [panel, laid] { panel->setFrame(laid); }, done);
        break;
    }
    case VQAlertViewTransitionStyleFade:
        panel->setAlpha(0);
        View::animate(
            0.3, [panel] { panel->setAlpha(1); }, done);
        break;
    case VQAlertViewTransitionStyleDropDown: {
        const double c = panel->center().y;
        const double h = Screen::main().bounds().size.height;
        auto a = KeyframeAnimation::withKeyPath("position.y");
        a->values = {c - h, c + 20, c - 10, c};
        a->keyTimes = {0, 0.5, 0.75, 1};
        a->timingFunctions = {TimingFunction::named(TimingFunction::Name::easeOut),
                              TimingFunction::named(TimingFunction::Name::linear),
                              TimingFunction::named(TimingFunction::Name::easeOut)};
        a->duration = 0.4;
        addKeyedAnimation(a, "dropdown", completion);
        break;
    }
    default:
        break;
    }
}

void VQAlertView::transitionOutCompletion(std::function<void()> completion)
{
    if (!onMain("VQAlertView::transitionOutCompletion")) {
        return;
    }
    auto panel = containerView_;
    const auto done = endOfViewAnimation(completion);
    if (!panel) {
        done(true);
        return;
    }
    const int32_t style = knownTransitionStyle();
    AnimationOptions easeIn;
    easeIn.curve = AnimationCurve::easeIn;
    switch (style) {
    case VQAlertViewTransitionStyleBounce: {
        auto a = KeyframeAnimation::withKeyPath("transform.scale");
        a->values = {1.0, 1.2, 0.01};
        a->keyTimes = {0, 0.4, 1};
        a->timingFunctions = {TimingFunction::named(TimingFunction::Name::easeInEaseOut),
                              TimingFunction::named(TimingFunction::Name::easeOut)};
        a->duration = 0.35;
        addKeyedAnimation(a, "bounce", completion);
        panel->setTransform(AffineTransform::makeScale(0.01, 0.01));
        break;
    }
    case VQAlertViewTransitionStyleSlideFromBottom: {
        Rect to = panel->frame();
        to.origin.y = Screen::main().bounds().size.height;
        View::animate(
            0.3, 0, easeIn, [panel, to] { panel->setFrame(to); }, done);
        break;
    }
    case VQAlertViewTransitionStyleSlideFromTop: {
        Rect to = panel->frame();
        to.origin.y = -to.size.height;
        View::animate(
            0.3, 0, easeIn, [panel, to] { panel->setFrame(to); }, done);
        break;
    }
    case VQAlertViewTransitionStyleDropDown: {
        Point to = panel->center();
        to.y += Screen::main().bounds().size.height;
        const double angle = (randomPercent() - 50) / 100.0;
        View::animate(
            0.3, 0, easeIn,
            [panel, to, angle] {
                panel->setCenter(to);
                panel->setTransform(AffineTransform::makeRotation(angle));
            },
            done);
        break;
    }
    default: // 0 and 4 fade out
        View::animate(
            0.25, [panel] { panel->setAlpha(0); }, done);
        break;
    }
}

std::shared_ptr<VQAlertBackgroundWindow> VQAlertBackgroundWindow::initWithFrame(const Rect& frame, int32_t style)
{
    auto window = fw::ui::create<VQAlertBackgroundWindow>();
    window->style_ = style;
    window->setFrame(frame);
    window->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    window->setOpaque(false);
    window->setWindowLevel(kBackgroundLevel);
    return window;
}

void VQAlertBackgroundWindow::drawRect(const Rect& /*rect*/)
{
    auto* context = currentContext();
    if (!context) {
        return;
    }
    const Rect b = bounds();
    if (style_ == VQAlertViewBackgroundStyleGradient) {
        const auto gradient =
            fw::cg::Gradient::make({Color::colorWithRed(0, 0, 0, 0), Color::colorWithRed(0, 0, 0, 0.75)}, {0, 1});
        const Point centre{b.size.width / 2, b.size.height / 2};
        const double radius = std::min(b.size.width, b.size.height);
        fw::cg::GradientOptions options;
        options.afterEnd = true;
        context->drawRadialGradient(gradient, centre, 0, centre, radius, options);
    } else if (style_ == VQAlertViewBackgroundStyleSolid) {
        context->setFillColor(Color::colorWithRed(0, 0, 0, 0.5));
        context->fillRect(b);
    }
}

namespace {
// The alert the controller being loaded stands for: its view is the alert.
std::shared_ptr<VQAlertView>& loadingAlert()
{
    static std::shared_ptr<VQAlertView> alert;
    return alert;
}
constexpr const char* kControllerNib = "VQAlertViewController";
} // namespace

std::shared_ptr<VQAlertViewController> VQAlertViewController::make(const std::shared_ptr<VQAlertView>& alert)
{
    if (!VQAlertView::onMain("VQAlertViewController::make")) {
        return nullptr;
    }
    if (!NibRegistry::shared().builder(kControllerNib)) {
        NibRegistry::shared().registerNib(kControllerNib,
                                          [](NibConnector&) -> std::shared_ptr<View> { return loadingAlert(); });
    }
    auto controller = std::make_shared<VQAlertViewController>();
    controller->alertView_ = alert;
    controller->initWithNibName(std::string(kControllerNib), nullptr);
    return controller;
}

void VQAlertViewController::loadAlertView()
{
    loadingAlert() = alertView_;
    view();
    loadingAlert().reset();
}

VQAlertViewController::~VQAlertViewController()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
}

void VQAlertViewController::viewDidLoad()
{
    if (!VQAlertView::onMain("VQAlertViewController::viewDidLoad")) {
        return;
    }
    ViewController::viewDidLoad();
    if (alertView_) {
        alertView_->setup();
    }
    // The device turning is the rotation this controller follows: every
    // orientation is supported, so each face-up-to-landscape turn lays the
    // alert out again for the screen's new size.
    std::weak_ptr<VQAlertViewController> weak = std::static_pointer_cast<VQAlertViewController>(shared_from_this());
    fw::NotificationCenter::defaultCenter()->addObserver(
        this, DeviceOrientationDidChangeNotification, nullptr, [weak](const fw::Notification&) {
            auto controller = weak.lock();
            const int orientation = Device::currentDevice().orientation();
            if (!controller || orientation < 1 || orientation > 4) {
                return;
            }
            controller->willRotateToInterfaceOrientation(orientation, 0);
            if (auto alert = controller->alertView_) {
                if (auto window = alert->alertWindow()) {
                    window->setFrame(Screen::main().bounds());
                }
                alert->setFrame(Screen::main().bounds());
                alert->layoutIfNeeded();
            }
        });
}

void VQAlertViewController::willRotateToInterfaceOrientation(int /*orientation*/, double /*duration*/)
{
    if (!VQAlertView::onMain("VQAlertViewController::willRotateToInterfaceOrientation")) {
        return;
    }
    if (alertView_) {
        alertView_->resetTransition();
        alertView_->invalidateLayout();
    }
}
