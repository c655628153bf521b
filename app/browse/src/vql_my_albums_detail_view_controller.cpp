/*
 * Shows the photos of one album in a grid and removes the selected ones from it, deleting them
 * from all photos as well if the user ticks that choice. Loading goes through the photo manager
 * and returns on the main queue, where the photos are put in place before the date filter is
 * renewed. The delete button leads to a confirmation whose answer picks one of two removals, and
 * both end in removeSelection. That method copies the selection, waits for the PC off the main
 * thread and then updates the screen.
 */
#include "vql_my_albums_detail_view_controller.h"

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_alert.h"
#include "fw_ui_controls.h"
#include "fw_ui_drawing.h"
#include "fw_ui_application.h"
#include "fw_ui_text.h"
#include "shell_functions.h"
#include "vql_error_alert_handler.h"
#include "vql_event_reporter.h"
#include "vql_photo.h"

using namespace fw::ui;

namespace {

std::string albumPageText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

constexpr double kCheckBoxLabelGap = 6;
constexpr double kCheckBoxLabelRise = 20;
constexpr double kCheckBoxLabelFontSize = 14;

} // namespace

// The album is set before the screen is handed out, so the caller never holds one without the
// album it passed in.
std::shared_ptr<VQLMyAlbumsDetailViewController> VQLMyAlbumsDetailViewController::initWithGridViewInAlbum(
    std::shared_ptr<VQLAlbum> album)
{
    std::shared_ptr<VQLMyAlbumsDetailViewController> screen(new VQLMyAlbumsDetailViewController());
    screen->initWithGridView();
    screen->setMyAlbum(std::move(album));
    return screen;
}

void VQLMyAlbumsDetailViewController::viewDidLoad()
{
    VQLGridViewController::viewDidLoad();
    // Set after the base's viewDidLoad, so it replaces whatever order the base chose; loadContent
    // passes it to the photo manager.
    sortFilter = 1;
}

// ---- the load -------------------------------------------------------------------------------

void VQLMyAlbumsDetailViewController::loadContent()
{
    // The date filter is read on entry, before the request starts, so a later change of filter
    // does not affect this load.
    const std::optional<std::string> filter = catalogueDateFilter();
    setRefreshTime(AppViews::photoManager()->getRefreshTimeForSyncFeature(kPhotosFeature));
    std::weak_ptr<VQLMyAlbumsDetailViewController> weak =
        std::static_pointer_cast<VQLMyAlbumsDetailViewController>(shared_from_this());
    // No place chosen is passed as nullopt, not as an empty name.
    const std::optional<std::string> place =
        placeFilterString.empty() ? std::nullopt : std::optional(placeFilterString);
    AppViews::photoManager()->getPhotosInAlbum(
        myAlbum(), sortFilter, false, filter, place, [weak](bool*, PhotoManagerView::PhotoList* photos) {
            // No list is a catalogue that could not be read: the photos on
            // show stay, and so do their dates.
            const bool read = photos != nullptr;
            // Copied inside the callback, because the photo list is a borrowed pointer and the
            // block below runs later.
            std::vector<ContentItem> items;
            if (photos) {
                items.assign(photos->begin(), photos->end());
            }
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, read, items = std::move(items)]() mutable {
                auto screen = weak.lock();
                if (!screen) {
                    return;
                }
                screen->endLoadContentWith(read, std::move(items));
                // An empty album still counts as read, so its dates are renewed as well.
                if (read) {
                    screen->updateDateFilter();
                }
            });
        });
}

// Fetches the dates for this album alone. If the photo manager has no answer, the dates already on
// show are kept; without an album nothing is asked.
void VQLMyAlbumsDetailViewController::updateDateFilter()
{
    std::shared_ptr<VQLAlbum> album = myAlbum();
    if (!album) {
        return;
    }
    std::optional<PhotoManagerView::DateFilterList> keys =
        AppViews::photoManager()->getAllPhotoDateFiltersWithCollectionId(album->collectionID.value_or(""));
    if (keys) {
        dateFilterArray = *keys;
        initDateFilterList(*keys);
    }
}

void VQLMyAlbumsDetailViewController::updateNavigationItem()
{
    // The base goes first, so outside select mode the left item set here is the one that remains.
    VQLGridViewController::updateNavigationItem();
    if (!isSelectedMode) {
        navigationItem()->setLeftBarButtonItem(leftButtonItem);
    }
}

