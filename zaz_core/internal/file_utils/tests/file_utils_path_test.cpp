/*
 * Checks the path, extension, hex and image type helpers, mostly through tables of inputs with
 * their expected results. These tests work on strings alone and need no files on disk. Each loop
 * adds its input to the failure message, so a broken row can be found without a debugger. The
 * tables also record the edge behaviour that callers may lean on, such as a root path shrinking to
 * an empty string.
 */
#include "file_utils.h"
#include "file_utils_image.h"
#include "file_utils_vcs_category.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A row for tests with one input and one expected output; both are plain C strings and are
// compared as text.
struct InOut {
    const char* in;
    const char* out;
};

TEST(UtilPathTest, CleanupPath)
{
    // Backslashes become slashes, runs of slashes shrink to one and a trailing slash goes, while
    // one leading slash stays. Dot and dot-dot parts are not resolved. The root alone counts as a
    // trailing slash and becomes empty.
    const InOut cases[] = {
        {"a//b\\c/", "a/b/c"}, {"//x//", "/x"}, {"./a/../b/", "./a/../b"},        {"/", ""},
        {"///", ""},           {"", ""},        {"\\\\srv\\share", "/srv/share"}, {"a/\\/b", "a/b"},
        {"abc", "abc"},
    };
    for (const auto& c : cases) {
        // Starting from junk shows that the output is replaced, not appended to, even when the
        // result is empty.
        std::string out = "junk";
        Util_CleanupPath(c.in, out);
        EXPECT_EQ(c.out, out) << c.in;
    }
}

TEST(UtilPathTest, SlashTrimming)
{
    // Only forward slashes are trimmed here: "x\/" loses its slash but keeps the backslash, unlike
    // in the cleanup test above.
    struct Case {
        const char* in;
        const char* noTrailing;
        const char* noLeading;
        const char* trimmed;
    } cases[] = {
        {"/a/b/", "/a/b", "a/b/", "a/b"},
        {"//", "", "", ""},
        {"", "", "", ""},
        {"a", "a", "a", "a"},
        {"///x", "///x", "x", "x"},
        {"x\\/", "x\\", "x\\/", "x\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.noTrailing, Util_RemoveTrailingSlashes(c.in)) << c.in;
        std::string out;
        Util_RemoveTrailingSlashes(c.in, out);
        EXPECT_EQ(c.noTrailing, out) << c.in;
        // This one changes its argument in place, so it works on a copy.
        std::string lead = c.in;
        Util_RemoveLeadingSlashes(lead);
        EXPECT_EQ(c.noLeading, lead) << c.in;
        EXPECT_EQ(c.trimmed, Util_TrimSlashes(c.in)) << c.in;
        Util_TrimSlashes(c.in, out);
        EXPECT_EQ(c.trimmed, out) << c.in;
    }
}

TEST(UtilPathTest, AppendToPath)
{
    // Both parts are cleaned before joining, and a separator is added only between two non-empty
    // parts. So "/" plus "x" gives the relative "x", because the root has already become empty,
    // and "/a" plus an empty part stays "/a".
    struct Case {
        const char* base;
        const char* rel;
        const char* out;
    } cases[] = {
        {"/a/", "/b/c/", "/a/b/c"}, {"", "x", "x"},          {"/a", "", "/a"}, {"/", "x", "x"},
        {"a", "b", "a/b"},          {"a//", "//b//", "a/b"}, {"", "", ""},     {"/a", "../b", "/a/../b"},
    };
    for (const auto& c : cases) {
        std::string out;
        Util_AppendToPath(c.base, c.rel, out);
        EXPECT_EQ(c.out, out) << c.base << " + " << c.rel;
    }
    // The output may be one of the inputs.
    std::string s = "/root/";
    Util_AppendToPath(s, "leaf", s);
    EXPECT_EQ("/root/leaf", s);
}

TEST(UtilPathTest, ParentAndFileName)
{
    // A trailing slash means an empty last name: the parent of "a/b/" is "a/b", and the file name
    // of "a/" is empty. A top-level "/a" has an empty parent, not "/".
    const InOut parents[] = {
        {"a/b/c", "a/b"}, {"a//b", "a"}, {"/a", ""}, {"a", ""}, {"a/b/", "a/b"}, {"", ""},
    };
    for (const auto& c : parents) {
        EXPECT_EQ(c.out, Util_GetParentPath(c.in)) << c.in;
    }
    const InOut names[] = {{"a/b", "b"}, {"b", "b"}, {"a/", ""}, {"", ""}, {"/x/y.jpg", "y.jpg"}};
    for (const auto& c : names) {
        EXPECT_EQ(c.out, Util_GetFileName(c.in)) << c.in;
    }
}

TEST(UtilPathTest, FileExtension)
{
    // In these rows an extension of three or four characters comes back with its case kept, while
    // one of two or five gives an empty result and a printed warning. No dot, or nothing after it,
    // is empty without a warning.
    struct Case {
        const char* name;
        const char* ext;
        bool warns;
    } cases[] = {
        {"x.jpeg", "jpeg", false}, {"x.JPG", "JPG", false},         {".png", "png", false}, {"x.", "", false},
        {"noext", "", false},      {"a.b/c.tar.gz2", "gz2", false}, {"x.gz", "", true},     {"x.tiff2", "", true},
    };
    for (const auto& c : cases) {
        // Output is captured per row and released before the checks, so a warning can't count for
        // another row and failure messages are not swallowed.
        testing::internal::CaptureStdout();
        std::string ext = Util_getFileExtension(c.name);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.ext, ext) << c.name;
        EXPECT_EQ(c.warns, printed.find("Invalid extension(" + std::string(c.name) + ")") != std::string::npos)
            << c.name << ": " << printed;
    }
}

