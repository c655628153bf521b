// The small first-run pages: the introduction overlay, the page naming the
// personal-storage PC, and the page asking the user to set up a PC.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app_views.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"
#include "vql_analytics_manager.h"

class VQLIntroduceViewControllerDelegate {
public:
    virtual ~VQLIntroduceViewControllerDelegate() = default;
};

// Shown as an overlay view; closing takes the view away.
class VQLIntroduceViewController final : public fw::ui::ViewController {
public:
    static constexpr const char* kNibName = "VQLIntroduceViewController";
    VQLIntroduceViewController();
    std::weak_ptr<VQLIntroduceViewControllerDelegate> delegate;
    void closeButtonTouchDown();
    std::shared_ptr<fw::ui::Button> closeButton() const { return close_.lock(); }

private:
    std::weak_ptr<fw::ui::Button> close_;
};

class VQLPersonalCloudStorage final : public fw::ui::ViewController {
public:
    static constexpr const char* kNibName = "VQLPersonalCloudStorage";
    static constexpr const char* kTitle = "Personal Cloud Storage";
    VQLPersonalCloudStorage();
    void viewDidLoad() override;
    std::shared_ptr<fw::ui::Label> orvoDeviceName() const { return orvoDeviceName_.lock(); }

private:
    std::weak_ptr<fw::ui::Label> orvoDeviceName_;
};

class VQLSetupCloudPCViewController final : public VQLBaseViewController {
public:
    static constexpr const char* kLogClass = "VQLSetupCloudPCViewController";
    static constexpr const char* kNibName = "VQLSetupCloudPCViewController";
    std::string screenClassName() const override { return kLogClass; }

    VQLSetupCloudPCViewController();
    std::weak_ptr<VQLSetupCloudPCViewControllerDelegate> delegate;

    void viewDidLoad() override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;
    void didClickOKButton();
    void updateUIByRotation(int orientation);
    // The screen's short side as it was when the page loaded.
    double getShortLine() const;

    std::shared_ptr<fw::ui::Button> button() const { return button_.lock(); }
    std::optional<double> constant(const char* name);

private:
    double screenWidth_ = 0;
    double screenHeight_ = 0;
    std::weak_ptr<fw::ui::Button> button_;
    std::weak_ptr<fw::ui::Label> setupCloudPcTitle_, setupCloudPCDescription_;
};
