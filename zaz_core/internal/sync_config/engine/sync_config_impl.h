// What the three kinds of sync configuration share: identity, policy, paths,
// locks, the worker threads, the handles on the state database, the status
// record and the error-retry timer. The variants add their loops.
#pragma once

#include <atomic>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sync_config.h"
#include "sync_config_db.h"
#include "vcs_types.h"
#include "vpl_fs.h"
#include "vpl_th.h"

class VPLHttp2;
class VPLHttp2_CancelGroup;
class CloudListingPrefetch;
class VCSArchiveOperation;
class VCSFileUrlOperation;

#define SYNC_TEMP_DIR ".sync_temp"
#define SYNC_TEMP_TO_DELETE_DIR ".sync_temp_to_delete"

// A change-log row or deferred upload that has failed more times than this
// is given up on.
constexpr uint64_t kAbandonAbove = 500;

// Checked path strings; a path that breaks its type's rule is a programming
// error and ends the process.
class AbsPath {
public:
    AbsPath() = default;
    explicit AbsPath(std::string path);
    const std::string& str() const { return path_; }

private:
    std::string path_; // empty, or not ending in '/'
};

class RelPath {
public:
    RelPath() = default;
    explicit RelPath(std::string path);
    const std::string& str() const { return path_; }

private:
    std::string path_; // empty (the root), or neither starting nor ending in '/'
};

class ServerPath {
public:
    ServerPath() = default;
    explicit ServerPath(std::string path);
    const std::string& str() const { return path_; }

private:
    std::string path_;
};

bool allowLocalFSUpdate(int type);
bool virtualUpload(int type);

RelPath getChild(const RelPath& parent, const std::string& entryName);
AbsPath getAbsPath(const AbsPath& localRoot, const RelPath& path);
RelPath getParentRelPath(const RelPath& path);
std::string getEntryName(const std::string& path);
RelPath getRelPath(const SyncHistoryTreeRow& row);
RelPath getRelPath(const DownloadChangeLogRow& row);
RelPath getRelPath(const UploadChangeLogRow& row);
RelPath getRelPath(const DeferredUploadJobSetRow& row);
bool isRoot(const SyncHistoryTreeRow& row);
// Removes every row of a directory above `path`; the others keep their order.
void dropAncestorRows(const RelPath& path, std::vector<SyncHistoryTreeRow>& rows);

// True for results a later attempt may cure: the archive storage device
// offline, time-outs, a network that is down or unreachable, and the storage
// service's transient answers.
bool isTransientError(int rc);

class SyncConfigImpl : public SyncConfig {
public:
    SyncConfigImpl(uint64_t userId, const VcsDataset& dataset, int type, const SyncPolicy& policy,
                   const std::string& localDir, const std::string& serverDir, const dataset_access_info& accessInfo,
                   SyncConfigThreadPool* threadPool, bool makeDedicatedThread, SyncConfigEventCallback eventCb,
                   void* callbackContext, bool vcsDebugLog);
    ~SyncConfigImpl() override;

    // Opens the databases and starts the (parked) worker thread. On failure
    // nothing keeps running: a thread already started is closed and joined.
    int init(bool allowCreate);

    int RequestClose() override;
    int Join() override;
    int Pause(bool block) override;
    int Resume() override;
    int ReportLocalChange(const std::string& relPath) override;
    int ReportRemoteChange() override;
    int ReportPossibleRemoteChange() override;
    int ReportArchiveStorageDeviceAvailability(bool online) override;
    int GetStatus(int& status, bool& hasError, bool& workToDo, uint32_t& uploadsRemaining,
                  uint32_t& downloadsRemaining, bool& remoteScanPending) override;
    uint64_t GetUserId() override { return userId; }
    uint64_t GetDatasetId() override { return dataset.id; }
    std::string GetLocalDir() override { return localRoot.str(); }
    int GetSyncStateForPath(const std::string& absPath, int& state, uint64_t& datasetId,
                            bool& isSyncRoot) override = 0;
    int LookupComponentByPath(const std::string& relPath, uint64_t& compId, uint64_t& revision,
                              bool& isOnVqr) override;
    int LookupAbsPath(uint64_t compId, uint64_t revision, std::string& absPath, uint64_t& localMtime,
                      std::string& hash) override;
    // Internal to the engine from here on.
    virtual void workerLoop() = 0;
    virtual void deferredUploadLoop() = 0;
    virtual int RequestFullLocalScan();
    // The next five with mutex held.
    virtual uint32_t updateUploadsRemaining() = 0;
    virtual uint32_t updateDownloadsRemaining() = 0;
    virtual void setDownloadScanRequested(bool requested) = 0;
    virtual void setDownloadScanError(bool error) = 0;
    virtual bool isRemoteScanPending() = 0;

