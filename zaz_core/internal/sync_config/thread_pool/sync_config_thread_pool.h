// A fixed set of worker threads shared by the sync configurations. A task is
// handed straight to an idle thread; when none is idle the submission fails
// with CCD_ERROR_POOL_NO_THREAD and the submitter tries again after its next
// task-complete notification. General threads run anyone's tasks; a
// dedicated thread runs only its registrant's tasks (which fall back to the
// general threads while it is busy).
//
// Every operation returns 0 or a negative code. The pool mutex is never held
// while a task runs, so tasks may submit further tasks.
#pragma once

#include <cstdint>
#include <vector>

#include "vpl_th.h"

struct SyncConfigThreadPoolThreadCtx;

typedef void (*SyncConfigThreadPoolTaskFn)(void* arg);

class SyncConfigThreadPool {
public:
    // Never throws; CheckInitSuccess tells whether every allocation succeeded
    // (a pool that answers false is only fit to be destroyed).
    SyncConfigThreadPool();
    // Does not wait for busy threads: they finish their task and the last one
    // frees what the pool shared with them.
    ~SyncConfigThreadPool();
    SyncConfigThreadPool(const SyncConfigThreadPool&) = delete;
    SyncConfigThreadPool& operator=(const SyncConfigThreadPool&) = delete;

    bool CheckInitSuccess() const { return initSuccess_; }

    int AddGeneralThreads(int count);
    int AddTask(SyncConfigThreadPoolTaskFn fn, void* arg, uint64_t taskInfo);
    // Runs on the owner's dedicated thread when it is idle, else on a general
    // thread.
    int AddTaskDedicatedThread(VPLSem__t* owner, SyncConfigThreadPoolTaskFn fn, void* arg, uint64_t taskInfo);

    // The semaphore is posted whenever a general task completes.
    int RegisterForTaskCompleteNotification(VPLSem__t* sem);
    // The same, and a thread of the registrant's own that posts it after each
    // of its tasks.
    int RegisterForTaskCompleteNotificationAndAddDedicatedThread(VPLSem__t* sem);
    // After this returns the pool never posts the semaphore again, also while
    // the pool is shutting down, so its owner may destroy it.
    int UnregisterForTaskCompleteNotification(VPLSem__t* sem);

    void GetInfo(uint32_t& unoccupied, uint32_t& total, bool& shuttingDown);
    void GetInfoForOwner(VPLSem__t* owner, uint32_t& unoccupied, uint32_t& total, bool& shuttingDown);

    // Stops new work; idle threads end now, busy ones after their task
    // (CCD_ERROR_POOL_BUSY when any was busy).
    int CheckAndPrepareShutdown();

private:
    int addGeneralPoolTask(SyncConfigThreadPoolTaskFn fn, void* arg, uint64_t taskInfo);
    int createThread(VPLSem__t* owner, std::vector<SyncConfigThreadPoolThreadCtx*>& list);
    bool handleExists(VPLSem__t* sem);
    // The refusals both registrations share (mutex held).
    int checkRegistration(VPLSem__t* sem);
    static void* threadRoutine(void* arg);

    bool initSuccess_ = false;
    VPLMutex__t* mutex_ = nullptr;
    bool shuttingDown_ = false;
    std::vector<SyncConfigThreadPoolThreadCtx*>* generalThreads_ = nullptr;
    std::vector<SyncConfigThreadPoolThreadCtx*>* dedicatedThreads_ = nullptr;
    std::vector<VPLSem__t*> registrations_;
};
