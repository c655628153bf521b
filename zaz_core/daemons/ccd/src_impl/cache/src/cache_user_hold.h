// The opening of nearly every call on the cache: take the cache lock and,
// for a call on the signed-in user's record, find the user under it.
#pragma once

#include <cstdint>

#include "cache.h"
#include "cache_player.h"

enum class CacheHold { Read, Write };

// Takes the hold in lock: 0 or the lock's code, a refusal logged as an error.
int cache_hold(CacheAutoLock& lock, CacheHold hold);

// Each takes the hold in lock and finds the user: 0 with *player set, the
// lock's code, or CCD_ERROR_NOT_SIGNED_IN (*player null). A lock failure is
// logged as an error; a missing user only as information, since calls
// arriving before sign-in or after sign-out are a normal state of the
// engine and the caller decides what the code means.

// The user in the slot, whoever it is.
int cache_holdTheUser(CacheAutoLock& lock, CacheHold hold, CachePlayer** player);
// The user in the slot when it is userId.
int cache_holdUserById(CacheAutoLock& lock, CacheHold hold, uint64_t userId, CachePlayer** player);
// The user in the slot while its activation is activationId.
int cache_holdUserByActivation(CacheAutoLock& lock, CacheHold hold, uint32_t activationId, CachePlayer** player);
