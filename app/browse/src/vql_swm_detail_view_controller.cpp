#include "vql_swm_detail_view_controller.h"

#include <algorithm>

#include "app_log.h"
#include "browse_support.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "manager_views.h"
#include "shared_album_support.h"
#include "vql_photo.h"
#include "vql_swm_header_view_cell.h"

using namespace fw::ui;

std::shared_ptr<VQLSWMDetailViewController>
VQLSWMDetailViewController::initWithGridViewInAlbum(std::shared_ptr<VQLAlbum> album)
{
    std::shared_ptr<VQLSWMDetailViewController> page(new VQLSWMDetailViewController());
    page->initWithGridView();
    page->setMyAlbum(std::move(album));
    return page;
}

void VQLSWMDetailViewController::viewDidLoad()
{
    VQLGridViewController::viewDidLoad();
    if (auto collection = collectionView()) {
        VQLSWMHeaderViewCell::registerForHeaders(*collection);
    }
}

void VQLSWMDetailViewController::viewWillDisappear(bool animated)
{
    // Popped, the page has left its navigation stack already; covered by
    // another page (the viewer, the detail page) it is still in it.
    std::shared_ptr<NavigationController> nav = navigationController();
    bool stillInStack = false;
    if (nav) {
        const std::vector<std::shared_ptr<ViewController>>& stack = nav->viewControllers();
        stillInStack = std::find(stack.begin(), stack.end(), shared_from_this()) != stack.end();
    }
    if (!stillInStack) {
        setNewPhotosReaded();
    }
    VQLGridViewController::viewWillDisappear(animated);
}

// ---- the load -------------------------------------------------------------------------------

void VQLSWMDetailViewController::loadContent()
{
    setRefreshTime(AppViews::photoManager()->getRefreshTimeForSyncFeature(kSharedWithMeFeature));
    std::shared_ptr<VQLAlbum> album = myAlbum();
    const std::string albumId = album ? album->collectionID.value_or("") : "";
    const std::string account = album ? album->shareAccount.value_or("") : "";
    std::weak_ptr<VQLSWMDetailViewController> weak =
        std::static_pointer_cast<VQLSWMDetailViewController>(shared_from_this());
    AppViews::photoManager()->getPhotosInSWMAlbum(
        albumId, account, sortFilter, false, catalogueDateFilter(), [weak](bool*, PhotoManagerView::PhotoList* photos) {
            browse::deliverPhotos<VQLSWMDetailViewController>(
                weak, photos,
                [](VQLSWMDetailViewController& page) {
                    // The album was emptied or removed: nothing is left to show.
                    if (auto nav = page.navigationController();
                        nav && nav->topViewController() == page.shared_from_this()) {
                        nav->popViewController(true);
                    }
                },
                [](VQLSWMDetailViewController&) {});
        });
}

void VQLSWMDetailViewController::updateDateFilter()
{
    std::shared_ptr<VQLAlbum> album = myAlbum();
    if (!album) {
        return;
    }
    std::optional<PhotoManagerView::DateFilterList> keys = AppViews::photoManager()->getAllPhotoDateFiltersInShareAlbum(
        album->collectionID.value_or(""), album->shareAccount.value_or(""));
    if (keys) {
        dateFilterArray = *keys;
        initDateFilterList(*keys);
    }
}

// ---- the header and the tap -----------------------------------------------------------------

std::optional<Size> VQLSWMDetailViewController::referenceSizeForHeaderInSection(CollectionView&, size_t)
{
    // The vertical layout gives the header the collection's whole width.
    return Size{0, VQLSWMHeaderViewCell::kHeight};
}

std::shared_ptr<CollectionReusableView>
VQLSWMDetailViewController::viewForSupplementaryElementOfKind(CollectionView& collection, const std::string& kind,
                                                              const IndexPath& indexPath)
{
    if (kind != kCollectionElementKindSectionHeader) {
        return nullptr;
    }
    auto header = std::dynamic_pointer_cast<VQLSWMHeaderViewCell>(
        collection.dequeueReusableSupplementaryView(kind, VQLSWMHeaderViewCell::kReuseIdentifier, indexPath));
    if (!header) {
        return nullptr;
    }
    std::shared_ptr<VQLAlbum> album = myAlbum();
    if (auto label = header->titleLabel.lock()) {
        label->setText(album ? album->shareAccount.value_or("") : "");
    }
    return header;
}

void VQLSWMDetailViewController::didSelectItemAtIndexPath(CollectionView& collection, const IndexPath& indexPath)
{
    VQLGridViewController::didSelectItemAtIndexPath(collection, indexPath);
    setNewPhotosReaded();
}

void VQLSWMDetailViewController::setNewPhotosReaded()
{
    std::shared_ptr<VQLAlbum> album = myAlbum();
    if (!album || !album->collectionID) {
        return;
    }
    // Every sharer has an album of the same id ("ScrapBook"): the account
    // says whose photos become read.
    AppViews::photoManager()->setSWMAlbumReadedByShareAlbumID(*album->collectionID, album->shareAccount.value_or(""));
}

// ---- bars -----------------------------------------------------------------------------------

void VQLSWMDetailViewController::updateNavigationItem()
{
    VQLGridViewController::updateNavigationItem();
    if (!isSelectedMode) {
        navigationItem()->setLeftBarButtonItem(leftButtonItem);
    }
}

