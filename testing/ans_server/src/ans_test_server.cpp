/*
 * Plays the server side of the device protocol on one background thread, which polls the listener,
 * the UDP socket, a wake pipe and the single current TCP connection. An accepted connection is
 * sent a challenge, its login is checked and answered with parameters or a reject, and later
 * packets are recorded and answered by type. Tests call in from their own threads to inject
 * packets, change settings or read what arrived. Both sides share the connection, the sequence
 * numbers and the records under one mutex; methods ending in Locked, and the packet handlers below
 * ReadTcp, expect it to be held already. Stop must join the thread before the sockets are closed.
 */
#include "ans_test_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "esc_hash.h"

namespace zaz::test {

namespace {

// Packet types on the wire. Some numbers serve both directions: a timed ping (12) or a ping (35)
// from the client is answered with the same type.
enum {
    kStateList = 1,
    kUnicast = 6,
    kMulticast = 7,
    kResponse = 9,
    kTimedPing = 12,
    kLoginBlob = 26,
    kChallenge = 27,
    kWakeup = 34,
    kPing = 35,
    kDeviceParams = 37,
    kDeviceUpdate = 43,
    kReject = 57,
};

// Appends the low width bytes of value, highest byte first, and drops bits above them: put(out,
// 0x0102, 2) appends 01 02.
void put(std::string& out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        out.push_back((char)(uint8_t)(value >> (8 * i)));
    }
}

// The length prefix has two bytes, so a field can hold at most 65535 bytes.
void put_field(std::string& out, const std::string& bytes)
{
    put(out, bytes.size(), 2);
    out += bytes;
}

// Reads big-endian, the reverse of put. Nothing is checked here: the caller must know that offset
// + width lies within the string. The cast to uint8_t keeps bytes from 0x80 up from being
// sign-extended over the higher bits.
uint64_t get(const std::string& in, size_t offset, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; i++) {
        value = (value << 8) | (uint8_t)in[offset + i];
    }
    return value;
}

// Reads a length-prefixed field; false when it does not fit.
bool get_field(const std::string& in, size_t* offset, std::string* out)
{
    if (*offset + 2 > in.size()) {
        return false;
    }
    size_t n = get(in, *offset, 2);
    // With offset 10 and a length of 3, the string needs at least 15 bytes and the offset moves on
    // to 15. On failure the offset and the output stay as they were.
    if (*offset + 2 + n > in.size()) {
        return false;
    }
    *out = in.substr(*offset + 2, n);
    *offset += 2 + n;
    return true;
}

// Wall-clock time rather than a steady clock, because the value is sent to the client as time
// since the epoch.
uint64_t now_ms()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Loops because send may take only part of the data. An error ends it silently: callers still
// report success, and a dead connection is noticed when the server thread next reads it.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process.
void send_all(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        sent += (size_t)n;
    }
}

// The decoded fixed part of a packet. The tag is 0 when the packet has none, and the body starts
// at 30 or, with marker and tag, at 40.
struct Header {
    bool tagged;
    int length;
    int type;
    uint64_t userId, asyncId, sequence, tag;
    size_t bodyOffset;
};

// Frames one packet; false when the header is broken.
bool parse_header(const std::string& packet, Header* h)
{
    // The leading FF FF marks a tagged packet. An untagged one starts with the complement of its
    // length, which is FF FF only for length 0, so the two cannot be confused.
    h->tagged = packet.size() >= 2 && (uint8_t)packet[0] == 0xFF && (uint8_t)packet[1] == 0xFF;
    size_t off = h->tagged ? 2 : 0;
    size_t headerSize = h->tagged ? 40 : 30;
    if (packet.size() < headerSize) {
        return false;
    }
    uint16_t check = (uint16_t)get(packet, off, 2);
    h->length = (int)get(packet, off + 2, 2);
    // The length covers the whole packet, marker and trailer included. A 50-byte packet carries
    // 0x0032 and the check 0xFFCD. The outer cast is needed because ~ works on a promoted int,
    // whose upper bits would never match.
    if (check != (uint16_t) ~(uint16_t)h->length || (size_t)h->length != packet.size()) {
        return false;
    }
    h->type = (int)get(packet, off + 4, 2);
    h->userId = get(packet, off + 6, 8);
    h->asyncId = get(packet, off + 14, 8);
    h->sequence = get(packet, off + 22, 8);
    h->tag = h->tagged ? get(packet, off + 30, 8) : 0;
    h->bodyOffset = headerSize;
    return true;
}

} // namespace

