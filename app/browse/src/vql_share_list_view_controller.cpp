/*
 * Shows albums grouped by share account, for either the shared-with-me or the shared-by-me list,
 * and handles their selection, menus and removal. A load fills the data source with groups on the
 * main queue; sections, rows and counts are then derived from groups(), so one index path means
 * the same album everywhere. Selected albums live in selectedArray, and after a change the title,
 * the select-all control and the tool bar are brought in line with it. Removal copies the
 * selection, works on a background queue and reports back on the main queue. listKind() decides
 * which manager calls, detail page and menu entries apply.
 */
#include "vql_share_list_view_controller.h"

#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_gestures.h"
#include "manager_views.h"
#include "vql_cell.h"
#include "vql_error_alert_handler.h"
#include "vql_photo.h"
#include "vql_preferences.h"
#include "vql_share_group.h"
#include "vql_small_views.h"

using namespace fw::ui;

namespace {

std::string shareListText(const char* key)
{
    return browse::localizedText(key);
}

} // namespace

int32_t VQLShareListViewController::syncFeature() const
{
    return listKind() == ShareKind::withMe ? kSharedWithMeFeature : kSharedByMeFeature;
}

// ---- loading --------------------------------------------------------------------------------

void VQLShareListViewController::loadContent()
{
    // The kind is fixed at the start and compared again on arrival. If a shared-with-me load is
    // under way when the user switches to shared-by-me, the two differ, and the result is dropped
    // in favour of a new load.
    const ShareKind kind = listKind();
    auto manager = AppViews::photoManager();
    setRefreshTime(manager->getRefreshTimeForSyncFeature(syncFeature()));
    std::weak_ptr<VQLShareListViewController> weak =
        std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
    auto placed = [weak, kind](bool*, PhotoManagerView::ShareGroupList* groups) {
        // No list is a catalogue that could not be read: the groups on show stay.
        const bool read = groups != nullptr;
        std::vector<ContentItem> items;
        if (groups) {
            // The groups are copied before the hop to the main queue, so the queued block does not
            // depend on the list pointer the manager passed in.
            items.assign(groups->begin(), groups->end());
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, kind, read, items = std::move(items)]() mutable {
            auto screen = weak.lock();
            if (!screen) {
                return;
            }
            if (screen->listKind() != kind) {
                // The list changed while this load ran: its groups would show
                // under the other list. The load of the list chosen now follows.
                VQLLOG("dropped a load of the list no longer shown");
                screen->endLoadContent();
                screen->runLoadContentThread();
                return;
            }
            // The flag tells a failed read from a catalogue with no groups, since the items are
            // empty in both cases.
            screen->endLoadContentWith(read, std::move(items));
        });
    };
    if (kind == ShareKind::withMe) {
        manager->getAllSWMAlbumsSortBy(sortFilter, placed);
    } else {
        manager->getAllSBMAlbumsSortBy(sortFilter, placed);
    }
}

// ---- the groups -----------------------------------------------------------------------------

std::vector<std::shared_ptr<VQLShareGroup>> VQLShareListViewController::groups() const
{
    std::vector<std::shared_ptr<VQLShareGroup>> found;
    // Null groups and items of other types are left out, so a section number is an index into this
    // result and not into dataSource(). Code that turns an index path into an album has to go
    // through groups() as well.
    for (const ContentItem& item : dataSource()) {
        if (const auto* group = std::get_if<std::shared_ptr<VQLShareGroup>>(&item); group && *group) {
            found.push_back(*group);
        }
    }
    return found;
}

// Returns null for a section or item out of range, which covers an index path that has gone stale
// after the groups changed. Callers must check the result.
std::shared_ptr<VQLAlbum> VQLShareListViewController::albumAt(const IndexPath& indexPath) const
{
    const std::vector<std::shared_ptr<VQLShareGroup>> all = groups();
    if (indexPath.section >= all.size() || indexPath.item() >= all[indexPath.section]->albums.size()) {
        return nullptr;
    }
    return all[indexPath.section]->albums[indexPath.item()];
}

