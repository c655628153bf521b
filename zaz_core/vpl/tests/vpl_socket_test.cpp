#include "manual_clock.h"
#include "vpl_error.h"
#include "vpl_net.h"
#include "vpl_plat.h"
#include "vpl_socket.h"
#include "vpl_syscall.h"
#include "vpl_test_util.h"
#include "vpl_time.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vpl_net_internal {
VPLNet_addr_t GatewayFromRouteTable(const char* text);
}

namespace {

// Waits for something that is bound to happen: long, so that a loaded machine
// never turns it into a failure, and the wait ends as soon as it happens.
const VPLTime_t kSureWait = 30000000;
// An upper bound for "at once" that only a wrong result can exceed.
const VPLTime_t kAtOnce = 10000000;

VPLNet_addr__t loopbackAddr(VPLNet_port_t port)
{
    VPLNet_addr__t a;
    memset(&a, 0, sizeof(a));
    a.family = VPL_PF_INET;
    a.addr = htonl(INADDR_LOOPBACK);
    a.port = port;
    return a;
}

// A listening socket on 127.0.0.1 with a port the system chose.
struct Listener {
    explicit Listener(int backlog = 8, int nonblock = 0)
    {
        s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, nonblock);
        VPLNet_addr__t a = loopbackAddr(VPLNET_PORT_ANY);
        if (VPLSocket_Bind(s, &a) == VPL_OK && VPLSocket_Listen(s, backlog) == VPL_OK) {
            port = VPLSocket_GetPort(s);
        }
    }
    ~Listener()
    {
        if (s != VPLSOCKET_INVALID) {
            VPLSocket_Close(s);
        }
    }
    VPLSocket_t s = VPLSOCKET_INVALID;
    VPLNet_port_t port = 0;
};

// A port on 127.0.0.1 that refuses connections: bound but not listening, and
// held for the holder's lifetime so that no other process can take it up and
// no connect can pick it as its own local port.
struct RefusingPort {
    RefusingPort()
    {
        s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
        VPLNet_addr__t a = loopbackAddr(VPLNET_PORT_ANY);
        if (VPLSocket_Bind(s, &a) == VPL_OK) {
            port = VPLSocket_GetPort(s);
        }
    }
    ~RefusingPort() { VPLSocket_Close(s); }
    VPLSocket_t s = VPLSOCKET_INVALID;
    VPLNet_port_t port = 0;
};

// A connected pair on loopback: client end and accepted end.
struct Pair {
    Pair()
    {
        client = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
        VPLNet_addr__t a = loopbackAddr(listener.port);
        if (VPLSocket_ConnectWithTimeouts(client, &a, kSureWait, kSureWait) == VPL_OK) {
            VPLSocket_Accept(listener.s, nullptr, 0, &server);
        }
    }
    ~Pair()
    {
        if (client != VPLSOCKET_INVALID)
            VPLSocket_Close(client);
        if (server != VPLSOCKET_INVALID)
            VPLSocket_Close(server);
    }
    Listener listener;
    VPLSocket_t client = VPLSOCKET_INVALID;
    VPLSocket_t server = VPLSOCKET_INVALID;
};

bool isNonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0;
}

