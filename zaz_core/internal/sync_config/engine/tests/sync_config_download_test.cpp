// A one-way download configuration against the stand-in's cloud storage over
// HTTPS on loopback, with a four-thread pool and an archive storage device
// that serves a folder.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ccd_error.h"
#include "crash_runner.h"
#include "faults.h"
#include "family_services.h"
#include "storage_services.h"
#include "sync_config_fixtures.h"
#include "sync_config_thread_pool.h"
#include "vcs_archive_access.h"
#include "vpl_error.h"
#include "vpl_syscall.h"
#include "vplhttp2.h"

using familysvc::FamilyServices;
using familysvc::Reply;
using familysvc::StorageFault;
using familysvc::StorageServices;
using namespace sync_config_test;

namespace {

// Allocated once and not freed, so no destructor runs at exit while something may still refer to
// it.
const std::string& storageCategory() {
    static const std::string* category = new std::string("dd");
    return *category;
}

// The archive storage device: serves "<folder>/<compId>_<revision>".
class FolderArchive : public VCSArchiveAccess {
public:
    enum class Mode { Online, Offline, Transient, Permanent };
    explicit FolderArchive(std::string folder) : folder_(std::move(folder)) { mkdir(folder_.c_str(), 0700); }

    // Stores under the name GetFile later builds from the same two numbers, so a file put with one
    // revision is not found when another is asked for.
    void Put(uint64_t compId, uint64_t revision, const std::string& content) {
        zaz::test::WriteFile(name(compId, revision), content);
    }

    VCSArchiveOperation* createOperation(int& errCode) override {
        // Offline fails before an operation exists: the caller gets null and the reason in
        // errCode, which is left untouched otherwise. The mode is read at each call, so a test can
        // bring the device online while the configuration runs.
        if (mode == Mode::Offline) {
            errCode = CCD_ERROR_ARCHIVE_OFFLINE;
            return nullptr;
        }
        return new Operation(this);
    }
    // Counterpart of createOperation, which allocates with new; an operation has to come back here
    // to be freed.
    void destroyOperation(VCSArchiveOperation* operation) override { delete operation; }

    // Atomic, as is the counter below, because the test thread uses them while the configuration's
    // threads may be calling in.
    std::atomic<Mode> mode{Mode::Online};
    std::atomic<int> fetched{0};

private:
    class Operation : public VCSArchiveOperation {
    public:
        explicit Operation(FolderArchive* archive) : archive_(archive) {}
        // Copies the stored file to dest and counts it only after the write succeeded, so fetched
        // is a number of deliveries, not of attempts.
        int GetFile(uint64_t compId, uint64_t revision, const std::string&, const std::string& dest) override {
            if (archive_->mode == Mode::Transient) {
                return VPL_ERR_TIMEOUT;
            }
            if (archive_->mode == Mode::Permanent) {
                return CCD_ERROR_INTERNAL;
            }
            std::string path = archive_->name(compId, revision);
            struct stat st;
            if (stat(path.c_str(), &st) != 0) {
                return VPL_ERR_NOENT;
            }
            if (!zaz::test::WriteFile(dest, zaz::test::ReadFile(path))) {
                return VPL_ERR_IO;
            }
            archive_->fetched++;
            return 0;
        }
        int Cancel() override { return 0; }

    private:
        FolderArchive* archive_;
    };