// Compares pointers, so a reloaded copy of the same album is not found. The search runs on through
// all sections, so an album held by several groups gives its place in the last of them.
std::optional<IndexPath> VQLShareListViewController::indexPathOfAlbum(const std::shared_ptr<VQLAlbum>& album) const
{
    std::optional<IndexPath> found;
    const std::vector<std::shared_ptr<VQLShareGroup>> all = groups();
    for (size_t section = 0; section < all.size(); ++section) {
        const auto& albums = all[section]->albums;
        auto it = std::find(albums.begin(), albums.end(), album);
        if (it != albums.end()) {
            found = IndexPath::forItem(static_cast<size_t>(it - albums.begin()), section);
        }
    }
    return found;
}

// Counts rows, not distinct albums: one album in two groups counts twice, just as selectAll adds
// it twice.
size_t VQLShareListViewController::totalCount() const
{
    size_t count = 0;
    for (const auto& group : groups()) {
        count += group->albums.size();
    }
    return count;
}

std::vector<std::shared_ptr<VQLAlbum>> VQLShareListViewController::selectedAlbums() const
{
    std::vector<std::shared_ptr<VQLAlbum>> albums;
    // selectedArray can hold photos too, as clickSaveToCloudPC puts them there, so other item
    // types and null albums are skipped.
    for (const ContentItem& item : selectedArray) {
        if (const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&item); album && *album) {
            albums.push_back(*album);
        }
    }
    return albums;
}

bool VQLShareListViewController::allAlbumsSelected() const
{
    // Compares numbers alone: 3 selected of 5 is false, 5 of 5 is true. An empty list has 0 on
    // both sides and gives true.
    return selectedAlbums().size() == totalCount();
}

// ---- the collection -------------------------------------------------------------------------

size_t VQLShareListViewController::numberOfSectionsInCollectionView(CollectionView&)
{
    // The collection asks for its sections when it reloads, which makes this the place to bring
    // the no-item display up to date.
    checkIfNeedShowNoItem();
    return groups().size();
}

size_t VQLShareListViewController::numberOfItemsInSection(CollectionView&, size_t section)
{
    const std::vector<std::shared_ptr<VQLShareGroup>> all = groups();
    return section < all.size() ? all[section]->albums.size() : 0;
}

std::shared_ptr<CollectionViewCell> VQLShareListViewController::cellForItemAtIndexPath(CollectionView& collection,
                                                                                       const IndexPath& indexPath)
{
    auto cell = std::dynamic_pointer_cast<VQLCell>(collection.dequeueReusableCell(cellIdentifier(), indexPath));
    // A plain cell stands in when the dequeued one is not a VQLCell, because the collection needs
    // some cell for the row.
    if (!cell) {
        return create<CollectionViewCell>();
    }
    const std::shared_ptr<VQLAlbum> album = albumAt(indexPath);
    if (!album) {
        return cell;
    }
    auto self = std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
    if (rowsTakeLongPress()) {
        // A reused cell keeps the recogniser it got when it was made.
        const auto& attached = cell->gestureRecognizers();
        const bool hasOne = std::any_of(attached.begin(), attached.end(), [](const auto& recognizer) {
            return std::dynamic_pointer_cast<LongPressGestureRecognizer>(recognizer) != nullptr;
        });
        // Without this check a cell reused ten times would carry ten recognisers, and one long
        // press would be handled as often.
        if (!hasOne) {
            auto press = std::make_shared<LongPressGestureRecognizer>();
            press->setMinimumPressDuration(kLongPressSeconds);
            press->setDelaysTouchesBegan(true);
            press->addTarget(self, [](VQLShareListViewController& screen, GestureRecognizer& recognizer) {
                screen.handleLongPress(recognizer);
            });
            cell->addGestureRecognizer(press);
        }
    }
    // Selection is read from selectedArray each time a row is filled, so a row that scrolled out
    // of view comes back with the right mark.
    const bool selected = isItemSelected(ContentItem(album));
    browse::showSelection(*cell, collection, indexPath, isSelectedMode, selected);
    cell->delegate = self;
    const std::optional<std::string> name = album->albumName();
    // A missing or empty name falls back to the collectionID, and to an empty text when that is
    // missing as well.
    fillAlbumRow(*cell, album, name && !name->empty() ? *name : album->collectionID.value_or(""));
    cell->setStatus(3);
    if (album->unreadCount > 0) {
        cell->showBadge(album->unreadCount);
    } else {
        // The badge has to be hidden explicitly, since a reused cell may still show the count of
        // its previous album.
        cell->hideBadge();
    }
    return cell;
}

