/*
 * Fits a picture file into a box as JPEG or PNG bytes, and tells a file's type from its first
 * byte. resizeImage refuses a format it can't encode, reads the whole file into memory, has the
 * codec decode and scale it in one step, and encodes the pixels that come back. It logs every
 * failure and returns an empty optional for it, while guessImageType stays silent and answers with
 * the unknown type. No state is kept between calls.
 */
#include "image_transcode_helper.h"

#include <stdlib.h>

#include <string>

#include "file_utils.h"
#include "image_codec.h"
#include "log.h"
#include "vpl_fs.h"

namespace {

// Unsupported requests are refused before any decoding.
bool Encodable(ImageTranscodeFormat format)
{
    switch (format) {
    case IMAGE_FORMAT_JPEG:
    case IMAGE_FORMAT_PNG:
        return true;
    case IMAGE_FORMAT_TIFF:
        LOG_ERROR("Linux does not support such TIFF.");
        return false;
    case IMAGE_FORMAT_BMP:
        LOG_ERROR("Linux does not support such BMP.");
        return false;
    case IMAGE_FORMAT_GIF:
        LOG_ERROR("Linux does not support such GIF.");
        return false;
    default:
        LOG_ERROR("Unknown type - %d", format);
        return false;
    }
}

// Frees the file's bytes on whichever path leaves resizeImage; free does nothing with a null
// pointer, so an unfilled one is fine.
struct FileBytes {
    void* data = nullptr;
    ~FileBytes() { free(data); }
};

} // namespace

ImageTranscodeFormat ImageTranscodeHelper::guessImageType(const char* path)
{
    if (path == nullptr) {
        return IMAGE_FORMAT_UNKNOWN;
    }
    VPLFile_handle_t h = VPLFile_Open(path, VPLFILE_OPENFLAG_READONLY, 0);
    if (!VPLFile_IsValidHandle(h)) {
        return IMAGE_FORMAT_UNKNOWN;
    }
    uint8_t first = 0;
    ssize_t n;
    // A read broken off by a signal is tried again. An empty file gives 0 bytes and ends as
    // unknown below.
    do {
        n = VPLFile_Read(h, &first, 1);
    } while (n == VPL_ERR_INTR);
    VPLFile_Close(h);
    if (n != 1) {
        return IMAGE_FORMAT_UNKNOWN;
    }
    // One byte is a hint, not proof: a text that begins with B is taken for a BMP and fails later,
    // in the decoder.
    switch (first) {
    case 0xFF:
        return IMAGE_FORMAT_JPEG;
    case 0x89:
        return IMAGE_FORMAT_PNG;
    case 'I':
    case 'M':
        return IMAGE_FORMAT_TIFF;
    case 'B':
        return IMAGE_FORMAT_BMP;
    case 'G':
        return IMAGE_FORMAT_GIF;
    default:
        return IMAGE_FORMAT_UNKNOWN;
    }
}

std::optional<std::vector<uint8_t>> ImageTranscodeHelper::resizeImage(const char* path, uint32_t width, uint32_t height,
                                                                      ImageTranscodeFormat format)
{
    if (!Encodable(format)) {
        return std::nullopt;
    }
    FileBytes file;
    const int size = Util_ReadFile(path, &file.data, 0);
    RgbaImage picture;
    DecodeReport report;
    // A failed read and an empty file both give a size of 0 or less; they skip the decoder and are
    // logged like bytes that are no image.
    const DecodeStatus status =
        size <= 0 ? DecodeStatus::NotImage
                  : ImageCodec_DecodeToBox(static_cast<const uint8_t*>(file.data), static_cast<size_t>(size), width,
                                           height, &picture, &report);
    // The file's bytes go before the encoder needs memory of its own. The null keeps the
    // destructor from freeing them a second time.
    free(file.data);
    file.data = nullptr;
    switch (status) {
    case DecodeStatus::Ok:
        break;
    case DecodeStatus::NotImage:
        LOG_ERROR("Failed to open such image: %s", path);
        return std::nullopt;
    case DecodeStatus::EmptySize:
        LOG_ERROR("Failed to get original image size, org_width = %lu, org_height = %lu",
                  static_cast<unsigned long>(report.width), static_cast<unsigned long>(report.height));
        return std::nullopt;
    case DecodeStatus::NoTarget:
        LOG_ERROR("Failed to get image from context.");
        return std::nullopt;
    case DecodeStatus::TooLarge:
        LOG_ERROR("Image too large to draw: %llu x %llu pixels at the smallest scale that fits %u x %u: %s",
                  static_cast<unsigned long long>(report.decodedWidth),
                  static_cast<unsigned long long>(report.decodedHeight), width, height, path);
        return std::nullopt;
    }
    std::vector<uint8_t> encoded;
    // Encodable let only JPEG and PNG through, so what isn't JPEG here is PNG.
    const bool ok = format == IMAGE_FORMAT_JPEG ? ImageCodec_EncodeJpeg(picture, 100, &encoded)
                                                : ImageCodec_EncodePng(picture, &encoded);
    if (!ok) {
        LOG_ERROR("Failed to get image from context.");
        return std::nullopt;
    }
    return encoded;
}
