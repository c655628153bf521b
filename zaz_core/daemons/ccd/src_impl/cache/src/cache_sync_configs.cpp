#include "cache_sync_configs.h"

#include "SyncFeatureMgr.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_power.h"
#include "cache_user_hold.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccd_util.h"
#include "config.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "rudiz_vsds_client.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace {

using rudiz::vsDirectory::DatasetDetail;
using rudiz::vsDirectory::DatasetType;

const char* const kMediaMetadataName = "Media MetaData VCS";
const char* const kNotesName = "Notes";
const char* const kIotName = "IoT Files";

// Process-wide values that name the registrations of each kind.
const int kMediaMetadataContext = 1;
const int kNotesContext = 2;
const int kQuilletContext = 3;

// Two-way configurations keep the losing local edit as a conflict copy
// rather than deleting it.
SyncPolicy makePolicy(uint8_t flag)
{
    SyncPolicy p;
    p.what_to_do_with_loser = SYNC_LOSER_CONFLICT_COPY;
    for (uint32_t& w : p.reserved) {
        w = 0xFFFFFFFFu;
    }
    p.max_error_count = 500;
    p.error_retry_interval = 900ull * 1000000ull;
    p.case_insensitive_compare = flag;
    return p;
}

const SyncPolicy kPolicyA = makePolicy(1);
const SyncPolicy kPolicyB = makePolicy(0);
const SyncPolicy kPolicyC = makePolicy(0);

const MediaMetadataSyncDir kMediaMetadataDirs[] = {
    {ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX, SYNC_TYPE_ONE_WAY_DOWNLOAD, &kPolicyA, "/ph/i"},
    {ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, SYNC_TYPE_ONE_WAY_DOWNLOAD, &kPolicyA, "/ph/t"},
    {ccd::SYNC_FEATURE_METADATA_MUSIC_INDEX, SYNC_TYPE_ONE_WAY_DOWNLOAD, &kPolicyA, "/mu/i"},
    {ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL, SYNC_TYPE_ONE_WAY_DOWNLOAD, &kPolicyA, "/mu/t"},
    {ccd::SYNC_FEATURE_METADATA_VIDEO_INDEX, SYNC_TYPE_ONE_WAY_DOWNLOAD, &kPolicyA, "/vi/i"},
    {ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL, SYNC_TYPE_ONE_WAY_DOWNLOAD, &kPolicyA, "/vi/t"},
    {ccd::SYNC_FEATURE_METADATA_PLAYLISTS, SYNC_TYPE_TWO_WAY, &kPolicyB, "/playlists"},
};
constexpr int kMediaMetadataDirCount = sizeof(kMediaMetadataDirs) / sizeof(kMediaMetadataDirs[0]);

bool isThumbnailFeature(int f)
{
    return f == 2 || f == 4 || f == 6;
}

bool isMetadataFeature(int f)
{
    return f == 1 || f == 3 || f == 5;
}

// Which application types run a media-metadata feature while in foreground.
bool featureActiveForApp(int feature, int appType)
{
    switch (feature) {
    case 1:
    case 2:
        return appType == 1 || appType == 5;
    case 3:
    case 4:
    case 7:
        return appType == 2 || appType == 4 || appType == 5;
    case 5:
    case 6:
        return appType == 3 || appType == 4 || appType == 5;
    default:
        return false;
    }
}

const DatasetDetail* findDataset(const CachePlayer& user, const char* name, DatasetType type)
{
    return Util_FindDatasetByNameAndType(user.details().datasets(), name, type);
}

std::string mmRoot(uint64_t userId)
{
    char buf[1024];
    CCDStorage_GetUserMmDir(userId, sizeof(buf), buf);
    return buf;
}

// What one phase of the registration copies under the read lock.
struct Snapshot {
    bool found = false;
    std::vector<uint64_t> datasetIds;
    bool notesEnabled = false;
    std::string notesPath;
    bool quilletEnabled = false;
    std::string quilletPath;
    bool haveMm = false;
    DatasetDetail mm;
    bool haveNotes = false;
    DatasetDetail notes;
    bool haveQuillet = false;
    DatasetDetail quillet;
    std::vector<uint64_t> otherQuillets;
    bool migrating = false;
    std::vector<int> thumbOff;
    std::string thumbPath;
};

