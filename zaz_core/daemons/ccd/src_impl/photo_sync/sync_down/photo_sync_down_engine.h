// The photo download engine of one signed-in user: a dispatcher thread that
// examines the datasets whose content changed, and the single job steps it
// runs (download into "tmp/", then copy back to the job's local place).
//
// The engine is shared between the process's slot (photo_sync.h's SyncDown_*
// functions) and its dispatcher thread: whichever lets go last frees it, so
// no caller ever reaches a freed engine, whether the dispatcher ended on a
// stop or on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ccdi_rpc.pb.h"
#include "engine_dispatcher.h"
#include "photo_sync_down_jobs.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_wake.h"

class HttpStream;
class VPLHttp2;

// The first download folder of one backup-stream file type and its limits
// (0 is no limit).
struct VistrelDownloadDir {
    std::string dir;
    bool followDeletes = false; // local copies follow deletions in the cloud
    uint32_t maxFiles = 0;
    uint32_t maxSize = 0;
    uint32_t preserveFreeDiskPercentage = 0;
    uint64_t preserveFreeDiskSize = 0;
};

// One element of a dataset's change list.
struct VistrelChange {
    bool isDeleted = false;
    std::string name;
    uint64_t compId = 0;
};

// What a backup-stream component name says of its photo: prefix, album
// name, "/", title. A name without two "/" gives empty texts and time 0.
struct VistrelNameParts {
    std::string albumName;
    std::string title;
    uint64_t takenTime = 0; // the title's digits, e.g. 20130102112233
};
VistrelNameParts VistrelDown_ParseName(const std::string& name);

// The storage service's answer for a file that is gone.
constexpr int kSyncDownFileGone = -35350;

class SyncDown : public EngineDispatcher<SyncDown> {
public:
    // syncDownDir ends in "/": the job database and "tmp/" live there.
    explicit SyncDown(const std::string& syncDownDir);
    ~SyncDown();
    SyncDown(const SyncDown&) = delete;
    SyncDown& operator=(const SyncDown&) = delete;

    int Start(uint64_t userId);
    int Stop(int purge);
    int NotifyDatasetContentChange(uint64_t datasetId, bool overrideAnsCheck);
    int RemoveJobsByDatasetId(uint64_t datasetId);
    int QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& path,
                    ccd::FeatureSyncStateSummary& summary);
    int QueryStatus(uint64_t userId, int feature, ccd::FeatureSyncStateSummary& summary);
    // job is not stored: its dl_path names the cache file (relative, below
    // "tmp/"); lpath receives the complete cache file, or "" on failure.
    int DownloadOnDemand(SyncDownJob& job, HttpStream* stream);
    int UpdateSharedFilesItemByCompId(uint64_t compId, uint64_t datasetId, uint64_t size);
    // The dispatcher has ended (on request or on its own).
    bool Ended();
    uint64_t UserId();
    bool VistrelRecheckNeeded() const { return vistrelRecheckNeeded_; }
    SyncDownJobs* Jobs() { return jobs_.get(); }
    const std::string& SyncDownDir() const { return syncDownDir_; }

    // ---- single job steps (the dispatcher's work cycle) -----------------------
    int getJobDownloadReady(uint64_t cutoff, SyncDownJob& job);
    int getJobCopybackReady(uint64_t cutoff, SyncDownJob& job);
    int tryDownload(SyncDownJob& job);
    int tryCopyback(const SyncDownJob& job);
    // A ready copy-back that an engine ended between its rename and the
    // job's removal: its download file is gone and its file is in place
    // (at the size the item table gives it, when it gives one). Such a job
    // is completed without another copy.
    bool copiedBeforeEnd(const SyncDownJob& job);
    int completeCopiedJob(const SyncDownJob& job);
    int downloadRevision(SyncDownJob& job, uint64_t revision, HttpStream* stream);
    int downloadPreview(SyncDownJob& job, uint64_t revision, uint64_t feature);
    // 1 when a failed download is worth another try, 0 when the file is
    // known to be gone.
    int checkIfValidDatasetAndComponent(const SyncDownJob& job);
    static void getTmpFilePath(const std::string& relative, const std::string& directory, std::string& out);

    int setSyncFeatureState(int feature, int state, const uint32_t& pending, const uint32_t& failed,
                            bool onlyIfChanged);
    int getDatasetInfo(uint64_t datasetId, bool& isVistrel, bool& isSbm, bool& isSwm);
    bool GetIndexSyncDownEnabled();

    // ---- change detection and local deletes (built with their own module) ----
    int getChanges(uint64_t datasetId, uint64_t version);
    int applyChanges();
    int applyDeletions(uint64_t userId, uint64_t vistrelDatasetId);
    int AddSyncDownJobs(uint64_t datasetId, int fileType);
    // Queues the deletion of one photo's downloaded copies (full and low
    // resolution): the photo of compId, or with compId 0 the only photo of
    // the title (-14101 when the title names more than one).
    int DeleteLocalPhoto(const std::string& title, uint64_t compId = 0);

    // ---- folder limits --------------------------------------------------------
    // fileType 0 full resolution, 1 low resolution, 2 thumbnail; -14174 when
    // the type has no folder, -14106 without a user.
    int getVistrelDownloadDir(int fileType, VistrelDownloadDir& out);
    // Removes from the backup-stream download folders the temporary files
    // of copies that an ended engine left beside their targets.
    void sweepLeftTemporaries();
    // Applies the limits of the download folder holding each touched
    // directory; empties the map.
    void enforceVistrelThresh(std::map<std::string, int>& touched);

    // ---- change detection ----------------------------------------------------
    // The latest revision of a backup-stream file: 0; 1 when the file is gone
    // or its metadata malformed; else the storage service's error.
    int getLatestMetadata(const std::string& name, uint64_t compId, uint64_t datasetId, uint64_t& originDevice,
                          uint64_t& revision, uint64_t& size, std::string& downloadUrl, std::string& previewUri);
    int getSwmDownloadDir(std::string& dir);
    int getSbmDownloadDir(std::string& dir);
    // Removes a shared file's jobs, local file and row. Always 0.
    int handleSwmAndSbmDelete(uint64_t compId, uint64_t datasetId, uint64_t feature, const std::string& localPath);

