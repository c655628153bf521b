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

int32_t VQCCDManager::getMediaFile(std::optional<VQFile>* file, const std::optional<std::string>& path,
                                   const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->getMediaFile(file, path, device, error);
}

int32_t VQCCDManager::createMediaDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->createMediaDirectory(path, device, error);
}

fw::ErrorPtr VQCCDManager::getMediaAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId)
{
    return ccdlhCommander_->getMediaAsyncUploadProgress(progress, requestId);
}

fw::ErrorPtr VQCCDManager::cancelMediaAsyncUpload(int64_t requestId)
{
    return ccdlhCommander_->cancelMediaAsyncUpload(requestId);
}

int32_t VQCCDManager::readRemoteFilesFullAttributes(fw::Array& list, const std::optional<std::string>& path,
                                                    const VQDevice* device,
                                                    const std::optional<std::string>& condition,
                                                    const std::optional<std::string>& sortColumn, fw::ErrorPtr* error)
{
    return ccdlhCommander_->readRemoteFilesFullAttributes(list, path, device, condition, sortColumn, error);
}

int32_t VQCCDManager::readRemoteLibraries(std::vector<VQFile>& list, const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->readRemoteLibraries(list, device, error);
}

int32_t VQCCDManager::readRemoteDrive(std::vector<VQDrive>& list, const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->readRemoteDrive(list, device, error);
}

fw::ErrorPtr VQCCDManager::updateDevice(uint64_t deviceId, const std::optional<std::string>& deviceName)
{
    return ccdlhCommander_->updateDevice(deviceId, deviceName);
}

int32_t VQCCDManager::uploadRemoteFile(const std::string& localPath, const std::optional<std::string>& fileName,
                                       int64_t* requestId, const VQDevice* device, const std::string& folder,
                                       fw::ErrorPtr* error)
{
    return ccdlhCommander_->uploadRemoteFile(localPath, fileName, requestId, device, folder, error);
}

int32_t VQCCDManager::downloadRemoteFileToLocalFolder(const std::string& localFolder,
                                                      const std::optional<std::string>& fileName, int64_t* requestId,
                                                      const VQDevice* device, const std::string& path,
                                                      fw::ErrorPtr* error)
{
    return ccdlhCommander_->downloadRemoteFileToLocalFolder(localFolder, fileName, requestId, device, path, error);
}

int32_t VQCCDManager::transferRemoteFileFromDevice(const VQDevice* device, const std::string& operation,
                                                   int64_t* requestId, const std::string& destPath,
                                                   const std::string& sourcePath, fw::ErrorPtr* error)
{
    return ccdlhCommander_->transferRemoteFileFromDevice(device, operation, requestId, destPath, sourcePath, error);
}

int32_t VQCCDManager::listRemoteFileTransferRequest(fw::Array* requests, fw::ErrorPtr* error)
{
    return ccdlhCommander_->listRemoteFileTransferRequest(requests, error);
}

int32_t VQCCDManager::getAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId, fw::ErrorPtr* error)
{
    return ccdlhCommander_->getAsyncUploadProgress(progress, requestId, error);
}

int32_t VQCCDManager::cancelAsyncUpload(int64_t requestId, fw::ErrorPtr* error)
{
    return ccdlhCommander_->cancelAsyncUpload(requestId, error);
}

int32_t VQCCDManager::getRemoteFile(std::optional<VQFile>* file, const std::optional<std::string>& path,
                                    const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->getRemoteFile(file, path, device, error);
}

int32_t VQCCDManager::getRemoteFileMetadata(std::optional<fw::Dictionary>* metadata,
                                            const std::optional<std::string>& path, const VQDevice* device,
                                            fw::ErrorPtr* error)
{
    return ccdlhCommander_->getRemoteFileMetadata(metadata, path, device, error);
}

int32_t VQCCDManager::getRemoteDirectoryMetadata(std::optional<fw::Dictionary>* metadata,
                                                 const std::optional<std::string>& path, const VQDevice* device,
                                                 fw::ErrorPtr* error)
{
    return ccdlhCommander_->getRemoteDirectoryMetadata(metadata, path, device, error);
}

