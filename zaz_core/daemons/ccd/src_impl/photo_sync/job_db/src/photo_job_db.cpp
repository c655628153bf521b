#include "photo_job_db.h"

#include "ccd_error.h"
#include "db_utils.h"
#include "file_utils.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

// The engine's assertion on its callers' own lock discipline.
#define PHOTO_JOB_DB_ASSERT_LOCKED(m)                                                                                  \
    do {                                                                                                               \
        if (!VPLMutex_LockedSelf(m)) {                                                                                 \
            VPLStack_Trace(__FILE__, __func__, __LINE__, "%s", "VPLMutex_LockedSelf(&mutex)");                         \
        }                                                                                                              \
    } while (0)

int PhotoJobDb::Param::bindTo(sqlite3_stmt* stmt, int pos) const
{
    if (null_) {
        return sqlite3_bind_null(stmt, pos);
    }
    if (text_ != nullptr) {
        return sqlite3_bind_text(stmt, pos, text_->data(), static_cast<int>(text_->size()), SQLITE_STATIC);
    }
    if (int32_) {
        return sqlite3_bind_int(stmt, pos, static_cast<int>(number_));
    }
    return sqlite3_bind_int64(stmt, pos, number_);
}

uint64_t PhotoJobDb_ColumnU64(sqlite3_stmt* stmt, int col)
{
    return static_cast<uint64_t>(sqlite3_column_int64(stmt, col));
}

