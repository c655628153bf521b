#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "family_services.h"
#include "src/ns_url_connection_helper.h"
#include "test_support.h"
#include "vpl_connect_to.h"
#include "vplhttp2.h"
#include "manual_clock.h"
#include "vpl_syscall.h"

namespace {

using familysvc::CertificateOptions;
using familysvc::FamilyServices;
using familysvc::Gate;
using familysvc::Reply;
using familysvc::Request;

// Real time that an idle transfer's waits sit still before the test clock
// moves on to their deadline: long enough for loopback replies under a
// loaded machine, short enough that a 2 s time-out passes in a blink.
const VPLTime_t kIdleGrace = 10000;

class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        server_ = new FamilyServices();
        caFile_ = tmp_->file("ca.pem");
        ASSERT_TRUE(server_->authority().writeCaFile(caFile_));
        ASSERT_TRUE(server_->Start());
        server_->Handle("GET", "/echo", echo);
        server_->Handle("PUT", "/echo", echo);
        server_->Handle("POST", "/echo", echo);
        server_->Handle("DELETE", "/echo", echo);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete tmp_;
        server_ = nullptr;
        tmp_ = nullptr;
    }
    void SetUp() override
    {
        VPLHttp2_SetCaFile(caFile_.c_str());
        VPLHttp2_SetAllowCredentialsOverHttp(false);
    }

    // Answers with what it received: method, length header and body.
    static Reply echo(const Request& r)
    {
        Reply reply;
        reply.contentType = "text/plain";
        reply.body = r.method + "|" + r.header("Content-Length") + "|" + r.header("Transfer-Encoding") + "|" + r.body;
        reply.headers.push_back({"X-Echo-Header", r.header("X-Test")});
        return reply;
    }

    static std::string url(const std::string& path) { return server_->baseUrl() + path; }

    // A GET route whose answer waits, before its body, until the gate opens.
    static std::shared_ptr<Gate> stalledRoute(const std::string& path)
    {
        auto gate = std::make_shared<Gate>();
        server_->Handle("GET", path, [gate](const Request&) {
            Reply r;
            r.body = "late";
            r.beforePiece = [gate](size_t) { gate->wait(); };
            return r;
        });
        return gate;
    }

    static size_t requestsTo(const std::string& path)
    {
        size_t n = 0;
        for (const auto& r : server_->requests())
            n += r.path == path;
        return n;
    }

    static FamilyServices* server_;
    static zaz::test::TempDir* tmp_;
    static std::string caFile_;
};

FamilyServices* HttpTest::server_ = nullptr;
zaz::test::TempDir* HttpTest::tmp_ = nullptr;
std::string HttpTest::caFile_;

struct Sender {
    std::string data;
    size_t at = 0;
    size_t chunk = 3;
};

int sendCb(VPLHttp2*, void* ctx, char* buf, uint32_t capacity)
{
    Sender* s = static_cast<Sender*>(ctx);
    size_t n = std::min({s->chunk, (size_t)capacity, s->data.size() - s->at});
    memcpy(buf, s->data.data() + s->at, n);
    s->at += n;
    return (int)n;
}

struct Receiver {
    std::string data;
    int calls = 0;
    int zeroCalls = 0;
    int statusSeen = 0;
    int refuseAfter = -1; // refuse the piece once this many bytes arrived
    int64_t lastTotal = -2;
    uint64_t lastSoFar = 0;
    std::function<void()> onPiece;
};

int recvCb(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    Receiver* r = static_cast<Receiver*>(ctx);
    r->calls++;
    r->statusSeen = http->GetStatusCode();
    if (count == 0) {
        r->zeroCalls++;
        return 0;
    }
    if (r->refuseAfter >= 0 && (int)r->data.size() >= r->refuseAfter)
        return (int)count - 1;
    r->data.append(buf, count);
    if (r->onPiece)
        r->onPiece();
    return (int)count;
}

void progressCb(VPLHttp2*, void* ctx, int64_t total, uint64_t sofar)
{
    Receiver* r = static_cast<Receiver*>(ctx);
    r->lastTotal = total;
    r->lastSoFar = sofar;
}

TEST_F(HttpTest, MethodsWithBodiesInMemory)
{
    struct Case {
        const char* method;
        std::string body;
        std::string expected;
    } cases[] = {
        {"GET", "", "GET|||"},
        {"POST", "a=1&b=2", "POST|7||a=1&b=2"},
        {"DELETE", "", "DELETE|||"},
    };
    for (const auto& c : cases) {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        http.AddRequestHeader("X-Test", "first");
        http.AddRequestHeader("x-test", "second"); // replaces, whatever the case
        http.AddRequestHeader("X-Empty", "");
        // A value or name that would add a header line of its own is not set.
        http.AddRequestHeader("X-Split", "a\r\nX-Injected: 1");
        http.AddRequestHeader("X-Split2", std::string("a\nX-Injected: 2"));
        http.AddRequestHeader("X-Injected: 3\r\nX-Name", "v");
        http.useOnce();
        std::string resp = "stale";
        int rv;
        if (std::string(c.method) == "GET") {
            rv = http.Get(resp);
        } else if (std::string(c.method) == "POST") {
            rv = http.Post(c.body, resp);
        } else {
            rv = http.Delete(resp);
        }
        EXPECT_EQ(rv, 0) << c.method;
        EXPECT_EQ(http.GetStatusCode(), 200);
        EXPECT_EQ(resp, c.expected) << c.method;
        for (const char* name : {"X-Echo-Header", "x-echo-header"}) {
            char* v = http.FindResponseHeader(name);
            ASSERT_NE(v, nullptr) << name;
            EXPECT_STREQ(v, "second");
            free(v);
        }
        EXPECT_EQ(http.FindResponseHeader("X-Not-There"), nullptr);
    }
    auto reqs = server_->requests();
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("X-Empty"), "");
        EXPECT_EQ(r.header("X-Injected"), "");
        EXPECT_EQ(r.header("X-Split"), "");
    }
}

TEST_F(HttpTest, BodiesFromFileAndCallback)
{
    // A file body always declares its size.
    std::string path = tmp_->file("body.bin");
    ASSERT_TRUE(zaz::test::WriteFile(path, "file contents"));
    {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        std::string resp;
        Receiver prog;
        http.useOnce();
        EXPECT_EQ(http.Put(path, progressCb, &prog, resp), 0);
        EXPECT_EQ(resp, "PUT|13||file contents");
        EXPECT_EQ(prog.lastSoFar, 13u);
    }
    // A callback body carries no length unless the caller adds one.
    {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        Sender s{"streamed body", 0, 4};
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Post(sendCb, &s, s.data.size(), nullptr, nullptr, resp), 0);
        EXPECT_EQ(resp, "POST||chunked|streamed body");
    }
    {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        http.AddRequestHeader("Content-Length", "8");
        Sender s{"exactly8", 0, 3};
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Put(sendCb, &s, 8, nullptr, nullptr, resp), 0);
        EXPECT_EQ(resp, "PUT|8||exactly8");
    }
    // A send callback that fails ends the request as an input/output error.
    {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        std::string resp = "kept";
        http.useOnce();
        EXPECT_EQ(http.Post([](VPLHttp2*, void*, char*, uint32_t) { return -1; }, nullptr, 10, nullptr, nullptr, resp),
                  VPL_ERR_IO);
        EXPECT_EQ(resp, "kept");
    }
    // A missing body file, or none named, fails before anything is sent.
    for (const std::string& missing : {tmp_->file("missing"), std::string()}) {
        size_t before = requestsTo("/echo");
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        std::string resp = "kept";
        http.useOnce();
        EXPECT_EQ(http.Put(missing, nullptr, nullptr, resp), VPL_ERR_BADF) << missing;
        EXPECT_EQ(resp, "kept");
        EXPECT_EQ(requestsTo("/echo"), before) << missing;
    }
}

