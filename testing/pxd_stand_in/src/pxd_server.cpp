#include "pxd_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    return 0;
}

void RendezvousServer::Stop()
{
    if (stopping_.exchange(true)) {
        return;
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
    for (std::thread& t : servers_) {
        t.join();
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
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            close(s);
            break;
        }
        sockets_.push_back(s);
        servers_.emplace_back([this, s] { serve(s); });
    }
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

bool RendezvousServer::readPacket(int socket, std::string* bytes)
{
    bytes->clear();
    size_t want = 2;
    while (bytes->size() < want) {
        pollfd p = {socket, POLLIN, 0};
        if (poll(&p, 1, kReadTimeoutMs) <= 0) {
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
    out.address = (const uint8_t*)&peer.sin_addr.s_addr;
    out.address_length = 4;
    out.port = ntohs(peer.sin_port);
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
    answer.result = PXD_RESULT_SUCCESSFUL;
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
    sendBytes(socket, reply->buffer, reply->length, &budget);
    // The connection stays up until the device or Stop ends it.
    waitForClose(socket, stopping_);
}

} // namespace pxd_stand_in
