// Activation and deactivation of the signed-in user: the record in the slot,
// its refresh thread, the main state's signed-in user and the user's modules.
#include <cstdint>
#include <functional>
#include <memory>

#include "EventManagerPb.h"
#include "cache_power.h"
#include "cache_sync_configs.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_user.h"
#include "cache_user_hold.h"
#include "cache_user_modules.h"
#include "ccd_error.h"
#include "log.h"
#include "query.h"
#include "virtual_device.h"
#include "vpl_th.h"
#include "vpl_trace.h"

namespace {

constexpr size_t kTicketLength = 20;

// Set by tests only, while no start or stop runs.
std::unique_ptr<CacheUserModules> s_modules;
CacheUser_SpawnMonitorFn s_spawnMonitor = nullptr;

const CacheUserModules& modules()
{
    if (!s_modules) {
        s_modules = std::make_unique<CacheUserModules>(CacheUser_EngineModules());
    }
    return *s_modules;
}

// The refresh thread queries the directory service: it gets the stack every
// network thread of the engine gets.
constexpr size_t kMonitorStackSize = 256 * 1024;

void* monitorThreadMain(void* arg)
{
    CacheMonitor_VsdsThreadFn(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
    CacheMonitor_DetachedEnded();
    return nullptr;
}

// The monitor ends by itself once its activation is gone, so nobody joins
// it; the cache's stop waits for it.
int spawnMonitor(uint32_t activationId)
{
    if (s_spawnMonitor != nullptr) {
        return s_spawnMonitor(activationId);
    }
    CacheMonitor_DetachedStarted();
    int rv = Util_SpawnThread(monitorThreadMain, reinterpret_cast<void*>(static_cast<uintptr_t>(activationId)),
                              kMonitorStackSize, 0, nullptr);
    if (rv != 0) {
        CacheMonitor_DetachedEnded();
    }
    return rv;
}

// Caller holds the write lock. 0 never names an activation.
uint32_t nextActivationId()
{
    uint32_t id = s_activationCounter + 1;
    if (id == 0) {
        id = 1;
    }
    s_activationCounter = id;
    return id;
}

bool hasAllTickets(const ccd::UserSession& s)
{
    return s.has_ias_ticket() && s.has_ops_ticket() && s.has_community_ticket() && s.has_vs_ticket() &&
           s.has_ecommerce_ticket() && s.has_storage_ticket() && s.has_app_ticket() && s.has_gks_ticket();
}

void resetActivationState(CachePlayer& p)
{
    p.validItems = CacheItemMask();
    p.inUpdateItems = CacheItemMask();
    p.next = CACHE_TIME_NONE;
    p.max = CACHE_TIME_NONE;
    p.updaterSem = nullptr;
    p.ansCredentialsNextTime = 0;
    p.catchupNotifyRequested = false;
    p.modulesStarted = false;
}

// What the identity-service sign-out needs once the lock is gone.
struct LogoutContext {
    bool present = false;
    uint64_t userId = 0;
    uint64_t sessionHandle = 0;
    std::string iasTicket;
    std::string moduleId;
};

// Where a deactivation enters the common end.
enum DeactivateFrom {
    FROM_MONITOR_CLEANUP = 2, // D2
    FROM_SESSIONS = 3,        // D3
    FROM_RELEASE = 6,         // D6
};

// The common end of every deactivation and failed activation: monitor
// clean-up, sessions, unloading, the main state's signed-in user, then the
// identity-service sign-out without the lock. Entered with the write hold in
// lock; returns result.
int finishDeactivation(CacheAutoLock& lock, uint64_t userId, int reason, bool logout, DeactivateFrom from, int result)
{
    LogoutContext ctx;
    if (from <= FROM_MONITOR_CLEANUP) {
        LOG_INFO("Starting VSDS thread cleanup");
        CachePlayer* p = cache_getUserByUserId(userId);
        if (p != nullptr) {
            p->moveWaiters();
            p->wakeupAndClearWaiters(CCD_ERROR_NOT_SIGNED_IN);
            // The thread sees that its activation ended and goes.
            p->activationId = 0;
            p->wakeUpdaterThread();
        }
        LOG_INFO("VSDS thread cleanup finished");
    }
    if (from <= FROM_SESSIONS) {
        CachePlayer* p = cache_getUserByUserId(userId);
        if (logout && p != nullptr) {
            LOG_INFO("Starting populate logout context");
            const ccd::UserSession& s = p->details().session();
            ctx.present = true;
            ctx.userId = userId;
            ctx.sessionHandle = s.session_handle();
            ctx.iasTicket = s.ias_ticket();
            ctx.moduleId = p->app_id();
            LOG_INFO("Populate logout context finished");
            LOG_INFO("Starting clear out user sessions");
            ccd::CachedUserDetails* details = p->cachedData.mutable_details();
            details->mutable_session()->Clear();
            details->clear_yub_credential();
            details->clear_vql_credential();
            int rv = writeCachedData(p, 0);
            if (rv != 0) {
                LOG_ERROR("Write cache file: %d", rv);
            }
            LOG_INFO("Clear out user sessions finished");
        }
        LOG_INFO("Unloading user from ActivePlayerList");
        if (p != nullptr) {
            p->clearRecord();
            resetActivationState(*p);
        }
        LOG_INFO("Unload user from ActivePlayerList finished");
        if (reason != CACHE_DEACTIVATE_CCD_STOP && reason != CACHE_DEACTIVATE_MIGRATION) {
            LOG_INFO("Starting to reset logged_in_user");
            s_mainState.set_logged_in_user(0);
            s_mainState.set_single_sign_on(false);
            s_mainState.clear_sign_in_pending_user();
            int rv = cache_writeMainState(0);
            if (rv != 0) {
                LOG_ERROR("Failed to persist main CCD state: %d", rv);
            }
            LOG_INFO("Reset logged_in_user finished");
        }
    }
    lock.UnlockNow();
    LOG_INFO("User deactivated, starting cleanup.");
    CACHE_ASSERT(!Cache_ThreadHasLock());
    if (ctx.present) {
        int rv = Query_Logout(ctx.sessionHandle, ctx.iasTicket, ctx.moduleId);
        if (rv != 0) {
            LOG_WARN("Query_Logout returned %d for user=%llu", rv, (unsigned long long)ctx.userId);
        }
    }
    LOG_INFO("User deactivated, cleanup complete.");
    return result;
}

// Stops the modules without the lock, then retakes it and marks them stopped.
int stopModulesAndRelock(CacheAutoLock& lock, uint64_t userId, bool logout)
{
    LOG_INFO("Stopping module for user:%llu", (unsigned long long)userId);
    int rv = privStartOrStopModulesForUser(userId, true, logout);
    if (rv != 0) {
        LOG_WARN("stopModulesForUser failed: %d", rv);
    }
    rv = cache_hold(lock, CacheHold::Write, kCacheHoldLockWithCode);
    if (rv != 0) {
        return rv;
    }
    CachePlayer* p = cache_getUserByUserId(userId);
    if (p != nullptr) {
        p->modulesStarted = false;
    }
    return 0;
}

int deactivate(uint64_t userId, int reason)
{
    bool logout = reason != CACHE_DEACTIVATE_CCD_STOP && reason != CACHE_DEACTIVATE_MIGRATION;
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Write, kCacheHoldLockWithCode);
    if (rv != 0) {
        return rv;
    }
    CachePlayer* p = cache_getUserByUserId(userId);
    if (p == nullptr || !p->modulesStarted) {
        return finishDeactivation(lock, userId, reason, logout, FROM_SESSIONS, 0);
    }
    lock.UnlockNow();
    rv = stopModulesAndRelock(lock, userId, logout);
    if (rv != 0) {
        return rv;
    }
    return finishDeactivation(lock, userId, reason, logout, FROM_MONITOR_CLEANUP, 0);
}

// One credential of the user: created and stored when the get says it is
// not there. 0 or the create's or the set's code.
int ensureCredential(const std::function<int(std::string&)>& get, const std::function<int(std::string&)>& create,
                     const std::function<int(const std::string&)>& set, const char* createName, const char* setName)
{
    std::string credential;
    if (get(credential) != CCD_ERROR_NOT_FOUND) {
        return 0;
    }
    int rv = create(credential);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", createName, rv);
        return rv;
    }
    rv = set(credential);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", setName, rv);
    }
    return rv;
}

