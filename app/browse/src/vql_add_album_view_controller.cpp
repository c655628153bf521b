/*
 * Lets the user choose one album, or create one, and adds the selected photos to it. loadContent
 * lists the create entry first and the albums after it; a tap goes through selectItemInSelectMode,
 * which enables the Add button. importButtonTouchUp then takes one of three ways: a catalogue add,
 * a fetch and upload of each photo, or a share. An add draws a number from addCounter_ and keeps
 * it in runningAdd_ while it runs. Background blocks bring that number back to the main queue,
 * where claimEnd lets just one end per add through.
 */
#include "vql_add_album_view_controller.h"

#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_alert.h"
#include "fw_ui_application.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text_input.h"
#include "manager_views.h"
#include "vql_analytics_manager.h"
#include "vql_browse_content_screens.h"
#include "vql_cell.h"
#include "vql_list_view_controller.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"
#include "vql_share_group.h"
#include "vql_toasts.h"

using namespace fw::ui;

namespace {

std::string pickerText(const char* key)
{
    return browse::localizedText(key);
}

// Puts the album's name in place of the 11-character marker. A text without the marker comes back
// unchanged, and a missing album or name leaves the place empty.
std::string addedToText(const std::shared_ptr<VQLAlbum>& album)
{
    std::string text = pickerText("STRING_ADDED_TO");
    const std::string name = album ? album->albumName().value_or("") : "";
    if (size_t at = text.find("%ALBUMNAME%"); at != std::string::npos) {
        text.replace(at, 11, name);
    }
    return text;
}

// A name another account chose, used as a file name on the PC: one base
// name of at most 255 bytes, no separators, no "." or "..", no control
// characters.
bool isPlainBaseName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..") {
        return false;
    }
    // Two dots in a row refuse the name wherever they stand: "a..b" is out, "a.b" passes.
    if (name.find("..") != std::string::npos) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Compared as unsigned: where char is signed, the bytes of a UTF-8 accented letter are
        // negative, would count as below 0x20 and would refuse the name.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
    });
}

std::string uploadText(const fw::Dictionary& info, const char* key)
{
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second.stringValue();
}

bool hasUploadError(const fw::Dictionary& info)
{
    // A key that is present with a null value does not count as an error.
    auto it = info.find(kVQUploadPropertyError);
    return it != info.end() && !it->second.isNull();
}

} // namespace

std::shared_ptr<VQLAddAlbumViewController> VQLAddAlbumViewController::initAddAlbumWithListView(
    std::vector<std::shared_ptr<VQLPhoto>> photos)
{
    // One video in the selection is enough to leave the shared albums out; null photos are passed
    // over. This has to be worked out before `photos` is moved on.
    const bool holdsVideo =
        std::any_of(photos.begin(), photos.end(), [](const std::shared_ptr<VQLPhoto>& p) { return p && p->isVideo(); });
    return initAddAlbumWithListView(std::move(photos), !holdsVideo);
}

std::shared_ptr<VQLAddAlbumViewController> VQLAddAlbumViewController::initAddAlbumWithListView(
    std::vector<std::shared_ptr<VQLPhoto>> photos, bool showShareAlbum)
{
    std::shared_ptr<VQLAddAlbumViewController> picker(new VQLAddAlbumViewController());
    // Copied first, because `photos` itself is moved into selectedPhotos_ below. The base class
    // gets the general items, while the add works on the typed list.
    std::vector<ContentItem> items(photos.begin(), photos.end());
    picker->VQLViewController::initAddAlbumWithListView(std::move(items));
    picker->selectedPhotos_ = std::move(photos);
    picker->isShowShareAlbum_ = showShareAlbum;
    return picker;
}

// ---- life cycle -----------------------------------------------------------------------------

void VQLAddAlbumViewController::viewDidLoad()
{
    VQLViewController::viewDidLoad();
    navigationTitle = pickerText("STRING_ADD_INTO");
    updateNavigationTitle();
    importButton_ = create<Button>();
    importButton_->setFrame(Rect::make(0, 0, 60, 30));
    importButton_->setTitle(pickerText("STRING_ADD"), ControlState::normal);
    importButton_->addTarget(std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this()),
                             [](VQLAddAlbumViewController& picker, Control&) { picker.importButtonTouchUp(); },
                             ControlEvent::touchUpInside);
    // Off until updateChosenState finds exactly one album chosen.
    importButton_->setEnabled(false);
}

void VQLAddAlbumViewController::viewWillAppear(bool animated)
{
    VQLViewController::viewWillAppear(animated);
    isSelectedMode = true;
    if (auto collection = collectionView()) {
        // Although one album at most can be chosen, the collection has to allow several: in single
        // selection it would drop the first album by itself on a tap on another, whereas here
        // selectItemInSelectMode refuses the second.
        collection->setAllowsMultipleSelection(true);
    }
    if (auto nav = navigationController()) {
        nav->setToolbarHidden(true, false);
    }
    // This method runs again each time the picker comes back from under another screen. With the
    // earlier observers still registered, one finished upload would be counted twice and the add
    // would end too soon.
    stopObservingUploads();
    // The notification centre keeps the handlers until their tokens are removed, so a strong
    // pointer in them would keep the picker alive after it left the screen.
    std::weak_ptr<VQLAddAlbumViewController> weak =
        std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    auto center = fw::NotificationCenter::defaultCenter();
    // The upload queue posts on its own threads; the handlers only read
    // the notification there and move to the main queue.
    uploadObservers_.push_back(center->addObserverForName(
        VQNotificationOnUploadProgressUpdate, nullptr, [weak](const fw::Notification& n) {
            if (auto picker = weak.lock()) {
                picker->handleOrvoShareUploadProgressUpdate(n);
            }
        }));
    uploadObservers_.push_back(
        center->addObserverForName(VQNotificationOnUploadComplete, nullptr, [weak](const fw::Notification& n) {
            if (auto picker = weak.lock()) {
                picker->handleOrvoShareUploadComplete(n);
            }
        }));
}

