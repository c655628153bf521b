#include <cstring>
#include <set>

#include "cache_internal.h"
#include "ccd_error.h"
#include "ccd_types_util.h"
#include "ccd_util.h"
#include "esc_core.h"
#include "EventManagerPb.h"
#include "log.h"
#include "vpl_plat.h"
#include "vpl_time.h"
#include "vpl_trace.h"

using google::protobuf::RepeatedPtrField;
using rudiz::vsDirectory::DatasetDetail;
using rudiz::vsDirectory::DeviceInfo;
using rudiz::vsDirectory::UserStorage;

int cache_getDeviceGuid(uint64_t* guid)
{
    int rv = ESCore_GetDeviceGuid(guid);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "ESCore_GetDeviceGuid", rv);
    }
    return rv;
}

namespace {

bool localDeviceId(uint64_t* id)
{
    return cache_getDeviceGuid(id) == 0;
}

// A path that already holds the home marker would be expanded into another
// folder than the caller named.
bool holdsHomeMarker(const std::string& path)
{
    return path.compare(0, strlen(CCDT_VISTREL_PATH_MARKER), CCDT_VISTREL_PATH_MARKER) == 0;
}

int addDownloadDir(RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>* list, const std::string& path,
                   bool applyRemoteDeletions, uint32_t maxBytes, uint32_t maxFiles, uint32_t preserveFreeDiskPercentage,
                   uint64_t preserveFreeDiskSize)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    if (path.empty() || holdsHomeMarker(path)) {
        LOG_ERROR("Cannot set directory \"%s\"", path.c_str());
        return CCD_ERROR_PARAMETER;
    }
    std::string collapsed = CcdTypes_CollapsePath(path, get_vistrel_collapsible_path_prefix());
    ccd::CameraRollDownloadDirSpecInternal* dir = list->Add();
    dir->set_dir(collapsed);
    dir->set_max_size(maxBytes);
    dir->set_max_files(maxFiles);
    dir->set_preserve_free_disk_percentage(preserveFreeDiskPercentage);
    dir->set_preserve_free_disk_size(preserveFreeDiskSize);
    dir->set_dir_flag(applyRemoteDeletions);
    LOG_DEBUG("added %s as %s", path.c_str(), collapsed.c_str());
    return 0;
}

void expandPath(ccd::VistrelDir* entry, const std::string& home)
{
    entry->set_path(CcdTypes_ExpandPath(entry->path(), home));
}

void expandPath(ccd::CameraRollDownloadDirSpecInternal* entry, const std::string& home)
{
    entry->set_dir(CcdTypes_ExpandPath(entry->dir(), home));
}

template <typename T>
void appendExpanded(const RepeatedPtrField<T>& list, RepeatedPtrField<T>* out)
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    std::string home = get_vistrel_collapsible_path_prefix();
    for (const T& entry : list) {
        T* copy = out->Add();
        copy->CopyFrom(entry);
        expandPath(copy, home);
    }
}

void postEvent(ccd::CcdiEvent* event)
{
    EventManagerPb_AddEvent(event);
}

void postDeviceInfoChange(uint64_t deviceId, ccd::DeviceInfoChangeType_t type, const DeviceInfo& device,
                          bool withProtocolVersion)
{
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    ccd::EventDeviceInfoChange* change = event->mutable_device_info_change();
    change->set_device_id(deviceId);
    change->set_change_type(type);
    change->set_device_name(device.devicename());
    if (withProtocolVersion) {
        change->set_protocol_version(device.protocolversion());
    }
    postEvent(event);
}

void postStorageNodeChange(uint64_t deviceId, ccd::StorageNodeChangeType_t type)
{
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    event->mutable_storage_node_change()->set_device_id(deviceId);
    event->mutable_storage_node_change()->set_change_type(type);
    postEvent(event);
}

// Whether the fresh record changes anything the cache keeps of a device. A
// field the fresh record leaves out is not compared.
bool deviceUnchanged(const DeviceInfo& cached, const DeviceInfo& fresh)
{
#define SAME_IF_PRESENT(f) (!fresh.has_##f() || (cached.has_##f() && cached.f() == fresh.f()))
    return cached.devicename() == fresh.devicename() && cached.protocolversion() == fresh.protocolversion() &&
           SAME_IF_PRESENT(featuremediaservercapable) && SAME_IF_PRESENT(featurevirtdrivecapable) &&
           SAME_IF_PRESENT(featureremotefileaccesscapable) && SAME_IF_PRESENT(featurefsdatasettypecapable) &&
           SAME_IF_PRESENT(buildinfo) && SAME_IF_PRESENT(modelnumber) && SAME_IF_PRESENT(osversion);
#undef SAME_IF_PRESENT
}

