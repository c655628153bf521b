// Cloud files through a real engine's /cloud resources, alice signed in with
// an "IoT Files" dataset, a CVR dataset and one of another type, against the
// storage stand-in: paths and forms, uploads, reads, the change list and the
// credential checks; the component-id cache in memory.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache.h"
#include "cloud_storage.h"
#include "family_services.h"
#include "local_service_fixture.h"
#include "log.h"
#include "storage_services.h"
#include "virtual_device.h"

namespace cloud_files_test {
namespace {

using familysvc::StorageServices;
using http_test::Answer;
using http_test::Client;
using http_test::Request;

class CloudFilesTest : public LocalServiceTest {
protected:
    void PrepareStandIn() override
    {
        standIn_->identity.GiveDataset(kAlice, "Cams", "CVR");
        standIn_->identity.GiveDataset(kAlice, "Notes", "USER");
    }

    void SetUp() override
    {
        LocalServiceTest::SetUp();
        Answer in = PostApps(AliceBody());
        ASSERT_EQ(200, in.status) << in.body;
        yub_ = nlohmann::json::parse(in.body)["yubCredentialHeader"];
        VsdsSessionInfo session;
        ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
        familysvc::StorageSession s;
        s.userId = kAlice;
        s.sessionHandle = (int64_t)session.sessionHandle;
        s.serviceTicket = session.serviceTicket;
        storage().SetSession(s);
        for (const familysvc::Dataset& d : standIn_->identity.datasets(kAlice)) {
            storage().AddDataset(d.datasetId);
            (d.name == "IoT Files" ? iot_ : d.name == "Cams" ? cvr_ : other_) = std::to_string(d.datasetId);
        }
        ASSERT_FALSE(iot_.empty());
        ASSERT_FALSE(cvr_.empty());
        ASSERT_FALSE(other_.empty());
    }

    static StorageServices& storage() { return CloudStorage(); }
    static uint64_t Id(const std::string& text) { return std::stoull(text); }

    std::string Credentials() const { return Local() + "X-yub-credential: " + yub_ + "\r\n"; }

    Answer Call(const std::string& method, const std::string& uri, const std::string& headers = "",
                const std::string& body = "")
    {
        return Exchange(Request(method, uri, Credentials() + headers, body));
    }

    // Storage requests of the device-file category and the data path since `from`.
    static std::vector<familysvc::Request> StorageRequests(size_t from)
    {
        std::vector<familysvc::Request> all = standIn_->server.requests();
        std::vector<familysvc::Request> out;
        for (size_t i = from; i < all.size(); i++) {
            if (all[i].path.compare(0, 8, "/vcs/dd/") == 0 || all[i].path.compare(0, 9, "/vqr/obj/") == 0) {
                out.push_back(all[i]);
            }
        }
        return out;
    }

    static int ErrCode(const Answer& a)
    {
        nlohmann::json body = nlohmann::json::parse(a.body, nullptr, false);
        return body.is_object() && body.contains("errCode") ? body["errCode"].get<int>() : 0;
    }