    void setPurgeOnDestroy(bool purge) { purgeOnDestroy = purge; }

    // ---- threads and control --------------------------------------------
    // 1: stop; 0: go on. Parks while paused; with wait, waits the duration
    // out (reports do not shorten it, a pause or close is acted on at once).
    int checkForPauseStopHelper(bool wait, uint64_t waitDuration, bool deferredLoop, bool returnIfPaused);
    int checkForPauseStop();
    // Under mutex: records a request through `mark`, shows it in the status
    // and wakes the loops.
    int noteScanRequest(const std::function<void()>& mark);
    // 1 when the configuration is closing: the request must not start.
    int addActiveRequest(VPLHttp2* request);
    void removeActiveRequest(VPLHttp2* request);
    int removeActiveRequestAndCheckForPauseStop(VPLHttp2* request, bool wait, uint64_t waitDuration);
    int addActiveArchiveOperation(VCSArchiveOperation* op);
    void removeActiveArchiveOperation(VCSArchiveOperation* op);
    int addActiveFileUrlOperation(VCSFileUrlOperation* op);
    void removeActiveFileUrlOperation(VCSFileUrlOperation* op);

    bool useDownloadThreadPool() const;
    bool useUploadThreadPool() const;
    bool useDeferredUploadThreadPool() const;

    // ---- the transfer passes ----------------------------------------------
    // Whether the pool has an idle thread for this configuration (false
    // without a pool); also whether it is shutting down.
    bool poolHasFreeThread(bool& poolShuttingDown);
    // With mutex held through `lock` and the task in the pass's list: hands
    // it to the pool, or (not pooled) runs it on this thread without the
    // mutex. 0, or the pool's refusal (the task is then the caller's again).
    int runTransferTask(MutexAutoLock& lock, bool pooled, void (*fn)(void*), void* task);
    struct TransferWait {
        std::function<size_t()> results; // waiting to be settled
        std::function<size_t()> tasks;   // in flight
        std::function<bool()> hasNext;   // another row to hand out
        bool deferredLoop = false;       // whose pause a wait acknowledges
        uint64_t timeout = VPLTIME_INVALID;
        std::function<bool()> onTimeout; // without mutex; true ends the wait
    };
    // With mutex held through `lock`: waits on the task-complete semaphore
    // while no result waits and no task may be handed out (paused; rows left
    // but no idle thread; no row left but tasks in flight). True when
    // onTimeout ended the wait.
    bool waitForTransferTurn(MutexAutoLock& lock, bool pooled, const TransferWait& w, bool& poolShuttingDown);
    // With mutex held through `lock`: one turn of a one-way pass's loop. Waits
    // for the turn, settles what came (settle true: a result stops the pass),
    // and while paused in a pool (no close asked) waits again. True when the
    // pass ends: onTimeout ended a wait, a result stopped it, a close was
    // asked, or (endOnPoolShutdown) the pool shuts down.
    bool takeTransferTurn(MutexAutoLock& lock, bool pooled, const TransferWait& w, const std::function<bool()>& settle,
                          bool endOnPoolShutdown);
    // With mutex held through `lock`: waits until every task of the pass
    // has reported, settling the results as they come.
    void drainTransferTasks(MutexAutoLock& lock, const std::function<size_t()>& tasks,
                            const std::function<size_t()>& results, const std::function<void()>& settleAll);

    // ---- status and retry (mutex held unless said) -----------------------
    void setStatus(int status);
    void setStatusLocked(int status); // takes mutex
    void updateStatusDueToScanRequest();
    bool checkForWorkToDo();
    void updateStatusWorkerLoop(int status, bool hasError, bool workToDo, uint32_t uploads, uint32_t downloads,
                                bool remoteScanPending);
    void calcDeferredUploadLoopStatus(SyncConfigDb& db); // takes mutex after its queries
    void updateStatusDeferredLoop();
    void updateStatusHelper(int status, bool hasError, bool workToDo, uint32_t uploads, uint32_t downloads,
                            bool remoteScanPending);
    bool hasRetryErrors();
    bool hasScanToDo();
    bool hasWorkToDo();
    bool isTimeToRetryErrors();
    uint64_t getTimeoutUntilNextRetryErrors();
    void setErrorTimeout(uint64_t waitDuration);
    void setDownloadScanErrorLocked(); // takes mutex
    void clearErrorRetryIfNoErrorsRemain();
    // The end of a worker iteration: errors that no longer remain are
    // cleared and the status set to scanning or done.
    void settleIterationStatus();
    // At the top of a worker iteration: true when the error retry is due
    // (logged); a forced retry time is used up either way.
    bool takeErrorRetryTurn();
    // Waits (mutex held) until there is work to do; true when the worker
    // must stop.
    bool waitForWork();
    // An event with the common head filled.
    SyncConfigEvent newEvent(int eventType);
    void reportDownloadHistory(bool isDelete, const RelPath& relPath, bool isDir, bool isNewFile);
    void reportUploadHistory(bool isDelete, const RelPath& relPath, bool isDir, bool isNewFile);

