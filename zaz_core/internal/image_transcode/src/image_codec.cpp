#include "image_codec.h"

#include <string.h>

#include <cmath>
#include <new>

#include "exif_reader.h"
#include "image_decoders.h"

ImageSize ImageCodec_FitToBox(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight)
{
    if (boxWidth == 0 || boxHeight == 0 || width == 0 || height == 0) {
        return {0, 0};
    }
    if (width <= boxWidth && height <= boxHeight) {
        return {width, height};
    }
    const double aspect = static_cast<double>(height) / width;
    const double boxAspect = static_cast<double>(boxHeight) / boxWidth;
    double w;
    double h;
    if (aspect < boxAspect || (aspect == boxAspect && aspect < 1)) {
        w = boxWidth;
        h = boxWidth * aspect;
    } else {
        w = boxHeight / aspect;
        h = boxHeight;
    }
    // The computed side is rounded to whole pixels; a sliver keeps one.
    auto whole = [](double v) { return static_cast<uint32_t>(std::max(1.0, std::round(v))); };
    return {whole(w), whole(h)};
}

ImageKind ImageCodec_Sniff(const uint8_t* d, size_t len)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (len >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        return ImageKind::Jpeg;
    }
    if (len >= 8 && memcmp(d, kPng, 8) == 0) {
        return ImageKind::Png;
    }
    if (len >= 6 && (memcmp(d, "GIF87a", 6) == 0 || memcmp(d, "GIF89a", 6) == 0)) {
        return ImageKind::Gif;
    }
    if (ExifReader_IsTiff(d, len)) {
        return ImageKind::Tiff;
    }
    if (len >= 2 && d[0] == 'B' && d[1] == 'M') {
        return ImageKind::Bmp;
    }
    return ImageKind::Unknown;
}

namespace {

// For each output position, the input positions it covers and their shares.
struct Taps {
    std::vector<uint32_t> first; // per output: first input index
    std::vector<uint32_t> count; // per output: number of inputs
    std::vector<float> weights;  // per output: count weights, at offset[i]
    std::vector<size_t> offset;
};

Taps MakeTaps(uint32_t in, uint32_t out)
{
    Taps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    const double scale = static_cast<double>(in) / out;
    for (uint32_t o = 0; o < out; o++) {
        double lo = o * scale;
        double hi = lo + scale;
        if (scale < 1) {
            // Enlarging: each output takes the input pixel it falls in.
            lo = std::floor((o + 0.5) * scale);
            hi = lo + 1;
        }
        uint32_t a = static_cast<uint32_t>(std::floor(lo));
        uint32_t b = static_cast<uint32_t>(std::ceil(hi));
        if (b > in) {
            b = in;
        }
        if (a >= b) {
            a = b - 1;
        }
        t.first[o] = a;
        t.count[o] = b - a;
        t.offset[o] = t.weights.size();
        double sum = 0;
        for (uint32_t i = a; i < b; i++) {
            const double w = std::min<double>(hi, i + 1) - std::max<double>(lo, i);
            t.weights.push_back(static_cast<float>(w > 0 ? w : 0));
            sum += w > 0 ? w : 0;
        }
        for (uint32_t k = 0; k < b - a; k++) {
            t.weights[t.offset[o] + k] = sum > 0 ? static_cast<float>(t.weights[t.offset[o] + k] / sum) : 0.0f;
        }
    }
    return t;
}

} // namespace

bool ImageCodec_Scale(const RgbaImage& in, uint32_t width, uint32_t height, RgbaImage* out)
{
    if (width == 0 || height == 0 || in.width == 0 || in.height == 0) {
        return false;
    }
    if (width == in.width && height == in.height) {
        *out = in;
        return true;
    }
    try {
        const Taps tx = MakeTaps(in.width, width);
        const Taps ty = MakeTaps(in.height, height);
        RgbaImage result;
        if (!AllocateImage(&result, width, height)) {
            return false;
        }
        // One output row at a time: the input rows it covers are summed down
        // into one row of floats, which is then summed across. Only that row
        // is held besides the two pictures.
        const size_t inFloats = static_cast<size_t>(in.width) * 4;
        std::vector<float> column(inFloats);
        for (uint32_t y = 0; y < height; y++) {
            std::fill(column.begin(), column.end(), 0.0f);
            const float* wy = ty.weights.data() + ty.offset[y];
            for (uint32_t k = 0; k < ty.count[y]; k++) {
                const uint8_t* src = in.pixels.data() + static_cast<size_t>(ty.first[y] + k) * inFloats;
                const float wk = wy[k];
                for (size_t i = 0; i < inFloats; i++) {
                    column[i] += wk * src[i];
                }
            }
            uint8_t* dst = result.pixels.data() + static_cast<size_t>(y) * width * 4;
            for (uint32_t x = 0; x < width; x++) {
                float acc[4] = {0, 0, 0, 0};
                const float* p = column.data() + static_cast<size_t>(tx.first[x]) * 4;
                const float* wx = tx.weights.data() + tx.offset[x];
                for (uint32_t k = 0; k < tx.count[x]; k++, p += 4) {
                    acc[0] += wx[k] * p[0];
                    acc[1] += wx[k] * p[1];
                    acc[2] += wx[k] * p[2];
                    acc[3] += wx[k] * p[3];
                }
                for (int c = 0; c < 4; c++) {
                    const float v = acc[c] + 0.5f;
                    dst[x * 4 + c] = static_cast<uint8_t>(v >= 255.0f ? 255 : (v <= 0.0f ? 0 : v));
                }
            }
        }
        *out = std::move(result);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ImageCodec_Orient(const RgbaImage& in, int orientation, RgbaImage* out)
{
    if (orientation < 2 || orientation > 8) {
        *out = in;
        return true;
    }
    const bool turned = orientation >= 5;
    const uint32_t w = turned ? in.height : in.width;
    const uint32_t h = turned ? in.width : in.height;
    RgbaImage result;
    if (!AllocateImage(&result, w, h)) {
        return false;
    }
    const uint32_t* src = reinterpret_cast<const uint32_t*>(in.pixels.data());
    uint32_t* dst = reinterpret_cast<uint32_t*>(result.pixels.data());
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            // The stored pixel that shows at (x, y) of the upright picture.
            uint32_t sx = x;
            uint32_t sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = w - 1 - x;
                break;
            case 7:
                sx = h - 1 - y;
                sy = w - 1 - x;
                break;
            case 8:
                sx = h - 1 - y;
                sy = x;
                break;
            }
            dst[static_cast<size_t>(y) * w + x] = src[static_cast<size_t>(sy) * in.width + sx];
        }
    }
    *out = std::move(result);
    return true;
}