AnsTestServer::AnsTestServer(AnsTestServerConfig config) : config_(std::move(config))
{
    // 0xFFFFFFFF tells the client to keep its own value, so only slots assigned below or through
    // SetParam have an effect.
    for (uint32_t& p : params_) {
        p = 0xFFFFFFFFu;
    }
    params_[kAnsMaxSubs] = 16;
    params_[kAnsMaxQuery] = 8;
    // 64-bit values take two slots, high half first: device 0x0000000500000007 becomes 5 in slot
    // 13 and 7 in slot 14.
    params_[13] = (uint32_t)(config_.deviceId >> 32);
    params_[14] = (uint32_t)config_.deviceId;
    params_[17] = (uint32_t)(config_.generation >> 32);
    params_[18] = (uint32_t)config_.generation;
    params_[kAnsExternalPort] = 4242;
    params_[kAnsEnableTcpOnly] = 0;
}

// Stop joins the thread; destroying a std::thread that is still joinable would terminate the
// process.
AnsTestServer::~AnsTestServer()
{
    Stop();
}

int AnsTestServer::Start()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, config_.address.c_str(), &addr.sin_addr) != 1) {
        return -EINVAL;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0 || udp_ < 0 || pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        // errno is saved first because the close calls in Stop may overwrite it.
        int err = errno;
        Stop();
        return -err;
    }
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier server on it are still in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    addr.sin_port = htons(config_.tcpPort);
    socklen_t len = sizeof(addr);
    // getsockname writes the real port back into addr, which matters when the configured port is 0
    // and the system picks one.
    if (bind(listener_, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, (sockaddr*)&addr, &len) != 0) {
        int err = errno;
        Stop();
        return -err;
    }
    tcpPort_ = ntohs(addr.sin_port);
    addr.sin_port = htons(config_.udpPort);
    len = sizeof(addr);
    if (bind(udp_, (sockaddr*)&addr, sizeof(addr)) != 0 || getsockname(udp_, (sockaddr*)&addr, &len) != 0) {
        int err = errno;
        Stop();
        return -err;
    }
    udpPort_ = ntohs(addr.sin_port);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The UDP port is known only after the bind, so the default is filled in here; a value set
        // through SetParam before Start is kept.
        if (params_[kAnsKeepPort] == 0xFFFFFFFFu) {
            params_[kAnsKeepPort] = udpPort_;
        }
        // An earlier Stop leaves the flag set, and Run would return on its first pass.
        stop_ = false;
    }
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

