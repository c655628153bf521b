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

int SyncFeatureMgr_Lock(int)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_Lock");
    return CCD_ERROR_NOT_RUNNING;
}

void SyncFeatureMgr_Unlock(void)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_Unlock");
}

int SyncFeatureMgr_BlockUntilSyncDone(void)
{
    CCD_NOT_YET_BUILT("SyncFeatureMgr_BlockUntilSyncDone");
    return CCD_ERROR_NOT_RUNNING;
}

int McaThumbStopMigrate(void)
{
    return 0;
}

int McaThumbResumeMigrate(uint64_t)
{
    CCD_NOT_YET_BUILT("McaThumbResumeMigrate");
    return CCD_ERROR_NOT_RUNNING;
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
