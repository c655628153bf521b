/*
 * Serves HTTP exchanges from memory: one class hands out a string piece by piece, the other
 * collects what is written. After StopIo, both refuse transfers with VPL_ERR_CANCELED.
 */
#include "InStringStream.h"
#include "OutStringStream.h"

#include <cstring>

#include "vpl_error.h"

InStringStream::InStringStream() : ioStopped(false), pos(0) {}

InStringStream::InStringStream(const std::string& text) : ioStopped(false), text(text), pos(0) {}

ssize_t InStringStream::Read(char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    // Read advances pos by at most what is left, so this cannot wrap. For "abc" with pos 2 and len
    // 2, n is 1, then 0 on later calls.
    size_t n = text.size() - pos;
    if (n > len) {
        n = len;
    }
    if (n > 0) {
        memcpy(buf, text.data() + pos, n);
        pos += n;
    }
    return static_cast<ssize_t>(n);
}

void InStringStream::StopIo()
{
    ioStopped = true;
}

bool InStringStream::IsIoStopped()
{
    return ioStopped;
}

OutStringStream::OutStringStream() : ioStopped(false) {}

ssize_t OutStringStream::Write(const char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (len > 0) {
        out.append(buf, len);
    }
    return static_cast<ssize_t>(len);
}

void OutStringStream::StopIo()
{
    ioStopped = true;
}

bool OutStringStream::IsIoStopped()
{
    return ioStopped;
}

std::string OutStringStream::GetOutput()
{
    return out;
}
