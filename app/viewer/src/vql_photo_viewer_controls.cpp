// The viewer's control panel and navigation buttons: the panel kept in step
// with the current photo, its play button, the right bar items and the
// "more" menu.
#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "vql_photo_data_source.h"
#include "vql_photo_handler.h"
#include "vql_photo_viewer_view_controller.h"
#include "viewer_support.h"

using fw::ui::Rect;
using viewer_support::localized;

namespace {

// Makes a square button of the given side in points. A null highlighted name leaves the pressed
// picture unset; the caller adds the target.
std::shared_ptr<fw::ui::Button> barButton(double side, const char* image, const char* highlighted, const char* id)
{
    auto button = fw::ui::create<fw::ui::Button>();
    button->setFrame(Rect::make(0, 0, side, side));
    button->setImage(fw::ui::imageNamed(image), fw::ui::ControlState::normal);
    if (highlighted) {
        button->setImage(fw::ui::imageNamed(highlighted), fw::ui::ControlState::highlighted);
    }
    button->setAccessibilityIdentifier(id);
    return button;
}

bool controlsOnPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

} // namespace

void VQLPhotoViewerViewController::setupControlPanel()
{
    // A repeated call ends here, so the view does not collect a second panel.
    if (controlPanel_) {
        return;
    }
    std::shared_ptr<VQLViewerControlPanel> panel = VQLViewerControlPanel::init();
    if (!panel) {
        return;
    }
    panel->setDelegate(std::static_pointer_cast<VQLViewerControlPanelProtocol>(self()));
    // 174 points square, flush with the right and bottom edges, and kept
    // there as the view resizes.
    const Rect bounds = view()->bounds();
    // On an 800 x 600 view the origin is (626, 426). Flexible left and top margins then absorb any
    // resizing.
    panel->setFrame(Rect::make(bounds.width() - kPanelSide, bounds.height() - kPanelSide, kPanelSide, kPanelSide));
    panel->setAutoresizingMask(fw::ui::AutoresizingFlexibleLeftMargin | fw::ui::AutoresizingFlexibleTopMargin);
    view()->addSubview(panel);
    controlPanel_ = panel;
}

// Works in two passes: the media type decides the play button, then network, PC status and source
// type decide whether album, delete and share can be pressed. Call it again after a change of
// photo or of interactive mode, since it reads both afresh.
void VQLPhotoViewerViewController::updateControlPanelUI(const VQLPhotoPtr& photo)
{
    if (!photo || !controlPanel_) {
        return;
    }
    std::shared_ptr<fw::ui::Button> play = controlPanel_->playButton();
    if (play) {
        // One panel serves all photos, and hidePlayButton() below may have been called for the one
        // before, so the button is brought back first.
        play->setHidden(false);
    }
    const int32_t mediaType = photo->mediaType();
    if (mediaType == VQLMediaTypeVideo) {
        controlPanel_->setInteractiveMode(isInteractiveMode_);
        // For a video, interactive mode stands for playing, so the button offers the opposite
        // action.
        if (isInteractiveMode_) {
            controlPanel_->showPauseButton();
        } else {
            controlPanel_->showPlayButton();
        }
    } else if (mediaType == VQLMediaTypeMultiAngle || mediaType == VQLMediaTypeFreeFocus ||
               mediaType == VQLMediaTypeSoundPhoto) {
        // Exploring the photo's pictures takes the horizontal drag.
        if (scrollView_) {
            scrollView_->setPagingEnabled(!isInteractiveMode_);
        }
        controlPanel_->setInteractiveMode(isInteractiveMode_);
    } else {
        controlPanel_->hidePlayButton();
    }
    std::shared_ptr<fw::ui::Button> album = controlPanel_->albumButton();
    std::shared_ptr<fw::ui::Button> remove = controlPanel_->deleteButton();
    std::shared_ptr<fw::ui::Button> share = controlPanel_->shareButton();
    // Takes a missing button quietly, which spares each call below a null test.
    auto enable = [](const std::shared_ptr<fw::ui::Button>& button, bool on) {
        if (button) {
            button->setEnabled(on);
        }
    };
    // Offline, all three are switched off and the rules by source are skipped, so even a camera
    // roll photo can't be shared.
    if (!checkNetworkStatus()) {
        enable(album, false);
        enable(remove, false);
        enable(share, false);
        return;
    }
    const bool pcOnline = VQLPhotoHandler::checkCloudPCStatus();
    switch (photo->sourceType()) {
    case VQLSourceTypeCameraRoll:
        enable(album, false);
        enable(remove, false);
        enable(share, true);
        break;
    case VQLSourceTypeCloud:
        enable(album, pcOnline);
        enable(remove, pcOnline);
        // Refused only when the item exists on the PC alone and the PC is offline. Any other cloud
        // item can be shared without the PC.
        enable(share, !(VQLPhotoHandler::isCloudPCOnlyItem(photo) && !pcOnline));
        break;
    case VQLSourceTypeVistrel:
        enable(album, false);
        enable(remove, !pcOnline);
        enable(share, true);
        break;
    case VQLSourceTypeSWM:
        enable(album, true);
        enable(remove, true);
        enable(share, true);
        break;
    case VQLSourceTypeSBM:
        enable(album, false);
        enable(remove, true);
        enable(share, false);
        break;
    default:
        // An unlisted source leaves the three buttons in the state they had.
        break;
    }
    // Has to follow the switch, because it overrules it: a video from the cloud source may just
    // have had sharing enabled.
    if (photo->type() == VQLPhotoTypeCloudVideo) {
        enable(share, false);
    }
}

