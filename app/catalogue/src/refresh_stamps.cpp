#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "catalogue_internal.h"
#include "fw_user_defaults.h"
#include "vql_cloud_photo_manager2.h"

namespace refresh_stamps {
namespace {

// The place of a feature's stamp among the four; none for features without one.
int slotForFeature(int32_t feature)
{
    switch (feature) {
    case VQLSyncFeatureMetadata:
        return 0;
    case VQLSyncFeatureVistrelDownload:
        return 1;
    case VQLSyncFeatureShareByMe:
        return 2;
    case VQLSyncFeatureShareWithMe:
        return 3;
    default:
        return -1;
    }
}

// The user-defaults key of a feature's stamp; none for features without one.
const char* keyForFeature(int32_t feature)
{
    static const char* const kKeys[] = {VQLDefaultKeyMetadataUpdatedTime, VQLDefaultKeyVistrelDownloadUpdatedTime,
                                        VQLDefaultKeyShareByMeUpdatedTime, VQLDefaultKeyShareWithMeUpdatedTime};
    const int slot = slotForFeature(feature);
    return slot < 0 ? nullptr : kKeys[slot];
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
    const double time = stored->doubleValue();
    noteHandedOut(time, feature);
    return time;
}

void VQLCloudPhotoManager2::noteHandedOut(double time, int32_t feature)
{
    const int slot = refresh_stamps::slotForFeature(feature);
    if (slot < 0) {
        return;
    }
    std::atomic<double>& highest = highestStamps_[static_cast<size_t>(slot)];
    double seen = highest.load();
    while (time > seen && !highest.compare_exchange_weak(seen, time)) {
    }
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
        noteHandedOut(time, feature);
    }
    defaults->synchronize();
}

void VQLCloudPhotoManager2::updateRefreshTimeForFeature(int32_t feature)
{
    // A screen takes a change for one it already has when the stamp does not
    // rise: two changes within the clock's step, or after the wall clock was
    // set back, would stamp the same or an earlier time. Such a change is
    // stamped a microsecond (the clock's step) after the stamp before it.
    // A reset stores 0 but leaves the screens holding the stamps from before
    // it: the stamp before is the highest one this catalogue handed out, so
    // a change just after a reset is not taken for one a screen has.
    std::lock_guard<std::mutex> lock(stampMutex_);
    const double now = fw::Date::now().timeIntervalSince1970();
    double last = getUpdateTimeForSyncFeature(feature);
    if (const int slot = refresh_stamps::slotForFeature(feature); slot >= 0) {
        last = std::max(last, highestStamps_[static_cast<size_t>(slot)].load());
    }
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
