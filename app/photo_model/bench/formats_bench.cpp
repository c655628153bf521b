// 1,000 photos of the kinds the readers walk (multi-picture files in both
// byte orders, free-focus photos, photos with sound), each with a capture
// time: our walks (the capture time through an image source, the segment
// walk with its multi-picture list and maker notes, the sound search) beside
// one exiv2 run printing the capture time of the same files. Both must read
// a capture time from every file first.
#include <stdio.h>

#include <string>
#include <vector>

#include "fw_assets_testing.h"
#include "fw_imageio.h"
#include "test_support.h"
#include "vql_jpeg_walks.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

// The four kinds of photo alternate by index, so 1000 files make 250 of each; a count that is no
// multiple of four would weight the kinds unevenly.
constexpr int kFiles = 1000;
constexpr const char* kPath = "app/photo-formats walks of 1000 files exiv2";

using fw::testing::PhotoLibraryFixture;

// A free-focus maker note in an EXIF segment of its own, after the
// picture's own EXIF segment.
std::string freefocusPhoto(const fw::testing::LibraryPicture& picture)
{
    // The explicit length of 14 keeps the zero bytes, at which a plain C string would end. Six
    // bytes name the segment, then an eight-byte little-endian TIFF header puts the first
    // directory at offset 8. The offsets written below count from that TIFF header, not from the
    // start of the payload.
    std::string payload = std::string("Exif\0\0II*\0\x08\0\0\0", 14);
    auto put16 = [&payload](uint16_t v) { payload += char(v & 0xFF), payload += char(v >> 8); };
    auto put32 = [&put16](uint32_t v) { put16(uint16_t(v & 0xFFFF)), put16(uint16_t(v >> 16)); };
    // One entry points to the EXIF directory, which starts right behind this one: 8 + 2 for the
    // entry count + 12 for the entry + 4 for the empty next-directory link = 26.
    put16(1), put16(0x8769), put16(4), put32(1), put32(26), put32(0);
    const std::string note = std::string("FREEFOCUS\x07\x03\x03\x10\x0C", 14) + "\x2A\x01\x23\x45";
    // This directory is 18 bytes long too, so the note lies at 26 + 18 = 44 and has to be appended
    // directly after it. One more entry in either directory would shift the offsets by 12.
    put16(1), put16(0x927C), put16(7), put32(uint32_t(note.size())), put32(44), put32(0);
    payload += note;
    const std::string jpeg = PhotoLibraryFixture::jpegBytes(picture);
    size_t afterExif = 2;
    // Steps from segment to segment, starting behind the two-byte start marker, and stops just
    // past the first APP1. A segment's big-endian length counts its own two bytes but not the
    // marker, hence the extra 2.
    for (bool exif = false; !exif && afterExif + 4 <= jpeg.size();) {
        exif = uint8_t(jpeg[afterExif + 1]) == 0xE1;
        afterExif += 2 + ((uint8_t(jpeg[afterExif + 2]) << 8) | uint8_t(jpeg[afterExif + 3]));
    }
    std::string app1 = "\xFF\xE1";
    // The length field includes itself: 68 payload bytes give 70, written high byte first as 00
    // 46.
    app1 += char((payload.size() + 2) >> 8), app1 += char((payload.size() + 2) & 0xFF);
    return jpeg.substr(0, afterExif) + app1 + payload + jpeg.substr(afterExif);
}

struct Walked {
    bool dated = false;
    size_t pictures = 0;
    bool freefocus = false;
    bool sound = false;
};

