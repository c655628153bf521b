// Linking this device to the user, unlinking devices, and listing the
// user's linked devices.
#include <string>

#include "client_log.h"
#include "command_text.h"
#include "fw_ui_application.h"
#include "yub_ccdi_commander.h"

namespace {

constexpr int32_t kOffline = 1;

std::string deviceClassOf(const std::string& model)
{
    const std::string suffix = "Pad";
    const bool pad =
        model.size() >= suffix.size() && model.compare(model.size() - suffix.size(), suffix.size(), suffix) == 0;
    return pad ? "Tablet" : "Phone";
}

std::string text(const std::string& engineText)
{
    return command_text::fromEngine(engineText).value_or(std::string());
}

std::shared_ptr<VQDevice> deviceOf(const ccd::LinkedDeviceInfo& info)
{
    auto device = std::make_shared<VQDevice>();
    device->setIsDeviceLinked(true);
    // A missing status reads as one whose fields are all absent.
    const ccd::DeviceConnectionStatus& status = info.connection_status();
    device->setStandbySince(status.standby_since());
    device->setIsUpdating(status.updating());
    device->setConnectionState(status.has_state() ? static_cast<int32_t>(status.state()) : kOffline);
    const ccd::DeviceConnectionStatus& lan = info.lan_connection_status();
    device->setLanStandbySince(lan.standby_since());
    device->setIsLanUpdating(lan.updating());
    device->setLanConnectionState(lan.has_state() ? static_cast<int32_t>(lan.state()) : kOffline);
    // The device's own answer, not the mere presence of one.
    device->setIsMediaServer(info.has_feature_media_server_capable() && info.feature_media_server_capable());
    device->setDeviceClass(text(info.device_class()));
    device->setDeviceName(text(info.device_name()));
    device->setDeviceId(info.device_id());
    device->setProtocolVersion(text(info.protocol_version()));
    device->setIsOrvo(info.is_orvo());
    device->setIsStorageNode(info.is_storage_node());
    return device;
}

} // namespace

int32_t YUBCCDICommander::linkDeviceForUser(uint64_t userId)
{
    YUBLOG("linkDeviceForUser: %llu", command_text::ull(userId));
    if (userId == 0) {
        YUBLOG("Error! userId is required");
        return kErrorParameter;
    }
    fw::ui::Device& current = fw::ui::Device::currentDevice();
    ccd::LinkDeviceInput input;
    input.set_user_id(userId);
    input.set_device_name(current.name());
    input.set_device_class(deviceClassOf(current.model()));
    input.set_is_orvo(false);
    input.set_has_camera(current.isCameraAvailable());
    EngineNone none;
    return port_->CCDILinkDevice(input, &none);
}

int32_t YUBCCDICommander::unlinkDevice(uint64_t deviceId, uint64_t userId)
{
    YUBLOG("unlinkDevice: %llu forUser: %llu", command_text::ull(deviceId), command_text::ull(userId));
    if (userId == 0) {
        YUBLOG("Error! userId is required.");
        return kErrorParameter;
    }
    ccd::UnlinkDeviceInput input;
    input.set_user_id(userId);
    if (deviceId != 0) {
        input.set_device_id(deviceId);
    }
    EngineNone none;
    const int32_t code = port_->CCDIUnlinkDevice(input, &none);
    if (code != 0) {
        YUBLOG("Error! Fail to unlink device.");
    } else {
        YUBLOG("UnlinkDevice success!");
    }
    return code;
}

int32_t YUBCCDICommander::getLinkedDevices(std::shared_ptr<const DeviceList>* devices, bool cache)
{
    YUBLOG("Begin getLinkedDevices withCache:%s", command_text::yesNo(cache));
    ccd::ListLinkedDevicesInput input;
    input.set_user_id(currentUserId());
    input.set_only_use_cache(cache);
    input.set_storage_nodes_only(false);
    ccd::ListLinkedDevicesOutput output;
    const int32_t code = port_->CCDIListLinkedDevices(input, &output);
    if (code != 0) {
        YUBLOG("End getLinkedDevices -- FAIL! Error Code: %li", static_cast<long>(code));
        return code;
    }
    YUBLOG("Get linked devices size: %i", output.linked_devices_size());
    auto list = std::make_shared<DeviceList>();
    list->reserve(static_cast<size_t>(output.linked_devices_size()));
    for (const ccd::LinkedDeviceInfo& info : output.linked_devices()) {
        list->push_back(deviceOf(info));
    }
    if (devices != nullptr) {
        *devices = std::move(list);
    }
    return 0;
}
