// Uploading 1,000 files of 1 KiB to 1 MiB to the stand-in's storage by a
// one-way upload configuration with a four-thread pool (access info, PUT to
// the data path, batched metadata posts), beside curl putting the same files
// to access URLs of the same data path four at a time (xargs -P4), taking
// turns in one run. Every file must reach the storage whole.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sync_bench_util.h"
#include "sync_config.h"
#include "sync_config_thread_pool.h"
#include "vcs_ops.h"
#include "vpl_th.h"
#include "vplhttp2.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_log.h"

namespace {

constexpr int kFiles = 1000;
constexpr int kRounds = 3;

std::string relOf(int i) {
    char name[32];
    snprintf(name, sizeof(name), "d%02d/f%04d.bin", i % 20, i);
    return name;
}

} // namespace

int main() {
    zaz_bench::ProductLog log("zaz_sync_upload_bench");
    const std::string dir = sync_bench::MakeScratch("/tmp/zaz-sync-up-bench-XXXXXX");
    sync_bench::StandIn standIn;
    if (dir.empty() || !standIn.Start(dir)) {
        return 1;
    }
    familysvc::StorageServices& storage = standIn.storage;
    const std::string& ca = standIn.ca;

    // The same local files for both sides.
    const std::string root = dir + "/root";
    uint64_t total = 0;
    const std::vector<std::string> contents = sync_bench::LogSizedContents(kFiles, 54321, &total);
    sync_bench::WriteFiles(root, contents, relOf);

    const VcsSession session = standIn.Session();
    static const std::string category("up");
    VcsDataset dataset{familysvc::StorageServices::kDatasetId, category};

    SyncConfigThreadPool pool;
    pool.AddGeneralThreads(4);
    auto ours = [&] {
        dataset_access_info info = standIn.AccessInfo();
        info.deviceId = 77;
        SyncPolicy policy;
        policy.error_retry_interval = 1000000;
        sync_bench::RunToRest(session.userId, dataset, SYNC_TYPE_ONE_WAY_UPLOAD, policy, root, info, &pool);
    };
    // One access info per file, taken before the timed part (the engine asks
    // for its own inside it).
    const std::string list = dir + "/puts";
    auto prepareReference = [&] {
        std::ofstream out(list);
        for (int i = 0; i < kFiles; i++) {
            VcsAccessInfo info;
            VPLHttp2 request;
            zaz_bench::Require(vcs_access_info_for_file_put(session, request, dataset, 0, info) == 0, "access info");
            std::string token;
            for (const auto& h : info.header) {
                if (h.first == "x-vqr-token") {
                    token = h.second;
                }
            }
            out << info.accessUrl << " " << token << " " << root << "/" << relOf(i) << "\n";
        }
    };
    const std::string curlCommand = "xargs -P4 -L1 sh -c 'curl -sf --cacert " + ca +
                                    " -H \"x-vqr-token: $1\" -H \"x-vqr-location: loopback\" -T \"$2\" -o /dev/null "
                                    "\"$0\"' < " + list;
    auto reference = [&] { zaz_bench::Require(system(curlCommand.c_str()) == 0, "curl put every file"); };

    std::vector<unsigned> before(kFiles);
    zaz_bench::CompareTurns(
        log.report(), "sync/upload 1000 files vs curl -T xargs -P4", kRounds, static_cast<double>(total), "B", ours,
        reference,
        [&] {
            storage.Remove("sync");
            prepareReference();
            for (int i = 0; i < kFiles; i++) {
                before[i] = storage.PutCount(contents[i]);
            }
        },
        [&] {
            for (int i = 0; i < kFiles; i++) {
                zaz_bench::Require(storage.ContentOf("sync/" + relOf(i)) == contents[i], relOf(i).c_str());
                zaz_bench::Require(storage.PutCount(contents[i]) == before[i] + 2, "one PUT each side");
            }
        });
    standIn.server.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
