/*
 * Checks type lookup, picture reading and picture writing through the library's public interface.
 * Pictures are encoded in memory from a four-coloured pattern, so sizes, tags and corner colours
 * are known beforehand, and what a destination writes is read back through ImageSource. A fault in
 * reading can therefore show up as a failing write test. The extension table is shared by the
 * whole process, so a test that swaps it has to put the default back. File tests work in a
 * temporary folder, and some inject failing or interrupted writes.
 */
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "faults.h"
#include "fw_imageio.h"
#include "image_fixtures.h"
#include "test_support.h"

using namespace fw::imageio;
using zaz::test::ExifBlock;
using zaz::test::ExifTags;
using zaz::test::Picture;
using zaz::test::Quarters;

namespace {

fw::Data bytesOf(const std::string& s) { return fw::Data(s); }

fw::Data jpegWith(uint32_t w, uint32_t h, const ExifTags& tags = {})
{
    // A block is made only for an orientation or an original date. A digitized date set alone
    // gives a JPEG without EXIF.
    const std::string block = tags.orientation || !tags.dateTimeOriginal.empty() ? ExifBlock(tags) : std::string();
    return bytesOf(zaz::test::EncodeJpeg(Quarters(w, h), 90, block));
}

// Null stands for a missing dictionary, so a test can assert that a tag is absent without first
// checking its parent. Callers keep the dictionary in a variable while they use the returned
// pointer.
const fw::Value* exifValue(const fw::Dictionary& properties, const char* dictionary, const char* key)
{
    auto it = properties.find(dictionary);
    return it == properties.end() ? nullptr : it->second.find(key);
}

// The colour name of a pixel of the quarters picture.
char colourAt(const fw::cg::Bitmap& b, uint32_t x, uint32_t y)
{
    fw::cg::Rgba p = b.pixelAt(x, y);
    // The middle threshold absorbs JPEG's colour loss: 250, 10, 5 still counts as red. Red is
    // tested before green, so a yellow pixel would also answer 'R'; the names fit only pure red,
    // green, blue and white.
    const bool r = p.red > 128, g = p.green > 128, bl = p.blue > 128;
    return r && g && bl ? 'W' : r ? 'R' : g ? 'G' : bl ? 'B' : '?';
}

// The same JPEG with an EXIF block that carries a thumbnail of its own.
fw::Data withEmbeddedThumbnail(const fw::Data& jpeg, const std::string& thumbnail, int orientation)
{
    ExifData* ed = exif_data_new();
    // With this option libexif may adjust a block to the specification. It is cleared so that the
    // block keeps to the orientation and thumbnail set here.
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // Must match the order given to exif_set_short below. If they differed, orientation 6 would be
    // read back as 0x0600, which is 1536.
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* e = exif_entry_new();
    // The entry joins its directory before it is initialized, because libexif takes the byte order
    // from the parent. Initializing then allocates the value that exif_set_short fills.
    exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
    // The directory holds its own reference, so this drops only the local one and the entry lives
    // on until ed is released.
    exif_entry_unref(e);
    // The ExifData takes over this buffer and frees it with its own allocator, by default the C
    // one, so it has to come from malloc and must not be freed here.
    ed->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
    memcpy(ed->data, thumbnail.data(), thumbnail.size());
    ed->size = static_cast<unsigned int>(thumbnail.size());
    unsigned char* block = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed, &block, &size);
    // APP1 marker, then a big-endian length that counts its own two bytes but not the marker. A
    // block of 3000 bytes gives 3002, or 0x0BBA, stored as 0x0B 0xBA. Sixteen bits limit the block
    // to 65,533 bytes.
    std::string segment = {'\xFF', '\xE1', static_cast<char>((size + 2) >> 8), static_cast<char>((size + 2) & 0xFF)};
    segment.append(reinterpret_cast<char*>(block), size);
    free(block);
    exif_data_unref(ed);
    std::string out = jpeg.bytes();
    // Offset 2 is just behind the two-byte start-of-image marker, which has to stay first in the
    // file.
    out.insert(2, segment);
    return fw::Data(out);
}

} // namespace