TEST(VPLSocketTest, ConnectAcceptAndExchange)
{
    Listener l;
    ASSERT_NE(0, l.port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), VPLSocket_GetAddr(l.s));

    VPLSocket_t c = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    ASSERT_NE(VPLSOCKET_INVALID, c);
    VPLNet_addr__t to = loopbackAddr(l.port);
    ASSERT_EQ(VPL_OK, VPLSocket_Connect(c, &to, sizeof(to)));

    VPLNet_addr__t peer;
    memset(&peer, 0, sizeof(peer));
    VPLSocket_t a = VPLSOCKET_INVALID;
    ASSERT_EQ(VPL_OK, VPLSocket_Accept(l.s, &peer, sizeof(peer), &a));
    EXPECT_FALSE(isNonBlocking(a));
    EXPECT_EQ(static_cast<uint32_t>(VPL_PF_INET), peer.family);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.addr);
    EXPECT_EQ(VPLSocket_GetPort(c), peer.port);
    EXPECT_EQ(VPLSocket_GetPort(c), VPLSocket_GetPeerPort(a));
    EXPECT_EQ(l.port, VPLSocket_GetPeerPort(c));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), VPLSocket_GetPeerAddr(c));

    EXPECT_EQ(5, VPLSocket_Send(c, "hello", 5));
    char buf[16] = {};
    EXPECT_EQ(5, VPLSocket_Recv(a, buf, sizeof(buf)));
    EXPECT_EQ(std::string("hello"), std::string(buf, 5));

    // Bound to 127.0.0.1, the listener takes nothing that arrives for
    // another address.
    VPLNet_addr__t other = to;
    other.addr = htonl(0x7F000002u);
    VPLSocket_t o = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    EXPECT_EQ(VPL_ERR_CONNREFUSED, VPLSocket_ConnectWithTimeouts(o, &other, kSureWait, kSureWait));
    VPLSocket_Close(o);

    // Connecting a connected socket again counts as connected.
    EXPECT_EQ(VPL_OK, VPLSocket_Connect(c, &to, sizeof(to)));

    EXPECT_EQ(VPL_OK, VPLSocket_Close(c));
    EXPECT_EQ(0, VPLSocket_Recv(a, buf, sizeof(buf)));
    EXPECT_EQ(VPL_OK, VPLSocket_Close(a));
}

TEST(VPLSocketTest, NonBlockingListenerGivesNonBlockingSocketAndLeavesOddSizedRecord)
{
    Listener l(8, 1);
    VPLSocket_t a = VPLSOCKET_INVALID;
    EXPECT_EQ(VPL_ERR_AGAIN, VPLSocket_Accept(l.s, nullptr, 0, &a));
    EXPECT_EQ(VPLSOCKET_INVALID, a);

    VPLSocket_t c = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    EXPECT_FALSE(isNonBlocking(c));
    VPLNet_addr__t to = loopbackAddr(l.port);
    ASSERT_EQ(VPL_OK, VPLSocket_Connect(c, &to, sizeof(to)));

    VPLSocket_poll__t p = {l.s, VPLSOCKET_POLL_RDNORM, 0};
    ASSERT_EQ(1, VPLSocket_Poll(&p, 1, kSureWait));
    unsigned char record[16];
    memset(record, 0xAB, sizeof(record));
    ASSERT_EQ(VPL_OK, VPLSocket_Accept(l.s, reinterpret_cast<VPLNet_addr__t*>(record), 16, &a));
    EXPECT_TRUE(isNonBlocking(a));
    for (unsigned char b : record) {
        EXPECT_EQ(0xAB, b);
    }
    VPLSocket_Close(a);
    VPLSocket_Close(c);
}

TEST(VPLSocketTest, ConnectGivesUpAtDeadlineWhenBacklogIsFull)
{
    // With a backlog of 0 the kernel queues one finished connection and then
    // drops further connection requests, so later connects never complete.
    Listener l(0);
    VPLNet_addr__t to = loopbackAddr(l.port);
    VPLSocket_t filler1 = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    ASSERT_EQ(VPL_OK, VPLSocket_Connect(filler1, &to, sizeof(to)));
    VPLSocket_t filler2 = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    VPLSocket_ConnectWithTimeouts(filler2, &to, 50000, 50000);

    VPLSocket_t c = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    {
        // On a manual clock that moves on as soon as the attempt sits idle:
        // the attempt ends exactly at the deadline that applies.
        zaz::faults::ManualClock clock;
        clock.AutoAdvance(1000);
        const VPLTime_t start = VPLTime_GetMonotonicTime();
        // 127.0.0.1 is a local-network peer: the first time-out applies.
        EXPECT_EQ(VPL_ERR_TIMEOUT, VPLSocket_ConnectWithTimeouts(c, &to, 150000, 3 * kSureWait));
        EXPECT_EQ(VPLTime_GetMonotonicTime() - start, 150000u);
    }

    VPLSocket_Close(c);
    VPLSocket_Close(filler2);
    VPLSocket_Close(filler1);
}

