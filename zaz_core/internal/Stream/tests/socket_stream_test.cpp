#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "HttpSocketStream.h"
#include "HttpStream_Helper.h"
#include "SocketStream.h"
#include "vpl_error.h"

namespace {

// A connected pair: `server` is what the engine serves on, `client` the peer.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        server = fds[0];
        client = fds[1];
    }
    void TearDown() override
    {
        if (server >= 0) {
            close(server);
        }
        if (client >= 0) {
            close(client);
        }
    }
    void Send(const std::string& s)
    {
        ASSERT_EQ(static_cast<ssize_t>(s.size()), send(client, s.data(), s.size(), MSG_NOSIGNAL));
    }
    void CloseClient()
    {
        close(client);
        client = -1;
    }
    // The pair replaced by a loopback TCP connection, whose client can end
    // it with a reset (ResetClient), as a client does that closes while
    // answers it has not read wait for it.
    void ConnectOverTcp()
    {
        TearDown();
        server = client = -1;
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        ASSERT_LE(0, listener);
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        ASSERT_EQ(0, listen(listener, 1));
        ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
        client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        server = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_LE(0, server);
    }
    void ResetClient()
    {
        linger abort = {1, 0};
        ASSERT_EQ(0, setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)));
        CloseClient();
    }
    // Everything the peer has received so far, without waiting.
    std::string Received()
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = recv(client, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Bytes still waiting in the kernel for the engine's side.
    ssize_t PendingForServer()
    {
        char buf[4096];
        ssize_t n = recv(server, buf, sizeof(buf), MSG_DONTWAIT | MSG_PEEK);
        return n < 0 && errno == EAGAIN ? 0 : n;
    }

    int server = -1;
    int client = -1;
};

TEST_F(SocketPair, PeerCloseEndsTheStream)
{
    SocketStream ss(server);
    Send("hi");
    CloseClient();
    char buf[8];
    EXPECT_EQ(2, ss.Read(buf, sizeof(buf)));
    EXPECT_EQ(0, ss.Read(buf, sizeof(buf)));
    EXPECT_TRUE(ss.IsIoStopped());
    EXPECT_EQ(VPL_ERR_CANCELED, ss.Read(buf, sizeof(buf)));
    EXPECT_EQ(VPL_ERR_CANCELED, ss.Write("x", 1));
}

TEST_F(SocketPair, AHangUpIsSeenWithoutWaitingOrTakingBytes)
{
    SocketStream ss(server);
    HttpSocketStream hs(&ss);
    EXPECT_FALSE(hs.PeerHungUp());
    Send("x");
    EXPECT_FALSE(ss.PeerHungUp());
    char buf[4];
    EXPECT_EQ(1, ss.Read(buf, sizeof(buf)));
    EXPECT_EQ('x', buf[0]);
    CloseClient();
    EXPECT_TRUE(hs.PeerHungUp());
}

TEST_F(SocketPair, WriteToClosedPeerFails)
{
    SocketStream ss(server);
    CloseClient();
    ssize_t rv = ss.Write("hello", 5);
    EXPECT_LT(rv, 0);
    EXPECT_TRUE(ss.IsIoStopped());
    EXPECT_EQ(VPL_ERR_CANCELED, ss.Write("hello", 5));
}

TEST_F(SocketPair, StopIoFailsLaterTransfers)
{
    SocketStream ss(server);
    Send("data");
    ss.StopIo();
    char buf[8];
    EXPECT_EQ(VPL_ERR_CANCELED, ss.Read(buf, sizeof(buf)));
    EXPECT_EQ(VPL_ERR_CANCELED, ss.Write("x", 1));
    EXPECT_EQ(0, static_cast<int>(Received().size()));
}

