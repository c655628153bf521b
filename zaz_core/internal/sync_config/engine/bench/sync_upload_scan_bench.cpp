// The full local scan of a one-way upload configuration over a tree of
// 100,000 files in 1,000 folders, beside `rsync --dry-run -a` of the same
// tree against an identical copy, taking turns in one run. The cloud holds
// the same files (same sizes), so the first scan (a new state database:
// every folder's cloud listing read, every file recorded as matching) and an
// unchanged second scan (one stat a file, nothing queued) both end with an
// empty change log; rsync likewise finds nothing to send.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "family_services.h"
#include "storage_services.h"
#include "sync_config.h"
#include "sync_config_db.h"
#include "vpl_th.h"
#include "sync_scan_bench_util.h"
#include "vplhttp2.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_log.h"

using namespace sync_scan_bench;

int main() {
    zaz_bench::ProductLog log("zaz_sync_upload_scan_bench");
    const std::string dir = sync_bench::MakeScratch("/dev/shm/zaz-upload-scan-bench-XXXXXX");
    sync_bench::StandIn standIn;
    if (dir.empty() || !standIn.Start(dir)) {
        return 1;
    }
    familysvc::StorageServices& storage = standIn.storage;

    const std::string tree = dir + "/tree";
    storage.MakeFolder("sync");
    for (int d = 0; d < kFolders; d++) {
        std::string folder = "d" + std::to_string(d);
        std::filesystem::create_directories(tree + "/" + folder);
        for (int f = 0; f < kFilesPerFolder; f++) {
            std::string rel = folder + "/f" + std::to_string(f);
            std::string content(1 + (d + f) % 64, 'x');
            zaz_bench::Require(writeFile(tree + "/" + rel, content), "tree written");
            storage.PutFile("sync/" + rel, content, 0); // time 0: the size decides
        }
    }
    const std::string copy = dir + "/copy";
    zaz_bench::Require(system(("cp -a " + tree + " " + copy).c_str()) == 0, "copy made");
    requireIdenticalCopy(RSYNC_TOOL, tree, copy);

    static const std::string category("up");
    VcsDataset dataset{familysvc::StorageServices::kDatasetId, category};
    dataset_access_info info = standIn.AccessInfo();
    SyncPolicy policy;
    policy.error_retry_interval = 1000000;
    policy.file_compare_policy = 1;

    auto emptyChangeLog = [&] {
        SyncConfigDb db(tree + "/.sync_temp", SYNC_DB_FAMILY_UPLOAD, storage.session().userId, dataset.id, "1",
                        false);
        uint64_t rows = 1;
        return db.openDbReadOnly() == 0 && db.uploadChangeLog_getRowCount(rows) == 0 && rows == 0;
    };
    SyncConfig* config = nullptr;
    auto firstScan = [&] {
        int rc = 0;
        config = CreateSyncConfig(storage.session().userId, dataset, SYNC_TYPE_ONE_WAY_UPLOAD, policy, tree, "sync",
                                  info, nullptr, false, nullptr, nullptr, rc, true, false);
        zaz_bench::Require(config != nullptr, "configuration created");
        config->Resume();
        waitUntilDone(config);
    };
    auto secondScan = [&] {
        config->ReportLocalChange(""); // a full local scan
        waitUntilDone(config);
    };
    const std::string rsyncCommand = std::string(RSYNC_TOOL) + " --dry-run -a " + tree + "/ " + copy + "/ --exclude=/.sync_temp";
    auto reference = [&] { zaz_bench::Require(system(rsyncCommand.c_str()) == 0, "rsync compared the trees"); };

    struct Side {
        const char* name;
        std::vector<double> ours;
        std::vector<double> ref;
    };
    Side first{"sync/upload full local scan 100k files, first", {}, {}};
    Side second{"sync/upload full local scan 100k files, unchanged", {}, {}};
    for (int r = 0; r < kRounds; r++) {
        std::filesystem::remove_all(tree + "/.sync_temp");
        first.ref.push_back(zaz_bench::Seconds(reference));
        first.ours.push_back(zaz_bench::Seconds(firstScan));
        zaz_bench::Require(emptyChangeLog(), "first scan queued nothing");
        second.ours.push_back(zaz_bench::Seconds(secondScan));
        zaz_bench::Require(emptyChangeLog(), "second scan queued nothing");
        second.ref.push_back(zaz_bench::Seconds(reference));
        config->RequestClose();
        config->Join();
        DestroySyncConfig(config, false);
        config = nullptr;
    }
    for (const Side* side : {&first, &second}) {
        zaz_bench::ReportTimes(log.report(), side->name, double(kFolders) * kFilesPerFolder, "file", side->ours,
                               side->ref);
    }
    standIn.server.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
