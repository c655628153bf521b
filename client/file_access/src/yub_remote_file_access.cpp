#include "yub_remote_file_access.h"

#include "client_views.h"
#include "facade_checks.h"
#include "engine_manager_view.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_async_download_operation.h"
#include "yub_error_manager.h"
#include "yub_utility.h"
#include "fw_url.h"
#include "yub_remote_file_info.h"

using file_access::guard;
using file_access::kBadArgument;
using file_access::setErrorCode;
using file_access::settle;

namespace {

void setError(fw::ErrorPtr* slot, int64_t code)
{
    setErrorCode(slot, code);
}

const fw::Value* field(const fw::Dictionary& map, const char* key)
{
    const auto found = map.find(key);
    return found == map.end() || found->second.isNull() ? nullptr : &found->second;
}

std::string textOf(const fw::Dictionary& map, const char* key)
{
    const fw::Value* value = field(map, key);
    return value ? value->stringValue() : std::string();
}

int64_t timeOf(const fw::Dictionary& map, const char* key)
{
    const fw::Value* value = field(map, key);
    return value ? remoteTimeInSeconds(value->longLongValue()) : 0;
}

uint64_t sizeOf(const fw::Dictionary& map, const char* key)
{
    const fw::Value* value = field(map, key);
    return value ? value->unsignedLongLongValue() : 0;
}

bool flagOf(const fw::Dictionary& map, const char* key)
{
    const fw::Value* value = field(map, key);
    return value ? value->boolValue() : false;
}

// The four attribute flags of an entry.
template <typename Record>
void setAttributes(Record& record, const fw::Dictionary& map)
{
    record.setIsReadOnly(flagOf(map, "isReadOnly"));
    record.setIsHidden(flagOf(map, "isHidden"));
    record.setIsSystem(flagOf(map, "isSystem"));
    record.setIsArchive(flagOf(map, "isArchive"));
}

YUBFileInfo fileInfoOf(const fw::Dictionary& map)
{
    YUBFileInfo info;
    info.setName(textOf(map, "name"));
    info.setDisplayName(textOf(map, "displayName"));
    info.setType(textOf(map, "type"));
    info.setDriveType(textOf(map, "driveType"));
    info.setLastChanged(timeOf(map, "lastChanged"));
    info.setSize(sizeOf(map, "size"));
    setAttributes(info, map);
    if (info.type() == "shortcut") {
        info.setTargetPath(textOf(map, "target_path"));
        info.setTargetType(textOf(map, "target_type"));
    }
    return info;
}

YUBFileMetadata metadataOf(const fw::Dictionary& map)
{
    YUBFileMetadata metadata;
    metadata.setName(textOf(map, "name"));
    const fw::Value* revisions = field(map, "revisionList");
    if (revisions == nullptr) {
        metadata.setLastChanged(timeOf(map, "lastChanged"));
        metadata.setSize(sizeOf(map, "size"));
        setAttributes(metadata, map);
        return metadata;
    }
    if (const fw::Array* list = revisions->asArray()) {
        for (const fw::Value& revision : *list) {
            if (const fw::Dictionary* entry = revision.asDictionary()) {
                metadata.setLastChanged(timeOf(*entry, "lastChanged"));
                metadata.setSize(sizeOf(*entry, "size"));
            }
        }
    }
    return metadata;
}

// A path the caller gave, resolved; none for no path, which the service's
// client refuses.
std::optional<std::string> givenPath(const YUBResolvedDrive& drive, const std::string& path)
{
    return path.empty() ? std::nullopt : std::optional<std::string>(drive.path(path));
}

// The service's search id from the caller's text.
std::optional<fw::Value> searchQueueId(const std::string& searchId)
{
    const std::optional<uint64_t> number = YUBUtility::convertStringToNumber(searchId);
    return number ? std::optional<fw::Value>(fw::Value(*number)) : std::nullopt;
}

// A path on a drive as its folder and last component.
std::pair<std::string, std::string> splitLast(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

YUBRemoteFileAccess& YUBRemoteFileAccess::sharedInstance()
{
    static YUBRemoteFileAccess* const instance = new YUBRemoteFileAccess();
    return *instance;
}

YUBRemoteFileAccess::YUBRemoteFileAccess()
{
    queue_.setMaxConcurrentOperationCount(kMaxConcurrentTransfers);
}

std::optional<std::string> YUBRemoteFileAccess::downloadAsyncInDrive(
    uint64_t driveId, const std::string& destinationPath, const std::string& sourcePath, uint64_t startPosition,
    std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate, fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return std::nullopt;
    }
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    const YUBResolvedDrive drive = manager ? resolveDrive(*manager, driveId) : YUBResolvedDrive{};
    const std::optional<uint64_t> dataset = drive.device ? drive.device->rfDatasetId() : std::nullopt;
    if (!dataset || *dataset == 0) {
        // No device serves the drive: there is nothing to ask.
        setError(error, kBadArgument);
        return std::nullopt;
    }
    const std::string requestId = std::to_string(downloadRequestId_.fetch_add(1) + 1);
    auto operation = std::make_shared<YUBAsyncDownloadOperation>(requestId, std::move(delegate),
                                                                 drive.device->deviceId(), drive.path(sourcePath),
                                                                 destinationPath, startPosition, *dataset);
    operation->setSender(this);
    queue_.addOperation(operation);
    setError(error, 0);
    return requestId;
}

std::vector<std::shared_ptr<YUBAsyncOperation>> YUBRemoteFileAccess::transfers()
{
    std::vector<std::shared_ptr<YUBAsyncOperation>> found;
    for (const std::shared_ptr<fw::Operation>& operation : queue_.operations()) {
        if (auto transfer = std::dynamic_pointer_cast<YUBAsyncOperation>(operation)) {
            found.push_back(std::move(transfer));
        }
    }
    return found;
}

std::vector<YUBRequestInfo> YUBRemoteFileAccess::listAsyncTransferRequestInDrive(uint64_t driveId,
                                                                                 const std::string& operation,
                                                                                 fw::ErrorPtr* error)
{
    std::vector<YUBRequestInfo> list;
    if (!guard(error)) {
        return list;
    }
    for (const auto& transfer : transfers()) {
        if (transfer->getOperation() == operation && transfer->getDriveId() == driveId) {
            YUBRequestInfo info;
            info.setRequestId(transfer->getRequestId());
            info.setDriveId(driveId);
            info.setOperation(operation);
            info.setPath(transfer->getFilePath());
            list.push_back(std::move(info));
        }
    }
    setError(error, 0);
    return list;
}

std::optional<YUBRequestStatus> YUBRemoteFileAccess::checkAsyncTransferRequestStatusByRequestId(
    const std::string& requestId, fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return std::nullopt;
    }
    YUBRequestStatus status;
    for (const auto& transfer : transfers()) {
        if (transfer->getRequestId() == requestId) {
            status.setRequestId(requestId);
            status.setStatus(transfer->getTransferStatus());
            status.setTotalSize(transfer->getTotalSize());
            status.setTransferredSize(transfer->getTransferredSize());
        }
    }
    setError(error, 0);
    return status;
}

