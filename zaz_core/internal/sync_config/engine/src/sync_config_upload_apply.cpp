// One-way upload: applying the creations and updates of the upload change
// log. Folders are made at once; files are put to storage by tasks on the
// thread pool (or on this thread), and the metadata of the finished uploads
// is posted in batches.
#include <algorithm>
#include <new>

#include "ccd_error.h"
#include "log.h"
#include "sync_config_thread_pool.h"
#include "sync_config_upload_transfer.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vpl_fs.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

namespace {

constexpr uint64_t kMasterOutOfSyncRetry = 60ull * 1000 * 1000;

void removeUploadFileTask(uint64_t rowId, std::vector<UploadFileTask*>& tasks) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](UploadFileTask* t) { return t->row.row_id == rowId; });
    if (it != tasks.end()) {
        UploadFileTask* task = *it;
        tasks.erase(it);
        delete task;
    }
}

void removeEnqueuedUlResult(SyncConfigImpl& config, uint64_t rowId, std::vector<UploadFileResult*>& results) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&config.mutex));
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        if ((*it)->row.row_id == rowId) {
            UploadFileResult* result = *it;
            results.erase(std::next(it).base());
            LOG_DEBUG("%p: result(%p): Delete UploadFileResult", &config, result);
            delete result;
            return;
        }
    }
}

void logStatFailure(const SyncConfigImpl& config, const void* task, const AbsPath& path, int rc) {
    if (rc == VPL_ERR_NOENT) {
        LOG_INFO("%p: task(%p): File (%s) no longer exists", &config, task, path.str().c_str());
    } else {
        LOG_WARN("%p: task(%p): VPLFS_Stat(%s) failed: %d", &config, task, path.str().c_str(), rc);
    }
}

void performUploadTask(void* arg) {
    UploadFileTask* task = static_cast<UploadFileTask*>(arg);
    SyncConfigOneWayUpImpl* config = task->config;
    UploadFileResult* result = new (std::nothrow) UploadFileResult;
    if (result != nullptr) {
        LOG_DEBUG("%p: task(%p): Created UploadFileResult:%p", config, task, result);
        AbsPath absPath = getAbsPath(config->localRoot, getRelPath(task->row));
        LOG_INFO("%p: task(%p->%p): ACTION UP post_filemetadata begin:%s rowId(%llu),mtimes(%llu,%llu),ctime(%llu),"
                 "compId(%llu),revUp(%llu)",
                 config, task, result, absPath.str().c_str(), (unsigned long long)task->row.row_id,
                 (unsigned long long)task->lastSyncedMtime, (unsigned long long)task->localMtime,
                 (unsigned long long)task->localCtime, (unsigned long long)(task->compIdExists ? task->compId : 0),
                 (unsigned long long)task->uploadRevision);
        result->row = task->row;
        bool isVirtual = virtualUpload(config->type);
        VcsAccessInfo accessInfo;
        if (!isVirtual) {
            getAccessInfoAndUpload(*config, absPath, task->localMtime, task->fileSize, task, accessInfo,
                                   result->retry, result->noPost, result->stopped);
        }
        if (!result->retry && !result->noPost && !result->stopped) {
            result->parentCompId = task->parentCompId;
            result->compIdExists = task->compIdExists;
            result->compId = task->compId;
            result->uploadRevision = task->uploadRevision;
            result->localMtime = task->localMtime;
            result->localCtime = task->localCtime;
            result->fileSize = task->fileSize;
            result->isVirtual = isVirtual;
            result->accessUrl = accessInfo.accessUrl;
        }
        LOG_INFO("%p: task(%p) --> result(%p), row(%llu)", config, task, result,
                 (unsigned long long)task->row.row_id);
    } else {
        LOG_CRITICAL("%p: task(%p): No memory for a result; the row stays queued", config, task);
    }
    MutexAutoLock lock(task->mutex);
    if (result != nullptr) {
        task->results->push_back(result);
    }
    removeUploadFileTask(task->row.row_id, *task->tasks);
}

} // namespace

