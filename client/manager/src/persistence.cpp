// The manager's model in the user defaults: stored after each refresh,
// restored at creation, removed at sign-out. Each value is one keyed archive;
// a missing, empty or damaged archive restores the member's empty value.
#include <mutex>

#include "client_log.h"
#include "fw_archive.h"
#include "fw_user_defaults.h"
#include "manager_keys.h"
#include "vq_ccd_manager.h"
#include "vq_dataset_names.h"
#include "yub_ccdi_commander.h"

namespace {

using DeviceList = EngineManagerView::DeviceList;
using DatasetList = VQCCDManager::DatasetList;

template <class List>
std::vector<fw::CodingPtr> codingList(const std::shared_ptr<const List>& list)
{
    std::vector<fw::CodingPtr> objects;
    if (list) {
        objects.assign(list->begin(), list->end());
    }
    return objects;
}

void setArchive(fw::UserDefaults& defaults, const char* key, const fw::Data& archive)
{
    defaults.setObject(fw::Value(archive), key);
}

template <class List>
std::vector<VQDevice::StoredForm> formsOf(const std::shared_ptr<const List>& list)
{
    std::vector<VQDevice::StoredForm> forms;
    if (list) {
        forms.reserve(list->size());
        for (const auto& device : *list) {
            forms.push_back(device->storedForm());
        }
    }
    return forms;
}

std::vector<VQDevice::StoredForm> formsOf(const std::shared_ptr<const VQDevice>& device)
{
    std::vector<VQDevice::StoredForm> forms;
    if (device) {
        forms.push_back(device->storedForm());
    }
    return forms;
}

std::optional<fw::KeyedUnarchiver::Root> readArchive(const fw::UserDefaults& defaults, const char* key)
{
    const auto data = defaults.dataForKey(key);
    if (!data) {
        return std::nullopt;
    }
    return fw::KeyedUnarchiver::unarchiveObjectWithData(*data);
}

// The stored list, when the key holds a list of records of that class only.
template <class Record>
std::optional<std::vector<std::shared_ptr<Record>>> readList(const fw::UserDefaults& defaults, const char* key)
{
    const auto root = readArchive(defaults, key);
    if (!root || !root->array) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<Record>> records;
    records.reserve(root->array->size());
    for (const fw::CodingPtr& object : *root->array) {
        auto record = std::dynamic_pointer_cast<Record>(object);
        if (!record) {
            return std::nullopt;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::shared_ptr<const VQDevice> readDevice(const fw::UserDefaults& defaults, const char* key)
{
    const auto root = readArchive(defaults, key);
    return root ? root->objectAs<VQDevice>() : nullptr;
}

} // namespace

void VQCCDManager::storeDatasets()
{
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    setArchive(*defaults, manager_keys::kDatasets, fw::KeyedArchiver::archivedDataWithRootObject(codingList(datasets())));
    defaults->synchronize();
}

void VQCCDManager::storeDevices()
{
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    // Archiving a hundred records costs far more than the refresh that found
    // them: an unchanged list is not archived again.
    const auto store = [&](const char* key, std::vector<VQDevice::StoredForm> forms, const auto& root) {
        const auto last = storedDevices_.find(key);
        if (last != storedDevices_.end() && last->second.forms == forms) {
            const auto held = defaults->objectForKey(key);
            if (held && *held == last->second.archive) {
                return;
            }
        }
        fw::Value archive(fw::KeyedArchiver::archivedDataWithRootObject(root));
        defaults->setObject(archive, key);
        storedDevices_[key] = StoredDevices{std::move(forms), std::move(archive)};
    };
    const auto devices = this->devices();
    store(manager_keys::kDevices, formsOf(devices), codingList(devices));
    const auto server = mediaServer();
    store(manager_keys::kMediaServer, formsOf(server), server);
    const auto quillet = quilletServer();
    store(manager_keys::kQuilletServer, formsOf(quillet), quillet);
    {
        std::lock_guard<std::recursive_mutex> guard(remoteDevicesLock_);
        const auto remote = remoteDevicesList();
        store(manager_keys::kRemoteDevices, formsOf(remote), codingList(remote));
    }
    defaults->synchronize();
}

void VQCCDManager::storeLocalDevice()
{
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    setArchive(*defaults, manager_keys::kLocalDevice, fw::KeyedArchiver::archivedDataWithRootObject(localDevice()));
    defaults->synchronize();
}

void VQCCDManager::restoreDatasets()
{
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    auto stored = readList<VQDataset>(*defaults, manager_keys::kDatasets);
    if (!stored) {
        YUBLOG("No stored datasets to restore.");
        datasets_.set(std::make_shared<const DatasetList>());
        return;
    }
    for (const auto& dataset : *stored) {
        const std::string name = dataset->datasetName();
        const uint64_t id = dataset->datasetId();
        if (name == vq_dataset_names::kDocs || name == vq_dataset_names::kOldDocs) {
            isOldDocsApi_.store(name == vq_dataset_names::kOldDocs);
            docsDatasetId_.store(id);
            ccdiCommander_->setDocsDatasetId(id);
        } else if (name == vq_dataset_names::kMediaMetadata) {
            // The listing's name of the media-metadata dataset.
            pelnaDatasetId_.store(id);
            ccdiCommander_->setPelnaDatasetId(id);
        }
        if (dataset->datasetType() == 19) {
            quilletDatasetId_.store(id);
            ccdiCommander_->setQuilletDatasetId(id);
        }
    }
    datasets_.set(std::make_shared<const DatasetList>(std::move(*stored)));
}

void VQCCDManager::restoreDevices()
{
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    auto stored = readList<VQDevice>(*defaults, manager_keys::kDevices);
    devices_.set(std::make_shared<const DeviceList>(stored ? std::move(*stored) : DeviceList{}));

    const auto orEmpty = [](std::shared_ptr<const VQDevice> device) {
        return device ? device : std::make_shared<const VQDevice>();
    };
    mediaServer_.set(orEmpty(readDevice(*defaults, manager_keys::kMediaServer)));
    quilletServer_.set(orEmpty(readDevice(*defaults, manager_keys::kQuilletServer)));
    localDevice_.set(orEmpty(readDevice(*defaults, manager_keys::kLocalDevice)));

    auto remote = readList<VQDevice>(*defaults, manager_keys::kRemoteDevices);
    std::lock_guard<std::recursive_mutex> guard(remoteDevicesLock_);
    remoteDevicesList_.set(std::make_shared<const DeviceList>(remote ? std::move(*remote) : DeviceList{}));
}

void VQCCDManager::clearUserDefaults()
{
    static constexpr const char* kKeys[] = {
        manager_keys::kAccountInfo,      manager_keys::kDatasets,          manager_keys::kDevices,
        manager_keys::kMediaServer,      manager_keys::kQuilletServer,     manager_keys::kRemoteDevices,
        manager_keys::kLocalDevice,      manager_keys::kDocsUpdatedTime,   manager_keys::kPelnaUpdatedTime,
        manager_keys::kVistrelUpdatedTime, manager_keys::kMusicPlaylist,   manager_keys::kAppWasLaunched,
        manager_keys::kUsePassCode,      manager_keys::kUseMobileNetwork,  manager_keys::kPassCode,
    };
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    for (const char* key : kKeys) {
        defaults->removeObjectForKey(key);
    }
    // At once: nothing else may write the defaults before the next user's
    // first store, and a kill meanwhile must not bring this user back.
    defaults->synchronize();
}
