#include "orientation.h"

#include <string>

#include "app_log.h"
#include "fw_graphics.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"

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
    std::optional<fw::cg::Bitmap> upright = fw::ui::uprightPixels(*stored, orientation);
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
