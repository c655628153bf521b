/*
 * Keeps one registration per user, dataset and feature, each tied to a configuration of the sync
 * engine, and passes status queries, lookups and change reports on to it. SyncFeatureMgr_Start
 * creates the engine's manager and the shared access objects, SyncFeatureMgr_Add needs both, and
 * SyncFeatureMgr_Stop removes what is left before it takes them down. Removal runs in two steps,
 * so that a configuration is joined without the registry mutex. Events come back on the
 * configurations' threads through eventCb, which posts them as ccd events or updates the media
 * metadata. SyncFeatureMgr_Lock is a separate gate between callers; the registry functions do not
 * check it.
 */
#include "SyncFeatureMgr.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <functional>
#include <memory>

#include "EventManagerPb.h"
#include "cache.h"
#include "cache_credentials.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "config.h"
#include "log.h"
#include "mca.h"
#include "sync_config_manager.h"
#include "sync_feature_mgr_internal.h"
#include "sync_config_thread_pool.h"
#include "vcs_file_url.h"
#include "vcs_fileurl_ts.h"
#include "virtual_device.h"
#include "vpl_th.h"

namespace {

// One registration. User, dataset and feature identify it; the other fields except scHandle keep
// what the configuration was created with, so that SyncFeatureMgr_Add can tell whether a repeated
// call changes anything.
struct SyncFeatureRecord {
    uint64_t userId = 0;
    uint64_t datasetId = 0;
    int feature = 0;
    // Comes from the manager's SyncConfig_Add and ends with SyncConfig_Destroy in removeStep2;
    // dropping the record alone does not release it.
    SyncConfig* scHandle = nullptr;
    int type = 0;
    std::string localDir;
    std::string serverDir;
    uint64_t maxStorage = 0;
    uint64_t maxFiles = 0;
    // The storage session the configuration was created with.
    uint64_t sessionHandle = 0;
    std::string serviceTicket;
    std::string urlPrefix;
};

using Registry = std::list<std::unique_ptr<SyncFeatureRecord>>;

// The module's recursive engine mutexes and condition, set up on first use.
struct ModuleLocks {
    VPLMutex__t registry;   // the registry, the manager and the pools
    // Where both are needed, this one is taken before the registry mutex. It stays held through a
    // whole removal, including the join, which the registry mutex must not cover.
    VPLMutex__t change;     // adding and removing registrations; the stop
    VPLMutex__t inProgress; // inProgressSyncFeature
    VPLCond__t inProgressCond;
    ModuleLocks()
    {
        VPLMutex_Init(&registry);
        VPLMutex_Init(&change);
        VPLMutex_Init(&inProgress);
        VPLCond_Init(&inProgressCond);
    }
};
ModuleLocks& locks()
{
    // The language initialises a function's static once even when several threads arrive together,
    // so no start call has to come first.
    static ModuleLocks* l = new ModuleLocks(); // lives for the process: threads may still use it at exit
    return *l;
}
// The mutex that the notes on the functions below call s_mutex.
VPLMutex__t* registryMutex()
{
    return &locks().registry;
}
VPLMutex__t* changeMutex()
{
    return &locks().change;
}
// 0 when the gate is free, 1 when it is taken: lockWhile raises it only from 0, and
// SyncFeatureMgr_Unlock aborts rather than go below. Guarded by the inProgress mutex.
int inProgressSyncFeature = 0;

// Holds records only while s_manager is set: SyncFeatureMgr_Add refuses to add without a manager,
// and SyncFeatureMgr_Stop empties the list before destroying it. Code that has found a record may
// therefore use s_manager without a null check.
Registry s_registry;
SyncConfigManager* s_manager = nullptr;
SyncConfigFactory s_factory;
// Shared by every configuration that needs them; from the start to the stop.
SyncFeatureMgrSharedAccess s_access;
// Both pools are created by choosePool when first needed and deleted by SyncFeatureMgr_Stop, after
// the configurations running in them are gone.
SyncConfigThreadPool* s_oneWayUpThreadPool = nullptr;
SyncConfigThreadPool* s_oneWayDownThreadPool = nullptr;

// The features that may download through the archive device. The range ends at 6, while the
// metadata category in categoryOf also takes in 7.
bool isMediaMetadataFolder(int feature)
{
    return feature >= 1 && feature <= 6;
}

// The dataset category a feature's configuration is created with; the
// configuration keeps a reference, so these live for the process.
const std::string& categoryOf(int feature)
{
    static const std::string metadata = "metadata", notes = "notes", asd = "asd", none;
    if (feature >= 1 && feature <= 7) {
        return metadata;
    }
    if (feature == ccd::SYNC_FEATURE_NOTES) {
        return notes;
    }
    if (feature == ccd::SYNC_FEATURE_QUILLET) {
        return asd;
    }
    return none;
}

// An error outranks the status. Scanning counts as in sync, so a configuration that goes from done
// to scanning and back shows no change of state; a status other than these two is reported as
// syncing.
ccd::FeatureSyncStateType_t featureState(int status, bool hasError)
{
    if (hasError) {
        return ccd::FEATURE_SYNC_STATE_TYPE_FAILED;
    }
    if (status == SYNC_CONFIG_STATUS_DONE || status == SYNC_CONFIG_STATUS_SCANNING) {
        return ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC;
    }
    return ccd::FEATURE_SYNC_STATE_TYPE_SYNCING;
}

// Returns the oldest matching registration, since records are appended at the end. The registry
// mutex must be held for the call and for as long as the iterator is used.
template <typename Match>
Registry::iterator findFirst(Match match)
{
    return std::find_if(s_registry.begin(), s_registry.end(), [&](const auto& r) { return match(*r); });
}

// Removal step one, s_mutex held: asks the configuration to stop and moves
// its record to the pending list.
int removeStep1(Registry::iterator it, Registry& pending)
{
    SyncFeatureRecord& r = **it;
    LOG_INFO("Removing user=%llu,dset=%llu,feat=%d,scHandle=%p", (unsigned long long)r.userId,
             (unsigned long long)r.datasetId, r.feature, static_cast<void*>(r.scHandle));
    // A failed request does not keep the registration: the record still moves to the pending list,
    // where removeStep2 joins and destroys it, and the caller only gets the code back.
    int rc = s_manager->SyncConfig_RequestClose(r.scHandle);
    if (rc != 0) {
        LOG_ERROR("SyncConfig_RequestClose:%d", rc);
    }
    // Splicing moves the list node itself, so the record is neither copied nor reallocated, but
    // the iterator now belongs to the pending list.
    pending.splice(pending.end(), s_registry, it);
    return rc;
}

// Removal step two, s_mutex not held, the change mutex held: joins every
// pending configuration with no lock of ours held (their threads may still
// call back), then destroys them. Only a notes folder's temporary directory
// goes with purge.
void removeStep2(Registry& pending, bool purge)
{
    // Every configuration here has already been asked to close, so they wind down side by side and
    // the joins wait for the slowest instead of for one after another. An empty list passes
    // straight through.
    for (const auto& r : pending) {
        SyncConfig_Join(r->scHandle);
    }
    // Destroying goes through the manager, which this mutex guards, so it is taken again once all
    // the joins are over.
    MutexAutoLock lock(registryMutex());
    for (const auto& r : pending) {
        // The purge flag reaches the engine only for SYNC_FEATURE_QUILLET; other features are
        // destroyed without it even when the caller asked for a purge.
        s_manager->SyncConfig_Destroy(r->scHandle, purge && r->feature == ccd::SYNC_FEATURE_QUILLET);
    }
    pending.clear();
}

// Removes every registration match selects (with its log line), under the
// change mutex. 0, or the last nonzero close-request result.
template <typename Match>
int removeWhere(Match match, bool purge, const char* logFormat)
{
    // Held until step two is done. The records leave the registry in step one, so without it
    // SyncFeatureMgr_Add could create a new configuration for the same folder while the old one is
    // still finishing.
    MutexAutoLock change(changeMutex());
    Registry pending;
    int result = 0;
    {
        MutexAutoLock lock(registryMutex());
        for (auto it = s_registry.begin(); it != s_registry.end();) {
            // Taken before the removal: once removeStep1 has spliced the node away, advancing the
            // old iterator would walk the pending list instead of the registry.
            auto next = std::next(it);
            SyncFeatureRecord& r = **it;
            if (match(r)) {
                if (logFormat != nullptr) {
                    // The format must take user, dataset and feature in this order, as two %llu
                    // and one %d; a null format leaves the line out.
                    LOG_INFO(logFormat, (unsigned long long)r.userId, (unsigned long long)r.datasetId, r.feature);
                }
                int rc = removeStep1(it, pending);
                if (rc != 0) {
                    result = rc;
                }
            }
            it = next;
        }
    }
    removeStep2(pending, purge);
    return result;
}

// Removes the first registration match selects; -14174 when there is none.
template <typename Match>
int removeFirst(Match match, bool purge, const std::function<void()>& logMissing)
{
    MutexAutoLock change(changeMutex());
    Registry pending;
    int rc = 0;
    {
        MutexAutoLock lock(registryMutex());
        auto it = findFirst(match);
        if (it == s_registry.end()) {
            // Runs with both mutexes held, so the callback should do no more than log.
            logMissing();
            return CCD_ERROR_NOT_FOUND;
        }
        rc = removeStep1(it, pending);
    }
    removeStep2(pending, purge);
    return rc;
}

// Matches without a dataset, so if the user has the feature in several datasets only the one
// registered first is removed.
int privSyncFeatureMgrRemove(uint64_t userId, int feature, bool purge)
{
    return removeFirst([&](const SyncFeatureRecord& r) { return r.userId == userId && r.feature == feature; }, purge,
                       [&] { LOG_INFO("No record found for user=%llu,feat=%d", (unsigned long long)userId, feature); });
}

// The pool a new configuration of this type runs in, created on first need;
// null when it runs its own threads. s_mutex held.
SyncConfigThreadPool* choosePool(int type)
{
    // With sizes up 3 and down 2 and no sharing, uploads get the upload pool and downloads the
    // download pool. With sharing on, downloads join the upload pool; if its size is then 0, they
    // get no pool at all, whatever the download size. Types other than the two one-way ones always
    // get null.
    const int upSize = (int)ccdConfig.uploadThreadPoolSize;
    const int downSize = (int)ccdConfig.downloadThreadPoolSize;
    const bool share = ccdConfig.downloadAndUploadUsesUploadThreadPool != 0;
    bool up = false;
    if (type == SYNC_TYPE_ONE_WAY_UPLOAD && upSize > 0) {
        up = true;
    } else if (type == SYNC_TYPE_ONE_WAY_DOWNLOAD && upSize > 0 && share) {
        up = true;
    } else if (!(type == SYNC_TYPE_ONE_WAY_DOWNLOAD && !share && downSize > 0)) {
        return nullptr;
    }
    // A reference to the chosen global, so one body serves both pools and the assignment at the
    // end stores the new pool in the right one.
    SyncConfigThreadPool*& pool = up ? s_oneWayUpThreadPool : s_oneWayDownThreadPool;
    // The size counts only when a pool is created; a changed setting reaches an existing pool only
    // after a stop has deleted it.
    if (pool != nullptr) {
        return pool;
    }
    auto* created = new SyncConfigThreadPool();
    if (!created->CheckInitSuccess()) {
        LOG_ERROR(up ? "CheckInitSuccess s_oneWayUpThreadPool" : "CheckInitSuccess s_oneWayDownThreadPool");
        // The global stays null, so this configuration runs its own threads and the next one tries
        // again to create the pool.
        delete created;
        return nullptr;
    }
    if (up) {
        LOG_INFO("Creating OneWayUp ThreadPool(%p) size(%d) shareWithDown(%d)", static_cast<void*>(created), upSize,
                 (int)share);
        int rc = created->AddGeneralThreads(upSize);
        // A failure here is logged and the pool is kept and used all the same.
        if (rc != 0) {
            LOG_ERROR("AddGeneralThreadsUp(%d):%d", upSize, rc);
        }
    } else {
        LOG_INFO("Creating OneWayDown ThreadPool(%p) size(%d)", static_cast<void*>(created), downSize);
        int rc = created->AddGeneralThreads(downSize);
        if (rc != 0) {
            LOG_ERROR("AddGeneralThreadsDown(%d):%d", downSize, rc);
        }
    }
    pool = created;
    return pool;
}

// Takes the pointer by reference and clears it, so that choosePool creates a new pool after the
// next start. To be called once no configuration is registered; a pool that was never created is
// skipped.
void shutDownPool(SyncConfigThreadPool*& pool, const char* name)
{
    if (pool == nullptr) {
        return;
    }
    int rc = pool->CheckAndPrepareShutdown();
    if (rc != 0) {
        uint32_t unoccupied = 0, total = 0;
        bool shuttingDown = false;
        pool->GetInfoForOwner(nullptr, unoccupied, total, shuttingDown);
        LOG_ERROR("%s.Shutdown:%d, unoccupied_threads(%d), total_threads(%d), shuttingDown(%d).  THERE SHOULD BE NO "
                  "TASKS!",
                  name, rc, (int)unoccupied, (int)total, (int)shuttingDown);
    }
    delete pool;
    pool = nullptr;
}

// The senders create the event with new and neither delete nor touch it after this call.
void postEvent(ccd::CcdiEvent* event)
{
    EventManagerPb_AddEvent(event);
}

void sendStatusChange(int feature, const SyncConfigEvent::StatusChange& s)
{
    // Both ends of the change are reduced to the public state first, because most features report
    // only a change of that state.
    ccd::FeatureSyncStateType_t oldState = featureState(s.oldStatus, s.oldHasError);
    ccd::FeatureSyncStateType_t newState = featureState(s.newStatus, s.newHasError);
    bool quillet = feature == ccd::SYNC_FEATURE_QUILLET;
    if (quillet) {
        // This feature also reports progress within a state. Going from 5 to 4 remaining uploads
        // posts an event here, and so does done to scanning, though both of those count as in
        // sync; for other features neither is posted.
        if (oldState == newState && s.oldStatus == s.newStatus && s.oldUploadsRemaining == s.newUploadsRemaining &&
            s.oldDownloadsRemaining == s.newDownloadsRemaining && s.oldRemoteScanPending == s.newRemoteScanPending) {
            return;
        }
    } else if (oldState == newState) {
        return;
    }
    auto* event = new ccd::CcdiEvent();
    ccd::EventSyncFeatureStatusChange* change = event->mutable_sync_feature_status_change();
    change->set_feature(static_cast<ccd::SyncFeature_t>(feature));
    ccd::FeatureSyncStateSummary* summary = change->mutable_status();
    summary->set_status(newState);
    if (quillet) {
        summary->set_uploads_remaining(s.newUploadsRemaining);
        summary->set_downloads_remaining(s.newDownloadsRemaining);
        summary->set_scan_pending(s.newRemoteScanPending);
        summary->set_status_exact_one(s.newStatus == SYNC_CONFIG_STATUS_SCANNING);
    }
    postEvent(event);
}

void postHistory(int eventType, const std::string& path, uint64_t datasetId, uint64_t time, const std::string& related)
{
    auto* event = new ccd::CcdiEvent();
    ccd::EventSyncHistory* h = event->mutable_sync_history();
    h->set_event_type(static_cast<ccd::SyncEventType_t>(eventType));
    h->set_path(path);
    h->set_sync_feature(ccd::SYNC_FEATURE_QUILLET);
    h->set_dataset_id(datasetId);
    h->set_event_time(time);
    // Left unset rather than set to nothing, so a receiver can tell from the field's presence
    // whether there is a second path.
    if (!related.empty()) {
        h->set_related_path(related);
    }
    postEvent(event);
}

void sendEventSyncHistoryDownload(const SyncConfigEvent& e)
{
    const auto& d = e.downloadHistory;
    // Indexed by history kind. Kinds 1 to 5 keep their number as event type and 6 becomes 15;
    // entry 0 only fills the place, as the range check below turns 0 away before the lookup.
    static const int kTypes[] = {0, 1, 2, 3, 4, 5, 15};
    if (d.historyKind < 1 || d.historyKind > 6) {
        LOG_ERROR("Got unexpected syncHistory type: %d", d.historyKind);
        return;
    }
    postHistory(kTypes[d.historyKind], d.absPath, e.datasetId, d.time,
                d.historyKind == SYNC_HISTORY_CONFLICT_COPY ? d.formerPath : std::string());
}

void sendEventSyncHistoryUpload(const SyncConfigEvent& e)
{
    const auto& u = e.uploadHistory;
    if (u.historyKind == SYNC_HISTORY_CONFLICT_COPY) {
        LOG_ERROR("Got Conflict + Upload syncHistory type for Quillet. Should not happen.");
        return;
    }
    if (u.historyKind < 1 || u.historyKind > 5) {
        LOG_ERROR("Got unexpected syncHistory type: %d", u.historyKind);
        return;
    }
    // Upload kinds 1 to 5 become event types 8 to 12, which keeps them apart from the download
    // types 1 to 5 and 15.
    postHistory(u.historyKind + 7, u.absPath, e.datasetId, u.time, std::string());
}

// Runs on the configurations' threads; takes no lock of ours. The context
// is the feature.
void eventCb(const SyncConfigEvent& event)
{
    // The context pointer carries the feature number itself, not an address. SyncFeatureMgr_Add
    // builds it with the matching casts, so a callback does not depend on a registry record, which
    // is created only after the configuration.
    const int feature = (int)reinterpret_cast<intptr_t>(event.callbackContext);
    switch (event.type) {
    case SYNC_CONFIG_EVENT_STATUS_CHANGE:
        sendStatusChange(feature, event.statusChange);
        break;
    case SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY:
        if (feature == ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX || feature == ccd::SYNC_FEATURE_METADATA_MUSIC_INDEX ||
            feature == ccd::SYNC_FEATURE_METADATA_VIDEO_INDEX) {
            // Photo, music and video indexes: media kinds 2, 1 and 3.
            int kind = feature == ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX   ? 2
                       : feature == ccd::SYNC_FEATURE_METADATA_MUSIC_INDEX ? 1
                                                                           : 3;
            int rc = MCAUpdateMetadataDB(kind);
            if (rc != 0) {
                LOG_ERROR("MCAUpdateMetadataDB:%d", rc);
            }
        } else if (feature == ccd::SYNC_FEATURE_QUILLET) {
            sendEventSyncHistoryDownload(event);
        }
        break;
    case SYNC_CONFIG_EVENT_UPLOAD_HISTORY:
        if (feature == ccd::SYNC_FEATURE_QUILLET) {
            sendEventSyncHistoryUpload(event);
        }
        break;
    default:
        break;
    }
}

// The registry mutex must be held, as both the record and the manager are used. A failure is
// logged and not passed on, so the callers' loops go on with the next record.
void reportArchiveAvailability(SyncFeatureRecord& r, uint64_t deviceId, bool online)
{
    LOG_INFO("ReportArchiveStorageAvailability(%llu,feat=%d,dset=%llu,device=%llu,isOnline=%d).",
             (unsigned long long)r.userId, r.feature, (unsigned long long)r.datasetId, (unsigned long long)deviceId,
             (int)online);
    int rc = s_manager->SyncConfig_ReportArchiveStorageDeviceAvailability(r.scHandle, online);
    if (rc != 0) {
        LOG_ERROR("ReportArchiveStorageDeviceAvailability:%d", rc);
    }
}

} // namespace

