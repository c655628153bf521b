// Path types, the per-thread batched transaction, the lookups other threads
// call, and the check that the local root is still the one the
// configuration was made for.
#include <pthread.h>
#include <sys/stat.h>

#include <new>
#include <set>
#include <string_view>

#include "ccd_error.h"
#include "db_utils.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "vpl_fs.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vpl_trace.h"

AbsPath::AbsPath(std::string path) : path_(std::move(path)) {
    if (!path_.empty() && path_.back() == '/') {
        FAILED_ASSERT("path[path.size()-1] != '/'");
    }
}

RelPath::RelPath(std::string path) : path_(std::move(path)) {
    if (!path_.empty() && path_.front() == '/') {
        FAILED_ASSERT("<path[0]> (%c) != <'/'> (%c)", path_.front(), '/');
    }
    if (!path_.empty() && path_.back() == '/') {
        FAILED_ASSERT("<path[path.size()-1]> (%c) != <'/'> (%c)", path_.back(), '/');
    }
}

ServerPath::ServerPath(std::string path) : path_(std::move(path)) {
    if (!path_.empty() && path_.front() == '/') {
        FAILED_ASSERT("path[0] != '/'");
    }
    if (!path_.empty() && path_.back() == '/') {
        FAILED_ASSERT("path[path.size()-1] != '/'");
    }
}

RelPath getChild(const RelPath& parent, const std::string& entryName) {
    if (entryName.empty()) {
        FAILED_ASSERT("entryName.size() != 0");
    }
    return RelPath(parent.str().empty() ? entryName : parent.str() + "/" + entryName);
}

AbsPath getAbsPath(const AbsPath& localRoot, const RelPath& path) {
    return path.str().empty() ? localRoot : AbsPath(localRoot.str() + "/" + path.str());
}

RelPath getParentRelPath(const RelPath& path) { return RelPath(Util_GetParentPath(path.str())); }

std::string getEntryName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

template <typename Row> static RelPath relPathOfRow(const Row& row) {
    if (row.name.empty()) {
        FAILED_ASSERT("entry.name.size() != 0");
    }
    return RelPath(row.parent_path.empty() ? row.name : row.parent_path + "/" + row.name);
}

RelPath getRelPath(const SyncHistoryTreeRow& row) { return relPathOfRow(row); }
RelPath getRelPath(const DownloadChangeLogRow& row) { return relPathOfRow(row); }
RelPath getRelPath(const UploadChangeLogRow& row) { return relPathOfRow(row); }
RelPath getRelPath(const DeferredUploadJobSetRow& row) { return relPathOfRow(row); }

bool isRoot(const SyncHistoryTreeRow& row) {
    if (!row.name.empty()) {
        return false;
    }
    ASSERT_OR_DIE(row.is_dir);
    if (!row.parent_path.empty()) {
        FAILED_ASSERT("Unexpected parent_path \"%s\"", row.parent_path.c_str());
    }
    return true;
}

void dropAncestorRows(const RelPath& path, std::vector<SyncHistoryTreeRow>& rows) {
    std::erase_if(rows, [&](const SyncHistoryTreeRow& row) {
        std::string prefix = getRelPath(row).str() + "/";
        return path.str().compare(0, prefix.size(), prefix) == 0;
    });
}

AbsPath SyncConfigImpl::getSyncTempDir() const { return AbsPath(localRoot.str() + "/" SYNC_TEMP_DIR); }

AbsPath SyncConfigImpl::getToDeleteDir() const { return AbsPath(getSyncTempDir().str() + "/to_delete"); }

AbsPath SyncConfigImpl::getTempDownloadPath(uint64_t compId, uint64_t revision) const {
    return AbsPath(getSyncTempDir().str() + "/tmpDown" + std::to_string(compId) + "_" + std::to_string(revision));
}

