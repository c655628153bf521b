#include "monitor_test_fakes.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "LocalInfo.h"
#include "quiet_local_info.h"
#include "SyncFeatureMgr.h"
#include "ans_connection.h"
#include "cache_sync_configs.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "http_service.h"
#include "local_servers.h"
#include "photo_sync.h"
#include "rudiz_sync_agent_notifier.pb.h"
#include "stat_mgr.h"

namespace monitor_test {
namespace {

std::mutex s_mutex;
std::vector<std::string> s_calls;
std::atomic<bool> s_pushUp{false};

void Record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.push_back(call);
}

std::string Args(uint64_t a)
{
    return "(" + std::to_string(a) + ")";
}

std::string Args(uint64_t a, uint64_t b)
{
    return "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}

// The tunnel's local information, with the device-online report recorded;
// everything else answers nothing.
class RecordingLocalInfo : public QuietLocalInfo {
public:
    void ReportDeviceOnline(uint64_t) override { Record("LocalServers_ReportDeviceOnline()"); }
};

} // namespace

std::vector<std::string> FakeCalls(const std::vector<std::string>& only)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (only.empty()) {
        return s_calls;
    }
    std::vector<std::string> out;
    for (const std::string& c : s_calls) {
        for (const std::string& name : only) {
            if (c.compare(0, name.size() + 1, name + "(") == 0) {
                out.push_back(c);
            }
        }
    }
    return out;
}

void ResetFakeCalls()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_calls.clear();
    }
    // The device-online reports reach the recorder through the tunnel's
    // local information.
    LocalServers_SetLocalInfo(std::make_shared<RecordingLocalInfo>());
}

void SetPushConnectionUp(bool up)
{
    s_pushUp = up;
}

} // namespace monitor_test

using monitor_test::Args;
using monitor_test::Record;

// ---- push-notification connection ----
bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>&)
{
    return true;
}
int ANSConn_WakeDevice(uint64_t)
{
    return CCD_ERROR_NOT_RUNNING;
}
void ANSConn_ReportNetworkConnected(void) {}
bool ANSConn_IsActive(void)
{
    return monitor_test::s_pushUp;
}

// ---- activation, sign-out and dataset list ----
int Cache_ActivateOrDeactivateUser(uint64_t userId, int reason, bool)
{
    Record("Cache_ActivateOrDeactivateUser" + Args(userId, (uint64_t)reason));
    return 0;
}
int Cache_Logout(int, uint64_t userId, bool, int reason)
{
    Record("Cache_Logout" + Args(userId, (uint64_t)reason));
    return 0;
}
void Cache_DeactivateUserForLogout(uint64_t sessionHandle, int reason)
{
    Record("Cache_DeactivateUserForLogout" + Args(sessionHandle, (uint64_t)reason));
}
void cache_processUpdatedDatasetList(uint64_t userId)
{
    Record("cache_processUpdatedDatasetList" + Args(userId));
}

// ---- sync feature manager ----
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
    return CCD_ERROR_NOT_RUNNING;
}
int SyncFeatureMgr_Remove(uint64_t, uint64_t, ccd::SyncFeature_t)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncFeatureMgr_ReportLocalChange(uint64_t)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncFeatureMgr_ReportPossibleRemoteChange(uint64_t userId)
{
    Record("SyncFeatureMgr_ReportPossibleRemoteChange" + Args(userId));
    return 0;
}
int SyncFeatureMgr_ReportPossibleRemoteChangeAll(void)
{
    return 0;
}
int SyncFeatureMgr_Lock(int)
{
    return 0;
}
void SyncFeatureMgr_Unlock(void) {}
int SyncFeatureMgr_BlockUntilSyncDone(void)
{
    return CCD_ERROR_NOT_IMPLEMENTED;
}
int McaThumbStopMigrate(void)
{
    return 0;
}
int McaThumbResumeMigrate(uint64_t)
{
    return 0;
}
int SyncFeatureMgr_ReportDeviceAvailability(uint64_t deviceId)
{
    Record("SyncFeatureMgr_ReportDeviceAvailability" + Args(deviceId));
    return 0;
}
int SyncFeatureMgr_ReportRemoteChange(const rudiz::syncagent::notifier::DatasetContentUpdate& update)
{
    Record("SyncFeatureMgr_ReportRemoteChange" + Args(update.datasetid()));
    return 0;
}

// ---- photo sync ----
int SyncDown_AddJobs(uint64_t, int)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncDown_NotifyDatasetContentChange(uint64_t datasetId, int flag)
{
    Record("SyncDown_NotifyDatasetContentChange" + Args(datasetId, (uint64_t)flag));
    return 0;
}
int SyncDown_RemoveJobsByDataset(uint64_t)
{
    return CCD_ERROR_NOT_RUNNING;
}
bool SyncDown_IsActive(void)
{
    return false;
}
int SyncDown_GetIndexSyncDownEnabled(bool&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncDown_QueryStatus(uint64_t, uint64_t, const std::string&, ccd::FeatureSyncStateSummary&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncDown_QueryStatus(uint64_t, ccd::SyncFeature_t, ccd::FeatureSyncStateSummary&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncUp_NotifyConnectionChange(bool connected)
{
    Record("SyncUp_NotifyConnectionChange" + Args((uint64_t)connected));
    return 0;
}
int SyncUp_QueryStatus(uint64_t, uint64_t, const std::string&, ccd::FeatureSyncStateSummary&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncUp_QueryStatus(uint64_t, ccd::SyncFeature_t, ccd::FeatureSyncStateSummary&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncUp_RemoveJobsByDataset(uint64_t)
{
    return CCD_ERROR_NOT_RUNNING;
}
int SyncUp_RemoveJobsByDatasetSourcePathPrefix(uint64_t, const std::string&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int Vistrel_AddMonitorDir(const std::string&, int, bool)
{
    return CCD_ERROR_NOT_RUNNING;
}
int Vistrel_RemoveMonitorDir(int)
{
    return CCD_ERROR_NOT_RUNNING;
}
int Vistrel_PerformFullSyncDir(uint64_t, int)
{
    return CCD_ERROR_NOT_RUNNING;
}
int Vistrel_Enable(bool)
{
    return CCD_ERROR_NOT_RUNNING;
}
int Vistrel_GetEnable(bool&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int Vistrel_SendToCameraRoll(uint64_t, const std::string&)
{
    return CCD_ERROR_NOT_RUNNING;
}
int Vistrel_HoldsSentFile(const std::string&, uint64_t, bool& held)
{
    held = false;
    return CCD_ERROR_NOT_RUNNING;
}

// ---- statistics, local HTTP service hooks ----
int StatMgr_NotifyConnectionChange(void)
{
    Record("StatMgr_NotifyConnectionChange()");
    return 0;
}
void LocalServers_OnVsdsRefresh(uint64_t deviceId)
{
    Record("LocalServers_OnVsdsRefresh" + Args(deviceId));
}
void LocalServers_OnVsdsRefreshDevices(LocalServers*, uint64_t deviceId)
{
    Record("LocalServers_OnVsdsRefreshDevices" + Args(deviceId));
}
// Opening the pin database is not a step the monitor's order is about.
int PinnedMediaManager_Init(void)
{
    return 0;
}
int PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId(uint64_t deviceId)
{
    Record("PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId" + Args(deviceId));
    return 0;
}
