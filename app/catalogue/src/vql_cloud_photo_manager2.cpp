#include "vql_cloud_photo_manager2.h"

#include <utility>

#include "app_log.h"
#include "catalogue_internal.h"
#include "vq_file_path_manager.h"

using fw::db::Database;
using fw::db::Sql;

namespace {

std::mutex& classMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<VQLCloudPhotoManager2>& instanceSlot()
{
    static std::shared_ptr<VQLCloudPhotoManager2> instance;
    return instance;
}

constexpr const char* kLogClass = VQLCloudPhotoManager2::kLogClass;

void logError(Database& db)
{
    catalogue_internal::logDbError(db);
}

// Adds a column unless the table has it already: an older catalogue may have
// been given some of its columns by an earlier start (or by a newer create),
// and adding one twice would fail the step at every start. True when the
// table has the column afterwards.
bool addColumn(Database& db, const std::string& table, const std::string& column, const Sql& statement)
{
    if (db.columnExists(table, column)) {
        VQLLOG("%@.%@ exists", table, column);
        return true;
    }
    bool ok = db.executeUpdate(statement);
    VQLLOG("add %@.%@ result=%d", table, column, ok ? 1 : 0);
    if (!ok) {
        logError(db);
    }
    return ok;
}

struct ColumnAdd {
    const char* column;
    Sql statement;
};

const ColumnAdd k30PhotoColumns[] = {
    {"COMP_ID", "ALTER TABLE VQLPHOTO ADD COLUMN COMP_ID VARCHAR"},
    {"SPECIAL_FORMAT_FLAG", "ALTER TABLE VQLPHOTO ADD COLUMN SPECIAL_FORMAT_FLAG INTEGER DEFAULT 0"},
    {"UPLOAD_STATUS", "ALTER TABLE VQLPHOTO ADD COLUMN UPLOAD_STATUS INTEGER"},
    {"TYPE", "ALTER TABLE VQLPHOTO ADD COLUMN TYPE INTEGER"},
    {"FAVORITE", "ALTER TABLE VQLPHOTO ADD COLUMN FAVORITE BOOLEAN DEFAULT 0"},
    {"DATE_FILTER", "ALTER TABLE VQLPHOTO ADD COLUMN DATE_FILTER VARCHAR"},
};

const ColumnAdd k301PhotoColumns[] = {
    {"VT_TITLE", "ALTER TABLE VQLPHOTO ADD COLUMN VT_TITLE VARCHAR"},
    {"VT_URL", "ALTER TABLE VQLPHOTO ADD COLUMN VT_URL VARCHAR"},
    {"VT_THUMBNAIL_URL", "ALTER TABLE VQLPHOTO ADD COLUMN VT_THUMBNAIL_URL VARCHAR"},
    {"VT_LOW_RESOLUTION_URL", "ALTER TABLE VQLPHOTO ADD COLUMN VT_LOW_RESOLUTION_URL VARCHAR"},
    {"VT_ORIGINAL_DEVICE_ID", "ALTER TABLE VQLPHOTO ADD COLUMN VT_ORIGINAL_DEVICE_ID VARCHAR"},
    {"VT_IDENTIFIER", "ALTER TABLE VQLPHOTO ADD COLUMN VT_IDENTIFIER VARCHAR"},
    {"ASSET_URL", "ALTER TABLE VQLPHOTO ADD COLUMN ASSET_URL VARCHAR"},
};

const Sql kCreatePhotoAlbum = "CREATE TABLE IF NOT EXISTS VQLPHOTOALBUM (COLLECTION_ID_REF VARCHAR PRIMARY KEY, "
                              "ALBUM_OBJECT_ID VARCHAR, ALBUM_NAME VARCHAR, IS_DELETED BOOLEAN DEFAULT 0, "
                              "IS_WAITUPDATE BOOLEAN DEFAULT 0)";

const Sql kCreateRelation = "CREATE TABLE IF NOT EXISTS VQLPHOTOALBUM_RELATION (OBJECT_ID VARCHAR, "
                            "COLLECTION_ID_REF VARCHAR, IS_WAITUPDATE BOOLEAN DEFAULT 0)";

const Sql kCreatePhoto =
    "CREATE TABLE IF NOT EXISTS VQLPHOTO (OBJECT_ID VARCHAR PRIMARY KEY, FILE_SIZE BIGINT UNSIGNED, "
    "ORIENTATION INTEGER, FILE_FORMAT VARCHAR, DATE_TIME BIGINT UNSIGNED, DATE_TIME_UPDATED BIGINT UNSIGNED, "
    "TITLE VARCHAR, ALBUM_NAME VARCHAR, COLLECTION_ID_REF VARCHAR, DIMENSIONS VARCHAR, THUMBNAIL_URL VARCHAR, "
    "URL VARCHAR, DOWNLOAD_STATUS INTEGER DEFAULT 0, IS_DELETED BOOLEAN DEFAULT 0, LOCAL_URL VARCHAR, "
    "COMP_ID VARCHAR, SPECIAL_FORMAT_FLAG INTEGER DEFAULT 0, UPLOAD_STATUS INTEGER, TYPE INTEGER, "
    "FAVORITE BOOLEAN DEFAULT 0, DATE_FILTER VARCHAR, VT_TITLE VARCHAR, VT_URL VARCHAR, VT_THUMBNAIL_URL VARCHAR, "
    "VT_LOW_RESOLUTION_URL VARCHAR, VT_ORIGINAL_DEVICE_ID VARCHAR, VT_IDENTIFIER VARCHAR, ASSET_URL VARCHAR)";

// The 22 columns both share tables have in common.
#define VQL_SHARE_COLUMNS                                                                                              \
    "(COMP_ID VARCHAR PRIMARY KEY, SHARE_ACCOUNT VARCHAR, TITLE VARCHAR, FILE_NAME VARCHAR, ALBUM_NAME VCHAR, "        \
    "SHARE_ALBUM_ID VARCHAR, CLOUD_OBJECT_ID VCHAR, CLOUD_ALBUM_ID VCHAR, FILE_FORMAT VARCHAR, MEDIA_TYPE INTEGER, "   \
    "DATE_TIME BIGINT UNSIGNED, DIMENSIONS VARCHAR, FILE_SIZE BIGINT UNSIGNED, VIDEO_DURAION INTEGER DEFAULT 0, "      \
    "ORIENTATION INTEGER, RECIPIENT_LIST VCHAR, RECIPIENT_COUNT INTEGER, THUMBNAIL_URL VARCHAR, URL VARCHAR, "         \
    "STORED_NAME VARCHAR, IS_DELETED BOOLEAN DEFAULT 0, DATE_FILTER VARCHAR)"

const Sql kCreateShareWithMe = "CREATE TABLE IF NOT EXISTS VQLSHAREWITHME " VQL_SHARE_COLUMNS;
const Sql kCreateShareByMe = "CREATE TABLE IF NOT EXISTS VQLSHAREBYME " VQL_SHARE_COLUMNS;
#undef VQL_SHARE_COLUMNS

const Sql kCreateShareWithMeAlbum =
    "CREATE TABLE IF NOT EXISTS VQLSHAREWITHMEALBUM (SHARE_ALBUM_ID VARCHAR, SHARE_ACCOUNT VARCHAR, "
    "ALBUM_NAME VCHAR, TOTAL_COUNT INTEGER, VIDEO_COUNT INTEGER, PHOTO_COUNT INTEGER, THUMBNAIL_URL VARCHAR, "
    "ORIENTATION INTEGER, CLOUD_OBJECT_ID VCHAR, IS_DELETED BOOLEAN DEFAULT 0)";
const Sql kCreateShareByMeAlbum =
    "CREATE TABLE IF NOT EXISTS VQLSHAREBYMEALBUM (SHARE_ALBUM_ID VARCHAR, SHARE_ACCOUNT VARCHAR, "
    "ALBUM_NAME VCHAR, TOTAL_COUNT INTEGER, VIDEO_COUNT INTEGER, PHOTO_COUNT INTEGER, THUMBNAIL_URL VARCHAR, "
    "IS_DELETED BOOLEAN DEFAULT 0)";

} // namespace

