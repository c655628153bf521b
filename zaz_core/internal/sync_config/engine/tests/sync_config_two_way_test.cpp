// A two-way configuration against the stand-in's cloud storage over HTTPS on
// loopback: the worker's cycle, the full local scan's decisions, the remote
// scan with its local folders and deletions, and the sync state of a path.
// Files go through the data path; a test that looks at what was queued holds
// the transfers (rows then stay queued with their errors). A file in place
// on both sides is settled by its hash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "ccd_error.h"
#include "family_services.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "sync_config_two_way_files.h"
#include "vcs_file_url.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace two_way_test {

using familysvc::FamilyServices;
using familysvc::Reply;
using familysvc::StorageFault;
using familysvc::StorageServices;
using namespace sync_config_test;
namespace fs = std::filesystem;

namespace {

const std::string& TwoWayCategory() {
    static const std::string* category = new std::string("both");
    return *category;
}

// Transfers over the data path, or (held) none at all: uploads and
// downloads then stay queued with their errors.
class HoldableFileUrlAccess : public VCSFileUrlAccess {
public:
    VCSFileUrlOperation* createOperation(const VcsAccessInfo& info, bool log, int& errCode) override {
        if (held) {
            errCode = -1;
            return nullptr;
        }
        return real.createOperation(info, log, errCode);
    }
    void destroyOperation(VCSFileUrlOperation* op) override { real.destroyOperation(op); }
    std::atomic<bool> held{true};
    VCSFileUrlAccessBasicImpl real{CreateVCSFileUrlOperation_HttpImpl, nullptr};
};

// One queued upload: path, action, is_dir.
using Decision = std::tuple<std::string, int64_t, bool>;

class TwoWaySync : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<FamilyServices>();
        storage_ = std::make_unique<StorageServices>(*server_);
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_->file("ca.pem")));
        ASSERT_TRUE(server_->Start());
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        root_ = tmp_->file("root");
        ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
        SyncConfigTimings timings;
        timings.retryWait = 1000;
        SyncConfig_SetTimings(timings);
    }

    void TearDown() override {
        Stop();
        server_->Stop();
        SyncConfig_SetTimings(SyncConfigTimings());
    }

    // Held while resume is false: requests made before Resume meet the first cycle.
    SyncConfigTwoWayImpl* Start(int type = SYNC_TYPE_TWO_WAY, bool caseInsensitive = false, bool resume = true) {
        dataset_access_info info;
        info.urlPrefix = server_->baseUrl();
        info.sessionHandle = static_cast<uint64_t>(storage_->session().sessionHandle);
        info.serviceTicket = storage_->session().serviceTicket;
        info.deviceId = 77;
        info.fileUrlAccess = &fileUrl_;
        info.stagingLocalDir = stagingDir_;
        info.stagingUrlPrefix = "orvo-ts://dev/stage/";
        SyncPolicy policy = Policy();
        policy.error_retry_interval = retryInterval_;
        policy.max_error_count = maxErrors_;
        policy.file_compare_policy = 2;
        policy.case_insensitive_compare = caseInsensitive;
        int rc = -1;
        SyncConfig* config = CreateSyncConfig(storage_->session().userId,
                                              VcsDataset{StorageServices::kDatasetId, TwoWayCategory()}, type, policy,
                                              root_, "sync", info, nullptr, false, RecordEvent, &events_, rc, true,
                                              false);
        EXPECT_EQ(0, rc);
        config_ = static_cast<SyncConfigTwoWayImpl*>(config);
        caseInsensitive_ = caseInsensitive;
        if (config_ != nullptr && resume) {
            config_->Resume();
        }
        return config_;
    }

    void Stop() {
        if (config_ != nullptr) {
            CloseJoinDestroy(config_, "the fixture's stop");
            config_ = nullptr;
        }
    }

    void Reset() {
        TearDown();
        storage_.reset();
        server_.reset();
        tmp_ = std::make_unique<zaz::test::TempDir>();
        events_.events.clear();
        stagingDir_.clear();
        fileUrl_.held = true;
        SetUp();
    }

    struct Status {
        int status = -1;
        bool hasError = false;
        bool workToDo = true;
        uint32_t uploads = 0;
        uint32_t downloads = 0;
    };
    Status GetStatus() {
        Status s;
        bool pending = false;
        config_->GetStatus(s.status, s.hasError, s.workToDo, s.uploads, s.downloads, pending);
        return s;
    }
    bool Rests(bool withError) {
        return Eventually([&] {
            Status s = GetStatus();
            return s.hasError == withError && !s.workToDo && s.status == SYNC_CONFIG_STATUS_DONE;
        });
    }
    // Both scans requested, and their end awaited.
    bool ScanBoth() {
        config_->RequestFullLocalScan();
        config_->ReportRemoteChange();
        return Rests(false);
    }

    // A file in the cloud and the same locally.
    void Both(const std::string& path, const std::string& content) {
        storage_->PutFile("sync/" + path, content);
        Local(path, content);
        std::string md5;
        ASSERT_EQ(0, computeMD5(root_ + "/" + path, md5));
        storage_->SetHash("sync/" + path, md5);
    }
    void Local(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(root_ + "/" + path, content));
    }
    // A synced tree: the first cycle queues and settles, the second local
    // scan finds nothing to do.
    void FirstSync() {
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(ScanBoth());
        config_->RequestFullLocalScan();
        ASSERT_TRUE(Rests(false));
    }

    SyncConfigDb OpenStateDb(const std::string& root) {
        return SyncConfigDb(root + "/.sync_temp", SYNC_DB_FAMILY_TWO_WAY, storage_->session().userId,
                            StorageServices::kDatasetId, "1", caseInsensitive_);
    }
    std::vector<Decision> Queued(const std::string& root = "") {
        SyncConfigDb db = OpenStateDb(root.empty() ? root_ : root);
        EXPECT_EQ(0, db.openDbReadOnly());
        // Rows with and without errors, in row order.
        std::map<uint64_t, Decision> rows;
        UploadChangeLogRow row;
        for (uint64_t after = 0; db.uploadChangeLog_getAfterRowId(after, UPLOAD_FILTER_ALL, row) == 0;
             after = row.row_id) {
            rows[row.row_id] = Decision(getRelPath(row).str(), row.upload_action, row.is_dir);
        }
        for (uint64_t after = 0;
             db.uploadChangeLog_getErrAfterRowId(after, INT64_MAX, UPLOAD_FILTER_ALL, row) == 0;
             after = row.row_id) {
            rows[row.row_id] = Decision(getRelPath(row).str(), row.upload_action, row.is_dir);
        }
        std::vector<Decision> out;
        for (const auto& r : rows) {
            out.push_back(r.second);
        }
        return out;
    }
    std::set<std::string> Downloads() {
        SyncConfigDb db = OpenStateDb(root_);
        EXPECT_EQ(0, db.openDbReadOnly());
        std::set<std::string> out;
        DownloadChangeLogRow row;
        for (uint64_t after = 0; db.downloadChangeLog_getAfterRowId(after, row) == 0; after = row.row_id) {
            out.insert(getRelPath(row).str());
        }
        for (uint64_t after = 0; db.downloadChangeLog_getErrDownloadAfterRowId(after, INT64_MAX, row) == 0;
             after = row.row_id) {
            out.insert(getRelPath(row).str());
        }
        for (uint64_t after = 0; db.downloadChangeLog_getErrCopybackAfterRowId(after, INT64_MAX, row) == 0;
             after = row.row_id) {
            out.insert(getRelPath(row).str());
        }
        return out;
    }
    std::map<std::string, SyncHistoryTreeRow> History(const std::string& root = "") {
        SyncConfigDb db = OpenStateDb(root.empty() ? root_ : root);
        EXPECT_EQ(0, db.openDbReadOnly());
        return HistoryRows(db);
    }
    // Every local file below root (the state folder left out).
    std::set<std::string> LocalFiles(const std::string& root = "") {
        std::string base = root.empty() ? root_ : root;
        std::set<std::string> out;
        if (!fs::exists(base)) {
            return out;
        }
        for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), base).string();
            if (rel.rfind(".sync_temp", 0) == 0) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) {
                out.insert(rel);
            }
        }
        return out;
    }
    // History reports of the given kind, by relative path.
    std::set<std::string> Reported(int kind) {
        std::lock_guard<std::mutex> lock(events_.mutex);
        std::set<std::string> out;
        for (const SyncConfigEvent& e : events_.events) {
            if (e.type == SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY && e.downloadHistory.historyKind == kind) {
                out.insert(e.downloadHistory.relPath);
            }
        }
        return out;
    }
    // From here on nothing queued is applied: transfers held, cloud writes
    // answered busy, no retry before the test ends (rows stay, with errors).
    // (The folders to be made are named: the sync root is still made.)
    void HoldApply(const std::vector<std::string>& newFolders = {}) {
        fileUrl_.held = true;
        auto busy = [&](const char* route, const char* method, const std::string& path) {
            StorageFault fault;
            fault.route = route;
            fault.method = method;
            fault.path = path;
            fault.errcode = 5760;
            fault.times = 0;
            storage_->AddFault(fault);
        };
        busy("file", "DELETE", "");
        busy("dir", "DELETE", "");
        for (const std::string& folder : newFolders) {
            busy("dir", "POST", "sync/" + folder);
        }
        maxErrors_ = 1000;
        retryInterval_ = 600ull * 1000 * 1000;
    }
    void SetMtime(const std::string& path, time_t seconds) {
        struct utimbuf times{seconds, seconds};
        ASSERT_EQ(0, utime((root_ + "/" + path).c_str(), &times));
    }

    std::unique_ptr<zaz::test::TempDir> tmp_ = std::make_unique<zaz::test::TempDir>();
    std::unique_ptr<FamilyServices> server_;
    std::unique_ptr<StorageServices> storage_;
    HoldableFileUrlAccess fileUrl_;
    uint64_t maxErrors_ = 0;
    uint64_t retryInterval_ = 20000;
    EventLog events_;
    std::string root_;
    std::string stagingDir_;
    bool caseInsensitive_ = false;
    SyncConfigTwoWayImpl* config_ = nullptr;
};

