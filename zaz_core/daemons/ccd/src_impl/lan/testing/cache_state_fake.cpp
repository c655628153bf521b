#include "cache_state_fake.h"

#include "cache_monitor.h"

namespace cache_state_fake {

namespace {

State s_state;
std::mutex s_mutex;

std::string Mask(const CacheItemMask& mask)
{
    std::string text;
    for (bool item : mask.items) {
        text += item ? "1" : "0";
    }
    return text;
}

} // namespace

int Record(const std::string& name, const std::string& args)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_state.calls.push_back(name + "(" + args + ")");
    auto it = s_state.results.find(name);
    return it != s_state.results.end() ? it->second : 0;
}

State& Get()
{
    return s_state;
}

std::mutex& Mutex()
{
    return s_mutex;
}

void Reset()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_state = State();
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.calls;
}

bool Called(const std::string& prefix)
{
    for (const std::string& call : Calls()) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace cache_state_fake

using cache_state_fake::Record;
using cache_state_fake::s_mutex;
using cache_state_fake::s_state;

void Cache_TSCredQuery(TSCredQuery_t* q)
{
    Record("Cache_TSCredQuery", std::to_string(q->type) + "," + (q->resetCred ? "reset" : "-") + "," +
                                    std::to_string(q->userId) + "," + std::to_string(q->serverUserId) + "," +
                                    std::to_string(q->serverDeviceId) + "," + std::to_string(q->serverInstanceId));
    std::lock_guard<std::mutex> lock(s_mutex);
    q->result = 0;
    if (!s_state.credResults.empty()) {
        q->result = s_state.credResults.front();
        s_state.credResults.pop_front();
    }
    if (q->result == 0 && !q->resetCred) {
        q->credential1 = s_state.credential1;
        q->credential2 = s_state.credential2;
    }
}

int Cache_GetDeviceCcdProtocolVersion(uint64_t userId, bool onlyUseCache, uint64_t deviceId)
{
    Record("Cache_GetDeviceCcdProtocolVersion",
           std::to_string(userId) + "," + (onlyUseCache ? "cache" : "-") + "," + std::to_string(deviceId));
    std::lock_guard<std::mutex> lock(s_mutex);
    auto it = s_state.protocolVersions.find(deviceId);
    return it != s_state.protocolVersions.end() ? it->second : -1;
}

int Cache_SetBackgroundModeInterval(int seconds)
{
    return Record("Cache_SetBackgroundModeInterval", std::to_string(seconds));
}

int Cache_SetOnlyMobileNetworkAvailable(bool onlyMobile)
{
    return Record("Cache_SetOnlyMobileNetworkAvailable", onlyMobile ? "1" : "0");
}

int Cache_SetStreamPowerMode(bool stream)
{
    return Record("Cache_SetStreamPowerMode", stream ? "1" : "0");
}

int Cache_GetOnlyMobileNetworkAvailable(bool& onlyMobile)
{
    int rv = Record("Cache_GetOnlyMobileNetworkAvailable", "");
    std::lock_guard<std::mutex> lock(s_mutex);
    onlyMobile = s_state.onlyMobile;
    return rv;
}

int Cache_GetStreamPowerMode(bool& stream)
{
    int rv = Record("Cache_GetStreamPowerMode", "");
    std::lock_guard<std::mutex> lock(s_mutex);
    stream = s_state.streamPowerMode;
    return rv;
}

int Cache_UpdatePowerMode(uint32_t activationId)
{
    return Record("Cache_UpdatePowerMode", std::to_string(activationId));
}

int cache_getBackgroundModeIntervalSecs(void)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.backgroundInterval;
}

int cache_getPowerMode(void)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.powerMode;
}

int Cache_SetForegroundMode(bool foreground, const std::string& appId, int appType)
{
    return Record("Cache_SetForegroundMode",
                  std::string(foreground ? "fg" : "bg") + "," + appId + "," + std::to_string(appType));
}

int Cache_GetForegroundApp(std::string& appId, int& appType)
{
    int rv = Record("Cache_GetForegroundApp", "");
    std::lock_guard<std::mutex> lock(s_mutex);
    appId = s_state.foregroundApp;
    appType = s_state.foregroundType;
    return rv;
}

void cache_getSyncFeaturesForAppType(int, std::vector<ccd::SyncFeature_t>& features)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    features = s_state.features;
}

void Cache_NotifySyncDownModule(uint64_t userId, int flag1, int flag2, int flag3)
{
    Record("Cache_NotifySyncDownModule", std::to_string(userId) + "," + std::to_string(flag1) + "," +
                                             std::to_string(flag2) + "," + std::to_string(flag3));
}

int Cache_PerformBackgroundTasks(void)
{
    return Record("Cache_PerformBackgroundTasks", "");
}

void Cache_GetLoggedOutUsers(google::protobuf::RepeatedPtrField<ccd::LoggedOutUser>* out)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    for (const auto& u : s_state.loggedOut) {
        *out->Add() = u;
    }
}

int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput&, bool onlyUseCache)
{
    return Record("Cache_ListOwnedDatasets", std::to_string(userId) + "," + (onlyUseCache ? "cache" : "-"));
}

void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask)
{
    Record("CacheMonitor_MarkDirty", std::to_string(userId) + "," + cache_state_fake::Mask(mask));
}

int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask)
{
    return Record("CacheMonitor_UpdateIfNeeded", std::to_string(activationId) + "," + cache_state_fake::Mask(mask));
}

int Cache_GetNamespace(std::string& nameSpace)
{
    nameSpace = "orvo";
    return 0;
}
