// Arbitrary bytes as an image source: the header's size is positive when it
// reads, the orientation is one of the eight, a decoded image has the
// header's size and a thumbnail fits its box; nothing stops the program.
#include <cstddef>
#include <cstdint>

#include "fw_imageio.h"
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
    std::optional<fw::imageio::ImageSource> source = fw::imageio::ImageSource::fromData(fw::Data(data, size));
    if (!source) {
        ZazFuzz_Require(size == 0);
        return 0;
    }
    (void)source->type();
    fw::Dictionary p = source->propertiesAtIndex(0);
    if (source->count() == 0) {
        ZazFuzz_Require(p.empty());
        return 0;
    }
    const int64_t width = p[fw::imageio::kImagePropertyPixelWidth].asInt64().value_or(0);
    const int64_t height = p[fw::imageio::kImagePropertyPixelHeight].asInt64().value_or(0);
    const int64_t orientation = p[fw::imageio::kImagePropertyOrientation].asInt64().value_or(0);
    ZazFuzz_Require(width >= 1 && height >= 1);
    ZazFuzz_Require(orientation >= 1 && orientation <= 8);
    if (std::optional<fw::cg::Bitmap> image = source->imageAtIndex(0)) {
        ZazFuzz_Require(image->width() == width && image->height() == height);
    }
    fw::imageio::ThumbnailOptions options;
    options.maxPixelSize = 48;
    options.createIfAbsent = true;
    options.transform = true;
    if (std::optional<fw::cg::Bitmap> thumbnail = source->thumbnailAtIndex(0, options)) {
        ZazFuzz_Require(thumbnail->width() >= 1 && thumbnail->width() <= 48);
        ZazFuzz_Require(thumbnail->height() >= 1 && thumbnail->height() <= 48);
    }
    return 0;
}
