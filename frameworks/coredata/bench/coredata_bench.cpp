// 100,000 documents inserted in one save, then the documents of one type
// listed in modification order, beside the sqlite3 tool running the same
// transaction and SELECT on a file of the same schema.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fw_coredata.h"
#include "zaz_bench_compare.h"

namespace {

using namespace fw::coredata;

// Must stay a multiple of kTypes. The types are dealt out as i % 4, so each gets exactly 100000 /
// 4 = 25000 rows, and the checks in main compare against that quotient.
constexpr int kRows = 100000;
constexpr int kTypes = 4;

// The attribute names are repeated as keys in insertOurs and, upper-cased with a Z in front, as
// columns in insertScript, so a change here has to be made in all three places.
const char* const kModel = R"({"entities":[{"name":"Doc","attributes":[
  {"name":"fileName","type":"string"},
  {"name":"fileRemoteUrl","type":"string"},
  {"name":"fileType","type":"int64","indexed":true},
  {"name":"modifyTime","type":"int64"},
  {"name":"size","type":"int64"},
  {"name":"deviceId","type":"uint64"},
  {"name":"compId","type":"uint64"},
  {"name":"isConflict","type":"bool"}]}]})";

// Set once at the start of main; run() writes its output file here, so it must not be called
// earlier.
std::string g_dir;

struct Row {
    std::string name;
    std::string url;
    int64_t type;
    int64_t modifyTime;
    int64_t size;
    uint64_t deviceId;
    uint64_t compId;
};

// Depends on i alone, so both sides store identical data. 7919 shares no factor with 100000, which
// makes every modifyTime distinct and scatters them against insertion order: i = 12 gives offset
// 95028, i = 13 wraps round to 2947. The sort therefore has real work and no ties. The deviceId
// values have their top bit set, beyond the range of int64.
Row row(int i)
{
    return Row{"file" + std::to_string(i) + ".jpg",
               "https://cloud.example/rf/" + std::to_string(i),
               i % kTypes,
               1700000000 + (int64_t(i) * 7919) % kRows,
               int64_t(i) * 1024,
               uint64_t(0xFEDCBA9876543210ull) + uint64_t(i % 3),
               uint64_t(i) * 31};
}

// Every call overwrites the same out.txt, but the text is read back and returned by value before
// the next call can start. A nonzero exit status ends the whole benchmark.
std::string run(const std::string& command)
{
    const std::string out = g_dir + "/out.txt";
    if (system((command + " > '" + out + "'").c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", command.c_str());
        exit(1);
    }
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The statement sits inside double quotes for the shell, so it must not contain double quotes,
// dollar signs or backquotes.
std::string tool(const std::string& db, const std::string& sql)
{
    return run(std::string(SQLITE3_TOOL) + " -batch '" + db + "' \"" + sql + "\"");
}

PersistentStoreCoordinatorPtr open(const ManagedObjectModelPtr& model, const std::string& path)
{
    auto c = std::make_shared<PersistentStoreCoordinator>(model);
    zaz_bench::Require(c->addSQLiteStore(path, {}), "the store opens");
    return c;
}

void fresh(const std::string& path)
{
    // The companion files go too, since a stale -wal must not be left beside a new database of the
    // same name. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
    }
}

void insertOurs(const ManagedObjectModelPtr& model, const std::string& path)
{
    fresh(path);
    auto ctx = std::make_shared<ManagedObjectContext>(open(model, path));
    for (int i = 0; i < kRows; ++i) {
        Row r = row(i);
        auto o = ctx->insertNewObjectForEntityForName("Doc");
        o->setValueForKey(fw::Value(r.name), "fileName");
        o->setValueForKey(fw::Value(r.url), "fileRemoteUrl");
        o->setValueForKey(fw::Value(r.type), "fileType");
        o->setValueForKey(fw::Value(r.modifyTime), "modifyTime");
        o->setValueForKey(fw::Value(r.size), "size");
        o->setValueForKey(fw::Value(r.deviceId), "deviceId");
        o->setValueForKey(fw::Value(r.compId), "compId");
        o->setValueForKey(fw::Value(false), "isConflict");
    }
    zaz_bench::Require(ctx->save(), "the documents are saved");
}

// The same rows as literals, as a script for the tool (uint64 columns hold
// the value with its top bit flipped, as the store keeps them).
std::string insertScript()
{
    std::ostringstream s;
    s << "BEGIN;\n";
    for (int i = 0; i < kRows; ++i) {
        Row r = row(i);
        // Flipping the top bit keeps unsigned order under signed comparison: 0 becomes the
        // smallest int64 and 2^63 becomes 0.
        s << "INSERT INTO ZDOC (Z_PK, ZFILENAME, ZFILEREMOTEURL, ZFILETYPE, ZMODIFYTIME, ZSIZE, ZDEVICEID, ZCOMPID, "
             "ZISCONFLICT) VALUES (NULL, '"
          << r.name << "', '" << r.url << "', " << r.type << ", " << r.modifyTime << ", " << r.size << ", "
          << int64_t(r.deviceId ^ (uint64_t(1) << 63)) << ", " << int64_t(r.compId ^ (uint64_t(1) << 63))
          << ", 0);\n";
    }
    s << "COMMIT;\n";
    return s.str();
}

} // namespace

