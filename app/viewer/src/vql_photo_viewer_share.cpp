// Sharing from the viewer: the share sheet and the e-mail share screen for
// the current photo (a photo only the PC holds is downloaded first and the
// share waits for it), the handler of every menu sheet the viewer shows and
// the closing of an open menu.
#include "app_log.h"
#include "app_views.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "vql_analytics_manager.h"
#include "vql_app_delegate.h"
#include "vql_error_alert_handler.h"
#include "vql_photo_data_source.h"
#include "vql_photo_handler.h"
#include "vql_photo_viewer_view_controller.h"

namespace {

// A share either goes straight to its screen or waits for a download. When it waits, shareMode_
// stays set and shareToType_ remembers the target, and the download's completion calls
// continueWaitingShare, which reads both and opens that screen. Menu sheets are matched through
// menuActionSheet_ and menuActions_, which must describe the sheet on show for a tap to run
// anything.
bool shareOnPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

void sendShareEvent(const char* action, std::optional<std::string> label, std::optional<int64_t> value = std::nullopt)
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string(action), std::move(label), value);
}

// Status 3 is what a completed download sets, so a photo that lives only on the PC but has already
// been fetched is shared at once.
bool downloadFirst(const VQLPhotoPtr& photo)
{
    return photo && VQLPhotoHandler::isCloudPCOnlyItem(photo) && photo->downloadStatus() != 3;
}

} // namespace

void VQLPhotoViewerViewController::didClickShareButton()
{
    sendShareEvent("share_to_others_click", std::string("player_share_to_others"));
    shareMode_ = true;
    // 1 leads to the share sheet and 0 to the e-mail screen once the download is done;
    // continueWaitingShare puts 2 here afterwards.
    shareToType_ = 1;
    pauseVideo();
    stopSlideShow(true);
    hidePopup();
    cancelChromeDisplayTimer();
    VQLPhotoPtr photo = dataSource_ ? dataSource_->photoAtIndex(currentIndex_) : nullptr;
    if (downloadFirst(photo)) {
        waitForShareDownload();
        return;
    }
    // Nothing is being waited for on this path. If the flag stayed set, a later download of the
    // current photo would open a share by itself.
    shareMode_ = false;
    showShareSheet(photo, [](bool shared) {
        if (shared) {
            sendShareEvent("share_to_others_done", std::string("player_share_to_others"), 1);
        } else {
            sendShareEvent("share_to_others_cancel", std::string("player_share_to_others"));
        }
    });
}

void VQLPhotoViewerViewController::didClickViewerControlPanelOrvoShare(fw::ui::Button&)
{
    sendShareEvent("orvo_share_click", std::string("player_orvoshare"));
    shareMode_ = true;
    shareToType_ = 0;
    pauseVideo();
    stopSlideShow(true);
    hidePopup();
    VQLPhotoPtr photo = getCurrentPhoto();
    if (downloadFirst(photo)) {
        waitForShareDownload();
        return;
    }
    shareMode_ = false;
    doOrvoShare(photo);
}

// The network test may answer at once or only after the PC has been woken, so the viewer is held
// weakly and may be gone by then. shareMode_ stays set through the wait and is cleared here only
// on refusal.
void VQLPhotoViewerViewController::waitForShareDownload()
{
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    checkNetworkScenarios([weak](bool proceed) {
        auto viewer = weak.lock();
        if (!viewer) {
            return;
        }
        if (proceed) {
            viewer->downloadForShare();
        } else {
            // The test has told the user why.
            viewer->shareMode_ = false;
        }
    });
}

// Without a share manager or a photo this returns without calling completion, so a caller must not
// count on hearing back.
void VQLPhotoViewerViewController::showShareSheet(const VQLPhotoPtr& photo, std::function<void(bool shared)> completion)
{
    std::shared_ptr<ShareManagerView> share = AppViews::shareManager();
    if (!share || !photo) {
        return;
    }
    // Only a pad gets the bar button passed along; other devices get null in its place.
    share->shareItems({photo}, self(), shareOnPad() ? barButtonShare_ : nullptr, completion);
}

void VQLPhotoViewerViewController::doOrvoShare(const VQLPhotoPtr& photo)
{
    std::shared_ptr<EmailShareManagerView> email = AppViews::emailShareManager();
    auto nav = navigationController();
    if (!photo || !email || !nav) {
        return;
    }
    if (std::shared_ptr<fw::ui::ViewController> screen = email->makeShareScreen(std::nullopt, {photo}, 0)) {
        nav->pushViewController(screen, true);
    }
}

