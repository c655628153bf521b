// The worker threads' pause and stop point, and the control operations the
// owner calls from its own threads.
#include <algorithm>

#include "ccd_error.h"
#include "log.h"
#include "sync_config_impl.h"
#include "sync_config_thread_pool.h"
#include "vcs_archive_access.h"
#include "vcs_file_url.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vplhttp2.h"


namespace {

// VPL_ERR_MAX is let through because the semaphores posted in this file are set up with (1, 0): a
// post that finds the count full means that a wake-up is already pending, so the waiter wakes all
// the same.
bool postFailed(int rc) { return rc != 0 && rc != VPL_ERR_MAX; }

} // namespace

// allowLocalFSUpdate() asserts the download family, so the family test has to come first and
// short-circuit. The two upload variants below depend on the same order for virtualUpload().
bool SyncConfigImpl::useDownloadThreadPool() const {
    return getSyncDbFamily(type) == SYNC_DB_FAMILY_DOWNLOAD && allowLocalFSUpdate(type);
}
bool SyncConfigImpl::useUploadThreadPool() const {
    return getSyncDbFamily(type) == SYNC_DB_FAMILY_UPLOAD && !virtualUpload(type);
}
bool SyncConfigImpl::useDeferredUploadThreadPool() const {
    return getSyncDbFamily(type) == SYNC_DB_FAMILY_UPLOAD && virtualUpload(type);
}

// Asks the threads to end but does not wait for them; Join() does. The flag is set and the lists
// are walked under one hold of the mutex, and the addActive functions refuse entries once the flag
// is set. An operation is therefore either cancelled here or turned away before it is registered.
int SyncConfigImpl::RequestClose() {
    LOG_INFO("%p: RequestClose", this);
    MutexAutoLock lock(&mutex);
    closeRequested = true;
    requestGroup->CancelAll();
    for (VPLHttp2* request : activeRequests) {
        request->Cancel();
    }
    for (VCSArchiveOperation* op : activeArchiveOperations) {
        op->Cancel();
    }
    for (VCSFileUrlOperation* op : activeFileUrlOperations) {
        op->Cancel();
    }
    // The broadcast below does not reach a thread that waits on taskCompleteSem, so that semaphore
    // is posted as well. init() creates it under the same threadPool condition.
    if (threadPool != nullptr && (useDownloadThreadPool() || useUploadThreadPool() || useDeferredUploadThreadPool())) {
        int rc = VPLSem_Post(&taskCompleteSem);
        if (postFailed(rc)) {
            LOG_WARN("%p: VPLSem_Post(%p):%d", this, &taskCompleteSem, rc);
        }
    }
    return VPLCond_Broadcast(&cond);
}

// Call RequestClose() first, or the loops have no reason to end. The caller must not hold the
// mutex: both thread functions take it on their way out to mark their loop as parked, and the join
// would then wait for a thread that waits for the caller.
int SyncConfigImpl::Join() {
    LOG_INFO("%p: Join worker", this);
    int rc = VPLDetachableThread_Join(&workerThread);
    LOG_INFO("%p: Join worker Complete:%d", this, rc);
    bool deferredStarted;
    {
        MutexAutoLock lock(&mutex);
        // A deferred thread that ended on its own (its migration done) is
        // joined too.
        deferredStarted = deferredThreadStarted || deferredThread != VPLTHREAD_INVALID;
        deferredThreadStarted = false;
    }
    if (deferredStarted) {
        LOG_INFO("%p: Join deferredUploadThread", this);
        rc = VPLDetachableThread_Join(&deferredThread);
        LOG_INFO("%p: Join deferredUploadThread complete:%d", this, rc);
    }
    return rc;
}