void VQLAddAlbumViewController::viewWillDisappear(bool animated)
{
    // The observers stay registered here, so an upload that finishes while another screen covers
    // the picker is still counted.
    VQLViewController::viewWillDisappear(animated);
}

void VQLAddAlbumViewController::didMoveToParentViewController(const std::shared_ptr<ViewController>& parent)
{
    VQLViewController::didMoveToParentViewController(parent);
    // A null parent means that the picker was taken out of its container; being added to one needs
    // no clean-up.
    if (parent) {
        return;
    }
    // A screen pushed over the picker leaves its uploads running; only a
    // picker that left the stack cancels them, and only the ones of its own
    // add.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        // Swapped out under the lock and cancelled after it, so the upload manager is not called
        // with uploadMutex_ held, and a second pass finds nothing to cancel.
        paths.swap(uploadPaths_);
    }
    if (!paths.empty()) {
        AppViews::uploadManager()->cancelUploadItems(paths);
    }
    stopObservingUploads();
}

void VQLAddAlbumViewController::stopObservingUploads()
{
    auto center = fw::NotificationCenter::defaultCenter();
    for (const fw::ObserverToken& token : uploadObservers_) {
        center->removeObserver(token);
    }
    uploadObservers_.clear();
}

void VQLAddAlbumViewController::updateNavigationItem()
{
    std::shared_ptr<NavigationItem> item = navigationItem();
    item->setLeftBarButtonItem(item->backBarButtonItem());
    // Without a button the right side is emptied, not given an item around a null view.
    item->setRightBarButtonItems(importButton_ ? std::vector{BarButtonItem::withCustomView(importButton_)}
                                               : std::vector<std::shared_ptr<BarButtonItem>>{});
}

// ---- the list -------------------------------------------------------------------------------

void VQLAddAlbumViewController::loadContent()
{
    auto manager = AppViews::photoManager();
    // The refresh times are noted before the albums are read. A change that lands during the read
    // can then still show up as an update in checkIfNeedReloadContent; noted afterwards, it could
    // be missed.
    setRefreshTime(manager->getRefreshTimeForSyncFeature(kPhotosFeature));
    const bool shareAlbums = isShowShareAlbum_;
    if (shareAlbums) {
        shareAlbumRefreshTime_.store(manager->getRefreshTimeForSyncFeature(kSharedByMeFeature));
    }
    std::weak_ptr<VQLAddAlbumViewController> weak =
        std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    const std::optional<std::string> place =
        placeFilterString.empty() ? std::nullopt : std::optional(placeFilterString);
    // Index 0 is reserved for this entry, so the first real album has index 1. The cell and
    // selection methods all test for item 0 and rely on this order.
    std::vector<ContentItem> items{std::make_shared<VQLAlbum>()}; // the create-album entry
    // No list from either read is a catalogue that could not be read: the
    // albums on show stay.
    bool read = true;
    manager->getAllAlbumsSortBy(sortFilter, false, std::nullopt, place,
                                [&items, &read](bool*, PhotoManagerView::AlbumList* albums) {
                                    if (albums) {
                                        items.insert(items.end(), albums->begin(), albums->end());
                                    } else {
                                        read = false;
                                    }
                                });
    // Skipped once the first read has failed, which is why the block may assign `read` outright:
    // it is still true here.
    if (shareAlbums && read) {
        manager->getAllSBMAlbumsSortBy(sortFilter, [&items, &read](bool*, PhotoManagerView::ShareGroupList* groups) {
            read = groups != nullptr;
            for (const std::shared_ptr<VQLShareGroup>& group : groups ? *groups : PhotoManagerView::ShareGroupList{}) {
                for (const std::shared_ptr<VQLAlbum>& album : group ? group->albums : std::vector<std::shared_ptr<VQLAlbum>>{}) {
                    const std::string name = album ? album->albumName().value_or("") : "";
                    // A missing name was turned into an empty one above, so this test leaves out
                    // both kinds.
                    if (album && !name.empty() && album->collectionID != std::optional<std::string>("ScrapBook")) {
                        items.push_back(album);
                    }
                }
            }
        });
    }
    // The block is mutable so that the list can be moved on to the picker; a const capture would
    // be copied.
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, read, items = std::move(items)]() mutable {
        auto picker = weak.lock();
        if (!picker) {
            return;
        }
        // Called after a failed read as well, so the page learns that this load is over either
        // way.
        picker->endLoadContentWith(read, std::move(items));
    });
}

void VQLAddAlbumViewController::checkIfNeedReloadContent()
{
    auto catalogue = AppViews::cloudPhotoManager();
    // The second time counts only while shared albums are listed: otherwise loadContent does not
    // set shareAlbumRefreshTime_, and the comparison would rest on a time that no load noted.
    const bool reload = catalogue->hasUpdateSince(refreshTime(), kPhotosFeature) ||
                        (isShowShareAlbum_ && catalogue->hasUpdateSince(shareAlbumRefreshTime_.load(), kSharedByMeFeature));
    if (reload) {
        runLoadContentThread();
    } else {
        checkIfNeedShowNoItem();
    }
}

