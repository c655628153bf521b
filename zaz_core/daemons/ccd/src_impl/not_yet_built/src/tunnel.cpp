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

int TS_GetAnalysisData(TSAnalysisRequest*)
{
    CCD_NOT_YET_BUILT("TS_GetAnalysisData");
    return CCD_ERROR_NOT_RUNNING;
}

// ---- started and stopped with the signed-in user's modules -------------

int TS_Init(uint64_t, uint64_t, uint32_t, TS_RouteInfoCallback, uint64_t, uint64_t, uint64_t, int, std::string&)
{
    return 0;
}

int TSExtServer_Init(std::string&)
{
    return 0;
}

void TSExtServer_Stop(void) {}

void TS_AbortbySpecifyOwner(int) {}

// ---- virtual tunnels -----------------------------------------------------

int TS_Open(const TsOpenParams*, TSIOHandle_t&, std::string& errorMessage)
{
    CCD_NOT_YET_BUILT("TS_Open");
    errorMessage = "TS not initialized";
    return CCD_ERROR_NOT_RUNNING;
}

int TS_Read(TSIOHandle_t, char*, size_t& length, std::string& errorMessage)
{
    CCD_NOT_YET_BUILT("TS_Read");
    length = 0;
    errorMessage = "TS not initialized";
    return CCD_ERROR_NOT_RUNNING;
}

int TS_Write(TSIOHandle_t, const char*, size_t, std::string& errorMessage)
{
    CCD_NOT_YET_BUILT("TS_Write");
    errorMessage = "TS not initialized";
    return CCD_ERROR_NOT_RUNNING;
}

int TS_Close(const TSIOHandle_t*, std::string& errorMessage)
{
    CCD_NOT_YET_BUILT("TS_Close");
    errorMessage = "TS not initialized";
    return CCD_ERROR_NOT_RUNNING;
}
