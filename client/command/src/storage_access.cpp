// Which of the listed devices the user's storage nodes open to remote-file
// access, and which to media serving: one walk, two flags.
#include <string>

#include "client_log.h"
#include "command_text.h"
#include "yub_ccdi_commander.h"

struct YUBCCDICommander::StorageAccessTwin {
    bool (rudiz::vsDirectory::UserStorage::*has)() const;
    bool (rudiz::vsDirectory::UserStorage::*enabled)() const;
    void (*set)(VQDevice&, bool);
    bool (*get)(const VQDevice&);
    // The operation's name, which its lines carry.
    const char* name;
    // The media-server twin's lines differ in their wording.
    bool mediaServer;
};

namespace {

std::string describeDevices(const YUBCCDICommander::DeviceList& devices)
{
    std::string text = "(";
    for (const auto& device : devices) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += device ? device->deviceName() + " (" + std::to_string(device->deviceId()) + ")" : "(null)";
    }
    return text + ")";
}

} // namespace

int32_t YUBCCDICommander::updateStorageAccess(const StorageAccessTwin& twin, const DeviceList& devices, bool cache)
{
    ::client_log::write(kLogClass, twin.name, __LINE__, "%s(%li):%s withCache:%s", twin.name,
                        static_cast<long>(devices.size()), describeDevices(devices).c_str(),
                        command_text::yesNo(cache));
    if (devices.empty()) {
        ::client_log::write(kLogClass, twin.name, __LINE__, "devices should not be empty.");
        return kErrorParameter;
    }
    ccd::ListUserStorageInput input;
    input.set_user_id(currentUserId());
    input.set_only_use_cache(cache);
    ccd::ListUserStorageOutput output;
    const int32_t code = port_->CCDIListUserStorage(input, &output);
    if (code != 0) {
        ::client_log::write(kLogClass, twin.name, __LINE__, "Fail to listUserStorage. error code: %li",
                            static_cast<long>(code));
        return code;
    }
    ::client_log::write(kLogClass, twin.name, __LINE__, "ListUserStorage success. get user storage size : %i",
                        output.storage_size());
    for (const rudiz::vsDirectory::UserStorage& storage : output.storage()) {
        const uint64_t clusterId = storage.has_storageclusterid() ? storage.storageclusterid() : 0;
        const bool enabled = (storage.*twin.has)() && (storage.*twin.enabled)();
        for (const auto& device : devices) {
            if (!device) {
                continue;
            }
            ::client_log::write(kLogClass, twin.name, __LINE__,
                                twin.mediaServer ? "checking device: %s (%llu) userStorage cluster ID: %llu, media "
                                                   "server enabled status: %i"
                                                 : "checking device: %s (%llu). userStorage cluster ID: %llu, "
                                                   "enabled status: %i",
                                device->deviceName().c_str(), command_text::ull(device->deviceId()),
                                command_text::ull(clusterId), enabled ? 1 : 0);
            if (device->deviceId() == clusterId) {
                twin.set(*device, enabled);
                ::client_log::write(kLogClass, twin.name, __LINE__,
                                    twin.mediaServer ? "found device: %s, set mediaserver access enabled: %s"
                                                     : "found device: %s, set access enabled: %s",
                                    device->deviceName().c_str(), command_text::yesNo(twin.get(*device)));
                break;
            }
        }
    }
    return 0;
}

int32_t YUBCCDICommander::updateRFAccessEnableForDevices(const DeviceList& devices, bool cache)
{
    static const StorageAccessTwin twin{
        &rudiz::vsDirectory::UserStorage::has_featureremotefileaccessenabled,
        &rudiz::vsDirectory::UserStorage::featureremotefileaccessenabled,
        [](VQDevice& device, bool enabled) { device.setRfAccessEnabled(enabled); },
        [](const VQDevice& device) { return device.rfAccessEnabled(); },
        "updateRFAccessEnableForDevices",
        false,
    };
    return updateStorageAccess(twin, devices, cache);
}

int32_t YUBCCDICommander::updateMediaServerAccessEnableForDevices(const DeviceList& devices, bool cache)
{
    static const StorageAccessTwin twin{
        &rudiz::vsDirectory::UserStorage::has_featuremediaserverenabled,
        &rudiz::vsDirectory::UserStorage::featuremediaserverenabled,
        [](VQDevice& device, bool enabled) { device.setIsMediaServer(enabled); },
        [](const VQDevice& device) { return device.isMediaServer(); },
        "updateMediaServerAccessEnableForDevices",
        true,
    };
    return updateStorageAccess(twin, devices, cache);
}