Walked ours(const std::string& path)
{
    Walked walked;
    std::optional<fw::imageio::ImageSource> source = fw::imageio::ImageSource::fromURL(fw::URL::fileURL(path));
    if (source) {
        fw::Dictionary properties = source->propertiesAtIndex(0);
        const fw::Value* exif = properties[fw::imageio::kImagePropertyExifDictionary].find(
            fw::imageio::kImagePropertyExifDateTimeOriginal);
        // A missing entry and one that holds no string both count as undated.
        walked.dated = exif != nullptr && exif->stringPtr() != nullptr;
    }
    std::unique_ptr<jpeg_walks::FileSource> file = jpeg_walks::FileSource::open(path);
    zaz_bench::Require(file != nullptr, "open");
    jpeg_walks::Segments segments = jpeg_walks::walkSegments(*file, true);
    walked.pictures = segments.pictures.size();
    // A photo may yield no APP1 object at all, so the pointer is tested before its flag.
    walked.freefocus = segments.app1Object && segments.app1Object->isFreefocus;
    walked.sound = jpeg_walks::soundStart(*file).has_value();
    return walked;
}

// exiv2's output lines: one capture time per file.
int exiv2Lines(const std::vector<std::string>& files)
{
    std::string command = "exiv2 -q -g Exif.Photo.DateTimeOriginal -Pv";
    for (const std::string& f : files) {
        command += " '" + f + "'";
    }
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        return -1;
    }
    int lines = 0;
    char line[512];
    while (fgets(line, sizeof line, out) != nullptr) {
        // Adds one for a line that contains the date the fixture wrote, wherever it stands in the
        // line, so a file name printed in front does no harm.
        lines += strstr(line, "2019:05:01") != nullptr;
    }
    // A failed exit discards the count, so a partial run cannot pass for a complete one; -1 can
    // never equal the number of files.
    return pclose(out) == 0 ? lines : -1;
}

} // namespace

int main()
{
    if (!zaz_bench::Wanted(kPath)) {
        return 0;
    }
    zaz::test::TempDir dir;
    fw::testing::LibraryPicture picture;
    picture.dateTimeOriginal = "2019:05:01 10:00:00";
    // The order matters: the checks below derive what to expect from the index modulo 4, with 0
    // and 1 multi-picture, 2 free-focus and 3 sound.
    const std::string kinds[4] = {PhotoLibraryFixture::mpoBytes(false, picture),
                                  PhotoLibraryFixture::mpoBytes(true, picture), freefocusPhoto(picture),
                                  PhotoLibraryFixture::soundPhotoBytes(picture)};
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; i++) {
        files.push_back(dir.file("photo" + std::to_string(i) + ".jpg"));
        zaz::test::WriteFile(files.back(), kinds[i % 4]);
    }
    std::vector<std::string> exiv2 = {"exiv2", "-q", "-g", "Exif.Photo.DateTimeOriginal", "-Pv"};
    exiv2.insert(exiv2.end(), files.begin(), files.end());
    // This first run only finds out whether exiv2 can be used; without it the benchmark ends with
    // success instead of failing.
    if (!zaz_bench::Spawn(exiv2)) {
        printf("%-52s skipped: exiv2 is not installed\n", kPath);
        return 0;
    }
    zaz_bench::Require(exiv2Lines(files) == kFiles, "exiv2 read every capture time");
    for (int i = 0; i < kFiles; i++) {
        Walked walked = ours(files[i]);
        zaz_bench::Require(walked.dated, "our capture time");
        // For example, photo5.jpg has 5 % 4 = 1 and must list two pictures, while photo6.jpg has 2
        // and must list none but carry the note.
        zaz_bench::Require(walked.pictures == (i % 4 < 2 ? 2u : 0u), "picture list");
        zaz_bench::Require(walked.freefocus == (i % 4 == 2), "free-focus note");
        zaz_bench::Require(walked.sound == (i % 4 == 3), "sound");
    }
    zaz_bench::CompareTurns(
        stdout, kPath, 5, kFiles, "file",
        [&] {
            // The result is checked inside the measured work too, so a walk that stops early on an
            // error is not taken for a fast one.
            for (const std::string& f : files) {
                zaz_bench::Require(ours(f).dated, "our capture time");
            }
        },
        [&] { zaz_bench::Require(zaz_bench::Spawn(exiv2), "exiv2 failed"); });
    return 0;
}
