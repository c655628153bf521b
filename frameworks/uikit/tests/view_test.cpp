/*
 * Exercises the view tree and the views built on it: geometry, hit testing, subview order, layout,
 * thread checks, appearance defaults, label sizing and image animation. Each test first sets up a
 * main loop and a screen, then makes views with create and reads the results back through public
 * getters. Geometry tests share one model, in which centre and bounds are stored facts and the
 * frame follows from them and the transform. The animation test drives time by hand through a
 * clock passed to the main loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace view_test {
namespace {

using namespace fw::ui;

// Compares by field with a small tolerance, because turns by pi / 2 and shares such as 100 / 7 are
// not exact in floating point.
void expectNear(const Rect& actual, const Rect& expected)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-6);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-6);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-6);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-6);
}

TEST(ViewTest, AQuarterTurnSwapsTheFrameAroundTheSameCentre)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto v = create<View>();
    v->setFrame(Rect::make(0, 0, 400, 300));
    v->setTransform(AffineTransform::makeRotation(std::numbers::pi / 2));
    // The centre stays at (200, 150) while the outline becomes 300 by 400, so the origin is (200 -
    // 150, 150 - 200) = (50, -50). The bounds keep the unturned size.
    expectNear(v->frame(), Rect::make(50, -50, 300, 400));
    EXPECT_EQ(v->center(), (Point{200, 150}));
    EXPECT_EQ(v->bounds().size, (Size{400, 300}));
    EXPECT_EQ(v->layer()->position(), v->center());

    // A frame set under the turn sets the centre and size as if unturned.
    fw::testing::ConsoleCapture console;
    // The rect is read as if there were no turn: centre (50, 25) and size 100 by 50, with a
    // console line to tell the caller that the frame was set under a transform.
    v->setFrame(Rect::make(0, 0, 100, 50));
    EXPECT_EQ(v->center(), (Point{50, 25}));
    EXPECT_EQ(v->bounds().size, (Size{100, 50}));
    EXPECT_TRUE(console.contains("frame set under a transform"));
}

TEST(ViewTest, AutoresizingFollowsThePlatformsResults)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    // A child at (10, 20, 30, 40) in 100 x 100, which becomes 200 x 150:
    // the change goes to the flexible parts in proportion to their lengths.
    const struct {
        // Across, the child has left 10, width 30 and right 60, and 100 points to share. Left and
        // width flexible split it 10 : 30, giving 10 + 25 = 35 and 30 + 75 = 105. Down, it has top
        // 20, height 40 and bottom 40, and 50 points to share. Height and bottom split it evenly,
        // giving 40 + 25 = 65. With no flexible part on an axis the far margin takes the change,
        // so the empty mask matches the right margin or bottom margin case.
        unsigned mask;
        Rect expected;
    } cases[] = {
        {AutoresizingNone, Rect::make(10, 20, 30, 40)},
        {AutoresizingFlexibleLeftMargin, Rect::make(110, 20, 30, 40)},
        {AutoresizingFlexibleWidth, Rect::make(10, 20, 130, 40)},
        {AutoresizingFlexibleRightMargin, Rect::make(10, 20, 30, 40)},
        {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleWidth, Rect::make(35, 20, 105, 40)},
        {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin, Rect::make(10 + 100.0 / 7, 20, 30, 40)},
        {AutoresizingFlexibleWidth | AutoresizingFlexibleRightMargin, Rect::make(10, 20, 30 + 100.0 / 3, 40)},
        {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleWidth | AutoresizingFlexibleRightMargin,
         Rect::make(20, 20, 60, 40)},
        {AutoresizingFlexibleTopMargin, Rect::make(10, 70, 30, 40)},
        {AutoresizingFlexibleHeight, Rect::make(10, 20, 30, 90)},
        {AutoresizingFlexibleBottomMargin, Rect::make(10, 20, 30, 40)},
        {AutoresizingFlexibleTopMargin | AutoresizingFlexibleHeight, Rect::make(10, 20 + 50.0 / 3, 30, 40 + 100.0 / 3)},
        {AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin, Rect::make(10, 20 + 50.0 / 3, 30, 40)},
        {AutoresizingFlexibleHeight | AutoresizingFlexibleBottomMargin, Rect::make(10, 20, 30, 65)},
        {AutoresizingFlexibleTopMargin | AutoresizingFlexibleHeight | AutoresizingFlexibleBottomMargin,
         Rect::make(10, 30, 30, 60)},
        {AutoresizingFlexibleWidth | AutoresizingFlexibleHeight, Rect::make(10, 20, 130, 90)},
    };
    auto parent = create<View>();
    parent->setFrame(Rect::make(0, 0, 100, 100));
    // Children are kept in the order of the cases, so index i pairs each child with its expected
    // frame after the single resize.
    std::vector<std::shared_ptr<View>> children;
    for (const auto& c : cases) {
        auto child = create<View>();
        child->setFrame(Rect::make(10, 20, 30, 40));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        children.push_back(child);
    }
    // The masks act on the change from the parent's old size to its new one, so the children must
    // be attached with their starting frames before this call.
    parent->setFrame(Rect::make(0, 0, 200, 150));
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(cases[i].mask);
        expectNear(children[i]->frame(), cases[i].expected);
    }
    // Not when the superview says so.
    parent->setAutoresizesSubviews(false);
    parent->setFrame(Rect::make(0, 0, 100, 100));
    // Child 2 has a flexible width and grew to 130 in the first resize; it keeps that width while
    // the parent shrinks back to 100.
    expectNear(children[2]->frame(), Rect::make(10, 20, 130, 40));
}

TEST(ViewTest, HitTestingSkipsHiddenTransparentAndNonInteractiveViewsLastSubviewFirst)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto root = create<View>();
    root->setFrame(Rect::make(0, 0, 300, 300));
    auto below = create<View>();
    below->setFrame(Rect::make(0, 0, 100, 100));
    auto above = create<View>();
    above->setFrame(Rect::make(50, 50, 100, 100));
    root->addSubview(below);
    root->addSubview(above);
    // The two subviews overlap between 50 and 100 on both axes, so (60, 60) lies in both and the
    // one added last wins. A point in neither falls to the root, and one outside the root hits
    // nothing.
    EXPECT_EQ(root->hitTest({60, 60}), above);
    EXPECT_EQ(root->hitTest({10, 10}), below);
    EXPECT_EQ(root->hitTest({250, 250}), root);
    EXPECT_EQ(root->hitTest({301, 0}), nullptr);

    // Each change must take the upper view out of the running at (60, 60), and its undo must put
    // it back, so that every case starts from the same state.
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<void()> undo;
    } cases[] = {
        {"hidden", [&] { above->setHidden(true); }, [&] { above->setHidden(false); }},
        {"alpha 0.01", [&] { above->setAlpha(0.01); }, [&] { above->setAlpha(1); }},
        {"not interactive", [&] { above->setUserInteractionEnabled(false); },
         [&] { above->setUserInteractionEnabled(true); }},
        {"sent to the back", [&] { root->sendSubviewToBack(above); }, [&] { root->bringSubviewToFront(above); }},
    };
    // An alpha of 0.01 already counts as transparent here, though it is not zero.
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(root->hitTest({60, 60}), below) << c.what;
        c.undo();
        EXPECT_EQ(root->hitTest({60, 60}), above) << c.what;
    }
    // Scrolled content: the bounds origin moves what is under a point.
    root->setBounds(Rect::make(0, 50, 300, 300));
    // The root now shows y from 50 to 350, so y = 10 lies outside its bounds and no subview is
    // asked, even though one still covers that point in the root's coordinates.
    EXPECT_EQ(root->hitTest({10, 10}), nullptr);
    EXPECT_EQ(root->hitTest({10, 60}), below);
    // Going down into a subview takes off its frame origin: (60 - 50, 60 - 50). With a null target
    // the point goes out through the root, whose bounds origin is taken off instead: (60, 60 -
    // 50).
    EXPECT_EQ(root->convertPointTo({60, 60}, above.get()), (Point{10, 10}));
    EXPECT_EQ(root->convertPointTo({60, 60}, nullptr), (Point{60, 10}));
}

TEST(ViewTest, ConversionsGoThroughTransformsAndTheWindow)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto window = create<Window>();
    auto outer = create<View>();
    outer->setFrame(Rect::make(10, 20, 100, 100));
    auto inner = create<View>();
    inner->setFrame(Rect::make(5, 5, 20, 10));
    outer->addSubview(inner);
    window->addSubview(outer);
    // Origins add up on the way out: (5 + 10, 5 + 20) = (15, 25). A null view stands for the
    // window's coordinates, and the next line goes back the same way.
    EXPECT_EQ(inner->convertPointTo({0, 0}, nullptr), (Point{15, 25}));
    EXPECT_EQ(inner->convertPointFrom({15, 25}, nullptr), (Point{0, 0}));
    // Without a transform on the inner view, its bounds seen from its superview are exactly its
    // frame.
    EXPECT_EQ(inner->convertRectTo(inner->bounds(), outer.get()), inner->frame());
    EXPECT_EQ(inner->window(), window);
    outer->setTransform(AffineTransform::makeScale(2, 2));
    // Scaled about its centre (60, 70): (5, 5) lies (-45, -45) from outer's middle.
    EXPECT_EQ(inner->convertPointTo({0, 0}, nullptr), (Point{60 - 90, 70 - 90}));
}

TEST(ViewTest, SubviewOrderMovesAndCallsInThePlatformsOrder)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    // Logs the move callbacks as they arrive. The log pointer must be set before the view is added
    // anywhere, since each callback writes through it unchecked.
    struct Watched : View {
        std::vector<std::string>* log = nullptr;
        void willMoveToSuperview(const std::shared_ptr<View>& s) override
        {
            log->push_back(s ? "will move" : "will leave");
        }
        void didMoveToSuperview() override { log->push_back("did move"); }
        // Asks for the window inside the callback, so it also checks that the window link is
        // already updated when the call comes.
        void didMoveToWindow() override { log->push_back(window() ? "in window" : "out of window"); }
    };
    // Declared before the views so that it outlives them, as the watched view holds a bare pointer
    // to it.
    std::vector<std::string> log;
    auto window = create<Window>();
    auto a = create<View>(), b = create<View>(), c = create<View>();
    auto w = create<Watched>();
    w->log = &log;
    window->addSubview(a);
    window->addSubview(b);
    window->insertSubview(c, 0);
    // Inserting c at 0 gives c, a, b; placing w just above c gives c, w, a, b. Above means later
    // in the list, which is also nearer the front.
    window->insertSubviewAbove(w, c);
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{c, w, a, b}));
    window->insertSubview(w, 4); // a reorder: no move calls
    window->bringSubviewToFront(w);
    window->insertSubviewAbove(w, c);
    // With w first at the end and then back above c, the order is c, w, a, b again; moving b below
    // c gives b, c, w, a.
    window->insertSubviewBelow(b, c);
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{b, c, w, a}));
    window->bringSubviewToFront(b);
    window->sendSubviewToBack(a);
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{a, c, w, b}));
    w->removeFromSuperview();
    // One set of calls for joining and one for leaving: the reorders in between add nothing.
    // Leaving is announced with a null superview, and the window callback comes last both times.
    EXPECT_EQ(log, (std::vector<std::string>{"will move", "did move", "in window", "will leave", "did move",
                                             "out of window"}));
}

TEST(ViewTest, LayoutRunsWhereMarkedAndNamedConstantsMarkTheirView)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    // A screen's own rule: the constant is the child's top.
    struct Screenish : View {
        std::shared_ptr<View> child = std::make_shared<View>();
        int layouts = 0;
        void layoutSubviews() override
        {
            ++layouts;
            // Looks the constraint up on every pass and uses it unchecked, while an unknown name
            // gives null. The constraint must therefore be added before the first layout.
            child->setFrame(Rect::make(0, constraintNamed("top")->constant(), bounds().size.width, 10));
        }
    };
    auto s = create<Screenish>();
    s->addSubview(s->child);
    s->setFrame(Rect::make(0, 0, 320, 480));
    s->addConstraint(LayoutConstraint::make("top", 64));
    s->layoutIfNeeded();
    EXPECT_EQ(s->child->frame(), Rect::make(0, 64, 320, 10));
    s->layoutIfNeeded();
    // The second call found nothing marked and did no work. Setting the child's frame inside the
    // pass did not mark the parent again either, or this count would be 2.
    EXPECT_EQ(s->layouts, 1);
    // Changing the constant is enough to mark the view that owns the constraint; no separate call
    // asks for layout.
    s->constraintNamed("top")->setConstant(20);
    EXPECT_TRUE(s->needsLayout());
    s->layoutIfNeeded();
    EXPECT_EQ(s->child->frame(), Rect::make(0, 20, 320, 10));
    EXPECT_EQ(s->layouts, 2);
    EXPECT_EQ(s->constraintNamed("bottom"), nullptr);

    // Only the difference is checked, because the set-up above may already have asked for drawing.
    const auto before = s->displayRequests();
    s->setNeedsDisplay();
    EXPECT_TRUE(s->needsDisplay());
    EXPECT_EQ(s->displayRequests(), before + 1);
}

TEST(ViewTest, APropertySetFromAWorkerThreadIsRefusedAndLogged)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::ConsoleCapture console;
    auto v = create<Label>();
    v->setText("before");
    v->setAlpha(0.5);
    // Tries a view property, a label property, the frame and a layer property, since each setter
    // has to refuse on its own.
    std::thread worker([&] {
        v->setAlpha(1);
        v->setText("after");
        v->setFrame(Rect::make(1, 2, 3, 4));
        v->layer()->setCornerRadius(4);
    });
    // The join comes before any getter, so all the worker's attempts are over and the main thread
    // reads without a race.
    worker.join();
    EXPECT_EQ(v->alpha(), 0.5);
    EXPECT_EQ(v->text(), "before");
    // No frame was ever set on the main thread, so a refused call leaves the default empty rect.
    EXPECT_EQ(v->frame(), Rect{});
    EXPECT_EQ(v->layer()->cornerRadius(), 0);
    EXPECT_TRUE(console.contains("View::setAlpha called off the main thread; refused"));
    EXPECT_TRUE(console.contains("Label::setText called off the main thread; refused"));
}

TEST(ViewTest, AppearanceDefaultsReachNewInstancesOfTheClassAndItsSubclasses)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    struct AlertBox : View {};
    struct CustomAlertBox : AlertBox {
        bool created = false;
        // Records whether the default colour was already in place when the hook ran; checking
        // after create returns could not tell the order apart.
        void didCreate() override { created = backgroundColor() == Color::darkGrayColor(); }
    };
    // Made before any default is recorded, to show at the end that defaults act at creation and do
    // not reach back to existing views.
    const auto made = create<CustomAlertBox>();
    EXPECT_FALSE(made->backgroundColor());
    Appearance<AlertBox>::set(&View::setBackgroundColor, Color::grayColor());
    // Both values for the same setter are recorded and applied in turn, so the later one is what a
    // new instance ends up with.
    Appearance<AlertBox>::set(&View::setBackgroundColor, Color::darkGrayColor());
    Appearance<Label>::set(&Label::setTextColor, Color::whiteColor());
    const auto box = create<CustomAlertBox>();
    EXPECT_EQ(box->backgroundColor(), Color::darkGrayColor()); // in the order recorded
    EXPECT_TRUE(box->created);                                 // before didCreate()
    // A plain view is a base of the class named in the default, not a subclass of it, so it gets
    // nothing.
    EXPECT_FALSE(create<View>()->backgroundColor());
    EXPECT_EQ(create<Label>()->textColor(), Color::whiteColor());
    EXPECT_FALSE(made->backgroundColor()); // views made before keep theirs
}

TEST(LabelTest, SizesAndTextRectsComeFromTheMetrics)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    auto label = create<Label>();
    label->setFont(Font::systemFont(20));
    label->setText("aaa bbb");
    // Seven characters of 11 points make 77, and a line is 24 high. A width of 0 means no limit,
    // not no room.
    EXPECT_EQ(label->sizeThatFits({0, 0}), (Size{77, 24}));
    label->setNumberOfLines(0);
    // In 40 points three characters (33) fit and four (44) do not, so the text wraps at the blank
    // into two lines: 33 by 48.
    EXPECT_EQ(label->sizeThatFits({40, 0}), (Size{33, 48}));
    label->sizeToFit();
    EXPECT_EQ(label->bounds().size, (Size{77, 24}));

    label->setNumberOfLines(1);
    label->setTextAlignment(TextAlignment::center);
    // The spare room is halved on both axes: (100 - 77) / 2 = 11.5 and (40 - 24) / 2 = 8.
    EXPECT_EQ(label->textRectForBounds(Rect::make(0, 0, 100, 40), 1), Rect::make(11.5, 8, 77, 24));
    label->setFrame(Rect::make(0, 0, 44, 24));
    // Three letters and the ellipsis take 4 * 11 = 44, which just fits: a width equal to the limit
    // is not cut further.
    EXPECT_EQ(label->displayedLines(label->bounds()).front().text, "aaa\u2026");
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.5);
    // At 12 points the text would need 7 * 6.6 = 46.2, more than 44, so 11 is the largest whole
    // size that fits. It is above the floor of 0.5 * 20 = 10, so nothing needs cutting.
    EXPECT_EQ(label->displayedFont().pointSize, 11); // 7 * 0.55 * 11 = 42.35
}

TEST(ImageViewTest, TheFrameShownFollowsThePlatformClock)
{
    // Declared before the main loop, which is given a pointer to it, so that the clock is
    // destroyed after the loop.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    fw::testing::Screen screen;
    auto view = create<ImageView>();
    std::vector<Image> frames;
    for (int i = 1; i <= 21; ++i) {
        frames.push_back(Image::withPath(fw::format("ic_loading_%02d", i), 30, 30));
    }
    view->setAnimationImages(frames);
    view->setAnimationDuration(2.0);
    // A repeat count of 0 means the frames go round without end, not that they never play.
    view->setAnimationRepeatCount(0);
    view->setImage(Image::withPath("still", 40, 20));
    // The size comes from the still image, 40 by 20, and not from the 30 by 30 frames.
    EXPECT_EQ(view->sizeThatFits({}), (Size{40, 20}));
    view->startAnimating();
    main.advance(1.05);
    // Each of the 21 frames lasts 2 / 21 s, about 0.0952, so 1.05 s lies just inside index 11,
    // which begins at 1.0476 s. Paths count from 1, hence the name ending in 12.
    EXPECT_EQ(view->currentFrameIndex(), 11u);
    EXPECT_EQ(view->displayedImage()->path, "ic_loading_12");
    main.advance(2.0); // for ever: the same place a pass later
    EXPECT_EQ(view->currentFrameIndex(), 11u);
    view->stopAnimating();
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->displayedImage()->path, "still");

    // Two passes of 2 s end at 4.0 s: still running at 3.9, and finished by itself at 4.1 with no
    // call to stop.
    view->setAnimationRepeatCount(2);
    view->startAnimating();
    main.advance(3.9);
    EXPECT_TRUE(view->isAnimating());
    main.advance(0.2);
    EXPECT_FALSE(view->isAnimating());
}

} // namespace
} // namespace view_test
