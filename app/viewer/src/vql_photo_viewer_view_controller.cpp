// The viewer's class, its life, paging, layout and rotation, the chrome and
// the page taps.
#include "vql_photo_viewer_view_controller.h"
#include "viewer_support.h"

#include <algorithm>
#include <cmath>

#include "app_log.h"
#include "app_views.h"
#include "cast_notifications.h"
#include "fw_dispatch.h"
#include "fw_media.h"
#include "fw_run_loop.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "shell_functions.h"
#include "vql_app_delegate.h"
#include "vql_event_reporter.h"
#include "vql_photo_data_source.h"
#include "vql_scene_handler.h"
#include "vql_video_player_views.h"

using fw::ui::Point;
using fw::ui::Rect;
using fw::ui::Size;
using viewer_support::kPlaybackCurrentTime;
using viewer_support::setPlayType;

namespace {

// addObserver subscribes to these two by their text, so each must match, letter for letter, the
// name the seek bar's events are posted under.
constexpr const char* kSeekBarValueChange = "SeekBarValueChangeNotification";
constexpr const char* kSeekBarValueChangeDone = "SeekBarValueChangeDoneNotification";

bool viewerOnPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

// Any type not listed counts as a video for the callers: scrollViewDidScroll ends video casting
// when it leaves one, and setCurrentDisplayIndex asks for no full-screen picture.
bool isPhotoType(int32_t type)
{
    return type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeVistrel;
}

float systemVersion()
{
    // Without an app delegate the answer is 8.0, which passes the ">= 8.0f" tests, so the bar code
    // takes its newer branch by default.
    std::shared_ptr<AppShellView> shell = VQLGetAppDelegate();
    return shell ? shell->osVersion() : 8.0f;
}

int statusBarOrientation()
{
    return fw::ui::Application::sharedApplication()->statusBarOrientation();
}

} // namespace

// ---- Construction -----------------------------------------------------------------

std::shared_ptr<VQLPhotoViewerViewController> VQLPhotoViewerViewController::initWithDataSource(
    std::shared_ptr<VQLPhotoDataSource> dataSource, uint32_t startIndex)
{
    // The viewer has to be owned by a shared_ptr from the start, because self() and weakSelf()
    // rely on shared_from_this().
    return makeWithDataSource<VQLPhotoViewerViewController>(std::move(dataSource), startIndex);
}

void VQLPhotoViewerViewController::setUpWithDataSource(std::shared_ptr<VQLPhotoDataSource> dataSource,
                                                       uint32_t startIndex)
{
    // Only records state. The page slots are made in viewDidLoad, and the first scroll and load
    // wait for viewWillAppear, so currentIndex_ can still change between the two without any
    // loading being wasted.
    setHidesBottomBarWhenPushed(true);
    currentStatus_ = 0;
    currentIndex_ = static_cast<int32_t>(startIndex);
    dataSource_ = std::move(dataSource);
    isNeedToCastFirstPhoto_ = false;
}

VQLPhotoViewerViewController::~VQLPhotoViewerViewController()
{
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    if (cast && cast->playbackStatus() == 1 && dataSource_) {
        // Casting goes on with this list after the viewer is gone.
        cast->setDatasource(dataSource_->images().value_or(VQLPhotoDataSource::PhotoList{}));
    }
    // Nothing queued for this viewer may start once it is gone; what runs
    // already finds it gone (its answers hold it weakly).
    if (operationQueue_) {
        operationQueue_->cancelAllOperations();
    }
    // The timer is held weakly here, so lock() gives null once the timer is gone, and then there
    // is nothing to stop.
    if (std::shared_ptr<fw::Timer> timer = chromeHideTimer_.lock()) {
        timer->invalidate();
    }
    // A video playing when the viewer goes stops with it.
    stopUpdateTimer();
    if (moviePlayerController_) {
        moviePlayerController_->stop();
    }
    // Observers are registered under two owners: the per-appearance group under
    // &appearObserversOwner_ and the lifelong cast group under this. Both have to go, and removing
    // the first again after viewWillDisappear has done so finds nothing left.
    fw::NotificationCenter::defaultCenter()->removeObserver(&appearObserversOwner_);
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
}

// Works only while a shared_ptr owns the viewer: in the constructor or destructor
// shared_from_this() has no owner to share, which is why the destructor calls neither this nor
// weakSelf().
std::shared_ptr<VQLPhotoViewerViewController> VQLPhotoViewerViewController::self()
{
    return std::static_pointer_cast<VQLPhotoViewerViewController>(shared_from_this());
}

std::weak_ptr<VQLPhotoViewerViewController> VQLPhotoViewerViewController::weakSelf()
{
    return std::static_pointer_cast<VQLPhotoViewerViewController>(shared_from_this());
}

bool VQLPhotoViewerViewController::castDeviceSelected() const
{
    // A device name is enough to count as selected, whether or not anything is playing on it. The
    // chrome, the slideshow start and the seek bar all branch on this answer.
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    return cast && cast->getCurrentDeviceName().has_value();
}

