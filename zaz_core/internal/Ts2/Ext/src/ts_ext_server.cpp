// The extension server: local clients of the engine's own user open tunnels
// to the user's devices over a loopback TCP connection, one tunnel per
// connection. Per connection a worker receives the requests, a writer and a
// reader run the tunnel's writes and reads; a service thread accepts and
// reaps connections, and a recovery thread starts a new server when the
// service thread fails. Blocking polls are woken by one-byte writes on
// socketpairs, which no other process can reach.
#include "ts_ext_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ccd_error.h"
#include "log.h"
#include "ts_ext_pkt.h"
#include "ts_ext_server_testing.h"
#include "ts_external.h"
#include "vpl_error.h"
#include "vpl_socket.h"
#include "vpl_th.h"
#include "vpl_time.h"

namespace {

constexpr size_t kMaxData = 131072;
constexpr VPLTime_t kSendTimeout = 60ull * 1000 * 1000; // µs
// The owner mask of tunnels opened for extension clients: the engine's own,
// so that sign-out and unlink abort them with the local service's.
constexpr uint64_t kExtOwnerMask = 1;

// A socketpair for wake-ups: [0] is polled, [1] is written (non-blocking: a
// full pair already holds a wake-up).
struct SignalPair {
    VPLSocket_t fd[2] = {VPLSOCKET_INVALID, VPLSOCKET_INVALID};
    int open() { return VPLSocket_CreatePair(fd, 1); }
    void wake() const
    {
        int rv;
        do {
            rv = VPLSocket_Send(fd[1], " ", 1);
        } while (rv == VPL_ERR_INTR);
        if (rv < 0 && rv != VPL_ERR_AGAIN) {
            LOG_ERROR("VPLSocket_Write() failed, rv=%d", rv);
        }
    }
    void drain() const
    {
        char b;
        int rv = VPLSocket_Recv(fd[0], &b, 1);
        LOG_INFO("Cleaned up signal, rv=%d", rv);
    }
    ~SignalPair()
    {
        for (VPLSocket_t f : fd) {
            if (f != VPLSOCKET_INVALID) {
                VPLSocket_Close(f);
            }
        }
    }
};

void CloseFd(int& fd)
{
    if (fd >= 0) {
        VPLSocket_Close(fd);
        fd = -1;
    }
}

// Every thread of the server does socket and tunnel work.
constexpr size_t kThreadStack = 256 * 1024;

// A joinable platform thread running a body.
struct Thread {
    VPLDetachableThreadHandle_t handle = VPLTHREAD_INVALID;
    std::function<void()> body;
    bool running() const { return handle != VPLTHREAD_INVALID; }
};

void* RunThread(void* arg)
{
    static_cast<Thread*>(arg)->body();
    return nullptr;
}

// Starts a thread: 0, or the platform's code.
int Spawn(Thread& t, std::function<void()> body)
{
    t.body = std::move(body);
    int rv = Util_SpawnThread(&RunThread, &t, kThreadStack, 1, &t.handle);
    if (rv != VPL_OK) {
        t.handle = VPLTHREAD_INVALID;
        return rv;
    }
    return 0;
}

// Joins a thread; false (logged) when it cannot be joined.
bool Join(Thread& t)
{
    if (!t.running()) {
        return true;
    }
    int rv = VPLDetachableThread_Join(&t.handle);
    if (rv != VPL_OK) {
        LOG_ERROR("Failed to join thread, rv=%d", rv);
        return false;
    }
    t.handle = VPLTHREAD_INVALID;
    return true;
}

// A loopback listener with a system-chosen port: 0 and the port, or
// CCD_ERROR_TS_CLOSED.
int ListenLoopback(int& fd, uint16_t& port)
{
    // Non-blocking, as the connections it accepts are: every wait is a poll
    // on the platform's clock.
    fd = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    if (fd == VPLSOCKET_INVALID) {
        LOG_ERROR("Failed to create socket. error:%i", -errno);
        return CCD_ERROR_TS_CLOSED;
    }
    int one = 1;
    int rv = VPLSocket_SetSockOpt(fd, VPLSOCKET_IPPROTO_TCP, VPLSOCKET_TCP_NODELAY, &one, sizeof(one));
    if (rv != VPL_OK) {
        LOG_ERROR("Failed to set TCP_NODELAY on socket. socket:%i, error:%d", fd, rv);
        return CCD_ERROR_TS_CLOSED;
    }
    const VPLNet_addr__t addr{VPL_PF_INET, htonl(INADDR_LOOPBACK), 0};
    rv = VPLSocket_Bind(fd, &addr);
    if (rv == VPL_OK) {
        rv = VPLSocket_Listen(fd, 10);
    }
    const VPLNet_port_t bound = rv == VPL_OK ? VPLSocket_GetPort(fd) : 0;
    if (rv != VPL_OK || bound == 0) {
        LOG_ERROR("Failed to listen socket. socket:%i, error:%d", fd, rv);
        return CCD_ERROR_TS_CLOSED;
    }
    port = ntohs(bound);
    return 0;
}

class Server;

class Conn {
public:
    Conn(Server& server, int fd, const sockaddr_in& peer) : server_(server), fd_(fd), peer_(peer) {}
    ~Conn() { CloseFd(fd_); }
    int start()
    {
        int rv = readSignal_.open();
        if (rv == 0) {
            rv = writeSignal_.open();
        }
        if (rv != 0) {
            LOG_ERROR("VPLSocket_Create() failed, rv=%d", rv);
            return CCD_ERROR_TS_CLOSED;
        }
        if (int err = Spawn(worker_, [this] { work(); }); err != 0) {
            LOG_ERROR("VPLThread_Create(worker) - %d", err);
            return CCD_ERROR_TS_NOMEM;
        }
        return 0;
    }
    bool done()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_;
    }
    void forceClose()
    {
        LOG_INFO("Forcing close on ts_ext_conn");
        {
            std::lock_guard<std::mutex> guard(mutex_);
            closing_ = true;
        }
        readSignal_.wake();
        writeSignal_.wake();
    }
    // True once the worker (and with it the writer and reader) has ended.
    bool joinWorker() { return Join(worker_) && helpersJoined_; }
    int fd() const { return fd_; }

private:
    // A write or read request waiting for the writer or the reader; the
    // flag and the fields are guarded by the connection mutex.
    struct Pending {
        bool pending = false;
        uint32_t id = 0;
        size_t length = 0;
        std::vector<uint8_t> buf = std::vector<uint8_t>(kMaxData);
        std::condition_variable cond;
    };
    using Run = std::unique_ptr<ts_ext_pkt> (Conn::*)(TSIOHandle_t handle, uint32_t id, size_t length);

