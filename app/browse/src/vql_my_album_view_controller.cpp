/*
 * Runs the list of albums: it loads them through the photo manager, fills their rows, opens a
 * tapped one, and in select mode offers share, delete, slideshow, rename and details. Commands to
 * the PC leave the main thread with a weak reference to the tab and come back on the main queue,
 * where the tab is locked before it is touched. Their input comes from selectedArray and is copied
 * before that hop. Answers to dialogs are matched by object: nameAlert_ and confirmAlert_ hold the
 * question being asked, and a flag beside each says what OK will do.
 */
#include "vql_my_album_view_controller.h"

#include "pc_ids.h"

#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_alert.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_controls.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text.h"
#include "fw_ui_text_input.h"
#include "shell_functions.h"
#include "vql_browse_content_screens.h"
#include "vql_cell.h"
#include "vql_error_alert_handler.h"
#include "vql_event_reporter.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"

using namespace fw::ui;

namespace {

std::string tabText(const char* key)
{
    return browse::localizedText(key);
}

using browse::countText;

// These place the check box inside the delete alert; the label's frame is worked out from them in
// showConfirmDeleteAlbumAlertView, so moving the box moves its label too.
constexpr double kAlbumCheckX = 30;
constexpr double kAlbumCheckY = 70;
constexpr double kAlbumCheckSide = 24;
constexpr double kAlbumCheckLabelGap = 6;
constexpr double kAlbumCheckLabelRise = 20;
constexpr double kAlbumCheckLabelWidth = 180;
constexpr double kAlbumCheckLabelHeight = 64;
constexpr double kAlbumCheckLabelFontSize = 14;

} // namespace

// initWithListView runs on an object that already has a shared owner, so shared_from_this can be
// used from that point on.
std::shared_ptr<VQLMyAlbumViewController> VQLMyAlbumViewController::make()
{
    std::shared_ptr<VQLMyAlbumViewController> tab(new VQLMyAlbumViewController());
    tab->initWithListView();
    return tab;
}

// ---- life cycle -----------------------------------------------------------------------------

void VQLMyAlbumViewController::viewDidLoad()
{
    VQLListViewController::viewDidLoad();
    // Set after the base has run, so this is the title that updateNavigationTitle finds.
    navigationTitle = tabText("STRING_ALBUMS");
    updateNavigationTitle();
}

// Each appearance builds a new create button and bar item, so leftButtonItem refers to the newest
// one. The two status handlers below compare the bar's left item with it before they change
// anything.
void VQLMyAlbumViewController::viewWillAppear(bool animated)
{
    VQLListViewController::viewWillAppear(animated);
    createButton_ = create<Button>();
    createButton_->setFrame(Rect::make(0, 0, kCreateButtonSide, kCreateButtonSide));
    createButton_->setImage(imageNamed("ic_add"), ControlState::normal);
    // The handler captures nothing: the tab is handed to it as an argument, so the lambda itself
    // adds no reference that could keep the tab alive.
    createButton_->addTarget(std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this()),
                             [](VQLMyAlbumViewController& tab, Control&) { tab.createAlbum(); },
                             ControlEvent::touchUpInside);
    leftButtonItem = BarButtonItem::withCustomView(createButton_);
    leftButtonItem->setEnabled(checkCloudPCStatus());
    // In select mode the item in the bar stays as it is; the new one is only kept in
    // leftButtonItem.
    if (!isSelectedMode) {
        navigationItem()->setLeftBarButtonItem(leftButtonItem);
    }
}

