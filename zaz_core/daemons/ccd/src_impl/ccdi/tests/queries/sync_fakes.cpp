/*
 * Fake definitions of the photo sync, feature manager and HTTP service functions, resolved at link
 * time in place of the modules. The query fakes share one Answers record and one call log: a test
 * calls Reset(), fills the record through Set(), runs the query under test and then reads Calls().
 * A query fake logs its name and arguments first, so a call that is answered with an error shows
 * up too. The start, stop and notify functions further down log nothing and mostly report success,
 * just enough for the cache to run.
 */
#include "sync_fakes.h"

#include <mutex>

#include "SyncFeatureMgr.h"
#include "ccd_error.h"
#include "http_service.h"
#include "local_servers.h"
#include "photo_sync.h"

namespace sync_fakes {
namespace {

// Guards the call log, and the answers while Reset() replaces them. The fakes read s_answers
// without it, so answers must be in place before the query runs.
std::mutex s_mutex;
Answers s_answers;
std::vector<std::string> s_calls;

void Record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.push_back(call);
}

// Has three outcomes: no entry gives -14141, a non-zero rv is returned with the summary untouched,
// and 0 copies the summary. An entry {-14141, IN_SYNC} therefore hands back the code but not the
// state.
int FillStatus(const StatusAnswer* answer, ccd::FeatureSyncStateSummary& summary)
{
    if (answer == nullptr) {
        // The tests use the same code for a module that is not running, so a folder or feature
        // without an answer looks like that.
        return -14141;
    }
    if (answer->rv == 0) {
        summary.CopyFrom(answer->summary);
    }
    return answer->rv;
}

// K is deduced from both arguments and must match exactly, which is why callers cast the feature
// to int or build a std::string. The pointer refers into the map and is good until Reset() or a
// change to that entry.
template <typename K>
const StatusAnswer* Find(const std::map<K, StatusAnswer>& map, const K& key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

Answers& Set()
{
    return s_answers;
}

// Returns a copy taken under the lock, so a test can walk it while later calls are being logged.
std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_calls;
}

// Puts every result code back to 0 and empties the maps. Empty maps do not mean success: a status
// query then gets -14141 or -14174.
void Reset()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_answers = Answers();
    s_calls.clear();
}

} // namespace sync_fakes

using sync_fakes::Record;
using sync_fakes::s_answers;

int Vistrel_GetEnable(bool& enabled)
{
    Record("Vistrel_GetEnable");
    // On an error the output keeps the caller's value, so a test sees how the query itself treats
    // the failure.
    if (s_answers.vistrelEnableRv == 0) {
        enabled = s_answers.vistrelEnabled;
    }
    return s_answers.vistrelEnableRv;
}

int Vistrel_HoldsSentFile(const std::string& path, uint64_t size, bool& held)
{
    const std::string asked = path + " " + std::to_string(size);
    Record("Vistrel_HoldsSentFile(" + asked + ")");
    // Cleared before the error check, so a failing call also leaves false. The size is part of the
    // compared text: "/up/c.JPG 31" does not match a held "/up/c.JPG 30".
    held = false;
    if (s_answers.holdsRv != 0) {
        return s_answers.holdsRv;
    }
    for (const std::string& h : s_answers.held) {
        held = held || h == asked;
    }
    return 0;
}

int SyncDown_GetIndexSyncDownEnabled(bool& enabled)
{
    Record("SyncDown_GetIndexSyncDownEnabled");
    if (s_answers.indexSyncDownRv == 0) {
        enabled = s_answers.indexSyncDownEnabled;
    }
    return s_answers.indexSyncDownRv;
}

int SyncDown_QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& localPath,
                         ccd::FeatureSyncStateSummary& summary)
{
    Record("SyncDown_QueryStatus(" + std::to_string(userId) + "," + std::to_string(datasetId) + "," + localPath + ")");
    // The folder alone picks the answer; user and dataset ids are only logged.
    return sync_fakes::FillStatus(sync_fakes::Find(s_answers.datasetStatus, localPath), summary);
}

int SyncDown_QueryStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateSummary& summary)
{
    Record("SyncDown_QueryStatus(" + std::to_string(userId) + ",feature " + std::to_string(feature) + ")");
    // Upload and download read the same featureStatus map, so only the call log tells which module
    // was asked.
    return sync_fakes::FillStatus(sync_fakes::Find(s_answers.featureStatus, static_cast<int>(feature)), summary);
}

int SyncUp_QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& path,
                       ccd::FeatureSyncStateSummary& summary)
{
    Record("SyncUp_QueryStatus(" + std::to_string(userId) + "," + std::to_string(datasetId) + "," + path + ")");
    // The upload answer has one fixed key whatever path is asked, which keeps it apart from the
    // download folders.
    return sync_fakes::FillStatus(sync_fakes::Find(s_answers.datasetStatus, std::string()), summary);
}

int SyncUp_QueryStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateSummary& summary)
{
    Record("SyncUp_QueryStatus(" + std::to_string(userId) + ",feature " + std::to_string(feature) + ")");
    return sync_fakes::FillStatus(sync_fakes::Find(s_answers.featureStatus, static_cast<int>(feature)), summary);
}

int SyncDown_QueryVistrelItems(ccd::Vistrel_DBFilterType_t filterType, const std::string& searchCondition,
                               const std::string& sortOrder,
                               google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects)
{
    Record("SyncDown_QueryVistrelItems(" + std::to_string(filterType) + "|" + searchCondition + "|" + sortOrder + ")");
    objects.Clear();
    if (s_answers.vistrelItemsRv == 0) {
        for (const auto& item : s_answers.vistrelItems) {
            *objects.Add() = item;
        }
    }
    return s_answers.vistrelItemsRv;
}