    void work();
    void serveRequests(const char* name, Pending& request, Run run);
    std::unique_ptr<ts_ext_pkt> runWrite(TSIOHandle_t handle, uint32_t id, size_t length);
    std::unique_ptr<ts_ext_pkt> runRead(TSIOHandle_t handle, uint32_t id, size_t length);
    bool closing()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return closing_;
    }
    int transfer(uint8_t* buf, size_t len, bool out);
    int recvSock(uint8_t* buf, size_t len) { return transfer(buf, len, false); }
    int sendSock(const uint8_t* buf, size_t len) { return transfer(const_cast<uint8_t*>(buf), len, true); }
    int sendResponse(ts_ext_pkt& pkt);
    int recvRequest(ts_ext_hdr& hdr, uint8_t* further);
    void finish(bool closeRequested, uint32_t closeRequestId);

    Server& server_;
    int fd_;
    sockaddr_in peer_;
    bool done_ = false;
    bool closing_ = false;
    TSIOHandle_t handle_ = 0;
    SignalPair readSignal_;
    SignalPair writeSignal_;
    std::mutex mutex_;
    std::mutex sendMutex_;
    Pending write_;
    Pending read_;
    Thread worker_;
    Thread writer_;
    Thread reader_;
    bool helpersJoined_ = true; // false when the writer or reader could not be joined
};

