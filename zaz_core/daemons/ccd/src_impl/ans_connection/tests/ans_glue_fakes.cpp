#include "ans_glue_fakes.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "LocalInfo.h"
#include "quiet_local_info.h"
#include "SyncFeatureMgr.h"
#include "ado_docpondra.h"
#include "cache.h"
#include "cache_notifications.h"
#include "cache_monitor.h"
#include "cache_user.h"
#include "local_servers.h"
#include "query.h"

namespace ans_glue_test {
namespace {

std::recursive_mutex s_glueMutex;
std::vector<std::string> s_calls;
int s_blobRv = 0;
std::string s_blobKey = "new-key";
std::string s_blobBlob = "new-blob";
uint32_t s_blobInstance = 12;
std::function<void()> s_blobHook;
// Whether the cloud documents count as set up (ADO_Init_DocPondra ran).
std::atomic<bool> s_cloudDocsSetUp{true};

std::string Mask(const CacheItemMask& mask)
{
    std::string out;
    for (bool item : mask.items) {
        out += item ? '1' : '0';
    }
    return out;
}

// The user's local information with the incoming-client handler recorded;
// everything else answers nothing.
class RecordingLocalInfo : public QuietLocalInfo {
public:
    void AnsNotifyIncomingClient(const char* bytes, uint32_t length) override
    {
        Record("AnsNotifyIncomingClient(" + std::string(bytes, length) + ")");
    }
    static void Record(const std::string& call)
    {
        std::lock_guard<std::recursive_mutex> lock(s_glueMutex);
        s_calls.push_back(call);
    }
};

} // namespace

void Record(const std::string& call)
{
    std::lock_guard<std::recursive_mutex> lock(s_glueMutex);
    s_calls.push_back(call);
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::recursive_mutex> lock(s_glueMutex);
    return s_calls;
}

std::vector<std::string> CallsOf(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : Calls()) {
        if (c.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(c);
        }
    }
    return out;
}

void ResetServiceFakes()
{
    std::lock_guard<std::recursive_mutex> lock(s_glueMutex);
    s_calls.clear();
    s_blobRv = 0;
    s_blobKey = "new-key";
    s_blobBlob = "new-blob";
    s_blobInstance = 12;
    s_blobHook = nullptr;
    s_cloudDocsSetUp = true;
    LocalServers_SetLocalInfo(nullptr);
}

void SetCloudDocsSetUp(bool setUp)
{
    s_cloudDocsSetUp = setUp;
}

void SetAnsLoginBlobAnswer(int rv, const std::string& key, const std::string& blob, uint32_t instanceId)
{
    std::lock_guard<std::recursive_mutex> lock(s_glueMutex);
    s_blobRv = rv;
    s_blobKey = key;
    s_blobBlob = blob;
    s_blobInstance = instanceId;
}

void SetAnsLoginBlobHook(std::function<void()> hook)
{
    std::lock_guard<std::recursive_mutex> lock(s_glueMutex);
    s_blobHook = std::move(hook);
}

void SetLocalInfoPresent(bool present)
{
    LocalServers_SetLocalInfo(present ? std::make_shared<RecordingLocalInfo>() : nullptr);
}

} // namespace ans_glue_test

using ans_glue_test::Mask;
using ans_glue_test::Record;

// ---- the cache monitor and the cache's notification handlers ---------------

void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask)
{
    Record("CacheMonitor_MarkDirty(" + std::to_string(userId) + "," + Mask(mask) + ")");
}

void CacheMonitor_MarkDirtyAll(const CacheItemMask& mask)
{
    // The glue holds the cache's write lock around this call, as the real
    // monitor would take it.
    Record(std::string("CacheMonitor_MarkDirtyAll(") + Mask(mask) + (Cache_ThreadHasWriteLock() ? ",locked" : "") +
           ")");
}

int CacheMonitor_UpdateIfNeeded(uint32_t, const CacheItemMask&)
{
    return 0;
}

void Cache_NotifySyncDownModule(uint64_t userId, uint64_t datasetId, int passThrough)
{
    Record("Cache_NotifySyncDownModule(" + std::to_string(userId) + "," + std::to_string(datasetId) + "," +
           std::to_string(passThrough) + ")");
}

void Cache_OnAnsConnected(void)
{
    Record(std::string("Cache_OnAnsConnected") + (Cache_ThreadHasLock() ? "(locked)" : ""));
}

void Cache_ProcessSyncAgentNotification(const rudiz::syncagent::notifier::SyncAgentNotification& n, uint64_t asyncId)
{
    Record("Cache_ProcessSyncAgentNotification(" + std::to_string(n.datasetcontentupdate_size()) + "," +
           std::to_string(asyncId) + ")");
}

void Cache_ProcessExpiredSession(uint64_t sessionHandle, int reason)
{
    Record("Cache_ProcessExpiredSession(" + std::to_string(sessionHandle) + "," + std::to_string(reason) + ")");
}

// ---- cloud documents, the sync feature manager, the tunnel ------------------

bool AdoDocPondra_IsInitialised(void)
{
    return ans_glue_test::s_cloudDocsSetUp;
}

int ADO_Enable_DocPondra(void)
{
    Record("ADO_Enable_DocPondra");
    return 0;
}

int ADO_Disable_DocPondra(int)
{
    Record("ADO_Disable_DocPondra");
    return 0;
}

int SyncFeatureMgr_ReportDeviceAvailability(uint64_t deviceId)
{
    Record("SyncFeatureMgr_ReportDeviceAvailability(" + std::to_string(deviceId) + ")");
    return 0;
}

// ---- the identity service and the cache's activation ------------------------

int Query_GetAnsLoginBlob(uint64_t sessionHandle, const std::string& iasTicket, std::string& sessionKey,
                          std::string& loginBlob, uint32_t& instanceId)
{
    Record("Query_GetAnsLoginBlob(" + std::to_string(sessionHandle) + "," + iasTicket +
           (Cache_ThreadHasLock() ? ",locked" : "") + ")");
    std::function<void()> hook;
    {
        std::lock_guard<std::recursive_mutex> lock(ans_glue_test::s_glueMutex);
        hook = ans_glue_test::s_blobHook;
    }
    if (hook) {
        hook();
    }
    std::lock_guard<std::recursive_mutex> lock(ans_glue_test::s_glueMutex);
    if (ans_glue_test::s_blobRv != 0) {
        return ans_glue_test::s_blobRv;
    }
    sessionKey = ans_glue_test::s_blobKey;
    loginBlob = ans_glue_test::s_blobBlob;
    instanceId = ans_glue_test::s_blobInstance;
    return 0;
}

int Cache_ActivateOrDeactivateUser(uint64_t, int, bool)
{
    return 0;
}

int Cache_Logout(int, uint64_t, bool, int)
{
    return 0;
}

int CreateHardwareinfo(std::string& hardwareInfo)
{
    hardwareInfo = "hw";
    return 0;
}
