// The cache monitor: marks, requests for fresh data, and the one thread per
// activation that refreshes the user's cached directory data from the
// directory service.
#include "cache_monitor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DeviceStateCache.h"
#include "SyncFeatureMgr.h"
#include "ans_connection.h"
#include "cache_credentials.h"
#include "cache_sync_configs.h"
#include "cache_internal.h"
#include "cache_user.h"
#include "cache_user_hold.h"
#include "ccd_core.h"
#include "ccd_error.h"
#include "esc_core.h"
#include "http_service.h"
#include "log.h"
#include "photo_sync.h"
#include "query.h"
#include "vpl_plat.h"
#include "vpl_random.h"
#include "vpl_time.h"
#include "vpl_trace.h"

// The build text the directory keeps for this device: version, build number
// and build machine, joined by ":". A build setting.
#ifndef CCD_BUILD_INFO
#define CCD_BUILD_INFO CCD_SDK_VERSION
#endif

namespace {

// The monitor's own wording of a refused lock and of an activation gone.
const CacheHoldTexts kGone = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_INFO,
                              "User for activationId %u is no longer signed-in"};
const CacheHoldTexts kGoneWarn = {LOG_LEVEL_WARN, "Failed to obtain lock: %d", LOG_LEVEL_INFO,
                                  "User for activationId %u is no longer signed-in"};
const CacheHoldTexts kWaiterGone = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_ERROR,
                                    "user for activationId %u is no longer signed-in"};
const CacheHoldTexts kUserNotSignedIn = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_ERROR,
                                         "user %llu not signed-in"};

// The directory's result codes the monitor treats specially.
constexpr int kVsdsSessionInvalid = -32202;
constexpr int kVsdsUnlinkedSession = -32283;
constexpr int kVsdsInvalidAppId = -32289;

// The engine's own protocol version, as the directory should list it.
const char kProtocolVersion[] = "5";

constexpr uint64_t kFirstMarkDelay = 3000000;    // 3 s
constexpr uint64_t kMarkDeadline = 10000000;     // 10 s
constexpr uint64_t kLaterMarkMinDelay = 1000000; // 1 s
constexpr int kMaxRetries = 3;
constexpr int kRetryBaseMs = 3000;
constexpr int kRetryLatestBaseMs = 10000;
constexpr int kJitterMaxMs = 2500;

// The monitor needs at least this much stack for its network work.
constexpr size_t kMonitorStackSize = 256 * 1024;

// The monitor thread in its timed wait for work (see
// CacheMonitor_TimedWaitThreadForTest).
std::atomic<std::thread::id> s_timedWaitThread;

CacheItemMask datasetsMask()
{
    CacheItemMask m;
    m.items[CACHE_ITEM_DATASETS] = true;
    return m;
}

// Runs a cleanup when it goes out of scope.
template <typename F>
class OnExit {
public:
    explicit OnExit(F f) : f_(f) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F f_;
};

bool assertNoCacheLock()
{
    if (Cache_ThreadHasLock()) {
        LOG_CRITICAL("Cannot update from infra with the cache lock held.");
        FAILED_ASSERT("%s", "Cannot update from infra with the cache lock held.");
        return false;
    }
    return true;
}

// What a refresh pass needs, copied under the lock and used without it.
struct UpdateContext {
    uint64_t userId = 0;
    ccd::UserSession session;
    uint64_t localDeviceId = 0;
    bool localDeviceIsStorageNode = false;
    uint32_t activationId = 0;
};

// Removes a waiter from both lists of the record, so that nobody posts its
// semaphore after the waiter has gone. Caller holds the write lock.
void forgetWaiter(CachePlayer* player, UpdateWaiter* waiter)
{
    auto drop = [waiter](std::vector<UpdateWaiter*>& list) {
        list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
    };
    drop(player->waitersNew);
    drop(player->waitersInProgress);
}

