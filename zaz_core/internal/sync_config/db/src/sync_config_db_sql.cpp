#include "sync_config_db_sql.h"

#include <mutex>
#include <unordered_map>

#include "vpl_trace.h"

namespace syncdb {

int Bind::bindTo(sqlite3_stmt* stmt, int pos) const
{
    switch (kind_) {
    case kInt:
        return sqlite3_bind_int64(stmt, pos, number_);
    case kText:
        return sqlite3_bind_text(stmt, pos, text_->data(), static_cast<int>(text_->size()), SQLITE_STATIC);
    case kNull:
        break;
    }
    return sqlite3_bind_null(stmt, pos);
}

namespace {

bool succeeded(int rc)
{
    return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The prepared statements not in use, by connection and text. A few of one
// text at most: more are only made when threads run it at once.
constexpr size_t kIdlePerText = 2;
std::mutex g_idleMutex;
std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> g_idle;

sqlite3_stmt* takeIdle(sqlite3* db, const std::string& sql)
{
    std::lock_guard<std::mutex> lock(g_idleMutex);
    auto connection = g_idle.find(db);
    if (connection == g_idle.end()) {
        return nullptr;
    }
    auto it = connection->second.find(sql);
    if (it == connection->second.end()) {
        return nullptr;
    }
    sqlite3_stmt* stmt = it->second;
    connection->second.erase(it);
    return stmt;
}

void putIdle(sqlite3* db, std::string sql, sqlite3_stmt* stmt)
{
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    {
        std::lock_guard<std::mutex> lock(g_idleMutex);
        auto& idle = g_idle[db];
        if (idle.count(sql) < kIdlePerText) {
            idle.emplace(std::move(sql), stmt);
            return;
        }
    }
    sqlite3_finalize(stmt);
}

} // namespace

void forgetStatements(sqlite3* db)
{
    std::unordered_multimap<std::string, sqlite3_stmt*> idle;
    {
        std::lock_guard<std::mutex> lock(g_idleMutex);
        auto connection = g_idle.find(db);
        if (connection == g_idle.end()) {
            return;
        }
        idle.swap(connection->second);
        g_idle.erase(connection);
    }
    for (auto& entry : idle) {
        sqlite3_finalize(entry.second);
    }
}

Statement::Statement(sqlite3* db, const char* op, const char* sql, const Bind* binds, size_t count) : db_(db), op_(op)
{
    if (db_ == nullptr) {
        SYNCDB_LOG(LOG_LEVEL_ERROR, op_, "No db handle.");
        rv_ = CCD_ERROR_SYNC_DB_NOT_OPEN;
        return;
    }
    sql_ = sql;
    stmt_ = takeIdle(db_, sql_);
    int rc = stmt_ != nullptr ? SQLITE_OK : sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (!succeeded(rc)) {
        SYNCDB_LOG(LOG_LEVEL_ERROR, op_, "Failed to prepare SQL stmt: %d, %s", -rc, sqlite3_errmsg(db_));
        rv_ = -rc;
        return;
    }
    int bindPos = 0;
    for (size_t i = 0; i < count; i++) {
        rc = binds[i].bindTo(stmt_, ++bindPos);
        if (!succeeded(rc)) {
            SYNCDB_LOG(LOG_LEVEL_ERROR, op_, "Failed to bind value in prepared stmt: %d, %s", -rc, sqlite3_errmsg(db_));
            rv_ = -rc;
            return;
        }
    }
    // A statement text and its binds that disagree are a programming error.
    if (bindPos != sqlite3_bind_parameter_count(stmt_)) {
        FAILED_ASSERT("bindPos==sqlite3_bind_parameter_count(stmt)");
    }
}

Statement::~Statement()
{
    if (stmt_ == nullptr) {
        return;
    }
    if (rv_ != 0) {
        sqlite3_finalize(stmt_); // bound wrongly: not kept
        return;
    }
    putIdle(db_, std::move(sql_), stmt_);
}

int Statement::step()
{
    if (rv_ != 0) {
        return rv_;
    }
    int rc = sqlite3_step(stmt_);
    if (!succeeded(rc)) {
        SYNCDB_LOG(LOG_LEVEL_ERROR, op_, "Failed to execute prepared stmt: %d, %s", -rc, sqlite3_errmsg(db_));
        return -rc;
    }
    return rc;
}

int Statement::write(bool mustChange)
{
    int rc = step();
    if (rc < 0) {
        return rc;
    }
    if (mustChange && sqlite3_changes(db_) == 0) {
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
    return 0;
}

bool Columns::expect(int type, bool nullable, bool& isNull)
{
    isNull = false;
    if (!ok_) {
        return false;
    }
    const int index = index_++;
    const int found = sqlite3_column_type(stmt_, index);
    if (found == type) {
        return true;
    }
    if (nullable && found == SQLITE_NULL) {
        isNull = true;
        return false;
    }
    SYNCDB_LOG(LOG_LEVEL_ERROR, op_, "Bad column type %d.  Expected type %d at index:%d", found, type, index);
    ok_ = false;
    return false;
}

Columns& Columns::u64(uint64_t& out)
{
    bool isNull;
    if (expect(SQLITE_INTEGER, false, isNull)) {
        out = static_cast<uint64_t>(sqlite3_column_int64(stmt_, index_ - 1));
    }
    return *this;
}

Columns& Columns::i64(int64_t& out)
{
    bool isNull;
    if (expect(SQLITE_INTEGER, false, isNull)) {
        out = sqlite3_column_int64(stmt_, index_ - 1);
    }
    return *this;
}

Columns& Columns::boolean(bool& out)
{
    bool isNull;
    if (expect(SQLITE_INTEGER, false, isNull)) {
        out = sqlite3_column_int64(stmt_, index_ - 1) != 0;
    }
    return *this;
}

namespace {

std::string columnText(sqlite3_stmt* stmt, int index)
{
    const unsigned char* text = sqlite3_column_text(stmt, index);
    if (text == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
}

} // namespace

Columns& Columns::text(std::string& out)
{
    bool isNull;
    if (expect(SQLITE_TEXT, false, isNull)) {
        out = columnText(stmt_, index_ - 1);
    }
    return *this;
}

Columns& Columns::u64(uint64_t& out, bool& exists)
{
    bool isNull;
    exists = false;
    if (expect(SQLITE_INTEGER, true, isNull)) {
        out = static_cast<uint64_t>(sqlite3_column_int64(stmt_, index_ - 1));
        exists = true;
    }
    return *this;
}

Columns& Columns::text(std::string& out, bool& exists)
{
    bool isNull;
    exists = false;
    if (expect(SQLITE_TEXT, true, isNull)) {
        out = columnText(stmt_, index_ - 1);
        exists = true;
    }
    return *this;
}

Columns& Columns::textOrEmpty(std::string& out)
{
    bool exists;
    out.clear();
    return text(out, exists);
}

int readValue(Statement& stmt, bool nullIsZero, uint64_t& out)
{
    int rc = stmt.step();
    if (rc < 0) {
        return rc;
    }
    if (rc != SQLITE_ROW) {
        return CCD_ERROR_SYNC_DB_NOT_FOUND;
    }
    const int type = sqlite3_column_type(stmt.get(), 0);
    if (type == SQLITE_INTEGER) {
        out = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 0));
        return 0;
    }
    if (nullIsZero && type == SQLITE_NULL) {
        out = 0;
        return 0;
    }
    return -1;
}

} // namespace syncdb
