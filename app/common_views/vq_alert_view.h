// The family's modal alert: every screen and manager shows it in place of the
// platform's alert. One normal-level alert is on screen at a time: a newly
// shown alert pushes the visible one aside (it is dismissed with index -1 and
// waits in the class-wide queue), and when the newer one is dismissed by a
// button the one last in the queue is built again from its items. Raised-level
// alerts (the pass-code ones) stand above them, outside the queue.
//
// Two looks, chosen by the engine manager's service type each time an alert
// builds, lays out or draws: compact for 1 and 4, wide for every other.
//
// Main thread only: show() from another thread hops to the main queue; every
// other call from another thread is logged and refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw_ui_controller.h"
#include "fw_ui_layer.h"
#include "fw_ui_view.h"

class VQAlertView;

inline constexpr const char* VQAlertViewWillShowNotification = "VQAlertViewWillShowNotification";
inline constexpr const char* VQAlertViewDidShowNotification = "VQAlertViewDidShowNotification";
inline constexpr const char* VQAlertViewWillDismissNotification = "VQAlertViewWillDismissNotification";
inline constexpr const char* VQAlertViewDidDismissNotification = "VQAlertViewDidDismissNotification";

enum VQAlertViewTransitionStyle : int32_t {
    VQAlertViewTransitionStyleBounceAndFade = 0,
    VQAlertViewTransitionStyleBounce = 1,
    VQAlertViewTransitionStyleSlideFromBottom = 2,
    VQAlertViewTransitionStyleSlideFromTop = 3,
    VQAlertViewTransitionStyleFade = 4,
    VQAlertViewTransitionStyleDropDown = 5,
};

enum VQAlertViewBackgroundStyle : int32_t {
    VQAlertViewBackgroundStyleGradient = 0,
    VQAlertViewBackgroundStyleSolid = 1,
};

enum VQAlertViewStyle : int32_t {
    VQAlertViewStyleDefault = 0,
    VQAlertViewStyleTextInput = 1,
    VQAlertViewStyleRequiredTextInput = 2,
    VQAlertViewStyleRenameFile = 3,
    VQAlertViewStyleRename = 4,
    VQAlertViewStyleZipName = 5,
    VQAlertViewStyleWarningTextInput = 6,
    VQAlertViewStyleSortOptions = 7,
    VQAlertViewStyleCustomView = 8,
    VQAlertViewStyleMultilineTitle = 9,
    VQAlertViewStyleNarrowMessage = 10,
};

enum VQAlertViewButtonType : int32_t {
    VQAlertViewButtonTypeDefault = 0,
    VQAlertViewButtonTypeDestructive = 1,
    VQAlertViewButtonTypeCancel = 2,
};

enum VQAlertViewSortingMode : int32_t {
    VQAlertViewSortingModeName = 0,
    VQAlertViewSortingModeDate = 1,
    VQAlertViewSortingModeType = 2,
    VQAlertViewSortingModeSize = 3,
    VQAlertViewSortingModeNameDescending = 4,
    VQAlertViewSortingModeDateDescending = 5,
    VQAlertViewSortingModeTypeDescending = 6,
    VQAlertViewSortingModeSizeDescending = 7,
};

// Every method optional: each is called only when optionalMethods() names it.
class VQAlertViewDelegate {
public:
    enum Method : uint32_t {
        kClickedButtonAtIndex = 1u << 0,
        kWillPresent = 1u << 1,
        kDidPresent = 1u << 2,
        kWillDismiss = 1u << 3,
        kDidDismiss = 1u << 4,
    };
    virtual ~VQAlertViewDelegate() = default;
    virtual uint32_t optionalMethods() const { return 0; }
    virtual void alertViewClickedButtonAtIndex(VQAlertView&, int64_t /*buttonIndex*/) {}
    virtual void willPresentAlertView(VQAlertView&) {}
    virtual void didPresentAlertView(VQAlertView&) {}
    virtual void alertViewWillDismissWithButtonIndex(VQAlertView&, int64_t /*buttonIndex*/) {}
    virtual void alertViewDidDismissWithButtonIndex(VQAlertView&, int64_t /*buttonIndex*/) {}
};

using VQAlertViewHandler = std::function<void(VQAlertView&)>;

// One button's description; its position in the alert's items is the
// button's index everywhere.
struct VQAlertItem {
    std::string title;
    int32_t type = VQAlertViewButtonTypeDefault;
    VQAlertViewHandler action;
};

