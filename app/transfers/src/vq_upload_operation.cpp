// One manual upload, run whole in start on the upload queue's thread.
#include "vq_upload_operation.h"

#include "app_log.h"
#include "app_views.h"
#include "fw_file.h"
#include "fw_notification.h"
#include "fw_thread.h"
#include "fw_url.h"

namespace {

// The largest local file read for a copy; the photo model takes the bytes
// whole.
constexpr size_t kUploadMaxLocalFileBytes = size_t{4} << 30;

fw::ErrorPtr uploadError(const char* domain, int64_t code)
{
    return fw::Error::make(domain, code, fw::Dictionary{});
}

fw::Value uploadErrorValue(const fw::ErrorPtr& error)
{
    return fw::Value::object(std::const_pointer_cast<fw::Error>(error));
}

// The file a URL text names: its path for a file URL, the text itself for a
// plain path.
std::string uploadFilePathOf(const std::string& localFilePath)
{
    std::optional<fw::URL> url = fw::URL::fromString(localFilePath);
    if (url && url->isFileURL()) {
        return url->path();
    }
    return localFilePath;
}

uint64_t uploadSizeOf(const fw::Dictionary& progress, const char* key)
{
    auto it = progress.find(key);
    return it != progress.end() && it->second.isNumber() ? it->second.unsignedLongLongValue() : 0;
}

} // namespace

std::shared_ptr<VQUploadOperation>
VQUploadOperation::initWithLocalFilePath(const std::string& localFilePath, const std::optional<std::string>& fileName,
                                         int32_t fileType, const std::optional<std::string>& albumName,
                                         const std::optional<std::string>& albumID, const std::string& primaryKey)
{
    std::shared_ptr<VQUploadOperation> operation(new VQUploadOperation());
    operation->localFilePath_ = localFilePath;
    operation->fileName_ = fileName;
    operation->fileType_ = fileType;
    operation->albumName_ = albumName;
    operation->albumID_ = albumID;
    operation->primaryKey_ = primaryKey;
    return operation;
}

fw::ErrorPtr VQUploadOperation::getError() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return error_;
}

void VQUploadOperation::setError(fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    error_ = std::move(error);
}

void VQUploadOperation::start()
{
    if (!beginStart()) {
        return;
    }
    if (isCancelled()) {
        VQLLOG("upload cancelled before its start");
        finishOperation();
        return;
    }
    // Without its copy the engine would be handed a path that names nothing
    // (or a file another upload left): the upload fails here instead.
    std::optional<std::string> copy = makeTemporaryCopy();
    if (!copy) {
        setError(uploadError(kVQUploadErrorCopyMissingDomain, kVQUploadErrorCopyMissing));
        postErrorNotification(getError());
        return;
    }
    int32_t requestId = 0;
    fw::ErrorPtr error =
        AppViews::facade()->uploadPhotoAtPath(*copy, albumID_, albumName_.value_or(std::string()), &requestId);
    if (error) {
        VQLLOG("the upload was refused: code %lld", static_cast<long long>(error->code()));
        setError(error);
        postErrorNotification(error);
        return;
    }
    requestId_.store(requestId);
    if (acceptedBlock_) {
        acceptedBlock_();
    }
    pollUploadProgress();
}

std::optional<std::string> VQUploadOperation::makeTemporaryCopy()
{
    const std::string path = uploadFilePathOf(localFilePath_);
    fw::ErrorPtr readError;
    std::optional<fw::Data> bytes = fw::readFile(path, kUploadMaxLocalFileBytes, &readError);
    if (!bytes) {
        VQLLOG("the local file cannot be read");
        return std::nullopt;
    }
    // A row kept by an older version has no name: the local file's own
    // name stands in, so its copy is still made.
    const std::optional<std::string> name =
        fileName_ && !fileName_->empty() ? fileName_ : std::optional<std::string>(fw::path::lastPathComponent(path));
    std::optional<std::string> copy = AppViews::photoManager()->saveTmpImageFileForUpload(*bytes, name, fileType_ == 1);
    if (!copy || !fw::FileManager::defaultManager()->fileExists(*copy)) {
        VQLLOG("no temporary copy was made");
        return std::nullopt;
    }
    return copy;
}

void VQUploadOperation::pollUploadProgress()
{
    const std::shared_ptr<AppFacadePort> facade = AppViews::facade();
    const int32_t requestId = requestId_.load();
    fw::Dictionary progress;
    fw::ErrorPtr failure;
    for (;;) {
        if (isCancelled()) {
            facade->cancelMediaAsyncUploadByRequestId(requestId);
        }
        fw::ErrorPtr error = facade->getMediaAsyncUploadProgressByRequestId(requestId, &progress);
        if (error && error->code() != 0) {
            failure = error;
            break;
        }
        auto status = progress.find("uploadStatus");
        const std::string text = status != progress.end() && status->second.kind() == fw::Value::Kind::String
                                     ? status->second.stringValue()
                                     : std::string();
        const uint64_t total = uploadSizeOf(progress, "totalSize");
        const uint64_t sent = uploadSizeOf(progress, "uploadSize");
        if (text == "wait") {
            // The engine has not begun it yet.
        } else if (text == "active") {
            const int32_t percentage =
                sent >= total ? 100
                              : static_cast<int32_t>(static_cast<float>(sent) / static_cast<float>(total) * 100.0f);
            postProgress(percentage);
        } else if (text == "error") {
            failure = uploadError(kVQUploadErrorStatusDomain, kVQUploadErrorStatus);
            break;
        } else if (text == "done") {
            if (sent >= total) {
                finishOperation();
                return;
            }
            failure = uploadError(kVQUploadErrorShortDoneDomain, kVQUploadErrorShortDone);
            break;
        } else {
            failure = uploadError(kVQUploadErrorUnknownStatusDomain, kVQUploadErrorUnknownStatus);
            break;
        }
        fw::Thread::sleepForTimeInterval(kPollIntervalSeconds);
    }
    setError(failure);
    postErrorNotification(failure);
}

void VQUploadOperation::postProgress(int32_t percentage)
{
    fw::Dictionary info{{kVQUploadKeyObjectId, fw::Value(primaryKey_)},
                        {kVQUploadPropertyLocalPath, fw::Value(localFilePath_)},
                        {kVQUploadPropertyProgress, fw::Value(percentage)}};
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationPreUploadProgressUpdate,
                                                                  shared_from_this(), info);
}

void VQUploadOperation::postErrorNotification(const fw::ErrorPtr& error)
{
    VQLLOG("upload failed: domain %s, code %lld", error ? error->domain() : std::string("(null)"),
           static_cast<long long>(error ? error->code() : 0));
    fw::Dictionary info{{kVQUploadKeyObjectId, fw::Value(primaryKey_)},
                        {kVQUploadKeyLocalFilePath, fw::Value(localFilePath_)}};
    if (error) {
        info[kVQUploadPropertyError] = uploadErrorValue(error);
    }
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationPreUploadError, shared_from_this(),
                                                                  info);
    finishOperation();
}

void VQUploadOperation::finishOperation()
{
    if (!isCancelled()) {
        fw::Dictionary info{{kVQUploadKeyObjectId, fw::Value(localFilePath_)},
                            {kVQUploadPropertyLocalPath, fw::Value(localFilePath_)}};
        if (fw::ErrorPtr error = getError()) {
            info[kVQUploadPropertyError] = uploadErrorValue(error);
        }
        fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationPreUploadComplete,
                                                                      shared_from_this(), info);
    }
    finish();
}
