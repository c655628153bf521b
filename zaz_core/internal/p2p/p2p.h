// TCP hole punching between two devices that each hold a connection to the
// rendezvous proxy. An attempt opens a listening socket and a connecting
// socket on the proxy connection's local port, so that the address
// translator in front of the device reuses its mapping, and keeps the first
// connection that forms in either direction. Nothing is authenticated here.
// The attempt's sockets are made on the caller's thread (none of those calls
// waits); an attempt that must wait for its first event waits on a detached
// worker (the last such attempt's, kept waiting for the next, when there is
// one).
#pragma once

#include <stdint.h>

#include "vpl_net.h"
#include "vpl_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called exactly once per attempt that p2p_connect started, after the
// attempt released everything else: result 0 with a connected non-blocking
// TCP socket that the callee now owns, or a negative code with socket -1. An
// attempt settled without a wait calls back on the caller's thread before
// p2p_connect returns, any other on its worker's thread: a caller holds no
// lock that the callback takes while it calls p2p_connect.
typedef void (*p2p_done_cb_t)(int result, VPLSocket_t socket, void* opaque);

// Starts one attempt. 0 when it started (its outcome comes only through
// done_cb), -9000 when the attempt cannot be allocated, or the thread-spawn
// error of an attempt that must wait when no worker can take it; *handle is 0
// on those failures and no callback comes. A proxy socket that is not fit for
// hole punching is reported through the callback.
int p2p_connect(uint32_t* handle, VPLSocket_t proxySocket, const VPLNet_addr__t* remoteAddr,
                unsigned int remoteAddrSize, void* opaque, p2p_done_cb_t done_cb);

// Makes a worker that is waiting for its first event give up at once (-9099).
// Does nothing for an unknown handle or a worker that is not waiting yet.
void p2p_stop(uint32_t handle);

#ifdef __cplusplus
}
#endif
