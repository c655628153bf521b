// The status record reported to the owner, and the one timer for failed work.
#include "ccd_error.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vpl_time.h"
#include "vpl_trace.h"

#define ASSERT_LOCKED() ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex))

SyncConfigEvent SyncConfigImpl::newEvent(int eventType) {
    SyncConfigEvent event;
    event.type = eventType;
    event.sender = this;
    event.callbackContext = callbackContext;
    event.userId = userId;
    event.datasetId = dataset.id;
    return event;
}

int SyncConfigImpl::GetStatus(int& status, bool& hasError, bool& workToDo, uint32_t& uploads, uint32_t& downloads,
                              bool& remoteScanPending) {
    MutexAutoLock lock(&mutex);
    checkForWorkToDo();
    status = reportedStatus;
    hasError = reportedHasError;
    workToDo = reportedWorkToDo;
    uploads = reportedUploadsRemaining;
    downloads = reportedDownloadsRemaining;
    remoteScanPending = reportedRemoteScanPending;
    return 0;
}

void SyncConfigImpl::setStatus(int status) {
    ASSERT_LOCKED();
    updateStatusWorkerLoop(status, hasRetryErrors(), hasWorkToDo(), uploadsRemaining, downloadsRemaining,
                           isRemoteScanPending());
}

void SyncConfigImpl::setStatusLocked(int status) {
    MutexAutoLock lock(&mutex);
    setStatus(status);
}

void SyncConfigImpl::updateStatusDueToScanRequest() {
    ASSERT_LOCKED();
    if (workerStatus != SYNC_CONFIG_STATUS_SYNCING) {
        setStatus(SYNC_CONFIG_STATUS_SCANNING);
    }
}

bool SyncConfigImpl::checkForWorkToDo() {
    ASSERT_LOCKED();
    bool workToDo = hasWorkToDo();
    updateStatusWorkerLoop(workerStatus, workerHasError, workToDo, uploadsRemaining, downloadsRemaining,
                           isRemoteScanPending());
    return workToDo;
}

void SyncConfigImpl::updateStatusWorkerLoop(int status, bool hasError, bool workToDo, uint32_t uploads,
                                            uint32_t downloads, bool remoteScanPending) {
    ASSERT_LOCKED();
    workerStatus = status;
    workerHasError = hasError;
    workerWorkToDo = workToDo;
    if (!deferredThreadStarted) {
        updateStatusHelper(status, hasError, workToDo, uploads, downloads, remoteScanPending);
    } else {
        calcDeferredUploadLoopStatus(localDb);
    }
}

void SyncConfigImpl::calcDeferredUploadLoopStatus(SyncConfigDb& db) {
    DeferredUploadJobSetRow row;
    bool pending = false;
    uint64_t after = 0;
    // The first job without errors.
    while (db.deferredUploadJobSet_getAfterRowId(after, row) == 0) {
        if (row.error_count == 0) {
            pending = true;
            break;
        }
        after = row.row_id;
    }
    bool failed = db.deferredUploadJobSet_getErrAfterRowId(0, INT64_MAX, row) == 0;
    MutexAutoLock lock(&mutex);
    deferredHasPendingJobs = pending;
    deferredHasFailedJobs = failed;
    updateStatusDeferredLoop();
}

void SyncConfigImpl::updateStatusDeferredLoop() {
    ASSERT_LOCKED();
    updateStatusHelper(deferredHasPendingJobs ? SYNC_CONFIG_STATUS_SYNCING : workerStatus,
                       workerHasError || deferredHasFailedJobs, workerWorkToDo || deferredHasPendingJobs, 0, 0,
                       false);
}

