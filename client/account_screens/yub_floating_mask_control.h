// The dimming layer behind a floating dialog: a control, so a tap on it can
// close the dialog, that tells its resize delegate of every frame it is
// given, so the dialog's frame can be laid out again.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_ui_view.h"

class YUBFloatingMaskControl;

class YUBFloatingMaskControlDelegate {
public:
    // The optional notice, for optionalMethods().
    static constexpr uint32_t kDidResize = 1u << 0;

    virtual ~YUBFloatingMaskControlDelegate() = default;
    virtual void floatingMaskControlDidResize(YUBFloatingMaskControl& /*maskControl*/) {}
    virtual uint32_t optionalMethods() const { return 0; }
};

class YUBFloatingMaskControl : public fw::ui::Control {
public:
    ~YUBFloatingMaskControl() override;

    // Sets the frame as any control, then tells the resize delegate (also
    // when the frame stays the same).
    void setFrame(const fw::ui::Rect& frame);
    std::shared_ptr<YUBFloatingMaskControlDelegate> resizeDelegate() const { return resizeDelegate_.lock(); }
    void setResizeDelegate(std::weak_ptr<YUBFloatingMaskControlDelegate> delegate)
    {
        resizeDelegate_ = std::move(delegate);
    }

    // A frame the superview's resizing gave the mask is told at the next
    // layout pass.
    void layoutSubviews() override;

private:
    void tellDelegate();

    std::weak_ptr<YUBFloatingMaskControlDelegate> resizeDelegate_;
    fw::ui::Rect toldFrame_;
};
