/*
 * Shows alerts, taps their buttons as a user would and compares the order of delegate calls,
 * handlers and notifications with what is on screen. Alerts share static state: a queue, a
 * background window and an animating flag, with a second background for raised alerts. The fixture
 * therefore resets that state around each test, and loops that show several alerts reset it for
 * each round. Time moves only when a test advances the clock, so a check straight after show() or
 * a tap sees the transition at its start, and one after finish() sees it done. The delegates write
 * to one shared log, which tests clear to look at a single step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "fake_app_engine_manager.h"
#include "fw_bundle.h"
#include "fw_log.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_renderer.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "screen_test_environment.h"
#include "vq_alert_view.h"

namespace vq_alert_view_test {
namespace {

using namespace fw::ui;
using fw::uidriver::UiDriver;

// Writes down every delegate call as "<alert> <call> <index>", in one list
// shared by the alerts of a test, so the order across alerts shows.
struct RecordingDelegate : VQAlertViewDelegate {
    std::string name;
    // Shared between delegates, so the log survives any one of them and mixes their calls in true
    // order.
    std::shared_ptr<std::vector<std::string>> log;
    // Runs inside the click callback, after the click is logged, which lets a test show another
    // alert from within it.
    std::function<void(VQAlertView&, int64_t)> onClick;
    // -1 means that no click has arrived yet.
    int32_t sortingModeSeen = -1;

    RecordingDelegate(std::string n, std::shared_ptr<std::vector<std::string>> l) : name(std::move(n)), log(l) {}
    // Five low bits are set, as many as there are callbacks overridden below.
    uint32_t optionalMethods() const override { return 0x1f; }
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t index) override
    {
        log->push_back(name + " clicked " + std::to_string(index));
        // Read during the callback, because the sort test is about what a delegate sees at that
        // moment and not what the alert holds later.
        sortingModeSeen = alert.sortingMode();
        if (onClick) {
            onClick(alert, index);
        }
    }
    void willPresentAlertView(VQAlertView&) override { log->push_back(name + " willPresent"); }
    void didPresentAlertView(VQAlertView&) override { log->push_back(name + " didPresent"); }
    void alertViewWillDismissWithButtonIndex(VQAlertView&, int64_t index) override
    {
        log->push_back(name + " willDismiss " + std::to_string(index));
    }
    void alertViewDidDismissWithButtonIndex(VQAlertView&, int64_t index) override
    {
        log->push_back(name + " didDismiss " + std::to_string(index));
    }
};

class AlertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The queue and the background windows are static, so alerts left by an earlier test would
        // otherwise still be there. The engine goes in first, before an alert can ask it for the
        // service type.
        app_testing::ScreenTestEnvironment::setUp(APP_BUNDLE_DIR, [this] {
            AppViews::installEngineManager(engine_);
            VQAlertView::resetForTesting();
        });
        app_ = app_testing::ScreenTestEnvironment::useScreen(Size{375, 667}, false, nullptr);
        driver_.settle();
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the clock and main loop still exist
        // while leftover alerts are cleared away.
        app_testing::ScreenTestEnvironment::tearDown([] { VQAlertView::resetForTesting(); });
    }

    std::shared_ptr<VQAlertView> alert(const std::string& name, std::vector<std::string> others = {"OK"},
                                       std::optional<std::string> cancel = std::string("Cancel"))
    {
        auto d = std::make_shared<RecordingDelegate>(name, log_);
        // An alert holds its delegate weakly. Without this list the delegate would die when the
        // helper returns and no call would be logged.
        delegates_.push_back(d);
        // Cancel takes index 0 and the other buttons follow, so with the default arguments "OK" is
        // index 1. Passing no cancel title makes the others start at 0.
        return VQAlertView::initWithTitle(name + " title", std::nullopt, d, cancel, others);
    }
    RecordingDelegate& delegateOf(size_t i) { return *delegates_.at(i); }
    // Whether an alert showing the title is on screen, as a user sees it.
    bool shows(const std::string& title) { return driver_.alertWindowShowing(title) != nullptr; }
    // The button with that title on the alert on screen that shows
    // `alertTitle`, found as a user finds it.
    std::shared_ptr<Button> buttonOn(const std::string& alertTitle, const std::string& title)
    {
        // The search starts from the window on screen and not from the alert object, so a button
        // that was built but is not showing does not count. A miss is reported here with its cause
        // and gives null.
        auto window = driver_.alertWindowShowing(alertTitle);
        if (!window) {
            ADD_FAILURE() << "no alert on screen shows \"" << alertTitle << "\"\n" << driver_.windowTree();
            return nullptr;
        }
        auto found = std::dynamic_pointer_cast<Button>(
            driver_.find(window, {.text = title, .type = &fw::uidriver::isA<Button>}));
        if (!found) {
            ADD_FAILURE() << "the alert \"" << alertTitle << "\" has no button \"" << title << "\"";
        }
        return found;
    }
    // Taps that button, hit-tested as a finger would.
    bool tapOn(const std::string& alertTitle, const std::string& title)
    {
        auto found = buttonOn(alertTitle, title);
        // A missing button was already reported, so the tap is skipped and the result is false.
        return found && driver_.tap(found);
    }
    // Lets every transition and fade run out on the clock.
    void finish()
    {
        // Two steps, so that whatever the first one sets off still gets a full second of its own.
        // This matters when one alert's end starts the next one's transition.
        driver_.advance(1.0);
        driver_.advance(1.0);
    }

    fw::testing::TempAppRoot root_;
    zaz::faults::ManualClock clock_;
    // The loop is handed the clock's address, so the clock has to be declared before it. Members
    // are destroyed in reverse order, which also makes the clock outlive the loop.
    fw::testing::MainLoop loop_{&clock_};
    fw::testing::Screen screen_;
    UiDriver driver_;
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
    std::shared_ptr<Window> app_;
    std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
    std::vector<std::shared_ptr<RecordingDelegate>> delegates_;
};

TEST_F(AlertTest, ANewAlertDisplacesTheVisibleOneWhichComesBackAfterIt)
{
    auto a = alert("A");
    a->show();
    finish();
    ASSERT_TRUE(shows("A title"));
    // Drops A's own presentation calls, so the list below holds only what B's arrival caused.
    log_->clear();

    auto b = alert("B");
    b->show();
    finish();
    EXPECT_FALSE(shows("A title"));
    EXPECT_TRUE(shows("B title"));
    // Index -1 tells the delegate that no button was chosen: A was only moved aside. A's dismissal
    // has to end before B starts to present.
    EXPECT_EQ(*log_,
              (std::vector<std::string>{"A willDismiss -1", "A didDismiss -1", "B willPresent", "B didPresent"}));
    EXPECT_EQ(VQAlertView::sharedQueue().size(), 2u) << "A waits in the queue";

    log_->clear();
    // This tap is on index 1, the first button after Cancel, and A returns only after B's
    // dismissal is complete.
    ASSERT_TRUE(tapOn("B title", "OK"));
    finish();
    EXPECT_EQ(*log_, (std::vector<std::string>{"B clicked 1", "B willDismiss 1", "B didDismiss 1", "A willPresent",
                                               "A didPresent"}));
    EXPECT_TRUE(shows("A title"));
    // A's panel was torn down when it stepped aside. Two buttons after its return, and not four,
    // show that the rebuild starts clean.
    ASSERT_EQ(a->buttons().size(), 2u) << "A is built again from its items";
    EXPECT_EQ(VQAlertView::sharedQueue().size(), 1u);
}

TEST_F(AlertTest, AlertsShownWhileOneAnimatesInWaitAndUnwindInTurn)
{
    fw::testing::NotificationRecorder recorder;
    auto a = alert("A");
    auto b = alert("B");
    auto c = alert("C");
    // No time passes between the three calls, so B and C arrive while A's transition has only just
    // begun.
    a->show();
    b->show();
    c->show();
    EXPECT_TRUE(shows("A title"));
    EXPECT_FALSE(shows("B title")) << "B waits while A animates in";
    EXPECT_FALSE(shows("C title"));
    // Kept to compare later: it must be the very same window through the chain, since a new one
    // for each alert would make the dimming flicker.
    auto background = VQAlertView::backgroundWindow();
    ASSERT_TRUE(background);
    // This single call carries the whole chain: A comes in, makes way for B, and B makes way for
    // C.
    finish();
    EXPECT_FALSE(shows("A title"));
    EXPECT_FALSE(shows("B title"));
    EXPECT_TRUE(shows("C title")) << "A stepped aside for B, B for C";
    EXPECT_EQ(VQAlertView::backgroundWindow(), background) << "one background for the chain";

    // They come back in reverse order: closing C reveals B, and closing B reveals A.
    ASSERT_TRUE(tapOn("C title", "Cancel"));
    finish();
    EXPECT_TRUE(shows("B title"));
    EXPECT_EQ(VQAlertView::backgroundWindow(), background);
    ASSERT_TRUE(tapOn("B title", "Cancel"));
    finish();
    EXPECT_TRUE(shows("A title"));
    ASSERT_TRUE(tapOn("A title", "Cancel"));
    finish();
    EXPECT_FALSE(shows("A title"));
    EXPECT_TRUE(VQAlertView::sharedQueue().empty());
    EXPECT_FALSE(VQAlertView::backgroundWindow()) << "faded out with the last alert";
    EXPECT_TRUE(background->isHidden());
    // Stepping aside posts the same notification as a tap does, so an observer that counts them
    // sees more than the number of answers.
    EXPECT_EQ(recorder.count(VQAlertViewDidDismissNotification), 5u) << "A and B stepped aside, then three taps";
}

TEST_F(AlertTest, AnAlertShownFromATapWaitsForTheTappedAlertsDismissal)
{
    struct Case {
        const char* from;
        bool fromAction;
    };
    // Both callbacks run while the tap is being handled, before the alert has started to leave,
    // which makes the second show() come at an awkward moment.
    for (const Case& c : {Case{"the item's action", true}, Case{"the delegate's click", false}}) {
        SCOPED_TRACE(c.from);
        VQAlertView::resetForTesting();
        // Made ahead of the tapped alert because the callbacks below capture it; the captured
        // pointer also keeps it alive until then.
        auto next = alert("N");
        auto first = VQAlertView::initWithTitle("T", std::nullopt);
        auto d = std::make_shared<RecordingDelegate>("T", log_);
        // The test's own variable keeps this delegate alive, since it is not made by the alert()
        // helper.
        first->setDelegate(d);
        if (c.fromAction) {
            // The alert has no cancel button, so "Go" is index 0 in the log below.
            first->addButtonWithTitle("Go", VQAlertViewButtonTypeDefault, [next](VQAlertView&) { next->show(); });
        } else {
            first->addButtonWithTitle("Go");
            d->onClick = [next](VQAlertView&, int64_t) { next->show(); };
        }
        first->show();
        finish();
        log_->clear();
        ASSERT_TRUE(tapOn("T", "Go"));
        // Checked before the clock moves, so the tapped alert is still on its way out.
        EXPECT_FALSE(shows("N title")) << "waits while the tapped alert animates out";
        finish();
        EXPECT_TRUE(shows("N title"));
        // The last call of T must come before the first of N, whichever callback asked for N.
        EXPECT_EQ(*log_, (std::vector<std::string>{"T clicked 0", "T willDismiss 0", "T didDismiss 0", "N willPresent",
                                                   "N didPresent"}));
        // An unanimated dismissal clears the screen for the second round.
        next->dismissWithClickedButtonIndex(0, false);
        finish();
    }
}

TEST_F(AlertTest, DismissingAnAlertThatIsNotVisibleOnlyLeavesTheQueue)
{
    fw::testing::NotificationRecorder recorder;
    auto a = alert("A");
    auto b = alert("B");
    a->show();
    b->show(); // waits: A animates in
    finish();  // A steps aside for B
    // Both records are emptied, so that anything found afterwards stems from the dismissal below.
    log_->clear();
    recorder.clear();
    // A already heard of its dismissal when it stepped aside. Taking it out of the queue must not
    // tell the delegate or the observers a second time, even though an animated dismissal is asked
    // for.
    a->dismissWithClickedButtonIndex(0, true);
    EXPECT_TRUE(log_->empty());
    EXPECT_EQ(recorder.entries().size(), 0u);
    EXPECT_EQ(VQAlertView::sharedQueue().size(), 1u);
    // B stays as the queue's only entry, so the right alert was taken out.
    EXPECT_EQ(VQAlertView::sharedQueue().front(), b);
    EXPECT_EQ(Application::sharedApplication()->keyWindow(), app_) << "the key window is given back";
}

TEST_F(AlertTest, AnUnanimatedDismissalCompletesBeforeTheCallReturns)
{
    auto a = alert("A");
    a->show();
    finish();
    auto b = alert("B");
    b->show();
    finish();
    log_->clear();
    b->dismissWithClickedButtonIndex(1, false);
    // The clock has not moved since the call. A's didPresent is missing from the list because its
    // transition in has yet to run.
    EXPECT_EQ(*log_, (std::vector<std::string>{"B willDismiss 1", "B didDismiss 1", "A willPresent"}));
    EXPECT_TRUE(shows("A title")) << "the next alert is on its way in before the call returns";
}

TEST_F(AlertTest, ATapDuringAnyAnimationIsIgnored)
{
    // A raised alert stands outside the queue, so its button can be reached
    // while the normal one animates in and out.
    auto raised = alert("R", {}, std::string("Close"));
    // The level is set before show(), as it decides whether the alert joins the queue and which
    // background it gets.
    raised->setAlertViewWindowLevel(1);
    raised->show();
    finish();
    auto a = alert("A");
    a->show();
    ASSERT_TRUE(VQAlertView::isAnimating());
    log_->clear();
    // The helper's true only says that the touch landed on the button. The empty log says that the
    // alert did nothing with it.
    ASSERT_TRUE(tapOn("R title", "Close"));
    EXPECT_TRUE(log_->empty()) << "ignored while A animates in";
    finish();
    a->dismissWithClickedButtonIndex(0, true); // the raised alert covers A's buttons
    ASSERT_TRUE(VQAlertView::isAnimating());
    // Cleared after the dismissal began, so A's willDismiss is dropped and the final list starts
    // with its didDismiss.
    log_->clear();
    ASSERT_TRUE(tapOn("R title", "Close"));
    EXPECT_TRUE(log_->empty()) << "ignored while A animates out";
    finish();
    EXPECT_TRUE(shows("R title"));
    // The same button works once nothing animates, so the earlier taps were refused for their
    // timing alone.
    ASSERT_TRUE(tapOn("R title", "Close"));
    finish();
    EXPECT_EQ(*log_, (std::vector<std::string>{"A didDismiss 0", "R clicked 0", "R willDismiss 0", "R didDismiss 0"}));
}

TEST_F(AlertTest, EachTransitionEndsInTheShownAlertAndAStyleOutsideTheRangeIsTheFirst)
{
    struct Case {
        int32_t style;
        const char* key; // the panel's keyed animation while it comes in
        bool logged;
    };
    // Styles 0 to 5 are valid. 9 lies outside, so it has to run the animation of style 0 and leave
    // a line in the log. Rows with a null key skip the check for a keyed animation.
    for (const Case& c :
         {Case{0, "bounceAndFade", false}, Case{1, "bouce", false}, Case{2, nullptr, false}, Case{3, nullptr, false},
          Case{4, nullptr, false}, Case{5, "dropdown", false}, Case{9, "bounceAndFade", true}}) {
        SCOPED_TRACE(c.style);
        VQAlertView::resetForTesting();
        log_->clear();
        // The log is emptied in each round, so a message from an earlier row cannot count for this
        // one.
        app_log::resetForTesting();
        auto a = alert("T");
        a->setTransitionStyle(c.style);
        a->show();
        // Looked up straight after show(), since a keyed animation is gone from the layer once it
        // has run.
        if (c.key) {
            EXPECT_TRUE(a->containerView()->layer()->animationForKey(c.key));
        }
        finish();
        EXPECT_EQ(*log_, (std::vector<std::string>{"T willPresent", "T didPresent"}));
        EXPECT_EQ(app_log::textForTesting().find("transition style 9") != std::string::npos, c.logged);
        ASSERT_TRUE(tapOn("T title", "Cancel"));
        finish();
        EXPECT_EQ(log_->back(), "T didDismiss 0");
        // The alert lets go of its window after the transition out, whichever style was used.
        EXPECT_FALSE(a->alertWindow());
    }
}

TEST_F(AlertTest, RotatingDuringTheTransitionInLaysTheAlertOutForTheNewSize)
{
    auto a = alert("R");
    a->show();
    // Makes sure a transition is running, or the rotation would have nothing to cancel.
    ASSERT_FALSE(a->containerView()->layer()->animationKeys().empty());
    // Status bar and device are turned together, and settle() then handles the change without
    // letting the transition run out first.
    Application::sharedApplication()->setStatusBarOrientation(3, false);
    Device::currentDevice().setOrientationForTesting(3);
    driver_.settle();
    EXPECT_TRUE(a->containerView()->layer()->animationKeys().empty()) << "the transition is cancelled";
    const Rect panel = a->containerView()->frame();
    // The 375 by 667 screen is now 667 wide and 375 high, so the panel's centre has to be (333.5,
    // 187.5).
    EXPECT_DOUBLE_EQ(panel.midX(), 667.0 / 2);
    EXPECT_DOUBLE_EQ(panel.midY(), 375.0 / 2);
    finish();
    // Cancelling the transition must not lose the final callback: a delegate that got willPresent
    // still gets didPresent.
    EXPECT_EQ(log_->back(), "R didPresent");
}

TEST_F(AlertTest, ShowFromAnotherThreadHopsToTheMainQueue)
{
    auto a = alert("W");
    // The thread gets its own reference to the alert. It is joined before the check, so the call
    // is known to be over and only the work on the main queue is left.
    std::thread worker([a] { a->show(); });
    worker.join();
    // Nothing has run the main queue since the call, so the alert cannot be showing yet.
    EXPECT_FALSE(shows("W title"));
    finish();
    EXPECT_TRUE(shows("W title"));
    EXPECT_EQ(*log_, (std::vector<std::string>{"W willPresent", "W didPresent"}));
}

TEST_F(AlertTest, CallsFromAnotherThreadAreLoggedAndRefused)
{
    // fromWorker makes the call on the second thread, and unchanged is asked on the main thread.
    // The getters among the calls answer a refusal with a neutral value: an empty queue or no
    // title.
    struct Case {
        const char* call; // as the console names it
        std::function<void(VQAlertView&)> fromWorker;
        std::function<bool(VQAlertView&)> unchanged;
    };
    const Color red = Color::redColor();
    const std::vector<Case> cases{
        {"VQAlertView::dismissWithClickedButtonIndex",
         [](VQAlertView& a) { a.dismissWithClickedButtonIndex(0, false); },
         [this](VQAlertView&) { return driver_.alertWindowShowing("W title") != nullptr; }},
        {"VQAlertView::addButtonWithTitle", [](VQAlertView& a) { EXPECT_EQ(a.addButtonWithTitle("More"), -1); },
         [](VQAlertView& a) { return a.items().size() == 2; }},
        {"VQAlertView::setTitle", [](VQAlertView& a) { a.setTitle(std::string("Other")); },
         [](VQAlertView& a) { return a.title() == "W title"; }},
        {"VQAlertView::setButtonColor", [red](VQAlertView& a) { a.setButtonColor(red); },
         [red](VQAlertView& a) {
             // Looks at the stored colour and at a button already built, because the setter
             // changes both when it is allowed to run.
             return a.buttonColor() != red && a.buttons()[1]->titleColorForState(ControlState::normal) != red;
         }},
        {"VQAlertView::setAlertViewStyle", [](VQAlertView& a) { a.setAlertViewStyle(VQAlertViewStyleTextInput); },
         [](VQAlertView& a) { return a.alertViewStyle() == VQAlertViewStyleDefault; }},
        {"VQAlertView::sharedQueue", [](VQAlertView&) { EXPECT_TRUE(VQAlertView::sharedQueue().empty()); },
         [](VQAlertView&) { return VQAlertView::sharedQueue().size() == 1; }},
        {"VQAlertView::buttonTitleAtIndex", [](VQAlertView& a) { EXPECT_FALSE(a.buttonTitleAtIndex(0)); },
         [](VQAlertView& a) { return a.buttonTitleAtIndex(0) == "Cancel"; }},
        {"VQAlertView::invalidateLayout", [](VQAlertView& a) { a.invalidateLayout(); },
         [](VQAlertView& a) { return !a.isLayoutDirty(); }},
        {"VQAlertViewController::willRotateToInterfaceOrientation",
         [](VQAlertView& a) {
             auto controller = std::dynamic_pointer_cast<VQAlertViewController>(a.alertWindow()->rootViewController());
             // A failed assertion here leaves only this lambda, and the loop below goes on with
             // its remaining checks.
             ASSERT_TRUE(controller);
             controller->willRotateToInterfaceOrientation(3, 0);
         },
         [](VQAlertView& a) { return !a.isLayoutDirty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        VQAlertView::resetForTesting();
        auto a = alert("W");
        a->show();
        finish();
        // The condition has to hold beforehand, or finding it true afterwards would prove nothing.
        ASSERT_TRUE(c.unchanged(*a));
        std::vector<std::string> console;
        // Listens only while the worker runs, so the lines compared below come from the one
        // refused call and not from building or closing the alert.
        fw::SetSystemLogObserver([&console](const std::string& line) { console.push_back(line); });
        std::thread worker([&c, a] { c.fromWorker(*a); });
        worker.join();
        // The observer refers to a list local to this round, so it has to be taken off before that
        // list goes away.
        fw::SetSystemLogObserver(nullptr);
        // Gives work that was wrongly queued instead of refused the chance to run, so the next
        // check would catch it.
        driver_.settle();
        EXPECT_TRUE(c.unchanged(*a)) << "nothing changed";
        // Exactly one line is expected, naming the call that was made.
        EXPECT_EQ(console, (std::vector<std::string>{std::string("Programming error: ") + c.call +
                                                     " called off the main thread; refused"}));
        a->dismissWithClickedButtonIndex(0, false);
        finish();
    }
}

TEST_F(AlertTest, TheAlertsSubviewsAreThePanels)
{
    auto a = alert("S");
    // The panel is built by show(), so before that there is nothing to list.
    EXPECT_TRUE(a->subviews().empty()) << "no panel yet";
    a->show();
    finish();
    auto extra = create<Label>();
    extra->setText("Extra");
    // The extra view is handed to the alert but has to end up in its panel, next to the title and
    // buttons.
    a->addAlertSubview(extra);
    ASSERT_TRUE(a->containerView());
    EXPECT_EQ(a->subviews(), a->containerView()->subviews());
    EXPECT_NE(std::find(a->subviews().begin(), a->subviews().end(), extra), a->subviews().end());
    // The cast picks the list that View itself keeps, which holds just the panel. The alert's own
    // subviews() hides it and gives the panel's content instead.
    EXPECT_EQ(static_cast<View&>(*a).subviews(), (std::vector<std::shared_ptr<View>>{a->containerView()}))
        << "drawing and touches still walk through the panel";
    a->dismissWithClickedButtonIndex(0, false);
    finish();
}

TEST_F(AlertTest, ATapRunsEveryCallbackInOrder)
{
    fw::testing::NotificationRecorder recorder;
    auto a = alert("A");
    std::vector<std::string>& log = *log_;
    // Makes a handler that logs its name and how many notifications had been posted by then. "n0"
    // means none yet, "n1" that only the will-dismiss one was out.
    auto mark = [this, &recorder](const std::string& what) {
        return [this, &recorder, what](VQAlertView&) {
            log_->push_back(what + " n" + std::to_string(recorder.entries().size()));
        };
    };
    // Added after Cancel and OK, so this button has index 2 in the calls below.
    a->addButtonWithTitle("Act", VQAlertViewButtonTypeDefault, mark("action"));
    a->willDismissHandler = mark("willDismissHandler");
    a->didDismissHandler = mark("didDismissHandler");
    a->show();
    finish();
    log.clear();
    recorder.clear();
    ASSERT_TRUE(tapOn("A title", "Act"));
    // Counted before the clock moves: will-dismiss goes out with the tap, did-dismiss only after
    // the transition.
    EXPECT_EQ(recorder.entries().size(), 1u) << "will-dismiss posted at the tap";
    // A transition may be a keyed animation on the layer or one run by the shared animator, so the
    // two counts are added.
    EXPECT_NE(a->containerView()->layer()->animationKeys().size() + Animator::shared().runningCount(), 0u)
        << "the transition out runs";
    finish();
    // The button's action runs first, then the delegate's click. In both halves of the dismissal
    // the handler comes before the matching delegate call, and the notification is posted after
    // the handler.
    EXPECT_EQ(log, (std::vector<std::string>{"action n0", "A clicked 2", "willDismissHandler n0", "A willDismiss 2",
                                             "didDismissHandler n1", "A didDismiss 2"}));
    ASSERT_EQ(recorder.entries().size(), 2u);
    EXPECT_EQ(recorder.entries()[0].notification.name, VQAlertViewWillDismissNotification);
    EXPECT_EQ(recorder.entries()[1].notification.name, VQAlertViewDidDismissNotification);
}

TEST_F(AlertTest, TheLookFollowsTheServiceType)
{
    struct Case {
        int32_t serviceType;
        double width;
        Color titleColor;
        double titleSize;
        bool dividers; // the horizontal one above the buttons
    };
    // Types 1 and 4 give the narrow look: 270 wide, black title of 16 points, a divider. Types 7
    // and 0 give the wide one: 300, white, 20 points, none.
    for (const Case& c : {Case{1, 270, Color::blackColor(), 16, true}, Case{4, 270, Color::blackColor(), 16, true},
                          Case{7, 300, Color::whiteColor(), 20, false}, Case{0, 300, Color::whiteColor(), 20, false}}) {
        SCOPED_TRACE(c.serviceType);
        VQAlertView::resetForTesting();
        // Set before the alert is created, so that everything it builds sees the same type.
        engine_->setServiceType(c.serviceType);
        auto a = alert("L");
        a->show();
        finish();
        EXPECT_EQ(a->containerView()->frame().size.width, c.width);
        EXPECT_EQ(a->titleLabel()->textColor(), c.titleColor);
        EXPECT_EQ(a->titleLabel()->font().pointSize, c.titleSize);
        bool divider = false;
        for (const auto& v : a->containerView()->subviews()) {
            // The tag alone could also fit another kind of divider; the height of 1 picks the one
            // that lies flat.
            divider = divider || (v->tag() == 100 && v->frame().size.height == 1);
        }
        EXPECT_EQ(divider, c.dividers);
        a->dismissWithClickedButtonIndex(0, false);
        finish();
    }
}

TEST_F(AlertTest, WindowsStandAtTheirLevels)
{
    auto normal = alert("N");
    normal->show();
    finish();
    auto raised = alert("P");
    raised->setAlertViewWindowLevel(1);
    raised->show();
    finish();
    // The four levels have to stay in this order: 1985, 1996, 2003, 2004. As the raised alert's
    // background stands above the normal alert, it dims that alert along with the rest of the
    // screen.
    EXPECT_EQ(VQAlertView::backgroundWindow()->windowLevel(), 1985);
    EXPECT_EQ(normal->alertWindow()->windowLevel(), 1996);
    EXPECT_EQ(VQAlertView::passCodeBackgroundWindow()->windowLevel(), 2003);
    EXPECT_EQ(raised->alertWindow()->windowLevel(), 2004);
    EXPECT_TRUE(shows("N title")) << "a raised alert displaces nothing";
    EXPECT_EQ(VQAlertView::sharedQueue().size(), 1u) << "and stays outside the queue";
    ASSERT_TRUE(tapOn("P title", "Cancel"));
    finish();
    // Each kind has a background of its own: closing the raised alert removes its background and
    // leaves the normal alert's alone.
    EXPECT_FALSE(VQAlertView::passCodeBackgroundWindow());
    EXPECT_TRUE(VQAlertView::backgroundWindow());
    EXPECT_EQ(Application::sharedApplication()->keyWindow(), normal->alertWindow())
        << "key again: the window that was key when the raised one began";
}

// A raised alert answers something the user waits on (a dialog hides its
// panel until the answer is read): shown while another alert animates, it
// shows as soon as that animation ends, and one taken back meanwhile never
// shows.
TEST_F(AlertTest, ARaisedAlertShownDuringAnotherAlertsAnimationShowsWhenItEnds)
{
    struct Case {
        const char* during;
        bool takenBack;
    };
    // Covers both kinds of animation that can be in the way, and a raised alert that is withdrawn
    // while it waits.
    for (const Case& c : {Case{"the transition in", false}, Case{"the dismissal after a tap", false},
                          Case{"the transition in", true}}) {
        SCOPED_TRACE(std::string(c.during) + (c.takenBack ? ", taken back" : ""));
        VQAlertView::resetForTesting();
        auto normal = alert("N");
        normal->show();
        // The row's text also chooses the path, so this string and the one in the table have to
        // stay the same.
        if (std::string(c.during) == "the dismissal after a tap") {
            finish();
            ASSERT_TRUE(tapOn("N title", "OK"));
        }
        // Makes sure the raised alert really meets a running animation; otherwise it would show at
        // once.
        ASSERT_TRUE(VQAlertView::isAnimating());
        auto raised = alert("P");
        raised->setAlertViewWindowLevel(1);
        raised->show();
        EXPECT_FALSE(shows("P title")) << "not over an alert on its way";
        if (c.takenBack) {
            // The alert has not been shown yet. Dismissing it must cancel the waiting request, or
            // it would appear after its question was withdrawn.
            raised->dismissWithClickedButtonIndex(0, false);
        }
        // From here on only the waiting request can keep the alert alive, so it has to hold a
        // strong reference.
        raised.reset(); // its caller keeps no reference, as the dialogs keep none
        finish();
        EXPECT_EQ(shows("P title"), !c.takenBack) << driver_.windowTree();
        if (!c.takenBack) {
            ASSERT_TRUE(tapOn("P title", "Cancel"));
            finish();
            EXPECT_FALSE(shows("P title"));
        }
        // In the rows that start with the transition in, the normal alert is still there and has
        // to be closed. After the tap on OK it is already gone.
        if (normal->isVisible()) {
            normal->dismissWithClickedButtonIndex(0, false);
            finish();
        }
    }
}

// An alert that follows the last one at once (shown from its dismissal, or
// while its background still fades) has the dimmed screen behind it too.
TEST_F(AlertTest, AnAlertRightAfterTheLastKeepsTheDimmingBackground)
{
    for (const bool fromDidDismiss : {true, false}) {
        SCOPED_TRACE(fromDidDismiss ? "shown from the last one's dismissal" : "shown during its fade-out");
        VQAlertView::resetForTesting();
        // Made before the first alert because the handler below captures it.
        auto next = alert("B");
        auto first = alert("A");
        if (fromDidDismiss) {
            // The handler runs at the end of the first alert's dismissal, just when the background
            // is about to go because no alert is left.
            first->didDismissHandler = [next](VQAlertView&) { next->show(); };
        }
        first->show();
        finish();
        ASSERT_TRUE(tapOn("A title", "OK"));
        if (!fromDidDismiss) {
            // A short step, long enough for the fade to be under way and too short for it to end.
            driver_.advance(0.1);
            ASSERT_TRUE(VQAlertView::backgroundWindow()) << "still fading out";
            next->show();
        }
        finish();
        ASSERT_TRUE(shows("B title"));
        // Taken after everything has run, so a background that the earlier fade still removed
        // would be null here.
        const auto background = VQAlertView::backgroundWindow();
        ASSERT_TRUE(background) << driver_.windowTree();
        EXPECT_FALSE(background->isHidden());
        // An alpha of 1 shows that the started fade was undone and not merely stopped halfway.
        EXPECT_EQ(background->alpha(), 1);

        ASSERT_TRUE(tapOn("B title", "OK"));
        finish();
        EXPECT_FALSE(VQAlertView::backgroundWindow()) << "gone with the last alert";
        // The test's own reference keeps the window object alive, so being hidden is checked apart
        // from being given up by the alert class.
        EXPECT_TRUE(background->isHidden());
    }
}

TEST_F(AlertTest, AColourSetterReachesTheBuiltButtonsOfItsType)
{
    auto a = VQAlertView::initWithTitle("T", std::nullopt);
    a->addButtonWithTitle("Keep", VQAlertViewButtonTypeCancel, nullptr);
    a->addButtonWithTitle("Go");
    a->addButtonWithTitle("Erase", VQAlertViewButtonTypeDestructive, nullptr);
    // Read before the first change, to show at the end that red was a real change and not the
    // starting colour.
    const Color before = a->buttonColor();
    a->setButtonColor(Color::redColor()); // nothing built yet: only stored
    a->show();
    finish();
    const Color green = Color::colorWithRed(0, 1, 0, 1);
    // Now the buttons exist, so the setter has to change them as well as the stored value. Only
    // "Go", at index 1, is of the default type.
    a->setButtonColor(green);
    EXPECT_EQ(a->buttons()[1]->titleColorForState(ControlState::normal), green);
    // The pressed look is the same colour at an alpha of 0.8, worked out from the new colour and
    // not left from the old one.
    EXPECT_EQ(a->buttons()[1]->titleColorForState(ControlState::highlighted), Color::colorWithRed(0, 1, 0, 0.8));
    // The cancel and destructive buttons keep their own colours, so the setter tells the types
    // apart.
    EXPECT_EQ(a->buttons()[0]->titleColorForState(ControlState::normal), Color::colorWithWhite(0.3, 1));
    EXPECT_EQ(a->buttons()[2]->titleColorForState(ControlState::normal), Color::whiteColor());
    EXPECT_NE(before, Color::redColor());

    std::vector<std::string> console;
    fw::SetSystemLogObserver([&console](const std::string& line) { console.push_back(line); });
    a->buttons()[1]->setNeedsDisplay();
    a->buttons()[1]->displayIfNeeded();
    fw::SetSystemLogObserver(nullptr);
    EXPECT_EQ(console, (std::vector<std::string>{"serviceType:1"}));
    a->dismissWithClickedButtonIndex(0, false);
    finish();
}

TEST_F(AlertTest, ContentIndexesHeightsAndFontLadder)
{
    auto three = VQAlertView::initWithTitle("T", "M", std::weak_ptr<VQAlertViewDelegate>(), "Cancel", {"One", "Two"});
    EXPECT_EQ(three->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(three->buttonTitleAtIndex(1), "One");
    EXPECT_EQ(three->buttonTitleAtIndex(2), "Two");
    // An index past the last button gives no title rather than an error, and asking an alert
    // without input for a text field gives null.
    EXPECT_FALSE(three->buttonTitleAtIndex(3));
    EXPECT_FALSE(three->textFieldAtIndex(0));

    auto small = VQAlertView::initWithTitle("Hi", std::nullopt);
    small->addButtonWithTitle("OK");
    small->show();
    finish();
    EXPECT_EQ(small->containerView()->frame().size.height, 125);
    EXPECT_EQ(small->titleLabel()->frame().origin.y, 12);
    small->dismissWithClickedButtonIndex(0, false);

    auto line = VQAlertView::initWithTitle(std::nullopt, "Short");
    line->addButtonWithTitle("OK");
    line->show();
    finish();
    // A single line of text still gets a label three lines high, so short messages do not make the
    // panel collapse.
    EXPECT_NEAR(line->messageLabel()->frame().size.height, 3 * Font::systemFont(14).lineHeight(), 0.01);
    line->dismissWithClickedButtonIndex(0, false);

    // 0.55 em a character at 18 pt: 21 characters are 207.9 pt wide.
    engine_->setServiceType(7);
    VQAlertView::resetForTesting();
    auto wide = VQAlertView::initWithTitle("T", std::nullopt, std::weak_ptr<VQAlertViewDelegate>(), std::nullopt,
                                           {"ABCDEFGHIJKLMNOPQRSTU", "No"});
    wide->show();
    finish();
    // The font shrinks until the title fits: at 9 points the 21 characters take 21 * 0.55 * 9 =
    // 103.95. "No" needs only 19.8 at 18 points and keeps that size, so each button is fitted by
    // itself.
    EXPECT_EQ(wide->buttons()[0]->titleLabel()->font().pointSize, 9);
    EXPECT_EQ(wide->buttons()[1]->titleLabel()->font().pointSize, 18);
    wide->dismissWithClickedButtonIndex(0, false);
    finish();
}

TEST_F(AlertTest, CompactButtonsStayInsideThePanel)
{
    auto three = VQAlertView::initWithTitle("T", std::nullopt);
    three->addButtonWithTitle("One");
    three->addButtonWithTitle("Two");
    three->addButtonWithTitle("Close", VQAlertViewButtonTypeCancel, nullptr);
    three->show();
    finish();
    const double h = three->containerView()->frame().size.height;
    // The sum places the button's top 127 points above the panel's bottom edge. It is measured
    // from the panel's real height, so a change in the title area does not upset it.
    EXPECT_EQ(three->buttons()[2]->frame().origin.y, h - 44 - 88 + 5) << "the cancel row sits 5 pt lower";
    three->dismissWithClickedButtonIndex(0, false);

    auto five = VQAlertView::initWithTitle("T", std::nullopt);
    for (const char* t : {"1", "2", "3", "4", "5"}) {
        five->addButtonWithTitle(t);
    }
    five->show();
    finish();
    const Rect panel = five->containerView()->bounds();
    // The frames are in the panel's coordinates, so they are compared with its bounds and not with
    // its frame on screen.
    for (const auto& b : five->buttons()) {
        EXPECT_LE(b->frame().maxY(), panel.maxY()) << b->currentTitle().value_or("");
        EXPECT_GE(b->frame().minY(), 0);
    }
    // The tap is hit-tested, so a button hanging out of the panel would be missed. It also closes
    // the alert, which is why no dismissal follows.
    EXPECT_TRUE(tapOn("T", "5")) << "the last one can be reached";
    finish();
}

// An alert with a text field and two buttons, on screen.
std::shared_ptr<VQAlertView> inputAlert(int32_t style)
{
    // No delegate is passed, as these tests look only at the field and the buttons. Cancel is
    // index 0 and "Save" index 1. The style is set before the alert is shown, when the field gets
    // built.
    auto a = VQAlertView::initWithTitle("Name", std::nullopt, std::weak_ptr<VQAlertViewDelegate>(), "Cancel", {"Save"});
    a->setAlertViewStyle(style);
    return a;
}

TEST_F(AlertTest, TheConfirmingButtonFollowsTheResultingText)
{
    {
        // The required style wants something other than blanks: two spaces leave "Save" off, a
        // letter turns it on, and deleting that letter leaves the blanks and turns it off again.
        auto a = inputAlert(VQAlertViewStyleRequiredTextInput);
        a->show();
        finish();
        auto field = a->textFieldAtIndex(0);
        // The button is looked up once and kept, so the later checks follow the same object as the
        // text changes.
        auto save = buttonOn("Name", "Save");
        EXPECT_FALSE(save->isEnabled());
        ASSERT_TRUE(driver_.type(field, "  "));
        EXPECT_FALSE(save->isEnabled()) << "blanks only";
        ASSERT_TRUE(driver_.type(field, "a"));
        EXPECT_TRUE(save->isEnabled());
        ASSERT_TRUE(driver_.deleteBackward(field));
        EXPECT_FALSE(save->isEnabled());
        a->dismissWithClickedButtonIndex(0, false);
        finish();
    }
    {
        auto a = inputAlert(VQAlertViewStyleTextInput);
        a->show();
        finish();
        auto field = a->textFieldAtIndex(0);
        auto save = buttonOn("Name", "Save");
        ASSERT_TRUE(driver_.type(field, "abcd"));
        EXPECT_TRUE(save->isEnabled());
        // Selecting the four characters and deleting once empties the field in a single edit. The
        // button must therefore be judged by the text that results, not by the length of the old
        // text or by one deleted character.
        ASSERT_TRUE(driver_.select(field, TextRange{0, 4}));
        ASSERT_TRUE(driver_.deleteBackward(field));
        EXPECT_EQ(field->text(), "");
        EXPECT_FALSE(save->isEnabled()) << "an empty text cannot be confirmed";
        a->dismissWithClickedButtonIndex(0, false);
        finish();
    }
    {
        // Service type 7 gives the wide look, whose buttons have to react to typing just as the
        // narrow ones do.
        engine_->setServiceType(7);
        VQAlertView::resetForTesting();
        auto a = inputAlert(VQAlertViewStyleWarningTextInput);
        a->show();
        finish();
        auto save = buttonOn("Name", "Save");
        EXPECT_FALSE(save->isEnabled());
        ASSERT_TRUE(driver_.type(a->textFieldAtIndex(0), "x"));
        EXPECT_TRUE(save->isEnabled()) << "the wide look enables it too";
        a->dismissWithClickedButtonIndex(0, false);
        finish();
    }
}

TEST_F(AlertTest, RenamingPutsTheCaretBeforeTheExtensionAndRemindsOfForbiddenCharacters)
{
    auto a = inputAlert(VQAlertViewStyleRenameFile);
    // The names and the reminder are given before show(), so the field can be filled and its caret
    // placed when it appears.
    a->originalFileName = "photo.jpg";
    a->fileNameWithoutExtension = "photo";
    a->invalidInputReminder = "no %@ here";
    a->show();
    finish();
    auto field = a->textFieldAtIndex(0);
    // The test does not place the caret. The slash lands between "photo" and ".jpg", which shows
    // where the alert put it.
    ASSERT_TRUE(driver_.type(field, "/"));
    EXPECT_EQ(field->text(), "photo/.jpg") << "typed before the extension";
    EXPECT_FALSE(a->invalidLabel()->isHidden());
    // The offending character takes the place of "%@" in the reminder.
    EXPECT_EQ(a->invalidLabel()->text(), "no / here");
    // The reminder only informs: a forbidden character does not switch the confirming button off.
    EXPECT_TRUE(buttonOn("Name", "Save")->isEnabled());
    a->dismissWithClickedButtonIndex(0, false);
    finish();
}

TEST_F(AlertTest, OnAPhoneTheAlertMakesRoomForTheKeyboard)
{
    struct Case {
        const char* version;
        int statusBar;
        const char* model;
        double dx;
        double dy;
    };
    // The shift follows the status bar: orientation 1 moves the centre 60 points up, 2 moves it
    // down, 4 to the left and 3 to the right. The iPad row expects none.
    for (const Case& c :
         {Case{"8.0", 1, "Phone", 0, -60}, Case{"8.0", 2, "Phone", 0, 60}, Case{"7.1", 1, "Phone", 0, -60},
          Case{"7.1", 2, "Phone", 0, 60}, Case{"7.1", 4, "Phone", -60, 0}, Case{"7.1", 3, "Phone", 60, 0},
          Case{"8.0", 1, "iPad", 0, 0}}) {
        SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.statusBar) + " " + c.model);
        VQAlertView::resetForTesting();
        // The last round may have left the status bar turned, so every alert is first shown
        // upright.
        Application::sharedApplication()->setStatusBarOrientation(1, false);
        Device::currentDevice().setSystemVersionForTesting(std::string(c.version));
        Device::currentDevice().setModelForTesting(std::string(c.model));
        auto a = inputAlert(VQAlertViewStyleTextInput);
        a->show();
        finish();
        // Turned only after the alert stands, so its place is still that of the upright layout and
        // the new orientation affects just the direction of the shift.
        Application::sharedApplication()->setStatusBarOrientation(c.statusBar, false);
        // Read before typing, because the shift is measured from this point and undone back to it.
        const Point o = a->originalCenter();
        auto field = a->textFieldAtIndex(0);
        ASSERT_TRUE(driver_.type(field, "x"));
        EXPECT_EQ(a->center().x, o.x + c.dx);
        EXPECT_EQ(a->center().y, o.y + c.dy);
        // Return ends the input, so the alert has to go back exactly; a leftover would add up with
        // each use of the field.
        ASSERT_TRUE(driver_.pressReturn(field));
        EXPECT_EQ(a->center().x, o.x);
        EXPECT_EQ(a->center().y, o.y);
        a->dismissWithClickedButtonIndex(0, false);
        finish();
    }
}

TEST_F(AlertTest, SortOptionsSetTheDirectionBeforeTheDelegateReads)
{
    struct Case {
        int32_t openedWith;
        std::optional<int64_t> row;
        size_t button;
        int32_t seen;
    };
    // Picking "Date" gives mode 1 when confirmed with "Up" and 5 with "Down", so here the
    // direction adds 4. The last row picks nothing and is opened with 6; "Up" then gives 0. Of row
    // only its presence matters: the row tapped is found by its text.
    for (const Case& c : {Case{0, 1, 1, 5}, Case{0, 1, 0, 1}, Case{6, std::nullopt, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.openedWith) + " " + std::to_string(c.button));
        VQAlertView::resetForTesting();
        // "Up" is passed as the cancel title and so gets index 0, while "Down" gets index 1. Here
        // both buttons are answers, not a way out.
        auto a = alert("S", {"Down"}, std::string("Up"));
        a->setAlertViewStyle(VQAlertViewStyleSortOptions);
        a->setSortingMode(c.openedWith);
        a->nameString = "Name";
        a->dateString = "Date";
        a->typeString = "Type";
        a->sizeString = "Size";
        a->show();
        finish();
        if (c.row) {
            // The search finds the label with the text; the tap goes to the row that contains it.
            auto row = driver_.find(driver_.alertWindowShowing("S title"), {.text = std::string("Date")})->superview();
            ASSERT_TRUE(row);
            ASSERT_TRUE(driver_.tap(row));
        }
        ASSERT_TRUE(tapOn("S title", c.button == 0 ? "Up" : "Down"));
        // Compares what the delegate read during the click, so a direction applied only after the
        // callback would fail here.
        EXPECT_EQ(delegates_.back()->sortingModeSeen, c.seen);
        finish();
    }
}

TEST_F(AlertTest, TheGradientBackgroundDarkensTowardsTheEdges)
{
    auto a = alert("G");
    a->show();
    finish();
    auto background = VQAlertView::backgroundWindow();
    ASSERT_TRUE(background);
    // Draws the background window alone, so the pixels hold its own alpha and nothing from the
    // windows below or above.
    auto bitmap = fw::cg::ScreenRenderer::renderView(*background, 1);
    ASSERT_TRUE(bitmap);
    const auto centre = bitmap->pixelAt(bitmap->width() / 2, bitmap->height() / 2);
    const auto corner = bitmap->pixelAt(0, 0);
    // The centre is almost clear, and the corner may differ from 191 by up to 13, which leaves
    // room for how the gradient is rounded.
    EXPECT_LT(centre.alpha, 5);
    EXPECT_NEAR(corner.alpha, 191, 13);
}

TEST_F(AlertTest, SnapshotsOfEachLookAndStyle)
{
    struct Case {
        const char* file;
        int32_t serviceType;
        int32_t style;
        int32_t level;
    };
    // The last row uses level 1, so the snapshot also covers a raised alert with its own
    // background.
    for (const Case& c : {Case{"alert-compact.png", 1, VQAlertViewStyleDefault, 0},
                          Case{"alert-wide.png", 7, VQAlertViewStyleDefault, 0},
                          Case{"alert-input.png", 1, VQAlertViewStyleRequiredTextInput, 0},
                          Case{"alert-passcode.png", 1, VQAlertViewStyleTextInput, 1}}) {
        SCOPED_TRACE(c.file);
        VQAlertView::resetForTesting();
        engine_->setServiceType(c.serviceType);
        auto a = VQAlertView::initWithTitle("Delete photo", "The photo is removed from every device.",
                                            std::weak_ptr<VQAlertViewDelegate>(), "Cancel", {"Delete"});
        a->setAlertViewStyle(c.style);
        a->setAlertViewWindowLevel(c.level);
        a->show();
        finish();
        // The whole screen, so the dimming window behind the alert shows.
        auto bitmap = fw::cg::ScreenRenderer::renderScreen(2);
        ASSERT_TRUE(bitmap);
        // 375 points at a scale of 2 make 750 pixels.
        EXPECT_EQ(bitmap->width(), 750u);
        EXPECT_GT(bitmap->pixelAt(2, 2).alpha, 150) << "the corner is dimmed";
        // Pictures are written only when the variable names a folder; without it the size and
        // dimming checks still run.
        if (const char* folder = std::getenv("ZAZ_SNAPSHOT_DIR")) {
            EXPECT_TRUE(fw::cg::writePNG(*bitmap, std::string(folder) + "/" + c.file));
        }
        // Closes the alert so that the next row's picture does not have this one behind it.
        a->dismissWithClickedButtonIndex(0, false);
        finish();
    }
}

} // namespace
} // namespace vq_alert_view_test
