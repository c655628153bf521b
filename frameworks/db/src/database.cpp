// One connection: opening, statements with bound values, transactions.
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "db_utils.h"
#include "fw_db.h"
#include "fw_log.h"
#include "open_statement.h"
#include "registry.h"
#include "vpl_time.h"

namespace fw::db {

namespace {

// A closed connection has no SQLite handle to ask for an error, so calls made on one record this
// code themselves.
constexpr int kNotOpen = SQLITE_MISUSE;
// The cache is emptied as a whole when it is full, so it never holds more than 32 statements.
constexpr size_t kCachedUpdates = 32;

// Binds one value; false for a kind SQLite cannot hold.
bool bindValue(sqlite3_stmt* st, int index, const Value& v, int* rc)
{
    // Two results come back: the return value says whether the kind can be bound, and rc says
    // whether SQLite took it. Callers check both, because a failed bind still returns true.
    switch (v.kind()) {
    case Value::Kind::Null:
        *rc = sqlite3_bind_null(st, index);
        return true;
    case Value::Kind::Bool:
        *rc = sqlite3_bind_int64(st, index, *v.asBool() ? 1 : 0);
        return true;
    case Value::Kind::Int64:
        *rc = sqlite3_bind_int64(st, index, *v.asInt64());
        return true;
    // For example, 18446744073709551615 is stored as -1. Values from 2^63 up therefore compare and
    // sort as negative numbers inside SQL.
    case Value::Kind::UInt64:
        // SQLite's integer is 64 bits signed: the same bits, read back exact
        // by uint64ForColumn.
        *rc = sqlite3_bind_int64(st, index, static_cast<int64_t>(*v.asUInt64()));
        return true;
    case Value::Kind::Double:
        *rc = sqlite3_bind_double(st, index, *v.asDouble());
        return true;
    case Value::Kind::String: {
        const std::string& s = *v.stringPtr();
        *rc = sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return true;
    }
    case Value::Kind::Data: {
        // This copy ends with the case, before the statement is stepped, so SQLite must take its
        // own copy of the bytes; SQLITE_TRANSIENT asks for that.
        fw::Data d = *v.asData();
        *rc = sqlite3_bind_blob64(st, index, d.data(), d.length(), SQLITE_TRANSIENT);
        return true;
    }
    // Dates are stored as seconds since 1970 in a floating-point column value; dateForColumnIndex
    // reads the same form.
    case Value::Kind::Date:
        *rc = sqlite3_bind_double(st, index, v.asDate()->timeIntervalSince1970());
        return true;
    default:
        return false;
    }
}

} // namespace

Database::Database(std::string path) : path_(std::move(path)) {}

// The connection must be owned by a shared_ptr from the start, because executeQuery calls
// shared_from_this to keep it alive for its result set.
std::shared_ptr<Database> Database::databaseWithPath(std::string path)
{
    return std::shared_ptr<Database>(new Database(std::move(path)));
}

Database::~Database()
{
    close();
}

bool Database::open()
{
    return openWithFlags(OpenFlags{});
}

bool Database::openWithFlags(OpenFlags flags)
{
    // An open connection is left as it is and the flags are ignored: asking for read-only here
    // does not make a writable connection read-only.
    if (db_ != nullptr) {
        return true;
    }
    // Waits here while the file is being removed, so a removal never races
    // an open.
    auto registration = detail::registerConnection(path_);
    sqlite3* db = nullptr;
    // Util_OpenDbHandle makes a missing file 0600 before SQLite opens it
    // (SQLite gives the -wal and -shm files the same mode) and keeps a
    // write-ahead log for a writable connection.
    int rc = Util_OpenDbHandle(path_, flags.readOnly ? 0 : 1, flags.create && !flags.readOnly ? 1 : 0, &db);
    if (rc != SQLITE_OK) {
        // db_ is still null, so the message comes from the code alone. The local registration is
        // released on return.
        recordFailure(rc, sqlite3_errstr(rc));
        SystemLog("Database %s not opened: %d (%s)", path_.c_str(), rc, lastMessage_.c_str());
        return false;
    }
    db_ = db;
    registration_ = std::move(registration); // the busy wait below reads it
    // Extended codes keep the primary code in their low byte, for example 261 & 0xff = 5
    // (SQLITE_BUSY). recordResult relies on this.
    sqlite3_extended_result_codes(db_, 1);
    // Every commit reaches the disk before it counts as done; the engine's
    // long busy wait becomes ours.
    setBusyTimeout(busyTimeout_);
    rc = sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        // Reads the header: a damaged or foreign file answers here.
        rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // The error is recorded before the handle is closed, since its message is read from the
        // connection.
        recordResult(rc);
        SystemLog("Database %s not opened: %d (%s)", path_.c_str(), lastCode_, lastMessage_.c_str());
        sqlite3_close_v2(db_);
        db_ = nullptr;
        registration_.reset();
        return false;
    }
    // A queue's connection is not tied to the thread that opened it: the queue sets the bound
    // thread as each block starts and clears it when the block leaves.
    if (!ownedByQueue_) {
        registration_->boundThread.store(std::this_thread::get_id());
    }
    recordResult(SQLITE_OK);
    return true;
}

