// The tunnel forwarder: one request of the local service goes, unchanged but
// for the credential headers, through a tunnel to the engine of another
// device of the user, and that engine's raw response comes back. The
// calling thread sends the request while a response thread relays the
// answer, so the answer flows while a large request is still going out.
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "ccd_error.h"
#include "http_service.h"
#include "http_svc.h"
#include "log.h"
#include "simple_http_common.h"
#include "ts_external.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"
#include "vpl_th.h"

const char* const kHttpSvcCredentialHeaders[4] = {HTTP_SERVICE_LOCAL_CREDENTIAL_HEADER, HTTPSVC_HDR_YUB_CREDENTIAL,
                                                  HTTPSVC_HDR_SERVICE_TICKET, HTTPSVC_HDR_SESSION_HANDLE};

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Reads take at most this much at a time.
constexpr size_t kMaxChunk = kBufferSize - 1;
// The response thread does network waits.
constexpr size_t kHelperStackSize = 256 * 1024;
// The tunnels of the local service, which a sign-out aborts together.
constexpr uint64_t kLocalServiceOwner = 1;

} // namespace

class HsToTsAdapter {
public:
    explicit HsToTsAdapter(HttpStream* hs) : hs(hs)
    {
        LOG_TRACE("HsToTsAdapter[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
    }
    ~HsToTsAdapter() { LOG_TRACE("HsToTsAdapter[%p]: Destroyed", (void*)this); }
    HsToTsAdapter(const HsToTsAdapter&) = delete;
    HsToTsAdapter& operator=(const HsToTsAdapter&) = delete;

    int Run();

private:
    static void* helperThreadMain(void* arg);
    void relayResponse();
    // Bytes relayed (> 0), or a negative code.
    ssize_t readTsWriteHs(char* buf);
    // Keeps the first failure: either side may record one.
    void recordError(int err)
    {
        int none = 0;
        (void)error.compare_exchange_strong(none, err);
    }
    // Closes the tunnel once, whichever of the request side, the response
    // side's end or a stop of the service comes first. 0 or TS_Close's code.
    int closeTunnel();

    HttpStream* hs;
    bool runCalled = false;
    bool isHead = false;
    // 0: none. Negative: a failure of the transfer. Positive: a failure the
    // adapter has answered with 500 already.
    std::atomic<int> error{0};
    std::atomic<bool> done{false};
    std::mutex tunnelMutex;
    TSIOHandle_t tunnel = 0;
    bool tunnelOpen = false;
};

int HsToTsAdapter::closeTunnel()
{
    std::lock_guard<std::mutex> lock(tunnelMutex);
    if (!tunnelOpen) {
        return 0;
    }
    tunnelOpen = false;
    std::string message;
    int rv = TS_Close(&tunnel, message);
    if (rv != 0) {
        LOG_ERROR("HsToTsAdapter[%p]: TS_Close failed: err %d, msg %s", (void*)this, rv, message.c_str());
    }
    return rv;
}

int HsToTsAdapter::Run()
{
    if (runCalled) {
        LOG_ERROR("HsToTsAdapter[%p]: Run called more than once", (void*)this);
        return -1;
    }
    runCalled = true;

    const std::string uri = hs->GetUri();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    if (segments.empty()) {
        LOG_ERROR("HsToTsAdapter[%p]: Malformed URI %s", (void*)this, uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    // The credentials of this device stay on it.
    for (const char* name : kHttpSvcCredentialHeaders) {
        (void)hs->RemoveReqHeader(name);
    }
    isHead = hs->GetMethod() == "HEAD";

    TsOpenParams params;
    params.userId = hs->GetUserId();
    params.deviceId = hs->GetDeviceId();
    params.instanceId = 0;
    params.serviceName = segments[0];
    params.ownerMask = kLocalServiceOwner;
    std::string message;
    int rv = TS_Open(&params, tunnel, message);
    if (rv != 0) {
        LOG_ERROR("HsToTsAdapter[%p]: TS_Open failed: err %d msg %s", (void*)this, rv, message.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        recordError(-rv);
        return 0;
    }
    tunnelOpen = true;
    // A stop of the service ends the response thread's tunnel read and the
    // request side's next write.
    HttpSvc_StopHook stopHook([this] {
        recordError(VPL_ERR_CANCELED);
        (void)closeTunnel();
    });

    std::unique_ptr<char[]> buf(new (std::nothrow) char[kBufferSize]);
    if (!buf) {
        LOG_ERROR("HsToTsAdapter[%p]: No memory for buffer", (void*)this);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        recordError(-CCD_ERROR_NOMEM);
        (void)closeTunnel();
        return 0;
    }
    VPLDetachableThreadHandle_t helper = VPLTHREAD_INVALID;
    rv = Util_SpawnThread(&helperThreadMain, this, kHelperStackSize, 1, &helper);
    if (rv != 0) {
        LOG_ERROR("HsToTsAdapter[%p]: Failed to spawn helper thread: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        recordError(-rv);
        (void)closeTunnel();
        return 0;
    }

    int sendError = 0;
    bool first = true;
    for (;;) {
        ssize_t n = hs->Read(buf.get(), kMaxChunk);
        if (n < 0) {
            LOG_ERROR("HsToTsAdapter[%p]: Failed to read from Stream: err %ld", (void*)this, (long)n);
            sendError = (int)n;
            recordError(sendError);
            break;
        }
        if (n == 0) {
            break;
        }
        size_t offset = 0;
        if (first) {
            // The header goes on its own, so the other engine can start on
            // it before the body arrives.
            first = false;
            const char* end = static_cast<const char*>(memmem(buf.get(), (size_t)n, "\r\n\r\n", 4));
            if (end != nullptr) {
                offset = (size_t)(end - buf.get()) + 4;
                rv = TS_Write(tunnel, buf.get(), offset, message);
            }
        }
        if (rv == 0 && offset < (size_t)n) {
            rv = TS_Write(tunnel, buf.get() + offset, (size_t)n - offset, message);
        }
        if (rv != 0) {
            LOG_ERROR("HsToTsAdapter[%p]: TS_Write failed: err %d, msg %s", (void*)this, rv, message.c_str());
            sendError = rv;
            recordError(sendError);
            break;
        }
    }
    // A client that went away: nobody waits for the answer.
    if (sendError == VPL_ERR_CANCELED) {
        (void)closeTunnel();
    }
    done = true;
    int joinError = VPLDetachableThread_Join(&helper);
    if (joinError != 0) {
        LOG_ERROR("HsToTsAdapter[%p]: Failed to join helper thread: err %d", (void*)this, joinError);
    }
    int closeError = closeTunnel();
    if (sendError != 0) {
        return sendError;
    }
    if (joinError != 0) {
        return joinError;
    }
    if (closeError != 0) {
        return closeError;
    }
    int recorded = error;
    return recorded < 0 ? recorded : 0;
}

void* HsToTsAdapter::helperThreadMain(void* arg)
{
    static_cast<HsToTsAdapter*>(arg)->relayResponse();
    return nullptr;
}

ssize_t HsToTsAdapter::readTsWriteHs(char* buf)
{
    size_t count = 0;
    std::string message;
    for (;;) {
        count = kMaxChunk;
        int rv = TS_Read(tunnel, buf, count, message);
        if (rv == CCD_ERROR_TS_TIMEOUT && !done) {
            LOG_DEBUG("HsToTsAdapter[%p]: TS_Read timeout: err %d, msg %s", (void*)this, rv, message.c_str());
            continue;
        }
        if (rv != 0) {
            // The other engine closing a response without a length is its
            // normal end; the caller learns it from the closed connection.
            LOG_ERROR("HsToTsAdapter[%p]: TS_Read failed: err %d, msg %s", (void*)this, rv, message.c_str());
            recordError(rv);
            return rv;
        }
        break;
    }
    if (error != 0) {
        return error < 0 ? (ssize_t)error : CCD_ERROR_INTERNAL;
    }
    size_t written = 0;
    while (written < count) {
        if (error != 0) {
            LOG_INFO("HsToTsAdapter[%p]: Bailout detected", (void*)this);
            return error < 0 ? (ssize_t)error : CCD_ERROR_INTERNAL;
        }
        ssize_t n = hs->Write(buf + written, count - written);
        if (n <= 0) {
            int rv = n < 0 ? (int)n : VPL_ERR_IO;
            LOG_ERROR("HsToTsAdapter[%p]: Failed to write to stream: err %d", (void*)this, rv);
            recordError(rv);
            return rv;
        }
        written += (size_t)n;
    }
    return (ssize_t)count;
}

void HsToTsAdapter::relayResponse()
{
    if (error != 0) {
        return;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kBufferSize]);
    if (!buf) {
        LOG_ERROR("HsToTsAdapter[%p]: No memory for buffer", (void*)this);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        recordError(-CCD_ERROR_NOMEM);
        return;
    }
    // Until the header is through, however the other engine splits it.
    bool failed = false;
    while (!hs->RespHeaderSent()) {
        if (readTsWriteHs(buf.get()) < 0) {
            failed = true;
            break;
        }
    }
    bool lengthKnown = false;
    uint64_t expected = 0;
    if (!failed) {
        // An answer without body ends with its header: waiting for the
        // tunnel to end it would cost a time-out and the connection.
        if (isHead || HttpSvc_StatusHasNoBody(hs->GetStatusCode())) {
            return;
        }
        std::string length;
        if (hs->GetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, length) == 0 &&
            simple_http::ParseContentLength(length, expected)) {
            lengthKnown = true;
        }
        // Without a length the answer runs until the other engine closes.
        while (!lengthKnown || hs->GetBytesOut() < expected) {
            if (error != 0 || readTsWriteHs(buf.get()) < 0) {
                failed = true;
                break;
            }
        }
    }
    if (failed && !hs->RespHeaderSent()) {
        // Nothing went out: the client gets an answer rather than a closed
        // connection.
        hs->SetStatusCode(500);
        hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
        (void)hs->FlushRespHeader();
    }
}

} // namespace Ccd
} // namespace HttpSvc

int ForwardToServerCcd(HttpStream* hs)
{
    auto* adapter = new (std::nothrow) HttpSvc::Ccd::HsToTsAdapter(hs);
    if (adapter == nullptr) {
        LOG_ERROR("No memory to create HsToTsAdapter obj");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return CCD_ERROR_NOMEM;
    }
    int rv = adapter->Run();
    delete adapter;
    return rv;
}
