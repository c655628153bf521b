// Feeds arbitrary bytes to the receive side of a tunnel packet as the link
// does: the first byte picks the link's modes, the next 68 are the header and
// the rest the payload. Whatever the bytes, the check and the decoder stay
// inside them, and a packet they let through round-trips.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Packet.h"
#include "zaz_fuzz.h"

namespace {

const std::string kEncKey("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16);
const std::string kSignKey("\x20\x21\x22\x23\x24\x25\x26\x27\x28\x29\x2A\x2B\x2C\x2D\x2E\x2F\x30\x31\x32\x33", 20);

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + Ts2::TS_PKT_HEADER_SIZE || size > 70000) {
        return 0;
    }
    const uint8_t signMode = data[0] % 3;
    const uint8_t encMode = (data[0] >> 2) % 2;
    uint8_t header[Ts2::TS_PKT_HEADER_SIZE];
    memcpy(header, data + 1, sizeof(header));
    const size_t have = size - 1 - sizeof(header);
    size_t payloadSize = 0;
    if (Ts2::Packet_CheckHeaderLength(header, 16384, payloadSize) != 0) {
        return 0;
    }
    // The link reads exactly pktLen - 68 bytes; a shorter input ends there.
    if (payloadSize > have) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> payload(new uint8_t[payloadSize > 0 ? payloadSize : 1]);
    memcpy(payload.get(), data + 1 + sizeof(header), payloadSize);
    if (Ts2::Packet_CheckReceived(header, payload.get(), payloadSize, signMode, encMode, kSignKey, kEncKey) != 0) {
        return 0;
    }
    std::unique_ptr<Ts2::Packet> p = Ts2::Deserialize(header, std::move(payload), payloadSize);
    if (!p) {
        return 0;
    }
    // What was accepted can be sent again and read back the same.
    std::vector<uint8_t> out(p->GetMaxSerializedSize());
    const int n = p->serialize(signMode, encMode, kSignKey, kEncKey, out.data(), out.size());
    ZazFuzz_Require(n >= (int)Ts2::TS_PKT_HEADER_SIZE);
    size_t again = 0;
    ZazFuzz_Require(Ts2::Packet_CheckHeaderLength(out.data(), 16384, again) == 0);
    std::unique_ptr<uint8_t[]> back(new uint8_t[again > 0 ? again : 1]);
    memcpy(back.get(), out.data() + Ts2::TS_PKT_HEADER_SIZE, again);
    ZazFuzz_Require(Ts2::Packet_CheckReceived(out.data(), back.get(), again, signMode, encMode, kSignKey, kEncKey) ==
                    0);
    std::unique_ptr<Ts2::Packet> q = Ts2::Deserialize(out.data(), std::move(back), again);
    ZazFuzz_Require(q && q->GetPktType() == p->GetPktType() && q->seqNum == p->seqNum && q->ackNum == p->ackNum);
    return 0;
}
