// The manual upload queue: its store, its items, the operations' reports
// and the re-queueing after a device's connection changed.
#include "vq_upload_manager.h"

#include <set>

#include "app_log.h"
#include "fw_file.h"
#include "fw_run_loop.h"
#include "vq_file_path_manager.h"

namespace {

using fw::db::Sql;

// The table as it has always been made; the album columns come after it
// for stores made before they were kept.
const Sql kCreateTable = "CREATE TABLE IF NOT EXISTS ZUPLOAD (Z_PK INTEGER,ZOBJECTID VARCHAR PRIMARY KEY, Z_ENT "
                         "INTEGER, Z_OPT INTEGER, ZLOCALFILEPATH VARCHAR, ZFILENAME VARCHAR, ZSTATUS INTEGER, "
                         "ZFILETYPE INTEGER)";
// SQLite has no "IF NOT EXISTS" for ADD COLUMN, so startUp() runs this and the next statement only
// after table_info shows the column missing. Rows already stored get NULL there.
const Sql kAddAlbumId = "ALTER TABLE ZUPLOAD ADD COLUMN ZALBUMID VARCHAR";
const Sql kAddAlbumName = "ALTER TABLE ZUPLOAD ADD COLUMN ZALBUMNAME VARCHAR";
const Sql kTableColumns = "PRAGMA table_info(ZUPLOAD)";
// A new upload of a path whose failed row is still there starts that row
// afresh, so row and item agree.
const Sql kInsert = "INSERT INTO ZUPLOAD (ZOBJECTID, ZLOCALFILEPATH, ZSTATUS, ZFILENAME, ZFILETYPE, ZALBUMID, "
                    "ZALBUMNAME) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(ZOBJECTID) DO UPDATE SET ZLOCALFILEPATH = "
                    "excluded.ZLOCALFILEPATH, ZSTATUS = excluded.ZSTATUS, ZFILENAME = excluded.ZFILENAME, ZFILETYPE = "
                    "excluded.ZFILETYPE, ZALBUMID = excluded.ZALBUMID, ZALBUMNAME = excluded.ZALBUMNAME";
const Sql kSetStatus = "UPDATE ZUPLOAD SET ZSTATUS = ? WHERE ZOBJECTID = ?";
// The new status is bound first, the one being replaced second: buildDictionary() passes failed,
// then uploading.
const Sql kRepairStatus = "UPDATE ZUPLOAD SET ZSTATUS = ? WHERE ZSTATUS = ?";
const Sql kSetAllStatus = "UPDATE ZUPLOAD SET ZSTATUS = ?";
const Sql kLoad = "SELECT ZOBJECTID, ZLOCALFILEPATH, ZFILENAME, ZSTATUS, ZFILETYPE, ZALBUMID, ZALBUMNAME FROM ZUPLOAD";
// The values are the places in kLoad's SELECT list, counted from 0. A column added or moved there
// must be added or moved here too, or buildDictionary() reads the wrong field.
enum : int {
    kUploadColObjectId,
    kUploadColLocalPath,
    kUploadColFileName,
    kUploadColStatus,
    kUploadColFileType,
    kUploadColAlbumId,
    kUploadColAlbumName
};
const Sql kDelete = "DELETE FROM ZUPLOAD WHERE ZOBJECTID = ?";
const Sql kDeleteAll = "DELETE FROM ZUPLOAD";

// Made on first use and never deleted, so a thread still running while the process exits never
// locks a destroyed mutex.
std::mutex& uploadSharedMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Read or change the slot only under uploadSharedMutex(). Like the mutex it is never deleted, so
// process exit does not run the manager's destructor through it.
std::shared_ptr<VQUploadManager>& uploadSharedSlot()
{
    static std::shared_ptr<VQUploadManager>* slot = new std::shared_ptr<VQUploadManager>();
    return *slot;
}

// Keeps a missing name apart from an empty one: no text becomes a default Value, not the Value of
// "".
fw::Value uploadTextValue(const std::optional<std::string>& text)
{
    return text ? fw::Value(*text) : fw::Value();
}

// A missing key reads as empty text, so a report without an object id is looked up under "".
std::string uploadTextOf(const fw::Dictionary& info, const char* key)
{
    auto it = info.find(key);
    return it != info.end() ? it->second.stringValue() : std::string();
}

// An error key that is present but null counts as no error, and preUploadComplete() then treats
// the upload as done.
bool uploadHasError(const fw::Dictionary& info)
{
    auto it = info.find(kVQUploadPropertyError);
    return it != info.end() && !it->second.isNull();
}

} // namespace

