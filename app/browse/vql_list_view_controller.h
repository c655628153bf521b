// The base of the screens that show albums as rows (a tile grid on a
// tablet): the list layout, the name sort in place of the date filter, the
// default load of all albums, a row's subtitle and download-button rule,
// and the create and rename alerts of an album name with what their OK
// does. Those alerts are told apart by the alert object and the button's
// index, never by a title.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_alert.h"
#include "fw_ui_sheet.h"
#include "vql_view_controller.h"

class VQLCell;

class VQLListViewController : public VQLViewController {
public:
    static constexpr double kTileWidth = 192;
    static constexpr double kTileHeight = 232;
    static constexpr double kRowHeight = 80;
    static constexpr int64_t kCreateAlbumTag = 1002;
    static constexpr int64_t kRenameAlbumTag = 1004;

    std::string screenClassName() const override { return "VQLListViewController"; }

    void viewDidLoad() override;
    void initDateFilter() override;
    void initSortFilter() override;
    void loadContent() override;
    void updateCollectionLayout(int orientation) override;
    void moreButtonTouchUp() override {}
    void doneButtonTouchUp() { cancelSelectionMode(); }
    // The base's download of the selection, then a refresh of the list.
    void download() override;

    static bool isNeedShowDownloadButton(const std::shared_ptr<VQLAlbum>& album);
    static std::optional<std::string> getSubStringFromAlbum(const std::shared_ptr<VQLAlbum>& album);

    // ---- the flow layout's answers
    std::optional<fw::ui::Size> sizeForItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath&) override;
    std::optional<fw::ui::EdgeInsets> insetForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumLineSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumInteritemSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<fw::ui::Size> referenceSizeForHeaderInSection(fw::ui::CollectionView&, size_t) override;

    // ---- create and rename
    void createAlbum();
    // The name alert a screen raises to rename the selected album (its OK
    // is handled here unless the screen handles it itself).
    void showRenameAlbumAlert(const std::string& title);
    // A button of one of the screen's system alerts (a name alert's OK is
    // enabled by the base's rule for text-input alerts: not blank).
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    using fw::ui::ActionSheetDelegate::clickedButtonAtIndex;
    std::shared_ptr<fw::ui::AlertView> createAlbumAlert() const { return createAlert_; }
    std::shared_ptr<fw::ui::AlertView> renameAlbumAlert() const { return renameAlert_; }

    // Fetches the album's poster and puts it into the album's cell when that
    // cell is on screen; an album that left the list gets nothing.
    void updatePoster(const std::shared_ptr<VQLAlbum>& album);
    // An album's row: the title given, the count subtitle, the row type and
    // the poster, cached or fetched.
    void fillAlbumRow(VQLCell& cell, const std::shared_ptr<VQLAlbum>& album, const std::string& title);
    // Where the list shows the album (main thread); none when it does not.
    // The base's list is one section of albums.
    virtual std::optional<fw::ui::IndexPath> indexPathOfAlbum(const std::shared_ptr<VQLAlbum>& album) const;

    double gridMargin() const { return gridMargin_; }
    std::shared_ptr<fw::ui::View> titleView() const;
    void setTitleView(std::shared_ptr<fw::ui::View> view);
    std::shared_ptr<fw::ui::Button> createAlbumButton;

protected:
    VQLListViewController() = default;
    // A system alert whose buttons come to clickedButtonAtIndex.
    std::shared_ptr<fw::ui::AlertView> makeSystemAlert(const std::string& title, std::optional<std::string> cancel,
                                                      std::vector<std::string> others);

private:
    void runCreate(const std::string& name);
    void runRename(const std::shared_ptr<VQLAlbum>& album, const std::string& name);
    // The common end of create and rename, on the main queue.
    void finishNameCommand(bool succeeded, const std::string& toast, const char* errorTitle);

    std::shared_ptr<fw::ui::AlertView> createAlert_, renameAlert_;
    mutable std::mutex titleViewMutex_;
    std::shared_ptr<fw::ui::View> titleView_;
    double gridMargin_ = 0;
};
