/*
 * Renders small view trees to bitmaps and checks single pixels whose colour follows from the
 * layout by arithmetic. RenderFixture gives each test a white 200 by 120 window, a main loop and a
 * clock that moves only when told to. Tests add views to it, render at scale 1 or 2 and probe the
 * result. The last two write the picture to a file and check its bytes, its mode and what a failed
 * write leaves behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "faults.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "fw_ui_drawing.h"
#include "fw_ui_renderer.h"
#include "fw_uikit_testing.h"

namespace fw::ui {
namespace {

using fw::cg::Rgba;
using fw::cg::ScreenRenderer;

const Rgba kRedPixel{255, 0, 0, 255};
const Rgba kWhitePixel{255, 255, 255, 255};

// The order of the members matters: the main loop holds a pointer to the clock, so the clock is
// built before it and destroyed after it. The window comes last and goes first, while loop and
// screen still exist.
struct RenderFixture {
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    std::shared_ptr<Window> window = create<Window>();

    RenderFixture()
    {
        // At scale 1 the points of the layout are the pixels of the bitmap, so frames and probes
        // use the same numbers.
        Screen::main().setBoundsForTesting(Size{200, 120}, 1);
        window->setFrame(Rect::make(0, 0, 200, 120));
        window->setBackgroundColor(Color::whiteColor());
        window->makeKeyAndVisible();
    }
    // The screen's bounds are shared by the process and would otherwise stay at 200 by 120 for
    // later tests.
    ~RenderFixture() { Screen::main().resetForTesting(); }

    // The frame is in the parent's coordinates, or in the window's when no parent is given. The
    // parent keeps the view in its tree, so callers may drop the returned pointer.
    std::shared_ptr<View> add(const Rect& frame, const Color& color, View* parent = nullptr)
    {
        auto v = create<View>();
        v->setFrame(frame);
        v->setBackgroundColor(color);
        (parent ? parent : window.get())->addSubview(v);
        return v;
    }
};

// Alpha is not compared. The tolerance is inclusive, so 0 asks for the exact colour.
bool closeTo(const Rgba& p, int r, int g, int b, int tolerance = 3)
{
    return std::abs(p.red - r) <= tolerance && std::abs(p.green - g) <= tolerance && std::abs(p.blue - b) <= tolerance;
}

// Alpha, a quarter turn about the centre, a hidden child, a clipping
// parent and a scale animated on its own key path, each probed at a pixel
// that only the right presentation colours.
TEST(ScreenRendererTest, ProbePixelsFollowThePresentedTree)
{
    RenderFixture f;
    f.add(Rect::make(0, 0, 20, 20), Color::redColor())->setAlpha(0.5);
    // 40 wide, 10 high, turned: 10 wide, 40 high about (60, 20).
    auto turned = f.add(Rect::make(40, 15, 40, 10), Color::blueColor());
    turned->setTransform(AffineTransform::makeRotation(M_PI / 2));
    auto clipping = f.add(Rect::make(100, 0, 20, 20), Color::greenColor());
    clipping->setClipsToBounds(true);
    // In window coordinates the child covers 110 to 150 across and 10 to 50 down. The clip cuts it
    // at 120 and 20, so (115, 15) is red and (125, 25) stays white.
    f.add(Rect::make(10, 10, 40, 40), Color::redColor(), clipping.get());
    auto hider = f.add(Rect::make(140, 0, 20, 20), Color::whiteColor());
    f.add(Rect::make(0, 0, 20, 20), Color::redColor(), hider.get())->setHidden(true);
    auto grows = f.add(Rect::make(160, 80, 20, 20), Color::blackColor());
    auto bounce = KeyframeAnimation::withKeyPath("transform.scale");
    // Both key values are 2, so the scale is the same at every moment and the probe does not
    // depend on exact timing.
    bounce->values = {2.0, 2.0};
    bounce->duration = 1;
    grows->layer()->addAnimation(bounce, "bounce");
    // Halfway through the one second, so the animation is still running when the tree is rendered.
    f.main.advance(0.5);

    std::optional<fw::cg::Bitmap> out = ScreenRenderer::render(*f.window, 1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width(), 200u);
    EXPECT_TRUE(closeTo(out->pixelAt(10, 10), 255, 128, 128)) << "half red over white";
    EXPECT_TRUE(closeTo(out->pixelAt(60, 2), 0, 0, 255)) << "the turned view reaches up";
    // (45, 20) lies inside the view's frame as it was before the turn, so blue here would mean the
    // transform was ignored.
    EXPECT_TRUE(closeTo(out->pixelAt(45, 20), 255, 255, 255)) << "and no longer sideways";
    EXPECT_TRUE(closeTo(out->pixelAt(115, 15), 255, 0, 0)) << "child inside the clip";
    EXPECT_TRUE(closeTo(out->pixelAt(125, 25), 255, 255, 255)) << "child clipped away";
    EXPECT_TRUE(closeTo(out->pixelAt(150, 10), 255, 255, 255)) << "hidden child absent";
    // The view itself starts at x 160. Doubled about its centre (170, 90) it covers 150 to 190
    // across and 70 to 110 down, so only the animated scale reaches this pixel.
    EXPECT_TRUE(closeTo(out->pixelAt(155, 95), 0, 0, 0)) << "presented at twice the size";
}

// A half-transparent view shows its children as one picture: where the
// blue child covers the red one only blue shows through, not red under it.
// A nested half-transparent view fades once more on top.
TEST(ScreenRendererTest, AlphaFadesAViewAndItsChildrenAsOne)
{
    RenderFixture f;
    auto group = f.add(Rect::make(0, 0, 60, 20), Color::clearColor());
    group->setAlpha(0.5);
    f.add(Rect::make(0, 0, 20, 20), Color::redColor(), group.get());
    f.add(Rect::make(10, 0, 20, 20), Color::blueColor(), group.get());
    auto inner = f.add(Rect::make(40, 0, 20, 20), Color::clearColor(), group.get());
    inner->setAlpha(0.5);
    f.add(Rect::make(0, 0, 20, 20), Color::redColor(), inner.get());
    f.add(Rect::make(10, 0, 10, 20), Color::blueColor(), inner.get());
    std::optional<fw::cg::Bitmap> out = ScreenRenderer::render(*f.window, 1);
    ASSERT_TRUE(out.has_value());
    struct Probe {
        uint32_t x;
        int r, g, b;
        const char* what;
    };
    // Fading once over white gives 255 * 0.5, about 128; fading twice leaves a quarter of the
    // colour, 255 * 0.75, about 191. Were each child faded on its own, the overlap at 15 would
    // come out near (128, 64, 191), with the red showing under the blue.
    const Probe probes[] = {
        {5, 255, 128, 128, "red alone, half faded over white"},
        {15, 128, 128, 255, "the overlap: blue alone, half faded"},
        {25, 128, 128, 255, "blue alone"},
        {45, 255, 191, 191, "red, faded twice"},
        {55, 191, 191, 255, "blue over red in the nested view, faded twice"},
    };
    for (const Probe& p : probes) {
        Rgba got = out->pixelAt(p.x, 10);
        EXPECT_TRUE(closeTo(got, p.r, p.g, p.b)) << p.what << ": " << int(got.red) << "," << int(got.green) << ","
                                                 << int(got.blue);
    }
}

// A layer's shadow is blurred by its radius around the shape it takes: the
// rounded bounds under an opaque view, the shadow path under a clear one
// (a panel's drawn shadow shows through it). Probed on a row through both.
TEST(ScreenRendererTest, LayerShadowsAreSoftAndTakeTheirShape)
{
    RenderFixture f;
    auto solid = f.add(Rect::make(20, 40, 40, 40), Color::redColor());
    auto panel = f.add(Rect::make(120, 40, 40, 40), Color::clearColor());
    for (View* v : {solid.get(), panel.get()}) {
        v->layer()->setShadowOpacity(0.5);
        v->layer()->setShadowRadius(6);
        // With no offset the shadow spreads equally to all sides, so what is seen left of a view
        // is only the blur.
        v->layer()->setShadowOffset(Size{0, 0});
        v->layer()->setShadowColor(Color::blackColor());
    }
    fw::cg::Path path;
    // The path is in the layer's own coordinates, so it starts at 0, 0 and not at the panel's
    // place in the window.
    path.addRoundedRect(Rect::make(0, 0, 40, 40), 8);
    panel->layer()->setShadowPath(path);
    std::optional<fw::cg::Bitmap> out = ScreenRenderer::render(*f.window, 1);
    ASSERT_TRUE(out.has_value());
    // Rendering the same tree again gives the same bytes, blur included.
    EXPECT_EQ(encodePNG(*out), encodePNG(*ScreenRenderer::render(*f.window, 1)));
    struct Probe {
        uint32_t x;
        int minRed, maxRed;
        const char* what;
    };
    // The views start at x 20 and 120, and row 60 runs through their middle. Pixels 18 and 118 are
    // two outside the edge, where the blur allows a wide range. At 140 the shadow is at full
    // strength, half black over white, about 128.
    const Probe probes[] = {
        {40, 255, 255, "the opaque view covers its shadow"},
        {18, 150, 245, "just beside it, the shadow"},
        {5, 255, 255, "far from it, none"},
        {140, 120, 136, "under the clear panel, the path's shadow at half black"},
        {118, 150, 245, "beside the panel, softer"},
        {190, 255, 255, "far from it, none"},
    };
    for (const Probe& p : probes) {
        Rgba got = out->pixelAt(p.x, 60);
        EXPECT_GE(got.red, p.minRed) << p.what << " at " << p.x;
        EXPECT_LE(got.red, p.maxRed) << p.what << " at " << p.x;
    }
    EXPECT_LT(out->pixelAt(18, 60).red, out->pixelAt(14, 60).red) << "fading outwards";
}

TEST(ScreenRendererTest, HigherWindowsAndAlertsAreAbove)
{
    RenderFixture f;
    auto upper = create<Window>();
    upper->setWindowLevel(1996);
    upper->setFrame(Rect::make(0, 0, 50, 50));
    upper->setBackgroundColor(Color::redColor());
    upper->makeKeyAndVisible();
    // Shown again last, the ordinary window would be in front if order decided; the higher level
    // keeps the red one above it.
    f.window->makeKeyAndVisible();
    std::optional<fw::cg::Bitmap> out = ScreenRenderer::renderScreen(1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->pixelAt(25, 25), kRedPixel);
    EXPECT_EQ(out->pixelAt(100, 100), kWhitePixel);

    auto alert = std::make_shared<AlertView>("Title", "Message", std::weak_ptr<AlertViewDelegate>(), "OK",
                                             std::vector<std::string>{});
    alert->show();
    // Lets the main loop finish its queued work, so the alert is on screen before the next
    // rendering.
    f.main.drain();
    out = ScreenRenderer::renderScreen(1);
    // (2, 2) lies in the red window, whose red was 255, so the alert also covers a window at level
    // 1996.
    EXPECT_LT(out->pixelAt(2, 2).red, 200) << "the screen dims behind an alert";
    EXPECT_GT(out->pixelAt(100, 60).red, 200) << "the alert's panel in the middle";
}

TEST(ScreenRendererTest, LabelTextStaysInsideItsFrame)
{
    RenderFixture f;
    auto label = create<Label>();
    label->setFrame(Rect::make(10, 10, 80, 40));
    label->setNumberOfLines(2);
    label->setFont(Font::systemFont(14));
    label->setText("A long text that needs more than the two lines the label allows");
    f.window->addSubview(label);
    std::vector<TextLine> lines = label->displayedLines(label->bounds());
    ASSERT_EQ(lines.size(), 2u);
    // The ellipsis is three bytes long in UTF-8, so the last three bytes are compared.
    EXPECT_EQ(lines[1].text.substr(lines[1].text.size() - 3), "\u2026");
    std::optional<fw::cg::Bitmap> out = ScreenRenderer::render(*f.window, 2);
    ASSERT_TRUE(out.has_value());
    int inked = 0;
    for (uint32_t y = 0; y < out->height(); ++y) {
        for (uint32_t x = 0; x < out->width(); ++x) {
            // The label's frame in pixels at scale 2: 10 to 90 points across is 20 to 180, 10 to
            // 50 down is 20 to 100.
            bool inside = x >= 20 && x < 180 && y >= 20 && y < 100;
            if (!closeTo(out->pixelAt(x, y), 255, 255, 255, 0)) {
                EXPECT_TRUE(inside) << x << "," << y;
                inked += inside ? 1 : 0;
                if (!inside) {
                    // Stops at the first pixel outside, so one fault does not report thousands.
                    return;
                }
            }
        }
    }
    // Without this a label that drew nothing would pass.
    EXPECT_GT(inked, 100) << "text was drawn";
}

TEST(ScreenRendererTest, TheSameTreeGivesTheSameBytesWrittenAtomicallyPrivate)
{
    RenderFixture f;
    fw::testing::TempAppRoot root;
    f.add(Rect::make(10, 10, 30, 30), Color::orangeColor())->layer()->setCornerRadius(8);
    auto label = create<Label>();
    label->setFrame(Rect::make(50, 10, 100, 20));
    label->setText("Same bytes");
    f.window->addSubview(label);
    fw::Data first = fw::cg::encodePNG(*ScreenRenderer::render(*f.window, 2));
    fw::Data second = fw::cg::encodePNG(*ScreenRenderer::render(*f.window, 2));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    std::string path = root.file("shot.png");
    ASSERT_TRUE(fw::cg::writePNG(*ScreenRenderer::render(*f.window, 2), path));
    // The second write replaces an existing file with a smaller picture. The length compared at
    // the end shows that nothing of the larger one is left behind it.
    ASSERT_TRUE(fw::cg::writePNG(*ScreenRenderer::render(*f.window, 1), path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fw::readFile(path, 1 << 24)->length(), fw::cg::encodePNG(*ScreenRenderer::render(*f.window, 1)).length());
}

TEST(ScreenRendererTest, AFailedWriteLeavesTheOldPictureWhole)
{
    RenderFixture f;
    fw::testing::TempAppRoot root;
    std::string path = root.file("shot.png");
    ASSERT_TRUE(fw::cg::writePNG(*ScreenRenderer::render(*f.window, 1), path));
    std::optional<fw::Data> before = fw::readFile(path, 1 << 24);
    ASSERT_TRUE(before.has_value());
    // Changes the scene, so that a new picture would differ from the old one. Otherwise a file
    // that had been overwritten would still compare equal.
    f.add(Rect::make(0, 0, 50, 50), Color::redColor());
    {
        zaz::faults::Faults faults;
        // The first write call fails as if the disk were full.
        faults.FailNth("write", 1, ENOSPC);
        EXPECT_FALSE(fw::cg::writePNG(*ScreenRenderer::render(*f.window, 1), path));
    }
    EXPECT_EQ(fw::readFile(path, 1 << 24), before);
}

} // namespace
} // namespace fw::ui
