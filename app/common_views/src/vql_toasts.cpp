/*
 * Shows short messages over the running screens: a popup toast covering a whole page, a
 * notification bar that fades in and out, and a small hint sized to its text. Each type registers
 * a code-built nib once and loads its instances from it. The popup finds its host through the key
 * window's selected tab and leaves by a tap or a delay; the bar goes through fade in, wait and
 * fade out, with each step starting the next. Showing and removing go through onMain, which ends
 * the call when it returns false, and pending callbacks hold the toast strongly so that it
 * outlives its caller.
 */
#include "vql_toasts.h"

#include <algorithm>

#include "app_log.h"
#include "common_views_support.h"
#include "fw_run_loop.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_gestures.h"

using namespace fw::ui;
using common_views::onMain;

namespace {

constexpr unsigned kFlexibleSize = AutoresizingFlexibleWidth | AutoresizingFlexibleHeight;

// Keeps an existing builder for the name, so the factories can register before every load.
void registerOnce(const char* name, NibRegistry::Builder builder)
{
    if (!NibRegistry::shared().builder(name)) {
        NibRegistry::shared().registerNib(name, std::move(builder));
    }
}

// Any missing link, be it application, key window or root, ends in null, so callers test just the
// final result.
std::shared_ptr<ViewController> keyRootController()
{
    std::shared_ptr<Application> app = Application::sharedApplication();
    std::shared_ptr<Window> key = app ? app->keyWindow() : nullptr;
    return key ? key->rootViewController() : nullptr;
}

// The screen a popup toast covers; none when the key window's root has no
// selected tab.
std::shared_ptr<View> toastHost(bool onParentView)
{
    auto tabs = std::dynamic_pointer_cast<TabBarController>(keyRootController());
    std::shared_ptr<ViewController> selected = tabs ? tabs->selectedViewController() : nullptr;
    if (!selected) {
        return nullptr;
    }
    // Without a navigation controller there is no page below, so onParentView has no effect and
    // the tab's own view is used.
    auto nav = std::dynamic_pointer_cast<NavigationController>(selected);
    if (!nav) {
        return selected->view();
    }
    const auto& stack = nav->viewControllers();
    // With the stack A, B, C and onParentView set, the toast goes on B. A stack of one page, or a
    // page below without a view, falls through to the top page.
    if (onParentView && stack.size() >= 2) {
        if (std::shared_ptr<View> below = stack[stack.size() - 2]->view()) {
            return below;
        }
    }
    std::shared_ptr<ViewController> top = nav->topViewController();
    return top ? top->view() : nullptr;
}

} // namespace

// ---- popup toast -------------------------------------------------------------------

void VQLPopupToast::registerNib()
{
    registerOnce(kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto toast = create<VQLPopupToast>();
        toast->setFrame(Rect::make(0, 0, 320, 480));
        toast->setBackgroundColor(Color::clearColor());
        auto box = create<View>();
        box->setFrame(Rect::make(40, 200, 240, 80));
        box->setBackgroundColor(Color::blackColor().withAlpha(0.75));
        box->layer()->setCornerRadius(8);
        // Lets a tap on the box count as a tap on the toast, which carries the recognizer, so the
        // message can be dismissed by tapping anywhere.
        box->setUserInteractionEnabled(false);
        // With all four margins flexible the box keeps its size and stays centred as the toast is
        // resized. It starts centred: 40 + 240 + 40 = 320 and 200 + 80 + 200 = 480.
        box->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                 AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
        auto text = create<Label>();
        text->setFrame(Rect::make(10, 10, 220, 60));
        text->setTextColor(Color::whiteColor());
        text->setFont(Font::systemFont(15));
        text->setTextAlignment(TextAlignment::center);
        text->setNumberOfLines(0);
        box->addSubview(text);
        toast->addSubview(box);
        toast->toastBackgroundView = box;
        toast->label = text;
        auto tap = std::make_shared<TapGestureRecognizer>();
        // The toast is passed as the target and comes back as self, so the handler captures no
        // pointer to it.
        tap->addTarget(toast, [](VQLPopupToast& self, GestureRecognizer& r) {
            if (r.state() == GestureRecognizerState::ended) {
                self.tapOnToast();
            }
        });
        toast->addGestureRecognizer(tap);
        return toast;
    });
}

std::shared_ptr<VQLPopupToast> VQLPopupToast::init()
{
    registerNib();
    return common_views::loadNibAs<VQLPopupToast>(kNib);
}

void VQLPopupToast::showWithText(const std::string& text, int64_t seconds)
{
    showWithText(text, false, seconds);
}

