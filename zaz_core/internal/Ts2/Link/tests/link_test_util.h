// A TCP connection over loopback for the link tests: `ours` goes to the code
// under test, `peer` to the other end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace link_test {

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
        int one = 1;
        setsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    // `ours` belongs to the object under test, which closes it.
    ~Connection() { ClosePeer(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void ClosePeer()
    {
        if (peer >= 0) {
            close(peer);
            peer = -1;
        }
    }
};

// Writes all bytes on a plain socket.
inline bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

} // namespace link_test
