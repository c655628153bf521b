// The layer's notification of a linked device's connection state, which the
// facade posts and the device services observe. User info:
// {YUBDeviceConnectionState, YUBDeviceId}, both numbers.
#pragma once

inline constexpr const char* YUBDidChangeDeviceConnectionState = "YUBDidChangeDeviceConnectionState";
inline constexpr const char* YUBDeviceConnectionStateKey = "YUBDeviceConnectionState";
inline constexpr const char* YUBDeviceIdKey = "YUBDeviceId";
