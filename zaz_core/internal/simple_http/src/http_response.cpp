#include "http_response.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "log.h"
#include "vpl_error.h"

using simple_http::kMaxBufferedBody;

namespace {

struct StatusText {
    int code;
    const char* line;
};

// The engine's own wording for the statuses it answers most; clients and
// tests compare these lines byte for byte.
const StatusText kFixedLines[] = {
    {200, "HTTP/1.1 200 OK\r\n"},
    {201, "HTTP/1.1 201 Created\r\n"},
    {204, "HTTP/1.1 204 No Content\r\n"},
    {206, "HTTP/1.1 206 Partial Content\r\n"},
    {207, "HTTP/1.1 207 Multi-Status\r\n"},
    {400, "HTTP/1.1 400 Bad request\r\n"},
    {401, "HTTP/1.1 401 Unauthorized\r\n"},
    {404, "HTTP/1.1 404 File not found\r\n"},
    {405, "HTTP/1.1 405 Method Not Allowed\r\n"},
    {409, "HTTP/1.1 409 Conflict\r\n"},
    {415, "HTTP/1.1 415 Unsupported Media Type\r\n"},
    {416, "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"},
    {500, "HTTP/1.1 500 Internal Server Error\r\n"},
    {501, "HTTP/1.1 501 Not Implemented\r\n"},
    {503, "HTTP/1.1 503 Service Unavailable\r\n"},
    {504, "HTTP/1.1 504 Gateway Timeout\r\n"},
};

// Registered reason phrases for every other status, so that a forwarded
// redirect, 304 or 403 reaches the client as what it is.
const StatusText kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {205, "Reset Content"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {502, "Bad Gateway"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

} // namespace

std::string http_response::status_line(int code)
{
    std::string line;
    append_status_line(line, code);
    return line;
}

void http_response::append_status_line(std::string& out, int code)
{
    for (const auto& s : kFixedLines) {
        if (s.code == code) {
            out.append(s.line);
            return;
        }
    }
    // Only a three-digit code can go on the wire; anything else is our own
    // fault and is answered as one.
    if (code < 100 || code > 599) {
        out.append("HTTP/1.1 500 Internal Server Error\r\n");
        return;
    }
    const char* reason = "";
    for (const auto& s : kReasons) {
        if (s.code == code) {
            reason = s.line;
            break;
        }
    }
    // The reason phrase may be empty for an unregistered code.
    out.append("HTTP/1.1 ").append(std::to_string(code)).append(" ").append(reason).append("\r\n");
}

http_response::http_response()
    : statusCode(500), statusLineReceived(false), headerComplete(false), contentLength(0), bodyReceived(0), error(0)
{
}

void http_response::set_status(int code)
{
    statusCode = code;
}

int http_response::build_status(int code)
{
    statusCode = code;
    headerComplete = true;
    return 0;
}

int http_response::build_header(const std::string& name, const std::string& value)
{
    headers.set(name, value);
    headerComplete = true;
    return 0;
}

void http_response::append_header(const std::string& name, const std::string& value)
{
    std::string* existing = headers.find_or_append(name, value);
    if (existing) {
        existing->append(",").append(value);
    }
}

void http_response::add_header(const std::string& line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        LOG_ERROR("Invalid header format \"%s\"", line.c_str());
        return;
    }
    std::string name = line.substr(0, colon);
    // A name with blanks or separators ("Content-Length : 5") may be read
    // differently by another parser; taking it would leave its body to
    // whoever reads the connection next.
    if (!simple_http::IsValidHeaderName(name)) {
        LOG_ERROR("Invalid header name \"%s\"", name.c_str());
        refuse(VPL_ERR_INVALID);
        return;
    }
    append_header(name, simple_http::TrimHeaderSpace(line.substr(colon + 1)));
}

const std::string* http_response::find_header(const std::string& name) const
{
    return headers.find(name);
}

int http_response::get_header(const std::string& name, std::string& value) const
{
    return simple_http::CopyFound(find_header(name), value);
}

void http_response::append_body(const std::string& data)
{
    append_body(data.data(), data.size());
}

void http_response::append_body(const char* data, size_t len)
{
    simple_http::AppendBody(body, data, len);
    bodyReceived += len;
}

void http_response::refuse(int err)
{
    if (error == 0) {
        error = err;
    }
}

void http_response::parse_status_line(const std::string& line)
{
    size_t blank = line.find(' ');
    if (blank == std::string::npos) {
        return;
    }
    size_t i = blank + 1;
    while (i < line.size() && simple_http::IsHeaderSpace(line[i])) {
        i++;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        i++;
    }
    long long n = 0;
    size_t digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++, digits++) {
        n = n * 10 + (line[i] - '0');
        if (n > INT_MAX) {
            return; // not a status code; keep what we have
        }
    }
    if (digits == 0) {
        return;
    }
    statusCode = static_cast<int>(negative ? -n : n);
}