bool YUBRemoteFileAccess::cancelAsyncTransferRequestByRequestId(const std::string& requestId, fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return false;
    }
    for (const auto& transfer : transfers()) {
        if (transfer->getRequestId() == requestId) {
            transfer->cancel();
        }
    }
    setError(error, 0);
    return true;
}

std::optional<YUBRemoteFileAccess::Target> YUBRemoteFileAccess::target(uint64_t driveId, fw::ErrorPtr* error)
{
    Target target;
    target.manager = ClientViews::engineManager();
    target.commander = target.manager ? target.manager->ccdlhCommander() : nullptr;
    if (target.commander) {
        target.drive = resolveDrive(*target.manager, driveId);
    }
    if (!target.drive.device) {
        // No device serves the drive: there is nothing to ask.
        setError(error, kBadArgument);
        return std::nullopt;
    }
    return target;
}

int32_t YUBRemoteFileAccess::mapVQDeviceConnectionStateToYUBDeviceStatus(int32_t state)
{
    return state >= 1 && state <= 3 ? state : 0;
}

std::vector<YUBDriveInfo> YUBRemoteFileAccess::getDrivesError(fw::ErrorPtr* error)
{
    std::vector<YUBDriveInfo> drives;
    if (!guard(error)) {
        return drives;
    }
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    manager->updateDatasetsWithCache(false);
    if (manager->updateDevicesWithCache(false) == kHttpEngineUnreachableCode) {
        manager->updateDevicesWithCache(true);
    }
    manager->withRemoteDevices([&drives](const EngineManagerView::DeviceList& devices) {
        for (const std::shared_ptr<VQDevice>& device : devices) {
            YUBDriveInfo drive;
            drive.setDeviceId(device->deviceId());
            drive.setName(device->deviceName());
            drive.setClassName(device->deviceClass());
            drive.setOsVersion(device->osVersion());
            drive.setStatus(mapVQDeviceConnectionStateToYUBDeviceStatus(device->connectionState()));
            drive.setLanStatus(mapVQDeviceConnectionStateToYUBDeviceStatus(device->lanConnectionState()));
            drives.push_back(std::move(drive));
        }
    });
    setError(error, 0);
    return drives;
}

