// The application-update download: one operation per request on the
// facade's download queue, polling the engine's progress every 0.5 s
// (platform clock) and reporting to its delegate on the queue's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_operation.h"
#include "fw_value.h"

class VQCCDManager;
class YUBClientManager;

// The state of one download request.
using YUBAppUpdateStatus = int32_t;
inline constexpr YUBAppUpdateStatus kYUBAppUpdateStatusQueued = 0;
inline constexpr YUBAppUpdateStatus kYUBAppUpdateStatusRunning = 1;
inline constexpr YUBAppUpdateStatus kYUBAppUpdateStatusFailed = 2;
inline constexpr YUBAppUpdateStatus kYUBAppUpdateStatusFinished = 4;
inline constexpr YUBAppUpdateStatus kYUBAppUpdateStatusCancelled = 5;

// One request as the status call finds it (no id, 0 and 0 for a request no
// longer queued).
class YUBAppUpdateRequestStatus {
public:
    std::optional<std::string> requestId;
    YUBAppUpdateStatus status = kYUBAppUpdateStatusQueued;
    uint64_t totalSize = 0;
    uint64_t transferredSize = 0;
};

// Told about a download, on the download queue's worker thread; the first
// argument is always the facade.
class YUBAppUpdateDelegate {
public:
    virtual ~YUBAppUpdateDelegate() = default;
    virtual void didStartWithRequestId(YUBClientManager& client, const std::string& requestId, uint64_t totalSize) = 0;
    virtual void didProgressWithRequestId(YUBClientManager& client, const std::string& requestId,
                                          uint64_t transferredSize) = 0;
    virtual void didFinishWithRequestId(YUBClientManager& client, const std::string& requestId,
                                        YUBAppUpdateStatus result) = 0;
};

class YUBAppUpdateAsyncOperation final : public fw::Operation {
public:
    static constexpr const char* kLogClass = "YUBAppUpdateAsyncOperation";
    // Seconds between two progress queries.
    static constexpr double kPollInterval = 0.5;

    // Takes the engine manager now; `client` is the facade the delegate calls
    // name (none: the delegate is not called).
    YUBAppUpdateAsyncOperation(std::string requestId, std::weak_ptr<YUBAppUpdateDelegate> delegate,
                               std::weak_ptr<YUBClientManager> client, std::string applicationId,
                               std::string version, std::string partnerId, std::string password,
                               std::string sdkVersion, std::string destinationPath);

    void main() override;

    std::string getRequestId() const { return requestId_.get(); }
    uint64_t getTotalSize() const { return totalSize_.load(); }
    uint64_t getTransferredSize() const { return transferredSize_.load(); }
    // 5 when cancelled, else 1 while executing, else 0.
    YUBAppUpdateStatus getAppUpdateStatus() const;
    const std::string& destPath() const { return destPath_; }
    fw::ErrorPtr error() const { return error_.get(); }

private:
    // The end of the download: 2 with an error, else 5 when cancelled, else
    // 4; told to the delegate once.
    void finishWithError(const fw::ErrorPtr& error);
    // The engine's code as the operation's error; true when it failed.
    bool failed(int32_t code);
    void reportProgress();

    fw::Atomic<std::string> requestId_;
    const std::weak_ptr<YUBAppUpdateDelegate> delegate_;
    const std::weak_ptr<YUBClientManager> client_;
    const std::string applicationId_;
    const std::string version_;
    const std::string partnerId_;
    // Handed to the engine only; never logged.
    const std::string password_;
    const std::string sdkVersion_;
    const std::string destPath_;
    const std::shared_ptr<VQCCDManager> ccdManager_;
    std::atomic<uint64_t> totalSize_{0};
    std::atomic<uint64_t> transferredSize_{0};
    fw::Atomic<fw::ErrorPtr> error_;
};

// The facade's download queue: at most five downloads at once.
class YUBAppUpdateQueue final : public fw::OperationQueue {
public:
    static constexpr int kWidth = 5;
    YUBAppUpdateQueue() { setMaxConcurrentOperationCount(kWidth); }
};
