#include <vector>

#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_user.h"
#include "cache_user_hold.h"
#include "ccd_error.h"
#include "ccdi_rpc.pb.h"
#include "ccd_storage.h"
#include "file_utils.h"
#include "log.h"
#include "virtual_device.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

namespace {

bool readSingleSignOnFlag(void)
{
    return cache_readMainState([](const ccd::CCDMainState& s) { return s.single_sign_on(); });
}

int activateUserAndUpdateSummary(uint64_t userId)
{
    LOGWrite(LOG_LEVEL_INFO, __FILE__, __LINE__, "Cache_ActivateUserAndUpdateSummary", "Reactivating user %llu",
             (unsigned long long)userId);
    bool singleSignOn = readSingleSignOnFlag();
    int rv = Cache_ActivateOrDeactivateUser(userId, CACHE_ACTIVATE_CCD_RESTART, singleSignOn);
    if (rv != 0) {
        LOGWrite(LOG_LEVEL_ERROR, __FILE__, __LINE__, "Cache_ActivateUserAndUpdateSummary",
                 "Failed to activate user %llu", (unsigned long long)userId);
        return rv;
    }
    return Cache_UpdateUserSummaries();
}

// The user in the slot, or null. Its readers go on after a refused hold, so
// this does without cache_getTheUser's check that the lock is held.
const CachePlayer* slotUser(void)
{
    return (ActivePlayerList != nullptr && ActivePlayerList[0].playerIndex != -1) ? &ActivePlayerList[0] : nullptr;
}

void deactivateUserForCcdStop(uint64_t userId)
{
    LOGWrite(LOG_LEVEL_INFO, __FILE__, __LINE__, "Cache_DeactivateUserForCcdStop", "Deactivating user %llu",
             (unsigned long long)userId);
    bool singleSignOn = readSingleSignOnFlag();
    int rv = Cache_ActivateOrDeactivateUser(userId, CACHE_DEACTIVATE_CCD_STOP, singleSignOn);
    if (rv != 0) {
        LOG_WARN("Ignoring error during deactivation: %d", rv);
    }
}

// Everything the engine keeps for the user: the folder holds other
// modules' files and folders too.
int removeUserFolder(uint64_t userId)
{
    char userDir[kCachePathLen];
    char spareDir[kCachePathLen];
    CCDStorage_GetUserCacheDir(userId, sizeof(userDir), userDir);
    CCDStorage_GetToDeleteDir(sizeof(spareDir), spareDir);
    int rv = Util_rmRecursive(userDir, spareDir);
    if (rv != 0) {
        LOG_WARN("Util_rmRecursive(%s) returned %d", userDir, rv);
    }
    return rv;
}

// A sign-in through the local service that the engine ended in before its
// application had the credential: no application can use it, and it would
// refuse every new sign-in. Undone as a failed sign-in is: nobody signed in,
// the user's files gone. With the write hold; the user, or 0.
uint64_t undoPendingSignIn(void)
{
    const uint64_t userId = s_mainState.sign_in_pending_user();
    if (userId == 0) {
        return 0;
    }
    LOG_WARN("The sign-in of user %llu did not end; undoing it", (unsigned long long)userId);
    // The files go first: an end in between finds the mark again.
    (void)removeUserFolder(userId);
    s_mainState.clear_sign_in_pending_user();
    s_mainState.set_logged_in_user(0);
    s_mainState.set_single_sign_on(false);
    int rv = cache_writeMainState(0);
    if (rv != 0) {
        LOG_ERROR("Failed to persist main CCD state: %d", rv);
    }
    return userId;
}

} // namespace

