// The backup's upload queue: the UPLOAD table and its two waiting lists, the
// wake-up rule, the worker thread and the hand-over of one photo to the
// engine's backup stream.
#include <algorithm>
#include <utility>

#include "app_log.h"
#include "fw_file.h"
#include "fw_format.h"
#include "shell_functions.h"
#include "vql_event_reporter.h"
#include "vql_photo.h"
#include "vql_photo_manager.h"
#include "vql_vistrel_manager.h"

namespace {


// The whole seconds at the start of a capture-time text ("1577836800.000000").
uint64_t leadingSeconds(const std::string& text)
{
    // Reading stops at the first character that is no digit: "1577836800.000000" gives 1577836800,
    // and an empty text gives 0. There is no overflow check, so callers pass short texts; the 14
    // digits of a yyyyMMddHHmmss stamp fit well within 64 bits.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// The form kept in the DATETIME column. %f writes six decimals, and leadingSeconds later reads
// back the whole part only.
std::string captureTimeText(const fw::Date& date)
{
    return fw::format("%f", date.timeIntervalSince1970());
}

// A list that has not been made yet counts as 0, like an empty one.
size_t sizeOf(const std::optional<VQLVistrelManager::ItemList>& list)
{
    return list ? list->size() : 0;
}

} // namespace

// Holds workMutex_ throughout, so a photo is either queued before a stop or refused after it. True
// means queued, not sent: waking the worker takes a separate signalUploadQueue.
bool VQLVistrelManager::importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo)
{
    if (!photo) {
        return false;
    }
    std::lock_guard<std::mutex> work(workMutex_);
    if (stopped()) {
        VQLLOG("uploads stopped: photo not queued");
        return false;
    }
    const int32_t source = photo->sourceType();
    if (source == VQLSourceTypeSWM) {
        std::optional<fw::URL> remote = photo->remoteURL();
        std::optional<fw::Date> taken = photo->dateTime();
        // A shared photo gets no UPLOAD row, hence the key 0, and waits in memory only. The item
        // carries the photo itself, because uploadVTItem needs it to fetch the file.
        addToUploadQueueWithSourceType(source, kVistrelPriorityHigh, 0, remote ? remote->absoluteString() : "",
                                       captureTimeText(taken.value_or(fw::Date(0))), photo);
        return true;
    }
    if (source != VQLSourceTypeCameraRoll) {
        // Only camera-roll photos and shared photos reach the backup as
        // files; anything else would end as a missing asset.
        VQLLOG("photo of source %d cannot be backed up", source);
        return false;
    }
    fw::assets::AssetPtr asset = photo->asset();
    if (!asset) {
        return false;
    }
    const std::string url = asset->defaultRepresentation().url().absoluteString();
    // The URL is all a row keeps to find the asset again, so a photo without one could not be
    // handed over later.
    if (url.empty()) {
        return false;
    }
    // Low priority: getUploadItem reaches these photos only while the high list is empty.
    return insertUploadVistrelItemWithPriority(kVistrelPriorityLow, VQLSourceTypeCameraRoll, url, asset->date());
}

// Writes the row first and queues the item with that row's id, so the hand-over can later mark and
// delete it. Without a database, or when the insert fails, nothing enters the list and the result
// is false.
bool VQLVistrelManager::insertUploadVistrelItemWithPriority(int32_t priority, int32_t sourceType,
                                                            const std::string& assetUrl, const fw::Date& captureDate)
{
    if (!databaseQueue_) {
        return false;
    }
    const std::string timeText = captureTimeText(captureDate);
    bool inserted = false;
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        const std::optional<int64_t> rowId = insertUploadRow(db, priority, assetUrl, timeText);
        if (!rowId) {
            return;
        }
        inserted = true;
        // This takes a list mutex from inside the database block. Code that already holds a list
        // mutex must therefore not enter the database queue, or the two could wait for each other.
        addToUploadQueueWithSourceType(sourceType, priority, *rowId, assetUrl, timeText, nullptr);
    });
    return inserted;
}

