// The queues of the sync state database: row order, the re-queue rule and
// bounded retry passes, the upload filters, pending state of a path, the
// replace-by-key tables, and a batch cut at every write point.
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
// Adds rows to the queue tables, fails or removes them, and checks which row id a walk returns
// next. Four queues are wrapped as Queue values of one shape, so a single test can take them
// through identical steps; two of them are the same download table seen through its two failure
// counters. A walk starts after id 0 and continues from the id it got last. The remaining tests
// use the fixture's case-sensitive database, and one opens a case-insensitive one beside it. The
// bound is INT64_MAX because SQLite row ids are signed 64-bit numbers.
const uint64_t kNoBound = INT64_MAX;

class SyncQueueTest : public ::testing::Test {
protected:
    // Each test starts with an empty case-sensitive database.
    void SetUp() override { db = open(false); }

    // The directory name depends on the setting, so a test can hold both kinds open at once
    // without sharing a file.
    std::unique_ptr<SyncConfigDb> open(bool caseInsensitive)
    {
        std::unique_ptr<SyncConfigDb> d(syncdb_test::NewDb(tmp.file(caseInsensitive ? "ci" : "cs"), caseInsensitive));
        bool initialScan = false;
        EXPECT_EQ(d->openDbAllowCreate(initialScan), 0);
        return d;
    }

    // Declared before db and therefore destroyed after it: the connection is closed before its
    // directory object goes away.
    zaz::test::TempDir tmp;
    std::unique_ptr<SyncConfigDb> db;
};

// One queue as the re-queue rule sees it: rows added, walked error-free,
// failed and walked again in bounded passes.
struct Queue {
    // Also used as the directory name of the queue's database, so the names must differ.
    const char* name;
    // The number i becomes the file name, f1 for 1, which keeps the rows of a queue distinct.
    std::function<int(SyncConfigDb&, int i)> add;
    // The next error-free row after `after` (0: the first).
    std::function<int(SyncConfigDb&, uint64_t after, uint64_t& rowId)> next;
    // Counts a failure and moves the row behind the others. The row gets a new id and the old one
    // stops being valid.
    std::function<int(SyncConfigDb&, uint64_t rowId)> fail;
    // The next failed row after `after` up to `max`, and its error count.
    std::function<int(SyncConfigDb&, uint64_t after, uint64_t max, uint64_t& rowId, uint64_t& errors)> nextFailed;
    // Gives 0 for an empty queue, and otherwise serves as the bound of a retry pass.
    std::function<int(SyncConfigDb&, uint64_t& max)> maxRowId;
};

// Reduces a typed row to its id so that the queues share one signature. The row comes by reference
// and is read only in here, after the call that fills it has run as the first argument.
template <typename Row>
int take(int rc, const Row& row, uint64_t& rowId)
{
    // A failed call yields id 0, so an id from an earlier row cannot pass for a result.
    rowId = rc == 0 ? row.row_id : 0;
    return rc;
}

// The download change log's two failure counters: downloads and copy-backs.
Queue downloadQueue(bool copyback)
{
    // Both variants share the add, the error-free walk and the largest id; they differ in the
    // failure they count and the retry walk they use. The lambdas capture copyback by value
    // because they outlive this call.
    return {copyback ? "download change log, copy-backs" : "download change log, downloads",
            [](SyncConfigDb& d, int i) {
                return d.downloadChangeLog_add("dir", "f" + std::to_string(i), false, DOWNLOAD_ACTION_GET, 10, 1, 0,
                                               true, "", std::nullopt);
            },
            [](SyncConfigDb& d, uint64_t after, uint64_t& id) {
                DownloadChangeLogRow r;
                // The first row and the following ones come from two different methods; this joins
                // them into one walk starting at 0.
                return take(after == 0 ? d.downloadChangeLog_get(r) : d.downloadChangeLog_getAfterRowId(after, r), r,
                            id);
            },
            [copyback](SyncConfigDb& d, uint64_t id) {
                return copyback ? d.downloadChangeLog_incErrCopyback(id) : d.downloadChangeLog_incErrDownload(id);
            },
            [copyback](SyncConfigDb& d, uint64_t after, uint64_t max, uint64_t& id, uint64_t& errors) {
                DownloadChangeLogRow r;
                int rc = 0;
                if (copyback) {
                    // The retry walk is split the same way, and both methods take the bound max.
                    rc = after == 0 ? d.downloadChangeLog_getErrCopyback(max, r)
                                    : d.downloadChangeLog_getErrCopybackAfterRowId(after, max, r);
                } else {
                    rc = after == 0 ? d.downloadChangeLog_getErrDownload(max, r)
                                    : d.downloadChangeLog_getErrDownloadAfterRowId(after, max, r);
                }
                // Only the counter of the failure named moves.
                errors = copyback ? r.copyback_err_count : r.download_err_count;
                // Runs on a not-found result too, where the untouched row must still hold 0.
                EXPECT_EQ(copyback ? r.download_err_count : r.copyback_err_count, 0u);
                return take(rc, r, id);
            },
            [](SyncConfigDb& d, uint64_t& max) { return d.downloadChangeLog_getMaxRowId(max); }};
}