// Relies on the machine's /etc/mime.types for all but mpo and 3gp, which are built in. Without
// that file the jpg, png, mov, m4a and xyz rows fail.
TEST(UniformTypeTest, ExtensionsAndKindsFromTheSystemTableAndTheFamilys)
{
    struct Case {
        const char* extension;
        const char* mime; // null: unknown
        // Empty means the type is known but is neither image, movie nor audio.
        std::optional<UniformType::Kind> kind;
    };
    const Case cases[] = {
        {"JPG", "image/jpeg", UniformType::Kind::image},
        {".png", "image/png", UniformType::Kind::image},
        {"mpo", "image/mpo", UniformType::Kind::image},
        {"3gp", "video/3gpp", UniformType::Kind::movie},
        {"MOV", "video/quicktime", UniformType::Kind::movie},
        {"m4a", "audio/mp4", UniformType::Kind::audio},
        // The system's table knows more than pictures and movies.
        {"xyz", "chemical/x-xyz", std::nullopt},
        {"qqqz", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        std::optional<UniformType> t = UniformType::fromExtension(c.extension);
        if (c.mime == nullptr) {
            EXPECT_FALSE(t);
            continue;
        }
        ASSERT_TRUE(t);
        EXPECT_EQ(t->preferredMIMEType(), c.mime);
        for (auto kind : {UniformType::Kind::image, UniformType::Kind::movie, UniformType::Kind::audio}) {
            // An empty optional equals no kind, so for the xyz row all three checks expect false.
            EXPECT_EQ(t->conformsTo(kind), kind == c.kind);
        }
        EXPECT_EQ(UniformType::fromMIMEType(c.mime), t);
    }
    // The preferred extension is the first one the table lists for the type, so this expects the
    // system's table to name jpeg ahead of jpg.
    EXPECT_EQ(UniformType::jpeg().preferredExtension(), "jpeg");
    // The MIME type is lowered before the lookup, so capitals still find the built-in mpo entry.
    EXPECT_EQ(UniformType::fromMIMEType("IMAGE/MPO")->preferredExtension(), "mpo");
    EXPECT_FALSE(UniformType::fromMIMEType("image/x-nothing"));
}

TEST(UniformTypeTest, TableReaderSkipsCommentsAndOverlongLines)
{
    zaz::test::TempDir dir;
    {
        // The inner block closes the stream, so the file is complete before the table is read from
        // it.
        std::ofstream f(dir.file("mime.types"));
        // The lines cover a full comment, repeated tabs, a trailing comment, a carriage return, an
        // overlong line, a blank line, two types sharing an extension and a further extension for
        // a built-in type. The overlong line has 11 + 5000 + 4 = 5015 bytes, above the reader's
        // limit of 4096.
        f << "# comment line with image/fake fak\n"
          << "image/jpeg\t\tjpeg jpg # trailing words are a comment\n"
          << "text/plain txt\r\n"
          << "video/long " << std::string(5000, 'x') << " lng\n"
          << "   \n"
          << "application/x-first shared\n"
          << "application/x-second shared other\n"
          << "video/3gpp 3gpx\n";
    }
    // This only stores the path and drops the cached table; the next lookup does the loading.
    UniformType::reloadForTesting(dir.file("mime.types"));
    EXPECT_FALSE(UniformType::fromExtension("fak"));
    EXPECT_FALSE(UniformType::fromExtension("comment"));
    // The carriage return counts as a blank. Otherwise the key would be "txt\r" and this lookup
    // would find nothing.
    EXPECT_EQ(UniformType::fromExtension("txt")->identifier(), "text/plain");
    // The overlong line is dropped as a whole, so neither its last word nor its type gets into the
    // table.
    EXPECT_FALSE(UniformType::fromExtension("lng"));
    EXPECT_FALSE(UniformType::fromMIMEType("video/long"));
    EXPECT_EQ(UniformType::fromExtension("shared")->identifier(), "application/x-first");
    // The two directions are separate maps. The extension "shared" stays with the first type, yet
    // the second type still lists it first and so prefers it.
    EXPECT_EQ(UniformType::fromMIMEType("application/x-second")->preferredExtension(), "shared");
    // The family's kinds hold whatever the file says.
    EXPECT_EQ(UniformType::fromExtension("3gp")->identifier(), "video/3gpp");
    EXPECT_EQ(UniformType::fromExtension("3gpx")->identifier(), "video/3gpp");
    // The built-in pair is entered before the file is read, so 3gpx becomes a further extension of
    // the type and does not replace 3gp as the preferred one.
    EXPECT_EQ(UniformType::fromMIMEType("video/3gpp")->preferredExtension(), "3gp");
    // An unreadable file still gives a table, holding just the built-in kinds: mpo is found and
    // jpg is not.
    UniformType::reloadForTesting(dir.file("missing"));
    EXPECT_EQ(UniformType::fromExtension("mpo")->identifier(), "image/mpo");
    EXPECT_FALSE(UniformType::fromExtension("jpg"));
    // Goes back to the default table. The path is global, so later lookups in this process would
    // otherwise keep using the missing file.
    UniformType::reloadForTesting("");
    EXPECT_EQ(UniformType::fromExtension("jpg")->identifier(), "image/jpeg");
}

TEST(ImageSourceTest, TypeSizeOrientationAndTagsFromTheHeader)
{
    ExifTags tags;
    tags.orientation = 6;
    tags.dateTimeOriginal = "2019:05:04 10:11:12";
    tags.dateTimeDigitized = "2019:05:04 10:11:13";
    ExifTags outOfRange;
    // EXIF orientations run from 1 to 8, so 9 is expected to read as 1. The impossible date beside
    // it is expected back unchanged, because date text is passed on without being parsed.
    outOfRange.orientation = 9;
    outOfRange.dateTimeOriginal = "2019:13:40 25:00:00";
    // A multi-picture segment after the start of image.
    std::string mpf = zaz::test::EncodeJpeg(Quarters(40, 30));
    // The length 0x000A covers its own two bytes, the four of "MPF" with its zero, and the four of
    // a big-endian TIFF header. The marker's two bytes make 12, given explicitly because the
    // literal contains zeros that would end it early.
    const std::string mpfSegment = std::string("\xFF\xE2\x00\x0A" "MPF\0MM\0*", 12);
    mpf.insert(2, mpfSegment);
    struct Case {
        const char* name;
        fw::Data bytes;
        std::optional<UniformType> type;
        uint32_t width;
        uint32_t height;
        int orientation;
        const char* dateTimeOriginal;
    };
    // Sizes are as stored: the 64 x 48 JPEG with orientation 6 does not report 48 x 64. The TIFF
    // is encoded with the same tags, but only its orientation is expected back, not its date. A
    // width of 0 marks bytes that hold no picture.
    const Case cases[] = {
        {"jpeg with tags", jpegWith(64, 48, tags), UniformType::jpeg(), 64, 48, 6, "2019:05:04 10:11:12"},
        {"orientation out of range", jpegWith(20, 10, outOfRange), UniformType::jpeg(), 20, 10, 1,
         "2019:13:40 25:00:00"},
        {"jpeg without exif", jpegWith(20, 10), UniformType::jpeg(), 20, 10, 1, nullptr},
        {"mpo", bytesOf(mpf), UniformType::mpo(), 40, 30, 1, nullptr},
        {"png", bytesOf(zaz::test::EncodePng(Quarters(33, 17))), UniformType::png(), 33, 17, 1, nullptr},
        {"gif", bytesOf(zaz::test::EncodeGif(Quarters(12, 9))), UniformType::gif(), 12, 9, 1, nullptr},
        {"bmp", bytesOf(zaz::test::EncodeBmp(Quarters(7, 5))), UniformType::bmp(), 7, 5, 1, nullptr},
        {"tiff", bytesOf(zaz::test::EncodeTiff(Quarters(8, 6), tags)), UniformType::tiff(), 8, 6, 6, nullptr},
        {"text", bytesOf("just some text"), std::nullopt, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ImageSource> source = ImageSource::fromData(c.bytes);
        // Unrecognised bytes still give a source; it has no type, a count of 0 and empty
        // properties.
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), c.type);
        fw::Dictionary p = source->propertiesAtIndex(0);
        if (c.width == 0) {
            EXPECT_EQ(source->count(), 0u);
            EXPECT_TRUE(p.empty());
            continue;
        }
        EXPECT_EQ(source->count(), 1u);
        EXPECT_EQ(p[kImagePropertyPixelWidth].asInt64(), c.width);
        EXPECT_EQ(p[kImagePropertyPixelHeight].asInt64(), c.height);
        EXPECT_EQ(p[kImagePropertyOrientation].asInt64(), c.orientation);
        const fw::Value* date = exifValue(p, kImagePropertyExifDictionary, kImagePropertyExifDateTimeOriginal);
        if (c.dateTimeOriginal) {
            ASSERT_NE(date, nullptr);
            EXPECT_EQ(date->asString(), c.dateTimeOriginal);
        } else {
            EXPECT_EQ(date, nullptr);
        }
        // One past the only picture answers an empty dictionary, not an error.
        EXPECT_TRUE(source->propertiesAtIndex(1).empty());
    }
    const fw::Dictionary p = ImageSource::fromData(jpegWith(64, 48, tags))->propertiesAtIndex(0);
    EXPECT_EQ(exifValue(p, kImagePropertyExifDictionary, kImagePropertyExifDateTimeDigitized)->asString(),
              "2019:05:04 10:11:13");
    // Orientation is reported twice, at the top level and inside the TIFF dictionary. The loop
    // above checks only the first.
    EXPECT_EQ(exifValue(p, kImagePropertyTIFFDictionary, kImagePropertyTIFFOrientation)->asInt64(), 6);
}

