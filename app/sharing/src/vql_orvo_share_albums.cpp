// The share screen's shared albums: loading the user's shared-by-me albums
// on a thread of their own, the rows of the create row, the created and the
// shared albums, ticking by album identity, and the copy menu.
#include <algorithm>

#include "app_log.h"
#include "app_views.h"
#include "fw_queue.h"
#include "fw_ui_text_input.h"
#include "vql_orvo_share_view_controller.h"

namespace {

fw::ui::Color albumColour(double red, double green, double blue)
{
    return fw::ui::Color::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

} // namespace

// Decides whether two entries mean the same album. Each load can bring new objects for known
// albums, so two non-empty ids are compared by value. If either id is absent or empty, only the
// very same object matches, which keeps two new albums without ids apart. Two nulls are equal; a
// null and an album are not.
bool VQLOrvoShareViewController::sameShareAlbum(const std::shared_ptr<VQLAlbum>& a, const std::shared_ptr<VQLAlbum>& b)
{
    if (!a || !b) {
        return a == b;
    }
    const bool aHasId = a->collectionID && !a->collectionID->empty();
    const bool bHasId = b->collectionID && !b->collectionID->empty();
    if (aHasId && bHasId) {
        return *a->collectionID == *b->collectionID;
    }
    return a == b;
}

// A linear search by sameShareAlbum, not by pointer, so a tick set before a reload is still found
// on the album's new object.
bool VQLOrvoShareViewController::containsShareAlbum(const AlbumList& list, const std::shared_ptr<VQLAlbum>& album)
{
    return std::any_of(list.begin(), list.end(),
                       [&album](const std::shared_ptr<VQLAlbum>& entry) { return sameShareAlbum(entry, album); });
}

// ---- Loading --------------------------------------------------------------------------

void VQLOrvoShareViewController::loadSharedAlbum()
{
    loadSharedAlbumFor(std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this()));
}

// Runs on the calling thread: the load thread when started by runLoadContentThread, the caller's
// own through loadSharedAlbum. Only the last step, applySharedAlbums, moves to the main queue.
void VQLOrvoShareViewController::loadSharedAlbumFor(std::weak_ptr<VQLOrvoShareViewController> weak)
{
    // Holds no reference to the screen while the catalogue answers, so the
    // screen never ends on this thread.
    const std::shared_ptr<PhotoManagerView> catalogue = AppViews::photoManager();
    // Read before the albums are asked for. An update that arrives during the fetch is then later
    // than this time, and checkIfNeedReloadContent can still notice it.
    const double refreshTime = catalogue->getRefreshTimeForSyncFeature(kSharedByMeFeature);
    catalogue->getAllSBMAlbumsSortBy(0, [weak, refreshTime](bool*, PhotoManagerView::ShareGroupList* groups) {
        AlbumList albums;
        // A null answer or a null group counts as empty, so the screen still gets its call to
        // applySharedAlbums and the load is brought to an end.
        for (const auto& group : groups ? *groups : PhotoManagerView::ShareGroupList{}) {
            for (const auto& album : group ? group->albums : std::vector<VQLAlbumPtr>{}) {
                // Albums with no name or an empty one get no row.
                if (album && !album->albumName().value_or("").empty()) {
                    albums.push_back(album);
                }
            }
        }
        fw::dispatch::mainQueue().async([weak, albums = std::move(albums), refreshTime]() mutable {
            if (auto self = weak.lock()) {
                self->applySharedAlbums(std::move(albums), refreshTime);
            }
        });
    });
}

// The order matters: the time and the albums are stored first, because reloadGroupList reads
// sharedAlbums_ and endLoadContent compares refreshTime_ with the latest update. Ending the load
// before the new time is stored would measure against the old one.
void VQLOrvoShareViewController::applySharedAlbums(AlbumList albums, double refreshTime)
{
    refreshTime_ = refreshTime;
    sharedAlbums_ = std::move(albums);
    reloadGroupList();
    endLoadContent();
}

// Starts a load unless one is under way. getContentThread_ doubles as the busy flag, and testing
// and setting it under one lock keeps two callers from both starting a thread. A call made during
// a load is dropped; the check in endLoadContent picks up updates that came in meanwhile.
void VQLOrvoShareViewController::runLoadContentThread()
{
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    std::lock_guard<std::mutex> lock(loadMutex_);
    if (getContentThread_) {
        return;
    }
    // The answer reaches the screen on the main queue, if it still exists.
    getContentThread_ = std::make_shared<fw::Thread>([weak] { loadSharedAlbumFor(weak); }, "share albums");
    VQLLOG("call Thread To GetPhoto");
    getContentThread_->start();
}

// Clears the busy flag, then looks for newer updates. The inner block releases loadMutex_ first,
// since runLoadContentThread takes the same mutex and would deadlock. The flag must also be
// cleared by then, or the new load would be refused.
void VQLOrvoShareViewController::endLoadContent()
{
    {
        std::lock_guard<std::mutex> lock(loadMutex_);
        getContentThread_.reset();
    }
    checkIfNeedReloadContent();
}

