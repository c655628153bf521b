/*
 * Drives the settings screen through its table: cache clearing, the hidden debug switch, feedback,
 * update check, account, help and the mobile data switch. Index paths are given as row, then
 * section, and the rows of section 1 depend on whether the device has a mobile interface, which is
 * therefore set before showSettings(). Results come from the recorded calls of the facade, shell
 * and photo manager, from the alerts and from the navigation stack. Work that leaves the main
 * thread is awaited with waitFor() before its effect is checked.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fw_testing.h"
#include "fw_user_defaults.h"
#include "recording_content_screen_factory.h"
#include "settings_fixture.h"
#include "vql_shell_screens.h"

namespace {

using fw::ui::IndexPath;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class SettingScreenTest : public SettingsTest {};

// With no switch row, clear cache moves up to row 1 of section 1.
TEST_F(SettingScreenTest, WithoutAMobileInterfaceTheBackupSectionHasTwoRowsAndItsSecondClearsTheCache)
{
    handler_->cellular = false;
    auto screen = showSettings();
    auto table = screen->tableView();
    ASSERT_TRUE(table);
    EXPECT_EQ(top()->navigationItem()->title(), text("STRING_SETTINGS"));
    EXPECT_EQ(table->numberOfSections(), 4u);
    EXPECT_EQ(table->numberOfRows(0), 2u);
    EXPECT_EQ(table->numberOfRows(1), 2u);
    EXPECT_EQ(table->numberOfRows(2), 3u);
    EXPECT_EQ(table->numberOfRows(3), 1u);
    EXPECT_EQ(screen->emailLabel()->text(), "alice");
    EXPECT_EQ(screen->versionNumberLabel()->text(), "1.0.0");
    driver_.snapshotIfEnabled("settings.png");

    ASSERT_TRUE(driver_.tapRow(table, IndexPath::forRow(1, 1)));
    EXPECT_TRUE(photos_->waitFor("clearAllCache", 1));
    // The loading alert stays a second after the clearing returns. One finish() covers that
    // second, the next one the dismissal.
    finish();
    finish();
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

// The same index path, row 1 of section 1, cleared the cache without a mobile interface. Here it
// holds the switch, and clear cache is row 2.
TEST_F(SettingScreenTest, WithAMobileInterfaceTheSwitchRowSitsBetweenBackupAndClearCache)
{
    handler_->cellular = true;
    auto screen = showSettings();
    auto table = screen->tableView();
    EXPECT_EQ(table->numberOfRows(1), 3u);
    EXPECT_EQ(table->cellForRow(IndexPath::forRow(1, 1))->accessoryView(), screen->mobileNetworkDownloadingSwitch());
    // The switch row only deselects; the row after it clears.
    ASSERT_TRUE(driver_.tapRow(table, IndexPath::forRow(1, 1)));
    EXPECT_EQ(photos_->count("clearAllCache"), 0u);
    ASSERT_TRUE(driver_.tapRow(table, IndexPath::forRow(2, 1)));
    EXPECT_TRUE(photos_->waitFor("clearAllCache", 1));
    finish();
    finish();
}

// Every tenth tap flips the debug flag and shows an alert: on at 10, off at 20, on again at 30.
// The taps in between must show nothing.
TEST_F(SettingScreenTest, TheTenthThirtiethVersionTapSwitchesDebugOnAndTheTwentiethOff)
{
    auto screen = showSettings();
    const IndexPath version = IndexPath::forRow(2, 2);
    struct Step {
        // Total taps since the screen was shown, not taps for this step: after 9, the step to 10
        // adds one tap and the step to 20 adds ten.
        int taps;
        std::optional<std::string> alert;
    };
    const Step steps[] = {{9, std::nullopt}, {10, "Set debug mode on"}, {20, "Set debug mode off"},
                          {30, "Set debug mode on"}};
    int tapped = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.taps);
        // Taken anew for each step, so the later check proves exactly one call within the step.
        const size_t flagsBefore = shell_->count("setDebugFlag");
        while (tapped < step.taps) {
            ASSERT_TRUE(driver_.tapRow(screen->tableView(), version));
            ++tapped;
            // The tap that reaches the step's total is left out here, as it may raise the alert:
            // taps 11 to 19 are checked, tap 20 is not.
            if (tapped < step.taps) {
                EXPECT_TRUE(driver_.visibleAlerts().empty()) << tapped;
            }
        }
        if (!step.alert) {
            EXPECT_EQ(shell_->count("setDebugFlag"), flagsBefore);
            EXPECT_TRUE(driver_.visibleAlerts().empty());
            continue;
        }
        EXPECT_EQ(shell_->count("setDebugFlag"), flagsBefore + 1);
        EXPECT_TRUE(platformAlertSays(*step.alert));
        EXPECT_EQ(shell_->debugFlag_.load(), *step.alert == "Set debug mode on");
        // The alert has to be closed, or the next step's first tap would find it still showing.
        ASSERT_TRUE(driver_.tapAlertButton(text("STRING_OK")));
        finish();
    }
    // Switching the flag doesn't start the count again; it runs on through all the steps.
    EXPECT_EQ(screen->versionClickCount(), 30);
}

// The clearing runs off the main thread while the loading alert is up, and
// the alert stays a second after it returned, however quick it was.
TEST_F(SettingScreenTest, ClearCacheRunsOffTheMainThreadUnderTheLoadingAlertThatStaysASecondAfter)
{
    // The hook below holds references to these locals, so the clearing has to be over before the
    // test ends. The drain further down waits for that.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Written on the clearing thread and read by the test, hence atomic.
    std::atomic<bool> alertUpDuringClear{false};
    photos_->onClearAllCache = [&] {
        // Noted before the hook blocks, which shows that the alert was already up when the
        // clearing began.
        alertUpDuringClear = VQLLoadingActivityAlert::currentAlert() != nullptr;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
    };
    auto screen = showSettings();
    ASSERT_TRUE(driver_.tapRow(screen->tableView(), IndexPath::forRow(1, 1)));
    ASSERT_TRUE(photos_->waitFor("clearAllCache", 1));
    // The main loop still runs while the clearing is held.
    EXPECT_TRUE(driver_.settle());
    // The test body runs the main loop itself, so a different thread id means the clearing is off
    // the main thread.
    EXPECT_NE(photos_->calls("clearAllCache")[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(alertUpDuringClear.load());
    ASSERT_TRUE(VQLLoadingActivityAlert::currentAlert());
    EXPECT_TRUE(VQLLoadingActivityAlert::currentAlert()->isVisible());
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_CLEAR_CACHE")));
    // Five seconds is far more than the one-second hold, so what keeps the alert up here is the
    // unfinished clearing and not a timer.
    driver_.advance(5.0);
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_CLEAR_CACHE"))) << "dismissed before the clearing returned";
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // The extra second starts only once the screen has learned on the main loop that the clearing
    // is over, so the clock must not move before that.
    ASSERT_TRUE(loop_.drainUntil([&] { return !screen->isClearingCache(); }));
    // At 0.9 seconds the alert must still be there. Another 0.2 makes 1.1, past the second, and
    // finish() leaves time for it to close.
    driver_.advance(0.9);
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_CLEAR_CACHE")));
    driver_.advance(0.2);
    finish();
    EXPECT_FALSE(driver_.alertWindowShowing(text("STRING_CLEAR_CACHE")));
}

// The feedback event is sent even though the page can't open, so the tap is reported before or
// regardless of the network check. Status 1 counts as unusable here, and 3 lets both rows go on.
TEST_F(SettingScreenTest, FeedbackWithoutUsableNetworkIsReportedShowsTheAlertAndPushesNothing)
{
    shell_->networkStatus_ = 1;
    auto screen = showSettings();
    ASSERT_TRUE(driver_.tapRow(screen->tableView(), IndexPath::forRow(0, 2)));
    ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", 1));
    EXPECT_EQ(facade_->sentEvents()[0].action, "feedback");
    finish();
    ASSERT_TRUE(currentAlert());
    EXPECT_EQ(currentAlert()->title(), text("STRING_NETWROK_LOST_TITLE"));
    EXPECT_EQ(facade_->count("pushFeedbackViewControllerOnNavigationController"), 0u);
    // Only the settings screen itself is left on the stack.
    EXPECT_EQ(nav_->viewControllers().size(), 1u);

    // The update check stops at the same check; with Wi-Fi both go on.
    shell_->networkStatus_ = 3;
    // Drops the alert of the first half before the next rows are tapped.
    VQAlertView::resetForTesting();
    ASSERT_TRUE(driver_.tapRow(screen->tableView(), IndexPath::forRow(1, 2)));
    EXPECT_EQ(facade_->count("checkAppUpdate"), 1u);
    ASSERT_TRUE(driver_.tapRow(screen->tableView(), IndexPath::forRow(0, 2)));
    finish();
    EXPECT_EQ(facade_->count("pushFeedbackViewControllerOnNavigationController"), 1u);
    EXPECT_EQ(top()->navigationItem()->title(), "pushFeedbackViewControllerOnNavigationController");
}

// The facade is asked to push the account page and answers with an error. The user sees no alert
// and no new page, only a console line.
TEST_F(SettingScreenTest, ARefusedAccountPageIsOnlyWrittenToTheConsole)
{
    facade_->setEditError("pushAccountViewControllerOnNavigationController", "",
                          fw::Error::make("YUBClientManager", -50005, std::string("no user signed in")));
    auto screen = showSettings();
    // Begins after the screen is up and records for the rest of the test, so the help line is
    // caught as well.
    fw::testing::ConsoleCapture console;
    ASSERT_TRUE(driver_.tapRow(screen->tableView(), IndexPath::forRow(0, 0)));
    finish();
    EXPECT_EQ(facade_->count("pushAccountViewControllerOnNavigationController"), 1u);
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    bool logged = false;
    for (const std::string& line : console.lines()) {
        // Both parts have to be in one line, so the method's name and the error code can't come
        // from unrelated messages.
        logged = logged || (line.find("callAccountPage:") != std::string::npos &&
                            line.find("-50005") != std::string::npos);
    }
    EXPECT_TRUE(logged);

    // Help runs no network check and pushes the facade's page.
    shell_->networkStatus_ = 0;
    ASSERT_TRUE(driver_.tapRow(screen->tableView(), IndexPath::forRow(0, 3)));
    finish();
    EXPECT_EQ(top()->navigationItem()->title(), "pushHelpViewControllerOnNavigationController");
    // Help writes its line on success too, with "(null)" where the error would be.
    EXPECT_TRUE(console.contains("callHelp:(null)"));
}

// The switch doesn't follow a change made while another page covers the screen. It is brought up
// to date on the way back, and the facade is told the value again.
TEST_F(SettingScreenTest, TheMobileSwitchShowsTheStoredValueEachTimeTheScreenIsShownAgain)
{
    handler_->cellular = true;
    auto screen = showSettings();
    auto toggle = screen->mobileNetworkDownloadingSwitch();
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isOn());
    ASSERT_TRUE(driver_.toggle(toggle));
    EXPECT_TRUE(VQLSettingViewController::getUseMobileNetworkValue());
    // Only the last call counts, since the facade is also told when the screen appears.
    EXPECT_EQ(facade_->calls("setUseMobileNetwork").back().arguments[0].boolValue(), true);

    // Backup settings pushed; the value changes elsewhere meanwhile.
    ASSERT_TRUE(driver_.tapRow(screen->tableView(), IndexPath::forRow(0, 1)));
    finish();
    ASSERT_EQ(nav_->viewControllers().size(), 2u);
    VQLSettingViewController::setMobileNetworkDownloadingValue(false);
    // Counted after the change made behind the screen's back, so the one extra call expected below
    // can come only from the return.
    const size_t told = facade_->count("setUseMobileNetwork");
    ASSERT_TRUE(driver_.tapBackButton(nav_));
    finish();
    EXPECT_FALSE(toggle->isOn());
    ASSERT_EQ(facade_->count("setUseMobileNetwork"), told + 1);
    EXPECT_EQ(facade_->calls("setUseMobileNetwork").back().arguments[0].boolValue(), false);
}

TEST_F(SettingScreenTest, TheInstalledFactoryMakesTheSettingsScreenAndKeepsTheOtherTabs)
{
    auto tabs = std::make_shared<app_testing::RecordingContentScreenFactory>();
    AppViews::installContentScreens(tabs);
    // Has to follow the recording factory's installation: it keeps the factory it finds for the
    // other tabs and replaces only the settings screen.
    VQLShellContentScreens::install();
    EXPECT_TRUE(std::dynamic_pointer_cast<VQLSettingViewController>(AppViews::contentScreens()->makeSettingScreen()));
    AppViews::contentScreens()->makeAllPhotoScreen();
    // One call after two screens were asked for: the photo tab reached the recording factory, the
    // settings screen did not.
    EXPECT_EQ(tabs->log->count("make"), 1u);
}

} // namespace
