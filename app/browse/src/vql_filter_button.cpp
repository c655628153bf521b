/*
 * A button that shows its title in a marquee label laid over it instead of in the button's own
 * title. The first setTitle creates the label, and both methods set its colour from the enabled
 * state, so they may be called in either order.
 */
#include "vql_filter_button.h"

using namespace fw::ui;

void VQLFilterButton::setTitle(const std::optional<std::string>& title, ControlState state)
{
    Button::setTitle(std::nullopt, state);
    if (!title_) {
        title_ = create<MarqueeLabel>();
        title_->setAutoresizingMask(AutoresizingFlexibleWidth);
        title_->setMarqueeType(0);
        title_->setTextAlignment(TextAlignment::center);
        title_->setBackgroundColor(Color::clearColor());
        title_->setRate(kMarqueeRate);
        title_->setUserInteractionEnabled(false);
        Rect frame = bounds();
        frame.origin.x = 8;
        // For a button 100 wide the label runs from 8 to 78, leaving 22 free on the right.
        frame.size.width -= 30;
        title_->setFrame(frame);
        title_->setTextColor(isEnabled() ? Color::blackColor() : Color::grayColor());
        addSubview(title_);
    }
    // The label has one text for all control states; the last call wins.
    title_->setText(title.value_or(""));
}

void VQLFilterButton::setEnabled(bool enabled)
{
    Button::setEnabled(enabled);
    if (title_) {
        title_->setTextColor(enabled ? Color::blackColor() : Color::grayColor());
    }
}
