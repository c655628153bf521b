// The JPEG encoder reports errors by longjmp: its function keeps only plain
// data in its frame and copies the result out after the library is done.
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <new>

#include "image_codec.h"
#include "image_decoders.h"
#include "jpeg_errors.h"

namespace {

bool CopyOut(const unsigned char* data, size_t len, std::vector<uint8_t>* out) noexcept
{
    try {
        out->assign(data, data + len);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

constexpr uint64_t kJpegFirstBufferMax = 128u << 20;

J_COLOR_SPACE JpegInputSpaceOf(PixelLayout layout)
{
    if (layout == PixelLayout::Rgba) {
        return JCS_EXT_RGBX;
    }
    return std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
}

bool Packed(const RgbaImage& image)
{
    return image.width != 0 && image.height != 0 &&
           image.pixels.size() == static_cast<size_t>(image.width) * image.height * 4;
}

} // namespace

bool ImageCodec_EncodeJpeg(const RgbaImage& image, int quality, std::vector<uint8_t>* out)
{
    return Packed(image) &&
           ImageCodec_EncodeJpegRows(image.pixels.data(), image.width, image.height,
                                     static_cast<size_t>(image.width) * 4, PixelLayout::Rgba, quality, out);
}

bool ImageCodec_EncodePng(const RgbaImage& image, std::vector<uint8_t>* out)
{
    return Packed(image) && ImageCodec_EncodePngRows(image.pixels.data(), image.width, image.height,
                                                     static_cast<size_t>(image.width) * 4, PixelLayout::Rgba, out);
}

bool ImageCodec_EncodeJpegRows(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                               PixelLayout layout, int quality, std::vector<uint8_t>* out)
{
    if (pixels == nullptr || width == 0 || height == 0 || stride < static_cast<size_t>(width) * 4) {
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    // The library doubles a full buffer by copying it: one of a byte a
    // pixel holds a photo at the highest quality, and the pages it does not
    // use are never touched.
    // It never frees a buffer it was given.
    unsigned long size = static_cast<unsigned long>(std::min<uint64_t>(uint64_t{width} * height, kJpegFirstBufferMax));
    unsigned char* const first = static_cast<unsigned char*>(malloc(size));
    unsigned char* buffer = first;
    if (first == nullptr) {
        size = 0;
    }
    cinfo.err = JpegUseErrors(&errors, nullptr);
    if (setjmp(errors.jump) != 0) {
        // Only memory running out stops an encode; a larger buffer the
        // library made by then is out of reach.
        jpeg_destroy_compress(&cinfo);
        free(first);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    // The colours are multiplied by alpha: dropping alpha leaves the
    // picture as drawn over black.
    cinfo.input_components = 4;
    cinfo.in_color_space = JpegInputSpaceOf(layout);
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const bool copied = CopyOut(buffer, size, out);
    free(buffer);
    if (buffer != first) {
        free(first);
    }
    return copied;
}

bool ImageCodec_EncodePngRows(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelLayout layout,
                              std::vector<uint8_t>* out)
{
    if (pixels == nullptr || width == 0 || height == 0 || stride < static_cast<size_t>(width) * 4) {
        return false;
    }
    const ChannelOffsets c = ChannelsOf(layout);
    try {
        bool opaque = true;
        for (uint32_t y = 0; y < height && opaque; y++) {
            const uint8_t* p = pixels + y * stride;
            for (uint32_t x = 0; x < width; x++, p += 4) {
                if (p[c.alpha] != 255) {
                    opaque = false;
                    break;
                }
            }
        }
        // PNG keeps colours apart from alpha; an opaque picture is written
        // without it.
        const size_t channels = opaque ? 3 : 4;
        std::vector<uint8_t> straight(static_cast<size_t>(width) * height * channels);
        uint8_t* o = straight.data();
        for (uint32_t y = 0; y < height; y++) {
            const uint8_t* p = pixels + y * stride;
            for (uint32_t x = 0; x < width; x++, p += 4) {
                const unsigned a = p[c.alpha];
                const uint8_t rgb[3] = {p[c.red], p[c.green], p[c.blue]};
                for (uint8_t v : rgb) {
                    *o++ = opaque ? v : (a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (v * 255 + a / 2) / a)));
                }
                if (!opaque) {
                    *o++ = static_cast<uint8_t>(a);
                }
            }
        }
        png_image png;
        memset(&png, 0, sizeof(png));
        png.version = PNG_IMAGE_VERSION;
        png.width = width;
        png.height = height;
        png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
        const png_int_32 rowStride = static_cast<png_int_32>(static_cast<size_t>(width) * channels);
        png_alloc_size_t size = 0;
        if (png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), rowStride, nullptr) == 0) {
            png_image_free(&png);
            return false;
        }
        out->resize(size);
        if (png_image_write_to_memory(&png, out->data(), &size, 0, straight.data(), rowStride, nullptr) == 0) {
            png_image_free(&png);
            return false;
        }
        out->resize(size);
        png_image_free(&png);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
