// The HTTP forwarder: one request of the local service, its URI already
// rewritten by the handler into the full URL of a server (normally the
// storage cluster), goes out through the engine's HTTP client; the server's
// answer comes back as the local response. GET answers stream through as
// they arrive; PUT and POST bodies stream from the client to the server.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "HttpStream.h"
#include "ccd_error.h"
#include "config.h"
#include "http_svc.h"
#include "log.h"
#include "simple_http_common.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

class HsToHttpAdapter {
public:
    explicit HsToHttpAdapter(HttpStream* hs, const HttpSvc_HeaderList& extraHeaders = HttpSvc_HeaderList())
        : hs(hs), extraHeaders(extraHeaders)
    {
        LOG_INFO("HsToHttpAdapter[%p]: Created for HttpStream %p", (void*)this, (void*)hs);
    }
    ~HsToHttpAdapter() { LOG_INFO("HsToHttpAdapter[%p]: Destroyed", (void*)this); }
    HsToHttpAdapter(const HsToHttpAdapter&) = delete;
    HsToHttpAdapter& operator=(const HsToHttpAdapter&) = delete;

    int Run();

private:
    using Operation = int (HsToHttpAdapter::*)();
    static const std::map<std::string, Operation>& MethodTable();

    int run_get();
    int run_post() { return runWithBody(false); }
    int run_put() { return runWithBody(true); }
    int run_delete();
    int runWithBody(bool put);
    int copyRespHeader();
    int removeReqHeaderFromStream();
    // Relays a whole answer held in memory (PUT, POST, DELETE).
    int relayCollected(int rv, const std::string& body);
    // The exchange failed: 502 when nothing went out yet; the result tells
    // the caller whether the connection can go on.
    int answerFailure(int rv);

    static int receive(VPLHttp2* http, void* ctx, const char* buf, uint32_t count);
    static int send(VPLHttp2* http, void* ctx, char* buf, uint32_t capacity);

    HttpStream* hs;
    const HttpSvc_HeaderList extraHeaders;
    bool runCalled = false;
    VPLHttp2 request;
    bool headerPending = false;
    bool chunked = false;
};

const std::map<std::string, HsToHttpAdapter::Operation>& HsToHttpAdapter::MethodTable()
{
    static const std::map<std::string, Operation> table = {
        {"DELETE", &HsToHttpAdapter::run_delete},
        {"GET", &HsToHttpAdapter::run_get},
        {"POST", &HsToHttpAdapter::run_post},
        {"PUT", &HsToHttpAdapter::run_put},
    };
    return table;
}

