#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>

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
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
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

constexpr int64_t kUntouched = -12345;

} // namespace

TEST(ExifTimestamp, ReadsTheCameraTimeAsUtc)
{
    struct Case {
        const char* name;
        std::function<std::string()> file;
        const char* zone;
        int rc;
        ExifDateTimeFields fields; // when rc is 0
        int64_t timestamp;
    };
    const ExifDateTimeFields kFeb = {2013, 2, 15, 10, 30, 0, 0};
    const ExifDateTimeFields kJul = {2013, 7, 15, 10, 30, 0, 0};
    const ExifDateTimeFields kNone = {};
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
        ZoneScope zone(c.zone);
        ExifDateTimeFields fields = {kUntouched, kUntouched, kUntouched, kUntouched,
                                     kUntouched, kUntouched, kUntouched};
        int64_t timestamp = kUntouched;
        EXPECT_EQ(EXIFGetImageTimestamp(path.c_str(), &fields, &timestamp), c.rc) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(timestamp, kUntouched) << c.name;
            EXPECT_EQ(fields.year, kUntouched) << c.name;
            EXPECT_EQ(fields.reserved, kUntouched) << c.name;
            continue;
        }
        EXPECT_EQ(timestamp, c.timestamp) << c.name;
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
    ASSERT_TRUE(zaz::test::WriteFile(path, JpegWith(Tags("", "20\n13-02-15 \xff\x01 forged line", ""))));
    int64_t timestamp = kUntouched;
    ExifDateTimeFields fields = {};
    testing::internal::CaptureStdout();
    const int rv = EXIFGetImageTimestamp(path.c_str(), &fields, &timestamp);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rv, -9099);
    EXPECT_EQ(timestamp, kUntouched);
    EXPECT_NE(log.find("Got unexpected datetime - 20\\x0a13-02-15 \\xff\\x01 forged line"), std::string::npos) << log;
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
