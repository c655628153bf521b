#include "yub_remote_file_access.h"

#include "client_views.h"
#include "engine_manager_view.h"
#include "vq_records.h"
#include "yub_async_download_operation.h"
#include "yub_error_manager.h"
#include "yub_remote_file_info.h"

namespace {

constexpr int64_t kNotStarted = -50003;
constexpr int64_t kNotLoggedIn = -50005;
constexpr int64_t kBadArgument = -50009;

void setError(fw::ErrorPtr* slot, int64_t code)
{
    if (slot != nullptr) {
        *slot = YUBErrorManager::errorWithErrorCode(code);
    }
}

// Launched and signed in; else the slot gets the reason.
bool guard(fw::ErrorPtr* error)
{
    const std::shared_ptr<ClientFacadeView> facade = ClientViews::facade();
    if (!facade || !facade->isStarted()) {
        setError(error, kNotStarted);
        return false;
    }
    if (!facade->isLoggedIn()) {
        setError(error, kNotLoggedIn);
        return false;
    }
    return true;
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
