// The queue, its ticket handler and the engine glue against the storage
// stand-in, with the user seated in the real engine cache.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "EventManagerPb.h"
#include "ado_docpondra.h"
#include "ccdi_rpc.pb.h"
#include "clouddoc_mgr.h"
#include "db_utils.h"
#include "docpondra_ticket.h"
#include "esc_core.h"
#include "esc_testgen.h"
#include "vcs_proxy_test_util.h"

namespace {

using proxy_test::kCloudDocId;
using proxy_test::kUserId;

struct Completion {
    int type;
    std::string name;
    bool hasName;
    std::string newname;
    uint64_t mtime;
    int result;
    std::string docname;
    uint64_t compid;
    uint64_t revision;
};

std::mutex s_mutex;
std::condition_variable s_cond;
std::vector<Completion> s_done;
std::vector<int> s_states;

int RecordCompletion(int type, const char* name, const char* newname, uint64_t mtime, int result, const char* docname,
                     uint64_t compid, uint64_t revision)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_done.push_back({type, name ? name : "", name != nullptr, newname ? newname : "", mtime, result,
                      docname ? docname : "", compid, revision});
    s_cond.notify_all();
    return 0;
}

int RecordState(int value)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_states.push_back(value);
    s_cond.notify_all();
    return 0;
}

// A state callback that needs the queue from another thread before it
// returns, as one whose own lock another thread holds while it calls the
// queue: it gets its answer only when the callback runs outside the queue's
// lock.
std::atomic<int> s_blockedReports{0};
int StateNeedingTheQueue(int value)
{
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    std::thread asker([answered] {
        char* list = nullptr;
        (void)CloudDocMgr_getRequestListInJson(kUserId, &list);
        free(list);
        answered->set_value();
    });
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        asker.join();
    } else {
        s_blockedReports++;
        asker.detach();
    }
    return RecordState(value);
}

class QueueTest : public proxy_test::ProxyTest {
protected:
    void SetUp() override
    {
        proxy_test::ProxyTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_done.clear();
            s_states.clear();
        }
        docRoot_ = root_.path() + "/dpon/";
        ASSERT_EQ(0, CloudDocMgr_init(docRoot_, RecordCompletion, RecordState));
        CloudDocMgr_setTicketHandler(VcsCloudDoc_HandleTicket);
    }
    void TearDown() override
    {
        CloudDocMgr_stopProcessing(1);
        CloudDocMgr_release();
        proxy_test::ProxyTest::TearDown();
    }

    // Waits (with a safety limit only) until the queue has gone idle n times.
    void WaitIdle(size_t n)
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        ASSERT_TRUE(s_cond.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return std::count(s_states.begin(), s_states.end(), 0) >= (long)n; }));
    }

    uint64_t Enqueue(int type, const char* docname, const char* name, const char* newname, uint64_t mtime = 0,
                     const char* thumbPath = nullptr, const std::string* thumb = nullptr)
    {
        uint64_t id = 0;
        EXPECT_EQ(0, CloudDocMgr_enqueue(kUserId, kCloudDocId, "VCS", type, docname, name, newname, mtime, "text/plain",
                                         0, 0, thumbPath, thumb ? thumb->data() : nullptr,
                                         thumb ? (uint32_t)thumb->size() : 0, &id));
        return id;
    }

    std::vector<std::string> TmpFiles()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(docRoot_ + "tmp/"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string docRoot_;
};

