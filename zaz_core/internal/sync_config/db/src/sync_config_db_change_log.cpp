// The queues of pending work: directories to scan remotely, and the download
// and upload change logs.
#include "sync_config_db.h"

#include "sync_config_db_path.h"
#include "vpl_trace.h"

using syncdb::Bind;
using syncdb::Statement;

// The order here is the order in which readRow() takes the values, so a column added or moved must
// change in both places. The same holds for the upload columns below.
#define DOWNLOAD_COLUMNS                                                                                               \
    "row_id,parent_path,name,is_dir,download_action,comp_id,revision,client_reported_mtime,is_on_vqr,hash_value,"      \
    "file_size,parent_path_ci,name_ci,download_err_count,download_succeeded,copyback_err_count,archive_off_err_count"
#define SELECT_DOWNLOAD "SELECT " DOWNLOAD_COLUMNS " FROM download_change_log "
#define UPLOAD_COLUMNS                                                                                                 \
    "row_id,parent_path,name,is_dir,upload_action,comp_id,revision,hash_value,file_size,parent_path_ci,name_ci,"       \
    "upload_err_count"
#define SELECT_UPLOAD "SELECT " UPLOAD_COLUMNS " FROM upload_change_log "
// A row whose step failed goes to the end of its queue with the step's count
// raised; the retry walks read the rows whose count is not 0, up to the last
// row queued when the pass began, from the first or after a row.
#define REQUEUE_FAILED(table, count)                                                                                   \
    "UPDATE " table " SET row_id=(SELECT MAX(row_id) FROM " table ")+1," count "=" count "+1 WHERE row_id=?"
// Both macros join string literals, so their arguments must be literals too. The upper bound ends
// a pass: if it began with 10 as the highest id and row 4 fails again, that row becomes 11 and is
// not met again until the next pass.
#define FIRST_FAILED(select, count) select "WHERE row_id<=? AND " count "!=0 ORDER BY row_id LIMIT 1"
// The first parameter is the row to continue after, the second the upper bound; callers bind them
// in that order.
#define FIRST_FAILED_AFTER(select, count) select "WHERE row_id>? AND row_id<=? AND " count "!=0 ORDER BY row_id LIMIT 1"

namespace {

const char* const kDownloadReader = "downloadChangeLog_readRow";
const char* const kUploadReader = "uploadChangeLog_readRow";

} // namespace

namespace syncdb {

// Follows the column list written out in needDownloadScan_get().
bool readRow(Columns& c, NeedDownloadScanRow& row)
{
    return c.u64(row.row_id).text(row.dir_path).u64(row.comp_id).u64(row.err_count).ok();
}

bool readRow(Columns& c, DownloadChangeLogRow& row)
{
    // The exists flags mark columns that may be NULL: the size, and the folded names of rows
    // written without case folding or before version 4. The hash has no flag, since an empty hash
    // is stored as NULL and reads back as empty.
    return c.u64(row.row_id)
        .text(row.parent_path)
        .text(row.name)
        .boolean(row.is_dir)
        .i64(row.download_action)
        .u64(row.comp_id)
        .u64(row.revision)
        .u64(row.client_reported_mtime)
        .boolean(row.is_on_vqr)
        .textOrEmpty(row.hash_value)
        .u64(row.file_size, row.file_size_exists)
        .text(row.parent_path_ci, row.parent_path_ci_exists)
        .text(row.name_ci, row.name_ci_exists)
        .u64(row.download_err_count)
        .boolean(row.download_succeeded)
        .u64(row.copyback_err_count)
        .u64(row.archive_off_err_count)
        .ok();
}

bool readRow(Columns& c, UploadChangeLogRow& row)
{
    // Here comp_id and revision may be NULL as well, unlike in the download log, where the schema
    // requires both.
    return c.u64(row.row_id)
        .text(row.parent_path)
        .text(row.name)
        .boolean(row.is_dir)
        .i64(row.upload_action)
        .u64(row.comp_id, row.comp_id_exists)
        .u64(row.revision, row.revision_exists)
        .textOrEmpty(row.hash_value)
        .u64(row.file_size, row.file_size_exists)
        .text(row.parent_path_ci, row.parent_path_ci_exists)
        .text(row.name_ci, row.name_ci_exists)
        .u64(row.upload_err_count)
        .ok();
}

} // namespace syncdb

// ---- need_download_scan ------------------------------------------------------

