// A sync configuration keeps one local directory (the local root) in step
// with one directory of a dataset in the cloud storage (the server root).
// The owner creates it with CreateSyncConfig, drives it through SyncConfig's
// operations, and ends it with RequestClose, Join and DestroySyncConfig.
// Every operation returns 0 or a negative engine code.
#pragma once

#include <cstdint>
#include <string>

#include "sync_config_types.h"
#include "vcs_types.h"

class SyncConfigThreadPool;
class VCSArchiveAccess;
class VCSFileUrlAccess;

// Families of sync types; the family starts the state database's file name.
enum SyncDbFamily {
    SYNC_DB_FAMILY_TWO_WAY = 0,
    SYNC_DB_FAMILY_UPLOAD = 1,
    SYNC_DB_FAMILY_DOWNLOAD = 2,
};
// Types 0 to 7; any other type ends the process (a programming error).
SyncDbFamily getSyncDbFamily(int type);

// Status values.
enum {
    SYNC_CONFIG_STATUS_DONE = 0,
    SYNC_CONFIG_STATUS_SCANNING = 1,
    SYNC_CONFIG_STATUS_SYNCING = 2,
};

// Event types.
enum {
    SYNC_CONFIG_EVENT_STATUS_CHANGE = 0,
    SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY = 1,
    SYNC_CONFIG_EVENT_UPLOAD_HISTORY = 2,
};

// History kinds of the two history events.
enum {
    SYNC_HISTORY_NONE = 0,
    SYNC_HISTORY_FILE_ADDED = 1,
    SYNC_HISTORY_FILE_MODIFIED = 2,
    SYNC_HISTORY_FILE_DELETED = 3,
    SYNC_HISTORY_DIR_ADDED = 4,
    SYNC_HISTORY_DIR_DELETED = 5,
    SYNC_HISTORY_CONFLICT_COPY = 6,
};

class SyncConfig;

// Handed to the event callback; valid only during the call.
struct SyncConfigEvent {
    int type = 0;
    SyncConfig* sender = nullptr;
    void* callbackContext = nullptr;
    uint64_t userId = 0;
    uint64_t datasetId = 0;

    struct StatusChange {
        int newStatus = 0;
        bool newHasError = false;
        bool newWorkToDo = false;
        int oldStatus = 0;
        bool oldHasError = false;
        bool oldWorkToDo = false;
        uint32_t newUploadsRemaining = 0;
        uint32_t newDownloadsRemaining = 0;
        bool newRemoteScanPending = false;
        uint32_t oldUploadsRemaining = 0;
        uint32_t oldDownloadsRemaining = 0;
        bool oldRemoteScanPending = false;
    } statusChange;

    // A change the sync made on the local side.
    struct DownloadHistory {
        int isDelete = 0;
        std::string relPath;
        std::string absPath;
        int historyKind = 0;
        uint64_t time = 0; // wall clock, microseconds
        std::string formerPath;
    } downloadHistory;

    // A change the sync made on the cloud side.
    struct UploadHistory {
        std::string relPath;
        std::string absPath;
        int historyKind = 0;
        uint64_t time = 0;
    } uploadHistory;
};

typedef void (*SyncConfigEventCallback)(const SyncConfigEvent& event);

// What the configuration needs to reach the cloud storage. The pointers are
// not owned.
struct dataset_access_info {
    uint64_t deviceId = 0;
    uint64_t sessionHandle = 0;
    std::string serviceTicket;
    std::string urlPrefix;
    std::string deviceName; // carried by two-way conflict copies
    VCSArchiveAccess* archiveAccess = nullptr;
    VCSFileUrlAccess* fileUrlAccess = nullptr; // required for the two-way family
    std::string stagingUrlPrefix;
    std::string stagingLocalDir;
};

// Operations in their fixed order.
class SyncConfig {
public:
    virtual ~SyncConfig() = default;
    // Asks the loops to end and cancels running transfers; does not wait.
    virtual int RequestClose() = 0;
    // After RequestClose: waits for the loops to end.
    virtual int Join() = 0;
    // With block, returns once the loops are parked (one-way families only).
    virtual int Pause(bool block) = 0;
    virtual int Resume() = 0;
    virtual int ReportLocalChange(const std::string& relPath) = 0;
    virtual int ReportRemoteChange() = 0;
    virtual int ReportPossibleRemoteChange() = 0;
    virtual int ReportArchiveStorageDeviceAvailability(bool online) = 0;
    virtual int GetStatus(int& status, bool& hasError, bool& workToDo, uint32_t& uploadsRemaining,
                          uint32_t& downloadsRemaining, bool& remoteScanPending) = 0;
    virtual uint64_t GetUserId() = 0;
    virtual uint64_t GetDatasetId() = 0;
    virtual std::string GetLocalDir() = 0;
    // The sync state of an absolute local path; datasetId is written unless
    // the path lies outside the local root, isSyncRoot tells the root itself.
    virtual int GetSyncStateForPath(const std::string& absPath, int& state, uint64_t& datasetId,
                                    bool& isSyncRoot) = 0;
    virtual int LookupComponentByPath(const std::string& relPath, uint64_t& compId, uint64_t& revision,
                                      bool& isOnVqr) = 0;
    virtual int LookupAbsPath(uint64_t compId, uint64_t revision, std::string& absPath, uint64_t& localMtime,
                              std::string& hash) = 0;
};

// Null with errOut set on failure (CCD_ERROR_SYNC_PARAMETER for a type above 6
// or a two-way type without fileUrlAccess). The dataset's category string
// must outlive the configuration.
SyncConfig* CreateSyncConfig(uint64_t userId, const VcsDataset& dataset, int type, const SyncPolicy& syncPolicy,
                             const std::string& localDir, const std::string& serverDir,
                             const dataset_access_info& accessInfo, SyncConfigThreadPool* threadPool,
                             bool makeDedicatedThread, SyncConfigEventCallback eventCb, void* callbackContext,
                             int& errOut, bool allowCreateDb, bool vcsDebugLog);

// After RequestClose and Join. With purge, the state directory below the
// local root is removed too.
void DestroySyncConfig(SyncConfig* config, bool purge);

// The waits of the sync engine, in microseconds. Tests scale them down.
struct SyncConfigTimings {
    uint64_t retryWait = 10ull * 1000 * 1000;          // between attempts of a cloud call
    uint64_t stabilitySleep = 2ull * 1000 * 1000;      // a file must stay unchanged this long
    uint64_t batchAge = 30ull * 1000 * 1000;           // oldest metadata batch entry before posting
    uint64_t stagingDelay = 900ull * 1000 * 1000;      // staged file kept before cleanup
};
const SyncConfigTimings& SyncConfig_Timings();
// Not while any configuration exists.
void SyncConfig_SetTimings(const SyncConfigTimings& timings);
