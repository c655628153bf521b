// Feeds a peer's packets, as arbitrary bytes decide them, to an accepted
// tunnel, with a read and a write between them: whatever the sequence
// numbers, windows, lengths and types, the tunnel neither crashes nor hands
// out more than it was asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "TestLocalInfo.h"
#include "Vtunnel.h"
#include "vpl_syscall.h"
#include "zaz_fuzz.h"

namespace {

using Ts2::Packet;

// The network layer: takes every packet and drops it.
class Sink : public Ts2::Transport::FrontEndInterface {
public:
    int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t) override
    {
        packet.reset();
        return 0;
    }
    int CancelDataPackets(uint64_t, uint32_t, uint32_t) override { return 0; }
};

// Random bytes all zero: our initial sequence number is then 1.
ssize_t zeroBytes(void* buf, size_t len, unsigned int)
{
    memset(buf, 0, len);
    return (ssize_t)len;
}

const uint64_t kPeerIss = 1000;
const uint32_t kPeerVt = 77;

uint32_t readU32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    VPLSyscall_Set("getrandom", reinterpret_cast<VPLSyscall_fn_t>(&zeroBytes));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Ts2::TestLocalInfo info(5, 10, 1);
    static bool configured = false;
    if (!configured) {
        Ts2::TestLocalInfo::Settings s = info.GetSettings();
        s.tsReadTimeout = 1;
        s.maxWindowSize = 4096;
        s.maxSegmentSize = 1024;
        info.SetSettings(s);
        configured = true;
    }
    Sink sink;
    Ts2::Transport::Vtunnel tunnel({5, 10, 1}, {5, 20, 2}, "svc", &info, 1);
    tunnel.SetLocalVtId(3);
    tunnel.SetFrontEnd(&sink);
    Ts2::PacketSyn syn("svc");
    syn.srcVtId = kPeerVt;
    syn.seqNum = kPeerIss;
    std::string err;
    if (tunnel.Accept(syn, err) != 0) {
        return 0;
    }
    // Records of 16 bytes: type, flags (bit 0: from another tunnel, bit 1:
    // read after it, bit 2: write after it), sequence offset from the
    // peer's start, acknowledgement offset from ours, window, body length;
    // the body follows.
    while (size >= 16) {
        const uint8_t type = data[0];
        const uint8_t flags = data[1];
        const int64_t seqOff = (int32_t)readU32(data + 2);
        const int64_t ackOff = (int32_t)readU32(data + 6);
        const uint32_t window = readU32(data + 10) >> 8;
        size_t len = (size_t)data[14] << 8 | data[15];
        data += 16;
        size -= 16;
        len = len < size ? len : size;
        std::unique_ptr<Packet> p;
        switch (type % 7) {
        case 0:
            p.reset(new Ts2::PacketSyn("svc"));
            break;
        case 1:
            p.reset(new Ts2::PacketSynAck());
            break;
        case 2:
            p.reset(new Ts2::PacketAck());
            break;
        case 3:
        case 4: {
            std::unique_ptr<uint8_t[]> body(new uint8_t[len + 1]);
            memcpy(body.get(), data, len);
            p.reset(new Ts2::PacketData(std::move(body), (uint32_t)len));
            data += len;
            size -= len;
            break;
        }
        case 5:
            p.reset(new Ts2::PacketFin());
            break;
        default:
            p.reset(new Ts2::PacketFinAck());
            break;
        }
        p->srcVtId = (flags & 1) ? kPeerVt + 1 : kPeerVt;
        p->dstVtId = 3;
        p->seqNum = kPeerIss + 1 + seqOff;
        p->ackNum = 2 + ackOff;
        p->windowSize = window;
        p->flowControl = (type & 0x80) != 0;
        tunnel.ReceivePacket(std::move(p));
        if (flags & 2) {
            uint8_t buf[64];
            size_t n = sizeof(buf);
            if (tunnel.Read(buf, n, err) == 0 && n > sizeof(buf)) {
                abort();
            }
        }
        if (flags & 4) {
            tunnel.Write("fuzz", 4, err);
        }
    }
    tunnel.ForceClose();
    return 0;
}
