// The sync settings call: every setting of the request applied in a fixed
// order, each answered in its own response field.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SyncFeatureMgr.h"
#include "ado_docpondra.h"
#include "ans_connection.h"
#include "cache.h"
#include "cache_credentials.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "cache_power.h"
#include "cache_sync_configs.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccd_util.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "config.h"
#include "dataset_manager.h"
#include "file_utils.h"
#include "log.h"
#include "photo_sync.h"
#include "query.h"
#include "vpl_fs.h"

namespace {

namespace vsd = rudiz::vsDirectory;
using Input = ccd::UpdateSyncSettingsInput;
using Output = ccd::UpdateSyncSettingsOutput;
using Setter = void (Output::*)(int32_t);
using DownloadDirs = google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>;
typedef unsigned long long ull;

// The datasets this call creates are plain cache datasets of the directory.
const int kCreatedDatasetType = vsd::CACHE;
const char kVistrelName[] = "Vistrel";
const char kCloudDocName[] = "Cloud Doc";
const char kNotesName[] = "Notes";
const char kMediaMetadataName[] = "Media MetaData VCS";
// Who holds the sync feature manager lock, for its diagnostics.
const int kSyncFeatureMgrLockTag = 51;
const ccd::SyncFeature_t kThumbFeatures[] = {ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL,
                                             ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL,
                                             ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL};

std::string CleanPath(const std::string& path)
{
    std::string out;
    Util_CleanupPath(path.c_str(), out);
    return out;
}

// 0 when path is a directory; the stat's code, or -14176 for another kind.
int CheckIsDirectory(const std::string& path)
{
    VPLFS_stat__t st;
    int rv = VPLFS_Stat(path.c_str(), &st);
    if (rv != 0) {
        LOG_ERROR("Unable to stat %s: %d", path.c_str(), rv);
        return rv;
    }
    if (st.type != VPLFS_TYPE_DIR) {
        LOG_ERROR("Not a directory: %s", path.c_str());
        return CCD_ERROR_FOLDER_NOT_FOUND;
    }
    return 0;
}

uint64_t FindDatasetId(const CachePlayer& user, const char* name, vsd::DatasetType type, bool* suspended = nullptr)
{
    const vsd::DatasetDetail* d = Util_FindDatasetByNameAndType(user.details().datasets(), name, type);
    if (suspended != nullptr) {
        *suspended = d != nullptr && d->suspendedflag();
    }
    return d != nullptr ? d->datasetid() : 0;
}

// Removes a sync configuration; "no such configuration" is what removal wants.
int RemoveSyncConfig(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature)
{
    int rv = SyncFeatureMgr_Remove(userId, datasetId, feature);
    if (rv == CCD_ERROR_NOT_FOUND) {
        return 0;
    }
    if (rv != 0) {
        LOG_ERROR("SyncFeatureMgr_Remove(%llu, %llu, %d): %d", (ull)userId, (ull)datasetId, (int)feature, rv);
    }
    return rv;
}

// Removes the three thumbnail configurations of the media-metadata dataset,
// each attempted; the last failure, or 0.
int stopThumbnailSyncConfigs(uint64_t userId, uint64_t datasetId)
{
    int result = 0;
    for (ccd::SyncFeature_t feature : kThumbFeatures) {
        int rv = SyncFeatureMgr_Remove(userId, datasetId, feature);
        if (rv != 0) {
            LOG_ERROR("SyncFeatureMgr_Remove(%llu, %llu, %d): %d", (ull)userId, (ull)datasetId, (int)feature, rv);
            result = rv;
        }
    }
    return result;
}

// One kind of backup-stream download folder: its request fields, its list in
// the user's record and the download job kind.
struct DownloadDirKind {
    const char* what;
    bool (Input::*hasAdd)() const;
    const ccd::CameraRollDownloadDirSpec& (Input::*add)() const;
    Setter answerAdd;
    bool (Input::*hasRemove)() const;
    const std::string& (Input::*remove)() const;
    Setter answerRemove;
    DownloadDirs* (ccd::CachedUserDetails::*list)();
    void (CachePlayer::*recorded)(DownloadDirs*) const;
    int (CachePlayer::*addToRecord)(const std::string&, bool, uint32_t, uint32_t, uint32_t, uint64_t);
    int jobKind;
};

const DownloadDirKind kDownloadDirKinds[] = {
    {"full-res", &Input::has_add_camera_roll_full_res_download_dir, &Input::add_camera_roll_full_res_download_dir,
     &Output::set_add_camera_roll_full_res_download_dir_err, &Input::has_remove_camera_roll_full_res_download_dir,
     &Input::remove_camera_roll_full_res_download_dir, &Output::set_remove_camera_roll_full_res_download_dir_err,
     &ccd::CachedUserDetails::mutable_camera_download_full_res_dirs, &CachePlayer::get_camera_download_full_res_dirs,
     &CachePlayer::add_camera_download_full_res_dir, 0},
    {"low-res", &Input::has_add_camera_roll_low_res_download_dir, &Input::add_camera_roll_low_res_download_dir,
     &Output::set_add_camera_roll_low_res_download_dir_err, &Input::has_remove_camera_roll_low_res_download_dir,
     &Input::remove_camera_roll_low_res_download_dir, &Output::set_remove_camera_roll_low_res_download_dir_err,
     &ccd::CachedUserDetails::mutable_camera_download_low_res_dirs, &CachePlayer::get_camera_download_low_res_dirs,
     &CachePlayer::add_camera_download_low_res_dir, 1},
    {"thumbnail", &Input::has_add_camera_roll_thumb_download_dir, &Input::add_camera_roll_thumb_download_dir,
     &Output::set_add_camera_roll_thumb_download_dir_err, &Input::has_remove_camera_roll_thumb_download_dir,
     &Input::remove_camera_roll_thumb_download_dir, &Output::set_remove_camera_roll_thumb_download_dir_err,
     &ccd::CachedUserDetails::mutable_camera_download_thumb_dirs, &CachePlayer::get_camera_download_thumb_dirs,
     &CachePlayer::add_camera_download_thumb_dir, 2},
};

bool SameLimits(const ccd::CameraRollDownloadDirSpecInternal& recorded, const ccd::CameraRollDownloadDirSpec& asked)
{
    return recorded.max_size() == asked.max_bytes() && recorded.max_files() == asked.max_files() &&
           recorded.preserve_free_disk_percentage() == asked.preserve_free_disk_percentage() &&
           recorded.preserve_free_disk_size() == asked.preserve_free_disk_size() &&
           recorded.dir_flag() == asked.apply_remote_deletions();
}

class SyncSettingsRun {
public:
    SyncSettingsRun(const Input& in, Output& out) : in_(in), out_(out) {}

