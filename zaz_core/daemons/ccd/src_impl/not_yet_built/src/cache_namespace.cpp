/*
 * Reports failure without writing to the caller's string.
 */
#include "cache.h"
#include "not_yet_built.h"

int Cache_GetNamespace(std::string&)
{
    CCD_NOT_YET_BUILT("Cache_GetNamespace");
    return CCD_ERROR_NOT_RUNNING;
}