int Cache_Init(const char* nameSpace, bool reactivate)
{
    LOG_DEBUG("Cache_Init");
    char usersDir[kCachePathLen];
    CCDStorage_GetUsersCacheDir(sizeof(usersDir), usersDir);
    // The users' records hold their sessions and tickets: only this
    // program's user may look inside.
    int rv = Util_CreatePathEx(usersDir, 0, 1);
    if (rv == 0) {
        rv = VPLDir_Create(usersDir, 0700);
        if (rv == VPL_ERR_EXIST) {
            rv = 0;
        }
    }
    if (rv != 0) {
        LOG_ERROR("Failed to create cache users root: %d", rv);
        return rv;
    }

    // The cache is not initialised yet, so Cache_LockWrite would refuse.
    rv = cache_lockWriteRaw();
    if (rv != 0) {
        return rv;
    }
    delete[] ActivePlayerList;
    ActivePlayerList = new CachePlayer[Cache_GetMaxPlayers()];
    s_powerState = CachePowerState();
    s_ccdCacheIsInit = true;

    cache_restoreMainState();
    s_powerState.backgroundModeIntervalSec =
        s_mainState.background_mode_interval_sec() < 0 ? 0 : s_mainState.background_mode_interval_sec();

    if (!s_mainState.has_ccd_namespace()) {
        s_mainState.set_ccd_namespace(nameSpace);
        LOG_INFO("Writing CCD namespace: %s", nameSpace);
        rv = cache_writeMainState(0);
        if (rv != 0) {
            LOG_ERROR("Failed to persist main CCD state: %d", rv);
            cache_unlockRaw();
            return rv;
        }
    } else if (s_mainState.ccd_namespace() != nameSpace) {
        LOG_ERROR("Bad namespace: %s.  Current cached namespace: %s", nameSpace, s_mainState.ccd_namespace().c_str());
        cache_unlockRaw();
        return CCD_ERROR_NAMESPACE_MISMATCH;
    }
    uint64_t loggedInUser = undoPendingSignIn() != 0 ? 0 : s_mainState.logged_in_user();
    cache_unlockRaw();

    // A returning user's sign-in finds their cache file through these
    // summaries; without them it would start a new record and lose every
    // setting the user had.
    rv = Cache_UpdateUserSummaries();
    if (rv != 0) {
        LOG_ERROR("Cache_UpdateUserSummaries() returned %d", rv);
        return rv;
    }

    if (reactivate) {
        return Cache_ActivateUserCcdRestart(loggedInUser);
    }
    return 0;
}

int Cache_ActivateUserCcdRestart(uint64_t userId)
{
    if (userId == 0) {
        return 0;
    }
    return activateUserAndUpdateSummary(userId);
}

int Cache_Quit(void)
{
    LOG_DEBUG("Cache_Quit");
    if (!s_ccdCacheIsInit) {
        return CCD_ERROR_SHUTTING_DOWN;
    }
    uint64_t userId = 0;
    {
        CacheAutoLock lock;
        cache_holdReadingOn(lock);
        if (const CachePlayer* p = slotUser(); p != nullptr) {
            userId = p->user_id();
        }
    }
    if (userId != 0) {
        deactivateUserForCcdStop(userId);
    }
    // The deactivation woke the monitor; it still takes the cache lock on
    // its way out, which must not find the cache gone.
    CacheMonitor_WaitForDetached();

    int rv = cache_lockWriteRaw();
    s_ccdCacheIsInit = false;
    s_userSummaries.Clear();
    delete[] ActivePlayerList;
    ActivePlayerList = nullptr;
    // The next start reads the main state again from its own main.bin;
    // nothing of this one may leak into it.
    s_mainState.Clear();
    if (rv == 0) {
        cache_unlockRaw();
    }
    return 0;
}

int Cache_Clear(void)
{
    LOG_DEBUG("Cache_Clear");
    // Removing a user rebuilds the summaries, so walking them by index
    // would skip users: take every id first.
    int rv = Cache_UpdateUserSummaries();
    if (rv != 0) {
        LOG_WARN("Cache_UpdateUserSummaries returned %d", rv);
    }
    std::vector<uint64_t> userIds;
    {
        CacheAutoLock lock;
        rv = cache_hold(lock, CacheHold::Read, {LOG_LEVEL_WARN, "LockForRead returned %d", LOG_LEVEL_INFO, nullptr});
        if (rv != 0) {
            return rv;
        }
        for (const ccd::CachedUserSummary& s : s_userSummaries.summaries()) {
            userIds.push_back(s.user_id());
        }
    }
    int result = 0;
    for (uint64_t userId : userIds) {
        int r = Cache_RemoveUser(userId);
        if (r != 0) {
            LOG_WARN("Cache_RemoveUser(%llu) returned %d", (unsigned long long)userId, r);
            result = r;
        }
    }

    CacheAutoLock lock;
    rv = cache_hold(lock, CacheHold::Write, {LOG_LEVEL_WARN, "LockForWrite returned %d", LOG_LEVEL_INFO, nullptr});
    if (rv != 0) {
        return rv;
    }
    delete[] ActivePlayerList;
    ActivePlayerList = new CachePlayer[Cache_GetMaxPlayers()];
    s_userSummaries.Clear();
    return result;
}

