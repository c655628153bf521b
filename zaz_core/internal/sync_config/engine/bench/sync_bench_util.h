// What the sync benchmarks share: the storage stand-in on loopback, the files
// of the transfer benchmarks, and waiting for a configuration to come to rest.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <utime.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "family_services.h"
#include "storage_services.h"
#include "sync_config.h"
#include "vcs_ops.h"
#include "vpl_th.h"
#include "vplhttp2.h"
#include "zaz_bench_compare.h"

namespace sync_bench {

// A new folder made from a mkdtemp pattern; empty when it cannot be made.
inline std::string MakeScratch(std::string pattern) {
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The storage stand-in on loopback; its CA goes to dir/ca.pem and the
// engine's HTTP client trusts it.
struct StandIn {
    familysvc::FamilyServices server;
    familysvc::StorageServices storage{server};
    std::string ca;

    bool Start(const std::string& dir) {
        ca = dir + "/ca.pem";
        if (!server.authority().writeCaFile(ca) || !server.Start()) {
            fprintf(stderr, "bench: the stand-in did not start\n");
            return false;
        }
        VPLHttp2_SetCaFile(ca.c_str());
        return true;
    }

    VcsSession Session() const {
        VcsSession session;
        session.userId = storage.session().userId;
        session.sessionHandle = storage.session().sessionHandle;
        session.serviceTicket = storage.session().serviceTicket;
        session.urlPrefix = server.baseUrl();
        return session;
    }

    dataset_access_info AccessInfo() const {
        dataset_access_info info;
        info.urlPrefix = server.baseUrl();
        info.sessionHandle = static_cast<uint64_t>(storage.session().sessionHandle);
        info.serviceTicket = storage.session().serviceTicket;
        return info;
    }
};

// `files` contents of sizes spread evenly on a log scale from 1 KiB to 1 MiB,
// of bytes from a fixed seed; their sum in *total.
inline std::vector<std::string> LogSizedContents(int files, uint32_t seed, uint64_t* total) {
    std::vector<std::string> contents(files);
    *total = 0;
    for (int i = 0; i < files; i++) {
        size_t size = static_cast<size_t>(1024.0 * std::pow(1024.0, i / double(files - 1)));
        std::string& c = contents[i];
        c.resize(size);
        for (char& b : c) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<char>(seed >> 24);
        }
        *total += size;
    }
    return contents;
}

// contents[i] written to root/pathOf(i), folders made as needed; dated
// `mtime` (seconds) unless it is 0.
inline void WriteFiles(const std::string& root, const std::vector<std::string>& contents,
                       const std::function<std::string(int)>& pathOf, time_t mtime = 0) {
    for (size_t i = 0; i < contents.size(); i++) {
        const std::string path = root + "/" + pathOf(static_cast<int>(i));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << contents[i];
        if (mtime != 0) {
            struct utimbuf times{mtime, mtime};
            utime(path.c_str(), &times);
        }
    }
}

// Polls until the configuration has nothing left to do; with errorsFail, an
// error it reports stops the benchmark.
inline void WaitForRest(SyncConfig* config, VPLTime_t poll, bool errorsFail) {
    while (true) {
        int status = 0;
        bool hasError = false;
        bool workToDo = true;
        uint32_t up = 0;
        uint32_t down = 0;
        bool pending = false;
        config->GetStatus(status, hasError, workToDo, up, down, pending);
        zaz_bench::Require(!(errorsFail && hasError), "the configuration ran without errors");
        if (status == SYNC_CONFIG_STATUS_DONE && !workToDo) {
            return;
        }
        VPLThread_Sleep(poll);
    }
}

// Creates a configuration, lets it run until it rests, and removes it.
inline void RunToRest(uint64_t userId, const VcsDataset& dataset, int type, const SyncPolicy& policy,
                      const std::string& root, const dataset_access_info& info, SyncConfigThreadPool* pool) {
    int rc = 0;
    SyncConfig* config = CreateSyncConfig(userId, dataset, type, policy, root, "sync", info, pool, false,
                                          nullptr, nullptr, rc, true, false);
    zaz_bench::Require(config != nullptr, "configuration created");
    config->Resume();
    WaitForRest(config, 2000, false);
    config->RequestClose();
    config->Join();
    DestroySyncConfig(config, true);
}

} // namespace sync_bench
