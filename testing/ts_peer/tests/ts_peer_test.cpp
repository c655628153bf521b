// The engine's tunnel service against the server side in one process, each
// with its own local information, over a direct link on loopback: services
// behind accepted tunnels, a server side that stops under a reader and
// starts again, and an owner abort seen from the peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestLocalInfo.h"
#include "ccd_error.h"
#include "faults.h"
#include "ts_external.h"
#include "ts_read_all.h"
#include "ts_peer.h"
#include "ts_peer_pair.h"
#include "upnp_test_gateway.h"
#include "vpl_th.h"

namespace ts_peer_test {
namespace {

constexpr uint64_t kUser = 9;
constexpr uint64_t kEngine = 500; // the opening device
constexpr uint32_t kEngineInstance = 5;
constexpr uint64_t kPeer = 600; // the accepting device
constexpr uint32_t kPeerInstance = 6;
const std::string kServerKey = "peer-server-key";
const std::string kSessionKey = "a session key between the engine and its peer";

// What the services behind the peer's tunnels did; the service threads end
// before TSS_Shutdown returns, and this outlives every test.
TSS_ServiceCounters g_counters;
TSS_HttpScript g_http;

bool WaitFor(const std::function<bool()>& pred)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class TsPeerTest : public ::testing::Test {
protected:
    // The peer's port mapper finds no gateway, rather than asking the network.
    zaz::test::UpnpDiscoveryRedirect noGateway_{""};
    TsPeerTest()
    {
        g_counters.sunk = 0;
        g_counters.sourced = 0;
        g_counters.ended = 0;
        g_http.replies.clear();
        g_http.byPath.clear();
        g_http.requests.clear();
        Ts2::TestLocalInfo::Settings settings;
        settings.tsAnalysisEnabled = 0;
        settings.tsReadTimeout = 2000000; // a reader of a stopped peer gives up within it
        engine_.SetSettings(settings);
        peer_.SetSettings(settings);
        TsPeer_Introduce(engine_, peer_, kServerKey, kSessionKey);
        StartPeer();
        std::string message;
        EXPECT_EQ(0, TS_Init(kUser, kEngine, kEngineInstance, nullptr, 0, 0, 0, 0, &engine_, message)) << message;
    }
    ~TsPeerTest() override
    {
        TS_Shutdown();
        TSS_Shutdown();
    }

    void StartPeer(std::vector<TSS_RemoteProgram> programs = {})
    {
        StartPeer(TSS_StandardServices(&g_counters, &g_http, std::move(programs)));
    }
    void StartPeer(TSS_ServiceHandler handler)
    {
        std::string message;
        ASSERT_EQ(0, TSS_Init(&peer_, std::move(handler), message)) << message;
        const int port = TSS_GetListenPort();
        ASSERT_NE(0, port);
        engine_.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), (uint16_t)port, Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
    }

    TSIOHandle_t Open(const std::string& service, uint64_t owner = 1)
    {
        TsOpenParams p;
        p.userId = kUser;
        p.deviceId = kPeer;
        p.instanceId = kPeerInstance;
        p.serviceName = service;
        p.ownerMask = owner;
        TSIOHandle_t handle = 0;
        std::string message;
        EXPECT_EQ(0, TS_Open(&p, handle, message)) << message;
        return handle;
    }

    Ts2::TestLocalInfo engine_{kUser, kEngine, kEngineInstance};
    Ts2::TestLocalInfo peer_{kUser, kPeer, kPeerInstance};
};

// The service reports the listen port of a server side running in its
// process, and none once it stopped.
TEST_F(TsPeerTest, TheListenPortIsThatOfTheRunningServerSide)
{
    int port = -1;
    ASSERT_EQ(0, TS_QueryListenPort(port));
    EXPECT_EQ(TSS_GetListenPort(), port);
    TSS_Shutdown();
    port = -1;
    EXPECT_EQ(CCD_ERROR_TS_UNAVAILABLE, TS_QueryListenPort(port));
    EXPECT_EQ(-1, port);
}

TEST_F(TsPeerTest, EchoSinkAndSourceBehindAcceptedTunnels)
{
    std::string message;
    TSIOHandle_t echo = Open("echo");
    std::string sent;
    for (int i = 0; i < 300000; i++) {
        sent += (char)(i * 7 + i / 251);
    }
    ASSERT_EQ(0, TS_Write(echo, sent.data(), sent.size(), message)) << message;
    EXPECT_EQ(sent, TsPeer_ReadAll(echo, sent.size()));

    // A second tunnel beside the first, to another service.
    TSIOHandle_t sink = Open("sink");
    EXPECT_NE(echo, sink);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(0, TS_Write(sink, block.data(), block.size(), message)) << message;
    }

