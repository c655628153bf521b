// Creation, initialisation and destruction of a sync configuration.
#include <pthread.h>
#include <sys/stat.h>

#include <new>

#include "ccd_error.h"
#include "db_utils.h"
#include "file_utils.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vplhttp2.h"
#include "sync_config_thread_pool.h"
#include "vpl_fs.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace {

// The platform raises it to its own floor.
constexpr size_t kSyncThreadStackSize = 0x4000;

// Guards the creation of the thread-local key, which must happen once per process however many
// configs are created and from whichever threads.
pthread_once_t threadLocalsOnce = PTHREAD_ONCE_INIT;

SyncConfigTimings gTimings;

} // namespace

void privCreateTransactionCounterGlobalKey();

// The key of every thread's batched-transaction state, made once.
static void ensureThreadLocalsInit() {
    int rc = pthread_once(&threadLocalsOnce, privCreateTransactionCounterGlobalKey);
    if (rc != 0) {
        LOG_CRITICAL("pthread_once failed: %d", rc);
    }
}

// Hands out a reference to the one process-wide object, so a caller that keeps it sees the values
// of a later SyncConfig_SetTimings().
const SyncConfigTimings& SyncConfig_Timings() { return gTimings; }
void SyncConfig_SetTimings(const SyncConfigTimings& timings) { gTimings = timings; }

// The table is indexed by the numeric sync type, so its order must follow the SYNC_TYPE values:
// type 1 gives the upload family and type 2 the download family. A new type needs an entry here,
// the larger bound, and the matching range check in CreateSyncConfig().
SyncDbFamily getSyncDbFamily(int type) {
    static const SyncDbFamily families[8] = {
        SYNC_DB_FAMILY_TWO_WAY, SYNC_DB_FAMILY_UPLOAD, SYNC_DB_FAMILY_DOWNLOAD, SYNC_DB_FAMILY_UPLOAD,
        SYNC_DB_FAMILY_DOWNLOAD, SYNC_DB_FAMILY_UPLOAD, SYNC_DB_FAMILY_TWO_WAY, SYNC_DB_FAMILY_TWO_WAY,
    };
    if (type < 0 || type >= 8) {
        FAILED_ASSERT("Unrecognized type:%d", type);
    }
    return families[type];
}

// Tells whether a download type touches files at all; the pure virtual one keeps just the database
// up to date. Asking this for another family is a programming error and asserts, so callers test
// the family first.
bool allowLocalFSUpdate(int type) {
    if (getSyncDbFamily(type) != SYNC_DB_FAMILY_DOWNLOAD) {
        FAILED_ASSERT("getSyncDbFamily(type) == SYNC_DB_FAMILY_DOWNLOAD");
    }
    return type != SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC;
}

// True for both the pure and the hybrid virtual upload. It may be asked for upload types alone.
bool virtualUpload(int type) {
    if (getSyncDbFamily(type) != SYNC_DB_FAMILY_UPLOAD) {
        FAILED_ASSERT("getSyncDbFamily(type) == SYNC_DB_FAMILY_UPLOAD");
    }
    return type == SYNC_TYPE_ONE_WAY_UPLOAD_PURE_VIRTUAL_SYNC || type == SYNC_TYPE_ONE_WAY_UPLOAD_HYBRID_VIRTUAL_SYNC;
}

// Trailing slashes are dropped first, so that "/a/b" and "/a/b/" lead to the same directory and
// thus to the same database.
static std::string syncTempDirOf(const std::string& localDir) {
    return Util_RemoveTrailingSlashes(localDir) + "/" SYNC_TEMP_DIR;
}