int Cache_RemoveUser(uint64_t userId)
{
    LOG_DEBUG("%s %llu", "Cache_RemoveUser", (unsigned long long)userId);
    CACHE_ASSERT(!Cache_ThreadHasLock());
    int rv = Cache_Logout(-1, userId, false, ccd::LOGOUT_REASON_USER_REMOVED);
    if (rv != 0) {
        LOG_WARN("Cache_Logout(%llu) returned %d", (unsigned long long)userId, rv);
    }

    int removeRv = removeUserFolder(userId);
    rv = Cache_UpdateUserSummaries();
    return removeRv != 0 ? removeRv : rv;
}

int Cache_CheckAndCreateHardwareinfo(std::string& hardwareInfo, bool& usedStored)
{
    usedStored = false;
    std::string stored;
    {
        CacheAutoLock lock;
        int rv = cache_hold(lock, CacheHold::Read);
        if (rv != 0) {
            return rv;
        }
        stored = s_mainState.hardware_info();
    }
    if (hardwareInfo.empty()) {
        if (!stored.empty()) {
            hardwareInfo = stored;
            usedStored = true;
            return 0;
        }
        int rv = CreateHardwareinfo(hardwareInfo);
        if (rv != 0) {
            LOG_ERROR("CreateHardwareinfo failed: %d", rv);
        }
        return rv;
    }
    if (!stored.empty()) {
        if (stored != hardwareInfo) {
            LOG_ERROR("Hardware information is already initialized and not correspond to the previous one.");
            return CCD_ERROR_HW_INFO_MISMATCH;
        }
        usedStored = true;
    }
    return 0;
}

void Cache_OnDifferentNetwork(void)
{
    // The tunnel's local information lives in the local servers' record,
    // which does not hold it yet; without it there is nobody to tell.
}

void Cache_LogSummary(void)
{
    LOG_INFO("-------------------");
    LOG_INFO("CACHE (summary)");
    CacheAutoLock lock;
    cache_holdReadingOn(lock);
    for (int i = 0; i < s_userSummaries.summaries_size(); i++) {
        const ccd::CachedUserSummary& s = s_userSummaries.summaries(i);
        LOG_INFO("cached_user[%d]: %llu \"%s\"", i, (unsigned long long)s.user_id(), s.username().c_str());
    }
    if (const CachePlayer* p = slotUser(); p != nullptr) {
        LOG_INFO("player[%d]: %llu \"%s\"", 0, (unsigned long long)p->user_id(), p->username().c_str());
    } else {
        LOG_INFO("player[%d]: %llu \"%s\"", 0, 0ull, "<not signed in>");
    }
    LOG_INFO("-------------------");
}

void Cache_LogUserCache(void)
{
    LOG_INFO("-------------------");
    LOG_INFO("CACHE (users)");
    CacheAutoLock lock;
    cache_holdReadingOn(lock);
    for (int i = 0; i < s_userSummaries.summaries_size(); i++) {
        LOG_INFO("cached_user[%d]: userId=%llu,\n", i, (unsigned long long)s_userSummaries.summaries(i).user_id());
    }
    if (const CachePlayer* p = slotUser(); p != nullptr) {
        LOG_INFO("player[%d]: \"%s\", userId=%llu", 0, p->username().c_str(), (unsigned long long)p->user_id());
    } else {
        LOG_INFO("player[%d]: <not signed in>", 0);
    }
    LOG_INFO("-------------------");
}

void Cache_LogAllCaches(void)
{
    LOG_DEBUG("Cache_LogAllCaches");
    Cache_LogSummary();
    Cache_LogUserCache();
}
