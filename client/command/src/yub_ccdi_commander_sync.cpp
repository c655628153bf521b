// One sync pass, and the engine's sync state: dataset and feature summaries
// and the local device's sync-related facts.
#include "yub_ccdi_commander.h"

#include <cstdio>

#include "client_log.h"
#include "command_text.h"

namespace {

// A null is accepted because the summary methods write their log line before they check the
// pointer. The content goes through yubMaskedDescription, so the dictionary is not printed raw.
std::string describe(const fw::Dictionary* dictionary)
{
    return dictionary ? yubMaskedDescription(*dictionary) : "(null)";
}

// The platform's default description of an object: its class and address.
std::string describe(const std::shared_ptr<VQDevice>& device)
{
    // getSyncState logs the device before it rejects a missing one, so null has to be printable
    // here.
    if (!device) {
        return "(null)";
    }
    // snprintf is given the buffer size, so a longer pointer text would be cut and still end in a
    // zero byte.
    char text[64];
    std::snprintf(text, sizeof text, "<VQDevice: %p>", static_cast<const void*>(device.get()));
    return text;
}

// The summary of one sync feature, or none with the engine's code (0 when the
// call succeeded without exactly one summary). The feature must be valid.
std::optional<ccd::FeatureSyncStateSummary> featureSummary(EnginePort& port, uint64_t userId, int32_t feature,
                                                           bool withCache, int32_t* code)
{
    // The cast below doesn't check the number, which is why both callers test
    // SyncFeature_t_IsValid before they come here.
    ccd::GetSyncStateInput input;
    input.set_user_id(userId);
    input.add_get_feature_sync_state_summary(static_cast<ccd::SyncFeature_t>(feature));
    input.set_only_use_cache(withCache);
    ccd::GetSyncStateOutput output;
    *code = port.CCDIGetSyncState(input, &output);
    // The code alone doesn't tell whether there is a summary: an answer with code 0 and zero or
    // two summaries also gives nullopt, with *code left at 0. Callers must test the optional.
    if (*code != 0 || output.feature_sync_state_summary_size() != 1) {
        return std::nullopt;
    }
    return output.feature_sync_state_summary(0);
}

} // namespace

// The engine's code is handed back unchanged; the branches below differ only in what they log.
int32_t YUBCCDICommander::syncOnce()
{
    ccd::SyncOnceInput input;
    // The app id field is set even when there is no app id; it then carries the empty text.
    input.set_app_id(appId().value_or(""));
    input.set_user_id(currentUserId());
    ccd::SyncOnceOutput output;
    const int32_t code = port_->CCDISyncOnce(input, &output);
    if (code == 0) {
        YUBLOG("syncOnce success.");
    } else {
        YUBLOG("Fail to syncOnce! error code: %li", static_cast<long>(code));
    }
    return code;
}

// The overloads differ only in the integer type of the second argument: an int32_t is taken as a
// type and translated to an id, a uint64_t is taken as the id itself. Keep dataset ids in uint64_t
// variables, or they will be looked up as types. A null summary is rejected by the other overload.
int32_t YUBCCDICommander::getDatasetSyncSummary(fw::Dictionary* summary, int32_t datasetType)
{
    YUBLOG("getDatasetSyncSummary:%s forDatasetType %i", describe(summary).c_str(), datasetType);
    return getDatasetSyncSummary(summary, getDatasetIdByType(datasetType));
}