// Stores the parameters and opens nothing; everything that can fail is left to init(). The five
// database objects get the same arguments and so stand for one database with separate handles. The
// initialisers read the parameters and not the members, because members are initialised in the
// order of their declaration, whatever the order written here.
SyncConfigImpl::SyncConfigImpl(uint64_t userId_, const VcsDataset& dataset_, int type_, const SyncPolicy& policy_,
                               const std::string& localDir, const std::string& serverDir,
                               const dataset_access_info& accessInfo_, SyncConfigThreadPool* threadPool_,
                               bool makeDedicatedThread, SyncConfigEventCallback eventCb_, void* callbackContext_,
                               bool vcsDebugLog_)
    : userId(userId_), dataset(dataset_), type(type_), policy(policy_),
      localRoot(Util_RemoveTrailingSlashes(localDir)),
      localRootCaseFolded(Util_UTF8CaseFoldString(Util_RemoveTrailingSlashes(localDir).c_str())),
      serverRoot(Util_TrimSlashes(serverDir)), accessInfo(accessInfo_), eventCb(eventCb_),
      callbackContext(callbackContext_), next_error_processing_timestamp(VPLTIME_INVALID),
      forcedErrorRetryTime(VPLTIME_INVALID), requestGroup(std::make_unique<VPLHttp2_CancelGroup>()),
      vcsDebugLog(vcsDebugLog_), localDb(syncTempDirOf(localDir), getSyncDbFamily(type_), userId_, dataset_.id, "1",
              policy_.case_insensitive_compare != 0),
      lookupDb(syncTempDirOf(localDir), getSyncDbFamily(type_), userId_, dataset_.id, "1",
               policy_.case_insensitive_compare != 0),
      getStateDb(syncTempDirOf(localDir), getSyncDbFamily(type_), userId_, dataset_.id, "1",
                 policy_.case_insensitive_compare != 0),
      lightQueryDb(syncTempDirOf(localDir), getSyncDbFamily(type_), userId_, dataset_.id, "1",
                   policy_.case_insensitive_compare != 0),
      deferredUploadDb(syncTempDirOf(localDir), getSyncDbFamily(type_), userId_, dataset_.id, "1",
                       policy_.case_insensitive_compare != 0),
      threadPool(threadPool_), useDedicatedThread(makeDedicatedThread) {
    session.userId = userId;
    session.deviceId = accessInfo.deviceId;
    session.urlPrefix = accessInfo.urlPrefix;
    session.sessionHandle = static_cast<int64_t>(accessInfo.sessionHandle);
    session.serviceTicket = accessInfo.serviceTicket;
}

static void* SyncConfigWorker_ThreadFn(void* arg) {
    SyncConfigImpl* config = static_cast<SyncConfigImpl*>(arg);
    LOG_INFO("%p: This is the primary worker thread.", config);
    config->workerLoop();
    LOG_INFO("%p: Primary worker thread exiting.", config);
    // The loop will not reach its pause point again, so the thread reports itself parked for good.
    // Without this, a blocking Pause() that is already waiting would never be woken.
    MutexAutoLock lock(&config->mutex);
    config->workerLoopPaused = true;
    if (config->worker_loop_wait_for_pause_sem != nullptr) {
        int rc = VPLSem_Post(config->worker_loop_wait_for_pause_sem);
        if (rc != 0 && rc != VPL_ERR_MAX) {
            LOG_ERROR("%p: VPLSem_Post(%p):%d", config, config->worker_loop_wait_for_pause_sem, rc);
        }
    }
    return nullptr;
}

static void* SyncConfigWorker_DeferredUploadThreadFn(void* arg) {
    SyncConfigImpl* config = static_cast<SyncConfigImpl*>(arg);
    LOG_INFO("%p: This is the deferred upload thread.", config);
    config->deferredUploadLoop();
    LOG_INFO("%p: Deferred upload thread exiting", config);
    // The deferred loop may end while the config lives on, so this post can release a Pause() long
    // before any close.
    MutexAutoLock lock(&config->mutex);
    config->deferredUploadLoopPaused = true;
    if (config->deferred_upload_loop_wait_for_pause_sem != nullptr) {
        int rc = VPLSem_Post(config->deferred_upload_loop_wait_for_pause_sem);
        if (rc != 0 && rc != VPL_ERR_MAX) {
            LOG_ERROR("%p: VPLSem_Post(%p):%d", config, config->deferred_upload_loop_wait_for_pause_sem, rc);
        }
    }
    return nullptr;
}

