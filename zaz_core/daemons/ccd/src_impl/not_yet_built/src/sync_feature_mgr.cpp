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

int SyncFeatureMgr_RemoveAll(bool)
{
    return 0;
}
