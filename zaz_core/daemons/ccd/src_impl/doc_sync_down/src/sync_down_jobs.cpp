#include "sync_down_jobs.h"

#include <initializer_list>

#include "ccd_error.h"
#include "file_utils.h"
#include "log.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

#define JOB_COLUMNS "SELECT id, did, docname, compid, lpath, dl_path, dl_rev FROM sd_job"

const char* const kSetVersion = "INSERT OR REPLACE INTO sd_version (did, version) VALUES (:did, :version)";
const char* const kGetVersion = "SELECT version FROM sd_version WHERE did=:did";
const char* const kDeleteVersions = "DELETE FROM sd_version";
const char* const kInsertJob =
    "INSERT INTO sd_job (did, docname, compid, lpath, add_ts) VALUES (:did, :docname, :compid, :lpath, :add_ts)";
const char* const kDeleteJob = "DELETE FROM sd_job WHERE id=:id";
const char* const kDeleteJobs = "DELETE FROM sd_job";
const char* const kJobById = JOB_COLUMNS " WHERE id=:id";
const char* const kJobByPath = JOB_COLUMNS " WHERE lpath=:lpath";
const char* const kAllJobs = JOB_COLUMNS;
const char* const kDownloadReady = JOB_COLUMNS " WHERE dl_done_ts IS NULL AND (disp_ts IS NULL OR disp_ts<:ts)";
const char* const kCopybackReady =
    JOB_COLUMNS " WHERE dl_done_ts IS NOT NULL AND cb_done_ts IS NULL AND (disp_ts IS NULL OR disp_ts<:ts)";
const char* const kSetDownloadPath = "UPDATE sd_job SET dl_path=:dl_path WHERE id=:id";
const char* const kSetDownloadedRev = "UPDATE sd_job SET dl_rev=:dl_rev WHERE id=:id";
const char* const kSetDispatch = "UPDATE sd_job SET disp_ts=:ts WHERE id=:id";
const char* const kSetTryDownload = "UPDATE sd_job SET dl_try_ts=:ts WHERE id=:id";
const char* const kSetDoneDownload = "UPDATE sd_job SET dl_done_ts=:ts WHERE id=:id";
const char* const kSetTryCopyback = "UPDATE sd_job SET cb_try_ts=:ts WHERE id=:id";
const char* const kSetDoneCopyback = "UPDATE sd_job SET cb_done_ts=:ts WHERE id=:id";
const char* const kIncDownloadFailed = "UPDATE sd_job SET dl_failed=dl_failed+1 WHERE id=:id";
const char* const kIncCopybackFailed = "UPDATE sd_job SET cb_failed=cb_failed+1 WHERE id=:id";

// One value bound to a statement parameter: a number, or text.
struct Bind {
    Bind(uint64_t value) : number(value) {}
    Bind(const std::string& value) : text(&value) {}
    uint64_t number = 0;
    const std::string* text = nullptr;
};

// A cached statement prepared and bound for one run. It is reset when the
// scope ends, so that no read stays open on the connection between
// operations. Every failure is reported through the connection under the
// operation's name.
class Statement {
public:
    Statement(CloudDocDb& db, const char* what, const char* sql, std::initializer_list<Bind> binds)
        : db_(db), what_(what), stmt_(db.statement(sql))
    {
        if (stmt_ == nullptr) {
            rv_ = db_.failure(what_, sqlite3_errcode(db_.handle()));
            return;
        }
        int index = 1;
        for (const Bind& bind : binds) {
            int rc = bind.text != nullptr
                         ? sqlite3_bind_text(stmt_, index, bind.text->data(), (int)bind.text->size(), SQLITE_TRANSIENT)
                         : sqlite3_bind_int64(stmt_, index, (sqlite3_int64)bind.number);
            if (rc != SQLITE_OK) {
                rv_ = db_.failure(what_, rc);
                return;
            }
            index++;
        }
    }
    ~Statement()
    {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }

    // Runs a statement that writes: 0 or the failure.
    int run()
    {
        if (rv_ != 0) {
            return rv_;
        }
        int rc = sqlite3_step(stmt_);
        return rc == SQLITE_DONE ? 0 : db_.failure(what_, rc);
    }