int SyncConfigDb::needDownloadScan_add(const std::string& dirPath, uint64_t compId)
{
    // The error count starts at 0, which is what makes the row visible to needDownloadScan_get().
    return syncdb::write(db_, __func__, "INSERT INTO need_download_scan (dir_path,comp_id,err_count) VALUES (?,?,0)",
                         {Bind::Text(dirPath), Bind::U64(compId)}, false);
}

int SyncConfigDb::needDownloadScan_get(NeedDownloadScanRow& out)
{
    // Gives the oldest row without an error and leaves it in the queue, so the same row comes back
    // until it is removed.
    return syncdb::readFirst(db_, __func__,
                             "SELECT row_id,dir_path,comp_id,err_count FROM need_download_scan WHERE err_count=0 "
                             "ORDER BY row_id LIMIT 1",
                             {}, "downloadScan_out", out);
}

int SyncConfigDb::needDownloadScan_remove(uint64_t rowId)
{
    return syncdb::write(db_, __func__, "DELETE FROM need_download_scan WHERE row_id=?", {Bind::U64(rowId)}, true);
}

// ---- download_change_log -------------------------------------------------------

int SyncConfigDb::downloadChangeLog_add(const std::string& parentPath, const std::string& name, bool isDir,
                                        int64_t downloadAction, uint64_t compId, uint64_t revision,
                                        uint64_t clientReportedMtime, bool isOnVqr, const std::string& hashValue,
                                        std::optional<uint64_t> fileSize)
{
    // Both forms of the name are kept: the original for use on disk and in messages, the folded
    // one for look-ups that ignore case.
    const std::string parentCi = fold(parentPath);
    const std::string nameCi = fold(name);
    // The table has no unique key on the name, so adding the same entry twice gives two rows. A
    // caller that wants one decision per entry removes the old one by name first. The last four
    // columns are the literal zeros of a fresh row; the twelve others are bound in column order.
    return syncdb::write(
        db_, __func__,
        "INSERT INTO download_change_log (parent_path,name,is_dir,download_action,comp_id,revision,"
        "client_reported_mtime,is_on_vqr,hash_value,file_size,parent_path_ci,name_ci,download_err_count,"
        "download_succeeded,copyback_err_count,archive_off_err_count) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,0,0,0,0)",
        {Bind::Text(parentPath), Bind::Text(name), Bind::Bool(isDir), Bind::I64(downloadAction), Bind::U64(compId),
         Bind::U64(revision), Bind::U64(clientReportedMtime), Bind::Bool(isOnVqr), Bind::TextOrNull(hashValue),
         Bind::Opt(fileSize), Bind::Folded(caseInsensitive_, parentCi), Bind::Folded(caseInsensitive_, nameCi)},
        false);
}

int SyncConfigDb::downloadChangeLog_get(DownloadChangeLogRow& out)
{
    // A row with either error count raised is left to the retry walks. download_succeeded is not
    // tested, so a row whose download is done but which is still queued is returned too.
    return syncdb::readFirst(
        db_, __func__, SELECT_DOWNLOAD "WHERE download_err_count=0 AND copyback_err_count=0 ORDER BY row_id LIMIT 1",
        {}, kDownloadReader, out);
}

int SyncConfigDb::downloadChangeLog_getAfterRowId(uint64_t rowId, DownloadChangeLogRow& out)
{
    // Lets a caller walk the queue without removing rows: with ids 3, 5 and 8 queued, passing 3
    // gives 5, passing 5 gives 8, and passing 8 finds nothing.
    return syncdb::readFirst(db_, __func__,
                             SELECT_DOWNLOAD
                             "WHERE row_id>? AND download_err_count=0 AND copyback_err_count=0 ORDER BY row_id LIMIT 1",
                             {Bind::U64(rowId)}, kDownloadReader, out);
}

int SyncConfigDb::downloadChangeLog_getState(const std::string& parentPath, const std::string& name,
                                             DownloadChangeLogRow& out)
{
    // Finds a pending change to the entry itself or to something inside it. The bench writes out
    // the case-sensitive form: for "Photos" and "dir3" it takes that row, rows whose parent is
    // "Photos/dir3", and parents from "Photos/dir3/" up to but not including "Photos/dir30". As
    // '0' follows '/' in ASCII, this covers deeper folders but not the sibling "dir30".
    syncdb::PendingStateQuery query(SELECT_DOWNLOAD, parentPath, name, caseInsensitive_);
    if (caseInsensitive_) {
        SYNCDB_LOG(LOG_LEVEL_DEBUG, __func__, "parent(%s), name(%s), full_path(%s), like_full_path(%s%%)",
                   query.parent.c_str(), query.name.c_str(), query.fullPath.c_str(), query.below.c_str());
    }
    // The statement is given pointers into query, so query must be declared first and outlive it.
    Statement stmt(db_, __func__, query.sql.c_str(), query.binds.data(), query.binds.size());
    return syncdb::readOne(stmt, kDownloadReader, out);
}

