#include "SocketStream.h"

#include <climits>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <cerrno>
#include <cstring>

#include "log.h"
#include "vpl_error.h"
#include "vpl_syscall.h"
#include "vpl_time.h"

namespace {
// Enough for a typical request header in one receive.
constexpr size_t kReadBufSize = 16 * 1024;

int ClampLen(size_t len)
{
    return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
}
} // namespace

SocketStream::SocketStream(VPLSocket_t socket)
    : ioStopped(false), socket(socket), readPos(0), readEnd(0), receiveTimeout(VPLTIME_INVALID)
{
}

void SocketStream::SetReceiveTimeout(VPLTime_t timeout)
{
    if (timeout == receiveTimeout) {
        return;
    }
    struct timeval tv = {0, 0}; // zero: no limit
    if (timeout != VPLTIME_INVALID) {
        tv.tv_sec = static_cast<time_t>(timeout / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(timeout % 1000000);
        if (tv.tv_sec == 0 && tv.tv_usec == 0) {
            tv.tv_usec = 1;
        }
    }
    if (VPLSocket_SetSockOpt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == VPL_OK) {
        receiveTimeout = timeout;
    }
}

SocketStream::~SocketStream() = default;

bool SocketStream::PeerHungUp()
{
    if (ioStopped) {
        return true;
    }
    if (readPos < readEnd) {
        return false;
    }
    struct pollfd p = {socket, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) < 0) {
        return false;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) {
        return true;
    }
    if ((p.revents & POLLIN) == 0) {
        return false;
    }
    char byte;
    return recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int SocketStream::fill(VPLTime_t deadline, bool betweenMessages)
{
    if (readBuf.empty()) {
        readBuf.resize(kReadBufSize);
    }
    // A read with a deadline waits for the bytes on the platform's clock, so
    // the deadline holds to the microsecond whatever the receive timeout; a
    // read without one is bounded by the receive timeout alone.
    // The lines of a connection that ends or falls silent are at debug
    // level: any local program can open connections by the thousand, and
    // what the request in progress lost is logged by its reader.
    // Bytes that are already there are taken without a poll first: the poll
    // is paid only by a read that would wait, which most reads of a busy
    // connection are not.
    int rv = VPL_ERR_AGAIN;
    if (deadline != VPLTIME_INVALID) {
        VPLTime__t now = VPLTime_GetMonotonicTime();
        int ready = 0;
        if (now < deadline) {
            rv = VPLSocket_RecvNowait(socket, readBuf.data(), static_cast<int>(readBuf.size()));
            if (rv == VPL_ERR_AGAIN) {
                VPLSocket_poll__t p = {socket, VPLSOCKET_POLL_RDNORM, 0};
                ready = VPLSocket_Poll(&p, 1, deadline - now);
            } else {
                ready = 1;
            }
        }
        if (ready == 0) {
            LOG_DEBUG("SocketStream[%p]: Nothing received from socket[%i] in time", static_cast<void*>(this), socket);
            ioStopped = true;
            return VPL_ERR_TIMEOUT;
        }
        // A failed poll leaves the receive below to report the socket's error.
    }
    if (rv == VPL_ERR_AGAIN) {
        rv = VPLSocket_Recv(socket, readBuf.data(), static_cast<int>(readBuf.size()));
    }
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (rv == VPL_ERR_AGAIN && receiveTimeout != VPLTIME_INVALID) {
        LOG_DEBUG("SocketStream[%p]: Nothing received from socket[%i] in time", static_cast<void*>(this), socket);
        ioStopped = true;
        return VPL_ERR_TIMEOUT;
    }
    if (rv == VPL_ERR_CONNRESET && betweenMessages) {
        LOG_DEBUG("SocketStream[%p]: Socket[%i] reset by the peer between messages", static_cast<void*>(this), socket);
        ioStopped = true;
        return rv;
    }
    if (rv < 0) {
        LOG_ERROR("SocketStream[%p]: Failed to read from socket[%i]: err %d", static_cast<void*>(this), socket, rv);
        ioStopped = true;
        return rv;
    }
    if (rv == 0) {
        LOG_DEBUG("SocketStream[%p]: No bytes received from socket[%i]", static_cast<void*>(this), socket);
        ioStopped = true;
        return 0;
    }
    readPos = 0;
    readEnd = static_cast<size_t>(rv);
    return rv;
}

ssize_t SocketStream::Peek(const char** data, VPLTime_t deadline, bool betweenMessages)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (readPos >= readEnd) {
        int rv = fill(deadline, betweenMessages);
        if (rv <= 0) {
            return rv;
        }
    }
    *data = readBuf.data() + readPos;
    return static_cast<ssize_t>(readEnd - readPos);
}