    // Runs a write meant for exactly one row: no row is CCD_ERROR_NOT_FOUND,
    // more than one CCD_ERROR_INTERNAL.
    int changeOne()
    {
        int rv = run();
        if (rv != 0) {
            return rv;
        }
        int changed = sqlite3_changes(db_.handle());
        if (changed == 0) {
            return CCD_ERROR_NOT_FOUND;
        }
        return changed == 1 ? 0 : CCD_ERROR_INTERNAL;
    }

    // Steps a read: 0 with a row to read, 1 past the last row, or the
    // failure.
    int next()
    {
        if (rv_ != 0) {
            return rv_;
        }
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return 0;
        }
        return rc == SQLITE_DONE ? 1 : db_.failure(what_, rc);
    }

    // Steps a lookup to its row: 0 with the row to read, CCD_ERROR_NOT_FOUND
    // when there is none, or the failure.
    int row()
    {
        int rv = next();
        return rv == 1 ? CCD_ERROR_NOT_FOUND : rv;
    }

private:
    CloudDocDb& db_;
    const char* what_;
    sqlite3_stmt* stmt_;
    int rv_ = 0;
};

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (text == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(text), (size_t)sqlite3_column_bytes(stmt, column));
}

void readJob(sqlite3_stmt* stmt, DocSyncDownJob& job)
{
    job.id = (uint64_t)sqlite3_column_int64(stmt, 0);
    job.did = (uint64_t)sqlite3_column_int64(stmt, 1);
    job.docname = columnText(stmt, 2);
    job.compid = (uint64_t)sqlite3_column_int64(stmt, 3);
    job.lpath = columnText(stmt, 4);
    job.dl_path = columnText(stmt, 5);
    job.dl_rev = sqlite3_column_type(stmt, 6) == SQLITE_NULL ? 0 : (uint64_t)sqlite3_column_int64(stmt, 6);
}

uint64_t now()
{
    return (uint64_t)VPLTime_GetWallClockTime();
}

} // namespace

