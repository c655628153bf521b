// The JPEG encoder reports errors by longjmp: its function keeps only plain
// data in its frame and copies the result out after the library is done.
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "image_codec.h"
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

} // namespace

bool ImageCodec_EncodeJpeg(const RgbaImage& image, int quality, std::vector<uint8_t>* out)
{
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = JpegUseErrors(&errors, nullptr);
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    // The colours are multiplied by alpha: dropping alpha leaves the
    // picture as drawn over black.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(image.width) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const bool copied = CopyOut(buffer, size, out);
    free(buffer);
    return copied;
}

bool ImageCodec_EncodePng(const RgbaImage& image, std::vector<uint8_t>* out)
{
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return false;
    }
    try {
        bool opaque = true;
        for (size_t i = 3; i < image.pixels.size(); i += 4) {
            if (image.pixels[i] != 255) {
                opaque = false;
                break;
            }
        }
        // PNG keeps colours apart from alpha.
        std::vector<uint8_t> straight(image.pixels);
        if (!opaque) {
            for (size_t i = 0; i < straight.size(); i += 4) {
                const unsigned a = straight[i + 3];
                for (size_t c = 0; c < 3; c++) {
                    straight[i + c] =
                        a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (straight[i + c] * 255 + a / 2) / a));
                }
            }
        }
        png_image png;
        memset(&png, 0, sizeof(png));
        png.version = PNG_IMAGE_VERSION;
        png.width = image.width;
        png.height = image.height;
        png.format = PNG_FORMAT_RGBA;
        const png_int_32 stride = static_cast<png_int_32>(image.width) * 4;
        if (opaque) {
            // Each row written from its RGBA bytes would keep alpha: drop it.
            size_t o = 0;
            for (size_t i = 0; i < straight.size(); i += 4) {
                straight[o++] = straight[i];
                straight[o++] = straight[i + 1];
                straight[o++] = straight[i + 2];
            }
            png.format = PNG_FORMAT_RGB;
        }
        const png_int_32 rowStride = opaque ? static_cast<png_int_32>(image.width) * 3 : stride;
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
