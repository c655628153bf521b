#include "sync_config_thread_pool.h"

#include <algorithm>
#include <new>

#include "ccd_error.h"
#include "log.h"
#include "vpl_trace.h"

namespace {

// The platform raises this to its own floor; the pool asks for what a task
// of the sync engine needs.
constexpr size_t kPoolThreadStackSize = 16 * 1024;

using ThreadList = std::vector<SyncConfigThreadPoolThreadCtx*>;

// What busy threads still share after the pool was destroyed; the last one
// to end frees it and everything it holds.
struct PoolTeardownRecord {
    int remaining = 0;
    ThreadList* generalThreads = nullptr;
    ThreadList* dedicatedThreads = nullptr;
    VPLMutex__t* mutex = nullptr;
};

bool postFailed(int rc) { return rc != 0 && rc != VPL_ERR_MAX; }

} // namespace

struct SyncConfigThreadPoolThreadCtx {
    VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;
    bool busy = false;
    // A dedicated thread's registrant; null for a general thread, and once the
    // registrant unregistered (nothing may post it any more).
    VPLSem__t* ownerHandle = nullptr;
    bool dedicated = false;
    VPLMutex__t* threadPoolMutex = nullptr;
    SyncConfigThreadPool* threadPool = nullptr;
    SyncConfigThreadPoolTaskFn taskFn = nullptr;
    void* taskArg = nullptr;
    VPLSem__t wakeSem{};
    bool exitRequested = false;
    uint64_t taskInfo = 0;
    PoolTeardownRecord* teardown = nullptr;
};

using ThreadCtx = SyncConfigThreadPoolThreadCtx;

namespace {

void destroyCtx(ThreadCtx* ctx, const char* kind) {
    int rc = VPLSem_Destroy(&ctx->wakeSem);
    if (rc != 0) {
        LOG_ERROR("VPLSem_Destroy:%d", rc);
    }
    LOG_INFO("Thread state %s (%p) %s", kind, ctx, ctx->dedicated ? "deleted" : "delete");
    delete ctx;
}

void freeList(ThreadList* list, const char* kind) {
    if (list == nullptr) {
        return;
    }
    for (ThreadCtx* ctx : *list) {
        destroyCtx(ctx, kind);
    }
    delete list;
}

void destroyMutex(VPLMutex__t* mutex) {
    int rc = VPLMutex_Destroy(mutex);
    if (rc != 0) {
        LOG_ERROR("VPLMutex_Destroy:%d", rc);
    }
    delete mutex;
}

void wake(ThreadCtx* ctx) {
    int rc = VPLSem_Post(&ctx->wakeSem);
    if (postFailed(rc)) {
        LOG_ERROR("VPLSem_Post:%d", rc);
    }
}

} // namespace

SyncConfigThreadPool::SyncConfigThreadPool() {
    mutex_ = new (std::nothrow) VPLMutex__t;
    if (mutex_ == nullptr) {
        LOG_ERROR("Out of memory");
        return;
    }
    int rc = VPLMutex_Init(mutex_);
    if (rc != 0) {
        LOG_ERROR("VPLMutex_Init:%d", rc);
        delete mutex_;
        mutex_ = nullptr;
        return;
    }
    dedicatedThreads_ = new (std::nothrow) ThreadList;
    if (dedicatedThreads_ == nullptr) {
        LOG_ERROR("Out of memory");
        return;
    }
    generalThreads_ = new (std::nothrow) ThreadList;
    if (generalThreads_ == nullptr) {
        LOG_ERROR("Out of memory");
        return;
    }
    initSuccess_ = true;
}

