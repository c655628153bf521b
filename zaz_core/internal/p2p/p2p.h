// TCP hole punching between two devices that each hold a connection to the
// rendezvous proxy. Each attempt runs on a detached worker (the last
// attempt's, kept waiting for the next, when there is one), which opens a
// listening socket and a connecting socket on the proxy connection's local
// port, so that the address translator in front of the device reuses its
// mapping, and keeps the first connection that forms in either direction.
// Nothing is authenticated here.
#pragma once

#include <stdint.h>

#include "vpl_net.h"
#include "vpl_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called exactly once per started worker, on its thread, after it released
// everything else: result 0 with a connected non-blocking TCP socket that the
// callee now owns, or a negative code with socket -1.
typedef void (*p2p_done_cb_t)(int result, VPLSocket_t socket, void* opaque);

// Starts one attempt. 0 when a worker took it (its outcome comes only
// through done_cb), -9000 when the attempt cannot be allocated, or the
// thread-spawn error; *handle is 0 on those failures. A proxy socket that is
// not fit for hole punching is reported through the callback.
int p2p_connect(uint32_t* handle, VPLSocket_t proxySocket, const VPLNet_addr__t* remoteAddr,
                unsigned int remoteAddrSize, void* opaque, p2p_done_cb_t done_cb);

// Makes a worker that is waiting for its first event give up at once (-9099).
// Does nothing for an unknown handle or a worker that is not waiting yet.
void p2p_stop(uint32_t handle);

#ifdef __cplusplus
}
#endif
