// A loopback socket pair that lets any thread wake a rendezvous thread
// blocked in poll. A failed pair is rebuilt at once, under the event's lock.
#include <stdlib.h>
#include <sys/socket.h>

#include <new>

#include "pxd_internal.h"
#include "vpl_socket.h"
#include "vpl_th.h"

struct pxd_event_s {
    VPLSocket_t in = VPLSOCKET_INVALID;
    VPLSocket_t listener = VPLSOCKET_INVALID;
    VPLSocket_t out = VPLSOCKET_INVALID;
    int failed = 1;
    VPLMutex__t lock;
};

namespace {

// The two ends close without a FIN handshake: a normal close would leave a
// loopback port in TIME_WAIT for each event made, and with thousands of them
// (a proxy-mode client per incoming request) binding the next listener to an
// ephemeral port takes milliseconds.
void drop_socket(VPLSocket_t* s)
{
    if (*s != VPLSOCKET_INVALID) {
        struct linger abort = {1, 0};
        VPLSocket_SetSockOpt(*s, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    pxd_close_socket(s);
}

void close_all(pxd_event_t* e)
{
    drop_socket(&e->in);
    pxd_close_socket(&e->listener);
    drop_socket(&e->out);
}

// Under the event's lock.
int make_event(pxd_event_t* e)
{
    e->failed = 1;
    e->listener = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    if (e->listener == VPLSOCKET_INVALID) {
        PXD_ERROR("event server_socket creation failure");
        return 0;
    }
    VPLNet_addr__t addr = {VPL_PF_INET, htonl(INADDR_LOOPBACK), VPLNET_PORT_ANY};
    int rc = VPLSocket_Bind(e->listener, &addr);
    if (rc != 0) {
        PXD_ERROR("event bind failure %d", rc);
        close_all(e);
        return 0;
    }
    rc = VPLSocket_Listen(e->listener, 10);
    if (rc != 0) {
        PXD_ERROR("event listen failure %d", rc);
        close_all(e);
        return 0;
    }
    addr.addr = VPLSocket_GetAddr(e->listener);
    addr.port = VPLSocket_GetPort(e->listener);
    e->out = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    if (e->out == VPLSOCKET_INVALID) {
        PXD_ERROR("event out_socket creation failure");
        close_all(e);
        return 0;
    }
    rc = VPLSocket_Connect(e->out, &addr, sizeof(addr));
    if (rc != 0) {
        PXD_ERROR("event connection failure %d", rc);
        close_all(e);
        return 0;
    }
    rc = VPLSocket_Accept(e->listener, nullptr, 0, &e->in);
    if (rc != 0) {
        PXD_ERROR("event accept failure %d", rc);
        e->in = VPLSOCKET_INVALID;
        close_all(e);
        return 0;
    }
    e->failed = 0;
    return 1;
}

void rebuild_locked(pxd_event_t* e)
{
    close_all(e);
    make_event(e);
}

} // namespace

int pxd_create_event(pxd_event_t** event)
{
    *event = nullptr;
    pxd_event_t* e = new (std::nothrow) pxd_event_t;
    if (e == nullptr) {
        PXD_ERROR("malloc failed in pxd_create_event");
        return 0;
    }
    for (int attempt = 0; attempt < 11; attempt++) {
        if (attempt > 0) {
            VPLThread_Sleep(200 * 1000);
        }
        pxd_mutex_init(&e->lock);
        pxd_mutex_lock(&e->lock);
        int made = make_event(e);
        VPLMutex_Unlock(&e->lock);
        if (made) {
            *event = e;
            return 1;
        }
        VPLMutex_Destroy(&e->lock);
    }
    PXD_ERROR("make_event failed in pxd_create_event");
    delete e;
    return 0;
}

void pxd_free_event(pxd_event_t** event)
{
    if (event == nullptr || *event == nullptr) {
        return;
    }
    close_all(*event);
    VPLMutex_Destroy(&(*event)->lock);
    delete *event;
    *event = nullptr;
}

int pxd_event_socket(pxd_event_t* event)
{
    return event->in;
}

void pxd_ping(pxd_event_t* event, const char* caller)
{
    pxd_mutex_lock(&event->lock);
    if (event->out != VPLSOCKET_INVALID) {
        char zero = 0;
        int rc = VPLSocket_Send(event->out, &zero, 1);
        if (rc != 1) {
            pxd_close_socket(&event->out);
            event->failed = 1;
            PXD_ERROR("%s event error:  %d", caller, rc);
        }
    }
    VPLMutex_Unlock(&event->lock);
}

void pxd_check_event(pxd_event_t* event, int poll_result, int revents)
{
    pxd_mutex_lock(&event->lock);
    if (poll_result > 0 && (revents & (VPLSOCKET_POLL_ERR | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_INVALID)) != 0) {
        event->failed = 1;
        PXD_ERROR("event socket failure on poll");
    } else if (poll_result > 0 && (revents & VPLSOCKET_POLL_RDNORM) != 0) {
        char discard[80];
        int rc = VPLSocket_Recv(event->in, discard, sizeof(discard));
        if (rc <= 0) {
            event->failed = 1;
            PXD_ERROR("event socket failure on Recv");
        }
    }
    if (event->failed) {
        rebuild_locked(event);
    }
    VPLMutex_Unlock(&event->lock);
}
