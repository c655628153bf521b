// Route selection: the direct internal and external addresses, the relay
// proxy and the access credentials through which the tunnel may reach one
// of the user's storage devices, from the directory's cached access records
// with an override from the reported LAN devices.
#pragma once

#include <cstdint>

#include "RouteInfo.h"

// Fills out (cleared first). 0 also when nothing is known; -14118 when the
// user is not signed in; the cache lock's code. Has the shape of the
// tunnel's route callback.
int getRouteInfo(uint64_t userId, uint64_t deviceId, Ts2::RouteInfo* out);
