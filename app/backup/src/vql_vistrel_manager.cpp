// The backup manager's start, the backup switch and start time, the scan of
// the camera roll and the store of known assets.
#include "vql_vistrel_manager.h"

#include <utility>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_run_loop.h"
#include "fw_user_defaults.h"
#include "shell_functions.h"
#include "vq_file_path_manager.h"
#include "vql_preferences.h"

namespace {

constexpr const char* kVistrelEntity = "Vistrel";
constexpr const char* kLocalURL = "localURL";
constexpr const char* kNeedUpload = "needUpload";

std::shared_ptr<fw::UserDefaults> defaults()
{
    return fw::UserDefaults::standardUserDefaults();
}

// Stored and flushed at once (none removes the key), so a crash right after
// a switch or a sign-out cannot bring the old value back.
void storeDate(const char* key, std::optional<fw::Date> date)
{
    if (date) {
        defaults()->setObject(fw::Value(*date), key);
    } else {
        defaults()->removeObjectForKey(key);
    }
    defaults()->synchronize();
}

std::mutex& sharedMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<VQLVistrelManager>& sharedSlot()
{
    static std::shared_ptr<VQLVistrelManager> slot;
    return slot;
}

// The key by which the store knows an asset: its library URL; empty when the
// asset has none.
std::string assetKey(const fw::assets::AssetPtr& asset)
{
    return asset ? asset->defaultRepresentation().url().absoluteString() : std::string();
}

} // namespace

std::shared_ptr<VQLVistrelManager> VQLVistrelManager::defaultVistrelManager()
{
    std::lock_guard<std::mutex> lock(sharedMutex());
    std::shared_ptr<VQLVistrelManager>& slot = sharedSlot();
    if (!slot) {
        slot = create();
    }
    return slot;
}

std::shared_ptr<VQLVistrelManager> VQLVistrelManager::create()
{
    auto manager = std::make_shared<VQLVistrelManager>();
    manager->start();
    return manager;
}

void VQLVistrelManager::resetForTesting()
{
    std::shared_ptr<VQLVistrelManager> old;
    {
        std::lock_guard<std::mutex> lock(sharedMutex());
        old = std::move(sharedSlot());
    }
    if (old) {
        old->stopUploads();
    }
}

VQLVistrelManager::VQLVistrelManager() = default;

VQLVistrelManager::~VQLVistrelManager()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    stopUploads();
    if (databaseQueue_) {
        databaseQueue_->close();
    }
}

void VQLVistrelManager::start()
{
    managedObjectModel();
    queue_ = fw::dispatch::createSerial("Vistrel queue");

    const std::string dbPath = VQFilePathManager::getCachesDirectory() + "/VistrelUpload.db";
    databaseQueue_ = fw::db::DatabaseQueue::create(dbPath);
    if (databaseQueue_) {
        databaseQueue_->inDatabase([](fw::db::Database& db) {
            if (!db.executeUpdate("CREATE TABLE IF NOT EXISTS UPLOAD (ROWID INTEGER PRIMARY KEY, PRIORITY INTEGER, "
                                  "ASSET_URL VARCHAR, DATETIME VARCHAR)")) {
                VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
            }
            // The file a hand-over sent (added to a table of an earlier
            // version, whose rows read as never sent).
            if (!db.columnExists("UPLOAD", "HANDED") &&
                !db.executeUpdate("ALTER TABLE UPLOAD ADD COLUMN HANDED VARCHAR")) {
                VQLLOG("DB Error %d: %@", db.lastErrorCode(), db.lastErrorMessage());
            }
        });
    } else {
        VQLLOG("cannot open %@", dbPath);
    }
    // No hand-over is in flight at start and the engine works from its own
    // copies, so whatever an earlier run left in the upload folder is stale.
    removeLeftUploadFiles();

    assetsLibrary_ = fw::assets::PhotoLibrary::create();
    std::weak_ptr<VQLVistrelManager> weak = weak_from_this();
    auto center = fw::NotificationCenter::defaultCenter();
    center->addObserver(this, fw::assets::AssetsLibraryChangedNotification, assetsLibrary_,
                        [weak](const fw::Notification& n) {
                            if (auto self = weak.lock()) {
                                self->alassetsLibraryChangedNotification(n);
                            }
                        });
    center->addObserver(this, VQLNotificationRefreshComplete, nullptr, [weak](const fw::Notification& n) {
        if (auto self = weak.lock()) {
            self->handlePelnaRefreshComplete(n);
        }
    });

    updateUploadArray();
    startWorker();
    if (auto loop = fw::RunLoop::currentRunLoop()) {
        loop->performAfterDelay(1.0, [weak] {
            if (auto self = weak.lock()) {
                self->signalUploadQueue();
            }
        });
    }
    std::lock_guard<std::mutex> lock(dateMutex_);
    lastBackupDate_ = getLastUploadDateToUserDefault();
}

