// Pending state of a path, the history tree and the replace-by-key tables,
// exact and case-insensitive, and a batch of queue operations cut at every
// write point.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ccd_error.h"
#include "faults.h"
#include "sqlite_faults.h"
#include "sync_config_db.h"
#include "sync_db_fixtures.h"
#include "test_support.h"

using zaz::faults::DumpDatabase;

namespace {

using syncdb_test::kNotFound;

// Stores rows under chosen parent paths and names, asks for them by path, and compares the answers
// of case-sensitive and case-insensitive databases. Tests get their databases from openIn, which
// creates the file if needed and gives the caller ownership; it reports a failed open with EXPECT
// because gtest's ASSERT cannot be used in a function that returns a value. The last test counts
// the write points of a batch, repeats it in child processes cut at those points, and compares
// dumps of the files left behind.
std::unique_ptr<SyncConfigDb> openIn(const std::string& dir, bool caseInsensitive)
{
    std::unique_ptr<SyncConfigDb> d(syncdb_test::NewDb(dir, caseInsensitive));
    bool initialScan = false;
    EXPECT_EQ(d->openDbAllowCreate(initialScan), 0);
    return d;
}

// For each case one row goes into the download and the upload log, is asked for by path and is
// removed again. Both logs must agree, so they share one expected result.
TEST(SyncPendingStateTest, APathFindsItselfAndWhatIsBelowItAndNothingElse)
{
    // The near misses matter as much as the hits. In ASCII, 0 directly follows the slash, so a/b0
    // sorts just behind the paths that begin with a/b/ and is the first one a range over them must
    // leave out.
    struct Case {
        const char* queryParent;
        const char* queryName;
        const char* rowParent;
        const char* rowName;
        // In this table a row found exactly is also found folded; folding adds matches and takes
        // none away.
        bool exact;  // found by a case-sensitive configuration
        bool folded; // found by a case-insensitive one
    } cases[] = {
        {"a", "b", "a", "b", true, true},
        {"a", "b", "a/b", "x", true, true},
        {"a", "b", "a/b/c", "y", true, true},
        {"a", "b", "a", "bc", false, false},
        {"a", "b", "a/bc", "x", false, false},
        {"a", "b", "a/b0", "x", false, false},
        {"a", "b", "a", "b/", false, false},
        // What LIKE's wildcards and its blindness to case would have matched.
        {"a_b", "x", "aZb/x/d", "y", false, false},
        {"50%", "x", "50 percent/x/d", "y", false, false},
        {"a", "b", "A/B/c", "y", false, true},
        {"photos", "img.jpg", "Photos", "IMG.JPG", false, true},
        // The sync root holds everything; a name at the root its own subtree.
        {"", "", "z", "q", true, true},
        {"", "b", "b/c", "d", true, true},
        {"", "b", "bc", "d", false, false},
    };
    zaz::test::TempDir tmp;
    // Index 0 holds the case-sensitive database and index 1 the other, and both stay open for the
    // whole table.
    std::unique_ptr<SyncConfigDb> dbs[2] = {openIn(tmp.file("cs"), false), openIn(tmp.file("ci"), true)};
    for (const Case& c : cases) {
        for (bool caseInsensitive : {false, true}) {
            SCOPED_TRACE(std::string("(") + c.queryParent + ", " + c.queryName + ") against (" + c.rowParent + ", " +
                         c.rowName + ")" + (caseInsensitive ? " case-insensitive" : ""));
            SyncConfigDb& db = *dbs[caseInsensitive ? 1 : 0];
            ASSERT_EQ(db.downloadChangeLog_add(c.rowParent, c.rowName, false, 1, 1, 1, 0, true, "", std::nullopt), 0);
            ASSERT_EQ(
                db.uploadChangeLog_add(c.rowParent, c.rowName, false, 1, std::nullopt, std::nullopt, "", std::nullopt),
                0);
            const int expected = (caseInsensitive ? c.folded : c.exact) ? 0 : kNotFound;
            DownloadChangeLogRow down;
            EXPECT_EQ(db.downloadChangeLog_getState(c.queryParent, c.queryName, down), expected);
            UploadChangeLogRow up;
            EXPECT_EQ(db.uploadChangeLog_getState(c.queryParent, c.queryName, up), expected);
            if (expected == 0) {
                // The answer carries the stored spelling and not the one asked for: a query for
                // photos and img.jpg returns Photos|IMG.JPG.
                EXPECT_EQ(down.parent_path + "|" + down.name, std::string(c.rowParent) + "|" + c.rowName);
                EXPECT_EQ(up.parent_path + "|" + up.name, std::string(c.rowParent) + "|" + c.rowName);
            }
            // The logs have to be empty before the next case, or this row could answer for it. The
            // largest id names the download log's only row; the upload log is simply cleared.
            uint64_t last = 0;
            ASSERT_EQ(db.downloadChangeLog_getMaxRowId(last), 0);
            ASSERT_EQ(db.downloadChangeLog_remove(last), 0);
            ASSERT_EQ(db.uploadChangeLog_clear(), 0);
        }
    }
}

// Several rows match the same question here, so the test settles which one is returned.
TEST(SyncPendingStateTest, AmongSeveralTheSmallestParentPathAnswersAndAnEmptyLogNone)
{
    zaz::test::TempDir tmp;
    std::unique_ptr<SyncConfigDb> db = openIn(tmp.path(), false);
    UploadChangeLogRow row;
    // Even the root, which covers every path, finds nothing in an empty log.
    EXPECT_EQ(db->uploadChangeLog_getState("", "", row), kNotFound);
    // Added deepest first, so the row with the smallest id has the largest parent path. Picking by
    // row id would return a/b/c.
    for (const char* parent : {"a/b/c", "a/b", "a"}) {
        ASSERT_EQ(db->uploadChangeLog_add(parent, "b", false, 1, std::nullopt, std::nullopt, "", std::nullopt), 0);
    }
    ASSERT_EQ(db->uploadChangeLog_getState("a", "b", row), 0);
    EXPECT_EQ(row.parent_path, "a");
    // The root query matches the three rows as well, and the same one wins.
    ASSERT_EQ(db->uploadChangeLog_getState("", "", row), 0);
    EXPECT_EQ(row.parent_path, "a");
}

// Stores one entry and addresses it in another spelling through the look-up, the child list, the
// updates and the removal.
TEST(SyncHistoryTreeTest, KeysMatchExactlyOrFoldedAsTheConfigurationAsks)
{
    zaz::test::TempDir tmp;
    for (bool caseInsensitive : {false, true}) {
        SCOPED_TRACE(caseInsensitive ? "case-insensitive" : "case-sensitive");
        std::unique_ptr<SyncConfigDb> db = openIn(tmp.file(caseInsensitive ? "ci" : "cs"), caseInsensitive);
        // Result expected whenever the key differs from the stored one in case only.
        const int foldedOnly = caseInsensitive ? 0 : kNotFound;
        SyncHistoryTreeRow row;
        row.parent_path = "Photos";
        row.name = "IMG.JPG";
        row.comp_id = 5;
        row.comp_id_exists = true;
        ASSERT_EQ(db->syncHistoryTree_add(row), 0);

        SyncHistoryTreeRow out;
        EXPECT_EQ(db->syncHistoryTree_get("Photos", "IMG.JPG", out), 0);
        EXPECT_EQ(db->syncHistoryTree_get("photos", "img.jpg", out), foldedOnly);
        std::vector<SyncHistoryTreeRow> children;
        EXPECT_EQ(db->syncHistoryTree_getChildren("PHOTOS", children), foldedOnly);
        // A look-up that finds nothing has to leave the list empty too.
        EXPECT_EQ(children.size(), caseInsensitive ? 1u : 0u);

        // Each update by a key that differs in case only.
        struct Update {
            const char* what;
            std::function<int(SyncConfigDb&)> run;
        } updates[] = {
            {"local time", [](SyncConfigDb& d) { return d.syncHistoryTree_updateLocalTime("photos", "img.jpg", 7); }},
            {"comp id", [](SyncConfigDb& d) { return d.syncHistoryTree_updateCompId("photos", "img.jpg", 6, 2); }},
            {"entry info",
             [](SyncConfigDb& d) { return d.syncHistoryTree_updateEntryInfo("photos", "img.jpg", 8, 6, 3, "h", 100); }},
            {"last seen",
             [](SyncConfigDb& d) { return d.syncHistoryTree_updateLastSeenInVersion("photos", "img.jpg", 9); }},
            {"scanned",
             [](SyncConfigDb& d) { return d.syncHistoryTree_updateVersionScanned("photos", "img.jpg", 10); }},
            {"removal", [](SyncConfigDb& d) { return d.syncHistoryTree_remove("photos", "img.jpg"); }},
        };
        // The removal is last in the table; placed earlier, it would take the row away from the
        // updates behind it.
        for (const Update& u : updates) {
            SCOPED_TRACE(u.what);
            EXPECT_EQ(u.run(*db), foldedOnly);
        }
        // Shows what the loop did to the row: folded keys reached and removed it, while exact keys
        // left it in place.
        EXPECT_EQ(db->syncHistoryTree_get("Photos", "IMG.JPG", out), caseInsensitive ? kNotFound : 0);
        // The checks that follow need the row, which the case-insensitive run has just removed.
        if (caseInsensitive) {
            continue;
        }
        // The exact key: an absent value clears its column.
        EXPECT_EQ(db->syncHistoryTree_updateCompId("Photos", "IMG.JPG", std::nullopt, 4), 0);
        ASSERT_EQ(db->syncHistoryTree_get("Photos", "IMG.JPG", out), 0);
        // The null id cleared the column although it held 5 before, and the same call stored the
        // revision.
        EXPECT_FALSE(out.comp_id_exists);
        EXPECT_TRUE(out.revision_exists);
        EXPECT_EQ(db->syncHistoryTree_updateLocalTime("Photos", "other", 1), kNotFound);
    }
}

// Separates a folder's direct children from entries further down.
TEST(SyncHistoryTreeTest, ChildrenOfADirectoryAndOfTheRoot)
{
    zaz::test::TempDir tmp;
    std::unique_ptr<SyncConfigDb> db = openIn(tmp.path(), false);
    for (const auto& [parent, name] : std::vector<std::pair<std::string, std::string>>{
             {"", "top"}, {"", "Photos"}, {"Photos", "a.jpg"}, {"Photos", "b.jpg"}, {"Photos/2020", "c.jpg"}}) {
        SyncHistoryTreeRow row;
        row.parent_path = parent;
        row.name = name;
        row.is_dir = name == "Photos";
        ASSERT_EQ(db->syncHistoryTree_add(row), 0);
    }
    auto names = [&](const std::string& dir, int expected) {
        // Prefilled with three blank rows so that leftovers show: a call that appended would add
        // an empty name to the set.
        std::vector<SyncHistoryTreeRow> children(3);
        EXPECT_EQ(db->syncHistoryTree_getChildren(dir, children), expected);
        // A set, because no order among the children is promised here.
        std::set<std::string> out;
        for (const SyncHistoryTreeRow& r : children) {
            out.insert(r.name);
        }
        return out;
    };
    // The root lists Photos but not the files in it.
    EXPECT_EQ(names("", 0), (std::set<std::string>{"Photos", "top"}));
    // c.jpg lies one level down in Photos/2020 and must not appear.
    EXPECT_EQ(names("Photos", 0), (std::set<std::string>{"a.jpg", "b.jpg"}));
    // A folder without entries is reported as kNotFound, and the prefilled rows must be gone as
    // well.
    EXPECT_EQ(names("Empty", kNotFound), std::set<std::string>{});
}

// Reads a folder once into a SyncHistoryFolder and checks that its find agrees with a separate
// database look-up for each name, including names that exist in several spellings.
TEST(SyncHistoryTreeTest, AFolderReadOnceFindsWhatEachLookUpFinds)
{
    zaz::test::TempDir tmp;
    for (bool caseInsensitive : {false, true}) {
        SCOPED_TRACE(caseInsensitive ? "case-insensitive" : "case-sensitive");
        std::unique_ptr<SyncConfigDb> db = openIn(tmp.file(caseInsensitive ? "ci" : "cs"), caseInsensitive);
        // Names alike but for case, in the folder and in one whose name
        // differs from it in case only; a row one level down; the root row.
        int compId = 1;
        // Three spellings of img.jpg are spread over Photos and photos. With folding they all
        // match one key, which makes the choice between them part of what is compared.
        for (const auto& [parent, name] : std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                                                          {"Photos", "IMG.JPG"},
                                                                                          {"Photos", "img.jpg"},
                                                                                          {"photos", "Img.Jpg"},
                                                                                          {"photos", "b.jpg"},
                                                                                          {"Photos", "a.jpg"},
                                                                                          {"Photos/2020", "c.jpg"}}) {
            SyncHistoryTreeRow row;
            row.parent_path = parent;
            row.name = name;
            // Numbers the rows from 1 to 7, so an id identifies the exact row that was returned.
            row.comp_id = compId++;
            row.comp_id_exists = true;
            ASSERT_EQ(db->syncHistoryTree_add(row), 0);
        }
        // PHOTOS is stored nowhere in that spelling: it is empty when case counts and covers both
        // Photos and photos when it does not.
        for (const char* dir : {"Photos", "PHOTOS", "", "Empty"}) {
            SCOPED_TRACE(dir);
            SyncHistoryFolder folder;
            // An empty folder reads successfully, unlike getChildren, which reports kNotFound for
            // it. That is why the result of getChildren is not checked below.
            ASSERT_EQ(folder.read(*db, dir), 0);
            std::vector<SyncHistoryTreeRow> children;
            db->syncHistoryTree_getChildren(dir, children);
            EXPECT_EQ(folder.rows().size(), children.size());
            for (const char* name : {"IMG.JPG", "img.jpg", "Img.Jpg", "b.jpg", "A.JPG", "a.jpg", "c.jpg", "2020",
                                     "Photos", "missing"}) {
                SCOPED_TRACE(name);
                SyncHistoryTreeRow byKey;
                int rc = db->syncHistoryTree_get(dir, name, byKey);
                // Any other code is a real error and would wrongly pass for an absent row in the
                // next comparison.
                ASSERT_TRUE(rc == 0 || rc == kNotFound) << rc;
                const SyncHistoryTreeRow* found = folder.find(name);
                // ASSERT, since there is nothing further to compare once the two disagree about
                // the row's existence.
                ASSERT_EQ(found != nullptr, rc == 0);
                if (found != nullptr) {
                    // When several spellings match, both ways must choose the same row and not
                    // merely some matching one.
                    EXPECT_EQ(found->comp_id, byKey.comp_id);
                    EXPECT_EQ(found->parent_path, byKey.parent_path);
                    EXPECT_EQ(found->name, byKey.name);
                }
            }
        }
    }
}