    // ---- paths, transactions and the root check -------------------------
    AbsPath getSyncTempDir() const;
    AbsPath getToDeleteDir() const;
    AbsPath getTempDownloadPath(uint64_t compId, uint64_t revision) const;
    // At a downloading worker's start: temporary downloads no queued row
    // names (partial fetches a kill left, files of rows gone since).
    void removeStaleTempDownloads();
    AbsPath getTouchTimestampPath() const;
    ServerPath getServerPath(const RelPath& path) const;
    ServerPath getServerPathOfRow(const UploadChangeLogRow& row) const;
    int localDb_syncHistoryTree_getByRelPath(const RelPath& path, SyncHistoryTreeRow& out);
    // Writes the history tree's root row.
    int setRootCompId(uint64_t compId);
    // The sync root's comp id: from its history row, else asked of the
    // cloud (under the attempt rule) and stored there.
    int fetchRootCompId(uint64_t& compId);
    int localDb_needDownloadScan_add(const std::string& dirPath, uint64_t compId);
    // The batched transaction of the calling thread on localDb: nine changes
    // stay open, the tenth (or 2 MiB of data, or force) commits.
    int beginDbTransaction();
    int commitDbTransaction(uint64_t bytes, bool force);
    // While held, the calling thread's changes are committed only by a
    // forced commit: a group of changes that must land together.
    void holdDbCommits(bool hold);
    // The same, a failure only logged: the work goes on.
    void beginDbTransactionOrLog();
    void commitDbTransactionOrLog(uint64_t bytes, bool force);
    void handleDbFailure();
    // Forgets a folder and everything the history tree holds below it: files
    // as their folder is listed, folders deepest first, the folder itself
    // last. Neither disk nor cloud is touched; runs inside the caller's batch.
    // With stopOnReadError a failed listing ends the walk (nothing more
    // removed) and is returned; otherwise it is logged and the walk goes on.
    int removeHistorySubtree(const SyncHistoryTreeRow& dir, bool stopOnReadError);
    // True while the local root is the folder init found, on the same device,
    // with the same state database below it. Otherwise the pass must do
    // nothing: the error retry is armed and has-error reported.
    bool checkLocalRootPresent();
    // The same check made on an open listing of the root, which stays open
    // for the pass: a scan lists what was checked, whatever the root's path
    // leads to meanwhile (a disk that drops out and comes back, a share that
    // reconnects). False (and null) after the failure handling above.
    bool openLocalRoot(VPLFS_dir__t& root);
    // A folder below the checked root, opened name by name from its parent
    // (no path walked again, no link followed); VPL_ERR_XDEV for a folder on
    // another device than the root's.
    int openScanFolder(VPLFS_dir__t root, const RelPath& dir, VPLFS_dir__t& folder);
    // A local listing that could not be trusted whole: its folder's
    // deletions wait, and the next retry scans again.
    void setLocalScanError();
    // Logs why a scan could not list a folder (by openScanFolder's result);
    // a folder on another device leaves the scan in error.
    void logUnlistedFolder(const AbsPath& dir, int rc);

    // ---- sync-type migration ----------------------------------------------
    int determineSyncTypeMigrateStatus(bool newDatabase);
    int readAdminRow(AdminRow& admin);
    void handleSyncTypeDownMigration();
    void handleSyncTypeUpMigration();
    void migrateFrom_OneWayDownload_to_OneWayDownloadPureVirtualSync();
    void migrateFrom_OneWayDownloadPureVirtualSync_to_OneWayDownload();
    void queueMissingLocalCopy(const SyncHistoryTreeRow& row, bool& failed);