void VQLPhotoViewerViewController::loadView()
{
    fw::analytics::TrackedViewController::loadView();
    // The screen's size from the start, so the paging view's margins and
    // width follow the view's later resizing, not its growth from nothing.
    view()->setFrame(fw::ui::Screen::main().bounds());
    auto scroll = fw::ui::create<fw::ui::ScrollView>();
    // scrollView_ is still null here, so frameForScreenInView takes the origin (0, 0) and the
    // frame is the plain screen widened by the page padding.
    scroll->setFrame(frameForPagingScrollView());
    // The view grows or shrinks at its top as the navigation bar hides or
    // shows: the top margin takes it all, so the pages stay on the screen's
    // area. A turn sets the frame anew.
    scroll->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleLeftMargin |
                                fw::ui::AutoresizingFlexibleRightMargin | fw::ui::AutoresizingFlexibleTopMargin);
    scroll->setDelegate(std::static_pointer_cast<fw::ui::ScrollViewDelegate>(self()));
    scroll->setScrollEnabled(true);
    scroll->setDirectionalLockEnabled(true);
    scroll->setClipsToBounds(true);
    scroll->setAlwaysBounceHorizontal(true);
    scroll->setBackgroundColor(fw::ui::Color::blackColor());
    scroll->setAutoresizesSubviews(true);
    scroll->setPagingEnabled(true);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setAccessibilityIdentifier("viewer.pages");
    view()->addSubview(scroll);
    scrollView_ = scroll;
}

void VQLPhotoViewerViewController::viewDidLoad()
{
    fw::analytics::TrackedViewController::viewDidLoad();
    navigationItem()->setTitle(std::nullopt);
    setScreenName(kLogClass);
    // Paging is a horizontal drag too, and the navigation controller's swipe back would compete
    // with it at the left edge. Leaving goes through the back button instead.
    if (auto nav = navigationController()) {
        if (auto swipeBack = nav->interactivePopGestureRecognizer()) {
            swipeBack->setEnabled(false);
        }
    }
    const int32_t count = dataSource_ ? std::max(0, dataSource_->numberOfPhotos()) : 0;
    // The three vectors run in parallel, one entry for each photo under the same index, and must
    // keep equal lengths: unloadPhoto checks the index against photoViews_ alone and then writes
    // to all three. A null entry means that no page is loaded there.
    photoViews_.assign(static_cast<size_t>(count), nullptr);
    slotGenerations_.assign(static_cast<size_t>(count), 0);
    slotShowsFullScreen_.assign(static_cast<size_t>(count), false);
    viewerQueue_ = fw::dispatch::createSerial(kViewerQueueLabel);
    operationQueue_ = std::make_unique<fw::OperationQueue>();
    // With a limit of one, operations run one after another and never side by side.
    operationQueue_->setMaxConcurrentOperationCount(1);
    shareManager_ = AppViews::shareManager();

    // The cast controller's notifications, for the viewer's whole life; they
    // come from any thread.
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    auto center = fw::NotificationCenter::defaultCenter();
    // Each post is moved to the main queue before its handler runs, so handlers may touch views.
    // The note is captured by value because the reference ends with the post, and the weak pointer
    // keeps a registered observer from holding the viewer alive.
    auto observe = [&](const char* name, void (VQLPhotoViewerViewController::*handler)(const fw::Notification&)) {
        center->addObserver(this, name, nullptr, [weak, handler](const fw::Notification& note) {
            fw::dispatch::mainQueue().async([weak, handler, note] {
                if (auto viewer = weak.lock()) {
                    ((*viewer).*handler)(note);
                }
            });
        });
    };
    observe(VQLNotificationCastConnectedDeviceChanged, &VQLPhotoViewerViewController::handleCastDeviceChange);
    observe(VQLNotificationCastConnectStatusChange, &VQLPhotoViewerViewController::handleCastConnectStatusChange);
    observe(VQLNotificationCastStreamPositionChanged, &VQLPhotoViewerViewController::handleCastStreamPositionChanged);
    observe(VQLNotificationCastStreamStatusChanged, &VQLPhotoViewerViewController::handleCastStreamStatusChange);

    if (viewerOnPad()) {
        auto detail = fw::ui::create<fw::ui::View>();
        detail->setFrame(fw::ui::Screen::main().bounds());
        // The overlay starts hidden and is added after the paging view, so it lies above the pages
        // once shown. A finished tap on it closes the details through viewDetailDone.
        detail->setHidden(true);
        detail->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight |
                                    fw::ui::AutoresizingFlexibleLeftMargin | fw::ui::AutoresizingFlexibleRightMargin |
                                    fw::ui::AutoresizingFlexibleTopMargin | fw::ui::AutoresizingFlexibleBottomMargin);
        detail->setBackgroundColor(fw::ui::Color::blackColor().withAlpha(0.5));
        auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
        tap->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::GestureRecognizer& r) {
            if (r.state() == fw::ui::GestureRecognizerState::ended) {
                viewer.viewDetailDone();
            }
        });
        detail->addGestureRecognizer(tap);
        view()->addSubview(detail);
        detailView_ = detail;
    }

    auto back = fw::ui::create<fw::ui::Button>();
    back->setImage(fw::ui::imageNamed("ic_back"), fw::ui::ControlState::normal);
    back->setFrame(Rect::make(0, 0, 24, 24));
    back->setAccessibilityIdentifier("viewer.back");
    back->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::Control&) { viewer.backButtonTapped(); },
                    fw::ui::ControlEvent::touchUpInside);
    navigationItem()->setLeftBarButtonItem(fw::ui::BarButtonItem::withCustomView(back));
}

void VQLPhotoViewerViewController::backButtonTapped()
{
    if (auto nav = navigationController()) {
        nav->popViewController(true);
    }
}

// ---- Paging geometry ----------------------------------------------------------------

