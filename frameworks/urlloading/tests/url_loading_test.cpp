/*
 * Drives fw::URLConnection against HTTP and HTTPS servers run inside the test process and checks
 * what comes back through its two interfaces: the blocking sendSynchronousRequest, and a delegate
 * whose events are delivered by a run loop. Recorder turns the delegate calls into a list of short
 * strings, so a test can compare a whole load with an expected sequence such as willSend, response
 * 200, data, cache, finish. Gates shared between a test and its server handlers hold a reply at a
 * chosen piece, which makes timing-dependent states reachable on purpose. The fixture keeps one
 * TLS server and its CA file for the suite, while the CA setting and the response size cap are
 * process-wide and are set again around each test. Servers get their handlers first and are then
 * started, and a held gate is opened before its server goes away.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "family_services.h"
#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_log.h"
#include "fw_urlloading.h"
#include "test_support.h"
#include "vplhttp2.h"

namespace {

using familysvc::FamilyServices;
using familysvc::Reply;
using familysvc::Request;

// Text that does not parse records a test failure but does not stop the caller: value_or puts an
// empty URL in the request, so the helper still returns a value. The timeout is in seconds and may
// be a fraction.
fw::URLRequest requestFor(const std::string& text, double timeout = 60)
{
    std::optional<fw::URL> url = fw::URL::fromString(text);
    EXPECT_TRUE(url) << text;
    return fw::URLRequest(url.value_or(fw::URL()), timeout);
}

// Turns TLS off, so such a server speaks plain http and needs no CA file. Default options, as used
// for the suite's own server, give https.
FamilyServices::Options plain()
{
    FamilyServices::Options options;
    options.tls = false;
    return options;
}

// The text/plain type is part of what tests check: the status table looks it up in each successful
// response.
Reply body(int status, std::string text)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(text);
    reply.contentType = "text/plain";
    return reply;
}

// "/half": two pieces of 1 KiB, the second held until the gate opens.
void serveHalfThenHold(FamilyServices& server, const familysvc::Gate& gate)
{
    // Both lambdas capture the gate by value, so the handler does not depend on the caller's
    // reference. Opening the test's own gate releases the wait in these copies, which means copies
    // share one state.
    server.Handle("GET", "/half", [gate](const Request&) {
        Reply reply = body(200, std::string(2048, 'h'));
        reply.pieceSize = 1024;
        reply.beforePiece = [gate](size_t index) {
            // Pieces count from 0, so 2048 bytes in pieces of 1024 are indexes 0 and 1. The first
            // goes out at once, and the client has the response and 1024 bytes while the load
            // stays unfinished.
            if (index == 1)
                gate.wait();
        };
        return reply;
    });
}

// Records every delegate event in order, with the thread it ran on.
class Recorder : public fw::URLConnectionDelegate {
public:
    // With none the recorder declines server trust challenges, so no challenge event is logged.
    // With use or cancel it takes the challenge and answers it that way.
    enum class Trust { none, use, cancel };
    // Set this and trust before the connection starts; the callbacks read them without taking the
    // mutex.
    bool followRedirects = true;
    Trust trust = Trust::none;

    std::optional<fw::URLRequest> willSendRequest(fw::URLConnection&, const fw::URLRequest& request,
                                                  const std::shared_ptr<fw::HTTPURLResponse>& redirect) override
    {
        // A null redirect marks the call made for the original request. A 302 hop is logged as
        // "redirect 302" instead, so the log tells the two apart.
        add(redirect ? "redirect " + std::to_string(redirect->statusCode()) : "willSend");
        // Returning no request refuses the hop. The first call has no redirect and is let through
        // even when followRedirects is false.
        if (redirect && !followRedirects)
            return std::nullopt;
        return request;
    }
    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& r) override
    {
        // The field and its event change under one lock, so another thread that sees the event
        // also finds the response. addLocked is used because add would lock the same std::mutex a
        // second time on this thread.
        std::lock_guard<std::mutex> lock(mutex);
        response = r;
        addLocked("response " + std::to_string(r->statusCode()));
    }
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        received += data.bytes();
        // Consecutive data calls leave a single "data" entry, since how the body is split into
        // calls depends on timing. Eight pieces or one thus give the same log, and received holds
        // the joined bytes for an exact check.
        if (events.empty() || events.back() != "data")
            addLocked("data");
    }
    void didSendBodyData(fw::URLConnection&, int64_t, int64_t total, int64_t expected) override
    {
        // Progress is kept out of the event list, because the number of these calls is not
        // something a test can predict. The last totals overwrite the earlier ones.
        std::lock_guard<std::mutex> lock(mutex);
        sentTotal = total;
        sentExpected = expected;
    }
    bool willCacheResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>&) override
    {
        // The refusal is visible to the owner of the connection: the ordering test reads it back
        // as cacheAnswer() == false.
        add("cache");
        return false;
    }
    void didFinishLoading(fw::URLConnection&) override { add("finish"); }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr& e) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        error = e;
        addLocked("fail " + std::to_string(e->code()));
    }
    bool canAuthenticateAgainstProtectionSpace(fw::URLConnection&, const fw::ProtectionSpace& space) override
    {
        // Other authentication methods are declined whatever trust says, so a test that sets trust
        // sees challenges for the server certificate alone.
        return trust != Trust::none && space.authenticationMethod == fw::kAuthenticationMethodServerTrust;
    }
    void didReceiveAuthenticationChallenge(fw::URLConnection&,
                                           const std::shared_ptr<fw::AuthenticationChallenge>& c) override
    {
        const auto& serverTrust = c->protectionSpace().serverTrust;
        // The verdict is logged before the answer is given, so "challenge false" followed by a
        // failure shows that the certificate had already been judged bad when the delegate tried
        // to accept it.
        add(std::string("challenge ") + (serverTrust->evaluate() ? "true" : "false"));
        {
            // The lock covers just the assignment. add above has taken and released the mutex
            // itself, and the answer below is given without holding it.
            std::lock_guard<std::mutex> lock(mutex);
            challenge = c;
        }
        if (trust == Trust::use) {
            // The credential is taken as an answer even when evaluate() said false; the load fails
            // afterwards all the same, which the trust test checks from the log.
            EXPECT_TRUE(c->useCredential(fw::URLCredential::forTrust(serverTrust)));
            EXPECT_FALSE(c->cancel()); // one answer only
        } else if (trust == Trust::cancel) {
            c->cancel();
        }
    }

    bool ended()
    {
        // A load is over when its last event is "finish" or begins with "fail", for example "fail
        // -1". rfind with position 0 matches at the start of the string only. A cancelled
        // connection logs neither, so waiting on this after a cancel would not end.
        std::lock_guard<std::mutex> lock(mutex);
        return !events.empty() && (events.back() == "finish" || events.back().rfind("fail", 0) == 0);
    }
    std::vector<std::string> log()
    {
        // Returns a copy, so the caller can compare or walk it while the loop thread goes on
        // adding events.
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // Guards the fields below while callbacks may run. Tests that read received, threads or error
    // directly do so after the load has ended or its thread was joined.
    std::mutex mutex;
    std::vector<std::string> events;
    // Runs parallel to events, one id for each entry, so a data call that was folded into the
    // previous "data" adds no id here.
    std::vector<std::thread::id> threads;
    std::string received;
    std::shared_ptr<fw::HTTPURLResponse> response;
    std::shared_ptr<fw::AuthenticationChallenge> challenge;
    fw::ErrorPtr error;
    int64_t sentTotal = 0;
    int64_t sentExpected = 0;

private:
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        addLocked(e);
    }
    // The caller must hold the mutex; both lists grow together so that their indexes keep
    // matching.
    void addLocked(const std::string& e)
    {
        events.push_back(e);
        threads.push_back(std::this_thread::get_id());
    }
};

// The process's standard output, where the log writes its lines when it has
// no file, into a file while the object lives.
class StandardOutputCapture {
public:
    explicit StandardOutputCapture(std::string path) : path_(std::move(path))
    {
        // Text already buffered belongs to the old output, and without this flush it would land in
        // the capture file.
        fflush(stdout);
        const int fd = open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        // The duplicate keeps the real standard output open while descriptor 1 points at the file.
        // The destructor needs it to put things back.
        saved_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        // Descriptor 1 now refers to the same open file, so this one is no longer needed.
        close(fd);
    }
    ~StandardOutputCapture()
    {
        // What is still in the buffer has to reach the file before descriptor 1 is switched back,
        // otherwise it would appear on the real output.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    std::string text() const
    {
        // The file holds only what stdio has written out, so the buffer is flushed before reading.
        // The capture goes on afterwards.
        fflush(stdout);
        return zaz::test::ReadFile(path_);
    }

private:
    std::string path_;
    int saved_;
};

// Shares the TLS server and the temporary directory across the suite, because neither changes what
// a test sees of its own plain servers. The run loop is an ordinary member, so each test gets a
// new one.
class URLLoadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        tls_ = new FamilyServices();
        // The CA certificate goes to a file because the HTTP library takes its trust anchors by
        // path. Certificates issued by tls_->authority() verify against it, and those of another
        // authority do not.
        caFile_ = tmp_->file("ca.pem");
        ASSERT_TRUE(tls_->authority().writeCaFile(caFile_));
        tls_->Handle("GET", "/ok", [](const Request&) { return body(200, "trusted"); });
        ASSERT_TRUE(tls_->Start());
    }
    static void TearDownTestSuite()
    {
        delete tls_;
        delete tmp_;
    }
    void SetUp() override
    {
        // Both settings belong to the process and not to a connection. A cap of 0 lets the
        // 100000-byte body of the status test through.
        VPLHttp2_SetCaFile(caFile_.c_str());
        VPLHttp2_SetMaxResponseInMemory(0);
    }
    void TearDown() override
    {
        // Puts the process-wide settings back even when the test body left early through an
        // ASSERT, so a cap of 1024 from one test cannot fail the next.
        VPLHttp2_SetCaFile(nullptr);
        VPLHttp2_SetMaxResponseInMemory(0);
    }

    // Runs a delegate connection on the test's run loop to its last event.
    std::shared_ptr<Recorder> load(const fw::URLRequest& request, std::shared_ptr<Recorder> rec = nullptr)
    {
        if (!rec)
            rec = std::make_shared<Recorder>();
        // Without a third argument the connection starts by itself on the calling thread's loop.
        // Tests that pass false call start() themselves, after choosing a loop or a thread.
        auto connection = fw::URLConnection::connectionWithRequest(request, rec);
        // The connection variable stays in scope until the recorder has seen finish or fail. A
        // delegate that expects a cancel without an event must not be run through this helper.
        loop_.drainUntil([&] { return rec->ended(); });
        return rec;
    }

    // Raw pointers, so that creation and destruction happen at the suite's set-up and tear-down
    // and not during static initialisation and exit.
    static zaz::test::TempDir* tmp_;
    static FamilyServices* tls_;
    static std::string caFile_;
    fw::testing::MainLoop loop_;
};

zaz::test::TempDir* URLLoadingTest::tmp_ = nullptr;
FamilyServices* URLLoadingTest::tls_ = nullptr;
std::string URLLoadingTest::caFile_;

TEST_F(URLLoadingTest, SynchronousSendAnswersEveryStatusAndFailsOnlyOnTransferErrors)
{
    FamilyServices server(plain());
    // 100000 bytes in pieces of 4096 make 24 full pieces and one of 1696, so the client has to
    // join many chunks and cope with a short last one.
    Reply chunked = body(200, std::string(100000, 'c'));
    chunked.chunked = true;
    chunked.pieceSize = 4096;
    // The reply stops after 1000 of its 5000 bytes. The client must report a lost connection and
    // hand back no partial body.
    Reply cut = body(200, std::string(5000, 'x'));
    cut.cutAfter = 1000;
    server.Handle("GET", "/ok", [](const Request&) { return body(200, "hello"); });
    server.Handle("GET", "/missing", [](const Request&) { return body(404, "no such thing"); });
    server.Handle("POST", "/made", [](const Request&) { return body(201, ""); });
    server.Handle("GET", "/chunked", [chunked](const Request&) { return chunked; });
    server.Handle("GET", "/cut", [cut](const Request&) { return cut; });
    server.Handle("GET", "/big", [](const Request&) { return body(200, std::string(4096, 'b')); });
    ASSERT_TRUE(server.Start());

    // An error of 0 means that the exchange succeeds with the given status and body; otherwise
    // those two are not looked at. A 404 counts as success, since the server did answer. PATCH
    // fails although the path exists, because the client does not support the method.
    struct Case {
        std::string method, path;
        uint64_t cap;
        int status;
        std::string body;
        int64_t error;
    } cases[] = {
        {"GET", "/ok", 0, 200, "hello", 0},
        {"GET", "/missing", 0, 404, "no such thing", 0},
        {"POST", "/made", 0, 201, "", 0},
        {"GET", "/chunked", 0, 200, std::string(100000, 'c'), 0},
        {"GET", "/cut", 0, 0, "", fw::kURLErrorNetworkConnectionLost},
        {"GET", "/big", 1024, 0, "", fw::kURLErrorDataLengthExceedsMaximum},
        {"PATCH", "/ok", 0, 0, "", fw::kURLErrorUnsupportedURL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Set in every round, so the cap of 1024 that makes the 4096-byte body fail is back at 0
        // for the case after it.
        VPLHttp2_SetMaxResponseInMemory(c.cap);
        fw::URLRequest request = requestFor(server.baseUrl() + c.path);
        request.httpMethod = c.method;
        std::shared_ptr<fw::HTTPURLResponse> response;
        fw::ErrorPtr error;
        std::optional<fw::Data> data = fw::URLConnection::sendSynchronousRequest(request, &response, &error);
        if (c.error != 0) {
            EXPECT_FALSE(data);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), fw::kURLErrorDomain);
            EXPECT_EQ(error->code(), c.error);
            continue;
        }
        ASSERT_TRUE(data) << (error ? error->localizedDescription() : "");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode(), c.status);
        EXPECT_EQ(data->bytes(), c.body);
        // The header is asked for in capitals on purpose: the lookup has to ignore case.
        EXPECT_EQ(response->valueForHTTPHeaderField("CONTENT-TYPE"), "text/plain");
    }
}

// An exchange runs on a worker of the dispatch pool, which may be retiring
// just as the process exits, after OpenSSL's clean-up at exit has forgotten
// every thread's own state. An exchange leaves none of that state on its
// thread: what it left would never be freed, which the leak checker reports
// at the end of the run. The death test's child plays the exit; its request
// goes to this process's server, so that no thread of a server in the child
// uses OpenSSL while it cleans up.
TEST_F(URLLoadingTest, AnExchangeLeavesNoOpenSslStateOnItsThread)
{
    // In this style the child process runs the test binary again from the start instead of going
    // on from a fork. Local variables are therefore built anew in the child, and values from the
    // parent have to travel through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const kUrl = "ZAZ_TEST_PARENT_OK_URL";
    const char* const kCa = "ZAZ_TEST_PARENT_CA_FILE";
    // The child inherits the variables and finds the URL set, so it neither overwrites them with
    // its own server's address nor clears them at the end.
    const bool parent = getenv(kUrl) == nullptr;
    if (parent) {
        setenv(kUrl, (tls_->baseUrl() + "/ok").c_str(), 1);
        setenv(kCa, caFile_.c_str(), 1);
    }
    auto exitWhileTheWorkerEnds = [&] {
        // The child's own set-up has pointed the library at the child's CA file. The server it
        // will talk to is the parent's, so the parent's CA has to replace it before the request.
        VPLHttp2_SetCaFile(getenv(kCa));
        zaz::test::ExitWhileAWorkerEnds([&] {
            fw::ErrorPtr error;
            return fw::URLConnection::sendSynchronousRequest(requestFor(getenv(kUrl)), nullptr, &error).has_value();
        });
    };
    // Exit code 0 is the whole check, and the empty pattern accepts whatever the child prints. The
    // lambda runs in the child alone.
    EXPECT_EXIT(exitWhileTheWorkerEnds(), ::testing::ExitedWithCode(0), "");
    // If the variables stayed, a repeated run in this process would find them set and take itself
    // for the child.
    if (parent) {
        unsetenv(kUrl);
        unsetenv(kCa);
    }
}

TEST_F(URLLoadingTest, RequestsInARowShareAConnectionAndACutOneLeavesIt)
{
    FamilyServices server(plain());
    Reply cut = body(200, std::string(5000, 'x'));
    cut.cutAfter = 1000;
    server.Handle("GET", "/ok", [](const Request&) { return body(200, "hello"); });
    server.Handle("GET", "/cut", [cut](const Request&) { return cut; });
    ASSERT_TRUE(server.Start());
    auto send = [&server](const std::string& path) {
        std::shared_ptr<fw::HTTPURLResponse> response;
        fw::ErrorPtr error;
        return fw::URLConnection::sendSynchronousRequest(requestFor(server.baseUrl() + path), &response, &error)
            .has_value();
    };
    EXPECT_TRUE(send("/ok"));
    EXPECT_TRUE(send("/ok"));
    EXPECT_FALSE(send("/cut"));
    EXPECT_TRUE(send("/ok"));
    const std::vector<Request> requests = server.requests();
    // An ASSERT and not an EXPECT, because the lines below index up to 3.
    ASSERT_EQ(requests.size(), 4u);
    // The client's port identifies the TCP connection. Requests 0, 1 and 2 share one port, so the
    // request for /cut still went out on the reused connection; request 3 has a new port because
    // the cut ended the old one.
    EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
    EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
    EXPECT_NE(requests[3].remotePort, requests[0].remotePort);
}

TEST_F(URLLoadingTest, RefusedPortAndIdleLimitAreTransferErrors)
{
    // A server is started and destroyed just to learn a port on which nothing listens any more, so
    // that connecting to it is refused.
    int port = 0;
    {
        FamilyServices gone(plain());
        ASSERT_TRUE(gone.Start());
        port = gone.port();
    }
    fw::ErrorPtr error;
    EXPECT_FALSE(fw::URLConnection::sendSynchronousRequest(
        requestFor("http://127.0.0.1:" + std::to_string(port) + "/x"), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), fw::kURLErrorCannotConnectToHost);

    FamilyServices server(plain());
    familysvc::Gate gate;
    // The wait applies to every piece, the first included, so no byte of the body is sent while
    // the gate is shut.
    server.Handle("GET", "/held", [gate](const Request&) {
        Reply reply = body(200, "late");
        reply.beforePiece = [gate](size_t) { gate.wait(); };
        return reply;
    });
    ASSERT_TRUE(server.Start());
    // Clears the refusal from the first half; otherwise ASSERT_TRUE(error) below could pass on the
    // old object.
    error.reset();
    EXPECT_FALSE(fw::URLConnection::sendSynchronousRequest(requestFor(server.baseUrl() + "/held", 1), nullptr, &error));
    // Opened once the client has given up after its one second, so that the handler can return and
    // the server can be taken down.
    gate.open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), fw::kURLErrorTimedOut);
}

TEST_F(URLLoadingTest, HeadProbeAgainstASilentListenerEndsAfterItsSubSecondLimit)
{
    // The socket listens but accept is never called. The kernel still completes the TCP handshake
    // from the backlog, so connecting succeeds and the probe then waits for an answer that does
    // not come.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    // bind was given port 0, which makes the kernel pick a free one. getsockname reads back the
    // number that goes into the URL.
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // A limit of 0.3 seconds must keep its fraction: cut down to whole seconds it would be 0.
    fw::URLRequest probe = requestFor("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", 0.3);
    probe.httpMethod = "HEAD";
    fw::ErrorPtr error;
    EXPECT_FALSE(fw::URLConnection::sendSynchronousRequest(probe, nullptr, &error));
    close(fd);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), fw::kURLErrorTimedOut);
}

TEST_F(URLLoadingTest, DelegateEventsArriveInOrderOnTheSchedulingThread)
{
    FamilyServices server(plain());
    // 64 KiB in pieces of 8 KiB are eight pieces, yet the expected log has one "data" entry, since
    // the recorder folds them together.
    Reply pieces = body(200, std::string(64 * 1024, 'p'));
    pieces.pieceSize = 8192;
    server.Handle("GET", "/pieces", [pieces](const Request&) { return pieces; });
    ASSERT_TRUE(server.Start());

    auto rec = std::make_shared<Recorder>();
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        // Created on the new thread, so its events belong to that thread's run loop and not to the
        // test's. The false defers the start to the next line.
        auto connection = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/pieces"), rec, false);
        connection->start();
        fw::RunLoop::currentRunLoop()->run(); // returns once the connection ended
        EXPECT_EQ(connection->cacheAnswer(), false);
    });
    // After the join no callback can be running, which is why received and threads can be read
    // below without the lock.
    thread.join();
    EXPECT_EQ(rec->log(), (std::vector<std::string>{"willSend", "response 200", "data", "cache", "finish"}));
    EXPECT_EQ(rec->received, std::string(64 * 1024, 'p'));
    for (std::thread::id id : rec->threads)
        EXPECT_EQ(id, worker);
}

// Pieces that arrive while the delegate is still busy with an earlier one
// reach it whole, in order, once each, and before the end of the load.
TEST_F(URLLoadingTest, BodyArrivingWhileTheDelegateIsBusyReachesItWholeAndInOrder)
{
    // 64 pieces of 4096 bytes are 256 KiB. With the first one delivered, the other 252 KiB do not
    // fit in one buffer below 128 KiB, so the joining has to stop and start again at least once.
    constexpr size_t kPieces = 64;
    constexpr size_t kPiece = 4096;
    std::string text;
    // Adding the piece number shifts the pattern, so that pieces in the wrong order show up. Piece
    // k begins at letter 21k mod 26: piece 0 with a, piece 1 with v, piece 2 with q. Pieces repeat
    // only when they are 26 apart.
    for (size_t i = 0; i < kPieces * kPiece; i++)
        text += static_cast<char>('a' + (i * 7 + i / kPiece) % 26);
    FamilyServices server(plain());
    familysvc::Gate busy;
    familysvc::Gate allSent;
    Reply pieces = body(200, text);
    pieces.pieceSize = kPiece;
    // The rest of the body goes out only once the delegate holds the first
    // piece, and the delegate holds it until the last one goes out.
    pieces.beforePiece = [busy, allSent](size_t index) {
        // Together with the delegate this forms a handshake. The server sends piece 0 and waits;
        // the delegate opens busy on receiving it and waits in turn; the server sends the rest and
        // opens allSent at index 63, just before the last piece.
        if (index == 1) {
            EXPECT_TRUE(busy.wait());
        }
        if (index + 1 == kPieces)
            allSent.open();
    };
    server.Handle("GET", "/pieces", [pieces](const Request&) { return pieces; });
    ASSERT_TRUE(server.Start());

    class Held : public Recorder {
    public:
        Held(familysvc::Gate busy, familysvc::Gate allSent) : busy_(std::move(busy)), allSent_(std::move(allSent)) {}
        void didReceiveData(fw::URLConnection& c, const fw::Data& data) override
        {
            // Blocks in the first call only. This occupies the loop thread, so the remaining
            // pieces have to queue up behind it, which is the state under test.
            if (calls_++ == 0) {
                busy_.open();
                EXPECT_TRUE(allSent_.wait());
            }
            // Measured for each call before the base class appends the bytes, because the
            // recorder's log does not show how large single deliveries were.
            largest = std::max(largest, data.length());
            Recorder::didReceiveData(c, data);
        }
        size_t largest = 0;

    private:
        familysvc::Gate busy_;
        familysvc::Gate allSent_;
        int calls_ = 0;
    };
    auto rec = std::make_shared<Held>(busy, allSent);
    std::thread thread([&] {
        auto connection = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/pieces"), rec, false);
        connection->start();
        fw::RunLoop::currentRunLoop()->run();
    });
    thread.join();
    EXPECT_EQ(rec->log(), (std::vector<std::string>{"willSend", "response 200", "data", "cache", "finish"}));
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not 256 KiB of text.
    EXPECT_TRUE(rec->received == text) << rec->received.size() << " of " << text.size() << " bytes";
    // The pieces that waited were joined, but only into buffers the
    // allocator keeps and serves again (below its 128 KiB mapping
    // threshold), never into one that grows with what waits.
    EXPECT_LT(rec->largest, size_t(128) << 10);
    // Shows that joining took place at all. If each call carried one piece of 4096 bytes, the
    // upper bound above would hold without proving anything.
    EXPECT_GT(rec->largest, kPiece);
}

TEST_F(URLLoadingTest, RedirectsDropCredentialsOnlyWhenTheOriginChanges)
{
    // Declared before origin, whose /away handler refers to it, so it is destroyed after origin.
    FamilyServices target(plain());
    target.Handle("GET", "/landing", [](const Request&) { return body(200, "landed"); });
    ASSERT_TRUE(target.Start());
    FamilyServices origin(plain());
    origin.Handle("GET", "/away", [&](const Request&) { return familysvc::Redirect(302, target.baseUrl() + "/landing"); });
    origin.Handle("GET", "/near", [](const Request&) { return familysvc::Redirect(301, "/landing"); });
    origin.Handle("GET", "/landing", [](const Request&) { return body(200, "landed"); });
    ASSERT_TRUE(origin.Start());

    // The two servers differ in their port, and that is enough to make another origin. /away
    // crosses to the target and must lose the credentials; /near stays on the same server and must
    // keep them.
    struct Case {
        const char* path;
        FamilyServices* lands;
        bool credentialsKept;
    } cases[] = {{"/away", &target, false}, {"/near", &origin, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fw::URLRequest request = requestFor(origin.baseUrl() + c.path);
        // The setter takes the value first and the field name second.
        request.setValueForHTTPHeaderField("secret-credential", "X-yub-credential");
        request.setValueForHTTPHeaderField("1234", "x-vq-sessionHandle");
        request.setValueForHTTPHeaderField("pw", "X-vql-password");
        request.setValueForHTTPHeaderField("text/plain", "Accept");
        std::shared_ptr<fw::HTTPURLResponse> response;
        std::optional<fw::Data> data = fw::URLConnection::sendSynchronousRequest(request, &response, nullptr);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->bytes(), "landed");
        EXPECT_EQ(response->url().path(), "/landing");
        // The request as the landing server saw it is what counts, after the client has built the
        // second hop. An empty header() result stands for a header that was not sent.
        const Request seen = c.lands->requests().back();
        EXPECT_EQ(seen.path, "/landing");
        // Accept is no credential and has to survive both kinds of redirect. That rules out a
        // client that simply drops every header.
        EXPECT_EQ(seen.header("accept"), "text/plain");
        EXPECT_EQ(!seen.header("x-yub-credential").empty(), c.credentialsKept);
        EXPECT_EQ(!seen.header("x-vq-sessionhandle").empty(), c.credentialsKept);
        EXPECT_EQ(!seen.header("x-vql-password").empty(), c.credentialsKept);
    }
}

TEST_F(URLLoadingTest, DelegateThatRefusesARedirectGetsTheRedirectingResponse)
{
    FamilyServices server(plain());
    server.Handle("GET", "/from", [](const Request&) { return familysvc::Redirect(302, "/to"); });
    server.Handle("GET", "/to", [](const Request&) { return body(200, "never"); });
    ASSERT_TRUE(server.Start());
    auto rec = std::make_shared<Recorder>();
    rec->followRedirects = false;
    load(requestFor(server.baseUrl() + "/from"), rec);
    // Refusing the hop is not an error: the 302 itself becomes the final response and the load
    // finishes. No "data" entry is expected.
    EXPECT_EQ(rec->log(),
              (std::vector<std::string>{"willSend", "redirect 302", "response 302", "cache", "finish"}));
    EXPECT_EQ(rec->response->valueForHTTPHeaderField("location"), "/to");
    for (const Request& r : server.requests())
        EXPECT_NE(r.path, "/to");
}

TEST_F(URLLoadingTest, RedirectLimitsMethodsAndInsecureHops)
{
    FamilyServices server(plain());
    server.HandlePrefix("GET", "/hop/", [](const Request& r) {
        // "/hop/" is five characters long, so "/hop/7" gives 7 and the answer points to "/hop/8".
        // The chain has no end of its own; the client's limit has to stop it.
        const int n = std::stoi(r.path.substr(5));
        return familysvc::Redirect(302, "/hop/" + std::to_string(n + 1));
    });
    server.Handle("POST", "/see-other", [](const Request&) { return familysvc::Redirect(303, "/echo"); });
    server.Handle("POST", "/temporary", [](const Request&) { return familysvc::Redirect(307, "/echo"); });
    // Returns method and body in one string, which shows both effects of a redirect at once. After
    // 303 the POST becomes a GET without a body, "GET:"; after 307 it is repeated unchanged,
    // "POST:form=1".
    auto echo = [](const Request& r) { return body(200, r.method + ":" + r.body); };
    server.Handle("GET", "/echo", echo);
    server.Handle("POST", "/echo", echo);
    ASSERT_TRUE(server.Start());
    tls_->Handle("GET", "/downgrade", [&](const Request&) { return familysvc::Redirect(302, server.baseUrl() + "/echo"); });

    struct Case {
        std::string url, method;
        std::string body;
        int64_t error;
    } cases[] = {
        {server.baseUrl() + "/hop/0", "GET", "", fw::kURLErrorHTTPTooManyRedirects},
        {tls_->baseUrl() + "/downgrade", "GET", "", fw::kURLErrorInsecureRedirect},
        {server.baseUrl() + "/see-other", "POST", "GET:", 0},
        {server.baseUrl() + "/temporary", "POST", "POST:form=1", 0},
    };
    // The hop case has to stay first in the table. The check after the loop reads entry 10 of the
    // server's requests, which is /hop/10 only if the list starts with /hop/0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        fw::URLRequest request = requestFor(c.url);
        request.httpMethod = c.method;
        if (c.method == "POST")
            request.httpBody = fw::Data(std::string("form=1"));
        fw::ErrorPtr error;
        std::optional<fw::Data> data = fw::URLConnection::sendSynchronousRequest(request, nullptr, &error);
        if (c.error != 0) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.error);
        } else {
            ASSERT_TRUE(data);
            EXPECT_EQ(data->bytes(), c.body);
        }
    }
    // Ten hops followed, the eleventh refused.
    EXPECT_EQ(server.requests()[10].path, "/hop/10");
    // A delegate cannot take the connection to plain http either.
    auto rec = load(requestFor(tls_->baseUrl() + "/downgrade"));
    EXPECT_EQ(rec->log().back(), "fail " + std::to_string(fw::kURLErrorInsecureRedirect));
}

TEST_F(URLLoadingTest, ServerTrustIsCheckedAndAFailureCannotBeAccepted)
{
    // A second authority whose certificate is not in the CA file. The leaf it issues is otherwise
    // ordinary, so the unknown issuer is the one thing wrong with it.
    familysvc::TestCertificateAuthority stranger;
    familysvc::CertificateOptions expiredOptions;
    // Offsets in seconds from now. The certificate became valid two days ago and ran out one day
    // ago.
    expiredOptions.notBefore = -48 * 3600;
    expiredOptions.notAfter = -24 * 3600;
    FamilyServices untrusted(FamilyServices::Options(), stranger.issue(familysvc::CertificateOptions()));
    // Issued by the trusted authority, so the chain is good and the date alone must cause the
    // failure.
    FamilyServices expired(FamilyServices::Options(), tls_->authority().issue(expiredOptions));
    for (FamilyServices* s : {&untrusted, &expired}) {
        s->Handle("GET", "/ok", [](const Request&) { return body(200, "secret page"); });
        ASSERT_TRUE(s->Start());
    }
    // Both servers' CA files: the expired leaf's CA is trusted.
    struct Case {
        // Each server is tried once with the blocking call and then with the three delegate
        // answers, and the same code has to come back every time.
        FamilyServices* server;
        int64_t code;
    } cases[] = {{&untrusted, fw::kURLErrorServerCertificateUntrusted},
                 {&expired, fw::kURLErrorServerCertificateHasBadDate}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        fw::ErrorPtr error;
        EXPECT_FALSE(fw::URLConnection::sendSynchronousRequest(requestFor(c.server->baseUrl() + "/ok"), nullptr, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        for (Recorder::Trust answer : {Recorder::Trust::use, Recorder::Trust::cancel, Recorder::Trust::none}) {
            auto rec = std::make_shared<Recorder>();
            rec->trust = answer;
            load(requestFor(c.server->baseUrl() + "/ok"), rec);
            std::vector<std::string> expected{"willSend"};
            // A recorder with Trust::none declines the challenge beforehand, so its log goes
            // straight from willSend to the failure.
            if (answer != Recorder::Trust::none)
                expected.push_back("challenge false");
            expected.push_back("fail " + std::to_string(c.code));
            EXPECT_EQ(rec->log(), expected);
            // The certificate is judged before the exchange, so no part of the page may reach the
            // delegate, not even when it answered with use.
            EXPECT_TRUE(rec->received.empty());
        }
    }

    // The counterpart with a good certificate: the same answer now lets the load run to its end,
    // and the challenge comes before the response.
    auto accepted = std::make_shared<Recorder>();
    accepted->trust = Recorder::Trust::use;
    load(requestFor(tls_->baseUrl() + "/ok"), accepted);
    EXPECT_EQ(accepted->log(),
              (std::vector<std::string>{"willSend", "challenge true", "response 200", "data", "cache", "finish"}));
    EXPECT_EQ(accepted->challenge->protectionSpace().serverTrust->host(), "127.0.0.1");
    EXPECT_NE(accepted->challenge->protectionSpace().serverTrust->leafSubject().find("Orvo Test Services"),
              std::string::npos);

    auto refused = std::make_shared<Recorder>();
    refused->trust = Recorder::Trust::cancel;
    load(requestFor(tls_->baseUrl() + "/ok"), refused);
    // With a good certificate a cancelled challenge reports the cancellation. With a bad one, as
    // in the loop above, the certificate's own error wins over the delegate's cancel.
    EXPECT_EQ(refused->log(), (std::vector<std::string>{"willSend", "challenge true",
                                                        "fail " + std::to_string(fw::kURLErrorCancelled)}));
}

TEST_F(URLLoadingTest, NoDelegateCallStartsAfterCancelReturns)
{
    FamilyServices server(plain());
    // 8 MiB in pieces of 1 KiB are 8192 pieces, long enough for the cancel to fall in the middle
    // of the body.
    Reply stream = body(200, std::string(8 << 20, 's'));
    stream.pieceSize = 1024;
    server.Handle("GET", "/stream", [stream](const Request&) { return stream; });
    ASSERT_TRUE(server.Start());

    // The atomics are shared by the loop thread, which runs the callbacks, and the cancelling
    // thread. A call counts as late only if it begins after cancel() has returned; one already
    // running at that moment is allowed to finish.
    struct Watcher : Recorder {
        std::atomic<bool> cancelReturned{false};
        std::atomic<int> callsAfterCancel{0};
        std::atomic<size_t> bytes{0};
        void didReceiveData(fw::URLConnection& c, const fw::Data& d) override
        {
            if (cancelReturned.load())
                callsAfterCancel++;
            bytes += d.length();
            Recorder::didReceiveData(c, d);
        }
        void didFinishLoading(fw::URLConnection& c) override
        {
            // The end of the load is watched as well as the data, because a finish that was
            // already on its way would break the same promise.
            if (cancelReturned.load())
                callsAfterCancel++;
            Recorder::didFinishLoading(c);
        }
    };
    auto rec = std::make_shared<Watcher>();
    std::shared_ptr<fw::URLConnection> connection;
    std::thread thread([&] {
        connection = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/stream"), rec, false);
        connection->start();
        fw::RunLoop::currentRunLoop()->run();
    });
    std::thread canceller([&] {
        // Some of the body, by bytes: pieces that arrive while the loop is
        // busy reach the delegate joined, so their count says little.
        while (rec->bytes.load() < 20 * 1024)
            std::this_thread::yield();
        while (!connection)
            std::this_thread::yield();
        // Called from a thread other than the one running the loop, which is the hard case: a
        // callback may be in progress or queued at this moment.
        connection->cancel();
        rec->cancelReturned = true;
    });
    canceller.join();
    thread.join(); // the loop ends: the cancelled connection left it
    EXPECT_EQ(rec->callsAfterCancel.load(), 0);
    // A cancel is silent. The delegate hears of neither success nor failure, so the owner must not
    // wait for a last event.
    for (const std::string& e : rec->log())
        EXPECT_TRUE(e != "finish" && e.rfind("fail", 0) != 0) << e;
}

TEST_F(URLLoadingTest, EventsAlreadyQueuedAreDroppedByCancel)
{
    FamilyServices server(plain());
    familysvc::Gate gate;
    serveHalfThenHold(server, gate);
    ASSERT_TRUE(server.Start());
    auto rec = std::make_shared<Recorder>();
    // A loop that runs only when the test says, so the response event stays
    // queued on it.
    auto loop = std::make_shared<fw::RunLoop>();
    auto connection = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/half"), rec, false);
    // Replaces the loop of the creating thread and must come before start(), or the first event
    // would go to the other loop.
    connection->scheduleInRunLoop(loop);
    connection->start();
    // Waits until a block is queued without running it. At this point that is the willSendRequest
    // call.
    ASSERT_TRUE(loop->waitForBlockForTesting(std::chrono::seconds(30)));
    loop->runPendingForTesting(1); // answers willSendRequest, and only that
    ASSERT_EQ(rec->log(), std::vector<std::string>{"willSend"});
    // The second block is the response, which the server has sent with the first piece. It is now
    // known to be queued, so the cancel below meets an event that is waiting for delivery.
    ASSERT_TRUE(loop->waitForBlockForTesting(std::chrono::seconds(30)));
    connection->cancel();
    gate.open();
    // Runs whatever is still queued. The log must not grow beyond willSend, which shows that
    // queued blocks check for the cancel when they run.
    loop->runPendingForTesting();
    EXPECT_EQ(rec->log(), std::vector<std::string>{"willSend"});
}

// A delegate whose loop does not run holds up the transfer after a bounded
// part of the body (it once read the whole body into memory), and gets the
// whole body in order once the loop runs.
TEST_F(URLLoadingTest, ADelegateThatFallsBehindHoldsUpTheTransfer)
{
    // 64 pieces of 1 MiB make a body of 64 MiB, far more than socket buffers and a bounded queue
    // would take up.
    constexpr size_t kPiece = 1 << 20;
    constexpr size_t kPieces = 64;
    FamilyServices server(plain());
    // Held by shared_ptr so that the handler, the reply's callback and the test all refer to one
    // counter.
    auto produced = std::make_shared<std::atomic<size_t>>(0);
    std::string text;
    for (size_t i = 0; i < kPieces; i++)
        text.append(kPiece, char('a' + i % 26));
    server.Handle("GET", "/large", [text, produced](const Request&) {
        Reply reply = body(200, text);
        reply.pieceSize = kPiece;
        // Counts the pieces the server has begun to send: before index 0 it becomes 1. It stops
        // rising when the client no longer reads.
        reply.beforePiece = [produced](size_t index) { produced->store(index + 1); };
        return reply;
    });
    ASSERT_TRUE(server.Start());
    auto rec = std::make_shared<Recorder>();
    auto loop = std::make_shared<fw::RunLoop>();
    auto connection = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/large", 60), rec, false);
    connection->scheduleInRunLoop(loop);
    connection->start();
    ASSERT_TRUE(loop->waitForBlockForTesting(std::chrono::seconds(30)));
    loop->runPendingForTesting(1); // answers willSendRequest, and only that

    // Unread, the whole body would be out in well under this.
    for (int i = 0; i < 200 && produced->load() < kPieces / 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts at most 200 times 10 ms, or two seconds, and ends early if 32 pieces
    // get out. Staying below 32 shows that the transfer was held and not merely slow to start.
    EXPECT_LT(produced->load(), kPieces / 2);

    // Now the loop is run until the load ends. The round limit and the break keep a stalled
    // transfer from hanging the test; the log comparison below then fails and shows how far it
    // got.
    for (int i = 0; i < 60000 && !rec->ended(); i++) {
        if (!loop->waitForBlockForTesting(std::chrono::seconds(30)))
            break;
        loop->runPendingForTesting();
    }
    ASSERT_EQ(rec->log(), (std::vector<std::string>{"willSend", "response 200", "data", "cache", "finish"}));
    EXPECT_TRUE(rec->received == text);
}

TEST_F(URLLoadingTest, ADestroyedRunLoopCancelsItsConnections)
{
    FamilyServices server(plain());
    familysvc::Gate gate;
    serveHalfThenHold(server, gate);
    ASSERT_TRUE(server.Start());

    // Mid-transfer: the loop goes after the response; the delegate is let go
    // with no further event and the transfer ends.
    auto rec = std::make_shared<Recorder>();
    // The test gives up its own reference below, so this pointer expires exactly when the
    // connection lets the delegate go.
    std::weak_ptr<Recorder> weakRec = rec;
    auto loop = std::make_shared<fw::RunLoop>();
    auto connection = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/half"), rec, false);
    rec.reset();
    connection->scheduleInRunLoop(loop);
    connection->start();
    std::vector<std::string> seen;
    // Runs the loop step by step until the first 1024 bytes have arrived. The gate holds the
    // second piece, so the load cannot finish in the meantime.
    while (seen.empty() || seen.back() != "data") {
        ASSERT_TRUE(loop->waitForBlockForTesting(std::chrono::seconds(30)));
        loop->runPendingForTesting();
        seen = weakRec.lock()->log();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"willSend", "response 200", "data"}));
    // Drops the test's reference to the loop. The connection object is still held here, so the
    // release of the delegate has to come from the loop's end and not from the connection's.
    loop.reset();
    // The fixture's loop has no part in this transfer; draining it is a way to wait up to 30
    // seconds for the release.
    EXPECT_TRUE(loop_.drainUntil([&] { return weakRec.expired(); }, std::chrono::seconds(30)));
    gate.open();

    // A thread that starts a connection and ends without running its loop:
    // nothing is delivered, nothing is sent, the delegate is let go.
    auto idle = std::make_shared<Recorder>();
    std::weak_ptr<Recorder> weakIdle = idle;
    std::shared_ptr<fw::URLConnection> orphan;
    std::thread([&] {
        // Starts at once on the new thread's own loop, which is never run and goes away with the
        // thread. orphan outlives the thread, so again the connection's destruction is not what
        // frees the delegate.
        orphan = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/half"), idle);
        idle.reset();
    }).join();
    EXPECT_TRUE(loop_.drainUntil([&] { return weakIdle.expired(); }, std::chrono::seconds(30)));
    // The one request counted is from the first half. The orphan's would have made it two: no
    // request goes out before willSendRequest has been answered on the loop.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(URLLoadingTest, ConnectionKeepsItsDelegateUntilTheLastEvent)
{
    FamilyServices server(plain());
    familysvc::Gate gate;
    server.Handle("GET", "/slow", [gate](const Request&) {
        Reply reply = body(200, "done");
        reply.beforePiece = [gate](size_t) { gate.wait(); };
        return reply;
    });
    ASSERT_TRUE(server.Start());
    auto rec = std::make_shared<Recorder>();
    std::weak_ptr<Recorder> weak = rec;
    auto connection = fw::URLConnection::connectionWithRequest(requestFor(server.baseUrl() + "/slow"), rec);
    // From here on the connection is the delegate's owner. Callers may pass in a delegate and
    // forget it.
    rec.reset();
    // Once the server has counted the request, the load is under way and held at the gate, so the
    // check that follows looks at a connection in mid-transfer.
    loop_.drainUntil([&] { return server.requestCount() == 1; });
    EXPECT_FALSE(weak.expired());
    gate.open();
    // connection is still set while this waits, so the delegate must be let go after the last
    // event and not when the connection is destroyed. The reset comes afterwards for that reason.
    loop_.drainUntil([&] { return weak.expired(); });
    connection.reset();
}

TEST_F(URLLoadingTest, BodyUploadReportsProgressToItsWholeLength)
{
    FamilyServices::Options options = plain();
    options.loggedBodyLimit = 0;
    FamilyServices server(options);
    // The answer is the size the server received, 5242880 for 5 MiB, which checks the upload from
    // the far end as well as by the client's own progress figures.
    server.Handle("PUT", "/file", [](const Request& r) { return body(200, std::to_string(r.body.size())); });
    ASSERT_TRUE(server.Start());
    fw::URLRequest request = requestFor(server.baseUrl() + "/file");
    request.httpMethod = "PUT";
    request.httpBody = fw::Data(std::string(5 << 20, 'u'));
    auto rec = load(request);
    EXPECT_EQ(rec->log().back(), "finish");
    EXPECT_EQ(rec->received, std::to_string(5 << 20));
    EXPECT_EQ(rec->sentTotal, 5 << 20);
    EXPECT_EQ(rec->sentExpected, 5 << 20);
}

TEST_F(URLLoadingTest, LogShowsMethodAndURLWithCredentialValuesMaskedAndNoBody)
{
    FamilyServices server(plain());
    server.Handle("POST", "/x", [](const Request&) { return body(200, "ok"); });
    ASSERT_TRUE(server.Start());
    // One parameter whose value must be masked and one that must stay readable, so the test
    // notices a log that hides too little as well as one that hides too much.
    fw::URLRequest request = requestFor(server.baseUrl() + "/x?serviceTicket=abc&user=1");
    request.httpMethod = "POST";
    request.httpBody = fw::Data(std::string("name=alice&password=hunter2"));
    std::string withUser = server.baseUrl();
    withUser.insert(withUser.find("//") + 2, "bob:topsecret@");
    std::string log;
    {
        StandardOutputCapture capture(tmp_->file("log.txt"));
        EXPECT_TRUE(fw::URLConnection::sendSynchronousRequest(request, nullptr, nullptr));
        // A password in the authority is masked too (the request itself fails).
        fw::URLConnection::sendSynchronousRequest(requestFor(withUser + "/none?key=k1"), nullptr, nullptr);
        // Read while the capture is still in place, and copied into a string declared outside the
        // block, so the checks print to the real output.
        log = capture.text();
    }
    const size_t post = log.find("HTTP POST " + server.baseUrl() + "/x?serviceTicket=*&user=1");
    ASSERT_NE(post, std::string::npos) << log;
    // An information line: the log writes it with its next batch, not at once.
    const std::string postLine = log.substr(log.rfind('\n', post) + 1, log.find('\n', post) - log.rfind('\n', post));
    // postLine runs from the character after the previous newline to the line's own newline. If
    // the line is the first in the log, rfind gives npos; npos + 1 wraps to 0 and the length still
    // comes out right.
    EXPECT_NE(postLine.find(" INFO "), std::string::npos) << postLine;
    EXPECT_NE(log.find("HTTP GET http://*@127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("key=*"), std::string::npos) << log;
    // One value from each place a secret can hide: the query, the authority part of the URL and
    // the request body.
    for (const char* secret : {"abc", "topsecret", "hunter2"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
