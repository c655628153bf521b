// What a file of the library is, read once when a scan first sees it, and
// its pictures decoded on demand.
#include <atomic>
#include <cmath>

#include "fw_imageio.h"
#include "media.h"

namespace fw::assets::detail {

namespace {

// EXIF orientations 1-8 as image orientations (up, down, left, right, then
// the mirrored ones).
int imageOrientationOf(int64_t exif)
{
    switch (exif) {
    case 2: return 4;
    case 3: return 1;
    case 4: return 5;
    case 5: return 6;
    case 6: return 3;
    case 7: return 7;
    case 8: return 2;
    // Covers 1, which is upright, as well as 0 and values outside the EXIF range.
    default: return 0;
    }
}

} // namespace

// Searches the table above for its inverse, so the two cannot drift apart: 3 is found at EXIF 6. A
// value not in the table gives 1, upright.
int exifOrientationOf(int imageOrientation)
{
    for (int exif = 1; exif <= 8; ++exif) {
        if (imageOrientationOf(exif) == imageOrientation) {
            return exif;
        }
    }
    return 1;
}

namespace {

std::string trimmed(const std::string& text)
{
    size_t end = text.size();
    // EXIF text may be padded with spaces or NULs at its end, which would keep the formatter from
    // matching. Text made of nothing else becomes empty.
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) {
        --end;
    }
    return text.substr(0, end);
}

} // namespace

std::optional<Date> exifDate(const Dictionary& properties)
{
    const Value* exif = properties.count(imageio::kImagePropertyExifDictionary) != 0
                            ? &properties.at(imageio::kImagePropertyExifDictionary)
                            : nullptr;
    const Value* original = exif != nullptr ? exif->find(imageio::kImagePropertyExifDateTimeOriginal) : nullptr;
    // With no date here, describeFile() leaves the record's date as it was.
    if (original == nullptr || !original->asString()) {
        return std::nullopt;
    }
    // Other devices write anything here: only a date whose every field is in
    // range, in years a camera could have taken it, counts.
    static const DateFormatter formatter("yyyy:MM:dd HH:mm:ss", TimeZone::local());
    const std::string text = trimmed(*original->asString());
    std::optional<Date> date = formatter.fromString(text);
    // The formatter's check comes first because std::stoi throws on text that does not begin with
    // a number.
    if (!date || text.size() < 4 || std::stoi(text.substr(0, 4)) < 1900) {
        return std::nullopt;
    }
    return date;
}

// The name's extension alone decides the type; the content only adds details. A picture that
// cannot be read is still a photo, with its dimensions left as they were.
void describeFile(AssetRecord& record, int fd, const std::string& fullPath)
{
    std::optional<imageio::UniformType> type = imageio::UniformType::fromExtension(path::pathExtension(record.name));
    if (!type) {
        record.type = AssetType::other;
        return;
    }
    if (type->conformsTo(imageio::UniformType::Kind::image)) {
        record.type = AssetType::photo;
        std::optional<Data> bytes = readOpenFile(fd, imageio::kImageSourceMaxBytes);
        std::optional<imageio::ImageSource> source = bytes ? imageio::ImageSource::fromData(*bytes) : std::nullopt;
        if (!source || source->count() == 0) {
            return;
        }
        const Dictionary properties = source->propertiesAtIndex(0);
        auto number = [&](const char* key) {
            auto it = properties.find(key);
            // A missing or non-numeric property counts as 0, which for the orientation means
            // upright.
            return it != properties.end() ? it->second.asDouble().value_or(0) : 0.0;
        };
        record.dimensions = ui::Size{number(imageio::kImagePropertyPixelWidth),
                                     number(imageio::kImagePropertyPixelHeight)};
        record.orientation = imageOrientationOf(int64_t(number(imageio::kImagePropertyOrientation)));
        if (std::optional<Date> taken = exifDate(properties)) {
            record.date = *taken;
        }
        return;
    }
    if (type->conformsTo(imageio::UniformType::Kind::movie)) {
        record.type = AssetType::video;
        std::optional<double> seconds = imageio::probeMovieDuration(URL::fileURL(fullPath));
        // An unknown, infinite, NaN or negative length is stored as 0.
        record.duration = seconds && std::isfinite(*seconds) && *seconds > 0 ? *seconds : 0;
        return;
    }
    record.type = AssetType::other;
}