int activate(uint64_t userId, int reason, bool singleSignOn, uint32_t* activationIdOut)
{
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Write, kCacheHoldLockWithCode);
    if (rv != 0) {
        return rv;
    }
    rv = Cache_ReadUserFromDisk(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to reload user %llu", (unsigned long long)userId);
        return finishDeactivation(lock, userId, reason, true, FROM_RELEASE, rv);
    }
    CachePlayer* p = cache_getUserByUserId(userId);
    if (p == nullptr) {
        LOG_ERROR("Failed to reload user %llu", (unsigned long long)userId);
        return finishDeactivation(lock, userId, reason, true, FROM_RELEASE, CCD_ERROR_NOT_SIGNED_IN);
    }
    ccd::UserSession& session = cache_getMutableSession(*p);
    if (session.session_handle() == 0) {
        LOG_WARN("session_handle was 0; deactivating user");
        return finishDeactivation(lock, userId, reason, false, FROM_SESSIONS, CCD_ERROR_NOT_SIGNED_IN);
    }
    if (session.ias_ticket().size() != kTicketLength) {
        LOG_ERROR("Unexpected ias_ticket length %lu", (unsigned long)session.ias_ticket().size());
    }
    if (session.vs_ticket().size() != kTicketLength) {
        LOG_ERROR("Unexpected vs_ticket length %lu", (unsigned long)session.vs_ticket().size());
    }
    if (p->user_id() == 0) {
        LOG_ERROR("userId was 0!");
        return finishDeactivation(lock, userId, reason, true, FROM_SESSIONS, CCD_ERROR_INTERNAL);
    }
    if (!VirtualDevice_CredentialFilesExist()) {
        // A sign-out the caller must hear of: its sign-in did not succeed.
        LOG_ERROR("Device credentials have been removed; logging-out %llu", (unsigned long long)userId);
        return finishDeactivation(lock, userId, reason, true, FROM_SESSIONS, CCD_ERROR_NO_DEVICE_CREDENTIALS);
    }
    if (!hasAllTickets(session)) {
        LOG_INFO("Missing tickets found, try to re-generate them.");
        rv = Query_FillSessionServiceTickets(session);
        if (rv == 0) {
            rv = writeCachedData(p, 0);
        }
        if (rv != 0) {
            LOG_ERROR("Write cache file: %d", rv);
            return finishDeactivation(lock, userId, reason, true, FROM_SESSIONS, rv);
        }
    }

    uint32_t activationId = nextActivationId();
    resetActivationState(*p);
    p->activationId = activationId;
    cache_convertCacheState(*p);

    rv = spawnMonitor(activationId);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Util_SpawnThread", rv);
        return finishDeactivation(lock, userId, reason, true, FROM_MONITOR_CLEANUP, rv);
    }
    if (reason == CACHE_ACTIVATE_LOGIN) {
        s_mainState.set_logged_in_user(userId);
        s_mainState.set_single_sign_on(singleSignOn);
        s_mainState.clear_logged_out_users();
        rv = cache_writeMainState(0);
        if (rv != 0) {
            LOG_ERROR("Failed to persist main CCD state: %d", rv);
            return finishDeactivation(lock, userId, reason, true, FROM_MONITOR_CLEANUP, rv);
        }
    }
    if (activationIdOut != nullptr) {
        *activationIdOut = activationId;
    }
    lock.UnlockNow();

    rv = Cache_CreateIotDatasetIfNeededHack(activationId);
    if (rv != 0) {
        LOG_ERROR("Cache_CreateIotDatasetIfNeeded(%d):%d", activationId, rv);
    }
    // Without its credentials the user cannot be served: the activation
    // ends as a whole rather than leave a user loaded with nothing running.
    const CacheUserModules& m = modules();
    rv = ensureCredential(m.getYubCredential, m.createYubCredential, m.setYubCredential, "Cache_CreateYubCredential",
                          "Cache_SetYubCredential");
    if (rv == 0) {
        rv = ensureCredential(m.getVqlCredential, m.createVqlCredential, m.setVqlCredential,
                              "Cache_CreateVqlCredential", "Cache_SetVqlCredential");
    }
    if (rv == 0) {
        rv = privStartOrStopModulesForUser(userId, false, false);
        if (rv != 0) {
            LOG_ERROR("startModulesForUser failed: %d", rv);
        }
    }
    if (rv != 0) {
        if (activationIdOut != nullptr) {
            *activationIdOut = 0;
        }
        int lockRv = cache_hold(lock, CacheHold::Write, kCacheHoldLockWithCode);
        if (lockRv != 0) {
            return lockRv;
        }
        return finishDeactivation(lock, userId, reason, true, FROM_MONITOR_CLEANUP, rv);
    }

    rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        privStartOrStopModulesForUser(userId, true, true);
        if (activationIdOut != nullptr) {
            *activationIdOut = 0;
        }
        return rv;
    }
    p = cache_getUserByUserId(userId);
    if (p != nullptr) {
        p->modulesStarted = true;
    }
    lock.UnlockNow();

    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    event->mutable_user_login()->set_user_id(userId);
    EventManagerPb_AddEvent(event);
    LOG_INFO("User(%llu) activated(%u)", (unsigned long long)userId, activationId);
    return 0;
}

