/*
 * Builds tunnel packets for sending and checks and rebuilds received ones. PacketSyn and
 * PacketData hand their body to serializeWith, which fills the 68-byte header, hashes the
 * plaintext, then encrypts the body into the caller's buffer. Receiving takes three calls in
 * order: Packet_CheckHeaderLength on the header alone tells how much payload to read,
 * Packet_CheckReceived decrypts that payload in place and compares the hash, and Deserialize makes
 * the object. Deserialize looks at neither hash nor encryption, so it depends on the check before
 * it. The state shared between calls is the pad generator's.
 */
#include "Packet.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <new>

#include "ccd_error.h"
#include "esc_aes.h"
#include "esc_hash.h"
#include "log.h"

namespace Ts2 {

namespace {

// Indexed by packet type, so the order must follow the type constants: entry 6 is FIN_ACK. A new
// type needs an entry here and a higher bound in Packet_TypeName.
const char* const kTypeNames[] = {"DEFAULT", "SYN", "SYN_ACK", "ACK", "DATA", "FIN", "FIN_ACK"};

// Numbers go on the wire with the high byte first, whatever the host's byte order: a length of 94
// becomes 00 00 00 5E. Packet_ReadU32 is the inverse.
void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void PutU64(uint8_t* p, uint64_t v)
{
    PutU32(p, (uint32_t)(v >> 32));
    PutU32(p + 4, (uint32_t)v);
}

// The outer modulo turns a full block of pad into none: 16 bytes need 0, 1 byte needs 15, 20 bytes
// need 12. Sender and receiver both derive the pad from dataSize, so its length is not sent.
size_t PadLength(uint32_t dataSize)
{
    return (TS_PKT_BLOCK_SIZE - dataSize % TS_PKT_BLOCK_SIZE) % TS_PKT_BLOCK_SIZE;
}

// Mode 1 signs the header alone; mode 2 and any higher value sign the body too, which matches the
// signMode >= 2 test in Packet_CheckReceived.
uint8_t HashFlags(uint8_t signMode)
{
    switch (signMode) {
    case 0:
        return 0;
    case 1:
        return FLAG_HDR_SIGNED;
    default:
        return FLAG_HDR_SIGNED | FLAG_BODY_SIGNED;
    }
}

// Pad bytes carry no meaning; a shared linear congruential generator makes
// them cheaply. Threads may interleave their steps: any value will do.
std::atomic<uint32_t> s_padState{0x2545F491u};

// Each step yields two bytes. With an odd length, such as 15, the eighth step gives only one, and
// the inner test keeps the second from landing past the end.
void FillPad(uint8_t* out, size_t len)
{
    uint32_t state = s_padState.load(std::memory_order_relaxed);
    for (size_t i = 0; i < len; i += 2) {
        state = state * 1103515245u + 12345u;
        out[i] = (uint8_t)state;
        if (i + 1 < len) {
            out[i + 1] = (uint8_t)(state >> 8);
        }
    }
    s_padState.store(state, std::memory_order_relaxed);
}

// The IV of a body: dstVtId, srcVtId and seqNum as they stand in the
// header, encrypted as one AES block under the encryption key.
int DeriveIv(const uint8_t* header, const uint8_t* key, uint8_t iv[TS_PKT_BLOCK_SIZE])
{
    // A zero IV leaves the single block unchanged before encryption, so the result is the plain
    // AES encryption of the block.
    static const uint8_t kZero[TS_PKT_BLOCK_SIZE] = {0};
    uint8_t block[TS_PKT_BLOCK_SIZE];
    // The three fields fill the block exactly, 4 + 4 + 8 bytes. They are read from the serialized
    // header, so it must be filled in before this runs; the receiver gets the same IV from the
    // header it was sent.
    memcpy(block, header + 36, 4);
    memcpy(block + 4, header + 20, 4);
    memcpy(block + 8, header + 40, 8);
    return aes_SwEncrypt(key, kZero, block, TS_PKT_BLOCK_SIZE, iv);
}

// HMAC-SHA1 over the header and, when asked, the plaintext body.
void ComputeHash(const std::string& signKey, const uint8_t* header, bool withHeader, const uint8_t* body,
                 size_t bodySize, uint8_t out[CSL_SHA1_DIGESTSIZE])
{
    CSL_HmacContext ctx;
    // No key length is passed here, so callers must first make sure that signKey holds at least
    // TS_PKT_SIGN_KEY_SIZE bytes.
    CSL_ResetHmac(&ctx, reinterpret_cast<const uint8_t*>(signKey.data()));
    if (withHeader) {
        CSL_InputHmac(&ctx, header, TS_PKT_HEADER_SIZE);
    }
    if (bodySize > 0) {
        CSL_InputHmac(&ctx, body, bodySize);
    }
    CSL_ResultHmac(&ctx, out);
}

// Encrypts the body from the sender's memory into out (bodySize + pad).
int EncryptBody(const uint8_t* header, const uint8_t* key, const uint8_t* body, uint32_t bodySize, size_t padLen,
                uint8_t* out)
{
    uint8_t iv[TS_PKT_BLOCK_SIZE];
    int rv = DeriveIv(header, key, iv);
    // The body is the sender's and const, so the pad cannot be appended to it. Whole blocks are
    // encrypted straight from it, and the remainder goes through a local block: of 20 bytes, 16
    // are encrypted directly, then 4 bytes and 12 of pad together.
    const uint32_t whole = bodySize - bodySize % TS_PKT_BLOCK_SIZE;
    if (rv == 0 && whole > 0) {
        rv = aes_SwEncrypt(key, iv, body, whole, out);
    }
    if (rv == 0 && padLen > 0) {
        uint8_t last[TS_PKT_BLOCK_SIZE];
        const size_t rest = bodySize - whole;
        memcpy(last, body + whole, rest);
        FillPad(last + rest, padLen);
        // Continues the cipher chain across the two calls: the last ciphertext block serves as the
        // IV of the next. Without it the receiver, which decrypts the body in one call, would get
        // a garbled last block. A body under 16 bytes has no earlier block and starts from the IV
        // itself.
        const uint8_t* chain = whole > 0 ? out + whole - TS_PKT_BLOCK_SIZE : iv;
        rv = aes_SwEncrypt(key, chain, last, TS_PKT_BLOCK_SIZE, out + whole);
        // The block held plaintext, so it is wiped before the stack is reused.
        OPENSSL_cleanse(last, sizeof(last));
    }
    OPENSSL_cleanse(iv, sizeof(iv));
    if (rv != 0) {
        LOG_ERROR("Failed to encrypt data. - %d", rv);
    }
    return rv;
}

} // namespace

// Both ends are tested because the value indexes the table directly.
const char* Packet_TypeName(int pktType)
{
    if (pktType < 0 || pktType > TS_PKT_FIN_ACK) {
        return "UNKNOWN";
    }
    return kTypeNames[pktType];
}

uint32_t Packet_ReadU32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a high byte of 0x80 or
    // more would be shifted into the sign bit.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

uint64_t Packet_ReadU64(const uint8_t* p)
{
    return ((uint64_t)Packet_ReadU32(p) << 32) | Packet_ReadU32(p + 4);
}

Packet::~Packet() = default;

// Returns the packet's length, minus the length needed when the buffer is missing or too short, or
// CCD_ERROR_TS_INTERNAL. The size and key checks come before the first write, so a packet refused
// by them leaves buf untouched.
int Packet::serializeWith(uint8_t type, const uint8_t* body, uint32_t bodySize, bool encryptable, uint8_t signMode,
                          uint8_t encMode, const std::string& signKey, const std::string& encKey, uint8_t* buf,
                          size_t bufSize) const
{
    // An empty body is sent without the encrypted flag even on an encrypting link, and
    // Packet_CheckReceived makes the same exception.
    const bool encrypt = encryptable && encMode == 1 && bodySize > 0;
    const size_t padLen = encrypt ? PadLength(bodySize) : 0;
    const size_t hashLen = signMode != 0 ? TS_PKT_HASH_SIZE : 0;
    // For 16 bytes of DATA, encrypted and signed, this is 68 + 16 + 0 + 10 = 94; a 1-byte body
    // gives 94 as well, because of 15 bytes of pad.
    const size_t needed = TS_PKT_HEADER_SIZE + bodySize + padLen + hashLen;
    if (buf == nullptr || bufSize < needed) {
        LOG_ERROR("Buffer not supplied or too short: buffer %p supplied %lu needed %lu", (void*)buf,
                  (unsigned long)bufSize, (unsigned long)needed);
        return -(int)needed;
    }
    if ((signMode != 0 && signKey.size() < TS_PKT_SIGN_KEY_SIZE) ||
        (encrypt && encKey.size() < TS_PKT_ENC_KEY_SIZE)) {
        LOG_ERROR("No key for the link's modes: SignMode %d, EncMode %d", signMode, encMode);
        return CCD_ERROR_TS_INTERNAL;
    }
    buf[0] = 1;
    buf[1] = type;
    buf[2] = (uint8_t)(HashFlags(signMode) | (encrypt ? FLAG_ENCRYPTED : 0) | FLAG_FLOW_CONTROL);
    buf[3] = 0;
    PutU32(buf + 4, (uint32_t)needed);
    PutU64(buf + 8, srcDeviceId);
    PutU32(buf + 16, srcInstanceId);
    PutU32(buf + 20, srcVtId);
    PutU64(buf + 24, dstDeviceId);
    PutU32(buf + 32, dstInstanceId);
    PutU32(buf + 36, dstVtId);
    PutU64(buf + 40, seqNum);
    PutU64(buf + 48, ackNum);
    PutU32(buf + 56, windowSize);
    PutU32(buf + 60, bodySize);
    PutU32(buf + 64, 0);
    if (hashLen != 0) {
        uint8_t digest[CSL_SHA1_DIGESTSIZE];
        // The header must be complete by now, since the hash covers its length and flags. The hash
        // is taken over the plaintext body, which is why the receiver decrypts before comparing.
        // It stands behind the pad and is itself not encrypted.
        ComputeHash(signKey, buf, true, body, signMode == 1 ? 0 : bodySize, digest);
        memcpy(buf + TS_PKT_HEADER_SIZE + bodySize + padLen, digest, TS_PKT_HASH_SIZE);
    }
    if (encrypt) {
        if (EncryptBody(buf, reinterpret_cast<const uint8_t*>(encKey.data()), body, bodySize, padLen,
                        buf + TS_PKT_HEADER_SIZE) != 0) {
            // Whatever reached the buffer must not be sent.
            OPENSSL_cleanse(buf + TS_PKT_HEADER_SIZE, bodySize + padLen);
            return CCD_ERROR_TS_INTERNAL;
        }
    } else if (bodySize > 0) {
        memcpy(buf + TS_PKT_HEADER_SIZE, body, bodySize);
    }
    return (int)needed;
}

size_t PacketSyn::GetMaxSerializedSize() const
{
    // No room for pad is counted because a SYN is never encrypted.
    return svcName.size() + TS_PKT_HEADER_SIZE + TS_PKT_HASH_SIZE;
}

int PacketSyn::serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                         uint8_t* buf, size_t bufSize) const
{
    if (svcName.size() > UINT32_MAX - TS_PKT_HEADER_SIZE - TS_PKT_HASH_SIZE) {
        return CCD_ERROR_TS_INTERNAL;
    }
    // Passing false for encryptable keeps the service name in clear whatever encMode says.
    return serializeWith(TS_PKT_SYN, reinterpret_cast<const uint8_t*>(svcName.data()), (uint32_t)svcName.size(),
                         false, signMode, encMode, signKey, encKey, buf, bufSize);
}

