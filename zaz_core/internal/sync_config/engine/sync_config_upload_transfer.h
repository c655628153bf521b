// The upload transfer of a one-way upload configuration: one file's task and
// its outcome, the batch of uploads whose metadata is posted together, and
// the pass helpers that the creation/update pass and the batch post share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync_config_impl.h"

struct UploadFileResult;

// One file to upload; made by the pass, freed when its task finishes.
struct UploadFileTask {
    UploadChangeLogRow row;
    SyncConfigOneWayUpImpl* config = nullptr;
    uint64_t parentCompId = 0;
    uint64_t localMtime = 0; // microseconds, as stat gave it when the task was made
    uint64_t localCtime = 0;
    uint64_t fileSize = 0;
    bool compIdExists = false;
    uint64_t compId = UINT64_MAX;
    uint64_t uploadRevision = 1;
    uint64_t lastSyncedMtime = 0; // logged only
    VPLMutex__t* mutex = nullptr;
    std::vector<UploadFileTask*>* tasks = nullptr;
    std::vector<UploadFileResult*>* results = nullptr;
};

// What an upload leaves for the metadata post (all flags false), or how its
// row is settled otherwise.
struct UploadFileResult {
    UploadChangeLogRow row;
    uint64_t parentCompId = 0;
    bool compIdExists = false;
    uint64_t compId = 0;
    uint64_t uploadRevision = 0;
    uint64_t localMtime = UINT64_MAX;
    uint64_t localCtime = UINT64_MAX;
    uint64_t fileSize = 0;
    bool isVirtual = false; // nothing was put; the post carries no access URL
    std::string accessUrl;
    bool noPost = false;  // settle the row directly
    bool retry = false;   // settle it as an error (always with noPost)
    bool stopped = false; // a close was requested: the row stays as it is
};

// The uploads collected for one metadata post, in the order their results
// were handled, and when the last post was made.
struct UploadBatch {
    std::vector<UploadFileResult> entries;
    uint64_t lastBatchTime = 0;
};

// Files per metadata post.
constexpr size_t kUploadBatchSize = 25;

// Posts the batch's metadata, records every accepted file in the history tree
// (and queues its content for a virtual upload), and settles every row of
// the batch. The batch is emptied unless a stop interrupted the post. endNow:
// the pass must end (a database failure, or the change log was cleared).
void processPostFileMetadataBatch(SyncConfigOneWayUpImpl& config, UploadBatch& batch, bool& endNow);

// Uploads one file's content to a storage URL the cloud hands out: asks for
// it, puts the file there (each under the attempt rule), and checks that the
// file stayed as it was (expected time and size) throughout. `task` names
// the caller in the log. retry: worth another try later; noPost: nothing
// more to do for this file; stopped: the configuration is closing.
void getAccessInfoAndUpload(SyncConfigImpl& config, const AbsPath& absPath, uint64_t expectedMtime,
                            uint64_t expectedSize, const void* task, VcsAccessInfo& accessInfo, bool& retry,
                            bool& noPost, bool& stopped);
