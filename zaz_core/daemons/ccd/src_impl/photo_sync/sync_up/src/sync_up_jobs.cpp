/*
 * Keeps the upload queue as rows of su_job in SQLite and the private copies of pictures below
 * "tmp/" in step with those rows. AddJob puts a row in, GetNextJob hands one out,
 * TimestampJobDispatch takes it out of the current pass, and RenameJob or the removals move it or
 * end it. The queue's mutex is taken first and the database opened next, before a statement is run
 * by its slot number. A copy is written before the row that names it commits and deleted after
 * that row is gone, so an interruption leaves at most a file no row names, which Check sweeps.
 */
#include "sync_up_jobs.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "ccd_error.h"
#include "db_utils.h"
#include "file_utils.h"
#include "log.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

// The column order is fixed by readJob, which reads by index 0 to 8; a new column goes at the end
// here and gets its own index there.
#define SU_JOB_SELECT "SELECT id,opath,spath,is_tmp,ctime,mtime,did,cpath,feature FROM su_job"
// A prefix is compared as text, never as a pattern: a folder name may hold
// "*", "?" or "[".
#define SU_OPATH_PREFIX "substr(opath,1,length(:prefix))=:prefix"

// Indexes into kStatements. A new slot goes before kSlotsUsed and its text to the same position in
// the table: a missing text leaves a null entry at the end, and two swapped ones compile
// unnoticed.
enum Slot {
    kAddJob = kPhotoJobDbFirstOwnSlot,
    kRemoveJob,
    kRemoveJobsByDid,
    kRemoveJobsByDidPrefix,
    kRemoveAllJobs,
    kFindJobById,
    kFindJobByDidCpath,
    kFindJobNotDoneNoRecentDispatch,
    kVisitJobs,
    kVisitJobsByDid,
    kVisitFailedJobsByDid,
    kVisitJobsByDidPrefix,
    kVisitFailedJobsByDidPrefix,
    kSetJobDispatchTime,
    kIncJobUploadFailedCount,
    kJobCount,
    kFailedJobCount,
    kRenameJob,
    kVisitJobsByOpath,
    kSlotsUsed
};

