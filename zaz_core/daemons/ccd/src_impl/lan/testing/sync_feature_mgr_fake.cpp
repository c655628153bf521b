// The sync feature manager, faked: every call recorded with the cache's.
#include "SyncFeatureMgr.h"
#include "cache_state_fake.h"
#include "ccd_error.h"
#include "not_yet_built.h"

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

// The rest as the stand-ins do it.

int SyncFeatureMgr_ReportDeviceAvailability(uint64_t)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_ReportDeviceAvailability");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_ReportRemoteChange(const rudiz::syncagent::notifier::DatasetContentUpdate&)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_ReportRemoteChange");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_Add(uint64_t, uint64_t, const void*, ccd::SyncFeature_t, SyncType, const SyncPolicy&,
                       const std::string&, const std::string&, bool, uint64_t, uint64_t, bool)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_Add");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_RemoveDeletedDatasets(uint64_t, const std::vector<uint64_t>&)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_RemoveDeletedDatasets");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_RemoveByDatasetId(uint64_t, uint64_t)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_RemoveByDatasetId");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_SetActive(uint64_t, uint64_t, ccd::SyncFeature_t, bool)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_SetActive");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_RemoveAll(bool)
{
    return 0;
}

int SyncFeatureMgr_GetSyncStateForPath(uint64_t, const std::string&, ccd::SyncStateType_t&, uint64_t&,
                                       ccd::SyncFeature_t&, bool&)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_GetSyncStateForPath");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_LookupComponentByPath(uint64_t, uint64_t, ccd::SyncFeature_t, const std::string&, uint64_t&,
                                         uint64_t&, bool&)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_LookupComponentByPath");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_LookupAbsPath(uint64_t, uint64_t, uint64_t, uint64_t, const std::string&, std::string&, uint64_t&,
                                 std::string&)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_LookupAbsPath");
    return CCD_ERROR_NOT_RUNNING;
}
