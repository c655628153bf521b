#include "pxd_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <openssl/crypto.h>

#include "pxd.h"
#include "pxd_ptr.h"
#include "vpl_random.h"
#include "vpl_time.h"

namespace pxd_stand_in {

namespace {


// Long enough for any test peer; Stop ends every wait at once.
constexpr int kReadTimeoutMs = 30 * 1000;

std::atomic<uint64_t> g_connectionId{1000};

void putU16(std::string& out, uint16_t v)
{
    out.push_back((char)(v >> 8));
    out.push_back((char)v);
}

void putU64(std::string& out, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        out.push_back((char)(v >> (8 * i)));
    }
}

void putString(std::string& out, const char* text)
{
    std::string t = text != nullptr ? text : "";
    putU16(out, (uint16_t)t.size());
    out += t;
}

// The wake-up message for a connection request, as the notification service
// delivers it.
std::string wakeUpMessage(uint64_t userId, uint64_t deviceId, const std::string& instance, uint64_t requestId,
                          const std::string& cluster, const pxd_unpacked_t& request, bool withhold, bool wide)
{
    std::string m;
    putU16(m, 1);
    putU64(m, userId);
    putU64(m, deviceId);
    putString(m, instance.c_str());
    putU64(m, requestId);
    putString(m, cluster.c_str());
    putString(m, request.instance);
    const int count = withhold ? 0 : request.address_count;
    putU16(m, (uint16_t)count);
    for (int i = 0; i < count; i++) {
        const pxd_address_t& a = request.addresses[i];
        if (wide && a.ip_length == 4) {
            putU16(m, 16);
            m.append(10, '\0');
            m.append(2, '\xff');
        } else {
            putU16(m, a.ip_length);
        }
        m.append((const char*)a.ip_address, a.ip_length);
        for (int k = 3; k >= 0; k--) {
            m.push_back((char)(a.port >> (8 * k)));
        }
        m.push_back((char)a.type);
    }
    return m;
}

// Discards what the peer sends until it closes or the server stops.
void waitForClose(int socket, const std::atomic<bool>& stopping)
{
    char buffer[256];
    while (!stopping) {
        pollfd p = {socket, POLLIN, 0};
        int rc = poll(&p, 1, 100);
        if (rc < 0 || (rc > 0 && recv(socket, buffer, sizeof(buffer), 0) <= 0)) {
            return;
        }
    }
}

} // namespace

// A logged-in device connection.
struct RendezvousServer::Conn {
    int socket = -1;
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    std::string instance;
    pxd::KeyPtr key;
    uint64_t tag = 0;
    uint64_t sendSequence = 2; // the challenge and the login's answer went first
    uint64_t receiveSequence = 1;
    std::mutex writeMutex;
    bool relayed = false; // under the server's mutex
    bool relayDone = false;
};

RendezvousServer::RendezvousServer(Options options) : options_(std::move(options)) {}

RendezvousServer::~RendezvousServer()
{
    Stop();
}

int RendezvousServer::Start()
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        return -errno;
    }
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Accepted connections inherit no-delay: a relay passes on each piece as
    // it comes, where the small ones would otherwise wait for the previous
    // piece's acknowledgement.
    setsockopt(listener_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
        close(listener_);
        listener_ = -1;
        return -EINVAL;
    }
    addr.sin_port = htons(options_.port);
    socklen_t length = sizeof(addr);
    if (bind(listener_, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, (sockaddr*)&addr, &length) != 0) {
        int rc = -errno;
        close(listener_);
        listener_ = -1;
        return rc;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    if (options_.keepAliveSeconds > 0) {
        keeper_ = std::thread([this] {
            const uint32_t unchanged[11] = {};
            std::unique_lock<std::mutex> lock(keeperMutex_);
            while (!keeperWake_.wait_for(lock, std::chrono::seconds(options_.keepAliveSeconds),
                                         [this] { return stopping_.load(); })) {
                lock.unlock();
                SendConfiguration(unchanged);
                lock.lock();
            }
        });
    }
    return 0;
}