    std::string name(uint64_t compId, uint64_t revision) const {
        return folder_ + "/" + std::to_string(compId) + "_" + std::to_string(revision);
    }
    std::string folder_;
};

// Fixture that runs one configuration at a time against a local cloud. A test edits the cloud
// through storage_, tells config_ about it, and waits with Synced or Eventually, since the work
// happens on other threads. The configuration holds pointers to pool_ and events_, so it must be
// closed before these members go; TearDown sees to that even if a test ends early.
class DownloadSync : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<FamilyServices>();
        storage_ = std::make_unique<StorageServices>(*server_);
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_.file("ca.pem")));
        ASSERT_TRUE(server_->Start());
        // The authority's certificate file has to be written before it is named here; without it
        // the client could not verify the local HTTPS server.
        VPLHttp2_SetCaFile(tmp_.file("ca.pem").c_str());
        // The root sits one level down, so that a test can look at its siblings and notice
        // anything written beside it.
        ASSERT_EQ(0, mkdir(tmp_.file("outer").c_str(), 0700));
        root_ = tmp_.file("outer/root");
        ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
        // StopWithDownloadsHeld depends on this number: held requests occupy their threads, so no
        // more than the pool can carry will ever be waiting at once.
        ASSERT_EQ(0, pool_.AddGeneralThreads(4));
        SyncConfigTimings timings;
        timings.retryWait = 1000; // between the attempts of one call
        SyncConfig_SetTimings(timings);
        storage_->MakeFolder("sync");
    }

    void TearDown() override {
        // First, because the configuration still uses the server, the pool and the event log. The
        // timings are reset at the end since they are set for the whole process, not for one
        // configuration, and would carry over to later tests.
        Stop();
        storage_->ReleaseStalls();
        server_->Stop();
        SyncConfig_SetTimings(SyncConfigTimings());
    }

    // Returns without waiting for the first sync. Called again after Stop it opens the same root,
    // and with it the state database the earlier run left there, which is what the restart tests
    // build on.
    SyncConfigImpl* Start(int type = SYNC_TYPE_ONE_WAY_DOWNLOAD, VCSArchiveAccess* archive = nullptr) {
        dataset_access_info info;
        info.urlPrefix = server_->baseUrl();
        info.sessionHandle = static_cast<uint64_t>(storage_->session().sessionHandle);
        info.serviceTicket = storage_->session().serviceTicket;
        info.archiveAccess = archive;
        SyncPolicy policy = Policy();
        // Failed work is tried again after this interval, and the retry has to happen before the
        // waits in Synced and Eventually run out.
        policy.error_retry_interval = 20000;
        int rc = -1;
        SyncConfig* config = CreateSyncConfig(storage_->session().userId,
                                              VcsDataset{StorageServices::kDatasetId, storageCategory()}, type,
                                              policy, root_, "sync", info, &pool_, false, RecordEvent, &events_, rc,
                                              true, false);
        EXPECT_EQ(0, rc);
        config_ = static_cast<SyncConfigImpl*>(config);
        if (config_ != nullptr) {
            // The configuration is created parked and begins to scan only now.
            config_->Resume();
        }
        return config_;
    }

    // May be called repeatedly: the pointer is cleared once the object is destroyed, so TearDown
    // after a test's own Stop does nothing.
    void Stop() {
        if (config_ != nullptr) {
            CloseJoinDestroy(config_, "the fixture's stop");
            config_ = nullptr;
        }
    }

    // Files below the local root (the state folder left out) with contents.
    std::map<std::string, std::string> Local() const {
        std::map<std::string, std::string> files;
        std::error_code ec;
        // The error_code forms are used because this runs repeatedly while the sync adds and
        // removes files; an entry that vanishes in mid-walk would otherwise throw out of the test.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Cuts the root and the slash after it: with root "/r", "/r/d0/f" becomes "d0/f", the
            // same form as the keys from Cloud.
            std::string rel = it->path().string().substr(root_.size() + 1);
            if (rel.rfind(".sync_temp", 0) == 0) {
                it.disable_recursion_pending();
                continue;
            }
            // Folders are not recorded, so an empty folder left behind does not show up in a
            // comparison and has to be checked separately.
            if (it->is_regular_file()) {
                files[rel] = zaz::test::ReadFile(it->path().string());
            }
        }
        return files;
    }

    // The cloud's files below the server root.
    std::map<std::string, std::string> Cloud() const {
        std::map<std::string, std::string> files;
        for (const auto& f : storage_->Files()) {
            // Strips the five characters of "sync/", so "sync/d0/f" becomes "d0/f" and the map can
            // be compared directly with Local.
            if (f.first.rfind("sync/", 0) == 0) {
                files[f.first.substr(5)] = f.second;
            }
        }
        return files;
    }

    bool Idle() {
        // These starting values read as busy, so a GetStatus that filled in nothing could not pass
        // for idle. The error flag is fetched but has no say in the result.
        int status = -1;
        bool hasError = false;
        bool workToDo = true;
        uint32_t up = 0;
        uint32_t down = 0;
        bool pending = false;
        config_->GetStatus(status, hasError, workToDo, up, down, pending);
        return status == SYNC_CONFIG_STATUS_DONE && !workToDo;
    }

    // The local copy equals the cloud and the configuration rests.
    bool Synced() {
        // Both conditions are needed together. Idle alone may still be true just before a reported
        // change is picked up, and equal files alone may be seen before the status has settled.
        bool same = Eventually([&] { return Idle() && Local() == Cloud(); });
        // Compares once more outside the wait, so that a timeout prints the two differing maps and
        // not just a failed condition.
        EXPECT_EQ(Cloud(), Local());
        return same;
    }

    // Three levels, 50 files of different sizes.
    void SeedTree() {
        // Gives 3 * 4 * 4 = 48 files in folders, and the two at the top make 50.
        int n = 0;
        for (int a = 0; a < 3; a++) {
            for (int b = 0; b < 4; b++) {
                for (int c = 0; c < 4; c++, n++) {
                    std::string path = "sync/d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" +
                                       std::to_string(c) + ".bin";
                    // Sizes run from 1 to 3000 bytes and are never 0: n = 0 gives 1 byte, and n =
                    // 8 gives 3176 % 3000 + 1 = 177.
                    storage_->PutFile(path, std::string(1 + (n * 397) % 3000, char('a' + n % 26)));
                }
            }
        }
        storage_->PutFile("sync/top0.txt", "top zero");
        storage_->PutFile("sync/top1.txt", "top one");
    }

    std::set<std::string> HistoryPaths(bool deletes) {
        // Events are recorded from the configuration's threads, hence the lock. The log spans the
        // whole test, earlier starts included, and a set is returned so that a path reported twice
        // counts once.
        std::lock_guard<std::mutex> lock(events_.mutex);
        std::set<std::string> paths;
        for (const SyncConfigEvent& e : events_.events) {
            if (e.type == SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY && (e.downloadHistory.isDelete != 0) == deletes) {
                paths.insert(e.downloadHistory.relPath);
            }
        }
        return paths;
    }

    // The first sync with every data request held, stopped once `held` of
    // them are waiting: its queued rows stay for the next start. The faults
    // stay until the test clears them.
    bool StopWithDownloadsHeld(unsigned held) {
        // Holds requests for file contents only; listings still go through, so the scan can queue
        // its rows while no transfer finishes.
        StorageFault stall;
        stall.route = "data";
        stall.stall = true;
        stall.times = 0;
        storage_->AddFault(stall);
        if (Start() == nullptr) {
            return false;
        }
        // Must not be asked for more than four, the size of the pool, or for more than there are
        // files, since the count would then not be reached.
        bool reached = Eventually([&] { return storage_->RequestCount("data") >= held; });
        // Closes while the requests are still held, so the close has to cancel them and cannot
        // wait for answers. Before starting again, a test clears the fault and releases the
        // stalls.
        Stop();
        return reached;
    }

    // Gives a handle that is not opened yet. Dataset, user and family must match those used in
    // Start, and the caller opens it once the configuration is stopped.
    SyncConfigDb OpenStateDb() {
        return SyncConfigDb(root_ + "/.sync_temp", SYNC_DB_FAMILY_DOWNLOAD, storage_->session().userId,
                            StorageServices::kDatasetId, "1", false);
    }

    // Members are destroyed in reverse order, so the storage goes before the server it was built
    // on, and the temporary folder goes last.
    zaz::test::TempDir tmp_;
    std::unique_ptr<FamilyServices> server_;
    std::unique_ptr<StorageServices> storage_;
    SyncConfigThreadPool pool_;
    EventLog events_;
    std::string root_;
    SyncConfigImpl* config_ = nullptr;
};

