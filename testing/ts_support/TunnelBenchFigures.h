// Figures the tunnel's benchmarks print beside a ratio against iperf3: the
// rate at which one core seals and checks full-size DATA packets (what one
// link can move while one thread seals, whatever else it does), and the CPU
// each side spent per MB moved.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Packet.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_iperf3.h"

namespace Ts2 {

// Bytes per second one core seals and checks as 16 KiB DATA packets under
// the link's full protection (body encrypted, header and body signed).
inline double SealAndCheckRate(double seconds = 1.0)
{
    const uint32_t kBody = 16384;
    std::vector<uint8_t> body(kBody, 0x5A);
    PacketData packet(body.data(), kBody);
    packet.srcVtId = 3;
    packet.dstVtId = 9;
    packet.seqNum = 123456;
    const std::string sign(20, '\x5C');
    const std::string enc(16, '\x21');
    std::vector<uint8_t> wire(packet.GetMaxSerializedSize());
    int64_t sealed = 0;
    const auto start = std::chrono::steady_clock::now();
    double spent = 0;
    while (spent < seconds) {
        for (int i = 0; i < 16; i++) {
            const int n = packet.serialize(2, 1, sign, enc, wire.data(), wire.size());
            zaz_bench::Require(n > 0 && Packet_CheckReceived(wire.data(), wire.data() + TS_PKT_HEADER_SIZE,
                                                             (uint32_t)n - TS_PKT_HEADER_SIZE, 2, 1, sign, enc) == 0,
                               "a sealed packet checks");
            sealed++;
        }
        spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return (double)sealed * kBody / spent;
}

// CPU spent by each side over the timed rounds, and the bytes it moved.
// Ours is this whole process (both ends of the link live in it), iperf3's
// its server and its client runs.
class TransferCpu {
public:
    explicit TransferCpu(const zaz_bench::Iperf3& iperf3) : iperf3_(iperf3) {}

    // Wrap one side's batch: `moved` bytes in the call of `run`.
    template <typename F>
    void Ours(uint64_t moved, F&& run)
    {
        const double before = zaz_bench::Iperf3::OwnCpuSeconds();
        const auto began = std::chrono::steady_clock::now();
        run();
        oursWall_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ours_ += zaz_bench::Iperf3::OwnCpuSeconds() - before;
        oursBytes_ += moved;
    }
    template <typename F>
    void Reference(uint64_t moved, F&& run)
    {
        const double before = iperf3_.CpuSeconds();
        run();
        reference_ += iperf3_.CpuSeconds() - before;
        referenceBytes_ += moved;
    }
    // Forget a warm-up.
    void Reset()
    {
        ours_ = oursWall_ = reference_ = 0;
        oursBytes_ = referenceBytes_ = 0;
    }

    // "  <what>: CPU per MB ours .. ms, iperf3 .. ms (.. x)", and, given the
    // seal-and-check rate, our rate as a share of it.
    void Print(const char* what, double sealRate = 0) const
    {
        if (oursBytes_ == 0 || referenceBytes_ == 0) {
            return;
        }
        if (sealRate > 0) {
            const double rate = (double)oursBytes_ / oursWall_;
            printf("  %s: one core seals and checks %.0f MB/s of DATA packets; ours moved %.0f MB/s, %.2f of it\n",
                   what, sealRate / 1e6, rate / 1e6, rate / sealRate);
        }
        const double oursMs = ours_ * 1e3 / ((double)oursBytes_ / 1e6);
        const double refMs = reference_ * 1e3 / ((double)referenceBytes_ / 1e6);
        printf("  %s: CPU per MB ours %.2f ms, iperf3 %.2f ms (%.1f x)\n", what, oursMs, refMs, oursMs / refMs);
        fflush(stdout);
    }

private:
    const zaz_bench::Iperf3& iperf3_;
    double ours_ = 0;
    double oursWall_ = 0;
    double reference_ = 0;
    uint64_t oursBytes_ = 0;
    uint64_t referenceBytes_ = 0;
};

} // namespace Ts2
