// Selection mode and the bars around it: the navigation items of both
// modes, the tool bar and when each of its buttons works, the more menu,
// the delete confirmation, the detail page, saving shared photos and the
// one dismissal handler of the screen's sheets. A sheet's choice is told by
// the sheet object and the button index (the actions kept when the sheet
// was shown), never by its title.
#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "vq_buttons.h"
#include "vql_error_alert_handler.h"
#include "manager_views.h"
#include "vql_event_reporter.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"
#include "shell_functions.h"
#include "vql_scene_handler.h"
#include "vql_setting_view_controller.h"
#include "vql_share_group.h"
#include "vql_view_controller.h"

using namespace fw::ui;

namespace {

std::string selectionText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

bool selectionOnTablet()
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
}

void sendEvent(const char* action)
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string(action), std::nullopt, std::nullopt);
}

constexpr double kCancelTitleFontSize = 16;

} // namespace

// ---- the mode -------------------------------------------------------------------------------

void VQLViewController::setIsSelectedMode(bool mode)
{
    // Setting the mode it already has changes nothing: without this return, a repeated call with
    // true would clear what the user has selected.
    if (mode == isSelectedMode) {
        return;
    }
    // The flag has to change before the calls below, because updateToolBar, updateNavigationTitle
    // and updateNavigationItem each read it to decide what to build.
    isSelectedMode = mode;
    if (auto collection = collectionView()) {
        collection->setAllowsMultipleSelection(mode);
    }
    closePopover();
    std::shared_ptr<TabBarController> tabs = tabBarController();
    if (mode) {
        selectedArray.clear();
        shareItemNeedDownloadArray.clear();
        updateFilterView(false);
        // This runs before updateToolBar has built the tool bar's items for this entry, so the
        // enabling it triggers may meet empty or old items. The pass inside updateToolBar sets the
        // final states.
        updateSelectButtonTitle();
        if (tabs) {
            setTabbarHidden(*tabs, true, false);
        }
    } else {
        shareItemNeedDownloadArray.clear();
        selectedArray.clear();
        hidePopup();
        closePopover();
        updateFilterView(true);
        if (tabs) {
            setTabbarHidden(*tabs, false, true);
        }
    }
    updateToolBar();
    updateNavigationTitle();
    updateNavigationItem();
    reloadCollectionView();
}

// Toggles the mode, so calling it while selecting leaves selection mode. The shareToType of 2
// matters to a later delete: deleteSelectedItems leaves out cloud videos only when the value is 0.
void VQLViewController::setSelectMode()
{
    setIsSelectedMode(!isSelectedMode);
    shareToType = 2;
}

void VQLViewController::didClickSelectButton()
{
    hidePopup();
    setSelectMode();
}

// A long press anywhere in the collection toggles selection mode; the row under the finger is only
// logged and does not become selected.
void VQLViewController::handleLongPress(GestureRecognizer& recognizer)
{
    // A long press reports further states while the finger moves and lifts. Acting on began alone
    // makes one press toggle the mode once instead of switching it back and forth.
    if (recognizer.state() != GestureRecognizerState::began) {
        return;
    }
    auto collection = collectionView();
    std::optional<IndexPath> pressed;
    if (collection) {
        pressed = collection->indexPathForItemAtPoint(recognizer.locationInView(collection.get()));
    }
    if (pressed) {
        VQLLOG("long press on table view at row %zu", pressed->item());
    } else {
        VQLLOG("long press on table view but not on a row");
    }
    setSelectMode();
}

void VQLViewController::cancelSelectionMode()
{
    setIsSelectedMode(false);
    // Needed even though updateNavigationItem also restores this item: setIsSelectedMode returns
    // early when the mode is already off, and the left button is still put back here.
    navigationItem()->setLeftBarButtonItem(leftButtonItem);
}

// Flips one item. The cell on screen says whether the item was selected, selectedArray is then
// brought in line with it, and the title and buttons are refreshed last because they are computed
// from the array.
void VQLViewController::selectItemInSelectMode(const IndexPath& indexPath)
{
    auto collection = collectionView();
    auto cell = collection ? std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(indexPath)) : nullptr;
    // A cell off the screen counts as not selected: its item is added.
    const bool selected = cell ? !cell->isSelected() : true;
    if (cell) {
        cell->setIsSelected(selected);
    }
    const std::vector<ContentItem> items = dataSource();
    // The path is checked against the list as it is now; a path past its end leaves selectedArray
    // unchanged.
    if (indexPath.item() < items.size()) {
        setItemSelected(items[indexPath.item()], selected);
    }
    updateNavigationTitle();
    updateSelectButtonTitle();
}

