// One-way download: applying the download change log (fetching files on the
// thread pool and putting them in place) and the local deletions.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "sync_config_impl.h"
#include "sync_config_thread_pool.h"
#include "vcs_archive_access.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vpl_fs.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace {

constexpr uint64_t kMtimeMargin = 2000000; // a set mtime lies at least 2 s in the past

} // namespace

// One file to fetch, handed to a thread. The row is a private copy that the thread updates as it
// goes, while tasks and results point to vectors on the stack of ApplyDownloadChangeLog() and are
// touched just with the mutex held. The task belongs to the tasks list until PerformDownloadTask()
// takes it out and deletes it.
struct DownloadFileTask {
    DownloadChangeLogRow row;
    SyncConfigOneWayDownImpl* config = nullptr;
    int mode = 0;
    VCSArchiveAccess* archiveAccess = nullptr;
    VPLMutex__t* mutex = nullptr;
    std::vector<DownloadFileTask*>* tasks = nullptr;
    std::vector<DownloadFileResult*>* results = nullptr;
};

// What became of one task. Without an error flag and without stopped, the row counts as settled
// and is removed from the change log, so a download that is dropped simply leaves the flags false.
// downloadOk together with copybackError means that the file was fetched but could not be put in
// place.
struct DownloadFileResult {
    DownloadChangeLogRow row;
    bool downloadOk = false;
    bool downloadError = false;
    bool copybackError = false;
    bool stopped = false;
    bool copybackOk = false;
    uint64_t actualMtime = UINT64_MAX;
    uint64_t fileSize = 0;
    uint64_t requestedMtime = UINT64_MAX;
};

// ---- the pass -------------------------------------------------------------------------

int SyncConfigOneWayDownImpl::getNextDownloadChangeLog(int mode, uint64_t afterRowId, uint64_t maxRowId,
                                                       DownloadChangeLogRow& out) {
    switch (mode) {
    case 0:
        return localDb.downloadChangeLog_getAfterRowId(afterRowId, out);
    case 1:
        return localDb.downloadChangeLog_getErrDownloadAfterRowId(afterRowId, maxRowId, out);
    case 2:
        return localDb.downloadChangeLog_getErrCopybackAfterRowId(afterRowId, maxRowId, out);
    default:
        FAILED_ASSERT("Unknown enum:%d", mode);
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
}

// Tells whether the next row could be fetched in parallel. Deletions are carried out by the pass
// itself and do not count, and a failed lookup counts as no.
bool SyncConfigOneWayDownImpl::hasNextConcurrentTaskAfterRowId(int mode, uint64_t afterRowId, uint64_t maxRowId) {
    DownloadChangeLogRow row;
    return getNextDownloadChangeLog(mode, afterRowId, maxRowId, row) == 0 &&
           row.download_action == DOWNLOAD_ACTION_GET;
}

// Deletes the result as well as its list entry, so the caller must have read what it needs. The
// search runs from the back because that is where settleResults() takes its results, though newer
// ones may have been added behind.
void SyncConfigOneWayDownImpl::removeEnqueuedDlResult(uint64_t rowId, std::vector<DownloadFileResult*>& results) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        if ((*it)->row.row_id == rowId) {
            DownloadFileResult* result = *it;
            // erase() needs a forward iterator, and base() points one element past the reverse
            // one. With three results and a match on the last, it.base() is the end and
            // next(it).base() is the third element.
            results.erase(std::next(it).base());
            LOG_DEBUG("%p: result(%p): Delete DownloadFileResult", this, result);
            delete result;
            return;
        }
    }
}

// Called with the mutex held, by the thread that ran the task; the task is freed here.
static void removeDownloadFileTask(uint64_t rowId, std::vector<DownloadFileTask*>& tasks) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](DownloadFileTask* t) { return t->row.row_id == rowId; });
    if (it != tasks.end()) {
        DownloadFileTask* task = *it;
        tasks.erase(it);
        delete task;
    }
}

