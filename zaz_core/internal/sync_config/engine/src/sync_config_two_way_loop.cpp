// Two-way sync: the worker's cycle (local scan, uploads, remote scan with
// deletions, downloads, staging cleanup, wait), the remaining counts of the
// status, and the sync state of a local path.
#include <algorithm>

#include "ccd_error.h"
#include "db_utils.h"
#include "file_utils.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vpl_fs.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace {

// The sync states of a path the call interface reports.
enum PathState : int {
    kOutsideRoot = 1,
    kInSync = 2,
    kDownloadPending = 4,
    kUploadPending = 6,
    kBothPending = 7,
    kExcluded = 8,
    kUnknown = 9,
};

} // namespace

// ---- the worker loop -----------------------------------------------------------

void SyncConfigTwoWayImpl::cleanupTempMetaFiles() {
    std::string dir = localRoot.str() + "/" SYNC_TEMP_DIR "/tmpQuillet/";
    VPLFS_dir__t handle = nullptr;
    if (VPLFS_Opendir(dir.c_str(), &handle) != 0) {
        return;
    }
    VPLFS_dirent__t entry;
    while (VPLFS_Readdir(&handle, &entry) == 0) {
        if (entry.type != VPLFS_TYPE_FILE) {
            continue;
        }
        std::string name = entry.filename;
        std::string path = dir + name;
        VPLFS_stat__t st;
        size_t dot = name.rfind('.');
        if (VPLFS_Stat(path.c_str(), &st) != 0 || dot == std::string::npos || name.compare(dot + 1, 5, "meta") != 0 ||
            name.size() != dot + 5) {
            continue;
        }
        LOG_INFO("[%p]:Removing orphaned temp metafile %s", this, path.c_str());
        int rc = VPLFile_Delete(path.c_str());
        if (rc != 0 && rc != VPL_ERR_NOENT) {
            LOG_ERROR("[%p]: Fail to delete file %s: %d", this, path.c_str(), rc);
        }
    }
    VPLFS_Closedir(&handle);
}

void SyncConfigTwoWayImpl::setDownloadScanErrorAndRetryLater() {
    MutexAutoLock lock(&mutex);
    setDownloadScanError(true);
    setErrorTimeout(policy.error_retry_interval);
}

int SyncConfigTwoWayImpl::resolveRootCompId(uint64_t& compId) {
    compId = 0;
    SyncHistoryTreeRow root;
    int rc = localDb.syncHistoryTree_get("", "", root);
    if (rc == 0 && root.comp_id_exists) {
        compId = root.comp_id;
        return 0;
    }
    if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_CRITICAL("%p: syncHistoryTree_getEntry() failed: %d", this, rc);
        handleDbFailure();
        return rc;
    }
    return createRootFolderOnVcs(compId);
}