class Server {
public:
    ~Server()
    {
        if (!conns_.empty()) {
            // Their threads could not be joined: they stay allocated, as
            // those threads may still reach them.
            LOG_ERROR("Conn_map not empty.");
            for (auto& [id, conn] : conns_) {
                (void)conn.release();
            }
        }
        CloseFd(listenFd_);
    }
    int start()
    {
        int rv = ListenLoopback(listenFd_, port_);
        if (rv != 0) {
            return rv;
        }
        LOG_INFO("ts-ext client port: %u", port_);
        if (signal_.open() != 0) {
            LOG_ERROR("VPLSocket_CreateTcp (sending-side) failed");
            return CCD_ERROR_TS_CLOSED;
        }
        if (int err = Spawn(thread_, [this] { serve(); }); err != 0) {
            LOG_ERROR("VPLThread_Create(ext_server), rv=%d", err);
            return CCD_ERROR_TS_NOMEM;
        }
        return 0;
    }
    void stop()
    {
        if (!thread_.running()) {
            return;
        }
        LOG_INFO("Stopping ts_ext_server");
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        signal_.wake();
        LOG_INFO("Joining server thread");
        int err = Join(thread_) ? 0 : CCD_ERROR_TS_INTERNAL;
        LOG_INFO("ts_ext_server stop done, err=%d", err);
    }
    uint16_t port() const { return port_; }
    void wake() { signal_.wake(); }
    void injectFailure() { VPLSocket_Shutdown(listenFd_, VPLSOCKET_SHUT_RDWR); }

private:
    void serve();
    void accept1();
    void reap(bool all);

    std::mutex mutex_;
    bool stop_ = false;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    SignalPair signal_;
    Thread thread_;
    std::map<int, std::unique_ptr<Conn>> conns_; // the service thread's own
    int lastId_ = 0;
};

// ---- process-wide state ----------------------------------------------------

struct Global {
    bool started = false;
    std::recursive_mutex serverLock;
    std::unique_ptr<Server> server;
    std::mutex recoveryMutex;
    std::condition_variable recoveryCond;
    bool recoveryStop = false;
    bool recoveryRequested = false;
    Thread recoveryThread;
};

// Never destroyed: a process may end with the server running, and its
// threads must not meet a destroyed lock.
Global& global()
{
    static Global* g = new Global;
    return *g;
}

void RequestRecovery()
{
    Global& g = global();
    std::lock_guard<std::mutex> guard(g.recoveryMutex);
    g.recoveryRequested = true;
    LOG_INFO("Signaling recovery");
    g.recoveryCond.notify_all();
}

// ---- service thread ----------------------------------------------------------

void Server::serve()
{
    LOG_INFO("EXT-TS server ready");
    bool recover = false;
    for (;;) {
        VPLSocket_poll__t fds[2] = {{signal_.fd[0], VPLSOCKET_POLL_RDNORM, 0},
                                    {listenFd_, VPLSOCKET_POLL_RDNORM, 0}};
        int rv = VPLSocket_Poll(fds, 2, VPLTIME_INVALID);
        if (rv < 0) {
            if (rv == VPL_ERR_INTR || rv == VPL_ERR_AGAIN) {
                LOG_WARN("Poll() error: %d. Continuing.", rv);
                continue;
            }
            LOG_ERROR("Poll() error: %d.", rv);
            recover = true;
            break;
        }
        if ((fds[0].revents | fds[1].revents) & (VPLSOCKET_POLL_ERR | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_INVALID)) {
            LOG_ERROR("Socket error, revents=0x%x:%x", fds[0].revents, fds[1].revents);
            recover = true;
            break;
        }
        if (fds[0].revents & VPLSOCKET_POLL_RDNORM) {
            signal_.drain();
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stop_) {
                LOG_INFO("Forced to stop");
                break;
            }
        }
        reap(false);
        if (fds[1].revents & VPLSOCKET_POLL_RDNORM) {
            accept1();
        }
    }
    reap(true);
    LOG_INFO("Server done");
    if (recover) {
        RequestRecovery();
    }
}