// The order here is the order in which the test visits the queues. An added queue needs the same
// numbering: ids from 1, and a failure that moves the row to the next free id.
const Queue kQueues[] = {
    {"upload change log",
     [](SyncConfigDb& d, int i) {
         return d.uploadChangeLog_add("dir", "f" + std::to_string(i), false, 1, std::nullopt, std::nullopt, "",
                                      std::nullopt);
     },
     [](SyncConfigDb& d, uint64_t after, uint64_t& id) {
         UploadChangeLogRow r;
         // The follow-up method takes a filter and the first one does not, so the filter has to
         // let everything through for both to walk the same rows.
         return take(after == 0 ? d.uploadChangeLog_get(r)
                                : d.uploadChangeLog_getAfterRowId(after, UPLOAD_FILTER_ALL, r),
                     r, id);
     },
     [](SyncConfigDb& d, uint64_t id) { return d.uploadChangeLog_incErr(id); },
     [](SyncConfigDb& d, uint64_t after, uint64_t max, uint64_t& id, uint64_t& errors) {
         UploadChangeLogRow r;
         int rc = take(after == 0 ? d.uploadChangeLog_getErr(max, r)
                                  : d.uploadChangeLog_getErrAfterRowId(after, max, UPLOAD_FILTER_ALL, r),
                       r, id);
         errors = r.upload_err_count;
         return rc;
     },
     [](SyncConfigDb& d, uint64_t& max) { return d.uploadChangeLog_getMaxRowId(max); }},
    downloadQueue(false),
    downloadQueue(true),
    {"deferred upload jobs",
     [](SyncConfigDb& d, int i) {
         return d.deferredUploadJobSet_add("dir", "f" + std::to_string(i), 9, std::nullopt, std::nullopt, 100);
     },
     [](SyncConfigDb& d, uint64_t after, uint64_t& id) {
         DeferredUploadJobSetRow r;
         // Starts at 0 without a separate first-row call, since row ids begin at 1.
         return take(d.deferredUploadJobSet_getAfterRowId(after, r), r, id);
     },
     [](SyncConfigDb& d, uint64_t id) { return d.deferredUploadJobSet_incErr(id, 5000, 7); },
     [](SyncConfigDb& d, uint64_t after, uint64_t max, uint64_t& id, uint64_t& errors) {
         DeferredUploadJobSetRow r;
         int rc = take(d.deferredUploadJobSet_getErrAfterRowId(after, max, r), r, id);
         errors = r.error_count;
         return rc;
     },
     [](SyncConfigDb& d, uint64_t& max) { return d.deferredUploadJobSet_getMaxRowId(max); }},
};

