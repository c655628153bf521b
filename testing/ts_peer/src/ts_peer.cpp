#include "ts_peer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "Pool.h"
#include "TSUPnPIGD.h"
#include "ccd_error.h"
#include "log.h"
#include "ts_server_side.h"
#include "vpl_th.h"

namespace {

using Ts2::Transport::Pool;
using Ts2::Transport::Vtunnel;

// The peer end of a connection request: device, instance and its tunnel id.
using PeerKey = std::tuple<uint64_t, uint32_t, uint32_t>;

// An accepted tunnel on its way to a serving thread.
struct Job {
    Pool* pool = nullptr;
    Vtunnel* vt = nullptr;
    uint32_t vtId = 0;
    PeerKey key;
    std::string serviceName;
};

// Serving threads ask for room for the handlers' network work.
constexpr size_t kServerStack = 256 * 1024;

struct ServerSide {
    std::mutex mutex;
    bool running = false;
    Ts2::LocalInfo* localInfo = nullptr;
    TSS_ServiceHandler handler;
    std::unique_ptr<Pool> pool;
    // Forwards the pool's port on the gateway when a relayed route comes up.
    std::unique_ptr<Ts2::TSUPnPIGD> mapper;
    // Requests already accepted, so that a SYN said again opens nothing new
    // (the accepted tunnel repeats its SYN_ACK until the peer's ACK comes).
    std::map<PeerKey, uint32_t> accepted;
    // Accepted tunnels are served by threads made ahead of need and kept:
    // a thread started per tunnel on the link's receive thread held up the
    // reading of the opener's ACK and FIN behind its start. Each thread
    // takes the next tunnel off the queue; the one that takes the last
    // ready thread's place makes a spare before it serves.
    std::deque<Job> queue;
    std::condition_variable work;
    std::vector<VPLDetachableThreadHandle_t> servers;
    int ready = 0; // threads that will look at the queue before they serve
    bool stopping = false;
};

ServerSide g_side;

// The life of an accepted tunnel: wait for the peer's ACK, run the service,
// close, give the pool's reference back and forget the tunnel.
void serve(const Job& job)
{
    Vtunnel* vt = job.vt;
    std::string err;
    int rv = vt->WaitAccepted(err);
    if (rv == 0) {
        LOG_INFO("TSS: vtId %u open for svc %s", job.vtId, job.serviceName.c_str());
        g_side.handler(job.serviceName, *vt);
        rv = vt->Close(err, false);
        LOG_INFO("TSS: vtId %u closed: %d", job.vtId, rv);
    } else {
        LOG_WARN("TSS: vtId %u never opened: %d %s", job.vtId, rv, err.c_str());
    }
    job.pool->VtunnelRelease(vt);
    job.pool->VtunnelRemove(job.vtId);
    std::lock_guard<std::mutex> lock(g_side.mutex);
    g_side.accepted.erase(job.key);
}

void* serverMain(void*);

// Starts one more serving thread, counted ready. Called with the lock held;
// it is let go during the start only when `unlockDuringStart`.
int addServer(std::unique_lock<std::mutex>& lock, bool unlockDuringStart)
{
    g_side.ready++;
    if (unlockDuringStart) {
        lock.unlock();
    }
    VPLDetachableThreadHandle_t handle = VPLTHREAD_INVALID;
    const int rv = Util_SpawnThread(serverMain, nullptr, kServerStack, 1, &handle);
    if (unlockDuringStart) {
        lock.lock();
    }
    if (rv != 0) {
        g_side.ready--;
        LOG_ERROR("TSS: no serving thread: %d", rv);
        return rv;
    }
    g_side.servers.push_back(handle);
    return 0;
}

void* serverMain(void*)
{
    // Waits here are the peer's, not the engine's work in progress.
    VPLThread_CountSelfAtWork(0);
    std::unique_lock<std::mutex> lock(g_side.mutex);
    for (;;) {
        g_side.work.wait(lock, [] { return !g_side.queue.empty() || g_side.stopping; });
        if (g_side.queue.empty()) {
            return nullptr;
        }
        Job job = std::move(g_side.queue.front());
        g_side.queue.pop_front();
        g_side.ready--;
        if (g_side.ready == 0 && !g_side.stopping) {
            // Refused, the next tunnel waits for a thread to come free, and
            // the thread that takes it tries again.
            (void)addServer(lock, true);
        }
        lock.unlock();
        serve(job);
        lock.lock();
        g_side.ready++;
    }
}

// Lets the serving threads go once the queue is empty and joins them.
// Called with the lock held.
void endServers(std::unique_lock<std::mutex>& lock)
{
    g_side.stopping = true;
    g_side.work.notify_all();
    // A thread may add a spare while this waits: it is joined in turn.
    while (!g_side.servers.empty()) {
        VPLDetachableThreadHandle_t handle = g_side.servers.back();
        g_side.servers.pop_back();
        lock.unlock();
        VPLDetachableThread_Join(&handle);
        lock.lock();
    }
    g_side.ready = 0;
}

// A packet to tunnel id 0: a SYN from a device of the user opens an
// accepting tunnel; anything else is dropped.
void connRequest(Pool* pool, std::unique_ptr<Ts2::Packet> packet)
{
    if (packet->GetPktType() != Ts2::TS_PKT_SYN) {
        LOG_WARN("TSS: drop %s packet to vtId 0", Ts2::Packet_TypeName(packet->GetPktType()));
        return;
    }
    const auto& syn = static_cast<const Ts2::PacketSyn&>(*packet);
    const PeerKey key{syn.srcDeviceId, syn.srcInstanceId, syn.srcVtId};
    std::unique_lock<std::mutex> lock(g_side.mutex);
    if (!g_side.running || g_side.pool.get() != pool || g_side.accepted.count(key) != 0) {
        return;
    }
    Ts2::LocalInfo* info = g_side.localInfo;
    Ts2::Transport::VtAddress local{info->GetUserId(), info->GetDeviceId(), info->GetInstanceId()};
    Ts2::Transport::VtAddress remote{info->GetUserId(), syn.srcDeviceId, syn.srcInstanceId};
    auto vt = std::make_unique<Vtunnel>(local, remote, syn.svcName, info, 0);
    uint32_t vtId = 0;
    int rv = pool->VtunnelAdd(vt.get(), vtId);
    if (rv != 0) {
        LOG_WARN("TSS: request of device %llu for svc %s refused: %d", (unsigned long long)syn.srcDeviceId,
                 syn.svcName.c_str(), rv);
        return;
    }
    Vtunnel* accepted = vt.release(); // the pool's from here on
    std::string err;
    rv = accepted->Accept(syn, err);
    if (rv != 0) {
        LOG_WARN("TSS: accept for svc %s fails: %d %s", syn.svcName.c_str(), rv, err.c_str());
        pool->VtunnelRelease(accepted);
        pool->VtunnelRemove(vtId);
        return;
    }
    g_side.accepted[key] = vtId;
    g_side.queue.push_back(Job{pool, accepted, vtId, key, syn.svcName});
    if (g_side.ready == 0) {
        LOG_WARN("TSS: vtId %u for svc %s waits for a serving thread", vtId, syn.svcName.c_str());
    }
    g_side.work.notify_one();
}

} // namespace

