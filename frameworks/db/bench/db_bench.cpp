// 50,000 catalogue photos inserted in one transaction, then all of them read
// in capture-time order through the result set's getters, beside the sqlite3
// tool running the same statements on a file of the same schema.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fw_db.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

using fw::Value;
using fw::db::Database;

// Must share no factor with 7919, or the dates made by row() repeat. The benchmark titles carry
// the number as text and need changing with it.
constexpr int kRows = 50000;

// Both sides run this same text, so the schemas match. The text primary key gives the table an
// index that each insert has to maintain.
const fw::db::Sql kCreate =
    "CREATE TABLE IF NOT EXISTS VQLPHOTO (OBJECT_ID VARCHAR PRIMARY KEY, FILE_SIZE BIGINT UNSIGNED, "
    "ORIENTATION INTEGER, FILE_FORMAT VARCHAR, DATE_TIME BIGINT UNSIGNED, DATE_TIME_UPDATED BIGINT UNSIGNED, "
    "TITLE VARCHAR, ALBUM_NAME VARCHAR, COLLECTION_ID_REF VARCHAR, DIMENSIONS VARCHAR, THUMBNAIL_URL VARCHAR, "
    "URL VARCHAR, DOWNLOAD_STATUS INTEGER DEFAULT 0, IS_DELETED BOOLEAN DEFAULT 0, LOCAL_URL VARCHAR, "
    "COMP_ID VARCHAR, SPECIAL_FORMAT_FLAG INTEGER DEFAULT 0, UPLOAD_STATUS INTEGER, TYPE INTEGER, "
    "FAVORITE BOOLEAN DEFAULT 0, DATE_FILTER VARCHAR, VT_TITLE VARCHAR, VT_URL VARCHAR, VT_THUMBNAIL_URL VARCHAR, "
    "VT_LOW_RESOLUTION_URL VARCHAR, VT_ORIGINAL_DEVICE_ID VARCHAR, VT_IDENTIFIER VARCHAR, ASSET_URL VARCHAR)";
// The fifteen columns here, the values bound in insertOurs() and the literals in insertScript()
// must keep the same order. Columns left out take their default or NULL.
const fw::db::Sql kInsert =
    "INSERT INTO VQLPHOTO (OBJECT_ID, FILE_SIZE, ORIENTATION, FILE_FORMAT, DATE_TIME, DATE_TIME_UPDATED, TITLE, "
    "ALBUM_NAME, COLLECTION_ID_REF, DIMENSIONS, THUMBNAIL_URL, URL, COMP_ID, TYPE, DATE_FILTER) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// No index covers DATE_TIME, so SQLite sorts the whole table. OBJECT_ID as second key fixes the
// order even between equal dates, so the two sides can be compared.
const fw::db::Sql kList = "SELECT * FROM VQLPHOTO ORDER BY DATE_TIME DESC, OBJECT_ID";

std::string g_dir;

struct Row {
    std::string id;
    int64_t size;
    int64_t orientation;
    uint64_t dateTime;
    std::string title;
    std::string album;
    std::string collection;
    std::string thumbnail;
    std::string url;
    std::string compId;
    std::string dateFilter;
};

// Depends on i alone, so both databases receive identical rows.
Row row(int i)
{
    // Multiplying by 7919 modulo 50000 visits each slot once in scattered order, so dates are
    // unique but not inserted sorted. Row 1 gets 20260101000000 + 791900 = 20260101791900, and row
    // 7 wraps to slot 5433, giving 20260101543300. The largest is 20260105999900, so the six-digit
    // date filter is 202601 for every row.
    uint64_t date = 20260101000000ull + uint64_t((int64_t(i) * 7919) % kRows) * 100;
    std::string dateText = std::to_string(date);
    return Row{"obj" + std::to_string(i),
               int64_t(i) * 1024,
               i % 8,
               date,
               "IMG_" + std::to_string(i) + ".JPG",
               "Album " + std::to_string(i % 50),
               "col" + std::to_string(i % 50),
               "http://127.0.0.1:1234/thumb/" + std::to_string(i),
               "http://127.0.0.1:1234/file/" + std::to_string(i),
               std::to_string(900000000000ull + uint64_t(i)),
               dateText.substr(0, 6)};
}

// The side files belong to the old database and must not stay beside a new one. A file that does
// not exist is no error here.
void fresh(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
    }
}

// One timed operation covers removing the old file, opening, creating the table, all inserts, the
// commit and the close when db goes out of scope.
void insertOurs(const std::string& path)
{
    fresh(path);
    auto db = Database::databaseWithPath(path);
    zaz_bench::Require(db->open() && db->executeUpdate(kCreate), "the catalogue opens");
    // Without one transaction around the loop, each insert would commit and sync by itself.
    zaz_bench::Require(db->beginTransaction(), "the transaction begins");
    for (int i = 0; i < kRows; ++i) {
        Row r = row(i);
        // The statement text is the same on each pass, so the connection can reuse the update it
        // keeps prepared under that text.
        db->executeUpdate(kInsert, {Value(r.id), Value(r.size), Value(r.orientation), Value(std::string("JPG")),
                                    Value(r.dateTime), Value(r.dateTime), Value(r.title), Value(r.album),
                                    Value(r.collection), Value(std::string("4032x3024")), Value(r.thumbnail),
                                    Value(r.url), Value(r.compId), Value(int64_t(1)), Value(r.dateFilter)});
    }
    zaz_bench::Require(db->commit(), "the photos are committed");
}

