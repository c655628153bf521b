#include "cache_user_hold.h"

#include <cinttypes>

#include "ccd_error.h"
#include "log.h"

int cache_hold(CacheAutoLock& lock, CacheHold hold)
{
    int rv = hold == CacheHold::Write ? lock.LockForWrite() : lock.LockForRead();
    if (rv != 0) {
        LOG_ERROR("Failed to obtain cache lock: %d", rv);
    }
    return rv;
}

namespace {

// Takes the hold and runs find under it: 0 with *player set, the lock's code,
// or CCD_ERROR_NOT_SIGNED_IN when find comes back empty (the caller logs why).
template <typename Find>
int holdAndFind(CacheAutoLock& lock, CacheHold hold, CachePlayer** player, Find find)
{
    *player = nullptr;
    int rv = cache_hold(lock, hold);
    if (rv != 0) {
        return rv;
    }
    *player = find();
    return *player != nullptr ? 0 : CCD_ERROR_NOT_SIGNED_IN;
}

} // namespace

int cache_holdTheUser(CacheAutoLock& lock, CacheHold hold, CachePlayer** player)
{
    int rv = holdAndFind(lock, hold, player, [] { return cache_getTheUser(); });
    if (rv == CCD_ERROR_NOT_SIGNED_IN) {
        LOG_INFO("No user logged in");
    }
    return rv;
}

int cache_holdUserById(CacheAutoLock& lock, CacheHold hold, uint64_t userId, CachePlayer** player)
{
    int rv = holdAndFind(lock, hold, player, [userId] { return cache_getUserByUserId(userId); });
    if (rv == CCD_ERROR_NOT_SIGNED_IN) {
        LOG_INFO("User %" PRIu64 " is not signed in", userId);
    }
    return rv;
}

int cache_holdUserByActivation(CacheAutoLock& lock, CacheHold hold, uint32_t activationId, CachePlayer** player)
{
    int rv = holdAndFind(lock, hold, player, [activationId] { return cache_getUserByActivationId(activationId); });
    if (rv == CCD_ERROR_NOT_SIGNED_IN) {
        LOG_INFO("User of activation %u is no longer signed in", activationId);
    }
    return rv;
}
