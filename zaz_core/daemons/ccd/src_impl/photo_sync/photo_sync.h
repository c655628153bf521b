// Photo dataset sync: the download engine (SyncDown), the upload queue
// (SyncUp) and the camera-roll backup (Vistrel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "ccdi_rpc.pb.h"

class CachePlayer;
class HttpStream;
struct DbQueryCondition;
struct DbOrder;
struct VistrelItem;
struct VistrelItemRow;

// Download jobs of a dataset: kind 0 full resolution, 1 low resolution, 2
// thumbnail.
int SyncDown_AddJobs(uint64_t datasetId, int kind);
// flag is passed through from the caller (1 for a sync-once request).
int SyncDown_NotifyDatasetContentChange(uint64_t datasetId, int flag = 0);
int SyncDown_RemoveJobsByDataset(uint64_t datasetId);
bool SyncDown_IsActive(void);
// 0, or -14141 while the download engine does not run.
int SyncDown_GetIndexSyncDownEnabled(bool& enabled);
// State and job counts of a dataset's folder, or of a feature (50, 60, 70,
// 80). 0, or -14141 while the download engine does not run.
int SyncDown_QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& localPath,
                         ccd::FeatureSyncStateSummary& summary);
int SyncDown_QueryStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateSummary& summary);

// Wakes the upload dispatcher (the notification connection came back, or a
// sync-once request). overrideAnsCheck makes its next pass look for jobs even
// while the notification connection is down (the sync-once request's true).
int SyncUp_NotifyConnectionChange(bool overrideAnsCheck);
// Queues a picture for upload into the dataset under componentPath (makeCopy:
// upload a private copy taken now); wakes the dispatcher. 0, -14164 when the
// component path is queued for another picture, -14141 with no engine, or a
// database code. Times are the picture's seconds.
int SyncUp_AddJob(const std::string& localPath, int makeCopy, uint64_t ctime, uint64_t mtime, uint64_t datasetId,
                  const std::string& componentPath, uint64_t feature);
// The same for uploads: a dataset's path ("" for all), or feature 40.
int SyncUp_QueryStatus(uint64_t userId, uint64_t datasetId, const std::string& path,
                       ccd::FeatureSyncStateSummary& summary);
int SyncUp_QueryStatus(uint64_t userId, ccd::SyncFeature_t feature, ccd::FeatureSyncStateSummary& summary);
int SyncUp_RemoveJobsByDataset(uint64_t datasetId);
// Whether a queued job uploads a picture of `size` bytes handed over from
// localPath; 0, or -14141 while the upload engine does not run.
int SyncUp_HasJobFrom(const std::string& localPath, uint64_t size, bool& held);
int SyncUp_RemoveJobsByDatasetSourcePathPrefix(uint64_t datasetId, const std::string& pathPrefix);

// Camera-roll folders watched for backup (indexes 0 to 5). 0, -14141 while
// the backup module is not set up, or a code.
int Vistrel_AddMonitorDir(const std::string& path, int index, bool flag);
int Vistrel_RemoveMonitorDir(int index);
int Vistrel_PerformFullSyncDir(uint64_t userId, int index);
int Vistrel_Enable(bool enable);
int Vistrel_GetEnable(bool& enabled);
// Queues the file as a new upload of the backup stream; -14101 for a path
// the module refuses.
int Vistrel_SendToCameraRoll(uint64_t userId, const std::string& path);
// Whether the picture of `size` bytes sent from path is the engine's: still
// queued for upload, or in the backup stream from this device. A caller
// that lost track of a send (ended between the send and its own record)
// asks this instead of sending the same picture again.
int Vistrel_HoldsSentFile(const std::string& path, uint64_t size, bool& held);
// Sets the backup module up once for the user with the record's camera-roll
// folders and carries out an enable that arrived before (the record's
// pending-enable mark). Caller holds the cache's write lock. 0 or a code.
int requestVistrelInit(CachePlayer& user);