bool Database::close()
{
    if (db_ == nullptr) {
        return false;
    }
    // Result sets share these records. Finalizing sets stmt to null in the shared record, so a
    // result set that outlives the connection sees that and returns no more rows instead of using
    // a dead statement.
    for (const auto& st : statements_) {
        st->finalize();
    }
    statements_.clear();
    // The cached updates are also in statements_, so they are already finalized and only the
    // references are dropped here.
    updates_.clear();
    int rc = sqlite3_close_v2(db_);
    if (rc != SQLITE_OK) {
        SystemLog("Database %s closed with %d", path_.c_str(), rc);
    }
    db_ = nullptr;
    if (registration_) {
        registration_->writesEnded->fetch_add(1); // a transaction left open went with it
    }
    // Released last, so the path stays registered until the handle has been closed.
    registration_.reset();
    return true;
}

// Turns a SQLite return code into the stored code and message. It must run before another call on
// the connection, which could replace the error details. SQLITE_ROW and SQLITE_DONE are stored as
// SQLITE_OK.
void Database::recordResult(int rc)
{
    if (db_ != nullptr && rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        lastCode_ = sqlite3_extended_errcode(db_);
        // The connection may hold no error when the failure was decided here, as when prepare gets
        // no statement from its text. The caller's code is kept then, so a failure is not stored
        // as success.
        if ((lastCode_ & 0xff) == SQLITE_OK) {
            lastCode_ = rc;
        }
        lastMessage_ = sqlite3_errmsg(db_);
        return;
    }
    lastCode_ = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    lastMessage_ = sqlite3_errstr(lastCode_);
}

// Stores an error without asking SQLite: for failures found by this code, and for putting back an
// earlier error after clean-up statements have overwritten it.
void Database::recordFailure(int code, std::string message)
{
    lastCode_ = code;
    lastMessage_ = std::move(message);
}

bool Database::hadError() const
{
    int primary = lastErrorCode();
    return primary != SQLITE_OK && primary != SQLITE_ROW && primary != SQLITE_DONE;
}