void VQLPhotoViewerViewController::didClickViewerControlPanelPlay(fw::ui::Button&)
{
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    // Status 2 is the slideshow, the same value that changes the bar items in
    // setupNavigationRightButton(). The argument is taken before the mode switches, so it is true
    // when the tap is about to turn interactive mode on.
    if (currentStatus_ == 2) {
        pauseSlideShow(!isInteractiveMode_);
    }
    switchInteractiveMode(photo);
    updateControlPanelUI(photo);
    // The mode has already been switched here, so this is the tap that entered it. Media type 4
    // keeps its chrome.
    if (getMediaType(currentIndex_) != 4 && isInteractiveMode_) {
        hideChrome();
    }
    if (controlPanel_) {
        // The sub buttons are shown exactly when interactive mode is off.
        controlPanel_->showSubButton(!isInteractiveMode_);
    }
}

// Builds the right bar items anew from the slideshow status, the cast state and the network, and
// keeps nothing from the last call but what it replaces. It must therefore run again when one of
// these changes, as the cast handlers do. The first item in the list stands furthest right.
void VQLPhotoViewerViewController::setupNavigationRightButton()
{
    auto more = barButton(30, "ic_more_white", "ic_more_white_p", "viewer.more");
    more->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::Control&) { viewer.didClickRightButton(); },
                    fw::ui::ControlEvent::touchUpInside);
    std::shared_ptr<fw::ui::BarButtonItem> moreItem = fw::ui::BarButtonItem::withCustomView(more);
    auto share = barButton(30, "ic_share_white", "ic_share_white_p", "viewer.shareItem");
    share->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::Control&) { viewer.didClickShareButton(); },
                     fw::ui::ControlEvent::touchUpInside);
    // Made even during a slideshow, when it is left out of the bar, because the enabling code
    // below uses it without a null test.
    barButtonShare_ = fw::ui::BarButtonItem::withCustomView(share);

    std::vector<std::shared_ptr<fw::ui::BarButtonItem>> items;
    if (currentStatus_ != 2) {
        items = {moreItem, barButtonShare_};
    } else {
        std::shared_ptr<SlideshowManagerView> slideshow = AppViews::slideshowManager();
        std::shared_ptr<fw::ui::Button> single;
        // Pause needs both a selected cast device and a slideshow reported as running. Every other
        // case in status 2 gets the play button.
        if (castDeviceSelected() && slideshow && slideshow->isSlideshowing()) {
            single = barButton(32, "iPhone_MVP_pause_n.png", nullptr, "viewer.slideshowPause");
            single->addTarget(self(),
                              [](VQLPhotoViewerViewController& viewer, fw::ui::Control&) {
                                  viewer.pauseSlideshowWhenCasting();
                              },
                              fw::ui::ControlEvent::touchUpInside);
        } else {
            single = barButton(32, "play", nullptr, "viewer.slideshowPlay");
            single->addTarget(self(),
                              [](VQLPhotoViewerViewController& viewer, fw::ui::Control&) {
                                  viewer.playSlideshowButtonClick();
                              },
                              fw::ui::ControlEvent::touchUpInside);
        }
        items = {fw::ui::BarButtonItem::withCustomView(single)};
    }
    std::shared_ptr<CastManagerView> cast = AppViews::castManager();
    // The button is asked for only while connected; a null answer leaves the cast item out in the
    // same way.
    std::shared_ptr<fw::ui::Button> castButton = cast && cast->connectStatus() ? cast->getCastButton() : nullptr;
    if (castButton) {
        castButton->addTarget(self(), [](VQLPhotoViewerViewController& viewer, fw::ui::Control&) { viewer.didClickCastButton(); },
                              fw::ui::ControlEvent::touchUpInside);
        barButtonCast_ = fw::ui::BarButtonItem::withCustomView(castButton);
        items.push_back(barButtonCast_);
    } else {
        // Cleared so that didClickCastButton() does not anchor its sheet to an item that has left
        // the bar.
        barButtonCast_ = nullptr;
    }
    if (checkNetworkStatus()) {
        VQLPhotoPtr photo = getCurrentPhoto();
        // The same condition that disables the panel's share button for a cloud item: only on the
        // PC, and the PC is offline.
        const bool pcOnlyOffline =
            photo && VQLPhotoHandler::isCloudPCOnlyItem(photo) && !VQLPhotoHandler::checkCloudPCStatus();
        barButtonShare_->setEnabled(!pcOnlyOffline);
    } else {
        barButtonShare_->setEnabled(false);
        if (barButtonCast_) {
            barButtonCast_->setEnabled(false);
        }
    }
    navigationItem()->setRightBarButtonItems(items);
}

