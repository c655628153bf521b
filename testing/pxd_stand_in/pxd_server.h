// The rendezvous server's core for tests: listens on loopback, challenges
// every device that connects, opens its rendezvous login blob and answers
// the login. Switches make it misbehave the ways a real server can.
#ifndef ZAZ_PXD_SERVER_H
#define ZAZ_PXD_SERVER_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pxd_stand_in {

// The rendezvous service's own blob key in the family's stand-in: one service
// for every user, named like the devices' "server-key-<user id>". The identity
// stand-in mints the devices' rendezvous login blobs with it.
inline constexpr char kRendezvousBlobKey[] = "server-key-pxd";

class RendezvousServer {
public:
    struct Options {
        // Opens the devices' rendezvous login blobs.
        std::string blobKey = kRendezvousBlobKey;
        std::string cluster = "pxd.test"; // the server name its challenges carry
        uint16_t port = 0;                // 0: an ephemeral port
    };

    // What the server does to the next connections.
    std::atomic<bool> reject{false};         // answer every login with a rejection
    std::atomic<bool> staleTag{false};       // the challenge carries a tag other than 0
    std::atomic<bool> staleSequence{false};  // the challenge carries sequence 1
    std::atomic<bool> silent{false};         // send nothing at all
    std::atomic<bool> checkMismatch{false};  // the challenge's check is not the length's complement
    std::atomic<long> closeAfterBytes{-1};   // close the connection after this many bytes sent

    explicit RendezvousServer(Options options);
    ~RendezvousServer();
    RendezvousServer(const RendezvousServer&) = delete;
    RendezvousServer& operator=(const RendezvousServer&) = delete;

    // 0, or a negative code when the listener cannot be opened.
    int Start();
    uint16_t Port() const { return port_; }
    void Stop();

    int LoginsAccepted() const { return accepted_.load(); }
    int LoginsRejected() const { return rejected_.load(); }

private:
    void acceptLoop();
    void serve(int socket);
    bool sendBytes(int socket, const uint8_t* bytes, int length, long* budget);
    bool readPacket(int socket, std::string* bytes);

    Options options_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> servers_;
    std::atomic<int> accepted_{0};
    std::atomic<int> rejected_{0};
};

} // namespace pxd_stand_in

#endif
