// Virtual tunnels moving 1 GiB from an opening to an accepting tunnel, one
// tunnel and eight at once, each beside the tool a user would pick instead,
// in the same run, the two taking turns:
// - over a direct (DIN) link between two route managers on loopback (every
//   packet sealed and checked), beside iperf3 over plain TCP on loopback
//   with as many streams;
// - over the in-memory lossless pipe (plain: no seal), beside a
//   mutex-and-condition byte queue of the same capacity between two threads.
// Before any timing, the bytes read must equal the bytes written. One line
// per path (testing/support/zaz_bench_compare.h).
//
//     ts2_vtunnel_bench [MiB] [link|pipe]
//
// A second argument runs that half alone (to profile one of them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LossyPipe.h"
#include "RouteManager.h"
#include "TestLocalInfo.h"
#include "TunnelBenchFigures.h"
#include "Vtunnel.h"
#include "log.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace {

using Ts2::Packet;
using Ts2::Transport::FrontEndInterface;
using Ts2::Transport::VtAddress;
using Ts2::Transport::Vtunnel;
using zaz_bench::Require;

const VtAddress kAddrA{1, 10, 1};
const VtAddress kAddrB{1, 20, 1};
const size_t kWriteSize = 64 * 1024;

// The tunnels of one side by their local id; the accepting side makes a
// tunnel for every SYN that reaches none. Packets arrive on the link's (or
// the pipe's) delivery thread.
class Side {
public:
    Side(const VtAddress& self, const VtAddress& peer, Ts2::LocalInfo* info, bool accepting)
        : self_(self), peer_(peer), info_(info), accepting_(accepting)
    {
    }

    void SetFrontEnd(FrontEndInterface* frontEnd) { frontEnd_ = frontEnd; }

    // An opening tunnel with the given local id.
    Vtunnel* Add(uint32_t vtId)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto t = std::make_unique<Vtunnel>(self_, peer_, "bench", info_, 1);
        t->SetLocalVtId(vtId);
        t->SetFrontEnd(frontEnd_);
        Vtunnel* raw = t.get();
        tunnels_[vtId] = std::move(t);
        return raw;
    }

    // The tunnel accepted for the peer's tunnel id (waits for its SYN).
    Vtunnel* Accepted(uint32_t peerVtId)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return byPeer_.count(peerVtId) != 0; });
        return tunnels_[byPeer_[peerVtId]].get();
    }

    void Receive(std::unique_ptr<Packet> p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            return;
        }
        if (accepting_ && p->GetPktType() == Ts2::TS_PKT_SYN && byPeer_.count(p->srcVtId) == 0) {
            const uint32_t vtId = 1000 + p->srcVtId;
            auto t = std::make_unique<Vtunnel>(self_, peer_, "bench", info_, 1);
            t->SetLocalVtId(vtId);
            t->SetFrontEnd(frontEnd_);
            std::string err;
            Require(t->Accept(static_cast<const Ts2::PacketSyn&>(*p), err) == 0, "accept");
            tunnels_[vtId] = std::move(t);
            byPeer_[p->srcVtId] = vtId;
            changed_.notify_all();
            return;
        }
        uint32_t vtId = p->dstVtId;
        if (p->GetPktType() == Ts2::TS_PKT_SYN) {
            vtId = byPeer_[p->srcVtId];
        }
        auto it = tunnels_.find(vtId);
        if (it != tunnels_.end()) {
            it->second->ReceivePacket(std::move(p));
        }
    }

    // Takes no more packets and destroys every tunnel.
    void Close()
    {
        std::map<uint32_t, std::unique_ptr<Vtunnel>> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            gone.swap(tunnels_);
            byPeer_.clear();
        }
    }

    static void OnPacket(Packet* p, void* ctx) { static_cast<Side*>(ctx)->Receive(std::unique_ptr<Packet>(p)); }

private:
    const VtAddress self_;
    const VtAddress peer_;
    Ts2::LocalInfo* const info_;
    const bool accepting_;
    FrontEndInterface* frontEnd_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::map<uint32_t, std::unique_ptr<Vtunnel>> tunnels_;
    std::map<uint32_t, uint32_t> byPeer_;
};

