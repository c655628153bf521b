/*
 * Raises the error alerts of a handler with static methods in a driven window, and reads back
 * their texts, their buttons and the lines they log. A test calls the handler, advances the driver
 * until the alert has settled, finds it by its text, taps OK and advances again. Most alerts are
 * put on the main queue and appear only once it runs, while two show at once when called on the
 * main thread. The alert queue is static and outlives a test, so the fixture empties it before and
 * after each one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fake_app_engine_manager.h"
#include "fw_ui_drawing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "recording_app_shell_view.h"
#include "shell_fixture.h"
#include "vq_alert_view.h"
#include "vql_app_delegate.h"
#include "vql_error_alert_handler.h"

namespace {

using namespace fw::ui;

class ErrorAlertTest : public ShellScreenTest {
protected:
    // The managers are installed and the alert queue is emptied before the window opens, so the
    // window starts without alerts from an earlier test and with its collaborators in place.
    void SetUp() override
    {
        ShellScreenTest::SetUp();
        AppViews::installEngineManager(engine_);
        AppViews::installAppShell(shell_);
        VQAlertView::resetForTesting();
        openWindow();
    }
    void TearDown() override
    {
        // Animations are finished before the queue is emptied, so none is still moving an alert
        // when the state is reset.
        Animator::shared().finishAll();
        VQAlertView::resetForTesting();
        ShellScreenTest::TearDown();
    }
    // Two steps instead of one long one: what begins at the end of the first step, such as the
    // next alert coming up after a dismissed one, gets a step of its own to settle.
    void finish()
    {
        driver_.advance(1.0);
        driver_.advance(1.0);
    }
    // The text may be a title, a message or a button title; the tests look for all three.
    bool shows(const std::string& text) { return driver_.alertWindowShowing(text) != nullptr; }
    // Looks for OK only inside the window that shows the given text, so the right alert is tapped
    // when several exist. Gives false if the window or the button is missing or the tap fails,
    // which is why callers assert on it.
    bool tapOk(const std::string& alertText)
    {
        auto window = driver_.alertWindowShowing(alertText);
        auto ok = window ? driver_.find(window, {.text = "OK", .type = &fw::uidriver::isA<Button>}) : nullptr;
        return ok && driver_.tap(ok);
    }
    static std::string text(const char* key) { return fw::Bundle::mainBundle()->localizedString(key); }

    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
};

TEST_F(ErrorAlertTest, EachAlertShowsItsTextsWithOneOkButtonAndLogsItsLine)
{
    // The photo alert picks its message by this version: 8.0 lies above the change at 6.0, hence
    // the IOS6 key in its row.
    shell_->osVersion_ = 8.0f;
    struct Case {
        const char* method;
        std::function<void()> show;
        const char* title; // key; null: no title
        const char* message;
        // True if the alert is already up when the call returns, before the main queue has run.
        bool onCaller;
        // What follows "]:" on the log line; empty means that the line ends right there.
        const char* logText;
    };
    using H = VQLErrorAlertHandler;
    const Case cases[] = {
        {"showThereWasAProblemWhenDeletingFileAlert", H::showThereWasAProblemWhenDeletingFileAlert, "STRING_FAIL",
         "STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE", false, ""},
        {"showCannotDeleteFileYourConnectionIsLostAlert", H::showCannotDeleteFileYourConnectionIsLostAlert,
         "STRING_NETWROK_LOST_TITLE", "STRING_ERROR_MESSAGE_LOST_CONNECTION", false, ""},
        {"showAccessPhotoAlert", H::showAccessPhotoAlert, "STRING_NO_PERMISSION_TO_USE_PHOTO",
         "STRING_NO_PERMISSION_TO_USE_CAMERA_MESSAGE_IOS6", false, ""},
        {"showNoOpenInAlert", H::showNoOpenInAlert, "STRING_NO_ITEMS_TO_OPEN_IN_TITLE",
         "STRING_NOT_FOUND_ASSOCIATED_APP_MESSAGE", false, ""},
        {"showCannotConnectToYourCloudPc", H::showCannotConnectToYourCloudPc, nullptr, "STRING_CANT_CONNECT_TO_YOUR_PC",
         false, ""},
        {"showYourConnectionIsLost", H::showYourConnectionIsLost, "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF",
         false, ""},
        {"showUnexpectedError", H::showUnexpectedError, nullptr, "STRING_UNEXPECTED_ERROR_MESSAGE", false, ""},
        {"showAccessCameraAlert", H::showAccessCameraAlert, "STRING_NO_PERMISSION_TO_USE_CAMERA",
         "STRING_ERROR_MESSAGE_VISTREL_CANNOT_USE_CAMERA", false, ""},
        {"showUnsupportedItemFormatAlert", H::showUnsupportedItemFormatAlert, nullptr, "STRING_UNSUPPORT_FILE", false,
         ""},
        {"showLocationServiceDenied", H::showLocationServiceDenied, "STRING_NO_PERMISSION_TO_ACCESS_LOCATIONS",
         "STRING_NO_PERMISSION_TO_ACCESS_LOCATIONS_DESCRIPTION", true, "CLLocationManager AuthorizationStatusDenied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string message = text(c.message);
        ASSERT_FALSE(message.empty()) << "the default table has the key";
        c.show();
        EXPECT_EQ(shows(message), c.onCaller) << "the main-queue ones show once the queue runs";
        finish();
        ASSERT_TRUE(shows(message));
        std::shared_ptr<VQAlertView> alert = VQAlertView::currentAlertView();
        ASSERT_TRUE(alert);
        // A null key expects no title at all, which is not the same as an empty one.
        EXPECT_EQ(alert->title(), c.title ? std::optional<std::string>(text(c.title)) : std::nullopt);
        ASSERT_EQ(alert->items().size(), 1u) << "one button";
        EXPECT_EQ(alert->items()[0].title, "OK");
        EXPECT_FALSE(alert->delegate());
        const std::string line = std::string("[VQLErrorAlertHandler ") + c.method;
        const std::string log = app_log::textForTesting();
        // The log keeps growing through the loop, so the method name in the search text is what
        // picks out the line of this case.
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        const size_t textAt = log.find("]:", at);
        // The 2 skips "]:". If that mark is at 90 and the line ends at 92, the length is 92 - 90 -
        // 2 = 0 and the text is empty.
        EXPECT_EQ(log.substr(textAt + 2, log.find('\n', textAt) - textAt - 2), c.logText);
        // The alert has to go before the next case starts, or it would still be queued beneath the
        // next one and the check for a single visible text would mix the two.
        ASSERT_TRUE(tapOk(message));
        finish();
        EXPECT_FALSE(shows(message));
    }
}

TEST_F(ErrorAlertTest, NoFreeSpaceKeepsItsEnglishTextsAndLocalizesOnlyItsButton)
{
    VQLErrorAlertHandler::showNoFreeSpace();
    EXPECT_TRUE(shows("Attention")) << "at once, on the caller";
    EXPECT_TRUE(
        shows("Your device does not have enough memory for saving photos. Please check it before using Camera"));
    // The search stops before the line number, so the test does not depend on where the call
    // stands in its source.
    EXPECT_NE(app_log::textForTesting().find("showNoFreeSpace] [Line"), std::string::npos);
    EXPECT_NE(app_log::textForTesting().find("]:No free space\n"), std::string::npos);
    finish();
    driver_.snapshotIfEnabled("error_no_free_space.png");
    EXPECT_TRUE(tapOk("Attention"));
}

TEST_F(ErrorAlertTest, TheSecondOfTwoAlertsDisplacesTheFirstWhichComesBackAfterIt)
{
    // Both calls only queue their work, so nothing is up until finish(). The second alert then
    // covers the first, which stays in the queue and returns when the second is tapped away.
    VQLErrorAlertHandler::showUnexpectedError();
    VQLErrorAlertHandler::showYourConnectionIsLost();
    finish();
    EXPECT_TRUE(shows(text("STRING_WIFI_OR_3G_OFF")));
    EXPECT_FALSE(shows(text("STRING_UNEXPECTED_ERROR_MESSAGE")));
    ASSERT_TRUE(tapOk(text("STRING_WIFI_OR_3G_OFF")));
    finish();
    EXPECT_TRUE(shows(text("STRING_UNEXPECTED_ERROR_MESSAGE")));
}

TEST_F(ErrorAlertTest, ThePhotoAccessMessageFollowsTheSystemVersion)
{
    struct Case {
        float version;
        const char* message;
    };
    // 6.0 itself already takes the newer message; 5.1 is on the other side of the limit.
    for (const Case& c : {Case{5.1f, "STRING_NO_PERMISSION_TO_USE_CAMERA_MESSAGE_IOS5"},
                          Case{6.0f, "STRING_NO_PERMISSION_TO_USE_CAMERA_MESSAGE_IOS6"}}) {
        SCOPED_TRACE(c.version);
        shell_->osVersion_ = c.version;
        VQLErrorAlertHandler::showAccessPhotoAlert();
        finish();
        EXPECT_TRUE(shows(text(c.message)));
        ASSERT_TRUE(tapOk(text(c.message)));
        finish();
    }
}

TEST_F(ErrorAlertTest, CallsFromAnotherThreadShowOnTheMainQueue)
{
    std::thread worker([] {
        VQLErrorAlertHandler::showCannotConnectToYourCloudPc();
        VQLErrorAlertHandler::showNoFreeSpace();
    });
    worker.join();
    // Both calls have returned, yet no window exists: off the main thread even showNoFreeSpace()
    // is deferred, though it shows at once on the main one.
    EXPECT_TRUE(driver_.visibleAlertWindows().empty());
    finish();
    // It was queued second, so it lies on top, and the connection alert appears after it is
    // dismissed.
    EXPECT_TRUE(shows("Attention"));
    EXPECT_NE(app_log::textForTesting().find("showNoFreeSpace] [Line"), std::string::npos);
    EXPECT_NE(app_log::textForTesting().find("called off the main thread; moved to the main queue"), std::string::npos);
    ASSERT_TRUE(tapOk("Attention"));
    finish();
    EXPECT_TRUE(shows(text("STRING_CANT_CONNECT_TO_YOUR_PC")));
}

TEST_F(ErrorAlertTest, TheDelegatesAlertEntriesShowTheFamilysAlert)
{
    Device::currentDevice().setSystemVersionForTesting(std::string("8.0"));
    std::shared_ptr<VQLAppDelegate> delegate = VQLAppDelegate::create();
    // Fetched after create(), so the calls below go to the shell installed by then and not to a
    // pointer taken earlier.
    AppShellView& shell = *AppViews::appShell();
    shell.showAlertView(std::string("Details"), std::string("Taken today"), std::string("OK"), {"More"});
    finish();
    EXPECT_TRUE(shows("Taken today"));
    EXPECT_TRUE(shows("More"));
    ASSERT_TRUE(tapOk("Taken today"));
    finish();
    shell.showNoFreeSpace();
    finish();
    EXPECT_TRUE(shows("Attention"));
    ASSERT_TRUE(tapOk("Attention"));
    finish();
    for (auto show : {&AppShellView::showYourConnectionIsLost, &AppShellView::showCannotConnectToYourCloudPc,
                      &AppShellView::showAccessCameraAlert}) {
        (shell.*show)();
    }
    finish();
    finish();
    EXPECT_TRUE(shows(text("STRING_ERROR_MESSAGE_VISTREL_CANNOT_USE_CAMERA"))) << driver_.windowTree();
    // Covered alerts stay in the queue: three were raised and none dismissed, and only the last is
    // looked for on screen.
    EXPECT_EQ(VQAlertView::sharedQueue().size(), 3u);
    EXPECT_EQ(app_log::textForTesting().find("called before its manager is installed"), std::string::npos);
}

} // namespace