int64_t Database::lastInsertRowId() const
{
    return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

// SQLite counts only INSERT, UPDATE and DELETE here, so a COMMIT run afterwards leaves the number
// unchanged.
int Database::changes() const
{
    return db_ != nullptr ? sqlite3_changes(db_) : 0;
}

// The count must match exactly. SQLite treats an unbound parameter as NULL, so without this check
// three parameters with two values would run with a silent NULL.
bool Database::bindAll(sqlite3_stmt* statement, const std::vector<Value>& values)
{
    int parameters = sqlite3_bind_parameter_count(statement);
    if (parameters != static_cast<int>(values.size())) {
        recordFailure(SQLITE_RANGE, "the statement takes " + std::to_string(parameters) + " values, not " +
                                        std::to_string(values.size()));
        SystemLog("Database %s: statement not run: %s", path_.c_str(), lastMessage_.c_str());
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        int rc = SQLITE_OK;
        // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
        if (!bindValue(statement, static_cast<int>(i + 1), values[i], &rc)) {
            recordFailure(SQLITE_MISMATCH, "value " + std::to_string(i + 1) + " is of a kind a database cannot hold");
            SystemLog("Database %s: statement not run: %s", path_.c_str(), lastMessage_.c_str());
            return false;
        }
        if (rc != SQLITE_OK) {
            recordResult(rc);
            return false;
        }
    }
    return true;
}

// Returns a bound statement that has not been stepped, or null with the error recorded. The record
// joins statements_ only once binding has succeeded, so the failure paths finalize it but have
// nothing to forget. From then on the caller must finalize and forget it, or leave it for close().
std::shared_ptr<detail::OpenStatement> Database::prepare(const Sql& sql, const std::vector<Value>& values)
{
    if (db_ == nullptr) {
        recordFailure(kNotOpen, "the database is not open");
        SystemLog("Database %s: statement on a closed connection", path_.c_str());
        return nullptr;
    }
    auto statement = std::make_shared<detail::OpenStatement>();
    std::string_view text = sql.text();
    // The length is passed because a string_view need not end in a zero byte. Only the first
    // statement in the text is compiled.
    int rc = sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), &statement->stmt, nullptr);
    // Text that is empty or holds only a comment gives SQLITE_OK and no statement; that is
    // reported as misuse.
    if (rc != SQLITE_OK || statement->stmt == nullptr) {
        recordResult(rc != SQLITE_OK ? rc : SQLITE_MISUSE);
        SystemLog("Database %s: statement not prepared: %d (%s)", path_.c_str(), lastCode_, lastMessage_.c_str());
        statement->finalize();
        return nullptr;
    }
    if (!bindAll(statement->stmt, values)) {
        statement->finalize();
        return nullptr;
    }
    statements_.insert(statement);
    return statement;
}

// Rebinds parameter 1 of a statement that is run repeatedly, as the long IN lists do. The caller
// resets the statement first, since SQLite refuses to bind one that is still being stepped.
bool Database::bindOne(sqlite3_stmt* statement, const Value& value)
{
    int rc = SQLITE_OK;
    if (!bindValue(statement, 1, value, &rc)) {
        recordFailure(SQLITE_MISMATCH, "a value is of a kind a database cannot hold");
        return false;
    }
    if (rc != SQLITE_OK) {
        recordResult(rc);
        return false;
    }
    return true;
}

// Only drops the connection's reference. Callers finalize first, because close() can no longer
// reach the statement afterwards.
void Database::forget(const std::shared_ptr<detail::OpenStatement>& statement)
{
    statements_.erase(statement);
}

bool Database::executeUpdate(const Sql& sql, const std::vector<Value>& values)
{
    // An update's statement is kept for the next run of the same text: a
    // bulk insert then parses its statement once.
    std::shared_ptr<detail::OpenStatement> statement;
    auto cached = updates_.find(sql.text());
    if (cached != updates_.end() && db_ != nullptr) {
        statement = cached->second;
        // The statement stays in statements_ while it is out of the cache, so close() can still
        // finalize it.
        updates_.erase(cached); // in use: a nested run prepares its own
        sqlite3_reset(statement->stmt);
        sqlite3_clear_bindings(statement->stmt);
        if (!bindAll(statement->stmt, values)) {
            statement->finalize();
            forget(statement);
            return false;
        }
    } else {
        statement = prepare(sql, values);
    }
    if (!statement) {
        return false;
    }
    int rc;
    // Any rows are stepped over and discarded, so a statement that returns some still runs to its
    // end.
    while ((rc = sqlite3_step(statement->stmt)) == SQLITE_ROW) {
    }
    recordResult(rc);
    // Reset before noteIfWriteEnded, so that a waiting connection is not told to try again while
    // this statement is still active.
    sqlite3_reset(statement->stmt);
    noteIfWriteEnded();
    if (rc == SQLITE_DONE && db_ != nullptr) {
        // A 33rd distinct text finalizes the 32 kept ones and is then the only entry. Rerunning
        // one of the 32 clears nothing, because it was taken out above and only 31 remain.
        if (updates_.size() >= kCachedUpdates) {
            // Many texts run once each (temporary tables' names): start over.
            for (auto& [text, kept] : updates_) {
                kept->finalize();
                forget(kept);
            }
            updates_.clear();
        }
        updates_.emplace(std::string(sql.text()), statement);
    } else {
        statement->finalize();
        forget(statement);
    }
    if (rc != SQLITE_DONE) {
        SystemLog("Database %s: statement failed: %d (%s)", path_.c_str(), lastCode_, lastMessage_.c_str());
        return false;
    }
    return true;
}

