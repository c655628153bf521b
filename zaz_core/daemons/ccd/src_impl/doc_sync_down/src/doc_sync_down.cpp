/*
 * Brings documents changed in the cloud down into a user's local documents folder. One engine at a
 * time sits in a process-wide slot, and the free functions start, stop and notify it through that
 * slot. The engine's dispatcher thread waits for a changed dataset or a timeout, reads the
 * dataset's change list page by page into a stored job per file, then works through the jobs:
 * download to a temporary file, move into place, drop the job, post an event. Jobs and last-read
 * versions live in the job store, so unfinished work is picked up by a later pass. The slot mutex
 * is taken before an engine's mutex, and the engine's mutex is let go during network and job work.
 */
#include <fcntl.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "EventManagerPb.h"
#include "VcsTransaction.h"
#include "ado_docpondra.h"
#include "ans_connection.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi_rpc.pb.h"
#include "clouddoc_mgr.h"
#include "config.h"
#include "doc_sync_down_engine.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "http_request.h"
#include "log.h"
#include "rudiz_vs_directory_service_types.pb.h"
#include "vcs_proxy.h"
#include "vcs_s3.h"
#include "virtual_device.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace {

using Json = nlohmann::json;

// A storage answer as the service's readers take it: a byte that is not
// UTF-8 inside a string reads as U+FFFD instead of failing the answer.
Json parseAnswer(const std::string& answer)
{
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which callers must test before reading any member.
    return Json::parse(Util_ReplaceInvalidUtf8(answer), nullptr, false);
}

// Network and database work on the dispatcher: the engine's floor for such
// threads.
constexpr int kChangesPageSize = 500;
// Used when the configured interval is zero or negative.
constexpr int kDefaultRetryIntervalSec = 900;

// The process's engine slot, and the count of dispatchers still running
// (a stopped engine's dispatcher finishes its step after the slot let go of
// it; a new start waits for it so that two never work on one user's files).
// Never destroyed: a dispatcher may still run while the process exits.
struct Globals {
    // The mutex has to be initialised before the first SlotLock, and building it here ties that to
    // the first call of globals().
    Globals() { VPLMutex_Init(&slotMutex); }
    VPLMutex__t slotMutex;
    std::shared_ptr<DocSyncDown> engine;
    // The engine the slot held last, while its dispatcher may still run.
    std::weak_ptr<DocSyncDown> previous;
    DispatcherCount dispatchers;
    // Guards passHook alone, so a dispatcher reporting a pass does not need the slot, which a
    // start or stop may be holding.
    std::mutex hookMutex;
    std::function<void(int)> passHook;
};

// The function-local static makes the first call build the object exactly once, even when several
// threads arrive together.
Globals& globals()
{
    static Globals* g = new Globals();
    return *g;
}

// Holds the slot for a scope. Code that needs both locks takes this one first and the engine's
// mutex second; the dispatcher holds its engine's mutex and must therefore not reach for the slot.
class SlotLock {
public:
    SlotLock() { VPLMutex_Lock(&globals().slotMutex); }
    ~SlotLock() { VPLMutex_Unlock(&globals().slotMutex); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
};

// Holds one engine's mutex for a scope. The dispatcher unlocks and relocks the same mutex by hand
// inside such a scope, so it must hold it again on each way out, because the destructor unlocks
// once more.
class EngineLock {
public:
    explicit EngineLock(VPLMutex__t& mutex) : mutex_(mutex) { VPLMutex_Lock(&mutex_); }
    ~EngineLock() { VPLMutex_Unlock(&mutex_); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

private:
    VPLMutex__t& mutex_;
};

// Must not be called with an engine's mutex held: a dispatcher needs that mutex to finish, and
// both threads would wait forever.
void waitForDispatchers()
{
    globals().dispatchers.WaitNone(-1);
}

uint64_t wallClock()
{
    return (uint64_t)VPLTime_GetWallClockTime();
}

// Accepts whole numbers from zero up, so that the get<uint64_t>() that follows cannot wrap a
// negative value. 5 passes; -1, 5.0 and "5" do not.
bool isNumber(const Json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

// The folder part of a path, for syncing after a rename: "a/b.txt" gives "a", "/b.txt" gives "/"
// (the one slash is kept), and "b.txt" gives ".".
std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Both request URIs put the name in front of "?compId=", so a raw '?' or '#' in a document name
// would cut the path short.
std::string encodedName(const std::string& docname)
{
    return VPLHttp_EncodeUri(docname, "/");
}

} // namespace

// The hook gets the result of each applyChanges pass, on the dispatcher's thread. A later call
// replaces it, and an empty function turns the reports off.
void DocSyncDown_SetPassHook(std::function<void(int result)> hook)
{
    std::lock_guard<std::mutex> lock(globals().hookMutex);
    globals().passHook = std::move(hook);
}

// Stops nothing by itself: with an engine still running, it blocks until somebody stops that
// engine.
void DocSyncDown_WaitForDispatchers(void)
{
    waitForDispatchers();
}

// The hook is copied under its mutex and called after the mutex is released, so it may take its
// time or set another hook without a deadlock.
static void reportPass(int result)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(globals().hookMutex);
        hook = globals().passHook;
    }
    if (hook) {
        hook(result);
    }
}

