// The routes the tunnel may try to reach one of the user's storage devices,
// as the engine's route callback fills them.
#pragma once

#include <cstdint>
#include <string>

namespace Ts2 {

struct RouteInfo {
    std::string directInternalAddress;
    std::string directExternalAddress;
    int directPort = 0;
    std::string proxyAddress;
    int proxyPort = 0;
    uint64_t accessHandle = 0;
    std::string devSpecAccessTicket;
};

// The engine's route callback (user id, device id, out routes): 0 or a
// negative code.
typedef int (*RouteCallback)(uint64_t userId, uint64_t deviceId, RouteInfo* out);

} // namespace Ts2
