// What the coordinator and the contexts share: statements, store errors.
#pragma once

#include <sqlite3.h>

#include <string>

#include "fw_coredata.h"

namespace fw::coredata::detail {

// A prepared statement, finalised when it goes.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    ~Statement() { finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    operator sqlite3_stmt*() const { return stmt_; }
    int rc() const { return rc_ != SQLITE_OK ? rc_ : SQLITE_ERROR; }
    void finalize();

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// kIncompatibleStoreError for a damaged file, else kStoreIOError with rc.
ErrorPtr storeError(sqlite3* db, int rc, const std::string& what);
ErrorPtr incompatible(const std::string& why);
int exec(sqlite3* db, const std::string& sql);
std::string quoted(const std::string& identifier);

} // namespace fw::coredata::detail