// Works through the queued rows one by one: files are fetched by tasks, deletions are done on this
// thread, and a row leaves the queue once it is settled. The caller must not hold the mutex,
// because the tasks need it to deliver their results.
void SyncConfigOneWayDownImpl::ApplyDownloadChangeLog(int mode) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    uint64_t maxRowId = 0;
    // The retry modes stop at the highest row id present at the start, so rows queued later are
    // left to a later pass.
    if (mode == 1 || mode == 2) {
        int rc = localDb.downloadChangeLog_getMaxRowId(maxRowId);
        if (rc != 0) {
            LOG_CRITICAL("%p: Should never happen:downloadChangeLog_getMaxRowId,%d", this, rc);
            handleDbFailure();
            return;
        }
    }
    std::vector<DownloadFileTask*> tasks;
    std::vector<DownloadFileResult*> results;
    uint64_t afterRowId = 0;
    // The virtual type fetches no files, so its rows gain nothing from pool threads and are run
    // without them.
    bool pooled = threadPool != nullptr && allowLocalFSUpdate(type);
    bool reportedSyncing = false;

    while (true) {
        DownloadChangeLogRow row;
        int rc = getNextDownloadChangeLog(mode, afterRowId, maxRowId, row);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            break;
        }
        if (rc != 0) {
            LOG_CRITICAL("%p: getNextDownloadChangeLog() failed: %d", this, rc);
            handleDbFailure();
            break;
        }
        // Rows queued before a stop or a kill are applied without a scan
        // queuing them again: the status says syncing while they are, so
        // the owner sees the sync end when they are in place.
        if (!reportedSyncing) {
            setStatusLocked(SYNC_CONFIG_STATUS_SYNCING);
            reportedSyncing = true;
        }
        bool settleHere = false;
        bool poolRefused = false;
        bool poolClosing = false;
        SyncHistoryTreeRow history;
        // The name becomes part of a local path, so a name that is no plain component must not get
        // any further. Such a row is settled without an error, which removes it, as a retry could
        // not improve it.
        if (!isSyncableEntryName(row.name) || !Util_IsSafePathComponent(row.name)) {
            LOG_ERROR("Bad entry added to download change log: \"%s\"", Util_ReplaceInvalidUtf8(row.name).c_str());
            settleHere = true;
        } else {
            if (!pooled && checkForPauseStop() != 0) {
                break;
            }
            rc = localDb_syncHistoryTree_getByRelPath(getRelPath(row), history);
            if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                LOG_CRITICAL("%p: syncHistoryTree_getEntry(%s) missing: %d", this, getRelPath(row).str().c_str(), rc);
                settleHere = true;
            } else if (rc != 0) {
                LOG_CRITICAL("%p: syncHistoryTree_getEntry(%s) failed: %d", this, getRelPath(row).str().c_str(), rc);
                handleDbFailure();
                settleHere = true;
            }
        }

        if (!settleHere && row.download_action == DOWNLOAD_ACTION_GET) {
            // When memory runs out the pass ends, but it still goes through the draining below,
            // and the row stays queued.
            DownloadFileTask* task = new (std::nothrow) DownloadFileTask;
            if (task == nullptr) {
                LOG_CRITICAL("%p: No memory for a download task", this);
                break;
            }
            task->row = row;
            task->config = this;
            task->mode = mode;
            task->archiveAccess = accessInfo.archiveAccess;
            task->mutex = &mutex;
            task->tasks = &tasks;
            task->results = &results;
            // The mutex is held from before the task is listed until it has been handed over. A
            // pool thread needs the same mutex to take the task off the list, so it cannot do that
            // before the entry exists.
            MutexAutoLock lock(&mutex);
            tasks.push_back(task);
            rc = runTransferTask(lock, pooled, PerformDownloadTask, task);
            if (rc != 0) {
                // The refused task is still the last entry, since this thread is the one that adds
                // to the list and finished tasks just remove their own.
                tasks.pop_back();
                delete task;
                // afterRowId is not advanced, so the next turn reads the same row and offers it
                // again.
                poolRefused = true;
                // A pool that shuts down takes no task again: end the pass;
                // the row stays queued.
                poolClosing = rc == CCD_ERROR_POOL_SHUTDOWN;
            }
            if (!poolRefused) {
                LOG_INFO("%p: task(%p): Created task downloadEntryRow(%llu)", this, task,
                         (unsigned long long)row.row_id);
                afterRowId = row.row_id;
            }
        } else if (!settleHere && row.download_action == DOWNLOAD_ACTION_DELETE) {
            // Values missing from the history count as 0 in the comparison. A mismatch is logged
            // but does not stop the deletion, which goes by the history entry and not by the
            // change log row.
            uint64_t historyMtime = history.local_mtime_exists ? history.local_mtime : 0;
            uint64_t historyRev = history.revision_exists ? history.revision : 0;
            uint64_t historyComp = history.comp_id_exists ? history.comp_id : 0;
            if (row.is_dir != history.is_dir || row.comp_id != historyComp || row.revision != historyRev ||
                row.client_reported_mtime != historyMtime) {
                LOG_WARN("%p: Changelog no longer matches syncHistory: is_dir(%d,%d), comp_id(%llu,%llu), "
                         "revision(%llu,%llu), mtime(%llu,%llu)",
                         this, row.is_dir, history.is_dir, (unsigned long long)row.comp_id,
                         (unsigned long long)historyComp, (unsigned long long)row.revision,
                         (unsigned long long)historyRev, (unsigned long long)row.client_reported_mtime,
                         (unsigned long long)historyMtime);
            }
            // The change log row is removed after the deletion, further down. Should the row be
            // met again, deleteLocalEntry() takes a file that has already gone as deleted.
            beginDbTransactionOrLog();
            if (history.is_dir) {
                deleteLocalDir(history);
            } else {
                deleteLocalEntry(history);
            }
            commitDbTransactionOrLog(0, false);
            settleHere = true;
        } else if (!settleHere) {
            LOG_ERROR("Unexpected: %d", (int)row.download_action);
            settleHere = true;
        }

        if (settleHere) {
            afterRowId = row.row_id;
            bool endNow = false;
            // Both error flags are false, so this removes the row from the queue.
            handleChangeLogResult(false, false, row, endNow);
            if (endNow) {
                LOG_ERROR("%p: Handle result end function", this);
                break;
            }
        }
        if (poolClosing) {
            break;
        }

        // Dispatch control: wait for a free thread or a result, settle
        // results, then take the next row.
        TransferWait wait;
        wait.results = [&] { return results.size(); };
        wait.tasks = [&] { return tasks.size(); };
        wait.hasNext = [&] { return hasNextConcurrentTaskAfterRowId(mode, afterRowId, maxRowId); };
        MutexAutoLock lock(&mutex);
        // A pool that shuts down ends the download pass at its turn.
        if (takeTransferTurn(
                lock, pooled, wait, [&] { return settleResults(lock, results, true); }, true)) {
            break;
        }
    }

    // End of the pass: no task of it may outlive it.
    {
        // The tasks hold pointers to the two vectors on this stack, so returning while one still
        // runs would leave it writing to dead memory. Every break above ends up here, and the one
        // early return comes before any task exists.
        MutexAutoLock lock(&mutex);
        drainTransferTasks(
            lock, [&] { return tasks.size(); }, [&] { return results.size(); },
            [&] { settleResults(lock, results, false); });
    }
    // Ends the batch that the commits of single rows may have left open.
    commitDbTransactionOrLog(0, true);
}

