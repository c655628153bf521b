// The local HTTP service: the listening socket with its accept thread, one
// thread per connection that reads the connection's requests one after
// another and hands each to the dispatcher. Every thread is joinable: a stop
// refuses new work, wakes every thread blocked on a socket and joins them
// all, so no thread of the service outlives it.
#include "http_service.h"
#include "recorded_user.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HttpSocketStream.h"
#include "async_agent.h"
#include "SocketStream.h"
#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "config.h"
#include "handler_iot.h"
#include "http_svc.h"
#include "local_servers.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"
#include "vpl_socket.h"
#include "vpl_time.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace {

// The one route whose URLs the engine signs (the media handler's).
constexpr char kSignedPrefix[] = "mm";
// Connection threads run handlers that sign in over the network.
constexpr size_t kThreadStackSize = 256 * 1024;
// Connections past the limit are refused by the accept thread at once, so
// a burst only has to wait in the queue for that.
constexpr int kBacklog = 128;
constexpr int kDefaultMaxConnections = 256;
// Any local user can open connections, and one that has not shown the
// credential may be anybody's: such connections get a budget of their own
// within the limit and a short deadline for their first header, so they can
// never hold the slots the applications need.
constexpr int kDefaultMaxUntrusted = 32;
constexpr VPLTime__t kDefaultFirstHeaderTimeout = 1 * 1000000ULL;
// A request body small enough to be held in memory must arrive whole within
// this time of its header.
constexpr VPLTime__t kBodyTimeout = 30 * 1000000ULL;
// Refusals are counted and logged once a minute, since a local program can
// make as many as it likes.
constexpr VPLTime__t kRefusalLogPeriod = 60 * 1000000ULL;
// The whole answer to a connection past the limit, written by the accept
// thread without a thread of its own.
constexpr char kBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
// A failing accept (no descriptor left) is retried after a pause that doubles
// up to the cap, so that a lasting failure does not spin.
constexpr VPLTime__t kAcceptBackoffFirst = 10 * 1000;
constexpr VPLTime__t kAcceptBackoffMax = 1000 * 1000;
// Connection threads kept waiting for the next connection; more end. As
// many as a player or a grid opens connections at once (one per range or
// picture when its replies close them), so that the next round of them finds
// threads waiting instead of starting one each: an idle thread costs only
// the pages of its stack it has touched.
constexpr size_t kMaxIdleThreads = 64;
// How long a stop lets the handlers that are answering finish their answer
// before it cuts their connections too.
constexpr VPLTime__t kStopAnswerGrace = 5 * 1000000ULL;

} // namespace

// One connection thread. After a connection it waits, idle, for the next
// one the accept thread hands it, so that a stream of short connections
// does not cost a thread each.
struct HttpConnection {
    HttpService* svc = nullptr;
    // Guarded by the service's mutex: the connection being served; invalid
    // while the thread is idle or gone.
    VPLSocket_t socket = VPLSOCKET_INVALID;
    VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;
    bool idle = false;
    // Signalled (under the service's mutex) when this idle thread is handed
    // a connection or the service stops: a connection wakes the one thread
    // that serves it, not every idle one.
    VPLCond__t handedOver;
    bool finished = false;
    // A request of the connection is being handled and answered.
    bool answering = false;
    // The connection has shown the credential (or a signed URL).
    bool trusted = false;
    // Taken back for a newer connection before it showed the credential:
    // its thread answers 503, closes it and serves `next`, the connection
    // that took its place, without a thread of its own.
    bool evicted = false;
    VPLSocket_t next = VPLSOCKET_INVALID;
    // Order of acceptance, so that the oldest untrusted connection goes first.
    uint64_t accepted = 0;
    uint64_t nextAccepted = 0;
};

struct HttpService {
    VPLNet_addr_t addr = 0;
    uint16_t requestedPort = 0;
    // Recorded when a user's local servers start (the user itself with
    // HttpService_RecordUser).
    uint64_t deviceGuid = 0;

    // Set by Start before any thread runs and constant until Stop has joined
    // them all; running and port are also read by other engine threads.
    VPLSocket_t listener = VPLSOCKET_INVALID;
    std::atomic<uint16_t> port{0};
    std::string localCredential;
    VPLDetachableThreadHandle_t acceptThread = VPLTHREAD_INVALID;
    std::atomic<bool> running{false};
    // The HTTP client calls of the connection threads, which a stop cancels,
    // and the other waits of their handlers, which a stop ends.
    VPLHttp2_CancelGroup calls;
    HttpSvc_StopHooks hooks;