void Server::reap(bool all)
{
    for (auto it = conns_.begin(); it != conns_.end();) {
        Conn& c = *it->second;
        const bool done = c.done();
        if (!all && !done) {
            ++it;
            continue;
        }
        LOG_INFO(all ? "Reaping conn %p" : "Reaping closed conn %p", (void*)&c);
        if (!done) {
            c.forceClose();
        }
        if (!c.joinWorker()) {
            ++it; // stays listed: its threads may still use it
            continue;
        }
        it = conns_.erase(it);
    }
}

void Server::accept1()
{
    VPLNet_addr__t from{};
    VPLSocket_t fd = VPLSOCKET_INVALID;
    const int accepted = VPLSocket_Accept(listenFd_, &from, sizeof(from), &fd);
    if (accepted != VPL_OK) {
        if (accepted != VPL_ERR_AGAIN) {
            LOG_ERROR("Client connection accept error. socket:%i, error:%d", listenFd_, accepted);
        }
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = from.addr;
    peer.sin_port = from.port;
    // Only the engine's own user may use its tunnels: a client of another
    // user is closed before anything it sent is read.
    uid_t uid = 0;
    int rv = VPLSocket_GetLoopbackPeerUid(fd, &uid);
    if (rv != 0 || uid != geteuid()) {
        if (rv != 0) {
            LOG_WARN("Refused client on fd %d: its owner is unknown, rv=%d", fd, rv);
        } else {
            LOG_WARN("Refused client of uid %u on fd %d", (unsigned)uid, fd);
        }
        VPLSocket_Close(fd);
        return;
    }
    auto conn = std::make_unique<Conn>(*this, fd, peer);
    if (conn->start() != 0) {
        conn->forceClose();
        if (!conn->joinWorker()) {
            (void)conn.release();
        }
        return;
    }
    int id = lastId_;
    do {
        id = id == -1 ? 1 : id + 1;
    } while (id == 0 || conns_.count(id) != 0);
    lastId_ = id;
    LOG_INFO("new connection on fd %d", fd);
    conns_.emplace(id, std::move(conn));
    LOG_INFO("Accepted new connection from client");
}

// ---- connection ------------------------------------------------------------

// Moves len bytes in (recv) or out (send) over the client socket. A wait
// polls the client socket and the direction's signal pair (read-signal for
// receiving, write-signal for sending, which a forced close writes); a send
// waits at most 60 s.
int Conn::transfer(uint8_t* buf, size_t len, bool out)
{
    SignalPair& signal = out ? writeSignal_ : readSignal_;
    size_t done = 0;
    while (done < len) {
        if (closing()) {
            LOG_INFO("ts_ext_conn close detected");
            return CCD_ERROR_TS_ABORTED;
        }
        VPLSocket_poll__t fds[2] = {{fd_, (uint16_t)(out ? VPLSOCKET_POLL_OUT : VPLSOCKET_POLL_RDNORM), 0},
                                    {signal.fd[0], VPLSOCKET_POLL_RDNORM, 0}};
        const uint16_t wanted = fds[0].events;
        int rv = VPLSocket_Poll(fds, 2, out ? kSendTimeout : VPLTIME_INVALID);
        if (rv == 0) {
            LOG_ERROR("Poll() timed out");
            return CCD_ERROR_TS_INTERNAL;
        }
        if (rv < 0) {
            if (rv == VPL_ERR_INTR || rv == VPL_ERR_AGAIN) {
                LOG_WARN("Poll() error: %d. Continuing.", rv);
                continue;
            }
            LOG_ERROR("Poll() error: %d.", rv);
            return CCD_ERROR_TS_CLOSED;
        }
        if (fds[1].revents & VPLSOCKET_POLL_RDNORM) {
            signal.drain();
            continue;
        }
        if (fds[0].revents & wanted) {
            const int chunk = (int)std::min<size_t>(len - done, 1u << 30);
            const int n = out ? VPLSocket_Send(fd_, buf + done, chunk) : VPLSocket_Recv(fd_, buf + done, chunk);
            if (n > 0) {
                done += (size_t)n;
                continue;
            }
            if (n == VPL_ERR_AGAIN || n == VPL_ERR_INTR) {
                continue;
            }
            LOG_ERROR(out ? "Send error, rv=%d" : "Recv error, rv=%d", n);
            return CCD_ERROR_TS_CLOSED;
        }
        if ((fds[0].revents | fds[1].revents) & (VPLSOCKET_POLL_ERR | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_INVALID)) {
            LOG_ERROR("Socket error, revents=0x%x", fds[0].revents | fds[1].revents);
            return CCD_ERROR_TS_CLOSED;
        }
    }
    return 0;
}

int Conn::sendResponse(ts_ext_pkt& pkt)
{
    const uint8_t* header = nullptr;
    const uint8_t* data = nullptr;
    size_t headerLength = 0;
    size_t dataLength = 0;
    pkt.serialize(header, headerLength, data, dataLength);
    std::lock_guard<std::mutex> guard(sendMutex_);
    int rv = sendSock(header, headerLength);
    if (rv == 0 && dataLength > 0) {
        rv = sendSock(data, dataLength);
    }
    return rv;
}

// The common header and the type's further header bytes; an unknown type is
// refused before anything more is read.
int Conn::recvRequest(ts_ext_hdr& hdr, uint8_t* further)
{
    uint8_t common[TS_EXT_COMMON_HDR_LEN];
    int rv = recvSock(common, sizeof(common));
    if (rv != 0) {
        return rv;
    }
    hdr = ts_ext_parse_hdr(common);
    size_t length = 0;
    rv = ts_ext_pkt_type_hdr_len(hdr.type, length);
    if (rv != 0) {
        return rv;
    }
    return recvSock(further, length);
}

void Conn::work()
{
    LOG_INFO("ts_ext_conn worker() starts");
    LOG_INFO("Accepted signal connections");
    bool closeRequested = false;
    uint32_t closeId = 0;
    ts_ext_hdr hdr;
    uint8_t further[8 + 8 + TS_EXT_SERVICE_NAME_LEN];
    if (recvRequest(hdr, further) != 0) {
        finish(false, 0);
        return;
    }
    if (hdr.type != TS_EXT_PKT_OPEN_REQ) {
        LOG_ERROR("The first received hdr type is wrong: %u", (unsigned)hdr.type);
        finish(false, 0);
        return;
    }
    ts_ext_open_req open = ts_ext_parse_open_req(further);
    LOG_INFO("user_id: %llu device_id: %llu service: %s sockfd %d", (unsigned long long)open.userId,
             (unsigned long long)open.deviceId, open.serviceName.c_str(), fd_);
    TsOpenParams params;
    params.userId = open.userId;
    params.deviceId = open.deviceId;
    params.instanceId = 0;
    params.serviceName = open.serviceName;
    params.ownerMask = kExtOwnerMask;
    std::string message;
    TSIOHandle_t handle = 0;
    int rv = TS_Open(&params, handle, message);
    if (rv != 0) {
        const uint32_t a = ntohl(peer_.sin_addr.s_addr);
        LOG_ERROR("%llu %u.%u.%u.%u:%u TS_Open(%llu,%llu,%s) - %d:%s", (unsigned long long)open.userId, a >> 24,
                  (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, (unsigned)ntohs(peer_.sin_port),
                  (unsigned long long)open.userId, (unsigned long long)open.deviceId, open.serviceName.c_str(), rv,
                  message.c_str());
    } else {
        std::lock_guard<std::mutex> guard(mutex_);
        handle_ = handle;
    }
    ts_ext_open_resp_pkt resp(hdr.requestId, rv);
    if (sendResponse(resp) != 0 || rv != 0) {
        finish(false, 0);
        return;
    }
    if (int err = Spawn(writer_, [this] { serveRequests("writer", write_, &Conn::runWrite); }); err != 0) {
        LOG_ERROR("Util_SpawnThread(writer), rv=%d", err);
        finish(false, 0);
        return;
    }
    if (int err = Spawn(reader_, [this] { serveRequests("reader", read_, &Conn::runRead); }); err != 0) {
        LOG_ERROR("Util_SpawnThread(reader), rv=%d", err);
        finish(false, 0);
        return;
    }
    for (;;) {
        if (recvRequest(hdr, further) != 0) {
            break;
        }
        if (hdr.type == TS_EXT_PKT_READ_REQ) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (read_.pending) {
                LOG_ERROR("Unexpected read request while another is active");
                break;
            }
            const uint32_t want = ts_ext_parse_read_req(further);
            read_.id = hdr.requestId;
            read_.length = want > kMaxData ? kMaxData : want;
            read_.pending = true;
            read_.cond.notify_all();
        } else if (hdr.type == TS_EXT_PKT_WRITE_REQ) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (write_.pending) {
                    LOG_ERROR("Unexpected write request while another is active");
                    break;
                }
            }
            if (hdr.totalLength < TS_EXT_COMMON_HDR_LEN || hdr.totalLength - TS_EXT_COMMON_HDR_LEN > kMaxData) {
                LOG_ERROR("Requested write size larger than expected %lu:%lu",
                          (unsigned long)(hdr.totalLength - TS_EXT_COMMON_HDR_LEN), (unsigned long)kMaxData);
                break;
            }
            const size_t length = hdr.totalLength - TS_EXT_COMMON_HDR_LEN;
            // The writer is idle (nothing pending): the buffer is the worker's.
            if (recvSock(write_.buf.data(), length) != 0) {
                break;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            write_.id = hdr.requestId;
            write_.length = length;
            write_.pending = true;
            write_.cond.notify_all();
        } else if (hdr.type == TS_EXT_PKT_CLOSE_REQ) {
            LOG_INFO("Received close request");
            closeRequested = true;
            closeId = hdr.requestId;
            break;
        } else {
            LOG_ERROR("Invalid request type: %u", (unsigned)hdr.type);
            break;
        }
    }
    finish(closeRequested, closeId);
}