TEST_F(QueueTest, RequestsRunInIdOrderOnceProcessingStartsWithOneBusyAndOneIdleReport)
{
    proxy_->AddFile(kCloudDocId, "12/Notes/a.txt", "old");
    proxy_->AddFile(kCloudDocId, "12/Notes/gone?#&.txt", "bye");
    std::string local = root_.file("local.txt");
    zaz::test::WriteFile(local, "new content");
    std::string thumb = "0123456789";

    uint64_t up = Enqueue(1, "12/Notes/new.txt", local.c_str(), nullptr, 0, nullptr, &thumb);
    uint64_t mv = Enqueue(2, "12/Notes/a.txt", nullptr, "\\Notes\\b c.txt");
    uint64_t del = Enqueue(3, "12/Notes/gone?#&.txt", nullptr, nullptr);
    ASSERT_LT(up, mv);
    ASSERT_LT(mv, del);
    // The queue keeps its own copies: the caller's file may go at once.
    std::filesystem::remove(local);
    EXPECT_EQ((std::vector<std::string>{std::to_string(up) + "_file", std::to_string(up) + "_thumb"}), TmpFiles());
    EXPECT_EQ("0123456789", zaz::test::ReadFile(docRoot_ + "tmp/" + std::to_string(up) + "_thumb"));

    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
    WaitIdle(1);

    std::lock_guard<std::mutex> lock(s_mutex);
    EXPECT_EQ((std::vector<int>{1, 0}), s_states);
    ASSERT_EQ(3u, s_done.size());
    EXPECT_EQ(1, s_done[0].type);
    EXPECT_EQ(0, s_done[0].result);
    EXPECT_EQ("12/Notes/new.txt", s_done[0].docname);
    EXPECT_EQ(proxy_->RevisionOf(kCloudDocId, "12/Notes/new.txt"), s_done[0].revision);
    EXPECT_NE(0u, s_done[0].compid);
    EXPECT_EQ("new content", proxy_->ContentOf(kCloudDocId, "12/Notes/new.txt"));
    EXPECT_EQ(thumb, proxy_->PreviewOf(kCloudDocId, "12/Notes/new.txt"));

    // A rename keeps no name of its own: the document's name stands in.
    EXPECT_EQ(2, s_done[1].type);
    EXPECT_EQ(0, s_done[1].result);
    EXPECT_EQ("12/Notes/a.txt", s_done[1].name);
    EXPECT_EQ("\\Notes\\b c.txt", s_done[1].newname);
    EXPECT_TRUE(proxy_->Exists(kCloudDocId, "12/Notes/b c.txt"));
    EXPECT_FALSE(proxy_->Exists(kCloudDocId, "12/Notes/a.txt"));
    // The service's time of the chosen revision, in seconds, becomes microseconds.
    EXPECT_EQ(1700000000ULL * 1000000ULL, s_done[1].mtime);
    EXPECT_EQ(proxy_->RevisionOf(kCloudDocId, "12/Notes/b c.txt"), s_done[1].revision);

    EXPECT_EQ(3, s_done[2].type);
    EXPECT_EQ(0, s_done[2].result);
    EXPECT_FALSE(proxy_->Exists(kCloudDocId, "12/Notes/gone?#&.txt"));
    EXPECT_TRUE(TmpFiles().empty());
}

TEST_F(QueueTest, TheStateCallbackRunsOutsideTheQueuesLock)
{
    CloudDocMgr_release();
    ASSERT_EQ(0, CloudDocMgr_init(docRoot_, RecordCompletion, StateNeedingTheQueue));
    CloudDocMgr_setTicketHandler(VcsCloudDoc_HandleTicket);
    proxy_->AddFile(kCloudDocId, "12/Notes/a.txt", "old");
    Enqueue(3, "12/Notes/a.txt", nullptr, nullptr);
    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
    WaitIdle(1);
    EXPECT_EQ(0, s_blockedReports.load());
    std::lock_guard<std::mutex> lock(s_mutex);
    EXPECT_EQ((std::vector<int>{1, 0}), s_states);
}

TEST_F(QueueTest, ProcessingStaysWithTheFirstUserUntilItStops)
{
    uint64_t id = Enqueue(3, "12/none.txt", nullptr, nullptr);
    ASSERT_EQ(0, CloudDocMgr_startProcessing(999));
    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId)); // still user 999's turn
    char* text = nullptr;
    ASSERT_EQ(0, CloudDocMgr_getRequestStatusInJson(kUserId, id, &text));
    EXPECT_NE(std::string::npos, std::string(text).find("\"wait\""));
    free(text);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        EXPECT_TRUE(s_states.empty());
    }
    ASSERT_EQ(0, CloudDocMgr_stopProcessing(0));
    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
    WaitIdle(1);
    std::lock_guard<std::mutex> lock(s_mutex);
    ASSERT_EQ(1u, s_done.size());
    EXPECT_EQ("12/none.txt", s_done[0].name);
}

