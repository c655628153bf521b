#include "cache_internal.h"
#include "cache_user_hold.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_trace.h"

ccd::CCDMainState s_mainState;
ccd::CachedUserSummaryList s_userSummaries;
CachePlayer* ActivePlayerList = nullptr;
CachePowerState s_powerState;
uint32_t s_activationCounter = 0;

ccd::CCDMainState& cache_getMainState(void)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    return s_mainState;
}

const ccd::CachedUserSummaryList& cache_getUserSummaries(void)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    return s_userSummaries;
}

CachePlayer* cache_getTheUser(void)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    if (ActivePlayerList == nullptr || ActivePlayerList[0].playerIndex == -1) {
        return nullptr;
    }
    return &ActivePlayerList[0];
}

CachePlayer* cache_getUserByPlayerIndex(int playerIndex)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    return playerIndex == 0 ? cache_getTheUser() : nullptr;
}

CachePlayer* cache_getUserByUserId(uint64_t userId)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    CachePlayer* p = cache_getTheUser();
    return (p != nullptr && p->user_id() == userId) ? p : nullptr;
}

CachePlayer* cache_getUserByActivationId(uint32_t activationId)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    CachePlayer* p = cache_getTheUser();
    return (p != nullptr && p->activationId == activationId) ? p : nullptr;
}

CachePlayer* cache_getDiskUserByUserId(uint64_t userId)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    int rv = Cache_ReadUserFromDisk(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to reload user %llu", (unsigned long long)userId);
        return nullptr;
    }
    return cache_getUserByUserId(userId);
}

int cache_getUser(int playerIndex, uint64_t userId, bool logNotFound, CachePlayer** out)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    *out = nullptr;
    if (playerIndex == -1) {
        if (userId == 0) {
            LOG_ERROR("Must specify either playerIndex or userId");
            return CCD_ERROR_PARAMETER;
        }
        CachePlayer* p = cache_getUserByUserId(userId);
        if (p == nullptr) {
            if (logNotFound) {
                LOG_WARN("userId %llu not signed in", (unsigned long long)userId);
            }
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        *out = p;
        return 0;
    }
    CachePlayer* p = cache_getUserByPlayerIndex(playerIndex);
    if (p == nullptr) {
        if (logNotFound) {
            LOG_WARN("playerIndex %d not signed in", playerIndex);
        }
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    if (userId != 0 && p->user_id() != userId) {
        return CCD_ERROR_USER_MISMATCH;
    }
    *out = p;
    return 0;
}

CachePlayer* cache_getSyncUser(int byUserId, uint64_t userId)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    if (byUserId == 1) {
        CachePlayer* p = cache_getUserByUserId(userId);
        if (p == nullptr) {
            LOG_WARN("userId %llu not signed in", (unsigned long long)userId);
        }
        return p;
    }
    CachePlayer* p = cache_getTheUser();
    if (p == nullptr) {
        LOG_WARN("no user logged in");
    }
    return p;
}

uint8_t cache_getActivationFlag(void)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    return s_mainState.single_sign_on() ? 1 : 0;
}

namespace {

// The session getters' refusals.
const CacheHoldTexts kSessionByActivation = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_ERROR,
                                             "activationId %u no longer valid"};
const CacheHoldTexts kSessionByUser = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_ERROR,
                                       "userId %llu not signed in"};
const CacheHoldTexts kVsdsSessionByUser = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_ERROR,
                                           "user %llu not signed-in"};
const CacheHoldTexts kVsdsSessionByIndex = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_ERROR,
                                            "playerIndex 0 not signed-in"};
// The sync user's look-up warns of a missing user itself.
const CacheHoldTexts kSyncUserById = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_WARN,
                                      "userId %llu not signed in"};
const CacheHoldTexts kSyncUser = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_WARN, "no user logged in"};