// To be called before SyncFeatureMgr_Start, which passes the factory to the manager it creates.
void SyncFeatureMgr_SetConfigFactory(const SyncConfigFactory& factory)
{
    MutexAutoLock lock(registryMutex());
    s_factory = factory;
}

int SyncFeatureMgr_Start(void)
{
    MutexAutoLock lock(registryMutex());
    if (s_manager != nullptr) {
        // A second start leaves the running manager, its registrations and the shared objects as
        // they are.
        return CCD_ERROR_ALREADY_PRESENT;
    }
    int rc = 0;
    s_manager = CreateSyncConfigManager(rc, s_factory);
    if (s_manager == nullptr) {
        LOG_WARN("CreateSyncConfigManager failed: %d", rc);
        return rc;
    }
    // Made only once the manager exists. After a failed creation s_manager is still null, so the
    // start can be tried again.
    s_access = SyncFeatureMgr_NewSharedAccess();
    return rc;
}

int SyncFeatureMgr_Stop(void)
{
    // Held to the end, so no registration can be added between the removal below and the teardown.
    // The mutex is recursive, which lets SyncFeatureMgr_RemoveAll take it again on this thread.
    MutexAutoLock change(changeMutex());
    bool left = false;
    {
        // Held only for the check. Keeping it across SyncFeatureMgr_RemoveAll would, because it is
        // recursive, leave it locked while removeStep2 joins, and a thread that needs it to finish
        // would never end.
        MutexAutoLock lock(registryMutex());
        left = !s_registry.empty();
    }
    if (left) {
        LOG_ERROR("Expected all users to be removed before stopping!");
        SyncFeatureMgr_RemoveAll(false);
    }
    MutexAutoLock lock(registryMutex());
    // The order matters: configurations are gone by now, then the pools they ran in, then the
    // manager, and last the shared access objects they pointed to.
    shutDownPool(s_oneWayUpThreadPool, "s_oneWayUpThreadPool");
    shutDownPool(s_oneWayDownThreadPool, "s_oneWayDownThreadPool");
    DestroySyncConfigManager(s_manager);
    s_manager = nullptr;
    // No configuration is left to use them.
    s_access = SyncFeatureMgrSharedAccess();
    return 0;
}