TEST_F(QueueTest, HandlerOutcomesCompleteOrResetTheRequest)
{
    proxy_->AddFile(kCloudDocId, "12/doc.txt", "x");
    std::string local = root_.file("local.txt");
    zaz::test::WriteFile(local, "content");
    struct Case {
        const char* what;
        int type;
        const char* docname;
        const char* newname;
        int status;     // scripted answer of the next storage request; 0: none
        bool noSession; // no credentials: the request cannot be sent
        int result;     // the ticket's result
        bool completed; // false: reset, the request stays queued
    };
    const Case cases[] = {
        {"delete done", 3, "12/doc.txt", nullptr, 0, false, 0, true},
        {"delete of a missing file: 404", 3, "12/doc.txt", nullptr, 0, false, -14105, true},
        {"unexpected status 302", 3, "12/x.txt", nullptr, 302, false, -14105, true},
        {"server busy 503", 3, "12/x.txt", nullptr, 503, false, -14179, false},
        {"no credentials", 3, "12/x.txt", nullptr, 0, true, -16128, false},
        {"upload dropped: access refused", 1, "12/x.txt", nullptr, 403, false, -14105, true},
        {"rename to a name without a leading slash", 2, "12/x.txt", "doc2.txt", 0, false, -14101, true},
        {"rename to a folder name", 2, "12/x.txt", "/dir/", 0, false, -14101, true},
        // Names the storage service can never take complete at once, sent
        // nowhere, instead of failing again at every restart of the queue.
        {"delete of a name with a \"..\" segment", 3, "12/../x.txt", nullptr, 0, false, -14101, true},
        {"upload of a name with a \".\" segment", 1, "12/./x.txt", nullptr, 0, false, -14101, true},
        {"rename to a name with a \"..\" segment", 2, "12/x.txt", "/a/../b.txt", 0, false, -14101, true},
        {"delete of a name that is not UTF-8", 3, "12/caf\xE9.txt", nullptr, 0, false, -14101, true},
        {"upload of a name that is not UTF-8", 1, "12/caf\xE9.txt", nullptr, 0, false, -14101, true},
        {"rename to a name that is not UTF-8", 2, "12/x.txt", "/caf\xE9.txt", 0, false, -14101, true},
    };
    size_t idle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.status != 0) {
            familysvc::Reply reply;
            reply.status = c.status;
            reply.body = "{}";
            proxy_->ScriptNext(reply);
        }
        SetSession(-7000000000000000001LL, c.noSession ? std::string() : proxy_test::kTicket);
        TakeRequests();
        uint64_t id = Enqueue(c.type, c.docname, c.type == 1 ? local.c_str() : nullptr, c.newname);
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_done.clear();
        }
        ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
        WaitIdle(++idle);
        char* status = nullptr;
        int rv = CloudDocMgr_getRequestStatusInJson(kUserId, id, &status);
        free(status);
        std::lock_guard<std::mutex> lock(s_mutex);
        if (c.completed) {
            ASSERT_EQ(1u, s_done.size());
            EXPECT_EQ(c.result, s_done[0].result);
            EXPECT_EQ(-14174, rv);
            if (c.result == -14101) {
                EXPECT_TRUE(TakeRequests().empty());
            }
        } else {
            EXPECT_TRUE(s_done.empty());
            EXPECT_EQ(0, rv); // still queued, first in line
        }
        CloudDocMgr_stopProcessing(1);
    }
}

