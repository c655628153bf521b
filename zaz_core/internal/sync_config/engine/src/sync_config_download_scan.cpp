// One-way download: the worker loop, the dataset version check and the
// breadth-first walk over the cloud folders that queues what changed.
#include <sys/stat.h>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vcs_ops.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

namespace {

constexpr size_t kMaxNameBytes = 255;

// The listing answers that mean the folder cannot be read (it is gone).
bool unreadableFolder(int rc) { return rc == -35352 || rc == -35324 || rc == -35316; }

} // namespace

void SyncConfigOneWayDownImpl::workerLoop() {
    if (checkForPauseStop() != 0) {
        return;
    }
    handleSyncTypeDownMigration();
    if (allowLocalFSUpdate(type)) {
        removeStaleTempDownloads();
    }

    MutexAutoLock lock(&mutex);
    while (true) {
        if (checkForPauseStop() != 0) {
            return;
        }
        // Nothing is scanned, fetched or deleted while the local root is not
        // the folder this configuration was made for; the retry comes back.
        lock.UnlockNow();
        bool rootPresent = checkLocalRootPresent();
        lock.Relock(&mutex);
        if (rootPresent) {
            if (takeErrorRetryTurn()) {
                lock.UnlockNow();
                ApplyDownloadChangeLog(1);
                ApplyDownloadChangeLog(2);
                lock.Relock(&mutex);
            }

            bool scan = downloadScanRequested || downloadScanError;
            if (!scan && (possibleRemoteChange || datasetVersionCheckError)) {
                possibleRemoteChange = false;
                datasetVersionCheckError = false;
                lock.UnlockNow();
                if (checkDatasetVersionChanged(scan) == CCD_ERROR_SYNC_STOPPING) {
                    return;
                }
                lock.Relock(&mutex);
            }
            if (scan) {
                possibleRemoteChange = false;
                datasetVersionCheckError = false;
                downloadScanRequested = false;
                downloadScanError = false;
                lock.UnlockNow();
                int rc = enqueueRootToNeedDownloadScan();
                if (rc == 0) {
                    ScanRemoteChanges();
                    if (checkForPauseStop() != 0) {
                        return;
                    }
                } else if (rc == CCD_ERROR_SYNC_STOPPING) {
                    return;
                } else if (isTransientError(rc)) {
                    setDownloadScanErrorLocked();
                } else if (rc == -35352 || rc == -35350) {
                    LOG_WARN("%p: No SyncConfig root(%s):%d -- nothing to download", this, serverRoot.str().c_str(),
                             rc);
                } else {
                    LOG_ERROR("%p: Unexpected error getting compId for sync config root:%d", this, rc);
                }
            } else {
                lock.UnlockNow();
            }

            ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
            ApplyDownloadChangeLog(0);
            if (checkForPauseStop() != 0) {
                return;
            }
            lock.Relock(&mutex);
            settleIterationStatus();
        }
        if (waitForWork()) {
            return;
        }
    }
}

int SyncConfigImpl::checkDatasetVersionChanged(bool& versionChanged) {
    versionChanged = false;
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    uint64_t version = 0;
    int rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_get_dataset_info(session, request, dataset, vcsDebugLog, version);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        return rc;
    }
    if (rc != 0 && isTransientError(rc)) {
        LOG_WARN("%p: Transient error: vcs_get_dataset_info returned %d", this, rc);
        MutexAutoLock lock(&mutex);
        datasetVersionCheckError = true;
        setErrorTimeout(policy.error_retry_interval);
        return rc;
    }
    if (rc != 0) {
        LOG_ERROR("%p: Unexpected: vcs_get_dataset_info returned %d for %llu", this, rc,
                  (unsigned long long)dataset.id);
        return rc;
    }
    MutexAutoLock lock(&mutex);
    if (version == lastDatasetVersion) {
        LOG_INFO("%p: dataset version is still %llu; skipping scan.", this, (unsigned long long)version);
        return 0;
    }
    if (version < lastDatasetVersion) {
        LOG_ERROR("%p: dataset version went backward %llu->%llu!", this, (unsigned long long)lastDatasetVersion,
                  (unsigned long long)version);
    }
    LOG_INFO("%p: dataset version changed %llu->%llu; performing scan.", this, (unsigned long long)lastDatasetVersion,
             (unsigned long long)version);
    lastDatasetVersion = version;
    versionChanged = true;
    return 0;
}

