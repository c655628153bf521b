// The sync-down engine against the storage stand-in over HTTPS on loopback,
// with the user seated in the real engine cache and a manual clock: change
// pages, metadata and downloads are scripted per route, and each test waits
// for the dispatcher's passes through the engine's pass hook.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "EventManagerPb.h"
#include "ado_docpondra.h"
#include "ans_connection.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi_rpc.pb.h"
#include "config.h"
#include "db_utils.h"
#include "doc_sync_down_engine.h"
#include "faults.h"
#include "log.h"
#include "manual_clock.h"
#include "sync_down_jobs.h"
#include "sync_down_pages.h"
#include "vcs_proxy_test_util.h"

// The notification connection, not part of this program: down unless a
// test brings it up.
static std::atomic<bool> s_connected{false};
bool ANSConn_IsActive(void)
{
    return s_connected;
}

namespace {

using familysvc::ChangeEntry;
using familysvc::ChangePage;
using familysvc::ErrorReply;
using familysvc::Reply;
using familysvc::RevisionList;
using proxy_test::kCloudDocId;
using proxy_test::kUserId;
using zaz::test::ReadFile;
using zaz::test::WriteFile;

std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)('a' + (i * 13 + i / 97) % 26);
    return s;
}

Reply dataReply(const std::string& body)
{
    Reply r;
    r.contentType = "application/octet-stream";
    r.body = body;
    return r;
}

// A download the storage stand-in holds before one of its pieces until the
// test opens the gate, so that a test can act while the engine is inside it.
// The stand-in's thread may still hold the reply after the test returns:
// what it touches is shared with it.
class HeldDownload {
public:
    // The reply to script: content in pieces of pieceSize (0: the
    // stand-in's own), held before the piece of index heldPiece.
    Reply Script(const std::string& content, size_t pieceSize, size_t heldPiece)
    {
        return Hold(dataReply(content), pieceSize, heldPiece);
    }
    // Any reply, held the same way.
    Reply Hold(Reply r, size_t pieceSize, size_t heldPiece)
    {
        r.pieceSize = pieceSize;
        r.beforePiece = [state = state_, heldPiece](size_t index) {
            if (index != heldPiece)
                return;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->held = true;
            }
            state->arrived.notify_all();
            state->gate.wait(30000);
        };
        return r;
    }
    // False when the engine did not reach the held piece in time.
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->arrived.wait_for(lock, std::chrono::seconds(60), [this] { return state_->held; });
    }
    void Open() { state_->gate.open(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        bool held = false;
        familysvc::Gate gate;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

int execOn(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    int rc = Util_OpenDbHandle(path, 1, 0, &db);
    if (rc == 0)
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

class SyncDownTest : public proxy_test::ProxyTest {
protected:
    void SetUp() override
    {
        proxy_test::ProxyTest::SetUp();
        // The logger writes each line through from here on, so no writer
        // thread of its waits on the manual clock when the clock goes.
        LOGShutdown();
        clock_ = std::make_unique<zaz::faults::ManualClock>();
        ccdConfig.syncDownRetryInterval = 900;
        DocSyncDown_SetPassHook([this](int result) {
            std::lock_guard<std::mutex> lock(mutex_);
            passes_.push_back(result);
            cond_.notify_all();
        });
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
        char dir[1024];
        CCDStorage_GetUserCacheDir(kUserId, sizeof(dir), dir);
        userDir_ = dir;
        docs_ = userDir_ + "/clouddoc/";
        db_ = userDir_ + "/docsync/db";
        tmp_ = userDir_ + "/docsync/tmp/";
        ASSERT_EQ(0, DocSyncDown_Start(kUserId));
    }

    void TearDown() override
    {
        DocSyncDown_Stop(1);
        DocSyncDown_WaitForDispatchers();
        DocSyncDown_SetPassHook(nullptr);
        clock_.reset();
        proxy_test::ProxyTest::TearDown();
    }

    // Each pass starts later than the one before (as on a real clock).
    void Notify(bool force = true)
    {
        clock_->Advance(1000);
        ASSERT_EQ(0, DocSyncDown_NotifyDatasetContentChange(kCloudDocId, force ? 1 : 0));
    }

    // The result of pass n (counted from the test's start); waits for it
    // with a safety limit only.
    int WaitPass(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, std::chrono::seconds(60), [&] { return passes_.size() >= n; })) {
            ADD_FAILURE() << "pass " << n << " never came";
            return 1;
        }
        return passes_[n - 1];
    }

    size_t Passes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_.size();
    }

    std::vector<ccd::EventSyncBackCompletion> SyncBacks()
    {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
        std::vector<ccd::EventSyncBackCompletion> out;
        for (const auto& e : events)
            if (e.has_sync_back_completion())
                out.push_back(e.sync_back_completion());
        return out;
    }

    // The requests of one proxy operation since the last call of TakeRequests.
    static std::vector<familysvc::Request> Of(const std::vector<familysvc::Request>& all, const std::string& op)
    {
        std::vector<familysvc::Request> out;
        for (const auto& r : all)
            if (r.path.rfind("/vcs/" + op + "/", 0) == 0)
                out.push_back(r);
        return out;
    }

    int JobCount()
    {
        sqlite3* db = nullptr;
        int count = -1;
        if (Util_OpenDbHandle(db_, 0, 0, &db) == 0) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sd_job", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                count = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return count;
    }

    // The stored last-checked version, or the store's code.
    int64_t Version()
    {
        DocSyncDownJobs jobs(userDir_ + "/docsync/", db_);
        uint64_t version = 0;
        int rv = jobs.getDatasetVersion(kCloudDocId, version);
        return rv == 0 ? (int64_t)version : rv;
    }

    std::vector<std::string> TmpFiles() { return zaz::test::ListFolder(tmp_); }

    std::unique_ptr<zaz::faults::ManualClock> clock_;
    uint64_t queue_ = 0;
    std::string userDir_, docs_, db_, tmp_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<int> passes_;
};

