#include <gtest/gtest.h>

#include <string>

#include "ccd_error.h"
#include "media_metadata_utils.h"

namespace {

struct ParseCase {
    std::string url;
    int raw;
    int rc;
    uint64_t device;
    std::string kind, object, collection, extension;
};

std::string b64(const std::string& id)
{
    std::string path;
    EXPECT_EQ(0, MMFormUrlPath(1, id, MM_URL_CONTENT, "", &path));
    return path.substr(path.rfind('/') + 1);
}

TEST(MediaMetadataUrlTest, ParseAsTable)
{
    const std::string longId(kMMMaxDecodedIdBytes, 'i');
    const ParseCase cases[] = {
        {"/mm/00000000000000aa/c/YWJj", 0, 0, 0xaa, "c", "abc", "", ""},
        {"/mm/00000000000000aa/c/YWJj", 1, 0, 0xaa, "c", "YWJj", "", ""},
        {"/mm/00000000000000aa/t/YWJj/YzE=/jpg", 0, 0, 0xaa, "t", "abc", "c1", "jpg"},
        {"/mm/00000000000000aa/t/YWJj/YzE=/jpg", 1, 0, 0xaa, "t", "YWJj", "c1", "jpg"},
        {"/mm/00000000000000aa/t/YWJj/YzE=", 0, 0, 0xaa, "t", "abc", "c1", ""},
        {"/mm/00000000000000aa/c/YWJj/YWJj.jpg", 0, 0, 0xaa, "c", "abc", "", "jpg"},
        {"/mm/00000000000000AA/c/YWJj", 0, 0, 0xaa, "c", "abc", "", ""},
        // A full URL as handed out, with the service's signature after it.
        {"http://127.0.0.1:17000/mm/00000000000000aa/c/YWJj/YWJj.mp4?zazsig=c2ln", 0, 0, 0xaa, "c", "abc", "", "mp4"},
        {"/mm/00000000000000aa/x/YWJj", 0, 0, 0xaa, "x", "abc", "", ""},
        {"/mm/00000000000000aa/x/YWJj/more", 0, CCD_ERROR_BAD_URL, 0xaa, "x", "abc", "", ""},
        {"/mm/0000000000000000/c/YWJj", 0, CCD_ERROR_BAD_URL, 0, "", "", "", ""},
        {"/mm/aa/c/YWJj", 0, CCD_ERROR_BAD_URL, 0, "", "", "", ""},
        {"/mm/00000000000000aa/c", 0, CCD_ERROR_BAD_URL, 0xaa, "", "", "", ""},
        {"/xx/00000000000000aa/c/YWJj", 0, CCD_ERROR_BAD_URL, 0, "", "", "", ""},
        {"/mm/00000000000000aa/c/===", 0, CCD_ERROR_BAD_URL, 0xaa, "c", "", "", ""},
        {"/mm/00000000000000aa/c/===", 1, 0, 0xaa, "c", "===", "", ""},
        // The collection names a folder of the thumbnail cache.
        {"/mm/00000000000000aa/t/YWJj/" + b64("../../x") + "/jpg", 0, CCD_ERROR_BAD_URL, 0xaa, "t", "abc", "", ""},
        {"/mm/00000000000000aa/t/YWJj/" + b64("..") + "/jpg", 0, CCD_ERROR_BAD_URL, 0xaa, "t", "abc", "", ""},
        {"/mm/00000000000000aa/t/YWJj/===/jpg", 0, CCD_ERROR_BAD_URL, 0xaa, "t", "abc", "", ""},
        {"/mm/00000000000000aa/c/" + b64(longId), 0, 0, 0xaa, "c", longId, "", ""},
        {"/mm/00000000000000aa/c/" + b64(longId + "i"), 0, CCD_ERROR_BAD_URL, 0xaa, "c", "", "", ""},
        {"/mm/00000000000000aa/t/YWJj/" + b64(longId + "i") + "/jpg", 0, CCD_ERROR_BAD_URL, 0xaa, "t", "abc", "",
         ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.url + " raw " + std::to_string(c.raw));
        uint64_t device = 0;
        std::string kind, object, collection, extension;
        EXPECT_EQ(c.rc, MMParseUrl(c.url, device, kind, object, collection, extension, c.raw));
        EXPECT_EQ(c.device, device);
        EXPECT_EQ(c.kind, kind);
        EXPECT_EQ(c.object, object);
        EXPECT_EQ(c.collection, collection);
        EXPECT_EQ(c.extension, extension);
    }
}

TEST(MediaMetadataUrlTest, DeviceAndExtraPart)
{
    struct {
        std::string url;
        int rc;
        uint64_t device;
    } devices[] = {
        {"/mm/00000000000000aa/c/YWJj", 0, 0xaa},
        {"/mm/FFFFFFFFFFFFFFFF", 0, UINT64_MAX},
        {"/mm/0000000000000000/c/YWJj", CCD_ERROR_BAD_URL, 0},
        {"/mm/aa/c/YWJj", CCD_ERROR_BAD_URL, 0},
        {"http://127.0.0.1:1/mm/00000000000000aa/c/YWJj", CCD_ERROR_BAD_URL, 0},
    };
    for (const auto& c : devices) {
        SCOPED_TRACE(c.url);
        uint64_t device = 0;
        EXPECT_EQ(c.rc, MMGetDeviceFromUrl(c.url, &device));
        EXPECT_EQ(c.device, device);
        EXPECT_EQ(c.rc, MMGetDeviceFromUrl(c.url, nullptr));
    }
    struct {
        std::string url;
        int rc;
        std::string out;
    } extras[] = {
        {"/mm/00000000000000aa/c/YWJj/YWJj.jpg", 0, "/mm/00000000000000aa/c/YWJj"},
        {"/mm/00000000000000aa/t/YWJj/YzE=/jpg", 0, "/mm/00000000000000aa/t/YWJj"},
        {"/mm/00000000000000aa/c/YWJj", 0, "/mm/00000000000000aa/c/YWJj"},
        {"/mm/aa/c/YWJj/YWJj.jpg", CCD_ERROR_BAD_URL, ""},
        {"/mm/00000000000000aa", CCD_ERROR_BAD_URL, ""},
        {"/pp/00000000000000aa/c/YWJj", CCD_ERROR_BAD_URL, ""},
    };
    for (const auto& c : extras) {
        SCOPED_TRACE(c.url);
        std::string out;
        EXPECT_EQ(c.rc, MMRemoveExtraInfoFromUrl(c.url, out));
        EXPECT_EQ(c.out, out);
    }
}

// What the builder makes, the parser takes back apart; ids whose standard
// Base64 holds "+" and "/" travel in the URL-safe alphabet.
TEST(MediaMetadataUrlTest, BuiltUrlsParseBack)
{
    const std::string plusSlash = "\xfb\xff";
    EXPECT_EQ("-_8=", b64(plusSlash));
    struct {
        uint64_t device;
        std::string object, collection, extension;
        int kind;
        std::string expected;
    } cases[] = {
        {0xaa, "abc", "", "jpg", MM_URL_CONTENT, "/mm/00000000000000aa/c/YWJj/YWJj.jpg"},
        {0xaa, "abc", "", "", MM_URL_CONTENT, "/mm/00000000000000aa/c/YWJj"},
        {0xaa, "abc", "c1", "jpg", MM_URL_THUMBNAIL, "/mm/00000000000000aa/t/YWJj/YzE=/jpg"},
        {0x1f, plusSlash + "x", plusSlash, "png", MM_URL_THUMBNAIL, "/mm/000000000000001f/t/-_94/-_8=/png"},
        {0x1f, "a/b+c", "", "mp4", MM_URL_CONTENT, "/mm/000000000000001f/c/YS9iK2M=/YS9iK2M=.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string tail;
        if (c.kind == MM_URL_CONTENT) {
            ASSERT_EQ(0, MMFormContentTail(c.object, c.extension, &tail));
        } else {
            ASSERT_EQ(0, MMFormThumbnailTail(c.collection, c.extension, &tail));
        }
        std::string path;
        ASSERT_EQ(0, MMFormUrlPath(c.device, c.object, c.kind, tail, &path));
        EXPECT_EQ(c.expected, path);
        uint64_t device = 0;
        std::string kind, object, collection, extension;
        ASSERT_EQ(0, MMParseUrl("http://127.0.0.1:9" + path, device, kind, object, collection, extension, 0));
        EXPECT_EQ(c.device, device);
        EXPECT_EQ(c.kind == MM_URL_CONTENT ? "c" : "t", kind);
        EXPECT_EQ(c.object, object);
        EXPECT_EQ(c.collection, collection);
        EXPECT_EQ(c.extension, extension);
    }
}

TEST(MediaMetadataUrlTest, Extensions)
{
    EXPECT_EQ("jpg", MMGetFileExtension("/a/b.c/d.jpg"));
    EXPECT_EQ("", MMGetFileExtension("/a/b.c/d"));
    EXPECT_EQ("", MMGetFileExtension("noext"));
    EXPECT_EQ("", MMGetFileExtension("x."));
    media_metadata::ContentDirectoryObject o;
    o.mutable_video_item()->set_absolute_path("/v/a.mp4");
    o.mutable_video_item()->set_thumbnail("/t/a.png");
    o.mutable_image_item()->set_absolute_path("/p/a.jpg");
    o.mutable_image_item()->set_thumbnail("/t/a.gif");
    // The photo's path comes before the video's for content, the video's
    // thumbnail before the photo's.
    EXPECT_EQ("jpg", MMGetContentExtension(o));
    EXPECT_EQ("png", MMGetThumbnailExtension(o));
    o.mutable_music_album();
    EXPECT_EQ("", MMGetThumbnailExtension(o)); // an album without a thumbnail
}

} // namespace
