/*
 * Shows that the app is busy, either with an alert or with a dark cover over a view, and supplies
 * the animated indicator and the full-size loading view that go with it. One alert and one cover
 * at most are held in shared state: most of the alert methods reuse a held alert and create one
 * when there is none, and dismiss takes both down. Views are loaded by name from builders
 * registered in code, so registration has to come before loading. dismiss and the methods that
 * build alerts start with an onMain check and do nothing when it fails.
 */
#include "vql_loading_activity_alert.h"

#include "app_log.h"
#include "common_views_support.h"
#include "fw_format.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;
using common_views::localized;
using common_views::onMain;

namespace {

// A null pointer means that nothing of that kind is held. Both are owned here, so an alert stays
// held, and is reused by later calls, until dismiss or resetForTesting clears it.
struct BusyState {
    std::shared_ptr<VQAlertView> alert;
    std::shared_ptr<View> cover;
};

BusyState& busy()
{
    // Allocated once and never deleted, so the views it holds are not destroyed while the program
    // shuts down.
    static BusyState* state = new BusyState;
    return *state;
}

constexpr double kIndicatorX = 120;
constexpr double kIndicatorY = 75;
constexpr double kIndicatorSide = 32;
constexpr double kCoverAlpha = 0.7;

// Only the position comes from the caller; the size is the one init gave the indicator, 32 by 32.
std::shared_ptr<VQLIndicator> startedIndicatorAt(double x, double y)
{
    std::shared_ptr<VQLIndicator> indicator = VQLIndicator::init();
    const Rect b = indicator->bounds();
    indicator->setFrame(Rect::make(x, y, b.width(), b.height()));
    indicator->startAnimating();
    return indicator;
}

// The platform's transition bits (options >> 20) as the view transitions
// know them.
TransitionOptions transitionFor(unsigned options)
{
    static constexpr TransitionKind kinds[] = {
        TransitionKind::none,        TransitionKind::flipFromLeft,   TransitionKind::flipFromRight,
        TransitionKind::curlUp,      TransitionKind::curlDown,       TransitionKind::crossDissolve,
        TransitionKind::flipFromTop, TransitionKind::flipFromBottom,
    };
    TransitionOptions out;
    // The mask keeps three bits, so the index stays within the eight entries whatever else is set
    // in options. For example, 3 << 20 selects curlUp and 5 << 20 selects crossDissolve.
    out.kind = kinds[(options >> 20) & 7u];
    return out;
}

void registerLoadingViewNib(const std::string& name, double width, double height)
{
    // The builder runs later, at each load, so it captures the name and size by value. It creates
    // a new view each time.
    NibRegistry::shared().registerNib(name, [name, width, height](NibConnector&) -> std::shared_ptr<View> {
        auto view = create<VQLoadingView>();
        view->setLoadedFrom(name);
        view->setFrame(Rect::make(0, 0, width, height));
        view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        auto spinner = create<ActivityIndicatorView>(ActivityIndicatorViewStyle::whiteLarge);
        spinner->setHidesWhenStopped(true);
        const Size s = spinner->sizeThatFits({0, 0});
        // Centres the spinner in the initial size, and the four flexible margins set below keep it
        // centred when the view is resized to its real frame.
        spinner->setFrame(Rect::make((width - s.width) / 2, (height - s.height) / 2, s.width, s.height));
        spinner->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                     AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
        view->addSubview(spinner);
        view->indicatorView = spinner;
        return view;
    });
}

} // namespace

// ---- the facade ------------------------------------------------------------------

