// sync_feature_mgr/thumbnail move cp: 20,000 thumbnails in the three media
// thumbnail folders, each with its state database, moved to a new thumbnail
// directory (copied with their rows and times, then switched), beside
// `cp -a` of the same tree, taking turns. Both results are checked to hold
// the same files with the same bytes before any figure is printed. The time
// of ours runs until the engine has switched to the new directory; the
// deletion of the old folders that follows is printed on its own.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "SyncFeatureMgr.h"
#include "cache.h"
#include "cache_player.h"
#include "file_utils.h"
#include "signed_in_user_fixture.h"
#include "sync_config.h"
#include "sync_config_db.h"
#include "test_support.h"
#include "tree_manifest.h"
#include "vpl_fs.h"
#include "vpl_th.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_log.h"

namespace {

constexpr uint64_t kUser = 42;
constexpr uint64_t kDataset = 24;
constexpr uint32_t kActivation = 7; // the fixture's
constexpr int kRounds = 3;
constexpr uint64_t kMtime = 1500000000ULL * 1000000ULL;
// 20,000 thumbnails: folders of 100, sizes of a small JPEG thumbnail.
struct Folder {
    const char* rel;
    int subfolders;
};
const Folder kFolders[] = {{"ph/t", 100}, {"mu/t", 50}, {"vi/t", 50}};
constexpr int kPerSubfolder = 100;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool run(const std::string& command)
{
    return system(command.c_str()) == 0;
}

// The engine cache with a signed-in user, as the move's tests set it up.
class Engine : public engine_test::SignedInUserTest {
public:
    void TestBody() override {}
    void start()
    {
        SetUp();
        zaz_bench::Require(SignIn(kUser) != nullptr, "user signed in");
    }
    void stop() { TearDown(); }
    const std::string& root() const { return root_.path(); }

    // Records a move from src to dst in the user's cache.
    void recordMove(const std::string& src, const std::string& dst)
    {
        zaz_bench::Require(Cache_LockWrite() == 0, "cache locked");
        CachePlayer* user = cache_getUserByUserId(kUser);
        zaz_bench::Require(user != nullptr, "user in cache");
        ccd::CachedUserDetails* d = user->cachedData.mutable_details();
        if (d->datasets_size() == 0) {
            auto* ds = d->add_datasets()->mutable_details();
            ds->set_datasetid(kDataset);
            ds->set_datasetname("Media MetaData VCS");
            ds->set_datasettype(rudiz::vsDirectory::USER_CONTENT_METADATA);
            ds->set_contenttype("");
            ds->set_lastupdated(0);
        }
        d->mutable_thumb_migrate()->Clear();
        d->mutable_thumb_migrate()->set_src_dir(src);
        d->mutable_thumb_migrate()->set_dst_dir(dst);
        zaz_bench::Require(writeCachedData(user, 0) == 0, "move recorded");
        Cache_Unlock();
    }
    // "switched" once the engine reads thumbnails from dst; "done" once the
    // record is gone (the old folders deleted).
    void state(const std::string& dst, bool& switched, bool& done)
    {
        Cache_Lock();
        CachePlayer* user = cache_getUserByUserId(kUser);
        switched = user != nullptr && user->details().mm_thumb_download_path() == dst;
        done = user != nullptr && !user->details().has_thumb_migrate();
        Cache_Unlock();
    }
};

// One synced thumbnail folder: the files and their history rows.
void makeFolder(const std::string& dir, int subfolders)
{
    SyncConfigDb db(dir + "/.sync_temp", SYNC_DB_FAMILY_DOWNLOAD, kUser, kDataset, "1", false);
    zaz_bench::Require(Util_CreatePathEx((dir + "/.sync_temp/x").c_str(), 0, 1) == 0, "folder made");
    zaz_bench::Require(db.openDb() == 0, "database opened");
    zaz_bench::Require(db.admin_set(9, kUser, kDataset, "1", 1234) == 0, "admin row");
    zaz_bench::Require(db.beginTransaction() == 0, "transaction");
    SyncHistoryTreeRow root;
    root.is_dir = true;
    zaz_bench::Require(db.syncHistoryTree_add(root) == 0, "root row");
    uint64_t compId = 100;
    for (int s = 0; s < subfolders; s++) {
        const std::string sub = "s" + std::to_string(s);
        SyncHistoryTreeRow folder;
        folder.is_dir = true;
        folder.name = sub;
        folder.comp_id = compId++;
        folder.comp_id_exists = true;
        zaz_bench::Require(db.syncHistoryTree_add(folder) == 0, "folder row");
        zaz_bench::Require(Util_CreatePathEx((dir + "/" + sub + "/x").c_str(), 0, 1) == 0, "subfolder made");
        for (int f = 0; f < kPerSubfolder; f++) {
            const std::string name = "t" + std::to_string(f) + ".jpg";
            const size_t size = 4096 + ((size_t)(s * kPerSubfolder + f) * 2654435761u) % 16384;
            std::string bytes(size, '\0');
            for (size_t i = 0; i < size; i++)
                bytes[i] = (char)((i * 131 + (size_t)f * 7 + (size_t)s) & 0xff);
            const std::string path = dir + "/" + sub + "/" + name;
            zaz_bench::Require(zaz::test::WriteFile(path, bytes), "thumbnail written");
            zaz_bench::Require(VPLFile_SetTime(path.c_str(), kMtime) == 0, "time set");
            SyncHistoryTreeRow row;
            row.parent_path = sub;
            row.name = name;
            row.comp_id = compId++;
            row.comp_id_exists = true;
            row.local_mtime = kMtime;
            row.local_mtime_exists = true;
            zaz_bench::Require(db.syncHistoryTree_add(row) == 0, "file row");
        }
    }
    zaz_bench::Require(db.commitTransaction() == 0, "rows committed");
    db.closeDb();
}

// The tree's files and bytes, without the state databases (the move writes
// its own).
std::vector<zaz::test::ManifestEntry> thumbnails(const std::string& root)
{
    std::vector<zaz::test::ManifestEntry> kept;
    for (auto& e : zaz::test::TreeManifest(root)) {
        if (e.path.find(".sync_temp") == std::string::npos)
            kept.push_back(std::move(e));
    }
    return kept;
}

} // namespace

