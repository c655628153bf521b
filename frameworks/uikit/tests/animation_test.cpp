/*
 * Checks layer animations and view animations against a manual clock, so each value is read at an
 * exact moment. A fixture puts one view in a visible window; advancing the main loop moves the
 * clock, carries animations forward and runs queued completions. Layer tests add animation objects
 * by key and listen through a delegate, while view tests change properties inside a block and wait
 * for a completion with a finished flag. Both kinds run in one shared animator, whose running
 * count several tests expect back at zero once everything has ended.
 */
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_uikit.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace animation_test {
namespace {

using namespace fw::ui;

// Records every start and stop call it hears.
struct Listener : AnimationDelegate {
    std::vector<std::string> calls;
    void animationDidStart(Animation& a) override { calls.push_back("start " + a.keyPath); }
    void animationDidStop(Animation& a, bool finished) override
    {
        calls.push_back("stop " + a.keyPath + (finished ? " finished" : " interrupted"));
        // Runs after the stop is recorded, for finished and interrupted alike. The cast throws
        // unless the stored type is exactly std::function<void()>, so a bare lambda must be
        // wrapped before it is stored.
        if (auto handler = a.valueForKey("handler")) {
            std::any_cast<std::function<void()>>(*handler)();
        }
    }
};

// A window on the screen holding one view, on a manual clock.
struct AnimationFixture {
    // Declared before the loop, which takes its address: members are built in this order and
    // destroyed in reverse, so the clock outlives the loop.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    std::shared_ptr<Window> window = create<Window>();
    std::shared_ptr<View> view = create<View>();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();

    AnimationFixture()
    {
        // This frame puts the centre at (50, 50), the starting position that the delay check
        // relies on.
        view->setFrame(Rect::make(0, 0, 100, 100));
        window->addSubview(view);
        window->makeKeyAndVisible();
    }

    // Only for key paths that present a double: the result is dereferenced unchecked, and std::get
    // throws for another type such as the Point of position.
    double presented(const std::string& keyPath) const
    {
        return std::get<double>(*view->layer()->presentationValue(keyPath));
    }
};

TEST(LayerAnimationTest, AKeyframeScalePresentsOnTheClockAndStopsOnceWithItsHandler)
{
    AnimationFixture f;
    auto bounce = KeyframeAnimation::withKeyPath("transform.scale");
    bounce->values = {1.2, 1.0};
    bounce->duration = 0.15;
    bounce->delegate = f.listener;
    int handled = 0;
    bounce->setValue("handler", std::function<void()>([&] { ++handled; }));
    f.view->layer()->addAnimation(bounce, "bounce");
    bounce->duration = 9; // the layer runs its own copy

    // Half of 0.15 seconds lies midway between 1.2 and 1.0, so 1.1 is shown while the model stays
    // at 1.0.
    f.main.advance(0.075);
    EXPECT_NEAR(f.presented("transform.scale"), 1.1, 1e-9);
    EXPECT_EQ(std::get<double>(*f.view->layer()->modelValue("transform.scale")), 1.0);
    EXPECT_EQ(f.listener->calls, std::vector<std::string>{"start transform.scale"});
    f.main.advance(0.075);
    // The end was reached by the second 0.075; this extra second would expose a repeated stop or
    // handler call.
    f.main.advance(1);
    EXPECT_EQ(f.listener->calls, (std::vector<std::string>{"start transform.scale", "stop transform.scale finished"}));
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(f.view->layer()->animationKeys().empty());
    EXPECT_EQ(Animator::shared().runningCount(), 0u);
}

TEST(LayerAnimationTest, EveryWayAnAnimationEndsEarlyStopsItOnceNotFinished)
{
    struct Case {
        const char* what;
        std::function<void(AnimationFixture&)> end;
        std::vector<std::string> stops;
    };
    const std::vector<Case> cases = {
        {"replaced under its key",
         [](AnimationFixture& f) {
             // The key decides what is replaced, not the key path: position.x takes the place of
             // the opacity animation, and turn runs on.
             auto again = BasicAnimation::withKeyPath("position.x");
             again->delegate = f.listener;
             f.view->layer()->addAnimation(again, "fade");
         },
         {"stop opacity interrupted"}},
        {"all removed", [](AnimationFixture& f) { f.view->layer()->removeAllAnimations(); },
         {"stop opacity interrupted", "stop transform interrupted"}},
        {"one removed", [](AnimationFixture& f) { f.view->layer()->removeAnimationForKey("turn"); },
         {"stop transform interrupted"}},
        {"view left its window", [](AnimationFixture& f) { f.view->removeFromSuperview(); },
         {"stop opacity interrupted", "stop transform interrupted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationFixture f;
        auto fade = BasicAnimation::withKeyPath("opacity");
        fade->fromValue = 0.0;
        fade->toValue = 1.0;
        fade->duration = 1;
        fade->delegate = f.listener;
        auto turn = BasicAnimation::withKeyPath("transform");
        turn->toValue = AffineTransform::makeRotation(1);
        turn->duration = 1;
        turn->delegate = f.listener;
        f.view->layer()->addAnimation(fade, "fade");
        f.view->layer()->addAnimation(turn, "turn");
        f.main.advance(0.5);
        f.listener->calls.clear();
        c.end(f);
        // Reaches 0.7 of the 1 second that fade and turn last, so a stop of either one seen here
        // cannot be its natural end.
        f.main.advance(0.2);
        std::vector<std::string> stops;
        for (const auto& call : f.listener->calls) {
            if (call.rfind("stop", 0) == 0) {
                stops.push_back(call);
            }
        }
        // What is left ends, finished, at its own end; nothing ends twice.
        f.listener->calls.clear();
        f.main.advance(2);
        for (const auto& call : f.listener->calls) {
            EXPECT_EQ(call.find("interrupted"), std::string::npos) << call;
            // Rewrites an entry such as "stop transform finished" to its interrupted form and
            // looks for it among the early stops; a match would mean that one animation ended
            // twice.
            EXPECT_EQ(std::count(stops.begin(), stops.end(), call.substr(0, call.find(" finished")) + " interrupted"),
                      0);
        }
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(Animator::shared().runningCount(), 0u);
    }
}

TEST(LayerAnimationTest, TheDelegateIsWeakAndOddKeyframesReadNothingOutOfRange)
{
    AnimationFixture f;
    auto odd = KeyframeAnimation::withKeyPath("opacity");
    odd->values = {0.0, 1.0, 0.0};
    odd->keyTimes = {0, 2};               // not one per value: evenly spaced instead
    odd->timingFunctions = {};            // missing: linear
    odd->duration = 1;
    std::weak_ptr<Listener> watch;
    {
        // This block holds the sole strong reference, so the delegate dies at its end unless an
        // animation keeps it.
        auto gone = std::make_shared<Listener>();
        watch = gone;
        odd->delegate = gone;
        f.view->layer()->addAnimation(odd, "odd");
    }
    // Neither the animation nor its running copy keeps the delegate alive.
    EXPECT_TRUE(watch.expired());
    // Three values evenly spaced sit at 0, 0.5 and 1. At 0.25 the opacity is halfway up from 0 to
    // 1, and at 0.75 halfway down again, so 0.5 is shown both times.
    f.main.advance(0.25);
    EXPECT_NEAR(f.presented("opacity"), 0.5, 1e-9);
    f.main.advance(0.5);
    EXPECT_NEAR(f.presented("opacity"), 0.5, 1e-9);
    // An unknown key path is timed and stops, presenting nothing.
    auto other = BasicAnimation::withKeyPath("contentsRect");
    other->delegate = f.listener;
    other->duration = 0.1;
    f.view->layer()->addAnimation(other, "");
    EXPECT_FALSE(f.view->layer()->presentationValue("contentsRect"));
    f.main.advance(1);
    EXPECT_EQ(f.listener->calls, (std::vector<std::string>{"start contentsRect", "stop contentsRect finished"}));
    EXPECT_NEAR(f.presented("opacity"), 1.0, 1e-9); // the model once over
}

TEST(TimingFunctionTest, CurvesRunFromZeroToOne)
{
    for (auto name : {TimingFunction::Name::linear, TimingFunction::Name::easeIn, TimingFunction::Name::easeOut,
                      TimingFunction::Name::easeInEaseOut, TimingFunction::Name::defaultCurve}) {
        const TimingFunction t = TimingFunction::named(name);
        EXPECT_NEAR(t.evaluate(0), 0, 1e-9);
        EXPECT_NEAR(t.evaluate(1), 1, 1e-9);
    }
    EXPECT_NEAR(TimingFunction::named(TimingFunction::Name::linear).evaluate(0.3), 0.3, 1e-9);
    // Easing in lags behind linear time early on and easing out runs ahead; easing both ways is
    // symmetric, so it crosses the middle at 0.5.
    EXPECT_LT(TimingFunction::named(TimingFunction::Name::easeIn).evaluate(0.3), 0.3);
    EXPECT_GT(TimingFunction::named(TimingFunction::Name::easeOut).evaluate(0.3), 0.3);
    EXPECT_NEAR(TimingFunction::named(TimingFunction::Name::easeInEaseOut).evaluate(0.5), 0.5, 1e-6);
}

TEST(ViewAnimationTest, ModelValuesChangeAtOnceAndALaterAnimationEndsTheEarlierOne)
{
    AnimationFixture f;
    f.view->setAlpha(0);
    std::vector<std::string> done;
    View::animate(0.3, [&] { f.view->setAlpha(1); }, [&](bool finished) {
        done.push_back(finished ? "first finished" : "first interrupted");
    });
    EXPECT_EQ(f.view->alpha(), 1); // the model, at once
    f.main.advance(0.15);
    EXPECT_NEAR(f.presented("opacity"), 0.5, 1e-6);
    // Takes over halfway: the model is already 1, but 0.5 is on screen. Starting from the model
    // would make the view flash to full opacity.
    View::animate(0.3, [&] { f.view->setAlpha(0.2); }, [&](bool finished) {
        done.push_back(finished ? "second finished" : "second interrupted");
    });
    f.main.drain();
    EXPECT_EQ(done, std::vector<std::string>{"first interrupted"});
    // The second starts from what was shown.
    EXPECT_NEAR(f.presented("opacity"), 0.5, 1e-6);
    // 0.29 falls just short of the 0.3 seconds and 0.31 in total passes it, so the completion is
    // pinned to the end.
    f.main.advance(0.29);
    EXPECT_EQ(done.size(), 1u);
    f.main.advance(0.02);
    EXPECT_EQ(done, (std::vector<std::string>{"first interrupted", "second finished"}));
    EXPECT_EQ(f.presented("opacity"), 0.2);
}

TEST(ViewAnimationTest, CompletionsRunOnceFromTheMainQueueWhateverEndsThem)
{
    // step runs midway through the animation; results is what the single completion must report.
    struct Case {
        const char* what;
        std::function<void(AnimationFixture&)> step;
        std::vector<bool> results;
    };
    const std::vector<Case> cases = {
        {"the clock passes the end", [](AnimationFixture& f) { f.main.advance(1.5); }, {true}},
        {"removed from its window", [](AnimationFixture& f) { f.view->removeFromSuperview(); }, {false}},
        {"all layer animations removed", [](AnimationFixture& f) { f.view->layer()->removeAllAnimations(); },
         {false}},
        {"finishAll", [](AnimationFixture&) { Animator::shared().finishAll(); }, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationFixture f;
        std::vector<bool> results;
        // Lasts one second after a delay of 0.2, so it ends at 1.2. Two properties change, yet one
        // completion is expected.
        View::animate(1.0, 0.2, AnimationOptions{}, [&] {
            f.view->setCenter({80, 80});
            f.view->setBackgroundColor(Color::redColor());
        }, [&](bool finished) { results.push_back(finished); });
        EXPECT_TRUE(results.empty()); // never inside the call
        EXPECT_EQ(f.view->center(), (Point{80, 80}));
        f.main.advance(0.1); // still in the delay: the old place shows
        EXPECT_EQ(std::get<Point>(*f.view->layer()->presentationValue("position")), (Point{50, 50}));
        // Now at 0.6, which is 0.4 into the run, so the step meets an animation in progress. The
        // first case then adds 1.5 to reach 2.1.
        f.main.advance(0.5);
        c.step(f);
        // Delivers a completion that is still queued and gives a repeated one time to appear.
        f.main.advance(3);
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(Animator::shared().runningCount(), 0u);
    }
    // No change, or no time: finished at the next drain.
    AnimationFixture f;
    std::vector<bool> results;
    View::animate(0.5, [] {}, [&](bool finished) { results.push_back(finished); });
    View::animate(0, [&] { f.view->setAlpha(0.3); }, [&](bool finished) { results.push_back(finished); });
    EXPECT_TRUE(results.empty());
    f.main.drain();
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
}

TEST(ViewAnimationTest, TransitionsMakeTheirChangesBeforeTheCallReturns)
{
    AnimationFixture f;
    auto label = create<Label>();
    label->setText("Uploading");
    f.view->addSubview(label);
    std::vector<bool> done;
    View::transitionWithView(label, 0.4, TransitionOptions{}, [&] { label->setText("Done"); },
                             [&](bool finished) { done.push_back(finished); });
    EXPECT_EQ(label->text(), "Done");
    EXPECT_EQ(label->layer()->animationKeys(), std::vector<std::string>{"transition"});

    auto replacement = create<View>();
    // Takes the label out and puts the replacement in its place within the call, so the label's
    // own transition ends interrupted and reports false first.
    View::transitionFromView(label, replacement, 0.4, TransitionOptions{}, [&](bool finished) {
        done.push_back(finished);
    });
    EXPECT_EQ(f.view->subviews(), std::vector<std::shared_ptr<View>>{replacement});
    EXPECT_EQ(label->superview(), nullptr);
    f.main.advance(0.5);
    // The label's transition ended when it left the window.
    EXPECT_EQ(done, (std::vector<bool>{false, true}));
}

TEST(ViewAnimationTest, FinishAllEndsEverythingInStartOrder)
{
    AnimationFixture f;
    std::vector<std::string> order;
    auto other = create<View>();
    f.window->addSubview(other);
    // The longer animation starts first, so start order and the order of natural ends differ and
    // the test can tell them apart.
    View::animate(5, [&] { other->setAlpha(0.5); }, [&](bool finished) {
        order.push_back(std::string("other ") + (finished ? "finished" : "interrupted"));
    });
    // The new frame moves the centre from (50, 50) to (35, 35) and shrinks the size, so two
    // animations share one completion.
    View::animate(2, [&] { f.view->setFrame(Rect::make(10, 10, 50, 50)); }, [&](bool finished) {
        order.push_back(std::string("view ") + (finished ? "finished" : "interrupted"));
    });
    EXPECT_EQ(Animator::shared().runningCount(), 3u); // opacity, then position and bounds
    // The completions have run by the time this returns, with no drain.
    Animator::shared().finishAll();
    EXPECT_EQ(order, (std::vector<std::string>{"other finished", "view finished"}));
    EXPECT_EQ(Animator::shared().runningCount(), 0u);
    // Passes both original ends, at 2 and 5 seconds, where a leftover would report again.
    f.main.advance(10);
    EXPECT_EQ(order.size(), 2u);
}

} // namespace
} // namespace animation_test