// ---- the slot -----------------------------------------------------------------

int DocSyncDown_Start(uint64_t userId)
{
    // Runs in two stretches under the slot, with the wait for the old dispatcher between them. An
    // engine whose dispatcher ended on its own does not count as started and is replaced.
    Globals& g = globals();
    std::shared_ptr<DocSyncDown> previous;
    {
        SlotLock slot;
        if (g.engine && !g.engine->Ended()) {
            LOG_ERROR("SyncDown obj already started");
            return CCD_ERROR_ALREADY_INIT;
        }
        if (g.engine) {
            g.previous = g.engine;
        }
        g.engine.reset();
        // Null when nobody owns the old engine any more; then there is no request left to cancel.
        previous = g.previous.lock();
    }
    // The previous engine's dispatcher may still be finishing its step on
    // the same files: its request is cancelled, then it is waited for
    // without the slot, which notifications and stops need meanwhile.
    if (previous) {
        previous->CancelRequests();
        // This reference goes before the wait. Kept until the return, it would hold the old engine
        // and its open job store alive while the new engine opens the same store.
        previous.reset();
    }
    waitForDispatchers();

    // The slot was free during the wait, so another start may have filled it; the check has to be
    // made again.
    SlotLock slot;
    if (g.engine && !g.engine->Ended()) {
        LOG_ERROR("SyncDown obj already started");
        return CCD_ERROR_ALREADY_INIT;
    }
    char userDir[1024];
    // A negative result is a failure, and one of 1024 or more does not fit the buffer. Both are
    // refused, so that no folder is built from a cut path.
    int len = CCDStorage_GetUserCacheDir(userId, sizeof(userDir), userDir);
    if (len < 0 || len >= (int)sizeof(userDir)) {
        LOG_ERROR("User folder path too long");
        return CCD_ERROR_PARAMETER;
    }
    // The closing slash is needed: the engine appends "tmp/" and "db" straight to this string. The
    // documents folder is passed without one.
    const std::string root = std::string(userDir) + "/docsync/";
    const std::string docs = std::string(userDir) + "/clouddoc";
    std::shared_ptr<DocSyncDown> engine = std::make_shared<DocSyncDown>(root, docs);
    LOG_INFO("dbpath=%s", root.c_str());
    // The slot stays locked until the engine's Start returns, so a notification meets either no
    // engine or one that has finished starting. A failed start empties the slot again.
    g.engine = engine;
    int rv = engine->Start(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start DocSyncDown: %d", rv);
        g.engine.reset();
    }
    return rv;
}

// Signals the engine and returns without waiting for its dispatcher. The weak reference left in
// previous lets the next start cancel what is still running. A nonzero purge also forgets the
// stored jobs and versions.
int DocSyncDown_Stop(int purge)
{
    SlotLock slot;
    Globals& g = globals();
    if (!g.engine) {
        LOG_WARN("DocSyncDown never started");
        return CCD_ERROR_NOT_RUNNING;
    }
    // An engine whose dispatcher ended on its own still purges: its job
    // store lives as long as the slot holds it.
    std::shared_ptr<DocSyncDown> engine = std::move(g.engine);
    g.engine.reset();
    g.previous = engine;
    return engine->Stop(purge);
}

