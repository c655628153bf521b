#include "not_yet_built.h"
#include "ts_external.h"
#include "ts_ext_server.h"

void TS_Shutdown(void) {}

int TS_GetSystemStateInfo(int&)
{
    CCD_NOT_YET_BUILT("TS_GetSystemStateInfo");
    return CCD_ERROR_NOT_RUNNING;
}

int TSExtGetPort(uint16_t&)
{
    CCD_NOT_YET_BUILT("TSExtGetPort");
    return CCD_ERROR_NOT_RUNNING;
}

int TS_DeleteAnalysisData(uint64_t)
{
    CCD_NOT_YET_BUILT("TS_DeleteAnalysisData");
    return CCD_ERROR_NOT_RUNNING;
}
