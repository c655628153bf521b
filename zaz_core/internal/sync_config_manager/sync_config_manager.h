// The registry of live sync configurations. Every operation that names a
// handle first checks that it is registered, so a stale handle yields
// CCD_ERROR_POOL_UNKNOWN_HANDLE instead of a call into freed memory. The
// manager owns its registry, never the configurations: one is destroyed only
// through SyncConfig_Destroy.
//
// A caller ends a configuration with SyncConfig_RequestClose, then
// SyncConfig_Join without any lock of its own held, then SyncConfig_Destroy.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "sync_config.h"
#include "vpl_th.h"

namespace rudiz::syncagent::notifier {
class DatasetContentUpdate;
}

class SyncConfigManager {
public:
    virtual ~SyncConfigManager() = default;

    // Creates a configuration (arguments as CreateSyncConfig's) and registers
    // it. On failure returns CreateSyncConfig's error; handle untouched.
    virtual int SyncConfig_Add(SyncConfig*& handle, uint64_t userId, const VcsDataset& dataset, int type,
                               const SyncPolicy& syncPolicy, const std::string& localDir, const std::string& serverDir,
                               const dataset_access_info& accessInfo, SyncConfigThreadPool* threadPool,
                               bool makeDedicatedThread, SyncConfigEventCallback eventCb, void* callbackContext,
                               bool allowCreateDb, bool vcsDebugLog) = 0;
    // Asks the configuration to stop; does not consult the registry.
    virtual int SyncConfig_RequestClose(SyncConfig* handle) = 0;
    // Unregisters and destroys; with purge its ".sync_temp" goes too.
    virtual int SyncConfig_Destroy(SyncConfig* handle, bool purge) = 0;
    virtual int SyncConfig_Enable(SyncConfig* handle) = 0;
    virtual int SyncConfig_Pause(SyncConfig* handle, bool blocking) = 0;
    // Nothing calls it; answers CCD_ERROR_SYNC_PAUSE_TWICE's value, whatever
    // it is given.
    virtual int SyncConfig_Reserved() = 0;
    virtual int SyncConfig_GetStatus(SyncConfig* handle, int& status, bool& hasError, bool& workToDo,
                                     uint32_t& uploadsRemaining, uint32_t& downloadsRemaining,
                                     bool& remoteScanPending) = 0;
    virtual int SyncConfig_LookupComponentByPath(SyncConfig* handle, const std::string& relPath, uint64_t& compId,
                                                 uint64_t& revision, bool& isOnVqr) = 0;
    virtual int SyncConfig_GetSyncStateForPath(SyncConfig* handle, const std::string& absPath, int& state,
                                               uint64_t& datasetId, bool& isSyncRoot) = 0;
    virtual int SyncConfig_LookupAbsPath(SyncConfig* handle, uint64_t compId, uint64_t revision, std::string& absPath,
                                         uint64_t& localMtime, std::string& hash) = 0;
    // Every registered configuration of the update's user and dataset is told.
    virtual void
    SyncConfig_ReportRemoteChangeForDataset(const rudiz::syncagent::notifier::DatasetContentUpdate& update) = 0;
    virtual int SyncConfig_ReportPossibleRemoteChange(SyncConfig* handle) = 0;
    // relPath empty for the root.
    virtual int SyncConfig_ReportLocalChange(SyncConfig* handle, const std::string& relPath) = 0;
    virtual int SyncConfig_ReportArchiveStorageDeviceAvailability(SyncConfig* handle, bool online) = 0;
};

// How the manager makes and ends configurations; CreateSyncConfig and
// DestroySyncConfig unless a test gives its own.
struct SyncConfigFactory {
    decltype(&CreateSyncConfig) create = &CreateSyncConfig;
    decltype(&DestroySyncConfig) destroy = &DestroySyncConfig;
};

class SyncConfigManagerImpl final : public SyncConfigManager {
public:
    explicit SyncConfigManagerImpl(const SyncConfigFactory& factory = SyncConfigFactory());
    ~SyncConfigManagerImpl() override;
    SyncConfigManagerImpl(const SyncConfigManagerImpl&) = delete;
    SyncConfigManagerImpl& operator=(const SyncConfigManagerImpl&) = delete;

    int init();

    int SyncConfig_Add(SyncConfig*& handle, uint64_t userId, const VcsDataset& dataset, int type,
                       const SyncPolicy& syncPolicy, const std::string& localDir, const std::string& serverDir,
                       const dataset_access_info& accessInfo, SyncConfigThreadPool* threadPool,
                       bool makeDedicatedThread, SyncConfigEventCallback eventCb, void* callbackContext,
                       bool allowCreateDb, bool vcsDebugLog) override;
    int SyncConfig_RequestClose(SyncConfig* handle) override;
    int SyncConfig_Destroy(SyncConfig* handle, bool purge) override;
    int SyncConfig_Enable(SyncConfig* handle) override;
    int SyncConfig_Pause(SyncConfig* handle, bool blocking) override;
    int SyncConfig_Reserved() override;
    int SyncConfig_GetStatus(SyncConfig* handle, int& status, bool& hasError, bool& workToDo,
                             uint32_t& uploadsRemaining, uint32_t& downloadsRemaining,
                             bool& remoteScanPending) override;
    int SyncConfig_LookupComponentByPath(SyncConfig* handle, const std::string& relPath, uint64_t& compId,
                                         uint64_t& revision, bool& isOnVqr) override;
    int SyncConfig_GetSyncStateForPath(SyncConfig* handle, const std::string& absPath, int& state, uint64_t& datasetId,
                                       bool& isSyncRoot) override;
    int SyncConfig_LookupAbsPath(SyncConfig* handle, uint64_t compId, uint64_t revision, std::string& absPath,
                                 uint64_t& localMtime, std::string& hash) override;
    void
    SyncConfig_ReportRemoteChangeForDataset(const rudiz::syncagent::notifier::DatasetContentUpdate& update) override;
    int SyncConfig_ReportPossibleRemoteChange(SyncConfig* handle) override;
    int SyncConfig_ReportLocalChange(SyncConfig* handle, const std::string& relPath) override;
    int SyncConfig_ReportArchiveStorageDeviceAvailability(SyncConfig* handle, bool online) override;

private:
    // Runs op on a registered handle with the registry lock held for the
    // whole call, so the configuration cannot be destroyed underneath it.
    template <typename Op>
    int withRegistered(SyncConfig* handle, Op op);

    VPLMutex__t mutex_;
    bool mutexReady_ = false;
    std::set<SyncConfig*> registry_;
    SyncConfigFactory factory_;
};

// Null with errOut set when the manager cannot be set up.
SyncConfigManager* CreateSyncConfigManager(int& errOut, const SyncConfigFactory& factory = SyncConfigFactory());
// Null is ignored. Registered configurations are left alone.
void DestroySyncConfigManager(SyncConfigManager* manager);

// Waits for the configuration's threads; without the registry and its lock.
int SyncConfig_Join(SyncConfig* handle);
