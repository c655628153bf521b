// The social sign-in manager the application is given until it is built:
// it logs "not built yet", handles no URL and keeps nothing.
#pragma once

#include "yub_social_sign_in_manager.h"

class NotBuiltSocialSignInManager final : public YUBSocialSignInManager {
public:
    static constexpr const char* kLogClass = "YUBSocialSignInManager";
    void signOutKitOne() override;
    void signOutKitTwo() override;
    bool handleKitOneURL(const fw::URL& url, const std::string& sourceApplication,
                         const fw::Value& annotation) override;
    bool handleKitTwoURL(const std::shared_ptr<fw::ui::Application>& application, const fw::URL& url,
                         const std::string& sourceApplication, const fw::Value& annotation) override;
    void setAccountType(const std::string& accountType) override;
    std::string kitVersions() override;
    void setDataDictionary(const fw::Dictionary& dataDictionary,
                           std::weak_ptr<YUBSocialSignInDelegate> delegate) override;
    void loginKitOne(const std::shared_ptr<fw::ui::ViewController>& viewController) override;
    void initKitTwo(const fw::Dictionary& dataDictionary,
                    const std::shared_ptr<fw::ui::ViewController>& viewController) override;
};
