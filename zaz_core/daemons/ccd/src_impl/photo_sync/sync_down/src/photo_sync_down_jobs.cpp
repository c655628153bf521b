#include "photo_sync_down_jobs.h"

#include "photo_sync_down_slots.h"

#include <set>
#include <vector>

#include "ccd_error.h"
#include "db_utils.h"
#include "log.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

#define SD_JOB_SELECT "SELECT id,did,cpath,cid,lpath,dl_path,dl_rev,feature,dl_failed FROM sd_job"
#define SD_DELETE_JOB_SELECT                                                                                           \
    "SELECT id, cid, name, add_ts, disp_ts, del_try_ts, del_failed, del_done_ts FROM delete_job"
// A prefix is compared as text, never as a pattern: a folder name may hold
// "*", "?" or "[".
#define SD_VISTREL_SELECT                                                                                              \
    "SELECT comp_id, name, rev, orig_comp_id, origin_dev, identifier, title, album_name, file_type, file_size, "       \
    "date_time, lpath, previewurl FROM vistrel"
#define SD_SHARED_FILES_SELECT                                                                                         \
    "SELECT comp_id, name, dataset_id, feature, b_thumb_downloaded, recipient_list, revision, size, last_changed, "    \
    "create_date, update_device, rel_thumb_path, opaque_metadata FROM shared_files"
#define SD_LPATH_PREFIX "substr(lpath,1,length(:prefix))=:prefix"

} // namespace

namespace photo_sync_down {
const char* const kStatements[kSlotsUsed] = {
    "SELECT value FROM sd_admin WHERE id=:id",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT OR REPLACE INTO sd_version (did, version) VALUES (:did, :version)",
    "SELECT version FROM sd_version WHERE did=:did",
    "INSERT INTO sd_job (did, cpath, cid, lpath, add_ts, feature, dl_rev) VALUES (:did, :cpath, :cid, :lpath, "
    ":add_ts, :feature, :rev)",
    "DELETE FROM sd_job WHERE id=:id",
    "DELETE FROM sd_job WHERE did=:did",
    SD_JOB_SELECT " WHERE id=:id",
    SD_JOB_SELECT " WHERE lpath=:lpath",
    SD_JOB_SELECT " WHERE did=:did AND cpath=:cpath",
    SD_JOB_SELECT " WHERE dl_done_ts IS NULL AND (disp_ts IS NULL OR disp_ts<:ts)",
    SD_JOB_SELECT " WHERE dl_done_ts IS NOT NULL AND cb_done_ts IS NULL AND (disp_ts IS NULL OR disp_ts<:ts)",
    SD_JOB_SELECT,
    SD_JOB_SELECT " WHERE did=:did",
    SD_JOB_SELECT " WHERE did=:did AND (dl_failed > 0 OR cb_failed > 0)",
    SD_JOB_SELECT " WHERE did=:did AND " SD_LPATH_PREFIX,
    SD_JOB_SELECT " WHERE did=:did AND (dl_failed > 0 OR cb_failed > 0) AND " SD_LPATH_PREFIX,
    "UPDATE sd_job SET dl_path=:dl_path WHERE id=:id",
    "UPDATE sd_job SET dl_rev=:dl_rev WHERE id=:id",
    "UPDATE sd_job SET disp_ts=:ts WHERE id=:id",
    "UPDATE sd_job SET dl_try_ts=:ts WHERE id=:id",
    "UPDATE sd_job SET dl_done_ts=:ts WHERE id=:id",
    "UPDATE sd_job SET cb_try_ts=:ts WHERE id=:id",
    "UPDATE sd_job SET cb_done_ts=:ts WHERE id=:id",
    "UPDATE delete_job SET disp_ts =:ts WHERE id=:id",
    "UPDATE delete_job SET del_try_ts =:ts WHERE id=:id",
    "UPDATE delete_job SET del_done_ts =:ts WHERE id=:id",
    "UPDATE sd_job SET dl_failed=dl_failed+1 WHERE id=:id",
    "UPDATE sd_job SET cb_failed=cb_failed+1 WHERE id=:id",
    "UPDATE delete_job SET del_failed=del_failed+1 WHERE id=:id",
    SD_DELETE_JOB_SELECT " WHERE cid=:compId",
    "DELETE FROM delete_job WHERE cid=:id",
    "INSERT INTO delete_job (cid, name, add_ts) VALUES (:cid, :name, :add_ts)",
    SD_DELETE_JOB_SELECT " WHERE del_done_ts IS NULL AND (disp_ts IS NULL OR disp_ts<:ts)",
    "SELECT COUNT(*) FROM sd_job WHERE feature=:feature AND (disp_ts IS NULL OR disp_ts<=:ts)",
    "SELECT COUNT(*) FROM sd_job WHERE feature=:feature AND (dl_failed > 0 OR cb_failed > 0) AND disp_ts>:ts",
    "SELECT COUNT(*) FROM delete_job WHERE disp_ts IS NULL OR disp_ts<=:ts",
    "SELECT COUNT(*) FROM delete_job WHERE del_failed > 0 AND disp_ts>:ts",
    "INSERT OR REPLACE INTO vistrel (comp_id, name, rev, orig_comp_id, origin_dev, identifier, title, album_name, "
    "file_type, file_size, date_time, lpath, previewurl) VALUES (:compId, :name, :rev, :origCompId, :originDev, "
    ":identifier, :title, :albumName, :fileType, :fileSize, :takenTime, :lpath, :previewurl)",
    SD_VISTREL_SELECT " WHERE name=:name",
    SD_VISTREL_SELECT " WHERE comp_id=:compId",
    "DELETE FROM vistrel WHERE comp_id=:compId",
    "UPDATE vistrel SET lpath=:lpath WHERE name=:name",
    SD_SHARED_FILES_SELECT " WHERE comp_id=? AND dataset_id=?",
    "INSERT OR REPLACE INTO shared_files (comp_id, name, dataset_id, feature, b_thumb_downloaded, recipient_list, "
    "revision, size, last_changed, create_date, update_device, rel_thumb_path, opaque_metadata) VALUES (?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "UPDATE shared_files SET b_thumb_downloaded=? WHERE comp_id=? AND feature=?",
    SD_SHARED_FILES_SELECT " WHERE comp_id=? AND feature=?",
    "DELETE FROM shared_files WHERE comp_id=? AND dataset_id=?",
    SD_JOB_SELECT " WHERE cid=? AND did=? LIMIT 1",
};
} // namespace photo_sync_down