TEST(VPLSocketTest, DeadlineChosenByPeerAddress)
{
    // Only 127.0.0.1 itself counts as a local-network peer; 127.0.0.2 gets
    // the other time-out. The chosen time-out is 0 and the other one long, so
    // a wrong choice shows as a slow answer.
    struct Case {
        uint32_t peer;
        VPLTime_t localTimeout;
        VPLTime_t otherTimeout;
    } cases[] = {
        {0x7F000001u, 0, kSureWait},
        {0x7F000002u, kSureWait, 0},
    };
    for (const auto& c : cases) {
        VPLSocket_t l = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
        VPLNet_addr__t to = loopbackAddr(VPLNET_PORT_ANY);
        to.addr = htonl(c.peer);
        ASSERT_EQ(VPL_OK, VPLSocket_Bind(l, &to));
        ASSERT_EQ(VPL_OK, VPLSocket_Listen(l, 0));
        to.port = VPLSocket_GetPort(l);
        VPLSocket_t filler = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
        ASSERT_EQ(VPL_OK, VPLSocket_ConnectWithTimeouts(filler, &to, kSureWait, kSureWait));

        VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
        const VPLTime_t start = VPLTime_GetMonotonicTime();
        EXPECT_EQ(VPL_ERR_TIMEOUT, VPLSocket_ConnectWithTimeouts(s, &to, c.localTimeout, c.otherTimeout));
        EXPECT_LT(VPLTime_GetMonotonicTime() - start, kAtOnce) << std::hex << c.peer;
        VPLSocket_Close(s);
        VPLSocket_Close(filler);
        VPLSocket_Close(l);
    }
}

TEST(VPLSocketTest, RefusedConnectionFailsAtOnce)
{
    RefusingPort refusing;
    ASSERT_NE(0, refusing.port);
    VPLNet_addr__t to = loopbackAddr(refusing.port);
    for (int nonblock : {0, 1}) {
        VPLSocket_t c = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, nonblock);
        const VPLTime_t start = VPLTime_GetMonotonicTime();
        EXPECT_EQ(VPL_ERR_CONNREFUSED, VPLSocket_ConnectWithTimeouts(c, &to, 3 * kSureWait, 3 * kSureWait)) << nonblock;
        EXPECT_LT(VPLTime_GetMonotonicTime() - start, kAtOnce);
        VPLSocket_Close(c);
    }
}

