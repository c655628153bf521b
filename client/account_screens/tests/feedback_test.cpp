// The feedback screen as a user meets it: pushed on a navigation controller,
// typed into and tapped, its alerts read off the screen and its upload seen
// through the engine manager's fake view.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "account_network.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "recording_event_report.h"
#include "vq_records.h"
#include "yub_account_screens.h"
#include "yub_feedback_view_controller.h"
#include "yub_loading_view.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

const std::vector<std::string> kFeedbackKeys = {
    "STRING_SEND_FEEDBACK", "STRING_DESCRIPTION", "STRING_SEND_FEEDBACK_HINT", "STRING_SHARE_SYSTEM_DATA_MSG",
    "STRING_NOTIFY_ME_EMAIL", "STRING_SUBMIT", "STRING_OK", "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF",
    "STRING_NETWROK_LOST_ENABLE_MOBILE_TITLE", "STRING_YOU_HAVE_USE_MOBILE_NETWORK", "STRING_EMAIL_EMPTY_ERROR",
    "STRING_EMAIL_FORMAT_INVALID", "STRING_FEED_SEND_COMPLETE", "STRING_FEED_SEND_FAIL"};

// Adds a navigation stack and a recorder of events to the hosted fixture. The screen is not made
// until push(), which leaves a test time to set the network, the stored defaults or the system
// version first.
struct FeedbackFixture : HostedFixture {
    // A plain controller lies at the bottom of the stack, so the feedback screen has something to
    // return to when it closes.
    std::shared_ptr<fw::ui::NavigationController> navigation =
        fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
    // The fixture keeps its own reference besides the installed one, so the tests can read the
    // recorded events directly.
    std::shared_ptr<RecordingEventReportManager> events = std::make_shared<RecordingEventReportManager>();
    std::shared_ptr<YUBFeedbackViewController> screen;

    FeedbackFixture() : HostedFixture(kFeedbackKeys)
    {
        // The recorder goes in before any feedback screen exists, so the event sent when the
        // screen opens is caught too.
        YUBEventReportManager::install(events);
        auto account = std::make_shared<VQCCDAccount>();
        // The screen is expected to fill its address field from this user name; the first test
        // reads it back from there.
        account->setUserName(std::string("me@example.com"));
        manager->setUserAccount(account);
        window->setRootViewController(navigation);
        driver.settle();
    }
    ~FeedbackFixture()
    {
        // Work still waiting is run while the recorder is installed. The lines after it undo
        // settings that outlive the fixture, which matters because some tests build a new fixture
        // for each case in a loop.
        driver.settle();
        YUBEventReportManager::install(nullptr);
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey(AccountNetwork::kUseMobileNetworkKey);
        fw::ui::Device::currentDevice().setSystemVersionForTesting(std::nullopt);
    }
    void push()
    {
        screen = YUBFeedbackViewController::initWithNibName(std::nullopt);
        navigation->pushViewController(screen, false);
        driver.settle();
        // The opening event is not sent on the main thread, so it may arrive after the driver has
        // settled. Waiting for it here gives each test a known start of one event.
        waitForEvents(1);
    }
    void waitForEvents(size_t n)
    {
        // Waits for at least n events; the tests compare the exact list afterwards, so a surplus
        // one still shows. A failed ASSERT leaves only this helper, and the calling test goes on,
        // marked as failed.
        ASSERT_TRUE(main.drainUntil([&] { return events->events().size() >= n; }));
    }
    // Scrolls the send button into sight above the keyboard as a user
    // would, taps it and waits for the alert that follows.
    void send()
    {
        const auto table = screen->tableView();
        // The part of the content that does not fit: 700 points of content in a table 500 high
        // leave 200 to scroll. Content shorter than the table gives a negative number, which the
        // next line raises to 0.
        const double hidden = table->contentSize().height - table->bounds().height();
        ASSERT_TRUE(driver.scroll(table, {0, std::max(0.0, hidden)}));
        ASSERT_TRUE(driver.tap(screen->submitButton()));
        // The alert may come only after the upload, which runs off the main thread, so the main
        // loop is drained until an alert is visible.
        ASSERT_TRUE(main.drainUntil([&] { return !driver.visibleAlerts().empty(); }));
        driver.settle();
    }
    // Gives the last of the visible alerts, or null when there is none, so a test has to check the
    // result before it reads a title or a message.
    std::shared_ptr<fw::ui::AlertView> alert() const
    {
        const auto shown = driver.visibleAlerts();
        return shown.empty() ? nullptr : shown.back();
    }
};

