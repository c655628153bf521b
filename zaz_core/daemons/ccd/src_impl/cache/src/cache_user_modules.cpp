// The engine's own entry points behind the table of the user's modules, and
// the local servers' part of it (tunnel service, IoT notifier, the local HTTP
// service's per-user state).
#include <cstdlib>

#include "DeviceStateCache.h"
#include "LanDeviceInfoCache.h"
#include "LocalInfo.h"
#include "RouteInfo.h"
#include "SyncFeatureMgr.h"
#include "ado_docpondra.h"
#include "ans_connection.h"
#include "cache_credentials.h"
#include "cache_internal.h"
#include "cache_power.h"
#include "cache_sync_configs.h"
#include "cache_monitor.h"
#include "cache_user_modules.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "http_service.h"
#include "iot_notifier.h"
#include "local_servers.h"
#include "local_servers_user.h"
#include "log.h"
#include "mca.h"
#include "photo_sync.h"
#include "query.h"
#include "route_manager.h"
#include "stat_mgr.h"
#include "ts_external.h"
#include "virtual_device.h"

namespace {

constexpr uint64_t kMicrosPerSecond = 1000000ull;
// Bit of the configuration value enableTs that runs the external server.
constexpr int kEnableTsExt = 0x10;

// The tunnel's route callback: the routes to one of the user's devices.
int routeInfoCallback(uint64_t userId, uint64_t deviceId, void* routeInfo)
{
    return getRouteInfo(userId, deviceId, static_cast<Ts2::RouteInfo*>(routeInfo));
}

} // namespace

bool LocalServers_HasLocalInfo(void)
{
    return LocalServers_GetLocalInfo() != nullptr;
}

int LocalServers_StartTunnelService(uint64_t userId, uint32_t instanceNum)
{
    uint64_t guid = 0;
    int rv = cache_getDeviceGuid(&guid);
    if (rv != 0) {
        return rv;
    }
    // Without the local information the tunnel could not answer for this
    // device: a start without it is a failed start.
    if (!LocalServers_HasLocalInfo()) {
        LOG_ERROR("Failed to initialize TS: err %d, msg %s", CCD_ERROR_NOT_RUNNING, "no local information");
        return CCD_ERROR_NOT_RUNNING;
    }
    // Kept by the local servers until after TS_Shutdown.
    std::shared_ptr<Ts2::LocalInfo> localInfo = LocalServers_GetLocalInfo();
    localInfo->SetStorageRoot(CCDStorage_GetRoot());
    localInfo->SetTitleId(strtoull(CCDGetTitleId(), nullptr, 16));
    LOG_INFO("TS_Init for UDI <%llu,%llu,%u>", (unsigned long long)userId, (unsigned long long)guid, instanceNum);
    std::string message;
    rv = TS_Init(userId, guid, instanceNum, routeInfoCallback, (uint64_t)ccdConfig.dinConnIdleTimeout * kMicrosPerSecond,
                 (uint64_t)ccdConfig.p2pConnIdleTimeout * kMicrosPerSecond,
                 (uint64_t)ccdConfig.prxConnIdleTimeout * kMicrosPerSecond, ccdConfig.pelnaMode, localInfo.get(),
                 message);
    if (rv != 0) {
        LOG_ERROR("Failed to initialize TS: err %d, msg %s", rv, message.c_str());
        return rv;
    }
    if ((ccdConfig.enableTs & kEnableTsExt) != 0) {
        // The engine goes on without the extension server.
        rv = TSExtServer_Init(message);
        if (rv != 0) {
            LOG_ERROR("Failed to initialize TsExt: err %d, msg %s", rv, message.c_str());
        }
    }
    return 0;
}

int LocalServers_StartIotNotifier(void)
{
    int rv = LocalServers_RefreshIotNoticeRecipients();
    if (rv != 0) {
        LOG_WARN("Failed to set IotNotice recipients: err %d", rv);
    }
    return IotNotifier_Get().Start();
}

void LocalServers_StopIotNotifier(void)
{
    if (IotNotifier_Get().Stop() == 0) {
        IotNotifier_Get().WaitStopped();
    }
}

