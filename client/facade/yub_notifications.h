// The layer's public notifications about the engine's devices, sync and
// content (posted without sender on the thread the engine event arrived on)
// and the keys of their user info; values are numbers unless said otherwise.
#pragma once

#include "yub_device_notifications.h"

// {YUBDeviceConnectionState, YUBDeviceId}: a linked device (its name is the
// records' own) / a drive.
inline constexpr const char* YUBDidChangeDriveConnectionState = "YUBDidChangeDriveConnectionState";
// {YUBDeviceId, YUBDeviceStatuChangeType}: a linked device / a drive.
inline constexpr const char* YUBDidChangeDeviceStatus = "YUBDidChangeDeviceStatus";
inline constexpr const char* YUBDidChangeDriveStatus = "YUBDidChangeDriveStatus";
// {YUBSyncStatus, YUBSyncFeature}
inline constexpr const char* YUBDidChangeSyncStatus = "YUBDidChangeSyncStatus";
// {YUBDatasetId}
inline constexpr const char* YUBDidChangeDatesetContent = "YUBDidChangeDatesetContent";
inline constexpr const char* YUBDidChangeCloudFilesContent = "YUBDidChangeCloudFilesContent";
// {YUBMessage: the message text}
inline constexpr const char* YUBDidReceiveEndpointMessage = "YUBDidReceiveEndpointMessage";

inline constexpr const char* YUBDeviceStatuChangeTypeKey = "YUBDeviceStatuChangeType";
inline constexpr const char* YUBSyncStatusKey = "YUBSyncStatus";
inline constexpr const char* YUBSyncFeatureKey = "YUBSyncFeature";
inline constexpr const char* YUBDatasetIdKey = "YUBDatasetId";
inline constexpr const char* YUBMessageKey = "YUBMessage";

// Posted (no sender, no user info) after an engine sign-in left an account.
inline constexpr const char* VQNotificationShowFirstRunPage = "VQNotificationShowFirstRunPage";