// A request reset by a transient failure stays first in line, and the next
// start of processing runs it.
TEST_F(QueueTest, ARequestResetByATransientFailureRunsAtTheNextStart)
{
    proxy_->AddFile(kCloudDocId, "12/doc.txt", "x");
    familysvc::Reply busy;
    busy.status = 503;
    busy.body = "{}";
    proxy_->ScriptNext(busy);
    uint64_t id = Enqueue(3, "12/doc.txt", nullptr, nullptr);
    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
    WaitIdle(1);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        EXPECT_TRUE(s_done.empty());
    }
    char* status = nullptr;
    EXPECT_EQ(0, CloudDocMgr_getRequestStatusInJson(kUserId, id, &status));
    free(status);

    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
    WaitIdle(2);
    std::lock_guard<std::mutex> lock(s_mutex);
    ASSERT_EQ(1u, s_done.size());
    EXPECT_EQ(0, s_done[0].result);
    EXPECT_FALSE(proxy_->Exists(kCloudDocId, "12/doc.txt"));
}

// The service's answer names its members in any case; the new component id
// and the newest revision with its time reach the completion either way.
TEST_F(QueueTest, RenameAnswerIsReadWithoutRegardToCase)
{
    const std::string answers[] = {
        "{\"compId\":99,\"revisionList\":[{\"revision\":3,\"lastChanged\":5},{\"revision\":4,\"lastChanged\":7}]}",
        "{\"COMPID\":99,\"RevisionList\":[{\"Revision\":4,\"LASTCHANGED\":7},{\"revision\":3,\"lastChanged\":5}]}",
    };
    size_t idle = 0;
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        proxy_->AddFile(kCloudDocId, "12/doc.txt", "x");
        familysvc::Reply reply;
        reply.body = answer;
        reply.contentType = "application/json";
        proxy_->ScriptNext(reply);
        Enqueue(2, "12/doc.txt", nullptr, "/moved.txt");
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_done.clear();
        }
        ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
        WaitIdle(++idle);
        std::lock_guard<std::mutex> lock(s_mutex);
        ASSERT_EQ(1u, s_done.size());
        EXPECT_EQ(0, s_done[0].result);
        EXPECT_EQ(99u, s_done[0].compid);
        EXPECT_EQ(4u, s_done[0].revision);
        EXPECT_EQ(7000000u, s_done[0].mtime);
        CloudDocMgr_stopProcessing(1);
    }
}

TEST_F(QueueTest, UnknownTypeInTheDatabaseIsCompletedNotRetriedForEver)
{
    std::string local = root_.file("local.txt");
    Enqueue(3, "12/a.txt", nullptr, nullptr); // creates the file
    CloudDocMgr_stopProcessing(1);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(0, Util_OpenDbHandle(docRoot_ + "db", 1, 0, &db));
        ASSERT_EQ(
            SQLITE_OK,
            sqlite3_exec(db, "INSERT INTO request (uid, did, type, docname) VALUES (12345, 77, 7, 'x')", 0, 0, 0));
        sqlite3_close(db);
    }
    Enqueue(3, "12/b.txt", nullptr, nullptr);
    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
    WaitIdle(1);
    std::lock_guard<std::mutex> lock(s_mutex);
    ASSERT_EQ(2u, s_done.size());
    EXPECT_EQ(-14101, s_done[0].result);
    EXPECT_EQ(3, s_done[1].type); // the queue went on
}

TEST_F(QueueTest, EnqueueRefusesBadTypesTwoPreviewsAndUnknownUsers)
{
    std::string local = root_.file("local.txt");
    zaz::test::WriteFile(local, "c");
    std::string thumb = "t";
    uint64_t id = 99;
    struct Case {
        uint64_t user;
        int type;
        const char* thumbPath;
        const std::string* thumbBytes;
        int rv;
    };
    const Case cases[] = {{kUserId, 0, nullptr, nullptr, -14101},
                          {kUserId, 4, nullptr, nullptr, -14101},
                          {kUserId, 1, local.c_str(), &thumb, -14101},
                          {999, 3, nullptr, nullptr, -14118}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.rv, CloudDocMgr_enqueue(c.user, kCloudDocId, "VCS", c.type, "12/a", local.c_str(), nullptr, 0, "",
                                            0, 0, c.thumbPath, c.thumbBytes ? c.thumbBytes->data() : nullptr, 1, &id));
        EXPECT_EQ(99u, id);
    }
}