TEST(VPLSocketTest, PendingErrorOptionComesBackAsPlatformCode)
{
    RefusingPort refusing;
    ASSERT_NE(0, refusing.port);
    VPLSocket_t c = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = refusing.port;
    connect(c, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    VPLSocket_poll__t p = {c, VPLSOCKET_POLL_OUT, 0};
    ASSERT_EQ(1, VPLSocket_Poll(&p, 1, kSureWait));
    int err = 0;
    ASSERT_EQ(VPL_OK, VPLSocket_GetSockOpt(c, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_ERROR, &err, sizeof(err)));
    EXPECT_EQ(VPL_ERR_CONNREFUSED, err);
    VPLSocket_Close(c);
}

TEST(VPLSocketTest, ArgumentChecks)
{
    VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    VPLNet_addr__t a = loopbackAddr(0);
    VPLSocket_t out = 5;
    char buf[4] = {};
    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"Close(-1)", VPLSocket_Close(VPLSOCKET_INVALID), VPL_ERR_BADF},
        {"Shutdown(-1)", VPLSocket_Shutdown(VPLSOCKET_INVALID, VPLSOCKET_SHUT_RDWR), VPL_ERR_BADF},
        {"Bind(-1)", VPLSocket_Bind(VPLSOCKET_INVALID, &a), VPL_ERR_BADF},
        {"Bind(null)", VPLSocket_Bind(s, nullptr), VPL_ERR_INVALID},
        {"Listen(-1)", VPLSocket_Listen(VPLSOCKET_INVALID, 1), VPL_ERR_BADF},
        {"Accept(null out)", VPLSocket_Accept(s, nullptr, 0, nullptr), VPL_ERR_INVALID},
        {"Accept(-1)", VPLSocket_Accept(VPLSOCKET_INVALID, nullptr, 0, &out), VPL_ERR_BADF},
        {"Poll(null)", VPLSocket_Poll(nullptr, 1, 0), VPL_ERR_INVALID},
        {"Send(-1)", VPLSocket_Send(VPLSOCKET_INVALID, buf, 1), VPL_ERR_BADF},
        {"SendTo(null)", VPLSocket_SendTo(s, buf, 1, nullptr), VPL_ERR_INVALID},
        {"Connect(-1)", VPLSocket_ConnectWithTimeouts(VPLSOCKET_INVALID, &a, 0, 0), VPL_ERR_BADF},
        {"Connect(null)", VPLSocket_ConnectWithTimeouts(s, nullptr, 0, 0), VPL_ERR_INVALID},
        {"SetKeepAlive", VPLSocket_SetKeepAlive(s, 1, 10, 10), -1},
        {"GetPort(unbound peer)", VPLSocket_GetPeerPort(s), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, c.got) << c.what;
    }
    EXPECT_EQ(VPLSOCKET_INVALID, out);
    EXPECT_EQ(VPLNET_ADDR_INVALID, VPLSocket_GetPeerAddr(s));
    VPLSocket_Close(s);
    EXPECT_EQ(VPLNET_ADDR_INVALID, VPLSocket_GetAddr(s));
}

int g_pollTimeoutMs = -2;

// The system's poll, with the time-out it was given written down.
int recordPollTimeout(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    g_pollTimeoutMs = timeoutMs;
    return poll(fds, count, timeoutMs);
}

TEST(VPLSocketTest, PollMasksRequestsAndTranslatesResults)
{
    Pair p;
    ASSERT_NE(VPLSOCKET_INVALID, p.server);

    // Only readable, priority and writable may be asked for.
    VPLSocket_poll__t e = {p.client, 0x1F, 0xFFFF};
    EXPECT_EQ(1, VPLSocket_Poll(&e, 1, 0));
    EXPECT_EQ(0x07, e.events);
    EXPECT_EQ(VPLSOCKET_POLL_OUT, e.revents);

    // Nothing to read: 1500 microseconds ask the system for a whole
    // millisecond (not 0, which would only look) and return 0 with nothing
    // set.
    VPLSocket_poll__t r = {p.client, VPLSOCKET_POLL_RDNORM, 0};
    ASSERT_EQ(0, VPLSyscall_Set("poll", reinterpret_cast<VPLSyscall_fn_t>(&recordPollTimeout)));
    g_pollTimeoutMs = -2;
    const int rc = VPLSocket_Poll(&r, 1, 1500);
    ASSERT_EQ(0, VPLSyscall_Set("poll", nullptr));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, g_pollTimeoutMs);
    EXPECT_EQ(0, r.revents);

    // Peer gone and our side shut for writing: hang-up, with the end of
    // stream readable.
    VPLSocket_Close(p.server);
    p.server = VPLSOCKET_INVALID;
    ASSERT_EQ(VPL_OK, VPLSocket_Shutdown(p.client, VPLSOCKET_SHUT_WR));
    // Asking for no event at all waits for the hang-up alone, which comes
    // with the peer's end of stream.
    VPLSocket_poll__t h = {p.client, 0, 0};
    ASSERT_EQ(1, VPLSocket_Poll(&h, 1, kSureWait));
    EXPECT_EQ(VPLSOCKET_POLL_HUP, h.revents);
    h.events = VPLSOCKET_POLL_RDNORM;
    ASSERT_EQ(1, VPLSocket_Poll(&h, 1, 0));
    EXPECT_EQ(VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_RDNORM, h.revents);

    // A descriptor that is not open: a socket's number after its close (the
    // quiet socket is made first, so it cannot take that number again).
    VPLSocket_t quiet = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_DGRAM, 0);
    const int fd = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_DGRAM, 0);
    ASSERT_GE(fd, 0);
    close(fd);
    VPLSocket_poll__t bad[2] = {{fd, VPLSOCKET_POLL_RDNORM, 0}, {quiet, VPLSOCKET_POLL_RDNORM, 0}};
    EXPECT_EQ(1, VPLSocket_Poll(bad, 2, 0));
    EXPECT_EQ(VPLSOCKET_POLL_INVALID, bad[0].revents);
    EXPECT_EQ(0, bad[1].revents);
    VPLSocket_Close(quiet);
}

