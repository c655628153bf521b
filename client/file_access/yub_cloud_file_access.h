// The client layer's public interface to the user's cloud files, kept by
// the engine's local service in the cloud-files dataset: transfers of whole
// files and the list of changes.
//
// Every call first checks that the layer is launched (-50003) and signed in
// (-50005); all but the cancel then make sure the user has cloud files
// (turning them on; the engine's code when that fails), then check their
// arguments (-50009). Nothing is queued or sent when a check fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_operation.h"
#include "fw_urlloading.h"
#include "yub_async_operation.h"
#include "yub_data_classes.h"

namespace file_access {
class ConnectionWorker;
template <typename Operation>
class ForwardingDelegate;
class DownloadFile;
}

class YUBCloudFileAccess;

// What a caller of the cloud transfers implements. The events arrive on the
// operations' threads; `sender` is the client facade's cloud-file access.
class YUBCloudFileAccessTransferDelegate {
public:
    virtual ~YUBCloudFileAccessTransferDelegate() = default;
    virtual void didStartWithRequestId(YUBCloudFileAccess* sender, const std::string& requestId,
                                       uint64_t totalSize) = 0;
    virtual void didProgressWithRequestId(YUBCloudFileAccess* sender, const std::string& requestId,
                                          uint64_t transferredSize) = 0;
    // result: 3 done, 4 failed, 5 cancelled.
    virtual void didFinishWithRequestId(YUBCloudFileAccess* sender, const std::string& requestId,
                                        int32_t result) = 0;
};

// The cloud files changed since a version, and the version to ask from next.
class YUBFileChangeInfo {
    YUB_PROPERTY(int32_t, nextVersion, NextVersion)
    YUB_PROPERTY(std::vector<YUBCloudFileInfo>, cloudFileList, CloudFileList)
};

// One upload (PUT of the file's content) or download (GET into a temporary
// file that replaces the local file when complete) of a cloud file.
class YUBAsyncCloudFileOperation final : public YUBAsyncOperation {
public:
    static constexpr const char* kLogClass = "YUBAsyncCloudFileOperation";
    static constexpr const char* kErrorDomain = "YUBAsyncDownloadOperation";
    static constexpr const char* kSizeErrorDomain = "Receive file data incorrect";
    static constexpr int64_t kSizeErrorCode = 123;
    static constexpr double kDefaultTimeout = 60;
    // The free bytes of the file system holding a path; none when unknown.
    using FreeSpace = std::function<std::optional<uint64_t>(const std::string& path)>;

    static std::shared_ptr<YUBAsyncCloudFileOperation> initUploadOperationWithRequestId(
        std::string requestId, std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate,
        const std::string& cloudPath, const std::string& localPath);
    static std::shared_ptr<YUBAsyncCloudFileOperation> initDownloadOperationWithRequestId(
        std::string requestId, std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate,
        const std::string& cloudPath, const std::string& localPath);
    ~YUBAsyncCloudFileOperation() override;

    void start() override;
    bool isConcurrent() const override { return true; }
    bool isReady() const override { return true; }
    int32_t getTransferStatus() const override { return queueStatus(); }
    std::string getOperation() const override { return upload_ ? "upload" : "download"; }
    fw::ErrorPtr getError() const { return storedError(); }

    // Before start: where free space is read (default: the file manager's).
    void setFreeSpaceProvider(FreeSpace provider) { freeSpace_ = std::move(provider); }
    // Free bytes of the documents volume; 0 when unknown.
    uint64_t getFreeDiskSpace() const;
    void setCloudSender(YUBCloudFileAccess* sender) { cloudSender_.store(sender); }

    // Public for make_shared only.
    YUBAsyncCloudFileOperation(bool upload, std::string requestId,
                               std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate, std::string filePath,
                               const std::string& cloudPath);

private:
    friend class file_access::ForwardingDelegate<YUBAsyncCloudFileOperation>;

    void didReceiveResponse(const fw::HTTPURLResponse& response);
    void didReceiveData(const fw::Data& data);
    void didSendBodyData(int64_t totalWritten, int64_t expected);
    void didFinishLoading();
    void didFailWithError(const fw::ErrorPtr& error);
    // The one end of the transfer: settles the file, sends the one finish
    // event and finishes the operation.
    void finishWithError(fw::ErrorPtr error);
    std::optional<uint64_t> freeSpaceFor(const std::string& path) const;

    const bool upload_;
    std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate_;
    std::atomic<YUBCloudFileAccess*> cloudSender_{nullptr};
    std::optional<fw::URL> connectionURL_;
    fw::HTTPHeaderFields extraHeader_;
    std::optional<std::string> credential_;
    std::optional<std::string> servicePort_;
    double timeoutInterval_ = kDefaultTimeout;
    FreeSpace freeSpace_;
    fw::Data fileData_;         // an upload's body
    fw::ErrorPtr readError_;    // why an upload's file could not be read
    bool started_ = false;      // the connection's thread only
    bool lengthKnown_ = true;   // the connection's thread only
    std::atomic<bool> finishSent_{false};
    std::unique_ptr<file_access::DownloadFile> file_;
    std::unique_ptr<file_access::ConnectionWorker> worker_;
};

class YUBCloudFileAccess {
public:
    static constexpr int kMaxConcurrentTransfers = 5;
    static constexpr int32_t kFirstDownloadRequestId = 131072;
    static constexpr int32_t kFirstUploadRequestId = 262143;

    YUBCloudFileAccess();

    // The request id, as decimal text; -50011 when the local file is missing.
    std::optional<std::string> uploadFileAsyncFromLocalPath(const std::string& localPath, const std::string& cloudPath,
                                                            std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate,
                                                            fw::ErrorPtr* error);
    // `resultData` is never written.
    std::optional<std::string> downloadFileAsyncFromCloudPath(
        const std::string& cloudPath, const std::string& localPath, std::optional<fw::Data>* resultData,
        std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate, fw::ErrorPtr* error);
    // Every cloud file, or the changes since a version (a maximum below 1
    // asks nothing and answers none without error). An answer that is not a
    // change list is -50000 wrapping the reader's error.
    std::optional<YUBFileChangeInfo> getAllFilesWithError(fw::ErrorPtr* error);
    std::optional<YUBFileChangeInfo> getFileChangesWithChangeSince(int32_t changeSince, int32_t maximum,
                                                                   fw::ErrorPtr* error);
    bool cancelAsyncTransferRequestByRequestId(const std::string& requestId, fw::ErrorPtr* error);
    // The local service's streaming GET of the cloud file; its events reach
    // `delegate` on the calling thread's run loop.
    std::shared_ptr<fw::URLConnection> streamFileAsyncFromCloudPath(
        const std::string& cloudPath, std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error);

    fw::OperationQueue& asyncTransferQueue() { return queue_; }

private:
    // Guard and cloud-files readiness.
    bool ready(fw::ErrorPtr* error);
    std::optional<std::string> queueTransfer(bool upload, const std::string& cloudPath, const std::string& localPath,
                                             std::weak_ptr<YUBCloudFileAccessTransferDelegate> delegate,
                                             fw::ErrorPtr* error);
    std::optional<YUBFileChangeInfo> changeList(const fw::ErrorPtr& status, const std::optional<fw::Data>& body,
                                                fw::ErrorPtr* error);

    fw::OperationQueue queue_;
    std::atomic<int32_t> downloadRequestId_{kFirstDownloadRequestId};
    std::atomic<int32_t> uploadRequestId_{kFirstUploadRequestId};
};
