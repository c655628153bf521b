// Text measurement by one deterministic model, so layout that depends on
// widths comes out the same on every machine: each code point advances 0.55
// em (Latin, punctuation and anything else narrow), 1.0 em when East Asian
// wide or full-width, nothing for a combining mark; invalid UTF-8 reads as
// U+FFFD. Lines are 1.2 em high. Tests may install a model of their own.
// Positions in text are UTF-16 units, converted to UTF-8 bytes at one place;
// attributed text and its layout build on the same lines the model breaks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw_ui_geometry.h"
#include "fw_url.h"

namespace fw::ui {

enum class LineBreakMode { wordWrap, charWrap, clip, headTruncation, tailTruncation, middleTruncation };
enum class TextAlignment { left, center, right, justified, natural };

struct TextLine {
    std::string text;
    double width = 0;
    bool operator==(const TextLine&) const = default;
};

class TextMetrics {
public:
    virtual ~TextMetrics() = default;

    // The metrics in use; replaceable (none puts the default back).
    static TextMetrics& shared();
    static void setShared(std::shared_ptr<TextMetrics> metrics);

    // The advance of one code point, in points.
    virtual double advance(char32_t codePoint, const Font& font) const;
    // Exact, not rounded.
    double widthOf(const std::string& text, const Font& font) const;
    // Breaks at spaces (a word wider than the line by characters), at "\n"
    // always; the last allowed line (maxLines 0: no limit) is truncated with
    // "…" by the mode, or clipped.
    std::vector<TextLine> lines(const std::string& text, const Font& font, double width, size_t maxLines,
                                LineBreakMode mode) const;
    // Rounded up to whole points, as the platform's measuring answers:
    // the widest line, and the lines times the line height.
    Size sizeWithFont(const std::string& text, const Font& font, const Size& constrainedTo,
                      LineBreakMode mode) const;
    // One line: the largest whole point size from the font's down to
    // `minFontSize` at which the text fits `forWidth` (the minimum when
    // none does), into `actualFontSize`; the size at that font.
    Size sizeWithFont(const std::string& text, const Font& font, double minFontSize, double* actualFontSize,
                      double forWidth, LineBreakMode mode) const;
};

// The code points of UTF-8 text; each invalid sequence reads as U+FFFD.
std::u32string decodeUtf8(const std::string& text);
std::string encodeUtf8(const std::u32string& text);

// A position or a stretch of text in UTF-16 units, as selections, delegate
// ranges and attribute runs count them (a character above U+FFFF is two).
// The text itself stays UTF-8.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// Bytes of UTF-8 text: [offset, offset + length).
struct Utf8Span {
    size_t offset = 0;
    size_t length = 0;
    bool operator==(const Utf8Span&) const = default;
};

// The one conversion between the two counts: the bytes of `range` in
// `text`, or none (logged with `what`) when the range runs past the end or
// starts or ends inside a character written as a surrogate pair; such a
// range is never read (none for `what`: refused without a log, for a probe).
// An invalid byte counts one unit, as utf16Length counts it.
std::optional<Utf8Span> utf8SpanOf(std::string_view text, TextRange range, const char* what);
// The units of the bytes [offset, offset + length) of `text` (clamped to it).
TextRange utf16RangeOf(std::string_view text, Utf8Span span);

enum class UnderlineStyle { none, single };

// What a stretch of attributed text looks like; an unset member is the
// owner's (a label's font, colour and modes).
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;
    std::optional<UnderlineStyle> underline;
    std::optional<URL> link;
    std::optional<TextAlignment> alignment;
    std::optional<LineBreakMode> lineBreakMode;

    // These attributes with every member `other` sets taken from it.
    TextAttributes merged(const TextAttributes& other) const;
    bool operator==(const TextAttributes&) const = default;
};

// Text with runs of attributes over UTF-16 ranges; the runs always cover
// the whole text, neighbours with equal attributes joined.
class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::string text, const TextAttributes& attributes = {});

    const std::string& string() const { return text_; }
    // In UTF-16 units.
    size_t length() const { return length_; }
    // Sets the given members over the range; false, logged and nothing
    // changed for a range outside the text (or splitting a character).
    bool addAttributes(const TextAttributes& attributes, TextRange range);
    // Replaces every attribute over the range; false as above.
    bool setAttributes(const TextAttributes& attributes, TextRange range);
    // The attributes at the unit, and the run that holds them; none at or
    // past the end.
    TextAttributes attributesAtIndex(size_t index, TextRange* effectiveRange = nullptr) const;
    struct Run {
        TextRange range;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };
    const std::vector<Run>& runs() const { return runs_; }
    bool operator==(const AttributedString&) const = default;

private:
    bool change(const TextAttributes& attributes, TextRange range, bool merge, const char* what);
    std::string text_;
    size_t length_ = 0;
    std::vector<Run> runs_;
};

// One laid-out line of a TextLayout: the characters it holds (its range
// runs on to where the next line starts, so a break's spaces are the line's)
// and where its shown text sits in the container.
struct LayoutLine {
    TextRange range;
    Rect rect;        // the shown text's box, one line height high
    std::string text; // as shown: with the ellipsis where it was cut
    bool operator==(const LayoutLine&) const = default;
};

// Text laid out in a container by the text metrics, with no padding at the
// line ends: the same lines, breaks and truncation a label draws. The text
// is laid in the font of its first character (else `font`); lines sit at
// the left, centred or at the right as the first character's alignment (else
// `alignment`) says; the line-break mode is the one given (a label's own,
// which its text rectangle is measured by too). Positions are UTF-16 units.
class TextLayout {
public:
    TextLayout(const AttributedString& text, Size containerSize, LineBreakMode lineBreakMode, size_t numberOfLines,
               const Font& font = Font::systemFont(17), TextAlignment alignment = TextAlignment::left);

    const std::vector<LayoutLine>& lines() const { return lines_; }
    const Font& font() const { return font_; }
    // The union of the lines' boxes; empty for no text.
    Rect usedRect() const;
    // The union of the shown characters of the range on every line; empty
    // when none of them is shown (or the range is outside the text).
    Rect boundingRectForRange(TextRange range) const;
    // The character under the point, else the nearest one on the nearest
    // line; a character the line limit or the truncation cut off is never
    // answered. None when nothing is laid out.
    std::optional<size_t> characterIndexAtPoint(Point point) const;
    // Where each shown character of the line sits: its unit and its box.
    struct Glyph {
        size_t index; // UTF-16 unit of the character
        size_t units; // 1, or 2 for a surrogate pair
        double x;
        double width;
    };
    const std::vector<Glyph>& glyphs(size_t line) const { return glyphs_[line]; }

private:
    Font font_;
    std::vector<LayoutLine> lines_;
    std::vector<std::vector<Glyph>> glyphs_;
};

} // namespace fw::ui