// Nothing is run yet: the first next() steps the statement, so errors in running it appear there
// and not as a null result here. The result set shares ownership of the connection.
std::unique_ptr<ResultSet> Database::executeQuery(const Sql& sql, const std::vector<Value>& values)
{
    auto statement = prepare(sql, values);
    if (!statement) {
        return nullptr;
    }
    recordResult(SQLITE_OK);
    return std::unique_ptr<ResultSet>(new ResultSet(shared_from_this(), std::move(statement)));
}

// A failed read also gives 0, the same as a database whose version was never set; the last error
// tells them apart.
int Database::userVersion()
{
    auto rs = executeQuery("PRAGMA user_version");
    return rs && rs->next() ? rs->intForColumnIndex(0) : 0;
}

bool Database::setUserVersion(int version)
{
    // A pragma takes no bound value; the number is formatted here, never
    // text from outside.
    if (db_ == nullptr) {
        recordFailure(kNotOpen, "the database is not open");
        return false;
    }
    std::string text = "PRAGMA user_version = " + std::to_string(version);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    recordResult(rc);
    noteIfWriteEnded();
    return rc == SQLITE_OK;
}

// Temporary tables are listed in a separate schema table, so they are not found here. lower()
// folds ASCII letters only.
bool Database::tableExists(const std::string& table)
{
    auto rs = executeQuery("SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)",
                           {Value(table)});
    return rs && rs->next();
}

bool Database::columnExists(const std::string& table, const std::string& column)
{
    auto rs = executeQuery("SELECT 1 FROM pragma_table_info(?) WHERE lower(name) = lower(?)",
                           {Value(table), Value(column)});
    return rs && rs->next();
}

// May be called before opening: the value is kept and openWithFlags installs the handler. Zero,
// negative and NaN all become 0, which makes onBusy give up at its first call.
void Database::setBusyTimeout(double seconds)
{
    busyTimeout_ = seconds > 0 ? seconds : 0;
    if (db_ != nullptr) {
        sqlite3_busy_handler(db_, &Database::onBusy, this);
    }
}

// SQLite calls this when a lock is held elsewhere: 1 means try again, 0 lets the statement fail as
// busy. The count is the number of earlier calls for the same lock, so 0 marks a new wait. Between
// tries it sleeps until writesEnded changes or a short step has passed, up to busyTimeout_ in
// total.
int Database::onBusy(void* self, int count)
{
    Database& db = *static_cast<Database*>(self);
    const VPLTime__t now = VPLTime_GetMonotonicTime();
    if (db.busyTimeout_ <= 0 || !db.registration_) {
        return 0;
    }
    const auto& ended = *db.registration_->writesEnded;
    if (count == 0) {
        // The holder may have finished since the refusal: what ended from
        // now on wakes the wait, and the next try comes at once.
        db.busySince_ = now;
        db.busySeen_ = ended.load();
        return 1;
    }
    // The clock counts microseconds, so a difference of 1500000 is 1.5 seconds.
    const double waited = double(now - db.busySince_) / 1e6;
    if (waited >= db.busyTimeout_) {
        return 0;
    }
    struct Wait {
        const std::atomic<unsigned long>* ended;
        unsigned long seen;
    } wait{&ended, db.busySeen_};
    // A holder in another process ends its write unseen: the wait ends
    // after a step and the lock is tried again.
    constexpr double kStep = 0.02;
    // The last step is cut to the time left: with a timeout of 5 s and 4.99 s waited, it is 0.01 s
    // and not 0.02.
    const double step = std::min(kStep, db.busyTimeout_ - waited);
    VPLTime_Wait(
        static_cast<VPLTime__t>(step * 1e6),
        [](void* ctx, VPLTime__t timeout) {
            const auto* w = static_cast<const Wait*>(ctx);
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(timeout == VPLTIME_INVALID ? 1000000 : timeout);
            for (;;) {
                // The counter is compared with the value seen before the last try, so a write that
                // ended between that try and this wait is noticed at once.
                if (w->ended->load() != w->seen) {
                    return 1;
                }
                const auto left = until - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    return 0;
                }
                // Sleeping at most a millisecond at a time bounds how late a change of the counter
                // is noticed.
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    left, std::chrono::milliseconds(1)));
            }
        },
        &wait);
    // Loaded before the retry: a write that ended earlier is covered by the retry itself, and a
    // later one changes the counter for the next wait.
    db.busySeen_ = ended.load();
    return 1;
}