SyncConfigThreadPool::~SyncConfigThreadPool() {
    if (!initSuccess_) {
        delete generalThreads_;
        delete dedicatedThreads_;
        if (mutex_ != nullptr) {
            destroyMutex(mutex_);
        }
        return;
    }
    int rc = CheckAndPrepareShutdown();
    if (rc != 0) {
        LOG_ERROR("CheckAndPrepareShutdown:%d", rc);
    }
    VPLThread_Yield();

    MutexAutoLock lock(mutex_);
    PoolTeardownRecord* record = nullptr;
    bool generalRemain = !generalThreads_->empty();
    bool dedicatedRemain = !dedicatedThreads_->empty();
    // Hands the threads still running a record to share; without one they
    // keep the lists and the mutex (leaked) and free nothing.
    auto handOver = [&](ThreadList* list, ThreadList* PoolTeardownRecord::*slot, const char* kind) {
        LOG_INFO("Destroying threadPool while there's still %lu %s threads. Using refcounts to delete.",
                 (unsigned long)list->size(), kind);
        if (record == nullptr) {
            record = new (std::nothrow) PoolTeardownRecord;
            if (record != nullptr) {
                record->mutex = mutex_;
            }
        }
        if (record == nullptr) {
            LOG_ERROR("Allocation failed; leaking mutex and %s threads.", kind);
        } else {
            record->*slot = list;
        }
        for (ThreadCtx* ctx : *list) {
            ctx->threadPool = nullptr;
            if (record != nullptr) {
                record->remaining++;
                ctx->teardown = record;
            }
        }
    };
    if (generalRemain) {
        handOver(generalThreads_, &PoolTeardownRecord::generalThreads, "general");
    }
    if (dedicatedRemain) {
        handOver(dedicatedThreads_, &PoolTeardownRecord::dedicatedThreads, "dedicated");
    }
    // Every thread still running was woken with its exit flag set; with the
    // back pointers cleared under the mutex none of them touches this object.
    lock.UnlockNow();
    if (!generalRemain) {
        delete generalThreads_;
    }
    if (!dedicatedRemain) {
        delete dedicatedThreads_;
    }
    if (!generalRemain && !dedicatedRemain) {
        destroyMutex(mutex_);
    }
}

int SyncConfigThreadPool::createThread(VPLSem__t* owner, ThreadList& list) {
    ThreadCtx* ctx = new (std::nothrow) ThreadCtx;
    if (ctx == nullptr) {
        LOG_ERROR("Out of memory");
        return CCD_ERROR_OUT_OF_MEMORY;
    }
    ctx->ownerHandle = owner;
    ctx->dedicated = owner != nullptr;
    ctx->threadPoolMutex = mutex_;
    ctx->threadPool = this;
    int rc = VPLSem_Init(&ctx->wakeSem, 1, 0);
    if (rc != 0) {
        if (owner != nullptr) {
            LOG_ERROR("VPLSem_Init:%d for thread request(%p)", rc, owner);
        } else {
            LOG_ERROR("VPLSem_Init:%d", rc);
        }
        delete ctx;
        return rc;
    }
    try {
        list.reserve(list.size() + 1);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("Out of memory");
        VPLSem_Destroy(&ctx->wakeSem);
        delete ctx;
        return CCD_ERROR_OUT_OF_MEMORY;
    }
    // The new thread first takes the pool mutex, which the caller holds, so
    // it finds itself listed.
    rc = Util_SpawnThread(threadRoutine, ctx, kPoolThreadStackSize, 0, nullptr);
    if (rc != 0) {
        LOG_ERROR("Util_SpawnThread:%d", rc);
        int rcDestroy = VPLSem_Destroy(&ctx->wakeSem);
        if (rcDestroy != 0) {
            LOG_ERROR("VPLSem_Destroy:%d", rcDestroy);
        }
        delete ctx;
        return rc;
    }
    list.push_back(ctx);
    return 0;
}

int SyncConfigThreadPool::AddGeneralThreads(int count) {
    MutexAutoLock lock(mutex_);
    LOG_INFO("Adding %d threads to general thread pool.", count);
    if (shuttingDown_) {
        LOG_ERROR("Already shutdown.");
        return CCD_ERROR_POOL_SHUTDOWN;
    }
    for (int i = 0; i < count; i++) {
        int rc = createThread(nullptr, *generalThreads_);
        if (rc != 0) {
            LOG_ERROR("Failed to add thread, %d for thread request:%d", rc, count - i);
            return rc;
        }
    }
    return 0;
}

int SyncConfigThreadPool::AddTask(SyncConfigThreadPoolTaskFn fn, void* arg, uint64_t taskInfo) {
    MutexAutoLock lock(mutex_);
    if (shuttingDown_) {
        LOG_ERROR("Already shutdown.");
        return CCD_ERROR_POOL_SHUTDOWN;
    }
    return addGeneralPoolTask(fn, arg, taskInfo);
}

int SyncConfigThreadPool::AddTaskDedicatedThread(VPLSem__t* owner, SyncConfigThreadPoolTaskFn fn, void* arg,
                                                 uint64_t taskInfo) {
    MutexAutoLock lock(mutex_);
    if (shuttingDown_) {
        LOG_ERROR("Already shutdown.");
        return CCD_ERROR_POOL_SHUTDOWN;
    }
    for (ThreadCtx* ctx : *dedicatedThreads_) {
        if (owner == nullptr || ctx->ownerHandle != owner) {
            continue;
        }
        if (ctx->exitRequested) {
            LOG_ERROR("Dedicated thread being shut down:(%p, %llu)", owner, (unsigned long long)taskInfo);
            return CCD_ERROR_POOL_UNKNOWN_HANDLE;
        }
        if (!ctx->busy) {
            ctx->busy = true;
            ctx->taskFn = fn;
            ctx->taskArg = arg;
            ctx->taskInfo = taskInfo;
            wake(ctx);
            return 0;
        }
        break;
    }
    return addGeneralPoolTask(fn, arg, taskInfo);
}

