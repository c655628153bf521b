// One-way upload, virtual types: the deferred-upload thread, which puts the
// content of files whose metadata is already posted to storage and then
// tells the cloud where it lies.
#include <algorithm>
#include <new>

#include "ccd_error.h"
#include "log.h"
#include "sync_config_thread_pool.h"
#include "sync_config_upload_transfer.h"
#include "vcs_ops.h"
#include "vpl_fs.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

namespace {

struct DeferredUploadFileResult;

struct DeferredUploadFileTask {
    DeferredUploadJobSetRow job;
    SyncConfigOneWayUpImpl* config = nullptr;
    uint64_t localMtime = 0;
    uint64_t ctime = 0;
    uint64_t fileSize = 0;
    bool compIdPresent = false;
    uint64_t compId = 0;
    uint64_t revision = 1;
    std::vector<DeferredUploadFileTask*>* tasks = nullptr;
    std::vector<DeferredUploadFileResult*>* results = nullptr;
};

struct DeferredUploadFileResult {
    DeferredUploadJobSetRow job;
    bool error = false;   // worth another try
    bool stopped = false; // the configuration is closing
    uint64_t fileSize = 0;
};

void removeDeferredUploadTask(uint64_t rowId, std::vector<DeferredUploadFileTask*>& tasks) {
    auto it =
        std::find_if(tasks.begin(), tasks.end(), [&](DeferredUploadFileTask* t) { return t->job.row_id == rowId; });
    if (it != tasks.end()) {
        DeferredUploadFileTask* task = *it;
        tasks.erase(it);
        delete task;
    }
}

void removeEnqueuedDeferredUlResult(SyncConfigImpl& config, uint64_t rowId,
                                    std::vector<DeferredUploadFileResult*>& results) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&config.mutex));
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        if ((*it)->job.row_id == rowId) {
            DeferredUploadFileResult* result = *it;
            results.erase(std::next(it).base());
            LOG_DEBUG("%p: result(%p): Delete DeferredUploadFileResult", &config, result);
            delete result;
            return;
        }
    }
}

// Uploads the content and posts its access URL.
void uploadDeferred(SyncConfigOneWayUpImpl& config, DeferredUploadFileTask& task, DeferredUploadFileResult& result) {
    AbsPath absPath = getAbsPath(config.localRoot, getRelPath(task.job));
    LOG_INFO("%p: task(%p->%p): ACTION UP deferred_upload begin:%s rowId(%llu),mtimes(%llu,%llu),ctime(%llu),"
             "compId(%llu),revUp(%llu)",
             &config, &task, &result, absPath.str().c_str(), (unsigned long long)task.job.row_id, 0ull,
             (unsigned long long)task.localMtime, (unsigned long long)task.ctime,
             (unsigned long long)(task.compIdPresent ? task.compId : 0), (unsigned long long)task.revision);
    VcsAccessInfo accessInfo;
    bool done = false;
    getAccessInfoAndUpload(config, absPath, task.localMtime, task.fileSize, &task, accessInfo, result.error, done,
                           result.stopped);
    if (result.stopped || done) {
        return;
    }
    std::string serverPath = config.getServerPath(getRelPath(task.job)).str();
    int rc = config.callCloud(&task, false, [&](VPLHttp2& request) {
        return vcs_post_vqr_access_url_virtual(config.session, request, config.dataset, serverPath, task.compId,
                                               task.revision, accessInfo.accessUrl, config.vcsDebugLog);
    });
    if (rc == CCD_ERROR_SYNC_STOPPING) {
        result.stopped = true;
    } else if (rc == 0) {
        LOG_INFO("%p: task(%p): ACTION UP deferred_upload done:%s", &config, &task, absPath.str().c_str());
    } else if (isTransientError(rc)) {
        result.error = true;
        LOG_WARN("%p: task(%p): POST url (%s) failed: %d", &config, &task, serverPath.c_str(), rc);
    } else if (rc == -35367) {
        LOG_INFO("%p: task(%p): POST url (%s) failed; skip obsolete revision.", &config, &task, serverPath.c_str());
    } else {
        config.setErrorRequiringVcsScan(config.policy.error_retry_interval);
        LOG_ERROR("%p: task(%p): POST url (%s) failed: %d", &config, &task, serverPath.c_str(), rc);
    }
}

