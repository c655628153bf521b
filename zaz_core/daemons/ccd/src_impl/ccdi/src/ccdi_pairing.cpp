// Pairing token, ownership refresh, remote wake-up and unlink: calls that act
// on the signed-in user's devices.
#include <string>

#include "DeviceStateCache.h"
#include "SyncFeatureMgr.h"
#include "ans_connection.h"
#include "cache.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "esc_core.h"
#include "log.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"

namespace {

typedef unsigned long long ull;

const int kConnected = 2;

} // namespace

int CCDICreateAcceptedPairingToken(const ccd::CreateAcceptedPairingTokenInput& request,
                                   ccd::CreateAcceptedPairingTokenOutput* response)
{
    return Ccdi_RunFrame(
        "CCDICreateAcceptedPairingToken", request, response, [&] { response->set_pairing_token(""); },
        [&] {
            uint64_t sessionHandle = 0;
            std::string iasTicket;
            {
                CacheAutoLock lock;
                int rv = lock.LockForRead();
                if (rv < 0) {
                    LOG_ERROR("Failed to obtain lock: %d", rv);
                    return rv;
                }
                CachePlayer* user = nullptr;
                rv = Ccdi_GetUserByUserId(request.user_id(), &user);
                if (rv != 0) {
                    return rv;
                }
                sessionHandle = user->details().session().session_handle();
                iasTicket = user->details().session().ias_ticket();
            }
            std::string token;
            int rv =
                Query_CreateAcceptedPairingToken(sessionHandle, iasTicket, request.user_id(), request.hardware_info(),
                                                 request.has_password() ? request.password().c_str() : nullptr, token);
            if (rv != 0) {
                LOG_ERROR("Error in VPLIas_CreateAcceptedPairingToken: %d", rv);
                return rv;
            }
            response->set_pairing_token(token);
            return 0;
        });
}

int CCDIOwnershipSync(void)
{
    return Ccdi_RunFrame(
        "CCDIOwnershipSync", ccd::NoParamRequest::default_instance(), nullptr, [] {},
        [] {
            uint32_t activationId = 0;
            int rv = Cache_GetActivationIdForSyncUser(&activationId, 0, 0);
            if (rv == 0) {
                // Datasets, subscriptions, linked devices and storage nodes.
                CacheItemMask ownership;
                for (int i = 0; i < 4; i++) {
                    ownership.items[i] = true;
                }
                rv = CacheMonitor_UpdateIfNeeded(activationId, ownership);
            }
            if (rv != 0) {
                LOG_ERROR("%s failed: %d - will continue with cached state", "CacheMonitor_UpdateIfNeeded", rv);
            }
            SyncFeatureMgr_ReportPossibleRemoteChangeAll();
            rv = SyncFeatureMgr_BlockUntilSyncDone();
            if (rv != 0) {
                LOG_ERROR("SyncFeatureMgr_BlockUntilSyncDone failed:%d", rv);
            }
            return rv;
        });
}

int CCDIRemoteWakeup(const ccd::RemoteWakeupInput& request)
{
    return Ccdi_RunFrame(
        "CCDIRemoteWakeup", request, nullptr, [] {},
        [&] {
            {
                CacheAutoLock lock;
                int rv = Ccdi_LockForRead(lock);
                if (rv < 0) {
                    return rv;
                }
                CachePlayer* user = nullptr;
                rv = Ccdi_GetUserByUserId(request.user_id(), &user);
                if (rv != 0) {
                    return rv;
                }
            }
            if (DeviceStateCache_GetLocalDeviceState() != kConnected) {
                LOG_WARN("Local device not connected; not waking device %llu", (ull)request.device_id());
                return CCD_ERROR_NOT_CONNECTED;
            }
            return ANSConn_WakeDevice(request.device_id());
        });
}

namespace {

// Marks this device as being unlinked in the keychain, so that an
// application sharing the keychain sees it, when the machine is activated.
void markSelfUnlinking(void)
{
    uint8_t activated = 0;
    {
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("LockForRead returned %d", rv);
            return;
        }
        activated = cache_getActivationFlag();
    }
    if (activated != 1) {
        return;
    }
    std::string nameSpace;
    int rv = Cache_GetNamespace(nameSpace);
    if (rv != 0) {
        LOG_ERROR("Cache_GetNamespace failed: %d", rv);
        return;
    }
    rv = WriteCredentialItem(nameSpace.c_str(), "is_device_unlinking", "2");
    if (rv != 0) {
        LOG_ERROR("WriteCredentialItem(is_device_unlinking) failed: %d", rv);
    }
    rv = WriteCredentialItem(nameSpace.c_str(), "is_device_linked", "0");
    if (rv != 0) {
        LOG_ERROR("WriteCredentialItem(is_device_linked) failed: %d", rv);
    }
}

} // namespace

int CCDIUnlinkDevice(const ccd::UnlinkDeviceInput& request)
{
    return Ccdi_RunFrame(
        "CCDIUnlinkDevice", request, nullptr, [] {},
        [&] {
            const uint64_t userId = request.user_id();
            ccd::UserSession session;
            int rv = Cache_GetSessionByUser(userId, session);
            if (rv != 0) {
                LOG_ERROR("Could not get session for user:%llu", (ull)userId);
                return rv;
            }
            uint64_t localDevice = 0;
            rv = ESCore_GetDeviceGuid(&localDevice);
            if (rv != 0) {
                LOG_ERROR("ESCore_GetDeviceGuid failed: %d", rv);
                return rv;
            }
            const uint64_t target = request.has_device_id() ? request.device_id() : localDevice;
            if (target != localDevice) {
                rudiz::vsDirectory::UnlinkDeviceOutput out;
                rv = Query_UnlinkDevice(userId, session, target, &out);
                if (rv != 0) {
                    LOG_ERROR("Query_UnlinkDevice(user=%llu) failed: %d", (ull)userId, rv);
                    return rv;
                }
                Ccdi_MarkDirty(userId, CCDI_DIRTY_LINKED_DEVICES);
                return 0;
            }
            LOG_INFO("Self-unlinking detected; logging out user");
            markSelfUnlinking();
            rv = Cache_Logout_Unlink(userId, session, localDevice);
            if (rv != 0) {
                LOG_ERROR("Cache_Logout_Unlink(user=%llu) failed: %d", (ull)userId, rv);
            }
            return rv;
        });
}
