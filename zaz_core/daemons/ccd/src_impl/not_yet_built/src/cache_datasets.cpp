/*
 * Does nothing and logs nothing: cache players stay unchanged, and calls with a status report
 * success.
 */
#include "cache_datasets.h"
#include "not_yet_built.h"

void cache_convertCacheState(CachePlayer&) {}

void cache_setupMmThumbSync(CachePlayer&) {}

int Cache_CreateIotDatasetIfNeededHack(uint32_t)
{
    return 0;
}

void cache_processUpdatedDatasetList(uint64_t) {}

int Cache_UpdatePowerMode(uint32_t)
{
    return 0;
}
