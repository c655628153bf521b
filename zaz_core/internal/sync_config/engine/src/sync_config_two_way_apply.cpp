// Two-way sync: applying the upload and download change logs, and settling a
// conflict between a local edit and the cloud's version at copy-back.
#include <sys/stat.h>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "sync_config_impl.h"
#include "sync_config_two_way_files.h"
#include "vcs_archive_access.h"
#include "vcs_file_url.h"
#include "vcs_ops.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vplex_time.h"
#include "vplhttp2.h"

namespace {

// Works through the queued upload and download rows one at a time, carrying each change to the
// cloud or to the local folder and recording the outcome in the history tree. A row's handler
// returns a RowEnd, and the pass loop turns it into removal, a counted retry or an early stop.
// Downloads go first to a temporary file and are then renamed into place, after a check that the
// local entry still matches the history. That history is what later tells a local edit from a file
// placed here, so it takes the modification time actually found on disk. Cloud calls, transfers
// and event callbacks run without the config mutex, which is taken briefly for counters, timers
// and flags.
constexpr uint64_t kMtimeMargin = 2000000; // a set mtime lies at least 2 s in the past

// Results that end a delete with the row dropped and the history left as it is. One of them,
// -35352, is also counted as already gone in applyUploadRow, and that reading wins there.
bool isDeleteConflict(int rc) { return rc == -35352 || rc == -35325 || rc == -35317 || rc == -35316; }

// Used for downloads: with one of these results there is nothing left to fetch, so the row is
// dropped without a new scan.
bool isGone(int rc) { return rc == -35350 || rc == -35325 || rc == -35316; }

// What a local path held when it was looked at.
struct LocalSnapshot {
    bool exists = false;
    VPLFS_stat__t st{};
    // Tells apart two files of equal size and time, as when one was replaced by another through a
    // rename.
    ino_t inode = 0;
};

// Both calls have to succeed; otherwise the path counts as absent. The copy-back then uses the
// rename that refuses to replace, so an entry that merely could not be read is not overwritten.
// lstat gives the inode of the entry itself, which for a symbolic link is the link's own.
LocalSnapshot snapshotOf(const std::string& path) {
    LocalSnapshot s;
    struct stat raw;
    if (VPLFS_Stat(path.c_str(), &s.st) == 0 && lstat(path.c_str(), &raw) == 0) {
        s.exists = true;
        s.inode = raw.st_ino;
    }
    return s;
}

// Two absent entries are equal, and an absent one never equals a present one. A file that grew
// from 10 to 12 bytes differs even if its time was put back.
bool sameEntry(const LocalSnapshot& a, const LocalSnapshot& b) {
    if (a.exists != b.exists) {
        return false;
    }
    return !a.exists || (a.inode == b.inode && a.st.size == b.st.size && a.st.vpl_mtime == b.st.vpl_mtime &&
                         a.st.type == b.st.type);
}

} // namespace

// ---- bookkeeping ----------------------------------------------------------------------

int SyncConfigTwoWayImpl::uploadChangeLog_remove_and_updateRemaining(uint64_t rowId) {
    // The row goes first and the count follows. After a failed removal the row still counts as
    // remaining.
    int rc = localDb.uploadChangeLog_remove(rowId);
    if (rc != 0) {
        LOG_CRITICAL("%p: uploadChangeLog_remove(%llu) failed: %d", this, (unsigned long long)rowId, rc);
        handleDbFailure();
        return rc;
    }
    MutexAutoLock lock(&mutex);
    uploadRowsChanged(-1);
    return 0;
}

// Works like its upload counterpart: the remaining count drops only after the row has left the
// database. The caller must not hold the mutex, which is taken here for the count.
int SyncConfigTwoWayImpl::downloadChangeLog_remove_and_updateRemaining(uint64_t rowId) {
    int rc = localDb.downloadChangeLog_remove(rowId);
    if (rc != 0) {
        LOG_CRITICAL("%p: downloadChangeLog_remove(%llu) failed: %d", this, (unsigned long long)rowId, rc);
        handleDbFailure();
        return rc;
    }
    MutexAutoLock lock(&mutex);
    downloadRowsChanged(-1);
    return 0;
}

// A folder gone from the cloud holds nothing there: every history row below
// it goes with its own. A row a failed write kept there (a file's deletion
// done in the cloud, its row not removed) would otherwise make the file, put
// back at its path with the folder, read as synced and never go up again.
int SyncConfigTwoWayImpl::forgetDeletedFolder(const UploadChangeLogRow& row) {
    SyncHistoryTreeRow dir;
    // A missing history row is passed on as not found, which the caller logs without treating it
    // as a database failure.
    int rc = localDb.syncHistoryTree_get(row.parent_path, row.name, dir);
    if (rc != 0) {
        return rc;
    }
    // The history may hold a file at this path although the queued row says folder; a file has no
    // subtree, so its single row is enough.
    if (!dir.is_dir) {
        return localDb.syncHistoryTree_remove(row.parent_path, row.name);
    }
    // One transaction covers the folder and everything below it, so that an interruption does not
    // leave part of the subtree behind.
    beginDbTransactionOrLog();
    removeHistorySubtree(dir, false);
    return commitDbTransaction(0, true);
}

// ---- the upload change log ------------------------------------------------------------

void SyncConfigTwoWayImpl::ApplyUploadChangeLog(int mode) {
    // Rows lead to cloud calls and to helpers that take the mutex themselves, so the caller must
    // have released it.
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    // A pass the state database cut short, or whose outcome of a row it could
    // not keep (a done row left queued, a new folder's history row lost),
    // leaves changes that no later pass would carry out: the local scan,
    // which queues them again from the folder and the history, is made again
    // once errors are retried.
    const uint32_t failedBefore = dbFailures;
    applyUploadRows(mode);
    // The counter is compared instead of a return value because some failures let the pass carry
    // on, such as a history write that fails after the cloud has already done its part.
    if (dbFailures != failedBefore) {
        setLocalScanError();
    }
}

