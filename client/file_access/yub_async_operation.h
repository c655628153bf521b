// One asynchronous transfer between this device and a drive of a linked PC,
// carried by an operation of the remote-file facade's queue, and the status
// numbers the operations, the facade and the caller's delegate share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_operation.h"

class YUBRemoteFileAccess;

// Status numbers of a request.
inline constexpr int32_t kYUBRequestWaiting = 1;
inline constexpr int32_t kYUBRequestActive = 2;
inline constexpr int32_t kYUBRequestDone = 3;
inline constexpr int32_t kYUBRequestFailed = 4;
inline constexpr int32_t kYUBRequestCancelled = 5;

// The state of one request: a plain value.
class YUBRequestStatus {
public:
    const std::string& requestId() const { return requestId_; }
    void setRequestId(std::string requestId) { requestId_ = std::move(requestId); }
    int32_t status() const { return status_; }
    void setStatus(int32_t status) { status_ = status; }
    uint64_t totalSize() const { return totalSize_; }
    void setTotalSize(uint64_t size) { totalSize_ = size; }
    uint64_t transferredSize() const { return transferredSize_; }
    void setTransferredSize(uint64_t size) { transferredSize_ = size; }

private:
    std::string requestId_;
    int32_t status_ = 0;
    uint64_t totalSize_ = 0;
    uint64_t transferredSize_ = 0;
};

// What a caller of the remote-file transfers implements. The events arrive
// on the operations' threads; `sender` is the remote-file facade.
class YUBRemoteFileAccessTransferDelegate {
public:
    virtual ~YUBRemoteFileAccessTransferDelegate() = default;
    virtual void didStartWithRequestId(YUBRemoteFileAccess* sender, const std::string& requestId,
                                       uint64_t totalSize) = 0;
    virtual void didProgressWithRequestId(YUBRemoteFileAccess* sender, const std::string& requestId,
                                          uint64_t transferredSize) = 0;
    // result: 3 done, 4 failed, 5 cancelled.
    virtual void didFinishWithRequestId(YUBRemoteFileAccess* sender, const std::string& requestId,
                                        int32_t result) = 0;
};

// The common base of the transfer operations.
class YUBAsyncOperation : public fw::Operation {
public:
    const std::string& getRequestId() const { return requestId_; }
    uint64_t getDriveId() const { return driveId_; }
    const std::string& getFilePath() const { return filePath_; }
    uint64_t getTotalSize() const { return totalSize_.load(); }
    uint64_t getTransferredSize() const { return transferredSize_.load(); }
    virtual int32_t getTransferStatus() const { return 0; }
    virtual std::string getOperation() const { return ""; }

    // The facade the events name as their sender (none until it is set).
    void setSender(YUBRemoteFileAccess* sender) { sender_.store(sender); }

protected:
    YUBAsyncOperation(std::string requestId, uint64_t driveId, std::string filePath)
        : requestId_(std::move(requestId)), driveId_(driveId), filePath_(std::move(filePath))
    {
    }
    YUBRemoteFileAccess* sender() const { return sender_.load(); }
    // The transfers' status: 5 when cancelled, else 2 while executing, else 1.
    int32_t queueStatus() const;
    // The error that ended the transfer (none until then, or without one).
    fw::ErrorPtr storedError() const;
    void storeError(fw::ErrorPtr error);

    const std::string requestId_;
    const uint64_t driveId_;
    const std::string filePath_;
    std::atomic<uint64_t> totalSize_{0};
    std::atomic<uint64_t> transferredSize_{0};

private:
    std::atomic<YUBRemoteFileAccess*> sender_{nullptr};
    mutable std::mutex errorMutex_;
    fw::ErrorPtr error_;
};

// Watches an upload that the engine's local service runs itself: polls its
// progress every half second until a final status, reporting start,
// progress and exactly one finish. A cancelled operation asks the service
// to cancel at every cycle until the service reports the end.
class YUBAsyncUploadOperation final : public YUBAsyncOperation {
public:
    static constexpr const char* kLogClass = "YUBAsyncUploadOperation";
    static constexpr double kPollInterval = 0.5;
    static constexpr const char* kStatusErrorDomain = "Upload status is error.";
    static constexpr int64_t kStatusErrorCode = 123;
    static constexpr const char* kSizeErrorDomain = "Upload status is done but file size is error.";
    static constexpr int64_t kSizeErrorCode = 456;

    // The local file path is not kept.
    YUBAsyncUploadOperation(std::string requestId, std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                            uint64_t driveId, std::string remoteFilePath, const std::string& localFilePath);

    void start() override;
    bool isConcurrent() const override { return true; }
    // 5 when cancelled, else 2 while executing, else 1.
    int32_t getTransferStatus() const override { return queueStatus(); }
    std::string getOperation() const override { return "upload"; }
    // The error that ended the operation (none until then, or without one).
    fw::ErrorPtr error() const { return storedError(); }

private:
    void pollUploadProgress();
    void finishWithError(fw::ErrorPtr error);

    std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate_;
    bool started_ = false; // the start event was sent; the operation's thread only
    std::atomic<bool> finishSent_{false};
};