// A copy, so that a read hold never creates the session in place.
void copySession(const CachePlayer& p, ccd::UserSession& out)
{
    out.Clear();
    if (p.cachedData.has_details()) {
        out.CopyFrom(p.cachedData.details().session());
    }
}

} // namespace

int Cache_GetSessionByActivationId(uint32_t activationId, ccd::UserSession& out)
{
    LOG_DEBUG("Cache_GetSessionByActivationId");
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdUserByActivation(lock, CacheHold::Read, activationId, &p, kSessionByActivation);
    if (rv != 0) {
        return rv;
    }
    copySession(*p, out);
    return 0;
}

int Cache_GetSessionByUser(uint64_t userId, ccd::UserSession& out)
{
    LOG_DEBUG("Cache_GetSessionByUser");
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Read, userId, &p, kSessionByUser);
    if (rv != 0) {
        return rv;
    }
    copySession(*p, out);
    return 0;
}

int Cache_GetSessionForVsdsCommon(const uint64_t* userId, int playerIndex, VsdsSessionInfo& out)
{
    LOG_DEBUG("Cache_GetSessionForVsdsCommon");
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = userId != nullptr ? cache_holdUserById(lock, CacheHold::Read, *userId, &p, kVsdsSessionByUser)
                               : cache_holdTheUser(lock, CacheHold::Read, &p, kVsdsSessionByIndex);
    if (rv == 0 && userId == nullptr && playerIndex != 0) {
        // The one slot is index 0: any other index names nobody.
        LOG_ERROR("playerIndex %d not signed-in", playerIndex);
        rv = CCD_ERROR_NOT_SIGNED_IN;
    }
    if (rv != 0) {
        return rv;
    }
    const ccd::UserSession& session = p->details().session();
    out.sessionHandle = session.session_handle();
    out.serviceTicket = session.vs_ticket();
    return 0;
}

int Cache_GetSessionForVsdsByUser(uint64_t userId, VsdsSessionInfo& out)
{
    return Cache_GetSessionForVsdsCommon(&userId, -1, out);
}

int Cache_GetActivationIdForSyncUser(uint32_t* activationIdOut, int byUserId, uint64_t userId)
{
    LOG_DEBUG("Cache_GetActivationIdForSyncUser");
    *activationIdOut = 0;
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = byUserId == 1 ? cache_holdUserById(lock, CacheHold::Read, userId, &p, kSyncUserById)
                           : cache_holdTheUser(lock, CacheHold::Read, &p, kSyncUser);
    if (rv != 0) {
        return rv;
    }
    *activationIdOut = p->activationId;
    return 0;
}

int Cache_GetMaxPlayers(void)
{
    return 1;
}

ccd::UserSession& cache_getMutableSession(CachePlayer& player)
{
    return *player.cachedData.mutable_details()->mutable_session();
}

void CachePlayer::initSummary(uint64_t userId, const std::string& username, const std::string& accountId)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    ccd::CachedUserSummary* s = cachedData.mutable_summary();
    s->Clear();
    s->set_user_id(userId);
    s->set_username(username);
    s->set_account_id(accountId);
    s->set_app_id("0");
}

ccd::CachedStatEvent* CachePlayer::cache_findStatEvent(const std::string& eventId)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    if (!cachedData.has_details()) {
        return nullptr;
    }
    for (ccd::CachedStatEvent& e : *cachedData.mutable_details()->mutable_stat_event_list()) {
        if (e.event_id() == eventId) {
            return &e;
        }
    }
    return nullptr;
}

ccd::CachedStatEvent* CachePlayer::cache_findOrAddStatEvent(const std::string& eventId)
{
    ccd::CachedStatEvent* e = cache_findStatEvent(eventId);
    if (e != nullptr) {
        return e;
    }
    e = cachedData.mutable_details()->add_stat_event_list();
    e->set_app_id("");
    e->set_event_id(eventId);
    e->set_start_time(0);
    e->set_event_count(1);
    return e;
}