void SyncConfigTwoWayImpl::workerLoop() {
    if (checkForPauseStop() != 0) {
        return;
    }
    cleanupTempMetaFiles();
    removeStaleTempDownloads();

    MutexAutoLock lock(&mutex);
    uint64_t rootCompId = 0;
    uint64_t stagingWake = VPLTIME_INVALID;
    while (true) {
        if (checkForPauseStop() != 0) {
            return;
        }
        // While the local root is not the folder this configuration was made
        // for, nothing is scanned, made or deleted on either side: the
        // requests wait as errors for the retry, which checks the root again.
        lock.UnlockNow();
        bool rootPresent = checkLocalRootPresent();
        lock.Relock(&mutex);
        if (!rootPresent) {
            if (fullLocalScanRequested || !reportedLocalChanges.empty()) {
                uploadScanError = true;
            }
            if (downloadScanRequested || possibleRemoteChange || datasetVersionCheckError) {
                downloadScanError = true;
            }
            fullLocalScanRequested = false;
            reportedLocalChanges.clear();
            downloadScanRequested = false;
            possibleRemoteChange = false;
            datasetVersionCheckError = false;
            setStatus(SYNC_CONFIG_STATUS_DONE);
            if (waitForWork()) {
                return;
            }
            continue;
        }
        // The change logs are counted at most once a cycle; the scans keep
        // the counts up to date as they queue.
        uploadRows = -1;
        downloadRows = -1;

        if (takeErrorRetryTurn()) {
            lock.UnlockNow();
            ApplyUploadChangeLog(1);
            ApplyDownloadChangeLog(1);
            ApplyDownloadChangeLog(2);
            ApplyUploadChangeLog(0);
            ApplyDownloadChangeLog(0);
            lock.Relock(&mutex);
        }

        if (!reportedLocalChanges.empty()) {
            fullLocalScanRequested = true;
        }
        if (fullLocalScanRequested || uploadScanError) {
            fullLocalScanRequested = false;
            uploadScanError = false;
            reportedLocalChanges.clear();
            lock.UnlockNow();
            if (rootCompId == 0) {
                uint64_t compId = 0;
                int rc = resolveRootCompId(compId);
                if (rc == 0) {
                    LOG_INFO("Root created on VCS:%s,%llu", serverRoot.str().c_str(), (unsigned long long)compId);
                    rootCompId = compId;
                } else if (isTransientError(rc)) {
                    MutexAutoLock retry(&mutex);
                    setErrorTimeout(policy.error_retry_interval);
                    uploadScanError = true;
                } else if (rc == CCD_ERROR_SYNC_STOPPING) {
                    // The config stops while the root is being made: nothing
                    // failed, and the stop check below ends the cycle.
                    LOG_INFO("Root creation ended by the stop");
                } else {
                    LOG_ERROR("Cannot perform upload sync -- root cannot be created:%d", rc);
                    setDownloadScanErrorAndRetryLater();
                }
            }
            if (rootCompId != 0) {
                PerformFullLocalScan();
                if (checkForPauseStop() != 0) {
                    return;
                }
            }
        } else {
            lock.UnlockNow();
        }

        ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
        if (rootCompId != 0) {
            ApplyUploadChangeLog(0);
            if (checkForPauseStop() != 0) {
                return;
            }
        }

        lock.Relock(&mutex);
        bool pending = isRemoteScanPending();
        if (!pending && (possibleRemoteChange || datasetVersionCheckError)) {
            possibleRemoteChange = false;
            datasetVersionCheckError = false;
            lock.UnlockNow();
            if (checkDatasetVersionChanged(pending) == CCD_ERROR_SYNC_STOPPING) {
                return;
            }
            lock.Relock(&mutex);
        }
        bool downloadsAllowed = false;
        if (pending) {
            possibleRemoteChange = false;
            datasetVersionCheckError = false;
            setDownloadScanRequested(false);
            setDownloadScanError(false);
            lock.UnlockNow();
            int rc = enqueueRootToNeedDownloadScan();
            if (rc == 0) {
                ScanRemoteChangesAndApplyDeletes();
                if (checkForPauseStop() != 0) {
                    return;
                }
                // Only a scan that ended without a remote-scan error lets
                // the downloads run.
                MutexAutoLock scanned(&mutex);
                downloadsAllowed = !downloadScanError;
            } else if (rc == CCD_ERROR_SYNC_STOPPING) {
                return;
            } else if (isTransientError(rc)) {
                setDownloadScanErrorAndRetryLater();
            } else if (rc == -35352 || rc == -35350) {
                LOG_WARN("%p: No SyncConfig root(%s):%d -- nothing to download", this, serverRoot.str().c_str(), rc);
            } else {
                LOG_ERROR("%p: Unexpected error getting compId for sync config root:%d", this, rc);
            }
        } else {
            lock.UnlockNow();
        }

        ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
        if (downloadsAllowed) {
            ApplyDownloadChangeLog(0);
            if (checkForPauseStop() != 0) {
                return;
            }
        }

        // The staging area's pass is part of the cycle: the cycle's status
        // settles only once its deletions are over, so that a caller never
        // sees the configuration at rest while a staged file is still going
        // with its metadata file.
        stagingWake = VPLTIME_INVALID;
        if (type == SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE) {
            archiveStorageStagingAreaCleanup(stagingWake);
        }

        lock.Relock(&mutex);
        updateUploadsRemaining();
        updateDownloadsRemaining();
        settleIterationStatus();

        while (!checkForWorkToDo()) {
            ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
            if (checkForPauseStop() != 0) {
                return;
            }
            uint64_t timeout = getTimeoutUntilNextRetryErrors();
            if (stagingWake != VPLTIME_INVALID) {
                uint64_t now = VPLTime_GetMonotonicTime();
                uint64_t untilStaging = stagingWake > now ? stagingWake - now : 0;
                timeout = timeout == VPLTIME_INVALID ? untilStaging : std::min(timeout, untilStaging);
                stagingWake = VPLTIME_INVALID;
            }
            LOG_DEBUG("timeout (%llu) next_error_processing_timestamp(%llu)", (unsigned long long)timeout,
                      (unsigned long long)next_error_processing_timestamp);
            int rc = VPLCond_TimedWait(&cond, &mutex, timeout);
            if (rc < 0 && rc != VPL_ERR_TIMEOUT) {
                LOG_WARN("%p: VPLCond_TimedWait failed: %d", this, rc);
            }
            if (type == SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE) {
                lock.UnlockNow();
                archiveStorageStagingAreaCleanup(stagingWake);
                lock.Relock(&mutex);
            }
            if (checkForPauseStop() != 0) {
                return;
            }
        }
    }
}