    // The local path of a relative path from the database or the cloud: every
    // component safe and the result inside the local root (links resolved).
    // False when the path would leave the root.
    bool localPathOf(const RelPath& path, std::string& out) const;
    // A cloud call under the attempt rule: at most three attempts, a fresh
    // registered request each, a retry wait after a transient failure.
    // `task` is null on the worker thread (which parks while paused) and
    // names the transfer task on a pool thread (which never parks). With
    // anyFailureRetries every failure counts as transient. Returns the last
    // result, or CCD_ERROR_SYNC_STOPPING when the configuration must stop.
    // firstAttempt, when given, is the result of a first attempt already made
    // (a page read ahead): the rule goes on from there.
    int callCloud(const void* task, bool anyFailureRetries, const std::function<int(VPLHttp2&)>& call,
                  const int* firstAttempt = nullptr);
    // A cloud folder's listing read page by page (500 entries each, every
    // page under the attempt rule); onPage gets each page and answers false
    // to end the reading (aborted). A page without entries before the end
    // leaves the listing incomplete: the unread entries are not known.
    struct CloudListing {
        int rc = 0;
        uint64_t firstVersion = 0;
        uint64_t version = 0; // of the last page read
        bool complete = true;
        bool aborted = false;
    };
    CloudListing readCloudFolder(const ServerPath& path, uint64_t compId,
                                 const std::function<bool(const VcsGetDirResponse&)>& onPage);
    static constexpr uint64_t kListingPageSize = 500;
    // While a first scan reads cloud listings, the first pages read ahead for
    // the folders next in line (worker thread only; null otherwise).
    CloudListingPrefetch* listingPrefetch = nullptr;
    // One first page, read once on the calling thread with a registered
    // request (a close cancels it); the pause and stop check is the reader's.
    int readFirstListingPage(const std::string& path, uint64_t compId, VcsGetDirResponse& page);
    // A folder entry of dir's cloud listing (at version) into the history
    // tree: a new row (isNew), or the known row (as it was, in `known`) with
    // its last-seen version and comp id brought up to date. Runs inside the
    // caller's batch; a database failure is logged and returned.
    int recordCloudFolderEntry(const RelPath& dir, const VcsDirEntry& sub, uint64_t version, bool& isNew,
                               SyncHistoryTreeRow& known);
    // The comp id of a row's parent folder from the history tree; for the
    // root's entries the root is made in the cloud when it has none.
    // CCD_ERROR_SYNC_NO_PARENT when a deeper parent has no comp id yet.
    int getParentCompId(const UploadChangeLogRow& row, uint64_t& compId);
    // Makes the missing folders between the local root and `parent`, never
    // the root itself: a root that vanished stays gone.
    bool makeParentFolders(const RelPath& parent);
    // The wait between two attempts; true when the configuration must stop.
    bool waitBeforeRetry(bool inTask);
    // Unregisters a request; true when a close was requested. Never parks.
    bool removeActiveRequestAndCheckClose(VPLHttp2* request);
    // With `folder`, the file is the entry `name` of that open folder (which
    // localPath names), looked at through it.
    int checkIfLocalFileMatches(const AbsPath& localPath, const VcsFileEntry& entry, uint64_t& localMtime,
                                VPLFS_dir__t folder = nullptr, const char* name = nullptr);
    void fillHistoryRowFromVcsEntry(const VcsFileEntry& entry, const RelPath& parent, uint64_t lastSeenInVersion,
                                    uint64_t localMtime, SyncHistoryTreeRow& out) const;

    std::string caseFoldIfNeeded(const std::string& name) const;
    // False for names a scan must skip: ".", "..", the state directories,
    // "desktop.ini" and names holding a character other systems forbid.
    bool isSyncableEntryName(const std::string& name) const;
    // The kind of a listed local entry (VPLFS_TYPE_FILE or VPLFS_TYPE_DIR)
    // from its listing type; false, logged, for links (never followed: one
    // may lead out of the root) and for pipes, sockets and devices.
    bool syncableEntryKind(VPLFS_dir__t dir, const VPLFS_dirent__t& entry, const AbsPath& path, int& kind);
    // Reads the history rows of a folder the scans decide its entries from;
    // false after logging a database failure.
    bool readFolderHistory(const RelPath& dir, SyncHistoryFolder& history);
    // The cloud-side checks both download scans share. Without mutex.
    int checkDatasetVersionChanged(bool& versionChanged);
    int enqueueRootToNeedDownloadScan();
    // Creates the sync root's cloud folder (every missing level) and records
    // its comp id in the root's history row.
    int createRootFolderOnVcs(uint64_t& compId);
    // A name from a cloud listing that can be a local entry: a safe, syncable
    // component of at most 255 bytes. Others are logged once and skipped.
    bool acceptRemoteName(const std::string& dir, const std::string& name);
    // One decision per path, the newest; the status shows the new count.
    int addUploadChange(const std::string& parentPath, const std::string& name, bool isDir, int64_t uploadAction,
                        std::optional<uint64_t> compId, std::optional<uint64_t> revision,
                        const std::string& hashValue, std::optional<uint64_t> fileSize);
    // Under mutex: a change log gained (positive) or lost rows, or changed
    // by an unknown number (nullopt); the remaining count is refreshed.
    virtual void uploadRowsChanged(std::optional<int> delta);
    virtual void downloadRowsChanged(std::optional<int> delta);
    // A path has at most one pending download row, the newest.
    int localDb_downloadChangeLog_add_and_setSyncStatus(const std::string& parentPath, const std::string& name,
                                                        bool isDir, int64_t downloadAction, uint64_t compId,
                                                        uint64_t revision, uint64_t clientReportedMtime,
                                                        bool isOnVqr, const std::string& hashValue,
                                                        std::optional<uint64_t> fileSize);

