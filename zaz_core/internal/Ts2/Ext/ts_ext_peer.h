// Who is at the other end of a loopback TCP connection: the extension server
// serves only clients of the engine's own user.
#pragma once

#include <sys/types.h>

// The owner uid of the client's socket at the other end of the accepted
// IPv4 loopback connection fd, asked of the kernel's socket diagnostics.
// 0, or a negative errno (-ENOTCONN, -EAFNOSUPPORT for a non-IPv4 socket,
// -ENOENT when the kernel knows no such socket, or a netlink failure).
int TSExt_LoopbackPeerUid(int fd, uid_t& uid);