// ---- started and stopped with the signed-in user's modules -------------

// Download engine and upload queue of the user; stop with logout discards
// the user's pending work. 0, or a negative code (-14141 never started).
int SyncDown_Start(uint64_t userId);
int SyncDown_Stop(bool logout);
int SyncUp_Start(uint64_t userId);
int SyncUp_Stop(bool logout);
// Stops and frees the camera-roll backup monitor: 0, or -14141 when it
// was not running.
int Vistrel_Destroy(void);
// Shuts the backup monitor down and removes its enable marker below the
// user's backup-stream folder.
int Vistrel_UnInitClearEnable(const char* userVistrelDir);

// The backup-stream items the download engine holds locally: filter 1 lists
// the items that have their full-resolution file, each with the URLs of its
// files; filter 2 the albums of the full-resolution items with their counts
// and sizes. The condition and order only select and order rows of the item
// table. Empties objects first. 0, -14141 while the download engine does not
// run, -9007 for another filter, or a database error.
int SyncDown_QueryVistrelItems(ccd::Vistrel_DBFilterType_t filterType, const std::string& searchCondition,
                               const std::string& sortOrder,
                               google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject>& objects);

// ---- shared files ------------------------------------------------------------

// Appends one object per row of the feature's shared-files table (81 shared
// by me, 82 shared with me) that the selection admits, in the sort order;
// both are checked against the table's columns and their values bound,
// never pasted into the statement. 0 or a negative code.
int SyncDown_QuerySharedFilesItems(ccd::SyncFeature_t feature, const std::string& selection, const std::string& sort,
                                   google::protobuf::RepeatedPtrField<ccd::SharedFilesQueryObject>* objects);

// ---- the download engine for the local HTTP service and the upload engine ----
//
// Each returns -14141 while the download engine does not run.

// The shared-files entry of a component and feature; -14921 when none.
int SyncDown_QuerySharedFilesEntryByCompId(uint64_t compId, uint64_t feature, uint64_t& revision, uint64_t& size,
                                           uint64_t& datasetId, std::string& name, bool& thumbDownloaded,
                                           std::string& relThumbPath);
// Stores a new size for the entry when it differs.
int SyncDown_UpdateSharedFilesItemByCompId(uint64_t compId, uint64_t datasetId, uint64_t size);
// The item's on-demand cache file when it exists, else "" (result 0);
// -14118 for a user other than the engine's, -14101 for a name that cannot
// end a file name.
int SyncDown_GetCacheFilePath(uint64_t userId, uint64_t datasetId, uint64_t compId, uint64_t fileType,
                              const std::string& name, std::string& path);
// Downloads the item (file type 0 full resolution, 1 low resolution, 2
// thumbnail) into the on-demand cache, types 0 and 1 also into the stream;
// path is the cache file, or "" on failure (no file is left then). -1 for
// another file type.
int SyncDown_DownloadOnDemand(uint64_t datasetId, const std::string& name, uint64_t compId, uint64_t fileType,
                              HttpStream* stream, std::string& path);
// Posts the event of a sync feature's state with its job counts.
void PhotoSync_PostFeatureState(int feature, int state, uint32_t pending, uint32_t failed);
// A photo the upload engine put into the backup stream.
int SyncDown_AddVistrelItem(const VistrelItemRow& row, uint64_t& rowId, bool& addedBySyncUp);
int SyncDown_QueryVistrelItemsInternal(const DbQueryCondition& condition, const DbOrder& order,
                                       std::vector<VistrelItem>& items);
// Queues the deletion of one photo's downloaded copies: the photo of compId,
// or with compId 0 the only photo of the title (-14101 when it names more).
int SyncDown_DeleteLocalPhoto(const std::string& title, uint64_t compId = 0);
// Whether the backup stream holds a photo of `size` bytes uploaded from the
// file at identifier; 0, or -14141 while the download engine does not run.
int SyncDown_HasVistrelItemFrom(const std::string& identifier, uint64_t size, bool& found);
