#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fw_graphics.h"
#include "fw_testing.h"

namespace fw::cg {
namespace {

const Rgba kRed{255, 0, 0, 255};
const Rgba kClear{0, 0, 0, 0};

Bitmap redTopRow4x2()
{
    auto ctx = BitmapContext::make(4, 2, 1, false);
    ctx->setFillColor(Color::blueColor());
    ctx->fillRect(Rect::make(0, 0, 4, 2));
    ctx->setFillColor(Color::redColor());
    ctx->fillRect(Rect::make(0, 0, 4, 1));
    return ctx->makeImage();
}

TEST(BitmapContextTest, DrawImagePutsTheFirstRowAtTheMaximumYUnlessTheCallerFlips)
{
    Bitmap source = redTopRow4x2();
    ASSERT_EQ(source.pixelAt(0, 0), kRed);
    struct Case {
        bool flip;
        uint32_t redRow;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        auto ctx = BitmapContext::make(4, 2, 1, false);
        if (c.flip) {
            // The upright drawing's own transform.
            ctx->scaleBy(1, -1);
            ctx->translate(0, -2);
        }
        ctx->drawImage(source, Rect::make(0, 0, 4, 2));
        Bitmap out = ctx->makeImage();
        for (uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(out.pixelAt(x, c.redRow), kRed) << "flip " << c.flip << " x " << x;
            EXPECT_NE(out.pixelAt(x, 1 - c.redRow), kRed) << "flip " << c.flip << " x " << x;
        }
    }
}

TEST(BitmapContextTest, ASizeOfNothingOrAboveTheCapIsRefusedBeforeAllocating)
{
    fw::testing::ConsoleCapture console;
    EXPECT_EQ(BitmapContext::make(0, 10, 1, false), nullptr);
    EXPECT_EQ(BitmapContext::make(65535, 65535, 1, false), nullptr);
    EXPECT_TRUE(console.contains("refused"));
    EXPECT_NE(BitmapContext::make(10, 10, 2, false), nullptr);
}

// Fills every pixel of the writer with one opaque colour.
Bitmap writtenIn(uint32_t width, uint32_t height, Rgba colour)
{
    std::optional<BitmapWriter> writer = BitmapWriter::make(width, height);
    if (!writer) {
        return {};
    }
    const uint32_t word =
        uint32_t{colour.alpha} << 24 | uint32_t{colour.red} << 16 | uint32_t{colour.green} << 8 | colour.blue;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            std::memcpy(writer->rows() + static_cast<size_t>(y) * writer->stride() + x * 4, &word, 4);
        }
    }
    Bitmap bitmap = writer->finish();
    EXPECT_EQ(writer->rows(), nullptr);
    return bitmap;
}

bool allOf(const Bitmap& bitmap, Rgba colour)
{
    for (uint32_t y = 0; y < bitmap.height(); ++y) {
        for (uint32_t x = 0; x < bitmap.width(); ++x) {
            if (bitmap.pixelAt(x, y) != colour) {
                return false;
            }
        }
    }
    return !bitmap.isEmpty();
}

// Written rows become the bitmap; pixels of a photo's size are used again
// once freed, so a bitmap still held must keep its own whatever is written
// after it.
TEST(BitmapWriterTest, WrittenRowsBecomeTheBitmapAndStayItsOwn)
{
    EXPECT_FALSE(BitmapWriter::make(0, 10));
    EXPECT_FALSE(BitmapWriter::make(20000, 20000));
    const Rgba kTeal{0x10, 0x80, 0x90, 255};
    const Rgba kOrange{0xF0, 0x80, 0x10, 255};
    const Rgba kGrey{0x70, 0x70, 0x70, 255};
    constexpr uint32_t kWidth = 1201; // 4.8 MB of pixels
    constexpr uint32_t kHeight = 1000;
    std::optional<Bitmap> held = writtenIn(kWidth, kHeight, kTeal);
    ASSERT_EQ(held->width(), kWidth);
    ASSERT_GE(held->stride(), kWidth * 4);
    Bitmap copy = *held;
    held.reset();
    Bitmap second = writtenIn(kWidth, kHeight, kOrange);
    EXPECT_TRUE(allOf(copy, kTeal));
    EXPECT_FALSE(second.sharesPixelsWith(copy));
    copy = Bitmap();
    Bitmap third = writtenIn(kWidth, kHeight, kGrey);
    Bitmap fourth = writtenIn(kWidth, kHeight, kTeal);
    EXPECT_TRUE(allOf(second, kOrange));
    EXPECT_TRUE(allOf(third, kGrey));
    EXPECT_TRUE(allOf(fourth, kTeal));
    // A small one, converted from packed RGBA.
    std::optional<Bitmap> small = Bitmap::fromPremultipliedRGBA(2, 1, {0x10, 0x80, 0x90, 255, 0, 0, 0, 0});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelAt(0, 0), kTeal);
    EXPECT_EQ(small->pixelAt(1, 0), kClear);
}

