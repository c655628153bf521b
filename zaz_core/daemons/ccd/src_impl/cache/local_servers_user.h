// The local servers' part of the signed-in user's modules: the tunnel
// service with its local information, the IoT notifier, and the local HTTP
// service's per-user state. Called without any cache hold.
#pragma once

#include <cstdint>

// 0 (also when present already), -14141 without a device id, -14126.
int LocalServers_CreateLocalInfoObj(uint64_t userId, uint32_t instanceNum);
bool LocalServers_HasLocalInfo(void);
// 0 or the failing step's code.
int LocalServers_StartTunnelService(uint64_t userId, uint32_t instanceNum);
int LocalServers_StartIotNotifier(void);
int LocalServers_StartHttpService(uint64_t userId);
void LocalServers_StopIotNotifier(void);
// Stops the tunnel, the user's agent and the notifier, and drops the local
// information.
void LocalServers_StopServers(void);