void SyncConfigTwoWayImpl::applyUploadRows(int mode) {
    uint64_t bound = 0;
    // The bound is read once, before the first row, and handed to each query, so rows added during
    // the pass do not raise it.
    if (mode == 1) {
        int rc = localDb.uploadChangeLog_getMaxRowId(bound);
        if (rc != 0) {
            LOG_CRITICAL("%p: Should never happen:uploadChangeLog_getMaxRowId,%d", this, rc);
            handleDbFailure();
            return;
        }
    }
    // Each round must either remove its row or raise its error count before asking for the next
    // one. Where that write fails the pass ends, since the query could hand out the same row
    // again.
    while (true) {
        UploadChangeLogRow row;
        int rc = mode == 1 ? localDb.uploadChangeLog_getErr(bound, row) : localDb.uploadChangeLog_get(row);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            return;
        }
        if (rc != 0) {
            LOG_CRITICAL("%p: uploadChangeLog_get() failed: %d", this, rc);
            handleDbFailure();
            return;
        }
        RowEnd end = RowEnd::Done;
        // A bad row keeps the initial Done and so reaches the removal below. This is tested before
        // the pause check, so such a row is cleared even while a pause is pending.
        if (!isSyncableEntryName(row.name) || row.upload_action < 1 || row.upload_action > 4) {
            // Nothing queues these; one that got in is dropped, not obeyed.
            LOG_ERROR("%p: Bad entry added to upload change log: \"%s\", action %lld", this, row.name.c_str(),
                      (long long)row.upload_action);
        } else if (checkForPauseStop() != 0) {
            // The row stays queued with its error count untouched, so a pause does not use up one
            // of its tries.
            return;
        } else {
            end = applyUploadRow(row);
        }
        if (end == RowEnd::Stop) {
            return;
        }
        // A refusal the cloud does not explain (a bare 409, say) may be a
        // passing state of the cloud: the row is tried again with the error
        // retry, but only a few times in all, as the same refusal for good
        // would otherwise be asked again for as long as errors are retried.
        const bool keep = end == RowEnd::Refused ? row.upload_err_count + 1 < kRefusedUploadTries &&
                                                       row.upload_err_count <= policy.max_error_count
                                                 : row.upload_err_count <= policy.max_error_count;
        // The count is the one read before this try. With max_error_count 5, a row failing at
        // counts 0 to 5 is kept and one failing at count 6 is abandoned.
        if (end != RowEnd::Done && keep) {
            LOG_INFO("%p: uploadChangeLog_incErr for (%s,%s)", this, row.parent_path.c_str(), row.name.c_str());
            rc = localDb.uploadChangeLog_incErr(row.row_id);
            if (rc != 0) {
                LOG_ERROR("%p: uploadChangeLog_incErr(%llu) failed: %d", this, (unsigned long long)row.row_id, rc);
                handleDbFailure();
                return;
            }
            // The lock ends with this block, so the next round again starts without the mutex.
            MutexAutoLock lock(&mutex);
            setErrorTimeout(policy.error_retry_interval);
            continue;
        }
        if (end != RowEnd::Done) {
            LOG_ERROR("%p: Abandoning error:%s,%s,%llu,%d,%llu -- Attempted %llu times", this, row.parent_path.c_str(),
                      row.name.c_str(), (unsigned long long)row.comp_id, row.revision_exists,
                      (unsigned long long)row.revision, (unsigned long long)row.upload_err_count);
        }
        // Finished and abandoned rows both leave the queue here, and the remaining count follows.
        rc = uploadChangeLog_remove_and_updateRemaining(row.row_id);
        if (rc != 0) {
            LOG_ERROR("%p: uploadChangeLog_remove_and_updateRemaining(%llu) failed: %d", this,
                      (unsigned long long)row.row_id, rc);
            return;
        }
    }
}

