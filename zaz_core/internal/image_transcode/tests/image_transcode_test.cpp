/*
 * Tests the transcoder through its public calls and, beneath them, the codec functions it rests
 * on. Most cases generate a picture, write it to a temporary file, transcode it, read the result
 * by its handle and decode it again to compare its size and colours. Damaged inputs are sound
 * files with a few header bytes patched or the end cut off, so the reason for a refusal is known.
 * The handle map belongs to the process, so tests erase the handles they get, and the test of the
 * numbering runs in a process of its own.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "image_codec.h"
#include "image_fixtures.h"
#include "image_transcode.h"
#include "image_transcode_helper.h"
#include "test_support.h"

using zaz::test::Decode;
using zaz::test::ExifBlock;
using zaz::test::ExifTags;
using zaz::test::Format;
using zaz::test::Picture;
using zaz::test::Quarters;
using zaz::test::TempDir;

namespace {

// handle starts at a number no case expects, so a call that left it alone can't pass for one that
// stored -1.
struct Outcome {
    int rc = 0;
    int32_t handle = 12345;
    std::string bytes;
    std::string log;
};

// A plain int lets a case ask for a format that has no name, such as 9.
int TranscodePath(const std::string& path, int format, uint32_t width, uint32_t height, int32_t* handle)
{
    return Transcode(path.c_str(), static_cast<uint32_t>(path.size()), nullptr, 0, format, width, height, handle);
}

// The handle's whole image, read as the HTTP service reads it.
std::string ReadWhole(int32_t handle)
{
    uint32_t size = 0;
    EXPECT_EQ(GetTranscodedSize(handle, &size), 0);
    std::string bytes(size, '\0');
    EXPECT_EQ(ReadTranscodedAt(handle, bytes.data(), size, 0), static_cast<int>(size));
    return bytes;
}

// Transcodes the file and takes the result out of the handle map again.
Outcome RunTranscode(const std::string& path, int format, uint32_t width, uint32_t height)
{
    Outcome o;
    // The log text is checked through standard output, so the capture spans the transcode and
    // nothing else.
    testing::internal::CaptureStdout();
    o.rc = TranscodePath(path, format, width, height, &o.handle);
    o.log = testing::internal::GetCapturedStdout();
    // A failed transcode adds no entry, so there is nothing to read or erase and bytes stays
    // empty.
    if (o.rc == 0) {
        o.bytes = ReadWhole(o.handle);
        EXPECT_EQ(TranscodeHandleMap_erase(o.handle), 0);
    }
    return o;
}

enum Colour { Red, Green, Blue, White };

// The colour nearest to the pixel at the middle of the picture's upper left
// and upper right quarters.
Colour ColourAt(const Picture& p, uint32_t x, uint32_t y)
{
    const uint8_t* q = p.at(x, y);
    // The threshold absorbs what JPEG and scaling change: (250, 6, 3) is still Red. Just the four
    // pure colours are told apart; black would count as Blue, and yellow as Red.
    const bool r = q[0] > 128;
    const bool g = q[1] > 128;
    const bool b = q[2] > 128;
    if (r && g && b) {
        return White;
    }
    if (r) {
        return Red;
    }
    return g ? Green : Blue;
}

// Two corners are enough to know an orientation: over the eight tags, no two give the same pair of
// upper colours to a picture made by Quarters.
struct UpperCorners {
    Colour left;
    Colour right;
};

// Looks at the middle of the two upper quarters, far from the borders where scaling and JPEG mix
// colours. In an 800 x 600 picture these are the pixels (200, 150) and (600, 150).
void ExpectUpperCorners(const Picture& p, UpperCorners expected, const std::string& what)
{
    EXPECT_EQ(ColourAt(p, p.width / 4, p.height / 4), expected.left) << what;
    EXPECT_EQ(ColourAt(p, p.width * 3 / 4, p.height / 4), expected.right) << what;
}

constexpr UpperCorners kUpright = {Red, Green};

// One request and what it must give. source is a function, so the larger pictures are encoded one
// at a time as the loop reaches them. When rc isn't 0, the fields for format, size and corners
// aren't looked at.
struct FitCase {
    const char* name;
    std::function<std::string()> source;
    int format;
    uint32_t boxWidth;
    uint32_t boxHeight;
    int rc;
    Format produced;
    uint32_t width;
    uint32_t height;
    UpperCorners corners;
    const char* log; // a text the log must hold, or null
};

// Orientation 0 gives a JPEG with no EXIF block at all, which is not the same as a block whose tag
// says 0.
std::string Jpeg(uint32_t w, uint32_t h, int orientation = 0)
{
    ExifTags tags;
    tags.orientation = orientation;
    return zaz::test::EncodeJpeg(Quarters(w, h), 90, orientation != 0 ? ExifBlock(tags) : std::string());
}

} // namespace

TEST(ImageTranscode, FitsTheBoxInTheRequestedFormat)
{
    // As numbers, 0 asks for JPEG, 1 for PNG, 2 for TIFF, 3 for BMP and 4 for GIF. The smaller of
    // the two box ratios scales both sides, and nothing is enlarged: 300 x 200 into 100 x 100 is
    // scaled by a third, and 66.7 comes out as 67. With orientation 6 the stored 4000 x 3000
    // stands upright as 3000 x 4000, so the height is what meets the box and the result is 600 x
    // 800.
    const FitCase cases[] = {
        {"landscape JPEG, width-bound", [] { return Jpeg(4000, 3000); }, 0, 800, 800, 0, Format::Jpeg, 800, 600,
         kUpright, nullptr},
        {"portrait JPEG, height-bound", [] { return Jpeg(3000, 4000); }, 0, 800, 800, 0, Format::Jpeg, 600, 800,
         kUpright, nullptr},
        {"small PNG keeps its size, as JPEG", [] { return zaz::test::EncodePng(Quarters(640, 480)); }, 0, 800, 800, 0,
         Format::Jpeg, 640, 480, kUpright, nullptr},
        {"JPEG turned a quarter by its orientation",
         [] { return Jpeg(4000, 3000, 6); },
         0,
         800,
         800,
         0,
         Format::Jpeg,
         600,
         800,
         {Blue, Red},
         nullptr},
        {"GIF kept as GIF", [] { return zaz::test::EncodeGif(Quarters(300, 200)); }, IMAGE_FORMAT_UNKNOWN, 100, 100,
         IMAGE_TRANSCODE_ERR_FAILED, Format::Other, 0, 0, kUpright, "does not support such GIF."},
        {"GIF as JPEG", [] { return zaz::test::EncodeGif(Quarters(300, 200)); }, 0, 100, 100, 0, Format::Jpeg, 100, 67,
         kUpright, nullptr},
        {"TIFF as PNG", [] { return zaz::test::EncodeTiff(Quarters(300, 200)); }, 1, 100, 100, 0, Format::Png, 100, 67,
         kUpright, nullptr},
        {"BMP as JPEG", [] { return zaz::test::EncodeBmp(Quarters(300, 200)); }, 0, 100, 100, 0, Format::Jpeg, 100, 67,
         kUpright, nullptr},
        {"PNG kept as PNG", [] { return zaz::test::EncodePng(Quarters(300, 200)); }, IMAGE_FORMAT_UNKNOWN, 100, 100, 0,
         Format::Png, 100, 67, kUpright, nullptr},
        {"box of width 0", [] { return Jpeg(64, 48); }, 0, 0, 100, IMAGE_TRANSCODE_ERR_FAILED, Format::Other, 0, 0,
         kUpright, "Failed to get image from context."},
        {"box of height 0", [] { return Jpeg(64, 48); }, 0, 100, 0, IMAGE_TRANSCODE_ERR_FAILED, Format::Other, 0, 0,
         kUpright, "Failed to get image from context."},
        {"format TIFF", [] { return Jpeg(64, 48); }, 2, 100, 100, IMAGE_TRANSCODE_ERR_FAILED, Format::Other, 0, 0,
         kUpright, "does not support such TIFF."},
        {"format BMP", [] { return Jpeg(64, 48); }, 3, 100, 100, IMAGE_TRANSCODE_ERR_FAILED, Format::Other, 0, 0,
         kUpright, "does not support such BMP."},
        {"format GIF", [] { return Jpeg(64, 48); }, 4, 100, 100, IMAGE_TRANSCODE_ERR_FAILED, Format::Other, 0, 0,
         kUpright, "does not support such GIF."},
        {"format 9", [] { return Jpeg(64, 48); }, 9, 100, 100, IMAGE_TRANSCODE_ERR_FAILED, Format::Other, 0, 0,
         kUpright, "Unknown type - 9"},
    };
    TempDir dir;
    for (const FitCase& c : cases) {
        // The name has no extension and is the same for every case, so the type can come only from
        // the bytes.
        const std::string path = dir.file("source");
        ASSERT_TRUE(zaz::test::WriteFile(path, c.source())) << c.name;
        const Outcome o = RunTranscode(path, c.format, c.boxWidth, c.boxHeight);
        EXPECT_EQ(o.rc, c.rc) << c.name;
        if (c.log != nullptr) {
            EXPECT_NE(o.log.find(c.log), std::string::npos) << c.name << ": " << o.log;
        }
        if (c.rc != 0) {
            // The handle was 12345 before the call, so -1 shows that the failure wrote it.
            EXPECT_EQ(o.handle, -1) << c.name;
            continue;
        }
        Picture out;
        ASSERT_EQ(Decode(o.bytes, &out), c.produced) << c.name;
        EXPECT_EQ(out.width, c.width) << c.name;
        EXPECT_EQ(out.height, c.height) << c.name;
        ExpectUpperCorners(out, c.corners, c.name);
    }
}

// Every orientation a camera writes, in JPEG's EXIF block and in a TIFF
// file's own tag: the corners land where the upright picture has them.
TEST(ImageTranscode, DrawsEveryOrientationUpright)
{
    // Index 0 is a filler so that the tag itself is the index. For tag 6 the stored left column,
    // red above blue, becomes the top row read from the bottom up: blue on the left, red on the
    // right.
    const UpperCorners expected[9] = {
        {},          {Red, Green}, {Green, Red},   {White, Blue},  {Blue, White},
        {Red, Blue}, {Blue, Red},  {White, Green}, {Green, White},
    };
    TempDir dir;
    const std::string path = dir.file("source");
    for (int orientation = 1; orientation <= 8; orientation++) {
        ExifTags tags;
        tags.orientation = orientation;
        // The sides differ, so a missing quarter turn shows in the size as well as in the colours.
        // The box is larger than both sides, so nothing is scaled.
        const std::string sources[] = {Jpeg(40, 20, orientation), zaz::test::EncodeTiff(Quarters(40, 20), tags)};
        for (const std::string& source : sources) {
            ASSERT_TRUE(zaz::test::WriteFile(path, source));
            const Outcome o = RunTranscode(path, IMAGE_FORMAT_PNG, 800, 800);
            // libtiff writes in the machine's byte order, so on a little-endian one the file
            // begins with II, while a JPEG begins with 0xFF. The letter matters only for the
            // message.
            const std::string what = "orientation " + std::to_string(orientation) + (source[0] == 'I' ? " (TIFF)" : "");
            ASSERT_EQ(o.rc, 0) << what;
            Picture out;
            ASSERT_EQ(Decode(o.bytes, &out), Format::Png) << what;
            // Tags 5 to 8 include a quarter turn, so the stored 40 x 20 comes out as 20 x 40.
            EXPECT_EQ(out.width, orientation >= 5 ? 20u : 40u) << what;
            EXPECT_EQ(out.height, orientation >= 5 ? 40u : 20u) << what;
            ExpectUpperCorners(out, expected[orientation], what);
        }
    }
}

namespace {

// Overwrites four bytes in place, so the string must already reach past at + 3. 5657 is 0x1619 and
// becomes 00 00 16 19.
void PutBigEndian32(std::string* s, size_t at, uint32_t v)
{
    (*s)[at] = static_cast<char>(v >> 24);
    (*s)[at + 1] = static_cast<char>(v >> 16);
    (*s)[at + 2] = static_cast<char>(v >> 8);
    (*s)[at + 3] = static_cast<char>(v);
}

// The same for formats that store the low byte first: 100,000 is 0x186A0 and becomes A0 86 01 00.
void PutLittleEndian32(std::string* s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        (*s)[at + i] = static_cast<char>(v >> (8 * i));
    }
}

// A real PNG whose header claims another size, with a correct checksum, so
// that only the size is wrong.
std::string PngClaiming(uint32_t width, uint32_t height)
{
    std::string png = zaz::test::EncodePng(Quarters(8, 8));
    // Signature (8), then the header chunk: length (4), "IHDR", width, height.
    PutBigEndian32(&png, 16, width);
    PutBigEndian32(&png, 20, height);
    // A PNG checksum covers a chunk's type and data but not its length: 4 + 13 = 17 bytes from
    // offset 12. It is stored right behind them, at 12 + 17 = 29.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    PutBigEndian32(&png, 29, static_cast<uint32_t>(crc));
    return png;
}

std::string PngWithBadChecksum()
{
    std::string png = zaz::test::EncodePng(Quarters(64, 64));
    const size_t idat = png.find("IDAT");
    // The chunk's name takes four bytes, so this is the seventh byte of its data. An XOR with a
    // value other than 0 is certain to change the byte, and the stored checksum is left as it was.
    png[idat + 10] = static_cast<char>(png[idat + 10] ^ 0x55);
    return png;
}

// Changes just the sides in the frame header; the coded data are still those of 64 x 48. Baseline
// files mark the header with FF C0 and progressive ones with FF C2, so the search depends on the
// kind.
std::string JpegClaiming(uint32_t width, uint32_t height, bool progressive = false)
{
    std::string jpeg = zaz::test::EncodeJpeg(Quarters(64, 48), 90, std::string(), progressive);
    // Start of frame: marker, length (2), precision (1), height (2), width (2).
    const size_t sof = jpeg.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
    // Each side has two bytes, high byte first: 65,500 is FF DC. A value above 65,535 would lose
    // its upper bits here.
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width);
    return jpeg;
}

std::string BmpClaiming(uint32_t width, uint32_t height)
{
    std::string bmp = zaz::test::EncodeBmp(Quarters(4, 4));
    // The file header takes 14 bytes and the next header begins with its own 4-byte size, which
    // puts the width at 18 and the height at 22.
    PutLittleEndian32(&bmp, 18, width);
    PutLittleEndian32(&bmp, 22, height);
    return bmp;
}

// What is lost depends on the format. JPEG, GIF and BMP keep their headers and lose pixel data,
// while the TIFF fixture has its directory behind the pixels and loses that.
std::string Half(const std::string& s)
{
    return s.substr(0, s.size() / 2);
}

// A progressive JPEG that stops where its second scan would begin: every
// byte read is sound, only the rest of the picture is missing.
std::string ProgressiveEndingAfterFirstScan()
{
    const std::string jpeg = zaz::test::EncodeJpeg(Quarters(64, 48), 90, std::string(), true);
    // Coded data stuffs every 0xFF it holds, so a marker is found by search.
    const size_t first = jpeg.find("\xFF\xDA");
    // Searching from first + 2 steps over the marker just found. The cut falls right before the
    // second scan's marker, so no end-of-image marker follows either.
    return jpeg.substr(0, jpeg.find("\xFF\xDA", first + 2));
}

} // namespace

TEST(ImageTranscode, RefusesBrokenAndOversizedPictures)
{
    struct Case {
        const char* name;
        std::function<std::string()> source;
        uint32_t box;
        const char* log;
    };
    // Both kinds of refusal return the same code, so the log text is what tells a picture refused
    // for its size from one that can't be decoded.
    const char* kBroken = "Failed to open such image";
    const char* kTooLarge = "Image too large to draw";
    // At four bytes a pixel, 5657 x 5657 takes 128,006,596 bytes, just enough to be refused for
    // its size. The progressive 40,000 x 40,000 would be 5,000 x 5,000 at an eighth, or
    // 100,000,000 bytes, which is why it is expected to be logged as broken and not as too large.
    const Case cases[] = {
        {"truncated JPEG", [] { return Half(Jpeg(400, 300)); }, 800, kBroken},
        {"progressive JPEG ending after its first scan", ProgressiveEndingAfterFirstScan, 800, kBroken},
        {"PNG with a bad checksum", PngWithBadChecksum, 800, kBroken},
        {"PNG claiming 65,535 x 65,535", [] { return PngClaiming(65535, 65535); }, 800, kTooLarge},
        {"PNG claiming just over the limit", [] { return PngClaiming(5657, 5657); }, 800, kTooLarge},
        // JPEG's own limit is 65,500 a side.
        {"JPEG claiming 65,500 x 65,500, into a box as large", [] { return JpegClaiming(65500, 65500); }, 65500,
         kTooLarge},
        // Even at an eighth of its sides it would take 268 MB: refused
        // before the decoder allocates for it.
        {"JPEG claiming 65,500 x 65,500, scaled down", [] { return JpegClaiming(65500, 65500); }, 800, kTooLarge},
        // Progressive files keep coefficients for the whole stored size
        // whatever the scale (gigabytes here, though an eighth of the sides
        // would fit): refused, never decoded.
        {"progressive JPEG claiming 40,000 x 40,000, scaled down", [] { return JpegClaiming(40000, 40000, true); }, 800,
         kBroken},
        {"progressive JPEG claiming 65,500 x 65,500, scaled down", [] { return JpegClaiming(65500, 65500, true); }, 800,
         kTooLarge},
        {"BMP claiming 100,000 x 100,000", [] { return BmpClaiming(100000, 100000); }, 800, kTooLarge},
        {"truncated GIF", [] { return Half(zaz::test::EncodeGif(Quarters(300, 200))); }, 800, kBroken},
        {"truncated TIFF", [] { return Half(zaz::test::EncodeTiff(Quarters(300, 200))); }, 800, kBroken},
        {"truncated BMP", [] { return Half(zaz::test::EncodeBmp(Quarters(300, 200))); }, 800, kBroken},
        {"text", [] { return std::string("\xFF\xD8 not a picture"); }, 800, kBroken},
        {"empty file", [] { return std::string(); }, 800, kBroken},
    };
    TempDir dir;
    const std::string path = dir.file("source");
    for (const Case& c : cases) {
        ASSERT_TRUE(zaz::test::WriteFile(path, c.source())) << c.name;
        // The output format is one that can be encoded, so a refusal must come from the source and
        // not from the check of the format.
        const Outcome o = RunTranscode(path, IMAGE_FORMAT_JPEG, c.box, c.box);
        EXPECT_EQ(o.rc, IMAGE_TRANSCODE_ERR_FAILED) << c.name;
        EXPECT_EQ(o.handle, -1) << c.name;
        EXPECT_NE(o.log.find(c.log), std::string::npos) << c.name << ": " << o.log;
    }
    // With no file to read, the outcome for the caller is the same as for broken bytes.
    const Outcome missing = RunTranscode(dir.file("missing"), IMAGE_FORMAT_JPEG, 100, 100);
    EXPECT_EQ(missing.rc, IMAGE_TRANSCODE_ERR_FAILED);
    EXPECT_EQ(missing.handle, -1);
}

namespace {

// GIF keeps its sides and offsets in 16 bits, low byte first; higher bits of v are dropped.
void PutLittleEndian16(std::string* s, size_t at, uint32_t v)
{
    (*s)[at] = static_cast<char>(v);
    (*s)[at + 1] = static_cast<char>(v >> 8);
}

// Quarters(16, 8) as one frame placed at (left, top) on a logical screen of
// another size. The fixture writes the screen, its colour table and then
// the frame's descriptor.
std::string GifOnScreen(uint32_t screenWidth, uint32_t screenHeight, uint32_t left, uint32_t top)
{
    std::string gif = zaz::test::EncodeGif(Quarters(16, 8));
    // Six bytes of signature come first, then the screen's width at 6 and its height at 8. The
    // frame has its own sides in its descriptor, and those stay 16 x 8.
    PutLittleEndian16(&gif, 6, screenWidth);
    PutLittleEndian16(&gif, 8, screenHeight);
    // The low three bits n of byte 10 stand for 2^(n + 1) colours of three bytes each. The four
    // colours of Quarters give n = 1, so the table takes 3 << 2 = 12 bytes and the frame's
    // descriptor begins at 13 + 12 = 25.
    const size_t table = size_t(3) << ((static_cast<uint8_t>(gif[10]) & 7) + 1);
    const size_t frame = 13 + table;
    // A comma opens an image descriptor, with left and top right behind it. The check shows that
    // the offset was worked out correctly before those bytes are overwritten.
    EXPECT_EQ(gif[frame], ',');
    PutLittleEndian16(&gif, frame + 1, left);
    PutLittleEndian16(&gif, frame + 3, top);
    return gif;
}

} // namespace

// The logical screen is the picture: what of the first frame lies outside
// it is cut off, and the screen outside the frame stays clear.
TEST(ImageTranscode, GifFrameIsClippedToTheScreen)
{
    // The values index kRgba below, so the two must keep the same order.
    enum Pixel { Clear, R, G, B, W };
    struct Case {
        const char* name;
        uint32_t screenWidth, screenHeight, left, top;
        // The pixels at x = 2, 6, 10, 14 (those inside the screen) of the
        // rows y = 2 and y = 6.
        std::vector<Pixel> upper, lower;
    };
    // The frame changes colour at its x = 8 and y = 4. Placed at left 8 on a screen 16 wide, it
    // shows its columns 2 and 6, both red, at x = 10 and 14, while x = 2 and 6 lie beside it and
    // stay clear. On the screen 4 high there is no row 6, so lower is empty.
    const Case cases[] = {
        {"frame as wide as the screen", 16, 8, 0, 0, {R, R, G, G}, {B, B, W, W}},
        {"frame wider than the screen", 8, 8, 0, 0, {R, R}, {B, B}},
        {"frame crossing the right edge", 16, 8, 8, 0, {Clear, Clear, R, R}, {Clear, Clear, B, B}},
        {"frame taller than the screen", 16, 4, 0, 0, {R, R, G, G}, {}},
        {"frame crossing the bottom edge", 12, 8, 0, 4, {Clear, Clear, Clear}, {R, R, G}},
        {"frame wholly outside", 8, 8, 8, 8, {Clear, Clear}, {Clear, Clear}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gif = GifOnScreen(c.screenWidth, c.screenHeight, c.left, c.top);
        RgbaImage out;
        // The box is larger than every screen here, so no scaling blurs the colours and the pixels
        // can be compared exactly.
        ASSERT_EQ(
            ImageCodec_DecodeToBox(reinterpret_cast<const uint8_t*>(gif.data()), gif.size(), 64, 64, &out, nullptr),
            DecodeStatus::Ok);
        ASSERT_EQ(out.width, c.screenWidth);
        ASSERT_EQ(out.height, c.screenHeight);
        const std::pair<uint32_t, const std::vector<Pixel>*> rows[] = {{2, &c.upper}, {6, &c.lower}};
        for (const auto& [y, pixels] : rows) {
            for (size_t i = 0; i < pixels->size(); i++) {
                const uint32_t x = 2 + 4 * static_cast<uint32_t>(i);
                const uint8_t* p = out.pixels.data() + (static_cast<size_t>(y) * out.width + x) * 4;
                static const uint8_t kRgba[][4] = {
                    {0, 0, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
                const uint8_t* want = kRgba[(*pixels)[i]];
                EXPECT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2] && p[3] == want[3])
                    << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                    << "," << int(p[3]);
            }
        }
    }
}

TEST(ImageTranscode, GuessesTheTypeFromTheFirstByte)
{
    struct Case {
        std::string bytes;
        ImageTranscodeFormat type;
    };
    // Both TIFF byte orders count, II and MM. The empty text makes an empty file, which has no
    // first byte and ends as unknown like the missing file below.
    const Case cases[] = {
        {"\xFF", IMAGE_FORMAT_JPEG}, {"\x89PNG", IMAGE_FORMAT_PNG}, {"II*", IMAGE_FORMAT_TIFF},
        {"MM", IMAGE_FORMAT_TIFF},   {"BM", IMAGE_FORMAT_BMP},      {"GIF89a", IMAGE_FORMAT_GIF},
        {"x", IMAGE_FORMAT_UNKNOWN}, {"", IMAGE_FORMAT_UNKNOWN},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ASSERT_TRUE(zaz::test::WriteFile(dir.file("f"), c.bytes));
        EXPECT_EQ(ImageTranscodeHelper::guessImageType(dir.file("f").c_str()), c.type) << c.bytes;
    }
    EXPECT_EQ(ImageTranscodeHelper::guessImageType(dir.file("missing").c_str()), IMAGE_FORMAT_UNKNOWN);
}

TEST(ImageTranscode, FitRuleOnTiesAndSlivers)
{
    struct Case {
        uint32_t w, h, boxW, boxH, outW, outH;
    };
    // A side that scaling would bring to nothing is kept at 1: 10000 x 1 into 100 x 100 is scaled
    // by a hundredth, and the height of 0.01 becomes 1. For 801 x 100 the height works out as 99.9
    // and comes back as 100. A box with a side of 0 gives 0 x 0, whatever its other side.
    const Case cases[] = {
        {4000, 3000, 800, 800, 800, 600},
        {3000, 4000, 800, 800, 600, 800},
        {640, 480, 800, 800, 640, 480},
        {1000, 500, 400, 200, 400, 200}, // same aspect, wider than tall: width-bound
        {500, 1000, 200, 400, 200, 400}, // same aspect, taller: height-bound
        {1000, 1000, 100, 100, 100, 100},
        {801, 100, 800, 800, 800, 100},
        {10000, 1, 100, 100, 100, 1},
        {1, 10000, 100, 100, 1, 100},
        {64, 48, 0, 100, 0, 0},
        {64, 48, 100, 0, 0, 0},
        {64, 48, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ImageSize s = ImageCodec_FitToBox(c.w, c.h, c.boxW, c.boxH);
        EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    }
}

TEST(ImageTranscode, SourcesOtherThanAFile)
{
    const std::string jpeg = Jpeg(64, 48);
    int32_t handle = 7;
    // Bytes in memory are a source the call recognises but doesn't transcode, so it fails like a
    // bad file and stores -1.
    EXPECT_EQ(Transcode(nullptr, 0, jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0, 100, 100, &handle),
              IMAGE_TRANSCODE_ERR_FAILED);
    EXPECT_EQ(handle, -1);
    handle = 7;
    // With no source at all the call returns VPL_ERR_INVALID before it touches the handle, so the
    // 7 must still be there.
    EXPECT_EQ(Transcode(nullptr, 0, nullptr, 0, 0, 100, 100, &handle), -9007);
    EXPECT_EQ(handle, 7);
}

// Handles count successes from 0 in a fresh process, whatever failed before.
TEST(TranscodeHandles, NumberedFromZeroBySuccess)
{
    // This style starts the test program anew for the child, so its counter begins at 0. A plain
    // fork would carry over the count that earlier tests had reached.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The missing file and the refused TIFF take no number, so the first JPEG gets 0. A path of
    // length 0 is no source and takes none either, so the PNG gets 1. The exit code carries the
    // verdict, because an expectation that failed inside the child wouldn't count in the parent.
    EXPECT_EXIT(
        {
            TempDir dir;
            const std::string path = dir.file("p.jpg");
            zaz::test::WriteFile(path, Jpeg(64, 48));
            const std::string missing = dir.file("missing");
            int32_t h = 99;
            bool ok = TranscodePath(missing, 0, 10, 10, &h) == IMAGE_TRANSCODE_ERR_FAILED && h == -1;
            ok = ok && TranscodePath(path, 2, 10, 10, &h) == IMAGE_TRANSCODE_ERR_FAILED;
            ok = ok && TranscodePath(path, 0, 10, 10, &h) == 0 && h == 0;
            ok = ok && Transcode(path.c_str(), 0, nullptr, 0, 0, 10, 10, &h) == -9007;
            ok = ok && TranscodePath(path, 1, 10, 10, &h) == 0 && h == 1;
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TranscodeHandles, ReadsByRangeUntilErased)
{
    TempDir dir;
    const std::string path = dir.file("p.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(path, Jpeg(64, 48)));
    int32_t h = -1;
    ASSERT_EQ(TranscodePath(path, 0, 100, 100, &h), 0);
    const std::string whole = ReadWhole(h);
    uint32_t size = static_cast<uint32_t>(whole.size());
    // The ranges below subtract 3 from the size, which is unsigned and would wrap if the picture
    // were that small.
    ASSERT_GT(size, 10u);
    Picture decoded;
    EXPECT_EQ(Decode(whole, &decoded), Format::Jpeg);

    struct Case {
        uint32_t offset, len;
        int count;
    };
    // In the last case offset plus length would come to 0x10 in 32 bits and seem to lie within the
    // picture; it must give 0 bytes like the other offsets at or past the end.
    const Case cases[] = {
        {0, size + 100, static_cast<int>(size)}, // past the end: what remains
        {size - 3, 10, 3},
        {size, 10, 0},          // at the end
        {size + 1, 10, 0},      // beyond the size
        {0xFFFFFFF0u, 0x20, 0}, // offset plus length wraps in 32 bits
    };
    for (const Case& c : cases) {
        // The buffer has 64 bytes more than the read should fill, all set to x, so that a byte
        // written too far is seen in the first of them.
        std::string buf(64 + (c.count > 0 ? static_cast<size_t>(c.count) : 0), 'x');
        EXPECT_EQ(ReadTranscodedAt(h, buf.data(), c.len, c.offset), c.count) << c.offset << "+" << c.len;
        if (c.count > 0) {
            EXPECT_EQ(buf.substr(0, static_cast<size_t>(c.count)),
                      whole.substr(c.offset, static_cast<size_t>(c.count)));
            EXPECT_EQ(buf[static_cast<size_t>(c.count)], 'x'); // nothing written beyond the count
        }
    }
    EXPECT_EQ(TranscodeHandleMap_erase(h), 0);
    char b[8];
    // Once erased, a handle is unknown to all three calls, a second erase included; it doesn't
    // come back, as the counter only goes up.
    EXPECT_EQ(GetTranscodedSize(h, &size), IMAGE_TRANSCODE_ERR_NO_HANDLE);
    EXPECT_EQ(ReadTranscodedAt(h, b, sizeof(b), 0), IMAGE_TRANSCODE_ERR_NO_HANDLE);
    EXPECT_EQ(TranscodeHandleMap_erase(h), IMAGE_TRANSCODE_ERR_NO_HANDLE);
}

// Eight threads transcode, read whichever handle comes next (their own or
// another's) and erase it, while others may be erasing it too: every read
// gives the whole picture or -4, and every handle is erased exactly once.
TEST(TranscodeHandles, ManyThreadsAtOnce)
{
    TempDir dir;
    const std::string path = dir.file("p.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(path, Jpeg(200, 150)));
    int32_t first = -1;
    // One transcode made alone gives the bytes that all later ones must match, since the same
    // file, box and format are used throughout. It is erased again so that it doesn't enter the
    // counts.
    ASSERT_EQ(TranscodePath(path, 0, 64, 64, &first), 0);
    const std::string expected = ReadWhole(first);
    const uint32_t size = static_cast<uint32_t>(expected.size());
    ASSERT_EQ(TranscodeHandleMap_erase(first), 0);

    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    std::mutex queueMutex;
    std::vector<int32_t> queue;
    std::atomic<int> transcoded{0};
    std::atomic<int> erased{0};
    // Counts both failed transcodes and wrong reads. The threads only add to counters, and the
    // expectations are checked after they have been joined.
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                int32_t h = -1;
                if (TranscodePath(path, 0, 64, 64, &h) != 0) {
                    badReads++;
                    continue;
                }
                transcoded++;
                int32_t other;
                {
                    std::lock_guard<std::mutex> lock(queueMutex);
                    // The push and the pick share one lock, so the queue can't be empty here and
                    // its newest entry is the thread's own handle. A handle stays in the queue
                    // until its erase has succeeded, so several threads can be holding the same
                    // one.
                    queue.push_back(h);
                    // Take the oldest or the newest, so threads meet on handles.
                    const size_t pick = (t + r) % 2 == 0 ? 0 : queue.size() - 1;
                    other = queue[pick];
                }
                std::string got(size, '\0');
                const int n = ReadTranscodedAt(other, got.data(), size, 0);
                // No handle means that another thread erased it first. Any other answer must be
                // the full length with the very same bytes: a short or mixed read would show that
                // an erase had freed them during the copy.
                if (!(n == IMAGE_TRANSCODE_ERR_NO_HANDLE || (n == static_cast<int>(size) && got == expected))) {
                    badReads++;
                }
                // The erase succeeds for just one of the threads that hold the handle, and that
                // thread counts it and takes it off the queue. In between, another may still pick
                // it, and its read and erase then report no handle.
                if (TranscodeHandleMap_erase(other) == 0) {
                    erased++;
                    std::lock_guard<std::mutex> lock(queueMutex);
                    std::erase(queue, other);
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    // Every round adds one handle and removes at most one, so some can be left over. The threads
    // have ended, so the queue needs no lock.
    for (int32_t h : queue) {
        if (TranscodeHandleMap_erase(h) == 0) {
            erased++;
        }
    }
    EXPECT_EQ(badReads.load(), 0);
    // 8 threads with 12 rounds each make 96 transcodes. An equal number of erases shows that no
    // handle was lost, given out twice or erased twice.
    EXPECT_EQ(transcoded.load(), kThreads * kRounds);
    EXPECT_EQ(erased.load(), transcoded.load());
}

// Scaling down averages what each output pixel covers: one-pixel stripes of
// black and white become even grey, whatever the factor (whole or not).
TEST(ImageTranscode, ScalingAveragesCoveredPixels)
{
    RgbaImage stripes;
    stripes.width = 120;
    stripes.height = 6;
    stripes.pixels.resize(size_t(120) * 6 * 4);
    for (size_t i = 0; i < size_t(120) * 6; i++) {
        // i % 120 is the column, as a row has 120 pixels: even columns are black and odd ones
        // white.
        const uint8_t v = (i % 120) % 2 == 0 ? 0 : 255;
        stripes.pixels[i * 4] = stripes.pixels[i * 4 + 1] = stripes.pixels[i * 4 + 2] = v;
        stripes.pixels[i * 4 + 3] = 255;
    }
    // 60 and 12 make each output pixel cover 2 or 10 source columns, half of them black. 7 makes
    // it cover 17.14, which can't be split evenly between black and white, so the tolerance of 12
    // leaves room for that. A scaler that picked single pixels would give 0 or 255.
    for (uint32_t width : {60u, 12u, 7u}) {
        RgbaImage out;
        ASSERT_TRUE(ImageCodec_Scale(stripes, width, 3, &out));
        ASSERT_EQ(out.pixels.size(), size_t(width) * 3 * 4);
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            EXPECT_NEAR(out.pixels[i], 128, 12) << width << " wide, pixel " << i / 4;
            EXPECT_EQ(out.pixels[i + 3], 255);
        }
    }
}

// Left as stored, the pixels keep the file's sides and the orientation is
// handed back for the caller to keep beside them.
namespace {

// Distinct words, so that a pixel taken from the wrong place, a row left out
// or a byte changed on the way shows.
RgbaImage NumberedPixels(uint32_t width, uint32_t height)
{
    RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (size_t i = 0; i < image.pixels.size(); i++) {
        // Cut to eight bits, the first term alone would repeat every 7 * 256 = 1,792 bytes, so
        // pixels 448 apart would be equal. The second term grows by one every 1,021 bytes and
        // shifts the pattern.
        image.pixels[i] = static_cast<uint8_t>(i * 131 / 7 + i / 1021);
    }
    return image;
}

// The stored pixel that shows at (x, y) of the upright picture, as the EXIF
// orientations name it: the stored row 0 is on the top (1-4) or the left
// side (5-8), its column 0 on the left or the top, each possibly mirrored.
void StoredPixelOf(int orientation, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t* sx, uint32_t* sy)
{
    // w and h are the stored sides, while x and y belong to the upright picture. For orientation 6
    // of a stored 40 x 20, the upright (0, 0) gives column 0 and row 20 - 1 - 0 = 19, the stored
    // bottom left pixel.
    const bool turned = orientation >= 5 && orientation <= 8;
    uint32_t col = turned ? y : x; // along a stored row
    uint32_t row = turned ? x : y; // down the stored columns
    // Mirroring comes after the swap of x and y, so the column is measured against the stored
    // width and the row against the stored height, even in a turned picture.
    if (orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8) {
        col = w - 1 - col;
    }
    if (orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7) {
        row = h - 1 - row;
    }
    *sx = col;
    *sy = row;
}

} // namespace

// Each orientation, on one pixel, a single row or column, odd sides and
// sides across more than one block: every word lands where the naive turn
// puts it, in packed rows and in rows with padding, which stays untouched.
TEST(ImageCodec, OrientMovesEveryPixelWhereItsTagSays)
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 37}, {37, 1}, {7, 13}, {129, 67}};
    for (const auto& [w, h] : sizes) {
        const RgbaImage stored = NumberedPixels(w, h);
        for (int orientation = 1; orientation <= 8; orientation++) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orientation " + std::to_string(orientation));
            const bool turned = orientation >= 5;
            const uint32_t uw = turned ? h : w;
            const uint32_t uh = turned ? w : h;
            RgbaImage packed;
            // Two ways are checked against the same rule: this one allocates a packed image, while
            // the one below writes rows into memory the test provides.
            ASSERT_TRUE(ImageCodec_Orient(stored, orientation, &packed));
            ASSERT_EQ(packed.width, uw);
            ASSERT_EQ(packed.height, uh);
            ASSERT_EQ(packed.pixels.size(), size_t(uw) * uh * 4);

            // Input and output rows are padded by different amounts and with different values.
            // Using one stride for the other, or copying padding along with the pixels, therefore
            // gives wrong bytes.
            const size_t inStride = size_t(w) * 4 + 12;
            std::vector<uint8_t> padded(inStride * h, 0xee);
            for (uint32_t y = 0; y < h; y++) {
                memcpy(&padded[y * inStride], &stored.pixels[size_t(y) * w * 4], size_t(w) * 4);
            }
            const size_t outStride = size_t(uw) * 4 + 8;
            std::vector<uint8_t> rows(outStride * uh, 0x5a);
            ImageCodec_OrientRows(padded.data(), w, h, inStride, orientation, rows.data(), outStride);

            size_t wrong = 0;
            for (uint32_t y = 0; y < uh; y++) {
                for (uint32_t x = 0; x < uw; x++) {
                    uint32_t sx = 0, sy = 0;
                    StoredPixelOf(orientation, x, y, w, h, &sx, &sy);
                    const uint8_t* want = &stored.pixels[(size_t(sy) * w + sx) * 4];
                    const bool packedWrong = memcmp(&packed.pixels[(size_t(y) * uw + x) * 4], want, 4) != 0;
                    const bool rowsWrong = memcmp(&rows[y * outStride + size_t(x) * 4], want, 4) != 0;
                    // wrong is counted up only when the first condition holds, and the text is
                    // added for the first miss alone. Otherwise a bad turn of the 129 x 67 picture
                    // could print up to 8,643 failures.
                    if ((packedWrong || rowsWrong) && wrong++ == 0) {
                        ADD_FAILURE() << "first wrong pixel at " << x << "," << y << (packedWrong ? " (packed)" : "")
                                      << (rowsWrong ? " (rows)" : "");
                    }
                }
                // The bytes past the row's last pixel must still hold their filling, in the last
                // row too.
                for (size_t i = size_t(uw) * 4; i < outStride; i++) {
                    if (rows[y * outStride + i] != 0x5a && wrong++ == 0) {
                        ADD_FAILURE() << "padding written in row " << y;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(ImageTranscode, DecodesAsStoredWithTheOrientationBeside)
{
    // A tag of 0 makes a file with no EXIF block, which must be reported as 1, upright, and not as
    // 0.
    struct Case {
        int tag;
        int expected;
    } cases[] = {{0, 1}, {6, 6}, {3, 3}};
    for (const Case& c : cases) {
        const std::string jpeg = Jpeg(40, 20, c.tag);
        RgbaImage out;
        // Starts at a value no case expects, so the decoder has to set it.
        int orientation = 0;
        ASSERT_EQ(ImageCodec_DecodeToBoxAsStored(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), 1000,
                                                 1000, &out, &orientation, nullptr),
                  DecodeStatus::Ok);
        EXPECT_EQ(orientation, c.expected) << c.tag;
        // The sides stay 40 x 20 for tag 6 as well, where the upright picture would be 20 x 40.
        EXPECT_EQ(out.width, 40u) << c.tag;
        EXPECT_EQ(out.height, 20u) << c.tag;
    }
}

// Rows of ARGB32 words (Cairo's pixels) the decoder writes and the encoders
// read in place hold what the packed RGBA form holds, channel for channel,
// and nothing beyond each row's width is touched.
TEST(ImageTranscode, WholeDecodesAndRowEncodesMatchThePackedForm)
{
    // Every alpha from clear to opaque, over colours that tell the channels
    // apart.
    Picture translucent;
    translucent.width = 23;
    translucent.height = 9;
    // Red stays between 200 and 249, green at 90 and blue below 40, so no two of them can be
    // swapped without showing. Every third pixel is opaque and the others take different alphas.
    for (uint32_t i = 0; i < translucent.width * translucent.height; i++) {
        const uint8_t alpha = i % 3 == 0 ? 255 : static_cast<uint8_t>(i * 7);
        translucent.rgba.insert(translucent.rgba.end(),
                                {static_cast<uint8_t>(200 + i % 50), 90, static_cast<uint8_t>(i % 40), alpha});
    }
    ExifTags turned;
    turned.orientation = 6;
    const struct Case {
        const char* name;
        std::string bytes;
        int orientation;
    } cases[] = {
        {"jpeg", zaz::test::EncodeJpeg(Quarters(37, 21), 90, ExifBlock(turned)), 6},
        {"png", zaz::test::EncodePng(translucent), 1},
    };
    constexpr size_t kPadding = 12;
    constexpr uint8_t kUntouched = 0xA5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        RgbaImage packed;
        int orientation = 0;
        // A box this large scales nothing, so packed is the whole picture as stored, the form that
        // the rows are compared with.
        ASSERT_EQ(ImageCodec_DecodeToBoxAsStored(data, c.bytes.size(), UINT32_MAX, UINT32_MAX, &packed, &orientation,
                                                 nullptr),
                  DecodeStatus::Ok);

        std::vector<uint8_t> rows;
        size_t rowBytes = 0;
        // The decoder tells the sink the picture's size and writes where the sink says, at the
        // stride it sets. rows is captured by reference because it has to outlive the call, and it
        // is filled first so that a write into the padding shows.
        const PixelSink sink = [&](uint32_t width, uint32_t height, size_t* stride) -> uint8_t* {
            rowBytes = size_t(width) * 4 + kPadding;
            rows.assign(rowBytes * height, kUntouched);
            *stride = rowBytes;
            return rows.data();
        };
        // Set back so that the value checked below can't be left over from the first decode.
        orientation = 0;
        ASSERT_EQ(ImageCodec_DecodeWholeInto(data, c.bytes.size(), PixelLayout::Argb32, sink, &orientation, nullptr),
                  DecodeStatus::Ok);
        EXPECT_EQ(orientation, c.orientation);
        ASSERT_EQ(rows.size(), rowBytes * packed.height);
        bool same = true;
        for (uint32_t y = 0; y < packed.height; y++) {
            for (uint32_t x = 0; x < packed.width; x++) {
                const uint8_t* p = packed.pixels.data() + (size_t(y) * packed.width + x) * 4;
                // The word has alpha in its top byte, then red, green and blue: opaque red is
                // 0xFFFF0000. It is compared as a number, so the order of its bytes in memory
                // follows the machine.
                const uint32_t expected = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                uint32_t word = 0;
                memcpy(&word, rows.data() + y * rowBytes + x * 4, 4);
                same = same && word == expected;
            }
            for (size_t k = size_t(packed.width) * 4; k < rowBytes; k++) {
                same = same && rows[y * rowBytes + k] == kUntouched;
            }
        }
        EXPECT_TRUE(same);

        std::vector<uint8_t> fromPacked;
        std::vector<uint8_t> fromRows;
        // The pixels are the same in both forms, so the encoded files must agree byte for byte.
        // Padding read as pixels or channels in the wrong order would change them.
        ASSERT_TRUE(ImageCodec_EncodeJpeg(packed, 95, &fromPacked));
        ASSERT_TRUE(ImageCodec_EncodeJpegRows(rows.data(), packed.width, packed.height, rowBytes, PixelLayout::Argb32,
                                              95, &fromRows));
        EXPECT_EQ(fromRows, fromPacked);
        ASSERT_TRUE(ImageCodec_EncodePng(packed, &fromPacked));
        ASSERT_TRUE(ImageCodec_EncodePngRows(rows.data(), packed.width, packed.height, rowBytes, PixelLayout::Argb32,
                                             &fromRows));
        EXPECT_EQ(fromRows, fromPacked);

        // A sink that has no room refuses the picture before it is decoded.
        const PixelSink none = [](uint32_t, uint32_t, size_t*) -> uint8_t* { return nullptr; };
        EXPECT_EQ(ImageCodec_DecodeWholeInto(data, c.bytes.size(), PixelLayout::Argb32, none, &orientation, nullptr),
                  DecodeStatus::TooLarge);
    }
    const std::string gif = zaz::test::EncodeGif(Quarters(8, 8));
    int orientation = 0;
    const PixelSink unused = [](uint32_t, uint32_t, size_t*) -> uint8_t* { return nullptr; };
    // The sink has no room, so had it been asked, the answer would be TooLarge as above. NotImage
    // shows that a GIF is turned away before that.
    EXPECT_EQ(ImageCodec_DecodeWholeInto(reinterpret_cast<const uint8_t*>(gif.data()), gif.size(), PixelLayout::Argb32,
                                         unused, &orientation, nullptr),
              DecodeStatus::NotImage);
}