std::shared_ptr<CollectionReusableView> VQLShareListViewController::viewForSupplementaryElementOfKind(
    CollectionView& collection, const std::string& kind, const IndexPath& indexPath)
{
    if (kind != kCollectionElementKindSectionHeader || !showsSectionHeaders()) {
        return nullptr;
    }
    auto header = VQLShareSectionHeader::collectionReusableViewForCollectionView(collection, indexPath, kind);
    const std::vector<std::shared_ptr<VQLShareGroup>> all = groups();
    // The section is checked again because the groups are rebuilt on each call. A group without an
    // account gets an empty title, which also clears the text of a reused header.
    if (header && indexPath.section < all.size()) {
        if (auto title = header->title.lock()) {
            title->setText(all[indexPath.section]->shareAccount.value_or(""));
        }
    }
    return header;
}

std::optional<Size> VQLShareListViewController::referenceSizeForHeaderInSection(CollectionView& collection, size_t)
{
    if (!showsSectionHeaders()) {
        // A zero size takes up no room, in step with viewForSupplementaryElementOfKind, which
        // returns no header in this case.
        return Size{0, 0};
    }
    return Size{collection.frame().width(), kSectionHeaderHeight};
}

std::optional<EdgeInsets> VQLShareListViewController::insetForSectionAtIndex(CollectionView&, size_t)
{
    return EdgeInsets{0, 0, 0, 0};
}

void VQLShareListViewController::didSelectItemAtIndexPath(CollectionView&, const IndexPath& indexPath)
{
    // The same tap toggles the row in select mode and opens the album's detail page otherwise.
    if (isSelectedMode) {
        selectItemInSelectMode(indexPath);
        return;
    }
    const std::shared_ptr<VQLAlbum> album = albumAt(indexPath);
    if (!album) {
        return;
    }
    auto screens = AppViews::contentScreens();
    std::shared_ptr<ViewController> page =
        listKind() == ShareKind::withMe ? screens->makeSWMDetail(album) : screens->makeSBMDetail(album);
    if (auto nav = navigationController(); page && nav) {
        nav->pushViewController(page, true);
    }
}

// ---- selection ------------------------------------------------------------------------------

void VQLShareListViewController::selectItemInSelectMode(const IndexPath& indexPath)
{
    // A stale index path changes no selection, but the title and buttons below are still
    // refreshed.
    const std::shared_ptr<VQLAlbum> album = albumAt(indexPath);
    if (album) {
        const ContentItem item(album);
        const bool selected = !isItemSelected(item);
        setItemSelected(item, selected);
        auto collection = collectionView();
        // The collection has no cell for a row out of sight. The selection is already stored by
        // then, and cellForItemAtIndexPath marks the row when it is drawn.
        if (auto cell = collection ? std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(indexPath)) : nullptr) {
            cell->setIsSelected(selected);
        }
    }
    updateNavigationTitle();
    updateSelectButtonTitle();
}

void VQLShareListViewController::selectAll()
{
    // Cleared first, or albums selected one by one before would be in the array twice and the
    // count would no longer match totalCount().
    clearSelectedArray();
    for (const auto& group : groups()) {
        selectedArray.insert(selectedArray.end(), group->albums.begin(), group->albums.end());
    }
    reloadCollectionView();
    updateNavigationTitle();
    updateSelectButtonTitle();
}

