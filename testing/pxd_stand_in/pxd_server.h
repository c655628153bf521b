// The rendezvous server's core for tests: listens on loopback, challenges
// every device that connects, opens its rendezvous login blob and answers
// the login. It then relays: a device asks for a connection to another device
// of its user, the other device is woken through a hook, joins with the
// request id, and the two connections are spliced byte for byte. Switches
// make it misbehave the ways a real server can.
#ifndef ZAZ_PXD_SERVER_H
#define ZAZ_PXD_SERVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pxd.h"
#include "pxd_mint.h"

namespace pxd_stand_in {

// The rendezvous service's own blob key in the family's stand-in: one service
// for every user, named like the devices' "server-key-<user id>". The identity
// stand-in mints the devices' rendezvous login blobs with it.
inline constexpr char kRendezvousBlobKey[] = "server-key-pxd";

// A device instance's login blob for the rendezvous service, carrying the
// session key it signs with.
inline std::string MintRendezvousLogin(uint64_t userId, uint64_t deviceId, const std::string& instance,
                                       const std::string& sessionKey)
{
    BlobContents c;
    c.clientUserId = userId;
    c.clientDeviceId = deviceId;
    c.clientInstance = instance;
    c.serverInstance = "0";
    c.sessionKey = sessionKey;
    return MintBlob(c, kRendezvousBlobKey);
}

class RendezvousServer {
public:
    struct Options {
        // Opens the devices' rendezvous login blobs.
        std::string blobKey = kRendezvousBlobKey;
        std::string cluster = "pxd.test"; // the server name its challenges carry
        uint16_t port = 0;                // 0: an ephemeral port
        std::string address = "127.0.0.1"; // a loopback address to listen on
        // Delivers the wake-up message for a connection request to the device
        // asked for (its user and device id). Called on a server thread.
        std::function<void(uint64_t userId, uint64_t deviceId, const std::string& message)> wakeUp;
        // Sends every logged-in device a configuration that changes nothing
        // this often (0: never), as a server that keeps quiet connections
        // from the devices' idle limit.
        int keepAliveSeconds = 0;
    };

    // What the server does to the next connections.
    std::atomic<bool> reject{false};         // answer every login with a rejection
    std::atomic<bool> staleTag{false};       // the challenge carries a tag other than 0
    std::atomic<bool> staleSequence{false};  // the challenge carries sequence 1
    std::atomic<bool> silent{false};         // send nothing at all
    std::atomic<bool> checkMismatch{false};  // the challenge's check is not the length's complement
    std::atomic<long> closeAfterBytes{-1};   // close the connection after this many bytes sent
    std::atomic<int> loginResult{5};         // the result of Send_pxd_response
    std::atomic<bool> refuseAttempts{false}; // answer Start_connection_attempt with 6
    std::atomic<long> cutRelayAfter{-1};     // end a relay after this many bytes (0: at once)
    std::atomic<bool> stallRelay{false};     // relays forward nothing while set
    // Challenges and wake-ups carry no address at all (neither the device's
    // external address nor the caller's).
    std::atomic<bool> withholdAddresses{false};
    // Wake-ups carry each of the caller's addresses in 16 bytes (the IPv4
    // address mapped into IPv6).
    std::atomic<bool> wideAddresses{false};
    // The next this many packets sent after a login (answers, configuration)
    // are signed with a key other than the connection's.
    std::atomic<int> misSigned{0};

    explicit RendezvousServer(Options options);
    ~RendezvousServer();
    RendezvousServer(const RendezvousServer&) = delete;
    RendezvousServer& operator=(const RendezvousServer&) = delete;

    // 0, or a negative code when the listener cannot be opened.
    int Start();
    uint16_t Port() const { return port_; }
    void Stop();

    // Sends Set_pxd_configuration with these values to every logged-in
    // device; the number of devices it reached.
    int SendConfiguration(const uint32_t (&values)[11]);
    // Ends every relay in progress (both ends see the connection close).
    void CutRelays() { cuts_++; }
    // Shuts every device connection down.
    void DropConnections();
    // Logged-in devices right now, and relays spliced so far.
    int Connections();
    int RelaysStarted() const { return relays_.load(); }
    // Relays still splicing, and the bytes every relay carried so far (both
    // ways).
    int RelaysOpen() const { return relaysOpen_.load(); }
    uint64_t RelayedBytes() const { return relayedBytes_.load(); }

    int LoginsAccepted() const { return accepted_.load(); }
    int ConnectionsAccepted() const { return tcpAccepted_.load(); }
    int LoginsRejected() const { return rejected_.load(); }

private:
    struct Conn;
    void acceptLoop();
    void serveCommands(const std::shared_ptr<Conn>& conn);
    bool sendRecord(Conn& conn, pxd_unpacked_t* record);
    void splice(const std::shared_ptr<Conn>& caller, const std::shared_ptr<Conn>& callee);
    void serve(int socket);
    // A connection's thread at its end: closes the socket and leaves the
    // thread to be joined.
    void retire(int socket, uint64_t thread);
    bool sendBytes(int socket, const uint8_t* bytes, int length, long* budget);
    // Without a limit while a command's first byte is awaited.
    bool readPacket(int socket, std::string* bytes, bool command = false);

    Options options_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::thread keeper_;
    std::mutex keeperMutex_;
    std::condition_variable keeperWake_;
    std::mutex mutex_;
    std::vector<int> sockets_;                // open connections; under mutex_
    std::map<uint64_t, std::thread> servers_; // under mutex_
    std::vector<uint64_t> retired_;           // servers_ that have ended; under mutex_
    uint64_t nextServer_ = 0;
    std::condition_variable relayEnded_;
    std::vector<std::shared_ptr<Conn>> conns_;                 // logged in; under mutex_
    std::map<uint64_t, std::shared_ptr<Conn>> pending_;        // request id -> caller; under mutex_
    std::atomic<int> cuts_{0}; // CutRelays calls
    std::atomic<int> relays_{0};
    std::atomic<int> relaysOpen_{0};
    std::atomic<uint64_t> relayedBytes_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> tcpAccepted_{0};
    std::atomic<int> rejected_{0};
};

} // namespace pxd_stand_in

#endif
