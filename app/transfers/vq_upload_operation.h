// One manual upload: a temporary copy of the local file through the photo
// model, the engine's asynchronous upload of it into an album on the
// personal-storage PC, then a poll of its progress once a second until the
// engine says it is done or failed. It reports to the upload queue through
// notifications, on the thread the queue runs it on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_operation.h"
#include "fw_value.h"

// Posted with the operation as sender, on the upload's thread.
// "ZOBJECTID" (the primary key), "VQUploadPropertyLocalPath",
// "VQUploadPropertyProgress" (0-100).
inline constexpr const char* VQNotificationPreUploadProgressUpdate = "VQNotificationPreUploadProgressUpdate";
// "ZOBJECTID" (the primary key), "ZLOCALFILEPATH", "VQUploadPropertyError".
inline constexpr const char* VQNotificationPreUploadError = "VQNotificationPreUploadError";
// "ZOBJECTID" (the local path), "VQUploadPropertyLocalPath", and
// "VQUploadPropertyError" on failure only. A cancelled upload posts none.
inline constexpr const char* VQNotificationPreUploadComplete = "VQNotificationPreUploadComplete";

// The errors an upload makes itself carry their message as the domain.
inline constexpr int64_t kVQUploadErrorStatus = 123;
inline constexpr int64_t kVQUploadErrorShortDone = 456;
inline constexpr int64_t kVQUploadErrorUnknownStatus = 789;
inline constexpr int64_t kVQUploadErrorCopyMissing = 147;
inline constexpr const char* kVQUploadErrorStatusDomain = "Upload status is error.";
inline constexpr const char* kVQUploadErrorShortDoneDomain = "Upload status is done but file size is error.";
inline constexpr const char* kVQUploadErrorUnknownStatusDomain = "Upload status is null or something.";
inline constexpr const char* kVQUploadErrorCopyMissingDomain = "Temporary copy missing.";

class VQUploadOperation final : public fw::Operation {
public:
    static constexpr const char* kLogClass = "VQUploadOperation";
    static constexpr double kPollIntervalSeconds = 1.0;

    // `localFilePath` is the local file's URL text (a plain path is taken
    // as it is); type 1 has the copy made as a photo.
    static std::shared_ptr<VQUploadOperation>
    initWithLocalFilePath(const std::string& localFilePath, const std::optional<std::string>& fileName,
                          int32_t fileType, const std::optional<std::string>& albumName,
                          const std::optional<std::string>& albumID, const std::string& primaryKey);

    // Runs the whole upload on the calling thread and returns at its end.
    void start() override;
    bool isConcurrent() const override { return true; }

    const std::string& getPrimaryKey() const { return primaryKey_; }
    const std::string& getLocalFilePath() const { return localFilePath_; }
    int32_t getRequestId() const { return requestId_.load(); }
    fw::ErrorPtr getError() const;
    // Runs on the upload's thread once the engine has taken the upload, before
    // its first answer: from then on the photo is on its way to the PC.
    void setAcceptedBlock(std::function<void()> accepted) { acceptedBlock_ = std::move(accepted); }

private:
    VQUploadOperation() = default;

    // The copy of the local file in the photo model's upload folder; none
    // when it could not be made.
    std::optional<std::string> makeTemporaryCopy();
    void pollUploadProgress();
    void postErrorNotification(const fw::ErrorPtr& error);
    void finishOperation();
    void postProgress(int32_t percentage);
    void setError(fw::ErrorPtr error);

    std::string primaryKey_;
    std::string localFilePath_;
    std::optional<std::string> fileName_;
    int32_t fileType_ = 0;
    std::optional<std::string> albumName_;
    std::optional<std::string> albumID_;
    std::atomic<int32_t> requestId_{0};
    std::function<void()> acceptedBlock_;
    mutable std::mutex errorMutex_;
    fw::ErrorPtr error_;
};
