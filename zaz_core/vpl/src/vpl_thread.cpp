/*
 * Creates, joins and detaches threads, and keeps count of which of them are at work. Each thread
 * created here gets a Presence, listed before it runs and removed by a thread-local holder when it
 * ends. The waits of this layer mark that presence through VPLThread_WaitBegins and
 * VPLThread_WaitEnds, and VPLThread_CountAtWork walks the list to tell running or just woken
 * threads from sleeping ones. Creation goes through createThread, which settles stack size, detach
 * state and scheduling.
 */
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "vpl_internal.h"
#include "vpl_syscall_internal.h"
#include "vpl_plat.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace {

// Whether a thread this layer started is at work (VPLThread_CountAtWork).
// Listed by its creator before it runs, so a thread not yet running counts.
// The wait's fields are guarded by the presence's own lock (so that waits
// on different threads do not meet on one lock, and no reader looks at a
// condition after its wait has ended); the list by presenceMutex, taken
// first.
struct Presence {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    bool waiting = false;
    // A condition's signal count, and below it the value the waiter read at its start; null when
    // the thread does not wait on a condition.
    const uint32_t* signals = nullptr;
    uint32_t signalsAtStart = 0;
    // A semaphore's count while the thread waits for it, otherwise null.
    const int* posted = nullptr;
    Presence* prev = nullptr;
    Presence* next = nullptr;
};

pthread_mutex_t presenceMutex = PTHREAD_MUTEX_INITIALIZER;
Presence* presenceList = nullptr;

// Puts p at the head; its prev must still be null, as a fresh Presence has it, because
// unlistPresence takes a null prev to mean the head.
void listPresence(Presence* p)
{
    pthread_mutex_lock(&presenceMutex);
    p->next = presenceList;
    if (presenceList != nullptr) {
        presenceList->prev = p;
    }
    presenceList = p;
    pthread_mutex_unlock(&presenceMutex);
}

// Unlinks and frees p. VPLThread_CountAtWork holds presenceMutex for its whole walk, so no walk
// can still be looking at p when it is deleted.
void unlistPresence(Presence* p)
{
    pthread_mutex_lock(&presenceMutex);
    if (p->prev != nullptr) {
        p->prev->next = p->next;
    } else {
        presenceList = p->next;
    }
    if (p->next != nullptr) {
        p->next->prev = p->prev;
    }
    pthread_mutex_unlock(&presenceMutex);
    delete p;
}

// Unlists the thread's presence however it ends.
struct PresenceHolder {
    Presence* presence = nullptr;
    ~PresenceHolder()
    {
        if (presence != nullptr) {
            unlistPresence(presence);
        }
    }
};

thread_local PresenceHolder ownPresence;

// What a new thread needs to begin. It lives on the heap because createThread may return before
// the thread has read it.
struct Start {
    VPLThread_fn_t fn;
    void* arg;
    Presence* presence;
};

void* startThread(void* p)
{
    Start start = *static_cast<Start*>(p);
    // Freed before fn runs, so a function that ends by pthread_exit leaves nothing behind.
    delete static_cast<Start*>(p);
    // From here on the thread owns its presence, and the holder's destructor unlists it.
    ownPresence.presence = start.presence;
    return start.fn(start.arg);
}

void defaultAttrs(VPLThread__attr_t* attr)
{
    attr->stackSize = VPLTHREAD_DEFAULT_STACK_SIZE;
    attr->createDetached = 0;
    // Makes createThread use the creating thread's own priority.
    attr->nPriority = -1;
    attr->reserved1 = 1;
    attr->reserved2 = 0;
    attr->reserved3 = 0;
}

bool isTimeSharing(int policy)
{
    return policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE;
}