int SyncConfigImpl::enqueueRootToNeedDownloadScan() {
    uint64_t compId = 0;
    int rc = fetchRootCompId(compId);
    if (rc != 0) {
        return rc;
    }
    // The scan walks the folders recorded here: one that cannot be recorded
    // (the database failing) would leave it nothing to walk, and the new
    // dataset version would count as seen. It is tried again later, as a
    // service that failed for now.
    if (localDb_needDownloadScan_add("", compId) != 0) {
        return CCD_ERROR_TRANSIENT;
    }
    return 0;
}

bool SyncConfigImpl::acceptRemoteName(const std::string& dir, const std::string& name) {
    if (name.size() <= kMaxNameBytes && Util_IsSafePathComponent(name) && isSyncableEntryName(name)) {
        return true;
    }
    if (skippedRemoteNames.insert(dir + '\0' + name).second) {
        LOG_WARN("%p: Skipping cloud entry \"%s\" in \"%s\": not a usable local name", this,
                 Util_ReplaceInvalidUtf8(name).c_str(), dir.c_str());
    }
    return false;
}

void SyncConfigOneWayDownImpl::ScanRemoteChanges() {
    // What a folder's listing decides is kept in the state database: a
    // failure of it loses some of that, and the dataset's new version must
    // not count as seen. The folder stays queued and the scan is made again
    // once errors are retried.
    const uint32_t failedBefore = dbFailures;
    while (true) {
        NeedDownloadScanRow queued;
        int rc = localDb.needDownloadScan_get(queued);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            break;
        }
        if (rc != 0) {
            LOG_CRITICAL("%p: needDownloadScan_get() failed: %d", this, rc);
            handleDbFailure();
            break;
        }
        if (scanOneDirectory(queued) == ListingOutcome::Stop || dbFailures != failedBefore) {
            break;
        }
        beginDbTransactionOrLog();
        rc = localDb.needDownloadScan_remove(queued.row_id);
        if (rc != 0) {
            LOG_CRITICAL("%p: needDownloadScan_remove(%llu) failed: %d", this, (unsigned long long)queued.row_id, rc);
            handleDbFailure();
            break;
        }
        commitDbTransactionOrLog(0, false);
    }
    commitDbTransactionOrLog(0, true);
    if (dbFailures != failedBefore) {
        setDownloadScanErrorLocked();
    }
}

