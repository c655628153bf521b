// Loading a request header from a connection through HttpSocketStream beside
// what a developer would otherwise write: one receive into a buffer and
// llhttp over it, collecting the method, target and header fields.
#include <llhttp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "HttpSocketStream.h"
#include "SocketStream.h"
#include "log.h"
#include "zaz_bench_compare.h"

namespace {

// Builds a GET without a body, so the blank line ends the message and nothing is left on the
// connection for the next round.
std::string Request()
{
    std::string r = "GET /photos/list?offset=0&count=100 HTTP/1.1\r\nHost: 127.0.0.1:17243\r\n"
                    "User-Agent: PhotoApp/3.2 (Linux)\r\nAccept: application/json\r\n"
                    "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n";
    for (int i = 0; r.size() < 392 - 40; i++) {
        r += "X-Header-" + std::to_string(i) + ": some value a client sends\r\n";
    }
    r += "X-Pad: ";
    // The count is unsigned, so the text before it must not exceed 390 bytes; here it is 387,
    // giving three pad characters and 394 bytes with the final line ends.
    r += std::string(392 - r.size() - 2, 'p');
    return r + "\r\n\r\n";
}

struct Collected {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    bool done = false;
};

// llhttp may hand over one element in several pieces when input is split, so the callbacks append
// rather than assign.
int OnUrl(llhttp_t* p, const char* at, size_t n)
{
    static_cast<Collected*>(p->data)->url.append(at, n);
    return 0;
}
int OnField(llhttp_t* p, const char* at, size_t n)
{
    auto* c = static_cast<Collected*>(p->data);
    // A new pair starts only once the last one has a value; until then the piece continues the
    // same name.
    if (c->headers.empty() || !c->headers.back().second.empty()) {
        c->headers.emplace_back();
    }
    c->headers.back().first.append(at, n);
    return 0;
}
int OnValue(llhttp_t* p, const char* at, size_t n)
{
    // A pair exists by now because llhttp reports a field's name before its value.
    static_cast<Collected*>(p->data)->headers.back().second.append(at, n);
    return 0;
}
int OnHeadersComplete(llhttp_t* p)
{
    auto* c = static_cast<Collected*>(p->data);
    c->method = llhttp_method_name(static_cast<llhttp_method_t>(llhttp_get_method(p)));
    // Ends the receive loop in LoadWithLlhttp.
    c->done = true;
    return 0;
}

// One receive (or more, for a header split across them) and llhttp.
bool LoadWithLlhttp(int fd, const llhttp_settings_t& settings, Collected& c)
{
    llhttp_t parser;
    llhttp_init(&parser, HTTP_REQUEST, &settings);
    // Set after llhttp_init, which clears the whole parser.
    parser.data = &c;
    char buf[16384];
    while (!c.done) {
        // The parser keeps its state between rounds, so a header split over receives resumes where
        // it stopped; end of input or an error fails the load.
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0 || llhttp_execute(&parser, buf, static_cast<size_t>(n)) != HPE_OK) {
            return false;
        }
    }
    return true;
}

} // namespace

int main()
{
    for (int level = 0; level < LOG_NUM_LEVELS; level++) {
        LOGEnableLevel(level, false);
    }
    const std::string req = Request();
    // In both pairs, index 1 sends the request and index 0 is read.
    int ours[2];
    int theirs[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ours) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, theirs) != 0) {
        return 1;
    }
    llhttp_settings_t settings;
    llhttp_settings_init(&settings);
    settings.on_url = OnUrl;
    settings.on_header_field = OnField;
    settings.on_header_value = OnValue;
    settings.on_headers_complete = OnHeadersComplete;

    // One stream serves every request on this pair, while each exchange gets its own
    // HttpSocketStream.
    SocketStream ss(ours[0]);
    {
        send(ours[1], req.data(), req.size(), 0);
        send(theirs[1], req.data(), req.size(), 0);
        HttpSocketStream hs(&ss);
        Collected c;
        bool ok = LoadWithLlhttp(theirs[0], settings, c);
        std::string agent;
        hs.GetReqHeader("user-agent", agent);
        // Checks before timing that both loaders agree; index 1 is User-Agent, since Host comes
        // first.
        zaz_bench::Require(ok && hs.GetMethod() == c.method && hs.GetUri() == c.url && c.headers.size() > 2 &&
                               c.headers[1].second == agent,
                           "method, target and header");
    }

    zaz_bench::Options o;
    o.unit = "B";
    o.unitsPerOp = static_cast<double>(req.size());
    char label[80];
    snprintf(label, sizeof(label), "%zu-byte GET, HttpSocketStream over a socket pair", req.size());
    zaz_bench::Compare(
        label,
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                // Sending and loading share one thread, so the request must fit the socket's
                // buffer. Both sides include this send in their time.
                send(ours[1], req.data(), req.size(), 0);
                HttpSocketStream hs(&ss);
                // GetMethod triggers the header load; an empty result means it failed, and the run
                // ends rather than time failures.
                if (hs.GetMethod().empty()) {
                    exit(1);
                }
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                send(theirs[1], req.data(), req.size(), 0);
                Collected c;
                if (!LoadWithLlhttp(theirs[0], settings, c)) {
                    exit(1);
                }
            }
        },
        o);
    return 0;
}
