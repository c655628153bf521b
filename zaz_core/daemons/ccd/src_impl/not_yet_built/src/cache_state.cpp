// The cache's power-mode settings, foreground record, tunnel credentials,
// sign-out records and dataset listing, built by later issues.
#include "cache.h"
#include "not_yet_built.h"

void Cache_TSCredQuery(TSCredQuery_t* query)
{
    CCD_NOT_YET_BUILT("Cache_TSCredQuery");
    // The function returns nothing, so the failure travels in the query itself; without this line
    // a caller would read whatever result was there before.
    query->result = CCD_ERROR_NOT_RUNNING;
}

int Cache_GetDeviceCcdProtocolVersion(uint64_t, bool, uint64_t)
{
    CCD_NOT_YET_BUILT("Cache_GetDeviceCcdProtocolVersion");
    return CCD_ERROR_NOT_RUNNING;
}

int Cache_SetBackgroundModeInterval(int)
{
    CCD_NOT_YET_BUILT("Cache_SetBackgroundModeInterval");
    return CCD_ERROR_NOT_RUNNING;
}

int Cache_SetOnlyMobileNetworkAvailable(bool)
{
    CCD_NOT_YET_BUILT("Cache_SetOnlyMobileNetworkAvailable");
    return CCD_ERROR_NOT_RUNNING;
}

int Cache_SetStreamPowerMode(bool)
{
    CCD_NOT_YET_BUILT("Cache_SetStreamPowerMode");
    return CCD_ERROR_NOT_RUNNING;
}

// The flag is not written, so a caller must check the status before using it. The same goes for
// the stream power mode below.
int Cache_GetOnlyMobileNetworkAvailable(bool&)
{
    CCD_NOT_YET_BUILT("Cache_GetOnlyMobileNetworkAvailable");
    return CCD_ERROR_NOT_RUNNING;
}

int Cache_GetStreamPowerMode(bool&)
{
    CCD_NOT_YET_BUILT("Cache_GetStreamPowerMode");
    return CCD_ERROR_NOT_RUNNING;
}

// The definition in cache_datasets.cpp has the same signature but returns 0, so one program can
// link only one of the two.
int Cache_UpdatePowerMode(uint32_t)
{
    CCD_NOT_YET_BUILT("Cache_UpdatePowerMode");
    return CCD_ERROR_NOT_RUNNING;
}

int cache_getBackgroundModeIntervalSecs(void)
{
    CCD_NOT_YET_BUILT("cache_getBackgroundModeIntervalSecs");
    // The return value is a number of seconds, not a status, so a negative value marks that there
    // is no interval.
    return -1;
}

int cache_getPowerMode(void)
{
    CCD_NOT_YET_BUILT("cache_getPowerMode");
    // Callers expect a mode here, so an error code would be misread as one.
    return ccd::POWER_MODE_NO_SYNC;
}

int Cache_SetForegroundMode(bool, const std::string&, int)
{
    CCD_NOT_YET_BUILT("Cache_SetForegroundMode");
    return CCD_ERROR_NOT_RUNNING;
}

int Cache_GetForegroundApp(std::string&, int&)
{
    CCD_NOT_YET_BUILT("Cache_GetForegroundApp");
    return CCD_ERROR_NOT_RUNNING;
}

// Adds nothing to the list: a caller that passes an empty one gets no sync features.
void cache_getSyncFeaturesForAppType(int, std::vector<ccd::SyncFeature_t>&)
{
    CCD_NOT_YET_BUILT("cache_getSyncFeaturesForAppType");
}

void Cache_NotifySyncDownModule(uint64_t, int, int, int)
{
    CCD_NOT_YET_BUILT("Cache_NotifySyncDownModule");
}

int Cache_PerformBackgroundTasks(void)
{
    CCD_NOT_YET_BUILT("Cache_PerformBackgroundTasks");
    return CCD_ERROR_NOT_RUNNING;
}

// With no status to return, a list left as it was is all a caller sees.
void Cache_GetLoggedOutUsers(google::protobuf::RepeatedPtrField<ccd::LoggedOutUser>*)
{
    CCD_NOT_YET_BUILT("Cache_GetLoggedOutUsers");
}

int Cache_ListOwnedDatasets(uint64_t, ccd::ListOwnedDatasetsOutput&, bool)
{
    CCD_NOT_YET_BUILT("Cache_ListOwnedDatasets");
    return CCD_ERROR_NOT_RUNNING;
}
