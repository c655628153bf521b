// The sync state database: the one SQLite file in which a sync configuration
// keeps what it last synced (the history tree) and the work still queued
// (download scans, change logs, deferred uploads, staging cleanups).
//
// One SyncConfigDb object owns at most one connection and is used by one
// thread at a time; several objects (a read-write one per thread that
// writes, read-only ones for queries) may be open on the same file. Every
// operation returns 0 or a negative code: CCD_ERROR_SYNC_DB_* of ccd_error.h,
// -1 for a single value of the wrong type, or a SQLite result code negated.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#define TARGET_SCHEMA_VERSION 5

// Download actions of the download change log.
#define DOWNLOAD_ACTION_GET 1
#define DOWNLOAD_ACTION_DELETE 2
// Upload action 3 of the upload change log is a deletion (1 create, 2 update,
// 4 in two-way configurations: replace by the other kind).
#define UPLOAD_ACTION_DELETE 3

// The single admin row. An optional column is a value and its "_exists" flag;
// NULL leaves the flag false.
struct AdminRow {
    uint64_t row_id = 0;
    uint64_t schema_version = 0;
    uint64_t device_id = 0;
    bool device_id_exists = false;
    uint64_t user_id = 0;
    bool user_id_exists = false;
    uint64_t dataset_id = 0;
    bool dataset_id_exists = false;
    std::string sync_config_id;
    bool sync_config_id_exists = false;
    uint64_t last_opened_timestamp = 0;
    bool last_opened_timestamp_exists = false;
    uint64_t sync_type = 0;
    bool sync_type_exists = false;
    uint64_t migrate_from_sync_type = 0;
    bool migrate_from_sync_type_exists = false;

    void clear() { *this = AdminRow(); }
};

// A directory whose remote listing must still be scanned.
struct NeedDownloadScanRow {
    uint64_t row_id = 0;
    std::string dir_path;
    uint64_t comp_id = 0;
    uint64_t err_count = 0;

    void clear() { *this = NeedDownloadScanRow(); }
};

// A remote change to apply locally. hash_value is empty when the column is
// NULL; parent_path_ci and name_ci are the folded key of a case-insensitive
// configuration.
struct DownloadChangeLogRow {
    uint64_t row_id = 0;
    std::string parent_path;
    std::string name;
    bool is_dir = false;
    int64_t download_action = 0;
    uint64_t comp_id = 0;
    uint64_t revision = 0;
    uint64_t client_reported_mtime = 0;
    bool is_on_vqr = false;
    uint64_t download_err_count = 0;
    bool download_succeeded = false;
    uint64_t copyback_err_count = 0;
    uint64_t archive_off_err_count = 0;
    std::string hash_value;
    uint64_t file_size = 0;
    bool file_size_exists = false;
    std::string parent_path_ci;
    bool parent_path_ci_exists = false;
    std::string name_ci;
    bool name_ci_exists = false;

    void clear() { *this = DownloadChangeLogRow(); }
};

// A local change to apply in the cloud.
struct UploadChangeLogRow {
    uint64_t row_id = 0;
    std::string parent_path;
    std::string name;
    bool is_dir = false;
    int64_t upload_action = 0;
    uint64_t comp_id = 0;
    bool comp_id_exists = false;
    uint64_t revision = 0;
    bool revision_exists = false;
    uint64_t upload_err_count = 0;
    std::string hash_value;
    uint64_t file_size = 0;
    bool file_size_exists = false;
    std::string parent_path_ci;
    bool parent_path_ci_exists = false;
    std::string name_ci;
    bool name_ci_exists = false;

    void clear() { *this = UploadChangeLogRow(); }
};

// The last synced state of one file or directory.
struct SyncHistoryTreeRow {
    std::string parent_path; // relative to the sync root, empty for the root's entries
    std::string name;
    bool is_dir = false;
    uint64_t comp_id = 0;
    bool comp_id_exists = false;
    uint64_t revision = 0;
    bool revision_exists = false;
    uint64_t local_mtime = 0;
    bool local_mtime_exists = false;
    uint64_t last_seen_in_version = 0;
    bool last_seen_in_version_exists = false;
    uint64_t version_scanned = 0;
    bool version_scanned_exists = false;
    bool is_on_vqr = false;
    std::string hash_value;
    uint64_t file_size = 0;
    bool file_size_exists = false;
    std::string parent_path_ci;
    bool parent_path_ci_exists = false;
    std::string name_ci;
    bool name_ci_exists = false;

