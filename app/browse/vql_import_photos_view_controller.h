// The camera-roll import picker: one device album's photos as a grid
// (videos are not listed), chosen one by one or all at once, handed to the
// backup stream as a manual import. It closes its presented navigation
// stack after an import or a cancel and then tells its delegate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "fw_ui_collection.h"
#include "fw_ui_controller.h"
#include "fw_ui_controls.h"

// Acts as data source and flow-layout delegate for a grid of photos, so the counts, cells, taps
// and spacing the grid asks for are answered by this one object. The listed photos and the chosen
// ones are kept in two separate lists that share the same photo objects. Views and the delegate
// are held weakly, while the album, the photos and the cancel item are held strongly.
class VQLImportPhotosViewController final : public fw::ui::ViewController,
                                            public fw::ui::CollectionViewDataSource,
                                            public fw::ui::CollectionViewDelegateFlowLayout {
public:
    static constexpr const char* kCellID = "VQLGridCell";
    static constexpr const char* kDefaultImage = "default.png";
    static constexpr int64_t kUploadingToastSeconds = 3;
    static constexpr double kTabletInset = 5;
    static constexpr double kPhoneInset = 2;
    static constexpr double kButtonBarHeight = 44;

    // The constructor is private, so code outside the class gets an instance from one of these two
    // factories, already owned by a shared pointer.
    static std::shared_ptr<VQLImportPhotosViewController> init();
    static std::shared_ptr<VQLImportPhotosViewController> initInAlbum(std::shared_ptr<VQLAlbum> album);
    // The delegate is not kept alive from here: its owner must hold it until the picker has
    // closed, or there is nobody left to tell.
    void setDelegate(std::weak_ptr<VQLImportViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    void updateNavigationItem();

    void loadContent();
    void selectItemInSelectMode(const fw::ui::IndexPath& indexPath);
    void updateAddButton();
    void selectionButtonTouchDown();
    void selectAll();
    void deselectAll();
    void updateSelectButtonTitle();
    void clickAddButton();
    void clickCancelButton();
    void updateCollectionLayout(int orientation);

    // ---- the grid
    size_t numberOfItemsInSection(fw::ui::CollectionView&, size_t section) override;
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                       const fw::ui::IndexPath& indexPath) override;
    void didSelectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath) override;
    void didDeselectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath) override;
    std::optional<fw::ui::Size> sizeForItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath&) override;
    std::optional<fw::ui::EdgeInsets> insetForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumLineSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumInteritemSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;

    // Gives null before the view has been assigned and again once its last owner has released it,
    // so test the result on each call. The two button getters below behave the same way.
    std::shared_ptr<fw::ui::CollectionView> collectionView() const { return collectionView_.lock(); }
    std::shared_ptr<fw::ui::Button> selectionButton() const { return selectionButton_.lock(); }
    std::shared_ptr<fw::ui::Button> addButton() const { return addButton_.lock(); }
    std::shared_ptr<fw::ui::BarButtonItem> cancelButton() const { return cancelButton_; }
    // A reference to the live list, not a copy: it must not outlive the controller, and iterators
    // into it break if the list is refilled.
    const std::vector<std::shared_ptr<VQLPhoto>>& dataSource() const { return dataSource_; }
    // Test for a value before dereferencing, since having no list is a different state from having
    // an empty one.
    const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>& selectedArray() const { return selectedArray_; }
    std::shared_ptr<VQLAlbum> album() const { return album_; }
    double gridMargin() const { return gridMargin_; }
    int32_t cellWidth() const { return cellWidth_; }

private:
    VQLImportPhotosViewController() = default;
    bool isSelected(const std::shared_ptr<VQLPhoto>& photo) const;
    // Queues the photos in the backup stream, then wakes its upload worker.
    static void uploadPhotos(const std::vector<std::shared_ptr<VQLPhoto>>& photos);
    void closeThenTellDelegate();

    std::weak_ptr<VQLImportViewControllerDelegate> delegate_;
    std::weak_ptr<fw::ui::CollectionView> collectionView_;
    std::weak_ptr<fw::ui::Button> selectionButton_, addButton_;
    std::shared_ptr<fw::ui::BarButtonItem> cancelButton_;
    std::vector<std::shared_ptr<VQLPhoto>> dataSource_;
    // Holds shared pointers to photos, so a chosen photo stays alive while it is listed here, even
    // if the data source drops it.
    std::optional<std::vector<std::shared_ptr<VQLPhoto>>> selectedArray_;
    std::shared_ptr<VQLAlbum> album_;
    std::shared_ptr<fw::Thread> uploadThread_;
    // Whole numbers, unlike the margin below: a computed width of 78.5 stored here becomes 78.
    int32_t cellWidth_ = 0, cellHeight_ = 0;
    double gridMargin_ = 0;
};
