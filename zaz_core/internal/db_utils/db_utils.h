// How the engine opens its SQLite databases and adds columns during schema
// migrations, and the case folding stored in case-insensitive name columns.
#pragma once

#include <sqlite3.h>

#include <string>

// Opens path with serialised threading, a 60 s busy time-out and, for a
// writable connection (writable == 1), write-ahead logging. Returns 0 with
// *db set, or a SQLite result code with *db null and nothing left open.
int Util_OpenDbHandle(const std::string& path, int writable, int create, sqlite3** db);
// The same for a connection whose owner makes every call on it under a lock
// of its own: SQLite then takes no lock of the connection's own at each
// call (each step, each column read).
int Util_OpenDbHandleUnderOwnersLock(const std::string& path, int writable, int create, sqlite3** db);

// Row callback of "PRAGMA journal_mode=WAL": logs when the mode is not "wal".
int verifyWalMode(void* ctx, int columns, char** values, char** names);

#define DB_UTIL_COLUMN_TEXT 0
#define DB_UTIL_COLUMN_INTEGER 1

// Adds table.column unless it exists already. Table and column names must be
// plain identifiers ([A-Za-z_][A-Za-z0-9_]*). With hasDefault == 1 the default
// text must be an SQL literal (number, quoted string or NULL, optionally in
// parentheses) optionally followed by NOT NULL; any other text is added as a
// quoted string literal. Returns 0 or a SQLite result code, with SQLite's
// message in errMsg.
int dbUtil_addColumn(sqlite3* db, const char* table, const char* column, int type, int hasDefault,
                     const char* defaultValue, std::string& errMsg);

// Appends the case-folded (upper-case) form of UTF-8 text to out.
void Util_UTF8CaseFold(const char* in, std::string& out);
std::string Util_UTF8CaseFoldString(const char* in);