int SyncConfigDb::downloadChangeLog_setDownloadSuccess(uint64_t rowId)
{
    // Clearing the download error count brings a row that had failed before back into the normal
    // walk, provided its copyback count is 0 as well.
    return syncdb::write(db_, __func__,
                         "UPDATE download_change_log SET download_succeeded=1,download_err_count=0 WHERE row_id=?",
                         {Bind::U64(rowId)}, true);
}

int SyncConfigDb::downloadChangeLog_remove(uint64_t rowId)
{
    return syncdb::write(db_, __func__, "DELETE FROM download_change_log WHERE row_id=?", {Bind::U64(rowId)}, true);
}

int SyncConfigDb::downloadChangeLog_remove(const std::string& parentPath, const std::string& name)
{
    // Holds two forms of the statement, and caseInsensitive_ decides which names are compared.
    // Several rows may match, as the log allows duplicates.
    static const char* const kForms[2] = BY_KEY("DELETE FROM download_change_log WHERE ");
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name, {});
    if (caseInsensitive_) {
        SYNCDB_LOG(LOG_LEVEL_DEBUG, __func__, "parent(%s), name(%s)", k.parent.c_str(), k.entry.c_str());
    }
    return k.stmt.write(true);
}

int SyncConfigDb::downloadChangeLog_getRowCount(uint64_t& count)
{
    count = 0;
    // Counts the failed rows along with the fresh ones.
    return syncdb::value(db_, __func__, "SELECT COUNT(*) FROM download_change_log", false, count);
}

int SyncConfigDb::downloadChangeLog_getMaxRowId(uint64_t& maxRowId)
{
    maxRowId = 0;
    // MAX over an empty table gives one row holding NULL, where COUNT gives 0, which is why this
    // call differs from the count in its flag. The id found serves as the upper bound of a retry
    // pass.
    return syncdb::value(db_, __func__, "SELECT MAX(row_id) FROM download_change_log", true, maxRowId);
}

// The download and the copyback of a row fail apart, each counted in its own
// column and retried by its own walks.
int SyncConfigDb::downloadChangeLog_incErrDownload(uint64_t rowId)
{
    // The row changes its id: with rows 1, 2 and 3, a failure of row 1 makes it row 4 with a count
    // of 1. The caller's old id then names nothing, so a later update or removal must use the id
    // of a newly read row.
    return syncdb::write(db_, __func__, REQUEUE_FAILED("download_change_log", "download_err_count"), {Bind::U64(rowId)},
                         true);
}

// Take maxRowId once, before the pass begins. Reading it again after each failure would let
// requeued rows back into the same pass without end.
int SyncConfigDb::downloadChangeLog_getErrDownload(uint64_t maxRowId, DownloadChangeLogRow& out)
{
    return syncdb::readFirst(db_, __func__, FIRST_FAILED(SELECT_DOWNLOAD, "download_err_count"), {Bind::U64(maxRowId)},
                             kDownloadReader, out);
}

int SyncConfigDb::downloadChangeLog_getErrDownloadAfterRowId(uint64_t afterRowId, uint64_t maxRowId,
                                                             DownloadChangeLogRow& out)
{
    return syncdb::readFirst(db_, __func__, FIRST_FAILED_AFTER(SELECT_DOWNLOAD, "download_err_count"),
                             {Bind::U64(afterRowId), Bind::U64(maxRowId)}, kDownloadReader, out);
}

int SyncConfigDb::downloadChangeLog_incErrCopyback(uint64_t rowId)
{
    // The download count stays as it is, so the row shows up in the copyback retries and not in
    // the download ones. It also leaves the normal walk, which wants both counts at 0.
    return syncdb::write(db_, __func__, REQUEUE_FAILED("download_change_log", "copyback_err_count"), {Bind::U64(rowId)},
                         true);
}

