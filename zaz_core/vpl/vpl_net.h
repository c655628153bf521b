// IPv4 addresses for the engine: the address record that sockets take, the
// local address, the default gateway, name resolution and dotted text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vpl_types.h"

// An IPv4 address in network byte order.
typedef uint32_t VPLNet_addr_t;
// A port in network byte order.
typedef uint16_t VPLNet_port_t;

#define VPLNET_ADDR_INVALID ((VPLNet_addr_t)0xFFFFFFFFu)
#define VPLNET_ADDR_ANY ((VPLNet_addr_t)0)
#define VPLNET_PORT_ANY ((VPLNet_port_t)0)

#define VPL_PF_INET 2

// Family (VPL_PF_INET), address and port, both in network byte order.
// Callers pass its size (12) where an operation asks for one.
typedef struct {
    uint32_t family;
    VPLNet_addr_t addr;
    VPLNet_port_t port;
} VPLNet_addr__t;

// The IPv4 address of the first up, non-loopback interface that has one other
// than 0 and 127.0.0.1; else the last such address seen (0 or 127.0.0.1), 0
// when no interface qualifies, VPLNET_ADDR_INVALID when the list is unreadable.
VPLNet_addr_t VPLNet_GetLocalAddr(void);

// Gateway of the IPv4 default route; VPLNET_ADDR_INVALID when there is none.
VPLNet_addr_t VPLNet_GetDefaultGateway(void);

// One IPv4 address of host, picked at random among its distinct addresses
// other than 127.0.0.1 (127.0.0.1 only when it is all there is);
// VPLNET_ADDR_INVALID for null or a failed resolution.
VPLNet_addr_t VPLNet_ResolveAddr(const char* host);

// Dotted text of *addr in buf; null (buf zero-filled) when it does not fit,
// null for null arguments or size 0.
const char* VPLNet_Ntop(const VPLNet_addr_t* addr, char* buf, size_t size);
