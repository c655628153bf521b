// What the two account dialogs (signing in again, agreeing to the terms)
// share: a class-wide dimming window at level 1998, the dialog's own window
// at 1999 whose root controller shows the dialog, the panel centred in it,
// the bounce in and the fade out, the class-wide "animating" flag and the
// key window given back at the end. Each dialog class keeps its own
// class-wide state. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fw_ui_controller.h"
#include "fw_ui_layer.h"
#include "fw_ui_link_label.h"
#include "fw_ui_view.h"
#include "vq_alert_view.h"

// The dimming window: a radial gradient from clear at the centre to black at
// alpha 0.75 at the smaller of the window's sides, and beyond.
class AccountDialogBackgroundWindow : public fw::ui::Window {
public:
    void drawRect(const fw::ui::Rect& rect) override;
};

// One dialog class's class-wide state.
struct AccountDialogClassState {
    bool animating = false;
    std::shared_ptr<AccountDialogBackgroundWindow> background;
    // Not animating; the background window hidden and released.
    void reset();
};

class AccountDialogFrame : public fw::ui::View, public fw::ui::AnimationDelegate {
public:
    static constexpr double kPanelWidth = 300;
    static constexpr double kBackgroundLevel = 1998;
    static constexpr double kDialogLevel = 1999;

    bool isVisible() const { return visible_; }
    std::shared_ptr<fw::ui::Window> alertWindow() const { return alertWindow_; }
    std::shared_ptr<VQAlertContainerView> containerView() const { return containerView_; }
    std::shared_ptr<fw::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<fw::ui::LinkLabel> linkLabel() const { return linkLabel_; }
    std::shared_ptr<fw::ui::Window> oldKeyWindow() const { return oldKeyWindow_.lock(); }
    bool isLayoutDirty() const { return layoutDirty_; }

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(const std::optional<std::string>& title);

    // Appearance: the fonts and colours reach the labels at once, the radii
    // the panel's layer; the button values are only kept.
    const fw::ui::Color& viewBackgroundColor() const { return viewBackgroundColor_; }
    void setViewBackgroundColor(const fw::ui::Color& color) { viewBackgroundColor_ = color; }
    const fw::ui::Font& titleFont() const { return titleFont_; }
    void setTitleFont(const fw::ui::Font& font);
    const fw::ui::Font& messageFont() const { return messageFont_; }
    void setMessageFont(const fw::ui::Font& font);
    const fw::ui::Color& titleColor() const { return titleColor_; }
    void setTitleColor(const fw::ui::Color& color);
    const fw::ui::Color& messageColor() const { return messageColor_; }
    void setMessageColor(const fw::ui::Color& color);
    const fw::ui::Font& buttonFont() const { return buttonFont_; }
    const fw::ui::Color& buttonColor() const { return buttonColor_; }
    void setButtonColor(const fw::ui::Color& color) { buttonColor_ = color; }
    const fw::ui::Color& cancelButtonColor() const { return cancelButtonColor_; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);

    // Run when the controller's view loads: builds the panel and labels.
    virtual void setup() = 0;
    virtual void validateLayout() = 0;
    void invalidateLayout();
    void layoutSubviews() override;
    // One line 280 wide in the title label's font, shrinking to its minimum
    // scale; 0 without a title label.
    double heightForTitleLabel() const;
    // Removes the panel's running animations.
    void resetTransition();
    void animationDidStop(fw::ui::Animation& animation, bool finished) override;

protected:
    AccountDialogFrame();
    virtual AccountDialogClassState& classState() const = 0;
    virtual std::shared_ptr<AccountDialogBackgroundWindow> makeBackgroundWindow() const = 0;
    virtual std::shared_ptr<fw::ui::ViewController> makeController() = 0;

    // Steps of showing up to the dialog's window made key (the "will show"
    // hook runs between the animating check and the rest). False when the
    // dialog is up already or another of its class animates.
    bool beginShow(const std::function<void()>& willShow = {});
    // The bounce in; the completion runs when it ends.
    void transitionIn(std::function<void()> completion);
    // The fade out; the completion runs when it ends.
    void transitionOut(std::function<void()> completion);
    void showBackground();
    void hideBackground(bool animated);
    // The remembered key window (or the application's first other window)
    // made key and shown.
    void restoreKeyWindow();
    // The panel, the labels and the dialog's window released.
    virtual void teardown();

    void setupContainerView();
    void updateTitleLabel();
    // Frames the panel ((W - 300) / 2, (H - height) / 2, 300, height) with
    // its shadow path; then the title label at (10, 12).
    void layoutPanel(double height);

    std::shared_ptr<AccountDialogFrame> selfFrame();

    bool visible_ = false;
    std::weak_ptr<fw::ui::Window> oldKeyWindow_;
    std::shared_ptr<fw::ui::Window> alertWindow_;
    std::shared_ptr<VQAlertContainerView> containerView_;
    std::shared_ptr<fw::ui::Label> titleLabel_;
    std::shared_ptr<fw::ui::LinkLabel> linkLabel_;
    bool layoutDirty_ = false;
    std::optional<std::string> title_;

    fw::ui::Color viewBackgroundColor_ = fw::ui::Color::clearColor();
    fw::ui::Font titleFont_ = fw::ui::Font::boldSystemFont(20);
    fw::ui::Font messageFont_ = fw::ui::Font::systemFont(16);
    fw::ui::Color titleColor_ = fw::ui::Color::whiteColor();
    fw::ui::Color messageColor_ = fw::ui::Color::whiteColor();
    fw::ui::Font buttonFont_;
    fw::ui::Color buttonColor_ = fw::ui::Color::colorWithWhite(0.4, 1);
    fw::ui::Color cancelButtonColor_ = fw::ui::Color::colorWithWhite(0.3, 1);
    double cornerRadius_ = 2.0;
    double shadowRadius_ = 8.0;
};

// The dialog's window's root controller: its view is the dialog; a rotation
// first stops the panel's animations and lays the dialog out again. All four
// orientations, light status bar.
class AccountDialogController : public fw::ui::ViewController {
public:
    explicit AccountDialogController(std::shared_ptr<AccountDialogFrame> dialog) : dialog_(std::move(dialog)) {}
    void loadView() override;
    void viewDidLoad() override;
    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    unsigned supportedInterfaceOrientations() const override { return 0x1e; }
    bool shouldAutorotate() const override { return true; }
    int preferredStatusBarStyle() const override { return 1; }
    std::shared_ptr<AccountDialogFrame> dialog() const { return dialog_; }

private:
    std::shared_ptr<AccountDialogFrame> dialog_;
};

namespace account_dialogs {
// The text of the key in the main bundle's table (none: the default one);
// "" when missing.
std::string localized(const std::string& key, const std::optional<std::string>& table = std::nullopt);
} // namespace account_dialogs
