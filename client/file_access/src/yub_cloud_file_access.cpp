/*
 * Moves files between the local disk and the cloud store through the local service, and lists what
 * changed there. The facade checks that the client is ready, builds a transfer operation and
 * queues it; the operation sends one request and passes the worker's callbacks on to its delegate.
 * Uploads carry the whole file in memory, while downloads go to a temporary file that replaces the
 * target when complete. Each transfer ends in finishWithError(), which lets only its first caller
 * through. Change lists are fetched in the calling thread and turned into file records by
 * changeList().
 */
#include "yub_cloud_file_access.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "client_log.h"
#include "connection_worker.h"
#include "download_file.h"
#include "facade_checks.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_url.h"
#include "yub_ccdlh_commander.h"

using file_access::DownloadFile;
using file_access::freeSpaceError;
using file_access::guard;
using file_access::kBadArgument;
using file_access::kFileNotExist;
using file_access::setErrorCode;

YUBAsyncCloudFileOperation::YUBAsyncCloudFileOperation(bool upload, std::string requestId,
                                                       std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate,
                                                       std::string filePath, const std::string& cloudPath)
    : YUBAsyncOperation(std::move(requestId), 0, std::move(filePath)), upload_(upload),
      delegate_(std::move(delegate)), worker_(std::make_unique<file_access::ConnectionWorker>())
{
    // Only a download has a file_, so a test for file_ elsewhere is also a test for the direction.
    if (!upload_) {
        file_ = std::make_unique<DownloadFile>(filePath_);
    }
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    // Without a manager the URL, port and credential stay unset, and start() has to end the
    // transfer before it uses them.
    if (!manager) {
        return;
    }
    connectionURL_ = manager->getCloudFileURL(cloudPath);
    extraHeader_["X-yub-credential"] = manager->yubCredential().value_or(std::string());
    if (const std::shared_ptr<YUBCCDLHCommander> commander = manager->ccdlhCommander()) {
        servicePort_ = commander->iotPort();
        credential_ = commander->iotCredential();
    }
}

std::shared_ptr<YUBAsyncCloudFileOperation> YUBAsyncCloudFileOperation::initUploadOperationWithRequestId(
    std::string requestId, std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate, const std::string& cloudPath,
    const std::string& localPath)
{
    // An upload passes the cloud path twice: as the operation's own file path and as the source of
    // its URL. The local path is needed only for the read below.
    auto operation = std::make_shared<YUBAsyncCloudFileOperation>(true, std::move(requestId), std::move(delegate),
                                                                  cloudPath, cloudPath);
    // The whole file is the request's body, read now.
    fw::ErrorPtr error;
    const std::shared_ptr<fw::FileHandle> file = fw::FileHandle::forReading(localPath, &error);
    const std::optional<fw::Data> content = file ? file->readDataToEndOfFile(&error) : std::nullopt;
    if (content) {
        operation->fileData_ = *content;
    } else {
        // Kept rather than returned: the transfer is still queued under its id, and start()
        // reports the read failure through the delegate.
        operation->readError_ = error ? error : fw::Error::posix(EIO, localPath);
    }
    return operation;
}

std::shared_ptr<YUBAsyncCloudFileOperation> YUBAsyncCloudFileOperation::initDownloadOperationWithRequestId(
    std::string requestId, std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate, const std::string& cloudPath,
    const std::string& localPath)
{
    return std::make_shared<YUBAsyncCloudFileOperation>(false, std::move(requestId), std::move(delegate), localPath,
                                                        cloudPath);
}

YUBAsyncCloudFileOperation::~YUBAsyncCloudFileOperation() = default;

// Gives nothing when the amount is unknown, which didReceiveResponse() treats differently from 0:
// it then skips the space check. freeSpace_, when set, answers in place of the file manager.
std::optional<uint64_t> YUBAsyncCloudFileOperation::freeSpaceFor(const std::string& path) const
{
    return freeSpace_ ? freeSpace_(path) : fw::FileManager::defaultManager()->freeSpaceOfFileSystem(path);
}

