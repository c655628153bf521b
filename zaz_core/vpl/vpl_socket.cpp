/*
 * Wraps the system's IPv4 socket calls, turning failures into platform result codes or invalid
 * markers. Most functions check their arguments, make a call through the replaceable vplsys table
 * and read errno straight after a failure. Address records and sockaddr_in are converted on the
 * way in and out, with both sides in network byte order. Anything that waits with a time-out hands
 * a callback to VPLTime_Wait, so the installed clock governs the wait, and the callback's context
 * struct carries the error number back out. The wait set is an epoll descriptor held in the same
 * handle type as a socket.
 */
#include "vpl_socket.h"

#include "vpl_error.h"
#include "vpl_plat.h"
#include "vpl_time.h"
#include "src/vpl_syscall_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Address and port are copied without swapping bytes, because the record already holds network
// order: port 80 is the bytes 00 50 in both. Callers check addr for null first.
void toSockaddr(const VPLNet_addr__t* addr, struct sockaddr_in* sin)
{
    memset(sin, 0, sizeof(*sin));
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = addr->addr;
    sin->sin_port = addr->port;
}

void fromSockaddr(const struct sockaddr_in* sin, VPLNet_addr__t* addr)
{
    addr->family = VPL_PF_INET;
    addr->addr = sin->sin_addr.s_addr;
    addr->port = sin->sin_port;
}

// Peers on private, link-local or this host's loopback address get the short
// connect deadline; other 127/8 addresses do not.
bool isLocalNetwork(VPLNet_addr_t netAddr)
{
    const uint32_t a = ntohl(netAddr);
    return (a & 0xFF000000u) == 0x0A000000u    // 10.0.0.0/8
           || (a & 0xFFF00000u) == 0xAC100000u // 172.16.0.0/12
           || (a & 0xFFFF0000u) == 0xC0A80000u // 192.168.0.0/16
           || (a & 0xFFFF0000u) == 0xA9FE0000u // 169.254.0.0/16
           || a == 0x7F000001u;                // 127.0.0.1
}

// Call this directly after the failing call, since any call in between may overwrite errno.
int lastError()
{
    return VPLError_FromErrno(errno);
}

// One poll of the platform, as the installed clock asks for it. A time-out
// whose upper 32 bits are 500 or more waits as long as the platform allows.
struct PollWait {
    struct pollfd* fds;
    nfds_t count;
    // The errno of a failed poll, kept here because VPLTime_Wait may make other calls before it
    // returns.
    int error;
};

// The platform's milliseconds for a time-out (-1: none), rounded down or up.
int timeoutMsOf(VPLTime_t timeout, bool roundUp)
{
    if (timeout == VPLTIME_INVALID) {
        return -1;
    }
    // 500 * 2^32 microseconds is 2147483648 ms, one more than an int can hold, so from there on
    // the largest int is used.
    if ((timeout >> 32) >= 500) {
        return 2147483647;
    }
    return static_cast<int>((timeout + (roundUp ? 999 : 0)) / 1000);
}

// Callback for VPLTime_Wait: polls once for the time-out it is given and returns poll's own count.
// An interrupted poll counts as a failure here, unlike in waitSetFn.
int pollFn(void* ctx, VPLTime_t timeout)
{
    PollWait* w = static_cast<PollWait*>(ctx);
    int rc = vplsys::poll(w->fds, w->count, timeoutMsOf(timeout, false));
    if (rc < 0) {
        w->error = errno;
        return -1;
    }
    return rc;
}

int pollOnClock(struct pollfd* fds, nfds_t count, VPLTime_t timeout)
{
    PollWait w = {fds, count, 0};
    int rc = VPLTime_Wait(timeout, pollFn, &w);
    if (rc < 0) {
        // Puts the poll's error number back so that callers can treat this like a plain poll call.
        errno = w.error;
    }
    return rc;
}

} // namespace

VPLSocket_t VPLSocket_Create(int family, int type, int nonblock)
{
    // Linux has no per-socket no-broken-pipe option; every send passes
    // MSG_NOSIGNAL instead.
    int s = vplsys::socket(family, type, 0);
    if (s < 0) {
        return VPLSOCKET_INVALID;
    }
    if (nonblock) {
        // The current flags are read first so that setting O_NONBLOCK keeps the others. The 0L
        // matches the table's fcntl, which takes a long and has no optional argument.
        int flags = vplsys::fcntl(s, F_GETFL, 0L);
        if (flags < 0 || vplsys::fcntl(s, F_SETFL, (long)(flags | O_NONBLOCK)) < 0) {
            // The caller gets no handle on failure, so the descriptor has to be closed here or it
            // would leak.
            vplsys::close(s);
            return VPLSOCKET_INVALID;
        }
    }
    return s;
}

