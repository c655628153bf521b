// The upload queue of the camera-roll backup: one row per picture waiting to
// be uploaded into a dataset, and the temporary copies of pictures the
// caller asked to copy before queuing ("tmp/" below the directory). One
// database serves the installation. Every operation holds the queue's mutex
// and opens the database on first use; results are 0 or a negative engine
// code (a failing SQLite code negated).
#pragma once

#include <cstdint>
#include <string>

#include "ccdi_rpc.pb.h"
#include "photo_job_db.h"

struct SyncUpJob {
    uint64_t id = 0;
    std::string opath; // the picture in its source folder
    std::string spath; // what the upload reads: opath, or "tmp/<copy>"
    bool is_tmp = false;
    uint64_t ctime = 0; // seconds, as the caller gave them
    uint64_t mtime = 0;
    uint64_t did = 0;
    std::string cpath; // path inside the dataset
    uint64_t feature = 0;
};

class SyncUpJobs : public PhotoJobDb {
public:
    // directory ends in "/"; the database is its "db".
    explicit SyncUpJobs(const std::string& directory);
    ~SyncUpJobs() override = default;

    // Opens the database and deletes the temporary copies no job names.
    int Check();
    // Queues a picture in one transaction; with is_tmp a copy is made first
    // and is on disk before the row naming it commits. A queued job of the
    // same (did, cpath) is replaced when it comes from the same opath (and,
    // when it holds a copy, the copy has opath's bytes); otherwise the result
    // is -14164 and the queue stays as it was.
    int AddJob(const std::string& opath, bool is_tmp, uint64_t ctime, uint64_t mtime, uint64_t did,
               const std::string& cpath, uint64_t feature, uint64_t& jobid);
    // Whether a queued job uploads a picture of `size` bytes handed over
    // from opath (the job's copy, or opath itself, holds that many).
    int HasJobFrom(const std::string& opath, uint64_t size, bool& held);
    // The removals delete the rows, then their temporary copies. An id
    // without a row is success.
    int RemoveJob(uint64_t jobid);
    int RemoveJobsByDatasetId(uint64_t did);
    // opath starting with prefix, compared byte for byte.
    int RemoveJobsByDatasetIdLocalPathPrefix(uint64_t did, const std::string& prefix);
    int RemoveAllJobs();
    // The oldest job never dispatched or last dispatched before ts; -14174
    // when there is none.
    int GetNextJob(uint64_t ts, SyncUpJob& job);
    int TimestampJobDispatch(uint64_t jobid, uint64_t ts);
    // Moves the job to another place in its dataset and makes it due again
    // (not dispatched). -14164 when another job holds that place, -14174
    // when the job is gone.
    int RenameJob(uint64_t jobid, const std::string& cpath);
    int ReportJobUploadFailed(uint64_t jobid);
    // jobCount: jobs of the feature not dispatched after ts; failedJobCount:
    // those that failed at least once and were dispatched after ts.
    int GetJobCountByFeature(uint64_t feature, uint64_t ts, uint32_t& jobCount, uint32_t& failedJobCount);
    // State 1 (no job), 2 (jobs) or 3 (a job failed, or the query did) of
    // the dataset's jobs below path ("" for all).
    int QueryStatus(uint64_t did, const std::string& path, ccd::FeatureSyncStateSummary& summary);
    void getTmpFilePath(const std::string& spath, std::string& path) const { path = tmpFilePath(spath); }
    // After RemoveAllJobs at a stop with purging: the file goes at the close.
    void SetPurgeOnClose();

private:
    int migrate(uint64_t version) override;
    // Opens the database and begins a write transaction; the mutex held.
    int beginWrite();
    int findJob(int slot, std::initializer_list<Param> params, SyncUpJob& job);
    // Rows of the visit's slot, their copies deleted after the delete.
    int removeVisited(int visitSlot, std::initializer_list<Param> visitParams, int deleteSlot,
                      std::initializer_list<Param> deleteParams);
    int makeTmpCopy(const std::string& opath, std::string& spath);
    void deleteTmpFile(const SyncUpJob& job);
};