// ---- Start-up -----------------------------------------------------------------

std::shared_ptr<VQUploadManager> VQUploadManager::sharedManager()
{
    // Held through startUp(), so callers racing for the first manager wait and get the finished
    // one. The mutex is not recursive: nothing startUp() runs on this thread may call
    // sharedManager().
    std::lock_guard<std::mutex> lock(uploadSharedMutex());
    if (!uploadSharedSlot()) {
        std::shared_ptr<VQUploadManager> manager(new VQUploadManager());
        // Kept out of the constructor because weak_from_this() yields nothing until a shared_ptr
        // owns the object, and the observers depend on it.
        manager->startUp();
        uploadSharedSlot() = manager;
    }
    return uploadSharedSlot();
}

void VQUploadManager::installAppView()
{
    AppViews::installUploadManager(sharedManager());
}

// Detaches the shared manager, so the next sharedManager() builds a new one from the store.
// Returns the keys of uploads still running when the wait ran out; empty means none were left or
// there was no manager.
std::vector<std::string> VQUploadManager::resetForTesting()
{
    std::shared_ptr<VQUploadManager> manager;
    {
        // Only the hand-over is locked, so the wait below does not block other callers of
        // sharedManager().
        std::lock_guard<std::mutex> lock(uploadSharedMutex());
        manager = std::move(uploadSharedSlot());
    }
    std::vector<std::string> running;
    if (!manager) {
        return running;
    }
    // Observers go first, so reports set off by the cancelling no longer change items or rows.
    for (fw::ObserverToken token : manager->observers_) {
        fw::NotificationCenter::defaultCenter()->removeObserver(token);
    }
    manager->observers_.clear();
    manager->uploadQueue_->cancelAllOperations();
    // A suspended queue starts nothing, so operations still waiting in it could outlast the wait.
    manager->uploadQueue_->setSuspended(false);
    if (!manager->uploadQueue_->waitUntilAllOperationsAreFinished(
            fw::Date::now().dateByAddingTimeInterval(kResetWaitSeconds))) {
        running = runningKeys(*manager->uploadQueue_);
    }
    // Closed after the wait because an operation's accepted block may still write its row until
    // then.
    if (manager->databaseQueue_) {
        manager->databaseQueue_->close();
    }
    return running;
}

std::vector<std::string> VQUploadManager::runningKeys(fw::OperationQueue& queue)
{
    std::vector<std::string> keys;
    for (const auto& op : queue.operations()) {
        if (auto upload = std::dynamic_pointer_cast<VQUploadOperation>(op)) {
            keys.push_back(upload->getPrimaryKey());
        }
    }
    return keys;
}

std::string VQUploadManager::storePath()
{
    return fw::path::appendingPathComponent(VQFilePathManager::getCachesDirectory(), "Upload.sqlite");
}

VQUploadManager::VQUploadManager() : uploadQueue_(std::make_shared<fw::OperationQueue>())
{
    // Uploads run one at a time.
    uploadQueue_->setMaxConcurrentOperationCount(1);
}

// The tokens are what is left to clean up: the blocks hold only weak pointers. After
// resetForTesting() the list is empty, so no token is removed twice.
VQUploadManager::~VQUploadManager()
{
    for (fw::ObserverToken token : observers_) {
        fw::NotificationCenter::defaultCenter()->removeObserver(token);
    }
}

// The order matters: the table gets its columns before buildDictionary() selects them, and the
// items are loaded before the observers go in, so the first report already finds its item.
void VQUploadManager::startUp()
{
    databaseQueue_ = fw::db::DatabaseQueue::create(storePath());
    if (!databaseQueue_) {
        VQLLOG("cannot open the upload store");
        // An empty store in memory keeps every later statement harmless.
        databaseQueue_ = fw::db::DatabaseQueue::create(":memory:");
    }
    databaseQueue_->inDatabase([](fw::db::Database& db) {
        db.executeUpdate(kCreateTable);
        std::set<std::string> columns;
        auto rows = db.executeQuery(kTableColumns);
        while (rows && rows->next()) {
            columns.insert(rows->stringForColumn("name").value_or(""));
        }
        rows.reset();
        if (!columns.count("ZALBUMID")) {
            db.executeUpdate(kAddAlbumId);
        }
        if (!columns.count("ZALBUMNAME")) {
            db.executeUpdate(kAddAlbumName);
        }
    });
    buildDictionary();

    auto center = fw::NotificationCenter::defaultCenter();
    // A strong pointer in the blocks would keep the manager alive while they are registered, and
    // the destructor that removes them would never run.
    std::weak_ptr<VQUploadManager> weak = weak_from_this();
    auto observe = [&](const char* name, void (VQUploadManager::*handler)(const fw::Notification&)) {
        observers_.push_back(center->addObserverForName(name, nullptr, [weak, handler](const fw::Notification& n) {
            if (auto self = weak.lock()) {
                ((*self).*handler)(n);
            }
        }));
    };
    observe(VQNotificationPreUploadProgressUpdate, &VQUploadManager::preUploadProgressUpdate);
    observe(VQNotificationPreUploadError, &VQUploadManager::preUploadError);
    observe(VQNotificationPreUploadComplete, &VQUploadManager::preUploadComplete);
    observe(kVQDeviceConnectionChangeNotification, &VQUploadManager::deviceConnectionChange);
}

