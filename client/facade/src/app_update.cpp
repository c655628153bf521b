// The application-update download: the operation that runs one download on
// the facade's download queue, the facade's request, status and cancel
// calls, the private package folders, and the facade's own completion, which
// opens the install link of a downloaded package only when it is https on an
// allowed host.
#include <algorithm>
#include <utility>

#include "client_log.h"
#include "facade_errors.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "update_package.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "yub_client_manager.h"
#include "yub_error_manager.h"

namespace {

using facade_errors::kErrorUnspecified;
// Downloads an application update and, for the facade's own request, opens its install link. A
// request becomes an operation on asyncAppUpdateQueue_, which checks for the update, begins the
// download and polls the engine until it completes, fails or is cancelled. Status and cancel calls
// find the operation in the queue by its id. A package folder moves from unclaimedPackageFolders_
// to packageFolders_ when a request claims it, both under packageFoldersLock_, and is taken out
// when the request finishes. installAppUpdate makes the facade the delegate, so its
// didFinishWithRequestId reads the package and removes the folder.
constexpr int32_t kEngineDownloading = 1;
constexpr int32_t kEngineComplete = 4;
constexpr int32_t kEngineCancelled = 5;
constexpr const char* kPackageFolderPrefix = "SW_UPDATE.";
// Three places must agree on this name: getZipPackageFile, which builds the path, the claim at the
// start of a download, and the reading of the finished package.
constexpr const char* kPackageFileName = "package.zip";

// The pointer leads into the dictionary itself, so it is good only as long as that dictionary
// lives. Null means that the key is missing.
const fw::Value* entry(const fw::Dictionary& values, const char* key)
{
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
}

// A missing entry counts as 0, so an incomplete progress answer does not stop the download by
// itself.
uint64_t sizeEntry(const fw::Dictionary& values, const char* key)
{
    const fw::Value* value = entry(values, key);
    return value != nullptr ? value->unsignedLongLongValue() : 0;
}

std::string describe(const fw::ErrorPtr& error)
{
    return error ? std::to_string(error->code()) + " " + error->localizedDescription() : "(null)";
}

} // namespace

// ---- the operation ------------------------------------------------------------------------------

YUBAppUpdateAsyncOperation::YUBAppUpdateAsyncOperation(std::string requestId,
                                                       std::weak_ptr<YUBAppUpdateDelegate> delegate,
                                                       std::weak_ptr<YUBClientManager> client,
                                                       std::string applicationId, std::string version,
                                                       std::string partnerId, std::string password,
                                                       std::string sdkVersion, std::string destinationPath)
    : requestId_(std::move(requestId)),
      delegate_(std::move(delegate)),
      client_(std::move(client)),
      applicationId_(std::move(applicationId)),
      version_(std::move(version)),
      partnerId_(std::move(partnerId)),
      password_(std::move(password)),
      sdkVersion_(std::move(sdkVersion)),
      destPath_(std::move(destinationPath)),
      ccdManager_(VQCCDManager::sharedCCDManager())
{
}

// Cancelled is tested first because a cancelled operation can still be executing until its poll
// loop ends. Finished and failed are not answered here; they reach the delegate through
// finishWithError.
YUBAppUpdateStatus YUBAppUpdateAsyncOperation::getAppUpdateStatus() const
{
    if (isCancelled()) {
        return kYUBAppUpdateStatusCancelled;
    }
    return isExecuting() ? kYUBAppUpdateStatusRunning : kYUBAppUpdateStatusQueued;
}

// Turns an engine code into a branch. 0 changes nothing, while any other code is stored in error_
// before true is returned, so the callers can go straight on to finishWithError(error()).
bool YUBAppUpdateAsyncOperation::failed(int32_t code)
{
    if (code == 0) {
        return false;
    }
    error_.set(YUBErrorManager::errorWithErrorCode(code));
    return true;
}

// The delegate's method takes the client by reference, so both weak pointers must still lock. With
// either of them gone the report is dropped and the download goes on.
void YUBAppUpdateAsyncOperation::reportProgress()
{
    const auto delegate = delegate_.lock();
    const auto client = client_.lock();
    if (delegate && client) {
        delegate->didProgressWithRequestId(*client, getRequestId(), getTransferredSize());
    }
}