TEST_F(DownloadSync, FirstSyncThenRemoteAddReplaceDeleteRename) {
    SeedTree();
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Synced());
    std::set<std::string> all;
    for (const auto& f : Cloud()) {
        all.insert(f.first);
    }
    // Each file of the first sync must have been reported to the owner as a download, not merely
    // be present on disk.
    EXPECT_EQ(all, HistoryPaths(false));

    storage_->PutFile("sync/d0/new.txt", "added");
    storage_->PutFile("sync/d0/e0/f0.bin", "replaced");
    storage_->Remove("sync/top1.txt");
    // Moving a folder shows up locally as deletions below the old path and new files below the new
    // one, which is why "d2/e3/f0.bin" is expected among the deletions.
    storage_->Rename("sync/d2/e3", "sync/d1/moved");
    config_->ReportRemoteChange();
    ASSERT_TRUE(Synced());
    // Checked on its own because Local lists files only and would not reveal an empty "d2/e3".
    EXPECT_FALSE(std::filesystem::exists(root_ + "/d2/e3"));
    std::set<std::string> deleted = HistoryPaths(true);
    EXPECT_TRUE(deleted.count("top1.txt"));
    EXPECT_TRUE(deleted.count("d2/e3/f0.bin"));

    // The history tree records what the cloud holds.
    uint64_t compId = 0;
    uint64_t revision = 0;
    bool onVqr = false;
    // The file was replaced above, so its recorded revision must be the new one; a stale row would
    // make later scans compare against the wrong state.
    ASSERT_EQ(0, config_->LookupComponentByPath("d0/e0/f0.bin", compId, revision, onVqr));
    EXPECT_EQ(storage_->CompIdOf("sync/d0/e0/f0.bin"), compId);
    EXPECT_EQ(storage_->RevisionOf("sync/d0/e0/f0.bin"), revision);
    EXPECT_TRUE(onVqr);
    EXPECT_EQ(CCD_ERROR_SYNC_DB_NOT_FOUND, config_->LookupComponentByPath("top1.txt", compId, revision, onVqr));
}

