// The shared-with-me list's first-use overlay: a title, a text about the
// albums friends share and a start button, from the nib
// "VQLSWMUserGuideView", over the whole screen as the user holds it. The
// screen that shows it removes it when its delegate is told.
#pragma once

#include <memory>

#include "fw_ui_controls.h"
#include "fw_ui_text.h"
#include "fw_ui_view.h"

class VQLSWMUserGuideViewDelegate {
public:
    virtual ~VQLSWMUserGuideViewDelegate() = default;
    virtual void shareWithMeUserGuildeComplete() = 0;
};

class VQLSWMUserGuideView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLSWMUserGuideView";

    // None when the nib makes none.
    static std::shared_ptr<VQLSWMUserGuideView> init();
    // The start button's action: tells the delegate, when there is one.
    void startUseTouchUp();

    std::weak_ptr<VQLSWMUserGuideViewDelegate> delegate;
    std::weak_ptr<fw::ui::Button> startUseButton;
    std::weak_ptr<fw::ui::Label> shareWithMeDescription;
    std::weak_ptr<fw::ui::Label> shareWithMeTitle;
};