void copyDeviceChanges(DeviceInfo* cached, const DeviceInfo& fresh)
{
    cached->set_devicename(fresh.devicename());
    cached->set_protocolversion(fresh.protocolversion());
#define COPY_IF_PRESENT(f)                                                                                             \
    if (fresh.has_##f()) {                                                                                             \
        cached->set_##f(fresh.f());                                                                                    \
    }
    COPY_IF_PRESENT(featuremediaservercapable)
    COPY_IF_PRESENT(featurevirtdrivecapable)
    COPY_IF_PRESENT(featureremotefileaccesscapable)
    COPY_IF_PRESENT(featurefsdatasettypecapable)
    COPY_IF_PRESENT(buildinfo)
    COPY_IF_PRESENT(modelnumber)
    COPY_IF_PRESENT(osversion)
#undef COPY_IF_PRESENT
}

} // namespace

std::string get_vistrel_collapsible_path_prefix(void)
{
    const char* home = nullptr;
    int rv = VPL_GetHomeDirectory(&home);
    if (rv < 0 || home == nullptr) {
        LOG_ERROR("Failed to get App home directory: %d", rv);
        return std::string();
    }
    return std::string(home);
}

CachePlayer::CachePlayer() = default;
CachePlayer::~CachePlayer() = default;

uint64_t CachePlayer::user_id() const
{
    return cachedData.summary().user_id();
}

const std::string& CachePlayer::username() const
{
    return cachedData.summary().username();
}

const std::string& CachePlayer::account_id() const
{
    return cachedData.summary().account_id();
}

int64_t CachePlayer::cluster_id() const
{
    return cachedData.summary().cluster_id();
}

const std::string& CachePlayer::app_id() const
{
    return cachedData.summary().app_id();
}

const ccd::CachedUserDetails& CachePlayer::details() const
{
    return cachedData.details();
}

bool CachePlayer::isLocalDeviceLinked() const
{
    LOG_DEBUG("isLocalDeviceLinked");
    uint64_t id = 0;
    return localDeviceId(&id) && Util_FindLinkedDevice(id, details().linked_devices()) != nullptr;
}

std::string CachePlayer::localDeviceName() const
{
    LOG_DEBUG("localDeviceName");
    uint64_t id = 0;
    if (!localDeviceId(&id)) {
        return std::string();
    }
    const DeviceInfo* device = Util_FindLinkedDevice(id, details().linked_devices());
    return device != nullptr ? device->devicename() : std::string();
}

bool CachePlayer::isLocalDeviceStorageNode() const
{
    LOG_DEBUG("isLocalDeviceStorageNode");
    uint64_t id = 0;
    return localDeviceId(&id) && Util_FindStorageNode(id, details().user_storage()) != nullptr;
}

int CachePlayer::add_camera_upload_dir(const std::string& path, int* index)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    *index = -1;
    if (path.empty()) {
        LOG_ERROR("Cannot set empty directory");
        return CCD_ERROR_PARAMETER;
    }
    if (holdsHomeMarker(path)) {
        LOG_ERROR("Cannot set directory \"%s\"", path.c_str());
        return CCD_ERROR_PARAMETER;
    }
    std::string home = get_vistrel_collapsible_path_prefix();
    int rv = CcdTypes_AddCameraUploadDir(cachedData.mutable_details(), path, home, index);
    if (rv == CCD_ERROR_ALREADY_PRESENT) {
        LOG_WARN("Already exists:%s at index:%d", path.c_str(), *index);
    } else if (rv == CCD_ERROR_LIMIT_REACHED) {
        LOG_ERROR("Maximum vistrel directories of %d reached, could not add %s", 6, path.c_str());
    } else if (rv == 0) {
        LOG_DEBUG("added %s as %s", path.c_str(), CcdTypes_CollapsePath(path, home).c_str());
    }
    return rv;
}

int CachePlayer::remove_camera_upload_dir(const std::string& path, int* index)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    int rv = CcdTypes_RemoveCameraUploadDir(cachedData.mutable_details(), path, get_vistrel_collapsible_path_prefix(),
                                            index);
    if (rv == 0) {
        LOG_INFO("Removing camera directory %s with index:%d", path.c_str(), *index);
    } else {
        LOG_WARN("Could not find %s to remove", path.c_str());
    }
    return rv;
}

int CachePlayer::clear_camera_upload_never_init(const std::string& path)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    int rv =
        CcdTypes_ClearCameraUploadNeverInit(cachedData.mutable_details(), path, get_vistrel_collapsible_path_prefix());
    if (rv != 0) {
        LOG_WARN("Clearing never_init of non-existent directory:%s", path.c_str());
    }
    return rv;
}

int CachePlayer::get_camera_upload_dir(const std::string& path, int* index, bool* neverInit) const
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    int rv = CcdTypes_GetCameraUploadDir(details(), path, get_vistrel_collapsible_path_prefix(), index, neverInit);
    if (rv != 0) {
        LOG_WARN("Camera upload dir does not exist:%s", path.c_str());
    }
    return rv;
}