// A registration phase, or the dataset list's processing, that no longer
// finds the user it was started for.
const CacheHoldTexts kUserGone = {LOG_LEVEL_ERROR, "Failed to obtain lock", LOG_LEVEL_CRITICAL,
                                  "User should not be null"};

int takeSnapshot(uint64_t userId, Snapshot& snap)
{
    CacheAutoLock lock;
    CachePlayer* user = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Read, userId, &user, kUserGone);
    if (rv != 0) {
        return rv;
    }
    const ccd::CachedUserDetails& d = user->details();
    for (const ccd::CachedDataset& ds : d.datasets()) {
        snap.datasetIds.push_back(ds.details().datasetid());
    }
    snap.notesEnabled = d.notes_sync_enabled();
    snap.notesPath = d.notes_sync_path();
    snap.quilletEnabled = d.quillet_settings().enable_sync();
    snap.quilletPath = d.quillet_settings().sync_path();
    if (const DatasetDetail* mm = findDataset(*user, kMediaMetadataName, rudiz::vsDirectory::USER_CONTENT_METADATA)) {
        snap.haveMm = true;
        snap.mm = *mm;
    }
    if (const DatasetDetail* n = findDataset(*user, kNotesName, rudiz::vsDirectory::USER_CONTENT_METADATA)) {
        snap.haveNotes = true;
        snap.notes = *n;
    }
    const DatasetDetail* q = Util_FindQuilletDataset(d.datasets());
    if (q != nullptr) {
        snap.haveQuillet = true;
        snap.quillet = *q;
    }
    for (const ccd::CachedDataset& ds : d.datasets()) {
        if (ds.details().datasettype() == rudiz::vsDirectory::QUILLET &&
            (q == nullptr || ds.details().datasetid() != q->datasetid())) {
            snap.otherQuillets.push_back(ds.details().datasetid());
        }
    }
    snap.migrating = d.has_thumb_migrate() && !d.thumb_migrate().delete_phase();
    for (int f : d.thumb_sync_disabled()) {
        snap.thumbOff.push_back(f);
    }
    snap.thumbPath = d.mm_thumb_download_path();
    snap.found = true;
    return 0;
}

// The synced folder's database is gone and may not be made again: ask the
// monitor to re-create the dataset at once.
void requestRecreateQuilletDataset(uint64_t userId, uint64_t datasetId)
{
    CacheAutoLock lock;
    CachePlayer* user = nullptr;
    if (cache_holdUserById(lock, CacheHold::Write, userId, &user, kCacheHoldLockOnly) != 0) {
        return;
    }
    user->cachedData.mutable_details()->set_quillet_recreate_dataset_id(datasetId);
    uint64_t now = VPLTime_GetMonotonicTime();
    user->next = now;
    user->max = now;
    user->wakeUpdaterThread();
}

// Whether features may be registered on the user's dataset of that label:
// not when the user has none, nor when it is suspended (every registration
// on a suspended dataset is removed).
bool registrableDataset(uint64_t userId, bool have, const DatasetDetail& dataset, const char* label)
{
    if (!have) {
        LOG_INFO("%s dataset not found", label);
        return false;
    }
    uint64_t datasetId = dataset.datasetid();
    if (dataset.suspendedflag()) {
        LOG_INFO("User's %s dataset:%llu SUSPENDED", label, (unsigned long long)datasetId);
        int rv = SyncFeatureMgr_RemoveByDatasetId(userId, datasetId);
        if (rv != 0) {
            LOG_ERROR("SyncFeatureMgr_RemoveByDatasetId(%llu,%llu):%d", (unsigned long long)userId,
                      (unsigned long long)datasetId, rv);
        }
        return false;
    }
    return true;
}