std::shared_ptr<CollectionViewCell> VQLAddAlbumViewController::cellForItemAtIndexPath(CollectionView& collection,
                                                                                      const IndexPath& indexPath)
{
    if (indexPath.item() == 0) {
        std::shared_ptr<CollectionViewCell> cell = collection.dequeueReusableCell(kCreateAlbumIdentifier, indexPath);
        // One button serves whichever cell shows item 0. It is made with the first such cell,
        // takes its size from it and is kept in createAlbumButton_, so its target is added once.
        if (cell && !createAlbumButton_) {
            createAlbumButton_ = create<Button>();
            createAlbumButton_->setFrame(cell->bounds());
            createAlbumButton_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
            createAlbumButton_->setTitleColor(Color::blackColor(), ControlState::normal);
            createAlbumButton_->setTitleColor(Color::grayColor(), ControlState::disabled);
            if (!browse::onTablet()) {
                createAlbumButton_->setTitle(pickerText("STRING_CREATE_AN_ALBUM"), ControlState::normal);
            }
            createAlbumButton_->addTarget(std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this()),
                                          [](VQLAddAlbumViewController& picker, Control&) { picker.createAlbum(); },
                                          ControlEvent::touchUpInside);
            // A button made after an album was chosen has to start disabled; later changes reach
            // it through updateChosenState.
            createAlbumButton_->setEnabled(selectedArray.empty());
        }
        if (cell) {
            // The entry's artwork stays inside its row; a phone's row is the
            // button's title alone, since the tile's artwork does not fit in it.
            cell->setClipsToBounds(true);
            if (auto artwork = cell->contentView()->viewWithTag(kCreateAlbumArtworkTag)) {
                artwork->setHidden(!browse::onTablet());
            }
        }
        // The entry may come back in another reused cell. addSubview takes the button out of its
        // former parent, so it moves along and is never in two cells.
        if (cell && createAlbumButton_ && createAlbumButton_->superview() != cell->contentView()) {
            cell->contentView()->addSubview(createAlbumButton_);
        }
        // The collection has to be given a cell, so a blank one is returned when none could be
        // dequeued.
        return cell ? cell : create<CollectionViewCell>();
    }
    std::shared_ptr<CollectionViewCell> made = VQLViewController::cellForItemAtIndexPath(collection, indexPath);
    auto cell = std::dynamic_pointer_cast<VQLCell>(made);
    // Held in a local so that `album`, a pointer into this list, stays valid to the end of the
    // method.
    const std::vector<ContentItem> items = dataSource();
    // get_if gives null when the item is of another kind. Together with the range check this
    // leaves the base class's cell as it is for anything but an album.
    const auto* album = indexPath.item() < items.size() ? std::get_if<std::shared_ptr<VQLAlbum>>(&items[indexPath.item()]) : nullptr;
    if (!cell || !album || !*album) {
        return made;
    }
    if (auto title = cell->title()) {
        title->setText((*album)->albumName().value_or(""));
    }
    if (auto subtitle = cell->subTitle()) {
        subtitle->setText(VQLListViewController::getSubStringFromAlbum(*album).value_or(""));
    }
    cell->setStatus(3);
    cell->setStatusButtonHidden(true);
    if (auto imageView = cell->imageView()) {
        imageView->setImage(AppViews::photoManager()->getCachedThumbnailByAlbum(*album));
    }
    return made;
}

void VQLAddAlbumViewController::didSelectItemAtIndexPath(CollectionView& collection, const IndexPath& indexPath)
{
    if (indexPath.item() == 0) {
        // The collection has marked the entry as selected by the time it reports the tap. The mark
        // is taken back so that the entry neither looks chosen nor swallows the next tap as a
        // deselection.
        collection.deselectItem(indexPath, false);
        createAlbum();
        return;
    }
    selectItemInSelectMode(indexPath);
}

void VQLAddAlbumViewController::didDeselectItemAtIndexPath(CollectionView&, const IndexPath& indexPath)
{
    // The same toggle serves both directions: selectItemInSelectMode finds the album already
    // chosen and takes it out.
    if (indexPath.item() != 0) {
        selectItemInSelectMode(indexPath);
    }
}

// Toggles the album at the index and keeps three places in step: the page's selection, the
// collection's own selection and the mark in the cell. An index of 0 or one past the list changes
// nothing.
void VQLAddAlbumViewController::selectItemInSelectMode(const IndexPath& indexPath)
{
    const std::vector<ContentItem> items = dataSource();
    std::shared_ptr<CollectionView> collection = collectionView();
    if (indexPath.item() == 0 || indexPath.item() >= items.size() || !collection) {
        return;
    }
    const ContentItem& album = items[indexPath.item()];
    const bool chosen = isItemSelected(album);
    auto cell = std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(indexPath));
    // With album A chosen, a tap on B arrives with `chosen` false and selectedArray not empty. The
    // collection has highlighted B by then, so that highlight is taken back. To switch, the user
    // first taps A off.
    if (!chosen && !selectedArray.empty()) {
        // One album at a time: the first choice stays.
        collection->deselectItem(indexPath, false);
        return;
    }
    setItemSelected(album, !chosen);
    if (chosen) {
        collection->deselectItem(indexPath, false);
    } else {
        collection->selectItem(indexPath, false, CollectionViewScrollPosition::none);
    }
    // There may be no cell to mark when the item is out of view; the choice itself is held in
    // selectedArray.
    if (cell) {
        cell->setIsSelected(!chosen);
    }
    updateChosenState();
}