Rect VQLPhotoViewerViewController::frameForScreenInView() const
{
    // The pages and the slide reach under the bars, so showing or hiding
    // them moves no photo, and none hangs below the screen.
    Rect frame = fw::ui::Screen::main().bounds();
    // The window's top left corner is expressed in the coordinates of the paging view's parent. If
    // that parent starts 64 points below the window's top, the origin becomes y = -64, which puts
    // the pages back at the screen's top edge. Without a window there is nothing to convert from,
    // so (0, 0) is used.
    std::shared_ptr<fw::ui::View> area = scrollView_ ? scrollView_->superview() : nullptr;
    frame.origin = area && area->window() ? area->convertPointFrom(Point{0, 0}, nullptr) : Point{0, 0};
    return frame;
}

Rect VQLPhotoViewerViewController::frameForPagingScrollView() const
{
    // Half the padding hangs over each side, which leaves a gap between pages while swiping but
    // none at rest. With a padding of 10 on a screen 320 wide, x is -5 and the width 330.
    Rect frame = frameForScreenInView();
    frame.origin.x -= kPagePadding / 2;
    frame.size.width += kPagePadding;
    return frame;
}

Rect VQLPhotoViewerViewController::frameForPageAtIndex(uint32_t index) const
{
    // One page step is the full width of the paging view, padding included. With a width of 330
    // and a padding of 10, page 2 starts at 2 * 330 + 5 = 665 and is 320 wide. The bounds' x is
    // left out on purpose: in a scroll view it is the current offset, not a fixed origin. The
    // index is unsigned, so callers clamp negative values first.
    const Rect bounds = scrollView_ ? scrollView_->bounds() : frameForPagingScrollView();
    return Rect::make(index * bounds.width() + kPagePadding / 2, bounds.origin.y, bounds.width() - kPagePadding,
                      bounds.height());
}

void VQLPhotoViewerViewController::setupScrollViewContentSize()
{
    if (!scrollView_) {
        return;
    }
    const int32_t count = dataSource_ ? dataSource_->numberOfPhotos() : 0;
    const Rect frame = scrollView_->frame();
    // An empty list still gets one page of width, so the content is never narrower than the view.
    // The step must be the same frame width that scrollToIndex and scrollViewDidScroll count with.
    scrollView_->setContentSize(Size{std::max(count, 1) * frame.width(), frame.height()});
}

void VQLPhotoViewerViewController::scrollToIndex(int32_t index)
{
    if (!scrollView_) {
        return;
    }
    const Rect frame = scrollView_->frame();
    // Jumps without animation. When viewWillAppear calls this with currentIndex_, a scroll
    // callback for the jump computes that same page and returns early, so it neither loads twice
    // nor counts as a swipe.
    scrollView_->scrollRectToVisible(Rect::make(index * frame.width(), 0, frame.width(), frame.height()), false);
}

// ---- Appearing and disappearing ---------------------------------------------------------

void VQLPhotoViewerViewController::viewWillAppear(bool animated)
{
    fw::analytics::TrackedViewController::viewWillAppear(animated);
    fw::ui::Application::sharedApplication()->setStatusBarStyle(fw::ui::StatusBarStyleLightContent, false);
    VQLSceneHandler::setupNavigationBarViewerStyle(navigationController(), true);
    // The screen may have turned while another screen covered this one, so pages that already
    // exist are laid out again before the content size and the scroll position are set.
    if (viewIsDisappear_) {
        relayouPhotoView();
    }
    viewIsDisappear_ = false;
    setupScrollViewContentSize();
    addObserver();
    scrollToIndex(currentIndex_);
    std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager();
    if (currentStatus_ == 2 || (slideshow && slideshow->isSlideshowing())) {
        // With a cast device chosen the bars stay, since they hold its controls. The same rule is
        // kept in toggleChromeToHide.
        if (!castDeviceSelected()) {
            hideAllBars(true, 0);
        }
        startSlideShow();
    } else {
        hideAllBars(false, 0);
        // Has to come before the interactive flags are set below: it runs resetFlags, which would
        // switch interactive mode straight off again if the flag were already true.
        setCurrentDisplayIndex(currentIndex_);
        std::shared_ptr<CastManagerView> cast = AppViews::castManager();
        // Returning while a cast is connected and playing takes the mode up again for the current
        // item, so the controls match what the device is doing.
        if (cast && cast->castStatus() == 2 && cast->playbackStatus() == 1) {
            isInteractiveMode_ = true;
            currentStatus_ = 1;
        }
    }
    // The panel is set up before updateUILayout, which fills it in for the current item.
    setupControlPanel();
    handleDisplayCastIndicator();
    updateUILayout();
    setupNavigationRightButton();
}

void VQLPhotoViewerViewController::viewWillDisappear(bool animated)
{
    viewIsDisappear_ = true;
    // Pairs with addObserver in viewWillAppear. Without it each return to the viewer would
    // register the group again, and every post would be handled several times.
    removeObserver();
    stopSlideShow(false);
    stopVideo();
    removeSeekBar();
    hidePopup();
    hideCastIndicator();
    // The timer goes before the bars are shown for the next screen, since a late firing would hide
    // the shared navigation bar there. The zero duration makes the bars return without a fade.
    cancelChromeDisplayTimer();
    hideAllBars(false, 0);
    fw::analytics::TrackedViewController::viewWillDisappear(animated);
}