namespace {
using namespace photo_sync_down;

const char* const kSchemaScript =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS sd_admin (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO sd_admin VALUES (1, 4);"
    "CREATE TABLE IF NOT EXISTS sd_version (did INTEGER PRIMARY KEY NOT NULL UNIQUE, version INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sd_job (id INTEGER PRIMARY KEY AUTOINCREMENT, did INTEGER NOT NULL, cpath TEXT NOT "
    "NULL, cid INTEGER NOT NULL, lpath TEXT NOT NULL, add_ts INTEGER NOT NULL, disp_ts INTEGER, dl_path TEXT, "
    "dl_try_ts INTEGER, dl_failed INTEGER DEFAULT 0, dl_done_ts INTEGER, dl_rev INTEGER, cb_try_ts INTEGER, cb_failed "
    "INTEGER DEFAULT 0, cb_done_ts INTEGER, feature INTEGER, UNIQUE (did, cpath));"
    // Every job added looks up the job of the same local file first: without
    // an index each look-up reads the whole queue, and a first sync of a
    // large library slows with every job it queues. Made on each open, so a
    // file of an earlier engine gains it too (and an earlier engine still
    // reads the file).
    "CREATE INDEX IF NOT EXISTS sd_job_lpath_index ON sd_job(lpath);"
    "CREATE TABLE IF NOT EXISTS delete_job (id INTEGER PRIMARY KEY AUTOINCREMENT, cid INTEGER NOT NULL, name TEXT, "
    "add_ts INTEGER NOT NULL, disp_ts INTEGER, del_try_ts INTEGER, del_failed INTEGER DEFAULT 0, del_done_ts INTEGER, "
    "UNIQUE (cid, name));"
    "CREATE TABLE IF NOT EXISTS vistrel (name TEXT PRIMARY KEY,comp_id INTEGER,rev INTEGER,orig_comp_id "
    "INTEGER,origin_dev INTEGER,identifier TEXT,title TEXT,album_name TEXT,file_type INTEGER,file_size "
    "INTEGER,date_time INTEGER,lpath TEXT,previewurl TEXT);"
    "CREATE INDEX IF NOT EXISTS vistrel_index ON vistrel(title);"
    "CREATE TABLE IF NOT EXISTS shared_files (comp_id INTEGER PRIMARY KEY,name TEXT NOT NULL,dataset_id INTEGER NOT "
    "NULL,feature INTEGER NOT NULL,b_thumb_downloaded INTEGER NOT NULL,recipient_list TEXT NOT NULL,revision INTEGER "
    "NOT NULL,size INTEGER NOT NULL,last_changed INTEGER,create_date INTEGER,update_device INTEGER,opaque_metadata "
    "TEXT,rel_thumb_path TEXT);"
    "COMMIT;";

constexpr uint64_t kSchemaVersion = 4;
// Shared with the statements of the backup-stream item and shared-files
// tables.
constexpr int kSlotCount = 58;
static_assert(kSlotsUsed <= kSlotCount);

SyncDownJob readJob(sqlite3_stmt* s)
{
    SyncDownJob job;
    job.id = PhotoJobDb_ColumnU64(s, 0);
    job.did = PhotoJobDb_ColumnU64(s, 1);
    job.cpath = PhotoJobDb_ColumnText(s, 2);
    job.cid = PhotoJobDb_ColumnU64(s, 3);
    job.lpath = PhotoJobDb_ColumnText(s, 4);
    job.dl_path = PhotoJobDb_ColumnText(s, 5);
    job.dl_rev = PhotoJobDb_ColumnU64(s, 6);
    job.feature = PhotoJobDb_ColumnU64(s, 7);
    job.dl_failed = PhotoJobDb_ColumnU64(s, 8);
    return job;
}

} // namespace

bool isSqliteError(int rc)
{
    return rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE;
}

int mapSqliteErrorCode(int rc)
{
    return -rc;
}

SyncDownJobs::SyncDownJobs(const std::string& directory)
    : PhotoJobDb(directory, PhotoJobDbSchema{kSchemaScript, kSchemaVersion, kStatements, kSlotsUsed, kSlotCount})
{
}

int SyncDownJobs::migrate(uint64_t version)
{
    if (version == 0 || version > kSchemaVersion) {
        LOG_ERROR("Unhandled schema version: %llu", static_cast<unsigned long long>(version));
        return CCD_ERROR_NOT_IMPLEMENTED;
    }
    // Each step stores the version it reaches, so an open that fails in a
    // later step resumes there on the next open.
    int rv = 0;
    if (version == 1) {
        // Every job of a version-1 file was a low-resolution download.
        rv = migrationStep("Failed to migrate schema from v1 to v2: %d, %s", [&](std::string& msg) {
            int rc = dbUtil_addColumn(handle(), "sd_job", "feature", DB_UTIL_COLUMN_INTEGER, 0, "", msg);
            if (rc == SQLITE_OK) {
                rc = exec("UPDATE sd_job SET feature=60;UPDATE sd_admin SET value=2 WHERE id=1", msg);
            }
            return rc;
        });
    }
    if (rv == 0 && version <= 2) {
        rv = migrationStep("Failed to migrate schema from v2 to v3: %d, %s",
                           [&](std::string& msg) { return exec("UPDATE sd_admin SET value=3 WHERE id=1", msg); });
    }
    if (rv == 0 && version <= 3) {
        rv = migrationStep("Failed to migrate schema from v3 to v4: %d, %s", [&](std::string& msg) {
            int rc = dbUtil_addColumn(handle(), "vistrel", "previewurl", DB_UTIL_COLUMN_TEXT, 1, "('')", msg);
            if (rc != SQLITE_OK) {
                LOG_ERROR("AddColumn(vistrel,previewurl):%d, %s", rc, msg.c_str());
                return rc;
            }
            return exec("UPDATE sd_admin SET value=4 WHERE id=1", msg);
        });
    }
    if (rv != 0) {
        LOG_ERROR("Failed to migrate sync down DB from v%llu to v4: %d", static_cast<unsigned long long>(version), rv);
    }
    return rv;
}

int SyncDownJobs::findJob(int slot, std::initializer_list<Param> params, SyncDownJob& job)
{
    return readFirst(slot, params, [&](sqlite3_stmt* s) {
        job = readJob(s);
        return 0;
    });
}

int SyncDownJobs::findDeleteJob(int slot, std::initializer_list<Param> params, DeleteJob& job)
{
    return readFirst(slot, params, [&](sqlite3_stmt* s) {
        job.id = PhotoJobDb_ColumnU64(s, 0);
        job.cid = PhotoJobDb_ColumnU64(s, 1);
        job.name = PhotoJobDb_ColumnText(s, 2);
        job.add_ts = PhotoJobDb_ColumnU64(s, 3);
        job.disp_ts = PhotoJobDb_ColumnU64(s, 4);
        job.del_try_ts = PhotoJobDb_ColumnU64(s, 5);
        job.del_failed = PhotoJobDb_ColumnU64(s, 6);
        job.del_done_ts = PhotoJobDb_ColumnU64(s, 7);
        return 0;
    });
}

void SyncDownJobs::deleteTmpFile(const SyncDownJob& job)
{
    if (job.dl_path.empty()) {
        return;
    }
    const std::string path = tmpFilePath(job.dl_path);
    if (inBatch()) {
        deleteFileOnceStored(path);
        return;
    }
    int rv = deleteFile(path);
    if (rv != 0) {
        LOG_INFO("Failed to delete tmp file(%s): %d. Typically successfully moved to destination", path.c_str(), rv);
    }
}

int SyncDownJobs::Check()
{
    Lock lock(*this);
    int rv = openRecreatingDamaged();
    if (rv != 0) {
        return rv;
    }
    // A job whose copy-back was done, kept by an engine ended before its
    // removal, would never be offered again and show as pending for good:
    // its file is in place, so it goes.
    std::string msg;
    int rc = exec("DELETE FROM sd_job WHERE cb_done_ts IS NOT NULL", msg);
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to remove copied jobs: %d, %s", rc, msg.c_str());
    }
    std::set<std::string> named;
    rv = visit(kVisitJobs, {}, [&](sqlite3_stmt* s) {
        SyncDownJob job = readJob(s);
        if (!job.dl_path.empty()) {
            named.insert(tmpFilePath(job.dl_path));
        }
        return 0;
    });
    if (rv == 0) {
        sweepTmp(named);
        sweepOnDemandLeftovers();
    }
    return rv;
}

