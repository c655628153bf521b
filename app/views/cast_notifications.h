// The play-to (cast) manager's notifications as the screens follow them;
// posted by the cast manager on the thread where the change is seen.
#pragma once

inline constexpr const char* VQLNotificationCastConnectStatusChange = "VQLNotificationCastConnectStatusChange";
inline constexpr const char* VQLNotificationCastConnectedDeviceChanged = "VQLNotificationCastConnectedDeviceChanged";
inline constexpr const char* VQLNotificationCastStreamStatusChanged = "VQLNotificationCastStreamStatusChanged";
inline constexpr const char* VQLNotificationCastStreamPositionChanged = "VQLNotificationCastStreamPositionChanged";