// Draws its three slices in the wide look; says its service type on the
// console each time it draws.
class VQAlertButton : public fw::ui::Button {
public:
    void drawRect(const fw::ui::Rect& rect) override;
};

// The panel: three image slices top to bottom, by look and idiom.
class VQAlertContainerView : public fw::ui::View {
public:
    void drawRect(const fw::ui::Rect& rect) override;
};

// The full-screen dimming window behind the alerts.
class VQAlertBackgroundWindow : public fw::ui::Window {
public:
    static std::shared_ptr<VQAlertBackgroundWindow> initWithFrame(const fw::ui::Rect& frame, int32_t style);
    int32_t style() const { return style_; }
    void drawRect(const fw::ui::Rect& rect) override;

private:
    int32_t style_ = VQAlertViewBackgroundStyleGradient;
};

// The root controller of the alert's own window; its view is the alert.
class VQAlertViewController : public fw::ui::ViewController {
public:
    static std::shared_ptr<VQAlertViewController> make(const std::shared_ptr<VQAlertView>& alert);
    ~VQAlertViewController() override;
    std::shared_ptr<VQAlertView> alertView() const { return alertView_; }
    void viewDidLoad() override;
    // Cancels a running transition and lays the alert out again.
    void willRotateToInterfaceOrientation(int orientation, double duration);
    // All four orientations.
    unsigned supportedInterfaceOrientations() const { return 0x1e; }
    bool shouldAutorotate() const { return true; }
    bool shouldAutorotateToInterfaceOrientation(int) const { return true; }
    // Light content.
    int preferredStatusBarStyle() const { return 1; }

private:
    friend class VQAlertView;
    // Loads the view, which is the alert (its content is built then).
    void loadAlertView();
    std::shared_ptr<VQAlertView> alertView_;
};

class VQAlertView : public fw::ui::View, public fw::ui::TextFieldDelegate, public fw::ui::AnimationDelegate {
public:
    static constexpr const char* kLogClass = "VQAlertView";

    // Use create(): the look's appearance defaults reach the alert then.
    static std::shared_ptr<VQAlertView> create();
    static std::shared_ptr<VQAlertView> initWithTitle(const std::optional<std::string>& title,
                                                      const std::optional<std::string>& message);
    // The cancel title (when given) is index 0, the others follow in order;
    // all of type default, without action.
    static std::shared_ptr<VQAlertView> initWithTitle(const std::optional<std::string>& title,
                                                      const std::optional<std::string>& message,
                                                      std::weak_ptr<VQAlertViewDelegate> delegate,
                                                      const std::optional<std::string>& cancelButtonTitle,
                                                      const std::vector<std::string>& otherButtonTitles);

    VQAlertView();
    ~VQAlertView() override;

    // Class-wide state, main thread only.
    static const std::vector<std::shared_ptr<VQAlertView>>& sharedQueue();
    static std::shared_ptr<VQAlertView> currentAlertView();
    static void setCurrentAlertView(std::shared_ptr<VQAlertView> alert);
    static bool isAnimating();
    static void setAnimating(bool animating);
    static std::shared_ptr<VQAlertBackgroundWindow> backgroundWindow();
    static std::shared_ptr<VQAlertBackgroundWindow> passCodeBackgroundWindow();
    // Queue, current alert, background windows and the appearance defaults'
    // registration forgotten.
    static void resetForTesting();
    // Drops the presented content without any callback (for the reset).
    void forgetPresentation();

