#include "http_request.h"

#include "log.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"

using simple_http::kMaxBufferedBody;

http_request::http_request() : state(STATE_REQ_LINE), contentLength(0), bodyReceived(0), bodyTaken(0), error(0) {}

http_request::~http_request() = default;

uint64_t http_request::take_body(std::string& out)
{
    uint64_t offset = bodyTaken;
    out.swap(body);
    body.clear();
    bodyTaken += out.size();
    return offset;
}

void http_request::refuse(int err, const char* why, int status)
{
    if (error == 0) {
        error = err;
        refusalStatus = status;
        refusalReason = why;
    }
}

size_t http_request::receive(const char* data, size_t len)
{
    return consume(data, len, false);
}

size_t http_request::consume(const char* data, size_t len, bool headerOnly)
{
    size_t used = 0;
    // A line wholly inside the input is parsed where it lies; only one split
    // across inputs is gathered by the line reader first.
    std::string_view line;
    while (error == 0 && (state == STATE_REQ_LINE || state == STATE_HEADERS) && used < len) {
        simple_http::HeaderLineReader::Step step = lines.take(data + used, len - used, used, line);
        if (step == simple_http::HeaderLineReader::TOO_LARGE) {
            refuse(VPL_ERR_MSGSIZE, state == STATE_REQ_LINE ? "request line too long" : "header too large",
                   state == STATE_REQ_LINE ? 414 : 431);
            return used;
        }
        if (step == simple_http::HeaderLineReader::BAD_BYTE) {
            refuse(VPL_ERR_INVALID, "a NUL or a lone CR in the header");
            return used;
        }
        if (step == simple_http::HeaderLineReader::PARTIAL) {
            break;
        }
        if (state == STATE_REQ_LINE) {
            if (!line.empty()) {
                parse_request_line(line);
                state = STATE_HEADERS;
            }
        } else if (!line.empty()) {
            add_header(line);
        } else {
            end_of_header();
            if (state == STATE_DONE) {
                return used;
            }
        }
    }
    while (!headerOnly && error == 0 && state == STATE_BODY && used < len) {
        uint64_t missing = contentLength - bodyReceived;
        size_t take = len - used;
        if (missing < take) {
            take = static_cast<size_t>(missing);
        }
        if (take == 0) {
            break;
        }
        if (body.size() + take > kMaxBufferedBody) {
            LOG_DEBUG("Request body buffer full: %zu bytes not taken", body.size());
            refuse(VPL_ERR_MSGSIZE, "body too large", 413);
            break;
        }
        simple_http::AppendBody(body, data + used, take);
        bodyReceived += take;
        used += take;
        if (bodyReceived == contentLength) {
            state = STATE_DONE;
        }
    }
    return used;
}

void http_request::end_of_header()
{
    if (error != 0) {
        return;
    }
    // This parser frames bodies by Content-Length only. A chunked body, or a
    // body on a method whose body we do not read, would otherwise stay on the
    // connection and be taken for the next request.
    // Names looked up for every request, built once.
    static const std::string kTransferEncoding("Transfer-Encoding");
    static const std::string kHost("Host");
    static const std::string kContentLength("Content-Length");
    if (find_header(kTransferEncoding)) {
        refuse(VPL_ERR_INVALID, "Transfer-Encoding", 501);
        return;
    }
    // HTTP/1.1 makes Host mandatory; a client's request without it comes
    // from no client we serve, and is answered 400.
    if (hostRequired && version == "HTTP/1.1" && !find_header(kHost)) {
        refuse(VPL_ERR_INVALID, "HTTP/1.1 without Host");
        return;
    }
    const std::string* cl = find_header(kContentLength);
    uint64_t n = 0;
    if (cl && !simple_http::ParseContentLength(*cl, n)) {
        LOG_DEBUG("Invalid Content-Length \"%s\"", cl->c_str());
        refuse(VPL_ERR_INVALID, "invalid Content-Length");
        return;
    }
    if (methodText != "POST" && methodText != "PUT") {
        if (n != 0) {
            LOG_DEBUG("Refusing %s request with a body of %llu bytes", methodText.c_str(),
                      static_cast<unsigned long long>(n));
            refuse(VPL_ERR_INVALID, "a body on a method without one");
            return;
        }
        state = STATE_DONE;
        return;
    }
    contentLength = n;
    if (cl) {
        LOG_DEBUG("Expect content length %llu", static_cast<unsigned long long>(contentLength));
    }
    state = contentLength == 0 ? STATE_DONE : STATE_BODY;
}

size_t http_request::receive_header(const char* data, size_t len)
{
    if (header_complete()) {
        return 0;
    }
    // Stop at the end of the header: body bytes stay with the caller instead
    // of being copied into the body buffer.
    return consume(data, len, true);
}

void http_request::parse_request_line(std::string_view line)
{
    size_t first = line.find(' ');
    if (first == std::string_view::npos) {
        methodText = line;
        uriText = line;
        version = line;
    } else {
        methodText = line.substr(0, first);
        size_t next = line.find(' ', first + 1);
        uriText = line.substr(first + 1, next == std::string_view::npos ? std::string_view::npos : next - first - 1);
        version = line.substr(line.rfind(' ') + 1);
    }
}