std::optional<int64_t> VQLVistrelManager::insertUploadRow(fw::db::Database& db, int32_t priority,
                                                          const std::string& assetUrl, const std::string& timeText)
{
    // HANDED is not given here; sendOnce fills it just before the file is first sent.
    const bool ok = db.executeUpdate("INSERT INTO UPLOAD (PRIORITY, ASSET_URL, DATETIME) VALUES (?, ?, ?)",
                                     {fw::Value(priority), fw::Value(assetUrl), fw::Value(timeText)});
    if (!ok || db.hadError()) {
        VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
        return std::nullopt;
    }
    // Must be read in the same database block as the insert, since another insert in between would
    // change it.
    return db.lastInsertRowId();
}

// Any priority other than high goes to the low list. The list is made on first use, as it may be
// unset after resetUserDatebase.
void VQLVistrelManager::addToUploadQueueWithSourceType(int32_t sourceType, int32_t priority, int64_t primaryKey,
                                                       const std::string& url, const std::string& dateTimeSec,
                                                       std::shared_ptr<VQLPhoto> photo)
{
    auto item = std::make_shared<VQLUploadVTItem>();
    item->sourceType = sourceType;
    item->primaryKey = primaryKey;
    item->priority = priority;
    item->assetUrl = url;
    item->dateTime = leadingSeconds(dateTimeSec);
    item->photo = std::move(photo);
    const bool high = priority == kVistrelPriorityHigh;
    // The mutex and the list are picked by the same test; a change to one must be made to the
    // other.
    std::lock_guard<std::mutex> lock(high ? highMutex_ : lowMutex_);
    std::optional<ItemList>& list = high ? high_ : low_;
    if (!list) {
        list.emplace();
    }
    list->push_back(std::move(item));
    // Keeps the oldest capture time at the front, where getUploadItem takes it: adding 200 to 100,
    // 300 gives 100, 200, 300. Times are whole seconds, so photos of one second compare equal, and
    // the stable sort leaves them in order of arrival.
    std::stable_sort(list->begin(), list->end(),
                     [](const VQLUploadVTItemPtr& a, const VQLUploadVTItemPtr& b) { return a->dateTime < b->dateTime; });
}

// Removing the row is what ends an item for good; while the row stands, updateUploadArray brings
// the item back.
void VQLVistrelManager::deleteUploadVistrelItemFromDB(int64_t primaryKey)
{
    if (!databaseQueue_) {
        return;
    }
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        if (!db.executeUpdate("DELETE FROM UPLOAD WHERE ROWID = ?", {fw::Value(primaryKey)})) {
            VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
        }
    });
}

void VQLVistrelManager::deleteAllUploadVistrelItemsFromDB()
{
    if (!databaseQueue_) {
        return;
    }
    // On an error the rollback leaves the rows as they were. The lists in memory are not touched
    // here.
    databaseQueue_->inTransaction([](fw::db::Database& db, bool* rollback) {
        if (!db.executeUpdate("DELETE FROM UPLOAD") || db.hadError()) {
            VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
            *rollback = true;
        }
    });
}

// A failed read is logged and gives an empty list, which the caller cannot tell from a table
// without rows.
VQLVistrelManager::ItemList VQLVistrelManager::queryDatabaseForCacheWithPriority(int32_t priority)
{
    ItemList items;
    if (!databaseQueue_) {
        return items;
    }
    databaseQueue_->inDatabase([&](fw::db::Database& db) {
        auto rows = db.executeQuery("SELECT ROWID, PRIORITY, ASSET_URL, DATETIME, HANDED FROM UPLOAD WHERE "
                                    "PRIORITY = ? ORDER BY DATETIME ASC",
                                    {fw::Value(priority)});
        if (!rows) {
            VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
            return;
        }
        while (rows->next()) {
            auto item = std::make_shared<VQLUploadVTItem>();
            item->primaryKey = rows->int64ForColumn("ROWID");
            item->priority = rows->intForColumn("PRIORITY");
            item->assetUrl = rows->stringForColumn("ASSET_URL").value_or("");
            item->dateTime = leadingSeconds(rows->stringForColumn("DATETIME").value_or(""));
            // A text here means that the file was marked for sending before, which makes sendOnce
            // ask the engine first. A null column reads as never marked.
            item->handed = rows->stringForColumn("HANDED").value_or("");
            // The table has no source column; the import and the scan write rows for camera-roll
            // assets only.
            item->sourceType = VQLSourceTypeCameraRoll;
            items.push_back(std::move(item));
        }
    });
    return items;
}

