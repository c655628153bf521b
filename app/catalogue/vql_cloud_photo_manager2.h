// The photo catalogue: "PhotoData.db" in the caches folder, mirroring what
// the user's personal cloud holds. Its schema is made or brought up to date
// the first time the catalogue is asked for, before any other use: a new
// file, a catalogue written before schema 3.0 (user version 0) and one of
// schema 3.0 (user version 30) all end at user version 302.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "catalogue_condition.h"
#include "fw_date.h"
#include "fw_db.h"
#include "fw_notification.h"
#include "fw_thread.h"
#include "shell_functions.h"
#include "vql_photo.h"
#include "vql_share_group.h"

// Sync features the catalogue stamps or hears of.
enum : int32_t {
    VQLSyncFeatureMetadata = 1,
    VQLSyncFeatureVistrelUpload = 40,
    VQLSyncFeatureVistrelDownload = 60,
    VQLSyncFeatureShareByMe = 81,
    VQLSyncFeatureShareWithMe = 82,
};

// The user-defaults keys of the four refresh stamps (features 1, 60, 81, 82).
inline constexpr const char* VQLDefaultKeyMetadataUpdatedTime = "VQLDefaultKeyMetadataUpdatedTime";
inline constexpr const char* VQLDefaultKeyVistrelDownloadUpdatedTime = "VQLDefaultKeyVistrelDownloadUpdatedTime";
inline constexpr const char* VQLDefaultKeyShareByMeUpdatedTime = "VQLDefaultKeyShareByMeUpdatedTime";
inline constexpr const char* VQLDefaultKeyShareWithMeUpdatedTime = "VQLDefaultKeyShareWithMeUpdatedTime";

// The catalogue's five kinds of refresh, each run on a thread of its own, at
// most one of a kind at a time.
enum class RefreshKind { MetadataAndVistrel, Metadata, Vistrel, ShareWithMe, ShareByMe };

// A collection id that stands for the whole photo library.
inline constexpr const char* VQLPhotoLibraryCollectionId = "100002";

class VQLCloudPhotoManager2 : public CloudPhotoManagerView, public std::enable_shared_from_this<VQLCloudPhotoManager2> {
public:
    static constexpr const char* kLogClass = "VQLCloudPhotoManager2";

    // The one catalogue; the first caller makes it and its tables, and
    // callers that come at the same time wait for the finished schema.
    static std::shared_ptr<VQLCloudPhotoManager2> sharedInstance();
    // Installs the catalogue's view into AppViews; the catalogue itself is
    // made at the first use of a member.
    static void installAppView();
    // Stops the refreshes, removes the observers, closes the queue and
    // forgets the catalogue (a test's fresh start).
    static void resetForTesting();

    // The catalogue file's full path, computed once.
    std::string databaePath();
    // The database queue, opened on first use; none when the file cannot be
    // opened (the next use tries again).
    fw::db::DatabaseQueuePtr queue();
    // Replaces the queue; the one replaced is closed (from inside one of its
    // own blocks its connection closes at once). None: the next use opens a
    // new one on the same path.
    void setQueue(fw::db::DatabaseQueuePtr queue);

    // Makes the missing tables and upgrades older ones, each step in its own
    // transaction, then sets the user version. Uses the queue as it is when
    // each step starts.
    void createTable();
    void upgradePhotoAlbumTableIfNotExist();
    void creatPhotoAlbumRelationTableIfNotExist();
    void upgradePhotoTableIfNotExist();
    void createShareWithMeTableIfNotExist();
    void createShareByMeTableIfNotExist();
    // Sets the user version to 302 when the schema has reached it; the
    // completion learns whether it did.
    void isUpgradedDatabaseVersion(const std::function<void(bool)>& completion);
    // Adds the title column to both share tables (inside a transaction);
    // true when both have it.
    bool upgradeDBfrom301To302(fw::db::Database& db);