void CachePlayer::get_camera_upload_dirs(RepeatedPtrField<ccd::VistrelDir>* out) const
{
    appendExpanded(details().camera_upload_dirs(), out);
}

void CachePlayer::get_camera_download_full_res_dirs(RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>* out) const
{
    appendExpanded(details().camera_download_full_res_dirs(), out);
}

void CachePlayer::get_camera_download_low_res_dirs(RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>* out) const
{
    appendExpanded(details().camera_download_low_res_dirs(), out);
}

void CachePlayer::get_camera_download_thumb_dirs(RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>* out) const
{
    appendExpanded(details().camera_download_thumb_dirs(), out);
}

int CachePlayer::add_camera_download_full_res_dir(const std::string& path, bool applyRemoteDeletions, uint32_t maxBytes,
                                                  uint32_t maxFiles, uint32_t preserveFreeDiskPercentage,
                                                  uint64_t preserveFreeDiskSize)
{
    return addDownloadDir(cachedData.mutable_details()->mutable_camera_download_full_res_dirs(), path,
                          applyRemoteDeletions, maxBytes, maxFiles, preserveFreeDiskPercentage, preserveFreeDiskSize);
}

int CachePlayer::add_camera_download_low_res_dir(const std::string& path, bool applyRemoteDeletions, uint32_t maxBytes,
                                                 uint32_t maxFiles, uint32_t preserveFreeDiskPercentage,
                                                 uint64_t preserveFreeDiskSize)
{
    return addDownloadDir(cachedData.mutable_details()->mutable_camera_download_low_res_dirs(), path,
                          applyRemoteDeletions, maxBytes, maxFiles, preserveFreeDiskPercentage, preserveFreeDiskSize);
}

int CachePlayer::add_camera_download_thumb_dir(const std::string& path, bool applyRemoteDeletions, uint32_t maxBytes,
                                               uint32_t maxFiles, uint32_t preserveFreeDiskPercentage,
                                               uint64_t preserveFreeDiskSize)
{
    return addDownloadDir(cachedData.mutable_details()->mutable_camera_download_thumb_dirs(), path,
                          applyRemoteDeletions, maxBytes, maxFiles, preserveFreeDiskPercentage, preserveFreeDiskSize);
}

const DatasetDetail* CachePlayer::cache_findDatasetById(uint64_t datasetId) const
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    for (const ccd::CachedDataset& d : details().datasets()) {
        if (d.details().datasetid() == datasetId) {
            return &d.details();
        }
    }
    return nullptr;
}

void CachePlayer::addUpdateWaiter(UpdateWaiter* waiter)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    waitersNew.push_back(waiter);
    next = VPLTime_GetMonotonicTime();
    max = next;
    wakeUpdaterThread();
}

void CachePlayer::moveWaiters()
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    LOG_DEBUG("Moving %lu records", (unsigned long)waitersNew.size());
    waitersInProgress.insert(waitersInProgress.end(), waitersNew.begin(), waitersNew.end());
    waitersNew.clear();
}

void CachePlayer::wakeupAndClearWaiters(int rv)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    LOG_DEBUG("Waking %lu threads with rv %d", (unsigned long)waitersInProgress.size(), rv);
    for (UpdateWaiter* w : waitersInProgress) {
        w->rv = rv;
        VPLSem_Post(&w->sem);
    }
    waitersInProgress.clear();
}

int CachePlayer::wakeUpdaterThread()
{
    CACHE_ASSERT(Cache_ThreadHasLock());
    if (updaterSem == nullptr) {
        return 0;
    }
    LOG_DEBUG("Waking updater thread");
    int rv = VPLSem_Post(updaterSem);
    LOG_DEBUG("Wake updater thread finished");
    return rv;
}

