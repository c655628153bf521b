// One engine event into its notifications: the members are tested in a fixed
// order and the first one present decides.
#include <optional>
#include <string>
#include <utility>

#include "client_log.h"
#include "fw_notification.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"

// Lines of the dispatch belong to the loop.
#define LOOPLOG(format, ...)                                                                                           \
    ::client_log::write(YUBCCDICommander::kLogClass, "runEventLoop", __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

unsigned long long ull(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

void post(const char* name, fw::Dictionary userInfo = {})
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, std::move(userInfo));
}

// Engine text as the observers get it: the bytes up to the first zero byte,
// and none when they are not UTF-8.
std::optional<std::string> eventText(const std::string& bytes)
{
    std::string text = bytes.substr(0, bytes.find('\0'));
    if (!fw::isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

void putText(fw::Dictionary& userInfo, const char* key, const std::optional<std::string>& text)
{
    if (text) {
        userInfo[key] = *text;
    }
}

const char* logText(const std::optional<std::string>& text)
{
    return text ? text->c_str() : "(null)";
}

} // namespace

void YUBCCDICommander::dispatchEvent(int32_t index, const ccd::CcdiEvent& event)
{
    if (event.has_dataset_content_change()) {
        LOOPLOG("Event[%i] has dataset_content_change", index);
        const uint64_t datasetId = event.dataset_content_change().dataset_id();
        LOOPLOG("EventDatasetContentChange dataset_id: %llu", ull(datasetId));
        const int32_t type = serviceType();
        if (isDatasetInUsed(datasetId)) {
            if (type == 0 && isFileDeleting()) {
                LOOPLOG("should post notification. isFileDeleting: %i", 1);
                return;
            }
            fw::Dictionary userInfo{{"datasetId", datasetId}, {"datasetType", int64_t{getDatasetTypeById(datasetId)}}};
            post(VQNotificationDatasetContentChange, userInfo);
            if (type == 1 || type == 2 || type == 3) {
                post(VQNotificationPelnaRefreshStart, std::move(userInfo));
            }
        }
        if (datasetId == iotFilesDatasetId()) {
            fw::Dictionary userInfo{{"datasetId", datasetId}, {"datasetType", int64_t{getDatasetTypeById(datasetId)}}};
            post(VQNotificationDatasetContentChange, userInfo);
            post(VQNotificationCloudFilesContentChange, std::move(userInfo));
        }
        return;
    }
    if (event.has_device_connection_change()) {
        const ccd::EventDeviceConnectionChange& change = event.device_connection_change();
        const ccd::DeviceConnectionStatus& status = change.status();
        LOOPLOG("Event[%i] has_device_connection_change - device_id: %llu, status: state %i, standby_since: %llu, "
                "updating : %i",
                index, ull(change.device_id()), static_cast<int>(status.state()), ull(status.standby_since()),
                status.updating() ? 1 : 0);
        fw::Dictionary userInfo{{"deviceId", uint64_t{change.device_id()}},
                                {"state", int64_t{status.state()}},
                                {"standbySince", uint64_t{status.standby_since()}},
                                {"updating", int64_t{status.updating() ? 1 : 0}}};
        if (isDeviceInUsed(change.device_id())) {
            LOOPLOG("device in used");
            post(VQNotificationDeviceConnectionChange, std::move(userInfo));
        } else {
            post(VQNotificationNotUsedDeviceConnectionChange, std::move(userInfo));
            LOOPLOG("device not in used");
        }
        return;
    }
    if (event.has_device_info_change()) {
        const ccd::EventDeviceInfoChange& change = event.device_info_change();
        const std::optional<std::string> name = eventText(change.device_name());
        const std::optional<std::string> protocol = eventText(change.protocol_version());
        LOOPLOG("Event[%i] has_device_info_change - device_id: %llu, change_type: %i, device_name: %s, "
                "protocol_version: %s",
                index, ull(change.device_id()), static_cast<int>(change.change_type()), logText(name),
                logText(protocol));
        fw::Dictionary userInfo{{"deviceId", uint64_t{change.device_id()}},
                                {"changeType", int64_t{change.change_type()}}};
        putText(userInfo, "deviceName", name);
        putText(userInfo, "protocolVersion", protocol);
        if (isDeviceInUsed(change.device_id())) {
            LOOPLOG("device in used");
            post(VQNotificationDeviceInfoChange, std::move(userInfo));
        } else {
            LOOPLOG("device not in used");
            post(VQNotificationNotUsedDeviceInfoChange, std::move(userInfo));
        }
        return;
    }
    if (event.has_doc_pondra_completion()) {
        LOOPLOG("Event[%i] has_doc_pondra_completion", index);
        post(VQNotificationDocPondraCompletion);
        return;
    }
    if (event.has_doc_pondra_engine_state_change()) {
        LOOPLOG("Event[%i] has_doc_pondra_engine_state_change", index);
        post(VQNotificationDocPondraEngineStateChange);
        return;
    }
    if (event.has_tovu_status_change()) {
        LOOPLOG("Event[%i] has_tovu_status_change", index);
        post(VQNotificationTOVUStatusChange);
        return;
    }
    if (event.has_lan_devices_change()) {
        LOOPLOG("Event[%i] has_lan_devices_change", index);
        post(VQNotificationLanDevicesChange);
        return;
    }
    if (event.has_lan_devices_probe_request()) {
        LOOPLOG("Event[%i] has_lan_devices_probe_request", index);
        post(VQNotificationLanDevicesProbeRequest);
        return;
    }
    if (event.has_storage_node_change()) {
        const ccd::EventStorageNodeChange& change = event.storage_node_change();
        LOOPLOG("Event[%i] has_storage_node_change - device_id: %llu, change_type: %i", index, ull(change.device_id()),
                static_cast<int>(change.change_type()));
        post(VQNotificationStorageNodeChange,
             {{"deviceId", uint64_t{change.device_id()}}, {"changeType", int64_t{change.change_type()}}});
        return;
    }
    if (event.has_sw_update_progress()) {
        LOOPLOG("Event[%i] has_sw_update_progress", index);
        post(VQNotificationSWUpdateProgress);
        return;
    }
    if (event.has_user_login()) {
        const uint64_t userId = event.user_login().user_id();
        // A login the manager runs itself posts its own notification; the
        // flag swallows only that user's login event.
        if (view_.takeManualLogin(userId)) {
            LOOPLOG("isManualLogin. Do not post UserLogin notification.");
        } else {
            LOOPLOG("Event[%i] has_user_login - user_id: %llu", index, ull(userId));
            post(VQNotificationUserLogin, {{"userId", userId}});
        }
        return;
    }
    if (event.has_user_logout()) {
        const ccd::EventUserLogout& logout = event.user_logout();
        const bool manual = view_.isManualLogout();
        LOOPLOG("Event[%i] has_user_logout - user_id: %llu, reason: %i, isManualLogout: %i", index,
                ull(logout.user_id()), static_cast<int>(logout.reason()), manual ? 1 : 0);
        if (!manual) {
            fw::Dictionary userInfo{{"userId", uint64_t{logout.user_id()}}, {"reason", int64_t{logout.reason()}}};
            if (const std::shared_ptr<VQCCDAccount> account = userAccount_.get()) {
                putText(userInfo, "userName", account->userName());
            }
            post(VQNotificationUserLogout, std::move(userInfo));
        }
        view_.setIsManualLogout(false);
        return;
    }
    if (event.has_async_upload_completion()) {
        const ccd::EventAsyncUploadCompletion& done = event.async_upload_completion();
        LOOPLOG("Event[%i] has_async_upload_completion()", index);
        fw::Dictionary userInfo;
        if (done.has_handle()) {
            LOOPLOG("has handle: %llu", ull(done.handle()));
            userInfo["handle"] = uint64_t{done.handle()};
        }
        if (done.has_transaction_id()) {
            LOOPLOG("has transaction_id: %llu", ull(done.transaction_id()));
            userInfo["transactionId"] = uint64_t{done.transaction_id()};
        }
        if (done.has_user_id()) {
            LOOPLOG("has user_id: %llu", ull(done.user_id()));
            userInfo["userId"] = uint64_t{done.user_id()};
        }
        if (done.has_upload_status()) {
            LOOPLOG("has upload_status: %i", static_cast<int>(done.upload_status()));
            userInfo["uploadStatus"] = uint64_t{done.upload_status()};
        }
        post(VQNotificationAsyncUploadCompletion, std::move(userInfo));
        return;
    }
    if (event.has_dataset_change()) {
        LOOPLOG("Event[%i] has_dataset_change()", index);
        fw::Array datasets;
        for (const uint64_t datasetId : event.dataset_change().dataset_id()) {
            LOOPLOG("changed dataset id: %llu", ull(datasetId));
            datasets.emplace_back(datasetId);
        }
        post(VQNotificationDatasetChange, {{"datasets", std::move(datasets)}});
        return;
    }
    if (event.has_su_message()) {
        LOOPLOG("Event[%i] has_su_message()", index);
        post(VQNotificationSuMessage);
        return;
    }
    if (event.has_power_mode_change()) {
        LOOPLOG("Event[%i] has_power_mode_change()", index);
        fw::Dictionary userInfo;
        if (event.power_mode_change().has_power_mode()) {
            userInfo["powerMode"] = int64_t{event.power_mode_change().power_mode()};
        }
        post(VQNotificationPowerModeChange, std::move(userInfo));
        return;
    }
    if (event.has_sync_feature_status_change()) {
        const ccd::EventSyncFeatureStatusChange& change = event.sync_feature_status_change();
        LOOPLOG("Event[%i] has_sync_feature_status_change()", index);
        fw::Dictionary userInfo;
        if (change.has_device_id()) {
            LOOPLOG("Event[%i] EventSyncFeatureStatusChange deviceId: %llu", index, ull(change.device_id()));
            userInfo["deviceId"] = uint64_t{change.device_id()};
        }
        if (change.has_feature()) {
            LOOPLOG("Event[%i] EventSyncFeatureStatusChange feature: %i", index, static_cast<int>(change.feature()));
            userInfo["syncFeature"] = int64_t{change.feature()};
        }
        if (change.has_status()) {
            const ccd::FeatureSyncStateSummary& status = change.status();
            LOOPLOG("Event[%i] EventSyncFeatureStatusChange featureSyncStatus: %i, peding_files: %i, failed_files: %i",
                    index, status.has_status() ? static_cast<int>(status.status()) : 0,
                    static_cast<int>(status.pending_files()), static_cast<int>(status.failed_files()));
            LOOPLOG("Event[%i] EventSyncFeatureStatusChange error: %i", index, static_cast<int>(status.error()));
            // An absent state reads 0, as the other three (the schema's own
            // default is the first listed value).
            userInfo["VQFieldFeatureSyncStatus"] = int64_t{status.has_status() ? status.status() : 0};
            userInfo["VQFieldError"] = int64_t{status.error()};
            userInfo["pendinf_files"] = int64_t{status.pending_files()};
            userInfo["failed_files"] = int64_t{status.failed_files()};
        }
        post(VQNotificationSyncFeatureStatusChange, std::move(userInfo));
        return;
    }
    if (event.has_vistreldb_updated()) {
        LOOPLOG("Event[%i] has_vistreldb_updated()", index);
        fw::Dictionary userInfo;
        if (event.vistreldb_updated().has_dataset_id()) {
            const uint64_t datasetId = event.vistreldb_updated().dataset_id();
            LOOPLOG("Event[%i] EventVistrelDBUpdateComplete datasetId: %llu", index, ull(datasetId));
            userInfo["datasetId"] = datasetId;
        }
        post(VQNotificationVistrelDbUpdateComplete, std::move(userInfo));
        return;
    }
    if (event.has_endpoint_message()) {
        LOOPLOG("Event[%i] has_endpoint_message()", index);
        fw::Dictionary userInfo;
        if (event.endpoint_message().has_data()) {
            const std::string& data = event.endpoint_message().data();
            // The peer's bytes stay out of the log: their count only.
            LOOPLOG("Event[%i] EventEndPointMessage data: %zu bytes", index, data.size());
            putText(userInfo, "data", eventText(data));
        }
        post(VQNotificationEndpointMessage, std::move(userInfo));
        return;
    }
    LOOPLOG("Event[%i] Unkonwn event.", index);
    post(VQNotificationUnknownEvent);
}
