// What the sync engine remembers between runs: the history tree, the deferred
// upload jobs and the staging-area cleanups.
#include "sync_config_db.h"

#include "sync_config_db_path.h"

using syncdb::Bind;
using syncdb::Statement;

#define TREE_COLUMNS                                                                                                   \
    "parent_path,name,is_dir,comp_id,revision,local_mtime,last_seen_in_version,version_scanned,is_on_vqr,hash_value,"  \
    "file_size,parent_path_ci,name_ci"
#define SELECT_TREE "SELECT " TREE_COLUMNS " FROM sync_history_tree "
#define JOB_COLUMNS                                                                                                    \
    "row_id,parent_path,name,last_synced_parent_comp_id,last_synced_comp_id,last_synced_revision_id,local_mtime,"      \
    "error_count,next_error_retry_time,error_reason,parent_path_ci,name_ci"
#define SELECT_JOB "SELECT " JOB_COLUMNS " FROM deferred_upload_job_set "
#define SELECT_CLEANUP "SELECT row_id,access_url,filename,cleanup_time FROM asd_staging_area_cleanup "

namespace {

const char* const kTreeReader = "syncHistoryTree_readRow";
const char* const kJobReader = "deferredUploadJobSet_readRow";
const char* const kCleanupReader = "asdStagingAreaCleanUp_readRow";

} // namespace

namespace syncdb {

bool readRow(Columns& c, SyncHistoryTreeRow& row)
{
    return c.text(row.parent_path)
        .text(row.name)
        .boolean(row.is_dir)
        .u64(row.comp_id, row.comp_id_exists)
        .u64(row.revision, row.revision_exists)
        .u64(row.local_mtime, row.local_mtime_exists)
        .u64(row.last_seen_in_version, row.last_seen_in_version_exists)
        .u64(row.version_scanned, row.version_scanned_exists)
        .boolean(row.is_on_vqr)
        .textOrEmpty(row.hash_value)
        .u64(row.file_size, row.file_size_exists)
        .text(row.parent_path_ci, row.parent_path_ci_exists)
        .text(row.name_ci, row.name_ci_exists)
        .ok();
}

bool readRow(Columns& c, DeferredUploadJobSetRow& row)
{
    return c.u64(row.row_id)
        .text(row.parent_path)
        .text(row.name)
        .u64(row.last_synced_parent_comp_id)
        .u64(row.last_synced_comp_id, row.last_synced_comp_id_exists)
        .u64(row.last_synced_revision_id, row.last_synced_revision_id_exists)
        .u64(row.local_mtime)
        .u64(row.error_count)
        .u64(row.next_error_retry_time, row.next_error_retry_time_exists)
        .u64(row.error_reason, row.error_reason_exists)
        .text(row.parent_path_ci, row.parent_path_ci_exists)
        .text(row.name_ci, row.name_ci_exists)
        .ok();
}

bool readRow(Columns& c, AsdStagingAreaCleanupRow& row)
{
    return c.u64(row.row_id).text(row.access_url).text(row.filename).u64(row.cleanup_time).ok();
}

} // namespace syncdb

// ---- sync_history_tree -------------------------------------------------------

