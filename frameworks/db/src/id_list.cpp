// Long IN lists through a temporary table of the connection.
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "fw_db.h"
#include "fw_log.h"
#include "open_statement.h"

namespace fw::db {

namespace {
std::atomic<int> nextList{1};
}

IdList::IdList(Database& db, const std::vector<Value>& values)
    : db_(db), number_(nextList++),
      sql_(Sql::generated("(SELECT v FROM temp.fw_ids_" + std::to_string(number_) + ")")),
      drop_(Sql::generated("DROP TABLE IF EXISTS temp.fw_ids_" + std::to_string(number_)))
{
    const std::string table = "temp.fw_ids_" + std::to_string(number_);
    // A list that could not be filled selects nothing.
    auto fail = [&] {
        SystemLog("Database %s: id list not filled: %s", db_.path().c_str(), db_.lastErrorMessage().c_str());
        if (db_.isOpen()) {
            db_.executeUpdate(drop_);
        }
        sql_ = Sql::generated("(SELECT NULL WHERE 0)");
    };
    if (!db_.executeUpdate(Sql::generated("CREATE TEMP TABLE fw_ids_" + std::to_string(number_) + " (v)"))) {
        fail();
        return;
    }
    if (values.empty()) {
        valid_ = true;
        return;
    }
    // One prepared insert, bound and run again for each value.
    auto insert = db_.prepare(Sql::generated("INSERT INTO " + table + " (v) VALUES (?)"), {values.front()});
    bool ok = insert != nullptr;
    for (size_t i = 0; ok && i < values.size(); ++i) {
        if (i > 0) {
            sqlite3_reset(insert->stmt);
            ok = db_.bindOne(insert->stmt, values[i]);
        }
        if (ok) {
            int rc = sqlite3_step(insert->stmt);
            if (rc != SQLITE_DONE) {
                db_.recordResult(rc);
                ok = false;
            }
        }
    }
    if (insert) {
        insert->finalize();
        db_.forget(insert);
    }
    valid_ = ok;
    if (!ok) {
        fail();
    }
}

IdList::~IdList()
{
    if (valid_ && db_.isOpen()) {
        // Keeps the caller's last error, which a drop would overwrite.
        int code = db_.lastExtendedErrorCode();
        std::string message = db_.lastErrorMessage();
        db_.executeUpdate(drop_);
        db_.recordFailure(code, message);
    }
}

} // namespace fw::db