void Conn::finish(bool closeRequested, uint32_t closeId)
{
    TSIOHandle_t handle;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        handle = handle_;
    }
    if (handle != 0) {
        LOG_INFO("Calling TS_Close()");
        std::string message;
        int rv = TS_Close(&handle, message);
        if (rv != 0) {
            LOG_ERROR("TS_Close() - %d:%s", rv, message.c_str());
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            handle_ = 0;
        }
        if (closeRequested) {
            ts_ext_close_resp_pkt resp(closeId, rv);
            (void)sendResponse(resp);
        }
    }
    forceClose();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        done_ = true;
        write_.cond.notify_all();
        read_.cond.notify_all();
    }
    LOG_INFO("Joining reader and writer threads");
    const bool writerJoined = Join(writer_);
    const bool readerJoined = Join(reader_);
    helpersJoined_ = writerJoined && readerJoined;
    LOG_INFO("ts_ext_conn worker() ends");
    server_.wake();
}

// The writer's or the reader's loop: waits until its request is pending (or
// the connection is done), runs it on the tunnel and answers it.
void Conn::serveRequests(const char* name, Pending& request, Run run)
{
    LOG_INFO("ts_ext_conn %s() starts", name);
    for (;;) {
        uint32_t id;
        size_t length;
        TSIOHandle_t handle;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            request.cond.wait(guard, [this, &request] { return request.pending || done_; });
            if (done_) {
                LOG_INFO("%s() detected close", name);
                break;
            }
            id = request.id;
            length = request.length;
            handle = handle_;
        }
        std::unique_ptr<ts_ext_pkt> resp = (this->*run)(handle, id, length);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            request.pending = false;
        }
        if (sendResponse(*resp) != 0) {
            break;
        }
    }
    forceClose();
    LOG_INFO("ts_ext_conn %s() ends", name);
}