void YUBAppUpdateAsyncOperation::main()
{
    fw::Dictionary found;
    // The steps depend on each other: this check supplies the version to download, the begin call
    // supplies the handle, and the handle is needed for progress, cancel and end.
    if (failed(ccdManager_->checkSoftwareUpdateForGUID(applicationId_, version_, false, partnerId_, password_,
                                                       sdkVersion_, &found))) {
        finishWithError(error());
        return;
    }
    const fw::Value* latest = entry(found, "latestAppVersion");
    uint64_t handle = 0;
    if (failed(ccdManager_->beginSoftwareUpdateDownloadForGUID(applicationId_, latest ? latest->stringValue() : "",
                                                               sdkVersion_, partnerId_, password_, &handle))) {
        finishWithError(error());
        return;
    }
    {
        fw::Dictionary progress;
        if (failed(ccdManager_->getSoftwareUpdateDownloadProgressByHandle(handle, &progress))) {
            finishWithError(error());
            return;
        }
        // Read once, before the start is reported, so that the delegate gets the total with its
        // first call. Later polls use it as the upper limit.
        totalSize_.store(sizeEntry(progress, "totalTransferSize"));
    }
    if (const auto delegate = delegate_.lock()) {
        if (const auto client = client_.lock()) {
            delegate->didStartWithRequestId(*client, getRequestId(), getTotalSize());
        }
    }
    for (;;) {
        // A cancel only asks the engine; the loop runs on until the engine reports a state that
        // ends it. While it still reports a running download, the request is repeated at each
        // poll.
        if (isCancelled()) {
            ccdManager_->cancelSoftwareUpdateDownloadByHandle(handle);
        }
        // This poll's values end with the poll.
        fw::Dictionary progress;
        if (failed(ccdManager_->getSoftwareUpdateDownloadProgressByHandle(handle, &progress))) {
            finishWithError(error());
            return;
        }
        // The reported amount is held to the total: with a total of 1000 and 1200 bytes reported,
        // 1000 is stored. If the total is 0, this stays 0 too.
        transferredSize_.store(std::min(sizeEntry(progress, "byteTransferred"), getTotalSize()));
        const fw::Value* state = entry(progress, "downloadStatus");
        // A missing state is read as 0, which matches no case and so ends in the default branch as
        // a failure.
        switch (state != nullptr ? state->intValue() : 0) {
        case kEngineDownloading:
            reportProgress();
            fw::Thread::sleepForTimeInterval(kPollInterval);
            // This continues the for loop. The other states all return, so a running download is
            // the only one that is polled again.
            continue;
        case kEngineComplete:
            reportProgress();
            // The answer needs no test here: a non-zero code is already in error_, which the next
            // line passes on.
            failed(ccdManager_->endSoftwareUpdateDownloadByHandle(handle, destPath_));
            finishWithError(error());
            return;
        case kEngineCancelled:
            // Cancelled by the engine, not asked for here: no package came,
            // and "finished" would tell the delegate to open one.
            if (!isCancelled()) {
                error_.set(YUBErrorManager::errorWithErrorCode(kErrorUnspecified));
            }
            finishWithError(error());
            return;
        default:
            error_.set(YUBErrorManager::errorWithErrorCode(kErrorUnspecified));
            finishWithError(error());
            return;
        }
    }
}

// An error outranks a cancel: a cancelled request whose last engine call failed is reported as
// failed. Without an error the cancel mark decides, even if the engine had already completed the
// package.
void YUBAppUpdateAsyncOperation::finishWithError(const fw::ErrorPtr& error)
{
    YUBAppUpdateStatus result = kYUBAppUpdateStatusFinished;
    if (error) {
        result = kYUBAppUpdateStatusFailed;
        YUBLOG("AppUpdate AsyncTransferOperation error, error = %s", describe(error).c_str());
    } else if (isCancelled()) {
        result = kYUBAppUpdateStatusCancelled;
    }
    const auto delegate = delegate_.lock();
    const auto client = client_.lock();
    if (delegate && client) {
        delegate->didFinishWithRequestId(*client, getRequestId(), result);
    }
}

// ---- the facade's calls -------------------------------------------------------------------------

