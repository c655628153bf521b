/*
 * Checks the date-time path from whole picture files down to the bare text, together with the
 * orientation and the bounds of every stored value. Files encoded by the fixtures go through
 * EXIFGetImageTimestamp under several time zones; blocks written byte by byte by TiffWriter, and
 * TIFF files with altered offsets, go straight to the reader functions. Outputs are filled with a
 * marker first where a failure must leave them alone. Most tests are tables, and a case's name or
 * text is printed when it fails.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "exif_parser.h"
#include "exif_reader.h"
#include "image_fixtures.h"
#include "test_support.h"

using zaz::test::ExifBlock;
using zaz::test::ExifTags;
using zaz::test::Quarters;
using zaz::test::TempDir;

namespace {

std::string JpegWith(const ExifTags& tags)
{
    return zaz::test::EncodeJpeg(Quarters(16, 16), 90, ExifBlock(tags));
}

// The arguments stand in the order in which the reader looks for the tags.
ExifTags Tags(const std::string& digitized, const std::string& original, const std::string& main)
{
    ExifTags t;
    t.dateTimeDigitized = digitized;
    t.dateTimeOriginal = original;
    t.dateTime = main;
    return t;
}

// Runs the case under a time zone, restoring the previous one after.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        // The text is copied below before setenv runs, which may make this pointer invalid.
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        // localtime_r need not look at TZ by itself; tzset makes the new zone take effect.
        tzset();
    }
    ~ZoneScope()
    {
        // A zone that was not set before is removed again, since an empty TZ is not the same as
        // none.
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// Put into outputs before a call. No case expects this value, so finding it afterwards shows that
// nothing was written.
constexpr int64_t kUntouched = -12345;

} // namespace

TEST(ExifTimestamp, ReadsTheCameraTimeAsUtc)
{
    struct Case {
        const char* name;
        // A function, so that each picture is encoded only when its case runs.
        std::function<std::string()> file;
        const char* zone;
        int rc;
        ExifDateTimeFields fields; // when rc is 0
        int64_t timestamp;
    };
    // 10:30 is 37800 seconds into the day, and 15 February 2013 is day 15751 since 1970: 15751 *
    // 86400 + 37800 = 1360924200. For 15 July the day is 15901, which gives 1373884200.
    const ExifDateTimeFields kFeb = {2013, 2, 15, 10, 30, 0, 0};
    const ExifDateTimeFields kJul = {2013, 7, 15, 10, 30, 0, 0};
    const ExifDateTimeFields kNone = {};
    // Where a case stores several tags their dates differ, so the result tells which tag was read.
    // The 2040 time stamp, 2225016000, is above the largest signed 32-bit number, 2147483647. In
    // the blank date the search for the year skips the blanks, meets ':' and gives up; the date
    // without a time fails when the text ends before the hour.
    const Case cases[] = {
        {"digitized wins over original",
         [] { return JpegWith(Tags("2013:02:15 10:30:00", "2010:01:01 00:00:00", "")); }, "UTC", 0, kFeb, 1360924200},
        {"original over the main DateTime",
         [] { return JpegWith(Tags("", "2013:02:15 10:30:00", "2010:01:01 00:00:00")); }, "UTC", 0, kFeb, 1360924200},
        {"only the main DateTime", [] { return JpegWith(Tags("", "", "2013:02:15 10:30:00")); }, "UTC", 0, kFeb,
         1360924200},
        {"TIFF file's DateTime",
         [] { return zaz::test::EncodeTiff(Quarters(8, 8), Tags("", "", "2013:02:15 10:30:00")); }, "UTC", 0, kFeb,
         1360924200},
        {"TIFF file's EXIF directory, digitized first",
         [] {
             // All three dates are present, and only the digitized one may come back.
             return zaz::test::EncodeTiff(Quarters(8, 8),
                                          Tags("2013:02:15 10:30:00", "2011:01:01 00:00:00", "2010:01:01 00:00:00"));
         },
         "UTC", 0, kFeb, 1360924200},
        {"TIFF file's EXIF directory, original over DateTime",
         [] { return zaz::test::EncodeTiff(Quarters(8, 8), Tags("", "2013:02:15 10:30:00", "2010:01:01 00:00:00")); },
         "UTC", 0, kFeb, 1360924200},
        {"summer in New York", [] { return JpegWith(Tags("2013:07:15 10:30:00", "", "")); }, "America/New_York", 0,
         kJul, 1373884200},
        {"Kolkata", [] { return JpegWith(Tags("2013:02:15 10:30:00", "", "")); }, "Asia/Kolkata", 0, kFeb, 1360924200},
        {"a year after 2038",
         [] { return JpegWith(Tags("2040:07:04 12:00:00", "", "")); },
         "Europe/Berlin",
         0,
         {2040, 7, 4, 12, 0, 0, 0},
         2225016000},
        {"blank date", [] { return JpegWith(Tags("    :  :     :  :  ", "", "")); }, "UTC", -9099, kNone, 0},
        {"fields out of range", [] { return JpegWith(Tags("2013:13:45 25:61:61", "", "")); }, "UTC", -9099, kNone, 0},
        {"date without a time", [] { return JpegWith(Tags("2013:02:15", "", "")); }, "UTC", -9099, kNone, 0},
        {"JPEG without EXIF", [] { return zaz::test::EncodeJpeg(Quarters(16, 16)); }, "UTC", -9099, kNone, 0},
        {"EXIF without a date", [] { return JpegWith(Tags("", "", "")); }, "UTC", -9099, kNone, 0},
        {"TIFF without a date", [] { return zaz::test::EncodeTiff(Quarters(8, 8)); }, "UTC", -9099, kNone, 0},
        {"PNG", [] { return zaz::test::EncodePng(Quarters(8, 8)); }, "UTC", -9099, kNone, 0},
        {"truncated JPEG", [] { return JpegWith(Tags("2013:02:15 10:30:00", "", "")).substr(0, 40); }, "UTC", -9099,
         kNone, 0},
        {"empty file", [] { return std::string(); }, "UTC", -9099, kNone, 0},
    };
    TempDir dir;
    const std::string path = dir.file("photo");
    for (const Case& c : cases) {
        ASSERT_TRUE(zaz::test::WriteFile(path, c.file())) << c.name;
        // Lives for one pass, so the previous zone is back before the next case, also after the
        // continue below.
        ZoneScope zone(c.zone);
        ExifDateTimeFields fields = {kUntouched, kUntouched, kUntouched, kUntouched,
                                     kUntouched, kUntouched, kUntouched};
        int64_t timestamp = kUntouched;
        EXPECT_EQ(EXIFGetImageTimestamp(path.c_str(), &fields, &timestamp), c.rc) << c.name;
        // A failed call must leave the caller's values alone; the first and the last field are
        // checked for the whole struct.
        if (c.rc != 0) {
            EXPECT_EQ(timestamp, kUntouched) << c.name;
            EXPECT_EQ(fields.year, kUntouched) << c.name;
            EXPECT_EQ(fields.reserved, kUntouched) << c.name;
            continue;
        }
        EXPECT_EQ(timestamp, c.timestamp) << c.name;
        // Without this check a zone name unknown to the machine would act as UTC, and the case
        // would pass without testing anything. The local hours are 6 in New York, 16 in Kolkata
        // and 14 in Berlin, against 10, 10 and 12 in the files.
        if (std::string(c.zone) != "UTC") {
            // The zone is in force: local time differs from the camera's.
            const time_t t = static_cast<time_t>(c.timestamp);
            struct tm local;
            localtime_r(&t, &local);
            EXPECT_NE(local.tm_hour, c.fields.hour) << c.name;
        }
        EXPECT_EQ(fields.year, c.fields.year) << c.name;
        EXPECT_EQ(fields.month, c.fields.month) << c.name;
        EXPECT_EQ(fields.day, c.fields.day) << c.name;
        EXPECT_EQ(fields.hour, c.fields.hour) << c.name;
        EXPECT_EQ(fields.minute, c.fields.minute) << c.name;
        EXPECT_EQ(fields.second, c.fields.second) << c.name;
        EXPECT_EQ(fields.reserved, 0) << c.name;
    }
    // A file that cannot be opened gives the same code as one without a date.
    int64_t timestamp = kUntouched;
    ExifDateTimeFields fields = {};
    EXPECT_EQ(EXIFGetImageTimestamp(dir.file("missing").c_str(), &fields, &timestamp), -9099);
    EXPECT_EQ(timestamp, kUntouched);
}

// A date the file holds in a form that cannot be read reaches the log only
// as printable text: no line break or byte of its own goes into the line.
TEST(ExifTimestamp, AnUnreadableDateIsLoggedAsPrintableText)
{
    TempDir dir;
    const std::string path = dir.file("odd.jpg");
    // The text is found but not readable: after the number 20 a colon must follow, and a line
    // break does. Its 26 bytes are fewer than the 40 the log shows, so it appears whole.
    ASSERT_TRUE(zaz::test::WriteFile(path, JpegWith(Tags("", "20\n13-02-15 \xff\x01 forged line", ""))));
    int64_t timestamp = kUntouched;
    ExifDateTimeFields fields = {};
    // Capturing starts just before the call and ends right after it, so the text searched holds
    // this call's output. The test relies on the log going to standard output.
    testing::internal::CaptureStdout();
    const int rv = EXIFGetImageTimestamp(path.c_str(), &fields, &timestamp);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rv, -9099);
    EXPECT_EQ(timestamp, kUntouched);
    // The backslashes are doubled because the log must hold the four characters \x0a, not the line
    // break itself.
    EXPECT_NE(log.find("Got unexpected datetime - 20\\x0a13-02-15 \\xff\\x01 forged line"), std::string::npos) << log;
    // Looks for the break together with the text behind it, since the log's own line ends are
    // allowed.
    EXPECT_EQ(log.find("\n13-02-15"), std::string::npos) << log;
    EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
}

// The text form alone: blanks as sscanf's "%u" would take them, and nothing
// that could not be read.
TEST(ExifTimestamp, DateTimeTextForm)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // Single digits and repeated blanks are accepted, as is text after the seconds. A minus sign
    // fails because a number must start with a digit, and second 60 because a leap second is out
    // of range. In "2013:02:1510:30:00" the day swallows the hour's digits, and no hour is left in
    // front of the colon.
    const Case cases[] = {
        {"2013:02:15 10:30:00", true},   {"2013:02:15 10:30:00 extra", true},  {"2013:2:5 1:3:0", true},
        {" 2013:02:15  10:30:00", true}, {"2013:02:1510:30:00", false},        {"2013-02-15 10:30:00", false},
        {"2013:00:15 10:30:00", false},  {"2013:02:00 10:30:00", false},       {"2013:02:15 24:00:00", false},
        {"2013:02:15 10:60:00", false},  {"2013:02:15 10:30:60", false},       {"2013:02:15 10:30", false},
        {"-1:02:15 10:30:00", false},    {"9999999999:02:15 10:30:00", false}, {"", false},
    };
    for (const Case& c : cases) {
        ExifDateTimeFields f = {};
        EXPECT_EQ(ExifReader_ParseDateTime(c.text, &f), c.ok) << c.text;
    }
}

namespace {

// A TIFF structure written by hand in either byte order: the first
// directory, then an EXIF directory when it has entries, then the values
// that do not fit in their entries. A count may say less than the value
// holds (an ASCII text without its NUL).
class TiffWriter {
public:
    // The count is given apart from the value so that a case can store a text with or without its
    // NUL and state its length either way.
    struct Entry {
        uint16_t tag;
        uint16_t type; // 2 ASCII, 3 SHORT, 4 LONG
        uint32_t count;
        std::string value; // as stored; numbers in the writer's order
    };

    explicit TiffWriter(bool bigEndian) : bigEndian_(bigEndian) {}

    // For entry values, which must be in the same byte order as the rest of the structure.
    std::string Short(uint16_t v) const { return Bytes(v, 2); }

    // Offsets are worked out before anything is written. With an orientation in the first
    // directory and one EXIF entry, the first directory has two entries and takes 30 bytes from 8,
    // the EXIF directory takes 18 bytes from 38, and the values start at 56.
    std::string Write(const std::vector<Entry>& first, const std::vector<Entry>& exif) const
    {
        std::vector<Entry> main = first;
        // The header's length: two bytes of byte order, two for the 42 and four for this offset.
        const uint32_t firstAt = 8;
        // Counts one entry more when there is an EXIF directory, for the pointer to it that is
        // added below.
        const uint32_t exifAt = firstAt + Size(first.size() + (exif.empty() ? 0 : 1));
        if (!exif.empty()) {
            // The pointer goes last because TIFF wants entries in ascending tag order; entries
            // passed in first must therefore have lower tags, in order.
            main.push_back({0x8769, 4, 1, Bytes(exifAt, 4)});
        }
        std::string out = std::string(bigEndian_ ? "MM" : "II") + Bytes(42, 2) + Bytes(firstAt, 4);
        std::string values;
        const uint32_t valuesAt = exifAt + (exif.empty() ? 0 : Size(exif.size()));
        // as_const gives both pointers the same type, without which the braced list would not
        // compile.
        for (const std::vector<Entry>* dir : {&std::as_const(main), &exif}) {
            if (dir->empty()) {
                continue;
            }
            out += Bytes(static_cast<uint32_t>(dir->size()), 2);
            for (const Entry& e : *dir) {
                out += Bytes(e.tag, 2) + Bytes(e.type, 2) + Bytes(e.count, 4);
                // TIFF keeps a value of up to four bytes in the entry itself, at its start; a
                // longer one is replaced by its offset. The one-byte text "2" is stored this way.
                if (e.value.size() <= 4) {
                    out += e.value + std::string(4 - e.value.size(), '\0');
                } else {
                    out += Bytes(valuesAt + static_cast<uint32_t>(values.size()), 4);
                    values += e.value;
                }
            }
            // A next-directory offset of 0 ends the chain. The EXIF directory is reached through
            // its pointer entry, not through this link.
            out += Bytes(0, 4);
        }
        return out + values;
    }

private:
    // Two bytes for the number of entries, twelve for each entry and four for the next directory's
    // offset.
    static uint32_t Size(size_t entries) { return static_cast<uint32_t>(2 + 12 * entries + 4); }

    // Puts the lowest byte first or last according to the order: 42 in two bytes is 2A 00 in
    // little-endian and 00 2A in big-endian.
    std::string Bytes(uint32_t v, int n) const
    {
        std::string s(static_cast<size_t>(n), '\0');
        for (int i = 0; i < n; i++) {
            s[static_cast<size_t>(bigEndian_ ? n - 1 - i : i)] = static_cast<char>(v >> (8 * i));
        }
        return s;
    }

    bool bigEndian_;
};

// 19 characters, so an entry that includes the NUL has a count of 20.
const std::string kStamp = "2013:02:15 10:30:00";

} // namespace

// A block's texts are read within their entries, in either byte order: a
// text stored without its NUL ends where its count ends.
TEST(ExifBlock, TagsReadWithinTheirEntries)
{
    struct Case {
        const char* name;
        bool bigEndian;
        uint16_t dateTag;     // 0x9004 digitized (EXIF directory), 0x0132 DateTime (first)
        std::string stored;   // the text's bytes
        uint32_t count;       // the entry's count
        const char* text;     // read; null: none
        uint16_t orientation; // stored (0: none)
        int orientationRead;
    };
    // The orientation is read back as stored from 1 to 8; a stored 9 and an absent one (0 here)
    // both read as 1.
    const Case cases[] = {
        {"digitized with its NUL", false, 0x9004, kStamp + '\0', 20, "2013:02:15 10:30:00", 0, 1},
        {"digitized without its NUL", false, 0x9004, kStamp, 19, "2013:02:15 10:30:00", 6, 6},
        {"digitized without its NUL, Motorola order", true, 0x9004, kStamp, 19, "2013:02:15 10:30:00", 6, 6},
        {"DateTime without its NUL, Motorola order", true, 0x0132, kStamp, 19, "2013:02:15 10:30:00", 8, 8},
        {"a text shorter than its count", false, 0x0132, "2013" + std::string(16, '\0'), 20, "2013", 3, 3},
        {"a text of one byte, no NUL", true, 0x0132, "2", 1, "2", 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TiffWriter w(c.bigEndian);
        std::vector<TiffWriter::Entry> first, exif;
        // Added before the date because its tag is lower than DateTime's, which keeps the first
        // directory in order.
        if (c.orientation != 0) {
            first.push_back({0x0112, 3, 1, w.Short(c.orientation)});
        }
        (c.dateTag == 0x9004 ? exif : first).push_back({c.dateTag, 2, c.count, c.stored});
        // The length is given because a plain literal would end at its first NUL. Offsets inside
        // the structure count from behind these six bytes. With this header, ExifReader_FromMemory
        // parses the bytes directly, without the loader.
        const std::string block = std::string("Exif\0\0", 6) + w.Write(first, exif);
        // Held in a buffer of its own size, so that a read past it is seen.
        const std::vector<uint8_t> bytes(block.begin(), block.end());
        ExifDataPtr data = ExifReader_FromMemory(bytes.data(), bytes.size());
        ASSERT_TRUE(data);
        std::string text;
        EXPECT_EQ(ExifReader_DateTimeText(data.get(), &text), c.text != nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(ExifReader_Orientation(data.get()), c.orientationRead);
    }
}

namespace {

uint32_t Little32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) {
        // The cast keeps a byte of 0x80 or more from being sign-extended over the bytes already
        // read.
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    }
    return v;
}

void PutLittle32(std::string* s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        (*s)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
}

// Where the entry of the tag lies in the first directory of a little-endian
// TIFF file; 0 when it has none.
size_t FirstDirectoryEntry(const std::string& tiff, uint16_t tag)
{
    // Bytes 4 to 7 of the header hold the first directory's offset. The file must be whole and
    // little-endian, as neither is checked here.
    const size_t dir = Little32(tiff, 4);
    const size_t count = static_cast<uint8_t>(tiff[dir]) | (static_cast<uint8_t>(tiff[dir + 1]) << 8);
    for (size_t i = 0; i < count; i++) {
        // Entries are twelve bytes each, after the two-byte count. None can lie at 0, where the
        // header is, so 0 is free to mean absent.
        const size_t e = dir + 2 + 12 * i;
        if ((static_cast<uint8_t>(tiff[e]) | (static_cast<uint8_t>(tiff[e + 1]) << 8)) == tag) {
            return e;
        }
    }
    return 0;
}

} // namespace

// A TIFF file read from memory, whose own offsets lead past its end: the
// reads there find nothing, and what lies within the file is still read.
TEST(ExifTiff, OffsetsPastTheEndReadNothing)
{
    struct Case {
        const char* name;
        uint16_t tag; // whose value offset moves past the end; 0: the first directory's offset
        bool opens;
        const char* text; // null: none
    };
    // Each damaged offset costs only what it leads to. Without the EXIF directory the main
    // DateTime of 2010 is left; without the DateTime text the digitized date of 2013 is still
    // found; without the first directory the file does not open. 0xFFFF leaves the file unchanged.
    const Case cases[] = {
        {"whole file", 0xFFFF, true, "2013:02:15 10:30:00"},
        {"EXIF directory past the end", 0x8769, true, "2010:01:01 00:00:00"},
        {"DateTime text past the end", 0x0132, true, "2013:02:15 10:30:00"},
        {"first directory past the end", 0, false, nullptr},
    };
    // The two dates differ, so the result shows which directory it came from.
    ExifTags tags = Tags("2013:02:15 10:30:00", "", "2010:01:01 00:00:00");
    const std::string file = zaz::test::EncodeTiff(Quarters(8, 8), tags);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case alters its own copy, so the damage does not add up.
        std::string tiff = file;
        // Just past the end, where a read beyond the buffer is seen at once.
        const uint32_t pastEnd = static_cast<uint32_t>(tiff.size() + 2);
        if (c.tag == 0) {
            PutLittle32(&tiff, 4, pastEnd);
        } else if (c.tag != 0xFFFF) {
            const size_t entry = FirstDirectoryEntry(tiff, c.tag);
            ASSERT_NE(entry, 0u);
            // An entry has two bytes of tag, two of type and four of count, so its value or offset
            // starts at byte 8.
            PutLittle32(&tiff, entry + 8, pastEnd);
        }
        // An exact-size copy. It and the source are declared ahead of the TIFF handle and must
        // last until TIFFClose.
        const std::vector<uint8_t> bytes(tiff.begin(), tiff.end());
        TiffByteSource source = ExifReader_MemorySource(bytes.data(), bytes.size());
        TIFF* tif = ExifReader_OpenTiff("memory", &source);
        ASSERT_EQ(tif != nullptr, c.opens);
        if (tif == nullptr) {
            continue;
        }
        std::string text;
        EXPECT_EQ(ExifReader_TiffDateTimeText(tif, &text), c.text != nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        }
        TIFFClose(tif);
    }
}