TEST(BitmapContextTest, UserSpaceIsInPointsAtTheContextsScale)
{
    auto ctx = BitmapContext::make(20, 20, 2, false);
    ctx->setFillColor(Color::redColor());
    ctx->fillRect(Rect::make(5, 5, 5, 5));
    Bitmap out = ctx->makeImage();
    EXPECT_EQ(out.pixelAt(10, 10), kRed);
    EXPECT_EQ(out.pixelAt(19, 19), kRed);
    EXPECT_EQ(out.pixelAt(9, 9), kClear);
    EXPECT_EQ(out.pixelAt(20, 20), kClear);
}

// A rim drawn as two rounded rectangles filled even-odd under a shadow, a
// highlight built from quadratic corners: the calls are kept in order with
// the state in force, and rasterised the rim is orange around a clear
// centre.
TEST(RecordingContextTest, KeepsTheCallsWithTheShadowAndReplaysThemIntoPixels)
{
    RecordingContext rec(1);
    Color orange = Color::orangeColor();
    rec.saveGState();
    rec.setShadow(Shadow{{0, 2}, 3, Color::colorWithWhite(0, 0.5)});
    Path rim;
    rim.addRoundedRect(Rect::make(10, 10, 80, 40), 8);
    rim.addRoundedRect(Rect::make(20, 20, 60, 20), 4);
    rec.addPath(rim);
    rec.setFillColor(orange);
    rec.fillPath(FillRule::evenOdd);
    rec.restoreGState();
    rec.beginPath();
    rec.moveTo(14, 12);
    rec.addQuadCurveTo(12, 12, 12, 14);
    rec.lineTo(12, 20);
    rec.setStrokeColor(Color::whiteColor());
    rec.strokePath();

    std::vector<std::string> names;
    for (const auto& e : rec.entries()) {
        names.push_back(RecordingContext::nameOf(e.kind));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"saveGState", "setShadow", "addPath", "setFillColor", "fillPath",
                                               "restoreGState", "beginPath", "moveTo", "addQuadCurveTo", "lineTo",
                                               "setStrokeColor", "strokePath"}));
    const auto& fill = rec.entries()[4];
    ASSERT_TRUE(fill.shadow.has_value());
    EXPECT_EQ(fill.shadow->offset, (Size{0, 2}));
    EXPECT_EQ(fill.args.numbers.at(0), static_cast<double>(FillRule::evenOdd));
    ASSERT_TRUE(fill.args.path.has_value());
    EXPECT_TRUE(fill.args.path->contains({15, 30}, FillRule::evenOdd));
    EXPECT_FALSE(fill.args.path->contains({50, 30}, FillRule::evenOdd));
    EXPECT_TRUE(fill.args.path->contains({50, 30}, FillRule::nonZero));
    EXPECT_FALSE(rec.entries()[7].shadow.has_value()) << "the restore cleared the shadow";

    auto ctx = BitmapContext::make(100, 60, 1, false);
    rec.replay(*ctx);
    Bitmap out = ctx->makeImage();
    Rgba rimPixel = out.pixelAt(15, 30);
    EXPECT_EQ(rimPixel.red, 255);
    EXPECT_GT(rimPixel.green, 100);
    EXPECT_LT(rimPixel.blue, 10);
    EXPECT_EQ(out.pixelAt(50, 30), kClear);
    EXPECT_GT(out.pixelAt(50, 51).alpha, 0) << "the shadow below the rim";
}

TEST(RecordingContextTest, RecordsTheTransformAndClipInForce)
{
    RecordingContext rec(2);
    rec.translate(10, 0);
    rec.clipToRect(Rect::make(0, 0, 5, 5));
    rec.fillRect(Rect::make(0, 0, 1, 1));
    const auto& e = rec.entries().back();
    EXPECT_EQ(e.ctm, (AffineTransform{2, 0, 0, 2, 20, 0}));
    ASSERT_TRUE(e.clipBounds.has_value());
    EXPECT_EQ(*e.clipBounds, Rect::make(20, 0, 10, 10));
    rec.clear();
    EXPECT_TRUE(rec.entries().empty());
}

