#include "cache_monitor.h"
#include "not_yet_built.h"

void CacheMonitor_MarkDirty(uint64_t, const CacheItemMask&)
{
    CCD_NOT_YET_BUILT("CacheMonitor_MarkDirty");
}

int CacheMonitor_UpdateIfNeeded(uint32_t, const CacheItemMask&)
{
    CCD_NOT_YET_BUILT("CacheMonitor_UpdateIfNeeded");
    return CCD_ERROR_NOT_RUNNING;
}

// ---- used by the user's activation --------------------------------------

void* CacheMonitor_VsdsThreadFn(void*)
{
    return nullptr;
}

int LocalServers_RefreshIotNoticeRecipients(void)
{
    CCD_NOT_YET_BUILT("LocalServers_RefreshIotNoticeRecipients");
    return CCD_ERROR_NOT_RUNNING;
}

// The credentials answer "not present" and are created and stored without
// effect, so that an activation runs through while the module is missing.
int Cache_GetYubCredential(std::string&)
{
    return CCD_ERROR_NOT_FOUND;
}

int Cache_CreateYubCredential(std::string&)
{
    return 0;
}

int Cache_SetYubCredential(const std::string&)
{
    return 0;
}

int Cache_GetVqlCredential(std::string&)
{
    return CCD_ERROR_NOT_FOUND;
}

int Cache_CreateVqlCredential(std::string&)
{
    return 0;
}

int Cache_SetVqlCredential(const std::string&)
{
    return 0;
}

int Cache_ListOwnedDatasets(uint64_t, ccd::ListOwnedDatasetsOutput&, bool)
{
    CCD_NOT_YET_BUILT("Cache_ListOwnedDatasets");
    return CCD_ERROR_NOT_RUNNING;
}