// ---- flags and counts --------------------------------------------------------------

void SyncConfigTwoWayImpl::setDownloadScanRequested(bool requested) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    downloadScanRequested = requested;
    setStatus(workerStatus);
}

void SyncConfigTwoWayImpl::setDownloadScanError(bool error) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    downloadScanError = error;
    setStatus(workerStatus);
}

bool SyncConfigTwoWayImpl::isRemoteScanPending() {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    return downloadScanRequested || downloadScanError;
}

uint32_t SyncConfigTwoWayImpl::remainingCountOf(uint64_t count) {
    if (count > UINT32_MAX) {
        LOG_WARN("Count exceeds u32 max!");
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(count);
}

uint32_t SyncConfigTwoWayImpl::updateUploadsRemaining() {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    if (uploadRows < 0) {
        uint64_t count = 0;
        int rc = localDb.uploadChangeLog_getRowCount(count);
        if (rc != 0) {
            LOG_CRITICAL("%p: uploadChangeLog_getRowCount:%d", this, rc);
            handleDbFailure();
            return uploadsRemaining;
        }
        uploadRows = static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX));
    }
    uploadsRemaining = remainingCountOf(static_cast<uint64_t>(uploadRows));
    setStatus(workerStatus);
    return uploadsRemaining;
}

uint32_t SyncConfigTwoWayImpl::updateDownloadsRemaining() {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    if (downloadRows < 0) {
        uint64_t count = 0;
        int rc = localDb.downloadChangeLog_getRowCount(count);
        if (rc != 0) {
            LOG_CRITICAL("%p: downloadChangeLog_getRowCount:%d", this, rc);
            handleDbFailure();
            return downloadsRemaining;
        }
        downloadRows = static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX));
    }
    downloadsRemaining = remainingCountOf(static_cast<uint64_t>(downloadRows));
    setStatus(workerStatus);
    return downloadsRemaining;
}

void SyncConfigTwoWayImpl::uploadRowsChanged(std::optional<int> delta) {
    uploadRows = delta && uploadRows >= 0 ? std::max<int64_t>(0, uploadRows + *delta) : -1;
    updateUploadsRemaining();
}

void SyncConfigTwoWayImpl::downloadRowsChanged(std::optional<int> delta) {
    downloadRows = delta && downloadRows >= 0 ? std::max<int64_t>(0, downloadRows + *delta) : -1;
    updateDownloadsRemaining();
}

