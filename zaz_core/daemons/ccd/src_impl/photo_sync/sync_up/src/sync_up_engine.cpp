#include "sync_up_engine.h"

#include "ans_connection.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "config.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_jobs.h"
#include "photo_sync_feature_summary.h"
#include "sync_up_globals.h"
#include "vcs_proxy.h"
#include "vcs_s3.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"
#include "vpl_trace.h"
#include "virtual_device.h"
#include "vpl_fs.h"
#include "vplhttp2.h"

namespace {

constexpr const char* kVistrelDataset = "Vistrel";
constexpr uint64_t kSecondUs = 1000000;

// tryUpload's outcome besides 0 and a retryable code.
constexpr int kUploadDropped = 1;
constexpr int kUploadRenamed = 2;

// Who holds a place in the dataset.
constexpr int kPlaceFree = 0;
constexpr int kPlaceHeldByThis = 1;
constexpr int kPlaceHeldByAnother = 2;

// A number member read as an unsigned 64-bit integer; logs "<name> missing"
// or "<name> in unexpected format" (under logName) when it cannot.
bool readNumber(const JSON_Node* object, const char* name, const char* logName, uint64_t& value)
{
    int64_t v = 0;
    int rv = JSON_getInt64(object, name, v);
    if (rv == -1) {
        LOG_ERROR("%s missing", logName);
        return false;
    }
    if (rv != 0) {
        LOG_ERROR("%s in unexpected format", logName);
        return false;
    }
    value = (uint64_t)v;
    return true;
}

} // namespace

uint64_t SyncUp_PauseSec(bool allClear, int& attempt, int retryInterval, int maxAttempts, int baseSec)
{
    if (allClear) {
        attempt = 0;
        return retryInterval > 0 ? (uint64_t)retryInterval : 0;
    }
    const int cap = maxAttempts > 0 ? maxAttempts : 1;
    const int n = attempt < cap ? attempt + 1 : cap;
    attempt = n;
    const uint64_t base = baseSec > 0 ? (uint64_t)baseSec : 0;
    // 2^(n-1) grows past any useful pause long before 64 bits run out.
    const int shift = n - 1 < 32 ? n - 1 : 32;
    return base << shift;
}

std::string SyncUp_NumberedName(const std::string& cpath, int n)
{
    const size_t slash = cpath.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = cpath.rfind('.');
    const size_t cut = dot == std::string::npos || dot < start ? cpath.size() : dot;
    return cpath.substr(0, cut) + "_" + std::to_string(n) + cpath.substr(cut);
}

void SyncUp_ParseComponentName(const std::string& name, std::string& album, std::string& title, uint64_t& takenTime)
{
    album.clear();
    title.clear();
    takenTime = 0;
    const size_t first = name.find('/');
    const size_t second = first == std::string::npos ? std::string::npos : name.find('/', first + 1);
    if (second == std::string::npos) {
        return;
    }
    album = name.substr(first + 1, second - first - 1);
    title = name.substr(second + 1);
    const size_t dot = title.find('.');
    std::string base = dot == std::string::npos ? std::string() : title.substr(0, dot);
    if (base.size() > 8) {
        base.erase(8, 1);
    }
    for (char c : base) {
        if (c < '0' || c > '9') {
            break;
        }
        const uint64_t digit = (uint64_t)(c - '0');
        if (takenTime > (UINT64_MAX - digit) / 10) {
            takenTime = 0; // too many digits to be a time
            break;
        }
        takenTime = takenTime * 10 + digit;
    }
}

SyncUp::SyncUp(const std::string& syncUpDir) : syncUpDir_(syncUpDir)
{
    featureStates_[kSyncUpFeatureVistrel] = ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC;
}

SyncUp::~SyncUp()
{
    if (jobs_) {
        jobs_.reset();
        LOG_INFO("SyncUpJobs obj destroyed");
    }
}

// ---- start and stop ---------------------------------------------------------------

