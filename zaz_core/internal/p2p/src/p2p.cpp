#include "p2p.h"

#include <pthread.h>

#include <map>
#include <new>

#include "p2p_internal.h"
#include "vpl_error.h"
#include "vpl_th.h"
#include "vpl_trace.h"

#define P2P_ERR(fmt, ...) VPLTRACE_LOG_ERR(VPLTRACE_GRP_LIB, 0, fmt, ##__VA_ARGS__)
#define P2P_INFO(fmt, ...) VPLTRACE_LOG_INFO(VPLTRACE_GRP_LIB, 0, fmt, ##__VA_ARGS__)

namespace p2p {
namespace {

constexpr size_t kWorkerStack = 16 * 1024;

// The worker kept once its attempt ended, waiting for the next attempt that
// has to wait: a thread start, with the hand-off the platform makes to apply
// its scheduling settings, takes longer than a whole attempt on a near
// network. One covers attempts made one after another; a worker that finds
// the place taken ends. It lives on that worker's stack and is reached only
// under the table's mutex while it is kept. An attempt's sockets are made by
// the thread that asked for it, in that thread's network namespace, so any
// worker serves any attempt.
struct Kept {
    VPLCond__t wake;
    Job* job = nullptr;
};

// Handle -> write end of the attempt's command pair (-1 until it exists). A
// handle stays here from p2p_connect until its attempt ends, so it is never
// issued twice while that attempt lives. Beside it, the kept worker.
struct HandleTable {
    VPLMutex__t mutex;
    uint32_t last = 0;
    std::map<uint32_t, VPLSocket_t> commandEnds;
    Kept* kept = nullptr;
};

HandleTable* g_table = nullptr;

// A forked child has none of the parent's threads: an attempt handed to the
// worker kept before the fork would never run.
void forgetKeptInChild()
{
    g_table->kept = nullptr;
}

HandleTable& table()
{
    // Lives as long as detached workers may.
    static HandleTable* t = [] {
        g_table = new HandleTable;
        VPLMutex_Init(&g_table->mutex);
        pthread_atfork(nullptr, nullptr, &forgetKeptInChild);
        return g_table;
    }();
    return *t;
}

// Under the table's mutex, on a worker whose attempt ended: waits for the
// next attempt, or returns null when another worker is kept already.
Job* awaitNextJob(HandleTable& t)
{
    if (t.kept != nullptr) {
        return nullptr;
    }
    Kept self;
    if (VPLCond_Init(&self.wake) != VPL_OK) {
        return nullptr;
    }
    t.kept = &self;
    // Unlimited: such a wait holds no clock, and the platform counts the
    // thread as idle meanwhile.
    while (self.job == nullptr) {
        VPLCond_TimedWait(&self.wake, &t.mutex, VPLTIME_INVALID);
    }
    VPLCond_Destroy(&self.wake);
    return self.job;
}

void* workerMain(void* arg)
{
    Job* job = static_cast<Job*>(arg);
    if (job == nullptr) {
        P2P_ERR("Args is NULL.");
        return nullptr;
    }
    HandleTable& t = table();
    while (job != nullptr) {
        AwaitAndEndAttempt(job);
        MutexAutoLock lock(&t.mutex);
        job = awaitNextJob(t);
    }
    return nullptr;
}

// Under the table's mutex: hands the job to the kept worker, true then.
bool handToKept(HandleTable& t, Job* job)
{
    Kept* k = t.kept;
    if (k == nullptr) {
        return false;
    }
    t.kept = nullptr;
    k->job = job;
    VPLCond_Signal(&k->wake);
    return true;
}

// 0 when the proxy socket is fit for hole punching; its local address then
// fills `local`.
int precheckProxySocket(VPLSocket_t proxySocket, VPLNet_addr__t* local)
{
    int reuse = 0;
    int rv = VPLSocket_GetSockOpt(proxySocket, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEADDR, &reuse, sizeof(reuse));
    if (rv != VPL_OK) {
        P2P_ERR("VPLSocket_GetSockOpt failed with %d.", rv);
        return rv;
    }
    if (reuse == 0) {
        P2P_ERR("Socket is not set VPLSOCKET_SO_REUSEPORT.");
        return VPL_ERR_INVALID;
    }
    int pending = 0;
    rv = VPLSocket_GetSockOpt(proxySocket, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_ERROR, &pending, sizeof(pending));
    if (rv != VPL_OK) {
        P2P_ERR("VPLSocket_GetSockOpt failed with %d.", rv);
        return rv;
    }
    if (pending != 0) {
        P2P_ERR("Socket is not connected.");
        return VPL_ERR_INVALID;
    }
    local->family = VPL_PF_INET;
    local->addr = VPLSocket_GetAddr(proxySocket);
    local->port = VPLSocket_GetPort(proxySocket);
    if (local->addr == VPLNET_ADDR_INVALID || local->port == VPLNET_PORT_ANY) {
        P2P_ERR("Socket address or port is not valid.");
        return VPL_ERR_INVALID;
    }
    return VPL_OK;
}

} // namespace

void RecordCommandEnd(uint32_t handle, VPLSocket_t commandEnd)
{
    MutexAutoLock lock(&table().mutex);
    auto it = table().commandEnds.find(handle);
    if (it != table().commandEnds.end()) {
        it->second = commandEnd;
    }
}

void RemoveHandle(uint32_t handle)
{
    MutexAutoLock lock(&table().mutex);
    table().commandEnds.erase(handle);
}

} // namespace p2p

