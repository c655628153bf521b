// A first sync of 2,000 files of 1 KiB to 1 MiB from the stand-in's storage
// by a one-way download configuration with a four-thread pool, beside curl
// fetching the same access URLs four at a time (xargs -P4), taking turns in
// one run. Both sides must end with the same bytes.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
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

constexpr int kFiles = 2000;
constexpr int kRounds = 3;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string relOf(int i) {
    char name[32];
    snprintf(name, sizeof(name), "d%02d/f%04d.bin", i % 40, i);
    return name;
}

} // namespace

int main() {
    zaz_bench::ProductLog log("zaz_sync_download_bench");
    const std::string dir = sync_bench::MakeScratch("/tmp/zaz-sync-bench-XXXXXX");
    sync_bench::StandIn standIn;
    if (dir.empty() || !standIn.Start(dir)) {
        return 1;
    }
    familysvc::StorageServices& storage = standIn.storage;
    const std::string& ca = standIn.ca;

    uint64_t total = 0;
    const std::vector<std::string> contents = sync_bench::LogSizedContents(kFiles, 12345, &total);
    for (int i = 0; i < kFiles; i++) {
        storage.PutFile("sync/" + relOf(i), contents[i]);
    }

    const VcsSession session = standIn.Session();
    static const std::string category("dd");
    VcsDataset dataset{familysvc::StorageServices::kDatasetId, category};
    const std::string list = dir + "/urls";
    {
        std::ofstream out(list);
        for (int i = 0; i < kFiles; i++) {
            std::string path = "sync/" + relOf(i);
            VcsAccessInfo info;
            VPLHttp2 request;
            if (vcs_access_info_for_file_get(session, request, dataset, path, storage.CompIdOf(path),
                                             storage.RevisionOf(path), 0, info) != 0) {
                fprintf(stderr, "bench: no access info for %s\n", path.c_str());
                return 1;
            }
            std::string token;
            for (const auto& h : info.header) {
                if (h.first == "x-vqr-token") {
                    token = h.second;
                }
            }
            out << info.accessUrl << " " << token << " " << relOf(i) << "\n";
        }
    }

    SyncConfigThreadPool pool;
    pool.AddGeneralThreads(4);
    auto fresh = [&](const std::string& root) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (int d = 0; d < 40; d++) {
            char name[8];
            snprintf(name, sizeof(name), "d%02d", d);
            std::filesystem::create_directories(root + "/" + name);
        }
    };
    auto check = [&](const std::string& root) {
        for (int i = 0; i < kFiles; i++) {
            zaz_bench::Require(readAll(root + "/" + relOf(i)) == contents[i], relOf(i).c_str());
        }
    };
    auto ours = [&] {
        SyncPolicy policy;
        policy.error_retry_interval = 1000000;
        sync_bench::RunToRest(session.userId, dataset, SYNC_TYPE_ONE_WAY_DOWNLOAD, policy, dir + "/ours",
                              standIn.AccessInfo(), &pool);
    };
    const std::string curlCommand = "xargs -P4 -L1 sh -c 'curl -sf --cacert " + ca +
                                    " -H \"x-vqr-token: $1\" -H \"x-vqr-location: loopback\" -o \"" + dir +
                                    "/curl/$2\" \"$0\"' < " + list;
    auto reference = [&] { zaz_bench::Require(system(curlCommand.c_str()) == 0, "curl fetched every file"); };

    zaz_bench::CompareTurns(log.report(), "sync/download 2000 files vs curl xargs -P4", kRounds,
                            static_cast<double>(total), "B", ours, reference,
                            [&] {
                                fresh(dir + "/ours");
                                fresh(dir + "/curl");
                            },
                            [&] {
                                check(dir + "/ours");
                                check(dir + "/curl");
                            });
    standIn.server.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
