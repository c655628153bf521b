// The lines the metrics lay out, with where each shown character came from:
// shared by the plain line list, text layout and the label's drawing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fw_ui_text.h"

namespace fw::ui::detail {

inline constexpr size_t kEllipsisSource = static_cast<size_t>(-1);

struct PlacedLine {
    std::u32string shown;
    // Per shown character, its code point index in the text; the ellipsis
    // has kEllipsisSource.
    std::vector<size_t> source;
    // Code points [start, end) of the text the line holds.
    size_t start = 0;
    size_t end = 0;
};

std::vector<PlacedLine> placeLines(const TextMetrics& metrics, const std::u32string& text, const Font& font,
                                   double width, size_t maxLines, LineBreakMode mode);

} // namespace fw::ui::detail
