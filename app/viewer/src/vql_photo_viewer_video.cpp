// Playing a video page on the device: the movie player inside the page, the
// seek bar that follows it once a second and seeks while dragged, pausing
// and stopping, the playback end, and the gauge over a cloud video that is
// not on the device yet. The two views of the seek bar and the gauge live
// here too.
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_media.h"
#include "fw_run_loop.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vql_app_delegate.h"
#include "vql_photo_data_source.h"
#include "vql_photo_handler.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_video_player_views.h"
#include "viewer_photo_source.h"
#include "viewer_support.h"

using fw::ui::Rect;
using viewer_support::isVideoType;
using viewer_support::kPlaybackCurrentTime;
using viewer_support::localized;
using viewer_support::setPlayType;

namespace {

// updateTimeLeft posts the time under this key and playbackCurrentTimeChange looks it up. Keys
// must match to the letter, so any other reader needs exactly this spelling.
constexpr const char* kPlaybackCurrentTimeKey = "PlaybackCurrentTIme";
// Seconds between two readings of the player's time. updateTimeLeft sends whole seconds, so a
// shorter interval would mostly repeat the same value.
constexpr double kTimeLeftInterval = 1.0;

// Decides where the seek bar lives: in the navigation bar's title on a pad, elsewhere over the
// viewer's own view.
bool onPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

// A user-info value as a number: a number, or text that reads as one whole;
// anything else is no value at all.
std::optional<double> numberIn(const fw::Dictionary& info, const char* key)
{
    auto it = info.find(key);
    if (it == info.end()) {
        return std::nullopt;
    }
    if (it->second.isNumber()) {
        return it->second.asDouble();
    }
    std::optional<std::string> text = it->second.asString();
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    // The number must reach to the end of the text: "12.5" gives 12.5, while "12s" stops early and
    // gives nothing. strtod also reads "nan" and "inf", which the finite check turns away, so
    // callers may convert the result to whole seconds.
    if (end != text->c_str() + text->size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Pads to at least two digits and never cuts: 7 gives "07", 42 gives "42" and 100 gives "100". The
// value must not be negative, which getTimeString sees to before it calls.
std::string twoDigits(int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "0%lld" : "%lld", static_cast<long long>(value));
    return text;
}

// Slider values travel in notifications as text with six decimals, 12.5 as "12.500000", and
// numberIn turns them back into numbers in the viewer's handlers.
std::string valueText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::shared_ptr<fw::ui::Label> timeLabel(const Rect& frame, fw::ui::TextAlignment alignment)
{
    auto label = fw::ui::create<fw::ui::Label>();
    label->setFrame(frame);
    label->setTextColor(fw::ui::Color::whiteColor());
    label->setTextAlignment(alignment);
    // The same text that getTimeString gives for 0, so the label looks right before a time is set.
    label->setText("00:00");
    return label;
}

// The seek bar's interface file: the elapsed time on the left, the slider,
// the duration on the right, over a background image.
void registerSeekBarNib()
{
    // The builder is registered once however many bars are made; the inner function then runs for
    // each load and makes a new bar with its own views.
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(VQLVideoPlayerSeekBarView::kNib, [](fw::ui::NibConnector&) {
            auto bar = fw::ui::create<VQLVideoPlayerSeekBarView>();
            // The frames below are laid out for a width of 320: elapsed time from 4 to 68, slider
            // from 74 to 246, duration from 252 to 316. Extra width goes to the slider. At 480 it
            // is 172 + 160 = 332 wide and the duration starts at 252 + 160 = 412.
            bar->setFrame(Rect::make(0, 0, 320, VQLVideoPlayerSeekBarView::kHeight));
            auto bg = fw::ui::create<fw::ui::ImageView>();
            bg->setFrame(bar->bounds());
            bg->setImage(fw::ui::imageNamed("viewer_seekbar_bg"));
            bg->setBackgroundColor(fw::ui::Color::blackColor().withAlpha(0.5));
            bg->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
            auto current = timeLabel(Rect::make(4, 12, 64, 20), fw::ui::TextAlignment::right);
            auto duration = timeLabel(Rect::make(252, 12, 64, 20), fw::ui::TextAlignment::left);
            duration->setAutoresizingMask(fw::ui::AutoresizingFlexibleLeftMargin);
            auto slider = fw::ui::create<fw::ui::Slider>();
            slider->setFrame(Rect::make(74, 7, 172, 30));
            slider->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth);
            slider->setAccessibilityIdentifier("viewer.seekBar");
            current->setAccessibilityIdentifier("viewer.seekBar.current");
            duration->setAccessibilityIdentifier("viewer.seekBar.duration");
            // The order is the stacking order: the background goes in first so that it lies under
            // the labels and the slider.
            for (const std::shared_ptr<fw::ui::View>& view :
                 std::initializer_list<std::shared_ptr<fw::ui::View>>{bg, current, slider, duration}) {
                bar->addSubview(view);
            }
            // Runs again and again while the thumb is dragged, whereas the target below runs once,
            // when the finger lifts. The viewer seeks on both but restarts its bar timer and tells
            // the cast device on the second alone.
            slider->addTarget(bar, [](VQLVideoPlayerSeekBarView& b, fw::ui::Control& c) {
                b.seekBarValueChange(static_cast<fw::ui::Slider&>(c));
            }, fw::ui::ControlEvent::valueChanged);
            slider->addTarget(bar, [](VQLVideoPlayerSeekBarView& b, fw::ui::Control& c) {
                // The finger often leaves the slider during a drag, so lifting it outside must end
                // the drag too. Otherwise the bar timer that the drag cancelled would not start
                // again.
                b.seekBarValueChangeDone(static_cast<fw::ui::Slider&>(c));
            }, fw::ui::ControlEvent::touchUpInside | fw::ui::ControlEvent::touchUpOutside);
            bar->connect(current, duration, slider, bg);
            return std::static_pointer_cast<fw::ui::View>(bar);
        });
    });
}