TEST_F(SocketPair, PipelinedRequestsShareTheConnectionBuffer)
{
    const std::string first = "PUT /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
    const std::string second = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    Send(first + second);
    SocketStream ss(server);
    {
        HttpSocketStream hs(&ss);
        EXPECT_EQ("PUT", hs.GetMethod());
        // The header was taken from the kernel in one piece, not byte by byte.
        EXPECT_EQ(0, PendingForServer());
        char* body = nullptr;
        ASSERT_EQ(0, HttpStream_Helper::GetReqBody(&hs, &body));
        EXPECT_STREQ("hello", body);
        delete[] body;
        HttpStream_Helper::SendResponse(&hs, 201);
    }
    {
        HttpSocketStream hs(&ss);
        EXPECT_EQ("/b", hs.GetUri());
        HttpStream_Helper::SendResponse(&hs, 200, "ok", "text/plain");
    }
    EXPECT_FALSE(ss.IsIoStopped());
    std::string got = Received();
    EXPECT_EQ(0u, got.find("HTTP/1.1 201 Created\r\n"));
    EXPECT_NE(std::string::npos, got.find("\r\n\r\nHTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(got.size() - 2, got.rfind("\r\n\r\nok") + 4);
}

void AnswerBadRequest(HttpStream* hs)
{
    hs->GetMethod();
    // The handler can still answer before the connection ends.
    HttpStream_Helper::SendResponse(hs, 400);
}

void AnswerShort(HttpStream* hs)
{
    hs->GetMethod();
    hs->SetStatusCode(200);
    hs->SetRespHeader("Content-Length", "10");
    hs->Write("abc", 3);
}

TEST_F(SocketPair, ConnectionIsClosedWhenARequestLeavesItUnusable)
{
    struct {
        const char* name;
        std::string input;
        void (*handler)(HttpStream*);
        bool closed;
        const char* answer;
    } cases[] = {
        // A body the handler never read would be taken for the next request.
        {"unread_body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 24\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
         AnswerBadRequest, true, "HTTP/1.1 400 Bad request\r\n"},
        {"body_on_get", "GET /g HTTP/1.1\r\nHost: h\r\nContent-Length: 24\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
         AnswerBadRequest, true, "HTTP/1.1 400 Bad request\r\n"},
        {"conflicting_length",
         "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: 24\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
         AnswerBadRequest, true, "HTTP/1.1 400 Bad request\r\n"},
        {"short_response", "GET /s HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n", AnswerShort, true,
         "HTTP/1.1 200 OK\r\n"},
        {"head_without_body", "HEAD /s HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n", AnswerShort,
         false, "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Send(c.input);
        SocketStream ss(server);
        {
            HttpSocketStream hs(&ss);
            c.handler(&hs);
        }
        EXPECT_EQ(0u, Received().find(c.answer));
        EXPECT_EQ(c.closed, ss.IsIoStopped());
        HttpSocketStream next(&ss);
        if (c.closed) {
            EXPECT_EQ("", next.GetMethod());
            char buf[8];
            EXPECT_EQ(VPL_ERR_CANCELED, next.Read(buf, sizeof(buf)));
        } else {
            EXPECT_EQ("/next", next.GetUri());
        }
    }
}

TEST_F(SocketPair, SlowHeaderIsRefusedAtTheDeadlineAndTheConnectionClosed)
{
    // A client that sends nothing at all (the header's first receive waits
    // alone), one that sends part of a header and then nothing, and one that
    // trickles it a byte at a time, each receive well within the timeout
    // but the whole header never: all are cut off.
    enum Client { kNothing, kSilent, kTrickle };
    for (Client kind : {kNothing, kSilent, kTrickle}) {
        SCOPED_TRACE(kind == kNothing ? "nothing" : kind == kSilent ? "silent" : "trickle");
        TearDown();
        SetUp();
        const std::string part = "GET /x HTTP/1.1\r\nHost: h\r\nX-Slow: ";
        std::atomic<bool> done{false};
        std::thread sender;
        if (kind == kTrickle) {
            sender = std::thread([&] {
                for (size_t i = 0; !done && i < 4096; i++) {
                    if (send(client, "a", 1, MSG_NOSIGNAL) != 1) {
                        break;
                    }
                    usleep(2000);
                }
            });
        } else if (kind == kSilent) {
            Send(part);
        }
        SocketStream ss(server);
        HttpSocketStream hs(&ss);
        hs.SetHeaderTimeout(30000);
        EXPECT_EQ("", hs.GetMethod());
        char buf[8];
        EXPECT_EQ(VPL_ERR_TIMEOUT, hs.Read(buf, sizeof(buf)));
        EXPECT_TRUE(ss.IsIoStopped());
        done = true;
        if (sender.joinable()) {
            sender.join();
        }
    }
}

TEST_F(SocketPair, ClientClosingMidRequest)
{
    SocketStream ss(server);
    {
        // Mid-header.
        Send("GET /x HTTP/1.1\r\nHo");
        CloseClient();
        HttpSocketStream hs(&ss);
        char buf[64];
        EXPECT_EQ(VPL_ERR_IO, hs.Read(buf, sizeof(buf)));
        EXPECT_EQ("", hs.GetMethod());
    }
    TearDown();
    SetUp();
    SocketStream ss2(server);
    {
        // Mid-body: half the announced body, then the peer is gone.
        Send("PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 8\r\n\r\nabcd");
        CloseClient();
        HttpSocketStream hs(&ss2);
        char* body = reinterpret_cast<char*>(1);
        EXPECT_EQ(VPL_ERR_IO, HttpStream_Helper::GetReqBody(&hs, &body));
        EXPECT_EQ(reinterpret_cast<char*>(1), body);
    }
    EXPECT_TRUE(ss2.IsIoStopped());
}

TEST_F(SocketPair, StopIoOnHttpSocketStreamStopsTheConnection)
{
    SocketStream ss(server);
    HttpSocketStream hs(&ss);
    hs.StopIo();
    EXPECT_TRUE(hs.IsIoStopped());
    EXPECT_TRUE(ss.IsIoStopped());
    EXPECT_EQ(VPL_ERR_CANCELED, hs.FlushRespHeader());
    HttpSocketStream none(nullptr);
    EXPECT_EQ(HTTPSTREAM_ERR_NO_STREAM, none.FlushRespHeader());
}

// The log (standard output, written at once without a log file) in a file
// while the object lives.
class StdoutCapture {
public:
    StdoutCapture()
    {
        fflush(stdout);
        file_ = tmpfile();
        saved_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        Restore();
        fclose(file_);
    }
    std::string Text()
    {
        Restore();
        std::string text;
        char buf[4096];
        size_t n;
        rewind(file_);
        while ((n = fread(buf, 1, sizeof(buf), file_)) > 0) {
            text.append(buf, n);
        }
        return text;
    }

private:
    void Restore()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    FILE* file_;
    int saved_ = -1;
};

// A client that resets its kept connection between requests ends it as a
// close does, without an error line; a reset in the middle of a request is a
// failure of that request and is logged as one.
TEST_F(SocketPair, AResetBetweenRequestsIsAnEndWithinARequestAFailure)
{
    struct Case {
        const char* what;
        const char* beforeReset;
        bool errorLine;
    };
    const Case cases[] = {
        {"between requests", "", false},
        {"mid-header", "GET /b HTTP/1.1\r\nHo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectOverTcp();
        SocketStream ss(server);
        {
            Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
            HttpSocketStream first(&ss);
            ASSERT_EQ("/a", first.GetUri());
        }
        Send(c.beforeReset);
        ResetClient();
        StdoutCapture log;
        {
            HttpSocketStream next(&ss);
            EXPECT_EQ("", next.GetUri());
        }
        EXPECT_TRUE(ss.IsIoStopped());
        const std::string text = log.Text();
        EXPECT_EQ(c.errorLine, text.find("##ERR##") != std::string::npos) << text;
    }
}

} // namespace
