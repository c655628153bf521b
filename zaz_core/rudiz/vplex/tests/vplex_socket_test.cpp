#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "manual_clock.h"
#include "vpl_error.h"
#include "vpl_time.h"
#include "vplex_socket.h"

namespace {

VPLNet_addr_t loopback()
{
    return inet_addr("127.0.0.1");
}

// A listener on 127.0.0.1 and a client connected to it.
struct Pair {
    VPLSocket_t listener = VPLSOCKET_INVALID;
    VPLSocket_t client = VPLSOCKET_INVALID;
    VPLSocket_t server = VPLSOCKET_INVALID;

    Pair()
    {
        listener = VPLSocket_CreateTcpBound(loopback(), 0);
        EXPECT_NE(listener, VPLSOCKET_INVALID);
        EXPECT_EQ(VPLSocket_Listen(listener, 4), 0);
        VPLNet_addr__t addr = {VPL_PF_INET, loopback(), VPLSocket_GetPort(listener)};
        client = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
        EXPECT_EQ(VPLSocket_ConnectNoTimeout(client, &addr), 0);
        VPLSocket_poll__t p = {listener, VPLSOCKET_POLL_RDNORM, 0};
        EXPECT_EQ(VPLSocket_Poll(&p, 1, 5 * 1000 * 1000), 1);
        EXPECT_EQ(VPLSocket_Accept(listener, nullptr, 0, &server), 0);
    }
    ~Pair()
    {
        VPLSocket_Close(server);
        VPLSocket_Close(client);
        VPLSocket_Close(listener);
    }
};

TEST(VPLSocketWriteTest, WritesEverythingToAReadingPeer)
{
    Pair p;
    std::string data(300000, 'd');
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < data.size()) {
            int n = VPLSocket_Recv(p.client, buf, sizeof(buf));
            if (n <= 0) {
                break;
            }
            got.append(buf, (size_t)n);
        }
    });
    EXPECT_EQ(VPLSocket_Write(p.server, data.data(), data.size(), 10 * 1000 * 1000), (int)data.size());
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(VPLSocketWriteTest, PeerThatStopsReadingTimesOut)
{
    Pair p;
    int small = 4096;
    VPLSocket_SetSockOpt(p.server, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_SNDBUF, &small, sizeof(small));
    VPLSocket_SetSockOpt(p.client, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_RCVBUF, &small, sizeof(small));
    std::string data(8 * 1024 * 1024, 'x');
    // The clock moves on once the write sits idle: it ends at its deadline.
    zaz::faults::ManualClock clock;
    clock.AutoAdvance(1000);
    VPLTime__t start = VPLTime_GetMonotonicTime();
    EXPECT_EQ(VPLSocket_Write(p.server, data.data(), data.size(), 100 * 1000), VPL_ERR_TIMEOUT);
    EXPECT_EQ(VPLTime_GetMonotonicTime() - start, 100u * 1000u);
}

TEST(VPLSocketWriteTest, ArgumentErrors)
{
    EXPECT_EQ(VPLSocket_Write(VPLSOCKET_INVALID, "x", 1, VPLTIME_INVALID), VPL_ERR_BADF);
    VPLNet_addr__t addr = {VPL_PF_INET, loopback(), 0};
    EXPECT_EQ(VPLSocket_ConnectNoTimeout(VPLSOCKET_INVALID, &addr), VPL_ERR_BADF);
    VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    EXPECT_EQ(VPLSocket_ConnectNoTimeout(s, nullptr), VPL_ERR_INVALID);
    VPLSocket_Close(s);
}

TEST(VPLSocketConnectTest, RefusedPortGivesTheMappedCode)
{
    // Bind a port, then close it so that nothing listens there.
    VPLSocket_t probe = VPLSocket_CreateTcpBound(loopback(), 0);
    ASSERT_NE(probe, VPLSOCKET_INVALID);
    VPLNet_port_t port = VPLSocket_GetPort(probe);
    VPLSocket_Close(probe);
    VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    VPLNet_addr__t addr = {VPL_PF_INET, loopback(), port};
    EXPECT_EQ(VPLSocket_ConnectNoTimeout(s, &addr), VPL_ERR_CONNREFUSED);
    VPLSocket_Close(s);
}

TEST(VPLSocketCreateTest, UnboundWithoutAddressOrPortAndBoundOtherwise)
{
    VPLSocket_t s = VPLSocket_CreateTcpBound(VPLNET_ADDR_INVALID, 0);
    ASSERT_NE(s, VPLSOCKET_INVALID);
    EXPECT_EQ(VPLSocket_GetPort(s), 0);
    int nodelay = 0;
    socklen_t len = sizeof(nodelay);
    ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    VPLSocket_Close(s);

    s = VPLSocket_CreateTcpBound(loopback(), 0);
    ASSERT_NE(s, VPLSOCKET_INVALID);
    EXPECT_NE(VPLSocket_GetPort(s), 0);
    EXPECT_EQ(VPLSocket_GetAddr(s), loopback());
    VPLNet_port_t taken = VPLSocket_GetPort(s);
    EXPECT_EQ(VPLSocket_Listen(s, 1), 0);
    // The port is taken by a listener: a second bind fails and returns -1.
    EXPECT_EQ(VPLSocket_CreateTcpBound(loopback(), ntohs(taken)), VPLSOCKET_INVALID);
    VPLSocket_Close(s);
}

} // namespace