TEST_F(TwoWaySync, VanishedRootNeverBecomesMassDeletion) {
    enum class Scenario {
        RootDeleted,
        RootReplacedByEmpty,
        ThreeDeleted,
        CloudListingGone,
        RootSwappedWhileListed,
        RootListingCutShort
    };
    for (Scenario scenario : {Scenario::RootDeleted, Scenario::RootReplacedByEmpty, Scenario::ThreeDeleted,
                              Scenario::CloudListingGone, Scenario::RootSwappedWhileListed,
                              Scenario::RootListingCutShort}) {
        SCOPED_TRACE(static_cast<int>(scenario));
        Reset();
        for (int d = 0; d < 10; d++) {
            for (int f = 0; f < 20; f++) {
                Both("d" + std::to_string(d) + "/f" + std::to_string(f), std::string(1 + f, 'x'));
            }
        }
        FirstSync();
        ASSERT_TRUE(Queued().empty());
        ASSERT_TRUE(Downloads().empty());
        std::set<std::string> all = LocalFiles();
        ASSERT_EQ(200u, all.size());
        ASSERT_EQ(210u, History().size());
        std::string away = tmp_->file("away");
        const unsigned fileDeletes = storage_->RequestCount("file");
        // Only three chosen deletions ever reach the cloud: every other file
        // and every folder stays there.
        auto cloudKeptAll = [&](size_t deleted) {
            EXPECT_EQ(deleted, storage_->RequestCount("file") - fileDeletes);
            size_t files = 0;
            for (const auto& f : storage_->Files()) {
                files += f.first.rfind("sync/d", 0) == 0 && f.first.find("/f") != std::string::npos;
            }
            EXPECT_EQ(200u - deleted, files);
            for (int d = 0; d < 10; d++) {
                EXPECT_NE(0u, storage_->CompIdOf("sync/d" + std::to_string(d))) << d;
            }
        };

        switch (scenario) {
        case Scenario::RootDeleted:
        case Scenario::RootReplacedByEmpty: {
            ASSERT_EQ(0, rename(root_.c_str(), away.c_str()));
            if (scenario == Scenario::RootReplacedByEmpty) {
                ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
            }
            // The cloud changes meanwhile: its news must not be acted on either.
            storage_->PutFile("sync/d0/new.txt", "new");
            storage_->MakeFolder("sync/dnew");
            config_->ReportLocalChange("");
            config_->ReportRemoteChange();
            ASSERT_TRUE(Rests(true));
            EXPECT_TRUE(Queued(away).empty());
            EXPECT_EQ(210u, History(away).size());
            if (scenario == Scenario::RootDeleted) {
                EXPECT_FALSE(fs::exists(root_)); // no local folder made again
            } else {
                EXPECT_TRUE(zaz::test::ListFolder(root_).empty());
                ASSERT_EQ(0, rmdir(root_.c_str()));
            }
            fileUrl_.held = false;
            ASSERT_EQ(0, rename(away.c_str(), root_.c_str()));
            // Back: the retry scans both sides; nothing was lost, the cloud's
            // news arrives.
            ASSERT_TRUE(Eventually([&] { return !GetStatus().hasError && fs::is_directory(root_ + "/dnew"); }));
            ASSERT_TRUE(Rests(false));
            all.insert("d0/new.txt");
            EXPECT_EQ(all, LocalFiles());
            EXPECT_EQ("new", zaz::test::ReadFile(root_ + "/d0/new.txt"));
            EXPECT_TRUE(Queued().empty());
            EXPECT_TRUE(Downloads().empty());
            cloudKeptAll(0);
            break;
        }
        case Scenario::ThreeDeleted: {
            std::set<Decision> expected;
            for (const char* path : {"d0/f1", "d3/f3", "d9/f19"}) {
                ASSERT_EQ(0, unlink((root_ + "/" + path).c_str()));
                expected.emplace(path, UPLOAD_ACTION_DELETE, false);
            }
            unsigned deletesBefore = storage_->RequestCount("file");
            config_->ReportLocalChange("");
            ASSERT_TRUE(Rests(false));
            // Exactly the three reach the cloud.
            EXPECT_TRUE(Queued().empty());
            EXPECT_EQ(3u, storage_->RequestCount("file") - deletesBefore);
            for (const Decision& d : expected) {
                EXPECT_EQ(0u, storage_->CompIdOf("sync/" + std::get<0>(d))) << std::get<0>(d);
            }
            EXPECT_EQ(197u, LocalFiles().size());
            cloudKeptAll(3);
            break;
        }
        case Scenario::RootSwappedWhileListed:
        case Scenario::RootListingCutShort: {
            std::map<std::string, uint64_t> compIds;
            for (const std::string& f : all) {
                compIds[f] = storage_->CompIdOf("sync/" + f);
            }
            {
                // A listing that is not the whole of the folder it was
                // made for decides nothing, and the configuration says so.
                std::unique_ptr<ListingFault> fault;
                if (scenario == Scenario::RootSwappedWhileListed) {
                    fault = std::make_unique<RootSwappedWhileListed>(root_, away);
                } else {
                    fault = std::make_unique<ListingCutShort>(root_, 5);
                }
                config_->ReportLocalChange("");
                ASSERT_TRUE(Eventually([&] {
                    Status s = GetStatus();
                    return fault->met() > 0 && !s.workToDo && s.status == SYNC_CONFIG_STATUS_DONE;
                }));
                EXPECT_TRUE(GetStatus().hasError);
                cloudKeptAll(0);
            }
            // Whole listings again: the retry scans, and nothing went on
            // either side.
            ASSERT_TRUE(Eventually([&] { return !GetStatus().hasError; }));
            ASSERT_TRUE(Rests(false));
            cloudKeptAll(0);
            for (const auto& c : compIds) {
                EXPECT_EQ(c.second, storage_->CompIdOf("sync/" + c.first)) << c.first;
            }
            EXPECT_EQ(all, LocalFiles());
            EXPECT_EQ(210u, History().size());
            EXPECT_TRUE(Queued().empty());
            break;
        }
        case Scenario::CloudListingGone: {
            StorageFault gone;
            gone.route = "dir";
            gone.method = "GET";
            gone.path = "sync";
            gone.errcode = 5352; // the folder is gone
            storage_->AddFault(gone);
            config_->ReportRemoteChange();
            ASSERT_TRUE(Rests(false));
            // Every row was seen in a listing: none goes, no file is touched.
            EXPECT_EQ(all, LocalFiles());
            EXPECT_EQ(210u, History().size());
            EXPECT_TRUE(Queued().empty());
            EXPECT_TRUE(Reported(SYNC_HISTORY_FILE_DELETED).empty());
            cloudKeptAll(0);
            break;
        }
        }
        Stop();
    }
}

