// The viewer's slideshow: one full-screen slide view in place of the pages,
// fed by the slideshow coordinator, and the play, pause and slideshow
// buttons that start, pause and end it.
#include <variant>

#include "app_log.h"
#include "app_views.h"
#include "fw_date.h"
#include "fw_dispatch.h"
#include "orientation.h"
#include "shell_functions.h"
#include "vql_analytics_manager.h"
#include "vql_error_alert_handler.h"
#include "vql_event_reporter.h"
#include "vql_photo_data_source.h"
#include "vql_photo_handler.h"
#include "vql_photo_viewer_view_controller.h"
#include "viewer_support.h"
#include "viewer_photo_source.h"

namespace {

constexpr double kSlideDissolveSeconds = 1.0;
constexpr int32_t kHighPriority = 4;

// The result keeps its fractions of a second; stopSlideShow subtracts two such readings to get the
// length of a show.
double secondsSince1970()
{
    return fw::Date::now().timeIntervalSince1970();
}

// Tells playPhoto2 whether an answer without a picture is a failure. For these three types a
// picture is expected, so its absence ends the show; any other type is left waiting.
bool isStillPhotoType(int32_t type)
{
    return type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeVistrel;
}

} // namespace

std::shared_ptr<SlideshowObserver> VQLPhotoViewerViewController::slideshowObserver()
{
    // The pointer shares ownership with self() and names the same object at each call, so the
    // observer that startSlideShow registers is the one that stopSlideShowTimer removes.
    return std::static_pointer_cast<SlideshowObserver>(self());
}

// ---- Start ---------------------------------------------------------------------------------

void VQLPhotoViewerViewController::startSlideShow()
{
    // stopSlideShow measures the reported duration from this moment, so it is set afresh at each
    // start.
    slideshowStartTime_ = secondsSince1970();
    VQLEventReporter::sendReport("play_slide_show", std::nullopt);
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("slideshow"), std::nullopt, std::nullopt);
    // Status 2 marks a running slideshow. It must be set before playPhoto2 runs below, because
    // stopSlideShow, which playPhoto2 may call, does nothing under any other status.
    currentStatus_ = 2;
    // The view outlives stopSlideShow, which merely takes it off the screen, so a second start may
    // find it here. After pauseSlideShow, which drops it, a new one is built.
    if (!slideshowView_) {
        slideshowView_ = VQLPhotoView::initWithFrame(frameForScreenInView(), getMediaType(currentIndex_));
        // Where the pages lie: the view grows or shrinks at its top as the
        // bars go or come.
        slideshowView_->setAutoresizingMask(fw::ui::AutoresizingFlexibleTopMargin);
    }
    slideshowView_->setPhotoViewDelegate(std::static_pointer_cast<PhotoViewDelegate>(self()));
    slideshowView_->lockZoom();
    slideshowView_->setIndex(currentIndex_);
    slideshowView_->setMinimumZoomScale(1.0);
    slideshowView_->setMaximumZoomScale(1.0);
    // The pages stay loaded but hidden under the slides; pauseSlideShow and stopSlideShow both
    // show them again.
    if (scrollView_) {
        scrollView_->setHidden(true);
    }
    view()->addSubview(slideshowView_);

    // The old panel is taken off and its field cleared first, so that setupControlPanel starts
    // without one and two panels cannot lie on top of each other.
    if (controlPanel_) {
        controlPanel_->removeFromSuperview();
        controlPanel_ = nullptr;
    }
    setupControlPanel();
    turnOffInteractiveMode();
    updateUILayout();

    // The first slide is loaded directly, without the dissolve that timesup puts around the later
    // ones.
    playPhoto2(getCurrentPhoto(), currentIndex_);

    if (castDeviceSelected()) {
        std::shared_ptr<CastManagerView> cast = AppViews::castManager();
        cast->startPlaySlideShow();
        // pauseBtnClicked clears this flag, so after a pause the first photo is not sent to the
        // cast device from here unless the flag has been set again.
        if (isNeedToCastFirstPhoto_) {
            if (VQLPhotoPtr photo = getCurrentPhoto()) {
                cast->playPhoto(photo);
            }
        }
    }
    // Registering comes before the timer starts, so that this viewer is already an observer when
    // the timer runs out.
    if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
        slideshow->addSlideshowRegister(slideshowObserver());
        slideshow->startTimerOnce();
    }
}

