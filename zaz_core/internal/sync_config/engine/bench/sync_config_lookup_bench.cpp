// LookupAbsPath and LookupComponentByPath on a history tree of 100,000 files,
// asked from four threads at once, beside the same SELECTs run by the sqlite3
// tool on the same file. The file lives in memory (/dev/shm where there is
// one) so that the engine's path is measured rather than the disk.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "sync_config.h"
#include "sync_config_db.h"
#include "zaz_bench_compare.h"

namespace {

// Has to stay a multiple of 1000, since fill writes whole batches of that size.
constexpr int kRows = 100000;
constexpr int kThreads = 4;
// The title given to Compare spells out 4000, 4 threads and 100000 rows as text, so it has to
// change along with these constants.
constexpr int kQueries = 1000; // per thread and kind

// A hundred files share a folder, which makes 1000 folders.
std::string parentOf(int i) { return "Photos/dir" + std::to_string(i / 100); }
std::string nameOf(int i) { return "IMG_" + std::to_string(i) + ".JPG"; }
uint64_t compIdOf(int i) { return 1000 + static_cast<uint64_t>(i); }
// Scatters the queries over the tree. 7919 shares no factor with 100000, so the 4000 pairs of
// thread and q hit 4000 different rows. Thread 1 with q 2 gives 1002 * 7919 = 7934838, hence row
// 34838: Photos/dir348/IMG_34838.JPG with component id 35838.
int rowOf(int thread, int q) { return ((thread * kQueries + q) * 7919) % kRows; }

void fill(const std::string& stateDir) {
    SyncConfigDb db(stateDir, 2, 5, 7, "1", false);
    bool initial = false;
    if (db.openDbAllowCreate(initial) != 0) {
        fprintf(stderr, "bench: cannot create the database\n");
        exit(1);
    }
    int rc = 0;
    for (int i = 0; i < kRows; i += 1000) {
        // One transaction per 1000 rows, 100 in all, spares a commit for every insert. The OR
        // keeps a failure from being overwritten by later successes; the combined value only tells
        // zero from nonzero.
        rc |= db.beginTransaction();
        for (int j = i; j < i + 1000; j++) {
            SyncHistoryTreeRow row;
            row.parent_path = parentOf(j);
            row.name = nameOf(j);
            row.comp_id = compIdOf(j);
            // A value that may be absent travels with its own flag, so both are set together.
            row.comp_id_exists = true;
            row.revision = 1;
            row.revision_exists = true;
            row.local_mtime = 1000000;
            row.local_mtime_exists = true;
            rc |= db.syncHistoryTree_add(row);
        }
        rc |= db.commitTransaction();
    }
    db.closeDb();
    if (rc != 0) {
        fprintf(stderr, "bench: filling failed\n");
        exit(1);
    }
}

// Gives the tool the same rows in the same order of t and q, but as one sequential list. A round
// is 2 * 4 * 1000 = 8000 SELECTs, and list mode prints one line per row found, which main counts.
// The names go between quotes unescaped because parentOf and nameOf yield no quote.
std::string script(int64_t rounds) {
    std::ostringstream s;
    s << ".mode list\n";
    for (int64_t r = 0; r < rounds; r++) {
        for (int t = 0; t < kThreads; t++) {
            for (int q = 0; q < kQueries; q++) {
                int i = rowOf(t, q);
                s << "SELECT parent_path,name,is_dir,comp_id,revision,local_mtime FROM sync_history_tree WHERE comp_id="
                  << compIdOf(i) << ";\n";
                s << "SELECT comp_id,revision,is_on_vqr FROM sync_history_tree WHERE parent_path='" << parentOf(i)
                  << "' AND name='" << nameOf(i) << "';\n";
            }
        }
    }
    return s.str();
}

} // namespace