// Fills a local map inside the database block and swaps it in afterwards. Elsewhere itemsMutex_ is
// held while the database queue is entered, so taking it inside a database block would reverse
// that order and could deadlock.
void VQUploadManager::buildDictionary()
{
    std::map<std::string, VQUploadItem> items;
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        // An upload that was running when the process ended has failed.
        db.executeUpdate(kRepairStatus, {kVQUploadStatusFailed, kVQUploadStatusUploading});
        auto rows = db.executeQuery(kLoad);
        while (rows && rows->next()) {
            VQUploadItem item;
            item.primaryKey = rows->stringForColumnIndex(kUploadColObjectId).value_or("");
            item.localFilePath = rows->stringForColumnIndex(kUploadColLocalPath).value_or("");
            item.fileName = rows->stringForColumnIndex(kUploadColFileName);
            item.status = rows->intForColumnIndex(kUploadColStatus);
            item.fileType = rows->intForColumnIndex(kUploadColFileType);
            item.albumID = rows->stringForColumnIndex(kUploadColAlbumId);
            item.albumName = rows->stringForColumnIndex(kUploadColAlbumName);
            // std::move is only a cast, so the key is copied into the map before the assignment
            // empties the item.
            items[item.primaryKey] = std::move(item);
        }
    });
    std::lock_guard<std::mutex> lock(itemsMutex_);
    items_ = std::move(items);
}

// ---- Requests -------------------------------------------------------------------

void VQUploadManager::uploadLocalPhotoPath(const std::string& localPath, const std::optional<std::string>& fileName,
                                           const std::optional<std::string>& albumName,
                                           const std::optional<std::string>& albumID, int32_t type)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    // An operation can be finished while its entry is still here, until its report or completion
    // block removes it. Such an entry does not stop a new upload.
    auto pending = pending_.find(localPath);
    if (pending != pending_.end() && !pending->second->isFinished()) {
        VQLLOG("an upload of this path is pending already: not queued again");
        return;
    }
    VQUploadItem item;
    item.primaryKey = localPath;
    item.localFilePath = localPath;
    item.fileName = fileName;
    item.albumName = albumName;
    item.albumID = albumID;
    item.fileType = type;
    item.status = kVQUploadStatusWaiting;
    // Runs under itemsMutex_, so no report can change the item between its row and its map entry
    // being written. The path is bound twice, as the key and as the file to read.
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        db.executeUpdate(kInsert, {localPath, localPath, kVQUploadStatusWaiting, uploadTextValue(fileName), type,
                                   uploadTextValue(albumID), uploadTextValue(albumName)});
    });
    items_[localPath] = item;
    queueOperationLocked(item);
}

// The caller must hold itemsMutex_. Returns false, changing nothing, when the key still has an
// unfinished operation; this lets the re-upload methods offer an item without first checking for
// one.
bool VQUploadManager::queueOperationLocked(const VQUploadItem& item)
{
    auto pending = pending_.find(item.primaryKey);
    if (pending != pending_.end() && !pending->second->isFinished()) {
        return false;
    }
    std::shared_ptr<VQUploadOperation> operation = VQUploadOperation::initWithLocalFilePath(
        item.localFilePath, item.fileName, item.fileType, item.albumName, item.albumID, item.primaryKey);
    // The operation keeps these blocks, so a strong pointer to itself would be a cycle that never
    // frees it.
    std::weak_ptr<VQUploadManager> weak = weak_from_this();
    std::weak_ptr<VQUploadOperation> weakOperation = operation;
    const std::string key = item.primaryKey;
    // A cancelled operation ends without a report: its end frees the key.
    operation->setCompletionBlock([weak, weakOperation, key] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->itemsMutex_);
        auto it = self->pending_.find(key);
        // Only the operation's own entry is removed. If a.jpg is cancelled and queued again, the
        // first operation's late end finds the second one under the key and leaves it; otherwise a
        // third request would upload the path twice.
        if (it != self->pending_.end() && it->second == weakOperation.lock()) {
            self->pending_.erase(it);
        }
    });
    // Taken by the engine, the upload is recorded as running at once: a
    // process that ends while the engine still waits leaves a row that comes
    // back failed (the user's to retry), never one that is sent again.
    operation->setAcceptedBlock([weak, key] {
        if (auto self = weak.lock()) {
            self->markUploading(key, std::nullopt);
        }
    });
    // The caller's lock is still held, so a completion block on another thread waits until this
    // entry is in place.
    pending_[key] = operation;
    uploadQueue_->addOperation(operation);
    return true;
}