int refuseSocketpair(int, int, int, int*)
{
    errno = EMFILE;
    return -1;
}

// A pair wakes a poll on its other end, takes the requested blocking mode,
// and a pair the system refuses leaves nothing open.
TEST(VPLSocketTest, PairWakesAPollAndARefusedPairLeavesNoEnds)
{
    VPLSocket_t pair[2];
    ASSERT_EQ(VPL_OK, VPLSocket_CreatePair(pair, 1));
    EXPECT_TRUE(isNonBlocking(pair[0]));
    EXPECT_TRUE(isNonBlocking(pair[1]));
    VPLSocket_poll__t e = {pair[0], VPLSOCKET_POLL_RDNORM, 0};
    EXPECT_EQ(0, VPLSocket_Poll(&e, 1, 0));
    ASSERT_EQ(1, VPLSocket_Send(pair[1], "w", 1));
    ASSERT_EQ(1, VPLSocket_Poll(&e, 1, kSureWait));
    EXPECT_TRUE(e.revents & VPLSOCKET_POLL_RDNORM);
    char got = 0;
    EXPECT_EQ(1, VPLSocket_Recv(pair[0], &got, 1));
    EXPECT_EQ('w', got);
    EXPECT_EQ(VPL_ERR_AGAIN, VPLSocket_Recv(pair[0], &got, 1));
    VPLSocket_Close(pair[0]);
    VPLSocket_Close(pair[1]);

    ASSERT_EQ(VPL_OK, VPLSocket_CreatePair(pair, 0));
    EXPECT_FALSE(isNonBlocking(pair[0]));
    VPLSocket_Close(pair[0]);
    VPLSocket_Close(pair[1]);

    ASSERT_EQ(0, VPLSyscall_Set("socketpair", reinterpret_cast<VPLSyscall_fn_t>(&refuseSocketpair)));
    const int refused = VPLSocket_CreatePair(pair, 1);
    ASSERT_EQ(0, VPLSyscall_Set("socketpair", nullptr));
    EXPECT_EQ(VPLError_FromErrno(EMFILE), refused);
    EXPECT_EQ(VPLSOCKET_INVALID, pair[0]);
    EXPECT_EQ(VPLSOCKET_INVALID, pair[1]);
}

