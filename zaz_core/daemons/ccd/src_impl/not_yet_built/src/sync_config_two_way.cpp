// The two-way apply step: the change logs are not applied yet (their rows
// stay queued), conflicts are left as they are, and the archive device's
// staging area is not cleaned.
#include "not_yet_built.h"
#include "sync_config_impl.h"

void SyncConfigTwoWayImpl::ApplyUploadChangeLog(int) { CCD_NOT_YET_BUILT("ApplyUploadChangeLog"); }

void SyncConfigTwoWayImpl::ApplyDownloadChangeLog(int) { CCD_NOT_YET_BUILT("ApplyDownloadChangeLog"); }

void SyncConfigTwoWayImpl::conflictResolutionDuringCopyBack(const RelPath&, bool, const AbsPath&, bool& proceed) {
    CCD_NOT_YET_BUILT("conflictResolutionDuringCopyBack");
    proceed = false;
}

void SyncConfigTwoWayImpl::archiveStorageStagingAreaCleanup(uint64_t&) {
    CCD_NOT_YET_BUILT("archiveStorageStagingAreaCleanup");
}