// The flag is cleared before the screen opens, so a further completion for the same photo does not
// share it twice. The sheet's result is dropped here, so a share that waited sends no done or
// cancel event.
void VQLPhotoViewerViewController::continueWaitingShare(const VQLPhotoPtr& photo)
{
    shareMode_ = false;
    if (shareToType_ == 1) {
        showShareSheet(photo, [](bool) {});
    } else {
        doOrvoShare(photo);
    }
    shareToType_ = 2;
}

void VQLPhotoViewerViewController::hidePopup()
{
    if (std::shared_ptr<fw::ui::ActionSheet> sheet = menuActionSheet_) {
        // Cleared before the dismissal, while the local pointer keeps the sheet alive. Should the
        // dismissal report back to clickedButtonAtIndex, the sheet no longer counts as the
        // viewer's menu and no entry runs.
        menuActionSheet_ = nullptr;
        // Closed as by its cancel button: index 0 of the cast chooser is a
        // device, which its dismissal would connect to.
        const int64_t cancel = sheet->cancelButtonIndex();
        sheet->dismissWithClickedButtonIndex(cancel >= 0 ? cancel : 0, false);
    }
    if (shareManager_) {
        shareManager_->dismissShareMenu();
    }
}

void VQLPhotoViewerViewController::clickedButtonAtIndex(fw::ui::ActionSheet& sheet, int64_t buttonIndex)
{
    // The entry is told by the sheet on show and the index its builder
    // recorded, never by a (localised) title.
    const bool ours = menuActionSheet_ && menuActionSheet_.get() == &sheet;
    menuActionSheet_ = nullptr;
    if (!ours) {
        return;
    }
    // An index the builder did not record is ignored, and the recorded actions are then left in
    // place.
    auto it = menuActions_.find(buttonIndex);
    if (it == menuActions_.end()) {
        return;
    }
    // Copied out first, because clearing the map invalidates the iterator.
    const MenuAction action = it->second;
    menuActions_.clear();
    switch (action) {
    case MenuAction::rotateLeft:
        rotateLeft();
        break;
    case MenuAction::rotateRight:
        rotateRight();
        break;
    case MenuAction::detail:
        showPhotoDetail();
        break;
    case MenuAction::cancel:
        break;
    case MenuAction::deleteFromAllDevices: {
        // A cloud photo needs its PC reachable before the network is even checked; photos from
        // other sources go straight to the network check.
        VQLPhotoPtr photo = getCurrentPhoto();
        if (photo && photo->sourceType() == VQLSourceTypeCloud && !VQLPhotoHandler::checkCloudPCStatus()) {
            VQLErrorAlertHandler::showCannotConnectToYourCloudPc();
            break;
        }
        // A refusal has shown its own alert already.
        if (VQLPhotoHandler::checkNetworkStatus()) {
            deleteCurrentPhoto();
        }
        break;
    }
    case MenuAction::playSlideshow: {
        if (auto delegate = std::dynamic_pointer_cast<VQLAppDelegate>(VQLGetAppDelegate())) {
            delegate->setCurrentPlayType(2);
        }
        // Playlist and index are handed over before startSlideShow, so the show begins at the
        // photo on the page.
        if (std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager()) {
            slideshow->setPlaylist(dataSource_ ? dataSource_->images().value_or(VQLPhotoDataSource::PhotoList{})
                                               : VQLPhotoDataSource::PhotoList{});
            slideshow->setIndex(currentIndex_);
        }
        // With a cast device selected its current playback is stopped and the bars stay; otherwise
        // the bars are hidden without animation.
        if (castDeviceSelected()) {
            AppViews::castManager()->stopPlay();
        } else {
            hideAllBars(true, 0.0);
        }
        startSlideShow();
        setupNavigationRightButton();
        break;
    }
    }
}

// A sheet closed without a handled tap is forgotten here. The cast manager is told of each
// dismissed sheet, the viewer's own menus included, along with the button index.
void VQLPhotoViewerViewController::didDismissWithButtonIndex(fw::ui::ActionSheet& sheet, int64_t buttonIndex)
{
    if (menuActionSheet_ && menuActionSheet_.get() == &sheet) {
        menuActionSheet_ = nullptr;
    }
    if (std::shared_ptr<CastManagerView> cast = AppViews::castManager()) {
        cast->handleCastActionSheet(sheet.shared_from_this(), buttonIndex);
    }
}
