// The photo download store on real files: opening every stored version and
// damaged files, the queues' rules, and a migration killed at every write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "ccd_error.h"
#include "faults.h"
#include "photo_job_db_testing.h"
#include "photo_sync_down_jobs.h"
#include "sqlite_faults.h"
#include "test_support.h"

namespace {

using photojobdb_test::Exec;
using photojobdb_test::FileMode;
using photojobdb_test::Query;
using zaz::test::ListFolder;
using zaz::test::ReadFile;
using zaz::test::TempDir;
using zaz::test::WriteFile;

// A file of an earlier engine: sd_job without feature before version 2,
// vistrel without previewurl before version 4, two jobs and an item.
std::string LegacyFile(uint64_t version)
{
    // The number alone makes versions 0 and 5 refusable, since their tables look like those of a
    // neighbouring version. No version has indexes, delete_job or shared_files here, so opening
    // the file has to add them.
    std::string sql =
        "CREATE TABLE sd_admin (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
        "INSERT INTO sd_admin VALUES (1, " +
        std::to_string(version) +
        ");"
        "CREATE TABLE sd_version (did INTEGER PRIMARY KEY NOT NULL UNIQUE, version INTEGER NOT NULL);"
        "CREATE TABLE sd_job (id INTEGER PRIMARY KEY AUTOINCREMENT, did INTEGER NOT NULL, cpath TEXT NOT "
        "NULL, cid INTEGER NOT NULL, lpath TEXT NOT NULL, add_ts INTEGER NOT NULL, disp_ts INTEGER, "
        "dl_path TEXT, dl_try_ts INTEGER, dl_failed INTEGER DEFAULT 0, dl_done_ts INTEGER, dl_rev "
        "INTEGER, cb_try_ts INTEGER, cb_failed INTEGER DEFAULT 0, cb_done_ts INTEGER" +
        std::string(version >= 2 ? ", feature INTEGER" : "") +
        ", UNIQUE (did, cpath));"
        "INSERT INTO sd_job (did, cpath, cid, lpath, add_ts) VALUES (5, 'lowres/a.jpg', 1, '/l/a.jpg', 1);"
        "INSERT INTO sd_job (did, cpath, cid, lpath, add_ts) VALUES (5, 'lowres/b.jpg', 2, '/l/b.jpg', 1);"
        "CREATE TABLE vistrel (name TEXT PRIMARY KEY,comp_id INTEGER,rev INTEGER,orig_comp_id "
        "INTEGER,origin_dev INTEGER,identifier TEXT,title TEXT,album_name TEXT,file_type "
        "INTEGER,file_size INTEGER,date_time INTEGER,lpath TEXT" +
        std::string(version >= 4 ? ",previewurl TEXT" : "") +
        ");"
        "INSERT INTO vistrel (name, comp_id) VALUES ('a.jpg', 1);";
    // Feature 50 marks values that were already stored, so a migration that overwrote them with
    // the 60 given to version 1 jobs would be noticed.
    if (version >= 2) {
        sql += "UPDATE sd_job SET feature=50;";
    }
    return sql;
}

// Holds only the paths. Each test opens SyncDownJobs itself, because the file often has to be
// prepared first or read again after closing.
struct Store {
    TempDir tmp;
    std::string dir = tmp.path() + "/sd/";
    std::string db = dir + "db";
    std::string schema() const
    {
        // Leaves out the tables and indexes that SQLite makes for itself, such as sqlite_sequence
        // for AUTOINCREMENT.
        return Query(db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    }
};

// Sorted by name, as schema() returns it. New, migrated and recreated files must all end up with
// this one list.
const char* const kSchema = "table|delete_job\ntable|sd_admin\ntable|sd_job\nindex|sd_job_lpath_index\n"
                            "table|sd_version\ntable|shared_files\ntable|vistrel\nindex|vistrel_index\n";

TEST(PhotoSyncDownJobsOpenTest, EveryStoredVersionAndDamagedFile)
{
    // An empty text in jobs or previews means that no rows are expected, while nullptr skips the
    // check. In previews, a bare line break is one item with an empty URL, which is what a
    // migration leaves. A version 4 file is not rewritten, so its NULL stays.
    struct Case {
        const char* name;
        std::function<void(Store&)> prepare;
        int result;
        const char* version;
        const char* jobs;     // did|cpath|feature of each job; nullptr: not checked
        const char* previews; // previewurl of each item
        bool created = false; // by the store, owner-only
    } cases[] = {
        {"new file", [](Store&) {}, 0, "4\n", "", "", true},
        {"version 1: every job a low-resolution download", [](Store& s) { ASSERT_TRUE(Exec(s.db, LegacyFile(1))); }, 0,
         "4\n", "5|lowres/a.jpg|60\n5|lowres/b.jpg|60\n", "\n"},
        {"version 2", [](Store& s) { ASSERT_TRUE(Exec(s.db, LegacyFile(2))); }, 0, "4\n",
         "5|lowres/a.jpg|50\n5|lowres/b.jpg|50\n", "\n"},
        {"version 3 gains the preview URL", [](Store& s) { ASSERT_TRUE(Exec(s.db, LegacyFile(3))); }, 0, "4\n",
         "5|lowres/a.jpg|50\n5|lowres/b.jpg|50\n", "\n"},
        {"version 4 as it is", [](Store& s) { ASSERT_TRUE(Exec(s.db, LegacyFile(4))); }, 0, "4\n",
         "5|lowres/a.jpg|50\n5|lowres/b.jpg|50\n", "NULL\n"},
        {"version 0 refused", [](Store& s) { ASSERT_TRUE(Exec(s.db, LegacyFile(0))); }, CCD_ERROR_NOT_IMPLEMENTED,
         "0\n", nullptr, nullptr},
        {"version 5 refused", [](Store& s) { ASSERT_TRUE(Exec(s.db, LegacyFile(5))); }, CCD_ERROR_NOT_IMPLEMENTED,
         "5\n", nullptr, nullptr},
        {"not a database: recreated with its log files gone",
         [](Store& s) {
             // The junk is 3000 bytes, written to the log files as well. They must not survive
             // beside the new database, or SQLite could try to use them with it.
             std::string junk;
             for (int i = 0; i < 200; i++) {
                 junk += "not a database ";
             }
             ASSERT_TRUE(WriteFile(s.db, junk));
             ASSERT_TRUE(WriteFile(s.db + "-wal", junk));
             ASSERT_TRUE(WriteFile(s.db + "-shm", junk));
         },
         0, "4\n", "", "", true},
        {"truncated: recreated",
         [](Store& s) {
             // The rows bring the file well past 60000 bytes. Cutting it to 3000 leaves a valid
             // SQLite header with its pages missing, so the damage differs from a file that was
             // never a database.
             std::string sql = LegacyFile(4);
             for (int i = 0; i < 200; i++) {
                 sql += "INSERT INTO vistrel (name, title) VALUES ('n" + std::to_string(i) + "', '" +
                        std::string(300, 't') + "');";
             }
             ASSERT_TRUE(Exec(s.db, sql));
             std::filesystem::resize_file(s.db, 3000);
         },
         0, "4\n", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        std::filesystem::create_directories(s.dir);
        c.prepare(s);
        {
            // The inner scope closes the store before the file is read again below. The checks
            // that need it open, such as the mode of the -wal file, which SQLite removes on the
            // last close, stay inside.
            SyncDownJobs jobs(s.dir);
            EXPECT_EQ(jobs.Check(), c.result);
            SyncDownJob job;
            // A refused file stays closed: every call tries the open again.
            const int next = jobs.GetNextDownloadJob(1, job);
            // A refused file answers with the same code as Check. An accepted one gives a job if
            // the case lists any, and otherwise CCD_ERROR_NOT_FOUND.
            EXPECT_EQ(next, c.result == 0 ? (c.jobs && c.jobs[0] ? 0 : CCD_ERROR_NOT_FOUND) : c.result);
            if (c.result == 0) {
                EXPECT_EQ(s.schema(), kSchema);
                // The look-up each added job makes goes through the index,
                // not through the whole queue.
                EXPECT_NE(Query(s.db, "EXPLAIN QUERY PLAN SELECT cpath FROM sd_job WHERE lpath='/l/a.jpg'")
                              .find("USING INDEX sd_job_lpath_index"),
                          std::string::npos);
            }
            if (c.created) {
                EXPECT_EQ(FileMode(s.db), 0600);
                // Rows pass through the log before they reach the database, so it needs the same
                // owner-only mode.
                EXPECT_EQ(FileMode(s.db + "-wal"), 0600);
            }
        }
        // For the refused cases this shows that the stored version was left at 0 or 5.
        EXPECT_EQ(Query(s.db, "SELECT value FROM sd_admin WHERE id=1"), c.version);
        if (c.jobs != nullptr) {
            EXPECT_EQ(Query(s.db, "SELECT did, cpath, feature FROM sd_job ORDER BY id"), c.jobs);
            EXPECT_EQ(Query(s.db, "SELECT previewurl FROM vistrel"), c.previews);
        }
    }
}

TEST(PhotoSyncDownJobsQueueTest, AJobGivesWayToTheSameCloudFileOrTheSameLocalFile)
{
    Store s;
    SyncDownJobs jobs(s.dir);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(jobs.AddJob(5, "photos/a.jpg", 1, "/full/a.jpg", 50, 3, a), 0);
    ASSERT_EQ(jobs.AddJob(5, "photos/b.jpg", 2, "/full/b.jpg", 50, 3, b), 0);
    std::filesystem::create_directories(s.dir + "tmp");
    // Ids in a new store start at 1, so the files are sd_1 and sd_2. The stored path is relative
    // to the store's folder.
    for (uint64_t id : {a, b}) {
        const std::string dl = "tmp/sd_" + std::to_string(id);
        ASSERT_TRUE(WriteFile(s.dir + dl, "downloaded"));
        ASSERT_EQ(jobs.SetJobDownloadPath(id, dl), 0);
    }

    // The cases share one store, and each starts from the rows the one before it left. In the
    // third, photos/a.jpg matches one row by cloud path and /full/b.jpg matches another by local
    // path, so both rows give way to a single new job.
    struct Case {
        const char* name;
        uint64_t did;
        const char* cpath;
        const char* lpath;
        const char* jobs;  // cpath|lpath|dl_rev after the call
        const char* files; // download files left
    } cases[] = {
        {"the download folder changed", 5, "photos/a.jpg", "/new/a.jpg",
         "photos/b.jpg|/full/b.jpg|3\nphotos/a.jpg|/new/a.jpg|4\n", "sd_2\n"},
        {"another cloud file for the same local file", 5, "photos/c.jpg", "/full/b.jpg",
         "photos/a.jpg|/new/a.jpg|4\nphotos/c.jpg|/full/b.jpg|4\n", ""},
        {"both at once", 5, "photos/a.jpg", "/full/b.jpg", "photos/a.jpg|/full/b.jpg|4\n", ""},
        {"another dataset keeps its own", 6, "photos/a.jpg", "/six/a.jpg",
         "photos/a.jpg|/full/b.jpg|4\nphotos/a.jpg|/six/a.jpg|4\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t id = 0;
        // Revision 4 marks the rows that were added here, against 3 for the first two jobs.
        ASSERT_EQ(jobs.AddJob(c.did, c.cpath, 9, c.lpath, 50, 4, id), 0);
        EXPECT_EQ(Query(s.db, "SELECT cpath, lpath, dl_rev FROM sd_job ORDER BY id"), c.jobs);
        std::string files;
        // When a job gives way, its partial download must go with it, since no row would point to
        // that file any more.
        for (const std::string& f : ListFolder(s.dir + "tmp")) {
            files += f + "\n";
        }
        EXPECT_EQ(files, c.files);
    }
}

TEST(PhotoSyncDownJobsQueueTest, StagesDispatchBoundsAndCounts)
{
    Store s;
    SyncDownJobs jobs(s.dir);
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(jobs.AddJob(5, "photos/a.jpg", 1, "/f/a.jpg", 50, 1, a), 0);
    ASSERT_EQ(jobs.AddJob(5, "photos/b.jpg", 2, "/f/b.jpg", 50, 1, b), 0);
    ASSERT_EQ(jobs.AddJob(5, "lowres/c.jpg", 3, "/l/c.jpg", 60, 1, c), 0);
    // Finishing the download is what moves b from the download stage to the copyback stage.
    ASSERT_EQ(jobs.TimestampJobDoneDownload(b), 0);

    SyncDownJob job;
    ASSERT_EQ(jobs.GetNextDownloadJob(100, job), 0);
    EXPECT_EQ(job.id, a);
    ASSERT_EQ(jobs.GetNextCopybackJob(100, job), 0);
    EXPECT_EQ(job.id, b);
    // A job stamped at the pass's start is hidden from both stages.
    ASSERT_EQ(jobs.TimestampJobDispatch(a, 100), 0);
    ASSERT_EQ(jobs.TimestampJobDispatch(b, 100), 0);
    ASSERT_EQ(jobs.GetNextDownloadJob(100, job), 0);
    EXPECT_EQ(job.id, c);
    EXPECT_EQ(jobs.GetNextCopybackJob(100, job), CCD_ERROR_NOT_FOUND);
    // A job is offered when its dispatch stamp lies before the pass's start: b, stamped 100, is
    // hidden from pass 100 and visible to pass 101.
    ASSERT_EQ(jobs.GetNextCopybackJob(101, job), 0);
    EXPECT_EQ(job.id, b);
    ASSERT_EQ(jobs.TimestampJobDoneCopyback(b), 0);
    EXPECT_EQ(jobs.GetNextCopybackJob(101, job), CCD_ERROR_NOT_FOUND);

    uint32_t count = 9, failed = 9;
    // b still counts here although its copyback is done, because its row has not been removed.
    ASSERT_EQ(jobs.GetJobCountByFeature(50, 100, count, failed), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(failed, 0u);
    ASSERT_EQ(jobs.ReportJobCopybackFailed(a), 0);
    ASSERT_EQ(jobs.TimestampJobDispatch(a, 200), 0);
    ASSERT_EQ(jobs.GetJobCountByFeature(50, 100, count, failed), 0);
    // The failed job moves from one number to the other, from 2 and 0 to 1 and 1, so the two do
    // not overlap.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(failed, 1u);
    ASSERT_EQ(jobs.ReportJobDownloadFailed(c), 0);
    // c was never dispatched and a was, yet a comes first: a failed download waits behind jobs
    // whose download has not failed. The copyback failure of a does not hold it back here.
    ASSERT_EQ(jobs.GetNextDownloadJob(300, job), 0);
    EXPECT_EQ(job.id, a);
    ASSERT_EQ(jobs.TimestampJobDispatch(a, 300), 0);
    ASSERT_EQ(jobs.GetNextDownloadJob(300, job), 0);
    EXPECT_EQ(job.dl_failed, 1u);

    ASSERT_EQ(jobs.SetDatasetVersion(5, 17), 0);
    // A second version for the same dataset replaces the first. A dataset without one is reported
    // as not found, not as version 0.
    ASSERT_EQ(jobs.SetDatasetVersion(5, 18), 0);
    uint64_t version = 0;
    EXPECT_EQ(jobs.GetDatasetVersion(5, version), 0);
    EXPECT_EQ(version, 18u);
    EXPECT_EQ(jobs.GetDatasetVersion(6, version), CCD_ERROR_NOT_FOUND);

    // Updates on an unknown job id report it, while removing one is success because the wanted
    // state already holds.
    for (int rv : {jobs.TimestampJobTryDownload(999), jobs.SetJobDownloadedRevision(999, 1),
                   jobs.ReportJobDownloadFailed(999), jobs.TimestampJobDeleteDone(999)}) {
        EXPECT_EQ(rv, CCD_ERROR_NOT_FOUND);
    }
    EXPECT_EQ(jobs.RemoveJob(999), 0);
}

TEST(PhotoSyncDownJobsQueueTest, DeleteJobsOnePerComponent)
{
    Store s;
    SyncDownJobs jobs(s.dir);
    uint64_t first = 0, again = 0, other = 0;
    ASSERT_EQ(jobs.AddDeleteJob(7, "a.jpg", 10, first), 0);
    // The second request for component 7 succeeds but changes nothing: the first name and time
    // stay in the queue.
    ASSERT_EQ(jobs.AddDeleteJob(7, "other name", 11, again), 0);
    ASSERT_EQ(jobs.AddDeleteJob(8, "b.jpg", 12, other), 0);
    EXPECT_EQ(Query(s.db, "SELECT cid, name, add_ts FROM delete_job ORDER BY id"), "7|a.jpg|10\n8|b.jpg|12\n");

    DeleteJob job;
    ASSERT_EQ(jobs.GetNextDeleteJob(1, job), 0);
    EXPECT_EQ(job.id, first);
    EXPECT_EQ(job.name, "a.jpg");
    EXPECT_EQ(job.add_ts, 10u);
    ASSERT_EQ(jobs.TimestampJobDeleteDispatch(first), 0);
    ASSERT_EQ(jobs.ReportJobDeleteFailed(first), 0);
    uint32_t count = 0, failed = 0;
    // Two jobs are queued, and the expected split is one in count and one in failed, as with
    // GetJobCountByFeature.
    ASSERT_EQ(jobs.GetDeleteJobCount(1, count, failed), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(failed, 1u);

    // Rows of a component that an earlier engine queued twice go together.
    ASSERT_TRUE(Exec(s.db, "INSERT INTO delete_job (cid, name, add_ts) VALUES (8, 'b copy.jpg', 13)"));
    EXPECT_EQ(jobs.RemoveJobDelete(8), 0);
    EXPECT_EQ(jobs.RemoveJobDelete(8), 0);
    EXPECT_EQ(Query(s.db, "SELECT cid FROM delete_job"), "7\n");
}

TEST(PhotoSyncDownJobsQueueTest, StatusMatchesLocalFoldersAsText)
{
    Store s;
    SyncDownJobs jobs(s.dir);
    uint64_t id = 0, failedId = 0;
    ASSERT_EQ(jobs.AddJob(5, "p/1", 1, "/a/b/1.jpg", 50, 1, failedId), 0);
    ASSERT_EQ(jobs.AddJob(5, "p/2", 2, "/a/bc/2.jpg", 50, 1, id), 0);
    ASSERT_EQ(jobs.AddJob(5, "p/3", 3, "/a[1]*/3.jpg", 50, 1, id), 0);
    ASSERT_EQ(jobs.AddJob(5, "p/4", 4, "/a1/4.jpg", 50, 1, id), 0);
    ASSERT_EQ(jobs.ReportJobCopybackFailed(failedId), 0);
    // State 3 means a failed job lies under the folder, 2 means jobs without a failure, and 1
    // means none. "/a/b" must not take in "/a/bc", nor "/a/b/1" match the file 1.jpg, so a match
    // has to end at a slash. An empty path covers the whole dataset. Brackets and stars are plain
    // characters here, although SQLite's GLOB would treat them as a pattern.
    struct Case {
        uint64_t did;
        const char* path;
        int state;
    } cases[] = {
        {5, "/a/b", 3}, {5, "/a/b/", 3}, {5, "/a/bc", 2}, {5, "/a[1]*", 2}, {5, "/a1", 2},
        {5, "/a/x", 1}, {5, "", 3},      {6, "", 1},      {5, "/a/b/1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.did) + " '" + c.path + "'");
        ccd::FeatureSyncStateSummary summary;
        EXPECT_EQ(jobs.QueryStatus(c.did, c.path, summary), 0);
        EXPECT_EQ(summary.status(), c.state);
    }
}

TEST(PhotoSyncDownJobsCrashTest, AMigrationFromVersionOneKilledAtAnyWriteIsFinishedByTheNextCheck)
{
    zaz::faults::InstallSqliteFaultVfs();
    // sd_1 belongs to job 1 and has to survive the migration with its content. No row mentions
    // sd_9, so opening the store should clear it away.
    auto prepare = [](Store& s) {
        std::filesystem::create_directories(s.dir);
        ASSERT_TRUE(Exec(s.db, LegacyFile(1)));
        std::filesystem::create_directories(s.dir + "tmp");
        ASSERT_TRUE(WriteFile(s.dir + "tmp/sd_1", "part"));
        ASSERT_TRUE(Exec(s.db, "UPDATE sd_job SET dl_path='tmp/sd_1' WHERE id=1"));
        ASSERT_TRUE(WriteFile(s.dir + "tmp/sd_9", "left by a crash"));
    };
    int points = 0;
    {
        Store s;
        prepare(s);
        // An uncut run first counts the write points, which sets the range of cuts to try.
        points = zaz::faults::CountPoints([&] {
            SyncDownJobs jobs(s.dir);
            EXPECT_EQ(jobs.Check(), 0);
        });
    }
    // With no points the loop would run zero times, and no cut would be tested.
    ASSERT_GT(points, 0);
    std::set<std::string> states;
    for (const zaz::faults::CrashPoint& cut : zaz::faults::WritePointCuts(points)) {
        SCOPED_TRACE(cut.Name());
        // Each cut starts from a fresh version 1 file, so what one crash leaves cannot help or
        // spoil the next.
        Store s;
        prepare(s);
        // The crash has to end a whole process, so that no destructor closes the database neatly.
        // The parent then opens the files just as the child left them.
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            {
                SyncDownJobs jobs(s.dir);
                jobs.Check();
            }
            // Reached only if the cut never fired; the status check in the parent then catches it.
            // _exit also keeps the child from running the parent's clean-up, which would delete
            // the folder under test.
            _exit(2);
        });
        ASSERT_EQ(status, zaz::faults::kCrashStatus);
        {
            SyncDownJobs jobs(s.dir);
            ASSERT_EQ(jobs.Check(), 0);
        }
        // One text gathers all that matters: version, jobs, items, the content of the kept
        // download and the number of files in tmp.
        states.insert(Query(s.db, "SELECT value FROM sd_admin") +
                      Query(s.db, "SELECT cpath, feature, dl_path FROM sd_job ORDER BY id") +
                      Query(s.db, "SELECT name, previewurl FROM vistrel") + ReadFile(s.dir + "tmp/sd_1") + "|" +
                      std::to_string(ListFolder(s.dir + "tmp").size()));
    }
    // A set with one entry means that all cuts ended in the same state: version 4, feature 60, an
    // empty preview URL, sd_1 intact and sd_9 gone.
    EXPECT_EQ(states, (std::set<std::string>{"4\nlowres/a.jpg|60|tmp/sd_1\nlowres/b.jpg|60|NULL\na.jpg|\npart|1"}));
}

} // namespace
