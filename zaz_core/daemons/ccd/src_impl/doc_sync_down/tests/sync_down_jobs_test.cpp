// The job store on real files: its operations one case at a time, and a
// process that dies at any write of an operation; the copy of a download
// over a document, likewise.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "ccd_error.h"
#include "db_utils.h"
#include "doc_sync_down_engine.h"
#include "faults.h"
#include "sync_down_jobs.h"
#include "test_support.h"

namespace {

using zaz::faults::CrashPoint;
using zaz::faults::Faults;
using zaz::test::ReadFile;
using zaz::test::WriteFile;

// Every job and version, with the columns that tell a job's state; the
// timestamps that record "now" are left out so that two runs compare.
std::string dumpRows(const std::string& path, std::string* integrity = nullptr)
{
    sqlite3* db = nullptr;
    if (Util_OpenDbHandle(path, 1, 0, &db) != 0)
        return "cannot open";
    std::string out;
    for (const char* sql : {"SELECT id, did, docname, compid, lpath, dl_path, dl_rev, disp_ts, dl_done_ts IS NULL, "
                            "cb_done_ts IS NULL, dl_failed, cb_failed FROM sd_job ORDER BY id",
                            "SELECT did, version FROM sd_version ORDER BY did"}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            out += "cannot read\n";
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); i++) {
                const unsigned char* text = sqlite3_column_text(st, i);
                out.append(text ? (const char*)text : "NULL", (size_t)sqlite3_column_bytes(st, i));
                out += "|";
            }
            out += "\n";
        }
        sqlite3_finalize(st);
        out += "--\n";
    }
    if (integrity != nullptr) {
        integrity->clear();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                integrity->append((const char*)sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// A store over a fresh root with its download folder.
struct Store {
    Store() : root(dir.path() + "/"), jobs(root, root + "db")
    {
        std::filesystem::create_directories(root + "tmp");
        EXPECT_EQ(jobs.Check(), 0);
    }
    uint64_t add(uint64_t did, const std::string& name, const std::string& lpath)
    {
        uint64_t id = 0;
        EXPECT_EQ(jobs.addJob(did, name, 900 + did, lpath, id), 0);
        return id;
    }
    // Gives the job a download file with some content.
    std::string download(uint64_t id)
    {
        const std::string rel = "tmp/sd_" + std::to_string(id);
        EXPECT_EQ(jobs.setJobDownloadPath(id, rel), 0);
        EXPECT_TRUE(WriteFile(root + rel, "partial"));
        return root + rel;
    }
    zaz::test::TempDir dir;
    std::string root;
    DocSyncDownJobs jobs;
};

bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

TEST(SyncDownJobs, Operations)
{
    struct Case {
        const char* what;
        std::function<void(Store&)> run;
    };
    const Case cases[] = {
        {"a second job for the same local path replaces the first and its download",
         [](Store& s) {
             uint64_t first = s.add(7, "a.txt", "/docs/a.txt");
             std::string file = s.download(first);
             uint64_t second = s.add(7, "a.txt", "/docs/a.txt");
             EXPECT_NE(second, first);
             EXPECT_FALSE(exists(file));
             DocSyncDownJob job;
             ASSERT_EQ(s.jobs.findJobDownloadNotDoneNoRecentDispatch(1, job), 0);
             EXPECT_EQ(job.id, second);
             EXPECT_EQ(job.dl_path, "");
             ASSERT_EQ(s.jobs.setJobDispatchTime(second, 5), 0);
             EXPECT_EQ(s.jobs.findJobDownloadNotDoneNoRecentDispatch(5, job), CCD_ERROR_NOT_FOUND);
         }},
        {"a replacement that fails keeps the old job and its download",
         [](Store& s) {
             uint64_t first = s.add(7, "a.txt", "/docs/a.txt");
             std::string file = s.download(first);
             s.add(7, "b.txt", "/docs/b.txt");
             // Same path, but the name of another job of the dataset.
             uint64_t id = 0;
             EXPECT_EQ(s.jobs.addJob(7, "b.txt", 1, "/docs/a.txt", id), -SQLITE_CONSTRAINT);
             EXPECT_EQ(ReadFile(file), "partial");
             DocSyncDownJob job;
             ASSERT_EQ(s.jobs.findJobDownloadNotDoneNoRecentDispatch(1, job), 0);
             EXPECT_EQ(job.id, first);
             EXPECT_EQ(job.lpath, "/docs/a.txt");
             EXPECT_EQ(job.dl_path, "tmp/sd_" + std::to_string(first));
         }},
        {"removing a job that does not exist touches nothing",
         [](Store& s) {
             uint64_t id = s.add(7, "a.txt", "/docs/a.txt");
             const std::string before = dumpRows(s.root + "db");
             EXPECT_EQ(s.jobs.removeJob(id + 100), 0);
             EXPECT_EQ(dumpRows(s.root + "db"), before);
         }},
        {"a dataset version is absent, then stored, then replaced",
         [](Store& s) {
             uint64_t version = 1;
             EXPECT_EQ(s.jobs.getDatasetVersion(7, version), CCD_ERROR_NOT_FOUND);
             EXPECT_EQ(version, 1u);
             ASSERT_EQ(s.jobs.setDatasetVersion(7, 7), 0);
             ASSERT_EQ(s.jobs.getDatasetVersion(7, version), 0);
             EXPECT_EQ(version, 7u);
             ASSERT_EQ(s.jobs.setDatasetVersion(7, 9), 0);
             ASSERT_EQ(s.jobs.getDatasetVersion(7, version), 0);
             EXPECT_EQ(version, 9u);
             ASSERT_EQ(s.jobs.removeAllDatasetVersions(), 0);
             EXPECT_EQ(s.jobs.getDatasetVersion(7, version), CCD_ERROR_NOT_FOUND);
         }},
        {"a job dispatched at the pass's time is not offered again; earlier or never is",
         [](Store& s) {
             uint64_t a = s.add(7, "a.txt", "/docs/a.txt");
             const uint64_t t = 1000;
             ASSERT_EQ(s.jobs.setJobDispatchTime(a, t), 0);
             DocSyncDownJob job;
             EXPECT_EQ(s.jobs.findJobDownloadNotDoneNoRecentDispatch(t, job), CCD_ERROR_NOT_FOUND);
             ASSERT_EQ(s.jobs.setJobDispatchTime(a, t - 1), 0);
             ASSERT_EQ(s.jobs.findJobDownloadNotDoneNoRecentDispatch(t, job), 0);
             EXPECT_EQ(job.id, a);
             // Downloaded: offered for the copy-back instead.
             ASSERT_EQ(s.jobs.setJobDoneDownloadTime(a), 0);
             ASSERT_EQ(s.jobs.setJobDownloadedRevision(a, 9007199254740993ULL), 0);
             EXPECT_EQ(s.jobs.findJobDownloadNotDoneNoRecentDispatch(t, job), CCD_ERROR_NOT_FOUND);
             ASSERT_EQ(s.jobs.findJobCopybackNotDoneNoRecentDispatch(t, job), 0);
             EXPECT_EQ(job.dl_rev, 9007199254740993ULL);
             EXPECT_EQ(job.compid, 907u);
             ASSERT_EQ(s.jobs.setJobDoneCopybackTime(a), 0);
             EXPECT_EQ(s.jobs.findJobCopybackNotDoneNoRecentDispatch(t, job), CCD_ERROR_NOT_FOUND);
         }},
        {"updates of a removed job find no row",
         [](Store& s) {
             uint64_t a = s.add(7, "a.txt", "/docs/a.txt");
             std::string file = s.download(a);
             ASSERT_EQ(s.jobs.removeJob(a), 0);
             EXPECT_FALSE(exists(file));
             EXPECT_EQ(s.jobs.setJobDispatchTime(a, 5), CCD_ERROR_NOT_FOUND);
             EXPECT_EQ(s.jobs.incJobDownloadFailedCount(a), CCD_ERROR_NOT_FOUND);
             EXPECT_EQ(s.jobs.setJobDownloadPath(a, "tmp/x"), CCD_ERROR_NOT_FOUND);
         }},
        {"a visitor ends the walk with 1 (success) or with its failure",
         [](Store& s) {
             s.add(7, "a.txt", "/docs/a.txt");
             s.add(7, "b.txt", "/docs/b.txt");
             s.add(7, "c.txt", "/docs/c.txt");
             struct Walk {
                 int calls = 0;
                 int stopWith = 0;
             };
             auto visitor = [](const DocSyncDownJob&, void* ctx) {
                 Walk* w = static_cast<Walk*>(ctx);
                 return ++w->calls == 2 ? w->stopWith : 0;
             };
             Walk done{0, 1};
             EXPECT_EQ(s.jobs.visitJobs(visitor, &done), 0);
             EXPECT_EQ(done.calls, 2);
             Walk failed{0, -5};
             EXPECT_EQ(s.jobs.visitJobs(visitor, &failed), -5);
             EXPECT_EQ(failed.calls, 2);
         }},
        {"removing all jobs deletes their downloads and nothing else of the folder",
         [](Store& s) {
             std::string a = s.download(s.add(7, "a.txt", "/docs/a.txt"));
             s.add(7, "b.txt", "/docs/b.txt");
             std::string c = s.download(s.add(8, "c.txt", "/docs/c.txt"));
             ASSERT_TRUE(WriteFile(s.root + "tmp/other", "queue's copy"));
             ASSERT_EQ(s.jobs.removeAllJobs(), 0);
             EXPECT_FALSE(exists(a));
             EXPECT_FALSE(exists(c));
             EXPECT_EQ(ReadFile(s.root + "tmp/other"), "queue's copy");
             DocSyncDownJob job;
             EXPECT_EQ(s.jobs.findJobDownloadNotDoneNoRecentDispatch(UINT64_MAX >> 1, job), CCD_ERROR_NOT_FOUND);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        c.run(store);
    }
}

TEST(SyncDownJobs, RowsOutliveTheStoreAndTheDatabaseIsCreatedWithItsFolders)
{
    zaz::test::TempDir dir;
    const std::string root = dir.path() + "/a/b/";
    uint64_t id = 0;
    {
        DocSyncDownJobs jobs(root, root + "db");
        ASSERT_EQ(jobs.addJob(7, "n/a.txt", 3, "/docs/n/a.txt", id), 0);
    }
    DocSyncDownJobs again(root, root + "db");
    DocSyncDownJob job;
    ASSERT_EQ(again.findJobDownloadNotDoneNoRecentDispatch(1, job), 0);
    EXPECT_EQ(job.id, id);
    EXPECT_EQ(job.docname, "n/a.txt");
    EXPECT_EQ(job.lpath, "/docs/n/a.txt");
}

TEST(SyncDownJobs, AProcessKilledAtAnyWriteLeavesEveryCommittedJobAndNoHalfWrittenOne)
{
    zaz::test::TempDir tmp;
    const std::string pristine = tmp.file("pristine/");
    uint64_t first = 0, second = 0;
    {
        DocSyncDownJobs jobs(pristine, pristine + "db");
        ASSERT_EQ(jobs.addJob(7, "a.txt", 3, "/docs/a.txt", first), 0);
        ASSERT_EQ(jobs.addJob(7, "b.txt", 4, "/docs/b.txt", second), 0);
        ASSERT_EQ(jobs.setDatasetVersion(7, 50), 0);
    }
    ASSERT_FALSE(std::filesystem::exists(pristine + "db-wal"));
    const std::string before = dumpRows(pristine + "db");

    struct Op {
        const char* what;
        std::function<void(DocSyncDownJobs&)> run;
    };
    const Op ops[] = {
        {"add",
         [](DocSyncDownJobs& j) {
             uint64_t id = 0;
             j.addJob(7, "c.txt", 5, "/docs/c.txt", id);
         }},
        {"replace",
         [](DocSyncDownJobs& j) {
             uint64_t id = 0;
             j.addJob(7, "a.txt", 6, "/docs/a.txt", id);
         }},
        {"dispatch", [&](DocSyncDownJobs& j) { j.setJobDispatchTime(second, 1234); }},
        {"version", [](DocSyncDownJobs& j) { j.setDatasetVersion(7, 80); }},
        {"remove", [&](DocSyncDownJobs& j) { j.removeJob(first); }},
        {"remove all", [](DocSyncDownJobs& j) { j.removeAllJobs(); }},
    };
    int caseNo = 0;
    auto freshCopy = [&] {
        const std::string root = tmp.file("case" + std::to_string(caseNo++) + "/");
        std::filesystem::create_directories(root);
        std::filesystem::copy_file(pristine + "db", root + "db");
        return root;
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        zaz::faults::WriteCount writes;
        std::string after;
        {
            const std::string root = freshCopy();
            {
                DocSyncDownJobs jobs(root, root + "db");
                ASSERT_EQ(jobs.Check(), 0);
                writes = zaz::faults::CountWrites([&] { op.run(jobs); });
            }
            after = dumpRows(root + "db");
        }
        ASSERT_GT(writes.count, 0);
        ASSERT_NE(after, before);

        bool sawBefore = false;
        bool sawAfter = false;
        for (const CrashPoint& point : zaz::faults::CrashPoints(writes.call, writes.count)) {
            SCOPED_TRACE(point.Name());
            const std::string root = freshCopy();
            int status = zaz::faults::RunInChild([&] {
                DocSyncDownJobs jobs(root, root + "db");
                if (jobs.Check() != 0)
                    _exit(3);
                Faults faults;
                faults.CrashAt(point);
                op.run(jobs);
                _exit(2); // the crash point was never reached
            });
            EXPECT_EQ(status, zaz::faults::kCrashStatus);
            // Reopening through the store itself finds the same rows.
            {
                DocSyncDownJobs reopened(root, root + "db");
                EXPECT_EQ(reopened.Check(), 0);
            }
            std::string integrity;
            const std::string left = dumpRows(root + "db", &integrity);
            EXPECT_TRUE(left == before || left == after) << left;
            EXPECT_EQ(integrity, "ok");
            sawBefore |= left == before;
            sawAfter |= left == after;
            std::filesystem::remove_all(root);
        }
        EXPECT_TRUE(sawBefore);
        EXPECT_TRUE(sawAfter);
    }
}

} // namespace