void SyncDownJobs::sweepOnDemandLeftovers()
{
    // A request's download file is its cache file's name + "." + a number +
    // ".tmp", renamed into the cache file once whole.
    auto leftover = [](const std::string& name) {
        const std::string suffix = ".tmp";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            return false;
        }
        const size_t end = name.size() - suffix.size();
        const size_t dot = name.rfind('.', end - 1);
        if (dot == std::string::npos || dot == 0 || dot + 1 == end) {
            return false;
        }
        for (size_t i = dot + 1; i < end; i++) {
            if (name[i] < '0' || name[i] > '9') {
                return false;
            }
        }
        return true;
    };
    sweepFolder(directory() + "tmp/DoDCache/", leftover, "on-demand download file an ended engine left");
}

int SyncDownJobs::SetDatasetVersion(uint64_t did, uint64_t version)
{
    return updateJob(kSetDatasetVersion, {Param::U64(did), Param::U64(version)});
}

int SyncDownJobs::GetDatasetVersion(uint64_t did, uint64_t& version)
{
    Lock lock(*this);
    int rv = openDB();
    int64_t value = 0;
    if (rv == 0) {
        rv = readValue(kGetDatasetVersion, {Param::U64(did)}, value);
    }
    if (rv == 0) {
        version = static_cast<uint64_t>(value);
    }
    return rv;
}