// Keeps the two buttons opposed: with nothing chosen an album can be created, with one chosen the
// photos can be added. It has to run after each change of selectedArray, which the buttons do not
// follow by themselves.
void VQLAddAlbumViewController::updateChosenState()
{
    if (createAlbumButton_) {
        createAlbumButton_->setEnabled(selectedArray.empty());
    }
    if (importButton_) {
        importButton_->setEnabled(selectedArray.size() == 1);
    }
}

std::shared_ptr<VQLAlbum> VQLAddAlbumViewController::chosenAlbum() const
{
    // The front item is the whole choice, because selectItemInSelectMode refuses a second one. The
    // result is null when nothing is chosen or the item is not an album.
    const auto* album = selectedArray.empty() ? nullptr : std::get_if<std::shared_ptr<VQLAlbum>>(&selectedArray.front());
    return album ? *album : nullptr;
}

// ---- layout ---------------------------------------------------------------------------------

void VQLAddAlbumViewController::updateCollectionLayout(int orientation)
{
    gridMargin_ = 0;
    if (browse::onTablet()) {
        const Rect bounds = Screen::main().bounds();
        const double side = isLandscape(orientation) ? std::max(bounds.width(), bounds.height())
                                                     : std::min(bounds.width(), bounds.height());
        const auto width = static_cast<int32_t>(side);
        const auto tile = static_cast<int32_t>(kTileWidth);
        // Integer arithmetic shares what the tiles leave over among the gaps, one more than there
        // are tiles because both edges count. Were a tile 150 wide, a side of 1024 would hold 6,
        // leave 124 over and give 7 gaps of 17; the last 5 points stay unused.
        gridMargin_ = static_cast<double>((width % tile) / (width / tile + 1));
    }
    // Called after the margin is set, since the inset and spacing methods below answer with
    // gridMargin_.
    VQLViewController::updateCollectionLayout(orientation);
}

std::optional<Size> VQLAddAlbumViewController::sizeForItemAtIndexPath(CollectionView& collection, const IndexPath&)
{
    if (browse::onTablet()) {
        return Size{kTileWidth, kTileHeight};
    }
    // A phone shows a list: each row takes the full width, so one album stands on a line.
    return Size{collection.frame().width(), kRowHeight};
}

std::optional<EdgeInsets> VQLAddAlbumViewController::insetForSectionAtIndex(CollectionView&, size_t)
{
    if (browse::onTablet()) {
        return EdgeInsets{5, gridMargin_, 5, gridMargin_};
    }
    return EdgeInsets{0, 0, 2, 0};
}

std::optional<double> VQLAddAlbumViewController::minimumLineSpacingForSectionAtIndex(CollectionView&, size_t)
{
    return 0.0;
}

std::optional<double> VQLAddAlbumViewController::minimumInteritemSpacingForSectionAtIndex(CollectionView&, size_t)
{
    // Stays 0 off the tablet, where updateCollectionLayout leaves the margin at its reset value.
    return gridMargin_;
}

// ---- create ---------------------------------------------------------------------------------

void VQLAddAlbumViewController::createAlbum()
{
    auto self = std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    // Kept in a field because clickedButtonAtIndex recognises this alert by its address.
    createAlert_ = std::make_shared<AlertView>(pickerText("STRING_CREATE_ALBUM"), "",
                                               std::static_pointer_cast<AlertViewDelegate>(self),
                                               pickerText("STRING_CANCEL"), std::vector<std::string>{pickerText("STRING_OK")});
    createAlert_->setAlertViewStyle(AlertViewStyle::plainTextInput);
    createAlert_->setTag(kCreateAlbumTag);
    createAlert_->show();
}

void VQLAddAlbumViewController::showAlbumIsExist()
{
    // The alert has no delegate: its OK changes nothing in the picker, so the tap is not reported.
    std::make_shared<AlertView>(kAlbumExistTitle, "", std::weak_ptr<AlertViewDelegate>(), std::nullopt,
                                std::vector<std::string>{pickerText("STRING_OK")})
        ->show();
}

void VQLAddAlbumViewController::clickedButtonAtIndex(AlertView& alert, int64_t buttonIndex)
{
    // The failure alert of endShare also has the picker as its delegate, so its OK arrives here
    // and has to be told apart from the create alert.
    if (&alert != createAlert_.get()) {
        return; // a plain alert's OK
    }
    // The move empties createAlert_, so a second report of the same alert ends at the test above.
    // `answered` keeps the alert alive while its text is read.
    std::shared_ptr<AlertView> answered = std::move(createAlert_);
    if (buttonIndex != answered->firstOtherButtonIndex()) {
        return;
    }
    std::shared_ptr<TextField> field = answered->textFieldAtIndex(0);
    const std::string name = field ? field->text() : std::string();
    // Tested before the waiting view goes up, so this return leaves nothing to dismiss.
    if (!getNetworkStatus()) {
        return;
    }
    showWaitingView();
    for (const ContentItem& item : dataSource()) {
        const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&item);
        // Names have to match exactly, case included, and are looked for among the listed albums.
        // An album that has no name at all matches nothing, not even an empty input.
        if (album && *album && (*album)->albumName() == name) {
            dismissWaitingView();
            showAlbumIsExist();
            return;
        }
    }
    createAlbum(name);
}

