// The queue's connection to the cloud-document database: the open with its
// schema script, column additions and version check; transactions; and the
// prepared statements, each prepared once and kept until the close.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>

// Every table of the file, created on every open (safe to run again); the
// sync-down job store runs the same script on its own connection.
extern const char* const kCloudDocSchemaScript;

// Texts that the request rows keep relative to the root: the root followed
// by stored from its last "tmp/" on (the stored text when it has none).
std::string CloudDoc_RerootTmpPath(const std::string& root, const std::string& stored);

class CloudDocDb {
public:
    CloudDocDb() = default;
    ~CloudDocDb();
    CloudDocDb(const CloudDocDb&) = delete;
    CloudDocDb& operator=(const CloudDocDb&) = delete;

    // 0, or the failure: a SQLite code negated, -16987 for a file of a newer
    // schema (the connection is closed then), -16993 or -16995.
    int open(const std::string& path);
    int close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    int begin();
    int commit();
    int rollback();

    // The cached statement of that text, reset and with its bindings
    // cleared; null after logging when it cannot be prepared.
    sqlite3_stmt* statement(const char* sql);
    // Logs a failing SQLite call and gives its code negated.
    int failure(const char* what, int rc);

    // For tests: the busy wait of the open connection, in milliseconds,
    // in place of the opener's (negative: the opener's).
    static void SetBusyTimeoutMs(int ms);

private:
    int exec(const char* sql);
    int updateSchema();
    int getVersion(int id, uint64_t& value);
    void addColumnIfMissing(const char* column, const char* type);

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};