std::string YUBClientManager::downloadAppUpdateToDestinationPath(const std::string& destinationPath,
                                                                 const std::string& partnerId,
                                                                 const std::string& password,
                                                                 const std::string& sdkVersion,
                                                                 const std::shared_ptr<YUBAppUpdateDelegate>& delegate,
                                                                 fw::ErrorPtr* error)
{
    const std::string requestId = std::to_string(nextAppUpdateRequestId());
    {
        // A package file of a folder of getZipPackageFile: that folder now
        // belongs to this request.
        std::lock_guard lock(packageFoldersLock_);
        const size_t slash = destinationPath.rfind('/');
        // For "/tmp/a/package.zip" the folder is "/tmp/a". The file name alone is not enough: the
        // folder must also be in the unclaimed set, so a caller's own folder with such a file is
        // not taken over.
        if (slash != std::string::npos && destinationPath.compare(slash + 1, std::string::npos, kPackageFileName) == 0) {
            const std::string folder = destinationPath.substr(0, slash);
            // The count returned by erase makes the test and the removal one step under the lock,
            // so two requests with the same path cannot both claim the folder.
            if (unclaimedPackageFolders_.erase(folder) != 0) {
                packageFolders_.emplace(requestId, folder);
            }
        }
    }
    const auto version = fw::Bundle::mainBundle()->infoValue("CFBundleShortVersionString");
    // The operation holds the delegate and the facade weakly. The caller must keep its delegate
    // alive, and the queue, a member of the facade, does not keep the facade alive in a circle.
    auto operation = std::make_shared<YUBAppUpdateAsyncOperation>(
        requestId, delegate, weak_from_this(), guid_.get().value_or(""), version ? version->stringValue() : "",
        partnerId, password, sdkVersion, destinationPath);
    // Queued only after the folder was claimed: the operation may finish before this call returns,
    // and takePackageFolder must find the entry by then.
    asyncAppUpdateQueue_.addOperation(operation);
    fw::setError(error, nullptr);
    return requestId;
}

YUBAppUpdateRequestStatus YUBClientManager::checkAppUpdateRequestStatusByRequestId(const std::string& requestId,
                                                                                   fw::ErrorPtr* error)
{
    // Returned as constructed when no operation in the queue has the id, for instance once the
    // request has left it. That is not reported as an error.
    YUBAppUpdateRequestStatus status;
    for (const auto& queued : asyncAppUpdateQueue_.operations()) {
        const auto operation = std::dynamic_pointer_cast<YUBAppUpdateAsyncOperation>(queued);
        if (operation && operation->getRequestId() == requestId) {
            status.requestId = requestId;
            status.status = operation->getAppUpdateStatus();
            status.totalSize = operation->getTotalSize();
            status.transferredSize = operation->getTransferredSize();
        }
    }
    fw::setError(error, nullptr);
    return status;
}

// Answers true even if no operation has the id. A running operation notices the mark at its next
// poll, so the delegate hears of the cancel later, not during this call.
bool YUBClientManager::cancelAppUpdateRequestByRequestId(const std::string& requestId, fw::ErrorPtr* error)
{
    for (const auto& queued : asyncAppUpdateQueue_.operations()) {
        const auto operation = std::dynamic_pointer_cast<YUBAppUpdateAsyncOperation>(queued);
        if (operation && operation->getRequestId() == requestId) {
            operation->cancel();
        }
    }
    fw::setError(error, nullptr);
    return true;
}

// Makes a new temporary folder and returns the path the package is to have in it; the file itself
// does not exist yet. The folder counts as unclaimed until a download is requested with exactly
// this path. An empty string means that no folder could be made.
std::string YUBClientManager::getZipPackageFile()
{
    fw::ErrorPtr failure;
    const auto folder = fw::FileManager::defaultManager()->createTemporaryDirectory(
        kPackageFolderPrefix, VQFilePathManager::getTemporaryDirectory(), &failure);
    if (!folder) {
        YUBLOG("no folder for the update package: %s", describe(failure).c_str());
        return {};
    }
    std::lock_guard lock(packageFoldersLock_);
    unclaimedPackageFolders_.insert(*folder);
    return *folder + "/" + kPackageFileName;
}

