// A user signs in through the sign-in screen: the real facade presents it,
// the user types the stand-in's account and taps Sign in, and the real
// engine manager signs in against the engine, after which the facade
// unwinds the screens and holds the session.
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
#include "yub_sign_in_view_controller.h"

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

} // namespace
} // namespace account_screens_engine_test
