#include "cache.h"
#include "not_yet_built.h"

int Cache_Init(const char*, bool)
{
    return 0;
}

int Cache_Quit(void)
{
    return 0;
}

void Cache_LogSummary(void)
{
    CCD_NOT_YET_BUILT("Cache_LogSummary");
}

bool Cache_ThreadHasLock(void)
{
    // Nobody can hold a lock that does not exist yet.
    return false;
}