// The first four texts come ahead of this queue's own slots. Parameter lists carry no names, so
// each list follows the order in which the names first appear in its text; a name used twice, as
// :prefix is, counts once.
const char* const kStatements[kSlotsUsed] = {
    "SELECT value FROM su_admin WHERE id=:id",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT INTO su_job (opath, spath, is_tmp, ctime, mtime, did, cpath, add_ts, feature) VALUES (:opath, :spath, "
    ":is_tmp, :ctime, :mtime, :did, :cpath, :add_ts, :feature)",
    "DELETE FROM su_job WHERE id=:id",
    "DELETE FROM su_job WHERE did=:did",
    "DELETE FROM su_job WHERE did=:did AND " SU_OPATH_PREFIX,
    "DELETE FROM su_job",
    SU_JOB_SELECT " WHERE id=:id",
    SU_JOB_SELECT " WHERE did=:did AND cpath=:cpath",
    SU_JOB_SELECT " WHERE ul_done_ts IS NULL AND (disp_ts IS NULL OR disp_ts<:ts)",
    SU_JOB_SELECT,
    SU_JOB_SELECT " WHERE did=:did",
    SU_JOB_SELECT " WHERE did=:did AND ul_failed > 0",
    SU_JOB_SELECT " WHERE did=:did AND " SU_OPATH_PREFIX,
    SU_JOB_SELECT " WHERE did=:did AND ul_failed > 0 AND " SU_OPATH_PREFIX,
    "UPDATE su_job SET disp_ts=:ts WHERE id=:id",
    "UPDATE su_job SET ul_failed=ul_failed+1 WHERE id=:id",
    "SELECT COUNT(*) FROM su_job WHERE feature=:feature AND (disp_ts IS NULL OR disp_ts<=:ts)",
    "SELECT COUNT(*) FROM su_job WHERE feature=:feature AND (ul_failed > 0) AND disp_ts>:ts",
    "UPDATE su_job SET cpath=:cpath, disp_ts=NULL WHERE id=:id",
    SU_JOB_SELECT " WHERE opath=:opath",
};

// The script takes the write lock at once: a deferred BEGIN that reads and
// then writes fails at once, without waiting, when another connection wrote
// in between.
const char* const kSchemaScript =
    "BEGIN IMMEDIATE;CREATE TABLE IF NOT EXISTS su_admin (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO su_admin VALUES (1, 2);CREATE TABLE IF NOT EXISTS su_job (id INTEGER PRIMARY KEY "
    "AUTOINCREMENT, opath TEXT NOT NULL, spath TEXT NOT NULL, is_tmp INTEGER NOT NULL, ctime INTEGER, mtime INTEGER, "
    "did INTEGER NOT NULL, cpath TEXT NOT NULL, add_ts INTEGER NOT NULL, disp_ts INTEGER, ul_try_ts INTEGER, ul_failed "
    "INTEGER DEFAULT 0, ul_done_ts INTEGER, feature INTEGER, UNIQUE (did, cpath));COMMIT;";

// Equals the 2 that kSchemaScript inserts. INSERT OR IGNORE leaves an existing version row alone,
// so a database of version 1 still says 1 after the script has run.
constexpr uint64_t kSchemaVersion = 2;
constexpr int kSlotCount = 25;
// Stops the build when added statements outgrow the count handed to the base class.
static_assert(kSlotsUsed <= kSlotCount);

constexpr uint64_t kFeatureVistrelUpload = 40;
constexpr size_t kCopyBlock = 64 * 1024;

// The copies' names: process-wide, taken and advanced under a queue's mutex.
std::atomic<uint64_t> s_copyCounter{0};

// Fits statements built on SU_JOB_SELECT and no others, since the columns are taken by position.
SyncUpJob readJob(sqlite3_stmt* s)
{
    SyncUpJob job;
    job.id = PhotoJobDb_ColumnU64(s, 0);
    job.opath = PhotoJobDb_ColumnText(s, 1);
    job.spath = PhotoJobDb_ColumnText(s, 2);
    job.is_tmp = sqlite3_column_int64(s, 3) == 1;
    job.ctime = PhotoJobDb_ColumnU64(s, 4);
    job.mtime = PhotoJobDb_ColumnU64(s, 5);
    job.did = PhotoJobDb_ColumnU64(s, 6);
    job.cpath = PhotoJobDb_ColumnText(s, 7);
    job.feature = PhotoJobDb_ColumnU64(s, 8);
    return job;
}

// Passes the code through unchanged. Not found is an ordinary answer, such as a queue with nothing
// due, and stays out of the log.
int logDbError(int rv)
{
    if (rv != 0 && rv != CCD_ERROR_NOT_FOUND) {
        LOG_ERROR("db error:%d", rv);
    }
    return rv;
}

// Closes a file handle on every path.
struct FileCloser {
    // The destructor closes whatever is held here, so code that closes the handle itself must put
    // the invalid handle in its place.
    VPLFile_handle_t fd;
    ~FileCloser()
    {
        if (VPLFile_IsValidHandle(fd)) {
            VPLFile_Close(fd);
        }
    }
};

// Reads until the buffer is full or the file ends; the bytes read, or a
// negative code.
ssize_t readFull(VPLFile_handle_t fd, char* buffer, size_t size)
{
    // A read may return less than asked for before the end of the file. differentBytes compares
    // block against block, so without this loop a short read of one file would look like a
    // difference.
    size_t have = 0;
    while (have < size) {
        ssize_t got = VPLFile_Read(fd, buffer + have, size - have);
        if (got < 0) {
            return got;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

// Whether both files can be read and their bytes differ.
bool differentBytes(const std::string& a, const std::string& b)
{
    VPLFS_stat__t sa;
    VPLFS_stat__t sb;
    // False also stands for "cannot tell". AddJob then lets the new job replace the queued one, so
    // a queued copy that has vanished does not block its picture from being queued again.
    if (VPLFS_Stat(a.c_str(), &sa) != 0 || VPLFS_Stat(b.c_str(), &sb) != 0) {
        return false;
    }
    if (sa.size != sb.size) {
        return true;
    }
    FileCloser fa{VPLFile_Open(a.c_str(), VPLFILE_OPENFLAG_READONLY, 0)};
    FileCloser fb{VPLFile_Open(b.c_str(), VPLFILE_OPENFLAG_READONLY, 0)};
    std::unique_ptr<char[]> ba(new (std::nothrow) char[kCopyBlock]);
    std::unique_ptr<char[]> bb(new (std::nothrow) char[kCopyBlock]);
    if (!VPLFile_IsValidHandle(fa.fd) || !VPLFile_IsValidHandle(fb.fd) || !ba || !bb) {
        return false;
    }
    for (;;) {
        const ssize_t ga = readFull(fa.fd, ba.get(), kCopyBlock);
        const ssize_t gb = readFull(fb.fd, bb.get(), kCopyBlock);
        // Has to come before the comparison: a negative count cast to size_t would become a huge
        // length.
        if (ga < 0 || gb < 0) {
            return false;
        }
        if (ga != gb || memcmp(ba.get(), bb.get(), static_cast<size_t>(ga)) != 0) {
            return true;
        }
        // Both files ended together without a difference. Two equal files of 70000 bytes take
        // three rounds: 65536, 4464 and 0 bytes.
        if (ga == 0) {
            return false;
        }
    }
}

// Makes a new entry of dir durable.
void syncDirectory(const std::string& dir)
{
    // Best effort: a folder that cannot be opened or synced is not reported, and the copy still
    // counts as made.
    FileCloser d{VPLFile_Open(dir.c_str(), VPLFILE_OPENFLAG_READONLY, 0)};
    if (VPLFile_IsValidHandle(d.fd)) {
        VPLFile_Sync(d.fd);
    }
}

} // namespace

SyncUpJobs::SyncUpJobs(const std::string& directory)
    : PhotoJobDb(directory, PhotoJobDbSchema{kSchemaScript, kSchemaVersion, kStatements, kSlotsUsed, kSlotCount})
{
}

void SyncUpJobs::SetPurgeOnClose()
{
    Lock lock(*this);
    purgeOnClose_ = true;
}

// Past the two checks the version is taken to be 1 without a test, so the caller must not pass the
// current version 2.
int SyncUpJobs::migrate(uint64_t version)
{
    if (version > kSchemaVersion) {
        LOG_ERROR("Unknown schema version %llu", static_cast<unsigned long long>(version));
        return CCD_ERROR_NOT_IMPLEMENTED;
    }
    if (version == 0) {
        LOG_ERROR("Unhandled schema version: %llu", static_cast<unsigned long long>(version));
        return CCD_ERROR_NOT_IMPLEMENTED;
    }
    // Version 1: every queued job was a backup-stream upload.
    int rv = migrationStep("Failed to migrate schema from v1 to v2: %d, %s", [&](std::string& msg) {
        // The column must exist before the update can fill it. The version row is raised last, so
        // a failure on the way leaves the database marked as version 1.
        int rc = dbUtil_addColumn(handle(), "su_job", "feature", DB_UTIL_COLUMN_INTEGER, 0, "", msg);
        if (rc == SQLITE_OK) {
            rc = exec("UPDATE su_job SET feature=40;UPDATE su_admin SET value=2 WHERE id=1", msg);
        }
        return rc;
    });
    // The update text holds 40 as a literal; changing the constant alone fails to compile here.
    static_assert(kFeatureVistrelUpload == 40);
    if (rv != 0) {
        LOG_ERROR("Failed to migrate sync up DB from v1 to v2: %d", rv);
    }
    return rv;
}

// job is written only when a row is found; otherwise it keeps what the caller had in it.
int SyncUpJobs::findJob(int slot, std::initializer_list<Param> params, SyncUpJob& job)
{
    return readFirst(slot, params, [&](sqlite3_stmt* s) {
        job = readJob(s);
        return 0;
    });
}

void SyncUpJobs::deleteTmpFile(const SyncUpJob& job)
{
    // Without a copy, spath is the user's own picture, which the queue must not delete.
    if (!job.is_tmp) {
        return;
    }
    const std::string path = tmpFilePath(job.spath);
    int rv = deleteFile(path);
    // The row is already gone by now, so a failure is only logged; the leftover file is one that
    // Check sweeps later.
    if (rv != 0) {
        LOG_WARN("Failed to delete tmp file %s: %d, Continuing traversal", path.c_str(), rv);
    }
}

// The mutex is held from the listing through the sweep. Otherwise a copy that AddJob has just
// written, with its row not yet committed, would look like a leftover and be deleted.
int SyncUpJobs::Check()
{
    Lock lock(*this);
    int rv = openDB();
    if (rv == 0) {
        std::set<std::string> named;
        rv = visit(kVisitJobs, {}, [&](sqlite3_stmt* s) {
            SyncUpJob job = readJob(s);
            if (job.is_tmp) {
                named.insert(tmpFilePath(job.spath));
            }
            return 0;
        });
        // After a failed visit the set may be incomplete, and sweeping by it would delete copies
        // that queued jobs still need.
        if (rv == 0) {
            sweepTmp(named);
        }
    }
    return logDbError(rv);
}

int SyncUpJobs::makeTmpCopy(const std::string& opath, std::string& spath)
{
    FileCloser in{VPLFile_Open(opath.c_str(), VPLFILE_OPENFLAG_READONLY, 0)};
    if (!VPLFile_IsValidHandle(in.fd)) {
        LOG_ERROR("Failed to open %s for read", opath.c_str());
        // An invalid handle carries the error code, which becomes the result.
        return static_cast<int>(in.fd);
    }
    // The counter starts at 0 in each process and the clock tells the runs apart; within a run the
    // counter separates copies made at the same clock reading, as in "tmp/5000-3" and
    // "tmp/5000-4". The row stores this relative form, and tmpFilePath adds the directory.
    const uint64_t n = s_copyCounter.fetch_add(1);
    spath = "tmp/" + std::to_string(VPLTime_GetWallClockTime()) + "-" + std::to_string(n);
    const std::string path = tmpFilePath(spath);
    int rv = Util_CreatePathEx(path.c_str(), 0, 1);
    if (rv != 0) {
        LOG_ERROR("Failed to create directory for %s", path.c_str());
        return rv;
    }
    FileCloser out{VPLFile_Open(
        path.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, 0600)};
    if (!VPLFile_IsValidHandle(out.fd)) {
        LOG_ERROR("Failed to open %s for write:%d", path.c_str(), static_cast<int>(out.fd));
        return static_cast<int>(out.fd);
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
    if (!buffer) {
        rv = CCD_ERROR_NOMEM;
    }
    while (rv == 0) {
        ssize_t got = VPLFile_Read(in.fd, buffer.get(), kCopyBlock);
        // Zero is the end of the picture and leaves rv at 0, which is success; a negative count
        // becomes the result.
        if (got <= 0) {
            rv = static_cast<int>(got);
            break;
        }
        // A short write is not continued: it counts as a failure, and the partial copy is deleted
        // below.
        ssize_t put = VPLFile_Write(out.fd, buffer.get(), static_cast<size_t>(got));
        if (put < 0) {
            rv = static_cast<int>(put);
        } else if (put != got) {
            LOG_ERROR("Failed to make copy of %s", opath.c_str());
            rv = CCD_ERROR_WRITE_FILE;
        }
    }
    // The copy is on disk before the row that names it commits.
    if (rv == 0) {
        rv = VPLFile_Sync(out.fd);
    }
    if (rv == 0) {
        // Syncing the file covers its bytes, while its name is an entry of the folder and needs a
        // sync of its own.
        syncDirectory(directory() + "tmp/");
    } else {
        VPLFile_Close(out.fd);
        // Keeps the destructor of out from closing the same handle a second time, when its number
        // may already belong to another file.
        out.fd = VPLFILE_INVALID_HANDLE;
        deleteFile(path);
    }
    return rv;
}

// Logs its own failure, so callers return the code as it is. After 0 the caller has an open
// transaction and must commit it or roll it back.
int SyncUpJobs::beginWrite()
{
    int rv = openDB();
    if (rv == 0) {
        rv = beginTransaction();
    }
    return logDbError(rv);
}

// Lookup, removal of the old row, copy and insert share one transaction, which stays open while
// the picture is copied. A replaced job comes back as a new row with a new id, no dispatch time
// and no failures. With "d/a.jpg" queued from "/x/a.jpg", adding it from "/y/a.jpg" is refused,
// while adding it from "/x/a.jpg" again replaces it. jobid is meaningful only when the result is
// 0.
int SyncUpJobs::AddJob(const std::string& opath, bool is_tmp, uint64_t ctime, uint64_t mtime, uint64_t did,
                       const std::string& cpath, uint64_t feature, uint64_t& jobid)
{
    Lock lock(*this);
    int rv = beginWrite();
    if (rv != 0) {
        return rv;
    }
    SyncUpJob replaced;
    bool replacing = false;
    std::string spath = opath;
    bool copied = false;

    rv = findJob(kFindJobByDidCpath, {Param::U64(did), Param::Text(cpath)}, replaced);
    if (rv == 0) {
        // A queued private copy is the picture as it was sent: a sender that
        // writes each picture to one file of its name, sends it and deletes
        // it, sends a second picture of that name from the same path, and
        // taking the place would drop the first one unsent. The same bytes
        // sent again are the same picture and take their place back.
        if (replaced.opath != opath || (replaced.is_tmp && differentBytes(tmpFilePath(replaced.spath), opath))) {
            // Another picture already has this place in the dataset.
            LOG_INFO("Job %llu already uploads %s to %s", static_cast<unsigned long long>(replaced.id),
                     replaced.opath.c_str(), cpath.c_str());
            rv = CCD_ERROR_ALREADY_PRESENT;
        } else {
            // The old row has to go before the insert because (did, cpath) is unique; a rollback
            // brings it back.
            replacing = true;
            rv = write(kRemoveJob, {Param::U64(replaced.id)});
        }
    } else if (rv == CCD_ERROR_NOT_FOUND) {
        rv = 0;
    }
    // Comes after the lookup, so a refused picture is never copied.
    if (rv == 0 && is_tmp) {
        rv = makeTmpCopy(opath, spath);
        // Set only on success, because makeTmpCopy removes its own partial file when it fails.
        copied = rv == 0;
    }
    if (rv == 0) {
        const uint64_t addTs = VPLTime_GetWallClockTime();
        rv = write(kAddJob,
                   {Param::Text(opath), Param::Text(spath), Param::Int(is_tmp ? 1 : 0), Param::U64(ctime),
                    Param::U64(mtime), Param::U64(did), Param::Text(cpath), Param::U64(addTs), Param::U64(feature)});
        if (rv == 0) {
            jobid = lastInsertId();
        }
    }
    if (rv == 0) {
        rv = commitTransaction();
    }
    // Reached by a failed commit as well. The rollback comes first, so no row names the new copy
    // when it is deleted.
    if (rv != 0) {
        rollbackTransaction();
        if (copied) {
            deleteFile(tmpFilePath(spath));
        }
        return rv == CCD_ERROR_ALREADY_PRESENT ? rv : logDbError(rv);
    }
    // Only once no row names it any more.
    if (replacing) {
        deleteTmpFile(replaced);
    }
    return 0;
}

// Measures the file the upload will read, not the picture as it is now: with a queued copy of 3000
// bytes and a source since grown to 4000, asking for 3000 finds it and asking for 4000 does not.
// One source may be queued for several places, so its rows are all looked at and one match is
// enough. A file that cannot be examined does not count.
int SyncUpJobs::HasJobFrom(const std::string& opath, uint64_t size, bool& held)
{
    held = false;
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return logDbError(rv);
    }
    rv = visit(kVisitJobsByOpath, {Param::Text(opath)}, [&](sqlite3_stmt* s) {
        const SyncUpJob job = readJob(s);
        VPLFS_stat__t st;
        const std::string read = job.is_tmp ? tmpFilePath(job.spath) : job.spath;
        if (VPLFS_Stat(read.c_str(), &st) == 0 && (uint64_t)st.size == size) {
            held = true;
        }
        return 0;
    });
    return logDbError(rv);
}

int SyncUpJobs::RemoveJob(uint64_t jobid)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return logDbError(rv);
    }
    SyncUpJob job;
    // The row is read before it is deleted, since it alone tells which copy belongs to the job.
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
    return logDbError(rv);
}

// Both slots must select the same rows. If the visit covered more than the delete, jobs still
// queued would lose their copies; if it covered less, copies would stay behind. Holding the mutex
// throughout keeps AddJob from putting a row between the two steps.
int SyncUpJobs::removeVisited(int visitSlot, std::initializer_list<Param> visitParams, int deleteSlot,
                              std::initializer_list<Param> deleteParams)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv != 0) {
        return logDbError(rv);
    }
    std::vector<SyncUpJob> copies;
    rv = visit(visitSlot, visitParams, [&](sqlite3_stmt* s) {
        SyncUpJob job = readJob(s);
        if (job.is_tmp) {
            copies.push_back(std::move(job));
        }
        return 0;
    });
    if (rv == 0) {
        rv = write(deleteSlot, deleteParams);
    }
    // When the delete fails the rows still stand, so their copies must stay too.
    if (rv == 0) {
        for (const SyncUpJob& job : copies) {
            deleteTmpFile(job);
        }
    }
    return logDbError(rv);
}

