#include "dataset_manager.h"

#include <string>

#include "cache.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "cached_user.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "log.h"
#include "query.h"
#include "rudiz_vsds_client.h"

namespace {

typedef unsigned long long ull;

// The directory's answer when the user already has a dataset of that name
// and type.
const int kDatasetExists = -32285;

CacheItemMask datasetsMask()
{
    CacheItemMask mask;
    mask.items[0] = true;
    return mask;
}

// The id of the user's cached dataset of that name and type (0 when none),
// under a read hold of its own.
int cachedDatasetId(uint32_t activationId, const std::string& name, rudiz::vsDirectory::DatasetType type,
                    uint64_t& datasetId)
{
    datasetId = 0;
    return readCachedUser(activationId, [&](const CachePlayer& user) {
        const rudiz::vsDirectory::DatasetDetail* d =
            Util_FindDatasetByNameAndType(user.details().datasets(), name, type);
        if (d != nullptr) {
            datasetId = d->datasetid();
        }
    });
}

} // namespace

int DatasetManager_CreateDataset(uint32_t activationId, const char* datasetName, int datasetType, const char* version,
                                 uint64_t& datasetId)
{
    datasetId = 0;
    if (datasetName == nullptr || !rudiz::vsDirectory::DatasetType_IsValid(datasetType)) {
        LOG_ERROR("Invalid dataset name or type %d", datasetType);
        return CCD_ERROR_PARAMETER;
    }
    const rudiz::vsDirectory::DatasetType type = static_cast<rudiz::vsDirectory::DatasetType>(datasetType);

    // What the request needs is copied under the hold; the directory call
    // (up to 30 s) runs without it, so writers of the cache never wait on
    // the network.
    rudiz::vsDirectory::AddDataSetInput request;
    uint64_t userId = 0;
    {
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("Cannot obtain lock:%d", rv);
            return rv;
        }
        CachePlayer* user = cache_getUserByActivationId(activationId);
        if (user == nullptr) {
            LOG_ERROR("activationId %u no longer valid", activationId);
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        if (Util_FindDatasetByNameAndType(user->details().datasets(), datasetName, type) != nullptr) {
            return CCD_ERROR_ALREADY_PRESENT;
        }
        userId = user->user_id();
        LOG_INFO("Creating %s dataset for user %llu, clusterId=%lli", datasetName, (ull)userId,
                 (long long)user->cluster_id());
        const ccd::UserSession& session = user->details().session();
        request.mutable_session()->set_sessionhandle(session.session_handle());
        request.mutable_session()->set_serviceticket(session.vs_ticket());
        request.set_userid(userId);
        request.set_datasetname(datasetName);
        request.set_datasettypeid(type);
        request.set_storageclusterid(static_cast<uint64_t>(user->cluster_id()));
        if (version != nullptr) {
            request.set_version(version);
        }
    }

    rudiz::vsDirectory::AddDataSetOutput response;
    int rv = Query_Vsds("VPLVsDirectory_AddDataSet", VPLVsDirectory_AddDataSet, request, response);
    if (rv == kDatasetExists) {
        // The service has it though the cache did not: its answer carries no
        // id, so the cache is brought up to date and the id read from there.
        LOG_INFO("%s already exists for user %llu; refreshing datasets", datasetName, (ull)userId);
        CacheMonitor_MarkDirty(userId, datasetsMask());
        int refresh = CacheMonitor_UpdateIfNeeded(activationId, datasetsMask());
        if (refresh != 0) {
            LOG_WARN("CacheMonitor_UpdateDatasetsIfNeeded(%llu):%d", (ull)userId, refresh);
        }
        uint64_t existing = 0;
        int found = cachedDatasetId(activationId, datasetName, type, existing);
        if (found != 0) {
            return found;
        }
        if (existing == 0) {
            LOG_ERROR("VPLVsDirectory_AddDataSet failed: %d; %s still missing after refresh", rv, datasetName);
            return rv;
        }
        datasetId = existing;
        LOG_INFO("%s datasetId=%llu", datasetName, (ull)datasetId);
        return 0;
    }
    if (rv != 0) {
        LOG_ERROR("VPLVsDirectory_AddDataSet failed: %d", rv);
        return rv;
    }
    datasetId = response.datasetid();
    LOG_INFO("%s datasetId=%llu", datasetName, (ull)datasetId);

    // The cache monitor re-reads the datasets from the directory service.
    CacheAutoLock lock;
    rv = lock.LockForWrite();
    if (rv < 0) {
        LOG_ERROR("Cannot obtain lock:%d", rv);
        return rv;
    }
    LOG_DEBUG("CacheMonitor_MarkDatasetsDirty");
    CacheMonitor_MarkDirty(userId, datasetsMask());
    return 0;
}

int DatasetManager_CreateDataset(uint32_t activationId, const char* datasetName, int datasetType, const char* version)
{
    uint64_t datasetId = 0;
    return DatasetManager_CreateDataset(activationId, datasetName, datasetType, version, datasetId);
}