int privWaitForUpdate(uint32_t activationId)
{
    UpdateWaiter waiter;
    int rv = VPLSem_Init(&waiter.sem, 1, 0);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VPLSem_Init", rv);
        return rv;
    }
    OnExit destroySem([&waiter] { VPLSem_Destroy(&waiter.sem); });
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        rv = cache_holdUserByActivation(lock, CacheHold::Write, activationId, &p, kWaiterGone);
        if (rv != 0) {
            return rv;
        }
        p->addUpdateWaiter(&waiter);
    }
    CACHE_ASSERT(!Cache_ThreadHasLock());
    LOG_INFO("Waiting for updater thread");
    rv = VPLSem_Wait(&waiter.sem);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "VPLSem_Wait", rv);
        // The record still lists this waiter; the semaphore is destroyed on
        // return, so take the waiter off the lists before anyone posts it.
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdTheUser(lock, CacheHold::Write, &p) == 0) {
            forgetWaiter(p, &waiter);
        }
        return rv;
    }
    LOG_INFO("Other thread finished updating, rv=%d", waiter.rv);
    return waiter.rv;
}

// The engine's OS version text; false when the platform has none.
bool osVersion(std::string& out)
{
    char* v = nullptr;
    int rv = VPL_GetOSVersion(&v);
    if (rv != 0) {
        LOG_ERROR("VPL_GetOSVersion failed: %d", rv);
        return false;
    }
    out = v;
    VPL_ReleaseOSVersion(v);
    return true;
}

// "<manufacturer>:<model>"; false when the platform has none.
bool modelNumber(std::string& out)
{
    char* maker = nullptr;
    char* model = nullptr;
    int rv = VPL_GetDeviceInfo(&maker, &model);
    if (rv != 0) {
        LOG_ERROR("VPL_GetDeviceInfo failed: %d", rv);
        return false;
    }
    out = std::string(maker) + ":" + model;
    VPL_ReleaseDeviceInfo(maker, model);
    return true;
}

// Compares one value the directory keeps for this device with the current
// one; the new value goes into update when it differs.
void compareValue(const char* name, bool present, const std::string& listed, const std::string& current,
                  std::string& update)
{
    if (!present) {
        LOG_INFO("%s not found, set to %s", name, current.c_str());
        update = current;
    } else if (listed != current) {
        LOG_INFO("%s (original %s) updated to %s", name, listed.c_str(), current.c_str());
        update = current;
    }
}

// Brings the directory's record of this device up to date. 0 or the
// update's code.
int updateLocalDeviceInfo(const UpdateContext& ctx, const rudiz::vsDirectory::DeviceInfo& device,
                          const std::string& appId)
{
    LOG_INFO("Local device is linked for user %" PRIu64 "; deviceName=\"%s\"", ctx.userId, device.devicename().c_str());
    std::string protocol;
    std::string build;
    std::string os;
    std::string model;
    if (device.protocolversion() != kProtocolVersion) {
        LOG_INFO("Protocol version (original %s) updated to %s", device.protocolversion().c_str(), kProtocolVersion);
        protocol = kProtocolVersion;
    }
    compareValue("BuildInfo", device.has_buildinfo(), device.buildinfo(), CCD_BUILD_INFO, build);
    std::string current;
    if (osVersion(current)) {
        compareValue("OSVersion", device.has_osversion(), device.osversion(), current, os);
    }
    if (modelNumber(current)) {
        compareValue("ModelNumber", device.has_modelnumber(), device.modelnumber(), current, model);
    }
    if (protocol.empty() && build.empty() && os.empty() && model.empty()) {
        return 0;
    }
    int rv = Query_UpdateDeviceInfo(ctx.userId, ctx.session, "", os, protocol, model, build, appId);
    if (rv != 0) {
        LOG_ERROR("Fail to update DeviceInfo: %d", rv);
    }
    return rv;
}

// Asks the directory for the user's cloud information. 0 or a negative code.
int privUpdateFromVsds(const UpdateContext& ctx, rudiz::vsDirectory::GetCloudInfoOutput& out)
{
    std::string appId;
    int rv = Cache_GetApplicationId(appId);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_INFO("App ID not fround from user cache.  Using VSDS 7.0 with empty app ID");
        appId.clear();
    } else if (rv != 0) {
        LOG_ERROR("Error when trying to get app ID:%d", rv);
        return rv;
    }
    const char* version = (appId.empty() || appId == "0") ? "7.0" : "10.0";
    rv = Query_GetCloudInfo(ctx.userId, ctx.session, ctx.localDeviceId, appId, version, &out);
    if (rv != 0) {
        return rv;
    }
    for (const rudiz::vsDirectory::DeviceInfo& d : out.devices()) {
        if (d.deviceid() == ctx.localDeviceId) {
            return updateLocalDeviceInfo(ctx, d, appId);
        }
    }
    return 0;
}

