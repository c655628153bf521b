// The application's launch, sign-in and sign-out over the real facade,
// engine manager and engine.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app_log.h"
#include "app_views.h"
#include "client_link.h"
#include "engine_fixture.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_sysconfig_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "fw_user_defaults.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_onboarding_page_factory.h"
#include "recording_photo_store_view.h"
#include "recording_vistrel_manager_view.h"
#include "vql_app_delegate.h"
#include "vq_alert_view.h"
#include "yub_client_manager.h"
#include "yub_sign_in_view_controller.h"
#include "yub_welcome_view_controller.h"

namespace {

// Drives the application's delegate from launch through sign-in to sign-out, with recording views
// in place of the photo catalogue, the first-run pages, the backup manager and the photo store. A
// test creates the delegate itself, then drains the main queue until a condition holds, since the
// facade and the engine report from their own threads. What the application did is read from the
// recorders' call counts, the screens on the window and the log. One test signs in by a direct
// call, the other through the welcome and sign-in screens.
class AppLaunchTest : public ManagerEngineFixture {
protected:
    void SetUp() override
    {
        ManagerEngineFixture::SetUp();
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        app_log::resetForTesting();
        // The reset comes before the installs, so that the recorders put in below are the ones the
        // delegate finds at launch.
        AppViews::resetForTesting();
        installClientLink();
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installOnboardingPages(pages_);
        AppViews::installVistrelManager(backup_);
        AppViews::installPhotoStore(store_);
    }
    void TearDown() override
    {
        // The delegate is let go first, while the client and the installed views it worked with
        // are still in place.
        delegate_.reset();
        YUBClientManager::sharedInstance()->stopYubClient();
        YUBClientManager::resetForTesting();
        VQAlertView::resetForTesting();
        AppViews::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
        ManagerEngineFixture::TearDown();
    }
    // Drains the main queue (real time: the facade and the engine run on
    // their own threads) until `pred` holds.
    // A bound for a hang: the engine and the stand-ins under the sanitizers
    // on a slow two-core machine take far longer than on a desk.
    bool until(const std::function<bool()>& pred) { return mainLoop_.drainUntil(pred, std::chrono::minutes(3)); }
    // Reads the root afresh on each call, so it follows the window when a sign-out puts a new tab
    // bar there. Null when there is no root or nothing is presented on it; the delegate must have
    // been created.
    std::shared_ptr<fw::ui::ViewController> presented() const
    {
        auto root = delegate_->window()->rootViewController();
        return root ? root->presentedViewController() : nullptr;
    }

    fw::testing::Screen screen_;
    fw::testing::MainLoop mainLoop_;
    // No network: the launch skips the update checks.
    fw::testing::FakeNetworkSource network_;
    // The recorders are made anew with the fixture for each test, so a count covers that test
    // alone, launch included.
    std::shared_ptr<app_testing::RecordingCloudPhotoManagerView> catalogue_ =
        std::make_shared<app_testing::RecordingCloudPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingOnboardingPageFactory> pages_ =
        std::make_shared<app_testing::RecordingOnboardingPageFactory>();
    std::shared_ptr<app_testing::RecordingVistrelManagerView> backup_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
    std::shared_ptr<app_testing::RecordingPhotoStoreView> store_ =
        std::make_shared<app_testing::RecordingPhotoStoreView>();
    std::shared_ptr<VQLAppDelegate> delegate_;
};

TEST_F(AppLaunchTest, AFreshRootShowsTheTabsAndTheWelcomeThenASignInRunsTheFirstRunOnce)
{
    delegate_ = VQLAppDelegate::create();
    ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions());
    // Read without draining the queue: the tab bar must be there as soon as the launch call
    // returns, while the welcome may come later.
    auto tabs = delegate_->tabBarController();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->viewControllers().size(), 4u);
    ASSERT_TRUE(until([&] { return delegate_->isYUBDidFinishLaunch() && presented() != nullptr; }))
        << app_log::textForTesting();
    // Nobody has signed in yet, so the catalogue must not have been started.
    EXPECT_EQ(catalogue_->count("start"), 0u);
    EXPECT_EQ(app_log::textForTesting().find("error="), std::string::npos) << app_log::textForTesting();

    uint64_t userId = 0;
    ASSERT_EQ(signInAlice(&userId), 0);
    EXPECT_EQ(userId, kAliceUserId);
    ASSERT_TRUE(until([&] { return catalogue_->count("start") == 1 && !pages_->calls("make").empty(); }))
        << app_log::textForTesting();
    // The wait above ends the moment its condition holds. Draining once more runs what is already
    // queued, so a repeated start would show as a count of 2 below.
    mainLoop_.drain();
    EXPECT_EQ(catalogue_->count("start"), 1u);
    EXPECT_EQ(pages_->calls("make").size(), 1u);
    EXPECT_TRUE(delegate_->isShowInitialPage());

    // An ordinary sign-out: the clean-up, first-run step 0, a new tab bar
    // and the welcome screens on it.
    auto signedInTabs = delegate_->tabBarController();
    ASSERT_EQ(VQCCDManager::sharedCCDManager()->signOut(), 0);
    ASSERT_TRUE(until([&] {
        // The tab bar is compared by identity with the one held from before the sign-out: it must
        // be replaced, not reused.
        return store_->count("removeAllObjects") == 1 && delegate_->tabBarController() != signedInTabs &&
               presented() != nullptr;
    })) << app_log::textForTesting();
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->integerForKey(VQLAppDelegate::kKeyIsAppFirstRun), 0);
    EXPECT_FALSE(delegate_->isShowInitialPage());
    EXPECT_EQ(backup_->count("stopUploads"), 1u);
    EXPECT_EQ(catalogue_->count("stopRefreshes"), 1u);
}

