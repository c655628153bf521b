// Filter and sort texts that callers hand to a query, turned into statement
// text made only of the caller's own column names, fixed operators and "?"
// placeholders, with every value kept aside for binding.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Limits on what a query text may hold.
constexpr size_t kDbQueryTextMaxBytes = 4096;
constexpr int kDbQueryTextMaxDepth = 32;
constexpr size_t kDbQueryTextMaxValues = 64;

// One bound value: text or a 64-bit integer.
using DbQueryValue = std::variant<std::string, int64_t>;

// A parsed condition: statement text ("?" for each value) and the values in
// placeholder order. The text names only columns of the caller's list.
struct DbQueryCondition {
    std::string sql;
    std::vector<DbQueryValue> values;
};

// The columns a text may name, exactly as written in the list (a name may
// carry its table, as in "photos.title").
using DbQueryColumns = std::vector<std::string_view>;

// Equality conditions joined by AND (either case): column = 'value' or
// column = "value", the enclosing quote written twice inside. The sql is
// "col=? AND col=?"; values are text. An empty or blank text gives an empty
// condition. 0, or CCD_ERROR_PARAMETER for any other text.
int DbQueryText_ParseEqualities(std::string_view text, const DbQueryColumns& columns, DbQueryCondition& out);

// A condition over the columns: comparisons (= == != <> < <= > >=) of a
// column with a quoted string or an integer, AND, OR, NOT and parentheses.
// The sql is wrapped in parentheses, so it can be joined to another
// condition. An empty or blank text gives an empty condition. 0, or
// CCD_ERROR_PARAMETER.
int DbQueryText_ParseCondition(std::string_view text, const DbQueryColumns& columns, DbQueryCondition& out);

// A comma-separated list of columns, each optionally followed by ASC or DESC
// (either case). The sql is "col DESC, col" (no ORDER BY). 0, or
// CCD_ERROR_PARAMETER.
int DbQueryText_ParseOrder(std::string_view text, const DbQueryColumns& columns, std::string& sql);

// Binds the values to the parameters from firstIndex on; the SQLite result.
int DbQueryText_Bind(sqlite3_stmt* stmt, int firstIndex, const std::vector<DbQueryValue>& values);