void RendezvousServer::Stop()
{
    if (stopping_.exchange(true)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(keeperMutex_);
        keeperWake_.notify_all();
    }
    if (keeper_.joinable()) {
        keeper_.join();
    }
    if (listener_ >= 0) {
        shutdown(listener_, SHUT_RDWR);
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int s : sockets_) {
            shutdown(s, SHUT_RDWR);
        }
    }
    // Under the lock, stopping_ is seen by every waiter that did not yet wait.
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    relayEnded_.notify_all();
    std::map<uint64_t, std::thread> servers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        servers.swap(servers_);
    }
    for (auto& t : servers) {
        t.second.join();
    }
    for (int s : sockets_) {
        close(s);
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

void RendezvousServer::acceptLoop()
{
    while (!stopping_) {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            continue;
        }
        std::vector<std::thread> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                close(s);
                break;
            }
            for (uint64_t key : retired_) {
                auto it = servers_.find(key);
                ended.push_back(std::move(it->second));
                servers_.erase(it);
            }
            retired_.clear();
            sockets_.push_back(s);
            tcpAccepted_++;
            uint64_t key = nextServer_++;
            servers_.emplace(key, std::thread([this, s, key] {
                                 serve(s);
                                 retire(s, key);
                             }));
        }
        for (std::thread& t : ended) {
            t.join();
        }
    }
}

void RendezvousServer::retire(int socket, uint64_t thread)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(sockets_.begin(), sockets_.end(), socket);
    if (it != sockets_.end()) {
        sockets_.erase(it);
        close(socket);
    }
    retired_.push_back(thread);
}

bool RendezvousServer::sendBytes(int socket, const uint8_t* bytes, int length, long* budget)
{
    if (*budget >= 0 && *budget < length) {
        if (*budget > 0) {
            send(socket, bytes, (size_t)*budget, MSG_NOSIGNAL);
        }
        *budget = 0;
        shutdown(socket, SHUT_RDWR);
        return false;
    }
    if (*budget >= 0) {
        *budget -= length;
    }
    return send(socket, bytes, (size_t)length, MSG_NOSIGNAL) == length;
}

bool RendezvousServer::readPacket(int socket, std::string* bytes, bool command)
{
    bytes->clear();
    size_t want = 2;
    while (bytes->size() < want) {
        pollfd p = {socket, POLLIN, 0};
        // A logged-in device may stay quiet for as long as it likes; Stop
        // shuts its socket down, which ends the wait.
        const int limit = command && bytes->empty() ? -1 : kReadTimeoutMs;
        if (poll(&p, 1, limit) <= 0) {
            return false;
        }
        char buffer[4096];
        size_t room = want - bytes->size();
        ssize_t n = recv(socket, buffer, room < sizeof(buffer) ? room : sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        bytes->append(buffer, (size_t)n);
        if (want == 2 && bytes->size() == 2) {
            want = (uint16_t) ~(((uint8_t)(*bytes)[0] << 8) | (uint8_t)(*bytes)[1]);
            if (want < PXD_HEADER_SIZE || (int)want > pxd_get_param(PXD_PARAM_PACKET_SIZE)) {
                return false;
            }
        }
    }
    return true;
}

void RendezvousServer::serve(int socket)
{
    long budget = closeAfterBytes.load();
    if (silent) {
        waitForClose(socket, stopping_);
        return;
    }
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    getpeername(socket, (sockaddr*)&peer, &peerLength);
    uint8_t challenge[PXD_CHALLENGE_SIZE];
    VPLRandom_Bytes(challenge, sizeof(challenge));
    uint64_t connectionId = g_connectionId.fetch_add(1);
    uint64_t serverTime = (uint64_t)VPLTime_GetWallClockTime() / 1000;

    pxd_unpacked_t out{};
    out.type = Send_pxd_challenge;
    out.tag = staleTag ? serverTime : 0;
    out.sequence = staleSequence ? 1 : 0;
    out.connection_id = connectionId;
    out.challenge = challenge;
    out.challenge_length = sizeof(challenge);
    out.cluster = (char*)options_.cluster.c_str();
    out.server_time = serverTime;
    if (!withholdAddresses) {
        out.address = (const uint8_t*)&peer.sin_addr.s_addr;
        out.address_length = 4;
        out.port = ntohs(peer.sin_port);
    }
    pxd::PacketPtr packet(pxd_pack(&out, 0, nullptr));
    if (packet == nullptr) {
        return;
    }
    if (checkMismatch) {
        packet->buffer[0] ^= 0xFF;
    }
    if (!sendBytes(socket, packet->buffer, packet->length, &budget)) {
        return;
    }

    std::string bytes;
    if (!readPacket(socket, &bytes)) {
        return;
    }
    pxd::PacketPtr raw(pxd_packet_from_bytes(bytes.data(), (int)bytes.size()));
    uint64_t sequence = 0;
    pxd::RecordPtr login(raw ? pxd_unpack(raw.get(), &sequence, serverTime) : nullptr);
    bool ok = !reject && login != nullptr && login->type == Send_pxd_login && login->connection_id == connectionId &&
              login->challenge_length == PXD_CHALLENGE_SIZE &&
              CRYPTO_memcmp(login->challenge, challenge, PXD_CHALLENGE_SIZE) == 0;
    pxd::KeyPtr sessionKey;
    if (ok) {
        pxd::KeyPtr blobKey(
            pxd_create_key(options_.blobKey.data(), (int)options_.blobKey.size()));
        pxd::BlobPtr blob(
            pxd_unpack_blob(login->blob, login->blob_length, blobKey.get(), nullptr));
        if (blob != nullptr) {
            sessionKey.reset(pxd_create_key(blob->key, blob->key_length));
        }
        ok = sessionKey != nullptr && pxd_verify_packet(sessionKey.get(), raw.get());
    }
    pxd_unpacked_t answer{};
    answer.type = ok ? Send_pxd_response : Reject_pxd_credentials;
    answer.result = (uint64_t)loginResult.load();
    answer.tag = serverTime;
    answer.sequence = 1;
    answer.op_id = login != nullptr ? login->op_id : 0;
    pxd::PacketPtr reply(pxd_pack(&answer, 0, nullptr));
    if (reply == nullptr) {
        return;
    }
    if (ok) {
        pxd_sign_packet(sessionKey.get(), reply.get());
        accepted_++;
    } else {
        rejected_++;
    }
    // A logged-in device is registered before it hears of its login, so that
    // an attempt made as soon as it has finds it.
    std::shared_ptr<Conn> conn;
    if (ok) {
        pxd::BlobPtr blob;
        {
            pxd::KeyPtr blobKey(pxd_create_key(options_.blobKey.data(), (int)options_.blobKey.size()));
            blob.reset(pxd_unpack_blob(login->blob, login->blob_length, blobKey.get(), nullptr));
        }
        conn = std::make_shared<Conn>();
        conn->socket = socket;
        conn->userId = blob->client_user_id;
        conn->deviceId = blob->client_device_id;
        conn->instance = blob->client_instance != nullptr ? blob->client_instance : "";
        conn->key = std::move(sessionKey);
        conn->tag = serverTime;
        std::lock_guard<std::mutex> lock(mutex_);
        conns_.push_back(conn);
    }
    // Once the connection ends no packet of the server's goes to its socket,
    // which its thread closes.
    auto forget = [](Conn& c) {
        std::lock_guard<std::mutex> lock(c.writeMutex);
        c.socket = -1;
    };
    if (!sendBytes(socket, reply->buffer, reply->length, &budget) || !ok) {
        if (conn != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            conns_.erase(std::find(conns_.begin(), conns_.end(), conn));
        }
        if (conn != nullptr) {
            forget(*conn);
        }
        // The connection stays up until the device or Stop ends it.
        waitForClose(socket, stopping_);
        return;
    }
    serveCommands(conn);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = conns_.begin(); it != conns_.end(); ++it) {
            if (*it == conn) {
                conns_.erase(it);
                break;
            }
        }
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->second == conn) {
                pending_.erase(it);
                break;
            }
        }
    }
    forget(*conn);
}

