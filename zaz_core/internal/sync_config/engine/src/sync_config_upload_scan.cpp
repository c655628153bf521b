// One-way upload: the worker loop and the full local scan that compares the
// local tree with the history tree and queues what to upload or delete.
#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_set>

#include "ccd_error.h"
#include "log.h"
#include "sync_config_impl.h"
#include "sync_config_listing_prefetch.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

namespace {

constexpr uint32_t kItemsBetweenStopChecks = 250;
// Folders whose first cloud listing page is read ahead during a first scan,
// and how many of those are read at once.
constexpr size_t kListingsReadAhead = 8;
constexpr size_t kListingReaders = 3;

// The root row's version_scanned marks a first scan of this database that
// ran to its end; until then every history row came from cloud listings.
bool firstScanDone(const SyncHistoryTreeRow& root) { return root.version_scanned_exists; }

} // namespace

void SyncConfigOneWayUpImpl::workerLoop() {
    if (checkForPauseStop() != 0) {
        return;
    }
    handleSyncTypeUpMigration();
    {
        // A first scan that never completed (a restart in between) is made
        // again with the cloud listings read.
        SyncHistoryTreeRow root;
        int rc = localDb.syncHistoryTree_get("", "", root);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND || (rc == 0 && !firstScanDone(root))) {
            MutexAutoLock lock(&mutex);
            vcsScanRequested = true;
        }
    }

    uint64_t rootCompId = 0;
    MutexAutoLock lock(&mutex);
    while (true) {
        if (checkForPauseStop() != 0) {
            return;
        }
        if (takeErrorRetryTurn()) {
            lock.UnlockNow();
            applyUploadChanges(true);
            lock.Relock(&mutex);
        }

        if (!reportedLocalChanges.empty()) {
            fullLocalScanRequested = true;
        }
        if (fullLocalScanRequested || uploadScanError || vcsScanRequested) {
            fullLocalScanRequested = false;
            uploadScanError = false;
            reportedLocalChanges.clear();
            bool vcsScan = vcsScanRequested;
            vcsScanRequested = false;
            updateStatusDueToScanRequest();
            lock.UnlockNow();

            bool rootPresent = checkLocalRootPresent();
            if (!rootPresent) {
                // Nothing is scanned while the local root is not the folder
                // this configuration was made for: a missing folder must not
                // read as one whose entries were all deleted.
                MutexAutoLock relock(&mutex);
                uploadScanError = true;
                vcsScanRequested = vcsScanRequested || vcsScan;
            }
            if (rootPresent && rootCompId == 0) {
                UploadChangeLogRow forRoot;
                int rc = getParentCompId(forRoot, rootCompId);
                if (rc == 0) {
                    LOG_INFO("%p: Root created on VCS:%s,%llu", this, serverRoot.str().c_str(),
                             (unsigned long long)rootCompId);
                } else if (rc == CCD_ERROR_SYNC_STOPPING) {
                    return;
                } else if (isTransientError(rc)) {
                    MutexAutoLock relock(&mutex);
                    setErrorTimeout(policy.error_retry_interval);
                    uploadScanError = true;
                    vcsScanRequested = vcsScanRequested || vcsScan;
                } else {
                    LOG_ERROR("%p: Cannot perform upload sync; root cannot be created:%d", this, rc);
                    setErrorRequiringVcsScan(policy.error_retry_interval);
                }
            }
            if (rootPresent && rootCompId != 0) {
                PerformFullLocalScan(vcsScan);
                if (checkForPauseStop() != 0) {
                    return;
                }
            }
        } else {
            lock.UnlockNow();
        }

        ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
        if (rootCompId != 0) {
            applyUploadChanges(false);
            if (checkForPauseStop() != 0) {
                return;
            }
        }
        lock.Relock(&mutex);
        settleIterationStatus();
        if (waitForWork()) {
            return;
        }
    }
}

void SyncConfigOneWayUpImpl::applyUploadChanges(bool retryErrors) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    // A pass whose state database failed (a deletion done in the cloud whose
    // history a rolled-back batch kept, a done row left queued) leaves changes
    // that no later pass would carry out: the local scan, which decides them
    // again from the folder and the history, is made again once errors are
    // retried.
    const uint32_t failedBefore = dbFailures;
    applyUploadRows(retryErrors);
    if (dbFailures != failedBefore) {
        setLocalScanError();
    }
}