TEST_F(TwoWaySync, LocalScanDecisions) {
    Both("touched.txt", "t");
    Both("same.txt", "s");
    Both("filetodir", "f");
    Both("dirtofile/in.txt", "i");
    Both("gone.txt", "g");
    Both("gonedir/g.txt", "g");
    storage_->PutFile("sync/never.txt", "n");   // never downloaded: no local copy
    storage_->PutFile("sync/nevertodir", "n");  // never downloaded, then a local folder of its name
    FirstSync();
    ASSERT_TRUE(Queued().empty());
    ASSERT_FALSE(History()["never.txt"].revision_exists);
    Stop();
    HoldApply({"newdir"});
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(true)); // never.txt's download is held

    Local("touched.txt", "t2"); // (a new time alone is settled by the hash)
    SetMtime("touched.txt", 1000000000);
    Local("new.txt", "n");
    ASSERT_EQ(0, mkdir((root_ + "/newdir").c_str(), 0700));
    ASSERT_EQ(0, unlink((root_ + "/filetodir").c_str()));
    ASSERT_EQ(0, mkdir((root_ + "/filetodir").c_str(), 0700));
    fs::remove_all(root_ + "/dirtofile");
    Local("dirtofile", "now a file");
    ASSERT_EQ(0, unlink((root_ + "/gone.txt").c_str()));
    fs::remove_all(root_ + "/gonedir");
    ASSERT_EQ(0, mkdir((root_ + "/nevertodir").c_str(), 0700));
    ASSERT_EQ(0, symlink("/etc", (root_ + "/link").c_str()));
    ASSERT_EQ(0, mkfifo((root_ + "/fifo").c_str(), 0600));
    Local("desktop.ini", "skipped by name");

    config_->RequestFullLocalScan();
    ASSERT_TRUE(Rests(true)); // held rows report their errors
    std::vector<Decision> queued = Queued();
    EXPECT_EQ((std::set<Decision>{
                  {"touched.txt", 2, false},
                  {"new.txt", 1, false},
                  {"newdir", 1, true},
                  {"filetodir", 4, false},       // the file goes, a folder comes
                  {"dirtofile/in.txt", 3, false}, // the folder's content first
                  {"dirtofile", 4, true},         // then the folder goes, a file comes
                  {"gone.txt", 3, false},
                  {"gonedir/g.txt", 3, false},
                  {"gonedir", 3, true},
              }),
              std::set<Decision>(queued.begin(), queued.end()));
    auto at = [&](const std::string& path) {
        return std::find_if(queued.begin(), queued.end(), [&](const Decision& d) { return std::get<0>(d) == path; });
    };
    EXPECT_LT(at("dirtofile/in.txt"), at("dirtofile"));
    EXPECT_LT(at("gonedir/g.txt"), at("gonedir"));
    EXPECT_EQ(static_cast<uint32_t>(queued.size()), GetStatus().uploads);
}