// Asks for the albums in the current sort order, narrowed to a place when one is set. The answer
// is turned into content items inside the callback and handed to endLoadContentWith on the main
// queue, together with whether the catalogue could be read at all. An album list that is present
// but empty counts as read.
void VQLMyAlbumViewController::loadContent()
{
    setRefreshTime(AppViews::photoManager()->getRefreshTimeForSyncFeature(kPhotosFeature));
    std::weak_ptr<VQLMyAlbumViewController> weak =
        std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    // An empty filter string means no filter, so it is passed on as nullopt and not as a place
    // with an empty name.
    const std::optional<std::string> place =
        placeFilterString.empty() ? std::nullopt : std::optional(placeFilterString);
    AppViews::photoManager()->getAllAlbumsSortBy(
        sortFilter, false, std::nullopt, place, [weak](bool*, PhotoManagerView::AlbumList* albums) {
            // No list is a catalogue that could not be read: the albums on
            // show stay.
            const bool read = albums != nullptr;
            // The list arrives as a borrowed pointer and the block below runs later, so the
            // entries are copied here. The block is mutable so that it can move them on without a
            // second copy.
            std::vector<ContentItem> items;
            if (albums) {
                items.assign(albums->begin(), albums->end());
            }
            // Unlike the list base, no create tile leads the list on a tablet.
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, read, items = std::move(items)]() mutable {
                // The tab may have been closed while the catalogue was read; the result is then
                // dropped.
                auto tab = weak.lock();
                if (!tab) {
                    return;
                }
                tab->endLoadContentWith(read, std::move(items));
            });
        });
}

// On a phone sizeForItemAtIndexPath takes the row width from the collection's frame, so sizes
// worked out before a rotation no longer fit and the rows are reloaded.
void VQLMyAlbumViewController::willAnimateRotationToInterfaceOrientation(int orientation, double duration)
{
    VQLListViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
    reloadCollectionView();
}

// ---- rows -----------------------------------------------------------------------------------

bool VQLMyAlbumViewController::isNeedShowDownloadButton(const std::shared_ptr<VQLAlbum>& album)
{
    // Photos and videos are added up on each side before they are compared. With 10 photos and 2
    // videos, of which 10 and 1 are downloaded, 12 != 11 keeps the button; once the second video
    // is there, 12 == 12 hides it. The base can still refuse the button whatever the counts say.
    return VQLListViewController::isNeedShowDownloadButton(album) &&
           album->photoCount + album->videoCount != album->photoDownloadCount + album->videoDownloadCount;
}

// The base makes the cell and this override fills it as an album row. If the cell is of another
// type, the index is past the end or the item holds no album, the base's cell is returned as it
// came.
std::shared_ptr<CollectionViewCell> VQLMyAlbumViewController::cellForItemAtIndexPath(CollectionView& collection,
                                                                                     const IndexPath& indexPath)
{
    std::shared_ptr<CollectionViewCell> made = VQLListViewController::cellForItemAtIndexPath(collection, indexPath);
    auto cell = std::dynamic_pointer_cast<VQLCell>(made);
    // A local copy: found and album point into it, so it has to live until the row is filled.
    const std::vector<ContentItem> items = dataSource();
    if (!cell || indexPath.item() >= items.size()) {
        return made;
    }
    const auto* found = std::get_if<std::shared_ptr<VQLAlbum>>(&items[indexPath.item()]);
    if (!found || !*found) {
        return made;
    }
    const std::shared_ptr<VQLAlbum>& album = *found;
    fillAlbumRow(*cell, album, album->albumName().value_or(""));
    // Status 3 is for albums without a download button. The others get 0 when both the PC and the
    // network check pass, and 4 as soon as one of them fails.
    if (!isNeedShowDownloadButton(album)) {
        cell->setStatus(3);
    } else {
        cell->setStatus(checkCloudPCStatus() && checkNetworkStatus() ? 0 : 4);
    }
    return made;
}

// In select mode a tap changes the selection and opens nothing. Otherwise the item is checked
// before the report is sent, so a tap on a stale index or on something that is not an album is not
// counted as a view.
void VQLMyAlbumViewController::didSelectItemAtIndexPath(CollectionView&, const IndexPath& indexPath)
{
    if (isSelectedMode) {
        selectItemInSelectMode(indexPath);
        return;
    }
    const std::vector<ContentItem> items = dataSource();
    if (indexPath.item() >= items.size()) {
        return;
    }
    const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&items[indexPath.item()]);
    if (!album || !*album) {
        return;
    }
    VQLEventReporter::sendReport("album_view", std::nullopt);
    std::shared_ptr<ViewController> page = AppViews::contentScreens()->makeMyAlbumsDetail(*album);
    // The page is pushed only when it could be made and the tab sits in a navigation controller.
    if (auto nav = navigationController(); page && nav) {
        nav->pushViewController(page, true);
    }
}