uint64_t YUBAsyncCloudFileOperation::getFreeDiskSpace() const
{
    // Here an unknown amount becomes 0, since the return type has no way to say unknown.
    return freeSpaceFor(fw::FileManager::documentsDirectory()).value_or(0);
}

void YUBAsyncCloudFileOperation::start()
{
    // A transfer cancelled while still queued ends here, so its delegate is told although no
    // request was sent.
    if (isFinished() || isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    if (!beginStart()) {
        return;
    }
    // Done before a temporary file is made or a header is filled in. The dereferences of
    // connectionURL_ and credential_ below rely on it.
    if (!file_access::isLocalServiceURL(connectionURL_, servicePort_, credential_)) {
        finishWithError(makeHttpEngineUnreachableError());
        return;
    }
    if (readError_) {
        finishWithError(readError_);
        return;
    }
    if (file_) {
        // The local file stays as it is until a complete download replaces it.
        const auto attributes = fw::FileManager::defaultManager()->attributesOfItem(filePath_);
        // A target that exists but is no regular file, such as a folder, is refused before any
        // bytes are fetched. In the other cases a temporary file is used, even when there is no
        // target yet.
        fw::ErrorPtr error = attributes && attributes->type != fw::FileType::regular
                                 ? fw::Error::posix(EISDIR, filePath_)
                                 : file_->openTemporary();
        if (error) {
            finishWithError(error);
            return;
        }
    }
    fw::URLRequest request(*connectionURL_, timeoutInterval_);
    request.httpShouldHandleCookies = false;
    if (upload_) {
        request.httpMethod = "PUT";
        request.httpBody = fileData_;
    } else {
        request.cachePolicy = fw::URLRequestCachePolicy::reloadIgnoringLocalCacheData;
    }
    // The assignment replaces all header fields, so the credential for the local service has to
    // follow it.
    request.allHTTPHeaderFields = extraHeader_;
    request.setValueForHTTPHeaderField(*credential_, kLocalCredentialHeader);
    // shared_from_this() needs a shared_ptr owner, which both init functions provide through
    // make_shared.
    auto self = std::static_pointer_cast<YUBAsyncCloudFileOperation>(shared_from_this());
    worker_->run(std::move(request), std::make_shared<file_access::ForwardingDelegate<YUBAsyncCloudFileOperation>>(self));
}

void YUBAsyncCloudFileOperation::didReceiveResponse(const fw::HTTPURLResponse& response)
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    const int status = response.statusCode();
    if (status != 200 && status != 206) {
        fw::ErrorPtr error = file_access::httpStatusError(kErrorDomain, status);
        storeError(error);
        finishWithError(error);
        return;
    }
    // An upload has nothing to prepare at this point; its start and progress are reported from
    // didSendBodyData().
    if (upload_) {
        return;
    }
    const int64_t length = response.expectedContentLength();
    // A negative length means that the answer declared none, and the size check at the end is then
    // left out.
    lengthKnown_ = length >= 0;
    if (lengthKnown_) {
        const uint64_t toCome = static_cast<uint64_t>(length);
        const std::optional<uint64_t> free = freeSpaceFor(file_access::folderOf(filePath_));
        // Checked in the folder of the target, where the temporary file lies too. With 500 bytes
        // to come, 500 free is enough and 499 is not.
        if (fw::ErrorPtr error = free ? freeSpaceError(toCome, *free) : nullptr) {
            finishWithError(error);
            return;
        }
        if (totalSize_.load() == 0) {
            totalSize_.store(transferredSize_.load() + toCome);
        }
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didStartWithRequestId(cloudSender_.load(), requestId_, totalSize_.load());
    }
}

void YUBAsyncCloudFileOperation::didReceiveData(const fw::Data& data)
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    // An upload has no file_, so the body of its answer must be dropped before the write below.
    // Data that arrives after the end is dropped too, as the handle is closed by then.
    if (upload_ || finishSent_.load()) {
        return;
    }
    if (fw::ErrorPtr error = file_->write(data)) {
        finishWithError(error);
        return;
    }
    // Raised after the write, because finishWithError() commits the file at this length. fetch_add
    // returns the value before the addition, so the length is added once more for the report.
    const uint64_t transferred = transferredSize_.fetch_add(data.length()) + data.length();
    if (const auto delegate = delegate_.lock()) {
        delegate->didProgressWithRequestId(cloudSender_.load(), requestId_, transferred);
    }
}

