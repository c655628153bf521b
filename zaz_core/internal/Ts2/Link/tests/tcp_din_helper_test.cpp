// The direct TCP helpers over loopback, each side with the test local
// information, the device login between them for real.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "EndPoint.h"
#include "TcpDinHelpers.h"
#include "manual_clock.h"
#include "TestLocalInfo.h"
#include "pxd_mint.h"
#include "pxd_ptr.h"
#include "test_support.h"

// Named, so the file shares a batch of its program with others.
namespace tcp_din_helper_test {
namespace {

using Ts2::TestLocalInfo;
using Ts2::Link::AcceptHelper;
using Ts2::Link::ConnectHelper;
using Ts2::Link::TcpDinAcceptHelper;
using Ts2::Link::TcpDinConnHelper;

constexpr uint64_t kUser = 7;
const std::string kServerKey = "server-key-7";
const std::string kSessionKey = "direct session key";

struct Handed {
    int socket;
    int routeType;
    std::string key;
    uint64_t remoteDevice;
};

// Static storage: helper threads report here.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Handed> connected;
    std::vector<Handed> accepted;
} g_rec;

void OnConnected(VPLSocket_t socket, int routeType, std::string* key, ConnectHelper*, void*)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.connected.push_back({socket, routeType, key != nullptr ? *key : "", 0});
    delete key;
    g_rec.changed.notify_all();
}

void OnAccepted(VPLSocket_t socket, int routeType, uint64_t, uint64_t device, uint32_t, std::string* key,
                AcceptHelper*, void*)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.accepted.push_back({socket, routeType, key != nullptr ? *key : "", device});
    delete key;
    g_rec.changed.notify_all();
}

bool Finished(const std::vector<Handed>& calls)
{
    return !calls.empty() && calls.back().socket == -1 && calls.back().routeType == 0;
}

bool WaitFinished(bool connectSide, bool acceptSide)
{
    std::unique_lock<std::mutex> lock(g_rec.mutex);
    return g_rec.changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return (!connectSide || Finished(g_rec.connected)) && (!acceptSide || Finished(g_rec.accepted));
    });
}

bool WaitFinishedFor(int ms)
{
    std::unique_lock<std::mutex> lock(g_rec.mutex);
    return g_rec.changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return Finished(g_rec.connected); });
}

// A listening socket on 127.0.0.2; its address in *addr.
int Listen(int backlog, sockaddr_in* addr)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(0x7F000002);
    socklen_t length = sizeof(*addr);
    if (bind(l, (sockaddr*)addr, sizeof(*addr)) != 0 || listen(l, backlog) != 0 ||
        getsockname(l, (sockaddr*)addr, &length) != 0) {
        close(l);
        return -1;
    }
    return l;
}

std::string Blob(uint64_t serverDevice)
{
    pxd_stand_in::BlobContents c;
    c.clientUserId = kUser;
    c.clientDeviceId = 200;
    c.clientInstance = "2000";
    c.serverUserId = kUser;
    c.serverDeviceId = serverDevice;
    c.serverInstance = "3000";
    c.sessionKey = kSessionKey;
    return pxd_stand_in::MintBlob(c, kServerKey);
}

class TcpDinHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.connected.clear();
            g_rec.accepted.clear();
        }
        sockaddr_in addr{};
        listener_ = Listen(4, &addr);
        ASSERT_GE(listener_, 0);
        port_ = ntohs(addr.sin_port);
        a_.SetDinAddrPort(0, htonl(0x7F000002), port_, Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
        a_.SetCcdToCcdCredential(kSessionKey, Blob(300));
        b_.SetCcdServerKey(kServerKey);
        b_.AddDevice(200, 5);
    }
    void TearDown() override
    {
        if (listener_ >= 0) {
            close(listener_);
        }
    }

    // Runs a connect helper and, for the socket it reaches, an accept helper.
    void RunBoth()
    {
        TcpDinConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
        ASSERT_EQ(0, connect.Connect());
        int accepted = accept(listener_, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        TcpDinAcceptHelper acceptHelper(OnAccepted, nullptr, accepted, &b_);
        ASSERT_EQ(0, acceptHelper.Accept());
        ASSERT_TRUE(WaitFinished(true, true));
        EXPECT_EQ(0, connect.WaitDone());
        EXPECT_EQ(0, acceptHelper.WaitDone());
    }

    TestLocalInfo a_{kUser, 200, 2000};
    TestLocalInfo b_{kUser, 300, 3000};
    int listener_ = -1;
    uint16_t port_ = 0;
};

