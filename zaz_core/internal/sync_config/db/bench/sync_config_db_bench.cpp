// 100,000 upload change log additions in transactions of ten, then 1,000
// pending-state queries on the full log, beside the same statements run by
// the sqlite3 tool on a file of the same schema. Both sides write in
// write-ahead-log mode with the same sync setting; the files live in memory
// (/dev/shm where there is one) so that the engine's path is measured, not
// the disk's sync latency, which both would pay alike.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "sqlite_faults.h"
#include "sync_config_db.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kRows = 100000;
constexpr int kBatch = 10;
constexpr int kQueries = 1000;

std::string g_dir;

std::string dirOf(const char* side)
{
    return g_dir + "/" + side;
}

std::string dbFile(const std::string& dir)
{
    return dir + "/1-5-7-1.db";
}

// A fresh file with the schema and indexes the engine makes.
std::unique_ptr<SyncConfigDb> freshDb(const std::string& dir)
{
    std::filesystem::remove_all(dir);
    auto db = std::make_unique<SyncConfigDb>(dir, 1, 5, 7, "1", false);
    bool initialScan = false;
    if (db->openDbAllowCreate(initialScan) != 0) {
        fprintf(stderr, "bench: cannot create %s\n", dir.c_str());
        exit(1);
    }
    return db;
}

// Row i: 1,000 folders of 100 files.
std::string parentOf(int i)
{
    return "Photos/dir" + std::to_string(i / 100);
}
std::string nameOf(int i)
{
    return "IMG_" + std::to_string(i) + ".JPG";
}

// The queries: a file, a folder (answered by what lies inside), or a miss.
struct Query {
    std::string parent;
    std::string name;
};
std::vector<Query> queries()
{
    std::vector<Query> q;
    for (int i = 0; i < kQueries; i++) {
        const int row = (i * 7919) % kRows;
        switch (i % 3) {
        case 0:
            q.push_back({parentOf(row), nameOf(row)});
            break;
        case 1:
            q.push_back({"Photos", "dir" + std::to_string(row / 100)});
            break;
        default:
            q.push_back({parentOf(row), "missing" + std::to_string(i)});
            break;
        }
    }
    return q;
}

// Runs the sqlite3 tool on the file with the script on its standard input,
// its output to outFile.
void runTool(const std::string& file, const std::string& script, const std::string& outFile)
{
    const std::string cmd = std::string(SQLITE3_TOOL) + " -batch '" + file + "' < '" + script + "' > '" + outFile + "'";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", SQLITE3_TOOL);
        exit(1);
    }
}

std::string additionsScript()
{
    std::ostringstream s;
    s << "PRAGMA journal_mode=WAL;\n";
    for (int i = 0; i < kRows; i++) {
        if (i % kBatch == 0) {
            s << "BEGIN IMMEDIATE;\n";
        }
        s << "INSERT INTO upload_change_log (parent_path,name,is_dir,upload_action,comp_id,revision,hash_value,"
             "file_size,parent_path_ci,name_ci,upload_err_count) VALUES ('"
          << parentOf(i) << "','" << nameOf(i) << "',0,1,NULL,NULL,NULL," << i << ",NULL,NULL,0);\n";
        if (i % kBatch == kBatch - 1) {
            s << "COMMIT;\n";
        }
    }
    return s.str();
}

void addOurs(SyncConfigDb& db)
{
    for (int i = 0; i < kRows; i += kBatch) {
        int rc = db.beginTransaction();
        for (int j = i; j < i + kBatch; j++) {
            rc |= db.uploadChangeLog_add(parentOf(j), nameOf(j), false, 1, std::nullopt, std::nullopt, "", (uint64_t)j);
        }
        rc |= db.commitTransaction();
        if (rc != 0) {
            fprintf(stderr, "bench: an addition failed\n");
            exit(1);
        }
    }
}

