// The process-wide record of the engine's local servers. The local HTTP
// service is its first member; the modules that add servers extend it.
#pragma once

#include "vpl_th.h"

struct HttpService;

struct LocalServers {
    // Owned; null while the service is not constructed.
    HttpService* httpService = nullptr;
};

// The one record of the process; never null.
LocalServers* LocalServers_Get(void);
// The same record, under the name the cache's callers use.
LocalServers* LocalServers_GetState(void);

// ---- the IoT notifier, the mutex and the device-online report ----

class IotNotifier;
// The engine's IoT notifier; never null.
IotNotifier* LocalServers_GetIotNotifier(void);
// Gives the signed-in user's notice recipients to the IoT notifier. 0, -14118
// without a user, or the cache lock's code. Entries whose port does not fit
// a port number are left out (logged).
int LocalServers_RefreshIotNoticeRecipients(void);
// Guards the tunnel layer's local-information object; recursive, created on
// first use.
VPLMutex__t* LocalServers_GetMutex(void);
// Tells the tunnel layer's local-information object that this device is
// online (a warning when there is none).
void LocalServers_ReportDeviceOnline(void);

// ---- the tunnel layer's local information (set up with the user's modules) --

namespace Ts2 {
class LocalInfo_Ccd;
}

// The current local-information object or null; the caller holds the mutex
// of LocalServers_GetMutex.
Ts2::LocalInfo_Ccd* LocalServers_getLocalInfo(void);
