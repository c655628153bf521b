// The download engine's deletions: the local copies of backup-stream
// components deleted in the cloud (or by a local request) and their rows.
#include "EventManagerPb.h"
#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "photo_sync_down_engine.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

constexpr int kFeatureDeletes = 80;

struct TypeFolder {
    int fileType;
    const char* prefix;
    const char* label;
    VistrelDownloadDir spec;
};

} // namespace

int SyncDown::applyDeletions(uint64_t userId, uint64_t vistrelDatasetId)
{
    (void)userId;
    cycleStartTime_ = VPLTime_GetWallClockTime();
    const uint64_t cutoff = cycleStartTime_;
    if (!GetIndexSyncDownEnabled()) {
        vistrelRecheckNeeded_ = true;
        LOG_WARN("Vistrel Deletion is paused due to not be enabled. use CCDIUpdateSyncSettings with "
                 "set_enable_index_syncdown");
        return 0;
    }
    // Full resolution, thumbnail, low resolution: the order a job's files go.
    TypeFolder folders[3] = {{0, "photos/", "full-res", {}}, {2, "photos/", "thumbnail", {}},
                             {1, "lowres/", "low-res", {}}};
    for (TypeFolder& folder : folders) {
        int rv = getVistrelDownloadDir(folder.fileType, folder.spec);
        if (rv != 0 && rv != CCD_ERROR_NOT_FOUND) {
            LOG_WARN("Failed to get Vistrel %s download dir: %d", folder.label, rv);
        }
        if (rv != 0) {
            folder.spec = VistrelDownloadDir();
        }
    }

    int result = 0;
    // A job's bookkeeping that fails ends this call's work.
    auto stepFailed = [&result](int rv, const DeleteJob& job, const char* step) {
        if (rv != 0) {
            LOG_ERROR("%llu Failed to %s: %d", (unsigned long long)job.id, step, rv);
            result = rv;
        }
        return rv != 0;
    };
    bool worked = false;
    bool indexUpdated = false;
    // A stop ends the work after the job at hand.
    while (!stopping()) {
        uint32_t pending = 0, failed = 0;
        int rv = jobs_->GetDeleteJobCount(cutoff, pending, failed);
        if (rv != 0) {
            LOG_ERROR("Error when getting job counts! error = %d", rv);
            return rv;
        }
        if (pending == 0 && failed == 0) {
            if (!worked) {
                LOG_DEBUG(" Nothing to do. Keep original state.");
                return 0;
            }
            break;
        }
        setSyncFeatureState(kFeatureDeletes, 2, pending, failed, true);
        DeleteJob job;
        rv = jobs_->GetNextDeleteJob(cutoff, job);
        if (rv != 0) {
            if (rv != CCD_ERROR_NOT_FOUND) {
                LOG_ERROR("Failed to read the next delete job: %d", rv);
                result = rv;
            }
            break;
        }
        worked = true;
        if (stepFailed(jobs_->TimestampJobDeleteDispatch(job.id), job, "timestamp dispatch") ||
            stepFailed(jobs_->TimestampJobDeleteTry(job.id), job, "timestamp Try")) {
            break;
        }

        int jobResult = 0;
        const bool isPhoto = job.name.rfind("photos/", 0) == 0;
        for (const TypeFolder& folder : folders) {
            if ((folder.fileType == 1) == isPhoto) {
                continue;
            }
            std::string path;
            if (folder.spec.dir.empty()) {
                std::string relative;
                if (!SyncDown_FormDoDCachePath(vistrelDatasetId, job.cid, (uint64_t)folder.fileType, job.name,
                                               relative)) {
                    LOG_ERROR("Unsafe name %s of delete job %llu: no cache file", job.name.c_str(),
                              (unsigned long long)job.id);
                    continue;
                }
                path = syncDownDir_ + relative;
            } else if (!folder.spec.followDeletes) {
                continue;
            } else if (Util_JoinPathSafe(folder.spec.dir, job.name.substr(std::string(folder.prefix).size()),
                                         path) != 0) {
                // The name comes from the cloud: it never reaches outside
                // the download folder.
                LOG_ERROR("Unsafe name %s of delete job %llu: skipped", job.name.c_str(), (unsigned long long)job.id);
                continue;
            }
            LOG_INFO("Remove File: %s", path.c_str());
            rv = VPLFile_Delete(path.c_str());
            if (rv == 0 || rv == VPL_ERR_NOENT) {
                if (rv != 0) {
                    LOG_WARN("File %s, %d does not exist. Count as success.", path.c_str(), rv);
                }
                continue;
            }
            if (VPLFile_CheckAccess(path.c_str(), VPLFILE_CHECKACCESS_EXISTS) != 0) {
                LOG_WARN("File %s, %d does not exist. Count as success.", path.c_str(), rv);
                continue;
            }
            LOG_ERROR("Delete of %s failed:%d. Continuing.", path.c_str(), rv);
            jobResult = rv;
            break;
        }
        if (jobResult == 0) {
            rv = jobs_->RemoveVistrelItem(job.cid);
            if (rv == 0 || rv == CCD_ERROR_NOT_FOUND) {
                LOG_INFO("Remove items (compId: %llu) Done.", (unsigned long long)job.cid);
                if (stepFailed(jobs_->TimestampJobDeleteDone(job.id), job, "timestamp Done") ||
                    stepFailed(jobs_->RemoveJobDelete(job.cid), job, "remove delete job")) {
                    break;
                }
                indexUpdated = true;
                continue;
            }
            LOG_ERROR("Remove Items in DB Failed. (compId: %llu) err=%d", (unsigned long long)job.cid, rv);
            jobResult = rv;
        }
        LOG_ERROR("Remove Items Failed. (compId: %llu) err=%d, retry later.", (unsigned long long)job.cid,
                  jobResult);
        result = jobResult;
        if (stepFailed(jobs_->ReportJobDeleteFailed(job.id), job, "Update Failed Info")) {
            break;
        }
    }

    uint32_t pending = 0, failed = 0;
    int rv = jobs_->GetDeleteJobCount(cutoff, pending, failed);
    if (rv != 0) {
        LOG_ERROR("Error when getting job counts! error = %d", rv);
        result = rv;
    } else {
        setSyncFeatureState(kFeatureDeletes, stateFromCounts(pending, failed), pending, failed, false);
    }
    if (indexUpdated) {
        auto* event = new ccd::CcdiEvent();
        event->mutable_vistreldb_updated()->set_dataset_id(vistrelDatasetId);
        EventManagerPb_AddEvent(event);
    }
    return result;
}
