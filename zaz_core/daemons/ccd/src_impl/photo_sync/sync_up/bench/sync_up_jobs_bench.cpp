// 10,000 AddJob (each its own transaction), then dispatch passes that take
// every job with GetNextJob and stamp it with TimestampJobDispatch, beside
// the same statements run by the sqlite3 tool on a file of the same schema.
// The files live in memory (/dev/shm where there is one) so that the
// queue's path is measured, not the disk's sync latency, which both would
// pay alike.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "log.h"
#include "photo_job_db_testing.h"
#include "sync_up_jobs.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kJobs = 10000;
constexpr uint64_t kDid = 7;

std::string g_dir;

std::string dirOf(const char* side)
{
    return g_dir + "/" + side + "/";
}

std::string opathOf(int i)
{
    return "/camera/DCIM/" + std::to_string(i / 100) + "/IMG_" + std::to_string(i) + ".jpg";
}

std::string cpathOf(int i)
{
    return "photos/" + std::to_string(i / 100) + "/IMG_" + std::to_string(i) + ".jpg";
}

// A fresh queue with the schema the engine makes.
std::unique_ptr<SyncUpJobs> freshQueue(const char* side)
{
    std::filesystem::remove_all(dirOf(side));
    auto jobs = std::make_unique<SyncUpJobs>(dirOf(side));
    if (jobs->Check() != 0) {
        fprintf(stderr, "bench: cannot create %s\n", dirOf(side).c_str());
        exit(1);
    }
    return jobs;
}

void addOurs(SyncUpJobs& jobs)
{
    for (int i = 0; i < kJobs; i++) {
        uint64_t id = 0;
        if (jobs.AddJob(opathOf(i), false, 1, 2, kDid, cpathOf(i), 40, id) != 0) {
            fprintf(stderr, "bench: an addition failed\n");
            exit(1);
        }
    }
}

int drainOurs(SyncUpJobs& jobs, uint64_t ts)
{
    int taken = 0;
    SyncUpJob job;
    while (jobs.GetNextJob(ts, job) == 0) {
        if (jobs.TimestampJobDispatch(job.id, ts) != 0) {
            fprintf(stderr, "bench: a dispatch stamp failed\n");
            exit(1);
        }
        taken++;
    }
    return taken;
}

// What AddJob runs for a new picture: the look-up of its place and the insert.
std::string addScript()
{
    std::ostringstream s;
    s << "PRAGMA journal_mode=WAL;\n";
    for (int i = 0; i < kJobs; i++) {
        s << "BEGIN IMMEDIATE;\n"
          << "SELECT id,opath,spath,is_tmp,ctime,mtime,did,cpath,feature FROM su_job WHERE did=" << kDid
          << " AND cpath='" << cpathOf(i) << "';\n"
          << "INSERT INTO su_job (opath, spath, is_tmp, ctime, mtime, did, cpath, add_ts, feature) VALUES ('"
          << opathOf(i) << "','" << opathOf(i) << "',0,1,2," << kDid << ",'" << cpathOf(i) << "',0,40);\n"
          << "COMMIT;\n";
    }
    return s.str();
}

// One dispatch pass at ts: the next-job query (the queue takes its first row:
// LIMIT 1 keeps the tool from printing the rest) and the stamp of that job.
std::string drainScript(uint64_t ts)
{
    std::ostringstream s;
    for (int i = 1; i <= kJobs; i++) {
        s << "SELECT id,opath,spath,is_tmp,ctime,mtime,did,cpath,feature FROM su_job WHERE ul_done_ts IS NULL AND "
             "(disp_ts IS NULL OR disp_ts<"
          << ts << ") LIMIT 1;\n"
          << "UPDATE su_job SET disp_ts=" << ts << " WHERE id=" << i << ";\n";
    }
    // The query that finds the pass empty.
    s << "SELECT id FROM su_job WHERE ul_done_ts IS NULL AND (disp_ts IS NULL OR disp_ts<" << ts << ");\n";
    return s.str();
}

void runTool(const std::string& script)
{
    const std::string file = g_dir + "/script.sql";
    std::ofstream(file) << script;
    const std::string cmd =
        std::string(SQLITE3_TOOL) + " -batch '" + dirOf("tool") + "db' < '" + file + "' > /dev/null";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", SQLITE3_TOOL);
        exit(1);
    }
}

// The rows both sides must agree on (add_ts is the wall clock on our side).
std::string rows(const char* side)
{
    return photojobdb_test::Query(dirOf(side) + "db",
                                  "SELECT id,opath,spath,is_tmp,ctime,mtime,did,cpath,disp_ts,feature FROM su_job");
}

} // namespace

int main()
{
    // One line per comparison: the queue's open and close lines stay out.
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_dir = std::string(base) + "/zaz_photo_queue_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    const std::string adds = addScript();

    // Same rows on both sides after the additions and after one pass.
    {
        std::unique_ptr<SyncUpJobs> ours = freshQueue("ours");
        addOurs(*ours);
        zaz_bench::Require(drainOurs(*ours, 1) == kJobs, "every job taken once in a pass");
        freshQueue("tool");
        runTool(adds);
        runTool(drainScript(1));
        zaz_bench::Require(rows("ours") == rows("tool"), "the queues after the additions and a pass");
    }

    zaz_bench::Options add;
    add.rounds = 3;
    add.roundSeconds = 0;
    add.unitsPerOp = kJobs;
    add.unit = "job";
    zaz_bench::Compare(
        "photo upload queue: AddJob x10000 (sqlite3)",
        [](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                addOurs(*freshQueue("ours"));
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                freshQueue("tool");
                runTool(adds);
            }
        },
        add);

    // Each pass begins later than the last, so it takes every job again.
    std::unique_ptr<SyncUpJobs> ours = std::make_unique<SyncUpJobs>(dirOf("ours"));
    uint64_t oursTs = 100;
    uint64_t toolTs = 100;
    zaz_bench::Options drain = add;
    drain.rounds = 5;
    zaz_bench::Compare(
        "photo upload queue: GetNextJob + TimestampJobDispatch x10000 (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                drainOurs(*ours, oursTs++);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                runTool(drainScript(toolTs++));
            }
        },
        drain);

    ours.reset();
    std::filesystem::remove_all(g_dir);
    return 0;
}
