#include "account_seed.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "image_fixtures.h"
#include "media_metadata_types.pb.h"

namespace familysvc {

namespace {

// One picture of the sample library. The album text serves as both the album's id and its
// displayed name, unlike the demo library, which keeps the two apart.
struct PhotoPlan {
    const char* album;
    const char* title;
    const char* takenAt;
    uint8_t tint; // what tells the pictures apart
};

// Two albums of two photos each, taken on two summer days and one winter day.
const PhotoPlan kPlan[] = {
    {"summer", "beach.jpg", "2024:07:14 10:21:05", 40},
    {"summer", "dunes.jpg", "2024:07:15 18:02:44", 90},
    {"winter", "snow.jpg", "2024:12:24 09:30:00", 150},
    {"winter", "lights.jpg", "2024:12:24 17:45:12", 210},
};

// Averages the tint into the blue channel only, the third byte of each RGBA pixel: a blue of 200
// with tint 40 becomes 120. Red, green and alpha stay as Quarters drew them, so plans of the same
// size differ just by their tint.
zaz::test::Picture Painted(uint32_t width, uint32_t height, uint8_t tint)
{
    zaz::test::Picture p = zaz::test::Quarters(width, height);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i + 2] = (uint8_t)((p.rgba[i + 2] + tint) / 2);
    }
    return p;
}

// The demo library: four albums over nine months, a few portrait pictures
// and one stored on its side with an EXIF orientation that turns it.
struct DemoAlbum {
    // The id goes into paths and catalogue ids, the name is what gets displayed. ThumbnailPath and
    // CollectionPath insert the id unescaped, so it has to stay a plain path component.
    const char* id;
    const char* name;
    uint8_t sky[3];    // the colour at the top of its pictures
    uint8_t ground[3]; // the colour at the bottom
};
// Plans refer to these rows by index, so a row inserted or moved here repaints and renames the
// photos of each plan that pointed past it. New albums belong at the end.
const DemoAlbum kDemoAlbums[] = {
    {"garden", "Spring garden", {170, 220, 140}, {40, 110, 50}},
    {"coast", "Summer at the coast", {120, 190, 240}, {235, 205, 140}},
    {"mountains", "Autumn in the mountains", {230, 160, 90}, {90, 60, 40}},
    {"winter", "Winter holidays", {200, 215, 240}, {250, 250, 255}},
    // Not on the PC: the album another account shared with the demo's.
    {"reunion", "Family reunion", {250, 215, 170}, {120, 170, 90}},
};
// Each value needs its case in Inside; one without a case draws nothing but the gradient.
enum class Shape { Circle, Square, Triangle, Stripes, Diamond, Ring, Cross };
struct DemoPlan {
    int album; // into kDemoAlbums
    const char* title;
    const char* takenAt;
    Shape shape;
    uint8_t colour[3];
    // Swaps width and height, so the stored pixels themselves are tall. An orientation, by
    // contrast, leaves the pixels as they are and only writes the EXIF tag: 6 asks a viewer to
    // turn the picture 90 degrees clockwise.
    bool portrait;
    int orientation; // 0: none
};
const DemoPlan kDemoPlan[] = {
    {0, "tulips.jpg", "2024:04:06 11:02:10", Shape::Circle, {220, 40, 60}, false, 0},
    {0, "roses.jpg", "2024:04:20 15:40:00", Shape::Ring, {200, 20, 90}, true, 0},
    {0, "bench.jpg", "2024:04:21 09:12:31", Shape::Square, {120, 80, 40}, false, 0},
    {0, "pond.jpg", "2024:05:02 17:25:45", Shape::Diamond, {30, 90, 200}, false, 0},
    {0, "bees.jpg", "2024:05:11 12:00:05", Shape::Stripes, {240, 200, 20}, false, 0},
    {0, "apple-tree.jpg", "2024:05:19 16:48:20", Shape::Triangle, {60, 160, 40}, true, 0},
    {0, "greenhouse.jpg", "2024:05:30 10:30:00", Shape::Cross, {250, 250, 250}, false, 0},
    {1, "beach.jpg", "2024:07:14 10:21:05", Shape::Circle, {250, 210, 30}, false, 0},
    {1, "lighthouse.jpg", "2024:07:14 19:05:12", Shape::Stripes, {220, 30, 30}, true, 0},
    {1, "sailboat.jpg", "2024:07:15 14:33:50", Shape::Triangle, {250, 250, 250}, false, 0},
    {1, "pier.jpg", "2024:07:16 08:10:00", Shape::Square, {110, 70, 40}, false, 6},
    {1, "shells.jpg", "2024:07:17 11:45:30", Shape::Ring, {240, 150, 160}, false, 0},
    {1, "waves.jpg", "2024:07:18 16:20:10", Shape::Stripes, {20, 80, 160}, false, 0},
    {1, "sunset.jpg", "2024:07:18 21:02:44", Shape::Circle, {250, 110, 30}, false, 0},
    {1, "dunes.jpg", "2024:08:02 18:02:44", Shape::Diamond, {200, 160, 90}, false, 0},
    {2, "summit.jpg", "2024:10:05 13:15:00", Shape::Triangle, {245, 245, 245}, true, 0},
    {2, "lake.jpg", "2024:10:05 16:40:22", Shape::Circle, {40, 100, 170}, false, 0},
    {2, "forest.jpg", "2024:10:06 10:05:48", Shape::Triangle, {30, 90, 30}, false, 0},
    {2, "cabin.jpg", "2024:10:06 19:30:00", Shape::Square, {140, 60, 30}, false, 0},
    {2, "trail.jpg", "2024:10:07 09:00:15", Shape::Cross, {200, 180, 60}, false, 0},
    {2, "maple.jpg", "2024:10:12 15:55:05", Shape::Diamond, {210, 50, 20}, false, 0},
    {2, "valley.jpg", "2024:10:13 12:12:12", Shape::Ring, {100, 140, 60}, false, 0},
    {3, "snowman.jpg", "2024:12:22 11:30:00", Shape::Circle, {255, 255, 255}, true, 0},
    {3, "lights.jpg", "2024:12:24 17:45:12", Shape::Stripes, {250, 200, 40}, false, 0},
    {3, "tree.jpg", "2024:12:24 20:10:30", Shape::Triangle, {20, 120, 50}, false, 0},
    {3, "skating.jpg", "2024:12:28 14:05:00", Shape::Ring, {60, 80, 200}, false, 0},
    {3, "fireplace.jpg", "2024:12:30 21:40:18", Shape::Square, {230, 90, 20}, false, 0},
    {3, "new-year.jpg", "2025:01:01 00:00:30", Shape::Cross, {240, 60, 160}, false, 0},
};