    // ---- members ------------------------------------------------------------
    uint64_t userId;
    VcsDataset dataset;
    int type;
    SyncPolicy policy;

    AbsPath localRoot;
    AbsPath localRootCaseFolded;
    ServerPath serverRoot;

    dataset_access_info accessInfo;

    SyncConfigEventCallback eventCb;
    void* callbackContext;

    bool allowed_to_run = false;
    VPLSem__t* worker_loop_wait_for_pause_sem = nullptr;
    bool workerLoopPaused = true;
    VPLSem__t* deferred_upload_loop_wait_for_pause_sem = nullptr;
    bool deferredUploadLoopPaused = true;

    bool closeRequested = false;
    bool fullLocalScanRequested = false;
    bool downloadScanRequested = false;
    bool archiveStorageOnline = false;
    bool possibleRemoteChange = false;
    bool datasetVersionCheckError = false;
    bool uploadScanError = false;
    // Failures of the state database: commits that failed (their batch
    // rolled back) and every failure handleDbFailure hears of. A scan or a
    // pass over a change log that saw one may have made decisions, or carried
    // out changes, that were never kept.
    std::atomic<uint32_t> dbFailures{0};
    bool downloadScanError = false;

    uint64_t next_error_processing_timestamp;
    uint64_t forcedErrorRetryTime;
    uint64_t lastDatasetVersion = 0;

    std::vector<VPLHttp2*> activeRequests;
    // Every request of this configuration is made in this group: a close
    // cancels the ones running and keeps later ones from starting, also one
    // registered above whose handle had not started when the close came (a
    // handle's own cancel changes nothing before it starts).
    std::unique_ptr<VPLHttp2_CancelGroup> requestGroup;
    std::vector<VCSArchiveOperation*> activeArchiveOperations;
    std::vector<VCSFileUrlOperation*> activeFileUrlOperations;

    bool vcsDebugLog;

    int workerStatus = SYNC_CONFIG_STATUS_DONE;
    bool workerHasError = false;
    bool workerWorkToDo = false;
    uint32_t uploadsRemaining = 0;
    uint32_t downloadsRemaining = 0;
    bool deferredHasFailedJobs = false;
    bool deferredHasPendingJobs = false;
    int reportedStatus = SYNC_CONFIG_STATUS_DONE;
    bool reportedHasError = false;
    bool reportedWorkToDo = false;
    uint32_t reportedUploadsRemaining = 0;
    uint32_t reportedDownloadsRemaining = 0;
    bool reportedRemoteScanPending = false;

    VPLMutex__t mutex{};
    VPLCond__t cond{};
    VPLDetachableThreadHandle_t workerThread = VPLTHREAD_INVALID;
    bool workerThreadStarted = false;

    VcsSession session;

    SyncConfigDb localDb;

    VPLMutex__t lookupMutex{};
    bool lookupDbOpen = false;
    SyncConfigDb lookupDb;
    VPLMutex__t getStateMutex{};
    bool getStateDbOpen = false;
    SyncConfigDb getStateDb;
    VPLMutex__t lightQueryMutex{};
    bool lightQueryDbOpen = false;
    SyncConfigDb lightQueryDb;

    bool deferredUploadDbOpen = false;
    SyncConfigDb deferredUploadDb;
    bool deferredThreadStarted = false;
    VPLDetachableThreadHandle_t deferredThread = VPLTHREAD_INVALID;
    bool newDeferredJobsPending = false;
    bool retryDeferredErrors = false;

    SyncConfigThreadPool* threadPool;
    bool useDedicatedThread;
    VPLSem__t taskCompleteSem{};

    std::set<std::string> reportedLocalChanges;

    bool vcsScanRequested = false;
    bool purgeOnDestroy = false;

    // Identity of the local root and its state database, taken by init.
    uint64_t localRootDevice = 0;
    uint64_t localRootInode = 0;
    uint64_t dbFileInode = 0;
    bool localRootUnavailableLogged = false;
    // Cloud names already logged as unusable (worker thread only).
    std::set<std::string> skippedRemoteNames;
};

// The worker of a kind whose own loop is not built yet: parks while paused,
// stops when asked, otherwise waits for a report or the retry time.
void SyncConfigImpl_WaitingLoop(SyncConfigImpl* config);

// Runs init; on failure the configuration is closed, joined and deleted and
// null returned.
SyncConfig* SyncConfigImpl_InitOrDelete(SyncConfigImpl* config, bool allowCreateDb, int& errOut);

