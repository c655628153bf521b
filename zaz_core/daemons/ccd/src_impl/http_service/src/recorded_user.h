// The user the local service records when a user's local servers start
// (0: none), which LocalServers_GetLocalDeviceIdForIot returns and the
// refresh hooks pass on to the tunnel.
#pragma once

#include <cstdint>

void HttpService_RecordUser(uint64_t userId);
