// The local HTTP service: the listening socket with its accept thread, one
// thread per connection that reads the connection's requests one after
// another and hands each to the dispatcher. Every thread is joinable: a stop
// refuses new work, wakes every thread blocked on a socket and joins them
// all, so no thread of the service outlives it.
#include "http_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <list>
#include <new>
#include <string>

#include "HttpSocketStream.h"
#include "SocketStream.h"
#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "http_svc.h"
#include "local_servers.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_socket.h"
#include "vpl_th.h"

namespace {

// Connection threads run handlers that sign in over the network.
constexpr size_t kThreadStackSize = 256 * 1024;
constexpr int kBacklog = 10;
// A failing accept (no descriptor left) is retried after a pause that doubles
// up to the cap, so that a lasting failure does not spin.
constexpr VPLTime__t kAcceptBackoffFirst = 10 * 1000;
constexpr VPLTime__t kAcceptBackoffMax = 1000 * 1000;

} // namespace

struct HttpConnection {
    HttpService* svc = nullptr;
    // Guarded by the service's mutex: invalid once the thread closed it.
    VPLSocket_t socket = VPLSOCKET_INVALID;
    VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;
    bool finished = false;
};

struct HttpService {
    VPLNet_addr_t addr = 0;
    uint16_t requestedPort = 0;
    // Recorded when a user's local servers start.
    uint64_t userId = 0;
    uint64_t deviceGuid = 0;

    // Set by Start before any thread runs and constant until Stop has joined
    // them all; running and port are also read by other engine threads.
    VPLSocket_t listener = VPLSOCKET_INVALID;
    std::atomic<uint16_t> port{0};
    std::string localCredential;
    VPLDetachableThreadHandle_t acceptThread = VPLTHREAD_INVALID;
    std::atomic<bool> running{false};

    // Guarded by mutex.
    VPLMutex__t mutex;
    VPLCond__t wake;
    bool stopping = false;
    std::list<HttpConnection*> connections;
};

