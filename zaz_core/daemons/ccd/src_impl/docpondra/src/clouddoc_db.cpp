#include "clouddoc_db.h"

#include <atomic>

#include "ccd_error.h"
#include "db_utils.h"
#include "log.h"
#include "vpl_th.h"

const char* const kCloudDocSchemaScript =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS version (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO version VALUES (1, 0);"
    "INSERT OR IGNORE INTO version VALUES (2, 1);"
    "CREATE TABLE IF NOT EXISTS component (id INTEGER PRIMARY KEY, name TEXT NOT NULL, ctime INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, origin_dev INTEGER, cur_rev INTEGER NOT NULL, cksum INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS revision (compid INTEGER NOT NULL, rev INTEGER NOT NULL, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, update_dev INTEGER, hash TEXT, cksum TEXT, UNIQUE (compid), "
    "FOREIGN KEY (compid) REFERENCES component (id));"
    "CREATE INDEX IF NOT EXISTS i_rev_by_compid ON revision (compid);"
    "CREATE TABLE IF NOT EXISTS request (id INTEGER PRIMARY KEY AUTOINCREMENT, uid INTEGER NOT NULL, "
    "did INTEGER NOT NULL, type INTEGER NOT NULL, name TEXT, newname TEXT, mtime INTEGER, fpath TEXT, tpath TEXT, "
    "dloc TEXT, compid INTEGER, baserev INTEGER, docname TEXT,  conttype TEXT, retry INTEGER);"
    "CREATE TABLE IF NOT EXISTS sd_version (did INTEGER PRIMARY KEY NOT NULL UNIQUE, version INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sd_job (id INTEGER PRIMARY KEY AUTOINCREMENT, did INTEGER NOT NULL, docname TEXT, "
    "compid INTEGER NOT NULL, lpath TEXT NOT NULL, add_ts INTEGER NOT NULL, disp_ts INTEGER, dl_path TEXT, "
    "dl_try_ts INTEGER, dl_failed INTEGER DEFAULT 0, dl_done_ts INTEGER, dl_rev INTEGER, cb_try_ts INTEGER, "
    "cb_failed INTEGER DEFAULT 0, cb_done_ts INTEGER, UNIQUE (did, docname));"
    "COMMIT;";

namespace {

std::atomic<int> s_busyTimeoutMs{-1};

// A busy script is tried this many times in all, this far apart.
constexpr int kOpenAttempts = 5;
constexpr VPLTime__t kOpenRetryWaitUs = 100000;

// The request columns that newer schemas added, in the order they came.
const struct {
    const char* name;
    const char* type;
} kAddedColumns[] = {{"dloc", "TEXT"},    {"compid", "INTEGER"}, {"baserev", "INTEGER"},
                     {"docname", "TEXT"}, {"conttype", "TEXT"},  {"retry", "INTEGER"}};

constexpr uint64_t kRequestSchemaVersion = 1;

} // namespace

std::string CloudDoc_RerootTmpPath(const std::string& root, const std::string& stored)
{
    size_t at = stored.rfind("tmp/");
    return root + (at == std::string::npos ? stored : stored.substr(at));
}

void CloudDocDb::SetBusyTimeoutMs(int ms)
{
    s_busyTimeoutMs = ms;
}

CloudDocDb::~CloudDocDb()
{
    close();
}

int CloudDocDb::failure(const char* what, int rc)
{
    LOG_ERROR("%s: %d, %s", what, -rc, db_ ? sqlite3_errmsg(db_) : "");
    return -rc;
}

int CloudDocDb::exec(const char* sql)
{
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : -rc;
}

int CloudDocDb::open(const std::string& path)
{
    if (db_) {
        return 0;
    }
    for (int attempt = 0;; attempt++) {
        int rc = Util_OpenDbHandle(path, 1, 1, &db_);
        if (rc != 0) {
            LOG_ERROR("Util_OpenDbHandle(%s):%d", path.c_str(), rc);
            db_ = nullptr;
            return -rc;
        }
        if (s_busyTimeoutMs >= 0) {
            sqlite3_busy_timeout(db_, s_busyTimeoutMs);
        }
        rc = sqlite3_exec(db_, kCloudDocSchemaScript, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            break;
        }
        if (rc != SQLITE_BUSY) {
            LOG_ERROR("Failed to create tables: %d, %s", rc, sqlite3_errmsg(db_));
            // A failed script may leave its transaction open.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return -rc;
        }
        LOG_ERROR("Failed to create tables: %d, %s, retry=%d", rc, sqlite3_errmsg(db_), attempt);
        if (sqlite3_close(db_) != SQLITE_OK) {
            LOG_WARN("Failed to close DB");
        }
        db_ = nullptr;
        if (attempt + 1 == kOpenAttempts) {
            LOG_ERROR("OpenDB failed after 5 times retry!");
            return -rc;
        }
        VPLThread_Sleep(kOpenRetryWaitUs);
    }
    for (const auto& column : kAddedColumns) {
        addColumnIfMissing(column.name, column.type);
    }
    LOG_INFO("Opened DB");
    int rv = updateSchema();
    if (rv != 0) {
        LOG_ERROR("Failed to update database schema: %d", rv);
        return rv;
    }
    return 0;
}

int CloudDocDb::close()
{
    if (!db_) {
        return 0;
    }
    for (auto& s : statements_) {
        sqlite3_finalize(s.second);
    }
    statements_.clear();
    int rc = sqlite3_close(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to close db: %d", rc);
        return -rc;
    }
    LOG_INFO("Closed DB");
    return 0;
}

int CloudDocDb::begin()
{
    int rv = exec("BEGIN IMMEDIATE");
    return rv == 0 ? 0 : failure("Failed to begin transaction", -rv);
}

int CloudDocDb::commit()
{
    int rv = exec("COMMIT");
    return rv == 0 ? 0 : failure("Failed to commit transaction", -rv);
}

int CloudDocDb::rollback()
{
    int rv = exec("ROLLBACK");
    return rv == 0 ? 0 : failure("Failed to roll back transaction", -rv);
}

sqlite3_stmt* CloudDocDb::statement(const char* sql)
{
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        failure("Failed to prepare SQL stmt", rc);
        return nullptr;
    }
    statements_[sql] = stmt;
    return stmt;
}

