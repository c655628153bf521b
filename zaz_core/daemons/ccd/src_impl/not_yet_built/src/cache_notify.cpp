// Stand-ins of what the cache monitor's issue and the activation's issue
// bring that the notification glue and the sync configurations call.
#include "LocalInfo_Ccd.h"
#include "cache_infra_notify.h"
#include "cache_monitor.h"
#include "local_servers.h"
#include "not_yet_built.h"

#include <mutex>

void CacheMonitor_MarkDirtyAll(const CacheItemMask&)
{
    CCD_NOT_YET_BUILT("CacheMonitor_MarkDirtyAll");
}

void Cache_NotifySyncDownModule(uint64_t, uint64_t, int)
{
    CCD_NOT_YET_BUILT("Cache_NotifySyncDownModule");
}

void Cache_OnAnsConnected(void)
{
    CCD_NOT_YET_BUILT("Cache_OnAnsConnected");
}

void Cache_ProcessSyncAgentNotification(const rudiz::syncagent::notifier::SyncAgentNotification&, uint64_t)
{
    CCD_NOT_YET_BUILT("Cache_ProcessSyncAgentNotification");
}

void Cache_ProcessExpiredSession(uint64_t, int)
{
    CCD_NOT_YET_BUILT("Cache_ProcessExpiredSession");
}

VPLMutex__t* LocalServers_GetMutex(void)
{
    static VPLMutex__t m;
    static std::once_flag once;
    std::call_once(once, [] { VPLMutex_Init(&m); });
    return &m;
}

Ts2::LocalInfo_Ccd* LocalServers_getLocalInfo(void)
{
    return nullptr;
}
