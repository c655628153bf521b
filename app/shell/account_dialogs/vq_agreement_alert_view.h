// The terms agreement as a platform alert: the agreement message in a link
// label whose two phrases open the terms and privacy pages, and the buttons
// Disagree (index 0) and Agree (index 1), told to the alert's delegate. The
// alert itself does nothing on either button. Its frame is always 320 high,
// with the buttons at y 261. Main thread only, but for show().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fw_ui_alert.h"
#include "fw_ui_link_label.h"

class VQAgreementAlertView : public fw::ui::AlertView, public fw::ui::LinkLabelDelegate {
public:
    static constexpr double kHeight = 320;
    static constexpr double kButtonTop = 261;

    // The whole alert: title "OrvoCloud", an empty message, the label and
    // the two buttons. The creator sets the delegate and shows it.
    static std::shared_ptr<VQAgreementAlertView> initWithFrame(const fw::ui::Rect& frame);
    // The bold system font of the message for the first preferred language:
    // 13 pt for cs and ru, 14 pt for the listed languages, else 16 pt.
    static double messageFontSize();

    VQAgreementAlertView();

    // Shows the alert, then keeps its origin and width at a height of 320.
    void show();
    const fw::ui::Rect& frame() const { return frame_; }
    // Keeps the origin and width given, forces the height to 320 and moves
    // every button to y 261 (x, width and height kept).
    void setFrame(const fw::ui::Rect& frame);
    // The alert's own views beside its buttons: the link label.
    std::shared_ptr<fw::ui::LinkLabel> linkLabel() const { return linkLabel_; }
    // One frame per button, in index order.
    const std::vector<fw::ui::Rect>& buttonFrames() const { return buttonFrames_; }

    void didSelectLinkWithURL(fw::ui::LinkLabel& label, const fw::URL& url) override;

private:
    fw::ui::Rect frame_;
    std::shared_ptr<fw::ui::LinkLabel> linkLabel_;
    std::vector<fw::ui::Rect> buttonFrames_;
};
