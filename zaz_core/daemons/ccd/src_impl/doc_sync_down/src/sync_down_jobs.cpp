#include "sync_down_jobs.h"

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

// Resets a statement when the scope ends, so that no read stays open on the
// connection between operations.
class StmtReset {
public:
    explicit StmtReset(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StmtReset()
    {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
        }
    }
    StmtReset(const StmtReset&) = delete;
    StmtReset& operator=(const StmtReset&) = delete;

private:
    sqlite3_stmt* stmt_;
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

int bindText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    return sqlite3_bind_text(stmt, index, text.data(), (int)text.size(), SQLITE_TRANSIENT);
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

int DocSyncDownJobs::update(const char* what, const char* sql, uint64_t jobId, const std::string* text, uint64_t value,
                            bool bindValue)
{
    sqlite3_stmt* stmt = db_.statement(sql);
    if (stmt == nullptr) {
        return db_.failure(what, sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    int index = 1;
    int rc = SQLITE_OK;
    if (text != nullptr) {
        rc = bindText(stmt, index++, *text);
    } else if (bindValue) {
        rc = sqlite3_bind_int64(stmt, index++, (sqlite3_int64)value);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_bind_int64(stmt, index, (sqlite3_int64)jobId);
    }
    if (rc != SQLITE_OK) {
        return db_.failure(what, rc);
    }
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        return db_.failure(what, rc);
    }
    int changed = sqlite3_changes(db_.handle());
    if (changed == 0) {
        return CCD_ERROR_NOT_FOUND;
    }
    return changed == 1 ? 0 : CCD_ERROR_INTERNAL;
}

int DocSyncDownJobs::setDatasetVersion(uint64_t did, uint64_t version)
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    sqlite3_stmt* stmt = db_.statement(kSetVersion);
    if (stmt == nullptr) {
        return db_.failure("setDatasetVersion", sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    int rc = sqlite3_bind_int64(stmt, 1, (sqlite3_int64)did);
    if (rc == SQLITE_OK) {
        rc = sqlite3_bind_int64(stmt, 2, (sqlite3_int64)version);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) {
        return db_.failure("setDatasetVersion", rc);
    }
    int changed = sqlite3_changes(db_.handle());
    if (changed == 0) {
        return CCD_ERROR_NOT_FOUND;
    }
    return changed == 1 ? 0 : CCD_ERROR_INTERNAL;
}

int DocSyncDownJobs::getDatasetVersion(uint64_t did, uint64_t& version)
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    sqlite3_stmt* stmt = db_.statement(kGetVersion);
    if (stmt == nullptr) {
        return db_.failure("getDatasetVersion", sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    int rc = sqlite3_bind_int64(stmt, 1, (sqlite3_int64)did);
    if (rc != SQLITE_OK) {
        return db_.failure("getDatasetVersion", rc);
    }
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        return CCD_ERROR_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return db_.failure("getDatasetVersion", rc);
    }
    version = (uint64_t)sqlite3_column_int64(stmt, 0);
    return 0;
}

int DocSyncDownJobs::removeAllDatasetVersions()
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    sqlite3_stmt* stmt = db_.statement(kDeleteVersions);
    if (stmt == nullptr) {
        return db_.failure("removeAllDatasetVersions", sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    int rc = sqlite3_step(stmt);
    return rc == SQLITE_DONE ? 0 : db_.failure("removeAllDatasetVersions", rc);
}

int DocSyncDownJobs::findJob(const char* sql, uint64_t id, const std::string* lpath, DocSyncDownJob& job)
{
    sqlite3_stmt* stmt = db_.statement(sql);
    if (stmt == nullptr) {
        return db_.failure("findJob", sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    int rc = lpath != nullptr ? bindText(stmt, 1, *lpath) : sqlite3_bind_int64(stmt, 1, (sqlite3_int64)id);
    if (rc != SQLITE_OK) {
        return db_.failure("findJob", rc);
    }
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        return CCD_ERROR_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return db_.failure("findJob", rc);
    }
    readJob(stmt, job);
    return 0;
}

int DocSyncDownJobs::addJob(uint64_t did, const std::string& docname, uint64_t compid, const std::string& lpath,
                            uint64_t& jobId)
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    int rv = db_.begin();
    if (rv != 0) {
        return rv;
    }
    DocSyncDownJob old;
    rv = findJob(kJobByPath, 0, &lpath, old);
    if (rv == 0) {
        // The old download file goes only once the replacement is certain:
        // a rolled-back replacement keeps the old job, which still needs it.
        rv = update("addJob", kDeleteJob, old.id, nullptr, 0, false);
    } else if (rv == CCD_ERROR_NOT_FOUND) {
        rv = 0;
        old.id = 0;
    }
    uint64_t newId = 0;
    if (rv == 0) {
        sqlite3_stmt* stmt = db_.statement(kInsertJob);
        if (stmt == nullptr) {
            rv = db_.failure("addJob", sqlite3_errcode(db_.handle()));
        } else {
            StmtReset reset(stmt);
            int rc = sqlite3_bind_int64(stmt, 1, (sqlite3_int64)did);
            if (rc == SQLITE_OK) {
                rc = bindText(stmt, 2, docname);
            }
            if (rc == SQLITE_OK) {
                rc = sqlite3_bind_int64(stmt, 3, (sqlite3_int64)compid);
            }
            if (rc == SQLITE_OK) {
                rc = bindText(stmt, 4, lpath);
            }
            if (rc == SQLITE_OK) {
                rc = sqlite3_bind_int64(stmt, 5, (sqlite3_int64)now());
            }
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(stmt);
            }
            if (rc != SQLITE_DONE) {
                rv = db_.failure("addJob", rc);
            } else {
                newId = (uint64_t)sqlite3_last_insert_rowid(db_.handle());
            }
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
    rv = update("removeJob", kDeleteJob, jobId, nullptr, 0, false);
    return rv == CCD_ERROR_NOT_FOUND ? 0 : rv;
}

int DocSyncDownJobs::removeJob(uint64_t jobId)
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    return removeJobLocked(jobId);
}

int DocSyncDownJobs::removeAllJobs()
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    int rv = visitJobsLocked(deleteTmpFile, &root_);
    if (rv != 0) {
        return rv;
    }
    sqlite3_stmt* stmt = db_.statement(kDeleteJobs);
    if (stmt == nullptr) {
        return db_.failure("removeAllJobs", sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    int rc = sqlite3_step(stmt);
    return rc == SQLITE_DONE ? 0 : db_.failure("removeAllJobs", rc);
}

int DocSyncDownJobs::findFirst(const char* sql, uint64_t time, DocSyncDownJob& job)
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    sqlite3_stmt* stmt = db_.statement(sql);
    if (stmt == nullptr) {
        return db_.failure("findJob", sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    int rc = sqlite3_bind_int64(stmt, 1, (sqlite3_int64)time);
    if (rc != SQLITE_OK) {
        return db_.failure("findJob", rc);
    }
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        return CCD_ERROR_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return db_.failure("findJob", rc);
    }
    readJob(stmt, job);
    return 0;
}

int DocSyncDownJobs::findJobDownloadNotDoneNoRecentDispatch(uint64_t time, DocSyncDownJob& job)
{
    return findFirst(kDownloadReady, time, job);
}

int DocSyncDownJobs::findJobCopybackNotDoneNoRecentDispatch(uint64_t time, DocSyncDownJob& job)
{
    return findFirst(kCopybackReady, time, job);
}

#define SYNC_DOWN_JOBS_UPDATE(call)                                                                                    \
    Locked lock(*this);                                                                                                \
    if (lock.result() != 0) {                                                                                          \
        return lock.result();                                                                                          \
    }                                                                                                                  \
    return call

int DocSyncDownJobs::setJobDownloadPath(uint64_t jobId, const std::string& path)
{
    SYNC_DOWN_JOBS_UPDATE(update("setJobDownloadPath", kSetDownloadPath, jobId, &path, 0, false));
}

int DocSyncDownJobs::setJobDownloadedRevision(uint64_t jobId, uint64_t revision)
{
    SYNC_DOWN_JOBS_UPDATE(update("setJobDownloadedRevision", kSetDownloadedRev, jobId, nullptr, revision, true));
}

int DocSyncDownJobs::setJobDispatchTime(uint64_t jobId, uint64_t time)
{
    SYNC_DOWN_JOBS_UPDATE(update("setJobDispatchTime", kSetDispatch, jobId, nullptr, time, true));
}

int DocSyncDownJobs::setJobTryDownloadTime(uint64_t jobId)
{
    SYNC_DOWN_JOBS_UPDATE(update("setJobTryDownloadTime", kSetTryDownload, jobId, nullptr, now(), true));
}

int DocSyncDownJobs::setJobDoneDownloadTime(uint64_t jobId)
{
    SYNC_DOWN_JOBS_UPDATE(update("setJobDoneDownloadTime", kSetDoneDownload, jobId, nullptr, now(), true));
}

int DocSyncDownJobs::setJobTryCopybackTime(uint64_t jobId)
{
    SYNC_DOWN_JOBS_UPDATE(update("setJobTryCopybackTime", kSetTryCopyback, jobId, nullptr, now(), true));
}

int DocSyncDownJobs::setJobDoneCopybackTime(uint64_t jobId)
{
    SYNC_DOWN_JOBS_UPDATE(update("setJobDoneCopybackTime", kSetDoneCopyback, jobId, nullptr, now(), true));
}

int DocSyncDownJobs::incJobDownloadFailedCount(uint64_t jobId)
{
    SYNC_DOWN_JOBS_UPDATE(update("incJobDownloadFailedCount", kIncDownloadFailed, jobId, nullptr, 0, false));
}

int DocSyncDownJobs::incJobCopybackFailedCount(uint64_t jobId)
{
    SYNC_DOWN_JOBS_UPDATE(update("incJobCopybackFailedCount", kIncCopybackFailed, jobId, nullptr, 0, false));
}

#undef SYNC_DOWN_JOBS_UPDATE

int DocSyncDownJobs::visitJobs(Visitor visitor, void* ctx)
{
    Locked lock(*this);
    if (lock.result() != 0) {
        return lock.result();
    }
    return visitJobsLocked(visitor, ctx);
}

int DocSyncDownJobs::visitJobsLocked(Visitor visitor, void* ctx)
{
    sqlite3_stmt* stmt = db_.statement(kAllJobs);
    if (stmt == nullptr) {
        return db_.failure("visitJobs", sqlite3_errcode(db_.handle()));
    }
    StmtReset reset(stmt);
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            return 0;
        }
        if (rc != SQLITE_ROW) {
            return db_.failure("visitJobs", rc);
        }
        DocSyncDownJob job;
        readJob(stmt, job);
        int rv = visitor(job, ctx);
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