    void clear() { *this = SyncHistoryTreeRow(); }
};

// An upload put off to the deferred-upload thread.
struct DeferredUploadJobSetRow {
    uint64_t row_id = 0;
    bool in_progress = false; // the owner's; never stored
    std::string parent_path;
    std::string name;
    uint64_t last_synced_parent_comp_id = 0;
    uint64_t last_synced_comp_id = 0;
    bool last_synced_comp_id_exists = false;
    uint64_t last_synced_revision_id = 0;
    bool last_synced_revision_id_exists = false;
    uint64_t local_mtime = 0;
    uint64_t error_count = 0;
    uint64_t next_error_retry_time = 0;
    bool next_error_retry_time_exists = false;
    uint64_t error_reason = 0;
    bool error_reason_exists = false;
    std::string parent_path_ci;
    bool parent_path_ci_exists = false;
    std::string name_ci;
    bool name_ci_exists = false;

    void clear() { *this = DeferredUploadJobSetRow(); }
};

// A file staged on the archive storage device, to delete at cleanup_time.
struct AsdStagingAreaCleanupRow {
    uint64_t row_id = 0;
    std::string access_url;
    std::string filename;
    uint64_t cleanup_time = 0;

    void clear() { *this = AsdStagingAreaCleanupRow(); }
};

// Which rows the filtered walks of the upload change log return.
enum UploadChangeLogFilter {
    UPLOAD_FILTER_ALL = 0,
    UPLOAD_FILTER_CREATE_AND_UPDATE = 1, // actions 1 and 2
    UPLOAD_FILTER_DELETE_FILES = 2,      // action 3 of files
    UPLOAD_FILTER_DELETE_DIRS = 3,       // action 3 of directories
};

class SyncConfigDb {
public:
    // The file is dir/<family>-<userId>-<datasetId>-<syncConfigId>.db. With
    // caseInsensitive, names are matched through their folded forms. Opens
    // nothing.
    SyncConfigDb(const std::string& dir, uint32_t syncDbFamily, uint64_t userId, uint64_t datasetId,
                 const std::string& syncConfigId, bool caseInsensitive);
    ~SyncConfigDb();
    SyncConfigDb(const SyncConfigDb&) = delete;
    SyncConfigDb& operator=(const SyncConfigDb&) = delete;

    // ---- opening ---------------------------------------------------------
    // Each open returns 0 at once while a connection is held; a failed open
    // always ends closed.
    //
    // Read-write; creates the folder and the file (mode 0600) when missing
    // and brings versions 2 to 4 up to 5 in one transaction. initialScan
    // becomes true (never false) when no regular file was there.
    int openDbAllowCreate(bool& initialScan);
    int openDb();
    // Read-write on an existing file of version 5: CCD_ERROR_SYNC_DB_MISSING
    // when there is no file, CCD_ERROR_SYNC_DB_SCHEMA_MISMATCH for another
    // version.
    int openDbNoCreate();
    // A read-only connection on an existing file of version 5.
    int openDbReadOnly();
    int closeDb();

    const std::string& dbPath() const { return path_; }
    bool isCaseInsensitive() const { return caseInsensitive_; }

    // ---- transactions: BEGIN IMMEDIATE, COMMIT, ROLLBACK ------------------
    int beginTransaction();
    int commitTransaction();
    int rollbackTransaction();
    // True while a transaction is open on the connection (a commit that
    // failed for a full disk or an I/O error has already ended it).
    bool inTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

    // ---- admin row -------------------------------------------------------
    int admin_get_schema_version(uint64_t& version);
    int admin_get(AdminRow& out);
    // An absent value is stored as NULL. The setters return 0 whether or not
    // the row existed.
    int admin_set(std::optional<uint64_t> deviceId, std::optional<uint64_t> userId, std::optional<uint64_t> datasetId,
                  const std::optional<std::string>& syncConfigId, std::optional<uint64_t> lastOpenedTimestamp,
                  std::optional<uint64_t> syncType, std::optional<uint64_t> migrateFromSyncType);
    int admin_set(uint64_t deviceId, uint64_t userId, uint64_t datasetId, const std::string& syncConfigId,
                  uint64_t lastOpenedTimestamp);
    int admin_set_sync_type(uint64_t syncType, std::optional<uint64_t> migrateFromSyncType);