// Holds the store's mutex and has the connection open for one operation.
class DocSyncDownJobs::Locked {
public:
    explicit Locked(DocSyncDownJobs& store) : store_(store)
    {
        VPLMutex_Lock(&store_.mutex_);
        rv_ = store_.openDB();
    }
    ~Locked() { VPLMutex_Unlock(&store_.mutex_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    int result() const { return rv_; }

private:
    DocSyncDownJobs& store_;
    int rv_ = 0;
};

// Holds the store's lock for the rest of the operation, or returns the
// failure to open the connection.
#define SYNC_DOWN_JOBS_LOCK()                                                                                          \
    Locked lock(*this);                                                                                                \
    if (lock.result() != 0) {                                                                                          \
        return lock.result();                                                                                          \
    }

DocSyncDownJobs::DocSyncDownJobs(const std::string& root, const std::string& dbPath) : root_(root), dbPath_(dbPath)
{
    int rv = VPLMutex_Init(&mutex_);
    if (rv != 0) {
        LOG_ERROR("Failed to initialize mutex: %d", rv);
    }
}

DocSyncDownJobs::~DocSyncDownJobs()
{
    VPLMutex_Lock(&mutex_);
    closeDB();
    VPLMutex_Unlock(&mutex_);
    int rv = VPLMutex_Destroy(&mutex_);
    if (rv != 0) {
        LOG_ERROR("Failed to destroy mutex: %d", rv);
    }
}

int DocSyncDownJobs::openDB()
{
    if (db_.isOpen()) {
        return 0;
    }
    int rv = Util_CreatePathEx(dbPath_.c_str(), 0, 1);
    if (rv != 0) {
        LOG_ERROR("Failed to create directory for %s", dbPath_.c_str());
        return rv;
    }
    rv = db_.open(dbPath_);
    if (rv != 0) {
        LOG_ERROR("Failed to test/create tables: %d", rv);
        db_.close();
        return rv;
    }
    return 0;
}

void DocSyncDownJobs::closeDB()
{
    if (db_.isOpen()) {
        db_.close();
        LOG_DEBUG("Closed DB");
    }
}

int DocSyncDownJobs::Check()
{
    Locked lock(*this);
    return lock.result();
}

int DocSyncDownJobs::setDatasetVersion(uint64_t did, uint64_t version)
{
    SYNC_DOWN_JOBS_LOCK();
    return Statement(db_, "setDatasetVersion", kSetVersion, {did, version}).changeOne();
}

int DocSyncDownJobs::getDatasetVersion(uint64_t did, uint64_t& version)
{
    SYNC_DOWN_JOBS_LOCK();
    Statement stmt(db_, "getDatasetVersion", kGetVersion, {did});
    int rv = stmt.row();
    if (rv == 0) {
        version = (uint64_t)sqlite3_column_int64(stmt.get(), 0);
    }
    return rv;
}

int DocSyncDownJobs::removeAllDatasetVersions()
{
    SYNC_DOWN_JOBS_LOCK();
    return Statement(db_, "removeAllDatasetVersions", kDeleteVersions, {}).run();
}

int DocSyncDownJobs::findJob(const char* sql, uint64_t id, const std::string* lpath, DocSyncDownJob& job)
{
    Statement stmt(db_, "findJob", sql, {lpath != nullptr ? Bind(*lpath) : Bind(id)});
    int rv = stmt.row();
    if (rv == 0) {
        readJob(stmt.get(), job);
    }
    return rv;
}

int DocSyncDownJobs::addJob(uint64_t did, const std::string& docname, uint64_t compid, const std::string& lpath,
                            uint64_t& jobId)
{
    SYNC_DOWN_JOBS_LOCK();
    int rv = db_.begin();
    if (rv != 0) {
        return rv;
    }
    DocSyncDownJob old;
    rv = findJob(kJobByPath, 0, &lpath, old);
    if (rv == 0) {
        // The old download file goes only once the replacement is certain:
        // a rolled-back replacement keeps the old job, which still needs it.
        rv = Statement(db_, "addJob", kDeleteJob, {old.id}).changeOne();
    } else if (rv == CCD_ERROR_NOT_FOUND) {
        rv = 0;
        old.id = 0;
    }
    uint64_t newId = 0;
    if (rv == 0) {
        rv = Statement(db_, "addJob", kInsertJob, {did, docname, compid, lpath, now()}).run();
        if (rv == 0) {
            newId = (uint64_t)sqlite3_last_insert_rowid(db_.handle());
        }
    }
    if (rv == 0) {
        rv = db_.commit();
    }
    if (rv != 0) {
        db_.rollback();
        return rv;
    }
    if (old.id != 0) {
        deleteTmpFile(old, &root_);
    }
    jobId = newId;
    return 0;
}

int DocSyncDownJobs::removeJobLocked(uint64_t jobId)
{
    DocSyncDownJob job;
    int rv = findJob(kJobById, jobId, nullptr, job);
    if (rv == CCD_ERROR_NOT_FOUND) {
        return 0;
    }
    if (rv != 0) {
        return rv;
    }
    deleteTmpFile(job, &root_);
    rv = Statement(db_, "removeJob", kDeleteJob, {jobId}).changeOne();
    return rv == CCD_ERROR_NOT_FOUND ? 0 : rv;
}

int DocSyncDownJobs::removeJob(uint64_t jobId)
{
    SYNC_DOWN_JOBS_LOCK();
    return removeJobLocked(jobId);
}

int DocSyncDownJobs::removeAllJobs()
{
    SYNC_DOWN_JOBS_LOCK();
    int rv = visitJobsLocked(deleteTmpFile, &root_);
    if (rv != 0) {
        return rv;
    }
    return Statement(db_, "removeAllJobs", kDeleteJobs, {}).run();
}

int DocSyncDownJobs::findFirst(const char* sql, uint64_t time, DocSyncDownJob& job)
{
    SYNC_DOWN_JOBS_LOCK();
    Statement stmt(db_, "findJob", sql, {time});
    int rv = stmt.row();
    if (rv == 0) {
        readJob(stmt.get(), job);
    }
    return rv;
}

int DocSyncDownJobs::findJobDownloadNotDoneNoRecentDispatch(uint64_t time, DocSyncDownJob& job)
{
    return findFirst(kDownloadReady, time, job);
}

int DocSyncDownJobs::findJobCopybackNotDoneNoRecentDispatch(uint64_t time, DocSyncDownJob& job)
{
    return findFirst(kCopybackReady, time, job);
}

int DocSyncDownJobs::changeJob(const char* what, const char* sql, uint64_t jobId)
{
    SYNC_DOWN_JOBS_LOCK();
    return Statement(db_, what, sql, {jobId}).changeOne();
}

int DocSyncDownJobs::changeJob(const char* what, const char* sql, const std::string& text, uint64_t jobId)
{
    SYNC_DOWN_JOBS_LOCK();
    return Statement(db_, what, sql, {text, jobId}).changeOne();
}

int DocSyncDownJobs::changeJob(const char* what, const char* sql, uint64_t value, uint64_t jobId)
{
    SYNC_DOWN_JOBS_LOCK();
    return Statement(db_, what, sql, {value, jobId}).changeOne();
}

int DocSyncDownJobs::setJobDownloadPath(uint64_t jobId, const std::string& path)
{
    return changeJob("setJobDownloadPath", kSetDownloadPath, path, jobId);
}

int DocSyncDownJobs::setJobDownloadedRevision(uint64_t jobId, uint64_t revision)
{
    return changeJob("setJobDownloadedRevision", kSetDownloadedRev, revision, jobId);
}

int DocSyncDownJobs::setJobDispatchTime(uint64_t jobId, uint64_t time)
{
    return changeJob("setJobDispatchTime", kSetDispatch, time, jobId);
}

int DocSyncDownJobs::setJobTryDownloadTime(uint64_t jobId)
{
    return changeJob("setJobTryDownloadTime", kSetTryDownload, now(), jobId);
}

int DocSyncDownJobs::setJobDoneDownloadTime(uint64_t jobId)
{
    return changeJob("setJobDoneDownloadTime", kSetDoneDownload, now(), jobId);
}

int DocSyncDownJobs::setJobTryCopybackTime(uint64_t jobId)
{
    return changeJob("setJobTryCopybackTime", kSetTryCopyback, now(), jobId);
}

int DocSyncDownJobs::setJobDoneCopybackTime(uint64_t jobId)
{
    return changeJob("setJobDoneCopybackTime", kSetDoneCopyback, now(), jobId);
}

int DocSyncDownJobs::incJobDownloadFailedCount(uint64_t jobId)
{
    return changeJob("incJobDownloadFailedCount", kIncDownloadFailed, jobId);
}

int DocSyncDownJobs::incJobCopybackFailedCount(uint64_t jobId)
{
    return changeJob("incJobCopybackFailedCount", kIncCopybackFailed, jobId);
}

int DocSyncDownJobs::visitJobs(Visitor visitor, void* ctx)
{
    SYNC_DOWN_JOBS_LOCK();
    return visitJobsLocked(visitor, ctx);
}

#undef SYNC_DOWN_JOBS_LOCK

int DocSyncDownJobs::visitJobsLocked(Visitor visitor, void* ctx)
{
    Statement stmt(db_, "visitJobs", kAllJobs, {});
    for (;;) {
        int rv = stmt.next();
        if (rv == 1) {
            return 0;
        }
        if (rv != 0) {
            return rv;
        }
        DocSyncDownJob job;
        readJob(stmt.get(), job);
        rv = visitor(job, ctx);
        if (rv == 1) {
            return 0;
        }
        if (rv != 0) {
            LOG_ERROR("visitor returned error %d", rv);
            return rv;
        }
    }
}

int DocSyncDownJobs::deleteTmpFile(const DocSyncDownJob& job, void* root)
{
    if (job.dl_path.empty()) {
        return 0;
    }
    const std::string path = CloudDoc_RerootTmpPath(*static_cast<const std::string*>(root), job.dl_path);
    int rv = VPLFile_Delete(path.c_str());
    if (rv != 0) {
        LOG_INFO("Failed to delete tmp file(%s): %d. Typically successfully moved to destination", path.c_str(), rv);
    }
    return 0;
}
