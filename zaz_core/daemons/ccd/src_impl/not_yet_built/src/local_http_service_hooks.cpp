// The local HTTP service's hooks that the cache monitor calls after a
// directory refresh.
#include "http_service.h"
#include "not_yet_built.h"

void LocalServers_OnVsdsRefresh(uint64_t)
{
    CCD_NOT_YET_BUILT("LocalServers_OnVsdsRefresh");
}

void LocalServers_OnVsdsRefreshDevices(LocalServers*, uint64_t)
{
    CCD_NOT_YET_BUILT("LocalServers_OnVsdsRefreshDevices");
}
