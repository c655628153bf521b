#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_testing.h"

namespace gestures_test {
namespace {

using namespace fw::ui;
using fw::uidriver::UiDriver;
using S = GestureRecognizerState;

// A view that records the touches it is handed.
class TouchLog : public View {
public:
    std::vector<std::string> phases;
    void touchesBegan(const std::vector<Touch>&) override { phases.push_back("began"); }
    void touchesMoved(const std::vector<Touch>&) override { phases.push_back("moved"); }
    void touchesEnded(const std::vector<Touch>&) override { phases.push_back("ended"); }
    void touchesCancelled(const std::vector<Touch>&) override { phases.push_back("cancelled"); }
};

// What a target saw: the state at each call and the clock then.
struct Seen {
    std::vector<S> states;
    std::vector<double> times;
    void add(GestureRecognizer& r)
    {
        states.push_back(r.state());
        times.push_back(touchTimeNow());
    }
};

// A window holding a 300 x 300 page at (0, 100) that logs its touches.
struct PageScreen : driver_testing::DriverScreen {
    std::shared_ptr<TouchLog> page = create<TouchLog>();

    PageScreen()
    {
        page->setFrame(Rect::make(0, 100, 300, 300));
        window->addSubview(page);
        window->makeKeyAndVisible();
        driver.settle();
    }