SyncConfigOneWayDownImpl::ListingOutcome SyncConfigOneWayDownImpl::scanOneDirectory(
    const NeedDownloadScanRow& queued) {
    const uint32_t failedBefore = dbFailures;
    RelPath dir(queued.dir_path);
    ServerPath serverPath = getServerPath(dir);
    auto dbFailed = [&](int) {
        handleDbFailure();
        return false;
    };

    auto onPage = [&](const VcsGetDirResponse& listing) {
        int rc = 0;
        uint64_t version = listing.currentDirVersion;
        for (const VcsFileEntry& file : listing.files) {
            if (!acceptRemoteName(dir.str(), file.name)) {
                continue;
            }
            uint64_t c = file.compId;
            uint64_t r = file.latestRevision.revision;
            uint64_t m = file.lastChangedNanoSecs;
            bool v = !file.latestRevision.noVQR;
            RelPath child = getChild(dir, file.name);
            SyncHistoryTreeRow row;
            beginDbTransactionOrLog();
            rc = localDb.syncHistoryTree_get(dir.str(), file.name, row);
            bool queueGet = false;
            if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                uint64_t localMtime = 0;
                std::string local;
                // Only a compare policy reads the local file (and resolves its path).
                if (policy.file_compare_policy != 0 && localPathOf(child, local) &&
                    checkIfLocalFileMatches(AbsPath(local), file, localMtime) == 1) {
                    LOG_INFO("%p: Skipping download for \"%s\". local file(time:%llu) matches VCS.", this,
                             child.str().c_str(), (unsigned long long)localMtime);
                    SyncHistoryTreeRow adopted;
                    fillHistoryRowFromVcsEntry(file, dir, version, localMtime, adopted);
                    rc = localDb.syncHistoryTree_add(adopted);
                    if (rc != 0) {
                        LOG_CRITICAL("%p: syncHistoryTree_add(%s) failed: %d", this, child.str().c_str(), rc);
                        return dbFailed(rc);
                    }
                } else {
                    SyncHistoryTreeRow added;
                    added.parent_path = dir.str();
                    added.name = file.name;
                    added.comp_id = c;
                    added.comp_id_exists = true;
                    added.last_seen_in_version = version;
                    added.last_seen_in_version_exists = true;
                    added.is_on_vqr = v;
                    rc = localDb.syncHistoryTree_add(added);
                    if (rc != 0) {
                        LOG_CRITICAL("%p: syncHistoryTree_add(%s, %s) failed: %d", this, dir.str().c_str(),
                                     file.name.c_str(), rc);
                        return dbFailed(rc);
                    }
                    LOG_INFO("%p: Decision DownloadFile (%s,%s),compId(%llu),rev(%llu),mtime(%llu),isOnVqr(%d)", this,
                             dir.str().c_str(), file.name.c_str(), (unsigned long long)c, (unsigned long long)r,
                             (unsigned long long)m, v);
                    queueGet = true;
                }
            } else if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_get(%s, %s) failed: %d", this, dir.str().c_str(), file.name.c_str(),
                             rc);
                return dbFailed(rc);
            } else {
                uint64_t hc = row.comp_id_exists ? row.comp_id : 0;
                uint64_t hr = row.revision_exists ? row.revision : 0;
                rc = localDb.syncHistoryTree_updateLastSeenInVersion(dir.str(), file.name, version);
                if (rc != 0) {
                    LOG_CRITICAL("%p: syncHistoryTree_updateLastSeenInVersion(%s, %s) failed: %d", this,
                                 dir.str().c_str(), file.name.c_str(), rc);
                    return dbFailed(rc);
                }
                if (hc != c || hr != r) {
                    LOG_INFO("%p: Decision DownloadFile (%s,%s),compId(%llu,%llu),rev(%llu,%llu),mtime(%llu),"
                             "isOnVqr(%d)",
                             this, dir.str().c_str(), file.name.c_str(), (unsigned long long)hc,
                             (unsigned long long)c, (unsigned long long)hr, (unsigned long long)r,
                             (unsigned long long)m, v);
                    queueGet = true;
                } else if (row.is_on_vqr != v) {
                    LOG_INFO("%p: Updating is_on_vqr for \"%s\" (%d->%d)", this, child.str().c_str(), row.is_on_vqr,
                             v);
                    SyncHistoryTreeRow updated;
                    fillHistoryRowFromVcsEntry(file, dir, version, row.local_mtime, updated);
                    updated.local_mtime_exists = row.local_mtime_exists;
                    rc = localDb.syncHistoryTree_add(updated);
                    if (rc != 0) {
                        LOG_CRITICAL("%p: syncHistoryTree_add(%s) failed: %d", this, child.str().c_str(), rc);
                        return dbFailed(rc);
                    }
                }
            }
            if (queueGet) {
                rc = localDb_downloadChangeLog_add_and_setSyncStatus(dir.str(), file.name, false, DOWNLOAD_ACTION_GET,
                                                                     c, r, m, v, "", std::nullopt);
                if (rc != 0) {
                    LOG_CRITICAL("%p: downloadChangeLog_add(%s, %s) failed: %d", this, dir.str().c_str(),
                                 file.name.c_str(), rc);
                    return dbFailed(rc);
                }
            }
            commitDbTransactionOrLog(0, false);
        }

        for (const VcsDirEntry& sub : listing.dirs) {
            if (!acceptRemoteName(dir.str(), sub.name)) {
                continue;
            }
            RelPath child = getChild(dir, sub.name);
            SyncHistoryTreeRow row;
            bool isNew = false;
            beginDbTransactionOrLog();
            rc = recordCloudFolderEntry(dir, sub, version, isNew, row);
            if (rc != 0) {
                return dbFailed(rc);
            }
            bool queueChild = isNew;
            if (isNew) {
                setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
                std::string local;
                bool safe = localPathOf(child, local);
                LOG_INFO("%p: ACTION DOWN mkdir %s compId(%llu)", this, getAbsPath(localRoot, child).str().c_str(),
                         (unsigned long long)sub.compId);
                if (allowLocalFSUpdate(type)) {
                    int rcMk = safe ? Util_CreatePathEx(local.c_str(), 1, 0) : VPL_ERR_INVALID;
                    if (rcMk != 0) {
                        LOG_WARN("%p: Util_CreateDir(%s) failed: %d", this, local.c_str(), rcMk);
                    }
                }
            } else {
                uint64_t vs = row.version_scanned_exists ? row.version_scanned : 0;
                if (vs < sub.version) {
                    LOG_DEBUG("%p: Previous version_scanned=%llu, now=%llu; adding %s to needDownloadScan", this,
                              (unsigned long long)vs, (unsigned long long)sub.version, child.str().c_str());
                    queueChild = true;
                }
            }
            if (queueChild) {
                rc = localDb.needDownloadScan_add(child.str(), sub.compId);
                if (rc != 0) {
                    LOG_CRITICAL("needDownloadScan_add(%s) failed: %d", child.str().c_str(), rc);
                    return dbFailed(rc);
                }
            }
            commitDbTransactionOrLog(0, false);
        }

        return true;
    };
    CloudListing read = readCloudFolder(serverPath, queued.comp_id, onPage);
    int rc = read.rc;
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        return ListingOutcome::Stop;
    }
    if (rc != 0 && isTransientError(rc)) {
        LOG_WARN("%p: Transient error: vcs_read_folder(%s) failed: %d", this, serverPath.str().c_str(), rc);
        setDownloadScanErrorLocked();
        return ListingOutcome::Stop;
    }
    if (rc != 0 && unreadableFolder(rc)) {
        // A folder that cannot be listed is not known to be empty: taking
        // it so would delete every local child. The sync root is tried
        // again at the next retry; a subfolder is dropped and its parent
        // listed again, where an absent folder is seen by omission.
        LOG_WARN("%p: Problem reading vcs path(%d):\"%s\", deleting nothing", this, rc, serverPath.str().c_str());
        setDownloadScanErrorLocked();
        if (dir.str().empty()) {
            return ListingOutcome::Stop;
        }
        RelPath parent = getParentRelPath(dir);
        beginDbTransactionOrLog();
        int rcParent = localDb.syncHistoryTree_updateVersionScanned(getParentRelPath(parent).str(),
                                                                    getEntryName(parent.str()), uint64_t(0));
        if (rcParent != 0 && rcParent != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_CRITICAL("%p: syncHistoryTree_updateVersionScanned(%s) failed: %d", this, parent.str().c_str(),
                         rcParent);
            handleDbFailure();
        }
        commitDbTransactionOrLog(0, false);
        return ListingOutcome::Drop;
    }
    if (rc != 0) {
        LOG_ERROR("%p: Unexpected error: vcs_read_folder(%s) failed: %d", this, serverPath.str().c_str(), rc);
        setDownloadScanErrorLocked();
        return ListingOutcome::Stop;
    }
    if (read.aborted || !read.complete) {
        return ListingOutcome::Drop;
    }
    uint64_t version = read.version;
    uint64_t firstVersion = read.firstVersion;

    // Deletions, only from a listing that stayed at one version throughout.
    if (version != firstVersion) {
        LOG_INFO("%p: Version of %s changed while listing (%llu->%llu); listing it again later", this,
                 serverPath.str().c_str(), (unsigned long long)firstVersion, (unsigned long long)version);
        return ListingOutcome::Drop;
    }
    // A listing whose record a failed write cut short, or rolled back in
    // part (rows not marked seen in it), tells nothing of what is gone.
    if (dbFailures != failedBefore) {
        return ListingOutcome::Drop;
    }
    std::vector<SyncHistoryTreeRow> children;
    rc = localDb.syncHistoryTree_getChildren(dir.str(), children);
    if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_CRITICAL("%p: syncHistoryTree_getChildren:%d, %s", this, rc, dir.str().c_str());
        handleDbFailure();
    }
    for (const SyncHistoryTreeRow& child : children) {
        if (isRoot(child) || (child.last_seen_in_version_exists && child.last_seen_in_version >= version)) {
            continue;
        }
        LOG_INFO("%p: Decision DownloadDelete (%s,%s),compId(%llu),rev(%llu),mtime(%llu),isOnVqr(%d)", this,
                 child.parent_path.c_str(), child.name.c_str(), (unsigned long long)child.comp_id,
                 (unsigned long long)child.revision, (unsigned long long)child.local_mtime, child.is_on_vqr);
        beginDbTransactionOrLog();
        rc = localDb_downloadChangeLog_add_and_setSyncStatus(child.parent_path, child.name, child.is_dir,
                                                             DOWNLOAD_ACTION_DELETE, child.comp_id, child.revision,
                                                             child.local_mtime, child.is_on_vqr, "", std::nullopt);
        if (rc != 0) {
            LOG_CRITICAL("%p: downloadChangeLog_add(%s, %s) failed: %d", this, dir.str().c_str(), child.name.c_str(),
                         rc);
            handleDbFailure();
        }
        commitDbTransactionOrLog(0, false);
    }

    SyncHistoryTreeRow own;
    rc = localDb_syncHistoryTree_getByRelPath(dir, own);
    if (rc != 0) {
        LOG_ERROR("%p: syncHistoryTree_getEntry(%s) failed: %d", this, dir.str().c_str(), rc);
        handleDbFailure();
    } else if (!own.version_scanned_exists && allowLocalFSUpdate(type)) {
        std::string local;
        VPLFS_dir__t handle = nullptr;
        int rcOpen = localPathOf(dir, local) ? VPLFS_Opendir(local.c_str(), &handle) : VPL_ERR_INVALID;
        if (rcOpen != 0) {
            LOG_ERROR("%p: VPLFS_Opendir(%s) failed: %d", this, local.c_str(), rcOpen);
            return ListingOutcome::Drop;
        }
        VPLFS_dirent__t entry;
        while (VPLFS_Readdir(&handle, &entry) == 0) {
            std::string name = entry.filename;
            if (!isSyncableEntryName(name)) {
                continue;
            }
            SyncHistoryTreeRow known;
            int rcGet = localDb.syncHistoryTree_get(dir.str(), name, known);
            bool isDir = entry.type == VPLFS_TYPE_DIR;
            if (rcGet == 0 && known.is_dir == isDir && (isDir || entry.type == VPLFS_TYPE_FILE)) {
                continue;
            }
            if (rcGet != 0 && rcGet != CCD_ERROR_SYNC_DB_NOT_FOUND) {
                // Unknown whether it is ours: keep it.
                continue;
            }
            std::string path = local + "/" + name;
            LOG_INFO("%p: ACTION DOWN Delete %s", this, path.c_str());
            int rcRm = Util_rmRecursive(path, getToDeleteDir().str());
            if (rcRm != 0) {
                LOG_WARN("%p: Util_rmRecursive(%s,%s):%d", this, path.c_str(), getToDeleteDir().str().c_str(), rcRm);
            }
        }
        VPLFS_Closedir(&handle);
    }

    // Nor is a folder whose decisions were not all kept scanned at this
    // version.
    if (dbFailures != failedBefore) {
        return ListingOutcome::Drop;
    }
    beginDbTransactionOrLog();
    rc = localDb.syncHistoryTree_updateVersionScanned(getParentRelPath(dir).str(), getEntryName(dir.str()), version);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_updateVersionScanned(%s) failed: %d", this, dir.str().c_str(), rc);
        handleDbFailure();
    }
    commitDbTransactionOrLog(0, false);
    return ListingOutcome::Done;
}
