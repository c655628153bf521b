// The photo actions of the viewer: deleting the current photo from every
// device, turning it a quarter turn and storing the turn, its detail page
// and adding it to an album.
#include <algorithm>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "manager_views.h"
#include "orientation.h"
#include "viewer_photo_source.h"
#include "vql_analytics_manager.h"
#include "vql_error_alert_handler.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo_data_source.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_scene_handler.h"

namespace {

// Deleting and turning both start from the current photo and leave the storing to
// ViewerPhotoSource. deleteCurrentPhoto hands the photo to a background queue; the answer comes
// back on the main queue to removeDeletedPhoto, which takes the item out of the list and the
// per-slot vectors and settles the new current page. A turn is drawn on the page first and stored
// afterwards, for a cloud photo once checkNetworkScenarios lets it proceed. On a pad the detail
// page can lie in detailView_ until viewDetailDone; otherwise it is pushed, as the album picker
// is.
std::string actionText(const char* key)
{
    std::shared_ptr<fw::Bundle> bundle = fw::Bundle::mainBundle();
    // Without a main bundle the key itself serves as the text.
    return bundle ? bundle->localizedString(key) : std::string(key);
}

bool actionsOnPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

void sendEvent(const char* action, std::optional<std::string> label = std::nullopt,
               std::optional<int64_t> value = std::nullopt)
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string(action), label, value);
}

} // namespace

// ---- Deleting ---------------------------------------------------------------------------------

void VQLPhotoViewerViewController::didClickViewerControlPanelDelete(fw::ui::Button&)
{
    deletePhotoConfirm();
}

void VQLPhotoViewerViewController::deletePhotoConfirm()
{
    // deleteCurrentPhoto takes whichever photo is current when it runs, so a slide show must not
    // page on behind the open sheet.
    if (currentStatus_ == 2) {
        stopSlideShow(true);
    }
    hidePopup();
    auto sheet = std::make_shared<fw::ui::ActionSheet>(
        actionText("STRING_DELETE_FILE_TITLE"), std::static_pointer_cast<fw::ui::ActionSheetDelegate>(self()),
        std::nullopt, std::nullopt, std::vector<std::string>{});
    menuActionSheet_ = sheet;
    // Buttons are known by the index addButtonWithTitle answers, so entries of an earlier sheet
    // have to go: the same index may mean another action here.
    menuActions_.clear();
    menuActions_[sheet->addButtonWithTitle(actionText("STRING_DELETE_FROM_ALL_DEVICES"))] = MenuAction::deleteFromAllDevices;
    const int64_t cancel = sheet->addButtonWithTitle(actionText("STRING_CANCEL"));
    menuActions_[cancel] = MenuAction::cancel;
    sheet->setCancelButtonIndex(cancel);
    if (actionsOnPad()) {
        showChrome();
    }
    sheet->showInView(view());
}

// Returns before the photo is deleted; the list changes after the source reports success. The
// closures hold the photo itself, so paging on does not change what is deleted. The viewer is held
// weakly: if it is gone, the alert is still dismissed and the list update is skipped.
void VQLPhotoViewerViewController::deleteCurrentPhoto()
{
    sendEvent("delete", std::string("player_delete"), 1);
    if (!dataSource_) {
        return;
    }
    stopVideo();
    VQLPhotoPtr photo = getCurrentPhoto();
    if (!photo) {
        return;
    }
    if (isInteractiveMode_) {
        switchInteractiveMode(photo);
        updateControlPanelUI(photo);
    }
    // Queued before the background work, so on the serial main queue the alert is shown before
    // either dismissal below can run. In the other order it would stay up.
    fw::dispatch::mainQueue().async([] { VQLLoadingActivityAlert::showLoadingAlert(actionText("STRING_DELETING")); });
    std::weak_ptr<VQLPhotoViewerViewController> weak = weakSelf();
    std::shared_ptr<ViewerPhotoSource> source = ViewerPhotoSource::shared();
    fw::dispatch::globalQueue().async([weak, photo, source] {
        const bool handedOn = source->deletePhotos({photo}, [weak, photo](int32_t deleted) {
            fw::dispatch::mainQueue().async([weak, photo, deleted] {
                VQLLoadingActivityAlert::dismiss();
                if (deleted < 1) {
                    VQLErrorAlertHandler::showThereWasAProblemWhenDeletingFileAlert();
                    return;
                }
                if (auto viewer = weak.lock()) {
                    viewer->removeDeletedPhoto(photo);
                }
            });
        });
        if (!handedOn) {
            // Refused before deleting (it told the user why): no completion
            // comes, so the loading alert goes here.
            fw::dispatch::mainQueue().async([] { VQLLoadingActivityAlert::dismiss(); });
        }
    });
}