// The album Grandma shared with the demo account, from her own phone.
const DemoPlan kReunionPlan[] = {
    {4, "picnic.jpg", "2024:06:15 12:10:00", Shape::Circle, {230, 60, 50}, false, 0},
    {4, "cake.jpg", "2024:06:15 15:30:20", Shape::Square, {250, 240, 220}, true, 0},
    {4, "garden-games.jpg", "2024:06:15 16:45:10", Shape::Triangle, {40, 110, 200}, false, 0},
    {4, "group-photo.jpg", "2024:06:15 18:05:40", Shape::Stripes, {150, 60, 150}, false, 0},
};
// The album of the PC the demo account shared, and with whom.
constexpr const char* kSharedByMeAlbum = "winter";
// Share album ids as a sharing phone makes them (an MD5 text), fixed so an
// engine that synced them finds the same albums after a restart.
constexpr const char* kReunionAlbumId = "5b1f0c9e2a7d4e38b6c3f19a0d2e8c47";
constexpr const char* kWinterShareAlbumId = "c04e7a1d93b25f68e0a4d1c7b9f36e25";

// Tells whether a point belongs to the shape. The caller scales pixels so that the box is the
// square from -1 to 1 and y grows upwards; points far outside the box are passed too, so each case
// has to bound itself.
bool Inside(Shape shape, double x, double y)
{
    // x and y run from -1 to 1 across the shape's box.
    const double r2 = x * x + y * y;
    switch (shape) {
    case Shape::Circle:
        return r2 <= 1;
    case Shape::Square:
        return x >= -0.8 && x <= 0.8 && y >= -0.8 && y <= 0.8;
    case Shape::Triangle:
        // The allowed half-width grows with y, from 0 at y = -0.9 through 0.5 at y = 0 to 1 at y =
        // 0.9, so the point is at the low end of y.
        return y <= 0.9 && y >= -0.9 && (x < 0 ? -x : x) <= (y + 0.9) / 1.8;
    case Shape::Stripes:
        // Cuts the box into bands 0.25 high and fills the even ones: y = -0.9 gives 0 and is
        // filled, y = -0.6 gives 1 and is a gap. The range checks come first, because without them
        // the bands would go on across the whole picture.
        return x >= -1 && x <= 1 && y >= -1 && y <= 1 && ((int)((y + 1) * 4)) % 2 == 0;
    case Shape::Diamond:
        return (x < 0 ? -x : x) + (y < 0 ? -y : y) <= 1;
    case Shape::Ring:
        // Compares squared distances, so the hole's radius is the square root of 0.4, about 0.63.
        return r2 <= 1 && r2 >= 0.4;
    case Shape::Cross:
        return ((x < 0 ? -x : x) <= 0.25 && (y < 0 ? -y : y) <= 0.9) ||
               ((y < 0 ? -y : y) <= 0.25 && (x < 0 ? -x : x) <= 0.9);
    }
    return false;
}

