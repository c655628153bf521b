#include "yub_async_download_operation.h"

#include <fcntl.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_random.h"
#include "yub_ccdlh_commander.h"

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string randomSuffix()
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[12] = {};
    VPLRandom_Bytes(bytes, sizeof bytes);
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += kDigits[byte % 36];
    }
    return suffix;
}

// A new file of this user only; an existing one (or a link) is refused.
// 0 or the errno.
int createExclusively(const std::string& path)
{
    const VPLFile_handle_t fd =
        VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return VPLError_ToErrno(fd);
    }
    VPLFile_Close(fd);
    return 0;
}

} // namespace

// Hands the connection's events to the operation, which it keeps alive
// until the connection ends.
class YUBAsyncDownloadOperation::ConnectionDelegate final : public fw::URLConnectionDelegate {
public:
    explicit ConnectionDelegate(std::shared_ptr<YUBAsyncDownloadOperation> operation)
        : operation_(std::move(operation))
    {
    }
    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& response) override
    {
        operation_->didReceiveResponse(*response);
    }
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override { operation_->didReceiveData(data); }
    bool willCacheResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>&) override { return false; }
    void didFinishLoading(fw::URLConnection&) override { operation_->didFinishLoading(); }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr& error) override
    {
        YUBLOG("download %s failed: %s %" PRId64, operation_->requestId_.c_str(),
               error ? error->domain().c_str() : "", error ? error->code() : int64_t{0});
        operation_->handleError(error ? error : fw::makeURLError(fw::kURLErrorNetworkConnectionLost));
    }

private:
    static constexpr const char* kLogClass = "YUBAsyncDownloadOperation";
    std::shared_ptr<YUBAsyncDownloadOperation> operation_;
};

YUBAsyncDownloadOperation::YUBAsyncDownloadOperation(std::string requestId,
                                                     std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                                                     uint64_t driveId, const std::string& remoteFilePath,
                                                     std::string localFilePath, uint64_t startPosition,
                                                     uint64_t datasetId)
    : YUBAsyncOperation(std::move(requestId), driveId, std::move(localFilePath)), delegate_(std::move(delegate)),
      startPosition_(startPosition)
{
    transferredSize_.store(startPosition);
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    if (!manager) {
        return;
    }
    connectionURL_ = manager->getRemoteURL(remoteFilePath, datasetId);
    if (const std::shared_ptr<YUBCCDLHCommander> commander = manager->ccdlhCommander()) {
        if (const auto standing = commander->httpHeaders()) {
            extraHeader_ = *standing;
        }
        servicePort_ = commander->iotPort();
        credential_ = commander->iotCredential();
    }
}

YUBAsyncDownloadOperation::~YUBAsyncDownloadOperation()
{
    if (connection_) {
        connection_->cancel();
    }
}

uint64_t YUBAsyncDownloadOperation::getFreeDiskSpace() const
{
    const std::string documents = fw::FileManager::documentsDirectory();
    if (freeSpace_) {
        return freeSpace_(documents).value_or(0);
    }
    fw::ErrorPtr error;
    const auto free = fw::FileManager::defaultManager()->freeSpaceOfFileSystem(documents, &error);
    if (!free) {
        YUBLOG("free space unknown: %s %" PRId64, error ? error->domain().c_str() : "",
               error ? error->code() : int64_t{0});
    }
    return free.value_or(0);
}

std::string YUBAsyncDownloadOperation::modifyURL(const fw::URL& url)
{
    if (url.host() != "127.0.0.1") {
        return url.absoluteString();
    }
    std::string rest = url.encodedPath();
    if (const auto query = url.query()) {
        rest += "?" + *query;
    }
    return rest;
}

