// Reading a signed-in user's cached record, shared by the sources of this
// module.
#pragma once

#include <cstdint>

#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "log.h"

// Calls read(user) with the cached user of the activation under a read hold
// of its own, released on return. Fails with the lock's code, or with
// CCD_ERROR_NOT_SIGNED_IN when the activation has no user any more.
template <typename Read>
int readCachedUser(uint32_t activationId, Read read)
{
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Cannot obtain lock:%d", rv);
        return rv;
    }
    const CachePlayer* user = cache_getUserByActivationId(activationId);
    if (user == nullptr) {
        LOG_ERROR("activationId %u no longer valid", activationId);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    read(*user);
    return 0;
}