// Registers a feature's folder and starts syncing it. A call with unchanged parameters does
// nothing; one with changed parameters removes the old configuration completely before creating
// the new one, as both would work on the same registration.
int SyncFeatureMgr_Add(uint64_t userId, uint64_t datasetId, const void* /*processContext*/, ccd::SyncFeature_t feature,
                       SyncType type, const SyncPolicy& policy, const std::string& localDir,
                       const std::string& serverDir, bool /*metadataFlag*/, uint64_t maxBytes, uint64_t maxFiles,
                       bool allowCreateDb)
{
    const int feat = (int)feature;
    LOG_INFO("SyncConfigAdd: user=%llu,dset=%llu,feat=%d,type:%d,local_dir:%s,server_dir:%s,max_storage:%llu,"
             "max_files:%llu",
             (unsigned long long)userId, (unsigned long long)datasetId, feat, (int)type, localDir.c_str(),
             serverDir.c_str(), (unsigned long long)maxBytes, (unsigned long long)maxFiles);

    // What the configuration needs to reach the storage; no lock held.
    dataset_access_info access;
    access.deviceId = VirtualDevice_GetDeviceId();
    VsdsSessionInfo session;
    // All lookups come before the registry is touched, so if one of them fails, a configuration
    // already registered keeps running unchanged.
    int rc = Cache_GetSessionForVsdsCommon(&userId, 0, session);
    if (rc != 0) {
        LOG_ERROR("Cache_GetSessionForVsdsByUser(%llu) failed: %d", (unsigned long long)userId, rc);
        return rc;
    }
    access.sessionHandle = session.sessionHandle;
    access.serviceTicket = session.serviceTicket;
    rc = Cache_GetDeviceInfo(userId, access.deviceName);
    if (rc != 0) {
        LOG_ERROR("Cache_GetDeviceInfo(%llu) failed: %d", (unsigned long long)userId, rc);
        return rc;
    }
    ccd::GetInfraHttpInfoInput infraIn;
    infraIn.set_user_id(userId);
    infraIn.set_service(static_cast<ccd::InfraHttpService_t>(4));
    infraIn.set_secure(true);
    ccd::GetInfraHttpInfoOutput infraOut;
    rc = CCDIGetInfraHttpInfo(infraIn, &infraOut);
    if (rc != 0) {
        LOG_ERROR("CCDIGetInfraHttpInfo(%llu) failed: %d", (unsigned long long)userId, rc);
        return rc;
    }
    access.urlPrefix = infraOut.url_prefix();

    MutexAutoLock change(changeMutex());
    Registry pending;
    {
        MutexAutoLock lock(registryMutex());
        auto it = findFirst([&](const SyncFeatureRecord& r) {
            return r.userId == userId && r.datasetId == datasetId && r.feature == feat;
        });
        if (it != s_registry.end()) {
            SyncFeatureRecord& r = **it;
            // The session and the storage address are compared too: a
            // configuration kept across a new sign-in would fail every
            // request with the old ones.
            if (r.type == (int)type && r.localDir == localDir && r.serverDir == serverDir && r.maxStorage == maxBytes &&
                r.maxFiles == maxFiles && r.sessionHandle == access.sessionHandle &&
                r.serviceTicket == access.serviceTicket && r.urlPrefix == access.urlPrefix) {
                LOG_INFO("No change needed for user=%llu,dset=%llu,feat=%d,scHandle=%p", (unsigned long long)userId,
                         (unsigned long long)datasetId, feat, static_cast<void*>(r.scHandle));
                // Returns without enabling, so a configuration paused through
                // SyncFeatureMgr_SetActive stays paused.
                return 0;
            }
            LOG_INFO("Parameters changed for user=%llu,dset=%llu,feat=%d,scHandle=%p; remove and recreate.",
                     (unsigned long long)userId, (unsigned long long)datasetId, feat, static_cast<void*>(r.scHandle));
            // The result is ignored on purpose of the replacement: the record is on the pending
            // list either way and the new configuration is created regardless.
            removeStep1(it, pending);
        }
    }
    // The registry mutex is free here for the join, while the change mutex keeps other additions
    // and removals out until the replacement is registered. Without an old configuration the list
    // is empty and nothing happens.
    removeStep2(pending, false);

    MutexAutoLock lock(registryMutex());
    // A stop cannot come in between, since it needs the change mutex held here; null means the
    // module was not running when this call got that mutex.
    if (s_manager == nullptr) {
        return CCD_ERROR_NOT_RUNNING;
    }
    // The shared access objects of this start (s_mutex keeps a stop out).
    if (isMediaMetadataFolder(feat) && ccdConfig.mediaMetadataSyncDownloadFromArchiveDevice != 0) {
        // A plain pointer into s_access, which keeps ownership; it stays valid because a stop
        // destroys the configurations before it resets s_access.
        access.archiveAccess = s_access.archive.get();
    }
    if (feat == ccd::SYNC_FEATURE_METADATA_PLAYLISTS || feat == ccd::SYNC_FEATURE_NOTES ||
        feat == ccd::SYNC_FEATURE_QUILLET) {
        access.fileUrlAccess = s_access.fileUrl.get();
    }
    SyncConfigThreadPool* pool = choosePool((int)type);
    VcsDataset dataset{datasetId, categoryOf(feat)};
    SyncConfig* handle = nullptr;
    rc = s_manager->SyncConfig_Add(handle, userId, dataset, (int)type, policy, localDir, serverDir, access, pool, false,
                                   &eventCb, reinterpret_cast<void*>(static_cast<intptr_t>(feat)), allowCreateDb,
                                   ccdConfig.debugVcsHttp != 0);
    if (rc != 0) {
        LOG_ERROR("SyncConfig_Add(user=%llu,dset=%llu,threadPool=%p,feat=%d,allow_create_db=%s): %d",
                  (unsigned long long)userId, (unsigned long long)datasetId, static_cast<void*>(pool), feat,
                  allowCreateDb ? "true" : "false", rc);
        // Only the missing database keeps its own code, so callers can tell it apart; other
        // failures become one general code and the real one is found only in the log. A
        // configuration replaced above is already gone by then, so the feature is left
        // unregistered.
        return rc == CCD_ERROR_SYNC_DB_MISSING ? CCD_ERROR_SYNC_DB_MISSING : CCD_ERROR_NO_SUITABLE_STORAGE;
    }
    bool reported = false, found = false, online = false;
    // Tells the new configuration whether its archive device can be reached before it is enabled;
    // later changes arrive through SyncFeatureMgr_ReportDeviceAvailability. A storage that was not
    // found counts as offline, and a failed report does not stop the registration.
    if (access.archiveAccess != nullptr) {
        uint64_t archiveUser = 0, archiveDevice = 0, archiveDataset = 0;
        if (GetMediaServerArchiveStorage(&archiveUser, &archiveDevice, &archiveDataset, &found, &online) == 0 &&
            archiveUser == userId && archiveDataset == datasetId) {
            rc = s_manager->SyncConfig_ReportArchiveStorageDeviceAvailability(handle, found && online);
            if (rc != 0) {
                LOG_ERROR("ReportArchiveStorageDeviceAvailability(scHandle=%p,user=%llu,dset=%llu):%d. Continuing.",
                          static_cast<void*>(handle), (unsigned long long)userId, (unsigned long long)datasetId, rc);
            } else {
                reported = true;
            }
        }
    }
    LOG_INFO("Added: user=%llu,dset=%llu,feat=%d,threadPool=%p,scHandle=%p,archiveStorageOnline:(%d,%d,%d)",
             (unsigned long long)userId, (unsigned long long)datasetId, feat, static_cast<void*>(pool),
             static_cast<void*>(handle), (int)reported, (int)found, (int)online);
    auto record = std::make_unique<SyncFeatureRecord>();
    record->userId = userId;
    record->datasetId = datasetId;
    record->feature = feat;
    record->scHandle = handle;
    record->type = (int)type;
    record->localDir = localDir;
    record->serverDir = serverDir;
    record->maxStorage = maxBytes;
    record->maxFiles = maxFiles;
    record->sessionHandle = access.sessionHandle;
    record->serviceTicket = access.serviceTicket;
    record->urlPrefix = access.urlPrefix;
    // Registered before it is enabled: if enabling fails the caller gets the error, but the record
    // is there and the removal functions can still find and destroy the configuration.
    s_registry.push_back(std::move(record));
    // The engine registers configurations to run them.
    rc = s_manager->SyncConfig_Enable(handle);
    if (rc != 0) {
        LOG_ERROR("SyncConfig_Enable:%d", rc);
        return rc;
    }
    return 0;
}