std::string PhotoJobDb_ColumnText(sqlite3_stmt* stmt, int col)
{
    const unsigned char* text = sqlite3_column_text(stmt, col);
    if (text == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

// A slot's statement for one run: bound on construction, reset on every
// path when the scope ends, so the cached statement is ready for the next
// use and holds no read open between operations.
class PhotoJobDb::Statement {
public:
    Statement(PhotoJobDb& db, int slot, std::initializer_list<Param> params) : db_(db), stmt_(db.statement(slot))
    {
        if (stmt_ == nullptr) {
            rv_ = db_.db_ != nullptr ? -sqlite3_errcode(db_.db_) : 0;
            if (rv_ == 0) {
                rv_ = -SQLITE_ERROR;
            }
            db_.failBatch(rv_);
            return;
        }
        int pos = 1;
        for (const Param& p : params) {
            int rc = p.bindTo(stmt_, pos++);
            if (rc != SQLITE_OK) {
                rv_ = -rc;
                LOG_ERROR("Failed to bind value in prepared stmt: %d, %s", rv_, sqlite3_errmsg(db_.db_));
                db_.failBatch(rv_);
                return;
            }
        }
    }
    ~Statement()
    {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int status() const { return rv_; }
    sqlite3_stmt* get() const { return stmt_; }
    // SQLITE_ROW, SQLITE_DONE, or the failure negated (logged).
    int step()
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE || rc == SQLITE_OK) {
            return rc == SQLITE_OK ? SQLITE_DONE : rc;
        }
        LOG_ERROR("Failed to execute prepared stmt: %d, %s", -rc, sqlite3_errmsg(db_.db_));
        // A failed statement may have ended the transaction it ran in.
        db_.failBatch(-rc);
        return -rc;
    }

private:
    PhotoJobDb& db_;
    sqlite3_stmt* stmt_;
    int rv_ = 0;
};

PhotoJobDb::PhotoJobDb(const std::string& directory, const PhotoJobDbSchema& schema)
    : directory_(directory), dbPath_(directory + "db"), schema_(schema)
{
    int rv = VPLMutex_Init(&mutex_);
    if (rv != 0) {
        LOG_ERROR("Failed to initialize mutex: %d", rv);
    }
}

PhotoJobDb::~PhotoJobDb()
{
    {
        Lock lock(*this);
        closeDB();
    }
    int rv = VPLMutex_Destroy(&mutex_);
    if (rv != 0) {
        LOG_ERROR("Failed to destroy mutex: %d", rv);
    }
}

std::string PhotoJobDb::tmpFilePath(const std::string& stored) const
{
    size_t at = stored.rfind("tmp/");
    return directory_ + (at == std::string::npos ? stored : stored.substr(at));
}

sqlite3_stmt* PhotoJobDb::statement(int slot)
{
    if (db_ == nullptr || slot < 0 || slot >= schema_.statementCount) {
        LOG_ERROR("Failed to prepare SQL stmt: %d, %s", -SQLITE_MISUSE, db_ ? "bad slot" : "no connection");
        return nullptr;
    }
    sqlite3_stmt*& cached = slots_[static_cast<size_t>(slot)];
    if (cached == nullptr) {
        int rc = sqlite3_prepare_v2(db_, schema_.statements[slot], -1, &cached, nullptr);
        if (rc != SQLITE_OK) {
            LOG_ERROR("Failed to prepare SQL stmt: %d, %s", -rc, sqlite3_errmsg(db_));
            cached = nullptr;
            return nullptr;
        }
    }
    return cached;
}

int PhotoJobDb::createDbFile()
{
    // SQLite would create the file with the process's default mode; the
    // queue names the user's pictures, so it is made owner-only first (the
    // -wal and -shm files take the database file's mode).
    if (VPLFile_CheckAccess(dbPath_.c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0) {
        return 0;
    }
    VPLFile_handle_t fd = VPLFile_Open(dbPath_.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE, 0600);
    if (!VPLFile_IsValidHandle(fd)) {
        LOG_ERROR("Failed to open %s for write:%d", dbPath_.c_str(), static_cast<int>(fd));
        return static_cast<int>(fd);
    }
    VPLFile_Close(fd);
    return 0;
}

int PhotoJobDb::openDB()
{
    PHOTO_JOB_DB_ASSERT_LOCKED(&mutex_);
    if (db_ != nullptr) {
        return 0;
    }
    int rv = Util_CreatePathEx(dbPath_.c_str(), 0, 1);
    if (rv != 0) {
        LOG_ERROR("Failed to create directory for %s", dbPath_.c_str());
        return rv;
    }
    rv = createDbFile();
    if (rv != 0) {
        return rv;
    }
    int rc = Util_OpenDbHandle(dbPath_, 1, 1, &db_);
    if (rc != 0) {
        LOG_ERROR("Util_OpenDbHandle(%s):%d", dbPath_.c_str(), rc);
        db_ = nullptr;
        return -rc;
    }
    LOG_INFO("opening DB(%s):%p", dbPath_.c_str(), static_cast<void*>(db_));
    slots_.assign(static_cast<size_t>(schema_.slotCount), nullptr);

    char* msg = nullptr;
    rc = sqlite3_exec(db_, schema_.script, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to test/create tables: %d, %s", rc, msg ? msg : "");
        sqlite3_free(msg);
        // A script stopped half way leaves its transaction open.
        if (!sqlite3_get_autocommit(db_)) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        closeDB();
        return -rc;
    }

    int64_t version = 0;
    rv = readValue(kPhotoJobDbSlotAdmin, {Param::U64(1)}, version);
    if (rv != 0) {
        LOG_ERROR("Failed to determine current schema version: %d", rv);
        closeDB();
        return rv;
    }
    if (static_cast<uint64_t>(version) != schema_.version) {
        rv = migrate(static_cast<uint64_t>(version));
        if (rv != 0) {
            closeDB();
            return rv;
        }
    }
    return 0;
}

int PhotoJobDb::closeDB()
{
    PHOTO_JOB_DB_ASSERT_LOCKED(&mutex_);
    if (db_ == nullptr) {
        LOG_INFO("DB(%s) already closed", dbPath_.c_str());
    } else {
        for (sqlite3_stmt*& stmt : slots_) {
            if (stmt != nullptr) {
                sqlite3_finalize(stmt);
                stmt = nullptr;
            }
        }
        // Closing ends a batch's transaction unstored.
        failBatch(-SQLITE_ABORT);
        batchBegun_ = false;
        int rc = sqlite3_close(db_);
        if (rc != SQLITE_OK) {
            LOG_ERROR("sqlite3_close(%p):%d", static_cast<void*>(db_), rc);
        }
        LOG_INFO("Closed DB(%s) %p", dbPath_.c_str(), static_cast<void*>(db_));
        db_ = nullptr;
    }
    if (purgeOnClose_) {
        int rv = deleteFile(dbPath_);
        if (rv == 0) {
            LOG_INFO("Deleted db file");
        } else {
            LOG_ERROR("Failed to delete db file: %d", rv);
        }
        deleteFile(dbPath_ + "-wal");
        deleteFile(dbPath_ + "-shm");
    }
    return 0;
}

int PhotoJobDb::openRecreatingDamaged()
{
    int rv = openDB();
    const int primary = (-rv) & 0xff;
    if (rv >= 0 || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)) {
        return rv;
    }
    LOG_WARN("db file is crashed. Remove it and create a new one.");
    // Its -wal and -shm go with it: a log of the old file replayed onto the
    // new one would damage it again.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        int drv = deleteFile(dbPath_ + suffix);
        if (drv != 0) {
            LOG_WARN("Failed to delete db file!");
            return rv;
        }
    }
    LOG_INFO("deleted db file");
    return openDB();
}

int PhotoJobDb::exec(const char* sql, std::string& msg)
{
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        msg = err ? err : sqlite3_errmsg(db_);
    }
    sqlite3_free(err);
    return rc;
}