// Works in two stages: items and operations are picked out under the lock, then cancelling, rows
// and the notification follow without it. Unknown paths are skipped, and a path given twice is
// counted once.
void VQUploadManager::cancelUploadItems(const std::vector<std::string>& localPaths)
{
    std::vector<std::string> removed;
    std::vector<std::shared_ptr<VQUploadOperation>> operations;
    bool emptied = false;
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        for (const std::string& path : localPaths) {
            auto pending = pending_.find(path);
            if (pending != pending_.end()) {
                operations.push_back(pending->second);
                // Frees the key at once, so the same path can be queued again before the cancelled
                // operation has ended.
                pending_.erase(pending);
            }
            // Only waiting or running uploads are the picker's to cancel.
            auto item = items_.find(path);
            if (item != items_.end() && item->second.status != kVQUploadStatusFailed) {
                items_.erase(item);
                removed.push_back(path);
            }
        }
        // Failed items count as left. With two waiting and one failed, cancelling all three paths
        // removes two, items_ still holds one, and the folder stays.
        emptied = !removed.empty() && items_.empty();
    }
    // The completion block takes itemsMutex_, which is not recursive. Cancelling under the lock
    // would deadlock if the block ran on this thread.
    for (const auto& operation : operations) {
        operation->cancel();
    }
    if (removed.empty()) {
        return;
    }
    VQLLOG("%u uploads cancelled", static_cast<unsigned>(removed.size()));
    // The others' copies are made when they start; only with none left is
    // the folder free to go.
    if (emptied) {
        removeUploadFolder();
    }
    deleteRows(removed);
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationUploadDatabaseChange,
                                                                  shared_from_this());
}

// Unlike cancelUploadItems(), this drops failed items and their rows as well.
void VQUploadManager::cancelAllUploadItems()
{
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        if (!items_.empty()) {
            removeUploadFolder();
        }
        items_.clear();
        // With items and entries gone, a late progress or failure report from an operation not yet
        // cancelled finds no item and writes no row.
        pending_.clear();
    }
    // Posted once the items are gone but not under their lock: an observer
    // that reads the items at once must not wait on it.
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationUploadDatabaseChange,
                                                                  shared_from_this());
    databaseQueue_->inDatabase([](fw::db::Database& db) { db.executeUpdate(kDeleteAll); });
    uploadQueue_->cancelAllOperations();
}

std::vector<VQUploadItem> VQUploadManager::getAllUploadItems() const
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    std::vector<VQUploadItem> out;
    for (const auto& [key, item] : items_) {
        out.push_back(item);
    }
    return out;
}

std::optional<VQUploadItem> VQUploadManager::getVQUploadItemByPrimaryKey(const std::string& primaryKey) const
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    auto it = items_.find(primaryKey);
    return it != items_.end() ? std::optional<VQUploadItem>(it->second) : std::nullopt;
}

void VQUploadManager::reuploadWaitingItems()
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    // queueOperationLocked() changes pending_ but not items_, so this loop's iterators stay valid.
    for (const auto& [key, item] : items_) {
        if (item.status == kVQUploadStatusWaiting && !queueOperationLocked(item)) {
            VQLLOG("a waiting upload still has its operation: not queued again");
        }
    }
}

// Goes through the items in memory, sets each to waiting and offers it to the queue. An item whose
// operation is unfinished keeps that operation.
void VQUploadManager::reuploadFailItems()
{
    size_t changed = 0;
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        for (auto& [key, item] : items_) {
            item.status = kVQUploadStatusWaiting;
            ++changed;
            queueOperationLocked(item);
        }
    }
    databaseQueue_->inDatabase([](fw::db::Database& db) { db.executeUpdate(kSetAllStatus, {kVQUploadStatusWaiting}); });
    // One notification per item: three items give three, an empty list none. They are posted
    // without the lock, so observers may read the items.
    for (size_t i = 0; i < changed; ++i) {
        fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationUploadDatabaseChange,
                                                                      shared_from_this());
    }
}