void registerMediaMetadata(uint64_t userId, const Snapshot& snap)
{
    if (!registrableDataset(userId, snap.haveMm, snap.mm, "Media Metadata")) {
        return;
    }
    uint64_t datasetId = snap.mm.datasetid();
    LOG_INFO("User's Media Metadata dataset:%llu", (unsigned long long)datasetId);
    std::string root = mmRoot(userId);
    for (int i = 0; i < kMediaMetadataDirCount; i++) {
        const MediaMetadataSyncDir& dir = kMediaMetadataDirs[i];
        SyncType type = dir.syncType;
        std::string base = root;
        if (isThumbnailFeature(dir.feature)) {
            if (snap.migrating) {
                LOG_INFO("Currently in migration.  Will not start SyncConfig %d", (int)dir.feature);
                continue;
            }
            bool off = false;
            for (int f : snap.thumbOff) {
                off = off || f == (int)dir.feature;
            }
            if (off) {
                LOG_INFO("thumb_sync_disabled for %d", (int)dir.feature);
                if (ccdConfig.mediaMetadataThumbVirtDownload == 0) {
                    continue;
                }
                type = SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC;
            }
            if (!snap.thumbPath.empty()) {
                base = snap.thumbPath;
            }
        }
        int rv = SyncFeatureMgr_Add(userId, datasetId, &kMediaMetadataContext, dir.feature, type, *dir.policy,
                                    base + dir.suffix, dir.suffix, isMetadataFeature(dir.feature), 0, 0, true);
        if (rv != 0) {
            LOG_ERROR("SyncFeatureMgr_Add for MCA_SYNC_CONFIGS[%d] failed: %d", i, rv);
        }
    }
}

void registerNotes(uint64_t userId, const Snapshot& snap)
{
    if (!snap.notesEnabled) {
        return;
    }
    if (snap.notesPath.empty()) {
        LOG_WARN("No notes sync path; cannot sync notes!");
        return;
    }
    if (!registrableDataset(userId, snap.haveNotes, snap.notes, "Notes")) {
        return;
    }
    uint64_t datasetId = snap.notes.datasetid();
    LOG_INFO("User's Notes dataset=%llu, local path=\"%s\"", (unsigned long long)datasetId, snap.notesPath.c_str());
    int rv = SyncFeatureMgr_Add(userId, datasetId, &kNotesContext, ccd::SYNC_FEATURE_NOTES, SYNC_TYPE_TWO_WAY, kPolicyB,
                                snap.notesPath, "/sync", true, 0, 0, true);
    if (rv != 0) {
        LOG_ERROR("SyncFeatureMgr_Add for Notes failed: %d", rv);
    }
}

void registerQuillet(uint64_t userId, const Snapshot& snap)
{
    if (!snap.quilletEnabled) {
        return;
    }
    for (uint64_t other : snap.otherQuillets) {
        LOG_INFO("QUILLET dataset(%llu) is not the active dataset, removing by datasetId", (unsigned long long)other);
        SyncFeatureMgr_RemoveByDatasetId(userId, other);
    }
    if (!registrableDataset(userId, snap.haveQuillet, snap.quillet, "Quillet")) {
        return;
    }
    uint64_t datasetId = snap.quillet.datasetid();
    LOG_INFO("User's Quillet dataset=%llu, local path=\"%s\"", (unsigned long long)datasetId, snap.quilletPath.c_str());
    SyncPolicy policy = kPolicyC;
    if (ccdConfig.quilletSyncConfigErrPollInterval != 0) {
        policy.error_retry_interval = (uint64_t)ccdConfig.quilletSyncConfigErrPollInterval * 1000000ull;
        LOG_INFO("Modify quillet error poll to %llu", (unsigned long long)policy.error_retry_interval);
    }
    LOG_INFO("Allow to create Quillet DB");
    std::string local;
    Util_CleanupPath(snap.quilletPath.c_str(), local);
    int rv = SyncFeatureMgr_Add(userId, datasetId, &kQuilletContext, ccd::SYNC_FEATURE_QUILLET, SYNC_TYPE_TWO_WAY,
                                policy, local, "", false, 0, 0, true);
    if (rv == CCD_ERROR_SYNC_DB_MISSING) {
        LOG_WARN("we don't allow to create DB (because it was already created), but got error "
                 "SYNC_AGENT_DB_NOT_EXIST_TO_OPEN. Now trigger Quillet dataset recreate to recover it.");
        requestRecreateQuilletDataset(userId, datasetId);
    } else if (rv != 0) {
        LOG_ERROR("SyncFeatureMgr_Add for Quillet failed: %d", rv);
    }
}