void VQLPhotoViewerViewController::didReceiveMemoryWarning()
{
    // The three-page window bounds what pages cost.
    fw::analytics::TrackedViewController::didReceiveMemoryWarning();
}

unsigned VQLPhotoViewerViewController::supportedInterfaceOrientations() const
{
    return fw::ui::InterfaceOrientationMaskAll;
}

std::shared_ptr<fw::ui::View> VQLPhotoViewerViewController::rotatingFooterView()
{
    auto nav = navigationController();
    return nav ? std::static_pointer_cast<fw::ui::View>(nav->toolbar()) : nullptr;
}

// ---- Making an item current --------------------------------------------------------------

void VQLPhotoViewerViewController::setCurrentDisplayIndex(int32_t index)
{
    setPlayType(0);
    // Interactive mode belongs to the photo that was current: leave it for
    // that one before the index moves, or the next photo's mode switch would
    // start instead (a slideshow, with the old sound still playing).
    resetFlags();
    currentIndex_ = index;
    // The current page is asked for first, then its neighbours, so a swipe either way finds a
    // picture waiting. At the ends of the list the neighbour calls pass -1 or the photo count.
    loadThumbnailByIndex(index);
    loadThumbnailByIndex(index + 1);
    loadThumbnailByIndex(index - 1);
    checkIsNeedToLockZoom();
    // Videos stop at the thumbnail; only the photo types go on to the full-screen picture.
    if (VQLPhotoPtr photo = getCurrentPhoto(); photo && isPhotoType(photo->type())) {
        checkLocalAssetIsExist(photo);
        loadFullScreenPhoto(index);
    }
    // Only slots holding a page have anything to unload; a long list's
    // placeholders cost one look each.
    for (int32_t i = 0; i < static_cast<int32_t>(photoViews_.size()); ++i) {
        // Keeps a window of three pages: at index 5 the slots 4, 5 and 6 stay and all other loaded
        // ones are dropped. This is what bounds memory in a long list.
        if (photoViews_[static_cast<size_t>(i)] && (i < index - 1 || i > index + 1)) {
            unloadPhoto(i);
        }
    }
}

void VQLPhotoViewerViewController::resetFlags()
{
    // getCurrentPhoto reads currentIndex_, so this must run while the index still names the item
    // being left.
    if (VQLPhotoPtr photo = getCurrentPhoto(); photo && isInteractiveMode_) {
        switchInteractiveMode(photo);
        updateControlPanelUI(photo);
    }
    videoDuration_ = 0;
    errorMessageDisplay_ = true;
    if (focusIndicator_) {
        focusIndicator_->removeFromSuperview();
        focusIndicator_ = nullptr;
    }
    // Dropping the loaded picture makes the next tap on a free-focus photo load its own, because
    // didClickOnView loads only while mpo_ is null.
    mpo_ = nullptr;
}

void VQLPhotoViewerViewController::unloadPhoto(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(photoViews_.size()) || !dataSource_ ||
        index >= dataSource_->numberOfPhotos()) {
        return;
    }
    std::shared_ptr<VQLPhotoView>& slot = photoViews_[static_cast<size_t>(index)];
    if (!slot) {
        return;
    }
    // The paging view holds the page as a subview as well, so clearing the slot alone would leave
    // it on the screen and in memory.
    slot->removeFromSuperview();
    slot = nullptr;
    // The number comes from one counter shared by all slots, so each unload gives a fresh value.
    // Work that noted slotGeneration earlier can compare and see that the page it was meant for is
    // gone, even if the slot has been filled again since.
    slotGenerations_[static_cast<size_t>(index)] = nextGeneration_++;
    slotShowsFullScreen_[static_cast<size_t>(index)] = false;
}

uint64_t VQLPhotoViewerViewController::slotGeneration(int32_t index) const
{
    // A bad index gives 0, which is also the value of a slot that has never been unloaded, so 0
    // alone doesn't tell the two apart.
    if (index < 0 || index >= static_cast<int32_t>(slotGenerations_.size())) {
        return 0;
    }
    return slotGenerations_[static_cast<size_t>(index)];
}

void VQLPhotoViewerViewController::scrollViewDidScroll(fw::ui::ScrollView& scrollView)
{
    // Scrolling is disabled from willRotate to didRotate, and this test then ignores the offsets
    // that resizing produces. Without it a turn could be read as a swipe and change the current
    // photo.
    if (&scrollView != scrollView_.get() || !scrollView.isScrollEnabled()) {
        return;
    }
    const double width = scrollView.frame().width();
    // Written as a negated test so that a NaN width is refused along with zero and negative ones,
    // before the division below.
    if (!(width > 0)) {
        return;
    }
    const double x = scrollView.contentOffset().x;
    // The page changes at the halfway point. With a width of 330, x = 490 gives floor(0.98) + 1 =
    // 1, while x = 500 gives floor(1.02) + 1 = 2.
    const auto page = static_cast<int32_t>(std::floor((x - 0.5 * width) / width) + 1);
    if (page == currentIndex_) {
        return;
    }
    // The item being left is read before setCurrentDisplayIndex moves currentIndex_; afterwards
    // the same call would return the new one.
    if (VQLPhotoPtr previous = getCurrentPhoto()) {
        if (!isPhotoType(previous->type())) {
            stopCastToVideo();
        }
        // The flag limits the report to the first swipe, and it carries the format of the photo
        // swiped away from. A missing format is sent as an empty string.
        if (!sendScrolEventOnce_) {
            fw::Dictionary parameters;
            parameters["fileFormat"] = fw::Value(previous->fileFormat().value_or(""));
            VQLEventReporter::sendReport("sliding_photo_view", parameters);
            sendScrolEventOnce_ = true;
        }
    }
    // Runs as soon as the halfway point is passed, during the drag, so the page coming in begins
    // loading before the finger lifts. The layout update follows because it reads the new index.
    setCurrentDisplayIndex(page);
    updateUILayout();
}