// A close that comes after a request was registered but before it started
// (its handle's own cancel is then lost) still keeps it from the cloud: a
// held answer would otherwise hold the close with it.
TEST_F(DownloadSync, ACloseBeforeARegisteredRequestStartsKeepsItFromTheCloud) {
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Synced());
    int sent = 1;
    // callCloud has already registered the request when it runs this function, so calling
    // RequestClose here falls exactly between registration and Get. Get must then fail as
    // cancelled, and callCloud turns that into the error for a stopping sync.
    int rc = config_->callCloud(nullptr, false, [&](VPLHttp2& request) {
        config_->RequestClose();
        request.SetUri(server_->baseUrl() + "/after-close");
        std::string body;
        sent = request.Get(body);
        return sent;
    });
    EXPECT_EQ(CCD_ERROR_SYNC_STOPPING, rc);
    EXPECT_EQ(VPL_ERR_CANCELED, sent);
    // The return codes alone could hide a request that went out and was cancelled afterwards; the
    // server's log shows that none arrived.
    for (const familysvc::Request& r : server_->requests()) {
        EXPECT_NE("/after-close", r.path);
    }
}

TEST_F(DownloadSync, DatasetVersionDecidesWhetherToList) {
    storage_->PutFile("sync/a.txt", "a");
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Synced());
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool listed;
    };
    // A listing is skipped only when the version equals the remembered one. In the second case the
    // remembered version is set 5 above the real one, so the cloud seems to have gone back, which
    // must count as a change. After a start the first check lists even though nothing changed.
    const Case cases[] = {
        {"unchanged", [] {}, false},
        {"backward",
         [&] {
             MutexAutoLock lock(&config_->mutex);
             config_->lastDatasetVersion = storage_->DatasetVersion() + 5;
         },
         true},
        {"first check after a start",
         [&] {
             Stop();
             ASSERT_NE(nullptr, Start());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before prepare, because in the last case the restart itself may already check
        // and list.
        unsigned checks = storage_->RequestCount("getdatasetinfo");
        unsigned listings = storage_->RequestCount("dir");
        c.prepare();
        config_->ReportPossibleRemoteChange();
        // Waits for a new version check and not for a listing, since the first case is expected to
        // end without one.
        ASSERT_TRUE(Eventually([&] { return storage_->RequestCount("getdatasetinfo") > checks && Idle(); }));
        EXPECT_EQ(c.listed, storage_->RequestCount("dir") > listings);
    }
}

TEST_F(DownloadSync, AVersionChangeBetweenPagesDeletesNothingAndListsAgain) {
    // The pure-virtual type keeps only the history tree: 1,200 entries
    // without 1,200 transfers.
    for (int i = 0; i < 1200; i++) {
        char name[32];
        snprintf(name, sizeof(name), "sync/big/f%04d", i);
        storage_->PutFile(name, "x");
    }
    ASSERT_NE(nullptr, Start(SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC));
    uint64_t compId = 0;
    uint64_t revision = 0;
    bool onVqr = false;
    // The highest-numbered name must be in the history tree before the test goes on, so that the
    // later scan has a complete tree to compare with.
    ASSERT_TRUE(Eventually([&] { return Idle() && config_->LookupComponentByPath("big/f1199", compId, revision, onVqr) == 0; }));

    storage_->Remove("sync/big/f0005");
    // Raises the dataset version while the pages of this folder are being served, so the pages do
    // not describe one common state. An entry missing from such a set of pages cannot be trusted
    // to be deleted.
    StorageFault bump;
    bump.route = "dir";
    bump.path = "sync/big";
    bump.bumpVersion = true;
    storage_->AddFault(bump);
    unsigned listings = storage_->RequestCount("dir");
    config_->ReportRemoteChange();
    // The root, then the three pages of the folder.
    ASSERT_TRUE(Eventually([&] { return storage_->RequestCount("dir") >= listings + 4 && Idle(); }));
    // Although the cloud no longer has this file, its row must survive the mixed listing. The
    // second report below scans again, and only then may it go.
    EXPECT_EQ(0, config_->LookupComponentByPath("big/f0005", compId, revision, onVqr));

    config_->ReportRemoteChange();
    EXPECT_TRUE(Eventually([&] {
        return config_->LookupComponentByPath("big/f0005", compId, revision, onVqr) == CCD_ERROR_SYNC_DB_NOT_FOUND;
    }));
    // A neighbour that still exists must stay, so the second scan removed the missing entry and
    // did not clear the folder.
    EXPECT_EQ(0, config_->LookupComponentByPath("big/f0006", compId, revision, onVqr));
}

TEST_F(DownloadSync, AFolderThatCannotBeListedDeletesNothing) {
    SeedTree();
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Synced());
    // The same rule is tried at the server root, one level down and two levels down, each with a
    // different error code.
    const struct {
        const char* folder;
        int errcode;
    } cases[] = {{"sync", 5352}, {"sync/d0", 5324}, {"sync/d1/e2", 5316}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Something new below the folder, so that it is listed.
        storage_->PutFile(std::string(c.folder) + "/later" + std::to_string(n++) + ".txt", "later");
        StorageFault gone;
        gone.route = "dir";
        gone.path = c.folder;
        gone.errcode = c.errcode;
        storage_->AddFault(gone);
        unsigned listings = storage_->RequestCount("dir");
        config_->ReportRemoteChange();
        // Listed, refused, and listed again at the retry.
        ASSERT_TRUE(Synced());
        // At least two more listings: the one that was refused and the repeat that succeeded.
        EXPECT_GE(storage_->RequestCount("dir"), listings + 2);
        // Nothing is deleted in the cloud during this test, so a single deletion in the log would
        // mean that a refused listing was taken for an empty folder. The log is not cleared
        // between cases, so the check covers the earlier ones too.
        EXPECT_TRUE(HistoryPaths(true).empty());
    }
}

