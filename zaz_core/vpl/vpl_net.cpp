/*
 * Answers IPv4 questions by asking the system afresh on each call: the interface list, the
 * kernel's route table or the resolver. Addresses stay in network byte order throughout, which is
 * why the loopback constant goes through htonl before it is compared. The look-ups report failure
 * as VPLNET_ADDR_INVALID, and the lists the system allocates are freed before the result is
 * returned.
 */
#include "vpl_net.h"

#include "src/vpl_syscall_internal.h"
#include "vpl_connect_to.h"
#include "vpl_time.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vpl_net_internal {

// The gateway of the first default route in the text of /proc/net/route.
// The kernel prints addresses as the hexadecimal of the 32-bit word as it
// lies in memory, so the parsed number is already in network byte order.
VPLNet_addr_t GatewayFromRouteTable(const char* text)
{
    if (text == nullptr) {
        return VPLNET_ADDR_INVALID;
    }
    const char* line = strchr(text, '\n'); // skip the heading
    while (line != nullptr && *line != '\0') {
        ++line;
        // 63 characters plus the terminator, matching the %63s limit below.
        char iface[64];
        unsigned int dest = 0;
        unsigned int gateway = 0;
        unsigned int flags = 0;
        // All four fields must parse, so a short line or the empty end of the text is passed over.
        if (sscanf(line, "%63s %x %x %x", iface, &dest, &gateway, &flags) == 4) {
            // Destination 00000000 with flags 0003 qualifies. On a little-endian machine its
            // gateway 0101A8C0 then lies in memory as C0 A8 01 01, which is 192.168.1.1.
            if ((flags & RTF_GATEWAY) != 0 && dest == 0) {
                return gateway;
            }
        }
        line = strchr(line, '\n');
    }
    return VPLNET_ADDR_INVALID;
}

} // namespace vpl_net_internal

VPLNet_addr_t VPLNet_GetLocalAddr(void)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return VPLNET_ADDR_INVALID;
    }
    const VPLNet_addr_t loopback = htonl(INADDR_LOOPBACK);
    VPLNet_addr_t result = 0;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0 || ifa->ifa_addr == nullptr ||
            ifa->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const VPLNet_addr_t a = reinterpret_cast<struct sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
        result = a;
        if (a != 0 && a != loopback) {
            break;
        }
    }
    freeifaddrs(list);
    return result;
}

VPLNet_addr_t VPLNet_GetDefaultGateway(void)
{
    int fd = vplsys::open("/proc/net/route", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return VPLNET_ADDR_INVALID;
    }
    std::string text;
    char chunk[4096];
    ssize_t n;
    // The table may arrive in several pieces. An interrupted read is tried again; any other error
    // ends the loop, and what was read so far is parsed.
    while ((n = vplsys::read(fd, chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(chunk, (size_t)n);
        }
    }
    vplsys::close(fd);
    return vpl_net_internal::GatewayFromRouteTable(text.c_str());
}

VPLNet_addr_t VPLNet_ResolveAddr(const char* host)
{
    // The check comes before getaddrinfo, so a refused name causes no query.
    if (host == nullptr || !VPLNet_MayLookUp(host)) {
        return VPLNET_ADDR_INVALID;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
        return VPLNET_ADDR_INVALID;
    }
    const VPLNet_addr_t loopback = htonl(INADDR_LOOPBACK);
    std::vector<VPLNet_addr_t> candidates;
    VPLNet_addr_t last = VPLNET_ADDR_INVALID;
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) {
            continue;
        }
        const VPLNet_addr_t a = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        last = a;
        // With no socket type in the hints, the resolver can list one address several times; each
        // is kept once.
        if (a != loopback && std::find(candidates.begin(), candidates.end(), a) == candidates.end()) {
            candidates.push_back(a);
        }
    }
    freeaddrinfo(res);
    if (candidates.empty()) {
        return last;
    }
    // Spread load over a name's addresses; not a secret, so rand() will do.
    const uint64_t pick = static_cast<uint64_t>(rand()) ^ (VPLTime_GetMonotonicTime() >> 7);
    // The unsigned type keeps the index in range: a pick of 10 among 3 candidates gives index 1.
    return candidates[pick % candidates.size()];
}

const char* VPLNet_Ntop(const VPLNet_addr_t* addr, char* buf, size_t size)
{
    if (addr == nullptr || buf == nullptr || size == 0) {
        return nullptr;
    }
    struct in_addr in;
    in.s_addr = *addr;
    if (inet_ntop(AF_INET, &in, buf, static_cast<socklen_t>(size)) == nullptr) {
        memset(buf, 0, size);
        return nullptr;
    }
    return buf;
}
