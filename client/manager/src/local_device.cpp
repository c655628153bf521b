// This phone's record as the engine sees it, with the name the user gave
// the phone, kept in the user defaults.
#include "client_log.h"
#include "fw_ui_application.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"

std::shared_ptr<VQDevice> VQCCDManager::copyDevice(const VQDevice& device)
{
    auto copy = std::make_shared<VQDevice>();
    copy->setConnectionState(device.connectionState());
    copy->setDeviceClass(device.deviceClass());
    copy->setDeviceId(device.deviceId());
    copy->setDeviceName(device.deviceName());
    copy->setHasCamera(device.hasCamera());
    copy->setIsOrvo(device.isOrvo());
    copy->setIsStorageNode(device.isStorageNode());
    copy->setIsUpdating(device.isUpdating());
    copy->setOsVersion(device.osVersion());
    copy->setProtocolVersion(device.protocolVersion());
    copy->setStandbySince(device.standbySince());
    copy->setDeviceLocale(device.deviceLocale());
    copy->setIsCameraRollUploadEnabled(device.isCameraRollUploadEnabled());
    copy->setIsDeviceLinked(device.isDeviceLinked());
    copy->setPlaylistPath(device.playlistPath());
    copy->setIsMediaServer(device.isMediaServer());
    copy->setRfDatasetId(device.rfDatasetId());
    copy->setRfUploadPath(device.rfUploadPath());
    copy->setRfAccessEnabled(device.rfAccessEnabled());
    copy->setPowerMode(device.powerMode());
    copy->setIsLanUpdating(device.isLanUpdating());
    copy->setLanStandbySince(device.lanStandbySince());
    copy->setLanConnectionState(device.lanConnectionState());
    return copy;
}

void VQCCDManager::updateLocalDevice()
{
    // Filled on a copy and installed whole: holders of the old record keep a
    // consistent one and read localDevice() again for the new.
    {
        std::lock_guard<std::mutex> guard(localDeviceLock_);
        const auto current = localDevice();
        auto device = current ? copyDevice(*current) : std::make_shared<VQDevice>();
        ccdiCommander_->getSystemState(device);
        ccdiCommander_->getSyncState(device, true);
        const std::string phoneName = fw::ui::Device::currentDevice().name();
        // A record without a name never equals the phone's.
        if (device->deviceName().empty() || device->deviceName() != phoneName) {
            if (ccdiCommander_->setMyDeviceName(phoneName) == 0) {
                device->setDeviceName(phoneName);
            }
        }
        YUBLOG("localDevice powerMode: %i", device->powerMode());
        localDevice_.set(std::move(device));
    }
    storeLocalDevice();
}

void VQCCDManager::changeLocalDevice(const std::function<void(const std::shared_ptr<VQDevice>&)>& change)
{
    std::lock_guard<std::mutex> guard(localDeviceLock_);
    const auto current = localDevice();
    auto device = current ? copyDevice(*current) : std::make_shared<VQDevice>();
    change(device);
    localDevice_.set(std::move(device));
}