// Compares by content rather than by pointer, so an item still matches after a refresh has put a
// new object in its place. Items of different kinds never match, and a null pointer matches
// nothing, not even another null.
bool VQLViewController::isSameItem(const ContentItem& chosen, const ContentItem& item)
{
    if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&chosen)) {
        const auto* other = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
        return *photo && other && *other && (*photo)->isEqual(**other);
    }
    if (const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&chosen)) {
        const auto* other = std::get_if<std::shared_ptr<VQLAlbum>>(&item);
        // isEqual alone does not decide for albums: the type and the sharing account must agree
        // too, so equal albums shared by two accounts count as two separate choices.
        return *album && other && *other && (*album)->albumType == (*other)->albumType && (*album)->isEqual(**other) &&
               (*album)->shareAccount == (*other)->shareAccount;
    }
    const auto* group = std::get_if<std::shared_ptr<VQLShareGroup>>(&chosen);
    const auto* other = std::get_if<std::shared_ptr<VQLShareGroup>>(&item);
    return group && *group && other && *other && (*group)->shareAccount == (*other)->shareAccount;
}

bool VQLViewController::isItemSelected(const ContentItem& item) const
{
    return std::any_of(selectedArray.begin(), selectedArray.end(),
                       [&](const ContentItem& chosen) { return isSameItem(chosen, item); });
}

void VQLViewController::setItemSelected(const ContentItem& item, bool selected)
{
    // Removing any match first keeps at most one entry for an item, so selecting it twice does not
    // count it twice in the title. An item selected again moves to the end of the array.
    std::erase_if(selectedArray, [&](const ContentItem& chosen) { return isSameItem(chosen, item); });
    if (selected) {
        selectedArray.push_back(item);
    }
}

// Moves the selection onto a newly loaded list. Each chosen item is replaced by its match in the
// new list and dropped if it has none, in the order of selection: with A, B, C chosen and a new
// list of C and A, the result is the new A followed by the new C. Title and buttons are not
// touched here; selectionCarriedOver refreshes them.
void VQLViewController::carrySelection(const std::vector<ContentItem>& items)
{
    // The shared lists hold groups; their albums are what the user selects.
    std::vector<ContentItem> listed;
    for (const ContentItem& item : items) {
        if (const auto* group = std::get_if<std::shared_ptr<VQLShareGroup>>(&item); group && *group) {
            listed.insert(listed.end(), (*group)->albums.begin(), (*group)->albums.end());
        } else {
            listed.push_back(item);
        }
    }
    std::vector<ContentItem> carried;
    for (const ContentItem& chosen : selectedArray) {
        auto same = std::find_if(listed.begin(), listed.end(),
                                 [&](const ContentItem& item) { return isSameItem(chosen, item); });
        // Two chosen entries can match the same listed item; only the first is carried, so the
        // count stays one per item.
        const bool twice = same != listed.end() && std::any_of(carried.begin(), carried.end(), [&](const ContentItem& kept) {
                               return isSameItem(kept, *same);
                           });
        if (same != listed.end() && !twice) {
            carried.push_back(*same);
        }
    }
    selectedArray = std::move(carried);
}

void VQLViewController::selectionCarriedOver()
{
    updateNavigationTitle();
    updateSelectButtonTitle();
}

void VQLViewController::selectAllTouchDown(BarButtonItem& item)
{
    // The tag was stored when the button was made and tells which title it shows: 1 for deselect
    // all, 0 for select all. The button must therefore be made again after each change of the
    // selection, which updateSelectButtonTitle does.
    if (item.tag() == 1) {
        deselectAll();
    } else {
        selectAll();
    }
}

void VQLViewController::selectAll()
{
    clearSelectedArray();
    selectedArray = dataSource();
    // The cells have to be reloaded because only the array has changed; unlike
    // selectItemInSelectMode, nothing here sets the selected state of single cells.
    reloadCollectionView();
    updateNavigationTitle();
    updateSelectButtonTitle();
}

void VQLViewController::deselectAll()
{
    selectedArray.clear();
    reloadCollectionView();
    updateNavigationTitle();
    updateSelectButtonTitle();
}