// Autocommit is on only outside a transaction, so statements inside one wake nobody until COMMIT
// or ROLLBACK. Reads outside a transaction count too; they merely cause an extra try.
void Database::noteIfWriteEnded()
{
    if (db_ != nullptr && registration_ && sqlite3_get_autocommit(db_) != 0) {
        registration_->writesEnded->fetch_add(1);
    }
}

// IMMEDIATE takes the write lock at once, so the wait for another writer happens here and not at
// the first write in the middle of the transaction.
bool Database::beginTransaction()
{
    return executeUpdate("BEGIN IMMEDIATE");
}

// A failed commit can leave the transaction open, for instance when the database is busy. Callers
// then check inTransaction and roll back, as the queue does.
bool Database::commit()
{
    return executeUpdate("COMMIT");
}

bool Database::rollback()
{
    return executeUpdate("ROLLBACK");
}

// Asks SQLite instead of keeping a flag, because some errors, such as a full disk, can make it
// roll back by itself.
bool Database::inTransaction() const
{
    return db_ != nullptr && !sqlite3_get_autocommit(db_);
}

// ---- ResultSet

ResultSet::ResultSet(DatabasePtr db, std::shared_ptr<detail::OpenStatement> statement)
    : db_(std::move(db)), statement_(std::move(statement))
{
}

ResultSet::~ResultSet()
{
    close();
}

// Can be called repeatedly. If the connection closed first, stmt is already null and finalizing it
// does nothing; db_ is still valid because the result set shares it.
void ResultSet::close()
{
    if (statement_) {
        statement_->finalize();
        db_->forget(statement_);
        statement_.reset();
    }
    hasRow_ = false;
}

// False means either the end or a failure. The end records SQLITE_OK and a failed step its error,
// so the connection's last code tells which. Both close the result set, which frees its read lock
// without waiting for the destructor.
bool ResultSet::next()
{
    if (!statement_ || statement_->stmt == nullptr) {
        hasRow_ = false;
        return false;
    }
    int rc = sqlite3_step(statement_->stmt);
    hasRow_ = rc == SQLITE_ROW;
    if (!hasRow_) {
        db_->recordResult(rc);
        if (rc != SQLITE_DONE) {
            SystemLog("Database %s: reading a row failed: %d (%s)", db_->path_.c_str(), db_->lastCode_,
                      db_->lastMessage_.c_str());
        }
        close();
    }
    return hasRow_;
}

int ResultSet::columnCount() const
{
    return statement_ && statement_->stmt ? sqlite3_column_count(statement_->stmt) : 0;
}

// An index past the last column makes SQLite return null, which becomes an empty name.
std::string ResultSet::columnNameForIndex(int index) const
{
    const char* name =
        statement_ && statement_->stmt && index >= 0 ? sqlite3_column_name(statement_->stmt, index) : nullptr;
    return name != nullptr ? name : std::string();
}

namespace {

// Folds ASCII letters only and ignores the locale, for example "RowID" becomes "rowid"; other
// bytes are kept.
std::string folded(std::string_view name)
{
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

int ResultSet::columnIndexForName(const std::string& name) const
{
    // Names are looked up once per result set: a list reads every row's
    // columns by name.
    if (columnIndexes_.empty()) {
        int count = columnCount();
        // For columns a, b, A the loop stores a=2, b=1 and then a=0. On a closed result set the
        // count is 0, so the null statement is not touched.
        for (int i = count - 1; i >= 0; --i) {
            const char* column = sqlite3_column_name(statement_->stmt, i);
            if (column != nullptr) {
                columnIndexes_[folded(column)] = i; // the first of equal names wins
            }
        }
    }
    auto it = columnIndexes_.find(folded(name));
    if (it != columnIndexes_.end()) {
        return it->second;
    }
    // insert reports whether the name is new, so a missing column is logged once per result set
    // and not for each row.
    if (loggedNames_.insert(name).second) {
        SystemLog("Database %s: no column named %s in the result", db_->path_.c_str(), name.c_str());
    }
    // row() refuses -1, so the getters by name return their empty value for an unknown column.
    return -1;
}

// The getters' common guard: null without a current row or for an index out of range, where
// SQLite's column functions have undefined results. Getters turn null into zero, false or no
// value.
sqlite3_stmt* ResultSet::row(int index) const
{
    if (!hasRow_ || !statement_ || statement_->stmt == nullptr || index < 0 ||
        index >= sqlite3_column_count(statement_->stmt)) {
        return nullptr;
    }
    return statement_->stmt;
}

std::optional<std::string> ResultSet::stringForColumnIndex(int index) const
{
    sqlite3_stmt* st = row(index);
    // The type is asked before the text is read, because a conversion by sqlite3_column_text makes
    // the reported type undefined.
    if (st == nullptr || sqlite3_column_type(st, index) == SQLITE_NULL) {
        return std::nullopt;
    }
    // The text comes before the byte count: fetching it may convert the value, and the count must
    // be that of the converted form. Using the count also keeps embedded zero bytes.
    const unsigned char* text = sqlite3_column_text(st, index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st, index)));
}