TEST_F(HttpTest, ResponseToFileAndCallback)
{
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)('a' + i % 26);
    server_->Handle("GET", "/big", [big](const Request&) {
        Reply r;
        r.body = big;
        r.pieceSize = 7000;
        return r;
    });
    std::string path = tmp_->file("recv.bin");
    ASSERT_TRUE(zaz::test::WriteFile(path, "old contents that must go"));
    {
        VPLHttp2 http;
        http.SetUri(url("/big"));
        Receiver prog;
        http.useOnce();
        EXPECT_EQ(http.Get(path, progressCb, &prog), 0);
        EXPECT_EQ(zaz::test::ReadFile(path), big);
        // What arrives may be the user's own data: readable by its owner only.
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(prog.lastTotal, (int64_t)big.size());
        EXPECT_EQ(prog.lastSoFar, big.size());
    }
    {
        VPLHttp2 http;
        http.SetUri(url("/big"));
        Receiver r;
        http.useOnce();
        EXPECT_EQ(http.Get(recvCb, &r, progressCb, &r), 0);
        EXPECT_EQ(r.data, big);
        EXPECT_EQ(r.zeroCalls, 0);
        EXPECT_EQ(r.statusSeen, 200);
    }
    {
        // A receive file that cannot be written fails the request after the transfer.
        VPLHttp2 http;
        http.SetUri(url("/big"));
        http.useOnce();
        EXPECT_EQ(http.Get(tmp_->file("no/such/dir/recv.bin"), nullptr, nullptr), VPL_ERR_BADF);
        EXPECT_EQ(http.GetStatusCode(), 200);
    }
    {
        // No receive file at all: nothing is asked for, the body would be lost.
        size_t before = requestsTo("/big");
        VPLHttp2 http;
        http.SetUri(url("/big"));
        http.useOnce();
        EXPECT_EQ(http.Get(std::string(), nullptr, nullptr), VPL_ERR_BADF);
        EXPECT_EQ(requestsTo("/big"), before);
    }
}

// Whether a descriptor of this process is open on the file with this device
// and inode.
bool OpenInThisProcess(dev_t dev, ino_t ino)
{
    bool open = false;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return false;
    while (dirent* e = readdir(d)) {
        struct stat st;
        const std::string fd = std::string("/proc/self/fd/") + e->d_name;
        if (e->d_name[0] != '.' && stat(fd.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
            open = true;
    }
    closedir(d);
    return open;
}

// What a receive-file GET sees as the body's pieces arrive: the file the
// response made, and a step taken on the transfer's own thread once
// `at` bytes have arrived (before that piece is written).
struct FileWatch {
    std::string path;
    uint64_t at = 0;
    std::function<void(uint64_t sofar)> step;
    bool stepped = false;
    bool fileSeen = false;
    struct stat file {};
};

void fileWatchCb(VPLHttp2*, void* ctx, int64_t, uint64_t sofar)
{
    FileWatch* w = static_cast<FileWatch*>(ctx);
    if (!w->fileSeen)
        w->fileSeen = stat(w->path.c_str(), &w->file) == 0;
    if (!w->stepped && sofar >= w->at && w->step) {
        w->stepped = true;
        w->step(sofar);
    }
}

std::string lettered(size_t size)
{
    std::string s(size, 'x');
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (char)('a' + i % 26);
    return s;
}

// The write-outs started on a receive file: each range, and how many bytes
// the file held when it was asked for.
struct WriteBehindLog {
    struct Start {
        off_t offset;
        off_t count;
        off_t written;
    };
    static std::mutex mutex;
    static std::vector<Start> starts;
    static std::string path; // the receive file; other files pass untouched
    static int failWith;     // 0: the system's own call

    static int record(int fd, off_t offset, off_t count, unsigned int flags)
    {
        auto system = reinterpret_cast<VPLSyscall_sync_file_range_t>(VPLSyscall_GetSystem("sync_file_range"));
        struct stat st;
        struct stat named;
        if (fstat(fd, &st) != 0 || stat(path.c_str(), &named) != 0 || st.st_dev != named.st_dev ||
            st.st_ino != named.st_ino)
            return system(fd, offset, count, flags);
        const off_t written = st.st_size;
        {
            std::lock_guard<std::mutex> lock(mutex);
            starts.push_back({offset, count, written});
        }
        if (failWith != 0) {
            errno = failWith;
            return -1;
        }
        return system(fd, offset, count, flags);
    }
};
std::mutex WriteBehindLog::mutex;
std::vector<WriteBehindLog::Start> WriteBehindLog::starts;
std::string WriteBehindLog::path;
int WriteBehindLog::failWith = 0;

// A long body received into a file goes out to the disk behind the network,
// in ranges that follow each other from the start over bytes already
// written, so that the flush that makes the download durable waits only for
// its end. A write-out that cannot start changes nothing of the download.
TEST_F(HttpTest, AReceiveFileIsWrittenOutAsTheBodyArrives)
{
    const std::string body = lettered(size_t(20) << 20);
    server_->Handle("GET", "/behind", [&body](const Request&) {
        Reply r;
        r.body = body;
        r.pieceSize = 256 << 10;
        return r;
    });
    for (int failWith : {0, EIO}) {
        SCOPED_TRACE(failWith);
        const std::string path = tmp_->file("behind.bin");
        WriteBehindLog::starts.clear();
        WriteBehindLog::path = path;
        WriteBehindLog::failWith = failWith;
        VPLSyscall_Set("sync_file_range", reinterpret_cast<VPLSyscall_fn_t>(&WriteBehindLog::record));
        int rv = 0;
        {
            VPLHttp2 http;
            http.SetUri(url("/behind"));
            http.useOnce();
            rv = http.Get(path, nullptr, nullptr);
        }
        VPLSyscall_Set("sync_file_range", nullptr);
        EXPECT_EQ(rv, 0);
        const std::string kept = zaz::test::ReadFile(path);
        EXPECT_EQ(kept.size(), body.size());
        EXPECT_TRUE(kept == body);
        std::lock_guard<std::mutex> lock(WriteBehindLog::mutex);
        ASSERT_FALSE(WriteBehindLog::starts.empty());
        // The first write-out starts well before the body is complete.
        EXPECT_LT(WriteBehindLog::starts.front().written, (off_t)body.size() / 2);
        off_t next = 0;
        for (const auto& start : WriteBehindLog::starts) {
            EXPECT_EQ(start.offset, next);
            EXPECT_GT(start.count, 0);
            EXPECT_LE(start.offset + start.count, start.written);
            next = start.offset + start.count;
        }
        unlink(path.c_str());
    }
}

// However a GET into a file ends, the file is closed when the request
// returns and holds the bytes that arrived, in order.
TEST_F(HttpTest, AReceiveFileIsClosedAtEveryEndHoldingWhatArrived)
{
    const std::string body = lettered(160000);
    struct Case {
        const char* what;
        size_t cutAfter;
        bool cancel; // cancelled once 20,000 bytes arrived
        int expected;
    } cases[] = {
        {"whole", SIZE_MAX, false, 0},
        {"connection lost mid-file", 20000, false, VPL_ERR_RESPONSE_TRUNCATED},
        {"cancelled mid-file", SIZE_MAX, true, VPL_ERR_CANCELED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_->Handle("GET", "/ends", [&c, body](const Request&) {
            Reply r;
            r.body = body;
            r.pieceSize = 4000;
            r.cutAfter = c.cutAfter;
            return r;
        });
        VPLHttp2 http;
        http.SetUri(url("/ends"));
        FileWatch w;
        w.path = tmp_->file("ends.bin");
        w.at = 20000;
        uint64_t cancelledAt = 0;
        if (c.cancel) {
            w.step = [&](uint64_t sofar) {
                cancelledAt = sofar;
                http.Cancel();
            };
        }
        http.useOnce();
        EXPECT_EQ(http.Get(w.path, fileWatchCb, &w), c.expected);
        ASSERT_TRUE(w.fileSeen);
        EXPECT_FALSE(OpenInThisProcess(w.file.st_dev, w.file.st_ino));
        const size_t arrived = c.cancel ? (size_t)cancelledAt : std::min(c.cutAfter, body.size());
        const std::string kept = zaz::test::ReadFile(w.path);
        EXPECT_EQ(kept.size(), arrived);
        EXPECT_TRUE(kept == body.substr(0, arrived));
        unlink(w.path.c_str());
    }
}

// A receive file moved away or replaced by another file while the body
// arrives fails the request: the body is not at the path the caller reads,
// and no piece of it lands in whatever file took the name.
TEST_F(HttpTest, AReceiveFileMovedOrReplacedWhileTheBodyArrivesFailsTheRequest)
{
    const std::string body = lettered(160000);
    server_->Handle("GET", "/moved", [body](const Request&) {
        Reply r;
        r.body = body;
        r.pieceSize = 4000;
        return r;
    });
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "moved away");
        VPLHttp2 http;
        http.SetUri(url("/moved"));
        FileWatch w;
        w.path = tmp_->file("moved.bin");
        const std::string away = tmp_->file("moved-away.bin");
        w.at = 20000;
        w.step = [&](uint64_t) {
            ASSERT_EQ(rename(w.path.c_str(), away.c_str()), 0);
            if (replaced) {
                ASSERT_TRUE(zaz::test::WriteFile(w.path, "another file's contents"));
            }
        };
        http.useOnce();
        EXPECT_EQ(http.Get(w.path, fileWatchCb, &w), VPL_ERR_BADF);
        ASSERT_TRUE(w.stepped);
        EXPECT_FALSE(OpenInThisProcess(w.file.st_dev, w.file.st_ino));
        if (replaced) {
            const std::string other = zaz::test::ReadFile(w.path);
            EXPECT_EQ(other.size(), 23u);
            EXPECT_TRUE(other == "another file's contents");
        } else {
            EXPECT_NE(access(w.path.c_str(), F_OK), 0);
        }
        unlink(w.path.c_str());
        unlink(away.c_str());
    }
}

// A request is carried out on the thread that makes it, callbacks
// included: a thread started for each request cost more than a short
// request itself on a loaded machine.
TEST_F(HttpTest, ARequestAndItsCallbacksRunOnTheThreadThatMakesIt)
{
    struct Seen {
        std::set<std::thread::id> threads;
    };
    auto recv = [](VPLHttp2*, void* ctx, const char*, uint32_t count) -> int {
        static_cast<Seen*>(ctx)->threads.insert(std::this_thread::get_id());
        return (int)count;
    };
    auto send = [](VPLHttp2*, void* ctx, char* buf, uint32_t capacity) -> int {
        auto* seen = static_cast<Seen*>(ctx);
        const bool first = seen->threads.insert(std::this_thread::get_id()).second;
        if (!first || capacity < 4)
            return 0;
        memcpy(buf, "body", 4);
        return 4;
    };
    auto progress = [](VPLHttp2*, void* ctx, int64_t, uint64_t) {
        static_cast<Seen*>(ctx)->threads.insert(std::this_thread::get_id());
    };
    const std::set<std::thread::id> caller{std::this_thread::get_id()};
    {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        Seen seen;
        http.useOnce();
        EXPECT_EQ(http.Get(recv, &seen, progress, &seen), 0);
        EXPECT_EQ(seen.threads, caller);
    }
    {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        Seen seen;
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Put(send, &seen, 4, progress, &seen, resp), 0);
        EXPECT_EQ(resp, "PUT||chunked|body");
        EXPECT_EQ(seen.threads, caller);
    }
}

