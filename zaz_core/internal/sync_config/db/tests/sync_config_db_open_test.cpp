// Opening the sync state database: new files, files of every earlier and a
// later schema, the three kinds of open, rows of the wrong type, and a
// migration killed at every write.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "ccd_error.h"
#include "faults.h"
#include "sqlite_faults.h"
#include "sync_config_db.h"
#include "sync_db_fixtures.h"
#include "test_support.h"

using syncdb_test::DbPath;
using syncdb_test::Query;
using zaz::faults::DumpDatabase;
using zaz::faults::Faults;

namespace {

// Runs SyncConfigDb against database files prepared on disk and judges it twice: by the codes and
// rows its methods return, and by the file itself, read back with DumpDatabase and Query. A test
// that expects a file to stay unchanged dumps it before the open and compares the text afterwards.
// The fault tests call InstallSqliteFaultVfs before they open a database, then create a Faults
// object just around the calls that are to fail or crash. Crashes run in a child process, so the
// parent can examine what was left.
const std::set<std::string> kTables = {"admin",
                                       "asd_staging_area_cleanup",
                                       "deferred_upload_job_set",
                                       "download_change_log",
                                       "need_download_scan",
                                       "sync_history_tree",
                                       "upload_change_log"};

// Reads the names out of the dump's text instead of querying the schema. A schema row shows its
// type directly followed by its name, as in t:'table' t:'admin', so the prefix built from the type
// ends where the name begins.
std::set<std::string> names(const std::string& path, const std::string& type)
{
    std::set<std::string> out;
    const std::string dump = DumpDatabase(path);
    const std::string prefix = "t:'" + type + "' t:'";
    // The next search starts one character past the last hit, so the loop moves forward and ends
    // when find returns npos.
    for (size_t at = dump.find(prefix); at != std::string::npos; at = dump.find(prefix, at + 1)) {
        const size_t start = at + prefix.size();
        // The name runs up to the next quote. For type index the prefix is 13 characters long, so
        // start is at + 13.
        const std::string name = dump.substr(start, dump.find('\'', start) - start);
        // rfind with position 0 can match only at the very beginning, which makes this a prefix
        // test. SQLite reserves sqlite_ for its own objects, such as the automatic indexes behind
        // UNIQUE constraints, and these are not part of the declared schema.
        if (name.rfind("sqlite_", 0) != 0) {
            out.insert(name);
        }
    }
    return out;
}

// Lets a table of cases name the kind of open as data; open() below turns the value into the
// method call.
enum class Open { AllowCreate, NoCreate, ReadOnly };

// Passes initialScan on for AllowCreate only. The other two kinds leave it as the caller set it,
// so callers must initialise it.
int open(SyncConfigDb& db, Open how, bool& initialScan)
{
    switch (how) {
    case Open::AllowCreate:
        return db.openDbAllowCreate(initialScan);
    case Open::NoCreate:
        return db.openDbNoCreate();
    case Open::ReadOnly:
        return db.openDbReadOnly();
    }
    // The switch returns for each of the three enumerators; this is the result for a value outside
    // them.
    return -1;
}

// One body serves accepted and refused opens: it prepares the file, dumps it, opens it and then
// branches on the return code. The same version 4 file shows why the kind of open is part of a
// case: AllowCreate upgrades it, NoCreate reports a schema mismatch and ReadOnly cannot open it.
TEST(SyncConfigDbOpenTest, EveryKindOfFileMeetsEveryKindOfOpen)
{
    const int kMissing = 0;
    struct Case {
        const char* what;
        int version; // of the file found; kMissing: none
        Open how;
        int expected;
    } cases[] = {
        {"no file", kMissing, Open::AllowCreate, 0},
        {"version 2 with rows", 2, Open::AllowCreate, 0},
        {"version 3 with rows", 3, Open::AllowCreate, 0},
        {"version 4 with rows", 4, Open::AllowCreate, 0},
        {"version 5 of an earlier engine, without create", 5, Open::NoCreate, 0},
        {"version 1", 1, Open::AllowCreate, CCD_ERROR_SYNC_DB_SCHEMA_MISMATCH},
        {"version 6", 6, Open::AllowCreate, CCD_ERROR_SYNC_DB_FUTURE_SCHEMA},
        {"version 4 read-only", 4, Open::ReadOnly, CCD_ERROR_SYNC_DB_CANNOT_OPEN},
        {"version 4 without create", 4, Open::NoCreate, CCD_ERROR_SYNC_DB_SCHEMA_MISMATCH},
        {"version 6 read-only", 6, Open::ReadOnly, CCD_ERROR_SYNC_DB_CANNOT_OPEN},
        {"no file, without create", kMissing, Open::NoCreate, CCD_ERROR_SYNC_DB_MISSING},
        {"no file, read-only", kMissing, Open::ReadOnly, CCD_ERROR_SYNC_DB_CANNOT_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zaz::test::TempDir tmp;
        // Two directory levels, which this body creates only when it has an old file to put there.
        // With no file, an open that creates has to cope with the path as it finds it.
        const std::string dir = tmp.file("root/.sync_temp");
        const std::string path = DbPath(dir);
        if (c.version != kMissing) {
            std::filesystem::create_directories(dir);
            syncdb_test::WriteLegacyFile(path, c.version, true);
        }
        // Taken after the old file is written and before the engine touches it, so it can serve as
        // the reference for a refused open.
        const std::string before = DumpDatabase(path);

        // The two extra slashes must not show up in dbPath(), which has to equal the path built
        // from the plain directory.
        std::unique_ptr<SyncConfigDb> db(syncdb_test::NewDb(dir + "//"));
        EXPECT_EQ(db->dbPath(), path);
        bool initialScan = false;
        // The capture ends before the first ASSERT below. A failed ASSERT leaves the function at
        // once, and gtest allows one stdout capture at a time, so an open capture would disturb
        // later tests.
        testing::internal::CaptureStdout();
        const int rc = open(*db, c.how, initialScan);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, c.expected);
        // The flag becomes true in one combination only: no file and an open that may create it.
        // An upgraded file must not ask for an initial scan.
        EXPECT_EQ(initialScan, c.how == Open::AllowCreate && c.version == kMissing);
        // The log line has a wider condition than the flag: it is also expected when NoCreate
        // finds no file, although that open fails and reports no flag.
        EXPECT_EQ(log.find("Initial scan set") != std::string::npos, c.version == kMissing && c.how != Open::ReadOnly);

        if (rc != 0) {
            // Refused: closed, and the file as it was (or still none).
            AdminRow admin;
            // Reading the admin row doubles as a probe for a closed connection, since a database
            // left open would give another code.
            EXPECT_EQ(db->admin_get(admin), CCD_ERROR_SYNC_DB_NOT_OPEN);
            EXPECT_EQ(DumpDatabase(path), before);
            EXPECT_EQ(std::filesystem::exists(path), c.version != kMissing);
            continue;
        }
        // An upgrade counts as normal work, so it must not log an error line either.
        EXPECT_EQ(log.find("ERR"), std::string::npos) << log;
        AdminRow admin;
        ASSERT_EQ(db->admin_get(admin), 0);
        EXPECT_EQ(admin.row_id, 1u);
        EXPECT_EQ(admin.schema_version, 5u);
        // The old files were written with rows and bring a device id along; a newly created
        // database has none yet.
        EXPECT_EQ(admin.device_id_exists, c.version != kMissing);
        EXPECT_FALSE(admin.migrate_from_sync_type_exists);
        // When the last connection closes, SQLite folds the write-ahead log into the database, so
        // the checks below see the file as it rests on disk.
        db->closeDb();

        EXPECT_EQ(names(path, "table"), kTables);
        // The schema's two indexes, and those behind removals by name and
        // look-ups by component id.
        EXPECT_EQ(names(path, "index"),
                  (std::set<std::string>{
                      "i_deferred_upload_job_set_parent_path_ci_name_ci",
                      "i_download_change_log_parent_path_ci_name_ci", "i_download_change_log_parent_path_name",
                      "i_sync_history_tree_comp_id", "i_sync_history_tree_parent_path_ci_name_ci",
                      "i_upload_change_log_parent_path_ci_name_ci", "i_upload_change_log_parent_path_name"}));
        if (c.version == kMissing) {
            // Checked for new files only, because the old ones were created by the fixture and not
            // by the engine. The mask drops the file type bits and keeps the permissions.
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            continue;
        }
        // The rows of the earlier engine are all there, with the defaults of
        // the added columns and no folded names.
        EXPECT_EQ(Query(path, "SELECT archive_off_err_count||','||is_on_vqr||','||IFNULL(parent_path_ci,'NULL') "
                              "FROM download_change_log WHERE name='a.jpg'"),
                  "0,1,NULL");
        EXPECT_EQ(Query(path, "SELECT is_on_vqr||','||IFNULL(name_ci,'NULL') FROM sync_history_tree"), "1,NULL");
        // Joining with || gives NULL as soon as one part is NULL, hence the IFNULL. The 13 comes
        // from the old row, while the NULL belongs to the added hash column.
        EXPECT_EQ(Query(path, "SELECT comp_id||','||IFNULL(hash_value,'NULL') FROM upload_change_log"), "13,NULL");
        EXPECT_EQ(Query(path, "SELECT COUNT(*) FROM deferred_upload_job_set WHERE parent_path_ci IS NULL"), "1");
        EXPECT_EQ(Query(path, "SELECT dir_path FROM need_download_scan"), "Photos");
    }
}

// Follows one file through a create, a close, a reopen and two further connections held at the
// same time.
TEST(SyncConfigDbOpenTest, ReopeningLeavesDataAloneAndTheFileModesStayOwnerOnly)
{
    zaz::test::TempDir tmp;
    const std::string dir = tmp.file("sync");
    std::unique_ptr<SyncConfigDb> db(syncdb_test::NewDb(dir));
    bool initialScan = false;
    ASSERT_EQ(db->openDbAllowCreate(initialScan), 0);
    // This row is what the reopen has to find again. Writing it with the connection kept open also
    // puts the -wal and -shm files in place for the stat calls below.
    ASSERT_EQ(db->uploadChangeLog_add("", "a", false, 1, std::nullopt, std::nullopt, "", std::nullopt), 0);
    // The journal files of an open writer take the database's mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st;
        ASSERT_EQ(stat((DbPath(dir) + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    ASSERT_EQ(db->closeDb(), 0);
    // Closing a closed database is no error, so an owner may close twice.
    EXPECT_EQ(db->closeDb(), 0);

    // The first open set the flag. Without the reset, a second open that leaves it alone would
    // look like one that asks for a scan.
    initialScan = false;
    ASSERT_EQ(db->openDbAllowCreate(initialScan), 0);
    EXPECT_FALSE(initialScan);
    EXPECT_EQ(db->openDbReadOnly(), 0); // already open: nothing happens
    uint64_t count = 0;
    ASSERT_EQ(db->uploadChangeLog_getRowCount(count), 0);
    EXPECT_EQ(count, 1u);

    // Further connections on the same file: read-only, and read-write
    // without create.
    std::unique_ptr<SyncConfigDb> reader(syncdb_test::NewDb(dir));
    ASSERT_EQ(reader->openDbReadOnly(), 0);
    UploadChangeLogRow row;
    EXPECT_EQ(reader->uploadChangeLog_get(row), 0);
    // The row was readable a line earlier, so it is the write that is refused. SQLite's own result
    // codes come back negated, unlike the CCD_ERROR values.
    EXPECT_EQ(reader->uploadChangeLog_clear(), -SQLITE_READONLY);
    std::unique_ptr<SyncConfigDb> writer(syncdb_test::NewDb(dir));
    ASSERT_EQ(writer->openDbNoCreate(), 0);
    EXPECT_EQ(writer->uploadChangeLog_clear(), 0);
    // The first connection sees the other one's clear without reopening: the row it counted above
    // is gone.
    EXPECT_EQ(db->uploadChangeLog_get(row), CCD_ERROR_SYNC_DB_NOT_FOUND);
}

// Puts a badly typed row into a table through a separate access to the file while db stays open,
// then reads it with db. The seven cases use seven different tables, so the row spoilt by one case
// cannot affect another.
TEST(SyncConfigDbOpenTest, AColumnOfTheWrongTypeFailsEachReaderWithBadRow)
{
    zaz::test::TempDir tmp;
    std::unique_ptr<SyncConfigDb> db(syncdb_test::NewDb(tmp.path()));
    ASSERT_EQ(db->openDb(), 0);
    const std::string path = db->dbPath();
    struct Case {
        const char* what;
        // SQLite keeps a value it cannot convert: '7' would become a number in an integer column,
        // but 'seven' stays text, and a blob stays a blob. That is how a wrong type gets past the
        // column's declaration.
        const char* spoil; // one row with one column of another type
        // Text the log has to contain, naming the reading function that met the bad value.
        const char* reader;
        std::function<int(SyncConfigDb&)> read;
    } cases[] = {
        {"admin row", "UPDATE admin SET device_id='seven'", "admin_readRow:-1",
         [](SyncConfigDb& d) {
             AdminRow r;
             return d.admin_get(r);
         }},
        {"scan queue", "INSERT INTO need_download_scan VALUES (1,x'00',1,0)", "downloadScan_out:-1",
         [](SyncConfigDb& d) {
             NeedDownloadScanRow r;
             return d.needDownloadScan_get(r);
         }},
        {"download log", "INSERT INTO download_change_log VALUES (1,'p','n',0,1,2,3,4,1,NULL,'big',NULL,NULL,0,0,0,0)",
         "downloadChangeLog_readRow:-1",
         [](SyncConfigDb& d) {
             DownloadChangeLogRow r;
             return d.downloadChangeLog_get(r);
         }},
        {"upload log", "INSERT INTO upload_change_log VALUES (1,'p',x'6e',0,1,NULL,NULL,NULL,NULL,NULL,NULL,0)",
         "uploadChangeLog_readRow:-1",
         [](SyncConfigDb& d) {
             UploadChangeLogRow r;
             return d.uploadChangeLog_get(r);
         }},
        {"history tree",
         "INSERT INTO sync_history_tree VALUES ('p','n',0,'id',NULL,NULL,NULL,NULL,1,NULL,NULL,NULL,NULL)",
         "syncHistoryTree_readRow:-1",
         [](SyncConfigDb& d) {
             // Here the reader returns a whole list, and one bad row fails the entire call.
             std::vector<SyncHistoryTreeRow> rows;
             return d.syncHistoryTree_getChildren("p", rows);
         }},
        {"deferred job",
         "INSERT INTO deferred_upload_job_set VALUES (1,'p','n',1,NULL,NULL,'late',0,NULL,NULL,NULL,NULL)",
         "deferredUploadJobSet_readRow:-1",
         [](SyncConfigDb& d) {
             // Row id 1 lies after 0, so a walk from the start reaches the spoilt row.
             DeferredUploadJobSetRow r;
             return d.deferredUploadJobSet_getAfterRowId(0, r);
         }},
        {"staging cleanup", "INSERT INTO asd_staging_area_cleanup VALUES (1,'u','f','soon')",
         "asdStagingAreaCleanUp_readRow:-1",
         [](SyncConfigDb& d) {
             AsdStagingAreaCleanupRow r;
             return d.asdStagingAreaCleanUp_get(r);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT, because a row that did not get in would leave most readers with an empty table
        // and a misleading result.
        ASSERT_TRUE(syncdb_test::Exec(path, c.spoil));
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.read(*db), CCD_ERROR_SYNC_DB_BAD_ROW);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Bad column type"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reader), std::string::npos) << log;
    }
}

TEST(SyncConfigDbOpenTest, OperationsWithoutAConnectionSayNotOpen)
{
    zaz::test::TempDir tmp;
    // Constructed but not opened, so the calls below have no connection. They sample a
    // transaction, a read and a removal.
    std::unique_ptr<SyncConfigDb> db(syncdb_test::NewDb(tmp.path()));
    uint64_t value = 0;
    EXPECT_EQ(db->beginTransaction(), CCD_ERROR_SYNC_DB_NOT_OPEN);
    EXPECT_EQ(db->admin_get_schema_version(value), CCD_ERROR_SYNC_DB_NOT_OPEN);
    EXPECT_EQ(db->syncHistoryTree_remove("a", "b"), CCD_ERROR_SYNC_DB_NOT_OPEN);
}

// Makes the sync inside COMMIT fail with ENOSPC and checks the code, the state of the transaction
// and the rows left behind.
TEST(SyncConfigDbOpenTest, AFullDiskAtCommitReachesTheCallerAndTheBatchIsRolledBack)
{
    // Has to come before the open, since a SQLite connection picks its file layer when it is
    // opened.
    zaz::faults::InstallSqliteFaultVfs();
    zaz::test::TempDir tmp;
    std::unique_ptr<SyncConfigDb> db(syncdb_test::NewDb(tmp.path()));
    ASSERT_EQ(db->openDb(), 0);
    ASSERT_EQ(db->beginTransaction(), 0);
    // Gives the commit something to write; an empty transaction would have nothing to sync.
    ASSERT_EQ(db->needDownloadScan_add("a", 1), 0);
    {
        // The block ends the fault object's life before the rollback and the read, which must run
        // undisturbed.
        Faults faults;
        // Fails the first fsync after this point, which falls into the commit because no other
        // database call stands between.
        faults.FailNth("fsync", 1, ENOSPC);
        EXPECT_EQ(db->commitTransaction(), -SQLITE_FULL);
    }
    // SQLite has rolled the transaction back already; the owner's rollback
    // after a failed commit finds none.
    EXPECT_EQ(db->rollbackTransaction(), -SQLITE_ERROR);
    NeedDownloadScanRow row;
    // The batch's row is gone, and the connection still answers queries after the failed commit.
    EXPECT_EQ(db->needDownloadScan_get(row), CCD_ERROR_SYNC_DB_NOT_FOUND);
}

// The state a run left in the file, after the engine's own reopen.
std::string reopenAndDump(const std::string& dir)
{
    std::string integrity;
    std::string dump = DumpDatabase(DbPath(dir), &integrity);
    // EXPECT and not ASSERT: gtest's fatal assertions work only in functions that return void.
    EXPECT_EQ(integrity, "ok");
    return dump;
}

// Migrates once undisturbed to count the write points and record the final dump, then repeats the
// migration on fresh copies, killing a child process at each cut. What is left must equal one of
// the two recorded dumps exactly.
TEST(SyncConfigDbOpenTest, AMigrationKilledAtAnyWriteLeavesVersionTwoOrFiveAndTheNextOpenFinishesIt)
{
    zaz::faults::InstallSqliteFaultVfs();
    zaz::test::TempDir tmp;
    const std::string pristine = tmp.file("pristine");
    std::filesystem::create_directories(pristine);
    // Version 2 is the oldest version in the cases above that an open accepts; version 1 is
    // refused.
    syncdb_test::WriteLegacyFile(DbPath(pristine), 2, true);
    const std::string before = DumpDatabase(DbPath(pristine));

    int caseNo = 0;
    // Gives each run the same starting file in a directory of its own. The counter makes case0 the
    // undisturbed run and case1 the first one that is cut.
    auto freshCopy = [&] {
        const std::string dir = tmp.file("case" + std::to_string(caseNo++));
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(DbPath(pristine), DbPath(dir));
        return dir;
    };
    // The database object is destroyed on return, so an undisturbed run has closed its connection
    // before the file is dumped.
    auto migrate = [](const std::string& dir) {
        std::unique_ptr<SyncConfigDb> db(syncdb_test::NewDb(dir));
        bool initialScan = false;
        return db->openDbAllowCreate(initialScan);
    };

    std::string after;
    int points = 0;
    {
        const std::string dir = freshCopy();
        points = zaz::faults::CountPoints([&] { EXPECT_EQ(migrate(dir), 0); });
        after = reopenAndDump(dir);
    }
    // Were the two dumps equal, the comparison after each cut could not tell an old file from a
    // migrated one.
    ASSERT_NE(after, before);
    // With no write points there would be nothing to cut.
    ASSERT_GT(points, 0);

    // A run cut anywhere leaves the file as it was or fully migrated (the
    // same schema and rows, so the next open goes the uninterrupted way).
    std::set<std::string> versions;
    std::set<bool> reopened;
    for (const zaz::faults::CrashPoint& cut : zaz::faults::WritePointCuts(points)) {
        SCOPED_TRACE(cut.Name());
        const std::string dir = freshCopy();
        // The crash ends the process it happens in, so it has to be a child. The fault is set up
        // inside it and does not reach the parent.
        const int status = zaz::faults::RunInChild([&] {
            Faults faults;
            faults.CrashAt(cut);
            migrate(dir);
            // Reached only when the cut did not strike; the status check then fails. _exit also
            // skips the destructors and exit handlers, which would otherwise clean up what the
            // parent still uses.
            _exit(2);
        });
        ASSERT_EQ(status, zaz::faults::kCrashStatus);
        const std::string left = reopenAndDump(dir);
        EXPECT_TRUE(left == before || left == after) << left;
        versions.insert(Query(DbPath(dir), "SELECT schema_version FROM admin"));
        // insert().second is true the first time an outcome occurs, so the follow-up open runs at
        // most twice: once from an untouched file and once from a migrated one.
        if (reopened.insert(left == before).second) {
            EXPECT_EQ(migrate(dir), 0);
            // Both starting points have to end in the same dump: the old file by migrating again,
            // the new one by being left alone.
            EXPECT_EQ(reopenAndDump(dir), after);
        }
        std::filesystem::remove_all(dir);
    }
    // Both versions must have occurred. This shows that the cuts fell on both sides of the moment
    // the migration took effect.
    EXPECT_EQ(versions, (std::set<std::string>{"2", "5"}));
}

} // namespace
