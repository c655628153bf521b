// The shell's status for every library of the application: network and PC
// status, system version and debug flag, read from the application
// delegate's view (AppViews::appShell()), and the shell's notifications.
#pragma once

#include <cstdint>
#include <memory>

#include "app_views.h"

// Posted on the default centre (object none, no user info) on the thread
// that detected the change; observers that touch views move to the main
// queue themselves.
inline constexpr const char* VQLNotificationNetworkStatusChange = "VQLNotificationNetworkStatusChange";
inline constexpr const char* VQLNotificationCloudPCStatusChange = "VQLNotificationCloudPCStatusChange";
inline constexpr const char* VQLNotificationRefreshCameraRoll = "VQLNotificationRefreshCameraRoll";
inline constexpr const char* VQLNotificationVolumeChange = "VQLNotificationVolumeChange";
inline constexpr const char* VQLNotificationUpdateVistrelCount = "VQLNotificationUpdateVistrelCount";
// The user-info key of the volume notification (a float).
inline constexpr const char* KeyVolume = "KeyVolume";
// Observed by the shell, posted by the client layer and the catalogue.
inline constexpr const char* VQNotificationShowSignInPage = "VQNotificationShowSignInPage";
inline constexpr const char* VQLNotificationRefreshStart = "VQLNotificationRefreshStart";
inline constexpr const char* VQLNotificationRefreshComplete = "VQLNotificationRefreshComplete";
// The catalogue's refresh notifications carry the feature (integer) and the
// completion also the feature's stored stamp (double seconds since 1970).
inline constexpr const char* VQLFieldSyncFeature = "VQLFieldSyncFeature";
inline constexpr const char* VQLFieldRefreshTime = "VQLFieldRefreshTime";

std::shared_ptr<AppShellView> VQLGetAppDelegate();
int32_t VQLGetNetworkStatus();
bool VQLCanUseMobileNetwork();
int32_t VQLGetCloudPCConnectionStatus();
// The system version is at least 6.0 / 7.0.
bool VQLIsSystem6OrLater();
bool VQLIsSystem7OrLater();
bool VQLGetDebugFlag();
// Stores the flag, then shows a plain alert "Set debug mode on" or "off".
void VQLSetDebugFlag(bool on);
void VQLPostNetworkStatusChangeNotification();
void VQLPostCloudPCConnectionStatusChangeNotification();
