/*
 * Checks the file-backed HTTP streams and the response and request-body helpers against in-memory
 * peers. Requests are fed from an InStringStream and answers land in an OutStringStream, so both
 * directions can be compared byte for byte. The helper tests are tables of rows run through one
 * loop, with the log captured from standard output where a failure must be reported. A small
 * transport that fails on purpose covers the error a string source cannot produce.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "HttpFileDownloadStream.h"
#include "HttpFileUploadStream.h"
#include "HttpStream_Helper.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "test_support.h"
#include "vpl_error.h"
#include "vpl_fs.h"

namespace {

struct Progress {
    // Bytes are joined across calls, so a chunk reported twice, skipped or out of order shows up
    // as a difference from the file's content.
    std::string seen;
    int calls = 0;
};

void OnProgress(void* ctx, size_t bytes, const char* data)
{
    // ctx is the pointer given to SetProgressCallback and has to point to a Progress that outlives
    // the stream using it.
    auto* p = static_cast<Progress*>(ctx);
    p->seen.append(data, bytes);
    p->calls++;
}

TEST(HttpFileStreams, UploadReadsBodyFromFileAndReportsProgress)
{
    zaz::test::TempDir dir;
    std::string content;
    // The pattern repeats every 26 bytes, and 1024 is not a multiple of 26, so a lost or repeated
    // buffer shifts the letters and fails the comparison. The count must match the Content-Length
    // of 3000 in the request head below.
    for (int i = 0; i < 3000; i++) {
        content += static_cast<char>('a' + i % 26);
    }
    ASSERT_TRUE(zaz::test::WriteFile(dir.file("up"), content));
    VPLFile_handle_t fh = VPLFile_Open(dir.file("up").c_str(), VPLFILE_OPENFLAG_READONLY, 0);
    ASSERT_GE(fh, 0);

    const std::string head = "PUT /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 3000\r\n\r\n";
    InStringStream hdr(head);
    OutStringStream resp;
    Progress progress;
    {
        // The inner block ends the stream's life before the file handle it was given is closed.
        HttpFileUploadStream hs(&hdr, fh, &resp);
        hs.SetProgressCallback(OnProgress, &progress);
        std::string got;
        char buf[1024];
        ssize_t n;
        while ((n = hs.Read(buf, sizeof(buf))) > 0) {
            got.append(buf, static_cast<size_t>(n));
        }
        // The loop also ends on a negative result, so this tells a proper end of the request from
        // an error.
        EXPECT_EQ(0, n);
        EXPECT_EQ(head + content, got);
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        EXPECT_EQ(static_cast<ssize_t>(answer.size()), hs.Write(answer.data(), answer.size()));
        EXPECT_EQ(answer, resp.GetOutput());
    }
    // Only the file's bytes are reported; the header passes through Read without reaching the
    // callback.
    EXPECT_EQ(content, progress.seen);
    // 3000 bytes through a 1024-byte buffer take at least three reads (1024 + 1024 + 952), so
    // fewer calls would mean progress was not reported as the body moved.
    EXPECT_GE(progress.calls, 3);
    VPLFile_Close(fh);
}

TEST(HttpFileStreams, DownloadWritesBodyToFileAndStopsEverything)
{
    zaz::test::TempDir dir;
    VPLFile_handle_t fh =
        VPLFile_Open(dir.file("down").c_str(),
                     VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, 0600);
    ASSERT_GE(fh, 0);
    const std::string head = "POST /dl HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n";
    InStringStream reqHdr(head);
    InStringStream reqBody("args");
    OutStringStream respHdr;
    {
        HttpFileDownloadStream hs(&reqHdr, &reqBody, fh, &respHdr);
        std::string got;
        // Smaller than the request header, so the header has to be continued over several reads
        // before the body "args" follows.
        char buf[16];
        ssize_t n;
        while ((n = hs.Read(buf, sizeof(buf))) > 0) {
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(head + "args", got);
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nbinary";
        EXPECT_EQ(static_cast<ssize_t>(answer.size()), hs.Write(answer.data(), answer.size()));
        // One Write carried header and body together. The split falls after the blank line: the
        // header goes to respHdr and the six bytes of "binary" go to the file, which is checked at
        // the end.
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", respHdr.GetOutput());

        // Stopping the HTTP stream has to reach all three string streams it was built on, and a
        // later write must fail instead of adding "more" to the file.
        hs.StopIo();
        EXPECT_TRUE(hs.IsIoStopped());
        EXPECT_TRUE(reqHdr.IsIoStopped());
        EXPECT_TRUE(reqBody.IsIoStopped());
        EXPECT_TRUE(respHdr.IsIoStopped());
        EXPECT_EQ(VPL_ERR_CANCELED, hs.Write("more", 4));
    }
    // Closed before the content is read back through its path.
    VPLFile_Close(fh);
    EXPECT_EQ("binary", zaz::test::ReadFile(dir.file("down")));
}

// Runs a helper against an in-memory exchange and returns what was sent.
template <typename F>
std::string Answer(const std::string& request, F f)
{
    InStringStream in(request);
    OutStringStream out;
    {
        // The stream is destroyed before the output is taken, so anything it sends on destruction
        // is included. in and out are declared outside the block because hs holds pointers to
        // them.
        HttpStringStream hs(&in, &out);
        f(&hs);
    }
    return out.GetOutput();
}

// The response with its Date value replaced by "D", after checking its form.
std::string WithoutDate(const std::string& resp)
{
    static const std::regex date("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    // This does not end the test. Without a match the replacement below returns the text
    // unchanged, and the caller's comparison fails as well.
    EXPECT_TRUE(std::regex_search(resp, date)) << resp;
    return std::regex_replace(resp, date, "Date: D\r\n");
}

TEST(HttpStreamHelper, ResponsesCarryTheStandardHeaders)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    // The exchanges run while this table is being built; the loop only compares. Without a body
    // argument, 204 and 304 carry no Content-Length but 200 carries "Content-Length: 0". An
    // explicit empty body gives the zero length even for 204, and an empty type leaves out
    // Content-Type. Whole strings are compared, so header order counts too.
    struct {
        const char* name;
        std::string got;
        std::string expected;
    } cases[] = {
        {"no_content", WithoutDate(Answer(get, [](HttpStream* hs) { HttpStream_Helper::SendResponse(hs, 204); })),
         "HTTP/1.1 204 No Content\r\nAccept-Ranges: bytes\r\nConnection: Keep-Alive\r\nDate: D\r\n\r\n"},
        {"not_modified", WithoutDate(Answer(get, [](HttpStream* hs) { HttpStream_Helper::SendResponse(hs, 304); })),
         "HTTP/1.1 304 Not Modified\r\nAccept-Ranges: bytes\r\nConnection: Keep-Alive\r\nDate: D\r\n\r\n"},
        {"ok_empty", WithoutDate(Answer(get, [](HttpStream* hs) { HttpStream_Helper::SendResponse(hs, 200); })),
         "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\nDate: D\r\n\r\n"},
        {"forbidden_with_body",
         WithoutDate(Answer(
             get, [](HttpStream* hs) { HttpStream_Helper::SendResponse(hs, 403, "{\"e\":1}", "application/json"); })),
         "HTTP/1.1 403 Forbidden\r\nAccept-Ranges: bytes\r\nConnection: Keep-Alive\r\nContent-Length: 7\r\n"
         "Content-Type: application/json\r\nDate: D\r\n\r\n{\"e\":1}"},
        {"no_type", WithoutDate(Answer(get, [](HttpStream* hs) { HttpStream_Helper::SendResponse(hs, 204, "", ""); })),
         "HTTP/1.1 204 No Content\r\nAccept-Ranges: bytes\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n"
         "Date: D\r\n\r\n"},
        {"and_close",
         WithoutDate(Answer(
             get, [](HttpStream* hs) { HttpStream_Helper::SendResponseAndClose(hs, 400, "bad", "text/plain"); })),
         "HTTP/1.1 400 Bad request\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 3\r\n"
         "Content-Type: text/plain\r\nDate: D\r\n\r\nbad"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.got) << c.name;
    }
}

TEST(HttpStreamHelper, GetReqBody)
{
    struct {
        const char* name;
        // The row with NUL bytes passes a length because construction from a plain literal would
        // stop at the first NUL: 46 header bytes and 5 body bytes make 51.
        std::string request;
        // The huge_claim row announces 18446744073709551615, the largest 64-bit value, where
        // adding one byte for a terminator would wrap to 0. It must be refused by size, as is a
        // length just one above kMaxReqBody.
        int result;
        std::string body;
        // Has to be set in each row with a nonzero result, since it is passed to find(), which
        // does not accept a null pointer.
        const char* logged; // part of the error line, for failures
    } cases[] = {
        {"empty_put", "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 0, "", nullptr},
        {"nul_bytes", std::string("PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\na\0b\0c", 51), 0,
         std::string("a\0b\0c", 5), nullptr},
        {"half_body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n01234", VPL_ERR_IO, "",
         "Unexpected EOF from HttpStream["},
        {"no_length", "POST / HTTP/1.1\r\nHost: h\r\n\r\nignored", 0, "", nullptr},
        {"too_large",
         "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(HttpStream_Helper::kMaxReqBody + 1) +
             "\r\n\r\n",
         VPL_ERR_MSGSIZE, "", "is too large"},
        {"huge_claim", "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551615\r\n\r\n", VPL_ERR_MSGSIZE, "",
         "is too large"},
        {"no_request", "", VPL_ERR_IO, "", "Failed to read from HttpStream["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InStringStream in(c.request);
        OutStringStream out;
        HttpStringStream hs(&in, &out);
        char* body = nullptr;
        // The capture covers only the call under test and is ended before the checks, so their own
        // messages are not swallowed.
        testing::internal::CaptureStdout();
        int rv = HttpStream_Helper::GetReqBody(&hs, &body);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, rv);
        if (c.result != 0) {
            EXPECT_EQ(nullptr, body);
            EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
            continue;
        }
        // An empty body still yields an allocated, terminated string; success never leaves a null
        // pointer here.
        ASSERT_NE(nullptr, body);
        // Compared by length because the body may contain NUL bytes. The terminator checked next
        // lies just past the body, and the caller frees the buffer with delete[].
        EXPECT_EQ(c.body, std::string(body, c.body.size()));
        EXPECT_EQ('\0', body[c.body.size()]);
        delete[] body;
    }
}

// A transport failure in the middle of the body is reported as itself.
class FailingBody : public HttpStream {
public:
    void StopIo() override {}
    bool IsIoStopped() override { return false; }

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override { return head.Read(buf, len); }
    ssize_t ReadReqBodyData(char* buf, size_t len) override
    {
        // The first call delivers one byte of the four announced and the second fails, so the
        // error arrives with the body partly read.
        if (sent) {
            return VPL_ERR_CONNRESET;
        }
        sent = true;
        buf[0] = 'x';
        return len > 0 ? 1 : 0;
    }
    ssize_t WriteRespHeaderData(const char*, size_t len) override { return static_cast<ssize_t>(len); }
    ssize_t WriteRespBodyData(const char*, size_t len) override { return static_cast<ssize_t>(len); }

private:
    InStringStream head{"PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n"};
    bool sent = false;
};

TEST(HttpStreamHelper, GetReqBodyReportsTransportFailure)
{
    FailingBody hs;
    char* body = nullptr;
    testing::internal::CaptureStdout();
    // The transport's own code must come through. An input that merely ends early gives VPL_ERR_IO
    // and the "Unexpected EOF" line instead, which is why that text must be absent here.
    EXPECT_EQ(VPL_ERR_CONNRESET, HttpStream_Helper::GetReqBody(&hs, &body));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, body);
    EXPECT_NE(std::string::npos, log.find("Failed to read from HttpStream[")) << log;
    EXPECT_EQ(std::string::npos, log.find("Unexpected EOF")) << log;
}

} // namespace