// The gauge's interface file: headline, explanation, progress bar, sizes
// and the cancel button, centred on a dark page.
void registerDownloadNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(VQLDownloadView::kNib, [](fw::ui::NibConnector&) {
            auto gauge = fw::ui::create<VQLDownloadView>();
            gauge->setFrame(Rect::make(0, 0, 320, 480));
            gauge->setBackgroundColor(fw::ui::Color::blackColor());
            auto box = fw::ui::create<fw::ui::View>();
            // The box sits in the middle of the 320 by 480 page: (320 - 280) / 2 = 20 and (480 -
            // 160) / 2 = 160. With all four margins flexible it stays centred when the gauge takes
            // the size of a page.
            box->setFrame(Rect::make(20, 160, 280, 160));
            box->setAutoresizingMask(fw::ui::AutoresizingFlexibleLeftMargin | fw::ui::AutoresizingFlexibleRightMargin |
                                     fw::ui::AutoresizingFlexibleTopMargin | fw::ui::AutoresizingFlexibleBottomMargin);
            auto title = fw::ui::create<fw::ui::Label>();
            title->setFrame(Rect::make(0, 0, 280, 24));
            title->setTextColor(fw::ui::Color::whiteColor());
            title->setTextAlignment(fw::ui::TextAlignment::center);
            auto content = fw::ui::create<fw::ui::Label>();
            // Tall enough for its two lines of the label's font.
            content->setFrame(Rect::make(0, 28, 280, 44));
            content->setTextColor(fw::ui::Color::lightGrayColor());
            content->setTextAlignment(fw::ui::TextAlignment::center);
            content->setNumberOfLines(2);
            auto progress = fw::ui::create<fw::ui::ProgressView>();
            progress->setFrame(Rect::make(0, 80, 280, 4));
            auto sizes = fw::ui::create<fw::ui::Label>();
            sizes->setFrame(Rect::make(0, 90, 280, 20));
            sizes->setTextColor(fw::ui::Color::lightGrayColor());
            sizes->setTextAlignment(fw::ui::TextAlignment::center);
            auto cancel = fw::ui::create<fw::ui::Button>();
            // Centred in the box, (280 - 100) / 2 = 90, and ending at 118 + 36 = 154, inside the
            // height of 160. A taller row above needs both the button and the box to be moved or
            // enlarged.
            cancel->setFrame(Rect::make(90, 118, 100, 36));
            cancel->setTitle(localized("STRING_CANCEL"), fw::ui::ControlState::normal);
            cancel->setAccessibilityIdentifier("viewer.download.cancel");
            for (const std::shared_ptr<fw::ui::View>& view :
                 std::initializer_list<std::shared_ptr<fw::ui::View>>{title, content, progress, sizes, cancel}) {
                box->addSubview(view);
            }
            gauge->addSubview(box);
            cancel->addTarget(gauge, [](VQLDownloadView& g, fw::ui::Control&) { g.clickCancel(); },
                              fw::ui::ControlEvent::touchUpInside);
            gauge->connect(title, content, progress, sizes, cancel);
            return std::static_pointer_cast<fw::ui::View>(gauge);
        });
    });
}

// Looks up the builder registered under the name, runs it with a short-lived owner and returns the
// view as a V. The result is null when nothing is registered under the name or the view is of
// another type, so callers must check it.
template <class V>
std::shared_ptr<V> loadNib(const char* name)
{
    std::optional<fw::ui::NibRegistry::Builder> builder = fw::ui::NibRegistry::shared().builder(name);
    if (!builder) {
        VQLLOG("no interface file %s", name);
        return nullptr;
    }
    fw::ui::ViewController owner;
    fw::ui::NibConnector connector(owner);
    return std::dynamic_pointer_cast<V>((*builder)(connector));
}

// The gauge's cancel button reaches the viewer through this; the viewer
// keeps it, the gauge holds it weakly.
class GaugeCancel final : public VQLDownloadViewDelegate {
public:
    explicit GaugeCancel(std::weak_ptr<VQLPhotoViewerViewController> viewer) : viewer_(std::move(viewer)) {}
    void clickCancelButton() override
    {
        // After the viewer is gone the lock fails and a tap on cancel does nothing.
        if (auto viewer = viewer_.lock()) {
            viewer->cancelDownloadVideo();
        }
    }

private:
    std::weak_ptr<VQLPhotoViewerViewController> viewer_;
};

} // namespace

// ---- The seek bar -------------------------------------------------------------------------

std::shared_ptr<VQLVideoPlayerSeekBarView> VQLVideoPlayerSeekBarView::init()
{
    // Registration must come before the load, which would otherwise find no builder and return
    // null.
    registerSeekBarNib();
    return loadNib<VQLVideoPlayerSeekBarView>(kNib);
}

void VQLVideoPlayerSeekBarView::connect(const std::shared_ptr<fw::ui::Label>& current,
                                        const std::shared_ptr<fw::ui::Label>& duration,
                                        const std::shared_ptr<fw::ui::Slider>& slider,
                                        const std::shared_ptr<fw::ui::ImageView>& background)
{
    // Both labels have the same type, so the compiler does not notice if a caller swaps them: the
    // elapsed time comes first, the duration second.
    currentTime_ = current;
    durationTime_ = duration;
    seekBar_ = slider;
    bg_ = background;
}