// Creates the thread as the attributes ask. A process without the right to
// real-time scheduling gets normal scheduling rather than no thread at all.
int createThread(VPLThread__t* out, VPLThread_fn_t fn, void* arg, const VPLThread__attr_t* given)
{
    VPLThread__attr_t attrs;
    if (given != nullptr) {
        attrs = *given;
    } else {
        defaultAttrs(&attrs);
    }
    int priority = attrs.nPriority;
    if (priority == -1) {
        priority = VPLThread_GetSchedPriority();
    }

    pthread_attr_t pattr;
    int rc = pthread_attr_init(&pattr);
    if (rc != 0) {
        return VPLError_FromErrno(rc);
    }
    size_t stackSize = attrs.stackSize > 0 ? (size_t)attrs.stackSize : (size_t)VPLTHREAD_DEFAULT_STACK_SIZE;
    // Every engine thread, whichever helper starts it, may end up in TLS or
    // SQLite code, which needs far more than the small stacks some callers
    // ask for: no thread gets less than the floor.
    if (stackSize < (size_t)VPLTHREAD_MIN_STACK_SIZE) {
        stackSize = VPLTHREAD_MIN_STACK_SIZE;
    }
    (void)pthread_attr_setstacksize(&pattr, stackSize);
    if (attrs.createDetached) {
        (void)pthread_attr_setdetachstate(&pattr, PTHREAD_CREATE_DETACHED);
    }
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    bool realTime = true;
    if (priority == 0) {
        realTime = false;
        (void)pthread_attr_setschedpolicy(&pattr, SCHED_OTHER);
        param.sched_priority = 0;
    } else if (priority >= 1 && priority <= 9) {
        (void)pthread_attr_setschedpolicy(&pattr, SCHED_RR);
        // Spreads 1 to 9 over the round-robin range: 1 gives 10 + 1 = 11, 5 gives 54 + 1 = 55, and
        // 9 gives 98 + 1 = 99.
        param.sched_priority = (int)((double)priority / 9.0 * 98.0) + 1;
    } else {
        (void)pthread_attr_setschedpolicy(&pattr, SCHED_RR);
        // Not a valid round-robin priority. If creation is then refused with EPERM or EINVAL, the
        // retry below uses normal scheduling.
        param.sched_priority = -1;
    }
    (void)pthread_attr_setschedparam(&pattr, &param);
    (void)pthread_attr_setinheritsched(&pattr, PTHREAD_EXPLICIT_SCHED);

    // Read back because the result of setting the size is ignored: the log shows what the
    // attributes really hold.
    size_t held = 0;
    (void)pthread_attr_getstacksize(&pattr, &held);
    VPL_Report(VPL_REPORT_INFO, __FILE__, __LINE__, "Creating thread with stack size = %lu", (unsigned long)held);

    Start* start = new (std::nothrow) Start{fn, arg, new (std::nothrow) Presence()};
    // If Start itself could not be allocated, its initialiser did not run and there is no presence
    // to free; if just the presence failed, deleting start is enough.
    if (start == nullptr || start->presence == nullptr) {
        delete start;
        pthread_attr_destroy(&pattr);
        return VPL_ERR_NOMEM;
    }
    // Has to come before creation: the new thread may finish and unlist its presence before the
    // create call returns here.
    listPresence(start->presence);
    pthread_t thread;
    auto create = [&]() {
        int r = vplsys::pthread_create(&thread, &pattr, startThread, start);
        // Accepts both ways of reporting failure, a returned error number or -1 with errno set,
        // since the call goes through the replaceable table.
        return r == -1 ? errno : r;
    };
    rc = create();
    // The failed attempt never ran startThread, so start and its presence are still ours and serve
    // the second attempt. The priority is zeroed because SCHED_OTHER takes no other value.
    if (rc != 0 && realTime && (rc == EPERM || rc == EINVAL)) {
        memset(&param, 0, sizeof(param));
        (void)pthread_attr_setschedpolicy(&pattr, SCHED_OTHER);
        (void)pthread_attr_setschedparam(&pattr, &param);
        rc = create();
    }
    pthread_attr_destroy(&pattr);
    // No thread took over start or the presence, so both are released here. After a success
    // neither may be touched, as the thread may already have freed them.
    if (rc != 0) {
        unlistPresence(start->presence);
        delete start;
        return VPLError_FromErrno(rc);
    }
    *out = thread;
    return VPL_OK;
}

} // namespace

