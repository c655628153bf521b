/*
 * Reads numbers, pictures and sound out of JPEG files, largely as a thin layer over jpeg_walks.
 * The readers that take a path open a FileSource and hand it to the matching walk, and they answer
 * none, null or false when the file gives nothing usable. The readers that take a handle start at
 * its current position and move it, so the order of calls decides what they read. resizeImage
 * stands apart and redraws a decoded image at a new size.
 */
#include "vql_jpeg_parser.h"

#include <cmath>
#include <functional>
#include <new>

#include "app_log.h"
#include "fw_graphics.h"
#include "fw_ui_application.h"
#include "vql_jpeg_walks.h"

namespace {

// Up to `width` bytes, the missing ones as zero; none when none are there.
std::optional<uint32_t> valueOf(const fw::Data& data, size_t width, bool little)
{
    if (data.empty()) {
        return std::nullopt;
    }
    // width may be 4 at most, as value has 32 bits. For width 2, the bytes 12 34 give 0x1234
    // big-endian and 0x3412 little-endian; the single byte 12 gives 0x1200 and 0x0012.
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        uint32_t byte = i < data.length() ? data.data()[i] : 0;
        value |= little ? byte << (8 * i) : byte << (8 * (width - 1 - i));
    }
    return value;
}

// Longer than any sound photo's clip (seconds of audio).
constexpr uint64_t kMaxSoundBytes = 64ull << 20;

// The readers' edge: a file whose pictures would take more memory than
// there is answers none, as a file that cannot be read does.
template <typename Result>
Result unlessOutOfMemory(const std::string& path, const std::function<Result()>& read)
{
    static constexpr const char* kLogClass = VQLJPEGParser::kLogClass;
    try {
        return read();
    } catch (const std::bad_alloc&) {
        VQLLOG("out of memory reading %@", path);
        // For the pointer and optional types used with this helper, a default Result is null or
        // none.
        return Result();
    }
}

std::optional<uint32_t> readValue(fw::FileHandle& file, size_t width, bool little)
{
    std::optional<fw::Data> data = file.readData(width);
    return data ? valueOf(*data, width, little) : std::nullopt;
}

} // namespace

// Leaves the handle at the start, so an earlier read position is lost. The answer -1 means the
// file could not be measured or rewound.
int64_t VQLJPEGParser::getFileLength(fw::FileHandle& file)
{
    std::optional<uint64_t> length = file.seekToEndOfFile();
    if (!length || !file.seek(0)) {
        return -1;
    }
    return static_cast<int64_t>(*length);
}

std::optional<uint8_t> VQLJPEGParser::readByteHexValue(fw::FileHandle& file)
{
    std::optional<uint32_t> value = readValue(file, 1, false);
    return value ? std::optional<uint8_t>(uint8_t(*value)) : std::nullopt;
}

// A lone last byte still gives a value, padded by valueOf; none comes only when nothing could be
// read.
std::optional<uint16_t> VQLJPEGParser::readTwoByteHexValue(fw::FileHandle& file, bool isLittleEndian)
{
    std::optional<uint32_t> value = readValue(file, 2, isLittleEndian);
    return value ? std::optional<uint16_t>(uint16_t(*value)) : std::nullopt;
}

std::optional<uint32_t> VQLJPEGParser::readFourByteHexValue(fw::FileHandle& file, bool isLittleEndian)
{
    return readValue(file, 4, isLittleEndian);
}

std::optional<uint16_t> VQLJPEGParser::readTwoByte(const fw::Data& data, bool isLittleEndian)
{
    std::optional<uint32_t> value = valueOf(data, 2, isLittleEndian);
    return value ? std::optional<uint16_t>(uint16_t(*value)) : std::nullopt;
}

std::optional<uint32_t> VQLJPEGParser::readFourByte(const fw::Data& data, bool isLittleEndian)
{
    return valueOf(data, 4, isLittleEndian);
}

std::optional<std::string> VQLJPEGParser::readFreefocusString(fw::FileHandle& file)
{
    std::optional<fw::Data> data = file.readData(9);
    // Nine bytes or nothing: unlike in the number readers, a short read is not padded.
    if (!data || data->length() != 9) {
        return std::nullopt;
    }
    return data->bytes();
}

