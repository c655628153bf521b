#include "cache_internal.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_trace.h"

std::atomic<bool> s_ccdCacheIsInit{false};

namespace {

// The calling thread's holds on the cache lock; only that thread uses them.
struct ThreadLocks {
    int tlr = 0;
    int tlw = 0;
};

thread_local ThreadLocks t_locks;

// The platform lock prefers writers, so sign-in and merges are not kept out
// by a stream of readers; the counts make holds nest on one thread.
class RWLock {
public:
    RWLock()
    {
        int rv = VPLRWLock_Init(&lock_);
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "VPLRWLock_Init", rv);
        }
    }
    ~RWLock() { VPLRWLock_Destroy(&lock_); }

    int lock()
    {
        ThreadLocks& t = t_locks;
        LOG_DEBUG("Waiting to acquire lock %p (tlr:%d, tlw:%d) as %s", (void*)this, t.tlr, t.tlw, "reader");
        if (t.tlr + t.tlw <= 0) {
            int rv = VPLRWLock_LockRead(&lock_);
            if (rv != 0) {
                LOG_ERROR("%s failed: %d", "VPLRWLock_LockRead", rv);
                LOG_DEBUG("Lock %p updated (tlr:%d, tlw:%d)", (void*)this, t.tlr, t.tlw);
                return CCD_ERROR_LOCK_FAILED;
            }
        }
        t.tlr++;
        LOG_DEBUG("Lock %p updated (tlr:%d, tlw:%d)", (void*)this, t.tlr, t.tlw);
        return 0;
    }

    int lockWrite()
    {
        ThreadLocks& t = t_locks;
        LOG_DEBUG("Waiting to acquire lock %p (tlr:%d, tlw:%d) as %s", (void*)this, t.tlr, t.tlw, "writer");
        if (t.tlw > 0) {
            t.tlw++;
            LOG_DEBUG("Lock %p updated (tlr:%d, tlw:%d)", (void*)this, t.tlr, t.tlw);
            return 0;
        }
        if (t.tlr > 0) {
            LOG_CRITICAL("Cannot upgrade a read lock to a write lock!");
            FAILED_ASSERT("Cannot upgrade a read lock to a write lock!");
        }
        int rv = VPLRWLock_LockWrite(&lock_);
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "VPLRWLock_LockWrite", rv);
            return CCD_ERROR_LOCK_FAILED;
        }
        t.tlw++;
        LOG_DEBUG("Lock %p updated (tlr:%d, tlw:%d)", (void*)this, t.tlr, t.tlw);
        return 0;
    }

    int unlock()
    {
        ThreadLocks& t = t_locks;
        LOG_DEBUG("Unlocking %p (tlr:%d, tlw:%d)", (void*)this, t.tlr, t.tlw);
        if (t.tlr + t.tlw <= 0) {
            LOG_CRITICAL("Thread did not have a lock!");
            FAILED_ASSERT("Thread did not have a lock!");
        }
        if (t.tlr + t.tlw == 1) {
            // The outermost hold: the only one that reached the platform lock.
            int rv = VPLRWLock_Unlock(&lock_);
            if (rv != 0) {
                LOG_ERROR("%s failed: %d", t.tlr <= 0 ? "VPLRWLock_UnlockWrite" : "VPLRWLock_UnlockRead", rv);
                LOG_DEBUG("Lock %p updated (tlr:%d, tlw:%d)", (void*)this, t.tlr, t.tlw);
                return CCD_ERROR_LOCK_FAILED;
            }
        }
        if (t.tlr > 0) {
            t.tlr--;
        } else {
            t.tlw--;
        }
        LOG_DEBUG("Lock %p updated (tlr:%d, tlw:%d)", (void*)this, t.tlr, t.tlw);
        return 0;
    }

    VPLRWLock__t* platform() { return &lock_; }

private:
    VPLRWLock__t lock_;
};

RWLock s_cacheLock;

} // namespace

int cache_lockWriteRaw(void)
{
    return s_cacheLock.lockWrite();
}

int cache_unlockRaw(void)
{
    return s_cacheLock.unlock();
}

VPLRWLock__t* cache_platformLock(void)
{
    return s_cacheLock.platform();
}

namespace {

// A hold taken while the cache is shutting down is given back at once, so
// no caller works on a cache that is being torn down.
int lockWhileRunning(int (RWLock::*take)())
{
    int rv = (s_cacheLock.*take)();
    if (rv != 0) {
        return rv;
    }
    if (!s_ccdCacheIsInit) {
        s_cacheLock.unlock();
        return CCD_ERROR_SHUTTING_DOWN;
    }
    return 0;
}

} // namespace

int Cache_Lock(void)
{
    return lockWhileRunning(&RWLock::lock);
}

int Cache_LockWrite(void)
{
    return lockWhileRunning(&RWLock::lockWrite);
}

int Cache_Unlock(void)
{
    CACHE_ASSERT(s_ccdCacheIsInit);
    return s_cacheLock.unlock();
}

bool Cache_ThreadHasLock(void)
{
    return t_locks.tlr + t_locks.tlw > 0;
}

bool Cache_ThreadHasWriteLock(void)
{
    return t_locks.tlw > 0;
}

CacheAutoLock::~CacheAutoLock()
{
    UnlockNow();
}

int CacheAutoLock::LockForRead()
{
    int rv = Cache_Lock();
    if (rv == 0) {
        locked_ = true;
    }
    return rv;
}

int CacheAutoLock::LockForWrite()
{
    int rv = Cache_LockWrite();
    if (rv == 0) {
        locked_ = true;
    }
    return rv;
}

int CacheAutoLock::UnlockNow()
{
    if (locked_) {
        Cache_Unlock();
        locked_ = false;
    }
    return 0;
}
