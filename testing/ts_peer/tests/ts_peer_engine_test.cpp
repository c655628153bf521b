// The tunnel end to end: the real engine in this process, signed in as alice
// against the identity and directory stand-in (with its notification
// server), opens tunnels through its tunnel service to ts_peer, a test peer
// of alice's in a process of its own. The directory lists the peer as
// alice's storage node with a direct internal route to its port, and the
// identity service hands the engine session keys sealed with the peer's
// server key, as the family's services do. With direct links switched off
// the engine reaches the peer through the rendezvous service, which wakes the
// peer through a notification service of its own and relays the link until a
// peer-to-peer one replaces it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ans_credentials.h"
#include "ans_test_server.h"
#include "cache.h"
#include "cache_monitor.h"
#include "ccd_core.h"
#include "ccdi.h"
#include "ccd_error.h"
#include "fw_security.h"
#include "http_service.h"
#include "http_test_client.h"
#include "identity_stand_in.h"
#include "local_servers.h"
#include "nat_topology.h"
#include "pxd_server.h"
#include "session_token.h"
#include "test_support.h"
#include "ts_external.h"
#include "ts_peer.h"
#include "ts_read_all.h"
#include "upnp_test_gateway.h"
#include "vpl_connect_to.h"
#include "vpl_time.h"

extern char** environ;

