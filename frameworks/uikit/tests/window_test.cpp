/*
 * Covers the state shared by the whole application: visible windows and the key window, screen
 * size, background tasks, notifications, device orientation and system version. Much of it lives
 * in single shared objects and in environment settings, so tests reset the device and put settings
 * back when a scope ends. Where time or posted work matters, the main loop is drained or its clock
 * moved by hand before results are read.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace window_test {
namespace {

using namespace fw::ui;

// Sets an environment setting for the life of the object.
class ScopedSetting {
public:
    // Keeps only the pointer to the name, which must outlive the object; the string literals used
    // here do. A null value removes the setting for the scope.
    ScopedSetting(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a string, because the memory getenv returns may change once
        // the environment is modified.
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // A setting that was absent before is removed again and not left as an empty string, which
    // getenv would report as set.
    ~ScopedSetting() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(WindowTest, VisibleWindowsAreOrderedByLevelThenShowingAndHeldWeakly)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto app = Application::sharedApplication();
    auto normal = create<Window>();
    auto top = create<Window>();
    top->setWindowLevel(2004);
    auto middle = create<Window>();
    middle->setWindowLevel(1996);
    normal->makeKeyAndVisible();
    top->makeKeyAndVisible();
    middle->makeKeyAndVisible();
    // Shown in the order normal, top, middle, yet listed from the lowest level to the highest. The
    // key window is the last one made key, whatever its level.
    EXPECT_EQ(app->windows(), (std::vector<std::shared_ptr<Window>>{normal, middle, top}));
    EXPECT_EQ(app->keyWindow(), middle);
    EXPECT_TRUE(middle->isKeyWindow());
    EXPECT_EQ(normal->frame(), Rect::make(0, 0, 375, 667));

    // A window shown again goes above the others of its level.
    auto second = create<Window>();
    second->makeKeyAndVisible();
    normal->setHidden(true);
    normal->setHidden(false);
    // Hiding and showing the window moves it past the other one of its level, but not past the
    // higher levels.
    EXPECT_EQ(app->windows(), (std::vector<std::shared_ptr<Window>>{second, normal, middle, top}));

    // Hidden or dropped, the key window leaves none behind.
    middle->makeKeyWindow();
    middle->setHidden(true);
    EXPECT_EQ(app->keyWindow(), nullptr);
    middle->setHidden(false);
    // Showing the window again gives it back its key status without another call to make it key.
    EXPECT_EQ(app->keyWindow(), middle);
    // Drops the last strong reference, so the window goes away; the application's list and key
    // window do not keep it alive.
    middle.reset();
    EXPECT_EQ(app->keyWindow(), nullptr);
    EXPECT_EQ(app->windows(), (std::vector<std::shared_ptr<Window>>{second, normal, top}));
}

TEST(WindowTest, TheRootControllersViewFillsTheWindow)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto window = create<Window>();
    auto first = std::make_shared<ViewController>();
    auto second = std::make_shared<ViewController>();
    window->setRootViewController(first);
    EXPECT_EQ(first->view()->superview(), window);
    EXPECT_EQ(first->view()->frame(), window->bounds());
    window->setRootViewController(second);
    // The old controller's view must leave the window when the root changes, or both views would
    // lie on top of each other.
    EXPECT_EQ(first->view()->superview(), nullptr);
    EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<View>>{second->view()});
}

TEST(ScreenTest, BoundsComeFromTheSettingTheDeviceAndTheStatusBar)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    Device::currentDevice().resetForTesting();
    // A null setting means unset, and a null model means no override. A malformed setting is
    // dropped whole: "320x480@" lacks its scale, so its size is not used either and the default
    // comes back.
    const struct {
        const char* setting;
        const char* model;
        Rect bounds;
        double scale;
        bool logged;
    } cases[] = {
        {nullptr, nullptr, Rect::make(0, 0, 375, 667), 2, false},
        {nullptr, "TestPad", Rect::make(0, 0, 768, 1024), 2, false},
        {"320x480@1", nullptr, Rect::make(0, 0, 320, 480), 1, false},
        {"abc", nullptr, Rect::make(0, 0, 375, 667), 2, true},
        {"320x480@", nullptr, Rect::make(0, 0, 375, 667), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        ScopedSetting setting("ZAZ_SCREEN", c.setting);
        Device::currentDevice().setModelForTesting(c.model ? std::optional<std::string>(c.model) : std::nullopt);
        // Reset only after the setting and the model are in place, so that the reads below start
        // from this case's values.
        Screen::main().resetForTesting();
        fw::testing::ConsoleCapture console;
        EXPECT_EQ(Screen::main().bounds(), c.bounds);
        EXPECT_EQ(Screen::main().scale(), c.scale);
        // Reads the bounds once more so that the count below also shows that a bad setting is
        // logged once and not on every read.
        EXPECT_EQ(Screen::main().bounds(), c.bounds);
        size_t lines = 0;
        for (const auto& line : console.lines()) {
            lines += line.find("ZAZ_SCREEN") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(lines, c.logged ? 1u : 0u);
    }
    Device::currentDevice().resetForTesting();

    auto app = Application::sharedApplication();
    app->setStatusBarOrientation(3, false);
    // Orientation 3 lies on its side, so width and height swap and the status bar spans the new
    // width of 667. Orientation 2 further down is upright and swaps them back.
    EXPECT_EQ(Screen::main().bounds(), Rect::make(0, 0, 667, 375));
    EXPECT_EQ(app->statusBarFrame(), Rect::make(0, 0, 667, 20));
    app->setStatusBarOrientation(7, false); // refused
    EXPECT_EQ(app->statusBarOrientation(), 3);
    app->setStatusBarOrientation(2, true);
    EXPECT_EQ(Screen::main().bounds(), Rect::make(0, 0, 375, 667));
    app->setStatusBarHidden(true, 1);
    EXPECT_EQ(app->statusBarFrame(), Rect{});
    Screen::main().setBoundsForTesting(Size{414, 736}, 3);
    EXPECT_EQ(Screen::main().bounds(), Rect::make(0, 0, 414, 736));
    EXPECT_EQ(Screen::main().scale(), 3);
}

TEST(BackgroundTaskTest, EachRunningTaskExpiresOnceWhenTheBudgetIsSpent)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    fw::testing::Screen screen;
    // Unsets any budget from outside, so the default of 180 seconds holds for the sums below.
    ScopedSetting budget("ZAZ_BACKGROUND_SECONDS", nullptr);
    auto app = Application::sharedApplication();
    std::vector<std::string> expired;
    const uint64_t upload = app->beginBackgroundTask([&] { expired.push_back("upload"); });
    // Ended before the application goes to the background, so its handler must never run.
    const uint64_t ended = app->beginBackgroundTask([&] { expired.push_back("ended"); });
    EXPECT_EQ(upload, 1u);
    EXPECT_EQ(ended, 2u);
    app->endBackgroundTask(ended);
    {
        fw::testing::ConsoleCapture console;
        app->endBackgroundTask(99);
        app->endBackgroundTask(ended); // twice: unknown the second time
        EXPECT_TRUE(console.contains("background task 99 is not running"));
        EXPECT_TRUE(console.contains("background task 2 is not running"));
    }
    EXPECT_EQ(app->backgroundTimeRemaining(), 180);

    app->transitionTo(ApplicationState::background);
    // Lets work posted by the state change run before the clock moves, so the budget is counted
    // from here.
    main.drain();
    main.advance(179);
    EXPECT_TRUE(expired.empty());
    // 180 - 179 leaves 1 second and no handler has run yet; the next single second brings it to
    // exactly 0, which is already enough to expire.
    EXPECT_NEAR(app->backgroundTimeRemaining(), 1, 1e-9);
    main.advance(1);
    EXPECT_EQ(expired, std::vector<std::string>{"upload"});
    main.advance(500);
    EXPECT_EQ(expired, std::vector<std::string>{"upload"});
    EXPECT_EQ(app->backgroundTimeRemaining(), 0);

    // A second stay in the background spends a fresh budget: the task still
    // running whose handler already ran is not called again, a new one is.
    app->transitionTo(ApplicationState::active);
    main.drain();
    app->beginBackgroundTask([&] { expired.push_back("late"); });
    app->transitionTo(ApplicationState::background);
    main.drain();
    main.advance(180);
    EXPECT_EQ(expired, (std::vector<std::string>{"upload", "late"}));

    // Back in the foreground before the budget is spent: no handler.
    app->transitionTo(ApplicationState::active);
    main.drain();
    app->beginBackgroundTask([&] { expired.push_back("short stay"); });
    app->transitionTo(ApplicationState::background);
    main.drain();
    main.advance(100);
    app->transitionTo(ApplicationState::active);
    // Moves well past where the budget would have run out (100 + 500 seconds), so an expiry left
    // pending from the short stay would show up here.
    main.advance(500);
    EXPECT_EQ(expired, (std::vector<std::string>{"upload", "late"}));
    // Running the expiry handler did not end this task; its owner still has to.
    app->endBackgroundTask(upload);
}

TEST(ApplicationTest, LocalNotificationsAndIndicatorsAreRecorded)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto app = Application::sharedApplication();
    app->presentLocalNotificationNow({"3 photos backed up", "default"});
    EXPECT_EQ(app->presentedLocalNotifications(),
              (std::vector<LocalNotification>{{"3 photos backed up", "default"}}));
    app->setNetworkActivityIndicatorVisible(true);
    EXPECT_TRUE(app->isNetworkActivityIndicatorVisible());
    app->setStatusBarStyle(1, false);
    EXPECT_EQ(app->statusBarStyle(), 1);
}

TEST(DeviceOrientationTest, ChangesArePostedFromTheMainQueue)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    // Starts listening before the orientation changes, so a notification posted too early would be
    // counted as well.
    fw::testing::NotificationRecorder recorder({DeviceOrientationDidChangeNotification});
    Device& device = Device::currentDevice();
    device.resetForTesting();
    EXPECT_EQ(device.orientation(), 1);
    device.setOrientationForTesting(4);
    EXPECT_EQ(device.orientation(), 4);
    // The new orientation can be read at once, but the notification waits for the main loop to
    // drain; code that listens never runs inside the setter.
    EXPECT_EQ(recorder.count(DeviceOrientationDidChangeNotification), 0u);
    main.drain();
    EXPECT_EQ(recorder.count(DeviceOrientationDidChangeNotification), 1u);
    device.setOrientationForTesting(9);
    // An unknown orientation is ignored and the last good value stays.
    EXPECT_EQ(device.orientation(), 4);
    device.resetForTesting();
}

TEST(DeviceOrientationTest, SystemVersionComesFromTheSettingUnlessATestSetsIt)
{
    Device& device = Device::currentDevice();
    device.resetForTesting();
    // Taken after the reset and before the setting is changed, so it is the value that has to come
    // back at the end.
    const std::string kernel = device.systemVersion();
    {
        ScopedSetting version("ZAZ_SYSTEM_VERSION", "8.0");
        EXPECT_EQ(device.systemVersion(), "8.0");
        device.setSystemVersionForTesting("7.1");
        // The value set by the test wins over the environment setting, which is still "8.0" at
        // this point.
        EXPECT_EQ(device.systemVersion(), "7.1");
        // Clears only the test's value; the setting itself goes back when the scope closes just
        // after.
        device.resetForTesting();
    }
    EXPECT_EQ(device.systemVersion(), kernel);
}

} // namespace
} // namespace window_test