// A phone row fills the collection's current width at a fixed height; on a tablet the base
// decides.
std::optional<Size> VQLMyAlbumViewController::sizeForItemAtIndexPath(CollectionView& collection,
                                                                     const IndexPath& indexPath)
{
    if (browse::onTablet()) {
        return VQLListViewController::sizeForItemAtIndexPath(collection, indexPath);
    }
    return Size{collection.frame().width(), kPhoneRowHeight};
}

// ---- the tool bar and the More sheet --------------------------------------------------------

std::vector<std::shared_ptr<BarButtonItem>> VQLMyAlbumViewController::getSelectModeButtonItems()
{
    auto self = std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    // Makes a button the first time its slot is empty and reuses it afterwards. Images and target
    // are therefore set once, and a second call does not stack another handler on the same button.
    // The bar item around it is new on each call. The action is captured by value because the
    // handler outlives this helper.
    auto button = [&](std::shared_ptr<Button>& slot, const std::string& image, bool fit,
                      void (VQLMyAlbumViewController::*action)()) {
        if (!slot) {
            slot = create<Button>();
            slot->setFrame(Rect::make(0, 0, kToolButtonSide, kToolButtonSide));
            slot->setImage(imageNamed(image + "_n"), ControlState::normal);
            slot->setImage(imageNamed(image + "_p"), ControlState::highlighted);
            if (fit) {
                slot->imageView()->setContentMode(ContentMode::scaleAspectFit);
            }
            slot->addTarget(self, [action](VQLMyAlbumViewController& tab, Control&) { (tab.*action)(); },
                            ControlEvent::touchUpInside);
        }
        auto item = BarButtonItem::withCustomView(slot);
        // Starts disabled; updateToolBarStatusInSelectMode turns it on when the selection allows
        // its action.
        item->setEnabled(false);
        return item;
    };
    shareBarButtonItem = button(albumShareButton_, "ic_share", true, &VQLMyAlbumViewController::shareButtonTouchUp);
    // The tab's delete asks its own question (with the albums' photos or not).
    deleteButtonItem = button(albumDeleteButton_, "ic_delete", true, &VQLMyAlbumViewController::deleteButtonTapped);
    slideshowButtonItem =
        button(slideshowButton_, "ic_slideshow", true, &VQLMyAlbumViewController::startSlideshow);
    moreButtonItem = button(albumMoreButton_, "ic_more", false, &VQLMyAlbumViewController::moreButtonTouchUp);
    return browse::toolBarRow({shareBarButtonItem, deleteButtonItem, slideshowButtonItem, moreButtonItem});
}

void VQLMyAlbumViewController::deleteButtonTapped()
{
    // An open popup is closed before the question comes up.
    hidePopup();
    deleteComfirm();
}

// Decides each tool bar item from the selection, the network and the PC. With two albums holding 5
// photos and no network, only the slideshow is enabled: delete and share need the network, and
// More needs exactly one album.
void VQLMyAlbumViewController::updateToolBarStatusInSelectMode()
{
    const size_t n = selectedArray.size();
    // With nothing selected these defaults stand, and neither the photo count nor the PC status is
    // asked for.
    int64_t p = 0;
    bool pc = false;
    if (n > 0) {
        p = getSelectPhotosCount();
        pc = checkCloudPCStatus();
    }
    const bool net = checkNetworkStatus();
    // The items are empty until getSelectModeButtonItems has built them, so a missing one is
    // skipped.
    auto enable = [](const std::shared_ptr<BarButtonItem>& item, bool on) {
        if (item) {
            item->setEnabled(on);
        }
    };
    enable(deleteButtonItem, net && n > 0 && pc);
    enable(shareBarButtonItem, net && n > 0 && p != 0);
    enable(moreButtonItem, n == 1);
    enable(slideshowButtonItem, n > 0 && p > 0);
    if (auto nav = navigationController()) {
        nav->toolbar()->setNeedsLayout();
    }
}

