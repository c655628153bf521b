/*
 * Checks the local state database and the rules built on it by driving a TestConfig from the test
 * thread and reading the rows, paths and error codes that result. Direct use of the worker's
 * handle happens while the worker is parked or paused; Resume is called when the worker's own
 * migration walk is what is being tested. A migration test first leaves a database of one type in
 * a temporary folder, then starts a configuration of another type on the same folder and waits
 * until the pending migration is gone. Failures are provoked either by injected system-call faults
 * or by changing the disk behind a paused configuration.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <cerrno>

#include "ccd_error.h"
#include "faults.h"
#include "file_utils.h"
#include "sqlite_faults.h"
#include "sync_config_fixtures.h"
#include "vpl_fs.h"

using namespace sync_config_test;

namespace {

// A started configuration whose worker stays parked, so the test thread
// may use the worker's handle.
struct Parked {
    // Member order matters: config's initializer uses both tmp and rc, so they must be constructed
    // before it, and destruction in reverse order closes the configuration while its folder object
    // still exists.
    zaz::test::TempDir tmp;
    // Starts as a failure value, so a Start that never reported a result would not pass the tests'
    // check for 0.
    int rc = 1;
    std::unique_ptr<TestConfig, void (*)(TestConfig*)> config;
    explicit Parked(int type = SYNC_TYPE_ONE_WAY_DOWNLOAD, SyncPolicy policy = Policy())
        : config(Start(new TestConfig(tmp.path(), type, nullptr, nullptr, policy), rc)) {}
};

// How many download-scan rows another connection sees (committed ones).
uint64_t committedScanRows(TestConfig* config) {
    // A separate connection is the point: SQLite shows a connection its own uncommitted rows, so
    // counting through localDb could not tell an open batch from a committed one. UINT64_MAX
    // stands for any failure, which no real count can be confused with.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(config->localDb.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 usually hands back a handle even when it fails, and that handle still
        // has to be closed; closing a null one does nothing.
        sqlite3_close(db);
        return UINT64_MAX;
    }
    sqlite3_stmt* stmt = nullptr;
    uint64_t count = UINT64_MAX;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM need_download_scan", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        count = sqlite3_column_int64(stmt, 0);
    }
    // The statement must go before the connection, because sqlite3_close refuses with SQLITE_BUSY
    // while one is left. If the prepare failed, stmt is still null and finalizing it is harmless.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
}

// Each optional column is paired with an _exists flag that has to be set with it. The fixed time
// of 1000000 is relied on elsewhere: the lookup test expects it back and the migration test gives
// it to the file that must count as unchanged.
SyncHistoryTreeRow fileRow(const std::string& parent, const std::string& name, uint64_t compId, uint64_t revision) {
    SyncHistoryTreeRow row;
    row.parent_path = parent;
    row.name = name;
    row.comp_id = compId;
    row.comp_id_exists = true;
    row.revision = revision;
    row.revision_exists = true;
    row.local_mtime = 1000000;
    row.local_mtime_exists = true;
    return row;
}

// Leaves revision and local time without their _exists flags, so a directory row carries a
// component id but nothing that could be served as a file.
SyncHistoryTreeRow dirRow(const std::string& parent, const std::string& name, uint64_t compId) {
    SyncHistoryTreeRow row;
    row.parent_path = parent;
    row.name = name;
    row.is_dir = true;
    row.comp_id = compId;
    row.comp_id_exists = true;
    return row;
}

} // namespace

// Two separate limits close a batch. Ten changes of 100 bytes make 1000 bytes, far below 2 MiB, so
// there the count decides; one change of 3145728 bytes exceeds 2097152 and commits alone. Until
// then the transaction stays open and another connection must see the old row count.
TEST(SyncConfigTransaction, TheTenthChangeOrTwoMebibytesCommit) {
    Parked p;
    ASSERT_EQ(0, p.rc);
    SyncConfigDb& db = p.config->localDb;
    struct Case {
        const char* name;
        uint64_t bytesPerChange;
        // Includes the change that triggers the commit: with 10, the transaction is still open
        // after changes 1 to 9 and closed after the 10th.
        int changesBeforeCommit;
    };
    const Case cases[] = {{"ten small changes", 100, 10}, {"one of 3 MiB", 3 * 1024 * 1024, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = committedScanRows(p.config.get());
        for (int i = 1; i <= c.changesBeforeCommit; i++) {
            ASSERT_EQ(0, p.config->beginDbTransaction());
            // Case name plus index gives distinct paths such as "ten small changes1", so each add
            // contributes one row to the final count.
            ASSERT_EQ(0, db.needDownloadScan_add(std::string(c.name) + std::to_string(i), i));
            // Passing false leaves the decision to the limits; the next test passes true to commit
            // at once, even with 0 bytes.
            ASSERT_EQ(0, p.config->commitDbTransaction(c.bytesPerChange, false));
            EXPECT_EQ(i < c.changesBeforeCommit, db.inTransaction()) << "after change " << i;
            if (i < c.changesBeforeCommit) {
                EXPECT_EQ(before, committedScanRows(p.config.get()));
            }
        }
    }
    // Ten rows from the first case and one from the second, counted by the other connection, show
    // that both batches were really committed.
    EXPECT_EQ(11u, committedScanRows(p.config.get()));
}

TEST(SyncConfigTransaction, AFullDiskAtCommitRollsBackAndTheNextBatchStartsClean) {
    // SQLite ties a connection to its VFS when the database is opened, so this has to come before
    // Parked opens its own.
    zaz::faults::InstallSqliteFaultVfs();
    Parked p;
    ASSERT_EQ(0, p.rc);
    SyncConfigDb& db = p.config->localDb;
    ASSERT_EQ(0, p.config->beginDbTransaction());
    ASSERT_EQ(0, db.needDownloadScan_add("lost", 1));
    {
        // The fault lives as long as this object. The scope ends before the second batch, whose
        // commit needs a working fsync.
        zaz::faults::Faults faults;
        faults.FailNth("fsync", 1, ENOSPC);
        // The injected ENOSPC comes back as the negated SQLite code, not as an errno or a CCD
        // error.
        EXPECT_EQ(-SQLITE_FULL, p.config->commitDbTransaction(0, true));
    }
    EXPECT_FALSE(db.inTransaction());
    NeedDownloadScanRow row;
    // Asked on the same connection, which would still see its own uncommitted row; not finding
    // "lost" therefore proves a rollback and not just a missing commit.
    EXPECT_EQ(CCD_ERROR_SYNC_DB_NOT_FOUND, db.needDownloadScan_get(row));
    // The thread's batch was reset: the next change opens a new transaction.
    ASSERT_EQ(0, p.config->beginDbTransaction());
    EXPECT_TRUE(db.inTransaction());
    ASSERT_EQ(0, db.needDownloadScan_add("kept", 2));
    ASSERT_EQ(0, p.config->commitDbTransaction(0, true));
    ASSERT_EQ(0, db.needDownloadScan_get(row));
    EXPECT_EQ("kept", row.dir_path);
}

TEST(SyncConfigLookup, AnswersFromTheHistoryTree) {
    Parked p;
    ASSERT_EQ(0, p.rc);
    SyncConfigDb& db = p.config->localDb;
    SyncHistoryTreeRow withHash = fileRow("d", "f.txt", 11, 7);
    withHash.hash_value = "abc";
    ASSERT_EQ(0, db.syncHistoryTree_add(withHash));
    ASSERT_EQ(0, db.syncHistoryTree_add(dirRow("", "d", 10)));
    SyncHistoryTreeRow noRevision = fileRow("", "new.txt", 12, 0);
    // fileRow marks the revision as present, so the flag is cleared to model a file that is known
    // but has no revision yet; the value 0 alone would not say so.
    noRevision.revision_exists = false;
    ASSERT_EQ(0, db.syncHistoryTree_add(noRevision));

    struct Case {
        uint64_t compId;
        uint64_t revision;
        int expected;
    };
    // Component 11 is stored at revision 7. Asking for 7 succeeds, 5 is older than the stored one
    // and so obsolete, and 9 is newer than what the tree knows and cannot be served. An id without
    // a row gives a different error from a row that cannot be served.
    const Case cases[] = {
        {11, 7, 0},
        {11, 5, CCD_ERROR_OBSOLETE_REVISION},
        {11, 9, CCD_ERROR_NOT_SERVABLE},
        {10, 0, CCD_ERROR_NOT_SERVABLE}, // a directory
        {12, 0, CCD_ERROR_NOT_SERVABLE}, // no revision yet
        {99, 1, CCD_ERROR_SYNC_DB_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.compId << "/" << c.revision);
        // Filled beforehand so that the failing cases can prove the path is cleared; a caller that
        // ignores the error must not be left with an old path.
        std::string path = "unchanged", hash;
        uint64_t mtime = 9;
        EXPECT_EQ(c.expected, p.config->LookupAbsPath(c.compId, c.revision, path, mtime, hash));
        if (c.expected == 0) {
            EXPECT_EQ(p.tmp.path() + "/d/f.txt", path);
            EXPECT_EQ(1000000u, mtime);
            EXPECT_EQ("abc", hash);
        } else {
            EXPECT_EQ("", path);
        }
    }
    // Nonzero starting values make sure that what is checked below was written by the lookup.
    uint64_t compId = 1, revision = 1;
    bool onVqr = true;
    EXPECT_EQ(0, p.config->LookupComponentByPath("d/f.txt", compId, revision, onVqr));
    EXPECT_EQ(11u, compId);
    EXPECT_EQ(7u, revision);
    // Row "d" exists, but the lookup by path answers for files only and treats a directory as not
    // found, whereas the lookup by id above calls it not servable. The id must also drop from 11
    // back to 0.
    EXPECT_EQ(CCD_ERROR_SYNC_DB_NOT_FOUND, p.config->LookupComponentByPath("d", compId, revision, onVqr));
    EXPECT_EQ(0u, compId);
}

TEST(SyncConfigLookup, BeforeTheHandleIsOpen) {
    zaz::test::TempDir tmp;
    TestConfig config(tmp.path(), 2);
    // This configuration is built but not started, so the test initialises the mutex by hand
    // before the lookups run.
    VPLMutex_Init(&config.lookupMutex);
    std::string path, hash;
    uint64_t mtime = 0, compId = 0, revision = 0;
    bool onVqr = false;
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, config.LookupAbsPath(1, 1, path, mtime, hash));
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, config.LookupComponentByPath("a", compId, revision, onVqr));
}

TEST(SyncConfigPaths, NamesAScanSkips) {
    zaz::test::TempDir tmp;
    SyncPolicy folded = Policy();
    // Both configurations share one folder and differ in this flag alone, so a difference between
    // the two expected columns can come only from case folding.
    folded.case_insensitive_compare = 1;
    TestConfig exact(tmp.path(), 2);
    TestConfig caseless(tmp.path(), 2, nullptr, nullptr, folded);
    struct Case {
        const char* name;
        bool exact;
        bool caseless;
    };
    // Reserved names are compared whole: ".sync_temp" is refused but ".sync_temp2" is accepted.
    // Folding affects just these comparisons, so "Desktop.ini" passes when case counts and fails
    // when it does not, while names with a colon, question mark or backslash fail either way.
    const Case cases[] = {
        {"a.txt", true, true},          {"", false, false},           {".", false, false},
        {"..", false, false},           {".sync_temp", false, false}, {".sync_temp2", true, true},
        {"Desktop.ini", true, false},   {"desktop.ini", false, false}, {".SYNC_TEMP", true, false},
        {"a:b", false, false},          {"a?b", false, false},        {"a\\b", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.exact, exact.isSyncableEntryName(c.name)) << c.name;
        EXPECT_EQ(c.caseless, caseless.isSyncableEntryName(c.name)) << c.name;
    }
    // Joining to the empty path must not produce a leading slash, since relative paths are kept
    // without one.
    EXPECT_EQ("a.txt", getChild(RelPath(), "a.txt").str());
    EXPECT_EQ("x/a.txt", getChild(RelPath("x"), "a.txt").str());
}

TEST(SyncConfigPaths, ServerPathsAndAncestors) {
    zaz::test::TempDir tmp;
    struct Case {
        const char* serverDir;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"", "a/b", "a/b"}, {"/S/", "a/b", "S/a/b"}, {"S", "", "S"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        TestConfig config(tmp.path(), 2);
        // Slashes are trimmed before the path is built, so "/S/" with "a/b" becomes "S/a/b". When
        // either side is empty no separator is added, which the cases giving "a/b", "S" and ""
        // check.
        config.serverRoot = ServerPath(Util_TrimSlashes(c.serverDir));
        EXPECT_EQ(c.expected, config.getServerPath(RelPath(c.path)).str()) << c.serverDir << " " << c.path;
    }
    TestConfig config(tmp.path(), 2);
    // Component id and revision together name the temporary file, so two revisions of one file do
    // not share a download target.
    EXPECT_EQ(tmp.path() + "/.sync_temp/tmpDown12_3", config.getTempDownloadPath(12, 3).str());
    EXPECT_EQ(tmp.path() + "/.sync_temp/to_delete", config.getToDeleteDir().str());

    // Ancestors are matched by whole path components and whatever their kind: for "a/b/c" the file
    // row "a/b" is dropped along with the folders "a" and "a/b". The row for "a/b/c" itself is not
    // an ancestor and stays.
    std::vector<SyncHistoryTreeRow> rows = {dirRow("", "a", 1), fileRow("a", "b", 2, 1), dirRow("", "ab", 3),
                                            dirRow("a", "b", 4), dirRow("a/b", "c", 5)};
    dropAncestorRows(RelPath("a/b/c"), rows);
    std::vector<std::string> kept;
    for (const SyncHistoryTreeRow& row : rows) {
        kept.push_back(getRelPath(row).str() + (row.is_dir ? "/" : ""));
    }
    // "a" and the folder "a/b" lie above; "ab" only shares letters.
    EXPECT_EQ((std::vector<std::string>{"ab/", "a/b/c/"}), kept);
}

// ---- sync-type migration ----------------------------------------------------

TEST(SyncConfigMigration, DownloadToPureVirtualRemovesOnlySyncableEntries) {
    zaz::test::TempDir tmp;
    int rc = 1;
    { auto first = Start(new TestConfig(tmp.path(), SYNC_TYPE_ONE_WAY_DOWNLOAD), rc); }
    ASSERT_EQ(0, rc);
    // Of the entries made here, "dir" with its content and "a.txt" are syncable and must
    // disappear. The other three have names a scan skips, and a migration must not delete what the
    // sync never managed.
    ASSERT_EQ(0, mkdir(tmp.file("dir").c_str(), 0700));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("dir/f"), "x"));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("a.txt"), "x"));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("desktop.ini"), "x"));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("a:b"), "x"));
    ASSERT_EQ(0, mkdir(tmp.file(".sync_temp_to_delete").c_str(), 0700));

    auto config = Start(new TestConfig(tmp.path(), SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC), rc);
    ASSERT_EQ(0, rc);
    AdminRow admin;
    // Read before Resume: opening with another type only records the old type as a pending
    // migration, and the worker does the removal later. The old type is cleared once the work is
    // complete.
    ASSERT_EQ(0, config->lightQueryDb.admin_get(admin));
    EXPECT_TRUE(admin.migrate_from_sync_type_exists);
    EXPECT_EQ(2u, admin.migrate_from_sync_type);
    ASSERT_EQ(0, config->Resume());
    ASSERT_TRUE(WaitUntil([&] { return !MigrationPending(config.get()); }));
    ASSERT_EQ(0, config->Pause(true));
    EXPECT_EQ((std::vector<std::string>{".sync_temp", ".sync_temp_to_delete", "a:b", "desktop.ini"}),
              zaz::test::ListFolder(tmp.path()));
    ASSERT_EQ(0, config->lightQueryDb.admin_get(admin));
    EXPECT_FALSE(admin.migrate_from_sync_type_exists);
    EXPECT_EQ(4u, admin.sync_type);
}

TEST(SyncConfigMigration, PureVirtualToDownloadQueuesMissingAndChangedFiles) {
    zaz::test::TempDir tmp;
    int rc = 1;
    {
        auto first = Start(new TestConfig(tmp.path(), SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC), rc);
        ASSERT_EQ(0, rc);
        // The rows are inserted through the worker's own handle, so the worker has to be paused
        // first.
        ASSERT_EQ(0, first->Pause(true));
        SyncConfigDb& db = first->localDb;
        ASSERT_EQ(0, db.syncHistoryTree_add(dirRow("", "", 1)));
        ASSERT_EQ(0, db.syncHistoryTree_add(dirRow("", "d", 2)));
        ASSERT_EQ(0, db.syncHistoryTree_add(fileRow("", "same.txt", 3, 1)));
        ASSERT_EQ(0, db.syncHistoryTree_add(fileRow("", "changed.txt", 4, 1)));
        ASSERT_EQ(0, db.syncHistoryTree_add(fileRow("d", "missing.txt", 5, 2)));
    }
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("same.txt"), "x"));
    ASSERT_TRUE(zaz::test::WriteFile(tmp.file("changed.txt"), "x"));
    // Equal to the time fileRow recorded, so this file counts as unchanged; the next line gives
    // the other file 5000000, which differs from its row. Content is the same "x" in both and
    // plays no part in telling them apart.
    ASSERT_EQ(0, VPLFile_SetTime(tmp.file("same.txt").c_str(), 1000000));
    ASSERT_EQ(0, VPLFile_SetTime(tmp.file("changed.txt").c_str(), 5000000));

    auto config = Start(new TestConfig(tmp.path(), SYNC_TYPE_ONE_WAY_DOWNLOAD), rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, config->Resume());
    ASSERT_TRUE(WaitUntil([&] { return !MigrationPending(config.get()); }));
    ASSERT_EQ(0, config->Pause(true));
    std::vector<std::string> queued;
    DownloadChangeLogRow row;
    uint64_t after = 0;
    // Walks the queue by row id, each result becoming the lower bound for the next call. Any
    // nonzero result ends the loop, a database error included.
    while (config->lightQueryDb.downloadChangeLog_getAfterRowId(after, row) == 0) {
        queued.push_back(getRelPath(row).str() + "#" + std::to_string(row.comp_id));
        after = row.row_id;
    }
    // "same.txt" is absent because its time matched, and the two folder rows are absent because
    // only files are downloaded.
    EXPECT_EQ((std::vector<std::string>{"changed.txt#4", "d/missing.txt#5"}), queued);
    AdminRow admin;
    ASSERT_EQ(0, config->lightQueryDb.admin_get(admin));
    EXPECT_FALSE(admin.migrate_from_sync_type_exists);
    EXPECT_EQ(2u, admin.sync_type);
}

namespace {

// Closes the configuration from inside its walk, when the first download is
// queued (the status turns to syncing).
void closeOnFirstQueuedDownload(const SyncConfigEvent& event) {
    // Runs inside the worker's walk, so it may only ask for the close; waiting here for the worker
    // to end would be waiting for itself. The test thread does the joining.
    if (event.type == SYNC_CONFIG_EVENT_STATUS_CHANGE && event.statusChange.newStatus == SYNC_CONFIG_STATUS_SYNCING) {
        event.sender->RequestClose();
    }
}

// The caller must be entitled to use the handle it passes: one call below holds lightQueryMutex
// for lightQueryDb, the other passes localDb after a pause.
std::vector<std::string> queuedDownloads(SyncConfigDb& db) {
    std::vector<std::string> queued;
    DownloadChangeLogRow row;
    uint64_t after = 0;
    while (db.downloadChangeLog_getAfterRowId(after, row) == 0) {
        queued.push_back(getRelPath(row).str());
        after = row.row_id;
    }
    return queued;
}

} // namespace

// Neither file exists on disk, so a full walk would queue both. The stop comes after "a.txt" and
// before "d/b.txt"; the third start begins at the root again and meets "a.txt" a second time, yet
// must not queue it twice.
TEST(SyncConfigMigration, AStopDuringTheWalkKeepsWhatWasQueuedAndTheNextStartWalksAgain) {
    zaz::test::TempDir tmp;
    int rc = 1;
    {
        auto first = Start(new TestConfig(tmp.path(), SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC), rc);
        ASSERT_EQ(0, rc);
        SyncConfigDb& db = first->localDb;
        ASSERT_EQ(0, db.syncHistoryTree_add(dirRow("", "d", 2)));
        ASSERT_EQ(0, db.syncHistoryTree_add(fileRow("", "a.txt", 3, 1)));
        ASSERT_EQ(0, db.syncHistoryTree_add(fileRow("d", "b.txt", 4, 1)));
    }
    {
        TestConfig* config = new TestConfig(tmp.path(), SYNC_TYPE_ONE_WAY_DOWNLOAD);
        config->eventCb = closeOnFirstQueuedDownload;
        auto started = Start(config, rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, started->Resume());
        ASSERT_EQ(0, JoinClosed(started.get(), "the close on the first queued download"));
        // The migration has to stay marked as pending after an interrupted walk; this mark is what
        // makes the next start walk again and reach "d/b.txt".
        EXPECT_TRUE(MigrationPending(started.get()));
        // Declared after started, so the lock is released before the configuration that owns the
        // mutex is destroyed.
        MutexAutoLock lock(&started->lightQueryMutex);
        EXPECT_EQ(std::vector<std::string>{"a.txt"}, queuedDownloads(started->lightQueryDb))
            << "the row queued before the stop was committed";
    }
    auto config = Start(new TestConfig(tmp.path(), SYNC_TYPE_ONE_WAY_DOWNLOAD), rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, config->Resume());
    ASSERT_TRUE(WaitUntil([&] { return !MigrationPending(config.get()); }));
    ASSERT_EQ(0, config->Pause(true));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "d/b.txt"}), queuedDownloads(config->localDb))
        << "walked again from the root, each file queued once";
}

TEST(SyncConfigMigration, StoredTypeDecidesAtCreation) {
    struct Case {
        const char* name;
        int storedType; // -1: a database written before types were recorded
        int type;
        int expected;
        int migrateFrom; // -1: none
    };
    // With no recorded type, the old type is derived from the requested one: 5 is taken to come
    // from 1, and 4 from 2. A recorded type of the other family is refused outright instead of
    // being migrated.
    const Case cases[] = {
        {"same type", 2, 2, 0, -1},
        {"upload database opened for download", 1, 2, CCD_ERROR_SYNC_DB_FAMILY, -1},
        {"no type recorded, opened as 5", -1, 5, 0, 1},
        {"no type recorded, opened as 4", -1, 4, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::test::TempDir tmp;
        {
            // Created with the family of the requested type, not of the stored one, so in the
            // second case the clash comes from the recorded type 1 alone.
            SyncConfigDb db(tmp.path() + "/.sync_temp", getSyncDbFamily(c.type), kUser, kDataset, "1", false);
            bool initial = false;
            ASSERT_EQ(0, db.openDbAllowCreate(initial));
            std::optional<uint64_t> stored;
            if (c.storedType >= 0) {
                stored = c.storedType;
            }
            ASSERT_EQ(0, db.admin_set(std::nullopt, kUser, kDataset, std::nullopt, 1, stored, std::nullopt));
            db.closeDb();
        }
        int rc = 1;
        auto config = Start(new TestConfig(tmp.path(), c.type), rc, false);
        EXPECT_EQ(c.expected, rc);
        // A refused creation leaves no configuration, so there is nothing further to check for
        // that case.
        if (config == nullptr) {
            continue;
        }
        ASSERT_EQ(0, config->Pause(true));
        AdminRow admin;
        ASSERT_EQ(0, config->lightQueryDb.admin_get(admin));
        EXPECT_EQ(static_cast<uint64_t>(c.type), admin.sync_type);
        EXPECT_EQ(c.migrateFrom >= 0, admin.migrate_from_sync_type_exists);
        if (c.migrateFrom >= 0) {
            EXPECT_EQ(static_cast<uint64_t>(c.migrateFrom), admin.migrate_from_sync_type);
        }
    }
}

// ---- the root check -------------------------------------------------------------

TEST(SyncConfigRootCheck, AVanishedOrReplacedRootIsNeverTakenAsEmpty) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root, TestConfig*)> change;
        bool present;
    };
    // Several changes leave something at the expected path, so existence is not enough for the
    // check: the folder is recreated empty, or a rename puts a different file where the open
    // database was. The last case alters only the remembered device number, as if another volume
    // were now mounted at the root.
    const Case cases[] = {
        {"present", [](const std::string&, TestConfig*) {}, true},
        {"root deleted", [](const std::string& root, TestConfig*) { Util_rmRecursive(root, root + "x"); }, false},
        {"root replaced by an empty folder",
         [](const std::string& root, TestConfig*) {
             Util_rmRecursive(root, root + "x");
             mkdir(root.c_str(), 0700);
         },
         false},
        {"state folder deleted",
         [](const std::string& root, TestConfig*) { Util_rmRecursive(root + "/.sync_temp", root + "x"); }, false},
        {"database file replaced",
         [](const std::string&, TestConfig* config) {
             std::string path = config->localDb.dbPath();
             zaz::test::WriteFile(path + ".new", "x");
             rename((path + ".new").c_str(), path.c_str());
         },
         false},
        {"another device", [](const std::string&, TestConfig* config) { config->localRootDevice += 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::test::TempDir tmp;
        // A folder inside the temporary one, so that it can be deleted and made again without
        // touching the temporary folder itself.
        std::string root = tmp.file("root");
        ASSERT_EQ(0, mkdir(root.c_str(), 0700));
        int rc = 1;
        auto config = Start(new TestConfig(root, 2), rc);
        ASSERT_EQ(0, rc);
        // Paused before the change, so the call below is what discovers it, not the worker.
        ASSERT_EQ(0, config->Pause(true));
        c.change(root, config.get());
        EXPECT_EQ(c.present, config->checkLocalRootPresent());
        MutexAutoLock lock(&config->mutex);
        // A failed check must also raise a retry error and the reported error state, so that the
        // owner hears of it; a root that is present must raise neither.
        EXPECT_EQ(!c.present, config->hasRetryErrors());
        EXPECT_EQ(!c.present, config->reportedHasError);
    }
}
