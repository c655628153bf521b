#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app_log.h"
#include "fw_testing.h"
#include "orientation.h"
#include "viewer_fixture.h"

namespace viewer_test {
namespace {

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

struct TurnCase {
    int32_t orientation;
    uint32_t width;
    uint32_t height;
    int corner; // where the stored top-left quarter lands
};

TEST(ScaleAndRotateImage, DrawsEachOrientationUprightAtThePixelSize)
{
    fw::testing::TempAppRoot root;
    app_log::resetForTesting();
    const fw::ui::Image source = markedImage(400, 300, kFill, kMark);
    const TurnCase cases[] = {
        {0, 400, 300, 0},
        {1, 400, 300, 2},
        {2, 300, 400, 3},
        {3, 300, 400, 1},
        {4, 400, 300, 1},
        {5, 400, 300, 3},
        {6, 300, 400, 0},
        {7, 300, 400, 2},
        // Outside the table: upright as stored, with one log line.
        {9, 400, 300, 0},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.orientation);
        std::optional<fw::ui::Image> drawn = scaleAndRotateImage(source, c.orientation);
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->pixelWidth(), c.width);
        EXPECT_EQ(drawn->pixelHeight(), c.height);
        EXPECT_EQ(drawn->imageOrientation(), 0);
        EXPECT_EQ(markCorner(*drawn, kMark), c.corner) << "orientation " << c.orientation;
    }
    EXPECT_EQ(occurrences(app_log::textForTesting(), "Invalid image orientation"), 1u);
}

// A picture of distinct premultiplied words (some translucent), so that a
// pixel taken from the wrong place, a row left out or a colour changed on
// the way shows.
fw::cg::Bitmap numberedBitmap(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rows(size_t(width) * height * 4);
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t alpha = i % 5 == 0 ? 0x80 : 0xff;
        const uint32_t word = alpha << 24 | (i * 7 % alpha) << 16 | (i / 251 % alpha) << 8 | (i % 251 % alpha);
        std::memcpy(&rows[size_t(i) * 4], &word, 4);
    }
    return *fw::cg::Bitmap::fromARGB32(width, height, width * 4, std::move(rows));
}

uint32_t wordAt(const fw::cg::Bitmap& bitmap, uint32_t x, uint32_t y)
{
    uint32_t word = 0;
    std::memcpy(&word, bitmap.data() + size_t(y) * bitmap.stride() + size_t(x) * 4, 4);
    return word;
}

// Where the upright picture's pixel (x, y) comes from in the stored one of
// width w and height h, one orientation at a time.
std::pair<uint32_t, uint32_t> storedPixelOf(int32_t orientation, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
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

TEST(ScaleAndRotateImage, MovesEveryPixelUnchangedForEachTurnAndMirror)
{
    fw::testing::TempAppRoot root;
    // One pixel, a single row and column, odd sides, and sides across more
    // than one block of pixels in either direction.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 37}, {37, 1}, {7, 13}, {70, 33}, {129, 67}};
    for (const auto& [w, h] : sizes) {
        const fw::cg::Bitmap stored = numberedBitmap(w, h);
        // A picture of scale 2 is drawn at its pixel size, scale 1.
        const fw::ui::Image source = fw::ui::Image::withBitmap(stored, 2, 0);
        for (int32_t orientation = 0; orientation < 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " orientation " << orientation);
            std::optional<fw::ui::Image> drawn = scaleAndRotateImage(source, orientation);
            ASSERT_TRUE(drawn);
            const bool turned = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
            std::optional<fw::cg::Bitmap> upright = drawn->cgImage();
            ASSERT_TRUE(upright);
            ASSERT_EQ(upright->width(), turned ? h : w);
            ASSERT_EQ(upright->height(), turned ? w : h);
            EXPECT_EQ(drawn->scale(), 1);
            EXPECT_EQ(drawn->imageOrientation(), 0);
            size_t wrong = 0;
            for (uint32_t y = 0; y < upright->height(); ++y) {
                for (uint32_t x = 0; x < upright->width(); ++x) {
                    const auto [sx, sy] = storedPixelOf(orientation, x, y, w, h);
                    if (wordAt(*upright, x, y) != wordAt(stored, sx, sy) && wrong++ == 0) {
                        ADD_FAILURE() << "first wrong pixel at " << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(RotationCodes, TurnLeftRightAndNameTheirExifValue)
{
    struct Case {
        int32_t code, left, right, exif;
    };
    const Case cases[] = {{0, 2, 3, 1}, {1, 3, 2, 3}, {2, 1, 0, 8}, {3, 0, 1, 6}, {7, 2, 3, 0}, {-1, 2, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(getOrientationLeft(c.code), c.left);
        EXPECT_EQ(getOrientationRight(c.code), c.right);
        EXPECT_EQ(getExifOrientationFromUIImageOrientation(c.code), c.exif);
    }
    // Four turns either way come back; a left and a right cancel.
    for (int32_t code = 0; code < 4; ++code) {
        EXPECT_EQ(getOrientationLeft(getOrientationLeft(getOrientationLeft(getOrientationLeft(code)))), code);
        EXPECT_EQ(getOrientationRight(getOrientationLeft(code)), code);
    }
}

TEST(CorrectRotation, MapsACloudPhotosStoredExifValueBeforeDrawing)
{
    // EXIF 6 is a quarter turn right, 8 left, 3 upside down.
    const std::pair<uint64_t, int> cases[] = {{6, 1}, {8, 3}, {3, 2}, {1, 0}};
    for (const auto& [exif, corner] : cases) {
        SCOPED_TRACE(exif);
        app_testing::EngineItem item;
        item.orientation = exif;
        VQLPhotoPtr photo = app_testing::cloudPhoto(item);
        std::optional<fw::ui::Image> drawn = getCorrectRotationByType(photo, markedImage(400, 300, kFill, kMark));
        ASSERT_TRUE(drawn);
        EXPECT_EQ(markCorner(*drawn, kMark), corner);
    }
}

} // namespace
} // namespace viewer_test
