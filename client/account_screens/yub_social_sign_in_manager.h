// The social sign-in manager: signs out of the two social sign-in kits,
// offers them the URLs the application is asked to open, and keeps the
// account type. The process-wide instance is installed by the program (or a
// test); until then there is none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

class YUBSocialSignInManager {
public:
    virtual ~YUBSocialSignInManager() = default;

    static std::shared_ptr<YUBSocialSignInManager> sharedInstance();
    static void install(std::shared_ptr<YUBSocialSignInManager> manager);

    virtual void signOutKitOne() = 0;
    virtual void signOutKitTwo() = 0;
    // Whether the kit handled the URL.
    virtual bool handleKitOneURL(const fw::URL& url, const std::string& sourceApplication,
                                 const fw::Value& annotation) = 0;
    virtual bool handleKitTwoURL(const std::shared_ptr<fw::ui::Application>& application, const fw::URL& url,
                                 const std::string& sourceApplication, const fw::Value& annotation) = 0;
    // Keeps the account-type text in the shared keychain.
    virtual void setAccountType(const std::string& accountType) = 0;
    // The kits' versions, one text for the log.
    virtual std::string kitVersions() = 0;
    // Keeps the screen's data dictionary and the delegate for the next
    // social sign-in.
    virtual void setDataDictionary(const fw::Dictionary& dataDictionary,
                                   std::weak_ptr<YUBSocialSignInDelegate> delegate) = 0;
    // Starts kit one's login from the screen.
    virtual void loginKitOne(const std::shared_ptr<fw::ui::ViewController>& viewController) = 0;
    // Starts kit two's sign-in (the dictionary's "clientID") from the screen.
    virtual void initKitTwo(const fw::Dictionary& dataDictionary,
                            const std::shared_ptr<fw::ui::ViewController>& viewController) = 0;
};
