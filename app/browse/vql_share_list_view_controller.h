// What the lists of e-mail-shared albums have in common: the Shared tab's
// two segments, the shared-by-me list and the shared-with-me list. Their data
// source is a list of sharing accounts' groups (a section per group, a row
// per album), the selection holds albums only and select-all takes every
// album of every group. A row is found by its section and item; a poster
// goes to its album's row. Removing the selected albums (unshared or hidden)
// takes the first answer of the share manager's run, which carries the real
// count; a later one of the same run is ignored. The shared-with-me guide is
// laid over the window until its start button is pressed. Each screen states
// its own differences through the virtual operations below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vql_list_view_controller.h"
#include "vql_swm_user_guide_view.h"

class VQLShareGroup;

class VQLShareListViewController : public VQLListViewController, public VQLSWMUserGuideViewDelegate {
public:
    static constexpr int32_t kSharedByMeFeature = 81;
    static constexpr int32_t kSharedWithMeFeature = 82;
    static constexpr double kSectionHeaderHeight = 20;
    static constexpr int64_t kHideConfirmTag = 1006;
    static constexpr double kLongPressSeconds = 0.5;
    // The share album id of the photos shared without an album name; its
    // share list cannot be edited.
    static constexpr const char* kScrapBookId = "ScrapBook";
    static constexpr const char* kDeleteTitle =
        "Selected items will be deleted on all linked devices, including your personal cloud storage.";
    static constexpr int32_t kEditShareListPage = 3;

    // Which albums the screen lists now.
    enum class ShareKind : int32_t { withMe, byMe };
    virtual ShareKind listKind() const = 0;

    int32_t syncFeature() const override;
    // The catalogue's groups of the kind listed when the load starts; a
    // result whose kind is no longer listed is dropped and the load of the
    // kind listed now follows.
    void loadContent() override;

    // ---- the groups
    std::vector<std::shared_ptr<VQLShareGroup>> groups() const;
    // None outside the groups.
    std::shared_ptr<VQLAlbum> albumAt(const fw::ui::IndexPath& indexPath) const;
    // The last group holding the album wins; none when no group holds it.
    std::optional<fw::ui::IndexPath> indexPathOfAlbum(const std::shared_ptr<VQLAlbum>& album) const override;
    // The albums over all groups.
    size_t totalCount() const;
    std::vector<std::shared_ptr<VQLAlbum>> selectedAlbums() const;
    bool allAlbumsSelected() const;

    // ---- the collection
    size_t numberOfSectionsInCollectionView(fw::ui::CollectionView& collection) override;
    size_t numberOfItemsInSection(fw::ui::CollectionView& collection, size_t section) override;
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                       const fw::ui::IndexPath& indexPath) override;
    std::shared_ptr<fw::ui::CollectionReusableView> viewForSupplementaryElementOfKind(
        fw::ui::CollectionView& collection, const std::string& kind, const fw::ui::IndexPath& indexPath) override;
    std::optional<fw::ui::Size> referenceSizeForHeaderInSection(fw::ui::CollectionView& collection,
                                                                size_t section) override;
    // The lists' sections have no insets on any device.
    std::optional<fw::ui::EdgeInsets> insetForSectionAtIndex(fw::ui::CollectionView& collection, size_t section) override;
    void didSelectItemAtIndexPath(fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath) override;

    // ---- selection
    void selectItemInSelectMode(const fw::ui::IndexPath& indexPath) override;
    void selectAll() override;
    void updateSelectButtonTitle() override;
    void updateNavigationItem() override;
    // The select-all control's tag: 1 deselects all, 0 selects all.
    void selectAllTapped(int64_t tag);

    // ---- the tool bar and the menus (the lists' forms; the Shared tab has
    // its own)
    std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getSelectModeButtonItems() override;
    void updateToolBarStatusInSelectMode() override;
    void moreButtonTouchUp() override;
    void showShareMenu() override;
    void performMenuAction(MenuAction action) override;
    // The delete question of the lists: the fixed title.
    virtual void deleteComfirm();

    // ---- removal
    // Unshares (shared by me) or hides (shared with me) the selected albums.
    void deleteSelectedItems() override;
    void deleteResponseToast(int32_t deleted, int32_t total);

    // ---- the row's save button, the share list
    void clickSaveToCloudPC(VQLCell& cell) override;
    void editRecipient();

    // ---- the shared-with-me guide
    void showSWMUserGuideView();
    void dismissSWMUserGuideView();
    void shareWithMeUserGuildeComplete() override;
    static bool hasShowedSWMUserGuide();
    static void setHasShowedSWMUserGuide(bool shown);
    std::shared_ptr<VQLSWMUserGuideView> swmUserGuideView() const { return swmGuide_; }

protected:
    VQLShareListViewController() = default;
    enum : int32_t {
        kEditShareListAction = static_cast<int32_t>(MenuAction::screenOwn),
        kHideAction,
        kHideConfirmedAction
    };
    // Whether the sections show their account above them.
    virtual bool showsSectionHeaders() const { return listKind() == ShareKind::withMe; }
    // Whether each row toggles selection mode on a long press.
    virtual bool rowsTakeLongPress() const { return true; }
    // The select-all control of selection mode.
    virtual std::shared_ptr<fw::ui::BarButtonItem> makeSelectAllControl(bool allSelected);
    // Asks before the removal with the title, its button's action by index.
    void confirmRemoval(const std::string& title, const std::string& button, bool destructive, int64_t tag,
                        const std::shared_ptr<fw::ui::BarButtonItem>& fromItem);
    static void enable(const std::shared_ptr<fw::ui::BarButtonItem>& item, bool on);
    // A tool-bar button made once into the slot, and a new disabled item of it.
    using ToolAction = void (*)(VQLShareListViewController& screen);
    std::shared_ptr<fw::ui::BarButtonItem> toolItem(std::shared_ptr<fw::ui::Button>& slot, const std::string& image,
                                                    bool aspectFit, ToolAction action);

    // The delete button: any open popup closed, then the question.
    void deleteButtonTapped();

private:
    std::shared_ptr<VQLSWMUserGuideView> swmGuide_;
    std::shared_ptr<fw::ui::Button> shareButton_, deleteButton_, addButton_, moreButton_;
};