TEST(FeedbackTest, TheSendButtonFollowsTheDescriptionAndTheAddressKeepsItsLimit)
{
    FeedbackFixture f;
    f.push();
    EXPECT_EQ(f.screen->navigationItem()->title(), std::optional<std::string>(T("STRING_SEND_FEEDBACK")));
    EXPECT_EQ(f.screen->emailTextField()->text(), "me@example.com");
    EXPECT_EQ(f.screen->cells().size(), 5u);
    // An exact comparison: opening the screen reports one event and nothing more, and the next
    // line checks that it did not come from the main thread.
    EXPECT_EQ(f.events->events(), (std::vector<std::string>{"appEventTracking feedback"}));
    EXPECT_EQ(f.events->mainThreadEvents(), 0u);
    // An empty description means a disabled button and a visible placeholder. Typing one character
    // turns both round, and deleting it must bring both back.
    EXPECT_FALSE(f.screen->submitButton()->isEnabled());
    EXPECT_FALSE(f.screen->placeholderView()->isHidden());

    ASSERT_TRUE(f.driver.type(f.screen->textView(), "a"));
    EXPECT_TRUE(f.screen->submitButton()->isEnabled());
    EXPECT_TRUE(f.screen->placeholderView()->isHidden());
    ASSERT_TRUE(f.driver.deleteBackward(f.screen->textView()));
    EXPECT_FALSE(f.screen->submitButton()->isEnabled());
    EXPECT_FALSE(f.screen->placeholderView()->isHidden());

    // The limit counts UTF-16 units: "é" is one, so 320 of them fit.
    const auto field = f.screen->emailTextField();
    // Selects the whole address, so the paste replaces it instead of adding to it. The range is
    // counted in UTF-16 units, hence utf16Length and not the size of the string in bytes.
    ASSERT_TRUE(f.driver.select(field, {0, fw::utf16Length(field->text())}));
    std::string longest;
    for (int i = 0; i < 320; ++i) {
        // Two bytes in UTF-8 but one UTF-16 unit: the finished text has 640 bytes and 320 units,
        // so a limit counted in bytes would refuse it.
        longest += "\xC3\xA9";
    }
    EXPECT_TRUE(f.driver.paste(field, longest));
    EXPECT_EQ(field->text(), longest);
    // The field is full at 320, so a single further character must be turned down.
    EXPECT_FALSE(f.driver.type(field, "x"));
    ASSERT_TRUE(f.driver.select(field, {0, 320}));
    // All 320 units are selected, so the result would be exactly 321 long. The paste is refused as
    // a whole and not cut to fit, and the old text stays.
    EXPECT_FALSE(f.driver.paste(field, std::string(321, 'b')));
    EXPECT_EQ(field->text(), longest);
    EXPECT_TRUE(f.driver.pressReturn(field));
    EXPECT_FALSE(field->isFirstResponder());
}