// ---- the sync state of a path ---------------------------------------------------------

bool SyncConfigTwoWayImpl::reportedChangeMatches(const std::string& relPath) {
    MutexAutoLock lock(&mutex);
    for (const std::string& reported : reportedLocalChanges) {
        std::string path = caseFoldIfNeeded(reported);
        // The path itself, or something below it (anything, for the root).
        if (path == relPath || relPath.empty() ||
            (path.size() > relPath.size() && path.compare(0, relPath.size(), relPath) == 0 &&
             path[relPath.size()] == '/')) {
            return true;
        }
    }
    return false;
}

int SyncConfigTwoWayImpl::GetSyncStateForPath(const std::string& absPath, int& state) {
    uint64_t datasetId = 0;
    bool isSyncRoot = false;
    return GetSyncStateForPath(absPath, state, datasetId, isSyncRoot);
}

int SyncConfigTwoWayImpl::GetSyncStateForPath(const std::string& absPath, int& state, uint64_t& datasetId,
                                              bool& isSyncRoot) {
    isSyncRoot = false;
    state = kUnknown;
    std::string path;
    Util_CleanupPath(absPath.c_str(), path);
    path = caseFoldIfNeeded(path);
    const std::string& root = policy.case_insensitive_compare ? localRootCaseFolded.str() : localRoot.str();
    std::string rel;
    if (path == root) {
        isSyncRoot = true;
    } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        rel = path.substr(root.size() + 1);
    } else {
        state = kOutsideRoot;
        return 0;
    }
    datasetId = dataset.id;

    size_t slash = rel.rfind('/');
    std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (!isSyncRoot) {
        std::string temp = caseFoldIfNeeded(SYNC_TEMP_DIR);
        bool inTemp = parent == temp || (parent.size() > temp.size() && parent.compare(0, temp.size(), temp) == 0 &&
                                         parent[temp.size()] == '/');
        if (!isSyncableEntryName(name) || inTemp) {
            state = kExcluded;
            return 0;
        }
    }

    MutexAutoLock dbLock(&getStateMutex);
    if (!getStateDbOpen) {
        LOG_ERROR("getStateDB not init");
        return CCD_ERROR_NOT_RUNNING;
    }
    auto failed = [&](const char* query, int rc) {
        LOG_CRITICAL("%p: getStateDb.%s(%s, %s) failed: %d", this, query, parent.c_str(), name.c_str(), rc);
        handleDbFailure();
        return 0;
    };
    // A pending upload: a queued row, or a reported change not scanned yet.
    auto uploadPending = [&](bool& pendingUp) {
        UploadChangeLogRow up;
        int rc = getStateDb.uploadChangeLog_getState(parent, name, up);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            return rc;
        }
        pendingUp = rc == 0 || reportedChangeMatches(rel);
        return 0;
    };

    DownloadChangeLogRow down;
    int rc = getStateDb.downloadChangeLog_getState(parent, name, down);
    if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        return failed("downloadChangeLog_getState", rc);
    }
    bool pendingUp = false;
    if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
        rc = uploadPending(pendingUp);
        if (rc != 0) {
            return failed("uploadChangeLog_getState", rc);
        }
        if (pendingUp) {
            state = kUploadPending;
            return 0;
        }
        SyncHistoryTreeRow row;
        rc = getStateDb.syncHistoryTree_get(parent, name, row);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            return failed("syncHistoryTree_get", rc);
        }
        state = rc == 0 ? kInSync : kUnknown;
        return 0;
    }
    // Both sides folded when case-insensitive: the same rule as otherwise.
    bool itself = caseFoldIfNeeded(down.parent_path) == parent && caseFoldIfNeeded(down.name) == name;
    if (itself && !down.is_dir) {
        state = kDownloadPending;
        return 0;
    }
    rc = uploadPending(pendingUp);
    if (rc != 0) {
        return failed("uploadChangeLog_getState", rc);
    }
    state = pendingUp ? kBothPending : kDownloadPending;
    return 0;
}