void getAccessInfoAndUpload(SyncConfigImpl& config, const AbsPath& absPath, uint64_t expectedMtime,
                            uint64_t expectedSize, const void* task, VcsAccessInfo& accessInfo, bool& retry,
                            bool& noPost, bool& stopped) {
    accessInfo = VcsAccessInfo();
    retry = noPost = stopped = false;
    VPLFS_stat__t st;
    int rc = VPLFS_Stat(absPath.str().c_str(), &st);
    if (rc != 0) {
        logStatFailure(config, task, absPath, rc);
        noPost = true;
        return;
    }
    rc = config.callCloud(task, false, [&](VPLHttp2& request) {
        return vcs_access_info_for_file_put(config.session, request, config.dataset, config.vcsDebugLog, accessInfo);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        stopped = true;
        return;
    }
    if (rc != 0) {
        if (isTransientError(rc)) {
            retry = true;
            LOG_WARN("%p: task(%p): vcs_access_info_for_file_put failed: %d", &config, task, rc);
        } else {
            static_cast<SyncConfigOneWayUpImpl&>(config).setErrorRequiringVcsScan(config.policy.error_retry_interval);
            LOG_ERROR("%p: task(%p): vcs_access_info_for_file_put failed: %d", &config, task, rc);
        }
        noPost = true;
        return;
    }
    rc = config.callCloud(task, false, [&](VPLHttp2& request) {
        return vcs_s3_putFileHelper(accessInfo, request, nullptr, nullptr, absPath.str(), config.vcsDebugLog);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        stopped = true;
        return;
    }
    if (rc != 0) {
        LOG_WARN("%p: task(%p): vcs_s3_putFileHelper returned %d", &config, task, rc);
        retry = rc != VPL_ERR_NOENT;
        noPost = true;
        return;
    }
    rc = VPLFS_Stat(absPath.str().c_str(), &st);
    if (rc != 0) {
        logStatFailure(config, task, absPath, rc);
        noPost = true;
        return;
    }
    if (st.vpl_mtime != expectedMtime || static_cast<uint64_t>(st.size) != expectedSize) {
        LOG_INFO("%p: task(%p): %s file changed during upload. Upload safely abandoned. (%llu,%llu)->(%llu,%llu)",
                 &config, task, absPath.str().c_str(), (unsigned long long)expectedMtime,
                 (unsigned long long)expectedSize, (unsigned long long)st.vpl_mtime, (unsigned long long)st.size);
        noPost = true;
    }
}

void SyncConfigOneWayUpImpl::handleChangeLogResult(bool isError, const UploadChangeLogRow& row, bool& endNow) {
    endNow = false;
    if (isError && row.upload_err_count > kAbandonAbove) {
        LOG_ERROR("%p: ACTION UP Abandoning error:%s,%s,%llu,%d,%llu,row_id:%llu -- Attempted %llu times", this,
                  row.parent_path.c_str(), row.name.c_str(), (unsigned long long)row.comp_id, row.revision_exists,
                  (unsigned long long)row.revision, (unsigned long long)row.row_id,
                  (unsigned long long)row.upload_err_count);
        isError = false;
    }
    beginDbTransactionOrLog();
    if (isError) {
        int rc = localDb.uploadChangeLog_incErr(row.row_id);
        if (rc == 0) {
            commitDbTransactionOrLog(0, false);
            MutexAutoLock lock(&mutex);
            setErrorTimeout(policy.error_retry_interval);
        } else if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            LOG_WARN("%p: already removed, uploadChangeLog_incErr(%llu). Continuing.", this,
                     (unsigned long long)row.row_id);
        } else {
            LOG_CRITICAL("%p: uploadChangeLog_incErr(%llu) failed: %d", this, (unsigned long long)row.row_id, rc);
            handleDbFailure();
            endNow = true;
        }
        return;
    }
    int rc = localDb.uploadChangeLog_remove(row.row_id);
    if (rc == 0) {
        commitDbTransactionOrLog(0, false);
    } else if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
        LOG_WARN("%p: already removed, uploadChangeLog_remove(%llu). Continuing.", this,
                 (unsigned long long)row.row_id);
    } else {
        LOG_CRITICAL("%p: uploadChangeLog_remove(%llu) failed: %d", this, (unsigned long long)row.row_id, rc);
        handleDbFailure();
        endNow = true;
    }
}

