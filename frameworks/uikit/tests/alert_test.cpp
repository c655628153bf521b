/*
 * Drives alert views through a hand-drained main queue and a simulated screen, and checks what is
 * visible and which delegate calls arrive. A show only queues work, so the tests drain before they
 * look for the alert. Taps made through the screen also wait for a drain, while dismissals, text
 * edits and direct taps act within the call. Two delegates write their calls into one list each,
 * so a single comparison covers content, count and order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_ui_renderer.h"
#include "fw_uikit_testing.h"

namespace alert_test {
namespace {

using namespace fw::ui;

// Records every delegate call with the thread it came on.
class Recorder : public AlertViewDelegate {
public:
    void clickedButtonAtIndex(AlertView& a, int64_t i) override { add("click", a, i); }
    void willDismissWithButtonIndex(AlertView& a, int64_t i) override { add("will", a, i); }
    void didDismissWithButtonIndex(AlertView& a, int64_t i) override { add("did", a, i); }

    std::vector<std::string> calls;
    bool allOnMain = true;

private:
    // The title is looked up during the callback, so the alert must still know its buttons then.
    // An index without a title gets a dash in its place.
    void add(const char* what, AlertView& a, int64_t i)
    {
        calls.push_back(std::string(what) + " " + std::to_string(i) + " " + a.buttonTitleAtIndex(i).value_or("-"));
        // Stays false after the first call from another thread, whatever comes later.
        allOnMain = allOnMain && fw::isMainThread();
    }
};

TEST(AlertTest, ShownFromAWorkerAppearsAfterADrainAndATapClicksThenDismisses)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto delegate = std::make_shared<Recorder>();
    // The cancel title takes index 0 and the others follow, so STRING_INSTALL is button 1 in the
    // calls expected below.
    auto alert = std::make_shared<AlertView>("Update", "A new version", delegate, "STRING_CANCEL",
                                             std::vector<std::string>{"STRING_INSTALL"});
    alert->setTag(12);
    EXPECT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);

    // The lambda holds its own shared pointer to the alert. Joining before the checks means show()
    // has returned, so an empty screen proves that it queued the work and is not merely running
    // late.
    std::thread worker([alert] { alert->show(); });
    worker.join();
    EXPECT_TRUE(screen.visibleAlerts().empty());
    EXPECT_FALSE(alert->isVisible());
    main.drain();
    ASSERT_EQ(screen.visibleAlerts().size(), 1u);
    EXPECT_TRUE(alert->isVisible());

    EXPECT_FALSE(screen.tapAlertButton("STRING_NO_SUCH"));
    ASSERT_TRUE(screen.tapAlertButton("STRING_INSTALL"));
    EXPECT_TRUE(delegate->calls.empty()); // nothing before the main queue runs
    main.drain();
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"click 1 STRING_INSTALL", "will 1 STRING_INSTALL", "did 1 STRING_INSTALL"}));
    EXPECT_TRUE(delegate->allOnMain);
    EXPECT_TRUE(screen.visibleAlerts().empty());
    EXPECT_FALSE(alert->isVisible());
}

TEST(AlertTest, DismissAfterClearingTheDelegateCallsNobody)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto delegate = std::make_shared<Recorder>();
    auto alert = std::make_shared<AlertView>("Update", "", delegate, std::nullopt,
                                             std::vector<std::string>{"STRING_EXIT", "STRING_INSTALL"});
    // Without a cancel title there is no cancel index, even though two other buttons exist.
    EXPECT_EQ(alert->cancelButtonIndex(), -1);
    alert->show();
    main.drain();
    // The test still owns the recorder, so the empty list below shows that the alert let go of it,
    // not that it was destroyed.
    alert->setDelegate({});
    // -1 names no button. On the main thread the alert leaves the screen before the call returns,
    // so no drain follows.
    alert->dismissWithClickedButtonIndex(-1, false);
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_TRUE(screen.visibleAlerts().empty());

    // A show still queued is cancelled by a dismissal.
    alert->show();
    alert->dismissWithClickedButtonIndex(-1, false);
    main.drain();
    EXPECT_TRUE(screen.visibleAlerts().empty());
}

TEST(AlertTest, ButtonlessAlertIsListedAndDismissable)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto checking = std::make_shared<AlertView>("STRING_CHECKING", "", std::weak_ptr<AlertViewDelegate>(),
                                                std::nullopt, std::vector<std::string>{});
    auto other = std::make_shared<AlertView>("Error", "<-9601>", std::weak_ptr<AlertViewDelegate>(), "STRING_CLOSE",
                                             std::vector<std::string>{"STRING_REPORT"});
    checking->show();
    other->show();
    main.drain();
    auto shown = screen.visibleAlerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], checking);
    EXPECT_EQ(checking->numberOfButtons(), 0);
    EXPECT_FALSE(checking->tapButtonAtIndex(0));
    // Index 0 matches no button here: a tap on it fails, yet a dismissal with it goes through and
    // takes down this alert alone.
    checking->dismissWithClickedButtonIndex(0, true);
    EXPECT_EQ(screen.visibleAlerts(), std::vector<std::shared_ptr<AlertView>>{other});
}

TEST(AlertTest, CallsOffTheMainThreadAreLoggedAndRefused)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::ConsoleCapture console;
    auto delegate = std::make_shared<Recorder>();
    auto alert = std::make_shared<AlertView>("t", "m", delegate, "OK", std::vector<std::string>{});
    alert->show();
    main.drain();
    // Neither call may change state. The join puts both before the checks, so the main thread
    // reads the alert and the recorder without racing the worker.
    std::thread worker([alert] {
        alert->dismissWithClickedButtonIndex(0, false);
        alert->setAlertViewStyle(AlertViewStyle::plainTextInput);
    });
    worker.join();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->alertViewStyle(), AlertViewStyle::defaultStyle);
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_TRUE(console.contains("AlertView::dismissWithClickedButtonIndex called off the main thread"));
}

TEST(AlertTest, StylesMakeTheirTextFields)
{
    fw::testing::MainLoop main;
    auto alert = std::make_shared<AlertView>("Sign in", "", std::weak_ptr<AlertViewDelegate>(), "Cancel",
                                             std::vector<std::string>{});
    EXPECT_FALSE(alert->textFieldAtIndex(0));
    alert->setAlertViewStyle(AlertViewStyle::loginAndPasswordInput);
    // Asserted because the next lines dereference both fields. Field 0 shows its text, field 1
    // hides it.
    ASSERT_TRUE(alert->textFieldAtIndex(0) && alert->textFieldAtIndex(1));
    EXPECT_FALSE(alert->textFieldAtIndex(0)->isSecureTextEntry());
    EXPECT_TRUE(alert->textFieldAtIndex(1)->isSecureTextEntry());
    EXPECT_FALSE(alert->textFieldAtIndex(2));
    // Returns the index of the new button: Cancel holds 0, so Go gets 1 and index 2 has no title.
    EXPECT_EQ(alert->addButtonWithTitle("Go"), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Go");
    EXPECT_FALSE(alert->buttonTitleAtIndex(2));
}

// Answers the should-enable question by the field's text, and records it.
class FieldGate : public AlertViewDelegate {
public:
    std::vector<std::string> calls;

    void willPresentAlertView(AlertView&) override { calls.push_back("will present"); }
    void didPresentAlertView(AlertView&) override { calls.push_back("did present"); }
    bool alertViewShouldEnableFirstOtherButton(AlertView& alert) override
    {
        // Dereferenced unchecked, so this delegate suits only alerts whose style gives them a text
        // field, set before the show.
        const std::string text = alert.textFieldAtIndex(0)->text();
        calls.push_back("asked \"" + text + "\"");
        return !text.empty();
    }
    void clickedButtonAtIndex(AlertView&, int64_t i) override { calls.push_back("click " + std::to_string(i)); }
};

TEST(AlertTest, FirstOtherButtonFollowsTheDelegateAtShowAndAfterEachEdit)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto gate = std::make_shared<FieldGate>();
    auto alert = std::make_shared<AlertView>("STRING_NEW_ALBUM %@", "STRING_ALBUM_NAME %@", gate,
                                             "STRING_CANCEL %@", std::vector<std::string>{"STRING_SAVE %@"});
    alert->setAlertViewStyle(AlertViewStyle::plainTextInput);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    alert->show();
    main.drain();
    // The question comes between the two present calls, with the field still empty, so button 1
    // starts off while cancel at 0 stays on.
    EXPECT_EQ(gate->calls, (std::vector<std::string>{"will present", "asked \"\"", "did present"}));
    EXPECT_FALSE(alert->isButtonEnabledAtIndex(1));
    EXPECT_TRUE(alert->isButtonEnabledAtIndex(0));
    EXPECT_FALSE(alert->tapButtonAtIndex(1)); // kept off: no click

    const std::shared_ptr<TextField> field = alert->textFieldAtIndex(0);
    gate->calls.clear();
    // Typing appends, and each edit asks anew within the call: T, then T plus rip gives Trip. No
    // drain is needed.
    ASSERT_TRUE(screen.typeText(*field, "T"));
    ASSERT_TRUE(screen.typeText(*field, "rip"));
    EXPECT_EQ(gate->calls, (std::vector<std::string>{"asked \"T\"", "asked \"Trip\""}));
    EXPECT_TRUE(alert->isButtonEnabledAtIndex(1));

    gate->calls.clear();
    field->setClearButtonMode(TextFieldViewMode::always);
    ASSERT_TRUE(field->clear());
    EXPECT_EQ(gate->calls, (std::vector<std::string>{"asked \"\""}));
    EXPECT_FALSE(alert->isButtonEnabledAtIndex(1));

    ASSERT_TRUE(screen.typeText(*field, "Trip"));
    // Typing Trip asked once more and turned the button on; dropping that entry leaves only the
    // click to compare.
    gate->calls.clear();
    // A direct tap reports the click before it returns, unlike a tap through the screen; the alert
    // is gone after the drain.
    EXPECT_TRUE(alert->tapButtonAtIndex(1));
    EXPECT_EQ(gate->calls, (std::vector<std::string>{"click 1"}));
    main.drain();
    EXPECT_FALSE(alert->isVisible());
}

TEST(AlertTest, TitleAndMessageChangedWhileShownAreDrawnAnew)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto alert = std::make_shared<AlertView>("STRING_UPLOADING %@", "1 of 3", std::weak_ptr<AlertViewDelegate>(),
                                             "STRING_STOP %@", std::vector<std::string>{});
    alert->show();
    main.drain();
    const auto before = fw::cg::ScreenRenderer::renderScreen(1);
    alert->setMessage("2 of 3, and a longer line that needs a second line to fit");
    alert->setTitle("STRING_UPLOADED %@");
    EXPECT_EQ(alert->message(), "2 of 3, and a longer line that needs a second line to fit");
    EXPECT_EQ(screen.visibleAlerts().front()->title(), "STRING_UPLOADED %@");
    // No drain has run since the changes: the new texts must show in the very next render.
    const auto after = fw::cg::ScreenRenderer::renderScreen(1);
    ASSERT_TRUE(before && after);
    EXPECT_NE(std::vector<uint8_t>(before->data(), before->data() + before->stride() * before->height()),
              std::vector<uint8_t>(after->data(), after->data() + after->stride() * after->height()));
}

} // namespace
} // namespace alert_test
