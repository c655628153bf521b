// The SQLite side of the fault kit: syncs that fail or end the process, one
// sequence of write points over syncs and writes, the crash-point runner for
// scenarios with threads, and the tree manifest.
#include <gtest/gtest.h>

#include <errno.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>

#include "crash_runner.h"
#include "db_utils.h"
#include "faults.h"
#include "sqlite_faults.h"
#include "test_support.h"
#include "tree_manifest.h"

using zaz::faults::Faults;

namespace {

// Each test works on one database file in its own temporary folder. The helpers open and close
// their own handles, so a count never goes through the connection that did the writing.
class SqliteFaultsTest : public ::testing::Test {
protected:
    void SetUp() override { zaz::faults::InstallSqliteFaultVfs(); }

    // A fresh database with an empty table t, closed.
    void makeTable()
    {
        // A killed child never closes its handle, so its -wal and -shm files can stay behind. Left
        // beside a new database they could carry old pages into the next round. Removing a file
        // that is absent is no error.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path + suffix);
        }
        sqlite3* db = open();
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (v INTEGER);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    sqlite3* open()
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(Util_OpenDbHandle(path, 1, 1, &db), 0);
        return db;
    }

    // Counts through a new handle, so it sees what the files hold after any recovery. The result
    // is -1 when the query cannot run, which keeps a broken database apart from an empty table.
    int rows()
    {
        sqlite3* db = open();
        sqlite3_stmt* stmt = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            n = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return n;
    }

    // All three inserts share one commit, so a count of 1 or 2 afterwards means a torn
    // transaction. sqlite3_exec stops at the first statement that fails and returns its error.
    static int writeThreeRows(sqlite3* db)
    {
        return sqlite3_exec(db,
                            "BEGIN IMMEDIATE;INSERT INTO t VALUES (1);INSERT INTO t VALUES (2);"
                            "INSERT INTO t VALUES (3);COMMIT;",
                            nullptr, nullptr, nullptr);
    }

    // Must stay above path, whose initializer calls it.
    zaz::test::TempDir dir;
    const std::string path = dir.file("kit.db");
};

TEST_F(SqliteFaultsTest, AFullDiskAtACommitsSyncReachesTheCallerAndTheRowsStayOut)
{
    makeTable();
    sqlite3* db = open();
    {
        // Made after open(), so the syncs of opening are not counted, and gone before the rollback
        // and the recount.
        Faults faults;
        faults.FailNth("fsync", 1, ENOSPC);
        EXPECT_EQ(writeThreeRows(db), SQLITE_FULL);
        // The failed call counts too, so 1 also shows that no second sync followed it.
        EXPECT_EQ(faults.Calls("fsync"), 1);
    }
    // SQLite may already have rolled back by itself after a full disk; a ROLLBACK outside a
    // transaction would be an error.
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    EXPECT_EQ(rows(), 0);
}

TEST_F(SqliteFaultsTest, ATransactionKilledAtEveryWriteAndSyncLeavesNoneOrAllOfItsRows)
{
    makeTable();
    int syncs = 0;
    int points = 0;
    {
        // The measuring run. The children below repeat its order of open, Faults, write and close,
        // so that point n is the same call in both. The close is counted as well, with what it
        // writes.
        sqlite3* db = open();
        Faults faults;
        ASSERT_EQ(writeThreeRows(db), SQLITE_OK);
        sqlite3_close(db);
        syncs = faults.Calls("fsync");
        points = faults.Points();
    }
    // The commit's sync is among the points, beside the page writes.
    ASSERT_GE(syncs, 1);
    ASSERT_GT(points, syncs);

    std::set<int> seen;
    for (int n = 1; n <= points; n++) {
        // Each point is tried twice, with the crash before the call and after it has taken effect;
        // 5 points would give 10 children.
        for (bool afterCall : {false, true}) {
            SCOPED_TRACE("write point " + std::to_string(n) + (afterCall ? " after" : " before"));
            makeTable();
            int status = zaz::faults::RunInChild([&] {
                sqlite3* db = open();
                Faults faults;
                faults.CrashAtPoint(n, afterCall);
                writeThreeRows(db);
                sqlite3_close(db);
                // Reached only when no crash came. _exit runs no destructors and no exit handlers.
                _exit(2);
            });
            EXPECT_EQ(status, zaz::faults::kCrashStatus);
            std::string integrity;
            zaz::faults::DumpDatabase(path, &integrity);
            EXPECT_EQ(integrity, "ok");
            const int left = rows();
            EXPECT_TRUE(left == 0 || left == 3) << left;
            seen.insert(left);
        }
    }
    // Both outcomes must turn up: 0 alone would mean no crash fell after the commit, 3 alone that
    // none fell before it.
    EXPECT_EQ(seen, (std::set<int>{0, 3}));
}