// Waits on a semaphore of the caller's stack until the loop it was handed
// to reports itself parked. Returns the first failure.
static int waitForLoopParked(SyncConfigImpl* config, MutexAutoLock& lock, VPLSem__t*& slot) {
    VPLSem__t sem;
    int rc = VPLSem_Init(&sem, 1, 0);
    if (rc != 0) {
        LOG_ERROR("%p: VPLSem_Init:%d", config, rc);
        return rc;
    }
    // The slot is filled before the mutex is released, so a loop that parks right afterwards
    // already finds the semaphore and posts it.
    slot = &sem;
    lock.UnlockNow();
    LOG_INFO("%p: Waiting for pause(%p)", config, &sem);
    int result = VPLSem_Wait(&sem);
    if (result != 0) {
        LOG_ERROR("%p: VPLSem_Wait:%d", config, result);
    }
    LOG_INFO("%p: Wait for pause(%p) done", config, &sem);
    // The loops post the semaphore with the mutex held. Taking the mutex back and clearing the
    // slot before the destroy means that no loop can still reach this stack object, even when the
    // wait itself failed.
    lock.Relock(&config->mutex);
    slot = nullptr;
    rc = VPLSem_Destroy(&sem);
    if (rc != 0) {
        LOG_ERROR("%p: VPLSem_Destroy:%d", config, rc);
        if (result == 0) {
            result = rc;
        }
    }
    return result;
}

// Without block this just clears allowed_to_run and wakes the loops, which park at their next
// check. With block it also waits for the primary loop and then, if it was started, the deferred
// one. Such a call must not come from one of the loops, which would wait for itself.
int SyncConfigImpl::Pause(bool block) {
    LOG_INFO("%p: Pause block(%d)", this, block);
    MutexAutoLock lock(&mutex);
    allowed_to_run = false;
    int rc = VPLCond_Broadcast(&cond);
    if (rc != 0) {
        LOG_ERROR("%p: VPLCond_Broadcast:%d", this, rc);
    }
    if (!block) {
        return rc;
    }
    SyncDbFamily family = getSyncDbFamily(type);
    if (family == SYNC_DB_FAMILY_TWO_WAY) {
        FAILED_ASSERT("Blocking pause for syncType(%d) not supported", type);
    }
    // Nothing is left to wait for. The broadcast above may have woken a parked loop, but that loop
    // finds allowed_to_run false and parks again.
    if (family == SYNC_DB_FAMILY_UPLOAD && workerLoopPaused && deferredUploadLoopPaused) {
        return 0;
    }
    if (family == SYNC_DB_FAMILY_DOWNLOAD && workerLoopPaused) {
        return 0;
    }
    // Each loop has a single slot for a waiter's semaphore, so a second blocking caller is turned
    // away instead of overwriting the first one's pointer.
    if (worker_loop_wait_for_pause_sem != nullptr || deferred_upload_loop_wait_for_pause_sem != nullptr) {
        LOG_ERROR("%p: Another thread already waiting for pause(%p, %p). Currently support only 1 pause-wait at a "
                  "time.",
                  this, worker_loop_wait_for_pause_sem, deferred_upload_loop_wait_for_pause_sem);
        return CCD_ERROR_SYNC_PAUSE_TWICE;
    }
    int result = 0;
    if (!workerLoopPaused) {
        result = waitForLoopParked(this, lock, worker_loop_wait_for_pause_sem);
    }
    // The wait above let go of the mutex, so the deferred slot is examined again before it is
    // filled.
    if (deferred_upload_loop_wait_for_pause_sem != nullptr) {
        LOG_ERROR("%p: Another thread already waiting for deferred pause(%p). Currently support only 1 pause-wait "
                  "at a time.",
                  this, deferred_upload_loop_wait_for_pause_sem);
        return CCD_ERROR_SYNC_PAUSE_TWICE;
    }
    if (deferredThreadStarted && !deferredUploadLoopPaused) {
        int rcDeferred = waitForLoopParked(this, lock, deferred_upload_loop_wait_for_pause_sem);
        // The first failure is the one reported; a later one does not replace it.
        if (result == 0) {
            result = rcDeferred;
        }
    }
    ASSERT_OR_DIE(worker_loop_wait_for_pause_sem == NULL);
    ASSERT_OR_DIE(deferred_upload_loop_wait_for_pause_sem == NULL);
    // The mutex was free during the waits, so the outcome is checked and not assumed. An earlier
    // wait error still takes precedence over CCD_ERROR_SYNC_RESUME_IN_PAUSE.
    if (allowed_to_run) {
        LOG_ERROR("%p: Resume() called during waitForPause -- allowed_to_run", this);
        if (result == 0) {
            result = CCD_ERROR_SYNC_RESUME_IN_PAUSE;
        }
    }
    // A config without a deferred thread passes this test just while deferredUploadLoopPaused is
    // true, which is why Resume() leaves that flag alone unless the thread was started.
    if (!workerLoopPaused || !deferredUploadLoopPaused) {
        LOG_ERROR("%p: Resume() called during waitForPause -- state changed", this);
        if (result == 0) {
            result = CCD_ERROR_SYNC_RESUME_IN_PAUSE;
        }
    }
    return result;
}