    // Each setting's failure is in its answer; the result is the last failure
    // in the order of application (0 when none), so a caller that tests for a
    // negative result never takes a partial failure for success.
    int Run()
    {
        int rv = FindUser();
        if (rv != 0) {
            return rv;
        }
        SetDeviceName();
        SetDeprecatedNetwork();
        if (in_.has_notes_sync_settings() && in_.notes_sync_settings().enable_sync_feature()) {
            notesCreateRv_ = Cache_CreateNotesDatasetIfNeeded(activationId_);
        }
        if (in_.has_enable_shared_by_me()) {
            Answer(&Output::set_shared_by_me_err,
                   in_.enable_shared_by_me() ? Cache_CreateSbmDatasetIfNeeded(activationId_) : 0);
        }
        if (in_.has_enable_shared_with_me()) {
            Answer(&Output::set_shared_with_me_err,
                   in_.enable_shared_with_me() ? Cache_CreateSwmDatasetIfNeeded(activationId_) : 0);
        }
        if (in_.has_enable_clouddoc_sync() && in_.enable_clouddoc_sync()) {
            uint64_t ignored = 0;
            clouddocCreateRv_ = CreateDataset(kCloudDocName, ignored);
        }
        if (in_.has_enable_cloud_files()) {
            Answer(&Output::set_cloud_files_err,
                   in_.enable_cloud_files() ? Cache_CreateIotDatasetIfNeededHack(activationId_) : 0);
        }
        rv = PrepareBackupStream();
        if (rv != 0) {
            return rv;
        }
        CheckQuillet();
        if (datasetCreated_) {
            CacheItemMask datasets;
            datasets.items[CACHE_ITEM_DATASETS] = true;
            rv = CacheMonitor_UpdateIfNeeded(activationId_, datasets);
            if (rv != 0) {
                LOG_ERROR("Refreshing the datasets of user %llu failed: %d", (ull)userId_, rv);
                return rv;
            }
        }
        rv = SyncFeatureMgr_Lock(kSyncFeatureMgrLockTag);
        if (rv != 0) {
            LOG_ERROR("SyncFeatureMgr_Lock failed: %d", rv);
            return rv;
        }
        ApplyUnderSyncFeatureLock();
        SyncFeatureMgr_Unlock();
        return lastFailure_;
    }

private:
    void Answer(Setter set, int code)
    {
        (out_.*set)(code);
        Failed(code);
    }
    void Failed(int code)
    {
        if (code != 0) {
            lastFailure_ = code;
        }
    }

    int FindUser()
    {
        int rv = Cache_GetActivationIdForSyncUser(&activationId_, in_.has_user_id() ? 1 : 0, in_.user_id());
        if (rv != 0) {
            LOG_ERROR("Could not get activationId for user:%llu", (ull)in_.user_id());
            return rv;
        }
        rv = Cache_GetSessionByActivationId(activationId_, session_);
        if (rv != 0) {
            LOG_ERROR("Could not get session for user:%llu activationId:%d", (ull)in_.user_id(), (int)activationId_);
            return rv;
        }
        CacheAutoLock lock;
        rv = lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("Failed to obtain lock");
            return rv;
        }
        CachePlayer* user = cache_getUserByActivationId(activationId_);
        if (user == nullptr) {
            LOG_ERROR("activationId %u no longer valid", activationId_);
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        userId_ = user->user_id();
        return 0;
    }

    // Takes the cache lock for reading or writing and finds the signed-in
    // user: 0, the lock's code, or -14118.
    int LockUser(CacheAutoLock& lock, bool write, CachePlayer** user)
    {
        *user = nullptr;
        int rv = write ? lock.LockForWrite() : lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("Failed to obtain lock");
            return rv;
        }
        *user = cache_getUserByUserId(userId_);
        if (*user == nullptr) {
            LOG_ERROR("userId %llu not signed in", (ull)userId_);
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        return 0;
    }

    // Runs fn on the signed-in user under the write lock and writes the
    // user's cache file before the lock goes. -14118 without the user.
    int WithUserForWrite(const std::function<void(CachePlayer&)>& fn)
    {
        CacheAutoLock lock;
        CachePlayer* user = nullptr;
        int rv = LockUser(lock, true, &user);
        if (rv != 0) {
            return rv;
        }
        fn(*user);
        rv = writeCachedData(user, 0);
        if (rv != 0) {
            LOG_ERROR("Write cache file:%d", rv);
        }
        return rv;
    }