int main()
{
    zaz_bench::ProductLog log("ccd_mca_thumb_migrate_bench");
    Engine engine;
    engine.start();
    const std::string base = engine.root();
    const std::string master = base + "/master";
    int files = 0;
    for (const Folder& f : kFolders) {
        makeFolder(master + "/" + f.rel, f.subfolders);
        files += f.subfolders * kPerSubfolder;
    }
    const std::string cp = CP_TOOL;
    const std::string old = base + "/old";
    // A new destination each round: the engine already reads from the last one.
    std::string moved;
    const std::string copied = base + "/copied";

    std::vector<double> ours, reference, ratios, deletions;
    for (int r = 0; r < kRounds; r++) {
        if (!moved.empty())
            zaz_bench::Require(run("rm -rf " + moved), "last destination cleared");
        moved = base + "/new" + std::to_string(r);
        zaz_bench::Require(run("rm -rf " + old + " " + moved + " " + copied), "scratch cleared");
        zaz_bench::Require(run(cp + " -a " + master + " " + old), "source laid out");
        run("sync");
        auto oursSide = [&] {
            engine.recordMove(old, moved);
            const auto t0 = Clock::now();
            zaz_bench::Require(McaThumbResumeMigrate(kActivation) == 0, "move started");
            bool switched = false, done = false;
            while (!switched) {
                VPLThread_Sleep(5000);
                engine.state(moved, switched, done);
            }
            ours.push_back(since(t0));
            const auto t1 = Clock::now();
            while (!done) {
                VPLThread_Sleep(5000);
                engine.state(moved, switched, done);
            }
            deletions.push_back(since(t1));
            McaThumbStopMigrate();
        };
        auto referenceSide = [&] {
            const auto t0 = Clock::now();
            zaz_bench::Require(run(cp + " -a " + master + " " + copied), "cp copied the tree");
            reference.push_back(since(t0));
        };
        if (r % 2 == 0) {
            oursSide();
            referenceSide();
        } else {
            referenceSide();
            oursSide();
        }
        ratios.push_back(reference.back() / ours.back());
        zaz_bench::Require(thumbnails(moved) == thumbnails(copied), "the move and cp hold the same thumbnails");
        for (const Folder& f : kFolders) {
            const std::string gone = old + "/" + f.rel;
            zaz_bench::Require(VPLFile_CheckAccess(gone.c_str(), VPLFILE_CHECKACCESS_EXISTS) != 0,
                               "the old folders were deleted");
        }
    }
    char oursRate[32];
    char refRate[32];
    zaz_bench::FormatRate(oursRate, sizeof(oursRate), files / median(ours), "file");
    zaz_bench::FormatRate(refRate, sizeof(refRate), files / median(reference), "file");
    fprintf(log.report(), "%-52s ours %-16s reference %-16s ratio %.2f (%.2f-%.2f)\n", "sync_feature_mgr/thumbnail move 20k cp",
           oursRate, refRate, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
    fprintf(log.report(), "sync_feature_mgr/thumbnail move 20k: deleting the old folders afterwards took %.2f s (median)\n",
           median(deletions));
    run("rm -rf " + old + " " + moved + " " + copied + " " + master);
    engine.stop();
    return 0;
}