// Done lets the row go, Failed asks for a retry, Refused asks for a limited number of retries, and
// Stop leaves the row as it is. Actions 3 and 4 delete in the cloud first; 4 then goes on to
// create the other kind of entry. The row is taken by reference because that second half rewrites
// it.
SyncConfigTwoWayImpl::RowEnd SyncConfigTwoWayImpl::applyUploadRow(UploadChangeLogRow& row) {
    ServerPath serverPath = getServerPathOfRow(row);
    RelPath relPath = getRelPath(row);
    if (row.upload_action == 3 || row.upload_action == 4) {
        int rc;
        if (row.is_dir) {
            // A folder is deleted by its comp id alone, while a file also needs its revision. A
            // row without them cannot be sent and would fail the same way on each retry, so it is
            // dropped.
            if (!row.comp_id_exists) {
                LOG_ERROR("%p: delete of %s without comp id; dropped", this, serverPath.str().c_str());
                return RowEnd::Done;
            }
            LOG_INFO("%p: ACTION UP delete begin (dir):%s", this, serverPath.str().c_str());
            rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
                return vcs_delete_dir(session, request, dataset, serverPath.str(), row.comp_id, 0, 0, 0, vcsDebugLog);
            });
        } else {
            if (!row.comp_id_exists || !row.revision_exists) {
                LOG_ERROR("%p: delete of %s without comp id or revision; dropped", this, serverPath.str().c_str());
                return RowEnd::Done;
            }
            LOG_INFO("%p: ACTION UP delete begin (file):%s,compId(%llu),rev(%llu)", this, serverPath.str().c_str(),
                     (unsigned long long)row.comp_id, (unsigned long long)row.revision);
            rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
                return vcs_delete_file(session, request, dataset, serverPath.str(), row.comp_id, 1, row.revision,
                                       vcsDebugLog);
            });
        }
        // Tested before the other outcomes, so that a close is not counted as a failed try.
        if (rc == CCD_ERROR_SYNC_STOPPING) {
            return RowEnd::Stop;
        }
        // Gone already (a delete whose record a crash lost, or another
        // device's): the deletion is complete, and its history row goes as
        // after a delete, so that a file or folder put back at the path is
        // new. A folder's row that stayed would make a file put back inside
        // it be posted into the vanished folder, and never reach the cloud.
        const bool alreadyGone = rc == -35350 || rc == -35352;
        // Dropped without touching the history row, as the entry may still exist in the cloud. For
        // example, -35325 ends here, whereas -35352 goes on as an accomplished deletion.
        if (isDeleteConflict(rc) && !alreadyGone) {
            LOG_WARN("%p: Conflict:%d, %s", this, rc, serverPath.str().c_str());
            return RowEnd::Done;
        }
        if (alreadyGone) {
            LOG_INFO("%p: %s was gone already:%d", this, serverPath.str().c_str(), rc);
            // Clearing the result lets the row share the path of a successful delete: history
            // removal, event and, for action 4, the creation.
            rc = 0;
        }
        if (rc != 0 && isTransientError(rc)) {
            LOG_WARN("%p: Transient err during UPLOAD_ACTION_DELETE:%d, %s", this, rc, serverPath.str().c_str());
            return RowEnd::Failed;
        }
        if (rc != 0) {
            // Neither success, conflict nor a passing error: the view of the cloud may be out of
            // date, so a new download scan is asked for along with the retry.
            setDownloadScanErrorAndRetryLater();
            LOG_ERROR("%p: Unexpected err during UPLOAD_ACTION_DELETE:%d, %s", this, rc, serverPath.str().c_str());
            return RowEnd::Refused;
        }
        rc = row.is_dir ? forgetDeletedFolder(row) : localDb.syncHistoryTree_remove(row.parent_path, row.name);
        // The row was meant to go, so finding none is logged and the deletion still counts as
        // done.
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_ERROR("%p: (%s,%s) was not found in localDb", this, row.parent_path.c_str(), row.name.c_str());
        } else if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_remove(%s,%s) failed: %d", this, row.parent_path.c_str(),
                         row.name.c_str(), rc);
            // The cloud has already deleted the entry, so the work goes on. ApplyUploadChangeLog
            // notices the failure afterwards and has the local scan repeated.
            handleDbFailure();
        }
        LOG_INFO("%p: ACTION UP delete done:%s", this, serverPath.str().c_str());
        // Reported before the row is rewritten below, so the event carries the kind of the entry
        // that was deleted.
        reportUploadHistory(true, relPath, row.is_dir, false);
        if (row.upload_action == 3) {
            return RowEnd::Done;
        }
        // Replaced by the other kind: the same row now creates it.
        row.upload_action = 1;
        // A row that held file "a/x" now describes folder "a/x". The old ids belonged to the
        // deleted entry and must not be sent with the new one. Nothing here saves the change: a
        // retry reads action 4 again, and its delete is let through once the cloud answers that
        // the entry is gone.
        row.is_dir = !row.is_dir;
        row.comp_id_exists = row.revision_exists = false;
        row.comp_id = row.revision = 0;
    }
    if (!row.is_dir) {
        bool retryLater = false;
        bool refused = false;
        bool stop = false;
        ApplyUploadCreateOrUpdateToVqr(row, retryLater, refused, stop);
        // The order decides when several flags are set: a stop outranks a retry, and a retry
        // outranks a refusal. With none set the row is finished.
        return stop ? RowEnd::Stop : retryLater ? RowEnd::Failed : refused ? RowEnd::Refused : RowEnd::Done;
    }
    if (row.upload_action != 1) {
        return RowEnd::Done; // an update of a folder has nothing to send
    }
    uint64_t parentCompId = 0;
    int rc = getParentCompId(row, parentCompId);
    // Looking up the parent can take a while, so a pause that arrived meanwhile is honoured before
    // anything is created in the cloud.
    if (rc == CCD_ERROR_SYNC_STOPPING || checkForPauseStop() != 0) {
        return RowEnd::Stop;
    }
    if (rc != 0) {
        if (isTransientError(rc)) {
            LOG_WARN("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
            return RowEnd::Failed;
        }
        LOG_ERROR("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
        // Without a parent id the folder cannot be placed. A new scan may bring the missing parent
        // into view before the row is tried again.
        setDownloadScanErrorAndRetryLater();
        return RowEnd::Refused;
    }
    LOG_INFO("%p: ACTION UP mkdir %s", this, serverPath.str().c_str());
    // One reading of the clock serves both time arguments, so they cannot differ for a new folder.
    uint64_t now = VPLTime_GetWallClockTime();
    VcsMakeDirResponse made;
    rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_make_dir(session, request, dataset, serverPath.str(), parentCompId, now, now, accessInfo.deviceId,
                            vcsDebugLog, made);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        return RowEnd::Stop;
    }
    if (rc == 0) {
        // Records the comp id the cloud has just assigned, under which the folder can later be
        // deleted. No revision is set, since folders are handled here by comp id alone.
        SyncHistoryTreeRow entry;
        entry.parent_path = row.parent_path;
        entry.name = row.name;
        entry.is_dir = true;
        entry.comp_id = made.compId;
        entry.comp_id_exists = true;
        rc = localDb.syncHistoryTree_add(entry);
        if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_add(%s) failed: %d", this, relPath.str().c_str(), rc);
            // Still ends as Done, because the folder now exists in the cloud and posting it again
            // would not bring back the lost row. The repeated local scan takes care of it.
            handleDbFailure();
        } else {
            reportUploadHistory(false, relPath, true, true);
        }
        return RowEnd::Done;
    }
    // Unlike the other refusals this one is not retried: the row is dropped, no history row is
    // written, and the new download scan has to settle what the cloud holds at the path.
    if (rc == -35308) {
        LOG_INFO("%p: vcs_post_dir returned %d", this, rc);
        setDownloadScanErrorAndRetryLater();
        return RowEnd::Done;
    }
    if (isTransientError(rc)) {
        LOG_WARN("%p: vcs_post_dir transient error: %d", this, rc);
        return RowEnd::Failed;
    }
    setDownloadScanErrorAndRetryLater();
    LOG_ERROR("%p: vcs_post_dir returned %d", this, rc);
    return RowEnd::Refused;
}

// ---- the download change log ----------------------------------------------------------

