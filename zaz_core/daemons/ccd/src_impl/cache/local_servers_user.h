// The local servers' part of the signed-in user's modules: the tunnel
// service with its local information, the IoT notifier, and the local HTTP
// service's per-user state. Called without any cache hold.
#pragma once

#include <cstdint>

#include "local_servers.h"

// Whether the tunnel's local information is installed (it is created by
// LocalServers_CreateLocalInfoObj of local_servers.h).
bool LocalServers_HasLocalInfo(void);
// 0 or the failing step's code.
int LocalServers_StartTunnelService(uint64_t userId, uint32_t instanceNum);
int LocalServers_StartIotNotifier(void);
int LocalServers_StartHttpService(uint64_t userId);
void LocalServers_StopIotNotifier(void);
// Stops the tunnel, the user's agent and the notifier, and drops the local
// information.
void LocalServers_StopServers(void);
