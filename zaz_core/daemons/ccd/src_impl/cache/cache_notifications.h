// What the engine cache does with what the infrastructure tells this device
// through the push-notification connection. Each is entered without any cache
// hold, on the notification client's threads.
#pragma once

#include <cstdint>

#include "rudiz_sync_agent_notifier.pb.h"

// The notification connection has logged in: report the device online and
// let every sync engine look for changes it may have missed.
void Cache_OnAnsConnected(void);
// Marks what the notification says changed, and tells the sync engines, the
// application and the IoT notifier of dataset content changes.
void Cache_ProcessSyncAgentNotification(const rudiz::syncagent::notifier::SyncAgentNotification& notification,
                                        uint64_t asyncId);
// A session expired (reason: a ccd::LogoutReason_t): signs the local user out
// when it is the local session or when sessionHandle is 0.
void Cache_ProcessExpiredSession(uint64_t sessionHandle, int reason);