// --- start time ---

fw::Date VQLVistrelManager::getCurrentDate()
{
    return fw::Date::now();
}

fw::Date VQLVistrelManager::getCurretnTimeZoneDate(const fw::Date& date)
{
    return date;
}

void VQLVistrelManager::setVistrelInitialTime(std::optional<fw::Date> date)
{
    storeDate(KeyVistrelCreateTime, date);
    setLastUploadDateToUserDefault(date);
}

std::optional<fw::Date> VQLVistrelManager::getVistrelInitialTime()
{
    std::optional<fw::Value> value = defaults()->objectForKey(KeyVistrelCreateTime);
    return value ? value->asDate() : std::nullopt;
}

void VQLVistrelManager::removeVistrelCreateTime()
{
    defaults()->removeObjectForKey(KeyVistrelCreateTime);
    defaults()->synchronize();
}

std::optional<fw::Date> VQLVistrelManager::getLastUploadDateToUserDefault()
{
    std::optional<fw::Value> value = defaults()->objectForKey(KeyLastUploadDate);
    return value ? value->asDate() : std::nullopt;
}

void VQLVistrelManager::setLastUploadDateToUserDefault(std::optional<fw::Date> date)
{
    storeDate(KeyLastUploadDate, date);
}

// --- when backup runs, and its triggers ---

bool VQLVistrelManager::backupRuns()
{
    const bool on = VQLPreferences::getVistrelValue();
    const bool launched = AppViews::appShell()->isYUBDidFinishLaunch();
    if (!on || !launched) {
        VQLLOG("backup off: switch %d, launched %d", on ? 1 : 0, launched ? 1 : 0);
        return false;
    }
    return true;
}

std::optional<fw::Date> VQLVistrelManager::checkVistrelInitalTime()
{
    // After the sign-out's stop nothing of the backup is written, a start
    // time neither, until uploads start again.
    if (stopped() || !backupRuns()) {
        return std::nullopt;
    }
    std::optional<fw::Date> startTime = getVistrelInitialTime();
    if (!startTime) {
        startTime = getCurrentDate();
        setVistrelInitialTime(startTime);
    }
    scanNewAssets();
    return startTime;
}

void VQLVistrelManager::updateUploadPhotos()
{
    if (!backupRuns()) {
        return;
    }
    hasNewAssets_.store(true);
    checkVistrelInitalTime();
}

void VQLVistrelManager::alassetsLibraryChangedNotification(const fw::Notification& notification)
{
    if (notification.userInfo.empty() || notification.userInfo.count(fw::assets::UpdatedAssetsKey) != 0) {
        updateUploadPhotos();
    }
}

void VQLVistrelManager::handlePelnaRefreshComplete(const fw::Notification& notification)
{
    auto feature = notification.userInfo.find(VQLFieldSyncFeature);
    if ((feature == notification.userInfo.end() ? 0 : feature->second.longLongValue()) != kVistrelUploadFeature) {
        return;
    }
    auto count = [&](const char* key) {
        auto it = notification.userInfo.find(key);
        return it == notification.userInfo.end() ? 0 : it->second.intValue();
    };
    pendingUpload_.store(count(KeyPendingFiles));
    failUpload_.store(count(KeyFailedFiles));
    postUpdateVistrelUploadCountNotification();
    signalUploadQueue();
}