void VQLAddAlbumViewController::createAlbum(const std::optional<std::string>& name)
{
    if (!name) {
        return;
    }
    std::weak_ptr<VQLAddAlbumViewController> weak =
        std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    // The name is copied into the block and the picker is held weakly: leaving the picker does not
    // stop the creation, only its message and reload.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, name = *name] {
        const std::optional<std::string> collectionId = AppViews::photoManager()->createNewVirtualAlbum(name);
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, name, collectionId] {
            auto picker = weak.lock();
            if (!picker) {
                return;
            }
            std::string text = pickerText("STRING_ALBUM_CREATED");
            // The marker "%name%" is 6 characters long. The filled-in text serves as the success
            // toast and, with the fail word after it, as the alert's title.
            if (size_t at = text.find("%name%"); at != std::string::npos) {
                text.replace(at, 6, name);
            }
            picker->dismissWaitingView();
            if (collectionId) {
                picker->showVQToast(text);
            } else {
                std::make_shared<AlertView>(fw::substitute("%@ %@", {fw::Value(text), fw::Value(pickerText("STRING_FAIL"))}),
                                            "", std::weak_ptr<AlertViewDelegate>(), std::nullopt,
                                            std::vector<std::string>{pickerText("STRING_OK")})
                    ->show();
            }
            picker->reloadCollectionView();
        });
    });
}

// ---- the add --------------------------------------------------------------------------------

void VQLAddAlbumViewController::importButtonTouchUp()
{
    std::shared_ptr<VQLAlbum> album = chosenAlbum();
    // A runningAdd_ of 0 means that no add is under way; a second tap during one is ignored.
    if (!album || runningAdd_.load() != 0) {
        return;
    }
    if (album->albumType == kSharedWithMeAlbum || album->albumType == kSharedByMeAlbum) {
        // The add starts with the share itself (doOrvoShare), once the
        // downloads it needs are in; a refused step before leaves the
        // picker as it was.
        clickOrvoShare();
        return;
    }
    // Incremented before use: from a counter at 0 the first add is number 1, which leaves 0 free
    // to mean that none runs.
    const uint64_t add = ++addCounter_;
    runningAdd_.store(add);
    isCancleUpload_.store(false);
    // The first photo decides for the whole selection. An empty selection or a null first photo
    // takes the catalogue way.
    const bool shared = !selectedPhotos_.empty() && selectedPhotos_.front() &&
                        selectedPhotos_.front()->sourceType() == VQLSourceTypeSWM;
    if (shared) {
        runUploadPath(album);
    } else {
        runCataloguePath(album);
    }
}

// Adds photos without uploading them: on the global queue it works out which ones the album lacks,
// asks the manager to add just those, and ends the add on the main queue.
void VQLAddAlbumViewController::runCataloguePath(const std::shared_ptr<VQLAlbum>& album)
{
    const uint64_t add = runningAdd_.load();
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("add_to_album_count"), std::nullopt,
                                                              static_cast<int64_t>(selectedPhotos_.size()));
    VQLLoadingActivityAlert::showLoadingAlert(addedToText(album));
    std::weak_ptr<VQLAddAlbumViewController> weak =
        std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    // The worker gets its own copy, because selectedPhotos_ is replaced on the main queue when the
    // add ends.
    const std::vector<std::shared_ptr<VQLPhoto>> photos = selectedPhotos_;
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, album, photos, add] {
        auto manager = AppViews::photoManager();
        // An album whose photos cannot be read counts as holding none, so the whole selection is
        // sent.
        const PhotoManagerView::PhotoList held = manager->getPhotosInAlbum(album).value_or(PhotoManagerView::PhotoList{});
        std::vector<std::shared_ptr<VQLPhoto>> missing;
        for (const std::shared_ptr<VQLPhoto>& photo : photos) {
            // Each selected photo is held against the album's list until a match turns up: 10
            // photos and an album of 1,000 take up to 10,000 comparisons, which is work for the
            // global queue.
            const bool there = std::any_of(held.begin(), held.end(), [&](const std::shared_ptr<VQLPhoto>& h) {
                return h && photo && photo->isEqual(*h);
            });
            if (!there) {
                missing.push_back(photo);
            }
        }
        // With nothing missing the add succeeds without a call to the manager.
        const bool added = missing.empty() || manager->addPhotos(missing, album->collectionID.value_or(""));
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, album, missing, added, add] {
            if (auto picker = weak.lock()) {
                // Has to come before endAdd, whose message counts selectedPhotos_: of 5 selected
                // photos with 2 already in the album, it reports 3 as added.
                picker->selectedPhotos_ = missing;
                picker->endAdd(add, album, added ? done : failed);
            }
        });
    });
}

int64_t VQLAddAlbumViewController::checkIfNeedDownload()
{
    // Rebuilt on each call, so photos listed by an earlier attempt do not linger. Only two source
    // types can enter the list; a selection without them returns 0.
    shareItemNeedDownloadArray.clear();
    auto manager = AppViews::photoManager();
    for (const std::shared_ptr<VQLPhoto>& photo : selectedPhotos_) {
        if (!photo || photo->downloadStatus() == 3) {
            continue;
        }
        if (photo->sourceType() == VQLSourceTypeCloud || photo->sourceType() == VQLSourceTypeSBM) {
            manager->cancelDownloadPhoto(photo);
            shareItemNeedDownloadArray.push_back(photo);
        }
    }
    return static_cast<int64_t>(shareItemNeedDownloadArray.size());
}

