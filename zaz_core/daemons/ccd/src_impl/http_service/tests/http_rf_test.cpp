// Remote files through a real engine's local service, alice signed in: a
// dataset kept in the cloud storage (the storage stand-in on the identity
// stand-in's server) and one hosted by a PC (the in-process tunnel).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async_agent.h"
#include "async_upload_queue.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_player.h"
#include "family_services.h"
#include "local_service_fixture.h"
#include "ccd_storage.h"
#include "config.h"
#include "session_token.h"
#include "storage_services.h"
#include "tunnel_fake.h"

namespace {

using familysvc::StorageServices;
using http_test::Answer;
using http_test::Client;
using http_test::Request;

constexpr uint64_t kCloudDs = StorageServices::kDatasetId;
constexpr uint64_t kPcDs = 31;
constexpr uint64_t kPcDevice = 555;
const std::string kCloud = std::to_string(kCloudDs);

class RfTest : public LocalServiceTest {
protected:
    void PrepareStandIn() override
    {
        storage_ = &CloudStorage();
        standIn_->server.HandlePrefix("PUT", "/quote/", [](const familysvc::Request&) {
            familysvc::Reply r;
            r.body = "";
            return r;
        });
    }

    void SetUp() override
    {
        tunnel_fake::Reset();
        LocalServiceTest::SetUp();
    }

    void TearDown() override
    {
        LocalServiceTest::TearDown();
        tunnel_fake::Reset();
    }

    // Signs alice in; the storage takes her session from then on.
    void SignIn()
    {
        Answer in = PostApps(AliceBody());
        ASSERT_EQ(200, in.status) << in.body;
        yub_ = nlohmann::json::parse(in.body)["yubCredentialHeader"];
        VsdsSessionInfo session;
        ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
        familysvc::StorageSession s;
        s.userId = kAlice;
        s.sessionHandle = (int64_t)session.sessionHandle;
        s.serviceTicket = session.serviceTicket;
        storage_->SetSession(s);
    }

    // Alice's cached datasets: the cloud one and the PC's, only.
    static void CacheDatasets(bool none = false)
    {
        ASSERT_EQ(0, Cache_LockWrite());
        ActivePlayerList[0].cachedData.mutable_details()->clear_datasets();
        if (none) {
            Cache_Unlock();
            return;
        }
        auto add = [](uint64_t id, const std::string& name, const std::string& location, uint64_t cluster) {
            rudiz::vsDirectory::DatasetDetail* d =
                ActivePlayerList[0].cachedData.mutable_details()->add_datasets()->mutable_details();
            d->set_datasetid(id);
            d->set_datasetname(name);
            d->set_datasettype(rudiz::vsDirectory::USER);
            d->set_datasetlocation(location);
            d->set_clusterid(cluster);
            d->set_storageclusterhostname(std::string("www-c7.") + familysvc::InfraServices::kDefaultDomain);
            d->set_storageclusterport(443);
        };
        // A dataset in the cloud storage has no hosting device: the
        // directory gives it cluster id 0.
        add(kCloudDs, "Notes", "<protocol>VCS</protocol>", 0);
        add(kPcDs, "PC files", "<protocol>VSS</protocol>", kPcDevice);
        Cache_Unlock();
    }

    // The storage requests of the remote-file category since `from`.
    static std::vector<familysvc::Request> StorageRequests(size_t from)
    {
        std::vector<familysvc::Request> all = standIn_->server.requests();
        std::vector<familysvc::Request> out;
        for (size_t i = from; i < all.size(); i++) {
            if (all[i].path.compare(0, 11, "/vcs/notes/") == 0 || all[i].path.compare(0, 9, "/vqr/obj/") == 0 ||
                all[i].path.compare(0, 7, "/quote/") == 0) {
                out.push_back(all[i]);
            }
        }
        return out;
    }

