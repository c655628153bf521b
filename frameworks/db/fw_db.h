// SQLite databases for the application's own catalogues: statements written
// only as literals with every value bound, result sets read by column name,
// a serial queue with transactions, long id lists, and the removal of a
// database's files once every connection of the process to it has closed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fw_sync.h"
#include "fw_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fw::db {

// Statement text. Made only from string literals (the constructor runs at
// compile time) and joined with +, so no text from outside can ever become
// part of a statement: values go through the bound parameters.
class Sql {
public:
    template <size_t N>
    consteval Sql(const char (&text)[N]) : literal_(text, N - 1)
    {
    }

    std::string_view text() const { return joined_ ? std::string_view(*joined_) : literal_; }

    friend Sql operator+(const Sql& a, const Sql& b)
    {
        Sql r;
        r.joined_ = std::make_shared<const std::string>(std::string(a.text()).append(b.text()));
        return r;
    }

private:
    friend class IdList;
    Sql() = default;
    // Text this module makes itself (a temporary table's generated name).
    static Sql generated(std::string text)
    {
        Sql r;
        r.joined_ = std::make_shared<const std::string>(std::move(text));
        return r;
    }
    std::string_view literal_;
    std::shared_ptr<const std::string> joined_;
};

class ResultSet;
class DatabaseQueue;

namespace detail {
struct Registration;
struct OpenStatement;
} // namespace detail

// One connection. Used by one thread at a time (a queue sees to that).
class Database : public std::enable_shared_from_this<Database> {
public:
    struct OpenFlags {
        bool readOnly = false;
        bool create = true;
    };
    static constexpr double kDefaultBusyTimeout = 5.0;

    static std::shared_ptr<Database> databaseWithPath(std::string path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Waits while the path's files are being removed. A missing file is made
    // for its owner alone (0600) before SQLite opens it; a writable
    // connection keeps a write-ahead log, every one syncs fully and waits
    // up to the busy time-out for another connection's lock.
    bool open();
    bool openWithFlags(OpenFlags flags);
    // Finalizes every statement and result set still open on it (their later
    // calls fail). True when it was open and is now closed.
    bool close();
    bool isOpen() const { return db_ != nullptr; }
    const std::string& path() const { return path_; }

    // Runs one statement with the values bound in order: null, bool (0/1),
    // int64, uint64 (the same 64 bits), double, text, data (blob), date
    // (seconds as a double). Any other kind of value, or a count that differs
    // from the statement's parameters, fails it before it runs.
    bool executeUpdate(const Sql& sql, const std::vector<Value>& values = {});
    // None on failure, with the error kept.
    std::unique_ptr<ResultSet> executeQuery(const Sql& sql, const std::vector<Value>& values = {});

    int lastErrorCode() const { return lastCode_ & 0xff; }
    int lastExtendedErrorCode() const { return lastCode_; }
    std::string lastErrorMessage() const { return lastMessage_; }
    bool hadError() const;
    int64_t lastInsertRowId() const;
    int changes() const;

    int userVersion();
    bool setUserVersion(int version);
    bool tableExists(const std::string& table);
    bool columnExists(const std::string& table, const std::string& column);

    // How long a statement waits for a lock another connection holds, on the
    // platform clock, before it fails with SQLITE_BUSY. It tries again as
    // soon as a write of another connection of this process to the file
    // ends, and every short while for one of another process. 0: no wait.
    void setBusyTimeout(double seconds);
    double busyTimeout() const { return busyTimeout_; }

    // An immediate transaction: the write lock is taken at the start.
    bool beginTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const;

    // For the rare caller that needs SQLite itself (a temporary table's
    // prepared insert): null while closed.
    sqlite3* sqliteHandle() const { return db_; }

private:
    friend class ResultSet;
    friend class DatabaseQueue;
    friend class IdList;
    explicit Database(std::string path);

    // The prepared statement with its values bound, or none (error kept).
    std::shared_ptr<detail::OpenStatement> prepare(const Sql& sql, const std::vector<Value>& values);
    void forget(const std::shared_ptr<detail::OpenStatement>& statement);
    // Binds the first parameter of a prepared statement again; false (error
    // kept) when the value cannot be bound.
    bool bindOne(sqlite3_stmt* statement, const Value& value);
    void recordResult(int rc);
    void recordFailure(int code, std::string message);
    // SQLite's busy handler: 0 gives up, 1 tries again.
    static int onBusy(void* self, int count);
    // Wakes the connections waiting for the file's lock once this one holds
    // no transaction any more.
    void noteIfWriteEnded();

    std::string path_;
    sqlite3* db_ = nullptr;
    double busyTimeout_ = kDefaultBusyTimeout;
    VPLTime__t busySince_ = 0;   // the platform clock at the first refusal
    unsigned long busySeen_ = 0; // the writes ended before the last try
    int lastCode_ = 0;
    std::string lastMessage_ = "not an error";
    bool bindAll(sqlite3_stmt* statement, const std::vector<Value>& values);
    std::set<std::shared_ptr<detail::OpenStatement>> statements_;
    // Updates kept prepared by their text (each also in statements_).
    std::map<std::string, std::shared_ptr<detail::OpenStatement>, std::less<>> updates_;
    std::unique_ptr<detail::Registration> registration_;
    bool ownedByQueue_ = false; // a queue's connection belongs to whichever thread runs its block
};
using DatabasePtr = std::shared_ptr<Database>;

// The rows of one query. Keeps its connection object alive; after the
// connection closed, next() answers false.
class ResultSet {
public:
    ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // The next row: false at the end, or on an error, which the connection
    // records.
    bool next();
    void close();

