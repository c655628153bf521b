// The forwarders and local file replies in memory: requests relayed through
// the in-process tunnel, the HTTP forwarder against the family-services
// stand-in over HTTPS, files answered with ranges, and the check every local
// path passes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HttpSocketStream.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "family_services.h"
#include "session_token.h"
#include "storage_services.h"
#include "http_service.h"
#include "http_svc.h"
#include "http_dispatched.h"
#include "test_support.h"
#include "tunnel_fake.h"
#include "vpl_error.h"
#include "vplhttp2.h"

namespace {

using http_test::Answer;
using http_test::Request;
using End = tunnel_fake::Answer::End;

// One request through a function of the service, in memory.
struct Exchange {
    int rv = 0;
    std::string wire;
    Answer answer;
    bool parsed = false;
};

template <class F>
Exchange RunExchange(const std::string& request, F&& call, bool head = false)
{
    InStringStream in(request);
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    hs.SetUserId(42);
    Exchange e;
    e.rv = call(&hs);
    e.wire = out.GetOutput();
    e.parsed = http_test::ParseAnswer(e.wire, e.answer, nullptr, head);
    return e;
}

// The same over a connected socket pair, as a client's connection is served
// (the socket lets the reply send from a file itself). The reply must fit in
// the pair's buffer: nobody reads it before the call returns.
template <class F>
Exchange RunSocketExchange(const std::string& request, F&& call)
{
    Exchange e;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 ||
        send(fds[1], request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
        ADD_FAILURE() << "no socket pair";
        return e;
    }
    {
        SocketStream ss(fds[0]);
        HttpSocketStream hs(&ss);
        hs.SetUserId(42);
        e.rv = call(&hs);
    }
    close(fds[0]);
    char buf[4096];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof(buf), 0)) > 0) {
        e.wire.append(buf, (size_t)n);
    }
    close(fds[1]);
    e.parsed = http_test::ParseAnswer(e.wire, e.answer, nullptr, false);
    return e;
}

bool HasHeader(const std::string& text, const std::string& name)
{
    return strcasestr(text.c_str(), (name + ":").c_str()) != nullptr;
}

class TunnelForwardTest : public ::testing::Test {
protected:
    void SetUp() override { tunnel_fake::Reset(); }
    void TearDown() override { tunnel_fake::Reset(); }

    static Exchange Forward(const std::string& request, bool head = false)
    {
        return RunExchange(
            request,
            [](HttpStream* hs) {
                hs->SetDeviceId(0x77);
                return ForwardToServerCcd(hs);
            },
            head);
    }
};

