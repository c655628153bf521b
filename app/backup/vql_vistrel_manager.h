// The automatic camera-roll backup: it finds the camera-roll photos taken
// after the backup was switched on and not seen before, keeps them in a
// queue that survives restarts ("VistrelUpload.db", mirrored in two waiting
// lists by priority) and hands them, one per engine round, as JPEG files to
// the engine's backup stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "fw_assets.h"
#include "fw_coredata.h"
#include "fw_date.h"
#include "fw_db.h"
#include "fw_dispatch.h"
#include "fw_notification.h"
#include "fw_thread.h"
#include "fw_ui_geometry.h"
#include "fw_value.h"
#include "vq_media_records.h"

class VQLPhoto;

// User-defaults keys of the backup.
inline constexpr const char* KeyVistrelCreateTime = "CreateTime";
inline constexpr const char* KeyLastUploadDate = "KeyLastUploadDate";
// The engine's counts in a feature-40 refresh completion (so spelled).
inline constexpr const char* KeyPendingFiles = "pendinf_files";
inline constexpr const char* KeyFailedFiles = "failed_files";
// The sync feature of the backup-stream upload.
inline constexpr int64_t kVistrelUploadFeature = 40;
// Priorities of the queue: scan results and other sources high, photos
// chosen on the import screens low.
inline constexpr int32_t kVistrelPriorityHigh = 4;
inline constexpr int32_t kVistrelPriorityLow = -4;

// One waiting photo.
class VQLUploadVTItem {
public:
    // ROWID of the item's row (0: no row). Read as 64 bits: SQLite hands out
    // row ids past 2^31 once rows were deleted at the top.
    int64_t primaryKey = 0;
    int32_t priority = 0;
    // The asset's library URL, or the remote URL of a photo of another
    // source.
    std::string assetUrl;
    // Capture time in whole seconds since 1970.
    uint64_t dateTime = 0;
    int32_t sourceType = 0;
    // Only for items of another source than the camera roll.
    std::shared_ptr<VQLPhoto> photo;
    // The upload file a hand-over of the row sent to the engine; empty when
    // none was sent.
    std::string handed;
};
using VQLUploadVTItemPtr = std::shared_ptr<VQLUploadVTItem>;

class VQLVistrelManager : public std::enable_shared_from_this<VQLVistrelManager> {
public:
    static constexpr const char* kLogClass = "VQLVistrelManager";
    using AssetList = std::vector<fw::assets::AssetPtr>;
    using ItemList = std::vector<VQLUploadVTItemPtr>;

    // The process's one manager, started on first use.
    static std::shared_ptr<VQLVistrelManager> defaultVistrelManager();
    // A manager of its own, started (tests: one per case, in a fresh root).
    static std::shared_ptr<VQLVistrelManager> create();
    // Installs the application's view of the process's manager, which makes
    // the manager on its first call.
    static void installAppView();
    ~VQLVistrelManager();
    VQLVistrelManager(const VQLVistrelManager&) = delete;
    VQLVistrelManager& operator=(const VQLVistrelManager&) = delete;

    // Start time and current date: absolute instants, so photos near the
    // switch-on moment are judged the same whatever the time zone did since.
    static fw::Date getCurrentDate();
    static void setVistrelInitialTime(std::optional<fw::Date> date);
    static std::optional<fw::Date> getVistrelInitialTime();
    static std::optional<fw::Date> getLastUploadDateToUserDefault();
    static void setLastUploadDateToUserDefault(std::optional<fw::Date> date);

    // --- switching on and scanning ---
    // None while backup does not run; else the start time in force (stamped
    // now when none is stored), after a scan was asked for.
    std::optional<fw::Date> checkVistrelInitalTime();
    void updateUploadPhotos();
    void alassetsLibraryChangedNotification(const fw::Notification& notification);
    void handlePelnaRefreshComplete(const fw::Notification& notification);
    void scanNewAssets();
    // Answers its argument: dates are compared as instants.
    static fw::Date getCurretnTimeZoneDate(const fw::Date& date);
    static void removeVistrelCreateTime();
    bool scanInProgress();
    bool hasNewAssets() const { return hasNewAssets_.load(); }
    int32_t uploadCounts() const { return uploadCounts_.load(); }