// Called with the mutex held and returns with it held, but gives it up while a result is written
// to the database, so that other tasks can deliver meanwhile. With stopEarly it returns true at
// the first result that asks for an end; without it, the list is emptied and stop requests are
// passed over.
bool SyncConfigOneWayDownImpl::settleResults(MutexAutoLock& lock, std::vector<DownloadFileResult*>& results,
                                             bool stopEarly) {
    while (!results.empty()) {
        DownloadFileResult* result = results.back();
        lock.UnlockNow();
        bool endNow = false;
        handleDlTaskResult(result, endNow);
        if (stopEarly) {
            LOG_INFO("%p: Processed result(%p), rowId:%llu", this, result, (unsigned long long)result->row.row_id);
        } else {
            LOG_INFO("%p: Processed result(%p), rowId:%llu, endNow:%d", this, result,
                     (unsigned long long)result->row.row_id, endNow);
        }
        lock.Relock(&mutex);
        // Read before the removal below, which deletes the result.
        bool stop = result->stopped || endNow;
        // Removed by row id and not by pop_back(), because the list may have grown while the mutex
        // was free. If B arrives while A is being settled, the list is [A, B], and a pop would
        // lose B.
        removeEnqueuedDlResult(result->row.row_id, results);
        if (stop && stopEarly) {
            return true;
        }
    }
    return false;
}

// ---- one download -------------------------------------------------------------------

void SyncConfigOneWayDownImpl::PerformDownloadTask(void* arg) {
    DownloadFileTask* task = static_cast<DownloadFileTask*>(arg);
    SyncConfigOneWayDownImpl* config = task->config;
    DownloadFileResult* result = new (std::nothrow) DownloadFileResult;
    if (result != nullptr) {
        LOG_DEBUG("%p: task(%p): Created DownloadFileResult:%p", config, task, result);
        config->performDownload(*task, *result);
        // Copied after the work, because performDownload() changes download_succeeded in the
        // task's row.
        result->row = task->row;
        LOG_INFO("%p: end task(%p)->result(%p): download_ok(%d),copyback_ok(%d)", config, task, result,
                 task->row.download_succeeded, result->copybackOk);
    } else {
        LOG_CRITICAL("%p: task(%p): No memory for a result; the row stays queued", config, task);
    }
    // The result is added and the task removed under one hold of the mutex. The pass therefore
    // cannot see an empty task list while the last result is still missing.
    MutexAutoLock lock(task->mutex);
    if (result != nullptr) {
        task->results->push_back(result);
    }
    removeDownloadFileTask(task->row.row_id, *task->tasks);
}

