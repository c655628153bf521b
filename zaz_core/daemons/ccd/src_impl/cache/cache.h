// The engine cache: the machine's main state, the signed-in user's record and
// the one process-wide reader/writer lock that guards them, with the two
// files (cache/main.bin, cache/users/<id>/userdata.bin) they survive in.
#pragma once

#include <cstdint>
#include <string>

#include "ccd_types.pb.h"

class CachePlayer;

// ---- lifecycle ---------------------------------------------------------

// Creates the users cache folder, restores the main state, records the
// namespace on first use (-14187 for another one) and, with reactivate,
// re-activates the signed-in user. 0 or a negative code.
int Cache_Init(const char* nameSpace, bool reactivate);
// Deactivates every signed-in user for engine stop and releases the cache.
// 0, or -14171 when not initialised.
int Cache_Quit(void);
// Activates the user for an engine restart and rebuilds the summaries; 0
// for user id 0 (nobody).
int Cache_ActivateUserCcdRestart(uint64_t userId);
// Signs every cached user out and removes their folders. 0 or the lock's code.
int Cache_Clear(void);
// Signs the user out and removes the user's whole cache folder. 0, the
// removal's code, or the summary rebuild's code.
int Cache_RemoveUser(uint64_t userId);
// Checks hardwareInfo against the stored value (see the definition); called
// without a cache hold. usedStored is true when the stored value was taken or
// matched.
int Cache_CheckAndCreateHardwareinfo(std::string& hardwareInfo, bool& usedStored);
// The engine namespace: the partner id recorded at first start. 0 or a
// negative code.
int Cache_GetNamespace(std::string& nameSpace);
// Writes the cache contents to the log.
void Cache_LogSummary(void);
void Cache_LogUserCache(void);
void Cache_LogAllCaches(void);
void Cache_OnDifferentNetwork(void);

// ---- the lock ------------------------------------------------------------

// Read and write holds nest per thread; a thread holding only read holds
// must release them before asking for a write hold (the process stops
// otherwise). 0, -14171 when the cache is not initialised, -14129 when the
// platform lock fails.
int Cache_Lock(void);
int Cache_LockWrite(void);
int Cache_Unlock(void);
// Whether the calling thread holds the cache lock for reading or writing.
bool Cache_ThreadHasLock(void);
bool Cache_ThreadHasWriteLock(void);

// A hold released when the object goes out of scope.
class CacheAutoLock {
public:
    CacheAutoLock() = default;
    ~CacheAutoLock();
    CacheAutoLock(const CacheAutoLock&) = delete;
    CacheAutoLock& operator=(const CacheAutoLock&) = delete;
    int LockForRead();
    int LockForWrite();
    int UnlockNow();

private:
    bool locked_ = false;
};

// ---- lookups (caller holds the lock) -------------------------------------

CachePlayer* cache_getTheUser(void);
CachePlayer* cache_getUserByPlayerIndex(int playerIndex);
CachePlayer* cache_getUserByUserId(uint64_t userId);
CachePlayer* cache_getUserByActivationId(uint32_t activationId);
CachePlayer* cache_getDiskUserByUserId(uint64_t userId);
// playerIndex -1 looks up by userId; see the definition for the codes.
int cache_getUser(int playerIndex, uint64_t userId, bool logNotFound, CachePlayer** out);
CachePlayer* cache_getSyncUser(int byUserId, uint64_t userId);
uint8_t cache_getActivationFlag(void);
ccd::CCDMainState& cache_getMainState(void);
const ccd::CachedUserSummaryList& cache_getUserSummaries(void);

// ---- sessions (each takes a read hold) -----------------------------------

struct VsdsSessionInfo {
    uint64_t sessionHandle = 0;
    std::string serviceTicket;
};

int Cache_GetSessionByActivationId(uint32_t activationId, ccd::UserSession& out);
int Cache_GetSessionByUser(uint64_t userId, ccd::UserSession& out);
// userId null: look up by playerIndex.
int Cache_GetSessionForVsdsCommon(const uint64_t* userId, int playerIndex, VsdsSessionInfo& out);
int Cache_GetSessionForVsdsByUser(uint64_t userId, VsdsSessionInfo& out);
int Cache_GetActivationIdForSyncUser(uint32_t* activationIdOut, int byUserId, uint64_t userId);
int Cache_GetMaxPlayers(void);

// ---- files -----------------------------------------------------------------

// Reads the user's userdata.bin; details may be null (summary only).
int readCachedUserData(uint64_t userId, ccd::CachedUserSummary* summary, ccd::CachedUserDetails* details);
// Writes the record's userdata.bin in place of the old one (caller holds the
// write lock); postEvent 1 announces the new file.
int writeCachedData(CachePlayer* player, int postEvent);
// Writes main.bin from the main state (caller holds the write lock).
int cache_writeMainState(int postEvent);
int Cache_ReadUserFromDisk(uint64_t userId);
int Cache_UpdateUserSummaries(void);

// ---- the signed-in user's open-platform credential (not built yet) ---------

// The stored credential text of the signed-in user; takes the lock itself.
// 0, the lock's code, or -14174 when nobody is signed in or none is stored.
int Cache_GetYubCredential(std::string& credential);