    // --- the known-assets store ---
    // Whether the asset of that library URL is known.
    bool getPhotoByURL(const std::string& url);
    bool addAssetToCoreData(const fw::assets::AssetPtr& asset, bool needUpload);
    bool addPhotosToCoreData(const AssetList& assets);
    int64_t getPhotosCount();
    void clearCoreData();
    // Every record as (localURL, needUpload); none when the store cannot be
    // read.
    std::optional<std::vector<std::pair<std::string, bool>>> getAllVistrels();
    bool removeAllVistrels();

    // --- preparing files ---
    std::optional<std::string> getVistrelUploadPath(const fw::assets::AssetPtr& asset);
    // Writes the image as JPEG to exactly that path, whole or not at all.
    bool saveImage(const std::optional<fw::ui::Image>& image, const std::optional<std::string>& path,
                   const std::optional<fw::Dictionary>& metadata, std::optional<fw::Date> takenDate);
    // The same, to a file of its own: the path itself when free, else
    // "<name>_1.JPG", "<name>_2.JPG" …; the path written, or none.
    std::optional<std::string> saveImageToFreePath(const std::optional<fw::ui::Image>& image,
                                                   const std::optional<std::string>& path,
                                                   const std::optional<fw::Dictionary>& metadata,
                                                   std::optional<fw::Date> takenDate);
    std::optional<std::string> saveAssetToVistrelUploadPath(const fw::assets::AssetPtr& asset,
                                                            const std::optional<fw::ui::Image>& editedImage);
    // The written and accepted file's path; none when it was not written or
    // the engine refused it (the file is then removed).
    std::optional<std::string> saveAssetImageAndSendFileToVistrel(const fw::assets::AssetPtr& asset);
    std::optional<std::string> saveImageToVistrelUploadPath(const std::optional<fw::ui::Image>& image);
    void deleteFile(const std::string& path);
    static std::string getCurrentDateString();
    bool saveVideos(const fw::assets::AssetPtr& asset);

    // --- the upload queue and its worker ---
    bool importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo);
    // Whether the row was written (and the item queued).
    bool insertUploadVistrelItemWithPriority(int32_t priority, int32_t sourceType, const std::string& assetUrl,
                                             const fw::Date& captureDate);
    void addToUploadQueueWithSourceType(int32_t sourceType, int32_t priority, int64_t primaryKey,
                                        const std::string& url, const std::string& dateTimeSec,
                                        std::shared_ptr<VQLPhoto> photo);
    void deleteUploadVistrelItemFromDB(int64_t primaryKey);
    void deleteAllUploadVistrelItemsFromDB();
    void updateUploadArray();
    ItemList queryPriorigyHighItems();
    ItemList queryPriorigyLowItems();
    ItemList queryDatabaseForCacheWithPriority(int32_t priority);
    VQLUploadVTItemPtr getUploadItem();
    // Queues the last scan's photos (row first, then known) and ends the scan.
    void doVistrelUploadTask(const AssetList& assets);
    void signalUploadQueue();
    void uploadVTItem(const VQLUploadVTItemPtr& item);
    static std::shared_ptr<VQPhoto> getPhotoByAsset(const fw::assets::AssetPtr& asset);
    int64_t getUploadingPhotosCount();
    void postUpdateVistrelUploadCountNotification();
    void resetUserDatebase();
    std::optional<fw::Date> lastBackupDate();
    // Sign-out: refuses new scans and queue work, ends a running scan and
    // hand-over and joins the worker; startUploads() starts a worker again.
    void stopUploads();
    void startUploads();
    bool uploadsStopped() const { return stopped_.load(); }

    int32_t pendingUpload() const { return pendingUpload_.load(); }
    int32_t failUpload() const { return failUpload_.load(); }
    void setCountsForTesting(int32_t pending, int32_t failed);
    // Sizes of the waiting lists (high, low).
    std::pair<size_t, size_t> waitingCounts();
    // Forgets the process's manager (stopped first).
    static void resetForTesting();

    // Made by create() only; public for make_shared.
    VQLVistrelManager();