int SyncFeatureMgr_Remove(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature)
{
    return removeFirst(
        [&](const SyncFeatureRecord& r) {
            return r.userId == userId && r.datasetId == datasetId && r.feature == (int)feature;
        },
        false,
        [&] {
            LOG_INFO("No record found for user=%llu,dset=%llu,feat=%d", (unsigned long long)userId,
                     (unsigned long long)datasetId, (int)feature);
        });
}

int SyncFeatureMgr_RemoveFeature(uint64_t userId, ccd::SyncFeature_t feature)
{
    return privSyncFeatureMgrRemove(userId, (int)feature, false);
}

int SyncFeatureMgr_PurgeQuillet(uint64_t userId)
{
    return privSyncFeatureMgrRemove(userId, ccd::SYNC_FEATURE_QUILLET, true);
}

int SyncFeatureMgr_RemoveByDatasetId(uint64_t userId, uint64_t datasetId)
{
    return removeWhere([&](const SyncFeatureRecord& r) { return r.userId == userId && r.datasetId == datasetId; },
                       false, "Removing syncConfig %llu,dset=%llu,feat=%d");
}

int SyncFeatureMgr_RemoveDeletedDatasets(uint64_t userId, const std::vector<uint64_t>& datasetIds)
{
    // datasetIds lists the datasets that still exist. With 10 and 11 in it, a registration for 12
    // is removed and one for 10 stays; an empty list removes everything the user has. Other users
    // are not affected.
    return removeWhere(
        [&](const SyncFeatureRecord& r) {
            return r.userId == userId &&
                   std::find(datasetIds.begin(), datasetIds.end(), r.datasetId) == datasetIds.end();
        },
        false, "Removing syncConfig for deleted dataset: %llu,dset=%llu,feat=%d");
}