    void SetDeviceName()
    {
        if (!in_.has_device_name()) {
            return;
        }
        vsd::SetDeviceNameOutput answer;
        int rv = Query_SetDeviceName(userId_, session_, in_.device_name(), &answer);
        if (rv == 0) {
            Ccdi_MarkDirty(userId_, CCDI_DIRTY_LINKED_DEVICES);
        }
        Answer(&Output::set_device_name_err, rv);
    }

    void SetDeprecatedNetwork()
    {
        if (!in_.has_enable_network_activity()) {
            return;
        }
        LOG_WARN("Deprecated enable_network_activity:%d call will continue to work, but please stop using it soon.",
                 (int)in_.enable_network_activity());
        bool current = false;
        int rv = Cache_GetDeprecatedNetworkEnable(current);
        if (rv == 0 && current != in_.enable_network_activity()) {
            rv = Cache_SetDeprecatedNetworkEnable(in_.enable_network_activity());
            if (rv == 0) {
                powerChanged_ = true;
            }
        }
        Answer(&Output::set_network_activity_err, rv);
    }

    // 0 with the dataset's id, also when the user already has it.
    int CreateDataset(const char* name, uint64_t& datasetId)
    {
        int rv = DatasetManager_CreateDataset(activationId_, name, kCreatedDatasetType, nullptr, datasetId);
        if (rv == 0) {
            datasetCreated_ = true;
            return 0;
        }
        if (rv == CCD_ERROR_ALREADY_PRESENT) {
            CacheAutoLock lock;
            CachePlayer* user = nullptr;
            if (LockUser(lock, false, &user) == 0) {
                datasetId = FindDatasetId(*user, name, static_cast<vsd::DatasetType>(kCreatedDatasetType));
            }
            return 0;
        }
        LOG_ERROR("Creating the %s dataset failed: %d", name, rv);
        return rv;
    }

    bool NeedsBackupStream() const
    {
        return (in_.has_enable_camera_roll_upload() && in_.enable_camera_roll_upload()) ||
               (in_.has_enable_index_syncdown() && in_.enable_index_syncdown()) || in_.add_camera_roll_dir_size() > 0 ||
               in_.has_add_camera_roll_full_res_download_dir() || in_.has_add_camera_roll_low_res_download_dir() ||
               in_.has_send_file_to_camera_roll() || in_.has_add_camera_roll_thumb_download_dir();
    }

    // Ends the call only for a missing user or a lock failure; a failed
    // creation of the backup dataset answers every backup-stream setting.
    int PrepareBackupStream()
    {
        if (!NeedsBackupStream()) {
            return 0;
        }
        {
            CacheAutoLock lock;
            CachePlayer* user = nullptr;
            int rv = LockUser(lock, true, &user);
            if (rv != 0) {
                return rv;
            }
            rv = requestVistrelInit(*user);
            if (rv != 0) {
                LOG_ERROR("requestVistrelInit:%d", rv);
            }
        }
        int rv = CreateDataset(kVistrelName, vistrelId_);
        vistrelFailed_ = rv != 0;
        if (in_.has_enable_camera_roll_upload()) {
            Answer(&Output::set_camera_roll_upload_err, rv);
        }
        if (in_.has_enable_index_syncdown()) {
            Answer(&Output::set_index_syncdown_err, rv);
        }
        if (in_.add_camera_roll_dir_size() > 0) {
            Answer(&Output::set_add_camera_roll_dir_err, rv);
        }
        for (const DownloadDirKind& kind : kDownloadDirKinds) {
            if ((in_.*kind.hasAdd)()) {
                Answer(kind.answerAdd, rv);
            }
        }
        if (in_.has_send_file_to_camera_roll()) {
            Answer(&Output::set_send_file_to_camera_roll_err, rv);
        }
        return 0;
    }

    void CheckQuillet()
    {
        if (!in_.has_synced_folder_settings() || !in_.synced_folder_settings().enable_sync_feature()) {
            return;
        }
        const ccd::SyncFeatureSettingsRequest& req = in_.synced_folder_settings();
        if (!req.has_sync_feature_path()) {
            LOG_ERROR("set_sync_feature_path is required to enable Quillet.");
            quilletCheckRv_ = CCD_ERROR_PARAMETER;
            return;
        }
        ccd::QuilletSettings settings;
        int rv = Cache_GetQuilletSettings(userId_, settings);
        if (rv != 0) {
            quilletCheckRv_ = rv;
            return;
        }
        if (settings.enable_sync()) {
            LOG_ERROR("Quillet sync is enabled. Need to disable first before changing settings");
            quilletCheckRv_ = CCD_ERROR_FEATURE_ENABLED;
            return;
        }
        quilletPath_ = CleanPath(req.sync_feature_path());
        rv = CheckIsDirectory(quilletPath_);
        if (rv != 0) {
            quilletCheckRv_ = rv;
            return;
        }
        if (req.host_archive_storage()) {
            LOG_ERROR("This CCD does not support hosting Archive Storage.");
            quilletCheckRv_ = CCD_ERROR_ARCHIVE_NOT_SUPPORTED;
        }
    }

    void ApplyUnderSyncFeatureLock()
    {
        if (in_.has_notes_sync_settings() || in_.has_media_metadata_thumb_migrate() ||
            in_.has_synced_folder_settings()) {
            ReadNotesState();
        }
        if (in_.has_notes_sync_settings()) {
            Answer(&Output::set_notes_sync_settings_err, userStateRv_ != 0 ? userStateRv_ : SetNotesSync());
        }
        if (in_.has_synced_folder_settings()) {
            Answer(&Output::set_synced_folder_settings_err, userStateRv_ != 0 ? userStateRv_ : SetQuilletSync());
        }
        if (in_.has_media_metadata_thumb_migrate()) {
            Answer(&Output::set_media_metadata_thumb_migrate_err,
                   userStateRv_ != 0 ? userStateRv_ : MigrateThumbnails());
        }
        ApplyRecordSettings();
        Finish();
    }

