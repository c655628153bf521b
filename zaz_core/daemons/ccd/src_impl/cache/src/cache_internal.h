// State shared by the cache's source files; guarded by the cache lock except
// where said.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cache.h"
#include "cache_player.h"
#include "ccd_types.pb.h"
#include "log.h"
#include "vpl_rwlock.h"

// An engine assertion: a broken locking rule ends the process.
#define CACHE_ASSERT(cond)                                                                                             \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            LOG_CRITICAL("%s", #cond);                                                                                 \
            FAILED_ASSERT("%s", #cond);                                                                                \
        }                                                                                                              \
    } while (0)

// Room for a path the cache builds below the engine's folders.
constexpr int kCachePathLen = 1024;
// The pairing-token type the engine asks for at sign-in and at migration.
constexpr char kCacheAcceptedTokenType[] = "SSO";

// True between Cache_Init and Cache_Quit; read without the lock.
extern std::atomic<bool> s_ccdCacheIsInit;
extern ccd::CCDMainState s_mainState;
extern ccd::CachedUserSummaryList s_userSummaries;
// The one user slot; null while the cache is not initialised.
extern CachePlayer* ActivePlayerList;

// Foreground application, network and power fields, reset by Cache_Init.
struct CachePowerState {
    std::string foregroundAppId;
    int foregroundAppType = 0;
    bool networkEnableDeprecated = false;
    bool onlyMobileNetwork = false;
    int streamPowerMode = 0;
    int powerMode = 0;
    int backgroundModeIntervalSec = 0;
};
extern CachePowerState s_powerState;
extern uint32_t s_activationCounter;

// The lock itself, for the start and stop, which run while the cache is not
// initialised and so cannot use Cache_LockWrite / Cache_Unlock.
int cache_lockWriteRaw(void);
int cache_unlockRaw(void);
// The platform lock under the counts (tests probe it).
VPLRWLock__t* cache_platformLock(void);

// A read hold for a reader that goes on without it: a refusal is only
// logged. The start, the stop, the sign-in and the log dumps read this way;
// they have no other answer to go on.
inline void cache_holdReadingOn(CacheAutoLock& lock)
{
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_WARN("LockForRead returned %d", rv);
    }
}

// What read takes from the main state, under cache_holdReadingOn's hold.
template <typename Read>
auto cache_readMainState(Read read)
{
    CacheAutoLock lock;
    cache_holdReadingOn(lock);
    return read(static_cast<const ccd::CCDMainState&>(s_mainState));
}

// This device's id from the device credentials: 0, or the credentials' code
// (logged as an error).
int cache_getDeviceGuid(uint64_t* guid);

// Reads main.bin into s_mainState; failures are only logged. Write hold.
void cache_restoreMainState(void);

// Marks the sign-in of userId pending in the main state (0: none pending).
// 0 or the write's code (logged).
int cache_setPendingSignIn(uint64_t userId);
