/*
 * Checks how VQLJPEGParser reads JPEG files by building the bytes in memory, writing them to a
 * temporary file and comparing what the parser returns. Small makers assemble integers in either
 * byte order, Exif payloads, maker notes and multi-picture indexes; the cases then damage single
 * fields at known offsets or cut the bytes short. The tests share one fixture class, whose setup
 * pins the main screen and clears the application state and the log, because drawn picture sizes
 * and log checks depend on them. A disabled last test writes bytes from the same makers out as
 * fuzz seeds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "fw_assets_testing.h"
#include "fw_file.h"
#include "fw_graphics.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "vql_jpeg_parser.h"

namespace vql_jpeg_parser_test {
namespace {

using fw::testing::LibraryPicture;
using fw::testing::PhotoLibraryFixture;

void put16(std::string& out, uint16_t v, bool little)
{
    if (little) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    } else {
        out += char(v >> 8);
        out += char(v & 0xFF);
    }
}

// Built from two put16 calls, so both the order of the halves and the order inside each half
// follow the flag: 0x01020304 becomes 04 03 02 01 when little and 01 02 03 04 otherwise.
void put32(std::string& out, uint32_t v, bool little)
{
    put16(out, little ? uint16_t(v & 0xFFFF) : uint16_t(v >> 16), little);
    put16(out, little ? uint16_t(v >> 16) : uint16_t(v & 0xFFFF), little);
}

// Overwrites four bytes in place, so the length and the offsets after them stay as they were. The
// caller must leave at least four bytes from `at`; nearer the end the string would grow.
void patch32(std::string& bytes, size_t at, uint32_t v, bool little)
{
    std::string value;
    put32(value, v, little);
    bytes.replace(at, 4, value);
}

// A free-focus maker note: the name, the five single bytes, then the
// best-shot indexes packed two a byte.
std::string freefocusNote(uint8_t h, uint8_t v, const std::string& packed)
{
    // The fixed part is 9 letters plus 5 bytes, 14 in all. The 7, 16 and 12 are what the tests
    // later expect as the images size, block width and block height.
    return std::string("FREEFOCUS") + char(7) + char(h) + char(v) + char(16) + char(12) + packed;
}

// An APP1 payload: "Exif", padding, a TIFF header in the byte order, IFD0
// pointing at the Exif IFD (and, when asked, at a GPS IFD after it), and the
// Exif IFD's maker note.
std::string exifPayload(bool little, const std::string& note, bool gpsAfterExif = false)
{
    const uint32_t ifd0Entries = gpsAfterExif ? 2 : 1;
    // Offsets inside the payload count from the TIFF header, which starts at byte 6. With one IFD0
    // entry the Exif IFD is at 8 + 2 + 12 + 4 = 26 and the note at 44, payload byte 50; a GPS
    // entry moves both on by 12.
    const uint32_t exifIfd = 8 + 2 + 12 * ifd0Entries + 4;
    const uint32_t noteAt = exifIfd + 2 + 12 + 4;
    // The explicit lengths keep the zero bytes, which would otherwise end the literals early and
    // shift every offset computed above.
    std::string out = std::string("Exif\0\0", 6);
    out += little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    put32(out, 8, little);
    put16(out, uint16_t(ifd0Entries), little);
    put16(out, 0x8769, little);
    put16(out, 4, little);
    put32(out, 1, little);
    put32(out, exifIfd, little);
    if (gpsAfterExif) {
        put16(out, 0x8825, little);
        put16(out, 4, little);
        put32(out, 1, little);
        put32(out, 0, little);
    }
    put32(out, 0, little);
    put16(out, 1, little);
    put16(out, 0x927C, little);
    put16(out, 7, little);
    // The note's size and offset are written before the note is appended, so it must come directly
    // after this IFD's closing four bytes for noteAt to hold.
    put32(out, uint32_t(note.size()), little);
    put32(out, noteAt, little);
    put32(out, 0, little);
    return out + note;
}

// A JPEG whose first segment is the APP1 payload, then a picture's own
// segments.
std::string jpegWithApp1(const std::string& payload)
{
    std::string app1 = "\xFF\xE1";
    // A segment's length is big-endian whatever byte order the TIFF data inside uses, and it
    // counts its own two bytes, hence the + 2. The payload must stay at or below 65533 bytes to
    // fit.
    put16(app1, uint16_t(payload.size() + 2), false);
    const std::string picture = PhotoLibraryFixture::jpegBytes(LibraryPicture());
    // The new segment goes between the picture's two-byte start marker and the rest, so a reader
    // going from front to back meets it before the picture's own segments.
    return picture.substr(0, 2) + app1 + payload + picture.substr(2);
}

class JpegParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        // Multi-pictures are drawn to fit the screen, so the pixel sizes the tests expect hold
        // just for these bounds and this scale: 750 x 1334 pixels. Tests that need cheaper drawing
        // set smaller bounds themselves.
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{375, 667}, 2);
        fw::ui::Application::resetForTesting();
    }
    void TearDown() override
    {
        // Screen and application are shared by the whole process, so they are put back here;
        // otherwise a test's bounds or status bar orientation would leak into the next one.
        fw::ui::Screen::main().resetForTesting();
        fw::ui::Application::resetForTesting();
        app_log::resetForTesting();
    }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = root_.file(name);
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // flushed before a caller opens the path. Truncating lets loops reuse one name without
        // keeping the tail of a longer earlier file.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    // Googletest builds a new fixture object for each test, so files written by one test are not
    // seen by another.
    fw::testing::TempAppRoot root_;
};

TEST_F(JpegParserTest, ReadersInBothByteOrders)
{
    const std::string path = write("bytes", std::string("\x01\x02\x03\x04\x05\x06\x07\xAB", 8));
    std::shared_ptr<fw::FileHandle> file = fw::FileHandle::forReading(path);
    ASSERT_TRUE(file);
    // Moves off the start on purpose: the next two checks show that asking for the length gives
    // all 8 bytes and leaves the offset at 0, which the reads after them rely on.
    ASSERT_TRUE(file->seek(5));
    EXPECT_EQ(VQLJPEGParser::getFileLength(*file), 8);
    EXPECT_EQ(file->offsetInFile(), 0u);
    // Each read advances the handle, so the order of these checks matters: one byte takes 01, then
    // 02 03 are read big-endian, then 04 05 little-endian as 0x0504.
    EXPECT_EQ(VQLJPEGParser::readByteHexValue(*file), 0x01);
    EXPECT_EQ(VQLJPEGParser::readTwoByteHexValue(*file, false), 0x0203);
    EXPECT_EQ(VQLJPEGParser::readTwoByteHexValue(*file, true), 0x0504);
    // Three bytes remain, 06 07 AB. The missing fourth counts as zero at the low end, while a read
    // with no bytes left at all gives no value.
    EXPECT_EQ(VQLJPEGParser::readFourByteHexValue(*file, false), 0x0607AB00u);
    EXPECT_FALSE(VQLJPEGParser::readByteHexValue(*file)); // nothing left
    ASSERT_TRUE(file->seek(0));
    EXPECT_EQ(VQLJPEGParser::readFourByteHexValue(*file, true), 0x04030201u);
    ASSERT_TRUE(file->seek(0));
    EXPECT_FALSE(VQLJPEGParser::readFreefocusString(*file)); // 8 bytes only

    const fw::Data buffer(std::string("\xFF\xD8\x00\x2A", 4));
    EXPECT_EQ(VQLJPEGParser::readTwoByte(buffer, false), 0xFFD8);
    EXPECT_EQ(VQLJPEGParser::readTwoByte(buffer, true), 0xD8FF);
    EXPECT_EQ(VQLJPEGParser::readFourByte(buffer, false), 0xFFD8002Au);
    EXPECT_EQ(VQLJPEGParser::readFourByte(buffer, true), 0x2A00D8FFu);
    // An empty buffer gives no value rather than zero, so callers can tell missing data from a
    // stored 0.
    EXPECT_FALSE(VQLJPEGParser::readFourByte(fw::Data(), false));
}

TEST_F(JpegParserTest, FreefocusNotesInBothByteOrders)
{
    // h = v = 3: four bytes give eight indexes, the ninth block has none;
    // 0x2A gives 2 then 10.
    const std::string note = freefocusNote(3, 3, std::string("\x2A\x01\x23\x45", 4));
    const std::vector<int32_t> expected = {2, 10, 0, 1, 2, 3, 4, 5};
    for (bool little : {true, false}) {
        for (bool gps : {false, true}) {
            const std::string payload = exifPayload(little, note, gps);
            // The segment's length is passed as payload.size(), without these sixteen zero bytes.
            // Nine blocks would need a fifth index byte; taking it from the padding would add a
            // ninth index of 0 and break the match with the eight expected.
            const std::string path = write("note", payload + std::string(16, '\0'));
            std::shared_ptr<fw::FileHandle> file = fw::FileHandle::forReading(path);
            std::shared_ptr<VQLMultiPictureObject> object = VQLJPEGParser::getFreefocusData(*file, payload.size());
            ASSERT_TRUE(object) << little << gps;
            EXPECT_TRUE(object->isFreefocus) << little << gps;
            EXPECT_EQ(object->freefocusImagesSize, 7);
            EXPECT_EQ(object->freefocusHorizontalBlockSize, 3);
            EXPECT_EQ(object->freefocusVerticalBlockSize, 3);
            EXPECT_EQ(object->freefocusBlockWidth, 16);
            EXPECT_EQ(object->freefocusBlockHeight, 12);
            EXPECT_EQ(object->freefocusBestShotIndex, expected) << little << gps;
        }
    }
}

// Segments whose type, sizes or offsets disagree with their real content. Text that isn't Exif
// gives no object; Exif without a readable freefocus note still gives one, with isFreefocus false.
TEST_F(JpegParserTest, FreefocusSegmentsThatAreNotWhatTheySay)
{
    struct Case {
        const char* what;
        std::string payload;
        bool object;
        bool freefocus;
        size_t indexes;
    };
    const std::string note = freefocusNote(4, 4, std::string(8, '\x11'));
    // The note's size field still says 22 after the cut, though 19 bytes are left. A 4 x 4 grid
    // needs 8 index bytes; the 5 remaining give 10 indexes.
    std::string noteCut = exifPayload(true, note);
    noteCut.resize(noteCut.size() - 3); // five bytes of indexes are in the segment
    std::string notePastSegment = exifPayload(false, note);
    // The sum is 42, the offset field of the maker note entry: 6 for "Exif" and padding, 8 for the
    // TIFF header, 2 + 12 + 4 for IFD0, 2 for the Exif IFD's count, then 8 into its entry.
    patch32(notePastSegment, 6 + 8 + 2 + 12 + 4 + 2 + 8, 0x7FFFFFF0, false);
    std::string entriesPastSegment = exifPayload(true, note);
    // Bytes 14 and 15 hold IFD0's entry count. At 65535 entries of 12 bytes the table would run
    // about 786 KB, far beyond the segment.
    entriesPastSegment[6 + 8] = '\xFF';
    entriesPastSegment[6 + 9] = '\xFF';
    const std::vector<Case> cases = {
        {"not exif", "JFIF\0\0" + exifPayload(true, note).substr(6), false, false, 0},
        {"another maker note", exifPayload(true, "SOMEONE ELSE'S NOTE"), true, false, 0},
        {"indexes cut by the segment", noteCut, true, true, 10},
        {"note past the segment", notePastSegment, true, false, 0},
        {"IFD0 entries past the segment", entriesPastSegment, true, false, 0},
        {"header only", std::string("Exif\0\0II*\0", 10), true, false, 0},
        {"one block, no index byte", exifPayload(false, freefocusNote(1, 1, "")), true, true, 0},
    };
    for (const Case& c : cases) {
        // The 64 bytes after the payload are valid packed indexes, so a read past the segment's
        // length shows up as too many indexes: the cut note would give 16 instead of 10.
        const std::string path = write("note", c.payload + std::string(64, '\x11'));
        std::shared_ptr<fw::FileHandle> file = fw::FileHandle::forReading(path);
        std::shared_ptr<VQLMultiPictureObject> object = VQLJPEGParser::getFreefocusData(*file, c.payload.size());
        // An assertion, since the checks below have meaning only when the presence of the object
        // is as expected; the case's name tells which one stopped the loop.
        ASSERT_EQ(object != nullptr, c.object) << c.what;
        if (object) {
            EXPECT_EQ(object->isFreefocus, c.freefocus) << c.what;
            EXPECT_EQ(object->freefocusBestShotIndex.size(), c.indexes) << c.what;
        }
    }
    // SetUp emptied the log, so this text must have been written while this test ran.
    EXPECT_NE(app_log::textForTesting().find("not exif"), std::string::npos);
}

TEST_F(JpegParserTest, AJpegWithoutMultiPictureSegment)
{
    LibraryPicture oriented;
    // Orientation 6 makes the picture carry an EXIF segment, and that is enough for an object even
    // without any multi-picture index.
    oriented.orientation = 6;
    std::shared_ptr<VQLMultiPictureObject> plain =
        VQLJPEGParser::getMPOfromFilePath(write("plain.jpg", PhotoLibraryFixture::jpegBytes(oriented)));
    ASSERT_TRUE(plain); // its EXIF segment's object
    EXPECT_FALSE(plain->isFreefocus);
    EXPECT_TRUE(plain->images.empty());

    // A 2 x 2 grid has four blocks, so two bytes hold the indexes exactly: 0x12 gives 1 and 2,
    // 0x34 gives 3 and 4.
    const std::string freefocus = jpegWithApp1(exifPayload(true, freefocusNote(2, 2, "\x12\x34")));
    std::shared_ptr<VQLMultiPictureObject> object = VQLJPEGParser::getMPOfromFilePath(write("ff.jpg", freefocus));
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->isFreefocus);
    EXPECT_EQ(object->freefocusBestShotIndex, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(object->images.empty());
    // The first-picture reader gives nothing here although the file is a whole JPEG: a freefocus
    // file has no multi-picture index to take a picture from.
    EXPECT_FALSE(VQLJPEGParser::getFirstJPEGfromFilePath(write("ff.jpg", freefocus)));

    EXPECT_FALSE(VQLJPEGParser::getMPOfromFilePath(write("png", "\x89PNG\r\n\x1a\n")));
    EXPECT_FALSE(VQLJPEGParser::getMPOfromFilePath(root_.file("missing")));
    // Two bytes pass as a JPEG's start but no segment follows, so both readers must end without a
    // result.
    const std::string startOnly = write("start", "\xFF\xD8");
    EXPECT_FALSE(VQLJPEGParser::getFirstJPEGfromFilePath(startOnly));
    EXPECT_FALSE(VQLJPEGParser::getMPOfromFilePath(startOnly));
}

TEST_F(JpegParserTest, MultiPicturesTakeTheFirstPicturesOrientationAndTheScreensSize)
{
    struct Case {
        bool bigEndian;
        uint32_t width;
        uint32_t height;
        int statusBar;
        uint32_t pictureWidth; // drawn upright
        uint32_t pictureHeight;
    };
    // Stored 1920 x 1080 turned right, portrait on 375 x 667 at scale 2: the
    // target is 750 x 421, drawn upright as 421 x 750.
    for (const Case& c :
         {Case{false, 1920, 1080, 1, 421, 750}, Case{true, 64, 48, 1, 562, 750}, Case{true, 64, 48, 3, 1000, 1334}}) {
        // Selects which screen side the width is fitted to. For 64 x 48, value 1 fits 750: 750 *
        // 48 / 64 = 562.5, cut to 562. Value 3 fits 1334 and gives 1000. Turning upright then
        // swaps the sides.
        fw::ui::Application::sharedApplication()->setStatusBarOrientation(c.statusBar, false);
        LibraryPicture picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.orientation = 6;
        const std::string path = write("a.mpo", PhotoLibraryFixture::mpoBytes(c.bigEndian, picture));
        std::shared_ptr<VQLMultiPictureObject> object = VQLJPEGParser::getMPOfromFilePath(path);
        ASSERT_TRUE(object) << c.width;
        // The stored Exif orientation 6 is reported as the image orientation value 3. The drawn
        // images report 0 instead, since the turn is already in their pixels and must not be
        // applied twice.
        EXPECT_EQ(object->orientation, 3);
        ASSERT_EQ(object->images.size(), 2u);
        for (const auto& image : object->images) {
            EXPECT_EQ(image->imageOrientation(), 0);
            EXPECT_EQ(image->pixelWidth(), c.pictureWidth) << c.width << " " << c.statusBar;
            EXPECT_EQ(image->pixelHeight(), c.pictureHeight) << c.width << " " << c.statusBar;
        }
        // Unlike the images in the object, the first picture comes back at its stored size,
        // neither fitted to the screen nor turned.
        std::optional<fw::ui::Image> first = VQLJPEGParser::getFirstJPEGfromFilePath(path);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->pixelWidth(), c.width);
        EXPECT_EQ(first->pixelHeight(), c.height);
    }
    EXPECT_NE(app_log::textForTesting().find("*** mpo orientation=3"), std::string::npos);
}

// Offsets of the fixture's multi-picture segment (right after the start
// marker): its length, the index's offset and entry count, the number of
// pictures, and the two entries' sizes and offsets.
constexpr size_t kSegmentLength = 4;
// Fourteen bytes come first: the start marker (2), the segment's marker (2) and length (2), "MPF"
// with its zero (4) and the byte order mark (4).
constexpr size_t kIndexOffset = 14;
constexpr size_t kIndexCount = 18;
constexpr size_t kPictureCount = 40;
// An index entry takes 16 bytes with the size at 4 and the offset at 8, so these two values place
// the second entry at byte 76.
constexpr size_t kSecondSize = 80;
constexpr size_t kSecondOffset = 84;

TEST_F(JpegParserTest, HostileMultiPictureFilesEndPromptly)
{
    for (bool big : {false, true}) {
        const std::string good = PhotoLibraryFixture::mpoBytes(big, LibraryPicture());
        const bool little = !big;
        struct Case {
            const char* what;
            std::string bytes;
            bool object;
            size_t pictures;
        };
        std::vector<Case> cases;
        // Each call starts from a fresh copy of the good file, so a case carries just one damaged
        // field, written in the file's own byte order.
        auto patched = [&](size_t at, uint32_t value) {
            std::string bytes = good;
            patch32(bytes, at, value, little);
            return bytes;
        };
        cases.push_back({"as made", good, true, 2});
        // The claimed number of pictures does not decide the result: the index still has two
        // entries, and both pictures are kept.
        cases.push_back({"N = 0xFFFFFFFF", patched(kPictureCount, 0xFFFFFFFF), true, 2});
        // From here a bad second entry costs that picture alone. A size equal to the whole file,
        // counted from a later start, must run past the end; the first picture stays.
        cases.push_back({"size past the end", patched(kSecondSize, uint32_t(good.size())), true, 1});
        cases.push_back({"offset past the end", patched(kSecondOffset, 0xFFFFFFF0), true, 1});
        cases.push_back({"offset pointing back", patched(kSecondOffset, 0), true, 1});
        // Damage to the index itself, unlike damage to one entry, leaves no object at all.
        cases.push_back({"index outside the segment", patched(kIndexOffset, 0x7FFFFFFF), false, 0});
        std::string manyEntries = good;
        // The count is two bytes wide, so patch32 would also overwrite the start of the first
        // entry. 0xFFFF reads the same in both byte orders, so setting the bytes directly is
        // enough.
        manyEntries[kIndexCount] = '\xFF';
        manyEntries[kIndexCount + 1] = '\xFF';
        cases.push_back({"entries past the segment", manyEntries, false, 0});
        // The length includes its own two bytes, so 0 and 1 are impossible; taking 2 away would go
        // below zero. It is big-endian in both kinds of file, which is why the bytes are set one
        // by one.
        for (char length : {'\0', '\1'}) {
            std::string bytes = good;
            bytes[kSegmentLength] = '\0';
            bytes[kSegmentLength + 1] = length;
            cases.push_back({"segment length below 2", bytes, false, 0});
        }
        std::string longSegment = good;
        longSegment[kSegmentLength] = '\xFF';
        longSegment[kSegmentLength + 1] = '\xFF';
        // The segment now claims 65535 bytes, and cutting the file to at most 2000 makes sure that
        // lies past the end.
        cases.push_back({"segment past the end", longSegment.substr(0, 2000), false, 0});
        for (const Case& c : cases) {
            std::shared_ptr<VQLMultiPictureObject> object = VQLJPEGParser::getMPOfromFilePath(write("h.mpo", c.bytes));
            ASSERT_EQ(object != nullptr, c.object) << c.what << " big " << big;
            if (object) {
                EXPECT_EQ(object->images.size(), c.pictures) << c.what << " big " << big;
            }
        }
    }
}

// A multi-picture file whose index lists `entries` pictures: the file's
// own first one, then entries naming the copies that follow it, `copies`
// of them in turn (one copy: every entry names the same bytes).
std::string listedCopies(uint32_t entries, uint32_t copies)
{
    const std::string picture = PhotoLibraryFixture::jpegBytes(LibraryPicture());
    std::string index("MPF\0II*\0", 8);
    put32(index, 8, true);
    put16(index, 1, true);
    put16(index, 0xB001, true); // the number of pictures
    put16(index, 4, true);
    put32(index, 1, true);
    put32(index, entries, true);
    put32(index, 0, true);
    // Must be computed before the entries are appended: index.size() is 30 here, so 200 entries
    // give 2 + 30 + 3200 = 3232. The value has to fit 16 bits, which allows at most 4093 entries.
    const size_t segment = 2 + index.size() + 16 * size_t(entries);
    const size_t base = 2 + 4 + 4; // offsets count from the byte order
    // Length of the first picture with the new segment inside it: start marker, segment marker,
    // segment, then the picture without its own start marker. It is also where the first copy
    // begins.
    const size_t first = 2 + 2 + segment + picture.size() - 2;
    for (uint32_t i = 0; i < entries; ++i) {
        put32(index, 0, true);
        put32(index, uint32_t(i == 0 ? first : picture.size()), true);
        // The first entry's offset is 0; later ones count from `base`. With three copies, entries
        // 1, 2 and 3 name copies 0, 1 and 2, and entry 4 names copy 0 again. `copies` must not be
        // 0 when there are further entries.
        put32(index, i == 0 ? 0 : uint32_t(first + ((i - 1) % copies) * picture.size() - base), true);
        put32(index, 0, true);
    }
    std::string app2 = "\xFF\xE2";
    put16(app2, uint16_t(segment), false);
    std::string out = picture.substr(0, 2) + app2 + index + picture.substr(2);
    for (uint32_t i = 0; i < copies; ++i) {
        out += picture;
    }
    return out;
}

// A small file cannot make the reader keep any number of screen-sized
// pictures: entries naming bytes already listed are refused, and no file
// gives more pictures than a real one holds.
TEST_F(JpegParserTest, AMultiPictureFileGivesEachOfItsBytesOnceAndAFewDozenPicturesAtMost)
{
    // Up to 48 pictures are drawn in one case, so a tiny screen keeps the test quick; the counts
    // do not depend on it.
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{8, 8}, 1);
    const struct {
        const char* what;
        uint32_t entries;
        uint32_t copies;
        size_t pictures;
    } cases[] = {
        {"two entries", 2, 1, 2},
        {"every entry the same bytes", 200, 1, 2},
        {"three copies named in turn", 200, 3, 4},
        {"more pictures than a real file", 60, 59, 48},
    };
    // Results count the file's own picture plus the distinct copies: one copy gives 2 and three
    // give 4, however many entries repeat them. The last case lists 60 different pictures and
    // stops at the limit of 48.
    for (const auto& c : cases) {
        std::shared_ptr<VQLMultiPictureObject> object =
            VQLJPEGParser::getMPOfromFilePath(write("many.mpo", listedCopies(c.entries, c.copies)));
        ASSERT_TRUE(object) << c.what;
        EXPECT_EQ(object->images.size(), c.pictures) << c.what;
    }
}

TEST_F(JpegParserTest, TruncatedAtEveryByte)
{
    // A small screen keeps the drawing of each whole first picture cheap.
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{16, 16}, 1);
    const std::string good = PhotoLibraryFixture::mpoBytes(false, LibraryPicture());
    // Runs from the empty file to one byte short of the whole. Depending on the cut the parser may
    // give an object or none; both are accepted, as long as no call crashes and the second picture
    // never appears.
    for (size_t length = 0; length < good.size(); ++length) {
        const std::string path = write("cut.mpo", good.substr(0, length));
        std::shared_ptr<VQLMultiPictureObject> object = VQLJPEGParser::getMPOfromFilePath(path);
        if (object) {
            EXPECT_LE(object->images.size(), 1u) << length; // the second picture is never whole
        }
        (void)VQLJPEGParser::getFirstJPEGfromFilePath(path);
        VQLJPEGParser::checkFileIsSoundPhoto2(path, [](const std::optional<fw::Data>& audio) { EXPECT_FALSE(audio); });
    }
}

// The search two bytes at a time, as a reference for the buffered one.
std::optional<size_t> slowSoundStart(const std::string& bytes)
{
    // The header contains zero bytes, so its length is given as 11; the comparison below must use
    // the same number.
    static const std::string header("\x00\x00\x00\x18\x66\x74\x79\x70\x33\x67\x70", 11);
    // Goes from the end towards the start, so the last match wins. The decrement inside the
    // condition lets u reach 0 without wrapping.
    for (size_t u = bytes.size(); u-- > 0;) {
        // The first comparison succeeds only when two bytes are really there, so u + 2 is at most
        // the size and the second cannot throw. A tail shorter than 11 bytes just compares
        // unequal.
        if (bytes.compare(u, 2, "\xFF\xD9") == 0 && bytes.compare(u + 2, 11, header) == 0) {
            return u + 2;
        }
    }
    return std::nullopt;
}

TEST_F(JpegParserTest, SoundPhotos)
{
    const std::string sound = PhotoLibraryFixture::soundPhotoBytes(LibraryPicture());
    std::string capitals = sound;
    // The last six bytes are the sound marker; replacing them with capitals shows that the letter
    // case is ignored.
    capitals.replace(capitals.size() - 6, 6, "ORVOSP");
    const std::string picture = PhotoLibraryFixture::jpegBytes(LibraryPicture());
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
    };
    const std::vector<Case> cases = {
        {"sound photo", sound, true},
        {"marker in capitals", capitals, true},
        {"marker without a 3GP header", picture + "orvosp", false},
        {"no marker", sound.substr(0, sound.size() - 1), false},
        {"marker only", "orvosp", false},
        {"empty", "", false},
        // Longer than any photo's clip: not read whole into memory.
        {"65 MiB of sound", sound.substr(0, sound.size() - 6) + std::string(65u << 20, '\0') + "orvosp", false},
    };
    for (const Case& c : cases) {
        int calls = 0;
        std::optional<fw::Data> audio;
        // The counters are checked straight after the call, so the callback has to run before it
        // returns: exactly once, found or not, with data only when found.
        const bool found =
            VQLJPEGParser::checkFileIsSoundPhoto2(write("s.jpg", c.bytes), [&](const std::optional<fw::Data>& a) {
                ++calls;
                audio = a;
            });
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(audio.has_value(), c.found) << c.what;
        if (audio) {
            const std::string& bytes = audio->bytes();
            EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x00\x18", 4));
            // The audio runs from the header after the picture's end to the end of the file, so
            // the six marker bytes are part of it.
            EXPECT_EQ(bytes.size(), c.bytes.size() - picture.size());
            EXPECT_EQ(bytes.substr(bytes.size() - 6), c.bytes.substr(c.bytes.size() - 6));
        }
    }
    int calls = 0;
    EXPECT_FALSE(VQLJPEGParser::checkFileIsSoundPhoto2(root_.file("missing"), [&](const std::optional<fw::Data>& a) {
        ++calls;
        EXPECT_FALSE(a);
    }));
    EXPECT_EQ(calls, 1);
}

// The end-of-image marker and the header on every side of the search's
// window edges give what a search two bytes at a time gives.
TEST_F(JpegParserTest, SoundSearchAcrossWindowEdges)
{
    const std::string sound = PhotoLibraryFixture::soundPhotoBytes(LibraryPicture());
    const std::string picture = PhotoLibraryFixture::jpegBytes(LibraryPicture());
    const std::string audio = sound.substr(picture.size());
    for (size_t edge : {size_t(64 * 1024), size_t(2 * 64 * 1024)}) {
        for (int shift = -14; shift <= 14; ++shift) {
            // Filler after the audio puts the picture's end marker around
            // `edge` bytes before the end of the file.
            const size_t tail = edge + shift - 2;
            // The filler's length is tail - audio.size() in unsigned arithmetic, so a shorter tail
            // would wrap to a huge count.
            if (tail < audio.size()) {
                continue;
            }
            std::string bytes =
                picture + audio.substr(0, audio.size() - 6) + std::string(tail - audio.size(), '\x5A') + "orvosp";
            std::optional<fw::Data> got;
            const bool found = VQLJPEGParser::checkFileIsSoundPhoto2(
                write("w.jpg", bytes), [&](const std::optional<fw::Data>& a) { got = a; });
            // The reference gives the offset where the audio starts, so the rest of the file is
            // the expected length. For edge 65536 and shift 0 that is 65534 bytes.
            std::optional<size_t> expected = slowSoundStart(bytes);
            ASSERT_TRUE(expected);
            EXPECT_TRUE(found) << edge << " " << shift;
            ASSERT_TRUE(got);
            EXPECT_EQ(got->length(), bytes.size() - *expected) << edge << " " << shift;
        }
    }
}

TEST_F(JpegParserTest, ResizeDrawsThePixelsUprightAtTheScreensScale)
{
    auto context = fw::cg::BitmapContext::make(400, 300, 1, true);
    context->setFillColor(fw::ui::Color::blueColor());
    context->fillRect(fw::ui::Rect::make(0, 0, 400, 300));
    context->setFillColor(fw::ui::Color::redColor());
    // Only the top left quarter is red. Orientation 3 would turn it to the top right, so the
    // colours show whether the turn was applied.
    context->fillRect(fw::ui::Rect::make(0, 0, 200, 150));
    // Its orientation is not applied.
    const fw::ui::Image image = fw::ui::Image::withBitmap(context->makeImage(), 1, 3);
    // The size is in points: 100 x 50 at screen scale 2 gives 200 x 100 pixels.
    std::optional<fw::ui::Image> resized = VQLJPEGParser::resizeImage(image, fw::ui::Size{100, 50});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->pixelWidth(), 200u);
    EXPECT_EQ(resized->pixelHeight(), 100u);
    EXPECT_EQ(resized->scale(), 2);
    fw::cg::Bitmap pixels = *resized->cgImage();
    // Pixel (20, 20) comes from (40, 60) in the source, inside the red quarter; (180, 80) comes
    // from (360, 240), which is blue.
    EXPECT_GT(pixels.pixelAt(20, 20).red, 200);
    EXPECT_LT(pixels.pixelAt(180, 80).red, 60);
    EXPECT_FALSE(VQLJPEGParser::resizeImage(image, fw::ui::Size{0, 50}));
}

// Writes the seed inputs of the three fuzz targets into the folder that
// ZAZ_CORPUS_OUT names (fuzz/corpus of this module), from the same makers
// as the cases above. Run by hand: --gtest_also_run_disabled_tests.
TEST_F(JpegParserTest, DISABLED_WriteFuzzCorpus)
{
    const char* out = std::getenv("ZAZ_CORPUS_OUT");
    ASSERT_NE(out, nullptr);
    // Each target gets its own folder, created when needed, and a repeated run overwrites seeds of
    // the same name.
    auto put = [&](const std::string& target, const std::string& name, const std::string& bytes) {
        const std::string folder = std::string(out) + "/" + target;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size()));
    };
    // Small pictures keep the seeds short. The offset constants still apply, since the
    // multi-picture segment comes right after the start marker, before any data that depends on
    // the picture's size.
    LibraryPicture small;
    small.width = 16;
    small.height = 12;
    LibraryPicture oriented = small;
    oriented.orientation = 6;
    for (bool big : {false, true}) {
        const std::string order = big ? "mm" : "ii";
        const std::string good = PhotoLibraryFixture::mpoBytes(big, small);
        // The makers here take `big` or its negation: patch32 and exifPayload expect true for
        // little-endian, mpoBytes expects true for big-endian.
        auto patched = [&](size_t at, uint32_t value) {
            std::string bytes = good;
            patch32(bytes, at, value, !big);
            return bytes;
        };
        put("app_mpo_walk_fuzzer", "mpo_" + order, good);
        put("app_mpo_walk_fuzzer", "mpo_orientation6_" + order, PhotoLibraryFixture::mpoBytes(big, oriented));
        put("app_mpo_walk_fuzzer", "count_ffffffff_" + order, patched(kPictureCount, 0xFFFFFFFF));
        put("app_mpo_walk_fuzzer", "size_past_end_" + order, patched(kSecondSize, uint32_t(good.size())));
        put("app_mpo_walk_fuzzer", "offset_back_" + order, patched(kSecondOffset, 0));
        put("app_mpo_walk_fuzzer", "index_outside_" + order, patched(kIndexOffset, 0x7FFFFFFF));
        for (char length : {'\0', '\1'}) {
            std::string bytes = good;
            bytes[kSegmentLength] = '\0';
            bytes[kSegmentLength + 1] = length;
            // Adding the length to '0' names the files with 0 or 1, so the two seeds do not
            // overwrite each other.
            put("app_mpo_walk_fuzzer", std::string("segment_length_") + char('0' + length) + "_" + order, bytes);
        }
        put("app_mpo_walk_fuzzer", "cut_" + order, good.substr(0, good.size() / 2));
        const std::string note = freefocusNote(3, 3, std::string("\x2A\x01\x23\x45", 4));
        put("app_freefocus_note_fuzzer", "freefocus_" + order, exifPayload(!big, note));
        put("app_freefocus_note_fuzzer", "freefocus_gps_" + order, exifPayload(!big, note, true));
        put("app_mpo_walk_fuzzer", "freefocus_jpeg_" + order, jpegWithApp1(exifPayload(!big, note)));
    }
    put("app_mpo_walk_fuzzer", "start_only", "\xFF\xD8");
    put("app_mpo_walk_fuzzer", "plain_jpeg", PhotoLibraryFixture::jpegBytes(oriented));
    std::string cutNote = exifPayload(true, freefocusNote(4, 4, std::string(8, '\x11')));
    // Same cut as in the segment test: the size field still covers three bytes that are gone.
    cutNote.resize(cutNote.size() - 3);
    put("app_freefocus_note_fuzzer", "note_cut", cutNote);
    put("app_freefocus_note_fuzzer", "other_note", exifPayload(false, "SOMEONE ELSE'S NOTE"));
    put("app_freefocus_note_fuzzer", "one_block", exifPayload(false, freefocusNote(1, 1, "")));
    put("app_freefocus_note_fuzzer", "not_exif", "JFIF\0\0MM\0*");
    const std::string sound = PhotoLibraryFixture::soundPhotoBytes(small);
    std::string capitals = sound;
    capitals.replace(capitals.size() - 6, 6, "ORVOSP");
    put("app_sound_photo_fuzzer", "sound", sound);
    put("app_sound_photo_fuzzer", "sound_capitals", capitals);
    put("app_sound_photo_fuzzer", "marker_without_header", PhotoLibraryFixture::jpegBytes(small) + "orvosp");
    put("app_sound_photo_fuzzer", "marker_only", "orvosp");
    put("app_sound_photo_fuzzer", "no_marker", sound.substr(0, sound.size() - 1));
}

} // namespace
} // namespace vql_jpeg_parser_test
