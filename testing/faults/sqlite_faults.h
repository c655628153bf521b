// SQLite under the fault library, for tests: a VFS that makes the syncs of
// SQLite's files (which its replaceable system calls do not reach) failure
// and crash points on the same counters as the platform's calls, and a
// readable dump of a database file to compare states.
#pragma once

#include <string>

namespace zaz::faults {

// The name the fault VFS is registered under.
constexpr const char* kSqliteFaultVfs = "zaz_faults";

// Registers the fault VFS over SQLite's default one and makes it the
// default, so every connection opened afterwards (Util_OpenDbHandle's too)
// goes through it; once per process, later calls do nothing. Every xSync
// counts as a call of "fsync" and a write point: Faults::FailNth("fsync",
// n, ENOSPC) makes the nth one answer SQLITE_FULL (any other errno:
// SQLITE_IOERR_FSYNC), CrashAt("fsync", n) or CrashAtPoint end the process
// there. Without a live Faults object it only passes the calls on.
void InstallSqliteFaultVfs();
// Makes SQLite's own VFS the default again: connections opened afterwards no
// longer count their syncs (those already open keep the fault VFS until they
// close), and a later InstallSqliteFaultVfs makes it the default again. For
// the cases of one process, so that one case's install does not turn
// another case's "fsync" failures onto SQLite's syncs as well.
void RestoreSqliteDefaultVfs();

// Every table and index of the database at path with their statements, and
// every row of every table in row order, one per line with its values typed
// ("i:5", "t:'name'", "NULL"); empty when the file cannot be opened. With
// integrity, the first answer of "PRAGMA integrity_check" ("ok" when sound).
// Opens read-write, as the engine would after a crash.
std::string DumpDatabase(const std::string& path, std::string* integrity = nullptr);

} // namespace zaz::faults
