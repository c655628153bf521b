// A user signs in with kit one: the provider's stand-in approves, the real
// engine manager exchanges the kit's token for a pairing token at the
// identity stand-in through the engine's external sign-in, signs this
// device in with it through the local service, and the social sign-in
// manager records account type "1" and the picture; a refusal of the
// service shows its alert and logs the kit out.
#include <chrono>
#include <string>

#include "account_keychain.h"
#include "client_log.h"
#include "engine_fixture.h"
#include "fw_dispatch_testing.h"
#include "fw_signin.h"
#include "fw_sysconfig_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "signin_provider_services.h"
#include "vplhttp2.h"
#include "yub_client_manager.h"
#include "yub_social_sign_in_manager.h"

namespace social_sign_in_engine_test {
namespace {

class Screen final : public YUBSocialSignInDelegate {
public:
    void askedHideLoadingView(YUBSocialSignInManager&, bool hide) override
    {
        if (hide) {
            hides.fetch_add(1);
        }
    }
    void askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager&, const fw::Dictionary&) override
    {
        getStarted.store(true);
    }
    std::atomic<int> hides{0};
    std::atomic<bool> getStarted{false};
};

class SocialSignInEngineTest : public FacadeEngineFixture {
protected:
    void SetUp() override
    {
        FacadeEngineFixture::SetUp();
        // The provider's routes on the program's one stand-in, for the rest
        // of the program (the stand-in keeps its routes).
        static familysvc::SignInProviderServices* provider = new familysvc::SignInProviderServices(standIn_->server);
        provider_ = provider;
        VPLHttp2_SetCaFile(suiteDir_->file("ca.pem").c_str());
        setenv("ZAZ_KIT_ONE_BASE_URL", (standIn_->server.baseUrl() + "/kit-one").c_str(), 1);
        fw::signin::ProviderScript::shared().resetForTesting();
        fw::signin::KitOne::AccessToken::resetForTesting();
        YUBSocialSignInManager::install(nullptr);
        YUBSocialSignInManager::resetForTesting();
    }
    void TearDown() override
    {
        YUBSocialSignInManager::resetForTesting();
        fw::signin::ProviderScript::shared().resetForTesting();
        unsetenv("ZAZ_KIT_ONE_BASE_URL");
        VPLHttp2_SetCaFile(nullptr);
        FacadeEngineFixture::TearDown();
    }

    familysvc::SignInProviderServices* provider_ = nullptr;
};

TEST_F(SocialSignInEngineTest, KitOneSignsTheUserInAtTheStandInAsAccountTypeOne)
{
    const auto facade = YUBClientManager::sharedInstance();
    const auto delegate = std::make_shared<LaunchDelegate>();
    ASSERT_NO_FATAL_FAILURE(launchSignedOut(delegate));

    // The identity stand-in vouches for the account the credential names.
    const std::string token = "alice";
    provider_->IssueToken(token, "4242");
    fw::signin::ProviderScript::shared().approve(token);
    const auto root = std::make_shared<fw::ui::ViewController>();
    const auto screen = std::make_shared<Screen>();
    const auto kits = YUBSocialSignInManager::sharedInstance();
    kits->setDataDictionary({}, screen);
    kits->loginKitOne(root);

    ASSERT_TRUE(runUntil([&] {
        return screen->hides.load() >= 1 && !AccountKeychain::read(AccountKeychain::kProfileUrl).empty() &&
               delegate->signedInUser.load() != 0;
    })) << driver_.windowTree();
    EXPECT_FALSE(screen->getStarted.load());
    EXPECT_TRUE(driver_.visibleAlerts().empty()) << driver_.windowTree();
    EXPECT_EQ(delegate->signedInUser.load(), kAliceUserId);
    EXPECT_TRUE(facade->isLoggedIn());
    EXPECT_FALSE(standIn_->identity.devices(kAliceUserId).empty()) << "this device is linked at the stand-in";
    EXPECT_EQ(AccountKeychain::read(AccountKeychain::kAccountType), "1");
    EXPECT_EQ(AccountKeychain::read(AccountKeychain::kProfileUrl),
              standIn_->server.baseUrl() + "/4242/picture?type=large");
    facade->stopYubClient();
}

TEST_F(SocialSignInEngineTest, AnExternalSignInTheServiceRefusesShowsItsAlertAndLogsTheKitOut)
{
    const auto delegate = std::make_shared<LaunchDelegate>();
    ASSERT_NO_FATAL_FAILURE(launchSignedOut(delegate));
    standIn_->identity.FailNext("ExternalLogin", 998);
    fw::signin::ProviderScript::shared().approve("alice");
    const auto screen = std::make_shared<Screen>();
    const auto kits = YUBSocialSignInManager::sharedInstance();
    kits->setDataDictionary({}, screen);
    kits->loginKitOne(std::make_shared<fw::ui::ViewController>());

    ASSERT_TRUE(runUntil([&] { return screen->hides.load() >= 1 && !driver_.visibleAlerts().empty(); }))
        << driver_.windowTree();
    driver_.settle();
    EXPECT_EQ(driver_.visibleAlerts().size(), 1u) << driver_.windowTree();
    EXPECT_FALSE(screen->getStarted.load());
    EXPECT_FALSE(YUBClientManager::sharedInstance()->isLoggedIn());
    EXPECT_EQ(fw::signin::KitOne::AccessToken::current(), nullptr) << "the kit is logged out";
    EXPECT_EQ(AccountKeychain::read(AccountKeychain::kAccountType), "");
    EXPECT_FALSE(kits->isSignInRunning());
    EXPECT_NE(client_log::textForTesting().find("Error: -30998, Invalid sign-in."), std::string::npos)
        << "the service's refusal is the engine's invalid sign-in";
    YUBClientManager::sharedInstance()->stopYubClient();
}

} // namespace
} // namespace social_sign_in_engine_test