// Copies the record's linked devices and storage nodes to the device state
// cache and lets the dataset list processing see the new datasets.
void privProcessChangesAfterCacheWrite(uint32_t activationId)
{
    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo> devices;
    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage> nodes;
    uint64_t userId = 0;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdUserByActivation(lock, CacheHold::Read, activationId, &p, kGoneWarn) != 0) {
            return;
        }
        userId = p->user_id();
        devices = p->details().linked_devices();
        nodes = p->details().user_storage();
    }
    DeviceStateCache_UpdateList(userId, devices, nodes);
    cache_processUpdatedDatasetList(userId);
}

// The jitter of the first retry in a row: a whole number of milliseconds from
// -2500 to 2500.
int firstRetryJitterMs()
{
    uint32_t value = VPLRandom_Next32() & 0x7fffffffu;
    int jitter = (int)(value / 2147483647.0 * (2 * kJitterMaxMs + 1) - kJitterMaxMs);
    // The top value of the generator would land one past the range.
    return std::min(jitter, kJitterMaxMs);
}

// Signs the user out after the directory called the session invalid.
void signOutInvalidSession(uint64_t sessionHandle, int result)
{
    LOG_INFO("Session handle %" PRIu64 " was invalidated.", sessionHandle);
    int rv = CCDPrivBeginLogout(true);
    if (rv == CCD_ERROR_SHUTTING_DOWN) {
        LOG_INFO("CCD is shutting down!");
        return;
    }
    if (rv != 0) {
        LOG_WARN("CCDPrivBeginLogout failed: %d", rv);
        return;
    }
    if (result == kVsdsUnlinkedSession) {
        LOG_INFO("Session invalid due to device unlink; logging out user");
        Cache_DeactivateUserForLogout(sessionHandle, ccd::LOGOUT_REASON_DEVICE_UNLINKED);
    } else {
        LOG_INFO("User session has been invalidated; logging out user");
        Cache_DeactivateUserForLogout(sessionHandle, ccd::LOGOUT_REASON_SESSION_INVALIDATED);
    }
    CCDPrivEndLogout();
}

// What the wait phase decided.
enum class WaitOutcome { Update, Exit };

WaitOutcome waitForWork(uint32_t activationId, VPLSem__t* sem)
{
    for (;;) {
        uint64_t timeout = 0;
        bool timed = false;
        {
            CacheAutoLock lock;
            CachePlayer* p = nullptr;
            if (cache_holdUserByActivation(lock, CacheHold::Write, activationId, &p, kGone) != 0) {
                return WaitOutcome::Exit;
            }
            LOG_INFO("next=%llu, max=%llu, waitersInProgress=%lu, waitersNew=%lu", (unsigned long long)p->next,
                     (unsigned long long)p->max, (unsigned long)p->waitersInProgress.size(),
                     (unsigned long)p->waitersNew.size());
            uint64_t now = VPLTime_GetMonotonicTime();
            if (p->next == CACHE_TIME_NONE) {
                LOG_INFO("Nothing to do; waiting");
            } else if (now < p->next && now < p->max) {
                timeout = std::min(p->next - now, p->max - now);
                timed = true;
                LOG_INFO("Work to do in %lluus; waiting", (unsigned long long)timeout);
            } else {
                LOG_INFO("Time to update!");
                for (bool& item : p->inUpdateItems.items) {
                    item = true;
                }
                p->next = CACHE_TIME_NONE;
                p->max = CACHE_TIME_NONE;
                p->moveWaiters();
                return WaitOutcome::Update;
            }
        }
        int rv = 0;
        if (timed) {
            std::thread::id self = std::this_thread::get_id();
            s_timedWaitThread.store(self);
            rv = VPLSem_TimedWait(sem, timeout);
            s_timedWaitThread.compare_exchange_strong(self, std::thread::id());
        } else {
            rv = VPLSem_Wait(sem);
        }
        LOG_INFO("Woke up (%d)", rv);
    }
}

