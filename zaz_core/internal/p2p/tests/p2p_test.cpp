// Hole punching on loopback: the remote device is played by plain sockets of
// the test, and every wait of the worker runs on the manual clock.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "faults.h"
#include "manual_clock.h"
#include "p2p.h"
#include "vpl_error.h"
#include "vpl_syscall.h"
#include "vpl_th.h"

namespace {

constexpr VPLTime__t kFirstEventWait = 60000000;

struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int result = 1;
    int socket = -1;
    std::thread::id thread;
};

void OnDone(int result, VPLSocket_t socket, void* opaque)
{
    auto* o = static_cast<Outcome*>(opaque);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->thread = std::this_thread::get_id();
    o->calls++;
    o->result = result;
    o->socket = socket;
    o->changed.notify_all();
}

// True once the callback came; a worker that never calls back fails the test
// instead of hanging it.
bool AwaitDone(Outcome& o)
{
    std::unique_lock<std::mutex> lock(o.mutex);
    return o.changed.wait_for(lock, std::chrono::seconds(30), [&] { return o.calls > 0; });
}

// Repeats `step` until the callback came: a stop or a clock step that
// reaches the worker before its wait for the first event does nothing.
bool DriveUntilDone(Outcome& o, const std::function<void()>& step)
{
    for (int i = 0; i < 600; i++) {
        step();
        std::unique_lock<std::mutex> lock(o.mutex);
        if (o.changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return o.calls > 0; })) {
            return true;
        }
    }
    return false;
}

int OpenFds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) {
        n++;
    }
    closedir(d);
    return n;
}

sockaddr_in Loopback(uint16_t port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = port;
    return a;
}

uint16_t LocalPort(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    return a.sin_port;
}

int Listener(int backlog)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback();
    if (bind(l, (sockaddr*)&a, sizeof(a)) != 0 || listen(l, backlog) != 0) {
        close(l);
        return -1;
    }
    return l;
}

// The connection to the rendezvous proxy that the worker starts from.
int ProxyConnection(int proxyListener, bool reuse)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    if (reuse) {
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    }
    // A port of its own on every address: one that connect picks may be
    // shared with other connections, which would refuse the worker's bind.
    sockaddr_in local = Loopback();
    local.sin_addr.s_addr = htonl(INADDR_ANY); // a port free on every address, as the worker binds
    bind(s, (sockaddr*)&local, sizeof(local));
    sockaddr_in a = Loopback(LocalPort(proxyListener));
    connect(s, (sockaddr*)&a, sizeof(a));
    return s;
}

VPLNet_addr__t Remote(uint16_t port)
{
    return VPLNet_addr__t{VPL_PF_INET, htonl(INADDR_LOOPBACK), port};
}

// A remote device whose address translator drops our connect: a listener
// whose queue is full, so the connect stays in progress.
struct SilentRemote {
    int listener = Listener(0);
    std::vector<int> fillers;
    SilentRemote()
    {
        sockaddr_in a = Loopback(LocalPort(listener));
        for (int i = 0; i < 3; i++) {
            int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, (sockaddr*)&a, sizeof(a));
            fillers.push_back(f);
        }
        usleep(20 * 1000); // the fillers' handshakes settle into the queue
    }
    ~SilentRemote()
    {
        for (int f : fillers) {
            close(f);
        }
        close(listener);
    }
    uint16_t Port() { return LocalPort(listener); }
};

// Connects to the attempt's listening socket, as a remote device whose
// translator let its own connect through; the attempt accepts it.
int DialIn(int proxySocket)
{
    int dialer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(LocalPort(proxySocket));
    if (connect(dialer, (sockaddr*)&a, sizeof(a)) != 0) {
        close(dialer);
        return -1;
    }
    return dialer;
}

