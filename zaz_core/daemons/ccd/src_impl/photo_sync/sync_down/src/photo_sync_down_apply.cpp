// The download engine's work cycle: the ready copy-backs, then the ready
// downloads, one job at a time, with the feature states reported and the
// backup-stream folder limits kept.
#include "ans_connection.h"
#include "ccd_error.h"
#include "log.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_features.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

using syncdown::kFeatureFullRes;
using syncdown::kFeatureLowRes;
// Past this many backup-stream files copied into one directory within a
// cycle, the folder limits apply at once.
constexpr int kFilesBeforeLimits = 30;

// The backup-stream revision downloads, whose size the item table holds.

std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

bool SyncDown::copiedBeforeEnd(const SyncDownJob& job)
{
    if (job.dl_path.empty()) {
        return false;
    }
    std::string tmpPath;
    getTmpFilePath(job.dl_path, syncDownDir_, tmpPath);
    VPLFS_stat__t st;
    if (VPLFS_Stat(tmpPath.c_str(), &st) != VPL_ERR_NOENT) {
        return false;
    }
    if (VPLFS_Stat(job.lpath.c_str(), &st) != 0 || st.type != VPLFS_TYPE_FILE) {
        return false;
    }
    // A revision's size is the item's; a preview's is known to no table.
    // Either was written whole and synced before the job reached this
    // stage, and the rename that took its download file put it in place.
    if (job.feature == kFeatureFullRes || job.feature == kFeatureLowRes) {
        VistrelItemRow row;
        if (jobs_->FindVistrelItem(job.cpath, row) != 0 || row.compId != job.cid ||
            (uint64_t)st.size != row.fileSize) {
            return false;
        }
    }
    LOG_INFO("SDjobid %llu found in place: %s", (unsigned long long)job.id, job.lpath.c_str());
    return true;
}

int SyncDown::completeCopiedJob(const SyncDownJob& job)
{
    int rv = jobs_->TimestampJobDoneCopyback(job.id);
    if (rv != 0) {
        LOG_ERROR("Failed to set copyback done timestamp: compname=%s", job.cpath.c_str());
    }
    int removed = jobs_->RemoveJob(job.id);
    if (removed != 0) {
        LOG_ERROR("Failed to remove job %llu: %d", (unsigned long long)job.id, removed);
    }
    return rv != 0 ? rv : removed;
}

int SyncDown::applyChanges()
{
    cycleStartTime_ = VPLTime_GetWallClockTime();
    const uint64_t cutoff = cycleStartTime_;
    if (!temporariesSwept_) {
        // No copy of this engine runs yet: what is there was left.
        temporariesSwept_ = true;
        sweepLeftTemporaries();
    }
    int result = 0;
    std::map<std::string, int> touched;
    bool vistrelCopied = false;

    auto report = [&](uint64_t feature, bool pendingOnly) {
        uint32_t pending = 0, failed = 0;
        int rv = jobs_->GetJobCountByFeature(feature, cutoff, pending, failed);
        if (rv != 0) {
            LOG_ERROR("Error when getting job counts! error = %d", rv);
            return;
        }
        setSyncFeatureState((int)feature, pendingOnly ? 2 : stateFromCounts(pending, failed), pending, failed,
                            pendingOnly);
    };
    // False when the job must not run now: the clock went back before the
    // cycle's start, or its dispatch was not recorded (the ready query would
    // offer it again and again).
    auto dispatch = [&](const SyncDownJob& job) {
        const uint64_t now = VPLTime_GetWallClockTime();
        if (now < cutoff) {
            LOG_ERROR("Time went backwards(%s): %llu->%llu", "", (unsigned long long)cutoff, (unsigned long long)now);
            return false;
        }
        int rv = jobs_->TimestampJobDispatch(job.id, now);
        if (rv != 0) {
            LOG_ERROR("Failed to timestamp dispatch: %d", rv);
            result = rv;
            return false;
        }
        return true;
    };
    auto copiedBack = [&](const SyncDownJob& job) {
        bool isVistrel = false, isSbm = false, isSwm = false;
        int rv = getDatasetInfo(job.did, isVistrel, isSbm, isSwm);
        if (rv != 0) {
            LOG_WARN("getDatasetInfo(%llu):%d, Continueing", (unsigned long long)job.did, rv);
        }
        if (!isVistrel) {
            return;
        }
        vistrelCopied = true;
        if (++touched[parentOf(job.lpath)] > kFilesBeforeLimits) {
            enforceVistrelThresh(touched);
        }
    };

    // One job: a ready copy-back, or a download followed by its copy-back.
    // False ends the loop.
    auto run = [&](SyncDownJob& job, bool download) {
        report(job.feature, true);
        if (!dispatch(job)) {
            return false;
        }
        int rv = download ? tryDownload(job) : 0;
        if (rv == 0) {
            rv = !download && copiedBeforeEnd(job) ? completeCopiedJob(job) : tryCopyback(job);
        }
        if (rv != 0) {
            result = rv;
        } else {
            copiedBack(job);
        }
        report(job.feature, false);
        return true;
    };

    // A stop ends the cycle after the job at hand.
    while (!stopping()) {
        SyncDownJob job;
        if (getJobCopybackReady(cutoff, job) != 0 || !run(job, false)) {
            break;
        }
    }
    while (!stopping()) {
        VPLMutex_Lock(&mutex_);
        const bool overrideAnsCheck = overrideAnsCheck_;
        VPLMutex_Unlock(&mutex_);
        if (!ANSConn_IsActive() && !overrideAnsCheck) {
            result = CCD_ERROR_NOT_QUEUED;
            break;
        }
        SyncDownJob job;
        if (getJobDownloadReady(cutoff, job) != 0 || !run(job, true)) {
            break;
        }
    }

    if (vistrelCopied) {
        enforceVistrelThresh(touched);
    }
    return result;
}
