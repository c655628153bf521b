#include "sync_config_manager.h"

#include <new>

#include "ccd_error.h"
#include "log.h"
#include "rudiz_sync_agent_notifier.pb.h"

namespace {

constexpr int kUnknownSyncConfig = CCD_ERROR_POOL_UNKNOWN_HANDLE;
// What the reserved slot answers.
constexpr int kReservedAnswer = CCD_ERROR_SYNC_PAUSE_TWICE;

} // namespace

SyncConfigManagerImpl::SyncConfigManagerImpl(const SyncConfigFactory& factory) : factory_(factory) {}

SyncConfigManagerImpl::~SyncConfigManagerImpl()
{
    if (mutexReady_) {
        VPLMutex_Destroy(&mutex_);
    }
}

int SyncConfigManagerImpl::init()
{
    int rc = VPLMutex_Init(&mutex_);
    if (rc != 0) {
        LOG_WARN("VPLMutex_Init failed: %d", rc);
        return rc;
    }
    mutexReady_ = true;
    return 0;
}

template <typename Op>
int SyncConfigManagerImpl::withRegistered(SyncConfig* handle, Op op)
{
    MutexAutoLock lock(&mutex_);
    if (registry_.find(handle) == registry_.end()) {
        return kUnknownSyncConfig;
    }
    return op(*handle);
}

int SyncConfigManagerImpl::SyncConfig_Add(SyncConfig*& handle, uint64_t userId, const VcsDataset& dataset, int type,
                                          const SyncPolicy& syncPolicy, const std::string& localDir,
                                          const std::string& serverDir, const dataset_access_info& accessInfo,
                                          SyncConfigThreadPool* threadPool, bool makeDedicatedThread,
                                          SyncConfigEventCallback eventCb, void* callbackContext, bool allowCreateDb,
                                          bool vcsDebugLog)
{
    int err = 0;
    SyncConfig* created =
        factory_.create(userId, dataset, type, syncPolicy, localDir, serverDir, accessInfo, threadPool,
                        makeDedicatedThread, eventCb, callbackContext, err, allowCreateDb, vcsDebugLog);
    if (created == nullptr) {
        LOG_WARN("CreateSyncConfig failed: %d", err);
        return err;
    }
    {
        MutexAutoLock lock(&mutex_);
        registry_.insert(created);
    }
    handle = created;
    return 0;
}

int SyncConfigManagerImpl::SyncConfig_RequestClose(SyncConfig* handle)
{
    LOG_INFO("RequestClose(%p)", static_cast<void*>(handle));
    int rc = handle->RequestClose();
    if (rc < 0) {
        LOG_WARN("RequestClose failed: %d", rc);
    }
    return rc;
}

int SyncConfig_Join(SyncConfig* handle)
{
    LOG_INFO("Join(%p)", static_cast<void*>(handle));
    int rc = handle->Join();
    if (rc < 0) {
        LOG_WARN("Join failed: %d", rc);
    }
    return rc;
}

int SyncConfigManagerImpl::SyncConfig_Destroy(SyncConfig* handle, bool purge)
{
    {
        MutexAutoLock lock(&mutex_);
        if (registry_.erase(handle) == 0) {
            LOG_ERROR("Requested SyncConfig is not in our list!");
            return kUnknownSyncConfig;
        }
    }
    LOG_INFO("DestroySyncConfig(%p)", static_cast<void*>(handle));
    factory_.destroy(handle, purge);
    LOG_INFO("Done with SyncConfig %p", static_cast<void*>(handle));
    return 0;
}

int SyncConfigManagerImpl::SyncConfig_Enable(SyncConfig* handle)
{
    return withRegistered(handle, [](SyncConfig& c) { return c.Resume(); });
}

int SyncConfigManagerImpl::SyncConfig_Pause(SyncConfig* handle, bool blocking)
{
    return withRegistered(handle, [&](SyncConfig& c) { return c.Pause(blocking); });
}

int SyncConfigManagerImpl::SyncConfig_Reserved()
{
    return kReservedAnswer;
}

int SyncConfigManagerImpl::SyncConfig_GetStatus(SyncConfig* handle, int& status, bool& hasError, bool& workToDo,
                                                uint32_t& uploadsRemaining, uint32_t& downloadsRemaining,
                                                bool& remoteScanPending)
{
    return withRegistered(handle, [&](SyncConfig& c) {
        return c.GetStatus(status, hasError, workToDo, uploadsRemaining, downloadsRemaining, remoteScanPending);
    });
}

int SyncConfigManagerImpl::SyncConfig_LookupComponentByPath(SyncConfig* handle, const std::string& relPath,
                                                            uint64_t& compId, uint64_t& revision, bool& isOnVqr)
{
    return withRegistered(handle,
                          [&](SyncConfig& c) { return c.LookupComponentByPath(relPath, compId, revision, isOnVqr); });
}

int SyncConfigManagerImpl::SyncConfig_GetSyncStateForPath(SyncConfig* handle, const std::string& absPath, int& state,
                                                          uint64_t& datasetId, bool& isSyncRoot)
{
    // The configuration decides what lies inside its root (however the path
    // is written) and whether the path names the root itself.
    return withRegistered(
        handle, [&](SyncConfig& c) { return c.GetSyncStateForPath(absPath, state, datasetId, isSyncRoot); });
}

int SyncConfigManagerImpl::SyncConfig_LookupAbsPath(SyncConfig* handle, uint64_t compId, uint64_t revision,
                                                    std::string& absPath, uint64_t& localMtime, std::string& hash)
{
    return withRegistered(handle,
                          [&](SyncConfig& c) { return c.LookupAbsPath(compId, revision, absPath, localMtime, hash); });
}

void SyncConfigManagerImpl::SyncConfig_ReportRemoteChangeForDataset(
    const rudiz::syncagent::notifier::DatasetContentUpdate& update)
{
    MutexAutoLock lock(&mutex_);
    for (SyncConfig* c : registry_) {
        if (c->GetDatasetId() == update.datasetid() && c->GetUserId() == update.userid()) {
            c->ReportRemoteChange();
        }
    }
}

int SyncConfigManagerImpl::SyncConfig_ReportPossibleRemoteChange(SyncConfig* handle)
{
    return withRegistered(handle, [](SyncConfig& c) { return c.ReportPossibleRemoteChange(); });
}

int SyncConfigManagerImpl::SyncConfig_ReportLocalChange(SyncConfig* handle, const std::string& relPath)
{
    return withRegistered(handle, [&](SyncConfig& c) { return c.ReportLocalChange(relPath); });
}

int SyncConfigManagerImpl::SyncConfig_ReportArchiveStorageDeviceAvailability(SyncConfig* handle, bool online)
{
    return withRegistered(handle, [&](SyncConfig& c) { return c.ReportArchiveStorageDeviceAvailability(online); });
}

SyncConfigManager* CreateSyncConfigManager(int& errOut, const SyncConfigFactory& factory)
{
    auto* manager = new SyncConfigManagerImpl(factory);
    int rc = manager->init();
    if (rc != 0) {
        errOut = rc;
        delete manager;
        return nullptr;
    }
    errOut = 0;
    return manager;
}

void DestroySyncConfigManager(SyncConfigManager* manager)
{
    delete manager;
}