    // Presentation.
    void show();
    void dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated);
    void dismissAnimated(bool animated, int64_t buttonIndex);
    void dismissAnimated(bool animated, bool cleanup, int64_t buttonIndex);
    void transitionInCompletion(std::function<void()> completion);
    void transitionOutCompletion(std::function<void()> completion);
    void resetTransition();
    void animationDidStop(fw::ui::Animation& animation, bool finished) override;

    std::shared_ptr<VQAlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VQAlertViewDelegate> delegate);
    bool isVisible() const { return visible_; }
    int32_t transitionStyle() const { return transitionStyle_; }
    void setTransitionStyle(int32_t style);
    int32_t backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(int32_t style);
    int32_t alertViewWindowLevel() const { return windowLevel_; }
    void setAlertViewWindowLevel(int32_t level);
    VQAlertViewHandler willShowHandler, didShowHandler, willDismissHandler, didDismissHandler;
    std::shared_ptr<fw::ui::Window> oldKeyWindow() const { return oldKeyWindow_.lock(); }
    std::shared_ptr<fw::ui::Window> originalWindow;
    std::shared_ptr<fw::ui::Window> alertWindow() const { return alertWindow_; }
    fw::ui::Point originalCenter() const { return originalCenter_; }

    // Appearance: each setter applies only a changed value, at once, to what
    // the alert has built.
    void setViewBackgroundColor(const std::optional<fw::ui::Color>& color);
    void setTitleColor(const fw::ui::Color& color);
    void setMessageColor(const fw::ui::Color& color);
    void setTitleFont(const fw::ui::Font& font);
    void setMessageFont(const fw::ui::Font& font);
    void setButtonFont(const std::optional<fw::ui::Font>& font);
    void setButtonColor(const fw::ui::Color& color);
    void setCancelButtonColor(const fw::ui::Color& color);
    void setDestructiveButtonColor(const fw::ui::Color& color);
    void setCornerRadius(double radius);
    void setShadowRadius(double radius);
    void setDefaultButtonImage(const std::optional<fw::ui::Image>& image, fw::ui::ControlState state);
    void setCancelButtonImage(const std::optional<fw::ui::Image>& image, fw::ui::ControlState state);
    void setDestructiveButtonImage(const std::optional<fw::ui::Image>& image, fw::ui::ControlState state);
    const std::optional<fw::ui::Color>& viewBackgroundColor() const { return viewBackgroundColor_; }
    const fw::ui::Color& titleColor() const { return titleColor_; }
    const fw::ui::Color& messageColor() const { return messageColor_; }
    const fw::ui::Font& titleFont() const { return titleFont_; }
    const fw::ui::Font& messageFont() const { return messageFont_; }
    const std::optional<fw::ui::Font>& buttonFont() const { return buttonFont_; }
    const fw::ui::Color& buttonColor() const { return buttonColor_; }
    const fw::ui::Color& cancelButtonColor() const { return cancelButtonColor_; }
    const fw::ui::Color& destructiveButtonColor() const { return destructiveButtonColor_; }
    double cornerRadius() const { return cornerRadius_; }
    double shadowRadius() const { return shadowRadius_; }

    // Content.
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(const std::optional<std::string>& title);
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(const std::optional<std::string>& message);
    const std::vector<VQAlertItem>& items() const { return items_; }
    int64_t addButtonWithTitle(const std::string& title);
    void addButtonWithTitle(const std::string& title, int32_t type, VQAlertViewHandler handler);
    std::optional<std::string> buttonTitleAtIndex(size_t index) const;
    std::shared_ptr<fw::ui::TextField> textFieldAtIndex(size_t index) const;
    // A panel goes onto the alert; any other view into the panel and into
    // addedSubViews, so every presentation puts it there again.
    void addAlertSubview(const std::shared_ptr<fw::ui::View>& view);
    // What the alert holds is what its panel holds: the panel's subviews
    // (none before the panel is built). The view tree itself, which drawing
    // and touches walk through fw::ui::View, keeps the panel as the
    // alert's child.
    const std::vector<std::shared_ptr<fw::ui::View>>& subviews() const;
    int32_t alertViewStyle() const { return alertViewStyle_; }
    void setAlertViewStyle(int32_t style);
    const std::vector<std::shared_ptr<VQAlertButton>>& buttons() const { return buttons_; }
    std::shared_ptr<VQAlertContainerView> containerView() const { return containerView_; }
    std::shared_ptr<fw::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<fw::ui::Label> messageLabel() const { return messageLabel_; }
    std::shared_ptr<fw::ui::Label> invalidLabel() const { return invalidLabel_; }
    const std::vector<std::shared_ptr<fw::ui::View>>& addedSubViews() const { return addedSubViews_; }
    double buttonsWidth() const { return buttonsWidth_; }
    bool isLayoutDirty() const { return layoutDirty_; }
    double keyBoardHeightCorrection() const { return keyBoardHeightCorrection_; }
    int32_t sortingMode() const { return sortingMode_; }
    void setSortingMode(int32_t mode);
    std::string nameString, dateString, typeString, sizeString;
    std::string originalFileName, fileNameWithoutExtension;
    // One "%@" for the offending character.
    std::string invalidInputReminder;
    std::shared_ptr<fw::ui::ImageView> radioButtonName, radioButtonDate, radioButtonType, radioButtonSize;
    std::shared_ptr<fw::ui::ImageView> leftButtonImage, rightButtonImage;

    void setup();
    void teardown();
    void invalidateLayout();
    void validateLayout();
    void layoutSubviews() override;
    double preferredHeight() const;
    double heightForTitleLabel() const;
    double heightForMessageLabel() const;

    // Typing, keyboard and sort rows.
    bool shouldChangeCharactersInRange(fw::ui::TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override;
    void textFieldDidBeginEditing(fw::ui::TextField& field) override;
    bool textFieldShouldReturn(fw::ui::TextField& field) override;
    // Moves the alert out of the keyboard's way by keyBoardHeightCorrection.
    void moveForKeyboard();
    void addSortItems();
    void sortButtonAction(fw::ui::Button& row);

    // Whether the look is the compact one (service types 1 and 4), now.
    static bool compactLook();

private:
    friend class VQAlertViewController;
    // True on the main thread; elsewhere the call named `what` is logged
    // and refused. Every public entry of the alert and its controller
    // asks it first.
    static bool onMain(const char* what);
    // A setter's whole work, behind that check.
    template <class T>
    static void assignOnMain(T& field, T value, const char* what)
    {
        if (onMain(what)) {
            field = std::move(value);
        }
    }
    void showOnMain();
    void completeTransitionIn();
    // The transition style, or the first one (logged) for a value outside 0-5.
    int32_t knownTransitionStyle() const;
    void completeDismissal(int64_t buttonIndex, bool cleanup, bool wasVisible);
    void buttonTapped(size_t index);
    std::shared_ptr<VQAlertButton> buildButton(size_t index);
    void applyButtonColor(int32_t type, const fw::ui::Color& color);
    void applyButtonImage(int32_t type, const std::optional<fw::ui::Image>& image, fw::ui::ControlState state);
    void setConfirmEnabled(bool enabled);
    void updateSortDirectionForTap(size_t index);
    void addKeyedAnimation(const std::shared_ptr<fw::ui::Animation>& animation, const std::string& key,
                           std::function<void()> completion);
    std::shared_ptr<VQAlertView> self();

    std::weak_ptr<VQAlertViewDelegate> delegate_;
    bool visible_ = false;
    int32_t transitionStyle_ = VQAlertViewTransitionStyleBounceAndFade;
    int32_t backgroundStyle_ = VQAlertViewBackgroundStyleGradient;
    int32_t windowLevel_ = 0;
    std::weak_ptr<fw::ui::Window> oldKeyWindow_;
    std::shared_ptr<fw::ui::Window> alertWindow_;
    fw::ui::Point originalCenter_;

    std::optional<fw::ui::Color> viewBackgroundColor_;
    fw::ui::Color titleColor_ = fw::ui::Color::blackColor();
    fw::ui::Color messageColor_ = fw::ui::Color::blackColor();
    fw::ui::Font titleFont_ = fw::ui::Font::boldSystemFont(16);
    fw::ui::Font messageFont_ = fw::ui::Font::systemFont(14);
    std::optional<fw::ui::Font> buttonFont_;
    fw::ui::Color buttonColor_;
    fw::ui::Color cancelButtonColor_;
    fw::ui::Color destructiveButtonColor_;
    double cornerRadius_ = 0;
    double shadowRadius_ = 0;

    std::optional<std::string> title_;
    std::optional<std::string> message_;
    std::vector<VQAlertItem> items_;
    int32_t alertViewStyle_ = VQAlertViewStyleDefault;
    std::vector<std::shared_ptr<VQAlertButton>> buttons_;
    std::shared_ptr<VQAlertContainerView> containerView_;
    std::shared_ptr<fw::ui::Label> titleLabel_;
    std::shared_ptr<fw::ui::Label> messageLabel_;
    std::shared_ptr<fw::ui::TextField> textField_;
    std::shared_ptr<fw::ui::Label> invalidLabel_;
    std::vector<std::shared_ptr<fw::ui::View>> addedSubViews_;
    double buttonsWidth_ = 0;
    bool layoutDirty_ = false;
    double keyBoardHeightCorrection_ = 0;
    int32_t sortingMode_ = VQAlertViewSortingModeName;
};