// The call is tied to the calling thread's run loop, so that loop has to run for it to fire. If
// the manager is gone by then, nothing happens.
void VQUploadManager::resumeUplpoadAfterDelay()
{
    std::weak_ptr<VQUploadManager> weak = weak_from_this();
    fw::RunLoop::currentRunLoop()->performAfterDelay(kRetryDelaySeconds, [weak] {
        if (auto self = weak.lock()) {
            self->reuploadFailItems();
        }
    });
}

// ---- Rows and folder ------------------------------------------------------------

void VQUploadManager::setRowStatus(const std::string& primaryKey, int32_t status)
{
    databaseQueue_->inDatabase([&](fw::db::Database& db) { db.executeUpdate(kSetStatus, {status, primaryKey}); });
}

// One transaction covers the whole batch, which spares a commit per key. A key without a row
// deletes nothing.
void VQUploadManager::deleteRows(const std::vector<std::string>& primaryKeys)
{
    databaseQueue_->inTransaction([&](fw::db::Database& db, bool*) {
        for (const std::string& key : primaryKeys) {
            db.executeUpdate(kDelete, {key});
        }
    });
}

// A failure is only logged; callers go on to drop their items and rows regardless.
void VQUploadManager::removeUploadFolder()
{
    if (fw::ErrorPtr error = AppViews::photoManager()->removeTmpUploadFolder()) {
        VQLLOG("the upload folder was not removed: code %lld", static_cast<long long>(error->code()));
    } else {
        VQLLOG("the upload folder was removed");
    }
}

// ---- The operations' reports ------------------------------------------------------

void VQUploadManager::repost(const char* name, const fw::Notification& notification)
{
    // Passes the same userInfo on under the outward name, with this manager as sender. The
    // progress and completion handlers call it last, so observers see items already updated.
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, shared_from_this(), notification.userInfo);
}

void VQUploadManager::preUploadProgressUpdate(const fw::Notification& notification)
{
    auto progress = notification.userInfo.find(kVQUploadPropertyProgress);
    // A report without a progress value sets 0, whereas the accepted block passes nullopt and
    // leaves the item's progress as it was.
    markUploading(uploadTextOf(notification.userInfo, kVQUploadKeyObjectId),
                  progress != notification.userInfo.end() ? progress->second.intValue() : 0);
    repost(VQNotificationOnUploadProgressUpdate, notification);
}

// A key without an item, such as one just cancelled, is ignored, so a late report cannot change a
// row. The row is written after the lock is released.
void VQUploadManager::markUploading(const std::string& key, std::optional<int32_t> progress)
{
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        auto it = items_.find(key);
        if (it != items_.end()) {
            if (progress) {
                it->second.progress = *progress;
            }
            it->second.status = kVQUploadStatusUploading;
            known = true;
        }
    }
    if (known) {
        setRowStatus(key, kVQUploadStatusUploading);
    }
}

// Changes no state: the item becomes failed in preUploadComplete(), when the completion report
// carries an error.
void VQUploadManager::preUploadError(const fw::Notification& notification)
{
    repost(VQNotificationOnUploadError, notification);
}

// On an error the item and its row stay, marked failed, so the upload can be retried; on success
// both are removed.
void VQUploadManager::preUploadComplete(const fw::Notification& notification)
{
    const std::string key = uploadTextOf(notification.userInfo, kVQUploadKeyObjectId);
    if (uploadHasError(notification.userInfo)) {
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(itemsMutex_);
            auto it = items_.find(key);
            if (it != items_.end()) {
                it->second.status = kVQUploadStatusFailed;
                known = true;
            }
            // Freed here without waiting for the completion block, so a retry can queue at once.
            pending_.erase(key);
        }
        if (known) {
            setRowStatus(key, kVQUploadStatusFailed);
        }
    } else {
        {
            std::lock_guard<std::mutex> lock(itemsMutex_);
            items_.erase(key);
            pending_.erase(key);
            // Still under itemsMutex_, so no further upload can be queued until the removal has
            // returned.
            removeUploadFolder();
        }
        deleteRows({key});
    }
    repost(VQNotificationOnUploadComplete, notification);
}

// The notification's content is not read: any connection change re-queues the waiting items, while
// failed ones are left alone.
void VQUploadManager::deviceConnectionChange(const fw::Notification&)
{
    reuploadWaitingItems();
}