// The worker helper's lines reach the engine log at its debug and error levels.
#define SPAWN_DEBUG(fmt, ...) VPLTrace_LogLine(VPLTRACE_LEVEL_FN1, __FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__)
#define SPAWN_ERROR(fmt, ...) VPLTrace_LogLine(VPLTRACE_LEVEL_ERROR, __FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__)

int VPLThread_AttrInit(VPLThread__attr_t* attr)
{
    if (attr == nullptr) {
        return VPL_ERR_INVALID;
    }
    defaultAttrs(attr);
    return VPL_OK;
}

int VPLThread_AttrDestroy(VPLThread__attr_t* attr)
{
    if (attr == nullptr) {
        return VPL_ERR_INVALID;
    }
    memset(attr, 0, sizeof(*attr));
    return VPL_OK;
}

int VPLThread_AttrSetStackSize(VPLThread__attr_t* attr, size_t stackSize)
{
    // The attribute stores the size as an int32_t, so anything larger is refused before the cast.
    if (attr == nullptr || stackSize > (size_t)INT32_MAX) {
        return VPL_ERR_INVALID;
    }
    attr->stackSize = (int32_t)stackSize;
    return VPL_OK;
}

int VPLThread_AttrSetDetachState(VPLThread__attr_t* attr, int createDetached)
{
    if (attr == nullptr) {
        return VPL_ERR_INVALID;
    }
    attr->createDetached = createDetached;
    return VPL_OK;
}

int VPLThread_Create(VPLThread__t* thread_out, VPLThread_fn_t startRoutine, void* arg, const VPLThread__attr_t* attr)
{
    if (thread_out == nullptr || startRoutine == nullptr) {
        return VPL_ERR_INVALID;
    }
    VPLThread__t thread = VPLTHREAD_INVALID;
    // The caller's handle is written after creation, when the thread may already be running, so
    // startRoutine must not count on finding it set. A detached thread's handle is withheld, since
    // its id can lapse at any time.
    int rc = createThread(&thread, startRoutine, arg, attr);
    if (rc != VPL_OK) {
        return rc;
    }
    *thread_out = (attr != nullptr && attr->createDetached) ? VPLTHREAD_INVALID : thread;
    return VPL_OK;
}

int VPLThread_Join(VPLThread__t* thread, void** result_out)
{
    if (thread == nullptr) {
        return VPL_ERR_INVALID;
    }
    // The handle of a thread created detached is empty; the C library would
    // dereference it.
    if (*thread == VPLTHREAD_INVALID) {
        return VPL_ERR_NO_THREAD;
    }
    if (pthread_equal(*thread, pthread_self())) {
        return VPL_ERR_DEADLK;
    }
    void* result = nullptr;
    // The result goes through a local, so result_out stays untouched on failure. The caller's
    // handle is not cleared by a join and must not be joined again, unlike in
    // VPLDetachableThread_Join.
    int rc = pthread_join(*thread, &result);
    if (rc != 0) {
        return VPLError_FromErrno(rc);
    }
    if (result_out != nullptr) {
        *result_out = result;
    }
    return VPL_OK;
}

int VPLDetachableThread_Create(VPLDetachableThreadHandle_t* handle_out, VPLThread_fn_t startRoutine, void* arg,
                               const VPLThread__attr_t* attr)
{
    bool detached = attr != nullptr && attr->createDetached;
    // Without a place for the handle, a joinable thread could be neither joined nor detached, so a
    // null handle_out is accepted for detached threads alone.
    if (startRoutine == nullptr || (handle_out == nullptr && !detached)) {
        return VPL_ERR_INVALID;
    }
    if (handle_out != nullptr) {
        *handle_out = VPLTHREAD_INVALID;
    }
    VPLThread__t thread = VPLTHREAD_INVALID;
    int rc = createThread(&thread, startRoutine, arg, attr);
    if (rc == VPL_OK && !detached && handle_out != nullptr) {
        *handle_out = thread;
    }
    return rc;
}