TEST_F(DownloadSync, UnusableCloudNamesAreSkipped) {
    uint64_t good = storage_->PutFile("sync/good.txt", "good");
    uint64_t rev = storage_->RevisionOf("sync/good.txt");
    ASSERT_TRUE(zaz::test::WriteFile(tmp_.file("outer/sentinel"), "keep"));
    // Each made-up entry carries the component id, revision and size of the real "good.txt". A bad
    // name that slipped through would therefore download successfully and leave a visible file,
    // instead of failing for another reason.
    auto file = [&](const std::string& name) {
        return "{\"type\":\"file\",\"name\":\"" + name + "\",\"compId\":" + std::to_string(good) +
               ",\"version\":1,\"lastChangedNanoSecs\":\"0\",\"createDateNanoSecs\":\"0\",\"latestRevision\":{"
               "\"revision\":" +
               std::to_string(rev) + ",\"size\":4}}";
    };
    // Seven files and two folders, matching the count of 9 in the reply. Only "good.txt" is
    // usable: the rest climb out of the folder, contain a separator or a colon, are empty, are
    // longer than a file name may be, or are skipped by name.
    std::string list = file("..") + "," + file("a/b") + "," + file("") + "," + file("a:b") + "," +
                       file(std::string(300, 'n')) + "," + file("desktop.ini") + "," + file("good.txt") +
                       ",{\"type\":\"dir\",\"name\":\"..\",\"compId\":5,\"version\":9}" +
                       ",{\"type\":\"dir\",\"name\":\"x/../..\",\"compId\":6,\"version\":9}";
    Reply listing;
    listing.contentType = "application/json";
    listing.body = "{\"numOfFiles\":9,\"currentDirVersion\":3,\"fileList\":[" + list + "]}";
    StorageFault odd;
    odd.route = "dir";
    odd.path = "sync";
    odd.reply = listing;
    storage_->AddFault(odd);

    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Eventually([&] { return Idle() && Local().size() == 1; }));
    EXPECT_EQ((std::map<std::string, std::string>{{"good.txt", "good"}}), Local());
    EXPECT_EQ((std::vector<std::string>{".sync_temp", "good.txt"}), zaz::test::ListFolder(root_));
    // Looks beside the root, where a followed ".." would have left something.
    EXPECT_EQ((std::vector<std::string>{"root", "sentinel"}), zaz::test::ListFolder(tmp_.file("outer")));
    EXPECT_EQ("keep", zaz::test::ReadFile(tmp_.file("outer/sentinel")));
}

// Set while a download's folder below the root is to be replaced by a link
// to a folder outside it, once the file is fetched and about to be placed.
struct LinkRace {
    // Guards all the fields below, since the replaced lstat can run on several of the
    // configuration's threads while the test thread sets them up or reads linked.
    std::mutex mutex;
    bool armed = false;
    bool linked = false;
    std::string parent;  // the download's folder, examined before it is made
    std::string fetched; // the fetched file, present once the fetch is over
    std::string folder;  // the folder below the root that becomes the link
    std::string outside;
};
// Never freed, so the hook can refer to it at any time, even from a thread that is still running
// late in the process.
LinkRace* gLinkRace = new LinkRace;

// Stands in for lstat and swaps the folder for a link at one exact moment, then answers with the
// real call. The code under test thus examines the path after the swap and has the chance to
// notice the link.
int linkingLstat(const char* path, struct stat* st) {
    {
        std::lock_guard<std::mutex> lock(gLinkRace->mutex);
        struct stat fetched;
        // The folder may be examined before the fetch as well, so the path alone is not enough;
        // the fetched file's presence shows that placing is next. Clearing armed makes the swap
        // happen once.
        if (gLinkRace->armed && gLinkRace->parent == path && ::stat(gLinkRace->fetched.c_str(), &fetched) == 0) {
            gLinkRace->armed = false;
            // The folder has to be removed first, as symlink fails on a path that exists.
            std::filesystem::remove_all(gLinkRace->folder);
            gLinkRace->linked = symlink(gLinkRace->outside.c_str(), gLinkRace->folder.c_str()) == 0;
        }
    }
    // The system's own function is fetched explicitly, because going through the replaceable entry
    // would lead back into this hook.
    auto real = reinterpret_cast<VPLSyscall_lstat_t>(VPLSyscall_GetSystem("lstat"));
    return real(path, st);
}

