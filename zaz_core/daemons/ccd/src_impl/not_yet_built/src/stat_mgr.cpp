#include "not_yet_built.h"
#include "stat_mgr.h"

int StatMgr_Start(uint64_t)
{
    return 0;
}

int StatMgr_Stop(void)
{
    return 0;
}