// --- the scan ---

bool VQLVistrelManager::scanInProgress()
{
    std::lock_guard<std::mutex> lock(scanMutex_);
    return taskThread_;
}

void VQLVistrelManager::scanNewAssets()
{
    if (stopped()) {
        return;
    }
    std::weak_ptr<VQLVistrelManager> weak = weak_from_this();
    queue_.async([weak] {
        auto self = weak.lock();
        if (!self || self->stopped()) {
            return;
        }
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(self->scanMutex_);
            if (self->taskThread_) {
                return;
            }
            self->taskThread_ = true;
            generation = self->scanGeneration_;
        }
        self->scanTask(generation);
    });
}

void VQLVistrelManager::scanTask(uint64_t generation)
{
    if (!managedObjectContext()) {
        // Without the store nothing found could be marked known, and every
        // scan would queue the same photos again.
        VQLLOG("known-assets store unusable: backup idle until the next start");
        endScan(generation);
        return;
    }
    std::weak_ptr<VQLVistrelManager> weak = weak_from_this();
    scanAssetsLibrary(
        [weak, generation](AssetList result) {
            if (auto self = weak.lock()) {
                self->scanCompleted(std::move(result), generation);
            }
        },
        [weak, generation] {
            // A failed enumeration ends the scan all the same, so later
            // triggers can scan again.
            if (auto self = weak.lock()) {
                self->scanCompleted({}, generation);
            }
        });
}

void VQLVistrelManager::scanAssetsLibrary(std::function<void(AssetList)> completion, std::function<void()> failed)
{
    auto library = fw::assets::PhotoLibrary::create();
    std::weak_ptr<VQLVistrelManager> weak = weak_from_this();
    library->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [library, weak, completion](const fw::assets::GroupPtr& group, bool*) {
            if (!group) {
                return;
            }
            AssetList all;
            group->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t, bool*) {
                if (asset) {
                    all.push_back(asset);
                }
            });
            auto self = weak.lock();
            if (!self) {
                return;
            }
            AssetList result;
            const std::optional<fw::Date> startTime = getVistrelInitialTime();
            for (const fw::assets::AssetPtr& asset : all) {
                if (self->stopped()) {
                    break;
                }
                if (asset->type() == fw::assets::AssetType::video) {
                    continue;
                }
                const fw::Date taken = getCurretnTimeZoneDate(asset->date());
                if (!startTime || !(*startTime < taken)) {
                    continue;
                }
                if (self->getPhotoByURL(assetKey(asset))) {
                    continue;
                }
                result.push_back(asset);
            }
            VQLLOG("found %lld new photos", static_cast<long long>(result.size()));
            completion(std::move(result));
        },
        [failed](const fw::ErrorPtr& error) {
            VQLLOG("error=%@", error ? error->localizedDescription() : std::string());
            failed();
        });
}

void VQLVistrelManager::scanCompleted(AssetList result, uint64_t generation)
{
    if (!scanCurrent(generation)) {
        return;
    }
    uploadCounts_.store(static_cast<int32_t>(result.size()));
    postUpdateVistrelUploadCountNotification();
    if (!result.empty()) {
        queueScanResult(result, generation);
        return;
    }
    endScan(generation);
    if (!stopped() && hasNewAssets_.exchange(false)) {
        VQLLOG("hasNewAssets, last scan again!");
        scanNewAssets();
    }
}

bool VQLVistrelManager::scanCurrent(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(scanMutex_);
    return generation == scanGeneration_ && !stopped();
}

void VQLVistrelManager::endScan(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(scanMutex_);
    if (generation == scanGeneration_) {
        taskThread_ = false;
    }
}

// --- the known-assets store ---

