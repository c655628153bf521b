// The manual upload queue: photos picked on the phone uploaded one at a
// time into an album on the personal-storage PC. One row per upload in
// Upload.sqlite, mirrored by the items in memory; the operations' reports
// become row updates and the public notifications.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "fw_db.h"
#include "fw_notification.h"
#include "fw_operation.h"
#include "vq_upload_operation.h"

// The engine's device-connection change, whatever device or state it names.
inline constexpr const char* kVQDeviceConnectionChangeNotification = "VQNotificationDeviceConnectionChange";

// Upload status, in the row and the item.
inline constexpr int32_t kVQUploadStatusWaiting = 0;
inline constexpr int32_t kVQUploadStatusUploading = 1;
inline constexpr int32_t kVQUploadStatusFailed = 2;

// One upload, a copy taken when asked.
struct VQUploadItem {
    std::string primaryKey; // the local file's URL text
    std::string localFilePath;
    std::optional<std::string> fileName;
    std::optional<std::string> albumID;
    std::optional<std::string> albumName;
    int32_t status = kVQUploadStatusWaiting;
    int32_t progress = 0;
    int32_t fileType = 0;
};

class VQUploadManager final : public UploadManagerView, public std::enable_shared_from_this<VQUploadManager> {
public:
    static constexpr const char* kLogClass = "VQUploadManager";
    static constexpr double kRetryDelaySeconds = 30.0;

    static std::shared_ptr<VQUploadManager> sharedManager();
    // Cancels every operation, waits for them to end (a minute at most) and
    // forgets the manager; the next use opens the store again. The keys of
    // the uploads that had not ended, none when all did.
    static std::vector<std::string> resetForTesting();
    static constexpr double kResetWaitSeconds = 60.0;
    // Makes the shared manager AppViews' upload queue.
    static void installAppView();
    ~VQUploadManager() override;

    // A local path whose upload is still pending is not queued a second
    // time.
    void uploadLocalPhotoPath(const std::string& localPath, const std::optional<std::string>& fileName,
                              const std::optional<std::string>& albumName, const std::optional<std::string>& albumID,
                              int32_t type) override;
    // Cancels the waiting or running uploads of those paths (the running
    // one through the engine's cancel) and forgets their items and rows.
    void cancelUploadItems(const std::vector<std::string>& localPaths) override;
    void cancelAllUploadItems() override;

    std::vector<VQUploadItem> getAllUploadItems() const;
    std::optional<VQUploadItem> getVQUploadItemByPrimaryKey(const std::string& primaryKey) const;
    // Queues every waiting item that has no operation pending.
    void reuploadWaitingItems();
    // Every item back to waiting, queued again unless an operation for it
    // is still pending.
    void reuploadFailItems();
    // reuploadFailItems on the calling thread's run loop, 30 s later.
    void resumeUplpoadAfterDelay();

    const fw::db::DatabaseQueuePtr& databaseQueue() const { return databaseQueue_; }
    const std::shared_ptr<fw::OperationQueue>& uploadQueue() const { return uploadQueue_; }
    static std::string storePath();
    // The keys of the uploads a queue still holds.
    static std::vector<std::string> runningKeys(fw::OperationQueue& queue);

private:
    VQUploadManager();
    void startUp();
    void buildDictionary();
    // Makes and queues an operation for the item unless one is pending;
    // true when queued. Called with itemsMutex_ held.
    bool queueOperationLocked(const VQUploadItem& item);
    void setRowStatus(const std::string& primaryKey, int32_t status);
    void deleteRows(const std::vector<std::string>& primaryKeys);
    void removeUploadFolder();
    void preUploadProgressUpdate(const fw::Notification& notification);
    // The item and its row become "uploading" (with the progress, when
    // given); nothing for a key without an item.
    void markUploading(const std::string& key, std::optional<int32_t> progress);
    void preUploadError(const fw::Notification& notification);
    void preUploadComplete(const fw::Notification& notification);
    void deviceConnectionChange(const fw::Notification& notification);
    void repost(const char* name, const fw::Notification& notification);

    fw::db::DatabaseQueuePtr databaseQueue_;
    std::shared_ptr<fw::OperationQueue> uploadQueue_;
    // The items and the operations not finished yet, by primary key; every
    // access, a single lookup too, holds the mutex.
    mutable std::mutex itemsMutex_;
    std::map<std::string, VQUploadItem> items_;
    std::map<std::string, std::shared_ptr<VQUploadOperation>> pending_;
    std::vector<fw::ObserverToken> observers_;
};
