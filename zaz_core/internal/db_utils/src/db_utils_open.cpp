#include "db_utils.h"

#include "log.h"
#include "vpl_fs.h"
#include "vpl_syscall.h"

#include <cctype>
#include <cstring>
#include <mutex>

int verifyWalMode(void* ctx, int columns, char** values, char** names)
{
    (void)ctx;
    if (columns == 0) {
        LOG_ERROR("Expecting 1 column reporting journal_mode:%d", columns);
    }
    bool found = false;
    for (int i = 0; i < columns; ++i) {
        if (names[i] != nullptr && strcmp(names[i], "journal_mode") == 0) {
            found = true;
            if (values[i] == nullptr || strcmp(values[i], "wal") != 0) {
                LOG_ERROR("Setting wal journal_mode failed:(%s,%s)", names[i],
                          values[i] != nullptr ? values[i] : "NULL");
            }
        }
    }
    if (!found) {
        LOG_ERROR("No journal_mode setting returned.  Columns returned:%d", columns);
        for (int i = 0; i < columns; ++i) {
            LOG_ERROR("  journal_mode column[%d]:(%s,%s)", i, names[i] != nullptr ? names[i] : "NULL",
                      values[i] != nullptr ? values[i] : "NULL");
        }
    }
    return 0;
}

namespace {

// SQLite's own file layer reaches the system through a table of its own,
// replaceable by name as ours is. Pointing its entries at the platform's
// calls puts the databases' reads and writes where tests can fail them or
// end the process between them. (Its fsync is not in that table.)
void routeSqliteThroughPlatform()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) {
            return;
        }
        // Its name, ours. The 64-bit offset forms are ours on this platform.
        static const char* const kCalls[][2] = {
            {"open", "open"},     {"close", "close"},   {"read", "read"},     {"write", "write"},
            {"pread", "pread"},   {"pread64", "pread"}, {"pwrite", "pwrite"}, {"pwrite64", "pwrite"},
            {"unlink", "unlink"}, {"mkdir", "mkdir"},   {"rmdir", "rmdir"},   {"ftruncate", "ftruncate"},
            {"stat", "stat"},     {"fstat", "fstat"},   {"lstat", "lstat"},   {"access", "access"},
        };
        static_assert(sizeof(off_t) == 8, "the 64-bit offset calls must be the plain ones");
        for (const auto& call : kCalls) {
            VPLSyscall_fn_t fn = VPLSyscall_GetDispatcher(call[1]);
            // Only calls this SQLite has in its table (a build has either
            // the plain or the 64-bit offset form).
            if (fn != nullptr && vfs->xGetSystemCall(vfs, call[0]) != nullptr) {
                vfs->xSetSystemCall(vfs, call[0], reinterpret_cast<sqlite3_syscall_ptr>(fn));
            }
        }
    });
}

int openDbHandle(const std::string& path, int writable, int create, int threading, sqlite3** dbOut)
{
    routeSqliteThroughPlatform();
    if (dbOut == nullptr) {
        return SQLITE_MISUSE;
    }
    *dbOut = nullptr;
    sqlite3* db = nullptr;
    int flags = threading | (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    if (create && !path.empty() && path[0] != ':') {
        // SQLite makes a new database 0644 under the usual umask, and gives
        // its -wal and -shm files the database file's mode: the file is made
        // first, for its owner alone.
        VPLFile_handle_t fd =
            VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
        if (VPLFile_IsValidHandle(fd)) {
            VPLFile_Close(fd);
        }
    }
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to open(write:%d, create:%d) db(%s):%d(%s)", writable, create, path.c_str(), rc,
                  db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_busy_timeout(db, 60000);
        if (rc != SQLITE_OK) {
            LOG_ERROR("sqlite3_busy_timeout:%d", rc);
        }
    }
    if (rc == SQLITE_OK && writable == 1) {
        char* errmsg = nullptr;
        rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", verifyWalMode, nullptr, &errmsg);
        if (rc != SQLITE_OK) {
            LOG_ERROR("Failed to enable WAL journaling(%s): %d(%d): %s", path.c_str(), rc, sqlite3_extended_errcode(db),
                      errmsg != nullptr ? errmsg : "");
        }
        sqlite3_free(errmsg);
    }
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may hand back a connection even when it fails.
        if (db != nullptr) {
            int crc = sqlite3_close(db);
            if (crc != SQLITE_OK) {
                LOG_ERROR("sqlite3_close:%d, continuing", crc);
            }
        }
        return rc;
    }
    *dbOut = db;
    return 0;
}

} // namespace