TEST(PathTest, TangentArcsAndBoundingBoxes)
{
    Path p;
    p.moveTo(0, 0);
    p.addArcToPoint(10, 0, 10, 10, 5);
    // The arc meets both lines 5 from the corner.
    ASSERT_TRUE(p.currentPoint().has_value());
    EXPECT_NEAR(p.currentPoint()->x, 10, 1e-9);
    EXPECT_NEAR(p.currentPoint()->y, 5, 1e-9);
    EXPECT_EQ(p.elements()[1].kind, PathElement::Kind::lineTo);
    EXPECT_NEAR(p.elements()[1].points[0].x, 5, 1e-9);

    Path r;
    r.addRoundedRect(Rect::make(0, 0, 20, 10), 3);
    EXPECT_EQ(r.boundingBox(), Rect::make(0, 0, 20, 10));
    EXPECT_FALSE(r.contains({0.3, 0.3}, FillRule::nonZero));
    EXPECT_TRUE(r.contains({10, 5}, FillRule::nonZero));
    Path moved = r.transformed(AffineTransform::makeTranslation(5, 5));
    EXPECT_EQ(moved.boundingBox(), Rect::make(5, 5, 20, 10));
}

// The background's radial gradient continues past its end circle only when
// asked; without the option the corners stay untouched.
TEST(BitmapContextTest, RadialGradientContinuesPastTheEndOnlyWhenAsked)
{
    Gradient g = Gradient::make({Color::colorWithWhite(0.4, 0.0), Color::colorWithWhite(0.0, 0.75)}, {0, 1});
    for (bool afterEnd : {true, false}) {
        auto ctx = BitmapContext::make(200, 100, 1, false);
        ctx->drawRadialGradient(g, {100, 50}, 0, {100, 50}, 50, {false, afterEnd});
        Bitmap out = ctx->makeImage();
        for (auto [x, y] : {std::pair{0u, 0u}, {199u, 0u}, {0u, 99u}, {199u, 99u}}) {
            Rgba corner = out.pixelAt(x, y);
            if (afterEnd) {
                EXPECT_NEAR(corner.alpha, 191, 1) << x << "," << y;
                EXPECT_EQ(corner.red, 0);
            } else {
                EXPECT_EQ(corner, kClear) << x << "," << y;
            }
        }
    }
}

TEST(BitmapContextTest, UnbalancedRestoreIsLoggedAndIgnored)
{
    fw::testing::ConsoleCapture console;
    auto ctx = BitmapContext::make(4, 4, 1, false);
    ctx->restoreGState();
    EXPECT_TRUE(console.contains("restoreGState without"));
    ctx->fillRect(Rect::make(0, 0, 4, 4));
    EXPECT_EQ(ctx->makeImage().pixelAt(2, 2), (Rgba{0, 0, 0, 255}));
}

// A transparency layer composites what it holds at the alpha in force at
// its begin: blue over red shows only blue, half faded. Recorded and
// replayed it gives the same pixels, a save left open inside ends with the
// layer, and an end without a begin is logged and ignored.
TEST(BitmapContextTest, TransparencyLayerFadesItsDrawingAsOne)
{
    fw::testing::ConsoleCapture console;
    RecordingContext rec(1);
    rec.setAlpha(0.5);
    rec.beginTransparencyLayer();
    EXPECT_EQ(rec.state().alpha, 1) << "inside, alpha starts over";
    rec.saveGState();
    rec.setFillColor(Color::redColor());
    rec.fillRect(Rect::make(0, 0, 6, 4));
    rec.setFillColor(Color::blueColor());
    rec.fillRect(Rect::make(3, 0, 6, 4));
    rec.endTransparencyLayer();
    EXPECT_EQ(rec.state().alpha, 0.5);
    EXPECT_EQ(rec.state().fillColor, Color::blackColor()) << "the open save ended with the layer";
    rec.endTransparencyLayer();
    EXPECT_TRUE(console.contains("endTransparencyLayer without"));
    rec.setAlpha(1);
    rec.setFillColor(Color::greenColor());
    rec.fillRect(Rect::make(9, 0, 1, 4));

    auto ctx = BitmapContext::make(10, 4, 1, false);
    rec.replay(*ctx);
    Bitmap out = ctx->makeImage();
    EXPECT_EQ(out.pixelAt(1, 2), (Rgba{255, 0, 0, 128})) << "red alone";
    EXPECT_EQ(out.pixelAt(4, 2), (Rgba{0, 0, 255, 128})) << "blue over red: no red under it";
    EXPECT_EQ(out.pixelAt(9, 2), (Rgba{0, 255, 0, 255})) << "after the layer, drawing goes on";
}