namespace {

// Applies one task's outcome: a settled row, or one more entry of the batch
// (posted once it is full).
void handleUploadFileResult(SyncConfigOneWayUpImpl& config, UploadFileResult* result, UploadBatch& batch,
                            bool& endNow) {
    endNow = false;
    if (result == nullptr) {
        return;
    }
    if (result->retry || result->noPost) {
        config.handleChangeLogResult(result->retry, result->row, endNow);
        return;
    }
    if (result->stopped) {
        return;
    }
    batch.entries.push_back(*result);
    if (batch.entries.size() >= kUploadBatchSize) {
        processPostFileMetadataBatch(config, batch, endNow);
    }
}

// Settles the collected results (mutex held through `lock`, released around
// each). With stopEarly, true at the first result that ends the pass.
bool settleResults(SyncConfigOneWayUpImpl& config, MutexAutoLock& lock, std::vector<UploadFileResult*>& results,
                   UploadBatch& batch, uint64_t afterRowId, bool stopEarly) {
    while (!results.empty()) {
        UploadFileResult* result = results.back();
        lock.UnlockNow();
        bool endNow = false;
        handleUploadFileResult(config, result, batch, endNow);
        if (stopEarly) {
            LOG_INFO("%p: Processed result(%p), rowId:%llu,afterRowId:%llu", &config, result,
                     (unsigned long long)result->row.row_id, (unsigned long long)afterRowId);
        } else {
            LOG_INFO("%p: Processed result(%p), rowId:%llu, endNow:%d", &config, result,
                     (unsigned long long)result->row.row_id, endNow);
        }
        lock.Relock(&config.mutex);
        bool stop = result->stopped || endNow;
        removeEnqueuedUlResult(config, result->row.row_id, results);
        if (stop && stopEarly) {
            return true;
        }
    }
    return false;
}

} // namespace