int VPLDetachableThread_Join(VPLDetachableThreadHandle_t* handle)
{
    if (handle == nullptr) {
        return VPL_ERR_INVALID;
    }
    if (*handle == VPLTHREAD_INVALID) {
        return VPL_ERR_NO_THREAD;
    }
    if (pthread_equal(*handle, pthread_self())) {
        return VPL_ERR_DEADLK;
    }
    // The thread's result is dropped. Success empties the handle, so a second join or a later
    // detach through it gets VPL_ERR_NO_THREAD; a failure leaves it as it was.
    int rc = pthread_join(*handle, nullptr);
    if (rc != 0) {
        return VPLError_FromErrno(rc);
    }
    *handle = VPLTHREAD_INVALID;
    return VPL_OK;
}

int VPLDetachableThread_Detach(VPLDetachableThreadHandle_t* handle)
{
    if (handle == nullptr) {
        return VPL_ERR_INVALID;
    }
    if (*handle == VPLTHREAD_INVALID) {
        return VPL_ERR_NO_THREAD;
    }
    int rc = pthread_detach(*handle);
    if (rc != 0) {
        return VPLError_FromErrno(rc);
    }
    *handle = VPLTHREAD_INVALID;
    return VPL_OK;
}

VPLThread__t VPLThread_Self(void)
{
    return pthread_self();
}

int VPLThread_Sleep(VPLTime__t microseconds)
{
    // Zero just gives up the processor; the thread does not count as waiting and the installed
    // clock is not asked.
    if (microseconds == 0) {
        sched_yield();
        return VPL_OK;
    }
    // On the installed clock, so a test clock can let the time pass at once.
    VPLThread_WaitBegins(nullptr, 0, nullptr);
    VPLTime_Wait(microseconds, nullptr, nullptr);
    VPLThread_WaitEnds();
    return VPL_OK;
}

// The calling thread's wait, when this layer counts it.
static void markWait(bool waiting, const uint32_t* signals, uint32_t signalsAtStart, const int* posted)
{
    Presence* p = ownPresence.presence;
    // Threads that are not counted have no presence, so their waits pass through here without
    // effect.
    if (p == nullptr) {
        return;
    }
    // All four fields change under one lock, so a counting thread never pairs a new wait with the
    // pointers of an old one.
    pthread_mutex_lock(&p->lock);
    p->waiting = waiting;
    p->signals = signals;
    p->signalsAtStart = signalsAtStart;
    p->posted = posted;
    pthread_mutex_unlock(&p->lock);
}

void VPLThread_WaitBegins(const uint32_t* signals, uint32_t signalsAtStart, const int* posted)
{
    markWait(true, signals, signalsAtStart, posted);
}

// Once this returns, no counting thread reads the condition or semaphore any more, so its memory
// may go. It must therefore come before the waiter gives up its claim on that object.
void VPLThread_WaitEnds(void)
{
    markWait(false, nullptr, 0, nullptr);
}

// Adds the calling thread to the count or takes it out, and returns whether it was counted before,
// so a caller can restore that state. If memory runs out the thread stays uncounted, and the
// return value does not show it.
int VPLThread_CountSelfAtWork(int counted)
{
    const int was = ownPresence.presence != nullptr ? 1 : 0;
    if (counted && ownPresence.presence == nullptr) {
        Presence* p = new (std::nothrow) Presence();
        if (p != nullptr) {
            listPresence(p);
            ownPresence.presence = p;
        }
    } else if (!counted && ownPresence.presence != nullptr) {
        unlistPresence(ownPresence.presence);
        // Cleared because unlistPresence freed it; otherwise the holder would free it again at
        // thread exit.
        ownPresence.presence = nullptr;
    }
    return was;
}

