/*
 * Stands in for two social sign-in kits without touching either: apart from the version text, a
 * call only logs and returns. No method changes any state, so calls may come in any order.
 */
#include "not_built_social_sign_in.h"

#include "client_log.h"

void NotBuiltSocialSignInManager::signOutKitOne()
{
    YUBLOG("not built yet");
}

void NotBuiltSocialSignInManager::signOutKitTwo()
{
    YUBLOG("not built yet");
}

bool NotBuiltSocialSignInManager::handleKitOneURL(const fw::URL&, const std::string&, const fw::Value&)
{
    YUBLOG("not built yet");
    // False tells the caller that the URL was not taken here.
    return false;
}

bool NotBuiltSocialSignInManager::handleKitTwoURL(const std::shared_ptr<fw::ui::Application>&, const fw::URL&,
                                                  const std::string&, const fw::Value&)
{
    YUBLOG("not built yet");
    return false;
}

void NotBuiltSocialSignInManager::setAccountType(const std::string&)
{
    YUBLOG("not built yet");
}

std::string NotBuiltSocialSignInManager::kitVersions()
{
    return "social sign-in kits: not built yet";
}

// Neither argument is stored, so no sign-in result reaches the delegate from this class.
void NotBuiltSocialSignInManager::setDataDictionary(const fw::Dictionary&, std::weak_ptr<YUBSocialSignInDelegate>)
{
    YUBLOG("not built yet");
}

void NotBuiltSocialSignInManager::loginKitOne(const std::shared_ptr<fw::ui::ViewController>&)
{
    YUBLOG("not built yet");
}

void NotBuiltSocialSignInManager::initKitTwo(const fw::Dictionary&, const std::shared_ptr<fw::ui::ViewController>&)
{
    YUBLOG("not built yet");
}