extern "C" int p2p_connect(uint32_t* handle, VPLSocket_t proxySocket, const VPLNet_addr__t* remoteAddr,
                           unsigned int remoteAddrSize, void* opaque, p2p_done_cb_t done_cb)
{
    if (handle != nullptr) {
        *handle = 0;
    }
    VPLNet_addr__t local{};
    int precheck = p2p::precheckProxySocket(proxySocket, &local);
    if (precheck == VPL_OK && (remoteAddr == nullptr || remoteAddrSize < sizeof(VPLNet_addr__t))) {
        P2P_ERR("Remote address is not valid.");
        precheck = VPL_ERR_INVALID;
    }

    p2p::Job* job = new (std::nothrow) p2p::Job;
    if (job == nullptr) {
        P2P_ERR("OOM while allocate memory.");
        return VPL_ERR_NOMEM;
    }
    job->precheck = precheck;
    job->local = local;
    if (precheck == VPL_OK) {
        job->remote = *remoteAddr;
    }
    job->opaque = opaque;
    job->done = done_cb;

    p2p::HandleTable& t = p2p::table();
    {
        MutexAutoLock lock(&t.mutex);
        do {
            ++t.last;
        } while (t.last == 0 || t.commandEnds.count(t.last) != 0);
        job->handle = t.last;
        t.commandEnds[job->handle] = VPLSOCKET_INVALID;
        if (handle != nullptr) {
            *handle = job->handle;
        }
    }
    // Up to its wait the attempt makes no call that waits, so it runs here;
    // an attempt settled by then (a connect that formed at once or was
    // refused at once, a failed pre-check) calls back before this returns,
    // with no thread woken for it.
    if (!p2p::StartAttempt(job)) {
        p2p::EndAttempt(job);
        return VPL_OK;
    }
    MutexAutoLock lock(&t.mutex);
    if (p2p::handToKept(t, job)) {
        return VPL_OK;
    }
    int rv = Util_SpawnThread(p2p::workerMain, job, p2p::kWorkerStack, 0, nullptr);
    if (rv != VPL_OK) {
        P2P_ERR("SpawnThread failed with %d.", rv);
        t.commandEnds.erase(job->handle);
        job->sockets.CloseAll();
        delete job;
        if (handle != nullptr) {
            *handle = 0;
        }
        return rv;
    }
    return VPL_OK;
}

extern "C" void p2p_stop(uint32_t handle)
{
    p2p::HandleTable& t = p2p::table();
    MutexAutoLock lock(&t.mutex);
    auto it = t.commandEnds.find(handle);
    if (it == t.commandEnds.end() || it->second == VPLSOCKET_INVALID) {
        return;
    }
    P2P_INFO("Force to shutdown");
    int n = VPLSocket_Send(it->second, "Q", 1);
    if (n < 0) {
        P2P_ERR("Failed to write into pipe: err %d", n);
    } else if (n != 1) {
        P2P_ERR("Wrong number of bytes written into pipe: nbytes %d", n);
    }
}