// A sky-to-ground gradient with the plan's shape in its colour, a little
// off the middle so that a turned picture shows which way it went.
zaz::test::Picture DemoPicture(const DemoPlan& plan, uint32_t width, uint32_t height)
{
    // No bounds check here: plan.album has to be a valid index into kDemoAlbums.
    const DemoAlbum& album = kDemoAlbums[plan.album];
    zaz::test::Picture p;
    p.width = width;
    p.height = height;
    p.rgba.resize((size_t)width * height * 4);
    // Half the shape's side, taken from the shorter edge so that the shape keeps its proportions
    // in landscape and portrait alike. In a picture 400 by 300 it is 90, centred at 168, 135.
    const double box = (width < height ? width : height) * 0.3;
    const double cx = width * 0.42;
    const double cy = height * 0.45;
    for (uint32_t y = 0; y < height; y++) {
        // Runs from exactly 0 in the top row to 1 in the bottom row, which needs a height of at
        // least 2. Halfway down, a sky value of 170 over a ground value of 40 gives 105.
        const double t = (double)y / (height - 1);
        for (uint32_t x = 0; x < width; x++) {
            uint8_t* px = p.rgba.data() + ((size_t)y * width + x) * 4;
            // Pixel rows count downwards, so the vertical difference is taken as cy - y to make y
            // grow upwards as Inside expects.
            const bool shape = Inside(plan.shape, (x - cx) / box, (cy - y) / box);
            for (int c = 0; c < 3; c++) {
                px[c] = shape ? plan.colour[c] : (uint8_t)(album.sky[c] * (1 - t) + album.ground[c] * t);
            }
            px[3] = 255;
        }
    }
    return p;
}

// A photo of the plan with its pictures encoded: the full-size JPEG and its
// thumbnail, both with the EXIF date (and orientation, when given).
SeedPhoto Encoded(SeedPhoto p, const zaz::test::Picture& full, const zaz::test::Picture& small)
{
    // Orientation and date are read from p, so the caller fills them in before calling. Both
    // pictures get the same block, and the thumbnail therefore turns the same way as the photo.
    zaz::test::ExifTags tags;
    tags.orientation = p.orientation;
    tags.dateTime = p.takenAt;
    tags.dateTimeOriginal = p.takenAt;
    tags.dateTimeDigitized = p.takenAt;
    const std::string exif = zaz::test::ExifBlock(tags);
    // The size of the pixels as stored, before a viewer applies any orientation. The catalogue and
    // the share metadata repeat these numbers.
    p.width = full.width;
    p.height = full.height;
    p.photo = zaz::test::EncodeJpeg(full, 85, exif);
    p.thumbnail = zaz::test::EncodeJpeg(small, 80, exif);
    return p;
}

// The object id comes from the caller because the libraries number their photos separately:
// "photo-1" and "reunion-1" can then exist side by side in one account.
SeedPhoto DemoPhoto(const DemoPlan& plan, const std::string& objectId)
{
    SeedPhoto p;
    p.album = kDemoAlbums[plan.album].id;
    p.albumName = kDemoAlbums[plan.album].name;
    p.title = plan.title;
    p.takenAt = plan.takenAt;
    p.orientation = plan.orientation;
    p.objectId = objectId;
    const uint32_t w = plan.portrait ? kPhotoHeight : kPhotoWidth;
    const uint32_t h = plan.portrait ? kPhotoWidth : kPhotoHeight;
    const uint32_t tw = plan.portrait ? kThumbnailHeight : kThumbnailWidth;
    const uint32_t th = plan.portrait ? kThumbnailWidth : kThumbnailHeight;
    // The thumbnail is painted afresh at its own size rather than scaled down. The shape's place
    // and size are fractions of the picture, so both show the same scene.
    return Encoded(p, DemoPicture(plan, w, h), DemoPicture(plan, tw, th));
}