void SyncConfigOneWayUpImpl::applyUploadRows(bool retryErrors) {
    ApplyUploadCreateOrUpdate(retryErrors);
    for (bool dirs : {false, true}) {
        if (checkForPauseStop() != 0) {
            return;
        }
        // Deletions only against the folder this configuration was made for;
        // a scan made anew decides what they are once it is back.
        if (!checkLocalRootPresent()) {
            MutexAutoLock lock(&mutex);
            uploadScanError = true;
            return;
        }
        ApplyUploadDeletions(dirs, retryErrors);
    }
}

void SyncConfigOneWayUpImpl::setErrorRequiringVcsScan(uint64_t interval) {
    MutexAutoLock lock(&mutex);
    vcsScanRequested = true;
    setErrorTimeout(interval);
}

int SyncConfigOneWayUpImpl::localDb_uploadChangeLog_add_and_setSyncStatus(
    const std::string& parentPath, const std::string& name, bool isDir, int64_t uploadAction,
    std::optional<uint64_t> compId, std::optional<uint64_t> revision, const std::string& hashValue,
    std::optional<uint64_t> fileSize) {
    return addUploadChange(parentPath, name, isDir, uploadAction, compId, revision, hashValue, fileSize);
}

// Shared by the upload directions.
int SyncConfigImpl::addUploadChange(const std::string& parentPath, const std::string& name, bool isDir,
                                    int64_t uploadAction, std::optional<uint64_t> compId,
                                    std::optional<uint64_t> revision, const std::string& hashValue,
                                    std::optional<uint64_t> fileSize) {
    int rc = localDb.uploadChangeLog_remove(parentPath, name);
    bool replaced = rc == 0;
    if (rc == 0) {
        LOG_INFO("%p: Removed repeat uploadChangeLog(%s,%s)", this, parentPath.c_str(), name.c_str());
    } else if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_ERROR("%p:uploadChangeLog_remove(%s,%s):%d", this, parentPath.c_str(), name.c_str(), rc);
    }
    rc = localDb.uploadChangeLog_add(parentPath, name, isDir, uploadAction, compId, revision, hashValue, fileSize);
    if (rc != 0) {
        LOG_CRITICAL("%p: uploadChangeLog_add(%s, %s) failed: %d", this, parentPath.c_str(), name.c_str(), rc);
        handleDbFailure();
        return rc;
    }
    MutexAutoLock lock(&mutex);
    // A path may have held more than one row: its count is not known.
    uploadRowsChanged(replaced ? std::nullopt : std::optional<int>(1));
    setStatus(SYNC_CONFIG_STATUS_SYNCING);
    return 0;
}

static std::optional<uint64_t> optionalOf(bool exists, uint64_t value) {
    return exists ? std::optional<uint64_t>(value) : std::nullopt;
}

void SyncConfigOneWayUpImpl::addDirDeleteToUploadChangeLog(const SyncHistoryTreeRow& dir) {
    LOG_INFO("%p: Decision UploadDelete dir (%s,%s),compId(%d,%llu)", this, dir.parent_path.c_str(),
             dir.name.c_str(), dir.comp_id_exists, (unsigned long long)dir.comp_id);
    localDb_uploadChangeLog_add_and_setSyncStatus(dir.parent_path, dir.name, dir.is_dir, UPLOAD_ACTION_DELETE,
                                                  optionalOf(dir.comp_id_exists, dir.comp_id), std::nullopt, "",
                                                  std::nullopt);
}

void SyncConfigOneWayUpImpl::addFileDeleteToUploadChangeLog(const SyncHistoryTreeRow& file) {
    ASSERT_OR_DIE(!file.is_dir);
    LOG_INFO("%p: Decision UploadDelete(%s,%s),compid(%d,%llu),rev(%d,%llu)", this, file.parent_path.c_str(),
             file.name.c_str(), file.comp_id_exists, (unsigned long long)file.comp_id, file.revision_exists,
             (unsigned long long)file.revision);
    localDb_uploadChangeLog_add_and_setSyncStatus(file.parent_path, file.name, false, UPLOAD_ACTION_DELETE,
                                                  optionalOf(file.comp_id_exists, file.comp_id),
                                                  optionalOf(file.revision_exists, file.revision), "",
                                                  std::nullopt);
}