struct DatasetToCreate {
    const char* name;
    DatasetType type;
    // The short name the log uses.
    const char* label;
    bool namedFailure;
};

const CacheHoldTexts kCreateDataset = {LOG_LEVEL_ERROR, "Cannot obtain lock:%d", LOG_LEVEL_ERROR,
                                       "activationId %u no longer valid"};

int createDatasetIfNeeded(uint32_t activationId, const DatasetToCreate& what)
{
    uint64_t userId = 0;
    int64_t clusterId = 0;
    rudiz::vsDirectory::AddDataSetInput in;
    {
        CacheAutoLock lock;
        CachePlayer* user = nullptr;
        int rv = cache_holdUserByActivation(lock, CacheHold::Read, activationId, &user, kCreateDataset);
        if (rv != 0) {
            return rv;
        }
        if (findDataset(*user, what.name, what.type) != nullptr) {
            return 0;
        }
        userId = user->user_id();
        clusterId = user->cluster_id();
        const ccd::UserSession& session = user->details().session();
        in.mutable_session()->set_sessionhandle(session.session_handle());
        in.mutable_session()->set_serviceticket(session.vs_ticket());
    }
    LOG_INFO("Need to create %s dataset for user %llu, clusterId=%lli", what.label, (unsigned long long)userId,
             (long long)clusterId);
    in.set_userid(userId);
    in.set_datasetname(what.name);
    in.set_datasettypeid(what.type);
    in.set_storageclusterid((uint64_t)clusterId);
    in.set_version("3.0");
    rudiz::vsDirectory::AddDataSetOutput out;
    int rv = Query_Vsds("VPLVsDirectory_AddDataSet", VPLVsDirectory_AddDataSet, in, out);
    if (rv != 0 && rv != -32285) {
        if (what.namedFailure) {
            LOG_ERROR("VPLVsDirectory_AddDataSet(%s): %d", what.name, rv);
        } else {
            LOG_ERROR("VPLVsDirectory_AddDataSet failed: %d", rv);
        }
        return rv;
    }
    LOG_INFO("%s datasetId=%llu", what.label, (unsigned long long)out.datasetid());
    if (userId != 0) {
        CacheAutoLock lock;
        rv = cache_hold(lock, CacheHold::Write, kCreateDataset);
        if (rv != 0) {
            return rv;
        }
        LOG_DEBUG("CacheMonitor_MarkDatasetsDirty");
        CacheItemMask datasets;
        datasets.items[0] = true;
        CacheMonitor_MarkDirty(userId, datasets);
    }
    return 0;
}

// The user's dataset look-ups share one form. A refused lock ends the
// look-up: reading the cache without it could race a writer.
int findDatasetId(uint64_t userId, const char* name, DatasetType type, const char* label, uint64_t& datasetId)
{
    datasetId = 0;
    CacheAutoLock lock;
    CachePlayer* user = nullptr;
    int rv = cache_holdUserById(lock, CacheHold::Read, userId, &user,
                                {LOG_LEVEL_ERROR, "LockForRead:%d", LOG_LEVEL_ERROR, "cache_getUserByUserId(%llu)"});
    if (rv != 0) {
        return rv;
    }
    const DatasetDetail* d = findDataset(*user, name, type);
    if (d == nullptr) {
        LOG_WARN("User(%llu) does not have %s dataset.", (unsigned long long)userId, label);
        return CCD_ERROR_DATASET_MISSING;
    }
    datasetId = d->datasetid();
    return 0;
}