void SyncConfigTwoWayImpl::ApplyDownloadChangeLog(int mode) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    // Mode 0 takes rows from the ordinary queue, mode 1 those whose download failed and mode 2
    // those whose copy-back failed.
    if (mode < 0 || mode > 2) {
        FAILED_ASSERT("Unknown enum:%d", mode);
    }
    uint64_t bound = 0;
    // The two retry modes are limited to the row ids present at the start; mode 0 has no bound and
    // runs until its query finds nothing.
    if (mode != 0) {
        int rc = localDb.downloadChangeLog_getMaxRowId(bound);
        if (rc != 0) {
            LOG_CRITICAL("%p: Should never happen:downloadChangeLog_getMaxRowId,%d", this, rc);
            handleDbFailure();
            return;
        }
    }
    while (true) {
        DownloadChangeLogRow row;
        int rc = mode == 0   ? localDb.downloadChangeLog_get(row)
                 : mode == 1 ? localDb.downloadChangeLog_getErrDownload(bound, row)
                             : localDb.downloadChangeLog_getErrCopyback(bound, row);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            return;
        }
        if (rc != 0) {
            LOG_CRITICAL("%p: downloadChangeLog_get() failed: %d", this, rc);
            handleDbFailure();
            return;
        }
        RowEnd end = RowEnd::Done;
        if (!isSyncableEntryName(row.name)) {
            // Nothing queues such a name; one that got in is settled, never
            // written to disk.
            LOG_ERROR("%p: Bad entry added to download change log: \"%s\"; dropped", this, row.name.c_str());
        } else if (checkForPauseStop() != 0) {
            // Leaves the row and both its error counts as they were, so it is taken up again
            // later.
            return;
        } else {
            end = applyDownloadRow(mode, row);
        }
        if (end == RowEnd::Stop) {
            return;
        }
        if (end != RowEnd::Done) {
            // Fetching and placing have separate counts. A file that is repeatedly blocked at its
            // local path therefore does not use up the tries meant for the network.
            bool download = end == RowEnd::Failed;
            uint64_t count = download ? row.download_err_count : row.copyback_err_count;
            // The comparison includes the limit: with max_error_count 3, a row at count 3 is put
            // back once more, and at count 4 it is given up.
            if (count <= policy.max_error_count) {
                rc = download ? localDb.downloadChangeLog_incErrDownload(row.row_id)
                              : localDb.downloadChangeLog_incErrCopyback(row.row_id);
                if (rc != 0) {
                    LOG_CRITICAL(download ? "%p: downloadChangeLog_incErrDownload(%llu) failed: %d"
                                          : "%p: downloadChangeLog_incErrCopyback(%llu) failed: %d",
                                 this, (unsigned long long)row.row_id, rc);
                    handleDbFailure();
                    return;
                }
                MutexAutoLock lock(&mutex);
                setErrorTimeout(policy.error_retry_interval);
                continue;
            }
            LOG_ERROR("%p: Abandoning error:%s,%s,%llu,%llu -- Attempted %llu times", this, row.parent_path.c_str(),
                      row.name.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision,
                      (unsigned long long)count);
        }
        // Reached by finished rows, by malformed ones and by those that ran out of tries.
        rc = downloadChangeLog_remove_and_updateRemaining(row.row_id);
        if (rc != 0) {
            LOG_ERROR("%p: downloadChangeLog_remove_and_updateRemaining(%llu) failed: %d", this,
                      (unsigned long long)row.row_id, rc);
            return;
        }
    }
}

// Runs in a fixed order: compare with the local file if the policy asks for it, fetch unless a
// finished copy is waiting, place it, post the archive URL where that applies, then write the
// history. A failure returns at once, so the history is not updated for a file that was not
// placed.
SyncConfigTwoWayImpl::RowEnd SyncConfigTwoWayImpl::applyDownloadRow(int mode, const DownloadChangeLogRow& row) {
    RelPath relPath = getRelPath(row);
    SyncHistoryTreeRow history;
    int rc = localDb_syncHistoryTree_getByRelPath(relPath, history);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_getEntry(%s) failed: %d", this, relPath.str().c_str(), rc);
        handleDbFailure();
        return RowEnd::Done;
    }
    std::string localPath;
    // The path comes from the cloud's listing, so one that leads out of the sync folder is dropped
    // before the disk is touched. Retrying would give the same answer.
    if (!localPathOf(relPath, localPath)) {
        LOG_ERROR("%p: %s leads outside the local root; dropping download", this, relPath.str().c_str());
        return RowEnd::Done;
    }
    VPLFS_stat__t st;
    // Under this policy a local file with the same size and hash is adopted without a transfer.
    // Anything else at the path, such as a folder or a differing file, falls through to the normal
    // download.
    if (policy.file_compare_policy == 2) {
        if (VPLFS_Stat(localPath.c_str(), &st) == 0) {
            if (st.type != VPLFS_TYPE_FILE) {
                LOG_INFO("Cannot get file size or not a file, don't do hash compare.");
            } else if (compareHash(row.file_size, row.hash_value, static_cast<uint64_t>(st.size), localPath) == 0) {
                rc = localDb.downloadChangeLog_setDownloadSuccess(row.row_id);
                if (rc != 0) {
                    LOG_CRITICAL("%p: downloadChangeLog_setDownloadSuccess:%d", this, rc);
                    handleDbFailure();
                }
                // The history takes the local file's own time, not the cloud's, since that is what
                // the next comparison will find on disk. A size the row does not have is stored as
                // absent, not as zero.
                rc = localDb.syncHistoryTree_updateEntryInfo(
                    row.parent_path, row.name, static_cast<uint64_t>(st.vpl_mtime), row.comp_id, row.revision,
                    row.hash_value, row.file_size_exists ? std::optional<uint64_t>(row.file_size) : std::nullopt);
                if (rc != 0) {
                    LOG_CRITICAL("%p: syncHistoryTree_updateEntryInfo(%s) failed: %d", this, relPath.str().c_str(), rc);
                    handleDbFailure();
                }
                reportDownloadHistory(false, relPath, row.is_dir, false);
                LOG_INFO("Done update DB info of file%s, skip download this file due to hash is the same",
                         localPath.c_str());
                return RowEnd::Done;
            }
        }
    }

    // The name depends on comp id and revision, so a retry finds the copy fetched earlier, even
    // after a restart, while another revision does not reuse it.
    std::string target = getTempDownloadPath(row.comp_id, row.revision).str();
    bool fetched = row.download_succeeded;
    if (fetched && (VPLFS_Stat(target.c_str(), &st) != 0 || st.type != VPLFS_TYPE_FILE)) {
        // Fetched before an interruption (or placed before a failed archive
        // post): the file is not waiting any more, so fetch it again.
        LOG_WARN("%p: fetched file %s is gone; fetching again", this, target.c_str());
        fetched = false;
    }
    // Stays empty when a waiting copy is reused or the archive storage delivered the file; the
    // archive post below is then skipped.
    std::string accessUrl;
    if (!fetched) {
        RowEnd end = fetchDownload(row, target, accessUrl);
        if (end != RowEnd::CopybackFailed) { // CopybackFailed here means "fetched"
            return end;
        }
    } else if (mode == 2) {
        LOG_INFO("%p: ACTION DOWN copyback begin:%s compId(%llu),rev(%llu),mtime(%llu)", this, relPath.str().c_str(),
                 (unsigned long long)row.comp_id, (unsigned long long)row.revision,
                 (unsigned long long)row.client_reported_mtime);
    }

    bool existedBefore = false;
    uint64_t actualMtime = 0;
    RowEnd end = copyBackDownload(row, relPath, localPath, target, history, existedBefore, actualMtime);
    // Done alone does not mean placed. Without a time set, the conflict was left open and the
    // history must stay as it is, or the local edit would pass for synced.
    if (end != RowEnd::Done || actualMtime == UINT64_MAX) {
        return end;
    }
    // Comes after the placing and before the history write, so a failed post leaves the row to be
    // retried with the old history still in place.
    if (type == SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE && !accessUrl.empty()) {
        end = postArchiveUrl(row, accessUrl);
        if (end != RowEnd::Done) {
            return end;
        }
    }
    // Storing the time read from the placed file lets later checks recognise it as unmodified. Any
    // other value would make the next copy-back see a conflict.
    rc = localDb.syncHistoryTree_updateEntryInfo(row.parent_path, row.name, actualMtime, row.comp_id, row.revision,
                                                 row.hash_value,
                                                 row.file_size_exists ? std::optional<uint64_t>(row.file_size)
                                                                      : std::nullopt);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_updateEntryInfo(%s) failed: %d", this, relPath.str().c_str(), rc);
        handleDbFailure();
        return RowEnd::Done;
    }
    // The last argument is true for a file that is new at this path and false for one that
    // replaced an entry.
    reportDownloadHistory(false, relPath, false, !existedBefore);
    LOG_INFO("%p: ACTION DOWN download done:%s -> %s,mtime(%llu)", this, relPath.str().c_str(), localPath.c_str(),
             (unsigned long long)actualMtime);
    return RowEnd::Done;
}

