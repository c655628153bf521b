// The client layer's public interface to the files on the drives of the
// user's linked devices: here, the transfers it queues and follows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_operation.h"
#include "yub_async_operation.h"
#include "yub_data_classes.h"

class YUBRemoteFileAccess {
public:
    static constexpr int kMaxConcurrentTransfers = 5;
    static constexpr int32_t kFirstDownloadRequestId = 131072;

    // The one instance, made on first use.
    static YUBRemoteFileAccess& sharedInstance();

    // Queues a download of `sourcePath` on the drive into the local
    // `destinationPath`, keeping its first `startPosition` bytes. The
    // request id, or none with -50009 when no device serves the drive.
    std::optional<std::string> downloadAsyncInDrive(uint64_t driveId, const std::string& destinationPath,
                                                    const std::string& sourcePath, uint64_t startPosition,
                                                    std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                                                    fw::ErrorPtr* error);
    // The queued transfers of `operation` ("upload", "download") on a drive.
    std::vector<YUBRequestInfo> listAsyncTransferRequestInDrive(uint64_t driveId, const std::string& operation,
                                                                fw::ErrorPtr* error);
    // Empty when no queued transfer has the id.
    std::optional<YUBRequestStatus> checkAsyncTransferRequestStatusByRequestId(const std::string& requestId,
                                                                               fw::ErrorPtr* error);
    bool cancelAsyncTransferRequestByRequestId(const std::string& requestId, fw::ErrorPtr* error);

    fw::OperationQueue& asyncTransferQueue() { return queue_; }

private:
    YUBRemoteFileAccess();
    std::vector<std::shared_ptr<YUBAsyncOperation>> transfers();

    fw::OperationQueue queue_;
    std::atomic<int32_t> downloadRequestId_{kFirstDownloadRequestId};
};