// Stays true past the end of the fetch, until the answer has been applied on the main queue.
bool VQLOrvoShareViewController::isLoadingContent() const
{
    std::lock_guard<std::mutex> lock(loadMutex_);
    return getContentThread_ != nullptr;
}

// Compares with the time of the last applied answer, so a load repeats as long as updates newer
// than the shown albums exist.
void VQLOrvoShareViewController::checkIfNeedReloadContent()
{
    if (AppViews::cloudPhotoManager()->hasUpdateSince(refreshTime_, kSharedByMeFeature)) {
        runLoadContentThread();
    }
}

void VQLOrvoShareViewController::reloadContent()
{
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    // The title is the navigation item's: read on the main queue.
    fw::dispatch::mainQueue().async([weak] {
        if (auto self = weak.lock()) {
            VQLLOG("reload photo, album name=%@", self->navigationItem()->title().value_or(""));
        }
    });
    runLoadContentThread();
}

// Refreshes of other features, and notifications that name no feature, are ignored.
void VQLOrvoShareViewController::handleRefreshComplete(const fw::Notification& notification)
{
    auto found = notification.userInfo.find(kSyncFeatureKey);
    if (found == notification.userInfo.end() || found->second.asInt64() != kSharedByMeFeature) {
        return;
    }
    reloadContent();
}

// ---- Rows ---------------------------------------------------------------------------------

void VQLOrvoShareViewController::reloadGroupList()
{
    const size_t n = groupAlbumList_.size();
    const size_t s = sharedAlbums_.size();
    const size_t c = createAlbumList_ ? createAlbumList_->size() : 0;
    // Unsigned on purpose: a list shorter than the shared albums never
    // counts as one with a new album.
    if (n - 1 - s < c) {
        // The test above can hold only when c is at least 1, so the list exists and back() is
        // valid. With the create row and 3 shared albums shown, n is 4; one created album gives 4
        // - 1 - 3 = 0 < 1 and is ticked. After the rebuild n is 5, 1 < 1 fails, and a further
        // reload does not tick it again.
        const std::shared_ptr<VQLAlbum>& created = createAlbumList_->back();
        if (!containsShareAlbum(groupAlbumList_, created)) {
            selectedGroupArray_.push_back(created);
            updateShareButton();
        }
    }
    // An empty album holds place 0 for the create row, so a row number is also the index into this
    // list. Created albums follow, then the shared ones.
    groupAlbumList_.assign(1, std::make_shared<VQLAlbum>());
    if (createAlbumList_) {
        groupAlbumList_.insert(groupAlbumList_.end(), createAlbumList_->begin(), createAlbumList_->end());
    }
    groupAlbumList_.insert(groupAlbumList_.end(), sharedAlbums_.begin(), sharedAlbums_.end());
    if (shareTableView_) {
        shareTableView_->reloadData();
    }
}

