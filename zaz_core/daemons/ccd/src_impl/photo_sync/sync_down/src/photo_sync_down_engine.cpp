#include "photo_sync_down_engine.h"

#include "EventManagerPb.h"
#include "ans_connection.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "config.h"
#include "file_utils.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_globals.h"
#include "photo_sync_feature_summary.h"
#include "rudiz_vs_directory_service_types.pb.h"
#include "vcs_proxy.h"
#include "vpl_fs.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

namespace {

constexpr int kDefaultRetryIntervalSec = 900;
constexpr const char* kVistrelDataset = "Vistrel";
constexpr int kDatasetTypeSbm = 20;
constexpr int kDatasetTypeSwm = 21;

class EngineLock {
public:
    explicit EngineLock(VPLMutex__t& mutex) : mutex_(mutex) { VPLMutex_Lock(&mutex_); }
    ~EngineLock() { VPLMutex_Unlock(&mutex_); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

private:
    VPLMutex__t& mutex_;
};

void reportCycle(uint64_t datasetId)
{
    std::function<void(uint64_t)> hook;
    {
        std::lock_guard<std::mutex> lock(syncdown::hookMutex());
        hook = syncdown::cycleHook();
    }
    if (hook) {
        hook(datasetId);
    }
}

} // namespace

void SyncDown_SetCycleHook(std::function<void(uint64_t datasetId)> hook)
{
    std::lock_guard<std::mutex> lock(syncdown::hookMutex());
    syncdown::cycleHook() = std::move(hook);
}

SyncDown::SyncDown(const std::string& syncDownDir) : syncDownDir_(syncDownDir), tmpDir_(syncDownDir + "tmp/")
{
    for (int feature : {50, 60, 70, 80, 81, 82}) {
        featureStates_[feature] = ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC;
    }
}

SyncDown::~SyncDown()
{
    if (jobs_) {
        jobs_.reset();
        LOG_INFO("SyncDownJobs obj destroyed");
    }
}

bool SyncDown::Ended()
{
    EngineLock lock(mutex_);
    return ended_;
}

uint64_t SyncDown::UserId()
{
    EngineLock lock(mutex_);
    return userId_;
}

// ---- start and stop ---------------------------------------------------------------

int SyncDown::Start(uint64_t userId)
{
    int rv = 0;
    {
        EngineLock lock(mutex_);
        if (jobs_ || threadSpawned_) {
            LOG_ERROR("SyncDown obj already started");
            return CCD_ERROR_ALREADY_INIT;
        }
        userId_ = userId;
        for (const std::string& dir : {tmpDir_, tmpDir_ + "DoDCache/"}) {
            int dirRv = Util_CreatePathEx(dir.c_str(), 1, 1);
            if (dirRv != 0) {
                LOG_ERROR("Failed to create directory for %s", dir.c_str());
                if (rv == 0) {
                    rv = dirRv;
                }
            }
        }
        if (rv == 0) {
            jobs_ = std::make_unique<SyncDownJobs>(syncDownDir_);
            jobs_->SetUrlPrefixSource(syncdown::urlPrefixSource());
            rv = jobs_->Check();
            if (rv != 0) {
                LOG_ERROR("SyncDownJobs obj failed Check: %d", rv);
            }
        }
        if (rv == 0) {
            rv = spawnDispatcherThread(syncdown::dispatchers(), &SyncDown::dispatcherThreadMain, "SyncDown",
                                       "SyncDown obj destroyed");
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

int SyncDown::Stop(int purge)
{
    EngineLock lock(mutex_);
    int result = 0;
    // A dispatcher spawned but not yet running gets the request too.
    if (threadSpawned_ || threadRunning_) {
        int rv = signalDispatcherThreadToStop();
        if (rv != 0) {
            LOG_ERROR("Failed to signal dispatcher thread to stop: %d", rv);
            result = rv;
        }
    }
    // Transfers that begin from now on are refused.
    stopRequested_ = true;
    cancelTransfersLocked();
    if (purge == 1) {
        const std::string cache = syncDownDir_ + "tmp/DoDCache";
        LOG_INFO("Remove DoD Cache. Path: %s", cache.c_str());
        int rv = Util_rmRecursive(cache, syncDownDir_ + "tmp/to_delete");
        if (rv != 0) {
            LOG_ERROR("Util_rm_dash_rf:%d, %s", rv, cache.c_str());
            result = rv;
        }
    }
    return result;
}

void SyncDown::cancelTransfersLocked()
{
    for (auto& transfer : inFlightTransfers_) {
        transfer.second->Cancel();
    }
}

// ---- waking the dispatcher -------------------------------------------------------

int SyncDown::NotifyDatasetContentChange(uint64_t datasetId, bool overrideAnsCheck)
{
    LOG_DEBUG("received for did %llu", (unsigned long long)datasetId);
    EngineLock lock(mutex_);
    // A sync-once request stays until the dispatcher has acted on it and
    // sleeps again: an ordinary notification that comes meanwhile joins the
    // requested pass instead of withdrawing it.
    overrideAnsCheck_ = overrideAnsCheck_ || overrideAnsCheck;
    heldBack_ = false;
    return queueChangedDataset(queuedDatasetIds_, datasetQueue_, datasetId);
}

bool SyncDown::stopping()
{
    EngineLock lock(mutex_);
    return stopRequested_;
}

void SyncDown::examineLater(uint64_t datasetId)
{
    EngineLock lock(mutex_);
    // Datasets notified meanwhile go first, without waiting.
    if (datasetQueue_.empty()) {
        heldBack_ = true;
    }
    if (queuedDatasetIds_.insert(datasetId).second) {
        datasetQueue_.push_back(datasetId);
    }
}

// ---- the dispatcher ----------------------------------------------------------------

void SyncDown::dispatcherThreadMain()
{
    EngineLock lock(mutex_);
    threadRunning_ = true;
    LOG_DEBUG("dispatcher thread started");
    const int interval =
        ccdConfig.syncDownRetryInterval > 0 ? ccdConfig.syncDownRetryInterval : kDefaultRetryIntervalSec;
    const VPLTime__t waitUs = (VPLTime__t)interval * 1000000u;

    while (!stopRequested_) {
        uint64_t vistrelId = 0;
        bool lookedUp = false;
        while ((datasetQueue_.empty() || heldBack_) && !stopRequested_) {
            overrideAnsCheck_ = false;
            wokeByTimeout_ = false;
            int rv = 0;
            uint64_t since = wakeMark();
            for (;;) {
                rv = waitForWakeSince(since, waitUs);
                if (rv < 0) {
                    LOG_ERROR("Unexpected error from VPLCond_TimedWait: %d", rv);
                    stopRequested_ = true;
                    break;
                }
                if (stopRequested_) {
                    break;
                }
                const uint64_t user = userId_;
                // The look-up is made without the engine mutex: a request
                // that comes while it runs (the dataset resumed) ends the
                // wait that follows a suspended answer.
                since = wakeMark();
                VPLMutex_Unlock(&mutex_);
                int lookup = VCS_getDatasetID(user, kVistrelDataset, vistrelId);
                VPLMutex_Lock(&mutex_);
                lookedUp = true;
                if (lookup == CCD_ERROR_DATASET_SUSPENDED && !stopRequested_) {
                    continue;
                }
                break;
            }
            if (rv < 0) {
                break;
            }
            if (rv == 0) {
                LOG_DEBUG("condvar timeout");
                wokeByTimeout_ = true;
                break;
            }
        }
        heldBack_ = false;
        const bool connected = ANSConn_IsActive();
        if (stopRequested_) {
            break;
        }
        uint64_t datasetId = 0;
        if (!datasetQueue_.empty()) {
            if (overrideAnsCheck_ || connected) {
                datasetId = datasetQueue_.front();
                datasetQueue_.pop_front();
                queuedDatasetIds_.erase(datasetId);
                LOG_DEBUG("pop datasetid=%llu", (unsigned long long)datasetId);
            } else {
                // Examined once the connection is back (or a notification
                // overrides the check): the queue keeps it meanwhile.
                heldBack_ = true;
            }
        }
        const uint64_t user = userId_;
        VPLMutex_Unlock(&mutex_);

        bool failed = false;
        if (datasetId != 0) {
            uint64_t version = 0;
            int rv = jobs_->GetDatasetVersion(datasetId, version);
            if (rv == CCD_ERROR_NOT_FOUND) {
                version = 0;
            } else if (rv != 0) {
                LOG_ERROR("Failed to get last-checked version for %llu: %d", (unsigned long long)datasetId, rv);
                failed = true;
            }
            if (!failed) {
                VPLMutex_Lock(&mutex_);
                const bool stop = stopRequested_;
                VPLMutex_Unlock(&mutex_);
                if (!stop) {
                    getChanges(datasetId, version);
                }
            }
        }
        VPLMutex_Lock(&mutex_);
        if (failed) {
            stopRequested_ = true;
            break;
        }
        if (stopRequested_) {
            break;
        }
        VPLMutex_Unlock(&mutex_);
        applyChanges();
        if (!lookedUp) {
            VCS_getDatasetID(user, kVistrelDataset, vistrelId);
        }
        applyDeletions(user, vistrelId);
        reportCycle(datasetId);
        VPLMutex_Lock(&mutex_);
    }
    LOG_DEBUG("dispatcher thread exiting");
    threadRunning_ = false;
    threadSpawned_ = false;
    ended_ = true;
}

// ---- feature states and look-ups -----------------------------------------------------

int SyncDown::setSyncFeatureState(int feature, int state, const uint32_t& pending, const uint32_t& failed,
                                  bool onlyIfChanged)
{
    {
        EngineLock lock(mutex_);
        auto it = featureStates_.find(feature);
        if (it == featureStates_.end()) {
            LOG_ERROR("Error when getting sync feature! feature = %d, state = %d", feature, state);
            return -1;
        }
        if (onlyIfChanged && it->second == state) {
            return 0;
        }
        it->second = state;
    }
    PhotoSync_PostFeatureState(feature, state, pending, failed);
    return 0;
}

void PhotoSync_PostFeatureState(int feature, int state, uint32_t pending, uint32_t failed)
{
    auto* event = new ccd::CcdiEvent();
    ccd::EventSyncFeatureStatusChange* change = event->mutable_sync_feature_status_change();
    change->set_feature(static_cast<ccd::SyncFeature_t>(feature));
    change->mutable_status()->set_status(static_cast<ccd::FeatureSyncStateType_t>(state));
    change->mutable_status()->set_pending_files(pending);
    change->mutable_status()->set_failed_files(failed);
    EventManagerPb_AddEvent(event);
}

int SyncDown::getDatasetInfo(uint64_t datasetId, bool& isVistrel, bool& isSbm, bool& isSwm)
{
    isVistrel = isSbm = isSwm = false;
    const uint64_t user = UserId();
    if (user == 0) {
        return CCD_ERROR_NO_USER;
    }
    // The user's cached dataset list.
    rudiz::vsDirectory::DatasetDetail detail;
    int rv = VCS_getOwnedDatasetDetail(user, datasetId, detail);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_ERROR("Dataset (id=%llu) not found", (unsigned long long)datasetId);
        return rv;
    }
    // The cache answers "not signed in" for a user it does not hold.
    if (rv == CCD_ERROR_NOT_SIGNED_IN || rv == CCD_ERROR_NO_USER) {
        LOG_ERROR("No user found");
        return rv;
    }
    if (rv != 0) {
        LOG_ERROR("Failed to obtain lock");
        return rv;
    }
    if (detail.datasetname() == kVistrelDataset) {
        isVistrel = true;
    } else if ((int)detail.datasettype() == kDatasetTypeSbm) {
        isSbm = true;
    } else if ((int)detail.datasettype() == kDatasetTypeSwm) {
        isSwm = true;
    }
    return 0;
}

bool SyncDown::GetIndexSyncDownEnabled()
{
    const uint64_t user = UserId();
    CacheAutoLock lock;
    if (lock.LockForRead() < 0) {
        LOG_ERROR("Failed to obtain lock");
        return false;
    }
    CachePlayer* player = cache_getUserByUserId(user);
    if (player == nullptr) {
        return false;
    }
    return player->details().has_enable_index_syncdown() && player->details().enable_index_syncdown();
}

// ---- queries -------------------------------------------------------------------------

int SyncDown::RemoveJobsByDatasetId(uint64_t datasetId)
{
    EngineLock lock(mutex_);
    if (!jobs_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = jobs_->RemoveJobsByDatasetId(datasetId);
    if (rv != 0) {
        LOG_ERROR("Failed to remove jobs for dataset %llu: %d", (unsigned long long)datasetId, rv);
    }
    return rv;
}

int SyncDown::QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& path,
                          ccd::FeatureSyncStateSummary& summary)
{
    EngineLock lock(mutex_);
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
        return rv;
    }
    if (summary.status() == ccd::FEATURE_SYNC_STATE_TYPE_FAILED && wokeByTimeout_) {
        summary.set_status(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING);
    }
    return 0;
}

int SyncDown::QueryStatus(uint64_t userId, int feature, ccd::FeatureSyncStateSummary& summary)
{
    EngineLock lock(mutex_);
    return PhotoSync_FeatureSummary(
        userId, userId_, feature, featureStates_, jobs_ != nullptr, summary, [&](uint32_t& pending, uint32_t& failed) {
            int rv = feature == 80 ? jobs_->GetDeleteJobCount(cycleStartTime_, pending, failed)
                                   : jobs_->GetJobCountByFeature((uint64_t)feature, cycleStartTime_, pending, failed);
            if (rv != 0) {
                LOG_ERROR("Error when getting job counts!, feature: %d, err: %d", feature, rv);
            }
            return rv;
        });
}

int SyncDown::UpdateSharedFilesItemByCompId(uint64_t compId, uint64_t datasetId, uint64_t size)
{
    SharedFilesItem item;
    int rv = jobs_->sharedFilesItemGet(datasetId, compId, item);
    if (rv != 0) {
        if (rv != CCD_ERROR_NO_SHARED_FILE) {
            LOG_ERROR("sharedFilesItemGet(did:%llu,cid:%llu):%d", (unsigned long long)datasetId,
                      (unsigned long long)compId, rv);
        }
        return rv;
    }
    if (item.size != size) {
        item.size = size;
        return jobs_->sharedFilesItemAdd(item);
    }
    return 0;
}