int SyncConfigThreadPool::addGeneralPoolTask(SyncConfigThreadPoolTaskFn fn, void* arg, uint64_t taskInfo) {
    for (ThreadCtx* ctx : *generalThreads_) {
        if (ctx->busy || ctx->exitRequested) {
            continue;
        }
        ctx->busy = true;
        ctx->taskFn = fn;
        ctx->taskArg = arg;
        ctx->taskInfo = taskInfo;
        int rc = VPLSem_Post(&ctx->wakeSem);
        if (postFailed(rc)) {
            LOG_ERROR("VPLSem_Post:%d, taskInfo=%llu. Continuing, pool thread stuck?", rc,
                      (unsigned long long)taskInfo);
        }
        return 0;
    }
    return CCD_ERROR_POOL_NO_THREAD;
}

bool SyncConfigThreadPool::handleExists(VPLSem__t* sem) {
    if (std::find(registrations_.begin(), registrations_.end(), sem) != registrations_.end()) {
        LOG_ERROR("Found %p in general pool", sem);
        return true;
    }
    for (ThreadCtx* ctx : *dedicatedThreads_) {
        if (ctx->ownerHandle == sem) {
            LOG_ERROR("Found %p in dedicated thread pool", sem);
            return true;
        }
    }
    return false;
}

int SyncConfigThreadPool::checkRegistration(VPLSem__t* sem) {
    if (shuttingDown_) {
        LOG_ERROR("Already shutdown.");
        return CCD_ERROR_POOL_SHUTDOWN;
    }
    if (handleExists(sem)) {
        LOG_ERROR("Handle already exists:%p", sem);
        return CCD_ERROR_POOL_DUPLICATE;
    }
    return 0;
}

int SyncConfigThreadPool::RegisterForTaskCompleteNotification(VPLSem__t* sem) {
    MutexAutoLock lock(mutex_);
    int rc = checkRegistration(sem);
    if (rc != 0) {
        return rc;
    }
    try {
        registrations_.push_back(sem);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("Out of memory");
        return CCD_ERROR_OUT_OF_MEMORY;
    }
    return 0;
}

int SyncConfigThreadPool::RegisterForTaskCompleteNotificationAndAddDedicatedThread(VPLSem__t* sem) {
    MutexAutoLock lock(mutex_);
    int rc = checkRegistration(sem);
    if (rc != 0) {
        return rc;
    }
    LOG_INFO("Adding dedicated thread(%p).", sem);
    return createThread(sem, *dedicatedThreads_);
}

int SyncConfigThreadPool::UnregisterForTaskCompleteNotification(VPLSem__t* sem) {
    MutexAutoLock lock(mutex_);
    // Removed even while shutting down: busy threads still notify after their
    // task, and the registrant is about to destroy the semaphore.
    auto it = std::find(registrations_.begin(), registrations_.end(), sem);
    if (it != registrations_.end()) {
        int rc = VPLSem_Post(sem);
        if (postFailed(rc)) {
            LOG_ERROR("VPLSem_Post:%d", rc);
        }
        registrations_.erase(it);
        return 0;
    }
    for (ThreadCtx* ctx : *dedicatedThreads_) {
        if (sem == nullptr || ctx->ownerHandle != sem) {
            continue;
        }
        ctx->exitRequested = true;
        ctx->ownerHandle = nullptr;
        wake(ctx);
        return 0;
    }
    if (shuttingDown_) {
        LOG_ERROR("Already shutdown.");
        return CCD_ERROR_POOL_SHUTDOWN;
    }
    return CCD_ERROR_POOL_UNKNOWN_HANDLE;
}

void SyncConfigThreadPool::GetInfo(uint32_t& unoccupied, uint32_t& total, bool& shuttingDown) {
    MutexAutoLock lock(mutex_);
    shuttingDown = shuttingDown_;
    total = static_cast<uint32_t>(generalThreads_->size());
    unoccupied = 0;
    for (ThreadCtx* ctx : *generalThreads_) {
        if (!ctx->busy && !ctx->exitRequested) {
            unoccupied++;
        }
    }
}

void SyncConfigThreadPool::GetInfoForOwner(VPLSem__t* owner, uint32_t& unoccupied, uint32_t& total,
                                           bool& shuttingDown) {
    MutexAutoLock lock(mutex_);
    GetInfo(unoccupied, total, shuttingDown);
    for (ThreadCtx* ctx : *dedicatedThreads_) {
        if (owner != nullptr && ctx->ownerHandle != owner) {
            continue;
        }
        total++;
        if (!ctx->busy && !ctx->exitRequested) {
            unoccupied++;
        }
        if (owner != nullptr) {
            break;
        }
    }
}