int SyncUpJobs::RemoveJobsByDatasetId(uint64_t did)
{
    return removeVisited(kVisitJobsByDid, {Param::U64(did)}, kRemoveJobsByDid, {Param::U64(did)});
}

// The prefix knows no folder borders: "/x/a" also takes in "/x/ab/1.jpg", while "/x/a/" keeps to
// that folder.
int SyncUpJobs::RemoveJobsByDatasetIdLocalPathPrefix(uint64_t did, const std::string& prefix)
{
    return removeVisited(kVisitJobsByDidPrefix, {Param::U64(did), Param::Text(prefix)}, kRemoveJobsByDidPrefix,
                         {Param::U64(did), Param::Text(prefix)});
}

int SyncUpJobs::RemoveAllJobs()
{
    return removeVisited(kVisitJobs, {}, kRemoveAllJobs, {});
}

// Does not mark the job. Until TimestampJobDispatch stamps it with a time of ts or later, the same
// call can return it again. With ts 100, jobs never dispatched or stamped 99 are due, and one
// stamped 100 is not.
int SyncUpJobs::GetNextJob(uint64_t ts, SyncUpJob& job)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv == 0) {
        rv = findJob(kFindJobNotDoneNoRecentDispatch, {Param::U64(ts)}, job);
    }
    return logDbError(rv);
}

