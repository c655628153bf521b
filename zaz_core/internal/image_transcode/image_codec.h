// Decoding, fitting, scaling and encoding of pictures held in memory, for
// ImageTranscodeHelper (and its tests and fuzz target). Every decoder keeps
// its library's errors to itself and can run on any number of threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

// Four bytes a pixel (red, green, blue, alpha), rows packed, colours
// multiplied by their alpha.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

struct ImageSize {
    uint32_t width;
    uint32_t height;
};

// The largest picture (in pixels, at the scale it is decoded) that is
// decoded at all: a small file may declare far more than memory holds, and
// the decoder allocates for the declared size before it finds the data
// missing. 32 million pixels (128 MiB in RGBA) take any JPEG of up to two
// gigapixels into a thumbnail (decoded at an eighth of its sides) and a
// 100-megapixel one into the largest box (at half), and any other picture
// of a camera or a screen whole; a 20 KB file declaring 65,500 x 65,500
// (67 million pixels even at an eighth) is refused before anything is
// allocated for it.
constexpr uint64_t kImageMaxDecodedPixels = 32'000'000;

// The size a width x height picture takes in the box: unchanged when it
// fits, never enlarged; otherwise bound by the box's width or height,
// whichever the aspect ratios ask for. {0, 0} for an empty box.
ImageSize ImageCodec_FitToBox(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight);

enum class ImageKind { Unknown, Jpeg, Png, Gif, Tiff, Bmp };

// The kind of picture the bytes start with.
ImageKind ImageCodec_Sniff(const uint8_t* data, size_t len);

enum class DecodeStatus {
    Ok,
    NotImage,  // no known picture, or one too broken to read
    EmptySize, // a width or height of 0
    NoTarget,  // the fitted size is empty (an empty box)
    TooLarge,  // more than kImageMaxDecodedPixels at the chosen scale
};

// What a decode found, for the caller's log lines.
struct DecodeReport {
    uint32_t width = 0; // as stored in the file
    uint32_t height = 0;
    uint64_t decodedWidth = 0; // at the chosen scale
    uint64_t decodedHeight = 0;
};

// Decodes the picture, turns it upright by its orientation tag and scales
// it to the size that fits the box (a JPEG is decoded at the smallest DCT
// scale that keeps it at least that size).
DecodeStatus ImageCodec_DecodeToBox(const uint8_t* data, size_t len, uint32_t boxWidth, uint32_t boxHeight,
                                    RgbaImage* out, DecodeReport* report);

// The same, left as stored: the EXIF orientation (1 to 8; 1 without a tag)
// goes to `orientation` for a caller that keeps it beside the pixels.
DecodeStatus ImageCodec_DecodeToBoxAsStored(const uint8_t* data, size_t len, uint32_t boxWidth, uint32_t boxHeight,
                                            RgbaImage* out, int* orientation, DecodeReport* report);

// The order of a pixel's four bytes in memory: RGBA, or the 32-bit word
// with alpha in its top byte and blue in its bottom one that Cairo keeps
// (BGRA on a little-endian machine, ARGB on a big-endian one).
enum class PixelLayout { Rgba, Argb32 };

// Where a whole decode writes: called once with the picture's size, after
// its header has been read and before any pixel is decoded, it answers the
// first row and sets `stride` (at least width * 4 bytes). The decoder then
// writes every byte of each row's width * 4, so the rows need not be
// cleared. Null refuses the picture.
using PixelSink = std::function<uint8_t*(uint32_t width, uint32_t height, size_t* stride)>;

// A JPEG or PNG picture whole and as stored (neither scaled nor turned),
// straight into the rows the sink gives, colours multiplied by alpha; the
// EXIF orientation goes to `orientation`. NotImage for any other kind;
// TooLarge above kImageMaxDecodedPixels or when the sink refuses.
DecodeStatus ImageCodec_DecodeWholeInto(const uint8_t* data, size_t len, PixelLayout layout, const PixelSink& sink,
                                        int* orientation, DecodeReport* report);

// Area-averaging scale of a picture to width x height (each at least 1).
bool ImageCodec_Scale(const RgbaImage& in, uint32_t width, uint32_t height, RgbaImage* out);

// The picture as stored with an EXIF orientation (1 to 8), turned upright.
bool ImageCodec_Orient(const RgbaImage& in, int orientation, RgbaImage* out);

// The same move on rows of four-byte pixels in any byte order (each word
// moves whole, so RGBA and Cairo's words alike): the width x height picture
// at `in`, rows `inStride` bytes apart, turned upright by the EXIF
// orientation into `out`, whose rows are `outStride` bytes apart and hold
// the upright size (the sides swapped for 5 to 8). Every byte of each
// upright row's width * 4 is written; any other orientation copies the
// rows as they are. The two must not overlap.
void ImageCodec_OrientRows(const uint8_t* in, uint32_t width, uint32_t height, size_t inStride, int orientation,
                           uint8_t* out, size_t outStride);

// JPEG (quality 1-100; alpha is dropped, which leaves transparent parts
// black) and PNG (RGB when every pixel is opaque, RGBA otherwise).
bool ImageCodec_EncodeJpeg(const RgbaImage& image, int quality, std::vector<uint8_t>* out);
bool ImageCodec_EncodePng(const RgbaImage& image, std::vector<uint8_t>* out);

// The same from rows `stride` bytes apart in `layout`, read where they are.
bool ImageCodec_EncodeJpegRows(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                               PixelLayout layout, int quality, std::vector<uint8_t>* out);
bool ImageCodec_EncodePngRows(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelLayout layout,
                              std::vector<uint8_t>* out);