// ---- Queries --------------------------------------------------------------------------------

VQLPhotoPtr VQLPhotoViewerViewController::getCurrentPhoto() const
{
    return dataSource_ ? dataSource_->photoAtIndex(currentIndex_) : nullptr;
}

std::shared_ptr<VQLPhotoView> VQLPhotoViewerViewController::getCurrentPhotoView() const
{
    // Null has two meanings here, an index outside the list or a slot whose page isn't loaded, and
    // callers have to allow for both.
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int32_t>(photoViews_.size())) {
        return nullptr;
    }
    return photoViews_[static_cast<size_t>(currentIndex_)];
}

int32_t VQLPhotoViewerViewController::getMediaType(int32_t index) const
{
    VQLPhotoPtr photo = dataSource_ ? dataSource_->photoAtIndex(index) : nullptr;
    if (!photo) {
        return 0;
    }
    const int32_t type = photo->type();
    // Answers 4 for a plain video and 0 for everything else, including a missing item and a
    // video-typed item that is an MPO. didClickOnView relies on this to treat such an item like a
    // photo.
    return (type == VQLPhotoTypeAssetsVideo || type == VQLPhotoTypeCloudVideo) && !photo->isMPO() ? 4 : 0;
}

int32_t VQLPhotoViewerViewController::getNextIndex(int32_t index) const
{
    // Moves an index that has just run off the end back to the last item: with 5 photos, 5 becomes
    // 4 and anything lower is unchanged. On an empty list 0 becomes -1.
    return dataSource_ && index == dataSource_->numberOfPhotos() ? index - 1 : index;
}

bool VQLPhotoViewerViewController::checkNetworkStatus() const
{
    const int32_t status = VQLGetNetworkStatus();
    return status == 2 || status == 3;
}

void VQLPhotoViewerViewController::setCurrentPhotoDurationTime(float seconds)
{
    if (VQLPhotoPtr photo = getCurrentPhoto()) {
        // The cast drops the fraction, so 12.9 seconds is stored as 12.
        photo->setDurationSec(static_cast<int32_t>(seconds));
    }
}

// ---- Layout and rotation ------------------------------------------------------------------

void VQLPhotoViewerViewController::savePagePosition()
{
    if (!scrollView_) {
        return;
    }
    // Must run before the paging view's frame changes, because the position is kept as a page
    // number and a fraction of the old width. At x = 495 and a width of 330 that is page 1 and
    // 0.5.
    const double x = scrollView_->contentOffset().x;
    const double width = scrollView_->bounds().width();
    if (!(width > 0)) {
        return;
    }
    if (x >= 0) {
        firstVisiblePageIndexBeforeRotation_ = static_cast<int32_t>(std::floor(x / width));
        percentScrolledIntoFirstVisiblePage_ = (x - firstVisiblePageIndexBeforeRotation_ * width) / width;
    } else {
        // A pull past the left edge stays on page 0 with a negative fraction, for example x = -33
        // at a width of 330 gives -0.1, rather than naming a page -1.
        firstVisiblePageIndexBeforeRotation_ = 0;
        percentScrolledIntoFirstVisiblePage_ = x / width;
    }
}

void VQLPhotoViewerViewController::relayouPhotoView()
{
    // For a layout without a rotation callback: the position is saved and restored in one go,
    // whereas a turn saves it in willRotate and restores it in willAnimate.
    savePagePosition();
    layoutScrollViewSubviews();
}

void VQLPhotoViewerViewController::layoutScrollViewSubviews()
{
    if (!scrollView_) {
        return;
    }
    // The content size comes first, so the offset restored further down falls inside content of
    // the new width.
    setupScrollViewContentSize();
    for (const auto& subview : scrollView_->subviews()) {
        // Goes through the subviews rather than photoViews_, and the cast skips whatever else sits
        // in the paging view, such as the download gauge.
        if (auto page = std::dynamic_pointer_cast<VQLPhotoView>(subview)) {
            page->setFrame(frameForPageAtIndex(static_cast<uint32_t>(std::max(0, page->index()))));
            page->setMaxMinZoomScalesForCurrentBounds();
        }
    }
    // These calls follow the loop because setMaxMinZoomScalesForCurrentBounds works out the zoom
    // limits anew; the raised maximum for the three pages in the window has to be set after it to
    // last.
    resetPhotoImageView(currentIndex_);
    resetPhotoImageView(currentIndex_ + 1);
    resetPhotoImageView(currentIndex_ - 1);
    const double width = scrollView_->bounds().width();
    // Rebuilds the offset from the saved page and fraction. Page 1 and 0.5 at a new width of 580
    // give 580 + 290 = 870, so the same part of the same photo stays in view.
    scrollView_->setContentOffset(
        Point{width * firstVisiblePageIndexBeforeRotation_ + width * percentScrolledIntoFirstVisiblePage_, 0});
    if (slideshowView_) {
        slideshowView_->setFrame(frameForScreenInView());
        slideshowView_->setMaxMinZoomScalesForCurrentBounds();
    }
    checkIsNeedToLockZoom();
}