void SyncConfigImpl::updateStatusHelper(int status, bool hasError, bool workToDo, uint32_t uploads,
                                        uint32_t downloads, bool remoteScanPending) {
    ASSERT_LOCKED();
    if (status == reportedStatus && hasError == reportedHasError && workToDo == reportedWorkToDo &&
        uploads == reportedUploadsRemaining && downloads == reportedDownloadsRemaining &&
        remoteScanPending == reportedRemoteScanPending) {
        return;
    }
    if (eventCb != nullptr) {
        SyncConfigEvent event = newEvent(SYNC_CONFIG_EVENT_STATUS_CHANGE);
        SyncConfigEvent::StatusChange& c = event.statusChange;
        c.newStatus = status;
        c.newHasError = hasError;
        c.newWorkToDo = workToDo;
        c.oldStatus = reportedStatus;
        c.oldHasError = reportedHasError;
        c.oldWorkToDo = reportedWorkToDo;
        c.newUploadsRemaining = uploads;
        c.newDownloadsRemaining = downloads;
        c.newRemoteScanPending = remoteScanPending;
        c.oldUploadsRemaining = reportedUploadsRemaining;
        c.oldDownloadsRemaining = reportedDownloadsRemaining;
        c.oldRemoteScanPending = reportedRemoteScanPending;
        eventCb(event);
    }
    LOG_INFO("%p: Updating (status,hasEr,workToDo,UpRmn,DlRmn,RmtScnPnd) from (%d,%d,%d,%d,%d,%d) to "
             "(%d,%d,%d,%d,%d,%d)",
             this, reportedStatus, reportedHasError, reportedWorkToDo, reportedUploadsRemaining,
             reportedDownloadsRemaining, reportedRemoteScanPending, status, hasError, workToDo, uploads, downloads,
             remoteScanPending);
    reportedStatus = status;
    reportedHasError = hasError;
    reportedWorkToDo = workToDo;
    reportedUploadsRemaining = uploads;
    reportedDownloadsRemaining = downloads;
    reportedRemoteScanPending = remoteScanPending;
}

bool SyncConfigImpl::hasRetryErrors() {
    ASSERT_LOCKED();
    return next_error_processing_timestamp != VPLTIME_INVALID;
}

bool SyncConfigImpl::hasScanToDo() {
    ASSERT_LOCKED();
    return fullLocalScanRequested || possibleRemoteChange || downloadScanRequested || !reportedLocalChanges.empty();
}

bool SyncConfigImpl::hasWorkToDo() {
    ASSERT_LOCKED();
    return hasScanToDo() || isTimeToRetryErrors();
}

bool SyncConfigImpl::isTimeToRetryErrors() {
    ASSERT_LOCKED();
    return getTimeoutUntilNextRetryErrors() == 0;
}

uint64_t SyncConfigImpl::getTimeoutUntilNextRetryErrors() {
    ASSERT_LOCKED();
    if (next_error_processing_timestamp == VPLTIME_INVALID) {
        return VPLTIME_INVALID;
    }
    uint64_t target = next_error_processing_timestamp;
    if (forcedErrorRetryTime != VPLTIME_INVALID && forcedErrorRetryTime < target) {
        target = forcedErrorRetryTime;
    }
    uint64_t now = VPLTime_GetMonotonicTime();
    return target > now ? target - now : 0;
}

void SyncConfigImpl::setErrorTimeout(uint64_t waitDuration) {
    ASSERT_LOCKED();
    if (waitDuration == VPLTIME_INVALID) {
        FAILED_ASSERT("waitDuration != VPLTIME_INVALID");
    }
    uint64_t t = VPLTime_GetMonotonicTime() + waitDuration;
    if (next_error_processing_timestamp == VPLTIME_INVALID || next_error_processing_timestamp < t) {
        next_error_processing_timestamp = t;
    }
}

void SyncConfigImpl::setDownloadScanErrorLocked() {
    MutexAutoLock lock(&mutex);
    downloadScanError = true;
    setErrorTimeout(policy.error_retry_interval);
}

