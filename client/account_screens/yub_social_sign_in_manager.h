// The social sign-in manager: signs a user in to the family account with
// kit one or kit two (the kit's token exchanged for the family sign-in
// through the engine manager), records the account type and the picture in
// the shared keychain records, tells the screen that started the sign-in
// what to do next, and shows the account-error alerts of every account
// screen.
//
// One sign-in runs at a time: a start while one runs is refused, so its
// results always reach the screen that started it. Tokens reach the kits,
// the engine manager and the get-started request only: never a log line,
// an alert or the keychain records.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account_alerts.h"
#include "fw_error.h"
#include "fw_signin.h"
#include "fw_ui_alert.h"
#include "fw_url.h"
#include "fw_value.h"

namespace fw::ui {
class Application;
class ViewController;
} // namespace fw::ui

class YUBSocialSignInManager;

// What the manager asks of the account screen that started a social
// sign-in; the requests may come on any thread.
class YUBSocialSignInDelegate {
public:
    // The optional request, for optionalMethods().
    static constexpr uint32_t kAskedPresentSignIn = 1u << 0;

    virtual ~YUBSocialSignInDelegate() = default;
    // True: leave the busy state; false: enter it.
    virtual void askedHideLoadingView(YUBSocialSignInManager& manager, bool hide) = 0;
    // The social account has no family account yet: {"provider", "accessToken"}.
    virtual void askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager& manager,
                                                              const fw::Dictionary& data) = 0;
    // The user accepts to sign in with the family account that owns the
    // social account's address (the manager's dictionary plus "accountemail").
    virtual void askedPresentSignInViewControllerWithData(YUBSocialSignInManager& /*manager*/,
                                                          const fw::Dictionary& /*data*/)
    {
    }
    // The optional requests this delegate answers.
    virtual uint32_t optionalMethods() const { return 0; }
};