namespace {

// JPEG and PNG into the target's rows; the other kinds into `packed`, or
// none without it.
DecodeStatus DecodeAnyKind(const uint8_t* data, size_t len, DecodePlan* plan, const DecodeTarget& target,
                           RgbaImage* packed)
{
    const ImageKind kind = ImageCodec_Sniff(data, len);
    if (kind == ImageKind::Jpeg) {
        return DecodeJpeg(data, len, plan, target);
    }
    if (kind == ImageKind::Png) {
        return DecodePng(data, len, plan, target);
    }
    if (packed == nullptr) {
        return DecodeStatus::NotImage;
    }
    switch (kind) {
    case ImageKind::Gif:
        return DecodeGif(data, len, plan, packed);
    case ImageKind::Tiff:
        return DecodeTiff(data, len, plan, packed);
    case ImageKind::Bmp:
        return DecodeBmp(data, len, plan, packed);
    case ImageKind::Jpeg:
    case ImageKind::Png:
    case ImageKind::Unknown:
        break;
    }
    return DecodeStatus::NotImage;
}

} // namespace

DecodeStatus ImageCodec_DecodeToBoxAsStored(const uint8_t* data, size_t len, uint32_t boxWidth, uint32_t boxHeight,
                                            RgbaImage* out, int* orientation, DecodeReport* report)
{
    DecodeReport unused;
    DecodePlan plan(boxWidth, boxHeight, report != nullptr ? report : &unused);
    RgbaImage decoded;
    const PixelSink packed = [&decoded](uint32_t width, uint32_t height, size_t* stride) -> uint8_t* {
        *stride = static_cast<size_t>(width) * 4;
        return AllocateImage(&decoded, width, height) ? decoded.pixels.data() : nullptr;
    };
    const DecodeStatus status = DecodeAnyKind(data, len, &plan, DecodeTarget{PixelLayout::Rgba, &packed}, &decoded);
    if (status != DecodeStatus::Ok) {
        return status;
    }
    RgbaImage scaled;
    if (decoded.width == plan.targetWidth() && decoded.height == plan.targetHeight()) {
        scaled = std::move(decoded);
    } else if (!ImageCodec_Scale(decoded, plan.targetWidth(), plan.targetHeight(), &scaled)) {
        return DecodeStatus::TooLarge;
    }
    *out = std::move(scaled);
    *orientation = plan.orientation();
    return DecodeStatus::Ok;
}

DecodeStatus ImageCodec_DecodeWholeInto(const uint8_t* data, size_t len, PixelLayout layout, const PixelSink& sink,
                                        int* orientation, DecodeReport* report)
{
    DecodeReport unused;
    // No box: the plan keeps the stored size, and a JPEG decodes at full
    // scale.
    DecodePlan plan(UINT32_MAX, UINT32_MAX, report != nullptr ? report : &unused);
    const DecodeStatus status = DecodeAnyKind(data, len, &plan, DecodeTarget{layout, &sink}, nullptr);
    if (status == DecodeStatus::Ok) {
        *orientation = plan.orientation();
    }
    return status;
}

DecodeStatus ImageCodec_DecodeToBox(const uint8_t* data, size_t len, uint32_t boxWidth, uint32_t boxHeight,
                                    RgbaImage* out, DecodeReport* report)
{
    RgbaImage stored;
    int orientation = 1;
    DecodeStatus status = ImageCodec_DecodeToBoxAsStored(data, len, boxWidth, boxHeight, &stored, &orientation, report);
    if (status != DecodeStatus::Ok) {
        return status;
    }
    if (orientation == 1) {
        *out = std::move(stored);
    } else if (!ImageCodec_Orient(stored, orientation, out)) {
        return DecodeStatus::TooLarge;
    }
    return DecodeStatus::Ok;
}