int Util_OpenDbHandle(const std::string& path, int writable, int create, sqlite3** db)
{
    return openDbHandle(path, writable, create, SQLITE_OPEN_FULLMUTEX, db);
}

int Util_OpenDbHandleUnderOwnersLock(const std::string& path, int writable, int create, sqlite3** db)
{
    return openDbHandle(path, writable, create, SQLITE_OPEN_NOMUTEX, db);
}

namespace {

bool isIdentifier(const char* s)
{
    if (s == nullptr || !(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) {
        return false;
    }
    for (const char* p = s; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(c < 0x80 && (isalnum(c) || c == '_'))) {
            return false;
        }
    }
    return true;
}

// Length of the SQL literal at the start of s (a number, a single-quoted
// string with '' escapes, NULL, or one of these in parentheses), 0 if none.
size_t literalLength(const char* s)
{
    const char* p = s;
    if (*p == '(') {
        size_t inner = literalLength(p + 1);
        if (inner == 0 || p[1 + inner] != ')') {
            return 0;
        }
        return inner + 2;
    }
    if (*p == '\'') {
        ++p;
        for (;;) {
            if (*p == '\0') {
                return 0;
            }
            if (*p == '\'') {
                if (p[1] == '\'') {
                    p += 2;
                    continue;
                }
                return static_cast<size_t>(p + 1 - s);
            }
            ++p;
        }
    }
    if (strncasecmp(p, "NULL", 4) == 0) {
        return 4;
    }
    if (*p == '-' || *p == '+') {
        ++p;
    }
    const char* digits = p;
    while (isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '.') {
        ++p;
        while (isdigit(static_cast<unsigned char>(*p))) {
            ++p;
        }
    }
    if (p == digits || (p == digits + 1 && *digits == '.')) {
        return 0;
    }
    return static_cast<size_t>(p - s);
}

// The DEFAULT clause's text: kept when it is one literal, optionally followed
// by NOT NULL (what the schemas pass); anything else becomes a quoted string
// literal so it can never reach the statement as SQL.
std::string defaultClause(const char* value)
{
    if (value == nullptr) {
        return "NULL";
    }
    size_t n = literalLength(value);
    if (n > 0 && (value[n] == '\0' || strcasecmp(value + n, " NOT NULL") == 0)) {
        return value;
    }
    std::string quoted = "'";
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p == '\'') {
            quoted += "''";
        } else {
            quoted += *p;
        }
    }
    quoted += "'";
    return quoted;
}

} // namespace

int dbUtil_addColumn(sqlite3* db, const char* table, const char* column, int type, int hasDefault,
                     const char* defaultValue, std::string& errMsg)
{
    errMsg.clear();
    if (db == nullptr) {
        errMsg = "no database handle";
        return SQLITE_MISUSE;
    }
    if (!isIdentifier(table) || !isIdentifier(column)) {
        errMsg = "invalid table or column name";
        LOG_ERROR("AddColumn(%s,%s): invalid identifier", table != nullptr ? table : "NULL",
                  column != nullptr ? column : "NULL");
        return SQLITE_MISUSE;
    }
    std::string probe = std::string("SELECT ") + column + " FROM " + table + " LIMIT 1;";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, probe.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_finalize(stmt);
        LOG_INFO("addColumn(%s,%s): already exist no need to create.", column, table);
        return 0;
    }
    sqlite3_finalize(stmt);

    std::string sql = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column;
    if (type == DB_UTIL_COLUMN_TEXT) {
        sql += " TEXT";
    } else if (type == DB_UTIL_COLUMN_INTEGER) {
        sql += " INTEGER";
    }
    if (hasDefault == 1) {
        sql += " DEFAULT " + defaultClause(defaultValue);
    }
    sql += ";";
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        LOG_ERROR("AddColumn(%s):(%d,%s)", sql.c_str(), rc, msg != nullptr ? msg : "");
        errMsg = msg != nullptr ? msg : sqlite3_errstr(rc);
        sqlite3_free(msg);
        return rc;
    }
    return 0;
}