std::optional<std::vector<YUBFileInfo>> YUBRemoteFileAccess::readDirectoryInDrive(
    uint64_t driveId, const std::string& path, int32_t index, int32_t max, const std::optional<std::string>& sortColumn,
    fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return std::nullopt;
    }
    const std::optional<Target> to = target(driveId, error);
    if (!to) {
        return std::nullopt;
    }
    std::optional<std::string> condition;
    if (index >= 1 && max >= 1) {
        condition = "index = '" + std::to_string(index) + "' and max = '" + std::to_string(max) + "'";
    }
    fw::Array list;
    fw::ErrorPtr status;
    const int32_t result = to->commander->readRemoteFilesFullAttributes(list, givenPath(to->drive, path), to->device(),
                                                                        condition, sortColumn, &status);
    if (!settle(status, result, error)) {
        return std::nullopt;
    }
    std::vector<YUBFileInfo> entries;
    for (const fw::Value& entry : list) {
        if (const fw::Dictionary* map = entry.asDictionary()) {
            entries.push_back(fileInfoOf(*map));
        }
    }
    return entries;
}

bool YUBRemoteFileAccess::makeDirectoryInDrive(uint64_t driveId, const std::string& path, fw::ErrorPtr* error)
{
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->createRemoteDirectory(to.drive.path(path), to.device(), status);
    });
}

bool YUBRemoteFileAccess::deleteDirectoryInDrive(uint64_t driveId, const std::string& path, fw::ErrorPtr* error)
{
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->deleteRemoteDirectory(to.drive.path(path), to.device(), status);
    });
}

bool YUBRemoteFileAccess::copyDirectoryInDrive(uint64_t driveId, const std::string& newPath,
                                               const std::string& copyFromPath, fw::ErrorPtr* error)
{
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->copyRemoteDirectory(to.drive.path(newPath), to.drive.path(copyFromPath), to.device(),
                                                 status);
    });
}

bool YUBRemoteFileAccess::moveDirectoryInDrive(uint64_t driveId, const std::string& newPath,
                                               const std::string& moveFromPath, fw::ErrorPtr* error)
{
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->moveRemoteDirectory(to.drive.path(newPath), to.drive.path(moveFromPath), to.device(),
                                                 status);
    });
}

bool YUBRemoteFileAccess::setFilePermissionInDrive(uint64_t driveId, const std::string& path, bool readOnly,
                                                   bool hidden, bool system, bool archive, fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return false;
    }
    if (driveId == 0 || path.empty()) {
        setError(error, kBadArgument);
        return false;
    }
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->setRemoteFilePermissionInDevice(to.device(), to.drive.path(path), readOnly, hidden,
                                                             system, archive, status);
    });
}

bool YUBRemoteFileAccess::deleteFileInDrive(uint64_t driveId, const std::string& path, fw::ErrorPtr* error)
{
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->deleteRemoteFile(to.drive.path(path), to.device(), status);
    });
}

bool YUBRemoteFileAccess::copyFileInDrive(uint64_t driveId, const std::string& newPath,
                                          const std::string& copyFromPath, fw::ErrorPtr* error)
{
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->copyRemoteFile(to.drive.path(newPath), to.drive.path(copyFromPath), to.device(), status);
    });
}

bool YUBRemoteFileAccess::moveFileInDrive(uint64_t driveId, const std::string& newPath,
                                          const std::string& moveFromPath, fw::ErrorPtr* error)
{
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->moveRemoteFile(to.drive.path(newPath), to.drive.path(moveFromPath), to.device(), status);
    });
}