    // ---- Refresh stamps -------------------------------------------------
    // A stamp is a double of seconds since 1970 in the standard user
    // defaults, 0 for never or reset. Features without a key (40 among them)
    // read 0 and store nothing.
    double getUpdateTimeForSyncFeature(int32_t feature) override;
    // Stores and synchronises the defaults (also for a feature without key).
    void setUpdateTime(double time, int32_t feature);
    // The platform's wall clock now, or just after the stamp before when the
    // clock does not say later: a stamp rises with every change, also across
    // a reset to 0 (it stays above every stamp read or stored before it).
    void updateRefreshTimeForFeature(int32_t feature);
    // True when the stored stamp is greater than `time`, or is 0 while `time`
    // is not (the catalogue was reset or rebuilt since).
    bool hasUpdateSince(double time, int32_t feature) override;
    // Posted synchronously on the calling thread.
    void postRefreshStartForFeature(int32_t feature);
    // Carries the stored stamp as a double.
    void postRefreshcompleteForFeature(int32_t feature);
    // yyyyMMddHHmmss of the date in the local time zone.
    static uint64_t getUnsignedLongLongFromDate(const fw::Date& date);

    // ---- Shared state ---------------------------------------------------
    // The running thread of each kind, or none. Set by the kind's starter and
    // cleared by its thread, each under the kind's starter lock.
    std::shared_ptr<fw::Thread> refreshMetadataAndVistrelThread() const;
    void setRefreshMetadataAndVistrelThread(std::shared_ptr<fw::Thread> thread);
    std::shared_ptr<fw::Thread> refreshMetadataThread() const;
    void setRefreshMetadataThread(std::shared_ptr<fw::Thread> thread);
    std::shared_ptr<fw::Thread> refreshVistrelThread() const;
    void setRefreshVistrelThread(std::shared_ptr<fw::Thread> thread);
    std::shared_ptr<fw::Thread> refreshShareWithMeThread() const;
    void setRefreshShareWithMeThread(std::shared_ptr<fw::Thread> thread);
    std::shared_ptr<fw::Thread> refreshShareByMeThread() const;
    void setRefreshShareByMeThread(std::shared_ptr<fw::Thread> thread);

    // Every writer holds it around its one transaction of queue(), taken
    // before the queue is entered. Made with the catalogue, never replaced;
    // not recursive.
    std::mutex& metadataLock() { return metadataLock_; }

    // A statement on `db` (a writer's transaction connection) failed: logs
    // it, and for a damaged file (11) or one that is no database (26) marks
    // the catalogue for rebuilding. Takes no lock. A queue that cannot open
    // the file for those two reasons marks it too.
    void dbErrorHandleWithDB(fw::db::Database& db);
    // Called by a writer after its transaction returned and before it
    // releases metadataLock: rebuilds when a rebuild is due. True when it
    // rebuilt.
    bool rebuildIfDue();
    // Drops the queue, waits until every connection of the process to the
    // file has closed, removes the file with its -wal, -shm and -journal,
    // makes the tables on a new queue, sets the four stamps to 0 and starts
    // the metadata, shared-by-me and shared-with-me refreshes (each skipped
    // while its kind runs). Runs under metadataLock, outside any block of
    // the queue.
    void rebuildDatabase();

    // ---- Date filters ---------------------------------------------------
    // The month key of a DATE_TIME's decimal text: its first six characters,
    // "unknown" for five characters or fewer.
    static std::string dateFilterForDateTime(const std::string& dateTimeText);
    // The term selecting a chosen filter: a month key or "unknown" (more
    // than five characters) by equality, a year or other prefix by LIKE with
    // its wildcards escaped. None for none.
    static std::optional<CatalogueTerm> getDateFilterSqlCommand(const std::optional<std::string>& filter);
    // The month keys of the photos not deleted, in the order of their rows;
    // none when the catalogue cannot be opened, empty after a failed read.
    std::optional<std::vector<std::string>> getAllPhotoDateFiltersSortBy(PhotoOrder order) override;
    // Of one album's photos not deleted, oldest first.
    std::optional<std::vector<std::string>> getDateFiltersInAlbum(const std::string& collectionId) override;
    std::optional<std::vector<std::string>> getDateFiltersInSWMAlbum(const std::string& shareAlbumId,
                                                                     const std::string& shareAccount) override;
    std::optional<std::vector<std::string>> getDateFiltersInSBMAlbum(const std::string& shareAlbumId) override;
    // Gives every photo row without a month key its key (and TYPE 1), on the
    // caller's connection, without lock or notification; the success of the
    // last update, false when no row needed one.
    bool updatePhotoDateFiltersFromDB(fw::db::Database& db);