    void ReadNotesState()
    {
        CacheAutoLock lock;
        CachePlayer* user = nullptr;
        userStateRv_ = LockUser(lock, false, &user);
        if (userStateRv_ != 0) {
            return;
        }
        notesEnabled_ = user->details().notes_sync_enabled();
        notesPath_ = user->details().notes_sync_path();
        notesId_ = FindDatasetId(*user, kNotesName, vsd::USER_CONTENT_METADATA);
        quilletId_ = 0;
        if (const vsd::DatasetDetail* q = Util_FindQuilletDataset(user->details().datasets())) {
            quilletId_ = q->datasetid();
        }
        mediaMetadataId_ = FindDatasetId(*user, kMediaMetadataName, vsd::USER_CONTENT_METADATA);
    }

    int SetNotesSync()
    {
        const ccd::SyncFeatureSettingsRequest& req = in_.notes_sync_settings();
        if (!req.enable_sync_feature()) {
            int rv = WithUserForWrite(
                [](CachePlayer& user) { user.cachedData.mutable_details()->set_notes_sync_enabled(false); });
            if (rv != 0) {
                return rv;
            }
            LOG_INFO("Removing notes sync");
            return RemoveSyncConfig(userId_, notesId_, ccd::SYNC_FEATURE_NOTES);
        }
        if (!req.has_sync_feature_path()) {
            LOG_ERROR("sync_feature_path is required to enable notes sync.");
            return CCD_ERROR_PARAMETER;
        }
        std::string path = CleanPath(req.sync_feature_path());
        if (notesEnabled_ && notesPath_ != path) {
            int rv = RemoveSyncConfig(userId_, notesId_, ccd::SYNC_FEATURE_NOTES);
            if (rv != 0) {
                return rv;
            }
        }
        int rv = WithUserForWrite([&path](CachePlayer& user) {
            user.cachedData.mutable_details()->set_notes_sync_enabled(true);
            user.cachedData.mutable_details()->set_notes_sync_path(path);
        });
        if (rv != 0) {
            return rv;
        }
        registerAgain_ = true;
        return notesCreateRv_;
    }

    int SetQuilletSync()
    {
        if (quilletCheckRv_ != 0) {
            return quilletCheckRv_;
        }
        const ccd::SyncFeatureSettingsRequest& req = in_.synced_folder_settings();
        if (req.enable_sync_feature()) {
            const std::string& path = quilletPath_;
            int rv = WithUserForWrite([&path](CachePlayer& user) {
                ccd::QuilletSettings* q = user.cachedData.mutable_details()->mutable_quillet_settings();
                q->set_enable_sync(true);
                q->set_archive_storage(false);
                q->set_sync_path(path);
                q->set_archive_storage_set(true);
            });
            if (rv == 0) {
                registerAgain_ = true;
            }
            return rv;
        }
        LOG_INFO("Removing quillet sync");
        int rv = RemoveSyncConfig(userId_, quilletId_, ccd::SYNC_FEATURE_QUILLET);
        if (rv != 0) {
            return rv;
        }
        return WithUserForWrite([](CachePlayer& user) {
            user.cachedData.mutable_details()->mutable_quillet_settings()->set_enable_sync(false);
        });
    }

    int MigrateThumbnails()
    {
        char buf[1024];
        int rv = CCDStorage_GetUserMmDir(userId_, sizeof(buf), buf);
        if (rv < 0) {
            return rv;
        }
        const std::string defaultDir = buf;
        std::string current;
        ccd::MediaMetadataThumbMigrateInternal recorded;
        {
            CacheAutoLock lock;
            CachePlayer* user = nullptr;
            rv = LockUser(lock, false, &user);
            if (rv != 0) {
                return rv;
            }
            current = user->details().mm_thumb_download_path();
            recorded = user->details().thumb_migrate();
        }
        if (current.empty()) {
            current = defaultDir;
        }
        std::string requested = defaultDir;
        if (in_.media_metadata_thumb_migrate().has_target_dir()) {
            char userPart[32];
            snprintf(userPart, sizeof(userPart), "/%016llx/mm", (ull)userId_);
            requested = Util_RemoveTrailingSlashes(in_.media_metadata_thumb_migrate().target_dir()) + userPart;
        }
        if (current == requested) {
            LOG_ERROR("Attempt to migrate to same dir(%s,%s)", current.c_str(), requested.c_str());
            return CCD_ERROR_ALREADY_PRESENT;
        }

        if (recorded.has_dst_dir() && recorded.dst_dir() != requested) {
            // The running migration goes first; the migration module and the
            // feature manager take their own locks, so the cache lock is free.
            LOG_INFO("Calling stop migrate");
            McaThumbStopMigrate();
            rv = Cache_ClearThumbnailMigrate(activationId_);
            if (rv != 0) {
                LOG_ERROR("Cache_ClearThumbnailMigrate:%d", rv);
            }
            stopThumbnailSyncConfigs(userId_, mediaMetadataId_);
            rv = WithUserForWrite(
                [](CachePlayer& user) { user.cachedData.mutable_details()->clear_mm_thumb_download_path(); });
            if (rv != 0) {
                return rv;
            }
            LOG_INFO("Restarting SyncConfigs.");
            cache_registerSyncConfigs(userId_);
        }
        rv = WithUserForWrite([&current, &requested](CachePlayer& user) {
            ccd::MediaMetadataThumbMigrateInternal* m = user.cachedData.mutable_details()->mutable_thumb_migrate();
            m->Clear();
            m->set_src_dir(current);
            m->set_dst_dir(requested);
        });
        if (rv != 0) {
            return rv;
        }
        stopThumbnailSyncConfigs(userId_, mediaMetadataId_);
        migrateStarted_ = true;
        return 0;
    }