// Gets one file to its place in two steps, fetching into a temporary file and then copying back.
// The archive device is tried first and the cloud second, if the row says that it is there. It
// reports through the flags in result and leaves the database to the pass's thread.
void SyncConfigOneWayDownImpl::performDownload(DownloadFileTask& task, DownloadFileResult& result) {
    DownloadChangeLogRow& row = task.row;
    RelPath relPath = getRelPath(row);
    // The name depends on component and revision alone, so a later attempt at the same row finds
    // what an earlier one has fetched.
    std::string tempPath = getTempDownloadPath(row.comp_id, row.revision).str();

    if (!allowLocalFSUpdate(type)) {
        // Nothing is fetched for the virtual type. The reported time goes into the history as if a
        // file had been written with it.
        result.copybackOk = true;
        result.actualMtime = result.requestedMtime = row.client_reported_mtime;
        result.fileSize = 0;
        return;
    }
    if (row.download_succeeded) {
        // Fetched earlier: copy back what was fetched; when the temporary
        // file is gone, fetch again.
        VPLFS_stat__t st;
        if (VPLFS_Stat(tempPath.c_str(), &st) != 0 || st.type != VPLFS_TYPE_FILE) {
            LOG_WARN("%p: task(%p): fetched file %s is gone; fetching again", this, &task, tempPath.c_str());
            row.download_succeeded = false;
        }
    }
    if (!row.download_succeeded) {
        ServerPath serverPath = getServerPath(relPath);
        LOG_INFO("%p: task(%p->%p): ACTION DOWN download begin:%s compId(%llu),rev(%llu),mtime(%llu),server_dir(%s)",
                 this, &task, &result, serverPath.str().c_str(), (unsigned long long)row.comp_id,
                 (unsigned long long)row.revision, (unsigned long long)row.client_reported_mtime,
                 serverRoot.str().c_str());
        bool dropped = false;
        bool archiveOnline;
        {
            // The owner changes this flag from its own threads, so it is read under the mutex. The
            // copy lets the transfer run without holding it.
            MutexAutoLock lock(&mutex);
            archiveOnline = archiveStorageOnline;
        }
        if (task.archiveAccess != nullptr && archiveOnline) {
            // A dropped download returns with no error flag set, so the pass removes its row.
            if (fetchFromArchive(task, result, tempPath, dropped) || dropped) {
                return;
            }
        }
        // Reached after a transient archive failure too. fetchFromCloud() clears that error first,
        // so a working cloud copy makes up for an unreachable device.
        if (!row.download_succeeded && row.is_on_vqr) {
            fetchFromCloud(task, result, tempPath, dropped);
            if (result.stopped || dropped) {
                return;
            }
        }
        if (result.downloadError) {
            return;
        }
    }
    if (task.mode == 2) {
        LOG_INFO("%p: task(%p->%p): ACTION DOWN copyback begin:%s compId(%llu),rev(%llu),mtime(%llu)", this, &task,
                 &result, relPath.str().c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision,
                 (unsigned long long)row.client_reported_mtime);
    } else if (!row.download_succeeded) {
        // Neither source could be tried, for instance because the device is offline and the file
        // is not in the cloud. This counts as a download error, so the row is kept for a retry.
        LOG_WARN("%p: No download availability:%s compId(%llu),rev(%llu)", this, relPath.str().c_str(),
                 (unsigned long long)row.comp_id, (unsigned long long)row.revision);
        result.downloadError = true;
        return;
    }
    copyBack(task, result, tempPath);
}

// True when the task must end here (stopped).
bool SyncConfigOneWayDownImpl::fetchFromArchive(DownloadFileTask& task, DownloadFileResult& result,
                                                const std::string& tempPath, bool& dropped) {
    DownloadChangeLogRow& row = task.row;
    std::string serverPath = getServerPath(getRelPath(row)).str();
    LOG_INFO("%p:ACTION DOWN Archive Storage Attempt(%s)", this, serverPath.c_str());
    int rc = 0;
    // At most three attempts, with a wait after the first and second. A success or a permanent
    // error ends the loop at once, and a failure to create the operation is judged by its code
    // like a failed transfer.
    for (int attempt = 0; attempt < 3; attempt++) {
        int errCode = 0;
        VCSArchiveOperation* op = task.archiveAccess->createOperation(errCode);
        if (op == nullptr) {
            LOG_WARN("archive createOperation(%llu,%llu,%s): %d. Continuing.", (unsigned long long)row.comp_id,
                     (unsigned long long)row.revision, serverPath.c_str(), errCode);
            rc = errCode;
        } else {
            // A refused registration means that a close was requested. The operation has not been
            // listed, so it is destroyed directly.
            if (addActiveArchiveOperation(op) != 0) {
                task.archiveAccess->destroyOperation(op);
                result.stopped = true;
                return true;
            }
            rc = op->GetFile(row.comp_id, row.revision, serverPath, tempPath);
            // Taken off the list before it is destroyed, or RequestClose() could cancel an
            // operation that no longer exists.
            removeActiveArchiveOperation(op);
            task.archiveAccess->destroyOperation(op);
        }
        bool closing;
        {
            MutexAutoLock lock(&mutex);
            closing = closeRequested;
        }
        // Checked before the result code is judged. A cancelled transfer may fail with some error
        // of its own, which must not be counted against the row.
        if (closing) {
            result.stopped = true;
            return true;
        }
        if (!isTransientError(rc)) {
            break;
        }
        LOG_WARN("%p: task(%p): Transient Error:%d RetryIndex:%d", this, &task, rc, attempt);
        if (attempt < 2 && waitBeforeRetry(true)) {
            result.stopped = true;
            return true;
        }
    }
    if (rc == 0) {
        LOG_INFO("%p: Archive Storage GetFile OK (%llu,%llu,%s)", this, (unsigned long long)row.comp_id,
                 (unsigned long long)row.revision, serverPath.c_str());
        row.download_succeeded = true;
        result.downloadOk = true;
    } else if (isTransientError(rc)) {
        LOG_WARN("%p: vcsArchiveOperation(%llu,%llu,%s):%d", this, (unsigned long long)row.comp_id,
                 (unsigned long long)row.revision, serverPath.c_str(), rc);
        // Noted as an error for now; if the file is also in the cloud, the caller tries that next.
        result.downloadError = true;
    } else if (row.is_on_vqr) {
        LOG_WARN("%p: Permanent error for vcsArchiveOperation(%llu,%llu,%s):%d; try download from VQR.", this,
                 (unsigned long long)row.comp_id, (unsigned long long)row.revision, serverPath.c_str(), rc);
    } else {
        LOG_WARN("%p: Permanent error for vcsArchiveOperation(%llu,%llu,%s):%d and not on VQR; dropping download.",
                 this, (unsigned long long)row.comp_id, (unsigned long long)row.revision, serverPath.c_str(), rc);
        dropped = true;
    }
    return false;
}