std::shared_ptr<VQLMultiPictureObject> VQLJPEGParser::getFreefocusData(fw::FileHandle& file,
                                                                       std::optional<uint64_t> payloadLength)
{
    std::optional<uint64_t> start = file.offsetInFile();
    std::optional<uint64_t> length = file.seekToEndOfFile();
    if (!start || !length || !file.seek(*start)) {
        return nullptr;
    }
    // The deleter does nothing because the caller owns the handle. source is a local, so the
    // borrowed pointer is gone when this method returns.
    jpeg_walks::FileSource source(std::shared_ptr<fw::FileHandle>(&file, [](fw::FileHandle*) {}), *length);
    // The payload is compared with what is left of the file, so adding it to the start cannot
    // overflow. In a 1000-byte file read from 900, a payload of 50 ends at 950, while 200 or no
    // payload length ends at 1000.
    const uint64_t end =
        payloadLength && *payloadLength < *length - std::min(*start, *length) ? *start + *payloadLength : *length;
    std::shared_ptr<VQLMultiPictureObject> object = jpeg_walks::readFreefocus(source, *start, end);
    return object;
}

std::shared_ptr<VQLMultiPictureObject> VQLJPEGParser::getMPOfromFilePath(const std::string& path)
{
    return unlessOutOfMemory<std::shared_ptr<VQLMultiPictureObject>>(path, [&] {
        std::unique_ptr<jpeg_walks::FileSource> source = jpeg_walks::FileSource::open(path);
        return source ? jpeg_walks::readMPO(*source) : nullptr;
    });
}

std::optional<fw::ui::Image> VQLJPEGParser::getFirstJPEGfromFilePath(const std::string& path)
{
    return unlessOutOfMemory<std::optional<fw::ui::Image>>(path, [&] {
        std::unique_ptr<jpeg_walks::FileSource> source = jpeg_walks::FileSource::open(path);
        return source ? jpeg_walks::readFirstJPEG(*source) : std::nullopt;
    });
}

std::optional<fw::ui::Image> VQLJPEGParser::resizeImage(const fw::ui::Image& image, fw::ui::Size newSize)
{
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    const double scale = fw::ui::Screen::main().scale();
    const fw::ui::Rect rect = fw::ui::Rect::make(0, 0, newSize.width, newSize.height).integral();
    if (!bitmap || rect.isEmpty()) {
        return std::nullopt;
    }
    // newSize is in points and the context is made in pixels: 100 by 50 at scale 2 gives a bitmap
    // of 200 by 100.
    std::unique_ptr<fw::cg::BitmapContext> context =
        fw::cg::BitmapContext::make(static_cast<uint32_t>(std::lround(newSize.width * scale)),
                                    static_cast<uint32_t>(std::lround(newSize.height * scale)), scale, false);
    if (!context) {
        return std::nullopt;
    }
    context->setInterpolationQuality(fw::cg::InterpolationQuality::high);
    // Maps y to newSize.height - y, so for a height of 50 the rows 0 and 50 change places.
    context->concatCTM(fw::ui::AffineTransform{1, 0, 0, -1, 0, newSize.height});
    context->drawImage(*bitmap, rect);
    return fw::ui::Image::withBitmap(context->makeImage(), scale, 0);
}

// Calls completion once on each path and before returning, with the sound or with none. The result
// is true just when completion was given sound.
bool VQLJPEGParser::checkFileIsSoundPhoto2(const std::string& path,
                                           const std::function<void(const std::optional<fw::Data>&)>& completion)
{
    std::unique_ptr<jpeg_walks::FileSource> source = jpeg_walks::FileSource::open(path);
    if (!source) {
        completion(std::nullopt);
        return false;
    }
    const uint64_t length = source->length();
    VQLLOG("fileLength=%llu", static_cast<unsigned long long>(length));
    std::optional<uint64_t> start = jpeg_walks::soundStart(*source);
    if (!start) {
        completion(std::nullopt);
        return false;
    }
    // A sound photo's clip lasts seconds: a longer stream is no sound photo
    // of ours, and is not read whole into memory.
    if (length - *start > kMaxSoundBytes) {
        VQLLOG("sound of %llu bytes refused", static_cast<unsigned long long>(length - *start));
        completion(std::nullopt);
        return false;
    }
    std::optional<fw::Data> audio = unlessOutOfMemory<std::optional<fw::Data>>(path, [&]() -> std::optional<fw::Data> {
        // The clip runs from the 3gp header to the end of the file, so the closing marker that
        // soundStart checks is part of it. The subtraction cannot wrap, since soundStart answers
        // only offsets inside the file.
        std::string bytes(length - *start, '\0');
        // A short read gives none rather than a clip that ends in zeros.
        if (source->readAt(*start, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) != bytes.size()) {
            return std::nullopt;
        }
        return fw::Data(std::move(bytes));
    });
    completion(audio);
    return audio.has_value();
}
