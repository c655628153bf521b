// Object downloads against the storage stand-in: the metadata read, the
// access info and the data-path GET, into a file, a response body, and a
// local client's socket stream.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "HttpSocketStream.h"
#include "SocketStream.h"
#include "VcsTransaction.h"
#include "faults.h"
#include "http_request.h"
#include "vcs_proxy_test_util.h"
#include "vcs_s3.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vplhttp2.h"

using namespace proxy_test;
using familysvc::Reply;

namespace {

// Letters that depend on position: a step of 7 per byte, plus a shift of one more after each 251
// bytes. Index 250 gives 'i' and index 251 gives 'q', where the plain step would give 'p'. The
// text repeats only every 251 * 26 = 6526 bytes, so lost, doubled or misplaced pieces are likely
// to show in a comparison.
std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

// The body holds a marker word that cases look for to prove the page did not leak to the client.
Reply errorPage(int status)
{
    Reply r;
    r.status = status;
    r.contentType = "application/xml";
    r.body = "<Error>NoSuchKey</Error>";
    return r;
}

// The local client's end of a relay: a socket pair whose one end carries the
// HttpSocketStream, the other read by a thread until the relay's end shuts.
class LocalClient {
public:
    LocalClient()
    {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
        socket_ = std::make_unique<SocketStream>(fds_[0]);
        stream_ = std::make_unique<HttpSocketStream>(socket_.get());
        // Reads all the time, so that a relay of more than the socket buffer holds does not block
        // on a full pair. The loop ends when recv returns 0 after the shutdown in Finish, or on an
        // error.
        reader_ = std::thread([this] {
            char buf[65536];
            ssize_t n;
            while ((n = recv(fds_[1], buf, sizeof(buf), 0)) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buf, (size_t)n);
                cond_.notify_all();
            }
        });
    }
    // Needed when an ASSERT leaves a case early: destroying a thread that is still joinable would
    // terminate the program.
    ~LocalClient() { Finish(); }

    HttpStream* stream() { return stream_.get(); }
    // Waits until the client has received at least n bytes.
    void WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is checked before sleeping, so bytes that came earlier count. There is no
        // time limit: n must be an amount the relay is sure to deliver. Headers count as well as
        // body.
        cond_.wait(lock, [&] { return received_.size() >= n; });
    }
    // Everything the client received, once the relay's end is shut.
    std::string Finish()
    {
        // Only the first call finds the thread joinable; later ones, the destructor's among them,
        // just return the text.
        if (reader_.joinable()) {
            // Bytes already sent are still delivered before recv reports the end. The join then
            // makes received_ readable without the lock, and both stream objects are gone before
            // their descriptor is closed.
            shutdown(fds_[0], SHUT_RDWR);
            reader_.join();
            stream_.reset();
            socket_.reset();
            close(fds_[0]);
            close(fds_[1]);
        }
        return received_;
    }

private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<SocketStream> socket_;
    std::unique_ptr<HttpSocketStream> stream_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::string received_;
};

// Stores one object of 307200 bytes and builds the URI that names its component and revision. Each
// case then makes its own transaction from that URI.
class DownloadTest : public ProxyTest {
protected:
    void SetUp() override
    {
        ProxyTest::SetUp();
        content_ = pattern(300 * 1024);
        comp_ = proxy_->AddFile(kPhotosId, "Photos/big.bin", content_);
        uri_ = "/vcs/file/" + std::to_string(kPhotosId) + "/Photos/big.bin?compId=" + std::to_string(comp_) +
               "&revision=" + std::to_string(proxy_->RevisionOf(kPhotosId, "Photos/big.bin"));
        path_ = root_.file("target.bin");
    }

    std::unique_ptr<VcsTransaction> Transaction(bool withFile = true)
    {
        auto t = std::make_unique<VcsTransaction>(1);
        t->uid = kUserId;
        t->deviceid = 5;
        t->request->set_uri(uri_);
        if (withFile) {
            // Truncating gives every transaction an empty target, so an empty file afterwards
            // means that nothing was written, not that an earlier download was absent.
            t->file = VPLFile_Open(
                path_.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_TRUNCATE, 0600);
            EXPECT_TRUE(VPLFile_IsValidHandle(t->file));
        }
        return t;
    }

    std::string FileContent() { return zaz::test::ReadFile(path_); }

    std::string content_;
    uint64_t comp_ = 0;
    std::string uri_;
    std::string path_;
};

