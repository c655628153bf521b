// One transport packet between two virtual tunnels, in memory and on the
// wire: a 68-byte big-endian header, the body, a pad to a whole AES block
// when the body is encrypted, and a 10-byte truncated HMAC-SHA1 when the
// link signs. The link layer owns the keys and the negotiated modes and
// calls serialize to send, Packet_CheckReceived and Deserialize to receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Ts2 {

enum {
    TS_PKT_DEFAULT = 0,
    TS_PKT_SYN = 1,
    TS_PKT_SYN_ACK = 2,
    TS_PKT_ACK = 3,
    TS_PKT_DATA = 4,
    TS_PKT_FIN = 5,
    TS_PKT_FIN_ACK = 6,
};

// Bits of the header's flags byte.
enum {
    FLAG_HDR_SIGNED = 0x01,
    FLAG_BODY_SIGNED = 0x02,
    FLAG_ENCRYPTED = 0x04,
    FLAG_FLOW_CONTROL = 0x08,
};

const size_t TS_PKT_HEADER_SIZE = 68;
const size_t TS_PKT_HASH_SIZE = 10;
const size_t TS_PKT_SIGN_KEY_SIZE = 20;
const size_t TS_PKT_ENC_KEY_SIZE = 16;
const size_t TS_PKT_BLOCK_SIZE = 16;

// Offsets of the header fields that the link layer reads.
const size_t TS_PKT_OFFSET_FLAGS = 2;
const size_t TS_PKT_OFFSET_PKT_LEN = 4;
const size_t TS_PKT_OFFSET_DATA_SIZE = 60;

// "SYN", "DATA", ...; "UNKNOWN" outside 0-6.
const char* Packet_TypeName(int pktType);

class Packet {
public:
    virtual ~Packet();
    virtual uint8_t GetPktType() const = 0;
    // An upper bound of the bytes serialize writes.
    virtual size_t GetMaxSerializedSize() const = 0;
    // Writes the packet under the link's modes and keys into buf. The bytes
    // written; -needed (nothing written) when buf is missing or too short;
    // -14619 when the keys do not fit the modes or the cipher fails, so
    // nothing that should be protected ever leaves in clear.
    virtual int serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                          uint8_t* buf, size_t bufSize) const = 0;

    uint64_t srcDeviceId = 0;
    uint32_t srcInstanceId = 0;
    uint32_t srcVtId = 0;
    uint64_t dstDeviceId = 0;
    uint32_t dstInstanceId = 0;
    uint32_t dstVtId = 0;
    uint64_t seqNum = 0;
    uint64_t ackNum = 0;
    uint32_t windowSize = 0;
    // On a received packet: the peer set FLAG_FLOW_CONTROL.
    bool flowControl = false;

protected:
    Packet() = default;
    Packet(const Packet&) = default;
    // The shared writer: body may be encrypted only when encryptable.
    int serializeWith(uint8_t type, const uint8_t* body, uint32_t bodySize, bool encryptable, uint8_t signMode,
                      uint8_t encMode, const std::string& signKey, const std::string& encKey, uint8_t* buf,
                      size_t bufSize) const;
};

class PacketSyn : public Packet {
public:
    explicit PacketSyn(std::string svcName = std::string()) : svcName(std::move(svcName)) {}
    uint8_t GetPktType() const override { return TS_PKT_SYN; }
    size_t GetMaxSerializedSize() const override;
    int serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                  uint8_t* buf, size_t bufSize) const override;

    std::string svcName;
};

// The packets without a body.
template <uint8_t Type>
class PacketNoBody : public Packet {
public:
    uint8_t GetPktType() const override { return Type; }
    size_t GetMaxSerializedSize() const override { return TS_PKT_HEADER_SIZE + TS_PKT_HASH_SIZE; }
    int serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                  uint8_t* buf, size_t bufSize) const override
    {
        return serializeWith(Type, nullptr, 0, false, signMode, encMode, signKey, encKey, buf, bufSize);
    }
};
using PacketSynAck = PacketNoBody<TS_PKT_SYN_ACK>;
using PacketAck = PacketNoBody<TS_PKT_ACK>;
using PacketFin = PacketNoBody<TS_PKT_FIN>;
using PacketFinAck = PacketNoBody<TS_PKT_FIN_ACK>;

class PacketData : public Packet {
public:
    // Points into the sender's memory, which must outlive the packet.
    PacketData(const uint8_t* data, uint32_t dataSize) : data_(data), dataSize_(dataSize) {}
    // Owns a received buffer whose first dataSize bytes are the data.
    PacketData(std::unique_ptr<uint8_t[]> buffer, uint32_t dataSize)
        : data_(buffer.get()), dataSize_(dataSize), owned_(std::move(buffer))
    {
    }
    uint8_t GetPktType() const override { return TS_PKT_DATA; }
    size_t GetMaxSerializedSize() const override;
    int serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                  uint8_t* buf, size_t bufSize) const override;

    const uint8_t* Data() const { return data_; }
    uint32_t DataSize() const { return dataSize_; }
    bool OwnsData() const { return owned_ != nullptr; }

private:
    const uint8_t* data_;
    uint32_t dataSize_;
    std::unique_ptr<uint8_t[]> owned_;
};

// The length check of a received header, before anything is allocated or
// read on its strength: pktLen must hold the header, the body, the pad and
// the hash that the header announces, and stay within one segment of
// maxSegmentSize (with a block of pad and the hash). 0 and the payload size
// (pktLen - 68), or -14615.
int Packet_CheckHeaderLength(const uint8_t* header, uint32_t maxSegmentSize, size_t& payloadSize);

// The receive check of one packet: header (68 bytes) and the payload that
// followed it (pktLen - 68 bytes), decrypted in place. Refuses, with -14615
// and before touching the payload, a packet whose announced body, pad and
// hash do not fit the payload, whose flags carry less protection than the
// link's modes require, or whose keys are missing for its flags; then
// decrypts (pad bytes zeroed) and compares the hash in constant time.
int Packet_CheckReceived(const uint8_t* header, uint8_t* payload, size_t payloadSize, uint8_t signMode,
                         uint8_t encMode, const std::string& signKey, const std::string& encKey);

// The packet object of a checked header and its payload of payloadSize
// bytes; the body is the header's dataSize bytes at the payload's start, and
// a DATA packet takes the payload buffer as its data. Null for an unknown
// type, a body longer than the payload, or no memory.
std::unique_ptr<Packet> Deserialize(const uint8_t* header, std::unique_ptr<uint8_t[]> payload, size_t payloadSize);

// Big-endian readers of header fields.
uint32_t Packet_ReadU32(const uint8_t* p);
uint64_t Packet_ReadU64(const uint8_t* p);

} // namespace Ts2