// Asks for the access information first and fetches the file with it second. The outcomes differ
// in what happens to the row: stopped keeps it, downloadError counts a failure and keeps it for a
// retry, and dropped removes it.
void SyncConfigOneWayDownImpl::fetchFromCloud(DownloadFileTask& task, DownloadFileResult& result,
                                              const std::string& tempPath, bool& dropped) {
    DownloadChangeLogRow& row = task.row;
    std::string serverPath = getServerPath(getRelPath(row)).str();
    result.downloadError = false;
    LOG_INFO("%p:ACTION DOWN VQR Download Attempt(%s) compId(%llu),rev(%llu),mtime(%llu),server_dir(%s)", this,
             serverPath.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision,
             (unsigned long long)row.client_reported_mtime, serverRoot.str().c_str());
    VcsAccessInfo access;
    int rc = callCloud(&task, false, [&](VPLHttp2& request) {
        return vcs_access_info_for_file_get(session, request, dataset, serverPath, row.comp_id, row.revision,
                                            vcsDebugLog, access);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        result.stopped = true;
        return;
    }
    // The file went away after the scan that queued it, so there is nothing to fetch and the row
    // is dropped without recording an error.
    if (rc == -35350 || rc == -35325 || rc == -35316) {
        LOG_WARN("%p: task(%p): Attempt to download %s,%llu,%llu but disappeared:%d. Skipping.", this, &task,
                 serverPath.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision, rc);
        dropped = true;
        return;
    }
    if (rc != 0 && isTransientError(rc)) {
        LOG_WARN("%p: task(%p): vcs_access_info_for_file_get(%s, %llu, %llu) returned %d", this, &task,
                 serverPath.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision, rc);
        result.downloadError = true;
        return;
    }
    if (rc != 0) {
        // A permanent refusal also drops the row, but unlike a vanished file it is recorded as a
        // scan error.
        setDownloadScanErrorLocked();
        LOG_ERROR("%p: task(%p): vcs_access_info_for_file_get(%s, %llu, %llu) returned %d", this, &task,
                  serverPath.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision, rc);
        dropped = true;
        return;
    }
    rc = callCloud(&task, true, [&](VPLHttp2& request) {
        return vcs_s3_getFileHelper(access, request, nullptr, nullptr, tempPath, vcsDebugLog);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        result.stopped = true;
        return;
    }
    if (rc != 0) {
        LOG_WARN("%p: vcs_s3_getFileHelper(%s, %llu, %llu)->\"%s\" returned %d", this, serverPath.c_str(),
                 (unsigned long long)row.comp_id, (unsigned long long)row.revision, tempPath.c_str(), rc);
        // Transient or not, a failed transfer keeps the row. The error count in
        // handleChangeLogResult() puts an end to the retries.
        result.downloadError = true;
        return;
    }
    row.download_succeeded = true;
    result.downloadOk = true;
}

// Creates the missing folders one level at a time below the local root. For "a/b/c" start moves
// from 0 to 2 to 4 and then to the end, giving a, b and c; an empty path makes nothing and
// succeeds. Folders made before a failure are left in place.
bool SyncConfigImpl::makeParentFolders(const RelPath& parent) {
    std::string path = localRoot.str();
    const std::string& rel = parent.str();
    size_t start = 0;
    while (start < rel.size()) {
        size_t slash = rel.find('/', start);
        std::string name = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? rel.size() : slash + 1;
        if (!Util_IsSafePathComponent(name)) {
            return false;
        }
        path += "/" + name;
        // An entry that already exists is accepted here whatever it is, so the check below makes
        // sure the path is still inside the root before the next level is made.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        if (!Util_IsContainedPath(localRoot.str(), path)) {
            return false;
        }
    }
    return true;
}

void SyncConfigOneWayDownImpl::copyBack(DownloadFileTask& task, DownloadFileResult& result,
                                        const std::string& tempPath) {
    DownloadChangeLogRow& row = task.row;
    RelPath relPath = getRelPath(row);
    RelPath parentRel = getParentRelPath(relPath);
    // With the root gone, for example on an unmounted volume, creating the folders would build a
    // new tree in the wrong place. It is reported as a copyback error, so the row is kept.
    if (!checkLocalRootPresent()) {
        result.copybackError = true;
        return;
    }
    std::string target;
    std::string parent;
    // Returning without an error flag drops the row, since the same path would be refused on each
    // retry.
    if (!localPathOf(relPath, target) || !localPathOf(parentRel, parent)) {
        LOG_ERROR("%p: task(%p): %s leads outside the local root; dropping download", this, &task,
                  relPath.str().c_str());
        return;
    }
    VPLFS_stat__t st;
    int rc = VPLFS_Stat(parent.c_str(), &st);
    bool make = false;
    // A file stands where the folder has to be, so it is moved out of the way and the folder is
    // made in its place.
    if (rc == 0 && st.type != VPLFS_TYPE_DIR) {
        rc = Util_rmFileOpenHandleSafe(parent, getToDeleteDir().str());
        if (rc != 0) {
            LOG_WARN("%p: task(%p): Util_rmFileOpenHandleSafe(%s,%s):%d", this, &task, parent.c_str(),
                     getToDeleteDir().str().c_str(), rc);
        }
        make = true;
    } else if (rc != 0) {
        if (rc != VPL_ERR_NOENT) {
            LOG_ERROR("%p: task(%p): VPLFS_Stat(%s):%d", this, &task, target.c_str(), rc);
        }
        make = true;
    }
    if (make && !makeParentFolders(parentRel)) {
        LOG_ERROR("%p: task(%p): Util_CreateParentDir(%s) failed: %d", this, &task, target.c_str(), -errno);
        result.copybackError = true;
        return;
    }

    uint64_t now = VPLTime_GetWallClockTime();
    uint64_t latest = now > kMtimeMargin ? now - kMtimeMargin : 0;
    // The reported time is used unless it is 0 or too recent. With the clock at 100 s the latest
    // allowed is 98 s: a reported 50 stays 50, while 99 and 0 both become 98.
    uint64_t t = row.client_reported_mtime != 0 && row.client_reported_mtime <= latest ? row.client_reported_mtime
                                                                                        : latest;
    // The time is set on the temporary file, so the file already carries it when it appears under
    // its final name.
    rc = VPLFile_SetTime(tempPath.c_str(), t);
    if (rc != 0) {
        LOG_ERROR("%p: task(%p): VPLFile_SetTime(%s) failed: %d", this, &task, tempPath.c_str(), rc);
        result.copybackError = true;
        return;
    }
    result.requestedMtime = t;
    // The time is read back because a file system may store it more coarsely than it was set. The
    // value read is the one the history keeps.
    rc = VPLFS_Stat(tempPath.c_str(), &st);
    if (rc != 0) {
        LOG_ERROR("%p: task(%p): VPLFile_Stat(%s) failed:%d", this, &task, tempPath.c_str(), rc);
        result.copybackError = true;
        return;
    }
    result.actualMtime = st.vpl_mtime;
    result.fileSize = st.size;
    LOG_INFO("%p: task(%p), TimeStat(%s):%llu, TimeSet:%llu, TimeGet:%llu, Size:%llu", this, &task, tempPath.c_str(),
             (unsigned long long)result.actualMtime, (unsigned long long)result.actualMtime, (unsigned long long)t,
             (unsigned long long)result.fileSize);
    // The rename comes last, after every step that could fail on the temporary file, so the target
    // is not touched by a failure before it. If the rename itself fails, the fetched file remains
    // for a retry of this step alone.
    rc = VPLFile_Rename(tempPath.c_str(), target.c_str());
    if (rc != 0) {
        LOG_ERROR("%p: task(%p): VPLFile_Rename(%s, %s) failed: %d", this, &task, tempPath.c_str(), target.c_str(), rc);
        result.copybackError = true;
        return;
    }
    result.copybackOk = true;
}

// ---- settling a row -----------------------------------------------------------------------

void SyncConfigOneWayDownImpl::handleDlTaskResult(DownloadFileResult* result, bool& endNow) {
    endNow = false;
    const DownloadChangeLogRow& row = result->row;
    RelPath relPath = getRelPath(row);
    // The fetch is recorded before the copy is looked at, so that after a failed copy a later pass
    // can start from the temporary file.
    if (result->downloadOk) {
        beginDbTransactionOrLog();
        int rc = localDb.downloadChangeLog_setDownloadSuccess(row.row_id);
        if (rc != 0) {
            LOG_CRITICAL("%p: downloadChangeLog_setDownloadSuccess:%d", this, rc);
            handleDbFailure();
            endNow = true;
            return;
        }
        commitDbTransactionOrLog(0, false);
    }
    if (result->copybackOk) {
        beginDbTransactionOrLog();
        // The history now holds the time the file really has, with its component and revision, and
        // this comes before the row is removed below. The other order could lose the row of a file
        // that the history does not know yet.
        int rc = localDb.syncHistoryTree_updateEntryInfo(getParentRelPath(relPath).str(), getEntryName(relPath.str()),
                                                         result->actualMtime, row.comp_id, row.revision, "",
                                                         std::nullopt);
        if (rc != 0) {
            LOG_CRITICAL("%p: syncHistoryTree_updateEntryInfo(%s) failed: %d", this, relPath.str().c_str(), rc);
            handleDbFailure();
            endNow = true;
            return;
        }
        commitDbTransactionOrLog(result->fileSize, false);
        reportDownloadHistory(false, relPath, false, false);
        LOG_INFO("%p: ACTION DOWN %s done:%s -> %s,mtime(requested:%llu, actual:%llu)", this,
                 allowLocalFSUpdate(type) ? "download" : "(virtual)", relPath.str().c_str(),
                 getAbsPath(localRoot, relPath).str().c_str(), (unsigned long long)result->requestedMtime,
                 (unsigned long long)result->actualMtime);
    }
    if (result->stopped && !result->copybackOk) {
        // A stopped task keeps its row: nothing else would queue the file
        // again while its folder stays unchanged in the cloud.
        return;
    }
    bool endNow2 = false;
    handleChangeLogResult(result->downloadError, result->copybackError, row, endNow2);
    endNow = endNow || endNow2;
}

// Decides whether a row stays. Without an error it is removed; with one, its count goes up and a
// retry is scheduled, until the count is too high and the row is given up. If both errors are set,
// the download error decides.
void SyncConfigOneWayDownImpl::handleChangeLogResult(bool downloadError, bool copybackError,
                                                     const DownloadChangeLogRow& row, bool& endNow) {
    endNow = false;
    bool remove = !downloadError && !copybackError;
    if (downloadError || copybackError) {
        uint64_t count = downloadError ? row.download_err_count : row.copyback_err_count;
        // The count is the one read with the row, before this failure is added. A row at exactly
        // kAbandonAbove is therefore raised once more and is given up at its next failure.
        if (count > kAbandonAbove) {
            LOG_ERROR("%p: Abandoning error:%s,%s,%llu,%llu -- Attempted %llu times", this, row.parent_path.c_str(),
                      row.name.c_str(), (unsigned long long)row.comp_id, (unsigned long long)row.revision,
                      (unsigned long long)count);
            remove = true;
        } else {
            const char* op = downloadError ? "downloadChangeLog_incErrDownload" : "downloadChangeLog_incErrCopyback";
            beginDbTransactionOrLog();
            int rc = downloadError ? localDb.downloadChangeLog_incErrDownload(row.row_id)
                                   : localDb.downloadChangeLog_incErrCopyback(row.row_id);
            if (rc == 0) {
                commitDbTransactionOrLog(0, false);
                // The retry time is shared with other threads, hence the mutex.
                MutexAutoLock lock(&mutex);
                setErrorTimeout(policy.error_retry_interval);
            } else if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                LOG_WARN("%p: already removed, %s(%llu). Continuing.", this, op, (unsigned long long)row.row_id);
            } else {
                LOG_CRITICAL("%p: %s(%llu) failed: %d", this, op, (unsigned long long)row.row_id, rc);
                handleDbFailure();
                endNow = true;
            }
        }
    }
    if (!remove) {
        return;
    }
    // A row that is no longer there is accepted, because deleteLocalDir() removes the rows of
    // files below a deleted folder by their path.
    beginDbTransactionOrLog();
    int rc = localDb.downloadChangeLog_remove(row.row_id);
    if (rc == 0) {
        commitDbTransactionOrLog(0, false);
    } else if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_WARN("%p: already removed, downloadChangeLog_remove(%llu). Continuing.", this,
                 (unsigned long long)row.row_id);
    } else {
        LOG_CRITICAL("%p: downloadChangeLog_remove(%llu) failed: %d", this, (unsigned long long)row.row_id, rc);
        handleDbFailure();
        endNow = true;
    }
}