// SQL NULL reads as 0 too; columnIsNullIndex tells the two apart.
int64_t ResultSet::int64ForColumnIndex(int index) const
{
    sqlite3_stmt* st = row(index);
    return st != nullptr ? sqlite3_column_int64(st, index) : 0;
}

// SQLite keeps only the low 32 bits, so a stored 4294967297 reads as 1.
int32_t ResultSet::intForColumnIndex(int index) const
{
    sqlite3_stmt* st = row(index);
    return st != nullptr ? sqlite3_column_int(st, index) : 0;
}

// Undoes the cast made when binding: a stored -1 reads as 18446744073709551615.
uint64_t ResultSet::uint64ForColumnIndex(int index) const
{
    return static_cast<uint64_t>(int64ForColumnIndex(index));
}

bool ResultSet::boolForColumnIndex(int index) const
{
    return int64ForColumnIndex(index) != 0;
}

double ResultSet::doubleForColumnIndex(int index) const
{
    sqlite3_stmt* st = row(index);
    return st != nullptr ? sqlite3_column_double(st, index) : 0.0;
}

std::optional<Data> ResultSet::dataForColumnIndex(int index) const
{
    sqlite3_stmt* st = row(index);
    if (st == nullptr || sqlite3_column_type(st, index) == SQLITE_NULL) {
        return std::nullopt;
    }
    // A zero-length blob gives a null pointer and a count of 0. It still returns a Data, distinct
    // from the nullopt of SQL NULL.
    const void* bytes = sqlite3_column_blob(st, index);
    return Data(bytes, static_cast<size_t>(sqlite3_column_bytes(st, index)));
}

std::optional<Date> ResultSet::dateForColumnIndex(int index) const
{
    sqlite3_stmt* st = row(index);
    if (st == nullptr || sqlite3_column_type(st, index) == SQLITE_NULL) {
        return std::nullopt;
    }
    return Date::dateWithTimeIntervalSince1970(sqlite3_column_double(st, index));
}

// Also true when there is no current row or no such column, so true alone does not prove a stored
// NULL.
bool ResultSet::columnIsNullIndex(int index) const
{
    sqlite3_stmt* st = row(index);
    return st == nullptr || sqlite3_column_type(st, index) == SQLITE_NULL;
}

// Each getter by name pastes "Index" to its own name to find its counterpart: intForColumn calls
// intForColumnIndex. A new getter needs a pair named this way, which is why columnIsNullIndex has
// its odd name.
#define FW_DB_BY_NAME(type, getter)                                                                                 \
    type ResultSet::getter(const std::string& name) const                                                           \
    {                                                                                                               \
        return getter##Index(columnIndexForName(name));                                                             \
    }
FW_DB_BY_NAME(std::optional<std::string>, stringForColumn)
FW_DB_BY_NAME(int32_t, intForColumn)
FW_DB_BY_NAME(int64_t, int64ForColumn)
FW_DB_BY_NAME(uint64_t, uint64ForColumn)
FW_DB_BY_NAME(bool, boolForColumn)
FW_DB_BY_NAME(double, doubleForColumn)
FW_DB_BY_NAME(std::optional<Data>, dataForColumn)
FW_DB_BY_NAME(std::optional<Date>, dateForColumn)
FW_DB_BY_NAME(bool, columnIsNull)
#undef FW_DB_BY_NAME

} // namespace fw::db
