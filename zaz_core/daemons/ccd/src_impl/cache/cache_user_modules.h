// The signed-in user's modules as the activation starts and stops them: one
// table of entry points, in start order, then stop order. The engine uses the
// modules themselves; a test puts a recorder in their place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <google/protobuf/repeated_field.h>

#include "rudiz_vs_directory_service_types.pb.h"

struct CacheUserModules {
    using Devices = google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo>;
    using Nodes = google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage>;

    // ---- before the start: the user's open-platform and application
    // credentials, made and stored when missing ----
    std::function<int(std::string& credential)> getYubCredential;
    std::function<int(std::string& credential)> createYubCredential;
    std::function<int(const std::string& credential)> setYubCredential;
    std::function<int(std::string& credential)> getVqlCredential;
    std::function<int(std::string& credential)> createVqlCredential;
    std::function<int(const std::string& credential)> setVqlCredential;

    // ---- start, in order ----
    std::function<void(int64_t clusterId)> setClusterHostnames;
    std::function<int(uint64_t userId, uint64_t deviceId, int64_t clusterId, const std::string& ansSessionKey,
                      const std::string& ansLoginBlob)>
        ansStart;
    std::function<void(uint64_t userId, const Devices& devices, const Nodes& nodes)> updateDeviceList;
    std::function<void(uint64_t userId)> setIasUser;
    // The media catalogue opens this user's database on its next use.
    std::function<void(uint64_t userId)> mcaSetUser;
    std::function<int(uint64_t userId, uint32_t instanceNum)> createLocalInfo;
    std::function<int(uint64_t userId, uint32_t instanceNum)> startTunnel;
    std::function<int()> startIotNotifier;
    std::function<int(uint64_t userId)> startHttpService;
    std::function<int(uint64_t userId)> syncDownStart;
    std::function<int(uint64_t userId)> syncUpStart;
    std::function<void(uint64_t userId)> processDatasetList;
    std::function<int(uint64_t userId)> docSyncDownStart;
    std::function<int(uint64_t userId)> statMgrStart;
    std::function<int(uint32_t activationId)> thumbResumeMigrate;
    std::function<int()> syncFeatureLock;
    std::function<int(uint32_t activationId)> updatePowerMode;
    std::function<void()> syncFeatureUnlock;
    std::function<int()> lanStartDiscovery;

    // ---- stop, in order (logout: discard the user's pending work) ----
    std::function<int()> removeAllPinnedMedia; // only with logout
    std::function<int()> pinnedMediaDestroy;
    std::function<int()> thumbStopMigrate;
    std::function<int()> statMgrStop;
    std::function<void(bool logout)> docPondraDisable;
    std::function<int(bool logout)> docSyncDownStop;
    std::function<int(bool logout)> syncFeatureRemoveAll;
    std::function<int(bool logout)> syncUpStop;
    std::function<int(bool logout)> syncDownStop;
    std::function<void()> stopLocalServers;
    std::function<void()> lanStopDiscovery;
    std::function<void()> vistrelDestroy;
    std::function<void()> mcaLogout;
    std::function<void()> ansStop;
    std::function<void()> restoreDefaultHostnames;
    std::function<void()> clearDeviceStates;
};

// The engine's modules.
CacheUserModules CacheUser_EngineModules(void);
// Replaces the table for later starts and stops (tests); null puts the
// engine's modules back. Not while a start or stop runs.
void CacheUser_SetModules(const CacheUserModules* modules);
// Spawns the refresh thread of an activation (tests put their own in place);
// null puts the monitor's back. 0 or the spawn's code.
using CacheUser_SpawnMonitorFn = int (*)(uint32_t activationId);
void CacheUser_SetMonitorSpawner(CacheUser_SpawnMonitorFn spawn);
// Sets the counter that the next activation id follows (tests of the wrap).
void CacheUser_SetLastActivationId(uint32_t last);
