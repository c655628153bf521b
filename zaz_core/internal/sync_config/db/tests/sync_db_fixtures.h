// Files as earlier versions of the engine left them, and raw access to a
// database beside the object under test.
#pragma once

#include <sqlite3.h>

#include <string>

#include "ccd_error.h"
#include "sync_config_db.h"

namespace syncdb_test {

// What the database answers for a row it does not hold.
inline constexpr int kNotFound = CCD_ERROR_SYNC_DB_NOT_FOUND;

// The database file of the configuration the tests use: family 1, user 5,
// dataset 7, id "1" below dir.
std::string DbPath(const std::string& dir);
SyncConfigDb* NewDb(const std::string& dir, bool caseInsensitive = false);

// Writes, at path, a file of schema version `version` (1 to 6) as that
// engine left it: its tables, the folded-name indexes from version 5 on
// (and no other), and with rows one entry in each table. Version 1 lacks
// the staging cleanup table; version 6 has a table of its own.
void WriteLegacyFile(const std::string& path, int version, bool withRows);

// Runs SQL on the file through a connection of its own; false on failure.
bool Exec(const std::string& path, const std::string& sql);
// The first column of the first row as text ("NULL" for NULL, "" without a
// row).
std::string Query(const std::string& path, const std::string& sql);

} // namespace syncdb_test
