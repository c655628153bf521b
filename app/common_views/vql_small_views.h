// Small reusable views of the screens: a text view with a placeholder over
// an image-drawn box, a full-width indicator strip, a label with a
// background and an icon centred with its text, a label aligned at the top,
// middle or bottom, the "no items" placeholder, a count badge, the download
// information bar, a scroll view that hands its touches to another view,
// section headers and a thumbnail cell. Most are laid out by nibs of their
// own; the code sets the measures. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_notification.h"
#include "fw_ui_collection.h"
#include "fw_ui_controls.h"
#include "fw_ui_scroll.h"
#include "fw_ui_table.h"
#include "fw_ui_text_input.h"
#include "fw_ui_view.h"
#include "vql_smart_collection_reuseable_view.h"

// A placeholder label (tag 999, made at the first drawing) shows while the
// text is empty; the box is drawn in three slices "bg_feedback_box_0..2".
class VQTextView : public fw::ui::TextView {
public:
    static constexpr int64_t kPlaceholderTag = 999;

    static std::shared_ptr<VQTextView> initWithFrame(const fw::ui::Rect& frame);
    ~VQTextView() override;
    void didCreate() override;

    std::string placeholder;
    fw::ui::Color placeholderColor = fw::ui::Color::grayColor();
    std::shared_ptr<fw::ui::Label> placeHolderLabel;

    // The inherited setter, then the placeholder follows the text.
    void setText(const std::string& text);
    void textChanged();
    void drawRect(const fw::ui::Rect& rect) override;
};

// A strip across the screen with one label.
class VQLTextIndicator : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLTextIndicator";
    // The nib's strip as wide as the screen as the user holds it; 40 high
    // with a one-line label on a tablet.
    static std::shared_ptr<VQLTextIndicator> init();
    std::weak_ptr<fw::ui::Label> label;
};

// A label drawn over a background image with an icon centred together with
// its text; both images read by path from the main bundle.
class VQLIconLabel : public fw::ui::Label {
public:
    // y moved down 9, as wide as the screen, 42 high for a height of 0.
    static std::shared_ptr<VQLIconLabel> initWithFrame(const fw::ui::Rect& frame);
    std::optional<fw::ui::Image> bg() const;
    void setBg(std::optional<fw::ui::Image> image);
    std::optional<fw::ui::Image> icon() const;
    void setIcon(std::optional<fw::ui::Image> image);

    // The background, then the icon 5 points before the text.
    void drawTextInRect(const fw::ui::Rect& rect) override;
    // Where the text goes: beside the icon.
    fw::ui::Rect textRectForBounds(const fw::ui::Rect& bounds, size_t lines) const override;

private:
    double iconX(double width) const;
    mutable std::mutex mutex_;
    std::optional<fw::ui::Image> bg_, icon_;
};

// 0 top, 1 middle (the default), 2 bottom.
class VQVerticallyAlignedLabel : public fw::ui::Label {
public:
    static std::shared_ptr<VQVerticallyAlignedLabel> initWithFrame(const fw::ui::Rect& frame);
    int64_t verticalAlignment() const { return verticalAlignment_; }
    void setVerticalAlignment(int64_t alignment);
    fw::ui::Rect textRectForBounds(const fw::ui::Rect& bounds, size_t lines) const override;

private:
    int64_t verticalAlignment_ = 1;
};

// The browse screens' "no items" placeholder; its image and text distances
// follow the orientation and the screen on a phone.
class VQLNoItemView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLNoItemView";
    static constexpr double kNibVerticalDistance = 30;

    static std::shared_ptr<VQLNoItemView> initWithFrame(const fw::ui::Rect& frame);
    void layoutSubviews() override;

    std::weak_ptr<fw::ui::Label> noItemsTitle, noItemsContent;
    std::weak_ptr<fw::ui::ImageView> image;
    std::weak_ptr<fw::ui::LayoutConstraint> imageWidth, imageHeight, imageTopHeight, noItemVerticalHeight;
};

class VQLPopViewDelegate {
public:
    virtual ~VQLPopViewDelegate() = default;
    virtual void clickPopView() = 0;
};

// A count badge: 10 points per character, 20 to 30 wide, 19 high.
class VQLPopView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLPopView";
    // None for an empty text.
    static std::shared_ptr<VQLPopView> initWithTitle(const std::string& text);
    static std::shared_ptr<VQLPopView> initWithFrame(const fw::ui::Rect& frame);
    void setPosition(const fw::ui::Point& point);
    double getWidth() const { return frame().width(); }
    void touchesEnded(const std::vector<fw::ui::Touch>& touches) override;

    std::weak_ptr<fw::ui::Label> title;
    // Not kept alive by the badge.
    std::weak_ptr<VQLPopViewDelegate> delegate;
};

class VQLInfoPanelViewDelegate {
public:
    virtual ~VQLInfoPanelViewDelegate() = default;
    virtual void stopAllDownload() = 0;
    virtual void pauseAllDownload() = 0;
    virtual void resumeAllDownload() = 0;
};

// The download information bar: pause, resume and stop-all buttons, a text
// and a spinner. Status 1 running (pause shown), 2 paused (resume shown).
class VQLInfoPanelView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLInfoPanelView";
    static std::shared_ptr<VQLInfoPanelView> init();
    static std::shared_ptr<VQLInfoPanelView> initWithPosition(const fw::ui::Point& point);
    void setPosition(const fw::ui::Point& point);
    // An empty text changes nothing.
    void setText(const std::string& text);
    double getHeight() const { return frame().height(); }
    int64_t status() const { return status_; }
    void setStatus(int64_t status);

    void pauseButtonTouchDown();
    void resumeButtonTouchDown();
    void cancelButtonTouchDown();

    std::shared_ptr<VQLInfoPanelViewDelegate> delegate;
    std::weak_ptr<fw::ui::Button> resumeButton, pauseButton, stopAllButton;
    std::weak_ptr<fw::ui::Label> infoBarLabel;
    std::weak_ptr<fw::ui::ActivityIndicatorView> indicator;

private:
    int64_t status_ = 1;
};

// Hands the touches that begin on it to the attached view instead of
// handling them itself.
class VQUIScrollView : public fw::ui::ScrollView {
public:
    void setView(std::shared_ptr<fw::ui::View> view) { uiView = std::move(view); }
    void touchesBegan(const std::vector<fw::ui::Touch>& touches) override;
    std::shared_ptr<fw::ui::View> uiView;
};

class VQLCustomSectionHeaderView : public fw::ui::View {
public:
    std::weak_ptr<fw::ui::Label> title;
};

// A collection section header from the nib of its own name.
class VQLShareSectionHeader : public VQLSmartCollectionReuseableView {
public:
    static std::string cellIdentifier() { return "VQLShareSectionHeader"; }
    static std::string nibName() { return cellIdentifier(); }
    // Registers the nib for the kind under the identifier, then dequeues
    // one for the index path.
    static std::shared_ptr<VQLShareSectionHeader>
    collectionReusableViewForCollectionView(fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath,
                                            const std::string& kind);
    std::weak_ptr<fw::ui::Label> title;
};

class VQLPhotoListThumbnailListCell : public fw::ui::TableViewCell {
public:
    using fw::ui::TableViewCell::TableViewCell;
    std::weak_ptr<fw::ui::ImageView> thumbnailBg, thumbnail;
};

namespace common_views {
// The nibs of the small views, registered once.
void registerSmallViewNibs();
} // namespace common_views
