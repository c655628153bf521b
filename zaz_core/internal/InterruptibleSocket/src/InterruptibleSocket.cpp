#include "InterruptibleSocket.h"

#include <arpa/inet.h>
#include <climits>

#include "log.h"
#include "vpl_error.h"
#include "vplex_socket.h"

namespace {

int ClampLen(size_t len)
{
    return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
}

unsigned long long WholeSeconds(VPLTime_t t)
{
    return static_cast<unsigned long long>(t / 1000000);
}

// How long to wait for our own loopback connection to show up at the
// listener before giving up on it.
constexpr VPLTime_t kAcceptWait = 1000000;
// Connections from anyone else that may be turned away while waiting.
constexpr int kAcceptTries = 4;

} // namespace

InterruptibleSocket::InterruptibleSocket(VPLSocket_t socket) : socket(socket) {}

InterruptibleSocket::~InterruptibleSocket()
{
    if (socket != VPLSOCKET_INVALID) {
        VPLSocket_Close(socket);
    }
}

int InterruptibleSocket::recv(char* buf, size_t len)
{
    int rv = VPLSocket_Recv(socket, buf, ClampLen(len));
    if (rv < 0) {
        LOG_ERROR("Failed to receive from socket[%i]: err %d", socket, rv);
    } else if (rv == 0) {
        LOG_INFO("No bytes received from socket[%i]", socket);
    }
    return rv;
}

int InterruptibleSocket::send(const char* buf, size_t len)
{
    int rv = VPLSocket_Send(socket, buf, ClampLen(len));
    if (rv < 0) {
        LOG_ERROR("Failed to send to socket[%i]: err %d", socket, rv);
    }
    return rv;
}

int InterruptibleSocket::shutdown()
{
    int rv = VPLSocket_Shutdown(socket, VPLSOCKET_SHUT_RDWR);
    if (rv != 0) {
        LOG_ERROR("Failed to shutdown socket[%i]: err %d", socket, rv);
    }
    return rv;
}

InterruptibleSocket_SigByCmdSocket::InterruptibleSocket_SigByCmdSocket(VPLSocket_t socket)
    : InterruptibleSocket(socket), ioStopped(0), cmdWrite(VPLSOCKET_INVALID), cmdRead(VPLSOCKET_INVALID)
{
    VPLNet_addr_t loopback = htonl(INADDR_LOOPBACK);
    VPLSocket_t listener = VPLSocket_CreateTcpBound(loopback, 0);
    VPLSocket_t client = VPLSOCKET_INVALID;
    VPLSocket_t accepted = VPLSOCKET_INVALID;
    do {
        if (listener == VPLSOCKET_INVALID) {
            LOG_ERROR("Failed to create listen socket");
            break;
        }
        int rv = VPLSocket_Listen(listener, 1);
        if (rv != VPL_OK) {
            LOG_ERROR("VPLSocket_Listen() failed on socket[%i]: err %d", listener, rv);
            break;
        }
        client = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
        if (client == VPLSOCKET_INVALID) {
            LOG_ERROR("Failed to create client-end socket");
            break;
        }
        VPLNet_addr__t addr;
        addr.family = VPL_PF_INET;
        addr.addr = loopback;
        addr.port = VPLSocket_GetPort(listener);
        rv = VPLSocket_Connect(client, &addr, sizeof(addr));
        if (rv != VPL_OK) {
            LOG_ERROR("Failed to connect client socket to server: err %d", rv);
            break;
        }
        // Any local process can reach the listener while it is open; only
        // the connection from our own client end may become the read end,
        // or a stranger could wake (and so cancel) our I/O.
        VPLNet_port_t clientPort = VPLSocket_GetPort(client);
        for (int tries = 0; tries < kAcceptTries && accepted == VPLSOCKET_INVALID; tries++) {
            VPLSocket_poll__t p = {listener, VPLSOCKET_POLL_RDNORM, 0};
            VPLSocket_Poll(&p, 1, kAcceptWait);
            VPLNet_addr__t peer;
            VPLSocket_t s = VPLSOCKET_INVALID;
            rv = VPLSocket_Accept(listener, &peer, sizeof(peer), &s);
            if (rv != VPL_OK) {
                LOG_ERROR("VPLSocket_Accept() failed: err %d", rv);
                break;
            }
            if (peer.addr != loopback || peer.port != clientPort) {
                VPLSocket_Close(s);
                continue;
            }
            accepted = s;
        }
        if (accepted != VPLSOCKET_INVALID) {
            cmdWrite = client;
            cmdRead = accepted;
            client = VPLSOCKET_INVALID;
        }
    } while (false);
    if (listener != VPLSOCKET_INVALID) {
        VPLSocket_Close(listener);
    }
    if (client != VPLSOCKET_INVALID) {
        VPLSocket_Close(client);
    }
    if (cmdWrite == VPLSOCKET_INVALID || cmdRead == VPLSOCKET_INVALID) {
        LOG_WARN("No command socket pair");
    }
}

