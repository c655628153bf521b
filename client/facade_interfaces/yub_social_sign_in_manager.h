// The social sign-in manager: signs out of the two social sign-in kits,
// offers them the URLs the application is asked to open, and keeps the
// account type. The process-wide instance is installed by the program (or a
// test); until then there is none.
#pragma once

#include <memory>
#include <string>

#include "fw_url.h"
#include "fw_value.h"

namespace fw::ui {
class Application;
}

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
};
