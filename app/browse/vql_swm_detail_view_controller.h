// The page of one album another account shared with the user: a grid of
// its photos under a header naming the sharing account, with the date
// filter and sort menu, and in selection mode save to the user's own
// cloud, share, slideshow, the detail page of one photo and hide (the
// photos leave the share on all of the user's devices). A tap on an item
// and leaving the page mark the album's new photos read; a page whose
// album has no photo left closes itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vql_grid_view_controller.h"

class VQLSWMDetailViewController : public VQLGridViewController {
public:
    static constexpr int32_t kSharedWithMeFeature = 82;
    static constexpr int64_t kHideConfirmTag = 1006;

    static std::shared_ptr<VQLSWMDetailViewController> initWithGridViewInAlbum(std::shared_ptr<VQLAlbum> album);

    std::string screenClassName() const override { return "VQLSWMDetailViewController"; }
    EmptyContentKind emptyContentKind() const override { return EmptyContentKind::photoPage; }
    int32_t syncFeature() const override { return kSharedWithMeFeature; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void loadContent() override;
    void updateDateFilter();

    // ---- the header and the tap
    std::optional<fw::ui::Size> referenceSizeForHeaderInSection(fw::ui::CollectionView&, size_t) override;
    std::shared_ptr<fw::ui::CollectionReusableView>
    viewForSupplementaryElementOfKind(fw::ui::CollectionView& collection, const std::string& kind,
                                      const fw::ui::IndexPath& indexPath) override;
    void didSelectItemAtIndexPath(fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath) override;
    // Every photo of this account's album becomes read.
    void setNewPhotosReaded();

    // ---- bars and menus
    void updateNavigationItem() override;
    std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getSelectModeButtonItems() override;
    void updateToolBarStatusInSelectMode() override;
    void clickSave();
    void showShareMenu() override;
    void moreButtonTouchUp() override;
    void performMenuAction(MenuAction action) override;
    void addToAlbumButtonTouchUp() override;

    // ---- hide
    void deleteComfirm();
    // Hides the selection on all of the user's devices.
    void deleteSelectedItems() override;

protected:
    VQLSWMDetailViewController() = default;

private:
    static constexpr MenuAction kHideEntry = MenuAction::screenOwn;
    static constexpr MenuAction kHideConfirmed =
        static_cast<MenuAction>(static_cast<int32_t>(MenuAction::screenOwn) + 1);

    std::shared_ptr<fw::ui::Button> saveButton_, shareButton_, slideshowButton_, moreButton_;
};
