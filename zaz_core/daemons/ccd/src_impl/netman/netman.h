// The network manager that wakes PCs over the network (TOVU). This platform
// has none; its entry points give fixed "not available" answers so that the
// system-state calls stay consistent. Callable from any thread.
#pragma once

#include <stdint.h>

#include "ccdi_rpc.pb.h"

// Replaces *status with a record whose only field is the summary 9; 0.
int NetMan_GetTovuOverallStatus(ccd::TovuOverallStatus* status);
// 0; *enabled keeps what the caller put there (callers start from false).
int NetMan_IsUserEnabledTOVU(uint64_t deviceId, bool* enabled);
// 0 and *inUse false.
int NetMan_IsTOVUAlreadyInUse(bool* inUse);
// 0; nothing to enable.
int NetMan_EnableTOVU(uint64_t deviceId);
// Hooks of the notification connection and of the user's deactivation.
void NetMan_OnNotificationLogin();
void NetMan_OnUserDeactivated();
