/*
 * Shows the photos of one album the user has shared, on top of the common grid controller. A load
 * asks the photo manager for the album's photos and hands the answer to browse::deliverPhotos with
 * two handlers, one for an album that has become empty and one that refreshes the album's
 * recipient list. That list is what the edit-recipients button later passes to the share screen.
 * The scrapbook album is the exception throughout: it gets neither the button nor a refreshed
 * list.
 */
#include "vql_sbm_detail_view_controller.h"

#include "app_log.h"
#include "browse_support.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "manager_views.h"
#include "shared_album_support.h"
#include "vql_photo.h"

using namespace fw::ui;

// The album is set after the grid set-up, so isScrapBook answers false until setMyAlbum has run.
std::shared_ptr<VQLSBMDetailViewController>
VQLSBMDetailViewController::initWithGridViewInAlbum(std::shared_ptr<VQLAlbum> album)
{
    std::shared_ptr<VQLSBMDetailViewController> page(new VQLSBMDetailViewController());
    page->initWithGridView();
    page->setMyAlbum(std::move(album));
    return page;
}

bool VQLSBMDetailViewController::isScrapBook() const
{
    std::shared_ptr<VQLAlbum> album = myAlbum();
    // An album without a collectionID compares unequal to the scrapbook id, and no album at all
    // gives false.
    return album && album->collectionID == std::optional<std::string>(kScrapBook);
}

// ---- the load -------------------------------------------------------------------------------

void VQLSBMDetailViewController::loadContent()
{
    setRefreshTime(AppViews::photoManager()->getRefreshTimeForSyncFeature(kSharedByMeFeature));
    std::shared_ptr<VQLAlbum> album = myAlbum();
    const std::string albumId = album ? album->collectionID.value_or("") : "";
    // The load holds the page weakly, so a page the user has left is not kept alive by a pending
    // answer.
    std::weak_ptr<VQLSBMDetailViewController> weak =
        std::static_pointer_cast<VQLSBMDetailViewController>(shared_from_this());
    AppViews::photoManager()->getPhotosInSBMAlbum(
        albumId, sortFilter, false, catalogueDateFilter(), [weak](bool*, PhotoManagerView::PhotoList* photos) {
            browse::deliverPhotos<VQLSBMDetailViewController>(
                weak, photos,
                [](VQLSBMDetailViewController& page) {
                    // Every photo was unshared: the album is gone from the
                    // list the user came from as well.
                    if (auto nav = page.navigationController()) {
                        nav->popToRootViewController(true);
                    }
                },
                [](VQLSBMDetailViewController& page) {
                    // The recipients follow the catalogue: the first photo's.
                    std::shared_ptr<VQLAlbum> album = page.myAlbum();
                    // The scrapbook keeps its own list. For other albums a recipient string that
                    // cannot be split yields an empty list, which replaces the earlier one.
                    if (album && !page.isScrapBook()) {
                        album->recipientList = browse::splitRecipients(page.photoAt(0)->recipientList())
                                                   .value_or(std::vector<std::string>{});
                    }
                });
        });
}

void VQLSBMDetailViewController::updateDateFilter()
{
    std::shared_ptr<VQLAlbum> album = myAlbum();
    if (!album) {
        return;
    }
    std::optional<PhotoManagerView::DateFilterList> keys =
        AppViews::photoManager()->getAllPhotoDateFiltersInSBMAlbum(album->collectionID.value_or(""));
    // No value leaves the current filters as they are, whereas an empty list is a real answer and
    // replaces them.
    if (keys) {
        dateFilterArray = *keys;
        initDateFilterList(*keys);
    }
}

// ---- bars -----------------------------------------------------------------------------------

std::vector<std::shared_ptr<BarButtonItem>> VQLSBMDetailViewController::getRightNavigationItem()
{
    std::vector<std::shared_ptr<BarButtonItem>> items = VQLGridViewController::getRightNavigationItem();
    // The item is dropped first so that a scrapbook page, which returns early, holds no stale one.
    editRecipientItem_.reset();
    if (isScrapBook()) {
        return items;
    }
    // The button and its target are made once and reused, while the bar item around it is new on
    // each call. Creating the button again would lose nothing but the cached view; adding the
    // target outside this block would attach it repeatedly.
    if (!editRecipientButton_) {
        editRecipientButton_ = create<Button>();
        editRecipientButton_->setFrame(Rect::make(0, 0, kToolButtonSide, kToolButtonSide));
        editRecipientButton_->setImage(imageNamed("ic_sharedwith_n.png"), ControlState::normal);
        editRecipientButton_->setImage(imageNamed("ic_sharedwith_p.png"), ControlState::highlighted);
        editRecipientButton_->addTarget(
            std::static_pointer_cast<VQLSBMDetailViewController>(shared_from_this()),
            [](VQLSBMDetailViewController& page, Control&) { page.editRecipientButtonTouchUp(); },
            ControlEvent::touchUpInside);
    }
    editRecipientItem_ = BarButtonItem::withCustomView(editRecipientButton_);
    items.push_back(editRecipientItem_);
    return items;
}

void VQLSBMDetailViewController::editRecipientButtonTouchUp()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("edit_recipient_list_click"), std::nullopt,
                                                              std::nullopt);
    std::shared_ptr<VQLAlbum> album = myAlbum();
    // With no album the screen gets no list at all, which differs from an album whose recipient
    // list is empty.
    std::shared_ptr<ViewController> screen = AppViews::emailShareManager()->makeShareScreen(
        album ? std::optional(album->recipientList) : std::nullopt, photoList(), kEditShareListPage);
    if (auto nav = navigationController(); nav && screen) {
        nav->pushViewController(screen, true);
    }
}

void VQLSBMDetailViewController::updateNavigationItem()
{
    // The base class goes first because the left item set below has to override its choice. In
    // select mode the base class's left item stays.
    VQLGridViewController::updateNavigationItem();
    if (!isSelectedMode) {
        navigationItem()->setLeftBarButtonItem(leftButtonItem);
    }
}

void VQLSBMDetailViewController::updateToolBarStatusInSelectMode()
{
    const bool some = !selectedArray.empty();
    // The network is asked about only when something is selected. Two photos selected while
    // offline leave the More button on and turn delete and share off; adding to an album is off in
    // every case.
    const bool online = some && checkNetworkStatus();
    browse::enableToolItems(*this, {{deleteButtonItem, online},
                                    {shareBarButtonItem, online},
                                    {moreButtonItem, some},
                                    {addToAlbumButtonItem, false}});
}

// ---- menus ----------------------------------------------------------------------------------

void VQLSBMDetailViewController::showShareMenu()
{
    // Photos the user shared already: no e-mail album share of them here.
    browse::showShareMenu(*this, false);
}

// ---- unsharing ------------------------------------------------------------------------------

void VQLSBMDetailViewController::deleteSelectedItems()
{
    // Each photo goes back from its own recipients: the album's list is the
    // first photo's, and a recipient only another photo has would keep
    // access to this one. Grouped on the main thread, before any work is
    // queued.
    browse::removeFromShare(*this, browse::groupByRecipients(getSelectedPhotoList()));
}
