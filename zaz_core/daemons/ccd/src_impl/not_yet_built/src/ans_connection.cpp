/*
 * Lets the start and stop of the user's modules run through without a notification connection.
 * Requests made of the connection log a notice, and those with a result report failure.
 */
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

// ---- started and stopped with the signed-in user's modules -------------

int ANSConn_Start(uint64_t, uint64_t, int64_t, const std::string&, const std::string&)
{
    return 0;
}

void ANSConn_Stop(void) {}
