/*
 * Fails, yet still sets the flag to false for callers that ignore the status.
 */
#include "cache.h"
#include "not_yet_built.h"

int Cache_GetDeprecatedNetworkEnable(bool& enabled)
{
    CCD_NOT_YET_BUILT("Cache_GetDeprecatedNetworkEnable");
    enabled = false;
    return CCD_ERROR_NOT_RUNNING;
}