// Puts the toast over the host page and schedules its removal after the given seconds. If no host
// is found nothing is added or scheduled, though the label already has the new text.
void VQLPopupToast::showWithText(const std::string& text, bool onParentView, int64_t seconds)
{
    if (!onMain("VQLPopupToast::showWithText")) {
        return;
    }
    if (std::shared_ptr<Label> l = label.lock()) {
        l->setText(text);
    }
    std::shared_ptr<View> host = toastHost(onParentView);
    if (!host) {
        VQLLOG("error, cannot show toast");
        return;
    }
    // Pinned to the host's four edges, also as the host turns.
    const Rect b = host->bounds();
    setFrame(Rect::make(0, 0, b.width(), b.height()));
    setAutoresizingMask(kFlexibleSize);
    host->addSubview(shared_from_this());
    // The constraints are kept in pins_ because dismiss has to remove these same objects from the
    // host again.
    pins_ = {LayoutConstraint::make(kHorizontalConstraint, 0), LayoutConstraint::make(kVerticalConstraint, 0)};
    for (const auto& pin : pins_) {
        host->addConstraint(pin);
    }
    host_ = host;
    // The delay keeps the toast alive until it fires.
    auto self = std::static_pointer_cast<VQLPopupToast>(shared_from_this());
    fw::RunLoop::mainRunLoop()->performAfterDelay(static_cast<double>(seconds), [self] { self->dismiss(); });
}

// Can run twice for one showing, by a tap and then by the delay, which a tap does not cancel.
// Clearing pins_ and host_ leaves the second run no constraints to remove.
void VQLPopupToast::dismiss()
{
    if (!onMain("VQLPopupToast::dismiss")) {
        return;
    }
    // The constraints sit on the host and not on the toast, so removing the toast alone would
    // leave them there. If the host is already gone there is nothing to take them from.
    if (std::shared_ptr<View> host = host_.lock()) {
        for (const auto& pin : pins_) {
            host->removeConstraint(pin);
        }
    }
    pins_.clear();
    host_.reset();
    removeFromSuperview();
}

void VQLPopupToast::tapOnToast()
{
    dismiss();
}

// ---- notification bar ---------------------------------------------------------------

void VQLToast::registerNib()
{
    registerOnce(kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto toast = create<VQLToast>();
        toast->setFrame(Rect::make(0, 0, 320, 40));
        toast->setBackgroundColor(Color::colorWithWhite(0.15, 0.9));
        auto text = create<Label>();
        text->setFrame(Rect::make(10, 0, 270, 40));
        text->setTextColor(Color::whiteColor());
        text->setFont(Font::systemFont(13));
        text->setAutoresizingMask(AutoresizingFlexibleWidth);
        auto close = create<Button>();
        // The button ends 4 points from the right edge, 284 + 32 = 316, and its flexible left
        // margin keeps it there as the bar widens. The text ends at 280 and grows by the same
        // amount, so the two do not meet.
        close->setFrame(Rect::make(284, 4, 32, 32));
        close->setTitle(std::string("\u00d7"), ControlState::normal);
        close->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
        toast->addSubview(text);
        toast->addSubview(close);
        toast->notificationText = text;
        toast->closeButton = close;
        return toast;
    });
}

std::shared_ptr<VQLToast> VQLToast::initVQToast()
{
    registerNib();
    return common_views::loadNibAs<VQLToast>(kNib);
}

// Both appearing methods call this each time they show the bar. The flag makes the connection
// happen once; otherwise every showing would add another handler to the close button.
void VQLToast::setupToast()
{
    if (!closeButton || closeConnected_) {
        return;
    }
    closeConnected_ = true;
    auto self = std::static_pointer_cast<VQLToast>(shared_from_this());
    closeButton->addTarget(
        self, [](VQLToast& toast, Control&) { toast.closeNotification(); }, ControlEvent::touchUpInside);
}

// Removes the bar at once, without the fade that disappeared uses.
void VQLToast::closeNotification()
{
    if (onMain("VQLToast::closeNotification")) {
        removeFromSuperview();
    }
}

// The image becomes a pattern that repeats across the bar, whereas setBackgroundImageToStretch
// scales one image to fill it. An unknown name leaves the background as it was.
void VQLToast::setBackgroundImage(const std::string& imageName)
{
    if (std::optional<Image> image = imageNamed(imageName)) {
        setBackgroundColor(Color::colorWithPatternImage(*image));
    }
}

void VQLToast::setBackgroundImageToStretch()
{
    if (std::optional<Image> image = imageNamed("MVP_info_bar")) {
        setContentMode(ContentMode::scaleToFill);
        layer()->setContents(*image);
    }
}

// Runs the visible life of the bar: fade in, stay for the given seconds, then disappeared. The
// wait starts when the first fade completes, so the whole takes the seconds plus two times
// kFadeSeconds. The captured self keeps the bar alive through all steps. The thread is not checked
// here; the callers do that first.
void VQLToast::fadeIn(const std::string& text, double seconds)
{
    setAlpha(0);
    auto self = std::static_pointer_cast<VQLToast>(shared_from_this());
    View::animate(
        kFadeSeconds,
        [self, text] {
            self->setAlpha(1);
            if (self->notificationText) {
                self->notificationText->setText(text);
            }
        },
        [self, seconds](bool) {
            fw::RunLoop::mainRunLoop()->performAfterDelay(seconds, [self] { self->disappeared(); });
        });
}