std::shared_ptr<VQLCloudPhotoManager2> VQLCloudPhotoManager2::sharedInstance()
{
    std::lock_guard<std::mutex> lock(classMutex());
    auto& instance = instanceSlot();
    if (!instance) {
        auto made = std::make_shared<VQLCloudPhotoManager2>();
        made->createTable();
        // A file found damaged or foreign is replaced before first use; the
        // refreshes that fill the new one wait for start().
        if (catalogue_internal::takeDamage(made->databaePath())) {
            made->rebuildFiles(false);
        }
        instance = made;
    }
    return instance;
}

namespace {

// Reaches the catalogue through sharedInstance() at each call, so installing
// it makes nothing yet.
class CloudPhotoManagerAppView final : public CloudPhotoManagerView {
public:
    void start() override { VQLCloudPhotoManager2::sharedInstance()->start(); }
    void stopRefreshes() override { VQLCloudPhotoManager2::sharedInstance()->stopRefreshes(); }
    double getUpdateTimeForSyncFeature(int32_t feature) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getUpdateTimeForSyncFeature(feature);
    }
    bool hasUpdateSince(double time, int32_t feature) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->hasUpdateSince(time, feature);
    }
    void refreshMetadataAndVistrel() override { VQLCloudPhotoManager2::sharedInstance()->refreshMetadataAndVistrel(); }
    void refreshMetadata() override { VQLCloudPhotoManager2::sharedInstance()->refreshMetadata(); }
    void refreshVistrel() override { VQLCloudPhotoManager2::sharedInstance()->refreshVistrel(); }
    void refreshShareWithMe() override { VQLCloudPhotoManager2::sharedInstance()->refreshShareWithMe(); }
    void refreshShareByMe() override { VQLCloudPhotoManager2::sharedInstance()->refreshShareByMe(); }
    std::optional<ShareGroupList> getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                 bool offlineOnly) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getAllSWMAlbumsIsContainPhotos(withPhotos, sortType,
                                                                                       offlineOnly);
    }
    std::optional<ShareGroupList> getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                 bool offlineOnly) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getAllSBMAlbumsIsContainPhotos(withPhotos, sortType,
                                                                                       offlineOnly);
    }
    std::optional<PhotoList> getPhotosInSWMAlbumByIDAndAccount(const std::string& shareAlbumId,
                                                               const std::string& shareAccount, int32_t sortType,
                                                               bool offlineOnly,
                                                               const std::optional<std::string>& dateFilter) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getPhotosInSWMAlbumByIDAndAccount(
            shareAlbumId, shareAccount, sortType, offlineOnly, dateFilter);
    }
    std::optional<PhotoList> getPhotosInSBMAlbumByIDAndAccount(const std::string& shareAlbumId, int32_t sortType,
                                                               bool offlineOnly,
                                                               const std::optional<std::string>& dateFilter) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getPhotosInSBMAlbumByIDAndAccount(shareAlbumId, sortType,
                                                                                          offlineOnly, dateFilter);
    }
    void deleteOrvoShareWithMePhotos(const PhotoList& photos) override
    {
        VQLCloudPhotoManager2::sharedInstance()->deleteOrvoShareWithMePhotos(photos);
    }
    void deleteOrvoShareByMePhoto(const std::shared_ptr<VQLPhoto>& photo,
                                  const std::vector<std::string>& recipients) override
    {
        VQLCloudPhotoManager2::sharedInstance()->deleteOrvoShareByMePhoto(photo, recipients);
    }
    void setSWMPhotoReadedWithCompID(const std::string& compId) override
    {
        VQLCloudPhotoManager2::sharedInstance()->setSWMPhotoReadedWithCompID(compId);
    }
    void setSWMAlbumReadedWithShareAlbumID(const std::string& shareAlbumId, const std::string& shareAccount) override
    {
        VQLCloudPhotoManager2::sharedInstance()->setSWMAlbumReadedWithShareAlbumID(shareAlbumId, shareAccount);
    }
    int32_t getUnreadNewSharedPhotosCountFromSWM() override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getUnreadNewSharedPhotosCountFromSWM();
    }
    void resetAllData() override { VQLCloudPhotoManager2::sharedInstance()->resetAllData(); }
    void insertCaptureItemToDb(const VQPhoto& photo, const std::string& localPath) override
    {
        VQLCloudPhotoManager2::sharedInstance()->insertCaptureItemToDb(photo, localPath);
    }
    int32_t setPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t orientation) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->setPhoto(photo, orientation);
    }
    bool deletePhoto(const std::shared_ptr<VQLPhoto>& photo) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->deletePhoto(photo);
    }
    fw::ErrorPtr deletePhotos(const PhotoList& photos, PhotoList* deleted) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->deletePhotos(photos, deleted);
    }
    fw::ErrorPtr deleteVistrels(const PhotoList& items, PhotoList* deleted) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->deleteVistrels(items, deleted);
    }
    bool deleteAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->deleteAlbum(album);
    }
    void getAllPhotosIsOfflineOnly(bool offlineOnly, const std::optional<std::string>& monthFilter, PhotoOrder order,
                                   const PhotoBatchCallback& completion) override
    {
        VQLCloudPhotoManager2::sharedInstance()->getAllPhotosIsOfflineOnly(offlineOnly, monthFilter, order, completion);
    }
    std::optional<AlbumList> getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getAllAlbumsIsContainPhotos(withPhotos, sortType, offlineOnly);
    }
    std::shared_ptr<VQLAlbum> getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos,
                                                        bool offlineOnly, bool newestFirst,
                                                        const std::optional<std::string>& monthFilter) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getAlbumByCollectionIdRef(collectionId, withPhotos, offlineOnly,
                                                                                  newestFirst, monthFilter);
    }
    std::optional<DateFilterList> getAllPhotoDateFiltersSortBy(PhotoOrder order) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getAllPhotoDateFiltersSortBy(order);
    }
    std::optional<DateFilterList> getDateFiltersInAlbum(const std::string& collectionId) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getDateFiltersInAlbum(collectionId);
    }
    std::optional<DateFilterList> getDateFiltersInSWMAlbum(const std::string& shareAlbumId,
                                                           const std::string& shareAccount) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getDateFiltersInSWMAlbum(shareAlbumId, shareAccount);
    }
    std::optional<DateFilterList> getDateFiltersInSBMAlbum(const std::string& shareAlbumId) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getDateFiltersInSBMAlbum(shareAlbumId);
    }
    void downloadPhotos(const PhotoList& photos, bool highPriority) override
    {
        VQLCloudPhotoManager2::sharedInstance()->downloadPhotos(photos, highPriority);
    }
    void cancelDownloadForPhotos(const PhotoList& photos) override
    {
        VQLCloudPhotoManager2::sharedInstance()->cancelDownloadForPhotos(photos);
    }
    PhotoList getDownloadingPhotos() override
    {
        return VQLCloudPhotoManager2::sharedInstance()->getDownloadingPhotos();
    }
    void addImportContent(const PhotoList& items) override
    {
        VQLCloudPhotoManager2::sharedInstance()->addImportContent(items);
    }
    void removeImportContent(const std::vector<std::string>& localUrls) override
    {
        VQLCloudPhotoManager2::sharedInstance()->removeImportContent(localUrls);
    }
    void removeCacheForPhotos(const PhotoList& photos) override
    {
        VQLCloudPhotoManager2::sharedInstance()->removeCacheForPhotos(photos);
    }
    void removeAllCaches() override { VQLCloudPhotoManager2::sharedInstance()->removeAllCaches(); }
    void removeLocalAssetFromDB(const std::shared_ptr<VQLPhoto>& photo) override
    {
        VQLCloudPhotoManager2::sharedInstance()->removeLocalAssetFromDB(photo);
    }
    void removeLocalAssetDataFromDB(const std::shared_ptr<VQLPhoto>& photo) override
    {
        VQLCloudPhotoManager2::sharedInstance()->removeLocalAssetDataFromDB(photo);
    }

    std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->createNewVirtualAlbum(albumName);
    }
    bool addPhotos(const PhotoList& photos, const std::string& collectionId) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->addPhotos(photos, collectionId);
    }
    bool deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->deleteVirtualAlbum(albums, doneCount);
    }
    bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->removePhoto(photos, collectionId, doneCount);
    }
    bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) override
    {
        return VQLCloudPhotoManager2::sharedInstance()->renameVirtualAlbum(collectionId, newName);
    }
};

} // namespace