TEST(ImageSourceTest, ThumbnailOfALargeTurnedJpegIsScaledToTheLongSide)
{
    ExifTags tags;
    tags.orientation = 6;
    std::optional<ImageSource> source = ImageSource::fromData(jpegWith(4000, 3000, tags));
    ASSERT_TRUE(source);
    struct Case {
        bool transform;
        uint32_t width;
        uint32_t height;
        // Where the stored top left (red) shows.
        uint32_t redX;
        uint32_t redY;
    };
    // The scale is 1280 / 4000 = 0.32, so 4000 x 3000 becomes 1280 x 960, and turning swaps the
    // sides. Orientation 6 turns the picture a quarter clockwise, which moves the stored top left
    // to the top right; red is then looked for at x 900 of 960.
    for (const Case& c : {Case{true, 960, 1280, 900, 50}, Case{false, 1280, 960, 50, 50}}) {
        SCOPED_TRACE(c.transform);
        ThumbnailOptions options;
        options.maxPixelSize = 1280;
        options.createAlways = true;
        options.transform = c.transform;
        std::optional<fw::cg::Bitmap> thumbnail = source->thumbnailAtIndex(0, options);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width(), c.width);
        EXPECT_EQ(thumbnail->height(), c.height);
        EXPECT_EQ(colourAt(*thumbnail, c.redX, c.redY), 'R');
    }
    // Never enlarged.
    ThumbnailOptions big;
    // The limit of 9000 lies above the long side of 4000, so the stored size has to come back. The
    // sides are not swapped either, which shows that transform is off by default.
    big.maxPixelSize = 9000;
    big.createIfAbsent = true;
    std::optional<fw::cg::Bitmap> whole = source->thumbnailAtIndex(0, big);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width(), 4000u);
    EXPECT_EQ(whole->height(), 3000u);
}

