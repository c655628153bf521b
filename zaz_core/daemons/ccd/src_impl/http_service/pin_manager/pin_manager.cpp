// The pinned-media database: one SQLite file, one statement per operation
// (an insert or removal inside its own transaction), under one lock.
#include "pin_manager.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <mutex>

#include "ccd_error.h"
#include "ccd_storage.h"
#include "db_utils.h"
#include "file_utils.h"
#include "http_service.h"
#include "log.h"

namespace {

// Every start runs this script, so it has to leave an existing database as it is: tables are
// created only if absent, and OR IGNORE keeps a db_attr row 1 that is already there instead of
// resetting its value to 1. The path is the primary key, so a path has at most one pin, while
// several paths may share one object and device.
const char kSchema[] =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS db_attr (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO db_attr VALUES (1, 1);"
    "CREATE TABLE IF NOT EXISTS pin_item (path TEXT,object_id TEXT,device_id INTEGER,PRIMARY KEY(path));"
    "COMMIT;";

// The public functions hold this for their whole body. The helpers of this namespace take no lock
// themselves and rely on the caller's.
std::recursive_mutex g_lock;
// Set only after the database is open and its version row was read, and cleared together with the
// handle, so true implies that g_db is not null.
bool g_started = false;
sqlite3* g_db = nullptr;
std::string g_dbPath;

// A value bound to a statement's parameter.
struct Param {
    // A non-null text selects the text binding; otherwise the integer is bound. So {&path} is a
    // text parameter and {nullptr, deviceId} an integer one.
    const std::string* text = nullptr;
    uint64_t integer = 0;
};

// Runs one statement with its parameters; a row, when one comes, goes to
// readRow, which returns 0 or -1 for a column of the wrong type. Without a
// row a statement that expects one gives CCD_ERROR_NOT_FOUND.
template <class ReadRow>
int runStatement(const char* sql, std::initializer_list<Param> params, bool expectsRow, ReadRow&& readRow)
{
    // SQLite failures come back negated (SQLITE_BUSY, 5, as -5). Only one step is made: rows after
    // the first are never read, and a DELETE that matches nothing still ends in SQLITE_DONE and
    // gives 0.
    if (g_db == nullptr) {
        LOG_ERROR("No db handle.");
        return -1;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(g_db, sql, -1, &stmt, nullptr);
    int rv = 0;
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to prepare SQL stmt: %d, %s, %s", -rc, sqlite3_errmsg(g_db), sql);
        rv = -rc;
    }
    // SQLite numbers parameters from 1, but result columns from 0, as columnsAre does.
    int index = 1;
    for (const Param& p : params) {
        if (rv != 0) {
            break;
        }
        // SQLITE_STATIC makes SQLite use the caller's string without copying it, so the string
        // must stay unchanged until the finalize below. Ids above the signed 64-bit range are
        // stored as negative numbers: 18446744073709551615 becomes -1. Lookups convert the same
        // way and therefore still match.
        rc = p.text != nullptr ? sqlite3_bind_text(stmt, index, p.text->c_str(), -1, SQLITE_STATIC)
                               : sqlite3_bind_int64(stmt, index, (sqlite3_int64)p.integer);
        if (rc != SQLITE_OK) {
            LOG_ERROR("Failed to bind value in prepared stmt: %d, %s", -rc, sqlite3_errmsg(g_db));
            rv = -rc;
        }
        index++;
    }
    if (rv == 0) {
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
            LOG_ERROR("Failed to execute prepared stmt: %d, %s", -rc, sqlite3_errmsg(g_db));
            rv = -rc;
        } else if (expectsRow) {
            // The row is read before the finalize, which ends the life of the column pointers.
            rv = rc == SQLITE_ROW ? readRow(stmt) : CCD_ERROR_NOT_FOUND;
        }
    }
    // Runs on the failure paths too, or the statement would leak and keep sqlite3_close from
    // closing the database. Finalize on a null statement does nothing; after a failed step it
    // reports that error again, so an rv already set is kept.
    rc = sqlite3_finalize(stmt);
    if (stmt != nullptr && rc != SQLITE_OK && rv == 0) {
        LOG_ERROR("Failed finalizing statement:%d, %s", -rc, sqlite3_errmsg(g_db));
        rv = -rc;
    }
    return rv;
}

int runStatement(const char* sql, std::initializer_list<Param> params = {})
{
    // With expectsRow false the callback is never called; it only satisfies the template.
    return runStatement(sql, params, false, [](sqlite3_stmt*) { return 0; });
}

// Compares the types of the values actually stored in the current row, since SQLite does not hold
// a column to its declared type.
bool columnsAre(sqlite3_stmt* stmt, std::initializer_list<int> types)
{
    int i = 0;
    for (int type : types) {
        if (sqlite3_column_type(stmt, i) != type) {
            LOG_WARN("Bad column type index: %d", i);
            return false;
        }
        i++;
    }
    return true;
}

int readItem(sqlite3_stmt* stmt, PinnedMediaItem& item)
{
    // The check must come first: sqlite3_column_text gives null for an SQL NULL, which a
    // std::string cannot be assigned from. It also leaves the item untouched when a row is
    // refused.
    if (!columnsAre(stmt, {SQLITE_TEXT, SQLITE_TEXT, SQLITE_INTEGER})) {
        return -1;
    }
    item.path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    item.object_id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    // Undoes the cast made when binding, so a stored -1 reads as 18446744073709551615 again.
    item.device_id = (uint64_t)sqlite3_column_int64(stmt, 2);
    return 0;
}

void closeDb()
{
    if (g_db != nullptr) {
        sqlite3_close(g_db);
        g_db = nullptr;
    }
}

// The file is made by us before SQLite opens it, so that it (and the journal
// files SQLite gives the same mode) is readable by the engine's user alone.
int makePrivateFile(const std::string& path)
{
    // Without O_TRUNC an existing database keeps its contents, and a new empty file is a valid
    // empty database to SQLite. O_NOFOLLOW makes the open fail when the last path component is a
    // symbolic link.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int rv = -errno;
        LOG_ERROR("Failed to create %s: %d", path.c_str(), rv);
        return rv;
    }
    (void)fchmod(fd, 0600);
    // Must happen before SQLite opens the file: closing any descriptor of a file drops the POSIX
    // locks the process holds on it, SQLite's included.
    close(fd);
    return 0;
}

