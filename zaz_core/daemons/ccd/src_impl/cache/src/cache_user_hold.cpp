#include "cache_user_hold.h"

#include "ccd_error.h"
#include "log.h"

// A refused lock is always an error; a missing user is a normal state of
// the engine for most callers (calls before sign-in or after sign-out).
const CacheHoldTexts kCacheHoldTheUser = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_INFO,
                                          "No user logged in"};
const CacheHoldTexts kCacheHoldUserById = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_INFO,
                                           "userId %llu not signed in"};
const CacheHoldTexts kCacheHoldUserByActivation = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_INFO,
                                                   "activationId %u no longer valid"};
const CacheHoldTexts kCacheHoldLockOnly = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_INFO, nullptr};
const CacheHoldTexts kCacheHoldLockWithCode = {LOG_LEVEL_ERROR, "Failed to obtain lock: %d", LOG_LEVEL_INFO, nullptr};
const CacheHoldTexts kCacheHoldCannotLock = {LOG_LEVEL_ERROR, "Cannot obtain lock:%d", LOG_LEVEL_INFO, nullptr};
const CacheHoldTexts kCacheHoldCacheLock = {LOG_LEVEL_ERROR, "Failed to obtain cache lock", LOG_LEVEL_ERROR,
                                            "No user logged in"};

// The texts are the callers' own constant formats, each with at most the one
// argument passed here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

int cache_hold(CacheAutoLock& lock, CacheHold hold, const CacheHoldTexts& texts)
{
    int rv = hold == CacheHold::Write ? lock.LockForWrite() : lock.LockForRead();
    if (rv != 0 && texts.lockText != nullptr) {
        LOGWrite(texts.lockLevel, __FILE__, __LINE__, __func__, texts.lockText, rv);
    }
    return rv;
}

namespace {

// Takes the hold and runs find under it: 0 with *player set, the lock's code,
// or CCD_ERROR_NOT_SIGNED_IN when find comes back empty (logged by miss).
template <typename Find, typename Miss>
int holdAndFind(CacheAutoLock& lock, CacheHold hold, CachePlayer** player, const CacheHoldTexts& texts, Find find,
                Miss miss)
{
    *player = nullptr;
    int rv = cache_hold(lock, hold, texts);
    if (rv != 0) {
        return rv;
    }
    *player = find();
    if (*player == nullptr) {
        if (texts.missText != nullptr) {
            miss();
        }
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    return 0;
}

} // namespace

int cache_holdTheUser(CacheAutoLock& lock, CacheHold hold, CachePlayer** player, const CacheHoldTexts& texts)
{
    return holdAndFind(
        lock, hold, player, texts, [] { return cache_getTheUser(); },
        [&texts] { LOGWrite(texts.missLevel, __FILE__, __LINE__, __func__, texts.missText, 0); });
}

int cache_holdUserById(CacheAutoLock& lock, CacheHold hold, uint64_t userId, CachePlayer** player,
                       const CacheHoldTexts& texts)
{
    return holdAndFind(
        lock, hold, player, texts, [userId] { return cache_getUserByUserId(userId); },
        [&texts, userId] {
            LOGWrite(texts.missLevel, __FILE__, __LINE__, __func__, texts.missText, (unsigned long long)userId);
        });
}

int cache_holdUserByActivation(CacheAutoLock& lock, CacheHold hold, uint32_t activationId, CachePlayer** player,
                               const CacheHoldTexts& texts)
{
    return holdAndFind(
        lock, hold, player, texts, [activationId] { return cache_getUserByActivationId(activationId); },
        [&texts, activationId] {
            LOGWrite(texts.missLevel, __FILE__, __LINE__, __func__, texts.missText, (unsigned)activationId);
        });
}

#pragma GCC diagnostic pop