template <typename Fn>
int withUserByActivation(uint32_t activationId, Fn fn)
{
    CacheAutoLock lock;
    CachePlayer* user = nullptr;
    int rv = cache_holdUserByActivation(lock, CacheHold::Write, activationId, &user);
    if (rv != 0) {
        return rv;
    }
    fn(*user->cachedData.mutable_details());
    writeCachedData(user, 0);
    return 0;
}

} // namespace

int GetIoTDatasetByUserId(uint64_t userId, uint64_t& datasetId)
{
    return findDatasetId(userId, kIotName, rudiz::vsDirectory::IOT_FILES, "IoT", datasetId);
}

int GetMediaMetadataDatasetByUserId(uint64_t userId, uint64_t& datasetId)
{
    return findDatasetId(userId, kMediaMetadataName, rudiz::vsDirectory::USER_CONTENT_METADATA, "media metadata",
                         datasetId);
}

int Cache_GetMediaMetadataSyncDirs(const MediaMetadataSyncDir** dirs, int* count)
{
    *dirs = kMediaMetadataDirs;
    *count = kMediaMetadataDirCount;
    return kMediaMetadataDirCount;
}

void cache_registerSyncConfigs(uint64_t userId)
{
    Snapshot snap;
    if (takeSnapshot(userId, snap) != 0) {
        return;
    }
    int rv = SyncFeatureMgr_RemoveDeletedDatasets(userId, snap.datasetIds);
    if (rv != 0) {
        LOG_ERROR("SyncFeatureMgr_RemoveDeletedDatasets failed: %d", rv);
    }
    registerMediaMetadata(userId, snap);
    registerNotes(userId, snap);
    registerQuillet(userId, snap);
    privUpdateSyncConfigPriorities(userId);
}

void cache_processUpdatedDatasetList(uint64_t userId)
{
    int rv = SyncFeatureMgr_Lock(0);
    if (rv != 0) {
        LOG_WARN("SyncFeatureMgr_Lock failed: %d", rv);
        return;
    }
    cache_registerSyncConfigs(userId);
    SyncFeatureMgr_Unlock();

    uint32_t activationId = 0;
    {
        CacheAutoLock lock;
        CachePlayer* user = nullptr;
        if (cache_holdUserById(lock, CacheHold::Write, userId, &user, kUserGone) != 0) {
            return;
        }
        if (user->catchupNotifyRequested && user->details().datasets_size() > 0) {
            LOG_INFO("Notifying SyncDown");
            Cache_NotifySyncDownModule(userId, 0, 0);
            user->catchupNotifyRequested = false;
            LOG_DEBUG("sent catchup notify");
        }
        activationId = user->activationId;
    }
    LOG_INFO("Init thumbnail migration");
    rv = McaThumbResumeMigrate(activationId);
    if (rv != 0) {
        LOG_WARN("McaThumbResumeMigrate(%llu, %d):%d", (unsigned long long)userId, (int)activationId, rv);
    }
}

void privUpdateSyncConfigPriorities(uint64_t userId)
{
    uint64_t datasetId = 0;
    bool foreground = false;
    int appType = 0;
    {
        CacheAutoLock lock;
        CachePlayer* user = nullptr;
        if (cache_holdUserById(lock, CacheHold::Read, userId, &user, kUserGone) != 0) {
            return;
        }
        const DatasetDetail* mm = findDataset(*user, kMediaMetadataName, rudiz::vsDirectory::USER_CONTENT_METADATA);
        if (mm == nullptr) {
            LOG_INFO("Media metadata dataset not found.");
            return;
        }
        datasetId = mm->datasetid();
        foreground = cache_getPowerMode() == ccd::POWER_MODE_FOREGROUND;
        appType = s_powerState.foregroundAppType;
    }
    for (int f = 1; f <= 7; f++) {
        SyncFeatureMgr_SetActive(userId, datasetId, (ccd::SyncFeature_t)f,
                                 foreground && featureActiveForApp(f, appType));
    }
}

