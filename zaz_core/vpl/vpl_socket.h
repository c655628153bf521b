// IPv4 sockets for the engine: sends never raise the broken-pipe signal,
// connects have a deadline that depends on whether the peer is on the local
// network, and poll uses the platform layer's own event bits.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "vpl_net.h"
#include "vpl_types.h"

typedef int VPLSocket_t;
#define VPLSOCKET_INVALID (-1)

// Socket types, shutdown directions, option levels and names are the
// platform's own values.
#define VPLSOCKET_STREAM SOCK_STREAM
#define VPLSOCKET_DGRAM SOCK_DGRAM
#define VPLSOCKET_SHUT_RD SHUT_RD
#define VPLSOCKET_SHUT_WR SHUT_WR
#define VPLSOCKET_SHUT_RDWR SHUT_RDWR
#define VPLSOCKET_SOL_SOCKET SOL_SOCKET
#define VPLSOCKET_IPPROTO_TCP IPPROTO_TCP
#define VPLSOCKET_SO_REUSEADDR SO_REUSEADDR
#define VPLSOCKET_SO_REUSEPORT SO_REUSEPORT
#define VPLSOCKET_SO_ERROR SO_ERROR
#define VPLSOCKET_SO_SNDBUF SO_SNDBUF
#define VPLSOCKET_SO_RCVBUF SO_RCVBUF
#define VPLSOCKET_TCP_NODELAY TCP_NODELAY

// Poll events. The first three may be requested; the rest are only returned.
#define VPLSOCKET_POLL_RDNORM 0x001
#define VPLSOCKET_POLL_RDPRI 0x002
#define VPLSOCKET_POLL_OUT 0x004
#define VPLSOCKET_POLL_ERR 0x100
#define VPLSOCKET_POLL_HUP 0x200
#define VPLSOCKET_POLL_INVALID 0x400

typedef struct {
    VPLSocket_t socket;
    uint16_t events;  // requested
    uint16_t revents; // returned
} VPLSocket_poll__t;

// Connect deadlines of VPLSocket_Connect, in microseconds.
#define VPLSOCKET_CONNECT_TIMEOUT_LOCAL 1000000
#define VPLSOCKET_CONNECT_TIMEOUT_OTHER 5000000

// A new socket (protocol 0), non-blocking when asked; -1 on failure.
VPLSocket_t VPLSocket_Create(int family, int type, int nonblock);
// A connected pair of local stream sockets that no other process can reach,
// for waking a thread blocked in VPLSocket_Poll: VPL_OK, or the code (both
// ends VPLSOCKET_INVALID). Both ends are non-blocking when asked.
int VPLSocket_CreatePair(VPLSocket_t pair[2], int nonblock);
int VPLSocket_Close(VPLSocket_t s);
int VPLSocket_Shutdown(VPLSocket_t s, int how);
int VPLSocket_Bind(VPLSocket_t s, const VPLNet_addr__t* addr);
int VPLSocket_SetSockOpt(VPLSocket_t s, int level, int option, const void* value, unsigned int length);
// The pending-error option comes back as a platform result code.
int VPLSocket_GetSockOpt(VPLSocket_t s, int level, int option, void* value, unsigned int length);
// Not supported here: always -1.
int VPLSocket_SetKeepAlive(VPLSocket_t s, int enable, int idleSeconds, int intervalSeconds);

// VPLSocket_ConnectWithTimeouts with the local and other deadlines above.
int VPLSocket_Connect(VPLSocket_t s, const VPLNet_addr__t* addr, unsigned int addrSize);
// Deadlines govern non-blocking sockets; VPLTIME_INVALID waits for ever.
// 0 when connected, VPL_ERR_TIMEOUT when the deadline passed, else the code.
int VPLSocket_ConnectWithTimeouts(VPLSocket_t s, const VPLNet_addr__t* addr, VPLTime_t localTimeout,
                                  VPLTime_t otherTimeout);
int VPLSocket_Listen(VPLSocket_t s, int backlog);
// The new socket keeps the listener's blocking mode; the peer record is filled
// only when addrSize is sizeof(VPLNet_addr__t).
int VPLSocket_Accept(VPLSocket_t s, VPLNet_addr__t* addr, unsigned int addrSize, VPLSocket_t* out);
// Number of entries with returned events, or a code.
int VPLSocket_Poll(VPLSocket_poll__t* entries, int count, VPLTime_t timeout);
// A set of sockets one thread waits on while other threads take sockets out
// of it and put them back, which never wakes the waiting thread unless a
// socket put back is already readable. Made with VPLSocket_WaitSetCreate
// (VPLSOCKET_INVALID on failure) and closed with VPLSocket_Close.
VPLSocket_t VPLSocket_WaitSetCreate(void);
// Readability of s is watched (0), or no longer (0); else the code.
int VPLSocket_WaitSetAdd(VPLSocket_t set, VPLSocket_t s);
int VPLSocket_WaitSetRemove(VPLSocket_t set, VPLSocket_t s);
// Waits on the installed clock until a socket of the set is readable or has
// hung up: the number of such sockets, 0 after the time-out, or a code. The
// first of them (up to max) are written to ready.
int VPLSocket_WaitSetWait(VPLSocket_t set, VPLTime_t timeout, VPLSocket_t* ready, int max);

int VPLSocket_Send(VPLSocket_t s, const void* buf, int len);
int VPLSocket_SendTo(VPLSocket_t s, const void* buf, int len, const VPLNet_addr__t* addr);
// 0 when the peer closed.
int VPLSocket_Recv(VPLSocket_t s, void* buf, int len);
int VPLSocket_RecvFrom(VPLSocket_t s, void* buf, int len, VPLNet_addr__t* addr, unsigned int addrSize);
// The same, but never waiting, whatever the socket's blocking mode:
// VPL_ERR_AGAIN when the socket could take (or give) no byte now.
int VPLSocket_SendNowait(VPLSocket_t s, const void* buf, int len);
int VPLSocket_RecvNowait(VPLSocket_t s, void* buf, int len);

// The owner uid of the socket at the other end of the accepted IPv4
// loopback connection s, asked of the kernel's socket diagnostics: VPL_OK, or
// the code (VPL_ERR_NOTCONN, VPL_ERR_NOENT when the kernel knows no such
// socket, or the netlink query's failure).
int VPLSocket_GetLoopbackPeerUid(VPLSocket_t s, uid_t* uid);

// Local and peer ends; ports in network order (0 on failure), addresses
// VPLNET_ADDR_INVALID on failure.
VPLNet_port_t VPLSocket_GetPort(VPLSocket_t s);
VPLNet_addr_t VPLSocket_GetAddr(VPLSocket_t s);
VPLNet_port_t VPLSocket_GetPeerPort(VPLSocket_t s);
VPLNet_addr_t VPLSocket_GetPeerAddr(VPLSocket_t s);