struct DownloadFileTask;
struct DownloadFileResult;

// One-way download: cloud changes are downloaded into the local root.
class SyncConfigOneWayDownImpl : public SyncConfigImpl {
public:
    using SyncConfigImpl::SyncConfigImpl;
    int GetSyncStateForPath(const std::string& absPath, int& state, uint64_t& datasetId, bool& isSyncRoot) override;
    void workerLoop() override;
    void deferredUploadLoop() override {}
    uint32_t updateUploadsRemaining() override { return 0; }
    uint32_t updateDownloadsRemaining() override { return 0; }
    void setDownloadScanRequested(bool requested) override;
    void setDownloadScanError(bool error) override;
    bool isRemoteScanPending() override { return false; }

    // Lists the queued cloud folders breadth-first and queues the changes.
    void ScanRemoteChanges();
    // Mode 0: rows without errors; 1: download errors; 2: copy-back errors.
    void ApplyDownloadChangeLog(int mode);
    static void PerformDownloadTask(void* task);
    int deleteLocalEntry(const SyncHistoryTreeRow& entry);
    void deleteLocalDir(const SyncHistoryTreeRow& directory);

private:
    enum class ListingOutcome { Done, Drop, Stop };
    ListingOutcome scanOneDirectory(const NeedDownloadScanRow& queued);
    int getNextDownloadChangeLog(int mode, uint64_t afterRowId, uint64_t maxRowId, DownloadChangeLogRow& out);
    bool hasNextConcurrentTaskAfterRowId(int mode, uint64_t afterRowId, uint64_t maxRowId);
    void performDownload(DownloadFileTask& task, DownloadFileResult& result);
    bool fetchFromArchive(DownloadFileTask& task, DownloadFileResult& result, const std::string& tempPath,
                          bool& dropped);
    void fetchFromCloud(DownloadFileTask& task, DownloadFileResult& result, const std::string& tempPath,
                        bool& dropped);
    void copyBack(DownloadFileTask& task, DownloadFileResult& result, const std::string& tempPath);
    void handleDlTaskResult(DownloadFileResult* result, bool& endNow);
    // Settles the collected results (mutex held through `lock`, released
    // around each). With stopEarly, returns true at the first result that
    // ends the pass (stopped, or a database failure).
    bool settleResults(MutexAutoLock& lock, std::vector<DownloadFileResult*>& results, bool stopEarly);
    void handleChangeLogResult(bool downloadError, bool copybackError, const DownloadChangeLogRow& row,
                               bool& endNow);
    void removeEnqueuedDlResult(uint64_t rowId, std::vector<DownloadFileResult*>& results);
};

// One-way upload: local changes are uploaded.
class SyncConfigOneWayUpImpl : public SyncConfigImpl {
public:
    using SyncConfigImpl::SyncConfigImpl;
    int GetSyncStateForPath(const std::string& absPath, int& state, uint64_t& datasetId, bool& isSyncRoot) override;
    int LookupComponentByPath(const std::string& relPath, uint64_t& compId, uint64_t& revision,
                              bool& isOnVqr) override;
    void workerLoop() override;
    void deferredUploadLoop() override;
    uint32_t updateUploadsRemaining() override { return 0; }
    uint32_t updateDownloadsRemaining() override { return 0; }
    void setDownloadScanRequested(bool requested) override;
    void setDownloadScanError(bool error) override;
    bool isRemoteScanPending() override { return false; }

    // ---- the worker's passes (without mutex) -------------------------------
    // Creations and updates, then file deletions, then folder deletions.
    void applyUploadChanges(bool retryErrors);
    void applyUploadRows(bool retryErrors);
    // Walks the local tree breadth-first and rebuilds the upload change log;
    // with initialScan each folder's cloud listing is read first.
    void PerformFullLocalScan(bool initialScan);
    // Under mutex: the next iteration scans with the cloud listings read.
    void setErrorRequiringVcsScan(uint64_t interval);
    // One decision per path, the newest; called inside a batch.
    int localDb_uploadChangeLog_add_and_setSyncStatus(const std::string& parentPath, const std::string& name,
                                                      bool isDir, int64_t uploadAction, std::optional<uint64_t> compId,
                                                      std::optional<uint64_t> revision, const std::string& hashValue,
                                                      std::optional<uint64_t> fileSize);
    void addDirDeleteToUploadChangeLog(const SyncHistoryTreeRow& dir);
    void addFileDeleteToUploadChangeLog(const SyncHistoryTreeRow& file);

