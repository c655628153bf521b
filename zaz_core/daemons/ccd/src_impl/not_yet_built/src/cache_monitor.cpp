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