int SyncDownJobs::AddJob(uint64_t did, const std::string& cpath, uint64_t cid, const std::string& lpath,
                         uint64_t feature, uint64_t rev, uint64_t& jobid)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    rv = beginTransaction();
    if (rv != 0) {
        return rv;
    }
    // The job of the same local file and the job of the same cloud file
    // (its download folder may have changed) both give way.
    std::vector<SyncDownJob> replaced;
    SyncDownJob found;
    rv = findJob(kFindJobByLpath, {Param::Text(lpath)}, found);
    if (rv == 0) {
        replaced.push_back(found);
        rv = write(kRemoveJob, {Param::U64(found.id)});
    } else if (rv == CCD_ERROR_NOT_FOUND) {
        rv = 0;
    }
    if (rv == 0) {
        rv = findJob(kFindJobByDidCpath, {Param::U64(did), Param::Text(cpath)}, found);
        if (rv == 0) {
            replaced.push_back(found);
            rv = write(kRemoveJob, {Param::U64(found.id)});
        } else if (rv == CCD_ERROR_NOT_FOUND) {
            rv = 0;
        }
    }
    if (rv == 0) {
        const uint64_t addTs = VPLTime_GetWallClockTime();
        rv = write(kAddJob, {Param::U64(did), Param::Text(cpath), Param::U64(cid), Param::Text(lpath),
                             Param::U64(addTs), Param::U64(feature), Param::U64(rev)});
        if (rv == 0) {
            jobid = lastInsertId();
        }
    }
    if (rv == 0) {
        rv = commitTransaction();
    }
    if (rv != 0) {
        rollbackTransaction();
        return rv;
    }
    // Only once no row names them any more.
    for (const SyncDownJob& job : replaced) {
        deleteTmpFile(job);
    }
    return 0;
}