int VPLSocket_CreatePair(VPLSocket_t pair[2], int nonblock)
{
    pair[0] = pair[1] = VPLSOCKET_INVALID;
    int fds[2];
    // The flags are set as the pair is made, leaving no moment in which another thread's fork and
    // exec could inherit the ends.
    if (vplsys::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblock ? SOCK_NONBLOCK : 0), 0, fds) != 0) {
        return lastError();
    }
    pair[0] = fds[0];
    pair[1] = fds[1];
    return VPL_OK;
}

// Also closes wait sets. The queue queries and the shutdown fail on an epoll descriptor, and those
// failures are ignored; the result comes from close alone.
int VPLSocket_Close(VPLSocket_t s)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    int pendingSend = 0;
    int pendingRecv = 0;
    // Listening and datagram sockets may refuse these; that just means 0.
    if (vplsys::ioctl(s, SIOCOUTQ, &pendingSend) != 0) {
        pendingSend = 0;
    }
    if (vplsys::ioctl(s, SIOCINQ, &pendingRecv) != 0) {
        pendingRecv = 0;
    }
    if (pendingSend > 0 || pendingRecv > 0) {
        VPL_Report(VPL_REPORT_INFO, __FILE__, __LINE__,
                   "Closing socket %d with %d bytes pending send and %d bytes pending receive.", s, pendingSend,
                   pendingRecv);
    }
    // Shutdown acts on the connection itself, not just this descriptor, so it also ends the
    // connection for duplicates of the descriptor and wakes threads blocked on it, which close
    // alone would not do.
    vplsys::shutdown(s, SHUT_RDWR);
    if (vplsys::close(s) != 0) {
        return lastError();
    }
    return VPL_OK;
}

int VPLSocket_Shutdown(VPLSocket_t s, int how)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    return vplsys::shutdown(s, how) == 0 ? VPL_OK : lastError();
}

int VPLSocket_Bind(VPLSocket_t s, const VPLNet_addr__t* addr)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (addr == nullptr) {
        return VPL_ERR_INVALID;
    }
    struct sockaddr_in sin;
    toSockaddr(addr, &sin);
    return vplsys::bind(s, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)) == 0 ? VPL_OK : lastError();
}

int VPLSocket_SetSockOpt(VPLSocket_t s, int level, int option, const void* value, unsigned int length)
{
    return vplsys::setsockopt(s, level, option, value, length) == 0 ? VPL_OK : lastError();
}

int VPLSocket_GetSockOpt(VPLSocket_t s, int level, int option, void* value, unsigned int length)
{
    // The kernel overwrites the length with what it really wrote. That size is used for the check
    // below but not passed back to the caller.
    socklen_t len = length;
    if (vplsys::getsockopt(s, level, option, value, &len) != 0) {
        return lastError();
    }
    // The pending error arrives as an errno value and is converted in place. The length check
    // keeps the conversion from touching a buffer too small for an int. Reading this option also
    // clears the error in the kernel, so a second read does not show it again.
    if (level == SOL_SOCKET && option == SO_ERROR && value != nullptr && len >= sizeof(int)) {
        int* err = static_cast<int*>(value);
        *err = VPLError_FromErrno(*err);
    }
    return VPL_OK;
}

int VPLSocket_SetKeepAlive(VPLSocket_t s, int enable, int idleSeconds, int intervalSeconds)
{
    (void)s;
    (void)enable;
    (void)idleSeconds;
    (void)intervalSeconds;
    return -1;
}

int VPLSocket_Connect(VPLSocket_t s, const VPLNet_addr__t* addr, unsigned int addrSize)
{
    (void)addrSize;
    return VPLSocket_ConnectWithTimeouts(s, addr, VPLSOCKET_CONNECT_TIMEOUT_LOCAL, VPLSOCKET_CONNECT_TIMEOUT_OTHER);
}

