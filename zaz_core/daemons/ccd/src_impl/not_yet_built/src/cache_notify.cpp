// Stand-in of the tunnel layer's local-information object, which the
// notification glue tells of this device's online state.
#include "LocalInfo_Ccd.h"
#include "local_servers.h"
#include "not_yet_built.h"

Ts2::LocalInfo_Ccd* LocalServers_getLocalInfo(void)
{
    return nullptr;
}

void LocalServers_ReportDeviceOnline(void)
{
    CCD_NOT_YET_BUILT("LocalServers_ReportDeviceOnline");
}
