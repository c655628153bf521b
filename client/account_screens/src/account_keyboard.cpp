/*
 * Moves a layout constraint along with the keyboard. An observation passes the frame-change and
 * hide notifications to one handler, with a flag that is true for hiding, and the handler can give
 * both to follow. The observers live exactly as long as the observation.
 */
#include "account_keyboard.h"

#include <algorithm>

#include "fw_ui_text_input.h"

// Each observer holds its own copy of the handler, so what the handler captures must stay valid
// until the observation is destroyed.
AccountKeyboardObservation::AccountKeyboardObservation(std::function<void(const fw::Notification&, bool)> handler)
{
    const auto center = fw::NotificationCenter::defaultCenter();
    willChangeFrame_ =
        center->addObserverForName(fw::ui::KeyboardWillChangeFrameNotification, nullptr,
                                   [handler](const fw::Notification& notification) { handler(notification, false); });
    willHide_ =
        center->addObserverForName(fw::ui::KeyboardWillHideNotification, nullptr,
                                   [handler](const fw::Notification& notification) { handler(notification, true); });
}

AccountKeyboardObservation::~AccountKeyboardObservation()
{
    const auto center = fw::NotificationCenter::defaultCenter();
    center->removeObserver(willChangeFrame_);
    center->removeObserver(willHide_);
}

void AccountKeyboardObservation::follow(const fw::Notification& notification, bool hides,
                                        fw::ui::LayoutConstraint& constraint, const std::shared_ptr<fw::ui::View>& root)
{
    double constant = 0;
    if (!hides) {
        const auto end = notification.userInfo.find(fw::ui::KeyboardFrameEndUserInfoKey);
        const auto frame = end == notification.userInfo.end() ? std::nullopt : fw::ui::rectFromValue(end->second);
        // Without a readable frame the constraint stays where it was.
        if (!frame) {
            return;
        }
        // The shorter side is taken as the keyboard's height, whichever way round the frame gives
        // its sides: 320 by 216 sets -216.
        constant = -std::min(frame->width(), frame->height());
    }
    const auto duration = notification.userInfo.find(fw::ui::KeyboardAnimationDurationUserInfoKey);
    const double seconds = duration == notification.userInfo.end() ? 0 : duration->second.asDouble().value_or(0);
    constraint.setConstant(constant);
    // The constant is already set, and running the layout inside the animation is what makes the
    // views glide to it. A missing duration gives 0 seconds.
    fw::ui::View::animate(seconds, [root] {
        root->setNeedsLayout();
        root->layoutIfNeeded();
    });
}
