// The drawn frames as they come out in pixels: the highlight's visible stroke,
// the overlay's rim and the floating panel's gloss band.
#include <memory>

#include "common_views_fixture.h"
#include "vql_frames.h"

namespace common_views_test {
namespace {

// The view's drawing on a transparent bitmap at scale 1.
fw::cg::Bitmap drawn(fw::ui::View& view)
{
    const fw::ui::Size size = view.bounds().size;
    auto context =
        fw::cg::BitmapContext::make(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), 1, false);
    EXPECT_TRUE(context);
    {
        fw::ui::ContextScope scope(*context);
        view.drawRect(view.bounds());
    }
    return context->makeImage();
}

bool isOrange(const fw::cg::Rgba& p)
{
    return p.alpha == 255 && p.red == 255 && p.green > 80 && p.green < 110 && p.blue < 45;
}

using FramesTest = CommonViewsTest;

// Half the 8-point line falls outside the view: 4 points show along each
// edge of the square frame, and the rounded one starts inside the inset.
TEST_F(FramesTest, HighlightShowsFourPointsOfItsStrokeAlongEachEdge)
{
    auto view = fw::ui::create<VQLHightLightView>();
    view->setFrame(fw::ui::Rect::make(0, 0, 100, 100));
    const fw::cg::Bitmap square = drawn(*view);
    for (uint32_t i : {0u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isOrange(square.pixelAt(i, 50)));
        EXPECT_TRUE(isOrange(square.pixelAt(99 - i, 50)));
        EXPECT_TRUE(isOrange(square.pixelAt(50, i)));
        EXPECT_TRUE(isOrange(square.pixelAt(50, 99 - i)));
    }
    for (uint32_t i : {4u, 50u}) {
        EXPECT_EQ(square.pixelAt(i, 50).alpha, 0) << i;
        EXPECT_EQ(square.pixelAt(50, 99 - i).alpha, 0) << i;
    }

    view->setShowCornerRadius(true);
    const fw::cg::Bitmap rounded = drawn(*view);
    EXPECT_TRUE(isOrange(rounded.pixelAt(0, 50)));
    EXPECT_TRUE(isOrange(rounded.pixelAt(5, 50)));
    EXPECT_EQ(rounded.pixelAt(7, 50).alpha, 0);
}

TEST_F(FramesTest, OverlayWithoutCornersPaintsASquareRimTwoPointsWide)
{
    auto view = VQFloatingContentOverlayView::init();
    view->setFrame(fw::ui::Rect::make(0, 0, 60, 40));
    view->setCornerRadius(0);
    view->setEdgeColor(fw::ui::Color::blueColor());
    EXPECT_EQ(VQFloatingContentOverlayView::frameWidth(), 2);
    const fw::cg::Bitmap rim = drawn(*view);
    for (uint32_t x : {0u, 1u, 58u, 59u}) {
        const fw::cg::Rgba p = rim.pixelAt(x, 20);
        EXPECT_GT(p.blue, 200) << x;
        EXPECT_LT(p.red, 40) << x;
    }
    // The inner corner is square: the rim ends there too.
    EXPECT_GT(rim.pixelAt(1, 1).blue, 200);
    EXPECT_LT(rim.pixelAt(2, 20).blue, 100);
    EXPECT_LT(rim.pixelAt(30, 2).blue, 100);
    EXPECT_LT(rim.pixelAt(30, 20).alpha, 10);
}

// With radius 1 the gloss band's top corners have radius 0: it covers the
// very first pixel of the body; with radius 8 that corner stays empty.
TEST_F(FramesTest, FloatingFrameGlossFollowsTheRadius)
{
    auto view = VQFloatingFrameView::init();
    view->setFrame(fw::ui::Rect::make(0, 0, 80, 60));
    view->setBaseColor(fw::ui::Color::blackColor());
    view->setCornerRadius(1);
    const fw::cg::Bitmap sharp = drawn(*view);
    const fw::cg::Rgba corner = sharp.pixelAt(2, 2);
    const fw::cg::Rgba body = sharp.pixelAt(2, 40);
    EXPECT_EQ(body.red, 0);
    EXPECT_GT(corner.red, 60);
    EXPECT_EQ(corner, sharp.pixelAt(10, 2));
    EXPECT_GT(sharp.pixelAt(40, 3).red, sharp.pixelAt(40, 22).red);
    EXPECT_EQ(sharp.pixelAt(40, 30).red, 0);

    view->setCornerRadius(8);
    const fw::cg::Bitmap round = drawn(*view);
    EXPECT_LT(round.pixelAt(2, 2).alpha, 20);
    EXPECT_GT(round.pixelAt(40, 3).red, 60);

    EXPECT_FALSE(view->shouldAutorotateToInterfaceOrientation(0));
    EXPECT_TRUE(view->shouldAutorotateToInterfaceOrientation(4));
    EXPECT_FALSE(view->shouldAutorotateToInterfaceOrientation(5));
}

} // namespace
} // namespace common_views_test