// Follows one row through its ids: added as 1, moved to 4 by its first failure and to 5 by its
// second. The next new row then becomes 6.
TEST_F(SyncQueueTest, AFailedRowMovesToTheEndAndABoundedPassMeetsItOnce)
{
    for (const Queue& q : kQueues) {
        SCOPED_TRACE(q.name);
        // A database per queue makes the ids start at 1 again. The two download entries need this
        // most, as they use the same table.
        std::unique_ptr<SyncConfigDb> d(syncdb_test::NewDb(tmp.file(q.name)));
        ASSERT_EQ(d->openDb(), 0);
        // Starting at 99 makes an output that was left unwritten visible.
        uint64_t id = 99;
        uint64_t errors = 0;
        uint64_t max = 99;
        ASSERT_EQ(q.maxRowId(*d, max), 0);
        // An empty queue has 0 as its largest id, which makes a pass bounded by it empty as well.
        EXPECT_EQ(max, 0u);
        EXPECT_EQ(q.next(*d, 0, id), kNotFound);

        for (int i = 1; i <= 3; i++) {
            ASSERT_EQ(q.add(*d, i), 0);
        }
        // Row 1 becomes row 4 with one error, behind 2 and 3.
        ASSERT_EQ(q.fail(*d, 1), 0);
        // Row 1 left the error-free walk: 2, 3, then nothing.
        ASSERT_EQ(q.next(*d, 0, id), 0);
        EXPECT_EQ(id, 2u);
        ASSERT_EQ(q.next(*d, 2, id), 0);
        EXPECT_EQ(id, 3u);
        // Row 4 lies after 3 but has failed, so the error-free walk does not return it.
        EXPECT_EQ(q.next(*d, 3, id), kNotFound);

        // A pass bounded at the start by the largest row id (4, the moved
        // row) meets it once, even when it fails again during the pass.
        ASSERT_EQ(q.maxRowId(*d, max), 0);
        ASSERT_EQ(max, 4u);
        ASSERT_EQ(q.nextFailed(*d, 0, max, id, errors), 0);
        EXPECT_EQ(id, 4u);
        EXPECT_EQ(errors, 1u);
        // The second failure moves the row from 4 to 5, past the bound of 4 taken before the pass.
        // Without that bound, a row that keeps failing would keep turning up ahead of the walk,
        // and the pass would not end.
        ASSERT_EQ(q.fail(*d, 4), 0);
        EXPECT_EQ(q.nextFailed(*d, 4, max, id, errors), kNotFound);
        // Asked without a bound, the failed row is there, now 5.
        ASSERT_EQ(q.nextFailed(*d, 0, kNoBound, id, errors), 0);
        EXPECT_EQ(id, 5u);
        EXPECT_EQ(errors, 2u);

        // New rows go behind it; a missing row fails nothing.
        ASSERT_EQ(q.add(*d, 4), 0);
        ASSERT_EQ(q.next(*d, 3, id), 0);
        // Id 5 belongs to the failed row, so the new one gets 6, and the walk steps over 5 to
        // reach it.
        EXPECT_EQ(id, 6u);
        EXPECT_EQ(q.fail(*d, 99), kNotFound);
    }
}

// Puts five uploads in the queue and runs each filter over it twice, first as the error-free walk
// and then as a retry pass.
TEST_F(SyncQueueTest, TheUploadFiltersSplitCreationsAndUpdatesFromFileAndDirectoryDeletions)
{
    struct Row {
        const char* name;
        bool isDir;
        // Actions 1 and 2 pass the create and update filter. Action 3 is split by isDir, and
        // action 4 comes back under UPLOAD_FILTER_ALL alone.
        int64_t action;
    } rows[] = {{"created", false, 1},
                {"updated", false, 2},
                {"deleted file", false, 3},
                {"deleted dir", true, 3},
                {"replaced", false, 4}};
    for (const Row& r : rows) {
        ASSERT_EQ(db->uploadChangeLog_add("", r.name, r.isDir, r.action, std::nullopt, std::nullopt, "", std::nullopt),
                  0);
    }
    struct Case {
        UploadChangeLogFilter filter;
        std::vector<std::string> names;
    } cases[] = {
        {UPLOAD_FILTER_ALL, {"created", "updated", "deleted file", "deleted dir", "replaced"}},
        {UPLOAD_FILTER_CREATE_AND_UPDATE, {"created", "updated"}},
        {UPLOAD_FILTER_DELETE_FILES, {"deleted file"}},
        {UPLOAD_FILTER_DELETE_DIRS, {"deleted dir"}},
    };
    // The same filters over the error-free walk, and over a retry pass once
    // every row failed.
    for (bool failed : {false, true}) {
        if (failed) {
            // Each failure moves a row to the end: 1 becomes 6, 2 becomes 7, and so on up to 5,
            // which becomes 10. Counting through the old ids therefore hits each row once and
            // keeps their order.
            for (uint64_t id = 1; id <= 5; id++) {
                ASSERT_EQ(db->uploadChangeLog_incErr(id), 0);
            }
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(failed ? "retry pass, filter " : "filter ") + std::to_string(c.filter));
            std::vector<std::string> seen;
            UploadChangeLogRow row;
            // Row lives outside the loop so that the step can continue from the id just read.
            for (uint64_t after = 0;; after = row.row_id) {
                // No bound is set here, as the failed rows now have ids 6 to 10.
                int rc = failed ? db->uploadChangeLog_getErrAfterRowId(after, kNoBound, c.filter, row)
                                : db->uploadChangeLog_getAfterRowId(after, c.filter, row);
                if (rc != 0) {
                    // Another error also ends the loop, but is reported instead of passing for the
                    // end of the queue.
                    EXPECT_EQ(rc, kNotFound);
                    break;
                }
                seen.push_back(row.name);
            }
            // Comparing vectors checks the order as well as the selection.
            EXPECT_EQ(seen, c.names);
        }
    }
}