int SyncFeatureMgr_GetStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateType_t& state,
                             uint32_t& pendingFiles, uint32_t& failedFiles, bool& scanPending, bool& statusExactOne)
{
    Record("SyncFeatureMgr_GetStatus(" + std::to_string(userId) + "," + std::to_string(feature) + ")");
    auto it = s_answers.managerStatus.find(feature);
    if (it == s_answers.managerStatus.end()) {
        return -14174;
    }
    const auto& a = it->second;
    state = a.state;
    // The two counts reach the caller in this order, and the response reports them as uploads and
    // downloads remaining. A missing feature returns earlier and leaves the outputs alone.
    pendingFiles = a.uploads;
    failedFiles = a.downloads;
    scanPending = a.scanPending;
    statusExactOne = a.exactOne;
    return a.rv;
}

int SyncFeatureMgr_GetSyncStateForPath(uint64_t userId, const std::string& path, ccd::SyncStateType_t& state,
                                       uint64_t& datasetId, ccd::SyncFeature_t& feature, bool& isSyncFolderRoot)
{
    Record("SyncFeatureMgr_GetSyncStateForPath(" + std::to_string(userId) + "," + path + ")");
    auto it = s_answers.pathState.find(path);
    if (it == s_answers.pathState.end()) {
        return 0; // no configuration covers it: state stays 1
    }
    // The outputs are filled even when rv is an error, so a test can check that the query drops
    // them.
    const auto& a = it->second;
    state = a.state;
    datasetId = a.datasetId;
    feature = a.feature;
    isSyncFolderRoot = a.root;
    return a.rv;
}

int SyncFeatureMgr_LookupAbsPath(uint64_t userId, uint64_t datasetId, uint64_t compId, uint64_t revision,
                                 const std::string& componentPath, std::string& absPath, uint64_t& localMtime,
                                 std::string& hashValue)
{
    Record("SyncFeatureMgr_LookupAbsPath(" + std::to_string(userId) + "," + std::to_string(datasetId) + "," +
           std::to_string(compId) + "," + std::to_string(revision) + "," + componentPath + ")");
    // Written on failure too, which lets a test plant a path that must not reach the response.
    absPath = s_answers.lookupPath;
    localMtime = s_answers.lookupMtime;
    hashValue = s_answers.lookupHash;
    return s_answers.lookupRv;
}

// ---- the local HTTP service: the port the media URLs name -------------------

struct HttpService {};

LocalServers* LocalServers_Get(void)
{
    static LocalServers servers;
    return &servers;
}

void HttpService_Construct(HttpService** service, VPLNet_addr_t, uint16_t)
{
    // The handle stays null, so there is nothing to start or free, and HttpService_Start reports
    // not running.
    if (service != nullptr) {
        *service = nullptr;
    }
}

int HttpService_Start(HttpService*)
{
    return CCD_ERROR_NOT_RUNNING;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    Record("HttpService_GetPort()");
    return (uint16_t)s_answers.localHttpPort;
}

void HttpService_Stop(HttpService** service)
{
    if (service != nullptr) {
        *service = nullptr;
    }
}

void HttpService_CancelCalls(HttpService*) {}

int ForwardToServerCcd(HttpStream*)
{
    return CCD_ERROR_NOT_RUNNING;
}

void HttpService_InitStatics(LocalServers*, uint64_t, uint64_t) {}

int enable_async_agent(LocalServers*, bool)
{
    return 0;
}

// The engine's start and stop, linked in with the cache, call these.
int SyncFeatureMgr_Start(void)
{
    return 0;
}

int SyncFeatureMgr_Stop(void)
{
    return 0;
}

// ---- what the cache asks of the sync modules around a user: nothing to do ---

int SyncDown_NotifyDatasetContentChange(uint64_t, int)
{
    // Unlogged on purpose of the empty-log checks: the fixture calls Reset() before Cache_Init(),
    // so a call logged during start-up would still be in Calls() when a test expects none.
    return 0;
}

int SyncDown_Start(uint64_t)
{
    return 0;
}

int SyncDown_Stop(bool)
{
    return 0;
}

int SyncUp_Start(uint64_t)
{
    return 0;
}

int SyncUp_Stop(bool)
{
    return 0;
}

int SyncUp_NotifyConnectionChange(bool)
{
    return 0;
}

int Vistrel_Destroy(void) { return 0; }

int Vistrel_UnInitClearEnable(const char*)
{
    return 0;
}

int SyncFeatureMgr_Add(uint64_t, uint64_t, const void*, ccd::SyncFeature_t, SyncType, const SyncPolicy&,
                       const std::string&, const std::string&, bool, uint64_t, uint64_t, bool)
{
    return 0;
}

int SyncFeatureMgr_RemoveDeletedDatasets(uint64_t, const std::vector<uint64_t>&)
{
    return 0;
}

int SyncFeatureMgr_RemoveByDatasetId(uint64_t, uint64_t)
{
    return 0;
}

int SyncFeatureMgr_SetActive(uint64_t, uint64_t, ccd::SyncFeature_t, bool)
{
    return 0;
}

int SyncFeatureMgr_RemoveAll(bool)
{
    return 0;
}

int SyncFeatureMgr_ReportPossibleRemoteChange(uint64_t)
{
    return 0;
}

int SyncFeatureMgr_ReportDeviceAvailability(uint64_t)
{
    return 0;
}

int SyncFeatureMgr_ReportRemoteChange(const rudiz::syncagent::notifier::DatasetContentUpdate&)
{
    return 0;
}

int SyncFeatureMgr_Lock(int)
{
    return 0;
}

void SyncFeatureMgr_Unlock(void) {}

int McaThumbStopMigrate(void)
{
    return 0;
}

int McaThumbResumeMigrate(uint64_t)
{
    return 0;
}
