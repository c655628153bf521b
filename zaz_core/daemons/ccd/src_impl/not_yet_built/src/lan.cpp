#include "lan_discovery.h"
#include "not_yet_built.h"

int LanDeviceInfoCache_StartDiscovery(const std::vector<std::string>&)
{
    return 0;
}

void LanDeviceInfoCache_StopRetryDiscoveryThread(void) {}
