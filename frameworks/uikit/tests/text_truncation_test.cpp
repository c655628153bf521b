// A line cut with the ellipsis: the longest cut of the text that fits, and
// found by measuring only what can show, so a very long text (a name of a
// hundred thousand characters) costs no more to draw than a short one.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "fw_ui_text.h"

namespace text_truncation_test {
namespace {

using namespace fw::ui;

// The cut as plainly defined: the most characters kept that fit with the
// "…" (a tail cut drops the blanks before it), else the "…" alone.
std::u32string plainCut(const TextMetrics& m, const std::u32string& text, const Font& font, double width,
                        LineBreakMode mode)
{
    const auto widthOf = [&](const std::u32string& s) {
        double w = 0;
        for (char32_t c : s) {
            w += m.advance(c, font);
        }
        return w;
    };
    for (size_t keep = text.size(); keep > 0; --keep) {
        std::u32string cut;
        if (mode == LineBreakMode::tailTruncation) {
            cut = text.substr(0, keep);
            while (!cut.empty() && cut.back() == U' ') {
                cut.pop_back();
            }
            cut += U"\u2026";
        } else if (mode == LineBreakMode::headTruncation) {
            cut = U"\u2026" + text.substr(text.size() - keep);
        } else {
            const size_t head = (keep + 1) / 2;
            cut = text.substr(0, head) + U"\u2026" + text.substr(text.size() - (keep - head));
        }
        if (widthOf(cut) <= width) {
            return cut;
        }
    }
    return U"\u2026";
}

TEST(TextTruncationTest, EachCutIsTheLongestThatFits)
{
    const TextMetrics& m = TextMetrics::shared();
    const Font font = Font::systemFont(17);
    std::mt19937 random(7);
    // Latin letters, blanks, wide characters and a mark of no width.
    const std::u32string alphabet = U"abcW    \u674e\u00e9\u0301";
    for (int round = 0; round < 600; ++round) {
        std::u32string text;
        const size_t length = 2 + random() % 60;
        for (size_t i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        // Blanks at the end are dropped before any cut, as a line's are.
        text.back() = U'b';
        const double width = 5 + random() % 250;
        const LineBreakMode mode = std::array{LineBreakMode::tailTruncation, LineBreakMode::headTruncation,
                                              LineBreakMode::middleTruncation}[round % 3];
        const std::string utf8 = encodeUtf8(text);
        const std::vector<TextLine> lines = m.lines(utf8, font, width, 1, mode);
        ASSERT_EQ(lines.size(), 1u);
        if (m.widthOf(utf8, font) <= width) {
            EXPECT_EQ(lines[0].text, utf8);
            continue;
        }
        EXPECT_EQ(lines[0].text, encodeUtf8(plainCut(m, text, font, width, mode)))
            << "\"" << utf8 << "\" in " << width << " pt, mode " << static_cast<int>(mode);
    }
}

TEST(TextTruncationTest, ALongTextIsMeasuredOnlyAsFarAsItCanShow)
{
    struct Counting : TextMetrics {
        mutable std::atomic<size_t> calls{0};
        double advance(char32_t c, const Font& font) const override
        {
            ++calls;
            return TextMetrics::advance(c, font);
        }
    };
    const auto counting = std::make_shared<Counting>();
    TextMetrics::setShared(counting);
    const size_t length = 5000;
    for (const LineBreakMode mode :
         {LineBreakMode::tailTruncation, LineBreakMode::headTruncation, LineBreakMode::middleTruncation}) {
        counting->calls = 0;
        const std::vector<TextLine> lines =
            TextMetrics::shared().lines(std::string(length, 'A'), Font::systemFont(17), 200, 1, mode);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_LE(lines[0].width, 200);
        // Laying the text out into lines reads each character a few times;
        // a cut that measured every shorter cut in turn would read it
        // thousands of times.
        EXPECT_LT(counting->calls.load(), 20 * length) << static_cast<int>(mode);
    }
    TextMetrics::setShared(nullptr);
}

} // namespace
} // namespace text_truncation_test