bool YUBRemoteFileAccess::onDrive(uint64_t driveId, fw::ErrorPtr* error,
                                  const std::function<int32_t(const Target&, fw::ErrorPtr*)>& call)
{
    if (!guard(error)) {
        return false;
    }
    const std::optional<Target> to = target(driveId, error);
    if (!to) {
        return false;
    }
    fw::ErrorPtr status;
    const int32_t result = call(*to, &status);
    return settle(status, result, error);
}

std::optional<std::string> YUBRemoteFileAccess::readDirectoryMetadataInDrive(uint64_t driveId,
                                                                             const std::string& path,
                                                                             fw::ErrorPtr* error)
{
    std::optional<fw::Dictionary> metadata;
    const bool read = onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->getRemoteDirectoryMetadata(&metadata, givenPath(to.drive, path), to.device(), status);
    });
    if (!read || !metadata) {
        return std::nullopt;
    }
    const fw::Value* absolute = field(*metadata, "absPath");
    return absolute ? std::optional<std::string>(absolute->stringValue()) : std::nullopt;
}

std::optional<YUBFileMetadata> YUBRemoteFileAccess::readFileMetadataInDrive(uint64_t driveId, const std::string& path,
                                                                           fw::ErrorPtr* error)
{
    std::optional<fw::Dictionary> metadata;
    const bool read = onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->getRemoteFileMetadata(&metadata, givenPath(to.drive, path), to.device(), status);
    });
    if (!read) {
        return std::nullopt;
    }
    return metadataOf(metadata.value_or(fw::Dictionary{}));
}

std::optional<std::string> YUBRemoteFileAccess::uploadAsyncInDrive(
    uint64_t driveId, const std::string& destinationPath, const std::string& sourcePath,
    std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate, fw::ErrorPtr* error)
{
    std::string resolved;
    int64_t requestId = 0;
    const bool registered = onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        resolved = to.drive.path(destinationPath);
        const auto [folder, name] = splitLast(resolved);
        return to.commander->uploadRemoteFile(sourcePath, name, &requestId, to.device(), folder, status);
    });
    if (!registered) {
        return std::nullopt;
    }
    const std::string id = std::to_string(requestId);
    auto operation = std::make_shared<YUBAsyncUploadOperation>(id, std::move(delegate), driveId, resolved, sourcePath);
    operation->setSender(this);
    queue_.addOperation(operation);
    return id;
}

std::optional<std::string> YUBRemoteFileAccess::createAsyncTransferReqeustInDrive(uint64_t driveId,
                                                                                  const std::string& operation,
                                                                                  const std::string& destinationPath,
                                                                                  const std::string& sourcePath,
                                                                                  fw::ErrorPtr* error)
{
    int64_t requestId = 0;
    const bool started = onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->transferRemoteFileFromDevice(to.device(), operation, &requestId,
                                                          to.drive.path(destinationPath), to.drive.path(sourcePath),
                                                          status);
    });
    return started ? std::optional<std::string>(std::to_string(requestId)) : std::nullopt;
}

std::optional<std::string> YUBRemoteFileAccess::startSearchInDrive(uint64_t driveId, const std::string& path,
                                                                   const std::string& searchText, bool disableIndex,
                                                                   bool recursive, fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return std::nullopt;
    }
    if (driveId == 0 || path.empty() || searchText.empty()) {
        setError(error, kBadArgument);
        return std::nullopt;
    }
    std::optional<fw::Value> searchId;
    const bool started = onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->startSearchString(searchText, &searchId, to.device(), to.drive.path(path), disableIndex,
                                               recursive, status);
    });
    if (!started) {
        return std::nullopt;
    }
    return searchId ? std::to_string(searchId->unsignedLongLongValue()) : std::string("0");
}

std::optional<YUBSearchResult> YUBRemoteFileAccess::getSearchResultInDrive(uint64_t driveId,
                                                                           const std::string& searchId,
                                                                           int32_t startIndex, int32_t maxPageSize,
                                                                           fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return std::nullopt;
    }
    if (searchId.empty()) {
        setError(error, kBadArgument);
        return std::nullopt;
    }
    fw::Array list;
    int64_t numberReturned = 0;
    bool ongoing = false;
    const bool read = onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->getSearchResultFullAttributes(&list, searchQueueId(searchId),
                                                           &numberReturned, &ongoing, to.device(), startIndex,
                                                           maxPageSize, status);
    });
    if (!read) {
        return std::nullopt;
    }
    YUBSearchResult result;
    result.setNumberReturned(static_cast<int32_t>(numberReturned));
    result.setIsSearchInProgress(ongoing);
    std::vector<std::shared_ptr<YUBSearchFileInfo>> hits;
    for (const fw::Value& entry : list) {
        if (const fw::Dictionary* map = entry.asDictionary()) {
            auto hit = std::make_shared<YUBSearchFileInfo>();
            hit->setPath(textOf(*map, "path"));
            hit->setType(textOf(*map, "type"));
            hit->setLastChanged(timeOf(*map, "lastChanged"));
            hit->setSize(sizeOf(*map, "size"));
            setAttributes(*hit, *map);
            hits.push_back(std::move(hit));
        }
    }
    result.setResults(std::move(hits));
    return result;
}