// Example: of 10 items, 5 is current and 3 was deleted. Old items 4 to 9 move to slots 3 to 8, and
// currentIndex_ becomes 4, which is still the same picture, before getNextIndex is asked for the
// page to show.
void VQLPhotoViewerViewController::removeDeletedPhoto(const VQLPhotoPtr& photo)
{
    // Found by identity: another deletion may have shifted the list since
    // this one started, and then the photo may be gone already.
    const VQLPhotoDataSource::PhotoList photos = dataSource_->images().value_or(VQLPhotoDataSource::PhotoList{});
    auto it = std::find(photos.begin(), photos.end(), photo);
    if (it == photos.end()) {
        return;
    }
    const auto index = static_cast<int32_t>(it - photos.begin());
    // Done while the index still names the deleted photo; after the erasures below it would hit
    // the page of the item that moved into the slot.
    unloadPhoto(index);
    try {
        dataSource_->removeThumbsAtIndex(index);
    } catch (const std::exception& error) {
        VQLLOG("removing the deleted photo's entry failed: %s", error.what());
    }
    const auto slot = static_cast<size_t>(index);
    // The three vectors are parallel and must shrink together: answerStillWanted reads a page and
    // its generation at the same index.
    if (slot < photoViews_.size()) {
        photoViews_.erase(photoViews_.begin() + index);
        slotGenerations_.erase(slotGenerations_.begin() + index);
        slotShowsFullScreen_.erase(slotShowsFullScreen_.begin() + index);
        // Every later slot now stands for another item: late answers for
        // what was there are refused.
        for (size_t i = slot; i < slotGenerations_.size(); ++i) {
            slotGenerations_[i] = nextGeneration_++;
        }
    }
    // With no items left no index is valid for the steps below, so the viewer closes instead.
    if (dataSource_->numberOfPhotos() == 0) {
        if (auto nav = navigationController()) {
            nav->popViewController(true);
        }
        return;
    }
    // If the current photo itself was deleted, currentIndex_ stays: it now names the item that
    // followed, or lies one past the end if the last one went.
    if (index < currentIndex_) {
        currentIndex_ -= 1;
    }
    const int32_t next = getNextIndex(currentIndex_);
    // loadThumbnailByIndex sets a page's index when it creates the page and keeps an existing one,
    // so the pages around the new position are dropped to be made again for the items now there.
    unloadPhoto(next);
    unloadPhoto(next - 1);
    unloadPhoto(next + 1);
    // Pages beyond the window were moved down a slot with their items.
    for (size_t i = 0; i < photoViews_.size(); ++i) {
        if (photoViews_[i]) {
            photoViews_[i]->setFrame(frameForPageAtIndex(static_cast<uint32_t>(i)));
        }
    }
    setCurrentDisplayIndex(next);
    scrollToIndex(next);
    setupScrollViewContentSize();
    updateUILayout();
}

// ---- Turning ----------------------------------------------------------------------------------

void VQLPhotoViewerViewController::rotateLeft()
{
    rotateCurrentPhoto(true);
}

void VQLPhotoViewerViewController::rotateRight()
{
    rotateCurrentPhoto(false);
}

