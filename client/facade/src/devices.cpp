// The user's linked devices in their public form, this device's id and name,
// and this device's push registration.
#include "client_log.h"
#include "facade_errors.h"
#include "vq_ccd_manager.h"
#include "vq_records.h"
#include "yub_client_manager.h"
#include "yub_error_manager.h"

namespace {

using facade_errors::kErrorUnspecified;
constexpr int32_t kErrorServiceUnreachable = -9601;
// The push service's answer for a registration that no longer exists.
constexpr int64_t kRegistrationGone = 410;

} // namespace

int32_t YUBClientManager::mapVQDeviceConnectionStateToYUBDeviceStatus(int32_t state)
{
    return state >= 1 && state <= 3 ? state : 0;
}

std::optional<YUBClientManager::DeviceInfoList> YUBClientManager::getDevicesError(fw::ErrorPtr* error)
{
    if (auto refused = guard(Needs::signedIn, true)) {
        fw::setError(error, refused);
        return std::nullopt;
    }
    const auto manager = VQCCDManager::sharedCCDManager();
    manager->updateDatasetsWithCache(false);
    if (manager->updateDevicesWithCache(false) == kErrorServiceUnreachable) {
        manager->updateDevicesWithCache(true);
    }
    // The list is an immutable snapshot: no lock is needed to read it.
    DeviceInfoList list;
    if (const auto devices = manager->devices()) {
        for (const auto& device : *devices) {
            auto info = std::make_shared<YUBDeviceInfo>();
            info->setDeviceId(device->deviceId());
            info->setName(device->deviceName());
            info->setClassName(device->deviceClass());
            info->setStatus(mapVQDeviceConnectionStateToYUBDeviceStatus(device->connectionState()));
            info->setLanStatus(mapVQDeviceConnectionStateToYUBDeviceStatus(device->lanConnectionState()));
            list.push_back(std::move(info));
        }
    }
    fw::setError(error, nullptr);
    return list;
}

uint64_t YUBClientManager::getDeviceIdWithError(fw::ErrorPtr* error)
{
    if (auto refused = guard(Needs::signedIn, true)) {
        fw::setError(error, refused);
        return 0;
    }
    const auto local = VQCCDManager::sharedCCDManager()->localDevice();
    return local ? local->deviceId() : 0;
}

fw::ErrorPtr YUBClientManager::updateDevice(uint64_t deviceId, const std::optional<std::string>& deviceName)
{
    if (auto refused = guard(Needs::signedIn, deviceId != 0 && deviceName)) {
        return refused;
    }
    return VQCCDManager::sharedCCDManager()->updateDevice(deviceId, deviceName);
}

fw::ErrorPtr YUBClientManager::updateRegisterToken(const std::optional<std::string>& token,
                                                   const std::optional<std::string>& appName)
{
    if (auto refused = guard(Needs::signedIn, token && appName)) {
        return refused;
    }
    setPushRegistrationAppName(appName);
    const auto manager = VQCCDManager::sharedCCDManager();
    if (auto failed = manager->updateRegisterToken(token)) {
        return YUBErrorManager::errorWithError(failed);
    }
    // A new registration id; an answer without one is a failure too, so
    // that no registration is written under no id.
    const auto obtain = [&](std::string* registration) -> fw::ErrorPtr {
        fw::ErrorPtr failure;
        const auto id = manager->obtainRegistrationIdWithToken(*token, *appName, &failure);
        setPushRegistrationId(id);
        if (failure) {
            return YUBErrorManager::errorWithError(failure);
        }
        if (!id) {
            YUBLOG("the push service answered no registration id");
            return YUBErrorManager::errorWithErrorCode(kErrorUnspecified);
        }
        *registration = *id;
        return nullptr;
    };
    std::string registration;
    if (auto failed = obtain(&registration)) {
        return failed;
    }
    fw::ErrorPtr result = manager->upsertRegistrationId(registration, *token, *appName);
    if (result && result->code() == kRegistrationGone) {
        // Once more under a new id; a second 410 is the answer.
        if (auto failed = obtain(&registration)) {
            return failed;
        }
        result = manager->upsertRegistrationId(registration, *token, *appName);
    }
    return YUBErrorManager::errorWithError(result);
}

fw::ErrorPtr YUBClientManager::pushNotificationToAppName(const std::optional<std::string>& appName,
                                                         const std::optional<std::string>& account,
                                                         const std::optional<std::string>& message)
{
    // The application's name is a tag and a header: required as well.
    if (auto refused = guard(Needs::signedIn, appName && account && message)) {
        return refused;
    }
    return YUBErrorManager::errorWithError(
        VQCCDManager::sharedCCDManager()->pushNotificationToTargetTags({*account, *appName}, *message, *appName));
}
