// The manager's answers to the engine's notifications and to reachability
// changes: each refreshes the model where needed, then re-posts the change
// as the manager's own notification.
#include "client_log.h"
#include "fw_date.h"
#include "fw_notification.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"

namespace {

constexpr const char* kNotSetUp = "CCD is not setup complete. Not to update.";

// A number entry of an event; a missing or non-numeric one counts as 0.
int64_t integerEntry(const fw::Dictionary& info, const char* key)
{
    const auto found = info.find(key);
    return found == info.end() ? 0 : found->second.asInt64().value_or(0);
}

uint64_t idEntry(const fw::Dictionary& info, const char* key)
{
    const auto found = info.find(key);
    return found == info.end() ? 0 : found->second.asUInt64().value_or(0);
}

// Logs the handler's name; then whether the set-up after sign-in has
// completed (logged when not: the event is dropped).
bool setUpComplete(const VQCCDManager& manager, const char* handler, int line)
{
    client_log::write(VQCCDManager::kLogClass, handler, line, "%s", handler);
    if (manager.isCCDSetupComplete()) {
        return true;
    }
    client_log::write(VQCCDManager::kLogClass, handler, line, "%s", kNotSetUp);
    return false;
}

void post(const char* name, const fw::Dictionary& info)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info);
}

} // namespace

void VQCCDManager::handleEngineNotification(const fw::Notification& notification)
{
    using Handler = void (VQCCDManager::*)(const fw::Notification&);
    struct Route {
        const char* name;
        Handler handler;
        bool device;
    };
    static constexpr Route kRoutes[] = {
        {VQNotificationStorageNodeChange, &VQCCDManager::handleStorageNodeChange, true},
        {VQNotificationDeviceConnectionChange, &VQCCDManager::handleDeviceConnectionChange, true},
        {VQNotificationNotUsedDeviceConnectionChange, &VQCCDManager::handleNotUsedDeviceConnectionChange, true},
        {VQNotificationDeviceInfoChange, &VQCCDManager::handleDeviceInfoChange, true},
        {VQNotificationNotUsedDeviceInfoChange, &VQCCDManager::handleNotUsedDeviceInfoChange, true},
        {VQNotificationEventQueueDestroyed, &VQCCDManager::handleEventQueueDestroyed, false},
        {VQNotificationDatasetContentChange, &VQCCDManager::handleDatasetContentChange, false},
        {VQNotificationDatasetChange, &VQCCDManager::handleDatasetChange, false},
        {VQNotificationPowerModeChange, &VQCCDManager::handlePowerModeChange, false},
        {VQNotificationSyncFeatureStatusChange, &VQCCDManager::handleSyncFeatureStatusChange, false},
        {VQNotificationEndpointMessage, &VQCCDManager::handleEndpointMessage, false},
    };
    for (const Route& route : kRoutes) {
        if (notification.name == route.name) {
            // Counted before the handler asks whether the set-up has
            // completed, so a set-up that completes later sees the count
            // of every event it may have missed.
            if (route.device) {
                deviceEventsSeen_.fetch_add(1);
            }
            (this->*route.handler)(notification);
            return;
        }
    }
}

// ---- devices ------------------------------------------------------------------------------------

void VQCCDManager::handleStorageNodeChange(const fw::Notification& notification)
{
    if (!setUpComplete(*this, __func__, __LINE__)) {
        return;
    }
    const int32_t type = serviceType();
    if (type >= 4 && type <= 7) {
        updateDatasetsWithCache(false);
    }
    updateDevicesWithCache(true);
    post(VQNotificationAllDeviceStatusChange, notification.userInfo);
    post(VQNotificationDeviceStatusChange, notification.userInfo);
}

fw::Dictionary VQCCDManager::refreshForConnectionChange(const fw::Notification& notification)
{
    updateDevicesWithCache(true);
    invalidateCloudPcDomainCache();
    fw::Dictionary info = notification.userInfo;
    const uint64_t deviceId = idEntry(info, "deviceId");
    const int64_t state = integerEntry(info, "state");
    if (state == 2) {
        // Ends the wake-ups waiting for exactly this device.
        signalDeviceOnline(deviceId);
    } else {
        YUBLOG("connection status %li", static_cast<long>(state));
    }
    if (const auto record = findDeviceByDeviceId(deviceId)) {
        info["device"] = fw::Value::object(record);
    } else {
        info.erase("device");
    }
    return info;
}

void VQCCDManager::handleDeviceConnectionChange(const fw::Notification& notification)
{
    if (!setUpComplete(*this, __func__, __LINE__)) {
        return;
    }
    fw::Dictionary info = refreshForConnectionChange(notification);
    post(VQNotificationAllDeviceChange, info);
    post(VQNotificationDeviceChange, info);
    const auto quillet = quilletServer();
    if (idEntry(info, "deviceId") == (quillet ? quillet->deviceId() : 0)) {
        info["device"] = fw::Value::object(createFakeVQDeviceForQuillet());
        post(VQNotificationDeviceChange, info);
    }
}

void VQCCDManager::handleNotUsedDeviceConnectionChange(const fw::Notification& notification)
{
    if (!setUpComplete(*this, __func__, __LINE__)) {
        return;
    }
    post(VQNotificationAllDeviceChange, refreshForConnectionChange(notification));
}

