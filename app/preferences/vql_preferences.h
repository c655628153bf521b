// The application's preferences and shown-once flags in the standard user
// defaults, read and written only through these class methods so that each
// key reads with the same default everywhere. Every setter stores and then
// synchronises the defaults at once. Below the photo model and the shell: the
// settings screen shows them, every other part reads and writes them here.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* keyUseMobileNetwork = "keyUseMobileNetwork";
inline constexpr const char* KeyVistrel = "KeyVistrel";
inline constexpr const char* KeyBackgroundUploading = "KeyBackgroundUploading";
inline constexpr const char* KeyVistrelRefreshTime = "KeyVistrelRefreshTime";
inline constexpr const char* AccessPhotoPermission = "AccessPhotoPermission";
inline constexpr const char* keyHideOnlineContent = "keyHideOnlineContent";
inline constexpr const char* keyShowCameraHint = "keyShowCameraHint";
inline constexpr const char* keyVistrelShowCameraHint = "keyVistrelShowCameraHint";
inline constexpr const char* AccessAssetsOnce = "AccessAssetsOnce";
inline constexpr const char* ShowMPOIndicatorOnceMAV = "ShowMPOIndicatorOnceMAV";
inline constexpr const char* ShowMPOIndicatorOnceFF = "ShowMPOIndicatorOnceFF";
inline constexpr const char* KeyAppVersion = "KeyAppVersion";
inline constexpr const char* isShowSWMUserGuild = "isShowSWMUserGuild";

class VQLPreferences {
public:
    // The lines these write are the settings screen's, as they always were.
    static constexpr const char* kLogClass = "VQLSettingViewController";

    static bool getUseMobileNetworkValue();
    static void setMobileNetworkDownloadingValue(bool value);
    static bool getVistrelValue();
    // Stamps the backup start time (now, for YES and NO alike), then stores
    // the flag.
    static void setVistrelValue(bool value);
    static bool getBackgroundUploadingValue();
    static void setBackgroundUploadingValue(bool value);
    static double getVistrelRefreshTime();
    static void setVistrelRefreshTime(double value);
    static bool getAccessPhotoPermissionValue();
    static void setAccessPhotoPermissionValue(bool value);
    static bool getHideOnlineContentValue();
    static void setHideOnlineContentValue(bool value);
    static bool getShowHintValue();
    static void setShowHintValue(bool value);
    static bool getVistrelShowHintValue();
    static void setVistrelShowHintValue(bool value);
    static bool getAccessAssetsOnce();
    static void setAccessAssetsOnceValue(bool value);
    static bool getShowMPOIndicatorMAV();
    static void setShowMPOIndicatorMAV(bool value);
    static bool getShowMPOIndicatorFF();
    static void setShowMPOIndicatorFF(bool value);
    static std::optional<std::string> getAppVersion();
    static void setAppVersionValue(const std::string& value);
    static bool getHasShowedSWMUserGuideValue();
    static void setHasShowedSWMUserGuideValue(bool value);

    // Stores the value, then asks the application delegate to start (YES) or
    // stop (NO) significant-location monitoring.
    static void handleBackgroundUploadingValueChange(bool value);
    // The reset at sign-out: the mobile network NO (stored, so observers see
    // it), then the user's preferences and shown-once flags removed and the
    // removals synchronised; the viewer's two hint flags and the version stay.
    static void removeUserDefault();
};