// Made once a process: every caller sees the same photos.
std::vector<SeedPhoto> MakePhotos(Library library)
{
    std::vector<SeedPhoto> photos;
    if (library == Library::Sample) {
        for (const PhotoPlan& plan : kPlan) {
            SeedPhoto p;
            p.album = p.albumName = plan.album;
            p.title = plan.title;
            p.takenAt = plan.takenAt;
            // The size before the push gives the number, so ids start at photo-1. The demo loop
            // below numbers the same way, which means both libraries use the same ids for
            // different pictures.
            p.objectId = "photo-" + std::to_string(photos.size() + 1);
            photos.push_back(Encoded(p, Painted(kPhotoWidth, kPhotoHeight, plan.tint),
                                     Painted(kThumbnailWidth, kThumbnailHeight, plan.tint)));
        }
        return photos;
    }
    for (const DemoPlan& plan : kDemoPlan) {
        photos.push_back(DemoPhoto(plan, "photo-" + std::to_string(photos.size() + 1)));
    }
    return photos;
}

// "YYYY:MM:DD HH:MM:SS" as the catalogue's number YYYYMMDDHHMMSS.
uint64_t CatalogueDate(const std::string& takenAt)
{
    uint64_t n = 0;
    // Keeps the digits and skips everything else, so "2024:07:14 10:21:05" becomes 20240714102105.
    // A text without digits gives 0.
    for (char c : takenAt) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (uint64_t)(c - '0');
        }
    }
    return n;
}

// Appends v in protobuf's base-128 form: seven bits a byte, lowest first, with the top bit set on
// all but the last. 300 becomes the bytes AC 02, and 0 is still written as one zero byte.
void PutVarint(std::string& out, uint64_t v)
{
    while (v >= 0x80) {
        out += (char)((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += (char)v;
}

// Sixteen lower-case digits with leading zeros, so that ids have one fixed width in paths and
// URLs; the buffer's seventeenth byte is the terminator.
std::string Hex16(uint64_t id)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)id);
    return text;
}

// Writes a file only its owner can read, replacing an earlier one. On failure the file may be left
// empty or incomplete, since it is truncated in place.
bool WritePrivate(const std::string& path, const std::string& content)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The mode given to open counts only when the file is created, so fchmod also narrows one that
    // was already there. A short write counts as failure and is not continued.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, content.data(), content.size()) == (ssize_t)content.size();
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    return close(fd) == 0 && ok;
}

// Finds the dataset by its exact name among those the user has, and returns 0 when there is none.
// Callers give the dataset first and look its id up afterwards.
uint64_t DatasetId(const IdentityDirectory& identity, uint64_t userId, const std::string& name)
{
    for (const Dataset& d : identity.datasets(userId)) {
        if (d.name == name) {
            return d.datasetId;
        }
    }
    return 0;
}

// The media-metadata folders the engine syncs, made even when empty, so that
// its sync finds each of them.
const char* const kMetadataFolders[] = {"ph/i", "ph/t", "mu/i", "mu/t", "vi/i", "vi/t", "playlists"};

} // namespace

std::vector<std::pair<std::string, std::string>> CameraRollPictures(const std::string& takenAt)
{
    // The dates are blank because DemoPicture does not read them; the EXIF block gets the caller's
    // takenAt instead. The album index here only picks the gradient's colours.
    static const DemoPlan kRoll[] = {
        {0, "IMG_0001.JPG", "", Shape::Circle, {250, 170, 20}, false, 0},
        {1, "IMG_0002.JPG", "", Shape::Triangle, {200, 40, 40}, false, 0},
        {2, "IMG_0003.JPG", "", Shape::Square, {40, 60, 160}, true, 0},
        {3, "IMG_0004.JPG", "", Shape::Diamond, {120, 30, 140}, false, 0},
        {0, "IMG_0005.JPG", "", Shape::Ring, {20, 140, 140}, false, 0},
        {1, "IMG_0006.JPG", "", Shape::Cross, {240, 240, 240}, false, 0},
    };
    zaz::test::ExifTags tags;
    tags.dateTime = tags.dateTimeOriginal = tags.dateTimeDigitized = takenAt;
    const std::string exif = zaz::test::ExifBlock(tags);
    std::vector<std::pair<std::string, std::string>> out;
    for (const DemoPlan& plan : kRoll) {
        const uint32_t w = plan.portrait ? kPhotoHeight : kPhotoWidth;
        const uint32_t h = plan.portrait ? kPhotoWidth : kPhotoHeight;
        out.emplace_back(plan.title, zaz::test::EncodeJpeg(DemoPicture(plan, w, h), 85, exif));
    }
    return out;
}

