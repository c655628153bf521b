// The Albums tab: the user's own albums by name, each opened as its page;
// creating an album by picking its photos, renaming, deleting (with or
// without the albums' photos), downloading, sharing and playing albums.
// Its dialogs and sheet are told apart by the object shown and the button's
// index, never by a title.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app_views.h"
#include "vql_list_view_controller.h"

class VQLMyAlbumViewController : public VQLListViewController {
public:
    static constexpr int64_t kDeleteConfirmTag = 1003;
    static constexpr double kPhoneRowHeight = 74;
    static constexpr double kCreateButtonSide = 24;
    static constexpr const char* kAlbumExistTitle = "The album name is exist";

    // The tab as the shell makes it: the list layout.
    static std::shared_ptr<VQLMyAlbumViewController> make();

    std::string screenClassName() const override { return "VQLMyAlbumViewController"; }
    bool refreshesCatalogue() const override { return true; }
    EmptyContentKind emptyContentKind() const override { return EmptyContentKind::albumsTab; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void loadContent() override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

    // ---- rows
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                       const fw::ui::IndexPath& indexPath) override;
    void didSelectItemAtIndexPath(fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath) override;
    std::optional<fw::ui::Size> sizeForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                       const fw::ui::IndexPath& indexPath) override;
    // Whether the album still has items to download: the list base's rule,
    // and its photos and videos not all downloaded either.
    static bool isNeedShowDownloadButton(const std::shared_ptr<VQLAlbum>& album);

    // ---- selection mode
    std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getSelectModeButtonItems() override;
    void updateToolBarStatusInSelectMode() override;
    void moreButtonTouchUp() override;
    void performMenuAction(MenuAction action) override;
    void didClickDoneButton() { cancelSelectionMode(); }
    void handleCloudPCStatusChange() override;
    void handleNetworkStatusChange() override;
    void scrollViewWillBeginDragging(fw::ui::ScrollView& scrollView) override;

    // ---- create and rename
    void createAlbum();
    bool checkIsAlbumExist(const std::string& name) const;
    void showAlbumIsExist();
    // An empty album made directly under the name (the create button's
    // dialog picks photos first instead).
    void createNewVirtualAlbum(const std::optional<std::string>& name);
    void renameAlbumName();
    void renameAlbum(const std::shared_ptr<VQLAlbum>& album, const std::string& name);
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    using VQLListViewController::clickedButtonAtIndex;
    // The tab takes any name its duplicate check lets through.
    bool alertViewShouldEnableFirstOtherButton(fw::ui::AlertView& alert) override;
    std::shared_ptr<fw::ui::AlertView> nameAlert() const { return nameAlert_; }

    // ---- delete
    void deleteComfirm();
    void showConfirmDeleteAlbumAlertView(bool hasItems);
    void clickCheckBox(fw::ui::Button& checkBox);
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override;
    void deleteVirtaulAlbum();
    void deleteVirtaulAlbumAndPhoto();
    bool isDeletePhotosOfAlbum() const { return isDeletePhotosOfAlbum_; }
    std::shared_ptr<VQAlertView> confirmAlert() const { return confirmAlert_.lock(); }

    // ---- download, share, kept copies
    void download() override;
    void doOrvoShare() override;
    void removeCache();

    bool sendEventOnce() const { return sendEventOnce_; }
    std::shared_ptr<fw::ui::Button> createButton() const { return createButton_; }

protected:
    VQLMyAlbumViewController() = default;

private:
    enum : int32_t { kRenameAction = static_cast<int32_t>(MenuAction::screenOwn) };
    std::vector<std::shared_ptr<VQLAlbum>> selectedAlbums() const;
    void deleteButtonTapped();
    void nameAnswered(bool create, const std::string& name);
    // The common end of a create or rename on the main queue.
    void finishAlbumCommand();
    void showPlainAlert(const std::string& title);

    bool isDeletePhotosOfAlbum_ = false;
    bool sendEventOnce_ = false;
    bool nameAlertCreates_ = false;
    std::shared_ptr<fw::ui::AlertView> nameAlert_;
    std::weak_ptr<VQAlertView> confirmAlert_;
    std::shared_ptr<fw::ui::Button> createButton_;
    std::shared_ptr<fw::ui::Button> slideshowButton_, albumDeleteButton_, albumShareButton_, albumMoreButton_;
};