void VQLShareListViewController::selectAllTapped(int64_t tag)
{
    // Tag 1 marks a control that reads "deselect all", tag 0 one that reads "select all";
    // makeSelectAllControl sets both.
    if (tag == 1) {
        deselectAll();
    } else {
        selectAll();
    }
}

std::shared_ptr<BarButtonItem> VQLShareListViewController::makeSelectAllControl(bool allSelected)
{
    auto item = BarButtonItem::withTitle(shareListText(allSelected ? "STRING_DESELECT_ALL" : "STRING_SELECT_ALL"),
                                         BarButtonItemStyle::plain);
    // The tag fixes what a tap will do at the time the control is made. A change of selection
    // therefore calls for a new control, which updateSelectButtonTitle puts in place.
    item->setTag(allSelected ? 1 : 0);
    item->setTarget(std::static_pointer_cast<VQLShareListViewController>(shared_from_this()),
                    [](VQLShareListViewController& screen, BarButtonItem& sender) { screen.selectAllTapped(sender.tag()); });
    return item;
}

void VQLShareListViewController::updateSelectButtonTitle()
{
    navigationItem()->setLeftBarButtonItem(makeSelectAllControl(allAlbumsSelected()));
    updateToolBarStatusInSelectMode();
}

void VQLShareListViewController::updateNavigationItem()
{
    // The base class sets up its items first, and select mode then replaces the left one with the
    // select-all control.
    VQLListViewController::updateNavigationItem();
    if (isSelectedMode) {
        navigationItem()->setLeftBarButtonItem(makeSelectAllControl(allAlbumsSelected()));
    }
}

// ---- the tool bar and the menus -------------------------------------------------------------

void VQLShareListViewController::enable(const std::shared_ptr<BarButtonItem>& item, bool on)
{
    // Items that have not been made for the current tool bar are null and are passed over.
    if (item) {
        item->setEnabled(on);
    }
}

// Makes a tool bar item around a button kept in slot. The button is created on first use and
// shared by later items, so its images and target are set once. The item itself is new each time
// and starts disabled; updateToolBarStatusInSelectMode switches it on when the selection allows.
std::shared_ptr<BarButtonItem> VQLShareListViewController::toolItem(std::shared_ptr<Button>& slot,
                                                                    const std::string& image, bool aspectFit,
                                                                    ToolAction action)
{
    if (!slot) {
        slot = create<Button>();
        slot->setFrame(Rect::make(0, 0, kToolButtonSide, kToolButtonSide));
        slot->setImage(imageNamed(image + "_n"), ControlState::normal);
        slot->setImage(imageNamed(image + "_p"), ControlState::highlighted);
        if (aspectFit) {
            slot->imageView()->setContentMode(ContentMode::scaleAspectFit);
        }
        // The action is captured by value, as the handler outlives this call.
        slot->addTarget(std::static_pointer_cast<VQLShareListViewController>(shared_from_this()),
                        [action](VQLShareListViewController& screen, Control&) { action(screen); },
                        ControlEvent::touchUpInside);
    }
    auto item = BarButtonItem::withCustomView(slot);
    item->setEnabled(false);
    return item;
}

std::vector<std::shared_ptr<BarButtonItem>> VQLShareListViewController::getSelectModeButtonItems()
{
    // The content screens' row of buttons; this list's delete asks its own
    // question and adding to an album stays off.
    shareBarButtonItem = toolItem(shareButton_, "ic_share", true, [](VQLShareListViewController& s) { s.shareButtonTouchUp(); });
    deleteButtonItem = toolItem(deleteButton_, "ic_delete", true, [](VQLShareListViewController& s) { s.deleteButtonTapped(); });
    addToAlbumButtonItem =
        toolItem(addButton_, "ic_addtoalbum", true, [](VQLShareListViewController& s) { s.addToAlbumButtonTouchUp(); });
    moreButtonItem = toolItem(moreButton_, "ic_more", false, [](VQLShareListViewController& s) { s.moreButtonTouchUp(); });
    return browse::toolBarRow({shareBarButtonItem, deleteButtonItem, addToAlbumButtonItem, moreButtonItem});
}