// A request runs on its caller's thread, which may be a detached worker
// still ending when the process exits, after OpenSSL's clean-up at exit has
// forgotten every thread's own state. A request leaves none of that state on
// its thread: what it left would never be freed, which the leak checker
// reports at the end of the run. The death test's child plays the exit; its
// request goes to this process's server, so that no thread of a server in
// the child uses OpenSSL while it cleans up.
TEST_F(HttpTest, ARequestLeavesNoOpenSslStateOnItsThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const kUrl = "ZAZ_TEST_PARENT_ECHO_URL";
    const char* const kCa = "ZAZ_TEST_PARENT_CA_FILE";
    const bool parent = getenv(kUrl) == nullptr;
    if (parent) {
        setenv(kUrl, url("/echo").c_str(), 1);
        setenv(kCa, caFile_.c_str(), 1);
    }
    auto exitWhileTheWorkerEnds = [&] {
        VPLHttp2_SetCaFile(getenv(kCa));
        zaz::test::ExitWhileAWorkerEnds([&] {
            VPLHttp2 http;
            http.SetUri(getenv(kUrl));
            http.useOnce();
            std::string resp;
            return http.Get(resp) == 0;
        });
    };
    EXPECT_EXIT(exitWhileTheWorkerEnds(), ::testing::ExitedWithCode(0), "");
    if (parent) {
        unsetenv(kUrl);
        unsetenv(kCa);
    }
}

TEST_F(HttpTest, BodyInMemoryIsCapped)
{
    // A cap of 1000 bytes: a body declared longer is refused on its header, a
    // chunked one once it grows past the cap; a file or a callback takes any.
    const std::string over(1001, 'o');
    const std::string at(1000, 'a');
    struct Case {
        const char* what;
        const std::string& body;
        bool chunked;
        int expected;
    } cases[] = {
        {"declared, over", over, false, VPL_ERR_MSGSIZE},
        {"chunked, over", over, true, VPL_ERR_MSGSIZE},
        {"declared, at the cap", at, false, 0},
        {"chunked, at the cap", at, true, 0},
    };
    VPLHttp2_SetMaxResponseInMemory(1000);
    for (const auto& c : cases) {
        for (const char* method : {"GET", "POST", "DELETE"}) {
            server_->Handle(method, "/capped", [&c](const Request&) {
                Reply r;
                r.body = c.body;
                r.pieceSize = 300;
                r.chunked = c.chunked;
                return r;
            });
            VPLHttp2 http;
            http.SetUri(url("/capped"));
            std::string resp = "kept";
            http.useOnce();
            int rv = std::string(method) == "GET"    ? http.Get(resp)
                     : std::string(method) == "POST" ? http.Post("x", resp)
                                                     : http.Delete(resp);
            EXPECT_EQ(rv, c.expected) << c.what << " " << method;
            EXPECT_EQ(resp, c.expected == 0 ? c.body : "kept") << c.what << " " << method;
        }
        Receiver r;
        VPLHttp2 http;
        http.SetUri(url("/capped"));
        http.useOnce();
        EXPECT_EQ(http.Get(recvCb, &r, nullptr, nullptr), 0) << c.what;
        EXPECT_EQ(r.data, c.body) << c.what;
    }
    VPLHttp2_SetMaxResponseInMemory(0);
    EXPECT_EQ(VPLHttp2_GetMaxResponseInMemory(), 64ull << 20);
}

TEST_F(HttpTest, StatusCodesAreNoFailure)
{
    for (int status : {201, 404, 500, 503}) {
        server_->Handle("GET", "/status", [status](const Request&) {
            Reply r;
            r.status = status;
            r.body = "body of " + std::to_string(status);
            return r;
        });
        VPLHttp2 http;
        http.SetUri(url("/status"));
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Get(resp), 0);
        EXPECT_EQ(http.GetStatusCode(), status);
        EXPECT_EQ(resp, "body of " + std::to_string(status));
    }
    VPLHttp2 http;
    http.SetUri(url("/no/such/route"));
    std::string resp;
    http.useOnce();
    EXPECT_EQ(http.Get(resp), 0);
    EXPECT_EQ(http.GetStatusCode(), 404);
}