TEST_F(TcpDinHelpers, ConnectToAnAcceptHelper)
{
    RunBoth();
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    ASSERT_EQ(2u, g_rec.connected.size());
    ASSERT_EQ(2u, g_rec.accepted.size());
    const Handed& c = g_rec.connected[0];
    const Handed& a = g_rec.accepted[0];
    EXPECT_EQ(Ts2::Link::ROUTE_TYPE_DIN, c.routeType);
    EXPECT_EQ(Ts2::Link::ROUTE_TYPE_DIN, a.routeType);
    EXPECT_EQ(kSessionKey, c.key);
    EXPECT_EQ(kSessionKey, a.key);
    EXPECT_EQ(200u, a.remoteDevice);
    // The two handed-over sockets are the two ends of one connection.
    const char text[] = "x";
    ASSERT_EQ(1, send(c.socket, text, 1, MSG_NOSIGNAL));
    pollfd p = {a.socket, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 30000));
    char got = 0;
    EXPECT_EQ(1, recv(a.socket, &got, 1, 0));
    close(c.socket);
    close(a.socket);
}

// Refusals on the accepting side: nothing is handed over there.
TEST_F(TcpDinHelpers, AcceptSideRefusals)
{
    zaz::faults::ManualClock clock; // the refusing login's pause passes at once
    struct Case {
        const char* name;
        uint64_t blobServerDevice;
        bool authorised;
        int serverKeyResets;
    } cases[] = {
        {"blob for another device", 400, true, 1},
        {"device not authorised", 300, false, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.connected.clear();
            g_rec.accepted.clear();
        }
        int resets = b_.ResetCount(TestLocalInfo::RESET_CCD_SERVER_KEY);
        a_.SetCcdToCcdCredential(kSessionKey, Blob(t.blobServerDevice));
        if (!t.authorised) {
            b_.RemoveDevice(200);
        }
        RunBoth();
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        ASSERT_EQ(1u, g_rec.accepted.size()); // the finished call only
        EXPECT_EQ(t.serverKeyResets, b_.ResetCount(TestLocalInfo::RESET_CCD_SERVER_KEY) - resets);
        for (const Handed& h : g_rec.connected) {
            if (h.socket >= 0) {
                close(h.socket);
            }
        }
        b_.AddDevice(200, 5);
    }
}

// A refused connect asks LAN discovery for a fresh record only when the
// address came from it.
TEST_F(TcpDinHelpers, RefusedConnectAndAddressSource)
{
    close(listener_);
    listener_ = -1;
    for (int source : {Ts2::LOCALINFO_SOURCE_MDNS, Ts2::LOCALINFO_SOURCE_REPORTED_LAN}) {
        SCOPED_TRACE(source);
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.connected.clear();
        }
        size_t before = a_.LanRefreshRequests().size();
        a_.SetDinAddrPort(0, htonl(0x7F000002), port_, source);
        TcpDinConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
        ASSERT_EQ(0, connect.Connect());
        ASSERT_TRUE(WaitFinished(true, false));
        EXPECT_EQ(0, connect.WaitDone());
        EXPECT_EQ(source == Ts2::LOCALINFO_SOURCE_MDNS ? 1u : 0u, a_.LanRefreshRequests().size() - before);
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        EXPECT_EQ(1u, g_rec.connected.size());
    }
}


// ForceClose while the connect waits for an answer that never comes (the
// listener's queue is full): the poll on the manual clock would wait for ever,
// so only the wake-up can end it.
TEST_F(TcpDinHelpers, ForceCloseDuringTheConnect)
{
    zaz::faults::ManualClock clock;
    close(listener_);
    sockaddr_in addr{};
    listener_ = Listen(0, &addr);
    ASSERT_GE(listener_, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; i++) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, (sockaddr*)&addr, sizeof(addr));
        fillers.push_back(f);
    }
    usleep(20 * 1000); // let the fillers' handshakes settle into the queue
    a_.SetDinAddrPort(0, addr.sin_addr.s_addr, ntohs(addr.sin_port), Ts2::LOCALINFO_SOURCE_MDNS);
    TcpDinConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
    ASSERT_EQ(0, connect.Connect());
    usleep(20 * 1000);
    connect.ForceClose();
    ASSERT_TRUE(WaitFinished(true, false));
    EXPECT_EQ(0, connect.WaitDone());
    EXPECT_TRUE(a_.LanRefreshRequests().empty());
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        EXPECT_EQ(1u, g_rec.connected.size());
    }
    for (int f : fillers) {
        close(f);
    }
}

