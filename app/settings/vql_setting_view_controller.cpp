/*
 * Gives the settings screen's class a set of preference accessors, each of which passes its call
 * straight to the VQLPreferences function of the same name. Nothing is cached, checked or
 * converted on the way, and no member of the screen is touched, so a getter reports whatever
 * VQLPreferences returns at that moment. A change to how a preference is stored or defaulted
 * therefore belongs in VQLPreferences, not here.
 */
#include "vql_setting_view_controller.h"

#include "app_log.h"
#include "app_views.h"
#include "fw_user_defaults.h"
#include "shell_functions.h"

bool VQLSettingViewController::getUseMobileNetworkValue()
{
    return VQLPreferences::getUseMobileNetworkValue();
}

// Stores the choice without telling the facade. The switch handler makes that second call itself,
// and viewWillAppear repeats it from the stored value.
void VQLSettingViewController::setMobileNetworkDownloadingValue(bool value)
{
    VQLPreferences::setMobileNetworkDownloadingValue(value);
}

bool VQLSettingViewController::getVistrelValue()
{
    return VQLPreferences::getVistrelValue();
}

void VQLSettingViewController::setVistrelValue(bool value)
{
    VQLPreferences::setVistrelValue(value);
}

bool VQLSettingViewController::getBackgroundUploadingValue()
{
    return VQLPreferences::getBackgroundUploadingValue();
}

void VQLSettingViewController::setBackgroundUploadingValue(bool value)
{
    VQLPreferences::setBackgroundUploadingValue(value);
}

double VQLSettingViewController::getVistrelRefreshTime()
{
    return VQLPreferences::getVistrelRefreshTime();
}

// The number goes through as given, with no range check or unit conversion at this level.
void VQLSettingViewController::setVistrelRefreshTime(double value)
{
    VQLPreferences::setVistrelRefreshTime(value);
}

bool VQLSettingViewController::getAccessPhotoPermissionValue()
{
    return VQLPreferences::getAccessPhotoPermissionValue();
}

void VQLSettingViewController::setAccessPhotoPermissionValue(bool value)
{
    VQLPreferences::setAccessPhotoPermissionValue(value);
}

bool VQLSettingViewController::getHideOnlineContentValue()
{
    return VQLPreferences::getHideOnlineContentValue();
}

void VQLSettingViewController::setHideOnlineContentValue(bool value)
{
    VQLPreferences::setHideOnlineContentValue(value);
}

bool VQLSettingViewController::getShowHintValue()
{
    return VQLPreferences::getShowHintValue();
}

void VQLSettingViewController::setShowHintValue(bool value)
{
    VQLPreferences::setShowHintValue(value);
}

bool VQLSettingViewController::getVistrelShowHintValue()
{
    return VQLPreferences::getVistrelShowHintValue();
}

void VQLSettingViewController::setVistrelShowHintValue(bool value)
{
    VQLPreferences::setVistrelShowHintValue(value);
}

bool VQLSettingViewController::getAccessAssetsOnce()
{
    return VQLPreferences::getAccessAssetsOnce();
}

void VQLSettingViewController::setAccessAssetsOnceValue(bool value)
{
    VQLPreferences::setAccessAssetsOnceValue(value);
}

bool VQLSettingViewController::getShowMPOIndicatorMAV()
{
    return VQLPreferences::getShowMPOIndicatorMAV();
}

void VQLSettingViewController::setShowMPOIndicatorMAV(bool value)
{
    VQLPreferences::setShowMPOIndicatorMAV(value);
}

bool VQLSettingViewController::getShowMPOIndicatorFF()
{
    return VQLPreferences::getShowMPOIndicatorFF();
}

void VQLSettingViewController::setShowMPOIndicatorFF(bool value)
{
    VQLPreferences::setShowMPOIndicatorFF(value);
}

// The result may be empty, so callers must handle nullopt before using the version.
std::optional<std::string> VQLSettingViewController::getAppVersion()
{
    return VQLPreferences::getAppVersion();
}

void VQLSettingViewController::setAppVersionValue(const std::string& value)
{
    VQLPreferences::setAppVersionValue(value);
}

bool VQLSettingViewController::getHasShowedSWMUserGuideValue()
{
    return VQLPreferences::getHasShowedSWMUserGuideValue();
}

void VQLSettingViewController::setHasShowedSWMUserGuideValue(bool value)
{
    VQLPreferences::setHasShowedSWMUserGuideValue(value);
}

// Takes no key: what is removed is decided entirely by VQLPreferences.
void VQLSettingViewController::removeUserDefault()
{
    VQLPreferences::removeUserDefault();
}

// Forwards to a different VQLPreferences function than setBackgroundUploadingValue does, so the
// two are not interchangeable even though both take the same flag.
void VQLSettingViewController::handleBackgroundUploadingValueChange(bool value)
{
    VQLPreferences::handleBackgroundUploadingValueChange(value);
}
