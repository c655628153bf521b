// The one collection cell of the content screens: a grid thumbnail
// ("VQLGridCell") or an album row with title, subtitle and arrow
// ("VQLListCell"). The subviews come from the two nibs of those names and
// reach the cell through outlets; the cell decides what is visible: the
// selection mark, the media badge, the download state of a cloud item, the
// progress ring drawn from numbered frames, the highlight and the slide of
// a list row's selection column. Cells are reused, so every screen sets the
// state again for each item; the cell keeps no item. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app_views.h"
#include "fw_ui_collection.h"
#include "fw_ui_view.h"
#include "photo_page_views.h"

class VQLCell;
class VQLHightLightView;
class VQLPopView;

class VQLCellDelegate {
public:
    virtual ~VQLCellDelegate() = default;
    // Which optional operations are answered; bit 0 clickSaveToCloudPC.
    virtual uint32_t optionalMethods() const { return 0; }
    // The download button of the cell was pressed.
    virtual void clickSaveToCloudPC(VQLCell& /*cell*/) {}
};

class VQLCell : public fw::ui::CollectionViewCell, public PhotoThumbnailView, public ListCell {
public:
    static constexpr const char* kGridCellNib = "VQLGridCell";
    static constexpr const char* kListCellNib = "VQLListCell";
    // The selection column of a list row outside selection mode.
    static constexpr double kHiddenSelectColumnX = -40.0;

    // The two nibs, registered once.
    static void registerNibs();
    // A cell made by the nib of that name (none for another name).
    static std::shared_ptr<VQLCell> fromNib(const std::string& nibName);
    // Registers the nib for its own name as identifier, then dequeues.
    static std::shared_ptr<VQLCell> dequeue(fw::ui::CollectionView& collection, const std::string& nibName,
                                            const fw::ui::IndexPath& indexPath);

    bool isSelectMode() const { return isSelectMode_; }
    void setIsSelectMode(bool mode);
    bool isSelected() const { return isSelected_; }
    void setIsSelected(bool selected);
    void setHighlighted(bool highlighted) override;
    int32_t cellType() const { return cellType_; }
    void setCellType(int32_t type);
    int32_t status() const { return status_; }
    void setStatus(int32_t status);
    int32_t sourceType() const { return sourceType_; }
    void setSourceType(int32_t source) { sourceType_ = source; }
    int32_t uploadStatus() const { return uploadStatus_; }
    void setUploadStatus(int32_t status) { uploadStatus_ = status; }
    int32_t progress() const { return progress_; }
    void setProgress(int32_t progress);
    // 0 grid cell, 1 list cell.
    int32_t type() const { return type_; }
    void setType(int32_t type) { type_ = type; }

    void layoutSubviews() override;
    void drawRect(const fw::ui::Rect& rect) override;
    void hideAllIcon();
    void updateBtnProgress();
    // The selection button's touch-down: flips the selection.
    void selectionButtonTouchDown();
    // The download button's touch-up: tells the delegate, when it listens.
    void downloadButtonTouchUpInside();
    // Called for unread shared-with-me items; the cell draws no unread mark.
    void showBadge() {}
    void showBadge(int64_t /*count*/) {}
    void hideBadge() {}

    // What the photo data source draws through.
    int64_t tag() const override { return View::tag(); }
    void setAlpha(double alpha) override { View::setAlpha(alpha); }
    void setStatusButtonEnabled(bool enabled) override;
    void setStatusButtonHidden(bool hidden) override;
    void setPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    void setDownloadStatus(const std::shared_ptr<VQLPhoto>& photo) override;
    void resetDefaultImage() override;
    void showMPOIcon() override { setCellType(2); }
    void showVideoIcon() override { setCellType(0); }
    void hideVideoIcon() override { setCellType(1); }
    void setImageLayoutStyle(int32_t style) override { imageLayoutStyle_ = style; }
    int32_t imageLayoutStyle() const { return imageLayoutStyle_; }
    void setDispalyThumbnail(const std::optional<fw::ui::Image>& image) override;
    void setImageViewContentMode(int32_t mode) override;

    // What the album lists fill in.
    std::shared_ptr<fw::ui::Label> title() override { return titleLabel.lock(); }
    std::shared_ptr<fw::ui::Label> subTitle() override { return subTitleLabel.lock(); }
    std::shared_ptr<fw::ui::ImageView> imageView() override { return imageViewOutlet.lock(); }

    // A count badge; not shown by the cell itself.
    std::shared_ptr<VQLPopView> badge;
    std::weak_ptr<fw::ui::ImageView> imageViewOutlet;
    std::weak_ptr<fw::ui::Button> selectionButton;
    std::weak_ptr<fw::ui::Label> titleLabel, subTitleLabel;
    std::weak_ptr<fw::ui::ImageView> indicator;
    std::weak_ptr<fw::ui::ImageView> maskView;
    std::weak_ptr<fw::ui::Button> downloadButton;
    std::weak_ptr<fw::ui::Button> downloadingButton;
    // Made by the nibs; the cell's code does not drive it.
    std::weak_ptr<fw::ui::Button> progressButton;
    std::weak_ptr<fw::ui::Button> disconnectButton;
    std::weak_ptr<fw::ui::ImageView> orvoSharedIcon;
    std::weak_ptr<VQLHightLightView> highLightView;
    std::weak_ptr<fw::ui::View> selectModeViewOnList;
    std::weak_ptr<fw::ui::ImageView> arrowImageView;
    std::weak_ptr<VQLCellDelegate> delegate;

private:
    void setRingImage(const std::optional<fw::ui::Image>& image);

    bool isSelectMode_ = false;
    bool isSelected_ = false;
    int32_t cellType_ = 1;
    int32_t status_ = 0;
    int32_t sourceType_ = 0;
    int32_t uploadStatus_ = 0;
    int32_t progress_ = 0;
    int32_t type_ = 0;
    int32_t imageLayoutStyle_ = 2;
};

namespace browse {
// The image of a progress ring frame: none for frame 0, the numbered frame
// for 1 to 10; false for a frame outside the table (the ring is kept).
bool ringFrameImage(int32_t frame, std::optional<std::string>& name);
} // namespace browse
