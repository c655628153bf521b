// The first sync of a configuration (one-way, or two-way keeping conflict
// copies), run in a process of its own so that the crash-point sweep (or a
// kill) can end it anywhere. Arguments:
// storage URL, CA file, local root, user id, session handle, service ticket
// (hexadecimal), dataset id, and optionally the sync type and the dataset
// category (a download into "dd" without them). Without a pool the transfers
// run one after another, so each run passes the write points in the same
// order.
#include <stdlib.h>

#include <string>

#include "crash_runner.h"
#include "sync_config.h"
#include "vcs_file_url.h"
#include "vpl_time.h"
#include "vpl_th.h"
#include "vplhttp2.h"

int main(int argc, char** argv) {
    if (argc != 8 && argc != 10) {
        return 2;
    }
    const int type = argc == 10 ? atoi(argv[8]) : SYNC_TYPE_ONE_WAY_DOWNLOAD;
    static const std::string category(argc == 10 ? argv[9] : "dd");
    const std::string url = argv[1];
    const std::string caFile = argv[2];
    const std::string root = argv[3];
    const uint64_t userId = strtoull(argv[4], nullptr, 10);
    const int64_t sessionHandle = strtoll(argv[5], nullptr, 10);
    std::string ticket;
    for (const char* p = argv[6]; p[0] != '\0' && p[1] != '\0'; p += 2) {
        ticket.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    const uint64_t datasetId = strtoull(argv[7], nullptr, 10);
    return zaz::faults::RunHelperScenario([&] {
        VPLHttp2_SetCaFile(caFile.c_str());
        SyncConfigTimings timings;
        timings.retryWait = 1000;
        SyncConfig_SetTimings(timings);
        dataset_access_info info;
        info.urlPrefix = url;
        info.sessionHandle = static_cast<uint64_t>(sessionHandle);
        info.serviceTicket = ticket;
        info.deviceId = 77;
        static VCSFileUrlAccessBasicImpl fileUrl(CreateVCSFileUrlOperation_HttpImpl, nullptr);
        info.fileUrlAccess = &fileUrl;
        SyncPolicy policy;
        policy.error_retry_interval = 20000;
        if (type == SYNC_TYPE_TWO_WAY) {
            // A local edit that loses is kept beside the file, as the synced
            // folder keeps it.
            policy.what_to_do_with_loser = SYNC_LOSER_CONFLICT_COPY;
            policy.max_error_count = 50;
        }
        int rc = 0;
        SyncConfig* config = CreateSyncConfig(userId, VcsDataset{datasetId, category}, type, policy, root, "sync",
                                              info, nullptr, false, nullptr, nullptr, rc, true, false);
        if (config == nullptr) {
            return 3;
        }
        config->Resume();
        // Settled or not after two and a half minutes, on the engine's own
        // clock: room for a transfer that stalls past the HTTP idle limit (a
        // minute) and for its retry, and within the three minutes after
        // which a runner gives up on the process.
        const VPLTime_t deadline = VPLTime_GetMonotonicTime() + 150ull * 1000 * 1000;
        int result = 4;
        for (;;) {
            int status = 0;
            bool hasError = false;
            bool workToDo = true;
            uint32_t up = 0;
            uint32_t down = 0;
            bool pending = false;
            config->GetStatus(status, hasError, workToDo, up, down, pending);
            if (status == SYNC_CONFIG_STATUS_DONE && !workToDo && !hasError) {
                result = 0;
                break;
            }
            if (VPLTime_GetMonotonicTime() >= deadline) {
                break;
            }
            VPLThread_Sleep(1000);
        }
        config->RequestClose();
        config->Join();
        DestroySyncConfig(config, false);
        return result;
    });
}
