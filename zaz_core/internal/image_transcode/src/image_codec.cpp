#include "image_codec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string.h>

#include <algorithm>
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

namespace {

// Where the upright picture's pixels come from in the stored rows: its
// pixel (x, y) is the stored word at origin + x * stepX + y * stepY bytes.
struct OrientWalk {
    ptrdiff_t origin;
    ptrdiff_t stepX;
    ptrdiff_t stepY;
};

OrientWalk OrientWalkFor(int orientation, uint32_t width, uint32_t height, size_t stride)
{
    const ptrdiff_t px = 4;
    const auto row = static_cast<ptrdiff_t>(stride);
    const ptrdiff_t right = (static_cast<ptrdiff_t>(width) - 1) * px;
    const ptrdiff_t bottom = (static_cast<ptrdiff_t>(height) - 1) * row;
    switch (orientation) {
    case 2: // mirrored
        return {right, -px, row};
    case 3: // half a turn
        return {bottom + right, -px, -row};
    case 4: // mirrored upside down
        return {bottom, px, -row};
    case 5: // across the main diagonal
        return {0, row, px};
    case 6: // stored a quarter turn to the left
        return {bottom, -row, px};
    case 7: // across the other diagonal
        return {bottom + right, -row, -px};
    case 8: // stored a quarter turn to the right
        return {right, row, -px};
    default:
        return {0, px, row};
    }
}

// Four upright rows of a quarter turn from `left` to `right`: each stored
// row holds four neighbouring words of one upright column (in reverse when
// the rows step back), so four of them are read at once and the 4 x 4
// square is turned in registers into four upright rows. Answers where the
// columns left over start.
template <bool kBack>
uint32_t TurnFourRows(const uint8_t* src, ptrdiff_t stepX, uint32_t left, uint32_t right, uint8_t* row0,
                      size_t outStride)
{
    uint32_t x = left;
#if defined(__SSE2__)
    const uint8_t* at = kBack ? src - 12 : src;
    for (; x + 4 <= right; x += 4, at += 4 * stepX) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + stepX));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * stepX));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3 * stepX));
        if (kBack) {
            a = _mm_shuffle_epi32(a, 0x1b);
            b = _mm_shuffle_epi32(b, 0x1b);
            c = _mm_shuffle_epi32(c, 0x1b);
            d = _mm_shuffle_epi32(d, 0x1b);
        }
        const __m128i ab0 = _mm_unpacklo_epi32(a, b); // a0 b0 a1 b1
        const __m128i ab1 = _mm_unpackhi_epi32(a, b); // a2 b2 a3 b3
        const __m128i cd0 = _mm_unpacklo_epi32(c, d);
        const __m128i cd1 = _mm_unpackhi_epi32(c, d);
        uint8_t* out = row0 + static_cast<size_t>(x) * 4;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(ab0, cd0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + outStride), _mm_unpackhi_epi64(ab0, cd0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * outStride), _mm_unpacklo_epi64(ab1, cd1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * outStride), _mm_unpackhi_epi64(ab1, cd1));
    }
#else
    (void)src;
    (void)stepX;
    (void)right;
    (void)row0;
    (void)outStride;
#endif
    return x;
}

} // namespace

void ImageCodec_OrientRows(const uint8_t* in, uint32_t width, uint32_t height, size_t inStride, int orientation,
                           uint8_t* out, size_t outStride)
{
    if (width == 0 || height == 0) {
        return;
    }
    const bool quarter = orientation >= 5 && orientation <= 8;
    const uint32_t outWidth = quarter ? height : width;
    const uint32_t outHeight = quarter ? width : height;
    const OrientWalk walk = OrientWalkFor(orientation, width, height, inStride);
    const uint8_t* from = in + walk.origin;
    // A quarter turn reads the stored picture down its columns: it goes in
    // square blocks, so that the stored rows a block reads stay in the cache
    // while the block's upright rows are written whole (64 keeps more of
    // each stored row in the cache than 32 and turns a 12-megapixel picture
    // about a fifth faster), four upright rows at a time where the
    // processor turns 4 x 4 squares in its registers. A row that keeps its
    // direction is one copy.
    constexpr uint32_t kBlock = 64;
    const uint32_t block = quarter ? kBlock : outWidth;
    for (uint32_t top = 0; top < outHeight; top += block) {
        const uint32_t bottom = std::min(outHeight, top + block);
        for (uint32_t left = 0; left < outWidth; left += block) {
            const uint32_t right = std::min(outWidth, left + block);
            uint32_t y = top;
            if (quarter) {
                for (; y + 4 <= bottom; y += 4) {
                    uint8_t* row0 = out + y * outStride;
                    const uint8_t* src =
                        from + static_cast<ptrdiff_t>(left) * walk.stepX + static_cast<ptrdiff_t>(y) * walk.stepY;
                    const uint32_t done = walk.stepY > 0
                                              ? TurnFourRows<false>(src, walk.stepX, left, right, row0, outStride)
                                              : TurnFourRows<true>(src, walk.stepX, left, right, row0, outStride);
                    for (uint32_t j = 0; j < 4; ++j) {
                        const uint8_t* word = src + static_cast<ptrdiff_t>(done - left) * walk.stepX + j * walk.stepY;
                        for (uint32_t x = done; x < right; ++x, word += walk.stepX) {
                            memcpy(row0 + j * outStride + static_cast<size_t>(x) * 4, word, 4);
                        }
                    }
                }
            }
            for (; y < bottom; ++y) {
                uint8_t* row = out + y * outStride;
                const uint8_t* src =
                    from + static_cast<ptrdiff_t>(left) * walk.stepX + static_cast<ptrdiff_t>(y) * walk.stepY;
                if (walk.stepX == 4) {
                    memcpy(row + static_cast<size_t>(left) * 4, src, static_cast<size_t>(right - left) * 4);
                    continue;
                }
                for (uint32_t x = left; x < right; ++x, src += walk.stepX) {
                    memcpy(row + static_cast<size_t>(x) * 4, src, 4);
                }
            }
        }
    }
}

bool ImageCodec_Orient(const RgbaImage& in, int orientation, RgbaImage* out)
{
    if (orientation < 2 || orientation > 8) {
        *out = in;
        return true;
    }
    const bool turned = orientation >= 5;
    RgbaImage result;
    if (!AllocateImage(&result, turned ? in.height : in.width, turned ? in.width : in.height)) {
        return false;
    }
    ImageCodec_OrientRows(in.pixels.data(), in.width, in.height, static_cast<size_t>(in.width) * 4, orientation,
                          result.pixels.data(), static_cast<size_t>(result.width) * 4);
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
