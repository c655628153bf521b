/*
 * Sends complete responses and collects request bodies for handlers that work on an HttpStream.
 * The senders set the standard headers, status and length first, then flush the header, and write
 * a body only after that, because a flushed header is not sent again. The body readers skip the
 * request header, so that Read yields body bytes alone, and then read up to the announced length.
 */
#include "HttpStream_Helper.h"

#include <cstring>
#include <ctime>
#include <new>

#include "OutStringStream.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_time.h"

namespace HttpStream_Helper {

int AddStandardHeaders(HttpStream* hs)
{
    // The text changes once a second: each thread keeps its last one, since
    // the conversion takes the C library's time zone lock, which every
    // connection would share.
    thread_local time_t formattedAt = (time_t)-1;
    thread_local char date[64];
    // The wall clock counts microseconds; the division drops the fraction, so all calls within one
    // second share the same text.
    time_t now = (time_t)(VPLTime_GetWallClockTime() / 1000000u);
    if (now != formattedAt) {
        struct tm tmv;
        gmtime_r(&now, &tmv);
        strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &tmv);
        formattedAt = now;
    }
    hs->SetRespHeader("Date", date);
    hs->SetRespHeader("Accept-Ranges", "bytes");
    // The service closes the connection after this answer when the client
    // asked for that, and says so.
    hs->SetRespHeader("Connection", hs->ReqAsksClose() ? "close" : "Keep-Alive");
    return 0;
}

int SendResponse(HttpStream* hs, int status)
{
    AddStandardHeaders(hs);
    hs->SetStatusCode(status);
    // Responses with status 1xx, 204 and 304 have no body and get no length. Others need the
    // explicit zero so that a client on a kept connection knows the answer is over: a 404 gets it,
    // a 204 does not.
    if (status >= 200 && status != 204 && status != 304) {
        hs->SetRespHeader("Content-Length", "0");
    }
    hs->FlushRespHeader();
    return 0;
}

static int sendWithBody(HttpStream* hs, int status, const std::string& body, const std::string& contentType, bool close)
{
    AddStandardHeaders(hs);
    // This must follow AddStandardHeaders, which has already chosen a Connection value from the
    // request alone.
    if (close) {
        hs->SetRespHeader("Connection", "close");
    }
    hs->SetStatusCode(status);
    hs->SetRespHeader("Content-Length", std::to_string(body.size()));
    if (!contentType.empty()) {
        hs->SetRespHeader("Content-Type", contentType);
    }
    // No body is sent when the header failed to go out. For a HEAD request Write discards the
    // body, while Content-Length still gives its size.
    if (hs->FlushRespHeader() == 0 && !body.empty()) {
        hs->Write(body.data(), body.size());
    }
    return 0;
}

int SendResponse(HttpStream* hs, int status, const std::string& body, const std::string& contentType)
{
    return sendWithBody(hs, status, body, contentType, false);
}

int SendResponseAndClose(HttpStream* hs, int status, const std::string& body, const std::string& contentType)
{
    return sendWithBody(hs, status, body, contentType, true);
}

// The caller owns the array and must release it with delete[]. The added terminator does not mark
// the length reliably, since a body may itself hold zero bytes. *body is set only on success.
static int copyOut(const std::string& collected, char** body)
{
    char* out = new (std::nothrow) char[collected.size() + 1];
    if (!out) {
        LOG_ERROR("Out of memory");
        return VPL_ERR_NOMEM;
    }
    if (!collected.empty()) {
        memcpy(out, collected.data(), collected.size());
    }
    out[collected.size()] = '\0';
    *body = out;
    return 0;
}

int GetReqBody(HttpStream* hs, char** body)
{
    std::string collected;
    int rv = GetReqBody(hs, collected);
    return rv != 0 ? rv : copyOut(collected, body);
}

// On failure collected may hold the part that arrived, so the result must be checked before it is
// used.
int GetReqBody(HttpStream* hs, std::string& collected)
{
    hs->SkipHeader();
    collected.clear();
    std::string cl;
    if (hs->GetReqHeader("Content-Length", cl) == 0) {
        uint64_t n = 0;
        if (!simple_http::ParseContentLength(cl, n)) {
            LOG_ERROR("Invalid Content-Length \"%s\" in HttpStream[%p]", cl.c_str(), static_cast<void*>(hs));
            return VPL_ERR_INVALID;
        }
        // The announced length is the peer's word: refuse what we will not
        // hold, and let the buffer grow only as bytes actually arrive.
        if (n > kMaxReqBody) {
            LOG_ERROR("Request body of %llu bytes in HttpStream[%p] is too large", static_cast<unsigned long long>(n),
                      static_cast<void*>(hs));
            return VPL_ERR_MSGSIZE;
        }
        char buf[4096];
        // Each read asks for no more than is still missing: a body of 10000 bytes is requested as
        // 4096, 4096 and 1808 if every read is filled. A length of 0 returns at once with an empty
        // body.
        while (collected.size() < n) {
            size_t want = n - collected.size();
            if (want > sizeof(buf)) {
                want = sizeof(buf);
            }
            ssize_t rv = hs->Read(buf, want);
            // Read reports a body that ended early as an error too; ReqBodyCutShort tells that
            // case apart, so it is logged below as an unexpected end.
            if (rv < 0 && !hs->ReqBodyCutShort()) {
                LOG_ERROR("Failed to read from HttpStream[%p]: err %d", static_cast<void*>(hs), static_cast<int>(rv));
                return static_cast<int>(rv);
            }
            if (rv <= 0) {
                LOG_ERROR("Unexpected EOF from HttpStream[%p]", static_cast<void*>(hs));
                return VPL_ERR_IO;
            }
            collected.append(buf, static_cast<size_t>(rv));
        }
        return 0;
    }
    // Reached when no Content-Length is found. HttpStream::Read takes no body that was not
    // announced, so the first read normally returns 0 and the body is empty. If the header could
    // not be loaded, that read returns the error instead.
    OutStringStream oss;
    char buf[256];
    while (true) {
        ssize_t rv = hs->Read(buf, sizeof(buf));
        if (rv < 0) {
            LOG_ERROR("Failed to read from HttpStream[%p]: err %d", static_cast<void*>(hs), static_cast<int>(rv));
            return static_cast<int>(rv);
        }
        if (rv == 0) {
            break;
        }
        if (oss.Write(buf, static_cast<size_t>(rv)) != rv) {
            LOG_ERROR("Failed to write to stream object");
            return VPL_ERR_IO;
        }
    }
    collected = oss.GetOutput();
    return 0;
}

} // namespace HttpStream_Helper