bool RendezvousServer::sendRecord(Conn& conn, pxd_unpacked_t* record)
{
    std::lock_guard<std::mutex> lock(conn.writeMutex);
    if (conn.socket < 0) {
        return false;
    }
    record->tag = conn.tag;
    record->sequence = conn.sendSequence++;
    pxd::PacketPtr packet(pxd_pack(record, 0, nullptr));
    if (packet == nullptr) {
        return false;
    }
    if (misSigned > 0) {
        misSigned--;
        static const char kOtherKey[] = "a key the device does not share";
        pxd::KeyPtr other(pxd_create_key(kOtherKey, (int)sizeof(kOtherKey) - 1));
        pxd_sign_packet(other.get(), packet.get());
    } else {
        pxd_sign_packet(conn.key.get(), packet.get());
    }
    return send(conn.socket, packet->buffer, (size_t)packet->length, MSG_NOSIGNAL) == packet->length;
}

void RendezvousServer::serveCommands(const std::shared_ptr<Conn>& conn)
{
    std::string bytes;
    while (!stopping_ && readPacket(conn->socket, &bytes, true)) {
        pxd::PacketPtr raw(pxd_packet_from_bytes(bytes.data(), (int)bytes.size()));
        pxd::RecordPtr command(raw ? pxd_unpack(raw.get(), &conn->receiveSequence, conn->tag) : nullptr);
        if (command == nullptr || !pxd_verify_packet(conn->key.get(), raw.get())) {
            break;
        }
        pxd_unpacked_t answer{};
        answer.type = Send_pxd_response;
        answer.op_id = command->op_id;
        if (command->type == Start_connection_attempt) {
            std::shared_ptr<Conn> target;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& c : conns_) {
                    if (c != conn && c->userId == conn->userId && c->userId == command->user_id &&
                        c->deviceId == command->device_id && command->instance != nullptr &&
                        c->instance == command->instance) {
                        target = c;
                    }
                }
                if (target != nullptr && !refuseAttempts) {
                    pending_[command->request_id] = conn;
                }
            }
            answer.result = refuseAttempts ? PXD_RESULT_OP_FAILED
                                           : (target != nullptr ? PXD_RESULT_SUCCESSFUL : 8 /* device unavailable */);
            if (!sendRecord(*conn, &answer)) {
                break;
            }
            if (answer.result != PXD_RESULT_SUCCESSFUL) {
                continue;
            }
            if (options_.wakeUp) {
                options_.wakeUp(target->userId, target->deviceId,
                                wakeUpMessage(conn->userId, conn->deviceId, conn->instance, command->request_id,
                                              options_.cluster, *command, withholdAddresses, wideAddresses));
            }
            // This connection now waits for the callee to join; the callee's
            // thread splices the two.
            std::unique_lock<std::mutex> lock(mutex_);
            // Once the callee took it, its thread splices on this socket
            // until it sets relayDone, whatever else happens.
            relayEnded_.wait(lock, [&] { return conn->relayDone || (stopping_ && !conn->relayed); });
            return;
        }
        if (command->type == Start_proxy_connection) {
            std::shared_ptr<Conn> caller;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = pending_.find(command->request_id);
                if (it != pending_.end() && it->second->userId == conn->userId &&
                    it->second->deviceId == command->device_id && command->instance != nullptr &&
                    it->second->instance == command->instance) {
                    caller = it->second;
                    caller->relayed = true;
                    // From its answer on, this connection carries the relay
                    // only: no packet of the server's may come between.
                    conn->relayed = true;
                    pending_.erase(it);
                }
            }
            answer.result = caller != nullptr ? PXD_RESULT_SUCCESSFUL : PXD_RESULT_OP_FAILED;
            if (!sendRecord(*conn, &answer) || caller == nullptr) {
                if (caller != nullptr) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    caller->relayDone = true;
                }
                relayEnded_.notify_all();
                break;
            }
            splice(caller, conn);
            return;
        }
        // Everything else (lookups, declarations) stays unanswered.
    }
}