void VQCCDManager::handleDeviceInfoChange(const fw::Notification& notification)
{
    if (!setUpComplete(*this, __func__, __LINE__)) {
        return;
    }
    updateDevicesWithCache(true);
    post(VQNotificationAllDeviceStatusChange, notification.userInfo);
    post(VQNotificationDeviceStatusChange, notification.userInfo);
}

void VQCCDManager::handleNotUsedDeviceInfoChange(const fw::Notification& notification)
{
    if (!setUpComplete(*this, __func__, __LINE__)) {
        return;
    }
    updateDevicesWithCache(true);
    post(VQNotificationAllDeviceStatusChange, notification.userInfo);
}

void VQCCDManager::catchUpDeviceEventsSince(uint64_t seen)
{
    if (!isCCDSetupComplete() || deviceEventsSeen() == seen) {
        return;
    }
    YUBLOG("device events came during the set-up: the devices are read again");
    updateDevicesWithCache(true);
}

// ---- the queue, datasets, power mode, sync, endpoints -----------------------------------------

void VQCCDManager::handleEventQueueDestroyed(const fw::Notification&)
{
    YUBLOG("handleEventQueueDestroyed");
    ccdiCommander_->stopEventQueue();
    startEventLoop();
    // The events dropped with the old queue are gone: the model catches up
    // from the engine's cache once.
    if (isCCDSetupComplete()) {
        updateDatasetsWithCache(true);
        updateDevicesWithCache(true);
    }
}

void VQCCDManager::handleDatasetContentChange(const fw::Notification& notification)
{
    YUBLOG("handleDatasetContentChange");
    const int64_t type = integerEntry(notification.userInfo, "datasetType");
    YUBLOG("dataset type : %i", static_cast<int>(type));
    if (type == 1 && isAutoSyncEnabled()) {
        refreshDocs();
    }
}

void VQCCDManager::handleDatasetChange(const fw::Notification&)
{
    if (!setUpComplete(*this, __func__, __LINE__)) {
        return;
    }
    const bool wasEnabled = ccdiCommander_->isQuilletEnabled();
    const uint64_t wasStorage = ccdiCommander_->archiveStorageDeviceId();
    updateDatasetsWithCache(true);
    const bool enabled = ccdiCommander_->isQuilletEnabled();
    if (enabled == wasEnabled && ccdiCommander_->archiveStorageDeviceId() == wasStorage) {
        return;
    }
    updateDevicesWithCache(true);
    const fw::Dictionary info{{"changeType", fw::Value(enabled ? 3 : 2)},
                              {"deviceId", fw::Value(static_cast<unsigned long long>(quilletDatasetId()))}};
    post(VQNotificationAllDeviceStatusChange, info);
    post(VQNotificationDeviceStatusChange, info);
}

void VQCCDManager::handlePowerModeChange(const fw::Notification& notification)
{
    if (!setUpComplete(*this, __func__, __LINE__)) {
        return;
    }
    const auto found = notification.userInfo.find("powerMode");
    if (found == notification.userInfo.end()) {
        YUBLOG("Error. Event power mode change should contains new value of powerMode.");
        return;
    }
    const int32_t mode = found->second.intValue();
    // A copy with the new mode, installed whole; stored with the next
    // refresh of this device.
    changeLocalDevice([mode](const std::shared_ptr<VQDevice>& local) { local->setPowerMode(mode); });
    YUBLOG("Change power mode to be :%i", mode);
}

bool VQCCDManager::isSyncFeatureInUsed(int64_t feature) const
{
    switch (serviceType()) {
    case 1:
        return feature == 1 || feature == 2 || feature == 40 || feature == 60 || feature == 81 || feature == 82;
    case 2:
        return feature == 3 || feature == 4 || feature == 7;
    case 3:
        return feature == 5 || feature == 6;
    default:
        return false;
    }
}

void VQCCDManager::handleSyncFeatureStatusChange(const fw::Notification& notification)
{
    YUBLOG("handleSyncFeatureStatusChange");
    const int64_t feature = integerEntry(notification.userInfo, "syncFeature");
    const int64_t status = integerEntry(notification.userInfo, "VQFieldFeatureSyncStatus");
    YUBLOG("syncFeature : %li, syncStatus: %li", static_cast<long>(feature), static_cast<long>(status));
    if (!isSyncFeatureInUsed(feature)) {
        return;
    }
    if (status == 2) {
        post(VQNotificationPelnaRefreshStart, notification.userInfo);
        return;
    }
    fw::Dictionary info = notification.userInfo;
    if (status == 1) {
        info["RefreshTime"] = fw::Value(fw::Date::now().timeIntervalSince1970());
    }
    post(VQNotificationPelnaRefreshComplete, info);
}

void VQCCDManager::handleEndpointMessage(const fw::Notification& notification)
{
    YUBLOG("handleEndpointMessage");
    post(VQNotificationEndpointMessageReceived, notification.userInfo);
}

void VQCCDManager::handleNetworkChange(const fw::Notification&)
{
    YUBLOG("handleNetworkChange");
    invalidateCloudPcDomainCache();
    updateNetworkStatus();
}
