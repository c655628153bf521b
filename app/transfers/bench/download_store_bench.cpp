// The download store beside the sqlite3 tool running the same statements on
// the same file: 500 requests queued in one bulk transaction, and the scan a
// restart makes of a 50,000-row store (the three tables, then the resume
// pass). Files in /dev/shm where there is one.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_app_engine_manager.h"
#include "fw_db.h"
#include "fw_file.h"
#include "qx_download_manager.h"
#include "vq_file_path_manager.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

// Times the download manager against the sqlite3 tool on one store file, g_store, in two
// comparisons that main runs in turn. In the first, each round empties the document folder,
// restarts the manager and has both sides add their rows under prefixes of their own, which
// count() then checks. The second replaces those rows with a fixed set and times building a
// manager and resuming from it. The queues are suspended each time before work is queued, so no
// download starts.
constexpr int kBulk = 500;
constexpr int kStoreRows = 50000;

// Set once in main, after the application root, because the path is built from documentDir().
std::string g_store;

size_t count(const char* like)
{
    // Stays 0 when the query fails, so the caller's comparison with kBulk fails too.
    size_t n = 0;
    auto db = fw::db::Database::databaseWithPath(g_store);
    zaz_bench::Require(db->open(), "the store opened");
    if (auto rows = db->executeQuery("SELECT count(*) AS n FROM ZDOWNLOAD WHERE ZOBJECTID LIKE ?", {like})) {
        if (rows->next()) {
            n = static_cast<size_t>(rows->int64ForColumn("n"));
        }
    }
    db->close();
    return n;
}

std::vector<VQDownloadRequestItem> bulk(const std::string& prefix)
{
    // bulkScript spells out the same ids, URLs, priority and size as SQL, so a change to either
    // needs the same change in the other.
    std::vector<VQDownloadRequestItem> items;
    for (int i = 0; i < kBulk; ++i) {
        VQDownloadRequestItem item;
        item.url = "http://127.0.0.1:1/photo/" + std::to_string(i) + "/thumbnail";
        item.objectId = prefix + std::to_string(i);
        item.priority = kQXPriorityHigh;
        item.contentSize = 4096;
        items.push_back(item);
    }
    return items;
}

// The statements the bulk request runs, as the tool runs them.
std::string bulkScript(const std::string& prefix)
{
    std::string sql = "BEGIN IMMEDIATE;\nINSERT INTO ZDOWNLOAD (ZOBJECTID, ZSTATUS, ZURL, ZOFFLINE, ZFILEPATH, "
                      "ZPRIORITY, ZCONTENTSIZE) VALUES ";
    std::string ids;
    for (int i = 0; i < kBulk; ++i) {
        const std::string id = prefix + std::to_string(i);
        // The URL goes in without scheme, host and port, the form modifyURL stores for 127.0.0.1.
        // For i = 0 the row opens with a bare bracket, and later rows put a comma before it.
        sql += (i ? ",\n(" : "\n(") + std::string("'") + id + "', 3, '/photo/" + std::to_string(i) +
               "/thumbnail', 0, '" + std::to_string(i) + ".thumbnail', 4, 4096)";
        ids += (i ? ",'" : "'") + id + "'";
    }
    sql += ";\nSELECT Z_PK, ZOBJECTID, ZPRIORITY FROM ZDOWNLOAD WHERE ZOBJECTID IN (" + ids + ");\nCOMMIT;\n";
    return sql;
}

// One select for each priority's table, then the resume pass, which leaves out the rows of status
// 1.
constexpr const char* kScanScript = "SELECT * FROM ZDOWNLOAD WHERE ZPRIORITY = -4 ORDER BY Z_PK;\n"
                                    "SELECT * FROM ZDOWNLOAD WHERE ZPRIORITY = 0 ORDER BY Z_PK;\n"
                                    "SELECT * FROM ZDOWNLOAD WHERE ZPRIORITY = 4 ORDER BY Z_PK;\n"
                                    "SELECT * FROM ZDOWNLOAD WHERE ZSTATUS <> 1 ORDER BY Z_PK;\n";

// A fresh manager whose queues start nothing, so the store is all it does.
std::shared_ptr<QXDownloadManager> restart()
{
    // Without the reset the shared call would hand back the manager already running, with its
    // tables in memory.
    QXDownloadManager::resetForTesting();
    auto manager = QXDownloadManager::sharedQXDownloadManager();
    for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
        manager->getOperationQ(p)->setSuspended(true);
    }
    return manager;
}

} // namespace