size_t PacketData::GetMaxSerializedSize() const
{
    // An upper bound, not the exact size: a whole block is allowed for a pad of at most 15 bytes.
    // For 16 bytes of data it gives 110, while the packet takes at most 94.
    return (size_t)dataSize_ + TS_PKT_HEADER_SIZE + TS_PKT_BLOCK_SIZE + TS_PKT_HASH_SIZE;
}

int PacketData::serialize(uint8_t signMode, uint8_t encMode, const std::string& signKey, const std::string& encKey,
                          uint8_t* buf, size_t bufSize) const
{
    // The result is an int: a body that could not be counted is refused.
    if (dataSize_ > (uint32_t)INT32_MAX - TS_PKT_HEADER_SIZE - TS_PKT_BLOCK_SIZE - TS_PKT_HASH_SIZE) {
        return CCD_ERROR_TS_INTERNAL;
    }
    return serializeWith(TS_PKT_DATA, data_, dataSize_, true, signMode, encMode, signKey, encKey, buf, bufSize);
}

// Works on the 68 header bytes alone, before any payload is read, so the caller can size its
// buffer by the result. payloadSize is set only on success and counts body, pad and hash.
int Packet_CheckHeaderLength(const uint8_t* header, uint32_t maxSegmentSize, size_t& payloadSize)
{
    const uint32_t pktLen = Packet_ReadU32(header + TS_PKT_OFFSET_PKT_LEN);
    const uint32_t dataSize = Packet_ReadU32(header + TS_PKT_OFFSET_DATA_SIZE);
    const uint8_t flags = header[TS_PKT_OFFSET_FLAGS];
    const uint64_t pad = (flags & FLAG_ENCRYPTED) ? PadLength(dataSize) : 0;
    const uint64_t hash = (flags & (FLAG_HDR_SIGNED | FLAG_BODY_SIGNED)) ? TS_PKT_HASH_SIZE : 0;
    // Summed in 64 bits so that a huge dataSize cannot wrap to a small minimum: 2^32-1 gives a
    // minimum above any 32-bit pktLen and is refused.
    const uint64_t minLen = TS_PKT_HEADER_SIZE + (uint64_t)dataSize + pad + hash;
    const uint64_t maxLen = TS_PKT_HEADER_SIZE + (uint64_t)maxSegmentSize + TS_PKT_BLOCK_SIZE + TS_PKT_HASH_SIZE;
    if (pktLen < minLen || pktLen > maxLen) {
        LOG_ERROR("Invalid packet length %lu (dataSize %lu, allowed %llu to %llu)", (unsigned long)pktLen,
                  (unsigned long)dataSize, (unsigned long long)minLen, (unsigned long long)maxLen);
        return CCD_ERROR_TS_PACKET;
    }
    payloadSize = pktLen - TS_PKT_HEADER_SIZE;
    return 0;
}