int TSS_Init(Ts2::LocalInfo* localInfo, TSS_ServiceHandler handler, std::string& errorMessage,
             TSS_UPnPConflict conflict)
{
    errorMessage.clear();
    std::unique_lock<std::mutex> lock(g_side.mutex);
    if (g_side.running || g_side.pool) {
        errorMessage = "TSS already initialized";
        return CCD_ERROR_TS_WRONG_STATE;
    }
    auto pool = std::make_unique<Pool>(true, localInfo);
    Pool* p = pool.get();
    pool->SetConnRequestHandler([p](std::unique_ptr<Ts2::Packet> packet) { connRequest(p, std::move(packet)); });
    g_side.localInfo = localInfo;
    g_side.handler = std::move(handler);
    g_side.stopping = false;
    // The first serving thread waits for the lock like any request.
    if (addServer(lock, false) != 0) {
        errorMessage = "TSS has no serving thread";
        g_side.handler = nullptr;
        g_side.localInfo = nullptr;
        return CCD_ERROR_NOMEM;
    }
    // Requests may arrive as soon as the pool listens: they wait for the
    // lock, then find the side running.
    int rv = pool->Start();
    if (rv != 0) {
        errorMessage = "TSS Pool Start failed";
        endServers(lock);
        g_side.handler = nullptr;
        g_side.localInfo = nullptr;
        return rv;
    }
    g_side.pool = std::move(pool);
    g_side.mapper = std::make_unique<Ts2::TSUPnPIGD>(kMappingDescription);
    g_side.mapper->setConflictCallback(conflict.callback, conflict.context);
    g_side.running = true;
    TSS_FillServerRecord(
        Ts2::Transport::VtAddress{localInfo->GetUserId(), localInfo->GetDeviceId(), localInfo->GetInstanceId()},
        localInfo, g_side.pool.get(), g_side.mapper.get());
    const int port = g_side.pool->GetListenPort();
    LOG_INFO("TSS: server side listening on port %d", port);
    // Forward the new port at once, unless another holder has it on the
    // gateway: that is told to the conflict callback, and the side keeps
    // serving over the routes it has.
    g_side.mapper->insertCommand("INITADD", "TCP", (uint64_t)port);
    if (g_side.mapper->startWorkerThread() != 1) {
        LOG_WARN("TSS: no port mapper for port %d", port);
    }
    return 0;
}