InterruptibleSocket_SigByCmdSocket::~InterruptibleSocket_SigByCmdSocket()
{
    if (cmdWrite != VPLSOCKET_INVALID) {
        VPLSocket_Close(cmdWrite);
    }
    if (cmdRead != VPLSOCKET_INVALID) {
        VPLSocket_Close(cmdRead);
    }
}

int InterruptibleSocket_SigByCmdSocket::waitFor(uint16_t event, VPLTime_t timeout, int& revents)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    VPLSocket_poll__t p[2] = {{socket, event, 0}, {cmdRead, VPLSOCKET_POLL_RDNORM, 0}};
    int rv = VPLSocket_Poll(p, cmdRead == VPLSOCKET_INVALID ? 1 : 2, timeout);
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (rv < 0) {
        LOG_ERROR("Poll() failed: err %d", rv);
        return rv;
    }
    if (rv == 0) {
        if (event == VPLSOCKET_POLL_RDNORM) {
            LOG_INFO("Socket not ready for Recv after %llu secs", WholeSeconds(timeout));
        } else {
            LOG_ERROR("Socket not ready for send after %llu secs", WholeSeconds(timeout));
        }
        return VPL_ERR_TIMEOUT;
    }
    revents = p[0].revents;
    if (revents == 0) {
        // Only the command connection woke us, which only StopIo writes to.
        LOG_WARN("Command socket woke without StopIo");
        return VPL_ERR_CANCELED;
    }
    return 0;
}

int InterruptibleSocket_SigByCmdSocket::Read(char* buf, size_t len, VPLTime_t timeout)
{
    int ev = 0;
    int rv = waitFor(VPLSOCKET_POLL_RDNORM, timeout, ev);
    if (rv != 0) {
        return rv;
    }
    // Receive whenever there may be something to receive: bytes the peer
    // sent before hanging up still arrive, an orderly close reads as 0, and
    // a socket error comes back from the receive as its negative code.
    if (ev & (VPLSOCKET_POLL_RDNORM | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_ERR)) {
        int n = recv(buf, len);
        // StopIo shuts the socket down, which a receive reports as a close.
        return ioStopped ? VPL_ERR_CANCELED : n;
    }
    LOG_ERROR("Socket failed: revents %d", ev);
    return VPL_ERR_IO;
}

int InterruptibleSocket_SigByCmdSocket::Write(const char* buf, size_t len, VPLTime_t timeout)
{
    int ev = 0;
    int rv = waitFor(VPLSOCKET_POLL_OUT, timeout, ev);
    if (rv != 0) {
        return rv;
    }
    if (ev == VPLSOCKET_POLL_OUT) {
        int n = send(buf, len);
        return ioStopped ? VPL_ERR_CANCELED : n;
    }
    LOG_ERROR("socket failed: revents %d", ev);
    return VPL_ERR_IO;
}

int InterruptibleSocket_SigByCmdSocket::WriteIfReady(const char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    // A full socket is the expected answer here, not a fault: nothing is
    // logged for it, and no poll comes first (the send itself says so).
    const int n = VPLSocket_SendNowait(socket, buf, ClampLen(len));
    if (n == VPL_ERR_AGAIN) {
        return VPL_ERR_TIMEOUT;
    }
    if (n < 0) {
        LOG_ERROR("Failed to send to socket[%i]: err %d", socket, n);
    }
    return ioStopped ? VPL_ERR_CANCELED : n;
}

int InterruptibleSocket_SigByCmdSocket::ReadIfReady(char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    const int n = VPLSocket_RecvNowait(socket, buf, ClampLen(len));
    if (n == VPL_ERR_AGAIN) {
        return VPL_ERR_TIMEOUT;
    }
    if (n < 0) {
        LOG_ERROR("Failed to receive from socket[%i]: err %d", socket, n);
    } else if (n == 0) {
        LOG_INFO("No bytes received from socket[%i]", socket);
    }
    return ioStopped ? VPL_ERR_CANCELED : n;
}

void InterruptibleSocket_SigByCmdSocket::StopIo()
{
    // The flag goes up before the socket is shut down, so that a reader woken
    // by the shutdown sees it and reports the stop rather than a close.
    int expected = 0;
    if (!ioStopped.compare_exchange_strong(expected, 2)) {
        return;
    }
    shutdown();
    if (cmdWrite == VPLSOCKET_INVALID) {
        return;
    }
    int n = VPLSocket_Send(cmdWrite, "Q", 1);
    if (n < 0) {
        LOG_ERROR("Failed to write into pipe: err %d", n);
    } else if (n != 1) {
        LOG_ERROR("Wrong number of bytes written into pipe: nbytes %d", n);
    }
}