int SyncFeatureMgr_RemoveAll(bool purge)
{
    LOG_INFO("Removing all sync configs.");
    return removeWhere([](const SyncFeatureRecord&) { return true; }, purge, nullptr);
}

int SyncFeatureMgr_SetActive(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature, bool active)
{
    LOG_INFO("SyncFeatureMgr_SetActive user=%llu,dset=%llu,feat=%d,act:%d", (unsigned long long)userId,
             (unsigned long long)datasetId, (int)feature, (int)active);
    MutexAutoLock lock(registryMutex());
    auto it = findFirst([&](const SyncFeatureRecord& r) {
        return r.userId == userId && r.datasetId == datasetId && r.feature == (int)feature;
    });
    if (it == s_registry.end()) {
        LOG_WARN("Requested SetActive not found(%llu,%llu,%d)", (unsigned long long)userId,
                 (unsigned long long)datasetId, (int)feature);
        return CCD_ERROR_NOT_FOUND;
    }
    // The manager's own results are not passed on; 0 says that the registration was found.
    if (active) {
        s_manager->SyncConfig_Enable((*it)->scHandle);
    } else {
        s_manager->SyncConfig_Pause((*it)->scHandle, false);
    }
    return 0;
}

// Reports on the user's first registration of the feature, whatever its dataset. When there is
// none the outputs are left as the caller set them.
int SyncFeatureMgr_GetStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateType_t& state,
                             uint32_t& uploadsRemaining, uint32_t& downloadsRemaining, bool& remoteScanPending,
                             bool& scanning)
{
    MutexAutoLock lock(registryMutex());
    auto it = findFirst([&](const SyncFeatureRecord& r) { return r.userId == userId && r.feature == (int)feature; });
    if (it == s_registry.end()) {
        LOG_WARN("Requested sync not found");
        return CCD_ERROR_NOT_FOUND;
    }
    int status = 0;
    bool hasError = false, workToDo = false;
    int rc = s_manager->SyncConfig_GetStatus((*it)->scHandle, status, hasError, workToDo, uploadsRemaining,
                                             downloadsRemaining, remoteScanPending);
    // Only negative results count as failures. The state then reads failed, while scanning is not
    // written.
    if (rc < 0) {
        LOG_WARN("SyncConfig_GetStatus failed: %d", rc);
        state = ccd::FEATURE_SYNC_STATE_TYPE_FAILED;
        return rc;
    }
    state = featureState(status, hasError);
    scanning = status == SYNC_CONFIG_STATUS_SCANNING;
    return 0;
}