// ---- local deletions ----------------------------------------------------------------------

int SyncConfigOneWayDownImpl::deleteLocalEntry(const SyncHistoryTreeRow& entry) {
    RelPath relPath = getRelPath(entry);
    ASSERT_OR_DIE(entry.comp_id_exists);
    bool deletedFile = false;
    if (allowLocalFSUpdate(type)) {
        std::string absPath;
        if (!localPathOf(relPath, absPath)) {
            LOG_ERROR("%p: ACTION DOWN Delete %s refused: outside the local root", this, relPath.str().c_str());
            return VPL_ERR_INVALID;
        }
        VPLFS_stat__t st;
        int rc = VPLFS_Stat(absPath.c_str(), &st);
        unsigned long long rev = entry.revision_exists ? entry.revision : 0;
        if (rc == VPL_ERR_NOENT) {
            LOG_INFO("%p: ACTION DOWN Delete %s (already gone from local FS), mtime(%llu),compId(%llu),rev(%llu)", this,
                     absPath.c_str(), (unsigned long long)entry.local_mtime, (unsigned long long)entry.comp_id, rev);
        } else if (rc != 0) {
            LOG_ERROR("%p: ACTION DOWN Delete %s VPLFS_Stat failed: %d, mtime(%llu),compId(%llu),rev(%llu)", this,
                      absPath.c_str(), rc, (unsigned long long)entry.local_mtime, (unsigned long long)entry.comp_id,
                      rev);
            return rc;
        } else if (st.type == VPLFS_TYPE_DIR) {
            LOG_INFO("%p: ACTION DOWN Delete dir %s", this, absPath.c_str());
            // Called for a folder after its known files have been dealt with, so this also clears
            // out whatever the history did not list.
            rc = Util_rmRecursive(absPath, getToDeleteDir().str());
            if (rc != 0) {
                LOG_ERROR("%p: Util_rmRecursive (%s,%s):%d", this, absPath.c_str(), getToDeleteDir().str().c_str(),
                          rc);
                return rc;
            }
        } else if (st.type != VPLFS_TYPE_FILE) {
            // Something that is neither a file nor a directory is left alone, together with its
            // history row, and is not treated as a failure.
            return 0;
        } else {
            if (!entry.revision_exists || !entry.local_mtime_exists) {
                LOG_INFO("%p: Pre-existing file found -- never downloaded:(%s) compId(%llu),mtime(%d,%llu),rev(%d,%llu)",
                         this, absPath.c_str(), (unsigned long long)entry.comp_id, entry.local_mtime_exists,
                         (unsigned long long)entry.local_mtime, entry.revision_exists, rev);
            }
            LOG_INFO("%p: ACTION DOWN Delete File %s mtime(%llu,%llu),compId(%llu),rev(%llu)", this, absPath.c_str(),
                     (unsigned long long)entry.local_mtime, (unsigned long long)st.vpl_mtime,
                     (unsigned long long)entry.comp_id, rev);
            rc = VPLFile_Delete(absPath.c_str());
            // The file may vanish between the stat and the delete, which is as good as deleting
            // it.
            if (rc != 0 && rc != VPL_ERR_NOENT) {
                LOG_WARN("%p: VPLFile_Delete, skipping:%d, %s", this, rc, absPath.c_str());
                return rc;
            }
            // Just files removed here are reported to the owner, not folders or files that had
            // already gone.
            deletedFile = true;
        }
    }
    int rc = localDb.syncHistoryTree_remove(entry.parent_path, entry.name);
    if (rc != 0) {
        LOG_CRITICAL("%p: syncHistoryTree_remove (%s,%s):%d", this, entry.parent_path.c_str(), entry.name.c_str(), rc);
        handleDbFailure();
        return rc;
    }
    if (deletedFile) {
        reportDownloadHistory(true, relPath, false, false);
    }
    return 0;
}

