/*
 * Checks the photo code helpers with tables of inputs and expected answers: EXIF orientations
 * turned into two other numberings, and delivered texts turned into URLs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "photo_codes.h"

namespace photo_codes_test {
namespace {

TEST(PhotoCodesTest, ExifOrientationTables) {
    struct Case {
        int32_t exif, cloud, playTo;
    };
    // The two numberings differ just for EXIF 6 (3 and 2) and EXIF 8 (2 and 3). The values tried
    // outside 1 to 8 give 0 in both.
    const Case cases[] = {{1, 0, 0}, {2, 4, 4}, {3, 1, 1}, {4, 5, 5}, {5, 6, 6}, {6, 3, 2},
                          {7, 7, 7}, {8, 2, 3}, {0, 0, 0}, {9, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exif);
        EXPECT_EQ(photo_codes::getCloudImageOrientation(c.exif), c.cloud);
        EXPECT_EQ(photo_codes::getOrientationForPlayto(c.exif), c.playTo);
    }
}

TEST(PhotoCodesTest, DeliveredTextsBecomeUrls) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> url;
    };
    // Query marks stay as they are, while a space, the two bytes of the accented letter and the
    // bare percent sign are escaped.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"http://127.0.0.1:8080/photo?id=1&size=2", "http://127.0.0.1:8080/photo?id=1&size=2"},
        {"http://127.0.0.1/Beach Day.jpg", "http://127.0.0.1/Beach%20Day.jpg"},
        {"http://127.0.0.1/caf\xc3\xa9.jpg", "http://127.0.0.1/caf%C3%A9.jpg"},
        {"http://127.0.0.1/100%.jpg", "http://127.0.0.1/100%25.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        auto url = photo_codes::getEncodingURL(c.text);
        // Stops on a mismatch, because *c.url below is read whenever url has a value.
        ASSERT_EQ(url.has_value(), c.url.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.url);
        }
    }
    EXPECT_EQ(photo_codes::getThumbnailObjectId("77"), "thumbnail-77");
    EXPECT_EQ(photo_codes::getFileURL(std::nullopt), std::nullopt);
    EXPECT_EQ(photo_codes::getFileURL("/tmp/a b.jpg")->scheme(), "file");
}

} // namespace
} // namespace photo_codes_test