void VQLVideoPlayerSeekBarView::setSeekBarFrame(float y)
{
    // On a pad the bar is the navigation item's title view and gets its width from
    // setSeekBarFrame_iPad.
    if (onPad()) {
        return;
    }
    const fw::ui::Size screen = fw::ui::Screen::main().bounds().size;
    const int orientation = fw::ui::Application::sharedApplication()->statusBarOrientation();
    double width = 0;
    // Taking the shorter or the longer side gives the right width whether or not the screen's
    // bounds turn with the device. A screen of 320 by 480 gives 320 for orientations 1 and 2 and
    // 480 for 3 and 4, and so does one reported as 480 by 320.
    if (orientation == 1 || orientation == 2) {
        width = std::min(screen.width, screen.height);
    } else if (orientation == 3 || orientation == 4) {
        width = std::max(screen.width, screen.height);
    } else {
        // Any other orientation value leaves the bar with the frame it had.
        return;
    }
    setFrame(Rect::make(0, y, width, frame().height()));
}

void VQLVideoPlayerSeekBarView::seekBarValueChange(fw::ui::Slider& slider)
{
    // The bar knows neither player nor viewer: it posts the slider's value, and whoever observes
    // the notification does the seeking.
    fw::NotificationCenter::defaultCenter()->postNotificationName(kSeekBarValueChangeNotification, nullptr,
                                                                  {{kSeekBarValueKey, fw::Value(valueText(slider.value()))}});
}

void VQLVideoPlayerSeekBarView::seekBarValueChangeDone(fw::ui::Slider& slider)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(kSeekBarValueChangeDoneNotification, nullptr,
                                                                  {{kSeekBarValueKey, fw::Value(valueText(slider.value()))}});
}

// ---- The download gauge ----------------------------------------------------------------------

std::shared_ptr<VQLDownloadView> VQLDownloadView::init()
{
    registerDownloadNib();
    // The gauge can be null when the load fails, and this null is passed on to the caller.
    std::shared_ptr<VQLDownloadView> gauge = loadNib<VQLDownloadView>(kNib);
    if (gauge) {
        if (gauge->progress()) {
            if (std::optional<fw::ui::Image> image = fw::ui::imageNamed("_0014_download_gague_M.png")) {
                // The outer point on the left and on the right keeps its shape and the middle
                // stretches to the bar's width. If the artwork is missing the image stays empty
                // and the tint colours below still apply.
                gauge->progressImage_ = image->resizableImage(fw::ui::EdgeInsets{0, 1, 0, 1});
            }
            if (std::optional<fw::ui::Image> image = fw::ui::imageNamed("_0017_download_gague_bg_M.png")) {
                gauge->trackImage_ = image->resizableImage(fw::ui::EdgeInsets{1, 1, 1, 1});
            }
            // The bar is drawn in the artwork's colours.
            gauge->progress()->setProgressTintColor(fw::ui::Color::greenColor());
            gauge->progress()->setTrackTintColor(fw::ui::Color::darkGrayColor());
        }
    }
    return gauge;
}

void VQLDownloadView::connect(const std::shared_ptr<fw::ui::Label>& title, const std::shared_ptr<fw::ui::Label>& content,
                              const std::shared_ptr<fw::ui::ProgressView>& progress,
                              const std::shared_ptr<fw::ui::Label>& progressTitle,
                              const std::shared_ptr<fw::ui::Button>& cancel)
{
    // Title, content and progress title are all labels, so their order in a call has to be right;
    // the compiler cannot tell them apart.
    title_ = title;
    content_ = content;
    progress_ = progress;
    progressTitle_ = progressTitle;
    cancelButton_ = cancel;
}

void VQLDownloadView::showProgress(int32_t percent, uint64_t fileSize, bool animated)
{
    // Values outside the range are drawn as its ends: 130 counts as 100 and -5 as 0, so the text
    // cannot claim more than the whole file.
    percent = std::clamp(percent, 0, 100);
    // With a file size of 2000 and 25 percent, done is 500 and the bar stands at 0.25. The product
    // is formed in floating point, so it cannot overflow an integer for large files.
    const auto done = static_cast<uint64_t>(static_cast<float>(fileSize) * static_cast<float>(percent) / 100.0f);
    if (std::shared_ptr<fw::ui::ProgressView> bar = progress()) {
        bar->setProgress(percent / 100.0, animated);
    }
    if (std::shared_ptr<fw::ui::Label> text = progressTitle()) {
        text->setText(VQLPhotoHandler::getFileSize(static_cast<int64_t>(done)) + " / " +
                      VQLPhotoHandler::getFileSize(static_cast<int64_t>(fileSize)));
    }
}

void VQLDownloadView::clickCancel()
{
    // The delegate is held weakly, so it may be gone; the tap then has no effect.
    if (std::shared_ptr<VQLDownloadViewDelegate> target = delegate()) {
        target->clickCancelButton();
    }
}

// ---- Playing -----------------------------------------------------------------------------------