int SyncConfigDb::downloadChangeLog_getErrCopyback(uint64_t maxRowId, DownloadChangeLogRow& out)
{
    return syncdb::readFirst(db_, __func__, FIRST_FAILED(SELECT_DOWNLOAD, "copyback_err_count"), {Bind::U64(maxRowId)},
                             kDownloadReader, out);
}

int SyncConfigDb::downloadChangeLog_getErrCopybackAfterRowId(uint64_t afterRowId, uint64_t maxRowId,
                                                             DownloadChangeLogRow& out)
{
    return syncdb::readFirst(db_, __func__, FIRST_FAILED_AFTER(SELECT_DOWNLOAD, "copyback_err_count"),
                             {Bind::U64(afterRowId), Bind::U64(maxRowId)}, kDownloadReader, out);
}

// ---- upload_change_log ---------------------------------------------------------

namespace {

// The statement of a filtered walk: the walk's own condition, then the
// filter's.
const char* uploadWalk(bool errors, UploadChangeLogFilter filter)
{
// The row limit and the order are the same for every walk, so the lowest matching id comes first
// whatever the filter.
#define UPLOAD_WALK(where, tail) SELECT_UPLOAD where tail " ORDER BY row_id LIMIT 1"
// The filter's value is the index into these four, so their order must match the enum from
// UPLOAD_FILTER_ALL to UPLOAD_FILTER_DELETE_DIRS. In turn they take everything, actions 1 and 2,
// action 3 on files, and action 3 on directories.
#define UPLOAD_WALKS(where)                                                                                            \
    {                                                                                                                  \
        UPLOAD_WALK(where, ""), UPLOAD_WALK(where, " AND (upload_action=1 OR upload_action=2)"),                       \
            UPLOAD_WALK(where, " AND upload_action=3 AND is_dir=0"),                                                   \
            UPLOAD_WALK(where, " AND upload_action=3 AND is_dir!=0")                                                   \
    }
    // This set has one parameter and the error set has two, so the bindings of each caller must
    // fit the value it passes for errors.
    static const char* const kPlain[] = UPLOAD_WALKS("WHERE row_id>? AND upload_err_count=0");
    static const char* const kErrors[] = UPLOAD_WALKS("WHERE row_id>? AND row_id<=? AND upload_err_count!=0");
#undef UPLOAD_WALKS
#undef UPLOAD_WALK
    // Checked before the arrays are indexed, as a value outside the enum would read past them.
    if (filter < UPLOAD_FILTER_ALL || filter > UPLOAD_FILTER_DELETE_DIRS) {
        FAILED_ASSERT("unknown upload change log filter %d", (int)filter);
    }
    return errors ? kErrors[filter] : kPlain[filter];
}

} // namespace

int SyncConfigDb::uploadChangeLog_add(const std::string& parentPath, const std::string& name, bool isDir,
                                      int64_t uploadAction, std::optional<uint64_t> compId,
                                      std::optional<uint64_t> revision, const std::string& hashValue,
                                      std::optional<uint64_t> fileSize)
{
    const std::string parentCi = fold(parentPath);
    const std::string nameCi = fold(name);
    // Absent optionals, an empty hash and unfolded names are stored as NULL; the bench relies on
    // this when it compares its rows with ones inserted as NULL by hand. As in the download log, a
    // repeated name makes a second row.
    return syncdb::write(
        db_, __func__,
        "INSERT INTO upload_change_log (parent_path,name,is_dir,upload_action,comp_id,revision,hash_value,"
        "file_size,parent_path_ci,name_ci,upload_err_count) VALUES (?,?,?,?,?,?,?,?,?,?,0)",
        {Bind::Text(parentPath), Bind::Text(name), Bind::Bool(isDir), Bind::I64(uploadAction), Bind::Opt(compId),
         Bind::Opt(revision), Bind::TextOrNull(hashValue), Bind::Opt(fileSize),
         Bind::Folded(caseInsensitive_, parentCi), Bind::Folded(caseInsensitive_, nameCi)},
        false);
}

int SyncConfigDb::uploadChangeLog_get(UploadChangeLogRow& out)
{
    return syncdb::readFirst(db_, __func__, SELECT_UPLOAD "WHERE upload_err_count=0 ORDER BY row_id LIMIT 1", {},
                             kUploadReader, out);
}

