/*
 * Builds a picture folder on disk for tests of the photo library, then opens that library and
 * lists what it found. The byte builders assemble JPEG, two-picture, sound-photo and movie files
 * in memory, and the add methods put those bytes under the fixture's folder and stamp them with
 * rising modification times. The constructor points the ZAZ_PHOTO_LIBRARY setting at the folder,
 * so it has to run before a library is created. Files changed after that are meant to be followed
 * by a rescan, which blocks until the scan reports its end.
 */
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fw_assets_testing.h"
#include "image_fixtures.h"

namespace fw::testing {

namespace {

// 2020-01-01 00:00:00 UTC.
constexpr double kFirstModified = 1577836800;

// Appends two bytes, high byte first when big: 0x0102 becomes 01 02, otherwise 02 01. put32 builds
// on this, so both halves and the bytes within them follow one order.
void put16(std::string& out, uint16_t v, bool big)
{
    if (big) {
        out += char(v >> 8);
        out += char(v & 0xFF);
    } else {
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
}

void put32(std::string& out, uint32_t v, bool big)
{
    if (big) {
        put16(out, uint16_t(v >> 16), true);
        put16(out, uint16_t(v & 0xFFFF), true);
    } else {
        put16(out, uint16_t(v & 0xFFFF), false);
        put16(out, uint16_t(v >> 16), false);
    }
}

// An ISO media box: a big-endian length that counts its own 8-byte header, then the type, then the
// payload. A 64-byte payload gives a length of 72. The type must be exactly four characters, or
// the length no longer matches.
std::string box(const char* type, const std::string& payload)
{
    std::string out;
    put32(out, uint32_t(8 + payload.size()), true);
    out += type;
    return out + payload;
}

void writeWhole(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

} // namespace

// The previous value of the setting is kept before it is overwritten, so that the destructor can
// put it back or, when there was none, unset the variable.
PhotoLibraryFixture::PhotoLibraryFixture(const TempAppRoot& root) : folder_(root.path() + "/PhotoLibrary")
{
    if (const char* old = getenv("ZAZ_PHOTO_LIBRARY")) {
        oldSetting_ = old;
    }
    setenv("ZAZ_PHOTO_LIBRARY", folder_.c_str(), 1);
    std::filesystem::create_directories(folder_);
    // Replaces the whole mode, so the folder ends up readable, writable and searchable by its
    // owner alone, whatever the process umask is.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    assets::PhotoLibrary::resetForTesting();
}

PhotoLibraryFixture::~PhotoLibraryFixture()
{
    // The fixture drops its own reference before the shared state is reset, and the setting goes
    // back last.
    library_.reset();
    assets::PhotoLibrary::resetForTesting();
    if (oldSetting_) {
        setenv("ZAZ_PHOTO_LIBRARY", oldSetting_->c_str(), 1);
    } else {
        unsetenv("ZAZ_PHOTO_LIBRARY");
    }
}

std::string PhotoLibraryFixture::jpegBytes(const Picture& picture)
{
    zaz::test::ExifTags tags;
    tags.orientation = picture.orientation;
    tags.dateTimeOriginal = picture.dateTimeOriginal;
    tags.dateTimeDigitized = picture.dateTimeOriginal;
    // With neither an orientation nor a date, the picture is encoded with an empty Exif argument
    // instead of a block without tags.
    const bool exif = tags.orientation != 0 || !tags.dateTimeOriginal.empty();
    return zaz::test::EncodeJpeg(zaz::test::Quarters(picture.width, picture.height), 90,
                                 exif ? zaz::test::ExifBlock(tags) : std::string());
}

std::string PhotoLibraryFixture::mpoBytes(bool big, const Picture& picture)
{
    const std::string first = jpegBytes(picture);
    Picture second = picture;
    // The second picture carries no date or orientation, so a reader that takes these from the
    // wrong picture gives a different answer.
    second.dateTimeOriginal.clear();
    second.orientation = 0;
    const std::string other = jpegBytes(second);
    // APP2 right after the first picture's start marker: "MPF\0", the byte
    // order, an index of three tags (version, number of pictures, entries)
    // and two 16-byte entries. Offsets count from the byte-order word.
    constexpr uint32_t kHeader = 8;
    // The index takes 2 bytes for the tag count, 12 for each of three tags and 4 for the
    // next-index offset: 42 in all. With the 4-byte name, 8-byte header and 32 bytes of entries,
    // the payload is 86.
    constexpr uint32_t kIndex = 2 + 3 * 12 + 4;
    constexpr uint32_t kEntries = 2 * 16;
    constexpr uint32_t kPayload = 4 + kHeader + kIndex + kEntries;
    // File position of the byte-order word: start marker 2, APP2 marker 2, segment length 2 and
    // the name's 4 make 10.
    constexpr uint32_t kBase = 2 + 2 + 2 + 4;
    // The inserted segment is part of the first picture's size. A 1000-byte JPEG becomes 1000 + 4
    // + 86 = 1090 bytes, so the second picture starts at 1090 in the file and its entry holds 1090
    // - 10 = 1080.
    const uint32_t firstSize = uint32_t(first.size()) + 2 + 2 + kPayload;
    std::string app2 = "\xFF\xE2";
    // The segment length belongs to JPEG and is big-endian in both variants; it counts itself but
    // not the marker, hence 88. The fields after the byte-order word follow the chosen order.
    put16(app2, uint16_t(2 + kPayload), true);
    app2 += std::string("MPF", 3) + '\0';
    app2 += big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    put32(app2, kHeader, big);
    put16(app2, 3, big);
    put16(app2, 0xB000, big); // version "0100"
    put16(app2, 7, big);
    put32(app2, 4, big);
    app2 += "0100";
    put16(app2, 0xB001, big); // number of pictures
    put16(app2, 4, big);
    put32(app2, 1, big);
    put32(app2, 2, big);
    put16(app2, 0xB002, big); // the entries, right after the index
    put16(app2, 7, big);
    put32(app2, kEntries, big);
    put32(app2, kHeader + kIndex, big);
    put32(app2, 0, big); // no next index
    put32(app2, 0x030000, big);
    put32(app2, firstSize, big);
    // The first picture's offset is zero by the format's rule, not measured from the byte-order
    // word like the second one's.
    put32(app2, 0, big);
    put32(app2, 0, big);
    put32(app2, 0, big);
    put32(app2, uint32_t(other.size()), big);
    put32(app2, firstSize - kBase, big);
    put32(app2, 0, big);
    return first.substr(0, 2) + app2 + first.substr(2) + other;
}

std::string PhotoLibraryFixture::soundPhotoBytes(const Picture& picture)
{
    // The explicit length keeps the zero bytes, at which a plain literal would end. After the JPEG
    // come a 24-byte ftyp box, a 72-byte mdat box and six closing letters.
    std::string ftyp = box("ftyp", std::string("3gp4") + std::string("\0\0\x02\0", 4) + "3gp43gp6");
    return jpegBytes(picture) + ftyp + box("mdat", std::string(64, '\x11')) + "orvosp";
}

// A movie with a header but no track: enough to read a duration from, with nothing to play.
std::string PhotoLibraryFixture::movieBytes(double seconds)
{
    std::string mvhd;
    put32(mvhd, 0, true); // version 0, no flags
    put32(mvhd, 0, true); // created
    put32(mvhd, 0, true); // modified
    put32(mvhd, 1000, true);
    // The duration counts in the time scale written just before, 1000 units a second, and is
    // rounded to the nearest: 2.5 seconds becomes 2500.
    put32(mvhd, uint32_t(seconds * 1000 + 0.5), true);
    put32(mvhd, 0x00010000, true); // rate 1.0
    put16(mvhd, 0x0100, true);     // volume 1.0
    mvhd += std::string(10, '\0');
    // The identity matrix. Its last element is 2.30 fixed point, so 1.0 is 0x40000000 there and
    // 0x00010000 on the rest of the diagonal.
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t m : matrix) {
        put32(mvhd, m, true);
    }
    mvhd += std::string(24, '\0');
    put32(mvhd, 2, true); // next track
    const std::string ftyp = box("ftyp", std::string("isom") + std::string("\0\0\x02\0", 4) + "isommp41");
    return ftyp + box("moov", box("mvhd", mvhd)) + box("mdat", std::string(32, '\0'));
}

// Stamps files one second apart in the order they were written, so an order by date does not
// depend on how fast the test ran.
void PhotoLibraryFixture::written(const std::string& relative)
{
    setModificationTime(relative, Date(kFirstModified + added_++));
}

void PhotoLibraryFixture::addJpeg(const std::string& relative, const Picture& picture)
{
    addFile(relative, jpegBytes(picture));
}

void PhotoLibraryFixture::addMpo(const std::string& relative, bool bigEndian, const Picture& picture)
{
    addFile(relative, mpoBytes(bigEndian, picture));
}

void PhotoLibraryFixture::addSoundPhoto(const std::string& relative, const Picture& picture)
{
    addFile(relative, soundPhotoBytes(picture));
}

void PhotoLibraryFixture::addMovie(const std::string& relative, double seconds)
{
    addFile(relative, movieBytes(seconds));
}

void PhotoLibraryFixture::addFile(const std::string& relative, const std::string& bytes)
{
    writeWhole(path(relative), bytes);
    written(relative);
}

// Pictures are reused in turn: three files from two pictures get numbers 1000, 1001 and 1002 and
// pictures 0, 1 and 0. An empty picture list returns early, as the remainder below would divide by
// zero.
std::vector<std::string> PhotoLibraryFixture::addNumberedFiles(size_t count, const std::vector<std::string>& pictures)
{
    std::vector<std::string> paths;
    if (pictures.empty()) {
        return paths;
    }
    paths.reserve(count);
    for (size_t i = 0; i < count; i++) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        addFile(name, pictures[i % pictures.size()]);
        paths.push_back(path(name));
    }
    return paths;
}

void PhotoLibraryFixture::addFolder(const std::string& relative)
{
    std::filesystem::create_directories(path(relative));
}

void PhotoLibraryFixture::removeFile(const std::string& relative)
{
    std::error_code ec;
    // remove() returns false for a missing file without setting an error, so the result itself is
    // asserted.
    ASSERT_TRUE(std::filesystem::remove(path(relative), ec)) << relative;
}

void PhotoLibraryFixture::renameFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    // The file keeps its modification time, as a rename does not touch it and no new stamp is
    // given.
    std::filesystem::rename(path(from), path(to), ec);
    ASSERT_FALSE(ec) << from << " -> " << to;
}