int SyncConfigDb::syncHistoryTree_get(const std::string& parentPath, const std::string& name, SyncHistoryTreeRow& out)
{
    static const char* const kForms[2] = BY_KEY(SELECT_TREE "WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name, {});
    return syncdb::readOne(k.stmt, kTreeReader, out);
}

int SyncConfigDb::syncHistoryTree_getChildren(const std::string& dirPath, std::vector<SyncHistoryTreeRow>& out)
{
    out.clear();
    const std::string folded = fold(dirPath);
    Statement stmt(db_, __func__,
                   caseInsensitive_ ? SELECT_TREE "WHERE parent_path_ci=?" : SELECT_TREE "WHERE parent_path=?",
                   {Bind::Text(caseInsensitive_ ? folded : dirPath)});
    for (;;) {
        int rc = stmt.step();
        if (rc < 0) {
            return rc;
        }
        if (rc != SQLITE_ROW) {
            return out.empty() ? CCD_ERROR_SYNC_DB_NOT_FOUND : 0;
        }
        out.emplace_back();
        rc = syncdb::readCurrent(stmt, kTreeReader, out.back());
        if (rc != 0) {
            return rc;
        }
    }
}

int SyncHistoryFolder::read(SyncConfigDb& db, const std::string& dirPath)
{
    db_ = &db;
    byKey_.clear();
    int rc = db.syncHistoryTree_getChildren(dirPath, rows_);
    if (rc != 0 && rc != CCD_ERROR_SYNC_DB_NOT_FOUND) {
        rows_.clear();
        return rc;
    }
    index();
    return 0;
}

void SyncHistoryFolder::adopt(const SyncConfigDb& db, std::vector<SyncHistoryTreeRow> rows)
{
    db_ = &db;
    rows_ = std::move(rows);
    index();
}

void SyncHistoryFolder::index()
{
    byKey_.clear();
    byKey_.reserve(rows_.size());
    for (const SyncHistoryTreeRow& row : rows_) {
        if (!db_->caseInsensitive_) {
            byKey_.emplace(row.name, &row);
        } else if (row.name_ci_exists) {
            // Of rows whose names fold alike the look-up reads the first, in
            // the folded index's order, which is also the order read here.
            byKey_.emplace(row.name_ci, &row);
        }
    }
}

const SyncHistoryTreeRow* SyncHistoryFolder::find(const std::string& name) const
{
    if (db_ == nullptr) {
        return nullptr;
    }
    const std::string folded = db_->fold(name);
    auto it = byKey_.find(db_->caseInsensitive_ ? std::string_view(folded) : std::string_view(name));
    return it == byKey_.end() ? nullptr : it->second;
}

int SyncConfigDb::syncHistoryTree_getByCompId(uint64_t compId, SyncHistoryTreeRow& out)
{
    return syncdb::readFirst(db_, __func__, SELECT_TREE "WHERE comp_id=?", {Bind::U64(compId)}, kTreeReader, out);
}

int SyncConfigDb::syncHistoryTree_add(const SyncHistoryTreeRow& row)
{
    const std::string parentCi = fold(row.parent_path);
    const std::string nameCi = fold(row.name);
    return syncdb::write(
        db_, __func__,
        "INSERT OR REPLACE INTO sync_history_tree (parent_path,name,is_dir,comp_id,revision,local_mtime,"
        "last_seen_in_version,version_scanned,is_on_vqr,hash_value,file_size,parent_path_ci,name_ci) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {Bind::Text(row.parent_path), Bind::Text(row.name), Bind::Bool(row.is_dir),
         Bind::Opt(row.comp_id_exists, row.comp_id), Bind::Opt(row.revision_exists, row.revision),
         Bind::Opt(row.local_mtime_exists, row.local_mtime),
         Bind::Opt(row.last_seen_in_version_exists, row.last_seen_in_version),
         Bind::Opt(row.version_scanned_exists, row.version_scanned), Bind::Bool(row.is_on_vqr),
         Bind::TextOrNull(row.hash_value), Bind::Opt(row.file_size_exists, row.file_size),
         Bind::Folded(caseInsensitive_, parentCi), Bind::Folded(caseInsensitive_, nameCi)},
        false);
}

