// The get-started screen finishes a first sign-in with a social kit whose
// account has no family account yet: the user confirms the country (preset
// from the device's region), and Continue makes the external sign-in with
// the kit's token and signs the device in with the pairing token it
// answers. Both requests run on a background queue behind the busy overlay
// and their results come back on the main queue, so no screen freezes.
//
// The kit's access token and the pairing token reach no log, alert or view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account_alerts.h"
#include "fw_ui_alert.h"
#include "fw_ui_text.h"
#include "fw_value.h"
#include "yub_account_screen.h"
#include "yub_sign_up_country_picker_view_controller.h"

class YUBGetStartedViewController final : public YUBAccountScreen,
                                          public YUBCountryPickerDelegate,
                                          public fw::ui::AlertViewDelegate {
public:
    static constexpr const char* kLogClass = "YUBGetStartedViewController";
    static constexpr const char* kNibName = "YUBGetStartedViewController";
    // View states.
    static constexpr int kStateIdle = 1;
    static constexpr int kStateReady = 2;
    static constexpr int kStateBusy = 3;
    // The country sent when none is chosen.
    static constexpr const char* kNoCountry = "EN";

    // Loads the layer bundle's interface file whatever name is given.
    static std::shared_ptr<YUBGetStartedViewController> initWithNibName(const std::optional<std::string>& nibName);
    YUBGetStartedViewController();

    // Actions.
    void doSignUp();
    void back();
    void selectCountry();
    void agreeContact();

    static bool canUseNetWork();
    void unableConnectToNetwork();
    // Off the main thread they go to the main queue first.
    void updateViewWithState(int state);
    void showErrorByErrorCode(int32_t code);
    int state() const { return state_; }

    // The country picker.
    void okWithSelectCountryIndex(int64_t index) override;
    void cancel() override;
    // Alerts.
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    void didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    int preferredStatusBarStyle() const override;

    // The screen's views, for the look and the tests' eyes.
    std::shared_ptr<fw::ui::Label> getStartedLabel() const { return getStartedLabel_; }
    std::shared_ptr<fw::ui::Label> recommendLabel() const { return recommendLabel_; }
    std::shared_ptr<fw::ui::Button> btnContinue() const { return btnContinue_; }
    std::shared_ptr<fw::ui::Button> btnBack() const { return btnBack_; }
    std::shared_ptr<fw::ui::Button> btnSelectCountry() const { return btnSelectCountry_; }
    std::shared_ptr<fw::ui::Label> contactAgreementLabel() const { return contactAgreementLabel_; }
    std::shared_ptr<fw::ui::Button> btnContactAgreement() const { return btnContactAgreement_; }
    std::shared_ptr<fw::ui::View> loadingView() const { return loadingView_; }

private:
    // The product-news box as the shared flag stands.
    void drawCheckBox();
    void handleSignInResult(int32_t code);
    // What a success records of the social account; it needs no screen.
    static void recordSocialProfile(const std::string& provider);
    std::shared_ptr<YUBGetStartedViewController> self();

    std::shared_ptr<fw::ui::Label> getStartedLabel_;
    std::shared_ptr<fw::ui::Label> recommendLabel_;
    std::shared_ptr<fw::ui::Button> btnContinue_;
    std::shared_ptr<fw::ui::Button> btnBack_;
    std::shared_ptr<fw::ui::Button> btnSelectCountry_;
    std::shared_ptr<fw::ui::Label> contactAgreementLabel_;
    std::shared_ptr<fw::ui::Button> btnContactAgreement_;
    std::shared_ptr<fw::ui::View> loadingView_;
    std::shared_ptr<fw::ui::Label> loadingLabel_;
    std::shared_ptr<fw::ui::LayoutConstraint> scrollViewTopSpace_;
    int state_ = 0;
    int preStatusBarStyle_ = 0;
    // The family account the external sign-in named, for a report.
    std::string userName_;
    AccountAlertKinds alertKinds_;
};