// The order matters: set the flag, wake the poll, join, and only then close the descriptors, so
// that the thread never polls a number the system has reused. The mutex is released before the
// join because Run needs it to see the flag. A second call finds nothing to join and descriptors
// of -1.
void AnsTestServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    Wake();
    if (running_) {
        thread_.join();
        running_ = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CloseConnectionLocked();
    for (int* fd : {&listener_, &udp_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void AnsTestServer::Wake()
{
    // Before Start there is no pipe and nothing to wake. The write end does not block; if the pipe
    // is full the byte is lost, but the read end is readable then and poll returns anyway.
    if (wake_[1] >= 0) {
        char c = 'w';
        (void)!write(wake_[1], &c, 1);
    }
}

// Slots out of range are ignored. Slots 19 and 20 are overwritten with the server time at each
// accepted login, so values set there do not reach the client.
void AnsTestServer::SetParam(int slot, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot >= 0 && slot < kAnsParamCount) {
        params_[slot] = value;
    }
}

void AnsTestServer::SetStateListAtLogin(std::vector<AnsDeviceState> states)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.stateListAtLogin = std::move(states);
}

// HandleLogin counts this down, and only for logins with the right blob: with 2, two good logins
// are refused and the third is accepted.
void AnsTestServer::SetRejectLogins(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.rejectLogins = count;
}

// Packets dropped while silent are not counted in inSequence_, so on a connection that outlives
// the silence the client's next packet is out of sequence and closes it. The Send methods do not
// look at this flag.
void AnsTestServer::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void AnsTestServer::Run()
{
    for (;;) {
        pollfd fds[4];
        int conn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                return;
            }
            // Copied under the lock because a test thread may close the connection during the
            // poll; those who do so from outside call Wake to have the set rebuilt.
            conn = conn_;
        }
        fds[0] = {listener_, POLLIN, 0};
        fds[1] = {udp_, POLLIN, 0};
        fds[2] = {wake_[0], POLLIN, 0};
        fds[3] = {conn, POLLIN, 0};
        // The connection is last in the array so that it can be left out by passing 3. The other
        // entries keep their places.
        int n = poll(fds, conn >= 0 ? 4 : 3, 1000);
        if (n < 0 && errno != EINTR) {
            return;
        }
        // Until what was found is handled, the server is not settled: the
        // sockets stay readable up to the moment it takes from them.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = n > 0;
        }
        if (fds[2].revents) {
            char buf[64];
            // Empties the pipe; a byte left in it would make every following poll return at once.
            while (read(wake_[0], buf, sizeof(buf)) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            Accept();
        }
        if (fds[1].revents & POLLIN) {
            ReadUdp();
        }
        // The polled connection may be gone or replaced by now, by Accept above or by a test.
        // ReadTcp therefore uses conn_ under the lock and reads without blocking, so an outdated
        // event does no harm.
        if (conn >= 0 && fds[3].revents) {
            ReadTcp();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
}

bool AnsTestServer::Settled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) {
        return false;
    }
    // Asks the kernel with a zero timeout, under the mutex so that conn_ cannot be closed
    // meanwhile. A hang-up that ReadTcp has not yet taken counts as work too, since poll reports
    // it unasked. Descriptors of -1 are skipped by poll.
    pollfd fds[3] = {{listener_, POLLIN, 0}, {udp_, POLLIN, 0}, {conn_, POLLIN, 0}};
    return poll(fds, conn_ >= 0 ? 3 : 2, 0) == 0;
}

// The caller holds mutex_. The input buffer is cleared so that half a packet cannot run into the
// next connection's data; tag and sequence numbers stay until Accept resets them.
void AnsTestServer::CloseConnectionLocked()
{
    if (conn_ >= 0) {
        // The server thread's poll may still hold the socket, and a close
        // alone would end the connection only when that poll returns: the
        // client sees the end at once.
        shutdown(conn_, SHUT_RDWR);
        close(conn_);
        conn_ = -1;
    }
    inbuf_.clear();
    loggedIn_ = false;
    changed_.notify_all();
}

void AnsTestServer::DropConnection()
{
    std::lock_guard<std::mutex> lock(mutex_);
    CloseConnectionLocked();
    Wake();
}

// The caller holds mutex_. This only records the text; whether the connection is closed as well is
// up to the caller.
void AnsTestServer::Fault(const std::string& text)
{
    errors_.push_back(text);
    changed_.notify_all();
}

// Lays out marker and tag (only when tag is not 0), header, body and trailer. The trailer is a
// 20-byte digest over the session key followed by every byte before the trailer. An empty signed
// packet has 50 bytes untagged and 60 tagged.
std::string AnsTestServer::BuildLocked(int type, uint64_t userId, uint64_t asyncId, uint64_t sequence, uint64_t tag,
                                       const std::string& body, bool sign) const
{
    bool tagged = tag != 0;
    // The trailer must be counted before it exists, because the length field is itself part of
    // what is signed.
    size_t length = (tagged ? 40 : 30) + body.size() + (sign ? 20 : 0);
    std::string out;
    if (tagged) {
        put(out, 0xFFFF, 2);
    }
    put(out, (uint16_t) ~(uint16_t)length, 2);
    put(out, length, 2);
    put(out, (uint64_t)type, 2);
    put(out, userId, 8);
    put(out, asyncId, 8);
    put(out, sequence, 8);
    if (tagged) {
        put(out, tag, 8);
    }
    out += body;
    if (sign) {
        CSL_ShaContext sha;
        uint8_t digest[20];
        CSL_ResetSha(&sha);
        CSL_InputSha(&sha, (const uint8_t*)config_.sessionKey.data(), config_.sessionKey.size());
        CSL_InputSha(&sha, (const uint8_t*)out.data(), out.size());
        CSL_ResultSha(&sha, digest);
        out.append((const char*)digest, 20);
    }
    return out;
}