    // ---- Queries --------------------------------------------------------
    // Each read opens its own connection on databaePath(), takes no lock and
    // closes it before returning. Albums named "" and the collection
    // "default collection" are never listed.
    using Albums = std::vector<VQLAlbumPtr>;
    using Photos = std::vector<VQLPhotoPtr>;

    // The cloud albums with counts and cover (and photos when asked, newest
    // first), sorted by name (sort type 3: Z to A); none when the catalogue
    // cannot be opened.
    std::optional<Albums> getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly) override;
    // List form: one album per album row the condition (over album columns)
    // selects.
    std::optional<Albums> getAlbumsWithCondition(const CatalogueCondition& condition, AlbumNameOrder order,
                                                 bool withPhotos, bool offlineOnly, bool newestFirst);
    // Single form: one album summing every album the condition selects
    // (none selected: empty); photos filtered by the month filter.
    std::optional<Albums> getAlbumsWithCondition(const CatalogueCondition& condition, bool withPhotos, bool offlineOnly,
                                                 bool newestFirst, const std::optional<std::string>& monthFilter);
    // The album of that collection id; none when there is no such album, or
    // the catalogue cannot be read.
    VQLAlbumPtr getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos, bool offlineOnly,
                                          bool newestFirst, const std::optional<std::string>& monthFilter) override;
    // The same, newest first and without month filter; `sort` has no effect.
    VQLAlbumPtr getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos, bool offlineOnly,
                                          const fw::Value& sort);
    // The whole library as album "100002"; none when the catalogue cannot be
    // opened.
    VQLAlbumPtr getPhotoLibrayIsOfflineOnly(bool offlineOnly);
    // Photos of the albums the condition selects (its terms may test album
    // and photo columns), each carrying its album's name and collection id.
    std::optional<Photos> getPhotosInAlbumWithConditions(const CatalogueCondition& condition, PhotoOrder order,
                                                         const std::optional<std::string>& monthFilter);
    // Photo rows by condition, deleted ones included unless it excludes them.
    std::optional<Photos> getPhotosWithConditions(const CatalogueCondition& condition, PhotoOrder order);

    // A batch of the batched read: the photos (null on failure), the 1-based
    // position of the batch's first photo (2147483647 on failure) and the
    // read's stop flag, set before the last call; a callback that sets it
    // ends the read after this call.
    using PhotoBatchCallback = std::function<void(Photos* photos, int32_t start, bool* stop)>;
    static constexpr int32_t kBatchFailure = 2147483647;
    // The photos not deleted that the condition selects, in batches: the
    // first after 300 rows, then every 10,000, then the rest; each call to
    // this operation has its own stop flag.
    void getAllPhotosWithConditions(const CatalogueCondition& condition, PhotoOrder order,
                                    const PhotoBatchCallback& completion);
    void getAllPhotosWithFiltersIsOfflineOnly(bool offlineOnly, const PhotoBatchCallback& completion);
    void getAllPhotosIsOfflineOnly(bool offlineOnly, PhotoOrder order, const PhotoBatchCallback& completion);
    void getAllPhotosIsOfflineOnly(bool offlineOnly, const std::optional<std::string>& monthFilter, PhotoOrder order,
                                   const PhotoBatchCallback& completion) override;
    // The engine media item of the current row; none without a result set.
    static std::shared_ptr<VQPhoto> getPhotoFromResultSet(const fw::db::ResultSet* rs, int32_t row);

    // ---- Shared with me, shared by me -----------------------------------
    // Reads open their own connection and take no lock; none when the
    // catalogue cannot be opened, an empty list after a failed statement.
    // Changes hold metadataLock for one transaction and, once it committed
    // and the lock is released, store the stamp of 82 (with me) or 81 (by
    // me) and post its completion; a failed change is rolled back and posts
    // nothing.
    using ShareGroups = std::vector<std::shared_ptr<VQLShareGroup>>;
    // The albums not hidden, one share group per sharing account in the
    // order the accounts first come; accounts and then album names sorted
    // Z to A for sort type 3, else A to Z. Shared by me: only albums with
    // recipients. The photo and offline flags change nothing.
    std::optional<ShareGroups> getSWMAlbumsWithCondition(const CatalogueCondition& condition, int32_t sortType,
                                                         bool withPhotos, bool offlineOnly, bool photosDescending);
    std::optional<ShareGroups> getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                              bool offlineOnly) override;
    std::optional<ShareGroups> getSBMAlbumsWithCondition(const CatalogueCondition& condition, int32_t sortType,
                                                         bool withPhotos, bool offlineOnly, bool photosDescending);
    std::optional<ShareGroups> getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                              bool offlineOnly) override;
    // The photos not hidden of one shared album, newest first for sort 0,
    // else oldest first; the month filter as getDateFilterSqlCommand makes
    // it (shared by me: trimmed first).
    std::optional<Photos> getPhotosInSWMAlbumByIDAndAccount(const std::string& shareAlbumId,
                                                            const std::string& shareAccount, int32_t sortType,
                                                            bool offlineOnly,
                                                            const std::optional<std::string>& dateFilter) override;
    std::optional<Photos> getPhotosInSBMAlbumByIDAndAccount(const std::string& shareAlbumId, int32_t sortType,
                                                            bool offlineOnly,
                                                            const std::optional<std::string>& dateFilter) override;
    // Hides the rows of the photos' comp ids.
    void deleteOrvoShareWithMePhotos(const std::vector<VQLPhotoPtr>& photos) override;
    // Removes every recipient equal to one given from the photo's list; with
    // none left the row is hidden and its list NULL.
    void deleteOrvoShareByMePhoto(const VQLPhotoPtr& photo, const std::vector<std::string>& recipients) override;
    void setSWMPhotoReadedWithCompID(const std::string& compId) override;
    // Marks read the album of that id shared by that account; nothing when
    // none of its items is unread.
    void setSWMAlbumReadedWithShareAlbumID(const std::string& shareAlbumId, const std::string& shareAccount) override;
    // Unread items, hidden ones included; 0 when the catalogue cannot be
    // opened.
    int32_t getUnreadNewSharedPhotosCountFromSWM() override;

    // ---- Scheduling -----------------------------------------------------
    // After sign-in, any number of times: turns photo sharing on, observes
    // the engine (once) and runs the first refreshes of the features whose
    // stamp is 0.
    void start() override;
    // Refuses new refreshes until the next start(), asks running bodies to
    // stop before their transaction and waits for their threads to end. Not
    // to be called while holding metadataLock.
    void stopRefreshes() override;
    // Read by a refresh body before it enters its transaction.
    bool refreshesStopping() const { return stopping_.load(); }

    void refreshMetadataAndVistrel() override;
    void refreshMetadata() override;
    void refreshVistrel() override;
    void refreshShareWithMe() override;
    void refreshShareByMe() override;
    void runRefreshMetadataAndVistrelThread();
    void runRefreshMetadataThread();
    void runRefreshVistrelThread();
    void runRefreshShareWithMeThread();
    void runRefreshShareByMeThread();

    // A refresh body: runs on its kind's thread; takes metadataLock around
    // its transaction and has released it when it returns. Clearing the
    // thread property and posting the completion follow it.
    using RefreshBody = std::function<void(VQLCloudPhotoManager2& catalogue)>;
    // Replaces the body of one kind for the catalogue's life (none: its own).
    void setRefreshBodyForTesting(RefreshKind kind, RefreshBody body);

    // The bodies of each kind. Each reads the engine's lists, merges them in
    // one transaction per list kind, stores the stamp only after that
    // transaction committed with a change, and rebuilds a damaged catalogue
    // before it releases metadataLock. A body that finds the refreshes
    // stopping writes nothing.
    void updateMetadataAndVistrel();
    void updateMetadata();
    void updateVistrelIndex();
    void updateShareWithMe();
    void updateShareByMe();

    // ---- Merges ---------------------------------------------------------
    // Each runs on the transaction connection its caller hands it and never
    // begins or ends a transaction; sets *hasUpdated when it changed the
    // catalogue and never clears it; answers false at the first failed
    // statement it depends on, each failure logged once. Engine items
    // without their key and rows with a NULL key are left alone and counted
    // in one log line.
    using MediaList = AppFacadePort::MediaList;
    using PhotoList = AppFacadePort::PhotoList;
    using SharingList = AppFacadePort::SharingList;
    // Albums by collection id; stores the album count for the event reports.
    bool updateAlbums(const MediaList& albums, fw::db::Database& db, bool* hasUpdated);
    // Cloud rows by object id; stores the photo, special-format and video
    // counts. `removedObjectIds`, when given, receives the object ids of the
    // cloud rows the merge removed, whose kept copies go once it committed.
    bool updatePhotos(const MediaList& photos, fw::db::Database& db, bool* hasUpdated,
                      std::vector<std::string>* removedObjectIds = nullptr);
    // Memberships of the photos in their albums (a photo without album id
    // has none).
    bool updatePhotoAlbumRelation(const MediaList& photos, fw::db::Database& db, bool* hasUpdated);
    // Backup-stream rows by component id (items without one are left out).
    bool updateVistrels(const PhotoList& items, fw::db::Database& db, bool* hasUpdated);
    // Share rows by comp id (its unsigned decimal text): stale rows go, new
    // shares with readable metadata are inserted (unread, for shares with
    // me), existing rows only get a missing thumbnail or title and, for
    // shares by me, the current recipients; the user's hidden and unread
    // marks stay. A comp id listed twice is merged once.
    bool updateShareWithMe(const SharingList& items, fw::db::Database& db, bool* hasUpdated);
    bool updateShareByMe(const SharingList& items, fw::db::Database& db, bool* hasUpdated);

    void handleCCDRefreshStart(const fw::Notification& notification);
    void handleCCDRefreshComplete(const fw::Notification& notification);
    void handleCCDSetupComplete(const fw::Notification& notification);
    // A finished offline download (priority 4 or -4, in the queue's offline
    // folder) sets its row to 3, or back to 0 when it ended with an error.
    void handleDownloadComplete(const fw::Notification& notification);
    void handleStorageNodeChange(const fw::Notification& notification);
    void handleVistrelDbUpdate(const fw::Notification& notification);
    // Whether a finished download is a kept offline copy: no error, priority
    // 4 or -4, and the download queue's "offline" flag set.
    static bool downloadIsOfflineCopy(const fw::Dictionary& userInfo);
    // ---- Camera-roll assets, imports and captures -----------------------
    // Each is one transaction of VQLPHOTO under metadataLock: a failed
    // statement is logged and rolls it back; the stamp of feature 1 follows
    // a commit, and the completion of feature 1 is posted after the lock is
    // released (these four and the capture post it after a failure too).
    // A photo without the value a statement matches on changes no row.
    // Rows of the photo's asset URL are deleted, whatever their source.
    void removeLocalAssetFromDB(const VQLPhotoPtr& photo) override;
    // Rows of the photo's asset URL keep their cloud data and lose the link.
    void removeLocalAssetDataFromDB(const VQLPhotoPtr& photo) override;
    // Rows of the photo's component id: DOWNLOAD_STATUS 0, LOCAL_URL "".
    void removeLocalAssetDownloadStatusFromDB(const VQLPhotoPtr& photo);
    // Of the downloaded rows, those without component id go by their local
    // URL (one without it stays, logged) and the others lose their copy;
    // deletes no file.
    void removeLocalAssetCache();
    // Sets DOWNLOAD_STATUS of the rows of those object ids; stamps without
    // posting, also when no row matched.
    void setPhotosByObjectIDs(const std::vector<std::string>& objectIds, int32_t downloadStatus);
    // ---- Kept offline copies ----------------------------------------------
    // Queues the photos not yet downloaded as offline copies, priority 4 or
    // -4, marking them 1; a photo larger than the space free at that moment
    // shows the no-space alert on the main queue and ends the loop.
    void downloadPhotos(const std::vector<VQLPhotoPtr>& photos, bool highPriority) override;
    void cancelDownloadForPhotos(const std::vector<VQLPhotoPtr>& photos) override;
    // Status 0 and LOCAL_URL "" in one transaction, then the queue's files deleted.
    void removeCacheForPhotos(const std::vector<VQLPhotoPtr>& photos) override;
    // Every kept copy: the downloaded photos' rows, the queue's offline
    // files, then removeLocalAssetCache().
    void removeAllCaches() override;
    // LOCAL_URL of those object ids; stamps without posting.
    void setPhotosByObjectIDs(const std::vector<std::string>& objectIds, const std::string& localUrl);
    // The photos of the queue's entries of priority -4 then 4, one per entry
    // not cancelled, with the entry's live status and progress.
    Photos getDownloadedPhotos();
    // Of the low-priority entries, those neither complete nor cancelled.
    Photos getDownloadingPhotos() override;
    static int32_t getVQPhotoDownloadStatusFromVQDownloadItemStatus(int32_t status);
    // Free bytes of the documents directory's file system; 0 (logged) when
    // it cannot be read.
    uint64_t getFreeDiskSpace();

    // Catalogues imported items (TYPE 0, status 3, their local file): all of
    // the list or, at the first failed insert, none and nothing posted.
    void addImportContent(const std::vector<VQLPhotoPtr>& items) override;
    // The inserts of an import on the caller's transaction connection; false
    // at the first failed one. Sets *hasUpdated for every row inserted.
    bool updateImportContents(const std::vector<VQLPhotoPtr>& items, fw::db::Database& db, bool* hasUpdated);
    // Deletes the rows of those local URLs; an empty list does nothing.
    void removeImportContent(const std::vector<std::string>& localUrls) override;
    // Records a camera-roll item the backup handed to the engine; a failed
    // insert (an id already catalogued) is logged and changes nothing.
    void insertCaptureItemToDb(const VQPhoto& photo, const std::string& localPath) override;

    // ---- Cloud edits and reset -------------------------------------------
    // The change is made on the PC or in the backup stream first (an object
    // or collection id unfit for a PC command line is refused, logged, and
    // counts as a failed call) and mirrored only once that succeeded: rows
    // are marked IS_DELETED, never removed. A stamp of feature 1 follows the
    // commit; its completion is posted once metadataLock is released.
    // 0 when the PC rotated the photo (also when the catalogue write then
    // failed), 1 when it did not; the PC is called without the lock, and no
    // completion is posted.
    int32_t setPhoto(const VQLPhotoPtr& photo, int32_t orientation) override;
    // True when the PC deleted the photo; its kept copy goes too. The lock is
    // held while the PC works, here and in the deletes below.
    bool deletePhoto(const VQLPhotoPtr& photo) override;
    // Cloud photos (with their backup-stream copy) and backup-stream items,
    // other sources skipped, in order until the first failure, whose error
    // is answered; `deleted` receives what was deleted before it, and those
    // rows are marked.
    fw::ErrorPtr deletePhotos(const std::vector<VQLPhotoPtr>& photos, std::vector<VQLPhotoPtr>* deleted) override;
    // Backup-stream items by title and their media item's component id.
    fw::ErrorPtr deleteVistrels(const std::vector<VQLPhotoPtr>& items, std::vector<VQLPhotoPtr>* deleted) override;
    // True when the PC deleted the folder; the kept copies of the album's
    // photos go and the album row is marked (its photos wait for the next
    // refresh).
    bool deleteAlbum(const VQLAlbumPtr& album) override;
    // Empties every catalogue table in one transaction; once it committed the
    // stamps of 1, 60, 81 and 82 are 0 and their completions posted in that
    // order. After a failure nothing is emptied or posted.
    void resetAllData() override;

    // ---- Virtual albums -------------------------------------------------
    // Each change is a command line of the album program on the PC, sent
    // without any lock held and mirrored in the album tables once the PC
    // reported success. A value is refused, failing its item with nothing
    // sent, when it holds "--", a double quote or a control character; ids
    // must also be PC-safe ids and names 1 to 255 bytes.
    // A new album id: the MD5, as 32 lower-case hex digits, of a new random
    // UUID's text; none when the platform gives no random UUID.
    std::optional<std::string> getNewVirtaulAlbumId();
    // Logs the command line and runs it with the album program on the
    // account's media server; false without one.
    bool executeRemoteProcessWithParameters(const std::string& parameters, std::optional<fw::Data>* result,
                                            fw::ErrorPtr* error);
    // Sends the "album_create" report, then the create command; the new id
    // (also when the catalogue write then fails) or none.
    std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) override;
    // In list order until the first failure; the photos added before it are
    // recorded. True only when every photo was added (an empty list: false).
    bool addPhotos(const Photos& photos, const std::string& collectionId) override;
    // In list order: a failed call passes on to the next item, an error code
    // from the PC ends the list; what was done is recorded. True only when
    // every item succeeded (an empty list: false); `doneCount` (may be null)
    // receives how many were done.
    bool deleteVirtualAlbum(const Albums& albums, int32_t* doneCount) override;
    bool removePhoto(const Photos& photos, const std::string& collectionId, int32_t* doneCount) override;
    // The renamed album gets a new id; its old row is marked deleted and its
    // photos are related to the new one as well.
    bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) override;
    // The catalogue's side of each change, one transaction under
    // metadataLock, rolled back (logged) at the first failed statement; the
    // rows made carry IS_WAITUPDATE 1. Create and delete stamp feature 1 and
    // post its completion after a commit; add does so after a failure too;
    // remove and rename post after a commit without a stamp. Completions
    // are posted once the lock is released. A list writer does nothing for
    // an empty list. `sentAt` is resets() when the command was sent: after
    // a sign-out's reset since, the answer is the previous account's, and
    // nothing is written or posted.
    void writeDbWhenCreateNewVirtualAlbum(const std::string& albumName, const std::string& collectionId,
                                          uint64_t sentAt);
    void writeDBWhenAddPhotos(const Photos& photos, const std::string& collectionId, uint64_t sentAt);
    void writeDBWhemDeleteVirtualAlbum(const Albums& albums, uint64_t sentAt);
    void writeDbWhenRemovePhoto(const Photos& photos, const std::string& collectionId, uint64_t sentAt);
    void writeDbWhenRenameVirtualAlbum(const std::string& collectionId, const std::string& newName,
                                       const std::string& newCollectionId, uint64_t sentAt);
    // How many resets (sign-outs) the catalogue has had.
    uint64_t resets() const { return resets_.load(); }

    VQLCloudPhotoManager2() = default;
    ~VQLCloudPhotoManager2() override;
    VQLCloudPhotoManager2(const VQLCloudPhotoManager2&) = delete;
    VQLCloudPhotoManager2& operator=(const VQLCloudPhotoManager2&) = delete;