TEST_F(SyncDownTest, ChangedDocumentsOfTwoPagesComeDownAndAreAnnounced)
{
    const uint64_t a = proxy_->AddFile(kCloudDocId, "Notes/a.txt", "alpha");
    const uint64_t b = proxy_->AddFile(kCloudDocId, "b.txt", "beta");
    proxy_->AddFile(kCloudDocId, "zero.txt", "never");
    ChangeEntry deleted{"gone.txt", 5};
    deleted.isDeleted = true;
    ChangeEntry folder{"Notes", 6};
    folder.type = "dir";
    proxy_->ScriptRoute("GET", "datasetchanges",
                        ChangePage(80, 50, {{"Notes/a.txt", a}, deleted, folder, {"zero.txt", 0}}));
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(80, 0, {{"b.txt", b}}));
    TakeRequests();

    Notify();
    EXPECT_EQ(WaitPass(1), CCD_ERROR_NOT_FOUND);

    auto requests = TakeRequests();
    auto pages = Of(requests, "datasetchanges");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].params.count("changeSince"), 0u);
    EXPECT_EQ(pages[1].params.find("changeSince")->second, "50");
    EXPECT_EQ(pages[0].params.find("max")->second, "500");
    EXPECT_EQ(Version(), 80);
    for (const auto& r : Of(requests, "filemetadata"))
        EXPECT_TRUE(r.path.find("Notes/a.txt") != std::string::npos || r.path.find("b.txt") != std::string::npos)
            << r.target;

    EXPECT_EQ(ReadFile(docs_ + "Notes/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(docs_ + "b.txt"), "beta");
    EXPECT_FALSE(std::filesystem::exists(docs_ + "zero.txt"));
    EXPECT_EQ(JobCount(), 0);
    EXPECT_TRUE(TmpFiles().empty());
    // The user's documents and the engine's files are the user's alone.
    for (const std::string& dir : {docs_, userDir_ + "/docsync/", tmp_}) {
        EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all) << dir;
    }
    EXPECT_EQ(std::filesystem::status(docs_ + "b.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto done = SyncBacks();
    ASSERT_EQ(done.size(), 2u);
    std::map<std::string, ccd::EventSyncBackCompletion> byName;
    for (const auto& d : done)
        byName[d.doc_name()] = d;
    const auto& ea = byName["Notes/a.txt"];
    EXPECT_EQ(ea.user_id(), kUserId);
    EXPECT_EQ(ea.dataset_id(), kCloudDocId);
    EXPECT_EQ(ea.comp_id(), a);
    EXPECT_EQ(ea.revision(), proxy_->RevisionOf(kCloudDocId, "Notes/a.txt"));
    EXPECT_EQ(ea.local_path(), docs_ + "Notes/a.txt");
    EXPECT_EQ(byName["b.txt"].local_path(), docs_ + "b.txt");
}

TEST_F(SyncDownTest, TheMetadataDecidesWhatComesDown)
{
    struct Case {
        const char* what;
        std::function<Reply(uint64_t comp)> metadata;
        bool comesDown;
        const char* revision; // asked of the data path; null: no download
    };
    const Case cases[] = {
        {"answered 404: the job is dropped", [](uint64_t) { return ErrorReply(404); }, false, nullptr},
        {"revisions 3, 7, 5: 7 is fetched",
         [](uint64_t comp) {
             return RevisionList(comp, {{3, 1}, {7, 1}, {5, 1}});
         },
         true, "7"},
        {"a revision of the wrong type: dropped",
         [](uint64_t comp) {
             Reply r = RevisionList(comp, {{3, 1}});
             r.body = "{\"revisionList\":[{\"revision\":\"3\",\"updateDevice\":1}]}";
             return r;
         },
         false, nullptr},
    };
    size_t pass = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "m" + std::to_string(pass) + ".txt";
        const uint64_t comp = proxy_->AddFile(kCloudDocId, name, "content of " + name);
        proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(100 + pass, 0, {{name, comp}}));
        proxy_->ScriptRoute("GET", "filemetadata", c.metadata(comp));
        TakeRequests();
        Notify();
        WaitPass(++pass);
        auto requests = TakeRequests();
        EXPECT_EQ(std::filesystem::exists(docs_ + name), c.comesDown);
        if (c.comesDown) {
            EXPECT_EQ(ReadFile(docs_ + name), "content of " + name);
        }
        auto reads = Of(requests, "filemetadata");
        auto access = Of(requests, "accessinfo");
        if (c.revision == nullptr) {
            EXPECT_EQ(reads.size(), 1u);
            EXPECT_TRUE(access.empty());
        } else {
            ASSERT_EQ(reads.size(), 2u);
            auto rev = reads[1].params.find("revision");
            ASSERT_NE(rev, reads[1].params.end());
            EXPECT_EQ(rev->second, c.revision);
        }
        EXPECT_EQ(JobCount(), 0);
        EXPECT_TRUE(TmpFiles().empty());
    }
}