void VQLMyAlbumViewController::moreButtonTouchUp()
{
    hidePopup();
    auto self = std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>("", std::static_pointer_cast<ActionSheetDelegate>(self), std::nullopt,
                                               std::nullopt, std::vector<std::string>{});
    // Keyed by the index that the sheet returns for each button, so the details entry keeps its
    // action whether or not rename was added before it.
    std::map<int64_t, MenuAction> actions;
    if (selectedArray.size() == 1) {
        if (checkCloudPCStatus() && checkNetworkStatus()) {
            // The rename number travels as a MenuAction through the shared sheet handling, and
            // performMenuAction recognises it by that number. The entry is offered only while the
            // PC and the network are both available.
            actions[sheet->addButtonWithTitle(tabText("STRING_RENAME"))] = static_cast<MenuAction>(kRenameAction);
        }
        actions[sheet->addButtonWithTitle(tabText("STRING_DETAIL_TITLE"))] = MenuAction::detail;
    }
    sheet->setTag(kMoreMenuTag);
    if (!browse::onTablet()) {
        // Added after the other buttons and left out of the action map, so choosing it maps to no
        // action.
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(tabText("STRING_CANCEL")));
    }
    showActionSheet(sheet, std::move(actions), moreButtonItem);
}

void VQLMyAlbumViewController::performMenuAction(MenuAction action)
{
    // Rename belongs to this tab, so it is picked out before the base gets to see the value.
    if (static_cast<int32_t>(action) == kRenameAction) {
        renameAlbumName();
        return;
    }
    VQLListViewController::performMenuAction(action);
}

void VQLMyAlbumViewController::handleCloudPCStatusChange()
{
    VQLListViewController::handleCloudPCStatusChange();
    onMain([](VQLViewController& screen) {
        // The bar may hold another left item, for example in select mode; only the create button's
        // own item is changed.
        if (auto left = screen.navigationItem()->leftBarButtonItem(); left && left == screen.leftButtonItem) {
            left->setEnabled(screen.checkCloudPCStatus());
        }
    });
}

// Uses the same guard as the PC status handler, so a left item that is not the create button's
// keeps its state.
void VQLMyAlbumViewController::handleNetworkStatusChange()
{
    VQLListViewController::handleNetworkStatusChange();
    onMain([](VQLViewController& screen) {
        if (auto left = screen.navigationItem()->leftBarButtonItem(); left && left == screen.leftButtonItem) {
            left->setEnabled(screen.checkNetworkStatus());
        }
    });
}

void VQLMyAlbumViewController::scrollViewWillBeginDragging(ScrollView& scrollView)
{
    VQLListViewController::scrollViewWillBeginDragging(scrollView);
    // The flag stays set after the first drag, so later drags of the same screen object send no
    // further report.
    if (!sendEventOnce_) {
        VQLEventReporter::sendReport("sliding_my_album", std::nullopt);
        sendEventOnce_ = true;
    }
}

// ---- create and rename ----------------------------------------------------------------------

std::vector<std::shared_ptr<VQLAlbum>> VQLMyAlbumViewController::selectedAlbums() const
{
    // Keeps the order of the selection and leaves out entries that are not albums or are null, so
    // callers can dereference each result without a check. The list is a copy, but the albums in
    // it are the shared objects that the rows show too.
    std::vector<std::shared_ptr<VQLAlbum>> albums;
    for (const ContentItem& item : selectedArray) {
        if (const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&item); album && *album) {
            albums.push_back(*album);
        }
    }
    return albums;
}

// Searches the list held by the screen, without asking the PC. The comparison is exact, so "Trip"
// and "trip" are two names, and an album that has no name matches nothing, not even an empty text.
bool VQLMyAlbumViewController::checkIsAlbumExist(const std::string& name) const
{
    for (const ContentItem& item : dataSource()) {
        const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&item);
        if (album && *album && (*album)->albumName() == name) {
            return true;
        }
    }
    return false;
}

