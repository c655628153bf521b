#include "photo_job_db_testing.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

namespace photojobdb_test {

bool Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    char* msg = nullptr;
    if (ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), msg ? msg : "");
        ok = false;
    }
    sqlite3_free(msg);
    sqlite3_close(db);
    return ok;
}

std::string Query(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "error: open";
    }
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); i++) {
                const unsigned char* v = sqlite3_column_text(stmt, i);
                out += (i ? "|" : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : std::string("NULL"));
            }
            out += "\n";
        }
        if (rc != SQLITE_DONE) {
            out = std::string("error: ") + sqlite3_errmsg(db);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

int FileMode(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 0777);
}

} // namespace photojobdb_test