// The columns and rows that hold ink (any alpha) in a bitmap.
struct Ink {
    int minX = -1, maxX = -1, minY = -1, maxY = -1;
};
Ink inkOf(const Bitmap& b)
{
    Ink ink;
    for (uint32_t y = 0; y < b.height(); ++y) {
        for (uint32_t x = 0; x < b.width(); ++x) {
            if (b.pixelAt(x, y).alpha == 0) {
                continue;
            }
            int ix = static_cast<int>(x), iy = static_cast<int>(y);
            ink.minX = ink.minX < 0 ? ix : std::min(ink.minX, ix);
            ink.maxX = std::max(ink.maxX, ix);
            ink.minY = ink.minY < 0 ? iy : std::min(ink.minY, iy);
            ink.maxY = std::max(ink.maxY, iy);
        }
    }
    return ink;
}

// A line is drawn inside the box the metrics gave it: a text whose glyphs
// are wider than the model (bold capitals) is narrowed to the model's
// width rather than running past it, and one narrower than the model sits
// in its box by the alignment. Scale 2: ink columns are half points.
TEST(BitmapContextTest, TextLinesKeepToTheWidthsTheMetricsGaveThem)
{
    struct Case {
        const char* text;
        bool bold;
        TextAlignment alignment;
    } cases[] = {
        {"WWWWW", true, TextAlignment::left},   {"WWWWW", true, TextAlignment::center},
        {"WWWWW", true, TextAlignment::right},  {"Mmmmm", false, TextAlignment::center},
        {"iiiii", false, TextAlignment::left},  {"iiiii", false, TextAlignment::center},
        {"iiiii", false, TextAlignment::right},
    };
    const Rect rect = Rect::make(20, 0, 160, 12);
    for (const Case& c : cases) {
        Font font = c.bold ? Font::boldSystemFont(10) : Font::systemFont(10);
        double model = fw::ui::TextMetrics::shared().widthOf(c.text, font);
        double left = rect.minX();
        if (c.alignment == TextAlignment::center) {
            left = rect.midX() - model / 2;
        } else if (c.alignment == TextAlignment::right) {
            left = rect.maxX() - model;
        }
        auto ctx = BitmapContext::make(400, 24, 2, false);
        ctx->drawText(c.text, font, Color::blackColor(), rect, c.alignment, LineBreakMode::clip);
        Ink ink = inkOf(ctx->makeImage());
        std::string what = std::string(c.text) + " alignment " + std::to_string(static_cast<int>(c.alignment));
        ASSERT_GE(ink.minX, 0) << what;
        // Half a point of slack for antialiasing at the glyphs' edges, two for
        // their side bearings.
        EXPECT_GE(ink.minX, (left - 0.5) * 2) << what;
        EXPECT_LE(ink.maxX, (left + model + 0.5) * 2) << what;
        double inkMid = (ink.minX + ink.maxX + 1) / 4.0;
        switch (c.alignment) {
        case TextAlignment::left: EXPECT_LT(ink.minX, (left + 2) * 2) << what; break;
        case TextAlignment::center: EXPECT_NEAR(inkMid, rect.midX(), 1.0) << what; break;
        case TextAlignment::right: EXPECT_GT(ink.maxX, (left + model - 2) * 2) << what; break;
        }
        if (c.bold) {
            EXPECT_GT(ink.maxX - ink.minX, model * 2 * 0.85) << what << ": the whole box is used";
        }
    }
}

// Every text shows in the one typeface: a glyph the model gives less room
// than the font wants is drawn smaller, not narrower, so "OK" on a button
// has the shape of the same letters beside it.
TEST(BitmapContextTest, AGlyphKeepsItsShapeWhateverRoomTheModelGivesIt)
{
    struct Roomy : fw::ui::TextMetrics {
        double advance(char32_t, const Font& font) const override { return font.pointSize * 2; }
    };
    const auto aspect = [](bool roomy) {
        if (roomy) {
            fw::ui::TextMetrics::setShared(std::make_shared<Roomy>());
        }
        auto ctx = BitmapContext::make(400, 160, 2, false); // 200 x 80 points
        ctx->drawText("O", Font::systemFont(40), Color::blackColor(), Rect::make(10, 0, 180, 60), TextAlignment::left,
                      LineBreakMode::clip);
        fw::ui::TextMetrics::setShared(nullptr);
        const Ink ink = inkOf(ctx->makeImage());
        return static_cast<double>(ink.maxX - ink.minX + 1) / (ink.maxY - ink.minY + 1);
    };
    const double own = aspect(true);
    const double narrowed = aspect(false);
    EXPECT_NEAR(narrowed, own, own * 0.06) << "the letter's width to its height";
}