TEST(FeedbackTest, TheNetworkRuleAndTheAddressCheckDecideWhetherAndWhatIsSent)
{
    // One row for each way a send can end. The network rule comes first and stops everything, the
    // address is checked next, and only then does the upload start.
    struct Case {
        const char* name;
        int network; // 0 none, 1 Wi-Fi, 2 mobile only
        bool allowMobile;
        bool notify;
        const char* email;
        const char* alertTitle; // none: the result alert
        const char* alertMessage;
        // The send event is expected even when the address is then refused, but not when the
        // network rule has already stopped the send.
        bool sendEvent;
    };
    const Case cases[] = {
        {"no network", 0, true, true, "me@example.com", "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF", false},
        {"mobile not allowed", 2, false, true, "me@example.com", "STRING_NETWROK_LOST_ENABLE_MOBILE_TITLE",
         "STRING_YOU_HAVE_USE_MOBILE_NETWORK", false},
        {"mobile allowed", 2, true, true, "me@example.com", nullptr, "STRING_FEED_SEND_COMPLETE", true},
        {"Wi-Fi, mobile not allowed", 1, false, true, "me@example.com", nullptr, "STRING_FEED_SEND_COMPLETE", true},
        {"empty address", 1, true, true, "", nullptr, "STRING_EMAIL_EMPTY_ERROR", true},
        {"invalid address", 1, true, true, "me@", nullptr, "STRING_EMAIL_FORMAT_INVALID", true},
        {"notify off, invalid address", 1, false, false, "me@", nullptr, "STRING_FEED_SEND_COMPLETE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps events and uploads from adding up. Network and default
        // are set before push(), so the screen finds them from the start.
        FeedbackFixture f;
        if (c.network == 0) {
            f.networkOff();
        } else if (c.network == 2) {
            f.mobileOnly();
        }
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(c.allowMobile), AccountNetwork::kUseMobileNetworkKey);
        f.push();
        ASSERT_TRUE(f.driver.type(f.screen->textView(), "It broke"));
        // Sets the address directly instead of typing it, which also allows the empty one.
        f.screen->emailTextField()->setText(c.email);
        // With the notice switched off the address field is disabled and its content no longer
        // matters: "me@" is refused in one case and sent without complaint in the other.
        if (!c.notify) {
            ASSERT_TRUE(f.driver.toggle(f.screen->notifyMeSwitch()));
            EXPECT_FALSE(f.screen->emailTextField()->isEnabled());
        }
        f.send();
        ASSERT_TRUE(f.alert());
        // Result and address alerts carry no title, so a null alertTitle is compared as an empty
        // string. Only the two network alerts have one.
        EXPECT_EQ(f.alert()->title(), c.alertTitle ? T(c.alertTitle) : std::string());
        EXPECT_EQ(f.alert()->message(), T(c.alertMessage));
        // An upload is expected only behind the completion message; "invalid address", for
        // example, must leave the list of uploads empty.
        const bool sent = std::string(c.alertMessage) == "STRING_FEED_SEND_COMPLETE";
        const auto uploads = f.manager->logUploads();
        // ASSERT and not EXPECT, because the checks below read uploads[0].
        ASSERT_EQ(uploads.size(), sent ? 1u : 0u);
        if (sent) {
            EXPECT_EQ(uploads[0].description, "It broke");
            EXPECT_TRUE(uploads[0].shareData);
            EXPECT_EQ(uploads[0].notifyByMail, c.notify);
            EXPECT_FALSE(uploads[0].errorReport);
            EXPECT_FALSE(uploads[0].onMainThread);
        }
        f.waitForEvents(c.sendEvent ? 2 : 1);
        // After the expected number of events has arrived, the driver settles once more, so that a
        // surplus event has a chance to show up before the exact comparison.
        f.driver.settle();
        const std::vector<std::string> expected =
            c.sendEvent ? std::vector<std::string>{"appEventTracking feedback", "appEventTracking feedback_send"}
                        : std::vector<std::string>{"appEventTracking feedback"};
        EXPECT_EQ(f.events->events(), expected);
        EXPECT_EQ(f.events->mainThreadEvents(), 0u);
    }
}