// The dictionary is changed only when the engine succeeds and sends at least one summary. On each
// other path it keeps what the caller had in it.
int32_t YUBCCDICommander::getDatasetSyncSummary(fw::Dictionary* summary, uint64_t datasetId)
{
    YUBLOG("getDatasetSyncSummary:%s forDatasetId %llu", describe(summary).c_str(),
           static_cast<unsigned long long>(datasetId));
    if (summary == nullptr) {
        YUBLOG("syncSummary should not be nil!");
        return kErrorMissingObject;
    }
    ccd::GetSyncStateInput input;
    input.set_user_id(currentUserId());
    input.add_get_sync_state_summary_for_datasets(datasetId);
    ccd::GetSyncStateOutput output;
    const int32_t code = port_->CCDIGetSyncState(input, &output);
    // A success without a summary also ends here and returns 0, so a return of 0 doesn't prove
    // that the dictionary was filled.
    if (code != 0 || output.dataset_sync_state_summary_size() == 0) {
        YUBLOG("has no dataset_sync_state_summary");
        return code;
    }
    YUBLOG("has dataset_sync_state_summary: %i", output.dataset_sync_state_summary_size());
    // Only this answer's keys: a key of an earlier call would read as this
    // dataset's count.
    summary->clear();
    // The pointer is captured by value and dereferenced without a check, which relies on the null
    // test above. Values are stored unsigned, while getSyncSummary stores signed ones.
    const auto set = [summary](const char* key, uint64_t value) { (*summary)[key] = fw::Value(value); };
    // One dataset was asked for. All entries write to the same keys, so with several entries the
    // last one that has a field would decide its value.
    for (const ccd::DatasetSyncStateSummary& state : output.dataset_sync_state_summary()) {
        // A key is written only for a field the engine filled in. A missing key therefore means
        // "not told", which differs from a stored 0.
        if (state.has_pending_files_upload()) {
            YUBLOG("has_pending_files_upload: %i", static_cast<int>(state.pending_files_upload()));
            set("pending_files_upload", state.pending_files_upload());
        }
        // The key is "pending_files_download", not the engine's field name, so readers must look
        // it up under that spelling.
        if (state.has_pending_files_downloaded()) {
            YUBLOG("has_pending_files_downloaded: %i", static_cast<int>(state.pending_files_downloaded()));
            set("pending_files_download", state.pending_files_downloaded());
        }
        if (state.has_status()) {
            YUBLOG("has_status: %i", static_cast<int>(state.status()));
            set("status", static_cast<uint64_t>(state.status()));
        }
        if (state.has_total_files_uploaded()) {
            YUBLOG("has_total_files_uploaded: %i", static_cast<int>(state.total_files_uploaded()));
            set("total_files_uploaded", state.total_files_uploaded());
        }
        if (state.has_total_files_downloaded()) {
            YUBLOG("has_total_files_downloaded: %i", static_cast<int>(state.total_files_downloaded()));
            set("total_files_downloaded", state.total_files_downloaded());
        }
    }
    return code;
}

// Returns the status, or 0 when there is none. errorCode is written only when no status was found;
// with a status it keeps the caller's value, so set it before the call if you mean to read it
// afterwards.
int32_t YUBCCDICommander::getSyncStatusForFeature(int32_t feature, bool withCache, int32_t* errorCode)
{
    YUBLOG("getSyncStatusForFeature:%i", feature);
    // This value stands only for an invalid feature, where the engine isn't asked at all;
    // otherwise featureSummary overwrites it.
    int32_t code = kErrorParameter;
    if (ccd::SyncFeature_t_IsValid(feature)) {
        const std::optional<ccd::FeatureSyncStateSummary> summary =
            featureSummary(*port_, currentUserId(), feature, withCache, &code);
        // A summary that lacks a status falls through to the error path, where the reported code
        // is then 0.
        if (summary && summary->has_status()) {
            return summary->status();
        }
    }
    if (errorCode != nullptr) {
        *errorCode = code;
    }
    YUBLOG("has no sync status, error code = %li", static_cast<long>(code));
    return 0;
}