VQLVistrelManager::ItemList VQLVistrelManager::queryPriorigyHighItems()
{
    return queryDatabaseForCacheWithPriority(kVistrelPriorityHigh);
}

VQLVistrelManager::ItemList VQLVistrelManager::queryPriorigyLowItems()
{
    return queryDatabaseForCacheWithPriority(kVistrelPriorityLow);
}

// Replaces both lists with what the table holds, so items that live in memory only drop out. Each
// query runs before its list mutex is taken, which keeps to the lock order of
// insertUploadVistrelItemWithPriority.
void VQLVistrelManager::updateUploadArray()
{
    ItemList high = queryPriorigyHighItems();
    {
        std::lock_guard<std::mutex> lock(highMutex_);
        high_ = std::move(high);
    }
    ItemList low = queryPriorigyLowItems();
    std::lock_guard<std::mutex> lock(lowMutex_);
    low_ = std::move(low);
}

// Takes the item out of its list but leaves its row. If the hand-over then fails, the item returns
// only when the table is read again.
VQLUploadVTItemPtr VQLVistrelManager::getUploadItem()
{
    // Both mutexes are taken in one step, which cannot deadlock with another scoped_lock on the
    // same pair.
    std::scoped_lock lock(highMutex_, lowMutex_);
    for (std::optional<ItemList>* list : {&high_, &low_}) {
        if (*list && !(*list)->empty()) {
            VQLUploadVTItemPtr item = (*list)->front();
            (*list)->erase((*list)->begin());
            return item;
        }
    }
    return nullptr;
}

std::pair<size_t, size_t> VQLVistrelManager::waitingCounts()
{
    // Locked together so that both counts belong to the same moment.
    std::scoped_lock lock(highMutex_, lowMutex_);
    return {sizeOf(high_), sizeOf(low_)};
}

// Uses the generation current at the call. stopUploads raises that number, which is how a batch
// begun before a stop is told from a later one.
void VQLVistrelManager::doVistrelUploadTask(const AssetList& assets)
{
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(scanMutex_);
        generation = scanGeneration_;
    }
    queueScanResult(assets, generation);
}

void VQLVistrelManager::queueScanResult(const AssetList& assets, uint64_t generation)
{
    {
        std::lock_guard<std::mutex> work(workMutex_);
        queueScanPhotos(assets, generation);
    }
    // Reached also when queueScanPhotos returned early, so an empty or halted batch still ends its
    // scan. The wake-up comes last, once the new items are in the list.
    endScan(generation);
    signalUploadQueue();
}