namespace ts_peer_engine_test {
namespace {

constexpr uint64_t kAlice = 42;
constexpr uint64_t kPeerDevice = 0x7100000001ULL;
constexpr uint32_t kPeerInstance = 3;
const std::string kServerKey = "the peer's server key";
const std::string kDomain = familysvc::InfraServices::kDefaultDomain;
const std::string kPeerBody = R"({"entries":[{"name":"on the peer.jpg","type":"file","size":7}]})";
const std::string kPeerReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kPeerBody.size()) +
    "\r\n\r\n" + kPeerBody;

// Only a guard against a hung peer: every wait ends on a line or an exit.
constexpr auto kPatience = std::chrono::seconds(120);

// ts_peer in a process of its own, its standard output in a file.
class PeerProcess {
public:
    explicit PeerProcess(std::string dir) : dir_(std::move(dir)) {}
    ~PeerProcess() { End(SIGKILL); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // launcher: a command line prefix the peer starts under (none: started
    // as it is).
    bool Start(const std::string& idsFile, const std::string& repliesDir, const std::string& upnpUrl = "",
               const std::vector<std::string>& launcher = {})
    {
        out_ = dir_ + "/peer.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ + "/peer.err").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> args = launcher;
        for (const char* a : {TS_PEER_PROGRAM, "--ids"}) {
            args.push_back(a);
        }
        for (const std::string& a : {idsFile, std::string("--root"), dir_, std::string("--replies"), repliesDir}) {
            args.push_back(a);
        }
        if (!upnpUrl.empty()) {
            args.push_back("--upnp-description-url");
            args.push_back(upnpUrl);
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }

    // Waits until the output holds text; false when the peer ended first or
    // the guard passed.
    bool WaitFor(const std::string& text)
    {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (Output().find(text) == std::string::npos) {
            if (pid_ <= 0 || std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The direct-link port the peer listens on (0 when it did not start).
    int Port()
    {
        const std::string mark = "listening on port ";
        if (!WaitFor(mark + "")) {
            return 0;
        }
        WaitFor("\n");
        std::string out = Output();
        return atoi(out.c_str() + out.find(mark) + mark.size());
    }

    std::string Output() const { return zaz::test::ReadFile(out_); }

    // Ends the peer with the signal and reaps it.
    void End(int sig)
    {
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::string dir_;
    std::string out_;
    pid_t pid_ = -1;
};

// A pattern that shows a lost, doubled or reordered piece.
std::string Pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 24);
    }
    return s;
}

class TsPeerEngineTest : public ::testing::Test {
protected:
    // One stand-in for the whole program, since the security core keeps the
    // first master key it is given; it ends with the program.
    static void SetUpTestSuite() { StartStandIn(familysvc::FamilyServices::Options()); }

    static void StartStandIn(const familysvc::FamilyServices::Options& options)
    {
        if (standIn_ == nullptr) {
            suiteDir_ = new zaz::test::TempDir();
            standIn_ = new familysvc::IdentityStandIn(options);
            // The statistics service takes the device's reports.
            standIn_->server.Handle("POST", "/das/cloud/v3/eventReports", [](const familysvc::Request& r) {
                std::lock_guard<std::mutex> lock(Reports().mutex);
                Reports().bodies.push_back(r.body);
                familysvc::Reply reply;
                reply.contentType = "application/json";
                reply.body = "{}";
                return reply;
            });
            ASSERT_TRUE(standIn_->Start(suiteDir_->file("ca.pem")));
        }
    }

    void SetUp() override
    {
        zaz::test::AnsTestServerConfig ansConfig;
        ansConfig.address = publicAddress_;
        int ansStarted = -1;
        InPublic([&] {
            ans_ = std::make_unique<zaz::test::AnsTestServer>(ansConfig);
            ansStarted = ans_->Start();
        });
        ASSERT_EQ(0, ansStarted);
        ansCredentials_ = std::make_unique<familysvc::AnsCredentials>(standIn_->identity, *ans_);
        fw::security::Keychain_Configure({dir_.path() + "/keychain", "SEED1", "com.example.photos"});
        ASSERT_TRUE(standIn_->WriteEngineConfig(app() + "/conf", suiteDir_->file("ca.pem"),
                                                ans_->Address() + ":" + std::to_string(ans_->TcpPort())));
        std::string conf = zaz::test::ReadFile(app() + "/conf/common.conf");
        if (relayOnly_) {
            ASSERT_NO_FATAL_FAILURE(StartRelayServices());
            conf.insert(conf.size() - 1, "," + kRendezvousHost + ":" + std::to_string(PXD_SERVER_PORT) + "=" +
                                             publicAddress_ + ":" + std::to_string(rendezvous_->Port()));
            // No direct link: the relay, then a peer-to-peer link.
            conf += "pelnaMode = 1\n";
            if (gateway_ != nullptr) {
                // The gateway refuses the peer's port at first.
                gateway_->setAddFault(718);
            }
        } else {
            // A lost direct link makes the engine try the relay: its name
            // leads to a loopback port nothing listens on, never to the
            // machine's resolver.
            conf.insert(conf.size() - 1,
                        "," + kRendezvousHost + ":" + std::to_string(PXD_SERVER_PORT) + "=" + publicAddress_ + ":1");
        }
        // The tunnel's read time-out in seconds, so that a dead peer is
        // noticed within a test.
        conf += "ts2TsReadTimeoutMs = 4000\n";
        // The tunnel's statistics are stored every second.
        conf += "TsAnalysisDBCacheInterval = 1\n" + extraConf_;
        ASSERT_TRUE(zaz::test::WriteFile(app() + "/conf/common.conf", conf));
        standIn_->identity.FailAlways("GetCloudInfo", 0);

        familysvc::LinkedDevice peer;
        peer.deviceId = kPeerDevice;
        peer.deviceClass = "Linux";
        peer.deviceName = "peer";
        peer.protocolVersion = "5";
        standIn_->identity.PutDevice(kAlice, peer);
        standIn_->identity.SetTunnelServer(kPeerDevice, kPeerInstance, kServerKey);
        standIn_->identity.GiveDataset(kAlice, "Peer Photos", "USER", kPeerDevice);

        ASSERT_EQ(0, CCDStart("ccd", app().c_str(), "1000", nullptr, nullptr));
        started_ = true;
        port_ = HttpService_GetPort(LocalServers_Get());
        ASSERT_NE(0, port_);
        ASSERT_NO_FATAL_FAILURE(SignIn());
        ASSERT_NO_FATAL_FAILURE(StartPeer());
    }

    void TearDown() override
    {
        if (started_) {
            CCDShutdown();
            CCDWaitForExit();
        }
        peer_.reset();
        rendezvous_.reset();
        peerAns_.reset();
        VPLNet_SetConnectTo(nullptr);
        fw::security::Keychain_ResetConfig();
        ansCredentials_.reset();
        if (ans_ != nullptr) {
            ans_->Stop();
        }
    }

    // Runs fn where the services stand (the stand-ins' listeners and
    // threads are made there): here, unless a case places them elsewhere.
    virtual void InPublic(const std::function<void()>& fn) { fn(); }

    std::string app() const { return dir_.path() + "/app"; }

    // The rendezvous service as the engine's host name for alice's cluster
    // finds it, the peer's own notification service that carries its
    // wake-ups, and a gateway the peer forwards its port on.
    void StartRelayServices()
    {
        zaz::test::AnsTestServerConfig ans;
        ans.address = publicAddress_;
        ans.deviceId = kPeerDevice;
        ans.sessionKey = kPeerNotificationKey;
        ans.loginBlob = kPeerNotificationBlob;
        pxd_stand_in::RendezvousServer::Options options;
        options.cluster = kRendezvousHost;
        options.address = publicAddress_;
        options.keepAliveSeconds = 5;
        int ansStarted = -1;
        int rendezvousStarted = -1;
        InPublic([&] {
            peerAns_ = std::make_unique<zaz::test::AnsTestServer>(ans);
            ansStarted = peerAns_->Start();
            zaz::test::AnsTestServer* peerAns = peerAns_.get();
            options.wakeUp = [peerAns](uint64_t userId, uint64_t deviceId, const std::string& message) {
                constexpr char kClientConnectRequest = 4;
                peerAns->SendUnicast(userId, deviceId, std::string(1, kClientConnectRequest) + message);
            };
            rendezvous_ = std::make_unique<pxd_stand_in::RendezvousServer>(options);
            rendezvousStarted = rendezvous_->Start();
        });
        ASSERT_EQ(0, ansStarted);
        ASSERT_EQ(0, rendezvousStarted);
        if (withGateway_) {
            gateway_ = std::make_unique<zaz::test::UpnpTestGateway>();
            ASSERT_TRUE(gateway_->running());
        }
    }

    // The peer's ids-file lines for its rendezvous login and its
    // notification service.
    std::string RelayIds() const
    {
        const std::string blob =
            pxd_stand_in::MintRendezvousLogin(kAlice, kPeerDevice, std::to_string(kPeerInstance), kPeerRendezvousKey);
        return "rendezvous " + kRendezvousHost + " " + publicAddress_ + ":" + std::to_string(rendezvous_->Port()) +
               "\nrendezvousKey " + familysvc::LowerHex(kPeerRendezvousKey) + "\nrendezvousBlob " +
               familysvc::LowerHex(blob) + "\nnotification " + peerAns_->Address() + ":" +
               std::to_string(peerAns_->TcpPort()) + "\nnotificationKey " + familysvc::LowerHex(kPeerNotificationKey) +
               "\nnotificationBlob " + familysvc::LowerHex(kPeerNotificationBlob) + "\n";
    }

    void SignIn()
    {
        http_test::Client c(port_);
        ASSERT_TRUE(c.Send(
            http_test::Request("POST", "/self/v1/apps", http_test::LocalCredentialLine(app() + "/cc"),
                               R"({"appId":"0a1B","username":"alice","password":"alice-password","deviceName":"desk",)"
                               R"("deviceClass":"PC","partnerId":"orvo"})")));
        http_test::Answer a = c.Next();
        ASSERT_EQ(200, a.status) << a.body;
        nlohmann::json reply = nlohmann::json::parse(a.body, nullptr, false);
        ASSERT_TRUE(reply.is_object() && reply.contains("yubCredentialHeader")) << a.body;
        yub_ = reply["yubCredentialHeader"].get<std::string>();
        for (const familysvc::LinkedDevice& d : standIn_->identity.devices(kAlice)) {
            if (d.deviceId != kPeerDevice) {
                engineDevice_ = d.deviceId;
            }
        }
        ASSERT_NE(0u, engineDevice_);
    }

    // The peer knows alice's ids, its own server key and the engine as a
    // device of alice's; the directory then routes to its port.
    void StartPeer()
    {
        const std::string ids = dir_.file("peer.ids");
        ASSERT_TRUE(zaz::test::WriteFile(
            ids, "userId " + std::to_string(kAlice) + "\ndeviceId " + std::to_string(kPeerDevice) + "\ninstanceId " +
                     std::to_string(kPeerInstance) + "\nserverKey " + familysvc::LowerHex(kServerKey) + "\ndevice " +
                     std::to_string(engineDevice_) + "\n" + (relayOnly_ ? RelayIds() : "")));
        ASSERT_EQ(0, chmod(ids.c_str(), 0600));
        // What the peer's local service answers, one reply a request.
        const std::string replies = dir_.file("replies");
        ASSERT_TRUE(mkdir(replies.c_str(), 0700) == 0 || errno == EEXIST);
        ASSERT_TRUE(zaz::test::WriteFile(replies + "/1", kPeerReply));
        peer_.reset();
        peer_ = std::make_unique<PeerProcess>(dir_.path());
        ASSERT_TRUE(peer_->Start(ids, replies, gateway_ != nullptr ? gateway_->descriptionUrl() : "", peerLauncher_));
        const int port = peer_->Port();
        ASSERT_NE(0, port) << peer_->Output();
        peerPort_ = port;
        if (relayOnly_) {
            // Wake-ups reach the peer only once it is logged in.
            ASSERT_TRUE(peer_->WaitFor("notification service logged in")) << peer_->Output();
        }
        familysvc::StorageRecord node;
        node.storageId = kPeerDevice;
        node.name = "peer";
        node.storageType = 1;
        node.routes = {{"DIRECT_INTERNAL", "127.0.0.1", {{"PORT_PELNA", port}}}};
        standIn_->identity.SetStorage(kAlice, {node});
        // As the directory's change notification does: the engine fetches
        // alice's storage nodes again.
        CacheItemMask mask;
        mask.items[CACHE_ITEM_STORAGE_NODES] = true;
        CacheMonitor_MarkDirty(kAlice, mask);
        const auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            ccd::ListUserStorageInput in;
            ccd::ListUserStorageOutput out;
            in.set_user_id(kAlice);
            in.set_only_use_cache(true);
            if (CCDIListUserStorage(in, &out) == 0 && out.storage_size() == 1 &&
                out.storage(0).storageaccess_size() == 1 && out.storage(0).storageaccess(0).ports_size() == 1 &&
                out.storage(0).storageaccess(0).ports(0).port() == port) {
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the engine never listed the peer's route";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TSIOHandle_t Open(const std::string& service, uint64_t owner = 1)
    {
        TsOpenParams p;
        p.userId = kAlice;
        p.deviceId = kPeerDevice;
        p.instanceId = kPeerInstance;
        p.serviceName = service;
        p.ownerMask = owner;
        TSIOHandle_t handle = 0;
        std::string message;
        EXPECT_EQ(0, TS_Open(&p, handle, message)) << message;
        return handle;
    }

    static int Write(TSIOHandle_t handle, const std::string& data)
    {
        std::string message;
        return TS_Write(handle, data.data(), data.size(), message);
    }

    static int Close(TSIOHandle_t handle)
    {
        std::string message;
        return TS_Close(&handle, message);
    }

    static bool Eventually(const std::function<bool()>& condition)
    {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The tunnel's statistics records stored before the clock (by default:
    // so far), summed, as the statistics manager's query reads them; the
    // number of records read in count.
    static TSAnalysisRecord Statistics(uint64_t before = 0, size_t* count = nullptr)
    {
        std::list<TSAnalysisRecord> records;
        TSAnalysisRequest request;
        request.clock = before != 0 ? before : VPLTime_GetWallClockTime() / 1000000 + 1;
        request.window = 365 * 86400;
        request.records = &records;
        request.done = [](std::list<TSAnalysisRecord>&, uint64_t) {};
        request.pending = true;
        TSAnalysisRecord sum;
        if (TS_GetAnalysisData(&request) != 0 || !Eventually([&] { return !request.pending.load(); })) {
            return sum;
        }
        if (count != nullptr) {
            *count = records.size();
        }
        for (const TSAnalysisRecord& r : records) {
            for (int i = 0; i < 3; i++) {
                sum.bytes[i] += r.bytes[i];
                sum.attempts[i] += r.attempts[i];
                sum.connections[i] += r.connections[i];
            }
        }
        return sum;
    }
    enum { kDin = 0, kP2p = 1, kPrx = 2 };

    const std::string kRendezvousHost = "pxd-c7." + kDomain;
    const std::string kPeerRendezvousKey = "the peer's rendezvous key";
    const std::string kPeerNotificationKey = "peer-notify-key-0020";
    const std::string kPeerNotificationBlob = "the peer's notification login";

    // What the statistics service received.
    struct ReportBodies {
        std::mutex mutex;
        std::vector<std::string> bodies;
    };
    static ReportBodies& Reports()
    {
        static ReportBodies* reports = new ReportBodies();
        return *reports;
    }

    static familysvc::IdentityStandIn* standIn_;
    static zaz::test::TempDir* suiteDir_;
    std::string extraConf_;
    bool relayOnly_ = false;
    // Where the notification and rendezvous services listen.
    std::string publicAddress_ = "127.0.0.2";
    // The relayed cases' peer forwards its port on a gateway.
    bool withGateway_ = true;
    // The command line prefix the peer starts under.
    std::vector<std::string> peerLauncher_;
    int peerPort_ = 0;
    std::unique_ptr<zaz::test::AnsTestServer> peerAns_;
    std::unique_ptr<pxd_stand_in::RendezvousServer> rendezvous_;
    std::unique_ptr<zaz::test::UpnpTestGateway> gateway_;
    zaz::test::TempDir dir_;
    std::unique_ptr<zaz::test::AnsTestServer> ans_;
    std::unique_ptr<familysvc::AnsCredentials> ansCredentials_;
    std::unique_ptr<PeerProcess> peer_;
    bool started_ = false;
    uint16_t port_ = 0;
    uint64_t engineDevice_ = 0;
    std::string yub_;
};

familysvc::IdentityStandIn* TsPeerEngineTest::standIn_ = nullptr;
zaz::test::TempDir* TsPeerEngineTest::suiteDir_ = nullptr;

TEST_F(TsPeerEngineTest, DirectLinkEchoesAndDeliversEveryByteToTheSink)
{
    TSIOHandle_t echo = Open("echo");
    ASSERT_NE(0u, echo);
    // In pieces that each come back before the next goes: the echo stops
    // reading while its answer waits to be read.
    const std::string sent = Pattern(1 << 20, 1);
    std::string back;
    for (size_t at = 0; at < sent.size(); at += 64 * 1024) {
        ASSERT_EQ(0, Write(echo, sent.substr(at, 64 * 1024)));
        back += TsPeer_ReadAll(echo, 64 * 1024);
    }
    EXPECT_TRUE(back == sent);
    EXPECT_EQ(0, Close(echo));

    TSIOHandle_t sink = Open("sink");
    ASSERT_NE(0u, sink);
    const std::string piece = Pattern(1 << 20, 2);
    constexpr int kPieces = 64;
    for (int i = 0; i < kPieces; i++) {
        ASSERT_EQ(0, Write(sink, piece)) << "piece " << i;
    }
    EXPECT_EQ(0, Close(sink));
    EXPECT_TRUE(peer_->WaitFor("service sink ended: sink " + std::to_string(kPieces << 20) + " bytes"))
        << peer_->Output();
}

TEST_F(TsPeerEngineTest, RemoteFileRequestForADatasetOnThePeerGetsThePeersAnswerWithoutCredentials)
{
    uint64_t dataset = 0;
    for (const familysvc::Dataset& d : standIn_->identity.datasets(kAlice)) {
        if (d.hostDevice == kPeerDevice) {
            dataset = d.datasetId;
        }
    }
    ASSERT_NE(0u, dataset);
    const std::string local = http_test::LocalCredentialLine(app() + "/cc");
    VsdsSessionInfo session;
    ASSERT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
    const std::string handle = std::to_string((int64_t)session.sessionHandle);
    const std::string ticket = familysvc::Base64(session.serviceTicket);
    const std::string uri = "/rf/dir/" + std::to_string(dataset) + "/Photos";
    http_test::Client c(port_);
    ASSERT_TRUE(
        c.Send(http_test::Request("GET", uri,
                                  local + "X-yub-credential: " + yub_ + "\r\nX-vq-userId: 42\r\n" +
                                      "X-vq-sessionHandle: " + handle + "\r\nX-vq-serviceTicket: " + ticket + "\r\n")));
    http_test::Answer a = c.Next();
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(kPeerBody, a.body);

    // The peer keeps the request once its service has ended, which may be
    // after its answer went out.
    ASSERT_TRUE(peer_->WaitFor("service rf ended")) << peer_->Output();
    const std::string request = zaz::test::ReadFile(dir_.file("http-request-1"));
    EXPECT_EQ(0u, request.find("GET " + uri + " ")) << request;
    // Neither the per-launch credential nor alice's leaves this device.
    const std::string localValue = local.substr(local.find(':') + 2, local.size() - local.find(':') - 4);
    EXPECT_EQ(std::string::npos, request.find(localValue)) << request;
    EXPECT_EQ(std::string::npos, request.find(yub_)) << request;
    EXPECT_EQ(std::string::npos, request.find(ticket)) << request;
    EXPECT_EQ(std::string::npos, request.find("X-vq-sessionHandle")) << request;
}

TEST_F(TsPeerEngineTest, SignOutEndsTheUsersTunnels)
{
    TSIOHandle_t echo = Open("echo", 1);
    ASSERT_NE(0u, echo);
    ASSERT_EQ(0, Write(echo, "before"));
    ASSERT_EQ("before", TsPeer_ReadAll(echo, 6));

    http_test::Client c(port_);
    ASSERT_TRUE(c.Send(
        http_test::Request("DELETE", "/self/v1/apps/0a1B",
                           http_test::LocalCredentialLine(app() + "/cc") + "X-yub-credential: " + yub_ + "\r\n")));
    EXPECT_EQ(200, c.Next().status);

    int failure = 0;
    EXPECT_EQ("", TsPeer_ReadAll(echo, 1, &failure, true));
    EXPECT_NE(0, failure);
    EXPECT_NE(CCD_ERROR_TS_TIMEOUT, failure);
    EXPECT_TRUE(peer_->WaitFor("service echo ended")) << peer_->Output();
    Close(echo);
}

TEST_F(TsPeerEngineTest, APeerKilledMidTransferFailsTheReaderAndItsRestartIsReachedAgain)
{
    TSIOHandle_t source = Open("source");
    ASSERT_NE(0u, source);
    // Far more than arrives before the kill.
    const uint64_t count = 1ULL << 40;
    std::string request(8, '\0');
    for (int i = 0; i < 8; i++) {
        request[i] = (char)(count >> (56 - 8 * i));
    }
    ASSERT_EQ(0, Write(source, request));
    ASSERT_GE(TsPeer_ReadAll(source, 1 << 20).size(), 1u << 20);
    peer_->End(SIGKILL);
    int failure = 0;
    TsPeer_ReadAll(source, SIZE_MAX, &failure, true);
    EXPECT_NE(0, failure);
    Close(source);

    ASSERT_NO_FATAL_FAILURE(StartPeer());
    TSIOHandle_t echo = Open("echo");
    ASSERT_NE(0u, echo);
    ASSERT_EQ(0, Write(echo, "again"));
    EXPECT_EQ("again", TsPeer_ReadAll(echo, 5));
    EXPECT_EQ(0, Close(echo));
}

TEST_F(TsPeerEngineTest, ADeviceRemovedFromTheUsersListHasItsTunnelsDropped)
{
    TSIOHandle_t echo = Open("echo");
    ASSERT_NE(0u, echo);
    ASSERT_EQ(0, Write(echo, "ping"));
    ASSERT_EQ("ping", TsPeer_ReadAll(echo, 4));

    // Unlinked from elsewhere; the engine fetches the user's devices again.
    standIn_->identity.RemoveDevice(kAlice, kPeerDevice);
    CacheItemMask mask;
    mask.items[CACHE_ITEM_LINKED_DEVICES] = true;
    CacheMonitor_MarkDirty(kAlice, mask);

    int failure = 0;
    EXPECT_EQ("", TsPeer_ReadAll(echo, 1, &failure));
    EXPECT_NE(0, failure);
    EXPECT_NE(CCD_ERROR_TS_TIMEOUT, failure);
    EXPECT_TRUE(peer_->WaitFor("service echo ended")) << peer_->Output();
    Close(echo);
}

// The statistics manager reports the tunnel's records every two seconds.
class TsPeerStatisticsTest : public TsPeerEngineTest {
protected:
    TsPeerStatisticsTest() { extraConf_ = "statMgrReportInterval = 2\n"; }
};

TEST_F(TsPeerStatisticsTest, ATransfersRecordsReachTheStatisticsServiceAndLeaveTheDatabase)
{
    {
        std::lock_guard<std::mutex> lock(Reports().mutex);
        Reports().bodies.clear();
    }
    TSIOHandle_t sink = Open("sink");
    ASSERT_NE(0u, sink);
    const std::string chunk = Pattern(1 << 20, 7);
    ASSERT_EQ(0, Write(sink, chunk));
    EXPECT_EQ(0, Close(sink));

    // A report of the day's direct bytes, as the database's rows summed.
    uint64_t reported = 0;
    uint64_t startClock = 0;
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(Reports().mutex);
        for (const std::string& body : Reports().bodies) {
            nlohmann::json report = nlohmann::json::parse(body, nullptr, false);
            if (!report.is_object() || report.value("eventType", "") != "CCDBehavior") {
                continue;
            }
            const nlohmann::json& din = report["eventData"]["ts2DinThroughput"];
            if (din.is_array() && !din.empty() && din[0].is_array() && din[0].size() == 2 &&
                din[0][1].get<uint64_t>() >= chunk.size()) {
                reported = din[0][1].get<uint64_t>();
                startClock = report.value("startClock", (uint64_t)0);
            }
        }
        return reported != 0;
    }));
    {
        std::lock_guard<std::mutex> lock(Reports().mutex);
        EXPECT_EQ(kAlice, nlohmann::json::parse(Reports().bodies.back(), nullptr, false).value("userId", (uint64_t)0));
    }
    // Once every record of the query arrived, the manager deleted them: none
    // is left up to the reported one.
    size_t left = 1;
    EXPECT_TRUE(Eventually([&] {
        Statistics(startClock + 1, &left);
        return left == 0;
    }));
}

// The same engine and peer with direct links switched off.
class TsPeerRelayTest : public TsPeerEngineTest {
protected:
    TsPeerRelayTest() { relayOnly_ = true; }

    bool Mapped() const
    {
        const std::string port = std::to_string(peerPort_);
        for (const zaz::test::UpnpPortMapping& m : gateway_->mappings()) {
            if (m.externalPort == port && m.protocol == "TCP" && m.description == kMappingDescription) {
                return true;
            }
        }
        return false;
    }

    // The echo carries pieces there and back.
    void Echo(TSIOHandle_t echo, size_t size, unsigned seed)
    {
        const std::string sent = Pattern(size, seed);
        std::string back;
        for (size_t at = 0; at < sent.size(); at += 64 * 1024) {
            ASSERT_EQ(0, Write(echo, sent.substr(at, 64 * 1024)));
            back += TsPeer_ReadAll(echo, std::min<size_t>(64 * 1024, sent.size() - at));
        }
        EXPECT_TRUE(back == sent);
    }
};

TEST_F(TsPeerRelayTest, ARefusedDirectLinkGoesThroughTheRelayThenPeerToPeerAndTheRelayedRouteMapsThePort)
{
    // The gateway refused the peer's port at its start; it takes it now, and
    // the relayed route coming up at the peer asks again.
    ASSERT_TRUE(peer_->WaitFor("port mapping conflict: event 25")) << peer_->Output();
    EXPECT_FALSE(Mapped());
    gateway_->setAddFault(0);

    TSIOHandle_t echo = Open("echo");
    ASSERT_NE(0u, echo);
    ASSERT_NO_FATAL_FAILURE(Echo(echo, 1 << 20, 3));
    EXPECT_GE(rendezvous_->RelaysStarted(), 1);
    EXPECT_TRUE(Eventually([&] { return Mapped(); }));
    EXPECT_EQ(0, Close(echo));

    // The statistics records tell the relayed bytes and the peer-to-peer
    // attempt made beside the relay. (On loopback the attempt fails: the side
    // that punches first is refused at once, where a gateway would have
    // dropped its SYN, and the relay carries on; TsPeerP2pTest below puts
    // gateways between the two.)
    TSAnalysisRecord sum;
    EXPECT_TRUE(Eventually([&] {
        sum = Statistics();
        return sum.bytes[kPrx] > 0 && sum.attempts[kP2p] > 0;
    })) << "relayed bytes "
        << sum.bytes[kPrx] << ", peer-to-peer attempts " << sum.attempts[kP2p];
    EXPECT_EQ(0u, sum.bytes[kDin]);
    EXPECT_EQ(0u, sum.attempts[kDin]);
}

TEST_F(TsPeerRelayTest, ARelayCutDuringATransferFailsTheTunnelCleanlyOrItGoesOnAndTheNextOpenSucceeds)
{
    TSIOHandle_t echo = Open("echo");
    ASSERT_NE(0u, echo);
    ASSERT_NO_FATAL_FAILURE(Echo(echo, 256 * 1024, 4));
    rendezvous_->CutRelays();
    // Over a peer-to-peer link made meanwhile the echo goes on; without one
    // the tunnel fails, and never hands back wrong bytes.
    const std::string sent = Pattern(256 * 1024, 5);
    int failure = Write(echo, sent);
    std::string back;
    if (failure == 0) {
        back = TsPeer_ReadAll(echo, sent.size(), &failure);
    }
    if (failure == 0) {
        EXPECT_TRUE(back == sent);
        // A new relay, or a peer-to-peer link, carried the rest (a link's
        // connection reaches the statistics a moment after its bytes flow).
        EXPECT_TRUE(Eventually(
            [&] { return rendezvous_->RelaysStarted() >= 2 || Statistics().connections[kP2p] > 0; }));
    } else {
        EXPECT_TRUE(back.size() <= sent.size() && back == sent.substr(0, back.size()));
    }
    Close(echo);

    TSIOHandle_t again = Open("echo");
    ASSERT_NE(0u, again);
    ASSERT_NO_FATAL_FAILURE(Echo(again, 64 * 1024, 6));
    EXPECT_EQ(0, Close(again));
}

// The same engine and peer, each behind an address translator of its own,
// as two homes are: the engine in device A's network namespace, ts_peer in
// device B's, the family's services in the public one between the two
// routers, which drop what arrives unasked (NatTopology; root, iproute2 and
// nftables needed, skipped with the reason otherwise). The program makes the
// namespaces, then runs the case in a child of its own started inside device
// A's, so that every thread of the engine is there from its start.
class TsPeerP2pTest : public TsPeerRelayTest {
protected:
    using NatTopology = zaz::test::NatTopology;
    // Names the namespaces to the child that runs inside them.
    static constexpr const char* kInside = "ZAZ_TS_PEER_NAT_TOPOLOGY";

    TsPeerP2pTest()
    {
        withGateway_ = false;
        publicAddress_ = NatTopology::kPublicAddress;
    }

    static bool Inside() { return getenv(kInside) != nullptr; }

    static void SetUpTestSuite()
    {
        if (Inside()) {
            familysvc::FamilyServices::Options options;
            options.host = NatTopology::kPublicAddress;
            ASSERT_TRUE(NatTopology::Borrow(getenv(kInside))->Run(NatTopology::kPublic, [&] { StartStandIn(options); }));
        }
    }

    void SetUp() override
    {
        if (!Inside()) {
            const std::string missing = NatTopology::Missing();
            if (!missing.empty()) {
                GTEST_SKIP() << missing;
            }
            return;
        }
        topology_ = NatTopology::Borrow(getenv(kInside));
        peerLauncher_ = topology_->Launcher(NatTopology::kDeviceB);
        TsPeerRelayTest::SetUp();
    }

    void TearDown() override
    {
        TsPeerRelayTest::TearDown();
        // The namespaces go even when the case failed.
        topology_.reset();
    }

    void InPublic(const std::function<void()>& fn) override { ASSERT_TRUE(topology_->Run(NatTopology::kPublic, fn)); }

    // Makes the namespaces and runs this case in a child inside device A's;
    // its output is passed on, and its result is this case's.
    void RunInside()
    {
        topology_ = std::make_unique<NatTopology>("zaztun", "masquerade");
        if (!topology_->Ready()) {
            GTEST_SKIP() << "network namespaces could not be made here";
        }
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(length, 0);
        self[length] = '\0';
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::vector<std::string> args = topology_->Launcher(NatTopology::kDeviceA);
        args.push_back(self);
        args.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::string inside = std::string(kInside) + "=" + topology_->Prefix();
        std::vector<char*> env = {inside.data()};
        for (char** e = environ; *e != nullptr; e++) {
            env.push_back(*e);
        }
        env.push_back(nullptr);
        const std::string out = dir_.file("inside.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t child = -1;
        const int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(0, rc);
        int status = -1;
        // The child's own waits end first.
        const auto until = std::chrono::steady_clock::now() + kPatience + std::chrono::seconds(60);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string output = zaz::test::ReadFile(out);
        fwrite(output.data(), 1, output.size(), stdout);
        fflush(stdout);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case inside the namespaces ended with "
                                                                    << status;
        EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test.")) << "the case did not pass inside";
    }

    std::unique_ptr<NatTopology> topology_;
};

TEST_F(TsPeerP2pTest, BehindTwoAddressTranslatorsTheRelayedLinkGivesWayToAPeerToPeerOne)
{
    if (!Inside()) {
        ASSERT_NO_FATAL_FAILURE(RunInside());
        return;
    }
    TSIOHandle_t echo = Open("echo");
    ASSERT_NE(0u, echo);
    ASSERT_NO_FATAL_FAILURE(Echo(echo, 1 << 20, 3));
    EXPECT_GE(rendezvous_->RelaysStarted(), 1);

    // The hole punched from the relayed link's port comes up as a route of
    // its own, and the engine lets the relayed one go.
    TSAnalysisRecord sum;
    ASSERT_TRUE(Eventually([&] {
        sum = Statistics();
        return sum.connections[kP2p] > 0;
    })) << "peer-to-peer attempts "
        << sum.attempts[kP2p] << ", connections " << sum.connections[kP2p];
    ASSERT_TRUE(Eventually([&] { return rendezvous_->RelaysOpen() == 0; }));

    // The same tunnel goes on over the peer-to-peer link alone.
    const uint64_t relayed = rendezvous_->RelayedBytes();
    ASSERT_NO_FATAL_FAILURE(Echo(echo, 1 << 20, 4));
    EXPECT_EQ(relayed, rendezvous_->RelayedBytes());
    EXPECT_EQ(0, Close(echo));
    EXPECT_TRUE(Eventually([&] {
        sum = Statistics();
        return sum.bytes[kP2p] >= (1u << 20);
    })) << "peer-to-peer bytes "
        << sum.bytes[kP2p];
    // The relayed route came up first; whether any of the tunnel's packets
    // went over it depends on how soon the punch succeeds, since the engine
    // sends each packet over the best route up at that moment.
    EXPECT_GT(sum.connections[kPrx], 0u);
    EXPECT_EQ(0u, sum.bytes[kDin]);
    EXPECT_EQ(0u, sum.attempts[kDin]);
}

} // namespace
} // namespace ts_peer_engine_test
