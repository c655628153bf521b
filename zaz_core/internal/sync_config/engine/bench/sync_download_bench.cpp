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

#include "family_services.h"
#include "storage_services.h"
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

double seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    zaz_bench::ProductLog log("zaz_sync_download_bench");
    char scratch[] = "/tmp/zaz-sync-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        return 1;
    }
    const std::string dir = scratch;
    familysvc::FamilyServices server;
    familysvc::StorageServices storage(server);
    const std::string ca = dir + "/ca.pem";
    if (!server.authority().writeCaFile(ca) || !server.Start()) {
        fprintf(stderr, "bench: the stand-in did not start\n");
        return 1;
    }
    VPLHttp2_SetCaFile(ca.c_str());

    // Sizes spread evenly on a log scale from 1 KiB to 1 MiB.
    std::vector<std::string> contents(kFiles);
    uint64_t total = 0;
    uint32_t seed = 12345;
    for (int i = 0; i < kFiles; i++) {
        size_t size = static_cast<size_t>(1024.0 * std::pow(1024.0, i / double(kFiles - 1)));
        std::string& c = contents[i];
        c.resize(size);
        for (char& b : c) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<char>(seed >> 24);
        }
        total += size;
        storage.PutFile("sync/" + relOf(i), c);
    }

    VcsSession session;
    session.userId = storage.session().userId;
    session.sessionHandle = storage.session().sessionHandle;
    session.serviceTicket = storage.session().serviceTicket;
    session.urlPrefix = server.baseUrl();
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
        dataset_access_info info;
        info.urlPrefix = server.baseUrl();
        info.sessionHandle = static_cast<uint64_t>(storage.session().sessionHandle);
        info.serviceTicket = storage.session().serviceTicket;
        SyncPolicy policy;
        policy.error_retry_interval = 1000000;
        int rc = 0;
        SyncConfig* config = CreateSyncConfig(session.userId, dataset, SYNC_TYPE_ONE_WAY_DOWNLOAD, policy,
                                              dir + "/ours", "sync", info, &pool, false, nullptr, nullptr, rc, true,
                                              false);
        zaz_bench::Require(config != nullptr, "configuration created");
        config->Resume();
        while (true) {
            int status = 0;
            bool hasError = false;
            bool workToDo = true;
            uint32_t up = 0;
            uint32_t down = 0;
            bool pending = false;
            config->GetStatus(status, hasError, workToDo, up, down, pending);
            if (status == SYNC_CONFIG_STATUS_DONE && !workToDo) {
                break;
            }
            VPLThread_Sleep(2000);
        }
        config->RequestClose();
        config->Join();
        DestroySyncConfig(config, true);
    };
    const std::string curlCommand = "xargs -P4 -L1 sh -c 'curl -sf --cacert " + ca +
                                    " -H \"x-vqr-token: $1\" -H \"x-vqr-location: loopback\" -o \"" + dir +
                                    "/curl/$2\" \"$0\"' < " + list;
    auto reference = [&] { zaz_bench::Require(system(curlCommand.c_str()) == 0, "curl fetched every file"); };

    std::vector<double> ratios;
    std::vector<double> oursTimes;
    std::vector<double> refTimes;
    for (int r = 0; r < kRounds; r++) {
        fresh(dir + "/ours");
        fresh(dir + "/curl");
        double a = 0;
        double b = 0;
        if (r % 2 == 0) {
            a = seconds(ours);
            b = seconds(reference);
        } else {
            b = seconds(reference);
            a = seconds(ours);
        }
        check(dir + "/ours");
        check(dir + "/curl");
        oursTimes.push_back(a);
        refTimes.push_back(b);
        ratios.push_back(b / a);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    char oursRate[32];
    char refRate[32];
    zaz_bench::FormatRate(oursRate, sizeof(oursRate), total / median(oursTimes), "B");
    zaz_bench::FormatRate(refRate, sizeof(refRate), total / median(refTimes), "B");
    fprintf(log.report(), "%-52s ours %-16s reference %-16s ratio %.2f (%.2f-%.2f)\n", "sync/download 2000 files vs curl xargs -P4",
           oursRate, refRate, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
    server.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
