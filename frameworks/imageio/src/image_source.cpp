// Image sources: the type, size and EXIF tags of a picture from its header,
// and its pixels whole or as a thumbnail. Every size and length in the
// header is checked against the bytes there are; a picture above the pixel
// limit is never decoded.
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstring>

#include "exif_reader.h"
#include "file_url.h"
#include "fw_file.h"
#include "fw_imageio.h"
#include "byte_order.h"
#include "image_codec.h"

namespace fw::imageio {

struct ImageSource::Impl {
    fw::Data data;
    ImageKind kind = ImageKind::Unknown;
    bool multiPicture = false;
    // The header's size; 0 when the header does not read.
    uint32_t width = 0;
    uint32_t height = 0;
    int orientation = 1;
    fw::Dictionary properties;
    // The EXIF block's own thumbnail (a JPEG), when it has one.
    fw::Data embeddedThumbnail;
};

namespace {

using bytes::be16;
using bytes::be32;
using bytes::le16;
using bytes::le32;

// The JPEG's segments up to its scan: the frame's size and whether a
// multi-picture (MPF) segment is there.
void readJpegHeader(const uint8_t* d, size_t len, ImageSource::Impl* impl)
{
    size_t p = 2;
    while (p + 4 <= len) {
        if (d[p] != 0xFF) {
            return; // not a marker where one must be
        }
        const uint8_t marker = d[p + 1];
        if (marker == 0xFF) {
            p++; // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            p += 2; // markers without a length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return;
        }
        const size_t length = be16(d + p + 2);
        if (length < 2 || length > len - p - 2) {
            return;
        }
        const uint8_t* body = d + p + 4;
        const size_t bodyLength = length - 2;
        if (marker == 0xE2 && bodyLength >= 4 && std::memcmp(body, "MPF\0", 4) == 0) {
            impl->multiPicture = true;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && impl->width == 0 && bodyLength >= 5) {
            impl->height = be16(body + 1);
            impl->width = be16(body + 3);
            if (impl->width == 0 || impl->height == 0) {
                impl->width = impl->height = 0;
            }
        }
        p += 2 + length;
    }
}

void readPngHeader(const uint8_t* d, size_t len, ImageSource::Impl* impl)
{
    // The signature, then the IHDR chunk of 13 bytes.
    if (len < 8 + 8 + 13 || be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) {
        return;
    }
    const uint32_t w = be32(d + 16);
    const uint32_t h = be32(d + 20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
        return;
    }
    impl->width = w;
    impl->height = h;
}

void readGifHeader(const uint8_t* d, size_t len, ImageSource::Impl* impl)
{
    if (len < 10 || le16(d + 6) == 0 || le16(d + 8) == 0) {
        return;
    }
    impl->width = le16(d + 6);
    impl->height = le16(d + 8);
}

void readBmpHeader(const uint8_t* d, size_t len, ImageSource::Impl* impl)
{
    if (len < 18) {
        return;
    }
    const uint32_t infoSize = le32(d + 14);
    int64_t w = 0;
    int64_t h = 0;
    if (infoSize == 12 && len >= 26) {
        w = le16(d + 18);
        h = le16(d + 20);
    } else if (infoSize >= 40 && len >= 26) {
        w = static_cast<int32_t>(le32(d + 18));
        h = static_cast<int32_t>(le32(d + 22));
        h = h < 0 ? -h : h; // rows top-down
    }
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
        return;
    }
    impl->width = static_cast<uint32_t>(w);
    impl->height = static_cast<uint32_t>(h);
}

// Printable text of at most 255 bytes, valid UTF-8: what a tag may carry
// into the properties.
std::optional<std::string> cleanText(const char* text, size_t max)
{
    std::string s(text, strnlen(text, max));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.pop_back();
    }
    if (s.empty() || s.size() > 255 || !fw::isValidUtf8(s)) {
        return std::nullopt;
    }
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    return s;
}

std::optional<std::string> exifText(ExifData* data, ExifIfd ifd, ExifTag tag)
{
    if (data->ifd[ifd] == nullptr) {
        return std::nullopt;
    }
    ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr || e->size == 0) {
        return std::nullopt;
    }
    return cleanText(reinterpret_cast<const char*>(e->data), e->size);
}