void performDeferredUploadTask(void* arg) {
    DeferredUploadFileTask* task = static_cast<DeferredUploadFileTask*>(arg);
    SyncConfigOneWayUpImpl* config = task->config;
    DeferredUploadFileResult* result = new (std::nothrow) DeferredUploadFileResult;
    if (result != nullptr) {
        LOG_DEBUG("%p: task(%p): Created UploadFileResult:%p", config, task, result);
        uploadDeferred(*config, *task, *result);
        result->job = task->job;
        result->fileSize = task->fileSize;
        LOG_INFO("%p: task(%p) --> result(%p)", config, task, result);
    } else {
        LOG_CRITICAL("%p: task(%p): No memory for a result; the job stays queued", config, task);
    }
    MutexAutoLock lock(&config->mutex);
    if (result != nullptr) {
        task->results->push_back(result);
    }
    removeDeferredUploadTask(task->job.row_id, *task->tasks);
}

// Applies one outcome to the job table (without mutex). endNow: a database
// failure ends the pass.
void handleJobSetResult(SyncConfigOneWayUpImpl& config, bool error, const DeferredUploadJobSetRow& job, bool& endNow,
                        uint64_t& nextRetryTime) {
    endNow = false;
    SyncConfigDb& db = config.deferredUploadDb;
    auto logReplaced = [&] {
        LOG_INFO("%p: deferred upload changed(%s,%s,%llu):compId(%llu),revisionId(%d,%llu)", &config,
                 job.parent_path.c_str(), job.name.c_str(), (unsigned long long)job.row_id,
                 (unsigned long long)job.last_synced_parent_comp_id, job.last_synced_revision_id_exists,
                 (unsigned long long)job.last_synced_revision_id);
    };
    if (error && job.error_count <= kAbandonAbove) {
        int rc = db.deferredUploadJobSet_incErr(job.row_id, 0, 0);
        if (rc == 0) {
            MutexAutoLock lock(&config.mutex);
            uint64_t due = VPLTime_GetMonotonicTime() + config.policy.error_retry_interval;
            nextRetryTime = nextRetryTime == VPLTIME_INVALID ? due : std::max(nextRetryTime, due);
        } else if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            logReplaced();
        } else {
            LOG_CRITICAL("%p: deferredUploadJobSet_incErr(%llu) failed: %d", &config, (unsigned long long)job.row_id,
                         rc);
            config.handleDbFailure();
            endNow = true;
        }
    } else {
        if (error) {
            LOG_ERROR("%p: Abandoning error:%s,%s,%llu,%d,%llu -- Attempted %llu times, reason:(%d,%lli)", &config,
                      job.parent_path.c_str(), job.name.c_str(), (unsigned long long)job.last_synced_parent_comp_id,
                      job.last_synced_revision_id_exists, (unsigned long long)job.last_synced_revision_id,
                      (unsigned long long)job.error_count, job.error_reason_exists, (long long)job.error_reason);
        }
        int rc = db.deferredUploadJobSet_remove(job.row_id);
        if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
            logReplaced();
        } else if (rc != 0) {
            LOG_CRITICAL("%p: deferredUploadJobSet_remove(%llu) failed: %d", &config, (unsigned long long)job.row_id,
                         rc);
            config.handleDbFailure();
            endNow = true;
        }
    }
    config.calcDeferredUploadLoopStatus(db);
}

} // namespace