void SyncConfigImpl::removeStaleTempDownloads() {
    // Every fetched file a queued row may still copy back keeps its name.
    std::set<std::string> named;
    uint64_t maxRowId = 0;
    if (localDb.downloadChangeLog_getMaxRowId(maxRowId) != 0) {
        return;
    }
    for (int mode = 0; mode < 3; mode++) {
        uint64_t after = 0;
        DownloadChangeLogRow row;
        while ((mode == 0   ? localDb.downloadChangeLog_getAfterRowId(after, row)
                : mode == 1 ? localDb.downloadChangeLog_getErrDownloadAfterRowId(after, maxRowId, row)
                            : localDb.downloadChangeLog_getErrCopybackAfterRowId(after, maxRowId, row)) == 0) {
            after = row.row_id;
            named.insert(Util_GetFileName(getTempDownloadPath(row.comp_id, row.revision).str()));
        }
    }
    std::string tempDir = getSyncTempDir().str();
    VPLFS_dir__t dir = nullptr;
    if (VPLFS_Opendir(tempDir.c_str(), &dir) != 0) {
        return;
    }
    static constexpr std::string_view kPrefix = "tmpDown";
    VPLFS_dirent__t entry;
    while (VPLFS_Readdir(&dir, &entry) == 0) {
        std::string name = entry.filename;
        if (entry.type != VPLFS_TYPE_FILE || name.compare(0, kPrefix.size(), kPrefix) != 0 || named.count(name) != 0) {
            continue;
        }
        std::string path = tempDir + "/" + name;
        int rc = VPLFile_Delete(path.c_str());
        LOG_INFO("%p: Removed stale temporary download %s:%d", this, path.c_str(), rc);
    }
    VPLFS_Closedir(&dir);
}

AbsPath SyncConfigImpl::getTouchTimestampPath() const {
    return AbsPath(getSyncTempDir().str() + "/touch_timestamp");
}

ServerPath SyncConfigImpl::getServerPath(const RelPath& path) const {
    if (path.str().empty()) {
        return serverRoot;
    }
    if (serverRoot.str().empty()) {
        return ServerPath(path.str());
    }
    return ServerPath(serverRoot.str() + "/" + path.str());
}

ServerPath SyncConfigImpl::getServerPathOfRow(const UploadChangeLogRow& row) const {
    return getServerPath(getRelPath(row));
}

int SyncConfigImpl::localDb_syncHistoryTree_getByRelPath(const RelPath& path, SyncHistoryTreeRow& out) {
    return localDb.syncHistoryTree_get(getParentRelPath(path).str(), getEntryName(path.str()), out);
}

int SyncConfigImpl::setRootCompId(uint64_t compId) {
    SyncHistoryTreeRow root;
    root.is_dir = true;
    root.comp_id = compId;
    root.comp_id_exists = true;
    int rc = localDb.syncHistoryTree_add(root);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_add failed for sync config root: %d", this, rc);
        handleDbFailure();
    }
    return rc;
}

int SyncConfigImpl::localDb_needDownloadScan_add(const std::string& dirPath, uint64_t compId) {
    int rc = localDb.needDownloadScan_add(dirPath, compId);
    if (rc < 0) {
        LOG_CRITICAL("%p: needDownloadScan_add(%s, %llu) failed: %d", this, dirPath.c_str(),
                     (unsigned long long)compId, rc);
        handleDbFailure();
    }
    return rc < 0 ? rc : 0;
}

void SyncConfigImpl::handleDbFailure() {
    dbFailures++;
    LOG_CRITICAL("%p: Local database failure.  If this problem persists, please delete \"%s\".", this,
                 getSyncTempDir().str().c_str());
}

// ---- the batched transaction of each thread --------------------------------

