// Feeds arbitrary bytes to a link's reader as a peer would send them: the
// first byte picks the negotiated modes, the rest arrive on a socket that
// then closes. The reader takes frames as the end point's service thread
// does until one fails; it must end without reading outside what it was
// given or allocating on a length it did not check.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "InterruptibleSocket.h"
#include "LinkProtocol.h"
#include "zaz_fuzz.h"

namespace {

const std::string kEncKey("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16);
const std::string kSignKey("\x20\x21\x22\x23\x24\x25\x26\x27\x28\x29\x2A\x2B\x2C\x2D\x2E\x2F\x30\x31\x32\x33", 20);
const VPLTime_t kWait = 1000000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Whole input in the socket's buffer before the reader starts.
    if (size < 1 || size > 100000) {
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return 0;
    }
    int buf = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    size_t sent = 1;
    while (sent < size) {
        ssize_t n = send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += (size_t)n;
    }
    close(fds[0]);
    const uint8_t signMode = data[0] % 3;
    const uint8_t encMode = (data[0] >> 2) % 2;
    InterruptibleSocket_SigByCmdSocket socket(fds[1]);
    for (;;) {
        uint16_t protocol = 0;
        if (Ts2::Link::RecvProtocol(socket, protocol, kWait) != 0) {
            break;
        }
        int rv;
        if (protocol == Ts2::Link::LINK_PROTOCOL_TS) {
            std::unique_ptr<Ts2::Packet> packet;
            rv = Ts2::Link::RecvTsPacket(socket, packet, kWait, signMode, encMode, kSignKey, kEncKey, 16384);
            ZazFuzz_Require((rv == 0) == (packet != nullptr));
        } else if (protocol == Ts2::Link::LINK_PROTOCOL_LCP) {
            uint8_t code = 0;
            uint8_t id = 0;
            std::string body;
            rv = Ts2::Link::RecvLcpPacket(socket, code, id, body, kWait);
            ZazFuzz_Require(body.size() <= 0xFFFF - 4);
        } else {
            break;
        }
        if (rv != 0) {
            break;
        }
    }
    return 0;
}