bool YUBRemoteFileAccess::cancelSearchInDrive(uint64_t driveId, const std::string& searchId, fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return false;
    }
    if (searchId.empty()) {
        setError(error, kBadArgument);
        return false;
    }
    return onDrive(driveId, error, [&](const Target& to, fw::ErrorPtr* status) {
        return to.commander->cancelSearchForSearchQueueId(searchQueueId(searchId), to.device(),
                                                          status);
    });
}

bool YUBRemoteFileAccess::executeRemoteProcessInDevice(const VQDevice& device, const std::string& applicationName,
                                                       const std::string& applicationKey,
                                                       const std::string& minimumVersion,
                                                       const std::optional<std::string>& parameters,
                                                       std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    const std::shared_ptr<YUBCCDLHCommander> commander = manager ? manager->ccdlhCommander() : nullptr;
    fw::ErrorPtr status;
    const bool ran = commander && commander->executeRemoteProcessInDevice(device, applicationName, applicationKey,
                                                                          minimumVersion, parameters, result, &status);
    return settle(status, 0, error) && ran;
}

std::string YUBRemoteFileAccess::launchRemoteExecutableInDrive(uint64_t driveId, const std::string& executableName,
                                                               const std::string& applicationKey,
                                                               const std::string& minimumVersion,
                                                               const std::optional<std::string>& parameters,
                                                               fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return {};
    }
    const std::optional<Target> to = target(driveId, error);
    if (!to) {
        return {};
    }
    std::optional<fw::Data> result = fw::Data();
    executeRemoteProcessInDevice(*to->drive.device, executableName, applicationKey, minimumVersion, parameters,
                                 &result, error);
    if (!result) {
        return {};
    }
    return fw::percentDecode(result->utf8().value_or(std::string())).value_or(std::string());
}

std::shared_ptr<VQDevice> YUBRemoteFileAccess::getVQDeviceFromDriveId(uint64_t driveId)
{
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    return manager ? manager->getVQDeviceFromDriveId(driveId) : nullptr;
}

bool YUBRemoteFileAccess::remoteWakeUpCloudPC(const VQDevice& device)
{
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    return manager && manager->remoteWakeUpCloudPC(device);
}

int32_t YUBRemoteFileAccess::getRemoteFile(std::optional<VQFile>* file, const std::optional<std::string>& path,
                                           const VQDevice* device, fw::ErrorPtr* error)
{
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    const std::shared_ptr<YUBCCDLHCommander> commander = manager ? manager->ccdlhCommander() : nullptr;
    if (!commander) {
        return static_cast<int32_t>(kHttpEngineUnreachableCode);
    }
    return commander->getRemoteFile(file, path, device, error);
}

std::optional<fw::URL> YUBRemoteFileAccess::getRemoteURL(const std::string& path, uint64_t driveId)
{
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    if (!manager) {
        return std::nullopt;
    }
    // The manager addresses a drive by its remote-file dataset; the synced
    // folder's dataset id names itself.
    if (driveId != 0 && driveId == manager->quilletDatasetId()) {
        return manager->getRemoteURL(path, driveId);
    }
    const std::shared_ptr<VQDevice> device = manager->getVQDeviceFromDriveId(driveId);
    const std::optional<uint64_t> dataset = device ? device->rfDatasetId() : std::nullopt;
    return dataset ? manager->getRemoteURL(path, *dataset) : std::nullopt;
}

int32_t YUBRemoteFileAccess::getLinkedDevices(std::shared_ptr<const std::vector<std::shared_ptr<VQDevice>>>* devices,
                                              bool cache)
{
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    return manager ? manager->getLinkedDevices(devices, cache) : static_cast<int32_t>(kHttpEngineUnreachableCode);
}