TEST_F(HttpTest, ReceiveCallbackEdges)
{
    server_->Handle("GET", "/empty", [](const Request&) { return Reply(); });
    server_->Handle("GET", "/text", [](const Request&) {
        Reply r;
        r.body = std::string(5000, 'q');
        r.pieceSize = 1000;
        return r;
    });
    {
        // A declared empty body still reaches the callback once, with 0 bytes.
        VPLHttp2 http;
        http.SetUri(url("/empty"));
        Receiver r;
        http.useOnce();
        EXPECT_EQ(http.Get(recvCb, &r, nullptr, nullptr), 0);
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.zeroCalls, 1);
    }
    {
        VPLHttp2 http;
        http.SetUri(url("/text"));
        Receiver r;
        r.refuseAfter = 1000;
        http.useOnce();
        EXPECT_EQ(http.Get(recvCb, &r, nullptr, nullptr), VPL_ERR_CALLBACK);
    }
}

// With gathering, pieces waiting on the connection reach the callback
// joined, never more than the limit at once, whole and in order; a callback
// that holds the transfer still gets everything, and pieces are handed over
// as soon as nothing more is waiting: a server that waits for the client to
// have them is never left waiting.
TEST_F(HttpTest, GatheredPiecesArriveWholeInOrderAndNoneIsHeldWhileTheServerWaits)
{
    std::string body(40000, '\0');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = (char)((i * 7 + i / 251) & 0xff);
    constexpr size_t kPiece = 500;
    const size_t pieces = body.size() / kPiece;
    struct Client {
        std::mutex m;
        std::condition_variable cv;
        std::string data;
        int calls = 0;
        size_t largest = 0;
    };
    auto recv = [](VPLHttp2*, void* ctx, const char* buf, uint32_t count) -> int {
        auto* c = static_cast<std::function<void(const char*, uint32_t)>*>(ctx);
        (*c)(buf, count);
        return (int)count;
    };
    auto take = [](Client& client, const char* buf, uint32_t count) {
        std::lock_guard<std::mutex> lock(client.m);
        client.data.append(buf, count);
        client.calls++;
        client.largest = std::max(client.largest, (size_t)count);
        client.cv.notify_all();
    };

    {
        auto client = std::make_shared<Client>();
        // The first delivery holds the transfer until the server has sent all
        // but its last piece: the rest waits on the connection meanwhile.
        Gate allButLastSent;
        server_->Handle("GET", "/gathered", [&](const Request&) {
            Reply r;
            r.body = body;
            r.pieceSize = kPiece;
            r.beforePiece = [&, pieces](size_t index) {
                if (index == pieces - 1)
                    allButLastSent.open();
            };
            return r;
        });
        std::function<void(const char*, uint32_t)> slow = [&](const char* buf, uint32_t count) {
            if (client->calls == 0) {
                EXPECT_TRUE(allButLastSent.wait());
            }
            take(*client, buf, count);
        };
        VPLHttp2 http;
        http.SetUri(url("/gathered"));
        http.SetReceiveGathering(8192);
        http.useOnce();
        EXPECT_EQ(0, http.Get(recv, &slow, nullptr, nullptr));
        EXPECT_EQ(body, client->data);
        EXPECT_LE(client->largest, 8192u);
        // The first delivery; what the transfer gathered while it was held,
        // in two blocks (the one waiting for the callback and the one that
        // waited for room behind it), each ending where the server's pace
        // left it, together more than a limit; the rest of the waiting
        // pieces, at most 61, in up to four limits; the last piece: not one
        // call for each of the 80 pieces.
        EXPECT_LE(client->calls, 8) << "waiting pieces were not joined";
    }
    {
        // The server sends half, then waits until the client holds it; the
        // limit is far above the body, so only handing over what came before
        // the pause lets it go on.
        auto client = std::make_shared<Client>();
        auto stalled = std::make_shared<std::atomic<bool>>(false);
        server_->Handle("GET", "/paused", [&, client, stalled](const Request&) {
            Reply r;
            r.body = body;
            r.pieceSize = kPiece;
            r.beforePiece = [&, client, stalled, pieces](size_t index) {
                if (index != pieces / 2)
                    return;
                std::unique_lock<std::mutex> lock(client->m);
                if (!client->cv.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return client->data.size() >= index * kPiece; }))
                    *stalled = true;
            };
            return r;
        });
        std::function<void(const char*, uint32_t)> quick = [&](const char* buf, uint32_t count) {
            take(*client, buf, count);
        };
        VPLHttp2 http;
        http.SetUri(url("/paused"));
        http.SetReceiveGathering(1 << 20);
        http.useOnce();
        EXPECT_EQ(0, http.Get(recv, &quick, nullptr, nullptr));
        EXPECT_FALSE(stalled->load()) << "pieces were held while the server waited for them";
        EXPECT_EQ(body, client->data);
    }
}

// The blocks of a body longer than the limit are taken while the transfer
// receives the next ones: a callback holding a block does not hold the
// transfer, which runs at most a few limits ahead of it (the connection waits
// beyond that); the body arrives whole and in order.
TEST_F(HttpTest, ALongGatheredBodyGoesOnArrivingWhileTheCallbackHoldsABlock)
{
    std::string body(200000, '\0');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = (char)((i * 13 + i / 509) & 0xff);
    constexpr uint32_t kLimit = 8192;
    server_->Handle("GET", "/long", [&](const Request&) {
        Reply r;
        r.body = body;
        r.pieceSize = 1000;
        return r;
    });
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        uint64_t received = 0;
        uint64_t delivered = 0;
        uint64_t mostAhead = 0;
        bool held = false;
        bool heldWhileReceiving = false;
        std::string data;
    } seen;
    auto progress = [](VPLHttp2*, void* ctx, int64_t, uint64_t sofar) {
        auto* s = static_cast<Seen*>(ctx);
        std::lock_guard<std::mutex> lock(s->m);
        s->received = sofar;
        s->mostAhead = std::max(s->mostAhead, sofar - s->delivered);
        s->cv.notify_all();
    };
    auto recv = [](VPLHttp2*, void* ctx, const char* buf, uint32_t count) -> int {
        auto* s = static_cast<Seen*>(ctx);
        std::unique_lock<std::mutex> lock(s->m);
        if (!s->held && s->received > kLimit) {
            // The first block taken once the body ran past the limit (before
            // that, on a slow machine, a small first block may be handed
            // over on the transfer's own thread): more than a limit beyond
            // this block arrives while it is held (the transfer cannot stop
            // short of that).
            s->held = true;
            const uint64_t end = s->delivered + count;
            s->heldWhileReceiving =
                s->cv.wait_for(lock, std::chrono::seconds(60), [&] { return s->received > end + kLimit; });
        }
        s->data.append(buf, count);
        s->delivered += count;
        return (int)count;
    };
    VPLHttp2 http;
    http.SetUri(url("/long"));
    http.SetReceiveGathering(kLimit);
    http.useOnce();
    EXPECT_EQ(0, http.Get(recv, &seen, progress, &seen));
    EXPECT_TRUE(seen.heldWhileReceiving) << "the transfer stood still while the callback held a block";
    // The held block, one waiting, one gathering, and the piece that came.
    EXPECT_LE(seen.mostAhead, 3 * kLimit + 16384);
    EXPECT_TRUE(seen.data == body) << "the body changed on the way";
}

// The threads the requesting thread starts wait to run until the transfer
// first waits for the taking thread of a long body; other threads start as
// usual.
struct HeldStarts {
    static Gate* transferWaits;
    static std::thread::id requester;
    struct Start {
        void* (*fn)(void*);
        void* arg;
    };
    static void onTransferWait() { transferWaits->open(); }
    static void* heldStart(void* p)
    {
        std::unique_ptr<Start> start(static_cast<Start*>(p));
        transferWaits->wait(60000);
        return start->fn(start->arg);
    }
    static int create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg)
    {
        auto system = reinterpret_cast<VPLSyscall_pthread_create_t>(VPLSyscall_GetSystem("pthread_create"));
        if (std::this_thread::get_id() != requester)
            return system(thread, attr, fn, arg);
        auto* start = new Start{fn, arg};
        int rc = system(thread, attr, heldStart, start);
        if (rc != 0)
            delete start;
        return rc;
    }
    explicit HeldStarts(Gate& gate)
    {
        transferWaits = &gate;
        requester = std::this_thread::get_id();
        NSURLConnectionHelper::transferWaitsForTakerForTest = onTransferWait;
        VPLSyscall_Set("pthread_create", reinterpret_cast<VPLSyscall_fn_t>(&create));
    }
    ~HeldStarts()
    {
        VPLSyscall_Set("pthread_create", nullptr);
        NSURLConnectionHelper::transferWaitsForTakerForTest = nullptr;
        transferWaits->open();
    }
};
Gate* HeldStarts::transferWaits = nullptr;
std::thread::id HeldStarts::requester;

