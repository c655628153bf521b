// Who is at the other end of a loopback TCP connection, asked of the kernel's
// socket diagnostics over netlink: the netlink socket, its query and its
// answer go through the system-call table like every other socket call.
#include "vpl_socket.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "vpl_error.h"
#include "src/vpl_syscall_internal.h"

namespace {

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) {
            vplsys::close(fd);
        }
    }
};

} // namespace

int VPLSocket_GetLoopbackPeerUid(VPLSocket_t s, uid_t* uid)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t len = sizeof(local);
    if (getsockname(s, (sockaddr*)&local, &len) != 0) {
        return VPLError_FromErrno(errno);
    }
    if (local.sin_family != AF_INET || len != sizeof(local)) {
        return VPLError_FromErrno(EAFNOSUPPORT);
    }
    len = sizeof(peer);
    if (getpeername(s, (sockaddr*)&peer, &len) != 0) {
        return VPLError_FromErrno(errno);
    }

    // The client's socket sees the connection the other way round: its
    // source is our peer and its destination is us.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = peer.sin_port;
    query.request.id.idiag_dport = local.sin_port;
    query.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    FdCloser diag{vplsys::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd < 0) {
        return VPLError_FromErrno(errno);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (vplsys::sendto(diag.fd, &query, sizeof(query), 0, (sockaddr*)&kernel, sizeof(kernel)) !=
        (ssize_t)sizeof(query)) {
        return VPLError_FromErrno(errno != 0 ? errno : EIO);
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got = vplsys::recv(diag.fd, buffer, sizeof(buffer), 0);
    if (got < 0) {
        return VPLError_FromErrno(errno);
    }
    for (auto* h = (nlmsghdr*)buffer; NLMSG_OK(h, (size_t)got); h = NLMSG_NEXT(h, got)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* e = (const nlmsgerr*)NLMSG_DATA(h);
            return VPLError_FromErrno(h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error != 0 ? -e->error
                                                                                                       : EIO);
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        const auto* m = (const inet_diag_msg*)NLMSG_DATA(h);
        // The kernel answers for exactly the socket asked; check anyway.
        if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == local.sin_port &&
            m->id.idiag_src[0] == peer.sin_addr.s_addr && m->id.idiag_dst[0] == local.sin_addr.s_addr) {
            *uid = m->idiag_uid;
            return VPL_OK;
        }
    }
    return VPL_ERR_NOENT;
}
