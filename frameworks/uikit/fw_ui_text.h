// Text measurement by one deterministic model, so layout that depends on
// widths comes out the same on every machine: each code point advances 0.55
// em (Latin, punctuation and anything else narrow), 1.0 em when East Asian
// wide or full-width, nothing for a combining mark; invalid UTF-8 reads as
// U+FFFD. Lines are 1.2 em high. Tests may install a model of their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "fw_ui_geometry.h"

namespace fw::ui {

enum class LineBreakMode { wordWrap, charWrap, clip, headTruncation, tailTruncation, middleTruncation };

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

} // namespace fw::ui
