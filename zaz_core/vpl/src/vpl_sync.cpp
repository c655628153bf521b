#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "vpl_internal.h"
#include "vpl_plat.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_trace.h"

using vpl_sync_detail::LoadOwner;
using vpl_sync_detail::MutexValid;
using vpl_sync_detail::SelfThread;
using vpl_sync_detail::StoreOwner;

__thread VPLThread__t vpl_sync_detail::t_selfThread __attribute__((tls_model("initial-exec"))) = VPLTHREAD_INVALID;

VPLThread__t vpl_sync_detail::SelfThreadFirstTime()
{
    return t_selfThread = pthread_self();
}

static bool isOwner(const VPLMutex__t* m)
{
    return LoadOwner(m) == SelfThread();
}

// Deadlines are on the monotonic clock, so setting the system clock neither
// stalls nor fires a wait. A sum that overflows waits as long as possible.
static struct timespec deadlineAfter(VPLTime__t timeout)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec d = now;
    const time_t maxSec = (time_t)INT64_MAX / 2;
    VPLTime__t addSec = timeout / 1000000u;
    long addNsec = (long)(timeout % 1000000u) * 1000;
    if (addSec > (VPLTime__t)(maxSec - now.tv_sec)) {
        d.tv_sec = maxSec;
        d.tv_nsec = 999999999;
        return d;
    }
    d.tv_sec += (time_t)addSec;
    d.tv_nsec += addNsec;
    if (d.tv_nsec >= 1000000000) {
        d.tv_nsec -= 1000000000;
        d.tv_sec += 1;
    }
    return d;
}

// One timed wait on a platform condition, as the installed clock asks for it:
// 1 when woken, 0 when the time-out passed, -1 (error kept) on failure.
//
// A clock may wait in slices shorter than the whole wait (a test clock does,
// to notice its own moves). A signal can then come between two slices (from a
// signaller that does not hold the mutex), or be taken by a slice that times
// out at that very moment (the system reports the time-out then, and the
// signal is gone); no later slice would see it, and a wait on a clock that
// stands still would never end. So `woken`, asked before and after each slice
// (a semaphore's under its mutex; a condition's count needs none), tells from
// what the waiter keeps whether its wait is over.
struct CondWait {
    pthread_cond_t* cond; // a semaphore's; null for a condition
    pthread_mutex_t* mutex;
    uint32_t* signals; // a condition's count, on which it blocks; null for a semaphore
    bool mutexLetGo;   // a condition's: the caller's mutex went in the first slice
    int error;
    bool (*woken)(const CondWait* w, VPLTime__t slice);
    void* subject;
    VPLTime__t whole; // the time-out of the whole wait
    uint32_t signalsAtStart;
    uint32_t looks; // how often the clock asked; more than once: in slices
};

// A condition blocks on its signal count itself: the system puts the waiter
// to sleep only while the count still holds the value the waiter read, and
// does so at once with that check. A signal between the reading and the
// block makes the block return at once, so a waiter counted as woken
// (VPLThread_CountAtWork) is never left asleep by a signal that found no one.
// 0 when woken (or the count moved before the block, or a system interrupt:
// the caller looks again), ETIMEDOUT at the deadline, another errno on
// failure.
static int blockOnCount(uint32_t* signals, uint32_t seen, const struct timespec* deadline)
{
    if (syscall(SYS_futex, signals, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY) == 0) {
        return 0;
    }
    return errno == EAGAIN || errno == EINTR ? 0 : errno;
}

static void wakeOnCount(uint32_t* signals, int howMany)
{
    syscall(SYS_futex, signals, FUTEX_WAKE_PRIVATE, howMany, nullptr, nullptr, 0);
}

static std::atomic<VPLCond_TestHook_t> g_blockHook{nullptr};
static std::atomic<VPLCond_TestHook_t> g_signalHook{nullptr};
static std::atomic<VPLCond_TestHook_t> g_destroyHook{nullptr};

void VPLCond_SetBlockHookForTest(VPLCond_TestHook_t hook)
{
    g_blockHook.store(hook);
}

void VPLCond_SetSignalHookForTest(VPLCond_TestHook_t hook)
{
    g_signalHook.store(hook);
}

