// The sign-in screen: the family account's name and password, signed in
// through the engine manager on a background queue; the terms dialog when
// the service asks for the user's agreement; an alert for every failure
// (built from one table, its buttons known by the alert's kind and the
// button's index); links to the sign-up screen, the forgotten-password page
// and, for an address that belongs to a social account, that sign-in.
//
// The password is read on the main thread together with the account, at
// the tap, and goes only to the engine manager: it is never logged,
// described or kept by the screen beyond its secure field.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account_alerts.h"
#include "account_keyboard.h"
#include "fw_notification.h"
#include "fw_ui_alert.h"
#include "fw_ui_gestures.h"
#include "fw_ui_text.h"
#include "fw_value.h"
#include "yub_account_screen.h"
#include "yub_eula_view_controller.h"
#include "yub_social_sign_in_manager.h"

class YUBSignInViewController final : public YUBAccountScreen,
                                      public YUBSocialSignInDelegate,
                                      public fw::ui::AlertViewDelegate,
                                      public YUBEULAViewControllerDelegate,
                                      public fw::ui::TextFieldDelegate {
public:
    static constexpr const char* kLogClass = "YUBSignInViewController";
    static constexpr const char* kNibName = "YUBSignInViewController_Social";
    // View states.
    static constexpr int kStateIdle = 1;
    static constexpr int kStateReady = 2;
    static constexpr int kStateBusy = 3;
    // The longest account name, in UTF-16 units.
    static constexpr size_t kMaxAccountLength = 320;
    // Another user is signed in to the engine: sign out, then once more.
    static constexpr int32_t kCodeOtherUserSignedIn = -14117;
    static constexpr int32_t kCodeAgreementNeeded = -30440;

    // Loads the layer bundle's interface file; the dictionary is not kept
    // (the mediator sets it right after).
    static std::shared_ptr<YUBSignInViewController> initWithData(const fw::Dictionary& dataDictionary);
    static std::shared_ptr<YUBSignInViewController> initWithNibName(const std::optional<std::string>& nibName);
    YUBSignInViewController();
    ~YUBSignInViewController() override;

    const std::optional<fw::ui::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<fw::ui::Color> color);

    // Actions.
    void doSignIn();
    void doCancel();
    void doForgotPassword();
    void doSignUp(fw::ui::GestureRecognizer& recognizer);
    void didEditingChanged();
    void didEndOnExit(fw::ui::TextField& field);

    void performSignInWithEulaAgrrement(bool agreement);
    // Off the main thread it goes to the main queue first.
    void updateViewWithState(int state);
    void showErrorByErrorCode(int32_t code);
    void showNoNetworkError();
    void showAgreementAlert();
    static bool isReachable();
    std::string getAccountEmailString() const;

    int state() const { return state_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    // Text fields.
    bool shouldChangeCharactersInRange(fw::ui::TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override;
    bool textFieldShouldReturn(fw::ui::TextField& field) override;
    // Alerts.
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    void didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    // The terms dialog.
    void agree() override;
    void disagree() override;
    // The social sign-in manager's requests (any thread).
    void askedHideLoadingView(YUBSocialSignInManager& manager, bool hide) override;
    void askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager& manager,
                                                      const fw::Dictionary& data) override;
    void askedPresentSignInViewControllerWithData(YUBSocialSignInManager& manager,
                                                  const fw::Dictionary& data) override;
    uint32_t optionalMethods() const override { return kAskedPresentSignIn; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    int preferredStatusBarStyle() const override;

    // The screen's views, for the look and the tests' eyes.
    std::shared_ptr<fw::ui::TextField> accountView() const { return accountView_; }
    std::shared_ptr<fw::ui::TextField> passwordView() const { return passwordView_; }
    std::shared_ptr<fw::ui::Button> signInButton() const { return signInButton_; }
    std::shared_ptr<fw::ui::Button> forgotPasswordButton() const { return forgotPasswordButton_; }
    std::shared_ptr<fw::ui::Button> cancelButton() const { return cancelButton_; }
    std::shared_ptr<fw::ui::Label> signUpLabel() const { return haveNoOrvoIdYetAndSignUpNowLabel_; }
    std::shared_ptr<fw::ui::Label> titleView() const { return titleView_; }
    std::shared_ptr<fw::ui::View> loadingView() const { return loadingView_; }
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewConstraint() const { return scrollViewConstraint_; }
    fw::ui::TextRange signUpRange() const { return signUpRange_; }

private:
    void setUpViews();
    void setUpSignUpLine();
    // The text colour when the dictionary's colour rule lets it apply.
    std::optional<fw::ui::Color> ruledTextColor() const;
    void handleSignInResult(int32_t code, const std::optional<std::string>& errorText);
    void showInvalidLoginOrSocialHint();
    void show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind);
    void startKitSignIn(AccountAlertKind kind);
    void handleKeyboard(const fw::Notification& notification, bool hides);
    std::shared_ptr<YUBSignInViewController> self();
    std::string accountText() const;

    std::optional<fw::ui::Color> backgroundColor_;
    std::shared_ptr<fw::ui::Label> titleView_;
    std::shared_ptr<fw::ui::TextField> accountView_;
    std::shared_ptr<fw::ui::TextField> passwordView_;
    std::shared_ptr<fw::ui::View> loadingView_;
    std::shared_ptr<fw::ui::Button> signInButton_;
    std::shared_ptr<fw::ui::Button> forgotPasswordButton_;
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewConstraint_;
    std::shared_ptr<YUBEULAViewController> eulaViewController_;
    std::shared_ptr<fw::ui::Label> signingInView_;
    std::shared_ptr<fw::ui::Label> haveNoOrvoIdYetAndSignUpNowLabel_;
    std::shared_ptr<fw::ui::Button> cancelButton_;
    std::shared_ptr<fw::ui::ImageView> backgroundImage_;
    std::shared_ptr<fw::ui::View> contentView_;
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewTopSpace_;
    int state_ = 0;
    int preStatusBarStyle_ = 0;
    std::optional<std::string> errorMessage_;
    fw::ui::TextRange signUpRange_;
    AccountAlertKinds alertKinds_;
    std::unique_ptr<AccountKeyboardObservation> keyboard_;
};