void VQLCloudPhotoManager2::installAppView()
{
    AppViews::installCloudPhotoManager(std::make_shared<CloudPhotoManagerAppView>());
}

void VQLCloudPhotoManager2::resetForTesting()
{
    std::shared_ptr<VQLCloudPhotoManager2> instance;
    {
        std::lock_guard<std::mutex> lock(classMutex());
        instance = std::move(instanceSlot());
    }
    if (instance) {
        // Outside the class lock: a refresh that is ending may still ask for
        // the catalogue.
        instance->stopRefreshes();
        instance->stopObserving();
        instance->setQueue(nullptr);
    }
}

VQLCloudPhotoManager2::~VQLCloudPhotoManager2()
{
    stopObserving();
}

std::string VQLCloudPhotoManager2::databaePath()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (databaePath_.empty()) {
        databaePath_ = VQFilePathManager::getCachesDirectory() + "/PhotoData.db";
    }
    return databaePath_;
}

fw::db::DatabaseQueuePtr VQLCloudPhotoManager2::queue()
{
    std::string path = databaePath();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_) {
        int openError = 0;
        queue_ = fw::db::DatabaseQueue::create(path, &openError);
        if (!queue_) {
            VQLLOG("open %@ failed: %d", path, openError);
            // A damaged file, or one that is no database, never opens again:
            // it is replaced by the writer that asked (rebuildIfDue).
            if (openError == 11 || openError == 26) {
                catalogue_internal::noteDamage(path);
            }
        }
    }
    return queue_;
}