void YUBAsyncDownloadOperation::start()
{
    if (isFinished() || isCancelled()) {
        done();
        return;
    }
    if (!beginStart()) {
        return;
    }
    // The service is reached outside the commander's sends: only at its own
    // address and port, and always with its credential.
    const bool local = connectionURL_ && connectionURL_->scheme() == "http" && connectionURL_->host() == "127.0.0.1" &&
                       servicePort_ && connectionURL_->port() &&
                       std::to_string(*connectionURL_->port()) == *servicePort_ && credential_;
    if (!local) {
        storeError(makeHttpEngineUnreachableError());
        done();
        return;
    }
    if (fw::ErrorPtr error = prepareFile()) {
        storeError(error);
        done();
        return;
    }
    const uint64_t total = totalSize_.load();
    if (total != 0) {
        const uint64_t free = getFreeDiskSpace();
        if (free < total) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Free disk space is not enough, content size = %llu, free disk space = %llu",
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(free));
            storeError(fw::Error::make(text, kFreeSpaceCode));
            done();
            return;
        }
    }
    fw::URLRequest request(*connectionURL_, timeoutInterval_);
    request.httpShouldHandleCookies = false;
    request.cachePolicy = fw::URLRequestCachePolicy::reloadIgnoringLocalCacheData;
    request.allHTTPHeaderFields = extraHeader_;
    request.setValueForHTTPHeaderField(*credential_, kLocalCredentialHeader);
    if (const uint64_t from = transferredSize_.load(); from != 0) {
        request.setValueForHTTPHeaderField("bytes=" + std::to_string(from) + "-", "Range");
    }
    auto self = std::static_pointer_cast<YUBAsyncDownloadOperation>(shared_from_this());
    fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault).async([self, request = std::move(request)]() mutable {
        std::shared_ptr<fw::RunLoop> loop = fw::RunLoop::currentRunLoop();
        auto connection = fw::URLConnection::connectionWithRequest(std::move(request),
                                                                   std::make_shared<ConnectionDelegate>(self), false);
        {
            std::lock_guard<std::mutex> lock(self->connectionMutex_);
            if (self->isFinished()) {
                return;
            }
            self->connection_ = connection;
            self->runLoop_ = loop;
        }
        connection->scheduleInRunLoop(loop);
        connection->start();
        loop->run();
    });
}

fw::ErrorPtr YUBAsyncDownloadOperation::prepareFile()
{
    const auto fileManager = fw::FileManager::defaultManager();
    const std::optional<fw::FileAttributes> attributes = fileManager->attributesOfItem(filePath_);
    if (attributes && attributes->type != fw::FileType::regular) {
        return fw::Error::posix(EISDIR, filePath_);
    }
    const uint64_t present = attributes ? attributes->size : 0;
    if (startPosition_ > present) {
        // Bytes to keep that the file does not hold.
        return fw::Error::make(kErrorDomain, kRangeNotSatisfiable);
    }
    if (startPosition_ == 0 && present != 0) {
        // The whole file comes again: the old one stays until the new is complete.
        return openTemporaryFile();
    }
    fw::ErrorPtr error;
    if (!attributes) {
        if (const int failed = createExclusively(filePath_)) {
            return fw::Error::posix(failed, filePath_);
        }
        createdTarget_ = true;
    }
    std::shared_ptr<fw::FileHandle> handle = fw::FileHandle::forUpdating(filePath_, &error);
    if (handle && !handle->seek(startPosition_, &error)) {
        handle.reset();
    }
    std::lock_guard<std::mutex> lock(fileMutex_);
    fileHandle_ = handle;
    return nullptr; // without a handle, the first piece fails the download
}

fw::ErrorPtr YUBAsyncDownloadOperation::openTemporaryFile()
{
    const std::string folder = folderOf(filePath_);
    const std::string name = filePath_.substr(folder.size() == 1 && folder != "." ? 1 : folder.size() + 1);
    std::string path;
    int failed = EEXIST;
    for (int attempt = 0; attempt < 16 && failed == EEXIST; ++attempt) {
        path = folder + "/." + name + "." + randomSuffix() + ".part";
        failed = createExclusively(path);
    }
    if (failed != 0) {
        return fw::Error::posix(failed, path);
    }
    fw::ErrorPtr error;
    std::shared_ptr<fw::FileHandle> handle = fw::FileHandle::forUpdating(path, &error);
    if (!handle) {
        fw::FileManager::defaultManager()->removeItem(path);
        return error;
    }
    std::lock_guard<std::mutex> lock(fileMutex_);
    fileHandle_ = std::move(handle);
    temporaryPath_ = path;
    return nullptr;
}

void YUBAsyncDownloadOperation::didReceiveResponse(const fw::HTTPURLResponse& response)
{
    if (isCancelled()) {
        done();
        return;
    }
    const int status = response.statusCode();
    if (status != 200 && status != 206) {
        const std::string format = fw::Bundle::mainBundle()->localizedString("HTTP Error: %ld");
        char text[256];
        std::snprintf(text, sizeof text, format.c_str(), static_cast<long>(status));
        storeError(fw::Error::make(kErrorDomain, status, std::string(text)));
        done();
        return;
    }
    if (status == 200 && transferredSize_.load() != 0) {
        // The whole file came in answer to a range: it replaces the kept
        // bytes, which stay untouched until it is complete.
        {
            std::lock_guard<std::mutex> lock(fileMutex_);
            if (fileHandle_) {
                fileHandle_->close();
                fileHandle_.reset();
            }
        }
        transferredSize_.store(0);
        if (fw::ErrorPtr error = openTemporaryFile()) {
            handleError(error);
            return;
        }
    }
    const int64_t length = response.expectedContentLength();
    lengthKnown_ = length >= 0;
    if (lengthKnown_) {
        const uint64_t toCome = static_cast<uint64_t>(length);
        const std::optional<uint64_t> free =
            freeSpace_ ? freeSpace_(folderOf(filePath_))
                       : fw::FileManager::defaultManager()->freeSpaceOfFileSystem(folderOf(filePath_));
        if (free && *free < toCome) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Free disk space is not enough, content size = %llu, free disk space = %llu",
                          static_cast<unsigned long long>(toCome), static_cast<unsigned long long>(*free));
            storeError(fw::Error::make(text, kFreeSpaceCode));
            done();
            return;
        }
        if (totalSize_.load() == 0) {
            totalSize_.store(transferredSize_.load() + toCome);
        }
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didStartWithRequestId(sender(), requestId_, totalSize_.load());
    }
}