// Done (dropped), Failed (retry), Stop, or CopybackFailed standing for
// "fetched: go on with the copy-back".
SyncConfigTwoWayImpl::RowEnd SyncConfigTwoWayImpl::fetchDownload(const DownloadChangeLogRow& row,
                                                                 const std::string& target, std::string& accessUrl) {
    std::string serverPath = getServerPath(getRelPath(row)).str();
    LOG_INFO("%p: ACTION DOWN download begin:%s compId(%llu),rev(%llu),mtime(%llu),server_dir(%s)", this,
             serverPath.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision,
             (unsigned long long)row.client_reported_mtime, serverRoot.str().c_str());
    bool fetched = false;
    bool archiveOnline;
    {
        // The flag is copied under the mutex, which is released at once: the transfer below can
        // take long and must not hold it.
        MutexAutoLock lock(&mutex);
        archiveOnline = archiveStorageOnline;
    }
    // The archive storage is tried first. Whatever goes wrong there, short of a stop, falls back
    // to the cloud download further down.
    if (accessInfo.archiveAccess != nullptr && archiveOnline) {
        LOG_INFO("%p:ACTION DOWN Archive Storage Attempt(%s)", this, serverPath.c_str());
        int rc = 0;
        for (int attempt = 0; attempt < 3; attempt++) {
            int errCode = 0;
            VCSArchiveOperation* op = accessInfo.archiveAccess->createOperation(errCode);
            if (op == nullptr) {
                LOG_WARN("archive createOperation(%llu,%llu,%s): %d. Continuing.", (unsigned long long)row.comp_id,
                         (unsigned long long)row.revision, serverPath.c_str(), errCode);
                rc = errCode;
            } else {
                // Registering makes the operation reachable while it runs. If that is refused the
                // config is stopping, and the operation, not yet listed, is destroyed right here.
                if (addActiveArchiveOperation(op) != 0) {
                    accessInfo.archiveAccess->destroyOperation(op);
                    return RowEnd::Stop;
                }
                rc = op->GetFile(row.comp_id, row.revision, serverPath, target);
                // Taken off the list before it is destroyed, so that the list never holds an
                // operation that no longer exists.
                removeActiveArchiveOperation(op);
                accessInfo.archiveAccess->destroyOperation(op);
            }
            if (!isTransientError(rc)) {
                break;
            }
            LOG_WARN("%p: Archive Transient Error:%d RetryIndex:%d", this, rc, attempt);
            // There is no wait after the third attempt, as the cloud is tried next. A true result
            // means the wait was cut short by a stop.
            if (attempt < 2 && waitBeforeRetry(false)) {
                return RowEnd::Stop;
            }
        }
        if (rc == 0) {
            LOG_INFO("%p: Archive Storage GetFile OK (%llu,%llu,%s)", this, (unsigned long long)row.comp_id,
                     (unsigned long long)row.revision, serverPath.c_str());
            fetched = true;
        } else {
            LOG_WARN("%p: Archive Storage GetFile(%llu,%llu,%s):%d", this, (unsigned long long)row.comp_id,
                     (unsigned long long)row.revision, serverPath.c_str(), rc);
        }
    }
    if (!fetched) {
        LOG_INFO("%p: ACTION DOWN download attempt(%s) compId(%llu),rev(%llu),mtime(%llu),server_dir(%s)", this,
                 serverPath.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision,
                 (unsigned long long)row.client_reported_mtime, serverRoot.str().c_str());
        VcsAccessInfo access;
        // The cloud does not return the contents here but the access information, with which
        // runFileUrlOperation then carries out the transfer.
        int rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
            return vcs_access_info_for_file_get(session, request, dataset, serverPath, row.comp_id, row.revision,
                                                vcsDebugLog, access);
        });
        if (rc == CCD_ERROR_SYNC_STOPPING) {
            return RowEnd::Stop;
        }
        if (rc != 0) {
            // The revision vanished after the row was queued, so fetching it again could not
            // succeed.
            if (isGone(rc)) {
                LOG_WARN("%p: Attempt to download %s,%llu,%llu but disappeared:%d. Skipping.", this,
                         serverPath.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision, rc);
                return RowEnd::Done;
            }
            if (isTransientError(rc)) {
                LOG_WARN("%p: vcs_access_info_for_file_get(%s, %llu, %llu) returned %d", this, serverPath.c_str(),
                         (unsigned long long)row.comp_id, (unsigned long long)row.revision, rc);
                return RowEnd::Failed;
            }
            // The row is given up, but the scan asked for here can queue the file again if the
            // cloud still has it.
            setDownloadScanErrorAndRetryLater();
            LOG_ERROR("%p: vcs_access_info_for_file_get(%s, %llu, %llu) returned %d", this, serverPath.c_str(),
                      (unsigned long long)row.comp_id, (unsigned long long)row.revision, rc);
            return RowEnd::Done;
        }
        rc = runFileUrlOperation(access, [&](VCSFileUrlOperation& op) { return op.GetFile(target); });
        if (rc == CCD_ERROR_SYNC_STOPPING) {
            return RowEnd::Stop;
        }
        // Any failure counts, not just a passing one: runFileUrlOperation has already used its own
        // attempts, and a further try asks for new access information.
        if (rc != 0) {
            LOG_WARN("%p: GetFile(%s, %llu, %llu)->\"%s\" returned %d", this, serverPath.c_str(),
                     (unsigned long long)row.comp_id, (unsigned long long)row.revision, target.c_str(), rc);
            return RowEnd::Failed;
        }
        accessUrl = access.accessUrl;
    }
    // Marked only once the file is complete, so that a copy-back retry can start from it. If the
    // mark cannot be written the copy-back still goes on, and at worst a retry fetches the file
    // again.
    int rc = localDb.downloadChangeLog_setDownloadSuccess(row.row_id);
    if (rc != 0) {
        LOG_CRITICAL("%p: downloadChangeLog_setDownloadSuccess:%d", this, rc);
        handleDbFailure();
    }
    return RowEnd::CopybackFailed;
}