void VQLCloudPhotoManager2::setQueue(fw::db::DatabaseQueuePtr queue)
{
    fw::db::DatabaseQueuePtr replaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_ != queue) {
            replaced = std::exchange(queue_, std::move(queue));
        }
    }
    // A dropped queue holds its connection until it goes, and its file
    // cannot be removed while any connection to it is open.
    if (replaced) {
        replaced->close();
    }
}

fw::db::DatabasePtr VQLCloudPhotoManager2::openForReading()
{
    // A file waiting for its rebuild is not read: it is damaged, or it still
    // holds the rows of an account that signed out.
    if (catalogue_internal::isDamaged(databaePath())) {
        rebuildIfDue();
        if (catalogue_internal::isDamaged(databaePath())) {
            VQLLOG("Fail to open db: %@ waits for its rebuild", databaePath());
            return nullptr;
        }
    }
    auto db = Database::databaseWithPath(databaePath());
    if (!db->open()) {
        VQLLOG("Fail to open db: %@", db->path());
        return nullptr;
    }
    return db;
}

bool VQLCloudPhotoManager2::transaction(const std::function<void(Database&, bool*)>& block)
{
    auto q = queue();
    if (!q) {
        return false;
    }
    return q->inTransaction(block);
}

void VQLCloudPhotoManager2::createTable()
{
    upgradePhotoAlbumTableIfNotExist();
    creatPhotoAlbumRelationTableIfNotExist();
    upgradePhotoTableIfNotExist();
    createShareWithMeTableIfNotExist();
    createShareByMeTableIfNotExist();
    isUpgradedDatabaseVersion([](bool) {});
}