int SyncFeatureMgr_GetSyncStateForPath(uint64_t userId, const std::string& path, ccd::SyncStateType_t& state,
                                       uint64_t& datasetId, ccd::SyncFeature_t& feature, bool& isSyncFolderRoot)
{
    // Value 1 is the answer when the user has no such registration. That case returns 0, not an
    // error, and leaves datasetId, feature and isSyncFolderRoot unwritten.
    state = static_cast<ccd::SyncStateType_t>(1);
    MutexAutoLock lock(registryMutex());
    auto it = findFirst(
        [&](const SyncFeatureRecord& r) { return r.userId == userId && r.feature == ccd::SYNC_FEATURE_QUILLET; });
    if (it == s_registry.end()) {
        return 0;
    }
    feature = ccd::SYNC_FEATURE_QUILLET;
    // The engine call writes an int, so the state goes through this variable. It starts at 1 as
    // well, and is copied to the caller even when the call fails.
    int syncState = 1;
    int rc = s_manager->SyncConfig_GetSyncStateForPath((*it)->scHandle, path, syncState, datasetId, isSyncFolderRoot);
    state = static_cast<ccd::SyncStateType_t>(syncState);
    if (rc < 0) {
        LOG_WARN("SyncConfig_GetSyncStateForPath(%s,%d):%d", path.c_str(), (int)feature, rc);
    }
    return rc;
}