    bool HasRecordSettings() const
    {
        return in_.has_unsupported_first_value() || in_.has_unsupported_second_value() ||
               in_.has_enable_camera_roll_upload() || in_.has_enable_background_data() || in_.has_enable_auto_sync() ||
               in_.has_enable_mobile_network_data() || in_.add_camera_roll_dir_size() > 0 ||
               in_.remove_camera_roll_dir_size() > 0 || in_.has_full_sync_camera_roll_dir() ||
               in_.has_add_camera_roll_full_res_download_dir() || in_.has_remove_camera_roll_full_res_download_dir() ||
               in_.has_add_camera_roll_low_res_download_dir() || in_.has_remove_camera_roll_low_res_download_dir() ||
               in_.has_send_file_to_camera_roll() || in_.has_enable_notes_sync() || in_.has_enable_thumb_sync() ||
               in_.has_enable_clouddoc_sync() || in_.thumb_sync_types_size() > 0 ||
               in_.has_add_camera_roll_thumb_download_dir() || in_.has_remove_camera_roll_thumb_download_dir() ||
               in_.has_global_delete() || in_.has_enable_index_syncdown();
    }

    // The settings kept in the user's record, under one write lock.
    void ApplyRecordSettings()
    {
        if (!HasRecordSettings()) {
            return;
        }
        {
            CacheAutoLock lock;
            CachePlayer* user = nullptr;
            int rv = LockUser(lock, true, &user);
            if (rv != 0) {
                AnswerAllRecordSettings(rv);
                return;
            }
            ApplyToRecord(*user);
            rv = writeCachedData(user, 0);
            if (rv != 0) {
                LOG_ERROR("Write cache file:%d", rv);
                Failed(rv);
            }
        }
        // The modules below take the cache lock themselves.
        for (uint64_t datasetId : notifyDownloads_) {
            Cache_NotifySyncDownModule(userId_, datasetId, 0);
        }
        if (clouddocSwitched_) {
            SwitchCloudDocs(in_.enable_clouddoc_sync());
        }
    }

    void AnswerAllRecordSettings(int code)
    {
        if (in_.has_global_delete()) {
            Failed(code);
        }
        const std::pair<bool, Setter> answers[] = {
            {in_.has_unsupported_first_value(), &Output::set_unsupported_first_value_err},
            {in_.has_unsupported_second_value(), &Output::set_unsupported_second_value_err},
            {in_.has_enable_camera_roll_upload(), &Output::set_camera_roll_upload_err},
            {in_.has_enable_background_data(), &Output::set_background_data_err},
            {in_.has_enable_auto_sync(), &Output::set_auto_sync_err},
            {in_.has_enable_mobile_network_data(), &Output::set_mobile_network_data_err},
            {in_.add_camera_roll_dir_size() > 0, &Output::set_add_camera_roll_dir_err},
            {in_.remove_camera_roll_dir_size() > 0, &Output::set_remove_camera_roll_dir_err},
            {in_.has_full_sync_camera_roll_dir(), &Output::set_full_sync_camera_roll_dir_err},
            {in_.has_add_camera_roll_full_res_download_dir(), &Output::set_add_camera_roll_full_res_download_dir_err},
            {in_.has_remove_camera_roll_full_res_download_dir(),
             &Output::set_remove_camera_roll_full_res_download_dir_err},
            {in_.has_add_camera_roll_low_res_download_dir(), &Output::set_add_camera_roll_low_res_download_dir_err},
            {in_.has_remove_camera_roll_low_res_download_dir(),
             &Output::set_remove_camera_roll_low_res_download_dir_err},
            {in_.has_send_file_to_camera_roll(), &Output::set_send_file_to_camera_roll_err},
            {in_.has_enable_notes_sync(), &Output::set_notes_sync_err},
            {in_.has_enable_thumb_sync() || in_.thumb_sync_types_size() > 0, &Output::set_thumb_sync_err},
            {in_.has_enable_clouddoc_sync(), &Output::set_clouddoc_sync_err},
            {in_.has_add_camera_roll_thumb_download_dir(), &Output::set_add_camera_roll_thumb_download_dir_err},
            {in_.has_remove_camera_roll_thumb_download_dir(), &Output::set_remove_camera_roll_thumb_download_dir_err},
            {in_.has_enable_index_syncdown(), &Output::set_index_syncdown_err},
        };
        for (const auto& a : answers) {
            if (a.first) {
                Answer(a.second, code);
            }
        }
    }