void SyncConfigOneWayUpImpl::deferredUploadLoop() {
    uint64_t nextRetryTime = VPLTIME_INVALID;
    calcDeferredUploadLoopStatus(deferredUploadDb);
    {
        MutexAutoLock lock(&mutex);
        if (deferredHasFailedJobs) {
            nextRetryTime = VPLTime_GetMonotonicTime();
            retryDeferredErrors = true;
        }
    }
    auto stopRequested = [&] {
        MutexAutoLock lock(&mutex);
        return closeRequested;
    };
    std::vector<DeferredUploadFileTask*> tasks;
    std::vector<DeferredUploadFileResult*> results;

    while (!stopRequested()) {
        ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
        bool errorPass = false;
        bool runPass = false;
        {
            MutexAutoLock lock(&mutex);
            if (newDeferredJobsPending) {
                newDeferredJobsPending = false;
                runPass = true;
            } else if (retryDeferredErrors) {
                retryDeferredErrors = false;
                nextRetryTime = VPLTIME_INVALID;
                runPass = errorPass = true;
            }
        }
        if (runPass) {
            uint64_t maxRowId = 0;
            if (errorPass) {
                int rc = deferredUploadDb.deferredUploadJobSet_getMaxRowId(maxRowId);
                if (rc != 0) {
                    LOG_CRITICAL("%p: Should never happen:deferredUploadJobSet_getMaxRowId,%d", this, rc);
                    handleDbFailure();
                    return;
                }
            }
            const bool pooled = threadPool != nullptr && virtualUpload(type);
            uint64_t after = 0;
            auto nextJob = [&](uint64_t from, DeferredUploadJobSetRow& out) {
                return errorPass ? deferredUploadDb.deferredUploadJobSet_getErrAfterRowId(from, maxRowId, out)
                                 : deferredUploadDb.deferredUploadJobSet_getAfterRowId(from, out);
            };
            // Settles the waiting results, last first (mutex held through
            // `lock`); true when one of them ends the pass.
            auto settle = [&](MutexAutoLock& lock, bool stopEarly) {
                while (!results.empty()) {
                    DeferredUploadFileResult* result = results.back();
                    lock.UnlockNow();
                    bool endNow = false;
                    // A task stopped by a close leaves its job for the next
                    // start: the content is not in the cloud yet.
                    if (!result->stopped) {
                        handleJobSetResult(*this, result->error, result->job, endNow, nextRetryTime);
                    }
                    if (stopEarly) {
                        LOG_INFO("%p: Processed result(%p), rowId:%llu,afterRowId:%llu", this, result,
                                 (unsigned long long)result->job.row_id, (unsigned long long)after);
                    } else {
                        LOG_INFO("%p: Processed result(%p), rowId:%llu, endNow:%d", this, result,
                                 (unsigned long long)result->job.row_id, endNow);
                    }
                    lock.Relock(&mutex);
                    bool stop = endNow || result->stopped;
                    removeEnqueuedDeferredUlResult(*this, result->job.row_id, results);
                    if (stop && stopEarly) {
                        return true;
                    }
                }
                return false;
            };

            while (true) {
                DeferredUploadJobSetRow job;
                int rc = nextJob(after, job);
                if (rc == CCD_ERROR_SYNC_DB_NOT_FOUND) {
                    break;
                }
                if (rc != 0) {
                    LOG_CRITICAL("%p: getNextDeferredJob failed: %d", this, rc);
                    handleDbFailure();
                    break;
                }
                bool endPass = false;
                if (!isSyncableEntryName(job.name)) {
                    // Never queued by this engine; dropped so it cannot hold the
                    // table up.
                    LOG_ERROR("Bad entry added to deferred upload job set: \"%s\"", getRelPath(job).str().c_str());
                    bool endNow = false;
                    handleJobSetResult(*this, false, job, endNow, nextRetryTime);
                    after = job.row_id;
                    if (endNow) {
                        break;
                    }
                } else {
                    if (!pooled && checkForPauseStopHelper(false, 0, true, false) != 0) {
                        break;
                    }
                    AbsPath absPath = getAbsPath(localRoot, getRelPath(job));
                    VPLFS_stat__t st;
                    rc = VPLFS_Stat(absPath.str().c_str(), &st);
                    if (rc != 0) {
                        if (rc == VPL_ERR_NOENT) {
                            LOG_INFO("%p: File (%s) no longer exists", this, absPath.str().c_str());
                        } else {
                            LOG_WARN("%p: VPLFS_Stat(%s) failed: %d", this, absPath.str().c_str(), rc);
                        }
                        bool endNow = false;
                        handleJobSetResult(*this, false, job, endNow, nextRetryTime);
                        after = job.row_id;
                        if (endNow) {
                            LOG_ERROR("%p: Handle result end function", this);
                            break;
                        }
                    } else {
                        DeferredUploadFileTask* task = new (std::nothrow) DeferredUploadFileTask;
                        if (task == nullptr) {
                            LOG_CRITICAL("%p: No memory for a deferred upload task", this);
                            break;
                        }
                        task->job = job;
                        task->config = this;
                        task->localMtime = st.vpl_mtime;
                        task->ctime = st.vpl_ctime;
                        task->fileSize = static_cast<uint64_t>(st.size);
                        task->compIdPresent = job.last_synced_comp_id_exists;
                        task->compId = job.last_synced_comp_id_exists ? job.last_synced_comp_id : 0;
                        task->revision = job.last_synced_revision_id_exists ? job.last_synced_revision_id : 1;
                        task->tasks = &tasks;
                        task->results = &results;
                        calcDeferredUploadLoopStatus(deferredUploadDb);
                        MutexAutoLock lock(&mutex);
                        tasks.push_back(task);
                        bool refused = false;
                        rc = runTransferTask(lock, pooled, performDeferredUploadTask, task);
                        if (rc != 0) {
                            tasks.pop_back();
                            delete task;
                            refused = true;
                            // The job stays; a pool that is not going away
                            // takes it in the next pass.
                            if (rc != CCD_ERROR_POOL_SHUTDOWN) {
                                newDeferredJobsPending = true;
                            }
                        }
                        if (refused) {
                            break;
                        }
                        after = job.row_id;
                        LOG_INFO("%p: task(%p): Created task uploadEntryRow(%llu)", this, task,
                                 (unsigned long long)job.row_id);
                    }
                }

                // Wait for a free thread or a result, then settle results.
                bool shuttingDown = false;
                TransferWait wait;
                wait.results = [&] { return results.size(); };
                wait.tasks = [&] { return tasks.size(); };
                wait.hasNext = [&] {
                    DeferredUploadJobSetRow scratch;
                    return nextJob(after, scratch) == 0;
                };
                wait.deferredLoop = true;
                MutexAutoLock lock(&mutex);
                while (true) {
                    waitForTransferTurn(lock, pooled, wait, shuttingDown);
                    if (settle(lock, true)) {
                        endPass = true;
                        break;
                    }
                    if (!allowed_to_run && pooled && !closeRequested) {
                        continue;
                    }
                    break;
                }
                if (endPass || closeRequested) {
                    break;
                }
            }

            // Drain: every task of the pass reports before it ends.
            MutexAutoLock lock(&mutex);
            drainTransferTasks(
                lock, [&] { return tasks.size(); }, [&] { return results.size(); }, [&] { settle(lock, false); });
            continue;
        }

        // ---- idle ----
        if (type == SYNC_TYPE_ONE_WAY_UPLOAD) {
            // A configuration migrated from a virtual type: once its last job
            // is done this thread ends (Join still joins it).
            calcDeferredUploadLoopStatus(deferredUploadDb);
            MutexAutoLock lock(&mutex);
            if (!deferredHasPendingJobs && !deferredHasFailedJobs) {
                int rc = deferredUploadDb.admin_set_sync_type(SYNC_TYPE_ONE_WAY_UPLOAD, std::nullopt);
                if (rc != 0) {
                    LOG_ERROR("%p:admin_set_sync_type(%d):%d", this, SYNC_TYPE_ONE_WAY_UPLOAD, rc);
                }
                if (deferredThreadStarted) {
                    rc = deferredUploadDb.closeDb();
                    if (rc != 0) {
                        LOG_ERROR("%p: close deferredUploadDb failed:%d", this, rc);
                    } else {
                        deferredUploadDbOpen = false;
                    }
                    LOG_INFO("%p:migration to normal upload done. Exit deferred upload thread.", this);
                    deferredThreadStarted = false;
                    deferredUploadLoopPaused = true;
                    return;
                }
            }
        }
        do {
            {
                MutexAutoLock lock(&mutex);
                // Looked at under the lock the wait releases: a close or a
                // pause that came between a look made before and the wait
                // would find nobody waiting, and a wait with no retry due
                // would never end.
                if (checkForPauseStopHelper(false, 0, true, false) != 0) {
                    return;
                }
                if (!newDeferredJobsPending && !retryDeferredErrors) {
                    uint64_t now = VPLTime_GetMonotonicTime();
                    uint64_t timeout = nextRetryTime == VPLTIME_INVALID ? VPLTIME_INVALID
                                       : nextRetryTime > now        ? nextRetryTime - now
                                                                    : 0;
                    int rc = VPLCond_TimedWait(&cond, &mutex, timeout);
                    if (rc != 0 && rc != VPL_ERR_TIMEOUT) {
                        LOG_WARN("%p: VPLCond_TimedWait failed: %d", this, rc);
                    }
                }
            }
            if (checkForPauseStopHelper(false, 0, true, false) != 0) {
                return;
            }
            calcDeferredUploadLoopStatus(deferredUploadDb);
            MutexAutoLock lock(&mutex);
            uint64_t now = VPLTime_GetMonotonicTime();
            if (deferredHasFailedJobs && (nextRetryTime == VPLTIME_INVALID || nextRetryTime <= now)) {
                uint64_t due = now + policy.error_retry_interval;
                nextRetryTime = nextRetryTime == VPLTIME_INVALID ? due : std::max(nextRetryTime, due);
                retryDeferredErrors = true;
            }
        } while ([&] {
            MutexAutoLock lock(&mutex);
            return !newDeferredJobsPending && !retryDeferredErrors;
        }());
    }
}