// ---- navigation items and title -------------------------------------------------------------

std::shared_ptr<BarButtonItem> VQLViewController::makeSelectAllItem()
{
    // All counts as selected when both sizes are equal. With 5 items listed, the fifth selection
    // turns the title into deselect all and the tag into 1; removing one gives 4 against 5 and
    // turns both back.
    const bool all = selectedArray.size() == dataSource().size();
    auto item = BarButtonItem::withTitle(selectionText(all ? "STRING_DESELECT_ALL" : "STRING_SELECT_ALL"),
                                         BarButtonItemStyle::plain);
    item->setTag(all ? 1 : 0);
    item->setTarget(std::static_pointer_cast<VQLViewController>(shared_from_this()),
                    [](VQLViewController& screen, BarButtonItem& sender) { screen.selectAllTouchDown(sender); });
    return item;
}

// Replaces the left button instead of renaming it, so its title and tag always come from the same
// count, then enables the tool bar's buttons for the new selection.
void VQLViewController::updateSelectButtonTitle()
{
    navigationItem()->setLeftBarButtonItem(makeSelectAllItem());
    updateToolBarStatusInSelectMode();
}

std::vector<std::shared_ptr<BarButtonItem>> VQLViewController::getRightNavigationItem()
{
    auto select = BarButtonItem::withTitle(selectionText("STRING_SELECT"), BarButtonItemStyle::plain);
    select->setTarget(std::static_pointer_cast<VQLViewController>(shared_from_this()),
                      [](VQLViewController& screen, BarButtonItem&) { screen.didClickSelectButton(); });
    // With nothing listed there is nothing to select, so the button is off until these items are
    // built again with content.
    select->setEnabled(!dataSource().empty());
    std::vector<std::shared_ptr<BarButtonItem>> items = {select};
    auto cast = AppViews::castManager();
    // Dropped first so that without a cast connection no old item stays behind as the anchor for
    // the device chooser. showSheet accepts an empty anchor and shows the sheet in a view instead.
    castButtonItem.reset();
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    if (cast->connectStatus()) {
        if (std::shared_ptr<Button> button = cast->getCastButton()) {
            button->addTarget(self, [](VQLViewController& screen, Control&) { screen.didClickCastButton(); },
                              ControlEvent::touchUpInside);
            castButtonItem = BarButtonItem::withCustomView(button);
            items.push_back(castButtonItem);
        }
    }
    if (std::shared_ptr<Button> playing = cast->getNowPlayToButton()) {
        playing->addTarget(self, [](VQLViewController& screen, Control&) { screen.clickNowPlayButton(); },
                           ControlEvent::touchUpInside);
        items.push_back(BarButtonItem::withCustomView(playing));
    }
    return items;
}

void VQLViewController::updateNavigationItem()
{
    std::shared_ptr<NavigationItem> item = navigationItem();
    if (!isSelectedMode) {
        item->setRightBarButtonItems(getRightNavigationItem());
        item->setLeftBarButtonItem(leftButtonItem);
        return;
    }
    // In selection mode the left place belongs to the select-all button and the right side holds
    // only cancel, so the cast and now-playing buttons are absent until the mode ends.
    item->setLeftBarButtonItem(makeSelectAllItem());
    auto cancel = BarButtonItem::withSystemItem(BarButtonSystemItem::cancel);
    cancel->setTarget(std::static_pointer_cast<VQLViewController>(shared_from_this()),
                      [](VQLViewController& screen, BarButtonItem&) { screen.cancelSelectionMode(); });
    TextAttributes attributes;
    attributes.font = Font::fontWithName("Helvetica-Bold", kCancelTitleFontSize);
    attributes.color = Color::whiteColor();
    cancel->setTitleTextAttributes(attributes, ControlState::normal);
    item->setRightBarButtonItems({cancel});
}

std::string VQLViewController::getSelectModeTitleStringForSingleItem() const
{
    return selectionText("STRING_ITEM_SELECTED");
}

std::string VQLViewController::getSelectModeTitleStringForMultipleItem() const
{
    return selectionText("STRING_ITEMS_SELECTED");
}

