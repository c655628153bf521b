// The PC as the application delegate learns it from the facade: the
// no-cloud-PC banner's more button, tapped in a launched application, opens
// the PC set-up page over the window's root, and the screens' network and PC
// check answers by the PC state the delegate read from the facade's media
// server.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "call_log.h"
#include "content_screen_probe.h"
#include "fake_app_facade.h"
#include "recording_onboarding_page_factory.h"
#include "vq_alert_view.h"
#include "vql_app_delegate.h"
#include "vql_no_cloud_pc_info_panel.h"

namespace browse_test {
namespace {

class PCThroughTheDelegateTest : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        AppViews::installFacade(facade_);
        AppViews::installOnboardingPages(pages_);
        VQAlertView::resetForTesting();
    }
    void TearDown() override
    {
        fw::ui::Animator::shared().finishAll();
        VQAlertView::resetForTesting();
        delegate_.reset();
        BrowseTest::TearDown();
    }

    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingOnboardingPageFactory> pages_ =
        std::make_shared<app_testing::RecordingOnboardingPageFactory>();
    std::shared_ptr<VQLAppDelegate> delegate_;
};

TEST_F(PCThroughTheDelegateTest, MoreButtonOpensTheSetUpPageOverTheRoot)
{
    delegate_ = VQLAppDelegate::create();
    ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions());
    driver_.advance(1.0);
    auto window = delegate_->window();
    ASSERT_TRUE(window);
    auto root = window->rootViewController();
    ASSERT_TRUE(root);
    ASSERT_FALSE(root->presentedViewController());

    auto panel = VQLNoCloudPCInfoPanel::initWithPosition({0, 64});
    ASSERT_TRUE(panel);
    root->view()->addSubview(panel);
    driver_.settle();
    ASSERT_TRUE(driver_.tap(panel->moreButton.lock()));
    driver_.advance(1.0);

    auto page = root->presentedViewController();
    ASSERT_TRUE(dynamic_cast<ConnectDevicesPage*>(page.get()));
    EXPECT_TRUE(page->isViewLoaded() && page->view()->window());
    const std::vector<app_testing::Call> made = pages_->calls("make");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].arguments,
              (std::vector<fw::Value>{fw::Value("connectDevices"),
                                      fw::Value(text("STRING_SETUP_UP_YOUR_WINDOWS_PC_AS_YOUR_PERSONAL_STORAGE")),
                                      fw::Value(text("STRING_ZOLIA")), fw::Value(text("STRING_ON_YOUR_PC_PLEASE_GO_TO")),
                                      fw::Value("qrcode-apple-photo.png")}));
}

// The media server the facade answers, read by the delegate as the PC's
// state (online is 2), with the network status: a mobile network not allowed
// alerts whatever the PC; a usable network alerts only without an online PC.
TEST_F(PCThroughTheDelegateTest, NetworkAndPCCheckFollowsTheFacadesMediaServer)
{
    delegate_ = VQLAppDelegate::create();
    auto probe = app_testing::ContentScreenProbe::make();
    struct Case {
        int32_t network;
        std::optional<int32_t> serverState; // none: no media server
        bool answer;
        const char* alert; // the alert's message key, or none
    } cases[] = {
        {1, 2, false, "STRING_YOU_HAVE_USE_MOBILE_NETWORK"},
        {3, std::nullopt, false, "STRING_CANT_CONNECT_TO_YOUR_PC"},
        {3, 0, false, "STRING_CANT_CONNECT_TO_YOUR_PC"},
        {2, 2, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.network) + " / " + (c.serverState ? std::to_string(*c.serverState) : "none"));
        std::shared_ptr<VQDevice> server;
        if (c.serverState) {
            server = std::make_shared<VQDevice>();
            server->setDeviceId(7);
            server->setConnectionState(*c.serverState);
        }
        facade_->setMediaServer(server);
        delegate_->getCloudPCConnectionStatus();
        delegate_->setNetworkStatus(c.network);
        EXPECT_EQ(probe->checkNetworkAndCloudPCStatus(), c.answer);
        driver_.advance(1.0);
        if (c.alert) {
            EXPECT_TRUE(driver_.alertWindowShowing(text(c.alert)));
        } else {
            EXPECT_TRUE(driver_.visibleAlertWindows().empty());
        }
        VQAlertView::resetForTesting();
        driver_.advance(1.0);
    }
}

} // namespace
} // namespace browse_test
