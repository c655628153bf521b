// The document database on real files.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "clouddoc_db.h"
#include "db_utils.h"
#include "manual_clock.h"
#include "test_support.h"

namespace {

std::vector<std::string> Strings(sqlite3* db, const char* sql)
{
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr)) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); i++) {
            const unsigned char* t = sqlite3_column_text(stmt, i);
            row += (i ? "," : "") + std::string(t ? (const char*)t : "NULL");
        }
        out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
}

TEST(CloudDocDbTest, NewFileGetsEveryTableAndTheVersionRowsAndReopensUnchanged)
{
    zaz::test::TempDir dir;
    std::string path = dir.file("db");
    for (int round = 0; round < 2; round++) {
        CloudDocDb db;
        ASSERT_EQ(0, db.open(path));
        EXPECT_EQ((std::vector<std::string>{"1,0", "2,1"}), Strings(db.handle(), "SELECT id, value FROM version"));
        EXPECT_EQ((std::vector<std::string>{"component", "i_rev_by_compid", "request", "revision", "sd_job",
                                            "sd_version", "version"}),
                  Strings(db.handle(), "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"));
    }
}

TEST(CloudDocDbTest, OlderRequestTableGainsTheMissingColumnsInOrder)
{
    zaz::test::TempDir dir;
    std::string path = dir.file("db");
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(0, Util_OpenDbHandle(path, 1, 1, &raw));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw,
                                          "CREATE TABLE request (id INTEGER PRIMARY KEY AUTOINCREMENT, uid INTEGER "
                                          "NOT NULL, did INTEGER NOT NULL, type INTEGER NOT NULL, name TEXT, newname "
                                          "TEXT, mtime INTEGER, fpath TEXT, tpath TEXT, dloc TEXT, compid INTEGER, "
                                          "baserev INTEGER);"
                                          "INSERT INTO request (uid, did, type, name) VALUES (5, 6, 1, '/a');",
                                          nullptr, nullptr, nullptr));
        sqlite3_close(raw);
    }
    CloudDocDb db;
    ASSERT_EQ(0, db.open(path));
    std::vector<std::string> columns = Strings(db.handle(), "SELECT name FROM pragma_table_info('request')");
    ASSERT_EQ(15u, columns.size());
    EXPECT_EQ((std::vector<std::string>{"docname", "conttype", "retry"}),
              std::vector<std::string>(columns.end() - 3, columns.end()));
    EXPECT_EQ((std::vector<std::string>{"5,/a,NULL"}), Strings(db.handle(), "SELECT uid, name, docname FROM request"));
}

TEST(CloudDocDbTest, FileOfANewerSchemaIsRefusedAndClosed)
{
    zaz::test::TempDir dir;
    std::string path = dir.file("db");
    {
        CloudDocDb db;
        ASSERT_EQ(0, db.open(path));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.handle(), "UPDATE version SET value=2 WHERE id=2", 0, 0, 0));
    }
    for (int round = 0; round < 2; round++) {
        CloudDocDb db;
        EXPECT_EQ(-16987, db.open(path));
        EXPECT_FALSE(db.isOpen());
    }
}

TEST(CloudDocDbTest, BusySchemaScriptIsTriedFiveTimesThenFails)
{
    zaz::test::TempDir dir;
    std::string path = dir.file("db");
    {
        CloudDocDb db;
        ASSERT_EQ(0, db.open(path));
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(0, Util_OpenDbHandle(path, 1, 0, &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", 0, 0, 0));

    zaz::faults::ManualClock clock;
    clock.AutoAdvance(1000);
    VPLTime__t before = clock.Monotonic();
    CloudDocDb::SetBusyTimeoutMs(0);
    CloudDocDb db;
    EXPECT_EQ(-SQLITE_BUSY, db.open(path));
    EXPECT_FALSE(db.isOpen());
    // Four waits of 100 ms between the five attempts.
    EXPECT_EQ(400000u, clock.Monotonic() - before);

    // Once the other connection lets go, the file opens again.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", 0, 0, 0));
    EXPECT_EQ(0, db.open(path));
    CloudDocDb::SetBusyTimeoutMs(-1);
    db.close();
    sqlite3_close(other);
}

} // namespace