// The pending-state statement as the engine runs it, with the values
// written in.
std::string stateQuery(const Query& q)
{
    const std::string full = q.parent.empty() ? q.name : q.parent + "/" + q.name;
    return "SELECT row_id,parent_path,name,is_dir,upload_action,comp_id,revision,hash_value,file_size,"
           "parent_path_ci,name_ci,upload_err_count FROM upload_change_log WHERE (parent_path='" +
           q.parent + "' AND name='" + q.name + "') OR parent_path='" + full + "' OR (parent_path>='" + full +
           "/' AND parent_path<'" + full + "0') ORDER BY parent_path ASC LIMIT 1;\n";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main()
{
    // One line per comparison: the databases' open and close lines stay out.
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_dir = std::string(base) + "/zaz_sync_db_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    const std::string addScript = g_dir + "/add.sql";
    std::ofstream(addScript) << additionsScript();
    const std::string toolOut = g_dir + "/tool.out";

    // Same rows on both sides.
    {
        std::unique_ptr<SyncConfigDb> ours = freshDb(dirOf("ours"));
        addOurs(*ours);
        ours->closeDb();
        freshDb(dirOf("tool"))->closeDb();
        runTool(dbFile(dirOf("tool")), addScript, toolOut);
        zaz_bench::Require(zaz::faults::DumpDatabase(dbFile(dirOf("ours"))) ==
                               zaz::faults::DumpDatabase(dbFile(dirOf("tool"))),
                           "the change logs after the additions");
    }

    zaz_bench::Options add;
    add.rounds = 3;
    add.roundSeconds = 0;
    add.unitsPerOp = kRows;
    add.unit = "row";
    zaz_bench::Compare(
        "sync db: uploadChangeLog_add x100000, 10 a transaction (sqlite3)",
        [](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                std::unique_ptr<SyncConfigDb> db = freshDb(dirOf("ours"));
                addOurs(*db);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                freshDb(dirOf("tool"))->closeDb();
                runTool(dbFile(dirOf("tool")), addScript, toolOut);
            }
        },
        add);

    // Look-ups on the full logs the last round left.
    const std::vector<Query> qs = queries();
    std::unique_ptr<SyncConfigDb> ours = std::make_unique<SyncConfigDb>(dirOf("ours"), 1, 5, 7, "1", false);
    if (ours->openDbReadOnly() != 0) {
        fprintf(stderr, "bench: cannot reopen\n");
        return 1;
    }
    std::string found;
    auto lookUp = [&](int64_t n) {
        found.clear();
        for (int64_t r = 0; r < n; r++) {
            for (const Query& q : qs) {
                UploadChangeLogRow row;
                if (ours->uploadChangeLog_getState(q.parent, q.name, row) == 0 && r == 0) {
                    found += std::to_string(row.row_id) + "\n";
                }
            }
        }
    };
    std::map<int64_t, std::string> scripts;
    auto toolLookUp = [&](int64_t n) {
        std::string& script = scripts[n];
        if (script.empty()) {
            script = g_dir + "/state" + std::to_string(n) + ".sql";
            std::ofstream out(script);
            out << ".mode list\n";
            for (int64_t r = 0; r < n; r++) {
                for (const Query& q : qs) {
                    out << stateQuery(q);
                }
            }
        }
        runTool(dbFile(dirOf("tool")), script, toolOut);
    };
    lookUp(1);
    toolLookUp(1);
    std::string toolFound;
    std::istringstream lines(readFile(toolOut));
    for (std::string line; std::getline(lines, line);) {
        toolFound += line.substr(0, line.find('|')) + "\n";
    }
    zaz_bench::Require(!found.empty() && found == toolFound, "the rows the pending-state queries found");

    zaz_bench::Options state;
    state.rounds = 7;
    state.unitsPerOp = kQueries;
    state.unit = "query";
    zaz_bench::Compare("sync db: uploadChangeLog_getState x1000 on 100000 rows (sqlite3)", lookUp, toolLookUp, state);

    ours.reset();
    std::filesystem::remove_all(g_dir);
    return 0;
}
