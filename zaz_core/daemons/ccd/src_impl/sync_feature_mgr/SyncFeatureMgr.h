// The sync feature manager: the user's sync configurations and the upload and
// download thread pools they run in.
#pragma once

#include <cstdint>

#include <string>

#include "ccdi_rpc.pb.h"

// Creates the sync configuration manager and the thread pools. 0 or a
// negative code.
int SyncFeatureMgr_Start(void);
// Stops every sync configuration and the thread pools.
int SyncFeatureMgr_Stop(void);

// The user's sync configuration of a feature: state 3 when it reports an
// error, 1 while its status value is below 2, else 2; the two counts and two
// flags of its status. 0, -14174 when none is registered, or its error.
int SyncFeatureMgr_GetStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateType_t& state,
                             uint32_t& pendingFiles, uint32_t& failedFiles, bool& scanPending, bool& statusExactOne);
// Removes the user's sync configuration of the dataset and feature.
int SyncFeatureMgr_Remove(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature);
// Every sync configuration of the user: a local change at its root, or a
// possible change on the server.
int SyncFeatureMgr_ReportLocalChange(uint64_t userId);
int SyncFeatureMgr_ReportPossibleRemoteChange(uint64_t userId);
int SyncFeatureMgr_ReportPossibleRemoteChangeAll(void);
// The manager's operation lock; never taken with the cache lock held.
int SyncFeatureMgr_Lock(int callerTag);
void SyncFeatureMgr_Unlock(void);
// Not supported here: -14113.
int SyncFeatureMgr_BlockUntilSyncDone(void);
// Stops / resumes the media thumbnail folder migration; never called with the
// cache lock held.
int McaThumbStopMigrate(void);
int McaThumbResumeMigrate(uint64_t activationId);

// The sync state of a local path as the user's notes sync configuration
// (feature 30) sees it; state 1 (outside) when the user has none. The id,
// feature and flag are set when the state is not 1. 0 or its error.
int SyncFeatureMgr_GetSyncStateForPath(uint64_t userId, const std::string& path, ccd::SyncStateType_t& state,
                                       uint64_t& datasetId, ccd::SyncFeature_t& feature, bool& isSyncFolderRoot);
// The local path of a component of a dataset, from the user's sync
// configuration that covers it. 0, -14174 when none does, or its error.
int SyncFeatureMgr_LookupAbsPath(uint64_t userId, uint64_t datasetId, uint64_t compId, uint64_t revision,
                                 const std::string& componentPath, std::string& absPath, uint64_t& localMtime,
                                 std::string& hashValue);