// A folder of the root that becomes a link out of it while a download below
// it is being placed is never followed: nothing is made or written outside.
TEST_F(DownloadSync, AFolderTurnedIntoALinkOutOfTheRootIsNeverWrittenThrough) {
    uint64_t compId = storage_->PutFile("sync/out/sub/f.txt", "cloud");
    storage_->PutFile("sync/ok.txt", "ok");
    const std::string outside = tmp_.file("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    {
        std::lock_guard<std::mutex> lock(gLinkRace->mutex);
        gLinkRace->armed = true;
        gLinkRace->linked = false;
        gLinkRace->parent = root_ + "/out/sub";
        // Has to match the temporary name the engine uses, component id and then revision;
        // otherwise the swap would never be triggered.
        gLinkRace->fetched = root_ + "/.sync_temp/tmpDown" + std::to_string(compId) + "_" +
                             std::to_string(storage_->RevisionOf("sync/out/sub/f.txt"));
        gLinkRace->folder = root_ + "/out";
        gLinkRace->outside = outside;
    }
    // Installed after the race is described and before the start, so the hook sees the first
    // transfer with all its fields filled in.
    ASSERT_EQ(0, VPLSyscall_Set("lstat", reinterpret_cast<VPLSyscall_fn_t>(&linkingLstat)));
    ASSERT_NE(nullptr, Start());
    bool settled = Eventually([&] {
        std::lock_guard<std::mutex> lock(gLinkRace->mutex);
        // Three things must hold: the swap really happened, the configuration has come to rest,
        // and the unrelated file still arrived, so one refused path does not block the others.
        return gLinkRace->linked && Idle() && Local().count("ok.txt") == 1;
    });
    // Removed before the assertion, which would leave the test on failure and keep the hook in
    // place for the tests that follow.
    VPLSyscall_Set("lstat", nullptr);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(zaz::test::ListFolder(outside).empty());
    // The walk does not descend into a linked folder, so "out" contributes nothing here and the
    // outside folder is checked by itself above.
    EXPECT_EQ((std::map<std::string, std::string>{{"ok.txt", "ok"}}), Local());
}

TEST_F(DownloadSync, AFileOnlyOnTheArchiveWaitsForItToComeOnline) {
    FolderArchive archive(tmp_.file("archive"));
    uint64_t compId = storage_->PutFile("sync/only-archived.bin", "archived bytes");
    // The cloud still lists the file but does not hold its content, which leaves the archive as
    // the one source.
    storage_->SetOnCloud("sync/only-archived.bin", false);
    archive.Put(compId, storage_->RevisionOf("sync/only-archived.bin"), "archived bytes");
    archive.mode = FolderArchive::Mode::Offline;

    ASSERT_NE(nullptr, Start(SYNC_TYPE_ONE_WAY_DOWNLOAD, &archive));
    // No source can deliver: the row waits with its error count raised.
    ASSERT_TRUE(Eventually([&] {
        // The configuration's threads use this handle too, so the test thread may query it only
        // under this mutex.
        MutexAutoLock lock(&config_->lightQueryMutex);
        DownloadChangeLogRow row;
        return config_->lightQueryDb.downloadChangeLog_getErrDownload(INT64_MAX, row) == 0 &&
               row.download_err_count >= 2;
    }));
    EXPECT_TRUE(Local().empty());

    archive.mode = FolderArchive::Mode::Online;
    // The mode must change before the report, since the report makes the configuration try the
    // archive again straight away.
    config_->ReportArchiveStorageDeviceAvailability(true);
    ASSERT_TRUE(Synced());
    EXPECT_GE(archive.fetched.load(), 1);
    // The content was never requested from the cloud, neither while the archive was offline nor
    // afterwards.
    EXPECT_EQ(0u, storage_->RequestCount("data"));
}

// A remote change whose scan cannot be recorded in the state database (the
// disk full just then) is scanned again later: the folder still follows the
// cloud, although the dataset's new version was seen.
TEST_F(DownloadSync, ARemoteScanThatCannotBeRecordedIsTriedAgain) {
    storage_->PutFile("sync/a.txt", "a");
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Synced());
    storage_->PutFile("sync/b.txt", "b");
    storage_->Remove("sync/a.txt");
    {
        // Ends with the scope, after which the disk has room again.
        zaz::faults::Faults faults;
        faults.FailNth("pwrite", 1, ENOSPC);
        config_->ReportPossibleRemoteChange();
        // The wait belongs inside the scope: leaving earlier would remove the fault before the
        // scan had tried to write.
        ASSERT_TRUE(Eventually([&] { return faults.Calls("pwrite") >= 1; }));
    }
    // No further change is reported here, so the recovery must come from the configuration itself.
    EXPECT_TRUE(Synced());
}