// Changes payload in place, and may have done so even when it returns an error, so a refused
// payload must be dropped. On success the body stands in clear at its start.
int Packet_CheckReceived(const uint8_t* header, uint8_t* payload, size_t payloadSize, uint8_t signMode,
                         uint8_t encMode, const std::string& signKey, const std::string& encKey)
{
    const uint8_t flags = header[TS_PKT_OFFSET_FLAGS];
    const uint8_t type = header[1];
    const uint32_t dataSize = Packet_ReadU32(header + TS_PKT_OFFSET_DATA_SIZE);
    const bool encrypted = (flags & FLAG_ENCRYPTED) != 0;
    const bool hdrSigned = (flags & FLAG_HDR_SIGNED) != 0;
    const bool bodySigned = (flags & FLAG_BODY_SIGNED) != 0;
    // From here on the header's flags decide, not the link's modes: a packet with more protection
    // than agreed is still decrypted and verified, provided the keys exist.
    const size_t padLen = encrypted ? PadLength(dataSize) : 0;
    const size_t hashLen = (hdrSigned || bodySigned) ? TS_PKT_HASH_SIZE : 0;

    // Less protection than the link agreed on is refused like a bad hash:
    // otherwise anyone on the path could strip it.
    if ((signMode != 0 && !hdrSigned) || (signMode >= 2 && !bodySigned) ||
        (encMode != 0 && type == TS_PKT_DATA && dataSize > 0 && !encrypted)) {
        LOG_ERROR("Packet less protected than the link: flags 0x%02x, SignMode %d, EncMode %d", flags, signMode,
                  encMode);
        return CCD_ERROR_TS_PACKET;
    }
    if ((uint64_t)dataSize + padLen + hashLen > payloadSize) {
        LOG_ERROR("Packet too short for its contents: dataSize %lu, pad_len %lu, payload %lu", (unsigned long)dataSize,
                  (unsigned long)padLen, (unsigned long)payloadSize);
        return CCD_ERROR_TS_PACKET;
    }
    if ((encrypted && encKey.size() < TS_PKT_ENC_KEY_SIZE) || (hashLen != 0 && signKey.size() < TS_PKT_SIGN_KEY_SIZE)) {
        LOG_ERROR("Packet protected with keys the link does not have: flags 0x%02x", flags);
        return CCD_ERROR_TS_PACKET;
    }
    if (encrypted && dataSize > 0) {
        const uint8_t* key = reinterpret_cast<const uint8_t*>(encKey.data());
        uint8_t iv[TS_PKT_BLOCK_SIZE];
        int rv = DeriveIv(header, key, iv);
        if (rv == 0) {
            rv = aes_SwDecrypt(key, iv, payload, (uint32_t)(dataSize + padLen), payload);
        }
        OPENSSL_cleanse(iv, sizeof(iv));
        if (rv != 0) {
            LOG_ERROR("Failed to decrypt data - %d.", rv);
            return CCD_ERROR_TS_PACKET;
        }
        // Clears the sender's arbitrary pad, so the decrypted payload reads the same whatever pad
        // was chosen.
        memset(payload + dataSize, 0, padLen);
    }
    if (hashLen != 0) {
        uint8_t digest[CSL_SHA1_DIGESTSIZE];
        ComputeHash(signKey, header, hdrSigned, payload, bodySigned ? dataSize : 0, digest);
        // The first TS_PKT_HASH_SIZE bytes of the digest are compared, in a time that does not
        // depend on where they differ.
        if (CRYPTO_memcmp(digest, payload + dataSize + padLen, TS_PKT_HASH_SIZE) != 0) {
            LOG_ERROR("Packet hash miscompare: dataSize %lu, pad_len %lu", (unsigned long)dataSize,
                      (unsigned long)padLen);
            return CCD_ERROR_TS_PACKET;
        }
    }
    return 0;
}

