#include "cache_user.h"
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
