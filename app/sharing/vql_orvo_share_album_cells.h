// The rows of the share screen's shared albums: an album with its
// recipients and a check box, the row that creates a new album, and the
// framed background a nib may put behind a cell.
#pragma once

#include <memory>
#include <string>

#include "fw_ui_table.h"
#include "fw_ui_view.h"

class VQLShareAlbumCell;

class VQLShareAlbumCellDelegate {
public:
    virtual ~VQLShareAlbumCellDelegate() = default;
    virtual void copyButtonTouchDown(VQLShareAlbumCell& cell) = 0;
    virtual void checkBoxTouchUp(VQLShareAlbumCell& cell) = 0;
};

class VQLShareAlbumCell final : public fw::ui::TableViewCell {
public:
    static constexpr const char* kNib = "VQLShareAlbumCell";
    static constexpr const char* kCopyAction = "copy:";
    // The first cell of the nib, awoken.
    static std::shared_ptr<VQLShareAlbumCell> fromNib();

    VQLShareAlbumCell();
    void awakeFromNib();
    bool isBeSelected() const { return isBeSelected_; }
    // The check box follows the flag.
    void setIsBeSelected(bool selected);
    // The check box's action.
    void checkBoxTouchUpInside();
    bool canBecomeFirstResponder() const { return true; }
    bool canPerformAction(const std::string& action) const { return action == kCopyAction; }
    void copy();

    std::shared_ptr<fw::ui::Label> titleLabel;
    std::shared_ptr<fw::ui::Label> detailLabel;
    std::shared_ptr<fw::ui::Button> selectionButton;
    // Spelled as the screens that set it know it; not kept alive.
    std::weak_ptr<VQLShareAlbumCellDelegate> deletgate;

private:
    bool isBeSelected_ = false;
};

class VQLCreateShareAlbumCell final : public fw::ui::TableViewCell {
public:
    static constexpr const char* kNib = "VQLCreateShareAlbumCell";
    static std::shared_ptr<VQLCreateShareAlbumCell> fromNib();

    VQLCreateShareAlbumCell();
    // "+" and the create text.
    void awakeFromNib();
    // Choosing the row opens the page; the button adds nothing.
    void createAlbumButtonTouchUpInside() {}

    std::shared_ptr<fw::ui::Label> createShareAlbumLabel;
    std::shared_ptr<fw::ui::Button> createAlbumButton;
};

// A filled frame with rounded corners: black line, sky-blue fill.
class CustomCellBackground final : public fw::ui::View {
public:
    static constexpr double kCornerRadius = 5;
    static constexpr double kLineWidth = 5;
    void drawRect(const fw::ui::Rect& rect) override;
};
