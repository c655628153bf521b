/*
 * Checks code that turns pictures upright against a slow, plain reference. A numbered test picture
 * is turned by the code under test and by a pixel-by-pixel copy that looks up where each upright
 * pixel was stored, and the two results are compared word for word. The comparison yields a text
 * that is empty on a match, so a failed expectation prints where the pictures differ.
 */
#include <cstring>
#include <utility>
#include <vector>

#include "fw_image_testing.h"

#include <gtest/gtest.h>

namespace fw::testing {

namespace {

// Rows are found through the stride, which may exceed width times 4. The copy avoids an unaligned
// read; the caller keeps x and y in range.
uint32_t wordAt(const fw::cg::Bitmap& bitmap, uint32_t x, uint32_t y)
{
    uint32_t word = 0;
    std::memcpy(&word, bitmap.data() + size_t(y) * bitmap.stride() + size_t(x) * 4, 4);
    return word;
}

// Where the upright picture's pixel (x, y) comes from in the stored one of
// width w and height h.
std::pair<uint32_t, uint32_t> storedPixelOf(int orientation, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Cases 1 to 3 are a half turn, a quarter turn counter-clockwise and one clockwise; 4 to 7 are
    // mirrored. For orientation 3 with a stored size of 3x2, upright (1, 2) comes from (2, 2 - 1 -
    // 1) = (2, 0): the top right corner moves to the bottom right.
    switch (orientation) {
    case 1:
        return {w - 1 - x, h - 1 - y};
    case 2:
        return {w - 1 - y, x};
    case 3:
        return {y, h - 1 - x};
    case 4:
        return {w - 1 - x, y};
    case 5:
        return {x, h - 1 - y};
    case 6:
        return {y, x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    default:
        return {x, y};
    }
}

} // namespace

fw::cg::Bitmap numberedBitmap(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rows(size_t(width) * height * 4);
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t alpha = i % 5 == 0 ? 0x80 : 0xff;
        // The remainders keep the colours below alpha, as premultiplied pixels require. Pixel 5
        // has alpha 0x80, red 35, green 0 and blue 5, so 0x80230005. Blue counts to 250 and green
        // counts its rounds, so no two pixels are alike in the sizes used below and a misplaced
        // one shows.
        const uint32_t word = alpha << 24 | (i * 7 % alpha) << 16 | (i / 251 % alpha) << 8 | (i % 251 % alpha);
        std::memcpy(&rows[size_t(i) * 4], &word, 4);
    }
    return *fw::cg::Bitmap::fromARGB32(width, height, width * 4, std::move(rows));
}

fw::cg::Bitmap naiveUpright(const fw::cg::Bitmap& stored, int orientation)
{
    const uint32_t w = stored.width();
    const uint32_t h = stored.height();
    // Quarter turns swap the sides, mirrored or not: 70x33 becomes 33x70.
    const bool turned = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const uint32_t uw = turned ? h : w;
    const uint32_t uh = turned ? w : h;
    std::vector<uint8_t> rows(size_t(uw) * uh * 4);
    for (uint32_t y = 0; y < uh; ++y) {
        for (uint32_t x = 0; x < uw; ++x) {
            const auto [sx, sy] = storedPixelOf(orientation, x, y, w, h);
            const uint32_t word = wordAt(stored, sx, sy);
            std::memcpy(&rows[(size_t(y) * uw + x) * 4], &word, 4);
        }
    }
    return *fw::cg::Bitmap::fromARGB32(uw, uh, uw * 4, std::move(rows));
}

std::string pixelDifference(const fw::cg::Bitmap& actual, const fw::cg::Bitmap& expected)
{
    // Sizes are compared first, as the loops read both pictures within the expected bounds.
    if (actual.width() != expected.width() || actual.height() != expected.height()) {
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + ", expected " +
               std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    }
    size_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < expected.height(); ++y) {
        for (uint32_t x = 0; x < expected.width(); ++x) {
            // The counter rises only for a differing pixel, and the first in row order is the one
            // named. Differences at 3,0 and 1,2 give "first wrong pixel at 3,0 (2 wrong)".
            if (wordAt(actual, x, y) != wordAt(expected, x, y) && wrong++ == 0) {
                first = "first wrong pixel at " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return wrong == 0 ? std::string() : first + " (" + std::to_string(wrong) + " wrong)";
}

void expectTurnsMatchNaive(const TurnPixels& turn)
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 37}, {37, 1}, {7, 13}, {70, 33}, {129, 67}};
    for (const auto& [w, h] : sizes) {
        const fw::cg::Bitmap stored = numberedBitmap(w, h);
        for (int orientation = 0; orientation < 8; ++orientation) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " orientation " << orientation);
            std::optional<fw::cg::Bitmap> upright = turn(stored, orientation);
            if (!upright) {
                ADD_FAILURE() << "no picture";
                // Goes on with the next orientation, so one run reports all the failing
                // combinations.
                continue;
            }
            EXPECT_EQ(pixelDifference(*upright, naiveUpright(stored, orientation)), "");
        }
    }
}

} // namespace fw::testing
