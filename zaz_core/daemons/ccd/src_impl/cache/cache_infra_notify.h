// What the infrastructure tells the engine through the notification
// connection, applied to the cache: the connection's login, sync-agent
// notices and expired sessions. Called without any cache hold.
#pragma once

#include <cstdint>

#include "rudiz_sync_agent_notifier.pb.h"

// The notification connection has logged in: catch up with the service.
void Cache_OnAnsConnected(void);
// Applies the update lists of one sync-agent notification.
void Cache_ProcessSyncAgentNotification(const rudiz::syncagent::notifier::SyncAgentNotification& notification,
                                        uint64_t asyncId);
// Signs the local user out when the handle is the local session's; reason is
// a ccd::LogoutReason_t (3 unlinked, 4 expired).
void Cache_ProcessExpiredSession(uint64_t sessionHandle, int reason);
