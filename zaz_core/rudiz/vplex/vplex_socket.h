// Socket helpers of the platform extension: a whole-buffer write with a
// deadline, a bound non-blocking TCP socket and a plain blocking connect.
#pragma once

#include <stddef.h>

#include "vpl_net.h"
#include "vpl_socket.h"
#include "vpl_types.h"

// Writes all bytes unless the time-out (VPLTIME_INVALID: none) passes first;
// the length on success, VPL_ERR_TIMEOUT, or the first failure's code.
int VPLSocket_Write(VPLSocket_t socket, const void* buf, size_t len, VPLTime__t timeout);
// Non-blocking TCP socket with address reuse and no send delay; bound when an
// address (network order; VPLNET_ADDR_INVALID: none) or a port (host order)
// is given. -1 on failure.
VPLSocket_t VPLSocket_CreateTcpBound(VPLNet_addr_t addr, uint16_t port);
// Blocking IPv4 connect without a deadline of its own.
int VPLSocket_ConnectNoTimeout(VPLSocket_t socket, const VPLNet_addr__t* addr);