// ---- The slides --------------------------------------------------------------------------

void VQLPhotoViewerViewController::timesup(const SlideshowSlide& slide)
{
    // currentIndex_ follows the slides, so that pausing or stopping can open the page of the slide
    // last shown.
    currentIndex_ = slide.index;
    VQLPhotoPtr photo = slide.photo;
    const int32_t index = slide.index;
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    // The block holds the viewer weakly, as does the layout update queued inside it: a viewer
    // closed during the dissolve is not kept alive, and both then do nothing.
    fw::ui::View::transitionWithView(view(), kSlideDissolveSeconds, fw::ui::TransitionOptions{}, [weak, photo, index] {
        auto viewer = weak.lock();
        if (!viewer) {
            return;
        }
        viewer->playPhoto2(photo, index);
        // The layout update waits for a later turn of the main queue, which keeps it out of the
        // transition block.
        fw::dispatch::mainQueue().async([weak] {
            if (auto later = weak.lock()) {
                later->updateUILayout();
            }
        });
    });
}

void VQLPhotoViewerViewController::playPhoto2(const VQLPhotoPtr& photo, int32_t index)
{
    // Puts one slide on the slide view and tells the coordinator when the picture is in place.
    // Without a data source or a photo nothing is loaded and nothing is reported.
    if (!dataSource_ || !photo) {
        return;
    }
    // Such an item cannot be loaded while the status check fails, so the show ends on the current
    // page and no load is started.
    if (VQLPhotoHandler::isCloudPCOnlyItem(photo) && !VQLPhotoHandler::checkCloudPCStatus()) {
        stopSlideShow(true);
        return;
    }
    // pauseSlideShow clears the view, so a slide that arrives after a pause ends here.
    if (!slideshowView_) {
        return;
    }
    slideshowView_->setIndex(index);
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    // The answer takes one of three ways: a multi-picture object, a still image, or neither. Each
    // way moves to the main queue before it touches the viewer, the coordinator or an alert.
    dataSource_->imageAtIndex2(
        photo, slideshowView_, [weak, index](int32_t, const VQLPhotoPtr& answered, PhotoImageObject image) {
            if (std::holds_alternative<std::shared_ptr<VQLMultiPictureObject>>(image)) {
                // The slide stays on its thumbnail.
                fw::dispatch::mainQueue().async([] {
                    // No picture is set here, so the timer is started again directly to keep the
                    // show moving. The block needs nothing from the viewer and captures nothing.
                    if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
                        slideshow->startTimerOnce();
                    }
                });
                return;
            }
            auto* still = std::get_if<std::shared_ptr<fw::ui::Image>>(&image);
            // Two checks are needed: get_if gives null when the variant holds another type, and
            // the image pointer it finds may itself be empty. An empty image falls through to the
            // failure case below.
            if (still && *still) {
                // Upright for every orientation value the photo may carry.
                std::optional<fw::ui::Image> upright = getCorrectRotationByType(answered, **still);
                fw::dispatch::mainQueue().async([weak, upright, index, answered] {
                    auto viewer = weak.lock();
                    if (!viewer) {
                        return;
                    }
                    // The picture is set before the coordinator hears that the slide is done. The
                    // report goes out even when the rotation gave no image, so one bad picture
                    // does not hold up the show.
                    viewer->setSlideShowImageAndCheckNextIndex(upright, index, answered);
                    if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
                        slideshow->slideshowRegisterActionIsDone(viewer->slideshowObserver());
                    }
                });
                return;
            }
            fw::dispatch::mainQueue().async([weak, answered] {
                auto viewer = weak.lock();
                if (!viewer || !answered || !isStillPhotoType(answered->type())) {
                    // A video without a still waits for the coordinator's
                    // time-out.
                    return;
                }
                viewer->stopSlideShow(true);
                VQLErrorAlertHandler::showUnexpectedError();
            });
        });
}

