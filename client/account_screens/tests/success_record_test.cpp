// A sign-in that succeeds takes the account screens away at once: the
// manager's login notice queues their unwinding on the main queue before the
// sign-in call even returns, and nothing but the presentation holds a screen.
// What the success must record (the kind of account, the social profile)
// is recorded all the same. The test keeps no reference to the screen, as the
// application keeps none.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "account_fixture.h"
#include "fw_queue.h"
#include "yub_data_classes.h"
#include "yub_get_started_view_controller.h"
#include "yub_mediator.h"
#include "yub_sign_in_view_controller.h"
#include "yub_social_sign_in_manager.h"
#include "yub_verify_orvo_id_view_controller.h"

namespace {

using account_testing::HostedFixture;

// Keeps looking, turn by turn of the main queue, until the screen is freed.
void waitUntilGone(std::weak_ptr<fw::ui::ViewController> screen, std::shared_ptr<std::promise<void>> gone)
{
    if (screen.expired()) {
        gone->set_value();
        return;
    }
    fw::dispatch::mainQueue().async([screen, gone] { waitUntilGone(screen, gone); });
}

struct Case {
    const char* name;
    int64_t tag;
    fw::Dictionary data;
    // Readies the screen and answers the button a user taps to sign in.
    std::function<std::shared_ptr<fw::ui::Button>(HostedFixture&, const std::shared_ptr<fw::ui::ViewController>&)>
        prepare;
    std::vector<std::string> recorded;
};

std::vector<Case> cases()
{
    const auto getStarted = [](HostedFixture& f, const std::shared_ptr<fw::ui::ViewController>& screen) {
        f.manager->setExternalLoginResults(
            {{0, {{"username", fw::Value(std::string("ann"))}, {"pairingtoken", fw::Value(std::string("pt"))}}}});
        return std::dynamic_pointer_cast<YUBGetStartedViewController>(screen)->btnContinue();
    };
    const auto getStartedData = [](const char* provider) {
        return fw::Dictionary{{"provider", fw::Value(std::string(provider))},
                              {"accessToken", fw::Value(std::string("kit-token"))}};
    };
    return {
        {"sign-in screen",
         YUBMediator::kTagSignIn,
         {},
         [](HostedFixture& f, const std::shared_ptr<fw::ui::ViewController>& screen) {
             const auto signIn = std::dynamic_pointer_cast<YUBSignInViewController>(screen);
             EXPECT_TRUE(f.driver.type(signIn->accountView(), "ann@example.com"));
             EXPECT_TRUE(f.driver.type(signIn->passwordView(), "pw"));
             return signIn->signInButton();
         },
         {"setAccountType 0"}},
        {"verification screen",
         YUBMediator::kTagVerify,
         {{"clientID", fw::Value(std::string("kit-two"))}},
         [](HostedFixture& f, const std::shared_ptr<fw::ui::ViewController>& screen) {
             auto account = std::make_shared<VQCCDAccount>();
             account->setUserName(std::string("ann@example.com"));
             account->setPassword(std::string("stored-pw"));
             f.manager->setUserAccount(account);
             return std::dynamic_pointer_cast<YUBVerifyOrvoIDViewController>(screen)->btnSignin();
         },
         {"setAccountType 0"}},
        {"get-started screen, kit one",
         YUBMediator::kTagGetStarted,
         getStartedData(YUBSocialSignInManager::kProviderKitOne),
         getStarted,
         {"sendKitOneProfileRequest"}},
        {"get-started screen, kit two",
         YUBMediator::kTagGetStarted,
         getStartedData(YUBSocialSignInManager::kProviderKitTwo),
         getStarted,
         {"getKitTwoProfileUrl", "setKitTwoAccountType"}},
    };
}

TEST(SuccessRecordTest, ASuccessIsRecordedEvenWhenTheScreensAreUnwoundFirst)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        HostedFixture f;
        fw::writeFileAtomically(f.root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleDisplayName": "Photos"})"));
        f.manager->setPartnerId("orvo");
        auto mediator = YUBMediator::initWithRootViewController(f.host);
        mediator->requestNavigationWithTag(c.tag, true, c.data, nullptr);
        f.driver.advance(0.5);
        std::weak_ptr<fw::ui::ViewController> screen = f.host->presentedViewController();
        ASSERT_TRUE(screen.lock());
        const auto button = c.prepare(f, screen.lock());
        ASSERT_TRUE(button);

        // Inside the engine's calls, as the login notice does: the screens
        // go back to their root and the mediator is let go; the call
        // answers once the screen is gone, as it is on a busy device.
        auto held = std::make_shared<std::shared_ptr<YUBMediator>>(std::move(mediator));
        f.manager->setAccountHook([held, screen](const std::string& call) {
            if (call != "signinWithName" && call != "signinWithUserName") {
                return;
            }
            auto gone = std::make_shared<std::promise<void>>();
            auto answered = gone->get_future();
            fw::dispatch::mainQueue().async([held, screen, gone] {
                if (const auto m = std::exchange(*held, nullptr)) {
                    m->requestNavigationWithTag(YUBMediator::kTagRoot, false, {}, nullptr);
                }
                waitUntilGone(screen, gone);
            });
            // Only a screen that never goes makes this wait run out; the
            // test then fails on the screen still being there.
            answered.wait_for(std::chrono::seconds(60));
        });
        ASSERT_TRUE(f.driver.tap(button));
        EXPECT_TRUE(f.main.drainUntil([&] {
            return f.manager->signins().size() + f.manager->pairingSignins().size() == 1 && !screen.lock() &&
                   f.social->calls().size() >= c.recorded.size();
        })) << "calls: "
            << f.social->calls().size() << ", screen alive: " << (screen.lock() != nullptr);
        f.main.drain();
        f.manager->setAccountHook(nullptr);
        EXPECT_EQ(f.social->calls(), c.recorded);
    }
}

} // namespace