void YUBAsyncCloudFileOperation::didSendBodyData(int64_t totalWritten, int64_t expected)
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    const auto delegate = delegate_.lock();
    // The first report of sent bytes also announces the start, as the expected size arrives with
    // it.
    if (!started_) {
        started_ = true;
        totalSize_.store(expected > 0 ? static_cast<uint64_t>(expected) : 0);
        if (delegate) {
            delegate->didStartWithRequestId(cloudSender_.load(), requestId_, totalSize_.load());
        }
    }
    // A negative count becomes 0; cast directly, -1 would turn into 18446744073709551615.
    transferredSize_.store(totalWritten > 0 ? static_cast<uint64_t>(totalWritten) : 0);
    if (delegate) {
        delegate->didProgressWithRequestId(cloudSender_.load(), requestId_, transferredSize_.load());
    }
}

void YUBAsyncCloudFileOperation::didFailWithError(const fw::ErrorPtr& error)
{
    YUBLOG("cloud transfer %s failed: %s %" PRId64, requestId_.c_str(), error->domain().c_str(), error->code());
    finishWithError(error);
}

void YUBAsyncCloudFileOperation::didFinishLoading()
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    // An earlier failure has already given the final result, so no further progress may follow it.
    if (finishSent_.load()) {
        return;
    }
    fw::ErrorPtr error;
    const uint64_t transferred = transferredSize_.load();
    if (!upload_) {
        // A body without a declared length is complete when loading ends.
        if (!lengthKnown_) {
            // The total becomes what arrived, so that it agrees with the last progress report.
            totalSize_.store(transferred);
        } else if (transferred < totalSize_.load()) {
            YUBLOG("Receive file size incorrect, received = %llu, server said = %llu",
                   static_cast<unsigned long long>(transferred), static_cast<unsigned long long>(totalSize_.load()));
            // With 450 of 500 bytes received, the error makes finishWithError() discard the
            // temporary file, and the old target stays.
            error = fw::Error::make(kSizeErrorDomain, kSizeErrorCode);
            storeError(error);
        }
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didProgressWithRequestId(cloudSender_.load(), requestId_, transferred);
    }
    finishWithError(error);
}

void YUBAsyncCloudFileOperation::finishWithError(fw::ErrorPtr error)
{
    // The exchange is atomic, so of several callbacks that end the transfer only the first settles
    // the file and calls the delegate.
    if (finishSent_.exchange(true)) {
        return;
    }
    const bool cancelled = isCancelled();
    if (file_) {
        if (!error && !cancelled) {
            // The commit runs before the result is chosen, so a failed flush or replacement turns
            // a finished download into a failed one.
            error = file_->commit(transferredSize_.load());
        } else {
            // No resume here: a failed or cancelled download leaves nothing.
            file_->discard();
        }
    }
    worker_->stop();
    int32_t result = cancelled ? kYUBRequestCancelled : kYUBRequestDone;
    if (error) {
        YUBLOG("cloud transfer %s failed: %s %" PRId64, requestId_.c_str(), error->domain().c_str(), error->code());
        // An error takes precedence over a cancellation in the reported result.
        result = kYUBRequestFailed;
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didFinishWithRequestId(cloudSender_.load(), requestId_, result);
    }
    // Comes last, after the file is settled and the delegate has its result.
    finish();
}

// ---- the facade -------------------------------------------------------------------------------

YUBCloudFileAccess::YUBCloudFileAccess()
{
    // Uploads and downloads share this queue, so the limit applies to both together.
    queue_.setMaxConcurrentOperationCount(kMaxConcurrentTransfers);
}

// Goes further than guard(): a dataset id of 0 means that cloud files are not enabled yet, and
// they are enabled here on first use. A failure code from that goes to the caller's slot. guard()
// comes first because the manager is used without a null test.
bool YUBCloudFileAccess::ready(fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return false;
    }
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    if (manager->iotFilesDatasetId() == 0) {
        if (const int32_t code = manager->enableCloudFiles(); code != 0) {
            setErrorCode(error, code);
            return false;
        }
    }
    return true;
}