// Browsing shows navigationTitle. While selecting, no items leaves the title empty, one item uses
// the singular text with 1 filled in, and more use the plural text with the count, such as 3.
void VQLViewController::updateNavigationTitle()
{
    std::string title;
    if (!isSelectedMode) {
        title = navigationTitle;
    } else if (selectedArray.size() == 1) {
        title = fw::substitute(getSelectModeTitleStringForSingleItem(), {fw::Value(uint64_t{1})});
    } else if (!selectedArray.empty()) {
        title = fw::substitute(getSelectModeTitleStringForMultipleItem(),
                               {fw::Value(static_cast<uint64_t>(selectedArray.size()))});
    }
    navigationItem()->setTitle(title);
}

// ---- the tool bar ---------------------------------------------------------------------------

void VQLViewController::updateToolBar()
{
    std::shared_ptr<NavigationController> nav = navigationController();
    if (!nav) {
        return;
    }
    // Entering builds a new row of items, all disabled, so the status update has to come after
    // setToolbarItems to switch on those the selection allows. Leaving hides the bar and empties
    // it.
    if (isSelectedMode) {
        nav->setToolbarHidden(false, true);
        VQLSceneHandler::setNavigationColor(nav);
        nav->toolbar()->setTranslucent(false);
        setToolbarItems({});
        setToolbarItems(getSelectModeButtonItems());
        updateToolBarStatusInSelectMode();
    } else {
        nav->setToolbarHidden(true, true);
        setToolbarItems({});
    }
    const Rect screen = Screen::main().bounds();
    // Places the bar along the bottom edge of the screen, kToolBarHeight high, in both modes.
    nav->toolbar()->setFrame(Rect::make(0, screen.height() - kToolBarHeight, screen.width(), kToolBarHeight));
}

// Creates the button on first use and keeps it in the slot. Later calls return the same button and
// ignore the image names and the action, so the target is added once and one tap runs the action
// once, however often the row is rebuilt.
std::shared_ptr<Button> VQLViewController::toolButton(std::shared_ptr<Button>& slot, const char* normal,
                                                      const char* highlighted, bool aspectFit,
                                                      void (VQLViewController::*action)())
{
    if (!slot) {
        slot = create<Button>();
        slot->setFrame(Rect::make(0, 0, kToolButtonSide, kToolButtonSide));
        slot->setImage(imageNamed(normal), ControlState::normal);
        slot->setImage(imageNamed(highlighted), ControlState::highlighted);
        if (aspectFit) {
            slot->imageView()->setContentMode(ContentMode::scaleAspectFit);
        }
        // The member pointer is captured by value because the handler runs long after this call
        // has returned.
        slot->addTarget(std::static_pointer_cast<VQLViewController>(shared_from_this()),
                        [action](VQLViewController& screen, Control&) { (screen.*action)(); },
                        ControlEvent::touchUpInside);
    }
    return slot;
}

// Wraps the kept buttons in new bar items each time and stores these in the members, so enabling a
// button or anchoring a sheet to it always reaches the item now in the bar. Each item starts
// disabled until updateToolBarStatusInSelectMode has looked at the selection.
std::vector<std::shared_ptr<BarButtonItem>> VQLViewController::getSelectModeButtonItems()
{
    auto wrap = [](const std::shared_ptr<Button>& button) {
        auto item = BarButtonItem::withCustomView(button);
        item->setEnabled(false);
        return item;
    };
    shareBarButtonItem = wrap(toolButton(shareButton_, "ic_share_n", "ic_share_p", true,
                                         &VQLViewController::shareButtonTouchUp));
    deleteButtonItem = wrap(toolButton(deleteButton_, "ic_delete_n", "ic_delete_p", true,
                                       &VQLViewController::deleteButtonTouchUp));
    addToAlbumButtonItem = wrap(toolButton(addToAlbumButton_, "ic_addtoalbum_n", "ic_addtoalbum_p", true,
                                           &VQLViewController::addToAlbumButtonTouchUp));
    moreButtonItem = wrap(toolButton(moreButton_, "ic_more_n", "ic_more_p", false,
                                     &VQLViewController::moreButtonTouchUp));
    return browse::toolBarRow({shareBarButtonItem, deleteButtonItem, addToAlbumButtonItem, moreButtonItem});
}