void readJpegExif(ImageSource::Impl* impl)
{
    ExifDataPtr exif = ExifReader_FromMemory(impl->data.data(), impl->data.length());
    if (!exif) {
        return;
    }
    ExifData* ed = exif.get();
    impl->orientation = ExifReader_Orientation(ed);
    fw::Dictionary exifTags;
    if (auto t = exifText(ed, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL)) {
        exifTags[kImagePropertyExifDateTimeOriginal] = *t;
    }
    if (auto t = exifText(ed, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED)) {
        exifTags[kImagePropertyExifDateTimeDigitized] = *t;
    }
    fw::Dictionary tiffTags;
    if (auto t = exifText(ed, EXIF_IFD_0, EXIF_TAG_MAKE)) {
        tiffTags[kImagePropertyTIFFMake] = *t;
    }
    if (auto t = exifText(ed, EXIF_IFD_0, EXIF_TAG_MODEL)) {
        tiffTags[kImagePropertyTIFFModel] = *t;
    }
    if (ed->ifd[EXIF_IFD_0] != nullptr && exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
        tiffTags[kImagePropertyTIFFOrientation] = impl->orientation;
    }
    if (!exifTags.empty()) {
        impl->properties[kImagePropertyExifDictionary] = std::move(exifTags);
    }
    if (!tiffTags.empty()) {
        impl->properties[kImagePropertyTIFFDictionary] = std::move(tiffTags);
    }
    if (ed->data != nullptr && ed->size > 0 && ImageCodec_Sniff(ed->data, ed->size) == ImageKind::Jpeg) {
        impl->embeddedThumbnail = fw::Data(ed->data, ed->size);
    }
}

void readTiffHeader(ImageSource::Impl* impl)
{
    TiffByteSource source = ExifReader_MemorySource(impl->data.data(), impl->data.length());
    TIFF* tif = ExifReader_OpenTiff("image", &source);
    if (tif == nullptr) {
        return;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 && w > 0 &&
        h > 0) {
        impl->width = w;
        impl->height = h;
    }
    fw::Dictionary tiffTags;
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) == 1) {
        impl->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
        tiffTags[kImagePropertyTIFFOrientation] = impl->orientation;
    }
    char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_MAKE, &text) == 1 && text != nullptr) {
        if (auto t = cleanText(text, 4096)) {
            tiffTags[kImagePropertyTIFFMake] = *t;
        }
    }
    text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_MODEL, &text) == 1 && text != nullptr) {
        if (auto t = cleanText(text, 4096)) {
            tiffTags[kImagePropertyTIFFModel] = *t;
        }
    }
    if (!tiffTags.empty()) {
        impl->properties[kImagePropertyTIFFDictionary] = std::move(tiffTags);
    }
    TIFFClose(tif);
}

std::optional<fw::cg::Bitmap> toBitmap(const RgbaImage& image)
{
    return fw::cg::Bitmap::fromPremultipliedRGBA(image.width, image.height, image.pixels);
}

// The picture decoded into a square box of `maxPixelSize` (0: whole), at
// the smallest reduced scale that still covers it, then scaled down by area
// averaging; turned upright when asked. `expectWidth` and `expectHeight`,
// when not 0, are what the header said: a decoder that finds another size
// in the data has a header that lies.
std::optional<fw::cg::Bitmap> decode(const fw::Data& data, uint32_t maxPixelSize, int orientation, bool transform,
                                     uint32_t expectWidth, uint32_t expectHeight)
{
    const uint32_t box = maxPixelSize > 0 ? maxPixelSize : UINT32_MAX;
    RgbaImage pixels;
    int stored = 1;
    DecodeReport report;
    if (ImageCodec_DecodeToBoxAsStored(data.data(), data.length(), box, box, &pixels, &stored, &report) !=
        DecodeStatus::Ok) {
        return std::nullopt;
    }
    if (expectWidth != 0 && (report.width != expectWidth || report.height != expectHeight)) {
        return std::nullopt;
    }
    if (transform && orientation != 1) {
        RgbaImage upright;
        if (!ImageCodec_Orient(pixels, orientation, &upright)) {
            return std::nullopt;
        }
        return toBitmap(upright);
    }
    return toBitmap(pixels);
}

// The picture whole and as stored, decoded straight into the bitmap's
// rows. `width` and `height` are what the header said: a decoder that finds
// another size in the data has a header that lies.
std::optional<fw::cg::Bitmap> decodeWhole(const fw::Data& data, uint32_t width, uint32_t height)
{
    std::optional<fw::cg::BitmapWriter> writer;
    const PixelSink sink = [&](uint32_t decodedWidth, uint32_t decodedHeight, size_t* stride) -> uint8_t* {
        if (decodedWidth != width || decodedHeight != height) {
            return nullptr;
        }
        writer = fw::cg::BitmapWriter::make(width, height);
        if (!writer) {
            return nullptr;
        }
        *stride = writer->stride();
        return writer->rows();
    };
    int orientation = 1;
    if (ImageCodec_DecodeWholeInto(data.data(), data.length(), PixelLayout::Argb32, sink, &orientation, nullptr) !=
            DecodeStatus::Ok ||
        !writer) {
        return std::nullopt;
    }
    return writer->finish();
}

} // namespace