int SyncConfigImpl::Resume() {
    LOG_INFO("%p: Resume", this);
    MutexAutoLock lock(&mutex);
    // While a blocking Pause() waits, resuming would make it return with the loops running again.
    // The request is refused before any state is changed, and the pausing thread has to resume
    // later.
    if (worker_loop_wait_for_pause_sem != nullptr) {
        LOG_WARN("%p: Resume() called during waitForPause. Blocking caller(%p) responsible for resuming", this,
                 worker_loop_wait_for_pause_sem);
        return CCD_ERROR_SYNC_RESUME_IN_PAUSE;
    }
    if (deferredThreadStarted) {
        if (deferred_upload_loop_wait_for_pause_sem != nullptr) {
            LOG_WARN("%p: Resume() called during waitForPause. Blocking caller(%p) responsible for resuming", this,
                     deferred_upload_loop_wait_for_pause_sem);
            return CCD_ERROR_SYNC_RESUME_IN_PAUSE;
        }
        deferredUploadLoopPaused = false;
    }
    // The parked flags are cleared here and not left to the loops. A Pause(true) that follows
    // before a loop has woken then waits for it to park anew instead of believing an old flag.
    workerLoopPaused = false;
    allowed_to_run = true;
    int rc = VPLCond_Broadcast(&cond);
    if (rc != 0) {
        LOG_ERROR("%p:VPLCond_Broadcast:%d", this, rc);
    }
    // The two cannot both hold, as one needs virtualUpload() to be false and the other needs it to
    // be true.
    ASSERT_OR_DIE(!(useUploadThreadPool() && useDeferredUploadThreadPool()));
    if (threadPool != nullptr && (useDownloadThreadPool() || useUploadThreadPool() || useDeferredUploadThreadPool())) {
        int rcPost = VPLSem_Post(&taskCompleteSem);
        if (postFailed(rcPost)) {
            LOG_ERROR("%p: VPLSem_Post(%p):%d", this, &taskCompleteSem, rcPost);
            if (rc == 0) {
                rc = rcPost;
            }
        }
    }
    return rc;
}

// Runs mark with the mutex held, so the request and the status change become visible together, and
// then wakes the loops. The callers' lambdas capture by reference, which works because mark is
// called before this returns and is not kept.
int SyncConfigImpl::noteScanRequest(const std::function<void()>& mark) {
    MutexAutoLock lock(&mutex);
    mark();
    updateStatusDueToScanRequest();
    return VPLCond_Broadcast(&cond);
}

int SyncConfigImpl::ReportLocalChange(const std::string& relPath) {
    if (getSyncDbFamily(type) == SYNC_DB_FAMILY_DOWNLOAD) {
        LOG_DEBUG("%p: Ignore ReportLocalChange for SYNC_FAMILY_DOWNLOAD(%d)", this, type);
        return 0;
    }
    LOG_INFO("%p: ReportLocalChange \"%s\"", this, relPath.c_str());
    return noteScanRequest([&] { reportedLocalChanges.insert(relPath); });
}

int SyncConfigImpl::ReportRemoteChange() {
    if (getSyncDbFamily(type) == SYNC_DB_FAMILY_UPLOAD) {
        LOG_DEBUG("%p: Ignore ReportRemoteChange for SYNC_FAMILY_UPLOAD(%d)", this, type);
        return 0;
    }
    LOG_INFO("%p: ReportRemoteChange", this);
    return noteScanRequest([&] { setDownloadScanRequested(true); });
}

