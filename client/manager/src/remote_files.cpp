// Remote files of the linked devices: their URLs by drive id, the listing
// shortcuts, and the wake-up of a PC in standby.
#include <algorithm>

#include "client_log.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdlh_commander.h"

namespace {

constexpr double kWakeUpSeconds = 60.0;
constexpr int32_t kStateOffline = 1;
constexpr int32_t kStateOnline = 2;
constexpr int32_t kStateStandby = 3;

} // namespace

std::optional<fw::URL> VQCCDManager::getRemoteURLWithDriveId(const std::string& path, uint64_t driveId) const
{
    const auto target = getVQDeviceFromDriveId(driveId);
    if (!target) {
        YUBLOG("targetDevice = nil");
        return std::nullopt;
    }
    return getRemoteURL(path, target->rfDatasetId().value_or(0));
}

bool VQCCDManager::remoteWakeUpCloudPC(const VQDevice& device)
{
    const uint64_t deviceId = device.deviceId();
    YUBLOG("remoteWakeUpCloudPC deviceId = %llu", static_cast<unsigned long long>(deviceId));
    const int32_t state = device.connectionState();
    if (state == kStateOnline) {
        YUBLOG("deviceState online");
        return true;
    }
    if (state == kStateOffline) {
        YUBLOG("deviceState offline");
        return false;
    }
    if (state == kStateStandby) {
        YUBLOG("deviceState standby");
    }
    // Registered before the request goes out, so an online event that comes
    // before the wait begins is kept.
    WakeWaiter waiter{deviceId, false};
    {
        fw::Condition::Guard guard(wakeCondition_);
        wakeWaiters_.push_back(&waiter);
    }
    const auto unregister = [&] {
        fw::Condition::Guard guard(wakeCondition_);
        wakeWaiters_.erase(std::find(wakeWaiters_.begin(), wakeWaiters_.end(), &waiter));
    };
    if (ccdiCommander_->remoteWakeup(deviceId) != 0) {
        unregister();
        YUBLOG("ccd remoteWakeUpCloudPC failed ");
        return false;
    }
    const bool awake = wakeCondition_.waitFor(kWakeUpSeconds, [&] { return waiter.awake; });
    unregister();
    if (!awake) {
        YUBLOG("remoteWakeUpCloudPC failed after 60 seconds");
    }
    return awake;
}

void VQCCDManager::signalDeviceOnline(uint64_t deviceId)
{
    fw::Condition::Guard guard(wakeCondition_);
    for (WakeWaiter* waiter : wakeWaiters_) {
        if (waiter->deviceId == deviceId) {
            waiter->awake = true;
        }
    }
    wakeCondition_.broadcast();
}

int32_t VQCCDManager::readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path,
                                      const VQDevice* device, const std::optional<std::string>& condition,
                                      const std::optional<std::string>& sortColumn, fw::ErrorPtr* error)
{
    return ccdlhCommander_->readRemoteFiles(list, path, device, condition, sortColumn, error);
}

int32_t VQCCDManager::readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path,
                                      const VQDevice* device, fw::ErrorPtr* error)
{
    YUBLOG("readRemoteFiles");
    return readRemoteFiles(list, path, device, std::nullopt, std::nullopt, error);
}

int32_t VQCCDManager::readRemoteFilesFromDesktops(std::vector<VQFile>& list, const VQDevice* device,
                                                  const std::optional<std::string>& condition,
                                                  const std::optional<std::string>& sortColumn, fw::ErrorPtr* error)
{
    // The shared desktop's listing may fail; the user's own decides.
    readRemoteFiles(list, std::string("Public_Desktop"), device, condition, sortColumn, error);
    return readRemoteFiles(list, std::string("Desktop"), device, condition, sortColumn, error);
}
