// The application's download queue: three operation queues by priority, the
// in-memory items of each, the store that lets downloads resume after a
// restart, the download policies and suspension, and the folders the files
// go to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_views.h"
#include "fw_db.h"
#include "fw_notification.h"
#include "fw_operation.h"
#include "qx_download_operation.h"

namespace qx_download {
class OpenFolders;
}

// Priorities, and the user-defaults keys of their queues' policies.
inline constexpr int32_t kQXPriorityLow = -4;
inline constexpr int32_t kQXPriorityNormal = 0;
inline constexpr int32_t kQXPriorityHigh = 4;
inline constexpr const char* kQXLowQueuePolicyKey = "low queue download policy";
inline constexpr const char* kQXNormalQueuePolicyKey = "normal queue download policy";
inline constexpr const char* kQXHighQueuePolicyKey = "high queue download policy";

// Power-mode events of the engine ("powerMode" 1 to 3, 1 without sync) and
// the engine manager's device changes.
inline constexpr const char* kQXPowerModeChangeNotification = "VQNotificationPowerModeChange";
inline constexpr const char* kQXDeviceChangeNotification = "VQNotificationDeviceChange";

class QXDownloadManager final : public DownloadManagerView, public std::enable_shared_from_this<QXDownloadManager> {
public:
    static constexpr const char* kLogClass = "QXDownloadManager";
    static constexpr size_t kMaxOperationsPerQueue = 64;
    static constexpr size_t kBulkBatch = 500;
    static constexpr size_t kNameLimitBytes = 255;

    static std::shared_ptr<QXDownloadManager> sharedQXDownloadManager();
    // Cancels every operation and waits for each to end (a minute at most),
    // then forgets the manager; the next use opens the store again. The
    // object ids of the operations that had not ended, none when all did.
    static std::vector<std::string> resetForTesting();
    static constexpr double kResetWaitSeconds = 60.0;
    // Makes the shared manager AppViews' download queue.
    static void installAppView();
    // Called by the resume pass with each row it read, before it queues it,
    // so a test can hold the pass there; the requests waiting for their turn
    // meanwhile, so it can see one arrive.
    void setResumeRowHookForTesting(std::function<void(const VQDownloadItem&)> hook);
    size_t requestsWaitingForTesting() const { return requestsWaiting_.load(); }
    ~QXDownloadManager() override;

