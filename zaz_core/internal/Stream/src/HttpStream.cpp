#include "HttpStream.h"

#include <cstring>

#include "log.h"
#include "vpl_error.h"

namespace {

// The body length the request announces, when it announces a valid one.
bool AnnouncedBody(const http_request& req, uint64_t& length)
{
    const std::string* cl = req.find_header("Content-Length");
    return cl && simple_http::ParseContentLength(*cl, length);
}

} // namespace

HttpStream::HttpStream()
    : headerBlockBuilt(false), peekByte(0), reqHeaderDelivered(false), headerBytesDelivered(0), bodyBytesIn(0),
      reqBodyCutShort(false), respHeaderWritten(false), bytesOut(0), userId(0), deviceId(0), loadError(0)
{
}

HttpStream::~HttpStream()
{
    if (summaryQuiet || resp.status() == 0) {
        LOG_DEBUG("HttpStream[%p]: in: %llu out: %llu status: %d", static_cast<void*>(this),
                  static_cast<unsigned long long>(headerBytesDelivered + bodyBytesIn),
                  static_cast<unsigned long long>(bytesOut), resp.status());
        return;
    }
    LOG_INFO("HttpStream[%p]: in: %llu out: %llu status: %d", static_cast<void*>(this),
             static_cast<unsigned long long>(headerBytesDelivered + bodyBytesIn),
             static_cast<unsigned long long>(bytesOut), resp.status());
}