int SyncUpJobs::TimestampJobDispatch(uint64_t jobid, uint64_t ts)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv == 0) {
        // Time first, id second, as in the statement; both are plain numbers, so a swap would
        // compile.
        rv = updateOne(kSetJobDispatchTime, {Param::U64(ts), Param::U64(jobid)});
    }
    return logDbError(rv);
}

// The place is looked up in the same transaction as the update, so a taken one gives its own
// result instead of a failed uniqueness constraint, and the caller can try another name. The
// failure count is left as it is.
int SyncUpJobs::RenameJob(uint64_t jobid, const std::string& cpath)
{
    Lock lock(*this);
    int rv = beginWrite();
    if (rv != 0) {
        return rv;
    }
    SyncUpJob job;
    rv = findJob(kFindJobById, {Param::U64(jobid)}, job);
    SyncUpJob holder;
    if (rv == 0) {
        rv = findJob(kFindJobByDidCpath, {Param::U64(job.did), Param::Text(cpath)}, holder);
        if (rv == 0) {
            // A job that already holds the place may "move" there: the update then only clears its
            // dispatch time and makes it due again.
            rv = holder.id == jobid ? 0 : CCD_ERROR_ALREADY_PRESENT;
        } else if (rv == CCD_ERROR_NOT_FOUND) {
            rv = 0;
        }
    }
    if (rv == 0) {
        rv = updateOne(kRenameJob, {Param::Text(cpath), Param::U64(jobid)});
    }
    if (rv == 0) {
        rv = commitTransaction();
    }
    if (rv != 0) {
        rollbackTransaction();
        return rv == CCD_ERROR_ALREADY_PRESENT ? rv : logDbError(rv);
    }
    return 0;
}