std::unique_ptr<ts_ext_pkt> Conn::runWrite(TSIOHandle_t handle, uint32_t id, size_t length)
{
    std::string message;
    int rv = TS_Write(handle, (const char*)write_.buf.data(), length, message);
    if (rv != 0) {
        LOG_WARN("TS_Write() failed, rv=%d:%s", rv, message.c_str());
    }
    return std::make_unique<ts_ext_write_resp_pkt>(id, rv);
}

std::unique_ptr<ts_ext_pkt> Conn::runRead(TSIOHandle_t handle, uint32_t id, size_t length)
{
    std::string message;
    int rv = TS_Read(handle, (char*)read_.buf.data(), length, message);
    if (rv != 0) {
        LOG_WARN("TS_Read() failed, rv=%d:%s", rv, message.c_str());
        length = 0;
    }
    // The bytes stay in the read buffer until sent: the next read waits for
    // this one's answer.
    return std::make_unique<ts_ext_read_resp_pkt>(id, rv, read_.buf.data(), length);
}

// ---- recovery --------------------------------------------------------------

// Stops and forgets the current server; the server lock is held.
void StopServer(Global& g)
{
    if (g.server) {
        g.server->stop();
        g.server.reset();
    }
}

void Recovery()
{
    LOG_INFO("ext_server_recovery() starts");
    Global& g = global();
    for (;;) {
        std::unique_lock<std::mutex> guard(g.recoveryMutex);
        g.recoveryCond.wait(guard, [&g] { return g.recoveryStop || g.recoveryRequested; });
        if (g.recoveryStop) {
            LOG_INFO("Stopping recovery thread");
            break;
        }
        g.recoveryRequested = false;
        guard.unlock();
        std::lock_guard<std::recursive_mutex> server(g.serverLock);
        StopServer(g);
        LOG_INFO("Stopped ext_server");
        auto fresh = std::make_unique<Server>();
        if (fresh->start() != 0) {
            fresh->stop();
            break;
        }
        g.server = std::move(fresh);
        LOG_INFO("Re-started ext_server");
    }
    LOG_INFO("ext_server_recovery() ends");
}

} // namespace