TEST_F(TunnelForwardTest, RelaysTheOtherEngineAnswerAndEndsWhenItIsComplete)
{
    // Reads after the answer time out: an adapter that waited for more
    // would end with that failure instead of 0.
    struct Case {
        const char* name;
        std::string method;
        std::string bytes;
        size_t pieceSize;
        End end;
        int status;
        std::string body;
        bool ok; // the connection may go on
    };
    const Case cases[] = {
        {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, End::Timeout, 200, "hello", true},
        {"length, header in pieces", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 3, End::Timeout, 200,
         "hello", true},
        {"length 0", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, End::Timeout, 200, "", true},
        {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 0, End::Timeout, 200, "", true},
        {"204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 0, End::Timeout, 204, "", true},
        {"until the close", "GET", "HTTP/1.1 200 OK\r\n\r\nno length", 4, End::Close, 200, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tunnel_fake::Reset();
        tunnel_fake::Answer a;
        a.bytes = c.bytes;
        a.pieceSize = c.pieceSize;
        a.end = c.end;
        tunnel_fake::ScriptAnswer(a);
        Exchange e = Forward(Request(c.method, "/rf/x"), c.method == "HEAD");
        ASSERT_TRUE(e.parsed) << e.wire;
        EXPECT_EQ(c.status, e.answer.status);
        EXPECT_EQ(c.body, e.answer.body);
        if (c.ok) {
            EXPECT_EQ(0, e.rv);
        } else {
            // The client learns the end from the closed connection.
            EXPECT_LT(e.rv, 0);
            EXPECT_EQ("no length", e.wire.substr(e.wire.find("\r\n\r\n") + 4));
        }
        ASSERT_EQ(1u, tunnel_fake::Tunnels().size());
        EXPECT_TRUE(tunnel_fake::Tunnels()[0].closed);
    }
}

TEST_F(TunnelForwardTest, AnAnswerCutShortFailsAndGets500OnlyWhenNothingWentOut)
{
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string bodySent;
    };
    const Case cases[] = {
        {"inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", 200, "hel"},
        {"inside the header", "HTTP/1.1 200 OK\r\nContent-Le", 500, ""},
        {"before anything", "", 500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tunnel_fake::Reset();
        tunnel_fake::Answer a;
        a.bytes = c.bytes;
        tunnel_fake::ScriptAnswer(a);
        Exchange e = Forward(Request("GET", "/rf/x"));
        EXPECT_EQ(CCD_ERROR_TS_ABORTED, e.rv);
        size_t end = e.wire.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, end) << e.wire;
        EXPECT_EQ(c.status, atoi(e.wire.c_str() + 9));
        EXPECT_EQ(c.bodySent, e.wire.substr(end + 4));
    }
}

TEST_F(TunnelForwardTest, TheRequestReachesTheTunnelWithoutCredentials)
{
    tunnel_fake::Answer a;
    a.bytes = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok";
    tunnel_fake::ScriptAnswer(a);
    Exchange e = Forward(Request("POST", "/mm/a/b?x=1",
                                 "X-zaz-local: 00ff\r\nx-yub-credential: yub\r\nX-vq-serviceTicket: dGlj\r\n"
                                 "X-VQ-SESSIONHANDLE: 7\r\nX-vq-userId: 42\r\nAccept: */*\r\n",
                                 "payload"));
    EXPECT_EQ(0, e.rv);
    EXPECT_EQ(201, e.answer.status);
    EXPECT_EQ("ok", e.answer.body);

    std::vector<tunnel_fake::Opened> tunnels = tunnel_fake::Tunnels();
    ASSERT_EQ(1u, tunnels.size());
    const TsOpenParams& p = tunnels[0].params;
    EXPECT_EQ(42u, p.userId);
    EXPECT_EQ(0x77u, p.deviceId);
    EXPECT_EQ(0u, p.instanceId);
    EXPECT_EQ("mm", p.serviceName);
    EXPECT_EQ(1u, p.ownerMask);
    const std::string& sent = tunnels[0].written;
    EXPECT_EQ(0u, sent.find("POST /mm/a/b?x=1 HTTP/1.1\r\n")) << sent;
    EXPECT_EQ(sent.size() - 11, sent.find("\r\n\r\npayload")) << sent;
    for (const char* name : {"X-zaz-local", "X-yub-credential", "X-vq-serviceTicket", "X-vq-sessionHandle"}) {
        EXPECT_FALSE(HasHeader(sent, name)) << name;
    }
    EXPECT_TRUE(HasHeader(sent, "X-vq-userId"));
    EXPECT_TRUE(HasHeader(sent, "Accept"));
}

TEST_F(TunnelForwardTest, ATunnelThatCannotOpenIsAnswered500)
{
    tunnel_fake::Answer a;
    a.openResult = CCD_ERROR_TS_NOT_AUTHORIZED;
    tunnel_fake::ScriptAnswer(a);
    Exchange e = Forward(Request("GET", "/rf/x"));
    EXPECT_EQ(0, e.rv);
    EXPECT_EQ(500, e.answer.status);
}

TEST_F(TunnelForwardTest, CmdNamesItsDeviceInSixteenHexDigits)
{
    struct Case {
        std::string uri;
        uint64_t device; // 0: answered 400, no tunnel
    };
    const Case cases[] = {
        {"/cmd/0123456789ABCDEF/x", 0x0123456789abcdefULL},
        {"/cmd/0123456789abcdef/x", 0x0123456789abcdefULL},
        {"/cmd/123/x", 0},
        {"/cmd/0123456789abcdeg/x", 0},
        {"/cmd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        tunnel_fake::Reset();
        tunnel_fake::Answer a;
        a.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        tunnel_fake::ScriptAnswer(a);
        Answer answer =
            http_test::Dispatched(Request("GET", c.uri, "X-vq-serviceTicket: dGlj\r\nX-vq-sessionHandle: 7\r\n"));
        std::vector<tunnel_fake::Opened> tunnels = tunnel_fake::Tunnels();
        if (c.device == 0) {
            EXPECT_EQ(400, answer.status);
            EXPECT_TRUE(tunnels.empty());
            continue;
        }
        EXPECT_EQ(200, answer.status);
        ASSERT_EQ(1u, tunnels.size());
        EXPECT_EQ(c.device, tunnels[0].params.deviceId);
        EXPECT_EQ("cmd", tunnels[0].params.serviceName);
        EXPECT_FALSE(HasHeader(tunnels[0].written, "X-vq-serviceTicket"));
        EXPECT_FALSE(HasHeader(tunnels[0].written, "X-vq-sessionHandle"));
    }
}

TEST(UriForLog, TheKeyOfARemoteExecutionIsMasked)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/rexe/execute/123/app/s3cret/1", "/rexe/execute/123/app/*/1"},
        {"/rexe/execute/123/app/s3cret?v=1", "/rexe/execute/123/app/*?v=1"},
        {"/rexe/execute/123", "/rexe/execute/123"},
        {"/rf/a/b/c/d/e", "/rf/a/b/c/d/e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, HttpSvc_UriForLog(c.first));
    }
}

// ---- local files ------------------------------------------------------------

class LocalFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedRoots_ = ccdConfig.localFileRoots;
        home_ = dir_.path() + "/home";
        ASSERT_EQ(0, mkdir(home_.c_str(), 0700));
        SetRoots(home_);
        // The engine's own folders, inside the roots a client may name.
        CCDStorage_Init((home_ + "/app").c_str());
        std::filesystem::create_directories(home_ + "/app/cc");
        std::filesystem::create_directories(home_ + "/app/conf");
    }

    void TearDown() override { SetRoots(savedRoots_); }

    static void SetRoots(const std::string& roots)
    {
        snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", roots.c_str());
    }

    Exchange Serve(const std::string& path, const std::string& range = "", bool overSocket = false)
    {
        std::string headers = range.empty() ? "" : "Range: " + range + "\r\n";
        auto reply = [&](HttpStream* hs) {
            return utilForwardLocalFile(hs, path, HttpSvc_FileOrigin::Client, "", 1, "image/jpeg");
        };
        const std::string request = Request("GET", "/mm/x", headers);
        return overSocket ? RunSocketExchange(request, reply) : RunExchange(request, reply);
    }

    zaz::test::TempDir dir_;
    std::string home_;
    std::string savedRoots_;
};

TEST_F(LocalFileTest, AFileIsAnsweredWithTheOneRangeAsked)
{
    const std::string file = home_ + "/ten.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(file, "0123456789"));
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange; // empty: none
    };
    const Case cases[] = {
        {"", 200, "0123456789", ""},
        {"bytes=0-", 200, "0123456789", ""},
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=20-", 416, "", "bytes */10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=5-3", 200, "0123456789", ""},
        {"abc", 416, "", "bytes */10"},
        // Units in any case, blanks around a list's commas; the first range
        // of a list is the one answered. A unit other than bytes is no Range.
        {"Bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"BYTES=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=2-5, 7-9", 206, "2345", "bytes 2-5/10"},
        {"bytes=2-5 ,7-9", 206, "2345", "bytes 2-5/10"},
        {"bytes=2 -5", 416, "", "bytes */10"},
        {"items=0-5", 200, "0123456789", ""},
    };
    // In memory the bytes are read and written; over a socket they go from
    // the file itself, and the client sees exactly the same reply.
    for (bool overSocket : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.range + (overSocket ? " over a socket" : " in memory"));
            Exchange e = Serve(file, c.range, overSocket);
            ASSERT_TRUE(e.parsed) << e.wire;
            EXPECT_EQ(0, e.rv);
            EXPECT_EQ(c.status, e.answer.status);
            EXPECT_EQ(c.body, e.answer.body);
            EXPECT_EQ(std::to_string(c.body.size()), e.answer.headers["Content-Length"]);
            EXPECT_EQ(c.contentRange, e.answer.headers["Content-Range"]);
            EXPECT_EQ(c.status == 416 ? "" : "image/jpeg", e.answer.headers["Content-Type"]);
            EXPECT_EQ(e.wire, Serve(file, c.range, !overSocket).wire);
        }
    }

    const std::string empty = home_ + "/empty.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(empty, ""));
    Exchange whole = Serve(empty);
    EXPECT_EQ(200, whole.answer.status);
    EXPECT_EQ("0", whole.answer.headers["Content-Length"]);
    Exchange ranged = Serve(empty, "bytes=0-");
    EXPECT_EQ(0, ranged.rv);
    EXPECT_EQ(416, ranged.answer.status);
    EXPECT_EQ("bytes */0", ranged.answer.headers["Content-Range"]);
}

