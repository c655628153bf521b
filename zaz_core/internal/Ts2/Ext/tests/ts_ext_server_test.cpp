// The extension server between a local client and a test peer's services,
// with the engine's tunnel service and the peer in one process over
// loopback: echo through a tunnel, the requests that end a connection, a
// device that is not the user's, a client of another user, a failed service
// thread, and sign-out with a tunnel open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "TestLocalInfo.h"
#include "TsExtClient.h"
#include "ccd_error.h"
#include "faults.h"
#include "ts_ext_pkt.h"
#include "ts_ext_server.h"
#include "ts_ext_server_testing.h"
#include "ts_external.h"
#include "ts_peer.h"
#include "ts_peer_pair.h"
#include "test_support.h"
#include "upnp_test_gateway.h"

namespace ts_ext_server_test {
namespace {

constexpr uint64_t kUser = 31;
constexpr uint64_t kEngine = 700;
constexpr uint64_t kPeer = 800;
constexpr uint64_t kStranger = 999; // not a device of the user
constexpr uid_t kOtherUid = 65534;

// What the peer's services did; outlives every test (the service threads
// end before TSS_Shutdown returns).
TSS_ServiceCounters g_counters;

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

uint16_t Port()
{
    uint16_t port = 0;
    EXPECT_EQ(0, TSExtGetPort(port));
    return port;
}

class TsExtServerTest : public ::testing::Test {
protected:
    // The peer's port mapper finds no gateway, rather than asking the network.
    zaz::test::UpnpDiscoveryRedirect noGateway_{""};
    TsExtServerTest()
    {
        Ts2::TestLocalInfo::Settings settings;
        settings.tsAnalysisEnabled = 0;
        engine_.SetSettings(settings);
        peer_.SetSettings(settings);
        TsPeer_Introduce(engine_, peer_, "ext-server-key", "a session key between the engine and its peer");
        std::string message;
        EXPECT_EQ(0, TSS_Init(&peer_, TSS_StandardServices(&g_counters), message)) << message;
        engine_.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), (uint16_t)TSS_GetListenPort(),
                               Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
        EXPECT_EQ(0, TS_Init(kUser, kEngine, 0, nullptr, 0, 0, 0, 0, &engine_, message)) << message;
        EXPECT_EQ(0, TSExtServer_Init(message)) << message;
    }
    ~TsExtServerTest() override
    {
        TSExtServer_Stop();
        TS_Shutdown();
        TSS_Shutdown();
    }
    // A client with an open tunnel to the peer's service.
    void OpenTo(TsExtClient& client, const std::string& service)
    {
        ASSERT_EQ(0, client.Connect(Port()));
        ASSERT_EQ(0, client.Open(kUser, kPeer, service));
    }

