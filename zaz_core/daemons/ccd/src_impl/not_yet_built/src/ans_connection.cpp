#include "ans_connection.h"
#include "not_yet_built.h"

bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>&)
{
    CCD_NOT_YET_BUILT("ANSConn_UpdateListOfDevicesToWatch");
    return false;
}

int ANSConn_WakeDevice(uint64_t)
{
    CCD_NOT_YET_BUILT("ANSConn_WakeDevice");
    return CCD_ERROR_NOT_RUNNING;
}

void ANSConn_ReportNetworkConnected(void)
{
    CCD_NOT_YET_BUILT("ANSConn_ReportNetworkConnected");
}

// ---- asked by the cache monitor ----
bool ANSConn_IsActive(void)
{
    CCD_NOT_YET_BUILT("ANSConn_IsActive");
    return false;
}
