/*
 * Checks how stored pictures are turned upright and how the rotation codes relate to each other
 * and to EXIF values. Most tests draw a picture with one marked quarter and look for the corner
 * where the mark lands; another compares whole bitmaps with a plain reference turn. Codes outside
 * the known range are covered too, since they must still give a usable result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app_log.h"
#include "fw_image_testing.h"
#include "fw_testing.h"
#include "orientation.h"
#include "viewer_fixture.h"

namespace viewer_test {
namespace {

// Moves on by one character after a match, so overlapping matches are counted as well.
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Corners are numbered clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3
// bottom left. A half turn therefore moves the mark from 0 to 2.
struct TurnCase {
    int32_t orientation;
    uint32_t width;
    uint32_t height;
    int corner; // where the stored top-left quarter lands
};

TEST(ScaleAndRotateImage, DrawsEachOrientationUprightAtThePixelSize)
{
    fw::testing::TempAppRoot root;
    // Empties the log first, because the last check counts the lines in all of it.
    app_log::resetForTesting();
    const fw::ui::Image source = markedImage(400, 300, kFill, kMark);
    // Codes 2, 3, 6 and 7 include a quarter turn, so 400 x 300 comes out as 300 x 400; the others
    // keep the size.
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
    // Exactly one line means that code 9 was logged and that the eight known codes were not.
    EXPECT_EQ(occurrences(app_log::textForTesting(), "Invalid image orientation"), 1u);
}

TEST(ScaleAndRotateImage, MovesEveryPixelUnchangedForEachTurnAndMirror)
{
    fw::testing::TempAppRoot root;
    fw::testing::expectTurnsMatchNaive([](const fw::cg::Bitmap& stored, int orientation) {
        // A picture of scale 2 is drawn at its pixel size, scale 1.
        std::optional<fw::ui::Image> drawn = scaleAndRotateImage(fw::ui::Image::withBitmap(stored, 2, 0), orientation);
        if (!drawn) {
            // Hands a failed drawing on as an empty result. The type is spelled out because both
            // returns of the lambda must have the same one.
            return std::optional<fw::cg::Bitmap>();
        }
        EXPECT_EQ(drawn->scale(), 1);
        EXPECT_EQ(drawn->imageOrientation(), 0);
        return drawn->cgImage();
    });
}

TEST(RotationCodes, TurnLeftRightAndNameTheirExifValue)
{
    struct Case {
        int32_t code, left, right, exif;
    };
    // Left turns run 0, 2, 1, 3 and back to 0, and right turns run the other way. Codes 7 and -1
    // turn as 0 does, but their EXIF value is 0, which lies outside the valid 1 to 8.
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
        // The picture passed in is the same for each case, so the corner can differ only through
        // the value stored with the photo.
        std::optional<fw::ui::Image> drawn = getCorrectRotationByType(photo, markedImage(400, 300, kFill, kMark));
        ASSERT_TRUE(drawn);
        EXPECT_EQ(markCorner(*drawn, kMark), corner);
    }
}

} // namespace
} // namespace viewer_test
