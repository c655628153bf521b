#include "db_utils.h"

#include "faults.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string pragma(sqlite3* db, const std::string& name)
{
    sqlite3_stmt* st = nullptr;
    std::string mode;
    const std::string sql = "PRAGMA " + name + ";";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    // Finalizing a null statement does nothing, so a failed prepare can take this path too.
    sqlite3_finalize(st);
    return mode;
}

// Captures the statements a connection runs.
int traceStatements(unsigned, void* ctx, void* p, void*)
{
    // ctx is the vector registered with sqlite3_trace_v2, and for SQLITE_TRACE_STMT events p is
    // the statement that starts to run. A statement that is prepared but never stepped does not
    // get here.
    auto* out = static_cast<std::vector<std::string>*>(ctx);
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
    // A null text, as when memory runs out, still adds an entry, so the number of statements stays
    // right.
    out->push_back(sql != nullptr ? sql : "");
    sqlite3_free(sql);
    return 0;
}

TEST(DbUtilOpenTest, OpenConventions)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.file("a.db");

    // A marker that is never dereferenced: the failed open has to replace it with null for the
    // check below to pass.
    sqlite3* db = reinterpret_cast<sqlite3*>(1);
    EXPECT_EQ(SQLITE_CANTOPEN, Util_OpenDbHandle(path, 0, 0, &db));
    EXPECT_EQ(nullptr, db);
    struct stat st;
    // A failed open without the create flag must not leave a file behind. The file is made ahead
    // of SQLite only when create is set.
    EXPECT_NE(0, stat(path.c_str(), &st));

    ASSERT_EQ(0, Util_OpenDbHandle(path, 1, 1, &db));
    ASSERT_NE(nullptr, db);
    EXPECT_EQ("wal", pragma(db, "journal_mode"));
    EXPECT_EQ("60000", pragma(db, "busy_timeout"));
    // Serialised connections carry their own mutex.
    EXPECT_NE(nullptr, sqlite3_db_mutex(db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(a INTEGER);", nullptr, nullptr, nullptr));
    // sqlite3_db_readonly gives 0 for a writable database, 1 for a read-only one and -1 for an
    // unknown name, so the exact value is compared.
    EXPECT_EQ(0, sqlite3_db_readonly(db, "main"));
    sqlite3_close(db);

    // Read-only: no journal-mode statement runs, writes are refused.
    ASSERT_EQ(0, Util_OpenDbHandle(path, 0, 0, &db));
    EXPECT_EQ(1, sqlite3_db_readonly(db, "main"));
    EXPECT_NE(SQLITE_OK, sqlite3_exec(db, "INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

TEST(DbUtilOpenTest, ReadOnlyConnectionRunsNoJournalStatement)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.file("b.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(0, Util_OpenDbHandle(path, 1, 1, &db));
    // Leaving WAL mode needs the database to itself, so this connection is closed before the next
    // one changes the mode.
    sqlite3_close(db);
    // Back to a rollback journal so that a stray WAL statement would show.
    sqlite3_open(path.c_str(), &db);
    // WAL mode is stored in the database file and would outlast the close, so it has to be
    // switched off explicitly.
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    ASSERT_EQ(0, Util_OpenDbHandle(path, 0, 0, &db));
    EXPECT_EQ("delete", pragma(db, "journal_mode"));
    sqlite3_close(db);
}

// A non-zero return from this callback would make sqlite3_exec stop with SQLITE_ABORT and the open
// fail. A database that cannot use WAL is therefore only logged, and the test looks for the
// messages.
TEST(DbUtilOpenTest, VerifyWalModeAlwaysAccepts)
{
    const char* names[] = {"journal_mode", "other"};
    const char* wal[] = {"wal", "x"};
    const char* del[] = {"delete", "x"};
    EXPECT_EQ(0, verifyWalMode(nullptr, 1, const_cast<char**>(wal), const_cast<char**>(names)));
    // Capturing starts after the accepted case, so the text holds just the output of the three
    // calls that follow.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, verifyWalMode(nullptr, 1, const_cast<char**>(del), const_cast<char**>(names)));
    // Moving names on by one pairs the column name other with the value delete, so no journal_mode
    // column is found and the columns are listed.
    EXPECT_EQ(0, verifyWalMode(nullptr, 1, const_cast<char**>(del), const_cast<char**>(names) + 1));
    // With zero columns the arrays are not indexed, so null pointers will do.
    EXPECT_EQ(0, verifyWalMode(nullptr, 0, nullptr, nullptr));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("Setting wal journal_mode failed:(journal_mode,delete)"));
    EXPECT_NE(std::string::npos, printed.find("No journal_mode setting returned.  Columns returned:1"));
    EXPECT_NE(std::string::npos, printed.find("  journal_mode column[0]:(other,delete)"));
    EXPECT_NE(std::string::npos, printed.find("Expecting 1 column reporting journal_mode:0"));
}

// Gives each test a fresh table t with one row, id 7, and a record of the statements run on it.
// The row matters because a column's default shows up in rows that already exist.
class DbUtilAddColumnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, Util_OpenDbHandle(tmp.file("c.db"), 1, 1, &db));
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_exec(db, "CREATE TABLE t(id INTEGER); INSERT INTO t VALUES(7);", nullptr, nullptr, nullptr));
        // Tracing starts after the table is made, so statements is empty when a test begins.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatements, &statements);
    }
    // The connection holds a pointer to statements, so it is closed here, before the members are
    // destroyed.
    void TearDown() override { sqlite3_close(db); }

    // Reads the column through quote(), which keeps types apart: NULL gives NULL, the number 0
    // gives 0 and an empty text gives ''. This SELECT is traced as well, so statements has to be
    // cleared before the next add is counted.
    std::string valueOf(const char* column)
    {
        std::string sql = std::string("SELECT quote(") + column + ") FROM t;";
        sqlite3_stmt* st = nullptr;
        std::string v = "<error>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
        return v;
    }

    zaz::test::TempDir tmp;
    sqlite3* db = nullptr;
    std::vector<std::string> statements;
};

