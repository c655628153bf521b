// Names of the notifications the event loop posts for engine events, on the
// default notification centre, with no sender. Each is posted on the loop's
// own thread and delivered there before the loop takes the next event.
#pragma once

inline constexpr const char* VQNotificationDatasetContentChange = "VQNotificationDatasetContentChange";
inline constexpr const char* VQNotificationPelnaRefreshStart = "VQNotificationPelnaRefreshStart";
inline constexpr const char* VQNotificationCloudFilesContentChange = "VQNotificationCloudFilesContentChange";
inline constexpr const char* VQNotificationDeviceConnectionChange = "VQNotificationDeviceConnectionChange";
inline constexpr const char* VQNotificationNotUsedDeviceConnectionChange =
    "VQNotificationNotUsedDeviceConnectionChange";
inline constexpr const char* VQNotificationDeviceInfoChange = "VQNotificationDeviceInfoChange";
inline constexpr const char* VQNotificationNotUsedDeviceInfoChange = "VQNotificationNotUsedDeviceInfoChange";
inline constexpr const char* VQNotificationDocPondraCompletion = "VQNotificationDocPondraCompletion";
inline constexpr const char* VQNotificationDocPondraEngineStateChange = "VQNotificationDocPondraEngineStateChange";
inline constexpr const char* VQNotificationTOVUStatusChange = "VQNotificationTOVUStatusChange";
inline constexpr const char* VQNotificationLanDevicesChange = "VQNotificationLanDevicesChange";
inline constexpr const char* VQNotificationLanDevicesProbeRequest = "VQNotificationLanDevicesProbeRequest";
inline constexpr const char* VQNotificationStorageNodeChange = "VQNotificationStorageNodeChange";
inline constexpr const char* VQNotificationSWUpdateProgress = "VQNotificationSWUpdateProgress";
inline constexpr const char* VQNotificationUserLogin = "VQNotificationUserLogin";
inline constexpr const char* VQNotificationUserLogout = "VQNotificationUserLogout";
inline constexpr const char* VQNotificationAsyncUploadCompletion = "VQNotificationAsyncUploadCompletion";
inline constexpr const char* VQNotificationDatasetChange = "VQNotificationDatasetChange";
inline constexpr const char* VQNotificationSuMessage = "VQNotificationSuMessage";
inline constexpr const char* VQNotificationPowerModeChange = "VQNotificationPowerModeChange";
inline constexpr const char* VQNotificationSyncFeatureStatusChange = "VQNotificationSyncFeatureStatusChange";
inline constexpr const char* VQNotificationVistrelDbUpdateComplete = "VQNotificationVistrelDbUpdateComplete";
inline constexpr const char* VQNotificationEndpointMessage = "VQNotificationEndpointMessage";
inline constexpr const char* VQNotificationUnknownEvent = "VQNotificationUnknownEvent";
inline constexpr const char* VQNotificationEventQueueDestroyed = "VQNotificationEventQueueDestroyed";