// Collects the sources of the photos as bits in one value: two camera roll photos and one cloud
// photo give kItemCameraRoll | kItemCloud. An empty list or a null first photo gives 0; later null
// photos and sources not named in the switch add nothing.
uint32_t VQLViewController::getSelectItemType(const std::vector<std::shared_ptr<VQLPhoto>>& photos)
{
    if (photos.empty() || !photos.front()) {
        return 0;
    }
    uint32_t kinds = 0;
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        if (!photo) {
            continue;
        }
        switch (photo->sourceType()) {
        case VQLSourceTypeCameraRoll:
            kinds |= kItemCameraRoll;
            break;
        case VQLSourceTypeVistrel:
            kinds |= kItemBackupStream;
            break;
        case VQLSourceTypeCloud:
            kinds |= VQLPhotoHandler::isCloudPCOnlyItem(photo) ? kItemCloudPCOnly : kItemCloud;
            break;
        default:
            break;
        }
    }
    return kinds;
}

// Decides each button from the mix of sources, the PC's status and the network. The cases match
// exact combinations, so a mix without its own case falls to the default. Call it after each
// change of the selection or the bar items.
void VQLViewController::updateToolBarStatusInSelectMode()
{
    auto enable = [](const std::shared_ptr<BarButtonItem>& item, bool on) {
        // An item may not have been built yet, for instance when the mode is entered for the first
        // time and updateSelectButtonTitle runs ahead of updateToolBar.
        if (item) {
            item->setEnabled(on);
        }
    };
    const int64_t n = getSelectPhotosCount();
    bool deleteOn = false, addOn = false, shareOn = false;
    if (n > 0) {
        const uint32_t t = getSelectItemType(getSelectedPhotoList());
        const bool pc = checkCloudPCStatus();
        switch (t) {
        // Photos that are only on the cloud PC, alone or mixed with other cloud photos, depend on
        // the PC for everything: delete, add and share go on and off together with it.
        case kItemCloudPCOnly:
        case kItemCloudPCOnly | kItemCloud:
            deleteOn = addOn = shareOn = pc;
            break;
        case kItemBackupStream:
            // Delete works the other way round here: for a selection of this kind alone it is on
            // only while the PC check fails, and sharing stays on in both cases.
            deleteOn = !pc;
            shareOn = true;
            break;
        case kItemCloud:
            deleteOn = addOn = pc;
            shareOn = true;
            break;
        // Camera roll photos, also when mixed with the backup stream, can be shared without the
        // PC, but delete and add to album stay off.
        case kItemCameraRoll:
        case kItemCameraRoll | kItemBackupStream:
            shareOn = true;
            break;
        default:
            // Other mixes land here, and so does 0. Camera roll with cloud photos, for example,
            // can only be shared, and only while the PC check succeeds.
            shareOn = pc;
            break;
        }
        // Comes after the switch so that a lost network overrules each case. The more menu is left
        // out of this and needs only a selection.
        if (!checkNetworkStatus()) {
            deleteOn = addOn = shareOn = false;
        }
    }
    enable(deleteButtonItem, deleteOn);
    enable(addToAlbumButtonItem, addOn);
    enable(shareBarButtonItem, shareOn);
    enable(moreButtonItem, n > 0);
    enable(slideshowButtonItem, n > 0);
    if (auto nav = navigationController()) {
        nav->toolbar()->setNeedsLayout();
    }
}

// ---- the buttons' actions -------------------------------------------------------------------

void VQLViewController::addToAlbumButtonTouchUp()
{
    sendEvent("add_to_album_click_main");
    if (!checkNetworkAndCloudPCStatus()) {
        return;
    }
    // Looks at the first entry only to tell whether albums are selected. If so, the photos from
    // getSelectedPhotoList take their place in selectedArray, so the selection then holds the same
    // photos the picker receives.
    const bool albums = !selectedArray.empty() && std::holds_alternative<std::shared_ptr<VQLAlbum>>(selectedArray.front());
    std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
    if (albums) {
        selectedArray.assign(photos.begin(), photos.end());
    }
    pushAddAlbumPicker(photos);
}

// The picker's second argument is true only when no photo in the list is a video; one video among
// many makes it false. Null entries are skipped, and without a picker or a navigation controller
// nothing is pushed.
void VQLViewController::pushAddAlbumPicker(const std::vector<std::shared_ptr<VQLPhoto>>& photos)
{
    const bool holdsVideo = std::any_of(photos.begin(), photos.end(), [](const std::shared_ptr<VQLPhoto>& p) {
        return p && p->isVideo();
    });
    std::shared_ptr<ViewController> picker = AppViews::contentScreens()->makeAddAlbumPicker(photos, !holdsVideo);
    if (picker) {
        if (auto nav = navigationController()) {
            nav->pushViewController(picker, true);
        }
    }
}