TEST_F(DbUtilAddColumnTest, AddsOnceAndKeepsDefaults)
{
    // Starts with old text to show that a successful call clears the message.
    std::string err = "stale";
    ASSERT_EQ(0, dbUtil_addColumn(db, "t", "n", DB_UTIL_COLUMN_INTEGER, 1, "0", err));
    EXPECT_EQ("", err);
    // The check for an existing column is only prepared, never stepped, so the ALTER TABLE is the
    // one statement traced.
    ASSERT_EQ(1u, statements.size());
    EXPECT_EQ("ALTER TABLE t ADD COLUMN n INTEGER DEFAULT 0;", statements[0]);
    EXPECT_EQ("0", valueOf("n"));

    // A second add finds the column and changes nothing.
    statements.clear();
    // The different default, 5, would show below if the column were added or changed again.
    EXPECT_EQ(0, dbUtil_addColumn(db, "t", "n", DB_UTIL_COLUMN_INTEGER, 1, "5", err));
    EXPECT_TRUE(statements.empty());
    EXPECT_EQ("0", valueOf("n"));

    // A default passes unchanged when it is one literal, optionally with NOT NULL after it. In 1
    // NOT NULL the literal is 1 character long and the rest matches; in 0; DROP TABLE t it is also
    // 1 long, but the rest does not match, so the whole text is quoted. Type 7 is neither known
    // type and adds no type name, and a hasDefault of 2 counts as no default because the code
    // compares with 1.
    struct Case {
        const char* column;
        int type;
        int hasDefault;
        const char* def;
        const char* statement;
        const char* value;
    } cases[] = {
        {"s", DB_UTIL_COLUMN_TEXT, 0, nullptr, "ALTER TABLE t ADD COLUMN s TEXT;", "NULL"},
        {"flag", DB_UTIL_COLUMN_INTEGER, 1, "1 NOT NULL", "ALTER TABLE t ADD COLUMN flag INTEGER DEFAULT 1 NOT NULL;",
         "1"},
        {"url", DB_UTIL_COLUMN_TEXT, 1, "('')", "ALTER TABLE t ADD COLUMN url TEXT DEFAULT ('');", "''"},
        {"neg", DB_UTIL_COLUMN_INTEGER, 1, "-3", "ALTER TABLE t ADD COLUMN neg INTEGER DEFAULT -3;", "-3"},
        {"any", 7, 0, nullptr, "ALTER TABLE t ADD COLUMN any;", "NULL"},
        {"ignored", DB_UTIL_COLUMN_TEXT, 2, "x", "ALTER TABLE t ADD COLUMN ignored TEXT;", "NULL"},
        // Text that is not one literal is quoted, so it cannot add SQL.
        {"evil", DB_UTIL_COLUMN_TEXT, 1, "0; DROP TABLE t",
         "ALTER TABLE t ADD COLUMN evil TEXT DEFAULT '0; DROP TABLE t';", "'0; DROP TABLE t'"},
        {"quote", DB_UTIL_COLUMN_TEXT, 1, "it's", "ALTER TABLE t ADD COLUMN quote TEXT DEFAULT 'it''s';", "'it''s'"},
    };
    // The columns pile up in the same table, so the names must differ: a repeated one would be
    // found as existing and no statement would run.
    for (const auto& c : cases) {
        statements.clear();
        EXPECT_EQ(0, dbUtil_addColumn(db, "t", c.column, c.type, c.hasDefault, c.def, err)) << c.column << err;
        ASSERT_EQ(1u, statements.size()) << c.column;
        EXPECT_EQ(c.statement, statements[0]);
        EXPECT_EQ(c.value, valueOf(c.column)) << c.column;
    }
    EXPECT_EQ("7", valueOf("id"));
}

