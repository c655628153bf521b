/*
 * Checks that a file extension is sorted into photo, video or music whatever its letter case, with
 * one table run through the three classifiers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vq_file_format.h"

namespace vq_file_format_test {
namespace {

struct KindCase {
    std::optional<std::string> format;
    bool photo;
    bool video;
    bool music;
};

TEST(VQFileFormatTest, ClassifiesByUpperCasedExtension) {
    // The whole extension has to match: a leading dot (".JPG") or an extra letter ("JPGX") belongs
    // to no kind, and neither does a missing format.
    const KindCase cases[] = {
        {"jpg", true, false, false},  {"Jpeg", true, false, false}, {"MPO", true, false, false},
        {std::nullopt, false, false, false}, {"mov", false, true, false}, {"MP3", false, false, true},
        {".JPG", false, false, false}, {"", false, false, false},   {"3gp", false, true, false},
        {"m4a", false, false, true},  {"JPGX", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.value_or("<none>"));
        EXPECT_EQ(VQFileFormat::isPhotoForFormat(c.format), c.photo);
        EXPECT_EQ(VQFileFormat::isVideoForFormat(c.format), c.video);
        EXPECT_EQ(VQFileFormat::isMusicForFormat(c.format), c.music);
    }
}

} // namespace
} // namespace vq_file_format_test