// No reference to this alert is kept, so pressing its button cannot be mistaken for an answer to
// the name question.
void VQLMyAlbumViewController::showPlainAlert(const std::string& title)
{
    makeSystemAlert(title, std::nullopt, {tabText("STRING_OK")})->show();
}

void VQLMyAlbumViewController::showAlbumIsExist()
{
    showPlainAlert(kAlbumExistTitle);
}

// Only asks for the name. The answer comes to clickedButtonAtIndex, which passes it to
// nameAnswered. Create and rename share nameAlert_, and nameAlertCreates_ records which of them
// asked.
void VQLMyAlbumViewController::createAlbum()
{
    nameAlert_ = makeSystemAlert(tabText("STRING_CREATE_ALBUM"), tabText("STRING_CANCEL"), {tabText("STRING_OK")});
    nameAlert_->setAlertViewStyle(AlertViewStyle::plainTextInput);
    nameAlert_->setTag(kCreateAlbumTag);
    // Set before the alert is shown, so the answer finds the right branch.
    nameAlertCreates_ = true;
    nameAlert_->show();
}

void VQLMyAlbumViewController::renameAlbumName()
{
    nameAlert_ = makeSystemAlert(tabText("STRING_RENAME"), tabText("STRING_CANCEL"), {tabText("STRING_OK")});
    nameAlert_->setAlertViewStyle(AlertViewStyle::plainTextInput);
    nameAlert_->setTag(kRenameAlbumTag);
    // Sends the answer to the rename branch of nameAnswered, which works on the first selected
    // album.
    nameAlertCreates_ = false;
    nameAlert_->show();
}

bool VQLMyAlbumViewController::alertViewShouldEnableFirstOtherButton(AlertView& alert)
{
    if (&alert == nameAlert_.get()) {
        // Any name the PC's album program takes; an empty one goes on to
        // the answer, which says so.
        std::shared_ptr<TextField> field = alert.textFieldAtIndex(0);
        // An alert without a text field is treated like an empty text.
        const std::string text = field ? field->text() : std::string();
        return text.empty() || isPcSafeAlbumName(text);
    }
    return VQLListViewController::alertViewShouldEnableFirstOtherButton(alert);
}

void VQLMyAlbumViewController::clickedButtonAtIndex(AlertView& alert, int64_t buttonIndex)
{
    // Another alert than the name question is the base's to answer.
    if (&alert != nameAlert_.get()) {
        VQLListViewController::clickedButtonAtIndex(alert, buttonIndex);
        return;
    }
    // Moving the pointer out ends the question whichever button was pressed, while answered keeps
    // the alert alive so that its button index and text can still be read. A new name alert can
    // then be stored without touching this one.
    std::shared_ptr<AlertView> answered = std::move(nameAlert_);
    if (buttonIndex != answered->firstOtherButtonIndex()) {
        return; // cancel
    }
    std::shared_ptr<TextField> field = answered->textFieldAtIndex(0);
    nameAnswered(nameAlertCreates_, field ? field->text() : std::string());
}

// Acts on the name given. For a new album nothing is sent to the PC here: the name goes to the
// photo picker. For a rename the first selected album is used, and an empty selection ends the
// matter.
void VQLMyAlbumViewController::nameAnswered(bool create, const std::string& name)
{
    if (create) {
        if (!getNetworkStatus()) {
            return;
        }
        if (checkIsAlbumExist(name)) {
            dismissWaitingView();
            showAlbumIsExist();
            return;
        }
        // The album is made with the photos the user picks for it.
        std::shared_ptr<ViewController> picker = AppViews::contentScreens()->makeAllPhotoAddToAlbum(name);
        std::shared_ptr<NavigationController> nav = navigationController();
        if (picker && nav) {
            // The picker gets a navigation controller of its own and is presented over the tab.
            // Nothing has to happen once it is up, hence the empty completion.
            nav->presentViewController(NavigationController::initWithRootViewController(picker), true, [] {});
        }
        return;
    }
    std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    if (albums.empty()) {
        return;
    }
    // From here each way out has to close the waiting view: the duplicate branch does it at once,
    // and renameAlbum does it when the PC has answered.
    showWaitingView();
    // The album being renamed is in the list as well, so entering its present name counts as
    // taken.
    if (checkIsAlbumExist(name)) {
        dismissWaitingView();
        showAlbumIsExist();
        return;
    }
    renameAlbum(albums.front(), name);
}