TEST_F(DbUtilAddColumnTest, RefusesNamesThatAreNotIdentifiers)
{
    // The empty name and 1a fail on the first character, the others on a later one. Bytes from
    // 0x80 up are refused whatever the locale calls a letter.
    const char* bad[] = {"", "1a", "a b", "a;DROP TABLE t", "a\"", "n\xC3\xA9", "a-b"};
    for (const char* name : bad) {
        std::string err;
        statements.clear();
        EXPECT_NE(0, dbUtil_addColumn(db, "t", name, DB_UTIL_COLUMN_TEXT, 0, nullptr, err)) << name;
        // The same name is tried as the table, since both names are pasted into the SQL and need
        // the same check.
        EXPECT_NE(0, dbUtil_addColumn(db, name, "c", DB_UTIL_COLUMN_TEXT, 0, nullptr, err)) << name;
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(statements.empty()) << name;
    }
    std::string err;
    EXPECT_NE(0, dbUtil_addColumn(db, nullptr, "c", DB_UTIL_COLUMN_TEXT, 0, nullptr, err));
    EXPECT_EQ("7", valueOf("id"));
}

// The check for an existing column fails for a missing table just as for a missing column, so the
// call goes on to ALTER TABLE, and it is that statement's code and message the caller gets.
TEST_F(DbUtilAddColumnTest, FailureReturnsSqliteCodeAndMessage)
{
    std::string err;
    EXPECT_EQ(SQLITE_ERROR, dbUtil_addColumn(db, "missing_table", "c", DB_UTIL_COLUMN_TEXT, 0, nullptr, err));
    EXPECT_NE(std::string::npos, err.find("missing_table")) << err;
}