void http_response::end_of_header()
{
    headerComplete = true;
    contentLength = 0;
    const std::string* cl = find_header("Content-Length");
    // Repeated Content-Length lines were joined with commas; they must agree.
    if (cl && !simple_http::ParseContentLength(*cl, contentLength)) {
        LOG_ERROR("Invalid Content-Length \"%s\"", cl->c_str());
        contentLength = 0;
        refuse(VPL_ERR_INVALID);
        return;
    }
    LOG_TRACE("End of Headers received. %llu bytes of body expected.", static_cast<unsigned long long>(contentLength));
}

size_t http_response::add_input(const char* data, size_t len)
{
    return consume(data, len, false);
}

size_t http_response::consume(const char* data, size_t len, bool headerOnly)
{
    LOG_TRACE("Accepting %lu bytes of data from buffer %p.", static_cast<unsigned long>(len),
              static_cast<const void*>(data));
    size_t used = 0;
    while (error == 0 && used < len) {
        if (headerComplete) {
            if (headerOnly) {
                break;
            }
            uint64_t missing = contentLength - bodyReceived;
            size_t avail = len - used;
            LOG_TRACE("Receiving content body. Got %llu/%llu bytes so far. Have %lu bytes available.",
                      static_cast<unsigned long long>(bodyReceived), static_cast<unsigned long long>(contentLength),
                      static_cast<unsigned long>(avail));
            size_t take = missing < avail ? static_cast<size_t>(missing) : avail;
            if (take == 0) {
                break;
            }
            if (body.size() + take > kMaxBufferedBody) {
                LOG_ERROR("Response body too large: %llu bytes announced",
                          static_cast<unsigned long long>(contentLength));
                refuse(VPL_ERR_MSGSIZE);
                break;
            }
            append_body(data + used, take);
            used += take;
            LOG_TRACE("Receiving content body. Got %llu/%llu bytes so far. Accepted %lu bytes.",
                      static_cast<unsigned long long>(bodyReceived), static_cast<unsigned long long>(contentLength),
                      static_cast<unsigned long>(take));
            if (bodyReceived >= contentLength) {
                break;
            }
            continue;
        }
        std::string_view view;
        simple_http::HeaderLineReader::Step step = lines.take(data + used, len - used, used, view);
        if (step == simple_http::HeaderLineReader::TOO_LARGE) {
            LOG_ERROR("Response header too large");
            refuse(VPL_ERR_MSGSIZE);
            break;
        }
        if (step == simple_http::HeaderLineReader::BAD_BYTE) {
            LOG_ERROR("Refusing response with a NUL or a lone CR in its header");
            refuse(VPL_ERR_INVALID);
            break;
        }
        if (step == simple_http::HeaderLineReader::PARTIAL) {
            break;
        }
        std::string line(view);
        if (!statusLineReceived) {
            LOG_TRACE("Response {%s} received.", line.c_str());
            parse_status_line(line);
            statusLineReceived = true;
        } else if (!line.empty()) {
            add_header(line);
            LOG_TRACE("Header {%s} received.", simple_http::HeaderLineForLog(line).c_str());
        } else {
            end_of_header();
        }
    }
    LOG_TRACE("%p: Accepted %lu/%lu bytes of data from buffer %p.", static_cast<void*>(this),
              static_cast<unsigned long>(used), static_cast<unsigned long>(len), static_cast<const void*>(data));
    return used;
}

ssize_t http_response::receive_header(const char* data, size_t len)
{
    if (headerComplete) {
        return 0;
    }
    // Body bytes that follow the header are left with the caller rather
    // than copied into the body, so a large response written in one piece
    // is not buffered here.
    size_t used = consume(data, len, true);
    if (error != 0) {
        return error;
    }
    return static_cast<ssize_t>(used);
}

void http_response::get_header_text(std::string& out) const
{
    // The pairs in written order, by place: an answer's few on the stack.
    constexpr size_t kOnStack = 16;
    const HttpHeaderList::Pair* onStack[kOnStack];
    std::vector<const HttpHeaderList::Pair*> onHeap;
    const HttpHeaderList::Pair** order = onStack;
    if (headers.size() > kOnStack) {
        onHeap.resize(headers.size());
        order = onHeap.data();
    }
    size_t n = 0;
    size_t size = 64 + 2;
    for (const auto& h : headers) {
        order[n++] = &h;
        size += h.first.size() + h.second.size() + 4;
    }
    // No two names are equal without regard to case, so any sort gives the
    // one order.
    case_insensitive_less less;
    std::sort(order, order + n, [&less](const HttpHeaderList::Pair* a, const HttpHeaderList::Pair* b) {
        return less(a->first, b->first);
    });
    out.clear();
    out.reserve(size);
    append_status_line(out, statusCode);
    for (size_t i = 0; i < n; i++) {
        simple_http::AppendWireText(out, order[i]->first);
        out.append(": ");
        simple_http::AppendWireText(out, order[i]->second);
        out.append("\r\n");
    }
    out.append("\r\n");
}