TEST(ImageSourceTest, EmbeddedThumbnailUnlessMadeAlways)
{
    const std::string small = zaz::test::EncodeJpeg(Quarters(80, 60));
    // The 800 x 600 JPEG is made without tags, so the inserted block is its only EXIF. The
    // result's size tells where a thumbnail came from: 80 x 60 is the embedded one, 200 x 150 was
    // made from the picture.
    const fw::Data withThumbnail = withEmbeddedThumbnail(jpegWith(800, 600), small, 6);
    struct Case {
        const char* name;
        fw::Data bytes;
        bool createAlways;
        bool createIfAbsent;
        bool transform;
        uint32_t width; // 0: none
        uint32_t height;
    };
    const Case cases[] = {
        {"embedded", withThumbnail, false, false, false, 80, 60},
        {"embedded turned", withThumbnail, false, false, true, 60, 80},
        {"embedded though absent would make one", withThumbnail, false, true, false, 80, 60},
        {"made always", withThumbnail, true, false, false, 200, 150},
        {"none embedded, none asked", jpegWith(800, 600), false, false, false, 0, 0},
        {"none embedded, made", jpegWith(800, 600), false, true, false, 200, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThumbnailOptions options;
        // Larger than the embedded 80 x 60, which therefore comes back at its own size, while the
        // full picture shrinks by 800 / 200 = 4.
        options.maxPixelSize = 200;
        options.createAlways = c.createAlways;
        options.createIfAbsent = c.createIfAbsent;
        options.transform = c.transform;
        std::optional<fw::cg::Bitmap> t = ImageSource::fromData(c.bytes)->thumbnailAtIndex(0, options);
        if (c.width == 0) {
            EXPECT_FALSE(t);
            continue;
        }
        ASSERT_TRUE(t);
        EXPECT_EQ(t->width(), c.width);
        EXPECT_EQ(t->height(), c.height);
    }
}

TEST(ImageSourceTest, BrokenOrOversizedPicturesHaveATypeButNoImage)
{
    const std::string jpeg = zaz::test::EncodeJpeg(Quarters(300, 200));
    std::string png = zaz::test::EncodePng(Quarters(20, 20));
    // The header claims 100,000 x 100,000; the chunk's checksum is not
    // what stops it.
    const uint8_t huge[8] = {0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0};
    std::string hugePng = png;
    // A PNG's width starts at byte 16, behind the 8-byte signature and the header chunk's 4-byte
    // length and 4-byte name. The height follows at byte 20.
    memcpy(hugePng.data() + 16, huge, 8);
    // Another size in the header than its checksum was made for.
    std::string liar = zaz::test::EncodePng(Quarters(40, 40));
    // The header now claims a harmless 20 x 20 but keeps the checksum made for 40 x 40, so the
    // size alone gives no reason to refuse it.
    memcpy(liar.data() + 16, png.data() + 16, 8);
    struct Case {
        const char* name;
        std::string bytes;
        UniformType type;
    };
    // The type is expected even where decoding fails, since the leading bytes are intact. Cutting
    // 30 bytes from the PNG removes more than its 12-byte end chunk and so reaches into the chunk
    // before. The GIF, BMP and TIFF are whole files: their types are recognised, but no picture is
    // decoded from them.
    const Case cases[] = {
        {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), UniformType::jpeg()},
        {"jpeg cut in its header", jpeg.substr(0, 40), UniformType::jpeg()},
        {"png claiming 100,000 x 100,000", hugePng, UniformType::png()},
        {"truncated png", png.substr(0, png.size() - 30), UniformType::png()},
        {"png whose header fails its checksum", liar, UniformType::png()},
        {"gif", zaz::test::EncodeGif(Quarters(12, 9)), UniformType::gif()},
        {"bmp", zaz::test::EncodeBmp(Quarters(12, 9)), UniformType::bmp()},
        {"tiff", zaz::test::EncodeTiff(Quarters(12, 9)), UniformType::tiff()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ImageSource> source = ImageSource::fromData(fw::Data(c.bytes));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), c.type);
        EXPECT_FALSE(source->imageAtIndex(0));
        ThumbnailOptions options;
        options.maxPixelSize = 64;
        // Forces the thumbnail to be made from the picture itself, so it has to fail for the same
        // reason as imageAtIndex.
        options.createAlways = true;
        EXPECT_FALSE(source->thumbnailAtIndex(0, options));
    }
    // Empty data gives no source at all, unlike unrecognised text, which gives one without a type.
    EXPECT_FALSE(ImageSource::fromData(fw::Data()));
    std::optional<fw::cg::Bitmap> whole = ImageSource::fromData(fw::Data(jpeg))->imageAtIndex(0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width(), 300u);
    // A point close to the bottom right corner, so the decoded picture has to be filled down to
    // its last rows.
    EXPECT_EQ(colourAt(*whole, 290, 190), 'W');

    // An index past the last picture answers none, embedded thumbnail or not.
    const std::optional<ImageSource> one =
        ImageSource::fromData(withEmbeddedThumbnail(jpegWith(80, 60), zaz::test::EncodeJpeg(Quarters(8, 6)), 1));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->count(), 1u);
    EXPECT_FALSE(one->imageAtIndex(one->count()));
    // The two passes take different ways: one returns the embedded thumbnail, the other decodes
    // the picture. Both have to check the index first, and the streamed flag names the pass that
    // failed.
    for (const bool always : {false, true}) {
        ThumbnailOptions options;
        options.maxPixelSize = 64;
        options.createIfAbsent = true;
        options.createAlways = always;
        EXPECT_TRUE(one->thumbnailAtIndex(0, options)) << always;
        EXPECT_FALSE(one->thumbnailAtIndex(one->count(), options)) << always;
    }
}

