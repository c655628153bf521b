// The opening of nearly every call on the cache: take the cache lock and,
// for a call on the signed-in user's record, find the user under it.
#pragma once

#include <cstdint>

#include "cache.h"
#include "cache_player.h"
#include "log.h"

enum class CacheHold { Read, Write };

// The lines a refusal logs, as the calling operation words them: the lock's
// (its text may hold one %d for the code) and the missing user's (its text
// may hold the one id the look-up was given: %llu for a user id, %u for an
// activation id). A null text logs nothing.
struct CacheHoldTexts {
    int lockLevel;
    const char* lockText;
    int missLevel;
    const char* missText;
};

// The wording most operations use: error "Failed to obtain lock"; info "No
// user logged in", "userId %llu not signed in", "activationId %u no longer
// valid".
extern const CacheHoldTexts kCacheHoldTheUser;
extern const CacheHoldTexts kCacheHoldUserById;
extern const CacheHoldTexts kCacheHoldUserByActivation;
// Error "Failed to obtain lock" and no line for a missing user (callers
// for whom nobody signed in is a normal outcome).
extern const CacheHoldTexts kCacheHoldLockOnly;
// Lock refusals worded with the code: error "Failed to obtain lock: %d" and
// error "Cannot obtain lock:%d" (no user look-up line).
extern const CacheHoldTexts kCacheHoldLockWithCode;
extern const CacheHoldTexts kCacheHoldCannotLock;
// The wording of the credential and IoT calls: error "Failed to obtain cache
// lock"; error "No user logged in".
extern const CacheHoldTexts kCacheHoldCacheLock;

// Takes the hold in lock: 0 or the lock's code, a refusal logged as the
// texts say.
int cache_hold(CacheAutoLock& lock, CacheHold hold, const CacheHoldTexts& texts = kCacheHoldTheUser);

// Each takes the hold in lock and finds the user: 0 with *player set, the
// lock's code, or CCD_ERROR_NOT_SIGNED_IN (*player null), each logged as
// the texts say.

// The user in the slot, whoever it is.
int cache_holdTheUser(CacheAutoLock& lock, CacheHold hold, CachePlayer** player,
                      const CacheHoldTexts& texts = kCacheHoldTheUser);
// The user in the slot when it is userId.
int cache_holdUserById(CacheAutoLock& lock, CacheHold hold, uint64_t userId, CachePlayer** player,
                       const CacheHoldTexts& texts = kCacheHoldUserById);
// The user in the slot while its activation is activationId.
int cache_holdUserByActivation(CacheAutoLock& lock, CacheHold hold, uint32_t activationId, CachePlayer** player,
                               const CacheHoldTexts& texts = kCacheHoldUserByActivation);