// Starts the connect, waits for the socket to become writable, then reads the outcome from
// SO_ERROR. On a blocking socket the wait happens inside connect itself, so the deadline is looked
// at only after connect has returned with a time-out.
int VPLSocket_ConnectWithTimeouts(VPLSocket_t s, const VPLNet_addr__t* addr, VPLTime_t localTimeout,
                                  VPLTime_t otherTimeout)
{
    const VPLTime_t start = VPLTime_GetMonotonicTime();
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (addr == nullptr) {
        return VPL_ERR_INVALID;
    }
    const VPLTime_t timeout = isLocalNetwork(addr->addr) ? localTimeout : otherTimeout;
    // The deadline is fixed once from the start time, so repeated rounds share one budget: start
    // 10000000 with a time-out of 1000000 ends at 11000000. Saturation stops one below
    // VPLTIME_INVALID, which would mean no deadline.
    const bool hasDeadline = (timeout != VPLTIME_INVALID);
    // Saturate instead of wrapping for absurdly long time-outs.
    const VPLTime_t deadline =
        !hasDeadline ? VPLTIME_INVALID : (timeout >= VPLTIME_INVALID - start ? VPLTIME_INVALID - 1 : start + timeout);

    struct sockaddr_in sin;
    toSockaddr(addr, &sin);
    for (;;) {
        int err = 0;
        // EISCONN is success because an earlier round's attempt may complete before connect is
        // called again. It also means that a socket already connected returns VPL_OK whatever
        // address was passed.
        if (vplsys::connect(s, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)) == 0 || errno == EISCONN) {
            return VPL_OK;
        }
        err = errno;
        if (err == EINPROGRESS || err == EALREADY) {
            VPLTime_t wait = VPLTIME_INVALID;
            if (hasDeadline) {
                const VPLTime_t now = VPLTime_GetMonotonicTime();
                // A deadline already passed gives a wait of 0, so the socket is still polled once
                // and a connection that has just completed is not missed.
                wait = (now >= deadline) ? 0 : deadline - now;
            }
            struct pollfd pfd;
            pfd.fd = s;
            pfd.events = POLLOUT;
            pfd.revents = 0;
            int pr = pollOnClock(&pfd, 1, wait);
            if (pr > 0) {
                // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for
                // connected, otherwise the errno of the failure.
                if (pfd.revents & POLLOUT) {
                    int soErr = 0;
                    socklen_t len = sizeof(soErr);
                    if (vplsys::getsockopt(s, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0) {
                        err = soErr;
                    }
                }
            } else if (pr == 0) {
                // An expired poll takes the same path as a time-out reported by the kernel, and
                // the deadline check below decides between them.
                err = ETIMEDOUT;
            } else {
                err = errno;
            }
        }
        if (err == 0) {
            return VPL_OK;
        }
        // Only a time-out leads to another round; any other error ends the call at once.
        if (err != ETIMEDOUT) {
            return VPLError_FromErrno(err);
        }
        // The poll can end a little before the deadline because milliseconds are rounded down, so
        // the clock is asked again. Without a deadline, time-outs are retried without limit.
        if (hasDeadline && VPLTime_GetMonotonicTime() >= deadline) {
            return VPL_ERR_TIMEOUT;
        }
    }
}

int VPLSocket_Listen(VPLSocket_t s, int backlog)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    return vplsys::listen(s, backlog) == 0 ? VPL_OK : lastError();
}

