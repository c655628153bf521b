// The verification screen a new user meets while the account waits for its
// activation: it names the address the activation e-mail went to, sends the
// e-mail again, and signs in with the account just made (the engine
// manager's current account). Every account request runs off the main
// thread, each result is shown from the main queue; alerts' buttons are
// known by the alert and the button's index.
//
// The password is read from the engine's account (or the login dialog's
// secure field) only to hand it to the engine manager: never logged,
// described or kept by the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account_alerts.h"
#include "fw_queue.h"
#include "fw_ui_alert.h"
#include "fw_ui_text.h"
#include "fw_value.h"
#include "yub_account_screen.h"
#include "yub_social_sign_in_manager.h"

class YUBVerifyOrvoIDViewController final : public YUBAccountScreen,
                                            public YUBSocialSignInDelegate,
                                            public fw::ui::AlertViewDelegate,
                                            public fw::ui::TextFieldDelegate {
public:
    static constexpr const char* kLogClass = "YUBVerifyOrvoIDViewController";
    static constexpr const char* kNibName = "YUBVerifyOrvoIDViewController";
    // Posted once a sign-in from the login dialog has set the engine up.
    static constexpr const char* kCloseNotification = "VQNotificationCloseVerifyID";
    static constexpr int32_t kCodeOtherUserSignedIn = -14117;
    static constexpr int32_t kCodeLoginRefused = -9607;
    // The longest password the login dialog takes, in UTF-16 units.
    static constexpr size_t kMaxPasswordLength = 320;

    static std::shared_ptr<YUBVerifyOrvoIDViewController> initWithNibName(const std::optional<std::string>& nibName);
    YUBVerifyOrvoIDViewController();

    // Actions.
    void doSignin();
    void sendMailAgain();

    // Wi-Fi or the mobile network.
    static bool canUseNetWork();
    void unableConnectToNetwork();
    // Main thread; from elsewhere they go to the main queue first.
    void showSignInProgress();
    void closeSignInProgress();
    void showErrorByErrorCode(int32_t code);

    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // Whether a sign-in with the stored account is running.
    bool isSigningIn() const { return queue_.has_value(); }

    // Alerts.
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    void didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    bool alertViewShouldEnableFirstOtherButton(fw::ui::AlertView& alert) override;
    // The login dialog's password field.
    bool shouldChangeCharactersInRange(fw::ui::TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override;
    // The social sign-in manager's requests (any thread).
    void askedHideLoadingView(YUBSocialSignInManager& manager, bool hide) override;
    void askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager& manager,
                                                      const fw::Dictionary& data) override;

    void viewDidLoad() override;

    // The screen's views and alerts, for the look and the tests' eyes.
    std::shared_ptr<fw::ui::Label> verifyOrvoID() const { return verifyOrvoID_; }
    std::shared_ptr<fw::ui::Label> goActivateLabel() const { return goActivateLabel_; }
    std::shared_ptr<fw::ui::Label> noReceivedMailLabel() const { return noReceivedMailLabel_; }
    std::shared_ptr<fw::ui::Button> sendItAgain() const { return sendItAgain_; }
    std::shared_ptr<fw::ui::Button> btnSignin() const { return btnSignin_; }
    std::shared_ptr<fw::ui::AlertView> passwordChangeAlertView() const { return passwordChangeAlertView_; }
    std::shared_ptr<fw::ui::AlertView> signInProgress() const { return signInProgress_; }

private:
    // A sign-in with the stored account; `repeat` when it follows the
    // sign-out of another user.
    void signIn(bool repeat);
    void handleSignInResult(int32_t code, const std::optional<std::string>& errorText, bool repeat);
    void showLoginDialog();
    void doPasswordChangeSignIn();
    void showInvalidLoginOrSocialHint();
    void startKitSignIn(AccountAlertKind kind);
    void show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind);
    void enableSignIn();
    std::string userName() const;
    std::shared_ptr<YUBVerifyOrvoIDViewController> self();

    std::shared_ptr<fw::ui::Label> verifyOrvoID_;
    std::shared_ptr<fw::ui::Label> goActivateLabel_;
    std::shared_ptr<fw::ui::Label> noReceivedMailLabel_;
    std::shared_ptr<fw::ui::Button> sendItAgain_;
    std::shared_ptr<fw::ui::Button> btnSignin_;
    std::optional<std::string> errorMessage_;
    // The serial queue of the running sign-in, made for each attempt.
    std::optional<fw::dispatch::Queue> queue_;
    std::shared_ptr<fw::ui::AlertView> passwordChangeAlertView_;
    std::shared_ptr<fw::ui::AlertView> signInProgress_;
    AccountAlertKinds alertKinds_;
};