// A client's output that cuts the file down once the reply has begun.
class ShrinkingOutput : public OutStream {
public:
    explicit ShrinkingOutput(std::string path) : path_(std::move(path)) {}
    ssize_t Write(const char* buf, size_t len) override
    {
        if (!cut_) {
            cut_ = true;
            EXPECT_EQ(0, truncate(path_.c_str(), 70000));
        }
        written_.append(buf, len);
        return (ssize_t)len;
    }
    void StopIo() override {}
    bool IsIoStopped() override { return false; }
    const std::string& written() const { return written_; }

private:
    std::string path_;
    bool cut_ = false;
    std::string written_;
};

TEST_F(LocalFileTest, AFileThatShrinksDuringTheReplyEndsItWithAFailure)
{
    const std::string file = home_ + "/big.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(file, std::string(200000, 'x')));
    InStringStream in(Request("GET", "/mm/x"));
    ShrinkingOutput out(file);
    HttpStringStream hs(&in, &out);
    EXPECT_EQ(VPL_ERR_IO, utilForwardLocalFile(&hs, file, HttpSvc_FileOrigin::Client, "", 0, ""));
    EXPECT_EQ(70000u, hs.GetBytesOut());

    // Over a socket the file's own bytes go, up to where it ends now: the
    // reply is cut there, never padded or reported whole.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    uint64_t sent = 0;
    Exchange e = RunSocketExchange(Request("GET", "/mm/x"), [&](HttpStream* socketHs) {
        const int rv = HttpSvc_SendLocalFile(socketHs, fd, 200000, file, false, "");
        sent = socketHs->GetBytesOut();
        return rv;
    });
    EXPECT_EQ(VPL_ERR_IO, e.rv);
    EXPECT_EQ(70000u, sent);
    const size_t bodyAt = e.wire.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyAt);
    EXPECT_EQ(std::string(70000, 'x'), e.wire.substr(bodyAt + 4));
    EXPECT_NE(std::string::npos, e.wire.find("Content-Length: 200000\r\n"));
}

