/*
 * Pins the geometry, colour, font and text-measuring values to numbers worked out by hand, mostly
 * from tables of cases. The text tests share one model: a Latin character advances 0.55 of the
 * font size and a line is 1.2 times the font size high, so the expected widths and breaks follow
 * by arithmetic. They reach it through the process-wide TextMetrics::shared(), which the last test
 * replaces and then puts back. Without that last step, later measurements in the same process
 * would use the replacement.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_uikit.h"
#include "fw_uikit_testing.h"

namespace geometry_text_test {
namespace {

using namespace fw::ui;

// A tolerance is needed because the cosine of pi / 2 is not exactly zero in a double.
void expectNear(const Point& actual, const Point& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

void expectNear(const Rect& actual, const Rect& expected)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-6);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-6);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-6);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-6);
}

TEST(GeometryTest, TransformsComposeInThePlatformsRowVectorOrder)
{
    const AffineTransform I = AffineTransform::identity();
    // The operation first, then the transform it is given.
    expectNear(apply(Point{1, 0}, scale(translate(I, 10, 0), -1, 1)), {9, 0});
    // The translation runs first here, 1 + 10 = 11, and the mirror then gives -11. In the line
    // above the mirror runs first: -1 + 10 = 9.
    expectNear(apply(Point{1, 0}, translate(scale(I, -1, 1), 10, 0)), {-11, 0});
    expectNear(apply(Point{1, 0}, rotate(I, std::numbers::pi / 2)), {0, 1});
    const AffineTransform t = rotate(scale(translate(I, 5, -3), 2, 3), 0.7);
    // The round trip works because the scale factors 2 and 3 are not zero, so t has an inverse.
    expectNear(apply(apply(Point{4, 7}, t), invert(t)), {4, 7});
    // A turned rectangle is answered as the box around its corners: (10, 0) goes to (0, 10) and
    // (0, 20) to (-20, 0).
    expectNear(apply(Rect::make(0, 0, 10, 20), AffineTransform::makeRotation(std::numbers::pi / 2)),
               Rect::make(-20, 0, 20, 10));
}

TEST(GeometryTest, RectanglesFollowThePlatformsEdgeRules)
{
    const Rect r = Rect::make(10, 20, 30, 40);
    EXPECT_EQ(r.midX(), 25);
    EXPECT_EQ(r.maxY(), 60);
    // Negative sizes run back from the origin: 40 - 30 = 10 and 60 - 40 = 20 become the new
    // origin.
    EXPECT_EQ(Rect::make(40, 60, -30, -40).standardized(), r);
    EXPECT_EQ(r.insetBy(5, 10), Rect::make(15, 30, 20, 20));
    // The insets are top, left, bottom, right: x is 10 + 2, y is 20 + 1, the width 30 - 2 - 4 and
    // the height 40 - 1 - 3.
    EXPECT_EQ(r.insetBy(EdgeInsets{1, 2, 3, 4}), Rect::make(12, 21, 24, 36));
    EXPECT_EQ(r.offsetBy(-10, 5), Rect::make(0, 25, 30, 40));
    // Touching edges neither intersect nor contain.
    EXPECT_FALSE(r.intersects(Rect::make(40, 20, 5, 5)));
    EXPECT_TRUE(r.intersects(Rect::make(39, 59, 5, 5)));
    EXPECT_TRUE(r.contains(Point{10, 20}));
    // The near edges belong to the rectangle and the far ones do not; 40 is its maxX.
    EXPECT_FALSE(r.contains(Point{40, 20}));
    EXPECT_EQ(r.unionWith(Rect::make(0, 0, 5, 5)), Rect::make(0, 0, 40, 60));
    // An empty rectangle adds nothing. Counted as a point at the origin, it would stretch the
    // result to (0, 0, 40, 60).
    EXPECT_EQ(r.unionWith(Rect{}), r);
    // Rounding goes outwards by edges: x from 0.5 to 10.5 becomes 0 to 11, y from 1.2 to 4.5
    // becomes 1 to 5.
    EXPECT_EQ(Rect::make(0.5, 1.2, 10, 3.3).integral(), Rect::make(0, 1, 11, 4));
}

TEST(ColorFontTest, ColoursAndFontsAreValues)
{
    EXPECT_EQ(Color::colorWithWhite(0.5, 1), Color::grayColor());
    EXPECT_EQ(Color::redColor().withAlpha(0.25), Color::colorWithRed(1, 0, 0, 0.25));
    const Color pattern = Color::colorWithPatternImage(Image::withPath("bg_tile", 4, 4));
    EXPECT_NE(pattern, Color::blackColor());
    EXPECT_EQ(pattern.pattern->path, "bg_tile");

    const struct {
        const char* name;
        bool bold;
    } fonts[] = {{"Helvetica", false}, {"Helvetica-Bold", true}, {"HelveticaNeue-Bold", true}, {"Arial", false}};
    for (const auto& f : fonts) {
        const Font font = Font::fontWithName(f.name, 14);
        EXPECT_EQ(font.family, "DejaVu Sans") << f.name;
        EXPECT_EQ(font.bold, f.bold) << f.name;
        // 14 * 1.2, the line height that the measuring below also relies on.
        EXPECT_DOUBLE_EQ(font.lineHeight(), 16.8);
    }
    EXPECT_EQ(Font::boldSystemFont(12), Font::fontWithName("Bold", 12));
}

TEST(TextMetricsTest, WidthsFollowTheModel)
{
    const TextMetrics& m = TextMetrics::shared();
    const Font f20 = Font::systemFont(20);
    // At 20 points a Latin character is 11 wide and an East Asian or full-width one 20. A
    // combining mark adds nothing, and an invalid byte counts as one replacement character, 11.
    const struct {
        const char* what;
        std::string text;
        double width;
    } cases[] = {
        {"Latin", "abc", 33},
        {"East Asian wide", "\xE6\x97\xA5\xE6\x9C\xAC", 40},
        {"combining acute", "e\xCC\x81", 11},
        {"invalid byte", "\xFF", 11},
        {"full-width A", "\xEF\xBC\xA1", 20},
        {"punctuation", "!?", 22},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(m.widthOf(c.text, f20), c.width) << c.what;
    }
    EXPECT_EQ(decodeUtf8("\xFF"), std::u32string(U"\uFFFD"));
    // The overlong pair C0 80 is not read as a zero character: each byte gives its own
    // replacement, and decoding goes on with the z.
    EXPECT_EQ(decodeUtf8("a\xC0\x80z"), std::u32string(U"a\uFFFD\uFFFDz"));
}

TEST(TextMetricsTest, TitleWidthsAroundTheShrinkStepAndTheSingleLineShrink)
{
    const TextMetrics& m = TextMetrics::shared();
    const Font f10 = Font::systemFont(10);
    // The two-button rule shrinks a title above 207 points to 9 points.
    EXPECT_DOUBLE_EQ(m.widthOf(std::string(38, 'x'), f10), 209);
    // At 5.5 points a character, 37 give 203.5 and 38 give 209, so the two titles lie on either
    // side of 207.
    EXPECT_DOUBLE_EQ(m.widthOf(std::string(37, 'x'), f10), 203.5);

    const std::string title(30, 'a'); // 16.5 pt per em-size unit
    const struct {
        double minimum;
        double width;
        double expected;
    } shrink[] = {
        {10, 280, 16}, // 30 * 0.55 * 16 = 264 fits, 17 gives 280.5
        {10, 600, 20}, // fits at its own size
        {10, 100, 10}, // nothing fits: the minimum
        {18, 280, 18},
    };
    // The size goes down in whole points until the title fits or the minimum is reached. With a
    // minimum of 18 the title would need 297 points, so it is truncated and its width still stays
    // within 280.
    for (const auto& c : shrink) {
        double actual = 0;
        const Size size = m.sizeWithFont(title, Font::systemFont(20), c.minimum, &actual, c.width,
                                         LineBreakMode::tailTruncation);
        EXPECT_EQ(actual, c.expected) << c.width << " " << c.minimum;
        EXPECT_LE(size.width, c.width);
        // The height follows the size that was chosen, not the 20 points asked for: 16 * 1.2 =
        // 19.2 gives 20.
        EXPECT_EQ(size.height, std::ceil(c.expected * 1.2));
    }
}

TEST(TextMetricsTest, LinesWrapBreakAndTruncate)
{
    const TextMetrics& m = TextMetrics::shared();
    const Font f20 = Font::systemFont(20); // 11 pt per Latin character
    // A maxLines of 0 sets no limit. A width of 40 holds three characters (33) but not four (44),
    // and 77 is an exact fit for seven. The ellipsis takes 11 like a letter, so 44 leaves room for
    // three letters beside it; the middle mode puts two in front and one behind.
    const struct {
        const char* what;
        std::string text;
        double width;
        size_t maxLines;
        LineBreakMode mode;
        std::vector<std::string> lines;
    } cases[] = {
        {"word wrap", "aaa bbb", 40, 0, LineBreakMode::wordWrap, {"aaa", "bbb"}},
        {"fits", "aaa bbb", 77, 0, LineBreakMode::wordWrap, {"aaa bbb"}},
        {"long word by characters", "aaaaaa", 40, 0, LineBreakMode::wordWrap, {"aaa", "aaa"}},
        {"newline forces a break", "a\nb", 400, 0, LineBreakMode::wordWrap, {"a", "b"}},
        {"tail", "abcdefgh", 44, 1, LineBreakMode::tailTruncation, {"abc\u2026"}},
        {"head", "abcdefgh", 44, 1, LineBreakMode::headTruncation, {"\u2026fgh"}},
        {"middle", "abcdefgh", 44, 1, LineBreakMode::middleTruncation, {"ab\u2026h"}},
        {"clip", "abcdefgh", 44, 1, LineBreakMode::clip, {"abcdefgh"}},
        {"last allowed line", "aaa bbb ccc", 40, 2, LineBreakMode::tailTruncation, {"aaa", "bb\u2026"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& line : m.lines(c.text, f20, c.width, c.maxLines, c.mode)) {
            texts.push_back(line.text);
            // Clipping keeps the whole text in the line, here 88 points in a width of 44, so the
            // limit does not hold for it.
            if (c.mode != LineBreakMode::clip) {
                EXPECT_LE(line.width, c.width) << c.what;
            }
        }
        EXPECT_EQ(texts, c.lines) << c.what;
    }
    // Measuring answers whole points; two lines of 24 points.
    EXPECT_EQ(m.sizeWithFont("aaa bbb", f20, Size{40, 1000}, LineBreakMode::wordWrap), (Size{33, 48}));
    // 2 * 8.25 = 16.5 is rounded up to 17; the height is 15 * 1.2 = 18.
    EXPECT_EQ(m.sizeWithFont("ab", Font::systemFont(15), Size{1000, 1000}, LineBreakMode::wordWrap),
              (Size{17, 18}));
}

TEST(TextMetricsTest, ReplaceableForTests)
{
    // Overriding the advance alone is enough, since widthOf adds up advances: three characters
    // give 30 whatever the font size.
    struct Fixed : TextMetrics {
        double advance(char32_t, const Font&) const override { return 10; }
    };
    TextMetrics::setShared(std::make_shared<Fixed>());
    EXPECT_EQ(TextMetrics::shared().widthOf("abc", Font::systemFont(30)), 30);
    // Null brings the built-in model back, which the 33 on the next line confirms.
    TextMetrics::setShared(nullptr);
    EXPECT_EQ(TextMetrics::shared().widthOf("abc", Font::systemFont(20)), 33);
}

} // namespace
} // namespace geometry_text_test