// The caller holds workMutex_. Photos pass through four steps: collected, given rows, put in the
// waiting list, marked known.
void VQLVistrelManager::queueScanPhotos(const AssetList& assets, uint64_t generation)
{
    // Carries each photo's outcome out of the transaction: rowId set means a new row, hadRow an
    // older one, and neither means that the photo failed.
    struct Found {
        fw::assets::AssetPtr asset;
        std::string url;
        std::string timeText;
        std::optional<int64_t> rowId;
        // A row of the asset was there already.
        bool hadRow = false;
    };
    std::vector<Found> photos;
    for (const fw::assets::AssetPtr& asset : assets) {
        const std::string url = asset ? asset->defaultRepresentation().url().absoluteString() : std::string();
        if (url.empty()) {
            // One asset the library cannot name must not end the batch: the
            // others are queued, it comes back with the next scan.
            VQLLOG("asset without URL skipped");
            continue;
        }
        if (asset->type() == fw::assets::AssetType::photo) {
            photos.push_back({asset, url, captureTimeText(asset->date()), std::nullopt});
        }
    }
    if (photos.empty() || !databaseQueue_ || !scanCurrent(generation)) {
        return;
    }
    // The rows first, all in one transaction: a photo marked known without
    // its row would never be backed up. A stop in between writes nothing,
    // and the next scan finds the photos again.
    bool halted = false;
    const bool committed = databaseQueue_->inTransaction([&](fw::db::Database& db, bool* rollback) {
        for (Found& photo : photos) {
            // Asked before each photo, so a stop need not wait for the rest of a long batch. The
            // rollback also removes the rows this batch had inserted already.
            if (!scanCurrent(generation)) {
                halted = true;
                *rollback = true;
                return;
            }
            // A row of an earlier scan whose known marks were not saved (the
            // program ended in between) stands: a second row would hand the
            // photo over twice.
            auto existing =
                db.executeQuery("SELECT ROWID FROM UPLOAD WHERE ASSET_URL = ? LIMIT 1", {fw::Value(photo.url)});
            if (!existing) {
                VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
                // The photo keeps neither rowId nor hadRow and so ends in the last branch below,
                // while the others go on.
                continue;
            }
            photo.hadRow = existing->next();
            existing->close();
            if (!photo.hadRow) {
                photo.rowId = insertUploadRow(db, kVistrelPriorityHigh, photo.url, photo.timeText);
            }
        }
    });
    // The rows are gone again, so no item may enter the list with one of their ids.
    if (halted) {
        return;
    }
    // With one new photo, one that had a row and one whose insert failed, one item joins the list
    // and two photos are marked known.
    AssetList queued;
    for (Found& photo : photos) {
        // A rowId alone is not enough: after a failed commit it is still set, but its row does not
        // exist.
        if (committed && photo.rowId) {
            addToUploadQueueWithSourceType(VQLSourceTypeCameraRoll, kVistrelPriorityHigh, *photo.rowId, photo.url,
                                           photo.timeText, nullptr);
            queued.push_back(photo.asset);
        } else if (committed && photo.hadRow) {
            // Its row waits in the queue already (read at the start).
            queued.push_back(photo.asset);
        } else {
            VQLLOG("photo not queued, found again by the next scan: %@", photo.url);
        }
        uploadCounts_.fetch_sub(1);
    }
    // Then the known marks of the queued photos, in one save.
    if (!queued.empty()) {
        recordKnownAssets(queued, true);
    }
}

// Wakes the worker for one item, and only when the engine has nothing pending or failed. With 1
// pending and 5 waiting nothing happens; once both counts are 0, the next call signals.
void VQLVistrelManager::signalUploadQueue()
{
    if (stopped()) {
        return;
    }
    // Widened before adding, so the sum of the two counts cannot overflow 32 bits.
    const int64_t busy = static_cast<int64_t>(pendingUpload_.load()) + failUpload_.load();
    auto [high, low] = waitingCounts();
    if (busy == 0 && high + low >= 1) {
        semaphore_.signal();
    }
}

// Does nothing while a worker exists, so it may be called repeatedly.
void VQLVistrelManager::startWorker()
{
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_) {
        return;
    }
    // Cleared before the thread starts: left true by an earlier stop, it would end the new worker
    // at its first wake-up.
    workerStop_.store(false);
    // The thread holds a plain this, so the manager must not go away before stopUploads has joined
    // it.
    worker_ = std::make_shared<fw::Thread>([this] { uploadLoop(); }, "Vistrel upload");
    worker_->start();
}

