// The statement record a connection keeps for each statement it prepared;
// shared by the connection and the long IN lists, which run their inserts
// on one.
#pragma once

#include <sqlite3.h>

namespace fw::db::detail {

// A statement of a connection that is still open; the connection finalizes
// it when it closes first.
struct OpenStatement {
    sqlite3_stmt* stmt = nullptr;
    void finalize()
    {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
};

} // namespace fw::db::detail
