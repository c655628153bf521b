// Lookups in the device list, the infrastructure connection of this phone,
// the placeholder devices of cloud datasets and the certificate alert.
#include "client_log.h"
#include "fw_ui_application.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"

namespace {

constexpr const char* kStringTable = "YubSdk";

std::string localized(const char* key)
{
    return YUBBundle::bundle()->localizedString(key, kStringTable);
}

} // namespace

std::shared_ptr<VQDevice> VQCCDManager::findDeviceByDeviceId(uint64_t deviceId) const
{
    const auto list = devices();
    if (!list) {
        return nullptr;
    }
    for (const auto& device : *list) {
        if (device->deviceId() == deviceId) {
            return device;
        }
    }
    return nullptr;
}

int32_t VQCCDManager::getDeviceConnectionState(uint64_t deviceId) const
{
    const auto device = findDeviceByDeviceId(deviceId);
    return device ? device->connectionState() : 1;
}

bool VQCCDManager::isInfraConnected()
{
    // The command layer answers the state only with code 0; anything else
    // counts as offline.
    int32_t state = 1;
    const auto local = copyDevice(*localDevice());
    if (ccdiCommander_->getPersonalCloudState(local, &state) != 0) {
        state = 1;
    }
    return state == 2 || state == 3;
}

std::shared_ptr<VQDevice> VQCCDManager::createFakeVQDeviceForQuillet() const
{
    const auto server = quilletServer();
    return quilletPlaceholder(server.get());
}

std::shared_ptr<VQDevice> VQCCDManager::quilletPlaceholder(const VQDevice* server) const
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceName("Quillet");
    device->setDeviceClass("Quillet");
    const uint64_t datasetId = quilletDatasetId();
    device->setDeviceId(datasetId);
    device->setRfDatasetId(datasetId);
    if (server != nullptr) {
        device->setConnectionState(server->connectionState());
        device->setOsVersion(server->osVersion());
    }
    return device;
}

std::shared_ptr<VQDevice> VQCCDManager::createFakeVQDeviceForInternetClipboardByDatasetId(uint64_t datasetId)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceName("Internet Clipboard");
    device->setDeviceClass("Internet Clipboard");
    device->setDeviceId(datasetId);
    device->setRfDatasetId(datasetId);
    device->setConnectionState(2);
    return device;
}

void VQCCDManager::sslError()
{
    const std::weak_ptr<fw::ui::AlertViewDelegate> delegate = weak_from_this();
    auto alert = std::make_shared<fw::ui::AlertView>(localized("STRING_CORRECT_YOUR_TIME"),
                                                     localized("STRING_CORRECT_YOUR_TIME_MSG"), delegate,
                                                     localized("STRING_OK"), std::vector<std::string>{});
    alert->setTag(kSslErrorAlertTag);
    alert->show();
}

void VQCCDManager::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    alertView(alert, buttonIndex);
}

void VQCCDManager::alertView(fw::ui::AlertView& alert, int64_t)
{
    if (alert.tag() != kSslErrorAlertTag) {
        return;
    }
    YUBLOG("exit app");
    // The shutdown hooks stop the engine and write the defaults first; the
    // status tells the launcher the program did not end normally.
    fw::ui::Application::sharedApplication()->terminate(1);
}