void VQLPhotoViewerViewController::resetPhotoImageView(int32_t index)
{
    // The callers pass the neighbours of the current index unchecked, so -1 and the photo count
    // arrive here in normal use and are ignored.
    if (index < 0 || index >= static_cast<int32_t>(photoViews_.size()) || !dataSource_ ||
        index >= dataSource_->numberOfPhotos()) {
        return;
    }
    if (const auto& page = photoViews_[static_cast<size_t>(index)]) {
        page->setMaximumZoomScale(kRotatedMaxZoom);
    }
}

void VQLPhotoViewerViewController::willRotateToInterfaceOrientation(int orientation, double duration)
{
    fw::analytics::TrackedViewController::willRotateToInterfaceOrientation(orientation, duration);
    if (scrollView_) {
        // Keeps scrollViewDidScroll from acting until didRotateFromInterfaceOrientation enables
        // scrolling again.
        scrollView_->setScrollEnabled(false);
    }
    // By the coming orientation, before the screen is laid out for it; the
    // appearance update waits for the turn (it reads the status bar's
    // orientation, still the old one here).
    if (systemVersion() >= 8.0f && !hideStatusBar_) {
        hideStatusBar(fw::ui::isLandscape(orientation), false);
    }
    hidePopup();
    // The last moment at which the old width is still in place; layoutScrollViewSubviews turns the
    // saved values into an offset for the new one.
    savePagePosition();
}

void VQLPhotoViewerViewController::willAnimateRotationToInterfaceOrientation(int orientation, double duration)
{
    fw::analytics::TrackedViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
    // A gauge inside the paging view is taken out while the frame and pages change, so the
    // resizing doesn't reach it. downloadView_ keeps it alive meanwhile, and adding it again
    // afterwards puts it above the pages.
    const bool gaugeInPages = downloadView_ && scrollView_ && downloadView_->superview() == scrollView_;
    if (gaugeInPages) {
        downloadView_->removeFromSuperview();
    }
    // Resizing spreads the turn over the margins as well as the width; the
    // paging view stays ten points wider than the turned screen.
    if (scrollView_) {
        // Set before layoutScrollViewSubviews, which takes the page frames, the content size and
        // the offset from this new width.
        scrollView_->setFrame(frameForPagingScrollView());
    }
    layoutScrollViewSubviews();
    if (gaugeInPages) {
        scrollView_->addSubview(downloadView_);
    }
    if (focusIndicator_) {
        updateFreefocusIcon();
    }
    updateUILayout();
    // The status bar now follows the turned orientation.
    setNeedsStatusBarAppearanceUpdate();
}

void VQLPhotoViewerViewController::didRotateFromInterfaceOrientation(int fromOrientation)
{
    fw::analytics::TrackedViewController::didRotateFromInterfaceOrientation(fromOrientation);
    if (scrollView_) {
        // From here on offsets count as swipes again; the offset was already restored to the saved
        // page during the animation step.
        scrollView_->setScrollEnabled(true);
    }
}

// ---- Chrome and status bar ----------------------------------------------------------------

void VQLPhotoViewerViewController::toggleChromeDisplay()
{
    auto nav = navigationController();
    // Goes by the bar's real state rather than chromeIsHide_. Without a navigation controller the
    // answer is false, so the chrome is shown.
    toggleChromeToHide(nav && !nav->isNavigationBarHidden());
    updateUILayout();
}

void VQLPhotoViewerViewController::toggleChromeToHide(bool hide)
{
    if (castDeviceSelected()) {
        // While a cast device is chosen its controls stay in reach.
        hide = false;
    }
    // Stored after the cast rule has had its say, so the flag records what was really done and not
    // what was asked for.
    chromeIsHide_ = hide;
    // A pending automatic hide belongs to the earlier state; left running, it could take away
    // chrome that was shown only a moment ago.
    cancelChromeDisplayTimer();
    hideAllBars(hide, kChromeFadeSeconds);
}

void VQLPhotoViewerViewController::hideChrome()
{
    // Avoids a second fade when the chrome is already hidden, for instance if a tap and the timer
    // both ask for it.
    if (!chromeIsHide_) {
        toggleChromeToHide(true);
    }
}

void VQLPhotoViewerViewController::showChrome()
{
    toggleChromeToHide(false);
}

void VQLPhotoViewerViewController::startChromeDisplayTimer()
{
    // Starting again replaces the earlier countdown, so at most one is pending and the full delay
    // counts from the latest call. If a cast device has been chosen by the time it fires,
    // toggleChromeToHide turns the request into showing.
    cancelChromeDisplayTimer();
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    chromeHideTimer_ = fw::Timer::scheduledOn(fw::RunLoop::mainRunLoop(), kChromeHideSeconds, false, [weak](fw::Timer&) {
        if (auto viewer = weak.lock()) {
            viewer->hideChrome();
        }
    });
}

void VQLPhotoViewerViewController::cancelChromeDisplayTimer()
{
    if (std::shared_ptr<fw::Timer> timer = chromeHideTimer_.lock()) {
        timer->invalidate();
    }
    chromeHideTimer_.reset();
}