void VQLVistrelManager::uploadLoop()
{
    for (;;) {
        semaphore_.wait(fw::dispatch::Deadline::forever());
        // stopUploads also signals to end the thread, so the flag is looked at before an item is
        // taken.
        if (workerStop_.load()) {
            return;
        }
        VQLUploadVTItemPtr item = getUploadItem();
        // A signal does not promise an item: the lists may have been cleared since, or two signals
        // may have come for one photo.
        if (!item) {
            VQLLOG("no item need to upload");
            continue;
        }
        uploadVTItem(item);
        const fw::Date now = fw::Date::now();
        {
            std::lock_guard<std::mutex> lock(dateMutex_);
            lastBackupDate_ = now;
        }
        setLastUploadDateToUserDefault(now);
    }
}

// Must not be called from the worker, which would join itself, nor by a holder of workMutex_,
// which is not recursive.
void VQLVistrelManager::stopUploads()
{
    // Set before workMutex_ is taken, so whoever gets that mutex afterwards sees the stop.
    stopped_.store(true);
    {
        // Waits for a write of the scan or of a hand-over in progress; the
        // next one sees the flag.
        std::lock_guard<std::mutex> work(workMutex_);
    }
    std::shared_ptr<fw::Thread> worker;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        // Moved out under the lock and joined outside it, so a second stop finds no worker and
        // workerMutex_ is not held during the wait.
        worker = std::move(worker_);
    }
    if (worker) {
        // The flag goes before the signal. The other way round, the worker could wake, see false
        // and wait again, and the join would never return.
        workerStop_.store(true);
        semaphore_.signal();
        worker->join();
    }
    // A scan whose enumeration has not answered yet writes nothing when it
    // does; the marker goes now so the next user's scans can start.
    std::lock_guard<std::mutex> lock(scanMutex_);
    taskThread_ = false;
    ++scanGeneration_;
}

// The flag is cleared first because signalUploadQueue returns at once while stopped. The signal
// may come before the new thread waits; the semaphore keeps it.
void VQLVistrelManager::startUploads()
{
    stopped_.store(false);
    startWorker();
    signalUploadQueue();
}

// Starts the hand-over by the item's source. The lookups answer through callbacks, which share
// ownership of the item and so keep it alive until then.
void VQLVistrelManager::uploadVTItem(const VQLUploadVTItemPtr& item)
{
    if (!item) {
        return;
    }
    std::optional<std::string> format = item->photo ? item->photo->fileFormat() : std::nullopt;
    VQLEventReporter::sendReport(item->priority == kVistrelPriorityHigh ? "auto_archive_upload" : "photo_upload",
                                 fw::Dictionary{{"fileFormat", fw::Value(format && !format->empty() ? *format : "JPG")},
                                                {"photoUploadVolume", fw::Value(int64_t{1})}});
    // Weak, so a lookup still under way does not keep the manager alive; if it is gone by then,
    // the answer is dropped and the row stays.
    std::weak_ptr<VQLVistrelManager> weak = weak_from_this();
    if (item->sourceType == VQLSourceTypeSWM) {
        VQLPhotoManager::defaultPhotoManager()->getVistrelFullResolutionUrl(
            item->photo, [weak, item](const std::shared_ptr<VQLPhoto>&, std::optional<fw::URL> file) {
                if (auto self = weak.lock()) {
                    self->handOverShared(item, std::move(file));
                }
            });
        return;
    }
    std::optional<fw::URL> url = fw::URL::fromString(item->assetUrl);
    if (!url) {
        // A URL that cannot be parsed is treated as a missing asset, so its row is removed instead
        // of coming back at each reading of the table.
        handOverAsset(item, nullptr);
        return;
    }
    AppViews::assetsManager()->getAssetByURL(*url, [weak, item](fw::assets::AssetPtr asset) {
        if (auto self = weak.lock()) {
            self->handOverAsset(item, std::move(asset));
        }
    });
}