namespace {

struct TransactionState {
    bool inTransaction = false;
    uint32_t changes = 0;
    uint64_t bytes = 0;
    bool held = false; // only a forced commit commits
};

pthread_key_t transactionKey;
bool transactionKeyMade = false;

void freeTransactionState(void* state) { delete static_cast<TransactionState*>(state); }

constexpr uint32_t kChangesPerCommit = 10;
constexpr uint64_t kBytesPerCommit = 0x200000;

// The calling thread's state; a thread that cannot keep one works on a
// fresh state for this call only.
struct ThreadTransaction {
    TransactionState* state = nullptr;
    TransactionState local;
    ThreadTransaction() {
        if (transactionKeyMade) {
            state = static_cast<TransactionState*>(pthread_getspecific(transactionKey));
            if (state == nullptr) {
                state = new (std::nothrow) TransactionState;
                if (state != nullptr) {
                    int rc = pthread_setspecific(transactionKey, state);
                    if (rc != 0) {
                        LOG_CRITICAL("pthread_setspecific failed: %d", rc);
                        delete state;
                        state = nullptr;
                    }
                }
            }
        }
        if (state == nullptr) {
            state = &local;
        }
    }
};

} // namespace

void privCreateTransactionCounterGlobalKey() {
    int rc = pthread_key_create(&transactionKey, freeTransactionState);
    if (rc != 0) {
        LOG_CRITICAL("pthread_key_create failed: %d", rc);
        return;
    }
    transactionKeyMade = true;
}

int SyncConfigImpl::beginDbTransaction() {
    ThreadTransaction t;
    if (t.state->inTransaction) {
        return 0;
    }
    LOG_INFO("%p: begin DB transaction", this);
    int rc = localDb.beginTransaction();
    if (rc != 0) {
        LOG_CRITICAL("%p: beginTransaction:%d", this, rc);
        return rc;
    }
    t.state->inTransaction = true;
    return 0;
}

int SyncConfigImpl::commitDbTransaction(uint64_t bytes, bool force) {
    ThreadTransaction t;
    TransactionState& s = *t.state;
    if (!s.inTransaction) {
        return 0;
    }
    s.changes++;
    s.bytes += bytes;
    if (!force && (s.held || (s.changes < kChangesPerCommit && s.bytes < kBytesPerCommit))) {
        return 0;
    }
    bool held = s.held;
    LOG_INFO("%p: commit to DB (forceCommit=%d, numChanges=%u, numBytes=%llu)", this, force, s.changes,
             (unsigned long long)s.bytes);
    int rc = localDb.commitTransaction();
    if (rc != 0) {
        LOG_CRITICAL("%p: commitTransaction:%d - %d", this, rc, s.changes);
        dbFailures++;
        // A commit that failed for a full disk or an I/O error was already
        // rolled back by SQLite; the rollback then finds no transaction.
        int rcRollback = localDb.rollbackTransaction();
        if (rcRollback != 0 && localDb.inTransaction()) {
            LOG_CRITICAL("%p: rollbackTransaction:%d", this, rcRollback);
            return rc;
        }
        s = TransactionState();
        s.held = held;
        return rc;
    }
    s = TransactionState();
    s.held = held;
    return 0;
}

void SyncConfigImpl::holdDbCommits(bool hold) {
    ThreadTransaction t;
    t.state->held = hold;
}

void SyncConfigImpl::beginDbTransactionOrLog() {
    int rc = beginDbTransaction();
    if (rc != 0) {
        LOG_ERROR("beginDbTransaction:%d", rc);
    }
}

void SyncConfigImpl::commitDbTransactionOrLog(uint64_t bytes, bool force) {
    int rc = commitDbTransaction(bytes, force);
    if (rc != 0) {
        LOG_ERROR("commitDbTransaction:%d", rc);
    }
}

// ---- lookups ----------------------------------------------------------------

