// The local service's frame under load and bad clients, on a real loopback
// socket with nobody signed in: the connection limit, the deadlines of a
// request, the answers to malformed requests, the end of a connection the
// client asks for, and what refusals cost the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventManagerPb.h"
#include "cache.h"
#include "ccd_storage.h"
#include "config.h"
#include "http_service.h"
#include "http_test_client.h"
#include "local_servers.h"
#include "local_service_fixture.h"
#include "manual_clock.h"
#include "test_support.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZAZ_THREAD_CHECKER 1
#endif
// Clang says so here, not with __SANITIZE_ADDRESS__.
#if __has_feature(address_sanitizer)
#define ZAZ_ADDRESS_CHECKER 1
#endif
#endif
#ifndef ZAZ_THREAD_CHECKER
#define ZAZ_THREAD_CHECKER 0
#endif
#ifndef ZAZ_ADDRESS_CHECKER
#define ZAZ_ADDRESS_CHECKER 0
#endif

namespace {

using http_test::Answer;
using http_test::Client;
using http_test::Request;

// A figure of /proc/self/status ("Threads", "VmRSS" in KiB).
long ProcStatus(const std::string& name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// Everything the service sends on the connection until it closes it.
std::string ReadToEnd(int fd)
{
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            return all;
        }
        all.append(buf, (size_t)n);
    }
}

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ccdConfig;
        CCDStorage_Init(root_.path().c_str());
        ASSERT_EQ(0, EventManagerPb_Init());
        ASSERT_EQ(0, Cache_Init("orvo", false));
    }

    void TearDown() override
    {
        HttpService_Stop(&LocalServers_Get()->httpService);
        clock_.reset();
        Cache_Quit();
        EventManagerPb_Quit();
        ccdConfig = saved_;
    }

    void Start()
    {
        LocalServers* servers = LocalServers_Get();
        HttpService_Construct(&servers->httpService, htonl(INADDR_LOOPBACK), 0);
        ASSERT_EQ(0, HttpService_Start(servers->httpService));
        port_ = HttpService_GetPort(servers);
        local_ = "X-zaz-local: " + zaz::test::ReadFile(std::string(CCDStorage_GetRoot()) + "/iotk") + "\r\n";
    }

    // A request the service serves (nobody is signed in: 404).
    std::string Served() const { return Request("GET", "/self/v1/nothing", local_); }

    zaz::test::TempDir root_;
    // Installed by the tests that move time; put back after the stop.
    std::unique_ptr<zaz::faults::ManualClock> clock_;
    CCDConfig saved_;
    uint16_t port_ = 0;
    std::string local_;
};

TEST_F(LoadTest, IdleConnectionsPastTheLimitAreRefusedAndTheServiceStillAnswers)
{
    rlimit files{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &files));
    if (files.rlim_max < 4000) {
        GTEST_SKIP() << "needs 4000 descriptors";
    }
    if (files.rlim_cur < 4000) {
        files.rlim_cur = 4000;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &files));
    }
    const int limit = 256;
    ccdConfig.httpServiceMaxConnections = limit;
    // Long enough that none of them is let go while the others are opened.
    ccdConfig.httpServiceFirstHeaderTimeoutMs = 600 * 1000;
    Start();
    const long threadsBefore = ProcStatus("Threads");
    const long rssBefore = ProcStatus("VmRSS");

    std::vector<int> idle;
    for (int i = 0; i < 3000; i++) {
        int fd = http_test::ConnectLoopback(port_);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    EXPECT_LE(ProcStatus("Threads"), threadsBefore + limit);
#if defined(__SANITIZE_ADDRESS__) || ZAZ_ADDRESS_CHECKER || ZAZ_THREAD_CHECKER
    // The address and thread checkers keep a few hundred KiB of their own
    // per thread, and the address checker holds freed memory back for a
    // while (each refused connection's buffers among it).
    const long rssLimit = 192 * 1024;
#else
    const long rssLimit = 64 * 1024;
#endif
    EXPECT_LT(ProcStatus("VmRSS") - rssBefore, rssLimit);

    // The connections past the limit were refused at once; the others are
    // served until the client ends them.
    int refused = 0;
    for (int fd : idle) {
        shutdown(fd, SHUT_WR);
        std::string got = ReadToEnd(fd);
        close(fd);
        if (!got.empty()) {
            Answer a;
            ASSERT_TRUE(http_test::ParseAnswer(got, a)) << got;
            EXPECT_EQ(503, a.status);
            EXPECT_EQ("close", a.headers["Connection"]);
            refused++;
        }
    }
    // A connection the kernel completed while the accept queue was full is
    // accepted only later, possibly once others have ended and made room.
    EXPECT_GE(refused, 3000 - limit - 128);

    Client c(port_);
    ASSERT_TRUE(c.Send(Served()));
    EXPECT_EQ(404, c.Next().status);
}