// Shares the selection with the chosen album's recipients. importButtonTouchUp returns for shared
// albums before it draws a number, so the add gets its number here, after the same test for one
// already running.
void VQLAddAlbumViewController::doOrvoShare()
{
    std::shared_ptr<VQLAlbum> album = chosenAlbum();
    if (!album || runningAdd_.load() != 0) {
        return;
    }
    const uint64_t add = ++addCounter_;
    runningAdd_.store(add);
    isCancleUpload_.store(false);
    // One object per share, held by the worker, its reports and shareRun_. A late report of an
    // earlier share can therefore reach only its own run, not the flag of a newer one.
    auto run = std::make_shared<ShareRun>();
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        uploadPaths_.clear();
        uploadAlbum_ = album;
        shareRun_ = run;
    }
    auto self = std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    VQLLoadingActivityAlert::showShareFileDelegate(std::static_pointer_cast<VQAlertViewDelegate>(self));
    // alertViewClickedButtonAtIndex knows the Cancel button's alert by this pointer, so it is
    // noted again each time a progress alert is put up. It is held weakly and does not keep the
    // alert alive.
    progressAlert_ = VQLLoadingActivityAlert::currentAlert();
    std::weak_ptr<VQLAddAlbumViewController> weak = self;
    const std::vector<std::shared_ptr<VQLPhoto>> photos = selectedPhotos_;
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, album, photos, add, run] {
        auto report = [weak, album, add, run](std::atomic<bool>* stop, const std::shared_ptr<VQLPhoto>&,
                                              int32_t status) {
            const bool ended = stop && stop->load();
            {
                // The flag lives while the share runs: it is set here, on
                // the share's own report, or by Cancel while registered.
                std::lock_guard<std::mutex> lock(run->mutex);
                // Cancel can be pressed while no flag is registered. The run remembers it, and the
                // next report that brings a flag passes it on.
                if (run->cancelled && stop) {
                    stop->store(true);
                }
                run->stop = ended ? nullptr : stop;
            }
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, album, add, ended, status] {
                auto picker = weak.lock();
                if (!picker || picker->runningAdd_.load() != add) {
                    return; // the add ended (cancelled): the share's end shows nothing
                }
                if (ended) {
                    picker->endShare(add, album, status);
                    return;
                }
                auto delegate = std::static_pointer_cast<VQAlertViewDelegate>(picker);
                VQLLoadingActivityAlert::showShareFileDelegate(delegate);
                picker->progressAlert_ = VQLLoadingActivityAlert::currentAlert();
            });
        };
        const bool started = AppViews::emailShareManager()->sharePhotos(
            photos, album->recipientList, false, album->albumName(), album->collectionID, report);
        {
            // The flag is not to be touched once sharePhotos has returned, so it is unregistered
            // even if no ending report came.
            std::lock_guard<std::mutex> lock(run->mutex);
            run->stop = nullptr;
        }
        if (!started) {
            // A refused share never reports: the add fails here.
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, album, add] {
                if (auto picker = weak.lock()) {
                    picker->endShare(add, album, failed);
                }
            });
        }
    });
}

// Ends a share on the main queue. The number is claimed before anything is shown: if the add was
// cancelled or has ended already, this does nothing. A failure gets an alert, where endAdd would
// show a toast.
void VQLAddAlbumViewController::endShare(uint64_t add, const std::shared_ptr<VQLAlbum>& album, int32_t status)
{
    if (!claimEnd(add)) {
        return;
    }
    const std::string message = addedToText(album);
    // Any status other than `failed` is shown as a success.
    if (status != failed) {
        showResultToast(message);
    } else {
        auto self = std::static_pointer_cast<AlertViewDelegate>(
            std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this()));
        std::make_shared<AlertView>(fw::substitute("%@ %@", {fw::Value(message), fw::Value(pickerText("STRING_FAIL"))}),
                                    "", self, std::nullopt, std::vector<std::string>{pickerText("STRING_OK")})
            ->show();
    }
    popPicker();
}

// Prefers the photo's own share name and falls back to its id plus format. A share name of
// "a/b.jpg" is refused for its slash; with id "17" and format "jpg" the result is "17.jpg", and
// without an id "photo.jpg". A format that is no plain name is left off. The photo must not be
// null.
std::string VQLAddAlbumViewController::uploadFileName(const std::shared_ptr<VQLPhoto>& photo)
{
    const std::string chosen = photo->shareFileName().value_or("");
    if (isPlainBaseName(chosen)) {
        return chosen;
    }
    std::string name = photo->objectID().value_or("photo");
    const std::string format = photo->fileFormat().value_or("");
    if (!format.empty() && isPlainBaseName(format)) {
        name += "." + format;
    }
    return name;
}

