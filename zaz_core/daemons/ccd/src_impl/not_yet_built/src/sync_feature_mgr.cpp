#include "SyncFeatureMgr.h"
#include "not_yet_built.h"

int SyncFeatureMgr_Start(void)
{
    return 0;
}

int SyncFeatureMgr_Stop(void)
{
    return 0;
}

int SyncFeatureMgr_GetStatus(uint64_t, ccd::SyncFeature_t, ccd::FeatureSyncStateType_t&, uint32_t&, uint32_t&, bool&,
                             bool&)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_GetStatus");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_Remove(uint64_t, uint64_t, ccd::SyncFeature_t)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_Remove");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_ReportLocalChange(uint64_t)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_ReportLocalChange");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_ReportPossibleRemoteChange(uint64_t)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_ReportPossibleRemoteChange");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncFeatureMgr_ReportPossibleRemoteChangeAll(void)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_ReportPossibleRemoteChangeAll");
    return CCD_ERROR_NOT_RUNNING;
}

// Without sync features no operation can be in progress: the lock is free,
// as the user's module start needs it to be.
int SyncFeatureMgr_Lock(int)
{
    return 0;
}

void SyncFeatureMgr_Unlock(void) {}

// Not a missing piece: the manager does not offer this wait on this
// platform, and says so the same way.
int SyncFeatureMgr_BlockUntilSyncDone(void)
{
    return CCD_ERROR_NOT_IMPLEMENTED;
}

int McaThumbStopMigrate(void)
{
    return 0;
}

// No migration is ever under way, so there is nothing to resume.
int McaThumbResumeMigrate(uint64_t)
{
    return 0;
}

// ---- called by the cache monitor and the infrastructure notifications ----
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

// No configuration is ever registered, so none is left to remove.
int SyncFeatureMgr_RemoveDeletedDatasets(uint64_t, const std::vector<uint64_t>&)
{
    return 0;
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

int SyncFeatureMgr_LookupAbsPath(uint64_t, uint64_t, uint64_t, uint64_t, const std::string&, std::string&, uint64_t&,
                                 std::string&)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_LookupAbsPath");
    return CCD_ERROR_NOT_RUNNING;
}