private:
    // State 2 with jobs pending, else 3 with jobs failed, else 1.
    static int stateFromCounts(uint32_t pending, uint32_t failed)
    {
        return pending > 0 ? 2 : (failed > 0 ? 3 : 1);
    }
    struct ChangeScan;
    struct VistrelPlan;
    // A backup-stream page in two steps: first what each change needs from
    // outside the store (folders, the metadata read from the cloud), then
    // the store's rows and jobs. The elements' results: 0 to go on, else the
    // error that ends the change detection.
    void planVistrelChange(uint64_t datasetId, VistrelPlan& plan, std::set<std::string>& named);
    int applyVistrelChange(uint64_t datasetId, const VistrelPlan& plan, ChangeScan& scan);
    int handleVistrelDeletion(const VistrelChange& change, ChangeScan& scan);
    int handleSharedChange(uint64_t datasetId, bool isSwm, const VistrelChange& change, ChangeScan& scan);
    // The dataset is examined again after the retry interval (or the next
    // notification): its change list could not be read or applied whole.
    void examineLater(uint64_t datasetId);
    bool stopping();
    void dispatcherThreadMain();
    void cancelTransfersLocked();
    // Runs transfer with http registered under key (refused once stopped).
    int runRegistered(uint64_t key, VPLHttp2* http, const std::function<int()>& transfer);
    // The job's local place lies inside the folder its feature writes to.
    bool localPathAllowed(const SyncDownJob& job);
    void dropJob(const SyncDownJob& job, int reason);

    const std::string syncDownDir_;
    const std::string tmpDir_;
    uint64_t userId_ = 0;
    uint64_t cycleStartTime_ = 0;
    std::unique_ptr<SyncDownJobs> jobs_;
    bool ended_ = false;
    bool overrideAnsCheck_ = false;
    // The queue's front could not be examined (no connection, no override):
    // the dispatcher waits for a notification or its interval before it
    // looks again, and the dataset stays queued meanwhile.
    bool heldBack_ = false;
    bool wokeByTimeout_ = false;
    std::map<int, int> featureStates_;
    std::set<uint64_t> queuedDatasetIds_;
    std::deque<uint64_t> datasetQueue_;
    std::map<uint64_t, VPLHttp2*> inFlightTransfers_;
    // Set by the dispatcher, read by the call interface's threads.
    std::atomic<bool> vistrelRecheckNeeded_{true};
    // The first cycle of this engine sweeps the download folders.
    bool temporariesSwept_ = false;
};

// Deletes the oldest downloaded files of the folder tree until it holds at
// most maxFiles files and maxSize bytes (0: no limit). Only files that
// isDownload accepts are deleted; the others count towards the limits.
// Nothing is looked at when all four values are 0. 0, or the last error met.
int VistrelDown_RemoveOldPhotosOverLimits(const std::string& folder, uint64_t maxFiles, uint64_t maxSize,
                                          uint32_t preserveFreeDiskPercentage, uint64_t preserveFreeDiskSize,
                                          const std::function<bool(const std::string& path)>& isDownload);
// True when a comes before b in the deletion order: names of the form
// "YYYYMMDD_hhmmss[_n].ext" first, newest first; the last is deleted first.
bool compareVistrelFileNames(const std::string& a, const std::string& b);

// ---- for tests ---------------------------------------------------------------

// The running engine (null when none).
std::shared_ptr<SyncDown> SyncDown_Instance(void);
// Called by the dispatcher at the end of each cycle with the dataset it
// examined (0 for none). Null removes it.
void SyncDown_SetCycleHook(std::function<void(uint64_t datasetId)> hook);
// Returns once no dispatcher runs.
void SyncDown_WaitForDispatchers(void);
// The on-demand cache file of an item, relative to the sync-down folder;
// false for a name whose last component cannot be a file name.
bool SyncDown_FormDoDCachePath(uint64_t datasetId, uint64_t compId, uint64_t fileType, const std::string& name,
                               std::string& relative);
// The layout of an earlier version: oldDir's database moves to newDir
// (both end without "/"). Only when newDir does not exist.
void SyncDown_MigrateLayout(const std::string& oldDir, const std::string& newDir);
