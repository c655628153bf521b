// Photos as the catalogue's queries build them, for the tests of the photo
// model and its users.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vq_media_records.h"
#include "vql_photo.h"

namespace app_testing {

// An engine media item with the fields a catalogue row fills.
struct EngineItem {
    std::optional<std::string> id = "obj-1";
    std::optional<std::string> compId = "501";
    std::optional<std::string> fileFormat = "JPG";
    std::optional<std::string> title = "IMG_0001.JPG";
    std::optional<std::string> url = "http://127.0.0.1:8080/media/obj-1";
    std::optional<uint64_t> orientation;
    int32_t specialFormatFlag = 0;
    std::optional<uint64_t> fileSize;
    uint64_t dateTime = 20240131235958;
};

std::shared_ptr<VQPhoto> makeEngineItem(const EngineItem& item);

// A cloud photo (source 1) over the engine item.
VQLPhotoPtr cloudPhoto(const EngineItem& item = {});
// A backup-stream item (source 2, type 5) over the engine item.
VQLPhotoPtr vistrelPhoto(const EngineItem& item = {});
// A camera-roll photo (source 0) over the asset.
VQLPhotoPtr cameraRollPhoto(const fw::assets::AssetPtr& asset);
// A shared photo (source 3 or 4, type 5) with the fields a share row fills.
VQLPhotoPtr sharedPhoto(int32_t sourceType, const std::string& compId, const std::string& fileFormat = "jpg");

} // namespace app_testing