TEST_F(LocalFileTest, OnlyARegularFileInsideAnAllowedRootOpens)
{
    const std::string outside = dir_.path() + "/outside.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(outside, "secret"));
    ASSERT_TRUE(zaz::test::WriteFile(home_ + "/in.jpg", "photo"));
    ASSERT_TRUE(zaz::test::WriteFile(home_ + "/..in.jpg", "photo"));
    ASSERT_EQ(0, mkdir((home_ + "/sub").c_str(), 0700));
    ASSERT_EQ(0, symlink(outside.c_str(), (home_ + "/link.jpg").c_str()));
    ASSERT_TRUE(zaz::test::WriteFile(home_ + "/app/cc/iotk", "credential"));
    ASSERT_TRUE(zaz::test::WriteFile(home_ + "/app/conf/ccd.conf", "x = 1"));
    ASSERT_EQ(0, mkfifo((home_ + "/fifo.jpg").c_str(), 0600));
    struct Case {
        std::string path;
        int result;
    };
    const Case cases[] = {
        {home_ + "/in.jpg", 0},
        {home_ + "/link.jpg", CCD_ERROR_PARAMETER},
        {home_ + "/sub/../in.jpg", CCD_ERROR_PARAMETER},
        {home_ + "/sub/..", CCD_ERROR_PARAMETER},
        {home_ + "/..in.jpg", 0},
        {home_ + "/app/cc/iotk", CCD_ERROR_PARAMETER},
        {home_ + "/app/conf/ccd.conf", CCD_ERROR_PARAMETER},
        {home_ + "/sub", CCD_ERROR_PARAMETER},
        {home_ + "/fifo.jpg", CCD_ERROR_PARAMETER},
        {home_ + "/in.jpg\n", CCD_ERROR_PARAMETER},
        {home_ + "/in.jpg" + std::string("\0x", 2), CCD_ERROR_PARAMETER},
        {"in.jpg", CCD_ERROR_PARAMETER},
        {home_ + "/missing.jpg", CCD_ERROR_NOT_FOUND},
        {outside, CCD_ERROR_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int fd = -1;
        uint64_t size = 0;
        EXPECT_EQ(c.result, HttpSvc_OpenLocalFile(c.path, HttpSvc_FileOrigin::Client, "", fd, size));
        if (c.result == 0) {
            EXPECT_EQ(5u, size);
            close(fd);
        }
    }
    // Files the engine wrote come from the folder the caller names, however
    // the folder is written, and from nowhere else.
    ASSERT_EQ(0, symlink((home_ + "/app/cc").c_str(), (home_ + "/cclink").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (home_ + "/app/cc/out.jpg").c_str()));
    ASSERT_EQ(0, mkfifo((home_ + "/app/cc/fifo.jpg").c_str(), 0600));
    struct EngineCase {
        std::string path;
        std::string folder;
        int result;
    };
    const EngineCase engineCases[] = {
        {home_ + "/app/cc/iotk", home_ + "/app/cc", 0},
        {home_ + "/app/cc/iotk", home_ + "/app/cc/", 0},
        {home_ + "/app/cc/iotk", home_ + "/cclink", 0},
        {home_ + "/cclink/iotk", home_ + "/app/cc", 0},
        {home_ + "/app/cc/iotk", home_ + "/app/conf/../cc", 0},
        {home_ + "/app/cc/iotk", home_ + "/app//cc", 0},
        {home_ + "/cclink/iotk", home_ + "/cclink", 0},
        {home_ + "/app/cc/./iotk", home_ + "/app/cc", 0},
        {home_ + "/app/cc/missing.jpg", home_ + "/app/cc", CCD_ERROR_NOT_FOUND},
        {home_ + "/app/cc/fifo.jpg", home_ + "/app/cc", CCD_ERROR_PARAMETER},
        {home_ + "/in.jpg", home_ + "/app/cc", CCD_ERROR_PARAMETER},
        {home_ + "/app/cc/out.jpg", home_ + "/app/cc", CCD_ERROR_PARAMETER},
        {home_ + "/app/conf/ccd.conf", home_ + "/app/c", CCD_ERROR_PARAMETER},
        {home_ + "/app/cc/iotk", home_ + "/missing", CCD_ERROR_PARAMETER},
    };
    for (const EngineCase& c : engineCases) {
        SCOPED_TRACE(c.path + " in " + c.folder);
        int fd = -1;
        uint64_t size = 0;
        EXPECT_EQ(c.result, HttpSvc_OpenLocalFile(c.path, HttpSvc_FileOrigin::Engine, c.folder, fd, size));
        if (c.result == 0) {
            EXPECT_EQ(10u, size);
            close(fd);
        }
    }
    int fd = -1;
    uint64_t size = 0;
    // A root of the setting that is a plain string prefix of the path is no
    // root of it.
    SetRoots(home_ + "/su");
    EXPECT_EQ(CCD_ERROR_PARAMETER,
              HttpSvc_OpenLocalFile(home_ + "/sub/../in.jpg", HttpSvc_FileOrigin::Client, "", fd, size));
}

// However the setting writes a root and the engine its own folder (through a
// link, with "." or ".." components, doubled or final separators), a file
// inside the root opens, and the engine's credentials and configuration do
// not, named through the link or not.
TEST_F(LocalFileTest, RootsAndEngineFoldersWrittenAnyWayKeepTheirMeaning)
{
    ASSERT_TRUE(zaz::test::WriteFile(home_ + "/in.jpg", "photo"));
    ASSERT_TRUE(zaz::test::WriteFile(home_ + "/app/cc/iotk", "credential"));
    ASSERT_TRUE(zaz::test::WriteFile(home_ + "/app/conf/ccd.conf", "x = 1"));
    const std::string link = dir_.path() + "/homelink";
    ASSERT_EQ(0, symlink(home_.c_str(), link.c_str()));
    struct Case {
        std::string roots;
        std::string app;
    };
    const Case cases[] = {
        {home_, home_ + "/app"},
        {home_, link + "/app"},
        {link, home_ + "/app"},
        {link, link + "/app"},
        {home_ + "/", home_ + "/app/"},
        {dir_.path() + "/./home", dir_.path() + "/./home/app"},
        {dir_.path() + "//home", dir_.path() + "//home//app"},
        {home_ + "/app/..", home_ + "/app/conf/../../app"},
        {dir_.path() + "/missing:" + home_, home_ + "/app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roots + " with the engine in " + c.app);
        SetRoots(c.roots);
        CCDStorage_Init(c.app.c_str());
        const struct {
            std::string path;
            int result;
        } opens[] = {
            {home_ + "/in.jpg", 0},
            {link + "/in.jpg", 0},
            {home_ + "/app/cc/iotk", CCD_ERROR_PARAMETER},
            {link + "/app/cc/iotk", CCD_ERROR_PARAMETER},
            {home_ + "/app/conf/ccd.conf", CCD_ERROR_PARAMETER},
            {link + "/app/conf/ccd.conf", CCD_ERROR_PARAMETER},
        };
        for (const auto& o : opens) {
            SCOPED_TRACE(o.path);
            int fd = -1;
            uint64_t size = 0;
            EXPECT_EQ(o.result, HttpSvc_OpenLocalFile(o.path, HttpSvc_FileOrigin::Client, "", fd, size));
            if (o.result == 0) {
                close(fd);
            }
        }
    }
}

// The engine's folders are the ones their names lead to at each open: a
// folder moved away, replaced by a link or removed between two requests
// changes which files a client may read from the next request on.
TEST_F(LocalFileTest, EngineFoldersAreTakenAsTheyAreAtEachOpen)
{
    const std::string photos = home_ + "/photos";
    const std::string app = home_ + "/app";
    ASSERT_EQ(0, mkdir(photos.c_str(), 0700));
    ASSERT_TRUE(zaz::test::WriteFile(photos + "/p.jpg", "photo"));
    ASSERT_TRUE(zaz::test::WriteFile(app + "/cc/iotk", "credential"));
    ASSERT_TRUE(zaz::test::WriteFile(app + "/conf/ccd.conf", "x = 1"));
    auto moveTo = [](const std::string& from, const std::string& to) {
        ASSERT_EQ(0, rename(from.c_str(), to.c_str())) << from;
    };
    auto linkTo = [](const std::string& target, const std::string& at) {
        ASSERT_EQ(0, symlink(target.c_str(), at.c_str())) << at;
    };
    struct Step {
        const char* change;
        std::function<void()> apply;
        std::vector<std::pair<std::string, int>> opens;
    };
    const Step steps[] = {
        {"as set up", [] {}, {{photos + "/p.jpg", 0}, {app + "/cc/iotk", CCD_ERROR_PARAMETER}}},
        {"the storage root moved away and a link to the photos in its place",
         [&] {
             moveTo(app + "/cc", app + "/old");
             linkTo(photos, app + "/cc");
         },
         {{photos + "/p.jpg", CCD_ERROR_PARAMETER}, {app + "/old/iotk", 0}}},
        {"the link removed",
         [&] { ASSERT_EQ(0, unlink((app + "/cc").c_str())); },
         {{photos + "/p.jpg", 0}, {app + "/old/iotk", 0}}},
        {"the storage root back",
         [&] { moveTo(app + "/old", app + "/cc"); },
         {{photos + "/p.jpg", 0}, {app + "/cc/iotk", CCD_ERROR_PARAMETER}}},
        {"the folder above both moved and a link to it in its place",
         [&] {
             moveTo(app, home_ + "/moved");
             linkTo(home_ + "/moved", app);
         },
         {{home_ + "/moved/cc/iotk", CCD_ERROR_PARAMETER},
          {home_ + "/moved/conf/ccd.conf", CCD_ERROR_PARAMETER},
          {photos + "/p.jpg", 0}}},
        {"the link pointed at the photos instead",
         [&] {
             ASSERT_EQ(0, unlink(app.c_str()));
             ASSERT_EQ(0, mkdir(app.c_str(), 0700));
             linkTo(photos, app + "/conf");
         },
         {{photos + "/p.jpg", CCD_ERROR_PARAMETER}, {home_ + "/moved/cc/iotk", 0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        for (const auto& [path, result] : step.opens) {
            SCOPED_TRACE(path);
            int fd = -1;
            uint64_t size = 0;
            EXPECT_EQ(result, HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Client, "", fd, size));
            if (result == 0) {
                close(fd);
            }
        }
    }
}

TEST(MimeType, ExtensionsMatchInAnyCaseAndUnknownOnesAreSaid)
{
    EXPECT_EQ("image/jpeg", HttpSvc_Helper_GetMimeType("jpg"));
    EXPECT_EQ("image/jpeg", HttpSvc_Helper_GetMimeType("JPG"));
    EXPECT_EQ("image/unknown", HttpSvc_Helper_GetMimeType("xyz"));
}

// ---- the HTTP forwarder -------------------------------------------------------

class HttpForwardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new zaz::test::TempDir();
        server_ = new familysvc::FamilyServices();
        storage_ = new familysvc::StorageServices(*server_);
        ASSERT_TRUE(server_->authority().writeCaFile(dir_->file("ca.pem")));
        // A server that echoes a posted body.
        server_->HandlePrefix("POST", "/echo/", [](const familysvc::Request& r) {
            familysvc::Reply reply;
            reply.body = "got " + r.body;
            return reply;
        });
        ASSERT_TRUE(server_->Start());
        VPLHttp2_SetCaFile(dir_->file("ca.pem").c_str());
    }

    static void TearDownTestSuite()
    {
        VPLHttp2_SetCaFile(nullptr);
        server_->Stop();
        delete storage_;
        delete server_;
        delete dir_;
    }

    // The session headers the storage accepts.
    static std::string Session()
    {
        const familysvc::StorageSession& s = storage_->session();
        return "X-vq-userId: " + std::to_string(s.userId) +
               "\r\nX-vq-sessionHandle: " + std::to_string(s.sessionHandle) +
               "\r\nX-vq-serviceTicket: " + familysvc::Base64(s.serviceTicket) + "\r\n";
    }

    static Exchange Forward(const std::string& method, const std::string& path, const std::string& headers = "",
                            const std::string& body = "", int port = 0)
    {
        const std::string url = "https://127.0.0.1:" + std::to_string(port ? port : server_->port()) + path;
        return RunExchange(Request(method, "/ds" + path, headers, body), [&](HttpStream* hs) {
            hs->SetUri(url);
            return HttpSvc_ForwardToHttp(hs);
        });
    }

    static zaz::test::TempDir* dir_;
    static familysvc::FamilyServices* server_;
    static familysvc::StorageServices* storage_;
};

zaz::test::TempDir* HttpForwardTest::dir_;
familysvc::FamilyServices* HttpForwardTest::server_;
familysvc::StorageServices* HttpForwardTest::storage_;

TEST_F(HttpForwardTest, RelaysTheServerAnswerAndOnlyTheHeadersItShould)
{
    const std::string changes = "/vcs/datasetchanges/" + std::to_string(familysvc::StorageServices::kDatasetId);
    Exchange plain = Forward("GET", changes + "?changeSince=0&max=10", Session() + "X-zaz-local: 00ff\r\n");
    EXPECT_EQ(0, plain.rv);
    ASSERT_TRUE(plain.parsed) << plain.wire;
    EXPECT_EQ(200, plain.answer.status);
    EXPECT_NE(std::string::npos, plain.answer.body.find("\"changeList\"")) << plain.answer.body;
    familysvc::Request seen = server_->requests().back();
    EXPECT_EQ(changes + "?changeSince=0&max=10", seen.target);
    EXPECT_EQ(std::to_string(storage_->session().userId), seen.header("X-vq-userId"));
    EXPECT_EQ("", seen.header("X-zaz-local"));

    familysvc::Reply chunked;
    chunked.body = std::string(3000, 'a') + "end";
    chunked.contentType = "application/json";
    chunked.chunked = true;
    chunked.pieceSize = 1000;
    storage_->ScriptNext(chunked);
    Exchange relayed = Forward("GET", changes, Session() + "Range: bytes=0-\r\n");
    EXPECT_EQ(0, relayed.rv);
    ASSERT_TRUE(relayed.parsed) << relayed.wire;
    EXPECT_EQ(200, relayed.answer.status);
    EXPECT_EQ("chunked", relayed.answer.headers["Transfer-Encoding"]);
    EXPECT_EQ(chunked.body, relayed.answer.body);
    EXPECT_EQ("application/json", relayed.answer.headers["Content-Type"]);
    EXPECT_EQ("bytes=0-", server_->requests().back().header("Range"));

    // A relayed part of a file keeps the range it names (the stand-in's
    // server would cut a scripted body itself for a Range it is sent).
    familysvc::Reply part;
    part.status = 206;
    part.body = "2345";
    part.contentType = "application/octet-stream";
    part.headers = {{"Content-Range", "bytes 2-5/10"}};
    storage_->ScriptNext(part);
    Exchange ranged = Forward("GET", changes, Session());
    EXPECT_EQ(0, ranged.rv);
    ASSERT_TRUE(ranged.parsed) << ranged.wire;
    EXPECT_EQ(206, ranged.answer.status);
    EXPECT_EQ("2345", ranged.answer.body);
    EXPECT_EQ("bytes 2-5/10", ranged.answer.headers["Content-Range"]);

    Exchange missing = Forward("GET", "/vcs/datasetchanges/42", Session());
    EXPECT_EQ(0, missing.rv);
    EXPECT_EQ(404, missing.answer.status);
    EXPECT_EQ("no such dataset", missing.answer.body);
    EXPECT_EQ(std::to_string(missing.answer.body.size()), missing.answer.headers["Content-Length"]);

    Exchange posted = Forward("POST", "/echo/x", "Content-Type: application/json\r\n", "{\"a\":1}");
    EXPECT_EQ(0, posted.rv);
    EXPECT_EQ(200, posted.answer.status);
    EXPECT_EQ("got {\"a\":1}", posted.answer.body);
}

TEST_F(HttpForwardTest, RequestsItCannotCarryAreAnsweredThemselves)
{
    const size_t before = server_->requestCount();
    struct Case {
        std::string method;
        std::string headers;
        int port;
        int status;
    };
    const Case cases[] = {
        {"HEAD", "", 0, 400}, {"get", "", 0, 400}, {"OPTIONS", "", 0, 400}, {"PUT", "", 0, 400}, // no Content-Length
        {"GET", "", 1, 502},                                                                     // nobody listens there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.port));
        Exchange e = Forward(c.method, "/vcs/datasetchanges/42", c.headers, "", c.port);
        EXPECT_EQ(0, e.rv);
        ASSERT_TRUE(e.parsed) << e.wire;
        EXPECT_EQ(c.status, e.answer.status);
        EXPECT_EQ("", e.answer.body);
    }
    EXPECT_EQ(before, server_->requestCount());
}

// A client that takes a little of each write and tells who waits what it
// has taken so far.
class TrickleOutput : public OutStream {
public:
    explicit TrickleOutput(size_t most) : most_(most) {}
    ssize_t Write(const char* buf, size_t len) override
    {
        const size_t n = std::min(len, most_);
        std::lock_guard<std::mutex> lock(m_);
        written_.append(buf, n);
        cv_.notify_all();
        return (ssize_t)n;
    }
    void StopIo() override {}
    bool IsIoStopped() override { return false; }
    // False when the client had not taken bytes by the limit.
    bool WaitFor(size_t bytes)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return written_.size() >= bytes; });
    }
    std::string written()
    {
        std::lock_guard<std::mutex> lock(m_);
        return written_;
    }

