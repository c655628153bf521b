// The set-up after sign-in, the cloud PC's protocol check and the sync
// status queries.
#include "client_log.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"

namespace {

constexpr int32_t kErrorCloudPcTooOld = -104;
constexpr int32_t kErrorNoMediaServer = -105;

bool hasMediaServer(int32_t serviceType)
{
    return serviceType >= 1 && serviceType <= 3;
}

void postSetupComplete(int32_t result)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(
        VQNotificationCCDSetupComplete, nullptr, fw::Dictionary{{"ResultErrorCode", fw::Value(result)}});
}

} // namespace

int32_t VQCCDManager::setupConfigWithCache(bool cache)
{
    if (!isCCDStarted()) {
        YUBLOG("ccd is not started.");
        const int32_t restart = startCCD();
        YUBLOG("ccd restart result: %li", static_cast<long>(restart));
    }
    if (!isAccountExists()) {
        YUBLOG("Error! No account found. Please signin before setupConfig.");
        postSetupComplete(kErrorMissingArgument);
        return kErrorMissingArgument;
    }
    updateLocalDevice();
    updateHttpInfo();
    updateDatasetsWithCache(cache);
    const uint64_t deviceEvents = deviceEventsSeen();
    const int32_t deviceCode = updateDevicesWithCache(false);
    if (deviceCode != 0) {
        setIsCCDSetupComplete(true);
        YUBLOG("fail to update devices. error code: %li", static_cast<long>(deviceCode));
        postSetupComplete(deviceCode);
        return deviceCode;
    }

    const int32_t type = serviceType();
    int32_t result = 0;
    if (hasMediaServer(type)) {
        // The engine's sync state goes into a copy of this device's record,
        // installed whole.
        changeLocalDevice([this, cache, &result](const std::shared_ptr<VQDevice>& local) {
            result = ccdiCommander_->getSyncState(local, cache);
        });
        if (type == 1) {
            ccdiCommander_->setVistrelEnabled(true);
        }
    } else if (type == 0 && isOldDocsApi()) {
        YUBLOG("Old Docs in used. Need to get Root Dir");
        getRootDirForServiceType(0);
        if (const auto holders = docsDevices(); !holders || holders->empty()) {
            YUBLOG("The result of docs root is empty.");
        }
    }
    YUBLOG("setup complete, result: %li", static_cast<long>(result));
    if (result == 0) {
        setIsCCDSetupComplete(true);
        catchUpDeviceEventsSince(deviceEvents);
    }

    const auto server = mediaServer();
    if (hasMediaServer(type) && (!server || server->deviceId() == 0)) {
        YUBLOG("Error! No media server was found.");
        result = kErrorNoMediaServer;
        postSetupComplete(result);
    } else if (isCloudPCVersionValidWithCache(cache)) {
        postSetupComplete(result);
    } else {
        YUBLOG("Error! Cloud PC Version is too old.");
        result = kErrorCloudPcTooOld;
        postSetupComplete(result);
    }

    if (type == 0 && isAutoSyncEnabled()) {
        fw::dispatch::async(fw::dispatch::globalQueue(), [self = shared_from_this()] { self->refreshDocs(); });
    }
    return result;
}

bool VQCCDManager::isCloudPCVersionValidWithCache(bool cache)
{
    int64_t version = 2;
    const int32_t type = serviceType();
    if (hasMediaServer(type)) {
        if (const auto server = mediaServer(); server && server->deviceId() != 0) {
            version = fw::leadingInteger(server->protocolVersion());
        }
    } else if (type == 0 || (type >= 4 && type <= 7)) {
        std::shared_ptr<const VQDevice> cloudPc;
        {
            // The media-server flags go into copies of the records, installed
            // as a new list, so readers of the old list never see a change.
            std::lock_guard<std::recursive_mutex> guard(instanceLock_);
            const auto current = devices();
            auto copies = std::make_shared<DeviceList>();
            for (const auto& device : current ? *current : DeviceList()) {
                copies->push_back(copyDevice(*device));
            }
            if (!copies->empty()) {
                ccdiCommander_->updateMediaServerAccessEnableForDevices(*copies, cache);
                setDevices(copies);
            }
            cloudPc = cloudPcOf(*copies);
        }
        if (cloudPc) {
            version = fw::leadingInteger(cloudPc->protocolVersion());
        } else {
            YUBLOG("Cloud PC Not Found.");
        }
    }
    return version > 1;
}

std::shared_ptr<VQDevice> VQCCDManager::cloudPcOf(const DeviceList& devices)
{
    std::shared_ptr<VQDevice> found;
    for (const auto& device : devices) {
        const int64_t protocol = fw::leadingInteger(device->protocolVersion());
        if (protocol == 1 && device->isStorageNode()) {
            // A later candidate may still replace this one.
            found = device;
        } else if (protocol >= 2 && device->isMediaServer() && device->isStorageNode()) {
            return device;
        }
    }
    return found;
}

int32_t VQCCDManager::getSyncStatusForFeature(int32_t feature, bool cache, int32_t* errorCode)
{
    const int32_t status = ccdiCommander_->getSyncStatusForFeature(feature, cache, errorCode);
    YUBLOG("feature: %li, status: %li", static_cast<long>(feature), static_cast<long>(status));
    return status;
}

int32_t VQCCDManager::getSyncStatusForFeature(int32_t feature, bool cache)
{
    return getSyncStatusForFeature(feature, cache, nullptr);
}

int32_t VQCCDManager::getSyncSummary(fw::Dictionary* summary, int32_t feature, bool cache)
{
    return ccdiCommander_->getSyncSummary(summary, feature, cache);
}

int32_t VQCCDManager::getDatasetSyncSummary(fw::Dictionary* summary, int32_t datasetType)
{
    return ccdiCommander_->getDatasetSyncSummary(summary, datasetType);
}
