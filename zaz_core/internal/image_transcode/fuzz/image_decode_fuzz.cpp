// Arbitrary bytes as a picture file, drawn into a small box and encoded in
// both formats. Whatever the bytes, a decode either fails or gives a
// non-empty picture inside the box, and its encoding succeeds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_codec.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) {
        return 0;
    }
    // The box is small, so JPEG files decode at a reduced scale too.
    constexpr uint32_t kBox = 48;
    RgbaImage picture;
    if (ImageCodec_DecodeToBox(data, size, kBox, kBox, &picture, nullptr) != DecodeStatus::Ok) {
        return 0;
    }
    ZazFuzz_Require(picture.width >= 1 && picture.width <= kBox && picture.height >= 1 && picture.height <= kBox);
    ZazFuzz_Require(picture.pixels.size() == static_cast<size_t>(picture.width) * picture.height * 4);
    std::vector<uint8_t> encoded;
    ZazFuzz_Require(ImageCodec_EncodeJpeg(picture, 100, &encoded) && !encoded.empty());
    ZazFuzz_Require(ImageCodec_EncodePng(picture, &encoded) && !encoded.empty());
    return 0;
}
