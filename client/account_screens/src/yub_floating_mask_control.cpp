/*
 * Tells a weakly held delegate about its frame, on each setFrame and when layout finds a frame not
 * yet told.
 */
#include "yub_floating_mask_control.h"

YUBFloatingMaskControl::~YUBFloatingMaskControl()
{
    resizeDelegate_.reset();
}

void YUBFloatingMaskControl::setFrame(const fw::ui::Rect& frame)
{
    fw::ui::Control::setFrame(frame);
    tellDelegate();
}

void YUBFloatingMaskControl::layoutSubviews()
{
    fw::ui::Control::layoutSubviews();
    if (frame() != toldFrame_) {
        tellDelegate();
    }
}

void YUBFloatingMaskControl::tellDelegate()
{
    // Noted before the delegate runs, so layout during that call does not repeat it.
    toldFrame_ = frame();
    const auto delegate = resizeDelegate_.lock();
    if (delegate && (delegate->optionalMethods() & YUBFloatingMaskControlDelegate::kDidResize) != 0) {
        delegate->floatingMaskControlDidResize(*this);
    }
}