int main()
{
    // On Linux /dev/shm is held in memory, which keeps disk speed out of the timings. The process
    // id in the directory name keeps parallel runs apart.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_dir = std::string(base) + "/fw_coredata_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    auto model = ManagedObjectModel::fromJSON(kModel);
    zaz_bench::Require(model != nullptr, "the model reads");
    const std::string ours = g_dir + "/ours.sqlite";
    const std::string theirs = g_dir + "/tool.sqlite";
    const std::string empty = g_dir + "/empty.sqlite";
    open(model, empty); // the schema both sides start from
    const std::string script = g_dir + "/insert.sql";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the tool reads it.
    std::ofstream(script) << insertScript();
    auto insertTool = [&] {
        fresh(theirs);
        // Only the main file is copied, so the schema has to be in it already.
        std::filesystem::copy_file(empty, theirs);
        run(std::string(SQLITE3_TOOL) + " -batch '" + theirs + "' < '" + script + "'");
    };

    const std::string listSql = "SELECT Z_PK FROM ZDOC WHERE ZFILETYPE = 2 ORDER BY ZMODIFYTIME ASC, Z_PK";
    const FetchRequest list{"Doc", Predicate::equal("fileType", 2), {{"modifyTime", true}}, 0};
    insertOurs(model, ours);
    insertTool();
    {
        auto found = std::make_shared<ManagedObjectContext>(open(model, ours))->executeFetchRequest(list);
        zaz_bench::Require(found.has_value(), "the list reads");
        std::string ids = tool(theirs, listSql);
        std::string first = ids.substr(0, ids.find('\n'));
        // The output ends in a newline, so the search starts one character before it. For "3\n7\n"
        // it finds index 1, the substring is "7\n", and pop_back leaves "7".
        std::string last = ids.substr(ids.rfind('\n', ids.size() - 2) + 1);
        last.pop_back();
        size_t rows = size_t(std::count(ids.begin(), ids.end(), '\n'));
        zaz_bench::Require(found->size() == rows && rows == kRows / kTypes, "the same number of rows");
        zaz_bench::Require(std::to_string(found->front()->objectID()) == first &&
                               std::to_string(found->back()->objectID()) == last,
                           "the same first and last ids");
        zaz_bench::Require(tool(ours, "SELECT count(*) FROM ZDOC") == tool(theirs, "SELECT count(*) FROM ZDOC"),
                           "the same rows inserted");
    }

    zaz_bench::Options opts;
    opts.rounds = 3;
    opts.roundSeconds = 0;
    opts.unitsPerOp = kRows;
    opts.unit = "row";
    zaz_bench::Compare(
        "fw/coredata: 100000 documents inserted in one save (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                insertOurs(model, ours);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                insertTool();
            }
        },
        opts);
    // The other options carry over. One operation now yields 25000 rows instead of 100000, so the
    // unit count changes with it.
    opts.rounds = 5;
    opts.unitsPerOp = kRows / kTypes;
    // Opened only after the insert comparison, because insertOurs deletes and recreates this file
    // on every pass.
    auto coordinator = open(model, ours);
    zaz_bench::Compare(
        "fw/coredata: documents of one type in modification order among 100000 (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                // A new context for each pass keeps objects registered in an earlier one from
                // being reused, while the coordinator stays open throughout. The tool side starts
                // a process and opens its file every time.
                auto found = std::make_shared<ManagedObjectContext>(coordinator)->executeFetchRequest(list);
                zaz_bench::Require(found && found->size() == kRows / kTypes, "the list reads");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                tool(theirs, listSql);
            }
        },
        opts);
    std::filesystem::remove_all(g_dir);
    return 0;
}