// Adds the same key twice to the history tree and to the deferred jobs; the second add must
// replace the first and leave no old values behind.
TEST(SyncHistoryTreeTest, AddingAnExistingKeyReplacesTheEntryAndTheJob)
{
    zaz::test::TempDir tmp;
    std::unique_ptr<SyncConfigDb> db = openIn(tmp.path(), false);
    SyncHistoryTreeRow row;
    row.parent_path = "d";
    row.name = "f";
    row.comp_id = 1;
    row.comp_id_exists = true;
    row.hash_value = "old";
    ASSERT_EQ(db->syncHistoryTree_add(row), 0);
    // The row object still holds comp_id 1. The flag alone decides, and the column has to become
    // NULL.
    row.comp_id_exists = false;
    row.hash_value = "";
    row.is_on_vqr = true;
    ASSERT_EQ(db->syncHistoryTree_add(row), 0);
    // One query answers two questions: the count of 1 proves there is no second row, and the other
    // columns show the new values.
    EXPECT_EQ(syncdb_test::Query(db->dbPath(), "SELECT COUNT(*)||','||IFNULL(comp_id,'NULL')||','||"
                                               "IFNULL(hash_value,'NULL')||','||is_on_vqr FROM sync_history_tree"),
              "1,NULL,NULL,1");

    // A failed job added again goes back to the end of the error-free queue.
    ASSERT_EQ(db->deferredUploadJobSet_add("d", "f", 1, std::nullopt, std::nullopt, 10), 0);
    ASSERT_EQ(db->deferredUploadJobSet_add("d", "g", 1, std::nullopt, std::nullopt, 10), 0);
    // The job f moves from id 1 to 3 here, behind g with id 2. Adding it again replaces row 3 and
    // gives it id 4.
    ASSERT_EQ(db->deferredUploadJobSet_incErr(1, 500, 3), 0);
    ASSERT_EQ(db->deferredUploadJobSet_add("d", "f", 2, 20, 21, 11), 0);
    DeferredUploadJobSetRow job;
    ASSERT_EQ(db->deferredUploadJobSet_getAfterRowId(2, job), 0);
    EXPECT_EQ(job.name, "f");
    EXPECT_EQ(job.row_id, 4u);
    EXPECT_EQ(job.error_count, 0u);
    // A fresh start also drops the retry time 500 and the reason 3.
    EXPECT_FALSE(job.next_error_retry_time_exists || job.error_reason_exists);
    EXPECT_EQ(job.last_synced_comp_id, 20u);
    // The failed row was replaced and not kept beside the new one, so a retry pass finds nothing.
    EXPECT_EQ(db->deferredUploadJobSet_getErrAfterRowId(0, INT64_MAX, job), kNotFound);
    ASSERT_EQ(db->deferredUploadJobSet_remove(4), 0);
    EXPECT_EQ(db->deferredUploadJobSet_remove(4), kNotFound);
}