namespace {

// Whether the request carries the per-launch credential. The comparison takes
// the same time whatever the presented value.
bool LocalCredentialOk(HttpService* svc, HttpStream* hs)
{
    std::string presented;
    if (hs->GetReqHeader(HTTP_SERVICE_LOCAL_CREDENTIAL_HEADER, presented) != 0) {
        return false;
    }
    return HttpSvc_SecretEquals(presented, svc->localCredential);
}

// Players and viewers cannot send the header: a URL the engine signed lets
// them read (GET or HEAD) the one resource it names, during this launch.
bool SignedUrlOk(HttpService* svc, HttpStream* hs)
{
    const std::string method = hs->GetMethod();
    return (method == "GET" || method == "HEAD") && CCDLocalCredential_SignatureOk(svc->localCredential, hs->GetUri());
}

void ServeConnection(HttpConnection* conn)
{
    HttpService* svc = conn->svc;
    VPLSocket_t socket;
    {
        MutexAutoLock lock(&svc->mutex);
        socket = conn->socket;
    }
    SocketStream ss(socket);
    for (;;) {
        {
            MutexAutoLock lock(&svc->mutex);
            if (svc->stopping) {
                break;
            }
        }
        HttpSocketStream hs(&ss);
        if (hs.GetUri().empty()) {
            // The client closed, sent garbage or was too slow: no answer.
            break;
        }
        if (!LocalCredentialOk(svc, &hs) && !SignedUrlOk(svc, &hs)) {
            LOG_WARN("Local HTTP request without the local credential refused");
            HttpSvc_Utils_SetCompleteResponseAndClose(&hs, 401, "", "");
            break;
        }
        hs.SetUserId(GetCurrentUserId());
        int rv = HttpSvc::Ccd::Dispatch(&hs);
        int status = hs.GetStatusCode();
        if (rv != 0 || status == 400) {
            break;
        }
    }
    MutexAutoLock lock(&svc->mutex);
    VPLSocket_Close(conn->socket);
    conn->socket = VPLSOCKET_INVALID;
    conn->finished = true;
}

void* ConnectionThread(void* arg)
{
    ServeConnection(static_cast<HttpConnection*>(arg));
    return nullptr;
}

void JoinAndFree(std::list<HttpConnection*>& done)
{
    for (HttpConnection* c : done) {
        VPLDetachableThread_Join(&c->thread);
        delete c;
    }
    done.clear();
}

// Takes the connections whose threads have ended out of the list (caller
// holds the mutex), for joining outside it.
std::list<HttpConnection*> TakeFinished(HttpService* svc)
{
    std::list<HttpConnection*> done;
    for (auto it = svc->connections.begin(); it != svc->connections.end();) {
        if ((*it)->finished) {
            done.push_back(*it);
            it = svc->connections.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

void StartConnection(HttpService* svc, VPLSocket_t socket)
{
    auto* conn = new (std::nothrow) HttpConnection;
    if (conn == nullptr) {
        LOG_ERROR("No memory for a local HTTP connection");
        VPLSocket_Close(socket);
        return;
    }
    conn->svc = svc;
    conn->socket = socket;
    // Under the mutex: a stop that begins now sees the connection and
    // wakes it.
    MutexAutoLock lock(&svc->mutex);
    int rv = Util_SpawnThread(&ConnectionThread, conn, kThreadStackSize, 1, &conn->thread);
    if (rv != 0) {
        LOG_ERROR("Failed to spawn a local HTTP connection thread: err %d", rv);
        VPLSocket_Close(socket);
        delete conn;
        return;
    }
    svc->connections.push_back(conn);
}

int OpenListener(HttpService* svc, uint16_t port);

// An aborted accept may leave the listening socket unusable: it is opened
// again on the port it had. Caller holds the mutex; false when that fails
// (nothing listens until the service is started again).
bool ReopenListener(HttpService* svc)
{
    const uint16_t port = svc->port;
    LOG_INFO("ListenAgent[%p]: Closed socket[%i]", (void*)svc, (int)svc->listener);
    VPLSocket_Close(svc->listener);
    svc->listener = VPLSOCKET_INVALID;
    int rv = OpenListener(svc, port);
    if (rv != 0) {
        uint32_t a = ntohl(svc->addr);
        LOG_ERROR("Unrecoverable error openSocket(%u.%u.%u.%u:%u):%d. Program needs restart.", a >> 24,
                  (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, port, rv);
        svc->port = 0;
        return false;
    }
    return true;
}

void* AcceptThread(void* arg)
{
    auto* svc = static_cast<HttpService*>(arg);
    VPLTime__t backoff = 0;
    for (;;) {
        VPLSocket_t socket = VPLSOCKET_INVALID;
        bool listenerGone = false;
        int rv = VPLSocket_Accept(svc->listener, nullptr, 0, &socket);
        std::list<HttpConnection*> done;
        {
            MutexAutoLock lock(&svc->mutex);
            if (svc->stopping) {
                if (rv == 0) {
                    VPLSocket_Close(socket);
                }
                break;
            }
            done = TakeFinished(svc);
            listenerGone = rv == VPL_ERR_CONNABORTED && !ReopenListener(svc);
            if (rv != 0 && !listenerGone) {
                LOG_ERROR("Local HTTP service failed to accept a connection: err %d", rv);
                backoff = backoff == 0 ? kAcceptBackoffFirst : backoff * 2;
                if (backoff > kAcceptBackoffMax) {
                    backoff = kAcceptBackoffMax;
                }
                // A stop wakes the pause.
                (void)VPLCond_TimedWait(&svc->wake, &svc->mutex, backoff);
            }
        }
        JoinAndFree(done);
        if (listenerGone) {
            break;
        }
        if (rv == 0) {
            backoff = 0;
            StartConnection(svc, socket);
        }
    }
    return nullptr;
}

int OpenListener(HttpService* svc, uint16_t port)
{
    VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    if (s == VPLSOCKET_INVALID) {
        LOG_ERROR("Local HTTP service: failed to create its socket");
        return CCD_ERROR_NO_LOCAL_PORT;
    }
    int one = 1;
    int rv = VPLSocket_SetSockOpt(s, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEADDR, &one, sizeof(one));
    if (rv == 0) {
        rv = VPLSocket_SetSockOpt(s, VPLSOCKET_IPPROTO_TCP, VPLSOCKET_TCP_NODELAY, &one, sizeof(one));
    }
    VPLNet_addr__t addr = {VPL_PF_INET, svc->addr, htons(port)};
    if (rv == 0) {
        rv = VPLSocket_Bind(s, &addr);
    }
    if (rv == 0) {
        rv = VPLSocket_Listen(s, kBacklog);
    }
    if (rv != 0) {
        uint32_t a = ntohl(svc->addr);
        LOG_ERROR("Local HTTP service: failed to listen at %u.%u.%u.%u:%u: error %d", a >> 24, (a >> 16) & 0xff,
                  (a >> 8) & 0xff, a & 0xff, port, rv);
        VPLSocket_Close(s);
        return rv < 0 ? rv : CCD_ERROR_NO_LOCAL_PORT;
    }
    svc->listener = s;
    svc->port = ntohs(VPLSocket_GetPort(s));
    return 0;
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
    VPLCond_Init(&svc->wake);
    svc->addr = addr;
    svc->requestedPort = port;
    *service = svc;
    LOG_INFO("Server[%p]: Created", (void*)svc);
}

int HttpService_Start(HttpService* svc)
{
    if (svc == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    if (svc->running) {
        return 0;
    }
    int rv = HttpSvc_LocalCredential_Create(svc->localCredential);
    if (rv != 0) {
        return rv;
    }
    rv = OpenListener(svc, svc->requestedPort);
    if (rv != 0) {
        HttpSvc_LocalCredential_Remove();
        svc->localCredential.clear();
        return rv;
    }
    svc->stopping = false;
    rv = Util_SpawnThread(&AcceptThread, svc, kThreadStackSize, 1, &svc->acceptThread);
    if (rv != 0) {
        LOG_ERROR("Local HTTP service: failed to spawn its accept thread: err %d", rv);
        VPLSocket_Close(svc->listener);
        svc->listener = VPLSOCKET_INVALID;
        svc->port = 0;
        HttpSvc_LocalCredential_Remove();
        svc->localCredential.clear();
        return rv;
    }
    svc->running = true;
    uint32_t a = ntohl(svc->addr);
    LOG_INFO("ListenAgent[%p]: Listening at %u.%u.%u.%u:%u on socket %i", (void*)svc, a >> 24, (a >> 16) & 0xff,
             (a >> 8) & 0xff, a & 0xff, svc->port.load(), (int)svc->listener);
    return 0;
}

uint16_t HttpService_GetPort(LocalServers* localServers)
{
    if (localServers == nullptr || localServers->httpService == nullptr || !localServers->httpService->running) {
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
    if (svc->running) {
        {
            MutexAutoLock lock(&svc->mutex);
            svc->stopping = true;
            // Shutting the sockets down wakes a thread blocked in accept or
            // in a read; each thread closes its own socket once it is out.
            VPLSocket_Shutdown(svc->listener, VPLSOCKET_SHUT_RDWR);
            for (HttpConnection* c : svc->connections) {
                if (c->socket != VPLSOCKET_INVALID) {
                    VPLSocket_Shutdown(c->socket, VPLSOCKET_SHUT_RDWR);
                }
            }
            VPLCond_Broadcast(&svc->wake);
        }
        VPLDetachableThread_Join(&svc->acceptThread);
        // No connection is added any more: the accept thread has ended.
        std::list<HttpConnection*> all;
        {
            MutexAutoLock lock(&svc->mutex);
            all.swap(svc->connections);
        }
        JoinAndFree(all);
        LOG_INFO("ListenAgent[%p]: Closed socket[%i]", (void*)svc, (int)svc->listener);
        VPLSocket_Close(svc->listener);
        svc->listener = VPLSOCKET_INVALID;
        svc->port = 0;
        svc->running = false;
        HttpSvc_LocalCredential_Remove();
    }
    LOG_INFO("Server[%p]: Destroyed", (void*)svc);
    VPLCond_Destroy(&svc->wake);
    VPLMutex_Destroy(&svc->mutex);
    delete svc;
    *service = nullptr;
}

uint64_t LocalServers_GetLocalDeviceIdForIot(int flag)
{
    // The tunnel's hook that also gets the flag hands the id back unchanged.
    (void)flag;
    HttpService* svc = LocalServers_Get()->httpService;
    if (svc == nullptr) {
        return 0;
    }
    MutexAutoLock lock(&svc->mutex);
    return svc->userId;
}

void HttpService_InitStatics(LocalServers* localServers, uint64_t userId, uint64_t deviceGuid)
{
    if (localServers == nullptr || localServers->httpService == nullptr) {
        return;
    }
    HttpService* svc = localServers->httpService;
    MutexAutoLock lock(&svc->mutex);
    svc->userId = userId;
    svc->deviceGuid = deviceGuid;
}