void VQLVistrelManager::handOverShared(const VQLUploadVTItemPtr& item, std::optional<fw::URL> file)
{
    if (item->photo) {
        item->photo->setLocalURL(file);
    }
    if (!file) {
        return;
    }
    // Held over the send, so once stopUploads has passed this mutex no further file goes out.
    std::lock_guard<std::mutex> work(workMutex_);
    if (stopped()) {
        return;
    }
    fw::ErrorPtr error = AppViews::facade()->sendFileToVistrel(file->path());
    if (error) {
        VQLLOG("sendFileToVistrel error = %@", error->localizedDescription());
        return;
    }
    // Counted only after a successful send. Until the count is back at 0, signalUploadQueue leaves
    // the worker asleep.
    pendingUpload_.fetch_add(1);
}

// Writes the upload file, sends it, and only then deletes the row, so a failure before that leaves
// the photo to be tried again. A null asset can never be sent, so its row is dropped.
void VQLVistrelManager::handOverAsset(const VQLUploadVTItemPtr& item, const fw::assets::AssetPtr& asset)
{
    {
        std::lock_guard<std::mutex> work(workMutex_);
        if (stopped()) {
            // The row stays: the item comes back at the next start.
            return;
        }
        if (asset) {
            const fw::assets::Representation representation = asset->defaultRepresentation();
            std::optional<std::string> path =
                saveImageToFreePath(representation.fullResolutionImage(), getVistrelUploadPath(asset),
                                    representation.metadata(), asset->date());
            if (!path) {
                // Nothing is handed over; the row stays for the next start.
                VQLLOG("cannot write the upload file of item %lld", static_cast<long long>(item->primaryKey));
                return;
            }
            // True also when the engine held the picture already; the steps below are then the
            // same as after a fresh send.
            if (!sendOnce(*item, *path)) {
                deleteFile(*path);
                return;
            }
            pendingUpload_.fetch_add(1);
            // If the program ends before this line, the row remains with HANDED set, and the next
            // attempt asks the engine before sending.
            deleteUploadVistrelItemFromDB(item->primaryKey);
            // getPhotoByAsset never returns null, so it can be dereferenced directly. The file is
            // deleted only after this call, which is given its path.
            AppViews::cloudPhotoManager()->insertCaptureItemToDb(*getPhotoByAsset(asset), *path);
            deleteFile(*path);
            return;
        }
        VQLLOG("cannot find asset, remove item = %lld", static_cast<long long>(item->primaryKey));
        deleteUploadVistrelItemFromDB(item->primaryKey);
    }
    // Only the missing-asset path gets here. Nothing was sent, so no engine result will follow to
    // move the queue on, and the next item has to be woken now. It runs after workMutex_ is
    // released.
    signalUploadQueue();
}

// True means that the engine has the picture, by this send or an earlier one. On false the caller
// deletes the file and keeps the row.
bool VQLVistrelManager::sendOnce(const VQLUploadVTItem& item, const std::string& path)
{
    // A row whose file was sent before may have reached the engine although
    // the row outlived it (the program ended between the two): the engine
    // says whether it holds that picture, which is then not sent again.
    if (!item.handed.empty()) {
        fw::ErrorPtr error;
        const std::optional<fw::FileAttributes> attributes = fw::FileManager::defaultManager()->attributesOfItem(path);
        bool held = false;
        if (attributes) {
            // Asks with the path stored at the earlier attempt, but with the size of the file just
            // written, whose name may differ.
            error = AppViews::facade()->vistrelHoldsSentFile(item.handed, attributes->size, &held);
        }
        if (!attributes || error) {
            // Unknown: neither sent nor dropped; the row waits for the next
            // start.
            VQLLOG("cannot tell whether item %lld was handed over: %@", static_cast<long long>(item.primaryKey),
                   error ? error->localizedDescription() : std::string("no upload file"));
            return false;
        }
        if (held) {
            VQLLOG("item %lld was handed over already", static_cast<long long>(item.primaryKey));
            return true;
        }
    }
    // Marked before it is sent, in the row's own store.
    bool marked = item.primaryKey == 0;
    if (!marked && databaseQueue_) {
        databaseQueue_->inDatabase([&](fw::db::Database& db) {
            // An UPDATE that matches no row still succeeds in SQLite, so the change count must be
            // 1 to prove that the mark was stored.
            marked = db.executeUpdate("UPDATE UPLOAD SET HANDED = ? WHERE ROWID = ?",
                                      {fw::Value(path), fw::Value(item.primaryKey)}) &&
                     !db.hadError() && db.changes() == 1;
            if (!marked) {
                VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
            }
        });
    }
    // An unmarked file is not sent: if the program then ended, the row would look as if it had
    // never been handed over, and the picture would go twice.
    if (!marked) {
        return false;
    }
    fw::ErrorPtr error = AppViews::facade()->sendFileToVistrel(path);
    // The mark stays after an error, so the next attempt asks the engine first.
    if (error) {
        VQLLOG("sendFileToVistrel error = %@", error->localizedDescription());
        return false;
    }
    return true;
}