void VPLCond_SetDestroyHookForTest(VPLCond_TestHook_t hook)
{
    g_destroyHook.store(hook);
}

// Blocks until woken or the time-out (VPLTIME_INVALID: none) ends. A
// semaphore's waiter holds `w->mutex`, which is let go for the block and
// taken back after it; a condition's waiter let the caller's mutex go
// (letTheCallersMutexGo) and takes no lock here.
static int blockOn(const CondWait* w, VPLTime__t timeout)
{
    struct timespec deadline;
    if (timeout != VPLTIME_INVALID) {
        deadline = deadlineAfter(timeout);
    }
    if (w->signals == nullptr) {
        return timeout == VPLTIME_INVALID ? pthread_cond_wait(w->cond, w->mutex)
                                          : pthread_cond_timedwait(w->cond, w->mutex, &deadline);
    }
    // Against the count at the wait's start: a signal since then (when the
    // wait is in slices, one between two) ends the block at once.
    return blockOnCount(w->signals, w->signalsAtStart, timeout == VPLTIME_INVALID ? nullptr : &deadline);
}

// A condition's waiter lets the caller's mutex go once, inside its wait on
// the clock (the clock has read its time and counts the wait as begun):
// whoever takes the mutex after it went finds the waiter in that wait, and
// may move a test clock. Let go before, the wait could still read the clock
// after such a move and end that much later. It is not taken back between
// two slices: the waiter is counted then (VPLCond_TimedWait), and a destroy
// under the mutex would wait for it for ever.
static void letTheCallersMutexGo(CondWait* w)
{
    if (w->mutexLetGo) {
        return;
    }
    w->mutexLetGo = true;
    pthread_mutex_unlock(w->mutex);
    if (VPLCond_TestHook_t hook = g_blockHook.load(std::memory_order_relaxed)) {
        hook(w->subject);
    }
}

static int condWaitFn(void* ctx, VPLTime__t timeout)
{
    CondWait* w = static_cast<CondWait*>(ctx);
    w->looks++;
    if (w->woken(w, timeout)) {
        return 1;
    }
    if (w->signals != nullptr) {
        letTheCallersMutexGo(w);
    }
    int rc = blockOn(w, timeout);
    if (rc == 0) {
        return 1;
    }
    if (rc == ETIMEDOUT) {
        return w->woken(w, timeout) ? 1 : 0;
    }
    w->error = rc;
    return -1;
}

// A condition's wait is over once it was signalled since the wait began. Only
// asked of a wait in slices: a wait in one piece is ended by the system alone,
// so that a signal meant for another waiter does not end it as well. A slice
// as long as the whole wait is still a slice once the clock asks again (a
// test clock that stands still): a signal that came as the last slice ran out
// must end the wait then, or it is lost.
static bool condSignalled(const CondWait* w, VPLTime__t slice)
{
    if (slice == w->whole && w->looks <= 1) {
        return false;
    }
    const VPLCond__t* cond = static_cast<const VPLCond__t*>(w->subject);
    return __atomic_load_n(&cond->signals, __ATOMIC_SEQ_CST) != w->signalsAtStart;
}

static int initMonotonicCond(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0) {
        return rc;
    }
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) {
        rc = pthread_cond_init(cond, &attr);
    }
    pthread_condattr_destroy(&attr);
    return rc;
}

int VPLMutex_Init(VPLMutex__t* mutex)
{
    if (mutex == nullptr) {
        return VPL_ERR_INVALID;
    }
    StoreOwner(mutex, VPLTHREAD_INVALID);
    mutex->count = 0;
    int rc = pthread_mutex_init(&mutex->pthMutex, nullptr);
    if (rc != 0) {
        return VPLError_FromErrno(rc);
    }
    mutex->marker = VPL_SYNC_MARKER_VALID;
    return VPL_OK;
}

int VPLMutex_LockedSelf(const VPLMutex__t* mutex)
{
    if (mutex == nullptr) {
        return VPL_ERR_INVALID;
    }
    return isOwner(mutex) ? 1 : 0;
}