// Builds the object in the order of its dependencies: locks, pool registration, databases, root
// identity, and then the threads. On an error it returns at once and undoes almost nothing;
// SyncConfigImpl_InitOrDelete() stops a started worker, and the destructor releases what the
// markers and open flags show as set up.
int SyncConfigImpl::init(bool allowCreate) {
    int rc = VPLMutex_Init(&mutex);
    if (rc != 0) {
        LOG_WARN("%p: VPLMutex_Init failed: %d", this, rc);
        return rc;
    }
    rc = VPLCond_Init(&cond);
    if (rc != 0) {
        LOG_WARN("%p: VPLCond_Init failed: %d", this, rc);
        return rc;
    }
    for (VPLMutex__t* m : {&lookupMutex, &getStateMutex, &lightQueryMutex}) {
        rc = VPLMutex_Init(m);
        if (rc != 0) {
            LOG_WARN("%p: VPLMutex_Init:%d", this, rc);
            return rc;
        }
    }
    // The semaphore is needed just with a pool. It has to exist before it is registered, as the
    // pool is handed its address.
    if (threadPool != nullptr) {
        rc = VPLSem_Init(&taskCompleteSem, 1, 0);
        if (rc != 0) {
            LOG_WARN("%p: VPLSem_Init:%d", this, rc);
            return rc;
        }
        if (useDedicatedThread) {
            rc = threadPool->RegisterForTaskCompleteNotificationAndAddDedicatedThread(&taskCompleteSem);
            if (rc != 0) {
                LOG_ERROR("%p:RegisterForTaskCompleteNotificationAndAddDedicatedThread:%d", this, rc);
                return rc;
            }
        } else {
            rc = threadPool->RegisterForTaskCompleteNotification(&taskCompleteSem);
            if (rc != 0) {
                LOG_ERROR("%p:RegisterForTaskCompleteNotification:%d", this, rc);
                return rc;
            }
        }
    }
    bool newDatabase = false;
    rc = allowCreate ? localDb.openDbAllowCreate(newDatabase) : localDb.openDbNoCreate();
    if (rc != 0) {
        LOG_WARN("%p: openDb(allowCreate=%d) failed: %d", this, allowCreate, rc);
        return rc;
    }
    // A new database knows nothing of the cloud side, so a scan of it is requested before the
    // worker starts.
    if (newDatabase) {
        vcsScanRequested = true;
    }
    rc = determineSyncTypeMigrateStatus(newDatabase);
    if (rc != 0) {
        LOG_ERROR("%p:determineSyncTypeMigrateStatus:%d", this, rc);
        return rc;
    }
    struct ReadOnlyHandle {
        SyncConfigDb& db;
        bool& open;
        const char* what;
    };
    // These handles come after localDb because opening that one may create the database they read.
    // Each open flag is set right after its own success, so the destructor closes just the handles
    // that were opened.
    for (const ReadOnlyHandle& h : {ReadOnlyHandle{lookupDb, lookupDbOpen, "lookup"},
                                    ReadOnlyHandle{getStateDb, getStateDbOpen, "getState"},
                                    ReadOnlyHandle{lightQueryDb, lightQueryDbOpen, "lightQuery"}}) {
        rc = h.db.openDbReadOnly();
        if (rc != 0) {
            LOG_WARN("%p: openDb (for %s) failed:%d", this, h.what, rc);
            return rc;
        }
        h.open = true;
    }
    // The identity the root check compares with before every pass.
    VPLFS_dir__t rootListing = nullptr;
    VPLFS_stat__t st;
    // A root that cannot be opened or examined is no error here; the identity fields then keep the
    // values they had.
    if (VPLFS_Opendir(localRoot.str().c_str(), &rootListing) == 0) {
        if (VPLFS_DirStat(rootListing, &st) == 0) {
            localRootDevice = st.device;
            localRootInode = st.inode;
        }
        VPLFS_Closedir(&rootListing);
    }
    if (VPLFS_Stat(localDb.dbPath().c_str(), &st) == 0) {
        dbFileInode = st.inode;
    }

    // The worker starts running here, so whatever it uses without a lock must be set up above this
    // line.
    rc = Util_SpawnThread(SyncConfigWorker_ThreadFn, this, kSyncThreadStackSize, 1, &workerThread);
    if (rc != 0) {
        LOG_WARN("%p: Util_SpawnThread failed: %d", this, rc);
        return rc;
    }
    // From here on a failure must stop and join the worker before the object is deleted, and this
    // flag tells SyncConfigImpl_InitOrDelete() to do so.
    workerThreadStarted = true;

    AdminRow admin;
    int adminRc = localDb.admin_get(admin);
    if (adminRc != 0) {
        LOG_ERROR("admin_get:%d", adminRc);
    }
    // A deferred thread is needed for the hybrid type, and for a plain upload whose admin row
    // shows a migration from another sync type. If the admin row could not be read, the second
    // case does not apply.
    if (type == SYNC_TYPE_ONE_WAY_UPLOAD_HYBRID_VIRTUAL_SYNC ||
        (type == SYNC_TYPE_ONE_WAY_UPLOAD && adminRc == 0 && admin.migrate_from_sync_type_exists)) {
        rc = deferredUploadDb.openDbNoCreate();
        if (rc != 0) {
            LOG_ERROR("%p:openDbNoCreate failed:%d", this, rc);
            return rc;
        }
        // The flags are set under the mutex and before the thread is spawned, so its loop finds
        // them in place at its first look. The started flag is taken back when the spawn fails.
        MutexAutoLock lock(&mutex);
        deferredUploadDbOpen = true;
        newDeferredJobsPending = true;
        retryDeferredErrors = true;
        deferredThreadStarted = true;
        rc = Util_SpawnThread(SyncConfigWorker_DeferredUploadThreadFn, this, kSyncThreadStackSize, 1,
                              &deferredThread);
        if (rc != 0) {
            LOG_WARN("%p: Util_SpawnThread failed: %d", this, rc);
            deferredThreadStarted = false;
            return rc;
        }
    }
    // First requests for the fresh worker: upload types look at the local side, download types at
    // the cloud, and two-way types at both, as neither test excludes them.
    if (getSyncDbFamily(type) != SYNC_DB_FAMILY_DOWNLOAD) {
        RequestFullLocalScan();
    }
    if (getSyncDbFamily(type) != SYNC_DB_FAMILY_UPLOAD) {
        ReportPossibleRemoteChange();
    }
    // A failed read of the admin row does not stop the start-up above, but it becomes the result.
    // If it is negative, the caller tears the config down again.
    return adminRc;
}