int main() {
    // Levels below error are switched off so that log output does not count towards the measured
    // time.
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string root = std::string(base) + "/zaz_sync_lookup_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(root);
    // The rows are written and the database closed before CreateSyncConfig runs.
    fill(root + "/.sync_temp");
    // The numbers repeat what fill passes to SyncConfigDb; the tool opens the file by this name.
    const std::string dbFile = root + "/.sync_temp/2-5-7-1.db";

    static const std::string category = "md";
    int rc = 0;
    SyncConfig* config = CreateSyncConfig(5, VcsDataset{7, category}, SYNC_TYPE_ONE_WAY_DOWNLOAD, SyncPolicy(), root,
                                          "", dataset_access_info(), nullptr, false, nullptr, nullptr, rc, false,
                                          false);
    if (config == nullptr) {
        fprintf(stderr, "bench: CreateSyncConfig:%d\n", rc);
        return 1;
    }

    // Both sides find the same rows.
    for (int t = 0; t < kThreads; t++) {
        // Steps of 97 check 11 queries per thread, 44 in all. The timed loop drops its results, so
        // correctness is settled here.
        for (int q = 0; q < kQueries; q += 97) {
            int i = rowOf(t, q);
            std::string path, hash;
            uint64_t mtime = 0, compId = 0, revision = 0;
            bool onVqr = false;
            // The revision 1 asked for is the one fill stored. This lookup answers with a path
            // below root, while the next one takes a path relative to it.
            zaz_bench::Require(config->LookupAbsPath(compIdOf(i), 1, path, mtime, hash) == 0 &&
                                   path == root + "/" + parentOf(i) + "/" + nameOf(i),
                               "LookupAbsPath");
            zaz_bench::Require(config->LookupComponentByPath(parentOf(i) + "/" + nameOf(i), compId, revision,
                                                             onVqr) == 0 &&
                                   compId == compIdOf(i),
                               "LookupComponentByPath");
        }
    }
    const std::string oneScript = root + "/one.sql";
    std::ofstream(oneScript) << script(1);
    const std::string out = root + "/tool.out";
    const std::string cmd = std::string(SQLITE3_TOOL) + " -batch -readonly '" + dbFile + "' < '" + oneScript +
                            "' > '" + out + "'";
    zaz_bench::Require(system(cmd.c_str()) == 0, "the sqlite3 tool ran");
    std::ifstream toolOut(out);
    int lines = 0;
    for (std::string line; std::getline(toolOut, line);) {
        lines++;
    }
    // Each SELECT must find exactly one row, which comes to 8000 lines.
    zaz_bench::Require(lines == 2 * kThreads * kQueries, "every row found by the tool");

    zaz_bench::Options o;
    o.rounds = 7;
    o.roundSeconds = 0;
    // One operation is a full round on either side: 4000 files, each looked up by id and by path.
    o.unitsPerOp = 2.0 * kThreads * kQueries;
    o.unit = "lookup";
    zaz_bench::Compare(
        "sync config: LookupAbsPath + LookupComponentByPath x4000 from 4 threads on 100000 rows (sqlite3)",
        [&](int64_t n) {
            // Threads are started and joined within each round, so their cost is part of the
            // engine's time, as process start and script parsing are part of the tool's.
            for (int64_t r = 0; r < n; r++) {
                std::vector<std::thread> threads;
                for (int t = 0; t < kThreads; t++) {
                    // t is copied because the loop changes it while the threads run; config is
                    // shared by all four.
                    threads.emplace_back([&, t] {
                        for (int q = 0; q < kQueries; q++) {
                            int i = rowOf(t, q);
                            std::string path, hash;
                            uint64_t mtime = 0, compId = 0, revision = 0;
                            bool onVqr = false;
                            config->LookupAbsPath(compIdOf(i), 1, path, mtime, hash);
                            config->LookupComponentByPath(parentOf(i) + "/" + nameOf(i), compId, revision, onVqr);
                        }
                    });
                }
                for (std::thread& th : threads) {
                    th.join();
                }
            }
        },
        [&](int64_t n) {
            for (int64_t r = 0; r < n; r++) {
                zaz_bench::Require(system(cmd.c_str()) == 0, "the sqlite3 tool ran");
            }
        },
        o);

    // The configuration is closed, joined and destroyed before its folder is deleted.
    config->RequestClose();
    config->Join();
    DestroySyncConfig(config, false);
    std::filesystem::remove_all(root);
    return 0;
}