// Places the bar across the screen, underViewHeight above the bottom, for example to clear a bar
// of tabs. On a screen 568 high, a bar of 40 over a view of 49 gets y 568 - 40 - 49 = 479.
void VQLToast::appearedAndSetTextWithOriginLocaiton(const std::string& text, double underViewHeight)
{
    if (!onMain("VQLToast::appearedAndSetTextWithOriginLocaiton")) {
        return;
    }
    setupToast();
    std::shared_ptr<ViewController> root = keyRootController();
    if (std::shared_ptr<View> host = root ? root->view() : nullptr) {
        host->addSubview(shared_from_this());
    }
    // At the bottom of the screen as the user holds it, whether or not the
    // screen's bounds turn with the status bar.
    const Size screen = common_views::orientedScreenSize();
    const Rect f = frame();
    setFrame(Rect::make(0, screen.height - f.height() - underViewHeight, screen.width, f.height()));
    fadeIn(text, kShowSeconds);
}

// Leaves the frame alone, so the place has to be set separately, for instance by setLocation. With
// a null view the bar is not added anywhere, but the fade still runs.
void VQLToast::appearedAndSetText(const std::string& text, const std::shared_ptr<View>& view, double seconds)
{
    if (!onMain("VQLToast::appearedAndSetText")) {
        return;
    }
    setupToast();
    if (view) {
        view->addSubview(shared_from_this());
    }
    fadeIn(text, seconds);
}

// Computes the place in the host's own coordinates but does not add the bar to it. In a host 480
// high, a bar of 40 above a view of 44 gets y 396; without viewUnder it sits on the bottom edge at
// 440.
void VQLToast::setLocation(const std::shared_ptr<View>& host, const std::shared_ptr<View>& viewUnder)
{
    if (!host) {
        return;
    }
    const double under = viewUnder ? viewUnder->frame().height() : 0;
    const Rect f = frame();
    setFrame(Rect::make(0, host->frame().height() - f.height() - under, host->frame().width(), f.height()));
}

// Same placing with a distance in points in place of a view: a margin of 10 in a host 480 high
// puts a bar of 40 at y 430.
void VQLToast::setLocation(const std::shared_ptr<View>& host, int64_t marginBottom)
{
    if (!host) {
        return;
    }
    const Rect f = frame();
    setFrame(Rect::make(0, host->frame().height() - f.height() - static_cast<double>(marginBottom),
                        host->frame().width(), f.height()));
}

void VQLToast::disappeared()
{
    if (!onMain("VQLToast::disappeared")) {
        return;
    }
    auto self = std::static_pointer_cast<VQLToast>(shared_from_this());
    // Removal waits for the completion, since removing the bar earlier would cut off the fade. The
    // flag passed to the completion is ignored, so the bar is removed however the animation ended.
    View::animate(
        kFadeSeconds, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
}

// ---- hint ------------------------------------------------------------------------------

void VQLHintView::registerNib()
{
    registerOnce(kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto hint = create<VQLHintView>();
        hint->setFrame(Rect::make(0, 0, kMaxWidth, kHeight));
        hint->setBackgroundColor(Color::colorWithWhite(0.2, 0.85));
        hint->layer()->setCornerRadius(4);
        auto text = create<Label>();
        text->setFrame(Rect::make(0, 0, kMaxWidth, kHeight));
        text->setFont(Font::systemFont(14));
        text->setTextColor(Color::whiteColor());
        text->setTextAlignment(TextAlignment::center);
        text->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        hint->addSubview(text);
        hint->title = text;
        return hint;
    });
}

// Gives null for an empty text, a failed load or a nib without its label, so callers must check
// the result.
std::shared_ptr<VQLHintView> VQLHintView::initWithTitle(const std::string& text)
{
    if (text.empty()) {
        return nullptr;
    }
    registerNib();
    std::shared_ptr<VQLHintView> hint = common_views::loadNibAs<VQLHintView>(kNib);
    std::shared_ptr<Label> label = hint ? hint->title.lock() : nullptr;
    if (!label) {
        return nullptr;
    }
    label->setText(text);
    // The label's own font is used for measuring, which is why the label must exist first. The
    // hint is exactly as wide as its text up to kMaxWidth, and the label follows through its mask.
    const double width = std::min(TextMetrics::shared().widthOf(text, label->font()), kMaxWidth);
    hint->setFrame(Rect::make(0, 0, width, kHeight));
    return hint;
}

// Makes a bare hint without the nib: no label, colour or corners are set here.
std::shared_ptr<VQLHintView> VQLHintView::initWithFrame(const Rect& frame)
{
    auto hint = create<VQLHintView>();
    hint->setFrame(frame);
    return hint;
}

// Moves the hint and keeps the size that initWithTitle worked out from the text.
void VQLHintView::setPosition(const Point& point)
{
    setFrame(Rect{point, frame().size});
}
