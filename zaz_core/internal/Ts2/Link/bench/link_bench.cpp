// One pair of link end points on loopback moving 1 GiB as 16 KiB DATA
// packets under full protection, beside iperf3 moving the same bytes over a
// plain TCP connection on loopback in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndPoint.h"
#include "ReceivedBytes.h"
#include "TestLocalInfo.h"
#include "TunnelBenchFigures.h"
#include "log.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace {

const uint64_t kChunk = 16384;
const uint64_t kOp = 256ull << 20; // bytes per operation

void Pair(int& a, int& b)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(listener, (sockaddr*)&addr, sizeof(addr));
    listen(listener, 1);
    getsockname(listener, (sockaddr*)&addr, &len);
    a = socket(AF_INET, SOCK_STREAM, 0);
    connect(a, (sockaddr*)&addr, sizeof(addr));
    b = accept(listener, nullptr, nullptr);
    close(listener);
}

} // namespace

int main()
{
    LOGEnableLevel(LOG_LEVEL_INFO, false);
    LOGEnableLevel(LOG_LEVEL_WARN, false);
    Ts2::TestLocalInfo infoA(1, 10, 1);
    Ts2::TestLocalInfo infoB(1, 20, 1);
    Ts2::ReceivedBytes sinkA;
    Ts2::ReceivedBytes sinkB;
    int fa = -1;
    int fb = -1;
    Pair(fa, fb);
    const std::string key = "0123456789ABCDEF-bench";
    Ts2::Link::EndPoint a(fa, 1, 20, 1, new std::string(key), false, &Ts2::ReceivedBytes::OnPacket, &sinkA, nullptr,
                          nullptr, Ts2::Link::ROUTE_TYPE_PRX, &infoA);
    Ts2::Link::EndPoint b(fb, 1, 10, 1, new std::string(key), true, &Ts2::ReceivedBytes::OnPacket, &sinkB, nullptr,
                          nullptr, Ts2::Link::ROUTE_TYPE_PRX, &infoB);
    int ra = 1;
    std::thread t([&] { ra = a.Start(); });
    const int rb = b.Start();
    t.join();
    zaz_bench::Require(ra == 0 && rb == 0 && a.GetSignMode() == 2 && a.GetEncMode() == 1, "negotiated (2,1)");

    std::vector<uint8_t> chunk(kChunk, 0x6B);
    Ts2::PacketData packet(chunk.data(), (uint32_t)kChunk);
    // From this link's local device to its remote one: an end point drops
    // an authenticated packet addressed otherwise as another link's.
    packet.srcDeviceId = 10;
    packet.srcInstanceId = 1;
    packet.dstDeviceId = 20;
    packet.dstInstanceId = 1;
    uint64_t sentTotal = 0;
    zaz_bench::Iperf3 iperf3(ZAZ_IPERF3, kOp);
    Ts2::TransferCpu cpu(iperf3);
    auto ours = [&](int64_t n) {
        const uint64_t bytes = (uint64_t)n * kOp;
        cpu.Ours(bytes, [&] {
            for (uint64_t done = 0; done < bytes; done += kChunk) {
                packet.seqNum = sentTotal + done;
                if (a.Send(packet) != 0) {
                    zaz_bench::Require(false, "link send");
                }
            }
            sentTotal += bytes;
            sinkB.WaitFor(sentTotal);
        });
    };

    const auto t0 = std::chrono::steady_clock::now();
    ours(1);
    fprintf(stderr, "warm-up: link %llu bytes in %.2f s\n", (unsigned long long)sinkB.bytes,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    zaz_bench::Require(sinkB.bytes == kOp, "the link moves the bytes");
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
    zaz_bench::Compare("tunnel link 1 GiB (2,1) loopback vs iperf3", ours, reference, o);
    cpu.Print("link", seal);

    a.Stop();
    b.Stop();
    a.WaitStopped();
    b.WaitStopped();
    return 0;
}