// Recomputes the digest as BuildLocked does, with the key at the front and the last 20 bytes left
// out.
bool AnsTestServer::CheckSignature(const std::string& packet) const
{
    if (packet.size() < 20) {
        return false;
    }
    CSL_ShaContext sha;
    uint8_t digest[20];
    CSL_ResetSha(&sha);
    CSL_InputSha(&sha, (const uint8_t*)config_.sessionKey.data(), config_.sessionKey.size());
    CSL_InputSha(&sha, (const uint8_t*)packet.data(), packet.size() - 20);
    CSL_ResultSha(&sha, digest);
    // Collects differing bits over all 20 bytes, so it stays 0 only when every byte agrees.
    uint8_t diff = 0;
    for (int i = 0; i < 20; i++) {
        diff |= (uint8_t)(digest[i] ^ (uint8_t)packet[packet.size() - 20 + i]);
    }
    return diff == 0;
}

// The caller holds mutex_, which also keeps packets of test threads and the server thread in
// sequence order. With outSequence_ at 5 and a skip of 1 the packet is numbered 6 and the next one
// 7. Returns -1 only without a connection; a failed send is not reported.
int AnsTestServer::SendLocked(int type, uint64_t userId, uint64_t asyncId, const std::string& body, bool sign,
                              int sequenceSkip, bool breakCheck, bool breakSignature)
{
    if (conn_ < 0) {
        return -1;
    }
    uint64_t sequence = outSequence_ + (uint64_t)sequenceSkip;
    outSequence_ = sequence + 1;
    std::string packet = BuildLocked(type, userId, asyncId, sequence, tag_, body, sign);
    // The bit is flipped after signing, past the marker if there is one, so the trailer no longer
    // matches this packet either.
    if (breakCheck) {
        size_t off = tag_ != 0 ? 2 : 0;
        packet[off] = (char)(packet[off] ^ 0x01);
    }
    if (breakSignature) {
        packet[packet.size() - 1] = (char)(packet[packet.size() - 1] ^ 0x01);
    }
    send_all(conn_, packet);
    return 0;
}

void AnsTestServer::Accept()
{
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one connection at a time: a new one ends the old one and its login.
    CloseConnectionLocked();
    conn_ = fd;
    connections_++;
    // The key changes only here, so no connection sees two keys during its life.
    if (hasPendingKey_) {
        config_.sessionKey = pendingKey_;
        hasPendingKey_ = false;
    }
    inSequence_ = 0;
    outSequence_ = 0;
    connectionId_ = 1000 + (uint64_t)connections_;
    challenge_ = "challenge-" + std::to_string(connections_) + "-" + std::to_string(now_ms());
    // The first connection gets 0x5A5A0001, the second 0x5A5A0002. With 0 the challenge goes out
    // untagged and HandleLogin takes over the tag the client chose.
    tag_ = config_.taggedChallenge ? 0x5A5A0000ull + (uint64_t)connections_ : 0;
    changed_.notify_all();
    if (silent_) {
        return;
    }
    std::string body;
    if (config_.challengeForm == 2) {
        put(body, 2, 2);
        put(body, 3, 2);
        put(body, connectionId_, 8);
        put(body, now_ms(), 8);
        put(body, 1, 8);
    } else {
        put(body, 1, 2);
        put(body, connectionId_, 8);
    }
    put_field(body, challenge_);
    SendLocked(kChallenge, 0, 0, body, false);
    // The packets after the challenge are numbered from 0 again.
    outSequence_ = 0;
}