int openDb()
{
    char dir[1024];
    int n = CCDStorage_GetPinDir((int)sizeof(dir), dir);
    // A length equal to the buffer size is refused as well, since the terminating null would no
    // longer fit: at most 1023 characters pass.
    if (n < 0 || n >= (int)sizeof(dir)) {
        LOG_ERROR("Pin folder path too long");
        return CCD_ERROR_PARAMETER;
    }
    // The name is appended without a separator, so a directory of "/a/pin/" gives "/a/pin/db".
    g_dbPath = std::string(dir) + "db";
    int rv = Util_CreatePathEx(g_dbPath.c_str(), 0, 1);
    if (rv != 0) {
        LOG_ERROR("Failed to create directory for %s", g_dbPath.c_str());
        return rv;
    }
    rv = makePrivateFile(g_dbPath);
    if (rv != 0) {
        return rv;
    }
    rv = Util_OpenDbHandle(g_dbPath, 1, 1, &g_db);
    if (rv != 0) {
        LOG_ERROR("Util_OpenDbHandle(%s):%d", g_dbPath.c_str(), rv);
        g_db = nullptr;
        return rv;
    }
    if (g_db == nullptr) {
        LOG_ERROR("No db handle.");
        return -1;
    }
    char* message = nullptr;
    rv = sqlite3_exec(g_db, kSchema, nullptr, nullptr, &message);
    if (rv != SQLITE_OK) {
        LOG_ERROR("Failed to test/create tables: %d, %s", rv, message != nullptr ? message : "");
        sqlite3_free(message);
        // Closing also rolls back the transaction the script may have left open. The code returned
        // is SQLite's own positive one, not negated as in runStatement; the caller tests only for
        // nonzero.
        closeDb();
        return rv;
    }
    return 0;
}

bool started()
{
    if (!g_started) {
        LOG_ERROR("Need to call PinnedMediaManager_Init()");
    }
    return g_started;
}

// BEGIN IMMEDIATE, the statement, COMMIT; a ROLLBACK when a step after the
// BEGIN fails, so that the next operation can begin its own.
int inTransaction(const char* sql, std::initializer_list<Param> params)
{
    // IMMEDIATE takes the write lock here, so a database busy with another writer fails before
    // anything has begun and needs no rollback. Each failure gives 1; the SQLite code appears only
    // in the log.
    if (runStatement("BEGIN IMMEDIATE") != 0) {
        return 1;
    }
    if (runStatement(sql, params) != 0 || runStatement("COMMIT") != 0) {
        (void)runStatement("ROLLBACK");
        return 1;
    }
    return 0;
}

} // namespace

