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

// ---- called by the storage proxy ----

int Cache_ListOwnedDatasets(uint64_t, ccd::ListOwnedDatasetsOutput&, bool)
{
    CCD_NOT_YET_BUILT("Cache_ListOwnedDatasets");
    return CCD_ERROR_NOT_RUNNING;
}