// Done with actualMtime set: placed. Done with actualMtime UINT64_MAX: the
// conflict was left unresolved (row dropped).
SyncConfigTwoWayImpl::RowEnd SyncConfigTwoWayImpl::copyBackDownload(const DownloadChangeLogRow& row,
                                                                    const RelPath& relPath,
                                                                    const std::string& localPath,
                                                                    const std::string& target,
                                                                    const SyncHistoryTreeRow& history,
                                                                    bool& existedBefore, uint64_t& actualMtime) {
    // Set first, so that each early return tells the caller that nothing was placed.
    actualMtime = UINT64_MAX;
    auto unresolved = [&]() {
        // The next listing of the folder decides again: it is not skipped as
        // already scanned, and the fetched copy is not kept for nothing.
        RelPath parent = getParentRelPath(relPath);
        // The history addresses a folder by its parent and its name. For "a/b/c.txt" that is "a"
        // and "b"; for "c.txt", directly in the root, both are empty.
        std::string parentParent = parent.str().empty() ? "" : getParentRelPath(parent).str();
        std::string parentName = parent.str().empty() ? "" : getEntryName(parent.str());
        int rc = localDb.syncHistoryTree_updateVersionScanned(parentParent, parentName, std::nullopt);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_CRITICAL("%p: syncHistoryTree_updateVersionScanned(%s) failed: %d", this, parent.str().c_str(), rc);
            handleDbFailure();
        }
        // The row is about to be dropped, so no retry would pick this copy up.
        VPLFile_Delete(target.c_str());
        return RowEnd::Done;
    };

    // Taken before the conflict check and compared again before the rename, so the decision and
    // the replacement concern the same entry.
    LocalSnapshot seen = snapshotOf(localPath);
    existedBefore = seen.exists;
    if (seen.exists) {
        bool conflict = false;
        // An entry on disk without a recorded time was never placed or uploaded as far as the
        // history knows, so it belongs to the user.
        if (!history.local_mtime_exists) {
            LOG_INFO("%p: Local file/dir was created (%s); conflict with remote file!", this, localPath.c_str());
            conflict = true;
        } else if (static_cast<uint64_t>(seen.st.vpl_mtime) != history.local_mtime) {
            LOG_INFO("%p: Local file/dir was modified (%s); conflict with remote file!", this, localPath.c_str());
            conflict = true;
        }
        if (conflict) {
            bool proceed = false;
            conflictResolutionDuringCopyBack(relPath, true, AbsPath(target), proceed);
            if (!proceed) {
                return unresolved();
            }
            // Settling the conflict may have emptied the path, or left an identical file in place.
            // The new snapshot picks the right kind of rename below.
            seen = snapshotOf(localPath);
        }
    } else if (history.local_mtime_exists) {
        LOG_INFO("%p: Local file was removed (%s); auto-resolving conflict in favor of remote file.", this,
                 localPath.c_str());
    }

    uint64_t now = VPLTime_GetWallClockTime();
    // The values are unsigned, so a clock reading below the margin would wrap to a huge time
    // without this check.
    uint64_t latest = now > kMtimeMargin ? now - kMtimeMargin : 0;
    // With now at 10000000 the latest allowed time is 8000000. A reported 5000000 is kept, while
    // 9000000 or a missing time, given as 0, becomes 8000000.
    uint64_t t = row.client_reported_mtime != 0 && row.client_reported_mtime <= latest ? row.client_reported_mtime
                                                                                        : latest;
    // Done on the temporary copy, so the file appears at its final path with its final time and is
    // not seen there with another one.
    int rc = VPLFile_SetTime(target.c_str(), t);
    if (rc != 0) {
        LOG_WARN("%p: VPLFile_SetTime(%s) failed: %d", this, target.c_str(), rc);
        return RowEnd::CopybackFailed;
    }
    LOG_INFO("%p: TimeSet(%s):%llu", this, target.c_str(), (unsigned long long)t);
    VPLFS_stat__t st;
    // The time is read back because a file system may store it more coarsely than it was given,
    // and the history has to match what a later stat returns.
    rc = VPLFS_Stat(target.c_str(), &st);
    if (rc != 0) {
        LOG_ERROR("%p: VPLFile_Stat(%s) failed:%d", this, target.c_str(), rc);
        return RowEnd::CopybackFailed;
    }
    LOG_INFO("%p: TimeStat(%s):%llu", this, target.c_str(), (unsigned long long)st.vpl_mtime);
    // The root is checked first, so that creating parent folders does not bring a missing root
    // back as an empty one.
    if (!checkLocalRootPresent() || !makeParentFolders(getParentRelPath(relPath))) {
        LOG_ERROR("%p: Util_CreateParentDir(%s) failed: %d", this, localPath.c_str(), -errno);
        return RowEnd::CopybackFailed;
    }
    // A local write after the check above must not be replaced unseen: what
    // the path holds is compared once more just before the rename, and a
    // path that was empty is only ever filled, never replaced.
    for (int round = 0; round < 2; round++) {
        LocalSnapshot now2 = snapshotOf(localPath);
        if (!sameEntry(seen, now2)) {
            LOG_INFO("%p: Local file/dir was modified (%s); conflict with remote file!", this, localPath.c_str());
            existedBefore = existedBefore || now2.exists;
            // Only an entry that is there can conflict. If it disappeared since the first look,
            // the new snapshot says so and the next round fills the empty path.
            if (now2.exists) {
                bool proceed = false;
                conflictResolutionDuringCopyBack(relPath, true, AbsPath(target), proceed);
                if (!proceed) {
                    return unresolved();
                }
            }
            // After a change in the first round, the second round can still place the file. A
            // change in the second ends the loop and leaves the row to a retry.
            seen = snapshotOf(localPath);
            continue;
        }
        // A known entry is replaced, while an empty path is filled with the variant that fails if
        // something has appeared there in the meantime.
        rc = seen.exists ? VPLFile_Rename(target.c_str(), localPath.c_str())
                         : VPLFile_RenameNoReplace(target.c_str(), localPath.c_str());
        if (rc == VPL_ERR_EXIST) {
            // Keeping the snapshot absent makes the next round notice the arrival and settle it as
            // a conflict. That uses up the round, so the placing itself is left to a later retry.
            seen = LocalSnapshot(); // something arrived: look again
            continue;
        }
        if (rc != 0) {
            LOG_ERROR("%p: VPLFile_Rename(%s, %s) failed: %d", this, target.c_str(), localPath.c_str(), rc);
            return RowEnd::CopybackFailed;
        }
        // Set after the rename has succeeded, since the caller takes a set time as proof that the
        // file is in place.
        actualMtime = static_cast<uint64_t>(st.vpl_mtime);
        return RowEnd::Done;
    }
    LOG_WARN("%p: %s keeps changing; copy-back retried later", this, localPath.c_str());
    return RowEnd::CopybackFailed;
}

