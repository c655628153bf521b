// How every operation of the sync state database runs its one statement, and
// how rows are read back with the type of every column checked.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "ccd_error.h"
#include "log.h"
#include "sync_config_db.h"

// A line logged under the operation's own name.
#define SYNCDB_LOG(level, op, fmt, ...)                                                                                \
    do {                                                                                                               \
        if (LOG_LEVEL_ON(level)) {                                                                                     \
            LOGWrite(level, __FILE__, __LINE__, op, fmt, ##__VA_ARGS__);                                               \
        }                                                                                                              \
    } while (0)

namespace syncdb {

// One parameter, bound by position. Texts are bound without a copy: the
// string must outlive the statement's run.
class Bind {
public:
    static Bind U64(uint64_t v) { return Bind(kInt, static_cast<int64_t>(v), nullptr); }
    static Bind I64(int64_t v) { return Bind(kInt, v, nullptr); }
    static Bind Bool(bool v) { return Bind(kInt, v ? 1 : 0, nullptr); }
    static Bind Text(const std::string& v) { return Bind(kText, 0, &v); }
    static Bind Null() { return Bind(kNull, 0, nullptr); }
    // NULL when absent.
    static Bind Opt(const std::optional<uint64_t>& v) { return v ? U64(*v) : Null(); }
    static Bind Opt(bool exists, uint64_t v) { return exists ? U64(v) : Null(); }
    // NULL for the empty text (hash values).
    static Bind TextOrNull(const std::string& v) { return v.empty() ? Null() : Text(v); }
    // The folded key columns: NULL in a case-sensitive configuration.
    static Bind Folded(bool caseInsensitive, const std::string& v) { return caseInsensitive ? Text(v) : Null(); }

    int bindTo(sqlite3_stmt* stmt, int pos) const;

private:
    enum Kind { kNull, kInt, kText };
    Bind(Kind kind, int64_t number, const std::string* text) : kind_(kind), number_(number), text_(text) {}
    Kind kind_;
    int64_t number_;
    const std::string* text_;
};

// One statement, prepared, bound and run under the statement rule: "No db
// handle." without a connection; prepare, bind and step failures are logged
// under the operation's name and come back as the SQLite code negated. The
// prepared form is kept for the connection's next run of the same text (a
// scan looks up one row per file: parsing the text each time was most of
// its cost); a statement in use is never shared, and goes back reset with
// its bindings cleared.
class Statement {
public:
    Statement(sqlite3* db, const char* op, const char* sql, std::initializer_list<Bind> binds)
        : Statement(db, op, sql, binds.begin(), binds.size())
    {
    }
    Statement(sqlite3* db, const char* op, const char* sql, const Bind* binds, size_t count);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // 0 once prepared and bound, or the failure.
    int status() const { return rv_; }
    // SQLITE_ROW, SQLITE_DONE, or the failure (negative).
    int step();
    // Runs a write: 0, or CCD_ERROR_SYNC_DB_NOT_FOUND when mustChange and no
    // row changed.
    int write(bool mustChange);
    sqlite3_stmt* get() const { return stmt_; }
    const char* op() const { return op_; }

private:
    sqlite3* db_;
    const char* op_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
    int rv_ = 0;
};

// Finalises the prepared statements kept for the connection; before it
// closes.
void forgetStatements(sqlite3* db);

// Reads the columns of the current row from left to right, checking each
// one's type. The first wrong column logs "Bad column type" and turns every
// later read into a no-op; ok() tells.
class Columns {
public:
    Columns(sqlite3_stmt* stmt, const char* op) : stmt_(stmt), op_(op) {}

    // Required columns.
    Columns& u64(uint64_t& out);
    Columns& i64(int64_t& out);
    Columns& boolean(bool& out);
    Columns& text(std::string& out);
    // Optional columns: NULL leaves the flag false (and the value as it was).
    Columns& u64(uint64_t& out, bool& exists);
    Columns& text(std::string& out, bool& exists);
    // An optional text without a flag: NULL reads as empty.
    Columns& textOrEmpty(std::string& out);

    bool ok() const { return ok_; }

private:
    // True when the next column has the type (or is NULL and may be).
    bool expect(int type, bool nullable, bool& isNull);

    sqlite3_stmt* stmt_;
    const char* op_;
    int index_ = 0;
    bool ok_ = true;
};

// The row readers, one per record, taking the columns in the order of the
// table's column list; false at the first column of the wrong type.
bool readRow(Columns& c, AdminRow& row);
bool readRow(Columns& c, NeedDownloadScanRow& row);
bool readRow(Columns& c, DownloadChangeLogRow& row);
bool readRow(Columns& c, UploadChangeLogRow& row);
bool readRow(Columns& c, SyncHistoryTreeRow& row);
bool readRow(Columns& c, DeferredUploadJobSetRow& row);
bool readRow(Columns& c, AsdStagingAreaCleanupRow& row);

// Reads the current row into row; CCD_ERROR_SYNC_DB_BAD_ROW after logging
// "<reader>:-1" when a column has the wrong type.
template <typename Row>
int readCurrent(Statement& stmt, const char* reader, Row& row)
{
    Columns c(stmt.get(), stmt.op());
    if (!readRow(c, row)) {
        SYNCDB_LOG(LOG_LEVEL_ERROR, stmt.op(), "%s:%d", reader, -1);
        return CCD_ERROR_SYNC_DB_BAD_ROW;
    }
    return 0;
}

// Runs a read of at most one row: 0 with the row read into out,
// CCD_ERROR_SYNC_DB_NOT_FOUND, CCD_ERROR_SYNC_DB_BAD_ROW, or the failure.
// out is cleared first.
template <typename Row>
int readOne(Statement& stmt, const char* reader, Row& out)
{
    out.clear();
    int rc = stmt.step();
    if (rc < 0) {
        return rc;
    }
    if (rc != SQLITE_ROW) {
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
    return readCurrent(stmt, reader, out);
}

// One integer of a single-value query (a count, a maximum row id, the schema
// version): 0, CCD_ERROR_SYNC_DB_NOT_FOUND without a row, -1 when the value
// is neither an integer nor (with nullIsZero) NULL, or the failure.
int readValue(Statement& stmt, bool nullIsZero, uint64_t& out);

// An operation of one statement, start to end.
template <typename Row>
int readFirst(sqlite3* db, const char* op, const char* sql, std::initializer_list<Bind> binds, const char* reader,
              Row& out)
{
    Statement stmt(db, op, sql, binds);
    return readOne(stmt, reader, out);
}

inline int write(sqlite3* db, const char* op, const char* sql, std::initializer_list<Bind> binds, bool mustChange)
{
    Statement stmt(db, op, sql, binds);
    return stmt.write(mustChange);
}

inline int value(sqlite3* db, const char* op, const char* sql, bool nullIsZero, uint64_t& out)
{
    Statement stmt(db, op, sql, {});
    return readValue(stmt, nullIsZero, out);
}

} // namespace syncdb
