#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "faults.h"
#include "fw_db.h"
#include "fw_testing.h"
#include "manual_clock.h"
#include "sqlite_faults.h"

namespace db_test {
namespace {

using fw::Value;
using fw::db::Database;
using fw::db::DatabaseQueue;
using fw::db::IdList;
using fw::dispatch::Deadline;

// Waits in real time (bounded) for another thread to reach a state.
template <class Pred>
bool eventually(Pred pred)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& bytes, long offset = -1)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | (offset < 0 ? std::ios::trunc : std::ios::openmode{}));
    if (!out) {
        out.open(path, std::ios::binary | std::ios::out);
    }
    if (offset >= 0) {
        out.seekp(offset);
    }
    out << bytes;
}

class DbTest : public ::testing::Test {
protected:
    void SetUp() override { zaz::faults::InstallSqliteFaultVfs(); }

    std::string path() const { return root_.file("PhotoData.db"); }

    std::shared_ptr<Database> openDb(const std::string& p = {})
    {
        auto db = Database::databaseWithPath(p.empty() ? path() : p);
        EXPECT_TRUE(db->open()) << db->lastErrorMessage();
        return db;
    }

    static int64_t count(Database& db, const fw::db::Sql& table)
    {
        auto rs = db.executeQuery("SELECT count(*) AS n FROM " + table);
        return rs && rs->next() ? rs->int64ForColumn("n") : -1;
    }

    fw::testing::TempAppRoot root_;
};

// Every kind the wrapper binds comes back as it went in, 64-bit integers
// exact, and a column is found by its name whatever its case.
TEST_F(DbTest, BoundValuesReadBackExactByNameAndIndex)
{
    auto db = openDb();
    ASSERT_TRUE(db->executeUpdate("CREATE TABLE T (K INTEGER, VIDEO_DURAION)"));
    const auto date = fw::Date::dateWithTimeIntervalSince1970(1797465600.25);
    struct Case {
        Value value;
        std::function<void(fw::db::ResultSet&)> check;
    } cases[] = {
        {Value(), [](fw::db::ResultSet& rs) {
             EXPECT_TRUE(rs.columnIsNull("video_duraion"));
             EXPECT_FALSE(rs.stringForColumn("video_duraion"));
             EXPECT_FALSE(rs.dataForColumn("video_duraion"));
         }},
        {Value(true), [](fw::db::ResultSet& rs) {
             EXPECT_TRUE(rs.boolForColumn("video_duraion"));
             EXPECT_EQ(rs.intForColumn("video_duraion"), 1);
         }},
        {Value(int64_t(-1)), [](fw::db::ResultSet& rs) {
             EXPECT_EQ(rs.int64ForColumn("Video_Duraion"), -1);
             EXPECT_EQ(rs.stringForColumn("VIDEO_DURAION"), "-1");
         }},
        {Value(INT64_MAX), [](fw::db::ResultSet& rs) { EXPECT_EQ(rs.int64ForColumn("video_duraion"), INT64_MAX); }},
        {Value(uint64_t(3000000000u)), [](fw::db::ResultSet& rs) {
             EXPECT_EQ(rs.uint64ForColumn("video_duraion"), 3000000000u);
             EXPECT_EQ(rs.int64ForColumn("video_duraion"), 3000000000);
         }},
        {Value(UINT64_MAX), [](fw::db::ResultSet& rs) { EXPECT_EQ(rs.uint64ForColumn("video_duraion"), UINT64_MAX); }},
        {Value(1.5), [](fw::db::ResultSet& rs) { EXPECT_EQ(rs.doubleForColumn("video_duraion"), 1.5); }},
        {Value(std::string("é")), [](fw::db::ResultSet& rs) { EXPECT_EQ(rs.stringForColumn("video_duraion"), "é"); }},
        {Value(fw::Data(std::string("\0\1\2", 3))), [](fw::db::ResultSet& rs) {
             EXPECT_EQ(rs.dataForColumn("video_duraion"), fw::Data(std::string("\0\1\2", 3)));
         }},
        {Value(date), [date](fw::db::ResultSet& rs) {
             EXPECT_EQ(rs.dateForColumn("video_duraion")->timeIntervalSince1970(), date.timeIntervalSince1970());
         }},
    };
    int64_t key = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(db->executeUpdate("INSERT INTO T (K, VIDEO_DURAION) VALUES (?, ?)", {Value(key), c.value}));
        auto rs = db->executeQuery("SELECT K, VIDEO_DURAION FROM T WHERE K = ?", {Value(key)});
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->columnCount(), 2);
        EXPECT_EQ(rs->columnNameForIndex(1), "VIDEO_DURAION");
        c.check(*rs);
        EXPECT_FALSE(rs->next());
        ++key;
    }
}

