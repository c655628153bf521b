#include "cache.h"
#include "not_yet_built.h"

int Cache_GetYubCredential(std::string&)
{
    CCD_NOT_YET_BUILT("Cache_GetYubCredential");
    return CCD_ERROR_NOT_RUNNING;
}