void TSS_Shutdown(void)
{
    std::unique_lock<std::mutex> lock(g_side.mutex);
    if (!g_side.running) {
        return;
    }
    g_side.running = false;
    Pool* pool = g_side.pool.get();
    lock.unlock();
    TSS_ClearServerRecord();
    std::unique_ptr<Ts2::TSUPnPIGD> mapper;
    {
        std::lock_guard<std::mutex> relock(g_side.mutex);
        mapper = std::move(g_side.mapper);
    }
    mapper.reset(); // joins its worker
    // Force-closes every tunnel: the service handlers' calls return.
    int rv = pool->Stop();
    LOG_INFO("TSS: pool stop returns %d", rv);
    lock.lock();
    endServers(lock);
    g_side.accepted.clear();
    std::unique_ptr<Pool> gone = std::move(g_side.pool);
    g_side.handler = nullptr;
    g_side.localInfo = nullptr;
    lock.unlock();
    gone.reset();
}

namespace {

// Reads until the tunnel fails or closes; a read time-out waits again.
template <typename F>
void readEach(Vtunnel& vt, F each)
{
    std::vector<char> buf(64 * 1024);
    std::string err;
    for (;;) {
        size_t length = buf.size();
        int rv = vt.Read(buf.data(), length, err);
        if (rv == CCD_ERROR_TS_TIMEOUT) {
            continue;
        }
        if (rv != 0 || !each(buf.data(), length)) {
            return;
        }
    }
}

void source(Vtunnel& vt, TSS_ServiceCounters* counters)
{
    std::string count;
    readEach(vt, [&](const char* data, size_t length) {
        count.append(data, length);
        return count.size() < 8;
    });
    if (count.size() < 8) {
        return;
    }
    uint64_t left = 0;
    for (int i = 0; i < 8; i++) {
        left = (left << 8) | (uint8_t)count[i];
    }
    std::vector<char> block(256 * 1024);
    std::string err;
    uint64_t at = 0;
    while (left > 0) {
        size_t n = (size_t)std::min<uint64_t>(left, block.size());
        for (size_t i = 0; i < n; i++) {
            block[i] = TSS_SourceByte(at + i);
        }
        if (vt.Write(block.data(), n, err) != 0) {
            return;
        }
        at += n;
        left -= n;
        counters->sourced += n;
    }
    // Until the opener closes, so that every byte leaves before our FIN.
    readEach(vt, [](const char*, size_t) { return true; });
}

// The Content-Length of a request header (0 when absent or unreadable).
size_t contentLength(const std::string& header)
{
    std::string lower(header);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    const std::string name = "\r\ncontent-length:";
    const size_t at = lower.find(name);
    if (at == std::string::npos) {
        return 0;
    }
    return (size_t)std::strtoull(header.c_str() + at + name.size(), nullptr, 10);
}

// One HTTP request off the tunnel: its header, then the body its
// Content-Length announces. False when the opener closed before it was whole.
bool readRequest(Vtunnel& vt, std::string& request)
{
    size_t want = std::string::npos; // the whole request's size, once the header is in
    readEach(vt, [&](const char* data, size_t length) {
        request.append(data, length);
        if (want == std::string::npos) {
            const size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                want = end + 4 + contentLength(request.substr(0, end + 2));
            }
        }
        return request.size() < want;
    });
    if (want == std::string::npos || request.size() < want) {
        return false;
    }
    request.resize(want);
    return true;
}

