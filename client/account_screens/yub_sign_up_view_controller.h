// The sign-up screen creates a family account: the e-mail address (the
// account's name), a password typed twice, the first and last name, a
// country and the product-news opt-in. Sign up is enabled only while the
// form is complete and consistent; pressing it checks the address, asks
// for the terms, creates the account through the engine manager and signs
// in with it, then registers the customer. Every request blocks, so each
// runs on a background queue behind the progress overlay and its result is
// shown from the main queue; alert buttons are known by the alert's kind
// and the button's index.
//
// The password lives in the secure fields, the engine's current account
// and the requests it is handed to, in memory only: it is never logged,
// described, stored or shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account_alerts.h"
#include "account_keyboard.h"
#include "fw_ui_alert.h"
#include "fw_ui_text.h"
#include "fw_value.h"
#include "yub_account_screen.h"
#include "yub_eula_view_controller.h"
#include "yub_sign_up_country_picker_view_controller.h"
#include "yub_social_sign_in_manager.h"

class YUBSignUpViewController final : public YUBAccountScreen,
                                      public YUBSocialSignInDelegate,
                                      public fw::ui::TextFieldDelegate,
                                      public YUBCountryPickerDelegate,
                                      public YUBEULAViewControllerDelegate,
                                      public fw::ui::AlertViewDelegate {
public:
    static constexpr const char* kLogClass = "YUBSignUpViewController";
    static constexpr const char* kNibName = "YUBSignUpViewController_Social";
    // The password's length bounds, in UTF-16 units.
    static constexpr size_t kMinPasswordLength = 8;
    static constexpr size_t kMaxPasswordLength = 40;
    // The longest address, in UTF-16 units.
    static constexpr size_t kMaxAccountLength = 320;
    // A name shows on one line of the account page and the welcome.
    static constexpr size_t kMaxNameLength = 100;
    // The height of the password's error line.
    static constexpr double kPasswordErrorHeightPhone = 40;
    static constexpr double kPasswordErrorHeightTablet = 60;
    // The country code sent when none is chosen.
    static constexpr const char* kNoCountry = "EN";
    // The account request's answer for an address not yet confirmed, and
    // the sign-in's for terms not yet agreed.
    static constexpr int32_t kCodeNotConfirmed = -10001;
    static constexpr int32_t kCodeAgreementNeeded = -30440;
    // The usage events of a press and of a created account.
    static constexpr const char* kEventType = "appEventTracking";
    static constexpr const char* kEventSignUp = "log in_create Orvo ID";
    static constexpr const char* kEventCreated = "log in_create Orvo ID complete";

    // Load the layer bundle's interface file (the given bundle is ignored);
    // the dictionary is not kept (the mediator sets it right after). The
    // keyboard is followed from here to the screen's end.
    static std::shared_ptr<YUBSignUpViewController> initWithData(const fw::Dictionary& dataDictionary);
    static std::shared_ptr<YUBSignUpViewController> initWithNibName(const std::optional<std::string>& nibName);
    YUBSignUpViewController();
    ~YUBSignUpViewController() override;

    // The address the last sign-up request was made for (process-wide).
    static std::optional<std::string> signUpAccountEmail();
    static void resetForTesting();

    // Field actions.
    void accountChanged();
    void passwordChanged();
    void confirmPasswordChanged();
    void firstNameChanged();
    void lasttNameChanged();
    void hideKeyboard();
    void passwordErrorAppear();
    // Buttons.
    void doSignUp();
    void back();
    void selectCountry();
    void agreeContact();

    static bool canUseNetWork();
    void unableConnectToNetwork();
    void emailFormatIsInvalid();
    void showAgreementAlert();
    void performSignInWithEulaAgrrement(bool agreement);
    // Main thread.
    void showSignUpAlert();
    void closeSignUpProgress();
    // Any thread: from elsewhere they go to the main queue first.
    void showSignInProgress();
    void closeSignInProgress();
    void showErrorByErrorCode(int32_t code);

    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool accountValid() const { return accountValid_; }
    bool passwordValid() const { return passwordValid_; }
    bool confirmPasswordValid() const { return confirmPasswordValid_; }

    // Text fields.
    bool textFieldShouldReturn(fw::ui::TextField& field) override;
    bool shouldChangeCharactersInRange(fw::ui::TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override;
    // The country picker.
    void okWithSelectCountryIndex(int64_t index) override;
    void cancel() override;
    // The terms dialog.
    void agree() override;
    void disagree() override;
    // Alerts.
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    void didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    // The social sign-in manager's requests (any thread).
    void askedHideLoadingView(YUBSocialSignInManager& manager, bool hide) override;
    void askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager& manager,
                                                      const fw::Dictionary& data) override;
    void askedPresentSignInViewControllerWithData(YUBSocialSignInManager& manager, const fw::Dictionary& data) override;
    uint32_t optionalMethods() const override { return kAskedPresentSignIn; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    int preferredStatusBarStyle() const override;

    // The screen's views, for the look and the tests' eyes.
    std::shared_ptr<fw::ui::TextField> account() const { return account_; }
    std::shared_ptr<fw::ui::TextField> password() const { return password_; }
    std::shared_ptr<fw::ui::TextField> confirmPassword() const { return confirmPassword_; }
    std::shared_ptr<fw::ui::TextField> firstName() const { return firstName_; }
    std::shared_ptr<fw::ui::TextField> lastName() const { return lastName_; }
    std::shared_ptr<fw::ui::Button> btnSignup() const { return btnSignup_; }
    std::shared_ptr<fw::ui::Button> btnBack() const { return btnBack_; }
    std::shared_ptr<fw::ui::Button> btnSelectCountry() const { return btnSelectCountry_; }
    std::shared_ptr<fw::ui::Button> btnContactAgreement() const { return btnContactAgreement_; }
    std::shared_ptr<fw::ui::Label> contactAgreementLabel() const { return contactAgreementLabel_; }
    std::shared_ptr<fw::ui::Label> registerLabel() const { return registerLabel_; }
    std::shared_ptr<fw::ui::Label> passwordError() const { return passwordError_; }
    std::shared_ptr<fw::ui::View> loadingView() const { return loadingView_; }
    std::shared_ptr<fw::ui::Label> loadingLabel() const { return loadingLabel_; }
    std::shared_ptr<fw::ui::ImageView> backgroundImage() const { return backgroundImage_; }
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewConstraint() const { return scrollViewConstraint_; }
    std::shared_ptr<fw::ui::LayoutConstraint> passwordErrorLabelHeight() const { return passwordErrorLabelHeight_; }

private:
    void setView();
    void setTextColorFromDataDictionary();
    // One password field changed; `other` is the other password field.
    void passwordFieldChanged(fw::ui::TextField& field, fw::ui::TextField& other, bool& ownFlag);
    void nameFieldChanged(const std::shared_ptr<fw::ui::TextField>& field, bool& flag);
    void updatePasswordError();
    void enableSignUp(bool enabled);
    bool allValid() const;
    void drawCheckBox();
    void showProgress(const char* key);
    void closeProgress();
    void handleRegistrationResult(int32_t code, const std::optional<std::string>& message);
    void showAccountExists();
    void startKitSignIn(AccountAlertKind kind);
    void show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind);
    void handleKeyboard(const fw::Notification& notification, bool hides);
    std::shared_ptr<YUBSignUpViewController> self();

    std::shared_ptr<fw::ui::TextField> account_;
    std::shared_ptr<fw::ui::TextField> password_;
    std::shared_ptr<fw::ui::TextField> confirmPassword_;
    std::shared_ptr<fw::ui::TextField> firstName_;
    std::shared_ptr<fw::ui::TextField> lastName_;
    std::shared_ptr<fw::ui::Button> btnSignup_;
    std::shared_ptr<fw::ui::Button> btnBack_;
    std::shared_ptr<fw::ui::Button> btnSelectCountry_;
    std::shared_ptr<fw::ui::Button> btnContactAgreement_;
    std::shared_ptr<fw::ui::Label> contactAgreementLabel_;
    std::shared_ptr<fw::ui::Label> registerLabel_;
    std::shared_ptr<fw::ui::Label> passwordError_;
    std::shared_ptr<fw::ui::View> loadingView_;
    std::shared_ptr<fw::ui::Label> loadingLabel_;
    std::shared_ptr<fw::ui::ImageView> backgroundImage_;
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewConstraint_;
    std::shared_ptr<fw::ui::LayoutConstraint> passwordErrorLabelHeight_;
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewTopSpace_;
    int preStatusBarStyle_ = 0;
    std::optional<std::string> errorMessage_;
    bool accountValid_ = false;
    bool passwordValid_ = false;
    bool confirmPasswordValid_ = false;
    bool firstNameValid_ = false;
    bool lastNameValid_ = false;
    AccountAlertKinds alertKinds_;
    std::unique_ptr<AccountKeyboardObservation> keyboard_;
};