void YUBClientManager::removeUnclaimedPackageFolders()
{
    std::set<std::string> folders;
    {
        std::lock_guard lock(packageFoldersLock_);
        // The swap empties the set under the lock, and the removal runs after it is released, so
        // other calls need not wait for the file system. Folders claimed by a request are no
        // longer in this set and stay.
        folders.swap(unclaimedPackageFolders_);
    }
    for (const std::string& folder : folders) {
        fw::ErrorPtr failure;
        if (!fw::FileManager::defaultManager()->removeItem(folder, &failure)) {
            YUBLOG("update package folder not removed: %s", describe(failure).c_str());
        }
    }
}

// Hands a folder out once: the entry is erased, so a second call with the same id gets nothing.
// Nothing is also the answer for a request whose destination the caller chose.
std::optional<std::string> YUBClientManager::takePackageFolder(const std::string& requestId)
{
    std::lock_guard lock(packageFoldersLock_);
    const auto found = packageFolders_.find(requestId);
    if (found == packageFolders_.end()) {
        return std::nullopt;
    }
    // Moved out before the erase, which destroys the entry that found points to.
    std::string folder = std::move(found->second);
    packageFolders_.erase(found);
    return folder;
}

// The facade must be owned by a shared_ptr, otherwise shared_from_this throws. As its own delegate
// it gets the result in didFinishWithRequestId.
void YUBClientManager::installAppUpdate()
{
    downloadAppUpdateToDestinationPath(getZipPackageFile(), partnerId_.get().value_or(""),
                                       password_.get().value_or(""), kVersion, shared_from_this(), nullptr);
}

// ---- the facade as the downloads' delegate ------------------------------------------------------

void YUBClientManager::didStartWithRequestId(YUBClientManager&, const std::string&, uint64_t) {}

void YUBClientManager::didProgressWithRequestId(YUBClientManager&, const std::string&, uint64_t) {}

void YUBClientManager::didFinishWithRequestId(YUBClientManager&, const std::string& requestId,
                                              YUBAppUpdateStatus result)
{
    // Only this request's own folder goes; a caller's destination stays.
    const std::optional<std::string> folder = takePackageFolder(requestId);
    // Holds its own copy of the folder, because on success it runs on another queue after this
    // method has returned.
    const auto removeFolder = [folder] {
        fw::ErrorPtr failure;
        if (folder && !fw::FileManager::defaultManager()->removeItem(*folder, &failure)) {
            YUBLOG("update package folder not removed: %s", describe(failure).c_str());
        }
    };
    if (result != kYUBAppUpdateStatusFinished) {
        YUBLOG("Failed to get software update. YUBAppUpdateStatus = %li", static_cast<long>(result));
        removeFolder();
        return;
    }
    // Weak, so that the background work does not prolong the facade's life. Reading the package,
    // removing the folder and opening the link go ahead without it.
    const std::weak_ptr<YUBClientManager> weak = weak_from_this();
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, folder, removeFolder] {
        std::optional<fw::URL> url;
        if (folder) {
            // Only "package.txt" is read, into memory; its link must be https
            // on an allowed host (the setting, else the infrastructure domain).
            std::string infraPrefix;
            // The infrastructure domain is asked for only when the setting is empty. If there is
            // no domain either, the prefix stays empty.
            if (ClientSettings::get(kUpdateInstallHosts).empty()) {
                if (const auto domain = VQCCDManager::sharedCCDManager()->getInfraDomain()) {
                    infraPrefix = "https://" + *domain;
                }
            }
            if (const int32_t code = readUpdateInstallUrl(*folder + "/" + kPackageFileName,
                                                          updateInstallHosts(infraPrefix), &url);
                code != 0) {
                YUBLOG("update package refused: %li", static_cast<long>(code));
            }
        }
        // The link is in memory by now, so the folder can go before it is opened. A refused
        // package is removed in the same way.
        removeFolder();
        if (url) {
            // Opening a link belongs to the user interface, hence the main queue. The block takes
            // a copy of the link, since it may run after this one has ended.
            fw::dispatch::async(fw::dispatch::mainQueue(),
                                [url = *url] { fw::ui::Application::sharedApplication()->openURL(url); });
        } else {
            YUBLOG("url is nil.");
        }
        if (const auto self = weak.lock()) {
            self->cancelUpdateThread();
        }
    });
}