// The flood a local user without the credential can keep up: connections
// that each send a byte of header and then nothing. They take the untrusted
// budget only; an application's new connection, and one it kept, are served
// while they all stay open, and the oldest of them make way with a 503.
TEST_F(LoadTest, ACorrectRequestIsAnsweredWhileConnectionsWithoutTheCredentialStayOpen)
{
    // The header deadline stands still: every connection stays open until
    // the service itself lets it go.
    clock_ = std::make_unique<zaz::faults::ManualClock>();
    ccdConfig.httpServiceMaxConnections = 256;
    ccdConfig.httpServiceMaxUntrustedConnections = 32;
    Start();
    Client kept(port_);
    ASSERT_TRUE(kept.Send(Served()));
    ASSERT_EQ(404, kept.Next().status);

    const int flood = 300;
    std::vector<int> held;
    for (int i = 0; i < flood; i++) {
        int fd = http_test::ConnectLoopback(port_);
        ASSERT_GE(fd, 0) << i;
        ASSERT_EQ(1, send(fd, "G", 1, MSG_NOSIGNAL)) << i;
        held.push_back(fd);
    }
    {
        Client fresh(port_);
        ASSERT_TRUE(fresh.Send(Served()));
        EXPECT_EQ(404, fresh.Next().status);
    }
    ASSERT_TRUE(kept.Send(Served()));
    EXPECT_EQ(404, kept.Next().status);

    int busy = 0;
    for (int fd : held) {
        shutdown(fd, SHUT_WR);
        Answer a;
        std::string got = ReadToEnd(fd);
        close(fd);
        if (http_test::ParseAnswer(got, a) && a.status == 503) {
            EXPECT_EQ("close", a.headers["Connection"]);
            busy++;
        }
    }
    EXPECT_GE(busy, flood - 32);
}

// A connection that has not shown the credential has one second of the
// platform's clock for its header, whether it stays silent or trickles it;
// one that has shown it keeps the long deadline between its requests.
TEST_F(LoadTest, AConnectionWithoutTheCredentialHasOneSecondForItsHeader)
{
    clock_ = std::make_unique<zaz::faults::ManualClock>();
    Start();
    const size_t waitsBefore = clock_->Waits();
    Client trusted(port_);
    ASSERT_TRUE(trusted.Send(Served()));
    ASSERT_EQ(404, trusted.Next().status);
    Client silent(port_);
    Client trickling(port_);
    ASSERT_TRUE(trickling.Send("GET /self/v1/nothing HTTP/1.1\r\n"));
    // A connection's deadline starts when its thread first reads: the clock
    // moves once the three connections' threads wait on it, however late
    // the machine ran them.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (clock_->Waits() < waitsBefore + 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the connections' threads never waited";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Four seconds in all is well past one second of each; the clock stops
    // there, so only the header deadline can cut them.
    bool cut = false;
    for (int step = 0; step < 16 && !cut; step++) {
        clock_->Advance(250 * 1000);
        cut = silent.WaitReadable(50) && trickling.WaitReadable(50);
    }
    cut = cut || (silent.WaitReadable(60000) && trickling.WaitReadable(60000));
    EXPECT_TRUE(cut);
    EXPECT_TRUE(silent.ClosedByService());
    (void)trickling.Next();
    EXPECT_TRUE(trickling.ClosedByService());
    ASSERT_TRUE(trusted.Send(Served()));
    EXPECT_EQ(404, trusted.Next().status);
}