TEST_F(DownloadTest, GetFileForwardsAnAcceptableRange)
{
    const std::string size = std::to_string(content_.size());
    const struct {
        const char* range; // null: no Range header
        const char* forwarded;
        size_t first, length;
    } cases[] = {
        {nullptr, "", 0, content_.size()},
        {"bytes=100-199", "bytes=100-199", 100, 100},
        {"bytes=-300", "bytes=-300", content_.size() - 300, 300},
        // Past the end: refused, and the whole file comes instead.
        {"bytes=400000-", "", 0, content_.size()},
    };
    // With 307200 bytes, "bytes=-300" must yield the piece from offset 306900, while
    // "bytes=400000-" starts past the end and must be dropped from the forwarded request.
    for (const auto& c : cases) {
        auto t = Transaction();
        if (c.range != nullptr)
            t->request->set_header("Range", c.range);
        // Discards what earlier rounds sent, so the count below covers this download alone.
        TakeRequests();
        EXPECT_EQ(S3_getFile(t.get()), 0) << (c.range ? c.range : "none");
        EXPECT_EQ(FileContent(), content_.substr(c.first, c.length));

        std::string length;
        EXPECT_EQ(t->response.get_header("Content-Length", length), 0);
        EXPECT_EQ(length, std::to_string(c.length));
        std::string ranges, date;
        EXPECT_EQ(t->response.get_header("Accept-Ranges", ranges), 0);
        EXPECT_EQ(ranges, "bytes");
        EXPECT_EQ(t->response.get_header("Date", date), 0);
        // An HTTP date has a fixed width, as in "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters.
        EXPECT_EQ(date.size(), 29u) << date;
        EXPECT_EQ(t->flags[1], 0) << "running";
        EXPECT_EQ(t->flags[2], 1) << "finished";

        auto sent = TakeRequests();
        // An ASSERT, since the lines below index the list. The order is part of the check:
        // metadata, access info, then data.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].target, "/vcs/filemetadata/" + uri_.substr(strlen("/vcs/file/")));
        // The URI already has a query, so the method is joined with "&" rather than "?".
        EXPECT_EQ(sent[1].target, "/vcs/accessinfo/" + uri_.substr(strlen("/vcs/file/")) + "&method=GET");
        EXPECT_EQ(sent[2].path.rfind("/vqr/px/", 0), 0u);
        EXPECT_EQ(sent[2].header("Range"), c.forwarded);
    }
}

TEST_F(DownloadTest, GetFileWithoutAFileFillsTheResponse)
{
    content_ = pattern(20000);
    // Stored under the same name, but uri_ is not rebuilt and keeps the compId and revision read
    // in SetUp.
    proxy_->AddFile(kPhotosId, "Photos/big.bin", content_);
    auto t = Transaction(false);
    EXPECT_EQ(S3_getFile(t.get()), 0);
    EXPECT_EQ(t->response.get_body(), content_);
    EXPECT_EQ(t->response.status(), 200);
}

TEST_F(DownloadTest, GetFileRefusals)
{
    // Metadata whose revision list is empty: no size, no access info asked.
    proxy_->ScriptNext([] {
        Reply r;
        r.body = "{\"compId\":1,\"revisionList\":[]}";
        return r;
    }());
    auto t = Transaction();
    EXPECT_EQ(S3_getFile(t.get()), -1);
    // Just the metadata read: the download stops before it asks for access info.
    EXPECT_EQ(TakeRequests().size(), 1u);

    // An error answer of the data path: its page is not kept as the file.
    proxy_->ScriptNextData(errorPage(404));
    t = Transaction();
    EXPECT_EQ(S3_getFile(t.get()), -14105);
    EXPECT_EQ(FileContent(), "");

    // The first has a dataset id but no path after it, the second another prefix. Both must be
    // refused before any request goes out.
    for (const char* uri : {"/vcs/file/17", "/other/17/a"}) {
        t = Transaction();
        t->request->set_uri(uri);
        TakeRequests();
        EXPECT_EQ(S3_getFile2HttpStreamAndFile(t.get()), -1) << uri;
        EXPECT_TRUE(TakeRequests().empty());
    }
}