// The first call builds both libraries, whichever one is asked for, so it is the slow one. The
// vectors live until the process ends, so callers may keep references and pointers into them.
const std::vector<SeedPhoto>& SeedPhotos(Library library)
{
    static const std::vector<SeedPhoto> sample = MakePhotos(Library::Sample);
    static const std::vector<SeedPhoto> demo = MakePhotos(Library::Demo);
    return library == Library::Demo ? demo : sample;
}

const std::vector<SeedPhoto>& SharedWithMePhotos()
{
    static const std::vector<SeedPhoto> photos = [] {
        std::vector<SeedPhoto> out;
        for (const DemoPlan& plan : kReunionPlan) {
            out.push_back(DemoPhoto(plan, "reunion-" + std::to_string(out.size() + 1)));
        }
        return out;
    }();
    return photos;
}

std::string ShareMetadataText(const SeedPhoto& p, const std::string& sharer, const std::string& shareAlbumId)
{
    // The date as "yyyy.MM.dd.HH.mm.ss".
    std::string date = p.takenAt;
    // Turns "2024:06:15 12:10:00" into "2024.06.15.12.10.00"; both separators become dots.
    std::replace(date.begin(), date.end(), ':', '.');
    std::replace(date.begin(), date.end(), ' ', '.');
    nlohmann::json m = nlohmann::json::object();
    m["SharerAccount"] = sharer;
    m["FileName"] = p.title;
    m["AlbumName"] = p.albumName;
    m["ShareAlbumId"] = shareAlbumId;
    m["CloudObjectId"] = p.objectId;
    m["CloudAlbumId"] = p.album;
    m["Format"] = "JPG";
    m["ExternalFormat"] = "";
    m["Date"] = date;
    // Size, orientation and duration are written as JSON strings, not numbers, so a reader has to
    // parse them from text.
    m["Resolution"] = std::to_string(p.width) + "x" + std::to_string(p.height);
    m["FileSize"] = std::to_string(p.photo.size());
    m["Orientation"] = std::to_string(p.orientation);
    m["Duration"] = "0";
    return m.dump();
}

// Gives the account its two sharing datasets and fills them through the proxy. The datasets have
// to be given before the lookups below, which would otherwise return 0 as their ids.
void SeedSharedAlbums(IdentityDirectory& identity, StorageProxyServices& proxy, const Account& account)
{
    identity.GiveDataset(account.userId, kSharedWithMeDataset, "SWM");
    identity.GiveDataset(account.userId, kSharedByMeDataset, "SBM");
    const uint64_t withMe = DatasetId(identity, account.userId, kSharedWithMeDataset);
    const uint64_t byMe = DatasetId(identity, account.userId, kSharedByMeDataset);
    // What Grandma's share left in the account's shared-with-me dataset: each
    // photo as a file of its own, its thumbnail the preview, shared with the
    // account's address.
    const std::string address = account.userName + "@family.test";
    for (const SeedPhoto& p : SharedWithMePhotos()) {
        proxy.Share(withMe, p.title, p.photo, {address}, ShareMetadataText(p, kSharedWithMeSharer, kReunionAlbumId),
                    p.thumbnail);
    }
    // What the account's own share of one PC album left in its shared-by-me
    // dataset.
    for (const SeedPhoto& p : SeedPhotos(Library::Demo)) {
        if (p.album == kSharedByMeAlbum) {
            proxy.Share(byMe, p.title, p.photo, {kSharedByMeRecipient},
                        ShareMetadataText(p, account.userName, kWinterShareAlbumId), p.thumbnail);
        }
    }
}

