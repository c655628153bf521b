// How the account screens' forms follow the keyboard: the constraint at the
// bottom of the form takes minus the keyboard's height while it shows (the
// smaller side of its end frame, so a landscape frame reported unrotated
// still gives its height) and 0 once it hides, and the screen's view is laid
// out again over the keyboard's animation.
#pragma once

#include <functional>
#include <memory>

#include "fw_notification.h"
#include "fw_ui_view.h"

// Observes the keyboard's will-change-frame and will-hide notices from its
// making to its destruction.
class AccountKeyboardObservation {
public:
    // `handler(notice, hides)`, on the thread that posts the notice.
    explicit AccountKeyboardObservation(std::function<void(const fw::Notification&, bool hides)> handler);
    ~AccountKeyboardObservation();
    AccountKeyboardObservation(const AccountKeyboardObservation&) = delete;
    AccountKeyboardObservation& operator=(const AccountKeyboardObservation&) = delete;

    // Sets the constraint from the notice and animates a layout pass of the
    // root; a frame notice without an end frame changes nothing.
    static void follow(const fw::Notification& notification, bool hides, fw::ui::LayoutConstraint& constraint,
                       const std::shared_ptr<fw::ui::View>& root);

private:
    fw::ObserverToken willChangeFrame_;
    fw::ObserverToken willHide_;
};