// A route manager as the tunnels' way out.
class RouteManagerEnd : public FrontEndInterface {
public:
    explicit RouteManagerEnd(Ts2::Network::RouteManager& rm) : rm_(rm) {}
    int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override
    {
        int rv = rm_.Enqueue(packet.get(), timeoutUs);
        if (rv == 0) {
            (void)packet.release();
        }
        return rv;
    }
    // As the network front end: a packet its tunnel follows at once may be
    // sealed by one of the manager's sealing workers.
    int EnqueueFollowed(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override
    {
        int rv = rm_.Enqueue(packet.get(), timeoutUs, true);
        if (rv == 0) {
            (void)packet.release();
        }
        return rv;
    }
    int CancelDataPackets(uint64_t, uint32_t, uint32_t vtId) override { return rm_.CancelDataPackets(vtId); }

private:
    Ts2::Network::RouteManager& rm_;
};

// Opening tunnels 1..count on a, each accepted on b.
std::vector<std::pair<Vtunnel*, Vtunnel*>> OpenTunnels(Side& a, Side& b, int count, uint32_t firstId)
{
    std::vector<std::pair<Vtunnel*, Vtunnel*>> pairs;
    for (int i = 0; i < count; i++) {
        Vtunnel* opener = a.Add(firstId + (uint32_t)i);
        std::string err;
        Require(opener->Open(err) == 0, "tunnel open");
        Vtunnel* accepted = b.Accepted(firstId + (uint32_t)i);
        Require(accepted->WaitAccepted(err) == 0, "tunnel accepted");
        pairs.emplace_back(opener, accepted);
    }
    return pairs;
}

// A bounded byte queue between a writer and a reader thread: the plain way
// two threads of one process hand each other a stream.
class ByteQueue {
public:
    explicit ByteQueue(size_t capacity) : buf_(capacity) {}
    void Write(const uint8_t* p, size_t n)
    {
        while (n > 0) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [&] { return used_ < buf_.size(); });
            size_t k = std::min(n, buf_.size() - used_);
            for (size_t i = 0; i < k;) {
                size_t at = (head_ + used_) % buf_.size();
                size_t run = std::min(k - i, buf_.size() - at);
                memcpy(&buf_[at], p + i, run);
                used_ += run;
                i += run;
            }
            p += k;
            n -= k;
            cv_.notify_all();
        }
    }
    size_t Read(uint8_t* p, size_t n)
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return used_ > 0; });
        size_t k = std::min(n, used_);
        for (size_t i = 0; i < k;) {
            size_t run = std::min(k - i, buf_.size() - head_);
            memcpy(p + i, &buf_[head_], run);
            head_ = (head_ + run) % buf_.size();
            used_ -= run;
            i += run;
        }
        cv_.notify_all();
        return k;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
    size_t used_ = 0;
};