TEST_F(SyncDownTest, ACutOffDownloadLeavesTheDocumentAsItWasUntilTheJobEnds)
{
    struct Case {
        const char* what;
        bool goneInTheCloud; // the second try's metadata answers 404
    };
    const Case cases[] = {{"retried whole", false}, {"gone in the cloud", true}};
    size_t pass = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "c" + std::to_string(pass) + ".txt";
        ASSERT_TRUE(WriteFile(docs_ + name, "old words"));
        const std::string content = pattern(64 * 1024);
        const uint64_t comp = proxy_->AddFile(kCloudDocId, name, content);
        proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(200 + pass, 0, {{name, comp}}));
        Reply cut = dataReply(content);
        cut.cutAfter = 1000;
        proxy_->ScriptRoute("GET", "data", cut);
        Notify();
        EXPECT_LT(WaitPass(++pass), 0);
        EXPECT_EQ(ReadFile(docs_ + name), "old words");
        EXPECT_EQ(JobCount(), 1);

        proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(200 + pass, 0, {}));
        if (c.goneInTheCloud)
            proxy_->ScriptRoute("GET", "filemetadata", ErrorReply(404));
        Notify();
        EXPECT_EQ(WaitPass(++pass), CCD_ERROR_NOT_FOUND);
        EXPECT_EQ(ReadFile(docs_ + name), c.goneInTheCloud ? "old words" : content);
        EXPECT_EQ(JobCount(), 0);
        EXPECT_TRUE(TmpFiles().empty());
        EXPECT_EQ(SyncBacks().size(), c.goneInTheCloud ? 0u : 1u);
    }
}