// Runs one transaction undisturbed to get its write points and final dump, then cuts it at each
// point in a child process. A file that matches neither dump would hold part of the batch.
TEST(SyncQueueCrashTest, ABatchOfThirtyOperationsCutAtAnyWriteIsWhollyThereOrWhollyAbsent)
{
    zaz::faults::InstallSqliteFaultVfs();
    zaz::test::TempDir tmp;
    const std::string pristine = tmp.file("pristine");
    {
        // The block closes the database before the dump and the copies. Closing folds the
        // write-ahead log into the file, which matters because freshCopy takes the database file
        // alone.
        std::unique_ptr<SyncConfigDb> db = openIn(pristine, true);
        // These rows get ids 1 to 4, which the batch relies on when it names ids 1 and 2.
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(db->uploadChangeLog_add("old", "u" + std::to_string(i), false, 1, std::nullopt, std::nullopt, "",
                                              std::nullopt),
                      0);
        }
    }
    const std::string before = DumpDatabase(syncdb_test::DbPath(pristine));

    // Thirty queue operations of the kinds a sync pass batches.
    auto batch = [](SyncConfigDb& db) {
        // The codes are joined with OR, so the sum stays 0 only if each call returned 0. A nonzero
        // result says that something failed but not what.
        int rc = db.beginTransaction();
        for (int i = 0; i < 10; i++) {
            rc |= db.uploadChangeLog_add("new", "u" + std::to_string(i), false, 1, std::nullopt, std::nullopt, "hash",
                                         1000 + i);
        }
        for (int i = 0; i < 6; i++) {
            rc |= db.downloadChangeLog_add("down", "d" + std::to_string(i), false, 1, 50 + i, 1, 0, true, "", 10);
        }
        for (int i = 0; i < 6; i++) {
            SyncHistoryTreeRow row;
            row.parent_path = "new";
            row.name = "t" + std::to_string(i);
            rc |= db.syncHistoryTree_add(row);
        }
        rc |= db.uploadChangeLog_incErr(1);
        rc |= db.uploadChangeLog_incErr(2);
        // Matches the stored row old/u3 only because the database was opened case-insensitive.
        rc |= db.uploadChangeLog_remove("OLD", "U3");
        // The download log was empty before the batch, so id 2 is the row d1 added above.
        rc |= db.downloadChangeLog_incErrCopyback(2);
        rc |= db.needDownloadScan_add("down", 50);
        rc |= db.deferredUploadJobSet_add("new", "u0", 1, std::nullopt, std::nullopt, 5);
        // Removes a row added earlier in the same transaction, so t0 must not appear in the final
        // dump.
        rc |= db.syncHistoryTree_remove("new", "t0");
        rc |= db.commitTransaction();
        return rc;
    };

    int caseNo = 0;
    auto freshCopy = [&] {
        const std::string dir = tmp.file("case" + std::to_string(caseNo++));
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(syncdb_test::DbPath(pristine), syncdb_test::DbPath(dir));
        return dir;
    };
    std::string after;
    int points = 0;
    {
        const std::string dir = freshCopy();
        // Opened before the count starts. The child below does the same, so the numbers of the
        // write points mean the same writes in both.
        std::unique_ptr<SyncConfigDb> db = openIn(dir, true);
        points = zaz::faults::CountPoints([&] { EXPECT_EQ(batch(*db), 0); });
        // Closes the database before its file is dumped.
        db.reset();
        after = DumpDatabase(syncdb_test::DbPath(dir));
    }
    // Without a difference the either-or check below could not tell the two states apart.
    ASSERT_NE(after, before);
    ASSERT_GT(points, 1);

    std::set<bool> seen;
    for (const zaz::faults::CrashPoint& cut : zaz::faults::WritePointCuts(points)) {
        SCOPED_TRACE(cut.Name());
        const std::string dir = freshCopy();
        const int status = zaz::faults::RunInChild([&] {
            std::unique_ptr<SyncConfigDb> db = openIn(dir, true);
            // Created after the open, so the crash can only strike inside the batch.
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            batch(*db);
            // Reached if the cut did not strike, in which case the status check fails. _exit
            // leaves without running destructors, so db is not closed in an orderly way.
            _exit(2);
        });
        ASSERT_EQ(status, zaz::faults::kCrashStatus);
        // Reopened as the engine does after a crash.
        openIn(dir, true).reset();
        std::string integrity;
        const std::string left = DumpDatabase(syncdb_test::DbPath(dir), &integrity);
        // Equal rows are not enough; the file also has to pass SQLite's integrity check.
        EXPECT_EQ(integrity, "ok");
        EXPECT_TRUE(left == before || left == after) << left;
        seen.insert(left == after);
        std::filesystem::remove_all(dir);
    }
    // Both outcomes must occur, which shows that the cuts lay before and after the point where the
    // commit became durable.
    EXPECT_EQ(seen, (std::set<bool>{false, true}));
}

} // namespace
