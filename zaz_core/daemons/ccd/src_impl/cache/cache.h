// The engine cache: the machine's main state, the signed-in user's record and
// the one process-wide reader/writer lock that guards them, with the two
// files (cache/main.bin, cache/users/<id>/userdata.bin) they survive in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ccd_types.pb.h"
#include "ccdi_rpc.pb.h"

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

// ---- built with the power mode, the credentials and the sign-out records ----
// (called by the tunnel's local information, the system-state and the
// application-state calls)

// One credential query of the tunnel: type 1 engine server key, 2 rendezvous
// credential, 3 engine-to-engine credential (for the server triple). With
// resetCred the cached credential is dropped instead. result: 0, -14118 user
// gone, -14113 unknown type, or the lock's or the query's code. Type 1 gives
// the key in credential1; types 2 and 3 the session key and the encrypted
// session key in credential1 and credential2.
struct TSCredQuery_t {
    int type = 0;
    bool resetCred = false;
    uint64_t userId = 0;
    uint64_t serverUserId = 0;
    uint64_t serverDeviceId = 0;
    uint32_t serverInstanceId = 0;
    int result = 0;
    std::string credential1;
    std::string credential2;
    uint32_t instanceId = 0;
};
void Cache_TSCredQuery(TSCredQuery_t* query);
// 5 for this device, the linked device's protocol version (0 when it has
// none), -1 for a device that is not linked, -14118 when the user is gone.
int Cache_GetDeviceCcdProtocolVersion(uint64_t userId, bool onlyUseCache, uint64_t deviceId);

// Power-mode inputs; each 0 or a negative code.
int Cache_SetBackgroundModeInterval(int seconds);
int Cache_SetOnlyMobileNetworkAvailable(bool onlyMobile);
int Cache_SetStreamPowerMode(bool streamPowerMode);
int Cache_GetOnlyMobileNetworkAvailable(bool& onlyMobile);
int Cache_GetStreamPowerMode(bool& streamPowerMode);
// Recomputes the engine power mode. 0 or a negative code.
int Cache_UpdatePowerMode(uint32_t activationId);
// Caller holds the lock.
int cache_getBackgroundModeIntervalSecs(void);
int cache_getPowerMode(void);
// Records the application in the foreground (appType a ccd::CcdApp_t).
int Cache_SetForegroundMode(bool foreground, const std::string& appId, int appType);
int Cache_GetForegroundApp(std::string& appId, int& appType);
// The sync features of an application type.
void cache_getSyncFeaturesForAppType(int appType, std::vector<ccd::SyncFeature_t>& features);
// Tells the download module to catch up with the user's datasets.
void Cache_NotifySyncDownModule(uint64_t userId, int flag1, int flag2, int flag3);
// Runs the notification connection's background tasks. 0.
int Cache_PerformBackgroundTasks(void);
// The users logged out and why, from the main state; caller holds the lock.
void Cache_GetLoggedOutUsers(google::protobuf::RepeatedPtrField<ccd::LoggedOutUser>* out);
// The user's datasets with, in the same order, whether each was created for
// this device; refreshed first unless onlyUseCache.
int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out, bool onlyUseCache);