TEST_F(SyncDownTest, TheCopyBackLeavesTheTargetWholeOrUntouched)
{
    struct Case {
        const char* what;
        int failedRenames; // EXDEV for the first n renames of the pass
        bool whole;        // the first pass leaves the new content
    };
    const Case cases[] = {
        {"by rename", 0, true},
        {"by the copy when the rename fails", 1, true},
        {"the copy's own rename fails too", 2, false},
    };
    size_t pass = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Sub/t" + std::to_string(pass) + ".txt";
        ASSERT_TRUE(std::filesystem::create_directories(docs_ + "Sub") || std::filesystem::exists(docs_ + "Sub"));
        ASSERT_TRUE(WriteFile(docs_ + name, "old words"));
        const std::string content = pattern(10000 + pass);
        const uint64_t comp = proxy_->AddFile(kCloudDocId, name, content);
        proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(300 + pass, 0, {{name, comp}}));
        {
            zaz::faults::Faults faults;
            if (c.failedRenames > 0)
                faults.FailNth("rename", 1, EXDEV, c.failedRenames);
            Notify();
            WaitPass(++pass);
        }
        EXPECT_EQ(ReadFile(docs_ + name), c.whole ? content : "old words");
        // No temporary copy is left beside the document.
        EXPECT_EQ(zaz::test::ListFolder(docs_ + "Sub").size(), (size_t)pass);
        if (!c.whole) {
            EXPECT_EQ(JobCount(), 1);
            // The retry interval passes without a notification (the clock
            // jumps to the dispatcher's deadline once it waits): the
            // downloaded job is copied back then.
            clock_->AutoAdvance(2000);
            WaitPass(++pass);
            clock_->AutoAdvance(VPLTIME_INVALID);
            EXPECT_EQ(ReadFile(docs_ + name), content);
        }
        EXPECT_EQ(JobCount(), 0);
        EXPECT_TRUE(TmpFiles().empty());
    }
}

TEST_F(SyncDownTest, NamesThatWouldLeaveTheDocumentsFolderAreRefused)
{
    const uint64_t fine = proxy_->AddFile(kCloudDocId, "fine.txt", "fine");
    proxy_->ScriptRoute("GET", "datasetchanges",
                        ChangePage(90, 0,
                                   {{"../escape.txt", 11},
                                    {"Notes/../../escape.txt", 12},
                                    {"/abs.txt", 13},
                                    {std::string("ctl\x01.txt"), 14},
                                    {"back\\..\\slash.txt", 15},
                                    {"fine.txt", fine}}));
    TakeRequests();
    Notify();
    WaitPass(1);
    auto reads = Of(TakeRequests(), "filemetadata");
    ASSERT_FALSE(reads.empty());
    for (const auto& r : reads)
        EXPECT_NE(r.path.find("fine.txt"), std::string::npos) << r.target;
    EXPECT_EQ(ReadFile(docs_ + "fine.txt"), "fine");
    EXPECT_FALSE(std::filesystem::exists(userDir_ + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/cache/users/escape.txt"));
    EXPECT_EQ(JobCount(), 0);
    EXPECT_EQ(Version(), 90);

    // A link put in place of a folder after the job was stored: the
    // document is not written through it.
    const std::string content = pattern(3000);
    const uint64_t comp = proxy_->AddFile(kCloudDocId, "Later/x.txt", content);
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(91, 0, {{"Later/x.txt", comp}}));
    Reply cut = dataReply(content);
    cut.cutAfter = 100;
    proxy_->ScriptRoute("GET", "data", cut);
    Notify();
    WaitPass(2);
    ASSERT_EQ(JobCount(), 1);
    const std::string outside = root_.path() + "/outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, docs_ + "Later");
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(91, 0, {}));
    Notify();
    WaitPass(3);
    EXPECT_TRUE(zaz::test::ListFolder(outside).empty());
    EXPECT_EQ(JobCount(), 1);
}