// Creates the album on the PC and reports the outcome. A collection id in the reply means success
// and leads to a toast; no id leads to an alert. Without a name nothing is sent.
void VQLMyAlbumViewController::createNewVirtualAlbum(const std::optional<std::string>& name)
{
    if (!name) {
        return;
    }
    std::weak_ptr<VQLMyAlbumViewController> weak =
        std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    // The command waits for the PC: never on the main queue.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, name = *name] {
        const std::optional<std::string> collectionId = AppViews::photoManager()->createNewVirtualAlbum(name);
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, name, collectionId] {
            auto tab = weak.lock();
            if (!tab) {
                return;
            }
            std::string text = tabText("STRING_ALBUM_CREATED");
            // The placeholder is 6 characters long, which is the length replaced. In a text such
            // as "Album %name% created" it starts at 6, and the name Rome gives "Album Rome
            // created". A text without the placeholder is shown unchanged.
            if (size_t at = text.find("%name%"); at != std::string::npos) {
                text.replace(at, 6, name);
            }
            if (collectionId) {
                tab->showVQToast(text);
            } else {
                tab->showPlainAlert(fw::substitute("%@ %@", {fw::Value(text), fw::Value(tabText("STRING_FAIL"))}));
            }
            tab->finishAlbumCommand();
        });
    });
}

void VQLMyAlbumViewController::renameAlbum(const std::shared_ptr<VQLAlbum>& album, const std::string& name)
{
    std::weak_ptr<VQLMyAlbumViewController> weak =
        std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    // Only the id and the new name go to the worker, so it does not read the album object while
    // the main thread may be using it.
    const std::string collectionId = album ? album->collectionID.value_or("") : "";
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, collectionId, name] {
        // False when the PC refused any part of it.
        const bool renamed = AppViews::photoManager()->renameVirtualAlbum(collectionId, name);
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, name, renamed] {
            auto tab = weak.lock();
            if (!tab) {
                return;
            }
            // The waiting view goes first: a toast finds its place in the
            // tab's own window.
            tab->dismissWaitingView();
            if (renamed) {
                tab->showVQToast(fw::substitute("%@ %@ %@!", {fw::Value(tabText("STRING_ALBUM")), fw::Value(name),
                                                              fw::Value(tabText("STRING_RENAME"))}));
            } else {
                tab->showPlainAlert("Rename Album Error");
            }
            tab->finishAlbumCommand();
        });
    });
}

// The common end of create and rename, run on the main queue after success and failure alike. A
// rename starts from a selection, so select mode is closed here; a create may find it already off.
void VQLMyAlbumViewController::finishAlbumCommand()
{
    dismissWaitingView();
    reloadCollectionView();
    if (isSelectedMode) {
        setIsSelectedMode(false);
    }
}

// ---- delete ---------------------------------------------------------------------------------

void VQLMyAlbumViewController::deleteComfirm()
{
    const std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    // One album with content is enough to offer the check box: item counts of 0 and 3 show it, 0
    // and 0 do not. The entries can be dereferenced because selectedAlbums leaves out nulls.
    const bool hasItems = std::any_of(albums.begin(), albums.end(), [](const auto& a) { return a->itemCount > 0; });
    showConfirmDeleteAlbumAlertView(hasItems);
}