int main()
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // The process id keeps two runs at once out of each other's folder.
    const std::string root = std::string(base) + "/zaz_download_store_bench_" + std::to_string(getpid());
    fw::FileManager::setApplicationRootForTesting(root);
    VQFilePathManager::resetForTesting();
    auto engine = std::make_shared<app_testing::FakeAppEngineManager>();
    engine->setLocalHostUrl(fw::URL::fromString("http://127.0.0.1:1"));
    AppViews::installEngineManager(engine);
    g_store = QXDownloadManager::documentDir() + "/Download.sqlite";

    // 500 requests in one bulk transaction; each side writes its own ids.
    const std::string script = root + "/bulk.sql";
    int round = 0;
    std::shared_ptr<QXDownloadManager> manager;
    zaz_bench::CompareTurns(
        stdout, "download store: 500 requests queued in one bulk transaction (sqlite3)", 9, kBulk, "request",
        [&] { manager->downloadVQDownloadRequestItems(bulk("ours-" + std::to_string(round) + "-")); },
        [&] { zaz_bench::RunSqlite3(SQLITE3_TOOL, g_store, script, false); },
        [&] {
            // Raised before the ids are made, so both sides and the check below use one number.
            // The dash after it keep round 1's pattern "ours-1-%" from matching "ours-10-0".
            ++round;
            QXDownloadManager::resetForTesting();
            fw::FileManager::defaultManager()->removeItem(QXDownloadManager::documentDir());
            VQFilePathManager::resetForTesting();
            // Has to come before the tool's turn, since the script creates no table, and before
            // ours, since manager starts out null.
            manager = restart();
            // The temporary stream closes at the end of the statement, so the script is complete
            // on disk when the tool reads it.
            std::ofstream(script) << bulkScript("tool-" + std::to_string(round) + "-");
        },
        [&] {
            zaz_bench::Require(count(("ours-" + std::to_string(round) + "-%").c_str()) == kBulk, "our rows");
            zaz_bench::Require(count(("tool-" + std::to_string(round) + "-%").c_str()) == kBulk, "the tool's rows");
        });

    // A restart over 50,000 rows: the tables read, then the resume pass.
    QXDownloadManager::resetForTesting();
    {
        auto db = fw::db::Database::databaseWithPath(g_store);
        // One transaction around all the inserts spares a commit for each row.
        zaz_bench::Require(db->open() && db->beginTransaction(), "the store opened");
        zaz_bench::Require(db->executeUpdate("DELETE FROM ZDOWNLOAD"), "the store emptied");
        for (int i = 0; i < kStoreRows; ++i) {
            // Rows 0, 1 and 2 go to low, normal and high, and so on: 16,667, 16,667 and 16,666
            // rows.
            const int32_t priority = i % 3 == 0 ? kQXPriorityLow : i % 3 == 1 ? kQXPriorityNormal : kQXPriorityHigh;
            // Every fourth row gets status 1, which leaves 37,500 of the 50,000 unfinished.
            db->executeUpdate("INSERT INTO ZDOWNLOAD (ZOBJECTID, ZSTATUS, ZURL, ZOFFLINE, ZFILEPATH, ZPRIORITY, "
                              "ZCONTENTSIZE) VALUES (?, ?, ?, 0, ?, ?, 4096)",
                              {"row-" + std::to_string(i), i % 4 == 0 ? 1 : 3, "/photo/" + std::to_string(i),
                               std::to_string(i) + ".jpg", priority});
        }
        zaz_bench::Require(db->commit(), "the rows written");
        db->close();
    }
    const std::string scan = root + "/scan.sql";
    std::ofstream(scan) << kScanScript;
    manager = restart();
    size_t items = 0;
    for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
        items += manager->getVQDownloadItemsByPriority(p).size();
    }
    // The tables are keyed by object id, so a missing row or a repeated id would make the sum fall
    // short.
    zaz_bench::Require(items == kStoreRows, "every row read as an item");
    zaz_bench::Require(!zaz_bench::RunSqlite3(SQLITE3_TOOL, g_store, scan, true).empty(), "the tool read the rows");
    zaz_bench::CompareTurns(
        stdout, "download store: resume scan of 50000 rows after a restart (sqlite3)", 9, kStoreRows, "row",
        [&] {
            // Builds a new manager inside the timed part, because reading the tables belongs to
            // the restart being measured.
            manager = QXDownloadManager::sharedQXDownloadManager();
            for (int32_t p : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
                manager->getOperationQ(p)->setSuspended(true);
            }
            manager->resumeDownloadIncludingErrorStatusItem(true);
        },
        [&] { zaz_bench::RunSqlite3(SQLITE3_TOOL, g_store, scan, false); },
        [&] {
            // Our own reference goes first, as it would otherwise keep the old manager alive past
            // the reset.
            manager = nullptr;
            QXDownloadManager::resetForTesting(); // the restart itself is not timed
        });
    // Operations are cancelled and waited for before their folder is removed.
    QXDownloadManager::resetForTesting();
    fw::FileManager::defaultManager()->removeItem(root);
    return 0;
}
