// A notification server on loopback for tests: the device protocol over TCP,
// timed-ping answers over UDP, and switches that make it misbehave.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zaz::test {

struct AnsDeviceState {
    uint64_t deviceId;
    uint64_t value; // as on the wire: a state up to 30, else a sleep time
};

// Slots of the device parameters packet that tests commonly set.
enum AnsParamSlot {
    kAnsPrintInterval = 0,
    kAnsMaxSubs = 1,
    kAnsMaxPacketSize = 2,
    kAnsMaxQuery = 3,
    kAnsPartialTimeout = 4,
    kAnsMinDelay = 5,
    kAnsMaxDelay = 6,
    kAnsBaseInterval = 7,
    kAnsRetryInterval = 8,
    kAnsRetryCount = 9,
    kAnsPingBack = 15,
    kAnsPingFactor = 16,
    kAnsKeepPort = 21,
    kAnsJitter = 22,
    kAnsExternalPort = 23,
    kAnsEnableTcpOnly = 24,
    kAnsParamCount = 25,
};

struct AnsTestServerConfig {
    // Not 127.0.0.1: the client's resolver skips that address.
    std::string address = "127.0.0.2";
    uint16_t tcpPort = 0; // 0: chosen by the system
    uint16_t udpPort = 0;
    std::string sessionKey = "0123456789abcdef0123";
    std::string loginBlob = "login-blob";
    int challengeForm = 2;       // 1 or 2
    bool taggedChallenge = true; // else the client picks the tag
    uint64_t deviceId = 0x0000000500000007ull;
    uint64_t generation = 3;
    int rejectLogins = 0;                         // refuse this many good logins first
    std::vector<AnsDeviceState> stateListAtLogin; // sent after the parameters when not empty
};

struct AnsReceivedPacket {
    int type;
    bool udp;
    int connection; // 1 for the first TCP connection
    uint64_t userId;
    uint64_t asyncId;
    uint64_t sequence;
    uint64_t tag;
    std::string body; // between header and trailer
};

// Notification payloads (the message of SendUnicast or SendMulticast): an
// application message (type 14: the source device, big-endian, and exactly
// 16 data bytes) and an endpoint message (type 15: the data bytes).
std::string AnsAppMessage(uint64_t srcDeviceId, const std::string& data16);
std::string AnsEndpointMessage(const std::string& data);

class AnsTestServer {
public:
    explicit AnsTestServer(AnsTestServerConfig config = {});
    ~AnsTestServer();
    AnsTestServer(const AnsTestServer&) = delete;
    AnsTestServer& operator=(const AnsTestServer&) = delete;

    // Binds both sockets and starts the server thread; 0 or a negative errno.
    int Start();
    void Stop();

    const std::string& Address() const { return config_.address; }
    uint16_t TcpPort() const { return tcpPort_; }
    uint16_t UdpPort() const { return udpPort_; }

    // A device parameter slot for the next logins (0xFFFFFFFF leaves the
    // client's value). The keep-alive port defaults to the UDP port.
    void SetParam(int slot, uint32_t value);
    void SetRejectLogins(int count);
    // The device states the next logins hear after their parameters.
    void SetStateListAtLogin(std::vector<AnsDeviceState> states);
    // No answers, no packets of its own; incoming bytes are read and dropped.
    void SetSilent(bool silent);

    // Packets on the current connection: 0, or -1 when none is logged in.
    int SendUnicast(uint64_t userId, uint64_t deviceId, const std::string& message, uint64_t asyncId = 0);
    int SendMulticast(uint64_t userId, const std::string& message, uint64_t asyncId = 0);
    int SendStateList(const std::vector<AnsDeviceState>& states, uint64_t asyncId = 0);
    int SendDeviceUpdate(uint64_t deviceId, uint64_t value, uint64_t asyncId = 0);
    int SendResponse(uint64_t asyncId, uint64_t code);
    // With a stale tag: the tag of no connection (the client still obeys).
    int RejectCredentials(bool staleTag = false);
    // The session key and login blob the next logins must carry (the live
    // connection keeps signing with the old key until it ends).
    void SetCredentials(const std::string& sessionKey, const std::string& loginBlob);
    int SendBadCheck();     // check field not the complement of the length
    int SendOutOfOrder();   // numbered one past the expected sequence
    int SendBadSignature(); // trailer that does not match
    void DropConnection();

    std::vector<AnsReceivedPacket> Received() const;
    // Waits until at least count packets of the type arrived (UDP included).
    bool WaitForPackets(int type, size_t count, int timeoutMs) const;
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs) const;
    // Nothing is left for the server to do: no connection, datagram or
    // packet waits to be taken, and its thread handles none. A manual clock
    // moves on by itself only then, so a slow server never sees the client's
    // time-outs pass before it answered.
    bool Settled() const;
    int Connections() const;
    int Logins() const;
    int Rejections() const;
    // Protocol faults seen in what the client sent.
    std::vector<std::string> Errors() const;

private:
    struct Connection;
    void Run();
    void Accept();
    void ReadTcp();
    void HandlePacket(const std::string& packet);
    void HandleLogin(const AnsReceivedPacket& packet);
    void ReadUdp();
    void CloseConnectionLocked();
    int SendLocked(int type, uint64_t userId, uint64_t asyncId, const std::string& body, bool sign,
                   int sequenceSkip = 0, bool breakCheck = false, bool breakSignature = false);
    std::string BuildLocked(int type, uint64_t userId, uint64_t asyncId, uint64_t sequence, uint64_t tag,
                            const std::string& body, bool sign) const;
    bool CheckSignature(const std::string& packet) const;
    void Fault(const std::string& text);
    void Wake();

    AnsTestServerConfig config_;
    uint32_t params_[kAnsParamCount];
    uint16_t tcpPort_ = 0;
    uint16_t udpPort_ = 0;
    int listener_ = -1;
    int udp_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    bool running_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool silent_ = false;
    bool busy_ = false; // the server thread handles what its poll found
    int conn_ = -1;
    std::string inbuf_;
    int connections_ = 0;
    int logins_ = 0;
    int rejections_ = 0;
    bool loggedIn_ = false;
    uint64_t connectionId_ = 0;
    std::string challenge_;
    uint64_t tag_ = 0;
    uint64_t outSequence_ = 0;
    uint64_t inSequence_ = 0;
    std::vector<AnsReceivedPacket> received_;
    std::vector<std::string> errors_;
    // A key set for the next connection: it takes over when one is accepted.
    std::string pendingKey_;
    bool hasPendingKey_ = false;
};

} // namespace zaz::test