// Values are written straight between quotes with no escaping, which works because row() produces
// no apostrophes. Keep it so when changing the data.
std::string insertScript()
{
    std::ostringstream s;
    s << kCreate.text() << ";\nBEGIN;\n";
    for (int i = 0; i < kRows; ++i) {
        Row r = row(i);
        s << "INSERT INTO VQLPHOTO (OBJECT_ID, FILE_SIZE, ORIENTATION, FILE_FORMAT, DATE_TIME, DATE_TIME_UPDATED, "
             "TITLE, ALBUM_NAME, COLLECTION_ID_REF, DIMENSIONS, THUMBNAIL_URL, URL, COMP_ID, TYPE, DATE_FILTER) "
             "VALUES ('"
          << r.id << "', " << r.size << ", " << r.orientation << ", 'JPG', " << r.dateTime << ", " << r.dateTime
          << ", '" << r.title << "', '" << r.album << "', '" << r.collection << "', '4032x3024', '" << r.thumbnail
          << "', '" << r.url << "', '" << r.compId << "', 1, '" << r.dateFilter << "');\n";
    }
    s << "COMMIT;\n";
    return s.str();
}

// Every row through the getters, as a screen's list reads them.
std::vector<std::string> listOurs(Database& db)
{
    std::vector<std::string> ids;
    auto rs = db.executeQuery(kList);
    zaz_bench::Require(rs != nullptr, "the list reads");
    // Takes in a value from each getter so that the reads have a use. The dates add up to about
    // 1.0e18, well inside 64 unsigned bits.
    uint64_t sum = 0;
    while (rs->next()) {
        ids.push_back(rs->stringForColumn("OBJECT_ID").value_or(""));
        sum += rs->uint64ForColumn("DATE_TIME") + uint64_t(rs->int64ForColumn("FILE_SIZE")) +
               uint64_t(rs->intForColumn("ORIENTATION"));
        sum += rs->stringForColumn("TITLE").value_or("").size() + rs->stringForColumn("URL").value_or("").size() +
               rs->stringForColumn("THUMBNAIL_URL").value_or("").size() + rs->boolForColumn("IS_DELETED");
    }
    // Also fails for an empty table, where the sum stays 0.
    zaz_bench::Require(sum > 0, "the rows have values");
    return ids;
}

} // namespace

int main()
{
    // /dev/shm is held in memory on Linux, which keeps disk speed out of the figures. Without
    // write access there, /tmp is used.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // The process id keeps runs at the same time out of each other's files.
    g_dir = std::string(base) + "/fw_db_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    const std::string ours = g_dir + "/ours.db";
    const std::string theirs = g_dir + "/tool.db";
    const std::string script = g_dir + "/insert.sql";
    // The temporary stream closes at the end of the statement, so the script is complete before
    // the tool reads it.
    std::ofstream(script) << insertScript();
    const std::string listScript = g_dir + "/list.sql";
    std::ofstream(listScript) << kList.text() << ";\n";
    const std::string idsScript = g_dir + "/ids.sql";
    std::ofstream(idsScript) << "SELECT OBJECT_ID FROM (" << kList.text() << ");\n";
    auto insertTool = [&] {
        // Needed before every run: the script creates the table only if it is missing, so rows
        // left from the last run would clash on the primary key.
        fresh(theirs);
        zaz_bench::RunSqlite3(SQLITE3_TOOL, theirs, script, false);
    };

    // Both files are filled once before any timing, so that their contents can be compared first.
    insertOurs(ours);
    insertTool();
    auto db = Database::databaseWithPath(ours);
    zaz_bench::Require(db->open(), "the catalogue opens");
    {
        std::vector<std::string> ids = listOurs(*db);
        std::string text = zaz_bench::RunSqlite3(SQLITE3_TOOL, theirs, idsScript, true);
        std::string first = text.substr(0, text.find('\n'));
        // Starts the search before the final newline. For "obj3\nobj7\n", size 10, it looks back
        // from 8, finds the newline at 4 and takes "obj7\n", whose newline is then popped. With a
        // single line, npos + 1 is 0 and the whole text is taken.
        std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        last.pop_back();
        size_t rows = size_t(std::count(text.begin(), text.end(), '\n'));
        zaz_bench::Require(ids.size() == rows && rows == kRows, "the same number of rows");
        zaz_bench::Require(ids.front() == first && ids.back() == last, "the same first and last ids");
    }

    zaz_bench::Options opts;
    opts.rounds = 3;
    opts.roundSeconds = 0;
    // One operation handles the whole table, so this brings the results down to single rows.
    opts.unitsPerOp = kRows;
    opts.unit = "row";
    zaz_bench::Compare(
        "fw/db: 50000 catalogue photos inserted in one transaction (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                insertOurs(ours);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                insertTool();
            }
        },
        opts);
    opts.rounds = 5;
    // The insert rounds replaced the file at this path, so the connection opened before them
    // belongs to a removed file. Listing needs a new one.
    db = Database::databaseWithPath(ours);
    zaz_bench::Require(db->open(), "the catalogue opens");
    zaz_bench::Compare(
        "fw/db: 50000 catalogue photos listed by capture time (sqlite3)",
        [&](int64_t n) {
            // All list rounds share this one open connection, so opening it is not part of the
            // time.
            for (int64_t i = 0; i < n; ++i) {
                zaz_bench::Require(listOurs(*db).size() == kRows, "the list reads");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                zaz_bench::RunSqlite3(SQLITE3_TOOL, theirs, listScript, true);
            }
        },
        opts);
    // Closed before the directory goes, so SQLite finishes with its files while they still exist.
    db->close();
    std::filesystem::remove_all(g_dir);
    return 0;
}