// What the module start copies out of the record under the read hold.
struct UserSnapshot {
    int64_t clusterId = 0;
    ccd::UserSession session;
    CacheUserModules::Devices devices;
    CacheUserModules::Nodes nodes;
    uint32_t activationId = 0;
};

// The stop steps in order; an unwinding enters at its step (1-based).
void stopModules(const CacheUserModules& m, int fromStep, bool logout)
{
    struct Step {
        const char* before;
        const char* failure;
        std::function<int()> run;
        const char* after;
    };
    const Step steps[] = {
        {"Try to clean up all pinned media items in database", "PinnedMediaManager_RemoveAllPinnedMediaItems(): %d",
         [&] { return logout ? m.removeAllPinnedMedia() : 0; }, nullptr},
        {nullptr, "PinnedMediaManager_Destroy(): %d", [&] { return m.pinnedMediaDestroy(); }, nullptr},
        {"Calling stop migrate", nullptr, [&] { return m.thumbStopMigrate(); }, "Back from stop migrate"},
        {"Stopping StatMgr.", "Failed to stop StatMgr: %d", [&] { return m.statMgrStop(); },
         "Back from stopping StatMgr."},
        {"Disabling DocPondra.", nullptr,
         [&] {
             m.docPondraDisable(logout);
             return 0;
         },
         nullptr},
        {"Stopping DocSyncDown.", "Failed to stop DocSyncDown: %d", [&] { return m.docSyncDownStop(logout); }, nullptr},
        {"Removing all SyncFeatures", "SyncFeatureMgr_RemoveAll:%d", [&] { return m.syncFeatureRemoveAll(logout); },
         "Back from removing all SyncFeatures"},
        {"Stopping SyncUp.", "Failed to stop SyncUp: %d", [&] { return m.syncUpStop(logout); }, nullptr},
        {"Stopping SyncDown.", "Failed to stop SyncDown: %d", [&] { return m.syncDownStop(logout); }, nullptr},
        {nullptr, nullptr,
         [&] {
             m.stopLocalServers();
             return 0;
         },
         nullptr},
        {"Stopping mDNS", nullptr,
         [&] {
             m.lanStopDiscovery();
             return 0;
         },
         "mDNS stopped"},
        {"Calling Vistrel_Destroy", nullptr,
         [&] {
             m.vistrelDestroy();
             return 0;
         },
         "Done calling Vistrel_Destroy"},
        {"Calling MCALogout", nullptr,
         [&] {
             m.mcaLogout();
             return 0;
         },
         "Back from MCALogout"},
        {"Stopping ANS connection.", nullptr,
         [&] {
             m.ansStop();
             return 0;
         },
         nullptr},
        {"Restoring default hostnames.", nullptr,
         [&] {
             m.restoreDefaultHostnames();
             return 0;
         },
         nullptr},
        {nullptr, nullptr,
         [&] {
             m.clearDeviceStates();
             return 0;
         },
         "Modules stopped."},
    };
    for (int i = fromStep - 1; i < (int)(sizeof(steps) / sizeof(steps[0])); i++) {
        const Step& s = steps[i];
        if (s.before != nullptr) {
            LOG_INFO("%s", s.before);
        }
        int rv = s.run();
        if (rv != 0 && s.failure != nullptr) {
            LOG_ERROR(s.failure, rv);
        }
        if (s.after != nullptr) {
            LOG_INFO("%s", s.after);
        }
    }
}