void VQLMyAlbumViewController::showConfirmDeleteAlbumAlertView(bool hasItems)
{
    // Cleared for each new question, so a tick from an earlier, cancelled alert does not carry
    // over to a box that starts out unticked.
    isDeletePhotosOfAlbum_ = false;
    auto self = std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    std::shared_ptr<VQAlertView> alert =
        VQAlertView::initWithTitle(std::nullopt, std::nullopt, std::static_pointer_cast<VQAlertViewDelegate>(self),
                                   tabText("STRING_CANCEL"), {tabText("STRING_OK")});
    alert->setTag(kDeleteConfirmTag);
    const std::string question = tabText("STRING_THE_SELECTED_ALBUM_WILL_BE_DELETED_FROM_MY_ALBUMS");
    if (hasItems) {
        // The empty lines make room for the check box's row.
        alert->setMessage(fw::substitute("%@\n\n\n\n", {fw::Value(question)}));
        auto checkBox = create<Button>();
        checkBox->setImage(imageNamed("ic_list_checkbox_off"), ControlState::normal);
        checkBox->setImage(imageNamed("ic_list_checkbox_on"), ControlState::selected);
        checkBox->setFrame(Rect::make(kAlbumCheckX, kAlbumCheckY, kAlbumCheckSide, kAlbumCheckSide));
        // This handler is attached to the check box alone, so the sender is a Button and the cast
        // holds.
        checkBox->addTarget(self, [](VQLMyAlbumViewController& tab, Control& sender) {
            tab.clickCheckBox(static_cast<Button&>(sender));
        }, ControlEvent::touchUpInside);
        alert->addAlertSubview(checkBox);
        auto label = create<Label>();
        label->setBackgroundColor(Color::clearColor());
        label->setFont(Font::systemFont(kAlbumCheckLabelFontSize));
        label->setNumberOfLines(0);
        label->setText(tabText("STRING_ALSO_DELETE_FROM_ALL_PHOTOS"));
        // The label starts at x = 30 + 24 + 6 = 60 and y = 70 - 20 = 50. Being 64 high it is
        // centred at 82, which is also the middle of the box (70 + 12), so several lines of text
        // stay level with it.
        label->setFrame(Rect::make(kAlbumCheckX + kAlbumCheckSide + kAlbumCheckLabelGap, kAlbumCheckY - kAlbumCheckLabelRise,
                                   kAlbumCheckLabelWidth, kAlbumCheckLabelHeight));
        alert->addAlertSubview(label);
    } else {
        alert->setMessage(fw::substitute("%@\n", {fw::Value(question)}));
    }
    // Only a weak reference, so the tab does not keep the alert alive. It is stored before the
    // alert is shown so that the answer can be matched.
    confirmAlert_ = alert;
    alert->show();
}

// The flag is what the delete reads later; the button's look is set from it, so the two cannot
// drift apart.
void VQLMyAlbumViewController::clickCheckBox(Button& checkBox)
{
    isDeletePhotosOfAlbum_ = !isDeletePhotosOfAlbum_;
    checkBox.setSelected(isDeletePhotosOfAlbum_);
}

void VQLMyAlbumViewController::alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex)
{
    // If the question is already gone, lock gives null, which equals no alert, and the base
    // handles the call.
    if (&alert != confirmAlert_.lock().get()) {
        VQLListViewController::alertViewClickedButtonAtIndex(alert, buttonIndex);
        return;
    }
    confirmAlert_.reset();
    // Cancel is 0, OK the one after it.
    if (buttonIndex != 1) {
        return;
    }
    VQLEventReporter::sendReport("album_delete", std::nullopt);
    // The tick decides between removing the albums alone and removing their photos too.
    if (isDeletePhotosOfAlbum_) {
        deleteVirtaulAlbumAndPhoto();
    } else {
        deleteVirtaulAlbum();
    }
}

void VQLMyAlbumViewController::deleteVirtaulAlbum()
{
    // Copied on the main thread, so later changes to the selection do not alter what is deleted or
    // counted.
    const std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    showWaitingView();
    std::weak_ptr<VQLMyAlbumViewController> weak =
        std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, albums] {
        // False when any album failed: the user is told of the problem.
        const bool deleted = AppViews::photoManager()->deleteVirtualAlbum(albums, nullptr);
        // The count is the number of albums asked for. It is shown only on success, when none of
        // them failed.
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, deleted, count = static_cast<int64_t>(albums.size())] {
            auto tab = weak.lock();
            if (!tab) {
                return;
            }
            tab->dismissWaitingView();
            if (deleted) {
                tab->showVQToast(countText("STRING_ITEMS_DELETED", count));
            } else {
                tab->showPlainAlert(tabText("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"));
            }
            // Select mode ends and the list is reloaded after a failure too, since some of the
            // albums may have been deleted.
            if (tab->isSelectedMode) {
                tab->cancelSelectionMode();
            }
            tab->reloadCollectionView();
        });
    });
}