    // ---- queues ----------------------------------------------------------
    // Reads return the queued row with the smallest row_id that matches, or
    // CCD_ERROR_SYNC_DB_NOT_FOUND; updates and deletes of a missing row
    // return CCD_ERROR_SYNC_DB_NOT_FOUND. A failed row is re-queued at the
    // end of its table with its error count raised (incErr*), which takes it
    // out of the error-free walks; a retry pass bounds its error walks by the
    // maximum row_id taken at its start.

    int needDownloadScan_add(const std::string& dirPath, uint64_t compId);
    int needDownloadScan_get(NeedDownloadScanRow& out);
    int needDownloadScan_remove(uint64_t rowId);

    int downloadChangeLog_add(const std::string& parentPath, const std::string& name, bool isDir,
                              int64_t downloadAction, uint64_t compId, uint64_t revision, uint64_t clientReportedMtime,
                              bool isOnVqr, const std::string& hashValue, std::optional<uint64_t> fileSize);
    int downloadChangeLog_get(DownloadChangeLogRow& out);
    int downloadChangeLog_getAfterRowId(uint64_t rowId, DownloadChangeLogRow& out);
    // The first queued change of the path or of anything below it (the sync
    // root for two empty parts).
    int downloadChangeLog_getState(const std::string& parentPath, const std::string& name, DownloadChangeLogRow& out);
    int downloadChangeLog_setDownloadSuccess(uint64_t rowId);
    int downloadChangeLog_remove(uint64_t rowId);
    int downloadChangeLog_remove(const std::string& parentPath, const std::string& name);
    int downloadChangeLog_getRowCount(uint64_t& count);
    int downloadChangeLog_getMaxRowId(uint64_t& maxRowId);
    int downloadChangeLog_incErrDownload(uint64_t rowId);
    int downloadChangeLog_getErrDownload(uint64_t maxRowId, DownloadChangeLogRow& out);
    int downloadChangeLog_getErrDownloadAfterRowId(uint64_t afterRowId, uint64_t maxRowId, DownloadChangeLogRow& out);
    int downloadChangeLog_incErrCopyback(uint64_t rowId);
    int downloadChangeLog_getErrCopyback(uint64_t maxRowId, DownloadChangeLogRow& out);
    int downloadChangeLog_getErrCopybackAfterRowId(uint64_t afterRowId, uint64_t maxRowId, DownloadChangeLogRow& out);

    int uploadChangeLog_add(const std::string& parentPath, const std::string& name, bool isDir, int64_t uploadAction,
                            std::optional<uint64_t> compId, std::optional<uint64_t> revision,
                            const std::string& hashValue, std::optional<uint64_t> fileSize);
    int uploadChangeLog_get(UploadChangeLogRow& out);
    int uploadChangeLog_getAfterRowId(uint64_t afterRowId, UploadChangeLogFilter filter, UploadChangeLogRow& out);
    int uploadChangeLog_getState(const std::string& parentPath, const std::string& name, UploadChangeLogRow& out);
    int uploadChangeLog_remove(uint64_t rowId);
    int uploadChangeLog_remove(const std::string& parentPath, const std::string& name);
    int uploadChangeLog_clear();
    int uploadChangeLog_getRowCount(uint64_t& count);
    int uploadChangeLog_getMaxRowId(uint64_t& maxRowId);
    int uploadChangeLog_incErr(uint64_t rowId);
    int uploadChangeLog_getErr(uint64_t maxRowId, UploadChangeLogRow& out);
    int uploadChangeLog_getErrAfterRowId(uint64_t afterRowId, uint64_t maxRowId, UploadChangeLogFilter filter,
                                         UploadChangeLogRow& out);

    // ---- history tree ----------------------------------------------------
    // Keyed by (parent_path, name), folded in a case-insensitive
    // configuration. In the updates an absent value clears the column.
    int syncHistoryTree_get(const std::string& parentPath, const std::string& name, SyncHistoryTreeRow& out);
    // Every entry directly inside dirPath; CCD_ERROR_SYNC_DB_NOT_FOUND with
    // an empty sequence when there is none.
    int syncHistoryTree_getChildren(const std::string& dirPath, std::vector<SyncHistoryTreeRow>& out);
    int syncHistoryTree_getByCompId(uint64_t compId, SyncHistoryTreeRow& out);
    // Replaces the entry of the same exact key; the folded columns are
    // computed here, never taken from the record.
    int syncHistoryTree_add(const SyncHistoryTreeRow& row);
    int syncHistoryTree_remove(const std::string& parentPath, const std::string& name);
    int syncHistoryTree_updateLocalTime(const std::string& parentPath, const std::string& name,
                                        std::optional<uint64_t> localMtime);
    int syncHistoryTree_updateCompId(const std::string& parentPath, const std::string& name,
                                     std::optional<uint64_t> compId, std::optional<uint64_t> revision);
    int syncHistoryTree_updateEntryInfo(const std::string& parentPath, const std::string& name,
                                        std::optional<uint64_t> localMtime, std::optional<uint64_t> compId,
                                        std::optional<uint64_t> revision, const std::string& hashValue,
                                        std::optional<uint64_t> fileSize);
    int syncHistoryTree_updateLastSeenInVersion(const std::string& parentPath, const std::string& name,
                                                std::optional<uint64_t> version);
    int syncHistoryTree_updateVersionScanned(const std::string& parentPath, const std::string& name,
                                             std::optional<uint64_t> version);