// Unlike the path query above, a missing registration is an error here, and the feature must be
// given along with the dataset.
int SyncFeatureMgr_LookupComponentByPath(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature,
                                         const std::string& relPath, uint64_t& compId, uint64_t& revision,
                                         bool& isOnVqr)
{
    MutexAutoLock lock(registryMutex());
    auto it = findFirst([&](const SyncFeatureRecord& r) {
        return r.userId == userId && r.datasetId == datasetId && r.feature == (int)feature;
    });
    if (it == s_registry.end()) {
        LOG_WARN("Requested sync not found");
        return CCD_ERROR_NOT_FOUND;
    }
    int rc = s_manager->SyncConfig_LookupComponentByPath((*it)->scHandle, relPath, compId, revision, isOnVqr);
    if (rc != 0) {
        LOG_WARN("SyncConfig_LookupComponentByPath(%s,%llu,%d):%d", relPath.c_str(), (unsigned long long)datasetId,
                 (int)feature, rc);
    }
    return rc;
}

int SyncFeatureMgr_LookupAbsPath(uint64_t userId, uint64_t datasetId, uint64_t compId, uint64_t revision,
                                 const std::string& componentPath, std::string& absPath, uint64_t& localMtime,
                                 std::string& hashValue)
{
    static const char* const kSubPaths[] = {"ph/i/", "ph/t/", "mu/i/", "mu/t/", "vi/i/", "vi/t/"};
    auto covers = [&](int feature) {
        if (feature >= 101 && feature <= 106) {
            return componentPath.compare(0, 5, kSubPaths[feature - 101]) == 0;
        }
        if (feature == ccd::SYNC_FEATURE_METADATA_PLAYLISTS) {
            // The prefix has 10 characters including the slash, so "playlists/a" matches and
            // "playlists2/a" does not; a shorter path simply compares unequal.
            return componentPath.compare(0, 10, "playlists/") == 0;
        }
        return feature == ccd::SYNC_FEATURE_NOTES || feature == ccd::SYNC_FEATURE_QUILLET;
    };
    MutexAutoLock lock(registryMutex());
    auto it = findFirst([&](const SyncFeatureRecord& r) {
        return r.userId == userId && r.datasetId == datasetId && covers(r.feature);
    });
    if (it == s_registry.end()) {
        LOG_WARN("Requested sync not found for %llu,%llu,%s", (unsigned long long)userId, (unsigned long long)datasetId,
                 componentPath.c_str());
        return CCD_ERROR_NOT_FOUND;
    }
    // The component path served only to pick the registration; the engine finds the file by
    // component id and revision.
    int rc = s_manager->SyncConfig_LookupAbsPath((*it)->scHandle, compId, revision, absPath, localMtime, hashValue);
    if (rc < 0) {
        LOG_WARN("SyncConfig_LookupAbsPath(%llu,%d,%llu,%llu):%d", (unsigned long long)datasetId, (*it)->feature,
                 (unsigned long long)compId, (unsigned long long)revision, rc);
    }
    return rc;
}

int SyncFeatureMgr_ReportPossibleRemoteChange(uint64_t userId)
{
    MutexAutoLock lock(registryMutex());
    // A user without registrations is not an error: the loop finds nothing and the result is still
    // 0.
    for (const auto& r : s_registry) {
        if (r->userId == userId) {
            s_manager->SyncConfig_ReportPossibleRemoteChange(r->scHandle);
        }
    }
    return 0;
}

int SyncFeatureMgr_ReportPossibleRemoteChangeAll(void)
{
    MutexAutoLock lock(registryMutex());
    for (const auto& r : s_registry) {
        s_manager->SyncConfig_ReportPossibleRemoteChange(r->scHandle);
    }
    return 0;
}

int SyncFeatureMgr_ReportLocalChange(uint64_t userId)
{
    MutexAutoLock lock(registryMutex());
    for (const auto& r : s_registry) {
        if (r->userId == userId) {
            s_manager->SyncConfig_ReportLocalChange(r->scHandle, "");
        }
    }
    return 0;
}