// Takes up to 4096 bytes per call and handles each complete packet in the buffer. A partial packet
// stays for the next call, and unread bytes make the next poll return at once.
void AnsTestServer::ReadTcp()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (conn_ < 0) {
        return;
    }
    char buf[4096];
    ssize_t n = recv(conn_, buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseConnectionLocked();
        return;
    }
    if (n < 0) {
        return;
    }
    if (silent_) {
        return;
    }
    inbuf_.append(buf, (size_t)n);
    // HandlePacket may close the connection, which also empties the buffer, so the condition is
    // tested again for each packet.
    while (conn_ >= 0) {
        bool tagged = inbuf_.size() >= 2 && (uint8_t)inbuf_[0] == 0xFF && (uint8_t)inbuf_[1] == 0xFF;
        size_t off = tagged ? 2 : 0;
        if (inbuf_.size() < off + 4) {
            return;
        }
        uint16_t check = (uint16_t)get(inbuf_, off, 2);
        size_t length = get(inbuf_, off + 2, 2);
        // 50 is the untagged header of 30 plus the trailer of 20; the marker adds 2 here.
        // HandlePacket checks the full 60 bytes a tagged packet needs.
        if (check != (uint16_t) ~(uint16_t)length || length < off + 50) {
            Fault("bad framing from the client");
            CloseConnectionLocked();
            return;
        }
        if (inbuf_.size() < length) {
            return;
        }
        std::string packet = inbuf_.substr(0, length);
        inbuf_.erase(0, length);
        HandlePacket(packet);
    }
}

// Header, signature and sequence are checked in that order, and a failure in any of them closes
// the connection before the packet is recorded or counted. The mutex is held throughout, so a test
// that sees the packet in Received also knows its answer was already passed to send_all.
void AnsTestServer::HandlePacket(const std::string& packet)
{
    Header h;
    if (!parse_header(packet, &h) || packet.size() < h.bodyOffset + 20) {
        Fault("bad header from the client");
        CloseConnectionLocked();
        return;
    }
    if (!CheckSignature(packet)) {
        Fault("bad signature on a " + std::to_string(h.type));
        CloseConnectionLocked();
        return;
    }
    if (h.sequence != inSequence_) {
        Fault("sequence " + std::to_string(h.sequence) + " where " + std::to_string(inSequence_) + " was due");
        CloseConnectionLocked();
        return;
    }
    inSequence_++;
    AnsReceivedPacket received{
        h.type,    false,      connections_, h.userId,
        h.asyncId, h.sequence, h.tag,        packet.substr(h.bodyOffset, packet.size() - h.bodyOffset - 20)};
    // Logins skip the tag check below because tag_ may still be 0 until HandleLogin adopts the
    // client's. They are recorded first, so refused logins show up in Received too.
    if (h.type == kLoginBlob) {
        received_.push_back(received);
        HandleLogin(received);
        changed_.notify_all();
        return;
    }
    // A wrong tag, or a packet before the login, is recorded as a fault but still handled.
    if (tag_ != 0 && h.tag != tag_) {
        Fault("tag " + std::to_string(h.tag) + " where " + std::to_string(tag_) + " was due");
    }
    if (!loggedIn_ && h.type != 67) {
        Fault("packet type " + std::to_string(h.type) + " before the login");
    }
    received_.push_back(received);
    changed_.notify_all();
    switch (h.type) {
    case kTimedPing:
        // The request holds a 2-byte field and three 8-byte values, at 2, 10 and 18. The answer
        // returns the first and the third and fills the rest with zeros.
        if (received.body.size() >= 2 + 3 * 8) {
            std::string body;
            put(body, 5, 2);
            put(body, get(received.body, 2, 8), 8);
            put(body, 0, 8);
            put(body, get(received.body, 18, 8), 8);
            put(body, 0, 8);
            put(body, 0, 8);
            SendLocked(kTimedPing, 0, h.asyncId, body, true);
        }
        break;
    case kPing:
        SendLocked(kPing, 0, 0, "", true);
        break;
    case kWakeup: {
        std::string body;
        put(body, 11, 8); // device started
        SendLocked(kResponse, h.userId, h.asyncId, body, true);
        break;
    }
    default:
        break;
    }
}

