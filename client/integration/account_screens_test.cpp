// A user signs in through the sign-in screen, or makes an account through
// the sign-up screen: the real facade presents the screen, the user types
// and taps, and the real engine manager signs in against the engine (after
// creating the account at the stand-in), after which the facade unwinds the
// screens and holds the session.
#include <chrono>
#include <string>
#include <thread>

#include "engine_fixture.h"
#include "fw_dispatch_testing.h"
#include "fw_sysconfig_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "vq_ccd_manager.h"
#include "yub_client_manager.h"
#include "yub_floating_controller.h"
#include "yub_sign_in_view_controller.h"
#include "yub_sign_up_view_controller.h"

namespace account_screens_engine_test {
namespace {

using AccountScreensEngineTest = FacadeEngineFixture;

TEST_F(AccountScreensEngineTest, ASignInThroughTheScreenSignsTheUserInAndUnwindsTheScreens)
{
    const auto facade = YUBClientManager::sharedInstance();
    const auto delegate = std::make_shared<LaunchDelegate>();
    ASSERT_NO_FATAL_FAILURE(launchSignedOut(delegate));

    auto window = fw::ui::create<fw::ui::Window>();
    auto root = std::make_shared<fw::ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    driver_.settle();
    ASSERT_EQ(facade->presentLoginOnViewController(root, true), nullptr);
    const auto signIn = std::dynamic_pointer_cast<YUBSignInViewController>(root->presentedViewController());
    ASSERT_TRUE(signIn) << driver_.windowTree();
    // The presentation's transition runs out on the platform's clock.
    ASSERT_TRUE(runUntil([&] { return !signIn->isInTransition(); }));
    driver_.settle();

    ASSERT_TRUE(driver_.type(signIn->accountView(), "alice"));
    ASSERT_TRUE(driver_.type(signIn->passwordView(), "alice-password"));
    ASSERT_TRUE(driver_.tap(signIn->signInButton()));
    ASSERT_TRUE(runUntil([&] {
        return delegate->signedInUser.load() != 0 && root->presentedViewController() == nullptr &&
               !root->isInTransition();
    })) << driver_.windowTree();

    EXPECT_EQ(delegate->signedInUser.load(), kAliceUserId);
    EXPECT_TRUE(facade->isLoggedIn());
    EXPECT_EQ(root->presentedViewController(), nullptr) << "the screens are unwound";
    EXPECT_EQ(facade->mediator(), nullptr) << "the facade let its mediator go";
    EXPECT_FALSE(standIn_->identity.devices(kAliceUserId).empty()) << "this device is linked at the stand-in";
    EXPECT_TRUE(driver_.visibleAlerts().empty());

    facade->stopYubClient();
    EXPECT_EQ(client_log::textForTesting().find("alice-password"), std::string::npos);
}

TEST_F(AccountScreensEngineTest, ASignUpThroughTheScreenCreatesTheAccountAndSignsItIn)
{
    const auto facade = YUBClientManager::sharedInstance();
    const auto delegate = std::make_shared<LaunchDelegate>();
    // A partner whose accounts the engine creates.
    ASSERT_NO_FATAL_FAILURE(launchSignedOut(delegate, "acme"));

    auto window = fw::ui::create<fw::ui::Window>();
    auto root = std::make_shared<fw::ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    driver_.settle();
    ASSERT_EQ(facade->presentSignupViewControllerOnViewController(root, true), nullptr);
    const auto signUp = std::dynamic_pointer_cast<YUBSignUpViewController>(root->presentedViewController());
    ASSERT_TRUE(signUp) << driver_.windowTree();
    ASSERT_TRUE(runUntil([&] { return !signUp->isInTransition(); }));
    driver_.settle();

    const std::string password = "pw-SECRET-1";
    const auto enter = [&](const std::shared_ptr<fw::ui::TextField>& field, const std::string& text) {
        ASSERT_TRUE(driver_.type(field, text));
        driver_.pressReturn(field);
        driver_.settle();
    };
    // The stand-in serves the whole program and keeps the accounts made on
    // it: each round of a repeated run signs a new one up.
    static int round = 0;
    enter(signUp->account(), "bea" + std::to_string(++round) + "@example.com");
    enter(signUp->password(), password);
    enter(signUp->confirmPassword(), password);
    enter(signUp->firstName(), "Bea");
    enter(signUp->lastName(), "Roe");
    ASSERT_TRUE(driver_.tap(signUp->btnSignup()));
    // The terms dialog floats in on the platform's clock; Agree is its
    // second button (this process has no texts).
    std::shared_ptr<fw::ui::View> agree;
    ASSERT_TRUE(runUntil([&] {
        const auto buttons = driver_.findAll(YUBFloatingController::sharedFloatingController()->frameView(),
                                             {.type = fw::uidriver::isA<fw::ui::Button>});
        agree = buttons.size() == 2 ? buttons[1] : nullptr;
        return agree && driver_.viewTouchedAt(agree) == agree;
    })) << driver_.windowTree();
    ASSERT_TRUE(driver_.tap(agree));
    ASSERT_TRUE(runUntil([&] {
        return delegate->signedInUser.load() != 0 && root->presentedViewController() == nullptr &&
               !root->isInTransition();
    })) << driver_.windowTree();

    const uint64_t user = delegate->signedInUser.load();
    EXPECT_NE(user, kAliceUserId) << "the new account";
    EXPECT_TRUE(facade->isLoggedIn());
    EXPECT_FALSE(standIn_->identity.devices(user).empty()) << "this device is linked to the new account";
    EXPECT_TRUE(driver_.visibleAlerts().empty());

    facade->stopYubClient();
    EXPECT_EQ(client_log::textForTesting().find("SECRET"), std::string::npos);
}

} // namespace
} // namespace account_screens_engine_test