// Works in a fixed order: the albums go first, then each photo's download and offline copy, and
// last the photos themselves. The waiting view stays up until the photo deletion reports back or
// is refused.
void VQLMyAlbumViewController::deleteVirtaulAlbumAndPhoto()
{
    if (!VQLCanUseMobileNetwork()) {
        VQLErrorAlertHandler::showYourConnectionIsLost();
        return;
    }
    showWaitingView();
    // Both lists are needed before the worker starts, because select mode is cancelled below while
    // the photos are still to be deleted.
    const std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    const std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
    std::weak_ptr<VQLMyAlbumViewController> weak =
        std::static_pointer_cast<VQLMyAlbumViewController>(shared_from_this());
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, albums, photos] {
        auto manager = AppViews::photoManager();
        if (!manager->deleteVirtualAlbum(albums, nullptr)) {
            // The photos go all the same.
            VQLLOG("deleting %zu albums failed", albums.size());
        }
        for (const std::shared_ptr<VQLPhoto>& photo : photos) {
            // The download is cancelled before the offline copy is given up. A photo with status 0
            // skips the second step.
            manager->cancelDownloadPhoto(photo);
            if (photo->downloadStatus() != 0) {
                manager->makeUnavailableOfflineForPhoto(photo);
            }
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
            // The selection is closed without waiting for the photos to be deleted.
            if (auto tab = weak.lock(); tab && tab->isSelectedMode) {
                tab->cancelSelectionMode();
            }
        });
        const auto asked = static_cast<int32_t>(photos.size());
        // Takes the number really deleted and compares it with the number asked for. With 5 asked
        // and 3 deleted, the problem alert appears and the toast still reports 3. Each use goes
        // through the main queue because it touches the screen.
        auto finish = [weak, asked](int32_t deleted) {
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, asked, deleted] {
                auto tab = weak.lock();
                if (!tab) {
                    return;
                }
                if (deleted != asked) {
                    tab->showPlainAlert(tabText("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"));
                }
                tab->dismissWaitingView();
                tab->reloadCollectionView();
                // Counts of 0 and 1 take the first text, 2 and above the second.
                tab->showVQToast(countText(deleted < 2 ? "STRING_REMOVE_ITEM" : "STRING_ITEMS_DELETED", deleted));
            });
        };
        if (!VQLPhotoHandler::deletePhotos(photos, finish)) {
            // Refused with the handler's own alert: only the waiting view closes.
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
                if (auto tab = weak.lock()) {
                    tab->dismissWaitingView();
                }
            });
        }
    });
}

// ---- download, share, kept copies -----------------------------------------------------------

void VQLMyAlbumViewController::download()
{
    // Checked first, so the counts below are not changed when no download can start.
    if (!checkNetworkAndCloudPCStatus()) {
        return;
    }
    // Until the next load the cells stop offering what is about to be
    // queued; the list is not loaded again here, unlike the list base.
    for (const std::shared_ptr<VQLAlbum>& album : selectedAlbums()) {
        // These are the sums that isNeedShowDownloadButton compares. An album with 12 photos and 4
        // downloaded becomes 12 == 12, so its button is no longer offered.
        album->photoDownloadCount = album->photoCount;
        album->videoDownloadCount = album->videoCount;
    }
    // The qualified name skips the list base's own download, which would load the list again and
    // overwrite the counts just set.
    VQLViewController::download();
}

void VQLMyAlbumViewController::doOrvoShare()
{
    doOrvoShareAlbums(selectedAlbums());
}

void VQLMyAlbumViewController::removeCache()
{
    // The base does the removal; the refresh that follows lets the rows show the new state.
    VQLListViewController::removeCache();
    refreshContent();
}

// The Albums tab of the main tab bar.
std::shared_ptr<ViewController> VQLBrowseContentScreens::makeMyAlbumScreen()
{
    return VQLMyAlbumViewController::make();
}