int SyncDownJobs::RemoveJob(uint64_t jobid)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    SyncDownJob job;
    rv = findJob(kFindJobById, {Param::U64(jobid)}, job);
    if (rv == CCD_ERROR_NOT_FOUND) {
        return 0;
    }
    if (rv == 0) {
        rv = write(kRemoveJob, {Param::U64(jobid)});
    }
    if (rv == 0) {
        deleteTmpFile(job);
    }
    return rv;
}

int SyncDownJobs::RemoveJobsByDatasetId(uint64_t did)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    std::vector<SyncDownJob> jobs;
    rv = visit(kVisitJobsByDid, {Param::U64(did)}, [&](sqlite3_stmt* s) {
        jobs.push_back(readJob(s));
        return 0;
    });
    if (rv == 0) {
        rv = write(kRemoveJobsByDid, {Param::U64(did)});
    }
    if (rv == 0) {
        for (const SyncDownJob& job : jobs) {
            deleteTmpFile(job);
        }
    }
    return rv;
}

int SyncDownJobs::GetNextDownloadJob(uint64_t ts, SyncDownJob& job)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : findJob(kFindJobDownloadNotDoneNoRecentDispatch, {Param::U64(ts)}, job);
}

int SyncDownJobs::GetNextCopybackJob(uint64_t ts, SyncDownJob& job)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : findJob(kFindJobCopybackNotDoneNoRecentDispatch, {Param::U64(ts)}, job);
}

int SyncDownJobs::updateJob(int slot, std::initializer_list<Param> params)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : updateOne(slot, params);
}

int SyncDownJobs::stampJob(int slot, uint64_t id)
{
    return updateJob(slot, {Param::U64(VPLTime_GetWallClockTime()), Param::U64(id)});
}

int SyncDownJobs::SetJobDownloadPath(uint64_t jobid, const std::string& dl_path)
{
    return updateJob(kSetJobDownloadPath, {Param::Text(dl_path), Param::U64(jobid)});
}

int SyncDownJobs::SetJobDownloadedRevision(uint64_t jobid, uint64_t rev)
{
    return updateJob(kSetJobDownloadedRevision, {Param::U64(rev), Param::U64(jobid)});
}

int SyncDownJobs::TimestampJobDispatch(uint64_t jobid, uint64_t ts)
{
    return updateJob(kSetJobDispatchTime, {Param::U64(ts), Param::U64(jobid)});
}

int SyncDownJobs::TimestampJobTryDownload(uint64_t jobid)
{
    return stampJob(kSetJobTryDownloadTime, jobid);
}

int SyncDownJobs::TimestampJobDoneDownload(uint64_t jobid)
{
    return stampJob(kSetJobDoneDownloadTime, jobid);
}

int SyncDownJobs::TimestampJobTryCopyback(uint64_t jobid)
{
    return stampJob(kSetJobTryCopybackTime, jobid);
}