void SyncConfigOneWayUpImpl::ApplyUploadCreateOrUpdate(bool retryErrors) {
    ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
    UploadBatch batch;
    batch.lastBatchTime = VPLTime_GetMonotonicTime();
    uint64_t maxRowId = 0;
    if (retryErrors) {
        int rc = localDb.uploadChangeLog_getMaxRowId(maxRowId);
        if (rc != 0) {
            LOG_CRITICAL("%p: Should never happen:uploadChangeLog_getMaxRowId,%d", this, rc);
            handleDbFailure();
            return;
        }
    }
    const bool isVirtual = virtualUpload(type);
    // Real uploads go to the pool; folders and virtual uploads are done here.
    const bool pooled = threadPool != nullptr && !isVirtual;
    std::vector<UploadFileTask*> tasks;
    std::vector<UploadFileResult*> results;
    uint64_t afterRowId = 0;

    auto hasNextCreateOrUpdate = [&] {
        UploadChangeLogRow scratch;
        return getNextUploadChangeLog(retryErrors, afterRowId, maxRowId, UPLOAD_FILTER_CREATE_AND_UPDATE, scratch) ==
                   0 &&
               (scratch.upload_action == 1 || scratch.upload_action == 2);
    };

    while (true) {
        UploadChangeLogRow row;
        int rc = getNextUploadChangeLog(retryErrors, afterRowId, maxRowId, UPLOAD_FILTER_CREATE_AND_UPDATE, row);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            break;
        }
        if (rc != 0) {
            LOG_CRITICAL("%p: getNextUploadChangeLog() failed: %d", this, rc);
            handleDbFailure();
            break;
        }
        RelPath relPath = getRelPath(row);
        bool settleHere = false;
        bool settleAsError = false;
        bool poolClosing = false;

        if (!isSyncableEntryName(row.name)) {
            LOG_ERROR("Bad entry added to upload change log: \"%s\"", relPath.str().c_str());
            settleHere = true;
        } else if (!pooled && checkForPauseStop() != 0) {
            break;
        } else if (row.upload_action == 1 && row.is_dir) {
            // ---- a folder: made at once ----
            uint64_t parentCompId = 0;
            beginDbTransactionOrLog();
            rc = getParentCompId(row, parentCompId);
            commitDbTransactionOrLog(0, false);
            settleHere = true;
            if (rc == CCD_ERROR_SYNC_STOPPING) {
                break;
            }
            if (rc != 0 && isTransientError(rc)) {
                LOG_WARN("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
                settleAsError = true;
            } else if (rc != 0) {
                LOG_ERROR("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
                setErrorRequiringVcsScan(policy.error_retry_interval);
            } else {
                ServerPath serverPath = getServerPathOfRow(row);
                LOG_INFO("%p: ACTION UP mkdir %s", this, serverPath.str().c_str());
                VcsMakeDirResponse made;
                rc = callCloud(nullptr, false, [&](VPLHttp2& request) {
                    return vcs_make_dir(session, request, dataset, serverPath.str(), parentCompId, 1, 1,
                                        session.deviceId, vcsDebugLog, made);
                });
                if (rc == CCD_ERROR_SYNC_STOPPING) {
                    break;
                }
                if (rc == 0) {
                    SyncHistoryTreeRow entry;
                    entry.parent_path = row.parent_path;
                    entry.name = row.name;
                    entry.is_dir = true;
                    entry.comp_id = made.compId;
                    entry.comp_id_exists = true;
                    beginDbTransactionOrLog();
                    int rcDb = localDb.syncHistoryTree_add(entry);
                    if (rcDb < 0) {
                        LOG_CRITICAL("%p: syncHistoryTree_add(%s) failed: %d", this, serverPath.str().c_str(), rcDb);
                        handleDbFailure();
                    } else {
                        commitDbTransactionOrLog(0, false);
                    }
                } else if (isTransientError(rc)) {
                    LOG_WARN("%p: vcs_post_dir transient error: %d", this, rc);
                    settleAsError = true;
                } else {
                    bool outOfSync = rc == -35308;
                    if (outOfSync) {
                        LOG_WARN("%p: Master state out of sync with infra: %d,parentCompId(%llu),mkdir:%s", this, rc,
                                 (unsigned long long)parentCompId, serverPath.str().c_str());
                    } else {
                        LOG_ERROR("%p: Master state out of sync with infra: %d,parentCompId(%llu),mkdir:%s", this, rc,
                                  (unsigned long long)parentCompId, serverPath.str().c_str());
                    }
                    setErrorRequiringVcsScan(outOfSync ? kMasterOutOfSyncRetry : policy.error_retry_interval);
                }
            }
        } else if ((row.upload_action == 1 || row.upload_action == 2) && !row.is_dir) {
            // ---- a file: a task puts it to storage ----
            SyncHistoryTreeRow history;
            UploadFileTask draft;
            rc = localDb_syncHistoryTree_getByRelPath(relPath, history);
            if (rc == 0) {
                draft.compIdExists = history.comp_id_exists;
                draft.compId = history.comp_id_exists ? history.comp_id : UINT64_MAX;
                draft.uploadRevision = history.revision_exists ? history.revision + 1 : 1;
                draft.lastSyncedMtime = history.local_mtime_exists ? history.local_mtime : 0;
            } else if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
                LOG_CRITICAL("%p: syncHistoryTree_getEntry(%s) failed: %d", this, relPath.str().c_str(), rc);
                handleDbFailure();
                break;
            }
            AbsPath absPath = getAbsPath(localRoot, relPath);
            VPLFS_stat__t st;
            int rcStat = VPLFS_Stat(absPath.str().c_str(), &st);
            if (rcStat != 0) {
                if (rcStat == VPL_ERR_NOENT) {
                    LOG_INFO("%p: File (%s) no longer exists", this, absPath.str().c_str());
                } else {
                    LOG_WARN("%p: VPLFS_Stat(%s) failed: %d", this, absPath.str().c_str(), rcStat);
                }
                settleHere = true;
            } else {
                uint64_t parentCompId = 0;
                beginDbTransactionOrLog();
                rc = getParentCompId(row, parentCompId);
                if (rc == CCD_ERROR_SYNC_STOPPING) {
                    break;
                }
                commitDbTransactionOrLog(0, false);
                if (rc == 0 && parentCompId == 0) {
                    // A folder without a comp id cannot take a file.
                    rc = CCD_ERROR_SYNC_NO_PARENT;
                }
                if (rc != 0 && isTransientError(rc)) {
                    LOG_WARN("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(), rc);
                    settleHere = settleAsError = true;
                } else if (rc != 0) {
                    setErrorRequiringVcsScan(policy.error_retry_interval);
                    LOG_ERROR("%p: getParentCompId, (%s,%s): %d", this, row.parent_path.c_str(), row.name.c_str(),
                              rc);
                    beginDbTransactionOrLog();
                    int rcClear = localDb.uploadChangeLog_clear();
                    if (rcClear != 0) {
                        LOG_CRITICAL("%p: uploadChangeLog_clear() failed: %d", this, rcClear);
                        handleDbFailure();
                    }
                    commitDbTransactionOrLog(0, false);
                    break;
                } else {
                    UploadFileTask* task = new (std::nothrow) UploadFileTask(draft);
                    if (task == nullptr) {
                        LOG_CRITICAL("%p: No memory for an upload task", this);
                        break;
                    }
                    task->row = row;
                    task->config = this;
                    task->parentCompId = parentCompId;
                    task->localMtime = st.vpl_mtime;
                    task->localCtime = st.vpl_ctime;
                    task->fileSize = static_cast<uint64_t>(st.size);
                    task->mutex = &mutex;
                    task->tasks = &tasks;
                    task->results = &results;
                    MutexAutoLock lock(&mutex);
                    tasks.push_back(task);
                    bool refused = false;
                    rc = runTransferTask(lock, pooled, performUploadTask, task);
                    if (rc != 0) {
                        tasks.pop_back();
                        delete task;
                        refused = true;
                        // A pool that shuts down takes no task again: end the
                        // pass; the row stays queued.
                        poolClosing = rc == CCD_ERROR_POOL_SHUTDOWN;
                    }
                    if (!refused) {
                        LOG_INFO("%p: task(%p): Created task uploadEntryRow(%llu)", this, task,
                                 (unsigned long long)row.row_id);
                        afterRowId = row.row_id;
                    }
                }
            }
        } else {
            LOG_ERROR("Unexpected upload action:%llu", (unsigned long long)row.upload_action);
            settleHere = true;
        }

        if (settleHere) {
            afterRowId = row.row_id;
            bool endNow = false;
            handleChangeLogResult(settleAsError, row, endNow);
            if (endNow) {
                LOG_ERROR("%p: Handle result end function", this);
                break;
            }
        }
        if (poolClosing) {
            break;
        }

        // Wait for a free thread or a result, settle results, then take the
        // next row. A wait that times out posts what the batch holds.
        TransferWait wait;
        wait.results = [&] { return results.size(); };
        wait.tasks = [&] { return tasks.size(); };
        wait.hasNext = hasNextCreateOrUpdate;
        wait.timeout = SyncConfig_Timings().batchAge;
        wait.onTimeout = [&] {
            uint64_t now = VPLTime_GetMonotonicTime();
            uint64_t since = now > batch.lastBatchTime ? now - batch.lastBatchTime : 0;
            if (since < wait.timeout) {
                return false;
            }
            LOG_INFO("Calling processPostFileMetadata after %llums. LastBatchProcessed(%llums)",
                     (unsigned long long)(wait.timeout / 1000), (unsigned long long)(batch.lastBatchTime / 1000));
            // Posted without the config mutex: a close or a status query
            // must not wait for the request.
            bool endNow = false;
            processPostFileMetadataBatch(*this, batch, endNow);
            return endNow;
        };
        MutexAutoLock lock(&mutex);
        // A pool that shuts down ends the upload pass by refusing its next task.
        if (takeTransferTurn(
                lock, pooled, wait, [&] { return settleResults(*this, lock, results, batch, afterRowId, true); },
                false)) {
            break;
        }
    }

    // End of the pass: no task of it may outlive it.
    {
        MutexAutoLock lock(&mutex);
        drainTransferTasks(
            lock, [&] { return tasks.size(); }, [&] { return results.size(); },
            [&] { settleResults(*this, lock, results, batch, afterRowId, false); });
    }
    if (checkForPauseStop() == 0) {
        bool endNow = false;
        processPostFileMetadataBatch(*this, batch, endNow);
    }
    commitDbTransactionOrLog(0, true);
}
