// LAN discovery as the signed-in user's modules start and stop it.
#pragma once

#include <string>
#include <vector>

// Browses for the service types. 0 or a negative code.
int LanDeviceInfoCache_StartDiscovery(const std::vector<std::string>& serviceTypes);
// Stops the discovery and its retry thread.
void LanDeviceInfoCache_StopRetryDiscoveryThread(void);