TEST_F(SqliteFaultsTest, TheRunnerCrashesAThreadedHelperAtEachPointAndChecksWhatItLeft)
{
    std::set<int> seen;
    zaz::faults::CrashSweep sweep;
    sweep.argv = {CRASH_HELPER_PATH, path};
    sweep.reset = [&] { makeTable(); };
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        const int left = rows();
        EXPECT_TRUE(left == 0 || left == 3) << left;
        seen.insert(left);
    };
    const zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    // The macro evaluates the message only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(result.failures.empty()) << result.failures.front();
    EXPECT_GT(result.points, 1);
    EXPECT_EQ(result.crashes, result.points);
    EXPECT_EQ(seen, (std::set<int>{0, 3}));
}

TEST_F(SqliteFaultsTest, AHelperThatNeverEndsIsKilledByTheTest)
{
    zaz::faults::HelperProcess helper;
    ASSERT_EQ(helper.Start({"/bin/sleep", "600"}, 0), 0);
    // The shell's form for a death by signal: SIGKILL is 9, so 137.
    EXPECT_EQ(helper.Kill(), 128 + SIGKILL);
}

// A wait with a limit reports a helper still running then as stuck, and
// leaves none behind; one that ends in time gives its status.
TEST_F(SqliteFaultsTest, AHelperStillRunningAtTheLimitIsReportedStuckAndKilled)
{
    zaz::faults::HelperProcess stuck;
    ASSERT_EQ(stuck.Start({"/bin/sleep", "600"}, 0), 0);
    const pid_t pid = stuck.pid();
    EXPECT_EQ(stuck.WaitWithin(200), zaz::faults::HelperProcess::kStuckStatus);
    EXPECT_TRUE(stuck.Ended());
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still answer
    // 0.
    EXPECT_NE(kill(pid, 0), 0); // reaped: no such process any more

    zaz::faults::HelperProcess quick;
    ASSERT_EQ(quick.Start({"/bin/sh", "-c", "exit 3"}, 0), 0);
    EXPECT_EQ(quick.WaitWithin(60000), 3);
}

TEST(TreeManifestTest, ListsEveryEntryWithSizeAndContentHashAndShowsAChangedByte)
{
    zaz::test::TempDir a;
    std::filesystem::create_directories(a.file("sub/deeper"));
    ASSERT_TRUE(zaz::test::WriteFile(a.file("abc"), "abc"));
    ASSERT_TRUE(zaz::test::WriteFile(a.file("sub/empty"), ""));
    std::filesystem::create_symlink("../abc", a.file("sub/link"));

    // Folders end in a slash and have no hash, while an empty file has one. The link shows its
    // target and size 0, not the 3 bytes of the file it leads to.
    EXPECT_EQ(zaz::test::ManifestText(zaz::test::TreeManifest(a.path())),
              "abc 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
              "sub/ 0 \n"
              "sub/deeper/ 0 \n"
              "sub/empty 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "sub/link 0 -> ../abc\n");

    const auto before = zaz::test::TreeManifest(a.path());
    // The new text is as long as the old one, so the size stays 3 and only the hash can differ.
    ASSERT_TRUE(zaz::test::WriteFile(a.file("abc"), "abd"));
    EXPECT_NE(zaz::test::TreeManifest(a.path()), before);
}

} // namespace