// The callback holds the photo and not the viewer, so an approved turn is stored even if the user
// has left the viewer meanwhile.
void VQLPhotoViewerViewController::rotateCurrentPhoto(bool left)
{
    if (!dataSource_) {
        return;
    }
    VQLPhotoPtr photo = dataSource_->photoAtIndex(currentIndex_);
    if (!photo) {
        return;
    }
    rotatePhotoOrientation(left ? 2 : 3);
    auto turn = left ? getOrientationLeft : getOrientationRight;
    if (photo->type() == VQLPhotoTypeCloudPhoto) {
        checkNetworkScenarios([photo, turn](bool proceed) {
            if (!proceed) {
                return;
            }
            // A cloud photo's rotation reads its stored EXIF value as a
            // rotation code: the turn is made on the code, and the EXIF
            // value of the new code is what the PC stores.
            const int32_t code = turn(photo->rotation());
            const int32_t exif = getExifOrientationFromUIImageOrientation(code);
            if (std::shared_ptr<VQPhoto> item = photo->vqPhoto()) {
                item->orientation = static_cast<uint64_t>(exif);
            }
            // The photo keeps the code, not the EXIF value, because the next turn starts from
            // rotation() and expects a code.
            photo->setRotation(code);
            std::shared_ptr<ViewerPhotoSource> source = ViewerPhotoSource::shared();
            fw::dispatch::globalQueue().async([source, photo, exif] {
                source->saveRotation(exif, photo);
            });
        });
    } else {
        // Photos of other types need no mapping and no network check: the turned code itself is
        // stored.
        const int32_t code = turn(photo->rotation());
        photo->setRotation(code);
        ViewerPhotoSource::shared()->saveRotation(code, photo);
    }
    if (std::shared_ptr<CastManagerView> cast = AppViews::castManager()) {
        cast->playPhoto(photo);
    }
    updateUILayout();
}

// Changes just the picture on the page, not the photo's rotation. The shown image may carry an
// orientation of its own, so the first pass brings it upright and the second applies the turn to
// that result. If either pass gives nothing, the page keeps its picture.
void VQLPhotoViewerViewController::rotatePhotoOrientation(int32_t orientation)
{
    std::shared_ptr<VQLPhotoView> page = getCurrentPhotoView();
    if (!page || !page->imageView()) {
        return;
    }
    std::optional<fw::ui::Image> shown = page->imageView()->image();
    if (!shown) {
        return;
    }
    std::optional<fw::ui::Image> upright = scaleAndRotateImage(*shown, shown->imageOrientation());
    std::optional<fw::ui::Image> turned = upright ? scaleAndRotateImage(*upright, orientation) : std::nullopt;
    if (turned) {
        page->setImage(turned, getMediaType(currentIndex_));
    }
}

// ---- Details and albums -----------------------------------------------------------------------

void VQLPhotoViewerViewController::showPhotoDetail()
{
    sendEvent("detail_player");
    VQLPhotoPtr photo = dataSource_ ? dataSource_->photoAtIndex(currentIndex_) : nullptr;
    std::shared_ptr<VQLDetailViewController> detail = VQLDetailViewController::initWithObject(photo);
    if (!detail) {
        return;
    }
    if (actionsOnPad() && detailView_) {
        // Just the detail's view goes into detailView_, so the controller is held here until
        // viewDetailDone releases it.
        detailViewcontroller_ = detail;
        detail->detailDelegate = std::static_pointer_cast<VQLDetailDelegate>(self());
        detail->view()->setFrame(VQLSceneHandler::getDetailRect(detail->getPadTotalHeight(), view()));
        detailView_->addSubview(detail->view());
        detailView_->setHidden(false);
        hideChrome();
        return;
    }
    if (auto nav = navigationController()) {
        nav->pushViewController(detail, true);
    }
}

// Undoes the pad branch of showPhotoDetail; each part is checked, so it may run with no detail
// open. The delegate is cleared first, so a detail still held elsewhere no longer calls back.
void VQLPhotoViewerViewController::viewDetailDone()
{
    if (detailView_) {
        for (const auto& subview : detailView_->subviews()) {
            subview->removeFromSuperview();
        }
        detailView_->setHidden(true);
    }
    if (detailViewcontroller_) {
        detailViewcontroller_->detailDelegate.reset();
    }
    detailViewcontroller_ = nullptr;
}

void VQLPhotoViewerViewController::didClickViewerControlPanelAbum(fw::ui::Button&)
{
    sendEvent("add_to_album_click_player");
    doAddToAlbum();
}

void VQLPhotoViewerViewController::doAddToAlbum()
{
    VQLPhotoPtr photo = getCurrentPhoto();
    std::shared_ptr<ContentScreenFactory> screens = AppViews::contentScreens();
    if (!photo || !screens) {
        return;
    }
    std::shared_ptr<fw::ui::ViewController> picker = screens->makeAddAlbumPicker({photo}, false);
    auto nav = navigationController();
    if (picker && nav) {
        nav->pushViewController(picker, true);
    }
}