    TSIOHandle_t source = Open("source");
    const uint64_t count = (3u << 20) + 5;
    char countBytes[8];
    for (int i = 0; i < 8; i++) {
        countBytes[i] = (char)(count >> (56 - 8 * i));
    }
    ASSERT_EQ(0, TS_Write(source, countBytes, 8, message)) << message;
    const std::string got = TsPeer_ReadAll(source, count);
    ASSERT_EQ(count, got.size());
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < count; i++) {
        wrong += got[i] != TSS_SourceByte(i);
    }
    EXPECT_EQ(0u, wrong);

    EXPECT_EQ(0, TS_Close(&source, message)) << message;
    EXPECT_EQ(0, TS_Close(&sink, message)) << message;
    EXPECT_EQ(0, TS_Close(&echo, message)) << message;
    // Every byte reached the sink before its tunnel closed, and the
    // services ended with their tunnels.
    ASSERT_TRUE(WaitFor([] { return g_counters.ended == 3; }));
    EXPECT_EQ(4u << 20, g_counters.sunk.load());
    EXPECT_EQ(count, g_counters.sourced.load());
}

TEST_F(TsPeerTest, APeerThatStopsFailsTheReaderAndTheNextOpenReachesItsRestart)
{
    std::string message;
    TSIOHandle_t echo = Open("echo");
    ASSERT_EQ(0, TS_Write(echo, "ping", 4, message)) << message;
    ASSERT_EQ("ping", TsPeer_ReadAll(echo, 4));

    int failure = 0;
    std::thread reader([echo, &failure] { TsPeer_ReadAll(echo, 1, &failure, true); });
    TSS_Shutdown();
    reader.join();
    EXPECT_NE(0, failure); // at the latest when the read time-out passes
    TS_Close(&echo, message);

    StartPeer();
    TSIOHandle_t again = Open("echo");
    ASSERT_NE(0u, again);
    ASSERT_EQ(0, TS_Write(again, "pong", 4, message)) << message;
    EXPECT_EQ("pong", TsPeer_ReadAll(again, 4));
    EXPECT_EQ(0, TS_Close(&again, message)) << message;
}

// Tunnels opened one after another are served by the threads the peer keeps
// ready, not by a thread started for each.
TEST_F(TsPeerTest, TunnelsOneAfterAnotherAreServedByTheThreadsKeptReady)
{
    TSS_Shutdown();
    std::mutex mutex;
    std::set<uint64_t> threads;
    const TSS_ServiceHandler standard = TSS_StandardServices(&g_counters, &g_http);
    StartPeer([&](const std::string& service, Ts2::Transport::Vtunnel& vt) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(VPLThread_GetOSThreadId());
        }
        standard(service, vt);
    });
    std::string message;
    const int tunnels = 16;
    for (int i = 0; i < tunnels; i++) {
        TSIOHandle_t echo = Open("echo");
        const char byte = (char)('a' + i);
        ASSERT_EQ(0, TS_Write(echo, &byte, 1, message)) << message;
        ASSERT_EQ(std::string(1, byte), TsPeer_ReadAll(echo, 1));
        EXPECT_EQ(0, TS_Close(&echo, message)) << message;
        ASSERT_TRUE(WaitFor([i] { return g_counters.ended == i + 1; }));
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A thread closes its tunnel after the service returned, so the next
    // tunnel may find it still busy and another made in its place; but
    // never one per tunnel.
    EXPECT_LE(threads.size(), (size_t)tunnels / 2);
}