    template <class R>
    std::shared_ptr<R> attach(const std::shared_ptr<View>& to, const std::shared_ptr<Seen>& seen)
    {
        auto r = std::make_shared<R>();
        r->addTarget(seen, [](Seen& s, GestureRecognizer& g) { s.add(g); });
        to->addGestureRecognizer(r);
        return r;
    }
};

// The page of a photo viewer: one tap shows the chrome, two taps zoom, and a
// double tap must never also count as one tap.
TEST(GesturesTest, AOneTapWaitingForATwoTapFiresOnlyOnceTheTwoTapFailed)
{
    PageScreen s;
    auto one = std::make_shared<Seen>();
    auto two = std::make_shared<Seen>();
    auto single = s.attach<TapGestureRecognizer>(s.page, one);
    auto twice = s.attach<TapGestureRecognizer>(s.page, two);
    twice->setNumberOfTapsRequired(2);
    single->requireGestureRecognizerToFail(twice);

    ASSERT_TRUE(s.driver.tap(s.page));
    EXPECT_TRUE(one->states.empty()) << "the two-tap may still come";
    s.driver.advance(0.34);
    EXPECT_TRUE(one->states.empty());
    s.driver.advance(0.02);
    EXPECT_EQ(one->states, std::vector<S>{S::ended});
    EXPECT_TRUE(two->states.empty());

    one->states.clear();
    ASSERT_TRUE(s.driver.doubleTap(s.page));
    s.driver.advance(1);
    EXPECT_EQ(two->states, std::vector<S>{S::ended});
    EXPECT_TRUE(one->states.empty());

    // A second tap far from the first is a single tap of its own, and the
    // first is one at once.
    one->states.clear();
    ASSERT_TRUE(s.driver.tapAt(s.page, {50, 50}));
    s.driver.advance(0.1);
    EXPECT_TRUE(one->states.empty());
    ASSERT_TRUE(s.driver.tapAt(s.page, {250, 250}));
    EXPECT_EQ(one->states, std::vector<S>{S::ended});
    s.driver.advance(0.4);
    EXPECT_EQ(one->states, (std::vector<S>{S::ended, S::ended}));
    EXPECT_EQ(two->states, std::vector<S>{S::ended});

    // Two taps too far apart in time are two single taps.
    one->states.clear();
    ASSERT_TRUE(s.driver.tap(s.page));
    s.driver.advance(0.5);
    ASSERT_TRUE(s.driver.tap(s.page));
    s.driver.advance(0.5);
    EXPECT_EQ(one->states, (std::vector<S>{S::ended, S::ended}));
    EXPECT_EQ(two->states, std::vector<S>{S::ended});
}

TEST(GesturesTest, ALongPressBeginsOnTheClockEndsOnTheLiftAndTakesTheTouchFromTheTapAndTheView)
{
    PageScreen s;
    auto press = std::make_shared<Seen>();
    auto tap = std::make_shared<Seen>();
    s.attach<LongPressGestureRecognizer>(s.page, press);
    s.attach<TapGestureRecognizer>(s.page, tap);
    const double start = touchTimeNow();
    ASSERT_TRUE(s.driver.longPress(s.page, 0.6));
    EXPECT_EQ(press->states, (std::vector<S>{S::began, S::ended}));
    ASSERT_EQ(press->times.size(), 2u);
    EXPECT_NEAR(press->times[0] - start, 0.5, 1e-6);
    EXPECT_NEAR(press->times[1] - start, 0.6, 1e-6);
    EXPECT_TRUE(tap->states.empty());
    EXPECT_EQ(s.page->phases, (std::vector<std::string>{"began", "cancelled"}));

    // Lifted before the minimum: no long press; the tap and the view have it.
    s.page->phases.clear();
    press->states.clear();
    ASSERT_TRUE(s.driver.longPress(s.page, 0.3));
    EXPECT_TRUE(press->states.empty());
    EXPECT_EQ(tap->states, std::vector<S>{S::ended});
    EXPECT_EQ(s.page->phases, (std::vector<std::string>{"began", "cancelled"}));
}

// A multi-picture page replaces its pan recogniser for every new set: the
// one replaced loses its action, so a drag moves through one set only once.
TEST(GesturesTest, APanReportsTranslationAndVelocityAndAReplacedRecogniserLosesItsTarget)
{
    PageScreen s;
    struct Viewer {
        std::vector<std::string> calls;
        std::vector<Point> translations;
        Point velocity;
    };
    auto viewer = std::make_shared<Viewer>();
    const auto detectPan = [](const char* name) {
        return [name](Viewer& v, GestureRecognizer& g) {
            auto& pan = static_cast<PanGestureRecognizer&>(g);
            v.calls.push_back(name);
            v.translations.push_back(pan.translationInView(g.view().get()));
            v.velocity = pan.velocityInView(g.view().get());
        };
    };
    auto first = std::make_shared<PanGestureRecognizer>();
    first->addTarget(viewer, detectPan("first"));
    auto other = std::make_shared<Seen>();
    first->addTarget(other, [](Seen& seen, GestureRecognizer& g) { seen.add(g); });
    s.page->addGestureRecognizer(first);

    // The next set: the viewer's action comes off the old recogniser (its
    // other target stays), which then leaves the page.
    first->removeTarget(viewer);
    ASSERT_TRUE(s.driver.pan(s.page, {{0, 30}}, 0.2));
    EXPECT_TRUE(viewer->calls.empty());
    EXPECT_EQ(other->states, (std::vector<S>{S::began, S::ended}));
    s.page->removeGestureRecognizer(first);
    auto second = std::make_shared<PanGestureRecognizer>();
    second->addTarget(viewer, detectPan("second"));
    s.page->addGestureRecognizer(second);

    ASSERT_TRUE(s.driver.pan(s.page, {{100, 0}}, 0.5));
    EXPECT_EQ(viewer->calls, (std::vector<std::string>{"second", "second"})) << "began, ended";
    ASSERT_FALSE(viewer->translations.empty());
    EXPECT_EQ(viewer->translations.back(), (Point{100, 0}));
    EXPECT_NEAR(viewer->velocity.x, 200, 1e-6);
    EXPECT_NEAR(viewer->velocity.y, 0, 1e-6);

    // Moves of 10 pt every 0.1 s: 100 pt/s whatever the length.
    viewer->calls.clear();
    viewer->translations.clear();
    ASSERT_TRUE(s.driver.pan(s.page, {{0, 5}, {0, 15}, {0, 25}, {0, 35}}, 0.4));
    EXPECT_EQ(viewer->calls.size(), 4u) << "began past 10 pt, changed twice, ended";
    EXPECT_EQ(viewer->translations.front(), (Point{0, 15}));
    EXPECT_EQ(viewer->translations.back(), (Point{0, 35}));
    EXPECT_NEAR(viewer->velocity.y, 100, 1e-6);

    // A target that takes the translation back to zero as the drag begins
    // sees only what came after.
    auto resetter = std::make_shared<std::vector<Point>>();
    second->addTarget(resetter, [](std::vector<Point>& seen, GestureRecognizer& g) {
        auto& pan = static_cast<PanGestureRecognizer&>(g);
        if (g.state() == S::began) {
            pan.setTranslation({0, 0}, g.view().get());
        }
        seen.push_back(pan.translationInView(g.view().get()));
    });
    ASSERT_TRUE(s.driver.pan(s.page, {{0, 15}, {0, 25}, {0, 45}}, 0.3));
    EXPECT_EQ(*resetter, (std::vector<Point>{{0, 0}, {0, 10}, {0, 30}, {0, 30}}));
}

TEST(GesturesTest, ATapRecogniserAboveAButtonLeavesTheButtonItsTapAndTakesTheRest)
{
    PageScreen s;
    auto seen = std::make_shared<Seen>();
    s.attach<TapGestureRecognizer>(s.page, seen);
    auto button = create<Button>();
    button->setFrame(Rect::make(20, 20, 100, 44));
    s.page->addSubview(button);
    std::vector<std::string> events;
    button->addTarget([&](Control&) { events.push_back("touchUpInside"); }, ControlEvent::touchUpInside);

    ASSERT_TRUE(s.driver.tap(button));
    EXPECT_EQ(events, std::vector<std::string>{"touchUpInside"});
    EXPECT_TRUE(seen->states.empty());

    ASSERT_TRUE(s.driver.tapAt(s.page, {200, 200}));
    EXPECT_EQ(seen->states, std::vector<S>{S::ended});
    EXPECT_EQ(s.page->phases, (std::vector<std::string>{"began", "cancelled"}));

    // A long press is no tap: the recogniser above may take it.
    auto press = std::make_shared<Seen>();
    s.attach<LongPressGestureRecognizer>(s.page, press);
    events.clear();
    ASSERT_TRUE(s.driver.longPress(button));
    EXPECT_EQ(press->states, (std::vector<S>{S::began, S::ended}));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(button->isHighlighted());
}

TEST(GesturesTest, TheControlsThatKeepTheirOwnTapFromARecogniserAbove)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Control>()> make;
        bool recogniserFires;
    };
    const std::vector<Case> cases = {
        {"switch", [] { return std::static_pointer_cast<Control>(create<Switch>()); }, false},
        {"segmented control",
         [] { return std::static_pointer_cast<Control>(create<SegmentedControl>(std::vector<std::string>{"a", "b"})); },
         false},
        {"page control",
         [] {
             auto pages = create<PageControl>();
             pages->setNumberOfPages(3);
             return std::static_pointer_cast<Control>(pages);
         },
         false},
        {"disabled button",
         [] {
             auto button = create<Button>();
             button->setEnabled(false);
             return std::static_pointer_cast<Control>(button);
         },
         true},
        {"plain control", [] { return create<Control>(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageScreen s;
        auto seen = std::make_shared<Seen>();
        s.attach<TapGestureRecognizer>(s.page, seen);
        std::shared_ptr<Control> control = c.make();
        control->setFrame(Rect::make(20, 20, 120, 40));
        s.page->addSubview(control);
        int ups = 0;
        control->addTarget([&](Control&) { ++ups; }, ControlEvent::touchUpInside);
        ASSERT_TRUE(s.driver.tapAt(s.page, {80, 40}));
        EXPECT_EQ(seen->states.size(), c.recogniserFires ? 1u : 0u);
        EXPECT_EQ(ups, c.recogniserFires ? 0 : 1);
    }
}

// The download gauge's tap toggles the chrome, but its delegate keeps the
// cancel button's touches from it.
TEST(GesturesTest, TheDelegateIsAskedOncePerTouchWhetherTheRecogniserMayHaveIt)
{
    PageScreen s;
    struct Gauge : GestureRecognizerDelegate {
        std::shared_ptr<View> cancel;
        int asked = 0;
        bool shouldReceiveTouch(GestureRecognizer&, const Touch& touch) override
        {
            ++asked;
            return touch.view.lock() != cancel;
        }
    };
    auto gauge = std::make_shared<Gauge>();
    auto cancelButton = create<Button>();
    cancelButton->setFrame(Rect::make(250, 10, 40, 40));
    s.page->addSubview(cancelButton);
    gauge->cancel = cancelButton;
    int cancels = 0;
    cancelButton->addTarget([&](Control&) { ++cancels; }, ControlEvent::touchUpInside);
    auto seen = std::make_shared<Seen>();
    auto tap = s.attach<TapGestureRecognizer>(s.page, seen);
    tap->setDelegate(gauge);

    ASSERT_TRUE(s.driver.tap(cancelButton));
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(seen->states.empty());
    ASSERT_TRUE(s.driver.pan(s.page, {{2, 1}, {3, 2}}, 0.1));
    EXPECT_EQ(seen->states, std::vector<S>{S::ended}) << "a finger that stays within 10 pt taps";
    EXPECT_EQ(gauge->asked, 2);

    // A delegate that refuses the start: the recogniser fails and the view
    // keeps its touch.
    struct Refuses : GestureRecognizerDelegate {
        bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return false; }
    };
    auto refuses = std::make_shared<Refuses>();
    tap->setDelegate(refuses);
    s.page->phases.clear();
    ASSERT_TRUE(s.driver.tap(s.page));
    EXPECT_EQ(seen->states, std::vector<S>{S::ended});
    EXPECT_EQ(s.page->phases, (std::vector<std::string>{"began", "ended"}));
}

// A recogniser that delays the view's touches: the view sees the tap only
// once the double tap can no longer come, and nothing of a double tap.
TEST(GesturesTest, DelayedTouchesReachTheViewWhenTheRecogniserFailsAndNeverWhenItRecognises)
{
    PageScreen s;
    auto seen = std::make_shared<Seen>();
    auto twice = s.attach<TapGestureRecognizer>(s.page, seen);
    twice->setNumberOfTapsRequired(2);
    twice->setDelaysTouchesBegan(true);
    ASSERT_TRUE(s.driver.tap(s.page));
    EXPECT_TRUE(s.page->phases.empty());
    s.driver.advance(0.4);
    EXPECT_EQ(s.page->phases, (std::vector<std::string>{"began", "ended"}));
    s.page->phases.clear();
    ASSERT_TRUE(s.driver.doubleTap(s.page));
    s.driver.advance(0.4);
    EXPECT_EQ(seen->states, std::vector<S>{S::ended});
    EXPECT_TRUE(s.page->phases.empty());
}

// Two recognisers on one finger: the first to recognise makes the other
// fail, unless a delegate lets both go on.
TEST(GesturesTest, RecognisersOnOneFingerExcludeEachOtherUnlessTheDelegateAllowsBoth)
{
    struct Both : GestureRecognizerDelegate {
        bool allow = false;
        bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override { return allow; }
    };
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        PageScreen s;
        auto both = std::make_shared<Both>();
        both->allow = allow;
        auto panSeen = std::make_shared<Seen>();
        auto pressSeen = std::make_shared<Seen>();
        auto pan = s.attach<PanGestureRecognizer>(s.page, panSeen);
        auto press = s.attach<LongPressGestureRecognizer>(s.window, pressSeen);
        press->setAllowableMovement(100);
        pan->setDelegate(both);
        // Held past the press's minimum, then dragged 40 pt.
        ASSERT_TRUE(s.driver.pan(s.page, {{0, 2}, {0, 40}}, 1.2));
        EXPECT_EQ(pressSeen->states.front(), S::began);
        EXPECT_EQ(panSeen->states.empty(), !allow);
        EXPECT_EQ(pressSeen->states.back(), S::ended);
    }
}

TEST(GesturesTest, ASwipeIsFiftyPointsOneWayWithinHalfASecond)
{
    struct Case {
        unsigned recognised;
        unsigned swiped;
        bool fires;
    };
    const std::vector<Case> cases = {
        {SwipeRight, SwipeRight, true},
        {SwipeRight, SwipeLeft, false},
        {SwipeLeft | SwipeUp, SwipeUp, true},
        {SwipeDown, SwipeUp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swiped);
        PageScreen s;
        auto seen = std::make_shared<Seen>();
        s.attach<SwipeGestureRecognizer>(s.page, seen)->setDirection(c.recognised);
        ASSERT_TRUE(s.driver.swipe(s.page, c.swiped));
        EXPECT_EQ(seen->states, c.fires ? std::vector<S>{S::ended} : std::vector<S>{});
    }
    // The same distance spread over a second is a drag, not a swipe.
    PageScreen s;
    auto seen = std::make_shared<Seen>();
    s.attach<SwipeGestureRecognizer>(s.page, seen);
    ASSERT_TRUE(s.driver.pan(s.page, {{20, 0}, {40, 0}, {60, 0}, {80, 0}}, 1.0));
    EXPECT_TRUE(seen->states.empty());
}

// Recognisers outlive their owners: nothing fires into one that is gone
// (the sanitizer sees any call into freed memory), and a recogniser dropped
// with its view lets the long press's clock run out harmlessly.
// Two fingers about the page's middle, moved to the spreads given one step
// of 0.1 s apart, then the last step's phase for both (or the first finger
// only when `oneLifts`).
TEST(GesturesTest, APinchScalesByTheFingersDistanceAndEndsWhenAFingerLifts)
{
    struct Case {
        const char* name;
        std::vector<double> spreads; // the first is where the fingers go down
        TouchPhase last;
        bool oneLifts;
        std::vector<S> states;
        double scale;    // at the last call
        double velocity; // at the last call, scale per second
    };
    const Case cases[] = {
        {"apart to twice the distance", {100, 102, 150, 200}, TouchPhase::ended, false,
         {S::began, S::changed, S::ended}, 2, 5},
        {"together to half", {200, 150, 100}, TouchPhase::ended, false, {S::began, S::changed, S::ended}, 0.5, -2.5},
        {"one finger lifts first", {100, 120}, TouchPhase::ended, true, {S::began, S::ended}, 1.2, 2},
        {"within the threshold", {100, 102, 97}, TouchPhase::ended, false, {}, 0, 0},
        {"cancelled", {100, 130}, TouchPhase::cancelled, false, {S::began, S::cancelled}, 1.3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageScreen s;
        auto seen = std::make_shared<Seen>();
        auto pinch = s.attach<PinchGestureRecognizer>(s.page, seen);
        double scale = 0;
        double velocity = 0;
        double middle = 0;
        pinch->addTarget(seen, [&](Seen&, GestureRecognizer&) {
            scale = pinch->scale();
            velocity = pinch->velocity();
            middle = pinch->locationInView(s.page.get()).x;
        });
        std::vector<Touch> fingers(2);
        fingers[0].identifier = 7101;
        fingers[1].identifier = 7102;
        const auto send = [&](TouchPhase phase, double spread, size_t count) {
            fingers[0].locationInWindow = {150 - spread / 2, 250};
            fingers[1].locationInWindow = {150 + spread / 2, 250};
            for (auto& f : fingers) {
                f.phase = phase;
                f.timestamp = touchTimeNow();
            }
            s.window->sendEvent(std::vector<Touch>(fingers.begin(), fingers.begin() + static_cast<long>(count)));
        };
        send(TouchPhase::began, c.spreads.front(), 2);
        for (size_t i = 1; i < c.spreads.size(); ++i) {
            s.driver.advance(0.1);
            send(TouchPhase::moved, c.spreads[i], 2);
        }
        send(c.last, c.spreads.back(), c.oneLifts ? 1 : 2);
        EXPECT_EQ(seen->states, c.states);
        if (!c.states.empty()) {
            EXPECT_NEAR(scale, c.scale, 1e-9);
            EXPECT_NEAR(velocity, c.velocity, 1e-9);
            EXPECT_NEAR(middle, 150, 1e-9) << "the fingers' middle";
        }
        if (c.oneLifts) {
            // The other finger's moves after the end start nothing.
            send(TouchPhase::moved, 300, 2);
            EXPECT_EQ(seen->states.size(), c.states.size());
            send(TouchPhase::ended, 300, 2);
        }
        EXPECT_EQ(pinch->state(), S::possible);
        EXPECT_DOUBLE_EQ(pinch->scale(), 1) << "a new pinch starts at 1";
    }
}

// The scale a target sets is where the fingers' later moves carry on from.
TEST(GesturesTest, APinchScaleSetByTheTargetIsWhereTheNextMoveCarriesOn)
{
    PageScreen s;
    auto seen = std::make_shared<Seen>();
    auto pinch = s.attach<PinchGestureRecognizer>(s.page, seen);
    std::vector<double> scales;
    pinch->addTarget(seen, [&](Seen&, GestureRecognizer& r) {
        scales.push_back(pinch->scale());
        if (r.state() == S::began) {
            pinch->setScale(1);
        }
    });
    std::vector<Touch> fingers{Touch{.identifier = 7201}, Touch{.identifier = 7202}};
    for (const auto& [phase, spread] : {std::pair{TouchPhase::began, 100.0}, std::pair{TouchPhase::moved, 110.0},
                                         std::pair{TouchPhase::moved, 220.0}, std::pair{TouchPhase::ended, 220.0}}) {
        s.driver.advance(0.1);
        fingers[0].locationInWindow = {150 - spread / 2, 250};
        fingers[1].locationInWindow = {150 + spread / 2, 250};
        for (auto& f : fingers) {
            f.phase = phase;
            f.timestamp = touchTimeNow();
        }
        s.window->sendEvent(fingers);
    }
    ASSERT_EQ(scales.size(), 3U);
    EXPECT_NEAR(scales[0], 1.1, 1e-9);
    EXPECT_NEAR(scales[1], 2, 1e-9) << "220 over the 110 the scale was set at";
    EXPECT_NEAR(scales[2], 2, 1e-9);
}

TEST(GesturesTest, NothingFiresIntoAnOwnerOrARecogniserThatIsGone)
{
    PageScreen s;
    auto owner = std::make_shared<Seen>();
    s.attach<TapGestureRecognizer>(s.page, owner);
    owner.reset();
    ASSERT_TRUE(s.driver.tap(s.page));

    auto press = std::make_shared<Seen>();
    auto gone = create<View>();
    gone->setFrame(Rect::make(0, 0, 100, 100));
    s.page->addSubview(gone);
    s.attach<LongPressGestureRecognizer>(gone, press);
    // The finger goes down, the view and its recogniser go away, the clock
    // passes the press's minimum.
    Touch finger{.phase = TouchPhase::began, .locationInWindow = {50, 150}, .identifier = 7001};
    finger.timestamp = touchTimeNow();
    s.window->sendEvent({finger});
    gone->removeFromSuperview();
    gone.reset();
    s.driver.advance(1);
    EXPECT_TRUE(press->states.empty());
    finger.phase = TouchPhase::ended;
    s.window->sendEvent({finger});
    // The first tap went to the tap recogniser (with no target left); the
    // finger stays with the view it went down on, gone or not.
    EXPECT_EQ(s.page->phases, (std::vector<std::string>{"began", "cancelled", "began"}));
}

TEST(GesturesTest, ATouchEndingFarOutsideAButtonIsATouchUpOutside)
{
    struct Case {
        double beyond; // how far past the right edge the finger lifts
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {80, {"touchDown", "touchUpOutside"}},
        {60, {"touchDown", "touchUpInside"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beyond);
        PageScreen s;
        auto button = create<Button>();
        button->setFrame(Rect::make(20, 20, 100, 44));
        s.page->addSubview(button);
        std::vector<std::string> events;
        button->addTarget([&](Control&) { events.push_back("touchDown"); }, ControlEvent::touchDown);
        button->addTarget([&](Control&) { events.push_back("touchUpInside"); }, ControlEvent::touchUpInside);
        button->addTarget([&](Control&) { events.push_back("touchUpOutside"); }, ControlEvent::touchUpOutside);
        bool highlightedOutside = false;
        button->addTarget([&](Control& b) { highlightedOutside = b.isHighlighted(); }, ControlEvent::touchUpOutside);
        ASSERT_TRUE(s.driver.pan(button, {{50 + c.beyond, 0}}, 0.2));
        EXPECT_EQ(events, c.expected);
        EXPECT_FALSE(highlightedOutside);
        EXPECT_FALSE(button->isHighlighted());
    }
}

} // namespace
} // namespace gestures_test
