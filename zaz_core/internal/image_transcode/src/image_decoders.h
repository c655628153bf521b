// The decoders behind ImageCodec_DecodeToBox, one a format, and the plan
// they share: the sizes that follow from the header and the box.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "image_codec.h"

class DecodePlan {
public:
    DecodePlan(uint32_t boxWidth, uint32_t boxHeight, DecodeReport* report)
        : boxWidth_(boxWidth), boxHeight_(boxHeight), report_(report)
    {
    }

    // The stored size and orientation from the header: fixes the target
    // size (in the stored orientation) the decoded picture must cover.
    DecodeStatus Plan(uint32_t width, uint32_t height, int orientation);
    // Called before the decoder allocates for the picture at the scale it
    // chose.
    DecodeStatus CheckDecodedSize(uint64_t width, uint64_t height);

    uint32_t targetWidth() const { return targetWidth_; }
    uint32_t targetHeight() const { return targetHeight_; }
    int orientation() const { return orientation_; }

private:
    uint32_t boxWidth_;
    uint32_t boxHeight_;
    DecodeReport* report_;
    uint32_t targetWidth_ = 0;
    uint32_t targetHeight_ = 0;
    int orientation_ = 1;
};

// Where a decoder that can write any layout into any rows puts the picture.
struct DecodeTarget {
    PixelLayout layout = PixelLayout::Rgba;
    const PixelSink* sink = nullptr;
};

// The target's rows for the size; null when it refuses or memory runs out.
uint8_t* TargetRows(const DecodeTarget& target, uint32_t width, uint32_t height, size_t* stride) noexcept;

// Where the channels of a pixel are in `layout`.
struct ChannelOffsets {
    int red;
    int green;
    int blue;
    int alpha;
};
ChannelOffsets ChannelsOf(PixelLayout layout);

// Each decodes the whole picture (a JPEG at its chosen DCT scale) in the
// stored orientation, colours multiplied by alpha.
DecodeStatus DecodeJpeg(const uint8_t* data, size_t len, DecodePlan* plan, const DecodeTarget& target);
DecodeStatus DecodePng(const uint8_t* data, size_t len, DecodePlan* plan, const DecodeTarget& target);
DecodeStatus DecodeGif(const uint8_t* data, size_t len, DecodePlan* plan, RgbaImage* out);
DecodeStatus DecodeTiff(const uint8_t* data, size_t len, DecodePlan* plan, RgbaImage* out);
DecodeStatus DecodeBmp(const uint8_t* data, size_t len, DecodePlan* plan, RgbaImage* out);

// Sizes the picture's pixels; false when memory runs out.
bool AllocateImage(RgbaImage* image, uint32_t width, uint32_t height) noexcept;

// Multiplies each colour by its alpha (nothing to do for opaque pixels).
void PremultiplyAlpha(RgbaImage* image);
void PremultiplyAlphaRows(uint8_t* rows, uint32_t width, uint32_t height, size_t stride, PixelLayout layout);

// stb_image's BMP decoder, compiled alone (stb_bmp.c).
extern "C" {
int ZazStbBmp_Info(const uint8_t* data, int len, int* width, int* height);
uint8_t* ZazStbBmp_LoadRgba(const uint8_t* data, int len, int* width, int* height);
void ZazStbBmp_Free(uint8_t* pixels);
}