// Does not stop the threads: the owner has to call RequestClose() and Join() first, since the
// loops use the members released here. It also has to cope with an object whose init() ended
// early, hence the checks of open flags and markers.
SyncConfigImpl::~SyncConfigImpl() {
    struct ReadOnlyHandle {
        VPLMutex__t* mutex;
        SyncConfigDb& db;
        bool& open;
        const char* what;
    };
    for (const ReadOnlyHandle& h : {ReadOnlyHandle{&lookupMutex, lookupDb, lookupDbOpen, "lookupDb"},
                                    ReadOnlyHandle{&getStateMutex, getStateDb, getStateDbOpen, "getStateDb"},
                                    ReadOnlyHandle{&lightQueryMutex, lightQueryDb, lightQueryDbOpen,
                                                   "lightQueryDb"}}) {
        if (!h.open) {
            continue;
        }
        MutexAutoLock lock(h.mutex);
        int rc = h.db.closeDb();
        if (rc != 0) {
            LOG_ERROR("%p: closeDb %s failed:%d", this, h.what, rc);
        }
        h.open = false;
    }
    if (deferredUploadDbOpen) {
        int rc = deferredUploadDb.closeDb();
        if (rc != 0) {
            LOG_ERROR("%p: close deferredUploadDb failed:%d", this, rc);
        }
        deferredUploadDbOpen = false;
    }
    int rc = localDb.closeDb();
    if (rc != 0) {
        LOG_ERROR("%p: closeDb failed: %d", this, rc);
    } else if (purgeOnDestroy) {
        // The directory holds the database, so it is removed just after localDb has closed without
        // error. One that no longer exists is accepted.
        std::string tempDir = localRoot.str() + "/" SYNC_TEMP_DIR;
        std::string spareDir = localRoot.str() + "/" SYNC_TEMP_TO_DELETE_DIR;
        rc = Util_rmRecursive(tempDir, spareDir);
        if (rc != 0 && rc != VPL_ERR_NOENT) {
            LOG_ERROR("%p: Util_rmRecursive(%s,%s) failed:%d", this, tempDir.c_str(), spareDir.c_str(), rc);
        }
    }
    // The marker shows whether init() got as far as creating the semaphore. It is unregistered
    // before it is destroyed, so that the pool does not post to a dead object.
    if (threadPool != nullptr && taskCompleteSem.marker == VPL_SYNC_MARKER_VALID) {
        rc = threadPool->UnregisterForTaskCompleteNotification(&taskCompleteSem);
        if (rc != 0) {
            LOG_ERROR("%p:UnregisterForTaskCompleteNotification:%d", this, rc);
        }
        VPLSem_Destroy(&taskCompleteSem);
    }
    for (VPLMutex__t* m : {&lookupMutex, &getStateMutex, &lightQueryMutex}) {
        if (m->marker == VPL_SYNC_MARKER_VALID) {
            VPLMutex_Destroy(m);
        }
    }
    if (cond.marker == VPL_SYNC_MARKER_VALID) {
        VPLCond_Destroy(&cond);
    }
    // The main mutex goes last, after everything else has been released.
    if (mutex.marker == VPL_SYNC_MARKER_VALID) {
        VPLMutex_Destroy(&mutex);
    }
}