SyncConfigTwoWayImpl::RowEnd SyncConfigTwoWayImpl::postArchiveUrl(const DownloadChangeLogRow& row,
                                                                  const std::string& accessUrl) {
    std::string decoded;
    // The file is already in place, so a URL that cannot be decoded skips the post but lets the
    // download complete.
    if (VPLHttp_DecodeUri(accessUrl, decoded) != 0) {
        LOG_CRITICAL("Unexpected error in decoding accessUrlSaved %s", accessUrl.c_str());
        return RowEnd::Done;
    }
    // Only files served from the staging area need the post. With no prefix configured there is
    // nothing to compare against, and the step is skipped.
    if (accessInfo.stagingUrlPrefix.empty() || decoded.find(accessInfo.stagingUrlPrefix) == std::string::npos) {
        return RowEnd::Done;
    }
    std::string serverPath = getServerPath(getRelPath(row)).str();
    LOG_DEBUG("Calls vcs_post_archive_url for %s", serverPath.c_str());
    int rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
        return vcs_post_archive_url(session, request, dataset, serverPath, row.comp_id, row.revision, vcsDebugLog);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        return RowEnd::Stop;
    }
    if (rc != 0) {
        LOG_ERROR("%p: vcs_post_archive_url(%s) failed: %d. Treat it as transient error, should retry", this,
                  serverPath.c_str(), rc);
        // Each error is retried, whatever its kind, and is charged to the row's download count.
        // Nothing has been scheduled for cleanup at this point.
        return RowEnd::Failed;
    }
    // Only a plain file name of the staging folder is ever scheduled for
    // deletion: the URL comes from the cloud.
    std::string name = lastUrlSegment(decoded);
    if (decoded.find('/') == std::string::npos || !Util_IsSafePathComponent(name)) {
        LOG_WARN("%p: staged name of %s is not a plain file name; nothing scheduled", this, serverPath.c_str());
        return RowEnd::Done;
    }
    // The deletion is recorded with a due time instead of being done here, which leaves the staged
    // file in place for the length of the delay.
    uint64_t when = VPLTime_GetWallClockTime() + SyncConfig_Timings().stagingDelay;
    LOG_INFO("Schedule cleanup %s @ %llu", name.c_str(), (unsigned long long)when);
    rc = localDb.asdStagingAreaCleanUp_add(decoded, name, when);
    if (rc != 0) {
        LOG_CRITICAL("%p: asdStagingAreaCleanUp_add(%s) failed: %d", this, name.c_str(), rc);
        // The post itself went through, so the download still finishes and just the cleanup entry
        // is missing.
        handleDbFailure();
    }
    return RowEnd::Done;
}