TEST(DbUtilCaseFoldTest, Table)
{
    // Input and expected output as UTF-8 bytes. One literal is split before its final e because a
    // hex escape takes in all hex digits that follow, and e is one.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "ABC"},
        {"Hello, World 123!", "HELLO, WORLD 123!"},
        {"", ""},
        // Latin-1
        {"\xC3\xA0\xC3\xA9\xC3\xB6\xC3\xB8\xC3\xBE", "\xC3\x80\xC3\x89\xC3\x96\xC3\x98\xC3\x9E"},
        {"\xC3\xB7", "\xC3\xB7"}, // division sign stays
        {"\xC3\xBF", "\xC5\xB8"}, // ÿ -> Ÿ
        {"stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},                    // ß has no single upper case
        {"\xC2\xB5", "\xC2\xB5"}, // micro sign stays
        // Turkish dotless i stays; Latin Extended-A pairs fold
        {"\xC4\xB1", "\xC4\xB1"},
        {"\xC4\x81\xC5\x82\xC5\xBE", "\xC4\x80\xC5\x81\xC5\xBD"},
        {"\xC5\xBF", "\xC5\xBF"}, // long s stays
        // Greek, with final sigma and accented forms
        {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},
        {"\xCF\x82\xCF\x83", "\xCE\xA3\xCE\xA3"},
        {"\xCE\xAC\xCF\x8C\xCF\x8E", "\xCE\x86\xCE\x8C\xCE\x8F"},
        {"\xCF\x90", "\xCF\x90"}, // beta symbol stays
        // Cyrillic
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"},
        {"\xD1\x91\xD1\x9F", "\xD0\x81\xD0\x8F"},
        {"\xD1\x9D", "\xD1\x9D"}, // U+045D is not folded
        // Greek Extended and circled letters
        {"\xE1\xBC\x80\xE1\xBD\xB0", "\xE1\xBC\x88\xE1\xBE\xBA"},
        {"\xE2\x93\x90", "\xE2\x92\xB6"},
        // Above the table: full-width letters only
        {"\xEF\xBD\x81\xEF\xBD\x9A", "\xEF\xBC\xA1\xEF\xBC\xBA"},
        {"\xE2\x94\x80", "\xE2\x94\x80"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Title-case digraph stays, small one folds to the capital
        {"\xC7\x85\xC7\x86", "\xC7\x85\xC7\x84"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, Util_UTF8CaseFoldString(c.in)) << c.in;
    }
    // Util_UTF8CaseFold appends to its output and keeps what is there, so an empty input leaves
    // the string as it was.
    std::string out = "prefix:";
    Util_UTF8CaseFold("x", out);
    EXPECT_EQ("prefix:X", out);
    Util_UTF8CaseFold("", out);
    EXPECT_EQ("prefix:X", out);
}

TEST(DbUtilCaseFoldTest, MappedSetMatchesTheTable)
{
    // Exactly 610 code points below U+2500 change, each by a single code
    // point of the same encoded width class as a real upper-case letter.
    int changed = 0;
    // Starts at 1 because the text is passed as a C string, where 0 would end it.
    for (uint32_t cp = 1; cp < 0x2500; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        std::string in;
        if (cp < 0x80) {
            in.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Two-byte form: for 0xE9 the top bits are 3, giving 0xC3, and the low six bits are
            // 0x29, giving 0xA9.
            in.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            in.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Three-byte form: 0x24D0 gives 0xE2, 0x93, 0x90. The loop ends below 0x2500, so no
            // four-byte form is needed.
            in.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            in.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            in.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        if (Util_UTF8CaseFoldString(in.c_str()) != in) {
            ++changed;
        }
    }
    // The count notices a mapping gained or lost, but not one that leads to the wrong letter; the
    // table test above checks chosen letters for that.
    EXPECT_EQ(610, changed);
}

TEST(DbUtilCaseFoldTest, MalformedInputNeverReadsPastTheEnd)
{
    // Truncated sequences at the end: each must stop at the terminator.
    const char* cases[] = {"a\xC3", "a\xE2\x82", "a\xF0\x9F\x98", "a\x80", "a\xFF"};
    for (const char* c : cases) {
        const std::string once = Util_UTF8CaseFoldString(c);
        // Bytes picked up from beyond the terminator could differ between calls, so two runs must
        // agree. What a broken tail turns into is left open; just the folding of the letter before
        // it is fixed.
        EXPECT_EQ(once, Util_UTF8CaseFoldString(c));
        EXPECT_EQ('A', once[0]);
    }
}

} // namespace

namespace {

int64_t countRows(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    // -1 marks a failed query, so it cannot be taken for an empty table.
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(LENGTH(v)) FROM t", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return n;
}

// One transaction of several rows, each large enough to span pages.
int addRows(sqlite3* db)
{
    const std::string sql = "BEGIN; INSERT INTO t(v) VALUES (zeroblob(5000)), (zeroblob(5000)), (zeroblob(5000)); "
                            "COMMIT;";
    // sqlite3_exec stops at the first statement that fails, so a failed INSERT leaves COMMIT unrun
    // and the transaction may still be open.
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Measures how many writes one commit takes, then repeats that commit in child processes, ending
// them at write 1, 2 and so on. After each crash the database is opened again and must hold whole
// transactions.
TEST(DbUtilFaultTest, CrashAtEachWriteOfATransactionLeavesAllOrNothing)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.file("state.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(0, Util_OpenDbHandle(path, 1, 1, &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(v BLOB)", nullptr, nullptr, nullptr));
        ASSERT_EQ(SQLITE_OK, addRows(db));
        sqlite3_close(db);
    }
    // How the transaction reaches the disk: the writes of one commit.
    int writes = 0;
    std::string kind;
    {
        // The count is taken on a second database, so state.db keeps its three starting rows.
        const std::string probe = tmp.file("probe.db");
        sqlite3* db = nullptr;
        ASSERT_EQ(0, Util_OpenDbHandle(probe, 1, 1, &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(v BLOB)", nullptr, nullptr, nullptr));
        // Created after the table, so that just the writes of addRows are counted.
        zaz::faults::Faults faults;
        ASSERT_EQ(SQLITE_OK, addRows(db));
        // Which call SQLite uses depends on how it was built. The 64-bit form also counts as
        // pwrite, because opening maps both names to it.
        kind = faults.Calls("pwrite") > 0 ? "pwrite" : "write";
        // Read before the close, which can write further pages when it moves the WAL into the
        // database file.
        writes = faults.Calls(kind.c_str());
        sqlite3_close(db);
    }
    // With a count of 0 the loop below would not run and the test would pass without checking
    // anything.
    ASSERT_GT(writes, 0);
    for (int n = 1; n <= writes; n++) {
        SCOPED_TRACE(kind + " #" + std::to_string(n));
        // The child opens its own connection, as SQLite connections must not be carried into a
        // forked process. The parent has none open at this point.
        int status = zaz::faults::RunInChild([&] {
            sqlite3* db = nullptr;
            if (Util_OpenDbHandle(path, 1, 0, &db) != 0)
                _exit(1);
            // Created after the open, so that n counts the transaction's writes as in the
            // measurement above.
            zaz::faults::Faults faults;
            faults.CrashAt(kind.c_str(), n);
            addRows(db);
            _exit(2); // the crash point was never reached
        });
        EXPECT_EQ(status, zaz::faults::kCrashStatus);
        sqlite3* db = nullptr;
        // Opening and reading after the crash makes SQLite recover from whatever WAL the child
        // left.
        ASSERT_EQ(0, Util_OpenDbHandle(path, 1, 0, &db));
        const int64_t rows = countRows(db);
        // Rows arrive in threes and add up over the rounds: the first round may leave 3 or 6,
        // while 4 or 5 would be part of a transaction. The lower bound catches loss of the
        // starting rows, and -1 from a failed count fails as well.
        EXPECT_TRUE(rows % 3 == 0 && rows >= 3) << rows;
        EXPECT_EQ("ok", pragma(db, "integrity_check"));
        sqlite3_close(db);
    }
}

TEST(DbUtilFaultTest, FailedWriteFailsTheCommitAndKeepsTheData)
{
    zaz::test::TempDir tmp;
    const std::string path = tmp.file("state.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(0, Util_OpenDbHandle(path, 1, 1, &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(v BLOB)", nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, addRows(db));
    {
        zaz::faults::Faults faults;
        // Both write calls are set to report a full disk, since the one SQLite uses depends on its
        // build.
        faults.FailNth("pwrite", 1, ENOSPC, 1000);
        faults.FailNth("write", 1, ENOSPC, 1000);
        EXPECT_NE(SQLITE_OK, addRows(db));
        // Ends the transaction if the failure left it open. The result is ignored because SQLite
        // may already have rolled back by itself, and then this statement reports an error.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The same connection is used once the faults are gone: it must still see the 3 old rows and
    // accept 3 more, giving 6.
    EXPECT_EQ(3, countRows(db));
    EXPECT_EQ(SQLITE_OK, addRows(db));
    EXPECT_EQ(6, countRows(db));
    sqlite3_close(db);
}

} // namespace