std::string VQLVistrelManager::knownAssetsPath() const
{
    // "Photo" without extension: the photo store beside it is "Photo.sqlite"
    // and the two must stay apart.
    return VQFilePathManager::getCachesDirectory() + "/Photo";
}

fw::coredata::ManagedObjectModelPtr VQLVistrelManager::managedObjectModel()
{
    std::lock_guard<std::mutex> lock(storeMutex_);
    if (!model_) {
        if (std::shared_ptr<fw::Bundle> bundle = fw::Bundle::mainBundle()) {
            model_ = fw::coredata::ManagedObjectModel::modelNamed(*bundle, "Photo");
        }
        if (!model_) {
            VQLLOG("no object model Photo");
        }
    }
    return model_;
}

fw::coredata::PersistentStoreCoordinatorPtr VQLVistrelManager::persistentStoreCoordinator()
{
    fw::coredata::ManagedObjectModelPtr model = managedObjectModel();
    std::lock_guard<std::mutex> lock(storeMutex_);
    if (coordinator_ || storeUnusable_ || !model) {
        return coordinator_;
    }
    auto coordinator = std::make_shared<fw::coredata::PersistentStoreCoordinator>(model);
    const std::string path = knownAssetsPath();
    fw::ErrorPtr error;
    if (!coordinator->addSQLiteStore(path, {true, true}, &error)) {
        VQLLOG("Cannot create persisten store:%@. Remove the old sqlite file and try again.", path);
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            fw::FileManager::defaultManager()->removeItem(path + suffix);
        }
        error = nullptr;
        if (!coordinator->addSQLiteStore(path, {}, &error)) {
            // Without the store no photo could be marked known, so every
            // scan would queue the same photos again: backup stays idle
            // until the next start.
            VQLLOG("Unresolved error %@, %@", error ? error->localizedDescription() : std::string(),
                   error ? error->localizedFailureReason().value_or("") : std::string());
            storeUnusable_ = true;
            return nullptr;
        }
    }
    coordinator_ = coordinator;
    return coordinator_;
}

fw::coredata::ManagedObjectContextPtr VQLVistrelManager::managedObjectContext()
{
    fw::coredata::PersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    std::lock_guard<std::mutex> lock(storeMutex_);
    if (!context_ && coordinator && coordinator == coordinator_) {
        context_ = std::make_shared<fw::coredata::ManagedObjectContext>(coordinator);
    }
    return context_;
}

namespace {

// Whether the store holds a record of that asset URL.
bool isKnown(fw::coredata::ManagedObjectContext& context, const std::string& url)
{
    fw::coredata::ManagedObjectContext::Guard guard(context);
    fw::coredata::FetchRequest request{
        kVistrelEntity, fw::coredata::Predicate::equal(kLocalURL, fw::Value(url)), {}, 1};
    auto found = context.executeFetchRequest(request);
    return found && !found->empty();
}

} // namespace

bool VQLVistrelManager::getPhotoByURL(const std::string& url)
{
    fw::coredata::ManagedObjectContextPtr context = managedObjectContext();
    return context && isKnown(*context, url);
}

namespace {

// Inserts a record for every asset not known yet, then saves once under the
// coordinator's lock. Under that lock nothing asks the manager for its store:
// storeMutex_ comes before a coordinator's lock, never after it.
bool recordAssets(const fw::coredata::ManagedObjectContextPtr& context, const VQLVistrelManager::AssetList& assets,
                  bool needUpload)
{
    constexpr const char* kLogClass = VQLVistrelManager::kLogClass;
    if (!context) {
        return false;
    }
    fw::coredata::ManagedObjectContext::Guard guard(*context);
    for (const fw::assets::AssetPtr& asset : assets) {
        const std::string key = assetKey(asset);
        if (key.empty() || isKnown(*context, key)) {
            continue;
        }
        fw::coredata::ManagedObjectPtr record = context->insertNewObjectForEntityForName(kVistrelEntity);
        if (!record) {
            return false;
        }
        record->setValueForKey(fw::Value(key), kLocalURL);
        record->setValueForKey(fw::Value(needUpload), kNeedUpload);
    }
    fw::ErrorPtr error;
    if (!context->save(&error)) {
        VQLLOG("save error = %@", error ? error->localizedDescription() : std::string());
        context->rollback();
        return false;
    }
    return true;
}

} // namespace