    Ts2::TestLocalInfo engine_{kUser, kEngine, 0};
    Ts2::TestLocalInfo peer_{kUser, kPeer, 0};
};

TEST(TsExtServerStates, NotRunningBeforeInitAndAfterStop)
{
    uint16_t port = 77;
    EXPECT_EQ(CCD_ERROR_TS_EXT_NOT_RUNNING, TSExtGetPort(port));
    EXPECT_EQ(0, port);
    std::string message;
    ASSERT_EQ(0, TSExtServer_Init(message)) << message;
    EXPECT_EQ(0, TSExtServer_Init(message)); // already started
    ASSERT_EQ(0, TSExtGetPort(port));
    EXPECT_NE(0, port);
    TSExtServer_Stop();
    port = 77;
    EXPECT_EQ(CCD_ERROR_TS_EXT_NOT_RUNNING, TSExtGetPort(port));
    EXPECT_EQ(0, port);
    TSExtServer_Stop(); // already stopped
}

// The server's listener, its wake-up pair and its threads go through the
// platform's calls: one the system refuses fails the start, and nothing is
// left running.
TEST(TsExtServerStates, AListenerTheSystemRefusesFailsTheStart)
{
    const struct Row {
        const char* call;
        int nth;
        int error;
    } rows[] = {{"socket", 1, EMFILE},     {"bind", 1, EADDRINUSE},       {"listen", 1, EADDRINUSE},
                {"socketpair", 1, EMFILE}, {"pthread_create", 1, EAGAIN}, {"pthread_create", 2, EAGAIN}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " #" + std::to_string(row.nth));
        const size_t threads = zaz::test::ThreadCount();
        std::string message;
        {
            zaz::faults::Faults faults;
            faults.FailNth(row.call, row.nth, row.error);
            EXPECT_NE(0, TSExtServer_Init(message));
            EXPECT_EQ(row.nth, faults.Calls(row.call));
        }
        uint16_t port = 77;
        EXPECT_EQ(CCD_ERROR_TS_EXT_NOT_RUNNING, TSExtGetPort(port));
        // At most the threads there were, once a thread the refused start
        // stopped (or one an earlier start left) is on its way out, which on
        // a busy machine takes a moment; one left running fails here.
        EXPECT_TRUE(WaitFor([&] { return zaz::test::ThreadCount() <= threads; }))
            << zaz::test::ThreadCount() << " threads, " << threads << " before";
        // The next start finds the system willing.
        ASSERT_EQ(0, TSExtServer_Init(message)) << message;
        TSExtServer_Stop();
    }
}

TEST_F(TsExtServerTest, EchoesAFullWriteInReadsOfAtMostTheBuffer)
{
    TsExtClient client;
    OpenTo(client, "echo");
    std::string sent(131072, '\0');
    for (size_t i = 0; i < sent.size(); i++) {
        sent[i] = (char)(i * 7 + i / 251);
    }
    ASSERT_EQ(0, client.Write(sent));
    std::string got;
    while (got.size() < sent.size()) {
        std::string part;
        int rv = client.Read(200000, part);
        if (rv == CCD_ERROR_TS_TIMEOUT) {
            continue; // a slow peer: the tunnel's read time-out passed
        }
        ASSERT_EQ(0, rv);
        ASSERT_LE(part.size(), 131072u);
        got += part;
    }
    EXPECT_EQ(sent, got);

    TsExtClient::Response r;
    ASSERT_EQ(0, client.SendClose());
    ASSERT_EQ(0, client.Receive(r));
    EXPECT_EQ(TS_EXT_PKT_CLOSE_RESP, r.type);
    EXPECT_EQ(client.LastRequestId(), r.requestId);
    EXPECT_EQ(0, r.result);
    EXPECT_TRUE(client.ClosedWithoutResponse());
}