int SyncConfigDb::uploadChangeLog_getAfterRowId(uint64_t afterRowId, UploadChangeLogFilter filter,
                                                UploadChangeLogRow& out)
{
    // The filter is applied in the query, so rows of other kinds are stepped over: if row 5 is a
    // file deletion and row 6 a directory deletion, the directory filter after 4 gives 6.
    return syncdb::readFirst(db_, __func__, uploadWalk(false, filter), {Bind::U64(afterRowId)}, kUploadReader, out);
}

int SyncConfigDb::uploadChangeLog_getState(const std::string& parentPath, const std::string& name,
                                           UploadChangeLogRow& out)
{
    // The same look-up as for downloads, on the upload log. Among several matches the lowest
    // parent_path wins, which puts the entry's own row ahead of rows inside it.
    syncdb::PendingStateQuery query(SELECT_UPLOAD, parentPath, name, caseInsensitive_);
    Statement stmt(db_, __func__, query.sql.c_str(), query.binds.data(), query.binds.size());
    return syncdb::readOne(stmt, kUploadReader, out);
}

int SyncConfigDb::uploadChangeLog_remove(uint64_t rowId)
{
    SYNCDB_LOG(LOG_LEVEL_DEBUG, __func__, "Row %llu", (unsigned long long)rowId);
    return syncdb::write(db_, __func__, "DELETE FROM upload_change_log WHERE row_id=?", {Bind::U64(rowId)}, true);
}

int SyncConfigDb::uploadChangeLog_remove(const std::string& parentPath, const std::string& name)
{
    SYNCDB_LOG(LOG_LEVEL_DEBUG, __func__, "(%s,%s)", parentPath.c_str(), name.c_str());
    static const char* const kForms[2] = BY_KEY("DELETE FROM upload_change_log WHERE ");
    // Picks the statement form and its names by case sensitivity, as the removal from the download
    // log does.
    syncdb::KeyedStatement k(db_, __func__, kForms, caseInsensitive_, parentPath, name, {});
    return k.stmt.write(true);
}

int SyncConfigDb::uploadChangeLog_clear()
{
    SYNCDB_LOG(LOG_LEVEL_DEBUG, __func__, "start");
    // Takes failed rows as well. AUTOINCREMENT does not hand out old ids again, so rows added
    // later still lie after the position of a walk begun before the clearing.
    return syncdb::write(db_, __func__, "DELETE FROM upload_change_log", {}, false);
}

int SyncConfigDb::uploadChangeLog_getRowCount(uint64_t& count)
{
    count = 0;
    return syncdb::value(db_, __func__, "SELECT COUNT(*) FROM upload_change_log", false, count);
}

int SyncConfigDb::uploadChangeLog_getMaxRowId(uint64_t& maxRowId)
{
    maxRowId = 0;
    // NULL from an empty log is expected here too, as for the download log.
    return syncdb::value(db_, __func__, "SELECT MAX(row_id) FROM upload_change_log", true, maxRowId);
}

int SyncConfigDb::uploadChangeLog_incErr(uint64_t rowId)
{
    SYNCDB_LOG(LOG_LEVEL_DEBUG, __func__, "Row %llu", (unsigned long long)rowId);
    // Moves the row behind all others under a new id, so rowId is no longer valid afterwards. The
    // raised count hides it from uploadChangeLog_get() and the plain walk.
    return syncdb::write(db_, __func__, REQUEUE_FAILED("upload_change_log", "upload_err_count"), {Bind::U64(rowId)},
                         true);
}

// Starts a retry pass over failed rows of every kind; the walk after a row is the one that takes a
// filter.
int SyncConfigDb::uploadChangeLog_getErr(uint64_t maxRowId, UploadChangeLogRow& out)
{
    return syncdb::readFirst(db_, __func__, FIRST_FAILED(SELECT_UPLOAD, "upload_err_count"), {Bind::U64(maxRowId)},
                             "changeLog_out", out);
}

int SyncConfigDb::uploadChangeLog_getErrAfterRowId(uint64_t afterRowId, uint64_t maxRowId, UploadChangeLogFilter filter,
                                                   UploadChangeLogRow& out)
{
    // The ids are bound in the order of the two parameters in the error set: the row to continue
    // after, then the bound. Swapped, they would give an empty range, and the pass would end at
    // once.
    return syncdb::readFirst(db_, __func__, uploadWalk(true, filter), {Bind::U64(afterRowId), Bind::U64(maxRowId)},
                             kUploadReader, out);
}
