/*
 * Checks how styled text is addressed and laid out. Ranges count UTF-16 units while strings are
 * UTF-8 bytes, so the first test pins the conversion both ways, with refusals logged and not
 * thrown. The second puts attributes on such ranges and checks that runs split, merge and stay
 * whole after a refused edit. The last builds a layout from an attributed string and asks it for
 * lines, rects and the character under a point, using measured advances so that the numbers follow
 * the font metrics.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fw_testing.h"
#include "fw_uikit.h"

namespace text_layout_test {
namespace {

using namespace fw::ui;

// The text is 3 + 3 + 4 + 2 = 12 bytes but 1 + 1 + 2 + 2 = 6 units, so a mix-up of the two counts
// shows in the expected spans.
TEST(TextRangeTest, UnitsConvertToBytesOnlyOnCharacterBoundariesInsideTheText)
{
    // Two CJK characters (three bytes, one unit each), a camera emoji (four
    // bytes, two units), then "ab".
    const std::string text = "\xE5\x86\x99\xE7\x9C\x9F\xF0\x9F\x93\xB7"
                             "ab";
    ASSERT_EQ(fw::utf16Length(text), 6u);
    struct Case {
        TextRange range;
        std::optional<Utf8Span> expected;
        const char* logged; // for a refusal
    };
    // Unit 2 starts the emoji and unit 3 is its second half. So {3, 1} starts inside a character
    // and {2, 1} ends inside one. {6, 0} is an empty range exactly at the end and is allowed,
    // while {7, 0} is not. In the last case location plus length wraps round to 0, so a bounds
    // check that simply added them would let it through.
    const std::vector<Case> cases = {
        {{0, 2}, Utf8Span{0, 6}, nullptr},
        {{2, 2}, Utf8Span{6, 4}, nullptr},
        {{4, 2}, Utf8Span{10, 2}, nullptr},
        {{6, 0}, Utf8Span{12, 0}, nullptr},
        {{0, 6}, Utf8Span{0, 12}, nullptr},
        {{3, 1}, std::nullopt, "splits a character"},
        {{2, 1}, std::nullopt, "splits a character"},
        {{5, 2}, std::nullopt, "past the end"},
        {{7, 0}, std::nullopt, "past the end"},
        {{1, std::numeric_limits<size_t>::max()}, std::nullopt, "past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.location << "," << c.range.length);
        fw::testing::ConsoleCapture console;
        EXPECT_EQ(utf8SpanOf(text, c.range, "test"), c.expected);
        // An accepted span must convert back to the very range it came from; a refused one must
        // say why on the console.
        if (c.expected) {
            EXPECT_EQ(utf16RangeOf(text, *c.expected), c.range);
        } else {
            EXPECT_TRUE(console.contains(c.logged));
        }
    }
    // An invalid byte is one unit, as utf16Length counts it.
    EXPECT_EQ(utf8SpanOf("a\xFF"
                         "b",
                         TextRange{1, 2}, "test"),
              (Utf8Span{1, 2}));
}

TEST(AttributedStringTest, RunsCoverTheTextAndARangeOutsideItChangesNothing)
{
    AttributedString s("Terms and Privacy", TextAttributes{.font = Font::systemFont(12)});
    TextAttributes link{.color = Color::blueColor(), .underline = UnderlineStyle::single};
    // "Privacy" is units 10 to 16 of 17, so the string now holds two runs, {0, 10} and {10, 7}.
    ASSERT_TRUE(s.addAttributes(link, TextRange{10, 7}));
    TextRange effective;
    EXPECT_EQ(s.attributesAtIndex(12, &effective).underline, UnderlineStyle::single);
    EXPECT_EQ(effective, (TextRange{10, 7}));
    EXPECT_EQ(s.attributesAtIndex(12).font, Font::systemFont(12)) << "added to, not replaced";
    EXPECT_EQ(s.attributesAtIndex(3, &effective).color, std::nullopt);
    EXPECT_EQ(effective, (TextRange{0, 10}));

    const AttributedString before = s;
    // The bad ranges start far outside, run over the end (15 + 3 = 18 against 17 units), and are
    // empty but start past the end.
    for (const TextRange bad : {TextRange{40, 5}, TextRange{15, 3}, TextRange{18, 0}}) {
        fw::testing::ConsoleCapture console;
        EXPECT_FALSE(s.addAttributes(TextAttributes{.color = Color::redColor()}, bad));
        EXPECT_TRUE(console.contains("refused"));
    }
    EXPECT_EQ(s, before);
    // Equal neighbours join again.
    ASSERT_TRUE(s.setAttributes(s.attributesAtIndex(0), TextRange{10, 7}));
    // Both halves now carry the same attributes, so a single run must span the text again;
    // comparing strings or walking runs relies on equal neighbours not staying split.
    ASSERT_EQ(s.runs().size(), 1u);
    EXPECT_EQ(s.runs()[0].range, (TextRange{0, 17}));
}

// Two centred lines cut at the tail: the wrap and the cut are the label's,
// and characters past the cut are never answered.
TEST(TextLayoutTest, ACentredTruncatedLayoutAnswersOnlyShownCharacters)
{
    const Font font = Font::systemFont(10);
    const double a = TextMetrics::shared().advance(U'a', font);
    ASSERT_EQ(TextMetrics::shared().advance(U'\u2026', font), a) << "the cases assume a narrow ellipsis";
    const double lh = font.lineHeight();
    // Nine characters fit in 9.5 advances and ten do not; the spare half advance also gives
    // centring something to share out.
    const double width = 9.5 * a;
    const std::string text = "aaaa bbbb cccc dddd eeee";
    const TextLayout layout(AttributedString(text, TextAttributes{.font = font, .alignment = TextAlignment::center}),
                            Size{width, 200}, LineBreakMode::tailTruncation, 2);
    ASSERT_EQ(layout.lines().size(), 2u);
    // The first line's range includes the blank at the wrap, index 9, though only nine characters
    // are drawn. The second line's range runs to the end of the text, 10 + 14 = 24, including what
    // the ellipsis hides.
    EXPECT_EQ(layout.lines()[0].range, (TextRange{0, 10}));
    EXPECT_EQ(layout.lines()[1].range, (TextRange{10, 14}));
    EXPECT_EQ(layout.lines()[1].text, "cccc ddd\u2026");
    // The label draws the same lines.
    const auto drawn = TextMetrics::shared().lines(text, font, width, 2, LineBreakMode::tailTruncation);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].text, layout.lines()[1].text);
    // Both lines show nine advances, so each starts at (9.5 - 9) / 2 = 0.25 advances from the
    // left.
    const double x0 = (width - 9 * a) / 2;
    EXPECT_NEAR(layout.usedRect().minX(), x0, 1e-9);
    EXPECT_NEAR(layout.usedRect().height(), 2 * lh, 1e-9);

    struct Case {
        const char* name;
        Point point;
        size_t expected;
    };
    // The second line starts at index 10, so its third character is 12. Its eight kept characters
    // are 10 to 17; the ellipsis stands for no single character and answers 17, the last one
    // shown. Points outside the text go to the nearest line and then the nearest character in it.
    const std::vector<Case> cases = {
        {"over the sixth character", {x0 + 5.5 * a, 0.5 * lh}, 5},
        {"left of the first line", {0, 0.5 * lh}, 0},
        {"over the third character of the second line", {x0 + 2.5 * a, 1.5 * lh}, 12},
        {"over the ellipsis", {x0 + 8.5 * a, 1.5 * lh}, 17},
        {"far right and below", {3 * width, 10 * lh}, 17},
        {"above the text", {x0 + 1.5 * a, -20}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout.characterIndexAtPoint(c.point), c.expected);
    }
    const Rect bbbb = layout.boundingRectForRange(TextRange{5, 4});
    EXPECT_NEAR(bbbb.minX(), x0 + 5 * a, 1e-9);
    EXPECT_NEAR(bbbb.width(), 4 * a, 1e-9);
    EXPECT_NEAR(bbbb.minY(), 0, 1e-9);
    // Index 18 is the first character hidden by the ellipsis, so {19, 4} has nothing on screen to
    // bound.
    EXPECT_TRUE(layout.boundingRectForRange(TextRange{19, 4}).isEmpty()) << "cut off";
    // With no characters there is no nearest one, so the answer is empty and not index 0.
    EXPECT_FALSE(TextLayout(AttributedString(""), Size{100, 100}, LineBreakMode::wordWrap, 0)
                     .characterIndexAtPoint({1, 1})
                     .has_value());
}

} // namespace
} // namespace text_layout_test