std::optional<ImageSource> ImageSource::fromData(const fw::Data& data)
{
    if (data.empty() || data.length() > kImageSourceMaxBytes) {
        return std::nullopt;
    }
    auto impl = std::make_shared<Impl>();
    impl->data = data;
    const uint8_t* d = impl->data.data();
    const size_t len = impl->data.length();
    impl->kind = ImageCodec_Sniff(d, len);
    switch (impl->kind) {
    case ImageKind::Jpeg:
        readJpegHeader(d, len, impl.get());
        readJpegExif(impl.get());
        break;
    case ImageKind::Png:
        readPngHeader(d, len, impl.get());
        break;
    case ImageKind::Gif:
        readGifHeader(d, len, impl.get());
        break;
    case ImageKind::Bmp:
        readBmpHeader(d, len, impl.get());
        break;
    case ImageKind::Tiff:
        readTiffHeader(impl.get());
        break;
    case ImageKind::Unknown:
        break;
    }
    if (impl->width != 0) {
        impl->properties[kImagePropertyPixelWidth] = impl->width;
        impl->properties[kImagePropertyPixelHeight] = impl->height;
        impl->properties[kImagePropertyOrientation] = impl->orientation;
    } else {
        impl->properties.clear();
        impl->embeddedThumbnail = fw::Data();
    }
    return ImageSource(std::move(impl));
}

std::optional<ImageSource> ImageSource::fromURL(const fw::URL& fileURL)
{
    // The size first: a file above the limit is refused before any of it
    // is read.
    uint64_t size = 0;
    std::shared_ptr<fw::FileHandle> file = openFileURL(fileURL, &size);
    if (!file || size > kImageSourceMaxBytes) {
        return std::nullopt;
    }
    std::optional<fw::Data> data = file->readData(static_cast<size_t>(size));
    if (!data) {
        return std::nullopt;
    }
    return fromData(*data);
}

std::optional<UniformType> ImageSource::type() const
{
    switch (impl_->kind) {
    case ImageKind::Jpeg:
        return impl_->multiPicture ? UniformType::mpo() : UniformType::jpeg();
    case ImageKind::Png:
        return UniformType::png();
    case ImageKind::Gif:
        return UniformType::gif();
    case ImageKind::Bmp:
        return UniformType::bmp();
    case ImageKind::Tiff:
        return UniformType::tiff();
    case ImageKind::Unknown:
        break;
    }
    return std::nullopt;
}

size_t ImageSource::count() const { return impl_->width != 0 ? 1 : 0; }

fw::Dictionary ImageSource::propertiesAtIndex(size_t index) const
{
    return index < count() ? impl_->properties : fw::Dictionary();
}

namespace {

bool decodable(const ImageSource::Impl& impl)
{
    return (impl.kind == ImageKind::Jpeg || impl.kind == ImageKind::Png) && impl.width != 0 &&
           static_cast<uint64_t>(impl.width) * impl.height <= kImageSourceMaxPixels;
}

} // namespace

std::optional<fw::cg::Bitmap> ImageSource::imageAtIndex(size_t index) const
{
    if (index >= count() || !decodable(*impl_)) {
        return std::nullopt;
    }
    return decodeWhole(impl_->data, impl_->width, impl_->height);
}

std::optional<fw::cg::Bitmap> ImageSource::thumbnailAtIndex(size_t index, const ThumbnailOptions& options) const
{
    if (index >= count()) {
        return std::nullopt;
    }
    if (!options.createAlways && !impl_->embeddedThumbnail.empty()) {
        // The thumbnail is stored the way the picture is: the picture's
        // orientation turns it too.
        if (auto thumbnail = decode(impl_->embeddedThumbnail, options.maxPixelSize, impl_->orientation,
                                    options.transform, 0, 0)) {
            return thumbnail;
        }
    }
    if (!options.createAlways && !options.createIfAbsent) {
        return std::nullopt;
    }
    if (!decodable(*impl_)) {
        return std::nullopt;
    }
    return decode(impl_->data, options.maxPixelSize, impl_->orientation, options.transform, impl_->width,
                  impl_->height);
}

const fw::Data& ImageSource::data() const { return impl_->data; }

} // namespace fw::imageio
