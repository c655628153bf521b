// The refresh of the user's linked devices and, by service type, of the
// media server or of the remote-file devices and the synced-folder server.
// Every record is finished before it is published; the lists and servers
// are then installed whole and stored.
#include "client_log.h"
#include "vq_ccd_manager.h"
#include "vq_dataset_names.h"
#include "yub_ccdi_commander.h"

namespace {

bool isDeviceDataset(const std::string& name)
{
    return name == vq_dataset_names::kDeviceStorage || name == vq_dataset_names::kVirtDrive;
}

} // namespace

int32_t VQCCDManager::updateDevicesWithCache(bool cache)
{
    const uint64_t generation = sessionGeneration_.load();
    std::lock_guard<std::recursive_mutex> guard(instanceLock_);
    std::shared_ptr<const DeviceList> linked;
    const int32_t code = ccdiCommander_->getLinkedDevices(&linked, cache);
    if (code != 0 || clearedSince(generation, "device")) {
        return code;
    }
    if (!linked) {
        linked = std::make_shared<const DeviceList>();
    }
    const int32_t type = serviceType();
    if (type >= 4 && type <= 7) {
        if (!isAutoSyncEnabled()) {
            YUBLOG("Power Mode is NoSync, not to refresh devices.");
            devices_.set(linked);
        } else {
            ccdiCommander_->updateRFAccessEnableForDevices(*linked, cache);
            const uint64_t archiveDevice = ccdiCommander_->archiveStorageDeviceId();
            DeviceList remote;
            std::shared_ptr<VQDevice> quillet;
            const auto owned = datasets();
            for (const auto& dataset : *owned) {
                const std::string& name = dataset->datasetName();
                if (isDeviceDataset(name)) {
                    for (const auto& device : *linked) {
                        if (device->deviceId() != dataset->clusterId()) {
                            continue;
                        }
                        device->setRfDatasetId(dataset->datasetId());
                        if (dataset->clusterId() == archiveDevice) {
                            quillet = device;
                        }
                        if (name == vq_dataset_names::kVirtDrive) {
                            device->setRfUploadPath("Mobile Uploads");
                        } else {
                            updateRfUploadPath(*device);
                        }
                        if (isSupportSourceDevice() && device->rfAccessEnabled()) {
                            remote.push_back(device);
                        }
                    }
                } else if (name == vq_dataset_names::kInternetClipboard && isSupportInternetClipboard()) {
                    remote.push_back(createFakeVQDeviceForInternetClipboardByDatasetId(dataset->datasetId()));
                }
            }
            if (isSupportQuillet() && quillet && quillet->rfAccessEnabled() && ccdiCommander_->isQuilletEnabled()) {
                remote.push_back(quilletPlaceholder(quillet.get()));
            }
            if (clearedSince(generation, "device")) {
                return code;
            }
            {
                std::lock_guard<std::recursive_mutex> listGuard(remoteDevicesLock_);
                remoteDevicesList_.set(std::make_shared<const DeviceList>(std::move(remote)));
            }
            devices_.set(linked);
            quilletServer_.set(std::move(quillet));
        }
    } else if (type >= 1 && type <= 3) {
        ccdiCommander_->updateMediaServerAccessEnableForDevices(*linked, cache);
        const std::shared_ptr<VQDevice> server = cloudPcOf(*linked);
        if (server) {
            if (const auto datasetId = lastDatasetOnCluster(server->deviceId())) {
                server->setRfDatasetId(datasetId);
            }
        } else {
            YUBLOG("No Cloud PC found. Set media server to nil.");
        }
        if (clearedSince(generation, "device")) {
            return code;
        }
        devices_.set(linked);
        mediaServer_.set(std::move(server));
    } else {
        devices_.set(linked);
    }
    storeDevices();
    return code;
}

bool VQCCDManager::clearedSince(uint64_t generation, const char* refresh) const
{
    if (sessionGeneration_.load() == generation) {
        return false;
    }
    YUBLOG("The user data was cleared during the %s refresh: its result is dropped.", refresh);
    return true;
}
