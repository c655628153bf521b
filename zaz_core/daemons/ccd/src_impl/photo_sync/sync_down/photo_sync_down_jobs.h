// The photo download engine's store, one database per signed-in user: the
// download jobs (fetch a file into "tmp/", then copy it to its local place),
// the last-checked version of each dataset, the queue of cloud deletions,
// and the tables of the backup-stream items and of the shared files. Every
// operation holds the store's mutex and opens the database on first use;
// results are 0 or a negative engine code (a failing SQLite code negated).
#pragma once

#include <cstdint>
#include <string>

#include "ccdi_rpc.pb.h"
#include "photo_job_db.h"

struct SyncDownJob {
    uint64_t id = 0;
    uint64_t did = 0;
    std::string cpath; // path inside the dataset
    uint64_t cid = 0;
    std::string lpath;   // local destination
    std::string dl_path; // download file relative to the directory; "" when none
    uint64_t dl_rev = 0;
    uint64_t feature = 0;
    uint64_t dl_failed = 0;
};

struct DeleteJob {
    uint64_t id = 0;
    uint64_t cid = 0;
    std::string name;
    uint64_t add_ts = 0;
    uint64_t disp_ts = 0;
    uint64_t del_try_ts = 0;
    uint64_t del_failed = 0;
    uint64_t del_done_ts = 0;
};

// True for any SQLite result but OK, ROW and DONE.
bool isSqliteError(int rc);
// The engine's negative form of a SQLite result.
int mapSqliteErrorCode(int rc);

class SyncDownJobs : public PhotoJobDb {
public:
    // directory ends in "/"; the database is its "db".
    explicit SyncDownJobs(const std::string& directory);
    ~SyncDownJobs() override = default;

    // Opens the database; a damaged file is replaced by a new, empty one.
    // Deletes the download files in "tmp/" that no job names.
    int Check();

    int SetDatasetVersion(uint64_t did, uint64_t version);
    int GetDatasetVersion(uint64_t did, uint64_t& version);

    // Queues a download in one transaction, replacing a queued job of the
    // same (did, cpath) and one of the same lpath; their download files go
    // once the new job has committed.
    int AddJob(uint64_t did, const std::string& cpath, uint64_t cid, const std::string& lpath, uint64_t feature,
               uint64_t rev, uint64_t& jobid);
    // Rows first, then their download files. An id without a row is success.
    int RemoveJob(uint64_t jobid);
    int RemoveJobsByDatasetId(uint64_t did);
    // The oldest job of the stage not dispatched at or after ts; -14174 when
    // there is none.
    int GetNextDownloadJob(uint64_t ts, SyncDownJob& job);
    int GetNextCopybackJob(uint64_t ts, SyncDownJob& job);
    // Updates of one job: -14174 when no row has the id.
    int SetJobDownloadPath(uint64_t jobid, const std::string& dl_path);
    int SetJobDownloadedRevision(uint64_t jobid, uint64_t rev);
    int TimestampJobDispatch(uint64_t jobid, uint64_t ts);
    int TimestampJobTryDownload(uint64_t jobid);
    int TimestampJobDoneDownload(uint64_t jobid);
    int TimestampJobTryCopyback(uint64_t jobid);
    int TimestampJobDoneCopyback(uint64_t jobid);
    int ReportJobDownloadFailed(uint64_t jobid);
    int ReportJobCopybackFailed(uint64_t jobid);
    // jobCount: jobs of the feature not dispatched after ts; failedJobCount:
    // those dispatched after ts whose download or copy-back failed. Both 0
    // after any failure.
    int GetJobCountByFeature(uint64_t feature, uint64_t ts, uint32_t& jobCount, uint32_t& failedJobCount);
    // State 1, 2 or 3 of the dataset's jobs whose lpath is below path ("" for
    // all); 3 when the query fails.
    int QueryStatus(uint64_t did, const std::string& path, ccd::FeatureSyncStateSummary& summary);

    // One queued deletion per component: a second for the same cid is
    // success and adds nothing.
    int AddDeleteJob(uint64_t cid, const std::string& name, uint64_t add_ts, uint64_t& id);
    int GetNextDeleteJob(uint64_t ts, DeleteJob& job);
    int TimestampJobDeleteDispatch(uint64_t id);
    int TimestampJobDeleteTry(uint64_t id);
    int TimestampJobDeleteDone(uint64_t id);
    int ReportJobDeleteFailed(uint64_t id);
    // Every delete job of the component; none is success.
    int RemoveJobDelete(uint64_t cid);
    int GetDeleteJobCount(uint64_t ts, uint32_t& jobCount, uint32_t& failedJobCount);

private:
    int migrate(uint64_t version) override;
    int findJob(int slot, std::initializer_list<Param> params, SyncDownJob& job);
    int findDeleteJob(int slot, std::initializer_list<Param> params, DeleteJob& job);
    // Locks, opens and runs one update of one row.
    int updateJob(int slot, std::initializer_list<Param> params);
    // Sets the slot's time column of one row to now.
    int stampJob(int slot, uint64_t id);
    void deleteTmpFile(const SyncDownJob& job);
};