std::vector<std::shared_ptr<BarButtonItem>> VQLMyAlbumsDetailViewController::getSelectModeButtonItems()
{
    // The base has to run first, since it sets up the delete item that is changed below.
    std::vector<std::shared_ptr<BarButtonItem>> items = VQLGridViewController::getSelectModeButtonItems();
    // The album's delete button asks its own question: the base's button
    // goes to this screen's confirmation instead of the delete sheet.
    if (auto button = deleteButtonItem ? std::dynamic_pointer_cast<Button>(deleteButtonItem->customView()) : nullptr) {
        auto self = std::static_pointer_cast<VQLMyAlbumsDetailViewController>(shared_from_this());
        // Every target the screen put on the button, the base's included.
        button->removeTarget(self, ControlEvent::touchUpInside);
        // Because the old targets were removed just before, one tap leads to one question even
        // when this runs again on the same button.
        button->addTarget(self, [](VQLMyAlbumsDetailViewController& screen, Control&) {
            screen.hidePopup();
            screen.deleteComfirm();
        }, ControlEvent::touchUpInside);
    }
    return items;
}

void VQLMyAlbumsDetailViewController::scrollViewWillBeginDragging(ScrollView& scrollView)
{
    VQLGridViewController::scrollViewWillBeginDragging(scrollView);
    // Only the first drag of this screen object is reported.
    if (!sendScrollEventOnce_) {
        VQLEventReporter::sendReport("sliding_inside_album", std::nullopt);
        sendScrollEventOnce_ = true;
    }
}

// ---- the removal confirmation ---------------------------------------------------------------

void VQLMyAlbumsDetailViewController::deleteComfirm()
{
    showConfirmDeletePhotosAlertView();
}

void VQLMyAlbumsDetailViewController::showConfirmDeletePhotosAlertView()
{
    // Each question starts with the box unticked, so the flag is cleared to match.
    isDeletePhotosFromAllPhotos_ = false;
    auto self = std::static_pointer_cast<VQLMyAlbumsDetailViewController>(shared_from_this());
    std::shared_ptr<VQAlertView> alert = VQAlertView::initWithTitle(
        std::nullopt, std::nullopt, std::static_pointer_cast<VQAlertViewDelegate>(self), albumPageText("STRING_CANCEL"),
        {albumPageText("STRING_OK")});
    alert->setTag(kRemoveConfirmTag);
    // The empty lines leave room for the check box and its label, which are laid over the message.
    const std::string message = fw::substitute(
        "%@\n\n\n\n", {fw::Value(albumPageText("STRING_THE_SELECTD_PHOTOS_WILL_BE_DELETED_FROM_THIS_ALBUM"))});

    auto checkBox = create<Button>();
    checkBox->setImage(imageNamed("ic_list_checkbox_off"), ControlState::normal);
    checkBox->setImage(imageNamed("ic_list_checkbox_on"), ControlState::selected);
    checkBox->setFrame(Rect::make(kCheckBoxX, kCheckBoxY, kCheckBoxSide, kCheckBoxSide));
    // The sender is the check box itself, as this handler is attached to nothing else.
    checkBox->addTarget(self, [](VQLMyAlbumsDetailViewController& screen, Control& sender) {
        screen.clickCheckBox(static_cast<Button&>(sender));
    }, ControlEvent::touchUpInside);
    alert->addAlertSubview(checkBox);

    auto label = create<Label>();
    label->setBackgroundColor(Color::clearColor());
    label->setFont(Font::systemFont(kCheckBoxLabelFontSize));
    label->setText(albumPageText("STRING_ALSO_DELETE_FROM_ALL_PHOTOS"));
    label->setNumberOfLines(0);
    // The label begins just right of the box and 20 above its top, so a text of several lines has
    // room beside it.
    label->setFrame(Rect::make(kCheckBoxX + kCheckBoxSide + kCheckBoxLabelGap, kCheckBoxY - kCheckBoxLabelRise,
                               kCheckBoxLabelWidth, kCheckBoxLabelHeight));
    alert->addAlertSubview(label);

    alert->setMessage(message);
    // Held weakly and set before the alert is shown, so that alertViewClickedButtonAtIndex can
    // tell this question from others.
    confirmAlert_ = alert;
    alert->show();
}