void VQLPhotoViewerViewController::setSlideShowImageAndCheckNextIndex(const std::optional<fw::ui::Image>& image,
                                                                      int32_t, const VQLPhotoPtr&)
{
    // Without an image the view keeps what it was showing, so a failed rotation does not blank the
    // screen.
    if (image && slideshowView_) {
        slideshowView_->setImage(image, 0);
    }
}

// ---- Buttons --------------------------------------------------------------------------------

void VQLPhotoViewerViewController::cancelLoadsForPlaying()
{
    // Clears the way for playback: the viewer's own queued work goes first, then the downloads at
    // kHighPriority. Downloads at other priorities are left alone.
    if (operationQueue_) {
        operationQueue_->cancelAllOperations();
    }
    if (std::shared_ptr<DownloadManagerView> downloads = AppViews::downloadManager()) {
        downloads->cancelAllDownloadsWithPriority(kHighPriority);
    }
}

void VQLPhotoViewerViewController::startSlideshowOfAllItems()
{
    // The playlist and the starting index must be in place before startSlideShow, which starts the
    // coordinator's timer. Without a data source the playlist is handed over as empty.
    if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
        slideshow->setPlaylist(dataSource_ ? dataSource_->images() : std::nullopt);
        slideshow->setIndex(currentIndex_);
    }
    startSlideShow();
}

void VQLPhotoViewerViewController::playButtonClicked()
{
    hidePopup();
    VQLPhotoPtr photo = dataSource_ ? dataSource_->photoAtIndex(currentIndex_) : nullptr;
    if (!photo) {
        return;
    }
    const int32_t network = VQLGetNetworkStatus();
    // An item with download status 3 is on the device and plays without a network; any other needs
    // network status 2 or 3. Status 3 with network 0 goes on, while status 1 with network 0 ends
    // in the alert.
    if (photo->downloadStatus() != 3 && network != 2 && network != 3) {
        VQLErrorAlertHandler::showYourConnectionIsLost();
        return;
    }
    // Loads are cancelled after the checks above, so a refused tap leaves them running.
    cancelLoadsForPlaying();
    // Media type 4 is played as a video; every other type starts a slideshow from the current
    // item.
    if (getMediaType(currentIndex_) == 4) {
        viewer_support::setPlayType(1);
        currentStatus_ = 1;
        if (castDeviceSelected()) {
            std::shared_ptr<CastManagerView> cast = AppViews::castManager();
            // A stream duration other than 0 means the cast device already has a stream, which is
            // resumed; with 0 the photo is sent anew.
            if (cast->streamDuration() != 0) {
                cast->resumePlay();
            } else {
                cast->playPhoto(photo);
            }
            updateUILayout();
        } else if (photo->downloadStatus() == 3) {
            playLocalVideo();
            updateUILayout();
        } else {
            // Nothing can play yet, so the status set above is taken back. With download status 1
            // or 2 the video is already waiting or loading and no second request is made;
            // otherwise the download is asked for here.
            currentStatus_ = 0;
            if (photo->downloadStatus() == 1 || photo->downloadStatus() == 2) {
                return;
            }
            ViewerPhotoSource::shared()->makeAvailableOfflineForPhotos({photo}, false);
            updateUILayout();
        }
        return;
    }
    viewer_support::setPlayType(2);
    startSlideshowOfAllItems();
    updateUILayout();
}