void VQLPhotoViewerViewController::playLocalVideo()
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    // A video that is not on the device cannot play here. The status goes back to 0 because
    // playButtonClicked has already set it to 1.
    if (photo->downloadStatus() != 3) {
        currentStatus_ = 0;
        return;
    }
    // Lets playbackCurrentTimeChange move the seek bar again after a pause or a stop switched that
    // off.
    followsPlaybackTime_ = true;
    currentStatus_ = 1;
    // Playback begins where the slider stands, so a drag made before playing counts.
    // stopLocalVideo puts the slider back to 0, which makes the next start begin at the front.
    const double start = getCurrentVideoPosition();
    if (getCurrentPhotoView()) {
        // On before the player starts: a file that cannot play ends it at
        // once, and its end leaves the mode again.
        isInteractiveMode_ = true;
        playVideo(getMediaURLByIndex(currentIndex_), start);
    }
}

void VQLPhotoViewerViewController::playVideo(const std::optional<fw::URL>& url, double startPosition)
{
    // A player left from a pause is kept together with its views and its position, and
    // startPosition then has no effect. The views are built only when there is no player.
    if (!moviePlayerController_) {
        // This call creates moviePlayerController_, which the lines below use without a check.
        initPlaybackWithPosition(startPosition);
        if (videoTapView_) {
            videoTapView_->removeFromSuperview();
            videoTapView_ = nullptr;
        }
        std::shared_ptr<fw::ui::View> playerView = moviePlayerController_->view();
        // A clear view over the player catches the taps and toggles the bars. It takes the player
        // view's frame and resizes in the same way, so it keeps covering the picture after a
        // rotation.
        auto tapView = fw::ui::create<fw::ui::View>();
        tapView->setFrame(playerView->frame());
        tapView->setBackgroundColor(fw::ui::Color::clearColor());
        tapView->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
        tapView->setAccessibilityIdentifier("viewer.videoTap");
        auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
        tap->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::GestureRecognizer& r) {
            if (r.state() == fw::ui::GestureRecognizerState::ended) {
                viewer.toggleChromeDisplay();
            }
        });
        tapView->addGestureRecognizer(tap);
        videoTapView_ = tapView;
        if (std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView()) {
            // The player's view goes in first and the tap view second, so that the tap view lies
            // on top and receives the touches.
            page->addSubview(playerView);
            page->addSubview(tapView);
        }
    }
    // A paused player simply goes on. In any other state the file is loaded, and play() is left to
    // moviePlayerLoadStateDidChange, which calls it once enough has loaded.
    if (moviePlayerController_->playbackState() == fw::media::PlaybackState::paused) {
        moviePlayerController_->play();
    } else {
        moviePlayerController_->setContentURL(url);
        moviePlayerController_->prepareToPlay();
    }
    startUpdateTimer();
}

void VQLPhotoViewerViewController::initPlaybackWithPosition(double startPosition)
{
    // The old player's observers go before it is stopped, so that its last events do not reach the
    // handlers while the new player is being set up.
    if (moviePlayerController_) {
        fw::NotificationCenter::defaultCenter()->removeObserver(this, "", moviePlayerController_);
        moviePlayerController_->stop();
        moviePlayerController_->view()->removeFromSuperview();
    }
    std::shared_ptr<fw::media::MoviePlayer> player = fw::media::MoviePlayer::create();
    player->setFullscreen(true);
    player->setControlStyle(0);
    // Set before playVideo gives the player its file, so that playback begins at this position and
    // not at the front.
    player->setInitialPlaybackTime(startPosition);
    // Over the page it plays on (the screen, under the bars).
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    // Without a page view the viewer's own bounds are used. The frame starts at 0, 0 because the
    // view is placed inside the page.
    const Rect bounds = page ? page->bounds() : view()->bounds();
    player->view()->setFrame(Rect::make(0, 0, bounds.width(), bounds.height()));
    player->view()->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
    player->setScalingMode(1);
    // The field is set before the observers are added, because moviePlayerLoadStateDidChange
    // ignores a player that is not the one in this field.
    moviePlayerController_ = player;

    // The player's events come on the main queue; the viewer is held weakly.
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    auto center = fw::NotificationCenter::defaultCenter();
    // Each handler is tied to this one player, so events of other players do not arrive. The raw
    // this serves as the key for removeObserver, while the call itself goes through the weak
    // pointer.
    auto observe = [&](const char* name, void (VQLPhotoViewerViewController::*handler)(const fw::Notification&)) {
        center->addObserver(this, name, player, [weak, handler](const fw::Notification& note) {
            if (auto viewer = weak.lock()) {
                ((*viewer).*handler)(note);
            }
        });
    };
    observe(fw::media::MoviePlayerLoadStateDidChangeNotification,
            &VQLPhotoViewerViewController::moviePlayerLoadStateDidChange);
    observe(fw::media::MoviePlayerPlaybackDidFinishNotification,
            &VQLPhotoViewerViewController::moviePlayerPlaybackDidFinish);
    observe(fw::media::MoviePlayerPlaybackStateDidChangeNotification,
            &VQLPhotoViewerViewController::playbackStateChanged);
}

// ---- The player's events -------------------------------------------------------------------

void VQLPhotoViewerViewController::moviePlayerLoadStateDidChange(const fw::Notification& notification)
{
    auto player = std::static_pointer_cast<fw::media::MoviePlayer>(notification.object);
    // An event from a player that has since been replaced or released must not start playback or
    // change the duration.
    if (!player || player != moviePlayerController_) {
        return;
    }
    const unsigned state = player->loadState();
    // The state is a set of flags, so it is tested bit by bit. It is read once above, and an event
    // that carries both flags starts playback here and sets the duration below.
    if ((state & fw::media::LoadStatePlayable) != 0 && player->playbackState() != fw::media::PlaybackState::playing) {
        // Playback starts once; later load changes of this player are not
        // seen.
        fw::NotificationCenter::defaultCenter()->removeObserver(
            this, fw::media::MoviePlayerLoadStateDidChangeNotification, player);
        player->play();
        currentStatus_ = 1;
    }
    if ((state & fw::media::LoadStatePlaythroughOK) != 0) {
        // The player's own duration replaces the one that setupVideoDurationTime took from the
        // photo or the cast device.
        setCurrentPhotoDurationTime(static_cast<float>(player->duration()));
        setSeekBarDuration(static_cast<int32_t>(player->duration()));
    }
}

