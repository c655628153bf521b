/*
 * Checks the tunnel packet code from both ends. Serialize makes the bytes of a packet, and Receive
 * runs them through the length check, the protection check and Deserialize in the order the link
 * uses. The tests build on these two helpers: packets are sent and read back, compared with fixed
 * bytes, or altered on the way to see them refused. Fill gives them the same header fields and the
 * two keys are constants, so sizes and, where no pad is involved, whole packets can be predicted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Packet.h"
#include "ccd_error.h"
#include "esc_aes.h"
#include "test_support.h"

namespace {

using zaz::test::Bytes;
using zaz::test::Hex;

const std::string kEncKey = Bytes("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
const std::string kSignKey = Bytes("20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33");

// The same fields in every packet of these tests.
template <typename P>
P Fill(P p)
{
    // The bytes within each id and counter differ, so a swapped byte order or a wrong offset shows
    // in the comparisons.
    p.srcDeviceId = 0x1112131415161718ull;
    p.srcInstanceId = 0x21222324;
    p.srcVtId = 0x11223344;
    p.dstDeviceId = 0x3132333435363738ull;
    p.dstInstanceId = 0x41424344;
    p.dstVtId = 0x55667788;
    p.seqNum = 0x0102030405060708ull;
    p.ackNum = 0x0A0B0C0D0E0F1011ull;
    p.windowSize = 0x20000;
    return p;
}

// The buffer has exactly the size GetMaxSerializedSize promises, so too small a bound fails here
// as well. On failure the expectation is recorded and an empty string returned, which callers must
// be ready for.
std::string Serialize(const Ts2::Packet& p, uint8_t signMode, uint8_t encMode)
{
    std::vector<uint8_t> buf(p.GetMaxSerializedSize());
    const int n = p.serialize(signMode, encMode, kSignKey, kEncKey, buf.data(), buf.size());
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(reinterpret_cast<const char*>(buf.data()), (size_t)n) : std::string();
}

// What the receiving link does with the bytes of one packet: the length
// check, the protection check, then the object.
struct Received {
    // The first non-zero result of the two checks, or -1 when the bytes do not even hold a header.
    int rv = 0;
    // Null whenever rv is not 0. It can also be null with rv 0, when Deserialize itself refuses
    // the packet, so tests look at both.
    std::unique_ptr<Ts2::Packet> packet;
    std::string payload; // after the check: decrypted, pad zeroed
};

// With the default maxSegment the longest packet let through is 68 + 16384 + 16 + 10 = 16478
// bytes.
Received Receive(const std::string& wire, uint8_t signMode, uint8_t encMode, uint32_t maxSegment = 16384)
{
    Received r;
    if (wire.size() < Ts2::TS_PKT_HEADER_SIZE) {
        r.rv = -1;
        return r;
    }
    const uint8_t* header = reinterpret_cast<const uint8_t*>(wire.data());
    size_t payloadSize = 0;
    r.rv = Ts2::Packet_CheckHeaderLength(header, maxSegment, payloadSize);
    if (r.rv != 0) {
        return r;
    }
    // Only the bytes the header announces, as the link reads them.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[payloadSize + 1]);
    // The header may announce more than the string holds; the smaller of the two keeps the copy
    // inside wire.
    const size_t have = std::min(payloadSize, wire.size() - Ts2::TS_PKT_HEADER_SIZE);
    memcpy(payload.get(), wire.data() + Ts2::TS_PKT_HEADER_SIZE, have);
    r.rv = Ts2::Packet_CheckReceived(header, payload.get(), payloadSize, signMode, encMode, kSignKey, kEncKey);
    if (r.rv != 0) {
        return r;
    }
    // Copied before the next line moves the buffer away, so that tests can still look at the pad
    // and hash behind the body.
    r.payload.assign(reinterpret_cast<const char*>(payload.get()), payloadSize);
    r.packet = Ts2::Deserialize(header, std::move(payload), payloadSize);
    return r;
}

uint32_t PktLen(const std::string& wire)
{
    return Ts2::Packet_ReadU32(reinterpret_cast<const uint8_t*>(wire.data()) + 4);
}

uint8_t Flags(const std::string& wire)
{
    return (uint8_t)wire[2];
}

// Overwrites a header field in place and leaves the hash as it was. The string must already reach
// offset + 4.
void PutU32(std::string& wire, size_t offset, uint32_t v)
{
    wire[offset] = (char)(v >> 24);
    wire[offset + 1] = (char)(v >> 16);
    wire[offset + 2] = (char)(v >> 8);
    wire[offset + 3] = (char)v;
}

// Sends one packet per row and reads it back under the same modes. The expected length and flags
// are written out in each row, so a mistake shared by sender and receiver does not cancel itself
// out.
TEST(TunnelPacket, EachKindOnTheWireAndBack)
{
    const std::string sixteen = "0123456789abcdef";
    const std::string one = "x";
    const struct Case {
        const char* what;
        // Makes the packet on demand and returns it by its base class, so one loop can drive every
        // kind.
        std::function<std::unique_ptr<Ts2::Packet>()> make;
        uint8_t signMode;
        uint8_t encMode;
        // Header, body, pad and hash together: the SYN with "hello" has 68 + 5 + 10 = 83, an ACK
        // on a signed link 68 + 10 = 78.
        uint32_t pktLen;
        // A sum of bits: 0x01 header signed, 0x02 body signed, 0x04 encrypted, 0x08 flow control.
        // Encrypted DATA in mode 2 has all four, 0x0F; an empty one lacks the encrypted bit, 0x0B.
        uint8_t flags;
        std::string body;  // what the receiver gets as data or service name
        bool bodyInClear;  // the body's bytes stand as they are on the wire
    } cases[] = {
        {"DATA of 16 bytes, encrypted and signed",
         [&] { return std::make_unique<Ts2::PacketData>(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16))); },
         2, 1, 94, 0x0F, sixteen, false},
        {"DATA of 1 byte: a block with 15 bytes of pad",
         [&] { return std::make_unique<Ts2::PacketData>(Fill(Ts2::PacketData((const uint8_t*)one.data(), 1))); }, 2, 1,
         94, 0x0F, one, false},
        {"empty DATA under encryption: nothing to encrypt",
         [] { return std::make_unique<Ts2::PacketData>(Fill(Ts2::PacketData(nullptr, 0))); }, 2, 1, 78, 0x0B, "", true},
        {"empty DATA without protection",
         [] { return std::make_unique<Ts2::PacketData>(Fill(Ts2::PacketData(nullptr, 0))); }, 0, 0, 68, 0x08, "", true},
        {"DATA in clear, header signed",
         [&] { return std::make_unique<Ts2::PacketData>(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16))); },
         1, 0, 94, 0x09, sixteen, true},
        {"ACK: the hash covers the header alone", [] { return std::make_unique<Ts2::PacketAck>(Fill(Ts2::PacketAck())); },
         2, 1, 78, 0x0B, "", true},
        {"SYN with a 5-byte service name, header signed",
         [] { return std::make_unique<Ts2::PacketSyn>(Fill(Ts2::PacketSyn("hello"))); }, 1, 0, 83, 0x09, "hello", true},
        {"SYN is never encrypted", [] { return std::make_unique<Ts2::PacketSyn>(Fill(Ts2::PacketSyn("hello"))); }, 2, 1,
         83, 0x0B, "hello", true},
        {"FIN_ACK", [] { return std::make_unique<Ts2::PacketFinAck>(Fill(Ts2::PacketFinAck())); }, 2, 1, 78, 0x0B, "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Ts2::Packet> sent = c.make();
        const std::string wire = Serialize(*sent, c.signMode, c.encMode);
        // Must stop the test rather than just record a failure: the lines below index into wire,
        // which is empty if serializing failed.
        ASSERT_EQ(c.pktLen, wire.size());
        EXPECT_EQ(c.pktLen, PktLen(wire));
        EXPECT_EQ(c.flags, Flags(wire));
        // One encrypted byte equals its clear text by chance once in 256
        // pads, so a body is held hidden only where it is long enough to tell.
        if (c.bodyInClear || c.body.size() >= 8) {
            // The body starts right behind the 68-byte header. An empty body always compares
            // equal, so rows without one have bodyInClear set to true.
            EXPECT_EQ(c.bodyInClear, wire.compare(68, c.body.size(), c.body) == 0);
        }

        Received r = Receive(wire, c.signMode, c.encMode);
        ASSERT_EQ(0, r.rv);
        // The packet is dereferenced next, so a null one has to end the test here.
        ASSERT_TRUE(r.packet);
        const Ts2::Packet& got = *r.packet;
        EXPECT_EQ(sent->GetPktType(), got.GetPktType());
        EXPECT_EQ(0x1112131415161718ull, got.srcDeviceId);
        EXPECT_EQ(0x21222324u, got.srcInstanceId);
        EXPECT_EQ(0x11223344u, got.srcVtId);
        EXPECT_EQ(0x3132333435363738ull, got.dstDeviceId);
        EXPECT_EQ(0x41424344u, got.dstInstanceId);
        EXPECT_EQ(0x55667788u, got.dstVtId);
        EXPECT_EQ(0x0102030405060708ull, got.seqNum);
        EXPECT_EQ(0x0A0B0C0D0E0F1011ull, got.ackNum);
        EXPECT_EQ(0x20000u, got.windowSize);
        EXPECT_TRUE(got.flowControl);
        // The type decides which cast below is valid. It was compared with the sent packet's type
        // above, but only by an expectation that lets the test go on.
        if (got.GetPktType() == Ts2::TS_PKT_DATA) {
            const auto& data = static_cast<const Ts2::PacketData&>(got);
            EXPECT_TRUE(data.OwnsData());
            EXPECT_EQ(c.body, std::string((const char*)data.Data(), data.DataSize()));
            // The pad behind the data reads as zeros once decrypted.
            const size_t pad = (Flags(wire) & Ts2::FLAG_ENCRYPTED) ? (16 - c.body.size() % 16) % 16 : 0;
            // For the 1-byte row this looks at payload bytes 1 to 15; for 16 bytes the pad is
            // empty and so are both strings. The hash follows the pad and is left out.
            EXPECT_EQ(std::string(pad, '\0'), r.payload.substr(c.body.size(), pad));
        } else if (got.GetPktType() == Ts2::TS_PKT_SYN) {
            EXPECT_EQ(c.body, static_cast<const Ts2::PacketSyn&>(got).svcName);
        }
    }
}

// Round trips cannot notice a change made to both sides at once, such as a moved field or another
// IV rule. Fixed bytes do, and so guard the format shared with other peers.
TEST(TunnelPacket, KnownAnswers)
{
    // Computed with the openssl command over the same header and keys.
    const std::string sixteen = "0123456789abcdef";
    // Sixteen bytes need no pad. That matters here: pad bytes come from a running generator, so
    // the ciphertext of any body with a pad would depend on which packets were made before.
    const std::string data = Serialize(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16)), 2, 1);
    EXPECT_EQ(Hex(Bytes("01040f000000005e111213141516171821222324112233443132333435363738414243445566778801020304050607"
                        "080a0b0c0d0e0f1011000200000000001000000000c25928a688cad58feef8e2e2b00ed03539d09559ba03462b1f62")),
              Hex(data));

    // The IV: dstVtId, srcVtId and seqNum encrypted as one block. The first
    // ciphertext block decrypted without chaining, XOR the plaintext.
    static const uint8_t kZero[16] = {0};
    uint8_t block[16];
    // In a chained cipher the first block is the encryption of plaintext XOR IV. Decrypting it
    // with a zero IV gives that XOR back, and the loop below removes the plaintext to leave the
    // IV.
    ASSERT_EQ(0, aes_SwDecrypt((const uint8_t*)kEncKey.data(), kZero, (const uint8_t*)data.data() + 68, 16, block));
    std::string iv(16, '\0');
    for (int i = 0; i < 16; i++) {
        iv[i] = (char)(block[i] ^ (uint8_t)sixteen[i]);
    }
    EXPECT_EQ(Hex(Bytes("f5cc2d21b7221ce92afacc8fea7896b7")), Hex(iv));

    // The truncated hash of a header alone.
    const std::string ack = Serialize(Fill(Ts2::PacketAck()), 1, 0);
    // The ACK is 78 bytes, 0x4e in its length field: the header and the first 10 bytes of the
    // hash.
    EXPECT_EQ(Hex(Bytes("010309000000004e111213141516171821222324112233443132333435363738414243445566778801020304050607"
                        "080a0b0c0d0e0f10110002000000000000000000005d230a0385f693b1bab6")),
              Hex(ack));
}

// Each row must end in CCD_ERROR_TS_PACKET with no object made. The length rows fail in
// Packet_CheckHeaderLength before any payload is read; the changed bytes and the stripped
// protection fail in Packet_CheckReceived.
TEST(TunnelPacket, MalformedOrStrippedPacketsAreRefused)
{
    const std::string sixteen = "0123456789abcdef";
    const std::string good = Serialize(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16)), 2, 1);
    const std::string ack = Serialize(Fill(Ts2::PacketAck()), 1, 0);
    const std::string clear = Serialize(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16)), 0, 0);
    // The good packet is 94 bytes, so a pktLen of 0, 67 or 69 is below its minimum. Raising
    // dataSize to 17 raises that minimum instead: 68 + 17 + 15 + 10 = 110, more than the 94
    // announced.
    const struct Case {
        const char* what;
        std::string wire;
        // Alters the bytes after they were signed. Rows about stripped protection change nothing,
        // since their packet was already made with weaker modes.
        std::function<void(std::string&)> change;
        // The modes of the receiving link, which may ask for more than the packet was made with.
        // That difference is what the stripping rows test.
        uint8_t signMode;
        uint8_t encMode;
    } cases[] = {
        {"one changed header byte under header signing", ack, [](std::string& w) { w[50] ^= 1; }, 1, 0},
        {"one changed body byte", good, [](std::string& w) { w[70] ^= 1; }, 2, 1},
        {"one changed hash byte", good, [](std::string& w) { w[93] ^= 1; }, 2, 1},
        {"pktLen 0", good, [](std::string& w) { PutU32(w, 4, 0); }, 2, 1},
        {"pktLen 67", good, [](std::string& w) { PutU32(w, 4, 67); }, 2, 1},
        {"pktLen 69 with dataSize 16", good, [](std::string& w) { PutU32(w, 4, 69); }, 2, 1},
        {"pktLen 2^32-1", good, [](std::string& w) { PutU32(w, 4, 0xFFFFFFFFu); }, 2, 1},
        {"pktLen one segment too long", good, [](std::string& w) { PutU32(w, 4, 68 + 16384 + 16 + 10 + 1); }, 2, 1},
        {"dataSize beyond the payload", good, [](std::string& w) { PutU32(w, 60, 17); }, 2, 1},
        {"dataSize 2^32-1", good, [](std::string& w) { PutU32(w, 60, 0xFFFFFFFFu); }, 2, 1},
        {"signatures stripped on a signed link", clear, [](std::string&) {}, 2, 1},
        {"body signature stripped", ack, [](std::string&) {}, 2, 1},
        {"encryption stripped from DATA", Serialize(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16)), 2, 0),
         [](std::string&) {}, 2, 1},
        // Where the link signs but does not encrypt, only the signature
        // check stands between an unsigned packet and the tunnel.
        {"unsigned DATA on a header-signed link", clear, [](std::string&) {}, 1, 0},
        {"encrypted but unsigned DATA on a signed link",
         Serialize(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16)), 0, 1), [](std::string&) {}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are const, so the change is made to a copy.
        std::string wire = c.wire;
        c.change(wire);
        Received r = Receive(wire, c.signMode, c.encMode);
        EXPECT_EQ(CCD_ERROR_TS_PACKET, r.rv);
        EXPECT_FALSE(r.packet);
    }
}

TEST(TunnelPacket, ReceiveWithoutKeysForItsFlagsIsRefused)
{
    // A header that claims protection the link never agreed on must not
    // make the check read keys that are not there.
    const std::string sixteen = "0123456789abcdef";
    // The flags claim encryption and both signatures, and the 26 payload bytes are just the 16 of
    // body and 10 of hash they call for. With modes 0 and 0 the earlier checks pass, so the
    // refusal comes from the key sizes.
    const std::string wire = Serialize(Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16)), 2, 1);
    std::unique_ptr<uint8_t[]> payload(new uint8_t[wire.size() - 68]);
    // The check decrypts in place and needs memory it may write to, so the payload is copied out
    // of the const string.
    memcpy(payload.get(), wire.data() + 68, wire.size() - 68);
    EXPECT_EQ(CCD_ERROR_TS_PACKET, Ts2::Packet_CheckReceived((const uint8_t*)wire.data(), payload.get(),
                                                             wire.size() - 68, 0, 0, std::string(), std::string()));
}

TEST(TunnelPacket, SendSideLimits)
{
    const std::string sixteen = "0123456789abcdef";
    Ts2::PacketData p = Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16));
    // The filler makes a stray write visible, as the whole buffer is compared after the refused
    // call.
    std::vector<uint8_t> buf(200, 0xEE);
    // One byte short: minus what it needs, nothing written.
    EXPECT_EQ(-94, p.serialize(2, 1, kSignKey, kEncKey, buf.data(), 93));
    EXPECT_EQ(std::vector<uint8_t>(200, 0xEE), buf);
    // A null buffer gives the same answer whatever size is claimed, so the needed length can be
    // asked for this way.
    EXPECT_EQ(-94, p.serialize(2, 1, kSignKey, kEncKey, nullptr, 1000));
    // Modes without their keys: refused rather than sent in clear.
    EXPECT_EQ(CCD_ERROR_TS_INTERNAL, p.serialize(2, 1, kSignKey, std::string(), buf.data(), buf.size()));
    // A key that is present but too short is refused like a missing one.
    EXPECT_EQ(CCD_ERROR_TS_INTERNAL, p.serialize(2, 1, std::string("short"), kEncKey, buf.data(), buf.size()));

    // The IV follows seqNum: the same bytes encrypt differently.
    Ts2::PacketData q = Fill(Ts2::PacketData((const uint8_t*)sixteen.data(), 16));
    q.seqNum++;
    const std::string a = Serialize(p, 2, 1);
    const std::string b = Serialize(q, 2, 1);
    // Only the 16 ciphertext bytes are compared. The whole packets would differ anyway, since
    // seqNum also stands in the header.
    EXPECT_NE(a.substr(68, 16), b.substr(68, 16));
}

// The values lie just outside the known range and at the top of a byte. Type 0 has a name in the
// table but no packet class, so it is refused too.
TEST(TunnelPacket, UnknownTypeGivesNoPacket)
{
    std::string wire = Serialize(Fill(Ts2::PacketAck()), 0, 0);
    for (uint8_t type : {0, 7, 255}) {
        wire[1] = (char)type;
        // An ACK has dataSize 0, so the null payload is accepted and the type alone causes the
        // refusal.
        EXPECT_FALSE(Ts2::Deserialize((const uint8_t*)wire.data(), nullptr, 0)) << int(type);
    }
    // 6 is the last named type and 7 the first beyond it, which pins the upper bound.
    EXPECT_STREQ("FIN_ACK", Ts2::Packet_TypeName(6));
    EXPECT_STREQ("UNKNOWN", Ts2::Packet_TypeName(7));
}

} // namespace