// The new bytes are written beside the old file and renamed over it, so a reader opening the path
// gets the whole old or the whole new content. The stamp comes last and is later than the earlier
// ones.
void PhotoLibraryFixture::replaceFile(const std::string& relative, const std::string& bytes)
{
    const std::string temporary = path(relative) + ".new";
    writeWhole(temporary, bytes);
    std::error_code ec;
    std::filesystem::rename(temporary, path(relative), ec);
    ASSERT_FALSE(ec) << relative;
    written(relative);
}

void PhotoLibraryFixture::setModificationTime(const std::string& relative, const Date& date)
{
    using namespace std::chrono;
    const auto since = duration_cast<std::filesystem::file_time_type::duration>(
        duration<double>(date.timeIntervalSince1970()));
    // The file clock may count from another epoch than the system clock, so the Unix time has to
    // be converted, not just cast.
    const auto at = std::filesystem::file_time_type::clock::from_sys(sys_time<std::filesystem::file_time_type::duration>(since));
    std::error_code ec;
    std::filesystem::last_write_time(path(relative), at, ec);
    ASSERT_FALSE(ec) << relative;
}

// Created on first use, so a test can fill the folder before the library exists.
const std::shared_ptr<assets::PhotoLibrary>& PhotoLibraryFixture::library()
{
    if (!library_) {
        library_ = assets::PhotoLibrary::create();
    }
    return library_;
}

