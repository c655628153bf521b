// The download engine's queue and the upload module and backup monitor,
// faked: the calls that change what they do are recorded and answer what the
// test scripted (0 by default); the queries do what the stand-ins do. The
// rest of the download engine is the real one.
#include "cache_player.h"
#include "cache_state_fake.h"
#include "not_yet_built.h"
#include "photo_sync.h"

using cache_state_fake::Record;

int SyncDown_AddJobs(uint64_t datasetId, int kind)
{
    return Record("SyncDown_AddJobs", std::to_string(datasetId) + "," + std::to_string(kind));
}

int SyncDown_NotifyDatasetContentChange(uint64_t datasetId, int flag)
{
    return Record("SyncDown_NotifyDatasetContentChange", std::to_string(datasetId) + "," + std::to_string(flag));
}

int SyncDown_RemoveJobsByDataset(uint64_t datasetId)
{
    return Record("SyncDown_RemoveJobsByDataset", std::to_string(datasetId));
}

// Running when the test scripts a non-zero result for it.
bool SyncDown_IsActive(void)
{
    return Record("SyncDown_IsActive", "") != 0;
}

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

int SyncUp_RemoveJobsByDataset(uint64_t datasetId)
{
    return Record("SyncUp_RemoveJobsByDataset", std::to_string(datasetId));
}

int SyncUp_RemoveJobsByDatasetSourcePathPrefix(uint64_t datasetId, const std::string& pathPrefix)
{
    return Record("SyncUp_RemoveJobsByDatasetSourcePathPrefix", std::to_string(datasetId) + "," + pathPrefix);
}

int Vistrel_AddMonitorDir(const std::string& path, int index, bool flag)
{
    return Record("Vistrel_AddMonitorDir", path + "," + std::to_string(index) + "," + std::to_string(flag));
}

int Vistrel_RemoveMonitorDir(int index)
{
    return Record("Vistrel_RemoveMonitorDir", std::to_string(index));
}

int Vistrel_PerformFullSyncDir(uint64_t userId, int index)
{
    return Record("Vistrel_PerformFullSyncDir", std::to_string(userId) + "," + std::to_string(index));
}

int Vistrel_Enable(bool enable)
{
    return Record("Vistrel_Enable", std::to_string(enable));
}

int Vistrel_GetEnable(bool&)
{
    CCD_NOT_YET_BUILT("Vistrel_GetEnable");
    return CCD_ERROR_NOT_RUNNING;
}

int Vistrel_SendToCameraRoll(uint64_t userId, const std::string& path)
{
    return Record("Vistrel_SendToCameraRoll", std::to_string(userId) + "," + path);
}

int Vistrel_HoldsSentFile(const std::string& path, uint64_t size, bool& held)
{
    held = false;
    return Record("Vistrel_HoldsSentFile", path + "," + std::to_string(size));
}

int requestVistrelInit(CachePlayer& user)
{
    return Record("requestVistrelInit", std::to_string(user.user_id()));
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

int Vistrel_Destroy(void)
{
    return 0;
}

int Vistrel_UnInitClearEnable(const char*)
{
    return 0;
}