// Deletes a folder tree from the bottom up. The first loop visits the folders level by level and
// deletes their files, and the second removes the folders themselves. A folder in which something
// could not be deleted is kept, and so are the folders above it.
void SyncConfigOneWayDownImpl::deleteLocalDir(const SyncHistoryTreeRow& directory) {
    ASSERT_OR_DIE(directory.is_dir);
    ASSERT_OR_DIE(directory.name.size() > 0);
    std::vector<SyncHistoryTreeRow> queue{directory};
    std::vector<SyncHistoryTreeRow> toRemove;
    for (size_t next = 0; next < queue.size(); next++) {
        // Copied, because adding child folders to the queue below may move its elements.
        SyncHistoryTreeRow d = queue[next];
        RelPath dRel = getRelPath(d);
        std::vector<SyncHistoryTreeRow> children;
        int rc = localDb.syncHistoryTree_getChildren(dRel.str(), children);
        if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_CRITICAL("%p: syncHistoryTree_get(%s) failed: %d", this, dRel.str().c_str(), rc);
            handleDbFailure();
            continue;
        }
        bool failed = false;
        for (const SyncHistoryTreeRow& child : children) {
            if (isRoot(child)) {
                continue;
            }
            if (child.is_dir) {
                queue.push_back(child);
                continue;
            }
            rc = deleteLocalEntry(child);
            if (rc != 0) {
                LOG_WARN("%p: Cannot delete (%s,%s):%d.  No need to delete parent directories.", this,
                         child.parent_path.c_str(), child.name.c_str(), rc);
                // The folders above were visited earlier and may already be on the removal list,
                // so they are taken off it. If d/a/x cannot be deleted, d goes from the list here
                // and a is not added to it.
                dropAncestorRows(getRelPath(child), toRemove);
                failed = true;
            }
            // A download still queued for this file would bring it back into a folder that is
            // being deleted, so its row goes too.
            rc = localDb.downloadChangeLog_remove(child.parent_path, child.name);
            if (rc == 0) {
                LOG_INFO("%p: Removed obsolete downloadChangeLog(%s,%s)", this, child.parent_path.c_str(),
                         child.name.c_str());
            } else if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
                LOG_ERROR("%p:downloadChangeLog_remove(%s,%s):%d", this, child.parent_path.c_str(),
                          child.name.c_str(), rc);
            }
        }
        if (!failed) {
            toRemove.push_back(d);
        }
    }
    while (!toRemove.empty()) {
        // Parents were added before their children, so taking from the back removes the deepest
        // folders first: with [d, d/a] the folder d/a goes before d.
        SyncHistoryTreeRow row = toRemove.back();
        toRemove.pop_back();
        ASSERT_OR_DIE(row.is_dir);
        int rc = deleteLocalEntry(row);
        if (rc != 0) {
            LOG_WARN("%p: Could not remove %s:%d, not removing parents", this, getRelPath(row).str().c_str(), rc);
            // This folder stays, so the ones above it cannot go either and are taken off the list.
            dropAncestorRows(getRelPath(row), toRemove);
        }
    }
}
