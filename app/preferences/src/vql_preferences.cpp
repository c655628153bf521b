/*
 * Reads and writes the preferences straight from the shared defaults store and caches nothing
 * here, so a getter reflects what was last stored. Most flags go through textFlag, which lets each
 * getter choose what an absent key means; two others use boolForKey and leave the absent case to
 * the defaults. Writes go through store, while the sign-out reset removes its keys directly and
 * synchronises once at the end.
 */
#include "vql_preferences.h"

#include "app_log.h"
#include "app_views.h"
#include "fw_date.h"
#include "fw_user_defaults.h"
#include "shell_functions.h"

namespace {

std::shared_ptr<fw::UserDefaults> defaults()
{
    return fw::UserDefaults::standardUserDefaults();
}

// A flag read as text: the key's default when absent, else the text's truth
// value.
bool textFlag(const char* key, bool absent)
{
    // The setters store a bool, not text, so this relies on the defaults handing a stored bool
    // back as a string. An absent key gives no string, and only then does the caller's default
    // apply.
    std::optional<std::string> text = defaults()->stringForKey(key);
    return text ? fw::Value(*text).boolValue() : absent;
}

// Takes the key first, whereas setObject takes the value first. The bool, double and string
// setters all reach it through the implicit conversion to fw::Value.
void store(const char* key, const fw::Value& value)
{
    defaults()->setObject(value, key);
    defaults()->synchronize();
}

} // namespace

bool VQLPreferences::getUseMobileNetworkValue()
{
    return defaults()->boolForKey(keyUseMobileNetwork);
}

void VQLPreferences::setMobileNetworkDownloadingValue(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(keyUseMobileNetwork, value);
}

bool VQLPreferences::getVistrelValue()
{
    return textFlag(KeyVistrel, false);
}

void VQLPreferences::setVistrelValue(bool value)
{
    // The start time is an instant: the backup compares it with the assets'
    // own instants.
    AppViews::vistrelManager()->setVistrelInitialTime(fw::Date::now());
    // Stored after the start time is stamped, so code that reads the new flag finds the matching
    // instant already set.
    store(KeyVistrel, value);
}

bool VQLPreferences::getBackgroundUploadingValue()
{
    bool value = textFlag(KeyBackgroundUploading, false);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLPreferences::setBackgroundUploadingValue(bool value)
{
    store(KeyBackgroundUploading, value);
}

double VQLPreferences::getVistrelRefreshTime()
{
    std::optional<std::string> text = defaults()->stringForKey(KeyVistrelRefreshTime);
    // A refresh time that was never stored reads as 0, so callers cannot tell it from a stored 0.
    double value = text ? fw::Value(*text).doubleValue() : 0;
    VQLLOG("value=%f", value);
    return value;
}

void VQLPreferences::setVistrelRefreshTime(double value)
{
    store(KeyVistrelRefreshTime, value);
}

bool VQLPreferences::getAccessPhotoPermissionValue()
{
    bool value = textFlag(AccessPhotoPermission, false);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLPreferences::setAccessPhotoPermissionValue(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(AccessPhotoPermission, value);
}

bool VQLPreferences::getHideOnlineContentValue()
{
    return textFlag(keyHideOnlineContent, false);
}

void VQLPreferences::setHideOnlineContentValue(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(keyHideOnlineContent, value);
}

bool VQLPreferences::getShowHintValue()
{
    // Absent means true, so the hint counts as wanted until a caller stores false.
    bool value = textFlag(keyShowCameraHint, true);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLPreferences::setShowHintValue(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(keyShowCameraHint, value);
}

bool VQLPreferences::getVistrelShowHintValue()
{
    bool value = textFlag(keyVistrelShowCameraHint, true);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLPreferences::setVistrelShowHintValue(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(keyVistrelShowCameraHint, value);
}

bool VQLPreferences::getAccessAssetsOnce()
{
    bool value = textFlag(AccessAssetsOnce, false);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLPreferences::setAccessAssetsOnceValue(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(AccessAssetsOnce, value);
}

bool VQLPreferences::getShowMPOIndicatorMAV()
{
    bool value = textFlag(ShowMPOIndicatorOnceMAV, true);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLPreferences::setShowMPOIndicatorMAV(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(ShowMPOIndicatorOnceMAV, value);
}

bool VQLPreferences::getShowMPOIndicatorFF()
{
    bool value = textFlag(ShowMPOIndicatorOnceFF, true);
    VQLLOG("value=%i", value ? 1 : 0);
    return value;
}

void VQLPreferences::setShowMPOIndicatorFF(bool value)
{
    VQLLOG("value=%i", value ? 1 : 0);
    store(ShowMPOIndicatorOnceFF, value);
}

std::optional<std::string> VQLPreferences::getAppVersion()
{
    std::optional<fw::Value> value = defaults()->objectForKey(KeyAppVersion);
    // An absent version comes back as nullopt rather than as an empty string.
    return value ? value->asString() : std::nullopt;
}

void VQLPreferences::setAppVersionValue(const std::string& value)
{
    store(KeyAppVersion, value);
}

bool VQLPreferences::getHasShowedSWMUserGuideValue()
{
    return defaults()->boolForKey(isShowSWMUserGuild);
}

void VQLPreferences::setHasShowedSWMUserGuideValue(bool value)
{
    store(isShowSWMUserGuild, value);
}

void VQLPreferences::removeUserDefault()
{
    // The setter synchronises by itself, so NO is stored before the loop removes the same key.
    setMobileNetworkDownloadingValue(false);
    // The list is kept by hand: a new per-user key must be added here or its value outlives
    // sign-out. Once removed, a key reads as its getter's default again, so keyShowCameraHint goes
    // back to true and AccessAssetsOnce to false.
    for (const char* key :
         {keyUseMobileNetwork, KeyVistrel, KeyBackgroundUploading, AccessPhotoPermission, keyHideOnlineContent,
          KeyVistrelRefreshTime, keyShowCameraHint, keyVistrelShowCameraHint, AccessAssetsOnce, isShowSWMUserGuild}) {
        defaults()->removeObjectForKey(key);
    }
    // On disk at once: a crash after sign-out must not bring the previous
    // user's preferences back.
    defaults()->synchronize();
}

void VQLPreferences::handleBackgroundUploadingValueChange(bool value)
{
    // Stored before the delegate is called, so the preference is already current while monitoring
    // starts or stops. The old value is not compared, so the delegate is called even when nothing
    // changed.
    setBackgroundUploadingValue(value);
    if (value) {
        VQLGetAppDelegate()->startMonitoringSignificantLocationChanges();
    } else {
        VQLGetAppDelegate()->stopMonitoringSignificantLocationChanges();
    }
}