int PhotoJobDb::migrationStep(const char* failLog, const std::function<int(std::string& msg)>& body)
{
    std::string msg;
    int rc = exec("BEGIN IMMEDIATE", msg);
    if (rc == SQLITE_OK) {
        rc = body(msg);
        if (rc == SQLITE_OK) {
            rc = exec("COMMIT", msg);
        }
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(db_)) {
            std::string ignored;
            exec("ROLLBACK", ignored);
        }
    }
    if (rc != SQLITE_OK) {
        LOG_ERROR(failLog, rc, msg.c_str());
        return -rc;
    }
    return 0;
}

int PhotoJobDb::write(int slot, std::initializer_list<Param> params)
{
    if (batch_ != nullptr && slot >= kPhotoJobDbFirstOwnSlot) {
        int rv = beginTransaction();
        if (rv != 0) {
            return rv;
        }
    }
    Statement stmt(*this, slot, params);
    if (stmt.status() != 0) {
        return stmt.status();
    }
    int rc = stmt.step();
    return rc < 0 ? rc : 0;
}

int PhotoJobDb::updateOne(int slot, std::initializer_list<Param> params)
{
    int rv = write(slot, params);
    if (rv != 0) {
        return rv;
    }
    int changed = sqlite3_changes(db_);
    if (changed == 0) {
        return CCD_ERROR_NOT_FOUND;
    }
    return changed == 1 ? 0 : CCD_ERROR_INTERNAL;
}

int PhotoJobDb::readFirst(int slot, std::initializer_list<Param> params, const RowFn& read)
{
    Statement stmt(*this, slot, params);
    if (stmt.status() != 0) {
        return stmt.status();
    }
    int rc = stmt.step();
    if (rc < 0) {
        return rc;
    }
    if (rc != SQLITE_ROW) {
        return CCD_ERROR_NOT_FOUND;
    }
    read(stmt.get());
    return 0;
}

int PhotoJobDb::visit(int slot, std::initializer_list<Param> params, const RowFn& visitor)
{
    Statement stmt(*this, slot, params);
    if (stmt.status() != 0) {
        return stmt.status();
    }
    for (;;) {
        int rc = stmt.step();
        if (rc < 0) {
            return rc;
        }
        if (rc != SQLITE_ROW) {
            return 0;
        }
        int answer = visitor(stmt.get());
        if (answer == 1) {
            return 0;
        }
        if (answer != 0) {
            LOG_ERROR("visitor returned error %d", answer);
            return answer;
        }
    }
}

int PhotoJobDb::readValue(int slot, std::initializer_list<Param> params, int64_t& value)
{
    return readFirst(slot, params, [&](sqlite3_stmt* s) {
        value = sqlite3_column_int64(s, 0);
        return 0;
    });
}

int PhotoJobDb::jobState(int anySlot, int failedSlot, std::initializer_list<Param> params, int& state)
{
    bool found = false;
    auto jobFound = [&](sqlite3_stmt*) {
        found = true;
        return 1;
    };
    int rv = visit(anySlot, params, jobFound);
    if (rv != 0) {
        return rv;
    }
    if (!found) {
        state = 1;
        return 0;
    }
    found = false;
    rv = visit(failedSlot, params, jobFound);
    if (rv == 0) {
        state = found ? 3 : 2;
    }
    return rv;
}

int PhotoJobDb::countJobs(int countSlot, int failedSlot, std::initializer_list<Param> params, uint32_t& count,
                          uint32_t& failed)
{
    count = 0;
    failed = 0;
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    int64_t all = 0;
    int64_t failedJobs = 0;
    rv = readValue(countSlot, params, all);
    if (rv == 0) {
        rv = readValue(failedSlot, params, failedJobs);
    }
    if (rv == 0) {
        count = static_cast<uint32_t>(all);
        failed = static_cast<uint32_t>(failedJobs);
    }
    return rv;
}

int PhotoJobDb::queryState(const StatusSlots& slots, uint64_t did, const std::string& path, int& state)
{
    state = 3;
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    if (path.empty()) {
        rv = jobState(slots.any, slots.failed, {Param::U64(did)}, state);
        if (rv != 0) {
            LOG_ERROR("visitJobsByDatasetId(%llu,%s):%d", static_cast<unsigned long long>(did), path.c_str(), rv);
        }
        return rv;
    }
    std::string prefix = path;
    if (prefix.back() != '/') {
        prefix += '/';
    }
    rv = jobState(slots.anyBelow, slots.failedBelow, {Param::U64(did), Param::Text(prefix)}, state);
    if (rv != 0) {
        LOG_ERROR("%s(%llu,%s):%d", slots.belowName, static_cast<unsigned long long>(did), path.c_str(), rv);
    }
    return rv;
}