// Base64 with '-' and '_' in place of '+' and '/', so the result fits in one path segment. The '='
// padding is kept: the 7 bytes of "photo-1" become 12 characters, the last two of them "==".
std::string UrlBase64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because the size is unsigned, and size - 2 would wrap round for
    // inputs shorter than two bytes. The casts to uint8_t keep bytes from 0x80 up from being
    // sign-extended into their neighbours.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = ((uint8_t)bytes[i] << 16) | ((uint8_t)bytes[i + 1] << 8) | (uint8_t)bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes can be left over. One gives two characters and "==", two give three
    // characters and "=", and with none left, as for empty input, nothing is added.
    if (i + 1 == bytes.size()) {
        uint32_t v = (uint8_t)bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = ((uint8_t)bytes[i] << 16) | ((uint8_t)bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

// The album id goes in as it is while the object id is encoded; ThumbnailUrl encodes both.
// Changing this form moves the files the account is seeded with.
std::string ThumbnailPath(const SeedPhoto& p)
{
    return "ph/t/ca" + Hex16(kSecondDeviceId) + "/co" + p.album + "/" + UrlBase64(p.objectId) + ".jpg";
}

std::string ThumbnailUrl(const SeedPhoto& p)
{
    return "/mm/" + Hex16(kSecondDeviceId) + "/t/" + UrlBase64(p.objectId) + "/" + UrlBase64(p.album) + "/jpg";
}

// Up to the object id this has to match the "/c/" prefix that WriteSecondDeviceFiles puts on its
// PATH lines, as ThumbnailUrl has to match the "/t/" one. The title is added unescaped.
std::string PhotoUrl(const SeedPhoto& p)
{
    return "/mm/" + Hex16(kSecondDeviceId) + "/c/" + UrlBase64(p.objectId) + "/" + p.title;
}

std::string CollectionPath(const std::string& album)
{
    // The collection's time stamp is fixed, so an engine that synced it finds
    // the same file at the next start.
    return "ph/i/ca" + Hex16(kSecondDeviceId) + "/m_" + album + "_0000000000000001";
}

// The album's name, total size and cover are gathered while its photos are walked, which is why
// the album's own object is built last. An album no photo belongs to still yields that one object,
// with an empty name and zero totals.
std::string CollectionFile(Library library, const std::string& album)
{
    // The version, the entry count, then each entry's size and its object,
    // as a media server publishes them: the album's photos, then the album.
    std::vector<std::string> entries;
    std::string albumName;
    uint64_t total = 0;
    std::string cover;
    for (const SeedPhoto& p : SeedPhotos(library)) {
        if (p.album != album) {
            continue;
        }
        media_metadata::ContentDirectoryObject item;
        item.set_object_id(p.objectId);
        item.set_media_source(media_metadata::MEDIA_SOURCE_1);
        media_metadata::ImageItemFields* image = item.mutable_image_item();
        image->set_absolute_path("/Pictures/" + p.albumName + "/" + p.title);
        image->set_title(p.title);
        image->set_album_name(p.albumName);
        image->set_album_id(p.album);
        image->set_date_time(CatalogueDate(p.takenAt));
        image->set_file_size(p.photo.size());
        image->set_file_format("JPG");
        image->set_dimensions(std::to_string(p.width) + "x" + std::to_string(p.height));
        if (p.orientation != 0) {
            image->set_orientation((uint32_t)p.orientation);
        }
        image->set_thumbnail(p.title);
        entries.push_back(item.SerializeAsString());
        albumName = p.albumName;
        total += p.photo.size();
        if (cover.empty()) {
            cover = p.title;
        }
    }
    media_metadata::ContentDirectoryObject object;
    object.set_object_id(album);
    object.set_media_source(media_metadata::MEDIA_SOURCE_1);
    media_metadata::ImageAlbumFields* fields = object.mutable_image_album();
    fields->set_album_name(albumName);
    // Taken before the album object joins the list, so it counts photos only. The garden album has
    // a photo count of 7, while the entry count written below is 8.
    fields->set_photo_count((uint32_t)entries.size());
    fields->set_total_size(total);
    fields->set_album_thumbnail(cover);
    entries.push_back(object.SerializeAsString());
    std::string out;
    PutVarint(out, 1);
    PutVarint(out, entries.size());
    for (const std::string& e : entries) {
        // Serialized messages do not mark their own end, so a reader needs each size to find where
        // the next entry starts.
        PutVarint(out, e.size());
        out += e;
    }
    return out;
}

// Gives the account its datasets, fills them, then registers the second device. The order of the
// PutFile and MakeFolder calls is part of the result, so new seeded content belongs after what is
// there.
void SeedAccount(IdentityDirectory& identity, StorageServices& storage, StorageProxyServices& proxy,
                 const Account& account, const std::string& secondDeviceKey, Library library)
{
    const uint64_t user = account.userId;
    identity.GiveDataset(user, "Cloud Doc", "CACHE");
    identity.GiveDataset(user, "Media MetaData VCS", "USER_CONTENT_METADATA");
    identity.GiveDataset(user, "Camera Recordings", "CVR");

    // The seeded content first, always in this order, so that its component
    // ids are those of every earlier start.
    const uint64_t metadata = DatasetId(identity, user, "Media MetaData VCS");
    storage.AddDataset(metadata);
    for (const char* folder : kMetadataFolders) {
        storage.MakeFolder(folder, metadata);
    }
    std::vector<std::string> albums;
    for (const SeedPhoto& p : SeedPhotos(library)) {
        storage.PutFile(ThumbnailPath(p), p.thumbnail, 1720000000000000ULL, metadata);
        // Collects each album once, in the order its first photo appears, so the collection files
        // below are also stored in a fixed order.
        if (std::find(albums.begin(), albums.end(), p.album) == albums.end()) {
            albums.push_back(p.album);
        }
    }
    if (library == Library::Demo) {
        for (const std::string& album : albums) {
            storage.PutFile(CollectionPath(album), CollectionFile(library, album), 1720000000000000ULL, metadata);
        }
    }
    const uint64_t recordings = DatasetId(identity, user, "Camera Recordings");
    storage.AddDataset(recordings);
    storage.PutFile(kRecordingPath, "a recording's notes, to be deleted\n", 1720000000000000ULL, recordings);
    // Then every other dataset the service knows (the engine makes the
    // account's "IoT Files" itself at its first sign-in), empty.
    for (const Dataset& d : identity.datasets(user)) {
        storage.AddDataset(d.datasetId);
    }

    proxy.AddFile(DatasetId(identity, user, "Cloud Doc"), kDocumentPath,
                  "Welcome! This document came down from the cloud.\n");
    // The sharing datasets are given here, after the loop that adds the account's datasets to the
    // storage; their files go to the proxy instead.
    if (library == Library::Demo) {
        SeedSharedAlbums(identity, proxy, account);
    }

    LinkedDevice pc;
    pc.deviceId = kSecondDeviceId;
    pc.deviceClass = "Linux";
    pc.deviceName = "second device";
    pc.protocolVersion = "5";
    if (library == Library::Demo) {
        // The user's PC, whose catalogue the application shows from the
        // start; it is reachable once the test peer plays it.
        pc.deviceClass = "PC";
        pc.deviceName = "Home PC";
        pc.mediaServerCapable = true;
        // Port 0 registers the PC's storage without a route. A call with a real port supplies the
        // address once something listens there.
        RouteSecondDevice(identity, account, 0, library);
    }
    identity.PutDevice(user, pc);
    identity.SetTunnelServer(kSecondDeviceId, kSecondDeviceInstance, secondDeviceKey);
}

// Returns the key as raw bytes, not hex. It comes from the "serverKey" line of an earlier run's
// ids file when there is one; with an empty dir, a file that cannot be opened or no usable line, a
// new one is made. A new key is not saved here: it lasts beyond this run only if it is passed to
// WriteSecondDeviceFiles with the same dir.
std::string SecondDeviceKey(const std::string& dir)
{
    std::ifstream in;
    if (!dir.empty()) {
        in.open(dir + "/ids");
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        // An odd number of digits cannot be whole bytes, so such a line is passed over. Otherwise
        // each pair makes one byte: "0aff" gives the two bytes 0A and FF.
        if (words >> name >> value && name == "serverKey" && value.size() % 2 == 0) {
            std::string key;
            for (size_t i = 0; i < value.size(); i += 2) {
                key.push_back((char)strtol(value.substr(i, 2).c_str(), nullptr, 16));
            }
            return key;
        }
    }
    unsigned char fresh[32];
    RAND_bytes(fresh, sizeof(fresh));
    return std::string((const char*)fresh, sizeof(fresh));
}

// Writes the ids file and the canned replies, and stops at the first failure with false, leaving
// the files written so far. Creating the replies directory also creates dir itself when it is
// absent.
bool WriteSecondDeviceFiles(const std::string& dir, const IdentityDirectory& identity, uint64_t userId,
                            const std::string& serverKey, const std::string& relayLines, Library library)
{
    std::error_code ec;
    std::filesystem::create_directories(dir + "/replies", ec);
    if (ec) {
        return false;
    }
    // One "name value" pair a line, the form SecondDeviceKey reads back. The key is in it, hence
    // WritePrivate. The relay lines are appended unchanged, so they bring their own line ends.
    std::string ids = "userId " + std::to_string(userId) + "\ndeviceId " + std::to_string(kSecondDeviceId) +
                      "\ninstanceId " + std::to_string(kSecondDeviceInstance) + "\nserverKey " + LowerHex(serverKey) +
                      "\n";
    for (const LinkedDevice& d : identity.devices(userId)) {
        if (d.deviceId != kSecondDeviceId) {
            ids += "device " + std::to_string(d.deviceId) + "\n";
        }
    }
    ids += relayLines;
    if (!WritePrivate(dir + "/ids", ids)) {
        return false;
    }
    // The PC answers every media request with the first photo: one reply
    // for each request the peer may take in a run.
    auto jpeg = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    const std::string reply = jpeg(SeedPhotos(library).front().photo);
    constexpr int kReplies = 64;
    for (int i = 1; i <= kReplies; i++) {
        char name[16];
        snprintf(name, sizeof(name), "/%03d", i);
        if (!WritePrivate(dir + "/replies" + name, reply)) {
            return false;
        }
    }
    if (library != Library::Demo) {
        return true;
    }
    // The demo's PC answers each photo and thumbnail with its own bytes:
    // a "PATH" line naming the URL path, then the reply to it.
    int n = 0;
    for (const SeedPhoto& p : SeedPhotos(library)) {
        const std::string id = UrlBase64(p.objectId);
        // Points at the bytes inside the cached photos instead of copying them, which works
        // because SeedPhotos keeps them for the whole process.
        const std::pair<std::string, const std::string*> kinds[] = {{"/c/", &p.photo}, {"/t/", &p.thumbnail}};
        for (const auto& [kind, body] : kinds) {
            char name[24];
            // One count runs through photos and thumbnails together: path-001 is the first photo,
            // path-002 its thumbnail, and the 28 demo photos end at path-056.
            snprintf(name, sizeof(name), "/path-%03d", ++n);
            const std::string prefix = "/mm/" + Hex16(kSecondDeviceId) + kind + id;
            if (!WritePrivate(dir + "/replies" + name, "PATH " + prefix + "\n" + jpeg(*body))) {
                return false;
            }
        }
    }
    return true;
}

// Sets the account's storage list to the cloud and the second device. Without a positive port the
// device is listed with no route, so clients learn of it but get no address.
void RouteSecondDevice(IdentityDirectory& identity, const Account& account, int port, Library library)
{
    StorageRecord cloud;
    cloud.storageId = (uint64_t)account.clusterId;
    cloud.name = "cloud";
    cloud.storageType = 0;
    cloud.accessHandle = 1;
    StorageRecord pc;
    pc.storageId = kSecondDeviceId;
    pc.name = "second device";
    pc.storageType = 1;
    if (port > 0) {
        pc.routes = {{"DIRECT_INTERNAL", "127.0.0.1", {{"PORT_PELNA", port}}}};
    }
    pc.mediaServer = library == Library::Demo;
    identity.SetStorage(account.userId, {cloud, pc});
}

namespace {

// One record of a SyncAgentNotification list: fixed64 fields 1, 2, ... in
// the list's field of the message, after the sync-agent type byte.
std::string SyncAgentNotification(int listField, const std::vector<uint64_t>& values)
{
    // Each value takes 9 bytes, a tag and eight bytes with the lowest first; the tags are 09 for
    // field 1 and 11 for field 2, in hex.
    std::string record;
    for (size_t f = 0; f < values.size(); f++) {
        record.push_back((char)(((f + 1) << 3) | 1)); // fixed64
        for (int i = 0; i < 8; i++) {
            record.push_back((char)(values[f] >> (8 * i)));
        }
    }
    const char kSyncAgent = 2;
    // Tag and length are written as one byte each, which is valid only for list fields up to 15
    // and records under 128 bytes, at most 14 values. The callers below stay far under that, with
    // 9 and 18 bytes.
    return std::string(1, kSyncAgent) + (char)((listField << 3) | 2) + (char)record.size() + record;
}

} // namespace

// Twelve bytes in all: 02 0A 09 in hex, for the agent type, list field 1 and the record's length,
// then the tag 09 and the user id.
std::string StorageChangedNotification(uint64_t userId)
{
    return SyncAgentNotification(1, {userId}); // UserStorageUpdate
}

// Twenty-one bytes in all: 02 1A 12 in hex, for the agent type, list field 3 and a length of 18,
// then both ids with their tags. The order of the two values decides their field numbers, so the
// user id has to come first.
std::string ContentChangedNotification(uint64_t userId, uint64_t datasetId)
{
    return SyncAgentNotification(3, {userId, datasetId}); // DatasetContentUpdate
}

} // namespace familysvc
