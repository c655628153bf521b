// The sync feature manager's parts that only its own files and its tests
// use.
//
// What the manager makes for its configurations: the configurations themselves (the sync engine's unless a test sets its own
// before SyncFeatureMgr_Start), and the storage access objects every
// configuration that needs one shares.
#pragma once

#include <atomic>
#include <memory>

#include "sync_config_manager.h"

class VCSArchiveAccess;
class VCSFileUrlAccess;

void SyncFeatureMgr_SetConfigFactory(const SyncConfigFactory& factory);

// The shared access objects, made once as the manager starts and destroyed
// after it stopped: the media metadata dataset's archive access (fetches from
// the user's media server) and the file-URL access (HTTP and tunnel
// transfers). In a file of its own, so that a test can make its own.
struct SyncFeatureMgrSharedAccess {
    std::unique_ptr<VCSArchiveAccess> archive;
    std::unique_ptr<VCSFileUrlAccess> fileUrl;
};
SyncFeatureMgrSharedAccess SyncFeatureMgr_NewSharedAccess();

// SyncFeatureMgr_Lock for a background job that a stop may end: waits while
// another holder has the lock and run stays true. 0 with the lock taken, or
// CCD_ERROR_SHUTTING_DOWN when run went false first (the lock not taken).
// Whoever clears run calls SyncFeatureMgr_WakeLockWaiters afterwards.
int SyncFeatureMgr_LockWhile(const std::atomic<bool>& run);
void SyncFeatureMgr_WakeLockWaiters();