    std::string yub_;
    // The test's cloud storage.
    familysvc::StorageServices* storage_ = nullptr;
};

TEST_F(RfTest, CloudRequestsBecomeStorageCallsOfTheNotesCategory)
{
    SignIn();
    CacheDatasets();
    const std::string photos = std::to_string(storage_->CompIdOf("Photos"));
    const std::string file = std::to_string(storage_->CompIdOf("Photos/a b.jpg"));
    const std::string base = "/vcs/notes/";
    struct Case {
        std::string method;
        std::string uri;
        int status;
        // The target of the last storage request; empty: nothing reached the storage.
        std::string target;
    };
    const Case cases[] = {
        {"GET", "/rf/dir/" + kCloud + "/Photos", 200, base + "dir/" + kCloud + "/Photos?compId=" + photos},
        {"GET", "/rf/dir/" + kCloud + "//Photos?index=1&max=50", 200,
         base + "dir/" + kCloud + "/Photos?index=1&max=50&compId=" + photos},
        {"GET", "/rf/dir/" + kCloud + "/Photos?compId=" + photos, 200,
         base + "dir/" + kCloud + "/Photos?compId=" + photos},
        {"GET", "/rf/filemetadata/" + kCloud + "/Photos/a+b.jpg", 200,
         base + "filemetadata/" + kCloud + "/Photos/a%20b.jpg?compId=" + file},
        {"GET", "/rf/filemetadata/" + kCloud + "/Photos/a%20b.jpg", 200,
         base + "filemetadata/" + kCloud + "/Photos/a%20b.jpg?compId=" + file},
        {"GET", "/rf/dir/" + kCloud + "/Photos%zz", 400, ""},
        {"GET", "/rf/dir/" + kCloud + "/Photos%2", 400, ""},
        {"DELETE", "/rf/filemetadata/" + kCloud + "/Photos/a%20b.jpg", 405, ""},
        {"PUT", "/rf/file/" + kCloud + "/Photos/a%20b.jpg", 400, ""},
        {"GET", "/media_rf/dir/" + kCloud + "/Photos", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri);
        size_t before = standIn_->server.requestCount();
        Client client(port_);
        ASSERT_TRUE(client.Send(
            Request(c.method, c.uri, Local() + Session() + "X-vq-version: 1\r\nHost: elsewhere.example\r\n")));
        Answer a = client.Next();
        EXPECT_EQ(c.status, a.status) << a.body;
        std::vector<familysvc::Request> seen = StorageRequests(before);
        if (c.target.empty()) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_FALSE(seen.empty());
        const familysvc::Request& last = seen.back();
        EXPECT_EQ(c.target, last.target);
        EXPECT_EQ("3", last.header("X-vq-version"));
        EXPECT_NE("elsewhere.example", last.header("Host"));
    }
    // A path the storage does not know: 404 without body, nothing sent on.
    size_t before = standIn_->server.requestCount();
    Answer a = Exchange(Request("GET", "/rf/dir/" + kCloud + "/Nope", Local() + Session()));
    EXPECT_EQ(404, a.status);
    EXPECT_EQ("", a.body);
    for (const familysvc::Request& r : StorageRequests(before)) {
        EXPECT_EQ(std::string::npos, r.path.find("/dir/")) << r.target;
    }
}

TEST_F(RfTest, AnUploadIsStoredAndRecordedOnlyWhenTheStorageTookIt)
{
    SignIn();
    CacheDatasets();
    Answer a = Exchange(Request("POST", "/rf/file/" + kCloud + "/Photos/new.jpg", Local() + Session(), "new bytes"));
    EXPECT_EQ(200, a.status) << a.body;
    EXPECT_EQ("new bytes", storage_->Files()["Photos/new.jpg"]);

    // The data path refuses the content: nothing is recorded.
    familysvc::StorageFault refuse;
    refuse.route = "data";
    refuse.method = "PUT";
    refuse.status = 500;
    storage_->AddFault(refuse);
    size_t before = standIn_->server.requestCount();
    a = Exchange(Request("POST", "/rf/file/" + kCloud + "/Photos/lost.jpg", Local() + Session(), "lost bytes"));
    EXPECT_EQ(500, a.status);
    EXPECT_EQ(0u, storage_->Files().count("Photos/lost.jpg"));
    for (const familysvc::Request& r : StorageRequests(before)) {
        EXPECT_EQ(std::string::npos, r.path.find("/filemetadata/")) << r.target;
    }
}

TEST_F(RfTest, TheRecordedAccessUrlStaysOneJsonString)
{
    SignIn();
    CacheDatasets();
    // The storage names an access URL that holds a quote and a backslash.
    const std::string url = standIn_->server.baseUrl() + "/quote/a\"b\\c";
    familysvc::Reply info;
    info.contentType = "application/json";
    info.body = nlohmann::json{{"accessUrl", url}, {"header", nlohmann::json::object()}}.dump();
    storage_->ScriptNext(info);
    size_t before = standIn_->server.requestCount();
    Exchange(Request("POST", "/rf/file/" + kCloud + "/Photos/q.jpg", Local() + Session(), "q"));
    std::vector<familysvc::Request> seen = StorageRequests(before);
    ASSERT_FALSE(seen.empty());
    const familysvc::Request& metadata = seen.back();
    ASSERT_EQ("POST", metadata.method);
    EXPECT_NE(std::string::npos, metadata.target.find("&uploadRevision=1"));
    nlohmann::json body = nlohmann::json::parse(metadata.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << metadata.body;
    EXPECT_EQ(url, body["accessUrl"]);
    EXPECT_EQ(1u, body["size"]);
    // Members in their order.
    EXPECT_EQ(0u, metadata.body.find("{\"lastChanged\":"));
}

TEST_F(RfTest, TheHandlerChecksItsUriAndSendsEachDatasetItsWay)
{
    // Signed out: the session check refuses.
    EXPECT_EQ(401, Exchange(Request("GET", "/rf/dataset",
                                    Local() + "X-vq-userId: 42\r\nX-vq-sessionHandle: 1\r\n"
                                              "X-vq-serviceTicket: eA==\r\n"))
                       .status);
    SignIn();
    CacheDatasets(true);
    Answer a = Exchange(Request("GET", "/rf/dataset", Local() + Session()));
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("{\"datasetList\":[]}", a.body);
    CacheDatasets();
    tunnel_fake::Answer pc;
    pc.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\npc";
    tunnel_fake::ScriptAnswer(pc);

    const std::string invalid = "{\"errMsg\": \"invalid request\"}";
    struct Case {
        std::string method;
        std::string uri;
        std::string ticketSuffix;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/rf", "", 400, ""},
        {"GET", "/rf/unknown", "", 400, ""},
        {"GET", "/rf/dir/" + kCloud, "", 400, invalid},
        {"GET", "/rf/dir/" + kCloud + "/?index=0", "", 400, invalid},
        {"GET", "/rf/dir//x", "", 400, invalid},
        {"GET", "/rf/dir/999/x", "", 400, ""},
        {"GET", "/rf/dir/" + kCloud + "/Photos", "x", 401, ""},
        {"GET", "/rf/dir/" + kCloud + "/Photos?moveFrom=/a", "", 400, invalid},
        {"GET", "/rf/file/" + kCloud + "/moveFrom/x", "", 400, invalid},
        {"PUT", "/rf/filemetadata/" + kCloud + "/Photos/x", "", 400, invalid},
        {"GET", "/rf/search/" + kCloud, "", 400, invalid},
        {"GET", "/rf/dirmetadata/" + kCloud + "/Photos", "", 400, invalid},
        {"PATCH", "/rf/async", "", 400, ""},
        {"GET", "/rf/dir/" + std::to_string(kPcDs) + "/a", "", 200, "pc"},
        // A cloud path's names are plain names: dots would lead the storage
        // call into another dataset.
        {"GET", "/rf/dir/" + kCloud + "/../1002/Photos", "", 400, ""},
        {"GET", "/rf/file/" + kCloud + "/Photos/%2e%2e/%2E%2E/1002/a.jpg", "", 400, ""},
        {"DELETE", "/rf/file/" + kCloud + "/./Photos/a b.jpg", "", 400, ""},
        {"GET", "/rf/filemetadata/" + kCloud + "/Photos%2F..%2Fx", "", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.uri + c.ticketSuffix);
        Client client(port_);
        ASSERT_TRUE(client.Send(Request(c.method, c.uri, Local() + Session(c.ticketSuffix))));
        a = client.Next();
        EXPECT_EQ(c.status, a.status);
        if (c.status != 401) {
            EXPECT_EQ(c.body, a.body);
        }
    }
    // The PC's request went through the tunnel without the session.
    std::vector<tunnel_fake::Opened> tunnels = tunnel_fake::Tunnels();
    ASSERT_EQ(1u, tunnels.size());
    EXPECT_EQ(kPcDevice, tunnels[0].params.deviceId);
    EXPECT_EQ(0u, tunnels[0].written.find("GET /rf/dir/31/a HTTP/1.1\r\n"));
    EXPECT_EQ(std::string::npos, tunnels[0].written.find("X-vq-sessionHandle"));
    EXPECT_EQ(std::string::npos, tunnels[0].written.find("X-vq-serviceTicket"));
    EXPECT_EQ(std::string::npos, tunnels[0].written.find("X-zaz-local"));

    // A PUT on a cloud folder creates it.
    size_t before = standIn_->server.requestCount();
    a = Exchange(Request("PUT", "/rf/dir/" + kCloud + "/Photos/New", Local() + Session()));
    EXPECT_EQ(200, a.status) << a.body;
    std::vector<familysvc::Request> seen = StorageRequests(before);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("POST", seen.back().method);
    EXPECT_EQ("/vcs/notes/dir/" + kCloud + "/Photos/New?parentCompId=" + std::to_string(storage_->CompIdOf("Photos")),
              seen.back().target);

    a = Exchange(Request("GET", "/rf/dataset", Local() + Session()));
    EXPECT_EQ("{\"datasetList\":[{\"datasetId\":" + kCloud +
                  ",\"datasetName\":\"Notes\",\"datasetType\":\"USER\",\"clusterId\":0},"
                  "{\"datasetId\":31,\"datasetName\":\"PC files\",\"datasetType\":\"USER\",\"clusterId\":555}]}",
              a.body);
    a = Exchange(Request("GET", "/rf/device", Local() + Session()));
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(0u, a.body.find("{\"deviceList\":["));

    // Nothing without the local credential.
    EXPECT_EQ(401, Exchange(Request("GET", "/rf/dataset", Session())).status);
}

// ---- queued uploads -------------------------------------------------------

class AsyncTest : public RfTest {
protected:
    void SetUp() override
    {
        RfTest::SetUp();
        SignIn();
        CacheDatasets();
        files_ = dir_.path() + "/files";
        std::filesystem::create_directories(files_);
        saved_ = ccdConfig.localFileRoots;
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", files_.c_str());
        gate_ = std::make_shared<familysvc::Gate>();
    }

    void TearDown() override
    {
        gate_->open();
        storage_->SetDataMode(StorageServices::DataMode::Normal);
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", saved_.c_str());
        RfTest::TearDown();
    }

    std::string File(const std::string& name, const std::string& content)
    {
        std::string path = files_ + "/" + name;
        EXPECT_TRUE(zaz::test::WriteFile(path, content));
        return path;
    }

    Answer Post(const std::string& path, const std::string& filepath)
    {
        nlohmann::json body = {{"datasetId", kCloudDs}, {"op", "upload"}, {"path", path}, {"filepath", filepath}};
        return Exchange(Request("POST", "/rf/async", Local() + Session(), body.dump()));
    }

    std::string Queue(const std::string& path, const std::string& content)
    {
        Answer a = Post(path, File(std::filesystem::path(path).filename().string(), content));
        EXPECT_EQ(200, a.status) << a.body;
        return a.body;
    }

    Answer Status(const std::string& id) { return Exchange(Request("GET", "/rf/async/" + id, Local() + Session())); }

    std::string StateOf(const std::string& id)
    {
        nlohmann::json j = nlohmann::json::parse(Status(id).body, nullptr, false);
        return j.is_object() && j["status"].is_string() ? j["status"].get<std::string>() : "";
    }

    // Polls until the request shows the state (a guard of real time only).
    bool AwaitState(const std::string& id, const std::string& state)
    {
        for (int i = 0; i < 12000; i++) {
            if (StateOf(id) == state) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool AwaitHeldPut(unsigned count)
    {
        for (int i = 0; i < 12000 && storage_->RequestCount("data") < count; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return storage_->RequestCount("data") >= count;
    }

    int Pending()
    {
        Answer a = Exchange(Request("GET", "/rf/async", Local() + Session()));
        EXPECT_EQ(200, a.status);
        nlohmann::json j = nlohmann::json::parse(a.body, nullptr, false);
        return j.is_object() && j["numOfRequests"].is_number() ? j["numOfRequests"].get<int>() : -1;
    }

    std::string files_;
    std::string saved_;
    std::shared_ptr<familysvc::Gate> gate_;
};

TEST_F(AsyncTest, QueuedUploadsRunOneAfterAnotherAndReportTheirEndOnce)
{
    storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate_);
    unsigned puts = storage_->RequestCount("data");
    std::string first = Queue("Photos/one.jpg", "first");
    std::string second = Queue("Photos/two.jpg", "second!");
    ASSERT_TRUE(AwaitHeldPut(puts + 1));
    EXPECT_EQ("active", StateOf(first));
    EXPECT_EQ("wait", StateOf(second));
    EXPECT_EQ(2, Pending());
    gate_->open();
    ASSERT_TRUE(AwaitState(first, "done"));
    EXPECT_EQ(404, Status(first).status); // reported once, then gone
    ASSERT_TRUE(AwaitState(second, "done"));
    EXPECT_EQ("first", storage_->Files()["Photos/one.jpg"]);
    EXPECT_EQ("second!", storage_->Files()["Photos/two.jpg"]);
    EXPECT_EQ(puts + 2, storage_->RequestCount("data"));
}

TEST_F(AsyncTest, RefusedSourcesAndDestinationsTransferNothing)
{
    const std::string outside = dir_.file("outside.txt");
    ASSERT_TRUE(zaz::test::WriteFile(outside, "secret"));
    File("ok.jpg", "ok");
    for (const std::string& filepath : {outside, appData() + "/cc/iotk", files_ + "/ok.jpg\r\nX-a: b"}) {
        SCOPED_TRACE(filepath);
        EXPECT_EQ(400, Post("Photos/x.jpg", filepath).status);
    }
    EXPECT_EQ(0, Pending());

    unsigned puts = storage_->RequestCount("data");
    std::string exists = Queue("Photos/a b.jpg", "again");
    std::string noParent = Queue("Nope/x.jpg", "x");
    ASSERT_TRUE(AwaitState(exists, "error"));
    ASSERT_TRUE(AwaitState(noParent, "error"));

    // A link put in place of a queued file after the check is not followed.
    storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate_);
    std::string held = Queue("Photos/held.jpg", "held");
    std::string swapped = Queue("Photos/swapped.jpg", "plain");
    ASSERT_TRUE(AwaitHeldPut(puts + 1));
    std::filesystem::remove(files_ + "/swapped.jpg");
    std::filesystem::create_symlink(outside, files_ + "/swapped.jpg");
    gate_->open();
    ASSERT_TRUE(AwaitState(held, "done"));
    ASSERT_TRUE(AwaitState(swapped, "error"));
    EXPECT_EQ(puts + 1, storage_->RequestCount("data"));
    EXPECT_EQ("seed photo bytes", storage_->Files()["Photos/a b.jpg"]);
    EXPECT_EQ(0u, storage_->Files().count("Photos/swapped.jpg"));
}

TEST_F(AsyncTest, CancelRemovesAWaitingUploadAndStopsARunningOne)
{
    storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate_);
    unsigned puts = storage_->RequestCount("data");
    std::string running = Queue("Photos/run.jpg", "run");
    std::string waiting = Queue("Photos/wait.jpg", "wait");
    ASSERT_TRUE(AwaitHeldPut(puts + 1));
    const std::string headers = Local() + Session();
    EXPECT_EQ(200, Exchange(Request("DELETE", "/rf/async/" + waiting, headers)).status);
    EXPECT_EQ(404, Status(waiting).status);
    EXPECT_EQ(200, Exchange(Request("DELETE", "/rf/async/" + running, headers)).status);
    ASSERT_TRUE(AwaitState(running, "error"));
    gate_->open();
    EXPECT_EQ(0u, storage_->Files().count("Photos/run.jpg"));
    Answer a = Exchange(Request("DELETE", "/rf/async/" + running, headers));
    EXPECT_EQ(404, a.status);
    EXPECT_EQ("{\"errMsg\":\"does not exist\"}", a.body);
    EXPECT_EQ(400, Exchange(Request("DELETE", "/rf/async", headers)).status);
    EXPECT_EQ(400, Exchange(Request("GET", "/rf/async/1/2", headers)).status);

    // A finished upload is past cancelling, and its end is still reported.
    std::string finished = Queue("Photos/finished.jpg", "finished");
    char dir[4096];
    ASSERT_GT(CCDStorage_GetAsyncUploadDir((int)sizeof(dir), dir), 0);
    async_upload_queue q;
    ASSERT_EQ(0, q.init(dir, kAlice));
    ASSERT_EQ(0, q.start(kAlice));
    VcsTransaction tr;
    bool found = false;
    for (int i = 0; i < 12000 && !(found && tr.status == ASYNC_UPLOAD_DONE); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(0, q.queryTransaction(tr, std::stoull(finished), kAlice, found));
    }
    ASSERT_TRUE(found && tr.status == ASYNC_UPLOAD_DONE);
    Answer late = Exchange(Request("DELETE", "/rf/async/" + finished, headers));
    EXPECT_EQ(400, late.status);
    EXPECT_EQ("{\"errMsg\":\"wrong state to cancel\"}", late.body);
    EXPECT_EQ("done", StateOf(finished));
    EXPECT_EQ("finished", storage_->Files()["Photos/finished.jpg"]);
}

TEST_F(AsyncTest, AnUploadStoppedWithTheAgentRunsAgainWithTheNextOne)
{
    storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate_);
    unsigned puts = storage_->RequestCount("data");
    std::string id = Queue("Photos/again.jpg", "again");
    ASSERT_TRUE(AwaitHeldPut(puts + 1));
    // The user's servers stop: the worker is gone when this returns.
    ASSERT_EQ(0, enable_async_agent(LocalServers_Get(), false));
    EXPECT_EQ(nullptr, HttpSvc::Ccd::GetRFSharedAsyncAgent());
    gate_->open();
    storage_->SetDataMode(StorageServices::DataMode::Normal);

    // A row a crash left with a cancel pending.
    uint64_t crashed = 0;
    {
        char dir[4096];
        ASSERT_GT(CCDStorage_GetAsyncUploadDir((int)sizeof(dir), dir), 0);
        async_upload_queue q;
        ASSERT_EQ(0, q.init(dir, kAlice));
        ASSERT_EQ(0, q.start(kAlice));
        ASSERT_EQ(0,
                  q.enqueue(kAlice, 7, 0, 1, "POST /rf/file/1/x HTTP/1.1\r\n", ASYNC_UPLOAD_CANCEL_REQUESTED, crashed));
        struct stat st;
        ASSERT_EQ(0, stat((std::string(dir) + "db").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
    }
    ASSERT_EQ(0, enable_async_agent(LocalServers_Get(), true));
    ASSERT_EQ(0, enable_async_agent(LocalServers_Get(), true));
    std::shared_ptr<HttpSvc::Ccd::AsyncAgent> agent = HttpSvc::Ccd::GetRFSharedAsyncAgent();
    ASSERT_NE(nullptr, agent);
    agent.reset();
    EXPECT_EQ("error", StateOf(std::to_string(crashed)));
    EXPECT_EQ(404, Status(std::to_string(crashed)).status);
    ASSERT_TRUE(AwaitState(id, "done"));
    EXPECT_EQ("again", storage_->Files()["Photos/again.jpg"]);
}

TEST_F(AsyncTest, AServiceStopEndsABusyUpload)
{
    storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate_);
    unsigned puts = storage_->RequestCount("data");
    Queue("Photos/busy.jpg", "busy");
    ASSERT_TRUE(AwaitHeldPut(puts + 1));
    StopEngine(); // returns with no worker left (ASan and TSan watch the rest)
    EXPECT_EQ(nullptr, HttpSvc::Ccd::GetRFSharedAsyncAgent());
}

TEST_F(AsyncTest, ASignOutStopsTheAgentAndKeepsTheQueue)
{
    storage_->SetDataMode(StorageServices::DataMode::HeldPut, gate_);
    unsigned puts = storage_->RequestCount("data");
    std::string running = Queue("Photos/r.jpg", "r");
    std::string waiting = Queue("Photos/w.jpg", "w");
    ASSERT_TRUE(AwaitHeldPut(puts + 1));
    EXPECT_EQ(200, DeleteApps(yub_).status);
    EXPECT_EQ(nullptr, HttpSvc::Ccd::GetRFSharedAsyncAgent());
    gate_->open();
    char dir[4096];
    ASSERT_GT(CCDStorage_GetAsyncUploadDir((int)sizeof(dir), dir), 0);
    async_upload_queue q;
    ASSERT_EQ(0, q.init(dir, kAlice));
    ASSERT_EQ(0, q.start(kAlice));
    for (const std::string& id : {running, waiting}) {
        SCOPED_TRACE(id);
        VcsTransaction tr;
        bool found = false;
        ASSERT_EQ(0, q.queryTransaction(tr, std::stoull(id), kAlice, found));
        EXPECT_TRUE(found);
        EXPECT_EQ(ASYNC_UPLOAD_QUEUED, tr.status);
    }
}

} // namespace