// Picks the class by family, creates the object and lets SyncConfigImpl_InitOrDelete() start it.
// It returns null with errOut set when the parameters are refused, memory runs out or init()
// reports a negative value. The pool stays the caller's property and must outlive the config,
// which unregisters from it in its destructor.
SyncConfig* CreateSyncConfig(uint64_t userId, const VcsDataset& dataset, int type, const SyncPolicy& syncPolicy,
                             const std::string& localDir, const std::string& serverDir,
                             const dataset_access_info& accessInfo, SyncConfigThreadPool* threadPool,
                             bool makeDedicatedThread, SyncConfigEventCallback eventCb, void* callbackContext,
                             int& errOut, bool allowCreateDb, bool vcsDebugLog) {
    ensureThreadLocalsInit();
    errOut = 0;
    // Checked here because getSyncDbFamily() treats a value outside its table as a failed
    // assertion, while a caller's bad argument should come back as an error.
    if (type < 0 || type > SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE) {
        errOut = CCD_ERROR_SYNC_PARAMETER;
        return nullptr;
    }
    SyncConfigImpl* config = nullptr;
    switch (getSyncDbFamily(type)) {
    case SYNC_DB_FAMILY_UPLOAD:
        config = new (std::nothrow)
            SyncConfigOneWayUpImpl(userId, dataset, type, syncPolicy, localDir, serverDir, accessInfo, threadPool,
                                   makeDedicatedThread, eventCb, callbackContext, vcsDebugLog);
        break;
    case SYNC_DB_FAMILY_TWO_WAY:
        // Two-way configs do their transfers without the pool: a pool passed in is logged and
        // nullptr is handed on in its place.
        if (threadPool != nullptr) {
            LOG_ERROR("THREAD_POOL defined but not used!!!!!! %p", threadPool);
        }
        if (accessInfo.fileUrlAccess == nullptr) {
            LOG_ERROR("dataset_access_info.fileUrlAccess cannot be null for a TWO_WAY SyncConfig");
            errOut = CCD_ERROR_SYNC_PARAMETER;
            return nullptr;
        }
        config = new (std::nothrow)
            SyncConfigTwoWayImpl(userId, dataset, type, syncPolicy, localDir, serverDir, accessInfo, nullptr,
                                 makeDedicatedThread, eventCb, callbackContext, vcsDebugLog);
        break;
    case SYNC_DB_FAMILY_DOWNLOAD:
        config = new (std::nothrow)
            SyncConfigOneWayDownImpl(userId, dataset, type, syncPolicy, localDir, serverDir, accessInfo, threadPool,
                                     makeDedicatedThread, eventCb, callbackContext, vcsDebugLog);
        break;
    }
    if (config == nullptr) {
        errOut = CCD_ERROR_OUT_OF_MEMORY;
        return nullptr;
    }
    return SyncConfigImpl_InitOrDelete(config, allowCreateDb, errOut);
}

SyncConfig* SyncConfigImpl_InitOrDelete(SyncConfigImpl* config, bool allowCreateDb, int& errOut) {
    ensureThreadLocalsInit();
    errOut = config->init(allowCreateDb);
    // Just negative values count as failure; with any other value the config is returned and
    // errOut keeps that value.
    if (errOut < 0) {
        // Nothing may run on the object while it is deleted.
        if (config->workerThreadStarted) {
            // The close request must come before the join, because the worker loop would otherwise
            // keep running and Join() would not return.
            config->RequestClose();
            config->Join();
        }
        delete config;
        return nullptr;
    }
    return config;
}

void DestroySyncConfig(SyncConfig* config, bool purge) {
    if (config == nullptr) {
        return;
    }
    // The destructor reads this flag to decide whether the database directory is removed, so it is
    // set before the delete.
    static_cast<SyncConfigImpl*>(config)->setPurgeOnDestroy(purge);
    delete config;
}