int SyncConfigImpl::ReportPossibleRemoteChange() {
    if (getSyncDbFamily(type) == SYNC_DB_FAMILY_UPLOAD) {
        LOG_DEBUG("%p: Ignore ReportPossibleRemoteChange for SYNC_FAMILY_UPLOAD(%d)", this, type);
        return 0;
    }
    LOG_INFO("%p: ReportPossibleRemoteChange", this);
    return noteScanRequest([&] { possibleRemoteChange = true; });
}

int SyncConfigImpl::RequestFullLocalScan() {
    if (getSyncDbFamily(type) == SYNC_DB_FAMILY_DOWNLOAD) {
        LOG_DEBUG("%p: Ignore RequestFullLocalScan for SYNC_FAMILY_DOWNLOAD(%d)", this, type);
        return 0;
    }
    LOG_INFO("%p: RequestFullLocalScan", this);
    return noteScanRequest([&] { fullLocalScanRequested = true; });
}

// Records whether the archive device can be reached and, when it comes online, schedules a retry
// of failed rows. The delay grows with the error counts found, so rows that keep failing are not
// retried at once each time the device reappears. Types other than the two tested here ignore the
// report.
int SyncConfigImpl::ReportArchiveStorageDeviceAvailability(bool online) {
    if (type != SYNC_TYPE_TWO_WAY && type != SYNC_TYPE_ONE_WAY_DOWNLOAD) {
        return 0;
    }
    uint64_t delaySecs = 10;
    // The inner lock ends with this block, so lightQueryMutex is released before the main mutex is
    // taken and the two are not nested.
    if (online) {
        MutexAutoLock lock(&lightQueryMutex);
        if (!lightQueryDbOpen) {
            LOG_ERROR("lightQueryDB not init");
        } else {
            // One is the floor: with no failed rows, or after a failed query, the delay is 10
            // seconds.
            uint64_t u = 1;
            UploadChangeLogRow up;
            int rc = lightQueryDb.uploadChangeLog_getErr(INT64_MAX, up);
            if (rc == 0) {
                u = up.upload_err_count >= 2 ? up.upload_err_count : 1;
            } else if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
                LOG_ERROR("%p: uploadChangeLog_getErr failed: %d", this, rc);
            }
            DownloadChangeLogRow down;
            rc = lightQueryDb.downloadChangeLog_getErrDownload(INT64_MAX, down);
            if (rc == 0) {
                if (down.download_err_count >= 2) {
                    u = std::max(u, down.download_err_count);
                }
            } else if (rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
                LOG_ERROR("%p: downloadChangeLog_getErrDownload failed: %d", this, rc);
            }
            // With an upload count of 3 and a download count of 7, u is 7 and the delay 70
            // seconds. A count of 120 would give 1200 and is capped at 900.
            delaySecs = std::min<uint64_t>(10 * u, 900);
        }
    }
    MutexAutoLock lock(&mutex);
    archiveStorageOnline = online;
    if (online) {
        LOG_INFO("%p: ReportArchiveStorageDeviceAvailability(true), force error retry in %llu secs", this,
                 (unsigned long long)delaySecs);
        // Monotonic time is in microseconds, so 70 seconds add 70000000.
        forcedErrorRetryTime = VPLTime_GetMonotonicTime() + delaySecs * 1000000;
    } else {
        LOG_INFO("%p: ReportArchiveStorageDeviceAvailability(false)", this);
    }
    return VPLCond_Broadcast(&cond);
}