void VQLLoadingActivityAlert::registerNibs()
{
    NibRegistry& nibs = NibRegistry::shared();
    // Registers only what is absent, so the method can be called before each load and a builder
    // registered earlier under the same name stays in place.
    if (!nibs.builder(kCoverNib)) {
        nibs.registerNib(kCoverNib, [](NibConnector&) -> std::shared_ptr<View> {
            // A dark veil with a playing indicator in its middle.
            auto veil = create<View>();
            veil->setFrame(Rect::make(0, 0, 320, 480));
            veil->setBackgroundColor(Color::blackColor().withAlpha(kCoverAlpha));
            veil->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
            // Half of what the indicator leaves free: x is (320 - 32) / 2 = 144 and y is (480 -
            // 32) / 2 = 224.
            auto indicator = startedIndicatorAt((320 - kIndicatorSide) / 2, (480 - kIndicatorSide) / 2);
            indicator->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                           AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
            veil->addSubview(indicator);
            return veil;
        });
    }
    // The plain name stands for all three sizes: if it is already registered, the other two are
    // not registered either.
    if (!nibs.builder("VQLoadingView")) {
        registerLoadingViewNib("VQLoadingView", 320, 480);
        registerLoadingViewNib("VQLoadingView_iPhone5", 320, 568);
        registerLoadingViewNib("VQLoadingView_iPad", 768, 1024);
    }
}

void VQLLoadingActivityAlert::dismiss()
{
    if (!onMain("VQLLoadingActivityAlert::dismiss")) {
        return;
    }
    BusyState& s = busy();
    if (s.cover) {
        s.cover->removeFromSuperview();
        s.cover.reset();
    }
    // The alert leaves the shared state before it is dismissed, so code that runs during the
    // dismissal finds none held. The local pointer keeps it alive until the end of the block.
    if (std::shared_ptr<VQAlertView> alert = std::move(s.alert)) {
        s.alert.reset();
        // The delegate is detached first, so that closing the alert from code with index 0 is not
        // reported to it as a button press.
        alert->setDelegate({});
        alert->dismissWithClickedButtonIndex(0, false);
    }
}

bool VQLLoadingActivityAlert::fullViewLoadingIndicator(const std::shared_ptr<View>& view)
{
    if (!onMain("VQLLoadingActivityAlert::fullViewLoadingIndicator") || !view) {
        return false;
    }
    // Clears any earlier cover, which would otherwise stay on screen without a pointer to it, and
    // closes a held alert too. This comes before loading, so they are gone even when the result is
    // false.
    dismiss();
    registerNibs();
    std::shared_ptr<View> cover = common_views::loadNib(kCoverNib);
    if (!cover) {
        return false;
    }
    const Size screen = common_views::orientedScreenSize();
    // Sized to the oriented screen and not to the view it is added to.
    cover->setFrame(Rect::make(0, 0, screen.width, screen.height));
    view->addSubview(cover);
    busy().cover = cover;
    return true;
}

// Without a held alert this does nothing. The other methods call it last, once the alert has its
// text and subviews.
void VQLLoadingActivityAlert::showCurrent()
{
    if (std::shared_ptr<VQAlertView> alert = busy().alert) {
        alert->show();
    }
}

void VQLLoadingActivityAlert::showLoadingAlert(const std::string& title)
{
    if (!onMain("VQLLoadingActivityAlert::showLoadingAlert")) {
        return;
    }
    BusyState& s = busy();
    // The title counts only when the alert is created. While one is held, a call with another
    // title shows the existing alert unchanged.
    if (!s.alert) {
        s.alert = VQAlertView::initWithTitle(title, std::string("\n\n"));
        s.alert->addAlertSubview(startedIndicatorAt(kIndicatorX, kIndicatorY));
    }
    showCurrent();
}

void VQLLoadingActivityAlert::showLoadingAlert(const std::string& title, const std::string& message, bool,
                                               const std::string& buttonTitle,
                                               std::weak_ptr<VQAlertViewDelegate> delegate)
{
    if (!onMain("VQLLoadingActivityAlert::showLoadingAlert")) {
        return;
    }
    // A busy alert forgotten without its dismissal would wait in the alert
    // queue and come back once this one is gone, where dismiss no longer
    // reaches it.
    dismiss();
    // Unlike the other overload this one builds a new alert on each call. Its button goes into the
    // list of other buttons and there is no cancel button.
    busy().alert = VQAlertView::initWithTitle(title, message, std::move(delegate), std::nullopt, {buttonTitle});
    showCurrent();
}

