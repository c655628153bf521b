#include "photo_fixtures.h"

namespace app_testing {

std::shared_ptr<VQPhoto> makeEngineItem(const EngineItem& item) {
    auto photo = std::make_shared<VQPhoto>();
    photo->id = item.id;
    photo->compId = item.compId;
    photo->fileFormat = item.fileFormat;
    photo->title = item.title;
    photo->url = item.url;
    photo->orientation = item.orientation;
    photo->specialFormatFlag = item.specialFormatFlag;
    photo->fileSize = item.fileSize;
    photo->dateTime = item.dateTime;
    return photo;
}

VQLPhotoPtr cloudPhoto(const EngineItem& item) {
    auto photo = VQLPhoto::init();
    photo->setVqPhoto(makeEngineItem(item));
    photo->setSourceType(VQLSourceTypeCloud);
    return photo;
}

VQLPhotoPtr vistrelPhoto(const EngineItem& item) {
    auto photo = VQLPhoto::init();
    photo->setVqPhoto(makeEngineItem(item));
    photo->setSourceType(VQLSourceTypeVistrel);
    photo->setType(VQLPhotoTypeVistrel);
    return photo;
}

VQLPhotoPtr cameraRollPhoto(const fw::assets::AssetPtr& asset) {
    auto photo = VQLPhoto::init();
    photo->setAsset(asset);
    photo->setSourceType(VQLSourceTypeCameraRoll);
    return photo;
}

VQLPhotoPtr sharedPhoto(int32_t sourceType, const std::string& compId, const std::string& fileFormat) {
    auto photo = VQLPhoto::init();
    photo->setSourceType(sourceType);
    photo->setType(VQLPhotoTypeVistrel);
    photo->setCompId(compId);
    photo->setFileFormat(fileFormat);
    photo->setMediaType(VQLMediaTypePhoto);
    return photo;
}

} // namespace app_testing