void VQLPhotoViewerViewController::playSlideshowButtonClick()
{
    hidePopup();
    if (!castDeviceSelected()) {
        hideAllBars(true, 0);
    }
    cancelLoadsForPlaying();
    viewer_support::setPlayType(2);
    // The video must end before the slideshow starts: stopVideo can set currentStatus_ to 0, which
    // would wipe out the 2 that startSlideShow sets.
    if (getMediaType(currentIndex_) == 4) {
        stopVideo();
        stopCastToVideo();
    }
    if (isInteractiveMode_) {
        VQLPhotoPtr photo = getCurrentPhoto();
        switchInteractiveMode(photo);
        updateControlPanelUI(photo);
    }
    startSlideshowOfAllItems();
    setupNavigationRightButton();
}

void VQLPhotoViewerViewController::pauseBtnClicked()
{
    if (currentStatus_ == 1) {
        pauseVideo();
    } else if (currentStatus_ == 2) {
        // For a slideshow this button ends the show through stopSlideShow rather than
        // pauseSlideShow. The observer is thus removed before the playlist is emptied below.
        stopSlideShow(true);
        if (castDeviceSelected()) {
            AppViews::castManager()->stopPlaySlideShow();
        }
        if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
            slideshow->setPlaylist(std::nullopt);
        }
    }
    viewer_support::setPlayType(0);
    isNeedToCastFirstPhoto_ = false;
    updateUILayout();
}

// ---- Pause and stop --------------------------------------------------------------------------

void VQLPhotoViewerViewController::pauseSlideShow(bool showCurrentPage)
{
    // Takes the slides away and shows the pages again, but leaves currentStatus_ at 2, so a later
    // stopSlideShow still passes its own check and sends its report.
    if (currentStatus_ != 2) {
        return;
    }
    pauseSlideShowTimer();
    setupNavigationRightButton();
    if (VQLPhotoPtr photo = getCurrentPhoto()) {
        updateControlPanelByPhotoMediaType(photo);
    }
    if (scrollView_) {
        scrollView_->setHidden(false);
    }
    if (slideshowView_) {
        slideshowView_->removeFromSuperview();
        slideshowView_ = nullptr;
    }
    if (showCurrentPage) {
        setCurrentDisplayIndex(currentIndex_);
        scrollToIndex(currentIndex_);
    }
}

void VQLPhotoViewerViewController::stopSlideShow(bool showCurrentPage)
{
    // A second call finds status 0 and returns, so one show is reported as stopped once.
    if (currentStatus_ != 2) {
        return;
    }
    // A show started at 1000.0 and stopped at 1042.5 reports 42.5 seconds.
    const double duration = secondsSince1970() - slideshowStartTime_;
    VQLEventReporter::sendReport("play_slide_show_stop", fw::Dictionary{{"slideShowDuration", fw::Value(duration)}});
    stopSlideShowTimer();
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    // A missing cast manager counts as status 0. The play type is reset for 0 and 1 alone; any
    // other cast status leaves it as it is.
    const int32_t castStatus = cast ? cast->castStatus() : 0;
    if (castStatus == 0 || castStatus == 1) {
        viewer_support::setPlayType(0);
    }
    currentStatus_ = 0;
    // The page is chosen while the scroll view is still hidden, so the jump to it is not seen.
    if (showCurrentPage) {
        setCurrentDisplayIndex(currentIndex_);
        scrollToIndex(currentIndex_);
    }
    if (scrollView_) {
        scrollView_->setHidden(false);
    }
    if (slideshowView_) {
        // The view stays in its field for the next startSlideShow, which sets its index and adds
        // it again.
        slideshowView_->removeFromSuperview();
    }
}

void VQLPhotoViewerViewController::pauseSlideShowTimer()
{
    // Stops the coordinator but leaves this viewer registered as an observer.
    if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
        slideshow->stop();
    }
}

void VQLPhotoViewerViewController::stopSlideShowTimer()
{
    // Removes this viewer as an observer and does not call stop() on the coordinator itself.
    if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
        slideshow->removeSlideshowRegister(slideshowObserver());
    }
}