TEST_F(TwoWaySync, CaseInsensitiveNamesMatchTheirHistory) {
    Both("photo.jpg", "p");
    caseInsensitive_ = true;
    ASSERT_NE(nullptr, Start(SYNC_TYPE_TWO_WAY, true));
    ASSERT_TRUE(ScanBoth());
    config_->RequestFullLocalScan();
    ASSERT_TRUE(Rests(false));
    ASSERT_EQ(0, rename((root_ + "/photo.jpg").c_str(), (root_ + "/Photo.JPG").c_str()));
    config_->RequestFullLocalScan();
    ASSERT_TRUE(Rests(false));
    // Photo.JPG is photo.jpg: neither a delete nor a create.
    EXPECT_TRUE(Queued().empty());

    int state = 0;
    std::string upper = root_.substr(0, root_.rfind('/')) + "/Root/PHOTO.jpg";
    ASSERT_EQ(0, config_->GetSyncStateForPath(upper, state));
    EXPECT_EQ(2, state);
}

TEST_F(TwoWaySync, RemoteScanDecisions) {
    Both("keep/unchanged.txt", "u");
    Both("keep/changed.txt", "c");
    Both("x", "a file, then a cloud folder");
    Both("big/stale.txt", "s");
    for (int i = 0; i < 501; i++) { // two pages, also without stale.txt
        Both("big/b" + std::to_string(i), "");
    }
    FirstSync();
    ASSERT_TRUE(Downloads().empty());
    Stop();
    HoldApply(); // downloads stay queued, with their errors
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(false));

    // Listings of 500, 501 and 1,000 entries, read 500 at a time.
    const struct {
        int entries;
        unsigned pages;
    } sizes[] = {{500, 1}, {501, 2}, {1000, 2}};
    size_t queued = 0;
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.entries);
        std::string folder = "n" + std::to_string(size.entries);
        for (int i = 0; i < size.entries; i++) {
            storage_->PutFile("sync/" + folder + "/f" + std::to_string(i), "");
        }
        unsigned before = storage_->RequestCount("dir");
        config_->ReportRemoteChange();
        ASSERT_TRUE(Rests(true));
        queued += size.entries;
        EXPECT_EQ(queued, Downloads().size());
        EXPECT_EQ(queued, GetStatus().downloads);
        EXPECT_EQ(1 + size.pages, storage_->RequestCount("dir") - before); // the root, then the folder
        EXPECT_TRUE(fs::is_directory(root_ + "/" + folder));
    }

    // The big folder changes while it is read: nothing in it is deleted.
    ASSERT_TRUE(storage_->Remove("sync/big/stale.txt"));
    StorageFault bump;
    bump.route = "dir";
    bump.method = "GET";
    bump.path = "sync/big";
    bump.bumpVersion = true;
    storage_->AddFault(bump);
    config_->ReportRemoteChange();
    ASSERT_TRUE(Rests(true));
    EXPECT_TRUE(fs::exists(root_ + "/big/stale.txt"));
    config_->ReportRemoteChange();
    ASSERT_TRUE(Rests(true));
    EXPECT_FALSE(fs::exists(root_ + "/big/stale.txt"));

    // Remote deletions: the unchanged copy goes (reported), the changed stays;
    // a cloud folder takes the place of a known local file.
    SetMtime("keep/changed.txt", 1000000000);
    ASSERT_TRUE(storage_->Remove("sync/keep/unchanged.txt"));
    ASSERT_TRUE(storage_->Remove("sync/keep/changed.txt"));
    ASSERT_TRUE(storage_->Remove("sync/x"));
    storage_->PutFile("sync/x/inside.txt", "i");
    config_->ReportRemoteChange();
    ASSERT_TRUE(Rests(true));
    EXPECT_FALSE(fs::exists(root_ + "/keep/unchanged.txt"));
    EXPECT_EQ("c", zaz::test::ReadFile(root_ + "/keep/changed.txt"));
    EXPECT_EQ(0u, History().count("keep/unchanged.txt"));
    EXPECT_TRUE(fs::is_directory(root_ + "/x"));
    EXPECT_TRUE(History()["x"].is_dir);
    EXPECT_EQ(1u, Downloads().count("x/inside.txt"));
    std::set<std::string> deleted = Reported(SYNC_HISTORY_FILE_DELETED);
    EXPECT_EQ(1u, deleted.count("keep/unchanged.txt"));
    EXPECT_EQ(1u, deleted.count("x"));
    EXPECT_EQ(0u, deleted.count("keep/changed.txt"));
}