namespace {

// Whether the comma-separated token list holds the token (without regard to
// case).
bool HasToken(const std::string* list, const char* token)
{
    if (list == nullptr) {
        return false;
    }
    size_t pos = 0;
    while (pos <= list->size()) {
        size_t comma = list->find(',', pos);
        size_t end = comma == std::string::npos ? list->size() : comma;
        if (simple_http::HeaderNameEquals(simple_http::TrimHeaderSpace(list->substr(pos, end - pos)), token)) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return false;
}

} // namespace

bool HttpStream::ReqAsksClose() const
{
    if (!req.header_complete()) {
        return false;
    }
    const std::string* connection = req.find_header("Connection");
    if (HasToken(connection, "close")) {
        return true;
    }
    return req.http_version() == "HTTP/1.0" && !HasToken(connection, "keep-alive");
}

bool HttpStream::RespClosesConnection() const
{
    return HasToken(resp.find_header("Connection"), "close");
}

int HttpStream::loadReqHeader()
{
    if (req.header_complete()) {
        return 0;
    }
    if (loadError != 0) {
        return loadError;
    }
    while (true) {
        const char* data = nullptr;
        ssize_t n = PeekReqHeaderData(&data);
        if (n < 0) {
            loadError = static_cast<int>(n);
            return loadError;
        }
        if (n == 0) {
            // The input ended before the header did.
            loadError = VPL_ERR_IO;
            return loadError;
        }
        // The parser stops at the end of the header: what follows stays with
        // the transport for the body or the next request.
        ConsumeReqHeaderData(req.receive_header(data, static_cast<size_t>(n)));
        if (req.parse_error() != 0) {
            // Whoever serves the stream answers and logs the refusal.
            LOG_DEBUG("HttpStream[%p]: Request refused: err %d (%s)", static_cast<void*>(this), req.parse_error(),
                      req.refusal_reason());
            loadError = req.parse_error();
            return loadError;
        }
        if (req.header_complete()) {
            return 0;
        }
    }
}

ssize_t HttpStream::PeekReqHeaderData(const char** data)
{
    ssize_t n = ReadReqHeaderData(&peekByte, 1);
    *data = &peekByte;
    return n;
}

void HttpStream::ConsumeReqHeaderData(size_t) {}

bool HttpStream::MustCloseConnection()
{
    if (loadError != 0) {
        return true;
    }
    if (!req.header_complete()) {
        // Answered without reading the request: it is still on the
        // connection and would be taken for the next one.
        return respHeaderWritten;
    }
    uint64_t length = 0;
    if (AnnouncedBody(req, length) && bodyBytesIn < length) {
        return true;
    }
    // A response cut short of the length its header announced leaves the
    // client waiting for bytes that will never come, or reading the next
    // response as the rest of this one. (A HEAD answer carries no body.)
    if (!respHeaderWritten) {
        return false;
    }
    const std::string* cl = resp.find_header("Content-Length");
    return cl && req.method() != "HEAD" && simple_http::ParseContentLength(*cl, length) && bytesOut < length;
}

ssize_t HttpStream::Read(char* buf, size_t len)
{
    if (!req.header_complete()) {
        // A header that could not be read is an error, not a request to
        // hand on in whatever shape it had when the input stopped.
        int rv = loadReqHeader();
        if (rv < 0) {
            return rv;
        }
    }
    size_t count = 0;
    if (!reqHeaderDelivered) {
        if (!headerBlockBuilt) {
            req.get_header_block(headerBlock);
            headerBlockBuilt = true;
        }
        const std::string& block = headerBlock;
        if (headerBytesDelivered < block.size()) {
            size_t n = block.size() - static_cast<size_t>(headerBytesDelivered);
            if (n > len) {
                n = len;
            }
            memcpy(buf, block.data() + headerBytesDelivered, n);
            headerBytesDelivered += n;
            count += n;
        }
        if (headerBytesDelivered >= block.size()) {
            reqHeaderDelivered = true;
        }
    }
    uint64_t length = 0;
    if (count < len && reqHeaderDelivered && AnnouncedBody(req, length) && bodyBytesIn < length) {
        if (reqBodyCutShort) {
            return count > 0 ? static_cast<ssize_t>(count) : VPL_ERR_IO;
        }
        uint64_t missing = length - bodyBytesIn;
        size_t want = len - count;
        if (missing < want) {
            want = static_cast<size_t>(missing);
        }
        ssize_t r = ReadReqBodyData(buf + count, want);
        if (r < 0) {
            return r;
        }
        if (r == 0) {
            // The input ended before the announced body did: that is a
            // failure, not the end of the request, now and on every later call.
            reqBodyCutShort = true;
            LOG_ERROR("HttpStream[%p]: Request body ended after %llu of %llu bytes", static_cast<void*>(this),
                      static_cast<unsigned long long>(bodyBytesIn), static_cast<unsigned long long>(length));
            return count > 0 ? static_cast<ssize_t>(count) : VPL_ERR_IO;
        }
        bodyBytesIn += static_cast<uint64_t>(r);
        count += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(count);
}

ssize_t HttpStream::writeAll(bool header, const char* buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = header ? WriteRespHeaderData(buf + done, len - done) : WriteRespBodyData(buf + done, len - done);
        if (n < 0) {
            return n;
        }
        if (n == 0) {
            return VPL_ERR_IO;
        }
        done += static_cast<size_t>(n);
        if (!header) {
            bytesOut += static_cast<uint64_t>(n);
        }
    }
    return static_cast<ssize_t>(done);
}

ssize_t HttpStream::Write(const char* buf, size_t len)
{
    size_t count = 0;
    if (!resp.header_complete()) {
        ssize_t n = resp.receive_header(buf, len);
        if (n < 0) {
            return n;
        }
        count = static_cast<size_t>(n);
        if (!resp.header_complete()) {
            return static_cast<ssize_t>(count);
        }
    }
    if (!respHeaderWritten) {
        int rv = FlushRespHeader();
        if (rv < 0) {
            return rv;
        }
    }
    if (count < len && req.header_complete() && req.method() == "HEAD") {
        // An answer to HEAD ends with its header: body bytes a handler
        // writes anyway would be read as the start of the next answer on
        // the connection. They are taken and never sent.
        return static_cast<ssize_t>(len);
    }
    if (count < len) {
        // Partial sends are continued here, so a response body is never cut
        // short by a caller that writes it in one call.
        ssize_t w = writeAll(false, buf + count, len - count);
        if (w < 0) {
            return w;
        }
        count += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(count);
}

ssize_t HttpStream::WriteFileRange(int fd, uint64_t offset, size_t len)
{
    if (!resp.header_complete() || (req.header_complete() && req.method() == "HEAD")) {
        return HTTPSTREAM_ERR_NO_FILE_SEND;
    }
    std::string text;
    const bool withHeader = !respHeaderWritten;
    if (withHeader) {
        resp.get_header_text(text);
    }
    ssize_t n = WriteRespFileData(withHeader ? &text : nullptr, fd, offset, len);
    if (n < 0 && n != HTTPSTREAM_ERR_NO_FILE_SEND) {
        return n;
    }
    respHeaderWritten = true;
    if (n > 0) {
        bytesOut += static_cast<uint64_t>(n);
    }
    return n;
}

ssize_t HttpStream::WriteRespFileData(const std::string* header, int, uint64_t, size_t)
{
    if (header != nullptr) {
        ssize_t rv = writeAll(true, header->data(), header->size());
        if (rv < 0) {
            return rv;
        }
    }
    return HTTPSTREAM_ERR_NO_FILE_SEND;
}

int HttpStream::FlushRespHeader()
{
    if (respHeaderWritten) {
        return 0;
    }
    std::string text;
    resp.get_header_text(text);
    ssize_t rv = writeAll(true, text.data(), text.size());
    if (rv < 0) {
        return static_cast<int>(rv);
    }
    respHeaderWritten = true;
    return 0;
}

std::string HttpStream::GetMethod()
{
    loadReqHeader();
    return req.header_complete() ? req.method() : std::string();
}

std::string HttpStream::GetUri()
{
    return ReqUri();
}

const std::string& HttpStream::ReqUri()
{
    static const std::string kNone;
    loadReqHeader();
    return req.header_complete() ? req.uri() : kNone;
}

void HttpStream::dropHeaderBlock()
{
    // Once part of the header has gone out, the rest must come from the same
    // text; before that, an edit is what goes out.
    if (headerBytesDelivered == 0) {
        headerBlockBuilt = false;
        headerBlock.clear();
    }
}

int HttpStream::SetMethod(const std::string& method)
{
    loadReqHeader();
    if (!req.header_complete()) {
        return HTTPSTREAM_ERR_HEADER_INCOMPLETE;
    }
    dropHeaderBlock();
    return req.set_method(method);
}

int HttpStream::SetUri(const std::string& uri)
{
    loadReqHeader();
    if (!req.header_complete()) {
        return HTTPSTREAM_ERR_HEADER_INCOMPLETE;
    }
    dropHeaderBlock();
    return req.set_uri(uri);
}

int HttpStream::GetQuery(const std::string& name, std::string& value)
{
    loadReqHeader();
    if (!req.header_complete()) {
        return HTTPSTREAM_ERR_HEADER_INCOMPLETE;
    }
    return req.get_query(name, value);
}

int HttpStream::GetReqHeader(const std::string& name, std::string& value)
{
    loadReqHeader();
    if (!req.header_complete()) {
        return HTTPSTREAM_ERR_HEADER_INCOMPLETE;
    }
    return req.get_header(name, value);
}

const std::string* HttpStream::FindReqHeader(const std::string& name)
{
    loadReqHeader();
    return req.header_complete() ? req.find_header(name) : nullptr;
}

int HttpStream::SetReqHeader(const std::string& name, const std::string& value)
{
    loadReqHeader();
    if (!req.header_complete()) {
        return HTTPSTREAM_ERR_HEADER_INCOMPLETE;
    }
    dropHeaderBlock();
    return req.set_header(name, value);
}

int HttpStream::RemoveReqHeader(const std::string& name)
{
    loadReqHeader();
    if (!req.header_complete()) {
        return HTTPSTREAM_ERR_HEADER_INCOMPLETE;
    }
    dropHeaderBlock();
    return req.remove_header(name);
}

void HttpStream::SkipHeader()
{
    loadReqHeader();
    if (!req.header_complete()) {
        LOG_ERROR("Header not complete after loadReqHeader");
    }
    reqHeaderDelivered = true;
}

int HttpStream::SetStatusCode(int code)
{
    return resp.build_status(code);
}

int HttpStream::SetRespHeader(const std::string& name, const std::string& value)
{
    return resp.build_header(name, value);
}

int HttpStream::GetStatusCode()
{
    return resp.status();
}

int HttpStream::GetRespHeader(const std::string& name, std::string& value)
{
    return resp.get_header(name, value);
}

uint64_t HttpStream::GetBytesOut()
{
    return bytesOut;
}