void VQLViewController::deleteButtonTouchUp()
{
    hidePopup();
    deleteComfirm();
}

// On a tablet the sheet points at the bar item it came from. On a phone, or without such an item,
// it appears in the parent controller's view, or in this screen's own view when there is no
// parent.
void VQLViewController::showSheet(const std::shared_ptr<ActionSheet>& sheet, const std::shared_ptr<BarButtonItem>& fromItem)
{
    if (selectionOnTablet() && fromItem) {
        sheet->showFromBarButtonItem(fromItem, true);
        return;
    }
    std::shared_ptr<ViewController> parent = parentViewController();
    sheet->showInView(parent ? parent->view() : view());
}

void VQLViewController::showActionSheet(const std::shared_ptr<ActionSheet>& sheet, std::map<int64_t, MenuAction> actions,
                                        const std::shared_ptr<BarButtonItem>& fromItem)
{
    // The sheet and its actions are stored before it is shown, because didDismissWithButtonIndex
    // ignores a sheet that is not the stored one. Storing a new sheet also makes a late dismissal
    // of the previous one harmless to the new actions.
    actionSheet_ = sheet;
    actionSheetActions_ = std::move(actions);
    showSheet(sheet, fromItem);
}

void VQLViewController::deleteComfirm()
{
    if (selectedArray.empty()) {
        return;
    }
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>(selectionText("STRING_DELETE_FILE_TITLE"),
                                               std::static_pointer_cast<ActionSheetDelegate>(self),
                                               selectionText("STRING_CANCEL"), std::nullopt,
                                               std::vector<std::string>{selectionText("STRING_DELETE")});
    sheet->setTag(kDeleteSheetTag);
    // Only the delete button gets an action. The cancel index is not in the map, so choosing it
    // closes the sheet and keeps the selection.
    showActionSheet(sheet, {{sheet->firstOtherButtonIndex(), MenuAction::deleteItems}}, deleteButtonItem);
}

void VQLViewController::moreButtonTouchUp()
{
    if (selectedArray.empty()) {
        return;
    }
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>("", std::static_pointer_cast<ActionSheetDelegate>(self), std::nullopt,
                                               std::nullopt, std::vector<std::string>{});
    // The keys are the indexes the sheet returns while the buttons are added, so leaving out a
    // button cannot shift an action. Counting from 0, a phone with one selected item has slideshow
    // 0, detail 1 and cancel 2; with two items, cancel is 1.
    std::map<int64_t, MenuAction> actions;
    actions[sheet->addButtonWithTitle(selectionText("STRING_PLAY_SLIDESHOW"))] = MenuAction::slideshow;
    // The detail page shows one item, as showDetail reads only the front of selectedArray, so the
    // entry is offered for a single selection only.
    if (selectedArray.size() == 1) {
        actions[sheet->addButtonWithTitle(selectionText("STRING_DETAIL_TITLE"))] = MenuAction::detail;
    }
    sheet->setTag(kMoreMenuTag);
    if (!selectionOnTablet()) {
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(selectionText("STRING_CANCEL")));
    }
    showActionSheet(sheet, std::move(actions), moreButtonItem);
}

// Handles each dismissal in a fixed order: the cast manager may claim the sheet, a sheet other
// than the stored one is ignored, and only then is the button index looked up. An index without an
// action does nothing.
void VQLViewController::didDismissWithButtonIndex(ActionSheet& sheet, int64_t buttonIndex)
{
    // The cast device chooser is the cast manager's to handle.
    if (AppViews::castManager()->handleCastActionSheet(sheet.shared_from_this(), buttonIndex)) {
        if (actionSheet_.get() == &sheet) {
            actionSheet_.reset();
            actionSheetActions_.clear();
        }
        return;
    }
    if (actionSheet_.get() != &sheet) {
        return;
    }
    // The actions are taken out and the stored sheet is cleared before the action runs. An action
    // may end selection mode, which calls hidePopup; with the sheet still stored, that would
    // dismiss it a second time.
    const std::map<int64_t, MenuAction> actions = std::move(actionSheetActions_);
    actionSheet_.reset();
    actionSheetActions_.clear();
    // On a tablet the more menu is built without a cancel button, and -1 is treated as closing the
    // sheet without a choice.
    if (selectionOnTablet() && buttonIndex == -1) {
        return;
    }
    auto it = actions.find(buttonIndex);
    if (it != actions.end()) {
        performMenuAction(it->second);
    }
}