void SyncConfigOneWayUpImpl::PerformFullLocalScan(bool initialScan) {
    // Every folder is listed below this checked listing of the root, so no
    // decision comes from a folder that only stood at the root's path.
    VPLFS_dir__t root = nullptr;
    if (!openLocalRoot(root)) {
        MutexAutoLock lock(&mutex);
        uploadScanError = true;
        vcsScanRequested = vcsScanRequested || initialScan;
        return;
    }
    // A scan the local database cuts short, or whose decisions a failed
    // commit lost, is made again once errors are retried: what it did not
    // keep would otherwise wait for the next start, however long the engine
    // runs.
    const uint32_t failedBefore = dbFailures;
    auto cutShort = [&] {
        {
            MutexAutoLock lock(&mutex);
            vcsScanRequested = vcsScanRequested || initialScan;
        }
        setLocalScanError();
    };
    int rc = localDb.uploadChangeLog_clear();
    if (rc != 0) {
        LOG_CRITICAL("%p: uploadChangeLog_clear() failed: %d", this, rc);
        handleDbFailure();
        VPLFS_Closedir(&root);
        cutShort();
        return;
    }
    if (initialScan) {
        LOG_INFO("%p: Server scan requested", this);
    }
    SyncHistoryTreeRow rootRow;
    bool firstScanOfDatabase = localDb.syncHistoryTree_get("", "", rootRow) != 0 || !firstScanDone(rootRow);

    std::vector<RelPath> queue{RelPath()};
    bool initialMode = initialScan;
    uint32_t counter = 0;
    bool rootDeletionsHeld = false;
    ScanEnd end = ScanEnd::Continue;
    std::unique_ptr<CloudListingPrefetch> prefetch;
    if (initialMode) {
        prefetch = std::make_unique<CloudListingPrefetch>(
            [this](const std::string& path, uint64_t compId, VcsGetDirResponse& page) {
                return readFirstListingPage(path, compId, page);
            },
            kListingsReadAhead, kListingReaders);
        listingPrefetch = prefetch.get();
    }
    size_t asked = 1; // the root's listing is read when it is reached
    for (size_t next = 0; next < queue.size() && end == ScanEnd::Continue; next++) {
        RelPath dir = queue[next];
        if (initialMode && next > 0) {
            askListingsAhead(*prefetch, queue, next, asked);
        }
        end = scanLocalDirectory(root, dir, queue, initialMode, firstScanOfDatabase, counter, rootDeletionsHeld);
    }
    listingPrefetch = nullptr;
    prefetch.reset(); // a page still on the way is waited for (a close cancelled it)
    VPLFS_Closedir(&root);
    if (end == ScanEnd::DbFailure) {
        cutShort();
        return; // the open batch stays with this thread's next commit
    }
    if (end == ScanEnd::Continue && firstScanOfDatabase && initialScan && !rootDeletionsHeld) {
        beginDbTransactionOrLog();
        rc = localDb.syncHistoryTree_updateVersionScanned("", "", uint64_t(1));
        if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_updateVersionScanned(root) failed: %d", this, rc);
            handleDbFailure();
        }
    }
    commitDbTransactionOrLog(0, true);
    if (dbFailures != failedBefore) {
        cutShort();
    }
}

// Every folder in the queue at this point was found by a folder scanned
// before, whose cloud listing already recorded the folder's row: its comp id
// there is the one its own scan will list.
void SyncConfigOneWayUpImpl::askListingsAhead(CloudListingPrefetch& prefetch, const std::vector<RelPath>& queue,
                                              size_t from, size_t& asked) {
    asked = std::max(asked, from);
    while (asked < queue.size() && prefetch.room()) {
        const RelPath& dir = queue[asked++];
        SyncHistoryTreeRow own;
        if (localDb.syncHistoryTree_get(getParentRelPath(dir).str(), getEntryName(dir.str()), own) == 0 &&
            own.is_dir && own.comp_id_exists) {
            prefetch.ask(getServerPath(dir).str(), own.comp_id);
        }
    }
}