std::vector<std::shared_ptr<BarButtonItem>> VQLSWMDetailViewController::getSelectModeButtonItems()
{
    auto self = std::static_pointer_cast<VQLSWMDetailViewController>(shared_from_this());
    // The buttons are made once and kept; the items anew on each call.
    auto item = [&self](std::shared_ptr<Button>& slot, const char* normal, const char* highlighted, bool aspectFit,
                        void (*action)(VQLSWMDetailViewController&)) {
        if (!slot) {
            slot = create<Button>();
            slot->setFrame(Rect::make(0, 0, kToolButtonSide, kToolButtonSide));
            slot->setImage(imageNamed(normal), ControlState::normal);
            slot->setImage(imageNamed(highlighted), ControlState::highlighted);
            if (aspectFit) {
                slot->imageView()->setContentMode(ContentMode::scaleAspectFit);
            }
            slot->addTarget(
                self, [action](VQLSWMDetailViewController& page, Control&) { action(page); },
                ControlEvent::touchUpInside);
        }
        auto made = BarButtonItem::withCustomView(slot);
        made->setEnabled(false);
        return made;
    };
    saveButtonItem =
        item(saveButton_, "ic_save_n", "ic_save_p", true, [](VQLSWMDetailViewController& page) { page.clickSave(); });
    shareBarButtonItem = item(shareButton_, "ic_share_n", "ic_share_p", true,
                              [](VQLSWMDetailViewController& page) { page.shareButtonTouchUp(); });
    slideshowButtonItem = item(slideshowButton_, "ic_slideshow_n", "ic_slideshow_p", false,
                               [](VQLSWMDetailViewController& page) { page.startSlideshow(); });
    moreButtonItem = item(moreButton_, "ic_more_n", "ic_more_p", false,
                          [](VQLSWMDetailViewController& page) { page.moreButtonTouchUp(); });
    return browse::toolBarRow({saveButtonItem, shareBarButtonItem, slideshowButtonItem, moreButtonItem});
}

void VQLSWMDetailViewController::updateToolBarStatusInSelectMode()
{
    const bool some = getSelectPhotosCount() > 0;
    const bool online = some && checkNetworkStatus();
    browse::enableToolItems(
        *this,
        {{saveButtonItem, online}, {shareBarButtonItem, online}, {slideshowButtonItem, some}, {moreButtonItem, some}});
}

void VQLSWMDetailViewController::clickSave()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("shared_with_me_save_click_photos"),
                                                              std::nullopt, std::nullopt);
    callSave();
    cancelSelectionMode();
}

// ---- menus ----------------------------------------------------------------------------------

void VQLSWMDetailViewController::showShareMenu()
{
    browse::showShareMenu(*this, true);
}

void VQLSWMDetailViewController::moreButtonTouchUp()
{
    hidePopup();
    if (selectedArray.empty()) {
        return;
    }
    auto self = std::static_pointer_cast<VQLSWMDetailViewController>(shared_from_this());
    auto sheet = std::make_shared<ActionSheet>("", std::static_pointer_cast<ActionSheetDelegate>(self), std::nullopt,
                                               std::nullopt, std::vector<std::string>{});
    std::map<int64_t, MenuAction> actions;
    if (checkNetworkStatus()) {
        actions[sheet->addButtonWithTitle(browse::localizedText("STRING_HIDE"))] = kHideEntry;
    }
    if (selectedArray.size() == 1) {
        actions[sheet->addButtonWithTitle(browse::localizedText("STRING_DETAIL_TITLE"))] = MenuAction::detail;
    }
    sheet->setTag(kMoreMenuTag);
    if (!browse::onTablet()) {
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(browse::localizedText("STRING_CANCEL")));
    }
    showActionSheet(sheet, std::move(actions), moreButtonItem);
}

void VQLSWMDetailViewController::performMenuAction(MenuAction action)
{
    if (action == kHideEntry) {
        deleteComfirm();
    } else if (action == kHideConfirmed) {
        deleteSelectedItems();
    } else {
        VQLGridViewController::performMenuAction(action);
    }
}

void VQLSWMDetailViewController::addToAlbumButtonTouchUp()
{
    if (!checkNetworkAndCloudPCStatus()) {
        return;
    }
    // The user's own albums only: a photo shared with the user goes into
    // none of the albums the user shares.
    std::shared_ptr<ViewController> picker =
        AppViews::contentScreens()->makeAddAlbumPicker(getSelectedPhotoList(), false);
    if (auto nav = navigationController(); nav && picker) {
        nav->pushViewController(picker, true);
    }
}

// ---- hide -----------------------------------------------------------------------------------

void VQLSWMDetailViewController::deleteComfirm()
{
    if (selectedArray.empty()) {
        return;
    }
    auto self = std::static_pointer_cast<VQLSWMDetailViewController>(shared_from_this());
    const std::string hideN = fw::substitute(browse::localizedText("STRING_HIDE_N_ITEMS"),
                                             {fw::Value(static_cast<uint64_t>(selectedArray.size()))});
    auto sheet = std::make_shared<ActionSheet>(
        browse::localizedText("STRING_THESE_ITEMS_WILL_BE_HIDED_ON_ALL_YOUR_DEVICES"),
        std::static_pointer_cast<ActionSheetDelegate>(self), browse::localizedText("STRING_CANCEL"), std::nullopt,
        std::vector<std::string>{hideN});
    sheet->setTag(kHideConfirmTag);
    // Shown in the page's parent on every device.
    showActionSheet(sheet, {{sheet->firstOtherButtonIndex(), kHideConfirmed}}, nullptr);
}

void VQLSWMDetailViewController::deleteSelectedItems()
{
    // Taken here, on the main thread, before any work is queued: a tap
    // meanwhile changes the page's selection, not what is hidden.
    browse::removeFromShare(*this, {browse::ShareRemoval{getSelectedPhotoList(), std::nullopt}});
}