// The body is a 2-byte form, the 8-byte connection id and four length-prefixed fields that must
// end exactly at its end. Only a malformed body closes the connection. Wrong tags or challenge
// answers are recorded as faults, and the blob alone, with rejectLogins, decides whether the login
// is accepted.
void AnsTestServer::HandleLogin(const AnsReceivedPacket& packet)
{
    const std::string& body = packet.body;
    size_t off = 10;
    std::string challenge, blob, deviceType, application;
    if (body.size() < 10 || !get_field(body, &off, &challenge) || !get_field(body, &off, &blob) ||
        !get_field(body, &off, &deviceType) || !get_field(body, &off, &application) || off != body.size()) {
        Fault("malformed login blob packet");
        CloseConnectionLocked();
        return;
    }
    if (tag_ == 0) {
        tag_ = packet.tag; // the client chose it from a base-form challenge
    } else if (packet.tag != tag_) {
        Fault("login with tag " + std::to_string(packet.tag));
    }
    if (get(body, 0, 2) != 2 || get(body, 2, 8) != connectionId_ || challenge != challenge_ || deviceType != "ios") {
        Fault("login does not answer this connection's challenge");
    }
    bool goodBlob = blob == config_.loginBlob;
    if (!goodBlob || config_.rejectLogins > 0) {
        if (goodBlob) {
            config_.rejectLogins--;
        }
        // The reject goes out unsigned and the connection stays open; ending it is left to the
        // client or the test.
        rejections_++;
        SendLocked(kReject, 0, 0, "", false);
        return;
    }
    loggedIn_ = true;
    logins_++;
    std::string params;
    put(params, 2, 2);
    put(params, kAnsParamCount, 2);
    uint64_t serverTime = now_ms();
    // The time is taken anew for each login, high half first, and must be in place before the loop
    // writes the slots.
    params_[19] = (uint32_t)(serverTime >> 32);
    params_[20] = (uint32_t)serverTime;
    for (uint32_t p : params_) {
        put(params, p, 4);
    }
    put(params, 3, 2);
    put_field(params, "ping-packet");
    put_field(params, "ans-test.local");
    in_addr addr{};
    inet_pton(AF_INET, config_.address.c_str(), &addr);
    // The address travels as 4 raw bytes in network order, not as text.
    put_field(params, std::string((const char*)&addr.s_addr, 4));
    SendLocked(kDeviceParams, 0, 0, params, true);
    if (!config_.stateListAtLogin.empty()) {
        std::string list;
        // A 2-byte count, then 17 bytes per device: two devices make a body of 36 bytes.
        // SendStateList uses the same layout.
        put(list, config_.stateListAtLogin.size(), 2);
        for (const AnsDeviceState& s : config_.stateListAtLogin) {
            put(list, s.deviceId, 8);
            put(list, s.value, 8);
            put(list, 0, 1);
        }
        SendLocked(kStateList, 0, 0, list, true);
    }
}

// Takes one datagram per call; further ones keep the socket readable for the next poll. UDP pings
// are not held against inSequence_, since datagrams may be lost or reordered.
void AnsTestServer::ReadUdp()
{
    char buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(udp_, buf, sizeof(buf), 0, (sockaddr*)&from, &len);
    if (n <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_) {
        return;
    }
    std::string packet(buf, (size_t)n);
    Header h;
    // parse_header comes first because the later tests use what it fills in. An untagged ping
    // needs at least 30 + 26 + 20 = 76 bytes. A datagram cut off at the 512-byte buffer fails on
    // its length. Faults here leave the TCP connection alone.
    if (!parse_header(packet, &h) || !CheckSignature(packet) || h.type != kTimedPing ||
        packet.size() < h.bodyOffset + 2 + 3 * 8 + 20) {
        Fault("bad keep-alive datagram");
        return;
    }
    std::string request = packet.substr(h.bodyOffset, packet.size() - h.bodyOffset - 20);
    received_.push_back({h.type, true, connections_, h.userId, h.asyncId, h.sequence, h.tag, request});
    changed_.notify_all();
    std::string body;
    put(body, 5, 2);
    put(body, get(request, 2, 8), 8);
    put(body, 0, 8);
    put(body, get(request, 18, 8), 8);
    put(body, 0, 8);
    put(body, 0, 8);
    // The answer carries the sequence number of the ping it answers.
    std::string answer = BuildLocked(kTimedPing, 0, h.asyncId, h.sequence, h.tag, body, true);
    sendto(udp_, answer.data(), answer.size(), 0, (sockaddr*)&from, len);
}

// data16 is appended as given, without a length check; with its 16 bytes the message has 25.
std::string AnsAppMessage(uint64_t srcDeviceId, const std::string& data16)
{
    std::string message(1, '\x0e');
    for (int i = 7; i >= 0; i--) {
        message += (char)(uint8_t)(srcDeviceId >> (8 * i));
    }
    return message + data16;
}

std::string AnsEndpointMessage(const std::string& data)
{
    return std::string(1, '\x0f') + data;
}