int SyncConfigImpl::LookupComponentByPath(const std::string& relPath, uint64_t& compId, uint64_t& revision,
                                          bool& isOnVqr) {
    compId = 0;
    revision = 0;
    isOnVqr = false;
    MutexAutoLock lock(&lookupMutex);
    if (!lookupDbOpen) {
        LOG_ERROR("dblookup not init");
        return CCD_ERROR_NOT_RUNNING;
    }
    SyncHistoryTreeRow row;
    int rc = lookupDb.syncHistoryTree_get(Util_GetParentPath(relPath), Util_GetFileName(relPath), row);
    if (rc != 0) {
        if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_ERROR("lookup(%s):%d", relPath.c_str(), rc);
        }
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
    if (row.is_dir) {
        LOG_WARN("is_dir(%s)", relPath.c_str());
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
    if (!row.comp_id_exists || !row.revision_exists) {
        LOG_WARN("Missing fields(%s), (%d, %d)", relPath.c_str(), row.comp_id_exists, row.revision_exists);
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
    compId = row.comp_id;
    revision = row.revision;
    isOnVqr = row.is_on_vqr;
    return 0;
}

int SyncConfigImpl::LookupAbsPath(uint64_t compId, uint64_t revision, std::string& absPath, uint64_t& localMtime,
                                  std::string& hash) {
    absPath.clear();
    localMtime = 0;
    MutexAutoLock lock(&lookupMutex);
    if (!lookupDbOpen) {
        LOG_ERROR("lookupDb not init");
        return CCD_ERROR_NOT_RUNNING;
    }
    SyncHistoryTreeRow row;
    int rc = lookupDb.syncHistoryTree_getByCompId(compId, row);
    if (rc != 0) {
        LOG_WARN("syncHistoryTree_getByCompId(%llu):%d", (unsigned long long)compId, rc);
        return rc;
    }
    if (!row.comp_id_exists || !row.revision_exists || row.is_dir) {
        LOG_WARN("Entry not currently servable:(%llu):%d,%d,%d,%s,%s)", (unsigned long long)compId,
                 row.comp_id_exists, row.revision_exists, row.is_dir, row.parent_path.c_str(), row.name.c_str());
        return CCD_ERROR_NOT_SERVABLE;
    }
    if (revision < row.revision) {
        LOG_WARN("Asked for obsolete revision:(%llu,%s,%s):%llu < %llu", (unsigned long long)compId,
                 row.parent_path.c_str(), row.name.c_str(), (unsigned long long)revision,
                 (unsigned long long)row.revision);
        return CCD_ERROR_OBSOLETE_REVISION;
    }
    if (revision > row.revision) {
        LOG_WARN("Asked for newer revision than we can serve:(%llu,%s,%s):%llu > %llu", (unsigned long long)compId,
                 row.parent_path.c_str(), row.name.c_str(), (unsigned long long)revision,
                 (unsigned long long)row.revision);
        return CCD_ERROR_NOT_SERVABLE;
    }
    absPath = getAbsPath(localRoot, getRelPath(row)).str();
    if (row.local_mtime_exists) {
        localMtime = row.local_mtime;
    }
    if (!row.hash_value.empty()) {
        hash = row.hash_value;
    }
    return 0;
}

// ---- the root check -----------------------------------------------------------

bool SyncConfigImpl::openLocalRoot(VPLFS_dir__t& root) {
    root = nullptr;
    // The state database is looked up below the open folder, not by its
    // path: both must belong to the folder that was listed.
    const std::string& dbPath = localDb.dbPath();
    const std::string prefix = localRoot.str() + "/";
    const std::string dbInRoot =
        dbPath.compare(0, prefix.size(), prefix) == 0 ? dbPath.substr(prefix.size()) : dbPath;
    VPLFS_stat__t own;
    VPLFS_stat__t db;
    uint64_t device = 0;
    uint64_t inode = 0;
    {
        MutexAutoLock lock(&mutex);
        device = localRootDevice;
        inode = localRootInode;
    }
    bool present = VPLFS_Opendir(localRoot.str().c_str(), &root) == 0 && VPLFS_DirStat(root, &own) == 0 &&
                   own.type == VPLFS_TYPE_DIR && VPLFS_StatAt(root, dbInRoot.c_str(), &db) == 0 &&
                   db.type == VPLFS_TYPE_FILE && db.inode == dbFileInode && db.device == own.device;
    if (present && device == 0 && inode == 0) {
        // The root's identity could not be read when the configuration was
        // made (its listing failed then): the folder that holds this
        // configuration's own state database is its root from now on.
        MutexAutoLock lock(&mutex);
        localRootDevice = device = own.device;
        localRootInode = inode = own.inode;
    }
    present = present && own.device == device && own.inode == inode;
    if (!present && root != nullptr) {
        VPLFS_Closedir(&root);
    }
    MutexAutoLock lock(&mutex);
    if (present) {
        localRootUnavailableLogged = false;
        return true;
    }
    if (!localRootUnavailableLogged) {
        LOG_ERROR("%p: Local root unavailable", this);
        localRootUnavailableLogged = true;
    }
    setErrorTimeout(policy.error_retry_interval);
    updateStatusWorkerLoop(workerStatus, true, workerWorkToDo, uploadsRemaining, downloadsRemaining,
                           isRemoteScanPending());
    return false;
}

bool SyncConfigImpl::checkLocalRootPresent() {
    VPLFS_dir__t root = nullptr;
    if (!openLocalRoot(root)) {
        return false;
    }
    VPLFS_Closedir(&root);
    return true;
}

int SyncConfigImpl::openScanFolder(VPLFS_dir__t root, const RelPath& dir, VPLFS_dir__t& folder) {
    folder = nullptr;
    VPLFS_dir__t at = nullptr;
    int rc = VPLFS_OpendirAt(root, ".", &at);
    const std::string& path = dir.str();
    for (size_t start = 0; rc == 0 && start < path.size();) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        std::string name = path.substr(start, end - start);
        start = end + 1;
        VPLFS_dir__t child = nullptr;
        rc = VPLFS_OpendirAt(at, name.c_str(), &child);
        VPLFS_Closedir(&at);
        at = child;
        VPLFS_stat__t st;
        if (rc == 0 && (rc = VPLFS_DirStat(at, &st)) == 0 && st.device != localRootDevice) {
            rc = VPL_ERR_XDEV;
        }
    }
    if (rc != 0) {
        if (at != nullptr) {
            VPLFS_Closedir(&at);
        }
        return rc;
    }
    folder = at;
    return 0;
}

void SyncConfigImpl::logUnlistedFolder(const AbsPath& dir, int rc) {
    if (rc == VPL_ERR_NOENT) {
        LOG_INFO("%p: Directory (%s) no longer exists", this, dir.str().c_str());
    } else if (rc == VPL_ERR_XDEV) {
        // A mount below the root, or one that came and went: what it holds
        // is neither uploaded nor taken as deleted.
        LOG_ERROR("%p: Not scanning %s: another device than the local root's", this, dir.str().c_str());
        setLocalScanError();
    } else {
        LOG_WARN("%p: VPLFS_Opendir(%s) failed: %d", this, dir.str().c_str(), rc);
    }
}

void SyncConfigImpl::setLocalScanError() {
    MutexAutoLock lock(&mutex);
    uploadScanError = true;
    setErrorTimeout(policy.error_retry_interval);
}

// ---- names and rows -------------------------------------------------------------

std::string SyncConfigImpl::caseFoldIfNeeded(const std::string& name) const {
    return policy.case_insensitive_compare ? Util_UTF8CaseFoldString(name.c_str()) : name;
}

bool SyncConfigImpl::isSyncableEntryName(const std::string& name) const {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    std::string folded = caseFoldIfNeeded(name);
    for (const char* reserved : {SYNC_TEMP_DIR, SYNC_TEMP_TO_DELETE_DIR, "desktop.ini"}) {
        if (folded == caseFoldIfNeeded(reserved)) {
            return false;
        }
    }
    return name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

bool SyncConfigImpl::syncableEntryKind(VPLFS_dir__t dir, const VPLFS_dirent__t& entry, const AbsPath& path,
                                       int& kind) {
    kind = entry.type;
    if (kind == VPLFS_TYPE_FILE || kind == VPLFS_TYPE_DIR) {
        return true;
    }
    VPLFS_stat__t st;
    int rc = VPLFS_StatAt(dir, entry.filename, &st);
    if (rc != 0 || st.isSymLink || st.type == VPLFS_TYPE_OTHER) {
        LOG_INFO("%p: Skipping %s: %s", this, path.str().c_str(),
                 rc != 0 ? "cannot stat" : st.isSymLink ? "a symbolic link" : "not a file or folder");
        return false;
    }
    kind = st.type;
    return true;
}

bool SyncConfigImpl::readFolderHistory(const RelPath& dir, SyncHistoryFolder& history) {
    int rc = history.read(localDb, dir.str());
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_get(%s) failed: %d", this, dir.str().c_str(), rc);
        handleDbFailure();
        return false;
    }
    return true;
}

int SyncConfigImpl::localDb_downloadChangeLog_add_and_setSyncStatus(
    const std::string& parentPath, const std::string& name, bool isDir, int64_t downloadAction, uint64_t compId,
    uint64_t revision, uint64_t clientReportedMtime, bool isOnVqr, const std::string& hashValue,
    std::optional<uint64_t> fileSize) {
    int rc = localDb.downloadChangeLog_remove(parentPath, name);
    bool replaced = rc == 0;
    if (rc == 0) {
        LOG_INFO("%p: Removed repeat downloadChangeLog(%s,%s)", this, parentPath.c_str(), name.c_str());
    } else if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_ERROR("%p:downloadChangeLog_remove(%s,%s):%d", this, parentPath.c_str(), name.c_str(), rc);
    }
    rc = localDb.downloadChangeLog_add(parentPath, name, isDir, downloadAction, compId, revision, clientReportedMtime,
                                       isOnVqr, hashValue, fileSize);
    MutexAutoLock lock(&mutex);
    downloadRowsChanged(rc == 0 ? std::optional<int>(replaced ? 0 : 1) : std::optional<int>(replaced ? -1 : 0));
    setStatus(SYNC_CONFIG_STATUS_SYNCING);
    return rc;
}

