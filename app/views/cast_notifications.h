// The play-to (cast) manager's notifications as the screens follow them;
// posted by the cast manager on the main thread, with no object.
#pragma once

inline constexpr const char* VQLNotificationCastConnectStatusChange = "VQLNotificationCastConnectStatusChange";
inline constexpr const char* VQLNotificationCastConnectedDeviceChanged = "VQLNotificationCastConnectedDeviceChanged";
inline constexpr const char* VQLNotificationCastStreamStatusChanged = "VQLNotificationCastStreamStatusChanged";
// Each position poll and each start of playing; observers read the cast
// manager's streamPosition and streamDuration.
inline constexpr const char* VQLNotificationCastStreamPositionChanged = "VQLNotificationCastStreamPositionChanged";
// The user-info key ("1") of the device-changed notice while a connection
// starts.
inline constexpr const char* kCastConnectingKey = "connecting";
