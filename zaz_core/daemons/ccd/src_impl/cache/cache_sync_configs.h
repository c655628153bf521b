// Which sync configurations the signed-in user has: the seven media-metadata
// folders, Notes and the synced folder, registered with the sync feature
// manager whenever the user's datasets change, and the datasets the engine
// creates when they are missing.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ccdi_rpc.pb.h"
#include "sync_config_types.h"

class CachePlayer;

// One sync feature of the media-metadata dataset.
struct MediaMetadataSyncDir {
    ccd::SyncFeature_t feature;
    SyncType syncType;
    const SyncPolicy* policy;
    const char* suffix; // below the media-metadata root, and the server folder
};

// The look-ups take a read hold. 0; -14118 not signed in; -14157 missing;
// or the lock's code.
int GetIoTDatasetByUserId(uint64_t userId, uint64_t& datasetId);
int GetMediaMetadataDatasetByUserId(uint64_t userId, uint64_t& datasetId);
// The seven media-metadata folders; returns their count.
int Cache_GetMediaMetadataSyncDirs(const MediaMetadataSyncDir** dirs, int* count);

// Registers the user's configurations; called without the cache lock.
void cache_registerSyncConfigs(uint64_t userId);
// The user's dataset list changed (or the modules started).
void cache_processUpdatedDatasetList(uint64_t userId);
// Media-metadata features run only in foreground, for the foreground
// application's media.
void privUpdateSyncConfigPriorities(uint64_t userId);
// Features a one-time sync of the application type covers, each with the
// flag that is true for 101-106 and 7.
void cache_getSyncFeaturesForAppType(int appType, std::vector<std::pair<ccd::SyncFeature_t, bool>>& out);

// Create the dataset at the directory service when the user has none. 0 or
// a negative code.
int Cache_CreateNotesDatasetIfNeeded(uint32_t activationId);
int Cache_CreateIotDatasetIfNeededHack(uint32_t activationId);
int Cache_CreateSbmDatasetIfNeeded(uint32_t activationId);
int Cache_CreateSwmDatasetIfNeeded(uint32_t activationId);

// Thumbnail-folder migration marks. 0, -14118, or the lock's code.
int Cache_SetThumbnailMigrateDeletePhase(uint32_t activationId);
int Cache_ClearThumbnailMigrate(uint32_t activationId);

// ---- caller holds the cache lock ----
// The thumbnail switches of a new or converted record: none switched off.
void cache_setupMmThumbSync(CachePlayer& user);
// Once per user record: the thumbnail switches start empty.
void cache_convertCacheState(CachePlayer& user);
// Deletes the local copies of a one-way download feature's folders.
void cache_clearMMCacheByType(CachePlayer& user, ccd::SyncFeature_t feature);
