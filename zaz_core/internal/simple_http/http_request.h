// One HTTP/1.1 request: parsed from raw bytes fed in pieces of any size, or
// edited through its accessors, and written back out as request text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "simple_http_common.h"

class http_request {
public:
    http_request();
    virtual ~http_request();

    // Hands out the buffered body (replacing out) and returns the body
    // offset of the first byte handed out.
    virtual uint64_t take_body(std::string& out);

    // Consumes request bytes; returns how many were used. Bytes after a
    // complete request stay with the caller. A refused request (see
    // parse_error) uses nothing more.
    virtual size_t receive(const char* data, size_t len);

    // Like receive, but reports only the header bytes used: body bytes that
    // arrived with the end of the header are left to the caller as well.
    size_t receive_header(const char* data, size_t len);

    bool header_complete() const { return state == STATE_BODY || state == STATE_DONE; }
    // The whole request (header and announced body) has been received.
    bool complete() const { return state == STATE_DONE; }
    // 0 while the request is acceptable; VPL_ERR_MSGSIZE when a line, the
    // header or the buffered body is too large; VPL_ERR_INVALID when the
    // request cannot be framed safely (conflicting or malformed
    // Content-Length, Transfer-Encoding, a body on a method that carries none,
    // a malformed header name). A refused request never becomes complete,
    // and the connection it came on must not be used for another request.
    int parse_error() const { return error; }
    // The HTTP status that answers a refused request: 414 for a request line
    // too long, 431 for a header line or header too large, 501 for a
    // Transfer-Encoding, 413 for a body past the buffer, 400 for anything
    // else; 0 while nothing was refused.
    int refusal_status() const { return refusalStatus; }
    // Why the request was refused, in a few words for the refuser's log
    // (the parser itself logs its refusals at debug level only, so that a
    // flood of bad requests costs the log nothing); empty while nothing was.
    const char* refusal_reason() const { return refusalReason; }

    size_t buffered_body_size() const { return body.size(); }

    // Requests that come from a client over a connection must name their
    // Host when they are HTTP/1.1 (RFC 9112); one without it is refused
    // (VPL_ERR_INVALID, answered 400). Requests the engine builds itself
    // are not held to it. Set before the header is parsed.
    void set_host_required(bool required) { hostRequired = required; }

    const std::string& method() const { return methodText; }
    const std::string& uri() const { return uriText; }
    // The protocol version of the request line ("HTTP/1.1").
    const std::string& http_version() const { return version; }
    int set_method(const std::string& m);
    int set_uri(const std::string& u);

    const std::string* find_header(const std::string& name) const;
    int get_header(const std::string& name, std::string& value) const;
    // The value of the header, the header being added when missing.
    std::string& get_header_ref(const std::string& name);
    int set_header(const std::string& name, const std::string& value);
    int remove_header(const std::string& name);
    void add_header(std::string_view line);

    const std::string* find_query(const std::string& name) const;
    int get_query(const std::string& name, std::string& value) const;

    // Request line, headers in list order, empty line, then the buffered body.
    void get_header_text(std::string& out) const;
    // The same without the body.
    int get_header_block(std::string& out) const;

private:
    enum { STATE_REQ_LINE = 0, STATE_HEADERS = 1, STATE_BODY = 2, STATE_DONE = 3 };

    size_t consume(const char* data, size_t len, bool headerOnly);
    void parse_request_line(std::string_view line);
    // The query parameters are read from the target on first use, as it
    // came in: most requests are routed without asking for one.
    void parse_query() const;
    void add_query_pair(const std::string& name, const std::string& value) const;
    void end_of_header();
    void refuse(int err, const char* why, int status = 400);

    simple_http::HeaderLineReader lines;
    int state;
    std::string body;
    uint64_t contentLength;
    uint64_t bodyReceived;
    uint64_t bodyTaken;
    std::string methodText;
    std::string uriText;
    std::string version;
    HttpHeaderList headers;
    mutable std::map<std::string, std::string> query;
    mutable bool queryParsed = false;
    int error;
    int refusalStatus = 0;
    const char* refusalReason = "";
    bool hostRequired = false;
};