// Like the other senders below that test loggedIn_, this refuses before the login, even though a
// connection may already be open.
int AnsTestServer::SendUnicast(uint64_t userId, uint64_t deviceId, const std::string& message, uint64_t asyncId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loggedIn_) {
        return -1;
    }
    std::string body;
    put(body, deviceId, 8);
    put_field(body, message);
    return SendLocked(kUnicast, userId, asyncId, body, true);
}

int AnsTestServer::SendMulticast(uint64_t userId, const std::string& message, uint64_t asyncId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loggedIn_) {
        return -1;
    }
    std::string body;
    put(body, 0xFFFFFFFFu, 4);
    put_field(body, message);
    return SendLocked(kMulticast, userId, asyncId, body, true);
}

int AnsTestServer::SendStateList(const std::vector<AnsDeviceState>& states, uint64_t asyncId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loggedIn_) {
        return -1;
    }
    std::string body;
    put(body, states.size(), 2);
    for (const AnsDeviceState& s : states) {
        put(body, s.deviceId, 8);
        put(body, s.value, 8);
        put(body, 0, 1);
    }
    return SendLocked(kStateList, 0, asyncId, body, true);
}

int AnsTestServer::SendDeviceUpdate(uint64_t deviceId, uint64_t value, uint64_t asyncId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loggedIn_) {
        return -1;
    }
    std::string body;
    put(body, deviceId, 8);
    put(body, value, 8);
    return SendLocked(kDeviceUpdate, 0, asyncId, body, true);
}

int AnsTestServer::SendResponse(uint64_t asyncId, uint64_t code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loggedIn_) {
        return -1;
    }
    std::string body;
    put(body, code, 8);
    return SendLocked(kResponse, 0, asyncId, body, true);
}

// Needs only an open connection, not a login, and leaves both as they are. The call counts as a
// rejection even when the client ignores the packet.
int AnsTestServer::RejectCredentials(bool staleTag)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (conn_ < 0) {
        return -1;
    }
    rejections_++;
    if (!staleTag) {
        return SendLocked(kReject, 0, 0, "", false);
    }
    // Built by hand because SendLocked always uses tag_. For tag 0x5A5A0001 this sends 0x5A5A0101,
    // while the sequence number is used up as usual.
    std::string packet = BuildLocked(kReject, 0, 0, outSequence_++, tag_ + 0x100, "", false);
    send_all(conn_, packet);
    return 0;
}

// The blob applies at once, the key only from the next accepted connection. A login still to come
// on the live connection is thus signed with the old key but must carry the new blob.
void AnsTestServer::SetCredentials(const std::string& sessionKey, const std::string& loginBlob)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pendingKey_ = sessionKey;
    config_.loginBlob = loginBlob;
    hasPendingKey_ = true;
}

// This and the two methods below need an open connection but no login; SendLocked returns -1 when
// there is none.
int AnsTestServer::SendBadCheck()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return SendLocked(kPing, 0, 0, "", true, 0, true, false);
}

int AnsTestServer::SendOutOfOrder()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return SendLocked(kPing, 0, 0, "", true, 1, false, false);
}

int AnsTestServer::SendBadSignature()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return SendLocked(kPing, 0, 0, "", true, 0, false, true);
}

// Returns a copy, so the caller can go through it while the server thread adds more.
std::vector<AnsReceivedPacket> AnsTestServer::Received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool AnsTestServer::WaitFor(const std::function<bool()>& condition, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition runs without the mutex, because it usually calls methods that lock it and a
    // std::mutex cannot be locked twice by one thread. It is tested at least once, even with a
    // timeout of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The short wait covers a change signalled between the test and this line, and conditions
        // on state that signals nothing.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

// Counts over all connections since the server object was made, as received_ is never cleared. To
// wait for one more packet, pass the number already seen plus one.
bool AnsTestServer::WaitForPackets(int type, size_t count, int timeoutMs) const
{
    return WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            size_t seen = 0;
            for (const AnsReceivedPacket& p : received_) {
                seen += p.type == type ? 1 : 0;
            }
            return seen >= count;
        },
        timeoutMs);
}

int AnsTestServer::Connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

int AnsTestServer::Logins() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
}

// Counts refused logins and RejectCredentials calls together.
int AnsTestServer::Rejections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rejections_;
}

std::vector<std::string> AnsTestServer::Errors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

} // namespace zaz::test