// The taking thread's first block is taken from under a transfer that waits
// for room (the thread starts only then): the transfer goes on at once, and
// more than a limit beyond that block arrives while the callback holds it,
// not only once the callback has let it go. The server pauses after nine
// pieces until the transfer has waited, so that the transfer waits with all
// it has received gathered, the pieces beyond the taken block less than a
// limit.
TEST_F(HttpTest, ATransferWaitingForRoomGoesOnOnceTheTakingThreadHasTheBlock)
{
    std::string body(100000, '\0');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = (char)((i * 11 + i / 307) & 0xff);
    constexpr uint32_t kLimit = 8192;
    Gate transferWaits;
    server_->Handle("GET", "/taken", [&, transferWaits](const Request&) {
        Reply r;
        r.body = body;
        r.pieceSize = 1000;
        r.beforePiece = [transferWaits](size_t index) {
            if (index == 9)
                transferWaits.wait(60000);
        };
        return r;
    });
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        uint64_t received = 0;
        uint64_t delivered = 0;
        bool first = true;
        bool movedOnWhileHeld = false;
        std::string data;
    } seen;
    auto progress = [](VPLHttp2*, void* ctx, int64_t, uint64_t sofar) {
        auto* s = static_cast<Seen*>(ctx);
        std::lock_guard<std::mutex> lock(s->m);
        s->received = sofar;
        s->cv.notify_all();
    };
    auto recv = [](VPLHttp2*, void* ctx, const char* buf, uint32_t count) -> int {
        auto* s = static_cast<Seen*>(ctx);
        std::unique_lock<std::mutex> lock(s->m);
        if (s->first) {
            s->first = false;
            const uint64_t end = s->delivered + count;
            // A bound on a hang, not a measurement.
            s->movedOnWhileHeld =
                s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->received > end + kLimit; });
        }
        s->data.append(buf, count);
        s->delivered += count;
        return (int)count;
    };
    HeldStarts held(transferWaits);
    VPLHttp2 http;
    http.SetUri(url("/taken"));
    http.SetReceiveGathering(kLimit);
    http.useOnce();
    EXPECT_EQ(0, http.Get(recv, &seen, progress, &seen));
    EXPECT_TRUE(transferWaits.wait(0)) << "the transfer never waited for the taking thread";
    EXPECT_TRUE(seen.movedOnWhileHeld) << "the transfer stood still while the callback held the first block";
    EXPECT_TRUE(seen.data == body) << "the body changed on the way";
}

// A block of a long body that the callback refuses ends the request at
// once, with the callback's failure, also when the server has gone quiet
// after it: the request does not wait for the server's next bytes.
TEST_F(HttpTest, ARefusedBlockOfALongBodyEndsTheRequestWhileTheServerWaits)
{
    const std::string body(100000, 'r');
    constexpr size_t kPiece = 1000;
    constexpr size_t kBeforePause = 50 * kPiece;
    Gate resume;
    Gate serverWent;
    std::atomic<bool> resumedByClient{false};
    server_->Handle("GET", "/quiet", [&](const Request&) {
        Reply r;
        r.body = body;
        r.pieceSize = kPiece;
        r.beforePiece = [&](size_t index) {
            if (index != kBeforePause / kPiece)
                return;
            resumedByClient = resume.wait();
            serverWent.open();
        };
        return r;
    });
    struct Taken {
        size_t bytes = 0;
    } taken;
    auto recv = [](VPLHttp2*, void* ctx, const char*, uint32_t count) -> int {
        auto* t = static_cast<Taken*>(ctx);
        // The block that ends before the pause is refused.
        if (t->bytes + count >= kBeforePause)
            return -1;
        t->bytes += count;
        return (int)count;
    };
    VPLHttp2 http;
    http.SetUri(url("/quiet"));
    http.SetReceiveGathering(8192);
    http.useOnce();
    EXPECT_EQ(VPL_ERR_CALLBACK, http.Get(recv, &taken, nullptr, nullptr));
    resume.open();
    ASSERT_TRUE(serverWent.wait());
    EXPECT_TRUE(resumedByClient.load()) << "the request waited for the server after the refusal";
}

TEST_F(HttpTest, CutOffBodyIsNoSuccess)
{
    // With a declared length the shortfall is a truncation; a chunked body
    // that never gets its last chunk cannot be told complete and fails.
    struct Case {
        const char* what;
        bool chunked;
        size_t cutAfter;
        int expected;
    } cases[] = {
        {"declared length, cut", false, 1500, VPL_ERR_RESPONSE_TRUNCATED},
        {"chunked, cut", true, 1500, VPL_ERR_HTTP_ENGINE},
        {"chunked, whole", true, SIZE_MAX, 0},
    };
    const std::string whole(4000, 'c');
    for (const auto& c : cases) {
        server_->Handle("GET", "/cut", [&c, whole](const Request&) {
            Reply r;
            r.body = whole;
            r.pieceSize = 500;
            r.cutAfter = c.cutAfter;
            r.chunked = c.chunked;
            return r;
        });
        VPLHttp2 http;
        http.SetUri(url("/cut"));
        std::string resp = "kept";
        http.useOnce();
        EXPECT_EQ(http.Get(resp), c.expected) << c.what;
        EXPECT_EQ(resp, c.expected == 0 ? whole : "kept") << c.what;
    }
}

// The client port of each request to a path, in order of arrival: requests
// over one connection share it.
std::vector<int> portsOf(const FamilyServices& s, const std::string& path)
{
    std::vector<int> ports;
    for (const auto& r : s.requests()) {
        if (r.path == path)
            ports.push_back(r.remotePort);
    }
    return ports;
}

TEST_F(HttpTest, RequestsToOneServerShareAConnectionUntilItBreaks)
{
    // A server of its own, so that no earlier test's connection is in play.
    // It keeps a connection for five requests.
    FamilyServices s(FamilyServices::Options(), server_->authority().issue(CertificateOptions()));
    s.Handle("GET", "/a", echo);
    s.Handle("PUT", "/a", echo);
    s.Handle("GET", "/cut", [](const Request&) {
        Reply r;
        r.body = std::string(4000, 'c');
        r.pieceSize = 500;
        r.cutAfter = 1500;
        return r;
    });
    auto gate = std::make_shared<Gate>();
    s.Handle("GET", "/stall", [gate](const Request&) {
        Reply r;
        r.body = "late";
        r.beforePiece = [gate](size_t) { gate->wait(); };
        return r;
    });
    ASSERT_TRUE(s.Start());
    auto get = [&s](const std::string& path) {
        VPLHttp2 http;
        http.SetUri(s.baseUrl() + path);
        std::string resp;
        http.useOnce();
        return http.Get(resp);
    };

    // Requests in a row, of any method and from any thread, take the one
    // connection.
    EXPECT_EQ(get("/a"), 0);
    std::thread([&] { EXPECT_EQ(get("/a"), 0); }).join();
    {
        VPLHttp2 http;
        http.SetUri(s.baseUrl() + "/a");
        Sender body{"body"};
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Put(sendCb, &body, 4, nullptr, nullptr, resp), 0);
        EXPECT_EQ(resp, "PUT||chunked|body");
    }
    std::vector<int> ports = portsOf(s, "/a");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);

    // An answer cut off by the server fails; the next request goes over a
    // new connection and succeeds.
    EXPECT_EQ(get("/cut"), VPL_ERR_RESPONSE_TRUNCATED);
    EXPECT_EQ(portsOf(s, "/cut"), std::vector<int>{ports[0]});
    EXPECT_EQ(get("/a"), 0);
    ports = portsOf(s, "/a");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_NE(ports[3], ports[0]);

    // A request cancelled while its answer is under way leaves its
    // connection to nobody, although the server would keep it.
    {
        VPLHttp2 http;
        http.SetUri(s.baseUrl() + "/stall");
        const size_t before = s.requestCount();
        std::thread canceller([&] {
            EXPECT_TRUE(s.waitForRequests(before + 1));
            http.Cancel();
        });
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Get(resp), VPL_ERR_CANCELED);
        canceller.join();
        gate->open();
    }
    EXPECT_EQ(portsOf(s, "/stall"), std::vector<int>{ports[3]});
    EXPECT_EQ(get("/a"), 0);
    ports = portsOf(s, "/a");
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_NE(ports[4], ports[3]);
    EXPECT_NE(ports[4], ports[0]);
}

