// Lookups of the signed-in user's storage cluster and IoT dataset, for the
// local service's application login.
#include <string>

#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "log.h"

int Cache_GetClusterId(std::string& clusterId)
{
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Failed to obtain lock: %d", rv);
        return rv;
    }
    CachePlayer* user = cache_getTheUser();
    if (user == nullptr) {
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    if (!user->cachedData.summary().has_cluster_id()) {
        return CCD_ERROR_NOT_FOUND;
    }
    clusterId = std::to_string(user->cluster_id());
    return 0;
}

int GetIoTDatasetByUserId(uint64_t userId, uint64_t& datasetId)
{
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Failed to obtain lock: %d", rv);
        return rv;
    }
    CachePlayer* user = cache_getUserByUserId(userId);
    if (user == nullptr) {
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    for (const ccd::CachedDataset& d : user->details().datasets()) {
        if (d.details().datasetname() == "IoT Files" && d.details().datasetid() != 0) {
            datasetId = d.details().datasetid();
            return 0;
        }
    }
    return CCD_ERROR_NOT_FOUND;
}
