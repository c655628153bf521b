// The statement slots of the photo download store, shared by its source
// files; the texts are in kStatements, by slot.
#pragma once

#include "photo_job_db.h"

namespace photo_sync_down {

enum Slot {
    kSetDatasetVersion = kPhotoJobDbFirstOwnSlot,
    kGetDatasetVersion,
    kAddJob,
    kRemoveJob,
    kRemoveJobsByDid,
    kFindJobById,
    kFindJobByLpath,
    kFindJobByDidCpath,
    kFindJobDownloadNotDoneNoRecentDispatch,
    kFindJobCopybackNotDoneNoRecentDispatch,
    kVisitJobs,
    kVisitJobsByDid,
    kVisitFailedJobsByDid,
    kVisitJobsByDidPrefix,
    kVisitFailedJobsByDidPrefix,
    kSetJobDownloadPath,
    kSetJobDownloadedRevision,
    kSetJobDispatchTime,
    kSetJobTryDownloadTime,
    kSetJobDoneDownloadTime,
    kSetJobTryCopybackTime,
    kSetJobDoneCopybackTime,
    kSetJobDeleteDispatchTime,
    kSetJobDeleteTryTime,
    kSetJobDeleteDoneTime,
    kIncJobDownloadFailedCount,
    kIncJobCopybackFailedCount,
    kIncJobDeleteFailedCount,
    kFindJobDelete,
    kRemoveJobDelete,
    kAddDeleteJob,
    kFindJobDeleteNotDoneNoRecentDispatch,
    kJobCount,
    kFailedJobCount,
    kDeleteJobCount,
    kFailedDeleteJobCount,
    kAddVistrelItem,
    kFindVistrelItemByName,
    kFindVistrelItemByCompId,
    kRemoveVistrelItem,
    kUpdateLocalPath,
    kSharedFilesItemGet,
    kSharedFilesItemAdd,
    kSharedFilesUpdateThumb,
    kSharedFilesGetByCompId,
    kSharedFilesDelete,
    kJobByCidDid,
    kSlotsUsed
};

extern const char* const kStatements[kSlotsUsed];

} // namespace photo_sync_down