// One refresh pass; false when the thread must end.
bool refreshPass(uint32_t activationId, int& retries)
{
    UpdateContext ctx;
    int rv = 0;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdUserByActivation(lock, CacheHold::Write, activationId, &p, kGone) != 0) {
            return false;
        }
        rv = ESCore_GetDeviceGuid(&ctx.localDeviceId);
        if (rv != 0) {
            // Without the device id there is nothing to ask; the pass fails
            // like a directory failure and is retried the same way.
            LOG_CRITICAL("%s failed: %d", "ESCore_GetDeviceGuid", rv);
        } else {
            ctx.localDeviceIsStorageNode = p->isLocalDeviceStorageNode();
        }
        ctx.session = p->details().session();
        ctx.userId = p->user_id();
        ctx.activationId = activationId;
    }

    rudiz::vsDirectory::GetCloudInfoOutput cloud;
    if (rv == 0) {
        rv = privUpdateFromVsds(ctx, cloud);
    }

    if (rv != 0) {
        LOG_WARN("privUpdateFromVsds (retry %d) for user %" PRIu64 " failed: %d", retries, ctx.userId, rv);
        if (rv == kVsdsInvalidAppId) {
            LOG_INFO("Invalid app ID from user session; stop retrying VSDS request");
            retries = 0;
        } else if (rv == kVsdsSessionInvalid || rv == kVsdsUnlinkedSession) {
            signOutInvalidSession(ctx.session.session_handle(), rv);
            return false;
        } else if (retries < kMaxRetries) {
            CacheAutoLock lock;
            CachePlayer* p = nullptr;
            if (cache_holdUserByActivation(lock, CacheHold::Write, activationId, &p, kGone) != 0) {
                return false;
            }
            int jitter = retries == 0 ? firstRetryJitterMs() : 0;
            int factor = 1 << retries;
            int nextMs = jitter + factor * kRetryBaseMs;
            int latestMs = jitter + factor * kRetryLatestBaseMs;
            LOG_INFO("randomJitter: %d, timeFactor: %d, nextRetryTime: %d, maxNextRetryTime: %d", jitter, factor,
                     nextMs, latestMs);
            uint64_t now = VPLTime_GetMonotonicTime();
            p->next = now + (uint64_t)nextMs * 1000;
            p->max = now + (uint64_t)latestMs * 1000;
            retries++;
        } else {
            retries = 0;
        }
    } else {
        retries = 0;
    }

    std::vector<uint64_t> updatedDevices;
    std::vector<uint64_t> removedNodes;
    std::vector<uint64_t> changedNodes;
    if (rv == 0) {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdUserByActivation(lock, CacheHold::Write, activationId, &p, kGone) != 0) {
            return false;
        }
        if (p->user_id() != ctx.userId) {
            LOG_CRITICAL("<user->user_id()> (%llu) == <updateContext.userId> (%llu)", (unsigned long long)p->user_id(),
                         (unsigned long long)ctx.userId);
            FAILED_ASSERT("<user->user_id()> (%llu) == <updateContext.userId> (%llu)", (unsigned long long)p->user_id(),
                          (unsigned long long)ctx.userId);
        }
        rv = p->processUpdates(true, cloud.devices(), cloud.datasets(), cloud.storageassignments(), updatedDevices,
                               removedNodes, changedNodes);
        if (rv != 0) {
            LOG_ERROR("processUpdates for user %" PRIu64 " failed: %d", ctx.userId, rv);
        }
    }

    if (rv == 0) {
        int grv = CCDPrivBeginOther();
        if (grv == CCD_ERROR_SHUTTING_DOWN) {
            LOG_INFO("CCD is shutting down!");
            return false;
        }
        if (grv != 0) {
            LOG_WARN("CCDPrivBeginOther failed: %d", grv);
            return false;
        }
        for (uint64_t id : updatedDevices) {
            SyncFeatureMgr_ReportDeviceAvailability(id);
        }
        for (uint64_t id : removedNodes) {
            LocalServers_OnVsdsRefresh(id);
            SyncFeatureMgr_ReportDeviceAvailability(id);
            // Opened here too when no pin request opened it this run.
            int prv = PinnedMediaManager_Init();
            if (prv == 0) {
                prv = PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId(id);
            }
            if (prv != 0) {
                LOG_WARN("Failed to remove pinned media items for device_id %" PRIu64 ": %d", id, prv);
            }
        }
        for (uint64_t id : changedNodes) {
            LocalServers_OnVsdsRefreshDevices(LocalServers_GetState(), id);
            SyncFeatureMgr_ReportDeviceAvailability(id);
        }
        privProcessChangesAfterCacheWrite(activationId);
        CCDPrivEndOther();
    }

    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    if (cache_holdUserByActivation(lock, CacheHold::Write, activationId, &p, kGoneWarn) != 0) {
        return false;
    }
    if (rv == 0) {
        for (int i = 0; i < 6; i++) {
            if (p->inUpdateItems.items[i]) {
                p->validItems.items[i] = true;
            }
        }
    }
    p->wakeupAndClearWaiters(rv);
    return true;
}