TEST_F(HttpTest, UriThatCannotBeFormed)
{
    for (const std::string& uri : {std::string(), std::string("https://h\xc3\xa9st/x"), std::string("not a url")}) {
        VPLHttp2 http;
        http.SetUri(uri);
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Get(resp), VPL_ERR_EMPTY_URI) << uri;
    }
}

// A loopback port where nothing answers: refusing connections, or listening
// without ever accepting one.
class QuietPort {
public:
    explicit QuietPort(bool listening)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, (sockaddr*)&a, sizeof(a)), 0);
        socklen_t len = sizeof(a);
        getsockname(fd_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        if (listening) {
            EXPECT_EQ(listen(fd_, 4), 0);
        } else {
            close(fd_);
            fd_ = -1;
        }
    }
    ~QuietPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(HttpTest, ConnectionRefused)
{
    QuietPort port(false);
    VPLHttp2 http;
    http.SetUri(port.url());
    std::string resp;
    http.useOnce();
    EXPECT_EQ(http.Get(resp), VPL_ERR_CONNREFUSED);
}

TEST_F(HttpTest, CancelFromAnotherThread)
{
    auto gate = stalledRoute("/stall");
    size_t before = server_->requestCount();
    VPLHttp2 http;
    http.SetUri(url("/stall"));
    std::thread canceller([&] {
        ASSERT_TRUE(server_->waitForRequests(before + 1));
        http.Cancel();
    });
    std::string resp = "kept";
    http.useOnce();
    EXPECT_EQ(http.Get(resp), VPL_ERR_CANCELED);
    canceller.join();
    gate->open();
    EXPECT_EQ(resp, "kept");
}

TEST_F(HttpTest, ACancelGroupEndsTheRequestsOfItsThreadsAndRefusesLaterOnes)
{
    auto gate = stalledRoute("/group");
    size_t before = server_->requestCount();
    auto group = std::make_shared<VPLHttp2_CancelGroup>();
    std::thread canceller([&] {
        ASSERT_TRUE(server_->waitForRequests(before + 1));
        group->CancelAll();
    });
    {
        VPLHttp2_CancelGroup::Scope scope(group.get());
        VPLHttp2 stalled;
        stalled.SetUri(url("/group"));
        std::string resp;
        stalled.useOnce();
        EXPECT_EQ(stalled.Get(resp), VPL_ERR_CANCELED);
        canceller.join();
        VPLHttp2 later;
        later.SetUri(url("/echo"));
        later.useOnce();
        EXPECT_EQ(later.Get(resp), VPL_ERR_CANCELED);
    }
    gate->open();
    EXPECT_EQ(server_->requestCount(), before + 1);
    // Outside the group's scope the thread's requests are its own again.
    VPLHttp2 free;
    free.SetUri(url("/echo"));
    std::string resp;
    free.useOnce();
    EXPECT_EQ(free.Get(resp), 0);
}

TEST_F(HttpTest, CancelWhileTheBodyStreams)
{
    // A few pieces flow freely; the rest wait until the test has cancelled,
    // so the transfer cannot end first.
    auto gate = std::make_shared<Gate>();
    server_->Handle("GET", "/stream", [gate](const Request&) {
        Reply r;
        r.body = std::string(4 << 20, 's');
        r.pieceSize = 16384;
        r.beforePiece = [gate](size_t index) {
            if (index >= 8)
                gate->wait();
        };
        return r;
    });
    VPLHttp2 http;
    http.SetUri(url("/stream"));
    std::atomic<bool> cancelled{false};
    std::atomic<int> afterCancel{0};
    Receiver r;
    std::mutex m;
    std::condition_variable cv;
    size_t pieces = 0;
    r.onPiece = [&] {
        if (cancelled.load())
            afterCancel++;
        std::lock_guard<std::mutex> lock(m);
        pieces++;
        cv.notify_all();
    };
    std::thread canceller([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return pieces > 0; });
        lock.unlock();
        http.Cancel();
        cancelled = true;
    });
    http.useOnce();
    EXPECT_EQ(http.Get(recvCb, &r, nullptr, nullptr), VPL_ERR_CANCELED);
    canceller.join();
    gate->open();
    EXPECT_LT(r.data.size(), (size_t)(4 << 20));
    // A piece already being delivered when Cancel is called may complete; no
    // later piece is delivered.
    EXPECT_LE(afterCancel.load(), 1);
}

TEST_F(HttpTest, CancelBeforeTheConnectionChangesNothing)
{
    VPLHttp2 http;
    http.SetUri(url("/echo"));
    EXPECT_EQ(http.Cancel(), 0);
    std::string resp;
    http.useOnce();
    EXPECT_EQ(http.Get(resp), 0);
    EXPECT_EQ(resp, "GET|||");
}

TEST_F(HttpTest, IdleTimeOutEndsAStalledTransfer)
{
    zaz::faults::ManualClock clock;
    auto gate = stalledRoute("/idle");
    size_t before = server_->requestCount();
    // The clock moves on by itself only once the server holds the request,
    // so a server the machine was slow to run still sees it.
    clock.AutoAdvance(kIdleGrace, [before] { return server_->requestCount() > before; });
    VPLHttp2 http;
    http.SetUri(url("/idle"));
    http.SetTimeout(2500000); // whole seconds: 2
    std::string resp;
    const VPLTime_t start = clock.Monotonic();
    http.useOnce();
    EXPECT_EQ(http.Get(resp), VPL_ERR_TIMEOUT);
    // The request went out; then nothing moved for the limit.
    EXPECT_EQ(server_->requestCount(), before + 1);
    EXPECT_GE(clock.Monotonic() - start, 2000000u);
    gate->open();
}

TEST_F(HttpTest, IdleTimeOutCoversAHandshakeThatNeverEnds)
{
    // The system makes the connection; the handshake then waits for ever.
    zaz::faults::ManualClock clock;
    clock.AutoAdvance(kIdleGrace);
    QuietPort port(true);
    VPLHttp2 http;
    http.SetUri(port.url());
    http.SetTimeout(2000000);
    std::string resp;
    http.useOnce();
    EXPECT_EQ(http.Get(resp), VPL_ERR_TIMEOUT);
    EXPECT_EQ(http.GetStatusCode(), 0);
}