TEST_F(TwoWaySync, UnusableCloudNamesAreSkipped) {
    uint64_t good = storage_->PutFile("sync/odd/good.txt", "good");
    uint64_t rev = storage_->RevisionOf("sync/odd/good.txt");
    ASSERT_TRUE(zaz::test::WriteFile(tmp_->file("sentinel"), "keep"));
    std::vector<std::string> outside = zaz::test::ListFolder(tmp_->path());
    auto file = [&](const std::string& name) {
        return "{\"type\":\"file\",\"name\":\"" + name + "\",\"compId\":" + std::to_string(good) +
               ",\"version\":1,\"lastChangedNanoSecs\":\"0\",\"createDateNanoSecs\":\"0\",\"latestRevision\":{"
               "\"revision\":" +
               std::to_string(rev) + ",\"size\":4}}";
    };
    std::string list = file("..") + "," + file("a/b") + "," + file("") + "," + file("a:b") + "," +
                       file("desktop.ini") + "," + file("good.txt") +
                       ",{\"type\":\"dir\",\"name\":\"..\",\"compId\":5,\"version\":9}" +
                       ",{\"type\":\"dir\",\"name\":\"x/../..\",\"compId\":6,\"version\":9}" +
                       ",{\"type\":\"dir\",\"name\":\"\",\"compId\":7,\"version\":9}";
    Reply listing;
    listing.contentType = "application/json";
    listing.body = "{\"numOfFiles\":9,\"currentDirVersion\":3,\"fileList\":[" + list + "]}";
    StorageFault odd;
    odd.route = "dir";
    odd.method = "GET";
    odd.path = "sync/odd";
    odd.reply = listing;
    odd.times = 0;
    storage_->AddFault(odd);

    HoldApply();
    ASSERT_NE(nullptr, Start());
    config_->RequestFullLocalScan();
    config_->ReportRemoteChange();
    ASSERT_TRUE(Rests(true)); // the held download reports its error
    EXPECT_EQ((std::set<std::string>{"odd/good.txt"}), Downloads());
    std::map<std::string, SyncHistoryTreeRow> history = History();
    EXPECT_EQ((std::set<std::string>{"odd", "odd/good.txt"}), [&] {
        std::set<std::string> keys;
        for (const auto& h : history) {
            keys.insert(h.first);
        }
        return keys;
    }());
    EXPECT_EQ(outside, zaz::test::ListFolder(tmp_->path()));
    EXPECT_EQ("keep", zaz::test::ReadFile(tmp_->file("sentinel")));
    EXPECT_EQ((std::vector<std::string>{".sync_temp", "odd"}), zaz::test::ListFolder(root_));
    EXPECT_TRUE(zaz::test::ListFolder(root_ + "/odd").empty());
}

