/*
 * Drives http_request through fixed inputs and compares what it reports with literal expectations.
 * RequestCases() pairs inputs with outcomes and Check() runs one of them on a fresh parser, while
 * Feed() connects receive() to the shared feeding helper, which stops at the first piece not used
 * up. The later tests call the parser directly for query lookup, header editing, text output, body
 * draining and size limits. They receive first, then read or edit, then write the block out,
 * because the text reflects what the parser holds at that moment. No parser is shared between
 * tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_request.h"
#include "simple_http_test_feed.h"
#include "vpl_error.h"

namespace {

using namespace std::string_literals;

// Returns the sum of what receive() took over the pieces. A 47-byte request followed by "GET"
// gives 47 wherever the cuts fall, so one expected count serves every way of feeding.
size_t Feed(http_request& parser, const std::string& input, const std::vector<size_t>& cuts)
{
    return simple_http_test::FeedPieces(input, cuts,
                                        [&](const char* data, size_t len) { return parser.receive(data, len); });
}

struct RequestCase {
    const char* name;
    // A std::string and not a const char*, because two inputs contain a NUL byte. The s suffix on
    // those literals keeps their full length, where a conversion from const char* would stop at
    // the NUL.
    std::string input;
    int error;         // expected parse_error()
    bool complete;     // whole request received
    size_t used;       // bytes used (ignored for refused requests)
    // For an accepted input, empty means that the header is expected to stay unfinished, so a case
    // with a finished header has to spell its block out.
    std::string block; // get_header_block() once the header is complete
    std::string body;
};

std::vector<RequestCase> RequestCases()
{
    // These two serve both as input and as expected block: a header already in normal form comes
    // back byte for byte.
    const std::string getReq = "GET /a?x=1&y=%41 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n";
    const std::string put5 = "PUT /f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
    // Byte counts refer to the raw input, blocks to the normalised form. In
    // lf_only_and_leading_blank_lines the parser uses 3 bytes of blank lines, 17 + 18 + 1 of
    // header and 2 of body, 41 in all, yet the block starts at POST and ends its lines with CRLF.
    // Repeated names are not all treated alike: two Host lines become "x,y", but two equal
    // Content-Length lines keep a single value.
    return {
        {"get_with_surplus", getReq + "NEXT", 0, true, getReq.size(), getReq, ""},
        {"put_body_and_surplus", put5 + "helloXYZ", 0, true, put5.size() + 5, put5, "hello"},
        {"put_zero_length", "PUT /z HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\nGET", 0, true, 47,
         "PUT /z HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", ""},
        {"lf_only_and_leading_blank_lines", "\r\n\nPOST /p HTTP/1.0\nContent-Length: 2\n\nab", 0, true, 41,
         "POST /p HTTP/1.0\r\nContent-Length: 2\r\n\r\n", "ab"},
        {"repeated_name_joined", "GET / HTTP/1.1\r\nHost: x\r\nhost: y\r\nA:  v \t\r\n\r\n", 0, true, 45,
         "GET / HTTP/1.1\r\nHost: x,y\r\nA: v\r\n\r\n", ""},
        {"line_without_colon_skipped", "GET / HTTP/1.1\r\nHost: h\r\nbogus\r\nB: 1\r\n\r\n", 0, true, 40,
         "GET / HTTP/1.1\r\nHost: h\r\nB: 1\r\n\r\n", ""},
        {"same_length_twice", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 0,
         true, 69, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n", "abc"},
        {"short_body_waits", "PUT /f HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123", 0, false, 52,
         "PUT /f HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n", "0123"},
        {"client_closes_mid_header", "GET / HTTP/1.1\r\nHost: h\r\nAcc", 0, false, 28, "", ""},
        {"conflicting_length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc",
         VPL_ERR_INVALID, false, 0, "", ""},
        {"conflicting_list", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 4\r\n\r\nabc", VPL_ERR_INVALID, false, 0,
         "", ""},
        {"non_numeric_length", "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 1e3\r\n\r\n", VPL_ERR_INVALID, false, 0,
         "", ""},
        {"overflowing_length", "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n",
         VPL_ERR_INVALID, false, 0, "", ""},
        {"chunked_body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         VPL_ERR_INVALID, false, 0, "", ""},
        {"body_on_get", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nGET ", VPL_ERR_INVALID, false, 0, "",
         ""},
        {"blank_before_colon", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length : 4\r\n\r\nabcd", VPL_ERR_INVALID, false,
         0, "", ""},
        {"get_with_zero_length", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 0, true, 46,
         "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", ""},
        // Bytes that parsers on the way may read differently: a NUL or a
        // lone CR in a value or in the target.
        {"nul_in_value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\0b\r\n\r\n"s, VPL_ERR_INVALID, false, 0, "", ""},
        {"lone_cr_in_value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\rb\r\n\r\n", VPL_ERR_INVALID, false, 0, "", ""},
        {"cr_before_line_end", "GET / HTTP/1.1\r\nHost: h\r\r\n\r\n", VPL_ERR_INVALID, false, 0, "", ""},
        {"nul_in_target", "GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n"s, VPL_ERR_INVALID, false, 0, "", ""},
        {"lone_cr_in_target", "GET /a\rX-Evil: 1 HTTP/1.1\r\nHost: h\r\n\r\n", VPL_ERR_INVALID, false, 0, "", ""},
        // Host is mandatory from HTTP/1.1 on.
        {"http11_without_host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", VPL_ERR_INVALID, false, 0, "", ""},
        {"http10_without_host", "GET / HTTP/1.0\r\n\r\n", 0, true, 18, "GET / HTTP/1.0\r\n\r\n", ""},
    };
}

void Check(const RequestCase& c, const std::vector<size_t>& cuts, const std::string& how)
{
    SCOPED_TRACE(std::string(c.name) + " fed " + how);
    http_request req;
    // Has to be asked for before feeding: other tests here send HTTP/1.1 requests without Host to
    // a parser left at its default, and they are accepted. http11_without_host depends on this
    // call.
    req.set_host_required(true);
    size_t used = Feed(req, c.input, cuts);
    EXPECT_EQ(c.error, req.parse_error());
    EXPECT_EQ(c.complete, req.complete());
    if (c.error != 0) {
        // Holds even for conflicting_length, whose header has arrived in full, so code that waits
        // for header_complete() does not go on with a refused request.
        EXPECT_FALSE(req.header_complete());
        return;
    }
    EXPECT_EQ(c.used, used);
    if (!c.block.empty()) {
        // A failing ASSERT_TRUE returns from Check() and not from the test that called it, so the
        // other feedings still run.
        ASSERT_TRUE(req.header_complete());
        std::string block;
        EXPECT_EQ(0, req.get_header_block(block));
        EXPECT_EQ(c.block, block);
    } else {
        EXPECT_FALSE(req.header_complete());
    }
    std::string body;
    // take_body() returns the offset of the taken bytes within the whole body, not their number. A
    // first take therefore gives 0, even for the four bytes of short_body_waits.
    EXPECT_EQ(0u, req.take_body(body));
    EXPECT_EQ(c.body, body);
}

// An input of n bytes is fed n + 3 times: whole, in single bytes, and split at 0 to n. The split
// at 0 hands receive() an empty piece, which must use nothing and leave the parser's state alone.
TEST(HttpRequest, ParsesWholeByteByByteAndAtEverySplit)
{
    for (const RequestCase& c : RequestCases()) {
        simple_http_test::ForEachFeeding(
            c.input, [&](const std::vector<size_t>& cuts, const std::string& how) { Check(c, cuts, how); });
    }
}

TEST(HttpRequest, QueryAndRequestLine)
{
    // The rows fix the lookup rules. Both & and ; separate pairs, + in a value reads as a blank
    // and the last of two equal names wins, so "p=1;q=a+b&p=2" gives p "2" and q "a b". A pair
    // with a second = or a broken escape is not found, while its neighbours are. Names are
    // case-sensitive and not decoded: n%41 is found as written, nA is not.
    struct {
        std::string uri;
        std::vector<std::pair<std::string, std::string>> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"/a?x=1&y=%41", {{"x", "1"}, {"y", "A"}}, {"X", "Y"}},
        {"/a?a=b=c&d=e", {{"d", "e"}}, {"a"}},
        {"/a?word", {{"word", ""}}, {}},
        {"/a?=v", {}, {"", "v"}},
        {"/a?p=1;q=a+b&p=2", {{"p", "2"}, {"q", "a b"}}, {}},
        {"/a?bad=%zz&cut=%4&ok=%2f", {{"ok", "/"}}, {"bad", "cut"}},
        {"/a?e=&f", {{"e", ""}, {"f", ""}}, {}},
        {"/a?n%41=1", {{"n%41", "1"}}, {"nA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        http_request req;
        std::string text = "GET " + c.uri + " HTTP/1.1\r\n\r\n";
        ASSERT_EQ(text.size(), req.receive(text.data(), text.size()));
        EXPECT_EQ(c.uri, req.uri());
        for (const auto& p : c.present) {
            std::string v;
            // A name without = is present with an empty value, so only the return code tells it
            // from a missing one.
            EXPECT_EQ(0, req.get_query(p.first, v)) << p.first;
            EXPECT_EQ(p.second, v);
        }
        for (const auto& a : c.absent) {
            std::string v;
            EXPECT_EQ(SIMPLE_HTTP_ERR_NOT_FOUND, req.get_query(a, v)) << a;
            EXPECT_EQ(nullptr, req.find_query(a));
        }
    }

    // One blank: URI and version are the same text; none: all three are.
    http_request one;
    // The lengths leave out the literal's closing NUL: 6 + 4 bytes here, 5 + 4 for HELLO.
    one.receive("GET /x\r\n\r\n", 10);
    std::string block;
    one.get_header_block(block);
    EXPECT_EQ("GET /x /x\r\n\r\n", block);
    http_request none;
    none.receive("HELLO\r\n\r\n", 9);
    none.get_header_block(block);
    EXPECT_EQ("HELLO HELLO HELLO\r\n\r\n", block);
}

TEST(HttpRequest, EditingHeadersKeepsOrderAndSpelling)
{
    http_request req;
    std::string text = "GET /old?k=v HTTP/1.1\r\nHost: h\r\nX-One: 1\r\nX-Two: 2\r\n\r\n";
    ASSERT_EQ(text.size(), req.receive(text.data(), text.size()));

    std::string v;
    EXPECT_EQ(0, req.get_header("HOST", v));
    EXPECT_EQ("h", v);
    EXPECT_EQ(SIMPLE_HTTP_ERR_NOT_FOUND, req.get_header("X-Three", v));
    // A known name is matched in any case and keeps its place and spelling, so this changes the
    // value under X-One. An unknown name goes to the end.
    EXPECT_EQ(0, req.set_header("x-one", "uno"));
    EXPECT_EQ(0, req.set_header("X-Three", "3"));
    EXPECT_EQ(0, req.remove_header("x-two"));
    EXPECT_EQ(SIMPLE_HTTP_ERR_NOT_FOUND, req.remove_header("x-two"));
    // get_header_ref() adds an entry when the name is missing and otherwise gives the stored value
    // itself, so "h" grows to "host" in place.
    req.get_header_ref("X-Four") = "4";
    req.get_header_ref("host") += "ost";
    EXPECT_EQ(0, req.set_uri("/new"));
    EXPECT_EQ(0, req.set_method("HEAD"));

    std::string block;
    req.get_header_block(block);
    EXPECT_EQ("HEAD /new HTTP/1.1\r\nHost: host\r\nX-One: uno\r\nX-Three: 3\r\nX-Four: 4\r\n\r\n", block);
    // The query still answers from the URI that was received.
    EXPECT_EQ(0, req.get_query("k", v));
    EXPECT_EQ("v", v);
}

// Few headers are found by a scan, many through an index: both keep one
// entry per name whatever its case, arrival order, and removals. At 25 the
// scan meets names alike in length and first and last letters.
TEST(HttpRequest, ManyHeadersBehaveLikeFew)
{
    // No count may go below 4: X-0, X-1 and X-2 are changed below, and X-(count - 1) has to be a
    // header that nothing touched.
    for (int count : {5, 25, 40, 200}) {
        SCOPED_TRACE(count);
        std::string text = "GET / HTTP/1.1\r\nHost: h\r\n";
        for (int i = 0; i < count; i++) {
            text += "X-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
        }
        // Comes after the whole list, so X-1 has to be found again among all the names. The value
        // is joined at the first position and adds no new line.
        text += "x-1: again\r\n\r\n";
        http_request req;
        ASSERT_EQ(text.size(), req.receive(text.data(), text.size()));
        std::string v;
        EXPECT_EQ(0, req.get_header("X-1", v));
        EXPECT_EQ("1,again", v);
        EXPECT_EQ(0, req.get_header("x-" + std::to_string(count - 1), v));
        EXPECT_EQ(std::to_string(count - 1), v);
        EXPECT_EQ(0, req.remove_header("x-0"));
        EXPECT_EQ(nullptr, req.find_header("X-0"));
        EXPECT_EQ(0, req.set_header("X-2", "two"));
        EXPECT_EQ(0, req.set_header("Y-New", "n"));
        std::string block;
        req.get_header_block(block);
        std::string expected = "GET / HTTP/1.1\r\nHost: h\r\n";
        for (int i = 1; i < count; i++) {
            expected += "X-" + std::to_string(i) + ": " +
                        (i == 1   ? "1,again"
                         : i == 2 ? "two"
                                  : std::to_string(i)) +
                        "\r\n";
        }
        EXPECT_EQ(expected + "Y-New: n\r\n\r\n", block);
        // Asked again after the removal of an entry in front of it: a lookup that still relied on
        // the old positions would now miss it or hit a neighbour.
        EXPECT_EQ(0, req.get_header("x-" + std::to_string(count - 1), v));
        EXPECT_EQ(std::to_string(count - 1), v);
    }
}

TEST(HttpRequest, WrittenFieldsCannotStartNewLines)
{
    http_request req;
    std::string text = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(text.size(), req.receive(text.data(), text.size()));
    // CR, LF and NUL each turn into one blank, so the CRLF here leaves two. The LF at the end of
    // the URI below likewise adds a blank before the one that separates HTTP/1.1.
    req.set_header("X-Set", "v\r\nInjected: 1");
    // The explicit length 3 carries the NUL and the b; without it the value would be just "a".
    req.set_header("X-Nul", std::string("a\0b", 3));
    req.set_uri(req.uri() + "\rX-Evil: 1\n");
    std::string block;
    req.get_header_block(block);
    EXPECT_EQ("GET /a X-Evil: 1  HTTP/1.1\r\nHost: h\r\nX-Set: v  Injected: 1\r\nX-Nul: a b\r\n\r\n", block);
}

TEST(HttpRequest, BodyIsTakenInPiecesWithOffsets)
{
    http_request req;
    std::string head = "PUT /f HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\n";
    // receive_header reports only the header bytes, even when body follows.
    std::string first = head + "abc";
    EXPECT_EQ(head.size(), req.receive_header(first.data(), first.size()));
    EXPECT_TRUE(req.header_complete());
    // Once the header is finished, receive_header() takes nothing. Body bytes have to go through
    // receive(), which is why the "abc" left over from first is handed in again below.
    EXPECT_EQ(0u, req.receive_header("def", 3));

    EXPECT_EQ(3u, req.receive("abc", 3));
    std::string out;
    EXPECT_EQ(0u, req.take_body(out));
    EXPECT_EQ("abc", out);
    EXPECT_EQ(0u, req.buffered_body_size());
    // Three of the six announced bytes are still due, so "def" is used and "gh" stays with the
    // caller.
    EXPECT_EQ(3u, req.receive("defgh", 5));
    EXPECT_TRUE(req.complete());
    std::string text;
    // Has to run before the next take_body(): the text carries body bytes that are still buffered,
    // here "def" but not the "abc" taken earlier.
    req.get_header_text(text);
    EXPECT_EQ(head + "def", text);
    // The offset is now 3, and the "abc" still in out is replaced, not extended.
    EXPECT_EQ(3u, req.take_body(out));
    EXPECT_EQ("def", out);
}

TEST(HttpRequest, OversizedInputIsRefusedNotBuffered)
{
    {
        http_request req;
        // The five bytes of "GET /" push the line over the limit with no line end in sight, so the
        // refusal must come while the line is still open.
        std::string line = "GET /" + std::string(simple_http::kMaxLineBytes, 'a');
        size_t used = req.receive(line.data(), line.size());
        EXPECT_EQ(VPL_ERR_MSGSIZE, req.parse_error());
        EXPECT_LT(used, line.size());
        // Once refused, nothing more is taken.
        EXPECT_EQ(0u, req.receive(" HTTP/1.1\r\n\r\n", 13));
        EXPECT_FALSE(req.header_complete());
    }
    {
        // Many short lines add up to the header limit.
        http_request req;
        std::string text = "GET / HTTP/1.1\r\nHost: h\r\n";
        // The closing blank line is left out, so the refusal has to come from the running total
        // and cannot wait for the end of the header.
        while (text.size() <= simple_http::kMaxHeaderBytes) {
            text += "X-Filler: 0123456789012345678901234567890123456789\r\n";
        }
        req.receive(text.data(), text.size());
        EXPECT_EQ(VPL_ERR_MSGSIZE, req.parse_error());
    }
    {
        // A large upload is fine while the body is taken as it comes, and
        // refused when the caller lets it pile up.
        const size_t chunk = simple_http::kMaxBufferedBody / 2 + 1;
        std::string head = "PUT /big HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(4 * chunk) + "\r\n\r\n";
        std::string piece(chunk, 'b');
        http_request taken;
        ASSERT_EQ(head.size(), taken.receive(head.data(), head.size()));
        std::string out;
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(chunk, taken.receive(piece.data(), piece.size()));
            taken.take_body(out);
        }
        EXPECT_TRUE(taken.complete());

        http_request piled;
        piled.receive(head.data(), head.size());
        EXPECT_EQ(chunk, piled.receive(piece.data(), piece.size()));
        // Refused as a whole: the result is 0 and not the part that would still have fitted.
        EXPECT_EQ(0u, piled.receive(piece.data(), piece.size()));
        EXPECT_EQ(VPL_ERR_MSGSIZE, piled.parse_error());
    }
    {
        // A body that fills the limit in uneven pieces holds no more memory
        // than the limit on the way there.
        const size_t limit = simple_http::kMaxBufferedBody;
        std::string head = "PUT /big HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n";
        http_request req;
        ASSERT_EQ(head.size(), req.receive(head.data(), head.size()));
        const std::string piece(100000, 'c');
        for (size_t fed = 0; fed < limit;) {
            // The last piece shrinks to what is left, so receive() is never offered surplus and n
            // is the exact count to expect.
            size_t n = std::min(piece.size(), limit - fed);
            ASSERT_EQ(n, req.receive(piece.data(), n));
            fed += n;
        }
        EXPECT_TRUE(req.complete());
        std::string body;
        req.take_body(body);
        EXPECT_EQ(limit, body.size());
        // Capacity and not size is checked, because a string left to grow by itself may reserve
        // well beyond what it holds.
        EXPECT_LE(body.capacity(), limit);
    }
}

} // namespace