int PhotoJobDb::beginTransaction()
{
    if (batch_ == nullptr) {
        return write(kPhotoJobDbSlotBegin, {});
    }
    // Within a batch: its one transaction, begun at the first write.
    if (batchFailure_ == 0 && !batchBegun_) {
        int rv = write(kPhotoJobDbSlotBegin, {});
        batchBegun_ = rv == 0;
    }
    return batchFailure_;
}

int PhotoJobDb::commitTransaction()
{
    if (batch_ != nullptr) {
        return batchFailure_;
    }
    return write(kPhotoJobDbSlotCommit, {});
}

void PhotoJobDb::rollbackTransaction()
{
    if (batch_ != nullptr) {
        // What the operation did is undone with the whole batch.
        failBatch(-SQLITE_ABORT);
        return;
    }
    // A failed COMMIT of a full or failing disk has been rolled back by
    // SQLite already; there is nothing left to undo then.
    if (db_ == nullptr || sqlite3_get_autocommit(db_)) {
        return;
    }
    write(kPhotoJobDbSlotRollback, {});
}

void PhotoJobDb::failBatch(int rv)
{
    if (batch_ != nullptr && batchFailure_ == 0) {
        batchFailure_ = rv != 0 ? rv : -SQLITE_ABORT;
    }
}

PhotoJobDb::Batch::Batch(PhotoJobDb& db) : db_(db)
{
    VPLMutex_Lock(&db_.mutex_);
    if (db_.batch_ != nullptr) {
        VPLStack_Trace(__FILE__, __func__, __LINE__, "%s", "a batch inside a batch");
    }
    db_.batch_ = this;
    db_.batchBegun_ = false;
    db_.batchFailure_ = 0;
    db_.deleteAfterBatch_.clear();
}

PhotoJobDb::Batch::~Batch()
{
    if (!ended_) {
        db_.failBatch(-SQLITE_ABORT);
        db_.endBatch();
    }
    db_.batch_ = nullptr;
    VPLMutex_Unlock(&db_.mutex_);
}

int PhotoJobDb::Batch::commit()
{
    if (ended_) {
        return db_.batchFailure_;
    }
    ended_ = true;
    db_.endBatch();
    return db_.batchFailure_;
}

void PhotoJobDb::endBatch()
{
    if (batchBegun_ && batchFailure_ == 0) {
        int rv = write(kPhotoJobDbSlotCommit, {});
        if (rv != 0) {
            failBatch(rv);
        }
    }
    if (batchBegun_ && batchFailure_ != 0 && db_ != nullptr && !sqlite3_get_autocommit(db_)) {
        write(kPhotoJobDbSlotRollback, {});
    }
    batchBegun_ = false;
    std::vector<std::string> files;
    files.swap(deleteAfterBatch_);
    if (batchFailure_ == 0) {
        for (const std::string& path : files) {
            int rv = deleteFile(path);
            if (rv != 0) {
                LOG_INFO("Failed to delete %s once its rows were stored: %d", path.c_str(), rv);
            }
        }
    }
}

int PhotoJobDb::deleteFile(const std::string& path)
{
    int rv = VPLFile_Delete(path.c_str());
    return rv == VPL_ERR_NOENT ? 0 : rv;
}

void PhotoJobDb::deleteFileOnceStored(const std::string& path)
{
    if (batch_ != nullptr) {
        deleteAfterBatch_.push_back(path);
        return;
    }
    deleteFile(path);
}

void PhotoJobDb::sweepTmp(const std::set<std::string>& named)
{
    const std::string dir = directory_ + "tmp/";
    sweepFolder(
        dir, [&](const std::string& name) { return named.count(dir + name) == 0; }, "tmp file that no job names");
}

void PhotoJobDb::sweepFolder(const std::string& dir, const std::function<bool(const std::string& name)>& left,
                             const char* what)
{
    VPLFS_dir__t handle = nullptr;
    if (VPLFS_Opendir(dir.c_str(), &handle) != 0) {
        return;
    }
    std::vector<std::string> found;
    VPLFS_dirent__t entry;
    while (VPLFS_Readdir(&handle, &entry) == 0) {
        if (entry.type == VPLFS_TYPE_FILE && left(entry.filename)) {
            found.push_back(dir + entry.filename);
        }
    }
    VPLFS_Closedir(&handle);
    for (const std::string& path : found) {
        LOG_INFO("Deleting %s: %s", what, path.c_str());
        int rv = deleteFile(path);
        if (rv != 0) {
            LOG_WARN("Failed to delete %s: %d", path.c_str(), rv);
        }
    }
}