    // ---- deferred upload jobs ----------------------------------------------
    // Replaces a job of the same exact key: the new one goes to the end of
    // the queue with its error state cleared.
    int deferredUploadJobSet_add(const std::string& parentPath, const std::string& name,
                                 uint64_t lastSyncedParentCompId, std::optional<uint64_t> lastSyncedCompId,
                                 std::optional<uint64_t> lastSyncedRevisionId, uint64_t localMtime);
    int deferredUploadJobSet_getAfterRowId(uint64_t afterRowId, DeferredUploadJobSetRow& out);
    int deferredUploadJobSet_getErrAfterRowId(uint64_t afterRowId, uint64_t maxRowId, DeferredUploadJobSetRow& out);
    int deferredUploadJobSet_getMaxRowId(uint64_t& maxRowId);
    int deferredUploadJobSet_incErr(uint64_t rowId, uint64_t nextErrorRetryTime, uint64_t errorReason);
    int deferredUploadJobSet_remove(uint64_t rowId);

    // ---- staging-area cleanup ----------------------------------------------
    int asdStagingAreaCleanUp_add(const std::string& accessUrl, const std::string& filename, uint64_t cleanupTime);
    int asdStagingAreaCleanUp_get(AsdStagingAreaCleanupRow& out);
    int asdStagingAreaCleanUp_getRow(const std::string& filename, AsdStagingAreaCleanupRow& out);
    int asdStagingAreaCleanUp_remove(uint64_t rowId);

private:
    int openDbHelper(bool allowCreate, bool* initialScan);
    int privOpenDb(bool allowCreate, bool& initialScan);
    int runCreationScript();
    int migrateToTarget(uint64_t version);
    int migrate_schema_v2_to_v3();
    int migrate_schema_v3_to_v4();
    int migrate_schema_v4_to_v5();
    int ensureIndexes();
    int execScript(const char* what, const char* sql);
    // Folded form of a key part; empty when the object is case-sensitive.
    std::string fold(const std::string& text) const;

    friend class SyncHistoryFolder;

    std::string dir_;
    std::string fileName_;
    std::string path_;
    sqlite3* db_ = nullptr;
    const bool caseInsensitive_;
};

// The history rows directly inside one folder, read in one statement, found by
// an entry's name the way syncHistoryTree_get matches it: exactly, or folded
// in a case-insensitive database. A scan reads each folder once this way
// rather than looking every entry up on its own.
class SyncHistoryFolder {
public:
    SyncHistoryFolder() = default;
    SyncHistoryFolder(const SyncHistoryFolder&) = delete;
    SyncHistoryFolder& operator=(const SyncHistoryFolder&) = delete;

    // 0 (a folder without rows included) or the failure of the read.
    int read(SyncConfigDb& db, const std::string& dirPath);
    // Takes rows the caller read with syncHistoryTree_getChildren (in the
    // order read, any of them left out) and knows to be what the folder
    // still holds, as read() would have found them.
    void adopt(const SyncConfigDb& db, std::vector<SyncHistoryTreeRow> rows);
    // The row syncHistoryTree_get(dirPath, name) gives, or nullptr.
    const SyncHistoryTreeRow* find(const std::string& name) const;
    const std::vector<SyncHistoryTreeRow>& rows() const { return rows_; }

private:
    void index();

    const SyncConfigDb* db_ = nullptr;
    std::vector<SyncHistoryTreeRow> rows_;
    // Keys point into rows_, which is not changed once indexed.
    std::unordered_map<std::string_view, const SyncHistoryTreeRow*> byKey_;
};