// The request line's target: "METHOD TARGET VERSION".
std::string targetOf(const std::string& request)
{
    const size_t targetAt = request.find(' ');
    const size_t targetEnd = targetAt == std::string::npos ? std::string::npos : request.find(' ', targetAt + 1);
    return targetEnd == std::string::npos ? std::string() : request.substr(targetAt + 1, targetEnd - targetAt - 1);
}

// The path's segments between "/", without the query.
std::vector<std::string> segmentsOf(const std::string& target)
{
    std::vector<std::string> segments;
    const std::string path = target.substr(0, target.find('?'));
    size_t at = 0;
    while (at < path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) {
            segments.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return segments;
}

std::string jsonReply(const char* status, const std::string& body)
{
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A remote-execution request, as the PC's engine answers it: a program
// registered under that name and key, of at least the minimum version, runs
// with the body as its command line and its answer comes back with 200;
// any other request finds no program (404).
void rexe(Vtunnel& vt, const std::vector<TSS_RemoteProgram>& programs)
{
    std::string request;
    if (!readRequest(vt, request)) {
        return;
    }
    // /rexe/execute/<device id>/<name>/<key>/<minimum version>
    const std::vector<std::string> segments = segmentsOf(targetOf(request));
    std::string answer = jsonReply("404 Not Found", "");
    if (segments.size() == 6 && segments[0] == "rexe" && segments[1] == "execute") {
        const uint64_t minimum = std::strtoull(segments[5].c_str(), nullptr, 10);
        const auto program = std::find_if(programs.begin(), programs.end(), [&](const TSS_RemoteProgram& p) {
            return p.name == segments[3] && p.key == segments[4] && p.version >= minimum;
        });
        if (program != programs.end()) {
            answer = jsonReply("200 OK", program->run(request.substr(request.find("\r\n\r\n") + 4)));
        }
    }
    std::string err;
    vt.Write(answer.data(), answer.size(), err);
}

void http(Vtunnel& vt, TSS_HttpScript* script)
{
    std::string request;
    if (!readRequest(vt, request)) {
        return; // the opener closed before its request was whole
    }
    std::string reply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
    const std::string target = targetOf(request);
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->requests.push_back(request);
        if (script->kept) {
            script->kept(script->requests.size(), request);
        }
        const auto served = std::find_if(script->byPath.begin(), script->byPath.end(), [&](const auto& entry) {
            const std::string& prefix = entry.first;
            return !prefix.empty() && target.rfind(prefix, 0) == 0 &&
                   (target.size() == prefix.size() || target[prefix.size()] == '/' || target[prefix.size()] == '?');
        });
        if (served != script->byPath.end()) {
            reply = served->second;
        } else if (!script->replies.empty()) {
            reply = std::move(script->replies.front());
            script->replies.pop_front();
        }
    }
    std::string err;
    vt.Write(reply.data(), reply.size(), err);
}

} // namespace

TSS_ServiceHandler TSS_StandardServices(TSS_ServiceCounters* counters, TSS_HttpScript* script,
                                        std::vector<TSS_RemoteProgram> programs)
{
    return [counters, script, programs = std::move(programs)](const std::string& service, Vtunnel& vt) {
        std::string err;
        if (service == "echo") {
            readEach(vt, [&](const char* data, size_t length) { return vt.Write(data, length, err) == 0; });
        } else if (service == "sink") {
            readEach(vt, [&](const char*, size_t length) {
                counters->sunk += length;
                return true;
            });
        } else if (service == "source") {
            source(vt, counters);
        } else if ((service == "http" || service == "rf" || service == "media_rf" || service == "mm") &&
                   script != nullptr) {
            // Another engine's local service takes its remote-file and media
            // requests under the name of their first path segment.
            http(vt, script);
        } else if (service == "rexe") {
            rexe(vt, programs);
        } else {
            LOG_WARN("TSS: no service %s", service.c_str());
        }
        counters->ended++;
    };
}

std::vector<TSS_RemoteProgram> TSS_PlayToPrograms()
{
    // Nothing plays on the stand-in's screen: every command is taken, and
    // what a player reads back (position, duration) is 0.
    const auto player = [](const std::string&) { return std::string("{\"ErrorCode\":0}"); };
    return {{"Lumivar.exe", "Lumivar", 1, player}, {"Castrelo.exe", "Castrelo", 1, player}};
}

int TSS_GetListenPort(void)
{
    std::lock_guard<std::mutex> lock(g_side.mutex);
    return g_side.running ? g_side.pool->GetListenPort() : 0;
}