std::unique_ptr<Packet> Deserialize(const uint8_t* header, std::unique_ptr<uint8_t[]> payload, size_t payloadSize)
{
    const uint8_t type = header[1];
    const uint32_t dataSize = Packet_ReadU32(header + TS_PKT_OFFSET_DATA_SIZE);
    // Guards the reads below on its own: a body may not exceed the payload, and a null payload is
    // accepted only with dataSize 0.
    if (dataSize > payloadSize || (dataSize > 0 && payload == nullptr)) {
        LOG_ERROR("Packet body beyond its payload: dataSize %lu, payload %lu", (unsigned long)dataSize,
                  (unsigned long)payloadSize);
        return nullptr;
    }
    std::unique_ptr<Packet> p;
    switch (type) {
    case TS_PKT_SYN:
        p.reset(new (std::nothrow) PacketSyn(std::string(reinterpret_cast<const char*>(payload.get()), dataSize)));
        break;
    case TS_PKT_SYN_ACK:
        p.reset(new (std::nothrow) PacketSynAck());
        break;
    case TS_PKT_ACK:
        p.reset(new (std::nothrow) PacketAck());
        break;
    case TS_PKT_DATA:
        // DATA takes over the payload buffer without a copy; for the other types it is freed when
        // this function returns.
        p.reset(new (std::nothrow) PacketData(std::move(payload), dataSize));
        break;
    case TS_PKT_FIN:
        p.reset(new (std::nothrow) PacketFin());
        break;
    case TS_PKT_FIN_ACK:
        p.reset(new (std::nothrow) PacketFinAck());
        break;
    default:
        LOG_ERROR("Unknown packet type %d", type);
        return nullptr;
    }
    if (!p) {
        LOG_ERROR("Failed to create Packet obj (type %d)", type);
        return nullptr;
    }
    // The offsets mirror those written by serializeWith, so both must change together.
    p->srcDeviceId = Packet_ReadU64(header + 8);
    p->srcInstanceId = Packet_ReadU32(header + 16);
    p->srcVtId = Packet_ReadU32(header + 20);
    p->dstDeviceId = Packet_ReadU64(header + 24);
    p->dstInstanceId = Packet_ReadU32(header + 32);
    p->dstVtId = Packet_ReadU32(header + 36);
    p->seqNum = Packet_ReadU64(header + 40);
    p->ackNum = Packet_ReadU64(header + 48);
    p->windowSize = Packet_ReadU32(header + 56);
    p->flowControl = (header[TS_PKT_OFFSET_FLAGS] & FLAG_FLOW_CONTROL) != 0;
    return p;
}

} // namespace Ts2
