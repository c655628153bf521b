// Pictures for the tests of code that turns pixels upright, and the plain
// per-pixel turn they are checked against.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fw_graphics.h"

namespace fw::testing {

// Distinct premultiplied words (some translucent), so that a pixel taken
// from the wrong place, a row left out or a colour changed on the way shows.
fw::cg::Bitmap numberedBitmap(uint32_t width, uint32_t height);

// The stored bitmap turned upright for an image orientation (0-7: up, down,
// left, right, then their mirrors), one pixel at a time.
fw::cg::Bitmap naiveUpright(const fw::cg::Bitmap& stored, int orientation);

// Empty when the two hold the same size and the same words; else what
// differs first, and how many pixels differ.
std::string pixelDifference(const fw::cg::Bitmap& actual, const fw::cg::Bitmap& expected);

// Turns a numbered picture of each size (one pixel, a single row and
// column, odd sides, sides across more than one block of 64 pixels) for
// each orientation 0-7 through `turn`, and fails the running test wherever
// the result is missing or differs from naiveUpright.
using TurnPixels = std::function<std::optional<fw::cg::Bitmap>(const fw::cg::Bitmap& stored, int orientation)>;
void expectTurnsMatchNaive(const TurnPixels& turn);

} // namespace fw::testing
