// The page of one album the user shared by e-mail: a grid of its photos
// with the date filter and sort menu, a navigation button that opens the
// share screen on the album's recipient list (not for "ScrapBook", which
// collects photos shared without an album), and in selection mode
// unsharing (delete), sharing to other applications, a slideshow and the
// detail page of one photo. Each photo is unshared from the recipients it
// was shared with; a page whose album has no photo left returns to the
// root of its navigation stack.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vql_grid_view_controller.h"

class VQLSBMDetailViewController : public VQLGridViewController {
public:
    static constexpr int32_t kSharedByMeFeature = 81;
    static constexpr int32_t kEditShareListPage = 3;
    static constexpr const char* kScrapBook = "ScrapBook";

    static std::shared_ptr<VQLSBMDetailViewController> initWithGridViewInAlbum(std::shared_ptr<VQLAlbum> album);

    std::string screenClassName() const override { return "VQLSBMDetailViewController"; }
    EmptyContentKind emptyContentKind() const override { return EmptyContentKind::photoPage; }
    int32_t syncFeature() const override { return kSharedByMeFeature; }

    void loadContent() override;
    void updateDateFilter();

    // ---- bars and menus
    std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getRightNavigationItem() override;
    void editRecipientButtonTouchUp();
    void updateNavigationItem() override;
    void updateToolBarStatusInSelectMode() override;
    void showShareMenu() override;
    // Unshares the selection: the base's delete confirmation leads here.
    void deleteSelectedItems() override;

    // The edit-recipients item of the navigation bar, none for "ScrapBook".
    std::shared_ptr<fw::ui::BarButtonItem> editRecipientItem() const { return editRecipientItem_; }

protected:
    VQLSBMDetailViewController() = default;

private:
    bool isScrapBook() const;

    std::shared_ptr<fw::ui::Button> editRecipientButton_;
    std::shared_ptr<fw::ui::BarButtonItem> editRecipientItem_;
};