void VQLPhotoViewerViewController::didClickRightButton()
{
    // The slideshow, the chrome timer and any popup are dealt with first, so the menu opens over a
    // viewer that holds still.
    stopSlideShow(true);
    cancelChromeDisplayTimer();
    hidePopup();
    // Starts with no buttons, so that each one is added by a call whose returned index can be
    // recorded.
    auto sheet = std::make_shared<fw::ui::ActionSheet>(
        std::string(), std::static_pointer_cast<fw::ui::ActionSheetDelegate>(self()), std::nullopt, std::nullopt,
        std::vector<std::string>{});
    menuActionSheet_ = sheet;
    // Indexes start over with each sheet. With the rotate entries the slideshow is at 2, without
    // them at 0, so entries left from an earlier menu could start the wrong action.
    menuActions_.clear();
    // The handler dispatches by what each index stands for, never by a
    // button's (localised, possibly duplicated) title.
    auto add = [&](const char* key, MenuAction action) { menuActions_[sheet->addButtonWithTitle(localized(key))] = action; };
    VQLPhotoPtr photo = getCurrentPhoto();
    // Rotation is offered only for a photo from the cloud source that is neither media type 4 nor
    // of a special format.
    if (getMediaType(currentIndex_) != 4 && photo && !photo->isSpeicalFormat() &&
        photo->sourceType() == VQLSourceTypeCloud) {
        add("STRING_ROTATE_LEFT", MenuAction::rotateLeft);
        add("STRING_ROTATE_RIGHT", MenuAction::rotateRight);
    }
    add("STRING_PLAY_SLIDESHOW", MenuAction::playSlideshow);
    add("STRING_DETAIL_TITLE", MenuAction::detail);
    const int64_t cancel = sheet->addButtonWithTitle(localized("STRING_CANCEL"));
    // Recorded like the others, so the index of every button on this sheet is found in
    // menuActions_.
    menuActions_[cancel] = MenuAction::cancel;
    sheet->setCancelButtonIndex(cancel);
    const auto& right = navigationItem()->rightBarButtonItems();
    // The front item is the rightmost one, which outside a slideshow is the "more" button itself.
    // With an empty bar there is nothing to point at, so the sheet is shown in the view.
    if (controlsOnPad() && !right.empty()) {
        sheet->showFromBarButtonItem(right.front(), true);
    } else {
        sheet->showInView(view());
    }
}