int SyncConfigThreadPool::CheckAndPrepareShutdown() {
    MutexAutoLock lock(mutex_);
    LOG_INFO("Shutting down SyncConfigThreadPool");
    shuttingDown_ = true;
    // Idle threads end now; busy ones after their task.
    auto askToExit = [](ThreadList& list) {
        int busy = 0;
        for (ThreadCtx* ctx : list) {
            ctx->exitRequested = true;
            wake(ctx);
            busy += ctx->busy ? 1 : 0;
        }
        return busy;
    };
    int busyGeneral = askToExit(*generalThreads_);
    int busyDedicated = askToExit(*dedicatedThreads_);
    if (busyGeneral + busyDedicated > 0) {
        LOG_ERROR("Task remaining general:%d dedicated:%d)", busyGeneral, busyDedicated);
        return CCD_ERROR_POOL_BUSY;
    }
    return 0;
}

void* SyncConfigThreadPool::threadRoutine(void* arg) {
    ThreadCtx* ctx = static_cast<ThreadCtx*>(arg);
    VPLMutex__t* mutex = ctx->threadPoolMutex;
    MutexAutoLock lock(mutex);
    LOG_INFO("Starting thread:%p", ctx);
    while (ctx->threadPool != nullptr && !ctx->exitRequested) {
        lock.UnlockNow();
        int rc = VPLSem_Wait(&ctx->wakeSem);
        if (rc != 0) {
            LOG_ERROR("VPLSem_Wait:%d", rc);
            lock.Relock(mutex);
            break;
        }
        if (ctx->taskFn != nullptr) {
            // Written under the mutex before the post that woke this thread.
            ctx->taskFn(ctx->taskArg);
        } else {
            LOG_INFO("NULL task for thread %p, maybe just exiting", ctx);
        }
        lock.Relock(mutex);
        ctx->busy = false;
        ctx->taskFn = nullptr;
        ctx->taskArg = nullptr;
        ctx->taskInfo = 0;
        if (ctx->threadPool == nullptr || ctx->exitRequested) {
            break;
        }
        SyncConfigThreadPool* pool = ctx->threadPool;
        if (ctx->dedicated) {
            rc = VPLSem_Post(ctx->ownerHandle);
            if (postFailed(rc)) {
                LOG_ERROR("VPLSem_Post:%d, handle:%p", rc, ctx->ownerHandle);
            }
            continue;
        }
        for (ThreadCtx* other : *pool->dedicatedThreads_) {
            if (other->ownerHandle == nullptr || other->exitRequested) {
                continue;
            }
            rc = VPLSem_Post(other->ownerHandle);
            if (postFailed(rc)) {
                LOG_ERROR("Dedicated Thread Notification(%p):%d", other->ownerHandle, rc);
            }
        }
        for (VPLSem__t* sem : pool->registrations_) {
            rc = VPLSem_Post(sem);
            if (postFailed(rc)) {
                LOG_ERROR("General Thread Notification(%p):%d", sem, rc);
            }
        }
    }
    ASSERT_OR_DIE(VPLMutex_LockedSelf(mutex));
    PoolTeardownRecord* record = ctx->teardown;
    LOG_INFO("Exiting thread Begin:%p  Reasons(%p,%d), RefCount(%d)", ctx, ctx->threadPool, ctx->exitRequested,
             record != nullptr ? record->remaining : 0);
    if (record != nullptr) {
        if (--record->remaining == 0) {
            lock.UnlockNow();
            LOG_INFO("RefCount(0), final thread(%p) in ThreadPool cleanup", ctx);
            freeList(record->generalThreads, "general");
            freeList(record->dedicatedThreads, "dedicated");
            destroyMutex(record->mutex);
            delete record;
            LOG_INFO("Exiting thread Done:%p", ctx);
            return nullptr;
        }
    } else if (ctx->threadPool != nullptr) {
        ThreadList* list = ctx->dedicated ? ctx->threadPool->dedicatedThreads_ : ctx->threadPool->generalThreads_;
        auto it = std::find(list->begin(), list->end(), ctx);
        if (it != list->end()) {
            list->erase(it);
            destroyCtx(ctx, ctx->dedicated ? "dedicated" : "general");
        }
    }
    // With the pool destroyed and no record, the context stays (leaked with
    // the lists and the mutex), so nothing here touches freed memory.
    lock.UnlockNow();
    LOG_INFO("Exiting thread Done:%p", arg);
    return nullptr;
}