    // ---- the sync root and the cloud listings ------------------------------
    int GetRootCompId();
    int createSyncConfigRootOnVcs(uint64_t& compId);
    // 1 when the listing was read to its end, 0 when it stopped early. With
    // `after`, the folder's rows as they stand once the listing has removed
    // what vanished go there, *afterKnown set, when they were read that way.
    // The local folder's files are looked at through localFolder when it is
    // open.
    int initialServerScan(const NeedDownloadScanRow& dir, SyncHistoryFolder* after = nullptr,
                          bool* afterKnown = nullptr, VPLFS_dir__t localFolder = nullptr);
    void recursiveRemoveDirFromLocalDb(const SyncHistoryTreeRow& dir);
    void removeFileFromLocalDb(const SyncHistoryTreeRow& file);

    // ---- deletions -----------------------------------------------------------
    void ApplyUploadDeletions(bool dirs, bool retryErrors);
    int callVcsDeleteDirRecursive(const VcsDirEntry& dir);
    int recursiveDirDeleteFromDb(const SyncHistoryTreeRow& dir);

    // ---- applying creations and updates (the upload transfer) ---------------
    void ApplyUploadCreateOrUpdate(bool retryErrors);
    // Settles one change-log row: done rows leave the log, failed ones are
    // queued again with their count raised. endNow ends the caller's pass.
    void handleChangeLogResult(bool isError, const UploadChangeLogRow& row, bool& endNow);
    int getNextUploadChangeLog(bool retryErrors, uint64_t afterRowId, uint64_t maxRowId,
                               UploadChangeLogFilter filter, UploadChangeLogRow& out);

private:
    enum class ScanEnd { Continue, Stop, DbFailure };
    // Asks for the first listing pages of the queued folders from `from` on,
    // as far as the read-ahead has room; asked is how far it already went.
    void askListingsAhead(CloudListingPrefetch& prefetch, const std::vector<RelPath>& queue, size_t from,
                          size_t& asked);
    ScanEnd scanLocalDirectory(VPLFS_dir__t root, const RelPath& dir, std::vector<RelPath>& queue,
                               bool& initialMode, bool firstScanOfDatabase, uint32_t& counter,
                               bool& rootDeletionsHeld);
    int deleteFileRow(const UploadChangeLogRow& row, const ServerPath& serverPath, bool& endPass);
    int deleteDirRow(const UploadChangeLogRow& row, const ServerPath& serverPath, bool& endPass);
};

// Two-way: both directions, with conflict handling.
class SyncConfigTwoWayImpl : public SyncConfigImpl {
public:
    using SyncConfigImpl::SyncConfigImpl;
    // The state of an absolute local path; datasetId is written unless the
    // path lies outside the local root.
    int GetSyncStateForPath(const std::string& absPath, int& state, uint64_t& datasetId, bool& isSyncRoot) override;
    // The state alone.
    int GetSyncStateForPath(const std::string& absPath, int& state);
    void workerLoop() override;
    void deferredUploadLoop() override {}
    uint32_t updateUploadsRemaining() override;
    uint32_t updateDownloadsRemaining() override;
    void uploadRowsChanged(std::optional<int> delta) override;
    void downloadRowsChanged(std::optional<int> delta) override;
    void setDownloadScanRequested(bool requested) override;
    void setDownloadScanError(bool error) override;
    bool isRemoteScanPending() override;

    // A change log's row count as the status carries it.
    static uint32_t remainingCountOf(uint64_t count);
    // Leftover metadata files of interrupted uploads, at the worker's start.
    void cleanupTempMetaFiles();
    // Takes mutex: a remote scan is due once the retry interval has passed.
    void setDownloadScanErrorAndRetryLater();

    // ---- the scans (without mutex) -------------------------------------------
    // Walks the local tree breadth-first and rebuilds the upload change log.
    void PerformFullLocalScan();
    // Lists the queued cloud folders: downloads queued, new folders made,
    // and what the cloud no longer holds deleted locally.
    void ScanRemoteChangesAndApplyDeletes();

    // ---- what the scans do at once -------------------------------------------
    void addFileSyncHistoryTree(const std::string& parentPath, const VcsFileEntry& file, uint64_t version,
                                bool& dbFailed);
    // Returns true when the folder was recorded (whether or not it could be
    // made on disk).
    bool localMakeDir(const std::string& parentPath, const VcsDirEntry& dir, uint64_t version, bool& dbFailed);
    // 0: gone with its history row; -1: kept by decision; else the error.
    int deleteLocalFile(const SyncHistoryTreeRow& file);
    void deleteLocalDir(const SyncHistoryTreeRow& directory);
    void addDirDeleteToUploadChangeLog(const SyncHistoryTreeRow& dir);
    void addFileDeleteToUploadChangeLog(const SyncHistoryTreeRow& file);