bool VQLVistrelManager::addAssetToCoreData(const fw::assets::AssetPtr& asset, bool needUpload)
{
    return recordAssets(managedObjectContext(), {asset}, needUpload);
}

bool VQLVistrelManager::recordKnownAssets(const AssetList& assets, bool needUpload)
{
    return recordAssets(managedObjectContext(), assets, needUpload);
}

bool VQLVistrelManager::addPhotosToCoreData(const AssetList& assets)
{
    return recordAssets(managedObjectContext(), assets, false);
}

int64_t VQLVistrelManager::getPhotosCount()
{
    auto all = getAllVistrels();
    return all ? static_cast<int64_t>(all->size()) : 0;
}

std::optional<std::vector<std::pair<std::string, bool>>> VQLVistrelManager::getAllVistrels()
{
    fw::coredata::ManagedObjectContextPtr context = managedObjectContext();
    if (!context) {
        return std::nullopt;
    }
    fw::coredata::ManagedObjectContext::Guard guard(*context);
    auto found = context->executeFetchRequest(fw::coredata::FetchRequest{kVistrelEntity, std::nullopt, {}, 0});
    if (!found) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, bool>> out;
    for (const fw::coredata::ManagedObjectPtr& record : *found) {
        out.emplace_back(record->valueForKey(kLocalURL).stringValue(), record->valueForKey(kNeedUpload).boolValue());
    }
    return out;
}

bool VQLVistrelManager::removeAllVistrels()
{
    fw::coredata::ManagedObjectContextPtr context = managedObjectContext();
    if (!context) {
        return false;
    }
    fw::coredata::ManagedObjectContext::Guard guard(*context);
    auto found = context->executeFetchRequest(fw::coredata::FetchRequest{kVistrelEntity, std::nullopt, {}, 0});
    if (!found || found->empty()) {
        return true;
    }
    for (const fw::coredata::ManagedObjectPtr& record : *found) {
        context->deleteObject(record);
    }
    fw::ErrorPtr error;
    if (!context->save(&error)) {
        VQLLOG("save error = %@", error ? error->localizedDescription() : std::string());
        return false;
    }
    return true;
}

void VQLVistrelManager::clearCoreData()
{
    fw::coredata::PersistentStoreCoordinatorPtr coordinator;
    fw::coredata::ManagedObjectContextPtr context;
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        coordinator = std::move(coordinator_);
        context = std::move(context_);
        model_ = nullptr;
        storeUnusable_ = false;
    }
    if (coordinator) {
        fw::coredata::PersistentStoreCoordinator::Guard guard(*coordinator);
        for (const fw::coredata::PersistentStorePtr& store : coordinator->persistentStores()) {
            fw::ErrorPtr error;
            if (!coordinator->removePersistentStore(store, &error)) {
                VQLLOG("removePersistentStore, error=%@", error ? error->localizedDescription() : std::string());
            }
            error = nullptr;
            if (!fw::FileManager::defaultManager()->removeItem(store->path(), &error)) {
                VQLLOG("removeItemAtPath, error=%@", error ? error->localizedDescription() : std::string());
            }
        }
        return;
    }
    // Not opened in this run: the file of an earlier run goes all the same.
    const std::string path = knownAssetsPath();
    if (fw::FileManager::defaultManager()->fileExists(path)) {
        fw::ErrorPtr error;
        if (!fw::FileManager::defaultManager()->removeItem(path, &error)) {
            VQLLOG("removeItemAtPath, error=%@", error ? error->localizedDescription() : std::string());
        }
    }
}
