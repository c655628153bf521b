#include "cache_user.h"
#include "local_servers.h"
#include "not_yet_built.h"

int Cache_ActivateOrDeactivateUser(uint64_t, int, bool)
{
    CCD_NOT_YET_BUILT("Cache_ActivateOrDeactivateUser");
    return CCD_ERROR_NOT_RUNNING;
}

int Cache_Logout(int, uint64_t, bool, int)
{
    CCD_NOT_YET_BUILT("Cache_Logout");
    return CCD_ERROR_NOT_RUNNING;
}

// ---- called by the cache monitor and the infrastructure notifications ----
void Cache_DeactivateUserForLogout(uint64_t, int)
{
    CCD_NOT_YET_BUILT("Cache_DeactivateUserForLogout");
}

// The activation keeps the tunnel layer's local-information object; until it
// does, there is nobody to tell that the device is online.
void LocalServers_ReportDeviceOnline(void)
{
    CCD_NOT_YET_BUILT("LocalServers_ReportDeviceOnline");
}