private:
    void start();
    bool backupRuns();
    void scanTask(uint64_t generation);
    void scanAssetsLibrary(std::function<void(AssetList)> completion, std::function<void()> failed);
    void scanCompleted(AssetList result, uint64_t generation);
    // Clears the marker when it is still that scan's.
    void endScan(uint64_t generation);
    bool scanCurrent(uint64_t generation);
    void queueScanResult(const AssetList& assets, uint64_t generation);
    // Writes the scan's rows in one transaction, then marks the photos
    // queued known in one save; called under the work lock.
    void queueScanPhotos(const AssetList& assets, uint64_t generation);
    // One row of UPLOAD on the open database; its ROWID, or none (logged).
    static std::optional<int64_t> insertUploadRow(fw::db::Database& db, int32_t priority, const std::string& assetUrl,
                                                  const std::string& timeText);
    // Every not yet known asset of the list recorded in one save.
    bool recordKnownAssets(const AssetList& assets, bool needUpload);
    void uploadLoop();
    void startWorker();
    void handOverAsset(const VQLUploadVTItemPtr& item, const fw::assets::AssetPtr& asset);
    // Sends the item's upload file at path to the engine unless an earlier
    // send of the row reached it; true when the engine holds the picture.
    // workMutex_ held.
    bool sendOnce(const VQLUploadVTItem& item, const std::string& path);
    void handOverShared(const VQLUploadVTItemPtr& item, std::optional<fw::URL> file);
    bool stopped() const { return stopped_.load(); }
    std::string uploadFolder();
    void removeLeftUploadFiles();

    // The known-assets store, made on first use; none when it cannot be
    // opened (backup then stays idle until the next start).
    fw::coredata::ManagedObjectContextPtr managedObjectContext();
    fw::coredata::ManagedObjectModelPtr managedObjectModel();
    fw::coredata::PersistentStoreCoordinatorPtr persistentStoreCoordinator();
    std::string knownAssetsPath() const;

    // The model, coordinator and context pointers. Taken before a
    // coordinator's lock (the store is added under it), so never while one
    // is held.
    std::mutex storeMutex_;
    fw::coredata::ManagedObjectModelPtr model_;
    fw::coredata::PersistentStoreCoordinatorPtr coordinator_;
    fw::coredata::ManagedObjectContextPtr context_;
    bool storeUnusable_ = false;

    fw::dispatch::Queue queue_;
    fw::dispatch::Semaphore semaphore_{0};
    std::shared_ptr<fw::db::DatabaseQueue> databaseQueue_;
    std::shared_ptr<fw::assets::PhotoLibrary> assetsLibrary_;

    std::mutex scanMutex_; // the scan marker
    bool taskThread_ = false;
    // Raised by stopUploads(): a scan of before it writes nothing.
    uint64_t scanGeneration_ = 0;
    std::atomic<bool> hasNewAssets_{false};
    std::atomic<int32_t> uploadCounts_{0};
    std::atomic<int32_t> pendingUpload_{0};
    std::atomic<int32_t> failUpload_{0};

    // High before low whenever both are taken.
    std::mutex highMutex_;
    std::optional<ItemList> high_;
    std::mutex lowMutex_;
    std::optional<ItemList> low_;

    std::mutex dateMutex_;
    std::optional<fw::Date> lastBackupDate_;

    // Every write of the scan and of a hand-over runs under it, after a look
    // at the stop flag, so stopUploads() returns only once none can follow.
    std::mutex workMutex_;
    std::atomic<bool> stopped_{false};
    std::mutex workerMutex_;
    std::shared_ptr<fw::Thread> worker_;
    std::atomic<bool> workerStop_{false};
};