TEST_F(HttpTest, MovingTransferOutlastsTheTimeOut)
{
    // Every piece comes 0.6 s after the one before: 6 pieces take 3.6 s on
    // the idle clock, far beyond the 1 s limit, yet the transfer never idles
    // that long. The clock moves only with the pieces.
    zaz::faults::ManualClock clock;
    struct Pace {
        std::mutex m;
        std::condition_variable cv;
        size_t received = 0;
        zaz::faults::ManualClock* clock = nullptr;
    };
    auto pace = std::make_shared<Pace>();
    pace->clock = &clock;
    server_->Handle("GET", "/slow", [pace](const Request&) {
        Reply r;
        r.body = "abcdefghijklmnopqr";
        r.pieceSize = 3;
        r.beforePiece = [pace](size_t index) {
            std::unique_lock<std::mutex> lock(pace->m);
            pace->cv.wait_for(lock, std::chrono::seconds(60), [&] { return pace->received >= index; });
            pace->clock->Advance(600000);
        };
        return r;
    });
    VPLHttp2 http;
    http.SetUri(url("/slow"));
    http.SetTimeout(1000000);
    Receiver r;
    r.onPiece = [pace, &r] {
        std::lock_guard<std::mutex> lock(pace->m);
        pace->received = r.data.size() / 3;
        pace->cv.notify_all();
    };
    VPLTime_t start = clock.Monotonic();
    http.useOnce();
    EXPECT_EQ(http.Get(recvCb, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r.data, "abcdefghijklmnopqr");
    EXPECT_GE(clock.Monotonic() - start, 3000000u);
}

TEST_F(HttpTest, CredentialsNeedHttps)
{
    FamilyServices::Options plain;
    plain.tls = false;
    FamilyServices http_server(plain);
    http_server.Handle("GET", "/t", [](const Request&) { return Reply(); });
    ASSERT_TRUE(http_server.Start());
    // Every way a session credential can ride: headers in any case and with
    // blanks around the name, and query keys, encoded or not.
    struct Case {
        const char* header;
        const char* query;
    } cases[] = {
        {"x-vq-serviceticket", ""},  {"X-vq-serviceTicket ", ""},   {"X-vq-sessionHandle", ""},
        {"x-das-serviceTicket", ""}, {"sessionHandle", ""},         {"", "?a=1&serviceTicket=dGlj"},
        {"", "?SessionHandle=42"},   {"", "?service%54icket=dGlj"}, {"", "?userPwd=pw#frag"},
    };
    size_t expectedRequests = 0;
    for (const auto& c : cases) {
        for (bool allow : {false, true}) {
            VPLHttp2_SetAllowCredentialsOverHttp(allow);
            VPLHttp2 http;
            http.SetUri(http_server.baseUrl() + "/t" + c.query);
            if (c.header[0] != '\0')
                http.AddRequestHeader(c.header, "dGlja2V0");
            std::string resp;
            http.useOnce();
            EXPECT_EQ(http.Get(resp), allow ? 0 : VPL_ERR_INVALID) << c.header << c.query;
            expectedRequests += allow ? 1 : 0;
            EXPECT_EQ(http_server.requestCount(), expectedRequests) << c.header << c.query;
        }
    }
    VPLHttp2_SetAllowCredentialsOverHttp(false);
    // Without a credential plain http is fine, whatever else the query holds.
    VPLHttp2 http;
    http.SetUri(http_server.baseUrl() + "/t?ticketCount=2&handle=1");
    http.AddRequestHeader("X-vq-userId", "7");
    std::string resp;
    http.useOnce();
    EXPECT_EQ(http.Get(resp), 0);
}

TEST_F(HttpTest, ServerCertificateChecks)
{
    struct Case {
        const char* what;
        CertificateOptions options;
        int expected;
    } cases[] = {
        {"mixed case maker", {"127.0.0.1", "oRVO labs", {}, {"127.0.0.1"}}, 0},
        {"maker then letter", {"127.0.0.1", "Orvox Inc", {}, {"127.0.0.1"}}, VPL_ERR_SSL},
        {"other company", {"127.0.0.1", "Acme Corp", {}, {"127.0.0.1"}}, VPL_ERR_SSL},
        {"no organisation", {"127.0.0.1", "", {}, {"127.0.0.1"}}, VPL_ERR_SSL},
        {"expired", {"127.0.0.1", "Orvo Test", {}, {"127.0.0.1"}, -7200, -3600}, VPL_ERR_SSL_DATE_INVALID},
        {"not yet valid", {"127.0.0.1", "Orvo Test", {}, {"127.0.0.1"}, 3600, 7200}, VPL_ERR_SSL_DATE_INVALID},
        {"self-signed", {"127.0.0.1", "Orvo Test", {}, {"127.0.0.1"}, -3600, 3600, true}, VPL_ERR_SSL},
        {"other host", {"other.example", "Orvo Test", {"other.example"}, {}}, VPL_ERR_SSL},
    };
    for (auto& c : cases) {
        FamilyServices::Options o;
        // The leaf comes from the suite's CA, which the client trusts.
        FamilyServices s(o, server_->authority().issue(c.options));
        s.Handle("GET", "/t", [](const Request&) { return Reply(); });
        ASSERT_TRUE(s.Start());
        VPLHttp2 http;
        http.SetUri(s.baseUrl() + "/t");
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Get(resp), c.expected) << c.what;
        EXPECT_EQ(s.requestCount(), c.expected == 0 ? 1u : 0u) << c.what;
    }
}

TEST_F(HttpTest, ServerFromAnotherCaIsRefused)
{
    // A CA file that does not hold the server's CA, or none that can be read;
    // a connection kept from a request checked against the right CA is not
    // taken for them.
    {
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        std::string resp;
        http.useOnce();
        ASSERT_EQ(http.Get(resp), 0);
    }
    familysvc::TestCertificateAuthority other;
    std::string otherCa = tmp_->file("other-ca.pem");
    ASSERT_TRUE(other.writeCaFile(otherCa));
    for (const std::string& ca : {otherCa, tmp_->file("no-such-ca.pem")}) {
        VPLHttp2_SetCaFile(ca.c_str());
        size_t before = requestsTo("/echo");
        VPLHttp2 http;
        http.SetUri(url("/echo"));
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Get(resp), VPL_ERR_SSL) << ca;
        EXPECT_EQ(http.GetStatusCode(), 0);
        EXPECT_EQ(requestsTo("/echo"), before);
    }
    VPLHttp2_SetCaFile(caFile_.c_str());
    VPLHttp2 http;
    http.SetUri(url("/echo"));
    std::string resp;
    http.useOnce();
    EXPECT_EQ(http.Get(resp), 0);
}

TEST_F(HttpTest, DebugLogMasksSecrets)
{
    fflush(stdout);
    std::string logPath = tmp_->file("stdout.txt");
    int fd = open(logPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    {
        VPLHttp2 http;
        http.SetUri(url("/echo?userPwd=pa55word&lang=en"));
        http.SetDebug(true);
        http.AddRequestHeader("X-vq-serviceTicket", "c2VjcmV0LXRpY2tldA==");
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Post("<Login><Password>hunter2</Password></Login>", resp), 0);
        EXPECT_NE(resp.find("hunter2"), std::string::npos); // the server did get it
    }
    server_->Handle("GET", "/secret", [](const Request&) {
        Reply r;
        r.body = "<R><SessionSecret>QZXJWVKQYPLM</SessionSecret><UserId>7</UserId></R>";
        r.pieceSize = 4;
        return r;
    });
    {
        VPLHttp2 http;
        http.SetUri(url("/secret"));
        http.SetDebug(true);
        std::string resp;
        http.useOnce();
        EXPECT_EQ(http.Get(resp), 0);
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string log = zaz::test::ReadFile(logPath);
    const std::string secret = "QZXJWVKQYPLM";
    for (size_t i = 0; i + 3 <= secret.size(); i++) {
        EXPECT_EQ(log.find(secret.substr(i, 3)), std::string::npos) << secret.substr(i, 3);
    }
    EXPECT_NE(log.find("HTTP send body: len="), std::string::npos);
    EXPECT_NE(log.find("<Password>*</Password>"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("c2VjcmV0LXRpY2tldA=="), std::string::npos);
    EXPECT_EQ(log.find("pa55word"), std::string::npos);
    EXPECT_NE(log.find("/echo?userPwd=*&lang=en"), std::string::npos);
    EXPECT_NE(log.find("HTTP receive header"), std::string::npos);
}

TEST_F(HttpTest, DeclaredLengthOnARealTransfer)
{
    // What a server's Content-Length does to a request, as it comes over a
    // real connection (the helper test below drives the length check alone).
    struct Case {
        const char* declared; // "" : the body's own length
        std::string body;
        size_t cutAfter;
        int expected;
        std::string received;
    } cases[] = {
        {"", "abcde", SIZE_MAX, 0, "abcde"},
        // Closed after 5 of 9 bytes: a truncation.
        {"", "abcdefghi", 5, VPL_ERR_RESPONSE_TRUNCATED, ""},
        // Bytes beyond the declared length are not part of the response: the
        // transfer stops at the length, so "more than declared" never shows.
        {"3", "abcde", SIZE_MAX, 0, "abc"},
        // A length that is no number, or a negative one, fails the response.
        {"abc", "x", SIZE_MAX, VPL_ERR_HTTP_ENGINE, ""},
        {"-4", "abcd", SIZE_MAX, VPL_ERR_HTTP_ENGINE, ""},
    };
    for (const auto& c : cases) {
        server_->Handle("GET", "/declared", [&c](const Request&) {
            Reply r;
            r.body = c.body;
            r.declaredLength = c.declared;
            r.cutAfter = c.cutAfter;
            return r;
        });
        VPLHttp2 http;
        http.SetUri(url("/declared"));
        Receiver r;
        http.useOnce();
        EXPECT_EQ(http.Get(recvCb, &r, nullptr, nullptr), c.expected) << c.declared << " " << c.body;
        if (c.expected == 0) {
            EXPECT_EQ(r.data, c.received) << c.declared;
        }
    }
}

TEST(HttpHandle, SecondUseStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the assertion report goes to standard output
            VPLHttp2 http;
            http.useOnce();
            http.useOnce();
        },
        "rudiz_http2 handle used more than once:1");
}