void cache_getSyncFeaturesForAppType(int appType, std::vector<std::pair<ccd::SyncFeature_t, bool>>& out)
{
    out.clear();
    auto add = [&](std::initializer_list<int> features) {
        for (int f : features) {
            out.emplace_back((ccd::SyncFeature_t)f, (f >= 101 && f <= 106) || f == 7);
        }
    };
    if (appType == 1 || appType == 5) {
        add({1, 2, 101, 102, 50, 60});
    }
    if (appType == 2 || appType == 4 || appType == 5) {
        add({3, 4, 103, 104});
    }
    if (appType == 3 || appType == 4 || appType == 5) {
        add({5, 6, 105, 106});
    }
    if (appType == 2 || appType == 4 || appType == 5) {
        add({7});
    }
}

int Cache_CreateNotesDatasetIfNeeded(uint32_t activationId)
{
    return createDatasetIfNeeded(activationId, {kNotesName, rudiz::vsDirectory::USER_CONTENT_METADATA, "Notes", false});
}

int Cache_CreateIotDatasetIfNeededHack(uint32_t activationId)
{
    CACHE_ASSERT(!Cache_ThreadHasLock());
    return createDatasetIfNeeded(activationId, {kIotName, rudiz::vsDirectory::IOT_FILES, "Iot", false});
}

int Cache_CreateSbmDatasetIfNeeded(uint32_t activationId)
{
    return createDatasetIfNeeded(activationId, {"Shared by Me", rudiz::vsDirectory::SBM, "SBM", true});
}

int Cache_CreateSwmDatasetIfNeeded(uint32_t activationId)
{
    return createDatasetIfNeeded(activationId, {"Shared with Me", rudiz::vsDirectory::SWM, "SWM", true});
}

int Cache_SetThumbnailMigrateDeletePhase(uint32_t activationId)
{
    return withUserByActivation(activationId, [](ccd::CachedUserDetails& d) {
        if (d.has_thumb_migrate()) {
            d.set_mm_thumb_download_path(d.thumb_migrate().dst_dir());
            LOG_INFO("Migrate thumbDir: Set mm_thumb_download_path to %s", d.mm_thumb_download_path().c_str());
            d.mutable_thumb_migrate()->set_delete_phase(true);
        }
    });
}

int Cache_ClearThumbnailMigrate(uint32_t activationId)
{
    return withUserByActivation(activationId, [](ccd::CachedUserDetails& d) { d.clear_thumb_migrate(); });
}

void cache_setupMmThumbSync(CachePlayer& user)
{
    ccd::CachedUserDetails* d = user.cachedData.mutable_details();
    d->clear_thumb_sync_disabled();
    d->set_mm_thumb_sync_converted(true);
}

void cache_convertCacheState(CachePlayer& user)
{
    const ccd::CachedUserDetails& d = user.cachedData.details();
    if (d.has_mm_thumb_sync_converted() && d.mm_thumb_sync_converted()) {
        return;
    }
    cache_setupMmThumbSync(user);
    writeCachedData(&user, 0);
}

void cache_clearMMCacheByType(CachePlayer& user, ccd::SyncFeature_t feature)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    const std::string& moved = user.details().mm_thumb_download_path();
    std::string root = moved.empty() ? mmRoot(user.user_id()) : moved;
    while (root.size() > 1 && root[root.size() - 1] == '/') {
        root.pop_back();
    }
    for (const MediaMetadataSyncDir& dir : kMediaMetadataDirs) {
        if (dir.feature != feature) {
            continue;
        }
        // Only a folder the engine fills from the cloud may be emptied: a
        // two-way folder holds the user's own edits.
        if (dir.syncType != SYNC_TYPE_ONE_WAY_DOWNLOAD) {
            LOG_ERROR("Only allow deletion of cache for one way download (syncFeature:%d, type:%d)", (int)feature,
                      (int)dir.syncType);
            continue;
        }
        std::string path = root + "/" + (dir.suffix + 1);
        LOG_INFO("Clear cached thumbnail Dir: DELETE:%s", path.c_str());
        int rv = Util_rmRecursive(path, root + "/to_delete");
        if (rv != 0) {
            LOG_ERROR("Util_rm_dash_rf:%d, %s", rv, path.c_str());
        }
    }
}