TEST(SyncDownLocalPath, OnlyNamesThatStayInsideTheFolderAreJoined)
{
    zaz::test::TempDir dir;
    const std::string docs = dir.path() + "/clouddoc";
    struct Case {
        std::string name;
        const char* path; // null: refused
    };
    const Case cases[] = {
        {"a.txt", "/a.txt"},
        {"Notes/2024/a b.txt", "/Notes/2024/a b.txt"},
        {"", nullptr},
        {"/etc/passwd", nullptr},
        {"\\x.txt", nullptr},
        {"..", nullptr},
        {"a/../b.txt", nullptr},
        {"a/./b.txt", nullptr},
        {"a//b.txt", nullptr},
        {"a\\b.txt", nullptr},
        {std::string("a\0b.txt", 7), nullptr},
        {"tab\t.txt", nullptr},
        {"Notes/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "untouched";
        int rv = DocSyncDown::LocalPathOf(docs, c.name, path);
        if (c.path == nullptr) {
            EXPECT_EQ(rv, CCD_ERROR_PARAMETER);
            EXPECT_EQ(path, "untouched");
        } else {
            EXPECT_EQ(rv, 0);
            EXPECT_EQ(path, docs + c.path);
        }
    }
}

TEST_F(SyncDownTest, NotificationsWhileBusyGiveOneCheckPerDataset)
{
    const std::string content = pattern(5000);
    const uint64_t comp = proxy_->AddFile(kCloudDocId, "slow.txt", content);
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(60, 0, {{"slow.txt", comp}}));
    HeldDownload slow;
    proxy_->ScriptRoute("GET", "data", slow.Script(content, 0, 0));
    TakeRequests();
    Notify();
    ASSERT_TRUE(slow.WaitHeld());
    // The dispatcher is inside the download: these wait for its next pass.
    Notify();
    Notify();
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(60, 0, {}));
    slow.Open();
    WaitPass(2);
    DocSyncDown_Stop(0);
    DocSyncDown_WaitForDispatchers();
    EXPECT_EQ(Passes(), 2u);
    EXPECT_EQ(Of(TakeRequests(), "datasetchanges").size(), 2u);
    EXPECT_EQ(ReadFile(docs_ + "slow.txt"), content);
}

TEST_F(SyncDownTest, ChangesAreReadWithTheConnectionUpOrWhenForced)
{
    struct Case {
        const char* what;
        bool connected;
        bool force;
        int result; // of the pass
    };
    const Case cases[] = {
        {"neither: the dataset is dropped unread", false, false, CCD_ERROR_NOT_QUEUED},
        {"forced without the connection", false, true, CCD_ERROR_NOT_FOUND},
        {"the connection up", true, false, CCD_ERROR_NOT_FOUND},
    };
    size_t pass = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "n" + std::to_string(pass) + ".txt";
        const uint64_t comp = proxy_->AddFile(kCloudDocId, name, name);
        proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(60 + pass, 0, {{name, comp}}));
        TakeRequests();
        s_connected = c.connected;
        Notify(c.force);
        EXPECT_EQ(WaitPass(++pass), c.result);
        s_connected = false;
        const bool read = c.result != CCD_ERROR_NOT_QUEUED;
        EXPECT_EQ(Of(TakeRequests(), "datasetchanges").size(), read ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(docs_ + name), read);
        if (!read) {
            EXPECT_EQ(Version(), CCD_ERROR_NOT_FOUND);
            // A later forced notification reads the change.
            Notify(true);
            EXPECT_EQ(WaitPass(++pass), CCD_ERROR_NOT_FOUND);
            EXPECT_EQ(ReadFile(docs_ + name), name);
        }
    }
}

