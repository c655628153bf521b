// One-way upload: what the scan found deleted locally is deleted in the
// cloud, files first, then folders (one recursive request each), and
// forgotten by the history tree.
#include "ccd_error.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vcs_ops.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

namespace {

// A deletion answered "no such path": another device's, or one whose record a
// failed write or a kill lost. It is complete, and its history goes as after
// a deletion, so that what is put back at the path is new.
bool goneAlready(int rc) { return rc == -35350 || rc == -35352; }

} // namespace

int SyncConfigOneWayUpImpl::getNextUploadChangeLog(bool retryErrors, uint64_t afterRowId, uint64_t maxRowId,
                                                   UploadChangeLogFilter filter, UploadChangeLogRow& out) {
    return retryErrors ? localDb.uploadChangeLog_getErrAfterRowId(afterRowId, maxRowId, filter, out)
                       : localDb.uploadChangeLog_getAfterRowId(afterRowId, filter, out);
}

void SyncConfigOneWayUpImpl::ApplyUploadDeletions(bool dirs, bool retryErrors) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    uint64_t maxRowId = 0;
    if (retryErrors) {
        int rc = localDb.uploadChangeLog_getMaxRowId(maxRowId);
        if (rc != 0) {
            LOG_CRITICAL("%p: Should never happen:uploadChangeLog_getMaxRowId,%d", this, rc);
            handleDbFailure();
            return;
        }
    }
    UploadChangeLogFilter filter = dirs ? UPLOAD_FILTER_DELETE_DIRS : UPLOAD_FILTER_DELETE_FILES;
    UploadChangeLogRow row;
    // Every row handled leaves the selection (removed, or queued again above
    // maxRowId with its count raised): the pass always reads from the start.
    while (getNextUploadChangeLog(retryErrors, 0, maxRowId, filter, row) == 0) {
        ServerPath serverPath = getServerPathOfRow(row);
        bool endPass = false;
        int rc = dirs ? deleteDirRow(row, serverPath, endPass) : deleteFileRow(row, serverPath, endPass);
        if (endPass) {
            break;
        }
        bool isError = false;
        if (rc != 0 && isTransientError(rc)) {
            LOG_WARN("%p: Transient err during UPLOAD_ACTION_DELETE:%d, %s", this, rc, serverPath.str().c_str());
            isError = true;
        } else if (rc != 0) {
            setErrorRequiringVcsScan(policy.error_retry_interval);
            LOG_ERROR("%p: Master state out of sync with infra, component not deleted: compId(%llu),err:%s", this,
                      (unsigned long long)row.comp_id, serverPath.str().c_str());
        }
        bool endNow = false;
        handleChangeLogResult(isError, row, endNow);
        if (endNow) {
            LOG_ERROR("%p: Handle result end function", this);
            break;
        }
    }
    commitDbTransactionOrLog(0, true);
}

int SyncConfigOneWayUpImpl::deleteFileRow(const UploadChangeLogRow& row, const ServerPath& serverPath,
                                          bool& endPass) {
    LOG_INFO("%p: ACTION UP delete begin (file):%s,compId(%llu),rev(%llu)", this, serverPath.str().c_str(),
             (unsigned long long)row.comp_id, (unsigned long long)row.revision);
    if (!row.comp_id_exists || !row.revision_exists) {
        // Nothing names the cloud file: the row goes without a request.
        LOG_ERROR("%p: File deletion (%s,%s) without comp id or revision; dropped", this, row.parent_path.c_str(),
                  row.name.c_str());
        return 0;
    }
    int rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_delete_file(session, request, dataset, serverPath.str(), row.comp_id, 1, row.revision,
                               vcsDebugLog);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        endPass = true;
        return rc;
    }
    if (goneAlready(rc)) {
        LOG_INFO("%p: %s was gone already:%d", this, serverPath.str().c_str(), rc);
        rc = 0;
    }
    if (rc != 0) {
        return rc;
    }
    beginDbTransactionOrLog();
    rc = localDb.syncHistoryTree_remove(row.parent_path, row.name);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_remove(%s,%s), %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
        handleDbFailure();
        endPass = true;
        return rc;
    }
    commitDbTransactionOrLog(0, false);
    LOG_INFO("%p: ACTION UP delete done:%s", this, serverPath.str().c_str());
    return 0;
}

