// Casting from the viewer: the cast controller's four notifications (each
// handled on the main queue, the viewer held weakly, by the observers the
// view registers), the device list of the cast button, the hand-over of a
// video between this device and the cast device, and the indicator that
// names the cast device under the navigation bar.
#include <cmath>

#include "app_log.h"
#include "app_views.h"
#include "fw_media.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "vql_analytics_manager.h"
#include "vql_photo_data_source.h"
#include "vql_photo_viewer_view_controller.h"

namespace {

bool castOnPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

// Callers treat every type outside these three as something with a play position. The photo is
// dereferenced here, so they test it for null first.
bool isStillPhoto(const VQLPhotoPtr& photo)
{
    const int32_t type = photo->type();
    return type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeVistrel;
}

int32_t playType()
{
    std::shared_ptr<AppShellView> shell = VQLGetAppDelegate();
    // Without a shell the answer is 0, so callers that test for 1 act as if no video were playing.
    return shell ? shell->currentPlayType() : 0;
}

} // namespace

// Works in both directions: a device name sends the current photo to the cast device, no name
// brings playback back here. A still is simply shown there, while a video moves with its position,
// and only if the play type says one is playing.
void VQLPhotoViewerViewController::handleCastDeviceChange(const fw::Notification& notification)
{
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    if (!cast) {
        return;
    }
    // Only the presence of the key counts; its value is not read.
    if (notification.userInfo.count("connecting") != 0) {
        // The change itself follows with a later notification.
        pauseVideo();
        return;
    }
    currentCastDevice_ = cast->getCurrentDeviceName();
    VQLPhotoPtr photo = getCurrentPhoto();
    if (currentCastDevice_) {
        cancelChromeDisplayTimer();
        if (photo && isStillPhoto(photo)) {
            cast->playPhoto(photo);
        } else if (photo) {
            // Paused before the position is taken below, so the two devices do not play on side by
            // side.
            pauseLocalVideo();
            if (playType() == 1) {
                // The seek bar holds where this device left off.
                cast->playPhoto(photo, getCurrentVideoPosition());
            }
        }
    } else if (photo && !isStillPhoto(photo)) {
        if (playType() == 1) {
            // The stopped player is let go unheard: its late stop would
            // otherwise end the playback that resumes here.
            stopLocalVideo();
            setSeekBarCurrentTime(static_cast<float>(cast->streamPosition()));
            // Resumes here from the seek bar, where the cast device was.
            playLocalVideo();
        }
        // Runs whatever the play type is, and after the stream position has been read above.
        pauseCastToVideo();
    }
    updateUILayout();
    setupNavigationRightButton();
}

void VQLPhotoViewerViewController::handleCastConnectStatusChange(const fw::Notification&)
{
    // The cast button is in the bar only while connectStatus() holds, so the bar items have to be
    // rebuilt as well.
    updateUILayout();
    setupNavigationRightButton();
}

void VQLPhotoViewerViewController::handleCastStreamPositionChanged(const fw::Notification&)
{
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    if (!cast) {
        return;
    }
    // Cut to a whole number because the seek bar's length is an integer: 125.8 becomes 125 for
    // both the photo and the bar.
    const auto duration = static_cast<float>(std::trunc(cast->streamDuration()));
    setCurrentPhotoDurationTime(duration);
    // The length first: the slider holds no position beyond its maximum.
    setSeekBarDuration(static_cast<int32_t>(duration));
    setSeekBarCurrentTime(static_cast<float>(cast->streamPosition()));
    // Status 0 ends playback on the cast side and here; with any other status only the times are
    // updated.
    if (cast->playbackStatus() == 0) {
        stopCastToVideo();
        stopVideo();
    }
}

void VQLPhotoViewerViewController::handleCastStreamStatusChange(const fw::Notification&)
{
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    VQLPhotoPtr photo = dataSource_ ? dataSource_->photoAtIndex(currentIndex_) : nullptr;
    std::shared_ptr<VQLPhoto> playing = cast ? cast->getNowPlayPhoto() : nullptr;
    // Ignores the news unless the viewer is on the very video the cast device has. playing is null
    // whenever cast is, so past this test cast needs no check of its own.
    if (!photo || isStillPhoto(photo) || !playing || !photo->isEqual(*playing)) {
        return;
    }
    if (cast->playbackStatus() != 0) {
        return;
    }
    stopVideo();
    if (isInteractiveMode_) {
        switchInteractiveMode(photo);
        // Comes after the switch, because the panel reads isInteractiveMode_ to choose between its
        // play and pause buttons.
        updateControlPanelUI(photo);
    }
}