void VQLPhotoViewerViewController::playbackStateChanged(const fw::Notification& notification)
{
    auto player = std::static_pointer_cast<fw::media::MoviePlayer>(notification.object);
    if (!player) {
        return;
    }
    const fw::media::PlaybackState state = player->playbackState();
    // The three states are handled alike: the timer stops, the interactive mode ends and the
    // layout is refreshed. When the viewer itself stops the player, stopLocalVideo has removed the
    // observers first and this handler is not reached.
    if (state == fw::media::PlaybackState::stopped || state == fw::media::PlaybackState::paused ||
        state == fw::media::PlaybackState::interrupted) {
        // Outside the interactive mode there is nothing to leave, so a further event of this kind
        // changes nothing.
        if (getCurrentPhoto() && isInteractiveMode_) {
            stopUpdateTimer();
            turnOffInteractiveMode();
            updateUILayout();
        }
    }
}

void VQLPhotoViewerViewController::moviePlayerPlaybackDidFinish(const fw::Notification& notification)
{
    std::optional<double> reason =
        numberIn(notification.userInfo, fw::media::MoviePlayerPlaybackDidFinishReasonUserInfoKey);
    // A missing reason, or one that is not a number, counts as a normal end. The alert is shown
    // for a playback error alone, and the cleanup below runs either way.
    if (reason && static_cast<int>(*reason) == static_cast<int>(fw::media::FinishReason::playbackError)) {
        auto alert = VQAlertView::initWithTitle(std::nullopt, localized("STRING_UNSUPPORT_FILE"), {},
                                                std::nullopt, {localized("STRING_OK")});
        alert->show();
    }
    // The player is taken from the notification rather than from the field, since stopVideo below
    // clears the field.
    fw::NotificationCenter::defaultCenter()->removeObserver(this, fw::media::MoviePlayerPlaybackDidFinishNotification,
                                                            notification.object);
    stopVideo();
    // Every end leaves the mode and gives the panel back, an unplayable
    // file's too: no playback-state change comes before it then.
    turnOffInteractiveMode();
    if (VQLPhotoPtr photo = getCurrentPhoto()) {
        updateControlPanelUI(photo);
    }
    if (controlPanel_) {
        // The sub button follows the bars: it is shown when they are visible and hidden when they
        // are not.
        controlPanel_->showSubButton(!chromeIsHide_);
    }
    updateTimeLeft();
    stopUpdateTimer();
}

// ---- The time-left timer --------------------------------------------------------------------

void VQLPhotoViewerViewController::startUpdateTimer()
{
    // An earlier timer is ended first, so that resuming a paused video does not leave two timers
    // running.
    stopUpdateTimer();
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    updateVideoProgressTimer_ =
        fw::Timer::scheduledOn(fw::RunLoop::mainRunLoop(), kTimeLeftInterval, true, [weak](fw::Timer&) {
            if (auto viewer = weak.lock()) {
                viewer->updateTimeLeft();
            }
        });
}

void VQLPhotoViewerViewController::stopUpdateTimer()
{
    if (updateVideoProgressTimer_) {
        // Invalidating is what ends the repetition; dropping the pointer alone need not stop a
        // timer that the run loop still holds.
        updateVideoProgressTimer_->invalidate();
        updateVideoProgressTimer_ = nullptr;
    }
}

void VQLPhotoViewerViewController::updateTimeLeft()
{
    if (!moviePlayerController_) {
        return;
    }
    char text[32];
    // The cast drops the fraction, so 61.9 seconds is posted as "61". The value reaches the seek
    // bar by way of the notification and playbackCurrentTimeChange.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(moviePlayerController_->currentPlaybackTime()));
    fw::NotificationCenter::defaultCenter()->postNotificationName(kPlaybackCurrentTime, nullptr,
                                                                  {{kPlaybackCurrentTimeKey, fw::Value(std::string(text))}});
}

void VQLPhotoViewerViewController::playbackCurrentTimeChange(const fw::Notification& notification)
{
    // pauseLocalVideo and stopLocalVideo clear this flag, so a time posted late does not move the
    // slider after a pause or a stop.
    if (!followsPlaybackTime_) {
        return;
    }
    if (std::optional<double> seconds = numberIn(notification.userInfo, kPlaybackCurrentTimeKey)) {
        setSeekBarCurrentTime(static_cast<float>(*seconds));
    }
}

// ---- The seek bar ----------------------------------------------------------------------------