SyncConfigOneWayUpImpl::ScanEnd SyncConfigOneWayUpImpl::scanLocalDirectory(VPLFS_dir__t root,
                                                                            const RelPath& dir,
                                                                            std::vector<RelPath>& queue,
                                                                            bool& initialMode,
                                                                            bool firstScanOfDatabase,
                                                                            uint32_t& counter,
                                                                            bool& rootDeletionsHeld) {
    const bool isRootDir = dir.str().empty();
    beginDbTransactionOrLog();
    if (counter < kItemsBetweenStopChecks) {
        counter++;
    } else {
        if (checkForPauseStop() != 0) {
            return ScanEnd::Stop;
        }
        counter = 0;
    }
    AbsPath absDir = getAbsPath(localRoot, dir);
    // The folder's rows are read once, after its cloud listing recorded
    // what it found (that listing may hand them over as it leaves them),
    // and serve every entry and the vanished-row pass.
    SyncHistoryFolder history;
    bool historyKnown = false;
    LOG_DEBUG("%p: Scanning %llu:%s (%s). InitialScan:%d", this, (unsigned long long)dataset.id, dir.str().c_str(),
              absDir.str().c_str(), initialMode);
    // Opened before its listing is read, whose files are looked at through
    // it; a folder that cannot be opened is told of once the listing is in.
    VPLFS_dir__t handle = nullptr;
    const int rcOpen = openScanFolder(root, dir, handle);
    auto closeFolder = [&] {
        if (handle != nullptr) {
            VPLFS_Closedir(&handle);
        }
    };

    if (initialMode) {
        if (isRootDir) {
            int rc = GetRootCompId();
            if (rc == -35352 || rc == -35350) {
                LOG_INFO("%p: No root comp id: %d. Initial scan unneeded.", this, rc);
                initialMode = false;
            } else if (rc != 0) {
                LOG_WARN("%p: GetRootCompId (vcs_get_comp_id) failed: %d. Must retry later.", this, rc);
                setErrorRequiringVcsScan(policy.error_retry_interval);
                closeFolder();
                return ScanEnd::Stop;
            }
        }
        if (initialMode) {
            SyncHistoryTreeRow own;
            int rc = localDb.syncHistoryTree_get(getParentRelPath(dir).str(), getEntryName(dir.str()), own);
            if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                LOG_INFO("%p: New local directory found:%s", this, dir.str().c_str());
            } else if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_get(%s,%s):%d", this, own.parent_path.c_str(), own.name.c_str(), rc);
                handleDbFailure();
                closeFolder();
                return ScanEnd::DbFailure;
            } else if (!own.comp_id_exists) {
                // Its cloud folder is unknown: its listing cannot be read.
                LOG_ERROR("%p: comp_id_exists for scan(%s,%s)", this, own.parent_path.c_str(), own.name.c_str());
                LOG_WARN("%p: Skipping the cloud listing of %s: no comp id", this, dir.str().c_str());
            } else if (own.is_dir) {
                NeedDownloadScanRow listing;
                listing.dir_path = dir.str();
                listing.comp_id = own.comp_id;
                initialServerScan(listing, &history, &historyKnown, handle);
            }
        }
    }

    if (rcOpen != 0) {
        logUnlistedFolder(absDir, rcOpen);
        return ScanEnd::Continue;
    }
    int rc = 0;
    if (!historyKnown && !readFolderHistory(dir, history)) {
        VPLFS_Closedir(&handle);
        return ScanEnd::DbFailure;
    }
    std::unordered_set<std::string> seen;
    VPLFS_dirent__t entry;
    while ((rc = VPLFS_Readdir(&handle, &entry)) == 0) {
        std::string name = entry.filename;
        if (!isSyncableEntryName(name)) {
            continue;
        }
        RelPath child = getChild(dir, name);
        AbsPath absChild = getAbsPath(localRoot, child);
        int kind = 0;
        if (!syncableEntryKind(handle, entry, absChild, kind)) {
            continue;
        }
        bool isDir = kind == VPLFS_TYPE_DIR;
        seen.insert(name);
        if (isDir) {
            queue.push_back(child);
        }
        counter++;

        const SyncHistoryTreeRow* known = history.find(name);
        if (known == nullptr) {
            LOG_INFO("%p: Decision UploadCreate (%s,%s), isDir(%d)", this, dir.str().c_str(), name.c_str(), isDir);
            beginDbTransactionOrLog();
            localDb_uploadChangeLog_add_and_setSyncStatus(dir.str(), name, isDir, 1, std::nullopt, std::nullopt, "",
                                                          std::nullopt);
            commitDbTransactionOrLog(0, false);
            continue;
        }
        const SyncHistoryTreeRow& row = *known;
        if (row.is_dir == isDir && isDir) {
            if (!row.comp_id_exists) {
                LOG_WARN("%p: LocalDB entry(%s,%s) has no compId.  Recovering.", this, dir.str().c_str(),
                         name.c_str());
                LOG_INFO("%p: Decision UploadUpdate (%s,%s), isDir(%d)", this, dir.str().c_str(), name.c_str(), 1);
                beginDbTransactionOrLog();
                localDb_uploadChangeLog_add_and_setSyncStatus(dir.str(), name, true, 2, std::nullopt, std::nullopt,
                                                              "", std::nullopt);
                commitDbTransactionOrLog(0, false);
            }
        } else if (row.is_dir == isDir) {
            VPLFS_stat__t st;
            int rcStat = VPLFS_StatAt(handle, entry.filename, &st);
            if (rcStat != 0) {
                if (rcStat == VPL_ERR_NOENT) {
                    LOG_INFO("%p: File (%s) no longer exists", this, absChild.str().c_str());
                } else {
                    LOG_WARN("%p: VPLFS_Stat(%s) failed: %d", this, absChild.str().c_str(), rcStat);
                }
                continue;
            }
            uint64_t knownMtime = row.local_mtime_exists ? row.local_mtime : 0;
            if (static_cast<uint64_t>(st.vpl_mtime) != knownMtime) {
                LOG_INFO("%p: Decision UploadUpdate (%s,%s), isDir(%d), mtime(%llu,%llu)", this, dir.str().c_str(),
                         name.c_str(), 0, (unsigned long long)knownMtime, (unsigned long long)st.vpl_mtime);
                beginDbTransactionOrLog();
                localDb_uploadChangeLog_add_and_setSyncStatus(dir.str(), name, false, 2, std::nullopt, std::nullopt,
                                                              "", std::nullopt);
                commitDbTransactionOrLog(0, false);
            }
        } else {
            LOG_INFO("%p: Decision UploadDelete/UploadCreate file changed to dir (%s,%s),%d,%d", this,
                     dir.str().c_str(), name.c_str(), row.is_dir, row.comp_id_exists);
            beginDbTransactionOrLog();
            localDb_uploadChangeLog_add_and_setSyncStatus(
                dir.str(), name, row.is_dir, UPLOAD_ACTION_DELETE, optionalOf(row.comp_id_exists, row.comp_id),
                row.is_dir ? std::nullopt : optionalOf(row.revision_exists, row.revision), "", std::nullopt);
            // The delete and the create share the path: the create is queued
            // after it, so the log keeps both rows in that order.
            rc = localDb.uploadChangeLog_add(dir.str(), name, isDir, 1, std::nullopt, std::nullopt, "", std::nullopt);
            if (rc != 0) {
                LOG_CRITICAL("%p: uploadChangeLog_add(%s, %s) failed: %d", this, dir.str().c_str(), name.c_str(), rc);
                handleDbFailure();
            }
            commitDbTransactionOrLog(0, false);
        }
    }
    VPLFS_Closedir(&handle);
    if (rc != VPL_ERR_MAX) {
        // A listing cut short says nothing about the entries not read.
        LOG_WARN("%p: VPLFS_Readdir(%s) failed: %d", this, absDir.str().c_str(), rc);
        setLocalScanError();
        return ScanEnd::Continue;
    }

    const std::vector<SyncHistoryTreeRow>& children = history.rows();
    if (isRootDir && firstScanOfDatabase && seen.empty()) {
        bool cloudHoldsEntries = false;
        for (const SyncHistoryTreeRow& child : children) {
            cloudHoldsEntries = cloudHoldsEntries || !isRoot(child);
        }
        if (cloudHoldsEntries) {
            // A new state database over an empty folder (an unmounted disk's
            // mount point, a folder made again): the cloud folder is not
            // emptied to match it.
            LOG_ERROR("%p: Local root empty, cloud folder not; deleting nothing", this);
            setErrorRequiringVcsScan(policy.error_retry_interval);
            rootDeletionsHeld = true;
            return ScanEnd::Continue;
        }
    }
    for (const SyncHistoryTreeRow& child : children) {
        if (isRoot(child)) {
            continue;
        }
        if (seen.count(child.name) != 0) {
            LOG_DEBUG("%p: %s still exists.", this, getRelPath(child).str().c_str());
            continue;
        }
        LOG_DEBUG("%p: %s no longer exists.", this, getRelPath(child).str().c_str());
        beginDbTransactionOrLog();
        if (child.is_dir) {
            addDirDeleteToUploadChangeLog(child);
        } else {
            addFileDeleteToUploadChangeLog(child);
        }
        commitDbTransactionOrLog(0, false);
    }
    return ScanEnd::Continue;
}
