#include "yub_file_share_operations.h"

#include <cinttypes>

#include "client_log.h"
#include "client_views.h"
#include "connection_worker.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "yub_file_share.h"

namespace file_share {

namespace {

constexpr const char* kLogClass = "YUBFileShare";

// Hands the connection's events to the operation, which it keeps alive until
// the connection ends.
class OperationDelegate final : public TrustingDelegate {
public:
    explicit OperationDelegate(std::shared_ptr<TransferOperation> operation) : operation_(std::move(operation)) {}
    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& response) override
    {
        operation_->didReceiveResponse(*response);
    }
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override { operation_->didReceiveData(data); }
    void didSendBodyData(fw::URLConnection&, int64_t, int64_t totalWritten, int64_t expected) override
    {
        operation_->didSendBodyData(totalWritten, expected);
    }
    void didFinishLoading(fw::URLConnection&) override { operation_->didFinishLoading(); }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr& error) override
    {
        operation_->finishWithError(error ? error : fw::makeURLError(fw::kURLErrorNetworkConnectionLost));
    }

private:
    std::shared_ptr<TransferOperation> operation_;
};

} // namespace

TransferOperation::~TransferOperation()
{
    if (connection_) {
        connection_->cancel();
    }
}

void TransferOperation::runConnection(fw::URLRequest request)
{
    auto self = std::static_pointer_cast<TransferOperation>(shared_from_this());
    runOnWorker(std::move(request), std::make_shared<OperationDelegate>(self),
                [self](const std::shared_ptr<fw::URLConnection>& connection,
                       const std::shared_ptr<fw::RunLoop>& loop) {
                    std::lock_guard<std::mutex> lock(self->connectionMutex_);
                    if (self->finishing()) {
                        return false;
                    }
                    self->connection_ = connection;
                    self->runLoop_ = loop;
                    return true;
                });
    // The queue's thread stays with the operation, looking for a cancel.
    for (;;) {
        if (condition_.waitFor(kCancelCheckInterval, [this] { return ended_; })) {
            return;
        }
        if (isCancelled()) {
            finishWithError(nullptr);
            return;
        }
    }
}

void TransferOperation::finishWithError(fw::ErrorPtr error)
{
    if (finishSent_.exchange(true)) {
        return;
    }
    if (error) {
        YUBLOG("transfer %s failed: %s %" PRId64, requestId_.c_str(), error->domain().c_str(), error->code());
    }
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
    if (loop) {
        loop->performBlock([] {}); // wakes the loop to see its source gone
    }
    settle(error, isCancelled());
    finish();
    // `start` returns once the operation is finished.
    fw::Condition::Guard guard(condition_);
    ended_ = true;
    condition_.broadcast();
}

} // namespace file_share

// ---------------------------------------------------------------------------
// One block of an upload.

YUBAsyncUploadFSOperation::YUBAsyncUploadFSOperation(std::string requestId,
                                                     std::weak_ptr<YUBUploadFileShareTransferDelegate> delegate,
                                                     fw::URL url, const std::string& /*localFilePath*/,
                                                     fw::Data fileData, fw::HTTPHeaderFields header)
    : TransferOperation(std::move(requestId), std::string()), delegate_(std::move(delegate)), url_(std::move(url)),
      extraHeader_(std::move(header)), fileData_(std::move(fileData))
{
    requestStatus_.setRequestId(requestId_);
}

void YUBAsyncUploadFSOperation::start()
{
    if (isFinished() || isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    if (!beginStart()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        requestStatus_.setStatus(kYUBRequestActive);
    }
    fw::URLRequest request(url_, kRequestTimeout);
    request.httpMethod = "PUT";
    request.allHTTPHeaderFields = extraHeader_;
    request.httpBody = std::move(fileData_);
    runConnection(std::move(request));
}

void YUBAsyncUploadFSOperation::report(int32_t status, std::optional<std::pair<uint64_t, uint64_t>> sizes)
{
    YUBRequestStatus copy;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        requestStatus_.setStatus(status);
        if (sizes) {
            requestStatus_.setTotalSize(sizes->first);
            requestStatus_.setTransferredSize(sizes->second);
        }
        copy = requestStatus_;
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->requestUploadStatusEvent(copy);
    }
}

void YUBAsyncUploadFSOperation::didReceiveResponse(const fw::HTTPURLResponse& response)
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    const int status = response.statusCode();
    if (status == 200 || status == 206) {
        report(kYUBRequestActive);
        return;
    }
    // 201 arrives here too: the service stored the block.
    finishWithError(fw::Error::make(kErrorDomain, status, file_share::httpErrorText(status)));
}