void VQLPhotoViewerViewController::addSeekBar()
{
    auto nav = navigationController();
    // The bar is built on the first call. Later calls find it and merely refresh its time, its
    // duration and its frame, so this method can be called again after a layout change.
    if (!seekBarView_) {
        std::shared_ptr<VQLVideoPlayerSeekBarView> bar = VQLVideoPlayerSeekBarView::init();
        if (!bar) {
            return;
        }
        if (onPad()) {
            if (std::shared_ptr<fw::ui::ImageView> bg = bar->bg()) {
                bg->setHidden(true);
            }
            bar->setBackgroundColor(fw::ui::Color::clearColor());
            // The title view in use is put aside here and removeSeekBar gives it back. This
            // happens only when a bar is built, so a repeated call does not store the bar itself
            // as the old title.
            tmpTitleView_ = navigationItem()->titleView();
            navigationItem()->setTitleView(bar);
        } else {
            bar->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth);
            view()->addSubview(bar);
            view()->bringSubviewToFront(bar);
        }
        // A bar made while the navigation bar is hidden starts hidden too, so that it does not
        // stand alone over the video.
        if (nav && nav->isNavigationBarHidden()) {
            bar->setHidden(true);
        }
        seekBarView_ = bar;
    }
    // Without a player the time is 0. The slider is moved as well, and playLocalVideo later reads
    // its start position from it.
    setSeekBarCurrentTime(moviePlayerController_ ? static_cast<float>(moviePlayerController_->currentPlaybackTime()) : 0.0f);
    setupVideoDurationTime();
    if (onPad()) {
        setSeekBarFrame_iPad();
        return;
    }
    // Without a navigation controller the bar sits at the top of the view.
    double y = 0;
    if (nav) {
        // The bar's bottom where the seek bar lives: the viewer's view may
        // start under the navigation bar rather than at the screen's top.
        std::shared_ptr<fw::ui::View> bar = nav->navigationBar();
        const Rect frame = bar->frame();
        fw::ui::Point bottom{frame.origin.x, frame.origin.y + frame.height()};
        if (std::shared_ptr<fw::ui::View> holder = bar->superview()) {
            // The navigation bar's frame is in its parent's coordinates. A bar at 20 with a height
            // of 44 ends at 64; if the viewer's view starts at 64 in the parent, the converted y
            // is 0, and if it starts at 0, y stays 64.
            bottom = view()->convertPointFrom(bottom, holder.get());
        }
        y = std::trunc(bottom.y);
    }
    // A visible cast indicator pushes the seek bar below it with an overlap of 2 points: y 64 and
    // an indicator 30 high give 92. An indicator that is hidden or not on a view takes no room.
    if (castToIndicator_ && castToIndicator_->superview() && !castToIndicator_->isHidden()) {
        y = std::trunc(y + castToIndicator_->frame().height() - 2);
    }
    // The field has a more general type, so the cast is needed to reach the bar's own methods. It
    // is unchecked and holds because addSeekBar stores a VQLVideoPlayerSeekBarView there.
    std::static_pointer_cast<VQLVideoPlayerSeekBarView>(seekBarView_)->setSeekBarFrame(static_cast<float>(y));
}

void VQLPhotoViewerViewController::setSeekBarFrame_iPad()
{
    if (!seekBarView_) {
        return;
    }
    const Rect frame = seekBarView_->frame();
    const int orientation = fw::ui::Device::currentDevice().orientation();
    // Every orientation other than 3 and 4 gets the narrow width, unlike setSeekBarFrame, which
    // leaves the frame alone for values it does not know. Position and height are kept.
    const double width = (orientation == 3 || orientation == 4) ? 600 : 420;
    seekBarView_->setFrame(Rect::make(frame.origin.x, frame.origin.y, width, frame.height()));
}

void VQLPhotoViewerViewController::removeSeekBar()
{
    if (seekBarView_) {
        seekBarView_->removeFromSuperview();
        // Clearing the field makes the setters below do nothing and lets the next addSeekBar build
        // a new bar.
        seekBarView_ = nullptr;
    }
    navigationItem()->setTitleView(tmpTitleView_);
}

void VQLPhotoViewerViewController::setSeekBarCurrentTime(float seconds)
{
    auto bar = std::static_pointer_cast<VQLVideoPlayerSeekBarView>(seekBarView_);
    if (!bar) {
        return;
    }
    // Written as a negated comparison so that it catches NaN as well as negative values. A test
    // for seconds < 0 would let NaN through to the integer conversion below, which has no defined
    // result for it.
    if (!(seconds > 0)) {
        seconds = 0;
    }
    if (std::shared_ptr<fw::ui::Label> label = bar->currentTime()) {
        label->setText(getTimeString(static_cast<int64_t>(seconds)));
    }
    if (std::shared_ptr<fw::ui::Slider> slider = bar->seekBar()) {
        // The slider keeps the fraction of a second while the label shows whole seconds: 61.9
        // reads "01:01" with the slider at 61.9.
        slider->setValue(seconds, true);
    }
}

void VQLPhotoViewerViewController::setSeekBarDuration(int32_t seconds)
{
    auto bar = std::static_pointer_cast<VQLVideoPlayerSeekBarView>(seekBarView_);
    if (!bar) {
        return;
    }
    if (std::shared_ptr<fw::ui::Label> label = bar->durationTime()) {
        label->setText(getTimeString(std::max<int64_t>(0, seconds)));
    }
    if (std::shared_ptr<fw::ui::Slider> slider = bar->seekBar()) {
        // With the duration as its maximum the slider counts in seconds, so its value can be used
        // directly as a playback position. For 125 the label reads "02:05" and the slider ends at
        // 125.
        slider->setMaximumValue(seconds);
    }
}

double VQLPhotoViewerViewController::getCurrentVideoPosition() const
{
    auto bar = std::static_pointer_cast<VQLVideoPlayerSeekBarView>(seekBarView_);
    std::shared_ptr<fw::ui::Slider> slider = bar ? bar->seekBar() : nullptr;
    // Without a bar or a slider the position is 0, which starts a video from the front.
    return slider ? slider->value() : 0;
}