void VQLMyAlbumsDetailViewController::clickCheckBox(Button& checkBox)
{
    // The flag carries the choice to the answer; the button only mirrors it.
    isDeletePhotosFromAllPhotos_ = !isDeletePhotosFromAllPhotos_;
    checkBox.setSelected(isDeletePhotosFromAllPhotos_);
}

void VQLMyAlbumsDetailViewController::alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex)
{
    // Both the object and its tag have to match; an alert that fails either test goes to the base.
    if (&alert != confirmAlert_.lock().get() || alert.tag() != kRemoveConfirmTag) {
        VQLGridViewController::alertViewClickedButtonAtIndex(alert, buttonIndex);
        return;
    }
    // The question is over whichever button was pressed, so it is forgotten before the answer is
    // looked at.
    confirmAlert_.reset();
    // The cancel button is 0, OK the one after it.
    if (buttonIndex != 1) {
        return;
    }
    if (isDeletePhotosFromAllPhotos_) {
        removePhotosfromVirtaulAlbumAndDeletePhoto();
    } else {
        removePhotosfromVirtaulAlbum();
    }
}

// ---- the removal ----------------------------------------------------------------------------

void VQLMyAlbumsDetailViewController::removePhotosfromVirtaulAlbum()
{
    // Without a usable connection the user is told and the selection stays as it was.
    if (!VQLCanUseMobileNetwork()) {
        VQLErrorAlertHandler::showYourConnectionIsLost();
        return;
    }
    removeSelection(false);
}

void VQLMyAlbumsDetailViewController::removePhotosfromVirtaulAlbumAndDeletePhoto()
{
    // True makes removeSelection go on to delete the photos once they have left the album.
    removeSelection(true);
}

// Takes the photos out of the album on the PC. There are three outcomes: removed and done, removed
// with the deletion still to follow, or failed. With thenDelete set, a failed removal stops there
// and no photo is deleted.
void VQLMyAlbumsDetailViewController::removeSelection(bool thenDelete)
{
    // Taken here, on the main thread: a tap while the PC works changes the
    // screen's selection, not what is removed and counted.
    const std::vector<ContentItem> chosen = selectedArray;
    const std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
    std::shared_ptr<VQLAlbum> album = myAlbum();
    const std::string collectionId = album ? album->collectionID.value_or("") : "";
    showWaitingView();
    std::weak_ptr<VQLMyAlbumsDetailViewController> weak =
        std::static_pointer_cast<VQLMyAlbumsDetailViewController>(shared_from_this());
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, chosen, photos, collectionId, thenDelete] {
        const bool removed = AppViews::photoManager()->removePhoto(photos, collectionId, nullptr);
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, chosen, photos, removed, thenDelete] {
            auto screen = weak.lock();
            if (!screen) {
                return;
            }
            // Closed before the outcome is handled, because the deletion that may follow opens its
            // own waiting view.
            screen->dismissWaitingView();
            if (removed && thenDelete) {
                // The deletion works on the photos removed, with its own
                // waiting view and toast.
                screen->selectedArray = chosen;
                screen->deleteSelectedItems();
                // The toast, the end of select mode and the reload below belong to the plain
                // removal and are skipped here.
                return;
            }
            if (removed) {
                // The number is that of the photos sent for removal, taken from the copy and not
                // from the present selection.
                screen->showVQToast(fw::substitute(albumPageText("STRING_ITEMS_DELETED"),
                                                   {fw::Value(static_cast<uint64_t>(photos.size()))}));
            } else {
                screen->showRemovalProblem();
            }
            // Reached after a plain removal and after a failure; both leave select mode and reload
            // the grid.
            if (screen->isSelectedMode) {
                screen->setIsSelectedMode(false);
            }
            screen->reloadCollectionView();
        });
    });
}

void VQLMyAlbumsDetailViewController::showRemovalProblem()
{
    // The delegate is an empty weak pointer, so pressing OK calls nothing on this screen.
    auto alert = std::make_shared<fw::ui::AlertView>(albumPageText("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"), "",
                                                     std::weak_ptr<AlertViewDelegate>(), std::nullopt,
                                                     std::vector<std::string>{albumPageText("STRING_OK")});
    alert->show();
}