int SyncFeatureMgr_ReportRemoteChange(const rudiz::syncagent::notifier::DatasetContentUpdate& update)
{
    MutexAutoLock lock(registryMutex());
    // Needs the check that the loops over the registry do without: no record is looked up first,
    // so the manager may be null before a start or after a stop. The update is then dropped.
    if (s_manager != nullptr) {
        s_manager->SyncConfig_ReportRemoteChangeForDataset(update);
    }
    return 0;
}

int SyncFeatureMgr_ReportDeviceAvailability(uint64_t deviceId)
{
    // The same setting decides in SyncFeatureMgr_Add whether a media configuration gets the
    // archive access at all, so without it there is nothing to report to.
    if (ccdConfig.mediaMetadataSyncDownloadFromArchiveDevice != 0) {
        uint64_t user = 0, device = 0, dataset = 0;
        bool found = false, online = false;
        // The storage is looked up before the registry mutex is taken. A device that is known but
        // offline passes this test and is reported as not available.
        if (GetMediaServerArchiveStorage(&user, &device, &dataset, &found, &online) == 0 && device == deviceId &&
            found) {
            MutexAutoLock lock(registryMutex());
            for (const auto& r : s_registry) {
                if (isMediaMetadataFolder(r->feature) && r->userId == user && r->datasetId == dataset) {
                    reportArchiveAvailability(*r, deviceId, online);
                }
            }
        }
    }
    uint64_t user = 0, device = 0, dataset = 0;
    bool online = false;
    // Checked independently of the media storage, because one device can hold both; each group of
    // configurations then gets its own report.
    if (GetQuilletArchiveStorage(&user, &device, &dataset, &online) == 0 && device == deviceId) {
        MutexAutoLock lock(registryMutex());
        for (const auto& r : s_registry) {
            if (r->feature == ccd::SYNC_FEATURE_QUILLET && r->userId == user && r->datasetId == dataset) {
                reportArchiveAvailability(*r, deviceId, online);
            }
        }
    }
    return 0;
}

int SyncFeatureMgr_BlockUntilSyncDone(void)
{
    return CCD_ERROR_NOT_IMPLEMENTED;
}

namespace {
// Waits for the lock while keepWaiting() holds; true with it taken.
template <typename KeepWaiting>
bool lockWhile(KeepWaiting keepWaiting)
{
    // A programming error, so it aborts at once: waiting here with the cache lock held could
    // deadlock with a gate holder that needs the cache.
    if (Cache_ThreadHasLock()) {
        LOG_CRITICAL("!Cache_ThreadHasLock()");
        abort();
    }
    ModuleLocks& l = locks();
    MutexAutoLock lock(&l.inProgress);
    while (inProgressSyncFeature != 0) {
        // Asked before each wait, under the same mutex that the wakers take, so a condition that
        // changed during the last wait is noticed here.
        if (!keepWaiting()) {
            return false;
        }
        LOG_INFO("inProgressSyncFeature=%d; waiting.", inProgressSyncFeature);
        int rc = VPLCond_TimedWait(&l.inProgressCond, &l.inProgress, VPLTIME_INVALID);
        if (rc != 0) {
            LOG_ERROR("VPLCond_TimedWait failed: %d", rc);
            // Keeps a wait that fails immediately from becoming a busy loop.
            VPLThread_Sleep(500 * 1000);
        }
    }
    // Asked once more because the gate may have been free from the beginning, or freed just as the
    // caller was told to stop; it is then left untaken.
    if (!keepWaiting()) {
        return false;
    }
    LOG_INFO("Safe to begin SyncFeature managing");
    // No owner is recorded. A thread that takes the gate twice waits for itself, and every
    // successful lock needs exactly one SyncFeatureMgr_Unlock.
    ++inProgressSyncFeature;
    return true;
}
} // namespace

// Waits as long as it takes and always returns with the gate held, so the result needs no check.
int SyncFeatureMgr_Lock(int /*callerTag*/)
{
    lockWhile([] { return true; });
    return 0;
}

// On a nonzero result the gate is not held and must not be unlocked. The flag is read anew at each
// check, so it must outlive the call; whoever clears it has to call
// SyncFeatureMgr_WakeLockWaiters, or the waiter may sleep on until the next unlock.
int SyncFeatureMgr_LockWhile(const std::atomic<bool>& run)
{
    return lockWhile([&] { return run.load(); }) ? 0 : CCD_ERROR_SHUTTING_DOWN;
}

void SyncFeatureMgr_WakeLockWaiters()
{
    ModuleLocks& l = locks();
    // Clear the flag first, then call this. Taking the mutex means the broadcast cannot fall
    // between a waiter's check of its flag and the start of its wait, where it would be lost.
    MutexAutoLock lock(&l.inProgress);
    VPLCond_Broadcast(&l.inProgressCond);
}

void SyncFeatureMgr_Unlock(void)
{
    ModuleLocks& l = locks();
    MutexAutoLock lock(&l.inProgress);
    // An unlock without a lock would drive the count negative, and a nonzero count reads as taken,
    // so later callers would wait for a holder that does not exist.
    if (inProgressSyncFeature <= 0) {
        LOG_CRITICAL("inProgressSyncFeature > 0");
        abort();
    }
    --inProgressSyncFeature;
    // Wakes all waiters, not one: the one woken might give up because its flag was cleared,
    // leaving the gate free and the others asleep. The first to get the mutex takes the gate and
    // the rest wait again.
    int rc = VPLCond_Broadcast(&l.inProgressCond);
    if (rc != 0) {
        LOG_ERROR("VPLCond_Broadcast failed: %d", rc);
    }
}