TEST_F(QueueTest, CancellingAWaitingUploadRemovesItsRowAndCopiesAndReportsResultOne)
{
    std::string local = root_.file("local.txt");
    zaz::test::WriteFile(local, "c");
    std::string thumbFile = root_.file("thumb.jpg");
    zaz::test::WriteFile(thumbFile, "jpg");
    uint64_t id = Enqueue(1, "12/a.txt", local.c_str(), nullptr, 0, thumbFile.c_str());
    EXPECT_EQ("jpg", zaz::test::ReadFile(docRoot_ + "tmp/" + std::to_string(id) + "_thumb"));
    EXPECT_EQ(0, CloudDocMgr_cancelRequest(kUserId, id));
    EXPECT_TRUE(TmpFiles().empty());
    EXPECT_EQ(-14174, CloudDocMgr_cancelRequest(kUserId, id));
    std::lock_guard<std::mutex> lock(s_mutex);
    ASSERT_EQ(1u, s_done.size());
    EXPECT_EQ(1, s_done[0].result);
    EXPECT_EQ(local, s_done[0].name);
    EXPECT_EQ("", s_done[0].docname);
}

TEST_F(QueueTest, CancellingTheRunningUploadCompletesItCancelled)
{
    // The stand-in's thread may still be leaving the gates when the test
    // ends: its copies share them rather than reaching into the test's stack.
    familysvc::Gate arrived, release;
    familysvc::Reply held;
    held.body = "held";
    held.beforePiece = [arrived, release](size_t) {
        arrived.open();
        release.wait();
    };
    proxy_->ScriptRoute("PUT", "data", held);
    std::string local = root_.file("local.txt");
    zaz::test::WriteFile(local, std::string(50000, 'd'));
    uint64_t id = Enqueue(1, "12/big.txt", local.c_str(), nullptr);
    uint64_t next = Enqueue(3, "12/none.txt", nullptr, nullptr);
    ASSERT_EQ(0, CloudDocMgr_startProcessing(kUserId));
    ASSERT_TRUE(arrived.wait());

    char* text = nullptr;
    ASSERT_EQ(0, CloudDocMgr_getRequestStatusInJson(kUserId, id, &text));
    nlohmann::json status = nlohmann::json::parse(text, nullptr, false);
    free(text);
    EXPECT_EQ("active", status["status"].get<std::string>());

    EXPECT_EQ(0, CloudDocMgr_cancelRequest(kUserId, id));
    WaitIdle(1);
    release.open();
    std::lock_guard<std::mutex> lock(s_mutex);
    ASSERT_EQ(2u, s_done.size());
    EXPECT_EQ(-16120, s_done[0].result);
    EXPECT_EQ(-14105, s_done[1].result); // the next request ran: a 404 for a missing file
    EXPECT_FALSE(proxy_->Exists(kCloudDocId, "12/big.txt"));
    (void)next;
}

