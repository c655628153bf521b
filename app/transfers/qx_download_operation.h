// One download: a GET of one remote file into one local file, resumed from
// the bytes already on disk with an open byte range, run by an operation
// queue and reported to the download queue through notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_file.h"
#include "fw_operation.h"
#include "fw_url.h"
#include "fw_urlloading.h"

// Posted with the operation as sender, on the download's thread.
// "objectId", "remoteURL", "filePath", "requestCode", "progress", "priority".
inline constexpr const char* QXNotificationPreProgressUpdate = "QXNotificationPreProgressUpdate";
// "objectId", "remoteURL", "filePath", "requestCode", "error".
inline constexpr const char* QXNotificationPreError = "QXNotificationPreError";
// "objectId", "remoteURL", "filePath", "requestCode", "contentSize",
// "offline", "priority", and "error" on failure only.
inline constexpr const char* QXNotificationPreComplete = "QXNotificationPreComplete";

// The errors an operation makes itself carry their message as the domain.
inline constexpr int64_t kQXErrorReceivedSize = 123;
inline constexpr int64_t kQXErrorFreeSpace = 456;
inline constexpr int64_t kQXErrorNoFileHandle = 789;
inline constexpr int64_t kQXErrorSeek = 147;
inline constexpr int64_t kQXErrorWrite = 258;

using QXProgressBlock = std::function<void(int32_t percentage)>;
using QXCompletionBlock = std::function<void(std::optional<fw::URL> fileURL)>;

class QXDownloadOperation final : public fw::Operation {
public:
    static constexpr const char* kLogClass = "QXDownloadOperation";

    // An existing file is resumed from its size; otherwise an empty file
    // (0600) is made. Without extra headers the request carries the local
    // service's headers when, and only when, the URL is the local service's.
    static std::shared_ptr<QXDownloadOperation> initWithURL(const fw::URL& url, const std::string& objectId,
                                                            const std::string& path, int64_t contentSize,
                                                            std::optional<fw::HTTPHeaderFields> extraHeader,
                                                            std::optional<std::string> requestCode, bool offline,
                                                            int32_t priority);
    ~QXDownloadOperation() override;

    void setTimeout(double seconds) { timeoutInterval_.store(seconds); }
    void setBlockMethod(QXProgressBlock progress, QXCompletionBlock completion);

    // Another request for the object this operation fetches, joining it:
    // `waiting`, the operation took the completion and calls it with its own
    // outcome right after its own completion; `ended`, the outcome was in
    // already and lies in `*outcome` (the completion stays with the caller);
    // `refused`, the operation was cancelled and answers nobody.
    enum class Join { waiting, ended, refused };
    Join join(QXCompletionBlock& completion, std::optional<fw::URL>* outcome);

    void start() override;
    bool isConcurrent() const override { return true; }
    bool isReady() const override { return true; }

    // Pause closes the connection and the file and stays executing; resume
    // reopens the file and asks again from the bytes on disk.
    void setPause(bool pause);
    // Cancels, waits for a chunk being written, closes the file and ends
    // without a completion. Once it returns no byte reaches the file.
    void cancelDownload();

    // The download queue deleted this download's file (and its item and
    // rows) while it ran: what it writes goes to a file nobody holds, so its
    // end is no complete download, and a later request for the object is
    // answered by a download of its own.
    void markFileRemoved() { fileRemoved_ = true; }
    bool fileRemoved() const { return fileRemoved_.load(); }

    // 4 cancelled, 3 not executing, 2 paused, 0 downloading.
    int32_t getDownloadStatus() const;
    int32_t getDonwloadProgress() const { return progress_.load(); }
    const std::string& getDownloadFilePath() const { return downloadFilePath_; }
    std::string getDownloadDirectory() const;
    const std::string& getObjectId() const { return objectId_; }
    int32_t getPriority() const { return priority_; }
    bool getOffline() const { return offline_; }
    const fw::URL& getURL() const { return connectionURL_; }
    int64_t getContentSize() const { return contentSize_.load(); }
    int64_t getRangeStart() const { return rangStart_.load(); }
    fw::ErrorPtr getError() const;
    const std::optional<std::string>& getRequestCode() const { return requestCode_; }

    // The free bytes of the documents' file system; none when unreadable.
    using FreeSpaceProbe = std::function<std::optional<uint64_t>()>;
    static void setFreeSpaceProbeForTesting(FreeSpaceProbe probe);

    // The connection's events, on the download's thread.
    struct Events;

private:
    QXDownloadOperation() = default;

    void startRequest();
    void didReceiveResponse(uint64_t generation, const std::shared_ptr<fw::HTTPURLResponse>& response);
    void didReceiveData(uint64_t generation, const fw::Data& data);
    void didFinishLoading(uint64_t generation);
    void didFailWithError(uint64_t generation, const fw::ErrorPtr& error);
    bool current(uint64_t generation) const;
    // Whether an event of that connection goes on: a cancelled operation
    // ends here.
    bool proceeds(uint64_t generation);
    // The failure step: stores the error, posts the error notification, ends.
    void handleError(const fw::ErrorPtr& error);
    fw::ErrorPtr writeToFile(uint64_t generation, const fw::Data& data, bool* dropped);
    // The end step of a file whose every byte is on disk: synced and
    // reported complete without another request.
    void finishWholeFile();
    // Cuts the file to nothing: the next request starts from byte 0.
    void dropPartialFile();
    void closeFileHandle();
    void closeConnection();
    void done();
    // Hands the outcome to the own completion and to every joined one
    // (`answered` false: a cancel, nobody hears of it).
    void deliver(bool answered, const std::optional<fw::URL>& file);
    void setError(fw::ErrorPtr error);
    void postProgress(int32_t percentage);
    fw::Dictionary baseUserInfo() const;
    void openFileHandle();

    QXProgressBlock progressBlock_;
    QXCompletionBlock completionBlock_;
    std::mutex joinedMutex_;
    std::vector<QXCompletionBlock> joined_;
    bool delivered_ = false;
    bool answered_ = false;
    std::optional<fw::URL> outcome_;
    fw::URL connectionURL_;
    std::string downloadFilePath_;
    std::string objectId_;
    std::optional<std::string> requestCode_;
    std::optional<fw::HTTPHeaderFields> extraHeader_;
    bool offline_ = false;
    int32_t priority_ = 0;
    std::atomic<int32_t> progress_{0};
    std::atomic<int64_t> contentSize_{0};
    std::atomic<int64_t> rangStart_{0};
    int64_t receivingDataSize_ = 0;
    bool sendProgressNotification_ = false; // the download's thread only
    std::atomic<double> timeoutInterval_{60.0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> noSpace_{false}; // a write met a full disk
    std::atomic<bool> fileRemoved_{false};

    mutable std::mutex stateMutex_; // the connection, its generation, the error
    std::shared_ptr<fw::URLConnection> connection_;
    uint64_t generation_ = 0;
    fw::ErrorPtr error_;

    std::mutex fileMutex_; // held for a chunk's seek and write and for closing
    std::shared_ptr<fw::FileHandle> fileHandle_;
    // Where the bytes not yet handed to the disk begin (under fileMutex_).
    uint64_t writebackFrom_ = 0;
};
