/*
 * Runs filter and sort texts through the three DbQueryText parsers and compares the return code,
 * the rebuilt SQL and the values taken out of the text. A table test covers accepted and refused
 * texts, with helpers building the long ones that sit at the limits. A second test puts parsed
 * conditions into a real SELECT on an in-memory SQLite database, binds their values and checks
 * which rows come back. The two fit together through DbQueryCondition: its SQL holds one ? per
 * value, in the same order as its values.
 */
#include "db_query_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccd_error.h"

namespace {

// The names a text may use. Matching takes the whole name, table prefix included: title is listed,
// yet music_tracks.title is refused.
const DbQueryColumns kColumns = {"object_id", "title", "date_time", "photos_albums_relation.album_id_ref"};

enum Grammar { EQUALITIES, CONDITION, ORDER };

// One row of the table: a text, the parser it goes to and the expected outcome. Rows that expect
// CCD_ERROR_PARAMETER also expect empty SQL and no values.
struct TextCase {
    const char* name;
    Grammar grammar;
    std::string text;
    int rc;
    std::string sql;
    std::vector<DbQueryValue> values;
};

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++) {
        r += s;
    }
    return r;
}

// nested(2) gives ((title = 'x')). levels must not be negative, as it is converted to an unsigned
// string length.
std::string nested(int levels)
{
    return std::string(levels, '(') + "title = 'x'" + std::string(levels, ')');
}

// n comparisons joined by OR: the text, and the statement text and values
// it gives.
std::string manyValues(int n, std::string* sql = nullptr, std::vector<DbQueryValue>* values = nullptr)
{
    std::string t;
    std::string s = "(";
    for (int i = 0; i < n; i++) {
        t += (i ? " OR " : "") + std::string("date_time = ") + std::to_string(i);
        s += (i ? " OR " : "") + std::string("date_time = ?");
        if (values != nullptr) {
            values->emplace_back(int64_t{i});
        }
    }
    // The outer parentheses belong to the expected SQL and not to the text: for n = 2 the text is
    // date_time = 0 OR date_time = 1 and the SQL is (date_time = ? OR date_time = ?).
    if (sql != nullptr) {
        *sql = s + ")";
    }
    return t;
}