// The summary may be null: the engine is still asked and its code returned, but nothing is stored.
int32_t YUBCCDICommander::getSyncSummary(fw::Dictionary* summary, int32_t feature, bool withCache)
{
    YUBLOG("getSyncSummary:%s ForFeature: %i withCache:%s", describe(summary).c_str(), feature, command_text::yesNo(withCache));
    // Cleared before the engine is asked, so a failed call leaves an empty dictionary. The dataset
    // variant differs: it clears only once it has an answer.
    if (summary != nullptr) {
        summary->clear();
    }
    int32_t code = kErrorParameter;
    std::optional<ccd::FeatureSyncStateSummary> state;
    if (ccd::SyncFeature_t_IsValid(feature)) {
        state = featureSummary(*port_, currentUserId(), feature, withCache, &code);
    }
    // Reached for an invalid feature, for an engine failure, and for a success without exactly one
    // summary. In the last case the returned code is 0.
    if (!state) {
        YUBLOG("has no sync status or size of summary is larger then one");
        return code;
    }
    if (summary != nullptr) {
        if (state->has_status()) {
            (*summary)["VQFieldFeatureSyncStatus"] = fw::Value(static_cast<int64_t>(state->status()));
        }
        if (state->has_pending_files()) {
            (*summary)["pendinf_files"] = fw::Value(static_cast<int64_t>(state->pending_files()));
        }
        if (state->has_failed_files()) {
            (*summary)["failed_files"] = fw::Value(static_cast<int64_t>(state->failed_files()));
        }
    }
    return code;
}

// Copies the engine's facts into the caller's device. If the engine fails, its code is returned
// before any setter runs, so the device keeps its earlier state.
int32_t YUBCCDICommander::getSyncState(std::shared_ptr<VQDevice> device, bool withCache)
{
    YUBLOG("getSyncState: %s withCache:%s", describe(device).c_str(), command_text::yesNo(withCache));
    if (!device) {
        YUBLOG("'device' must not be nil.");
        return kErrorMissingObject;
    }
    ccd::GetSyncStateInput input;
    input.set_user_id(currentUserId());
    input.set_only_use_cache(withCache);
    input.set_get_device_name(true);
    input.set_get_reserved_totals(true);
    input.set_get_is_camera_roll_upload_enabled(true);
    input.set_get_is_network_activity_enabled(true);
    input.set_get_media_playlist_path(true);
    ccd::GetSyncStateOutput output;
    const int32_t code = port_->CCDIGetSyncState(input, &output);
    if (code != 0) {
        YUBLOG("getSyncState Fail!! Error code: %li", static_cast<long>(code));
        return code;
    }
    YUBLOG("getSyncState Pass!!");
    // The two flags are always written after a successful call: if the engine leaves one out, it
    // becomes false, so an earlier true can't linger.
    if (output.has_is_camera_roll_upload_enabled()) {
        YUBLOG("has_is_camera_roll_upload_enabled: %i", output.is_camera_roll_upload_enabled() ? 1 : 0);
        device->setIsCameraRollUploadEnabled(output.is_camera_roll_upload_enabled());
    } else {
        YUBLOG("No as_is_camera_roll_upload_enabled, use default value: %i", 0);
        device->setIsCameraRollUploadEnabled(false);
    }
    if (output.has_is_device_linked()) {
        YUBLOG("has_is_device_linked: %i", output.is_device_linked() ? 1 : 0);
        device->setIsDeviceLinked(output.is_device_linked());
    } else {
        device->setIsDeviceLinked(false);
    }
    // Name and playlist path have no default: when the engine leaves one out, the device keeps the
    // value it had.
    if (output.has_my_device_name()) {
        YUBLOG("has_my_device_name: %s", output.my_device_name().c_str());
        device->setDeviceName(output.my_device_name());
    }
    if (output.has_media_playlist_path()) {
        YUBLOG("has_media_playlist_path: %s", output.media_playlist_path().c_str());
        device->setPlaylistPath(output.media_playlist_path());
        // The path is read back from the device after it was set there, so the view gets what the
        // device now holds. Keep this order, or the view would receive the previous path.
        view_.setPlaylistPath(device->playlistPath());
    }
    return 0;
}