    int columnCount() const;
    std::string columnNameForIndex(int index) const;
    // The index of a column by its name, matched without regard to case;
    // -1 (logged once per name) when there is none.
    int columnIndexForName(const std::string& name) const;

    // None for NULL; numbers as their text.
    std::optional<std::string> stringForColumn(const std::string& name) const;
    std::optional<std::string> stringForColumnIndex(int index) const;
    int32_t intForColumn(const std::string& name) const;
    int32_t intForColumnIndex(int index) const;
    int64_t int64ForColumn(const std::string& name) const;
    int64_t int64ForColumnIndex(int index) const;
    uint64_t uint64ForColumn(const std::string& name) const;
    uint64_t uint64ForColumnIndex(int index) const;
    bool boolForColumn(const std::string& name) const;
    bool boolForColumnIndex(int index) const;
    double doubleForColumn(const std::string& name) const;
    double doubleForColumnIndex(int index) const;
    std::optional<Data> dataForColumn(const std::string& name) const;
    std::optional<Data> dataForColumnIndex(int index) const;
    std::optional<Date> dateForColumn(const std::string& name) const;
    std::optional<Date> dateForColumnIndex(int index) const;
    // True for NULL, and for a column that does not exist.
    bool columnIsNull(const std::string& name) const;
    bool columnIsNullIndex(int index) const;

private:
    friend class Database;
    ResultSet(DatabasePtr db, std::shared_ptr<detail::OpenStatement> statement);
    sqlite3_stmt* row(int index) const; // null without a current row or column

    DatabasePtr db_;
    std::shared_ptr<detail::OpenStatement> statement_;
    bool hasRow_ = false;
    mutable std::set<std::string> loggedNames_;
    mutable std::map<std::string, int> columnIndexes_; // lower-case name to index
};

// One connection to one file and the blocks that use it: run on the calling
// thread, one at a time, in the order they arrive.
class DatabaseQueue : public std::enable_shared_from_this<DatabaseQueue> {
public:
    // None when the file cannot be opened, with SQLite's primary code in
    // *openError when asked (26: the file is no database, 11: damaged).
    static std::shared_ptr<DatabaseQueue> create(const std::string& path, int* openError = nullptr);
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    const std::string& path() const { return path_; }

    // False without running the block when it cannot run: called from inside
    // a block of this queue (logged: it would wait for itself), or the file
    // cannot be opened again after a block closed it.
    bool inDatabase(const std::function<void(Database&)>& block);
    // Runs the block in an immediate transaction: committed unless it sets
    // *rollback, rolled back when it throws (the exception goes on). True
    // when committed. A block that closed the connection leaves nothing to
    // commit: false, and the next block opens the file again.
    bool inTransaction(const std::function<void(Database&, bool* rollback)>& block);
    // Waits for a running block, then closes the connection.
    void close();
    // The callers that run a block or wait for their turn now, for a test
    // that holds a block until another caller waits behind it.
    size_t callersForTesting() const;

private:
    explicit DatabaseQueue(std::string path) : path_(std::move(path)) {}
    // Takes the queue for the calling thread; false when it holds it already.
    bool enter(const char* what);
    void leave();
    bool ensureOpen();

    std::string path_;
    mutable std::mutex mutex_; // guards the fields below; blocks run outside it
    std::condition_variable_any released_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    std::atomic<std::thread::id> runner_{};
    DatabasePtr db_;
};
using DatabaseQueuePtr = std::shared_ptr<DatabaseQueue>;

// A list of values to test with IN, of any length: the values fill a
// temporary table of the connection, so no statement ever carries one
// parameter per value. Made inside the caller's transaction or block; the
// table is dropped when the list goes.
//     IdList ids(db, values);
//     db.executeUpdate("DELETE FROM T WHERE OBJECT_ID IN " + ids.sql());
class IdList {
public:
    IdList(Database& db, const std::vector<Value>& values);
    ~IdList();
    IdList(const IdList&) = delete;
    IdList& operator=(const IdList&) = delete;

    // False when the table could not be filled (the connection keeps the
    // error); sql() then selects nothing.
    bool isValid() const { return valid_; }
    // "(SELECT v FROM temp.<name>)".
    const Sql& sql() const { return sql_; }

private:
    Database& db_;
    int number_ = 0;
    bool valid_ = false;
    Sql sql_;
    Sql drop_;
};

// Every connection of the process (Database, queue, Core Data store) is
// counted under its file, whichever path reached it.
int openConnectionCount(const std::string& path);

// Removes the database at path with its -wal, -shm and -journal files once
// every connection of the process to it has closed; opens of the path wait
// meanwhile and then find no file. False, with nothing removed, when the
// deadline passes first, and at once when one of those connections can
// never close while this thread waits (opened on this thread and still
// open, or a queue whose block this thread is running).
bool removeDatabaseFiles(const std::string& path, fw::dispatch::Deadline deadline);

// For a store that holds its own SQLite connection: counts it under its
// file while the object lives. Made after a removal in progress has ended.
class ConnectionRegistration {
public:
    explicit ConnectionRegistration(const std::string& path);
    ~ConnectionRegistration();
    ConnectionRegistration(const ConnectionRegistration&) = delete;
    ConnectionRegistration& operator=(const ConnectionRegistration&) = delete;

private:
    std::unique_ptr<detail::Registration> registration_;
};

} // namespace fw::db