TEST_F(QueueTest, ListAndStatusAreValidJsonWithOddNames)
{
    // The list names requests of older rows by the device's GUID. The
    // security core starts once per process.
    static uint8_t key[16];
    static esctest::Credentials creds;
    static int started = [] {
        esctest::RandomKey(key);
        int rv = ESCore_SetMasterSecretKey(key);
        esctest::Bytes record = esctest::MakeConfigRecord(esctest::Pki::Get().root2048);
        if (rv == 0)
            rv = ESCore_Init(record.data(), (uint32_t)record.size());
        creds = esctest::MakeCredentials(key);
        return rv;
    }();
    ASSERT_EQ(0, started);
    ASSERT_GE(ESCore_LoadCredentials(creds.secret.data(), (uint32_t)creds.secret.size(), creds.clear.data(),
                                     (uint32_t)creds.clear.size(), 0),
              0);
    uint64_t guid = 0;
    ASSERT_EQ(0, ESCore_GetDeviceGuid(&guid));

    const char* odd = "12/q\"uote\\back\tslash\x01.txt";
    uint64_t a = Enqueue(3, odd, nullptr, nullptr);
    uint64_t b = Enqueue(2, "12/x.txt", nullptr, "/new \"name\"");
    char* text = nullptr;
    ASSERT_EQ(0, CloudDocMgr_getRequestListInJson(kUserId, &text));
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    free(text);
    ASSERT_FALSE(list.is_discarded());
    ASSERT_EQ(2u, list["numOfRequests"].get<uint64_t>());
    EXPECT_EQ(a, list["requestList"][0]["id"].get<uint64_t>());
    EXPECT_EQ(odd, list["requestList"][0]["name"].get<std::string>());
    EXPECT_EQ("delete", list["requestList"][0]["type"].get<std::string>());
    EXPECT_FALSE(list["requestList"][0].contains("newName"));
    EXPECT_EQ("/new \"name\"", list["requestList"][1]["newName"].get<std::string>());

    // A row of an older schema, without a document name.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(0, Util_OpenDbHandle(docRoot_ + "db", 1, 0, &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          "INSERT INTO request (uid, did, type, name, compid, baserev) VALUES "
                                          "(12345, 77, 1, 'old.txt', 9007199254740993, 3)",
                                          0, 0, 0));
        sqlite3_close(db);
    }
    ASSERT_EQ(0, CloudDocMgr_getRequestListInJson(kUserId, &text));
    list = nlohmann::json::parse(text, nullptr, false);
    free(text);
    ASSERT_EQ(3u, list["numOfRequests"].get<uint64_t>());
    char guidText[17];
    snprintf(guidText, sizeof(guidText), "%016llX", (unsigned long long)guid);
    EXPECT_EQ(std::string(guidText) + "/files/old.txt", list["requestList"][2]["name"].get<std::string>());
    EXPECT_EQ(9007199254740993ULL, list["requestList"][2]["compId"].get<uint64_t>());
    EXPECT_EQ(3u, list["requestList"][2]["baseRev"].get<uint64_t>());

    ASSERT_EQ(0, CloudDocMgr_getRequestStatusInJson(kUserId, b, &text));
    EXPECT_EQ("{\"id\":" + std::to_string(b) + ",\"status\":\"wait\",\"totalSize\":0,\"xferedSize\":0}",
              std::string(text));
    free(text);
    ASSERT_EQ(-14174, CloudDocMgr_getRequestStatusInJson(kUserId, b + 100, &text));
    EXPECT_EQ("{\"errMsg\":\"requestId not found\"}", std::string(text));
    free(text);

    // Another user's request: absent for this user's list, state and cancel.
    uint64_t other = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(0, Util_OpenDbHandle(docRoot_ + "db", 1, 0, &db));
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_exec(db, "INSERT INTO request (uid, did, type, docname) VALUES (999, 77, 3, '12/o')", 0, 0, 0));
        other = (uint64_t)sqlite3_last_insert_rowid(db);
        sqlite3_close(db);
    }
    ASSERT_EQ(0, CloudDocMgr_getRequestListInJson(kUserId, &text));
    list = nlohmann::json::parse(text, nullptr, false);
    free(text);
    EXPECT_EQ(3u, list["numOfRequests"].get<uint64_t>());
    EXPECT_EQ(-14174, CloudDocMgr_getRequestStatusInJson(kUserId, other, &text));
    free(text);
    EXPECT_EQ(-14174, CloudDocMgr_cancelRequest(kUserId, other));
    ASSERT_EQ(0, CloudDocMgr_getRequestListInJson(999, &text));
    list = nlohmann::json::parse(text, nullptr, false);
    free(text);
    ASSERT_EQ(1u, list["numOfRequests"].get<uint64_t>());
    EXPECT_EQ(other, list["requestList"][0]["id"].get<uint64_t>());
    EXPECT_EQ(0, CloudDocMgr_cancelRequest(999, other));
    ESCore_UnloadCredentials();
}

