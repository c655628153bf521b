// The two transfers of the file-share client: one block of an upload sent
// with PUT, and one file fetched with GET into a local file. Each runs its
// connection on a worker's run loop while `start` holds its queue thread
// and looks for a cancel every half second; each finishes exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "download_file.h"
#include "fw_condition.h"
#include "fw_error.h"
#include "fw_file.h"
#include "fw_urlloading.h"
#include "yub_async_operation.h"

class YUBFileShare;

// What a caller of the file-share transfers implements. The events arrive
// on background threads; `sender` is the facade's file-share object.
class YUBFileShareTransferDelegate {
public:
    virtual ~YUBFileShareTransferDelegate() = default;
    virtual void didStartWithRequestId(YUBFileShare* sender, const std::string& requestId, uint64_t totalSize) = 0;
    virtual void didProgressWithRequestId(YUBFileShare* sender, const std::string& requestId,
                                          uint64_t transferredSize) = 0;
    // result: 3 done, 4 failed, 5 cancelled.
    virtual void didFinishWithRequestId(YUBFileShare* sender, const std::string& requestId, int32_t result) = 0;
};

// How a block upload reports its state (2 active, 3 stored, 4 failed, 5
// cancelled) to the file-share client.
class YUBUploadFileShareTransferDelegate {
public:
    virtual ~YUBUploadFileShareTransferDelegate() = default;
    virtual void requestUploadStatusEvent(const YUBRequestStatus& status) = 0;
};

namespace file_share {

// What both transfers share: the connection on its worker, the half-second
// cancel check of `start`, and the one finish.
class TransferOperation : public YUBAsyncOperation {
public:
    static constexpr double kCancelCheckInterval = 0.5;
    static constexpr double kRequestTimeout = 60;

    bool isConcurrent() const override { return true; }
    bool isReady() const override { return true; }
    void finishWithError(fw::ErrorPtr error);

    // Connection events, on the connection's run loop.
    virtual void didReceiveResponse(const fw::HTTPURLResponse& response) = 0;
    virtual void didReceiveData(const fw::Data&) {}
    virtual void didSendBodyData(int64_t /*totalWritten*/, int64_t /*expected*/) {}
    virtual void didFinishLoading() { finishWithError(nullptr); }

protected:
    TransferOperation(std::string requestId, std::string filePath)
        : YUBAsyncOperation(std::move(requestId), 0, std::move(filePath))
    {
    }
    ~TransferOperation() override;

    // Starts the request on a worker, then holds the calling thread until the
    // operation finished, finishing it when a cancel is seen.
    void runConnection(fw::URLRequest request);
    // The operation's own end, once: the error (none, or the failure) and
    // whether it was cancelled.
    virtual void settle(const fw::ErrorPtr& error, bool cancelled) = 0;
    bool finishing() const { return finishSent_.load(); }

private:
    std::atomic<bool> finishSent_{false};
    fw::Condition condition_; // ends the cancel check at the finish
    bool ended_ = false;      // guarded by condition_
    std::mutex connectionMutex_;
    std::shared_ptr<fw::URLConnection> connection_;
    std::shared_ptr<fw::RunLoop> runLoop_;
};

} // namespace file_share

class YUBAsyncUploadFSOperation final : public file_share::TransferOperation {
public:
    static constexpr const char* kLogClass = "YUBAsyncUploadFSOperation";
    static constexpr const char* kErrorDomain = "YUBAsyncUploadFSOperation";

    // `header` is the request's complete header fields. The local file path
    // is not kept.
    YUBAsyncUploadFSOperation(std::string requestId, std::weak_ptr<YUBUploadFileShareTransferDelegate> delegate,
                              fw::URL url, const std::string& localFilePath, fw::Data fileData,
                              fw::HTTPHeaderFields header);

    void start() override;
    const fw::URL& url() const { return url_; }

    void didReceiveResponse(const fw::HTTPURLResponse& response) override;
    void didSendBodyData(int64_t totalWritten, int64_t expected) override;

private:
    void settle(const fw::ErrorPtr& error, bool cancelled) override;
    void report(int32_t status, std::optional<std::pair<uint64_t, uint64_t>> sizes = std::nullopt);

    std::weak_ptr<YUBUploadFileShareTransferDelegate> delegate_;
    const fw::URL url_;
    const fw::HTTPHeaderFields extraHeader_;
    fw::Data fileData_;
    std::mutex statusMutex_;
    YUBRequestStatus requestStatus_; // guarded by statusMutex_
};

class YUBAsyncDownloadFSOperation final : public file_share::TransferOperation {
public:
    static constexpr const char* kLogClass = "YUBAsyncDownloadFSOperation";
    static constexpr const char* kErrorDomain = "YUBAsyncDownloadFSOperation";
    static constexpr int64_t kFreeSpaceCode = 456;
    static constexpr int64_t kNoHandleCode = 789;
    static constexpr const char* kNoHandleText = "File handle is nil";
    static constexpr const char* kShortBodyText = "Received fewer bytes than the file's size";
    static constexpr int64_t kShortBodyCode = 123;

    // Free bytes where the documents live; 0 when unknown.
    using FreeSpace = std::function<uint64_t()>;

    // The target is left alone until a complete download replaces it.
    YUBAsyncDownloadFSOperation(std::string requestId, std::weak_ptr<YUBFileShareTransferDelegate> delegate,
                                fw::URL url, std::string localFilePath, uint64_t totalSize);

    void start() override;
    // 1 before it started, then its record's status.
    YUBRequestStatus requestStatus() const;

    // Before start.
    void setFreeSpaceProvider(FreeSpace provider) { freeSpace_ = std::move(provider); }
    uint64_t getFreeDiskSpace() const;

    void didReceiveResponse(const fw::HTTPURLResponse& response) override;
    void didReceiveData(const fw::Data& data) override;
    void didFinishLoading() override;

private:
    void settle(const fw::ErrorPtr& error, bool cancelled) override;
    YUBFileShare* sender() const;

    std::weak_ptr<YUBFileShareTransferDelegate> delegate_;
    const fw::URL url_;
    FreeSpace freeSpace_;
    mutable std::mutex statusMutex_;
    YUBRequestStatus requestStatus_; // guarded by statusMutex_
    bool started_ = false;           // guarded by statusMutex_

    file_access::DownloadFile file_; // a temporary file beside the target until the commit
};