    // ---- applying the change logs (without mutex) -----------------------------
    // Mode 0: rows without errors; 1: rows with (download) errors; 2: rows
    // with copy-back errors (downloads only).
    void ApplyUploadChangeLog(int mode);
    void ApplyDownloadChangeLog(int mode);
    void applyUploadRows(int mode);
    // Decides the fate of a local file that changed since it was last
    // synced, before the downloaded version takes its place; proceed is set
    // when the copy-back may go on.
    void conflictResolutionDuringCopyBack(const RelPath& path, bool isFile, const AbsPath& downloadPath,
                                          bool& proceed);
    int uploadChangeLog_remove_and_updateRemaining(uint64_t rowId);
    int downloadChangeLog_remove_and_updateRemaining(uint64_t rowId);
    int forgetDeletedFolder(const UploadChangeLogRow& row);
    // One file creation or update. No flag: the row is done; retryLater:
    // count an error; refused: the cloud answered in a way no retry is known
    // to heal, so the row is tried only a few times; stop: leave the row and
    // end the pass.
    void ApplyUploadCreateOrUpdateToVqr(const UploadChangeLogRow& row, bool& retryLater, bool& refused, bool& stop);
    struct FilePost {
        ServerPath serverPath;
        uint64_t parentCompId = 0;
        bool compIdKnown = false;
        uint64_t compId = 0;
        uint64_t uploadRevision = 1;
        uint64_t mtime = 0;
        uint64_t ctime = 0;
        uint64_t size = 0;
        bool contentPut = false;
        std::string accessUrl;
        std::string hash;
    };
    // Posts the metadata and records the result in the history tree.
    int vcsPostFileMetadataAfterUpload(const FilePost& post, const UploadChangeLogRow& row);
    // The component vanished during the upload: posted again as a new file.
    int conflictResolutionVcsFileDeletedDuringUpload(const FilePost& post, const UploadChangeLogRow& row);
    bool touchTempTimestampFile();
    void removeStagingMetadataFile(const std::string& path);
    // A transfer through a file-URL operation under the attempt rule; 0, the
    // last result, or CCD_ERROR_SYNC_STOPPING.
    int runFileUrlOperation(const VcsAccessInfo& access, const std::function<int(VCSFileUrlOperation&)>& transfer);
    // Writes the monotonic time of the next scheduled cleanup, or leaves it.
    void archiveStorageStagingAreaCleanup(uint64_t& nextWake);
    bool isStagingFileOrphaned(const std::string& path);

private:
    // Refused: an upload row the cloud refused unexpectedly; it is kept for
    // kRefusedUploadTries tries in all, not for max_error_count.
    enum class RowEnd { Done, Failed, Refused, CopybackFailed, Stop };
    static constexpr uint64_t kRefusedUploadTries = 3;
    RowEnd applyUploadRow(UploadChangeLogRow& row);
    RowEnd applyDownloadRow(int mode, const DownloadChangeLogRow& row);
    RowEnd fetchDownload(const DownloadChangeLogRow& row, const std::string& target, std::string& accessUrl);
    // Copies the fetched file into place, resolving a conflict with what the
    // local path holds now; existedBefore tells whether a local file was
    // replaced.
    RowEnd copyBackDownload(const DownloadChangeLogRow& row, const RelPath& relPath, const std::string& localPath,
                            const std::string& target, const SyncHistoryTreeRow& history, bool& existedBefore,
                            uint64_t& actualMtime);
    RowEnd postArchiveUrl(const DownloadChangeLogRow& row, const std::string& accessUrl);
    void reportConflictHistory(const std::string& loserPath, const std::string& conflictPath);
    // Deletes a staged file and then its metadata file; false on a failure
    // other than a missing file.
    bool deleteStagedFile(const std::string& path);
    void removeOrphanedStagedFiles();
    // One cloud request, not repeated; CCD_ERROR_SYNC_STOPPING on a close.
    int callCloudOnce(const std::function<int(VPLHttp2&)>& call);

    uint64_t lastOrphanPass = VPLTIME_INVALID;
    int resolveRootCompId(uint64_t& compId);
    bool reportedChangeMatches(const std::string& relPath);
    bool scanLocalDirectory(VPLFS_dir__t root, const RelPath& dir, std::vector<RelPath>& queue, uint32_t& counter);
    // A queued cloud folder; false when the scan must end.
    bool scanRemoteDirectory(const NeedDownloadScanRow& queued);
    // Walks a folder's history subtree breadth-first: files through onFile
    // (false: the folder and its ancestors stay), folders listed for removal.
    std::vector<SyncHistoryTreeRow> walkHistoryTree(const SyncHistoryTreeRow& top,
                                                    const std::function<bool(const SyncHistoryTreeRow&)>& onFile);

    // Change-log row counts kept up to date between recounts; -1: unknown.
    int64_t uploadRows = -1;
    int64_t downloadRows = -1;
};