void VQLShareListViewController::deleteButtonTapped()
{
    // An open popup is closed before the question comes up, so the two are not on screen together.
    hidePopup();
    deleteComfirm();
}

void VQLShareListViewController::updateToolBarStatusInSelectMode()
{
    // Nothing selected turns all four off, one album turns them on, and two or more leave the More
    // button off because its menu works on a single album. The add-to-album item is not touched
    // here and keeps the disabled state toolItem gave it.
    const size_t n = selectedAlbums().size();
    enable(deleteButtonItem, n >= 1);
    enable(shareBarButtonItem, n >= 1);
    enable(moreButtonItem, n == 1);
    enable(slideshowButtonItem, n >= 1);
    if (auto nav = navigationController(); nav && !browse::onTablet()) {
        nav->toolbar()->setNeedsLayout();
    }
}

void VQLShareListViewController::moreButtonTouchUp()
{
    hidePopup();
    const std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    // The same limit as in updateToolBarStatusInSelectMode, checked again in case the selection
    // changed after the button was enabled.
    if (albums.size() != 1) {
        return;
    }
    auto self = std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>("", std::static_pointer_cast<ActionSheetDelegate>(self), std::nullopt,
                                               std::nullopt, std::vector<std::string>{});
    std::map<int64_t, MenuAction> actions;
    // Editing recipients is offered for albums the user shared, except the scrapbook. An album
    // without a collectionID is not equal to the scrapbook id and does get the entry.
    if (listKind() == ShareKind::byMe && albums.front()->collectionID != kScrapBookId) {
        // The map is keyed by the index the sheet returns for the new button, so the actions stay
        // right when the edit entry is left out: Details is then the first button and not the
        // second.
        actions[sheet->addButtonWithTitle(shareListText("STRING_EDIT_SHARE_LIST"))] =
            static_cast<MenuAction>(kEditShareListAction);
    }
    actions[sheet->addButtonWithTitle(shareListText("STRING_DETAIL_TITLE"))] = MenuAction::detail;
    // Cancel gets no entry in the map, so no action is tied to its index.
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle(shareListText("STRING_CANCEL")));
    sheet->setTag(kMoreMenuTag);
    // In the parent's view on every device.
    showActionSheet(sheet, std::move(actions), nullptr);
}

void VQLShareListViewController::showShareMenu()
{
    hidePopup();
    auto self = std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>("", std::static_pointer_cast<ActionSheetDelegate>(self), std::nullopt,
                                               std::nullopt, std::vector<std::string>{});
    std::map<int64_t, MenuAction> actions;
    actions[sheet->addButtonWithTitle(shareListText("STRING_OTHER_APPS"))] = MenuAction::shareToOthers;
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle(shareListText("STRING_CANCEL")));
    sheet->setTag(kShareMenuTag);
    // The share button's item goes along as the place the sheet comes from, while the More menu
    // passes null.
    showActionSheet(sheet, std::move(actions), shareBarButtonItem);
}

// Asks before a removal with one action button and Cancel. The action button is mapped to
// MenuAction::deleteItems whatever its caption says, so the callers differ in title, caption, tag
// and style but lead to the same removal.
void VQLShareListViewController::confirmRemoval(const std::string& title, const std::string& button, bool destructive,
                                                int64_t tag, const std::shared_ptr<BarButtonItem>& fromItem)
{
    auto self = std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>(title, std::static_pointer_cast<ActionSheetDelegate>(self), std::nullopt,
                                               std::nullopt, std::vector<std::string>{});
    const int64_t remove = sheet->addButtonWithTitle(button);
    if (destructive) {
        sheet->setDestructiveButtonIndex(remove);
    }
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle(shareListText("STRING_CANCEL")));
    sheet->setTag(tag);
    showActionSheet(sheet, {{remove, MenuAction::deleteItems}}, fromItem);
}