TEST(ImageSourceTest, FileSourcesReadRegularFilesOnly)
{
    zaz::test::TempDir dir;
    const std::string jpeg = zaz::test::EncodeJpeg(Quarters(30, 20));
    {
        std::ofstream(dir.file("a.jpg"), std::ios::binary) << jpeg;
    }
    // The link leads to a readable JPEG, so only its being a link can make the source refuse it.
    ASSERT_EQ(symlink(dir.file("a.jpg").c_str(), dir.file("link.jpg").c_str()), 0);
    std::optional<ImageSource> source = ImageSource::fromURL(fw::URL::fileURL(dir.file("a.jpg")));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->propertiesAtIndex(0)[kImagePropertyPixelWidth].asInt64(), 30);
    EXPECT_FALSE(ImageSource::fromURL(fw::URL::fileURL(dir.file("link.jpg"))));
    EXPECT_FALSE(ImageSource::fromURL(fw::URL::fileURL(dir.file("missing.jpg"))));
    EXPECT_FALSE(ImageSource::fromURL(fw::URL::fileURL(dir.path())));
    // Above 256 MiB nothing is read (the file is sparse: it takes no room).
    {
        std::ofstream(dir.file("huge.jpg"), std::ios::binary) << jpeg;
    }
    // Extends the file to one byte over the limit. Its start is still a valid JPEG, so size is the
    // only ground for refusal.
    ASSERT_EQ(truncate(dir.file("huge.jpg").c_str(), static_cast<off_t>(kImageSourceMaxBytes) + 1), 0);
    zaz::faults::Faults faults;
    EXPECT_FALSE(ImageSource::fromURL(fw::URL::fileURL(dir.file("huge.jpg"))));
    // No read call at all means the size was checked before any content was loaded.
    EXPECT_EQ(faults.Calls("read"), 0);
}