void VQLCloudPhotoManager2::upgradePhotoAlbumTableIfNotExist()
{
    transaction([](Database& db, bool* rollback) {
        bool ok;
        if (db.userVersion() == 0 && db.tableExists("VQLPHOTOALBUM")) {
            ok =
                addColumn(db, "VQLPHOTOALBUM", "ALBUM_NAME", "ALTER TABLE VQLPHOTOALBUM ADD COLUMN ALBUM_NAME VARCHAR");
            ok = addColumn(db, "VQLPHOTOALBUM", "IS_WAITUPDATE",
                           "ALTER TABLE VQLPHOTOALBUM ADD COLUMN IS_WAITUPDATE BOOLEAN DEFAULT 0");
        } else {
            ok = db.executeUpdate(kCreatePhotoAlbum);
            if (!ok) {
                logError(db);
            }
        }
        if (!ok) {
            *rollback = true;
        }
    });
}

void VQLCloudPhotoManager2::creatPhotoAlbumRelationTableIfNotExist()
{
    transaction([](Database& db, bool* rollback) {
        if (!db.executeUpdate(kCreateRelation)) {
            logError(db);
            *rollback = true;
        }
    });
}

void VQLCloudPhotoManager2::upgradePhotoTableIfNotExist()
{
    // Never rolled back: a column that was added stays even when a later
    // one could not be.
    transaction([](Database& db, bool*) {
        int version = db.userVersion();
        bool hasTable = db.tableExists("VQLPHOTO");
        if (version == 0 && hasTable) {
            for (const auto& add : k30PhotoColumns) {
                addColumn(db, "VQLPHOTO", add.column, add.statement);
            }
        }
        if ((version == 0 || version == 30) && hasTable) {
            for (const auto& add : k301PhotoColumns) {
                addColumn(db, "VQLPHOTO", add.column, add.statement);
            }
            return;
        }
        if (!db.executeUpdate(kCreatePhoto)) {
            logError(db);
        }
    });
}