int TSExtServer_Init(std::string& errorMessage)
{
    LOG_INFO("Calling TSExtServer_Init()");
    Global& g = global();
    std::lock_guard<std::recursive_mutex> server(g.serverLock);
    if (g.started) {
        LOG_WARN("TS-EXT server already started");
        return 0;
    }
    auto fresh = std::make_unique<Server>();
    int rv = fresh->start();
    if (rv != 0) {
        fresh->stop();
        errorMessage = "Failed to start server";
        return rv;
    }
    {
        std::lock_guard<std::mutex> guard(g.recoveryMutex);
        g.recoveryStop = false;
        g.recoveryRequested = false;
    }
    if (int err = Spawn(g.recoveryThread, Recovery); err != 0) {
        LOG_ERROR("VPLThread_Create(recovery) failed, rv=%d", err);
        fresh->stop();
        errorMessage = "Failed to spawn recovery thread";
        return CCD_ERROR_TS_NOMEM;
    }
    g.server = std::move(fresh);
    g.started = true;
    LOG_INFO("TS-EXT server started");
    return 0;
}

void TSExtServer_Stop(void)
{
    LOG_INFO("Calling TSExtServer_Stop()");
    Global& g = global();
    {
        std::lock_guard<std::recursive_mutex> server(g.serverLock);
        if (!g.started) {
            LOG_WARN("TS-EXT server already stopped");
            return;
        }
    }
    {
        std::lock_guard<std::mutex> guard(g.recoveryMutex);
        g.recoveryStop = true;
        g.recoveryCond.notify_all();
    }
    if (Join(g.recoveryThread)) {
        LOG_INFO("Joined recovery thread");
    }
    std::lock_guard<std::recursive_mutex> server(g.serverLock);
    StopServer(g);
    g.started = false;
    LOG_INFO("Stopped ext_server");
}

int TSExtGetPort(uint16_t& port)
{
    LOG_INFO("Calling TSExtGetPort()");
    Global& g = global();
    std::lock_guard<std::recursive_mutex> server(g.serverLock);
    if (!g.started || !g.server) {
        port = 0;
        return CCD_ERROR_TS_EXT_NOT_RUNNING;
    }
    port = g.server->port();
    return 0;
}

void TSExtServer_FailServiceForTesting(void)
{
    Global& g = global();
    std::lock_guard<std::recursive_mutex> server(g.serverLock);
    if (g.server) {
        g.server->injectFailure();
    }
}
