// The sync-down's persistent work list: one row per cloud document to fetch
// and copy to its local place (sd_job), and per dataset the version up to
// which the cloud's change list has been read (sd_version). Every public
// operation holds the store's mutex for its whole run and opens the
// connection on first use; rows outlive the engine and the process, so a
// job left in any state is taken up again by the next engine.
#pragma once

#include <cstdint>
#include <string>

#include "clouddoc_db.h"
#include "vpl_th.h"

struct DocSyncDownJob {
    uint64_t id = 0;
    uint64_t did = 0;
    std::string docname;
    uint64_t compid = 0;
    std::string lpath;   // local destination of the document
    std::string dl_path; // download file relative to the root; empty when none
    uint64_t dl_rev = 0; // revision downloaded; 0 when none
};

class DocSyncDownJobs {
public:
    // root ends in "/" and holds the download files ("tmp/sd_<id>"); the
    // database is the file at dbPath.
    DocSyncDownJobs(const std::string& root, const std::string& dbPath);
    ~DocSyncDownJobs();
    DocSyncDownJobs(const DocSyncDownJobs&) = delete;
    DocSyncDownJobs& operator=(const DocSyncDownJobs&) = delete;

    // Results: 0, -14174 (no such row), -14131 (an update changed more than
    // one row), or a SQLite code negated.
    int Check();
    int setDatasetVersion(uint64_t did, uint64_t version);
    int getDatasetVersion(uint64_t did, uint64_t& version);
    int removeAllDatasetVersions();
    // Replaces any job with the same local path (its download file goes
    // too), all in one transaction: a failed replacement keeps the old job.
    int addJob(uint64_t did, const std::string& docname, uint64_t compid, const std::string& lpath, uint64_t& jobId);
    // 0 also when there is no such job.
    int removeJob(uint64_t jobId);
    int removeAllJobs();
    // The first job not yet downloaded (or downloaded and not yet copied
    // back) that was not taken up at or after time.
    int findJobDownloadNotDoneNoRecentDispatch(uint64_t time, DocSyncDownJob& job);
    int findJobCopybackNotDoneNoRecentDispatch(uint64_t time, DocSyncDownJob& job);
    int setJobDownloadPath(uint64_t jobId, const std::string& path);
    int setJobDownloadedRevision(uint64_t jobId, uint64_t revision);
    int setJobDispatchTime(uint64_t jobId, uint64_t time);
    int setJobTryDownloadTime(uint64_t jobId);
    int setJobDoneDownloadTime(uint64_t jobId);
    int setJobTryCopybackTime(uint64_t jobId);
    int setJobDoneCopybackTime(uint64_t jobId);
    int incJobDownloadFailedCount(uint64_t jobId);
    int incJobCopybackFailedCount(uint64_t jobId);

    // Calls visitor with every job: 0 goes on, 1 stops with 0, anything else
    // stops and becomes the result.
    typedef int (*Visitor)(const DocSyncDownJob& job, void* ctx);
    int visitJobs(Visitor visitor, void* ctx);

    const std::string& root() const { return root_; }

private:
    class Locked;
    int openDB();
    void closeDB();
    int findJob(const char* sql, uint64_t id, const std::string* lpath, DocSyncDownJob& job);
    int findFirst(const char* sql, uint64_t time, DocSyncDownJob& job);
    // Runs a write of one job's row, binding the given value (if any) before
    // the job's id.
    int changeJob(const char* what, const char* sql, uint64_t jobId);
    int changeJob(const char* what, const char* sql, const std::string& text, uint64_t jobId);
    int changeJob(const char* what, const char* sql, uint64_t value, uint64_t jobId);
    int visitJobsLocked(Visitor visitor, void* ctx);
    int removeJobLocked(uint64_t jobId);
    static int deleteTmpFile(const DocSyncDownJob& job, void* root);

    std::string root_;
    std::string dbPath_;
    CloudDocDb db_;
    VPLMutex__t mutex_;
};
