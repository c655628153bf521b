// Threads and locks: thread creation with attributes, the engine's recursive
// mutex and its scoped holder, conditions, semaphores and reader/writer locks.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "vpl_error.h"
#include "vpl_types.h"

// ---- threads ---------------------------------------------------------------

// The platform thread; 0 means no thread.
typedef pthread_t VPLThread__t;
#define VPLTHREAD_INVALID ((VPLThread__t)0)

typedef void* (*VPLThread_fn_t)(void* arg);

// Stack size 0 means the default of 2 MiB; a smaller size than
// VPLTHREAD_MIN_STACK_SIZE gets that floor. Priority -1 inherits the creator's,
// 0 is normal scheduling, 1 to 9 ask for real-time round-robin (a process that
// may not use it gets normal scheduling instead of a failure).
typedef struct {
    int32_t stackSize;
    int32_t createDetached;
    int32_t nPriority;
    int32_t reserved1;
    int32_t reserved2;
    int32_t reserved3;
} VPLThread__attr_t;

#define VPLTHREAD_DEFAULT_STACK_SIZE 0x200000
// A smaller requested stack is raised to this floor (256 KiB).
#define VPLTHREAD_MIN_STACK_SIZE 0x40000

// A joinable thread's handle; VPLTHREAD_INVALID once joined or detached.
typedef VPLThread__t VPLDetachableThreadHandle_t;

int VPLThread_AttrInit(VPLThread__attr_t* attr);
int VPLThread_AttrDestroy(VPLThread__attr_t* attr);
int VPLThread_AttrSetStackSize(VPLThread__attr_t* attr, size_t stackSize);
int VPLThread_AttrSetDetachState(VPLThread__attr_t* attr, int createDetached);

int VPLThread_Create(VPLThread__t* thread_out, VPLThread_fn_t startRoutine, void* arg, const VPLThread__attr_t* attr);
int VPLThread_Join(VPLThread__t* thread, void** result_out);

// The handle may be null only when the attributes ask for a detached thread.
int VPLDetachableThread_Create(VPLDetachableThreadHandle_t* handle_out, VPLThread_fn_t startRoutine, void* arg,
                               const VPLThread__attr_t* attr);
int VPLDetachableThread_Join(VPLDetachableThreadHandle_t* handle);
int VPLDetachableThread_Detach(VPLDetachableThreadHandle_t* handle);

VPLThread__t VPLThread_Self(void);
// 0 only yields; otherwise sleeps that many microseconds.
int VPLThread_Sleep(VPLTime__t microseconds);
int VPLThread_Yield(void);
// The operating system's id of the calling thread (printed in every log line).
uint64_t VPLThread_GetOSThreadId(void);
// The caller's priority on the 0-9 scale, or a negative code.
int VPLThread_GetSchedPriority(void);

// Starts a worker with the requested stack size plus 32 KiB, detached unless
// isJoinable; the handle receives a joinable worker (a joinable worker whose
// handle is not wanted is detached). Workers that do network or database work
// ask for at least 256 KiB.
int Util_SpawnThread(VPLThread_fn_t startRoutine, void* arg, size_t stackSize, int isJoinable,
                     VPLDetachableThreadHandle_t* handle_out);

// How many threads started through this layer are at work now: started and
// not yet in a wait, running outside the platform's waits (a thread blocked
// on a mutex counts as at work), or in a wait on a condition or semaphore
// that was signalled or posted since the wait began (woken, not yet run).
// For tests that let a manual clock jump only once the engine has nothing
// left to do: a thread the machine is slow to run is at work, not idle. A
// waiter passed over by a signal meant for another counts as at work until
// its own wake-up.
int VPLThread_CountAtWork(void);
// Counts the calling thread, which this layer did not start, among those
// threads from now on (counted 1), or no longer (0). Returns whether it was
// counted before.
int VPLThread_CountSelfAtWork(int counted);

// ---- mutex, condition, semaphore, reader/writer lock ----------------------

#define VPL_SYNC_MARKER_VALID 0x476f6f64u
#define VPL_SYNC_MARKER_INVALID 0xdeadbeefu

// Recursive mutex owned by a thread and counted.
typedef struct {
    pthread_mutex_t pthMutex;
    VPLThread__t owner;
    int count;
    uint32_t marker;
} VPLMutex__t;

typedef struct {
    uint32_t marker;
    // Counts every signal and broadcast (wrapping), so that a wait made of
    // several shorter ones can tell it was signalled in between. A waiter
    // blocks on it: the system puts it to sleep only while it still holds
    // the value read as the wait began, so a signal between that reading and
    // the block, which would wake nobody and yet count the sleeper as woken
    // (VPLThread_CountAtWork), ends the block at once instead.
    uint32_t signals;
    // Waiters about to block or blocked: a signal that finds none makes no
    // system call.
    uint32_t waiters;
} VPLCond__t;

typedef struct {
    int count;
    int maxCount;
    int waiters;
    pthread_mutex_t pthMutex;
    pthread_cond_t pthCond;
    uint32_t marker;
} VPLSem__t;

typedef struct {
    pthread_rwlock_t pthRwlock;
} VPLSlimRWLock__t;

int VPLMutex_Init(VPLMutex__t* mutex);
// Lock and unlock are defined below, inline: an uncontended pair costs no
// call of ours, only the platform mutex's own.
inline int VPLMutex_Lock(VPLMutex__t* mutex);
inline int VPLMutex_Unlock(VPLMutex__t* mutex);
// 1 when the caller owns the mutex, 0 otherwise.
int VPLMutex_LockedSelf(const VPLMutex__t* mutex);
int VPLMutex_Destroy(VPLMutex__t* mutex);