    void ApplyToRecord(CachePlayer& user)
    {
        ccd::CachedUserDetails* d = user.cachedData.mutable_details();
        bool vistrelSuspended = false;
        uint64_t cachedVistrelId =
            FindDatasetId(user, kVistrelName, static_cast<vsd::DatasetType>(kCreatedDatasetType), &vistrelSuspended);
        if (vistrelId_ == 0) {
            vistrelId_ = cachedVistrelId;
        }
        if (in_.has_global_delete()) {
            LOG_WARN("global_delete flag is deprecated.");
            Failed(CCD_ERROR_NOT_IMPLEMENTED);
        }
        if (in_.has_enable_index_syncdown() && !vistrelFailed_) {
            d->set_enable_index_syncdown(in_.enable_index_syncdown());
            Answer(&Output::set_index_syncdown_err, 0);
            if (SyncDown_IsActive() && vistrelId_ != 0) {
                notifyDownloads_.push_back(vistrelId_);
            }
        }
        if (in_.has_enable_camera_roll_upload() && !vistrelFailed_) {
            Answer(&Output::set_camera_roll_upload_err, EnableCameraRoll(*d));
        }
        if (in_.has_unsupported_first_value()) {
            Answer(&Output::set_unsupported_first_value_err, CCD_ERROR_NOT_IMPLEMENTED);
        }
        if (in_.has_unsupported_second_value()) {
            Answer(&Output::set_unsupported_second_value_err, CCD_ERROR_NOT_IMPLEMENTED);
        }
        SetNetworkFlag(in_.has_enable_background_data(), in_.enable_background_data(),
                       &ccd::CachedUserDetails::background_data_disabled,
                       &ccd::CachedUserDetails::set_background_data_disabled, &Output::set_background_data_err, *d);
        SetNetworkFlag(in_.has_enable_auto_sync(), in_.enable_auto_sync(), &ccd::CachedUserDetails::auto_sync_disabled,
                       &ccd::CachedUserDetails::set_auto_sync_disabled, &Output::set_auto_sync_err, *d);
        SetNetworkFlag(in_.has_enable_mobile_network_data(), in_.enable_mobile_network_data(),
                       &ccd::CachedUserDetails::mobile_network_data_disabled,
                       &ccd::CachedUserDetails::set_mobile_network_data_disabled, &Output::set_mobile_network_data_err,
                       *d);
        if (in_.remove_camera_roll_dir_size() > 0) {
            Answer(&Output::set_remove_camera_roll_dir_err, RemoveUploadDirs(user));
        }
        if (in_.add_camera_roll_dir_size() > 0 && !vistrelFailed_) {
            Answer(&Output::set_add_camera_roll_dir_err, AddUploadDirs(user));
        }
        if (in_.has_full_sync_camera_roll_dir()) {
            Answer(&Output::set_full_sync_camera_roll_dir_err, FullSyncUploadDir(user));
        }
        for (const DownloadDirKind& kind : kDownloadDirKinds) {
            if ((in_.*kind.hasAdd)() && !vistrelFailed_) {
                Answer(kind.answerAdd, AddDownloadDir(user, kind, vistrelSuspended));
            }
            if ((in_.*kind.hasRemove)()) {
                Answer(kind.answerRemove, RemoveDownloadDir(user, kind));
            }
        }
        if (in_.has_send_file_to_camera_roll() && !vistrelFailed_) {
            Answer(&Output::set_send_file_to_camera_roll_err,
                   Vistrel_SendToCameraRoll(userId_, CleanPath(in_.send_file_to_camera_roll())));
        }
        if (in_.has_enable_notes_sync()) {
            Answer(&Output::set_notes_sync_err, SetDeprecatedNotes(*d));
        }
        if (in_.has_enable_clouddoc_sync()) {
            if (clouddocCreateRv_ == 0) {
                LOG_INFO("Request has enable_clouddoc_sync val %s", in_.enable_clouddoc_sync() ? "true" : "false");
                d->set_enable_clouddoc_sync(in_.enable_clouddoc_sync());
                clouddocSwitched_ = true;
            }
            Answer(&Output::set_clouddoc_sync_err, clouddocCreateRv_);
        }
        if (in_.has_enable_thumb_sync() || in_.thumb_sync_types_size() > 0) {
            Answer(&Output::set_thumb_sync_err, SetThumbSync(*d));
        }
    }

    int EnableCameraRoll(ccd::CachedUserDetails& d)
    {
        bool enable = in_.enable_camera_roll_upload();
        int rv = Vistrel_Enable(enable);
        if (rv == 0) {
            d.clear_vistrel_enable_trigger();
        } else if (rv == CCD_ERROR_NOT_RUNNING) {
            // The backup module is not set up yet: it carries the wish out
            // when it is.
            d.set_vistrel_enable_trigger(enable);
        } else {
            LOG_ERROR("Vistrel_Enable(%d):%d", (int)enable, rv);
            return rv;
        }
        if (!enable && vistrelId_ != 0) {
            int r = SyncUp_RemoveJobsByDataset(vistrelId_);
            if (r != 0) {
                LOG_WARN("SyncUp_RemoveJobsByDataset(%llu):%d", (ull)vistrelId_, r);
            }
        }
        return 0;
    }

    void SetNetworkFlag(bool present, bool requested, bool (ccd::CachedUserDetails::*get)() const,
                        void (ccd::CachedUserDetails::*set)(bool), Setter answer, ccd::CachedUserDetails& d)
    {
        if (!present) {
            return;
        }
        bool disabled = !requested;
        if ((d.*get)() != disabled) {
            (d.*set)(disabled);
            powerChanged_ = true;
        }
        Answer(answer, 0);
    }

    int RemoveUploadDirs(CachePlayer& user)
    {
        int result = 0;
        for (const std::string& asked : in_.remove_camera_roll_dir()) {
            std::string path = CleanPath(asked);
            int index = -1;
            int rv = user.remove_camera_upload_dir(path, &index);
            if (rv != 0) {
                LOG_ERROR("Removing camera-roll folder %s:%d", path.c_str(), rv);
                result = rv;
                continue;
            }
            rv = Vistrel_RemoveMonitorDir(index);
            if (rv != 0) {
                LOG_WARN("Vistrel_RemoveMonitorDir(%d):%d", index, rv);
            }
            if (vistrelId_ != 0) {
                // Jobs inside the folder only: "/a/cam/" never matches the
                // files of a sibling folder "/a/camera".
                rv = SyncUp_RemoveJobsByDatasetSourcePathPrefix(vistrelId_, path + "/");
                if (rv != 0) {
                    LOG_WARN("SyncUp_RemoveJobsByDatasetSourcePathPrefix:%d", rv);
                }
            }
        }
        return result;
    }

