// The Shared tab: a two-segment control above one list, the albums shared
// with the user (segment 0, a section per sharing account with the account
// above it and the unread count on each row) or the albums the user shared
// (segment 1, no section headers). In selection mode the first offers save,
// share, slideshow and a more menu (hide, detail), the second share, delete,
// slideshow and a more menu (edit share list, detail). The shared-with-me
// guide covers the window at each appearance of segment 0 until its start
// button was pressed once. Its sheets are told apart by the sheet and the
// button's index, never by a title.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fw_ui_controls.h"
#include "vql_share_list_view_controller.h"

class VQLSharedViewController : public VQLShareListViewController {
public:
    // The navigation bar's one colour.
    static constexpr double kBarRed = 1.0, kBarGreen = 0.369, kBarBlue = 0.122;

    // The tab as the shell makes it: the shared layout.
    static std::shared_ptr<VQLSharedViewController> make();

    std::string screenClassName() const override { return "VQLSharedViewController"; }
    ShareKind listKind() const override { return kind_.load(); }
    EmptyContentKind emptyContentKind() const override { return EmptyContentKind::sharedTab; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Asks the photo facade to refresh the list of the segment shown.
    void refreshContent() override;
    // The tab's first-use guide is the shared-with-me one.
    void showUserGuideView() override;

    std::optional<fw::ui::EdgeInsets> insetForSectionAtIndex(fw::ui::CollectionView& collection, size_t section) override;

    // ---- selection mode
    std::vector<std::shared_ptr<fw::ui::BarButtonItem>> getSelectModeButtonItems() override;
    void updateToolBarStatusInSelectMode() override;
    void moreButtonTouchUp() override;
    void showShareMenu() override;
    void deleteComfirm() override;
    void performMenuAction(MenuAction action) override;
    // The save button: the selected albums' photos go to the PC.
    void saveSelection();

    // ---- the segment and the scroll reports
    void clickSharedSegment(fw::ui::SegmentedControl& control);
    void scrollViewWillBeginDragging(fw::ui::ScrollView& scrollView) override;
    bool sendEventInSWM() const { return sendEventInSWM_; }
    bool sendEventInSBM() const { return sendEventInSBM_; }

    std::shared_ptr<fw::ui::SegmentedControl> sharedSegment() const { return sharedSegment_.lock(); }
    std::shared_ptr<fw::ui::Button> selectAllButton() const { return selectAllButton_; }

protected:
    VQLSharedViewController() = default;
    bool rowsTakeLongPress() const override { return false; }
    std::shared_ptr<fw::ui::BarButtonItem> makeSelectAllControl(bool allSelected) override;

private:
    void paintNavigationBar();
    bool online() { return checkNetworkStatus(); }

    std::atomic<ShareKind> kind_{ShareKind::withMe};
    std::weak_ptr<fw::ui::SegmentedControl> sharedSegment_;
    std::shared_ptr<fw::ui::Button> selectAllButton_;
    std::shared_ptr<fw::ui::BarButtonItem> selectAllItem_;
    bool sendEventInSWM_ = false;
    bool sendEventInSBM_ = false;
    std::shared_ptr<fw::ui::Button> saveButton_, shareButton_, slideshowButton_, moreButton_, deleteButton_;
};
