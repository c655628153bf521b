/*
 * Runs an app delegate against a fake network source, the user defaults and a test facade, and
 * checks the status it derives, the free functions that expose that status and the notifications
 * it posts. launch() puts interfaces and the mobile setting in place before the delegate reads
 * them; networkBecomes() pushes a later change through the reachability callback and drains the
 * loop, so results can be checked at once. The expected status is 0 without a network, 1 for
 * mobile that is not allowed, 2 for mobile that is allowed and 3 with Wi-Fi. Delegate and free
 * functions must agree on it. The later tests cover system versions, debug alerts and the built
 * bundle, and need no network.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fw_sysconfig_testing.h"
#include "shell_fixture.h"
#include "shell_functions.h"
#include "vql_app_delegate.h"
#include "vql_setting_view_controller.h"

namespace {

using fw::testing::FakeNetworkSource;
using fw::testing::NotificationRecorder;

VPLNet_Interface wifi()
{
    return FakeNetworkSource::interface("eth0", "192.168.7.2", 24);
}

VPLNet_Interface mobile()
{
    return FakeNetworkSource::interface("wwan0", "10.20.0.3", 16, true);
}

class AppDelegateTest : public ShellTest {
public:
    // The delegate at launch: observers registered, status read once.
    std::shared_ptr<VQLAppDelegate> launch(std::vector<VPLNet_Interface> interfaces, bool useMobile)
    {
        // Interfaces and setting are written before the delegate exists, so this write runs none
        // of its observers and the one checkNetworkStatus() below already sees the starting state
        // of the case.
        network_.setInterfaces(std::move(interfaces));
        Settings::setMobileNetworkDownloadingValue(useMobile);
        auto delegate = VQLAppDelegate::create();
        // The delegate keeps its own flag beside the stored setting. Both start equal here; a
        // later change of the setting has to reach the flag through the observer.
        delegate->setIsCheckedUseMobileNetwork(useMobile);
        delegate->addObserver();
        delegate->checkNetworkStatus();
        return delegate;
    }
    // The reachability change reaches the delegate through its notifier.
    void networkBecomes(std::vector<VPLNet_Interface> interfaces)
    {
        // The new list goes in before change(), so whoever reacts to the signal reads the new
        // interfaces. The drain then runs what was queued, and callers may check straight after
        // the call.
        network_.setInterfaces(std::move(interfaces));
        network_.change();
        loop_.drain();
    }

    using Settings = VQLSettingViewController;
    FakeNetworkSource network_;
};

TEST_F(AppDelegateTest, TheNetworkNotificationGoesOutOnlyWhenTransfersBecomeAllowedOrNot)
{
    struct Step {
        std::function<void(AppDelegateTest&)> change;
        int32_t status;
        // Running total since the recorder was made, not the number for this step: off then on
        // expects 1 and then 2.
        size_t posts;
    };
    struct Case {
        const char* name;
        std::vector<VPLNet_Interface> start;
        bool useMobile;
        int32_t startStatus;
        std::vector<Step> steps;
    };
    // A post marks a crossing between status 1 and 2, not every change. From 3 to 2 transfers stay
    // allowed and nothing is posted; 2 to 1 and back to 2 posts twice; 1 to 0 stays not allowed
    // and posts nothing.
    const Case cases[] = {
        {"Wi-Fi lost, mobile allowed", {wifi(), mobile()}, true, 3,
         {{[](AppDelegateTest& t) { t.networkBecomes({mobile()}); }, 2, 0}}},
        {"mobile only, the setting off then on", {mobile()}, true, 2,
         {{[](AppDelegateTest&) { Settings::setMobileNetworkDownloadingValue(false); }, 1, 1},
          {[](AppDelegateTest&) { Settings::setMobileNetworkDownloadingValue(true); }, 2, 2}}},
        {"mobile only, not allowed, to no network", {mobile()}, false, 1,
         {{[](AppDelegateTest& t) { t.networkBecomes({}); }, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = launch(c.start, c.useMobile);
        EXPECT_EQ(delegate->networkStatus(), c.startStatus);
        EXPECT_EQ(VQLGetNetworkStatus(), c.startStatus);
        // Made after launch(), so anything posted by the first status read is not counted.
        NotificationRecorder posted({VQLNotificationNetworkStatusChange});
        for (const Step& step : c.steps) {
            step.change(*this);
            EXPECT_EQ(delegate->networkStatus(), step.status);
            EXPECT_EQ(VQLCanUseMobileNetwork(), step.status >= 2);
            EXPECT_EQ(posted.count(VQLNotificationNetworkStatusChange), step.posts);
        }
    }
}

TEST_F(AppDelegateTest, ARemovedMobileSettingChangesNothingAndThePhotoPermissionRefreshesTheCameraRoll)
{
    auto delegate = launch({mobile()}, true);
    // Made without names, so the checks on the whole entry list also catch a notification nobody
    // expected.
    NotificationRecorder posted;
    // Removing the key is not the same as storing false: the flag stays true and the status 2,
    // where a stored false would give 1.
    fw::UserDefaults::standardUserDefaults()->removeObjectForKey(keyUseMobileNetwork);
    EXPECT_TRUE(delegate->isCheckedUseMobileNetwork());
    EXPECT_EQ(delegate->networkStatus(), 2);
    EXPECT_TRUE(posted.entries().empty());

    Settings::setAccessPhotoPermissionValue(true);
    EXPECT_EQ(posted.count(VQLNotificationRefreshCameraRoll), 1u);
    EXPECT_EQ(posted.entries().size(), 1u);
}

TEST_F(AppDelegateTest, ThePCStatusIsReadFromTheFacadeAndPostedEveryTime)
{
    auto delegate = VQLAppDelegate::create();
    NotificationRecorder posted({VQLNotificationCloudPCStatusChange});

    delegate->getCloudPCConnectionStatus(); // no media server
    EXPECT_EQ(VQLGetCloudPCConnectionStatus(), 1);
    EXPECT_EQ(posted.count(VQLNotificationCloudPCStatusChange), 1u);

    // The device's connection state comes out unchanged as the PC status, 3 here, while a facade
    // without a media server gives 1.
    auto server = std::make_shared<VQDevice>();
    server->setConnectionState(3);
    facade_->setMediaServer(server);
    delegate->getCloudPCConnectionStatus();
    EXPECT_EQ(VQLGetCloudPCConnectionStatus(), 3);
    delegate->getCloudPCConnectionStatus(); // unchanged, posted again
    EXPECT_EQ(posted.count(VQLNotificationCloudPCStatusChange), 3u);
    EXPECT_NE(app_log::textForTesting().find("]:cloudPCConnectionStatus=3\n"), std::string::npos);
}

TEST_F(AppDelegateTest, StatusWrittenOnSeveralThreadsIsReadWhole)
{
    // The setting changes on worker threads (each write runs the observer
    // there) while others read the status, as the reachability, defaults and
    // facade threads do.
    auto delegate = launch({mobile()}, true);
    NotificationRecorder posted({VQLNotificationNetworkStatusChange});
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The two writers run in opposite phase: for i = 0 the first stores true and the second false.
    // At i = 199 it is the other way round, so the final value depends on which thread finishes
    // last.
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < 200; ++i) {
                Settings::setMobileNetworkDownloadingValue((i + w) % 2 == 0);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            const int32_t status = VQLGetNetworkStatus();
            // With mobile as the only interface, the setting can move the status just between 1
            // and 2; a 0 or 3 here would be a value nobody wrote.
            EXPECT_TRUE(status == 1 || status == 2) << status;
            (void)VQLCanUseMobileNetwork();
            (void)VQLGetCloudPCConnectionStatus();
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            delegate->getCloudPCConnectionStatus();
        }
    });
    // The writers are joined first, so the two loops below keep running against them to the end.
    // Joining a loop before stop is set would never return.
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();

    // Settles the value the writers left open, so the checks below do not depend on thread timing.
    Settings::setMobileNetworkDownloadingValue(false);
    EXPECT_EQ(delegate->networkStatus(), 1);
    EXPECT_FALSE(VQLCanUseMobileNetwork());
    // The status began at 2 and ends at 1, so at least one crossing was posted; how many more
    // depends on the interleaving.
    EXPECT_GE(posted.count(VQLNotificationNetworkStatusChange), 1u);
}

TEST_F(AppDelegateTest, SystemVersionTests)
{
    struct Case {
        const char* version;
        bool six;
        bool seven;
    };
    const Case cases[] = {{"7.0", true, true}, {"6.1", true, false}, {"8.0", true, true}, {"5.1.1", false, false}};
    for (const Case& c : cases) {
        // Set before create(), so a delegate that reads the version while it is built gets the
        // value of this case.
        fw::ui::Device::currentDevice().setSystemVersionForTesting(c.version);
        auto delegate = VQLAppDelegate::create();
        EXPECT_EQ(VQLIsSystem6OrLater(), c.six) << c.version;
        EXPECT_EQ(VQLIsSystem7OrLater(), c.seven) << c.version;
    }
}

TEST_F(AppDelegateTest, EachDebugFlagCallShowsItsPlainAlert)
{
    auto delegate = VQLAppDelegate::create();
    // The same value twice gives two alerts: an alert belongs to the call, not to a change of the
    // flag.
    VQLSetDebugFlag(true);
    VQLSetDebugFlag(true);
    EXPECT_TRUE(VQLGetDebugFlag());
    loop_.drain();
    auto alerts = fw::ui::AlertRegistry::shared().visibleAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    for (const auto& alert : alerts) {
        EXPECT_EQ(alert->title(), "");
        EXPECT_EQ(alert->message(), "Set debug mode on");
        EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "OK");
        EXPECT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->delegate(), nullptr);
    }
    VQLSetDebugFlag(false);
    loop_.drain();
    EXPECT_FALSE(VQLGetDebugFlag());
    // The two earlier alerts were never dismissed, so the newest is taken from the end of the
    // list.
    EXPECT_EQ(fw::ui::AlertRegistry::shared().visibleAlerts().back()->message(), "Set debug mode off");
}

} // namespace

namespace {

TEST(AppBundleTest, TheBuiltBundleNamesTheProgramAndHoldsTheClientLayersBundle)
{
    auto bundle = fw::Bundle::bundleWithPath(APP_BUNDLE_DIR);
    ASSERT_TRUE(bundle);
    for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion"}) {
        EXPECT_TRUE(bundle->infoValue(key)) << key;
    }
    EXPECT_EQ(bundle->infoValue("CFBundleExecutable"), fw::Value("zaz_app"));
    EXPECT_EQ(bundle->localizedString("STRING_OK"), "OK");
    auto client = fw::Bundle::bundleWithPath(std::string(APP_BUNDLE_DIR) + "/YubSdk.bundle");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->localizedString("STRING_OK", "YubSdk"), "OK");
}

} // namespace
