// The sync feature manager: the user's sync configurations and the upload and
// download thread pools they run in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ccdi_rpc.pb.h"
#include "sync_config_types.h"

namespace rudiz::syncagent::notifier {
class DatasetContentUpdate;
}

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

// ---- called by the cache monitor and the infrastructure notifications ----
// Passes the device's current availability to the syncs that use it as their
// archive storage.
int SyncFeatureMgr_ReportDeviceAvailability(uint64_t deviceId);
// A remote change of the record's dataset, for every sync configuration of it.
int SyncFeatureMgr_ReportRemoteChange(const rudiz::syncagent::notifier::DatasetContentUpdate& update);

// ---- the user's sync configurations, as the engine cache registers them ----

// Registers the (user, dataset, feature) configuration, or re-creates it when
// a parameter changed. processContext is a process-wide value the caller
// names its registrations with; maxBytes and maxFiles 0 mean no limit. 0, or
// -14888 when its database is missing and may not be created, or a code.
int SyncFeatureMgr_Add(uint64_t userId, uint64_t datasetId, const void* processContext, ccd::SyncFeature_t feature,
                       SyncType type, const SyncPolicy& policy, const std::string& localDir,
                       const std::string& serverDir, bool metadataFlag, uint64_t maxBytes, uint64_t maxFiles,
                       bool allowCreateDb);
// Removes every configuration of the user whose dataset is not listed.
int SyncFeatureMgr_RemoveDeletedDatasets(uint64_t userId, const std::vector<uint64_t>& datasetIds);
// Removes the user's first configuration of the feature (any dataset); its
// temporary directory is kept. 0, -14174 when none, or the close's error.
int SyncFeatureMgr_RemoveFeature(uint64_t userId, ccd::SyncFeature_t feature);
// The same for the notes folder (feature 30), its temporary directory removed.
int SyncFeatureMgr_PurgeQuillet(uint64_t userId);
// Removes every configuration of the dataset.
int SyncFeatureMgr_RemoveByDatasetId(uint64_t userId, uint64_t datasetId);
// Starts or pauses one configuration.
int SyncFeatureMgr_SetActive(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature, bool active);

// Closes and removes every sync configuration; with logout the user's
// pending work goes too.
int SyncFeatureMgr_RemoveAll(bool logout);

// The sync state of a local path as the user's notes sync configuration
// (feature 30) sees it; state 1 (outside) when the user has none. The id,
// feature and flag are set when the state is not 1. 0 or its error.
int SyncFeatureMgr_GetSyncStateForPath(uint64_t userId, const std::string& path, ccd::SyncStateType_t& state,
                                       uint64_t& datasetId, ccd::SyncFeature_t& feature, bool& isSyncFolderRoot);
// The cloud component behind a file of the (user, dataset, feature)
// configuration, by its path relative to the configuration's folder:
// component id, revision and whether the file is already in the cloud
// storage. 0, -14174 when no such configuration is registered, or the
// lookup's error.
int SyncFeatureMgr_LookupComponentByPath(uint64_t userId, uint64_t datasetId, ccd::SyncFeature_t feature,
                                         const std::string& relPath, uint64_t& compId, uint64_t& revision,
                                         bool& isOnVqr);
// The local path of a component of a dataset, from the user's sync
// configuration that covers it. 0, -14174 when none does, or its error.
int SyncFeatureMgr_LookupAbsPath(uint64_t userId, uint64_t datasetId, uint64_t compId, uint64_t revision,
                                 const std::string& componentPath, std::string& absPath, uint64_t& localMtime,
                                 std::string& hashValue);
