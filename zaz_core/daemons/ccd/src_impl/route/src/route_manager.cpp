#include "route_manager.h"

#include "LanDeviceInfoCache.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "log.h"

namespace {

using rudiz::vsDirectory::StorageAccess;

// The first PORT_PELNA_SECURE port of the access, or 0.
int SecurePort(const StorageAccess& access)
{
    for (const auto& port : access.ports()) {
        if (port.porttype() == rudiz::vsDirectory::PORT_PELNA_SECURE) {
            return port.port();
        }
    }
    return 0;
}

void FillFromNode(uint64_t userId, const rudiz::vsDirectory::UserStorage& node, Ts2::RouteInfo* out)
{
    unsigned long long uid = (unsigned long long)userId;
    if (node.storageaccess_size() == 0) {
        LOG_INFO("ROUTE-MGR[%llu]: No StorageAccess available:%llu, %d", uid,
                 (unsigned long long)node.storageclusterid(), 0);
    } else {
        LOG_INFO("ROUTE-MGR[%llu]: StorageAccess success", uid);
    }
    for (const StorageAccess& access : node.storageaccess()) {
        switch (access.routetype()) {
        case rudiz::vsDirectory::PROXY:
            out->proxyAddress = access.server();
            LOG_INFO("ROUTE-MGR[%llu]: PROXY address: %s", uid, out->proxyAddress.c_str());
            if (access.ports_size() > 0) {
                out->proxyPort = access.ports(0).port();
                LOG_INFO("ROUTE-MGR[%llu]: PROXY port: %d", uid, out->proxyPort);
            }
            break;
        case rudiz::vsDirectory::DIRECT_EXTERNAL:
            out->directExternalAddress = access.server();
            LOG_INFO("ROUTE-MGR[%llu]: DIRECT_EXTERNAL address: %s", uid, out->directExternalAddress.c_str());
            // The internal port wins whatever the order of the entries.
            if (out->directPort == 0) {
                out->directPort = SecurePort(access);
                LOG_INFO("ROUTE-MGR[%llu]: DIRECT_EXTERNAL port: %d", uid, out->directPort);
            }
            break;
        case rudiz::vsDirectory::DIRECT_INTERNAL: {
            out->directInternalAddress = access.server();
            LOG_INFO("ROUTE-MGR[%llu]: DIRECT_INTERNAL address: %s", uid, out->directInternalAddress.c_str());
            // Without a secure port of its own it keeps the one an earlier
            // external access gave.
            if (int port = SecurePort(access); port != 0) {
                out->directPort = port;
            }
            LOG_INFO("ROUTE-MGR[%llu]: DIRECT_INTERNAL port: %d", uid, out->directPort);
            break;
        }
        default:
            LOG_INFO("ROUTE-MGR[%llu] unused routetype:%d", uid, (int)access.routetype());
            break;
        }
    }
    if (node.has_accesshandle()) {
        out->accessHandle = node.accesshandle();
    }
    if (node.has_devspecaccessticket()) {
        out->devSpecAccessTicket = node.devspecaccessticket();
    }
}

} // namespace

int getRouteInfo(uint64_t userId, uint64_t deviceId, Ts2::RouteInfo* out)
{
    *out = Ts2::RouteInfo();
    {
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("ROUTE-MGR: Failed to obtain lock");
            return rv;
        }
        CachePlayer* user = cache_getUserByUserId(userId);
        if (user == nullptr) {
            LOG_ERROR("ROUTE-MGR[%llu] not signed-in", (unsigned long long)userId);
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        const rudiz::vsDirectory::UserStorage* node = Util_FindStorageNode(deviceId, user->details().user_storage());
        if (node == nullptr) {
            LOG_INFO("ROUTE-MGR[%llu]: No CachedUserStorage available:%llu, %d", (unsigned long long)userId,
                     (unsigned long long)deviceId, CCD_ERROR_NOT_FOUND);
        } else {
            FillFromNode(userId, *node, out);
        }
    }
    ccd::LanDeviceInfo lan;
    if (LanDeviceInfoCache::GetInstance().getReportedLanDevice(deviceId, lan) == 0 &&
        lan.route_info().has_ipv4_address() && lan.route_info().direct_port() != 0) {
        out->directInternalAddress = lan.route_info().ipv4_address();
        out->directPort = (int)lan.route_info().direct_port();
    }
    return 0;
}
