// What the full-local-scan benchmarks share: the tree's size, timing, and
// waiting for a configuration to come to rest.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sync_config.h"
#include "vpl_th.h"
#include "zaz_bench_compare.h"

namespace sync_scan_bench {

inline constexpr int kFolders = 1000;
inline constexpr int kFilesPerFolder = 100;
inline constexpr int kRounds = 3;

inline double seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

// Both sides must find the trees alike before any figure: rsync lists
// nothing to send from the tree to its copy (the state database aside).
inline void requireIdenticalCopy(const std::string& rsync, const std::string& tree, const std::string& copy) {
    const std::string itemize = rsync + " --dry-run -a -i " + tree + "/ " + copy + "/ --exclude=/.sync_temp";
    FILE* listing = popen(itemize.c_str(), "r");
    char line[512];
    const bool nothing = listing != nullptr && fgets(line, sizeof(line), listing) == nullptr;
    zaz_bench::Require(listing != nullptr && pclose(listing) == 0 && nothing, "rsync finds the copy identical");
}

inline void waitUntilDone(SyncConfig* config) {
    while (true) {
        int status = 0;
        bool hasError = false;
        bool workToDo = true;
        uint32_t up = 0;
        uint32_t down = 0;
        bool pending = false;
        config->GetStatus(status, hasError, workToDo, up, down, pending);
        zaz_bench::Require(!hasError, "the scan ran without errors");
        if (status == SYNC_CONFIG_STATUS_DONE && !workToDo) {
            return;
        }
        VPLThread_Sleep(20000);
    }
}

} // namespace sync_scan_bench
