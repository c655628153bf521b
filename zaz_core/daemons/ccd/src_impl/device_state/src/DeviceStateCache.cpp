#include "DeviceStateCache.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "EventManagerPb.h"
#include "ans_connection.h"
#include "ccd_util.h"
#include "iot_notifier.h"
#include "log.h"
#include "vpl_th.h"

namespace {

struct DeviceStateEntry {
    uint64_t deviceId;
    ccd::DeviceConnectionStatus status;
    std::string deviceName;
    bool isStorageNode;
};

// All guarded by s_mutex (recursive: Clear reports the local state under it).
VPLMutex__t s_mutex;
// At most one entry per device. Insertion order, except that a removal moves
// the last entry into the freed slot.
std::vector<DeviceStateEntry> s_devices;
// The status of every device without an entry: offline, not current.
ccd::DeviceConnectionStatus s_defaultStatus;
// The latest report of each device the list does not hold yet (the report
// can come before the list has caught up with a newly linked device): its
// entry starts from it instead of the default. Bounded; the oldest
// reported device goes first.
constexpr size_t kMaxUnlistedReports = 64;
std::vector<std::pair<uint64_t, ccd::DeviceConnectionStatus>> s_unlisted;
uint64_t s_localDeviceId = 0;
ccd::DeviceConnectionStatus s_localStatus;
// The local state once more, for the readers that take no lock.
std::atomic<int> s_localState{ccd::DEVICE_CONNECTION_STATE_OFFLINE};

// The event manager takes ownership of the event.
void postConnectionChange(uint64_t deviceId, const ccd::DeviceConnectionStatus& status)
{
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    ccd::EventDeviceConnectionChange* change = event->mutable_device_connection_change();
    change->set_device_id(deviceId);
    change->mutable_status()->CopyFrom(status);
    EventManagerPb_AddEvent(event);
}

DeviceStateEntry* findEntry(uint64_t deviceId)
{
    for (DeviceStateEntry& entry : s_devices) {
        if (entry.deviceId == deviceId) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

int DeviceStateCache_Init(void)
{
    s_defaultStatus.Clear();
    s_defaultStatus.set_state(ccd::DEVICE_CONNECTION_STATE_OFFLINE);
    s_defaultStatus.set_updating(true);
    s_localStatus.Clear();
    s_localStatus.set_state(ccd::DEVICE_CONNECTION_STATE_OFFLINE);
    s_localState = ccd::DEVICE_CONNECTION_STATE_OFFLINE;
    s_localDeviceId = 0;
    s_devices.clear();
    s_unlisted.clear();
    return VPLMutex_Init(&s_mutex);
}

void DeviceStateCache_Shutdown(void)
{
    s_devices.clear();
    s_devices.shrink_to_fit();
    s_unlisted.clear();
    VPLMutex_Destroy(&s_mutex);
}

void DeviceStateCache_SetLocalDeviceId(uint64_t deviceId)
{
    MutexAutoLock lock(&s_mutex);
    s_localDeviceId = deviceId;
}

void DeviceStateCache_UpdateLocalDeviceState(int state)
{
    // The enum only holds 1 to 3; anything else is a caller's mistake that
    // must not reach the message (or end the process).
    if (!ccd::DeviceConnectionState_t_IsValid(state)) {
        LOG_ERROR("Invalid local device state %d", state);
        return;
    }
    MutexAutoLock lock(&s_mutex);
    s_localStatus.set_state(static_cast<ccd::DeviceConnectionState_t>(state));
    s_localState = state;
    postConnectionChange(s_localDeviceId, s_localStatus);
}

int DeviceStateCache_GetLocalDeviceState(void)
{
    return s_localState.load();
}

void DeviceStateCache_GetDeviceConnectionStatus(ccd::DeviceConnectionStatus* status, uint64_t deviceId)
{
    MutexAutoLock lock(&s_mutex);
    if (deviceId == s_localDeviceId) {
        status->CopyFrom(s_localStatus);
        return;
    }
    const DeviceStateEntry* entry = findEntry(deviceId);
    status->CopyFrom(entry != nullptr ? entry->status : s_defaultStatus);
}

void DeviceStateCache_UpdateDeviceStatus(uint64_t deviceId, const ccd::DeviceConnectionStatus& status)
{
    MutexAutoLock lock(&s_mutex);
    DeviceStateEntry* entry = findEntry(deviceId);
    if (entry != nullptr) {
        entry->status.CopyFrom(status);
    }
    if (deviceId == s_localDeviceId) {
        LOG_INFO("Got a normal device status update for the local device");
        return;
    }
    // Also for a device without an entry: the report may come before the
    // list has caught up with a newly linked device. It is kept for the
    // entry the list then gives the device.
    if (entry == nullptr) {
        std::erase_if(s_unlisted, [deviceId](const auto& kept) { return kept.first == deviceId; });
        if (s_unlisted.size() >= kMaxUnlistedReports) {
            s_unlisted.erase(s_unlisted.begin());
        }
        s_unlisted.emplace_back(deviceId, status);
    }
    postConnectionChange(deviceId, status);
    // Lock order: this module's mutex, then the notifier's.
    IotNotifier_Get().AddNotice_DeviceStatus(deviceId, static_cast<uint32_t>(status.state()));
}

void DeviceStateCache_UpdateList(uint64_t /*userId*/,
                                 const google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo>& devices,
                                 const google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage>& nodes)
{
    bool listChanged = false;
    std::vector<uint64_t> watched;
    {
        MutexAutoLock lock(&s_mutex);
        for (size_t i = 0; i < s_devices.size();) {
            if (Util_FindLinkedDevice(s_devices[i].deviceId, devices) == nullptr) {
                LOG_INFO("Removing device %llu from cache", static_cast<unsigned long long>(s_devices[i].deviceId));
                if (i + 1 != s_devices.size()) {
                    s_devices[i] = std::move(s_devices.back());
                }
                s_devices.pop_back();
                listChanged = true;
                continue; // the moved entry is examined in this slot
            }
            i++;
        }
        for (const rudiz::vsDirectory::DeviceInfo& device : devices) {
            const bool isStorageNode = Util_FindStorageNode(device.deviceid(), nodes) != nullptr;
            DeviceStateEntry* entry = findEntry(device.deviceid());
            if (entry == nullptr) {
                ccd::DeviceConnectionStatus first = s_defaultStatus;
                auto kept = std::find_if(s_unlisted.begin(), s_unlisted.end(),
                                         [&device](const auto& report) { return report.first == device.deviceid(); });
                if (kept != s_unlisted.end()) {
                    first.CopyFrom(kept->second);
                    s_unlisted.erase(kept);
                }
                s_devices.push_back({device.deviceid(), first, device.devicename(), isStorageNode});
                LOG_INFO("Adding device %llu (%s) (%s storageNode) to cache",
                         static_cast<unsigned long long>(device.deviceid()), device.devicename().c_str(),
                         isStorageNode ? "is" : "not");
                listChanged = true;
                continue;
            }
            if (entry->deviceName != device.devicename()) {
                LOG_INFO("Changing device %llu name from \"%s\" to \"%s\"",
                         static_cast<unsigned long long>(device.deviceid()), entry->deviceName.c_str(),
                         device.devicename().c_str());
                entry->deviceName = device.devicename();
            }
            if (entry->isStorageNode != isStorageNode) {
                LOG_INFO("Changing device %llu isStorageNode to %d", static_cast<unsigned long long>(device.deviceid()),
                         isStorageNode ? 1 : 0);
                entry->isStorageNode = isStorageNode;
            }
        }
        if (listChanged) {
            for (const DeviceStateEntry& entry : s_devices) {
                watched.push_back(entry.deviceId);
            }
        }
    }
    // Without the mutex: the notification connection takes locks of its own.
    if (listChanged && !ANSConn_UpdateListOfDevicesToWatch(watched)) {
        LOG_ERROR("Failed to update list of devices to watch!");
    }
}

void DeviceStateCache_GetStorageNodeInfos(google::protobuf::RepeatedPtrField<ccd::StorageNodeInfo>* out)
{
    MutexAutoLock lock(&s_mutex);
    for (const DeviceStateEntry& entry : s_devices) {
        if (!entry.isStorageNode) {
            continue;
        }
        ccd::StorageNodeInfo* info = out->Add();
        info->set_device_id(entry.deviceId);
        info->mutable_connection_status()->CopyFrom(entry.deviceId == s_localDeviceId ? s_localStatus : entry.status);
        if (!entry.deviceName.empty()) {
            info->set_device_name(entry.deviceName);
        }
    }
}

void DeviceStateCache_HandleAnsDisconnect(void)
{
    MutexAutoLock lock(&s_mutex);
    for (DeviceStateEntry& entry : s_devices) {
        entry.status.set_updating(true);
    }
    // Without the connection nothing kept is current either.
    s_unlisted.clear();
}

void DeviceStateCache_Clear(void)
{
    MutexAutoLock lock(&s_mutex);
    s_devices.clear();
    s_unlisted.clear();
    DeviceStateCache_UpdateLocalDeviceState(ccd::DEVICE_CONNECTION_STATE_OFFLINE);
}
