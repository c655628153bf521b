// What the network layer's tests share: a local information that notes when
// the route manager's attempts begin, received-packet and statistics
// recorders, packets that report their end, a loopback TCP connection, and
// waits on conditions (bounded, never a measurement).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EndPoint.h"
#include "FrontEnd.h"
#include "Packet.h"
#include "RouteManager.h"
#include "TestLocalInfo.h"
#include "manual_clock.h"
#include "pxd_mint.h"
#include "vpl_time.h"

namespace network_test {

constexpr uint64_t kUser = 7;
// The connecting device A and the listening device B.
constexpr uint64_t kDeviceA = 200;
constexpr uint32_t kInstanceA = 2000;
constexpr uint64_t kDeviceB = 300;
constexpr uint32_t kInstanceB = 3000;
const std::string kServerKeyB = "server-key-7";
const std::string kSessionKey = "a link session key of sixteen bytes or more";
constexpr VPLTime__t kSecond = 1000000;

// Waits up to a minute of real time for the condition: a guard against a
// hang, not a measurement.
inline bool WaitFor(const std::function<bool()>& pred, int seconds = 60)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Steps the clock one second at a time until the condition holds, giving
// the engine's threads a moment after each step; false after maxSteps.
inline bool StepUntil(zaz::faults::ManualClock& clock, const std::function<bool()>& pred, int maxSteps)
{
    for (int i = 0; i <= maxSteps; i++) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (i < maxSteps) {
            clock.Advance(kSecond);
        }
    }
    return pred();
}

// Declared right after a test's manual clock, so that it ends first: a
// device-login thread that a stopped helper left behind (it finishes on its
// own once its socket is shut down) leaves the clock's waits before the
// clock goes.
struct StrayWaitsEnd {
    explicit StrayWaitsEnd(zaz::faults::ManualClock& clock) : clock_(clock) {}
    ~StrayWaitsEnd()
    {
        WaitFor([this] { return clock_.Waits() == 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    zaz::faults::ManualClock& clock_;
};

// Lets the engine's threads act on what just happened before a check that
// something did not happen.
inline void Quiet()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Whether this process still has a TCP socket open whose local port is
// `port` (host order): the socket inodes of its descriptors against the
// system's table of IPv4 TCP sockets. Other threads' sockets do not blur it.
inline bool SocketOpen(uint16_t port)
{
    std::set<unsigned long> inodes;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return false;
    }
    while (dirent* e = readdir(d)) {
        char link[64] = {0};
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(path.c_str(), link, sizeof(link) - 1) > 0 && strncmp(link, "socket:[", 8) == 0) {
            inodes.insert(strtoul(link + 8, nullptr, 10));
        }
    }
    closedir(d);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const size_t colon = local.find(':');
        if (colon != std::string::npos && strtoul(local.c_str() + colon + 1, nullptr, 16) == port &&
            inodes.count(inode) != 0) {
            return true;
        }
    }
    return false;
}

inline uint16_t LocalPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(fd, (sockaddr*)&addr, &len);
    return ntohs(addr.sin_port);
}

// The test local information, noting the clock when each attempt begins: a
// direct helper asks for the peer's address, a relayed helper for the
// rendezvous credentials, and the connection thread for the relayed delay
// just before it waits.
class RecordingLocalInfo : public Ts2::TestLocalInfo {
public:
    using TestLocalInfo::TestLocalInfo;

    int GetServerTcpDinAddrPort(uint64_t userId, uint64_t deviceId, uint32_t instanceId, VPLNet_addr_t& addr,
                                uint16_t& port, int& source) override
    {
        note(din_);
        return TestLocalInfo::GetServerTcpDinAddrPort(userId, deviceId, instanceId, addr, port, source);
    }
    int GetPxdCredential(std::string& key, std::string& encryptedKey) override
    {
        note(prx_);
        return TestLocalInfo::GetPxdCredential(key, encryptedKey);
    }
    int GetAttemptPrxP2PDelaySec() override
    {
        note(delayRead_);
        return TestLocalInfo::GetAttemptPrxP2PDelaySec();
    }

    std::vector<VPLTime__t> Din() { return get(din_); }
    std::vector<VPLTime__t> Prx() { return get(prx_); }
    std::vector<VPLTime__t> DelayRead() { return get(delayRead_); }

private:
    void note(std::vector<VPLTime__t>& v)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        v.push_back(VPLTime_GetMonotonicTime());
    }
    std::vector<VPLTime__t> get(const std::vector<VPLTime__t>& v)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return v;
    }
    std::mutex mutex_;
    std::vector<VPLTime__t> din_;
    std::vector<VPLTime__t> prx_;
    std::vector<VPLTime__t> delayRead_;
};

// Received packets, per receiving side (the handler's context).
struct Received {
    struct Data {
        uint32_t vtId;
        uint64_t seq;
        std::vector<uint8_t> bytes;
    };
    std::mutex mutex;
    std::vector<std::pair<int, uint64_t>> packets; // type, sequence number
    std::vector<Data> data;                        // the DATA packets, with their bytes

    static void Handler(Ts2::Packet* packet, void* context)
    {
        auto* self = static_cast<Received*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->packets.emplace_back(packet->GetPktType(), packet->seqNum);
            if (packet->GetPktType() == Ts2::TS_PKT_DATA) {
                const auto* d = static_cast<const Ts2::PacketData*>(packet);
                self->data.push_back(
                    {d->srcVtId, d->seqNum, std::vector<uint8_t>(d->Data(), d->Data() + d->DataSize())});
            }
        }
        delete packet;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
    std::vector<std::pair<int, uint64_t>> Packets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
};