int VPLThread_CountAtWork(void)
{
    int atWork = 0;
    pthread_mutex_lock(&presenceMutex);
    for (Presence* p = presenceList; p != nullptr; p = p->next) {
        pthread_mutex_lock(&p->lock);
        const bool signalled =
            p->signals != nullptr && __atomic_load_n(p->signals, __ATOMIC_SEQ_CST) != p->signalsAtStart;
        const bool posted = p->posted != nullptr && __atomic_load_n(p->posted, __ATOMIC_SEQ_CST) > 0;
        // A sleeper whose wake-up is already due counts as at work: one that began at signal count
        // 7 counts as soon as the count reads 8, even if it has not run yet. One signal or post
        // can make several waiters count, although fewer may go on, so the number can be too high
        // for a moment.
        if (!p->waiting || signalled || posted) {
            atWork++;
        }
        pthread_mutex_unlock(&p->lock);
    }
    pthread_mutex_unlock(&presenceMutex);
    return atWork;
}

int VPLThread_Yield(void)
{
    sched_yield();
    return VPL_OK;
}

uint64_t VPLThread_GetOSThreadId(void)
{
    // The kernel's id for the thread, which is a different value from the pthread handle of
    // VPLThread_Self.
    return (uint64_t)syscall(SYS_gettid);
}

int VPLThread_GetSchedPriority(void)
{
    int policy = 0;
    struct sched_param param;
    int rc = pthread_getschedparam(pthread_self(), &policy, &param);
    if (rc != 0) {
        VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "pthread_getschedparam failed with %d", rc);
        return VPLError_FromErrno(rc);
    }
    int q = param.sched_priority;
    if (isTimeSharing(policy) && q == 0) {
        return 0;
    }
    if (q >= 1 && q <= 99) {
        // Scales 1 to 99 down to 0 to 9 and drops the fraction: 99 gives 9, and 50 gives 49 / 98 *
        // 9 = 4.5, hence 4.
        return (int)((double)(q - 1) / 98.0 * 9.0);
    }
    return VPL_ERR_INVALID;
}

// Starts a worker with default attributes, so it takes the caller's priority. With isJoinable zero
// it is created detached and a given handle_out is set to VPLTHREAD_INVALID.
int Util_SpawnThread(VPLThread_fn_t startRoutine, void* arg, size_t stackSize, int isJoinable,
                     VPLDetachableThreadHandle_t* handle_out)
{
    SPAWN_DEBUG("%s", "Util_SpawnThread");
    VPLThread__attr_t attr;
    int rv = VPLThread_AttrInit(&attr);
    if (rv != VPL_OK) {
        SPAWN_ERROR("VPLThread_AttrInit returned %d", rv);
        return rv;
    }
    // A request of 0x10000 becomes 0x18000 here, and createThread still raises the sum to its
    // floor if it is smaller. A sum above INT32_MAX is refused.
    rv = VPLThread_AttrSetStackSize(&attr, stackSize + 0x8000);
    if (rv != VPL_OK) {
        SPAWN_ERROR("VPLThread_AttrSetStackSize returned %d", rv);
        goto out;
    }
    if (!isJoinable) {
        rv = VPLThread_AttrSetDetachState(&attr, 1);
        if (rv != VPL_OK) {
            SPAWN_ERROR("VPLThread_AttrSetDetachState returned %d", rv);
            goto out;
        }
    }
    {
        // The braces end the scope of these locals before the label, because C++ does not let a
        // goto jump past an initialisation into its scope.
        VPLDetachableThreadHandle_t privateHandle = VPLTHREAD_INVALID;
        VPLDetachableThreadHandle_t* target = handle_out != nullptr ? handle_out : &privateHandle;
        rv = VPLDetachableThread_Create(target, startRoutine, arg, &attr);
        if (rv != VPL_OK) {
            SPAWN_ERROR("VPLDetachableThread_Create returned %d", rv);
        } else if (handle_out == nullptr && privateHandle != VPLTHREAD_INVALID) {
            // Nobody can join a joinable worker whose handle was not kept.
            VPLDetachableThread_Detach(&privateHandle);
        }
    }
// Failures after the attributes were set up meet here too; rv keeps the first error, as the result
// of the clean-up is not looked at.
out:
    VPLThread_AttrDestroy(&attr);
    return rv;
}
