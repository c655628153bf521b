// The coordinator: opening, creating and migrating the store file.
#include <sqlite3.h>

#include "db_utils.h"
#include "fw_coredata.h"
#include "fw_json.h"
#include "fw_log.h"
#include "store_internal.h"

namespace fw::coredata {

namespace detail {

// Extended codes are reduced to their primary one for the choice of error: SQLITE_IOERR_READ is
// 266, and 266 & 0xff is 10, SQLITE_IOERR. The error itself keeps the full rc. Call this before
// anything else runs on db, because sqlite3_errmsg describes the latest call; with no connection
// the general text for rc is used.
ErrorPtr storeError(sqlite3* db, int rc, const std::string& what)
{
    int primary = rc & 0xff;
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        return incompatible(what + ": " + message);
    }
    return Error::make(kFoundationErrorDomain, kStoreIOError,
                       Dictionary{{kLocalizedDescriptionKey, Value("The store could not be read or written.")},
                                  {kLocalizedFailureReasonErrorKey, Value(what + ": " + message)},
                                  {kSQLiteErrorKey, Value(int64_t(rc))}});
}

ErrorPtr incompatible(const std::string& why)
{
    return Error::make(kFoundationErrorDomain, kIncompatibleStoreError,
                       "The store is not compatible with the model.", why);
}

int exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string quoted(const std::string& identifier)
{
    return "\"" + identifier + "\"";
}

namespace {

// The body of the SQL function zfold. Null stays null, and SQLITE_TRANSIENT makes SQLite copy the
// text, since folded is gone when this returns.
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string folded = Util_UTF8CaseFoldString(reinterpret_cast<const char*>(text));
    sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// Int64, UInt64 and Bool fall to the default branch and share INTEGER.
const char* declaredType(AttributeType type)
{
    switch (type) {
    case AttributeType::String:
        return "TEXT";
    case AttributeType::Double:
    case AttributeType::Date:
        return "REAL";
    case AttributeType::Data:
        return "BLOB";
    default:
        return "INTEGER";
    }
}

// Index names join table and column, such as ZDOC_ZNAME_INDEX. IF NOT EXISTS lets migrate call
// this for entities whose indexes are partly there already.
int createIndexes(sqlite3* db, const Entity& e)
{
    for (const auto& a : e.attributes) {
        if (!a.indexed) {
            continue;
        }
        int rc = exec(db, "CREATE INDEX IF NOT EXISTS " + quoted(e.table + "_" + a.column + "_INDEX") + " ON " +
                              quoted(e.table) + " (" + quoted(a.column) + ")");
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

// For an entity Doc with a string name and an int64 size this runs CREATE TABLE "ZDOC" (Z_PK
// INTEGER PRIMARY KEY, "ZNAME" TEXT, "ZSIZE" INTEGER). Z_PK declared this way is an alias of
// SQLite's rowid. Defaults and the optional flag do not appear in the schema.
int createTable(sqlite3* db, const Entity& e)
{
    std::string sql = "CREATE TABLE " + quoted(e.table) + " (Z_PK INTEGER PRIMARY KEY";
    for (const auto& a : e.attributes) {
        sql += ", " + quoted(a.column) + " " + declaredType(a.type);
    }
    sql += ")";
    int rc = exec(db, sql);
    return rc == SQLITE_OK ? createIndexes(db, e) : rc;
}

// The fixed key 1 together with OR REPLACE keeps a single row, so a migration overwrites the old
// hash and model. It must run in the same transaction as the schema change, or the hash could
// describe tables that are not there.
int writeMetadata(sqlite3* db, const ManagedObjectModel& model)
{
    Statement st(db, "INSERT OR REPLACE INTO Z_METADATA (Z_VERSION, Z_HASH, Z_MODEL) VALUES (1, ?, ?)");
    if (!st) {
        return st.rc();
    }
    sqlite3_bind_text(st, 1, model.versionHash().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, model.canonicalText().c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    // A finished INSERT reports SQLITE_DONE, which is mapped to SQLITE_OK because the callers test
    // for that.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Runs body inside one write transaction; rolled back when it fails.
template <class Body>
ErrorPtr inTransaction(sqlite3* db, const std::string& what, Body body)
{
    // IMMEDIATE takes the write lock at once, so a busy database shows here, before body has done
    // any work.
    int rc = exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        return storeError(db, rc, what);
    }
    ErrorPtr error = body();
    if (!error) {
        rc = exec(db, "COMMIT");
        if (rc != SQLITE_OK) {
            error = storeError(db, rc, what);
        }
    }
    // SQLite ends the transaction itself after some failures and is then back in autocommit mode,
    // where a ROLLBACK would itself fail. The error is already built, so the rollback cannot
    // replace its message.
    if (error && !sqlite3_get_autocommit(db)) {
        exec(db, "ROLLBACK");
    }
    return error;
}

// Meant for an empty database: the CREATE TABLE statements fail if a table exists. The first
// failing rc stops the loop and skips the metadata, and the transaction takes back what was
// created.
ErrorPtr createSchema(sqlite3* db, const ManagedObjectModel& model)
{
    return inTransaction(db, "creating the store", [&]() -> ErrorPtr {
        int rc = exec(db, "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_HASH TEXT, Z_MODEL TEXT)");
        for (size_t i = 0; rc == SQLITE_OK && i < model.entities().size(); ++i) {
            rc = createTable(db, model.entities()[i]);
        }
        if (rc == SQLITE_OK) {
            rc = writeMetadata(db, model);
        }
        return rc == SQLITE_OK ? nullptr : storeError(db, rc, "creating the store");
    });
}

// Adds what the new model has and the stored one lacks; a changed type is
// incompatible. Attributes the new model dropped stay as unused columns.
ErrorPtr migrate(sqlite3* db, const ManagedObjectModel& model, const std::string& storedText)
{
    auto stored = ManagedObjectModel::fromJSON(storedText);
    if (!stored) {
        return incompatible("the store's model cannot be read");
    }
    // Types are compared for all entities before the transaction begins, so a refusal leaves the
    // file's schema untouched.
    for (const auto& e : model.entities()) {
        if (const Entity* old = stored->entityNamed(e.name)) {
            for (const auto& a : e.attributes) {
                int i = old->attributeIndex(a.name);
                if (i >= 0 && old->attributes[static_cast<size_t>(i)].type != a.type) {
                    return incompatible("attribute " + e.name + "." + a.name + " changed its type");
                }
            }
        }
    }
    return inTransaction(db, "migrating the store", [&]() -> ErrorPtr {
        int rc = SQLITE_OK;
        for (const auto& e : model.entities()) {
            const Entity* old = stored->entityNamed(e.name);
            // A new entity starts with its id column alone; the loop below then adds its
            // attributes just as it does for an entity that gained some. No table is ever dropped
            // here, so one may remain from an entity an earlier model had, which IF NOT EXISTS
            // allows for.
            if (old == nullptr) {
                rc = exec(db, "CREATE TABLE IF NOT EXISTS " + quoted(e.table) + " (Z_PK INTEGER PRIMARY KEY)");
            }
            for (size_t i = 0; rc == SQLITE_OK && i < e.attributes.size(); ++i) {
                const Attribute& a = e.attributes[i];
                if (old != nullptr && old->attributeIndex(a.name) >= 0) {
                    continue;
                }
                std::string message;
                bool text = a.type == AttributeType::String || a.type == AttributeType::Data;
                rc = dbUtil_addColumn(db, e.table.c_str(), a.column.c_str(),
                                      text ? DB_UTIL_COLUMN_TEXT : DB_UTIL_COLUMN_INTEGER, 0, nullptr, message);
            }
            // Runs for old entities too, so an attribute that has since become indexed gets its
            // index. Indexes no longer wanted are left in place.
            if (rc == SQLITE_OK) {
                rc = createIndexes(db, e);
            }
            if (rc != SQLITE_OK) {
                break;
            }
        }
        if (rc == SQLITE_OK) {
            rc = writeMetadata(db, model);
        }
        return rc == SQLITE_OK ? nullptr : storeError(db, rc, "migrating the store");
    });
}

// Decides in this order: an empty file gets the schema, a file without Z_METADATA is refused, an
// equal hash needs no work, and a different hash is migrated if allowed or else refused.
ErrorPtr openSchema(sqlite3* db, const ManagedObjectModel& model, bool migrateAutomatically)
{
    Statement tables(db, "SELECT count(*), sum(name = 'Z_METADATA') FROM sqlite_master");
    if (!tables) {
        return storeError(db, tables.rc(), "reading the store");
    }
    int rc = sqlite3_step(tables);
    if (rc != SQLITE_ROW) {
        return storeError(db, rc, "reading the store");
    }
    // Over an empty sqlite_master the sum is NULL, which reads as 0, so the empty case has to be
    // told apart by count before hasMetadata is looked at.
    int64_t count = sqlite3_column_int64(tables, 0);
    bool hasMetadata = sqlite3_column_int64(tables, 1) > 0;
    // Ends the read before createSchema or migrate changes the schema on this connection.
    tables.finalize();
    if (count == 0) {
        return createSchema(db, model);
    }
    if (!hasMetadata) {
        return incompatible("the file holds another database");
    }
    Statement meta(db, "SELECT Z_HASH, Z_MODEL FROM Z_METADATA WHERE Z_VERSION = 1");
    if (!meta) {
        return storeError(db, meta.rc(), "reading the store's metadata");
    }
    rc = sqlite3_step(meta);
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? incompatible("the store has no model") : storeError(db, rc, "reading the store");
    }
    // Copies the text, because SQLite's pointer is no longer good after meta.finalize(). A NULL
    // column becomes an empty string.
    auto column = [&](int i) {
        const unsigned char* t = sqlite3_column_text(meta, i);
        return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    std::string hash = column(0);
    std::string text = column(1);
    meta.finalize();
    if (hash == model.versionHash()) {
        return nullptr;
    }
    if (!migrateAutomatically) {
        return incompatible("the store was made by another model");
    }
    return migrate(db, model, text);
}

} // namespace

// A failed prepare leaves stmt_ null, so callers test the object first and then ask rc() for the
// code.
Statement::Statement(sqlite3* db, const std::string& sql)
{
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
}

// Clearing stmt_ makes a second call harmless: the destructor runs this again after an early
// finalize, and sqlite3_finalize ignores null.
void Statement::finalize()
{
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

} // namespace detail

using detail::storeError;

PersistentStoreCoordinator::PersistentStoreCoordinator(ManagedObjectModelPtr model) : model_(std::move(model)) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    closeLocked();
}

// The caller must hold mutex_. It may run with nothing open. sqlite3_close_v2 succeeds even while
// statements remain and frees the connection when the last of them is finalised.
void PersistentStoreCoordinator::closeLocked()
{
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    store_.reset();
    // Last: a removal of the files waiting for this connection may go on.
    registration_.reset();
}

bool PersistentStoreCoordinator::hasStore() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return db_ != nullptr;
}

std::vector<PersistentStorePtr> PersistentStoreCoordinator::persistentStores() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return store_ ? std::vector<PersistentStorePtr>{store_} : std::vector<PersistentStorePtr>{};
}

// Compares the object, not the path, so a handle from before a close and reopen of the same file
// is refused.
bool PersistentStoreCoordinator::removePersistentStore(const PersistentStorePtr& store, ErrorPtr* error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (store == nullptr || store != store_) {
        setError(error, Error::make(kFoundationErrorDomain, kStoreIOError, "The store is not this coordinator's.",
                                    store ? store->path() : std::string("no store")));
        return false;
    }
    closeLocked();
    return true;
}

// A coordinator takes one store at a time. The members are set only after everything succeeded, so
// a failed call leaves it without a store and ready for another try, and the local registration is
// released on each early return.
bool PersistentStoreCoordinator::addSQLiteStore(const std::string& path, Options options, ErrorPtr* error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (model_ == nullptr || db_ != nullptr) {
        setError(error, Error::make(kFoundationErrorDomain, kStoreIOError, "The coordinator cannot take this store.",
                                    model_ == nullptr ? "no model" : "a store is open already"));
        return false;
    }
    // Counted before the open, so a removal of the files never runs beside
    // it; waits for one in progress.
    auto registration = std::make_unique<fw::db::ConnectionRegistration>(path);
    sqlite3* db = nullptr;
    // Every call on the connection runs under mutex_, so the connection
    // needs no lock of its own.
    int rc = Util_OpenDbHandleUnderOwnersLock(path, 1, 1, &db);
    // No connection is passed to storeError here, so the message is the general text for rc.
    if (rc != SQLITE_OK) {
        setError(error, storeError(nullptr, rc, "opening " + path));
        return false;
    }
    // SQL functions belong to a connection, so zfold has to be registered again for each one
    // opened.
    rc = sqlite3_create_function_v2(db, "zfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    detail::foldFunction, nullptr, nullptr, nullptr);
    ErrorPtr failure =
        rc == SQLITE_OK ? detail::openSchema(db, *model_, options.migrateAutomatically) : storeError(db, rc, path);
    if (failure) {
        SystemLog("Store %s not opened: %s", path.c_str(),
                  failure->localizedFailureReason().value_or(failure->localizedDescription()).c_str());
        sqlite3_close_v2(db);
        setError(error, failure);
        return false;
    }
    db_ = db;
    store_ = std::make_shared<PersistentStore>(path);
    registration_ = std::move(registration);
    return true;
}

} // namespace fw::coredata
