/*
 * Wraps a pthread read-write lock that favours waiting writers, and turns pthread results into
 * this layer's codes.
 */
#include "vpl_rwlock.h"

#include "vpl_error.h"

namespace {

// The pthread calls return their error number instead of setting errno, so rc itself is
// translated.
int fromPthread(int rc)
{
    return rc == 0 ? VPL_OK : VPLError_FromErrno(rc);
}

} // namespace

int VPLRWLock_Init(VPLRWLock__t* lock)
{
    if (lock == nullptr) {
        return VPL_ERR_INVALID;
    }
    pthread_rwlockattr_t attr;
    int rc = pthread_rwlockattr_init(&attr);
    if (rc != 0) {
        return fromPthread(rc);
    }
    // glibc's default lets readers in while a writer waits, which starves
    // the writer for as long as readers overlap.
    rc = pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    if (rc == 0) {
        rc = pthread_rwlock_init(&lock->pthRwlock, &attr);
    }
    pthread_rwlockattr_destroy(&attr);
    return fromPthread(rc);
}

int VPLRWLock_Destroy(VPLRWLock__t* lock)
{
    return lock == nullptr ? VPL_ERR_INVALID : fromPthread(pthread_rwlock_destroy(&lock->pthRwlock));
}

// A thread that already holds the read lock must not take it again: with this lock kind a writer
// queued in between blocks the second request while itself waiting for the first.
int VPLRWLock_LockRead(VPLRWLock__t* lock)
{
    return lock == nullptr ? VPL_ERR_INVALID : fromPthread(pthread_rwlock_rdlock(&lock->pthRwlock));
}

int VPLRWLock_LockWrite(VPLRWLock__t* lock)
{
    return lock == nullptr ? VPL_ERR_INVALID : fromPthread(pthread_rwlock_wrlock(&lock->pthRwlock));
}

int VPLRWLock_Unlock(VPLRWLock__t* lock)
{
    return lock == nullptr ? VPL_ERR_INVALID : fromPthread(pthread_rwlock_unlock(&lock->pthRwlock));
}
