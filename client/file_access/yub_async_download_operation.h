// One download of a file of a linked PC through the local service: a GET of
// the file's URL, resumed at a byte position with a range request. The
// user's file is only ever replaced by a complete download.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_file.h"
#include "fw_urlloading.h"
#include "yub_async_operation.h"

namespace file_access {
class ConnectionWorker;
template <typename Operation>
class ForwardingDelegate;
class DownloadFile;
}

class YUBAsyncDownloadOperation final : public YUBAsyncOperation {
public:
    static constexpr const char* kLogClass = "YUBAsyncDownloadOperation";
    static constexpr const char* kErrorDomain = "YUBAsyncDownloadOperation";
    static constexpr int64_t kRangeNotSatisfiable = 416;
    static constexpr const char* kSizeErrorDomain = "Receive file data incorrect";
    static constexpr int64_t kSizeErrorCode = 123;
    static constexpr double kDefaultTimeout = 60;

    // The free bytes of the file system holding a path; none when unknown.
    using FreeSpace = std::function<std::optional<uint64_t>(const std::string& path)>;

    // `startPosition` is the number of bytes of the local file to keep (0:
    // the whole file is downloaded). `datasetId` is the drive's remote-file
    // dataset, resolved by the caller.
    YUBAsyncDownloadOperation(std::string requestId, std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                              uint64_t driveId, const std::string& remoteFilePath, std::string localFilePath,
                              uint64_t startPosition, uint64_t datasetId);
    ~YUBAsyncDownloadOperation() override;

    void start() override;
    bool isConcurrent() const override { return true; }
    bool isReady() const override { return true; }
    // 5 when cancelled, else 2 while executing, else 1.
    int32_t getTransferStatus() const override { return queueStatus(); }
    std::string getOperation() const override { return "download"; }
    fw::ErrorPtr getError() const { return storedError(); }

    void setTimeout(double seconds) { timeoutInterval_ = seconds; }
    // Before start: where free space is read (default: the file manager's).
    void setFreeSpaceProvider(FreeSpace provider) { freeSpace_ = std::move(provider); }
    // Free bytes of the documents volume; 0 when unknown.
    uint64_t getFreeDiskSpace() const;
    // For a URL of "127.0.0.1", its path and query; else its full text.
    static std::string modifyURL(const fw::URL& url);

private:
    friend class file_access::ForwardingDelegate<YUBAsyncDownloadOperation>;

    fw::ErrorPtr prepareFile();
    void didReceiveResponse(const fw::HTTPURLResponse& response);
    void didReceiveData(const fw::Data& data);
    void didFinishLoading();
    void didFailWithError(const fw::ErrorPtr& error);
    void handleError(fw::ErrorPtr error);
    // Settles the file, sends the one finish event and finishes.
    void done();

    std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate_;
    const uint64_t startPosition_;
    std::optional<fw::URL> connectionURL_;
    fw::HTTPHeaderFields extraHeader_;
    std::optional<std::string> credential_;
    std::optional<std::string> servicePort_;
    double timeoutInterval_ = kDefaultTimeout;
    FreeSpace freeSpace_;
    bool lengthKnown_ = true; // the connection's thread only

    std::atomic<bool> finishSent_{false};

    // The file being written: the target itself (a new or empty file, or a
    // resume), or a temporary file beside it that replaces it when complete.
    std::unique_ptr<file_access::DownloadFile> file_;
    bool createdTarget_ = false;

    std::unique_ptr<file_access::ConnectionWorker> worker_;
};
