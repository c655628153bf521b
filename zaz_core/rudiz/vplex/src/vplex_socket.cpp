#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "vpl_error.h"
#include "vpl_syscall.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vplex_socket.h"

int VPLSocket_Write(VPLSocket_t socket, const void* buf, size_t len, VPLTime__t timeout)
{
    if (socket == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    const VPLTime__t start = VPLTime_GetMonotonicTime();
    bool hasDeadline = timeout != VPLTIME_INVALID && start + timeout >= start;
    const VPLTime__t deadline = hasDeadline ? start + timeout : VPLTIME_INVALID;
    const char* bytes = static_cast<const char*>(buf);
    size_t written = 0;
    // The count is returned in an int; larger writes are the caller's to split.
    if (len > (size_t)INT32_MAX) {
        return VPL_ERR_INVALID;
    }
    while (written < len) {
        VPLTime__t wait = VPLTIME_INVALID;
        if (hasDeadline) {
            VPLTime__t now = VPLTime_GetMonotonicTime();
            wait = now >= deadline ? 0 : deadline - now;
        }
        VPLSocket_poll__t entry = {socket, VPLSOCKET_POLL_OUT, 0};
        int rc = VPLSocket_Poll(&entry, 1, wait);
        if (rc < 0) {
            return rc;
        }
        if (rc == 0) {
            return VPL_ERR_TIMEOUT;
        }
        size_t chunk = len - written;
        int sent = VPLSocket_Send(socket, bytes + written, (int)chunk);
        if (sent == 0) {
            return (int)written;
        }
        if (sent == VPL_ERR_AGAIN) {
            if (hasDeadline && VPLTime_GetMonotonicTime() >= deadline) {
                return VPL_ERR_TIMEOUT;
            }
            VPLThread_Sleep(5000);
            continue;
        }
        if (sent < 0) {
            VPLTrace_Print(VPLTRACE_LEVEL_WARN, __FILE__, __LINE__, __func__, 1, VPLTRACE_GRP_LIB, 0,
                           "VPLSocket_Send failed: %d", sent);
            return sent;
        }
        written += (size_t)sent;
        if (written < len && hasDeadline && VPLTime_GetMonotonicTime() >= deadline) {
            return VPL_ERR_TIMEOUT;
        }
    }
    return (int)len;
}

VPLSocket_t VPLSocket_CreateTcpBound(VPLNet_addr_t addr, uint16_t port)
{
    VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    if (s == VPLSOCKET_INVALID) {
        return VPLSOCKET_INVALID;
    }
    int one = 1;
    VPLSocket_SetSockOpt(s, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEADDR, &one, sizeof(one));
    VPLSocket_SetSockOpt(s, VPLSOCKET_IPPROTO_TCP, VPLSOCKET_TCP_NODELAY, &one, sizeof(one));
    if (addr == VPLNET_ADDR_INVALID && port == 0) {
        return s;
    }
    VPLNet_addr__t local;
    memset(&local, 0, sizeof(local));
    local.family = VPL_PF_INET;
    // "No address" with a port binds every address.
    local.addr = addr == VPLNET_ADDR_INVALID ? VPLNET_ADDR_ANY : addr;
    local.port = htons(port);
    if (VPLSocket_Bind(s, &local) != VPL_OK) {
        VPLSocket_Close(s);
        return VPLSOCKET_INVALID;
    }
    return s;
}

int VPLSocket_ConnectNoTimeout(VPLSocket_t socket, const VPLNet_addr__t* addr)
{
    if (socket == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (addr == nullptr) {
        return VPL_ERR_INVALID;
    }
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr->addr;
    sin.sin_port = addr->port;
    auto connectCall = reinterpret_cast<VPLSyscall_connect_t>(VPLSyscall_Get("connect"));
    int rc = connectCall(socket, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin));
    return rc == 0 ? VPL_OK : VPLError_FromErrno(errno);
}
