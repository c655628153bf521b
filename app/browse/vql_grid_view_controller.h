// The base of the screens that show photos as a grid of square thumbnails:
// the cell size of the device spread over the screen's width with equal
// gaps, the back button, each cell's decoration and thumbnail (from the
// cache at once, else asked for on the screen's own serial queue and put on
// whatever cell shows the photo's place when the answer comes, drawn
// upright for its source), and the tap that opens the viewer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_queue.h"
#include "vql_view_controller.h"

class VQLGridViewController : public VQLViewController {
public:
    static constexpr const char* kThumbnailQueueLabel = "vqlphoto_get_thumbnail_queue";
    static constexpr double kBackButtonSide = 24;
    static constexpr double kPhoneInset = 2;
    static constexpr double kTabletInset = 5;
    // The cell marks: 3 none, 4 the PC-offline mark.
    static constexpr int32_t kCellStatusPlain = 3;
    static constexpr int32_t kCellStatusPCOffline = 4;

    std::string screenClassName() const override { return "VQLGridViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setBackButton();
    void backButtonTapped();
    void updateCellSize();
    void updateCollectionLayout(int orientation) override;

    // ---- the flow layout's answers
    std::optional<fw::ui::Size> sizeForItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath&) override;
    std::optional<fw::ui::EdgeInsets> insetForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumLineSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<double> minimumInteritemSpacingForSectionAtIndex(fw::ui::CollectionView&, size_t) override;
    std::optional<fw::ui::Size> referenceSizeForHeaderInSection(fw::ui::CollectionView&, size_t) override;

    // ---- cells and taps
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                       const fw::ui::IndexPath& indexPath) override;
    void updateCellIcon(VQLCell& cell, const std::shared_ptr<VQLPhoto>& photo);
    // On the thumbnail queue: asks the facade; the answer goes to the main
    // queue and onto the cell at the photo's index path, if the screen is
    // still there, a cell is on screen at that place and the photo there is
    // still this one; an answer without a picture changes no picture.
    static void updateThumbnail(const std::weak_ptr<VQLGridViewController>& screen,
                                const std::shared_ptr<VQLPhoto>& photo);
    // The image as this photo's source stores its orientation, drawn upright.
    static std::shared_ptr<fw::ui::Image> uprightThumbnail(const std::shared_ptr<VQLPhoto>& photo,
                                                           const std::shared_ptr<fw::ui::Image>& image);
    void didSelectItemAtIndexPath(fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath) override;

    // The photos of the data source, in order.
    std::vector<std::shared_ptr<VQLPhoto>> photoList() const;
    std::shared_ptr<VQLPhoto> photoAt(size_t index) const;

    std::shared_ptr<VQLAlbum> myAlbum() const { return myAlbum_; }
    void setMyAlbum(std::shared_ptr<VQLAlbum> album) { myAlbum_ = std::move(album); }
    int32_t cellWidth() const { return cellWidth_; }
    int32_t cellHeight() const { return cellHeight_; }
    double gridMargin() const { return gridMargin_; }
    const fw::dispatch::Queue& queue() const { return queue_; }

    // The date filter the screen's choice stands for: none for any date,
    // "unknown" for photos without one, else the year or month key.
    std::optional<std::string> catalogueDateFilter() const;

protected:
    VQLGridViewController() = default;

private:
    std::shared_ptr<VQLAlbum> myAlbum_;
    fw::dispatch::Queue queue_;
    int32_t cellWidth_ = 0;
    int32_t cellHeight_ = 0;
    double gridMargin_ = 0;
};