int HsToHttpAdapter::Run()
{
    if (runCalled) {
        LOG_ERROR("HsToHttpAdapter[%p]: Run called more than once", (void*)this);
        return -1;
    }
    runCalled = true;
    LOG_INFO("HsToHttpAdapter[%p]: Run", (void*)this);

    const std::string uri = hs->GetUri();
    if (request.SetUri(uri) != 0) {
        LOG_ERROR("HsToHttpAdapter[%p]: Bad URI: uri %s", (void*)this, uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    for (const char* name : kHttpSvcRelayedHeaders) {
        std::string value;
        if (hs->GetReqHeader(name, value) == 0) {
            request.AddRequestHeader(name, value);
        }
    }
    for (const auto& [name, value] : extraHeaders) {
        request.AddRequestHeader(name, value);
    }
    if (ccdConfig.debugVcsHttp != 0) {
        request.SetDebug(true);
    }
    const std::string method = hs->GetMethod();
    auto it = MethodTable().find(method);
    if (it == MethodTable().end()) {
        LOG_ERROR("HsToHttpAdapter[%p]: No handler: method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    return (this->*(it->second))();
}

int HsToHttpAdapter::answerFailure(int rv)
{
    if (hs->RespHeaderSent()) {
        // Part of an answer went out: only closing the connection tells the
        // client it is incomplete.
        return rv;
    }
    LOG_ERROR("HsToHttpAdapter[%p]: No answer from the server: err %d", (void*)this, rv);
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 502);
    return 0;
}

int HsToHttpAdapter::run_get()
{
    headerPending = true;
    request.useOnce();
    request.SetReceiveGathering(kHttpSvcRelayGathering);
    int rv = request.Get(&receive, this, nullptr, nullptr);
    LOG_INFO("HsToHttpAdapter[%p]: err %d", (void*)this, rv);
    if (rv != 0) {
        return answerFailure(rv);
    }
    if (headerPending) {
        copyRespHeader();
        headerPending = false;
    }
    // The last chunk only after a complete answer: a broken one must not
    // look complete to the client.
    if (chunked) {
        static const char kLastChunk[] = "0\r\n\r\n";
        if (hs->Write(kLastChunk, sizeof(kLastChunk) - 1) < 0) {
            return kReplyPartlySent;
        }
    }
    int flushed = hs->FlushRespHeader();
    return flushed < 0 ? flushed : 0;
}

int HsToHttpAdapter::receive(VPLHttp2*, void* ctx, const char* buf, uint32_t count)
{
    auto* self = static_cast<HsToHttpAdapter*>(ctx);
    if (self->headerPending) {
        self->copyRespHeader();
        self->headerPending = false;
    }
    return HttpSvc_WriteRelayedBlock(self->hs, buf, count, self->chunked);
}

int HsToHttpAdapter::copyRespHeader()
{
    LOG_INFO("HsToHttpAdapter[%p]: status %d", (void*)this, request.GetStatusCode());
    if (!HttpSvc_CopyRelayedHeader(hs, request) && !HttpSvc_StatusHasNoBody(request.GetStatusCode())) {
        hs->SetRespHeader("Transfer-Encoding", "chunked");
        chunked = true;
    }
    return 0;
}

int HsToHttpAdapter::removeReqHeaderFromStream()
{
    // The body follows for the send callback.
    hs->SkipHeader();
    return 0;
}

int HsToHttpAdapter::send(VPLHttp2*, void* ctx, char* buf, uint32_t capacity)
{
    auto* self = static_cast<HsToHttpAdapter*>(ctx);
    return (int)self->hs->Read(buf, capacity);
}

int HsToHttpAdapter::runWithBody(bool put)
{
    std::string lengthText;
    int rv = hs->GetReqHeader(HTTPSVC_HDR_CONTENT_LENGTH, lengthText);
    uint64_t length = 0;
    if (rv != 0 || !simple_http::ParseContentLength(lengthText, length)) {
        LOG_ERROR("HsToHttpAdapter[%p]: Content-Length missing: err %d", (void*)this,
                  rv != 0 ? rv : CCD_ERROR_PARAMETER);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (removeReqHeaderFromStream() != 0) {
        return 0;
    }
    request.useOnce();
    std::string body;
    rv = put ? request.Put(&send, this, length, nullptr, nullptr, body)
             : request.Post(&send, this, length, nullptr, nullptr, body);
    return relayCollected(rv, body);
}

int HsToHttpAdapter::run_delete()
{
    request.useOnce();
    std::string body;
    int rv = request.Delete(body);
    return relayCollected(rv, body);
}

int HsToHttpAdapter::relayCollected(int rv, const std::string& body)
{
    if (rv != 0) {
        return answerFailure(rv);
    }
    return HttpSvc_WriteCollectedAnswer(hs, request.GetStatusCode(), body);
}

} // namespace Ccd
} // namespace HttpSvc

const char* const kHttpSvcRelayedHeaders[10] = {HTTPSVC_HDR_USER_ID,        HTTPSVC_HDR_SESSION_HANDLE,
                                                 HTTPSVC_HDR_SERVICE_TICKET, HTTPSVC_HDR_DEVICE_ID,
                                                 "X-vq-version",             HTTPSVC_HDR_HOST,
                                                 "Date",                     HTTPSVC_HDR_CONTENT_LENGTH,
                                                 "Content-Type",             HTTPSVC_HDR_RANGE};

int HttpSvc_WriteCollectedAnswer(HttpStream* hs, int status, const std::string& body)
{
    hs->SetStatusCode(status);
    hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(body.size()));
    if (body.empty()) {
        int flushed = hs->FlushRespHeader();
        return flushed < 0 ? flushed : 0;
    }
    ssize_t w = hs->Write(body.data(), body.size());
    return w == (ssize_t)body.size() ? 0 : (w < 0 ? (int)w : kReplyPartlySent);
}

int HttpSvc_ForwardToHttp(HttpStream* hs, const HttpSvc_HeaderList& extraHeaders)
{
    auto* adapter = new (std::nothrow) HttpSvc::Ccd::HsToHttpAdapter(hs, extraHeaders);
    if (adapter == nullptr) {
        LOG_ERROR("No memory to create HsToHttpAdapter obj");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    int rv = adapter->Run();
    delete adapter;
    return rv;
}

bool HttpSvc_CopyRelayedHeader(HttpStream* hs, VPLHttp2& request)
{
    hs->SetStatusCode(request.GetStatusCode());
    bool declaredLength = false;
    // A relayed 206 names its range, without which the client cannot place
    // the bytes.
    for (const char* name : {"Date", "Server", HTTPSVC_HDR_CONTENT_LENGTH, "Content-Type", "Content-Range"}) {
        char* value = request.FindResponseHeader(name);
        if (value != nullptr) {
            hs->SetRespHeader(name, value);
            free(value);
            declaredLength = declaredLength || std::string(name) == HTTPSVC_HDR_CONTENT_LENGTH;
        }
    }
    return declaredLength;
}

int HttpSvc_WriteRelayedBlock(HttpStream* hs, const char* buf, uint32_t count, bool chunked)
{
    if (count == 0) {
        return 0;
    }
    if (chunked) {
        char size[32];
        int n = snprintf(size, sizeof(size), "%x\r\n", (unsigned)count);
        if (hs->Write(size, (size_t)n) != n) {
            return -1;
        }
    }
    ssize_t w = hs->Write(buf, count);
    if (w != (ssize_t)count) {
        return -1;
    }
    if (chunked && hs->Write("\r\n", 2) != 2) {
        return -1;
    }
    return (int)count;
}