int SyncUp::Start(uint64_t userId)
{
    int rv = 0;
    {
        MutexAutoLock lock(&mutex_);
        if (jobs_ || threadSpawned_) {
            LOG_ERROR("SyncUp obj already started");
            return CCD_ERROR_ALREADY_INIT;
        }
        userId_ = userId;
        jobs_ = std::make_unique<SyncUpJobs>(syncUpDir_);
        rv = jobs_->Check();
        if (rv != 0) {
            LOG_ERROR("SyncUpJobs obj failed Check: %d", rv);
        } else {
            rv = spawnDispatcherThread(syncup::dispatchers(), &SyncUp::dispatcherThreadMain, "SyncUp",
                                       "SyncUp obj destroyed");
            if (rv != 0) {
                LOG_ERROR("Failed to spawn dispatcher thread: %d", rv);
            }
        }
    }
    if (rv != 0) {
        Stop(0);
    }
    return rv;
}

int SyncUp::Stop(int purge)
{
    MutexAutoLock lock(&mutex_);
    int result = 0;
    if (purge == 1 && jobs_) {
        int rv = jobs_->RemoveAllJobs();
        if (rv != 0) {
            LOG_ERROR("Failed to remove all jobs: %d", rv);
            result = rv;
        } else {
            LOG_INFO("purged all remaining jobs");
        }
        jobs_->SetPurgeOnClose();
        LOG_INFO("SyncUpJobs obj marked to purge-on-close");
    }
    if (!VPLMutex_LockedSelf(&mutex_)) {
        FAILED_ASSERT("%s", "VPLMutex_LockedSelf(&mutex)");
    }
    int rv = signalDispatcherThreadToStop();
    if (rv != 0 && result == 0) {
        LOG_ERROR("Failed to signal dispatcher thread to stop: %d", rv);
        result = rv;
    }
    // Uploads that begin from now on are refused.
    stopRequested_ = true;
    for (auto& transfer : inFlightTransfers_) {
        transfer.second->Cancel();
    }
    return result;
}

// ---- requests -------------------------------------------------------------------

int SyncUp::NotifyConnectionChange(bool overrideAnsCheck)
{
    LOG_DEBUG("Notification received");
    MutexAutoLock lock(&mutex_);
    // A sync-once request stays until a pass has looked for jobs and sleeps
    // again: the connection or power-mode notice that comes meanwhile does
    // not withdraw it.
    overrideAnsCheck_ = overrideAnsCheck_ || overrideAnsCheck;
    wakeups_.Wake();
    return 0;
}