// ---- conflicts ------------------------------------------------------------------------

void SyncConfigTwoWayImpl::conflictResolutionDuringCopyBack(const RelPath& path, bool isFile,
                                                            const AbsPath& downloadPath, bool& proceed) {
    // proceed is written only when the path is clear for the download. Callers pass it in as
    // false, so each early return here leaves the local entry in place.
    if (policy.how_to_determine_winner != 0) {
        LOG_ERROR("%p: Unsupported sync_policy.how_to_determine_winner: %d", this,
                  (int)policy.how_to_determine_winner);
        return;
    }
    std::string localPath;
    if (!localPathOf(path, localPath)) {
        LOG_ERROR("%p: %s leads outside the local root", this, path.str().c_str());
        return;
    }
    // With this policy the local version loses and is removed through the to-delete folder. An
    // entry that is already missing is as good as removed.
    if (policy.what_to_do_with_loser == 0) {
        LOG_INFO("%p: ACTION RESOLVE CONFLICT delete file/dir \"%s\"", this, localPath.c_str());
        int rc = Util_rmRecursive(localPath, getToDeleteDir().str());
        if (rc != 0 && rc != VPL_ERR_NOENT) {
            LOG_WARN("%p: Util_rmRecursive(%s,%s) failed:%d", this, localPath.c_str(), getToDeleteDir().str().c_str(),
                     rc);
        }
        proceed = true;
        return;
    }
    if (policy.what_to_do_with_loser != 2) {
        LOG_ERROR("%p: Unsupported sync_policy.what_to_do_with_loser: %d", this, (int)policy.what_to_do_with_loser);
        return;
    }
    // Equal contents need no conflict copy. The local file stays where it is, and the caller's
    // rename replaces it with the same bytes and the time set on the download.
    if (isFile && isFileContentsEqual(localPath, downloadPath.str())) {
        LOG_INFO("%p: ACTION RESOLVE CONFLICT file identical, continue with rename (%s)", this, localPath.c_str());
        proceed = true;
        return;
    }
    VPLTime_CalendarTime_t now;
    VPLTime_NowLocalFields(&now);
    // The new name is built from the path, the device name and the local time, and the loser stays
    // on disk under it.
    std::string conflictPath = conflictCopyPath(localPath, accessInfo.deviceName, now);
    LOG_INFO("%p: ACTION RESOLVE CONFLICT propagate loser file/dir (%s)->(%s)", this, localPath.c_str(),
             conflictPath.c_str());
    int rc = VPLFile_Rename(localPath.c_str(), conflictPath.c_str());
    // If the loser cannot be moved aside, proceed stays false and the download is not placed over
    // it.
    if (rc != 0) {
        LOG_ERROR("%p: VPLFile_Rename(%s->%s):%d", this, localPath.c_str(), conflictPath.c_str(), rc);
        return;
    }
    proceed = true;
    reportConflictHistory(localPath, conflictPath);
}

void SyncConfigTwoWayImpl::reportConflictHistory(const std::string& loserPath, const std::string& conflictPath) {
    // The callback belongs to the application and may call back into the config, which would block
    // if the mutex were held.
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    if (eventCb == nullptr) {
        return;
    }
    SyncConfigEvent event = newEvent(SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY);
    event.downloadHistory.isDelete = 0;
    event.downloadHistory.relPath = "";
    // The event names the conflict copy as the path and the original place as formerPath. relPath
    // is left empty, so a receiver has to go by the absolute paths.
    event.downloadHistory.absPath = conflictPath;
    event.downloadHistory.historyKind = 6;
    event.downloadHistory.time = VPLTime_GetWallClockTime();
    event.downloadHistory.formerPath = loserPath;
    eventCb(event);
}

// ---- file-URL transfers -----------------------------------------------------------------

int SyncConfigTwoWayImpl::runFileUrlOperation(const VcsAccessInfo& info,
                                              const std::function<int(VCSFileUrlOperation&)>& transfer) {
    VCSFileUrlAccess* access = accessInfo.fileUrlAccess;
    int rc = -1;
    for (int attempt = 0; attempt < 3; attempt++) {
        int errCode = 0;
        VCSFileUrlOperation* op = access == nullptr ? nullptr : access->createOperation(info, vcsDebugLog, errCode);
        if (op == nullptr) {
            if (errCode == CCD_ERROR_ARCHIVE_OFFLINE) {
                LOG_WARN("vcsFileUrlOperation: archive storage offline");
            } else {
                LOG_WARN("vcsFileUrlOperation: error(%d). Continuing.", errCode);
            }
            // A missing operation must not look like success: with no error code given, or no
            // access object at all, the result becomes -1.
            rc = errCode != 0 ? errCode : -1;
        } else {
            // A refused registration means a close is under way. The operation was not listed, so
            // it is destroyed here without being removed first.
            if (addActiveFileUrlOperation(op) != 0) {
                access->destroyOperation(op);
                return CCD_ERROR_SYNC_STOPPING;
            }
            {
                // The operation's requests too: a close that came before it
                // started keeps it from starting.
                VPLHttp2_CancelGroup::Scope closing(requestGroup.get());
                rc = transfer(*op);
            }
            removeActiveFileUrlOperation(op);
            access->destroyOperation(op);
            // A close during the transfer outranks its result, even a success, so the caller does
            // not go on to place the file. The lock ends with this block, before any wait for a
            // retry.
            MutexAutoLock lock(&mutex);
            if (closeRequested) {
                return CCD_ERROR_SYNC_STOPPING;
            }
        }
        // Success and lasting errors return at once; passing errors alone use up the three
        // attempts.
        if (rc == 0 || !isTransientError(rc)) {
            return rc;
        }
        LOG_WARN("%p: Archive Transient Error:%d RetryIndex:%d", this, rc, attempt);
        // Waits after the first and second attempt. After the third the last error goes back to
        // the caller, which decides about a later retry.
        if (attempt < 2 && waitBeforeRetry(false)) {
            return CCD_ERROR_SYNC_STOPPING;
        }
    }
    return rc;
}