void RendezvousServer::splice(const std::shared_ptr<Conn>& caller, const std::shared_ptr<Conn>& callee)
{
    relays_++;
    relaysOpen_++;
    long budget = cutRelayAfter.load();
    const int cuts = cuts_.load();
    pollfd p[2] = {{caller->socket, POLLIN, 0}, {callee->socket, POLLIN, 0}};
    std::vector<char> room(64 * 1024);
    char* const buffer = room.data();
    bool open = true;
    while (open && !stopping_ && cuts_.load() == cuts && budget != 0) {
        if (stallRelay) {
            poll(nullptr, 0, 20);
            continue;
        }
        if (poll(p, 2, 50) <= 0) {
            continue;
        }
        for (int i = 0; i < 2 && open; i++) {
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            size_t want = room.size();
            if (budget >= 0 && (size_t)budget < want) {
                want = (size_t)budget;
            }
            ssize_t n = recv(p[i].fd, buffer, want, 0);
            if (n <= 0 || send(p[1 - i].fd, buffer, (size_t)n, MSG_NOSIGNAL) != n) {
                open = false;
                break;
            }
            relayedBytes_ += (uint64_t)n;
            if (budget > 0) {
                budget -= n;
            }
        }
    }
    // The relay is over for both ends.
    shutdown(caller->socket, SHUT_RDWR);
    shutdown(callee->socket, SHUT_RDWR);
    relaysOpen_--;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        caller->relayDone = true;
    }
    relayEnded_.notify_all();
}

int RendezvousServer::SendConfiguration(const uint32_t (&values)[11])
{
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& c : conns_) {
            if (!c->relayed && pending_.end() == std::find_if(pending_.begin(), pending_.end(), [&](const auto& e) {
                    return e.second == c;
                })) {
                conns.push_back(c);
            }
        }
    }
    int reached = 0;
    for (const auto& c : conns) {
        pxd_unpacked_t config{};
        config.type = Set_pxd_configuration;
        config.version = 1;
        memcpy(config.config.values, values, sizeof(config.config.values));
        reached += sendRecord(*c, &config) ? 1 : 0;
    }
    return reached;
}

void RendezvousServer::DropConnections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int s : sockets_) {
        shutdown(s, SHUT_RDWR);
    }
}

int RendezvousServer::Connections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return (int)conns_.size();
}

} // namespace pxd_stand_in