// Adds photos by uploading them: the worker asks for each full file, uploadFetched starts the
// upload on the main queue, and the upload notifications then count the photos and end the add.
void VQLAddAlbumViewController::runUploadPath(const std::shared_ptr<VQLAlbum>& album)
{
    const uint64_t add = runningAdd_.load();
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        uploadPaths_.clear();
        // The add ends when this count equals the size of the selection, so a count left over from
        // an earlier add would throw the end off.
        uploadCompleted_ = 0;
        uploadAlbum_ = album;
    }
    auto self = std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    VQLLoadingActivityAlert::setAddAlbumWaitingAlert(album->albumName().value_or(""), std::string("1"),
                                                     std::to_string(selectedPhotos_.size()),
                                                     std::static_pointer_cast<VQAlertViewDelegate>(self));
    progressAlert_ = VQLLoadingActivityAlert::currentAlert();
    std::weak_ptr<VQLAddAlbumViewController> weak = self;
    const std::vector<std::shared_ptr<VQLPhoto>> photos = selectedPhotos_;
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, album, photos, add] {
        for (const std::shared_ptr<VQLPhoto>& photo : photos) {
            auto picker = weak.lock();
            // Checked anew for each photo: once the picker is gone or its add has ended, the
            // remaining photos are not fetched.
            if (!picker || picker->runningAdd_.load() != add) {
                return;
            }
            if (picker->isCancleUpload_.load()) {
                // Ending the add dismisses alerts and pops the picker, so it is left to the main
                // queue.
                fw::dispatch::async(fw::dispatch::mainQueue(), [weak, album, add] {
                    if (auto p = weak.lock()) {
                        p->endAdd(add, album, cancelled);
                    }
                });
                return;
            }
            AppViews::photoManager()->getVistrelFullResolutionUrl(
                photo, [weak, album, add](const std::shared_ptr<VQLPhoto>& fetched, std::optional<fw::URL> file) {
                    // The answer is handed to the main queue, where uploadFetched may touch the
                    // picker. The add's number travels along, so a late answer can be recognised.
                    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, album, fetched, file, add] {
                        if (auto p = weak.lock()) {
                            p->uploadFetched(album, fetched, file, add);
                        }
                    });
                });
        }
    });
}

void VQLAddAlbumViewController::uploadFetched(const std::shared_ptr<VQLAlbum>& album,
                                              const std::shared_ptr<VQLPhoto>& photo,
                                              const std::optional<fw::URL>& file, uint64_t add)
{
    if (runningAdd_.load() != add) {
        return; // a late answer of an add that ended
    }
    // Cancel may have been pressed while the file was being fetched; the upload is then not
    // started.
    if (isCancleUpload_.load()) {
        endAdd(add, album, cancelled);
        return;
    }
    if (!file || !photo) {
        // Without the file no upload would ever answer: the add fails.
        endAdd(add, album, failed);
        return;
    }
    // Set before the upload starts, because photoAtPath finds a notification's photo by this URL.
    // A notification without a match is dropped, so its photo would not be counted and the add
    // would not end.
    photo->setLocalURL(*file);
    {
        // Listed before the call below, so that Cancel or leaving the stack finds every upload
        // that was started. The text has to be the one given to the upload manager.
        std::lock_guard<std::mutex> lock(uploadMutex_);
        uploadPaths_.push_back(file->absoluteString());
    }
    AppViews::uploadManager()->uploadLocalPhotoPath(file->absoluteString(), uploadFileName(photo), album->albumName(),
                                                    album->collectionID, photo->type());
}

std::shared_ptr<VQLPhoto> VQLAddAlbumViewController::photoAtPath(const std::string& path)
{
    for (const std::shared_ptr<VQLPhoto>& photo : selectedPhotos_) {
        // Compares the whole URL text, the form in which uploadFetched names the file to the
        // upload manager. Photos that have no local file yet are passed over.
        if (photo && photo->localURL() && photo->localURL()->absoluteString() == path) {
            return photo;
        }
    }
    return nullptr;
}

// The common front of both upload handlers: it picks the path and the error out of the
// notification, drops those of other photos on the main queue, ends the add on an error and passes
// the rest to `next` with the running add's number.
void VQLAddAlbumViewController::onUploadEvent(const fw::Notification& notification,
                                              std::function<void(VQLAddAlbumViewController&, uint64_t add)> next)
{
    const std::string path = uploadText(notification.userInfo, kVQUploadPropertyLocalPath);
    const bool error = hasUploadError(notification.userInfo);
    std::weak_ptr<VQLAddAlbumViewController> weak =
        std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this());
    // Read here on the queue's thread; the picker is touched on the main queue.
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, path, error, next = std::move(next)] {
        auto picker = weak.lock();
        if (!picker || !picker->photoAtPath(path)) {
            return; // another feature's upload, or an add that ended
        }
        // This is 0 when no add runs; claimEnd refuses 0, so a late error then shows nothing.
        const uint64_t add = picker->runningAdd_.load();
        if (error) {
            // One failed upload ends the whole add, even with others still to come. After a Cancel
            // the error is reported as cancelled.
            picker->endAdd(add, picker->uploadAlbum_, picker->isCancleUpload_.load() ? cancelled : failed);
            return;
        }
        next(*picker, add);
    });
}

// Puts up the progress alert again with new text. It needs uploadAlbum_, which runUploadPath sets
// before the first upload starts.
void VQLAddAlbumViewController::showUploadProgress(const std::string& done)
{
    auto self = std::static_pointer_cast<VQAlertViewDelegate>(
        std::static_pointer_cast<VQLAddAlbumViewController>(shared_from_this()));
    VQLLoadingActivityAlert::setAddAlbumWaitingAlert(uploadAlbum_->albumName().value_or(""), done,
                                                     std::to_string(selectedPhotos_.size()), self);
    progressAlert_ = VQLLoadingActivityAlert::currentAlert();
}

void VQLAddAlbumViewController::handleOrvoShareUploadProgressUpdate(const fw::Notification& notification)
{
    auto it = notification.userInfo.find(kVQUploadPropertyProgress);
    // A notification without a percentage reads as 0.
    const int64_t percent = it == notification.userInfo.end() ? 0 : it->second.longLongValue();
    onUploadEvent(notification, [percent](VQLAddAlbumViewController& picker, uint64_t) {
        // The number after the percentage is the item at work, counted from 1: with 1 photo done
        // and the next at 40 percent the text is "40% 2".
        picker.showUploadProgress(fw::substitute(
            "%zd%% %tu", {fw::Value(percent), fw::Value(static_cast<uint64_t>(picker.uploadCompleted_ + 1))}));
    });
}

