#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "InterruptibleSocket.h"
#include "vpl_error.h"

namespace {

// A TCP connection over loopback: `ours` goes into the object under test,
// `peer` plays the other end.
struct Connection {
    int ours = -1;
    int peer = -1;

    Connection()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
        EXPECT_EQ(0, listen(listener, 1));
        EXPECT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));
        peer = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
        ours = accept(listener, nullptr, nullptr);
        EXPECT_GE(ours, 0);
        close(listener);
    }
    ~Connection()
    {
        if (peer >= 0) {
            close(peer);
        }
    }
    void ClosePeer()
    {
        close(peer);
        peer = -1;
    }
    // Waits until one of `events` shows on our end, however slowly the
    // machine delivers what the peer did (false after a minute).
    bool WaitOurs(short events)
    {
        pollfd p{ours, events, 0};
        return poll(&p, 1, 60000) == 1;
    }
    // Closes with a reset instead of an orderly end.
    void ResetPeer()
    {
        linger l = {1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        ClosePeer();
    }
};

TEST(InterruptibleSocket, StopIoWakesABlockedReaderWithCancel)
{
    // With and without giving the reader time to block first; either way the
    // reader must see the stop, never a clean end.
    for (int i = 0; i < 20; i++) {
        Connection c;
        InterruptibleSocket_SigByCmdSocket s(c.ours);
        int result = 1;
        std::thread reader([&] {
            char buf[16];
            result = s.Read(buf, sizeof(buf), VPLTIME_INVALID);
        });
        if (i % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        s.StopIo();
        reader.join();
        EXPECT_EQ(VPL_ERR_CANCELED, result) << "round " << i;
    }
}

TEST(InterruptibleSocket, StopIoWakesABlockedWriterWithCancel)
{
    Connection c;
    // Fixed buffer sizes turn off the kernel's growing of them, which could
    // otherwise make the filled socket writable again once the writer runs.
    int small = 16 * 1024;
    ASSERT_EQ(0, setsockopt(c.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
    ASSERT_EQ(0, setsockopt(c.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)));
    InterruptibleSocket_SigByCmdSocket s(c.ours);
    // Fill the connection until the socket stays unwritable for a while;
    // small pieces never block inside the send itself.
    char chunk[1024] = {};
    int rv = 0;
    while ((rv = s.Write(chunk, sizeof(chunk), 50 * 1000)) > 0) {
    }
    ASSERT_EQ(VPL_ERR_TIMEOUT, rv);
    // The kernel may still free room after the pause above (acknowledgements
    // late on a busy machine): the writer writes on until a write blocks,
    // and that one must end with the stop.
    int result = 1;
    std::thread writer([&] {
        while ((result = s.Write(chunk, sizeof(chunk), VPLTIME_INVALID)) > 0) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.StopIo();
    writer.join();
    EXPECT_EQ(VPL_ERR_CANCELED, result);
}

TEST(InterruptibleSocket, StoppedSocketRefusesEverything)
{
    Connection c;
    InterruptibleSocket_SigByCmdSocket s(c.ours);
    ASSERT_EQ(1, send(c.peer, "x", 1, 0));
    s.StopIo();
    s.StopIo();
    char buf[4];
    EXPECT_EQ(VPL_ERR_CANCELED, s.Read(buf, sizeof(buf), 0));
    EXPECT_EQ(VPL_ERR_CANCELED, s.Write("y", 1, VPLTIME_INVALID));
    // The data socket was shut down in both directions: the peer sees the end.
    EXPECT_EQ(0, recv(c.peer, buf, sizeof(buf), 0));
}

TEST(InterruptibleSocket, PeerCloseWithDataPending)
{
    Connection c;
    InterruptibleSocket_SigByCmdSocket s(c.ours);
    ASSERT_EQ(4, send(c.peer, "last", 4, 0));
    c.ClosePeer();
    // Once the close arrived, the poll reports data and hang-up together.
    ASSERT_TRUE(c.WaitOurs(POLLRDHUP));
    char buf[16];
    EXPECT_EQ(4, s.Read(buf, sizeof(buf), VPLTIME_INVALID));
    EXPECT_EQ(0, memcmp(buf, "last", 4));
    EXPECT_EQ(0, s.Read(buf, sizeof(buf), VPLTIME_INVALID));
}

TEST(InterruptibleSocket, ResetIsAnErrorNotAnEnd)
{
    Connection c;
    InterruptibleSocket_SigByCmdSocket s(c.ours);
    c.ResetPeer();
    char buf[16];
    EXPECT_LT(s.Read(buf, sizeof(buf), VPLTIME_INVALID), 0);
}

TEST(InterruptibleSocket, ReadAndWriteWithTimeOuts)
{
    Connection c;
    InterruptibleSocket_SigByCmdSocket s(c.ours);
    char buf[16];
    testing::internal::CaptureStdout();
    EXPECT_EQ(VPL_ERR_TIMEOUT, s.Read(buf, sizeof(buf), 30000));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Socket not ready for Recv after 0 secs")) << log;
    EXPECT_EQ(5, s.Write("hello", 5, 1000000));
    ASSERT_EQ(5, recv(c.peer, buf, sizeof(buf), 0));
    ASSERT_EQ(3, send(c.peer, "abc", 3, 0));
    EXPECT_EQ(3, s.Read(buf, sizeof(buf), 1000000));
    EXPECT_EQ(0, memcmp(buf, "abc", 3));
}

TEST(InterruptibleSocket, WriteToClosedPeerFails)
{
    Connection c;
    InterruptibleSocket_SigByCmdSocket s(c.ours);
    c.ClosePeer();
    // The first send may still be buffered; the reset it provokes must turn
    // the next one into a failure, never into a silent success.
    int rv = s.Write("data", 4, 1000000);
    if (rv >= 0) {
        ASSERT_TRUE(c.WaitOurs(POLLERR | POLLHUP));
        rv = s.Write("data", 4, 1000000);
    }
    EXPECT_LT(rv, 0);
    EXPECT_NE(VPL_ERR_CANCELED, rv);
}

TEST(InterruptibleSocket, DestructionClosesTheSocket)
{
    Connection c;
    {
        InterruptibleSocket_SigByCmdSocket s(c.ours);
    }
    char buf[4];
    EXPECT_EQ(0, recv(c.peer, buf, sizeof(buf), 0));
}

} // namespace
