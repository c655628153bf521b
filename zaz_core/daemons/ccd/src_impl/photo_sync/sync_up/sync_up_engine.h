// The upload engine of the camera-roll backup: one dispatcher thread per
// signed-in user that uploads the queued pictures into the backup-stream
// dataset one at a time, retries failed uploads in later passes with a
// growing pause, drops uploads that can never succeed, records each uploaded
// picture in the download engine's backup-stream item table and reports the
// state of the camera-roll upload feature as engine events.
//
// The engine is shared between the process's slot (the SyncUp_* functions)
// and its dispatcher: whichever lets go last frees it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ccdi_rpc.pb.h"
#include "engine_dispatcher.h"
#include "sync_up_jobs.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_wake.h"

class VPLHttp2;

// The camera-roll upload feature.
constexpr int kSyncUpFeatureVistrel = 40;

class SyncUp : public EngineDispatcher<SyncUp> {
public:
    // syncUpDir ends in "/": the job database and "tmp/" live there.
    explicit SyncUp(const std::string& syncUpDir);
    ~SyncUp();
    SyncUp(const SyncUp&) = delete;
    SyncUp& operator=(const SyncUp&) = delete;

    int Start(uint64_t userId);
    int Stop(int purge);
    int NotifyConnectionChange(bool overrideAnsCheck);
    int AddJob(const std::string& localPath, int makeCopy, uint64_t ctime, uint64_t mtime, uint64_t datasetId,
               const std::string& componentPath, uint64_t feature);
    int RemoveJobsByDatasetId(uint64_t datasetId);
    int HasJobFrom(const std::string& localPath, uint64_t size, bool& held);
    int RemoveJobsByDatasetIdLocalPathPrefix(uint64_t datasetId, const std::string& prefix);
    int QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& path,
                    ccd::FeatureSyncStateSummary& summary);
    int QueryStatus(uint64_t userId, int feature, ccd::FeatureSyncStateSummary& summary);

    // One upload and its bookkeeping: 0 when the job is gone (uploaded or
    // dropped), 2 when it moved to a free name and is due again, else the
    // retryable code. An upload refused for good while the dataset holds
    // its name is either this picture, gone up before without its answer
    // (done), or another picture of the same name (moved to the first free
    // "<stem>_<n>.<ext>").
    int tryUpload(const SyncUpJob& job);
    // Enters the uploaded picture into the backup-stream item table from the
    // service's reply; -1 when the reply lacks a member.
    int add2VistrelDB(const std::string& sourcePath, const std::string& reply);
    int setSyncFeatureState(int feature, int state, uint32_t jobCount, uint32_t failedJobCount, bool onlyIfChanged);

private:
    void dispatcherThreadMain();
    // Sleeps the pause after a pass (mutex held, released meanwhile), woken
    // by any request since wakeSeen; false when the dispatcher must end.
    bool sleepAfterPass(bool allClear, int& attempt, uint64_t wakeSeen);
    // Jobs wait while no pass can fetch them: a state of "nothing
    // outstanding" becomes "work outstanding" with their count.
    void reportWaitingJobs();
    // Whether the dataset holds place: 0 free, 1 this job's picture (the
    // record this engine posts for it), 2 another file; a negative code
    // when the service cannot tell. answer: the record.
    int holderOf(uint64_t user, const SyncUpJob& job, const std::string& place, uint64_t size,
                 std::string& answer);
    // After an upload refused for good: 0 when the picture is in the
    // dataset (at place, reply its record), 2 when the job moved to a free
    // place, 1 to drop it, or a retryable code.
    int placeRefusedUpload(const SyncUpJob& job, const std::string& path, uint64_t user, std::string& place,
                           std::string& reply);
    int addItem(const std::string& sourcePath, const std::string& reply, const std::string* name);

    bool overrideAnsCheck_ = false;
    const std::string syncUpDir_;
    uint64_t userId_ = 0;
    uint64_t passStartTime_ = 0;
    std::unique_ptr<SyncUpJobs> jobs_;
    std::map<int, int> featureStates_;
    std::map<uint64_t, VPLHttp2*> inFlightTransfers_;
};

// The pause after a pass in seconds: the retry interval after a clean pass
// (attempt becomes 0), else base x 2^(n-1) with n the attempt count capped
// at maxAttempts (attempt becomes n).
uint64_t SyncUp_PauseSec(bool allClear, int& attempt, int retryInterval, int maxAttempts, int baseSec);

// Names tried for a picture whose place another file holds.
constexpr int kSyncUpMaxNameSuffix = 10000;
// "<stem>_<n>.<ext>" of a component path (the suffix after the last "." of
// its last component; none: "_<n>" at the end).
std::string SyncUp_NumberedName(const std::string& cpath, int n);

// What an uploaded component's name tells: the album (between the first two
// "/"), the title (after the second) and the taken time read from a title of
// the form yyyymmdd_hhmmss (its digits with the ninth character left out).
void SyncUp_ParseComponentName(const std::string& name, std::string& album, std::string& title,
                               uint64_t& takenTime);

// ---- for tests ---------------------------------------------------------------

// The running engine (null when none).
std::shared_ptr<SyncUp> SyncUp_Instance(void);
// Returns once no dispatcher runs.
void SyncUp_WaitForDispatchers(void);
// Called by the dispatcher when it goes to sleep after a pass. Null removes it.
void SyncUp_SetSleepHook(std::function<void()> hook);