TEST(UtilPathTest, ParseHexU64)
{
    // Exactly 16 hex digits are needed, in either case, with no prefix or trailing space. Anything
    // else gives 0, which a caller can't tell from a valid text of sixteen zeros.
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"00000000000000ff", 255},
        {"0123456789abcdef", 0x0123456789abcdefULL},
        {"0123456789ABCDEF", 0x0123456789abcdefULL},
        {"ffffffffffffffff", 0xffffffffffffffffULL},
        {"000000000000000", 0},   // 15 digits
        {"00000000000000001", 0}, // 17 digits
        {"0x000000000000ff", 0},
        {"00000000000000ff ", 0},
        {"000000000000000g", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        // The null row needs a substitute text, since a null char pointer must not be streamed.
        EXPECT_EQ(c.value, Util_ParseHexU64(c.text)) << (c.text ? c.text : "(null)");
    }
}

TEST(UtilImageTypeTest, LookupIgnoresCase)
{
    // The whole extension must match: "jp" and "jpgx" both miss although "jpg" is known. An
    // unknown one gives an empty string, not an error.
    const InOut cases[] = {
        {"JPG", "image/jpeg"},
        {"Jpg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"tiff", "image/tiff"},
        {"svg", "image/svg+xml"},
        {"PICT", "image/pict"},
        {"jfif", "image/pipeg"},
        {"wbmp", "image/vnd.wap.wbmp"},
        {"djvu", "image/vnd.djvu"},
        {"pntg", "image/x-macpaint"},
        {"", ""},
        {"jpgx", ""},
        {"jp", ""},
        {"mp4", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, Util_GetImageMimeType(c.in)) << c.in;
    }
    // Unknown extensions share one empty string.
    EXPECT_EQ(&Util_GetImageMimeType("nope"), &Util_GetImageMimeType("zzz"));
}

TEST(UtilVcsCategoryTest, Names)
{
    // The spellings are repeated as literals, so changing a constant fails here until this list is
    // changed too.
    EXPECT_EQ("metadata", VCS_CATEGORY_METADATA);
    EXPECT_EQ("notes", VCS_CATEGORY_NOTES);
    EXPECT_EQ("asd", VCS_CATEGORY_ASD);
    EXPECT_EQ("swm", VCS_CATEGORY_SHARED_WITH_ME);
    EXPECT_EQ("sbm", VCS_CATEGORY_SHARED_BY_ME);
    EXPECT_EQ("dd", VCS_CATEGORY_DD);
}

} // namespace