// A notification that comes while the dispatcher looks the suspended
// dataset up (it was resumed meanwhile) ends the wait that follows: the
// change comes down without waiting for the retry interval.
TEST_F(SyncDownTest, ANotificationDuringTheSuspendedLookUpIsNotLost)
{
    SetDatasets(true);
    const uint64_t comp = proxy_->AddFile(kCloudDocId, "resumed.txt", "back");
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(80, 0, {{"resumed.txt", comp}}));
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); clock_->Waits() == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the dispatcher never waited";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    proxy_test::OnNextList([this] {
        SetDatasets();
        DocSyncDown_NotifyDatasetContentChange(kCloudDocId, 1);
    });
    Notify();
    EXPECT_EQ(WaitPass(1), CCD_ERROR_NOT_FOUND);
    EXPECT_EQ(ReadFile(docs_ + "resumed.txt"), "back");
}

TEST_F(SyncDownTest, AClockSetBackEndsThePassWhichTheNextPassMakesUpFor)
{
    const uint64_t first = proxy_->AddFile(kCloudDocId, "first.txt", "one");
    const uint64_t second = proxy_->AddFile(kCloudDocId, "second.txt", "two");
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(70, 0, {{"first.txt", first}, {"second.txt", second}}));
    // Whichever document comes first sets the wall clock back an hour while
    // it is downloaded.
    Reply back = dataReply("moved back");
    bool once = false;
    back.beforePiece = [&](size_t) {
        if (!once) {
            once = true;
            clock_->SetWall(clock_->Wall() - 3600ull * 1000000);
        }
    };
    proxy_->ScriptRoute("GET", "data", back);
    Notify();
    EXPECT_EQ(WaitPass(1), CCD_ERROR_INTERNAL);
    EXPECT_EQ(JobCount(), 1);

    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(70, 0, {}));
    Notify();
    EXPECT_EQ(WaitPass(2), CCD_ERROR_NOT_FOUND);
    EXPECT_EQ(JobCount(), 0);
    const std::string a = ReadFile(docs_ + "first.txt");
    const std::string b = ReadFile(docs_ + "second.txt");
    EXPECT_TRUE((a == "moved back" && b == "two") || (a == "one" && b == "moved back")) << a << " / " << b;
}

TEST_F(SyncDownTest, StopCancelsARunningDownloadAndStopWithPurgeRemovesEveryJob)
{
    const std::string content = pattern(5000);
    const uint64_t comp = proxy_->AddFile(kCloudDocId, "held.txt", content);
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(60, 0, {{"held.txt", comp}}));
    HeldDownload held;
    proxy_->ScriptRoute("GET", "data", held.Script(content, 1000, 1));
    Notify();
    ASSERT_TRUE(held.WaitHeld());
    EXPECT_EQ(DocSyncDown_Stop(0), 0);
    DocSyncDown_WaitForDispatchers();
    held.Open();
    EXPECT_EQ(DocSyncDown_NotifyDatasetContentChange(kCloudDocId, 1), CCD_ERROR_NOT_RUNNING);
    EXPECT_FALSE(std::filesystem::exists(docs_ + "held.txt"));
    EXPECT_EQ(JobCount(), 1);
    EXPECT_EQ(Version(), 60);
    ASSERT_FALSE(TmpFiles().empty());

    // The job outlives the engine; a purge removes it with its download.
    ASSERT_EQ(DocSyncDown_Start(kUserId), 0);
    EXPECT_EQ(DocSyncDown_Stop(1), 0);
    DocSyncDown_WaitForDispatchers();
    EXPECT_EQ(JobCount(), 0);
    EXPECT_TRUE(TmpFiles().empty());
    EXPECT_EQ(Version(), CCD_ERROR_NOT_FOUND);
    EXPECT_EQ(DocSyncDown_Stop(1), CCD_ERROR_NOT_RUNNING);
}