// Row ids past 2^31 come back whole.
TEST_F(DbTest, RowIdsAreSixtyFourBits)
{
    auto db = openDb();
    ASSERT_TRUE(db->executeUpdate("CREATE TABLE T (ID INTEGER PRIMARY KEY, X)"));
    ASSERT_TRUE(db->executeUpdate("INSERT INTO T (ID, X) VALUES (?, 1)", {Value(int64_t(1) << 40)}));
    ASSERT_TRUE(db->executeUpdate("INSERT INTO T (X) VALUES (2)"));
    EXPECT_EQ(db->lastInsertRowId(), (int64_t(1) << 40) + 1);
    auto rs = db->executeQuery("SELECT ID FROM T WHERE X = 2");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->int64ForColumn("id"), (int64_t(1) << 40) + 1);
}

// What cannot be bound, or does not match the statement, runs nothing and
// says why; an unknown column answers none or 0 and is logged once.
TEST_F(DbTest, StatementsThatCannotRunFailBeforeTheyRun)
{
    auto db = openDb();
    ASSERT_TRUE(db->executeUpdate("CREATE TABLE T (A, B)"));
    fw::testing::ConsoleCapture console;
    struct Case {
        const char* name;
        std::function<bool()> run;
        int code;
    } cases[] = {
        {"a URL value", [&] { return db->executeUpdate("INSERT INTO T (A) VALUES (?)",
                                                       {Value(fw::URL::fileURL("/tmp/x"))}); },
         SQLITE_MISMATCH},
        {"two values for one parameter",
         [&] { return db->executeUpdate("INSERT INTO T (A) VALUES (?)", {Value(int64_t(1)), Value(int64_t(2))}); },
         SQLITE_RANGE},
        {"no value for a parameter", [&] { return db->executeUpdate("INSERT INTO T (A, B) VALUES (?, ?)", {Value()}); },
         SQLITE_RANGE},
        {"a query that does not parse", [&] { return db->executeQuery("SELEC A FRM T") != nullptr; }, SQLITE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(db->lastErrorCode(), c.code);
        EXPECT_TRUE(db->hadError());
        EXPECT_FALSE(db->lastErrorMessage().empty());
        EXPECT_EQ(count(*db, "T"), 0);
    }
    EXPECT_TRUE(console.contains("not run"));
    EXPECT_TRUE(console.contains("not prepared"));

    ASSERT_TRUE(db->executeUpdate("INSERT INTO T (A, B) VALUES (1, 'x')"));
    auto rs = db->executeQuery("SELECT A, B FROM T");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_FALSE(rs->stringForColumn("C"));
    EXPECT_EQ(rs->int64ForColumn("C"), 0);
    EXPECT_EQ(rs->int64ForColumnIndex(7), 0);
    size_t logged = 0;
    for (const auto& line : console.lines()) {
        logged += line.find("no column named C") != std::string::npos;
    }
    EXPECT_EQ(logged, 1u);
}

TEST_F(DbTest, TextThatLooksLikeSqlIsStoredAsText)
{
    auto db = openDb();
    ASSERT_TRUE(db->executeUpdate("CREATE TABLE t (v TEXT)"));
    const std::string hostile = "x'); DROP TABLE t; --";
    ASSERT_TRUE(db->executeUpdate("INSERT INTO t (v) VALUES (?)", {Value(hostile)}));
    EXPECT_TRUE(db->tableExists("t"));
    EXPECT_TRUE(db->columnExists("T", "V"));
    EXPECT_FALSE(db->columnExists("t", "x'); DROP TABLE t; --"));
    EXPECT_FALSE(db->tableExists(hostile));
    auto rs = db->executeQuery("SELECT v FROM t");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumn("v"), hostile);
}

