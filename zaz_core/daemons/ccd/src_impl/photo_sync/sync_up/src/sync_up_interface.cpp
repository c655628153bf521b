// The upload engine's process-wide slot and the SyncUp_* functions the rest
// of the engine calls. Each holds the process-wide SyncUp mutex for its
// whole run.
#include <functional>
#include <memory>
#include <mutex>

#include "ccd_error.h"
#include "ccd_storage.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_dispatchers.h"
#include "sync_up_engine.h"
#include "sync_up_globals.h"

namespace {

// How long a start waits for the dispatcher of the engine stopped before
// it, which may still be finishing an upload from the same queue.
constexpr int kPreviousDispatcherBoundSec = 60;

// Never destroyed: a dispatcher may still run while the process exits.
struct Globals {
    Globals() { VPLMutex_Init(&syncUpMutex); }
    VPLMutex__t syncUpMutex;
    std::mutex slotMutex;
    std::shared_ptr<SyncUp> engine;
    PhotoSyncDispatchers dispatchers;
    std::mutex hookMutex;
    std::function<void()> sleepHook;
};

Globals& globals()
{
    static Globals* g = new Globals();
    return *g;
}

// The process-wide SyncUp mutex, held for a whole call.
class GlobalLock : public MutexAutoLock {
public:
    GlobalLock() : MutexAutoLock(&globals().syncUpMutex) {}
};

std::shared_ptr<SyncUp> engine()
{
    std::lock_guard<std::mutex> lock(globals().slotMutex);
    return globals().engine;
}

void setEngine(std::shared_ptr<SyncUp> e)
{
    std::lock_guard<std::mutex> lock(globals().slotMutex);
    globals().engine = std::move(e);
}

// The running engine, or null with the warning callers of a stopped engine
// get.
std::shared_ptr<SyncUp> available()
{
    std::shared_ptr<SyncUp> current = engine();
    if (!current) {
        LOG_WARN("SyncUp not available yet - ignore");
    }
    return current;
}

} // namespace

namespace syncup {

PhotoSyncDispatchers& dispatchers()
{
    return globals().dispatchers;
}

void reportSleep()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(globals().hookMutex);
        hook = globals().sleepHook;
    }
    if (hook) {
        hook();
    }
}

} // namespace syncup

std::shared_ptr<SyncUp> SyncUp_Instance(void)
{
    return engine();
}

void SyncUp_WaitForDispatchers(void)
{
    globals().dispatchers.WaitNone(-1);
}

void SyncUp_SetSleepHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(globals().hookMutex);
    globals().sleepHook = std::move(hook);
}

int SyncUp_Start(uint64_t userId)
{
    // One queue serves the installation: the dispatcher of the engine
    // stopped before never works beside the new one. Waited for without the
    // process-wide mutex, which its stop may still need.
    if (!globals().dispatchers.WaitNone(kPreviousDispatcherBoundSec)) {
        LOG_ERROR("Failed to start SyncUp: %d", CCD_ERROR_ALREADY_INIT);
        return CCD_ERROR_ALREADY_INIT;
    }
    GlobalLock lock;
    char dir[1024];
    int len = CCDStorage_GetSyncUpDir(sizeof(dir), dir);
    if (len < 0 || len >= (int)sizeof(dir)) {
        LOG_ERROR("Failed to start SyncUp: %d", CCD_ERROR_PARAMETER);
        return CCD_ERROR_PARAMETER;
    }
    auto created = std::make_shared<SyncUp>(dir);
    int rv = created->Start(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start SyncUp: %d", rv);
        setEngine(nullptr);
        return rv;
    }
    setEngine(created);
    return 0;
}

int SyncUp_Stop(bool logout)
{
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = engine();
    setEngine(nullptr);
    if (!current) {
        LOG_WARN("SyncUp never started");
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->Stop(logout ? 1 : 0);
}

int SyncUp_NotifyConnectionChange(bool overrideAnsCheck)
{
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = available();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = current->NotifyConnectionChange(overrideAnsCheck);
    if (rv != 0) {
        LOG_ERROR("Failed to notify SyncUp of connection change: %d", rv);
    }
    return rv;
}

int SyncUp_AddJob(const std::string& localPath, int makeCopy, uint64_t ctime, uint64_t mtime, uint64_t datasetId,
                  const std::string& componentPath, uint64_t feature)
{
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = available();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    LOG_DEBUG("lpath %s did %llu", localPath.c_str(), (unsigned long long)datasetId);
    int rv = current->AddJob(localPath, makeCopy, ctime, mtime, datasetId, componentPath, feature);
    if (rv != 0 && rv != CCD_ERROR_ALREADY_PRESENT) {
        LOG_ERROR("Failed to add job %s: %d", localPath.c_str(), rv);
    }
    return rv;
}

int SyncUp_HasJobFrom(const std::string& localPath, uint64_t size, bool& held)
{
    held = false;
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = available();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->HasJobFrom(localPath, size, held);
}

int SyncUp_RemoveJobsByDataset(uint64_t datasetId)
{
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = available();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    LOG_INFO("did %llu", (unsigned long long)datasetId);
    int rv = current->RemoveJobsByDatasetId(datasetId);
    if (rv != 0) {
        LOG_ERROR("Failed to remove jobs for dataset %llu: %d", (unsigned long long)datasetId, rv);
    }
    return rv;
}

int SyncUp_RemoveJobsByDatasetSourcePathPrefix(uint64_t datasetId, const std::string& pathPrefix)
{
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = available();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    LOG_INFO("did %llu prefix %s", (unsigned long long)datasetId, pathPrefix.c_str());
    std::string prefix = pathPrefix;
    if (prefix.empty() || prefix.back() != '/') {
        prefix += "/";
    }
    int rv = current->RemoveJobsByDatasetIdLocalPathPrefix(datasetId, prefix);
    if (rv != 0) {
        LOG_ERROR("Failed to remove jobs for dataset %llu with path prefix %s: %d", (unsigned long long)datasetId,
                  prefix.c_str(), rv);
    }
    return rv;
}

int SyncUp_QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& path,
                       ccd::FeatureSyncStateSummary& summary)
{
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = available();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = current->QueryStatus(userId, datasetId, path, summary);
    if (rv != 0) {
        LOG_ERROR("Failed to query status(%llu,%llu,%s):%d", (unsigned long long)userId,
                  (unsigned long long)datasetId, path.c_str(), rv);
    }
    return rv;
}

int SyncUp_QueryStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateSummary& summary)
{
    GlobalLock lock;
    std::shared_ptr<SyncUp> current = available();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = current->QueryStatus(userId, (int)feature, summary);
    if (rv != 0) {
        LOG_ERROR("Failed to query status(%llu,%d):%d", (unsigned long long)userId, (int)feature, rv);
    }
    return rv;
}