TEST(ImageDestinationTest, JpegRoundTripCarriesTheGivenTagsAndNothingElse)
{
    ExifTags tags;
    tags.orientation = 3;
    std::optional<ImageSource> source = ImageSource::fromData(jpegWith(64, 48, tags));
    ASSERT_TRUE(source);
    fw::Dictionary exif;
    exif[kImagePropertyExifDateTimeOriginal] = "2020:01:02 03:04:05";
    exif[kImagePropertyExifDateTimeDigitized] = "2020:01:02 03:04:06";
    fw::Dictionary tiff;
    tiff[kImagePropertyTIFFMake] = "Orvo";
    tiff[kImagePropertyTIFFModel] = "P1";
    fw::Dictionary properties;
    properties[kImagePropertyExifDictionary] = exif;
    properties[kImagePropertyTIFFDictionary] = tiff;
    // The quality sits at the top level beside the tag dictionaries; it steers the encoder and is
    // not a tag.
    properties[kImageDestinationLossyCompressionQuality] = 0.8;

    struct Case {
        const char* name;
        fw::Dictionary properties;
        const char* date; // null: none
        const char* make;
        int orientation;
    };
    // Both rows expect orientation 3 although the properties never give it: addImageFromSource
    // takes it over from the source.
    const Case cases[] = {
        {"with tags", properties, "2020:01:02 03:04:05", "Orvo", 3},
        {"source's own only", fw::Dictionary(), nullptr, nullptr, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ImageDestination> d = ImageDestination::toData(*source->type(), 1);
        ASSERT_TRUE(d);
        d->addImageFromSource(*source, 0, c.properties);
        ASSERT_TRUE(d->finalize());
        // A destination can be finalized once. The second call reports failure, and the data read
        // below is still that of the first.
        EXPECT_FALSE(d->finalize());
        std::optional<ImageSource> back = ImageSource::fromData(d->data());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type(), UniformType::jpeg());
        fw::Dictionary p = back->propertiesAtIndex(0);
        EXPECT_EQ(p[kImagePropertyPixelWidth].asInt64(), 64);
        EXPECT_EQ(p[kImagePropertyOrientation].asInt64(), c.orientation);
        const fw::Value* date = exifValue(p, kImagePropertyExifDictionary, kImagePropertyExifDateTimeOriginal);
        const fw::Value* make = exifValue(p, kImagePropertyTIFFDictionary, kImagePropertyTIFFMake);
        if (c.date) {
            ASSERT_NE(date, nullptr);
            EXPECT_EQ(date->asString(), c.date);
            EXPECT_EQ(exifValue(p, kImagePropertyExifDictionary, kImagePropertyExifDateTimeDigitized)->asString(),
                      "2020:01:02 03:04:06");
            ASSERT_NE(make, nullptr);
            EXPECT_EQ(make->asString(), c.make);
            EXPECT_EQ(exifValue(p, kImagePropertyTIFFDictionary, kImagePropertyTIFFModel)->asString(), "P1");
        } else {
            EXPECT_EQ(date, nullptr);
            EXPECT_EQ(make, nullptr);
            // The orientation that is carried over belongs to the TIFF tags, so without dates
            // there should be no Exif dictionary, not even an empty one.
            EXPECT_EQ(p.count(kImagePropertyExifDictionary), 0u);
        }
    }
    // A plain image without properties carries no EXIF block at all.
    std::unique_ptr<ImageDestination> plain = ImageDestination::toData(UniformType::jpeg(), 1);
    // A bare bitmap brings no orientation along, unlike addImageFromSource, so nothing is left
    // that would need a block.
    plain->addImage(*source->imageAtIndex(0), {});
    ASSERT_TRUE(plain->finalize());
    // An EXIF segment opens with this identifier, so its absence from the bytes shows that no such
    // segment was written.
    EXPECT_EQ(plain->data().bytes().find("Exif"), std::string::npos);
}