TEST_F(LoadTest, OnlyAConnectionThatShowedTheCredentialGetsTheLongHeaderDeadline)
{
    ccdConfig.httpServiceFirstHeaderTimeoutMs = 200;
    Start();
    Client silent(port_);
    EXPECT_TRUE(silent.ClosedByService());

    Client trusted(port_);
    ASSERT_TRUE(trusted.Send(Served()));
    EXPECT_EQ(404, trusted.Next().status);
    EXPECT_FALSE(trusted.WaitReadable(1000));
    ASSERT_TRUE(trusted.Send(Served()));
    EXPECT_EQ(404, trusted.Next().status);
}

TEST_F(LoadTest, MalformedRequestsAreAnsweredWithTheirStatusAndTheConnectionClosed)
{
    Start();
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        std::string name, request;
        int status;
    };
    const Case cases[] = {
        {"no Host", "GET /self/v1/nothing HTTP/1.1\r\n" + local_ + "\r\n", 400},
        {"NUL", "GET /self/v1/nothing HTTP/1.1\r\n" + host + local_ + std::string("X-a: b\0c\r\n\r\n", 11), 400},
        {"bare CR", "GET /self/v1/nothing HTTP/1.1\r\n" + host + local_ + "X-a: b\rc\r\n\r\n", 400},
        {"long header line", "GET /self/v1/nothing HTTP/1.1\r\n" + host + local_ + "X-a: " + std::string(100000, 'a'),
         431},
        {"long URI", "GET /self/v1/" + std::string(100000, 'a') + " HTTP/1.1\r\n", 414},
        {"bad length", "POST /self/v1/apps HTTP/1.1\r\n" + host + local_ + "Content-Length: 1x\r\n\r\n{}", 400},
        {"two lengths", "POST /self/v1/apps HTTP/1.1\r\n" + host + local_ + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         400},
        {"chunked", "POST /self/v1/apps HTTP/1.1\r\n" + host + local_ + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port_);
        ASSERT_TRUE(client.Send(c.request));
        Answer a = client.Next();
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ("close", a.headers["Connection"]);
        EXPECT_TRUE(client.ClosedByService());
    }
}