void VQLPhotoViewerViewController::hideAllBars(bool hide, double duration)
{
    if (systemVersion() >= 8.0f) {
        // Stored before the appearance update is requested, because prefersStatusBarHidden reads
        // this field when asked. Landscape hides the status bar whatever the argument says, so
        // hideAllBars(false, 0) there brings back the other bars only.
        hideStatusBar_ = hide;
        hideStatusBar(fw::ui::isLandscape(statusBarOrientation()) || hide, duration > 0);
        setNeedsStatusBarAppearanceUpdate();
    } else {
        hideStatusBar(hide, duration > 0);
    }
    auto nav = navigationController();
    // To show, the views are made visible first and then faded in, since a hidden view would show
    // nothing of the fade. To hide, they are only faded here, and the completion below hides them
    // once the fade is over.
    if (!hide) {
        if (nav) {
            nav->setNavigationBarHidden(false, false);
        }
        if (seekBarView_) {
            seekBarView_->setHidden(false);
        }
    }
    if (controlPanel_) {
        controlPanel_->showSubButton(!hide);
    }
    const double alpha = hide ? 0.0 : 1.0;
    std::shared_ptr<fw::ui::View> bar = nav ? std::static_pointer_cast<fw::ui::View>(nav->navigationBar()) : nullptr;
    // The animation holds its own pointers, so it changes exactly the views that were there when
    // it began.
    std::shared_ptr<fw::ui::View> seekBar = seekBarView_;
    std::shared_ptr<VQLViewerControlPanel> panel = controlPanel_;
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    fw::ui::View::animate(
        duration,
        [bar, seekBar, panel, alpha] {
            if (bar) {
                bar->setAlpha(alpha);
            }
            if (seekBar) {
                seekBar->setAlpha(alpha);
            }
            if (panel) {
                panel->setSubButtonAlpha(alpha);
            }
        },
        [weak, hide](bool) {
            // Reads the viewer's members afresh rather than the captured pointers: a seek bar
            // removed or replaced during the fade must not be missed or brought back, and the
            // viewer itself may be gone by then.
            auto viewer = weak.lock();
            if (!viewer) {
                return;
            }
            if (auto navigation = viewer->navigationController()) {
                navigation->setNavigationBarHidden(hide, false);
            }
            if (viewer->seekBarView_) {
                viewer->seekBarView_->setHidden(hide);
            }
            if (viewer->controlPanel_) {
                viewer->controlPanel_->showSubButton(!hide);
            }
        });
}

void VQLPhotoViewerViewController::hideStatusBar(bool hidden, bool animated)
{
    fw::ui::Application::sharedApplication()->setStatusBarHidden(hidden, animated ? 1 : 0);
}

bool VQLPhotoViewerViewController::prefersStatusBarHidden() const
{
    // The same rule as in hideAllBars, landscape or an explicit hide. The two must agree, or an
    // appearance update would undo the direct call.
    return fw::ui::isLandscape(statusBarOrientation()) || hideStatusBar_;
}

int VQLPhotoViewerViewController::preferredStatusBarStyle() const
{
    return fw::ui::StatusBarStyleLightContent;
}

// ---- Layout update ----------------------------------------------------------------------------

void VQLPhotoViewerViewController::updateUILayout()
{
    const bool casting = castDeviceSelected();
    // Handled before the index check, so the cast indicator is right even for an empty list.
    if (casting) {
        showCastIndicator();
    } else {
        removeCastIndicator();
    }
    // The item is read from the list in place: a copy of a long list would
    // cost every swipe its length.
    const int32_t count = dataSource_ ? dataSource_->numberOfPhotos() : 0;
    // The unsigned comparison refuses both ends at once: -1 becomes 4294967295, which is larger
    // than any count.
    if (static_cast<uint32_t>(currentIndex_) >= static_cast<uint32_t>(count)) {
        return;
    }
    VQLPhotoPtr photo = dataSource_->photoAtIndex(currentIndex_);
    if (!photo) {
        return;
    }
    updateControlPanelByPhotoMediaType(photo);
    const int32_t type = photo->type();
    if (type == VQLPhotoTypeAssetsVideo || type == VQLPhotoTypeCloudVideo) {
        if (casting) {
            // The bar has to exist before its time is set, so the device's position is written
            // right after adding it. While casting, a video gets the bar whatever its download
            // status; otherwise only status 3 does.
            addSeekBar();
            setSeekBarCurrentTime(static_cast<float>(AppViews::castManager()->streamPosition()));
        } else if (photo->downloadStatus() == 3) {
            addSeekBar();
        } else {
            removeSeekBar();
        }
    } else {
        removeSeekBar();
    }
    updateControlPanelUI(photo);
    // The download gauge is dropped for every kind of item while casting; without a cast device it
    // is set up for cloud videos only, according to their status.
    if (casting) {
        removeVideoDownloadView();
    } else if (type == VQLPhotoTypeCloudVideo) {
        setupVideoDownloadView(photo->downloadStatus());
    }
}

// ---- Taps -------------------------------------------------------------------------------------

void VQLPhotoViewerViewController::didClickOnView(const Point& point)
{
    // In interactive mode a tap on a photo belongs to the picture and leaves the chrome alone. A
    // video toggles the chrome in either mode.
    if (getMediaType(currentIndex_) != 0 || !isInteractiveMode_) {
        toggleChromeDisplay();
    }
    if (currentStatus_ == 2 && !castDeviceSelected()) {
        pauseSlideShow(!isInteractiveMode_);
    }
    // currentStatus_ is read again after the pause above, so this test sees whatever state
    // pauseSlideShow leaves.
    if (isInteractiveMode_ || currentStatus_ == 0) {
        VQLPhotoPtr photo = getCurrentPhoto();
        // The picture is loaded on the first tap and reused for later ones until resetFlags clears
        // it. The load comes before interactiveOnMPO, which handles the tapped point.
        if (photo && photo->mediaType() == VQLMediaTypeFreeFocus && !mpo_) {
            loadMPOOnView(photo);
        }
        if (isInteractiveMode_) {
            interactiveOnMPO(point);
        }
    }
    updateUILayout();
}

