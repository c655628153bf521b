// The user's sync settings: camera-roll upload, the backup stream, one file
// for it, the mobile network, the device name, cloud files, photo sharing.
#include "client_log.h"
#include "command_text.h"
#include "yub_ccdi_commander.h"

namespace {

// Sends the settings and writes the success line, or the failure prefix
// with the code, as the calling method's lines.
int32_t sendSettings(EnginePort& port, const ccd::UpdateSyncSettingsInput& input, const char* method, int line,
                     const char* passText, const char* failPrefix)
{
    ccd::UpdateSyncSettingsOutput output;
    const int32_t code = port.CCDIUpdateSyncSettings(input, &output);
    if (code == 0) {
        client_log::write(YUBCCDICommander::kLogClass, method, line, "%s", passText);
    } else {
        client_log::write(YUBCCDICommander::kLogClass, method, line, "%s%li", failPrefix, static_cast<long>(code));
    }
    return code;
}

} // namespace

int32_t YUBCCDICommander::setCameraUploadEnabled(bool enabled)
{
    YUBLOG("updateSyncSettings, set camera roll enabled:%d", enabled ? 1 : 0);
    ccd::UpdateSyncSettingsInput input;
    input.set_user_id(currentUserId());
    input.set_enable_camera_roll_upload(enabled);
    if (enabled) {
        input.add_add_camera_roll_dir(getDummyVistrelUploadPath());
    }
    return sendSettings(*port_, input, __func__, __LINE__, "End updateSyncSettings --- PASS!",
                        "End updateSyncSettings --- FAIL! Error Code: ");
}

int32_t YUBCCDICommander::setVistrelEnabled(bool enabled)
{
    if (serviceType() != 1) {
        return kErrorMissingObject;
    }
    setVistrelPath(enabled);
    ccd::UpdateSyncSettingsInput input;
    input.set_user_id(currentUserId());
    input.set_enable_camera_roll_upload(enabled);
    input.set_enable_index_syncdown(enabled);
    return sendSettings(*port_, input, __func__, __LINE__, "updateSyncSettings, setVistrelEnabled --- PASS!",
                        "End updateSyncSettings, setVistrelEnabled --- FAIL! Error Code: ");
}

int32_t YUBCCDICommander::sendFileToVistrel(const std::string& path)
{
    YUBLOG("sendFileToVistrel: %s", path.c_str());
    ccd::UpdateSyncSettingsInput input;
    input.set_user_id(currentUserId());
    input.set_send_file_to_camera_roll(path);
    return sendSettings(*port_, input, __func__, __LINE__, "End updateSyncSettings --- PASS!",
                        "End updateSyncSettings --- FAIL! Error Code: ");
}

int32_t YUBCCDICommander::vistrelHoldsSentFile(const std::string& path, uint64_t size, bool& held)
{
    held = false;
    ccd::GetSyncStateInput input;
    input.set_user_id(currentUserId());
    input.set_only_use_cache(true);
    ccd::CameraRollSentFile* sent = input.add_get_camera_roll_sent_files();
    sent->set_path(path);
    sent->set_size(size);
    ccd::GetSyncStateOutput output;
    const int32_t code = port_->CCDIGetSyncState(input, &output);
    if (code != 0) {
        YUBLOG("vistrelHoldsSentFile --- FAIL! Error Code: %li", static_cast<long>(code));
        return code;
    }
    if (output.camera_roll_sent_files_held_size() != 1) {
        YUBLOG("vistrelHoldsSentFile: no answer");
        return kErrorMissingObject;
    }
    held = output.camera_roll_sent_files_held(0);
    return 0;
}

int32_t YUBCCDICommander::setUseMobileNetwork(bool use)
{
    YUBLOG("setUseMobileNetwork: %s", command_text::yesNo(use));
    ccd::UpdateSyncSettingsInput input;
    input.set_user_id(currentUserId());
    input.set_enable_mobile_network_data(use);
    ccd::UpdateSyncSettingsOutput output;
    const int32_t code = port_->CCDIUpdateSyncSettings(input, &output);
    if (output.has_auto_sync_err()) {
        YUBLOG("has_auto_sync_err: %i", output.auto_sync_err());
    }
    if (output.has_background_data_err()) {
        YUBLOG("has_background_data_err: %i", output.background_data_err());
    }
    if (output.has_mobile_network_data_err()) {
        YUBLOG("has_mobile_network_data_err: %i", output.mobile_network_data_err());
    }
    return code;
}

int32_t YUBCCDICommander::setMyDeviceName(const std::string& name)
{
    YUBLOG("setMyDeviceName: %s", name.c_str());
    ccd::UpdateSyncSettingsInput input;
    input.set_user_id(currentUserId());
    input.set_device_name(name);
    return sendSettings(*port_, input, __func__, __LINE__, "End setMyDeviceName --- PASS!",
                        "End setMyDeviceName --- FAIL! Error Code: ");
}

int32_t YUBCCDICommander::enableCloudFiles()
{
    YUBLOG("enableCloudFiles");
    ccd::UpdateSyncSettingsInput input;
    input.set_user_id(currentUserId());
    input.set_enable_cloud_files(true);
    return sendSettings(*port_, input, __func__, __LINE__, "End enableCloudFiles --- PASS!",
                        "End enableCloudFiles --- FAIL! Error Code: ");
}

int32_t YUBCCDICommander::photoSharingSetEnabled(bool enabled)
{
    YUBLOG("photoSharingSetEnabled: %s", command_text::yesNo(enabled));
    ccd::UpdateSyncSettingsInput input;
    input.set_user_id(currentUserId());
    input.set_enable_shared_by_me(enabled);
    input.set_enable_shared_with_me(enabled);
    return sendSettings(*port_, input, __func__, __LINE__, "End photoSharingSetEnabled --- PASS!",
                        "End photoSharingSetEnabled --- FAIL! Error Code: ");
}