void CloudDocDb::addColumnIfMissing(const char* column, const char* type)
{
    // The test is textual on the table's CREATE text, as the files written
    // by every earlier schema have always been read. The name comes from
    // the fixed list above, never from outside.
    std::string sql =
        std::string("SELECT sql FROM sqlite_master WHERE tbl_name='request' AND sql LIKE '%") + column + " %'";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        failure("Failed to prepare SQL stmt", rc);
        return;
    }
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        LOG_INFO("Adding %s column", column);
        std::string alter = std::string("ALTER TABLE request ADD COLUMN ") + column + " " + type;
        int arc = sqlite3_exec(db_, alter.c_str(), nullptr, nullptr, nullptr);
        if (arc != SQLITE_OK) {
            LOG_WARN("Failed to add column %s: %d, %s", column, arc, sqlite3_errmsg(db_));
        }
    } else if (rc != SQLITE_ROW) {
        failure("Failed to execute prepared stmt", rc);
    }
    sqlite3_finalize(stmt);
}

int CloudDocDb::getVersion(int id, uint64_t& value)
{
    sqlite3_stmt* stmt = statement("SELECT value FROM version WHERE id=:id");
    if (!stmt) {
        return -sqlite3_errcode(db_);
    }
    int rv = 0;
    int rc = sqlite3_bind_int(stmt, 1, id);
    if (rc != SQLITE_OK) {
        rv = failure("Failed to bind value in prepared stmt", rc);
    } else {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            rv = CCD_ERROR_DOC_DB_NO_VERSION;
        } else if (rc != SQLITE_ROW) {
            rv = failure("Failed to execute prepared stmt", rc);
        } else if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) {
            rv = CCD_ERROR_DOC_DB_BAD_VERSION;
        } else {
            value = (uint64_t)sqlite3_column_int64(stmt, 0);
        }
    }
    sqlite3_reset(stmt);
    return rv;
}

int CloudDocDb::updateSchema()
{
    uint64_t version = 0;
    int rv = getVersion(2, version);
    if (rv != 0) {
        LOG_ERROR("Failed to get current schema version: %d", rv);
        return rv;
    }
    if (version == kRequestSchemaVersion) {
        return 0;
    }
    if (version > kRequestSchemaVersion) {
        close();
        return CCD_ERROR_DOC_DB_TOO_NEW;
    }
    // Version 0 becomes 1 without any step.
    rv = begin();
    if (rv == 0) {
        rv = commit();
    }
    if (rv != 0) {
        LOG_ERROR("Failed to update schema version to %llu: %d", (unsigned long long)kRequestSchemaVersion, rv);
    }
    return rv;
}
