/*
 * Checks the simulated application and device: state changes and their notifications, shutdown,
 * URL handling, device settings and the stored vendor identifier. State changes wait for the main
 * queue, while termination and URL calls act at once and leave their trace on the screen object.
 * The device object is shared, so its tests reset it before and after each run. The identifier
 * tests work in temporary application roots, and one cuts the write short in child processes to
 * see what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "faults.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"

namespace application_test {
namespace {

using namespace fw::ui;

TEST(ApplicationTest, TransitionsPostOnlyWhenTheMainQueueDrainsInThePlatformsOrder)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::NotificationRecorder recorder(
        {ApplicationDidEnterBackgroundNotification, ApplicationWillEnterForegroundNotification,
         ApplicationDidBecomeActiveNotification, ApplicationWillResignActiveNotification});
    auto app = Application::sharedApplication();
    ASSERT_EQ(app->applicationState(), ApplicationState::active);

    app->transitionTo(ApplicationState::background);
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_EQ(app->applicationState(), ApplicationState::active);
    main.drain();
    EXPECT_EQ(app->applicationState(), ApplicationState::background);
    app->transitionTo(ApplicationState::active);
    main.drain();

    std::vector<std::string> names;
    for (const auto& e : recorder.entries()) {
        names.push_back(e.notification.name);
        EXPECT_EQ(e.notification.object, std::static_pointer_cast<void>(app));
    }
    // Each request posts two notifications: going to the background resigns active first, and
    // coming back enters the foreground before becoming active.
    const std::vector<std::string> expected = {
        ApplicationWillResignActiveNotification, ApplicationDidEnterBackgroundNotification,
        ApplicationWillEnterForegroundNotification, ApplicationDidBecomeActiveNotification};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(app->applicationState(), ApplicationState::active);
}

TEST(ApplicationTest, TerminateRunsTheShutdownHooksOnceInOrderThenEndsWithTheStatus)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::NotificationRecorder recorder({ApplicationWillTerminateNotification});
    auto app = Application::sharedApplication();
    std::vector<std::string> ran;
    app->addShutdownHook("engine stop", [&] {
        // Checked inside the hook to prove that the notification goes out before the first hook
        // runs.
        EXPECT_EQ(recorder.count(ApplicationWillTerminateNotification), 1u);
        ran.push_back("engine stop");
    });
    app->addShutdownHook("defaults", [&] { ran.push_back("defaults"); });

    app->terminate(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"engine stop", "defaults"}));
    EXPECT_EQ(screen.terminations(), std::vector<int>{3});
    app->terminate(0); // the hooks do not run twice
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(screen.terminations(), (std::vector<int>{3, 0}));
}

TEST(ApplicationTest, UrlsAreRecordedAndAnsweredByTheHandler)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto app = Application::sharedApplication();
    auto url = fw::URL::fromString("https://updates.example.com/install?x=1");
    ASSERT_TRUE(url);
    EXPECT_FALSE(app->canOpenURL(*url));
    EXPECT_FALSE(app->openURL(*url));
    app->setURLHandler([](const fw::URL& u, bool) { return u.scheme() == "https"; });
    EXPECT_TRUE(app->canOpenURL(*url));
    EXPECT_TRUE(app->openURL(*url));
    // openURL is recorded whether or not it succeeds, and canOpenURL is not: the refused call and
    // the accepted one give the two entries.
    EXPECT_EQ(screen.openedURLs(), (std::vector<std::string>{url->absoluteString(), url->absoluteString()}));
}

class DeviceTest : public ::testing::Test {
protected:
    // A value set by one test would otherwise be seen by the next; TearDown also runs after a
    // failed assertion.
    void SetUp() override { Device::currentDevice().resetForTesting(); }
    void TearDown() override { Device::currentDevice().resetForTesting(); }
};

TEST_F(DeviceTest, ModelIdiomAndCameraComeFromSettings)
{
    Device& device = Device::currentDevice();
    // Cleared first so that the caller's environment cannot decide the defaults.
    unsetenv("ZAZ_DEVICE_MODEL");
    unsetenv("ZAZ_DEVICE_CAMERA");
    EXPECT_EQ(device.model(), "Phone");
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::phone);
    EXPECT_FALSE(device.isCameraAvailable());
    EXPECT_EQ(device.systemName(), "Linux");
    EXPECT_FALSE(device.systemVersion().empty());
    EXPECT_FALSE(device.name().empty());

    // Settings are read at each query: the new values take effect with no reset in between.
    setenv("ZAZ_DEVICE_MODEL", "TestPad", 1);
    setenv("ZAZ_DEVICE_CAMERA", "true", 1);
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::pad);
    EXPECT_TRUE(device.isCameraAvailable());
    unsetenv("ZAZ_DEVICE_MODEL");
    unsetenv("ZAZ_DEVICE_CAMERA");

    // Starts with Pad but is no pad, so a bare prefix match would give the wrong idiom.
    device.setModelForTesting("Padding Phone");
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::phone);
    device.setNameForTesting("kitchen");
    EXPECT_EQ(device.name(), "kitchen");
}

// Checks the shape of a version 4 UUID: 36 characters, a hyphen after the first eight, and the
// version digit at index 14. The length comes first because it guards the two index reads.
bool isVendorId(const std::string& text)
{
    return text.size() == 36 && text[8] == '-' && text[14] == '4';
}

TEST_F(DeviceTest, VendorIdentifierIsStablePerApplicationRoot)
{
    std::string first;
    {
        fw::testing::TempAppRoot root;
        auto id = Device::currentDevice().identifierForVendor();
        ASSERT_TRUE(id);
        EXPECT_TRUE(isVendorId(*id)) << *id;
        first = *id;
        Device::currentDevice().resetForTesting(); // read back from the file
        EXPECT_EQ(Device::currentDevice().identifierForVendor(), first);
        struct stat st;
        ASSERT_EQ(stat((fw::FileManager::preferencesDirectory() + "/vendor-id").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // No reset comes before this, so an identifier remembered from the first root must not be
    // given out under the second.
    fw::testing::TempAppRoot other;
    auto second = Device::currentDevice().identifierForVendor();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);
}

TEST_F(DeviceTest, VendorIdentifierFileIsAbsentOrWholeAfterACrashAtAnyWritePoint)
{
    fw::testing::TempAppRoot root;
    const std::string path = fw::FileManager::preferencesDirectory() + "/vendor-id";
    auto make = [] {
        Device::currentDevice().resetForTesting();
        (void)Device::currentDevice().identifierForVendor();
    };
    const int points = zaz::faults::CountPoints(make);
    ASSERT_GT(points, 0);
    int crashes = 0;
    for (const auto& cut : zaz::faults::WritePointCuts(points)) {
        // Each cut starts with no file, otherwise the child would find the old identifier and have
        // nothing to write.
        fw::FileManager::defaultManager()->removeItem(fw::FileManager::preferencesDirectory());
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            make();
        });
        // Adds 1 when the child ended at its cut; the final check on the sum rules out a run in
        // which no crash took place.
        crashes += status == zaz::faults::kCrashStatus;
        Device::currentDevice().resetForTesting();
        auto stored = fw::readFile(path, 64);
        if (stored) {
            EXPECT_TRUE(isVendorId(stored->bytes())) << cut.Name();
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << cut.Name();
            // A file that survived the crash must be taken up as it is, not replaced.
            EXPECT_EQ(Device::currentDevice().identifierForVendor(), stored->bytes()) << cut.Name();
        } else {
            // Nothing was stored, so a later call must be able to start over.
            auto made = Device::currentDevice().identifierForVendor();
            ASSERT_TRUE(made) << cut.Name();
            EXPECT_TRUE(isVendorId(*made));
        }
    }
    EXPECT_GT(crashes, 0);
}

} // namespace
} // namespace application_test