int SyncDownJobs::TimestampJobDoneCopyback(uint64_t jobid)
{
    return stampJob(kSetJobDoneCopybackTime, jobid);
}

int SyncDownJobs::ReportJobDownloadFailed(uint64_t jobid)
{
    return updateJob(kIncJobDownloadFailedCount, {Param::U64(jobid)});
}

int SyncDownJobs::ReportJobCopybackFailed(uint64_t jobid)
{
    return updateJob(kIncJobCopybackFailedCount, {Param::U64(jobid)});
}

int SyncDownJobs::GetJobCountByFeature(uint64_t feature, uint64_t ts, uint32_t& jobCount, uint32_t& failedJobCount)
{
    return countJobs(kJobCount, kFailedJobCount, {Param::U64(feature), Param::U64(ts)}, jobCount, failedJobCount);
}

int SyncDownJobs::QueryStatus(uint64_t did, const std::string& path, ccd::FeatureSyncStateSummary& summary)
{
    static const StatusSlots kSlots = {kVisitJobsByDid, kVisitFailedJobsByDid, kVisitJobsByDidPrefix,
                                       kVisitFailedJobsByDidPrefix, "visitJobsByDatasetIdLocalpathPrefix"};
    int state = 3;
    int rv = queryState(kSlots, did, path, state);
    summary.set_status(ccd::FeatureSyncStateType_t(state));
    return rv;
}

int SyncDownJobs::AddDeleteJob(uint64_t cid, const std::string& name, uint64_t add_ts, uint64_t& id)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    DeleteJob queued;
    rv = findDeleteJob(kFindJobDelete, {Param::U64(cid)}, queued);
    if (rv == 0) {
        LOG_WARN("Item:%llu (%s) is already in delete list.", static_cast<unsigned long long>(queued.cid),
                 queued.name.c_str());
        return 0;
    }
    if (rv != CCD_ERROR_NOT_FOUND) {
        return rv;
    }
    rv = beginTransaction();
    if (rv == 0) {
        rv = write(kAddDeleteJob, {Param::U64(cid), Param::Text(name), Param::U64(add_ts)});
        if (rv == 0) {
            id = lastInsertId();
            rv = commitTransaction();
        }
        if (rv != 0) {
            rollbackTransaction();
        }
    }
    return rv;
}

int SyncDownJobs::GetNextDeleteJob(uint64_t ts, DeleteJob& job)
{
    Lock lock(*this);
    int rv = openDB();
    return rv != 0 ? rv : findDeleteJob(kFindJobDeleteNotDoneNoRecentDispatch, {Param::U64(ts)}, job);
}

int SyncDownJobs::TimestampJobDeleteDispatch(uint64_t id)
{
    return stampJob(kSetJobDeleteDispatchTime, id);
}

int SyncDownJobs::TimestampJobDeleteTry(uint64_t id)
{
    return stampJob(kSetJobDeleteTryTime, id);
}

int SyncDownJobs::TimestampJobDeleteDone(uint64_t id)
{
    return stampJob(kSetJobDeleteDoneTime, id);
}

int SyncDownJobs::ReportJobDeleteFailed(uint64_t id)
{
    return updateJob(kIncJobDeleteFailedCount, {Param::U64(id)});
}

int SyncDownJobs::RemoveJobDelete(uint64_t cid)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return rv;
    }
    DeleteJob queued;
    rv = findDeleteJob(kFindJobDelete, {Param::U64(cid)}, queued);
    if (rv == CCD_ERROR_NOT_FOUND) {
        return 0;
    }
    return rv != 0 ? rv : write(kRemoveJobDelete, {Param::U64(cid)});
}

int SyncDownJobs::GetDeleteJobCount(uint64_t ts, uint32_t& jobCount, uint32_t& failedJobCount)
{
    return countJobs(kDeleteJobCount, kFailedDeleteJobCount, {Param::U64(ts)}, jobCount, failedJobCount);
}

int SyncDownJobs::getJobByCompIdAndDatasetId(uint64_t compId, uint64_t datasetId, SyncDownJob& job)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv == 0) {
        rv = findJob(kJobByCidDid, {Param::U64(compId), Param::U64(datasetId)}, job);
    }
    return rv == CCD_ERROR_NOT_FOUND ? CCD_ERROR_NO_SHARED_FILE : rv;
}