void* monitorThreadMain(void* arg)
{
    CacheMonitor_VsdsThreadFn((uint32_t)(uintptr_t)arg);
    return nullptr;
}

bool isDatasetForSyncDown(const std::string& name)
{
    return name == "Vistrel" || name == "Shared by Me" || name == "Shared with Me";
}

// "d_" and a device id in hexadecimal; 0 when the text names no device.
uint64_t parseCreatedForDeviceStr(const std::string& createdFor)
{
    if (createdFor.size() <= 2 || createdFor.compare(0, 2, "d_") != 0) {
        return 0;
    }
    const char* digits = createdFor.c_str() + 2;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(digits, &end, 16);
    if (errno != 0 || end == digits || *end != '\0' || *digits == '-' || *digits == '+') {
        LOG_WARN("Failed to parse \"createdFor\"=\"%s\"", createdFor.c_str());
        return 0;
    }
    return value;
}

} // namespace

std::string CacheMonitor_MaskText(const CacheItemMask& mask)
{
    static const char* const kNames[] = {"dsets ", "subs ", "devices ", "psns "};
    std::string text = "{ ";
    for (int i = 0; i < 4; i++) {
        if (mask.items[i]) {
            text += kNames[i];
        }
    }
    return text + "}";
}

void cacheMonitor_privMarkDirty(CachePlayer* player, const CacheItemMask& mask)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    for (int i = 0; i < 6; i++) {
        if (mask.items[i]) {
            player->validItems.items[i] = false;
            player->inUpdateItems.items[i] = false;
        }
    }
    uint64_t now = VPLTime_GetMonotonicTime();
    if (player->next == CACHE_TIME_NONE) {
        player->next = now + kFirstMarkDelay;
        player->max = now + kMarkDeadline;
        player->wakeUpdaterThread();
    } else if (player->next < now + kLaterMarkMinDelay) {
        player->next = now + kLaterMarkMinDelay;
    }
}

void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Write, userId, &p, kCacheHoldLockOnly);
    if (rv != 0) {
        LOG_WARN("Failed: %d", rv);
        return;
    }
    cacheMonitor_privMarkDirty(p, mask);
}

void CacheMonitor_MarkDirtyAll(const CacheItemMask& mask)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    // Nobody signed in: nothing to mark, and no failure.
    int rv = cache_holdTheUser(lock, CacheHold::Write, &p, kCacheHoldLockOnly);
    if (rv == 0) {
        cacheMonitor_privMarkDirty(p, mask);
    } else if (rv != CCD_ERROR_NOT_SIGNED_IN) {
        LOG_WARN("Failed: %d", rv);
    }
}

int CacheMonitor_UpdateIfNeeded(uint32_t activationId, const CacheItemMask& mask)
{
    LOG_DEBUG("CacheMonitor_UpdateIfNeeded");
    if (!assertNoCacheLock()) {
        return CCD_ERROR_WRONG_STATE;
    }
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        int rv = cache_holdUserByActivation(lock, CacheHold::Read, activationId, &p, kCacheHoldLockOnly);
        if (rv != 0) {
            return rv;
        }
        // Without the push connection nobody tells the cache about changes,
        // so it never counts as fresh.
        if (ANSConn_IsActive()) {
            bool allValid = true;
            for (int i = 0; i < 6; i++) {
                if (mask.items[i] && !p->validItems.items[i]) {
                    allValid = false;
                }
            }
            if (allValid) {
                LOG_DEBUG("We are connected to ANS and requested items appear up-to-date: %s",
                          CacheMonitor_MaskText(mask).c_str());
                return 0;
            }
        }
    }
    return privWaitForUpdate(activationId);
}

int CacheMonitor_UpdateIfNeeded(int byUserId, uint64_t userId, const CacheItemMask& mask)
{
    LOG_DEBUG("CacheMonitor_UpdateIfNeeded(byUser)");
    if (!assertNoCacheLock()) {
        return CCD_ERROR_WRONG_STATE;
    }
    uint32_t activationId = 0;
    int rv = Cache_GetActivationIdForSyncUser(&activationId, byUserId, userId);
    if (rv != 0) {
        return rv;
    }
    return CacheMonitor_UpdateIfNeeded(activationId, mask);
}