// A nonzero force lets the engine read and download without an active notification connection. An
// ended engine is refused, as no thread is left to read its queue.
int DocSyncDown_NotifyDatasetContentChange(uint64_t datasetId, int force)
{
    SlotLock slot;
    Globals& g = globals();
    if (!g.engine || g.engine->Ended()) {
        LOG_WARN("DocSyncDown not available yet - ignore");
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = g.engine->NotifyDatasetContentChange(datasetId, force);
    if (rv != 0) {
        LOG_ERROR("Failed to notify DocSyncDown of dataset content change: %d", rv);
    }
    return rv;
}

// ---- the engine -----------------------------------------------------------------

DocSyncDown::DocSyncDown(const std::string& root, const std::string& docsDir)
    : root_(root), tmpDir_(root + "tmp/"), docsDir_(docsDir)
{
}

DocSyncDown::~DocSyncDown()
{
    // Null when Start never got as far as opening the store.
    if (jobs_) {
        jobs_.reset();
        LOG_DEBUG("SyncDownJobs obj destroyed");
    }
}

// True once the dispatcher has left its loop. An engine that was asked to stop but is still
// finishing a step reads as not ended.
bool DocSyncDown::Ended()
{
    EngineLock lock(mutex_);
    return ended_;
}

// Turns a document name from the cloud into a path under docsDir. Each part between slashes is
// checked on its own before the join, and path is written only on success.
int DocSyncDown::LocalPathOf(const std::string& docsDir, const std::string& docname, std::string& path)
{
    // The joining helper drops leading separators; a name from the cloud
    // that is absolute is refused instead of being taken as relative.
    if (docname.empty() || docname[0] == '/' || docname[0] == '\\') {
        return CCD_ERROR_PARAMETER;
    }
    size_t start = 0;
    // The comparison includes the end, so a trailing slash yields one last empty part for the
    // check: with "a/", start becomes 2, equal to the size, and the part is "".
    while (start <= docname.size()) {
        size_t slash = docname.find('/', start);
        std::string part = docname.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!Util_IsSafePathComponent(part)) {
            return CCD_ERROR_PARAMETER;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string joined;
    if (Util_JoinPathSafe(docsDir, docname, joined) != 0) {
        return CCD_ERROR_PARAMETER;
    }
    path = joined;
    return 0;
}

// An engine object serves one start: jobs_ stays set after Stop, so a second call is refused and a
// restart needs a new object.
int DocSyncDown::Start(uint64_t userId)
{
    int rv = 0;
    {
        EngineLock lock(mutex_);
        if (jobs_ || threadSpawned_) {
            LOG_ERROR("SyncDown obj already started");
            // Leaves directly instead of through the Stop at the end, which would shut down the
            // engine that is already running.
            return CCD_ERROR_ALREADY_INIT;
        }
        user_ = userId;
        // The user's folders hold the user's documents: private to the user.
        for (std::string dir : {root_, tmpDir_, docsDir_}) {
            // Without the trailing slash the last component is the folder itself, which is left
            // for the call below to create with its private mode. A lone "/" is kept.
            while (dir.size() > 1 && dir.back() == '/') {
                dir.pop_back();
            }
            // The folders above are the user's cache folder and its parents.
            rv = Util_CreatePathEx(dir.c_str(), 0, 1);
            if (rv == 0) {
                // root_ is handled before tmpDir_, so it is created here as 0700 and not as a mere
                // parent of the tmp folder. A folder that already exists is the normal case from
                // the second start on.
                rv = VPLDir_Create(dir.c_str(), 0700);
                if (rv == VPL_ERR_EXIST) {
                    rv = 0;
                }
            }
            if (rv != 0) {
                LOG_ERROR("Failed to create directory for %s", dir.c_str());
                break;
            }
        }
        if (rv == 0) {
            // The store's file lies in root_, so the folders have to exist first.
            jobs_ = std::make_unique<DocSyncDownJobs>(root_, root_ + "db");
            rv = jobs_->Check();
            if (rv != 0) {
                LOG_ERROR("SyncDownJobs obj failed Check: %d", rv);
            }
        }
        if (rv == 0) {
            // Comes last because the dispatcher uses jobs_ without a null check. It begins by
            // taking the engine mutex, still held here, and so cannot run ahead of this block.
            rv = spawnDispatcherThread(globals().dispatchers, &DocSyncDown::dispatcherThreadMain, "SyncDown",
                                       "DocSyncDown obj destroyed");
            if (rv != 0) {
                LOG_ERROR("Failed to spawn dispatcher thread: %d", rv);
            }
        }
    }
    if (rv != 0) {
        // Stop takes the mutex itself, hence the call after the block. Its result is ignored so
        // that the caller gets the first error.
        Stop(0);
    }
    return rv;
}

// The force flag belongs to the engine, not to the queued dataset: the latest call decides it for
// whatever is pending.
int DocSyncDown::NotifyDatasetContentChange(uint64_t datasetId, int force)
{
    LOG_DEBUG("received for did %llu", (unsigned long long)datasetId);
    EngineLock lock(mutex_);
    forceCheck_ = force != 0;
    return queueChangedDataset(pendingSet_, pendingQueue_, datasetId);
}

// Each lap waits for work, takes at most one dataset off the queue, stores its changes as jobs and
// then applies the jobs that are due. A lap that began with a timeout has no dataset and only
// applies jobs, which is how failed ones get another try. The mutex is held except around the
// dataset look-up, the change reading and the job work.
void DocSyncDown::dispatcherThreadMain()
{
    EngineLock lock(mutex_);
    threadRunning_ = true;
    LOG_INFO("dispatcher thread started");
    int interval = ccdConfig.syncDownRetryInterval > 0 ? ccdConfig.syncDownRetryInterval : kDefaultRetryIntervalSec;
    // The cast comes before the multiplication: 900 s gives 900000000 microseconds, but 3600 s
    // would already overflow a 32-bit int.
    const VPLTime__t waitUs = (VPLTime__t)interval * 1000000u;

    while (!stopRequested_) {
        bool timedOut = false;
        while (pendingQueue_.empty() && !stopRequested_ && !timedOut) {
            // With the queue empty the forced work is done; left set, the flag would let later
            // timeout passes download without a connection.
            forceCheck_ = false;
            // The mark is taken in the same locked stretch that found the queue empty, so a
            // request cannot slip in unseen between that check and the wait.
            uint64_t since = wakeMark();
            for (;;) {
                // Zero is a timeout, a negative value a failure that ends the engine, and a
                // positive value a wake.
                int rv = waitForWakeSince(since, waitUs);
                if (rv == 0) {
                    timedOut = true;
                } else if (rv < 0) {
                    LOG_ERROR("Unexpected failure to wait on sem: %d", rv);
                    stopRequested_ = true;
                }
                // A stop (a sign-out among them) looks nothing up: the user's
                // datasets may be gone already.
                if (stopRequested_) {
                    break;
                }
                // A suspended cloud-document dataset holds the engine back.
                // The look-up is made without the engine mutex: a request
                // that comes while it runs (the dataset resumed) ends the
                // wait that follows a suspended answer.
                uint64_t user = user_;
                since = wakeMark();
                VPLMutex_Unlock(&mutex_);
                uint64_t cloudDoc = 0;
                int lookup = VCS_getDatasetID(user, VCS_PROXY_CLOUD_DOC_DATASET, cloudDoc);
                VPLMutex_Lock(&mutex_);
                // Only the suspended answer holds the engine back; a success or another error lets
                // the lap go on. timedOut is cleared because the timeout must not start a pass
                // while the dataset is suspended.
                if (lookup == CCD_ERROR_DATASET_SUSPENDED && !stopRequested_) {
                    timedOut = false;
                    continue;
                }
                break;
            }
            if (timedOut) {
                LOG_DEBUG("condvar timeout");
            }
        }
        if (stopRequested_) {
            break;
        }
        bool connected = ANSConn_IsActive();
        bool haveDataset = false;
        uint64_t datasetId = 0;
        if (!pendingQueue_.empty()) {
            // The id leaves the queue and the set together, so that a change reported while this
            // dataset is being read can be queued again.
            datasetId = pendingQueue_.front();
            pendingQueue_.pop_front();
            pendingSet_.erase(datasetId);
            haveDataset = true;
        }
        // Copied while the mutex is held, for the test after the unlock. The member stays set, and
        // downloadAllowed reads it again during the pass.
        bool force = forceCheck_;
        VPLMutex_Unlock(&mutex_);

        if (haveDataset && (force || connected)) {
            uint64_t version = 0;
            int rv = jobs_->getDatasetVersion(datasetId, version);
            // A dataset without a stored version has not been read yet, so its changes are read
            // from version 0.
            if (rv == CCD_ERROR_NOT_FOUND) {
                version = 0;
            } else if (rv != 0) {
                LOG_ERROR("Failed to get last-checked version for %llu: %d", (unsigned long long)datasetId, rv);
                // Locked again before the break: the flag is guarded by the mutex, and the scope's
                // destructor expects to hold it.
                VPLMutex_Lock(&mutex_);
                stopRequested_ = true;
                break;
            }
            // The result is not needed here: jobs stored before a failure are still applied below,
            // and the unread changes are asked for again from the stored version.
            getChanges(datasetId, version);
        }

        VPLMutex_Lock(&mutex_);
        // A stop may have come during the change reading; then no job is begun.
        if (!stopRequested_) {
            uint64_t user = user_;
            VPLMutex_Unlock(&mutex_);
            CloudDocMgr_startProcessing(user);
            int rv = applyChanges();
            reportPass(rv);
            VPLMutex_Lock(&mutex_);
        }
    }
    LOG_DEBUG("dispatcher thread exiting");
    // Changed together under the mutex. From here on Stop no longer signals this thread, and the
    // slot treats the engine as replaceable.
    threadRunning_ = false;
    threadSpawned_ = false;
    ended_ = true;
}

// Purges first, then signals and cancels; a purge that fails does not keep the engine from
// stopping. The signal's error is reported before the versions' error, and that before the jobs'
// error.
int DocSyncDown::Stop(int purge)
{
    EngineLock lock(mutex_);
    int jobsRv = 0;
    int versionsRv = 0;
    int signalRv = 0;
    if (purge && jobs_) {
        jobsRv = jobs_->removeAllJobs();
        if (jobsRv != 0) {
            LOG_ERROR("Failed to remove all jobs: %d", jobsRv);
        } else {
            LOG_DEBUG("purged all remaining jobs");
        }
        // With the versions gone, a later start reads each dataset from version 0 and so finds
        // again the documents whose jobs were removed.
        versionsRv = jobs_->removeAllDatasetVersions();
        if (versionsRv != 0) {
            LOG_ERROR("Failed to reset last-checked dataset versions: %d", versionsRv);
        } else {
            LOG_DEBUG("Reset all last-checked dataset versions");
        }
    }
    // threadSpawned_ covers a thread that was created but has not reached its first line yet; it
    // has to be told to stop as well.
    if (threadRunning_ || threadSpawned_) {
        signalRv = signalDispatcherThreadToStop();
        if (signalRv != 0) {
            LOG_ERROR("Failed to signal dispatcher thread to stop: %d", signalRv);
        }
    }
    cancelDownloadsLocked();
    if (signalRv != 0) {
        return signalRv;
    }
    return versionsRv != 0 ? versionsRv : jobsRv;
}

// Used on an engine that has already left the slot. The flag is set before the cancelling, so a
// download about to register itself gives up too. It does not wake a waiting dispatcher; that is
// left to Stop.
void DocSyncDown::CancelRequests()
{
    EngineLock lock(mutex_);
    stopRequested_ = true;
    cancelDownloadsLocked();
}

// The caller must hold the engine mutex: downloadRevision removes its entry under the same mutex
// before its transaction ends, which keeps these pointers valid during the loop.
void DocSyncDown::cancelDownloadsLocked()
{
    for (auto& download : downloads_) {
        download.second->Cancel();
    }
}

// ---- change discovery -------------------------------------------------------------

int DocSyncDown::getChanges(uint64_t datasetId, uint64_t version)
{
    // One lap per page of at most 500 changes, starting at version.
    for (;;) {
        int status = -1;
        std::string answer;
        int rv = VCSgetDatasetChanges(user_, "", "", datasetId, version, kChangesPageSize, 0, status, answer);
        if (rv != 0) {
            LOG_ERROR("Failed to get changes from VCS: %d", rv);
            return rv;
        }
        // Returned as success, but the stored version has not moved, so the same changes are asked
        // for on the next check.
        if (status != 200) {
            LOG_ERROR("VCS returned %d", status);
            return 0;
        }
        LOG_DEBUG("response=%s", answer.c_str());
        Json page = parseAnswer(answer);
        if (page.is_discarded() || !page.is_object()) {
            LOG_ERROR("Failed to parse response: %s", answer.c_str());
            return -1;
        }
        if (!page.contains("currentVersion")) {
            LOG_ERROR("currentVersion missing");
            return -1;
        }
        if (!isNumber(page["currentVersion"])) {
            LOG_ERROR("currentVersion in unexpected format");
            return -1;
        }
        const uint64_t current = page["currentVersion"].get<uint64_t>();
        LOG_DEBUG("currentVersion = %llu", (unsigned long long)current);
        if (!page.contains("changeList")) {
            LOG_ERROR("changeList missing");
            return -1;
        }
        const Json& list = page["changeList"];
        if (!list.is_array()) {
            LOG_ERROR("changeList has unexpected value");
            return -1;
        }
        // Without a nextVersion the page counts as the last one, and reading resumes from
        // currentVersion next time.
        uint64_t next = current;
        if (page.contains("nextVersion")) {
            if (!isNumber(page["nextVersion"])) {
                LOG_ERROR("nextVersion in unexpected format");
                return -1;
            }
            next = page["nextVersion"].get<uint64_t>();
        }

        // Remembers a failure to store a job while the rest of the page still gets its jobs.
        int stored = 0;
        // A malformed entry is skipped by itself; it neither ends the page nor holds the version
        // back.
        for (const Json& entry : list) {
            if (entry.is_null()) {
                continue;
            }
            if (!entry.is_object() || !entry.contains("isDeleted")) {
                LOG_ERROR("isDeleted missing");
                continue;
            }
            if (!entry["isDeleted"].is_boolean()) {
                LOG_ERROR("isDeleted in unexpected format");
                continue;
            }
            // Deletions in the cloud are not carried over to the local folder.
            if (entry["isDeleted"].get<bool>()) {
                continue;
            }
            if (!entry.contains("type")) {
                LOG_ERROR("type missing");
                continue;
            }
            if (!entry["type"].is_string()) {
                LOG_ERROR("type in unexpected format");
                continue;
            }
            if (entry["type"].get<std::string>() != "file") {
                continue;
            }
            if (!entry.contains("name")) {
                LOG_ERROR("name missing");
                continue;
            }
            if (!entry.contains("compId")) {
                LOG_ERROR("compId missing");
                continue;
            }
            if (!isNumber(entry["compId"])) {
                LOG_ERROR("compId in unexpected format");
                continue;
            }
            const uint64_t compId = entry["compId"].get<uint64_t>();
            if (!entry["name"].is_string() || compId == 0) {
                continue;
            }
            const std::string name = entry["name"].get<std::string>();
            if (name.empty()) {
                continue;
            }
            std::string localPath;
            if (LocalPathOf(docsDir_, name, localPath) != 0) {
                // A name that would lead outside the documents folder is
                // never written anywhere; the rest of the page goes on.
                LOG_ERROR("Refused document name from the cloud: %s", name.c_str());
                continue;
            }
            uint64_t jobId = 0;
            rv = jobs_->addJob(datasetId, name, compId, localPath, jobId);
            if (rv != 0) {
                LOG_ERROR("Failed to add job for %s: %d", name.c_str(), rv);
                stored = rv;
            }
        }
        if (stored != 0) {
            // The version stays where it was, so that the change whose job
            // could not be stored is read again on the next check.
            LOG_WARN("Keeping last-checked version %llu of %llu", (unsigned long long)version,
                     (unsigned long long)datasetId);
            return stored;
        }
        if (next != 0) {
            // Written after the page's jobs, so an interruption in between means reading the page
            // again, not losing changes. A failure is only logged, as it costs no more than a
            // repeated read.
            rv = jobs_->setDatasetVersion(datasetId, next);
            if (rv != 0) {
                LOG_ERROR("Failed to update last-checked version: %d", rv);
            }
        }
        // A page that does not move the version forward ends the reading:
        // asking again from the same place would give the same page.
        if (next >= current || next <= version) {
            return 0;
        }
        // Starting at 0 with a current version of 800, a page whose nextVersion is 500 leads to a
        // second request from 500; once nextVersion is 800 the loop ends above.
        version = next;
    }
}

// ---- applying the jobs ---------------------------------------------------------------

bool DocSyncDown::downloadAllowed()
{
    // Asked before each download, so a connection lost in mid-pass stops the pass at the next job
    // unless it was forced.
    EngineLock lock(mutex_);
    return forceCheck_ || ANSConn_IsActive();
}

// Moves finished downloads into place first, as that needs no download permission, then fetches
// the rest. A pass that ran out of jobs ends with CCD_ERROR_NOT_FOUND, and one that was not
// allowed to download with CCD_ERROR_NOT_QUEUED.
int DocSyncDown::applyChanges()
{
    // Marks the pass: a job stamped at or after this time has had its turn and is left for a later
    // one.
    const uint64_t start = wallClock();
    for (;;) {
        DocSyncDownJob job;
        int rv = jobs_->findJobCopybackNotDoneNoRecentDispatch(start, job);
        if (rv == CCD_ERROR_NOT_FOUND) {
            LOG_DEBUG("No more job ready for copyback");
            break;
        }
        if (rv != 0) {
            LOG_ERROR("Failed to get job ready for copyback: %d", rv);
            break;
        }
        uint64_t now = wallClock();
        // A stamp earlier than start would make the job look untried, and the search would return
        // it over and over.
        if (now < start) {
            LOG_ERROR("Time went backwards(%s): %llu->%llu", "copyback", (unsigned long long)start,
                      (unsigned long long)now);
            break;
        }
        // Stamped before the attempt, so that a job that fails is not picked again in this pass.
        // If the stamp cannot be stored, the loop has to end for the same reason.
        rv = jobs_->setJobDispatchTime(job.id, now);
        if (rv != 0) {
            LOG_ERROR("Failed to timestamp dispatch: %d", rv);
            break;
        }
        if (tryCopyback(job) == 0 && isCloudDocDataset(job.did)) {
            postSyncBack(job);
        }
    }
    for (;;) {
        if (!downloadAllowed()) {
            return CCD_ERROR_NOT_QUEUED;
        }
        DocSyncDownJob job;
        int rv = jobs_->findJobDownloadNotDoneNoRecentDispatch(start, job);
        if (rv == CCD_ERROR_NOT_FOUND) {
            LOG_DEBUG("No more job ready for download");
            return rv;
        }
        if (rv != 0) {
            LOG_ERROR("Failed to get job ready for download: %d", rv);
            return rv;
        }
        uint64_t now = wallClock();
        if (now < start) {
            LOG_ERROR("Time went backwards(%s): %llu->%llu", "download", (unsigned long long)start,
                      (unsigned long long)now);
            return CCD_ERROR_INTERNAL;
        }
        rv = jobs_->setJobDispatchTime(job.id, now);
        if (rv != 0) {
            LOG_ERROR("Failed to timestamp dispatch: %d", rv);
            return rv;
        }
        // The order matters: tryDownload fills in the job's temporary path and revision, which
        // tryCopyback and the event then use. A copyback that fails here is left to the first loop
        // of a later pass.
        if (tryDownload(job) == 0 && tryCopyback(job) == 0 && isCloudDocDataset(job.did)) {
            postSyncBack(job);
        }
    }
}

// Zero means downloaded, a positive result means the job was dropped because trying again is
// pointless, and a negative one means the job stays for another pass.
int DocSyncDown::tryDownload(DocSyncDownJob& job)
{
    LOG_DEBUG("id %llu docname %s", (unsigned long long)job.id, job.docname.c_str());
    int rv = 0;
    // The path is relative to root_ and made from the job's id, so job 7 gets "tmp/sd_7". It is
    // stored before the download, and later attempts reuse the same file.
    if (job.dl_path.empty()) {
        job.dl_path = "tmp/sd_" + std::to_string(job.id);
        rv = jobs_->setJobDownloadPath(job.id, job.dl_path);
        if (rv != 0) {
            LOG_ERROR("Failed to set download path: %d", rv);
            return rv;
        }
    }
    rv = jobs_->setJobTryDownloadTime(job.id);
    if (rv < 0) {
        LOG_ERROR("Failed to set download try timestamp: compname=%s", job.docname.c_str());
        return rv;
    }
    uint64_t revision = 0;
    rv = getLatestRevNum(job, revision);
    job.dl_rev = revision;
    if (rv == 0) {
        rv = downloadRevision(job, revision);
    }
    if (rv > 0) {
        LOG_ERROR("Docs download jobid drop(%llu,%s)", (unsigned long long)job.id, job.docname.c_str());
        int removed = jobs_->removeJob(job.id);
        if (removed != 0) {
            LOG_ERROR("Failed to remove job %llu: %d", (unsigned long long)job.id, removed);
        }
        return rv;
    }
    if (rv < 0) {
        LOG_WARN("Docs download jobid retry(%llu,%s)", (unsigned long long)job.id, job.docname.c_str());
        jobs_->incJobDownloadFailedCount(job.id);
        return rv;
    }
    LOG_INFO("Docs download jobid downloaded(%llu,%s)", (unsigned long long)job.id, job.docname.c_str());
    // From here on the job counts as downloaded, so a failed copyback can be repeated without
    // fetching the file again.
    rv = jobs_->setJobDoneDownloadTime(job.id);
    if (rv != 0) {
        LOG_ERROR("Failed to set download done timestamp: compname=%s", job.docname.c_str());
        return rv;
    }
    rv = jobs_->setJobDownloadedRevision(job.id, job.dl_rev);
    if (rv != 0) {
        LOG_ERROR("Failed to set downloaded revision of (%llu,%s): %d", (unsigned long long)job.did,
                  job.docname.c_str(), rv);
    }
    return rv;
}

// Finds the highest revision number, wherever it stands in the list: 3, 7, 5 gives 7. It returns 1
// when the job should be dropped, which includes an answer that cannot be understood, and passes
// other errors on for a retry.
int DocSyncDown::getLatestRevNum(const DocSyncDownJob& job, uint64_t& revision)
{
    const std::string uri = "/vcs/filemetadata/" + std::to_string(job.did) + "/" + encodedName(job.docname) +
                            "?compId=" + std::to_string(job.compid);
    std::string answer;
    int rv = VCSreadFile_helper(user_, job.did, "", "", VirtualDevice_GetDeviceId(), uri, nullptr, answer);
    // A 4xx other than 401, or a status outside 2xx, 4xx and 5xx.
    if (rv == CCD_ERROR_HTTP_REQUEST || rv == CCD_ERROR_USER_ID_ZERO) {
        LOG_WARN("File assumed expired:%s", job.docname.c_str());
        return 1;
    }
    if (rv != 0) {
        LOG_ERROR("Failed to get file metadata from VCS: %d", rv);
        return rv;
    }
    Json meta = parseAnswer(answer);
    if (meta.is_discarded() || !meta.is_object()) {
        LOG_ERROR("Failed to parse response: %s", answer.c_str());
        return 1;
    }
    if (!meta.contains("revisionList")) {
        LOG_ERROR("revisionList missing");
        return 1;
    }
    const Json& list = meta["revisionList"];
    if (!list.is_array()) {
        LOG_ERROR("revisionList has unexpected value");
        return 1;
    }
    bool found = false;
    uint64_t latest = 0;
    uint64_t device = 0;
    for (const Json& element : list) {
        if (element.is_null()) {
            continue;
        }
        if (!element.is_object() || !element.contains("revision")) {
            LOG_ERROR("revision attr missing");
            return 1;
        }
        if (!isNumber(element["revision"])) {
            LOG_ERROR("revision attr value has wrong type");
            return 1;
        }
        if (!element.contains("updateDevice")) {
            LOG_ERROR("updateDevice attr missing");
            return 1;
        }
        if (!isNumber(element["updateDevice"])) {
            LOG_ERROR("updateDevice attr value has wrong type");
            return 1;
        }
        uint64_t rev = element["revision"].get<uint64_t>();
        // The found flag lets revision 0 count as a real first candidate.
        if (!found || rev > latest) {
            found = true;
            latest = rev;
            device = element["updateDevice"].get<uint64_t>();
        }
    }
    if (!found) {
        // Nothing to download: trying again would fail the same way.
        LOG_ERROR("revisionList empty: %s", job.docname.c_str());
        return 1;
    }
    LOG_DEBUG("local deviceid %llu", (unsigned long long)VirtualDevice_GetDeviceId());
    LOG_DEBUG("latestRev updateDevice %llu", (unsigned long long)device);
    revision = latest;
    return 0;
}

// Asks for the revision by number, so the bytes belong to the revision recorded in the job even if
// a newer one appears meanwhile.
int DocSyncDown::downloadRevision(const DocSyncDownJob& job, uint64_t revision)
{
    const std::string uri = "/vcs/file/" + std::to_string(job.did) + "/" + encodedName(job.docname) +
                            "?compId=" + std::to_string(job.compid) + "&revision=" + std::to_string(revision);
    VcsTransaction transaction(1);
    transaction.uid = user_;
    transaction.deviceid = VirtualDevice_GetDeviceId();
    transaction.request->set_uri(uri);

    const std::string path = CloudDoc_RerootTmpPath(root_, job.dl_path);
    int rv = Util_CreatePathEx(path.c_str(), 0, 1);
    if (rv != 0) {
        LOG_ERROR("Failed to create directory for %s", path.c_str());
        return rv;
    }
    // Truncating discards what an earlier broken attempt left under the same name.
    transaction.file = VPLFile_Open(
        path.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_TRUNCATE, 0600);
    if (!VPLFile_IsValidHandle(transaction.file)) {
        // An invalid handle carries the error code. The value 0 or a positive one must not be
        // returned as it is, since tryDownload would read it as success or as a reason to drop the
        // job.
        rv = (int)transaction.file;
        transaction.file = VPLFILE_INVALID_HANDLE;
        LOG_ERROR("Failed to open %s for write: %d", path.c_str(), rv);
        return rv < 0 ? rv : CCD_ERROR_INTERNAL;
    }
    transaction.http = new VPLHttp2();
    const auto key = std::make_pair(job.id, job.did);
    {
        // A stop that came before this download began cancels it here.
        EngineLock lock(mutex_);
        // The flag is tested and the download registered under one lock, so a stop either is seen
        // here or finds the entry and cancels it.
        if (stopRequested_) {
            VPLFile_Close(transaction.file);
            transaction.file = VPLFILE_INVALID_HANDLE;
            return VPL_ERR_CANCELED;
        }
        downloads_[key] = transaction.http;
    }
    // The transfer runs without the mutex; otherwise a stop could not get in to cancel it.
    rv = S3_getFile(&transaction);
    {
        EngineLock lock(mutex_);
        downloads_.erase(key);
    }
    // The download is renamed into the user's place: it must be on disk
    // before the rename can make it the document.
    if (rv == 0 && VPLFile_IsValidHandle(transaction.file) && VPLFile_Sync(transaction.file) != 0) {
        LOG_ERROR("Failed to sync %s", path.c_str());
        rv = CCD_ERROR_INTERNAL;
    }
    // Closed after a failure as well. A partial file stays where it is until the next attempt
    // truncates it.
    if (VPLFile_IsValidHandle(transaction.file)) {
        VPLFile_Close(transaction.file);
        transaction.file = VPLFILE_INVALID_HANDLE;
    }
    return rv;
}

// Moves the downloaded file to the document's place and drops the job. A failure before that point
// leaves the job stored with its failure count raised, for a later pass.
int DocSyncDown::tryCopyback(const DocSyncDownJob& job)
{
    LOG_DEBUG("id %llu docname %s", (unsigned long long)job.id, job.docname.c_str());
    const std::string source = CloudDoc_RerootTmpPath(root_, job.dl_path);
    int rv = jobs_->setJobTryCopybackTime(job.id);
    if (rv < 0) {
        LOG_ERROR("Failed to set copyback try timestamp: docname=%s", job.docname.c_str());
    }
    // The folders on the way may have changed since the job was stored (a
    // link put in their place): nothing is created or written unless the
    // document stays inside the documents folder, before and after its
    // folders are made.
    if (rv == 0 && !Util_IsContainedPath(docsDir_, job.lpath)) {
        LOG_ERROR("Local path %s leads outside %s", job.lpath.c_str(), docsDir_.c_str());
        rv = CCD_ERROR_PARAMETER;
    }
    if (rv == 0) {
        rv = Util_CreatePathEx(job.lpath.c_str(), 0, 1);
        if (rv != 0) {
            LOG_WARN("Failed to create ancestor dirs for %s: %d", job.lpath.c_str(), rv);
        }
    }
    if (rv == 0 && !Util_IsContainedPath(docsDir_, job.lpath)) {
        LOG_ERROR("Local path %s leads outside %s", job.lpath.c_str(), docsDir_.c_str());
        rv = CCD_ERROR_PARAMETER;
    }
    if (rv == 0) {
        rv = VPLFile_Rename(source.c_str(), job.lpath.c_str());
        if (rv == 0) {
            // The file's content was synced after the download; syncing the folder makes the new
            // name last through a power loss too.
            Util_SyncFolder(folderOf(job.lpath).c_str());
        } else {
            LOG_WARN("Failed to move file from %s to %s: %d", source.c_str(), job.lpath.c_str(), rv);
            LOG_WARN("Try to copyFile");
            rv = Util_CopyFileAtomic(source, job.lpath, 0600);
            if (rv != 0) {
                LOG_ERROR("Failed to copy file from %s to %s: %d", source.c_str(), job.lpath.c_str(), rv);
            }
        }
    }
    if (rv != 0) {
        LOG_DEBUG("id %llu retry", (unsigned long long)job.id);
        int counted = jobs_->incJobCopybackFailedCount(job.id);
        if (counted != 0) {
            LOG_ERROR("Failed to inc copyback fail count %llu: %d", (unsigned long long)job.id, counted);
        }
        return rv;
    }
    // Stored before the removal, so a job that cannot be removed is at least marked as done and is
    // not due for another copyback.
    rv = jobs_->setJobDoneCopybackTime(job.id);
    if (rv < 0) {
        LOG_ERROR("Failed to set copyback done timestamp: compname=%s", job.docname.c_str());
    } else {
        LOG_DEBUG("id %llu done", (unsigned long long)job.id);
    }
    LOG_DEBUG("id %llu drop", (unsigned long long)job.id);
    int removed = jobs_->removeJob(job.id);
    if (removed != 0) {
        LOG_ERROR("Failed to remove job %llu: %d", (unsigned long long)job.id, removed);
        // A failed removal is returned only if nothing failed before it; either error keeps the
        // caller from posting the completion event.
        if (rv == 0) {
            rv = removed;
        }
    }
    return rv;
}

int DocSyncDown::getDatasetName(uint64_t datasetId, std::string& name)
{
    if (user_ == 0) {
        return CCD_ERROR_NO_USER;
    }
    rudiz::vsDirectory::DatasetDetail detail;
    int rv = VCS_getOwnedDatasetDetail(user_, datasetId, detail);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_ERROR("Dataset (id=%llu) not found", (unsigned long long)datasetId);
    }
    if (rv != 0) {
        return rv;
    }
    name = detail.datasetname();
    return 0;
}

// A name that cannot be looked up counts as no match, so the document is in place but no event is
// posted for it.
bool DocSyncDown::isCloudDocDataset(uint64_t datasetId)
{
    std::string name;
    return getDatasetName(datasetId, name) == 0 && name == VCS_PROXY_CLOUD_DOC_DATASET;
}

void DocSyncDown::postSyncBack(const DocSyncDownJob& job)
{
    auto* event = new ccd::CcdiEvent();
    ccd::EventSyncBackCompletion* done = event->mutable_sync_back_completion();
    done->set_user_id(user_);
    done->set_dataset_id(job.did);
    done->set_doc_name(job.docname);
    done->set_comp_id(job.compid);
    done->set_revision(job.dl_rev);
    done->set_local_path(job.lpath);
    // Ownership of the event passes to the event manager, so it is not deleted here.
    EventManagerPb_AddEvent(event);
}