void VQLShareListViewController::deleteComfirm()
{
    // With nothing selected there is nothing to confirm, and no sheet appears.
    if (selectedArray.empty()) {
        return;
    }
    // The button is marked destructive for the user's own shares; for albums shared with the user
    // it keeps the ordinary style.
    confirmRemoval(kDeleteTitle, shareListText("STRING_DELETE"), listKind() == ShareKind::byMe, kDeleteSheetTag,
                   deleteButtonItem);
}

void VQLShareListViewController::performMenuAction(MenuAction action)
{
    // The edit action is a number of this class cast to MenuAction in moreButtonTouchUp, so it is
    // caught here before the base class sees it.
    if (static_cast<int32_t>(action) == kEditShareListAction) {
        editRecipient();
        return;
    }
    VQLListViewController::performMenuAction(action);
}

// ---- removal --------------------------------------------------------------------------------

void VQLShareListViewController::deleteSelectedItems()
{
    // Checked before the waiting view goes up, so an early return leaves no spinner behind and the
    // selection stays for another try.
    if (!checkNetworkStatus()) {
        VQLErrorAlertHandler::showYourConnectionIsLost();
        return;
    }
    // The albums are taken here, on the main queue where the selection
    // lives; the removal works on them alone.
    const std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    const auto total = static_cast<int32_t>(albums.size());
    const bool byMe = listKind() == ShareKind::byMe;
    showWaitingView();
    std::weak_ptr<VQLShareListViewController> weak =
        std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
    // Whether the run answered: main queue only. The share manager may
    // answer more than once (once per failed album and once at the end);
    // the first answer carries the real count.
    auto answered = std::make_shared<bool>(false);
    // The manager's calls run on a background queue to keep the screen responsive. The block holds
    // the screen weakly, so the removal goes on even when the user has left, and just the answer
    // on screen is dropped.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, albums, total, byMe, answered] {
        auto report = [weak, total, answered](int32_t removed) {
            // Reports are moved to the main queue, where the flag is read and written; with a
            // single serial queue it needs no lock.
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, total, answered, removed] {
                if (*answered) {
                    return;
                }
                *answered = true;
                if (auto screen = weak.lock()) {
                    screen->deleteResponseToast(removed, total);
                }
            });
        };
        auto shares = AppViews::emailShareManager();
        if (byMe) {
            shares->unshareSBMByAlbums(albums, report);
        } else {
            shares->unshareSWMByAlbums(albums, report);
        }
        // A manager that returned without any answer removed nothing.
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, answered] {
            if (*answered) {
                return;
            }
            *answered = true;
            if (auto screen = weak.lock()) {
                screen->dismissWaitingView();
                screen->showAlertView();
            }
        });
    });
    // Leaving select mode here does not disturb the removal, because the background block has its
    // own copy of the albums.
    if (isSelectedMode) {
        cancelSelectionMode();
    }
}

// Closes the waiting view and tells the user the outcome. With 1 of 3 albums removed, the toast
// reports 1 and an alert follows after kDeleteProblemAlertDelay; with 3 of 3 there is the toast
// alone.
void VQLShareListViewController::deleteResponseToast(int32_t deleted, int32_t total)
{
    dismissWaitingView();
    if (deleted != total) {
        std::weak_ptr<VQLShareListViewController> weak =
            std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
        // The delayed block holds the screen weakly, so a screen closed during the wait shows no
        // alert.
        fw::dispatch::after(kDeleteProblemAlertDelay, fw::dispatch::mainQueue(), [weak] {
            if (auto screen = weak.lock()) {
                screen->showAlertView();
            }
        });
    }
    reloadCollectionView();
    // Counts of 0 and 1 share the first text, and 2 or more use the plural one.
    showVQToast(browse::countText(deleted < 2 ? "STRING_REMOVE_ITEM" : "STRING_ITEMS_DELETED", deleted));
}

