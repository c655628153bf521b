/*
 * Maps ranges between UTF-16 units and UTF-8 bytes, keeps text with attribute runs, and lays such
 * text out in lines of positioned glyphs. Ranges given to AttributedString and TextLayout count
 * UTF-16 units, while the stored text is UTF-8. An attribute change is first checked against the
 * text and then rewrites the run list. TextLayout does its work in the constructor, taking line
 * breaks from detail::placeLines; its other methods only read the stored lines and glyphs to
 * answer questions about boxes and points.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "fw_log.h"
#include "fw_ui_text.h"
#include "fw_value.h"
#include "text_lines.h"

namespace fw::ui {

namespace {

// Bytes of the UTF-8 sequence at text[i] as utf16Length reads it: an
// invalid byte is one byte and one unit.
size_t sequenceLength(std::string_view text, size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 1;
    // A sequence cut off by the end of the text is read as a single byte: a lead byte that
    // announces 3 bytes with only 2 left gives 1.
    if (n == 1 || i + n > text.size()) {
        return 1;
    }
    // Whole and well formed, or a lone byte: utf16Length decides, counting
    // a valid sequence as one or two units and a broken one byte by byte.
    const size_t units = fw::utf16Length(text.substr(i, n));
    return units <= 2 && fw::isValidUtf8(text.substr(i, n)) ? n : 1;
}

} // namespace

// Walks the text once, counting units, and notes the byte offsets where the range starts and ends.
// In \"a\", an emoji of 4 bytes and 2 units, \"b\", the range (1, 2) gives offset 1 and length 4.
// The range (2, 1) starts inside the emoji and is refused. Passing null for what refuses without
// logging.
std::optional<Utf8Span> utf8SpanOf(std::string_view text, TextRange range, const char* what)
{
    // The sum can wrap around for a huge length or a not-found location; a result below the
    // location shows that.
    const size_t end = range.location + range.length;
    if (end < range.location) {
        if (what != nullptr) {
            SystemLog("%s: range (%zu, %zu) refused: past the end of the text", what, range.location, range.length);
        }
        return std::nullopt;
    }
    std::optional<size_t> from;
    std::optional<size_t> to;
    size_t units = 0;
    for (size_t i = 0;;) {
        // Tested before the end-of-text check, so a range that ends exactly at the end, or an
        // empty range there, is still found.
        if (units == range.location) {
            from = i;
        }
        if (units == end) {
            to = i;
            break;
        }
        if (i >= text.size() || units > end) {
            break;
        }
        const size_t n = sequenceLength(text, i);
        units += fw::utf16Length(text.substr(i, n));
        i += n;
    }
    if ((!from || !to) && what == nullptr) {
        return std::nullopt;
    }
    if (!from || !to) {
        // The full length is counted only for the log message, to tell a range that is too long
        // from one that splits a character.
        const bool past = end > fw::utf16Length(text);
        SystemLog("%s: range (%zu, %zu) refused: %s", what, range.location, range.length,
                  past ? "past the end of the text" : "it splits a character");
        return std::nullopt;
    }
    return Utf8Span{*from, *to - *from};
}

// The opposite direction, which clamps to the text instead of refusing. The length is cut to what
// is left after the offset before the two are added, so the sum can't overflow.
TextRange utf16RangeOf(std::string_view text, Utf8Span span)
{
    const size_t from = std::min(span.offset, text.size());
    const size_t to = std::min(text.size(), from + std::min(span.length, text.size() - from));
    const size_t location = fw::utf16Length(text.substr(0, from));
    return TextRange{location, fw::utf16Length(text.substr(from, to - from))};
}

// ---- AttributedString -----------------------------------------------------------

TextAttributes TextAttributes::merged(const TextAttributes& other) const
{
    TextAttributes out = *this;
    if (other.font) {
        out.font = other.font;
    }
    if (other.color) {
        out.color = other.color;
    }
    if (other.underline) {
        out.underline = other.underline;
    }
    if (other.link) {
        out.link = other.link;
    }
    if (other.alignment) {
        out.alignment = other.alignment;
    }
    if (other.lineBreakMode) {
        out.lineBreakMode = other.lineBreakMode;
    }
    return out;
}

// The length is computed from text_, not from the moved-from parameter, so text_ must stay
// declared before length_ in the class. Empty text gets no run, as runs are never empty.
AttributedString::AttributedString(std::string text, const TextAttributes& attributes)
    : text_(std::move(text)), length_(fw::utf16Length(text_))
{
    if (length_ > 0) {
        runs_.push_back({TextRange{0, length_}, attributes});
    }
}

bool AttributedString::addAttributes(const TextAttributes& attributes, TextRange range)
{
    return change(attributes, range, true, "AttributedString::addAttributes");
}

bool AttributedString::setAttributes(const TextAttributes& attributes, TextRange range)
{
    return change(attributes, range, false, "AttributedString::setAttributes");
}

// Rebuilds the run list so that it still covers the text in order, without gaps or overlaps. With
// merge the new attributes are laid over the old ones, without it they replace them. A refused
// range leaves everything as it was.
bool AttributedString::change(const TextAttributes& attributes, TextRange range, bool merge, const char* what)
{
    // The range must lie inside the text and on character boundaries: a
    // range from a failed search must not colour what it never found.
    if (!utf8SpanOf(text_, range, what)) {
        return false;
    }
    // An empty range on a character boundary is a success that changes nothing.
    if (range.length == 0) {
        return true;
    }
    std::vector<Run> out;
    for (const Run& run : runs_) {
        const size_t a = run.range.location;
        const size_t b = run.range.end();
        const size_t lo = std::max(a, range.location);
        const size_t hi = std::min(b, range.end());
        if (lo >= hi) {
            out.push_back(run);
            continue;
        }
        // A run that is only partly covered is split into as many as three pieces: run (0, 10)
        // changed over (3, 4) becomes (0, 3), (3, 4) and (7, 3), where the outer two keep their
        // attributes.
        if (a < lo) {
            out.push_back({TextRange{a, lo - a}, run.attributes});
        }
        out.push_back({TextRange{lo, hi - lo}, merge ? run.attributes.merged(attributes) : attributes});
        if (hi < b) {
            out.push_back({TextRange{hi, b - hi}, run.attributes});
        }
    }
    runs_.clear();
    for (Run& run : out) {
        // Neighbours with equal attributes are joined again, so repeated changes don't break the
        // text into ever smaller runs and effective ranges stay as long as possible.
        if (!runs_.empty() && runs_.back().attributes == run.attributes) {
            runs_.back().range.length += run.range.length;
        } else {
            runs_.push_back(std::move(run));
        }
    }
    return true;
}

// An index at or past the end gives empty attributes and a range of length 0 at that index. The
// range pointer may be null.
TextAttributes AttributedString::attributesAtIndex(size_t index, TextRange* effectiveRange) const
{
    for (const Run& run : runs_) {
        if (index >= run.range.location && index < run.range.end()) {
            if (effectiveRange != nullptr) {
                *effectiveRange = run.range;
            }
            return run.attributes;
        }
    }
    if (effectiveRange != nullptr) {
        *effectiveRange = TextRange{index, 0};
    }
    return {};
}

// ---- TextLayout -----------------------------------------------------------------

TextLayout::TextLayout(const AttributedString& text, Size containerSize, LineBreakMode lineBreakMode,
                       size_t numberOfLines, const Font& font, TextAlignment alignment)
    : font_(font)
{
    // The font and alignment of the first character, if set, replace the arguments for the whole
    // layout.
    const TextAttributes first = text.attributesAtIndex(0);
    if (first.font) {
        font_ = *first.font;
    }
    if (first.alignment) {
        alignment = *first.alignment;
    }
    if (text.length() == 0) {
        return;
    }
    const std::u32string codePoints = decodeUtf8(text.string());
    // The UTF-16 unit where each code point starts (one more at the end).
    std::vector<size_t> unitAt(codePoints.size() + 1, 0);
    for (size_t i = 0; i < codePoints.size(); ++i) {
        unitAt[i + 1] = unitAt[i] + (codePoints[i] >= 0x10000 ? 2 : 1);
    }
    const double lineHeight = font_.lineHeight();
    size_t limit = numberOfLines;
    const double height = containerSize.height;
    if (height > 0 && !std::isinf(height) && lineHeight > 0) {
        // Whole lines that fit the height, but at least one: height 50 with line height 20 gives
        // 2. The small addend keeps a height of exactly n lines from being rounded down to n - 1.
        // A limit of 0 means no limit, so it must not enter the min below.
        const size_t fit = std::max<size_t>(1, static_cast<size_t>(std::floor(height / lineHeight + 1e-9)));
        limit = limit == 0 ? fit : std::min(limit, fit);
    }
    const TextMetrics& metrics = TextMetrics::shared();
    const double width = containerSize.width;
    const auto placed = detail::placeLines(metrics, codePoints, font_, width, limit, lineBreakMode);
    for (size_t i = 0; i < placed.size(); ++i) {
        const auto& line = placed[i];
        std::vector<Glyph> glyphs;
        double lineWidth = 0;
        for (size_t k = 0; k < line.shown.size(); ++k) {
            const double advance = metrics.advance(line.shown[k], font_);
            const size_t source = line.source[k];
            if (source == detail::kEllipsisSource) {
                // An ellipsis stands for no character of the text, so it gets 0 units. It still
                // has a width and counts for alignment, but the range and point lookups skip it.
                glyphs.push_back({source, 0, lineWidth, advance});
            } else {
                glyphs.push_back({unitAt[source], unitAt[source + 1] - unitAt[source], lineWidth, advance});
            }
            lineWidth += advance;
        }
        double x = 0;
        if (width > 0 && !std::isinf(width)) {
            if (alignment == TextAlignment::center) {
                x = (width - lineWidth) / 2;
            } else if (alignment == TextAlignment::right) {
                x = width - lineWidth;
            }
        }
        // Glyph positions were measured from the start of the line and are moved here into the
        // same coordinates as the line's rect.
        for (Glyph& g : glyphs) {
            g.x += x;
        }
        lines_.push_back({TextRange{unitAt[line.start], unitAt[line.end] - unitAt[line.start]},
                          Rect::make(x, static_cast<double>(i) * lineHeight, lineWidth, lineHeight),
                          encodeUtf8(line.shown)});
        // lines_ and glyphs_ are filled together, so the same index in both means the same line.
        glyphs_.push_back(std::move(glyphs));
    }
}

namespace {

// An unset first rect stands for nothing collected yet. Starting from an empty Rect instead would
// pull the origin into each union.
Rect unite(const std::optional<Rect>& a, const Rect& b)
{
    if (!a) {
        return b;
    }
    const double x0 = std::min(a->minX(), b.minX());
    const double y0 = std::min(a->minY(), b.minY());
    const double x1 = std::max(a->maxX(), b.maxX());
    const double y1 = std::max(a->maxY(), b.maxY());
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

Rect TextLayout::usedRect() const
{
    std::optional<Rect> used;
    for (const auto& line : lines_) {
        used = unite(used, line.rect);
    }
    return used.value_or(Rect{});
}

// Joins the boxes of the glyphs that the range touches, each as high as its line. A range over
// several lines gives one box around them all, and one that touches no shown character gives an
// empty rect.
Rect TextLayout::boundingRectForRange(TextRange range) const
{
    std::optional<Rect> box;
    for (size_t i = 0; i < lines_.size(); ++i) {
        for (const Glyph& g : glyphs_[i]) {
            // Overlap of half-open ranges. A glyph with index 1 and 2 units is included for range
            // (2, 1), so touching half of a surrogate pair takes in the whole character.
            if (g.units > 0 && g.index < range.end() && g.index + g.units > range.location) {
                box = unite(box, Rect::make(g.x, lines_[i].rect.minY(), g.width, lines_[i].rect.height()));
            }
        }
    }
    return box.value_or(Rect{});
}

std::optional<size_t> TextLayout::characterIndexAtPoint(Point point) const
{
    if (lines_.empty()) {
        return std::nullopt;
    }
    const double lineHeight = font_.lineHeight();
    const double row = lineHeight > 0 ? std::floor(point.y / lineHeight) : 0;
    // Points above the first or below the last line count as on that line. The clamp comes before
    // the conversion because a negative double can't be turned into a size_t.
    const size_t nearest = static_cast<size_t>(std::clamp(row, 0.0, static_cast<double>(lines_.size() - 1)));
    // The nearest line that shows a character of its own, then the nearest
    // of its characters (distance 0 inside one).
    for (size_t step = 0; step < lines_.size(); ++step) {
        for (const size_t line : {nearest - std::min(step, nearest), nearest + step}) {
            if (line >= lines_.size()) {
                continue;
            }
            const Glyph* best = nullptr;
            double bestDistance = std::numeric_limits<double>::infinity();
            for (const Glyph& g : glyphs_[line]) {
                if (g.units == 0) {
                    continue;
                }
                const double d = point.x < g.x ? g.x - point.x : point.x > g.x + g.width ? point.x - g.x - g.width : 0;
                // With equal distances the earlier glyph is kept.
                if (d < bestDistance) {
                    best = &g;
                    bestDistance = d;
                }
            }
            if (best != nullptr) {
                return best->index;
            }
        }
    }
    // Reached when no line shows a character of its own.
    return std::nullopt;
}

} // namespace fw::ui
