// The datasets the user owns: listing them (which also finds the datasets
// the client works with), adding the internet clipboard, deleting one.
#include <string>

#include "client_log.h"
#include "command_text.h"
#include "vq_dataset_names.h"
#include "yub_ccdi_commander.h"

namespace {

constexpr int32_t kQuilletDatasetType = 19;
constexpr int32_t kInternetClipboardType = 4;

// What one listing says about the datasets the client works with.
struct FoundDatasets {
    uint64_t pelna = 0;
    uint64_t docs = 0;
    uint64_t vistrel = 0;
    uint64_t rf = 0;
    uint64_t iotFiles = 0;
    uint64_t quillet = 0;
    uint64_t archiveStorageDevice = 0;
    bool quilletEnabled = false;
    std::optional<bool> oldDocsApi;
};

// The first row of the name table that matches applies.
void applyName(const VQDataset& dataset, FoundDatasets& found)
{
    namespace names = vq_dataset_names;
    const std::string& name = dataset.datasetName();
    const uint64_t id = dataset.datasetId();
    if (name == names::kMediaMetadata) {
        found.pelna = id;
    } else if (name == names::kOldDocs) {
        found.docs = id;
        found.oldDocsApi = true;
    } else if (name == names::kDocs) {
        found.docs = id;
        found.oldDocsApi = false;
    } else if (name == names::kVistrel) {
        found.vistrel = id;
    } else if (name == names::kDeviceStorage) {
        found.rf = id;
    } else if (name == names::kIotFiles) {
        found.iotFiles = id;
    }
}

std::shared_ptr<VQDataset> datasetOf(const rudiz::vsDirectory::DatasetDetail& detail)
{
    auto dataset = std::make_shared<VQDataset>();
    if (detail.has_contenttype()) {
        dataset->setContentType(command_text::fromEngine(detail.contenttype()).value_or(std::string()));
    }
    if (detail.has_datasetid()) {
        dataset->setDatasetId(detail.datasetid());
    }
    if (detail.has_datasetname()) {
        dataset->setDatasetName(command_text::fromEngine(detail.datasetname()).value_or(std::string()));
    }
    if (detail.has_datasettype()) {
        dataset->setDatasetType(static_cast<int32_t>(detail.datasettype()));
    }
    if (detail.has_clusterid()) {
        dataset->setClusterId(detail.clusterid());
    }
    return dataset;
}

} // namespace

int32_t YUBCCDICommander::getOwnedDatasetsForUser(uint64_t userId, std::shared_ptr<const DatasetList>* datasets,
                                                  bool cache)
{
    std::string listed = "(null)";
    if (datasets != nullptr && *datasets) {
        listed = "(" + std::to_string((*datasets)->size()) + " datasets)";
    }
    YUBLOG("getOwnedDatasetsForUser:%llu andSaveIn:%s withCache:%s", command_text::ull(userId), listed.c_str(),
           command_text::yesNo(cache));
    if (userId == 0) {
        YUBLOG("Error! userId and datasetList are required.");
        return kErrorParameter;
    }
    ccd::ListOwnedDatasetsInput input;
    input.set_user_id(userId);
    input.set_reserved_flag(true);
    input.set_only_use_cache(cache);
    ccd::ListOwnedDatasetsOutput output;
    const int32_t code = port_->CCDIListOwnedDatasets(input, &output);
    if (code != 0) {
        YUBLOG("Error: ListOwnedDatasets: %li", static_cast<long>(code));
        return code;
    }
    YUBLOG("ListOwnedDatasets success. Dataset size: %i", output.dataset_details_size());
    // Everything is found from this listing alone, then stored: an id the
    // listing lacks becomes 0, and one that stays never reads 0 meanwhile.
    FoundDatasets found;
    auto list = std::make_shared<DatasetList>();
    list->reserve(static_cast<size_t>(output.dataset_details_size()));
    for (const rudiz::vsDirectory::DatasetDetail& detail : output.dataset_details()) {
        auto dataset = datasetOf(detail);
        applyName(*dataset, found);
        if (dataset->datasetType() == kQuilletDatasetType) {
            found.quillet = dataset->datasetId();
            if (detail.archivestoragedeviceid_size() > 0) {
                YUBLOG("archivestoragedeviceid_size() > 0");
                found.archiveStorageDevice = detail.archivestoragedeviceid(0);
                YUBLOG("archiveStorageDeviceId = %llu", command_text::ull(found.archiveStorageDevice));
                found.quilletEnabled = true;
            } else {
                YUBLOG("archivestoragedeviceid_size() <= 0");
                found.quilletEnabled = false;
            }
        }
        list->push_back(std::move(dataset));
    }
    setPelnaDatasetId(found.pelna);
    setDocsDatasetId(found.docs);
    setVistrelDatasetId(found.vistrel);
    setRfDatasetId(found.rf);
    setIotFilesDatasetId(found.iotFiles);
    setQuilletDatasetId(found.quillet);
    setArchiveStorageDeviceId(found.archiveStorageDevice);
    setIsQuilletEnabled(found.quilletEnabled);
    if (found.oldDocsApi) {
        view_.setIsOldDocsApi(*found.oldDocsApi);
    }
    if (datasets != nullptr) {
        *datasets = std::move(list);
    }
    return 0;
}

int32_t YUBCCDICommander::addInternetClipboardDatasetForUser(uint64_t userId)
{
    ccd::AddDatasetInput input;
    input.set_user_id(userId);
    input.set_dataset_name(vq_dataset_names::kInternetClipboard);
    input.set_dataset_type(static_cast<ccd::NewDatasetType_t>(kInternetClipboardType));
    ccd::AddDatasetOutput output;
    const int32_t code = port_->CCDIAddDataset(input, &output);
    if (code != 0) {
        YUBLOG("Error: AddDataset: %li", static_cast<long>(code));
    } else {
        YUBLOG("AddDatasets success.");
    }
    return code;
}

int32_t YUBCCDICommander::deleteDataset(uint64_t datasetId, uint64_t userId)
{
    ccd::DeleteDatasetInput input;
    input.set_user_id(userId);
    input.set_dataset_id(datasetId);
    EngineNone none;
    const int32_t code = port_->CCDIDeleteDataset(input, &none);
    if (code != 0) {
        YUBLOG("Error: DeleteDataset: %li", static_cast<long>(code));
    } else {
        YUBLOG("DeleteDatasets success.");
    }
    return code;
}