int32_t VQCCDManager::getRemoteDesktop(VQFile* file, const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->getRemoteDesktop(file, device, error);
}

int32_t VQCCDManager::setRemoteFilePermissionInDevice(const VQDevice* device, const std::string& path, bool readOnly,
                                                      bool hidden, bool system, bool archive, fw::ErrorPtr* error)
{
    return ccdlhCommander_->setRemoteFilePermissionInDevice(device, path, readOnly, hidden, system, archive, error);
}

int32_t VQCCDManager::createRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->createRemoteDirectory(path, device, error);
}

int32_t VQCCDManager::deleteRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->deleteRemoteDirectory(path, device, error);
}

int32_t VQCCDManager::copyRemoteDirectory(const std::string& newPath, const std::string& sourcePath,
                                          const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->copyRemoteDirectory(newPath, sourcePath, device, error);
}

int32_t VQCCDManager::moveRemoteDirectory(const std::string& newPath, const std::string& sourcePath,
                                          const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->moveRemoteDirectory(newPath, sourcePath, device, error);
}

int32_t VQCCDManager::deleteRemoteFile(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->deleteRemoteFile(path, device, error);
}

int32_t VQCCDManager::copyRemoteFile(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                                     fw::ErrorPtr* error)
{
    return ccdlhCommander_->copyRemoteFile(newPath, sourcePath, device, error);
}

int32_t VQCCDManager::moveRemoteFile(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                                     fw::ErrorPtr* error)
{
    return ccdlhCommander_->moveRemoteFile(newPath, sourcePath, device, error);
}

int32_t VQCCDManager::startSearchString(const std::optional<std::string>& searchString,
                                        std::optional<fw::Value>* searchQueueId, const VQDevice* device,
                                        const std::optional<std::string>& folder, bool disableIndex, bool recursive,
                                        fw::ErrorPtr* error)
{
    return ccdlhCommander_->startSearchString(searchString, searchQueueId, device, folder, disableIndex, recursive,
                                              error);
}

int32_t VQCCDManager::getSearchResult(std::vector<VQFile>* results, const std::optional<fw::Value>& searchQueueId,
                                      bool* ongoing, const VQDevice* device, int64_t startIndex, int64_t maxPageSize,
                                      fw::ErrorPtr* error)
{
    return ccdlhCommander_->getSearchResult(results, searchQueueId, ongoing, device, startIndex, maxPageSize, error);
}

int32_t VQCCDManager::getSearchResultFullAttributes(fw::Array* results, const std::optional<fw::Value>& searchQueueId,
                                                    int64_t* numberReturned, bool* ongoing, const VQDevice* device,
                                                    int64_t startIndex, int64_t maxPageSize, fw::ErrorPtr* error)
{
    return ccdlhCommander_->getSearchResultFullAttributes(results, searchQueueId, numberReturned, ongoing, device,
                                                          startIndex, maxPageSize, error);
}

int32_t VQCCDManager::cancelSearchForSearchQueueId(const std::optional<fw::Value>& searchQueueId,
                                                   const VQDevice* device, fw::ErrorPtr* error)
{
    return ccdlhCommander_->cancelSearchForSearchQueueId(searchQueueId, device, error);
}

bool VQCCDManager::executeRemoteProcessInDevice(const VQDevice& device, const std::string& applicationName,
                                                const std::string& applicationKey, const std::string& minimumVersion,
                                                const std::optional<std::string>& parameters,
                                                std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    return ccdlhCommander_->executeRemoteProcessInDevice(device, applicationName, applicationKey, minimumVersion,
                                                         parameters, result, error);
}

int32_t VQCCDManager::getLinkedDevices(std::shared_ptr<const DeviceList>* devices, bool cache)
{
    return ccdiCommander_->getLinkedDevices(devices, cache);
}

int32_t VQCCDManager::deleteDataset(uint64_t datasetId, uint64_t userId)
{
    return ccdiCommander_->deleteDataset(datasetId, userId);
}