// A serving thread the system refuses is an error the peer reports, not its
// end: without a first one it does not start; later, a tunnel without a
// ready thread waits for one to come free, and the next thread made serves
// the tunnels after it at once.
TEST_F(TsPeerTest, AServingThreadTheSystemRefusesIsAnErrorNotTheEnd)
{
    TSS_Shutdown();
    {
        zaz::faults::Faults faults;
        faults.FailNth("pthread_create", 1, EAGAIN);
        std::string message;
        EXPECT_EQ(CCD_ERROR_NOMEM, TSS_Init(&peer_, TSS_StandardServices(&g_counters), message));
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(0, TSS_GetListenPort());
    }
    StartPeer();

    std::string message;
    // The link and the tunnel machinery up first: the refused start below is
    // the spare the second tunnel's thread makes.
    TSIOHandle_t first = Open("echo");
    ASSERT_EQ(0, TS_Write(first, "1", 1, message)) << message;
    ASSERT_EQ("1", TsPeer_ReadAll(first, 1));
    TSIOHandle_t third = 0;
    {
        zaz::faults::Faults faults;
        faults.FailNth("pthread_create", 1, EAGAIN);
        TSIOHandle_t second = Open("echo");
        ASSERT_TRUE(WaitFor([&] { return faults.Calls("pthread_create") >= 1; }));
        ASSERT_EQ(0, TS_Write(second, "2", 1, message)) << message;
        EXPECT_EQ("2", TsPeer_ReadAll(second, 1));
        // Both threads serve: this one waits for the first to end.
        third = Open("echo");
        ASSERT_EQ(0, TS_Write(third, "3", 1, message)) << message;
        EXPECT_EQ(0, TS_Close(&first, message)) << message;
        EXPECT_EQ("3", TsPeer_ReadAll(third, 1));
        EXPECT_EQ(0, TS_Close(&second, message)) << message;
    }
    TSIOHandle_t fourth = Open("echo");
    ASSERT_EQ(0, TS_Write(fourth, "4", 1, message)) << message;
    EXPECT_EQ("4", TsPeer_ReadAll(fourth, 1));
    EXPECT_EQ(0, TS_Close(&fourth, message)) << message;
    EXPECT_EQ(0, TS_Close(&third, message)) << message;
    EXPECT_TRUE(WaitFor([] { return g_counters.ended == 4; }));
}

// The abort's FIN often reaches the peer before its service thread runs:
// the service still runs, sees the close and ends.
TEST_F(TsPeerTest, AnOwnerAbortEndsThePeersServiceAndSparesOtherOwners)
{
    std::string message;
    TSIOHandle_t mine = Open("echo", 1);
    TSIOHandle_t other = Open("echo", 2);
    EXPECT_EQ(0, TS_AbortbySpecifyOwner(1));
    ASSERT_TRUE(WaitFor([] { return g_counters.ended == 1; }));
    size_t length = 4;
    char buf[4];
    EXPECT_EQ(CCD_ERROR_TS_NO_HANDLE, TS_Read(mine, buf, length, message));
    ASSERT_EQ(0, TS_Write(other, "left", 4, message)) << message;
    EXPECT_EQ("left", TsPeer_ReadAll(other, 4));
    EXPECT_EQ(0, TS_Close(&other, message)) << message;
}

// "http" answers one request per tunnel, as another engine's local service:
// the request whole (its body by Content-Length, however the writes cut
// it), the scripted reply as it is, then the close; with no reply left, 503.
TEST_F(TsPeerTest, HttpTakesTheWholeRequestAndAnswersTheScriptedReply)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    g_http.replies.push_back(reply);
    const std::string header = "POST /rf/file/x HTTP/1.1\r\nHost: peer\r\ncontent-LENGTH: 5\r\n\r\n";
    struct Case {
        std::vector<std::string> writes;
        std::string answer;
    };
    const Case cases[] = {
        {{header.substr(0, 9), header.substr(9) + "bo", "dy!"}, reply},
        {{header + "body!"}, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"},
        // a request without a body, not the first scripted: none is left
        {{"GET / HTTP/1.1\r\n\r\n"}, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"},
    };
    std::string message;
    for (const Case& c : cases) {
        TSIOHandle_t handle = Open("http");
        std::string sent;
        for (const std::string& w : c.writes) {
            ASSERT_EQ(0, TS_Write(handle, w.data(), w.size(), message)) << message;
            sent += w;
        }
        int end = 0;
        EXPECT_EQ(c.answer, TsPeer_ReadAll(handle, std::string::npos, &end));
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, end); // the peer closed after its answer
        TS_Close(&handle, message);
        std::lock_guard<std::mutex> lock(g_http.mutex);
        ASSERT_FALSE(g_http.requests.empty());
        EXPECT_EQ(sent, g_http.requests.back());
    }
}