// Moves bytes per stream through every stream at once (writer and reader
// thread each); the bytes read of the first stream go to `seen` when given.
// Returns bytes per second over all streams.
double Move(size_t streams, uint64_t bytes, const std::function<void(size_t, const uint8_t*, size_t)>& write,
            const std::function<size_t(size_t, uint8_t*, size_t)>& read, std::string* seen = nullptr,
            const std::string* pattern = nullptr)
{
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (size_t s = 0; s < streams; s++) {
        threads.emplace_back([&, s] {
            std::vector<uint8_t> chunk(kWriteSize, (uint8_t)s);
            for (uint64_t done = 0; done < bytes;) {
                size_t n = (size_t)std::min<uint64_t>(kWriteSize, bytes - done);
                const uint8_t* from = chunk.data();
                if (pattern != nullptr && s == 0) {
                    from = (const uint8_t*)pattern->data() + done;
                }
                write(s, from, n);
                done += n;
            }
        });
        threads.emplace_back([&, s] {
            std::vector<uint8_t> buf(kWriteSize * 2);
            for (uint64_t got = 0; got < bytes;) {
                size_t n = read(s, buf.data(), buf.size());
                Require(n > 0, "stream read");
                if (seen != nullptr && s == 0) {
                    seen->append((const char*)buf.data(), n);
                }
                got += n;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return (double)(bytes * streams) / seconds;
}

double MoveThroughTunnels(const std::vector<std::pair<Vtunnel*, Vtunnel*>>& pairs, uint64_t bytes,
                          std::string* seen = nullptr, const std::string* pattern = nullptr)
{
    return Move(
        pairs.size(), bytes,
        [&](size_t s, const uint8_t* p, size_t n) {
            std::string err;
            Require(pairs[s].first->Write(p, n, err) == 0, "tunnel write");
        },
        [&](size_t s, uint8_t* p, size_t n) {
            std::string err;
            size_t length = n;
            Require(pairs[s].second->Read(p, length, err) == 0, "tunnel read");
            return length;
        },
        seen, pattern);
}

int ListenOnLoopback(sockaddr_in* addr)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*addr);
    bind(s, (sockaddr*)addr, sizeof(*addr));
    getsockname(s, (sockaddr*)addr, &len);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t total = (argc > 1 ? (uint64_t)atoi(argv[1]) : 1024) << 20;
    const int rounds = 3;
    const std::string only = argc > 2 ? argv[2] : "";
    LOGEnableLevel(LOG_LEVEL_INFO, false);
    LOGEnableLevel(LOG_LEVEL_WARN, false);
    Ts2::TestLocalInfo infoA(kAddrA.userId, kAddrA.deviceId, kAddrA.instanceId);
    Ts2::TestLocalInfo infoB(kAddrB.userId, kAddrB.deviceId, kAddrB.instanceId);
    Ts2::TestLocalInfo::Settings settings = infoA.GetSettings();
    settings.pelnaMode = 13; // the benchmark makes the one link
    infoA.SetSettings(settings);
    infoB.SetSettings(settings);
    std::string pattern(8 << 20, '\0');
    for (size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = (char)(i * 2654435761u >> 13);
    }

    // ---- a direct link between two route managers ----
    if (only.empty() || only == "link") {
        Side a(kAddrA, kAddrB, &infoA, false);
        Side b(kAddrB, kAddrA, &infoB, true);
        Ts2::Network::RouteManager rmA(kAddrB.userId, kAddrB.deviceId, kAddrB.instanceId, &Side::OnPacket, &a,
                                       &infoA, false);
        Ts2::Network::RouteManager rmB(kAddrA.userId, kAddrA.deviceId, kAddrA.instanceId, &Side::OnPacket, &b,
                                       &infoB, true);
        Require(rmA.Start() == 0 && rmB.Start() == 0, "route managers start");
        RouteManagerEnd endA(rmA);
        RouteManagerEnd endB(rmB);
        a.SetFrontEnd(&endA);
        b.SetFrontEnd(&endB);
        sockaddr_in addr;
        int listener = ListenOnLoopback(&addr);
        listen(listener, 1);
        int fa = socket(AF_INET, SOCK_STREAM, 0);
        Require(connect(fa, (sockaddr*)&addr, sizeof(addr)) == 0, "connect");
        int fb = accept(listener, nullptr, nullptr);
        close(listener);
        // As the direct link's own helpers and listener leave their sockets:
        // without no-delay, every tunnel packet after the first of a window
        // waits for the peer's delayed TCP acknowledgement.
        const int on = 1;
        Require(setsockopt(fa, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 &&
                    setsockopt(fb, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0,
                "no-delay");
        const std::string key = "0123456789ABCDEF-bench";
        int rb = 1;
        std::thread t([&] { rb = rmB.AddConnectedSocket(fb, Ts2::Link::ROUTE_TYPE_DIN, new std::string(key), 1); });
        const int ra = rmA.AddConnectedSocket(fa, Ts2::Link::ROUTE_TYPE_DIN, new std::string(key), 0);
        t.join();
        Require(ra == 0 && rb == 0, "direct link up");

        auto one = OpenTunnels(a, b, 1, 1);
        std::string seen;
        MoveThroughTunnels(one, pattern.size(), &seen, &pattern);
        Require(seen == pattern, "bytes through the tunnel");
        auto eight = OpenTunnels(a, b, 8, 11);
        zaz_bench::Iperf3 iperf3(ZAZ_IPERF3, 1 << 20);
        const double seal = Ts2::SealAndCheckRate();
        for (auto* pairs : {&one, &eight}) {
            const int n = (int)pairs->size();
            const std::string path =
                std::string(n == 1 ? "one tunnel" : "eight tunnels") + " over a direct link vs iperf3" +
                (n == 1 ? "" : " -P 8");
            Ts2::TransferCpu cpu(iperf3);
            double oursRate = 0;
            zaz_bench::CompareRates(
                path.c_str(),
                [&] {
                    cpu.Ours(total, [&] { oursRate = MoveThroughTunnels(*pairs, total / (uint64_t)n); });
                    return oursRate;
                },
                [&] {
                    auto begin = std::chrono::steady_clock::now();
                    // Parallel streams may each send a last block past the total.
                    cpu.Reference(total, [&] { Require(iperf3.Send(total, n) >= total, "iperf3 transfer"); });
                    return (double)total /
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                },
                rounds, "B");
            cpu.Print(n == 1 ? "one tunnel" : "eight tunnels", seal);
        }
        a.Close();
        b.Close();
        rmA.Stop();
        rmB.Stop();
        rmA.WaitStopped();
        rmB.WaitStopped();
    }

    // ---- the in-memory lossless pipe ----
    if (only.empty() || only == "pipe") {
        Side a(kAddrA, kAddrB, &infoA, false);
        Side b(kAddrB, kAddrA, &infoB, true);
        // Plain: the pipe's one thread sealing and checking every packet
        // would be all this line measured (the direct link's line has it).
        Ts2::LossyPipe pipe(1, false);
        a.SetFrontEnd(&pipe.End(0));
        b.SetFrontEnd(&pipe.End(1));
        pipe.SetReceiver(0, [&a](std::unique_ptr<Packet> p) { a.Receive(std::move(p)); });
        pipe.SetReceiver(1, [&b](std::unique_ptr<Packet> p) { b.Receive(std::move(p)); });
        auto one = OpenTunnels(a, b, 1, 1);
        std::string seen;
        MoveThroughTunnels(one, pattern.size(), &seen, &pattern);
        Require(seen == pattern, "bytes through the tunnel");
        auto eight = OpenTunnels(a, b, 8, 11);
        const size_t capacity = (size_t)settings.maxWindowSize;
        for (auto* pairs : {&one, &eight}) {
            const size_t n = pairs->size();
            std::vector<std::unique_ptr<ByteQueue>> queues;
            for (size_t i = 0; i < n; i++) {
                queues.push_back(std::make_unique<ByteQueue>(capacity));
            }
            {
                std::string check;
                Move(
                    1, pattern.size(), [&](size_t, const uint8_t* p, size_t k) { queues[0]->Write(p, k); },
                    [&](size_t, uint8_t* p, size_t k) { return queues[0]->Read(p, k); }, &check, &pattern);
                Require(check == pattern, "bytes through the queue");
            }
            const std::string path = std::string(n == 1 ? "one tunnel" : "eight tunnels") +
                                     " over the lossless pipe vs mutex+condition queue";
            zaz_bench::CompareRates(
                path.c_str(), [&] { return MoveThroughTunnels(*pairs, total / n); },
                [&] {
                    return Move(
                        n, total / n, [&](size_t s, const uint8_t* p, size_t k) { queues[s]->Write(p, k); },
                        [&](size_t s, uint8_t* p, size_t k) { return queues[s]->Read(p, k); });
                },
                rounds, "B");
        }
        pipe.SetReceiver(0, nullptr);
        pipe.SetReceiver(1, nullptr);
        a.Close();
        b.Close();
    }
    return 0;
}