std::string VQLLoadingActivityAlert::downloadMessage(uint64_t doneSize, uint64_t totalSize, int64_t currentItem,
                                                     int64_t totalCount)
{
    // The %llu conversion requires unsigned long long, while uint64_t may be a different type of
    // the same size on some platforms.
    const unsigned long long done = doneSize;
    const unsigned long long total = totalSize;
    // Without a known number of items the text is sizes alone: 10 of 200 gives a line break and
    // "10 bytes / 200 bytes". With item 2 of 5, the translated text follows in parentheses with 2
    // for {0} and 5 for {1}.
    if (totalCount <= 0) {
        return fw::format("\n%llu bytes / %llu bytes", done, total);
    }
    // The template is a translation: its placeholders are replaced as text
    // and it is never read as a format.
    std::string item =
        common_views::replaceAll(localized("STRING_DOWNLOADING_X_OF_Y"), "{0}", std::to_string(currentItem));
    item = common_views::replaceAll(std::move(item), "{1}", std::to_string(totalCount));
    return fw::format("\n%llu bytes / %llu bytes %@", done, total, "(" + item + ")");
}

void VQLLoadingActivityAlert::setDownloadFileSize(uint64_t doneSize, uint64_t totalSize, int64_t currentItem,
                                                  int64_t totalCount, std::weak_ptr<VQAlertViewDelegate> delegate)
{
    if (!onMain("VQLLoadingActivityAlert::setDownloadFileSize")) {
        return;
    }
    const std::string message = downloadMessage(doneSize, totalSize, currentItem, totalCount);
    BusyState& s = busy();
    // Meant to be called repeatedly as the sizes grow: the first call creates the alert and fixes
    // its title, delegate and Cancel button, and later calls renew the message. A delegate passed
    // while an alert is held is ignored.
    if (!s.alert) {
        s.alert = VQAlertView::initWithTitle(localized("STRING_PROCESSING"), std::nullopt, std::move(delegate),
                                             localized("STRING_CANCEL"), {});
    }
    s.alert->setMessage(message);
    // The new message may need a different height, so the alert has to be laid out again before it
    // is shown.
    s.alert->invalidateLayout();
    showCurrent();
}

void VQLLoadingActivityAlert::showShareFileDelegate(std::weak_ptr<VQAlertViewDelegate> delegate)
{
    if (!onMain("VQLLoadingActivityAlert::showShareFileDelegate")) {
        return;
    }
    BusyState& s = busy();
    // Title, delegate and indicator are set up once, at creation; calling again while an alert is
    // held adds no second indicator.
    if (!s.alert) {
        s.alert = VQAlertView::initWithTitle(localized("STRING_SHARING"), std::string("\n\n"), std::move(delegate),
                                             localized("STRING_CANCEL"), {});
        s.alert->addAlertSubview(startedIndicatorAt(kIndicatorX, kIndicatorY));
    }
    s.alert->invalidateLayout();
    showCurrent();
}

void VQLLoadingActivityAlert::setAddAlbumWaitingAlert(const std::string& albumName,
                                                      const std::optional<std::string>& doneSize,
                                                      const std::string& totalSize,
                                                      std::weak_ptr<VQAlertViewDelegate> delegate)
{
    if (!onMain("VQLLoadingActivityAlert::setAddAlbumWaitingAlert")) {
        return;
    }
    // Sizes arrive as finished text, so "3 MB" and "10 MB" become "3 MB / 10 MB". Without a done
    // size the message is empty, which also clears one shown before.
    const std::string message = doneSize ? *doneSize + " / " + totalSize : std::string();
    BusyState& s = busy();
    if (!s.alert) {
        // The album name goes into the title at creation only; later calls change the message and
        // leave the title as it is.
        const std::string title = common_views::replaceAll(localized("STRING_ADDED_TO"), "%ALBUMNAME%", albumName);
        s.alert = VQAlertView::initWithTitle(title, message, std::move(delegate), localized("STRING_CANCEL"), {});
    }
    s.alert->setMessage(message);
    s.alert->invalidateLayout();
    showCurrent();
}

std::shared_ptr<VQAlertView> VQLLoadingActivityAlert::currentAlert()
{
    return busy().alert;
}