// A login that a silent peer keeps waiting ends either way with the peer
// seeing the connection close (the login closes the socket once), only the
// finished call, and no address refresh: by ForceClose, or when the helper's
// 10 s wait passes (the login's own limit is longer here).
TEST_F(TcpDinHelpers, LoginCutShort)
{
    zaz::faults::ManualClock clock;
    pxd_update_param(60, PXD_PARAM_SYNC_IO_LIMIT, "sync I/O limit");
    a_.SetDinAddrPort(0, htonl(0x7F000002), port_, Ts2::LOCALINFO_SOURCE_MDNS);
    struct Case {
        const char* name;
        bool forceClose;
    } cases[] = {{"ForceClose", true}, {"wait passes", false}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.connected.clear();
        }
        const size_t threads = zaz::test::ThreadCount();
        TcpDinConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
        ASSERT_EQ(0, connect.Connect());
        int peer = accept(listener_, nullptr, nullptr); // connected, silent
        ASSERT_GE(peer, 0);
        if (t.forceClose) {
            connect.ForceClose();
        }
        // The clock moves on until the helper is done, however late its
        // thread began to wait.
        for (int i = 0; i < 30000 && !WaitFinishedFor(0); i++) {
            clock.Advance(200 * 1000);
            usleep(2 * 1000);
        }
        ASSERT_TRUE(WaitFinished(true, false));
        EXPECT_EQ(0, connect.WaitDone());
        pollfd p = {peer, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 30000));
        char c;
        EXPECT_EQ(0, recv(peer, &c, 1, 0));
        close(peer);
        // The login the helper gave up on ends on its own once its connection
        // is cut; it reads this test's clock until then.
        EXPECT_TRUE(zaz::test::ThreadCountFallsTo(threads)) << zaz::test::ThreadCount() << " threads";
        EXPECT_TRUE(a_.LanRefreshRequests().empty());
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        EXPECT_EQ(1u, g_rec.connected.size());
        connect.ForceClose(); // after the end: only a warning
    }
    pxd_reset_params();
}


// The accepting device answers the login with result 6: the connecting side
// drops its cached credential and hands nothing over.
TEST_F(TcpDinHelpers, LoginAnsweredWithFailureResetsTheCredential)
{
    TcpDinConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
    ASSERT_EQ(0, connect.Connect());
    int peer = accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    uint8_t challenge[16] = {1, 2, 3};
    pxd_unpacked_t out{};
    out.type = Send_ccd_challenge;
    out.version = 1;
    out.connection_id = 5;
    out.challenge = challenge;
    out.challenge_length = 16;
    out.cluster = (char*)"pxd_invalid_cluster";
    out.server_time = 1234;
    uint32_t ip = htonl(0x7F000001);
    out.address = (const uint8_t*)&ip;
    out.address_length = 4;
    out.port = 1;
    pxd::PacketPtr packet(pxd_pack(&out, 0, nullptr));
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(packet->length, send(peer, packet->buffer, (size_t)packet->length, MSG_NOSIGNAL));
    // The login (its header tells its length).
    uint8_t head[4];
    ASSERT_EQ(4, recv(peer, head, 4, MSG_WAITALL));
    int length = (head[2] << 8) | head[3];
    std::string rest((size_t)length - 4, '\0');
    ASSERT_EQ(length - 4, recv(peer, rest.data(), rest.size(), MSG_WAITALL));
    pxd_unpacked_t answer{};
    answer.type = Send_ccd_response;
    answer.version = 1;
    answer.result = 6;
    answer.tag = 1234;
    answer.sequence = 1;
    pxd::PacketPtr reply(pxd_pack(&answer, 0, nullptr));
    pxd::KeyPtr key(pxd_create_key(kSessionKey.data(), (int)kSessionKey.size()));
    pxd_sign_packet(key.get(), reply.get());
    ASSERT_EQ(reply->length, send(peer, reply->buffer, (size_t)reply->length, MSG_NOSIGNAL));
    ASSERT_TRUE(WaitFinished(true, false));
    EXPECT_EQ(0, connect.WaitDone());
    EXPECT_EQ(1, a_.ResetCount(TestLocalInfo::RESET_CCD_TO_CCD));
    close(peer);
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_EQ(1u, g_rec.connected.size());
}

TEST_F(TcpDinHelpers, AcceptWithoutSocketAndSecondConnect)
{
    TcpDinAcceptHelper none(OnAccepted, nullptr, -1, &b_);
    EXPECT_EQ(-14607, none.Accept());
    close(listener_);
    listener_ = -1;
    TcpDinConnHelper connect(kUser, 300, 3000, OnConnected, nullptr, &a_);
    ASSERT_EQ(0, connect.Connect());
    EXPECT_EQ(-14618, connect.Connect());
    ASSERT_TRUE(WaitFinished(true, false));
    EXPECT_EQ(0, connect.WaitDone());
}

} // namespace
} // namespace tcp_din_helper_test