// Packets that note their end.
inline std::atomic<int>& DestroyedCount()
{
    static std::atomic<int> count{0};
    return count;
}
struct TrackedAck : Ts2::PacketAck {
    ~TrackedAck() override { DestroyedCount()++; }
};
struct TrackedData : Ts2::PacketData {
    TrackedData() : Ts2::PacketData(reinterpret_cast<const uint8_t*>("payload"), 7) {}
    ~TrackedData() override { DestroyedCount()++; }
};
struct TrackedSyn : Ts2::PacketSyn {
    ~TrackedSyn() override { DestroyedCount()++; }
};

// A DATA packet whose serialization waits for the test: its send stays in
// progress until the gate opens.
struct GatedData : TrackedData {
    inline static std::mutex mutex;
    inline static std::condition_variable changed;
    inline static bool entered = false;
    inline static bool open = false;
    int serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                  uint8_t* buf, size_t bufSize) const override
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [] { return open; });
        }
        return TrackedData::serialize(signMode, encMode, signKey, encKey, buf, bufSize);
    }
    static bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [] { return entered; });
    }
    // Closes the gate for the next packet.
    static void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entered = false;
        open = false;
    }
    static void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};
// A packet between the two devices (A to B unless the destination is A), or
// from another source where a case has more devices.
template <class P = Ts2::PacketAck>
P* MakePacket(uint32_t srcVtId, uint64_t seq, uint64_t dstDevice = kDeviceB, uint32_t dstInstance = kInstanceB,
              uint64_t srcDevice = 0)
{
    P* p = new P();
    p->srcDeviceId = srcDevice != 0 ? srcDevice : dstDevice == kDeviceA ? kDeviceB : kDeviceA;
    p->srcInstanceId = dstDevice == kDeviceA && srcDevice == 0 ? kInstanceB : kInstanceA;
    p->srcVtId = srcVtId;
    p->dstDeviceId = dstDevice;
    p->dstInstanceId = dstInstance;
    p->dstVtId = 1;
    p->seqNum = seq;
    return p;
}

// Statistics handed to a sink; sink N records into Sink(N).
struct SinkRecord {
    std::mutex mutex;
    std::vector<TSAnalysisRecord> calls;
    std::atomic<int> result{0};
};
inline SinkRecord& Sink(int n)
{
    static SinkRecord records[2];
    return records[n];
}
template <int N>
int RecordingSink(const TSAnalysisRecord& counters, uint64_t)
{
    SinkRecord& s = Sink(N);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(counters);
    return s.result.load();
}
inline size_t SinkCalls(int n)
{
    std::lock_guard<std::mutex> lock(Sink(n).mutex);
    return Sink(n).calls.size();
}
inline TSAnalysisRecord SinkCall(int n, size_t i)
{
    std::lock_guard<std::mutex> lock(Sink(n).mutex);
    return Sink(n).calls.at(i);
}
inline void ResetSinks()
{
    for (int n = 0; n < 2; n++) {
        std::lock_guard<std::mutex> lock(Sink(n).mutex);
        Sink(n).calls.clear();
        Sink(n).result = 0;
    }
}
inline bool AllZero(const TSAnalysisRecord& r)
{
    for (int i = 0; i < 3; i++) {
        if (r.bytes[i] != 0 || r.timeUs[i] != 0 || r.attempts[i] != 0 || r.connections[i] != 0) {
            return false;
        }
    }
    return true;
}

// The device login blob with which A reaches B.
inline std::string CcdBlob(uint64_t clientDevice = kDeviceA)
{
    pxd_stand_in::BlobContents c;
    c.clientUserId = kUser;
    c.clientDeviceId = clientDevice;
    c.clientInstance = std::to_string(kInstanceA);
    c.serverUserId = kUser;
    c.serverDeviceId = kDeviceB;
    c.serverInstance = std::to_string(kInstanceB);
    c.sessionKey = kSessionKey;
    return pxd_stand_in::MintBlob(c, kServerKeyB);
}

// A connected TCP pair on loopback.
struct TcpPair {
    int a = -1;
    int b = -1;
    TcpPair()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(0, bind(l, (sockaddr*)&addr, sizeof(addr)));
        EXPECT_EQ(0, listen(l, 1));
        EXPECT_EQ(0, getsockname(l, (sockaddr*)&addr, &len));
        a = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(a, (sockaddr*)&addr, sizeof(addr)));
        b = accept(l, nullptr, nullptr);
        close(l);
    }
};

// The two sockets of a link: the accepting end's descriptor, and the local
// ports that name both ends.
struct LinkEnds {
    int acceptingFd = -1;
    uint16_t connectingPort = 0;
    uint16_t acceptingPort = 0;
};

// One link of the route type between a connecting and an accepting manager,
// made the way the helpers hand sockets over. 0 when both ends took it.
inline int Link(Ts2::Network::RouteManager& connecting, Ts2::Network::RouteManager& accepting, int routeType,
                LinkEnds* ends = nullptr)
{
    TcpPair pair;
    if (ends != nullptr) {
        ends->acceptingFd = pair.b;
        ends->connectingPort = LocalPort(pair.a);
        ends->acceptingPort = LocalPort(pair.b);
    }
    int acceptResult = -1;
    std::thread peer(
        [&] { acceptResult = accepting.AddConnectedSocket(pair.b, routeType, new std::string(kSessionKey), 1); });
    int connectResult = connecting.AddConnectedSocket(pair.a, routeType, new std::string(kSessionKey), 0);
    peer.join();
    return connectResult != 0 ? connectResult : acceptResult;
}

inline uint64_t Stat(Ts2::Network::RouteManager& m, int routeType, int kind)
{
    Ts2::Network::RouteStats stats;
    m.snapshotStatistics(false, &stats);
    return stats.value[routeType][kind];
}

} // namespace network_test
