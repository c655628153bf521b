// The banner that tells the user no personal-storage PC is assigned, with
// a button that opens the PC set-up page; the content screens show it as
// their no-cloud-PC bar. From the nib "VQLNoCloudPCInfoPanel".
#pragma once

#include <memory>

#include "fw_ui_view.h"

class VQLNoCloudPCInfoPanel : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLNoCloudPCInfoPanel";

    // The nib's panel as wide as the screen as the user holds it (the
    // nib's height and origin kept); none when the nib makes none.
    static std::shared_ptr<VQLNoCloudPCInfoPanel> init();
    static std::shared_ptr<VQLNoCloudPCInfoPanel> initWithPosition(const fw::ui::Point& point);
    void setPosition(const fw::ui::Point& point);

    // Both open the PC set-up page through the application delegate.
    void showInitCloudPCPage();
    void clickBanner();

    std::weak_ptr<fw::ui::Label> noCloudPCMessage;
    std::weak_ptr<fw::ui::Button> moreButton;
};