int SyncConfigOneWayUpImpl::deleteDirRow(const UploadChangeLogRow& row, const ServerPath& serverPath,
                                         bool& endPass) {
    if (!row.comp_id_exists) {
        LOG_ERROR("%p: currUploadEntry.comp_id_exists (%s,%s)", this, row.parent_path.c_str(), row.name.c_str());
    }
    LOG_INFO("%p: ACTION UP recursive delete begin (dir):%s", this, serverPath.str().c_str());
    RelPath relPath = getRelPath(row);
    beginDbTransactionOrLog();
    int rc = callVcsDeleteDirRecursive(VcsDirEntry(getServerPath(relPath).str(), row.comp_id, 0));
    if (rc == 0) {
        SyncHistoryTreeRow dir;
        dir.parent_path = getParentRelPath(relPath).str();
        dir.name = getEntryName(relPath.str());
        dir.is_dir = true;
        rc = recursiveDirDeleteFromDb(dir);
        if (rc != 0) {
            LOG_ERROR("%p: vcsRmFolderRecursive:(%s,%s)", this, dir.parent_path.c_str(), dir.name.c_str());
        }
    }
    commitDbTransactionOrLog(0, false);
    if (rc == CCD_ERROR_SYNC_STOPPING || checkForPauseStopHelper(false, 0, false, true) != 0) {
        endPass = true;
        return rc;
    }
    if (rc == 0) {
        LOG_INFO("%p: ACTION UP delete done:%s", this, serverPath.str().c_str());
    }
    return rc;
}

int SyncConfigOneWayUpImpl::callVcsDeleteDirRecursive(const VcsDirEntry& dir) {
    LOG_ALWAYS("%p: ACTION UP   delete dir (recursive) begin:%s", this, dir.name.c_str());
    int rc = 0;
    for (uint64_t attempt = 0;; attempt++) {
        if ((attempt + 1) % 3 == 0) {
            LOG_WARN("%p: Transient errors during folder delete.  Pausing for %llu", this,
                     (unsigned long long)policy.error_retry_interval);
            {
                MutexAutoLock lock(&mutex);
                setErrorTimeout(policy.error_retry_interval);
            }
            if (checkForPauseStopHelper(true, policy.error_retry_interval, false, false) != 0) {
                return CCD_ERROR_SYNC_STOPPING;
            }
            LOG_INFO("%p: Time to retry transient error.", this);
        }
        {
            VPLHttp2 request;
            if (addActiveRequest(&request) != 0) {
                return CCD_ERROR_SYNC_STOPPING;
            }
            VPLHttp2_CancelGroup::Scope closing(requestGroup.get());
            rc = vcs_delete_dir(session, request, dataset, dir.name, dir.compId, 1, 0, 0, vcsDebugLog);
            if (removeActiveRequestAndCheckForPauseStop(&request, false, 0) != 0) {
                return CCD_ERROR_SYNC_STOPPING;
            }
        }
        if (goneAlready(rc)) {
            LOG_INFO("%p: %s was gone already:%d", this, dir.name.c_str(), rc);
            rc = 0;
        }
        if (!isTransientError(rc)) {
            break;
        }
        // Transient failures are retried for as long as they last.
        LOG_WARN("%p: Transient Error:%d RetryIndex:%llu", this, rc, (unsigned long long)attempt);
        if (checkForPauseStopHelper(true, SyncConfig_Timings().retryWait, false, false) != 0) {
            return CCD_ERROR_SYNC_STOPPING;
        }
    }
    if (rc == 0) {
        LOG_ALWAYS("%p: ACTION UP   delete dir (recursive) done:%s", this, dir.name.c_str());
        return 0;
    }
    setErrorRequiringVcsScan(policy.error_retry_interval);
    LOG_ERROR("%p: vcs_delete_dir failed:%s, %d", this, dir.name.c_str(), rc);
    return rc;
}

int SyncConfigOneWayUpImpl::recursiveDirDeleteFromDb(const SyncHistoryTreeRow& dir) {
    return removeHistorySubtree(dir, true);
}