// A PC's files: a request for a path of the script, or below it, takes that
// path's reply every time; a path that only begins like one, or any other,
// takes the next queued reply.
TEST_F(TsPeerTest, HttpAnswersAPathsReplyToEveryRequestOfThatPath)
{
    const std::string photo = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nphoto";
    const std::string thumbnail = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthumb";
    const std::string queued = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nqueued";
    const std::string none = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
    g_http.byPath = {{"/mm/1/c/cGhvdG8tMQ==", photo}, {"/mm/1/t/cGhvdG8tMQ==", thumbnail}};
    g_http.replies.push_back(queued);
    struct Case {
        std::string target;
        std::string answer;
    };
    const Case cases[] = {
        {"/mm/1/c/cGhvdG8tMQ==", photo},
        {"/mm/1/c/cGhvdG8tMQ==?sig=1", photo},
        {"/mm/1/c/cGhvdG8tMQ==/beach.jpg", photo},
        {"/mm/1/t/cGhvdG8tMQ==/c3VtbWVy/jpg", thumbnail},
        {"/mm/1/c/cGhvdG8tMQ==x", queued},
        {"/mm/1/c/cGhvdG8tMQ==", photo}, // again
        {"/mm/1/c/other", none},
    };
    std::string message;
    for (const Case& c : cases) {
        TSIOHandle_t handle = Open("mm");
        const std::string request = "GET " + c.target + " HTTP/1.1\r\nHost: peer\r\n\r\n";
        ASSERT_EQ(0, TS_Write(handle, request.data(), request.size(), message)) << message;
        int end = 0;
        EXPECT_EQ(c.answer, TsPeer_ReadAll(handle, std::string::npos, &end)) << c.target;
        TS_Close(&handle, message);
    }
}

// Remote execution, as the PC's engine answers a relayed request: a program
// registered under the request's name and key, of at least its minimum
// version, runs with the body as its command line and answers with 200;
// every other request finds no program.
TEST_F(TsPeerTest, RexeRunsTheRegisteredProgramWithTheBodyAsItsCommandLine)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    TSS_Shutdown();
    StartPeer({{"Player.exe", "Player", 2, [&](const std::string& line) {
                    std::lock_guard<std::mutex> lock(mutex);
                    lines.push_back(line);
                    return std::string("{\"ErrorCode\":0}");
                }}});
    const std::string ran = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
                            "{\"ErrorCode\":0}";
    const std::string none = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        std::string target;
        std::string body;
        std::string answer;
    };
    const Case cases[] = {
        {"/rexe/execute/600/Player.exe/Player/0", "--command", ran},
        {"/rexe/execute/600/Player.exe/Player/2", "--command seek --position 12.500000", ran},
        {"/rexe/execute/600/Player.exe/Player/3", "--command", none},  // newer than registered
        {"/rexe/execute/600/Player.exe/Other/0", "--command", none},   // another key
        {"/rexe/execute/600/Merivane.exe/photo/0", "--command", none}, // not registered
        {"/rexe/execute/600/Player.exe/Player", "--command", none},    // no minimum version
        {"/rexe/run/600/Player.exe/Player/0", "--command", none},
    };
    std::string message;
    for (const Case& c : cases) {
        TSIOHandle_t handle = Open("rexe");
        const std::string request = "POST " + c.target +
                                    " HTTP/1.1\r\nHost: peer\r\nContent-Length: " + std::to_string(c.body.size()) +
                                    "\r\n\r\n" + c.body;
        // The header and the body in two writes, as a relay may cut them.
        const size_t cut = request.size() - c.body.size() / 2;
        ASSERT_EQ(0, TS_Write(handle, request.data(), cut, message)) << message;
        ASSERT_EQ(0, TS_Write(handle, request.data() + cut, request.size() - cut, message)) << message;
        EXPECT_EQ(c.answer, TsPeer_ReadAll(handle, std::string::npos)) << c.target;
        TS_Close(&handle, message);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"--command", "--command seek --position 12.500000"}));
}

// The PC of the demo has the family's two play-to programs: each takes the
// player's support test (a bare "--command") and its commands.
TEST_F(TsPeerTest, ThePlayToProgramsTakeTheSupportTestAndTheCommands)
{
    TSS_Shutdown();
    StartPeer(TSS_PlayToPrograms());
    std::string message;
    for (const char* target :
         {"/rexe/execute/600/Lumivar.exe/Lumivar/0", "/rexe/execute/600/Castrelo.exe/Castrelo/0"}) {
        for (const std::string body : {"--command", "--command getStreamPosition"}) {
            TSIOHandle_t handle = Open("rexe");
            const std::string request = std::string("POST ") + target +
                                        " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                        body;
            ASSERT_EQ(0, TS_Write(handle, request.data(), request.size(), message)) << message;
            const std::string answer = TsPeer_ReadAll(handle, std::string::npos);
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << target << " " << answer;
            EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"ErrorCode\":0}")) << target << " " << answer;
            TS_Close(&handle, message);
        }
    }
}

} // namespace
} // namespace ts_peer_test