    int AddUploadDirs(CachePlayer& user)
    {
        int result = 0;
        for (const std::string& asked : in_.add_camera_roll_dir()) {
            std::string path = CleanPath(asked);
            int rv = Util_CreatePathEx(path.c_str(), 1, 1);
            if (rv == 0) {
                rv = CheckIsDirectory(path);
            }
            if (rv != 0) {
                result = rv;
                continue;
            }
            int index = -1;
            rv = user.add_camera_upload_dir(path, &index);
            if (rv == CCD_ERROR_ALREADY_PRESENT) {
                LOG_WARN("Camera-roll folder already added:%s, index %d", path.c_str(), index);
            } else if (rv != 0) {
                LOG_ERROR("Adding camera-roll folder %s:%d", path.c_str(), rv);
                result = rv;
                continue;
            }
            rv = Vistrel_AddMonitorDir(path, index, true);
            if (rv == 0) {
                user.clear_camera_upload_never_init(path);
            } else if (rv != CCD_ERROR_NOT_RUNNING) {
                LOG_ERROR("Vistrel_AddMonitorDir(%s, %d):%d", path.c_str(), index, rv);
                result = rv;
            }
        }
        return result;
    }

    int FullSyncUploadDir(CachePlayer& user)
    {
        std::string path = CleanPath(in_.full_sync_camera_roll_dir());
        int index = -1;
        bool neverInit = false;
        int rv = user.get_camera_upload_dir(path, &index, &neverInit);
        if (rv != 0) {
            LOG_ERROR("The dir has not been added:%s, %d", path.c_str(), rv);
            return rv;
        }
        return Vistrel_PerformFullSyncDir(userId_, index);
    }

    static void ClearDownloadDirs(CachePlayer& user, const DownloadDirKind& kind)
    {
        ((user.cachedData.mutable_details())->*kind.list)()->Clear();
        user.cachedData.mutable_details()->set_download_dirs_flag(false);
    }

    int AddDownloadDir(CachePlayer& user, const DownloadDirKind& kind, bool vistrelSuspended)
    {
        const ccd::CameraRollDownloadDirSpec& spec = (in_.*kind.add)();
        std::string path = CleanPath(spec.dir());
        int rv = Util_CreatePathEx(path.c_str(), 1, 1);
        if (rv == 0) {
            rv = CheckIsDirectory(path);
        }
        if (rv != 0) {
            return rv;
        }
        if (spec.preserve_free_disk_percentage() > 100) {
            LOG_ERROR("preserve_free_disk_percentage above 100: %u", spec.preserve_free_disk_percentage());
            return CCD_ERROR_PARAMETER;
        }
        DownloadDirs recorded;
        (user.*kind.recorded)(&recorded);
        bool added = recorded.empty();
        if (!added) {
            const ccd::CameraRollDownloadDirSpecInternal& first = recorded.Get(0);
            if (first.dir() != path) {
                LOG_WARN("Another %s download folder is set: %s (asked %s)", kind.what, first.dir().c_str(),
                         path.c_str());
                return CCD_ERROR_LIMIT_REACHED;
            }
            if (SameLimits(first, spec)) {
                LOG_INFO("Nothing to change");
                return 0;
            }
        }
        ClearDownloadDirs(user, kind);
        rv = (user.*kind.addToRecord)(path, spec.apply_remote_deletions(), spec.max_bytes(), spec.max_files(),
                                      spec.preserve_free_disk_percentage(), spec.preserve_free_disk_size());
        if (rv != 0) {
            return rv;
        }
        if (added && !vistrelSuspended && vistrelId_ != 0) {
            rv = SyncDown_AddJobs(vistrelId_, kind.jobKind);
            if (rv != 0) {
                LOG_WARN("SyncDown_AddJobs(%llu, %d):%d", (ull)vistrelId_, kind.jobKind, rv);
            }
            notifyDownloads_.push_back(vistrelId_);
        }
        registerAgain_ = true;
        return 0;
    }

    int RemoveDownloadDir(CachePlayer& user, const DownloadDirKind& kind)
    {
        std::string path = CleanPath((in_.*kind.remove)());
        DownloadDirs recorded;
        (user.*kind.recorded)(&recorded);
        if (recorded.empty() || recorded.Get(0).dir() != path) {
            LOG_WARN("Not the recorded %s download folder: %s", kind.what, path.c_str());
            return CCD_ERROR_FOLDER_NOT_FOUND;
        }
        ClearDownloadDirs(user, kind);
        if (vistrelId_ != 0) {
            int rv = SyncDown_RemoveJobsByDataset(vistrelId_);
            if (rv != 0) {
                LOG_WARN("SyncDown_RemoveJobsByDataset(%llu):%d", (ull)vistrelId_, rv);
            }
        }
        return 0;
    }

    int SetDeprecatedNotes(ccd::CachedUserDetails& d)
    {
        LOG_WARN("Client is using deprecated API.  Using default notes sync location.");
        char buf[1024];
        int rv = CCDStorage_GetUserNotesDir(userId_, sizeof(buf), buf);
        if (rv < 0) {
            return rv;
        }
        d.set_notes_sync_enabled(in_.enable_notes_sync());
        d.set_notes_sync_path(buf);
        registerAgain_ = true;
        return 0;
    }

