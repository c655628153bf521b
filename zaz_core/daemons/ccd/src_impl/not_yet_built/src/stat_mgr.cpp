#include "not_yet_built.h"
#include "stat_mgr.h"

int StatMgr_NotifyConnectionChange(void)
{
    CCD_NOT_YET_BUILT("StatMgr_NotifyConnectionChange");
    return CCD_ERROR_NOT_RUNNING;
}

int StatMgr_Start(uint64_t)
{
    return 0;
}

int StatMgr_Stop(void)
{
    return 0;
}

int StatMgr_AddEventBegin(const std::string&, const std::string&)
{
    CCD_NOT_YET_BUILT("StatMgr_AddEventBegin");
    return CCD_ERROR_NOT_RUNNING;
}

int StatMgr_AddEventEnd(void)
{
    CCD_NOT_YET_BUILT("StatMgr_AddEventEnd");
    return CCD_ERROR_NOT_RUNNING;
}
