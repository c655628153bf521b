/*
 * Checks how a scroll view answers drags, flings, page turns, pulls, pinches and scrolls made in
 * code. Each test builds a ScrollScreen, which puts one scroll view with a Recorder as its
 * delegate into a window, then acts through the driver or the view's own methods and compares
 * offsets and recorded calls with worked-out values. Time is the driver's clock, so a deceleration
 * or animation is still under way until the test calls advance(). The Recorder also steers the
 * view: it can replace the target of a drag, and it names the view to zoom.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver_screen.h"
#include "fw_dispatch.h"
#include "fw_testing.h"

namespace scroll_test {
namespace {

using namespace fw::ui;

// The delegate calls in order, each with its arguments and whether it came
// on the main thread; runs of didScroll count as one.
class Recorder : public ScrollViewDelegate {
public:
    std::vector<std::string> calls;
    bool offMain = false;
    // Starts at 0, so it turns negative only if the content is pulled past its top.
    double lowestOffsetY = 0;
    // While unset, willEndDragging leaves the target as the scroll view proposed it.
    std::optional<Point> replaceTarget;
    std::shared_ptr<View> zoomed;

    void add(const std::string& call)
    {
        // Sticky, and taken before the early return below, so a merged didScroll is checked for
        // its thread too.
        offMain = offMain || !fw::isMainThread();
        // Only neighbours merge: didScroll, didScroll, didEndZooming, didScroll is kept as three
        // entries. The expected lists therefore do not depend on how many steps a drag is split
        // into.
        if (call == "didScroll" && !calls.empty() && calls.back() == call) {
            return;
        }
        calls.push_back(call);
    }
    void scrollViewDidScroll(ScrollView& s) override
    {
        lowestOffsetY = std::min(lowestOffsetY, s.contentOffset().y);
        add("didScroll");
    }
    void scrollViewWillBeginDragging(ScrollView&) override { add("willBeginDragging"); }
    void scrollViewWillEndDragging(ScrollView&, const Point&, Point* target) override
    {
        add("willEndDragging");
        if (replaceTarget) {
            *target = *replaceTarget;
        }
    }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override
    {
        add(decelerate ? "didEndDragging(true)" : "didEndDragging(false)");
    }
    void scrollViewWillBeginDecelerating(ScrollView&) override { add("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { add("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { add("didEndScrollingAnimation"); }
    std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) override { return zoomed; }
    void scrollViewWillBeginZooming(ScrollView&, View*) override { add("willBeginZooming"); }
    void scrollViewDidZoom(ScrollView&) override { add("didZoom"); }
    void scrollViewDidEndZooming(ScrollView&, View*, double scale) override
    {
        // to_string gives six decimals, so a scale of 3 is "3.000000" and its first four
        // characters are "3.00".
        add("didEndZooming(" + std::to_string(scale).substr(0, 4) + ")");
    }
};

struct ScrollScreen : driver_testing::DriverScreen {
    std::shared_ptr<ScrollView> scroll = create<ScrollView>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    fw::testing::DriverFailures failures;

    explicit ScrollScreen(Rect frame, Size content)
    {
        scroll->setFrame(frame);
        scroll->setContentSize(content);
        // Attached after the frame and the content size, so whatever those two setters cause is
        // not recorded.
        scroll->setDelegate(recorder);
        window->addSubview(scroll);
        window->makeKeyAndVisible();
        driver.settle();
    }
};

TEST(ScrollTest, AFlingDeceleratesForOneStepOfTheClockAfterTheDelegateCallsOfADrag)
{
    ScrollScreen s(Rect::make(0, 0, 320, 480), {320, 2000});
    // The finger goes up by 300, so the offset grows; the 1500 is the speed at release, which
    // makes the drag end with decelerate true.
    ASSERT_TRUE(s.driver.fling(s.scroll, -300, 1500));
    // The first didScroll stands for all the moves of the finger. The second is the jump of the
    // deceleration, kept apart by the calls between them.
    EXPECT_EQ(s.recorder->calls,
              (std::vector<std::string>{"willBeginDragging", "didScroll", "willEndDragging", "didEndDragging(true)",
                                        "willBeginDecelerating", "didScroll"}));
    EXPECT_TRUE(s.scroll->isDecelerating());
    EXPECT_GT(s.scroll->contentOffset().y, 300) << "the fling carries the content past the finger";
    EXPECT_LE(s.scroll->contentOffset().y, 2000 - 480);
    // The deceleration has to end between 0.29 and 0.31 seconds of the driver's clock; the two
    // advances close in on it from both sides.
    s.driver.advance(0.29);
    EXPECT_NE(s.recorder->calls.back(), "didEndDecelerating");
    s.driver.advance(0.02);
    EXPECT_EQ(s.recorder->calls.back(), "didEndDecelerating");
    EXPECT_FALSE(s.scroll->isDecelerating());
    EXPECT_FALSE(s.recorder->offMain);

    // A drag that ends still does not decelerate.
    s.recorder->calls.clear();
    // Read after the deceleration is over, so the 100 of the next drag is the sole change. The
    // finger goes down this time and the offset falls.
    const double before = s.scroll->contentOffset().y;
    ASSERT_TRUE(s.driver.drag(s.scroll, 100));
    EXPECT_EQ(s.recorder->calls,
              (std::vector<std::string>{"willBeginDragging", "didScroll", "willEndDragging", "didEndDragging(false)"}));
    EXPECT_DOUBLE_EQ(s.scroll->contentOffset().y, before - 100);
}

TEST(ScrollTest, APagingViewMovesAtMostOnePageTowardsTheVelocityOrToTheDelegatesTarget)
{
    struct Case {
        const char* name;
        double dx;
        double velocity;
        std::optional<Point> delegateTarget;
        double expectedX;
    };
    // Pages are 385 wide and the start is page 1, at 385. The drag by -500 alone reaches 885, yet
    // it settles on 770, the next page. The still drag by 60 stops at 325 and goes back to the
    // nearest page, 385. A delegate's target may lie several pages off, but 9000 is cut to the
    // last offset, 5 * 385 - 385 = 1540.
    const Case cases[] = {
        {"small fling left", -60, 100, std::nullopt, 770},
        {"fling left past a page", -500, 5000, std::nullopt, 770},
        {"short drag right, still", 60, 0, std::nullopt, 385},
        {"delegate's target", -60, 100, Point{1540, 0}, 1540},
        {"delegate's target past the end", -60, 100, Point{9000, 0}, 1540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is as high as the frame, so there is no vertical room and y has to stay 0.
        ScrollScreen s(Rect::make(0, 0, 385, 480), {385 * 5, 480});
        s.scroll->setPagingEnabled(true);
        s.scroll->setContentOffset({385, 0});
        // Set before the gesture, because the recorder hands it over while the drag is ending.
        s.recorder->replaceTarget = c.delegateTarget;
        if (c.velocity > 0) {
            ASSERT_TRUE(s.driver.flingBy(s.scroll, {c.dx, 0}, c.velocity));
        } else {
            ASSERT_TRUE(s.driver.dragBy(s.scroll, {c.dx, 0}));
        }
        // Lets the move to the page run out before the offsets are read.
        s.driver.advance(0.3);
        EXPECT_DOUBLE_EQ(s.scroll->contentOffset().x, c.expectedX);
        EXPECT_DOUBLE_EQ(s.scroll->contentOffset().y, 0);
    }
}

TEST(ScrollTest, APullPastTheTopRefreshesOnceOnlyWhenTheContentBounces)
{
    for (const bool bounces : {true, false}) {
        SCOPED_TRACE(bounces ? "bounces" : "no bounces");
        ScrollScreen s(Rect::make(0, 0, 320, 480), {320, 2000});
        s.scroll->setBounces(bounces);
        auto refresh = create<RefreshControl>();
        // Lies just above the content, from -60 to 0, so it comes into sight when the content is
        // pulled down.
        refresh->setFrame(Rect::make(0, -60, 50, 60));
        int changes = 0;
        refresh->addTarget([&](Control&) { ++changes; }, ControlEvent::valueChanged);
        s.scroll->addSubview(refresh);

        // 70 is more than the control's height of 60, enough to start a refresh when the content
        // may bounce.
        ASSERT_TRUE(s.driver.drag(s.scroll, 70));
        if (bounces) {
            EXPECT_EQ(changes, 1);
            EXPECT_TRUE(refresh->isRefreshing());
            EXPECT_TRUE(refresh->spinner()->isAnimating());
            EXPECT_FALSE(refresh->spinner()->isHidden());
            // While refreshing, the control's 60 points are added as a top inset, which is why the
            // offset comes to rest at -60 and not at 0.
            EXPECT_DOUBLE_EQ(s.scroll->contentInset().top, 60);
            // The content follows the finger one to one past the top: a pull of 70 gives -70.
            EXPECT_DOUBLE_EQ(s.recorder->lowestOffsetY, -70);
            s.driver.advance(0.3);
            EXPECT_DOUBLE_EQ(s.scroll->contentOffset().y, -60) << "held open while refreshing";
            // A second pull while refreshing sends nothing.
            ASSERT_TRUE(s.driver.drag(s.scroll, 80));
            EXPECT_EQ(changes, 1);
            refresh->endRefreshing();
            s.driver.advance(0.3);
            EXPECT_DOUBLE_EQ(s.scroll->contentInset().top, 0);
            EXPECT_DOUBLE_EQ(s.scroll->contentOffset().y, 0);
            EXPECT_TRUE(refresh->spinner()->isHidden());
        } else {
            EXPECT_EQ(changes, 0);
            EXPECT_FALSE(refresh->isRefreshing());
            EXPECT_DOUBLE_EQ(s.recorder->lowestOffsetY, 0) << "the offset stays within the limits";
            EXPECT_DOUBLE_EQ(s.scroll->contentInset().top, 0);
        }
    }
}

TEST(ScrollTest, ZoomingKeepsTheScaleWithinTheLimits)
{
    // An image of 400 x 300 in a 320 x 480 page: the fitting scale is 0.8.
    const auto page = [](ScrollScreen& s, double minimum, double maximum) {
        auto image = create<ImageView>();
        image->setFrame(Rect::make(0, 0, 400, 300));
        s.scroll->addSubview(image);
        // Has to be in place before setZoomScale below, since the scroll view asks its delegate
        // which view to zoom.
        s.recorder->zoomed = image;
        s.scroll->setMinimumZoomScale(minimum);
        s.scroll->setMaximumZoomScale(maximum);
        s.scroll->setZoomScale(minimum);
        s.driver.settle();
        return image;
    };
    {
        ScrollScreen s(Rect::make(0, 0, 320, 480), {400, 300});
        auto image = page(s, 0.8, 3);
        // 400 * 0.8 = 320 and 300 * 0.8 = 240.
        EXPECT_EQ(image->frame(), Rect::make(0, 0, 320, 240));
        // The rectangle has the proportions of the frame, so width and height ask for the same
        // scale: 320 / (320 / 1.5) = 1.5.
        s.scroll->zoomToRect(Rect::make(100, 100, 320 / 1.5, 480 / 1.5), false);
        EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 1.5);
        EXPECT_EQ(s.scroll->contentSize(), (Size{600, 450}));
        EXPECT_EQ(image->frame(), Rect::make(0, 0, 600, 450));
        // The rectangle's origin at that scale, kept where the content
        // reaches: 450 pt of height show whole in 480.
        EXPECT_EQ(s.scroll->contentOffset(), (Point{150, 0}));

        s.scroll->zoomToRect(Rect::make(10, 10, 0, 0), false);
        EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 1.5) << "a rectangle of no area is refused";

        s.recorder->calls.clear();
        // Ten times 1.5 would be 15; the maximum of 3 stops it.
        ASSERT_TRUE(s.driver.zoom(s.scroll, 10));
        EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), 3);
        // The pinch's moves zoom as they come, between its beginning and end.
        const auto& calls = s.recorder->calls;
        ASSERT_GE(calls.size(), 3U);
        EXPECT_EQ(calls.front(), "willBeginZooming");
        EXPECT_EQ(calls.back(), "didEndZooming(3.00)");
        EXPECT_EQ(calls[1], "didZoom");
        // Skips the first and the last call, which are checked above. didScroll is allowed as
        // well, because the offset moves to hold the pinched point in place.
        for (size_t i = 1; i + 1 < calls.size(); ++i) {
            EXPECT_TRUE(calls[i] == "didZoom" || calls[i] == "didScroll") << calls[i];
        }
        EXPECT_FALSE(s.scroll->isZooming());
        EXPECT_EQ(s.scroll->contentSize(), (Size{1200, 900}));
        // The content between the fingers stays between them: 310 pt across
        // at 1.5 is 620 at 3, still 160 pt from the left edge.
        EXPECT_NEAR(s.scroll->contentOffset().x, 460, 1e-6);
    }
    // With equal limits there is nothing to zoom. With 2.0 over 1.0 the minimum wins, so the page
    // stays at 2.0.
    for (const auto& [minimum, maximum] : {std::pair{1.0, 1.0}, std::pair{2.0, 1.0}}) {
        SCOPED_TRACE(maximum < minimum ? "limits the wrong way round" : "locked");
        ScrollScreen s(Rect::make(0, 0, 320, 480), {400, 300});
        page(s, minimum, maximum);
        // Drops what setting the first scale in page() may have recorded, so the list shows the
        // pinch alone.
        s.recorder->calls.clear();
        ASSERT_TRUE(s.driver.zoom(s.scroll, 3));
        EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), minimum) << "a locked page does not move";
        EXPECT_TRUE(s.recorder->calls.empty()) << ::testing::PrintToString(s.recorder->calls);
        // A rectangle of 10 by 10 asks for a scale of at least 320 / 10 = 32, which the limits
        // hold back.
        s.scroll->zoomToRect(Rect::make(0, 0, 10, 10), false);
        EXPECT_DOUBLE_EQ(s.scroll->zoomScale(), minimum);
    }
}

// The viewer's zoomed page inside the paging view keeps a sideways drag
// until its own content reaches its edge; then the pages move.
TEST(ScrollTest, ADragGoesToTheInnermostScrollViewThatCanMoveThatWay)
{
    ScrollScreen s(Rect::make(0, 0, 320, 480), {320 * 3, 480});
    s.scroll->setPagingEnabled(true);
    auto inner = create<ScrollView>();
    inner->setFrame(Rect::make(320, 0, 320, 480));
    // Twice the frame's width, so the inner view can move from 0 to 320 before its edge is
    // reached.
    inner->setContentSize({640, 480});
    s.scroll->addSubview(inner);
    // Brings the middle page, and with it the inner view, under the finger.
    s.scroll->setContentOffset({320, 0});
    s.driver.settle();

    // The drag is aimed at the outer view, but lands on the inner one, which still has room to the
    // right.
    ASSERT_TRUE(s.driver.dragBy(s.scroll, {-100, 0}));
    EXPECT_DOUBLE_EQ(inner->contentOffset().x, 100);
    EXPECT_DOUBLE_EQ(s.scroll->contentOffset().x, 320);
    // Moves the inner view to its right edge, the state in which it has to let the next drag pass.
    ASSERT_TRUE(s.driver.scroll(inner, {320, 0}));
    ASSERT_TRUE(s.driver.flingBy(s.scroll, {-100, 0}, 500));
    s.driver.advance(0.3);
    EXPECT_DOUBLE_EQ(inner->contentOffset().x, 320);
    // The outer view took the fling and went from page offset 320 to 640, its last page.
    EXPECT_DOUBLE_EQ(s.scroll->contentOffset().x, 640);
}

TEST(ScrollTest, AnAnimatedOffsetIsSetAtOnceAndEndsOnTheClock)
{
    ScrollScreen s(Rect::make(0, 0, 320, 480), {320, 2000});
    s.scroll->scrollRectToVisible(Rect::make(0, 1000, 320, 44), true);
    // The rectangle ends at 1000 + 44 = 1044 and is below the view, so the offset moves just far
    // enough to put that end at the bottom edge: 564. The clock has not moved yet.
    EXPECT_DOUBLE_EQ(s.scroll->contentOffset().y, 1044 - 480);
    EXPECT_EQ(s.recorder->calls, std::vector<std::string>{"didScroll"});
    s.driver.advance(0.3);
    EXPECT_EQ(s.recorder->calls, (std::vector<std::string>{"didScroll", "didEndScrollingAnimation"}));
    s.scroll->setContentOffset({0, 5000});
    EXPECT_DOUBLE_EQ(s.scroll->contentOffset().y, 2000 - 480) << "offsets stay within the limits";
}

} // namespace
} // namespace scroll_test