std::optional<std::string> YUBCloudFileAccess::uploadFileAsyncFromLocalPath(
    const std::string& localPath, const std::string& cloudPath,
    std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate, fw::ErrorPtr* error)
{
    return queueTransfer(true, cloudPath, localPath, std::move(delegate), error);
}

std::optional<std::string> YUBCloudFileAccess::downloadFileAsyncFromCloudPath(
    const std::string& cloudPath, const std::string& localPath, std::optional<fw::Data>* /*resultData*/,
    std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate, fw::ErrorPtr* error)
{
    return queueTransfer(false, cloudPath, localPath, std::move(delegate), error);
}

std::optional<std::string> YUBCloudFileAccess::queueTransfer(bool upload, const std::string& cloudPath,
                                                             const std::string& localPath,
                                                             std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate,
                                                             fw::ErrorPtr* error)
{
    if (!ready(error)) {
        return std::nullopt;
    }
    // Tested before front() below, which must not be called on an empty string.
    if (localPath.empty() || cloudPath.empty()) {
        setErrorCode(error, kBadArgument);
        return std::nullopt;
    }
    if (upload && !fw::FileManager::defaultManager()->fileExists(localPath)) {
        setErrorCode(error, kFileNotExist);
        return std::nullopt;
    }
    // Drops one leading slash, so "/a/b" and "a/b" name the same cloud file.
    const std::string path = cloudPath.front() == '/' ? cloudPath.substr(1) : cloudPath;
    std::atomic<int32_t>& counter = upload ? uploadRequestId_ : downloadRequestId_;
    // fetch_add returns the old value, so a counter at 4 gives the id "5". Being atomic, it gives
    // two concurrent callers different ids.
    const std::string requestId = std::to_string(counter.fetch_add(1) + 1);
    auto operation =
        upload ? YUBAsyncCloudFileOperation::initUploadOperationWithRequestId(requestId, std::move(delegate), path,
                                                                              localPath)
               : YUBAsyncCloudFileOperation::initDownloadOperationWithRequestId(requestId, std::move(delegate), path,
                                                                                localPath);
    // Set before queuing, because the queue may start the operation at once and its callbacks pass
    // this sender to the delegate.
    operation->setCloudSender(this);
    queue_.addOperation(operation);
    setErrorCode(error, 0);
    return requestId;
}

std::optional<YUBFileChangeInfo> YUBCloudFileAccess::getAllFilesWithError(fw::ErrorPtr* error)
{
    if (!ready(error)) {
        return std::nullopt;
    }
    std::optional<fw::Data> body;
    // changeList() takes the body by reference and reads it only after the request beside it has
    // filled it, so the order in which the arguments are evaluated does not matter. A copy made
    // for the call could still be empty.
    return changeList(ClientViews::engineManager()->ccdlhCommander()->getAllChangeListWithResultData(&body), body,
                      error);
}

std::optional<YUBFileChangeInfo> YUBCloudFileAccess::getFileChangesWithChangeSince(int32_t changeSince,
                                                                                  int32_t maximum,
                                                                                  fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return std::nullopt;
    }
    // Asking for no entries is answered with no list and code 0, without a request and without
    // enabling cloud files. guard() runs first, so a client that is not started or signed in still
    // gets its error.
    if (maximum < 1) {
        setErrorCode(error, 0);
        return std::nullopt;
    }
    if (!ready(error)) {
        return std::nullopt;
    }
    std::optional<fw::Data> body;
    return changeList(ClientViews::engineManager()->ccdlhCommander()->getChangeListWithChangeSince(
                          static_cast<uint32_t>(changeSince), static_cast<uint32_t>(maximum), &body),
                      body, error);
}