int VPLSocket_Accept(VPLSocket_t s, VPLNet_addr__t* addr, unsigned int addrSize, VPLSocket_t* out)
{
    if (out == nullptr) {
        return VPL_ERR_INVALID;
    }
    *out = VPLSOCKET_INVALID;
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    // Linux does not pass the listener's O_NONBLOCK on to the accepted socket.
    int flags = vplsys::fcntl(s, F_GETFL, 0L);
    // The listener's flags are read before accepting, so a failure here leaves no accepted
    // descriptor to close.
    if (flags < 0) {
        return lastError();
    }
    struct sockaddr_in sin;
    socklen_t len = sizeof(sin);
    memset(&sin, 0, sizeof(sin));
    int fd =
        vplsys::accept4(s, reinterpret_cast<struct sockaddr*>(&sin), &len, (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    if (fd < 0) {
        return lastError();
    }
    // A record of another size is left untouched and the accept still succeeds.
    if (addr != nullptr && addrSize == sizeof(VPLNet_addr__t)) {
        fromSockaddr(&sin, addr);
    }
    *out = fd;
    return VPL_OK;
}

int VPLSocket_Poll(VPLSocket_poll__t* entries, int count, VPLTime_t timeout)
{
    if (entries == nullptr || count < 0) {
        return VPL_ERR_INVALID;
    }
    // The platform's readable, priority and writable bits have the values of
    // ours, so the requested bits pass through.
    static_assert(POLLIN == VPLSOCKET_POLL_RDNORM && POLLPRI == VPLSOCKET_POLL_RDPRI && POLLOUT == VPLSOCKET_POLL_OUT,
                  "poll bits differ");
    const uint16_t requestable = VPLSOCKET_POLL_RDNORM | VPLSOCKET_POLL_RDPRI | VPLSOCKET_POLL_OUT;
    // With count 0 the array is empty and the call is just a wait. The kernel skips entries with a
    // negative descriptor, so one holding VPLSOCKET_INVALID returns no events.
    std::vector<struct pollfd> fds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Bits that cannot be requested are cleared in the caller's own entry, not just in the
        // copy.
        entries[i].events &= requestable;
        entries[i].revents = 0;
        fds[i].fd = entries[i].socket;
        fds[i].events = static_cast<short>(entries[i].events);
        fds[i].revents = 0;
    }
    int rc = pollOnClock(fds.data(), static_cast<nfds_t>(count), timeout);
    if (rc < 0) {
        return lastError();
    }
    for (int i = 0; i < count; ++i) {
        const short r = fds[i].revents;
        // Error, hang-up and invalid bits have other values than the platform's and are mapped one
        // by one, requested or not. On Linux, readable plus hang-up is 0x011 and comes out as
        // 0x201.
        uint16_t out = static_cast<uint16_t>(r & requestable);
        if (r & POLLERR) {
            out |= VPLSOCKET_POLL_ERR;
        }
        if (r & POLLHUP) {
            out |= VPLSOCKET_POLL_HUP;
        }
        if (r & POLLNVAL) {
            out |= VPLSOCKET_POLL_INVALID;
        }
        entries[i].revents = out;
    }
    return rc;
}

VPLSocket_t VPLSocket_WaitSetCreate(void)
{
    const int set = vplsys::epoll_create1(EPOLL_CLOEXEC);
    return set < 0 ? VPLSOCKET_INVALID : set;
}

int VPLSocket_WaitSetAdd(VPLSocket_t set, VPLSocket_t s)
{
    struct epoll_event event;
    memset(&event, 0, sizeof(event));
    // Without EPOLLET the watch is level-triggered: a socket with unread data is reported by each
    // wait until it is drained or removed. Hang-ups and errors are reported without being
    // requested.
    event.events = EPOLLIN;
    // The kernel hands this value back with the event, which is how waitSetFn knows the socket.
    event.data.fd = s;
    return vplsys::epoll_ctl(set, EPOLL_CTL_ADD, s, &event) == 0 ? VPL_OK : lastError();
}

int VPLSocket_WaitSetRemove(VPLSocket_t set, VPLSocket_t s)
{
    return vplsys::epoll_ctl(set, EPOLL_CTL_DEL, s, nullptr) == 0 ? VPL_OK : lastError();
}

namespace {

struct WaitSetWait {
    int set;
    VPLSocket_t* ready;
    int max;
    int error;
};

// Callback for VPLTime_Wait: waits once on the set, copies ready sockets to the caller's array and
// returns how many were reported.
int waitSetFn(void* ctx, VPLTime_t timeout)
{
    WaitSetWait* w = static_cast<WaitSetWait*>(ctx);
    // Rounded up: a wait cut to 0 ms would spin through the last
    // millisecond of its time-out.
    const int timeoutMs = timeoutMsOf(timeout, true);
    struct epoll_event events[8];
    // epoll_wait refuses a maximum below 1, and the local array holds 8. With max 20 one call
    // reports at most 8, and the others still ready show up in the next wait. With max 0 it asks
    // for 1, so the result can be 1 with nothing written.
    const int rc = vplsys::epoll_wait(w->set, events, std::min(std::max(w->max, 1), 8), timeoutMs);
    if (rc < 0) {
        w->error = errno;
        // A signal interrupting the wait counts as no socket ready, not as an error.
        return errno == EINTR ? 0 : -1;
    }
    for (int i = 0; i < rc && i < w->max; i++) {
        w->ready[i] = events[i].data.fd;
    }
    return rc;
}

} // namespace

int VPLSocket_WaitSetWait(VPLSocket_t set, VPLTime_t timeout, VPLSocket_t* ready, int max)
{
    // A null ready array sets max to 0, so readiness is still reported but no socket is stored.
    WaitSetWait w = {set, ready, ready != nullptr ? max : 0, 0};
    const int rc = VPLTime_Wait(timeout, waitSetFn, &w);
    if (rc < 0) {
        errno = w.error;
        return lastError();
    }
    return rc;
}

int VPLSocket_Send(VPLSocket_t s, const void* buf, int len)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    // A negative length would turn into a huge size_t in the cast below.
    if (len < 0) {
        return VPL_ERR_INVALID;
    }
    // May accept fewer than len bytes, for instance on a non-blocking stream with little buffer
    // space left; the caller sends the rest.
    ssize_t n = vplsys::send(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    return n < 0 ? lastError() : static_cast<int>(n);
}

int VPLSocket_SendNowait(VPLSocket_t s, const void* buf, int len)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (len < 0) {
        return VPL_ERR_INVALID;
    }
    // MSG_DONTWAIT applies to this call alone, so the socket's blocking mode stays as it is for
    // other users.
    ssize_t n = vplsys::send(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 ? lastError() : static_cast<int>(n);
}

int VPLSocket_SendTo(VPLSocket_t s, const void* buf, int len, const VPLNet_addr__t* addr)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (addr == nullptr || len < 0) {
        return VPL_ERR_INVALID;
    }
    struct sockaddr_in sin;
    toSockaddr(addr, &sin);
    ssize_t n = vplsys::sendto(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&sin),
                               sizeof(sin));
    return n < 0 ? lastError() : static_cast<int>(n);
}

