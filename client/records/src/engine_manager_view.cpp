/*
 * Implements the one-shot manual-login flag and the device lookup. Setting arms the flag, and the
 * first matching take disarms it; test and clearing share one lock, so two threads cannot both
 * take it.
 */
#include "engine_manager_view.h"

bool ManualLoginFlag::isSet() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return set_;
}

void ManualLoginFlag::set(bool manual, std::optional<uint64_t> forUser)
{
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = manual;
    forUser_ = manual ? forUser : std::nullopt;
}

bool ManualLoginFlag::take(uint64_t userId)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Armed for user 7, take(8) fails here and the flag stays for 7; armed for no user, take(8)
    // passes.
    if (!set_ || (forUser_ && *forUser_ != userId)) {
        return false;
    }
    set_ = false;
    forUser_.reset();
    return true;
}

std::shared_ptr<VQDevice> EngineManagerView::getVQDeviceFromDriveId(uint64_t driveId) const
{
    std::shared_ptr<VQDevice> found;
    withRemoteDevices([&](const DeviceList& devices) {
        for (const std::shared_ptr<VQDevice>& device : devices) {
            if (device && device->deviceId() == driveId) {
                found = device;
                // Leaves the lambda only; the shared pointer keeps the device alive after the
                // list's lock is released.
                return;
            }
        }
    });
    return found;
}
