#include "orientation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app_log.h"
#include "fw_graphics.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"

namespace {

// Where the upright picture's pixels come from in the stored rows: its
// pixel (x, y) is the stored word at origin + x * stepX + y * stepY bytes.
struct Walk {
    ptrdiff_t origin;
    ptrdiff_t stepX;
    ptrdiff_t stepY;
};

Walk walkFor(int32_t orientation, uint32_t width, uint32_t height, uint32_t stride)
{
    const ptrdiff_t px = 4;
    const auto row = static_cast<ptrdiff_t>(stride);
    const ptrdiff_t right = static_cast<ptrdiff_t>(width - 1) * px;
    const ptrdiff_t bottom = static_cast<ptrdiff_t>(height - 1) * row;
    switch (orientation) {
    case 1:
        return {bottom + right, -px, -row};
    case 2:
        return {right, row, -px};
    case 3:
        return {bottom, -row, px};
    case 4:
        return {right, -px, row};
    case 5:
        return {bottom, px, -row};
    case 6:
        return {0, row, px};
    case 7:
        return {bottom + right, -row, -px};
    default:
        return {0, px, row};
    }
}

// The stored picture moved into upright rows. A quarter turn reads the
// stored picture down its columns: it goes in square blocks, so that the
// stored rows a block reads stay in the cache while the block's upright
// rows are written whole.
std::optional<fw::cg::Bitmap> turned(const fw::cg::Bitmap& stored, int32_t orientation)
{
    const bool quarter = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const uint32_t width = quarter ? stored.height() : stored.width();
    const uint32_t height = quarter ? stored.width() : stored.height();
    std::optional<fw::cg::BitmapWriter> writer = fw::cg::BitmapWriter::make(width, height);
    if (!writer) {
        return std::nullopt;
    }
    const Walk walk = walkFor(orientation, stored.width(), stored.height(), stored.stride());
    const uint8_t* from = stored.data() + walk.origin;
    uint8_t* rows = writer->rows();
    const size_t stride = writer->stride();
    constexpr uint32_t kBlock = 64;
    const uint32_t block = quarter ? kBlock : width;
    for (uint32_t top = 0; top < height; top += block) {
        const uint32_t bottom = std::min(height, top + block);
        for (uint32_t left = 0; left < width; left += block) {
            const uint32_t right = std::min(width, left + block);
            for (uint32_t y = top; y < bottom; ++y) {
                uint8_t* out = rows + y * stride;
                const uint8_t* in =
                    from + static_cast<ptrdiff_t>(left) * walk.stepX + static_cast<ptrdiff_t>(y) * walk.stepY;
                if (walk.stepX == 4) {
                    std::memcpy(out + size_t(left) * 4, in, size_t(right - left) * 4);
                    continue;
                }
                for (uint32_t x = left; x < right; ++x, in += walk.stepX) {
                    std::memcpy(out + size_t(x) * 4, in, 4);
                }
            }
        }
    }
    return writer->finish();
}

} // namespace

std::optional<fw::ui::Image> scaleAndRotateImage(const fw::ui::Image& image, int32_t orientation)
{
    static constexpr const char* kLogClass = "VQLPhotoViewerViewController";
    if (orientation < 0 || orientation > 7) {
        // A stored value from elsewhere (or a new platform code): the
        // picture as stored beats no picture, or a crash.
        VQLLOG("Invalid image orientation %d, drawn upright", orientation);
        orientation = 0;
    }
    std::optional<fw::cg::Bitmap> stored = image.cgImage();
    if (!stored || stored->isEmpty()) {
        return std::nullopt;
    }
    // At the source's own pixel size every pixel only moves: the words are
    // moved as they are (premultiplied, in the bitmap's byte order) instead
    // of drawn through a context, whose fresh surface and copy out cost more
    // than the move itself. Upright pixels are shared: a bitmap never
    // changes.
    if (orientation == 0) {
        return fw::ui::Image::withBitmap(*stored, 1, 0);
    }
    std::optional<fw::cg::Bitmap> upright = turned(*stored, orientation);
    if (!upright) {
        VQLLOG("no memory for a %u x %u picture", stored->width(), stored->height());
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*upright, 1, 0);
}

int32_t getOrientationLeft(int32_t code)
{
    switch (code) {
    case 1:
        return 3;
    case 2:
        return 1;
    case 3:
        return 0;
    default:
        return 2;
    }
}

int32_t getOrientationRight(int32_t code)
{
    switch (code) {
    case 1:
        return 2;
    case 2:
        return 0;
    case 3:
        return 1;
    default:
        return 3;
    }
}

int32_t getExifOrientationFromUIImageOrientation(int32_t code)
{
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 3;
    case 2:
        return 8;
    case 3:
        return 6;
    default:
        return 0;
    }
}

int32_t correctOrientationForPhoto(const std::shared_ptr<VQLPhoto>& photo, const fw::ui::Image& image)
{
    if (!photo) {
        return image.imageOrientation();
    }
    const int32_t type = photo->type();
    const int32_t source = photo->sourceType();
    if (type == VQLPhotoTypeVistrel) {
        if (source == VQLSourceTypeSBM || source == VQLSourceTypeSWM) {
            return VQLPhotoHandler::getCloudImageOrientation(photo->rotation());
        }
        return VQLPhotoHandler::mappingVistrelPhotoOrientation(image.imageOrientation(), photo);
    }
    if (source == VQLSourceTypeCameraRoll || VQLPhotoHandler::isLocalAssetUrl(photo)) {
        return image.imageOrientation();
    }
    // A cloud photo's rotation already answers its stored EXIF value mapped
    // to an image orientation (mapping it again turns EXIF 6 upside down);
    // every other type keeps the code itself.
    return photo->rotation();
}

std::optional<fw::ui::Image> getCorrectRotationByType(const std::shared_ptr<VQLPhoto>& photo,
                                                      const std::optional<fw::ui::Image>& image)
{
    static constexpr const char* kLogClass = "VQLPhotoViewerViewController";
    if (photo && photo->isMPO()) {
        std::optional<fw::URL> local = photo->localURL();
        std::optional<fw::ui::Image> file =
            local && local->isFileURL() ? fw::ui::Image::fromFile(local->path()) : std::nullopt;
        if (!file) {
            VQLLOG("no local file for the multi-picture photo");
            return std::nullopt;
        }
        if (photo->type() == VQLPhotoTypeVistrel) {
            return scaleAndRotateImage(
                *file, VQLPhotoHandler::mappingVistrelPhotoOrientation(file->imageOrientation(), photo));
        }
        std::optional<fw::ui::Image> upright = scaleAndRotateImage(*file, file->imageOrientation());
        if (!upright) {
            return std::nullopt;
        }
        return scaleAndRotateImage(*upright, photo->rotation());
    }
    if (!image) {
        return std::nullopt;
    }
    return scaleAndRotateImage(*image, correctOrientationForPhoto(photo, *image));
}