TEST(HttpHelper, SecondResponseStartsAfresh)
{
    NSURLConnectionHelper h;
    h.didReceiveResponse(401, {{"Content-Length", "5"}, {"WWW-Authenticate", "x"}}, -1);
    h.didReceiveData("first", 5);
    EXPECT_EQ(h.responseData, "first");
    h.didReceiveResponse(200, {{"content-length", "6"}}, -1);
    h.didReceiveData("second", 6);
    EXPECT_EQ(h.getStatusCode(), 200);
    EXPECT_EQ(h.responseData, "second");
    EXPECT_EQ(h.progress, 6u);
    std::string v;
    EXPECT_FALSE(h.findHeader("www-authenticate", v));
    EXPECT_TRUE(h.findHeader("Content-Length", v));
    EXPECT_EQ(v, "6");
}

// The length check on its own, fed the events by hand. It shows what the
// check concludes from a declared length and a count of bytes; it does not
// show that a transfer ever hands it such a pair: libcurl stops reading at
// the declared length and refuses a length that is no number (see
// DeclaredLengthOnARealTransfer for what a request really returns).
TEST(HttpHelper, DeclaredLengthChecks)
{
    struct Case {
        const char* contentLength;
        std::string body;
        int expected;
    } cases[] = {
        {"5", "abcde", 0},
        {"9", "abcde", VPL_ERR_RESPONSE_TRUNCATED},
        {"3", "abcde", VPL_ERR_BAD_RESPONSE},
        {"abc", "x", VPL_ERR_BAD_RESPONSE}, // no digits reads as 0
        {"-4", "abcd", 0},                  // unusable: the length is unknown
    };
    for (const auto& c : cases) {
        NSURLConnectionHelper h;
        h.didReceiveResponse(200, {{"Content-Length", c.contentLength}}, -1);
        h.didReceiveData(c.body.data(), c.body.size());
        h.didFinishLoading();
        EXPECT_TRUE(h.finished());
        EXPECT_EQ(h.result(), c.expected) << c.contentLength;
    }
}

TEST(HttpHelper, TransferEnds)
{
    using End = NSURLConnectionHelper::TransferEnd;
    struct Case {
        const char* what;
        NSURLConnectionHelper::TransferOutcome outcome;
        End expected;
    } cases[] = {
        // started, completed, curl code, timed out, refused, response seen, declared length
        {"completed", {true, true, 0, false, false, true, 5}, End::Finish},
        {"never handed to libcurl", {false, false, 0, false, false, false, -1}, End::Fail},
        {"stopped without a completion", {true, false, 0, false, false, true, 5}, End::Fail},
        {"closed before the declared length", {true, true, 18, false, false, true, 9}, End::Finish},
        {"closed, length unknown", {true, true, 18, false, false, true, -1}, End::Fail},
        {"closed before any response", {true, true, 18, false, false, false, 9}, End::Fail},
        {"failed", {true, true, 7, false, false, false, -1}, End::Fail},
        {"idle", {true, false, 0, true, false, false, -1}, End::TimedOut},
        {"refused by a sink", {true, true, 23, false, true, true, 5}, End::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSURLConnectionHelper::judgeTransferEnd(c.outcome), c.expected) << c.what;
    }
}

TEST(HttpHelper, FailureCodes)
{
    struct Case {
        int curlCode;
        TrustRefusal refusal;
        int expected;
    } cases[] = {
        {7, TrustRefusal::None, VPL_ERR_CONNREFUSED},
        {6, TrustRefusal::None, VPL_ERR_NETUNREACH},
        {28, TrustRefusal::None, VPL_ERR_TIMEOUT},
        {60, TrustRefusal::None, VPL_ERR_SSL},
        {35, TrustRefusal::BadDate, VPL_ERR_SSL_DATE_INVALID},
        {35, TrustRefusal::Subject, VPL_ERR_SSL},
        {26, TrustRefusal::None, VPL_ERR_IO},
        {56, TrustRefusal::None, VPL_ERR_HTTP_ENGINE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSURLConnectionHelper::mapTransferError(c.curlCode, c.refusal), c.expected) << c.curlCode;
    }
}

// The names the transfers asked to look up; every one but refused.example
// may be.
std::mutex g_askedMutex;
std::vector<std::string> g_asked;

bool recordLookup(const char* host)
{
    std::lock_guard<std::mutex> lock(g_askedMutex);
    g_asked.push_back(host);
    return std::string(host) != "refused.example";
}

// Before the HTTP library looks a name up, the platform's check is asked with
// the name it would look up: the URL's host, or the address the host mapping
// sends that host to. A refused name ends the transfer before any request.
TEST_F(HttpTest, TheLookupCheckIsAskedForTheNameATransferWouldLookUp)
{
    const std::string port = server_->baseUrl().substr(server_->baseUrl().rfind(':') + 1);
    ASSERT_EQ(0, VPLNet_SetConnectTo(
                     ("www.orvo.com:443=127.0.0.1:" + port + ",ans-c7.orvo.com:443=refused.example:" + port).c_str()));
    const VPLNet_LookupCheck_t guard = VPLNet_SetLookupCheck(recordLookup);
    const struct {
        std::string url;
        std::string asked;
        bool answered;
    } cases[] = {
        {url("/echo"), "127.0.0.1", true},
        {"https://www.orvo.com/echo", "127.0.0.1", true},
        {"https://refused.example:" + port + "/echo", "refused.example", false},
        {"https://ans-c7.orvo.com/echo", "refused.example", false},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_askedMutex);
            g_asked.clear();
        }
        const size_t before = requestsTo("/echo");
        VPLHttp2 http;
        http.SetUri(c.url);
        http.useOnce();
        std::string resp;
        const int rv = http.Get(resp);
        EXPECT_EQ(rv == 0, c.answered) << c.url << ": " << rv;
        EXPECT_EQ(requestsTo("/echo") - before, c.answered ? 1u : 0u) << c.url;
        // A name already in the shared cache (or a connection kept open to
        // its address) needs no look-up, so an answered case may ask none.
        std::lock_guard<std::mutex> lock(g_askedMutex);
        if (c.answered) {
            EXPECT_LE(g_asked.size(), 1u) << c.url;
            EXPECT_EQ(std::count(g_asked.begin(), g_asked.end(), c.asked), (long)g_asked.size()) << c.url;
        } else {
            EXPECT_EQ(g_asked, std::vector<std::string>{c.asked}) << c.url;
        }
    }
    VPLNet_SetLookupCheck(guard);
    VPLNet_SetConnectTo(nullptr);
}

} // namespace