TEST_F(AppLaunchTest, TheWelcomeScreensSignInButtonSignsTheUserInToTheTabs)
{
    delegate_ = VQLAppDelegate::create();
    ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions());
    ASSERT_TRUE(until([&] { return delegate_->isYUBDidFinishLaunch() && presented() != nullptr; }))
        << app_log::textForTesting();
    const auto welcome = std::dynamic_pointer_cast<YUBWelcomeViewController>(presented());
    ASSERT_TRUE(welcome) << "nobody signed in: the welcome screen";
    // The user is on Wi-Fi once the application runs.
    network_.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
    fw::uidriver::UiDriver driver;
    // The welcome may still be animating in when it is first seen as presented; the tap waits for
    // that to end.
    ASSERT_TRUE(until([&] { return !welcome->isInTransition(); }));
    driver.settle();

    ASSERT_TRUE(driver.tap(welcome->signInBtn())) << driver.windowTree();
    std::shared_ptr<YUBSignInViewController> signIn;
    ASSERT_TRUE(until([&] {
        // The sign-in screen is presented on the welcome, not on the root, so presented() would
        // still give the welcome here.
        signIn = std::dynamic_pointer_cast<YUBSignInViewController>(welcome->presentedViewController());
        return signIn && !signIn->isInTransition();
    })) << driver.windowTree();
    driver.settle();
    ASSERT_TRUE(driver.type(signIn->accountView(), "alice"));
    ASSERT_TRUE(driver.type(signIn->passwordView(), "alice-password"));
    ASSERT_TRUE(driver.tap(signIn->signInButton()));
    // Signed in: the account screens are unwound from the tab bar, and the
    // first run's page comes up on it.
    ASSERT_TRUE(until([&] {
        // presented() differing from the welcome is not enough, as it is also null between
        // screens; the welcome must have lost its presenter too, and the first-run page must have
        // been made.
        return catalogue_->count("start") == 1 && !pages_->calls("make").empty() &&
               presented() != welcome && !welcome->presentingViewController();
    })) << driver.windowTree() << app_log::textForTesting();
    EXPECT_TRUE(driver.visibleAlerts().empty());
    const auto tabs = delegate_->tabBarController();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(delegate_->window()->rootViewController(), tabs);
    EXPECT_EQ(tabs->selectedIndex(), 0u) << "the first tab";
    // The password was typed through the screen, so both the application's log and the client
    // layer's are searched for it.
    EXPECT_EQ(app_log::textForTesting().find("alice-password"), std::string::npos);
    EXPECT_EQ(client_log::textForTesting().find("alice-password"), std::string::npos);
}

} // namespace
