/*
 * Answers a sync-state query for one signed-in user, filling the response sections the request
 * asks for plus a device-linked flag and a completion flag. CCDIGetSyncState supplies the defaults
 * and hands the work to GetSyncState through Ccdi_RunFrame. GetSyncState resolves the user to an
 * activation id, refreshes the linked devices unless cached data is acceptable, and then works in
 * two phases. Under the cache read hold, FillFromCache copies settings, paths and dataset states.
 * After the hold is released, the feature, path, sent-file and lookup queries run with nothing
 * carried over from the cache but the user id.
 */
#include <set>
#include <string>
#include <vector>

#include "SyncFeatureMgr.h"
#include "cache.h"
#include "cache_power.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccd_util.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "log.h"
#include "photo_sync.h"

namespace {

using google::protobuf::RepeatedPtrField;

// Compared with the cached dataset name as a whole and with case, so a dataset named differently
// in any way is not found.
const char kVistrelDatasetName[] = "Vistrel";

// Gives a feature its name for the error log. The one caller passes only the three download
// features or the deletion feature, so the default branch stands for deletion there.
const char* SyncDownFeatureName(int feature)
{
    switch (feature) {
    case ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_FULL_RES:
        return "SYNC_FEATURE_VISTREL_DOWNLOAD_FULL_RES";
    case ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_LOW_RES:
        return "SYNC_FEATURE_VISTREL_DOWNLOAD_LOW_RES";
    case ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_THUMBNAIL:
        return "SYNC_FEATURE_VISTREL_DOWNLOAD_THUMBNAIL";
    default:
        return "SYNC_FEATURE_VISTREL_DELETION";
    }
}

// Features whose state the sync feature manager keeps.
bool IsManagedFeature(int feature)
{
    // Both ranges include their end values and depend on the numeric order of the enum. A feature
    // numbered between two end points is treated as managed without any change here, and one
    // numbered outside them falls through to the switch in FillFeatureState.
    return (feature >= ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX && feature <= ccd::SYNC_FEATURE_METADATA_PLAYLISTS) ||
           feature == ccd::SYNC_FEATURE_NOTES || feature == ccd::SYNC_FEATURE_QUILLET ||
           (feature >= ccd::SYNC_FEATURE_100 && feature <= ccd::SYNC_FEATURE_106);
}

// Adapts the storage functions that write a path into a caller's buffer, taking the user id, the
// buffer size and the buffer. The text must be null-terminated, since the return statement copies
// it into a string before the local array goes away.
std::string UserPath(int (*builder)(uint64_t, int, char*), uint64_t userId)
{
    char path[1024];
    builder(userId, sizeof(path), path);
    return path;
}

// Appends one public entry per cached entry without clearing the output first. An optional limit
// is copied only when the cached entry has it, so the reader can still tell "no limit set" from a
// limit of zero. Two fields change name on the way: max_size becomes max_bytes and dir_flag
// becomes apply_remote_deletions.
void CopyDownloadDirs(const RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>& cached,
                      RepeatedPtrField<ccd::CameraRollDownloadDirSpec>* out)
{
    for (const ccd::CameraRollDownloadDirSpecInternal& in : cached) {
        ccd::CameraRollDownloadDirSpec* copy = out->Add();
        copy->set_dir(in.dir());
        if (in.has_max_size()) {
            copy->set_max_bytes(in.max_size());
        }
        if (in.has_max_files()) {
            copy->set_max_files(in.max_files());
        }
        if (in.has_preserve_free_disk_percentage()) {
            copy->set_preserve_free_disk_percentage(in.preserve_free_disk_percentage());
        }
        if (in.has_preserve_free_disk_size()) {
            copy->set_preserve_free_disk_size(in.preserve_free_disk_size());
        }
        if (in.has_dir_flag()) {
            copy->set_apply_remote_deletions(in.dir_flag());
        }
    }
}

// The state of a dataset for the camera-roll backup: the Vistrel dataset's
// combines the upload and download features that have folders; any other
// dataset is not in sync. Runs under the caller's read hold.
ccd::DatasetSyncStateType_t VistrelDatasetState(uint64_t userId, uint64_t datasetId, const CachePlayer& user)
{
    const ccd::DatasetSyncStateType_t notInSync = ccd::DATASET_SYNC_STATE_TYPE_NOT_IN_SYNC;
    // getVistrelDatasetId
    const rudiz::vsDirectory::DatasetDetail* vistrel = nullptr;
    // The first dataset with the name wins. The pointer kept here refers into the cached user
    // details, so it is good only while the caller's read hold lasts.
    for (const ccd::CachedDataset& dataset : user.details().datasets()) {
        if (dataset.details().datasetname() == kVistrelDatasetName) {
            vistrel = &dataset.details();
            break;
        }
    }
    if (vistrel == nullptr) {
        LOG_INFO("Vistrel dataset not found.");
        return notInSync;
    }
    // A request about another dataset ends here, before any sync module is queried.
    if (vistrel->datasetid() != datasetId) {
        return notInSync;
    }

    // getVistrelDatasetStatus: each feature with a folder takes part; one
    // whose query fails counts as failed.
    std::vector<int> states;
    RepeatedPtrField<ccd::VistrelDir> uploadDirs;
    user.get_camera_upload_dirs(&uploadDirs);
    if (!uploadDirs.empty()) {
        ccd::FeatureSyncStateSummary summary;
        int rv = SyncUp_QueryStatus(userId, datasetId, "", summary);
        if (rv != 0) {
            LOG_ERROR("SyncUp_QueryStatus:%d", rv);
        }
        states.push_back(rv == 0 ? summary.status() : ccd::FEATURE_SYNC_STATE_TYPE_FAILED);
    }
    RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal> fullRes;
    RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal> lowRes;
    user.get_camera_download_full_res_dirs(&fullRes);
    user.get_camera_download_low_res_dirs(&lowRes);
    // Full-resolution and low-resolution downloads each add at most one state, queried with the
    // first folder of their list. Thumbnail folders play no part in the result.
    for (const auto* dirs : {&fullRes, &lowRes}) {
        if (dirs->empty()) {
            continue;
        }
        ccd::FeatureSyncStateSummary summary;
        const std::string& path = dirs->Get(0).dir();
        int rv = SyncDown_QueryStatus(userId, datasetId, path, summary);
        if (rv != 0) {
            LOG_ERROR("SyncDown_QueryStatus(%llu,%llu,%s):%d", (unsigned long long)userId,
                      (unsigned long long)datasetId, path.c_str(), rv);
        }
        states.push_back(rv == 0 ? summary.status() : ccd::FEATURE_SYNC_STATE_TYPE_FAILED);
    }

    // Without this check an empty list would leave both flags below true, and a user with no
    // folders set up would be reported as in sync.
    if (states.empty()) {
        return notInSync;
    }
    bool allInSync = true;
    bool allInSyncOrSyncing = true;
    // The worst state decides. For example, IN_SYNC with SYNCING clears only allInSync and gives
    // SYNCING, while IN_SYNC with FAILED clears both flags and gives NOT_IN_SYNC.
    for (int state : states) {
        allInSync = allInSync && state == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC;
        allInSyncOrSyncing = allInSyncOrSyncing && (state == ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC ||
                                                    state == ccd::FEATURE_SYNC_STATE_TYPE_SYNCING);
    }
    if (allInSync) {
        return ccd::DATASET_SYNC_STATE_TYPE_IN_SYNC;
    }
    return allInSyncOrSyncing ? ccd::DATASET_SYNC_STATE_TYPE_SYNCING : notInSync;
}

// The sections the user's cache answers, all under one read hold so that they
// agree with each other.
void FillFromCache(const ccd::GetSyncStateInput& request, uint64_t userId, const CachePlayer& user,
                   ccd::GetSyncStateOutput& response)
{
    const ccd::CachedUserDetails& details = user.details();
    bool linked = user.isLocalDeviceLinked();
    // Set on each request that reaches the cache, whatever was asked for. The device name below is
    // given only for a linked device, so it stays absent otherwise even when requested.
    response.set_is_device_linked(linked);
    if (linked && request.get_device_name()) {
        response.set_my_device_name(user.localDeviceName());
    }

    if (request.get_is_camera_roll_upload_enabled()) {
        bool enabled = false;
        int rv = Vistrel_GetEnable(enabled);
        // A module that is not running is not treated as a failure: the trigger setting stored in
        // the cache answers in its place. Any other error is reported as disabled.
        if (rv == CCD_ERROR_NOT_RUNNING) {
            LOG_WARN("Vistrel not init, defaulting to trigger state");
            enabled = details.vistrel_enable_trigger();
        } else if (rv != 0) {
            LOG_ERROR("Vistrel_GetEnable:%d", rv);
            enabled = false;
        }
        response.set_is_camera_roll_upload_enabled(enabled);
    }
    if (request.get_is_index_syncdown_enabled()) {
        bool enabled = false;
        int rv = SyncDown_GetIndexSyncDownEnabled(enabled);
        // Both error branches answer false and differ only in log level, as there is no cached
        // setting to fall back on here.
        if (rv == CCD_ERROR_NOT_RUNNING) {
            LOG_WARN("SyncDown not init. Remove Sync Photos default: false");
            enabled = false;
        } else if (rv != 0) {
            LOG_ERROR("SyncDown_GetIndexSyncDownEnabled Error:%d", rv);
            enabled = false;
        }
        response.set_is_index_syncdown_enabled(enabled);
    }
    // The request field reads true when absent: only a request that sets it
    // asks.
    if (request.has_get_global_delete() && request.get_global_delete()) {
        LOG_WARN("global_delete flag was deprecated.");
        response.set_global_delete(true);
    }
    if (request.get_is_network_activity_enabled()) {
        bool enabled = false;
        int rv = Cache_GetDeprecatedNetworkEnable(enabled);
        if (rv != 0) {
            LOG_ERROR("Cache_GetDeprecatedNetworkEnable:%d", rv);
        }
        response.set_is_network_activity_enabled(enabled);
    }
    if (request.get_reserved_totals()) {
        response.set_reserved_total_1(0);
        response.set_reserved_total_2(0);
    }
    // The cache keeps these three settings as "disabled" flags.
    if (request.get_is_background_data_enabled()) {
        response.set_is_background_data_enabled(!details.background_data_disabled());
    }
    if (request.get_is_auto_sync_enabled()) {
        response.set_is_auto_sync_enabled(!details.auto_sync_disabled());
    }
    if (request.get_is_mobile_network_data_enabled()) {
        response.set_is_mobile_network_data_enabled(!details.mobile_network_data_disabled());
    }
    if (request.get_camera_roll_upload_dirs()) {
        RepeatedPtrField<ccd::VistrelDir> dirs;
        user.get_camera_upload_dirs(&dirs);
        for (const ccd::VistrelDir& dir : dirs) {
            response.add_camera_roll_upload_dirs(dir.path());
        }
    }
    // One summary is added per requested id, in request order and with duplicates kept. Only the
    // status is filled in, so a caller has to match answers to ids by position.
    for (uint64_t datasetId : request.get_sync_state_summary_for_datasets()) {
        response.add_dataset_sync_state_summary()->set_status(VistrelDatasetState(userId, datasetId, user));
    }

    // Built ahead of the checks because three sections use it: the metadata path, the fallback for
    // the thumbnail path, and the parent of the playlists folder.
    std::string mmDir = UserPath(CCDStorage_GetUserMmDir, userId);
    if (request.get_media_metadata_path()) {
        response.set_media_metadata_path(mmDir);
    }
    if (request.get_media_metadata_thumb_path()) {
        response.set_media_metadata_thumb_path(
            details.mm_thumb_download_path().empty() ? mmDir : details.mm_thumb_download_path());
        // The migration status is attached only when the cache records a migration, so its absence
        // in the response tells the caller that none is recorded.
        if (details.has_thumb_migrate()) {
            ccd::MediaMetadataThumbMigrateStatus* status = response.mutable_media_metadata_thumb_migrate_status();
            status->set_src_thumb_dir(details.thumb_migrate().src_dir());
            status->set_dst_thumb_dir(details.thumb_migrate().dst_dir());
        }
    }
    if (request.get_media_metadata_upload_path()) {
        response.set_media_metadata_upload_path(UserPath(CCDStorage_GetUserMediaMetadataUpDir, userId));
    }
    if (request.get_media_playlist_path()) {
        response.set_media_playlist_path(mmDir + "/playlists");
    }
    if (request.get_notes_settings()) {
        ccd::SyncFeatureSettings* notes = response.mutable_notes_settings();
        notes->set_enable_sync_feature(details.notes_sync_enabled());
        notes->set_sync_feature_path(details.notes_sync_path());
    }
    if (request.get_notes_path()) {
        response.set_notes_path(UserPath(CCDStorage_GetUserNotesDir, userId));
    }
    if (request.get_is_clouddoc_sync_enabled()) {
        response.set_is_clouddoc_sync_enabled(details.enable_clouddoc_sync());
    }
    if (request.get_camera_roll_download_dirs()) {
        RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal> dirs;
        user.get_camera_download_full_res_dirs(&dirs);
        CopyDownloadDirs(dirs, response.mutable_camera_roll_full_res_download_dirs());
        // The container is reused for three lists. Emptying it between them keeps full-resolution
        // entries out of the low-resolution list whether or not the getter clears its argument.
        dirs.Clear();
        user.get_camera_download_low_res_dirs(&dirs);
        CopyDownloadDirs(dirs, response.mutable_camera_roll_low_res_download_dirs());
        dirs.Clear();
        user.get_camera_download_thumb_dirs(&dirs);
        CopyDownloadDirs(dirs, response.mutable_camera_roll_thumb_download_dirs());
    }
    if (request.get_disabled_thumb_sync_features()) {
        // The photo, music and video thumbnail features are always listed.
        std::set<int> features = {ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL,
                                  ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL,
                                  ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL};
        for (int feature : details.thumb_sync_disabled()) {
            features.insert(feature);
        }
        for (int feature : features) {
            response.add_disabled_thumb_sync_features(static_cast<ccd::SyncFeature_t>(feature));
        }
        response.set_has_disabled_thumb_sync_features(response.disabled_thumb_sync_features_size() > 0);
    }
    // A user with no cached settings gets no entry at all, which differs from an entry that says
    // sync is disabled.
    if (request.get_quillet_settings() && details.has_quillet_settings()) {
        const ccd::QuilletSettings& cached = details.quillet_settings();
        ccd::SyncFeatureSettings* settings = response.add_quillet_settings();
        settings->set_enable_sync_feature(cached.enable_sync());
        settings->set_sync_feature_path(cached.sync_path());
        bool archive = false;
        // A stored choice wins even when it is false. Only when none was stored is the answer
        // derived from the dataset, and a missing dataset then means false.
        if (cached.archive_storage_set()) {
            archive = cached.archive_storage();
        } else {
            const rudiz::vsDirectory::DatasetDetail* dataset = Util_FindQuilletDataset(details.datasets());
            archive = dataset != nullptr && Util_IsLocalDeviceArchiveStorage(*dataset);
        }
        settings->set_is_archive_storage(archive);
    }
}

// Fills one summary by one of two routes: managed features go to the sync feature manager, and the
// Vistrel ones to the upload or download module, which write into the summary themselves.
void FillFeatureState(uint64_t userId, int feature, ccd::FeatureSyncStateSummary& summary)
{
    if (IsManagedFeature(feature)) {
        ccd::FeatureSyncStateType_t state = ccd::FEATURE_SYNC_STATE_TYPE_FAILED;
        uint32_t uploads = 0;
        uint32_t downloads = 0;
        bool scanPending = false;
        bool exactOne = false;
        int rv = SyncFeatureMgr_GetStatus(userId, static_cast<ccd::SyncFeature_t>(feature), state, uploads, downloads,
                                          scanPending, exactOne);
        // On a negative result only the error is set and the status is left unset, so the FAILED
        // starting value of state is not reported.
        if (rv < 0) {
            summary.set_error(rv);
            return;
        }
        summary.set_status(state);
        // The remaining counts, the pending scan and the exact-one flag are passed on for this
        // feature alone; other managed features report just their status.
        if (feature == ccd::SYNC_FEATURE_QUILLET) {
            summary.set_uploads_remaining(uploads);
            summary.set_downloads_remaining(downloads);
            summary.set_scan_pending(scanPending);
            summary.set_status_exact_one(exactOne);
        }
        return;
    }
    switch (feature) {
    case ccd::SYNC_FEATURE_VISTREL_UPLOAD: {
        int rv = SyncUp_QueryStatus(userId, ccd::SYNC_FEATURE_VISTREL_UPLOAD, summary);
        if (rv != 0) {
            LOG_ERROR("SyncUp_QueryStatus:%d", rv);
        } else {
            LOG_INFO("PendingJobCount: %d, FailedJobCount: %d", (int)summary.pending_files(),
                     (int)summary.failed_files());
        }
        return;
    }
    case ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_FULL_RES:
    case ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_LOW_RES:
    case ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_THUMBNAIL:
    case ccd::SYNC_FEATURE_VISTREL_DELETION: {
        int rv = SyncDown_QueryStatus(userId, static_cast<ccd::SyncFeature_t>(feature), summary);
        if (rv != 0) {
            LOG_ERROR("SyncDown_QueryStatus(%llu,%s):%d", (unsigned long long)userId, SyncDownFeatureName(feature), rv);
        } else {
            LOG_INFO("PendingJobCount: %d, FailedJobCount: %d", (int)summary.pending_files(),
                     (int)summary.failed_files());
        }
        return;
    }
    // An unknown number still produces an entry, marked with a parameter error, and does not stop
    // the features after it.
    default:
        LOG_ERROR("Unknown feature %d", feature);
        summary.set_error(CCD_ERROR_PARAMETER);
        return;
    }
}

void FillPathState(uint64_t userId, const std::string& path, ccd::ObjectSyncState& out)
{
    // Set before the query so that a failed lookup still leaves a definite answer: the path counts
    // as outside any sync folder.
    out.set_sync_state(ccd::SYNC_STATE_TYPE_OUTSIDE);
    ccd::SyncStateType_t state = ccd::SYNC_STATE_TYPE_OUTSIDE;
    uint64_t datasetId = 0;
    ccd::SyncFeature_t feature = ccd::SYNC_FEATURE_NOTES;
    bool root = false;
    int rv = SyncFeatureMgr_GetSyncStateForPath(userId, path, state, datasetId, feature, root);
    if (rv != 0) {
        LOG_ERROR("SyncFeatureMgr_GetSyncStateForPath failed: %d", rv);
        return;
    }
    out.set_sync_state(state);
    // For an outside path the dataset, feature and root values are left unset, so local starting
    // values such as SYNC_FEATURE_NOTES cannot be mistaken for an answer.
    if (state != ccd::SYNC_STATE_TYPE_OUTSIDE) {
        out.set_dataset_id(datasetId);
        out.set_sync_feature(feature);
        out.set_is_sync_folder_root(root);
    }
}

int GetSyncState(const ccd::GetSyncStateInput& request, ccd::GetSyncStateOutput& response)
{
    uint32_t activationId = 0;
    int rv = Cache_GetActivationIdForSyncUser(&activationId, request.has_user_id() ? 1 : 0, request.user_id());
    if (rv != 0) {
        return rv;
    }
    // The refresh comes before the read hold is taken. If it fails, the call ends with that error
    // instead of answering from older cached data.
    if (!request.only_use_cache()) {
        CacheItemMask linkedDevices;
        linkedDevices.items[CCDI_DIRTY_LINKED_DEVICES] = true;
        rv = Ccdi_RefreshBeforeRead(activationId, linkedDevices);
        if (rv != 0) {
            return rv;
        }
    }

    uint64_t userId = 0;
    {
        CacheAutoLock lock;
        rv = Ccdi_LockForRead(lock);
        if (rv != 0) {
            return rv;
        }
        // The activation id was resolved before the hold began, so the user may have logged out
        // since then. The pointer has to be looked up again and checked here.
        CachePlayer* user = cache_getUserByActivationId(activationId);
        if (user == nullptr) {
            LOG_INFO("User is no longer logged in");
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        // Copied out because the user pointer must not be used once the hold ends at the closing
        // brace, while the queries below still need the id.
        userId = user->user_id();
        FillFromCache(request, userId, *user, response);
    }

    // The sync modules take their own locks: asked with the cache released.
    for (int feature : request.get_feature_sync_state_summary()) {
        // The entry is added before the query runs, so a failed query keeps its place and answers
        // line up with the requested features.
        FillFeatureState(userId, feature, *response.add_feature_sync_state_summary());
    }
    for (const std::string& path : request.get_sync_states_for_paths()) {
        FillPathState(userId, path, *response.add_sync_states_for_paths());
    }
    for (const ccd::CameraRollSentFile& sent : request.get_camera_roll_sent_files()) {
        bool held = false;
        rv = Vistrel_HoldsSentFile(sent.path(), sent.size(), held);
        // Unlike a feature or path failure, which affects only its own entry, a failure here ends
        // the whole call. The completion flag then stays false and the lookup below is not run.
        if (rv != 0) {
            LOG_ERROR("Vistrel_HoldsSentFile failed: %d", rv);
            return rv;
        }
        response.add_camera_roll_sent_files_held(held);
    }
    if (request.has_lookup_abs_path()) {
        const ccd::LookupAbsPathInput& in = request.lookup_abs_path();
        std::string absPath;
        std::string hashValue;
        uint64_t localMtime = 0;
        rv = SyncFeatureMgr_LookupAbsPath(userId, in.dataset_id(), in.comp_id(), in.revision(), in.component_path(),
                                          absPath, localMtime, hashValue);
        ccd::LookupAbsPathOutput* out = response.mutable_lookup_abs_path_result();
        // The lookup's error code travels inside its own result and the call still succeeds. The
        // path, time and hash are present only when that code is zero.
        out->set_result(rv);
        if (rv == 0) {
            out->set_abs_path(absPath);
            out->set_local_mtime(localMtime);
            out->set_hash_value(hashValue);
        }
    }
    // Reached only when no earlier step returned an error, so a true value means each requested
    // section was worked through, though single entries may still carry their own errors.
    response.set_query_completed(true);
    return 0;
}

} // namespace

int CCDIGetSyncState(const ccd::GetSyncStateInput& request, ccd::GetSyncStateOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIGetSyncState", request, response,
        [&] {
            // These defaults cover the early returns: a call that ends before the cache is read
            // leaves the device reported as not linked and the query as not completed.
            response->set_is_device_linked(false);
            response->set_query_completed(false);
        },
        [&] { return GetSyncState(request, *response); });
}