// The module start's look-ups of the user it starts for.
const CacheHoldTexts kStartingUserGone = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_CRITICAL,
                                          "User should not be null"};

int readSnapshot(uint64_t userId, UserSnapshot& out)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Read, userId, &p, kStartingUserGone);
    if (rv != 0) {
        return rv;
    }
    out.clusterId = p->cluster_id();
    out.session = p->details().session();
    out.devices = p->details().linked_devices();
    out.nodes = p->details().user_storage();
    out.activationId = p->activationId;
    return 0;
}

int startModules(uint64_t userId)
{
    const CacheUserModules& m = modules();
    UserSnapshot u;
    int rv = readSnapshot(userId, u);
    if (rv != 0) {
        return rv;
    }
    const ccd::UserSession& s = u.session;
    m.setClusterHostnames(u.clusterId);
    rv = m.ansStart(userId, VirtualDevice_GetDeviceId(), u.clusterId, s.ans_session_key(), s.ans_login_blob());
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "ANSConn_Start", rv);
        stopModules(m, 15, false);
        return rv;
    }
    m.updateDeviceList(userId, u.devices, u.nodes);
    if (s.vs_ticket().size() != kTicketLength) {
        LOG_WARN("Unexpected ticket length %lu", (unsigned long)s.vs_ticket().size());
    }
    m.setIasUser(userId);
    m.mcaSetUser(userId);

    // A failure of one of these unwinds from the local servers on.
    const int kFromLocalServers = 10;
    // The tunnel start sees a missing local information as its own failure.
    m.createLocalInfo(userId, s.instance_id());
    LOG_INFO("Starting tunnel service for user %llu", (unsigned long long)userId);
    rv = m.startTunnel(userId, s.instance_id());
    if (rv != 0) {
        LOG_ERROR("Tunnel service failure: start error %d", rv);
        stopModules(m, kFromLocalServers, false);
        return CCD_ERROR_NO_LOCAL_PORT;
    }
    rv = m.startIotNotifier();
    if (rv != 0) {
        LOG_ERROR("IOT Notifier failure: start error %d", rv);
        stopModules(m, kFromLocalServers, false);
        return rv;
    }
    LOG_INFO("Set streaming service for user %llu", (unsigned long long)userId);
    rv = m.startHttpService(userId);
    if (rv != 0) {
        LOG_ERROR("Stream service failure: start error %d", rv);
        stopModules(m, kFromLocalServers, false);
        return CCD_ERROR_NO_LOCAL_PORT;
    }
    rv = m.syncDownStart(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start SyncDown: %d", rv);
        stopModules(m, kFromLocalServers, false);
        return rv;
    }
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        rv = cache_holdUserById(lock, CacheHold::Write, userId, &p, kStartingUserGone);
        if (rv != 0) {
            lock.UnlockNow();
            stopModules(m, 9, false);
            return rv;
        }
        LOG_DEBUG("req catchup notify to be sent");
        p->catchupNotifyRequested = true;
    }
    rv = m.syncUpStart(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start SyncUp: %d", rv);
        stopModules(m, 9, false);
        return rv;
    }
    m.processDatasetList(userId);
    LOG_INFO("Starting DocSyncDown for user %llu", (unsigned long long)userId);
    rv = m.docSyncDownStart(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start DocSyncDown: %d", rv);
        stopModules(m, 7, false);
        return rv;
    }
    LOG_INFO("Starting StatMgr for user %llu", (unsigned long long)userId);
    rv = m.statMgrStart(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start StatMgr: %d", rv);
        stopModules(m, 5, false);
        return rv;
    }
    LOG_INFO("Started StatMgr for user %llu", (unsigned long long)userId);
    rv = m.thumbResumeMigrate(u.activationId);
    if (rv != 0) {
        LOG_ERROR("McaThumbResumeMigrate(%llu,%d):%d", (unsigned long long)userId, u.activationId, rv);
    }
    rv = m.syncFeatureLock();
    if (rv != 0) {
        // Everything started so far stops again: the activation treats a
        // failed start as leaving nothing running.
        LOG_WARN("SyncFeatureMgr_Lock failed: %d", rv);
        stopModules(m, 1, false);
        return rv;
    }
    rv = m.updatePowerMode(u.activationId);
    if (rv != 0) {
        LOG_ERROR("Cache_UpdatePowerMode:%d, activationId:%d", rv, u.activationId);
    }
    m.syncFeatureUnlock();
    rv = m.lanStartDiscovery();
    if (rv != 0) {
        LOG_ERROR("Failed to start mDNS discovery:%d", rv);
    }
    return 0;
}

} // namespace