    // Read from the configuration at Start.
    size_t maxConnections = kDefaultMaxConnections;
    size_t maxUntrusted = kDefaultMaxUntrusted;
    VPLTime__t firstHeaderTimeout = kDefaultFirstHeaderTimeout;

    // Guarded by mutex.
    VPLMutex__t mutex;
    VPLCond__t wake;
    // Signalled when a connection thread has finished an answer.
    VPLCond__t answered;
    bool stopping = false;
    // Every connection thread not yet joined; idleCount of them wait for a
    // connection.
    std::list<HttpConnection*> connections;
    size_t idleCount = 0;
    // Connections that have not shown the credential: those served, and
    // those waiting for the thread of the one they took the place of.
    size_t untrustedCount = 0;
    uint64_t acceptedCount = 0;
    // Refusals since the last line about them, and when that line went out
    // (refusalLogged false: none went out since the start).
    unsigned refusalsUnlogged = 0;
    bool refusalLogged = false;
    VPLTime__t refusalLogTime = 0;
    // The signed-in user's asynchronous transfer agent; null when off.
    std::shared_ptr<HttpSvc::Ccd::AsyncAgent> asyncAgent;
};

namespace {

// Whether the request carries the per-launch credential. The comparison takes
// the same time whatever the presented value.
bool LocalCredentialOk(HttpService* svc, HttpStream* hs)
{
    static const std::string kName(HTTP_SERVICE_LOCAL_CREDENTIAL_HEADER);
    const std::string* presented = hs->FindReqHeader(kName);
    return presented != nullptr && HttpSvc_SecretEquals(*presented, svc->localCredential);
}

// Players and viewers cannot send the header: a URL the engine signed lets
// them read (GET or HEAD) the one resource it names, during this launch.
// The engine signs media URLs only, so a signature opens nothing else: a
// signed URL travels on command lines, where every local user can read it.
bool SignedUrlOk(HttpService* svc, HttpStream* hs)
{
    const std::string method = hs->GetMethod();
    if (method != "GET" && method != "HEAD") {
        return false;
    }
    const std::string uri = hs->GetUri();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    return !segments.empty() && segments[0] == kSignedPrefix &&
           CCDLocalCredential_SignatureOk(svc->localCredential, uri);
}

// Logs a refused request: the first one, and one that comes after a quiet
// minute, on a line of its own; within a minute of the last line they are
// counted, and the count goes out once the minute is over (or at the stop).
void NoteRefusal(HttpService* svc, const char* what)
{
    MutexAutoLock lock(&svc->mutex);
    VPLTime__t now = VPLTime_GetMonotonicTime();
    bool minuteOver = now - svc->refusalLogTime >= kRefusalLogPeriod;
    if (!svc->refusalLogged || (minuteOver && svc->refusalsUnlogged == 0)) {
        LOG_WARN("Local HTTP request refused: %s", what);
        svc->refusalLogged = true;
        svc->refusalLogTime = now;
        return;
    }
    svc->refusalsUnlogged++;
    if (minuteOver) {
        LOG_WARN("%u requests refused in the last 60 s", svc->refusalsUnlogged);
        svc->refusalsUnlogged = 0;
        svc->refusalLogTime = now;
    }
}

// Answers a request the service will not serve and leaves the connection to
// be closed: the client learns that it was refused rather than guessing at a
// crash, and nothing of the request runs.
void Refuse(HttpService* svc, HttpSocketStream& hs, int status, const char* what)
{
    NoteRefusal(svc, what);
    hs.SetSummaryQuiet();
    HttpSvc_Utils_SetCompleteResponseAndClose(&hs, status, "", "");
}

// Whether the connection was taken back for a newer one; then its only
// answer is the one of a connection past the limit.
bool Evicted(HttpConnection* conn, VPLSocket_t socket)
{
    HttpService* svc = conn->svc;
    MutexAutoLock lock(&svc->mutex);
    if (!conn->evicted) {
        return false;
    }
    (void)VPLSocket_Send(socket, kBusyAnswer, static_cast<int>(sizeof(kBusyAnswer) - 1));
    return true;
}

void ServeConnection(HttpConnection* conn)
{
    HttpService* svc = conn->svc;
    VPLSocket_t socket;
    // Whether a stop has begun, as last seen under the mutex: at the start,
    // then as each answer ends (a stop that begins after that has shut the
    // socket down, which ends the next header's read).
    bool stopping;
    {
        MutexAutoLock lock(&svc->mutex);
        socket = conn->socket;
        stopping = svc->stopping;
    }
    SocketStream ss(socket);
    // Until a request has shown the local credential, the connection gets
    // the short deadline for its header: anyone local can open connections.
    bool trusted = false;
    while (!stopping) {
        HttpSocketStream hs(&ss);
        hs.SetHeaderTimeout(trusted ? HttpSocketStream::kDefaultHeaderTimeout : svc->firstHeaderTimeout);
        const bool readHeader = !hs.ReqUri().empty();
        if (!trusted && Evicted(conn, socket)) {
            NoteRefusal(svc, "too many connections without the credential");
            hs.SetSummaryQuiet();
            break;
        }
        if (!readHeader) {
            int status = hs.ReqRefusalStatus();
            if (status != 0) {
                Refuse(svc, hs, status, (std::string("malformed request: ") + hs.ReqRefusalReason()).c_str());
            } else {
                // The client closed or stayed silent: nobody to answer.
                hs.SetSummaryQuiet();
            }
            break;
        }
        if (!LocalCredentialOk(svc, &hs) && !SignedUrlOk(svc, &hs)) {
            Refuse(svc, hs, 401, "no local credential");
            break;
        }
        uint64_t length = 0;
        std::string lengthText;
        if (hs.GetReqHeader(HTTPSVC_HDR_CONTENT_LENGTH, lengthText) == 0 &&
            simple_http::ParseContentLength(lengthText, length) && length <= kRestMaxJsonBody) {
            hs.SetBodyDeadline(VPLTime_GetMonotonicTime() + kBodyTimeout);
        }
        hs.SetUserId(GetCurrentUserId());
        {
            // One turn of the service's mutex for the credential's effect and
            // the answer's start: every connection thread and the accept
            // thread share it.
            MutexAutoLock lock(&svc->mutex);
            if (!trusted) {
                if (conn->evicted) {
                    // Taken back between its header and now: answered as
                    // above.
                    (void)VPLSocket_Send(socket, kBusyAnswer, static_cast<int>(sizeof(kBusyAnswer) - 1));
                    hs.SetSummaryQuiet();
                    break;
                }
                trusted = true;
                conn->trusted = true;
                svc->untrustedCount--;
                ss.SetReceiveTimeout(HttpSocketStream::kDefaultHeaderTimeout);
            }
            // A stop that began meanwhile has cut the connection: nothing
            // of the request runs.
            if (svc->stopping) {
                break;
            }
            conn->answering = true;
        }
        int rv = HttpSvc::Ccd::Dispatch(&hs);
        {
            MutexAutoLock lock(&svc->mutex);
            conn->answering = false;
            VPLCond_Broadcast(&svc->answered);
            stopping = svc->stopping;
        }
        if (rv == 0 && !hs.RespHeaderSent() && !ss.IsIoStopped()) {
            // A handler fault (a connection that ended or failed has nobody
            // to answer): without an answer the client would wait for one
            // until its own time-out.
            LOG_ERROR("Local HTTP service: %s %s was left unanswered by its handler", hs.GetMethod().c_str(),
                      HttpSvc_UriForLog(hs.GetUri()).c_str());
            HttpSvc_Utils_SetCompleteResponseAndClose(&hs, 500, "", "");
            break;
        }
        int status = hs.GetStatusCode();
        if (rv != 0 || status == 400 || hs.ReqAsksClose() || hs.RespClosesConnection()) {
            break;
        }
    }
    {
        MutexAutoLock lock(&svc->mutex);
        // An evicted connection's place in the count went to its successor.
        if (!conn->trusted && !conn->evicted) {
            svc->untrustedCount--;
        }
        conn->trusted = false;
        conn->evicted = false;
        conn->socket = VPLSOCKET_INVALID;
    }
    // Out of the stop's reach once it left the record; closed without the
    // mutex, as the close of a connection sends its end (and, on loopback,
    // runs the peer's side of it) while every other thread waits.
    VPLSocket_Close(socket);
}

// Whether the thread got another connection to serve; false when it is to
// end (the service stops, or enough threads wait already).
bool AwaitNextConnection(HttpConnection* conn)
{
    HttpService* svc = conn->svc;
    MutexAutoLock lock(&svc->mutex);
    if (conn->next != VPLSOCKET_INVALID) {
        if (!svc->stopping) {
            conn->socket = conn->next;
            conn->accepted = conn->nextAccepted;
            conn->next = VPLSOCKET_INVALID;
            return true;
        }
        VPLSocket_Close(conn->next);
        conn->next = VPLSOCKET_INVALID;
        svc->untrustedCount--;
    }
    if (svc->stopping || svc->idleCount >= kMaxIdleThreads) {
        conn->finished = true;
        return false;
    }
    conn->idle = true;
    svc->idleCount++;
    while (conn->socket == VPLSOCKET_INVALID && !svc->stopping) {
        (void)VPLCond_TimedWait(&conn->handedOver, &svc->mutex, VPLTIME_INVALID);
    }
    if (conn->idle) {
        conn->idle = false;
        svc->idleCount--;
    }
    if (conn->socket == VPLSOCKET_INVALID) {
        conn->finished = true;
        return false;
    }
    return true;
}

void* ConnectionThread(void* arg)
{
    auto* conn = static_cast<HttpConnection*>(arg);
    // The stop cancels the HTTP client calls of the handlers run here.
    VPLHttp2_CancelGroup::Scope callsOfThisThread(&conn->svc->calls);
    HttpSvc_StopHooks::Scope hooksOfThisThread(&conn->svc->hooks);
    do {
        ServeConnection(conn);
    } while (AwaitNextConnection(conn));
    return nullptr;
}

void JoinAndFree(std::list<HttpConnection*>& done)
{
    for (HttpConnection* c : done) {
        VPLDetachableThread_Join(&c->thread);
        VPLCond_Destroy(&c->handedOver);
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

// A connection past the limit: the answer fits any empty send buffer, so
// the accept thread never waits on the client.
void RefuseBusy(HttpService* svc, VPLSocket_t socket)
{
    NoteRefusal(svc, "too many connections");
    (void)VPLSocket_Send(socket, kBusyAnswer, static_cast<int>(sizeof(kBusyAnswer) - 1));
    VPLSocket_Close(socket);
}

// With the untrusted budget spent, the new connection takes the place of
// the oldest one that has not shown the credential (caller holds the
// mutex): the new one may be an application's, while the old ones had their
// chance. The old one's thread, woken by the shutdown, answers it 503 and
// goes on with the new one. When every one of them is making way already
// (a flood faster than their threads turn over), the new one takes the place
// of the oldest waiting successor, which the accept thread answers 503 (it
// never read a byte of it): such connections never hold more than their
// budget of threads, and the newest, an application's among them, keep
// their chance. False when the budget is not spent.
bool TakeOldestUntrustedPlace(HttpService* svc, VPLSocket_t socket)
{
    if (svc->untrustedCount < svc->maxUntrusted) {
        return false;
    }
    HttpConnection* oldest = nullptr;
    for (HttpConnection* c : svc->connections) {
        if (c->socket != VPLSOCKET_INVALID && !c->trusted && !c->evicted &&
            (oldest == nullptr || c->accepted < oldest->accepted)) {
            oldest = c;
        }
    }
    if (oldest == nullptr) {
        HttpConnection* waiting = nullptr;
        for (HttpConnection* c : svc->connections) {
            if (c->next != VPLSOCKET_INVALID && (waiting == nullptr || c->nextAccepted < waiting->nextAccepted)) {
                waiting = c;
            }
        }
        if (waiting == nullptr) {
            RefuseBusy(svc, socket);
            return true;
        }
        RefuseBusy(svc, waiting->next);
        waiting->next = socket;
        waiting->nextAccepted = ++svc->acceptedCount;
        return true;
    }
    oldest->evicted = true;
    oldest->next = socket;
    oldest->nextAccepted = ++svc->acceptedCount;
    VPLSocket_Shutdown(oldest->socket, VPLSOCKET_SHUT_RD);
    return true;
}

// Gives the connection to the caller's choice of thread (caller holds the
// mutex): it counts as untrusted until it shows the credential.
void AssignConnection(HttpService* svc, HttpConnection* conn, VPLSocket_t socket)
{
    conn->socket = socket;
    conn->trusted = false;
    conn->evicted = false;
    conn->accepted = ++svc->acceptedCount;
    svc->untrustedCount++;
}

// Past the untrusted budget, the connection takes the oldest untrusted one's
// place; otherwise it goes to an idle connection thread, or to a new one
// while fewer than the limit serve; past it the connection is refused.
// Caller holds the mutex. The idle thread handed the connection is returned,
// for the caller to wake once the mutex is free (it would only wait for it
// otherwise); only the accept thread frees a connection thread's record
// while the service runs, so the record outlives the wake.
HttpConnection* StartConnection(HttpService* svc, VPLSocket_t socket)
{
    if (TakeOldestUntrustedPlace(svc, socket)) {
        return nullptr;
    }
    for (HttpConnection* c : svc->connections) {
        if (c->idle) {
            c->idle = false;
            svc->idleCount--;
            AssignConnection(svc, c, socket);
            return c;
        }
    }
    if (svc->connections.size() >= svc->maxConnections) {
        RefuseBusy(svc, socket);
        return nullptr;
    }
    auto* conn = new (std::nothrow) HttpConnection;
    if (conn == nullptr) {
        LOG_ERROR("No memory for a local HTTP connection");
        VPLSocket_Close(socket);
        return nullptr;
    }
    conn->svc = svc;
    VPLCond_Init(&conn->handedOver);
    AssignConnection(svc, conn, socket);
    // Under the mutex: a stop that begins now sees the connection and
    // wakes it.
    int rv = Util_SpawnThread(&ConnectionThread, conn, kThreadStackSize, 1, &conn->thread);
    if (rv != 0) {
        LOG_ERROR("Failed to spawn a local HTTP connection thread: err %d", rv);
        svc->untrustedCount--;
        VPLSocket_Close(socket);
        VPLCond_Destroy(&conn->handedOver);
        delete conn;
        return nullptr;
    }
    svc->connections.push_back(conn);
    return nullptr;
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
        HttpConnection* handedOver = nullptr;
        {
            // One turn of the mutex per connection: the connection threads
            // wait for it.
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
            if (rv == 0) {
                backoff = 0;
                handedOver = StartConnection(svc, socket);
            }
        }
        if (handedOver != nullptr) {
            VPLCond_Signal(&handedOver->handedOver);
        }
        JoinAndFree(done);
        if (listenerGone) {
            break;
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

// Withdraws the agent, ends its work and waits for its worker, so that no
// upload runs once the service is gone. A stopped upload waits in the
// queue for the next start.
void StopAsyncAgent(HttpService* svc)
{
    std::shared_ptr<HttpSvc::Ccd::AsyncAgent> agent;
    {
        MutexAutoLock lock(&svc->mutex);
        agent.swap(svc->asyncAgent);
    }
    if (agent) {
        HttpSvc::Ccd::DeleteRFSharedAsyncAgent(agent.get());
        agent->AsyncStop(0);
        agent->Join();
    }
}

} // namespace

int enable_async_agent(LocalServers* localServers, bool enable)
{
    HttpService* svc = localServers != nullptr ? localServers->httpService : nullptr;
    if (svc == nullptr || !svc->running) {
        LOG_ERROR("Local Http Service is not running");
        return VPL_ERR_FAULT;
    }
    if (!enable) {
        StopAsyncAgent(svc);
        return 0;
    }
    uint64_t userId = GetCurrentUserId();
    if (userId == 0) {
        LOG_ERROR("Server[%p]: No user logged in", (void*)svc);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    MutexAutoLock lock(&svc->mutex);
    if (svc->asyncAgent) {
        return 0;
    }
    std::shared_ptr<HttpSvc::Ccd::AsyncAgent> agent(
        new (std::nothrow) HttpSvc::Ccd::AsyncAgent(userId, svc->localCredential));
    if (!agent) {
        LOG_ERROR("Server[%p]: No memory to create AsyncAgent obj", (void*)svc);
        return CCD_ERROR_NOMEM;
    }
    svc->asyncAgent = agent;
    HttpSvc::Ccd::SetRFSharedAsyncAgent(agent);
    // A failure is the agent's to log; the service runs on without it.
    agent->Start();
    return 0;
}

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
    VPLCond_Init(&svc->answered);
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
    svc->maxConnections = ccdConfig.httpServiceMaxConnections > 0 ? (size_t)ccdConfig.httpServiceMaxConnections
                                                                  : kDefaultMaxConnections;
    svc->maxUntrusted = ccdConfig.httpServiceMaxUntrustedConnections > 0
                            ? (size_t)ccdConfig.httpServiceMaxUntrustedConnections
                            : kDefaultMaxUntrusted;
    if (svc->maxUntrusted > svc->maxConnections) {
        svc->maxUntrusted = svc->maxConnections;
    }
    svc->firstHeaderTimeout = ccdConfig.httpServiceFirstHeaderTimeoutMs > 0
                                  ? (VPLTime__t)ccdConfig.httpServiceFirstHeaderTimeoutMs * 1000
                                  : kDefaultFirstHeaderTimeout;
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
    HttpService_RecordUser(0);
    StopAsyncAgent(svc);
    if (svc->running) {
        // A handler waiting on a peer would hold the join below until its
        // own time-out.
        svc->calls.CancelAll();
        svc->hooks.RunAll();
        {
            MutexAutoLock lock(&svc->mutex);
            svc->stopping = true;
            // Shutting the sockets down wakes a thread blocked in accept or
            // in a read; each thread closes its own socket once it is out. A
            // handler that is answering (a cancelled call ends in an error
            // answer) keeps its way out, so that its client gets the whole
            // answer rather than a cut one; only a client that does not take
            // it within the grace gets its connection cut.
            VPLSocket_Shutdown(svc->listener, VPLSOCKET_SHUT_RDWR);
            for (HttpConnection* c : svc->connections) {
                if (c->socket != VPLSOCKET_INVALID) {
                    VPLSocket_Shutdown(c->socket, c->answering ? VPLSOCKET_SHUT_RD : VPLSOCKET_SHUT_RDWR);
                }
            }
            VPLCond_Broadcast(&svc->wake);
            for (HttpConnection* c : svc->connections) {
                VPLCond_Signal(&c->handedOver);
            }
            const VPLTime__t until = VPLTime_GetMonotonicTime() + kStopAnswerGrace;
            auto answering = [svc] {
                for (HttpConnection* c : svc->connections) {
                    if (c->answering) {
                        return true;
                    }
                }
                return false;
            };
            for (VPLTime__t now = VPLTime_GetMonotonicTime(); answering() && now < until;
                 now = VPLTime_GetMonotonicTime()) {
                (void)VPLCond_TimedWait(&svc->answered, &svc->mutex, until - now);
            }
            for (HttpConnection* c : svc->connections) {
                if (c->answering && c->socket != VPLSOCKET_INVALID) {
                    VPLSocket_Shutdown(c->socket, VPLSOCKET_SHUT_RDWR);
                }
            }
        }
        VPLDetachableThread_Join(&svc->acceptThread);
        // No connection is added any more: the accept thread has ended.
        std::list<HttpConnection*> all;
        {
            MutexAutoLock lock(&svc->mutex);
            all.swap(svc->connections);
        }
        JoinAndFree(all);
        if (svc->refusalsUnlogged > 0) {
            LOG_WARN("%u requests refused in the last 60 s", svc->refusalsUnlogged);
            svc->refusalsUnlogged = 0;
        }
        LOG_INFO("ListenAgent[%p]: Closed socket[%i]", (void*)svc, (int)svc->listener);
        VPLSocket_Close(svc->listener);
        svc->listener = VPLSOCKET_INVALID;
        svc->port = 0;
        svc->running = false;
        HttpSvc_LocalCredential_Remove();
    }
    VPLCond_Destroy(&svc->answered);
    LOG_INFO("Server[%p]: Destroyed", (void*)svc);
    VPLCond_Destroy(&svc->wake);
    VPLMutex_Destroy(&svc->mutex);
    delete svc;
    *service = nullptr;
}

void HttpService_CancelCalls(HttpService* service)
{
    if (service != nullptr) {
        StopAsyncAgent(service);
        service->calls.CancelAll();
        service->hooks.RunAll();
    }
}

void HttpService_InitStatics(LocalServers* localServers, uint64_t userId, uint64_t deviceGuid)
{
    if (localServers == nullptr || localServers->httpService == nullptr) {
        return;
    }
    if (userId != 0) {
        HttpSvc_RemoveThumbnailTempFiles(userId);
    }
    HttpService* svc = localServers->httpService;
    MutexAutoLock lock(&svc->mutex);
    HttpService_RecordUser(userId);
    svc->deviceGuid = deviceGuid;
}