    // ---- Requests -----------------------------------------------------------
    // True when a new operation was made. The blocks run on the download's
    // thread (the completion with the file's URL, or none on failure).
    bool downloadURLWithBlocks(const std::optional<fw::URL>& url, const std::optional<std::string>& objectId,
                               const std::optional<std::string>& fileName, bool offline, int64_t contentSize,
                               int32_t priority, const std::optional<std::string>& requestCode,
                               QXProgressBlock progress, QXCompletionBlock completion);
    bool downloadURL(const std::optional<fw::URL>& url, const std::optional<std::string>& objectId,
                     const std::optional<std::string>& fileName, bool offline, int64_t contentSize, int32_t priority,
                     const std::optional<fw::HTTPHeaderFields>& extraHeader,
                     const std::optional<std::string>& requestCode, bool bySavingData = true);
    void downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& items) override;
    // The request's URL text parsed, without a progress block.
    bool downloadURL(const VQDownloadRequestItem& request, DownloadCompletion completion) override;
    bool resumeDownloadIncludingErrorStatusItem(bool includeErrors);
    bool resumeDownloadWithPriority(int32_t priority, bool includeErrors);

    // ---- Items, rows and status --------------------------------------------
    std::shared_ptr<const VQDownloadItem> getVQDownloadItemByObjectID(const std::string& objectId) override;
    std::shared_ptr<const VQDownloadItem> getVQDownloadItemByObjectId(const std::string& objectId, int32_t priority);
    std::shared_ptr<const VQDownloadItem> getVQDownloadItemByFilePath(const std::string& path, int32_t priority);
    std::vector<std::shared_ptr<const VQDownloadItem>> getVQDownloadItemsByPriority(int32_t priority) override;
    void removeVQDownloadItemFromCacheByObjectID(const std::string& objectId, int32_t priority);
    std::optional<fw::URL> isFileDownloadedByObjectId(const std::string& objectId) override;
    std::optional<fw::URL> isFileDownloadedByVQDownloadItem(const std::shared_ptr<const VQDownloadItem>& item);
    int32_t getStatusByObjectId(const std::string& objectId);
    int32_t getStatusByObjectId(const std::string& objectId, int32_t priority);
    int32_t getStatusByObjectId(const std::string& objectId, const std::shared_ptr<fw::OperationQueue>& queue);
    uint32_t getActiveCountWithPriority(int32_t priority) override;
    uint32_t getActiveCount(const std::shared_ptr<fw::OperationQueue>& queue);

    // ---- Operations and queues ---------------------------------------------
    std::shared_ptr<QXDownloadOperation> addOperationWithObjectId(
        const std::string& objectId, const std::string& url, const std::string& filePath, bool offline,
        const std::optional<std::string>& requestCode, int64_t contentSize,
        const std::optional<fw::HTTPHeaderFields>& extraHeader, int32_t priority);
    bool addOperationQueue(const std::shared_ptr<QXDownloadOperation>& operation, int32_t priority);
    std::shared_ptr<fw::OperationQueue> getOperationQ(int32_t priority) const;
    int32_t getDownloadPriority(const std::shared_ptr<fw::OperationQueue>& queue) const;
    std::shared_ptr<QXDownloadOperation> getOperationByObjectId(const std::string& objectId,
                                                                const std::shared_ptr<fw::OperationQueue>& queue);
    bool waitUntilAllOperationsAreFinished();
    void setTimeout(double seconds) { timeoutInterval_.store(seconds); }

    // ---- Cancelling and deleting ---------------------------------------------
    // A cancelled download's file is deleted only after its operation has
    // closed it, so no write lands in a deleted or recreated file.
    bool cancelDownloadForObjectId(const std::string& objectId);
    bool cancelDownloadForObjectId(const std::string& objectId, const std::shared_ptr<fw::OperationQueue>& queue);
    void cancelDownloadForObjectIds(const std::vector<std::string>& objectIds) override;
    void cancelDownloadForObjectIds(const std::vector<std::string>& objectIds,
                                    const std::shared_ptr<fw::OperationQueue>& queue);
    void cancelAllDownloadsWithoutClean(int32_t priority);
    void cancelAllDownloadsWithPriority(int32_t priority) override;
    void cancelAllDownloads();
    bool deleteFileByVQDownloadItem(const std::shared_ptr<const VQDownloadItem>& item);
    void deleteFileByObjectId(const std::string& objectId) override;
    void deleteFileByVQDownloadItems(const std::vector<std::shared_ptr<const VQDownloadItem>>& items);
    void deleteFileByObjectIds(const std::vector<std::string>& objectIds) override;
    void deleteFileByObjectIdsExcept(const std::vector<std::string>& objectIds);
    void deleteFileByObjectIdsExcept(const std::vector<std::string>& objectIds, int32_t priority);
    void removeAllCache(bool offline) override;
    void cleanAllData() override;

    // ---- Policies and suspension -------------------------------------------
    void setDownloadPriorityQueue(int32_t priority, int32_t policy) override;
    void resumeDownload() override;
    void resumeDownloadByDownloadPolicy();
    void resumeDownloadWithPriorityByDownloadPolicy(int32_t priority, int32_t policy);
    void resumeDownloadByDownloadPolicyAfterDelay(int32_t priority);
    void handlePowerModeChange(const fw::Notification& notification);
    void handleDeviceChange(const fw::Notification& notification);
    void setSuspended(bool suspended, int32_t priority) override;
    void setSuspended(bool suspended, const std::shared_ptr<fw::OperationQueue>& queue);
    bool isSuspended(int32_t priority) const;

    // ---- Store and files ----------------------------------------------------
    enum class Column { objectId, status, offline, priority };
    std::vector<VQDownloadItem> queryDownloadItems(Column column, const fw::Value& value);
    std::vector<VQDownloadItem> queryDownloadItemsByObjectID(const std::string& objectId);
    std::vector<VQDownloadItem> queryDownloadItemsByDownloadStatus(int32_t status);
    std::vector<VQDownloadItem> queryDownloadItemsByOffline(bool offline);
    std::vector<VQDownloadItem> queryDownloadItemsByPriority(int32_t priority);
    std::map<std::string, VQDownloadItem> generateVQDownloadItemsByPriority(int32_t priority);
    void saveDataURL(const std::string& url, const std::string& objectId, int32_t status, int64_t contentSize,
                     const std::string& fileName, bool offline, int32_t priority);
    void upgradeDBForPhoto();
    void updateUserVersion();
    const fw::db::DatabaseQueuePtr& databaseQueue() const { return databaseQueue_; }

    static std::string documentDir();
    static std::string cachePath();
    static std::string offlinePath();
    // The stored form: for the local service (host 127.0.0.1) the path,
    // query and fragment only, so neither a port nor a credential is kept.
    static std::string modifyURL(const fw::URL& url);
    static std::optional<std::string> modifyURLWithString(const std::optional<std::string>& text);
    // A name from the URL's last component or its "path=" query value.
    static std::string generateLocalFileNameForURL(const fw::URL& url);
    // A refused or over-long name becomes the SHA-1 of the name plus its
    // extension, the same on every call.
    static std::string checkFileNameLength(const std::string& name);
    // The local file name of an object: the checked name with a key made
    // of the object id (its SHA-1) before the extension, so two objects of
    // one title never share a file. A name that is already the object's
    // stays as it is.
    static std::string localFileName(const std::string& objectId, const std::string& name);
    static bool isNameOfObject(const std::string& name, const std::string& objectId);
    static std::string objectKey(const std::string& objectId);
    static bool isAcceptableFileName(const std::string& name);
    static std::string getUUID();
    static uint64_t getTotalOfflineFileSize();

    fw::ErrorPtr operatorError() const;