void PhotoLibraryFixture::rescan()
{
    // Shared with the completion block, which may still run after the wait below has given up.
    auto done = std::make_shared<dispatch::Semaphore>(0);
    library()->rescan([done] { done->signal(); });
    // Off the platform clock's real time: a test's clock stands still, so
    // the deadline only guards against a scan that never ends.
    ASSERT_TRUE(done->wait(dispatch::Deadline::in(60))) << "the rescan did not end";
}

// Gathers the photos of all groups, blocking the caller. Only a timeout gives nullopt; a failed
// enumeration also signals and returns what was found until then, possibly nothing. A photo listed
// by two groups appears twice.
std::optional<std::vector<assets::AssetPtr>>
PhotoLibraryFixture::photoAssets(const std::shared_ptr<assets::PhotoLibrary>& library, double seconds)
{
    auto done = std::make_shared<dispatch::Semaphore>(0);
    auto found = std::make_shared<std::vector<assets::AssetPtr>>();
    library->enumerateGroups(
        assets::kGroupAll,
        [done, found](const assets::GroupPtr& group, bool*) {
            // A null group marks the end of the enumeration, so the wait is released here.
            if (!group) {
                done->signal();
                return;
            }
            group->enumerateAssets({}, [&](const assets::AssetPtr& asset, size_t, bool*) {
                if (asset && asset->type() == assets::AssetType::photo) {
                    found->push_back(asset);
                }
            });
        },
        [done](const ErrorPtr&) { done->signal(); });
    if (!done->wait(dispatch::Deadline::in(seconds))) {
        return std::nullopt;
    }
    return *found;
}

} // namespace fw::testing