TEST_F(LoadTest, TheConnectionEndsAfterTheAnswerWhenTheClientAsks)
{
    Start();
    struct Case {
        std::string version, connection;
        bool closes;
    };
    const Case cases[] = {
        {"HTTP/1.1", "", false},
        {"HTTP/1.1", "Connection: close\r\n", true},
        {"HTTP/1.1", "Connection: Upgrade, Close\r\n", true},
        {"HTTP/1.0", "", true},
        {"HTTP/1.0", "Connection: keep-alive\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + c.connection);
        std::string request =
            "GET /self/v1/nothing " + c.version + "\r\nHost: 127.0.0.1\r\n" + local_ + c.connection + "\r\n";
        Client client(port_);
        ASSERT_TRUE(client.Send(request));
        Answer a = client.Next();
        EXPECT_EQ(404, a.status);
        EXPECT_EQ(c.closes ? "close" : "Keep-Alive", a.headers["Connection"]);
        if (c.closes) {
            EXPECT_TRUE(client.ClosedByService());
        } else {
            ASSERT_TRUE(client.Send(request));
            EXPECT_EQ(404, client.Next().status);
        }
    }
}

TEST_F(LoadTest, ABodyTrickledPastItsDeadlineIsCutOff)
{
    clock_ = std::make_unique<zaz::faults::ManualClock>();
    Start();
    const std::string header =
        "POST /self/v1/apps HTTP/1.1\r\nHost: 127.0.0.1\r\n" + local_ + "Content-Length: 1000\r\n\r\n";
    Client client(port_);
    ASSERT_TRUE(client.Send(header + "{\"appId\":"));
    // A byte at a time, each after more than the body's deadline on the
    // service's clock: the service gives up long before the body is whole.
    int sent = 9;
    bool cut = false;
    while (sent < 1000 && !cut) {
        clock_->Advance(31 * 1000000ULL);
        ASSERT_TRUE(client.Send(" "));
        sent++;
        cut = client.WaitReadable(200);
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(sent, 20);
    // Whatever the handler answered, the connection is closed.
    (void)client.Next();
    EXPECT_TRUE(client.ClosedByService());
}

// A stop lets a request that is being answered finish its answer, and
// waits for nothing more: it ends as that answer ends, without its grace
// passing on the service's clock, which here moves only when the test moves
// it. The handler waits for a body the client never sends; the stop's cut
// of the connection ends that wait.
TEST_F(LoadTest, AStopEndsAsTheAnswerInProgressEnds)
{
    clock_ = std::make_unique<zaz::faults::ManualClock>();
    http_test::LogCapture capture(root_.file("log.txt"));
    Start();
    Client client(port_);
    ASSERT_TRUE(client.Send("POST /self/v1/apps HTTP/1.1\r\nHost: 127.0.0.1\r\n" + local_ +
                            "Content-Length: 1000\r\n\r\n{\"appId\":"));
    // Logged once the request counts as being answered.
    ASSERT_TRUE(capture.WaitFor("Dispatching HttpStream"));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        HttpService_Stop(&LocalServers_Get()->httpService);
        stopped = true;
    });
    // (A guard: a stop that waited out its grace ends only once the clock
    // has passed it.)
    for (int i = 0; i < 6000 && !stopped; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool stoppedByItself = stopped;
    if (!stoppedByItself) {
        clock_->Advance(6 * 1000000ULL);
    }
    stopper.join();
    EXPECT_TRUE(stoppedByItself) << "the stop waited out its grace";
}

TEST_F(LoadTest, RefusalsCostTheLogAFewLinesAMinute)
{
    clock_ = std::make_unique<zaz::faults::ManualClock>();
    Start();
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Flood {
        std::string name;
        std::vector<std::string> requests; // sent in turn
        int status;
        std::string firstLine;
    };
    const Flood floods[] = {
        {"without the credential", {Request("GET", "/self/v1/nothing")}, 401,
         "Local HTTP request refused: no local credential"},
        // The parser's refusals go the same way: not a line each.
        {"malformed",
         {"GET /self/v1/nothing HTTP/1.1\r\n" + local_ + "\r\n",
          "GET /self/v1/nothing HTTP/1.1\r\n" + host + local_ + "X-a: " + std::string(20000, 'a') + "\r\n\r\n",
          "POST /self/v1/apps HTTP/1.1\r\n" + host + local_ + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
         0, "Local HTTP request refused: malformed request: HTTP/1.1 without Host"},
    };
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.name);
        std::string logPath = root_.file("stdout.txt");
        auto capture = std::make_unique<http_test::LogCapture>(logPath);
        int unanswered = 0;
        for (int i = 0; i < 10000; i++) {
            Client c(port_);
            const int status = c.Send(f.requests[i % f.requests.size()]) ? c.Next().status : 0;
            if (f.status != 0 ? status != f.status : (status < 400 || status >= 500)) {
                unanswered++;
            }
        }
        clock_->Advance(61 * 1000000ULL);
        {
            Client c(port_);
            EXPECT_TRUE(c.Send(f.requests[0]));
            EXPECT_NE(0, c.Next().status);
        }
        capture.reset();
        EXPECT_EQ(0, unanswered);
        const std::string log = zaz::test::ReadFile(logPath);
        // The platform reports a close while a reply's acknowledgement is
        // still on its way back; on a loaded machine that holds for a few
        // of the refused connections. Those lines are the socket's, not the
        // refusals', and are left out of the bound.
        std::string refusals;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("bytes pending send and") == std::string::npos) {
                refusals += line + "\n";
            }
        }
        EXPECT_LT(refusals.size(), 4096u) << refusals.substr(0, 2000);
        EXPECT_EQ(1u, zaz::test::Count(log, f.firstLine)) << log.substr(0, 2000);
        EXPECT_EQ(1u, zaz::test::Count(log, "10000 requests refused in the last 60 s")) << log.substr(0, 2000);
        // A quiet minute, so that the next flood starts with a line again.
        clock_->Advance(61 * 1000000ULL);
    }
}

} // namespace