// Returns 1 when the thread has to end and 0 when it may go on. With wait set, it also sleeps
// until waitDuration has passed since the call; a broadcast in between leads to another look at
// the pause and close flags and then to sleeping out the rest. Without wait, waitDuration is not
// used.
int SyncConfigImpl::checkForPauseStopHelper(bool wait, uint64_t waitDuration, bool deferredLoop,
                                            bool returnIfPaused) {
    MutexAutoLock lock(&mutex);
    uint64_t start = VPLTime_GetMonotonicTime();
    if (closeRequested) {
        return 1;
    }
    bool deadlinePassed = false;
    while (true) {
        while (!allowed_to_run) {
            // This returns 0 just like the go-ahead and does not mark the loop as parked.
            if (returnIfPaused) {
                return 0;
            }
            VPLSem__t*& pauseSem = deferredLoop ? deferred_upload_loop_wait_for_pause_sem : worker_loop_wait_for_pause_sem;
            bool& paused = deferredLoop ? deferredUploadLoopPaused : workerLoopPaused;
            if (!deferredLoop) {
                // A batched transaction is committed before parking, so that it does not stay open
                // for as long as the pause lasts. A failure is logged and parking goes on, because
                // a blocking Pause() may be waiting for the post below.
                int rc = commitDbTransaction(0, true);
                if (rc != 0) {
                    LOG_ERROR("commitDbTransaction:%d", rc);
                }
            }
            // The flag is set and the semaphore posted under the mutex, which is given up by the
            // wait that follows. The pausing thread needs the mutex to continue, so by then this
            // loop really is asleep.
            paused = true;
            if (pauseSem != nullptr) {
                int rc = VPLSem_Post(pauseSem);
                if (postFailed(rc)) {
                    LOG_ERROR("%p: VPLSem_Post(%p):%d", this, pauseSem, rc);
                }
            }
            VPLCond_TimedWait(&cond, &mutex, VPLTIME_INVALID);
            paused = false;
            if (closeRequested) {
                return 1;
            }
        }
        if (!wait || deadlinePassed) {
            return 0;
        }
        // The deadline counts from the start of the call, so paused time is included. If a wait of
        // 10 seconds begins at 5 and a pause lasts from 7 to 20, the deadline of 15 has passed on
        // resuming and the remaining wait is 0.
        uint64_t deadline = start + waitDuration;
        uint64_t now = VPLTime_GetMonotonicTime();
        VPLCond_TimedWait(&cond, &mutex, deadline > now ? deadline - now : 0);
        deadlinePassed = deadline < VPLTime_GetMonotonicTime() || deadline == VPLTime_GetMonotonicTime();
        if (closeRequested) {
            return 1;
        }
    }
}

int SyncConfigImpl::checkForPauseStop() {
    MutexAutoLock lock(&mutex);
    return checkForPauseStopHelper(false, VPLTIME_INVALID, false, false);
}

// A result of 1 means that the request was not registered and must not be started: RequestClose()
// has already walked the list and would not cancel it. The list does not own the request.
int SyncConfigImpl::addActiveRequest(VPLHttp2* request) {
    MutexAutoLock lock(&mutex);
    if (closeRequested) {
        return 1;
    }
    activeRequests.push_back(request);
    return 0;
}

// Matches by pointer and takes out one entry; an item that is not in the list is ignored.
template <typename T> static void removeFirst(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) {
        list.erase(it);
    }
}

void SyncConfigImpl::removeActiveRequest(VPLHttp2* request) {
    MutexAutoLock lock(&mutex);
    removeFirst(activeRequests, request);
}

// The request leaves the list before the thread may park, so a close during a long pause does not
// cancel a request that is already over.
int SyncConfigImpl::removeActiveRequestAndCheckForPauseStop(VPLHttp2* request, bool wait, uint64_t waitDuration) {
    MutexAutoLock lock(&mutex);
    removeFirst(activeRequests, request);
    return checkForPauseStopHelper(wait, waitDuration, false, false);
}

int SyncConfigImpl::addActiveArchiveOperation(VCSArchiveOperation* op) {
    MutexAutoLock lock(&mutex);
    if (closeRequested) {
        return 1;
    }
    activeArchiveOperations.push_back(op);
    return 0;
}

// Has to be called before the operation is destroyed, since RequestClose() calls Cancel() on
// whatever is still listed. Holding the mutex also means that a cancel in progress has finished by
// the time this returns.
void SyncConfigImpl::removeActiveArchiveOperation(VCSArchiveOperation* op) {
    MutexAutoLock lock(&mutex);
    removeFirst(activeArchiveOperations, op);
}

int SyncConfigImpl::addActiveFileUrlOperation(VCSFileUrlOperation* op) {
    MutexAutoLock lock(&mutex);
    if (closeRequested) {
        return 1;
    }
    activeFileUrlOperations.push_back(op);
    return 0;
}

void SyncConfigImpl::removeActiveFileUrlOperation(VCSFileUrlOperation* op) {
    MutexAutoLock lock(&mutex);
    removeFirst(activeFileUrlOperations, op);
}