// A line the font sets narrower than the model's box runs to the box's end,
// so text drawn run by run has no gaps and an underline drawn under the
// model's width ends with its phrase.
TEST(BitmapContextTest, ALineRunsToTheEndOfItsBox)
{
    for (const char* text : {"Terms of Service", "and the", "Privacy Policy"}) {
        const Font font = Font::systemFont(17);
        const double model = fw::ui::TextMetrics::shared().widthOf(text, font);
        auto ctx = BitmapContext::make(400, 30, 2, false);
        ctx->drawText(text, font, Color::blackColor(), Rect::make(20, 0, 360, 30), TextAlignment::left,
                      LineBreakMode::clip);
        const Ink ink = inkOf(ctx->makeImage());
        EXPECT_LT(ink.minX, (20 + 2) * 2) << text;
        EXPECT_GT(ink.maxX, (20 + model - 2) * 2) << text << ": ink ends near the box's end";
        EXPECT_LE(ink.maxX, (20 + model + 0.5) * 2) << text;
    }
}

// A bold font draws with the bold face: in the same box its strokes put
// down clearly more ink than the regular face's.
TEST(BitmapContextTest, BoldTextIsHeavier)
{
    auto inkSum = [](bool bold) {
        auto ctx = BitmapContext::make(200, 30, 1, false);
        ctx->drawText("Hello World", bold ? Font::boldSystemFont(16) : Font::systemFont(16), Color::blackColor(),
                      Rect::make(0, 0, 200, 30), TextAlignment::left, LineBreakMode::clip);
        Bitmap out = ctx->makeImage();
        long sum = 0;
        for (uint32_t y = 0; y < out.height(); ++y) {
            for (uint32_t x = 0; x < out.width(); ++x) {
                sum += out.pixelAt(x, y).alpha;
            }
        }
        return sum;
    };
    long regular = inkSum(false), bold = inkSum(true);
    EXPECT_GT(regular, 0);
    EXPECT_GT(bold, regular * 13 / 10);
}

// A line box is 1.2 em high and the glyphs' real extents sit inside it:
// descenders of a one-line rectangle are not cut off by its own bottom.
TEST(BitmapContextTest, OneLineOfTextFitsItsLineBox)
{
    Font font = Font::systemFont(20);
    std::optional<Bitmap> pictures[2];
    for (int lines = 1; lines <= 2; ++lines) {
        auto ctx = BitmapContext::make(120, 60, 1, false);
        ctx->drawText("Hgjpqy", font, Color::blackColor(), Rect::make(0, 0, 120, font.lineHeight() * lines),
                      TextAlignment::left, LineBreakMode::clip);
        pictures[lines - 1] = ctx->makeImage();
    }
    Ink one = inkOf(*pictures[0]), two = inkOf(*pictures[1]);
    EXPECT_EQ(one.maxY, two.maxY) << "the descenders are whole";
    EXPECT_LT(two.maxY, font.lineHeight());
    EXPECT_GT(one.minY, 0) << "the capital's top is inside the box";
    EXPECT_EQ(encodePNG(*pictures[0]), encodePNG(*pictures[0]));
}

