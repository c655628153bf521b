// Pictures made by the tests themselves with the image libraries: JPEG
// (with an optional EXIF block), PNG, GIF, TIFF and BMP bytes of a given
// picture, and a plain decode of JPEG and PNG results to check them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace zaz::test {

// Four bytes a pixel, red, green, blue and alpha (not multiplied).
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* at(uint32_t x, uint32_t y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Quarters in red (top left), green (top right), blue (bottom left) and
// white (bottom right): shows where a picture's corners went.
Picture Quarters(uint32_t width, uint32_t height);

// The tags of an EXIF block; empty texts and orientation 0 are left out.
struct ExifTags {
    int orientation = 0;
    std::string dateTime;          // main image
    std::string dateTimeOriginal;  // EXIF directory
    std::string dateTimeDigitized; // EXIF directory
};

// The block as a JPEG's APP1 segment holds it ("Exif\0\0" first).
std::string ExifBlock(const ExifTags& tags);

std::string EncodeJpeg(const Picture& p, int quality = 90, const std::string& exifBlock = std::string(),
                       bool progressive = false);
std::string EncodePng(const Picture& p);
// Up to 256 colours; the rest are mapped to the last.
std::string EncodeGif(const Picture& p);
// The tags' orientation (1 when 0) and DateTime go in the first directory,
// the other two in an EXIF directory.
std::string EncodeTiff(const Picture& p, const ExifTags& tags = ExifTags());
std::string EncodeBmp(const Picture& p);

enum class Format { Jpeg, Png, Other };
// The format of encoded bytes and, for JPEG and PNG, the decoded picture.
Format Decode(const std::string& bytes, Picture* out);

} // namespace zaz::test