// A failed download leaves the error-free walk, and reporting success brings it back with its
// download error count at 0.
TEST_F(SyncQueueTest, ADownloadThatSucceededAfterFailingReturnsToTheQueueWithItsCopyBackState)
{
    ASSERT_EQ(db->downloadChangeLog_add("", "a", false, DOWNLOAD_ACTION_GET, 1, 1, 0, true, "", std::nullopt), 0);
    ASSERT_EQ(db->downloadChangeLog_incErrDownload(1), 0);
    // The first failure moved the row from 1 to 2, so the second has to name 2; after it the id is
    // 3.
    ASSERT_EQ(db->downloadChangeLog_incErrDownload(2), 0);
    DownloadChangeLogRow row;
    EXPECT_EQ(db->downloadChangeLog_get(row), kNotFound);
    ASSERT_EQ(db->downloadChangeLog_setDownloadSuccess(3), 0);
    ASSERT_EQ(db->downloadChangeLog_get(row), 0);
    // Unlike a failure, a success keeps the row's id.
    EXPECT_EQ(row.row_id, 3u);
    EXPECT_TRUE(row.download_succeeded);
    EXPECT_EQ(row.download_err_count, 0u);
    // Id 1 went away with the first failure, and using it now changes nothing.
    EXPECT_EQ(db->downloadChangeLog_setDownloadSuccess(1), kNotFound);
}

// Covers the counts on empty and filled logs, and the order in which scan requests are handed out.
TEST_F(SyncQueueTest, EmptyTablesCountNothingAndScanDirectoriesComeOldestFirst)
{
    uint64_t value = 99;
    EXPECT_EQ(db->uploadChangeLog_getRowCount(value), 0);
    EXPECT_EQ(value, 0u);
    value = 99;
    EXPECT_EQ(db->downloadChangeLog_getRowCount(value), 0);
    EXPECT_EQ(value, 0u);
    // Clearing an empty log succeeds, whereas removing a single row that is not there gives
    // kNotFound below.
    EXPECT_EQ(db->uploadChangeLog_clear(), 0);

    NeedDownloadScanRow scan;
    EXPECT_EQ(db->needDownloadScan_get(scan), kNotFound);
    // Added as b before a, so a queue sorted by name would answer differently from one in order of
    // arrival.
    ASSERT_EQ(db->needDownloadScan_add("b", 2), 0);
    ASSERT_EQ(db->needDownloadScan_add("a", 1), 0);
    ASSERT_EQ(db->needDownloadScan_get(scan), 0);
    EXPECT_EQ(scan.dir_path, "b");
    EXPECT_EQ(scan.comp_id, 2u);
    ASSERT_EQ(db->needDownloadScan_remove(scan.row_id), 0);
    // The id was removed a line before, so a repeated removal is reported to the caller.
    EXPECT_EQ(db->needDownloadScan_remove(scan.row_id), kNotFound);
    ASSERT_EQ(db->needDownloadScan_get(scan), 0);
    EXPECT_EQ(scan.dir_path, "a");

    ASSERT_EQ(db->uploadChangeLog_add("", "x", false, 1, std::nullopt, std::nullopt, "", std::nullopt), 0);
    ASSERT_EQ(db->uploadChangeLog_add("", "y", false, 1, std::nullopt, std::nullopt, "", std::nullopt), 0);
    ASSERT_EQ(db->uploadChangeLog_getRowCount(value), 0);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(db->uploadChangeLog_clear(), 0);
    ASSERT_EQ(db->uploadChangeLog_getRowCount(value), 0);
    EXPECT_EQ(value, 0u);
}

