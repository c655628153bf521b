/*
 * Pins down how HttpStream loads a request header, delivers header and body through Read, and
 * splits a raw response written through Write. Two test transports implement its virtual
 * operations: one records and limits what is written, the other offers the input in chosen pieces.
 * Most tests drain a stream with ReadAll and compare both the text and the final result, since 0
 * and an error end the loop alike. The remaining tests cover edits to a request, errors that
 * persist, stopping, and the string streams themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
    // By default chunk is SIZE_MAX, so a write is accepted whole; a small value forces the caller
    // to continue after partial writes.
    explicit RecordingStream(const std::string& request, size_t chunk = SIZE_MAX) : in(request), chunk(chunk) {}

    void StopIo() override { stopped = true; }
    bool IsIoStopped() override { return stopped; }

    std::string headerOut;
    std::string bodyOut;
    int headerWrites = 0;
    // Lets a test show that a failed header load is not tried again on the input.
    int headerReads = 0;

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override
    {
        headerReads++;
        // Header and body reads draw on the same input, so a byte taken by one is gone for the
        // other.
        return stopped ? VPL_ERR_CANCELED : in.Read(buf, len);
    }
    ssize_t ReadReqBodyData(char* buf, size_t len) override { return stopped ? VPL_ERR_CANCELED : in.Read(buf, len); }
    ssize_t WriteRespHeaderData(const char* buf, size_t len) override
    {
        headerWrites++;
        // With chunk 2, a write of 5 bytes accepts 2 and reports 2; the remaining 3 have to be
        // offered again by the caller.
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
    // The loop ends on 0 or a negative value, so last is positive whenever it is cast to a size.
    // bufSize must be above 0, because an empty read would look like the end.
    while ((last = hs.Read(buf.data(), buf.size())) > 0) {
        out.append(buf.data(), static_cast<size_t>(last));
    }
    return out;
}

// A transport that received the request in the pieces given by cuts: the
// loader is offered one piece at a time, and what it does not consume stays
// for the body and the next request.
class PiecewiseStream : public HttpStream {
public:
    PiecewiseStream(const std::string& input, const std::vector<size_t>& cuts) : input(input), ends(cuts)
    {
        // The end of the input closes the last piece. The cuts must be in ascending order, as
        // PeekReqHeaderData takes the first one beyond pos.
        ends.push_back(input.size());
        // This makes the no_host row fail, while the HTTP/1.0 request in lf_only still passes
        // without a Host header.
        RequireHost(); // as a client's connection
    }
    void StopIo() override {}
    bool IsIoStopped() override { return false; }
    // Public so that a test can work out how much input was left untouched.
    size_t pos = 0;

protected:
    // Loading the header has to go through the peek and consume pair below; falling back to this
    // call would show up as an error.
    ssize_t ReadReqHeaderData(char*, size_t) override { return VPL_ERR_INVALID; }
    ssize_t ReadReqBodyData(char* buf, size_t len) override
    {
        // Body reads ignore the cuts and are limited only by len and the input. Asking for more
        // than the announced body would therefore eat into the next request, which the check on
        // left detects.
        size_t n = std::min(len, input.size() - pos);
        memcpy(buf, input.data() + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t WriteRespHeaderData(const char*, size_t len) override { return static_cast<ssize_t>(len); }
    ssize_t WriteRespBodyData(const char*, size_t len) override { return static_cast<ssize_t>(len); }
    ssize_t PeekReqHeaderData(const char** data) override
    {
        size_t end = pos;
        // With an input of 30 bytes cut at 10, a peek at pos 0 offers 10 bytes, at pos 4 the
        // remaining 6, and at pos 10 the last 20. At pos 30 no end lies beyond, so end stays at
        // pos and 0 signals the end of input.
        for (size_t e : ends) {
            if (e > pos) {
                end = e;
                break;
            }
        }
        *data = input.data() + pos;
        return static_cast<ssize_t>(end - pos);
    }
    // Only consuming moves pos; a peek repeated without it offers the same bytes again.
    void ConsumeReqHeaderData(size_t n) override { pos += n; }

private:
    std::string input;
    std::vector<size_t> ends;
};

TEST(HttpStream, HeaderLoaderGivesTheSameRequestWhereverTheInputIsSplit)
{
    using namespace std::string_literals;
    const std::string put = "PUT /f?a=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
    struct {
        const char* name;
        // The row with a NUL in a header value uses the s suffix, which keeps the bytes after the
        // NUL; a plain literal would be cut there.
        std::string input;
        int result;          // of the header load (Read's first result when negative)
        std::string method;  // once loaded
        std::string request; // everything Read yields
        // Compared only for rows that succeed; in the failing rows the 0 is just a filler.
        size_t left;         // bytes left for the next request
    } cases[] = {
        {"get_then_next", "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /next", 0, "GET", "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
         9},
        {"put_body_then_next", put + "helloGET", 0, "PUT", put + "hello", 3},
        {"lf_only", "GET /x HTTP/1.0\nA: b\n\n", 0, "GET", "GET /x HTTP/1.0\r\nA: b\r\n\r\n", 0},
        {"ends_in_header", "GET / HTTP/1.1\r\nHost: h\r\n", VPL_ERR_IO, "", "", 0},
        {"no_host", "GET / HTTP/1.1\r\n\r\n", VPL_ERR_INVALID, "", "", 0},
        {"nul_in_value", "GET / HTTP/1.1\r\nHost: h\0x\r\n\r\n"s, VPL_ERR_INVALID, "", "", 0},
        {"body_on_get", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx", VPL_ERR_INVALID, "", "", 0},
        {"line_too_long", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", VPL_ERR_MSGSIZE, "", "", 0},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<size_t>> feedings = {{}};
        std::vector<size_t> bytes;
        // Each input is fed whole, split once at each inner position, and byte by byte: 36 bytes
        // give 1 + 35 + 1 = 37 runs. Inputs of 1000 bytes or more skip the splits, since the work
        // grows with the square of the length, and are only fed whole.
        for (size_t i = 1; i < c.input.size() && c.input.size() < 1000; i++) {
            bytes.push_back(i);
            feedings.push_back({i});
        }
        feedings.push_back(bytes);
        for (const auto& cuts : feedings) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(cuts.size() + 1) + " pieces" +
                         (cuts.size() == 1 ? " split at " + std::to_string(cuts[0]) : ""));
            PiecewiseStream hs(c.input, cuts);
            // Asking for the method loads the header before any Read, so a failed load must give
            // an empty method here and its error from the Read below.
            EXPECT_EQ(c.method, hs.GetMethod());
            ssize_t last = 0;
            // Seven bytes are fewer than any of the headers, so each one is handed out over
            // several reads.
            std::string got = ReadAll(hs, 7, last);
            EXPECT_EQ(c.request, got);
            EXPECT_EQ(c.result == 0 ? 0 : c.result, last);
            if (c.result == 0) {
                EXPECT_EQ(c.left, c.input.size() - hs.pos);
            }
        }
    }
}

TEST(HttpStream, GetWithoutBodyIsHeaderThenEnd)
{
    const std::string req = "GET /x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    for (size_t bufSize : {1, 5, 64}) {
        // A second request follows in the same input; none of it may be delivered as part of the
        // first.
        InStringStream in(req + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
        OutStringStream out;
        HttpStringStream hs(&in, &out);
        ssize_t last = 0;
        EXPECT_EQ(req, ReadAll(hs, bufSize, last));
        EXPECT_EQ(0, last);
        // After the end, an empty read with a null buffer is still 0 and not an error.
        EXPECT_EQ(0, hs.Read(nullptr, 0));
    }
}

TEST(HttpStream, PutDeliversHeaderThenExactlyTheBody)
{
    const std::string head = "PUT /f HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n";
    const std::string full = head + "0123456789" + "SURPLUS";
    // The header is 48 bytes and the message 58, so sizes 1 to 60 put a buffer boundary at each
    // position and also cover buffers larger than the whole message.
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
    // Stops 4 bytes before the end of the header, so the next 7 bytes are its closing "\r\n\r\n"
    // and the first three of the body.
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
    // Edits have to come before the first Read, which hands out the header as it then stands.
    EXPECT_EQ(0, hs.SetUri("http://device/new"));
    EXPECT_EQ(0, hs.RemoveReqHeader("cookie"));
    // Names match without regard to case, and removing a header that is already gone is reported,
    // not ignored.
    EXPECT_EQ(SIMPLE_HTTP_ERR_NOT_FOUND, hs.RemoveReqHeader("cookie"));
    EXPECT_EQ(0, hs.SetReqHeader("X-Target", "7"));
    EXPECT_EQ(0, hs.SetMethod("POST"));
    std::string v;
    // Asked after SetUri replaced the address with one that has no query: the answer still comes
    // from the request as it was received, with %41 decoded to "A".
    EXPECT_EQ(0, hs.GetQuery("q", v));
    EXPECT_EQ("A", v);
    EXPECT_EQ(0, hs.GetReqHeader("HOST", v));
    EXPECT_EQ("h", v);
    ASSERT_NE(nullptr, hs.FindReqHeader("x-target"));
    EXPECT_EQ("7", *hs.FindReqHeader("x-target"));
    EXPECT_EQ(nullptr, hs.FindReqHeader("Cookie"));
    EXPECT_EQ("http://device/new", hs.ReqUri());
    ssize_t last = 0;
    EXPECT_EQ("POST http://device/new HTTP/1.1\r\nHost: h\r\nX-Target: 7\r\n\r\n", ReadAll(hs, 16, last));
    EXPECT_EQ("http://device/new", hs.GetUri());
}

TEST(HttpStream, BadRequestsAreErrorsNotRequests)
{
    struct {
        const char* name;
        // The header_too_large row has no line end and is 5 bytes ("GET /") over kMaxLineBytes, so
        // it must fail on size before the end of input is reported.
        std::string input;
        int result;
    } cases[] = {
        {"client_closes_mid_header", "GET /x HTTP/1.1\r\nHo", VPL_ERR_IO},
        {"nothing_at_all", "", VPL_ERR_IO},
        {"body_on_get", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", VPL_ERR_INVALID},
        {"conflicting_length", "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         VPL_ERR_INVALID},
        {"chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", VPL_ERR_INVALID},
        {"header_too_large", "GET /" + std::string(simple_http::kMaxLineBytes, 'a'), VPL_ERR_MSGSIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream hs(c.input);
        char buf[32];
        EXPECT_EQ(c.result, hs.Read(buf, sizeof(buf)));
        // The failure is kept: a second read gives the same code instead of starting on whatever
        // input is left.
        EXPECT_EQ(c.result, hs.Read(buf, sizeof(buf)));
        EXPECT_EQ("", hs.GetMethod());
        EXPECT_EQ("", hs.GetUri());
        EXPECT_EQ("", hs.ReqUri());
        // Not even the part of the header that came.
        EXPECT_EQ(nullptr, hs.FindReqHeader("Host"));
        std::string v;
        // The accessors that return a code report an incomplete header whatever the cause, while
        // Read gives the specific error.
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
    const std::string head = "PUT /f HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n";
    RecordingStream hs(head + "0123");
    char buf[128];
    // The buffer has room for all 52 bytes that exist (48 of header, 4 of body). They are
    // delivered normally, because the missing 6 are only noticed when the next read finds the end.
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
        // Write reports all 41 bytes even when the transport takes two at a time, so it has to
        // keep going after partial writes.
        EXPECT_EQ(static_cast<ssize_t>(resp.size()), hs.Write(resp.data(), resp.size()));
        EXPECT_EQ(head, hs.headerOut);
        EXPECT_EQ("abc", hs.bodyOut);
        // Counts body bytes only; the 38 bytes of the header are left out.
        EXPECT_EQ(3u, hs.GetBytesOut());
        EXPECT_EQ(200, hs.GetStatusCode());
        std::string v;
        EXPECT_EQ(0, hs.GetRespHeader("content-length", v));
        EXPECT_EQ("3", v);
    }
    // The header may arrive in pieces; nothing is sent until it is complete.
    RecordingStream hs("");
    // The ten bytes "HTTP/1.1 2" are reported as accepted but held back, as the header is still
    // incomplete.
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

// The answer to HEAD ends with its header, whatever a handler writes after
// it: bytes on the wire would be read as the start of the next answer.
TEST(HttpStream, NoBodyByteFollowsTheHeaderOfAnAnswerToHead)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
    for (const char* method : {"HEAD", "GET"}) {
        SCOPED_TRACE(method);
        RecordingStream hs(std::string(method) + " /x HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_EQ(method, hs.GetMethod());
        const std::string resp = head + "ab";
        // The full size is reported for HEAD too, so a handler sees no difference although its
        // body bytes are dropped.
        EXPECT_EQ(static_cast<ssize_t>(resp.size()), hs.Write(resp.data(), resp.size()));
        // A separate later write must be dropped as well, not just the bytes that arrived together
        // with the header.
        EXPECT_EQ(1, hs.Write("c", 1));
        EXPECT_EQ(head, hs.headerOut);
        EXPECT_EQ(std::string(method) == "HEAD" ? "" : "abc", hs.bodyOut);
    }
}

TEST(HttpStream, StatusSetThroughInterfaceIsWrittenOnce)
{
    RecordingStream hs("");
    // Until a status is set or parsed from a response it reads as 500, which is also what an early
    // flush sends, as shown below.
    EXPECT_EQ(500, hs.GetStatusCode());
    EXPECT_EQ(0, hs.SetStatusCode(404));
    // The first body write sends the header built from the status ahead of its own bytes, so the
    // flush that follows has nothing left to send.
    EXPECT_EQ(4, hs.Write("gone", 4));
    EXPECT_EQ("HTTP/1.1 404 File not found\r\n\r\n", hs.headerOut);
    EXPECT_EQ("gone", hs.bodyOut);
    EXPECT_EQ(0, hs.FlushRespHeader());
    // Counting calls works because this transport takes the header in one piece; with a small
    // chunk a single header would need several writes.
    EXPECT_EQ(1, hs.headerWrites);

    RecordingStream flushed("");
    EXPECT_EQ(0, flushed.FlushRespHeader());
    EXPECT_EQ(0, flushed.FlushRespHeader());
    EXPECT_EQ(1, flushed.headerWrites);
    EXPECT_EQ("HTTP/1.1 500 Internal Server Error\r\n\r\n", flushed.headerOut);
}

TEST(HttpStream, StoppedStringStreamFailsEveryTransfer)
{
    InStringStream in("PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab");
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    // Loads the header before the stop. Afterwards the string stream refuses reads, and there
    // would be no header in memory to hand out.
    EXPECT_EQ("PUT", hs.GetMethod());
    hs.StopIo();
    EXPECT_TRUE(hs.IsIoStopped());
    EXPECT_TRUE(in.IsIoStopped());
    EXPECT_TRUE(out.IsIoStopped());
    // The header held in memory can still be read out; the body cannot.
    const std::string head = "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n";
    ssize_t last = 0;
    // The buffer is exactly as long as the header, so the first read returns all of it and the
    // second has to go to the body, where the stop is noticed.
    EXPECT_EQ(head, ReadAll(hs, head.size(), last));
    EXPECT_EQ(VPL_ERR_CANCELED, last);
    EXPECT_EQ(VPL_ERR_CANCELED, hs.FlushRespHeader());
    EXPECT_EQ("", out.GetOutput());

    // Without underlying streams both directions report the missing stream, which is distinct from
    // a stopped one.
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
    // Only one byte is left, so only buf[0] is overwritten. The end is then reported as 0 as often
    // as it is asked for.
    EXPECT_EQ(1, in.Read(buf, 2));
    EXPECT_EQ('c', buf[0]);
    EXPECT_EQ(0, in.Read(buf, 2));
    EXPECT_EQ(0, in.Read(buf, 2));
    in.StopIo();
    // Once stopped, even an exhausted stream gives the error in place of 0, so a stop cannot be
    // taken for a normal end.
    EXPECT_EQ(VPL_ERR_CANCELED, in.Read(buf, 2));

    OutStringStream out;
    EXPECT_EQ(3, out.Write("one", 3));
    EXPECT_EQ(3, out.Write("two", 3));
    EXPECT_EQ("onetwo", out.GetOutput());
    out.StopIo();
    EXPECT_TRUE(out.IsIoStopped());
    EXPECT_EQ(VPL_ERR_CANCELED, out.Write("x", 1));
    // What was written before the stop stays readable, and the refused write has added nothing.
    EXPECT_EQ("onetwo", out.GetOutput());
}

} // namespace