int VPLCond_Init(VPLCond__t* cond);
int VPLCond_Signal(VPLCond__t* cond);
int VPLCond_Broadcast(VPLCond__t* cond);
// Releases the mutex (whatever its depth) while waiting; 0 when woken,
// VPL_ERR_TIMEOUT after the time-out (VPLTIME_INVALID: no time-out).
int VPLCond_TimedWait(VPLCond__t* cond, VPLMutex__t* mutex, VPLTime__t timeout);
// Allowed as soon as every waiter was woken, before they have run (the
// mutex may be held); its memory may then be used again.
int VPLCond_Destroy(VPLCond__t* cond);

int VPLSem_Init(VPLSem__t* sem, int maxCount, int initialValue);
int VPLSem_Wait(VPLSem__t* sem);
int VPLSem_TimedWait(VPLSem__t* sem, VPLTime__t timeout);
int VPLSem_Post(VPLSem__t* sem);
int VPLSem_Destroy(VPLSem__t* sem);

int VPLSlimRWLock_Init(VPLSlimRWLock__t* lock);
int VPLSlimRWLock_Destroy(VPLSlimRWLock__t* lock);
int VPLSlimRWLock_LockRead(VPLSlimRWLock__t* lock);
int VPLSlimRWLock_LockWrite(VPLSlimRWLock__t* lock);
int VPLSlimRWLock_UnlockRead(VPLSlimRWLock__t* lock);
int VPLSlimRWLock_UnlockWrite(VPLSlimRWLock__t* lock);

// ---- the mutex's usual path, inline ---------------------------------------

namespace vpl_sync_detail {
// The calling thread's handle, kept per thread (VPLTHREAD_INVALID until first
// asked): the library call cost as much as the lock itself. A forked child's
// only thread has the handle of the thread that forked, so the kept value
// stays right there too.
extern __thread VPLThread__t t_selfThread __attribute__((tls_model("initial-exec")));
// Asks the system once per thread; out of line, so that the usual path keeps
// no registers for a call.
VPLThread__t SelfThreadFirstTime();

inline VPLThread__t SelfThread()
{
    VPLThread__t self = t_selfThread;
    return __builtin_expect(self != VPLTHREAD_INVALID, 1) ? self : SelfThreadFirstTime();
}

inline bool MutexValid(const VPLMutex__t* m)
{
    return __builtin_expect(m != nullptr && m->marker == VPL_SYNC_MARKER_VALID, 1);
}

// The owner is read without the lock (only the owning thread can find itself
// there), so it is read and written atomically. A thread's handle is never
// VPLTHREAD_INVALID, so a free mutex never matches the caller.
inline VPLThread__t LoadOwner(const VPLMutex__t* m)
{
    return __atomic_load_n(&m->owner, __ATOMIC_RELAXED);
}

inline void StoreOwner(VPLMutex__t* m, VPLThread__t t)
{
    __atomic_store_n(&m->owner, t, __ATOMIC_RELAXED);
}
} // namespace vpl_sync_detail

inline int VPLMutex_Lock(VPLMutex__t* mutex)
{
    using namespace vpl_sync_detail;
    if (!MutexValid(mutex)) {
        return VPL_ERR_INVALID;
    }
    VPLThread__t self = SelfThread();
    if (LoadOwner(mutex) == self) {
        mutex->count++;
        return VPL_OK;
    }
    int rc = pthread_mutex_lock(&mutex->pthMutex);
    if (__builtin_expect(rc != 0, 0)) {
        return VPLError_FromErrno(rc);
    }
    StoreOwner(mutex, self);
    mutex->count = 1;
    return VPL_OK;
}

inline int VPLMutex_Unlock(VPLMutex__t* mutex)
{
    using namespace vpl_sync_detail;
    if (!MutexValid(mutex)) {
        return VPL_ERR_INVALID;
    }
    if (LoadOwner(mutex) != SelfThread()) {
        return VPL_ERR_PERM;
    }
    if (--mutex->count > 0) {
        return VPL_OK;
    }
    StoreOwner(mutex, VPLTHREAD_INVALID);
    int rc = pthread_mutex_unlock(&mutex->pthMutex);
    return __builtin_expect(rc == 0, 1) ? VPL_OK : VPLError_FromErrno(rc);
}

// Holds a VPLMutex__t for the scope. A lock that fails ends the process after
// a log line rather than letting guarded code run unprotected.
class MutexAutoLock {
public:
    explicit MutexAutoLock(VPLMutex__t* mutex) : mutex_(mutex)
    {
        int rc = VPLMutex_Lock(mutex);
        if (__builtin_expect(rc != VPL_OK, 0)) {
            LockFailed(rc);
        }
    }
    ~MutexAutoLock() { UnlockNow(); }
    MutexAutoLock(const MutexAutoLock&) = delete;
    MutexAutoLock& operator=(const MutexAutoLock&) = delete;

    void UnlockNow()
    {
        if (mutex_ == nullptr) {
            return;
        }
        int rc = VPLMutex_Unlock(mutex_);
        if (__builtin_expect(rc != VPL_OK, 0)) {
            UnlockFailed(rc);
        }
        mutex_ = nullptr;
    }
    // Only after UnlockNow; calling it while holding ends the process.
    void Relock(VPLMutex__t* mutex);

private:
    // The reports of a failed lock (which ends the process) and unlock.
    [[noreturn]] static void LockFailed(int rc);
    static void UnlockFailed(int rc);

    VPLMutex__t* mutex_;
};
