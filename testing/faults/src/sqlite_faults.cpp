/*
 * Puts a SQLite VFS in front of the default one so that syncs of database files pass through the
 * fault rules, and turns a database into text that can be compared. InstallSqliteFaultVfs keeps
 * the default VFS in g_real and makes g_vfs the default in its place; files opened through it
 * carry g_methods, whose calls go on to SQLite's own file. RestoreSqliteDefaultVfs relies on
 * g_real to switch back. DumpDatabase stands apart from this: it opens its path through whichever
 * VFS is the default at that moment.
 */
#include "sqlite_faults.h"

#include <errno.h>
#include <sqlite3.h>

#include <mutex>
#include <vector>

#include "faults.h"

namespace zaz::faults {

namespace {

// Null until InstallSqliteFaultVfs has run. The VFS calls below pass g_real on instead of their
// own first argument, since SQLite's functions expect their own sqlite3_vfs there.
sqlite3_vfs* g_real = nullptr;
// SQLite keeps the pointer it is given at registration and links the struct into its list, so this
// can't be a local of the install function.
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// A file of the fault VFS: SQLite's own file follows it in the same block.
struct FaultFile {
    // Has to stay the first member: SQLite knows the block only as a sqlite3_file*, and real()
    // casts that pointer back to FaultFile*.
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* file)
{
    return reinterpret_cast<FaultFile*>(file)->real;
}

int xClose(sqlite3_file* f)
{
    return real(f)->pMethods->xClose(real(f));
}
int xRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset)
{
    return real(f)->pMethods->xRead(real(f), buf, amount, offset);
}
int xWrite(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset)
{
    return real(f)->pMethods->xWrite(real(f), buf, amount, offset);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
// The one call this VFS changes: a sync is a point the fault rules see.
int xSync(sqlite3_file* f, int flags)
{
    CallTicket ticket;
    // An error here ends the call before the real sync, and LeaveCall is then skipped. For a sync
    // that goes ahead, the ticket ties the two calls together, whatever rc turns out to be.
    int error = EnterCall("fsync", &ticket);
    if (error != 0) {
        // SQLite wants its own result codes, not errno values: ENOSPC becomes SQLITE_FULL,
        // anything else, such as EIO, SQLITE_IOERR_FSYNC.
        return error == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_FSYNC;
    }
    int rc = real(f)->pMethods->xSync(real(f), flags);
    LeaveCall(ticket);
    return rc;
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int lock)
{
    return real(f)->pMethods->xLock(real(f), lock);
}
int xUnlock(sqlite3_file* f, int lock)
{
    return real(f)->pMethods->xUnlock(real(f), lock);
}
int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    FaultFile* f = reinterpret_cast<FaultFile*>(file);
    // f + 1 is the first byte after FaultFile; the szOsFile given to SQLite at registration
    // reserves the room there.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->real->pMethods = nullptr;
    int rc = g_real->xOpen(g_real, name, f->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even after a failed open.
    f->base.pMethods = f->real->pMethods != nullptr ? &g_methods : nullptr;
    return rc;
}

// Everything but the files themselves is SQLite's own VFS.
int xDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_real->xDelete(g_real, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_real->xAccess(g_real, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_real->xFullPathname(g_real, name, size, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name)
{
    return g_real->xDlOpen(g_real, name);
}
void xDlError(sqlite3_vfs*, int size, char* out)
{
    g_real->xDlError(g_real, size, out);
}
void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return g_real->xDlSym(g_real, handle, symbol);
}
void xDlClose(sqlite3_vfs*, void* handle)
{
    g_real->xDlClose(g_real, handle);
}
int xRandomness(sqlite3_vfs*, int size, char* out)
{
    return g_real->xRandomness(g_real, size, out);
}
int xSleep(sqlite3_vfs*, int micros)
{
    return g_real->xSleep(g_real, micros);
}
int xCurrentTime(sqlite3_vfs*, double* out)
{
    return g_real->xCurrentTime(g_real, out);
}
int xGetLastError(sqlite3_vfs*, int size, char* out)
{
    return g_real->xGetLastError(g_real, size, out);
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}
int xSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call)
{
    return g_real->xSetSystemCall(g_real, name, call);
}
sqlite3_syscall_ptr xGetSystemCall(sqlite3_vfs*, const char* name)
{
    return g_real->xGetSystemCall(g_real, name);
}
const char* xNextSystemCall(sqlite3_vfs*, const char* name)
{
    return g_real->xNextSystemCall(g_real, name);
}

} // namespace

// Can be called repeatedly: call_once fills g_real and the tables a single time, while the last
// registration runs on each call. Registering a VFS that SQLite already lists just makes it the
// default again.
void InstallSqliteFaultVfs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to come before g_vfs is registered: looked up afterwards, the default would be g_vfs
        // itself and its calls would forward to themselves without end.
        g_real = sqlite3_vfs_find(nullptr);
        // The fields are positional and must keep the order of sqlite3_io_methods. Version 3 tells
        // SQLite that the shared-memory calls and xFetch and xUnfetch are there.
        g_methods = sqlite3_io_methods{3,
                                       xClose,
                                       xRead,
                                       xWrite,
                                       xTruncate,
                                       xSync,
                                       xFileSize,
                                       xLock,
                                       xUnlock,
                                       xCheckReservedLock,
                                       xFileControl,
                                       xSectorSize,
                                       xDeviceCharacteristics,
                                       xShmMap,
                                       xShmLock,
                                       xShmBarrier,
                                       xShmUnmap,
                                       xFetch,
                                       xUnfetch};
        // SQLite allocates szOsFile bytes for an open file, so the size covers both parts: a
        // FaultFile of 16 bytes and a real file of 120 would ask for 136.
        g_vfs = sqlite3_vfs{3,
                            static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile,
                            g_real->mxPathname,
                            nullptr,
                            kSqliteFaultVfs,
                            nullptr,
                            xOpen,
                            xDelete,
                            xAccess,
                            xFullPathname,
                            xDlOpen,
                            xDlError,
                            xDlSym,
                            xDlClose,
                            xRandomness,
                            xSleep,
                            xCurrentTime,
                            xGetLastError,
                            xCurrentTimeInt64,
                            xSetSystemCall,
                            xGetSystemCall,
                            xNextSystemCall};
        sqlite3_vfs_register(&g_vfs, 1);
    });
    // The default again after RestoreSqliteDefaultVfs.
    sqlite3_vfs_register(&g_vfs, 1);
}