TEST_F(TwoWaySync, SyncStateOfAPath) {
    Local("up.txt", "u");                 // local only: an upload
    Local("both.txt", "b");               // both sides, unknown: upload and download
    storage_->PutFile("sync/both.txt", "b");
    Local("fold/mine.txt", "m");          // a local folder the cloud has too,
    storage_->PutFile("sync/fold/x", ""); // with a file to fetch below it
    storage_->PutFile("sync/down.txt", "d");
    storage_->MakeFolder("sync/cdir");
    HoldApply({"fold"});
    ASSERT_NE(nullptr, Start(SYNC_TYPE_TWO_WAY, false, false));
    // A change reported before the first cycle shows as an upload at once.
    config_->ReportLocalChange("");
    int state = 0;
    uint64_t datasetId = 0;
    bool isRoot = false;
    ASSERT_EQ(0, config_->GetSyncStateForPath(root_, state, datasetId, isRoot));
    EXPECT_EQ(6, state);
    EXPECT_TRUE(isRoot);
    EXPECT_EQ(StorageServices::kDatasetId, datasetId);
    config_->Resume();
    config_->ReportRemoteChange();
    ASSERT_TRUE(Rests(true));

    const struct {
        std::string path;
        int state;
    } cases[] = {
        {root_ + "c", 1},                       // begins with the root, but is not below it
        {"/elsewhere/up.txt", 1},
        {root_ + "//up.txt/", 6},               // cleaned up first
        {root_ + "/down.txt", 4},
        {root_ + "/both.txt", 4},               // the row of the file itself
        {root_ + "/fold", 7},                   // a download below, an upload of the folder
        {root_ + "/fold/x", 4},
        {root_ + "/cdir", 2},
        {root_ + "/nothing.txt", 9},
        {root_ + "/.sync_temp/db", 8},
        {root_ + "/.sync_temp", 8},
        {root_ + "/sub/desktop.ini", 8},
        {root_ + "/a:b", 8},
        {root_, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        state = 0;
        datasetId = 0;
        ASSERT_EQ(0, config_->GetSyncStateForPath(c.path, state, datasetId, isRoot));
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.state == 1 ? 0u : StorageServices::kDatasetId, datasetId);
        EXPECT_EQ(c.path == root_, isRoot);
    }
}

