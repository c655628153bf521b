#include "orientation.h"

#include <string>

#include "app_log.h"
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
    const uint32_t width = image.pixelWidth();
    const uint32_t height = image.pixelHeight();
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    // The photo model's drawing does the eight transforms; at the source's
    // own pixel size nothing is scaled.
    return VQLPhotoHandler::scaleAndRotateImage(image, fw::ui::Size{double(width), double(height)}, orientation);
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