void SyncConfigImpl::uploadRowsChanged(std::optional<int>) { updateUploadsRemaining(); }

void SyncConfigImpl::downloadRowsChanged(std::optional<int>) { updateDownloadsRemaining(); }

bool SyncConfigImpl::localPathOf(const RelPath& path, std::string& out) const {
    if (path.str().empty()) {
        out = localRoot.str();
        return true;
    }
    return Util_JoinPathSafe(localRoot.str(), path.str(), out) == 0;
}

// ---- cloud entries and local files ------------------------------------------------

int SyncConfigImpl::checkIfLocalFileMatches(const AbsPath& localPath, const VcsFileEntry& entry, uint64_t& localMtime,
                                            VPLFS_dir__t folder, const char* name)
{
    switch (policy.file_compare_policy) {
    case 0:
        return 0;
    case 1: {
        if (entry.lastChangedNanoSecs != 0 || entry.createDateNanoSecs != 0) {
            return 0;
        }
        VPLFS_stat__t st;
        int rc = folder != nullptr ? VPLFS_StatAt(folder, name, &st) : VPLFS_Stat(localPath.str().c_str(), &st);
        if (rc != 0) {
            LOG_INFO("%p: Unable to stat \"%s\": %d", this, localPath.str().c_str(), rc);
            return 0;
        }
        if (st.type == VPLFS_TYPE_DIR) {
            return 0;
        }
        localMtime = st.vpl_mtime;
        return static_cast<uint64_t>(st.size) == entry.latestRevision.size ? 1 : 0;
    }
    default:
        FAILED_ASSERT("Unhandled: %d", policy.file_compare_policy);
        return 0;
    }
}

void SyncConfigImpl::fillHistoryRowFromVcsEntry(const VcsFileEntry& entry, const RelPath& parent,
                                                uint64_t lastSeenInVersion, uint64_t localMtime,
                                                SyncHistoryTreeRow& out) const {
    out.clear();
    out.parent_path = parent.str();
    out.name = entry.name;
    out.is_dir = false;
    out.comp_id = entry.compId;
    out.comp_id_exists = true;
    out.revision = entry.latestRevision.revision;
    out.revision_exists = true;
    out.local_mtime = localMtime;
    out.local_mtime_exists = true;
    out.last_seen_in_version = lastSeenInVersion;
    out.last_seen_in_version_exists = true;
    out.is_on_vqr = !entry.latestRevision.noVQR;
}
