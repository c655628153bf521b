// What the sync feature manager's tests share: the engine state its fakes
// answer from.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sync_feature_mgr_test {

struct EngineState {
    uint64_t userId = 1001;
    uint64_t sessionHandle = 5;
    std::string serviceTicket = "ticket-1";
    std::string urlPrefix = "https://storage.example";
    uint64_t archiveDataset = 400; // the media server's dataset
    std::mutex mutex;
    std::vector<int> catalogUpdates; // MCAUpdateMetadataDB's arguments, in order
};
EngineState& Engine();

} // namespace sync_feature_mgr_test