int VPLMutex_Destroy(VPLMutex__t* mutex)
{
    if (!MutexValid(mutex)) {
        return VPL_ERR_INVALID;
    }
    int rc = pthread_mutex_destroy(&mutex->pthMutex);
    if (rc != 0) {
        return VPLError_FromErrno(rc);
    }
    mutex->marker = VPL_SYNC_MARKER_INVALID;
    return VPL_OK;
}

static bool condValid(const VPLCond__t* c)
{
    return c != nullptr && c->marker == VPL_SYNC_MARKER_VALID;
}

int VPLCond_Init(VPLCond__t* cond)
{
    if (cond == nullptr) {
        return VPL_ERR_INVALID;
    }
    cond->signals = 0;
    cond->waiters = 0;
    cond->marker = VPL_SYNC_MARKER_VALID;
    return VPL_OK;
}

// The count moves before the waiters are looked at, and a waiter is counted
// before it blocks (both in one order for all threads): a signal that sees
// no waiter came before every block, which then returns at once, so it needs
// to wake no one (and skips the system call). The system wakes waiters in
// the order they blocked, so a signal wakes one that blocked before the count
// moved where there is one; a waiter that began its wait between the move
// and the wake-up may be woken too, with nothing to do (its caller looked at
// what it waits for after the signaller changed it), and looks again.
static void signalCond(VPLCond__t* cond, int howMany)
{
    __atomic_fetch_add(&cond->signals, 1u, __ATOMIC_SEQ_CST);
    if (VPLCond_TestHook_t hook = g_signalHook.load(std::memory_order_relaxed)) {
        hook(cond);
    }
    if (__atomic_load_n(&cond->waiters, __ATOMIC_SEQ_CST) != 0) {
        wakeOnCount(&cond->signals, howMany);
    }
}

int VPLCond_Signal(VPLCond__t* cond)
{
    if (!condValid(cond)) {
        return VPL_ERR_INVALID;
    }
    signalCond(cond, 1);
    return VPL_OK;
}

int VPLCond_Broadcast(VPLCond__t* cond)
{
    if (!condValid(cond)) {
        return VPL_ERR_INVALID;
    }
    signalCond(cond, INT_MAX);
    return VPL_OK;
}

int VPLCond_TimedWait(VPLCond__t* cond, VPLMutex__t* mutex, VPLTime__t timeout)
{
    if (!condValid(cond) || !MutexValid(mutex)) {
        return VPL_ERR_INVALID;
    }
    // Waiting on a mutex the caller does not hold would release someone
    // else's lock.
    if (!isOwner(mutex)) {
        return VPL_ERR_PERM;
    }
    int savedCount = mutex->count;
    StoreOwner(mutex, VPLTHREAD_INVALID);
    mutex->count = 0;
    // Read under the caller's mutex: a signal after the caller's last look
    // at what it waits for moves the count past this value, and the block
    // then returns at once (blockOnCount), whenever the signal lands.
    const uint32_t signalsAtStart = __atomic_load_n(&cond->signals, __ATOMIC_SEQ_CST);
    VPLThread_WaitBegins(&cond->signals, signalsAtStart, nullptr);
    // Counted from before the caller's mutex goes until the wait's last touch
    // of the condition: whoever takes the mutex after it went (to change what
    // the waiter waits for, broadcast and destroy) sees the waiter, and its
    // destroy waits until the woken waiter is gone (VPLCond_Destroy). Counted
    // only after the mutex went, a waiter could still be on its way to the
    // count when a destroy that found none returned, and then count itself
    // into (and block on) memory that is no longer this condition's.
    __atomic_fetch_add(&cond->waiters, 1u, __ATOMIC_SEQ_CST);
    CondWait w = {nullptr, &mutex->pthMutex, &cond->signals, false, 0, condSignalled, cond, timeout, signalsAtStart, 0};
    int rc;
    if (timeout == VPLTIME_INVALID) {
        letTheCallersMutexGo(&w);
        rc = blockOn(&w, VPLTIME_INVALID);
    } else {
        int got = VPLTime_Wait(timeout, condWaitFn, &w);
        rc = got > 0 ? 0 : got == 0 ? ETIMEDOUT : w.error;
    }
    // The presence no longer points at the count once the waiter is
    // uncounted; after that it touches the condition no more.
    VPLThread_WaitEnds();
    __atomic_fetch_sub(&cond->waiters, 1u, __ATOMIC_SEQ_CST);
    // A wait that ended at its first look (the clock's time was up, or it
    // was going) kept the mutex.
    if (w.mutexLetGo) {
        pthread_mutex_lock(&mutex->pthMutex);
    }
    StoreOwner(mutex, SelfThread());
    mutex->count = savedCount;
    if (rc == 0) {
        return VPL_OK;
    }
    return rc == ETIMEDOUT ? VPL_ERR_TIMEOUT : VPLError_FromErrno(rc);
}

