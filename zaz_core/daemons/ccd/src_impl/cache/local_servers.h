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

// ---- the IoT notifier ----

class IotNotifier;
// The engine's IoT notifier; never null.
IotNotifier* LocalServers_GetIotNotifier(void);
// Gives the signed-in user's notice recipients to the IoT notifier. 0, -14118
// without a user, or the cache lock's code. Entries whose port does not fit
// a port number are left out (logged).
int LocalServers_RefreshIotNoticeRecipients(void);

// ---- the signed-in user's tunnel local information ----------------------

#include <cstdint>
#include <memory>

namespace Ts2 {
class LocalInfo;
}

// The object, shared so that a caller keeps it alive while using it; null
// when no user's modules run.
std::shared_ptr<Ts2::LocalInfo> LocalServers_GetLocalInfo(void);
// Installs the object; null removes it.
void LocalServers_SetLocalInfo(std::shared_ptr<Ts2::LocalInfo> info);
// Creates the user's object for this device (0 also when one exists;
// -14141 without a local device id; -14126 out of memory). Built with the
// local information itself.
int LocalServers_CreateLocalInfoObj(uint64_t userId, uint32_t instanceId);
// Passes a network-connected report to the object ("LocalInfo obj is null"
// when there is none).
void LocalServers_ReportNetworkConnected(void);
// Reports this device online to the object.
void LocalServers_ReportDeviceOnline(void);