TEST(DbQueryTextTest, TextsAsTable)
{
    using V = std::vector<DbQueryValue>;
    std::string sql64;
    V values64;
    // This call has to come before the table, which copies sql64 and values64 as they are when its
    // rows are built.
    const std::string text64 = manyValues(64, &sql64, &values64);
    // Parentheses and NOTs share one nesting limit of 32. NOT ( followed by 30 NOTs makes 1 + 1 +
    // 30 = 32 levels and passes, while 31 inner NOTs make 33 and are refused. Equalities come back
    // without spaces around the equals sign; conditions come back spaced, wrapped in parentheses
    // and with == written as =.
    const TextCase cases[] = {
        {"empty filter", EQUALITIES, "  ", 0, "", {}},
        {"doubled quote", EQUALITIES, "object_id = 'a''b'", 0, "object_id=?", V{std::string("a'b")}},
        {"two conditions", EQUALITIES, "photos_albums_relation.album_id_ref=\"x\" AND title='y'", 0,
         "photos_albums_relation.album_id_ref=? AND title=?", V{std::string("x"), std::string("y")}},
        {"and in lower case, quote of the other kind kept", EQUALITIES, "title='say \"hi\"' and object_id=\"it's\"",
         0, "title=? AND object_id=?", V{std::string("say \"hi\""), std::string("it's")}},
        {"SQL words stay in the value", EQUALITIES, "title='x'' OR 1=1 --'", 0, "title=?",
         V{std::string("x' OR 1=1 --")}},
        {"injection", EQUALITIES, "title='x' OR 1=1; DROP TABLE photos", CCD_ERROR_PARAMETER, "", {}},
        {"column of another table", EQUALITIES, "music_tracks.title='x'", CCD_ERROR_PARAMETER, "", {}},
        {"unquoted value", EQUALITIES, "title=x", CCD_ERROR_PARAMETER, "", {}},
        {"comparison other than equality", EQUALITIES, "title<'x'", CCD_ERROR_PARAMETER, "", {}},
        {"unterminated quote", EQUALITIES, "title='x", CCD_ERROR_PARAMETER, "", {}},
        {"dangling AND", EQUALITIES, "title='x' AND", CCD_ERROR_PARAMETER, "", {}},
        {"too long", EQUALITIES, "title='" + std::string(5000, 'a') + "'", CCD_ERROR_PARAMETER, "", {}},
        {"sort accepted", ORDER, "title DESC, date_time asc", 0, "title DESC, date_time ASC", {}},
        {"sort without direction", ORDER, "title", 0, "title", {}},
        {"sort word unknown", ORDER, "title DESCX", CCD_ERROR_PARAMETER, "", {}},
        {"sort of another column", ORDER, "artist", CCD_ERROR_PARAMETER, "", {}},
        {"sort with a statement after", ORDER, "title; DROP TABLE photos", CCD_ERROR_PARAMETER, "", {}},
        {"sort with an empty item", ORDER, "title,", CCD_ERROR_PARAMETER, "", {}},
        {"condition", CONDITION, "NOT (title == 'a' OR date_time >= -5) AND object_id<>\"b\"", 0,
         "(NOT (title = ? OR date_time >= ?) AND object_id <> ?)",
         V{std::string("a"), int64_t{-5}, std::string("b")}},
        {"32 levels", CONDITION, nested(32), 0,
         "(" + std::string(32, '(') + "title = ?" + std::string(32, ')') + ")", V{std::string("x")}},
        {"40 levels", CONDITION, nested(40), CCD_ERROR_PARAMETER, "", {}},
        {"NOTs nest too", CONDITION, "NOT (" + repeat("NOT ", 31) + "title = 'x')", CCD_ERROR_PARAMETER, "", {}},
        {"NOTs within the limit", CONDITION, "NOT (" + repeat("NOT ", 30) + "title = 'x')", 0,
         "(NOT (" + repeat("NOT ", 30) + "title = ?))", V{std::string("x")}},
        {"64 values", CONDITION, text64, 0, sql64, values64},
        {"65 values", CONDITION, manyValues(65), CCD_ERROR_PARAMETER, "", {}},
        {"number out of range", CONDITION, "date_time = 99999999999999999999", CCD_ERROR_PARAMETER, "", {}},
        {"column compared with column", CONDITION, "title = object_id", CCD_ERROR_PARAMETER, "", {}},
        {"function call", CONDITION, "title = lower('x')", CCD_ERROR_PARAMETER, "", {}},
        {"unbalanced", CONDITION, "(title = 'x'", CCD_ERROR_PARAMETER, "", {}},
        {"comment", CONDITION, "title = 'x' -- y", CCD_ERROR_PARAMETER, "", {}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start with old content, so a parser that refuses a text without clearing
        // them fails the comparison with the empty SQL and values.
        DbQueryCondition cond{"stale", {std::string("stale")}};
        std::string order = "stale";
        int rc;
        switch (c.grammar) {
        case EQUALITIES:
            rc = DbQueryText_ParseEqualities(c.text, kColumns, cond);
            break;
        case CONDITION:
            rc = DbQueryText_ParseCondition(c.text, kColumns, cond);
            break;
        default:
            rc = DbQueryText_ParseOrder(c.text, kColumns, order);
            // The order text is moved into a condition so that the checks below serve all three
            // grammars. Its value list is empty by construction, so for sort rows the last check
            // says nothing about the parser.
            cond = DbQueryCondition{order, {}};
            break;
        }
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.sql, cond.sql);
        EXPECT_EQ(c.values, cond.values);
    }
}

// The parsed condition runs as a statement: values bound, never executed.
TEST(DbQueryTextTest, ParsedConditionSelectsOnlyExactValue)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    // With the SQL quoting undone, the titles are a'b, x' OR 1=1 -- and c. The second would match
    // all rows if it ever reached the statement as SQL.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "CREATE TABLE t (object_id TEXT, title TEXT, date_time INTEGER);"
                                      "INSERT INTO t VALUES ('1','a''b',5),('2','x'' OR 1=1 --',7),('3','c',9);",
                                      nullptr, nullptr, nullptr));
    const DbQueryColumns columns = {"object_id", "title", "date_time"};
    struct Case {
        Grammar grammar;
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {EQUALITIES, "title='a''b'", {"1"}},
        {EQUALITIES, "title='x'' OR 1=1 --'", {"2"}},
        {CONDITION, "date_time > 5 AND NOT title = 'c'", {"2"}},
        {CONDITION, "date_time = 5 OR (object_id = '3')", {"1", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DbQueryCondition cond;
        ASSERT_EQ(0, c.grammar == EQUALITIES ? DbQueryText_ParseEqualities(c.text, columns, cond)
                                             : DbQueryText_ParseCondition(c.text, columns, cond));
        // The leading comparison takes parameter 1, so the parsed values have to start at 2, which
        // tests the index passed to DbQueryText_Bind. Bound to 0 it holds for all three rows and
        // filters nothing. The parentheses around a parsed condition keep its OR from escaping
        // this AND, and the ORDER BY makes the list of ids comparable.
        std::string sql = "SELECT object_id FROM t WHERE date_time<>? AND " + cond.sql + " ORDER BY object_id";
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_bind_int64(st, 1, 0));
        ASSERT_EQ(SQLITE_OK, DbQueryText_Bind(st, 2, cond.values));
        std::vector<std::string> ids;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The text is copied at once, because SQLite's pointer is good only until the next
            // step or finalize.
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        EXPECT_EQ(c.ids, ids);
    }
    sqlite3_close(db);
}

} // namespace