// Raises the count and leaves the dispatch time alone, so the job becomes due again only for a ts
// later than its last dispatch.
int SyncUpJobs::ReportJobUploadFailed(uint64_t jobid)
{
    Lock lock(*this);
    int rv = openDB();
    if (rv == 0) {
        rv = updateOne(kIncJobUploadFailedCount, {Param::U64(jobid)});
    }
    return logDbError(rv);
}

// With ts 100, a job never dispatched and one stamped 90 go into jobCount, while a job that failed
// and is stamped 150 goes into failedJobCount.
int SyncUpJobs::GetJobCountByFeature(uint64_t feature, uint64_t ts, uint32_t& jobCount, uint32_t& failedJobCount)
{
    return countJobs(kJobCount, kFailedJobCount, {Param::U64(feature), Param::U64(ts)}, jobCount, failedJobCount);
}

int SyncUpJobs::QueryStatus(uint64_t did, const std::string& path, ccd::FeatureSyncStateSummary& summary)
{
    static const StatusSlots kSlots = {kVisitJobsByDid, kVisitFailedJobsByDid, kVisitJobsByDidPrefix,
                                       kVisitFailedJobsByDidPrefix, "visitJobsByDatasetIdOpathPrefix"};
    // Starts as the failed state, so a query that ends before setting it still reports a failure;
    // the summary is filled in whatever the result.
    int state = 3;
    int rv = queryState(kSlots, did, path, state);
    summary.set_status(ccd::FeatureSyncStateType_t(state));
    return rv;
}
