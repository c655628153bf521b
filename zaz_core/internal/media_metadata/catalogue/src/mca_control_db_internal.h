// The catalogue database's statement frame and state, shared by its update
// and query sources.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ccd_error.h"
#include "db_query_text.h"
#include "log.h"
#include "media_catalog.h"

namespace mca_db {

constexpr int kSqliteBase = 17100;

inline int sqliteError(int rc)
{
    return -(kSqliteBase + rc);
}

// One statement of one operation: prepared from the whole text, bound by
// position, stepped, and finalised on every path. The first failure is kept
// (as the engine code) and logged under the operation's name; later calls do
// nothing.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, const char* op) : db_(db), op_(op)
    {
        if (db_ == nullptr) {
            rc_ = CCD_ERROR_DB_NOT_OPEN;
            return;
        }
        int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            rc_ = sqliteError(rc);
            LOG_ERROR("%s: Failed to prepare SQL stmt: %d, %s, %s", op_, rc_, sqlite3_errmsg(db_), sql);
        }
    }
    ~Statement() { finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int64_t v) { return checkBind(sqlite3_bind_int64(stmt_, ++index_, v)); }
    Statement& bind(uint64_t v) { return bind(static_cast<int64_t>(v)); }
    Statement& bind(const std::string& v)
    {
        return checkBind(sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
    }
    // Values of a caller's filter; they must outlive the statement.
    Statement& bind(const std::vector<DbQueryValue>& values)
    {
        for (const DbQueryValue& v : values) {
            if (const std::string* t = std::get_if<std::string>(&v)) {
                bind(*t);
            } else {
                bind(std::get<int64_t>(v));
            }
        }
        return *this;
    }
    Statement& bindNull() { return checkBind(sqlite3_bind_null(stmt_, ++index_)); }
    template <typename T> Statement& bindIf(bool present, const T& v) { return present ? bind(v) : bindNull(); }

    // True for a row; false when done or failed (see result()).
    bool step()
    {
        if (rc_ != 0) {
            return false;
        }
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            rc_ = sqliteError(rc);
            LOG_ERROR("%s: Failed to execute prepared stmt: %d, %s", op_, rc_, sqlite3_errmsg(db_));
        }
        return false;
    }
    int columnType(int i) const { return sqlite3_column_type(stmt_, i); }
    int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
    std::string columnText(int i) const
    {
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t),
                                                          static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
    }
    // The column's text without a copy, valid until the next step.
    const char* columnTextData(int i) const { return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)); }
    size_t columnBytes(int i) const { return static_cast<size_t>(sqlite3_column_bytes(stmt_, i)); }
    // The column itself, valid until the next step: its type, text and
    // number are then read from it without another call on the statement.
    // The catalogue's connection has no lock of its own (its owner
    // serialises every call), so nothing else can step it meanwhile.
    sqlite3_value* columnValue(int i) const { return sqlite3_column_value(stmt_, i); }
    // Makes the statement ready for new bindings and a new run.
    void reset()
    {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
        index_ = 0;
    }
    void fail(int rc) { rc_ = rc; }
    // Runs a statement without rows; the operation's result.
    int run()
    {
        while (step()) {
        }
        return finalize();
    }
    int finalize()
    {
        if (stmt_ != nullptr) {
            int rc = sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            if (rc != SQLITE_OK && rc_ == 0) {
                LOG_ERROR("%s: Failed finalizing statement:%d, %s", op_, rc, sqlite3_errmsg(db_));
                rc_ = sqliteError(rc);
            }
        }
        return rc_;
    }
    int result() const { return rc_; }

private:
    Statement& checkBind(int rc)
    {
        if (rc_ == 0 && rc != SQLITE_OK) {
            rc_ = sqliteError(rc);
            LOG_ERROR("%s: Failed to bind value in prepared stmt: %d, %s", op_, rc_, sqlite3_errmsg(db_));
        }
        return *this;
    }

    sqlite3* db_;
    const char* op_;
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
    int rc_ = 0;
};

} // namespace mca_db

struct McaControlDB::Impl {
    sqlite3* db = nullptr;
    std::string path;
    McaRowSink* sink = nullptr;

    int openDB(const std::string& path);
    int exec(const char* sql, const char* op);
    int initTables();
    int getMcaDbVersion(uint64_t userId, uint64_t& version);
    int getMcaDbInitialized(bool& initialized);
    void migrate(const char* sql, const char* done, const char* failed, const char* silentPrefix);
    int updatePhoto(uint64_t deviceId, const std::string& collectionId,
                    const media_metadata::ContentDirectoryObject& o);
    int replacePhotoRelation(uint64_t deviceId, const std::string& objectId, const std::string& albumId);
};