// Does nothing if the fault VFS was never installed. That VFS stays registered, only no longer as
// the default, so files already open through it keep working with g_methods.
void RestoreSqliteDefaultVfs()
{
    if (g_real != nullptr) {
        sqlite3_vfs_register(g_real, 1);
    }
}

namespace {

// A quote inside the text is doubled, as in SQL: it's becomes 'it''s', so the closing quote can't
// be confused with one in the text.
std::string quoted(const char* text)
{
    std::string out = "'";
    for (const char* p = text; *p != '\0'; ++p) {
        out += *p;
        if (*p == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// The prefix keeps apart values that would print alike: integer 1 gives i:1, real 1 gives
// r:1.000000 and text 1 gives t:'1'.
std::string value(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return "i:" + std::to_string(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return "r:" + std::to_string(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
        return "t:" + quoted(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
    case SQLITE_BLOB: {
        static const char kHex[] = "0123456789abcdef";
        const unsigned char* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
        std::string out = "b:";
        // Each byte gives two digits, high half first, so 0x3f becomes 3f. For an empty blob
        // SQLite returns a null pointer, but the count is 0 and bytes is not read.
        for (int i = 0; i < sqlite3_column_bytes(stmt, column); i++) {
            out += kHex[bytes[i] >> 4];
            out += kHex[bytes[i] & 15];
        }
        return out;
    }
    default:
        return "NULL";
    }
}

// Every row of the query, one per line.
void appendRows(sqlite3* db, const std::string& sql, std::string& out)
{
    sqlite3_stmt* stmt = nullptr;
    // A statement that doesn't compile leaves an error line in the dump instead of rows. stmt is
    // null then, so there is nothing to finalize.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        out += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
        return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string line;
        for (int c = 0; c < sqlite3_column_count(stmt); c++) {
            line += (c == 0 ? "" : " ") + value(stmt, c);
        }
        out += line + "\n";
    }
    sqlite3_finalize(stmt);
}

} // namespace

// Schema entries and rows come in a fixed order, so two dumps can be compared as strings. The
// result is empty if the database can't be opened; a null integrity skips the check.
std::string DumpDatabase(const std::string& path, std::string* integrity)
{
    if (integrity != nullptr) {
        integrity->clear();
    }
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. Write
    // access lets SQLite roll back a journal left by a crash before the rows are read.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open can still hand back a handle that has to be released; closing null does
        // nothing.
        sqlite3_close(db);
        return std::string();
    }
    std::string out;
    appendRows(db, "SELECT type,name,sql FROM sqlite_master ORDER BY type,name", out);
    std::vector<std::string> tables;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &stmt, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
    }
    sqlite3_finalize(stmt);
    for (const std::string& table : tables) {
        out += "-- " + table + "\n";
        // Builds a quoted identifier with inner quotes doubled, so a"b becomes "a""b"; the closing
        // quote comes with the ORDER BY below.
        std::string name = "\"";
        for (char c : table) {
            name += c;
            if (c == '"') {
                name += '"';
            }
        }
        appendRows(db, "SELECT * FROM " + name + "\" ORDER BY rowid", out);
    }
    if (integrity != nullptr) {
        // A sound database gives the single row "ok"; otherwise the first row of the report is
        // kept. If the check can't run, the string stays empty.
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
            *integrity = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        // A failed prepare has set stmt to null, which finalize ignores. sqlite3_close refuses a
        // connection with unfinalized statements, so this comes first.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

} // namespace zaz::faults