void VQLAddAlbumViewController::handleOrvoShareUploadComplete(const fw::Notification& notification)
{
    onUploadEvent(notification, [](VQLAddAlbumViewController& picker, uint64_t add) {
        ++picker.uploadCompleted_;
        // With three photos, the first two completions show "2" and "3" as the item at work, and
        // the third ends the add.
        if (picker.uploadCompleted_ == picker.selectedPhotos_.size()) {
            picker.endAdd(add, picker.uploadAlbum_, done);
            return;
        }
        picker.showUploadProgress(std::to_string(picker.uploadCompleted_ + 1));
    });
}

void VQLAddAlbumViewController::alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex)
{
    // A tap counts as Cancel only on the current progress alert and while an add runs; anything
    // else goes to the base class. A progress alert that is gone locks to null and matches no
    // alert.
    if (&alert != progressAlert_.lock().get() || runningAdd_.load() == 0) {
        VQLViewController::alertViewClickedButtonAtIndex(alert, buttonIndex);
        return;
    }
    // The progress alert's one button is Cancel.
    isCancleUpload_.store(true);
    if (std::shared_ptr<ShareRun> run = shareRun_) {
        // The worker registers and clears the flag under this same mutex, so the flag cannot be
        // withdrawn between the test and the store.
        std::lock_guard<std::mutex> lock(run->mutex);
        run->cancelled = true;
        if (run->stop) {
            run->stop->store(true);
        }
    }
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        // Copied, not swapped out: claimEnd clears the list when endAdd runs below.
        paths = uploadPaths_;
    }
    if (!paths.empty()) {
        AppViews::uploadManager()->cancelUploadItems(paths);
    }
    // The add ends at once, without waiting for the uploads or the share to stop. Fetched files
    // and share reports that come in later carry a number that no longer runs and are dropped.
    endAdd(runningAdd_.load(), uploadAlbum_, cancelled);
}

void VQLAddAlbumViewController::addAlbumComplete(const std::shared_ptr<VQLAlbum>& album, int32_t result)
{
    // Ends whichever add is running; with none running the number is 0 and nothing happens.
    endAdd(runningAdd_.load(), album, result);
}

// Turns runningAdd_ from `add` to 0 in one atomic step. Cancel, a failure and the last upload may
// all try to end the same add; one of them gets true and shows the result. An end of add 3 that
// arrives while add 4 runs fails the comparison and leaves add 4 alone.
bool VQLAddAlbumViewController::claimEnd(uint64_t add)
{
    uint64_t expected = add;
    // 0 is refused outright, since it would match an idle runningAdd_ and claim an end where no
    // add runs.
    if (add == 0 || !runningAdd_.compare_exchange_strong(expected, 0)) {
        return false; // that add ended already
    }
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        // Both callers claim before they pop, so when the picker leaves the stack
        // didMoveToParentViewController finds no paths left to cancel.
        uploadPaths_.clear();
        shareRun_.reset();
    }
    progressAlert_.reset();
    VQLLoadingActivityAlert::dismiss();
    dismissWaitingView();
    return true;
}

void VQLAddAlbumViewController::popPicker()
{
    // Pops only while the picker is on top; otherwise the pop would take away the screen that
    // covers it.
    if (auto nav = navigationController(); nav && nav->topViewController() == shared_from_this()) {
        nav->popViewController(true);
    }
}

// Ends a catalogue or upload add, and a share that the user cancels, with one toast for each
// outcome. Results other than `cancelled` and `done` are told as a failure.
void VQLAddAlbumViewController::endAdd(uint64_t add, const std::shared_ptr<VQLAlbum>& album, int32_t result)
{
    if (!claimEnd(add)) {
        return;
    }
    const std::string message = addedToText(album);
    std::string text;
    if (result == cancelled) {
        text = fw::substitute("%@ %@", {fw::Value(message), fw::Value(pickerText("STRING_CANCEL"))});
    } else if (result == done) {
        text = fw::substitute("%lu items have been added to %@",
                              {fw::Value(static_cast<uint64_t>(selectedPhotos_.size())),
                               fw::Value(album ? album->albumName().value_or("") : std::string())});
    } else {
        text = fw::substitute("%@ %@", {fw::Value(message), fw::Value(pickerText("STRING_FAIL"))});
    }
    popPicker();
    showResultToast(text);
}

void VQLAddAlbumViewController::showResultToast(const std::string& text)
{
    // Shown once the pop is under way, over the screen beneath: a toast on
    // the picker would leave with it.
    fw::dispatch::async(fw::dispatch::mainQueue(), [text] {
        if (auto toast = VQLPopupToast::init()) {
            toast->showWithText(text, kResultToastSeconds);
        }
    });
}

// The picker the content screens push for their selection.
std::shared_ptr<ViewController> VQLBrowseContentScreens::makeAddAlbumPicker(
    const std::vector<std::shared_ptr<VQLPhoto>>& photos, bool showShareAlbums)
{
    // The caller decides about the shared albums here, so the check for videos in the one-argument
    // form is not applied.
    return VQLAddAlbumViewController::initAddAlbumWithListView(photos, showShareAlbums);
}
