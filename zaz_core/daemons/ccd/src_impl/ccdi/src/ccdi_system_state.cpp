// The system-state and personal-cloud-state queries.
#include "DeviceStateCache.h"
#include "cache_monitor.h"
#include "cache_power.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccd_util.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "config.h"
#include "esc_core.h"
#include "http_service.h"
#include "local_servers.h"
#include "log.h"
#include "netman.h"
#include "ts_external.h"
#include "ts_ext_server.h"

namespace {

// Bit of enableTs that makes the system state report the tunnel's external
// server port.
const int kEnableTsExtServer = 0x10;
// The user-storage item of a cache refresh.
const int kItemUserStorage = 3;

// The sections read under the cache lock (players, users, logged-out users,
// background interval, power mode, instance id).
void FillCacheSections(const ccd::GetSystemStateInput& request, ccd::GetSystemStateOutput* response)
{
    if (request.get_players()) {
        ccd::CurrentPlayers* players = response->mutable_players();
        for (int i = 0; i < Cache_GetMaxPlayers(); i++) {
            ccd::CurrentPlayer* player = players->add_player();
            CachePlayer* user = cache_getUserByPlayerIndex(i);
            if (user == nullptr) {
                player->set_user_id(0);
                continue;
            }
            player->set_user_id(user->user_id());
            player->set_username(user->username());
            player->set_account_id(user->account_id());
        }
    }
    if (request.get_users()) {
        for (int i = 0; i < Cache_GetMaxPlayers(); i++) {
            CachePlayer* user = cache_getUserByPlayerIndex(i);
            if (user != nullptr) {
                ccd::CurrentUser* u = response->add_users();
                u->set_user_id(user->user_id());
                u->set_username(user->username());
            }
        }
    }
    if (request.get_logged_out_users()) {
        Cache_GetLoggedOutUsers(*response->mutable_logged_out_users());
    }
    if (request.get_background_mode_interval()) {
        response->set_background_mode_interval_sec(cache_getBackgroundModeIntervalSecs());
    }
    if (request.get_power_mode_status()) {
        int mode = cache_getPowerMode();
        if (ccd::PowerMode_t_IsValid(mode)) {
            response->mutable_power_mode_status()->set_power_mode((ccd::PowerMode_t)mode);
        } else {
            LOG_ERROR("Unexpected power mode %d", mode);
        }
    }
    if (request.get_instance_id()) {
        CachePlayer* user = cache_getUserByPlayerIndex(0);
        if (user != nullptr) {
            uint32_t instanceId = user->cachedData.details().session().instance_id();
            response->set_instance_id(instanceId);
            response->set_instance_id_text(std::to_string(instanceId));
        }
    }
}

int FillNetworkInfo(ccd::GetSystemStateOutput* response)
{
    bool signedIn = false;
    {
        CacheAutoLock lock;
        int rv = Ccdi_LockForRead(lock);
        if (rv < 0) {
            return rv;
        }
        signedIn = cache_getUserByPlayerIndex(0) != nullptr;
    }
    if (!signedIn) {
        return 0;
    }
    ccd::NetworkInfo* info = response->mutable_network_info();
    info->set_local_http_port(HttpService_GetPort(LocalServers_Get()));
    int tunnelPort = 0;
    if (TS_GetSystemStateInfo(tunnelPort) != 0) {
        tunnelPort = 0;
    }
    info->set_tunnel_port((uint32_t)tunnelPort);
    if (ccdConfig.enableTs & kEnableTsExtServer) {
        uint16_t port = 0;
        int rv = TSExtGetPort(port);
        if (rv != 0) {
            LOG_ERROR("TSExtGetPort:%d", rv);
        } else {
            info->set_tunnel_ext_port(port);
        }
    }
    return 0;
}

int GetSystemState(const ccd::GetSystemStateInput& request, ccd::GetSystemStateOutput* response)
{
    {
        CacheAutoLock lock;
        int rv = Ccdi_LockForRead(lock);
        if (rv < 0) {
            return rv;
        }
        FillCacheSections(request, response);
    }
    if (request.get_device_id()) {
        uint64_t deviceId = 0;
        int rv = ESCore_GetDeviceGuid(&deviceId);
        if (rv != 0) {
            LOG_ERROR("ESCore_GetDeviceGuid failed: %d", rv);
            return rv;
        }
        response->set_device_id(deviceId);
    }
    if (request.get_disk_info()) {
        int rv = Query_GetFreeDiskSpace(CCDStorage_GetRoot(), response->mutable_disk_info());
        if (rv < 0) {
            LOG_ERROR("Query_GetFreeDiskSpace returned %d", rv);
            return rv;
        }
    }
    if (request.get_device_locale()) {
        response->set_device_locale("en_US");
    }
    if (request.get_network_info()) {
        int rv = FillNetworkInfo(response);
        if (rv < 0) {
            return rv;
        }
    }
    if (request.get_tovu_status()) {
        NetMan_GetTovuOverallStatus(response->mutable_tovu_status());
    }
    if (request.get_is_user_enabled_tovu()) {
        bool enabled = false;
        uint64_t deviceId = 0;
        int rv = ESCore_GetDeviceGuid(&deviceId);
        if (rv != 0) {
            LOG_ERROR("ESCore_GetDeviceGuid failed: %d", rv);
            return rv;
        }
        rv = NetMan_IsUserEnabledTOVU(deviceId, &enabled);
        if (rv != 0) {
            LOG_ERROR("NetMan_IsUserEnabledTOVU failed: %d", rv);
            return rv;
        }
        response->set_is_user_enabled_tovu(enabled);
    }
    if (request.get_is_tovu_already_in_use()) {
        bool inUse = false;
        int rv = NetMan_IsTOVUAlreadyInUse(&inUse);
        if (rv != 0) {
            LOG_ERROR("NetMan_IsTOVUAlreadyInUse failed: %d", rv);
            return rv;
        }
        response->set_is_tovu_already_in_use(inUse);
    }
    if (request.get_only_mobile_network_available()) {
        bool onlyMobile = false;
        int rv = Cache_GetOnlyMobileNetworkAvailable(onlyMobile);
        if (rv != 0) {
            LOG_ERROR("Cache_GetOnlyMobileNetworkAvailable:%d", rv);
        }
        response->set_only_mobile_network_available(onlyMobile);
    }
    if (request.get_stream_power_mode()) {
        bool stream = false;
        int rv = Cache_GetStreamPowerMode(stream);
        if (rv != 0) {
            LOG_ERROR("Cache_GetStreamPowerMode:%d", rv);
        }
        response->set_stream_power_mode(stream);
    }
    return 0;
}

int GetPersonalCloudState(const ccd::GetPersonalCloudStateInput& request, ccd::GetPersonalCloudStateOutput* response)
{
    uint64_t userId = request.user_id();
    if (!request.only_use_cache() && (request.has_get_storage_nodes() || request.device_ids_size() > 0)) {
        uint32_t activationId = 0;
        int rv = Cache_GetActivationIdForSyncUser(&activationId, 1, userId);
        if (rv == 0) {
            CacheItemMask mask;
            mask.items[CCDI_DIRTY_LINKED_DEVICES] = request.device_ids_size() > 0;
            mask.items[kItemUserStorage] = request.has_get_storage_nodes();
            rv = Ccdi_RefreshBeforeRead(activationId, mask);
        }
        if (rv != 0) {
            return rv;
        }
    }
    VsdsSessionInfo session;
    int rv = Ccdi_GetVsdsSession(userId, session);
    if (rv != 0) {
        return rv;
    }
    // Asked only by a platform this engine is not.
    if (request.has_query_unsupported()) {
        return CCD_ERROR_NOT_IMPLEMENTED;
    }
    if (request.has_get_storage_nodes()) {
        DeviceStateCache_GetStorageNodeInfos(response->mutable_storage_nodes());
    }
    for (uint64_t deviceId : request.device_ids()) {
        DeviceStateCache_GetDeviceConnectionStatus(response->add_device_statuses(), deviceId);
    }
    return 0;
}

} // namespace

int CCDIGetSystemState(const ccd::GetSystemStateInput& request, ccd::GetSystemStateOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIGetSystemState", request, response, [] {}, [&] { return GetSystemState(request, response); });
}

int CCDIGetPersonalCloudState(const ccd::GetPersonalCloudStateInput& request,
                              ccd::GetPersonalCloudStateOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIGetPersonalCloudState", request, response, [] {},
        [&] { return GetPersonalCloudState(request, response); });
}