// The same for a scan cut short after its start: from whichever write of
// the state database on the disk is full while the cloud's edit, new file
// in a new folder and deletion are scanned, once it has room again the
// folder follows the cloud.
TEST_F(DownloadSync, ARemoteScanTheDatabaseCutShortIsMadeAgain) {
    // Each round moves the point of failure one write later. With 3, for example, writes 1 and 2
    // succeed and all from the 3rd on fail, so the scan breaks off at a different step each time.
    for (int firstFailing = 1; firstFailing <= 12; firstFailing++) {
        SCOPED_TRACE("database writes fail from the " + std::to_string(firstFailing) + "th on");
        storage_->PutFile("sync/d/f.txt", "first");
        storage_->PutFile("sync/d/old.txt", "old");
        ASSERT_NE(nullptr, Start());
        ASSERT_TRUE(Synced());
        storage_->PutFile("sync/d/f.txt", "the cloud's edit");
        storage_->PutFile("sync/d/e/new.txt", "new in the cloud");
        ASSERT_TRUE(storage_->Remove("sync/d/old.txt"));
        {
            zaz::faults::Faults faults;
            // The large count keeps the disk full for the whole scope, unlike the single failure
            // in the test before.
            faults.FailNth("pwrite", firstFailing, ENOSPC, 1 << 30);
            config_->ReportPossibleRemoteChange();
            // Idle is awaited too, so the configuration has given up on the scan while the disk
            // was still full.
            ASSERT_TRUE(Eventually([&] { return faults.Calls("pwrite") >= firstFailing && Idle(); }));
        }
        EXPECT_TRUE(Synced());
        EXPECT_EQ((std::map<std::string, std::string>{{"d/f.txt", "the cloud's edit"},
                                                      {"d/e/new.txt", "new in the cloud"}}),
                  Local());
        // The next round needs a first sync again, so the root goes together with its state
        // database, and the cloud's files are removed before the folders that contain them.
        Stop();
        std::filesystem::remove_all(root_);
        ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
        for (const char* path : {"sync/d/e/new.txt", "sync/d/e", "sync/d/f.txt", "sync/d"}) {
            storage_->Remove(path);
        }
    }
}

TEST_F(DownloadSync, InterruptedTransfersLeaveNothingInPlaceAndAreRetried) {
    const struct {
        const char* what;
        // Returns the object that keeps a system-call fault alive. A fault armed in the storage
        // lives there, so that case returns null.
        std::function<std::unique_ptr<zaz::faults::Faults>(StorageServices&)> arm;
    } cases[] = {
        {"body cut after 100 bytes",
         [](StorageServices& storage) {
             StorageFault cut;
             cut.route = "data";
             cut.cutAfter = 100;
             // Three transfers are cut after 100 of their 1000 bytes; after that the fault is used
             // up and the retries can succeed.
             cut.times = 3;
             storage.AddFault(cut);
             return std::unique_ptr<zaz::faults::Faults>();
         }},
        {"no space for the temporary file",
         [](StorageServices&) {
             auto faults = std::make_unique<zaz::faults::Faults>();
             faults->FailNth("write", 1, ENOSPC, 3);
             return faults;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 6; i++) {
            // The first four characters of the case name keep the files of the two cases apart, so
            // the second case has six new files to fetch.
            storage_->PutFile("sync/" + std::string(c.what).substr(0, 4) + std::to_string(i), std::string(1000, 'q'));
        }
        auto faults = c.arm(*storage_);
        // The first case starts the configuration with its fault already armed; the second reuses
        // the running one and reports a change.
        if (config_ == nullptr) {
            ASSERT_NE(nullptr, Start());
        } else {
            config_->ReportRemoteChange();
        }
        ASSERT_TRUE(Synced());
        faults.reset();
        for (const std::string& name : zaz::test::ListFolder(root_ + "/.sync_temp")) {
            // An interrupted transfer must not leave its partial file behind, whether the retry
            // reused it or not.
            EXPECT_NE(0u, name.rfind("tmpDown", 0)) << name;
        }
    }
}

TEST_F(DownloadSync, CloseDuringDownloadsKeepsTheRowsForTheRestart) {
    for (int i = 0; i < 8; i++) {
        storage_->PutFile("sync/s" + std::to_string(i), std::string(5000, 's'));
    }
    // Four of the eight files are in transfer and the others still wait behind them, so both kinds
    // of row are covered by the stop.
    ASSERT_TRUE(StopWithDownloadsHeld(4));

    {
        SyncConfigDb db = OpenStateDb();
        ASSERT_EQ(0, db.openDbReadOnly());
        uint64_t rows = 0;
        ASSERT_EQ(0, db.downloadChangeLog_getRowCount(rows));
        // A row may leave the queue only once its file is in place, so all eight must still be
        // there, those with a request under way included.
        EXPECT_EQ(8u, rows);
    }
    EXPECT_TRUE(Local().empty());

    // The fault is removed before the held requests are let go, so that the requests of the new
    // start are not caught by it.
    storage_->ClearFaults();
    storage_->ReleaseStalls();
    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Synced());
}