// A wait set shows a readable socket and names it; a socket taken out while
// readable no longer shows, and put back readable it shows again at once.
TEST(VPLSocketTest, WaitSetShowsWhatItHoldsAndASocketPutBack)
{
    VPLSocket_t a[2];
    VPLSocket_t b[2];
    ASSERT_EQ(VPL_OK, VPLSocket_CreatePair(a, 1));
    ASSERT_EQ(VPL_OK, VPLSocket_CreatePair(b, 1));
    const VPLSocket_t set = VPLSocket_WaitSetCreate();
    ASSERT_NE(VPLSOCKET_INVALID, set);
    ASSERT_EQ(VPL_OK, VPLSocket_WaitSetAdd(set, a[0]));
    ASSERT_EQ(VPL_OK, VPLSocket_WaitSetAdd(set, b[0]));
    VPLSocket_t ready[2] = {VPLSOCKET_INVALID, VPLSOCKET_INVALID};
    EXPECT_EQ(0, VPLSocket_WaitSetWait(set, 0, ready, 2));

    ASSERT_EQ(1, VPLSocket_Send(b[1], "w", 1));
    ASSERT_EQ(1, VPLSocket_WaitSetWait(set, kSureWait, ready, 2));
    EXPECT_EQ(b[0], ready[0]);

    ASSERT_EQ(VPL_OK, VPLSocket_WaitSetRemove(set, b[0]));
    EXPECT_EQ(0, VPLSocket_WaitSetWait(set, 0, ready, 2)) << "a socket taken out still shows";
    EXPECT_NE(VPL_OK, VPLSocket_WaitSetRemove(set, b[0]));
    ASSERT_EQ(VPL_OK, VPLSocket_WaitSetAdd(set, b[0]));
    ready[0] = VPLSOCKET_INVALID;
    ASSERT_EQ(1, VPLSocket_WaitSetWait(set, 0, ready, 2)) << "a readable socket put back does not show";
    EXPECT_EQ(b[0], ready[0]);

    for (VPLSocket_t s : {set, a[0], a[1], b[0], b[1]}) {
        VPLSocket_Close(s);
    }
}

TEST(VPLSocketTest, SendToClosedPeerFailsWithoutSignal)
{
    Pair p;
    ASSERT_NE(VPLSOCKET_INVALID, p.server);
    VPLSocket_Close(p.server);
    p.server = VPLSOCKET_INVALID;

    // The first send is still taken: the peer only said it stops sending.
    // The closed peer answers the data with a reset, which shows as an error
    // and hang-up (asking for no event ignores the end of stream before it).
    std::vector<char> data(4096, 'x');
    ASSERT_GT(VPLSocket_Send(p.client, data.data(), static_cast<int>(data.size())), 0);
    VPLSocket_poll__t e = {p.client, 0, 0};
    ASSERT_EQ(1, VPLSocket_Poll(&e, 1, kSureWait));
    EXPECT_TRUE(e.revents & VPLSOCKET_POLL_ERR) << e.revents;

    // The next send reports the reset (a broken pipe once the peer's end of
    // stream has arrived); the one after it is always a write to a broken
    // pipe, which would raise the signal and end the process unless the send
    // suppresses it.
    const int first = VPLSocket_Send(p.client, data.data(), static_cast<int>(data.size()));
    EXPECT_TRUE(first == VPL_ERR_PIPE || first == VPL_ERR_CONNRESET) << first;
    EXPECT_EQ(VPL_ERR_PIPE, VPLSocket_Send(p.client, data.data(), static_cast<int>(data.size())));
}

TEST(VPLSocketTest, CloseReportsBytesStillPending)
{
    Pair p;
    ASSERT_NE(VPLSOCKET_INVALID, p.server);
    ASSERT_EQ(3, VPLSocket_Send(p.client, "abc", 3));
    VPLSocket_poll__t e = {p.server, VPLSOCKET_POLL_RDNORM, 0};
    ASSERT_EQ(1, VPLSocket_Poll(&e, 1, kSureWait));

    std::vector<vpltest::Report> reports;
    const int fd = p.server;
    {
        vpltest::ReportCollector collect;
        EXPECT_EQ(VPL_OK, VPLSocket_Close(p.server));
        p.server = VPLSOCKET_INVALID;
        reports = vpltest::ReportCollector::Take();
    }
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("Closing socket " + std::to_string(fd) + " with 0 bytes pending send and 3 bytes pending receive.",
              reports[0].msg);
    EXPECT_EQ(VPL_REPORT_INFO, reports[0].level);

    // Nothing pending: nothing reported.
    {
        vpltest::ReportCollector collect;
        Listener l;
        VPLSocket_Close(l.s);
        l.s = VPLSOCKET_INVALID;
        reports = vpltest::ReportCollector::Take();
    }
    EXPECT_TRUE(reports.empty());
}

