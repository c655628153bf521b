// Raw wire bytes built the way a peer would send them, for the codec tests.
#ifndef ZAZ_PXD_TEST_UTIL_H
#define ZAZ_PXD_TEST_UTIL_H

#include <stdint.h>

#include <memory>
#include <string>

#include "pxd.h"
#include "pxd_ptr.h"

namespace pxd_test {

using pxd::BlobPtr;
using pxd::KeyPtr;
using pxd::PacketPtr;
using pxd::RecordPtr;

inline std::string U8(uint8_t v) { return std::string(1, (char)v); }
// High byte first: 0x1234 becomes 12 34. U32 and U64 build on this and keep the same order.
inline std::string U16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }
inline std::string U32(uint32_t v) { return U16((uint16_t)(v >> 16)) + U16((uint16_t)v); }
inline std::string U64(uint64_t v) { return U32((uint32_t)(v >> 32)) + U32((uint32_t)v); }
// The prefix has 16 bits, so the text must stay below 65536 bytes.
inline std::string Bytes(const std::string& s) { return U16((uint16_t)s.size()) + s; }

// Header (check and length computed from the whole) + body + trailer.
inline std::string Wire(uint16_t type, const std::string& body, size_t trailer, uint64_t tag = 0, uint64_t op = 0,
                        uint64_t sequence = 0)
{
    // The fixed fields take 2+2+2+8+8+8 = 30 bytes. A body of 5 with a trailer of 20 gives 55, and
    // the check is its complement.
    uint16_t length = (uint16_t)(30 + body.size() + trailer);
    return U16((uint16_t)~length) + U16(length) + U16(type) + U64(tag) + U64(op) + U64(sequence) + body +
           std::string(trailer, '\0');
}

inline PacketPtr Raw(const std::string& bytes)
{
    return PacketPtr(pxd_packet_from_bytes(bytes.data(), (int)bytes.size()));
}

inline std::string FromHex(const std::string& hex)
{
    std::string out;
    // Takes two digits per byte: "0aff" gives 0A FF, and an odd digit at the end is dropped. A
    // pair without a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    }
    return out;
}

} // namespace pxd_test

#endif