// Reads from the start of the file by explicit offsets, so the descriptor's own position does not
// matter. A file over the limit is refused before any memory is set aside for it.
std::optional<Data> readOpenFile(int fd, uint64_t limit)
{
    VPLFS_stat__t st;
    if (VPLFS_FStat(fd, &st) != VPL_OK || uint64_t(st.size) > limit) {
        return std::nullopt;
    }
    std::string bytes(size_t(st.size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = VPLFile_ReadAt(fd, bytes.data() + done, bytes.size() - done, VPLFile_offset_t(done));
        if (n == VPL_ERR_INTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += size_t(n);
    }
    // The file may have become shorter since its size was taken; the unread zero bytes are cut
    // off.
    bytes.resize(done);
    return Data(std::move(bytes));
}

std::optional<imageio::ImageSource> sourceOf(const std::string& folder, const AssetRecord& record)
{
    if (record.type != AssetType::photo) {
        return std::nullopt;
    }
    // No error is passed on: callers see only that there is no source.
    std::optional<Data> bytes = readRecordFile(folder, record, imageio::kImageSourceMaxBytes, nullptr);
    return bytes ? imageio::ImageSource::fromData(*bytes) : std::nullopt;
}

namespace {

// Atomic because decoding may happen on several threads at once.
std::atomic<uint64_t> picturesDecoded{0};

} // namespace

uint64_t picturesDecodedSoFar()
{
    return picturesDecoded.load();
}

std::optional<ui::Image> thumbnailOf(const std::string& folder, const AssetRecord& record, uint32_t longSide,
                                     bool square)
{
    // Reads the file first; a caller that already has a source can use thumbnailOfSource() and
    // skip that.
    std::optional<imageio::ImageSource> source = sourceOf(folder, record);
    return source ? thumbnailOfSource(*source, record, longSide, square) : std::nullopt;
}

std::optional<ui::Image> thumbnailOfSource(const imageio::ImageSource& source, const AssetRecord& record,
                                           uint32_t longSide, bool square)
{
    // Dimensions that are not positive mean the picture could not be measured. Stopping here also
    // keeps the ratio below from dividing by zero.
    if (record.dimensions.width <= 0 || record.dimensions.height <= 0) {
        return std::nullopt;
    }
    // Counted before decoding, so failed attempts are included.
    picturesDecoded.fetch_add(1);
    imageio::ThumbnailOptions options;
    options.createAlways = true;
    options.transform = true;
    options.maxPixelSize = longSide;
    if (square) {
        // The short side at the square's size, then the middle cut out.
        const double ratio = std::max(record.dimensions.width, record.dimensions.height) /
                             std::min(record.dimensions.width, record.dimensions.height);
        // maxPixelSize limits the long side, so it is raised by the ratio. For 4000 by 2000 and a
        // square of 150 it becomes 300, giving 300 by 150, from which the middle 150 is cut at x
        // 75. Rounding up keeps the short side from falling below the square.
        options.maxPixelSize = uint32_t(std::ceil(longSide * ratio));
    }
    std::optional<cg::Bitmap> bitmap = source.thumbnailAtIndex(0, options);
    if (!bitmap) {
        return std::nullopt;
    }
    if (square) {
        // A small picture may decode to less than was asked. Taking the smallest value keeps the
        // unsigned subtractions below from wrapping: 120 by 90 gives a 90 square at x 15.
        const uint32_t side = std::min({bitmap->width(), bitmap->height(), longSide});
        bitmap = bitmap->cropped((bitmap->width() - side) / 2, (bitmap->height() - side) / 2, side, side);
        if (!bitmap) {
            return std::nullopt;
        }
    }
    // The transform option has already turned the pixels, so the image is marked as up; passing
    // the record's orientation would turn it twice.
    return ui::Image::withBitmap(*bitmap, 1.0, 0);
}

} // namespace fw::assets::detail