void YUBAsyncUploadFSOperation::didSendBodyData(int64_t totalWritten, int64_t expected)
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    if (finishing()) {
        return;
    }
    report(kYUBRequestActive, std::make_pair(static_cast<uint64_t>(std::max<int64_t>(expected, 0)),
                                             static_cast<uint64_t>(std::max<int64_t>(totalWritten, 0))));
}

void YUBAsyncUploadFSOperation::settle(const fw::ErrorPtr& error, bool cancelled)
{
    int32_t result = kYUBRequestDone;
    if (error && error->code() != 201) {
        result = kYUBRequestFailed;
    } else if (cancelled) {
        result = kYUBRequestCancelled;
    }
    report(result);
}

// ---------------------------------------------------------------------------
// A download.

YUBAsyncDownloadFSOperation::YUBAsyncDownloadFSOperation(std::string requestId,
                                                         std::weak_ptr<YUBFileShareTransferDelegate> delegate,
                                                         fw::URL url, std::string localFilePath, uint64_t totalSize)
    : TransferOperation(std::move(requestId), std::move(localFilePath)), delegate_(std::move(delegate)),
      url_(std::move(url)), file_(filePath_)
{
    totalSize_.store(totalSize);
    requestStatus_.setRequestId(requestId_);
    requestStatus_.setStatus(kYUBRequestWaiting);
    requestStatus_.setTotalSize(totalSize);
}

YUBRequestStatus YUBAsyncDownloadFSOperation::requestStatus() const
{
    std::lock_guard<std::mutex> lock(statusMutex_);
    return requestStatus_;
}

uint64_t YUBAsyncDownloadFSOperation::getFreeDiskSpace() const
{
    if (freeSpace_) {
        return freeSpace_();
    }
    return fw::FileManager::defaultManager()->freeSpaceOfFileSystem(fw::FileManager::documentsDirectory()).value_or(0);
}

YUBFileShare* YUBAsyncDownloadFSOperation::sender() const
{
    const std::shared_ptr<ClientFacadeView> facade = ClientViews::facade();
    return facade ? facade->getFileShare().get() : nullptr;
}

void YUBAsyncDownloadFSOperation::start()
{
    if (isFinished() || isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    if (!beginStart()) {
        return;
    }
    const uint64_t total = totalSize_.load();
    if (total != 0) {
        if (fw::ErrorPtr error = file_access::freeSpaceError(total, getFreeDiskSpace())) {
            finishWithError(error);
            return;
        }
    }
    if (fw::ErrorPtr error = file_.openTemporary()) {
        finishWithError(error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        requestStatus_.setStatus(kYUBRequestActive);
        started_ = true;
    }
    fw::URLRequest request(url_, kRequestTimeout);
    request.cachePolicy = fw::URLRequestCachePolicy::reloadIgnoringLocalCacheData;
    runConnection(std::move(request));
}

void YUBAsyncDownloadFSOperation::didReceiveResponse(const fw::HTTPURLResponse& response)
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    const int status = response.statusCode();
    if (status != 200 && status != 206) {
        finishWithError(fw::Error::make(kErrorDomain, status, file_share::httpErrorText(status)));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        requestStatus_.setStatus(kYUBRequestActive);
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didStartWithRequestId(sender(), requestId_, totalSize_.load());
    }
}

void YUBAsyncDownloadFSOperation::didReceiveData(const fw::Data& data)
{
    if (isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    if (finishing()) {
        return;
    }
    if (fw::ErrorPtr error = file_.write(data)) {
        finishWithError(error);
        return;
    }
    const uint64_t transferred = transferredSize_.fetch_add(data.length()) + data.length();
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        requestStatus_.setTransferredSize(transferred);
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didProgressWithRequestId(sender(), requestId_, transferred);
    }
}

void YUBAsyncDownloadFSOperation::didFinishLoading()
{
    const uint64_t total = totalSize_.load();
    if (!isCancelled() && total != 0 && transferredSize_.load() != total) {
        // A body that ends short (or runs long) is not the file.
        finishWithError(fw::Error::make(kErrorDomain, kShortBodyCode, std::string(kShortBodyText)));
        return;
    }
    finishWithError(nullptr);
}

void YUBAsyncDownloadFSOperation::settle(const fw::ErrorPtr& failure, bool cancelled)
{
    // The user's file changes only here, at once, by a complete download.
    fw::ErrorPtr error = failure;
    if (error || cancelled) {
        file_.discard();
    } else {
        error = file_.commit(transferredSize_.load());
    }
    if (error) {
        YUBLOG("download %s failed: %s %" PRId64, requestId_.c_str(), error->domain().c_str(), error->code());
    }
    const int32_t result = error ? kYUBRequestFailed : cancelled ? kYUBRequestCancelled : kYUBRequestDone;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        if (started_) {
            requestStatus_.setStatus(result);
        }
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didFinishWithRequestId(sender(), requestId_, result);
    }
}