void SocketStream::Consume(size_t n)
{
    readPos += n < readEnd - readPos ? n : readEnd - readPos;
}

ssize_t SocketStream::Read(char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (len == 0) {
        return 0;
    }
    if (readPos >= readEnd && len >= kReadBufSize) {
        // Large reads go straight into the caller's buffer.
        int rv = VPLSocket_Recv(socket, buf, ClampLen(len));
        if (ioStopped) {
            return VPL_ERR_CANCELED;
        }
        if (rv < 0) {
            LOG_ERROR("SocketStream[%p]: Failed to read from socket[%i]: err %d", static_cast<void*>(this), socket, rv);
            ioStopped = true;
        } else if (rv == 0) {
            LOG_DEBUG("SocketStream[%p]: No bytes received from socket[%i]", static_cast<void*>(this), socket);
            ioStopped = true;
        }
        return rv;
    }
    const char* data = nullptr;
    ssize_t avail = Peek(&data);
    if (avail <= 0) {
        return avail;
    }
    size_t n = static_cast<size_t>(avail) < len ? static_cast<size_t>(avail) : len;
    memcpy(buf, data, n);
    readPos += n;
    return static_cast<ssize_t>(n);
}

ssize_t SocketStream::Write(const char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    int rv = VPLSocket_Send(socket, buf, ClampLen(len));
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (rv <= 0 && len > 0) {
        return sendFailed(rv);
    }
    if (static_cast<size_t>(rv) < len) {
        LOG_WARN("SocketStream[%p]: Partial write: %d/%lu", static_cast<void*>(this), rv,
                 static_cast<unsigned long>(len));
    }
    return rv;
}

ssize_t SocketStream::sendFailed(int rv)
{
    LOG_ERROR("SocketStream[%p]: Failed to send to socket[%i]: err %d", static_cast<void*>(this), socket, rv);
    ioStopped = true;
    // A peer that is gone is a failure, not zero bytes of progress.
    return rv < 0 ? rv : VPL_ERR_IO;
}

bool SocketStream::CanWriteFile()
{
    // The kernel reads the file and sends it itself, past the platform
    // layer's table of calls: where a replacement of its file reads or sends
    // is installed (a test failing or shortening them), the bytes go through
    // the table instead.
    // The system's own entries never change: looked up once.
    static const VPLSyscall_fn_t systemPread = VPLSyscall_GetSystem("pread");
    static const VPLSyscall_fn_t systemSend = VPLSyscall_GetSystem("send");
    return VPLSyscall_Get("pread") == systemPread && VPLSyscall_Get("send") == systemSend;
}

ssize_t SocketStream::WriteFile(const std::string* header, int fd, uint64_t offset, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    // The header waits for the file's first bytes (MSG_MORE), so that the
    // two leave together although the socket sends without delay.
    size_t done = 0;
    while (header != nullptr && done < header->size()) {
        ssize_t n = send(socket, header->data() + done, header->size() - done, MSG_NOSIGNAL | MSG_MORE);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (ioStopped) {
            return VPL_ERR_CANCELED;
        }
        if (n <= 0) {
            return sendFailed(n < 0 ? VPLError_FromErrno(errno) : 0);
        }
        done += static_cast<size_t>(n);
    }
    // One call of the kernel moves at most about 2 GiB; the caller goes on
    // from the count.
    off_t at = static_cast<off_t>(offset);
    const size_t want = len < (static_cast<size_t>(1) << 30) ? len : (static_cast<size_t>(1) << 30);
    ssize_t n;
    do {
        n = sendfile(socket, fd, &at, want);
    } while (n < 0 && errno == EINTR && !ioStopped);
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        return VPL_ERR_OPNOTSUPP;
    }
    if (n < 0) {
        return sendFailed(VPLError_FromErrno(errno));
    }
    return n;
}

void SocketStream::StopIo()
{
    ioStopped = true;
}

bool SocketStream::IsIoStopped()
{
    return ioStopped;
}