int VPLSocket_Recv(VPLSocket_t s, void* buf, int len)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (len < 0) {
        return VPL_ERR_INVALID;
    }
    ssize_t n = vplsys::recv(s, buf, static_cast<size_t>(len), 0);
    return n < 0 ? lastError() : static_cast<int>(n);
}

int VPLSocket_RecvNowait(VPLSocket_t s, void* buf, int len)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (len < 0) {
        return VPL_ERR_INVALID;
    }
    ssize_t n = vplsys::recv(s, buf, static_cast<size_t>(len), MSG_DONTWAIT);
    return n < 0 ? lastError() : static_cast<int>(n);
}

// For datagram sockets each call takes one datagram; what does not fit in len is lost.
int VPLSocket_RecvFrom(VPLSocket_t s, void* buf, int len, VPLNet_addr__t* addr, unsigned int addrSize)
{
    if (s == VPLSOCKET_INVALID) {
        return VPL_ERR_BADF;
    }
    if (len < 0) {
        return VPL_ERR_INVALID;
    }
    struct sockaddr_in sin;
    socklen_t sinLen = sizeof(sin);
    // The kernel may supply no source address, as on a connected stream. Zeroing makes the record
    // then read as address 0 and port 0 instead of leftover stack bytes.
    memset(&sin, 0, sizeof(sin));
    ssize_t n =
        vplsys::recvfrom(s, buf, static_cast<size_t>(len), 0, reinterpret_cast<struct sockaddr*>(&sin), &sinLen);
    if (n < 0) {
        return lastError();
    }
    if (addr != nullptr && addrSize == sizeof(VPLNet_addr__t)) {
        fromSockaddr(&sin, addr);
    }
    return static_cast<int>(n);
}

namespace {

// The two queries are the system's own functions, not vplsys entries, since the call table has
// neither.
typedef int (*EndQuery)(int, struct sockaddr*, socklen_t*);

// One end of the socket (getsockname or getpeername) as an IPv4 record;
// family 0 when it has none.
VPLNet_addr__t endOf(VPLSocket_t s, EndQuery query)
{
    VPLNet_addr__t out;
    memset(&out, 0, sizeof(out));
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    socklen_t len = sizeof(sin);
    // The family check turns away sockets that are not IPv4, such as the ends made by
    // VPLSocket_CreatePair, for which the query itself succeeds.
    if (query(s, reinterpret_cast<struct sockaddr*>(&sin), &len) == 0 && sin.sin_family == AF_INET) {
        fromSockaddr(&sin, &out);
    }
    return out;
}

// Port 0 is not proof of failure: an IPv4 socket not yet bound also has port 0.
VPLNet_port_t portOf(const VPLNet_addr__t& end)
{
    return end.family == VPL_PF_INET ? end.port : 0;
}

VPLNet_addr_t addrOf(const VPLNet_addr__t& end)
{
    return end.family == VPL_PF_INET ? end.addr : VPLNET_ADDR_INVALID;
}

} // namespace

// After binding to port 0 this gives the port the kernel chose.
VPLNet_port_t VPLSocket_GetPort(VPLSocket_t s)
{
    return portOf(endOf(s, getsockname));
}

VPLNet_addr_t VPLSocket_GetAddr(VPLSocket_t s)
{
    return addrOf(endOf(s, getsockname));
}

VPLNet_port_t VPLSocket_GetPeerPort(VPLSocket_t s)
{
    return portOf(endOf(s, getpeername));
}

VPLNet_addr_t VPLSocket_GetPeerAddr(VPLSocket_t s)
{
    return addrOf(endOf(s, getpeername));
}