void VQLPhotoViewerViewController::didDoubleClickOnView(VQLPhotoView&)
{
    // The page zooms by itself.
}

bool VQLPhotoViewerViewController::shouldReceiveTouch(fw::ui::GestureRecognizer&, const fw::ui::Touch& touch)
{
    // The download gauge's cancel button keeps its own taps.
    auto gauge = std::dynamic_pointer_cast<VQLDownloadView>(downloadView_);
    std::shared_ptr<fw::ui::Button> cancel = gauge ? gauge->cancelButton() : nullptr;
    std::shared_ptr<fw::ui::View> touched = touch.view.lock();
    // A view counts as its own descendant, so a touch on the button itself is left to it as well
    // as one on its label or image. A touch whose view is already gone goes to the page.
    return !(cancel && touched && touched->isDescendantOfView(*cancel));
}

// ---- Observers --------------------------------------------------------------------------------

void VQLPhotoViewerViewController::addObserver()
{
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    auto center = fw::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, std::function<void(VQLPhotoViewerViewController&, const fw::Notification&)> handler) {
        // Posted from any thread: views change on the main queue only.
        center->addObserver(&appearObserversOwner_, name, nullptr, [weak, handler](const fw::Notification& note) {
            fw::dispatch::mainQueue().async([weak, handler, note] {
                if (auto viewer = weak.lock()) {
                    handler(*viewer, note);
                }
            });
        });
    };
    observe(VQLNotificationNetworkStatusChange,
            [](VQLPhotoViewerViewController& v, const fw::Notification&) { v.handleNetworkStatusChange(); });
    observe(kPlaybackCurrentTime,
            [](VQLPhotoViewerViewController& v, const fw::Notification& n) { v.playbackCurrentTimeChange(n); });
    observe(kSeekBarValueChange,
            [](VQLPhotoViewerViewController& v, const fw::Notification& n) { v.seekBarValueChange(n); });
    observe(kSeekBarValueChangeDone,
            [](VQLPhotoViewerViewController& v, const fw::Notification& n) { v.seekBarValueChangeDone(n); });
    observe(QXNotificationOnComplete,
            [](VQLPhotoViewerViewController& v, const fw::Notification& n) { v.onDownloadComplete(n); });
    observe(QXNotificationOnProgressUpdate,
            [](VQLPhotoViewerViewController& v, const fw::Notification& n) { v.onProgressUpdate(n); });
}

void VQLPhotoViewerViewController::removeObserver()
{
    // Takes off only what addObserver registered; the cast group stays until the destructor.
    fw::NotificationCenter::defaultCenter()->removeObserver(&appearObserversOwner_);
}

void VQLPhotoViewerViewController::handleNetworkStatusChange()
{
    // Both the navigation button and the panel are refreshed, so what they offer follows the
    // connection without waiting for the next swipe.
    setupNavigationRightButton();
    updateControlPanelUI(getCurrentPhoto());
}

// ---- The factory -----------------------------------------------------------------------------

namespace {

// What a content screen holds of the viewer it made.
class ViewerScreen final : public PhotoViewerScreen {
public:
    // Holds the viewer strongly, so it lives at least as long as this handle, even before it is
    // shown or after it is popped. The pointer must not be null, since the methods below use it
    // unchecked.
    explicit ViewerScreen(std::shared_ptr<VQLPhotoViewerViewController> viewer) : viewer_(std::move(viewer)) {}
    std::shared_ptr<fw::ui::ViewController> viewController() override { return viewer_; }
    void setCurrentStatus(int32_t status) override { viewer_->setCurrentStatus(status); }
    void setIsReplay(bool replay) override { viewer_->setIsReplay(replay); }
    void setIsNeedToCastFirstPhoto(bool castFirst) override { viewer_->setIsNeedToCastFirstPhoto(castFirst); }
    void setSeekBarCurrentTime(float seconds) override { viewer_->setSeekBarCurrentTime(seconds); }
    void setCurrentIndex(int32_t index) override { viewer_->setCurrentIndex(index); }

private:
    std::shared_ptr<VQLPhotoViewerViewController> viewer_;
};

} // namespace

std::shared_ptr<PhotoViewerScreen> VQLViewerFactory::makeViewer(const std::shared_ptr<VQLPhotoDataSource>& dataSource,
                                                                int32_t startIndex)
{
    // A negative start is raised to 0 before the cast, which would otherwise turn -1 into
    // 4294967295. The upper end isn't limited here, so the index should lie within the list.
    auto viewer = VQLPhotoViewerViewController::initWithDataSource(dataSource, static_cast<uint32_t>(std::max(0, startIndex)));
    return std::make_shared<ViewerScreen>(std::move(viewer));
}

void VQLViewerFactory::installAppView()
{
    // Has to run before a screen asks AppViews for a viewer. Screens then work through
    // PhotoViewerScreen alone and need not know the controller class.
    AppViews::installViewers(std::make_shared<VQLViewerFactory>());
}
