#include <cstdlib>

#include "catalogue_internal.h"
#include "fw_user_defaults.h"
#include "vql_cloud_photo_manager2.h"

namespace refresh_stamps {
namespace {

// The user-defaults key of a feature's stamp; none for features without one.
const char* keyForFeature(int32_t feature)
{
    switch (feature) {
    case VQLSyncFeatureMetadata:
        return VQLDefaultKeyMetadataUpdatedTime;
    case VQLSyncFeatureVistrelDownload:
        return VQLDefaultKeyVistrelDownloadUpdatedTime;
    case VQLSyncFeatureShareByMe:
        return VQLDefaultKeyShareByMeUpdatedTime;
    case VQLSyncFeatureShareWithMe:
        return VQLDefaultKeyShareWithMeUpdatedTime;
    default:
        return nullptr;
    }
}

} // namespace
} // namespace refresh_stamps

double VQLCloudPhotoManager2::getUpdateTimeForSyncFeature(int32_t feature)
{
    VQLLOG("getUpdateTimeForSyncFeature: %d", feature);
    const char* key = refresh_stamps::keyForFeature(feature);
    if (key == nullptr) {
        return 0;
    }
    // Only a number is a stamp; anything else stored there reads as never.
    std::optional<fw::Value> stored = fw::UserDefaults::standardUserDefaults()->objectForKey(key);
    if (!stored || !stored->isNumber()) {
        return 0;
    }
    return stored->doubleValue();
}

void VQLCloudPhotoManager2::setUpdateTime(double time, int32_t feature)
{
    VQLLOG("setUpdateTime: %f forSyncFeature: %d", time, feature);
    auto defaults = fw::UserDefaults::standardUserDefaults();
    if (const char* key = refresh_stamps::keyForFeature(feature)) {
        defaults->setObject(fw::Value(time), key);
    }
    defaults->synchronize();
}

void VQLCloudPhotoManager2::updateRefreshTimeForFeature(int32_t feature)
{
    setUpdateTime(fw::Date::now().timeIntervalSince1970(), feature);
}

bool VQLCloudPhotoManager2::hasUpdateSince(double time, int32_t feature)
{
    double latest = getUpdateTimeForSyncFeature(feature);
    VQLLOG("latestUpdatedTime = %f, sinceTime: %f", latest, time);
    bool answer = latest > time || (latest == 0 && time != 0);
    VQLLOG("return BOOL = %d, forSyncFeature: %d", answer ? 1 : 0, feature);
    return answer;
}

void VQLCloudPhotoManager2::postRefreshStartForFeature(int32_t feature)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationRefreshStart, nullptr,
                                                                  {{VQLFieldSyncFeature, fw::Value(feature)}});
}

void VQLCloudPhotoManager2::postRefreshcompleteForFeature(int32_t feature)
{
    // The stamp goes out whole: a single-precision copy moves in steps of
    // two minutes at present-day times, and screens compare it with stamps
    // they read before.
    fw::Dictionary userInfo{{VQLFieldSyncFeature, fw::Value(feature)},
                            {VQLFieldRefreshTime, fw::Value(getUpdateTimeForSyncFeature(feature))}};
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationRefreshComplete, nullptr, userInfo);
}

uint64_t VQLCloudPhotoManager2::getUnsignedLongLongFromDate(const fw::Date& date)
{
    static const fw::DateFormatter formatter("yyyyMMddHHmmss");
    std::string text = formatter.toString(date);
    return std::strtoull(text.c_str(), nullptr, 10);
}
