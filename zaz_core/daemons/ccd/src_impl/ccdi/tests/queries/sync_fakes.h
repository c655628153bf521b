// Recording fakes of the photo sync modules, the sync feature manager and the
// local HTTP service, for the tests of the sync-state, backup-stream and media
// queries. Each fake answers what the test set and records its arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ccdi_rpc.pb.h"

namespace sync_fakes {

// One answer of a status query: a result code and, for 0, the summary.
struct StatusAnswer {
    int rv = 0;
    ccd::FeatureSyncStateSummary summary;
};

struct Answers {
    int vistrelEnableRv = 0;
    bool vistrelEnabled = false;
    int indexSyncDownRv = 0;
    bool indexSyncDownEnabled = false;
    // SyncUp_QueryStatus and SyncDown_QueryStatus of a dataset, by dataset
    // folder ("" for the upload query), and of a feature.
    std::map<std::string, StatusAnswer> datasetStatus;
    std::map<int, StatusAnswer> featureStatus;
    // SyncFeatureMgr_GetStatus by feature: result, state, two counts, two flags.
    struct ManagerStatus {
        int rv = 0;
        ccd::FeatureSyncStateType_t state = ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC;
        uint32_t uploads = 0;
        uint32_t downloads = 0;
        bool scanPending = false;
        bool exactOne = false;
    };
    std::map<int, ManagerStatus> managerStatus;
    // SyncFeatureMgr_GetSyncStateForPath by path.
    struct PathState {
        int rv = 0;
        ccd::SyncStateType_t state = ccd::SYNC_STATE_TYPE_OUTSIDE;
        uint64_t datasetId = 0;
        ccd::SyncFeature_t feature = ccd::SYNC_FEATURE_NOTES;
        bool root = false;
    };
    std::map<std::string, PathState> pathState;
    // SyncFeatureMgr_LookupAbsPath.
    int lookupRv = 0;
    std::string lookupPath;
    uint64_t lookupMtime = 0;
    std::string lookupHash;
    // SyncDown_QueryVistrelItems.
    int vistrelItemsRv = 0;
    std::vector<ccd::VistrelQueryObject> vistrelItems;
    // Vistrel_HoldsSentFile: its result, and the "path size" texts it holds.
    int holdsRv = 0;
    std::vector<std::string> held;
    // The local HTTP service's port (HttpService_GetPort).
    uint32_t localHttpPort = 0;
};

Answers& Set();
// Calls the fakes saw, as "name(args)", in order.
std::vector<std::string> Calls();
void Reset();

} // namespace sync_fakes
