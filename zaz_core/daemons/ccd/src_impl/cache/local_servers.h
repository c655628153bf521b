// The process-wide record of the engine's local servers. The local HTTP
// service is its first member; the modules that add servers extend it.
#pragma once

struct HttpService;

struct LocalServers {
    // Owned; null while the service is not constructed.
    HttpService* httpService = nullptr;
};

// The one record of the process; never null.
LocalServers* LocalServers_Get(void);
// The same record, under the name the cache's callers use.
LocalServers* LocalServers_GetState(void);

// ---- the tunnel layer's local information (set up with the user's modules) --

#include "vpl_th.h"

namespace Ts2 {
class LocalInfo_Ccd;
}

// The local servers' recursive mutex, created on first use; it guards the
// local-information object.
VPLMutex__t* LocalServers_GetMutex(void);
// The current local-information object or null; the caller holds the mutex.
Ts2::LocalInfo_Ccd* LocalServers_getLocalInfo(void);