private:
    QXDownloadManager();
    void startUp();
    // The three tables from the store's rows, read in one pass.
    void loadTables();

    // One priority's items by object id, with the items that name each
    // file, so a question about one file looks at the items that hold it
    // instead of at every item. Every call holds `mutex`.
    class Table {
    public:
        using Items = std::map<std::string, VQDownloadItem>;
        using Entry = Items::value_type;
        mutable std::mutex mutex;

        const Items& items() const { return items_; }
        const VQDownloadItem* find(const std::string& objectId) const;
        void put(VQDownloadItem item);
        // Runs `change` on the item; false without one.
        bool update(const std::string& objectId, const std::function<void(VQDownloadItem&)>& change);
        void erase(const std::string& objectId);
        // Takes out the items that `pick` chooses, in object-id order.
        std::vector<VQDownloadItem> extract(const std::function<bool(const VQDownloadItem&)>& pick);
        // Takes the other table's items; it is left empty.
        void take(Table& other);
        void clear();
        // The items whose file is `path`, in the order they came, until
        // `visit` answers false; false then.
        bool forEachHolder(std::string_view path, const std::function<bool(const Entry&)>& visit) const;
        // Every file an item names, once, with the number of its items.
        void forEachFile(const std::function<void(std::string_view path, size_t holders)>& visit) const;
        bool holds(std::string_view path) const { return holders_.count(path) != 0; }
        size_t fileCount() const { return holders_.size(); }
        void reserveFiles(size_t count) { holders_.reserve(count); }
        // Whether an item whose file is `path` satisfies `test`.
        bool anyHolds(std::string_view path, const std::function<bool(const Entry&)>& test) const;
        // Of the items whose file is `path`, the first in key order (items
        // without a key last, by object id); none without one.
        const VQDownloadItem* firstHolder(std::string_view path) const;

    private:
        // The items of one file. The key of its entry in holders_ views
        // the path of `first`, which never moves while it is in items_.
        struct Holders {
            const Entry* first = nullptr;
            std::vector<const Entry*> more;
        };
        void index(const Entry& entry);
        void unindex(const Entry& entry);

        Items items_;
        std::unordered_map<std::string_view, Holders> holders_;
    };
    Table& table(int32_t priority);
    const Table& table(int32_t priority) const;
    static int32_t normalised(int32_t priority);
    // Runs `change` on the item under its table's lock; false without one.
    bool updateItem(int32_t priority, const std::string& objectId, const std::function<void(VQDownloadItem&)>& change);
    void putItem(const VQDownloadItem& item);
    static std::string folderFor(bool offline);
    // Makes the download folder when it is missing.
    static void ensureFolder(bool offline);
    // Steps of addOperationWithObjectId before the operation is queued.
    std::shared_ptr<QXDownloadOperation> makeOperation(const std::string& objectId, const std::string& url,
                                                       const std::string& filePath, bool offline,
                                                       const std::optional<std::string>& requestCode,
                                                       int64_t contentSize,
                                                       const std::optional<fw::HTTPHeaderFields>& extraHeader,
                                                       int32_t priority);
    std::optional<std::string> fullURL(const std::string& url);
    // The rows of the object, of one priority when given.
    void setStatusOfRows(const std::string& objectId, int32_t status, std::optional<int32_t> priority = std::nullopt);
    // The operation of any queue, not cancelled, that runs the object.
    std::shared_ptr<QXDownloadOperation> runningOperation(const std::string& objectId);
    // Whether the file at `path` belongs to another object (an operation of
    // any queue, an item of any table, only a complete one when asked) or,
    // with `priority`, also to the object's item of another table.
    bool pathHeld(const std::string& path, const std::string& objectId, std::optional<int32_t> priority,
                  bool completeOnly = false);
    // Whether a complete item's file is there and still its own: of its
    // size when that is known, and, under a name without the object's key
    // (stores of older versions), written by no other download and complete
    // for no other object.
    bool holdsItsFile(const VQDownloadItem& item);
    void deleteRowsOf(const std::vector<std::string>& objectIds);
    // Deletes the item's file; a download of the object that runs into it
    // goes on (a delete cancels nothing) but is marked as having lost it.
    void removeFileOf(const VQDownloadItem& item);
    // Cancels an operation and waits for its end step to close its file.
    static void cancelAndClose(const std::shared_ptr<QXDownloadOperation>& operation);
    static std::vector<std::shared_ptr<QXDownloadOperation>> downloads(const std::shared_ptr<fw::OperationQueue>& q);
    // The first download operation of the queue that passes `test`.
    static std::shared_ptr<QXDownloadOperation>
    findDownload(const std::shared_ptr<fw::OperationQueue>& queue,
                 const std::function<bool(const QXDownloadOperation&)>& test);
    // One request at a time (under requestMutex_), so two callers asking for
    // one object on two threads (the grid and the thumbnail prefetch, say)
    // never both make an item, a file and an operation for it. A caller
    // with a completion whose object already runs joins that download and
    // hears its outcome. A completion answered at once (a complete file, a
    // download that has just ended) is called after the lock is let go.
    // `folders` comes from a bulk request only, whose file names are the
    // objects' local names already.
    bool requestDownload(const std::optional<fw::URL>& url, const std::optional<std::string>& objectId,
                         const std::optional<std::string>& fileName, bool offline, int64_t contentSize,
                         int32_t priority, const std::optional<fw::HTTPHeaderFields>& extraHeader,
                         const std::optional<std::string>& requestCode, bool bySavingData, bool withBlocks,
                         QXProgressBlock progress, QXCompletionBlock completion,
                         qx_download::OpenFolders* folders = nullptr);
    // The body of requestDownload, under the lock; `*answerNow` is the file
    // (or none, a failure) the caller's completion is to hear at once.
    bool queueRequest(const std::optional<fw::URL>& url, const std::optional<std::string>& objectId,
                      const std::optional<std::string>& fileName, bool offline, int64_t contentSize, int32_t priority,
                      const std::optional<fw::HTTPHeaderFields>& extraHeader,
                      const std::optional<std::string>& requestCode, bool bySavingData, bool withBlocks,
                      QXProgressBlock& progress, QXCompletionBlock& completion, qx_download::OpenFolders* folders,
                      std::optional<std::optional<fw::URL>>* answerNow);
    // The resume pass: unfinished rows queued in key order until every queue
    // it fills is full. It is one request, like the bulk one: no caller
    // makes an item or an operation for one of its rows while it runs.
    size_t resumeRows(std::optional<int32_t> priority, bool includeErrors);
    // The rows a resume pass queues, in key order: not complete, and not
    // failed unless asked; of one priority when given. Each is handed to
    // `visit` inside the database block (so `visit` must not use the store)
    // until it answers false; the rows after that are not read.
    void forEachUnfinishedRow(std::optional<int32_t> priority, bool includeErrors,
                              const std::function<bool(const VQDownloadItem&)>& visit);
    void preProgressUpdate(const fw::Notification& notification);
    void preDownloadError(const fw::Notification& notification);
    void preDownloadComplete(const fw::Notification& notification);
    void setOperatorError(fw::ErrorPtr error);

    fw::db::DatabaseQueuePtr databaseQueue_;
    Table low_, normal_, high_;
    std::shared_ptr<fw::OperationQueue> lowQ_, normalQ_, highQ_;
    mutable std::mutex currentMutex_;
    std::shared_ptr<fw::OperationQueue> currentQ_;
    // Taken before the store's queue, never after it (the bulk request
    // holds it across its transaction, the resume pass across its reading);
    // recursive for those two, whose own requests take it again.
    std::recursive_mutex requestMutex_;
    std::atomic<size_t> requestsWaiting_{0};
    std::mutex hookMutex_;
    std::function<void(const VQDownloadItem&)> resumeRowHook_;
    mutable std::mutex errorMutex_;
    fw::ErrorPtr operatorError_;
    std::atomic<double> timeoutInterval_{60.0};
    std::vector<fw::ObserverToken> observers_;
};