int SyncConfigDb::syncHistoryTree_remove(const std::string& parentPath, const std::string& name)
{
    static const char* const kForms[2] = BY_KEY("DELETE FROM sync_history_tree WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name, {});
    return k.stmt.write(true);
}

int SyncConfigDb::syncHistoryTree_updateLocalTime(const std::string& parentPath, const std::string& name,
                                                  std::optional<uint64_t> localMtime)
{
    static const char* const kForms[2] = BY_KEY("UPDATE sync_history_tree SET local_mtime=? WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name, {Bind::Opt(localMtime)});
    return k.stmt.write(true);
}

int SyncConfigDb::syncHistoryTree_updateCompId(const std::string& parentPath, const std::string& name,
                                               std::optional<uint64_t> compId, std::optional<uint64_t> revision)
{
    static const char* const kForms[2] = BY_KEY("UPDATE sync_history_tree SET comp_id=?,revision=? WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name,
                             {Bind::Opt(compId), Bind::Opt(revision)});
    return k.stmt.write(true);
}

int SyncConfigDb::syncHistoryTree_updateEntryInfo(const std::string& parentPath, const std::string& name,
                                                  std::optional<uint64_t> localMtime, std::optional<uint64_t> compId,
                                                  std::optional<uint64_t> revision, const std::string& hashValue,
                                                  std::optional<uint64_t> fileSize)
{
    static const char* const kForms[2] =
        BY_KEY("UPDATE sync_history_tree SET local_mtime=?,comp_id=?,revision=?,hash_value=?,file_size=? WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name,
                             {Bind::Opt(localMtime), Bind::Opt(compId), Bind::Opt(revision),
                              Bind::TextOrNull(hashValue), Bind::Opt(fileSize)});
    return k.stmt.write(true);
}

int SyncConfigDb::syncHistoryTree_updateLastSeenInVersion(const std::string& parentPath, const std::string& name,
                                                          std::optional<uint64_t> version)
{
    static const char* const kForms[2] = BY_KEY("UPDATE sync_history_tree SET last_seen_in_version=? WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name, {Bind::Opt(version)});
    return k.stmt.write(true);
}

int SyncConfigDb::syncHistoryTree_updateVersionScanned(const std::string& parentPath, const std::string& name,
                                                       std::optional<uint64_t> version)
{
    static const char* const kForms[2] = BY_KEY("UPDATE sync_history_tree SET version_scanned=? WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name, {Bind::Opt(version)});
    return k.stmt.write(true);
}

// ---- deferred_upload_job_set -----------------------------------------------------

int SyncConfigDb::deferredUploadJobSet_add(const std::string& parentPath, const std::string& name,
                                           uint64_t lastSyncedParentCompId, std::optional<uint64_t> lastSyncedCompId,
                                           std::optional<uint64_t> lastSyncedRevisionId, uint64_t localMtime)
{
    const std::string parentCi = fold(parentPath);
    const std::string nameCi = fold(name);
    return syncdb::write(db_, __func__,
                         "INSERT OR REPLACE INTO deferred_upload_job_set (parent_path,name,last_synced_parent_comp_id,"
                         "last_synced_comp_id,last_synced_revision_id,local_mtime,error_count,next_error_retry_time,"
                         "error_reason,parent_path_ci,name_ci) VALUES (?,?,?,?,?,?,0,NULL,NULL,?,?)",
                         {Bind::Text(parentPath), Bind::Text(name), Bind::U64(lastSyncedParentCompId),
                          Bind::Opt(lastSyncedCompId), Bind::Opt(lastSyncedRevisionId), Bind::U64(localMtime),
                          Bind::Folded(caseInsensitive_, parentCi), Bind::Folded(caseInsensitive_, nameCi)},
                         true);
}

int SyncConfigDb::deferredUploadJobSet_getAfterRowId(uint64_t afterRowId, DeferredUploadJobSetRow& out)
{
    return syncdb::readFirst(db_, __func__, SELECT_JOB "WHERE row_id>? AND error_count=0 ORDER BY row_id LIMIT 1",
                             {Bind::U64(afterRowId)}, kJobReader, out);
}

int SyncConfigDb::deferredUploadJobSet_getErrAfterRowId(uint64_t afterRowId, uint64_t maxRowId,
                                                        DeferredUploadJobSetRow& out)
{
    return syncdb::readFirst(db_, __func__,
                             SELECT_JOB "WHERE row_id>? AND row_id<=? AND error_count!=0 ORDER BY row_id LIMIT 1",
                             {Bind::U64(afterRowId), Bind::U64(maxRowId)}, kJobReader, out);
}

int SyncConfigDb::deferredUploadJobSet_getMaxRowId(uint64_t& maxRowId)
{
    maxRowId = 0;
    return syncdb::value(db_, __func__, "SELECT MAX(row_id) FROM deferred_upload_job_set", true, maxRowId);
}

int SyncConfigDb::deferredUploadJobSet_incErr(uint64_t rowId, uint64_t nextErrorRetryTime, uint64_t errorReason)
{
    return syncdb::write(
        db_, __func__,
        "UPDATE deferred_upload_job_set SET row_id=(SELECT MAX(row_id) FROM deferred_upload_job_set)+1,"
        "error_count=error_count+1,next_error_retry_time=?,error_reason=? WHERE row_id=?",
        {Bind::U64(nextErrorRetryTime), Bind::U64(errorReason), Bind::U64(rowId)}, true);
}

int SyncConfigDb::deferredUploadJobSet_remove(uint64_t rowId)
{
    return syncdb::write(db_, __func__, "DELETE FROM deferred_upload_job_set WHERE row_id=?", {Bind::U64(rowId)}, true);
}

// ---- asd_staging_area_cleanup ------------------------------------------------------

int SyncConfigDb::asdStagingAreaCleanUp_add(const std::string& accessUrl, const std::string& filename,
                                            uint64_t cleanupTime)
{
    return syncdb::write(db_, __func__,
                         "INSERT INTO asd_staging_area_cleanup (access_url,filename,cleanup_time) VALUES (?,?,?)",
                         {Bind::Text(accessUrl), Bind::Text(filename), Bind::U64(cleanupTime)}, false);
}

int SyncConfigDb::asdStagingAreaCleanUp_get(AsdStagingAreaCleanupRow& out)
{
    return syncdb::readFirst(db_, __func__, SELECT_CLEANUP "ORDER BY row_id LIMIT 1", {}, kCleanupReader, out);
}

int SyncConfigDb::asdStagingAreaCleanUp_getRow(const std::string& filename, AsdStagingAreaCleanupRow& out)
{
    return syncdb::readFirst(db_, __func__, SELECT_CLEANUP "WHERE filename=?", {Bind::Text(filename)}, kCleanupReader,
                             out);
}

int SyncConfigDb::asdStagingAreaCleanUp_remove(uint64_t rowId)
{
    return syncdb::write(db_, __func__, "DELETE FROM asd_staging_area_cleanup WHERE row_id=?", {Bind::U64(rowId)},
                         true);
}