void SyncConfigImpl::clearErrorRetryIfNoErrorsRemain() {
    ASSERT_LOCKED();
    if (datasetVersionCheckError) {
        LOG_INFO("%p: A dataset version check error remains.", this);
        return;
    }
    if (downloadScanError) {
        LOG_INFO("%p: A download scan error remains.", this);
        return;
    }
    if (uploadScanError) {
        LOG_INFO("%p: An upload scan error remains.", this);
        return;
    }
    SyncDbFamily family = getSyncDbFamily(type);
    if (family == SYNC_DB_FAMILY_UPLOAD && vcsScanRequested) {
        LOG_INFO("%p: An error requiring a VCS scan remains.", this);
        return;
    }
    if (family != SYNC_DB_FAMILY_UPLOAD) {
        DownloadChangeLogRow row;
        int rc = localDb.downloadChangeLog_getErrDownload(INT64_MAX, row);
        if (rc == 0) {
            LOG_INFO("%p: At least one download error remains: %llu,%llu,%s,%s", this,
                     (unsigned long long)row.comp_id, (unsigned long long)row.revision, row.parent_path.c_str(),
                     row.name.c_str());
            return;
        }
        if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_ERROR("%p: downloadChangeLog_getErrDownload failed: %d", this, rc);
            return;
        }
        rc = localDb.downloadChangeLog_getErrCopyback(INT64_MAX, row);
        if (rc == 0) {
            LOG_INFO("%p: At least one copyback error remains: %llu,%llu,%s,%s", this,
                     (unsigned long long)row.comp_id, (unsigned long long)row.revision, row.parent_path.c_str(),
                     row.name.c_str());
            return;
        }
        if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_ERROR("%p: downloadChangeLog_getErrCopyback failed: %d", this, rc);
            return;
        }
    }
    if (family != SYNC_DB_FAMILY_DOWNLOAD) {
        UploadChangeLogRow row;
        int rc = localDb.uploadChangeLog_getErr(INT64_MAX, row);
        if (rc == 0) {
            LOG_INFO("%p: At least one upload error remains: %llu,%llu,%s,%s", this,
                     (unsigned long long)row.comp_id, (unsigned long long)row.revision, row.parent_path.c_str(),
                     row.name.c_str());
            return;
        }
        if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_ERROR("%p: uploadChangeLog_getErr failed: %d", this, rc);
            return;
        }
    }
    LOG_INFO("%p: No errors remain.", this);
    next_error_processing_timestamp = VPLTIME_INVALID;
    forcedErrorRetryTime = VPLTIME_INVALID;
}

static int historyKind(bool isDelete, bool isDir, bool isNewFile) {
    if (isDir) {
        return isDelete ? SYNC_HISTORY_DIR_DELETED : SYNC_HISTORY_DIR_ADDED;
    }
    if (isDelete) {
        return SYNC_HISTORY_FILE_DELETED;
    }
    return isNewFile ? SYNC_HISTORY_FILE_ADDED : SYNC_HISTORY_FILE_MODIFIED;
}

void SyncConfigImpl::reportDownloadHistory(bool isDelete, const RelPath& relPath, bool isDir, bool isNewFile) {
    if (eventCb == nullptr) {
        return;
    }
    SyncConfigEvent event = newEvent(SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY);
    event.downloadHistory.isDelete = isDelete ? 1 : 0;
    event.downloadHistory.relPath = relPath.str();
    event.downloadHistory.absPath = getAbsPath(localRoot, relPath).str();
    if (getSyncDbFamily(type) == SYNC_DB_FAMILY_TWO_WAY) {
        event.downloadHistory.historyKind = historyKind(isDelete, isDir, isNewFile);
        event.downloadHistory.time = VPLTime_GetWallClockTime();
    }
    eventCb(event);
}

void SyncConfigImpl::reportUploadHistory(bool isDelete, const RelPath& relPath, bool isDir, bool isNewFile) {
    if (eventCb == nullptr) {
        return;
    }
    SyncConfigEvent event = newEvent(SYNC_CONFIG_EVENT_UPLOAD_HISTORY);
    event.uploadHistory.relPath = relPath.str();
    event.uploadHistory.absPath = getAbsPath(localRoot, relPath).str();
    event.uploadHistory.historyKind = historyKind(isDelete, isDir, isNewFile);
    event.uploadHistory.time = VPLTime_GetWallClockTime();
    eventCb(event);
}

void SyncConfigImpl::settleIterationStatus() {
    ASSERT_LOCKED();
    clearErrorRetryIfNoErrorsRemain();
    setStatus(hasScanToDo() ? SYNC_CONFIG_STATUS_SCANNING : SYNC_CONFIG_STATUS_DONE);
}

bool SyncConfigImpl::waitForWork() {
    while (!checkForWorkToDo()) {
        ASSERT_LOCKED();
        if (checkForPauseStop() != 0) {
            return true;
        }
        int rc = VPLCond_TimedWait(&cond, &mutex, getTimeoutUntilNextRetryErrors());
        if (rc < 0 && rc != VPL_ERR_TIMEOUT) {
            LOG_WARN("%p: VPLCond_TimedWait failed: %d", this, rc);
        }
        if (checkForPauseStop() != 0) {
            return true;
        }
    }
    return false;
}

bool SyncConfigImpl::takeErrorRetryTurn() {
    ASSERT_LOCKED();
    bool due = isTimeToRetryErrors();
    if (due) {
        LOG_INFO("%p: Retrying errors", this);
    }
    forcedErrorRetryTime = VPLTIME_INVALID;
    return due;
}
