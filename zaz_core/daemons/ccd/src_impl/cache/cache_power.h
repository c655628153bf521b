// The engine's power state (no sync, foreground, background), computed from
// the foreground application, the background interval, the network and
// stream flags and the user's sync restrictions; it decides the mode of the
// notification connection and which media syncs run.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/repeated_field.h>

#include "ccd_types.pb.h"
#include "ccdi_rpc.pb.h"

// An application comes to the foreground (true) or leaves it; a background
// request counts only for the application in the foreground. 0 or a code.
int Cache_SetForegroundMode(bool foreground, const std::string& appId, int appType);
// Recomputes the power state for the activation (0: nobody) and acts on a
// change. 0, or the read lock's code.
int Cache_UpdatePowerMode(uint32_t activationId);
// Stores the background keep-alive interval (main.bin); does not recompute.
int Cache_SetBackgroundModeInterval(int seconds);
// The interval in force, or the lock's negative code.
int Cache_GetRequestedBgModeIntervalSec(void);
int Cache_SetOnlyMobileNetworkAvailable(bool value);
int Cache_SetStreamPowerMode(bool value);
int Cache_SetDeprecatedNetworkEnable(bool enable);
int Cache_GetOnlyMobileNetworkAvailable(bool& value);
int Cache_GetStreamPowerMode(bool& value);
int Cache_GetDeprecatedNetworkEnable(bool& enable);
int Cache_GetForegroundApp(std::string& appId, int& appType);
// Appends the main state's signed-out users.
int Cache_GetLoggedOutUsers(google::protobuf::RepeatedPtrField<ccd::LoggedOutUser>& out);
// Lets the notification connection do its background work. 0.
int Cache_PerformBackgroundTasks(void);

// ---- caller holds the cache lock ----
// The stored interval, negative values as 0.
int cache_getBackgroundModeIntervalSecs(void);
ccd::PowerMode_t cache_getPowerMode(void);
void cache_getLoggedInUserId(uint64_t& userId);