TEST_F(QueueTest, StopWithPurgeKeepsTheSyncDownDownloads)
{
    std::string local = root_.file("local.txt");
    zaz::test::WriteFile(local, "c");
    std::string thumb = "t";
    uint64_t id = Enqueue(1, "12/a.txt", local.c_str(), nullptr, 0, nullptr, &thumb);
    zaz::test::WriteFile(docRoot_ + "tmp/sd_3", "download");
    ASSERT_EQ(0, CloudDocMgr_stopProcessing(1));
    EXPECT_EQ((std::vector<std::string>{"sd_3"}), TmpFiles());
    // The folders hold the user's documents: owner only.
    for (const std::string& dir : {docRoot_, docRoot_ + "tmp/"}) {
        struct stat st;
        ASSERT_EQ(0, stat(dir.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777u) << dir;
    }
    char* text = nullptr;
    EXPECT_EQ(-14174, CloudDocMgr_getRequestStatusInJson(kUserId, id, &text));
    free(text);
}

// ---- the engine glue ------------------------------------------------------

std::vector<ccd::CcdiEvent> TakeEvents(uint64_t queue)
{
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    EXPECT_EQ(0, EventManagerPb_GetEvents(queue, -1, 0, &events));
    return std::vector<ccd::CcdiEvent>(events.begin(), events.end());
}

TEST_F(QueueTest, CompletionEventsCarryOnlyTheFieldsGiven)
{
    uint64_t queue = 0;
    ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue));
    struct Case {
        int type;
        const char* name;
        const char* newname;
        uint64_t mtime;
        int result;
        const char* docname;
        uint64_t compid, revision;
        bool posted;
        const char* fieldsPresent; // new name, time, doc name, comp id, revision
        std::string nameField;
    };
    const Case cases[] = {
        {1, "/local/a", nullptr, 0, 0, nullptr, 0, 0, true, "-----", "/local/a"},
        {2, nullptr, "/b", 5, -14105, "12/a", 9, 10, true, "NTDCR", "12/a"},
        {3, nullptr, nullptr, 0, 1, "", 0, 0, true, "--D--", ""},
        {0, "x", nullptr, 0, 0, nullptr, 0, 0, false, "", ""},
        {4, "x", nullptr, 0, 0, nullptr, 0, 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        int rv = DocPondra_CompletionCb(c.type, c.name, c.newname, c.mtime, c.result, c.docname, c.compid, c.revision);
        std::vector<ccd::CcdiEvent> events = TakeEvents(queue);
        if (!c.posted) {
            EXPECT_EQ(-1, rv);
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(1u, events.size());
        ASSERT_TRUE(events[0].has_doc_pondra_completion());
        const ccd::EventDocPondraCompletion& e = events[0].doc_pondra_completion();
        EXPECT_EQ(c.type, (int)e.change_type());
        EXPECT_EQ(c.nameField, e.name());
        EXPECT_EQ(c.result, e.result());
        std::string present = std::string(e.has_new_name() ? "N" : "-") + (e.has_modify_time() ? "T" : "-") +
                              (e.has_doc_name() ? "D" : "-") + (e.has_comp_id() ? "C" : "-") +
                              (e.has_revision() ? "R" : "-");
        EXPECT_EQ(c.fieldsPresent, present);
    }
    EventManagerPb_DestroyQueue(queue);
}

TEST_F(QueueTest, RenameCompletionReachesAnEventQueueAndTheModuleStartsAgainAfterRelease)
{
    CloudDocMgr_release(); // the glue sets the queue up itself
    uint64_t queue = 0;
    ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, ADO_Init_DocPondra());
        EXPECT_EQ(-14142, ADO_Init_DocPondra());
        proxy_->AddFile(kCloudDocId, "12/r" + std::to_string(round), "x");
        std::string doc = "12/r" + std::to_string(round);
        uint64_t id = 0;
        ASSERT_EQ(0, CloudDocMgr_enqueue(kUserId, kCloudDocId, "VCS", 2, doc.c_str(), nullptr,
                                         ("/renamed" + std::to_string(round)).c_str(), 0, "", 0, 0, nullptr, nullptr, 0,
                                         &id));
        ASSERT_EQ(0, ADO_Enable_DocPondra());
        std::vector<ccd::CcdiEvent> events;
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> got;
        while (events.size() < 3) {
            got.Clear();
            ASSERT_EQ(0, EventManagerPb_GetEvents(queue, -1, 30000, &got));
            events.insert(events.end(), got.begin(), got.end());
        }
        ASSERT_EQ(3u, events.size());
        EXPECT_TRUE(events[0].doc_pondra_engine_state_change().active());
        ASSERT_TRUE(events[1].has_doc_pondra_completion());
        EXPECT_EQ(ccd::DOC_PONDRA_CHANGE_TYPE_RENAME, events[1].doc_pondra_completion().change_type());
        EXPECT_EQ(doc, events[1].doc_pondra_completion().name());
        EXPECT_EQ(0, events[1].doc_pondra_completion().result());
        EXPECT_FALSE(events[2].doc_pondra_engine_state_change().active());
        EXPECT_EQ(0, ADO_Disable_DocPondra(1));
        EXPECT_EQ(0, ADO_Release_DocPondra());
        EXPECT_EQ(-14141, ADO_Enable_DocPondra());
    }
    EventManagerPb_DestroyQueue(queue);
    ASSERT_EQ(0, CloudDocMgr_init(docRoot_, RecordCompletion, RecordState)); // for TearDown
}

} // namespace

