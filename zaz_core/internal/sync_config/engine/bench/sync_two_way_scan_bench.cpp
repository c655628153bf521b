// The unchanged second full local scan of a two-way configuration over a
// tree of 100,000 files in 1,000 folders, beside `rsync --dry-run -a` of the
// same tree against an identical copy, taking turns in one run. The state
// database starts as a completed sync leaves it (every file recorded with
// its modification time, the cloud holding the same files), so the scan
// stats each file and queues nothing; rsync likewise finds nothing to send.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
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
#include "sync_scan_bench_util.h"
#include "vcs_file_url.h"
#include "vpl_th.h"
#include "vplhttp2.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_log.h"

using namespace sync_scan_bench;

namespace {

class NoFileUrlAccess : public VCSFileUrlAccess {
public:
    VCSFileUrlOperation* createOperation(const VcsAccessInfo&, bool, int& errCode) override {
        errCode = -1;
        return nullptr;
    }
    void destroyOperation(VCSFileUrlOperation*) override {}
};

} // namespace

int main() {
    zaz_bench::ProductLog log("zaz_sync_two_way_scan_bench");
    const std::string dir = sync_bench::MakeScratch("/dev/shm/zaz-two-way-scan-bench-XXXXXX");
    sync_bench::StandIn standIn;
    if (dir.empty() || !standIn.Start(dir)) {
        return 1;
    }
    familysvc::StorageServices& storage = standIn.storage;

    static const std::string category("both");
    VcsDataset dataset{familysvc::StorageServices::kDatasetId, category};
    const std::string tree = dir + "/tree";
    uint64_t rootCompId = storage.MakeFolder("sync");
    {
        // The history a completed sync leaves behind.
        std::filesystem::create_directories(tree + "/.sync_temp");
        SyncConfigDb db(tree + "/.sync_temp", SYNC_DB_FAMILY_TWO_WAY, storage.session().userId, dataset.id, "1",
                        false);
        bool initial = false;
        zaz_bench::Require(db.openDbAllowCreate(initial) == 0, "state database made");
        zaz_bench::Require(db.beginTransaction() == 0, "transaction");
        SyncHistoryTreeRow root;
        root.is_dir = true;
        root.comp_id = rootCompId;
        root.comp_id_exists = true;
        zaz_bench::Require(db.syncHistoryTree_add(root) == 0, "root recorded");
        for (int d = 0; d < kFolders; d++) {
            std::string folder = "d" + std::to_string(d);
            std::filesystem::create_directories(tree + "/" + folder);
            std::vector<SyncHistoryTreeRow> files;
            for (int f = 0; f < kFilesPerFolder; f++) {
                std::string rel = folder + "/f" + std::to_string(f);
                std::string content(1 + (d + f) % 64, 'x');
                zaz_bench::Require(writeFile(tree + "/" + rel, content), "tree written");
                struct stat st;
                zaz_bench::Require(stat((tree + "/" + rel).c_str(), &st) == 0, "file stat");
                SyncHistoryTreeRow file;
                file.parent_path = folder;
                file.name = "f" + std::to_string(f);
                file.comp_id = storage.PutFile("sync/" + rel, content);
                file.comp_id_exists = true;
                file.revision = storage.RevisionOf("sync/" + rel);
                file.revision_exists = true;
                file.local_mtime = uint64_t(st.st_mtime) * 1000000; // whole seconds, as the scan reads them
                file.local_mtime_exists = true;
                files.push_back(file);
            }
            SyncHistoryTreeRow row;
            row.name = folder;
            row.is_dir = true;
            row.comp_id = storage.CompIdOf("sync/" + folder);
            row.comp_id_exists = true;
            zaz_bench::Require(db.syncHistoryTree_add(row) == 0, "folder recorded");
            for (const SyncHistoryTreeRow& file : files) {
                zaz_bench::Require(db.syncHistoryTree_add(file) == 0, "file recorded");
            }
        }
        zaz_bench::Require(db.commitTransaction() == 0, "history committed");
    }
    const std::string copy = dir + "/copy";
    zaz_bench::Require(system(("cp -a " + tree + " " + copy).c_str()) == 0, "copy made");
    requireIdenticalCopy(RSYNC_TOOL, tree, copy);

    dataset_access_info info = standIn.AccessInfo();
    NoFileUrlAccess fileUrl;
    info.fileUrlAccess = &fileUrl;
    SyncPolicy policy;
    policy.error_retry_interval = 1000000;

    auto emptyChangeLog = [&] {
        SyncConfigDb db(tree + "/.sync_temp", SYNC_DB_FAMILY_TWO_WAY, storage.session().userId, dataset.id, "1",
                        false);
        uint64_t rows = 1;
        return db.openDbReadOnly() == 0 && db.uploadChangeLog_getRowCount(rows) == 0 && rows == 0;
    };
    int rc = 0;
    SyncConfig* config = CreateSyncConfig(storage.session().userId, dataset, SYNC_TYPE_TWO_WAY, policy, tree, "sync",
                                          info, nullptr, false, nullptr, nullptr, rc, true, false);
    zaz_bench::Require(config != nullptr, "configuration created");
    config->Resume();
    waitUntilDone(config); // the start's own scans: the cloud and the tree agree with the history
    zaz_bench::Require(emptyChangeLog(), "the first scans queued nothing");
    auto scan = [&] {
        config->ReportLocalChange(""); // a full local scan
        waitUntilDone(config);
    };
    const std::string rsyncCommand =
        std::string(RSYNC_TOOL) + " --dry-run -a " + tree + "/ " + copy + "/ --exclude=/.sync_temp";
    auto reference = [&] { zaz_bench::Require(system(rsyncCommand.c_str()) == 0, "rsync compared the trees"); };

    std::vector<double> ours;
    std::vector<double> ref;
    for (int r = 0; r < kRounds; r++) {
        ref.push_back(zaz_bench::Seconds(reference));
        ours.push_back(zaz_bench::Seconds(scan));
        zaz_bench::Require(emptyChangeLog(), "the scan queued nothing");
    }
    config->RequestClose();
    config->Join();
    DestroySyncConfig(config, false);

    zaz_bench::ReportTimes(log.report(), "sync/two-way full local scan 100k, unchanged",
                           double(kFolders) * kFilesPerFolder, "file", ours, ref);
    standIn.server.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