// Writes to the tables through their add methods and reads back column by column, in both
// configurations. The folded columns are where the two differ.
TEST_F(SyncQueueTest, EveryColumnComesBackAsWrittenAndEmptyOrAbsentValuesAsNull)
{
    std::unique_ptr<SyncConfigDb> ci = open(true);
    for (SyncConfigDb* d : {db.get(), ci.get()}) {
        SCOPED_TRACE(d->isCaseInsensitive() ? "case-insensitive" : "case-sensitive");
        const bool folded = d->isCaseInsensitive();
        // Neighbouring numbers are all different, so two columns swapped on the way in or out
        // would show.
        ASSERT_EQ(d->downloadChangeLog_add("Dir", "Name", true, DOWNLOAD_ACTION_DELETE, 11, 12, 13, false, "h1", 14),
                  0);
        DownloadChangeLogRow dl;
        ASSERT_EQ(d->downloadChangeLog_get(dl), 0);
        // Joining the strings with a bar lets one comparison cover several columns and tells which
        // text belongs to which.
        EXPECT_EQ(dl.parent_path + "|" + dl.name, "Dir|Name");
        EXPECT_TRUE(dl.is_dir);
        EXPECT_EQ(dl.download_action, DOWNLOAD_ACTION_DELETE);
        EXPECT_EQ(dl.comp_id, 11u);
        EXPECT_EQ(dl.revision, 12u);
        EXPECT_EQ(dl.client_reported_mtime, 13u);
        EXPECT_FALSE(dl.is_on_vqr);
        EXPECT_EQ(dl.hash_value, "h1");
        EXPECT_TRUE(dl.file_size_exists);
        EXPECT_EQ(dl.file_size, 14u);
        EXPECT_EQ(dl.parent_path_ci_exists, folded);
        // Folding goes to upper case: Dir and Name become DIR and NAME. In the case-sensitive
        // database both stay empty and leave just the bar.
        EXPECT_EQ(dl.parent_path_ci + "|" + dl.name_ci, folded ? "DIR|NAME" : "|");
        // The counters are unsigned, so a small nonzero value in one of them cannot be cancelled
        // by another.
        EXPECT_EQ(dl.download_err_count + dl.copyback_err_count + dl.archive_off_err_count, 0u);
        EXPECT_FALSE(dl.download_succeeded);

        ASSERT_EQ(d->uploadChangeLog_add("Dir", "Up", false, 2, 21, std::nullopt, "", std::nullopt), 0);
        UploadChangeLogRow up;
        ASSERT_EQ(d->uploadChangeLog_get(up), 0);
        EXPECT_EQ(up.name, "Up");
        EXPECT_EQ(up.upload_action, 2);
        EXPECT_TRUE(up.comp_id_exists);
        EXPECT_EQ(up.comp_id, 21u);
        EXPECT_FALSE(up.revision_exists);
        EXPECT_FALSE(up.file_size_exists);
        EXPECT_EQ(up.name_ci_exists, folded);
        // Asked in SQL because a string field alone would not tell an empty text from NULL.
        EXPECT_EQ(syncdb_test::Query(d->dbPath(), "SELECT IFNULL(hash_value,'NULL') FROM upload_change_log"), "NULL");

        SyncHistoryTreeRow in;
        in.parent_path = "Dir";
        in.name = "Tree";
        in.is_dir = false;
        in.comp_id = 31;
        in.comp_id_exists = true;
        in.local_mtime = 32;
        in.local_mtime_exists = true;
        in.last_seen_in_version = 33;
        in.last_seen_in_version_exists = true;
        in.version_scanned = 34;
        in.version_scanned_exists = true;
        in.is_on_vqr = true;
        in.hash_value = "h3";
        in.file_size = 35;
        in.file_size_exists = true;
        // The add must not store this value: the folded name is derived from parent_path, giving
        // DIR in one configuration and nothing in the other.
        in.parent_path_ci = "ignored";
        in.parent_path_ci_exists = true;
        ASSERT_EQ(d->syncHistoryTree_add(in), 0);
        SyncHistoryTreeRow out;
        ASSERT_EQ(d->syncHistoryTree_getByCompId(31, out), 0);
        // Expected values start as a copy of the input; only the folded columns are replaced by
        // what the configuration should produce.
        SyncHistoryTreeRow expected = in;
        expected.parent_path_ci = folded ? "DIR" : "";
        expected.parent_path_ci_exists = folded;
        expected.name_ci = folded ? "TREE" : "";
        expected.name_ci_exists = folded;
        EXPECT_EQ(out.parent_path + "|" + out.name + "|" + out.hash_value + "|" + out.parent_path_ci + "|" +
                      out.name_ci,
                  expected.parent_path + "|" + expected.name + "|" + expected.hash_value + "|" +
                      expected.parent_path_ci + "|" + expected.name_ci);
        EXPECT_EQ(std::vector<uint64_t>(
                      {out.comp_id, out.local_mtime, out.last_seen_in_version, out.version_scanned, out.file_size}),
                  std::vector<uint64_t>({31, 32, 33, 34, 35}));
        // The input leaves revision unset, and that absence has to survive the round trip.
        EXPECT_FALSE(out.revision_exists);
        EXPECT_TRUE(out.is_on_vqr && out.local_mtime_exists && out.version_scanned_exists);

        ASSERT_EQ(d->deferredUploadJobSet_add("Dir", "Job", 41, 42, std::nullopt, 43), 0);
        // Arguments are the row id, the next retry time and the reason, which come back as 44 and
        // 45.
        ASSERT_EQ(d->deferredUploadJobSet_incErr(1, 44, 45), 0);
        DeferredUploadJobSetRow job;
        ASSERT_EQ(d->deferredUploadJobSet_getErrAfterRowId(0, kNoBound, job), 0);
        // The failure moved the job from id 1 to id 2, just as in the other queues.
        EXPECT_EQ(job.row_id, 2u);
        EXPECT_EQ(job.parent_path + "|" + job.name + "|" + job.name_ci, folded ? "Dir|Job|JOB" : "Dir|Job|");
        // 41, 42 and 43 are from the add and must survive the move; 1 is the error count, and the
        // last two come from the failure.
        EXPECT_EQ(std::vector<uint64_t>({job.last_synced_parent_comp_id, job.last_synced_comp_id, job.local_mtime,
                                         job.error_count, job.next_error_retry_time, job.error_reason}),
                  std::vector<uint64_t>({41, 42, 43, 1, 44, 45}));
        EXPECT_FALSE(job.last_synced_revision_id_exists);

        ASSERT_EQ(d->asdStagingAreaCleanUp_add("https://asd/x", "staged.jpg", 51), 0);
        AsdStagingAreaCleanupRow cleanup;
        ASSERT_EQ(d->asdStagingAreaCleanUp_getRow("staged.jpg", cleanup), 0);
        EXPECT_EQ(cleanup.access_url + "|" + cleanup.filename, "https://asd/x|staged.jpg");
        EXPECT_EQ(cleanup.cleanup_time, 51u);
        // The look-up by file name needs the name itself, so another name finds nothing although
        // the table has a row.
        EXPECT_EQ(d->asdStagingAreaCleanUp_getRow("other.jpg", cleanup), kNotFound);
        ASSERT_EQ(d->asdStagingAreaCleanUp_get(cleanup), 0);
        ASSERT_EQ(d->asdStagingAreaCleanUp_remove(cleanup.row_id), 0);
        EXPECT_EQ(d->asdStagingAreaCleanUp_get(cleanup), kNotFound);
    }
}

} // namespace
