// The least of the local HTTP service: it listens on the loopback address so
// that the client layer finds a port, and answers every request with 503
// until the real service replaces this file.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "http_request.h"
#include "http_service.h"
#include "local_servers.h"
#include "not_yet_built.h"
#include "vpl_socket.h"
#include "vpl_th.h"

struct HttpService {
    VPLNet_addr_t addr = 0;
    uint16_t requestedPort = 0;
    // Constant while the service runs.
    VPLSocket_t listener = VPLSOCKET_INVALID;
    uint16_t port = 0;
    VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;
    // Guarded by mutex: the connection being answered, and the stop request,
    // so that a stop can wake a thread blocked on either socket.
    VPLMutex__t mutex;
    VPLSocket_t connection = VPLSOCKET_INVALID;
    bool stopping = false;
};

namespace {

const char kResponse[] = "HTTP/1.1 503 Service Unavailable\r\n"
                         "Content-Length: 0\r\n"
                         "Connection: close\r\n"
                         "\r\n";

// A peer that sends nothing must not hold the one serving thread for ever.
constexpr int kReceiveTimeoutSeconds = 10;
constexpr VPLTime__t kAcceptRetryPause = 100000;

bool Stopping(HttpService* svc)
{
    MutexAutoLock lock(&svc->mutex);
    return svc->stopping;
}

// Reads until the request header is complete (or refused, or the peer is
// gone), then answers 503 and closes.
void Answer(VPLSocket_t conn)
{
    struct timeval tv = {kReceiveTimeoutSeconds, 0};
    (void)VPLSocket_SetSockOpt(conn, VPLSOCKET_SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    http_request request;
    char buf[4096];
    while (!request.header_complete() && request.parse_error() == 0) {
        int n = VPLSocket_Recv(conn, buf, sizeof(buf));
        if (n <= 0) {
            return;
        }
        request.receive_header(buf, (size_t)n);
    }
    size_t sent = 0;
    size_t total = sizeof(kResponse) - 1;
    while (sent < total) {
        int n = VPLSocket_Send(conn, kResponse + sent, (int)(total - sent));
        if (n <= 0) {
            return;
        }
        sent += (size_t)n;
    }
}

void* Serve(void* arg)
{
    auto* svc = static_cast<HttpService*>(arg);
    while (!Stopping(svc)) {
        VPLSocket_t conn = VPLSOCKET_INVALID;
        int rv = VPLSocket_Accept(svc->listener, nullptr, 0, &conn);
        if (rv != 0) {
            if (Stopping(svc)) {
                break;
            }
            // A connection reset before it was taken, or no descriptor left:
            // keep serving, without spinning on a failure that lasts.
            VPLThread_Sleep(kAcceptRetryPause);
            continue;
        }
        {
            MutexAutoLock lock(&svc->mutex);
            if (svc->stopping) {
                VPLSocket_Close(conn);
                break;
            }
            svc->connection = conn;
        }
        Answer(conn);
        {
            MutexAutoLock lock(&svc->mutex);
            svc->connection = VPLSOCKET_INVALID;
        }
        VPLSocket_Close(conn);
    }
    return nullptr;
}

} // namespace

LocalServers* LocalServers_Get(void)
{
    static LocalServers servers;
    return &servers;
}

void HttpService_Construct(HttpService** service, VPLNet_addr_t addr, uint16_t port)
{
    if (service == nullptr) {
        return;
    }
    HttpService_Stop(service);
    auto* svc = new HttpService;
    VPLMutex_Init(&svc->mutex);
    svc->addr = addr;
    svc->requestedPort = port;
    *service = svc;
}

int HttpService_Start(HttpService* svc)
{
    if (svc == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    if (svc->listener != VPLSOCKET_INVALID) {
        return CCD_ERROR_ALREADY_PRESENT;
    }
    VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    if (s == VPLSOCKET_INVALID) {
        return CCD_ERROR_NO_LOCAL_PORT;
    }
    int one = 1;
    (void)VPLSocket_SetSockOpt(s, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEADDR, &one, sizeof(one));
    VPLNet_addr__t addr = {VPL_PF_INET, svc->addr, htons(svc->requestedPort)};
    int rv = VPLSocket_Bind(s, &addr);
    if (rv == 0) {
        rv = VPLSocket_Listen(s, 16);
    }
    if (rv != 0) {
        LOG_ERROR("Local HTTP service cannot listen on port %u: %d", svc->requestedPort, rv);
        VPLSocket_Close(s);
        return rv;
    }
    svc->listener = s;
    svc->port = ntohs(VPLSocket_GetPort(s));
    svc->stopping = false;
    rv = Util_SpawnThread(&Serve, svc, 256 * 1024, 1, &svc->thread);
    if (rv != 0) {
        VPLSocket_Close(s);
        svc->listener = VPLSOCKET_INVALID;
        svc->port = 0;
        return rv;
    }
    LOG_INFO("Local HTTP service answers 503 on 127.0.0.1:%u until it is built", svc->port);
    return 0;
}

uint16_t HttpService_GetPort(LocalServers* localServers)
{
    if (localServers == nullptr || localServers->httpService == nullptr ||
        localServers->httpService->listener == VPLSOCKET_INVALID) {
        return 0;
    }
    return localServers->httpService->port;
}

void HttpService_Stop(HttpService** service)
{
    if (service == nullptr || *service == nullptr) {
        return;
    }
    HttpService* svc = *service;
    if (svc->listener != VPLSOCKET_INVALID) {
        {
            MutexAutoLock lock(&svc->mutex);
            svc->stopping = true;
            // Shutting the sockets down wakes a thread blocked in accept or
            // in a read; they are closed only once it has been joined.
            VPLSocket_Shutdown(svc->listener, VPLSOCKET_SHUT_RDWR);
            if (svc->connection != VPLSOCKET_INVALID) {
                VPLSocket_Shutdown(svc->connection, VPLSOCKET_SHUT_RDWR);
            }
        }
        VPLDetachableThread_Join(&svc->thread);
        VPLSocket_Close(svc->listener);
    }
    VPLMutex_Destroy(&svc->mutex);
    delete svc;
    *service = nullptr;
}

int ForwardToServerCcd(HttpStream*)
{
    CCD_NOT_YET_BUILT("ForwardToServerCcd");
    return CCD_ERROR_NOT_RUNNING;
}

// ---- the signed-in user's part of the service --------------------------

void HttpService_InitStatics(LocalServers*, uint64_t, uint64_t) {}

int enable_async_agent(LocalServers*, bool)
{
    return 0;
}

int PinnedMediaManager_Destroy(void)
{
    return 0;
}

int PinnedMediaManager_RemoveAllPinnedMediaItems(void)
{
    return 0;
}
