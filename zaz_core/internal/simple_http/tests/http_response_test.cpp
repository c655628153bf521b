/*
 * Exercises http_response in both of its roles, parsing bytes that arrive and building a header
 * from code. Parsing cases go from ResponseCases() through the feeding helper into Check(), which
 * compares error, status, byte count, header text and body. The building tests set a status or
 * headers on an empty object and read the result through get_header_text(), which also serves
 * parsed input, so one test can hold both routes to the same text. That text is generated and not
 * echoed: it has its own reason phrases and sorts the headers. The last test covers the masking of
 * log lines, which needs no response object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_response.h"
#include "simple_http_test_feed.h"
#include "vpl_error.h"

namespace {

using namespace std::string_literals;

// add_input() reports only how many bytes it took, so a refusal shows as a short count here and
// its cause has to be read from parse_error().
size_t Feed(http_response& parser, const std::string& input, const std::vector<size_t>& cuts)
{
    return simple_http_test::FeedPieces(input, cuts,
                                        [&](const char* data, size_t len) { return parser.add_input(data, len); });
}

struct ResponseCase {
    const char* name;
    std::string input;
    int error;
    // Can be true together with an error: in conflicting_length the header reaches its end and the
    // contradiction is reported on top. A caller has to look at parse_error() as well.
    bool headerComplete;
    // Known as soon as the first line is read, so partial_header and the refused inputs expect 200
    // too.
    int status;
    // Compared only when error is 0; the refused cases carry a 0 that is not looked at.
    size_t used;
    std::string text; // get_header_text()
    std::string body;
};

std::vector<ResponseCase> ResponseCases()
{
    // Of the first line only the number counts: "404 Not Found" comes back as "404 File not
    // found", and a line that is empty or has no number becomes 500. In empty_first_line the real
    // status line then passes for a header line without a colon and leaves no trace. Repeated
    // names are joined under the first spelling, Content-Length included, so two lengths of 2 are
    // written "2,2" while the body still ends after two bytes.
    return {
        {"ok_with_body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhelloEXTRA", 0, true, 200, 51,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\n", "hello"},
        {"joined_cookies_first_spelling", "HTTP/1.1 404 Not Found\nSet-Cookie: a\nset-cookie: b\n\n", 0, true, 404, 52,
         "HTTP/1.1 404 File not found\r\nSet-Cookie: a,b\r\n\r\n", ""},
        {"empty_first_line", "\r\nHTTP/1.1 200 OK\r\n\r\n", 0, true, 500, 21,
         "HTTP/1.1 500 Internal Server Error\r\n\r\n", ""},
        {"redirect_keeps_its_code", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", 0, true, 302, 36,
         "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", ""},
        {"no_number", "HTTP/1.1 OK\r\n\r\n", 0, true, 500, 15, "HTTP/1.1 500 Internal Server Error\r\n\r\n", ""},
        {"same_length_twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 0, true, 200, 59,
         "HTTP/1.1 200 OK\r\nContent-Length: 2,2\r\n\r\n", "ab"},
        {"partial_header", "HTTP/1.1 200 OK\r\nContent-Le", 0, false, 200, 27, "", ""},
        {"conflicting_length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 20\r\n\r\nab", VPL_ERR_INVALID,
         true, 200, 0, "", ""},
        // What the request parser refuses, the response parser refuses too:
        // a name another parser may read differently leaves the body to
        // whoever reads the connection next.
        {"blank_before_colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello", VPL_ERR_INVALID, false, 200, 0, "",
         ""},
        {"nul_in_value", "HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n"s, VPL_ERR_INVALID, false, 200, 0, "", ""},
        {"lone_cr_in_value", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n", VPL_ERR_INVALID, false, 200, 0, "", ""},
        {"overlong_line", "HTTP/1.1 200 OK\r\nX: " + std::string(simple_http::kMaxLineBytes, 'x'), VPL_ERR_MSGSIZE,
         false, 200, 0, "", ""},
    };
}

void Check(const ResponseCase& c, const std::vector<size_t>& cuts, const std::string& how)
{
    SCOPED_TRACE(std::string(c.name) + " fed " + how);
    http_response resp;
    size_t used = Feed(resp, c.input, cuts);
    EXPECT_EQ(c.error, resp.parse_error());
    EXPECT_EQ(c.status, resp.status());
    EXPECT_EQ(c.headerComplete, resp.header_complete());
    if (c.error != 0) {
        // Matters for conflicting_length, where "ab" follows a finished header: with the length in
        // doubt, none of it may be handed out as body.
        EXPECT_EQ("", resp.get_body());
        return;
    }
    EXPECT_EQ(c.used, used);
    if (c.headerComplete) {
        std::string text;
        resp.get_header_text(text);
        EXPECT_EQ(c.text, text);
    }
    EXPECT_EQ(c.body, resp.get_body());
}

TEST(HttpResponse, ParsesWholeByteByByteAndAtEverySplit)
{
    for (const ResponseCase& c : ResponseCases()) {
        // ForEachFeeding parses an input of n bytes n + 3 times, so the work grows with the square
        // of the length. That is fine for the short cases but not for a line of kMaxLineBytes.
        if (c.input.size() > 1000) {
            Check(c, {}, "whole");
            continue; // the long-line case says nothing more in pieces
        }
        simple_http_test::ForEachFeeding(
            c.input, [&](const std::vector<size_t>& cuts, const std::string& how) { Check(c, cuts, how); });
    }
}

TEST(HttpResponse, StatusLineForEveryClass)
{
    // A code in range but without a phrase, such as 499, keeps the blank after the number. Codes
    // out of range, here 0, a negative one and 600, are written as 500.
    struct {
        int code;
        const char* line;
    } cases[] = {
        {100, "HTTP/1.1 100 Continue\r\n"},
        {200, "HTTP/1.1 200 OK\r\n"},
        {204, "HTTP/1.1 204 No Content\r\n"},
        {206, "HTTP/1.1 206 Partial Content\r\n"},
        {207, "HTTP/1.1 207 Multi-Status\r\n"},
        {301, "HTTP/1.1 301 Moved Permanently\r\n"},
        {302, "HTTP/1.1 302 Found\r\n"},
        {304, "HTTP/1.1 304 Not Modified\r\n"},
        {400, "HTTP/1.1 400 Bad request\r\n"},
        {403, "HTTP/1.1 403 Forbidden\r\n"},
        {404, "HTTP/1.1 404 File not found\r\n"},
        {416, "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"},
        {429, "HTTP/1.1 429 Too Many Requests\r\n"},
        {499, "HTTP/1.1 499 \r\n"},
        {500, "HTTP/1.1 500 Internal Server Error\r\n"},
        {502, "HTTP/1.1 502 Bad Gateway\r\n"},
        {504, "HTTP/1.1 504 Gateway Timeout\r\n"},
        {0, "HTTP/1.1 500 Internal Server Error\r\n"},
        {-14174, "HTTP/1.1 500 Internal Server Error\r\n"},
        {600, "HTTP/1.1 500 Internal Server Error\r\n"},
    };
    for (const auto& c : cases) {
        http_response resp;
        EXPECT_EQ(0, resp.build_status(c.code));
        std::string text;
        resp.get_header_text(text);
        // With no headers set, the text is the status line followed directly by the blank line
        // that ends the header.
        EXPECT_EQ(std::string(c.line) + "\r\n", text) << c.code;
        // The object keeps the code it was given even where the text says 500, so after
        // build_status(600) status() still returns 600.
        EXPECT_EQ(c.code, resp.status());
    }
}

TEST(HttpResponse, BuiltHeadersAreWrittenAlphabetically)
{
    http_response resp;
    EXPECT_FALSE(resp.header_complete());
    // A status alone does not finish a built header; the first build_header() does. Code that
    // waits for header_complete() would see nothing after set_status().
    resp.set_status(201);
    EXPECT_FALSE(resp.header_complete());
    EXPECT_EQ(0, resp.build_header("Date", "d"));
    EXPECT_TRUE(resp.header_complete());
    resp.build_header("content-type", "text/plain");
    resp.build_header("Accept-Ranges", "bytes");
    // Replaces the value set two calls earlier, and the line keeps the lower-case spelling that
    // came first. append_header() below joins instead, giving "a,b" under X-List.
    resp.build_header("Content-Type", "application/json");
    resp.append_header("X-List", "a");
    resp.append_header("x-list", "b");
    // A caller's value cannot end its line early.
    resp.build_header("Location", "/x\r\nSet-Cookie: s");
    std::string text;
    resp.get_header_text(text);
    EXPECT_EQ("HTTP/1.1 201 Created\r\nAccept-Ranges: bytes\r\ncontent-type: application/json\r\nDate: d\r\n"
              "Location: /x  Set-Cookie: s\r\nX-List: a,b\r\n\r\n",
              text);
    std::string v;
    EXPECT_EQ(0, resp.get_header("CONTENT-TYPE", v));
    EXPECT_EQ("application/json", v);
    EXPECT_EQ(SIMPLE_HTTP_ERR_NOT_FOUND, resp.get_header("Server", v));
    EXPECT_EQ(nullptr, resp.find_header("Server"));
}

// More headers than an answer usually sets, given in no order and with
// names that differ only in case or by a prefix: the text still lists each
// name once, in its first spelling, alphabetically without regard to case,
// whether the headers were set or came in.
TEST(HttpResponse, ManyHeadersAreWrittenAlphabeticallyHoweverTheyCame)
{
    // With the twins added these give 4, 18, 20, 21, 40 and 84 names, so the ordering is tried on
    // short and long lists alike.
    for (size_t count : {3, 15, 16, 17, 33, 70}) {
        SCOPED_TRACE(count);
        std::vector<std::string> names;
        for (size_t i = 0; i < count; i++) {
            // A-0, b-1, ... mixed case; every fifth has a longer twin.
            std::string name =
                std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + i % 26)) + "-" + std::to_string(i);
            names.push_back(name);
            // The twin shares its whole start with the shorter name, so A-0 has to sort before
            // A-0x and a comparison that stops at the shorter length would merge the two.
            if (i % 5 == 0) {
                names.push_back(name + "x");
            }
        }
        std::vector<std::string> given = names;
        // A fixed shuffle: every seventh from the end first.
        std::vector<std::string> shuffled;
        for (size_t start = 0; start < 7; start++) {
            // The index is unsigned, so the break has to come before i -= 7 could wrap. With 4
            // names, starts 0 to 3 give 3, 2, 1 and 0; for start 4 the subtraction wraps to a huge
            // value, the condition fails and nothing is added.
            for (size_t i = given.size() - 1 - start; i < given.size(); i -= 7) {
                shuffled.push_back(given[i]);
                if (i < 7) {
                    break;
                }
            }
        }
        // Guards the shuffle itself: a lost or doubled name would otherwise show up as a puzzling
        // difference in the header text.
        ASSERT_EQ(given.size(), shuffled.size());
        http_response built;
        built.build_status(200);
        std::string raw = "HTTP/1.1 200 OK\r\n";
        for (const std::string& n : shuffled) {
            // Must be gone from the final text; "old" showing up there would mean that the
            // upper-case name below got an entry of its own.
            built.build_header(n, "old");
            std::string upper = n;
            for (char& c : upper) {
                // The cast to unsigned char is needed because toupper() is undefined for negative
                // values other than EOF.
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            }
            // A second setting replaces the value and keeps the spelling.
            built.build_header(upper, "v" + n);
            raw += n + ": v" + n + "\r\n";
        }
        raw += "\r\n";
        std::vector<std::string> sorted = names;
        // No two names are equal without regard to case, since they differ in the number or the
        // final x. The order is therefore unique, although std::sort is not stable.
        std::sort(sorted.begin(), sorted.end(), case_insensitive_less());
        std::string expected = "HTTP/1.1 200 OK\r\n";
        for (const std::string& n : sorted) {
            expected += n + ": v" + n + "\r\n";
        }
        expected += "\r\n";
        std::string text;
        built.get_header_text(text);
        EXPECT_EQ(expected, text);
        http_response parsed;
        // The same shuffled order as for built, now arriving as bytes, so the sorting cannot
        // depend on build_header().
        ASSERT_EQ(raw.size(), parsed.add_input(raw.data(), raw.size()));
        parsed.get_header_text(text);
        EXPECT_EQ(expected, text);
        std::string v;
        EXPECT_EQ(0, parsed.get_header(names.back(), v));
        EXPECT_EQ("v" + names.back(), v);
    }
}

TEST(HttpResponse, ReceiveHeaderLeavesBodyToCaller)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string all = head + "hello";
    // Whole, and split inside the header.
    for (size_t cut : {all.size(), size_t(10)}) {
        http_response resp;
        ssize_t first = resp.receive_header(all.data(), cut);
        ssize_t second = resp.receive_header(all.data() + first, all.size() - first);
        EXPECT_EQ(static_cast<ssize_t>(head.size()), first + second);
        EXPECT_TRUE(resp.header_complete());
        EXPECT_EQ("", resp.get_body());
        EXPECT_EQ(0, resp.receive_header("x", 1));
    }
    http_response bad;
    std::string conflicting = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n";
    // Here the error is the return value itself, so a caller has to check the result before adding
    // it to a pointer as the loop above does.
    EXPECT_EQ(VPL_ERR_INVALID, bad.receive_header(conflicting.data(), conflicting.size()));
}

TEST(HttpResponse, BodyOverLimitIsRefused)
{
    http_response resp;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(simple_http::kMaxBufferedBody + 1) + "\r\n\r\n";
    // The header is accepted although it announces one byte more than the limit: what counts is
    // the body actually buffered, not the length declared.
    ASSERT_EQ(head.size(), resp.add_input(head.data(), head.size()));
    std::string body(simple_http::kMaxBufferedBody, 'z');
    EXPECT_EQ(body.size(), resp.add_input(body.data(), body.size()));
    // The buffer is exactly full at this point, so a single further byte is enough for the
    // refusal.
    EXPECT_EQ(0u, resp.add_input("z", 1));
    EXPECT_EQ(VPL_ERR_MSGSIZE, resp.parse_error());

    // Filled to the limit in uneven pieces, the body holds no more memory
    // than the limit.
    http_response full;
    head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(simple_http::kMaxBufferedBody) + "\r\n\r\n";
    ASSERT_EQ(head.size(), full.add_input(head.data(), head.size()));
    for (size_t fed = 0; fed < body.size();) {
        // The template argument is spelled out because the literal is an int and std::min needs
        // both sides to have one type.
        size_t n = std::min<size_t>(100000, body.size() - fed);
        ASSERT_EQ(n, full.add_input(body.data() + fed, n));
        fed += n;
    }
    EXPECT_EQ(0, full.parse_error());
    EXPECT_EQ(body.size(), full.get_body().size());
    EXPECT_LE(full.get_body().capacity(), simple_http::kMaxBufferedBody);
}

TEST(HttpResponse, CredentialHeadersAreMaskedInLogLines)
{
    // Masking replaces the whole value, so the word Basic goes as well, and leaves the name as it
    // was spelled. Lines with other names, or without a colon, pass unchanged.
    struct {
        const char* line;
        const char* logged;
    } cases[] = {
        {"X-vq-serviceTicket: abc==", "X-vq-serviceTicket: *"},
        {"x-vq-sessionHandle: 42", "x-vq-sessionHandle: *"},
        {"Set-Cookie: sid=1", "Set-Cookie: *"},
        {"Authorization: Basic dTpw", "Authorization: *"},
        {"X-yub-credential: c", "X-yub-credential: *"},
        {"X-yub-partnerPassword: p", "X-yub-partnerPassword: *"},
        {"Content-Length: 5", "Content-Length: 5"},
        {"Connection: Keep-Alive", "Connection: Keep-Alive"},
        {"no colon", "no colon"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.logged, simple_http::HeaderLineForLog(c.line)) << c.line;
    }
}

} // namespace