std::optional<YUBFileChangeInfo> YUBCloudFileAccess::changeList(const fw::ErrorPtr& status,
                                                                const std::optional<fw::Data>& body,
                                                                fw::ErrorPtr* error)
{
    // settle() is used here only to build the error: with a status other than 200 it cannot
    // succeed, whatever result it is given.
    if (YUBCCDLHCommander::statusCode(status) != 200) {
        file_access::settle(status, 0, error);
        return std::nullopt;
    }
    // Only a change list moves the caller on: an answer without one (no
    // body, another top level, a "changeList" that is no list) is the
    // reader's error.
    fw::ErrorPtr readError;
    const std::optional<fw::Value> parsed = fw::JSON::parse(body.value_or(fw::Data()), {}, &readError);
    const fw::Dictionary* top = parsed ? parsed->asDictionary() : nullptr;
    // Stays null when the key is missing, which is kept apart from a value of the wrong type.
    const fw::Value* list = top && top->count("changeList") != 0 ? &top->at("changeList") : nullptr;
    // A missing or null "changeList" passes as no changes, so {"nextVersion": 7} gives version 7
    // and an empty list, while {"changeList": 5} is an error.
    if (top == nullptr || (list != nullptr && !list->isNull() && list->asArray() == nullptr)) {
        if (error != nullptr) {
            *error = YUBErrorManager::errorWithError(
                readError ? readError : fw::Error::make(fw::kFoundationErrorDomain, fw::kPropertyListReadCorruptError));
        }
        return std::nullopt;
    }
    YUBFileChangeInfo info;
    // Without this key the version of the result is left unset by this method.
    if (const auto next = top->find("nextVersion"); next != top->end()) {
        info.setNextVersion(next->second.intValue());
    }
    std::vector<YUBCloudFileInfo> files;
    if (list != nullptr && list->asArray() != nullptr) {
        for (const fw::Value& entry : *list->asArray()) {
            YUBCloudFileInfo file;
            if (const fw::Value* path = entry.find("path"); path != nullptr && !path->isNull()) {
                // Paths arrive percent-encoded, so "a%20b" becomes "a b"; one that cannot be
                // decoded is kept as it came.
                file.setPath(fw::percentDecode(path->stringValue()).value_or(path->stringValue()));
            }
            if (const fw::Value* component = entry.find("compId"); component != nullptr) {
                // An id of 0 counts as absent and is not set on the record.
                if (const uint64_t id = component->unsignedLongLongValue(); id != 0) {
                    file.setCompId(id);
                }
            }
            // An entry without a path or an id is still added, so the list has as many records as
            // the answer has entries.
            files.push_back(std::move(file));
        }
    }
    info.setCloudFileList(std::move(files));
    setErrorCode(error, 0);
    return info;
}

bool YUBCloudFileAccess::cancelAsyncTransferRequestByRequestId(const std::string& requestId, fw::ErrorPtr* error)
{
    if (!guard(error)) {
        return false;
    }
    for (const std::shared_ptr<fw::Operation>& operation : queue_.operations()) {
        // The cast leaves out queued operations of another type, which have no request id to
        // compare.
        const auto transfer = std::dynamic_pointer_cast<YUBAsyncOperation>(operation);
        if (transfer && transfer->getRequestId() == requestId) {
            // The loop goes on after a match, so each queued transfer with this id is cancelled.
            // The transfer itself tells its delegate later, when it next looks at the flag.
            transfer->cancel();
        }
    }
    // Reached without a match as well: an id that is no longer queued counts as success.
    setErrorCode(error, 0);
    return true;
}

// Hands the data straight to the caller's delegate over the returned connection. It does not pass
// through queue_, so neither the transfer limit nor cancelling by request id applies to it, and no
// local file is written here.
std::shared_ptr<fw::URLConnection> YUBCloudFileAccess::streamFileAsyncFromCloudPath(
    const std::string& cloudPath, std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error)
{
    if (!ready(error)) {
        return nullptr;
    }
    if (cloudPath.empty()) {
        setErrorCode(error, kBadArgument);
        return nullptr;
    }
    // The path goes on unchanged, without the removal of a leading slash that queueTransfer()
    // does, and the error slot is not written on this way out.
    return ClientViews::engineManager()->ccdlhCommander()->streamFileAsyncFromCloudPath(cloudPath,
                                                                                        std::move(delegate));
}
