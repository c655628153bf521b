// The upload queue's file under failing and interrupted writes: a queue
// operation that fails leaves neither a row nor an open transaction behind,
// and a process that ends anywhere in an operation leaves the rows as they
// were before it or as they are after it, in a database that checks whole.
#include <gtest/gtest.h>
#include <errno.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "async_upload_queue.h"
#include "db_utils.h"
#include "faults.h"
#include "test_support.h"

namespace {

using zaz::faults::CrashPoint;
using zaz::faults::Faults;

const uint64_t kFaultAlice = 0x8000000000000011ULL;
const uint64_t kFaultBob = 22;

// A request long enough that its row runs over several database pages, so
// an operation on it is written in many pieces.
std::string longRequest(char fill)
{
    return "POST /svc/file/7/a.jpg HTTP/1.1\r\nX-vq-srcfile: /src/" + std::string(9000, fill) + "\r\n";
}

// Every row, every column, in id order: two dumps are equal only when the
// tables hold the same rows.
std::string dumpRows(const std::string& path, std::string* integrity = nullptr)
{
    sqlite3* db = nullptr;
    if (Util_OpenDbHandle(path, 1, 0, &db) != 0)
        return "cannot open";
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT id, uid, deviceid, sent, size, status, handle, request_content FROM async_upload "
                           "ORDER BY id",
                           -1, &st, nullptr) != SQLITE_OK) {
        out = "cannot read";
    }
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < 8; i++) {
            const unsigned char* text = sqlite3_column_text(st, i);
            out.append(text ? (const char*)text : "NULL", (size_t)sqlite3_column_bytes(st, i));
            out += i < 7 ? "|" : "\n";
        }
    }
    sqlite3_finalize(st);
    if (integrity != nullptr) {
        integrity->clear();
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                integrity->append((const char*)sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Whether another connection can start writing at once: false while some
// connection still holds a transaction open on the file.
bool othersCanWrite(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 0);
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

int execOn(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    int rc = Util_OpenDbHandle(path, 1, 0, &db);
    if (rc == 0) {
        // A connection that still holds a transaction must fail this at once.
        sqlite3_busy_timeout(db, 0);
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc;
}

// A queue for kFaultAlice over the folder root (ending in "/").
struct Queue {
    explicit Queue(const std::string& root)
    {
        EXPECT_EQ(q.init(root, kFaultAlice), 0);
        EXPECT_EQ(q.start(kFaultAlice), 0);
    }
    async_upload_queue q;
};

TEST(AsyncUploadQueueFaults, AFailedInsertLeavesNoRowAndNoOpenTransaction)
{
    zaz::test::TempDir tmp;
    const std::string root = tmp.file("q/");
    const std::string db = root + "db";
    Queue queue(root);
    uint64_t first = 0;
    ASSERT_EQ(queue.q.enqueue(kFaultAlice, 5, 0, 100, longRequest('a'), ASYNC_UPLOAD_QUEUED, first), 0);
    const std::string before = dumpRows(db);

    struct Case {
        const char* what;
        std::function<void(Faults&)> arm;
        const char* disarmSql;
    };
    const Case cases[] = {
        // The row itself is refused (a trigger stands for any failed
        // insert): the transaction opened for it stays open unless the queue
        // rolls it back.
        {"insert refused",
         [&](Faults&) {
             ASSERT_EQ(SQLITE_OK, execOn(db, "CREATE TRIGGER refuse BEFORE INSERT ON async_upload "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
         },
         "DROP TRIGGER refuse"},
        // The disk is full when the row is committed.
        {"commit on a full disk",
         [](Faults& faults) {
             faults.FailNth("pwrite", 1, ENOSPC, 1000);
             faults.FailNth("write", 1, ENOSPC, 1000);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A second queue on the file, already open when the failure comes.
        Queue fresh(root);
        ASSERT_EQ(fresh.q.refreshTransNum(), 0);
        uint64_t id = 77;
        int rv;
        {
            Faults faults;
            c.arm(faults);
            rv = fresh.q.enqueue(kFaultAlice, 5, 0, 100, longRequest('b'), ASYNC_UPLOAD_QUEUED, id);
        }
        EXPECT_LT(rv, 0);
        EXPECT_EQ(id, 77u);
        EXPECT_TRUE(othersCanWrite(db));
        if (c.disarmSql != nullptr) {
            ASSERT_EQ(SQLITE_OK, execOn(db, c.disarmSql));
        }
        EXPECT_EQ(dumpRows(db), before);
        // The same queue goes on as if nothing had happened.
        ASSERT_EQ(fresh.q.enqueue(kFaultAlice, 5, 0, 100, longRequest('c'), ASYNC_UPLOAD_QUEUED, id), 0);
        EXPECT_GT(id, first);
        VcsTransaction tr;
        tr.id = id;
        ASSERT_EQ(fresh.q.dequeue(tr), 0);
        EXPECT_EQ(dumpRows(db), before);
    }
}

TEST(AsyncUploadQueueFaults, ACrashAtEachWriteLeavesTheRowsBeforeOrAfterWhole)
{
    zaz::test::TempDir tmp;
    // The state every case starts from: two of Alice's rows and one of Bob's,
    // each over several pages.
    const std::string pristine = tmp.file("pristine/");
    uint64_t aliceRow = 0;
    {
        async_upload_queue alice, bob;
        ASSERT_EQ(alice.init(pristine, kFaultAlice), 0);
        ASSERT_EQ(bob.init(pristine, kFaultBob), 0);
        ASSERT_EQ(alice.enqueue(kFaultAlice, 5, 0, 100, longRequest('a'), ASYNC_UPLOAD_QUEUED, aliceRow), 0);
        uint64_t id = 0;
        ASSERT_EQ(bob.enqueue(kFaultBob, 5, 0, 100, longRequest('b'), ASYNC_UPLOAD_QUEUED, id), 0);
        ASSERT_EQ(alice.enqueue(kFaultAlice, 5, 0, 100, longRequest('c'), ASYNC_UPLOAD_QUEUED, id), 0);
    }
    // The last connection's close folded the log into the database.
    ASSERT_FALSE(std::filesystem::exists(pristine + "db-wal"));
    const std::string before = dumpRows(pristine + "db");

    struct Op {
        const char* what;
        std::function<void(async_upload_queue&)> run;
    };
    const Op ops[] = {
        {"enqueue",
         [](async_upload_queue& q) {
             uint64_t id = 0;
             q.enqueue(kFaultAlice, 6, 0, 200, longRequest('d'), ASYNC_UPLOAD_QUEUED, id);
         }},
        {"update", [&](async_upload_queue& q) { q.updateSentSoFar(aliceRow, 60); }},
        {"delete all of a user", [](async_upload_queue& q) { q.deleteAllTrans(); }},
    };
    int caseNo = 0;
    // A copy of the starting state in a folder of its own.
    auto freshCopy = [&] {
        const std::string root = tmp.file("case" + std::to_string(caseNo++) + "/");
        std::filesystem::create_directories(root);
        std::filesystem::copy_file(pristine + "db", root + "db");
        return root;
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        // One run counted shows the writes the operation makes and the rows
        // it leaves.
        zaz::faults::WriteCount writes;
        std::string after;
        {
            const std::string root = freshCopy();
            {
                Queue queue(root);
                writes = zaz::faults::CountWrites([&] { op.run(queue.q); });
            }
            after = dumpRows(root + "db");
        }
        ASSERT_GT(writes.count, 2);
        ASSERT_NE(after, before);

        bool sawBefore = false;
        bool sawAfter = false;
        for (const CrashPoint& point : zaz::faults::CrashPoints(writes.call, writes.count)) {
            SCOPED_TRACE(point.Name());
            const std::string root = freshCopy();
            int status = zaz::faults::RunInChild([&] {
                Queue queue(root);
                Faults faults;
                faults.CrashAt(point);
                op.run(queue.q);
                _exit(2); // the crash point was never reached
            });
            EXPECT_EQ(status, zaz::faults::kCrashStatus);
            std::string integrity;
            const std::string left = dumpRows(root + "db", &integrity);
            EXPECT_TRUE(left == before || left == after);
            EXPECT_EQ(integrity, "ok");
            sawBefore |= left == before;
            sawAfter |= left == after;
            std::filesystem::remove_all(root);
        }
        // The crashes fell on both sides of the commit.
        EXPECT_TRUE(sawBefore);
        EXPECT_TRUE(sawAfter);
    }
}

} // namespace