int CacheMonitor_VsdsThreadFn(uint32_t activationId)
{
    LOG_INFO("This is the CacheMonitor thread for activation %u", activationId);
    VPLSem__t sem;
    int rv = VPLSem_Init(&sem, 1, 0);
    if (rv != 0) {
        LOG_CRITICAL("%s failed: %d", "VPLSem_Init", rv);
        CCDShutdown();
        return 0;
    }
    OnExit cleanup([activationId, &sem] {
        LOG_INFO("CacheMonitor thread exiting");
        CacheMonitor_CleanupSemaphore(activationId, &sem);
    });
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdUserByActivation(lock, CacheHold::Write, activationId, &p) != 0) {
            return 0;
        }
        p->updaterSem = &sem;
    }
    int retries = 0;
    while (waitForWork(activationId, &sem) == WaitOutcome::Update) {
        if (!refreshPass(activationId, retries)) {
            break;
        }
    }
    return 0;
}

void CacheMonitor_CleanupSemaphore(uint32_t /*activationId*/, VPLSem__t* sem)
{
    {
        // The user's record outlives its activation (a sign-out clears the
        // id and keeps the record), so the record is looked up whatever
        // activation it carries now: a wake-up must never reach a semaphore
        // destroyed here. A later monitor thread's semaphore stays.
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdTheUser(lock, CacheHold::Write, &p, kCacheHoldLockOnly) == 0 && p->updaterSem == sem) {
            p->updaterSem = nullptr;
        }
    }
    VPLSem_Destroy(sem);
}

std::thread::id CacheMonitor_TimedWaitThreadForTest()
{
    return s_timedWaitThread.load();
}

int CacheMonitor_Start(uint32_t activationId, VPLDetachableThreadHandle_t* handleOut)
{
    return Util_SpawnThread(monitorThreadMain, (void*)(uintptr_t)activationId, kMonitorStackSize, 1, handleOut);
}

int CacheMonitor_Join(VPLDetachableThreadHandle_t* handle)
{
    return VPLDetachableThread_Join(handle);
}

int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out, bool skipRefresh)
{
    LOG_DEBUG("Cache_ListOwnedDatasets");
    if (!skipRefresh) {
        int rv = CacheMonitor_UpdateIfNeeded(1, userId, datasetsMask());
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "CacheMonitor_UpdateDatasetsIfNeeded", rv);
            return rv;
        }
    }
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Read, userId, &p, kUserNotSignedIn);
    if (rv != 0) {
        return rv;
    }
    uint64_t localDeviceId = 0;
    rv = cache_getDeviceGuid(&localDeviceId);
    if (rv != 0) {
        return rv;
    }
    out.clear_dataset_details();
    out.clear_created_for_this_device();
    for (const ccd::CachedDataset& ds : p->details().datasets()) {
        out.add_dataset_details()->CopyFrom(ds.details());
        uint64_t createdFor = parseCreatedForDeviceStr(ds.details().createdfor());
        LOG_DEBUG("Comparing %" PRIu64 " and %" PRIu64, localDeviceId, createdFor);
        out.add_created_for_this_device(createdFor == localDeviceId);
    }
    return 0;
}

void Cache_NotifySyncDownModule(uint64_t userId, uint64_t datasetId, int flag)
{
    std::vector<uint64_t> toNotify;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        if (cache_holdUserById(lock, CacheHold::Read, userId, &p, kCacheHoldLockOnly) != 0) {
            return;
        }
        for (const ccd::CachedDataset& ds : p->details().datasets()) {
            const rudiz::vsDirectory::DatasetDetail& d = ds.details();
            if (d.suspendedflag() || (datasetId != 0 && d.datasetid() != datasetId)) {
                continue;
            }
            if (isDatasetForSyncDown(d.datasetname())) {
                toNotify.push_back(d.datasetid());
            }
            if (datasetId != 0) {
                break;
            }
        }
    }
    // SyncDown takes its own locks; it is told after the read hold is gone.
    for (uint64_t id : toNotify) {
        SyncDown_NotifyDatasetContentChange(id, flag);
    }
}