    int SetThumbSync(ccd::CachedUserDetails& d)
    {
        if (!in_.has_enable_thumb_sync()) {
            LOG_ERROR("Specified thumb sync type list without enable or disable request");
            return CCD_ERROR_PARAMETER;
        }
        std::set<int> disabled(d.thumb_sync_disabled().begin(), d.thumb_sync_disabled().end());
        if (in_.enable_thumb_sync()) {
            if (in_.thumb_sync_types_size() == 0) {
                disabled.clear();
            }
            for (int type : in_.thumb_sync_types()) {
                disabled.erase(type);
            }
            registerAgain_ = true;
        } else {
            if (in_.thumb_sync_types_size() == 0) {
                disabled.insert(std::begin(kThumbFeatures), std::end(kThumbFeatures));
            }
            disabled.insert(in_.thumb_sync_types().begin(), in_.thumb_sync_types().end());
            thumbDisabled_ = true;
        }
        d.clear_thumb_sync_disabled();
        for (int type : disabled) {
            d.add_thumb_sync_disabled(static_cast<ccd::SyncFeature_t>(type));
        }
        return 0;
    }

    // Cloud documents follow the record's switch; their failures are only
    // logged, the switch itself is what the setting answers for.
    void SwitchCloudDocs(bool enable)
    {
        int rv = ADO_Init_DocPondra();
        if (rv == 0) {
            rv = ANSConn_IsActive() ? ADO_Enable_DocPondra() : ADO_Disable_DocPondra();
            if (rv != 0) {
                LOG_WARN("Switching cloud documents:%d", rv);
            }
        } else if (rv != CCD_ERROR_ALREADY_INIT) {
            LOG_WARN("ADO_Init_DocPondra:%d", rv);
        }
        if (enable) {
            if ((rv = DocSyncDown_Start(userId_)) != 0) {
                LOG_WARN("DocSyncDown_Start:%d", rv);
            }
            if ((rv = CloudDocMgr_startProcessing(userId_)) != 0) {
                LOG_WARN("CloudDocMgr_startProcessing:%d", rv);
            }
        } else {
            if ((rv = CloudDocMgr_stopProcessing(0)) != 0) {
                LOG_WARN("CloudDocMgr_stopProcessing:%d", rv);
            }
            if ((rv = DocSyncDown_Stop(0)) != 0) {
                LOG_WARN("DocSyncDown_Stop:%d", rv);
            }
        }
    }

    void StopDisabledThumbnails()
    {
        if (ccdConfig.mediaMetadataThumbVirtDownload) {
            LOG_INFO("Disable thumbnail downloads");
            registerAgain_ = true;
            return;
        }
        CacheAutoLock lock;
        CachePlayer* user = nullptr;
        if (LockUser(lock, false, &user) != 0) {
            return;
        }
        uint64_t mmId = FindDatasetId(*user, kMediaMetadataName, vsd::USER_CONTENT_METADATA);
        if (mmId == 0) {
            LOG_WARN("No media metadata dataset for (%llu,%d)", (ull)userId_, (int)activationId_);
            return;
        }
        std::vector<int> disabled(user->details().thumb_sync_disabled().begin(),
                                  user->details().thumb_sync_disabled().end());
        for (int value : disabled) {
            ccd::SyncFeature_t feature = static_cast<ccd::SyncFeature_t>(value);
            if (std::find(std::begin(kThumbFeatures), std::end(kThumbFeatures), feature) == std::end(kThumbFeatures)) {
                LOG_WARN("Unexpected SyncFeature %d", (int)feature);
                continue;
            }
            RemoveSyncConfig(userId_, mmId, feature);
            cache_clearMMCacheByType(*user, feature);
        }
    }

    void Finish()
    {
        if (powerChanged_) {
            int rv = Cache_UpdatePowerMode(activationId_);
            if (rv != 0) {
                LOG_ERROR("Unable to updatePowerMode:%d, activationId:%d", rv, (int)activationId_);
                Failed(rv);
            }
        }
        if (migrateStarted_) {
            int rv = McaThumbResumeMigrate(activationId_);
            if (rv != 0) {
                LOG_WARN("McaThumbResumeMigrate:%d", rv);
            }
        }
        if (thumbDisabled_) {
            StopDisabledThumbnails();
        }
        if (registerAgain_) {
            LOG_INFO("Registering SyncConfig");
            cache_registerSyncConfigs(userId_);
        }
    }

    const Input& in_;
    Output& out_;
    uint32_t activationId_ = 0;
    uint64_t userId_ = 0;
    ccd::UserSession session_;
    int lastFailure_ = 0;

    int notesCreateRv_ = 0;
    int clouddocCreateRv_ = 0;
    int quilletCheckRv_ = 0;
    std::string quilletPath_;
    bool datasetCreated_ = false;
    // The backup-stream dataset could not be created: none of the backup
    // stream's settings may act.
    bool vistrelFailed_ = false;
    uint64_t vistrelId_ = 0;

    // Read under the sync feature manager lock for the notes, Quillet and
    // thumbnail settings.
    int userStateRv_ = 0;
    bool notesEnabled_ = false;
    std::string notesPath_;
    uint64_t notesId_ = 0;
    uint64_t quilletId_ = 0;
    uint64_t mediaMetadataId_ = 0;

    // What the closing steps do.
    bool powerChanged_ = false;
    bool registerAgain_ = false;
    bool migrateStarted_ = false;
    bool thumbDisabled_ = false;
    bool clouddocSwitched_ = false;
    std::vector<uint64_t> notifyDownloads_;
};

} // namespace

int CCDIUpdateSyncSettings(const ccd::UpdateSyncSettingsInput& request, ccd::UpdateSyncSettingsOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIUpdateSyncSettings", request, response, [] {},
        [&] {
            SyncSettingsRun run(request, *response);
            return run.Run();
        });
}