// A shadow is the drawing's alpha blurred by its blur and moved by its
// offset: beside a filled square it fades with the distance and is gone
// beyond the blur's reach; without blur it keeps a sharp edge. Rendered
// twice it gives the same bytes.
TEST(BitmapContextTest, ShadowsAreBlurredByTheirBlur)
{
    auto draw = [](double blur, Size offset) {
        auto ctx = BitmapContext::make(80, 80, 1, false);
        ctx->setShadow(Shadow{offset, blur, Color::blackColor()});
        ctx->setFillColor(Color::redColor());
        ctx->fillRect(Rect::make(30, 30, 20, 20));
        return ctx->makeImage();
    };
    Bitmap soft = draw(8, {0, 0});
    EXPECT_EQ(encodePNG(soft), encodePNG(draw(8, {0, 0})));
    EXPECT_EQ(soft.pixelAt(40, 40), kRed) << "the square covers its own shadow";
    int near = soft.pixelAt(28, 40).alpha, farther = soft.pixelAt(24, 40).alpha;
    EXPECT_GT(near, 40) << "just beside the edge";
    EXPECT_GT(farther, 0);
    EXPECT_LT(farther, near) << "fading outwards";
    EXPECT_EQ(soft.pixelAt(16, 40).alpha, 0) << "beyond the blur's reach";
    EXPECT_EQ(soft.pixelAt(40, 16).alpha, 0) << "nor above";

    Bitmap sharp = draw(0, {0, 10});
    EXPECT_EQ(sharp.pixelAt(40, 55), (Rgba{0, 0, 0, 255})) << "below the square, sharp";
    EXPECT_EQ(sharp.pixelAt(40, 61), kClear);
    EXPECT_EQ(sharp.pixelAt(28, 45), kClear);

    Bitmap moved = draw(4, {0, 10});
    EXPECT_GT(moved.pixelAt(40, 59).alpha, 100) << "the blurred shadow is where the offset put it";
    EXPECT_EQ(moved.pixelAt(40, 27).alpha, 0) << "and not above the square";
}

// A shadow in force when a transparency layer begins is not cast by each
// drawing inside but by the layer as a whole at its end: the blue square's
// shadow does not fall on the red one it overlaps.
TEST(BitmapContextTest, TransparencyLayerCastsOneShadowForWhatItHolds)
{
    RecordingContext rec(1);
    rec.setShadow(Shadow{{-5, 0}, 0, Color::blackColor()});
    rec.beginTransparencyLayer();
    EXPECT_FALSE(rec.state().shadow.has_value()) << "inside, no shadow";
    rec.setFillColor(Color::redColor());
    rec.fillRect(Rect::make(10, 0, 10, 10));
    rec.setFillColor(Color::blueColor());
    rec.fillRect(Rect::make(18, 0, 10, 10));
    rec.endTransparencyLayer();
    EXPECT_TRUE(rec.state().shadow.has_value()) << "back after the end";
    for (bool replayed : {false, true}) {
        auto ctx = BitmapContext::make(40, 10, 1, false);
        if (replayed) {
            rec.replay(*ctx);
        } else {
            ctx->setShadow(Shadow{{-5, 0}, 0, Color::blackColor()});
            ctx->beginTransparencyLayer();
            ctx->setFillColor(Color::redColor());
            ctx->fillRect(Rect::make(10, 0, 10, 10));
            ctx->setFillColor(Color::blueColor());
            ctx->fillRect(Rect::make(18, 0, 10, 10));
            ctx->endTransparencyLayer();
        }
        Bitmap out = ctx->makeImage();
        EXPECT_EQ(out.pixelAt(7, 5), (Rgba{0, 0, 0, 255})) << "the layer's shadow, replayed " << replayed;
        EXPECT_EQ(out.pixelAt(15, 5), kRed) << "no shadow of blue on red, replayed " << replayed;
        EXPECT_EQ(out.pixelAt(25, 5), (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(out.pixelAt(30, 5), kClear);
    }
}

// A radial gradient with a start circle inside its end circle continues
// on the side it is asked to only: before the start is inside the start
// circle, after the end outside the end circle.
TEST(BitmapContextTest, RadialGradientExtendsOnlyOnTheSidesAsked)
{
    Gradient g = Gradient::make({Color::redColor(), Color::blueColor()}, {0, 1});
    struct Case {
        GradientOptions options;
        bool centre, corner;
    } cases[] = {
        {{false, false}, false, false},
        {{true, false}, true, false},
        {{false, true}, false, true},
        {{true, true}, true, true},
    };
    for (const Case& c : cases) {
        auto ctx = BitmapContext::make(200, 100, 1, false);
        ctx->drawRadialGradient(g, {100, 50}, 20, {100, 50}, 40, c.options);
        Bitmap out = ctx->makeImage();
        std::string what = std::string("before ") + (c.options.beforeStart ? "yes" : "no") + " after " +
                           (c.options.afterEnd ? "yes" : "no");
        EXPECT_GT(out.pixelAt(130, 50).alpha, 250) << what << ": between the circles";
        EXPECT_EQ(out.pixelAt(100, 50), c.centre ? kRed : kClear) << what;
        EXPECT_EQ(out.pixelAt(0, 0), c.corner ? (Rgba{0, 0, 255, 255}) : kClear) << what;
    }
}

} // namespace
} // namespace fw::cg
