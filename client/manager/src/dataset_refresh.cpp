// The refresh of the user's owned datasets and the two small rules the
// device refresh takes from it.
#include <algorithm>

#include "client_log.h"
#include "vq_ccd_manager.h"
#include "vq_dataset_names.h"
#include "yub_ccdi_commander.h"

void VQCCDManager::updateDatasetsWithCache(bool cache)
{
    const uint64_t generation = sessionGeneration_.load();
    std::lock_guard<std::recursive_mutex> guard(instanceLock_);
    const uint64_t userId = userAccount()->userId();
    std::shared_ptr<const DatasetList> listed;
    const int32_t code = ccdiCommander_->getOwnedDatasetsForUser(userId, &listed, cache);
    if (clearedSince(generation, "dataset")) {
        return;
    }
    if (code != 0) {
        YUBLOG("Fail to updateDatasets. error code: %li", static_cast<long>(code));
    } else if (listed) {
        datasets_.set(listed);
    }
    if (isSupportQuillet()) {
        quilletDatasetId_.store(ccdiCommander_->quilletDatasetId());
    }
    // Only a listing that answered can tell the dataset is missing: after a
    // failed one the dataset may well exist.
    if (code == 0 && isSupportInternetClipboard()) {
        const auto current = datasets();
        const bool listedClipboard =
            current && std::any_of(current->begin(), current->end(), [](const std::shared_ptr<VQDataset>& dataset) {
                return dataset->datasetName() == vq_dataset_names::kInternetClipboard;
            });
        if (!listedClipboard) {
            const int32_t added = ccdiCommander_->addInternetClipboardDatasetForUser(userId);
            if (added != 0) {
                YUBLOG("Fail to addInternetClipboardDataset. error code: %li", static_cast<long>(added));
            }
        }
    }
    iotFilesDatasetId_.store(ccdiCommander_->iotFilesDatasetId());
    const int32_t type = serviceType();
    if (type == 1 || type == 2) {
        pelnaDatasetId_.store(ccdiCommander_->pelnaDatasetId());
    } else if (type == 0) {
        docsDatasetId_.store(ccdiCommander_->docsDatasetId());
    }
    storeDatasets();
}

void VQCCDManager::updateDatasetIdForMediaServer()
{
    std::lock_guard<std::recursive_mutex> guard(instanceLock_);
    const auto server = mediaServer();
    if (!server) {
        return;
    }
    const std::optional<uint64_t> datasetId = lastDatasetOnCluster(server->deviceId());
    if (!datasetId) {
        return;
    }
    auto updated = copyDevice(*server);
    updated->setRfDatasetId(datasetId);
    mediaServer_.set(std::move(updated));
}

std::optional<uint64_t> VQCCDManager::lastDatasetOnCluster(uint64_t deviceId) const
{
    std::optional<uint64_t> datasetId;
    const auto list = datasets();
    for (const auto& dataset : *list) {
        if (dataset->clusterId() == deviceId) {
            datasetId = dataset->datasetId();
        }
    }
    return datasetId;
}

void VQCCDManager::updateRfUploadPath(VQDevice& device)
{
    device.setRfUploadPath("[USERPROFILE]/Mobile Uploads");
}