// Requests that end the connection without an answer; each case starts on a
// fresh connection, opened first when it says so. (Closing the tunnel ends
// a read in progress, whose failure may still be answered.)
TEST_F(TsExtServerTest, FaultyRequestsCloseTheConnectionWithoutAnswer)
{
    struct Case {
        const char* name;
        bool open;
        std::function<void(TsExtClient&)> send;
        bool readInProgress = false;
    };
    const Case cases[] = {
        {"first request not open", false, [](TsExtClient& c) { EXPECT_EQ(0, c.SendRead(10)); }},
        {"write announcing 131073", true,
         [](TsExtClient& c) {
             // The header and the start of the data in one send: the server
             // may close as soon as it has read the header.
             std::string bytes(TS_EXT_COMMON_HDR_LEN + 1000, 'w');
             ts_ext_put_hdr((uint8_t*)bytes.data(), TS_EXT_PKT_WRITE_REQ, 5, TS_EXT_COMMON_HDR_LEN + 131073);
             EXPECT_EQ(0, c.SendRaw(bytes.data(), bytes.size()));
         }},
        {"second read before the first answer", true,
         [](TsExtClient& c) {
             // Nothing was written to the echo: the first read waits.
             EXPECT_EQ(0, c.SendRead(10));
             EXPECT_EQ(0, c.SendRead(10));
         },
         true},
        {"unknown type", true, [](TsExtClient& c) { EXPECT_EQ(0, c.SendHeader(9, TS_EXT_COMMON_HDR_LEN)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsExtClient client;
        if (c.open) {
            OpenTo(client, "echo");
        } else {
            ASSERT_EQ(0, client.Connect(Port()));
        }
        c.send(client);
        if (c.readInProgress) {
            TsExtClient::Response r;
            int rv = client.Receive(r);
            if (rv == 0) {
                EXPECT_EQ(TS_EXT_PKT_READ_RESP, r.type);
                EXPECT_EQ(client.LastRequestId() - 1, r.requestId); // the first read's
                EXPECT_LT(r.result, 0);
            } else {
                EXPECT_EQ(CCD_ERROR_TS_CLOSED, rv);
                continue;
            }
        }
        EXPECT_TRUE(client.ClosedWithoutResponse());
    }
}

TEST_F(TsExtServerTest, AnOpenToAStrangerIsRefusedThenClosed)
{
    TsExtClient client;
    ASSERT_EQ(0, client.Connect(Port()));
    EXPECT_EQ(CCD_ERROR_TS_NOT_AUTHORIZED, client.Open(kUser, kStranger, "echo"));
    EXPECT_TRUE(client.ClosedWithoutResponse());
}

TEST_F(TsExtServerTest, AClientOfAnotherUserIsClosedBeforeItsRequestIsRead)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    const uint16_t port = Port();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) {
            _exit(2);
        }
        // A whole open request to a device of the user: served, it would be
        // answered.
        TsExtClient c;
        if (c.Connect(port) != 0 || c.SendOpen(kUser, kPeer, "echo") != 0) {
            _exit(3);
        }
        _exit(c.ClosedWithoutResponse() ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The engine's own user is still served.
    TsExtClient mine;
    OpenTo(mine, "echo");
}

// A client whose owner the server cannot learn (the system refuses the
// query's socket) is closed before anything it sent is read.
TEST_F(TsExtServerTest, AClientWhoseOwnerIsUnknownIsClosedBeforeItsRequestIsRead)
{
    {
        zaz::faults::Faults faults;
        faults.FailNth("socket", 1, EMFILE, 1 << 20);
        TsExtClient c;
        ASSERT_EQ(0, c.Connect(Port()));
        ASSERT_EQ(0, c.SendOpen(kUser, kPeer, "echo"));
        EXPECT_TRUE(c.ClosedWithoutResponse());
        EXPECT_LE(1, faults.Calls("socket"));
    }
    TsExtClient mine;
    OpenTo(mine, "echo");
}

TEST_F(TsExtServerTest, AFailedServiceRestartsOnANewPortAndClosesItsClients)
{
    TsExtClient old;
    OpenTo(old, "echo");
    const uint16_t before = Port();
    TSExtServer_FailServiceForTesting();
    EXPECT_TRUE(old.ClosedWithoutResponse());
    uint16_t after = 0;
    ASSERT_TRUE(WaitFor([&] { return TSExtGetPort(after) == 0 && after != before; }));
    TsExtClient fresh;
    ASSERT_EQ(0, fresh.Connect(after));
    ASSERT_EQ(0, fresh.Open(kUser, kPeer, "echo"));
    ASSERT_EQ(0, fresh.Write("again"));
    std::string got;
    ASSERT_EQ(0, fresh.Read(100, got));
    EXPECT_EQ("again", got);
}

TEST_F(TsExtServerTest, SignOutAbortsTheClientsTunnel)
{
    TsExtClient client;
    OpenTo(client, "echo");
    ASSERT_EQ(0, client.SendRead(100));
    TS_AbortbySpecifyOwner(1); // what sign-out and unlink call
    TsExtClient::Response r;
    ASSERT_EQ(0, client.Receive(r));
    EXPECT_EQ(TS_EXT_PKT_READ_RESP, r.type);
    EXPECT_LT(r.result, 0);
    EXPECT_NE(CCD_ERROR_TS_TIMEOUT, r.result);
    EXPECT_TRUE(r.data.empty());
}

} // namespace
} // namespace ts_ext_server_test