private:
    struct RefreshSlot {
        std::mutex starter; // the check-and-start, and the clearing of `thread`
        fw::Atomic<std::shared_ptr<fw::Thread>> thread;
        std::shared_ptr<fw::Thread> last; // the latest thread started; guarded by starter
        RefreshBody testBody;             // guarded by starter
        // Asked for while the kind ran (guarded by starter): the running
        // thread runs it once more, so what the engine brought meanwhile is
        // taken in too.
        bool again = false;
    };

    // Runs the block in one transaction on the current queue; true when it
    // committed, false when there is no queue or it rolled back.
    bool transaction(const std::function<void(fw::db::Database&, bool*)>& block);
    // One device-side change of VQLPHOTO under metadataLock, rolled back
    // when `statements` answers false; the stamp of feature 1 after a
    // commit, then the lock released, then the completion of feature 1 when
    // it committed or `postAlways`. True when it committed.
    bool changePhotos(const std::function<bool(fw::db::Database&)>& statements, bool postAlways);
    // An edit's transaction, run while the caller holds metadataLock:
    // rolled back when `statements` answers false, the stamp of feature 1
    // after a commit, then a due rebuild. True when it committed.
    bool commitEdit(const std::function<bool(fw::db::Database&)>& statements);
    Photos listDownloads(bool downloadingOnly);
    // What follows an album writer's transaction.
    enum class AlbumWriteEnd { StampAndPostOnCommit, StampAndPostAlways, PostOnCommit };
    // One album writer's transaction under metadataLock, rolled back when
    // `statements` answers false; a due rebuild before the lock goes, the
    // completion of feature 1 after.
    void writeAlbums(const std::function<bool(fw::db::Database&)>& statements, AlbumWriteEnd end, uint64_t sentAt);
    // A merge in a transaction of its own, unless the refreshes are
    // stopping: rolled back when the merge answers false. Once it committed
    // with a change, the stamp of `feature` is stored; then a due rebuild
    // runs. True when it committed.
    bool commitMerge(int32_t feature, const std::function<bool(fw::db::Database&, bool*)>& merge);
    // The metadata half of a refresh, run under metadataLock: reads, merges,
    // stamps feature 1 after a committed change and rebuilds when due. The
    // object ids whose kept copies are to go (only after a commit).
    std::vector<std::string> mergeMetadataLocked();
    // The backup-stream half, stamping `feature` after a committed change.
    void mergeVistrelsLocked(int32_t feature);
    std::optional<ShareGroups> shareAlbums(bool withMe, const CatalogueCondition& condition, int32_t sortType);
    std::optional<Photos> sharePhotos(bool withMe, const CatalogueCondition& album, int32_t sortType,
                                      const std::optional<std::string>& dateFilter);
    // One share change under metadataLock: rolled back unless the change
    // answers true with *changed set; stamp and completion follow a commit.
    void changeShares(int32_t feature, const std::function<bool(fw::db::Database& db, bool* changed)>& change);
    // A share refresh under metadataLock, stamping 82 or 81 after a
    // committed change.
    void refreshSharesLocked(bool withMe);
    // Hands the object ids of removed cloud rows to the download queue.
    static void deleteKeptCopies(const std::vector<std::string>& objectIds);
    // A new connection on the catalogue file for one read; none (logged)
    // when it cannot be opened.
    fw::db::DatabasePtr openForReading();
    // A read's end: its connection closed and, when the read failed (none),
    // a damage it met rebuilds the file now rather than at the next write,
    // so a damaged catalogue is not read as a failure for ever.
    template <typename Result>
    Result endRead(fw::db::Database& db, Result result)
    {
        db.close();
        if (!result) {
            rebuildIfDue();
        }
        return result;
    }
    RefreshSlot& slot(RefreshKind kind) { return refreshSlots_[static_cast<size_t>(kind)]; }
    // The rebuild, with or without the refreshes that fill the new file:
    // false when the old file could not go yet (marked for the next try).
    bool rebuildFiles(bool startRefreshes);
    void runRefreshThread(RefreshKind kind);
    void runRefreshBody(RefreshKind kind);
    // setUpdateTime without taking stampMutex_.
    void storeUpdateTime(double time, int32_t feature);
    // Remembers a stamp read or stored, so that highestStamps_ holds the
    // greatest of each feature that a screen may hold.
    void noteHandedOut(double time, int32_t feature);
    void stopObserving();
    std::optional<std::vector<std::string>> readDateFilters(const fw::db::Sql& sql,
                                                            const std::vector<fw::Value>& values);

    std::mutex mutex_; // the path and the queue
    std::string databaePath_;
    fw::db::DatabaseQueuePtr queue_;

    std::mutex metadataLock_;
    std::atomic<uint64_t> resets_{0}; // changed under metadataLock_
    // The read and write of a stamp, so that two changes at once both rise.
    std::mutex stampMutex_;
    // Of features 1, 60, 81, 82: the greatest stamp read or stored since the
    // catalogue was made, kept through the resets that store 0.
    std::array<std::atomic<double>, 4> highestStamps_{};

    std::array<RefreshSlot, 5> refreshSlots_;
    std::mutex startMutex_;  // start() and stopRefreshes()
    bool observing_ = false; // guarded by startMutex_
    std::atomic<bool> stopping_{false};
};
