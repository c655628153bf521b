#include "p2p_internal.h"

#include "vpl_error.h"
#include "vpl_trace.h"

#define P2P_ERR(fmt, ...) VPLTRACE_LOG_ERR(VPLTRACE_GRP_LIB, 0, fmt, ##__VA_ARGS__)
#define P2P_WARN(fmt, ...) VPLTRACE_LOG_WARN(VPLTRACE_GRP_LIB, 0, fmt, ##__VA_ARGS__)
#define P2P_INFO(fmt, ...) VPLTRACE_LOG_INFO(VPLTRACE_GRP_LIB, 0, fmt, ##__VA_ARGS__)

namespace p2p {
namespace {

constexpr VPLTime_t kFirstEventWait = 60000000; // 60 s

void setNoDelay(VPLSocket_t s)
{
    int one = 1;
    int rv = VPLSocket_SetSockOpt(s, VPLSOCKET_IPPROTO_TCP, VPLSOCKET_TCP_NODELAY, &one, sizeof(one));
    if (rv != VPL_OK) {
        P2P_WARN("VPLSocket_SetSockOpt set TCP_NODELAY failed with %d.", rv);
    }
}

void closeIfOpen(VPLSocket_t& s)
{
    if (s != VPLSOCKET_INVALID) {
        VPLSocket_Close(s);
        s = VPLSOCKET_INVALID;
    }
}

// A non-blocking TCP socket with address and port reuse, bound to the
// any-address on `port`.
int createBoundReuseSocket(VPLNet_port_t port, VPLSocket_t* out)
{
    VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    if (s == VPLSOCKET_INVALID) {
        P2P_ERR("Failed to create socket.");
        return VPL_ERR_SOCKET;
    }
    int one = 1;
    int rv = VPLSocket_SetSockOpt(s, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEADDR, &one, sizeof(one));
    if (rv == VPL_OK) {
        rv = VPLSocket_SetSockOpt(s, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEPORT, &one, sizeof(one));
    }
    if (rv != VPL_OK) {
        P2P_ERR("VPLSocket_SetSockOpt failed with %d.", rv);
        VPLSocket_Close(s);
        return rv;
    }
    VPLNet_addr__t any{VPL_PF_INET, VPLNET_ADDR_ANY, port};
    rv = VPLSocket_Bind(s, &any);
    if (rv != VPL_OK) {
        P2P_ERR("VPLSocket_Bind failed with %d.", rv);
        VPLSocket_Close(s);
        return rv;
    }
    setNoDelay(s);
    *out = s;
    return VPL_OK;
}

// The local pair through which p2p_stop wakes the worker: no handshake, and
// nothing outside the process can reach it. Non-blocking, so that a stop
// repeated while the worker is on its way out never waits on a full pair
// (p2p_stop writes under the handle table's lock).
int buildCommandPair(Sockets& s)
{
    int rv = VPLSocket_CreatePair(s.command, 1);
    if (rv != VPL_OK) {
        P2P_ERR("Failed to create the command pair: err %d", rv);
    }
    return rv;
}

// Waits for the first event and settles the attempt: 0 with *result set, or
// a negative code.
int awaitFirstEvent(Sockets& s, VPLSocket_t* result)
{
    VPLSocket_poll__t entries[3] = {
        {s.passive, VPLSOCKET_POLL_RDNORM, 0},
        {s.active, VPLSOCKET_POLL_OUT, 0},
        {s.command[0], VPLSOCKET_POLL_RDNORM, 0},
    };
    int n = VPLSocket_Poll(entries, 3, kFirstEventWait);
    if (n <= 0) {
        return VPL_ERR_TIMEOUT;
    }
    // Entry 0 first: an incoming connection wins over an outgoing one that
    // formed in the same poll. The listening socket failed outright when its
    // event lacks the readable bit.
    int rv = VPL_ERR_TIMEOUT;
    if (entries[0].revents != 0) {
        if ((entries[0].revents & VPLSOCKET_POLL_RDNORM) == 0) {
            P2P_ERR("socket failed: revents %d", entries[0].revents);
            return VPL_ERR_IO;
        }
        VPLSocket_t accepted = VPLSOCKET_INVALID;
        rv = VPLSocket_Accept(s.passive, nullptr, 0, &accepted);
        if (rv == VPL_OK) {
            P2P_INFO("Passive socket connected.");
            setNoDelay(accepted);
            *result = accepted;
            return VPL_OK;
        }
    }
    if (entries[1].revents != 0) {
        // The connect's own error says how it ended: a refused connect may
        // show its error event before the socket turns writable (the kernel
        // raises the error first), so the error bit alone is no other fault.
        int pending = 0;
        int grv = VPLSocket_GetSockOpt(s.active, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_ERROR, &pending, sizeof(pending));
        if (grv != VPL_OK) {
            P2P_ERR("VPLSocket_GetSockOpt failed with %d.", grv);
            return grv;
        }
        if (pending == 0 && (entries[1].revents & VPLSOCKET_POLL_OUT) == 0) {
            P2P_ERR("socket failed: revents %d", entries[1].revents);
            return VPL_ERR_IO;
        }
        if (pending == 0) {
            P2P_INFO("Active socket connected.");
            *result = s.active;
            s.active = VPLSOCKET_INVALID;
            return VPL_OK;
        }
        P2P_ERR("Active socket failed.");
        rv = pending;
    }
    if (entries[2].revents != 0) {
        P2P_INFO("cmd socket got message, force to shutdown");
        return VPL_ERR_FAIL;
    }
    return rv;
}

// 0 with *result set when the attempt is settled without a wait; 1 when its
// wait for the first event is due; or a negative code.
int punch(Job& job, Sockets& s, VPLSocket_t* result)
{
    int rv = createBoundReuseSocket(job.local.port, &s.active);
    if (rv == VPL_OK) {
        rv = createBoundReuseSocket(job.local.port, &s.passive);
    }
    if (rv != VPL_OK) {
        return rv;
    }
    rv = VPLSocket_Listen(s.passive, 1);
    if (rv != VPL_OK) {
        P2P_ERR("VPLSocket_Listen failed with %d.", rv);
        return rv;
    }
    // A connect that does not wait: deadlines of 0 report one still in
    // progress as a time-out.
    rv = VPLSocket_ConnectWithTimeouts(s.active, &job.remote, 0, 0);
    if (rv == VPL_OK) {
        P2P_INFO("Active socket connected.");
        *result = s.active;
        s.active = VPLSOCKET_INVALID;
        return VPL_OK;
    }
    if (rv != VPL_ERR_TIMEOUT && rv != VPL_ERR_BUSY && rv != VPL_ERR_AGAIN) {
        P2P_ERR("VPLSocket_ConnectNowait failed with %d.", rv);
        return rv;
    }
    rv = buildCommandPair(s);
    if (rv != VPL_OK) {
        return rv;
    }
    RecordCommandEnd(job.handle, s.command[1]);
    return 1;
}

} // namespace

void Sockets::CloseAll()
{
    closeIfOpen(active);
    closeIfOpen(passive);
    closeIfOpen(command[0]);
    closeIfOpen(command[1]);
}

bool StartAttempt(Job* job)
{
    job->rv = job->precheck;
    if (job->rv != VPL_OK) {
        return false;
    }
    job->rv = punch(*job, job->sockets, &job->result);
    return job->rv == 1;
}

void AwaitAndEndAttempt(Job* job)
{
    job->rv = awaitFirstEvent(job->sockets, &job->result);
    EndAttempt(job);
}

void EndAttempt(Job* job)
{
    RemoveHandle(job->handle);
    VPLSocket_t result = job->result;
    int rv = job->rv;
    if (result != VPLSOCKET_INVALID) {
        rv = VPL_OK;
        P2P_INFO("P2P succeed.");
    } else {
        P2P_ERR("P2P failed with %d.", rv);
    }
    job->sockets.CloseAll();
    p2p_done_cb_t done = job->done;
    void* opaque = job->opaque;
    delete job;
    if (done != nullptr) {
        done(rv, result, opaque);
    } else {
        closeIfOpen(result);
    }
}

} // namespace p2p
