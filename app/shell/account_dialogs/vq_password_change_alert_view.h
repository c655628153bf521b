// The sign-in-again dialog: after the engine signed the user out because the
// password no longer holds, it names the account, asks for its password and
// signs the same account in again through the facade. Its sign-out link gives
// the account up and asks for the sign-in page instead. The typed password
// goes only to the facade: it is never logged or kept beyond the field.
// Main thread only (the sign-in itself runs on a global queue).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "account_dialog_frame.h"
#include "app_views.h"
#include "fw_ui_controls.h"
#include "fw_ui_text_input.h"
#include "vql_loading_activity_alert.h"

inline constexpr const char* VQNotificationCloseVerifyID = "VQNotificationCloseVerifyID";
inline constexpr const char* VQNotificationCloseSignUp = "VQNotificationCloseSignUp";

class VQPasswordChangeAlertBackgroundWindow : public AccountDialogBackgroundWindow {};

class VQPasswordChangeAlertViewController : public AccountDialogController {
public:
    using AccountDialogController::AccountDialogController;
};

class VQPasswordChangeAlertView : public AccountDialogFrame,
                                  public PasswordChangeDialogView,
                                  public fw::ui::TextFieldDelegate,
                                  public fw::ui::LinkLabelDelegate {
public:
    static constexpr const char* kLogClass = "VQPasswordChangeAlertView";
    static constexpr double kKeyboardCorrection = 60;
    static constexpr size_t kMaxPasswordLength = 320;
    // Above the dialog's windows: the raised level of the family's alerts.
    static constexpr int32_t kFailureAlertLevel = 2004;

    // The title set; the appearance defaults applied.
    static std::shared_ptr<VQPasswordChangeAlertView> init();
    // Installs the factory that makes these dialogs for the application's
    // reason-4 sign-out.
    static void installFactory();

    // Class-wide, main thread only.
    static bool isAnimating();
    static void setAnimating(bool animating);
    static std::shared_ptr<AccountDialogBackgroundWindow> backgroundWindow();
    static void resetForTesting();

    // PasswordChangeDialogView.
    void setOrvoID(const std::string& accountId) override;
    void clearPassword() override;
    void show() override;
    bool isVisible() const override { return AccountDialogFrame::isVisible(); }
    void dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated) override;

    std::string orvoID() const;
    void dismissAnimated(bool animated);
    void dismissAnimated(bool animated, bool cleanup);

    std::shared_ptr<fw::ui::TextField> passwordTextField() const { return passwordTextField_; }
    std::shared_ptr<VQAlertButton> signInButton() const { return signInButton_; }
    std::shared_ptr<VQLoadingView> loadingView() const { return vqLoadingView_; }
    double keyBoardHeightCorrection() const { return keyBoardHeightCorrection_; }
    fw::ui::Point originalCenter() const { return originalCenter_; }
    int64_t errorCode() const { return errorCode_; }

    void setup() override;
    void validateLayout() override;
    void updateLinkLabel() { invalidateLayout(); }
    // Hides the dialog, lays it out and puts its centre at the original one
    // moved by the keyboard correction: up in portrait, sideways otherwise.
    void moveForKeyboard();

    bool shouldChangeCharactersInRange(fw::ui::TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override;
    void textFieldDidBeginEditing(fw::ui::TextField& field) override;
    bool textFieldShouldReturn(fw::ui::TextField& field) override;
    void didSelectLinkWithURL(fw::ui::LinkLabel& label, const fw::URL& url) override;

protected:
    AccountDialogClassState& classState() const override;
    std::shared_ptr<AccountDialogBackgroundWindow> makeBackgroundWindow() const override;
    std::shared_ptr<fw::ui::ViewController> makeController() override;
    void teardown() override;

private:
    std::shared_ptr<VQPasswordChangeAlertView> self();
    void buildContent();
    void buttonAction();
    void doSignIn();
    void signInOutcome(int64_t code);
    void setupLoadingView();
    void failToSignIn();
    void failToReachHTTP();
    void reportIssue();
    void showContainerAgain();
    void showFailureAlert(const std::shared_ptr<VQAlertView>& alert);
    void showOkAlert(const char* titleKey, const char* messageKey);
    void setSignInEnabled(bool enabled);

    mutable std::mutex idMutex_;
    std::string orvoID_;
    std::shared_ptr<fw::ui::TextField> passwordTextField_;
    std::shared_ptr<VQAlertButton> signInButton_;
    std::shared_ptr<VQLoadingView> vqLoadingView_;
    fw::ui::Point originalCenter_;
    double keyBoardHeightCorrection_ = 0;
    int64_t errorCode_ = 0;
    // The set-up after a successful sign-in runs; the loading view stays.
    bool configuring_ = false;
};