int PinnedMediaManager_Init(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (g_started) {
        return 0;
    }
    int rv = openDb();
    if (rv != 0) {
        // Not started: the next request tries again (the folder may be
        // writable by then).
        LOG_ERROR("Failed to open pin_manager db, rv = %d", rv);
        return rv;
    }
    int64_t version = 0;
    // The version is only logged, but a missing or non-integer row fails the start: the database
    // is closed again and the manager stays unstarted.
    rv = runStatement("SELECT id, value FROM db_attr WHERE id=1", {}, true, [&](sqlite3_stmt* stmt) {
        if (!columnsAre(stmt, {SQLITE_INTEGER, SQLITE_INTEGER})) {
            return -1;
        }
        version = sqlite3_column_int64(stmt, 1);
        return 0;
    });
    if (rv != 0) {
        LOG_WARN("Failed to get pin_manager db schema version, rv = %d", rv);
        closeDb();
        return rv;
    }
    LOG_INFO("Current schema version of pin_manager: %" PRIu64, (uint64_t)version);
    g_started = true;
    return 0;
}

// Harmless when not started. The pins stay in the file, and a later PinnedMediaManager_Init opens
// it again.
int PinnedMediaManager_Destroy(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    closeDb();
    g_started = false;
    return 0;
}

int PinnedMediaManager_InsertOrUpdatePinnedMediaItem(const std::string& path, const std::string& objectId,
                                                     uint64_t deviceId)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!started()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    // Pinning a path again replaces its whole row, object and device included. The parameters
    // follow the order of the column list.
    int rv = inTransaction("INSERT OR REPLACE INTO pin_item (path,object_id,device_id) VALUES (?,?,?)",
                           {{&path}, {&objectId}, {nullptr, deviceId}});
    if (rv != 0) {
        LOG_ERROR("Failed to insert pinned_media_item, rv = %d (path=%s, object_id=%s, device_id=%" PRIu64 ")", rv,
                  path.c_str(), objectId.c_str(), deviceId);
    }
    return rv;
}

int PinnedMediaManager_RemovePinnedMediaItem(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!started()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    // Removing a path that is not pinned also gives 0.
    int rv = inTransaction("DELETE FROM pin_item WHERE path=?", {{&path}});
    if (rv != 0) {
        LOG_ERROR("Failed to delete pinned_media_item, rv = %d (path=%s)", rv, path.c_str());
    }
    return rv;
}

int PinnedMediaManager_GetPinnedMediaItem(const std::string& path, PinnedMediaItem& item)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!started()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = runStatement("SELECT path, object_id, device_id FROM pin_item WHERE path=? ", {{&path}}, true,
                          [&](sqlite3_stmt* stmt) { return readItem(stmt, item); });
    // A missing pin is an ordinary answer, logged at debug level only; the item is then unchanged.
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_DEBUG("No such item in database. (path=%s)", path.c_str());
    } else if (rv != 0) {
        LOG_ERROR("Failed to get pinned_media_item, rv = %d (path=%s)", rv, path.c_str());
    }
    return rv;
}

int PinnedMediaManager_GetPinnedMediaItem(const std::string& objectId, uint64_t deviceId, PinnedMediaItem& item)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!started()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    // Object and device together are not unique: when two paths pin the same object, the first row
    // SQLite yields is returned, and no order is specified.
    int rv = runStatement("SELECT path, object_id, device_id FROM pin_item WHERE object_id=? AND device_id=?",
                          {{&objectId}, {nullptr, deviceId}}, true,
                          [&](sqlite3_stmt* stmt) { return readItem(stmt, item); });
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_DEBUG("No such item in database. (object_id=%s, device_id=%" PRIu64 ")", objectId.c_str(), deviceId);
    } else if (rv != 0) {
        LOG_ERROR("Failed to get pinned_media_item, rv = %d (object_id=%s, device_id=%" PRIu64 ")", rv,
                  objectId.c_str(), deviceId);
    }
    return rv;
}

int PinnedMediaManager_RemoveAllPinnedMediaItems(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!started()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    // Outside an explicit transaction SQLite commits the statement by itself, so either all rows
    // go or none. Failures here are runStatement's negative codes, not the 1 of inTransaction.
    int rv = runStatement("DELETE FROM pin_item");
    if (rv != 0) {
        LOG_ERROR("Failed to remove all pinned media items, rv = %d", rv);
    }
    return rv;
}

int PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId(uint64_t deviceId)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!started()) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = runStatement("DELETE FROM pin_item WHERE device_id=?", {{nullptr, deviceId}});
    if (rv != 0) {
        LOG_ERROR("Failed to remove all pinned media items by device_id, rv = %d", rv);
    }
    return rv;
}