std::shared_ptr<View> VQLLoadingActivityAlert::cover()
{
    return busy().cover;
}

// Drops the alert without dismissing it or detaching its delegate, unlike dismiss, and makes no
// onMain check. The cover is taken off its parent view.
void VQLLoadingActivityAlert::resetForTesting()
{
    busy().alert.reset();
    if (busy().cover) {
        busy().cover->removeFromSuperview();
    }
    busy().cover.reset();
}

// ---- the indicator ----------------------------------------------------------------

std::shared_ptr<VQLIndicator> VQLIndicator::init()
{
    auto indicator = create<VQLIndicator>();
    indicator->setBounds(Rect::make(0, 0, kIndicatorSide, kIndicatorSide));
    // Gives the indicator a picture before any animation starts; initWithFrame leaves this out, so
    // its caller has to set an image or start animating.
    indicator->setStillImage();
    return indicator;
}

std::shared_ptr<VQLIndicator> VQLIndicator::initWithFrame(const Rect& frame)
{
    auto indicator = create<VQLIndicator>();
    indicator->setFrame(frame);
    return indicator;
}

void VQLIndicator::setStillImage()
{
    const std::optional<Image> still = imageNamed(kStillImage);
    // The same picture for all three states, so pressing or disabling the indicator does not
    // change how it looks.
    for (ControlState state : {ControlState::normal, ControlState::disabled, ControlState::highlighted}) {
        setImage(still, state);
    }
}

void VQLIndicator::startAnimating()
{
    if (!onMain("VQLIndicator::startAnimating")) {
        return;
    }
    std::vector<Image> frames;
    // Names are numbered from 01 with two digits. A missing image is skipped, and the frames that
    // remain share the same pass duration.
    for (int i = 1; i <= kFrameCount; ++i) {
        if (std::optional<Image> frame = imageNamed(fw::format("ic_loading_%02d", i))) {
            frames.push_back(*frame);
        }
    }
    std::shared_ptr<ImageView> view = imageView();
    view->setAnimationImages(std::move(frames));
    view->setAnimationDuration(kPassSeconds);
    // A repeat count of 0 means going on until stopped.
    view->setAnimationRepeatCount(0);
    view->startAnimating();
}

void VQLIndicator::pausePlayingIndicator()
{
    if (!onMain("VQLIndicator::pausePlayingIndicator")) {
        return;
    }
    std::shared_ptr<ImageView> view = imageView();
    if (view->isAnimating()) {
        view->stopAnimating();
    }
    // Runs whether or not an animation was playing, so the indicator ends up showing the still
    // picture in either case.
    setStillImage();
}

void VQLIndicator::setStatusType(int64_t type)
{
    if (!onMain("VQLIndicator::setStatusType")) {
        return;
    }
    statusType_ = type;
    // Any value other than 0 animates and 0 pauses. The type is not stored when the onMain check
    // fails.
    if (type != 0) {
        startAnimating();
    } else {
        pausePlayingIndicator();
    }
}

// ---- the loading view -----------------------------------------------------------------

std::string VQLoadingView::nibName()
{
    // The pad is tested first, so its larger layout does not depend on the height. Otherwise a
    // screen 568 high takes the taller layout, while one of exactly 480 takes the plain one.
    if (Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad) {
        return "VQLoadingView_iPad";
    }
    return Screen::main().bounds().height() > 480 ? "VQLoadingView_iPhone5" : "VQLoadingView";
}

std::shared_ptr<VQLoadingView> VQLoadingView::setupLoadingView()
{
    if (!onMain("VQLoadingView::setupLoadingView")) {
        return nullptr;
    }
    // Loading looks the name up among the registered builders, so they have to exist by now.
    // Callers must allow for a null result, which is returned when the onMain check fails.
    VQLLoadingActivityAlert::registerNibs();
    return common_views::loadNibAs<VQLoadingView>(nibName());
}

void VQLoadingView::setFrameWhenRotateWidth(double width, double height)
{
    setFrame(Rect::make(0, 0, width, height));
}

