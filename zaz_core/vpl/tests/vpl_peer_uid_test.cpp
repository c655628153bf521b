// The owner of a loopback client's socket, as a local server checks it
// before it reads a request: the engine's own user, another user (a child
// process that gives up root), and a socket that is not connected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "vpl_error.h"
#include "vpl_socket.h"
#include "vpl_syscall.h"

namespace vpl_peer_uid_test {
namespace {

constexpr uid_t kOtherUid = 65534;

int refuseSocket(int, int, int)
{
    errno = EMFILE;
    return -1;
}

struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(0, bind(fd, (sockaddr*)&addr, sizeof(addr)));
        EXPECT_EQ(0, listen(fd, 4));
        EXPECT_EQ(0, getsockname(fd, (sockaddr*)&addr, &len));
    }
    ~Listener() { close(fd); }
};

TEST(VPLSocketPeerUid, OwnUserIsFound)
{
    Listener l;
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(client, (sockaddr*)&l.addr, sizeof(l.addr)));
    int served = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(served, 0);
    uid_t uid = 12345;
    EXPECT_EQ(VPL_OK, VPLSocket_GetLoopbackPeerUid(served, &uid));
    EXPECT_EQ(getuid(), uid);

    // The query goes through the system-call table: a netlink socket the
    // system refuses fails it.
    ASSERT_EQ(0, VPLSyscall_Set("socket", reinterpret_cast<VPLSyscall_fn_t>(&refuseSocket)));
    const int refused = VPLSocket_GetLoopbackPeerUid(served, &uid);
    ASSERT_EQ(0, VPLSyscall_Set("socket", nullptr));
    EXPECT_EQ(VPLError_FromErrno(EMFILE), refused);

    // A listener has no other end.
    EXPECT_EQ(VPL_ERR_NOTCONN, VPLSocket_GetLoopbackPeerUid(l.fd, &uid));
    close(served);
    close(client);
}

TEST(VPLSocketPeerUid, OtherUsersClientIsTold)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    Listener l;
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) {
            _exit(2);
        }
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(c, (sockaddr*)&l.addr, sizeof(l.addr)) != 0) {
            _exit(3);
        }
        // Holds the connection until the parent ends it.
        (void)!write(ready[1], "x", 1);
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(1, read(ready[0], &b, 1)) << "the child could not connect";
    int served = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(served, 0);
    uid_t uid = 0;
    EXPECT_EQ(VPL_OK, VPLSocket_GetLoopbackPeerUid(served, &uid));
    EXPECT_EQ(kOtherUid, uid);
    close(served);
    close(ready[0]);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace
} // namespace vpl_peer_uid_test
