// 16 KiB DATA packets through a route manager over a direct link on
// loopback (queued, sent over the best route, received by the accepting
// manager), beside iperf3 moving the same bytes over plain TCP on loopback
// in the same run. Rates in bytes; packets per second are bytes / 16384.
// Each packet but the last of an operation is queued as followed, as a
// tunnel's writer queues the DATA it follows at once with more.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RouteManager.h"
#include "ReceivedBytes.h"
#include "TestLocalInfo.h"
#include "TunnelBenchFigures.h"
#include "log.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace {

const uint64_t kChunk = 16384;
const uint64_t kOp = 64ull << 20; // bytes per operation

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

int main()
{
    LOGEnableLevel(LOG_LEVEL_INFO, false);
    LOGEnableLevel(LOG_LEVEL_WARN, false);
    Ts2::TestLocalInfo infoA(1, 10, 1);
    Ts2::TestLocalInfo infoB(1, 20, 1);
    Ts2::TestLocalInfo::Settings settings;
    settings.pelnaMode = 13; // the benchmark makes the one link
    infoA.SetSettings(settings);
    infoB.SetSettings(settings);
    Ts2::ReceivedBytes atA;
    Ts2::ReceivedBytes atB;
    Ts2::Network::RouteManager sender(1, 20, 1, &Ts2::ReceivedBytes::OnPacket, &atA, &infoA, false);
    Ts2::Network::RouteManager receiver(1, 10, 1, &Ts2::ReceivedBytes::OnPacket, &atB, &infoB, true);
    zaz_bench::Require(sender.Start() == 0 && receiver.Start() == 0, "route managers start");

    sockaddr_in addr;
    int listener = ListenOnLoopback(&addr);
    listen(listener, 1);
    int fa = socket(AF_INET, SOCK_STREAM, 0);
    connect(fa, (sockaddr*)&addr, sizeof(addr));
    int fb = accept(listener, nullptr, nullptr);
    close(listener);
    const std::string key = "0123456789ABCDEF-bench";
    int rb = 1;
    std::thread t([&] { rb = receiver.AddConnectedSocket(fb, Ts2::Link::ROUTE_TYPE_DIN, new std::string(key), 1); });
    const int ra = sender.AddConnectedSocket(fa, Ts2::Link::ROUTE_TYPE_DIN, new std::string(key), 0);
    t.join();
    zaz_bench::Require(ra == 0 && rb == 0, "direct link up");

    std::vector<uint8_t> chunk(kChunk, 0x6B);
    uint64_t sentTotal = 0;
    zaz_bench::Iperf3 iperf3(ZAZ_IPERF3, kOp);
    Ts2::TransferCpu cpu(iperf3);
    auto ours = [&](int64_t n) {
        const uint64_t bytes = (uint64_t)n * kOp;
        cpu.Ours(bytes, [&] {
            for (uint64_t done = 0; done < bytes; done += kChunk) {
                auto* p = new Ts2::PacketData(chunk.data(), (uint32_t)kChunk);
                // From the sending manager's device to the receiving one: the
                // accepting end point drops a packet addressed otherwise.
                p->srcDeviceId = 10;
                p->srcInstanceId = 1;
                p->dstDeviceId = 20;
                p->dstInstanceId = 1;
                p->seqNum = sentTotal + done;
                const bool followed = done + kChunk < bytes;
                zaz_bench::Require(sender.Enqueue(p, 600000000ull, followed) == 0, "enqueue");
            }
            sentTotal += bytes;
            atB.WaitFor(sentTotal);
        });
    };

    ours(1);
    zaz_bench::Require(atB.bytes == kOp, "the route manager moves the bytes");
    cpu.Reset();
    auto reference = [&](int64_t n) {
        const uint64_t bytes = (uint64_t)n * kOp;
        cpu.Reference(bytes, [&] { zaz_bench::Require(iperf3.Send(bytes) == bytes, "iperf3 transfer"); });
    };

    zaz_bench::Options o;
    o.rounds = 5;
    o.unit = "B";
    o.unitsPerOp = (double)kOp;
    const double seal = Ts2::SealAndCheckRate();
    zaz_bench::Compare("route manager 16 KiB DATA over a direct link vs iperf3", ours, reference, o);
    cpu.Print("route manager", seal);

    sender.Stop();
    receiver.Stop();
    sender.WaitStopped();
    receiver.WaitStopped();
    return 0;
}