int LocalServers_StartHttpService(uint64_t userId)
{
    uint64_t guid = 0;
    int rv = cache_getDeviceGuid(&guid);
    if (rv != 0) {
        return rv;
    }
    HttpService_InitStatics(LocalServers_GetState(), userId, guid);
    rv = enable_async_agent(LocalServers_GetState(), true);
    if (rv != 0) {
        LOG_ERROR("Stream service failed to start for user %llu: %d", (unsigned long long)userId, rv);
        enable_async_agent(LocalServers_GetState(), false);
        return rv;
    }
    return 0;
}

void LocalServers_StopServers(void)
{
    LOG_INFO("Stopping tunnel service.");
    if ((ccdConfig.enableTs & kEnableTsExt) != 0) {
        TSExtServer_Stop();
    }
    TS_Shutdown();
    LOG_INFO("Stopping local HTTP service.");
    enable_async_agent(LocalServers_GetState(), false);
    LOG_INFO("Stopping IOT Notifier");
    LocalServers_StopIotNotifier();
    LocalServers_SetLocalInfo(nullptr);
}

CacheUserModules CacheUser_EngineModules(void)
{
    CacheUserModules m;
    m.getYubCredential = Cache_GetYubCredential;
    m.createYubCredential = Cache_CreateYubCredential;
    m.setYubCredential = Cache_SetYubCredential;
    m.getVqlCredential = Cache_GetVqlCredential;
    m.createVqlCredential = Cache_CreateVqlCredential;
    m.setVqlCredential = Cache_SetVqlCredential;
    m.setClusterHostnames = [](int64_t clusterId) { Query_SetClusterHostnames(clusterId); };
    m.ansStart = ANSConn_Start;
    m.updateDeviceList = DeviceStateCache_UpdateList;
    m.setIasUser = Query_SetIasUser;
    m.mcaSetUser = [](uint64_t userId) { MCASetUser(userId); };
    m.createLocalInfo = LocalServers_CreateLocalInfoObj;
    m.startTunnel = LocalServers_StartTunnelService;
    m.startIotNotifier = LocalServers_StartIotNotifier;
    m.startHttpService = LocalServers_StartHttpService;
    m.syncDownStart = SyncDown_Start;
    m.syncUpStart = SyncUp_Start;
    m.processDatasetList = cache_processUpdatedDatasetList;
    m.docSyncDownStart = DocSyncDown_Start;
    m.statMgrStart = StatMgr_Start;
    m.thumbResumeMigrate = McaThumbResumeMigrate;
    m.syncFeatureLock = [] { return SyncFeatureMgr_Lock(0); };
    m.updatePowerMode = Cache_UpdatePowerMode;
    m.syncFeatureUnlock = SyncFeatureMgr_Unlock;
    m.lanStartDiscovery = [] { return mDNSStartDiscovery(LanDeviceInfoCache::GetInstance(), {LAN_SERVICE_TYPE}); };

    // Pins outlive the process and the local service opens their database
    // only for its first pin request: open it here, so a sign-out clears
    // them whether or not the application pinned anything this run.
    m.removeAllPinnedMedia = [] {
        int rv = PinnedMediaManager_Init();
        return rv != 0 ? rv : PinnedMediaManager_RemoveAllPinnedMediaItems();
    };
    m.pinnedMediaDestroy = PinnedMediaManager_Destroy;
    m.thumbStopMigrate = McaThumbStopMigrate;
    m.statMgrStop = StatMgr_Stop;
    m.docPondraDisable = [](bool) { ADO_Disable_DocPondra(); };
    m.docSyncDownStop = [](bool logout) { return DocSyncDown_Stop(logout ? 1 : 0); };
    m.syncFeatureRemoveAll = SyncFeatureMgr_RemoveAll;
    m.syncUpStop = SyncUp_Stop;
    m.syncDownStop = SyncDown_Stop;
    m.stopLocalServers = LocalServers_StopServers;
    m.lanStopDiscovery = [] { StopRetryDiscoveryThread(LanDeviceInfoCache::GetInstance()); };
    m.vistrelDestroy = Vistrel_Destroy;
    m.mcaLogout = MCALogout;
    m.ansStop = ANSConn_Stop;
    m.restoreDefaultHostnames = [] { Query_RestoreDefaultHostnames(); };
    m.clearDeviceStates = DeviceStateCache_Clear;
    return m;
}