std::shared_ptr<VQPhoto> VQLVistrelManager::getPhotoByAsset(const fw::assets::AssetPtr& asset)
{
    auto made = std::make_shared<VQPhoto>();
    if (!asset) {
        // A null asset gives an empty record, so callers need no null check.
        return made;
    }
    VQPhoto& record = *made;
    const fw::assets::Representation representation = asset->defaultRepresentation();
    const std::string name = representation.filename();
    // The date's digits read as one number: 1 May 2024, 10:00:00 gives 20240501100000. This is not
    // the seconds count that the queue items keep in dateTime.
    const uint64_t stamp = leadingSeconds(fw::DateFormatter("yyyyMMddHHmmss").toString(asset->date()));
    record.id = name;
    record.fileSize = representation.size();
    record.orientation = static_cast<uint64_t>(representation.orientation());
    record.fileFormat = fw::path::pathExtension(name);
    record.dateTime = stamp;
    record.dateTimeUpdate = stamp;
    record.title = name;
    record.albumName = std::string();
    record.collection_id = std::string("default collection");
    record.url = representation.url().absoluteString();
    record.thumbnailUrl = record.url;
    record.compId = std::string();
    const fw::ui::Size size = representation.dimensions();
    // Sides without decimals, such as "4000 x 3000".
    record.dimension = fw::format("%.0f x %.0f", size.width, size.height);
    return made;
}

// Everything not finished yet: 1 pending, 0 failed and 20 waiting give 21. The parts are read one
// after another, so the sum can be slightly out of step while the worker runs.
int64_t VQLVistrelManager::getUploadingPhotosCount()
{
    auto [high, low] = waitingCounts();
    return static_cast<int64_t>(pendingUpload_.load()) + failUpload_.load() + static_cast<int64_t>(high + low);
}

void VQLVistrelManager::postUpdateVistrelUploadCountNotification()
{
    // shared_from_this needs a manager owned by a shared_ptr and throws otherwise, so this cannot
    // be used in a constructor.
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationUpdateVistrelCount,
                                                                  shared_from_this());
}

std::optional<fw::Date> VQLVistrelManager::lastBackupDate()
{
    // Locked because the worker writes the date from its own thread; the caller gets a copy.
    std::lock_guard<std::mutex> lock(dateMutex_);
    return lastBackupDate_;
}

// A pending count of 1 keeps signalUploadQueue from waking the worker, so queued items stay in
// place to be looked at.
void VQLVistrelManager::setCountsForTesting(int32_t pending, int32_t failed)
{
    pendingUpload_.store(pending);
    failUpload_.store(failed);
}

// Clears both the state in memory and what is stored. If the rows stayed, the next
// updateUploadArray would bring the old items back.
void VQLVistrelManager::resetUserDatebase()
{
    pendingUpload_.store(0);
    failUpload_.store(0);
    {
        std::lock_guard<std::mutex> lock(dateMutex_);
        lastBackupDate_.reset();
    }
    {
        std::scoped_lock lock(highMutex_, lowMutex_);
        high_.reset();
        low_.reset();
    }
    removeVistrelCreateTime();
    clearCoreData();
    deleteAllUploadVistrelItemsFromDB();
}
