// The photos of one of the user's own albums: loaded whole, oldest first,
// with the album's own date-filter list; the tool bar's delete asks
// whether the selected photos leave only the album or are also deleted
// from all photos (a check box in the confirmation).
#pragma once

#include <memory>
#include <string>

#include "vql_grid_view_controller.h"

class VQLMyAlbumsDetailViewController : public VQLGridViewController {
public:
    static constexpr int64_t kRemoveConfirmTag = 1003;
    static constexpr double kCheckBoxX = 30;
    static constexpr double kCheckBoxY = 70;
    static constexpr double kCheckBoxSide = 24;
    static constexpr double kCheckBoxLabelWidth = 180;
    static constexpr double kCheckBoxLabelHeight = 64;

    static std::shared_ptr<VQLMyAlbumsDetailViewController> initWithGridViewInAlbum(std::shared_ptr<VQLAlbum> album);

    std::string screenClassName() const override { return "VQLMyAlbumsDetailViewController"; }
    EmptyContentKind emptyContentKind() const override { return EmptyContentKind::photoPage; }
    bool refreshesCatalogue() const override { return true; }

    void viewDidLoad() override;
    void loadContent() override;
    void updateDateFilter();
    void updateNavigationItem() override;
    std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getSelectModeButtonItems() override;
    void scrollViewWillBeginDragging(fw::ui::ScrollView& scrollView) override;

    // ---- removal
    // The tool bar's delete button: the removal confirmation.
    void deleteComfirm();
    void showConfirmDeletePhotosAlertView();
    void clickCheckBox(fw::ui::Button& checkBox);
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override;
    void removePhotosfromVirtaulAlbum();
    void removePhotosfromVirtaulAlbumAndDeletePhoto();

    bool isDeletePhotosFromAllPhotos() const { return isDeletePhotosFromAllPhotos_; }
    void setIsDeletePhotosFromAllPhotos(bool on) { isDeletePhotosFromAllPhotos_ = on; }
    bool sendScrollEventOnce() const { return sendScrollEventOnce_; }
    std::shared_ptr<VQAlertView> confirmAlert() const { return confirmAlert_.lock(); }

protected:
    VQLMyAlbumsDetailViewController() = default;

private:
    // The removal of the photos chosen at the confirmation's OK; `thenDelete`
    // hands them on to the deletion once they left the album.
    void removeSelection(bool thenDelete);
    void showRemovalProblem();

    bool isDeletePhotosFromAllPhotos_ = false;
    bool sendScrollEventOnce_ = false;
    std::weak_ptr<VQAlertView> confirmAlert_;
};