TEST_F(TwoWaySync, CycleRetriesAndStagingWakes) {
    Both("a.txt", "a");
    // The root listing fails for three attempts: the remote scan errs and
    // the retry lists it again, ending at rest without an error.
    StorageFault busy;
    busy.route = "dir";
    busy.method = "GET";
    busy.path = "sync";
    busy.errcode = 5760; // a transient answer
    busy.times = 3;
    storage_->AddFault(busy);
    ASSERT_NE(nullptr, Start(SYNC_TYPE_TWO_WAY, false, false));
    config_->RequestFullLocalScan();
    config_->ReportRemoteChange();
    config_->Resume();
    ASSERT_TRUE(Eventually([&] { return storage_->RequestCount("dir") >= 4; }));
    ASSERT_TRUE(Rests(false));
    Stop();

    // Type 6 wakes for a scheduled staging cleanup when it falls due, with
    // no retry armed.
    Reset();
    std::string staging = tmp_->file("staging");
    ASSERT_EQ(0, mkdir(staging.c_str(), 0700));
    ASSERT_TRUE(zaz::test::WriteFile(staging + "/up1", "staged"));
    ASSERT_TRUE(zaz::test::WriteFile(staging + "/up1.meta", std::string("\0a.txt", 6)));
    stagingDir_ = staging;
    ASSERT_NE(nullptr, Start(SYNC_TYPE_TWO_WAY_ARCHIVE_STORAGE));
    ASSERT_TRUE(Rests(false));
    {
        SyncConfigDb db = OpenStateDb(root_);
        ASSERT_EQ(0, db.openDb());
        ASSERT_EQ(0, db.asdStagingAreaCleanUp_add("orvo-ts://dev/stage/up1", "up1",
                                                  VPLTime_GetWallClockTime() + 300 * 1000));
    }
    config_->ReportLocalChange("");
    ASSERT_TRUE(Eventually([&] { return !fs::exists(staging + "/up1") && !fs::exists(staging + "/up1.meta"); }));
    EXPECT_FALSE(GetStatus().hasError);

    // Counts beyond the status's range.
    EXPECT_EQ(4294967294u, SyncConfigTwoWayImpl::remainingCountOf(4294967294ull));
    EXPECT_EQ(4294967295u, SyncConfigTwoWayImpl::remainingCountOf(1ull << 32));
    EXPECT_EQ(4294967295u, SyncConfigTwoWayImpl::remainingCountOf(UINT64_MAX));
}

TEST_F(TwoWaySync, OrphanedMetadataFilesAreRemovedAtStart) {
    std::string meta = root_ + "/.sync_temp/tmpQuillet";
    fs::create_directories(meta + "/y.meta");
    ASSERT_TRUE(zaz::test::WriteFile(meta + "/x.meta", ""));
    ASSERT_TRUE(zaz::test::WriteFile(meta + "/x.meta.part", ""));
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Rests(false));
    EXPECT_EQ((std::vector<std::string>{"x.meta.part", "y.meta"}), zaz::test::ListFolder(meta));
}

} // namespace
} // namespace two_way_test
