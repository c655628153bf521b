// The user the local service records for its per-user handlers, and the
// hooks the cache monitor calls after a directory refresh, which pass the
// refresh on to the tunnel. They sit apart from the service's library: the
// cache's library, which calls the hooks, comes after it on a program's link
// line, so these go straight into each program as an object file.
#include <atomic>

#include "http_service.h"
#include "recorded_user.h"
#include "ts_external.h"

namespace {

std::atomic<uint64_t> g_recordedUser{0};

} // namespace

void HttpService_RecordUser(uint64_t userId)
{
    g_recordedUser.store(userId);
}

uint64_t LocalServers_GetLocalDeviceIdForIot(int flag)
{
    // The tunnel's hook takes an int: the 64-bit user id is returned as
    // recorded, not through it.
    (void)flag;
    return g_recordedUser.load();
}

void LocalServers_OnVsdsRefresh(uint64_t deviceId)
{
    TS_Refresh(deviceId);
}

void LocalServers_OnVsdsRefreshDevices(LocalServers* localServers, uint64_t deviceId)
{
    (void)localServers;
    const uint64_t userId = g_recordedUser.load();
    if (userId != 0) {
        TS_RefreshDevices(userId, deviceId);
    }
}