// A new file is its owner's alone, and so are the files SQLite keeps
// beside it.
TEST_F(DbTest, ANewFileIsOwnerOnly)
{
    auto db = openDb();
    ASSERT_TRUE(db->executeUpdate("CREATE TABLE T (A)"));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st;
        ASSERT_EQ(::stat((path() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
}

TEST_F(DbTest, TransactionsCommitOnlyWhatTheBlockFinished)
{
    auto queue = DatabaseQueue::create(path());
    ASSERT_NE(queue, nullptr);
    ASSERT_TRUE(queue->inDatabase([](Database& db) { ASSERT_TRUE(db.executeUpdate("CREATE TABLE T (A)")); }));
    auto insert = [](Database& db) { EXPECT_TRUE(db.executeUpdate("INSERT INTO T (A) VALUES (1)")); };

    EXPECT_FALSE(queue->inTransaction([&](Database& db, bool* rollback) {
        insert(db);
        *rollback = true;
    }));
    EXPECT_THROW(queue->inTransaction([&](Database& db, bool*) {
        insert(db);
        throw std::runtime_error("block failed");
    }),
                 std::runtime_error);
    {
        // The commit's sync is the first of the transaction: the disk is full.
        zaz::faults::Faults faults;
        faults.FailNth("fsync", 1, ENOSPC, 1000);
        EXPECT_FALSE(queue->inTransaction([&](Database& db, bool*) { insert(db); }));
        queue->inDatabase([](Database& db) {
            EXPECT_EQ(db.lastErrorCode(), SQLITE_FULL) << db.lastErrorMessage();
            EXPECT_FALSE(db.inTransaction());
        });
    }
    int64_t rows = -1;
    queue->inDatabase([&](Database& db) { rows = count(db, "T"); });
    EXPECT_EQ(rows, 0);
    EXPECT_TRUE(queue->inTransaction([&](Database& db, bool*) { insert(db); }));
    queue->inDatabase([&](Database& db) { rows = count(db, "T"); });
    EXPECT_EQ(rows, 1);
}

// A block that calls its own queue would wait for itself: refused at once.
// Another queue on the same file runs.
TEST_F(DbTest, ABlockCannotReenterItsQueueButMayUseAnother)
{
    auto queue = DatabaseQueue::create(path());
    ASSERT_NE(queue, nullptr);
    fw::testing::ConsoleCapture console;
    bool innerRan = false;
    bool nested = true;
    bool other = false;
    ASSERT_TRUE(queue->inDatabase([&](Database&) {
        nested = queue->inDatabase([&](Database&) { innerRan = true; }) ||
                 queue->inTransaction([&](Database&, bool*) { innerRan = true; });
        auto second = DatabaseQueue::create(path());
        ASSERT_NE(second, nullptr);
        other = second->inTransaction([](Database& db, bool*) {
            EXPECT_TRUE(db.executeUpdate("CREATE TABLE T (A)"));
            EXPECT_TRUE(db.executeUpdate("INSERT INTO T (A) VALUES (1)"));
        });
    }));
    EXPECT_FALSE(nested);
    EXPECT_FALSE(innerRan);
    EXPECT_TRUE(other);
    EXPECT_TRUE(console.contains("from inside one of its own blocks"));
    int64_t rows = -1;
    EXPECT_TRUE(queue->inDatabase([&](Database& db) { rows = count(db, "T"); }));
    EXPECT_EQ(rows, 1);
}

// Closing waits for the block that runs; the next block opens the file
// again.
TEST_F(DbTest, CloseWaitsForTheRunningBlock)
{
    auto queue = DatabaseQueue::create(path());
    ASSERT_NE(queue, nullptr);
    fw::dispatch::Semaphore inside(0), go(0);
    std::atomic<bool> blockDone{false};
    std::atomic<bool> closed{false};
    std::thread runner([&] {
        queue->inDatabase([&](Database& db) {
            inside.signal();
            EXPECT_TRUE(go.wait(Deadline::in(600)));
            EXPECT_TRUE(db.executeUpdate("CREATE TABLE T (A)"));
            blockDone = true;
        });
    });
    ASSERT_TRUE(inside.wait(Deadline::in(600)));
    std::thread closer([&] {
        queue->close();
        closed = blockDone.load();
    });
    // The block is held until close() waits behind it.
    const bool waiting = eventually([&] { return queue->callersForTesting() == 2; });
    go.signal();
    runner.join();
    closer.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(fw::db::openConnectionCount(path()), 0);
    bool found = false;
    EXPECT_TRUE(queue->inDatabase([&](Database& db) { found = db.tableExists("T"); }));
    EXPECT_TRUE(found);
}

// The rebuild's order: inside its block the holder drops the queue, closes
// the connection, removes the file and builds a new one on a new queue.
TEST_F(DbTest, ABlockThatDropsItsQueueAndClosesTheConnectionReportsFalse)
{
    auto holder = DatabaseQueue::create(path());
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->inDatabase([](Database& db) { ASSERT_TRUE(db.executeUpdate("CREATE TABLE OLD (A)")); }));
    std::weak_ptr<DatabaseQueue> dropped = holder;
    bool removed = false;
    bool rebuilt = false;
    fw::testing::ConsoleCapture console;
    bool committed = holder->inTransaction([&](Database& db, bool*) {
        holder.reset();
        EXPECT_FALSE(dropped.expired());
        db.close();
        removed = fw::db::removeDatabaseFiles(path(), Deadline::in(5));
        auto fresh = DatabaseQueue::create(path());
        ASSERT_NE(fresh, nullptr);
        rebuilt = fresh->inTransaction([](Database& d, bool*) {
            EXPECT_TRUE(d.executeUpdate("CREATE TABLE IF NOT EXISTS VQLPHOTO (OBJECT_ID VARCHAR PRIMARY KEY)"));
            EXPECT_TRUE(d.setUserVersion(302));
        });
    });
    EXPECT_FALSE(committed);
    // No commit or roll-back was tried on the closed connection.
    EXPECT_TRUE(console.contains("nothing to commit"));
    EXPECT_FALSE(console.contains("statement on a closed connection"));
    EXPECT_TRUE(removed);
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(dropped.expired());
    auto db = openDb();
    EXPECT_TRUE(db->tableExists("VQLPHOTO"));
    EXPECT_FALSE(db->tableExists("OLD"));
    EXPECT_EQ(db->userVersion(), 302);
}

// A connection closed under its result sets and statements leaves them
// failing, never crashing.
TEST_F(DbTest, ClosingFinalizesWhatIsStillOpen)
{
    auto db = openDb();
    ASSERT_TRUE(db->executeUpdate("CREATE TABLE T (A)"));
    ASSERT_TRUE(db->executeUpdate("INSERT INTO T (A) VALUES (1), (2)"));
    auto rs = db->executeQuery("SELECT A FROM T");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_TRUE(db->close());
    EXPECT_FALSE(db->isOpen());
    EXPECT_FALSE(rs->next());
    EXPECT_EQ(rs->int64ForColumn("A"), 0);
    EXPECT_FALSE(db->executeUpdate("INSERT INTO T (A) VALUES (3)"));
    EXPECT_EQ(db->lastErrorCode(), SQLITE_MISUSE);
    EXPECT_EQ(fw::db::openConnectionCount(path()), 0);

    // A result set whose holder let its connection go keeps it.
    std::unique_ptr<fw::db::ResultSet> kept;
    {
        auto other = openDb();
        kept = other->executeQuery("SELECT A FROM T ORDER BY A");
    }
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(kept->next());
    EXPECT_EQ(kept->int64ForColumn("a"), 1);
    kept.reset();
    EXPECT_EQ(fw::db::openConnectionCount(path()), 0);
}

TEST_F(DbTest, AnIdListHoldsMoreIdsThanAStatementHasParameters)
{
    auto queue = DatabaseQueue::create(path());
    ASSERT_NE(queue, nullptr);
    constexpr int kRows = 50000;
    std::vector<Value> ids;
    ASSERT_TRUE(queue->inTransaction([&](Database& db, bool*) {
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE VQLPHOTO (OBJECT_ID VARCHAR PRIMARY KEY)"));
        for (int i = 0; i < kRows + 10; ++i) {
            std::string id = "obj" + std::to_string(i);
            ASSERT_TRUE(db.executeUpdate("INSERT INTO VQLPHOTO (OBJECT_ID) VALUES (?)", {Value(id)}));
            if (i < kRows) {
                ids.emplace_back(id);
            }
        }
    }));
    int deleted = -1;
    ASSERT_TRUE(queue->inTransaction([&](Database& db, bool*) {
        IdList list(db, ids);
        ASSERT_TRUE(list.isValid());
        ASSERT_TRUE(db.executeUpdate("DELETE FROM VQLPHOTO WHERE OBJECT_ID IN " + list.sql()));
        deleted = db.changes();
    }));
    EXPECT_EQ(deleted, kRows);
    queue->inDatabase([&](Database& db) {
        EXPECT_EQ(count(db, "VQLPHOTO"), 10);
        EXPECT_EQ(count(db, "sqlite_temp_master"), 0);
        IdList empty(db, {});
        EXPECT_EQ(count(db, "VQLPHOTO WHERE OBJECT_ID IN " + empty.sql()), 0);
        // A value a database cannot hold leaves a list that selects nothing.
        IdList refused(db, {Value(std::string("obj50001")), Value(fw::URL::fileURL("/tmp/x"))});
        EXPECT_FALSE(refused.isValid());
        EXPECT_EQ(count(db, "VQLPHOTO WHERE OBJECT_ID IN " + refused.sql()), 0);
        EXPECT_EQ(count(db, "sqlite_temp_master"), 1); // only the empty list's table
    });
}

// The removal waits on the platform clock for every connection to close,
// holds new opens meanwhile, and takes the -wal and -shm files along.
TEST_F(DbTest, RemovalWaitsForEveryConnectionAndTakesTheCompanions)
{
    zaz::faults::ManualClock clock;
    auto writer = openDb();
    ASSERT_TRUE(writer->executeUpdate("CREATE TABLE T (A)"));
    ASSERT_TRUE(writer->executeUpdate("INSERT INTO T (A) VALUES (1)"));
    writer->close();

    std::atomic<bool> readerOpen{false};
    std::thread reader([&] {
        auto db = Database::databaseWithPath(path());
        ASSERT_TRUE(db->openWithFlags({.readOnly = false, .create = false}));
        auto rs = db->executeQuery("SELECT A FROM T");
        EXPECT_TRUE(rs && rs->next());
        readerOpen = true;
        fw::dispatch::Semaphore never(0);
        never.wait(Deadline::in(1.0)); // closes after one second
    });
    ASSERT_TRUE(eventually([&] { return readerOpen.load(); }));
    ASSERT_TRUE(exists(path() + "-wal"));
    ASSERT_TRUE(exists(path() + "-shm"));
    std::atomic<int> result{-1};
    std::thread remover([&] { result = fw::db::removeDatabaseFiles(path(), Deadline::in(10)); });
    ASSERT_TRUE(eventually([&] { return clock.Waits() == 2; }));
    // An open that comes now waits for the removal and then finds no file.
    std::atomic<int> laterTables{-1};
    std::thread opener([&] {
        auto db = Database::databaseWithPath(path());
        ASSERT_TRUE(db->open());
        laterTables = db->tableExists("T") ? 1 : 0;
    });
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(exists(path()));
    clock.Advance(1000000);
    reader.join();
    remover.join();
    opener.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(laterTables.load(), 0);
    EXPECT_FALSE(exists(path() + "-journal"));
}

// A process that ended without closing leaves its last commits in the -wal:
// removed with the file, they never come back into the new one.
TEST_F(DbTest, ALogLeftByAnEndedProcessGoesWithTheFile)
{
    int status = zaz::faults::RunInChild([&] {
        auto db = Database::databaseWithPath(path());
        bool ok = db->open() && db->executeUpdate("CREATE TABLE T (A)") &&
                  db->executeUpdate("INSERT INTO T (A) VALUES (1)");
        _exit(ok ? 0 : 1);
    });
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(exists(path() + "-wal"));
    ASSERT_TRUE(fw::db::removeDatabaseFiles(path(), Deadline::in(5)));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(exists(path() + suffix)) << suffix;
    }
    auto db = openDb();
    EXPECT_FALSE(db->tableExists("T"));
}

TEST_F(DbTest, RemovalGivesUpAtItsDeadlineAndAtOnceForTheCallersOwnConnection)
{
    zaz::faults::ManualClock clock;
    {
        auto own = openDb();
        ASSERT_TRUE(own->executeUpdate("CREATE TABLE T (A)"));
        fw::testing::ConsoleCapture console;
        EXPECT_FALSE(fw::db::removeDatabaseFiles(path(), Deadline::in(5)));
        EXPECT_TRUE(console.contains("held by this thread"));
        EXPECT_EQ(clock.Waits(), 0u);
        // So is the connection of a queue whose block runs here.
        auto queue = DatabaseQueue::create(path());
        ASSERT_NE(queue, nullptr);
        own->close();
        bool inside = true;
        queue->inDatabase([&](Database&) { inside = fw::db::removeDatabaseFiles(path(), Deadline::in(5)); });
        EXPECT_FALSE(inside);
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> held{false};
    std::thread holder([&] {
        auto db = Database::databaseWithPath(path());
        ASSERT_TRUE(db->open());
        held = true;
        while (!stop) {
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    std::atomic<int> result{-1};
    std::thread remover([&] { result = fw::db::removeDatabaseFiles(path(), Deadline::in(5)); });
    ASSERT_TRUE(eventually([&] { return clock.Waits() == 1; }));
    clock.Advance(4900000);
    EXPECT_EQ(result.load(), -1);
    clock.Advance(100000);
    remover.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(exists(path()));
    stop = true;
    holder.join();
}

// Readers on their own connections go on while a writer commits: the
// write-ahead log and the busy time-out keep them from failing.
TEST_F(DbTest, ReadersNeverFailWhileAWriterCommits)
{
    auto writer = DatabaseQueue::create(path());
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->inDatabase([](Database& db) { ASSERT_TRUE(db.executeUpdate("CREATE TABLE T (A)")); }));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    auto read = [&] {
        auto queue = DatabaseQueue::create(path());
        ASSERT_NE(queue, nullptr);
        while (!done) {
            queue->inDatabase([&](Database& db) {
                auto rs = db.executeQuery("SELECT count(*) FROM T");
                if (!rs || !rs->next()) {
                    ++failures;
                }
            });
            ++reads;
        }
    };
    std::thread r1(read), r2(read);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(writer->inTransaction([&](Database& db, bool*) {
            EXPECT_TRUE(db.executeUpdate("INSERT INTO T (A) VALUES (?)", {Value(int64_t(i))}));
        }));
    }
    // However slowly the machine started the readers, they read before the
    // test ends.
    const bool readersRead = eventually([&] { return reads.load() >= 2; });
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(readersRead);
}

// A second writer that arrives while another connection holds the write lock
// waits for it, and goes on as soon as the holder commits, without waiting
// for its clock.
TEST_F(DbTest, ASecondWriterWaitsForTheLockInsteadOfFailing)
{
    zaz::faults::ManualClock clock;
    auto first = DatabaseQueue::create(path());
    auto second = DatabaseQueue::create(path());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->inDatabase([](Database& db) { ASSERT_TRUE(db.executeUpdate("CREATE TABLE T (A)")); }));
    std::atomic<int> result{-1};
    std::thread other;
    ASSERT_TRUE(first->inTransaction([&](Database& db, bool*) {
        EXPECT_TRUE(db.executeUpdate("INSERT INTO T (A) VALUES (1)"));
        other = std::thread([&] {
            result = second->inTransaction(
                [](Database& d, bool*) { EXPECT_TRUE(d.executeUpdate("INSERT INTO T (A) VALUES (2)")); });
        });
        // The second writer met the lock and waits on the clock.
        ASSERT_TRUE(eventually([&] { return clock.Waits() == 1; }));
        EXPECT_EQ(result.load(), -1);
    }));
    // The commit wakes it without the clock moving.
    const bool woke = eventually([&] { return result.load() != -1; });
    if (!woke) {
        clock.Advance(1000000); // lets the thread end before the test fails
    }
    other.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(result.load(), 1);
    int64_t rows = -1;
    first->inDatabase([&](Database& db) { rows = count(db, "T"); });
    EXPECT_EQ(rows, 2);
}

// The waiting writer waits through its busy time-out on the platform clock;
// once it has passed, it fails with SQLITE_BUSY and writes nothing, and the
// connection works again once the lock is free.
TEST_F(DbTest, AWriterGivesUpWithBusyOnceItsTimeOutPasses)
{
    zaz::faults::ManualClock clock;
    auto first = openDb();
    auto second = openDb();
    ASSERT_TRUE(first->executeUpdate("CREATE TABLE T (A)"));
    ASSERT_TRUE(first->beginTransaction());
    std::atomic<int> result{-1};
    int code = -1;
    std::thread other([&] {
        result = second->executeUpdate("INSERT INTO T (A) VALUES (2)") ? 1 : 0;
        code = second->lastErrorCode();
    });
    ASSERT_TRUE(eventually([&] { return clock.Waits() == 1; }));
    clock.Advance(Database::kDefaultBusyTimeout * 1000000 - 100000);
    EXPECT_EQ(result.load(), -1); // not yet
    clock.Advance(100000);
    other.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(code, SQLITE_BUSY);
    ASSERT_TRUE(first->commit());
    EXPECT_TRUE(second->executeUpdate("INSERT INTO T (A) VALUES (3)"));
    EXPECT_EQ(count(*first, "T"), 1);
}

// A crash at any write or sync of a commit leaves the transaction whole or
// absent, with the user version it set or the old one.
TEST_F(DbTest, ACrashAtAnyWritePointLeavesTheCommitWholeOrAbsent)
{
    auto prepare = [&] {
        for (const char* suffix : {"-wal", "-shm", ""}) {
            ::unlink((path() + suffix).c_str());
        }
        auto db = openDb();
        ASSERT_TRUE(db->executeUpdate("CREATE TABLE T (A)"));
        ASSERT_TRUE(db->setUserVersion(1));
    };
    auto scenario = [&] {
        auto queue = DatabaseQueue::create(path());
        return queue && queue->inTransaction([](Database& db, bool*) {
                   for (int i = 0; i < 3; ++i) {
                       db.executeUpdate("INSERT INTO T (A) VALUES (?)", {Value(int64_t(i))});
                   }
                   db.setUserVersion(2);
               });
    };
    auto result = zaz::faults::CrashAtEachCut(prepare, scenario, [&](const zaz::faults::CrashPoint& cut) {
        SCOPED_TRACE(cut.Name());
        auto db = openDb();
        int64_t rows = count(*db, "T");
        int version = db->userVersion();
        EXPECT_TRUE((rows == 0 && version == 1) || (rows == 3 && version == 2)) << rows << " rows, version " << version;
    });
    EXPECT_GT(result.points, 0);
    EXPECT_GT(result.crashes, 0);
    EXPECT_TRUE(result.failures.empty()) << result.failures.front();
}

// A damaged file and a file that is no database answer with SQLite's codes,
// never a crash; after their removal a new file works. An empty file is an
// empty database.
TEST_F(DbTest, DamagedAndForeignFilesReportTheirCodeAndCanBeRebuilt)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<int> codes; // empty: opens and reads as an empty database
    } cases[] = {
        {"damaged pages",
         [&] {
             auto db = openDb();
             ASSERT_TRUE(db->executeUpdate("CREATE TABLE T (A)"));
             for (int i = 0; i < 200; ++i) {
                 ASSERT_TRUE(db->executeUpdate("INSERT INTO T (A) VALUES (?)", {Value(std::string(100, 'a'))}));
             }
             db->close();
             writeFile(path(), std::string(8192, '\x5a'), 4096);
         },
         {SQLITE_CORRUPT, SQLITE_NOTADB}},
        {"text named like the database", [&] { writeFile(path(), std::string(5000, 't')); },
         {SQLITE_NOTADB, SQLITE_CORRUPT}},
        {"empty file", [&] { writeFile(path(), ""); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {"-wal", "-shm", ""}) {
            ::unlink((path() + suffix).c_str());
        }
        c.make();
        auto db = Database::databaseWithPath(path());
        int code = SQLITE_OK;
        if (!db->open()) {
            code = db->lastErrorCode();
        } else {
            auto rs = db->executeQuery("SELECT * FROM T");
            if (!rs || !rs->next()) {
                code = db->lastErrorCode();
            }
        }
        if (c.codes.empty()) {
            EXPECT_TRUE(db->isOpen());
            EXPECT_EQ(code, SQLITE_ERROR); // no such table
            continue;
        }
        EXPECT_TRUE(code == c.codes[0] || code == c.codes[1]) << code;
        db->close();
        // A queue on a file that does not open says why none was made.
        int openError = SQLITE_OK;
        if (DatabaseQueue::create(path(), &openError) == nullptr) {
            EXPECT_TRUE(openError == c.codes[0] || openError == c.codes[1]) << openError;
        }
        ASSERT_TRUE(fw::db::removeDatabaseFiles(path(), Deadline::in(5)));
        auto fresh = openDb();
        EXPECT_TRUE(fresh->executeUpdate("CREATE TABLE T (A)"));
        EXPECT_EQ(count(*fresh, "T"), 0);
    }
}

} // namespace
} // namespace db_test