class YUBSocialSignInManager : public std::enable_shared_from_this<YUBSocialSignInManager>,
                               public fw::ui::AlertViewDelegate,
                               public fw::signin::KitTwo::SignInDelegate,
                               public fw::signin::KitTwo::SignInUIDelegate {
public:
    static constexpr const char* kLogClass = "YUBSocialSignInManager";
    // The provider values of the external sign-in and the get-started data.
    static constexpr const char* kProviderKitOne = "facebook";
    static constexpr const char* kProviderKitTwo = "google";
    // The external sign-in's answers the paths tell apart.
    static constexpr int32_t kCodeNotLinked = -30452;
    static constexpr int32_t kCodeAddressTaken = -30914;
    // The picture size asked of kit two, in pixels.
    static constexpr unsigned kKitTwoPictureDimension = 200;

    ~YUBSocialSignInManager() override = default;

    // The installed manager (a test's), else the one real manager, made on
    // first use.
    static std::shared_ptr<YUBSocialSignInManager> sharedInstance();
    static void install(std::shared_ptr<YUBSocialSignInManager> manager);
    // Forgets the real manager; the next sharedInstance() makes a new one.
    static void resetForTesting();

    // ---- shared state ----------------------------------------------------
    std::shared_ptr<YUBSocialSignInDelegate> delegate() const { return delegate_.get().lock(); }
    fw::Dictionary dataDictionary() const { return dataDictionary_.get(); }
    // The plain setter.
    void setDataDictionary(const fw::Dictionary& dataDictionary) { dataDictionary_.set(dataDictionary); }
    // Keeps the screen's data and the screen for the sign-in it starts next;
    // refused (and the screen told to leave its busy state) while a sign-in
    // runs.
    virtual void setDataDictionary(const fw::Dictionary& dataDictionary,
                                   std::weak_ptr<YUBSocialSignInDelegate> delegate);
    std::shared_ptr<fw::ui::ViewController> presentingViewController() const { return presenting_.get(); }
    void setPresentingViewController(std::shared_ptr<fw::ui::ViewController> vc) { presenting_.set(std::move(vc)); }
    std::optional<std::string> errorMessage() const { return errorMessage_.get(); }
    void setErrorMessage(std::optional<std::string> message) { errorMessage_.set(std::move(message)); }
    std::optional<std::string> errorMessageEmail() const { return errorMessageEmail_.get(); }
    void setErrorMessageEmail(std::optional<std::string> email) { errorMessageEmail_.set(std::move(email)); }
    fw::ErrorPtr kitTwoError() const { return kitTwoError_.get(); }
    void setKitTwoError(fw::ErrorPtr error) { kitTwoError_.set(std::move(error)); }
    // Kept for the screens; the manager neither sets nor reads them.
    std::string accountTypeFromKeychain() const { return accountTypeFromKeychain_.get(); }
    void setAccountTypeFromKeychain(std::string type) { accountTypeFromKeychain_.set(std::move(type)); }
    std::string accountFullNameFromKeychain() const { return accountFullNameFromKeychain_.get(); }
    void setAccountFullNameFromKeychain(std::string name) { accountFullNameFromKeychain_.set(std::move(name)); }
    // Whether a sign-in runs now.
    bool isSignInRunning() const { return running_.load(); }

    // ---- account records -------------------------------------------------
    // Writes "userAccountType" when present and changed, then logs what the
    // record holds.
    virtual void setAccountType(const std::optional<std::string>& accountType);
    void setProfileUrl(const std::optional<std::string>& url);
    // "" when absent.
    std::string getAccountTypeString() const;
    std::string getAccountFullNameString() const;
    // The internet is reachable (Wi-Fi or the mobile network).
    static bool isReachable();

    // ---- kit one ---------------------------------------------------------
    virtual void loginKitOne(const std::shared_ptr<fw::ui::ViewController>& viewController);
    virtual void signOutKitOne();
    // With "public_profile" granted: the user's id, then type "1" and the
    // picture's https URL.
    virtual void sendKitOneProfileRequest();
    virtual bool handleKitOneURL(const fw::URL& url, const std::string& sourceApplication,
                                 const fw::Value& annotation);
    // The kits' versions, one text for the log.
    virtual std::string kitVersions();

    // ---- kit two ---------------------------------------------------------
    // Starts kit two's sign-in (the dictionary's "clientID") from the screen.
    virtual void initKitTwo(const fw::Dictionary& dataDictionary,
                            const std::shared_ptr<fw::ui::ViewController>& viewController);
    virtual void signOutKitTwo();
    virtual bool handleKitTwoURL(const std::shared_ptr<fw::ui::Application>& application, const fw::URL& url,
                                 const std::string& sourceApplication, const fw::Value& annotation);
    virtual void setKitTwoAccountType();
    // Kit two's current user's picture (200 px), stored when it is https.
    virtual void getKitTwoProfileUrl();
    // Kit two's callbacks.
    void didSignIn(const std::shared_ptr<fw::signin::KitTwo::User>& user, const fw::ErrorPtr& error) override;
    void presentSignInViewController(const std::shared_ptr<fw::ui::ViewController>& vc) override;
    void dismissSignInViewController(const std::shared_ptr<fw::ui::ViewController>& vc) override;

    // ---- alerts (any thread; each shows itself from the main queue) ------
    // The account-error alert of the code, then hide-progress.
    void showErrorByErrorCode(int32_t code);
    // The report alert of the code, then hide-progress.
    void showKitOneErrorByErrorCode(int32_t code);
    // Logs the error's category, then showKitOneError.
    void handleKitOneError(const fw::ErrorPtr& error);
    // The kit's own title and text, then hide-progress.
    void showKitOneError(const fw::ErrorPtr& error);
    void showKitOneCancelAlert();
    // By the kit's code; an error equal to the run's last one is ignored.
    void handleKitTwoError(const fw::ErrorPtr& error);
    void showNoNetworkError();
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    void didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;

protected:
    // For the recording managers of tests; the program has only the real one.
    YUBSocialSignInManager() = default;

private:
    // Marks a run (clearing kit two's last error); false, logged, while one runs.
    bool beginRun(const char* start);
    // The run has ended: a later start is accepted.
    void endRun() { running_.store(false); }
    // False, with the call queued on the main queue, off the main thread.
    template <typename Parameter, typename Argument>
    bool onMainThread(void (YUBSocialSignInManager::*method)(Parameter), Argument argument);
    bool onMainThread(void (YUBSocialSignInManager::*method)());
    void show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind);
    void hideLoadingView(bool hide);
    void presentGetStarted(const char* provider, const std::string& accessToken);
    // The report alert tagged with the code (main thread).
    void showReportAlert(int64_t code);
    std::string addressTakenMessage();
    // The kit's token for the family's sign-in: the external sign-in's
    // result and code, logged masked.
    fw::Dictionary externalLogin(const std::string& accessToken, const char* provider, int32_t* code);
    // The pairing-token sign-in with that result; its code, the failure logged.
    int32_t signInWithPairingToken(const fw::Dictionary& result);
    void kitOneLoginFinished(const fw::signin::KitOne::LoginResult& result, const fw::ErrorPtr& error);
    void kitTwoSignedIn(const std::string& accessToken);

    fw::Atomic<std::weak_ptr<YUBSocialSignInDelegate>> delegate_;
    fw::Atomic<fw::Dictionary> dataDictionary_;
    fw::Atomic<std::shared_ptr<fw::ui::ViewController>> presenting_;
    fw::Atomic<std::optional<std::string>> errorMessage_;
    fw::Atomic<std::optional<std::string>> errorMessageEmail_;
    fw::Atomic<fw::ErrorPtr> kitTwoError_;
    fw::Atomic<std::string> accountTypeFromKeychain_;
    fw::Atomic<std::string> accountFullNameFromKeychain_;
    std::atomic<bool> running_{false};
    // Main thread only.
    AccountAlertKinds alertKinds_;
};
