#include "SocketStream.h"

#include <climits>
#include <cstring>

#include "log.h"
#include "vpl_error.h"

namespace {
// Enough for a typical request header in one receive.
constexpr size_t kReadBufSize = 16 * 1024;

int ClampLen(size_t len)
{
    return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
}
} // namespace

SocketStream::SocketStream(VPLSocket_t socket) : ioStopped(false), socket(socket), readPos(0), readEnd(0) {}

SocketStream::~SocketStream() = default;

ssize_t SocketStream::Read(char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (len == 0) {
        return 0;
    }
    if (readPos < readEnd) {
        size_t n = readEnd - readPos;
        if (n > len) {
            n = len;
        }
        memcpy(buf, readBuf.data() + readPos, n);
        readPos += n;
        return static_cast<ssize_t>(n);
    }
    // Large reads go straight into the caller's buffer; small ones fill ours.
    bool direct = len >= kReadBufSize;
    if (!direct && readBuf.empty()) {
        readBuf.resize(kReadBufSize);
    }
    int rv = direct ? VPLSocket_Recv(socket, buf, ClampLen(len))
                    : VPLSocket_Recv(socket, readBuf.data(), static_cast<int>(readBuf.size()));
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (rv < 0) {
        LOG_ERROR("SocketStream[%p]: Failed to read from socket[%i]: err %d", static_cast<void*>(this), socket, rv);
        ioStopped = true;
        return rv;
    }
    if (rv == 0) {
        LOG_INFO("SocketStream[%p]: No bytes received from socket[%i]", static_cast<void*>(this), socket);
        ioStopped = true;
        return 0;
    }
    if (direct) {
        return rv;
    }
    readPos = 0;
    readEnd = static_cast<size_t>(rv);
    size_t n = readEnd < len ? readEnd : len;
    memcpy(buf, readBuf.data(), n);
    readPos = n;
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
        LOG_ERROR("SocketStream[%p]: Failed to send to socket[%i]: err %d", static_cast<void*>(this), socket, rv);
        ioStopped = true;
        // A peer that is gone is a failure, not zero bytes of progress.
        return rv < 0 ? rv : VPL_ERR_IO;
    }
    if (static_cast<size_t>(rv) < len) {
        LOG_WARN("SocketStream[%p]: Partial write: %d/%lu", static_cast<void*>(this), rv,
                 static_cast<unsigned long>(len));
    }
    return rv;
}

void SocketStream::StopIo()
{
    ioStopped = true;
}

bool SocketStream::IsIoStopped()
{
    return ioStopped;
}