// A start after a stop waits for the old dispatcher's request, but without
// the slot: notifications (and the user's other modules) go on meanwhile.
TEST_F(SyncDownTest, AStartWaitingForTheOldDispatcherLeavesTheSlotFree)
{
    HeldDownload held;
    proxy_->ScriptRoute("GET", "datasetchanges", held.Hold(ChangePage(60, 0, {}), 8, 1));
    Notify();
    ASSERT_TRUE(held.WaitHeld());
    EXPECT_EQ(DocSyncDown_Stop(0), 0);

    std::atomic<bool> entered{false};
    std::atomic<int> started{1};
    std::thread restart([&] {
        entered = true;
        started = DocSyncDown_Start(kUserId);
    });
    while (!entered) {
        std::this_thread::yield();
    }
    EXPECT_EQ(DocSyncDown_NotifyDatasetContentChange(kCloudDocId, 1), CCD_ERROR_NOT_RUNNING);
    EXPECT_EQ(DocSyncDown_Stop(0), CCD_ERROR_NOT_RUNNING);
    EXPECT_EQ(started.load(), 1) << "the start cannot end before the old dispatcher";
    held.Open();
    restart.join();
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(DocSyncDown_NotifyDatasetContentChange(kCloudDocId, 1), 0);
}

TEST_F(SyncDownTest, ADispatcherEndingOnItsOwnLeavesTheSlotFreeForANewStart)
{
    EXPECT_EQ(DocSyncDown_Start(kUserId), CCD_ERROR_ALREADY_INIT);
    // The last-checked versions can no longer be read: the dispatcher ends.
    ASSERT_EQ(SQLITE_OK, execOn(db_, "DROP TABLE sd_version"));
    Notify();
    DocSyncDown_WaitForDispatchers();
    EXPECT_EQ(Passes(), 0u);
    EXPECT_EQ(DocSyncDown_NotifyDatasetContentChange(kCloudDocId, 1), CCD_ERROR_NOT_RUNNING);

    ASSERT_EQ(DocSyncDown_Start(kUserId), 0);
    const uint64_t comp = proxy_->AddFile(kCloudDocId, "again.txt", "again");
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(40, 0, {{"again.txt", comp}}));
    Notify();
    EXPECT_EQ(WaitPass(1), CCD_ERROR_NOT_FOUND);
    EXPECT_EQ(ReadFile(docs_ + "again.txt"), "again");
    EXPECT_EQ(Version(), 40);
}

TEST_F(SyncDownTest, APageWhoseJobCouldNotBeStoredIsReadAgain)
{
    const uint64_t comp = proxy_->AddFile(kCloudDocId, "kept.txt", "kept");
    ASSERT_EQ(SQLITE_OK, execOn(db_, "CREATE TRIGGER refuse BEFORE INSERT ON sd_job "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(80, 0, {{"kept.txt", comp}}));
    Notify();
    WaitPass(1);
    EXPECT_EQ(Version(), CCD_ERROR_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(docs_ + "kept.txt"));

    ASSERT_EQ(SQLITE_OK, execOn(db_, "DROP TRIGGER refuse"));
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(80, 0, {{"kept.txt", comp}}));
    TakeRequests();
    Notify();
    WaitPass(2);
    auto pages = Of(TakeRequests(), "datasetchanges");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params.count("changeSince"), 0u);
    EXPECT_EQ(ReadFile(docs_ + "kept.txt"), "kept");
    EXPECT_EQ(Version(), 80);
}

} // namespace

namespace {

TEST_F(SyncDownTest, EachPageReadMovesTheVersionSoAFailedPageIsReadAgainFromThere)
{
    const uint64_t a = proxy_->AddFile(kCloudDocId, "p1.txt", "one");
    const uint64_t b = proxy_->AddFile(kCloudDocId, "p2.txt", "two");
    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(80, 50, {{"p1.txt", a}}));
    proxy_->ScriptRoute("GET", "datasetchanges", ErrorReply(503));
    Notify();
    WaitPass(1);
    EXPECT_EQ(Version(), 50);
    EXPECT_EQ(ReadFile(docs_ + "p1.txt"), "one");

    proxy_->ScriptRoute("GET", "datasetchanges", ChangePage(80, 0, {{"p2.txt", b}}));
    TakeRequests();
    Notify();
    WaitPass(2);
    auto pages = Of(TakeRequests(), "datasetchanges");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params.find("changeSince")->second, "50");
    EXPECT_EQ(Version(), 80);
    EXPECT_EQ(ReadFile(docs_ + "p2.txt"), "two");
}

} // namespace
