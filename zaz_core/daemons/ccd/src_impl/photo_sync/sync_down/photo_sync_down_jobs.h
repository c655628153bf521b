// The photo download engine's store, one database per signed-in user: the
// download jobs (fetch a file into "tmp/", then copy it to its local place),
// the last-checked version of each dataset, the queue of cloud deletions,
// and the tables of the backup-stream items and of the shared files. Every
// operation holds the store's mutex and opens the database on first use;
// results are 0 or a negative engine code (a failing SQLite code negated).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "ccdi_rpc.pb.h"
#include "db_query_text.h"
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

// One row of the backup-stream item table.
struct VistrelItemRow {
    uint64_t compId = 0;
    std::string name; // component name in the backup-stream dataset
    uint64_t rev = 0;
    uint64_t origCompId = 0; // low resolution: its full-resolution comp id, 0 until linked
    uint64_t originDev = 0;
    std::string identifier; // local source path; set only for photos uploaded from here
    std::string title;
    std::string albumName;
    uint64_t fileType = 0; // 0 full resolution, 1 low resolution, 2 thumbnail
    uint64_t fileSize = 0;
    uint64_t takenTime = 0;
    std::string lpath;
    std::string previewurl;
};

// One answer of QueryVistrelItems, with the local HTTP service's URL.
struct VistrelItem {
    std::string albumName;
    std::string name;
    std::string identifier;
    std::string title;
    std::string compId; // decimal
    uint64_t dateTime = 0;
    uint64_t originDevice = 0;
    std::string fullResUrl;
    uint64_t fileSize = 0;
    std::string lowResUrl;
    std::string thumbUrl;
    std::string lpath;
    uint64_t fileType = 0;
    std::string origCompId; // decimal
    std::string url;
};

// One row of the shared-files table; an optional column's flag is true
// exactly when it holds a value.
struct SharedFilesItem {
    uint64_t compId = 0;
    std::string name;
    uint64_t datasetId = 0;
    uint64_t feature = 0; // 81 shared by me, 82 shared with me
    bool thumbDownloaded = false;
    std::string recipientList; // comma-separated
    uint64_t revision = 0;
    uint64_t size = 0;
    bool hasLastChanged = false;
    uint64_t lastChanged = 0;
    bool hasCreateDate = false;
    uint64_t createDate = 0;
    bool hasUpdateDevice = false;
    uint64_t updateDevice = 0;
    bool hasOpaqueMetadata = false;
    std::string opaqueMetadata;
    bool hasRelThumbPath = false;
    std::string relThumbPath;
};

// A condition over one table's columns ("?" for each value, the values to
// bind in order) and an order ("col [ASC|DESC], ..."), made only by the
// query-text parser or from the engine's own fixed texts.
using DbCondition = DbQueryCondition;
struct DbOrder {
    std::string sql;
};

// The local HTTP service's URL prefix ("http://127.0.0.1:<port>"); 0 or a
// negative code (-14159 when the service has no port).
using SyncDownUrlPrefixFn = int (*)(std::string& prefix);