namespace {
// Each step may be missing: no application, no key window or no root controller gives null, and
// callers have to expect that.
std::shared_ptr<View> rootControllerView()
{
    std::shared_ptr<Application> app = Application::sharedApplication();
    std::shared_ptr<Window> key = app ? app->keyWindow() : nullptr;
    std::shared_ptr<ViewController> root = key ? key->rootViewController() : nullptr;
    return root ? root->view() : nullptr;
}
} // namespace

void VQLoadingView::setDefaultFrame()
{
    if (std::shared_ptr<View> root = rootControllerView()) {
        // Takes the size of the root view's bounds and places the frame at 0, 0. Without a root
        // view the present frame is kept.
        const Rect b = root->bounds();
        setFrame(Rect::make(0, 0, b.width(), b.height()));
    }
}

void VQLoadingView::setBackground(const std::string& imageName)
{
    // A missing image leaves the background as it was. The show methods set the dark background
    // themselves, so a pattern has to be set after them to remain visible.
    if (std::optional<Image> image = imageNamed(imageName)) {
        setBackgroundColor(Color::colorWithPatternImage(*image));
    }
}

// Shared by the show methods. A null view, such as an absent root view from
// showDefaultLoadingView, leaves everything unchanged.
void VQLoadingView::coverWithSpinner(const std::shared_ptr<View>& view, bool spinner)
{
    if (!view) {
        return;
    }
    setBackgroundColor(Color::blackColor().withAlpha(kCoverAlpha));
    if (indicatorView) {
        if (spinner) {
            indicatorView->setHidden(false);
            indicatorView->startAnimating();
        } else {
            indicatorView->setHidden(true);
        }
    }
    // shared_from_this needs the view to be owned by a shared_ptr already, as it is when built
    // through create.
    view->addSubview(shared_from_this());
}

void VQLoadingView::showLoadingView(const std::shared_ptr<View>& view)
{
    if (onMain("VQLoadingView::showLoadingView")) {
        coverWithSpinner(view, true);
    }
}

void VQLoadingView::showDefaultLoadingView()
{
    if (onMain("VQLoadingView::showDefaultLoadingView")) {
        coverWithSpinner(rootControllerView(), true);
    }
}

void VQLoadingView::showView(const std::shared_ptr<View>& view)
{
    if (onMain("VQLoadingView::showView")) {
        coverWithSpinner(view, false);
    }
}

void VQLoadingView::removeLoadingView()
{
    if (!onMain("VQLoadingView::removeLoadingView")) {
        return;
    }
    // The spinner is stopped before the view is taken away. removeView leaves the spinner alone
    // and so suits showView, which does not start it.
    if (indicatorView) {
        indicatorView->stopAnimating();
    }
    removeFromSuperview();
}

void VQLoadingView::removeView()
{
    if (onMain("VQLoadingView::removeView")) {
        removeFromSuperview();
    }
}

void VQLoadingView::startLoadingView(const std::shared_ptr<View>& fromView, unsigned options, double duration)
{
    if (!onMain("VQLoadingView::startLoadingView")) {
        return;
    }
    // Stays true until the transition begun by endAnimationLoadingView has completed.
    stopRotate_ = true;
    if (indicatorView) {
        indicatorView->startAnimating();
    }
    View::transitionFromView(fromView, shared_from_this(), duration, transitionFor(options), [](bool) {});
}

void VQLoadingView::endAnimationLoadingView(const std::shared_ptr<View>& toView, unsigned options, double duration)
{
    if (!onMain("VQLoadingView::endAnimationLoadingView")) {
        return;
    }
    // The completion holds the view weakly, so it does not prolong its life and does nothing if
    // the view is gone by then. The flag and spinner change only at that point, which keeps the
    // spinner turning during the transition.
    std::weak_ptr<View> weak = weak_from_this();
    View::transitionFromView(shared_from_this(), toView, duration, transitionFor(options), [weak](bool) {
        if (auto self = std::static_pointer_cast<VQLoadingView>(weak.lock())) {
            self->stopRotate_ = false;
            if (self->indicatorView) {
                self->indicatorView->stopAnimating();
            }
        }
    });
}
