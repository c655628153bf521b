// A reader/writer lock that prefers writers: once a writer waits, new readers
// wait behind it, so a steady stream of readers cannot keep a writer out.
// Not re-entrant and with no upgrade from read to write; callers that nest
// holds count them themselves.
#pragma once

#include <pthread.h>

typedef struct {
    pthread_rwlock_t pthRwlock;
} VPLRWLock__t;

// 0, VPL_ERR_INVALID for a null lock, or the platform's code.
int VPLRWLock_Init(VPLRWLock__t* lock);
int VPLRWLock_Destroy(VPLRWLock__t* lock);
int VPLRWLock_LockRead(VPLRWLock__t* lock);
int VPLRWLock_LockWrite(VPLRWLock__t* lock);
// Releases whichever hold the calling thread has.
int VPLRWLock_Unlock(VPLRWLock__t* lock);