int SyncUp::AddJob(const std::string& localPath, int makeCopy, uint64_t ctime, uint64_t mtime, uint64_t datasetId,
                   const std::string& componentPath, uint64_t feature)
{
    MutexAutoLock lock(&mutex_);
    if (!jobs_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    uint64_t jobId = 0;
    int rv = jobs_->AddJob(localPath, makeCopy != 0, ctime, mtime, datasetId, componentPath, feature, jobId);
    if (rv != 0) {
        // A name taken by another picture is the caller's to resolve.
        if (rv != CCD_ERROR_ALREADY_PRESENT) {
            LOG_ERROR("Failed to add job (%s): %d", localPath.c_str(), rv);
        }
        return rv;
    }
    // A backup that looked done has work again.
    auto state = featureStates_.find((int)feature);
    if (state != featureStates_.end() && state->second == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC) {
        uint32_t pending = 0;
        uint32_t failed = 0;
        if (jobs_->GetJobCountByFeature(feature, passStartTime_, pending, failed) == 0 && pending != 0) {
            setSyncFeatureState((int)feature, ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, pending, failed, false);
        }
    }
    wakeups_.Wake();
    return 0;
}

int SyncUp::HasJobFrom(const std::string& localPath, uint64_t size, bool& held)
{
    MutexAutoLock lock(&mutex_);
    if (!jobs_) {
        held = false;
        return CCD_ERROR_NOT_RUNNING;
    }
    return jobs_->HasJobFrom(localPath, size, held);
}

int SyncUp::RemoveJobsByDatasetId(uint64_t datasetId)
{
    MutexAutoLock lock(&mutex_);
    if (!jobs_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return jobs_->RemoveJobsByDatasetId(datasetId);
}

int SyncUp::RemoveJobsByDatasetIdLocalPathPrefix(uint64_t datasetId, const std::string& prefix)
{
    MutexAutoLock lock(&mutex_);
    if (!jobs_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return jobs_->RemoveJobsByDatasetIdLocalPathPrefix(datasetId, prefix);
}

int SyncUp::QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& path,
                        ccd::FeatureSyncStateSummary& summary)
{
    MutexAutoLock lock(&mutex_);
    if (userId != userId_) {
        LOG_ERROR("query (uid:%llu,did:%llu,path:%s) does not match userId(%llu).", (unsigned long long)userId,
                  (unsigned long long)datasetId, path.c_str(), (unsigned long long)userId_);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    if (!jobs_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = jobs_->QueryStatus(datasetId, path, summary);
    if (rv != 0) {
        LOG_ERROR("QueryStatus(%llu,%s):%d", (unsigned long long)datasetId, path.c_str(), rv);
    }
    return rv;
}

int SyncUp::QueryStatus(uint64_t userId, int feature, ccd::FeatureSyncStateSummary& summary)
{
    MutexAutoLock lock(&mutex_);
    return PhotoSync_FeatureSummary(
        userId, userId_, feature, featureStates_, jobs_ != nullptr, summary, [&](uint32_t& pending, uint32_t& failed) {
            int rv = jobs_->GetJobCountByFeature((uint64_t)feature, passStartTime_, pending, failed);
            if (rv != 0) {
                LOG_ERROR("Error when getting job counts, feature = %d, err = %d", feature, rv);
            }
            return rv;
        });
}

// ---- the dispatcher ----------------------------------------------------------------

void SyncUp::reportWaitingJobs()
{
    auto state = featureStates_.find(kSyncUpFeatureVistrel);
    if (state == featureStates_.end() || state->second != ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC) {
        return;
    }
    uint32_t pending = 0;
    uint32_t failed = 0;
    int rv = jobs_->GetJobCountByFeature(kSyncUpFeatureVistrel, passStartTime_, pending, failed);
    if (rv != 0) {
        LOG_ERROR("Error when getting job counts! error = %d", rv);
        return;
    }
    if (pending != 0) {
        setSyncFeatureState(kSyncUpFeatureVistrel, ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, pending, failed, false);
    }
}

bool SyncUp::sleepAfterPass(bool allClear, int& attempt, uint64_t wakeSeen)
{
    const uint64_t pauseSec =
        SyncUp_PauseSec(allClear, attempt, ccdConfig.syncUpRetryInterval, ccdConfig.syncUpRetryMaxAttempts,
                        ccdConfig.syncUpRetryIntervalBaseSec);
    if (!allClear) {
        LOG_INFO("SyncUp[%p]: Set retry timeout to %llu secs", (void*)this, (unsigned long long)pauseSec);
    }
    // The step that found nothing read the flag under the mutex after its
    // connection check and kept the mutex since: a sync-once request that
    // came during the pass was acted on; one that comes later sets the flag
    // after this and wakes the sleep.
    overrideAnsCheck_ = false;
    syncup::reportSleep();
    int rv = 0;
    uint64_t since = wakeSeen;
    for (;;) {
        rv = waitForWakeSince(since, pauseSec * kSecondUs);
        if (rv < 0) {
            LOG_ERROR("Unexpected error from VPLCond_TimedWait: %d", rv);
            return false;
        }
        if (stopRequested_) {
            return true;
        }
        const uint64_t user = userId_;
        // The look-up is made without the engine mutex: a request that
        // comes while it runs (the dataset resumed) ends the sleep that
        // follows a suspended answer.
        since = wakeMark();
        VPLMutex_Unlock(&mutex_);
        // Only a suspended dataset keeps the engine asleep. One the user's
        // list does not hold (yet) is the next pass's business: no error here.
        rudiz::vsDirectory::DatasetDetail detail;
        const bool suspended =
            VCS_getOwnedDatasetDetail(user, kVistrelDataset, detail) == 0 && detail.suspendedflag();
        VPLMutex_Lock(&mutex_);
        if (!suspended || stopRequested_) {
            break;
        }
    }
    LOG_DEBUG("woke up - due to %s", rv == 0 ? "timeout" : "signal");
    return true;
}

void SyncUp::dispatcherThreadMain()
{
    MutexAutoLock lock(&mutex_);
    threadRunning_ = true;
    LOG_DEBUG("dispatcher thread started");
    int attempt = 0;
    bool ended = false;
    while (!stopRequested_ && !ended) {
        passStartTime_ = VPLTime_GetWallClockTime();
        bool allClear = true;
        for (;;) {
            if (stopRequested_) {
                break;
            }
            // The connection is looked at without the engine mutex: a notice
            // that comes after the look, before this pass sleeps, wakes the
            // sleep.
            const uint64_t wakeSeen = wakeMark();
            VPLMutex_Unlock(&mutex_);
            const bool connected = ANSConn_IsActive();
            VPLMutex_Lock(&mutex_);
            if (stopRequested_) {
                break;
            }
            SyncUpJob job;
            int rv = CCD_ERROR_NOT_FOUND;
            const bool asked = overrideAnsCheck_ || connected;
            if (asked) {
                rv = jobs_->GetNextJob(passStartTime_, job);
            }
            if (rv == 0) {
                uint32_t pending = 0;
                uint32_t failed = 0;
                int countRv = jobs_->GetJobCountByFeature(job.feature, passStartTime_, pending, failed);
                if (countRv == 0) {
                    setSyncFeatureState((int)job.feature, ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, pending, failed,
                                        true);
                } else {
                    LOG_ERROR("Error when getting job counts! error = %d", countRv);
                }
                const uint64_t now = VPLTime_GetWallClockTime();
                if (now < passStartTime_) {
                    LOG_WARN("Time went backwards(%s): %llu->%llu", "", (unsigned long long)passStartTime_,
                             (unsigned long long)now);
                    break;
                }
                // Stamped after the pass start, also within its microsecond:
                // the counts take a job stamped at the start for one not yet
                // dispatched in this pass.
                int stampRv = jobs_->TimestampJobDispatch(job.id, now > passStartTime_ ? now : passStartTime_ + 1);
                if (stampRv != 0) {
                    LOG_ERROR("DB err TimestampJobDispatch(%d)", stampRv);
                }
                VPLMutex_Unlock(&mutex_);
                tryUpload(job);
                VPLMutex_Lock(&mutex_);
                countRv = jobs_->GetJobCountByFeature(job.feature, passStartTime_, pending, failed);
                if (countRv == 0) {
                    allClear = pending + failed == 0;
                    const int state = pending != 0  ? ccd::FEATURE_SYNC_STATE_TYPE_SYNCING
                                      : failed != 0 ? ccd::FEATURE_SYNC_STATE_TYPE_FAILED
                                                    : ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC;
                    setSyncFeatureState((int)job.feature, state, pending, failed, false);
                } else {
                    LOG_ERROR("Error when getting job counts! error = %d", countRv);
                    allClear = true;
                }
                continue;
            }
            if (!asked) {
                LOG_INFO("ANS not connected -- going to sleep.");
                reportWaitingJobs();
            } else if (rv == CCD_ERROR_NOT_FOUND) {
                LOG_DEBUG("No job found - going to sleep.");
            } else {
                // The queue could not be read: tried again after a pause
                // like a failed pass, never given up on.
                LOG_ERROR("Unexpected error from GetNextJob: %d", rv);
                allClear = false;
            }
            if (!sleepAfterPass(allClear, attempt, wakeSeen)) {
                ended = true;
            }
            break;
        }
    }
    LOG_DEBUG("dispatcher thread exiting");
    threadRunning_ = false;
    threadSpawned_ = false;
}

// ---- one upload ------------------------------------------------------------------------

int SyncUp::tryUpload(const SyncUpJob& job)
{
    std::string path = job.spath;
    if (job.is_tmp) {
        jobs_->getTmpFilePath(job.spath, path);
    }
    VPLHttp2 http;
    uint64_t user = 0;
    {
        MutexAutoLock lock(&mutex_);
        if (stopRequested_) {
            return VPL_ERR_CANCELED;
        }
        inFlightTransfers_[job.id] = &http;
        user = userId_;
    }
    std::string reply;
    int rv = S3_putFileSyncUp("vcs", VPLHttp_EncodeUri(job.cpath, "/"), job.ctime, user, job.did, 0, 0, 0, "", path,
                              &http, reply);
    {
        MutexAutoLock lock(&mutex_);
        inFlightTransfers_.erase(job.id);
    }
    std::string place = job.cpath;
    const bool refused = rv > 0;
    if (refused) {
        // Outside the mutex: this asks the service.
        rv = placeRefusedUpload(job, path, user, place, reply);
    }
    MutexAutoLock lock(&mutex_);
    if (rv == 0) {
        LOG_INFO("SUjobid uploaded(%llu,%s)", (unsigned long long)job.id, place.c_str());
        // The item first: an engine ended between the two finds the job
        // again, and its picture already in the dataset.
        const int itemRv = addItem(job.opath, reply, refused ? &place : nullptr);
        if (itemRv != 0 && itemRv != -1 && itemRv != CCD_ERROR_NOT_RUNNING) {
            // The item table could not take it (a full disk, a failing
            // write): the job stays, and its next try finds the picture in
            // the dataset and records it then. A reply without its members
            // would fail the same way again, and without a download engine
            // there is no table to record it in.
            LOG_WARN("SUjobid item(%llu,%s):%d, tried again", (unsigned long long)job.id, place.c_str(), itemRv);
            int dbRv = jobs_->ReportJobUploadFailed(job.id);
            if (dbRv != 0) {
                LOG_ERROR("DB err ReportJobUploadFailed(%d)", dbRv);
            }
            return itemRv;
        }
        int dbRv = jobs_->RemoveJob(job.id);
        if (dbRv != 0) {
            LOG_ERROR("DB err RemoveJob(%d)", dbRv);
        }
        return 0;
    }
    if (rv == kUploadRenamed) {
        LOG_INFO("SUjobid renamed(%llu,%s -> %s)", (unsigned long long)job.id, job.cpath.c_str(), place.c_str());
        return kUploadRenamed;
    }
    if (rv < 0) {
        LOG_WARN("SUjobid retry(%llu,%s)", (unsigned long long)job.id, job.cpath.c_str());
        int dbRv = jobs_->ReportJobUploadFailed(job.id);
        if (dbRv != 0) {
            LOG_ERROR("DB err ReportJobUploadFailed(%d)", dbRv);
        }
        return rv;
    }
    LOG_ERROR("SUjobid drop(%llu,%s)", (unsigned long long)job.id, job.cpath.c_str());
    int dbRv = jobs_->RemoveJob(job.id);
    if (dbRv != 0) {
        LOG_ERROR("DB err RemoveJob(%d)", dbRv);
    }
    return 0;
}

int SyncUp::holderOf(uint64_t user, const SyncUpJob& job, const std::string& place, uint64_t size,
                     std::string& answer)
{
    const std::string uri = "/vcs/filemetadata/" + std::to_string(job.did) + "/" + VPLHttp_EncodeUri(place, "/");
    answer.clear();
    int rv = VCSreadFile_helper(user, job.did, "", "", VirtualDevice_GetDeviceId(), uri, nullptr, answer);
    if (rv == CCD_ERROR_HTTP_REQUEST || rv == CCD_ERROR_USER_ID_ZERO) {
        return kPlaceFree;
    }
    if (rv != 0) {
        return rv;
    }
    JSON_Node root;
    const JSON_Node* list = nullptr;
    if (JSON_Parse(answer, root) != 0 || JSON_getJSONObject(&root, "revisionList", list) != 0 ||
        list->type != JSON_ARRAY || list->children.empty()) {
        return kPlaceHeldByAnother;
    }
    const JSON_Node& last = list->children.back();
    int64_t lastSize = -1;
    int64_t lastChanged = -1;
    int64_t device = -1;
    if (JSON_getInt64(&last, "size", lastSize) != 0 || JSON_getInt64(&last, "lastChanged", lastChanged) != 0 ||
        JSON_getInt64(&last, "updateDevice", device) != 0) {
        return kPlaceHeldByAnother;
    }
    // The record this engine posts for a picture: its size, its time as the
    // change time, this device.
    const bool same = (uint64_t)lastSize == size && (uint64_t)lastChanged == job.ctime &&
                      (uint64_t)device == VirtualDevice_GetDeviceId();
    return same ? kPlaceHeldByThis : kPlaceHeldByAnother;
}

int SyncUp::placeRefusedUpload(const SyncUpJob& job, const std::string& path, uint64_t user, std::string& place,
                               std::string& reply)
{
    VPLFS_stat__t st;
    if (VPLFS_Stat(path.c_str(), &st) != 0) {
        return kUploadDropped;
    }
    std::string answer;
    int held = holderOf(user, job, job.cpath, st.size, answer);
    if (held < 0) {
        return held;
    }
    if (held == kPlaceFree) {
        return kUploadDropped;
    }
    if (held == kPlaceHeldByThis) {
        reply = answer;
        return 0;
    }
    // Candidates from the picture's own name, as the monitor names them.
    const size_t slash = job.cpath.rfind('/');
    const size_t nameAt = job.opath.rfind('/');
    const std::string base = (slash == std::string::npos ? std::string() : job.cpath.substr(0, slash + 1)) +
                             (nameAt == std::string::npos ? job.opath : job.opath.substr(nameAt + 1));
    for (int n = 2; n <= kSyncUpMaxNameSuffix; n++) {
        {
            MutexAutoLock lock(&mutex_);
            if (stopRequested_) {
                return VPL_ERR_CANCELED;
            }
        }
        const std::string candidate = SyncUp_NumberedName(base, n);
        if (candidate == job.cpath) {
            continue;
        }
        held = holderOf(user, job, candidate, st.size, answer);
        if (held < 0) {
            return held;
        }
        if (held == kPlaceHeldByThis) {
            place = candidate;
            reply = answer;
            return 0;
        }
        if (held == kPlaceHeldByAnother) {
            continue;
        }
        int rv = jobs_->RenameJob(job.id, candidate);
        if (rv == CCD_ERROR_ALREADY_PRESENT) {
            continue;
        }
        if (rv != 0) {
            return rv < 0 ? rv : kUploadDropped;
        }
        place = candidate;
        return kUploadRenamed;
    }
    return kUploadDropped;
}

int SyncUp::add2VistrelDB(const std::string& sourcePath, const std::string& reply)
{
    return addItem(sourcePath, reply, nullptr);
}

int SyncUp::addItem(const std::string& sourcePath, const std::string& reply, const std::string* name)
{
    JSON_Node root;
    if (JSON_Parse(reply, root) != 0 || root.type != JSON_OBJECT) {
        LOG_ERROR("Failed to parse response: %s", reply.c_str());
        return -1;
    }
    VistrelItemRow row;
    int rv = JSON_getString(&root, "name", row.name);
    if (rv != 0) {
        LOG_ERROR("%s", rv == -1 ? "name missing" : "name in unexpected format");
        return -1;
    }
    if (name != nullptr) {
        // A record read back from the service names the file alone.
        row.name = *name;
    }
    LOG_DEBUG("name = %s", row.name.c_str());
    if (!readNumber(&root, "compId", "compId", row.compId)) {
        return -1;
    }
    LOG_DEBUG("compId = %llu", (unsigned long long)row.compId);
    if (!readNumber(&root, "originDevice", "originDevice", row.originDev)) {
        return -1;
    }
    LOG_DEBUG("originDevice = %llu", (unsigned long long)row.originDev);
    const JSON_Node* list = nullptr;
    if (JSON_getJSONObject(&root, "revisionList", list) != 0) {
        LOG_ERROR("changeList missing");
        return -1;
    }
    if (list->type != JSON_ARRAY) {
        LOG_ERROR("changeList has unexpected value");
        return -1;
    }
    for (const JSON_Node& entry : list->children) {
        if (!readNumber(&entry, "revision", "revision", row.rev) || !readNumber(&entry, "size", "size", row.fileSize)) {
            return -1;
        }
        LOG_DEBUG("revision = %llu", (unsigned long long)row.rev);
        LOG_DEBUG("size = %llu", (unsigned long long)row.fileSize);
    }
    SyncUp_ParseComponentName(row.name, row.albumName, row.title, row.takenTime);
    LOG_INFO("albumName =%s, title=%s, takenTime=%llu", row.albumName.c_str(), row.title.c_str(),
             (unsigned long long)row.takenTime);
    row.origCompId = 0;
    row.identifier = sourcePath;
    row.fileType = 0;
    row.lpath = sourcePath;
    uint64_t rowId = 0;
    bool addedBySyncUp = false;
    return SyncDown_AddVistrelItem(row, rowId, addedBySyncUp);
}

int SyncUp::setSyncFeatureState(int feature, int state, uint32_t jobCount, uint32_t failedJobCount,
                                bool onlyIfChanged)
{
    MutexAutoLock lock(&mutex_);
    auto it = featureStates_.find(feature);
    if (it == featureStates_.end()) {
        LOG_ERROR("Error when getting sync feature! feature = %d, state = %d", feature, state);
        return -1;
    }
    if (onlyIfChanged && it->second == state) {
        return 0;
    }
    it->second = state;
    PhotoSync_PostFeatureState(feature, state, jobCount, failedJobCount);
    return 0;
}
