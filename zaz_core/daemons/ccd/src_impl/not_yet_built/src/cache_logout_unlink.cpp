/*
 * Refuses each sign-out request, leaving the session passed in untouched.
 */
#include "cache_user.h"
#include "not_yet_built.h"

int Cache_Logout_Unlink(uint64_t, const ccd::UserSession&, uint64_t)
{
    CCD_NOT_YET_BUILT("Cache_Logout_Unlink");
    return CCD_ERROR_NOT_RUNNING;
}