void VQLCloudPhotoManager2::createShareWithMeTableIfNotExist()
{
    transaction([](Database& db, bool* rollback) {
        if (!db.executeUpdate(kCreateShareWithMe)) {
            logError(db);
        }
        // The table's columns are read rather than a row, so an empty table
        // that has the column is not given it a second time.
        addColumn(db, "VQLSHAREWITHME", "IS_UNREAD",
                  "ALTER TABLE VQLSHAREWITHME ADD COLUMN IS_UNREAD BOOLEAN DEFAULT 0");
        if (!db.executeUpdate(kCreateShareWithMeAlbum)) {
            logError(db);
            *rollback = true;
        }
    });
}

void VQLCloudPhotoManager2::createShareByMeTableIfNotExist()
{
    transaction([](Database& db, bool* rollback) {
        if (!db.executeUpdate(kCreateShareByMe)) {
            logError(db);
        }
        if (!db.executeUpdate(kCreateShareByMeAlbum)) {
            logError(db);
            *rollback = true;
        }
    });
}

bool VQLCloudPhotoManager2::upgradeDBfrom301To302(Database& db)
{
    if (!addColumn(db, "VQLSHAREBYME", "TITLE", "ALTER TABLE VQLSHAREBYME ADD COLUMN TITLE VARCHAR")) {
        return false;
    }
    return addColumn(db, "VQLSHAREWITHME", "TITLE", "ALTER TABLE VQLSHAREWITHME ADD COLUMN TITLE VARCHAR");
}

void VQLCloudPhotoManager2::isUpgradedDatabaseVersion(const std::function<void(bool)>& completion)
{
    bool upgraded = false;
    auto q = queue();
    if (q) {
        bool committed = q->inTransaction([this, &upgraded](Database& db, bool* rollback) {
            int version = db.userVersion();
            VQLLOG("userVersion=[%d]", version);
            if (version == 30) {
                if (!db.executeUpdate("DROP TABLE IF EXISTS VQLVISTREL")) {
                    logError(db);
                    *rollback = true;
                }
                upgraded = upgradeDBfrom301To302(db);
                if (upgraded) {
                    upgraded = db.setUserVersion(302);
                }
                if (!upgraded) {
                    *rollback = true;
                }
            } else if (version == 0) {
                upgraded = db.setUserVersion(302);
            }
        });
        upgraded = upgraded && committed;
    }
    if (completion) {
        completion(upgraded);
    }
}