std::shared_ptr<fw::ui::TableViewCell> VQLOrvoShareViewController::sharedGroupCell(fw::ui::TableView& table,
                                                                                   const fw::ui::IndexPath& indexPath)
{
    const double width = view() ? view()->bounds().size.width : table.frame().size.width;
    // Row 0 is the create row; its cell carries a fixed text and needs no filling.
    if (indexPath.row == 0) {
        auto cell = std::dynamic_pointer_cast<VQLCreateShareAlbumCell>(table.dequeueReusableCell(kCreateAlbumCell));
        if (!cell) {
            cell = VQLCreateShareAlbumCell::fromNib();
            cell->setFrame(fw::ui::Rect::make(0, 0, width, kRowHeight));
        }
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<VQLShareAlbumCell>(table.dequeueReusableCell(kShareAlbumCell));
    if (!cell) {
        cell = VQLShareAlbumCell::fromNib();
        cell->setFrame(fw::ui::Rect::make(0, 0, width, kRowHeight));
        // Set only on a new cell: a reused one keeps the delegate it was given here.
        cell->deletgate = std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    }
    const std::shared_ptr<VQLAlbum> album =
        indexPath.row < groupAlbumList_.size() ? groupAlbumList_[indexPath.row] : nullptr;
    if (!album) {
        return cell;
    }
    // Not shared yet: no collection id.
    const bool unshared = !album->collectionID;
    // Both colours are set for either case, because a reused cell still has those of the row it
    // showed before.
    const fw::ui::Color title = unshared ? albumColour(88, 86, 214) : fw::ui::Color::blackColor();
    const fw::ui::Color detail = unshared ? albumColour(88, 86, 214) : albumColour(152, 152, 152);
    cell->titleLabel->setTextColor(title);
    cell->detailLabel->setTextColor(detail);
    // The album's name goes on the lower line; the recipients head the row.
    cell->detailLabel->setText(album->albumName().value_or(""));
    cell->titleLabel->setText(getRecipientContacts(album->recipientList).value_or(""));
    // The tick is worked out afresh from selectedGroupArray_, which is the record of the
    // selection; the cell only mirrors it.
    cell->setIsBeSelected(containsShareAlbum(selectedGroupArray_, album));
    return cell;
}

fw::ui::TableViewCellAccessoryType
VQLOrvoShareViewController::accessoryTypeForRowWithIndexPath(fw::ui::TableView& table,
                                                             const fw::ui::IndexPath& indexPath)
{
    if (isShareTable(table) && sectionAt(indexPath.section) == VQLOrvoShareViewCellSectionTypeSharedGroup &&
        indexPath.row < groupAlbumList_.size() && containsShareAlbum(selectedGroupArray_, groupAlbumList_[indexPath.row])) {
        return fw::ui::TableViewCellAccessoryType::checkmark;
    }
    return fw::ui::TableViewCellAccessoryType::none;
}

// ---- Selection ------------------------------------------------------------------------------

void VQLOrvoShareViewController::showCreateNewShareAlbumPage()
{
    VQLLOG("showCreateNewShareAlbumPage!");
    // Without a navigation controller nothing opens. An album added by the new page makes the list
    // longer, which is how reloadGroupList later finds and ticks it.
    if (auto nav = navigationController()) {
        // The new page appends to this page's very list.
        nav->pushViewController(initCreateAlbumPage(createAlbumList_), true);
    }
}

// Flips the tick of one row: an album already in selectedGroupArray_ is taken out, another is
// added. A row past the end of the list is ignored.
void VQLOrvoShareViewController::selectShareItem(const fw::ui::IndexPath& indexPath)
{
    if (indexPath.row >= groupAlbumList_.size()) {
        return;
    }
    const std::shared_ptr<VQLAlbum> album = groupAlbumList_[indexPath.row];
    const auto ticked = std::find_if(selectedGroupArray_.begin(), selectedGroupArray_.end(),
                                     [&album](const std::shared_ptr<VQLAlbum>& entry) {
                                         return sameShareAlbum(entry, album);
                                     });
    if (ticked != selectedGroupArray_.end()) {
        selectedGroupArray_.erase(ticked);
    } else {
        selectedGroupArray_.push_back(album);
    }
    updateShareButton();
    // The cells hold no selection of their own, so the table is reloaded to show the change.
    if (shareTableView_) {
        shareTableView_->reloadData();
    }
}

// The row is looked up at the time of the tap, as a reused cell may stand for another album than
// when it was built. A cell the table cannot place is ignored.
void VQLOrvoShareViewController::checkBoxTouchUp(VQLShareAlbumCell& cell)
{
    if (!shareTableView_) {
        return;
    }
    if (std::optional<fw::ui::IndexPath> indexPath = shareTableView_->indexPathForCell(cell)) {
        selectShareItem(*indexPath);
    }
}

// Uses the same toggle as the check box, so a deselect flips the row's tick whichever way it
// stands.
void VQLOrvoShareViewController::didDeselectRowAtIndexPath(fw::ui::TableView& table,
                                                           const fw::ui::IndexPath& indexPath)
{
    if (isShareTable(table) && type_ == VQLOrvoSharePageTypeSharePhotos && indexPath.section == 2) {
        selectShareItem(indexPath);
    }
}

// ---- The copy menu --------------------------------------------------------------------------

bool VQLOrvoShareViewController::shouldShowMenuForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath)
{
    // Row 0 creates an album and has no recipients to copy, so the menu starts at row 1.
    return isShareTable(table) && sectionAt(indexPath.section) == VQLOrvoShareViewCellSectionTypeSharedGroup &&
           indexPath.row >= 1;
}

bool VQLOrvoShareViewController::canPerformAction(fw::ui::TableView& table, const std::string& action,
                                                  const fw::ui::IndexPath& indexPath)
{
    return shouldShowMenuForRowAtIndexPath(table, indexPath) && action == VQLShareAlbumCell::kCopyAction;
}

// Reached from the cell's copy(). Puts the row's recipients on the pasteboard, joined by commas:
// a, b and c become "a,b,c". An album without recipients puts an empty string there.
void VQLOrvoShareViewController::copyButtonTouchDown(VQLShareAlbumCell& cell)
{
    if (!shareTableView_) {
        return;
    }
    std::optional<fw::ui::IndexPath> indexPath = shareTableView_->indexPathForCell(cell);
    if (!indexPath || indexPath->row >= groupAlbumList_.size() || !groupAlbumList_[indexPath->row]) {
        return;
    }
    std::string joined;
    for (const std::string& address : groupAlbumList_[indexPath->row]->recipientList) {
        joined += (joined.empty() ? "" : ",") + address;
    }
    fw::ui::Pasteboard::general().setString(joined);
}