void VQLViewController::performMenuAction(MenuAction action)
{
    switch (action) {
    case MenuAction::shareToOthers:
        clickShareToOthers();
        break;
    case MenuAction::orvoShare:
        clickOrvoShare();
        break;
    case MenuAction::slideshow:
        startSlideshow();
        break;
    case MenuAction::detail:
        // The detail page has to read selectedArray first, since cancelSelectionMode empties it.
        // Saving below keeps the same order for the same reason.
        showDetail();
        cancelSelectionMode();
        break;
    case MenuAction::deleteItems:
        // Selection mode is not ended here: deleteSelectedItems copies the selection and leaves
        // the mode itself once the delete has finished.
        deleteSelectedItems();
        break;
    case MenuAction::save:
        callSave();
        cancelSelectionMode();
        break;
    case MenuAction::addTo: {
        std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
        selectedArray.assign(photos.begin(), photos.end());
        pushAddAlbumPicker(photos);
        break;
    }
    default:
        break;
    }
}

void VQLViewController::drawerButtonTouchUp()
{
    if (actionSheet_ && actionSheet_->isVisible()) {
        actionSheet_->dismissWithClickedButtonIndex(0, false);
    }
}

// Closes whatever lies over the screen: the two alerts, the stored action sheet and the share
// menu. The handlers of the select, delete and cast buttons call it first, so a new sheet does not
// open over an old one. The selection is left alone.
void VQLViewController::hidePopup()
{
    for (std::weak_ptr<VQAlertView>* slot : {&networkAlert_, &storageAlert_}) {
        if (auto alert = slot->lock(); alert && alert->isVisible()) {
            alert->dismissWithClickedButtonIndex(0, true);
        }
        slot->reset();
    }
    if (actionSheet_) {
        // The sheet moves to a local pointer, which keeps it alive while the members are cleared.
        // Its delegate is removed before it is dismissed, so closing it this way does not come
        // back to this screen as a choice by the user.
        std::shared_ptr<ActionSheet> sheet = std::move(actionSheet_);
        actionSheet_.reset();
        actionSheetActions_.clear();
        sheet->setDelegate({});
        sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    }
    if (VQLIsSystem6OrLater()) {
        AppViews::shareManager()->dismissShareMenu();
    }
}

// ---- slideshow, detail page and saving ------------------------------------------------------

void VQLViewController::startSlideshow()
{
    if (selectedArray.empty()) {
        return;
    }
    std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
    // Only counted: the user's own downloads of these photos go on.
    if (countPhotosToDownload(photos) > 0 && !checkCloudPCStatus()) {
        VQLErrorAlertHandler::showCannotConnectToYourCloudPc();
        return;
    }
    if (!getNetworkStatus()) {
        return;
    }
    if (photos.size() > 1) {
        startSlideShowAtIndex(0);
    } else if (photos.size() == 1) {
        // Leaving the mode clears selectedArray, but the photo survives in the local list, which
        // is handed on. With several photos the mode is not ended here.
        setIsSelectedMode(false);
        didClickPhotoItem(0, std::move(photos));
    }
}