void VQLPhotoViewerViewController::setupVideoDurationTime()
{
    VQLPhotoPtr photo = dataSource_ ? dataSource_->photoAtIndex(currentIndex_) : nullptr;
    if (!photo || !isVideoType(photo->type())) {
        return;
    }
    // Zero stands for a duration not known yet. Once another value is stored it is kept, and
    // neither the cast device nor the photo is asked again.
    if (videoDuration_ == 0) {
        std::shared_ptr<CastManagerView> cast = AppViews::castManager();
        // The stream's own length is used when a cast device is selected and its playback status
        // is 1; in all other cases the length stored with the photo has to do.
        if (castDeviceSelected() && cast && cast->playbackStatus() == 1) {
            videoDuration_ = cast->streamDuration();
        } else {
            videoDuration_ = photo->durationSec();
        }
    }
    setSeekBarDuration(static_cast<int32_t>(videoDuration_));
}

std::string VQLPhotoViewerViewController::getTimeString(int64_t seconds)
{
    seconds = std::max<int64_t>(0, seconds);
    const int64_t secs = seconds % 60;
    // Hours appear from 3600 seconds on: 125 gives "02:05", 3599 gives "59:59" and 3600 gives
    // "01:00:00". Negative input has become 0 above and gives "00:00".
    if (seconds < 3600) {
        return twoDigits(seconds / 60) + ":" + twoDigits(secs);
    }
    return twoDigits(seconds / 3600) + ":" + twoDigits((seconds % 3600) / 60) + ":" + twoDigits(secs);
}

// ---- Seeking by drag -------------------------------------------------------------------------

void VQLPhotoViewerViewController::seekBarValueChange(const fw::Notification& notification)
{
    std::optional<double> value = numberIn(notification.userInfo, kSeekBarValueKey);
    if (!value) {
        return;
    }
    if (moviePlayerController_) {
        // The picture follows the thumb during the drag. The cast device is not told here; it gets
        // the final position from seekBarValueChangeDone.
        moviePlayerController_->setCurrentPlaybackTime(static_cast<float>(*value));
    }
    // The bars must not hide themselves under the finger, so their timer is cancelled for the
    // length of the drag and started again when it ends.
    cancelChromeDisplayTimer();
    if (auto bar = std::static_pointer_cast<VQLVideoPlayerSeekBarView>(seekBarView_)) {
        if (std::shared_ptr<fw::ui::Label> label = bar->currentTime()) {
            // The label is set directly and not through setSeekBarCurrentTime, which would also
            // move the slider while the finger is on it.
            label->setText(getTimeString(static_cast<int64_t>(*value)));
        }
    }
}

void VQLPhotoViewerViewController::seekBarValueChangeDone(const fw::Notification& notification)
{
    std::optional<double> value = numberIn(notification.userInfo, kSeekBarValueKey);
    if (!value) {
        return;
    }
    if (moviePlayerController_) {
        // The final seek goes to a whole second, 83.7 to 83, which is also what the label below
        // shows.
        moviePlayerController_->setCurrentPlaybackTime(std::trunc(*value));
        // A player that is paused or playing after the seek is asked for that same state again, so
        // a drag does not start a paused video. Other states get no call.
        if (moviePlayerController_->playbackState() == fw::media::PlaybackState::paused) {
            moviePlayerController_->pause();
        } else if (moviePlayerController_->playbackState() == fw::media::PlaybackState::playing) {
            moviePlayerController_->play();
        }
    }
    startChromeDisplayTimer();
    if (auto bar = std::static_pointer_cast<VQLVideoPlayerSeekBarView>(seekBarView_)) {
        if (std::shared_ptr<fw::ui::Label> label = bar->currentTime()) {
            label->setText(getTimeString(static_cast<int64_t>(*value)));
        }
    }
    if (castDeviceSelected()) {
        // The cast device gets the exact value, fraction included, once for each drag.
        AppViews::castManager()->setVideoPosition(*value);
    }
}

// ---- Pause and stop --------------------------------------------------------------------------

void VQLPhotoViewerViewController::pauseVideo()
{
    if (currentStatus_ != 1) {
        return;
    }
    // The local player and the cast stream are both told to pause, so the caller need not know
    // which of them is playing the video.
    pauseLocalVideo();
    pauseCastToVideo();
    setPlayType(1);
}

void VQLPhotoViewerViewController::pauseLocalVideo()
{
    // The status stays 1 during a pause, so it does not tell whether the picture is moving. The
    // player is kept too, and a later playVideo finds it paused and resumes it.
    currentStatus_ = 1;
    followsPlaybackTime_ = false;
    if (moviePlayerController_) {
        moviePlayerController_->pause();
    }
}

void VQLPhotoViewerViewController::stopVideo()
{
    VQLPhotoPtr photo = getCurrentPhoto();
    // A page that shows something other than a video is left alone. When there is no current photo
    // at all the cleanup still runs, so a player whose item has vanished is released.
    if (photo && !isVideoType(photo->type())) {
        return;
    }
    stopLocalVideo();
    // With a cast device selected the video may still be running there, so the status is kept.
    if (!castDeviceSelected()) {
        currentStatus_ = 0;
    }
    stopUpdateTimer();
}