void http_request::add_query_pair(const std::string& name, const std::string& value) const
{
    if (name.empty()) {
        return;
    }
    std::string decoded;
    if (VPLHttp_DecodeUri(value, decoded) != 0) {
        return;
    }
    query[name] = decoded;
}

void http_request::parse_query() const
{
    if (queryParsed) {
        return;
    }
    queryParsed = true;
    size_t q = uriText.find('?');
    if (q == std::string::npos) {
        return;
    }
    const std::string& u = uriText;
    size_t pos = q + 1;
    while (pos < u.size()) {
        size_t sep = u.find_first_of("=&;", pos);
        if (sep == std::string::npos) {
            add_query_pair(u.substr(pos), std::string());
            return;
        }
        if (u[sep] != '=') {
            add_query_pair(u.substr(pos, sep - pos), std::string());
            pos = sep + 1;
            continue;
        }
        std::string name = u.substr(pos, sep - pos);
        if (sep + 1 == u.size()) {
            add_query_pair(name, std::string());
            return;
        }
        size_t sep2 = u.find_first_of("=&;", sep + 1);
        if (sep2 == std::string::npos) {
            add_query_pair(name, u.substr(sep + 1));
            return;
        }
        if (u[sep2] != '=') {
            add_query_pair(name, u.substr(sep + 1, sep2 - sep - 1));
            pos = sep2 + 1;
            continue;
        }
        // A value holding a second '=' is dropped as a whole.
        size_t next = u.find_first_of("&;", sep2);
        if (next == std::string::npos) {
            return;
        }
        pos = next + 1;
    }
}

int http_request::set_method(const std::string& m)
{
    methodText = m;
    return 0;
}

int http_request::set_uri(const std::string& u)
{
    // The parameters stay those the request came with.
    parse_query();
    uriText = u;
    return 0;
}

const std::string* http_request::find_header(const std::string& name) const
{
    return headers.find(name);
}

int http_request::get_header(const std::string& name, std::string& value) const
{
    return simple_http::CopyFound(headers.find(name), value);
}

std::string& http_request::get_header_ref(const std::string& name)
{
    return headers.get_ref(name);
}

int http_request::set_header(const std::string& name, const std::string& value)
{
    headers.set(name, value);
    return 0;
}

int http_request::remove_header(const std::string& name)
{
    return headers.remove(name) ? 0 : SIMPLE_HTTP_ERR_NOT_FOUND;
}

void http_request::add_header(std::string_view line)
{
    // One pass finds both the colon and whether the name before it is a
    // token: a colon is no token byte, so it ends a valid name.
    size_t colon = simple_http::TokenPrefixLength(line);
    bool validName = colon > 0 && colon < line.size() && line[colon] == ':';
    if (!validName) {
        colon = line.find(':', colon);
    }
    if (colon == std::string_view::npos) {
        LOG_DEBUG("Invalid header format \"%.*s\"", static_cast<int>(line.size()), line.data());
        return;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = simple_http::TrimHeaderSpaceView(line.substr(colon + 1));
    // A name with blanks or separators ("Content-Length : 5") may be read
    // differently by another parser on the way; such a request is refused.
    if (!validName) {
        // Only the name: the value may carry a credential.
        LOG_DEBUG("Invalid header name \"%.*s\"", static_cast<int>(name.size()), name.data());
        refuse(VPL_ERR_INVALID, "invalid header name");
        return;
    }
    std::string* existing = headers.find_or_append(name, value);
    if (!existing) {
        return;
    }
    static const std::string kContentLength("Content-Length");
    if (name.size() == kContentLength.size() && simple_http::HeaderNameEquals(std::string(name), kContentLength)) {
        // Two lengths that disagree leave the body's end open to
        // interpretation; the same length repeated is harmless.
        uint64_t a = 0;
        uint64_t b = 0;
        const std::string repeated(value);
        if (!simple_http::ParseContentLength(*existing, a) || !simple_http::ParseContentLength(repeated, b) || a != b) {
            LOG_DEBUG("Conflicting Content-Length \"%s\" and \"%s\"", existing->c_str(), repeated.c_str());
            refuse(VPL_ERR_INVALID, "conflicting Content-Length");
        }
        return;
    }
    existing->append(",");
    existing->append(value);
}

const std::string* http_request::find_query(const std::string& name) const
{
    parse_query();
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
}

int http_request::get_query(const std::string& name, std::string& value) const
{
    return simple_http::CopyFound(find_query(name), value);
}

int http_request::get_header_block(std::string& out) const
{
    out.clear();
    size_t size = methodText.size() + uriText.size() + version.size() + 6;
    for (const auto& h : headers) {
        size += h.first.size() + h.second.size() + 4;
    }
    out.reserve(size);
    using simple_http::AppendWireText;
    AppendWireText(out, methodText);
    out.append(" ");
    AppendWireText(out, uriText);
    out.append(" ");
    AppendWireText(out, version);
    out.append("\r\n");
    for (const auto& h : headers) {
        AppendWireText(out, h.first);
        out.append(": ");
        AppendWireText(out, h.second);
        out.append("\r\n");
    }
    out.append("\r\n");
    return 0;
}

void http_request::get_header_text(std::string& out) const
{
    get_header_block(out);
    out.append(body);
}