TEST(FeedbackTest, ASentFeedbackClosesTheScreenAndAFailedOneKeepsWhatWasEntered)
{
    FeedbackFixture f;
    // The failure is arranged before the screen is opened; the same screen later sends again with
    // the result turned to success.
    f.manager->setLogUploadResult(false);
    f.push();
    ASSERT_TRUE(f.driver.type(f.screen->textView(), "Photos vanish"));
    // Sharing is on at first, as the uploads in the test above show. Switching it off lets this
    // test see that the choice reaches the upload and is still there after the failure.
    ASSERT_TRUE(f.driver.toggle(f.screen->shareSystemDataSwitch()));
    f.snapshot("feedback_filled.png");
    f.send();
    // The tag tells the alert for a failed send from the one for a finished send.
    EXPECT_EQ(f.alert()->tag(), YUBFeedbackViewController::kTagFailed);
    EXPECT_EQ(f.alert()->message(), T("STRING_FEED_SEND_FAIL"));
    EXPECT_FALSE(f.screen->loadingView());
    // The screen having let go of its loading view is not enough: none may be left anywhere in the
    // window either.
    EXPECT_TRUE(f.driver.findAll(f.window, fw::uidriver::Match{.type = fw::uidriver::isA<YUBLoadingView>}).empty());
    ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(0));
    f.driver.settle();
    // Closing the failure alert must leave the feedback screen on top, whereas closing the success
    // alert further down takes it away.
    EXPECT_EQ(f.navigation->topViewController(), f.screen);
    f.driver.advance(1);
    f.snapshot("feedback_after_failure.png");
    EXPECT_EQ(f.screen->textView()->text(), "Photos vanish");
    EXPECT_FALSE(f.screen->shareSystemDataSwitch()->isOn());
    EXPECT_FALSE(f.manager->logUploads()[0].shareData);

    f.manager->setLogUploadResult(true);
    // Nothing is typed again: this send relies on the kept description, without which the button
    // would be disabled.
    f.send();
    EXPECT_EQ(f.alert()->tag(), YUBFeedbackViewController::kTagSent);
    ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(0));
    f.driver.advance(1);
    EXPECT_NE(f.navigation->topViewController(), f.screen);
    // Only the plain controller from the fixture is left, so the screen was taken off the stack
    // and not merely covered.
    EXPECT_EQ(f.navigation->viewControllers().size(), 1u);
}

TEST(FeedbackTest, TheTableMakesRoomForTheKeyboardAndStaysBelowTheNavigationBar)
{
    for (const char* version : {"6.1", "8.0"}) {
        SCOPED_TRACE(version);
        FeedbackFixture f;
        // The version is set before push(), because the screen is created there.
        fw::ui::Device::currentDevice().setSystemVersionForTesting(std::string(version));
        f.push();
        // Only under 8.0 does the screen say that it lays itself out below the bar, yet under both
        // versions the top of the table must meet the bottom of the bar.
        EXPECT_EQ(f.screen->laysOutBelowNavigationBar(), std::string(version) == "8.0");
        const auto table = f.screen->tableView();
        // The table's frame is relative to its own parent, so its bounds are converted to the
        // window before they are compared with the bar.
        const fw::ui::Rect inWindow = table->convertRectTo(table->bounds(), f.window.get());
        const fw::ui::Rect bar = f.navigation->navigationBar()->frame();
        EXPECT_DOUBLE_EQ(inWindow.minY(), bar.maxY());

        const double fullHeight = table->frame().height();
        ASSERT_TRUE(f.driver.tap(f.screen->textView()));
        f.driver.advance(1);
        const fw::ui::Rect keyboard = f.driver.keyboardFrame();
        // The constraint holds the negative height of the keyboard: one 216 points high gives -216
        // and a table 216 points shorter. Constraint and laid-out height are both checked, since a
        // changed constant alone does not prove a new layout.
        EXPECT_DOUBLE_EQ(f.screen->tableViewConstraint()->constant(), -keyboard.height());
        EXPECT_DOUBLE_EQ(table->frame().height(), fullHeight - keyboard.height());
        if (std::string(version) == "8.0") {
            f.snapshot("feedback_keyboard.png");
        }
        // A tap elsewhere ends editing and gives the room back.
        ASSERT_TRUE(f.driver.tap(f.screen->cells()[1]));
        f.driver.advance(1);
        EXPECT_FALSE(f.screen->textView()->isFirstResponder());
        // The constant must be exactly 0 again; a remainder would leave the table shorter each
        // time the keyboard has been up.
        EXPECT_DOUBLE_EQ(f.screen->tableViewConstraint()->constant(), 0);
        EXPECT_DOUBLE_EQ(table->frame().height(), fullHeight);
    }
}

} // namespace
