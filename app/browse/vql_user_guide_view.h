// The content screens' first-use overlay: three hints and a confirmation
// button, from the nib "VQLUserGuideView", over the whole screen as the
// user holds it. The screen that shows it removes it when told.
#pragma once

#include <memory>

#include "fw_ui_view.h"

class VQLUserGuideViewDelegate {
public:
    virtual ~VQLUserGuideViewDelegate() = default;
    virtual void userGuildeComplete() = 0;
};

class VQLUserGuideView : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLUserGuideView";

    // None when the nib makes none.
    static std::shared_ptr<VQLUserGuideView> init();
    // The button's action: tells the delegate, when there is one.
    void userGuideButtonTouchDown();

    std::weak_ptr<VQLUserGuideViewDelegate> delegate;
    std::weak_ptr<fw::ui::Label> tapToOpenMenuDrawerLabel;
    std::weak_ptr<fw::ui::Label> pullToRefreshLabel;
    std::weak_ptr<fw::ui::Label> swipeToOpenDrawerLabel;
    std::weak_ptr<fw::ui::Button> iGotItButton;
};