void VQLPhotoViewerViewController::didClickCastButton()
{
    // Sent before the manager is looked up, so a tap is counted even when no device list can
    // follow.
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("play_to_click"), std::nullopt, std::nullopt);
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    if (!cast) {
        return;
    }
    // The play type does not tell which side is playing, so the cast device and the local player
    // are both paused.
    if (playType() == 1) {
        cast->pausePlay();
        if (moviePlayerController_) {
            moviePlayerController_->pause();
        }
        if (isInteractiveMode_) {
            VQLPhotoPtr photo = getCurrentPhoto();
            switchInteractiveMode(photo);
            updateControlPanelUI(photo);
        }
    }
    stopSlideShow(true);
    hidePopup();
    cancelChromeDisplayTimer();
    std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
    if (!sheet) {
        return;
    }
    sheet->setDelegate(std::static_pointer_cast<fw::ui::ActionSheetDelegate>(self()));
    // The chooser's buttons are the cast controller's: none of them is a
    // menu entry of the viewer.
    menuActions_.clear();
    menuActionSheet_ = sheet;
    // barButtonCast_ is null when the last bar set-up offered no cast button. The sheet then has
    // nothing to point at and is shown in a view, as on a phone.
    if (castOnPad() && barButtonCast_) {
        sheet->showFromBarButtonItem(barButtonCast_, true);
    } else if (auto parent = parentViewController()) {
        sheet->showInView(parent->view());
    } else {
        sheet->showInView(view());
    }
}

void VQLPhotoViewerViewController::playCastVideo()
{
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    if (!cast || !dataSource_) {
        return;
    }
    // No position is passed, unlike the hand-over in handleCastDeviceChange().
    cast->playPhoto(dataSource_->photoAtIndex(currentIndex_));
    cast->setCurrentIndex(currentIndex_);
}

void VQLPhotoViewerViewController::resumePlayCastVideo()
{
    if (std::shared_ptr<CastManagerView> cast = AppViews::castManager()) {
        cast->resumePlay();
    }
}

void VQLPhotoViewerViewController::pauseCastToVideo()
{
    if (std::shared_ptr<CastManagerView> cast = AppViews::castManager()) {
        cast->pausePlay();
    }
}

void VQLPhotoViewerViewController::stopCastToVideo()
{
    if (std::shared_ptr<CastManagerView> cast = AppViews::castManager()) {
        cast->stopPlay();
    }
}

void VQLPhotoViewerViewController::stopCastSlideshow()
{
    if (castDeviceSelected()) {
        AppViews::castManager()->stopPlaySlideShow();
    }
}

// The action of the bar's pause button during a cast slideshow. The slideshow is paused here but
// stopped on the cast side, and the panel is refreshed last. With no current photo neither is
// touched.
void VQLPhotoViewerViewController::pauseSlideshowWhenCasting()
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    pauseSlideShow(true);
    if (std::shared_ptr<CastManagerView> cast = AppViews::castManager()) {
        cast->stopPlaySlideShow();
    }
    updateControlPanelUI(photo);
}

// ---- The indicator ----------------------------------------------------------------------------

void VQLPhotoViewerViewController::setupCastIndicator()
{
    auto nav = navigationController();
    std::shared_ptr<fw::ui::NavigationBar> bar = nav ? nav->navigationBar() : nullptr;
    if (!bar) {
        return;
    }
    // Fetched and attached once. Later calls only redo the frame, so this can be called again when
    // the bar changes size.
    if (!castToIndicator_) {
        std::shared_ptr<CastManagerView> cast = AppViews::castManager();
        castToIndicator_ = cast ? cast->getIndicatorView() : nullptr;
        if (!castToIndicator_) {
            return;
        }
        bar->addSubview(castToIndicator_);
    }
    // Directly below the bar, across its full width.
    const fw::ui::Rect frame = castToIndicator_->frame();
    // The frame is in the bar's own coordinates, so a y equal to the bar's height lies just
    // beneath it: a bar of 375.5 x 44 gives y 44 and width 375. The indicator keeps its own x and
    // height.
    castToIndicator_->setFrame(fw::ui::Rect::make(frame.origin.x, std::trunc(bar->frame().height()),
                                                  std::trunc(bar->frame().width()), frame.height()));
}

void VQLPhotoViewerViewController::showCastIndicator()
{
    setupCastIndicator();
    showChrome();
    // Cancelled after showChrome(), so that a timer started there cannot take away the bar the
    // indicator hangs from.
    cancelChromeDisplayTimer();
}

void VQLPhotoViewerViewController::removeCastIndicator()
{
    if (castToIndicator_) {
        castToIndicator_->removeFromSuperview();
        // With the pointer cleared, the next setupCastIndicator() fetches the view and attaches it
        // again.
        castToIndicator_ = nullptr;
    }
}

void VQLPhotoViewerViewController::hideCastIndicator()
{
    removeCastIndicator();
}

void VQLPhotoViewerViewController::handleDisplayCastIndicator()
{
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    // Only the stored name is refreshed; nothing is drawn. No manager and no device both leave it
    // empty.
    currentCastDevice_ = cast ? cast->getCurrentDeviceName() : std::nullopt;
}