    std::string yub_;
    std::string iot_, cvr_, other_;
};

// Polls a condition another thread makes true, with a generous limit.
template <typename Condition>
bool WaitUntil(Condition done)
{
    for (int i = 0; i < 12000; i++) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::string Levels(int n)
{
    std::string path;
    for (int i = 0; i < n; i++) {
        path += "l" + std::to_string(i) + "/";
    }
    return path + "f.txt";
}

TEST_F(CloudFilesTest, PathsAndFormsAnswerAsTheStorageAndTheChecksSay)
{
    storage().PutFile("a.jpg", "root file", 1700000000000000ULL, Id(iot_));
    storage().PutFile("d/a.jpg", "in d", 1700000000000000ULL, Id(iot_));
    storage().PutFile(Levels(15), "deep", 1700000000000000ULL, Id(iot_));
    storage().PutFile("c/x.jpg", "camera", 1700000000000000ULL, Id(cvr_));
    storage().PutFile("42/cam/m.jpg", "meta", 1700000000000000ULL, Id(iot_));
    const std::string files = "/cloud/v2/files/" + iot_ + "/";
    struct Case {
        std::string method;
        std::string uri;
        std::string headers;
        int status;
        int errCode;          // 0: none expected
        std::string body;     // expected body, when not empty
        bool reachesStorage;  // whether any storage request is made
    };
    const Case cases[] = {
        {"GET", files + "a.jpg", "", 200, 0, "root file", true},
        {"GET", files + "d/a.jpg", "", 200, 0, "in d", true},
        {"GET", files + Levels(15), "", 200, 0, "deep", true},
        {"GET", files + Levels(16), "", 400, 19007, "", false},
        {"GET", "/cloud/v1/files/" + iot_ + "/1234", "", 400, 19010, "", false},
        {"GET", "/cloud/v1/files/" + iot_ + "/1234/a/b/c", "", 400, 19010, "", false},
        {"GET", "/cloud/v1/files/" + iot_ + "/12a/x.jpg", "", 400, 19007, "", false},
        {"GET", "/cloud/v1/files/" + iot_ + "/12/a\\b\\c.jpg", "", 400, 19007, "", false},
        {"GET", files + "../a.jpg", "", 400, 19007, "", false},
        {"GET", files + "%2e%2e/a.jpg", "", 400, 19007, "", false},
        {"GET", files + "a%2Fb", "", 400, 19007, "", false},
        {"GET", files + "a%5cb", "", 400, 19007, "", false},
        {"GET", files + "a%01b", "", 400, 19007, "", false},
        {"GET", files + "a%00b", "", 400, 0, "", false},
        // Names that are not UTF-8 never reach the storage.
        {"PUT", files + "%ff%fe.txt", "Content-Length: 0\r\n", 400, 19007, "", false},
        {"PUT", files + "%C0%AE%C0%AE/x.txt", "Content-Length: 0\r\n", 400, 19007, "", false},
        {"GET", files + "d/caf%E9.jpg", "", 400, 19007, "", false},
        {"DELETE", "/cloud/v2/files/" + cvr_ + "/c/%ED%A0%80.jpg", "", 400, 19007, "", false},
        {"GET", "/cloud/v1/files/" + iot_ + "/42/%80.jpg", "", 400, 19007, "", false},
        {"PUT", files + "%2e%2e/x", "Content-Length: 0\r\n", 400, 19007, "", false},
        {"DELETE", "/cloud/v2/files/" + cvr_ + "/..", "", 400, 19007, "", false},
        {"GET", "/cloud/v2/filemetadata/" + iot_ + "/a%2F..", "", 400, 19007, "", false},
        {"GET", files + "a.jpg?compId=12x", "", 400, 19007, "", false},
        {"DELETE", "/cloud/v2/files/" + cvr_ + "/c/x.jpg?revision=abc", "", 400, 19007, "", false},
        {"PUT", "/cloud/v2/files/" + cvr_ + "/n.txt", "Content-Length: 0\r\n", 400, 19002, "", false},
        {"DELETE", files + "a.jpg", "", 400, 19002, "", false},
        {"PUT", "/cloud/v2/files/" + other_ + "/n.txt", "Content-Length: 0\r\n", 400, 19002, "", false},
        {"PUT", "/cloud/v2/files/999999999/n.txt", "Content-Length: 0\r\n", 400, 19007, "", false},
        {"PUT", files + "big.bin", "Content-Length: 157286401\r\n", 404, 19011, "", false},
        {"PUT", files + "nolength.bin", "", 400, 19007, "", false},
        {"PUT", files + "bad.bin", "Content-Length: 12a\r\n", 400, 0, "", false},
        {"POST", files + "a.jpg", "", 405, 0, "", false},
        {"GET", "/cloud/v1/filemetadata/" + iot_ + "/42/cam/m.jpg", "", 200, 0, "", true},
        {"GET", "/cloud/v01/filemetadata/" + iot_ + "/42/cam/m.jpg", "", 200, 0, "", true},
        {"GET", "/cloud/v2/filemetadata/" + iot_ + "/nothing.jpg", "", 404, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        size_t before = standIn_->server.requestCount();
        Client client(port_);
        ASSERT_TRUE(client.Send(Request(c.method, c.uri, Credentials() + c.headers)));
        Answer a = client.Next();
        EXPECT_EQ(c.status, a.status) << a.body;
        if (c.errCode != 0) {
            EXPECT_EQ(c.errCode, ErrCode(a)) << a.body;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(c.body, a.body);
        }
        EXPECT_EQ(c.reachesStorage, !StorageRequests(before).empty());
    }

    // The depth detail names the depth found.
    Answer deep = Call("GET", files + Levels(16));
    EXPECT_NE(std::string::npos, deep.body.find("exceeded, 16")) << deep.body;
    // The version-1 metadata: three keys; the general form relays the storage's document.
    Answer v1 = Call("GET", "/cloud/v1/filemetadata/" + iot_ + "/42/cam/m.jpg");
    nlohmann::json meta = nlohmann::json::parse(v1.body);
    EXPECT_EQ((std::vector<std::string>{"compId", "revisionId", "size"}),
              (std::vector<std::string>{meta.begin().key(), std::next(meta.begin()).key(),
                                        std::next(meta.begin(), 2).key()}));
    EXPECT_EQ(std::to_string(storage().RevisionOf("42/cam/m.jpg", Id(iot_))), meta["revisionId"]);
    EXPECT_EQ(4, meta["size"]);
    Answer general = Call("GET", "/cloud/v01/filemetadata/" + iot_ + "/42/cam/m.jpg");
    EXPECT_TRUE(nlohmann::json::parse(general.body).contains("revisionList")) << general.body;
    // An empty compId reads component 0 without a path lookup.
    size_t before = standIn_->server.requestCount();
    Answer zero = Call("GET", files + "a.jpg?compId=");
    EXPECT_EQ(404, zero.status);
    for (const familysvc::Request& r : StorageRequests(before)) {
        EXPECT_EQ(std::string::npos, r.path.find("/getcompid/")) << r.target;
        if (r.path.find("/filemetadata/") != std::string::npos) {
            EXPECT_NE(std::string::npos, r.target.find("compId=0")) << r.target;
        }
    }
}

TEST_F(CloudFilesTest, UploadsCreateDirectoriesAndCommitEachRevisionOnce)
{
    const std::string uri = "/cloud/v2/files/" + iot_ + "/d1/d2/f.txt";
    Answer first = Call("PUT", uri, "", "one");
    ASSERT_EQ(200, first.status) << first.body;
    EXPECT_EQ("one", storage().Files(Id(iot_))["d1/d2/f.txt"]);
    const uint64_t firstRevision = storage().RevisionOf("d1/d2/f.txt", Id(iot_));
    Answer second = Call("PUT", uri, "", "two");
    ASSERT_EQ(200, second.status) << second.body;
    EXPECT_EQ("two", storage().Files(Id(iot_))["d1/d2/f.txt"]);
    EXPECT_EQ(firstRevision + 1, storage().RevisionOf("d1/d2/f.txt", Id(iot_)));
    EXPECT_EQ("two", Call("GET", uri).body);

    // Two uploads of one path at once: both commit, one after the other.
    auto gate = std::make_shared<familysvc::Gate>();
    storage().SetDataMode(StorageServices::DataMode::HeldPut, gate);
    const unsigned dataBefore = storage().RequestCount("data");
    Answer racing[2];
    std::thread uploads[2];
    for (int i = 0; i < 2; i++) {
        uploads[i] = std::thread([&, i] { racing[i] = Call("PUT", uri, "", "race" + std::to_string(i)); });
    }
    ASSERT_TRUE(WaitUntil([&] { return storage().RequestCount("data") >= dataBefore + 2; }));
    gate->open();
    for (std::thread& t : uploads) {
        t.join();
    }
    EXPECT_EQ(200, racing[0].status) << racing[0].body;
    EXPECT_EQ(200, racing[1].status) << racing[1].body;
    EXPECT_EQ(firstRevision + 3, storage().RevisionOf("d1/d2/f.txt", Id(iot_)));
    storage().SetDataMode(StorageServices::DataMode::Normal);

    // The data path refuses the content: nothing is committed.
    storage().SetDataMode(StorageServices::DataMode::Forbidden);
    Answer refused = Call("PUT", uri, "", "three");
    EXPECT_EQ(500, refused.status);
    storage().SetDataMode(StorageServices::DataMode::Normal);
    EXPECT_EQ(firstRevision + 3, storage().RevisionOf("d1/d2/f.txt", Id(iot_)));

    // Version 1: below this device's folder only.
    const std::string device = std::to_string(VirtualDevice_GetDeviceId());
    Answer mismatch = Call("PUT", "/cloud/v1/files/" + iot_ + "/0" + device + "/a.jpg", "", "x");
    EXPECT_EQ(400, mismatch.status);
    EXPECT_NE(std::string::npos, mismatch.body.find("deviceId(0" + device + ")")) << mismatch.body;
    Answer v1 = Call("PUT", "/cloud/v1/files/" + iot_ + "/" + device + "/cam/a.jpg", "", "v1 bytes");
    EXPECT_EQ(200, v1.status) << v1.body;
    EXPECT_EQ("v1 bytes", storage().Files(Id(iot_))[device + "/cam/a.jpg"]);
    EXPECT_EQ("v1 bytes", Call("GET", "/cloud/v1/files/" + iot_ + "/" + device + "/cam/a.jpg").body);
}

TEST_F(CloudFilesTest, AnUploadCutShortOrRefusedLeavesNothingAndClosesTheConnection)
{
    const std::string files = "/cloud/v2/files/" + iot_ + "/";
    // The largest length passes the limit; the client sends ten bytes and goes.
    {
        const unsigned accessBefore = storage().RequestCount("accessinfo");
        Client client(port_);
        ASSERT_TRUE(client.Send("PUT " + files + "max.bin HTTP/1.1\r\nHost: x\r\n" + Credentials() +
                                "Content-Length: 157286400\r\n\r\n0123456789"));
        ASSERT_TRUE(WaitUntil([&] { return storage().RequestCount("accessinfo") > accessBefore; }));
    }
    Answer after = Call("GET", files + "max.bin");
    EXPECT_EQ(404, after.status);
    EXPECT_EQ(0u, storage().Files(Id(iot_)).count("max.bin"));

    // A refused upload's body is never read as the next request.
    Client client(port_);
    const std::string smuggled = Request("DELETE", "/cloud/v2/files/" + cvr_ + "/c.jpg", Credentials());
    ASSERT_TRUE(client.Send(Request("PUT", files + "big.bin", Credentials() + "Content-Length: 157286401\r\n") +
                            smuggled));
    Answer refused = client.Next();
    EXPECT_EQ(404, refused.status);
    EXPECT_EQ(19011, ErrCode(refused));
    EXPECT_TRUE(client.ClosedByService());
}

// A file already stored, replaced by an upload whose client goes away
// mid-body: the handler ends without committing anything, and the file keeps
// its revision and its bytes.
TEST_F(CloudFilesTest, AReplacementCutShortLeavesTheFileAtItsRevision)
{
    const std::string uri = "/cloud/v2/files/" + iot_ + "/keep.bin";
    ASSERT_EQ(200, Call("PUT", uri, "", "old bytes").status);
    const uint64_t revision = storage().RevisionOf("keep.bin", Id(iot_));
    http_test::LogCapture log(dir_.file("log.txt"));
    {
        const unsigned accessBefore = storage().RequestCount("accessinfo");
        Client client(port_);
        ASSERT_TRUE(client.Send("PUT " + uri + " HTTP/1.1\r\nHost: x\r\n" + Credentials() +
                                "Content-Length: 100\r\n\r\n0123456789"));
        ASSERT_TRUE(WaitUntil([&] { return storage().RequestCount("accessinfo") > accessBefore; }));
    }
    // The handler of that request has ended, one way or the other (what the
    // log holds before its dispatch may be the end of the first upload).
    ASSERT_TRUE(WaitUntil([&] {
        const std::string text = log.Text();
        const size_t dispatched = text.find(": PUT " + uri);
        return dispatched != std::string::npos &&
               (text.find("Dispatcher: Handler failed", dispatched) != std::string::npos ||
                text.find("outcome: status", dispatched) != std::string::npos);
    }));
    EXPECT_EQ(revision, storage().RevisionOf("keep.bin", Id(iot_)));
    EXPECT_EQ("old bytes", storage().Files(Id(iot_))["keep.bin"]);
}

TEST_F(CloudFilesTest, ReadsRelayRangesEmptyFilesAndFollowAReplacedFile)
{
    const std::string files = "/cloud/v2/files/" + iot_ + "/";
    storage().PutFile("r.bin", "0123456789", 1700000000000000ULL, Id(iot_));
    storage().PutFile("empty.txt", "", 1700000000000000ULL, Id(iot_));

    Client client(port_);
    ASSERT_TRUE(client.Send(Request("GET", files + "r.bin", Credentials() + "Range: bytes=2-5\r\n")));
    Answer range = client.Next();
    EXPECT_EQ(206, range.status);
    EXPECT_EQ("2345", range.body);
    EXPECT_EQ("bytes 2-5/10", range.headers["Content-Range"]);
    // An empty file: 200 with length 0, and the connection carries on.
    ASSERT_TRUE(client.Send(Request("GET", files + "empty.txt", Credentials())));
    Answer empty = client.Next();
    EXPECT_EQ(200, empty.status);
    EXPECT_EQ("0", empty.headers["Content-Length"]);
    EXPECT_EQ("", empty.body);
    ASSERT_TRUE(client.Send(Request("GET", files + "r.bin", Credentials())));
    EXPECT_EQ("0123456789", client.Next().body);

    // Removed and stored again by another device: the cached id is stale,
    // the read resolves the path once more.
    ASSERT_TRUE(storage().Remove("r.bin", Id(iot_)));
    storage().PutFile("r.bin", "new content", 1700000000000000ULL, Id(iot_));
    Answer fresh = Call("GET", files + "r.bin");
    EXPECT_EQ(200, fresh.status);
    EXPECT_EQ("new content", fresh.body);

    // A storage error status reaches the client with its body, then the connection ends.
    storage().SetDataMode(StorageServices::DataMode::Forbidden);
    Client refused(port_);
    ASSERT_TRUE(refused.Send(Request("GET", files + "r.bin", Credentials())));
    std::string raw = refused.UntilClose();
    EXPECT_EQ(0u, raw.find("HTTP/1.1 403")) << raw;
    EXPECT_NE(std::string::npos, raw.find("AccessDenied")) << raw;
}

// The storage refuses a range past the end with 416 and no body: the client
// gets that status and the range the storage names, not a silent close.
TEST_F(CloudFilesTest, ARangePastTheEndIsAnsweredWithTheStoragesStatus)
{
    const std::string files = "/cloud/v2/files/" + iot_ + "/";
    storage().PutFile("r.bin", "0123456789", 1700000000000000ULL, Id(iot_));
    for (const char* range : {"bytes=10-", "bytes=20-30"}) {
        SCOPED_TRACE(range);
        Client client(port_);
        ASSERT_TRUE(client.Send(Request("GET", files + "r.bin", Credentials() + "Range: " + range + "\r\n")));
        Answer a = client.Next();
        EXPECT_EQ(416, a.status);
        // As the storage wrote it (the stand-in's library names the range
        // asked rather than "*"); it ends with the file's size.
        const std::string contentRange = a.headers["Content-Range"];
        EXPECT_EQ(0u, contentRange.find("bytes ")) << contentRange;
        EXPECT_EQ(contentRange.size() - 3, contentRange.rfind("/10")) << contentRange;
        EXPECT_EQ("0", a.headers["Content-Length"]);
        EXPECT_TRUE(client.ClosedByService());
    }
}

TEST_F(CloudFilesTest, AFileStoredAndReadNeverReachesTheLog)
{
    const std::string uri = "/cloud/v2/files/" + iot_ + "/notes/diary.txt";
    const std::string content = "dear diary: the garage code is 8841";
    int put = 0;
    std::string got;
    std::string logged;
    bool flushed = false;
    {
        http_test::LogCapture log(dir_.file("log.txt"));
        put = Call("PUT", uri, "", content).status;
        got = Call("GET", uri).body;
        // An error line writes out every line before it at once.
        LOG_ERROR("cloud file log check");
        flushed = log.WaitFor("cloud file log check");
        logged = log.Text();
    }
    EXPECT_EQ(200, put);
    EXPECT_EQ(content, got);
    ASSERT_TRUE(flushed);
    size_t at = logged.find("garage code");
    EXPECT_EQ(std::string::npos, at) << logged.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 400);
}

TEST_F(CloudFilesTest, AClientLeavingMidDownloadEndsTheDownload)
{
    storage().PutFile("big.bin", std::string(4 << 20, 'b'), 1700000000000000ULL, Id(iot_));
    auto gate = std::make_shared<familysvc::Gate>();
    storage().SetDataMode(StorageServices::DataMode::SlowBody, gate);
    {
        Client client(port_);
        ASSERT_TRUE(client.Send(Request("GET", "/cloud/v2/files/" + iot_ + "/big.bin", Credentials())));
        ASSERT_TRUE(client.WaitReadable(60000));
    }
    gate->open();
    // The service is free for the next request, and stops without waiting on the download.
    storage().SetDataMode(StorageServices::DataMode::Normal);
    EXPECT_EQ(200, Call("GET", "/cloud/v2/filemetadata/" + iot_ + "/big.bin").status);
}

TEST_F(CloudFilesTest, FileChangesListTheStoredNames)
{
    auto changes = [&](const std::string& uri) {
        Answer a = Call("GET", uri);
        EXPECT_EQ(200, a.status) << a.body;
        EXPECT_EQ(0u, a.headers.count("Content-Type"));
        return nlohmann::json::parse(a.body, nullptr, false);
    };
    // The stored names the version-1 form reads, from the storage as it sends them.
    nlohmann::json page = {
        {"currentVersion", 9},
        {"changeList",
         nlohmann::json::array({
             {{"name", "1234/a.jpg"}, {"compId", 1}, {"type", "file"}, {"isDeleted", false}},
             {{"name", "a.jpg"}, {"compId", 2}, {"type", "file"}, {"isDeleted", false}},
             {{"name", "12x/b.jpg"}, {"compId", 3}, {"type", "file"}, {"isDeleted", false}},
             {{"name", "/c.jpg"}, {"compId", 4}, {"type", "file"}, {"isDeleted", false}},
             {{"name", "56/"}, {"compId", 5}, {"type", "file"}, {"isDeleted", false}},
             {{"name", "1234/d/e.jpg"}, {"compId", 6}, {"type", "file"}, {"isDeleted", false}},
             {{"name", "0012/f.jpg"}, {"compId", 7}, {"type", "file"}, {"isDeleted", false}},
             {{"name", "99/q\"t\x01.jpg"}, {"compId", 8}, {"type", "file"}, {"isDeleted", false}},
         })}};
    familysvc::Reply scripted;
    scripted.contentType = "application/json";
    scripted.body = page.dump();
    storage().ScriptNext(scripted);
    nlohmann::json v1 = changes("/cloud/v1/filechanges");
    ASSERT_TRUE(v1.is_object());
    EXPECT_EQ(9, v1["nextVersion"]);
    EXPECT_EQ(nlohmann::json::parse(R"([{"sourceDeviceId":1234,"path":"a.jpg","compId":1},
        {"sourceDeviceId":1234,"path":"d/e.jpg","compId":6},{"sourceDeviceId":12,"path":"f.jpg","compId":7},
        {"sourceDeviceId":99,"path":"q\"t\u0001.jpg","compId":8}])"),
              v1["changeList"]);

    // The general form reports the stored names as they are; max is capped.
    storage().PutFile("n\"q.txt", "x", 1700000000000000ULL, Id(iot_));
    size_t before = standIn_->server.requestCount();
    nlohmann::json general = changes("/cloud/v2/filechanges/" + iot_ + "?max=100000");
    ASSERT_TRUE(general.is_object());
    ASSERT_EQ(1u, general["changeList"].size());
    EXPECT_EQ("n\"q.txt", general["changeList"][0]["path"]);
    std::vector<familysvc::Request> seen = StorageRequests(before);
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(std::string::npos, seen.back().target.find("max=500")) << seen.back().target;
    before = standIn_->server.requestCount();
    changes("/cloud/v2/filechanges/" + iot_ + "?max=0&changeSince=3");
    seen = StorageRequests(before);
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(std::string::npos, seen.back().target.find("max=0")) << seen.back().target;
    EXPECT_NE(std::string::npos, seen.back().target.find("changeSince=3")) << seen.back().target;

    // Without an "IoT Files" dataset neither form has a session.
    standIn_->identity.ScriptCloudInfo(kAlice, {familysvc::CloudInfo{{{Id(cvr_), "Cams", "", false}}, {}}});
    for (const std::string& uri : {std::string("/cloud/v1/filechanges"), "/cloud/v2/filechanges/" + iot_}) {
        Answer a = Call("GET", uri);
        EXPECT_EQ(500, a.status) << uri;
        EXPECT_EQ(19101, ErrCode(a)) << a.body;
    }
}

TEST_F(CloudFilesTest, EveryResourceWantsBothCredentials)
{
    const std::string requests[][2] = {
        {"GET", "/cloud/v1/filechanges"},
        {"GET", "/cloud/v2/files/" + iot_ + "/a.jpg"},
        {"PUT", "/cloud/v2/files/" + iot_ + "/a.jpg"},
        {"DELETE", "/cloud/v2/files/" + cvr_ + "/a.jpg"},
        {"GET", "/cloud/v2/filemetadata/" + iot_ + "/a.jpg"},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r[0] + " " + r[1]);
        const std::string body = r[0] == "PUT" ? "body" : "";
        size_t before = standIn_->server.requestCount();
        Answer noLocal = Exchange(Request(r[0], r[1], "X-yub-credential: " + yub_ + "\r\n", body));
        EXPECT_EQ(401, noLocal.status);
        Answer noYub = Exchange(Request(r[0], r[1], Local(), body));
        EXPECT_EQ(401, noYub.status);
        EXPECT_EQ(19003, ErrCode(noYub));
        EXPECT_TRUE(StorageRequests(before).empty());
    }
}

TEST(CloudCompIdCache, KeepsTheMostRecentlyUsedUpToItsBound)
{
    HttpSvc::Ccd::CloudCompIdCache cache(4096);
    for (uint64_t i = 0; i < 5000; i++) {
        cache.Put(7, "/p" + std::to_string(i), i);
        uint64_t id = 0;
        if (i == 4000) {
            // The first entry, used again, outlives the others of its age.
            ASSERT_TRUE(cache.Find(7, "/p0", id));
        }
    }
    EXPECT_EQ(4096u, cache.Size());
    uint64_t id = 99;
    EXPECT_TRUE(cache.Find(7, "/p0", id));
    EXPECT_EQ(0u, id);
    EXPECT_FALSE(cache.Find(7, "/p1", id));
    EXPECT_TRUE(cache.Find(7, "/p4999", id));
    EXPECT_FALSE(cache.Find(8, "/p4999", id));
    cache.Erase(7, "/p4999");
    EXPECT_FALSE(cache.Find(7, "/p4999", id));
    EXPECT_EQ(4095u, cache.Size());
}

} // namespace
} // namespace cloud_files_test
