// The screen of all the user's photos, in two modes: the Photos tab (the
// date and sort filters, the viewer on a tap, the import button), and the
// picker of the photos a new album starts with (selection only, Done
// creates the album and adds them). The first load fills the grid page by
// page; every later load swaps the whole content once it is complete.
#pragma once

#include <memory>
#include <string>

#include "fw_queue.h"
#include "vql_grid_view_controller.h"

class VQLAllPhotoViewController : public VQLGridViewController, public VQLImportViewControllerDelegate {
public:
    static constexpr const char* kDateFilterQueueLabel = "zolia.allPhotos.get.date.filter";
    static constexpr const char* kAlbumNamePlaceholder = "%album name%";
    static constexpr const char* kNamePlaceholder = "%name%";
    static constexpr double kAddButtonSide = 24;

    // The Photos tab.
    static std::shared_ptr<VQLAllPhotoViewController> make();
    // The picker of the photos of the new album of that name.
    static std::shared_ptr<VQLAllPhotoViewController> initForAddToAlbumModeWithAlbumName(const std::string& name);

    std::string screenClassName() const override { return "VQLAllPhotoViewController"; }
    EmptyContentKind emptyContentKind() const override { return EmptyContentKind::photosTab; }
    bool refreshesCatalogue() const override { return true; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setIsSelectedMode(bool mode) override;
    void updateToolBarStatusInSelectMode() override;
    void updateNavigationItem() override;
    void loadContent() override;
    void updateDateFilter();
    void scrollViewWillBeginDragging(fw::ui::ScrollView& scrollView) override;

    // ---- the picker
    void doneButtonClick();
    void createAlbum();
    void createNewAlbum(const std::optional<std::string>& name);

    // ---- the import
    void addButtonPressed();
    void importPhotoComplete() override {}

    bool isAddToAlbumMode() const { return isAddToAlbumMode_; }
    const std::string& createNewAlbumName() const { return createNewAlbumName_; }
    bool sendScrollEventOnce() const { return sendScrollEventOnce_; }
    const fw::dispatch::Queue& taskQueue() const { return taskQueue_; }

protected:
    VQLAllPhotoViewController() = default;

private:
    // The picker's title: the album's name, whatever is selected.
    void updateAddToAlbumTitle();
    // One page of a load, on the main queue, judged by the stop flag's value
    // when the catalogue delivered it.
    struct LoadState;
    void applyPage(const std::shared_ptr<LoadState>& load, std::optional<PhotoManagerView::PhotoList> page,
                   bool failed, bool last);

    bool isAddToAlbumMode_ = false;
    std::string createNewAlbumName_;
    fw::dispatch::Queue taskQueue_;
    bool sendScrollEventOnce_ = false;
};
