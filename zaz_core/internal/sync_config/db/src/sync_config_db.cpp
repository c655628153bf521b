// Naming, opening, creation and migration of the sync state database, its
// transactions and the admin row.
#include "sync_config_db.h"

#include <cinttypes>
#include <cstdio>

#include "ccd_error.h"
#include "db_utils.h"
#include "file_utils.h"
#include "sync_config_db_sql.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

using syncdb::Bind;
using syncdb::Statement;

namespace {

// The tables of the current schema, made where missing; the admin row starts
// at the current version. Files of versions 2 and 3 have tables without the
// folded name columns, so the indexes on those columns are not made here but
// by the migration to version 5 and by ensureIndexes() once the file is
// there.
const char* const kCreationScript =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS admin ("
    "row_id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,device_id INTEGER,user_id INTEGER,"
    "dataset_id INTEGER,sync_config_id TEXT,sync_type INTEGER,one_way_initial_scan INTEGER,"
    "last_opened_timestamp INTEGER,migrate_from_sync_type INTEGER);"
    "INSERT OR IGNORE INTO admin (row_id,schema_version) VALUES (1,5);"
    "CREATE TABLE IF NOT EXISTS need_download_scan ("
    "row_id INTEGER PRIMARY KEY AUTOINCREMENT,dir_path TEXT NOT NULL,comp_id INTEGER NOT NULL,"
    "err_count INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS download_change_log ("
    "row_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_path TEXT NOT NULL,name TEXT NOT NULL,is_dir INTEGER NOT NULL,"
    "download_action INTEGER NOT NULL,comp_id INTEGER NOT NULL,revision INTEGER NOT NULL,"
    "client_reported_mtime INTEGER NOT NULL,is_on_vqr INTEGER NOT NULL,hash_value TEXT,file_size INTEGER,"
    "parent_path_ci TEXT,name_ci TEXT,download_err_count INTEGER NOT NULL,download_succeeded INTEGER NOT NULL,"
    "copyback_err_count INTEGER NOT NULL,archive_off_err_count INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS upload_change_log ("
    "row_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_path TEXT NOT NULL,name TEXT NOT NULL,is_dir INTEGER NOT NULL,"
    "upload_action INTEGER NOT NULL,comp_id INTEGER,revision INTEGER,hash_value TEXT,file_size INTEGER,"
    "parent_path_ci TEXT,name_ci TEXT,upload_err_count INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_history_tree ("
    "parent_path TEXT NOT NULL,name TEXT NOT NULL,is_dir INTEGER NOT NULL,comp_id INTEGER,revision INTEGER,"
    "local_mtime INTEGER,last_seen_in_version INTEGER,version_scanned INTEGER,is_on_vqr INTEGER NOT NULL,"
    "hash_value TEXT,file_size INTEGER,parent_path_ci TEXT,name_ci TEXT,PRIMARY KEY(parent_path,name));"
    "CREATE TABLE IF NOT EXISTS deferred_upload_job_set ("
    "row_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_path TEXT NOT NULL,name TEXT NOT NULL,"
    "last_synced_parent_comp_id INTEGER NOT NULL,last_synced_comp_id INTEGER,last_synced_revision_id INTEGER,"
    "local_mtime INTEGER NOT NULL,error_count INTEGER NOT NULL,next_error_retry_time INTEGER,error_reason INTEGER,"
    "parent_path_ci TEXT,name_ci TEXT,UNIQUE(parent_path,name));"
    "CREATE TABLE IF NOT EXISTS asd_staging_area_cleanup ("
    "row_id INTEGER PRIMARY KEY AUTOINCREMENT,access_url TEXT NOT NULL,filename TEXT NOT NULL,"
    "cleanup_time INTEGER NOT NULL);"
    "COMMIT;";

// Both this text and the next one run from the migration to version 5 and again from kIndexes. IF
// NOT EXISTS makes the second run harmless: a version 4 file meets each of them twice within one
// open.
const char* const SQL_ADD_CI_INDEX_TO_SYNC_HISTORY_TREE =
    "CREATE INDEX IF NOT EXISTS i_sync_history_tree_parent_path_ci_name_ci ON sync_history_tree "
    "(parent_path_ci, name_ci);";
const char* const SQL_ADD_CI_INDEX_TO_DEFERRED_UPLOAD_JOB_SET =
    "CREATE INDEX IF NOT EXISTS i_deferred_upload_job_set_parent_path_ci_name_ci ON deferred_upload_job_set "
    "(parent_path_ci, name_ci);";

// Every read-write open makes sure of these (none changes the schema
// version): the two folded-name indexes of the schema, and the indexes
// behind the change logs' removals by name (each queued decision starts with
// one, a scan without them makes a full pass quadratic) and the history
// tree's look-up by component id.
const char* const kIndexes[] = {
    SQL_ADD_CI_INDEX_TO_SYNC_HISTORY_TREE,
    SQL_ADD_CI_INDEX_TO_DEFERRED_UPLOAD_JOB_SET,
    "CREATE INDEX IF NOT EXISTS i_download_change_log_parent_path_name ON download_change_log (parent_path, name);",
    "CREATE INDEX IF NOT EXISTS i_download_change_log_parent_path_ci_name_ci ON download_change_log "
    "(parent_path_ci, name_ci);",
    "CREATE INDEX IF NOT EXISTS i_upload_change_log_parent_path_name ON upload_change_log (parent_path, name);",
    "CREATE INDEX IF NOT EXISTS i_upload_change_log_parent_path_ci_name_ci ON upload_change_log "
    "(parent_path_ci, name_ci);",
    "CREATE INDEX IF NOT EXISTS i_sync_history_tree_comp_id ON sync_history_tree (comp_id);",
};

// One column a migration adds; label is what its failure is logged as.
struct AddedColumn {
    const char* table;
    const char* column;
    // One of the DB_UTIL_COLUMN_ constants, handed to dbUtil_addColumn() as it is.
    int type;
    // The text may carry a constraint after the value, as "1 NOT NULL" does. SQLite refuses to add
    // a NOT NULL column without a non-null default, since the rows already there need a value.
    const char* defaultValue; // null: no default
    const char* label;
};

// The download log and the history tree gain is_on_vqr with 1 for the rows they already hold. The
// admin column has no default, so it reads as NULL until admin_set() or admin_set_sync_type()
// fills it.
const AddedColumn kV2ToV3Columns[] = {
    {"admin", "migrate_from_sync_type", DB_UTIL_COLUMN_INTEGER, nullptr, "AddColumn(admin, migrate_from_sync_type)"},
    {"download_change_log", "archive_off_err_count", DB_UTIL_COLUMN_INTEGER, "0",
     "AddColumn(download_change_log,archive_off_err_count)"},
    {"download_change_log", "is_on_vqr", DB_UTIL_COLUMN_INTEGER, "1 NOT NULL",
     "AddColumn(download_change_log,is_on_vqr)"},
    {"sync_history_tree", "is_on_vqr", DB_UTIL_COLUMN_INTEGER, "1 NOT NULL", "AddColumn(sync_history_tree,is_on_vqr)"},
};

// The label is joined from the arguments at compile time, so table and column must be string
// literals.
#define V3_TO_V4_COLUMN(table, column, type)                                                                           \
    {                                                                                                                  \
        table, column, type, nullptr, "AddColumn(" table "," column ")"                                                \
    }
// None of these has a default, so rows from before the migration hold NULL in them. The row
// readers allow for that with exists flags, and with textOrEmpty for the hash.
// deferred_upload_job_set takes just the two folded names, as it has no hash or size column in the
// current schema either.
const AddedColumn kV3ToV4Columns[] = {
    V3_TO_V4_COLUMN("sync_history_tree", "hash_value", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("download_change_log", "hash_value", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("upload_change_log", "hash_value", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("sync_history_tree", "file_size", DB_UTIL_COLUMN_INTEGER),
    V3_TO_V4_COLUMN("download_change_log", "file_size", DB_UTIL_COLUMN_INTEGER),
    V3_TO_V4_COLUMN("upload_change_log", "file_size", DB_UTIL_COLUMN_INTEGER),
    V3_TO_V4_COLUMN("sync_history_tree", "parent_path_ci", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("download_change_log", "parent_path_ci", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("upload_change_log", "parent_path_ci", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("deferred_upload_job_set", "parent_path_ci", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("sync_history_tree", "name_ci", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("download_change_log", "name_ci", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("upload_change_log", "name_ci", DB_UTIL_COLUMN_TEXT),
    V3_TO_V4_COLUMN("deferred_upload_job_set", "name_ci", DB_UTIL_COLUMN_TEXT),
};
#undef V3_TO_V4_COLUMN

// Adds the columns in order, stopping at the first failure.
int addColumns(sqlite3* db, const AddedColumn* columns, size_t count, const char* op)
{
    // Columns added before a failure are not taken back here. ALTER TABLE is transactional in
    // SQLite, so the rollback in openDbHelper() removes them.
    for (size_t i = 0; i < count; i++) {
        const AddedColumn& c = columns[i];
        std::string error;
        // The flag says whether there is a default. The empty string stands in for a null one, so
        // no null pointer is passed as text.
        int rc = dbUtil_addColumn(db, c.table, c.column, c.type, c.defaultValue != nullptr ? 1 : 0,
                                  c.defaultValue != nullptr ? c.defaultValue : "", error);
        if (rc != 0) {
            SYNCDB_LOG(LOG_LEVEL_ERROR, op, "%s:%d, %s", c.label, rc, error.c_str());
            // The code goes back with its sign unchanged; the migrations negate it.
            return rc;
        }
    }
    return 0;
}

// The schema version as a file holds it, read without logging: false when
// the file has no admin row to read yet (a new or empty file).
bool peekSchemaVersion(sqlite3* db, int64_t& version)
{
    // Stays null when the prepare fails, and sqlite3_finalize() accepts null, so one exit path
    // serves every outcome.
    sqlite3_stmt* stmt = nullptr;
    bool found = false;
    // The order of the tests matters: a file without an admin table fails at the prepare, one
    // without the row at the step, and the column may be read only once a row is there. The type
    // test also turns away a value that is not an integer. In all these cases version is left as
    // the caller set it.
    if (sqlite3_prepare_v2(db, "SELECT schema_version FROM admin WHERE row_id=1", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER) {
        version = sqlite3_column_int64(stmt, 0);
        found = true;
    }
    // Ends the read before the creation script begins its own transaction on the same handle.
    sqlite3_finalize(stmt);
    return found;
}

// Migrations run inside the open's transaction.
void assertInTransaction(sqlite3* db)
{
    // SQLite reports autocommit as 0 between BEGIN and COMMIT. Outside a transaction each added
    // column would be committed on its own, and a failure half way would leave new columns in a
    // file still marked with the old version.
    if (sqlite3_get_autocommit(db) != 0) {
        FAILED_ASSERT("sqlite3_get_autocommit(m_db) == 0");
    }
}

} // namespace

namespace syncdb {

// "row_id,schema_version,device_id,user_id,dataset_id,sync_config_id,sync_type,
// last_opened_timestamp,migrate_from_sync_type"
bool readRow(Columns& c, AdminRow& row)
{
    // The reads go by position, so this chain, the SELECT in admin_get() and the order of its
    // columns must change together. The two columns read without an exists flag are the primary
    // key and the one declared NOT NULL.
    return c.u64(row.row_id)
        .u64(row.schema_version)
        .u64(row.device_id, row.device_id_exists)
        .u64(row.user_id, row.user_id_exists)
        .u64(row.dataset_id, row.dataset_id_exists)
        .text(row.sync_config_id, row.sync_config_id_exists)
        .u64(row.sync_type, row.sync_type_exists)
        .u64(row.last_opened_timestamp, row.last_opened_timestamp_exists)
        .u64(row.migrate_from_sync_type, row.migrate_from_sync_type_exists)
        .ok();
}

} // namespace syncdb

// ---- naming and lifetime ---------------------------------------------------

SyncConfigDb::SyncConfigDb(const std::string& dir, uint32_t syncDbFamily, uint64_t userId, uint64_t datasetId,
                           const std::string& syncConfigId, bool caseInsensitive)
    : dir_(Util_RemoveTrailingSlashes(dir)), caseInsensitive_(caseInsensitive)
{
    // Room for the longest numbers: 10 digits for the family, 20 for each 64-bit id, three dashes
    // and the terminator make 54 bytes. The config id is appended as a string afterwards, so its
    // length is not bound by this buffer.
    char prefix[80];
    snprintf(prefix, sizeof(prefix), "%u-%" PRIu64 "-%" PRIu64 "-", syncDbFamily, userId, datasetId);
    // Family 1, user 5, dataset 7 and config id "1" give "1-5-7-1.db". Changing this format would
    // make existing databases look missing.
    fileName_ = prefix + syncConfigId + ".db";
    Util_AppendToPath(dir_, fileName_, path_);
}

// A destructor cannot return the code, so a failed close is logged here. After an explicit
// closeDb() this does nothing. SQLite rolls back a transaction still open when the handle closes.
SyncConfigDb::~SyncConfigDb()
{
    int rc = closeDb();
    if (rc != 0) {
        LOG_ERROR("Failed to close Db (%s,%s):%d", dir_.c_str(), fileName_.c_str(), rc);
    }
}

// Gives an empty string when names are case-sensitive. Callers hand caseInsensitive_ to
// Bind::Folded beside the result, because an empty result alone could also come from an empty
// parent path. Without folding the column is stored as NULL.
std::string SyncConfigDb::fold(const std::string& text) const
{
    std::string out;
    if (caseInsensitive_) {
        Util_UTF8CaseFold(text.c_str(), out);
    }
    return out;
}

// ---- opening -----------------------------------------------------------------

int SyncConfigDb::privOpenDb(bool allowCreate, bool& initialScan)
{
    // Only an open that may create touches the directory; the other opens leave the file system as
    // they find it.
    if (allowCreate) {
        int rc = Util_CreatePathEx(dir_.c_str(), 1, 1);
        if (rc != 0) {
            LOG_ERROR("Failed to create directory %s:%d", dir_.c_str(), rc);
            return rc;
        }
        // A failure here is logged and passed over, as the directory itself already exists by now.
        rc = VPLFile_SetAttribute(dir_.c_str(), 2, 15);
        if (rc != 0) {
            LOG_WARN("Failed to set attributes to the path %s, error %d.", dir_.c_str(), rc);
        }
    }

    VPLFS_stat__t st;
    // False for a missing path and also for one that is something else, such as a directory. The
    // result is kept because it decides the error code after a failed open further down.
    const bool regularFile = VPLFS_Stat(path_.c_str(), &st) == 0 && st.type == VPLFS_TYPE_FILE;
    if (!regularFile) {
        LOG_INFO("Initial scan set");
        // Raised before the open is tried and not lowered anywhere, so the caller learns of it
        // even if a later step fails.
        initialScan = true;
        // The state of a user's folders is the user's alone: the file is
        // made owner-only before SQLite makes it (its -wal and -shm files
        // take the same mode).
        if (allowCreate) {
            // A file of no bytes is a valid new database to SQLite, which then fills it in. An
            // invalid handle is passed over here: the open below runs into the same obstacle and
            // reports it.
            VPLFile_handle_t h =
                VPLFile_Open(path_.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
            if (VPLFile_IsValidHandle(h)) {
                VPLFile_Close(h);
            }
        }
    }

    int rc = Util_OpenDbHandle(path_, 1, allowCreate ? 1 : 0, &db_);
    if (rc != 0) {
        LOG_ERROR("Failed to Util_OpenDbHandle(%s):%d", path_.c_str(), rc);
        // A non-null db_ is what marks the object as open, so it must be null after a failure for
        // a later open to try again.
        db_ = nullptr;
        // Missing is told apart from unreadable: with creation forbidden and no regular file at
        // the path the caller gets the first code, while a file that exists but cannot be opened
        // gives the second.
        if (rc == SQLITE_CANTOPEN && !allowCreate && !regularFile) {
            return CCD_ERROR_SYNC_DB_MISSING;
        }
        return CCD_ERROR_SYNC_DB_CANNOT_OPEN;
    }

    if (allowCreate) {
        // A file of a version this engine does not migrate is refused by
        // the caller; the script must not add today's tables to it first.
        int64_t stored = 0;
        // Returning 0 here is not acceptance. openDbHelper() reads the version again, and
        // migrateToTarget() refuses version 1 as a mismatch and version 6 as a future schema. When
        // no version can be read the script runs and makes the file a current one.
        if (peekSchemaVersion(db_, stored) && (stored < 2 || stored > TARGET_SCHEMA_VERSION)) {
            return 0;
        }
        return runCreationScript();
    }
    return 0;
}

// Runs on every creating open, also on complete files. IF NOT EXISTS keeps existing tables as they
// are, and INSERT OR IGNORE keeps the existing admin row, so a version 3 file still says 3
// afterwards and goes on to be migrated.
int SyncConfigDb::runCreationScript()
{
    char* error = nullptr;
    int rc = sqlite3_exec(db_, kCreationScript, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to test/create tables: %d, %s", rc, error != nullptr ? error : "");
        // The message is allocated by SQLite and must go back through sqlite3_free(), which
        // accepts null.
        sqlite3_free(error);
        // A script that stopped half way leaves its transaction open.
        if (sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        // The handle stays open here; openDbHelper() closes it on this error.
        return CCD_ERROR_SYNC_DB_CANNOT_OPEN;
    }
    return 0;
}

// The common path of the read-write opens: open or create the file, read its version, bring it to
// the target or insist on it, make the indexes, then read the admin row back. On any failure the
// handle is closed again, so callers see either an open current database or a closed object.
int SyncConfigDb::openDbHelper(bool allowCreate, bool* initialScan)
{
    // A handle that is already open is kept in whatever mode it was opened, and initialScan is not
    // written.
    if (db_ != nullptr) {
        return 0;
    }
    bool scan = false;
    int rv = privOpenDb(allowCreate, scan);
    // Written only when true, so the caller must start it at false. It is passed on before rv is
    // looked at, hence also for an open that fails.
    if (initialScan != nullptr && scan) {
        *initialScan = true;
    }
    // The result of the close is dropped so that the first error is the one returned. If the file
    // was not opened at all, closeDb() returns at once.
    auto fail = [this](int code) {
        closeDb();
        return code;
    };
    if (rv != 0) {
        return fail(rv);
    }

    uint64_t version = 0;
    rv = admin_get_schema_version(version);
    if (rv != 0) {
        LOG_ERROR("admin_get_schema_version(%s):%d", path_.c_str(), rv);
        return fail(rv);
    }

    if (!allowCreate) {
        // Without permission to create, an older file is refused too, not migrated: version 4
        // fails here just as version 6 does.
        if (version != TARGET_SCHEMA_VERSION) {
            LOG_ERROR("dbSchema(%s) version mismatch:%llu!=target(%d)", path_.c_str(), (unsigned long long)version,
                      TARGET_SCHEMA_VERSION);
            return fail(CCD_ERROR_SYNC_DB_SCHEMA_MISMATCH);
        }
        rv = ensureIndexes();
        if (rv != 0) {
            return fail(CCD_ERROR_SYNC_DB_CANNOT_OPEN);
        }
    } else {
        // BEGIN IMMEDIATE takes the write lock now, so another writer makes the open fail here and
        // not in the middle of a migration.
        rv = beginTransaction();
        if (rv != 0) {
            LOG_ERROR("beginTransaction:%d", rv);
            return fail(rv);
        }
        // Migration steps, indexes and version updates share one transaction. If the process stops
        // before the commit, the file keeps its old version and old tables, and the next open
        // starts over.
        rv = migrateToTarget(version);
        if (rv == 0) {
            // Must follow the migration: the indexes on parent_path_ci and name_ci need columns
            // that version 2 and 3 files gain on the way to version 4.
            rv = ensureIndexes();
        }
        if (rv == 0) {
            rv = commitTransaction();
            if (rv != 0) {
                LOG_ERROR("commitTransaction:%d", rv);
            }
        }
        if (rv != 0) {
            // Also reached when the commit itself failed, since SQLite can leave the transaction
            // open then, for example when the file is busy. A failed rollback is logged, but the
            // earlier code is the one returned.
            int rrc = rollbackTransaction();
            if (rrc != 0) {
                LOG_ERROR("rollbackTransaction:%d", rrc);
            }
            return fail(rv);
        }
    }

    AdminRow admin;
    rv = admin_get(admin);
    if (rv != 0) {
        LOG_ERROR("Failed to get admin info:%d", rv);
        return fail(CCD_ERROR_SYNC_DB_CANNOT_OPEN);
    }
    // A missing sync type is logged as 9999 and so stands apart from a stored 0; the other missing
    // numbers are logged as 0.
    LOG_INFO("Opened Db:%s - version:%llu deviceId:%llu user_id:%llu dataset_id:%llu synctype:%llu syncId:%s "
             "lastOpenedTime:%llu",
             path_.c_str(), (unsigned long long)admin.schema_version,
             (unsigned long long)(admin.device_id_exists ? admin.device_id : 0),
             (unsigned long long)(admin.user_id_exists ? admin.user_id : 0),
             (unsigned long long)(admin.dataset_id_exists ? admin.dataset_id : 0),
             (unsigned long long)(admin.sync_type_exists ? admin.sync_type : 9999),
             admin.sync_config_id_exists ? admin.sync_config_id.c_str() : "",
             (unsigned long long)(admin.last_opened_timestamp_exists ? admin.last_opened_timestamp : 0));
    // Both branches above should end at the target version, so a difference in the row read back
    // means a migration step did not write its version.
    if (admin.schema_version != (uint64_t)TARGET_SCHEMA_VERSION) {
        FAILED_ASSERT("<adminInfo_out.schema_version> (%llu) == <((u64)TARGET_SCHEMA_VERSION)> (%llu)",
                      (unsigned long long)admin.schema_version, (unsigned long long)TARGET_SCHEMA_VERSION);
    }
    return 0;
}

int SyncConfigDb::migrateToTarget(uint64_t version)
{
    // Tested first, because a newer file would skip the loop below and pass as migrated.
    if (version > TARGET_SCHEMA_VERSION) {
        LOG_ERROR("Existing DB is future schema version %llu > curr(%d)", (unsigned long long)version,
                  TARGET_SCHEMA_VERSION);
        return CCD_ERROR_SYNC_DB_FUTURE_SCHEMA;
    }
    if (version < 2) {
        LOG_ERROR("Previous DB schema version %llu < curr(%d). Upgrade not supported.", (unsigned long long)version,
                  TARGET_SCHEMA_VERSION);
        return CCD_ERROR_SYNC_DB_SCHEMA_MISMATCH;
    }
    // Each step raises the version by one and stores it. A version 3 file runs the steps from 3
    // and from 4; a version 5 file runs none.
    for (uint64_t from = version; from < TARGET_SCHEMA_VERSION; from++) {
        LOG_INFO("Migrating SyncConfigDb(%s) from v%d to v%d", path_.c_str(), (int)from, (int)from + 1);
        // The last arm takes whatever is left, which is 4 alone while the target is 5. A higher
        // target needs an arm of its own here, or the step from 4 would run again for 5.
        int rv = from == 2   ? migrate_schema_v2_to_v3()
                 : from == 3 ? migrate_schema_v3_to_v4()
                             : migrate_schema_v4_to_v5();
        if (rv != 0) {
            LOG_ERROR("migrate_schema_v%d_to_v%d(%s):%d", (int)from, (int)from + 1, path_.c_str(), rv);
            return rv;
        }
    }
    return 0;
}

// Returns the SQLite code negated, so SQLITE_BUSY (5) comes back as -5. sqlite3_exec() stops at
// the first failing statement, and undoing earlier ones is left to the caller's transaction.
int SyncConfigDb::execScript(const char* what, const char* sql)
{
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        SYNCDB_LOG(LOG_LEVEL_ERROR, what, "%s:%d, %s", what, rc, error != nullptr ? error : "");
        sqlite3_free(error);
        return -rc;
    }
    return 0;
}

int SyncConfigDb::migrate_schema_v2_to_v3()
{
    assertInTransaction(db_);
    int rc = addColumns(db_, kV2ToV3Columns, sizeof(kV2ToV3Columns) / sizeof(kV2ToV3Columns[0]), __func__);
    if (rc != 0) {
        return -rc;
    }
    // The version is written last, after all the columns are in. The next step relies on it, and
    // so does the check after the open.
    return execScript("SQL_MIGRATE_V2_TO_V3_step5", "UPDATE admin SET schema_version=3 WHERE row_id=1;");
}

int SyncConfigDb::migrate_schema_v3_to_v4()
{
    assertInTransaction(db_);
    int rc = addColumns(db_, kV3ToV4Columns, sizeof(kV3ToV4Columns) / sizeof(kV3ToV4Columns[0]), __func__);
    if (rc != 0) {
        return -rc;
    }
    return execScript("SQL_MIGRATE_V3_TO_V4_step_final", "UPDATE admin SET schema_version=4 WHERE row_id=1;");
}

// Adds no columns, just the two folded-name indexes, which is why it can run only after the step
// to version 4. Each part is skipped once one has failed, so the version is not raised without its
// indexes.
int SyncConfigDb::migrate_schema_v4_to_v5()
{
    assertInTransaction(db_);
    int rv = execScript("SQL_ADD_CI_INDEX_TO_SYNC_HISTORY_TREE", SQL_ADD_CI_INDEX_TO_SYNC_HISTORY_TREE);
    if (rv == 0) {
        rv = execScript("SQL_ADD_CI_INDEX_TO_DEFERRED_UPLOAD_JOB_SET", SQL_ADD_CI_INDEX_TO_DEFERRED_UPLOAD_JOB_SET);
    }
    if (rv == 0) {
        rv = execScript("SQL_MIGRATE_V4_TO_V5_step_final", "UPDATE admin SET schema_version=5 WHERE row_id=1;");
    }
    return rv;
}

// Running this on each read-write open lets an index be added to the list without a new schema
// version. Inside a creating open it is covered by the transaction there; openDbNoCreate() runs it
// without one, so each index is committed by itself.
int SyncConfigDb::ensureIndexes()
{
    for (const char* sql : kIndexes) {
        int rv = execScript("ensureIndexes", sql);
        if (rv != 0) {
            return rv;
        }
    }
    return 0;
}

int SyncConfigDb::openDbAllowCreate(bool& initialScan)
{
    return openDbHelper(true, &initialScan);
}

int SyncConfigDb::openDb()
{
    return openDbHelper(true, nullptr);
}

// Needs an existing file at exactly the target version, but still opens it for writing, as missing
// indexes are added.
int SyncConfigDb::openDbNoCreate()
{
    return openDbHelper(false, nullptr);
}

// Neither creates, migrates nor adds indexes, as it may not write. A version other than the target
// gives the general cannot-open code here, not the mismatch code of openDbNoCreate().
int SyncConfigDb::openDbReadOnly()
{
    if (db_ != nullptr) {
        LOG_WARN("read-only db(%s) already open", path_.c_str());
        return 0;
    }
    int rc = Util_OpenDbHandle(path_, 0, 0, &db_);
    if (rc != 0) {
        LOG_ERROR("Failed to Util_OpenDbHandle(%s):%d", path_.c_str(), rc);
        db_ = nullptr;
        return CCD_ERROR_SYNC_DB_CANNOT_OPEN;
    }
    uint64_t version = 0;
    int rv = admin_get_schema_version(version);
    if (rv != 0) {
        LOG_ERROR("Schema version read(%s):%d", path_.c_str(), rv);
        closeDb();
        return rv;
    }
    if (version != TARGET_SCHEMA_VERSION) {
        LOG_ERROR("schema version mismatch: %llu!=%llu", (unsigned long long)version,
                  (unsigned long long)TARGET_SCHEMA_VERSION);
        closeDb();
        return CCD_ERROR_SYNC_DB_CANNOT_OPEN;
    }
    return 0;
}

int SyncConfigDb::closeDb()
{
    if (db_ == nullptr) {
        return 0;
    }
    // Must come before the close: sqlite3_close() refuses with SQLITE_BUSY while a prepared
    // statement of the handle is not finalized.
    syncdb::forgetStatements(db_);
    int rc = sqlite3_close(db_);
    // Cleared whatever the close returned, so a second closeDb() gives 0 and a new open starts
    // afresh.
    db_ = nullptr;
    if (rc != SQLITE_OK) {
        LOG_ERROR("Close Db failed (%s, %s):%d", dir_.c_str(), fileName_.c_str(), rc);
        return -rc;
    }
    LOG_INFO("Closed Db:(%s,%s)", dir_.c_str(), fileName_.c_str());
    return 0;
}

// ---- transactions ------------------------------------------------------------

int SyncConfigDb::beginTransaction()
{
    // SQLite does not nest BEGIN, so a second call before a commit or rollback fails. Grouping
    // many changes in one transaction saves a commit for each.
    return syncdb::write(db_, __func__, "BEGIN IMMEDIATE", {}, false);
}

int SyncConfigDb::commitTransaction()
{
    return syncdb::write(db_, __func__, "COMMIT", {}, false);
}

int SyncConfigDb::rollbackTransaction()
{
    return syncdb::write(db_, __func__, "ROLLBACK", {}, false);
}

// ---- admin row ---------------------------------------------------------------

int SyncConfigDb::admin_get_schema_version(uint64_t& version)
{
    // Zeroed first, so a failed read leaves 0, which is below every supported version.
    version = 0;
    return syncdb::value(db_, __func__, "SELECT schema_version FROM admin WHERE row_id=1", false, version);
}

int SyncConfigDb::admin_get(AdminRow& out)
{
    return syncdb::readFirst(db_, __func__,
                             "SELECT row_id,schema_version,device_id,user_id,dataset_id,sync_config_id,sync_type,"
                             "last_opened_timestamp,migrate_from_sync_type FROM admin WHERE row_id=1",
                             {}, "admin_readRow", out);
}

// Replaces all seven values at once: an absent argument stores NULL and does not keep the old
// value. schema_version is left alone, as it belongs to the migrations.
int SyncConfigDb::admin_set(std::optional<uint64_t> deviceId, std::optional<uint64_t> userId,
                            std::optional<uint64_t> datasetId, const std::optional<std::string>& syncConfigId,
                            std::optional<uint64_t> lastOpenedTimestamp, std::optional<uint64_t> syncType,
                            std::optional<uint64_t> migrateFromSyncType)
{
    return syncdb::write(db_, __func__,
                         "UPDATE admin SET device_id=?,user_id=?,dataset_id=?,sync_config_id=?,last_opened_timestamp=?,"
                         "sync_type=?,migrate_from_sync_type=? WHERE row_id=1",
                         {Bind::Opt(deviceId), Bind::Opt(userId), Bind::Opt(datasetId),
                          syncConfigId ? Bind::Text(*syncConfigId) : Bind::Null(), Bind::Opt(lastOpenedTimestamp),
                          Bind::Opt(syncType), Bind::Opt(migrateFromSyncType)},
                         false);
}

// Unlike the form above, this leaves sync_type and migrate_from_sync_type as stored.
int SyncConfigDb::admin_set(uint64_t deviceId, uint64_t userId, uint64_t datasetId, const std::string& syncConfigId,
                            uint64_t lastOpenedTimestamp)
{
    return syncdb::write(db_, __func__,
                         "UPDATE admin SET device_id=?,user_id=?,dataset_id=?,sync_config_id=?,last_opened_timestamp=? "
                         "WHERE row_id=1",
                         {Bind::U64(deviceId), Bind::U64(userId), Bind::U64(datasetId), Bind::Text(syncConfigId),
                          Bind::U64(lastOpenedTimestamp)},
                         false);
}

// Leaving out migrateFromSyncType clears the stored one.
int SyncConfigDb::admin_set_sync_type(uint64_t syncType, std::optional<uint64_t> migrateFromSyncType)
{
    return syncdb::write(db_, __func__, "UPDATE admin SET sync_type=?,migrate_from_sync_type=? WHERE row_id=1",
                         {Bind::U64(syncType), Bind::Opt(migrateFromSyncType)}, false);
}
