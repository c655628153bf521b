// The sync feature manager, faked: every call recorded with the cache's.
#include "SyncFeatureMgr.h"
#include "cache_state_fake.h"

using cache_state_fake::Record;

int SyncFeatureMgr_Start(void)
{
    return Record("SyncFeatureMgr_Start", "");
}

int SyncFeatureMgr_Stop(void)
{
    return Record("SyncFeatureMgr_Stop", "");
}

int SyncFeatureMgr_GetStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateType_t&, uint32_t&,
                             uint32_t&, bool&, bool&)
{
    return Record("SyncFeatureMgr_GetStatus", std::to_string(userId) + "," + std::to_string((int)feature));
}

int SyncFeatureMgr_Remove(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature)
{
    return Record("SyncFeatureMgr_Remove",
                  std::to_string(userId) + "," + std::to_string(datasetId) + "," + std::to_string((int)feature));
}

int SyncFeatureMgr_ReportLocalChange(uint64_t userId)
{
    return Record("SyncFeatureMgr_ReportLocalChange", std::to_string(userId));
}

int SyncFeatureMgr_ReportPossibleRemoteChange(uint64_t userId)
{
    return Record("SyncFeatureMgr_ReportPossibleRemoteChange", std::to_string(userId));
}

int SyncFeatureMgr_ReportPossibleRemoteChangeAll(void)
{
    return Record("SyncFeatureMgr_ReportPossibleRemoteChangeAll", "");
}

int SyncFeatureMgr_Lock(int callerTag)
{
    return Record("SyncFeatureMgr_Lock", std::to_string(callerTag));
}

void SyncFeatureMgr_Unlock(void)
{
    Record("SyncFeatureMgr_Unlock", "");
}

int SyncFeatureMgr_BlockUntilSyncDone(void)
{
    return Record("SyncFeatureMgr_BlockUntilSyncDone", "");
}

int McaThumbStopMigrate(void)
{
    return Record("McaThumbStopMigrate", "");
}

int McaThumbResumeMigrate(uint64_t activationId)
{
    return Record("McaThumbResumeMigrate", std::to_string(activationId));
}
