#include "not_yet_built.h"
#include "photo_sync.h"

int SyncUp_NotifyConnectionChange(bool)
{
    CCD_NOT_YET_BUILT("SyncUp_NotifyConnectionChange");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncUp_QueryStatus(uint64_t, uint64_t, const std::string&, ccd::FeatureSyncStateSummary&)
{
    CCD_NOT_YET_BUILT("SyncUp_QueryStatus");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncUp_QueryStatus(uint64_t, ccd::SyncFeature_t, ccd::FeatureSyncStateSummary&)
{
    CCD_NOT_YET_BUILT("SyncUp_QueryStatus");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncUp_RemoveJobsByDataset(uint64_t)
{
    CCD_NOT_YET_BUILT("SyncUp_RemoveJobsByDataset");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncUp_RemoveJobsByDatasetSourcePathPrefix(uint64_t, const std::string&)
{
    CCD_NOT_YET_BUILT("SyncUp_RemoveJobsByDatasetSourcePathPrefix");
    return CCD_ERROR_NOT_RUNNING;
}

int Vistrel_AddMonitorDir(const std::string&, int, bool)
{
    CCD_NOT_YET_BUILT("Vistrel_AddMonitorDir");
    return CCD_ERROR_NOT_RUNNING;
}

int Vistrel_RemoveMonitorDir(int)
{
    CCD_NOT_YET_BUILT("Vistrel_RemoveMonitorDir");
    return CCD_ERROR_NOT_RUNNING;
}

int Vistrel_PerformFullSyncDir(uint64_t, int)
{
    CCD_NOT_YET_BUILT("Vistrel_PerformFullSyncDir");
    return CCD_ERROR_NOT_RUNNING;
}

int Vistrel_Enable(bool)
{
    CCD_NOT_YET_BUILT("Vistrel_Enable");
    return CCD_ERROR_NOT_RUNNING;
}

int Vistrel_GetEnable(bool&)
{
    CCD_NOT_YET_BUILT("Vistrel_GetEnable");
    return CCD_ERROR_NOT_RUNNING;
}

int Vistrel_SendToCameraRoll(uint64_t, const std::string&)
{
    CCD_NOT_YET_BUILT("Vistrel_SendToCameraRoll");
    return CCD_ERROR_NOT_RUNNING;
}

int requestVistrelInit(CachePlayer&)
{
    CCD_NOT_YET_BUILT("requestVistrelInit");
    return CCD_ERROR_NOT_RUNNING;
}

// ---- started and stopped with the signed-in user's modules -------------

int SyncUp_Start(uint64_t)
{
    return 0;
}

int SyncUp_Stop(bool)
{
    return 0;
}

void Vistrel_Destroy(void) {}

int Vistrel_UnInitClearEnable(const char*)
{
    return 0;
}

