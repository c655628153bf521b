// What every transfer pass shares (downloads, uploads, deferred uploads):
// when it may hand out the next task, and the drain that ends it.
#include "log.h"
#include "sync_config_impl.h"
#include "sync_config_thread_pool.h"
#include "vpl_trace.h"

// Decides, with the config mutex held by the caller, when a transfer pass may start another task,
// and runs that task on the pool or on the calling thread. A pass loops over takeTransferTurn,
// which waits for a turn and settles finished tasks, then hands its next task to runTransferTask
// and ends with drainTransferTasks. Finished tasks are signalled through taskCompleteSem, which
// also identifies this config to the pool when a dedicated thread is used. The mutex is released
// around each wait, so shared state has to be read again afterwards.
bool SyncConfigImpl::poolHasFreeThread(bool& poolShuttingDown) {
    poolShuttingDown = false;
    if (threadPool == nullptr) {
        return false;
    }
    uint32_t unoccupied = 0;
    uint32_t total = 0;
    if (useDedicatedThread) {
        threadPool->GetInfoForOwner(&taskCompleteSem, unoccupied, total, poolShuttingDown);
    } else {
        threadPool->GetInfo(unoccupied, total, poolShuttingDown);
    }
    return unoccupied != 0;
}

// A pooled task is merely queued, and the result tells whether the pool took it. Without a pool
// the task has already run when this returns 0, and its own outcome has to come from the task.
int SyncConfigImpl::runTransferTask(MutexAutoLock& lock, bool pooled, void (*fn)(void*), void* task) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    if (pooled) {
        return useDedicatedThread ? threadPool->AddTaskDedicatedThread(&taskCompleteSem, fn, task, 0)
                                  : threadPool->AddTask(fn, task, 0);
    }
    // Here: the transfer runs without the config mutex, so that a close or a
    // status query is not held up by it.
    lock.UnlockNow();
    fn(task);
    lock.Relock(&mutex);
    return 0;
}

bool SyncConfigImpl::waitForTransferTurn(MutexAutoLock& lock, bool pooled, const TransferWait& w,
                                         bool& poolShuttingDown) {
    lock.UnlockNow();
    bool hasNext = w.hasNext();
    bool hasFree = poolHasFreeThread(poolShuttingDown);
    lock.Relock(&mutex);
    // A waiting result ends the wait at once. With none, two tasks in flight and nothing next
    // means waiting; no task in flight and nothing next falls through, so the pass can end.
    while (w.results() == 0 && pooled && !poolShuttingDown && !closeRequested &&
           ((hasNext && !hasFree) || !allowed_to_run || (w.tasks() != 0 && !hasNext))) {
        LOG_DEBUG("%p: About to wait: res:%lu, shut:%d, ptr:%p, has:%d, free:%d, task:%lu", this,
                  (unsigned long)w.results(), poolShuttingDown, threadPool, hasNext, hasFree,
                  (unsigned long)w.tasks());
        if (!allowed_to_run && w.tasks() == 0) {
            // Paused with nothing in flight: the pause is acknowledged.
            bool& paused = w.deferredLoop ? deferredUploadLoopPaused : workerLoopPaused;
            VPLSem__t* pauseSem = w.deferredLoop ? deferred_upload_loop_wait_for_pause_sem : worker_loop_wait_for_pause_sem;
            paused = true;
            if (pauseSem != nullptr) {
                int rcPost = VPLSem_Post(pauseSem);
                if (rcPost != 0 && rcPost != VPL_ERR_MAX) {
                    LOG_ERROR("%p: VPLSem_Post(%p):%d", this, pauseSem, rcPost);
                }
            }
        }
        lock.UnlockNow();
        ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
        int rc = w.timeout == VPLTIME_INVALID ? VPLSem_Wait(&taskCompleteSem)
                                              : VPLSem_TimedWait(&taskCompleteSem, w.timeout);
        if (rc != 0 && rc != VPL_ERR_TIMEOUT) {
            LOG_WARN("VPLSem_Wait failed: %d", rc);
        }
        LOG_DEBUG("%p: Done waiting", this);
        if (rc == VPL_ERR_TIMEOUT && w.onTimeout && w.onTimeout()) {
            lock.Relock(&mutex);
            return true;
        }
        // Both answers are stale after the sleep, and are fetched again before the mutex is
        // retaken.
        hasNext = w.hasNext();
        hasFree = poolHasFreeThread(poolShuttingDown);
        lock.Relock(&mutex);
    }
    return false;
}

// Returns true when the pass should end, false when the caller may hand out a task. Settling comes
// before the pause check, so results are still processed while paused.
bool SyncConfigImpl::takeTransferTurn(MutexAutoLock& lock, bool pooled, const TransferWait& w,
                                      const std::function<bool()>& settle, bool endOnPoolShutdown) {
    bool poolShuttingDown = false;
    while (true) {
        if (waitForTransferTurn(lock, pooled, w, poolShuttingDown) || settle()) {
            return true;
        }
        if (allowed_to_run) {
            workerLoopPaused = false;
        } else if (pooled && !closeRequested) {
            continue;
        }
        return closeRequested || (endOnPoolShutdown && poolShuttingDown);
    }
}

void SyncConfigImpl::drainTransferTasks(MutexAutoLock& lock, const std::function<size_t()>& tasks,
                                        const std::function<size_t()>& results,
                                        const std::function<void()>& settleAll) {
    // Counts are checked again after each wake-up, so a leftover semaphore post merely costs
    // another round.
    while (tasks() != 0 || results() != 0) {
        if (results() == 0) {
            LOG_INFO("%p: Waiting for phase (%lu tasks need completion, %lu to process)", this,
                     (unsigned long)tasks(), 0ul);
            lock.UnlockNow();
            ASSERT_OR_DIE(!VPLMutex_LockedSelf(&mutex));
            int rc = VPLSem_Wait(&taskCompleteSem);
            if (rc != 0) {
                LOG_WARN("VPLSem_Wait failed: %d", rc);
            }
            lock.Relock(&mutex);
        }
        settleAll();
    }
}