TEST_F(DownloadTest, RelayFeedsTheStreamAndTheFileAtOnce)
{
    // Declared before the transaction, so it is destroyed after it and the stream pointer stays
    // valid for the transaction's whole life.
    LocalClient client;
    auto t = Transaction();
    t->stream = client.stream();
    EXPECT_EQ(S3_getFile2HttpStreamAndFile(t.get()), 0);
    EXPECT_EQ(client.stream()->GetStatusCode(), 200);
    EXPECT_EQ(t->flags[0], 1) << "status sent";
    std::string received = client.Finish();
    EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received.substr(0, 40);
    ASSERT_GE(received.size(), content_.size());
    // Compares the tail, because the status line and headers before the body have no fixed length
    // here.
    EXPECT_EQ(received.substr(received.size() - content_.size()), content_);
    EXPECT_EQ(FileContent(), content_);
}

TEST_F(DownloadTest, RelayWithoutAStreamWritesTheFileOnly)
{
    auto t = Transaction();
    EXPECT_EQ(S3_getFile2HttpStreamAndFile(t.get()), 0);
    EXPECT_EQ(FileContent(), content_);
    EXPECT_EQ(t->flags[0], 0) << "no status was set";
}

TEST_F(DownloadTest, AFileThatFailsPartWayLeavesTheStreamGoing)
{
    LocalClient client;
    auto t = Transaction();
    t->stream = client.stream();
    int rv;
    {
        // Lives in its own block so that it is gone before the results are read back.
        zaz::faults::Faults faults;
        // The first piece reaches the file, every later write fails.
        faults.FailNth("write", 2, ENOSPC, 1000000);
        rv = S3_getFile2HttpStreamAndFile(t.get());
    }
    EXPECT_EQ(rv, 0);
    // The relay still returns 0, so the invalid handle is what tells a caller that the file is
    // incomplete.
    EXPECT_FALSE(VPLFile_IsValidHandle(t->file));
    std::string received = client.Finish();
    ASSERT_GE(received.size(), content_.size());
    EXPECT_EQ(received.substr(received.size() - content_.size()), content_);
    std::string kept = FileContent();
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), content_.size());
    // What was kept must be an unbroken start of the object, with no later piece written after the
    // gap.
    EXPECT_EQ(kept, content_.substr(0, kept.size()));
}

TEST_F(DownloadTest, AnErrorAnswerReachesTheStreamAsItsStatusAndNotTheFile)
{
    LocalClient client;
    proxy_->ScriptNextData(errorPage(404));
    auto t = Transaction();
    t->stream = client.stream();
    EXPECT_EQ(S3_getFile2HttpStreamAndFile(t.get()), -14105);
    EXPECT_EQ(client.stream()->GetStatusCode(), 404);
    std::string received = client.Finish();
    EXPECT_EQ(received.rfind("HTTP/1.1 404", 0), 0u) << received;
    // The client learns the status only; the storage's error page must not be passed on.
    EXPECT_EQ(received.find("NoSuchKey"), std::string::npos) << received;
    EXPECT_EQ(FileContent(), "");
}

TEST_F(DownloadTest, CancelThroughTheTransactionsRequestObject)
{
    // Shared, because the reply's callback keeps its own copy and may still be waiting on the gate
    // in a server thread.
    auto gate = std::make_shared<familysvc::Gate>();
    Reply slow;
    slow.contentType = "application/octet-stream";
    slow.body = content_;
    // Makes 300 pieces of the 307200 bytes, of which only index 0 passes before the gate opens.
    slow.pieceSize = 1024;
    // The first piece goes at once; the rest waits for the gate.
    slow.beforePiece = [gate](size_t index) {
        if (index > 0)
            gate->wait();
    };
    proxy_->ScriptNextData(slow);

    LocalClient client;
    auto t = Transaction();
    t->stream = client.stream();
    // Set here in advance so that this thread holds the very object the download uses and can
    // cancel it from outside.
    t->http = new VPLHttp2();
    int rv = 1;
    std::thread download([&] { rv = S3_getFile2HttpStreamAndFile(t.get()); });
    // Makes sure that the transfer is under way, so Cancel meets a running download and not one
    // yet to start.
    client.WaitFor(1024);
    EXPECT_EQ(t->http->Cancel(), 0);
    download.join();
    // Opened only after the join, which proves that Cancel ended the download while the storage
    // was still holding back data. It then frees the waiting sender before TearDown stops the
    // server.
    gate->open();
    EXPECT_EQ(rv, VPL_ERR_CANCELED);
    EXPECT_EQ(t->flags[1], 0) << "running";
    EXPECT_EQ(t->flags[2], 1) << "finished";
    // The status that went out with the first piece stays.
    EXPECT_EQ(client.stream()->GetStatusCode(), 200);
    EXPECT_LT(FileContent().size(), content_.size());
}

} // namespace