int CachePlayer::processUpdates(bool writeIfChanged, const RepeatedPtrField<DeviceInfo>& devices,
                                const RepeatedPtrField<DatasetDetail>& datasets,
                                const RepeatedPtrField<UserStorage>& storageNodes,
                                std::vector<uint64_t>& updatedDevices, std::vector<uint64_t>& removedNodes,
                                std::vector<uint64_t>& addedOrChangedNodes)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    ccd::CachedUserDetails* d = cachedData.mutable_details();
    bool changed = false;

    // 1. Devices already cached: updated or unlinked.
    RepeatedPtrField<DeviceInfo>* cachedDevices = d->mutable_linked_devices();
    for (int i = 0; i < cachedDevices->size();) {
        DeviceInfo* cached = cachedDevices->Mutable(i);
        const DeviceInfo* fresh = Util_FindLinkedDevice(cached->deviceid(), devices);
        if (fresh != nullptr) {
            if (!deviceUnchanged(*cached, *fresh)) {
                copyDeviceChanges(cached, *fresh);
                postDeviceInfoChange(cached->deviceid(), ccd::DEVICE_INFO_CHANGE_TYPE_UPDATED, *cached, true);
                updatedDevices.push_back(cached->deviceid());
                changed = true;
            }
            i++;
            continue;
        }
        postDeviceInfoChange(cached->deviceid(), ccd::DEVICE_INFO_CHANGE_TYPE_REMOVED, *cached, false);
        // The last device takes this place; the same index is looked at again.
        cachedDevices->SwapElements(i, cachedDevices->size() - 1);
        cachedDevices->RemoveLast();
        changed = true;
    }

    // 2. Newly linked devices.
    for (const DeviceInfo& fresh : devices) {
        if (Util_FindLinkedDevice(fresh.deviceid(), *cachedDevices) == nullptr) {
            cachedDevices->Add()->CopyFrom(fresh);
            postDeviceInfoChange(fresh.deviceid(), ccd::DEVICE_INFO_CHANGE_TYPE_ADDED, fresh, true);
            changed = true;
        }
    }

    // 3. Storage nodes.
    const RepeatedPtrField<UserStorage>& cachedNodes = d->user_storage();
    std::set<uint64_t> newOrDifferent;
    for (const UserStorage& fresh : storageNodes) {
        const UserStorage* cached = Util_FindStorageNode(fresh.storageclusterid(), cachedNodes);
        if (cached == nullptr || !Util_StorageNodeEquals(*cached, fresh)) {
            newOrDifferent.insert(fresh.storageclusterid());
        }
    }
    for (const UserStorage& cached : cachedNodes) {
        if (Util_FindStorageNode(cached.storageclusterid(), storageNodes) == nullptr) {
            postStorageNodeChange(cached.storageclusterid(), ccd::STORAGE_NODE_CHANGE_TYPE_REMOVED);
            removedNodes.push_back(cached.storageclusterid());
            changed = true;
        }
    }
    for (const UserStorage& fresh : storageNodes) {
        if (fresh.storagetype() != 1) {
            continue;
        }
        bool wasCached = Util_FindStorageNode(fresh.storageclusterid(), cachedNodes) != nullptr;
        if (wasCached && newOrDifferent.count(fresh.storageclusterid()) == 0) {
            continue;
        }
        postStorageNodeChange(fresh.storageclusterid(),
                              wasCached ? ccd::STORAGE_NODE_CHANGE_TYPE_UPDATED : ccd::STORAGE_NODE_CHANGE_TYPE_ADDED);
        addedOrChangedNodes.push_back(fresh.storageclusterid());
        changed = true;
    }
    d->mutable_user_storage()->CopyFrom(storageNodes);

    // 4. Subscriptions are not kept between refreshes.
    d->clear_subscriptions();

    // 5. Datasets: a change is a new count or a detail not seen before.
    std::set<std::string> oldHashes;
    for (const ccd::CachedDataset& cached : d->datasets()) {
        if (cached.has_details_hash()) {
            oldHashes.insert(cached.details_hash());
        }
    }
    bool datasetsChanged = false;
    if (d->datasets_size() != datasets.size()) {
        LOG_INFO("dataset size changed,%d to %d", d->datasets_size(), datasets.size());
        datasetsChanged = true;
    }
    d->clear_datasets();
    ccd::CcdiEvent* datasetEvent = new ccd::CcdiEvent();
    for (const DatasetDetail& fresh : datasets) {
        ccd::CachedDataset* entry = d->add_datasets();
        entry->mutable_details()->CopyFrom(fresh);
        std::string bytes = fresh.SerializePartialAsString();
        std::string hash;
        int rv = Util_CalcHash(bytes.data(), bytes.size(), hash);
        if (rv != 0) {
            LOG_ERROR("Util_CalcHash failed: %d", rv);
            hash.clear();
        }
        entry->set_details_hash(hash);
        datasetEvent->mutable_dataset_change()->add_dataset_id(fresh.datasetid());
        if (oldHashes.count(hash) == 0) {
            datasetsChanged = true;
        }
    }
    if (datasetsChanged) {
        postEvent(datasetEvent);
        changed = true;
    } else {
        delete datasetEvent;
    }

    if (writeIfChanged && changed) {
        int rv = writeCachedData(this, 0);
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "writeCachedData", rv);
        }
    }
    return 0;
}

int CachePlayer::loadCachedData(uint64_t userId)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    int rv = readCachedUserData(userId, cachedData.mutable_summary(), cachedData.mutable_details());
    if (rv < 0) {
        cachedData.Clear();
    }
    return rv;
}

void CachePlayer::clearRecord()
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    playerIndex = -1;
    activationId = 0;
    cachedData.Clear();
}