private:
    const size_t most_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string written_;
};

// A long answer that comes in small pieces, with pauses in which the
// server waits until the client holds all it was sent, reaches the client
// whole and in order, with its length or in chunks, however little the
// client takes at a time: the relay gathers pieces but holds none back
// while the server waits.
TEST_F(HttpForwardTest, AnAnswerInManySmallPiecesReachesEvenASlowClientWholeAndInOrder)
{
    std::string body(600000, '\0');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = (char)('a' + (i * 7 + i / 997) % 26);
    constexpr size_t kPiece = 1000;
    const struct {
        const char* name;
        bool chunked;
        size_t clientTakes;
    } cases[] = {
        {"with length", false, SIZE_MAX},
        {"chunked", true, SIZE_MAX},
        {"with length, slow client", false, 700},
        {"chunked, slow client", true, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrickleOutput out(c.clientTakes);
        std::atomic<bool> stalled{false};
        familysvc::Reply reply;
        reply.body = body;
        reply.contentType = "application/octet-stream";
        reply.chunked = c.chunked;
        reply.pieceSize = kPiece;
        reply.beforePiece = [&](size_t index) {
            // What came before the pause has reached the client: its body
            // bytes at least (the header and chunk lines come on top).
            if (index > 0 && index % 150 == 0 && !out.WaitFor(index * kPiece))
                stalled = true;
        };
        storage_->ScriptNext(reply);
        const std::string url = "https://127.0.0.1:" + std::to_string(server_->port()) + "/vcs/datasetchanges/1";
        InStringStream in(Request("GET", "/ds/vcs/datasetchanges/1", Session()));
        HttpStringStream hs(&in, &out);
        hs.SetUri(url);
        EXPECT_EQ(0, HttpSvc_ForwardToHttp(&hs));
        EXPECT_FALSE(stalled.load()) << "the relay held back bytes the server waited for";
        Answer answer;
        ASSERT_TRUE(http_test::ParseAnswer(out.written(), answer, nullptr, false));
        EXPECT_EQ(200, answer.status);
        EXPECT_EQ(c.chunked ? "chunked" : "", answer.headers["Transfer-Encoding"]);
        EXPECT_EQ(body.size(), answer.body.size());
        EXPECT_TRUE(answer.body == body) << "the body changed on the way";
    }
}

TEST_F(HttpForwardTest, AnAnswerCutShortIsNeverMadeToLookComplete)
{
    familysvc::Reply cut;
    cut.body = std::string(5000, 'c');
    cut.chunked = true;
    cut.cutAfter = 3000;
    storage_->ScriptNext(cut);
    Exchange e = Forward("GET", "/vcs/datasetchanges/1", Session());
    EXPECT_LT(e.rv, 0);
    EXPECT_EQ(0u, e.wire.find("HTTP/1.1 200"));
    EXPECT_FALSE(e.parsed) << "the last chunk went out";
    EXPECT_EQ(std::string::npos, e.wire.find("0\r\n\r\n"));
}

} // namespace
