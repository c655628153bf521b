// The upload queue on real files: opening every stored version, the queue's
// rules, kills at every write, and the engine's threads on one object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "ccd_error.h"
#include "faults.h"
#include "photo_job_db_testing.h"
#include "sqlite_faults.h"
#include "sync_up_jobs.h"
#include "test_support.h"

namespace {

using photojobdb_test::Exec;
using photojobdb_test::FileMode;
using photojobdb_test::Query;
using zaz::test::ListFolder;
using zaz::test::ReadFile;
using zaz::test::TempDir;
using zaz::test::WriteFile;

const char* const kV1Schema =
    "CREATE TABLE su_admin (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE su_job (id INTEGER PRIMARY KEY AUTOINCREMENT, opath TEXT NOT NULL, spath TEXT NOT NULL, is_tmp "
    "INTEGER NOT NULL, ctime INTEGER, mtime INTEGER, did INTEGER NOT NULL, cpath TEXT NOT NULL, add_ts INTEGER NOT "
    "NULL, disp_ts INTEGER, ul_try_ts INTEGER, ul_failed INTEGER DEFAULT 0, ul_done_ts INTEGER, UNIQUE (did, cpath));"
    "INSERT INTO su_job (opath, spath, is_tmp, did, cpath, add_ts) VALUES ('/p/1.jpg', '/p/1.jpg', 0, 7, 'c/1.jpg', 1);"
    "INSERT INTO su_job (opath, spath, is_tmp, did, cpath, add_ts) VALUES ('/p/2.jpg', '/p/2.jpg', 0, 7, 'c/2.jpg', "
    "1);";

std::string V1File(uint64_t version)
{
    return std::string(kV1Schema) + "INSERT INTO su_admin VALUES (1, " + std::to_string(version) + ");";
}

// The database of a version-2 queue with one job, written by another engine.
std::string V2File(uint64_t version)
{
    return "CREATE TABLE su_admin (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
           "INSERT INTO su_admin VALUES (1, " +
           std::to_string(version) +
           ");"
           "CREATE TABLE su_job (id INTEGER PRIMARY KEY AUTOINCREMENT, opath TEXT NOT NULL, spath TEXT NOT NULL, "
           "is_tmp INTEGER NOT NULL, ctime INTEGER, mtime INTEGER, did INTEGER NOT NULL, cpath TEXT NOT NULL, add_ts "
           "INTEGER NOT NULL, disp_ts INTEGER, ul_try_ts INTEGER, ul_failed INTEGER DEFAULT 0, ul_done_ts INTEGER, "
           "feature INTEGER, UNIQUE (did, cpath));"
           "INSERT INTO su_job (opath, spath, is_tmp, did, cpath, add_ts, feature) VALUES ('/p/1.jpg', '/p/1.jpg', 0, "
           "7, 'c/1.jpg', 1, 41);";
}

struct Store {
    TempDir tmp;
    std::string dir = tmp.path() + "/su/";
    std::string db = dir + "db";
    std::string source(const std::string& name, const std::string& content)
    {
        std::filesystem::create_directories(tmp.path() + "/src");
        const std::string path = tmp.path() + "/src/" + name;
        EXPECT_TRUE(WriteFile(path, content));
        return path;
    }
    std::vector<std::string> copies() const { return ListFolder(dir + "tmp"); }
};

TEST(SyncUpJobsOpenTest, EveryStoredVersionOpensOrIsRefusedUnchanged)
{
    struct Case {
        const char* name;
        std::string file; // "" for none
        int result;
        const char* version;
        const char* features; // feature of each queued job
    } cases[] = {
        {"new file", "", 0, "2\n", ""},
        {"version 1 gains the feature, every job an upload of the backup stream", V1File(1), 0, "2\n", "40\n40\n"},
        {"version 2 as it is", V2File(2), 0, "2\n", "41\n"},
        {"version 0 refused", V1File(0), CCD_ERROR_NOT_IMPLEMENTED, "0\n", nullptr},
        {"version 3 refused", V2File(3), CCD_ERROR_NOT_IMPLEMENTED, "3\n", "41\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        std::filesystem::create_directories(s.dir);
        if (!c.file.empty()) {
            ASSERT_TRUE(Exec(s.db, c.file));
        }
        {
            SyncUpJobs jobs(s.dir);
            EXPECT_EQ(jobs.Check(), c.result);
            SyncUpJob job;
            // A refused file stays closed: every later call tries again.
            EXPECT_EQ(jobs.GetNextJob(0, job), c.result == 0 ? (c.features[0] ? 0 : CCD_ERROR_NOT_FOUND) : c.result);
            EXPECT_EQ(jobs.Check(), c.result);
        }
        EXPECT_EQ(Query(s.db, "SELECT value FROM su_admin WHERE id=1"), c.version);
        if (c.features != nullptr) {
            EXPECT_EQ(Query(s.db, "SELECT feature FROM su_job ORDER BY id"), c.features);
        }
        if (c.file.empty()) {
            EXPECT_EQ(FileMode(s.db), 0600);
        }
    }
}

TEST(SyncUpJobsOpenTest, WaitsForAnotherProcessHoldingTheWriteLock)
{
    Store s;
    std::filesystem::create_directories(s.dir);
    ASSERT_TRUE(Exec(s.db, V2File(2) + "PRAGMA journal_mode=WAL;"));
    // Another connection takes the write lock and writes, then commits a
    // little later; the open waits instead of failing.
    std::atomic<bool> locked{false};
    std::thread other([&] {
        sqlite3* db = nullptr;
        sqlite3_open(s.db.c_str(), &db);
        sqlite3_exec(db,
                     "BEGIN IMMEDIATE;INSERT INTO su_job (opath, spath, is_tmp, did, cpath, add_ts) VALUES "
                     "('/p/9.jpg', '/p/9.jpg', 0, 7, 'c/9.jpg', 1)",
                     nullptr, nullptr, nullptr);
        locked = true;
        usleep(300 * 1000);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    while (!locked) {
        usleep(1000);
    }
    SyncUpJobs jobs(s.dir);
    EXPECT_EQ(jobs.Check(), 0);
    uint32_t count = 0;
    uint32_t failed = 0;
    other.join();
    EXPECT_EQ(jobs.GetJobCountByFeature(41, 0, count, failed), 0);
    EXPECT_EQ(count, 1u);
}

TEST(SyncUpJobsQueueTest, AJobOfTheSamePlaceIsReplacedOnlyFromTheSamePicture)
{
    Store s;
    SyncUpJobs jobs(s.dir);
    const std::string first = s.source("a.jpg", "first picture");
    const std::string second = s.source("b.jpg", "second picture");
    uint64_t id1 = 0;
    ASSERT_EQ(jobs.AddJob(first, true, 10, 11, 7, "c/a.jpg", 40, id1), 0);
    ASSERT_EQ(s.copies().size(), 1u);

    // Another picture for the same component path: refused, nothing moves.
    uint64_t id2 = 0;
    EXPECT_EQ(jobs.AddJob(second, true, 10, 11, 7, "c/a.jpg", 40, id2), CCD_ERROR_ALREADY_PRESENT);
    SyncUpJob job;
    ASSERT_EQ(jobs.GetNextJob(1, job), 0);
    EXPECT_EQ(job.id, id1);
    EXPECT_EQ(job.opath, first);
    ASSERT_EQ(s.copies().size(), 1u);
    EXPECT_EQ(ReadFile(s.dir + "tmp/" + s.copies()[0]), "first picture");

    // The same picture sent again: its job is replaced and the old copy goes.
    const std::string oldCopy = s.copies()[0];
    ASSERT_EQ(jobs.AddJob(first, true, 12, 13, 7, "c/a.jpg", 40, id2), 0);
    EXPECT_NE(id2, id1);
    ASSERT_EQ(jobs.GetNextJob(1, job), 0);
    EXPECT_EQ(job.id, id2);
    EXPECT_TRUE(job.is_tmp);
    EXPECT_EQ(job.ctime, 12u);
    EXPECT_EQ(job.spath.rfind("tmp/", 0), 0u);
    std::string copy;
    jobs.getTmpFilePath(job.spath, copy);
    EXPECT_EQ(ReadFile(copy), "first picture");
    EXPECT_EQ(FileMode(copy), 0600);
    ASSERT_EQ(s.copies().size(), 1u);
    EXPECT_NE(s.copies()[0], oldCopy);

    // A source that cannot be read queues nothing.
    EXPECT_LT(jobs.AddJob(s.tmp.path() + "/src/missing.jpg", true, 1, 1, 7, "c/m.jpg", 40, id2), 0);
    EXPECT_EQ(Query(s.db, "SELECT count(*) FROM su_job"), "1\n");
    EXPECT_EQ(s.copies().size(), 1u);
}

// From the same path, a queued private copy is the picture as it was sent:
// other bytes sent later are another picture and leave it queued; a job
// that uploads the file itself takes the file's newer bytes.
TEST(SyncUpJobsQueueTest, AQueuedCopyIsReplacedOnlyByItsOwnBytes)
{
    struct Case {
        const char* name;
        bool queuedCopy;
        bool newCopy;
        const char* newBytes;
        int expected;
    } cases[] = {
        {"copy, the same bytes again", true, true, "picture one", 0},
        {"copy, other bytes of the same size", true, true, "picture two", CCD_ERROR_ALREADY_PRESENT},
        {"copy, other size", true, true, "picture one, edited", CCD_ERROR_ALREADY_PRESENT},
        {"copy, then the file itself changed", true, false, "picture two", CCD_ERROR_ALREADY_PRESENT},
        {"the file itself, changed", false, false, "picture two", 0},
        {"the file itself, then a copy of it changed", false, true, "picture two", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        SyncUpJobs jobs(s.dir);
        const std::string pic = s.source("IMG_0001.JPG", "picture one");
        uint64_t id1 = 0;
        ASSERT_EQ(jobs.AddJob(pic, c.queuedCopy, 1, 1, 7, "c/IMG_0001.JPG", 40, id1), 0);
        ASSERT_TRUE(WriteFile(pic, c.newBytes));
        uint64_t id2 = 0;
        EXPECT_EQ(jobs.AddJob(pic, c.newCopy, 2, 2, 7, "c/IMG_0001.JPG", 40, id2), c.expected);
        SyncUpJob job;
        ASSERT_EQ(jobs.GetNextJob(1, job), 0);
        EXPECT_EQ(Query(s.db, "SELECT count(*) FROM su_job"), "1\n");
        const bool replaced = c.expected == 0;
        EXPECT_EQ(job.id, replaced ? id2 : id1);
        EXPECT_EQ(job.ctime, replaced ? 2u : 1u);
        std::string upload = job.spath;
        if (job.is_tmp) {
            jobs.getTmpFilePath(job.spath, upload);
        }
        EXPECT_EQ(ReadFile(upload), replaced || !c.queuedCopy ? c.newBytes : "picture one");
        EXPECT_EQ(s.copies().size(), job.is_tmp ? 1u : 0u);
    }
}

TEST(SyncUpJobsQueueTest, DispatchBoundsAndFailureCounts)
{
    Store s;
    SyncUpJobs jobs(s.dir);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(jobs.AddJob("/p/a.jpg", false, 1, 1, 7, "c/a.jpg", 40, a), 0);
    ASSERT_EQ(jobs.AddJob("/p/b.jpg", false, 1, 1, 7, "c/b.jpg", 40, b), 0);
    EXPECT_EQ(jobs.TimestampJobDispatch(a, 100), 0);

    SyncUpJob job;
    // A pass that began at 100 skips the job stamped at 100; the next one
    // takes it again, oldest first.
    ASSERT_EQ(jobs.GetNextJob(100, job), 0);
    EXPECT_EQ(job.id, b);
    EXPECT_EQ(job.spath, "/p/b.jpg");
    EXPECT_FALSE(job.is_tmp);
    ASSERT_EQ(jobs.GetNextJob(101, job), 0);
    EXPECT_EQ(job.id, a);
    EXPECT_EQ(jobs.TimestampJobDispatch(b, 100), 0);
    EXPECT_EQ(jobs.GetNextJob(100, job), CCD_ERROR_NOT_FOUND);

    uint32_t count = 9, failed = 9;
    ASSERT_EQ(jobs.GetJobCountByFeature(40, 100, count, failed), 0);
    EXPECT_EQ(count, 2u); // dispatched at the bound still counts
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(jobs.ReportJobUploadFailed(a), 0);
    EXPECT_EQ(jobs.TimestampJobDispatch(a, 150), 0);
    ASSERT_EQ(jobs.GetJobCountByFeature(40, 100, count, failed), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(failed, 1u);
    ASSERT_EQ(jobs.GetJobCountByFeature(41, 100, count, failed), 0);
    EXPECT_EQ(count + failed, 0u);

    EXPECT_EQ(jobs.TimestampJobDispatch(999, 1), CCD_ERROR_NOT_FOUND);
    EXPECT_EQ(jobs.ReportJobUploadFailed(999), CCD_ERROR_NOT_FOUND);
    EXPECT_EQ(jobs.RemoveJob(999), 0);
    EXPECT_EQ(jobs.RemoveJob(a), 0);
    EXPECT_EQ(Query(s.db, "SELECT id FROM su_job"), std::to_string(b) + "\n");
}

TEST(SyncUpJobsQueueTest, StatusAndRemovalsMatchFolderPrefixesAsText)
{
    Store s;
    SyncUpJobs jobs(s.dir);
    uint64_t id = 0, failedId = 0;
    ASSERT_EQ(jobs.AddJob("/a/b/1.jpg", false, 1, 1, 7, "c/1.jpg", 40, failedId), 0);
    ASSERT_EQ(jobs.AddJob("/a/bc/2.jpg", false, 1, 1, 7, "c/2.jpg", 40, id), 0);
    ASSERT_EQ(jobs.AddJob("/a[1]*/3.jpg", false, 1, 1, 7, "c/3.jpg", 40, id), 0);
    ASSERT_EQ(jobs.AddJob("/a1/4.jpg", false, 1, 1, 7, "c/4.jpg", 40, id), 0);
    ASSERT_EQ(jobs.AddJob("/a/b/5.jpg", false, 1, 1, 8, "c/5.jpg", 40, id), 0);
    ASSERT_EQ(jobs.ReportJobUploadFailed(failedId), 0);

    struct Case {
        uint64_t did;
        const char* path;
        int state;
    } cases[] = {
        {7, "/a/b", 3}, {7, "/a/b/", 3}, {7, "/a/bc", 2}, {7, "/a[1]*", 2}, {7, "/a1", 2},    {7, "/a/x", 1},
        {7, "", 3},     {8, "", 2},      {8, "/a/b", 2},  {9, "", 1},       {7, "/a/b/1", 1}, {7, "/a", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.did) + " '" + c.path + "'");
        ccd::FeatureSyncStateSummary summary;
        EXPECT_EQ(jobs.QueryStatus(c.did, c.path, summary), 0);
        EXPECT_EQ(summary.status(), c.state);
    }

    // The folder with pattern characters removes its own job only.
    EXPECT_EQ(jobs.RemoveJobsByDatasetIdLocalPathPrefix(7, "/a[1]*/"), 0);
    EXPECT_EQ(Query(s.db, "SELECT opath FROM su_job ORDER BY id"), "/a/b/1.jpg\n/a/bc/2.jpg\n/a1/4.jpg\n/a/b/5.jpg\n");
    EXPECT_EQ(jobs.RemoveJobsByDatasetIdLocalPathPrefix(7, "/a/b/"), 0);
    EXPECT_EQ(Query(s.db, "SELECT opath FROM su_job ORDER BY id"), "/a/bc/2.jpg\n/a1/4.jpg\n/a/b/5.jpg\n");
    EXPECT_EQ(jobs.RemoveJobsByDatasetId(7), 0);
    EXPECT_EQ(Query(s.db, "SELECT opath FROM su_job ORDER BY id"), "/a/b/5.jpg\n");
}

TEST(SyncUpJobsQueueTest, RemovalsTakeTheCopiesWithTheRowsAndCheckSweepsStrayCopies)
{
    Store s;
    const std::string pic = s.source("p.jpg", "picture");
    uint64_t id = 0;
    {
        SyncUpJobs jobs(s.dir);
        ASSERT_EQ(jobs.AddJob(pic, true, 1, 1, 7, "c/1.jpg", 40, id), 0);
        ASSERT_EQ(jobs.AddJob(pic, true, 1, 1, 8, "c/1.jpg", 40, id), 0);
        ASSERT_EQ(jobs.AddJob(pic, true, 1, 1, 8, "c/2.jpg", 40, id), 0);
        ASSERT_EQ(s.copies().size(), 3u);
        EXPECT_EQ(jobs.RemoveJobsByDatasetId(7), 0);
        EXPECT_EQ(s.copies().size(), 2u);
        EXPECT_EQ(jobs.RemoveJob(id), 0);
        EXPECT_EQ(s.copies().size(), 1u);
    }
    // A copy left by a crash before its row committed.
    ASSERT_TRUE(WriteFile(s.dir + "tmp/1-99", "stray"));
    {
        SyncUpJobs jobs(s.dir);
        ASSERT_EQ(jobs.Check(), 0);
        EXPECT_EQ(s.copies().size(), 1u);
        SyncUpJob job;
        ASSERT_EQ(jobs.GetNextJob(1, job), 0);
        std::string copy;
        jobs.getTmpFilePath(job.spath, copy);
        EXPECT_EQ(ReadFile(copy), "picture");
        EXPECT_EQ(jobs.RemoveAllJobs(), 0);
        EXPECT_TRUE(s.copies().empty());
        jobs.SetPurgeOnClose();
    }
    EXPECT_FALSE(std::filesystem::exists(s.db));
}

// After a run cut anywhere: the next Check opens the file at its old or new
// state, every copy a row names is whole, and no copy is left without a row.
// The state: the version and per job its place, feature, time and copy.
void CheckConsistent(const Store& s, std::set<std::string>& states)
{
    SyncUpJobs jobs(s.dir);
    ASSERT_EQ(jobs.Check(), 0);
    std::string state = Query(s.db, "SELECT value FROM su_admin");
    std::set<std::string> named;
    SyncUpJob job;
    // One dispatch pass takes every job once, oldest first.
    while (jobs.GetNextJob(1000, job) == 0) {
        ASSERT_EQ(jobs.TimestampJobDispatch(job.id, 1000), 0);
        state += job.cpath + "|" + std::to_string(job.feature) + "|" + std::to_string(job.ctime);
        if (job.is_tmp) {
            std::string path;
            jobs.getTmpFilePath(job.spath, path);
            const std::string copy = ReadFile(path);
            state += "|" + copy.substr(0, 1) + std::to_string(copy.size());
            named.insert(job.spath.substr(4));
        }
        state += "\n";
    }
    std::vector<std::string> copies = s.copies();
    EXPECT_EQ(std::set<std::string>(copies.begin(), copies.end()), named);
    states.insert(state);
}

void SweepWrites(const std::function<void(Store&)>& prepare, const std::function<void(Store&, SyncUpJobs&)>& run,
                 const std::set<std::string>& expectedStates)
{
    zaz::faults::InstallSqliteFaultVfs();
    int points = 0;
    {
        Store s;
        prepare(s);
        points = zaz::faults::CountPoints([&] {
            SyncUpJobs jobs(s.dir);
            run(s, jobs);
        });
    }
    ASSERT_GT(points, 0);
    std::set<std::string> states;
    for (const zaz::faults::CrashPoint& cut : zaz::faults::WritePointCuts(points)) {
        SCOPED_TRACE(cut.Name());
        Store s;
        prepare(s);
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            {
                SyncUpJobs jobs(s.dir);
                run(s, jobs);
            }
            _exit(2);
        });
        ASSERT_EQ(status, zaz::faults::kCrashStatus);
        CheckConsistent(s, states);
    }
    EXPECT_EQ(states, expectedStates);
}

TEST(SyncUpJobsCrashTest, AMigrationKilledAtAnyWriteLeavesVersionOneOrTwo)
{
    SweepWrites(
        [](Store& s) {
            std::filesystem::create_directories(s.dir);
            ASSERT_TRUE(Exec(s.db, V1File(1)));
        },
        [](Store&, SyncUpJobs& jobs) { EXPECT_EQ(jobs.Check(), 0); },
        // The next open finishes what the killed one began.
        {"2\nc/1.jpg|40|0\nc/2.jpg|40|0\n"});
}

TEST(SyncUpJobsCrashTest, AReplacingCopyKilledAtAnyWriteLeavesTheOldJobOrTheNewOne)
{
    SweepWrites(
        [](Store& s) {
            const std::string pic = s.source("p.jpg", std::string(150 * 1024, 'x'));
            SyncUpJobs jobs(s.dir);
            uint64_t id = 0;
            ASSERT_EQ(jobs.AddJob(pic, true, 1, 1, 7, "c/1.jpg", 40, id), 0);
        },
        [](Store& s, SyncUpJobs& jobs) {
            uint64_t id = 0;
            const std::string pic = s.tmp.path() + "/src/p.jpg";
            EXPECT_EQ(jobs.AddJob(pic, true, 2, 2, 7, "c/1.jpg", 40, id), 0);
        },
        {"2\nc/1.jpg|40|1|x153600\n", "2\nc/1.jpg|40|2|x153600\n"});
}

TEST(SyncUpJobsConcurrencyTest, TheDispatcherAndTwoStatusReadersOnOneObject)
{
    Store s;
    SyncUpJobs jobs(s.dir);
    constexpr int kJobs = 200;
    for (int i = 0; i < kJobs; i++) {
        uint64_t id = 0;
        ASSERT_EQ(jobs.AddJob("/p/" + std::to_string(i), false, 1, 1, 7, "c/" + std::to_string(i), 40, id), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> readerFailures{0};
    auto reader = [&] {
        while (!done) {
            ccd::FeatureSyncStateSummary summary;
            uint32_t count = 0, failed = 0;
            if (jobs.QueryStatus(7, "/p", summary) != 0 || jobs.GetJobCountByFeature(40, 0, count, failed) != 0) {
                readerFailures++;
            }
        }
    };
    std::thread r1(reader);
    std::thread r2(reader);
    int taken = 0;
    SyncUpJob job;
    while (jobs.GetNextJob(1000, job) == 0) {
        EXPECT_EQ(jobs.TimestampJobDispatch(job.id, 1000), 0);
        if (job.id % 2 == 0) {
            EXPECT_EQ(jobs.ReportJobUploadFailed(job.id), 0);
        } else {
            EXPECT_EQ(jobs.RemoveJob(job.id), 0);
        }
        taken++;
    }
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(taken, kJobs);
    EXPECT_EQ(readerFailures, 0);
    uint32_t count = 0, failed = 0;
    ASSERT_EQ(jobs.GetJobCountByFeature(40, 999, count, failed), 0);
    EXPECT_EQ(failed, kJobs / 2u);
}

} // namespace
