// What the full-local-scan benchmarks share: the tree's size, an identical
// copy for rsync, and waiting for a scan to come to rest.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sync_bench_util.h"
#include "sync_config.h"
#include "vpl_th.h"
#include "zaz_bench_compare.h"

namespace sync_scan_bench {

inline constexpr int kFolders = 1000;
inline constexpr int kFilesPerFolder = 100;
inline constexpr int kRounds = 3;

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
    sync_bench::WaitForRest(config, 20000, true);
}

} // namespace sync_scan_bench