// True once every worker has ended its attempt: it waits for the next one
// (counted as idle) or has gone.
bool AwaitWorkersIdle()
{
    for (int i = 0; i < 30000; i++) {
        if (VPLThread_CountAtWork() == 0) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

void AwaitWorkerWaiting(zaz::faults::ManualClock& clock, size_t waits = 1)
{
    while (clock.Waits() < waits) {
        usleep(1000);
    }
}

class P2p : public ::testing::Test {
protected:
    void SetUp() override
    {
        proxy_ = Listener(8);
        ASSERT_GE(proxy_, 0);
    }
    void TearDown() override { close(proxy_); }

    int proxy_ = -1;
};

enum class RemoteKind { Answers, Silent, Resets };
enum class Action { None, DialIn, Stop, Expire, CloseRemote };

struct Case {
    const char* name;
    bool reuse;
    RemoteKind remote;
    Action action;
    int expected;
};

// One attempt per row: the callback comes once, with a connected socket that
// carries bytes from the remote side, or with the row's error and socket -1;
// every other socket of the worker is closed by then.
TEST_F(P2p, OneAttemptEndsWithOneCallback)
{
    const Case cases[] = {
        {"the remote answers our connect", true, RemoteKind::Answers, Action::None, 0},
        {"the remote connects to us", true, RemoteKind::Silent, Action::DialIn, 0},
        {"the proxy socket lacks address reuse", false, RemoteKind::Answers, Action::None, VPL_ERR_INVALID},
        {"the remote resets our connect", true, RemoteKind::Resets, Action::None, VPL_ERR_CONNREFUSED},
        {"stopped while waiting", true, RemoteKind::Silent, Action::Stop, VPL_ERR_FAIL},
        {"no event before the wait ends", true, RemoteKind::Silent, Action::Expire, VPL_ERR_TIMEOUT},
        // The connect is under way when the remote's port closes: the SYN
        // said again is refused, and the attempt fails rather than counting
        // the failed socket as connected.
        {"the remote refuses once our connect is under way", true, RemoteKind::Silent, Action::CloseRemote,
         VPL_ERR_CONNREFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::faults::ManualClock clock;
        int proxySocket = ProxyConnection(proxy_, c.reuse);
        int remote = -1;
        std::unique_ptr<SilentRemote> silent;
        uint16_t remotePort = 0;
        switch (c.remote) {
        case RemoteKind::Answers:
            remote = Listener(1);
            remotePort = LocalPort(remote);
            break;
        case RemoteKind::Silent:
            silent = std::make_unique<SilentRemote>();
            remotePort = silent->Port();
            break;
        case RemoteKind::Resets: {
            remote = socket(AF_INET, SOCK_STREAM, 0); // bound, never listening
            sockaddr_in a = Loopback();
            bind(remote, (sockaddr*)&a, sizeof(a));
            remotePort = LocalPort(remote);
            break;
        }
        }
        int fdsBefore = OpenFds();
        Outcome outcome;
        uint32_t handle = 0;
        VPLNet_addr__t target = Remote(remotePort);
        ASSERT_EQ(0, p2p_connect(&handle, proxySocket, &target, sizeof(target), &outcome, OnDone));
        EXPECT_NE(0u, handle);

        int dialer = -1;
        switch (c.action) {
        case Action::None:
            break;
        case Action::DialIn: {
            AwaitWorkerWaiting(clock);
            dialer = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = Loopback(LocalPort(proxySocket));
            ASSERT_EQ(0, connect(dialer, (sockaddr*)&a, sizeof(a)));
            break;
        }
        case Action::Stop:
            ASSERT_TRUE(DriveUntilDone(outcome, [handle] { p2p_stop(handle); }));
            break;
        case Action::Expire:
            ASSERT_TRUE(DriveUntilDone(outcome, [&clock] { clock.Advance(kFirstEventWait); }));
            break;
        case Action::CloseRemote:
            AwaitWorkerWaiting(clock);
            fdsBefore -= 1 + (int)silent->fillers.size(); // the remote's own, closed here
            silent.reset();
            break;
        }
        ASSERT_TRUE(AwaitDone(outcome));
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(c.expected, outcome.result);
        if (c.expected != 0) {
            EXPECT_EQ(-1, outcome.socket);
            EXPECT_EQ(fdsBefore, OpenFds());
        } else {
            ASSERT_GE(outcome.socket, 0);
            EXPECT_EQ(fdsBefore + 1 + (dialer >= 0 ? 1 : 0), OpenFds()); // the result alone
            int peer = dialer;
            if (peer < 0) {
                peer = accept(remote, nullptr, nullptr);
            }
            ASSERT_GE(peer, 0);
            ASSERT_EQ(1, send(peer, "p", 1, 0));
            pollfd p{outcome.socket, POLLIN, 0};
            ASSERT_EQ(1, poll(&p, 1, 60000));
            char byte = 0;
            EXPECT_EQ(1, recv(outcome.socket, &byte, 1, 0));
            EXPECT_EQ('p', byte);
            close(peer);
            close(outcome.socket);
        }
        if (remote >= 0 && remote != dialer) {
            close(remote);
        }
        close(proxySocket);
        // A stop after the end finds nothing to do.
        p2p_stop(handle);
    }
}

// Handles are never 0 and never shared by two live workers.
TEST_F(P2p, LiveHandlesAreDistinct)
{
    zaz::faults::ManualClock clock;
    SilentRemote silent;
    VPLNet_addr__t target = Remote(silent.Port());
    constexpr int kWorkers = 4;
    Outcome outcomes[kWorkers];
    int proxySockets[kWorkers];
    uint32_t handles[kWorkers] = {};
    for (int i = 0; i < kWorkers; i++) {
        proxySockets[i] = ProxyConnection(proxy_, true);
        ASSERT_EQ(0, p2p_connect(&handles[i], proxySockets[i], &target, sizeof(target), &outcomes[i], OnDone));
        EXPECT_NE(0u, handles[i]);
    }
    EXPECT_EQ(size_t(kWorkers), std::set<uint32_t>(handles, handles + kWorkers).size());
    for (int i = 0; i < kWorkers; i++) {
        uint32_t h = handles[i];
        ASSERT_TRUE(DriveUntilDone(outcomes[i], [h] { p2p_stop(h); }));
    }
    for (int i = 0; i < kWorkers; i++) {
        EXPECT_EQ(VPL_ERR_FAIL, outcomes[i].result);
        close(proxySockets[i]);
    }
}

// An attempt settled before it has to wait (its connect formed or was
// refused at once, or the proxy socket is unfit) needs no thread: it calls
// back on the caller's thread before p2p_connect returns, even when the
// system would refuse a thread.
TEST_F(P2p, AnAttemptSettledWithoutAWaitCallsBackBeforeItReturns)
{
    const struct Row {
        const char* name;
        bool reuse;
        bool listening;
        int expected;
    } rows[] = {
        {"the remote answers at once", true, true, 0},
        {"the remote refuses at once", true, false, VPL_ERR_CONNREFUSED},
        {"the proxy socket lacks address reuse", false, true, VPL_ERR_INVALID},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int remote = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback();
        ASSERT_EQ(0, bind(remote, (sockaddr*)&a, sizeof(a)));
        if (row.listening) {
            ASSERT_EQ(0, listen(remote, 4));
        }
        VPLNet_addr__t target = Remote(LocalPort(remote));
        int proxySocket = ProxyConnection(proxy_, row.reuse);
        const int fdsBefore = OpenFds();
        Outcome outcome;
        {
            zaz::faults::Faults faults;
            faults.FailNth("pthread_create", 1, EAGAIN);
            uint32_t handle = 0;
            ASSERT_EQ(0, p2p_connect(&handle, proxySocket, &target, sizeof(target), &outcome, OnDone));
            EXPECT_NE(0u, handle);
            EXPECT_EQ(0, faults.Calls("pthread_create"));
            std::lock_guard<std::mutex> lock(outcome.mutex);
            ASSERT_EQ(1, outcome.calls);
            EXPECT_EQ(std::this_thread::get_id(), outcome.thread);
        }
        EXPECT_EQ(row.expected, outcome.result);
        if (row.expected == 0) {
            ASSERT_GE(outcome.socket, 0);
            EXPECT_EQ(fdsBefore + 1, OpenFds());
            close(outcome.socket);
            close(accept(remote, nullptr, nullptr));
        } else {
            EXPECT_EQ(-1, outcome.socket);
            EXPECT_EQ(fdsBefore, OpenFds());
        }
        close(proxySocket);
        close(remote);
    }
}

// Attempts that wait, one after another, share one thread: the worker an
// attempt ended on waits, counted as idle, and runs the next one, even when
// the system would refuse a new thread.
TEST_F(P2p, TheNextAttemptRunsOnTheWorkerOfTheLast)
{
    zaz::faults::ManualClock clock;
    SilentRemote silent;
    VPLNet_addr__t target = Remote(silent.Port());
    ASSERT_TRUE(AwaitWorkersIdle());
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        int proxySocket = ProxyConnection(proxy_, true);
        const int fdsBefore = OpenFds();
        Outcome outcome;
        int dialer = -1;
        {
            zaz::faults::Faults faults;
            if (i > 0) {
                faults.FailNth("pthread_create", 1, EAGAIN);
            }
            uint32_t handle = 0;
            ASSERT_EQ(0, p2p_connect(&handle, proxySocket, &target, sizeof(target), &outcome, OnDone));
            dialer = DialIn(proxySocket);
            ASSERT_GE(dialer, 0);
            ASSERT_TRUE(AwaitDone(outcome));
            if (i > 0) {
                EXPECT_EQ(0, faults.Calls("pthread_create")) << "a thread started for attempt " << i;
            }
        }
        EXPECT_EQ(0, outcome.result);
        EXPECT_NE(std::this_thread::get_id(), outcome.thread);
        ASSERT_GE(outcome.socket, 0);
        EXPECT_EQ(fdsBefore + 2, OpenFds()); // the result and our dialer
        close(outcome.socket);
        close(dialer);
        close(proxySocket);
        ASSERT_TRUE(AwaitWorkersIdle());
    }
}

// While the kept worker is busy an attempt needs a thread of its own: one
// the system refuses is p2p_connect's error, with handle 0 and no callback,
// and the busy attempt still ends with its stop.
TEST_F(P2p, AnAttemptWhoseThreadIsRefusedFailsAtOnce)
{
    zaz::faults::ManualClock clock;
    SilentRemote silent;
    VPLNet_addr__t target = Remote(silent.Port());
    ASSERT_TRUE(AwaitWorkersIdle());
    int busySocket = ProxyConnection(proxy_, true);
    int refusedSocket = ProxyConnection(proxy_, true);
    const int fdsBefore = OpenFds();
    Outcome busy;
    uint32_t busyHandle = 0;
    ASSERT_EQ(0, p2p_connect(&busyHandle, busySocket, &target, sizeof(target), &busy, OnDone));
    Outcome refused;
    uint32_t refusedHandle = 7;
    {
        zaz::faults::Faults faults;
        faults.FailNth("pthread_create", 1, EAGAIN);
        EXPECT_EQ(VPLError_FromErrno(EAGAIN),
                  p2p_connect(&refusedHandle, refusedSocket, &target, sizeof(target), &refused, OnDone));
        EXPECT_EQ(1, faults.Calls("pthread_create"));
    }
    EXPECT_EQ(0u, refusedHandle);
    ASSERT_TRUE(DriveUntilDone(busy, [busyHandle] { p2p_stop(busyHandle); }));
    EXPECT_EQ(VPL_ERR_FAIL, busy.result);
    ASSERT_TRUE(AwaitWorkersIdle());
    EXPECT_EQ(0, refused.calls);
    EXPECT_EQ(fdsBefore, OpenFds());
    close(busySocket);
    close(refusedSocket);
}

// A child forked while a worker waits for the next attempt has no such
// thread: its attempt that waits runs on one of its own.
TEST_F(P2p, AForkedChildsAttemptRunsOnAThreadOfItsOwn)
{
    SilentRemote silent;
    VPLNet_addr__t target = Remote(silent.Port());
    auto attempt = [&] {
        int proxySocket = ProxyConnection(proxy_, true);
        Outcome outcome;
        uint32_t handle = 0;
        bool connected = p2p_connect(&handle, proxySocket, &target, sizeof(target), &outcome, OnDone) == 0;
        int dialer = connected ? DialIn(proxySocket) : -1;
        connected = connected && dialer >= 0 && AwaitDone(outcome) && outcome.result == 0;
        if (outcome.socket >= 0) {
            close(outcome.socket);
        }
        if (dialer >= 0) {
            close(dialer);
        }
        close(proxySocket);
        return connected;
    };
    ASSERT_TRUE(attempt());
    ASSERT_TRUE(AwaitWorkersIdle());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A point the worker's thread reaches and then waits at until the test lets
// it go on; later passes go straight through.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;

    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool AwaitReached()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return reached; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

Gate* g_hold = nullptr;    // the first socket (or pair) the worker makes
Gate* g_waiting = nullptr; // reached at the worker's wait for its first event

int HeldSocket(int domain, int type, int protocol)
{
    g_hold->Pass();
    return socket(domain, type, protocol);
}

int HeldSocketpair(int domain, int type, int protocol, int* fds)
{
    g_hold->Pass();
    return socketpair(domain, type, protocol, fds);
}

// The worker's only poll over three sockets is its wait for the first event,
// which begins once p2p_stop can reach it.
int SeenPoll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    if (count == 3) {
        std::lock_guard<std::mutex> lock(g_waiting->mutex);
        g_waiting->reached = true;
        g_waiting->changed.notify_all();
    }
    return poll(fds, count, timeoutMs);
}

// A stop that comes before the attempt waits (before its first socket, or
// while its command pair is made) does nothing; once it waits, one stop ends
// the attempt at once, with every socket of the worker closed.
TEST_F(P2p, StopBeforeTheWaitDoesNothingAndOneStopDuringItEndsTheAttempt)
{
    const struct Row {
        const char* heldAt;
        VPLSyscall_fn_t hook;
    } rows[] = {
        {"socket", reinterpret_cast<VPLSyscall_fn_t>(&HeldSocket)},
        {"socketpair", reinterpret_cast<VPLSyscall_fn_t>(&HeldSocketpair)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heldAt);
        zaz::faults::ManualClock clock;
        SilentRemote silent;
        int proxySocket = ProxyConnection(proxy_, true);
        const int fdsBefore = OpenFds();
        Gate hold;
        Gate waiting;
        g_hold = &hold;
        g_waiting = &waiting;
        // Whatever happens, the system's calls come back and the worker goes on.
        struct Unhook {
            const char* call;
            Gate& hold;
            ~Unhook()
            {
                VPLSyscall_Set(call, nullptr);
                VPLSyscall_Set("poll", nullptr);
                hold.Release();
            }
        } unhook{row.heldAt, hold};
        ASSERT_EQ(0, VPLSyscall_Set(row.heldAt, row.hook));
        ASSERT_EQ(0, VPLSyscall_Set("poll", reinterpret_cast<VPLSyscall_fn_t>(&SeenPoll)));
        Outcome outcome;
        uint32_t handle = 0;
        VPLNet_addr__t target = Remote(silent.Port());
        // The attempt's sockets are made by p2p_connect's caller.
        int connected = 1;
        std::thread caller(
            [&] { connected = p2p_connect(&handle, proxySocket, &target, sizeof(target), &outcome, OnDone); });
        struct Join {
            std::thread& t;
            Gate& hold;
            ~Join()
            {
                hold.Release();
                if (t.joinable()) {
                    t.join();
                }
            }
        } join{caller, hold};
        ASSERT_TRUE(hold.AwaitReached()); // the handle is issued by then
        p2p_stop(handle);
        hold.Release();
        ASSERT_TRUE(waiting.AwaitReached());
        caller.join();
        EXPECT_EQ(0, connected);
        {
            std::lock_guard<std::mutex> lock(outcome.mutex);
            EXPECT_EQ(0, outcome.calls);
        }
        p2p_stop(handle);
        ASSERT_TRUE(AwaitDone(outcome));
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(VPL_ERR_FAIL, outcome.result);
        EXPECT_EQ(-1, outcome.socket);
        EXPECT_EQ(fdsBefore, OpenFds());
        close(proxySocket);
    }
}

// A command pair the system refuses ends the attempt with the system's
// error, and the sockets already made are closed.
TEST_F(P2p, ARefusedCommandPairFailsTheAttempt)
{
    zaz::faults::ManualClock clock;
    SilentRemote silent;
    int proxySocket = ProxyConnection(proxy_, true);
    const int fdsBefore = OpenFds();
    Outcome outcome;
    {
        zaz::faults::Faults faults;
        faults.FailNth("socketpair", 1, EMFILE);
        uint32_t handle = 0;
        VPLNet_addr__t target = Remote(silent.Port());
        ASSERT_EQ(0, p2p_connect(&handle, proxySocket, &target, sizeof(target), &outcome, OnDone));
        ASSERT_TRUE(AwaitDone(outcome));
        EXPECT_EQ(1, faults.Calls("socketpair"));
    }
    EXPECT_EQ(1, outcome.calls);
    EXPECT_EQ(VPLError_FromErrno(EMFILE), outcome.result);
    EXPECT_EQ(-1, outcome.socket);
    EXPECT_EQ(fdsBefore, OpenFds());
    close(proxySocket);
}

} // namespace
