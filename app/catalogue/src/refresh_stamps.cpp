#include <algorithm>
#include <cmath>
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
    std::lock_guard<std::mutex> lock(stampMutex_);
    storeUpdateTime(time, feature);
}

void VQLCloudPhotoManager2::storeUpdateTime(double time, int32_t feature)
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
    // A screen takes a change for one it already has when the stamp does not
    // rise: two changes within the clock's step, or after the wall clock was
    // set back, would stamp the same or an earlier time. Such a change is
    // stamped a microsecond (the clock's step) after the stamp before it.
    std::lock_guard<std::mutex> lock(stampMutex_);
    const double now = fw::Date::now().timeIntervalSince1970();
    const double last = getUpdateTimeForSyncFeature(feature);
    storeUpdateTime(now > last ? now : std::max(last + 1e-6, std::nextafter(last, HUGE_VAL)), feature);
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
