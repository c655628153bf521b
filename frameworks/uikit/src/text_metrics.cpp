/*
 * Converts between UTF-8 and code points, and breaks, cuts and measures text with the widths that
 * TextMetrics::advance gives. placeLines does the layout: it splits at newlines, wraps each
 * paragraph, shortens the last allowed line and records which code point each shown character came
 * from. The line list and the multi-line size are built on it, while the other size shrinks the
 * font for a single line. The shared metrics object sits behind a mutex.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "fw_ui_text.h"
#include "text_lines.h"

namespace fw::ui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
const std::u32string kEllipsis = U"\u2026";

std::mutex g_metricsMutex;
std::shared_ptr<TextMetrics> g_metrics;

// Length of the valid sequence starting at text[i], 0 when invalid.
size_t sequenceAt(const std::string& text, size_t i, char32_t& out)
{
    // Plain char may be signed, which would turn bytes from 0x80 up negative and spoil the
    // comparisons below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        // The smallest code point that needs this length, used below to reject overlong forms: C0
        // 80 decodes to 0, which is under 0x80.
        least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and its missing bytes must not be
    // read.
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each following byte adds six bits: C3 A9 gives 3 shifted left by 6, plus 0x29, which is
        // 0xE9, "é".
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Besides overlong forms this refuses values past Unicode's end and surrogates, which belong
    // to UTF-16 only.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    out = cp;
    return length;
}

std::vector<std::u32string> splitParagraphs(const std::u32string& text)
{
    // Starts with one paragraph, so empty text still gives a line, and "a\n" gives "a" and an
    // empty second paragraph.
    std::vector<std::u32string> out(1);
    for (char32_t c : text) {
        if (c == U'\n') {
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

} // namespace

std::u32string decodeUtf8(const std::string& text)
{
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t n = sequenceAt(text, i, cp);
        out.push_back(n == 0 ? kReplacement : cp);
        // A bad sequence costs one byte only, and decoding resumes at the next: C3 41 becomes
        // U+FFFD and "A". The step is at least 1, so the loop ends.
        i += n == 0 ? 1 : n;
    }
    return out;
}

// Undoes decodeUtf8 for valid text: U+00E9 becomes C3 A9. Malformed bytes do not come back; their
// U+FFFD is written as EF BF BD.
std::string encodeUtf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The lock covers creating and reading the pointer, not the use of the object afterwards.
TextMetrics& TextMetrics::shared()
{
    std::lock_guard<std::mutex> lock(g_metricsMutex);
    if (!g_metrics) {
        g_metrics = std::make_shared<TextMetrics>();
    }
    return *g_metrics;
}

void TextMetrics::setShared(std::shared_ptr<TextMetrics> metrics)
{
    std::lock_guard<std::mutex> lock(g_metricsMutex);
    // References handed out by shared() do not own the object, so nobody may still use one after
    // this unless another owner keeps the old metrics alive. Setting null makes the next shared()
    // create the default.
    g_metrics = std::move(metrics);
}

// Widths come from character classes, not from a font's glyphs. At size 20 a wide East Asian
// character takes 20 and others 11; a combining mark takes 0, so "e" with a combining accent is as
// wide as "e".
double TextMetrics::advance(char32_t cp, const Font& font) const
{
    const auto c = static_cast<UChar32>(cp);
    const int8_t type = u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) {
        return 0;
    }
    const int32_t width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) {
        return font.pointSize;
    }
    return font.pointSize * 0.55;
}

namespace {

double widthOf32(const TextMetrics& m, const std::u32string& text, const Font& font)
{
    double w = 0;
    for (char32_t c : text) {
        w += m.advance(c, font);
    }
    return w;
}

std::u32string trimSpaces(std::u32string s)
{
    while (!s.empty() && s.back() == U' ') {
        s.pop_back();
    }
    return s;
}

struct Wrapped {
    std::u32string text;
    size_t start; // where the line starts in its paragraph
};

// Greedy breaking of one paragraph: at spaces for words, by characters for
// a word wider than the line (or everywhere with byChars).
std::vector<Wrapped> wrapParagraph(const TextMetrics& m, const std::u32string& text, const Font& font, double width,
                                   bool byChars)
{
    std::vector<Wrapped> out;
    // Written as a negation so that NaN is caught along with zero and negative widths; none of
    // them wraps. Text returned here keeps its trailing spaces.
    if (!(width > 0) || std::isinf(width) || widthOf32(m, text, font) <= width) {
        out.push_back({text, 0});
        return out;
    }
    std::u32string line;
    size_t lineStart = 0;
    double lineWidth = 0;
    // The shown line loses its trailing spaces, but `next` is counted in the untrimmed paragraph,
    // so line starts still match the text.
    const auto flush = [&](size_t next) {
        out.push_back({trimSpaces(line), lineStart});
        line.clear();
        lineStart = next;
        lineWidth = 0;
    };
    const auto addByChars = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            const double a = m.advance(text[k], font);
            // A line takes at least one character, even one wider than the line; otherwise no
            // progress could be made.
            if (!line.empty() && lineWidth + a > width) {
                flush(k);
            }
            line.push_back(text[k]);
            lineWidth += a;
        }
    };
    if (byChars) {
        addByChars(0, text.size());
    } else {
        size_t i = 0;
        while (i < text.size()) {
            size_t j = i;
            while (j < text.size() && text[j] != U' ') {
                ++j;
            }
            size_t k = j;
            while (k < text.size() && text[k] == U' ') {
                ++k;
            }
            // The word is measured without the spaces after it, which may run past the edge and
            // are trimmed. At size 10 and width 50, "hello " takes 33 and "world" 27.5; 60.5 is
            // too much, so "world" starts a new line at 6.
            const double ww = widthOf32(m, text.substr(i, j - i), font);
            if (!line.empty() && lineWidth + ww > width) {
                flush(i);
            }
            if (ww > width) {
                // Such a word begins on a fresh line, and the next word may still join its last
                // piece.
                addByChars(i, j);
            } else {
                line += text.substr(i, j - i);
                lineWidth += ww;
            }
            line += text.substr(j, k - j);
            lineWidth += widthOf32(m, text.substr(j, k - j), font);
            i = k;
        }
    }
    if (!line.empty() || out.empty()) {
        out.push_back({trimSpaces(line), lineStart});
    }
    return out;
}

struct Shown {
    std::u32string text;
    std::vector<size_t> source; // per character, its index in the cut text
};

Shown identity(const std::u32string& text)
{
    Shown out{text, {}};
    for (size_t i = 0; i < text.size(); ++i) {
        out.source.push_back(i);
    }
    return out;
}

// Widths of the first (or last) 0, 1, 2, ... characters, up to the first
// that is past `width`: no cut keeps more of that end.
std::vector<double> runningWidths(const TextMetrics& m, const std::u32string& text, const Font& font, double width,
                                  bool fromEnd)
{
    // Entry k is the width of k characters. With 11 each and a width of 50 the list is 0, 11, 22,
    // 33, 44, 55 and stops there, however long the text is.
    std::vector<double> out{0};
    for (size_t k = 0; k < text.size() && out.back() <= width; ++k) {
        out.push_back(out.back() + m.advance(text[fromEnd ? text.size() - 1 - k : k], font));
    }
    return out;
}

Shown truncate(const TextMetrics& m, const std::u32string& text, const Font& font, double width, LineBreakMode mode,
               bool more)
{
    // `more` says that the text stands for lines that were left out, so the ellipsis is needed
    // even if everything fits.
    if (!more && widthOf32(m, text, font) <= width) {
        return identity(text);
    }
    if (mode == LineBreakMode::clip || mode == LineBreakMode::wordWrap || mode == LineBreakMode::charWrap) {
        return identity(text);
    }
    // The cut keeping `keep` characters, with the "…".
    const auto cut = [&](size_t keep) {
        Shown candidate;
        const auto take = [&](size_t from, size_t count) {
            for (size_t k = 0; k < count; ++k) {
                candidate.text.push_back(text[from + k]);
                candidate.source.push_back(from + k);
            }
        };
        const auto ellipsis = [&] {
            candidate.text += kEllipsis;
            candidate.source.push_back(detail::kEllipsisSource);
        };
        if (mode == LineBreakMode::tailTruncation) {
            // Blanks before the cut are dropped: keeping 6 of "hello world" shows "hello…",
            // without a gap.
            take(0, trimSpaces(text.substr(0, keep)).size());
            ellipsis();
        } else if (mode == LineBreakMode::headTruncation) {
            ellipsis();
            take(text.size() - keep, keep);
        } else {
            // The odd character goes to the front: keeping 5 shows 3 from the start and 2 from the
            // end.
            const size_t head = (keep + 1) / 2;
            take(0, head);
            ellipsis();
            take(text.size() - (keep - head), keep - head);
        }
        return candidate;
    };
    const auto fits = [&](size_t keep) { return widthOf32(m, cut(keep).text, font) <= width; };
    // The longest cut that fits. Only the characters that can show are
    // measured: a long text costs no more than a short one.
    const size_t most = more ? text.size() : text.size() - 1;
    const double ellipsisWidth = widthOf32(m, kEllipsis, font);
    const std::vector<double> fromStart = runningWidths(m, text, font, width, false);
    const std::vector<double> fromEnd = runningWidths(m, text, font, width, true);
    const auto estimated = [&](size_t keep) {
        if (mode == LineBreakMode::tailTruncation) {
            return keep < fromStart.size() && fromStart[keep] + ellipsisWidth <= width;
        }
        if (mode == LineBreakMode::headTruncation) {
            return keep < fromEnd.size() && ellipsisWidth + fromEnd[keep] <= width;
        }
        const size_t head = (keep + 1) / 2;
        return head < fromStart.size() && keep - head < fromEnd.size() &&
               fromStart[head] + ellipsisWidth + fromEnd[keep - head] <= width;
    };
    size_t keep = 0;
    const size_t bound = std::min(most, fromStart.size() + fromEnd.size());
    // Climbs on the prepared sums. At size 10 and width 30, a tail cut of narrow letters stops at
    // 4: 22 + 5.5 fits, 27.5 + 5.5 does not.
    while (keep < bound && estimated(keep + 1)) {
        ++keep;
    }
    // The sums above add in another order than the drawn text's: settle the
    // last character on the text itself (and on trailing blanks a tail cut
    // drops).
    while (keep < most && fits(keep + 1)) {
        ++keep;
    }
    while (keep > 0 && !fits(keep)) {
        --keep;
    }
    if (keep > 0) {
        return cut(keep);
    }
    // Not even one character fits beside it, so the ellipsis stands alone, even if it is itself
    // too wide.
    Shown only;
    only.text = kEllipsis;
    only.source.push_back(detail::kEllipsisSource);
    return only;
}

} // namespace

namespace detail {

std::vector<PlacedLine> placeLines(const TextMetrics& m, const std::u32string& text, const Font& font, double width,
                                   size_t maxLines, LineBreakMode mode)
{
    struct Placed {
        std::u32string text;
        size_t paragraph;
        size_t start;
    };
    std::vector<Placed> all;
    const auto paragraphs = splitParagraphs(text);
    std::vector<size_t> paragraphStart;
    for (size_t p = 0, at = 0; p < paragraphs.size(); ++p) {
        paragraphStart.push_back(at);
        // The extra 1 is the newline that splitting removed: in "ab\ncd" the paragraphs start at 0
        // and 3.
        at += paragraphs[p].size() + 1;
        for (auto& line : wrapParagraph(m, paragraphs[p], font, width, mode == LineBreakMode::charWrap)) {
            all.push_back({std::move(line.text), p, line.start});
        }
    }
    // A maxLines of 0 means no limit.
    const bool limited = maxLines > 0 && all.size() > maxLines;
    const size_t shown = limited ? maxLines : all.size();
    const bool fitting = width > 0 && !std::isinf(width);
    std::vector<PlacedLine> out;
    for (size_t i = 0; i < shown; ++i) {
        const size_t base = paragraphStart[all[i].paragraph] + all[i].start;
        Shown line = identity(all[i].text);
        // A line runs up to the start of the next, so the trimmed spaces and the newline between
        // them belong to it and the ranges leave no gaps.
        size_t end = i + 1 < all.size() ? paragraphStart[all[i + 1].paragraph] + all[i + 1].start : text.size();
        if (i + 1 == shown && limited) {
            // The rest of the text runs on in the last line: clipped as it
            // is, or cut with the ellipsis. Each line break becomes a space
            // in the same place.
            std::u32string rest = text.substr(base);
            std::replace(rest.begin(), rest.end(), U'\n', U' ');
            end = text.size();
            if (mode == LineBreakMode::clip) {
                line = identity(rest);
            } else if (mode != LineBreakMode::wordWrap && mode != LineBreakMode::charWrap && fitting) {
                line = truncate(m, rest, font, width, mode, true);
            }
        } else if (fitting && widthOf32(m, line.text, font) > width) {
            line = truncate(m, line.text, font, width, mode, false);
        }
        PlacedLine placed{std::move(line.text), {}, base, end};
        for (size_t k : line.source) {
            // The ellipsis marker is passed on as it is; adding the base would wrap it round to
            // the index of a real character.
            placed.source.push_back(k == kEllipsisSource ? k : base + k);
        }
        out.push_back(std::move(placed));
    }
    return out;
}

} // namespace detail

namespace {
} // namespace

double TextMetrics::widthOf(const std::string& text, const Font& font) const
{
    // Measures everything as one line: a newline gets a width here and does not break.
    return widthOf32(*this, decodeUtf8(text), font);
}

std::vector<TextLine> TextMetrics::lines(const std::string& text, const Font& font, double width, size_t maxLines,
                                         LineBreakMode mode) const
{
    std::vector<TextLine> out;
    for (const auto& line : detail::placeLines(*this, decodeUtf8(text), font, width, maxLines, mode)) {
        // The width is that of the shown text, so it includes an ellipsis and leaves out trimmed
        // spaces.
        out.push_back(TextLine{encodeUtf8(line.shown), widthOf32(*this, line.shown, font)});
    }
    return out;
}

Size TextMetrics::sizeWithFont(const std::string& text, const Font& font, const Size& constrainedTo,
                               LineBreakMode mode) const
{
    size_t maxLines = 0;
    if (constrainedTo.height > 0 && !std::isinf(constrainedTo.height)) {
        // Only whole lines count: a height of 50 with lines of 20 allows 2. At least one is laid
        // out even if the height is less than a line; a zero or infinite height sets no limit.
        maxLines = std::max<size_t>(1, static_cast<size_t>(std::floor(constrainedTo.height / font.lineHeight())));
    }
    const auto ls = lines(text, font, constrainedTo.width, maxLines, mode);
    double w = 0;
    for (const auto& l : ls) {
        w = std::max(w, l.width);
    }
    return {std::ceil(w), std::ceil(static_cast<double>(ls.size()) * font.lineHeight())};
}

Size TextMetrics::sizeWithFont(const std::string& text, const Font& font, double minFontSize, double* actualFontSize,
                               double forWidth, LineBreakMode /*mode*/) const
{
    // The result when no size tried below fits. A negative minimum counts as zero.
    double chosen = std::max(minFontSize, 0.0);
    if (widthOf(text, font) <= forWidth) {
        chosen = font.pointSize;
    } else {
        // Tries whole sizes downwards from the first one below the font's own: 17 and 16.5 both
        // start at 16. With a minimum of 10.5 the last one tried is 11, and after that 10.5 is
        // used untested.
        for (double s = std::ceil(font.pointSize) - 1; s >= minFontSize && s > 0; s -= 1) {
            if (widthOf(text, font.withSize(s)) <= forWidth) {
                chosen = s;
                break;
            }
        }
    }
    if (actualFontSize != nullptr) {
        *actualFontSize = chosen;
    }
    const Font used = font.withSize(chosen);
    // At the smallest size the text may still be too wide, so the width is capped; the height is
    // that of the font finally chosen.
    return {std::ceil(std::min(widthOf(text, used), forWidth)), std::ceil(used.lineHeight())};
}

} // namespace fw::ui