TEST(VPLSocketTest, DatagramsCarryTheSender)
{
    VPLSocket_t rx = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_DGRAM, 0);
    VPLSocket_t tx = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_DGRAM, 0);
    VPLNet_addr__t any = loopbackAddr(0);
    ASSERT_EQ(VPL_OK, VPLSocket_Bind(rx, &any));
    ASSERT_EQ(VPL_OK, VPLSocket_Bind(tx, &any));
    VPLNet_addr__t to = loopbackAddr(VPLSocket_GetPort(rx));
    ASSERT_EQ(4, VPLSocket_SendTo(tx, "ping", 4, &to));
    char buf[8];
    VPLNet_addr__t from;
    memset(&from, 0, sizeof(from));
    ASSERT_EQ(4, VPLSocket_RecvFrom(rx, buf, sizeof(buf), &from, sizeof(from)));
    EXPECT_EQ(std::string("ping"), std::string(buf, 4));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.addr);
    EXPECT_EQ(VPLSocket_GetPort(tx), from.port);
    VPLSocket_Close(rx);
    VPLSocket_Close(tx);
}

TEST(VPLNetTest, Ntop)
{
    const VPLNet_addr_t a = htonl(0x7F000001);
    char buf[16];
    EXPECT_STREQ("127.0.0.1", VPLNet_Ntop(&a, buf, sizeof(buf)));
    EXPECT_STREQ("127.0.0.1", VPLNet_Ntop(&a, buf, 10));

    memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(nullptr, VPLNet_Ntop(&a, buf, 9));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(0, buf[i]);
    }
    EXPECT_EQ('z', buf[9]);
    EXPECT_EQ(nullptr, VPLNet_Ntop(nullptr, buf, sizeof(buf)));
    EXPECT_EQ(nullptr, VPLNet_Ntop(&a, nullptr, sizeof(buf)));
    EXPECT_EQ(nullptr, VPLNet_Ntop(&a, buf, 0));
}

TEST(VPLNetTest, ResolveLoopbackNames)
{
    EXPECT_EQ(htonl(0x7F000001), VPLNet_ResolveAddr("localhost"));
    EXPECT_EQ(htonl(0x7F000002), VPLNet_ResolveAddr("127.0.0.2"));
    EXPECT_EQ(VPLNET_ADDR_INVALID, VPLNet_ResolveAddr(nullptr));
    EXPECT_EQ(VPLNET_ADDR_INVALID, VPLNet_ResolveAddr(""));
}

TEST(VPLNetTest, DefaultGatewayFromRouteTable)
{
    const char* heading = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* rows;
        VPLNet_addr_t want;
    } cases[] = {
        // 192.168.1.1 as the kernel prints it on a little-endian machine.
        {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         0x0101A8C0u},
        // The link route comes first; the default route after it wins.
        {"eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
         "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         0x0100000Au},
        // A default route without the gateway flag does not count.
        {"tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", VPLNET_ADDR_INVALID},
        {"", VPLNET_ADDR_INVALID},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, vpl_net_internal::GatewayFromRouteTable((std::string(heading) + c.rows).c_str())) << c.rows;
    }
    EXPECT_EQ(VPLNET_ADDR_INVALID, vpl_net_internal::GatewayFromRouteTable(""));
    EXPECT_EQ(VPLNET_ADDR_INVALID, vpl_net_internal::GatewayFromRouteTable(nullptr));
}

} // namespace
