// The record of one user in the engine cache and the operations on it. The
// cache has one slot; callers hold the cache lock as each operation says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "ccd_types.pb.h"
#include "rudiz_vs_directory_service_types.pb.h"
#include "vpl_th.h"

// Six items of a user's cache that can be marked dirty or requested: datasets,
// subscriptions, linked devices, storage nodes and two without an item.
struct CacheItemMask {
    bool items[6] = {false, false, false, false, false, false};
};

// One thread waiting for a refresh pass: the pass stores its result in rv,
// then posts sem.
struct UpdateWaiter {
    VPLSem__t sem;
    int rv = 0;
};

constexpr uint64_t CACHE_TIME_NONE = ~0ull;

class CachePlayer {
public:
    CachePlayer();
    ~CachePlayer();
    CachePlayer(const CachePlayer&) = delete;
    CachePlayer& operator=(const CachePlayer&) = delete;

    bool catchupNotifyRequested = false;
    CacheItemMask validItems;
    uint64_t next = CACHE_TIME_NONE;
    uint64_t max = CACHE_TIME_NONE;
    VPLSem__t* updaterSem = nullptr; // not owned
    CacheItemMask inUpdateItems;
    std::vector<UpdateWaiter*> waitersInProgress; // not owned
    std::vector<UpdateWaiter*> waitersNew;        // not owned
    ccd::CachedUserData cachedData;
    uint64_t ansCredentialsNextTime = 0;
    int32_t playerIndex = -1;
    uint32_t activationId = 0;
    bool modulesStarted = false;

    // Identity, read from the summary (0 and empty when there is none).
    uint64_t user_id() const;
    const std::string& username() const;
    const std::string& account_id() const;
    int64_t cluster_id() const;
    const std::string& app_id() const;
    const ccd::CachedUserDetails& details() const;

    // ---- read hold ----
    bool isLocalDeviceLinked() const;
    std::string localDeviceName() const;
    bool isLocalDeviceStorageNode() const;
    int get_camera_upload_dir(const std::string& path, int* index, bool* neverInit) const;
    void get_camera_upload_dirs(google::protobuf::RepeatedPtrField<ccd::VistrelDir>* out) const;
    void get_camera_download_full_res_dirs(
        google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>* out) const;
    void get_camera_download_low_res_dirs(
        google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>* out) const;
    void get_camera_download_thumb_dirs(
        google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal>* out) const;
    const rudiz::vsDirectory::DatasetDetail* cache_findDatasetById(uint64_t datasetId) const;
    int wakeUpdaterThread();

    // ---- write hold ----
    // 0; -14101 empty path, -14164 present (index names it), -14175 all six
    // slots taken; -14101 also for a path that already holds the home marker.
    int add_camera_upload_dir(const std::string& path, int* index);
    int remove_camera_upload_dir(const std::string& path, int* index);
    int clear_camera_upload_never_init(const std::string& path);
    // 0, or -14101 for an empty path or one that already holds the home marker.
    int add_camera_download_full_res_dir(const std::string& path, bool applyRemoteDeletions, uint32_t maxBytes,
                                         uint32_t maxFiles, uint32_t preserveFreeDiskPercentage,
                                         uint64_t preserveFreeDiskSize);
    int add_camera_download_low_res_dir(const std::string& path, bool applyRemoteDeletions, uint32_t maxBytes,
                                        uint32_t maxFiles, uint32_t preserveFreeDiskPercentage,
                                        uint64_t preserveFreeDiskSize);
    int add_camera_download_thumb_dir(const std::string& path, bool applyRemoteDeletions, uint32_t maxBytes,
                                      uint32_t maxFiles, uint32_t preserveFreeDiskPercentage,
                                      uint64_t preserveFreeDiskSize);
    void addUpdateWaiter(UpdateWaiter* waiter);
    void moveWaiters();
    void wakeupAndClearWaiters(int rv);
    // Merges fresh directory lists into the record, posting one event per
    // change; the three id lists are for the caller to act on after it has
    // released the lock. Always 0.
    int processUpdates(bool writeIfChanged,
                       const google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo>& devices,
                       const google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DatasetDetail>& datasets,
                       const google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage>& storageNodes,
                       std::vector<uint64_t>& updatedDevices, std::vector<uint64_t>& removedNodes,
                       std::vector<uint64_t>& addedOrChangedNodes);
    int loadCachedData(uint64_t userId);
    void clearRecord();

    // Gives the record a fresh summary for a first sign-in on this device.
    void initSummary(uint64_t userId, const std::string& username, const std::string& accountId);
    ccd::CachedStatEvent* cache_findStatEvent(const std::string& eventId);
    ccd::CachedStatEvent* cache_findOrAddStatEvent(const std::string& eventId);
};

// The record's session, created with the details when absent.
ccd::UserSession& cache_getMutableSession(CachePlayer& player);

// The home directory that stored folder paths are relative to; empty (logged)
// when the platform has none.
std::string get_vistrel_collapsible_path_prefix(void);
