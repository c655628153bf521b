// The tunnel transfers' entry points over the engine: the signed-in user's
// records come from the engine cache (read lock held only while reading),
// device states from the device state cache, and requests go through the
// local HTTP service's tunnel forwarding.
#include "DeviceStateCache.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "http_service.h"
#include "log.h"
#include "vcs_fileurl_ts.h"
#include "virtual_device.h"

namespace {

int deviceState(uint64_t deviceId)
{
    ccd::DeviceConnectionStatus status;
    DeviceStateCache_GetDeviceConnectionStatus(&status, deviceId);
    return status.state();
}

typedef int (*Finder)(uint64_t, const ccd::CachedUserDetails&, const VcsDeviceStateFn&, VcsTunnelTarget&);

int findForSignedInUser(Finder find, VcsTunnelTarget& out)
{
    out = VcsTunnelTarget();
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv != 0) {
        LOG_ERROR("Failed to obtain lock");
        return rv;
    }
    CachePlayer* user = cache_getUserByPlayerIndex(0);
    if (!user) {
        LOG_INFO("No user logged in");
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    return find(user->user_id(), user->details(), deviceState, out);
}

// An operation goes through the chosen device only while it is online;
// otherwise errCode says why there is none. what names the device in the log.
bool usableOnline(const VcsTunnelTarget& t, const char* what, int& errCode)
{
    if (!t.online) {
        LOG_INFO("%s %llu is not ONLINE", what, (unsigned long long)t.deviceId);
        errCode = CCD_ERROR_ARCHIVE_OFFLINE;
        return false;
    }
    LOG_INFO("Will use archive storage device %llu", (unsigned long long)t.deviceId);
    return true;
}

} // namespace

int GetQuilletArchiveStorage(uint64_t* userId, uint64_t* archiveStorageDeviceId, uint64_t* datasetId, bool* online)
{
    VcsTunnelTarget t;
    int rv = findForSignedInUser(VcsFileUrl_FindQuilletArchiveStorage, t);
    if (rv != 0)
        t = VcsTunnelTarget();
    *userId = t.userId;
    *archiveStorageDeviceId = t.deviceId;
    *datasetId = t.datasetId;
    *online = t.online;
    return rv;
}

int GetMediaServerArchiveStorage(uint64_t* userId, uint64_t* mediaServerDeviceId, uint64_t* datasetId,
                                 bool* supportsVirtualSync, bool* online)
{
    VcsTunnelTarget t;
    int rv = findForSignedInUser(VcsFileUrl_FindMediaServerArchiveStorage, t);
    if (rv != 0)
        t = VcsTunnelTarget();
    *userId = t.userId;
    *mediaServerDeviceId = t.deviceId;
    *datasetId = t.datasetId;
    *supportsVirtualSync = t.supportsVirtualSync;
    *online = t.online;
    return rv;
}

VCSFileUrlOperation* CreateVCSFileUrlOperation_TsImpl(const VcsAccessInfo& accessInfo, bool printLog, int& errCode)
{
    VcsTunnelTarget t;
    int rv = GetQuilletArchiveStorage(&t.userId, &t.deviceId, &t.datasetId, &t.online);
    if (rv != 0) {
        LOG_WARN("GetQuilletArchiveStorage:%d", rv);
        errCode = rv;
        return nullptr;
    }
    if (!usableOnline(t, "Archive storage device", errCode)) {
        return nullptr;
    }
    return VcsFileUrl_NewTsOperation(accessInfo, printLog, t, VirtualDevice_GetDeviceId(), ForwardToServerCcd, errCode);
}

VCSArchiveOperation* VCSArchiveAccessCcdMediaMetadataImpl::createOperation(int& errCode)
{
    VcsTunnelTarget t;
    int rv = GetMediaServerArchiveStorage(&t.userId, &t.deviceId, &t.datasetId, &t.supportsVirtualSync, &t.online);
    if (rv != 0) {
        LOG_INFO("GetMediaServerArchiveStorage:%d", rv);
        errCode = rv;
        return nullptr;
    }
    if (!t.supportsVirtualSync) {
        LOG_INFO("Media server %llu does not support virtual sync", (unsigned long long)t.deviceId);
        errCode = CCD_ERROR_NO_ARCHIVE_DATASET;
        return nullptr;
    }
    if (!usableOnline(t, "Media server", errCode)) {
        return nullptr;
    }
    return VcsFileUrl_NewArchiveOperation(t, ForwardToServerCcd, errCode);
}