void YUBAsyncDownloadOperation::didReceiveData(const fw::Data& data)
{
    if (isCancelled()) {
        done();
        return;
    }
    if (finishSent_.load()) {
        return;
    }
    if (fw::ErrorPtr error = writeToFile(data)) {
        handleError(error);
        return;
    }
    const uint64_t transferred = transferredSize_.fetch_add(data.length()) + data.length();
    if (const auto delegate = delegate_.lock()) {
        delegate->didProgressWithRequestId(sender(), requestId_, transferred);
    }
}

fw::ErrorPtr YUBAsyncDownloadOperation::writeToFile(const fw::Data& data)
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (!fileHandle_) {
        return fw::Error::make(kNoHandleDomain, kNoHandleCode);
    }
    fw::ErrorPtr error;
    if (!fileHandle_->write(data, &error)) {
        return fw::Error::make(kWriteFailedDomain, error ? error->code() : EIO);
    }
    return nullptr;
}

void YUBAsyncDownloadOperation::didFinishLoading()
{
    if (!isCancelled() && !finishSent_.load()) {
        const uint64_t total = totalSize_.load();
        const uint64_t transferred = transferredSize_.load();
        // A body without a declared length is complete when loading ends.
        if (!lengthKnown_) {
            totalSize_.store(transferred);
        } else if (transferred < total || (total != 0 && transferred == 0)) {
            YUBLOG("Receive file size incorrect, received = %llu, server said = %llu",
                   static_cast<unsigned long long>(transferred), static_cast<unsigned long long>(total));
            storeError(fw::Error::make(kSizeErrorDomain, kSizeErrorCode));
        }
        if (const auto delegate = delegate_.lock()) {
            delegate->didProgressWithRequestId(sender(), requestId_, transferred);
        }
    }
    done();
}

void YUBAsyncDownloadOperation::handleError(fw::ErrorPtr error)
{
    storeError(std::move(error));
    done();
}

void YUBAsyncDownloadOperation::done()
{
    if (finishSent_.exchange(true)) {
        return;
    }
    fw::ErrorPtr error = storedError();
    const bool cancelled = isCancelled();
    const auto fileManager = fw::FileManager::defaultManager();
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        const bool complete = !error && !cancelled;
        fw::ErrorPtr fileError;
        if (fileHandle_ && complete) {
            // The file ends where the download ended, on disk before it counts.
            if (!fileHandle_->truncate(transferredSize_.load(), &fileError) ||
                !fileHandle_->synchronize(&fileError)) {
                error = fw::Error::make(kWriteFailedDomain, fileError ? fileError->code() : EIO);
            }
        }
        if (fileHandle_) {
            fileHandle_->close();
            fileHandle_.reset();
        }
        if (!temporaryPath_.empty()) {
            if (!error && !cancelled && !fileManager->replaceItem(filePath_, temporaryPath_, &fileError)) {
                error = fileError ? fileError : fw::Error::posix(EIO, filePath_);
            }
            if (error || cancelled) {
                fileManager->removeItem(temporaryPath_);
            }
            temporaryPath_.clear();
        } else if (error && createdTarget_ && totalSize_.load() == 0) {
            // Nothing worth resuming in a file this download made.
            fileManager->removeItem(filePath_);
        }
    }
    storeError(error);
    std::shared_ptr<fw::URLConnection> connection;
    std::shared_ptr<fw::RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connection = std::move(connection_);
        loop = std::move(runLoop_);
    }
    if (connection) {
        connection->cancel();
    }
    int32_t result = cancelled ? kYUBRequestCancelled : kYUBRequestDone;
    if (error) {
        YUBLOG("download %s failed: %s %" PRId64, requestId_.c_str(), error->domain().c_str(), error->code());
        result = kYUBRequestFailed;
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didFinishWithRequestId(sender(), requestId_, result);
    }
    finish();
    if (loop) {
        loop->stop();
    }
}
