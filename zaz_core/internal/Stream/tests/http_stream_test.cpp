#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpStream.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "vpl_error.h"

namespace {

// A transport that records which of the four operations carried what, and
// accepts at most `chunk` bytes per write, as a socket may.
class RecordingStream : public HttpStream {
public:
    explicit RecordingStream(const std::string& request, size_t chunk = SIZE_MAX) : in(request), chunk(chunk) {}

    void StopIo() override { stopped = true; }
    bool IsIoStopped() override { return stopped; }

    std::string headerOut;
    std::string bodyOut;
    int headerWrites = 0;
    int headerReads = 0;

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override
    {
        headerReads++;
        return stopped ? VPL_ERR_CANCELED : in.Read(buf, len);
    }
    ssize_t ReadReqBodyData(char* buf, size_t len) override { return stopped ? VPL_ERR_CANCELED : in.Read(buf, len); }
    ssize_t WriteRespHeaderData(const char* buf, size_t len) override
    {
        headerWrites++;
        size_t n = len < chunk ? len : chunk;
        headerOut.append(buf, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t WriteRespBodyData(const char* buf, size_t len) override
    {
        size_t n = len < chunk ? len : chunk;
        bodyOut.append(buf, n);
        return static_cast<ssize_t>(n);
    }

private:
    InStringStream in;
    size_t chunk;
    bool stopped = false;
};

// Reads until 0 or an error with the given buffer size; returns the text and
// the final result.
std::string ReadAll(HttpStream& hs, size_t bufSize, ssize_t& last)
{
    std::string out;
    std::vector<char> buf(bufSize);
    while ((last = hs.Read(buf.data(), buf.size())) > 0) {
        out.append(buf.data(), static_cast<size_t>(last));
    }
    return out;
}

TEST(HttpStream, GetWithoutBodyIsHeaderThenEnd)
{
    const std::string req = "GET /x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    for (size_t bufSize : {1, 5, 64}) {
        InStringStream in(req + "GET /next HTTP/1.1\r\n\r\n");
        OutStringStream out;
        HttpStringStream hs(&in, &out);
        ssize_t last = 0;
        EXPECT_EQ(req, ReadAll(hs, bufSize, last));
        EXPECT_EQ(0, last);
        EXPECT_EQ(0, hs.Read(nullptr, 0));
    }
}

TEST(HttpStream, PutDeliversHeaderThenExactlyTheBody)
{
    const std::string head = "PUT /f HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    const std::string full = head + "0123456789" + "SURPLUS";
    for (size_t bufSize = 1; bufSize <= head.size() + 12; bufSize++) {
        SCOPED_TRACE(bufSize);
        InStringStream in(full);
        OutStringStream out;
        HttpStringStream hs(&in, &out);
        ssize_t last = 0;
        EXPECT_EQ(head + "0123456789", ReadAll(hs, bufSize, last));
        EXPECT_EQ(0, last);
    }
    // One call may carry the end of the header and the start of the body.
    InStringStream in(full);
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    char buf[64];
    ASSERT_EQ(static_cast<ssize_t>(head.size() - 4), hs.Read(buf, head.size() - 4));
    ASSERT_EQ(7, hs.Read(buf, 7));
    EXPECT_EQ("\r\n\r\n012", std::string(buf, 7));
}

TEST(HttpStream, EditsBeforeReadingAreForwarded)
{
    InStringStream in("GET /old?q=%41 HTTP/1.1\r\nHost: h\r\nCookie: c\r\n\r\n");
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    EXPECT_EQ("GET", hs.GetMethod());
    EXPECT_EQ(0, hs.SetUri("http://device/new"));
    EXPECT_EQ(0, hs.RemoveReqHeader("cookie"));
    EXPECT_EQ(SIMPLE_HTTP_ERR_NOT_FOUND, hs.RemoveReqHeader("cookie"));
    EXPECT_EQ(0, hs.SetReqHeader("X-Target", "7"));
    EXPECT_EQ(0, hs.SetMethod("POST"));
    std::string v;
    EXPECT_EQ(0, hs.GetQuery("q", v));
    EXPECT_EQ("A", v);
    EXPECT_EQ(0, hs.GetReqHeader("HOST", v));
    EXPECT_EQ("h", v);
    ssize_t last = 0;
    EXPECT_EQ("POST http://device/new HTTP/1.1\r\nHost: h\r\nX-Target: 7\r\n\r\n", ReadAll(hs, 16, last));
    EXPECT_EQ("http://device/new", hs.GetUri());
}

TEST(HttpStream, BadRequestsAreErrorsNotRequests)
{
    struct {
        const char* name;
        std::string input;
        int result;
    } cases[] = {
        {"client_closes_mid_header", "GET /x HTTP/1.1\r\nHo", VPL_ERR_IO},
        {"nothing_at_all", "", VPL_ERR_IO},
        {"body_on_get", "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", VPL_ERR_INVALID},
        {"conflicting_length", "PUT / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", VPL_ERR_INVALID},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", VPL_ERR_INVALID},
        {"header_too_large", "GET /" + std::string(simple_http::kMaxLineBytes, 'a'), VPL_ERR_MSGSIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream hs(c.input);
        char buf[32];
        EXPECT_EQ(c.result, hs.Read(buf, sizeof(buf)));
        EXPECT_EQ(c.result, hs.Read(buf, sizeof(buf)));
        EXPECT_EQ("", hs.GetMethod());
        EXPECT_EQ("", hs.GetUri());
        std::string v;
        EXPECT_EQ(HTTPSTREAM_ERR_HEADER_INCOMPLETE, hs.GetReqHeader("Host", v));
        EXPECT_EQ(HTTPSTREAM_ERR_HEADER_INCOMPLETE, hs.SetUri("/y"));
        EXPECT_EQ(HTTPSTREAM_ERR_HEADER_INCOMPLETE, hs.GetQuery("a", v));
        // The input was not read again after it failed.
        int reads = hs.headerReads;
        hs.GetMethod();
        EXPECT_EQ(reads, hs.headerReads);
    }
}

TEST(HttpStream, ShortBodyIsAnError)
{
    const std::string head = "PUT /f HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    RecordingStream hs(head + "0123");
    char buf[128];
    ASSERT_EQ(static_cast<ssize_t>(head.size() + 4), hs.Read(buf, sizeof(buf)));
    EXPECT_FALSE(hs.ReqBodyCutShort());
    // The end of the input is seen once; the failure stays.
    EXPECT_EQ(VPL_ERR_IO, hs.Read(buf, sizeof(buf)));
    EXPECT_TRUE(hs.ReqBodyCutShort());
    EXPECT_EQ(VPL_ERR_IO, hs.Read(buf, sizeof(buf)));
}

TEST(HttpStream, RawResponseGoesThroughHeaderAndBodySlots)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
    // Whole, and through a transport that takes two bytes per call.
    for (size_t chunk : {SIZE_MAX, size_t(2)}) {
        RecordingStream hs("", chunk);
        std::string resp = head + "abc";
        EXPECT_EQ(static_cast<ssize_t>(resp.size()), hs.Write(resp.data(), resp.size()));
        EXPECT_EQ(head, hs.headerOut);
        EXPECT_EQ("abc", hs.bodyOut);
        EXPECT_EQ(3u, hs.GetBytesOut());
        EXPECT_EQ(200, hs.GetStatusCode());
        std::string v;
        EXPECT_EQ(0, hs.GetRespHeader("content-length", v));
        EXPECT_EQ("3", v);
    }
    // The header may arrive in pieces; nothing is sent until it is complete.
    RecordingStream hs("");
    EXPECT_EQ(10, hs.Write(head.data(), 10));
    EXPECT_EQ("", hs.headerOut);
    std::string rest = head.substr(10) + "xyz";
    EXPECT_EQ(static_cast<ssize_t>(rest.size()), hs.Write(rest.data(), rest.size()));
    EXPECT_EQ(head, hs.headerOut);
    EXPECT_EQ("xyz", hs.bodyOut);
    // A response whose own framing is contradictory is not passed on.
    RecordingStream bad("");
    std::string conflicting = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab";
    EXPECT_EQ(VPL_ERR_INVALID, bad.Write(conflicting.data(), conflicting.size()));
    EXPECT_EQ("", bad.headerOut);
}

TEST(HttpStream, StatusSetThroughInterfaceIsWrittenOnce)
{
    RecordingStream hs("");
    EXPECT_EQ(500, hs.GetStatusCode());
    EXPECT_EQ(0, hs.SetStatusCode(404));
    EXPECT_EQ(4, hs.Write("gone", 4));
    EXPECT_EQ("HTTP/1.1 404 File not found\r\n\r\n", hs.headerOut);
    EXPECT_EQ("gone", hs.bodyOut);
    EXPECT_EQ(0, hs.FlushRespHeader());
    EXPECT_EQ(1, hs.headerWrites);

    RecordingStream flushed("");
    EXPECT_EQ(0, flushed.FlushRespHeader());
    EXPECT_EQ(0, flushed.FlushRespHeader());
    EXPECT_EQ(1, flushed.headerWrites);
    EXPECT_EQ("HTTP/1.1 500 Internal Server Error\r\n\r\n", flushed.headerOut);
}

TEST(HttpStream, StoppedStringStreamFailsEveryTransfer)
{
    InStringStream in("PUT / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    EXPECT_EQ("PUT", hs.GetMethod());
    hs.StopIo();
    EXPECT_TRUE(hs.IsIoStopped());
    EXPECT_TRUE(in.IsIoStopped());
    EXPECT_TRUE(out.IsIoStopped());
    // The header held in memory can still be read out; the body cannot.
    const std::string head = "PUT / HTTP/1.1\r\nContent-Length: 2\r\n\r\n";
    ssize_t last = 0;
    EXPECT_EQ(head, ReadAll(hs, head.size(), last));
    EXPECT_EQ(VPL_ERR_CANCELED, last);
    EXPECT_EQ(VPL_ERR_CANCELED, hs.FlushRespHeader());
    EXPECT_EQ("", out.GetOutput());

    HttpStringStream none(nullptr, nullptr);
    char c;
    EXPECT_EQ(HTTPSTREAM_ERR_NO_STREAM, none.Read(&c, 1));
    EXPECT_EQ(HTTPSTREAM_ERR_NO_STREAM, none.FlushRespHeader());
}

TEST(StringStreams, ReadAndWrite)
{
    InStringStream in("abc");
    char buf[2];
    EXPECT_EQ(2, in.Read(buf, 2));
    EXPECT_EQ(1, in.Read(buf, 2));
    EXPECT_EQ('c', buf[0]);
    EXPECT_EQ(0, in.Read(buf, 2));
    EXPECT_EQ(0, in.Read(buf, 2));
    in.StopIo();
    EXPECT_EQ(VPL_ERR_CANCELED, in.Read(buf, 2));

    OutStringStream out;
    EXPECT_EQ(3, out.Write("one", 3));
    EXPECT_EQ(3, out.Write("two", 3));
    EXPECT_EQ("onetwo", out.GetOutput());
    out.StopIo();
    EXPECT_TRUE(out.IsIoStopped());
    EXPECT_EQ(VPL_ERR_CANCELED, out.Write("x", 1));
    EXPECT_EQ("onetwo", out.GetOutput());
}

} // namespace