int VPLCond_Destroy(VPLCond__t* cond)
{
    if (!condValid(cond)) {
        return VPL_ERR_INVALID;
    }
    // A waiter that was woken may not have left the block yet; it leaves at
    // once, without the caller's mutex, which the owner may hold here.
    while (__atomic_load_n(&cond->waiters, __ATOMIC_SEQ_CST) != 0) {
        if (VPLCond_TestHook_t hook = g_destroyHook.load(std::memory_order_relaxed)) {
            hook(cond);
        }
        sched_yield();
    }
    cond->marker = VPL_SYNC_MARKER_INVALID;
    return VPL_OK;
}

static bool semValid(const VPLSem__t* s)
{
    return s != nullptr && s->marker == VPL_SYNC_MARKER_VALID;
}

int VPLSem_Init(VPLSem__t* sem, int maxCount, int initialValue)
{
    if (sem == nullptr || maxCount < 0 || initialValue < 0 || initialValue > maxCount) {
        return VPL_ERR_INVALID;
    }
    if (pthread_mutex_init(&sem->pthMutex, nullptr) != 0) {
        return VPL_ERR_NOBUFS;
    }
    if (initMonotonicCond(&sem->pthCond) != 0) {
        pthread_mutex_destroy(&sem->pthMutex);
        return VPL_ERR_NOBUFS;
    }
    sem->count = initialValue;
    sem->maxCount = maxCount;
    sem->waiters = 0;
    sem->marker = VPL_SYNC_MARKER_VALID;
    return VPL_OK;
}

// A semaphore's wait is over once there is a count to take (its mutex held).
static bool semPosted(const CondWait* w, VPLTime__t)
{
    return static_cast<const VPLSem__t*>(w->subject)->count > 0;
}

// A deadline of VPLTIME_INVALID waits for ever; others are on the installed
// clock's monotonic time.
static int semWait(VPLSem__t* sem, VPLTime__t deadline)
{
    if (!semValid(sem)) {
        return VPL_ERR_INVALID;
    }
    if (pthread_mutex_lock(&sem->pthMutex) != 0) {
        return VPL_ERR_FAIL;
    }
    while (sem->count == 0) {
        sem->waiters++;
        VPLThread_WaitBegins(nullptr, 0, &sem->count);
        int rc;
        if (deadline == VPLTIME_INVALID) {
            rc = pthread_cond_wait(&sem->pthCond, &sem->pthMutex);
        } else {
            VPLTime__t now = VPLTime_GetMonotonicTime();
            CondWait w = {&sem->pthCond, &sem->pthMutex, nullptr, false, 0, semPosted, sem, deadline - now, 0, 0};
            int got = now >= deadline ? 0 : VPLTime_Wait(deadline - now, condWaitFn, &w);
            rc = got > 0 ? 0 : got == 0 ? ETIMEDOUT : w.error;
        }
        sem->waiters--;
        VPLThread_WaitEnds();
        if (rc != 0) {
            pthread_mutex_unlock(&sem->pthMutex);
            return rc == ETIMEDOUT ? VPL_ERR_TIMEOUT : VPL_ERR_FAIL;
        }
    }
    sem->count--;
    pthread_mutex_unlock(&sem->pthMutex);
    return VPL_OK;
}

int VPLSem_Wait(VPLSem__t* sem)
{
    return semWait(sem, VPLTIME_INVALID);
}