// Copies source over destination as a whole (a temporary file beside it,
// fsynced and renamed into place): the destination is the old file or the
// complete copy, never a part. 0 or a negative code.
int copyFile(const std::string& source, const std::string& destination);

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
    // Deletes the download files in "tmp/" that no job names, the on-demand
    // ones an ended engine left in "tmp/DoDCache/", and the jobs whose
    // copy-back was done.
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

    // ---- backup-stream items ----------------------------------------------
    // Adds or replaces the row of that name in one transaction; a row the
    // upload engine added (identifier set) is kept and addedBySyncUp set.
    int AddVistrelItem(const VistrelItemRow& row, uint64_t& rowId, bool& addedBySyncUp);
    // -14174 when there is no row.
    int FindVistrelItem(const std::string& name, VistrelItemRow& row);
    int FindVistrelItemByCompId(uint64_t compId, VistrelItemRow& row);
    // Every row of the comp id; none is success.
    int RemoveVistrelItem(uint64_t compId);
    // Whether the backup stream holds a photo of `size` bytes that this
    // device's upload engine put there from the file at identifier.
    int HasVistrelItemFrom(const std::string& identifier, uint64_t size, bool& found);
    // The local paths of the downloaded backup-stream files (not empty).
    int ListVistrelLocalPaths(std::set<std::string>& paths);
    // The full- and low-resolution rows of one photo: with compId not 0 the
    // row of compId and the low-resolution rows linked to it, else the rows
    // of the title.
    int FindVistrelPhotoRows(const std::string& title, uint64_t compId, std::vector<VistrelItemRow>& rows);
    // 0 also when no row has the name.
    int UpdateLocalPath(const std::string& name, const std::string& lpath);
    // Links every low-resolution row still at orig_comp_id 0 to the row of
    // its full-resolution name; rows without one stay at 0.
    int MapFullLowResInDatabase();
    // Appends one record per matching row; the sequence is not cleared.
    int QueryVistrelItems(const DbCondition& condition, const DbOrder& order, std::vector<VistrelItem>& items);
    // The call interface's query: filter type 1 items, 2 albums; the texts
    // are parsed over the table's columns (-9007 when they do not parse).
    int QueryVistrelObjects(int filterType, const std::string& filter, const std::string& order,
                            google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects);
    int getVistrelItems(const DbCondition& condition, const DbOrder& order,
                        google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects);
    int getVistrelAlbums(const DbCondition& condition, const DbOrder& order,
                         google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects);

    // ---- shared files -----------------------------------------------------
    // -14921 when there is no row; -1 on a column of a wrong type.
    int sharedFilesItemGet(uint64_t datasetId, uint64_t compId, SharedFilesItem& item);
    // The whole row, replacing any row of the comp id.
    int sharedFilesItemAdd(const SharedFilesItem& item);
    int sharedFilesUpdateThumbDownloaded(uint64_t compId, uint64_t feature, bool downloaded);
    int sharedFilesEntryGetByCompId(uint64_t compId, uint64_t feature, uint64_t& revision, uint64_t& size,
                                    uint64_t& datasetId, std::string& name, bool& thumbDownloaded,
                                    std::string& relThumbPath);
    int sharedFilesEntryDelete(uint64_t compId, uint64_t datasetId);
    // The rows of the feature; search and sort are parsed over the table's
    // columns (-9007 when they do not parse).
    int querySharedFilesItems(uint64_t feature, const std::string& search, const std::string& sort,
                              google::protobuf::RepeatedPtrField<ccd::SharedFilesQueryObject>& objects);
    // -14921 when there is no job.
    int getJobByCompIdAndDatasetId(uint64_t compId, uint64_t datasetId, SyncDownJob& job);

    // Where the queries take their URL prefix from (the engine's local HTTP
    // service by default).
    void SetUrlPrefixSource(SyncDownUrlPrefixFn fn) { urlPrefix_ = fn; }

private:
    int addVistrelItem(const VistrelItemRow& row, uint64_t& rowId);
    int findVistrelItem(uint64_t compId, VistrelItemRow& row);
    int removeVistrelItem(uint64_t compId);
    int updateLocalPath(const std::string& name, const std::string& lpath);
    int urlPrefix(std::string& prefix) const;
    // Runs a composed query: prepares it, binds the condition, hands each
    // row to read (0 go on, else stop with it), finalizes.
    int runComposed(const std::string& sql, const DbCondition& condition, const RowFn& read);

    SyncDownUrlPrefixFn urlPrefix_ = nullptr;

    int migrate(uint64_t version) override;
    int findJob(int slot, std::initializer_list<Param> params, SyncDownJob& job);
    int findDeleteJob(int slot, std::initializer_list<Param> params, DeleteJob& job);
    // Locks, opens and runs one update of one row.
    int updateJob(int slot, std::initializer_list<Param> params);
    // Sets the slot's time column of one row to now.
    int stampJob(int slot, uint64_t id);
    void deleteTmpFile(const SyncDownJob& job);
    // Deletes the on-demand download files in "tmp/DoDCache/" that an ended
    // engine left before their rename.
    void sweepOnDemandLeftovers();
};