TEST(ImageDestinationTest, FinalizeRefusesWhatCannotBeWritten)
{
    std::optional<fw::cg::Bitmap> image = ImageSource::fromData(jpegWith(16, 16))->imageAtIndex(0);
    ASSERT_TRUE(image);
    // The first 300 bytes are enough to be recognised as a JPEG but not to decode a picture, so
    // the failure has to come from adding it.
    std::optional<ImageSource> truncated = ImageSource::fromData(fw::Data(zaz::test::EncodeJpeg(Quarters(64, 64)).substr(0, 300)));
    // Here count is the number of images promised when the destination is made, and images is how
    // many are really added. Finalize succeeds only if the two agree.
    struct Case {
        const char* name;
        size_t count;
        int images;
        bool fromBrokenSource;
        bool ok;
    };
    const Case cases[] = {
        {"one of one", 1, 1, false, true},
        {"no image", 1, 0, false, false},
        {"more than the count", 1, 2, false, false},
        {"unreadable source", 1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ImageDestination> d = ImageDestination::toData(UniformType::png(), c.count);
        ASSERT_TRUE(d);
        for (int i = 0; i < c.images; i++) {
            d->addImage(*image, {});
        }
        if (c.fromBrokenSource) {
            d->addImageFromSource(*truncated, 0, {});
        }
        // The add methods return nothing, so a surplus image or an unreadable source shows up only
        // here.
        EXPECT_EQ(d->finalize(), c.ok);
        EXPECT_FALSE(d->finalize());
    }
    // An unsupported type and a count of zero are refused at creation, with null, before anything
    // can be added.
    EXPECT_FALSE(ImageDestination::toData(UniformType::gif(), 1));
    EXPECT_FALSE(ImageDestination::toData(UniformType::jpeg(), 0));
}

TEST(ImageDestinationTest, FileDestinationIsWrittenWholeAndPrivate)
{
    zaz::test::TempDir dir;
    std::optional<fw::cg::Bitmap> image = ImageSource::fromData(jpegWith(16, 16))->imageAtIndex(0);
    const fw::URL url = fw::URL::fileURL(dir.file("out.png"));
    std::unique_ptr<ImageDestination> d = ImageDestination::toURL(url, UniformType::png(), 1);
    ASSERT_TRUE(d);
    d->addImage(*image, {});
    ASSERT_TRUE(d->finalize());
    struct stat st;
    ASSERT_EQ(stat(dir.file("out.png").c_str(), &st), 0);
    // The mask keeps the permission bits only; 0600 lets the owner read and write and gives nobody
    // else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::optional<ImageSource> back = ImageSource::fromURL(url);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), UniformType::png());
    EXPECT_EQ(back->imageAtIndex(0)->width(), 16u);
    // A folder that is not there: nothing is written, finalize says so.
    std::unique_ptr<ImageDestination> lost =
        ImageDestination::toURL(fw::URL::fileURL(dir.file("no/such/out.png")), UniformType::png(), 1);
    // Creating the destination succeeds even though the folder is missing, because the file is not
    // opened until finalize.
    lost->addImage(*image, {});
    EXPECT_FALSE(lost->finalize());
    // Only file URLs can be written to; another scheme gives null at once.
    EXPECT_FALSE(ImageDestination::toURL(*fw::URL::fromString("https://example.invalid/x.png"), UniformType::png(), 1));
}

TEST(ImageDestinationTest, FullDiskLeavesTheOldFileAndNoOther)
{
    zaz::test::TempDir dir;
    std::optional<fw::cg::Bitmap> image = ImageSource::fromData(jpegWith(64, 64))->imageAtIndex(0);
    ASSERT_TRUE(zaz::test::WriteFile(dir.file("out.jpg"), "old"));
    std::unique_ptr<ImageDestination> d =
        ImageDestination::toURL(fw::URL::fileURL(dir.file("out.jpg")), UniformType::jpeg(), 1);
    d->addImage(*image, {});
    {
        // Lives only in this block, around finalize, so the checks below read the folder outside
        // its scope.
        zaz::faults::Faults faults;
        faults.FailNth("write", 1, ENOSPC, 1000);
        EXPECT_FALSE(d->finalize());
    }
    EXPECT_EQ(zaz::test::ReadFile(dir.file("out.jpg")), "old");
    // The exact listing also rules out a leftover temporary file from the failed write.
    EXPECT_EQ(zaz::test::ListFolder(dir.path()), std::vector<std::string>{"out.jpg"});
}

TEST(ImageDestinationTest, ACrashAtAnyWritePointLeavesTheOldFileOrTheNew)
{
    zaz::test::TempDir dir;
    const std::string path = dir.file("out.jpg");
    std::optional<fw::cg::Bitmap> image = ImageSource::fromData(jpegWith(64, 48))->imageAtIndex(0);
    ASSERT_TRUE(image);
    // Puts the old content back, so a run does not start from the file an earlier one has already
    // replaced.
    auto prepare = [&] { ASSERT_TRUE(zaz::test::WriteFile(path, "old")); };
    auto scenario = [&] {
        std::unique_ptr<ImageDestination> d = ImageDestination::toURL(fw::URL::fileURL(path), UniformType::jpeg(), 1);
        d->addImage(*image, {});
        return d->finalize();
    };
    auto result = zaz::faults::CrashAtEachCut(prepare, scenario, [&](const zaz::faults::CrashPoint& cut) {
        SCOPED_TRACE(cut.Name());
        const std::string bytes = zaz::test::ReadFile(path);
        // Two outcomes are accepted: the untouched old text, or a complete new JPEG that decodes
        // to 64 pixels wide. A half-written file fails one of the checks inside.
        if (bytes != "old") {
            std::optional<ImageSource> back = ImageSource::fromData(fw::Data(bytes));
            ASSERT_TRUE(back);
            ASSERT_TRUE(back->imageAtIndex(0));
            EXPECT_EQ(back->imageAtIndex(0)->width(), 64u);
        }
    });
    // Without any cut or crash the check above would have nothing to judge and the list of
    // failures would be empty, so these two lines keep the test from passing idly.
    EXPECT_GT(result.points, 0);
    EXPECT_GT(result.crashes, 0);
    // GoogleTest evaluates the streamed message only when the expectation fails, so front() is
    // never called on an empty list.
    EXPECT_TRUE(result.failures.empty()) << result.failures.front();
}