int VPLSem_TimedWait(VPLSem__t* sem, VPLTime__t timeout)
{
    if (timeout == VPLTIME_INVALID) {
        return semWait(sem, VPLTIME_INVALID);
    }
    VPLTime__t now = VPLTime_GetMonotonicTime();
    return semWait(sem, timeout >= VPLTIME_INVALID - now ? VPLTIME_INVALID - 1 : now + timeout);
}

int VPLSem_Post(VPLSem__t* sem)
{
    if (!semValid(sem)) {
        return VPL_ERR_INVALID;
    }
    if (pthread_mutex_lock(&sem->pthMutex) != 0) {
        return VPL_ERR_FAIL;
    }
    int rv = VPL_OK;
    if (sem->count >= sem->maxCount) {
        rv = VPL_ERR_MAX;
    } else {
        sem->count++;
        // Every post wakes a waiter when there is one. Waking only on the
        // step from 0 to 1 would strand a second waiter when two posts land
        // before the first woken waiter has taken its count.
        if (sem->waiters > 0 && pthread_cond_signal(&sem->pthCond) != 0) {
            rv = VPL_ERR_FAIL;
        }
    }
    pthread_mutex_unlock(&sem->pthMutex);
    return rv;
}

int VPLSem_Destroy(VPLSem__t* sem)
{
    if (!semValid(sem)) {
        return VPL_ERR_INVALID;
    }
    int rc1 = pthread_mutex_destroy(&sem->pthMutex);
    int rc2 = pthread_cond_destroy(&sem->pthCond);
    sem->marker = VPL_SYNC_MARKER_INVALID;
    return (rc1 == 0 && rc2 == 0) ? VPL_OK : VPL_ERR_FAIL;
}

#define RW_CALL(lock, call)                                                                                            \
    do {                                                                                                               \
        if ((lock) == nullptr)                                                                                         \
            return VPL_ERR_INVALID;                                                                                    \
        int rc_ = (call);                                                                                              \
        return rc_ == 0 ? VPL_OK : VPLError_FromErrno(rc_);                                                            \
    } while (0)

int VPLSlimRWLock_Init(VPLSlimRWLock__t* lock)
{
    RW_CALL(lock, pthread_rwlock_init(&lock->pthRwlock, nullptr));
}

int VPLSlimRWLock_Destroy(VPLSlimRWLock__t* lock)
{
    RW_CALL(lock, pthread_rwlock_destroy(&lock->pthRwlock));
}

int VPLSlimRWLock_LockRead(VPLSlimRWLock__t* lock)
{
    RW_CALL(lock, pthread_rwlock_rdlock(&lock->pthRwlock));
}

int VPLSlimRWLock_LockWrite(VPLSlimRWLock__t* lock)
{
    RW_CALL(lock, pthread_rwlock_wrlock(&lock->pthRwlock));
}

int VPLSlimRWLock_UnlockRead(VPLSlimRWLock__t* lock)
{
    RW_CALL(lock, pthread_rwlock_unlock(&lock->pthRwlock));
}

int VPLSlimRWLock_UnlockWrite(VPLSlimRWLock__t* lock)
{
    RW_CALL(lock, pthread_rwlock_unlock(&lock->pthRwlock));
}

void MutexAutoLock::LockFailed(int rc)
{
    // The guarded code must never run without the lock it relies on.
    VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "Failed to lock mutex: %d", rc);
    VPLStack_Trace(__FILE__, __func__, __LINE__, "Failed to lock mutex: %d", rc);
}

void MutexAutoLock::UnlockFailed(int rc)
{
    VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "Failed to unlock mutex: %d", rc);
}

void MutexAutoLock::Relock(VPLMutex__t* mutex)
{
    if (mutex_ != nullptr) {
        VPL_Report(VPL_REPORT_ERROR, __FILE__, __LINE__, "MutexAutoLock: must call UnlockNow before Relock!");
        VPLStack_Trace(__FILE__, __func__, __LINE__, "MutexAutoLock: must call UnlockNow before Relock!");
    }
    int rc = VPLMutex_Lock(mutex);
    if (rc != VPL_OK) {
        LockFailed(rc);
    }
    mutex_ = mutex;
}