void VQLPhotoViewerViewController::stopLocalVideo()
{
    if (moviePlayerController_) {
        // The observers go before stop(), because the state change it causes would otherwise come
        // back into playbackStateChanged while the player is being taken apart.
        fw::NotificationCenter::defaultCenter()->removeObserver(this, "", moviePlayerController_);
        moviePlayerController_->stop();
    }
    if (videoTapView_) {
        videoTapView_->removeFromSuperview();
        videoTapView_ = nullptr;
    }
    if (moviePlayerController_) {
        // The player's view leaves the page before the viewer gives up the player; dropping the
        // pointer first would leave no way to reach that view here.
        moviePlayerController_->view()->removeFromSuperview();
        moviePlayerController_ = nullptr;
    }
    followsPlaybackTime_ = false;
    if (!castDeviceSelected()) {
        setPlayType(0);
    }
    if (auto bar = std::static_pointer_cast<VQLVideoPlayerSeekBarView>(seekBarView_)) {
        if (std::shared_ptr<fw::ui::Slider> slider = bar->seekBar()) {
            // The next playLocalVideo reads its start position from this slider, so a stopped
            // video begins at the front while a paused one does not.
            slider->setValue(0, false);
        }
    }
}

// ---- The download gauge ----------------------------------------------------------------------

void VQLPhotoViewerViewController::setupVideoDownloadView(int32_t downloadStatus)
{
    VQLPhotoPtr photo = getCurrentPhoto();
    // The helper captures the raw this, which is fine because it is called only inside this method
    // and is not stored.
    auto build = [this] {
        std::shared_ptr<VQLDownloadView> gauge = VQLDownloadView::init();
        if (!gauge) {
            return;
        }
        auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
        tap->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::GestureRecognizer& r) {
            if (r.state() == fw::ui::GestureRecognizerState::ended) {
                viewer.clickDownloadView();
            }
        });
        tap->setDelegate(std::static_pointer_cast<fw::ui::GestureRecognizerDelegate>(self()));
        gauge->addGestureRecognizer(tap);
        // The gauge does not own its delegate, so the viewer has to keep it alive. One object is
        // made at the first need and then serves later gauges too.
        if (!downloadViewDelegate_) {
            downloadViewDelegate_ = std::make_shared<GaugeCancel>(weakSelf());
        }
        gauge->setDelegate(downloadViewDelegate_);
        if (scrollView_) {
            // As a child of the scroll view the gauge moves with its page when the user swipes,
            // and its frame is the page's frame in the scroll view's coordinates.
            scrollView_->addSubview(gauge);
        }
        gauge->setFrame(frameForPageAtIndex(static_cast<uint32_t>(currentIndex_)));
        downloadView_ = gauge;
    };
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    switch (downloadStatus) {
    case 0:
    // Nothing is waiting or loading with status 0 or 3, so there is no progress to show and the
    // page comes back into view.
    case 3:
        removeVideoDownloadView();
        break;
    case 1:
        // A waiting download gets a fresh gauge each time, so nothing is left over from an earlier
        // one.
        if (downloadView_) {
            downloadView_->removeFromSuperview();
            downloadView_ = nullptr;
        }
        build();
        fw::dispatch::mainQueue().async([weak] {
            auto viewer = weak.lock();
            // The gauge is looked up again when the block runs, because it may have been removed
            // or replaced since the block was queued; the texts then go to the current one or to
            // none.
            auto gauge = viewer ? std::static_pointer_cast<VQLDownloadView>(viewer->downloadView_) : nullptr;
            if (!gauge) {
                return;
            }
            gauge->title()->setText(localized("STRING_WAITING_FOR_BEING_DOWNLOADED"));
            gauge->content()->setText(localized("STRING_WAITING_FOR_BEING_DOWNLOADED_CONTENT"));
            gauge->progress()->setProgress(0);
        });
        break;
    case 2:
        // An existing gauge is reused and moved to the current page, so repeated progress updates
        // do not rebuild the view.
        if (!downloadView_) {
            build();
        } else {
            downloadView_->setFrame(frameForPageAtIndex(static_cast<uint32_t>(currentIndex_)));
        }
        fw::dispatch::mainQueue().async([weak, photo] {
            auto viewer = weak.lock();
            auto gauge = viewer ? std::static_pointer_cast<VQLDownloadView>(viewer->downloadView_) : nullptr;
            if (!gauge || !photo) {
                return;
            }
            gauge->title()->setText(localized("STRING_DOWNLOADING"));
            gauge->content()->setText(localized("STRING_THE_DOWNLOADING_WILL_KEPT"));
            // Progress and size are read from the photo when the block runs and not when it is
            // queued, so the gauge shows the later value.
            gauge->showProgress(photo->downloadProgress(), photo->fileSize(), false);
        });
        break;
    // Any other status leaves the gauge and the page as they are.
    default:
        break;
    }
}

void VQLPhotoViewerViewController::removeVideoDownloadView()
{
    if (std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView()) {
        // The page is shown again even if there is no gauge to remove, so calling this twice does
        // no harm.
        page->setHidden(false);
    }
    if (downloadView_) {
        downloadView_->removeFromSuperview();
        downloadView_ = nullptr;
    }
}

void VQLPhotoViewerViewController::clickDownloadView()
{
    // A tap on the gauge acts like a tap on a playing video: it shows or hides the bars.
    toggleChromeDisplay();
}

void VQLPhotoViewerViewController::cancelDownloadVideo()
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    // Only the request is made here; the gauge stays until setupVideoDownloadView or
    // removeVideoDownloadView is called.
    ViewerPhotoSource::shared()->cancelDownloadPhoto(photo);
    if (photo->isMPO()) {
        setCurrentDisplayIndex(currentIndex_);
    }
}