// ---- the row's save button, the share list --------------------------------------------------

void VQLShareListViewController::clickSaveToCloudPC(VQLCell& cell)
{
    auto collection = collectionView();
    const std::optional<IndexPath> at = collection ? collection->indexPathForCell(cell) : std::nullopt;
    const std::shared_ptr<VQLAlbum> album = at ? albumAt(*at) : nullptr;
    if (!album) {
        return;
    }
    clearSelectedArray();
    const std::vector<std::shared_ptr<VQLPhoto>> photos = photosOfItems({ContentItem(album)}, shareToType == 0);
    selectedArray.assign(photos.begin(), photos.end());
    // The photos by number and id: their recipients' addresses stay out of
    // the log.
    std::string ids;
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        // Builds a list such as "12,15,?": the compId where there is one, then the objectID, and a
        // question mark when both are missing.
        ids += (ids.empty() ? "" : ",") + photo->compId().value_or(photo->objectID().value_or("?"));
    }
    VQLLOG("save from the row of album %s: %zu photos [%s]", album->collectionID.value_or("").c_str(), photos.size(),
           ids.c_str());
}

// Opens the share screen with the recipients of the first selected album and the photos of the
// whole selection. The menu entry that leads here appears for a single album, so the two belong
// together.
void VQLShareListViewController::editRecipient()
{
    const std::vector<std::shared_ptr<VQLAlbum>> albums = selectedAlbums();
    if (albums.empty()) {
        return;
    }
    std::shared_ptr<ViewController> page = AppViews::emailShareManager()->makeShareScreen(
        albums.front()->recipientList, getSelectedPhotoList(), kEditShareListPage);
    if (auto nav = navigationController(); page && nav) {
        nav->pushViewController(page, true);
    }
}

// ---- the shared-with-me guide ---------------------------------------------------------------

void VQLShareListViewController::showSWMUserGuideView()
{
    // A guide still on show is taken down first, so that repeated calls do not stack several of
    // them.
    if (swmGuide_) {
        swmGuide_->removeFromSuperview();
    }
    swmGuide_ = VQLSWMUserGuideView::init();
    if (!swmGuide_) {
        return;
    }
    swmGuide_->delegate = std::static_pointer_cast<VQLShareListViewController>(shared_from_this());
    // Each step may be missing: no application, no key window or no root controller all lead to
    // the guide being placed in this screen's own view.
    std::shared_ptr<Application> app = Application::sharedApplication();
    std::shared_ptr<Window> key = app ? app->keyWindow() : nullptr;
    std::shared_ptr<ViewController> root = key ? key->rootViewController() : nullptr;
    // Above the tab bar.
    (root ? root->view() : view())->addSubview(swmGuide_);
}

void VQLShareListViewController::dismissSWMUserGuideView()
{
    if (swmGuide_) {
        swmGuide_->removeFromSuperview();
        swmGuide_.reset();
    }
    // Reloads even when no guide was up, so callers can count on fresh rows afterwards.
    reloadCollectionView();
}

// Called through the guide's delegate when the user finishes it. Storing the flag is kept apart
// from dismissSWMUserGuideView, so taking the guide down by itself does not mark it as seen.
void VQLShareListViewController::shareWithMeUserGuildeComplete()
{
    dismissSWMUserGuideView();
    setHasShowedSWMUserGuide(true);
}

bool VQLShareListViewController::hasShowedSWMUserGuide()
{
    return VQLPreferences::getHasShowedSWMUserGuideValue();
}

void VQLShareListViewController::setHasShowedSWMUserGuide(bool shown)
{
    VQLPreferences::setHasShowedSWMUserGuideValue(shown);
}