namespace {

TEST(TicketTextTest, DeleteAndRenameTextsKeepNamesInsideTheirSegments)
{
    struct Case {
        int type;
        const char* docname;
        const char* newname;
        uint64_t compid;
        bool hasBaserev;
        uint64_t baserev;
        int rv;
        const char* text;
    };
    const Case cases[] = {
        {3, "12/Notes/a.txt", nullptr, 5, true, 3, 0, "12/Notes/a.txt?compId=5&revision=3"},
        {3, "12/Notes/a.txt", nullptr, 0, true, 3, 0, "12/Notes/a.txt?revision=3"},
        {3, "12/Notes/a.txt", nullptr, 0, false, 0, 0, "12/Notes/a.txt"},
        {3, "12/Q?&#%.txt", nullptr, 5, false, 0, 0, "12/Q%3F%26%23%25.txt?compId=5"},
        {2, "12/Notes/a.txt", "\\Notes\\b c.txt", 5, true, 3, 0,
         "12/Notes/b%20c.txt?moveFrom=12/Notes/a.txt&compId=5&revision=3"},
        {2, "12/a&b=c?.txt", "/x#y.txt", 0, false, 0, 0, "12/x%23y.txt?moveFrom=12/a%26b%3Dc%3F.txt"},
        // Without a folder the device's id is the top folder.
        {2, "a.txt", "/b.txt", 0, false, 0, 0, "42/b.txt?moveFrom=a.txt"},
        {2, "12/a.txt", "/dir/", 0, false, 0, -14101, ""},
        {2, "12/a.txt", "b.txt", 0, false, 0, -14101, ""},
        {2, "12/a.txt", "", 0, false, 0, -14101, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DocPondraTicket t;
        t.type = c.type;
        t.docname = c.docname;
        t.newname = c.newname ? c.newname : "";
        t.compid = c.compid;
        t.hasBaserev = c.hasBaserev;
        t.baserev = c.baserev;
        std::string text;
        if (c.type == 3) {
            text = VcsCloudDoc_DeleteText(t);
        } else {
            EXPECT_EQ(c.rv, VcsCloudDoc_RenameText(t, 42, text));
        }
        EXPECT_EQ(c.text, text);
    }
}

} // namespace