// Rows a stop left queued in a folder the first sync had listed are applied
// by the restart without a scan queuing them again; the status says syncing
// while they are, so the owner hears the sync end once they are in place.
TEST_F(DownloadSync, ARestartApplyingTheRowsLeftQueuedReportsSyncing) {
    for (int i = 0; i < 4; i++) {
        storage_->PutFile("sync/d/s" + std::to_string(i), std::string(5000, 's'));
    }
    ASSERT_TRUE(StopWithDownloadsHeld(1));
    storage_->ClearFaults();
    storage_->ReleaseStalls();
    {
        // Dropped after the stop, so that a syncing status from the first start cannot satisfy the
        // check below.
        std::lock_guard<std::mutex> lock(events_.mutex);
        events_.events.clear();
    }

    ASSERT_NE(nullptr, Start());
    ASSERT_TRUE(Synced());
    std::vector<int> statuses;
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        for (const SyncConfigEvent& e : events_.events) {
            // Events whose old and new status are equal are left out, since they announce no
            // change.
            if (e.type == SYNC_CONFIG_EVENT_STATUS_CHANGE && e.statusChange.newStatus != e.statusChange.oldStatus) {
                statuses.push_back(e.statusChange.newStatus);
            }
        }
    }
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(statuses.end(), std::find(statuses.begin(), statuses.end(), SYNC_CONFIG_STATUS_SYNCING));
    // Order matters as well: the last change must be to done, with syncing before it.
    EXPECT_EQ(SYNC_CONFIG_STATUS_DONE, statuses.back());
}

// The first sync of 20 files, ended at its write points (every file write
// and every SQLite sync, the scan's and the transfers' alike); each time a
// restart completes it: the local copy equals the cloud's and no temporary
// download is left. A sample of the points keeps the run short.
TEST_F(DownloadSync, AFirstSyncKilledAtAWritePointIsCompletedByARestart) {
    for (int i = 0; i < 20; i++) {
        storage_->PutFile("sync/c" + std::to_string(i % 4) + "/f" + std::to_string(i), std::string(100 + 50 * i, 'k'));
    }
    zaz::faults::CrashSweep sweep;
    // The sync that gets killed runs in a helper process, against this test's server and on this
    // test's root, so its death leaves the test able to restart on what remains.
    sweep.argv = CrashHelperArgv(server_->baseUrl(), tmp_.file("ca.pem"), root_, storage_->session(),
                                 StorageServices::kDatasetId);
    sweep.reset = [&] {
        // Runs before each attempt and removes the state database along with the files, so each
        // one is a first sync again.
        std::filesystem::remove_all(root_);
        ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
    };
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        ASSERT_NE(nullptr, Start());
        EXPECT_TRUE(Synced());
        // The restarted configuration must be closed before the temporary files are listed and
        // before the next reset deletes the root beneath it.
        Stop();
        for (const std::string& name : zaz::test::ListFolder(root_ + "/.sync_temp")) {
            EXPECT_NE(0u, name.rfind("tmpDown", 0)) << name;
        }
    };
    sweep.maxPoints = 20;
    zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_TRUE(result.failures.empty()) << (result.failures.empty() ? "" : result.failures.front());
    // A sweep in which nothing was killed would pass without having tested anything.
    EXPECT_GT(result.crashes, 0);
}

TEST_F(DownloadSync, PureVirtualTypeRecordsHistoryOnly) {
    SeedTree();
    ASSERT_NE(nullptr, Start(SYNC_TYPE_ONE_WAY_DOWNLOAD_PURE_VIRTUAL_SYNC));
    uint64_t compId = 0;
    uint64_t revision = 0;
    bool onVqr = false;
    // There are no local files to compare, so completion is judged by one reported history entry
    // for each of the 50 cloud files.
    ASSERT_TRUE(Eventually([&] { return Idle() && HistoryPaths(false).size() == Cloud().size(); }));
    ASSERT_EQ(0, config_->LookupComponentByPath("d1/e1/f1.bin", compId, revision, onVqr));
    EXPECT_EQ(storage_->RevisionOf("sync/d1/e1/f1.bin"), revision);
    // Only the state folder may exist, and no content request may have been sent: this type learns
    // revisions from the listings alone.
    EXPECT_EQ((std::vector<std::string>{".sync_temp"}), zaz::test::ListFolder(root_));
    EXPECT_EQ(0u, storage_->RequestCount("data"));
}

} // namespace