void VQLViewController::showDetail()
{
    sendEvent("detail_main");
    if (selectedArray.empty()) {
        return;
    }
    VQLDetailViewController::Target target;
    if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&selectedArray.front())) {
        target = *photo;
    } else if (const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&selectedArray.front())) {
        target = *album;
    }
    auto page = VQLDetailViewController::initWithObject(std::move(target));
    // On a tablet the page becomes a panel inside detailView; otherwise it is pushed on the
    // navigation controller. The panel is not pushed, so detailPage_ holds its controller for as
    // long as it is shown.
    if (selectionOnTablet() && detailView) {
        detailPage_ = page;
        page->detailDelegate = std::static_pointer_cast<VQLViewController>(shared_from_this());
        page->view()->setFrame(VQLSceneHandler::getDetailRect(page->getPadTotalHeight(), view()));
        detailView->addSubview(page->view());
        // The recognizer is made and attached once and then stays on detailView for later pages;
        // adding one on each visit would run the handler several times per tap.
        if (!detailOverlayTap_) {
            // A tap on the dimmed overlay beside the panel closes the page.
            detailOverlayTap_ = std::make_shared<TapGestureRecognizer>();
            detailOverlayTap_->addTarget(std::static_pointer_cast<VQLViewController>(shared_from_this()),
                                         [](VQLViewController& screen, GestureRecognizer& tap) {
                                             // The recognizer outlives the page, so a tap may
                                             // arrive when no page is open and must then do
                                             // nothing.
                                             if (tap.state() != GestureRecognizerState::ended || !screen.detailPage_) {
                                                 return;
                                             }
                                             const Point at = tap.locationInView(screen.detailView.get());
                                             // The tap is measured in detailView, where the page's
                                             // frame is also expressed, so the two compare
                                             // directly and a tap inside the panel leaves it open.
                                             if (!screen.detailPage_->view()->frame().contains(at)) {
                                                 screen.viewDetailDone();
                                             }
                                         });
            detailView->addGestureRecognizer(detailOverlayTap_);
        }
        detailView->setHidden(false);
        view()->bringSubviewToFront(detailView);
        return;
    }
    if (auto nav = navigationController()) {
        nav->pushViewController(page, true);
    }
}

// Takes the panel down: the overlay is emptied and hidden, and the page loses its delegate before
// it is released. Selection mode is usually off by now, as the menu action ended it after opening
// the page; the call then only restores the left button.
void VQLViewController::viewDetailDone()
{
    if (detailView) {
        for (const std::shared_ptr<View>& subview : detailView->subviews()) {
            subview->removeFromSuperview();
        }
        detailView->setHidden(true);
    }
    if (detailPage_) {
        detailPage_->detailDelegate.reset();
        detailPage_.reset();
    }
    cancelSelectionMode();
}

void VQLViewController::callSave()
{
    VQLLOG("%s", selectionText("STRING_SAVE").c_str());
    std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
    // From here on the selection holds the photos themselves. The event and the toast use this
    // list's size, so they count photos and not the entries the user selected.
    selectedArray.assign(photos.begin(), photos.end());
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("shared_with_me_save_count"), std::nullopt,
                                                              static_cast<int64_t>(photos.size()));
    AppViews::photoManager()->saveToCloudPC(photos);
    showVQToast(fw::substitute(selectionText("STRING_N_PHOTOS_HAVE_BEEN_SAVED_TO_ALL_PHOTOS"),
                               {fw::Value(static_cast<uint64_t>(photos.size()))}));
}

void VQLViewController::didClickCastButton()
{
    VQLEventReporter::sendReport("play to_main", std::nullopt);
    hidePopup();
    std::shared_ptr<ActionSheet> chooser = AppViews::castManager()->getCastDevicesListActionSheet();
    if (!chooser) {
        return;
    }
    auto self = std::static_pointer_cast<VQLViewController>(shared_from_this());
    // The screen makes itself the delegate so that the dismissal arrives in
    // didDismissWithButtonIndex, which passes it to the cast manager. The empty action map means
    // no menu action can run for this sheet.
    chooser->setDelegate(std::static_pointer_cast<ActionSheetDelegate>(self));
    // Its choice is the cast manager's (the dismissal handler asks it first).
    showActionSheet(chooser, {}, castButtonItem);
}

// ---- the empty view and the network alert --------------------------------------------------

void VQLViewController::checkIfNeedShowNoItem()
{
    if (!dataSource().empty()) {
        dismissNoItemView();
        return;
    }
    // No empty-content message while the client is still starting.
    std::shared_ptr<AppShellView> shell = VQLGetAppDelegate();
    // An empty list shows the message only when the shell exists and has finished launching. In
    // the other cases the view is removed, so a message from an earlier check does not stay.
    if (shell && shell->isYUBDidFinishLaunch()) {
        showNoItemView();
    } else {
        dismissNoItemView();
    }
}

void VQLViewController::handleNetworkAlertButton(int64_t buttonIndex)
{
    // The network alert's buttons: 0 Cancel stops the selection's downloads
    // and keeps the selection, 1 Settings opens the page where the mobile
    // network can be allowed.
    if (buttonIndex == 0) {
        cancelSelectionDownloads();
    } else if (buttonIndex == 1) {
        showSettingPage();
    }
}

void VQLViewController::showSettingPage()
{
    if (auto nav = navigationController()) {
        nav->pushViewController(std::make_shared<VQLSettingViewController>(), true);
    }
}