void CacheUser_SetModules(const CacheUserModules* m)
{
    s_modules.reset(m != nullptr ? new CacheUserModules(*m) : nullptr);
}

void CacheUser_SetMonitorSpawner(CacheUser_SpawnMonitorFn spawn)
{
    s_spawnMonitor = spawn;
}

void CacheUser_SetLastActivationId(uint32_t last)
{
    s_activationCounter = last;
}

int privStartOrStopModulesForUser(uint64_t userId, bool stop, bool logout)
{
    CACHE_ASSERT(!Cache_ThreadHasLock());
    if (stop) {
        stopModules(modules(), 1, logout);
        return 0;
    }
    return startModules(userId);
}

int Cache_ActivateOrDeactivateUser(uint64_t userId, int reason, bool singleSignOn, uint32_t* activationId)
{
    CACHE_ASSERT(!Cache_ThreadHasLock());
    if (activationId != nullptr) {
        *activationId = 0;
    }
    if (reason == CACHE_DEACTIVATE_LOGOUT || reason == CACHE_DEACTIVATE_CCD_STOP ||
        reason == CACHE_DEACTIVATE_MIGRATION) {
        return deactivate(userId, reason);
    }
    return activate(userId, reason, singleSignOn, activationId);
}

int Cache_ActivateOrDeactivateUser(uint64_t userId, int reason, bool singleSignOn)
{
    return Cache_ActivateOrDeactivateUser(userId, reason, singleSignOn, nullptr);
}
