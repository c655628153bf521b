/*
 * Checks the packet code in both directions: what pack writes for a request, and what the parser
 * makes of bytes laid out by hand. Tables of cases compare header fields, whole bodies and the
 * logged reason for a refusal. A packet fresh from pack has a zero number and a zero trailer, and
 * prep_packet must number and sign it before the signature check accepts it. Device parameters
 * also take two steps: parsing records them, then ans_apply_device_params changes the client and
 * the ans_tune values shared by the process. The last tests hold the random generator, the
 * signature and the encryption to fixed results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ans_test_util.h"
#include "esc_aes.h"
#include "vpl_time.h"

using namespace ans_test;

namespace {

// Gives a packet back through ans_free_packet even when a failed ASSERT leaves the test early.
// unique_ptr does not call its deleter for a null pointer, so a refused pack needs no special
// handling.
struct PacketDeleter {
    void operator()(ans_packet* p) const { ans_free_packet(p); }
};
using PacketPtr = std::unique_ptr<ans_packet, PacketDeleter>;
struct MessageDeleter {
    void operator()(ans_message_t* m) const { ans_free_message(m); }
};
using MessagePtr = std::unique_ptr<ans_message_t, MessageDeleter>;

// Copies by length, not up to a terminator, because headers and unsigned trailers are full of zero
// bytes.
std::string Bytes(const ans_packet* p)
{
    return std::string((const char*)p->buffer, (size_t)p->length);
}

// Lays the ids out as they sit in this machine's memory, 8 bytes each, which is how a request
// hands them to pack. The expected bodies spell the same ids with U64, so a case fails if pack
// copies them without bringing them into packet form.
std::string HostIds(std::initializer_list<uint64_t> ids)
{
    std::string out;
    for (uint64_t id : ids)
        out.append((const char*)&id, 8);
    return out;
}

// Each test gets its own client, log and packet list, but the tunables belong to the whole process
// and have to be reset by hand.
class AnsPacketTest : public ::testing::Test {
protected:
    // Resetting on both sides matters: before, so the default limits hold whatever ran earlier;
    // after, so a lowered max_query or applied device parameters do not reach the next test.
    // TearDown also runs after a failed ASSERT.
    void SetUp() override { ans_resetTunables(); }
    void TearDown() override { ans_resetTunables(); }

    // Builds a request with fixed user, version and tovuType, which the expected bytes rely on: 77
    // shows up at header offset 6, version 2 as the U16(2) in login and version packets, and -2 as
    // 0xFFFFFFFE in a sleep setup. The request borrows the bytes of data, so it is good only for
    // this call. The result is null when pack refuses.
    PacketPtr Pack(int type, const std::string& data, uint64_t tag = 0, uint64_t deviceId = 0, uint64_t asyncId = 0)
    {
        ans_request r{};
        r.type = type;
        r.data = (uint8_t*)data.data();
        r.length = (int)data.size();
        r.tag = tag;
        r.deviceId = deviceId;
        r.asyncId = asyncId;
        r.userId = 77;
        r.version = 2;
        r.tovuType = -2;
        return PacketPtr(pack(client.c, &r));
    }
    // Parses bytes as if they had arrived. expected is the running sequence number, which an
    // accepted packet moves on; with null, a packet may carry a number such as 6 without any
    // before it. withClient false calls unpack directly with no client, where fewer types are
    // accepted.
    MessagePtr Unpack(const std::string& bytes, uint64_t* expected = nullptr, bool withClient = true)
    {
        PacketPtr p(ans_packet_from_bytes(bytes.data(), (int)bytes.size()));
        held.push_back(std::move(p)); // messages may point into the packet
        // With a client, as the device thread reads its connection.
        return MessagePtr(withClient ? ans_receive(client.c, held.back().get(), expected)
                                     : unpack(nullptr, held.back().get(), expected));
    }

    BareClient client;
    LogRecorder log;
    // Keeps the packets until the test ends, so several messages can be alive at once. When the
    // vector grows, only the owning pointers move; the packets stay where the messages point.
    std::vector<PacketPtr> held;
};

// ---- pack ------------------------------------------------------------------

struct PackCase {
    const char* name;
    int type;
    // Raw request bytes. For lists and timed pings these are 8-byte ids in memory order, so the
    // count is the size divided by 8.
    std::string data;
    uint64_t tag;
    int size;         // 0: refused
    std::string body; // expected bytes between header and trailer
    // Read only when size is 0, so cases that succeed leave it null.
    const char* refusal;
};

// Sizes follow from a 30-byte header and a 20-byte trailer. The plain unicast is 30 + 8 for the
// device id + 2 for the message length + 5 for "hello" + 20 = 65; a tag adds 10, giving 75.
TEST_F(AnsPacketTest, PackBuildsEveryOutgoingType)
{
    // Challenge and connection id are copied into the login blob packet. Its 18 bytes of overhead
    // are 2 for the version, 8 for the connection id and 2 for the length of each of four fields;
    // with contents of 4 + 4 + 3 + 3 and the 50 of header and trailer that makes 82.
    client.c->challenge = (uint8_t*)strdup("CHAL");
    client.c->challengeLength = 4;
    client.c->connectionId = 0x0102030405060708ull;
    // Lowered so that both sides of the limit fit in short cases: two ids pass with 50 + 2 + 16 =
    // 68 bytes, three are refused.
    ans_tune.max_query = 2;
    std::string ping = HostIds({1, 2, 3, 4, 5});
    const PackCase cases[] = {
        {"unicast", ANS_SEND_UNICAST, "hello", 0, 65, U64(9) + Field("hello"), nullptr},
        {"unicast tagged", ANS_SEND_UNICAST, "hello", 0xABCDEF, 75, U64(9) + Field("hello"), nullptr},
        {"unicast empty", ANS_SEND_UNICAST, "", 0, 60, U64(9) + Field(""), nullptr},
        {"multicast", ANS_SEND_MULTICAST, "hey", 0, 59, U32(0xFFFFFFFF) + Field("hey"), nullptr},
        {"timed ping", ANS_SEND_TIMED_PING, ping, 0, 92, U16(5) + U64(1) + U64(2) + U64(3) + U64(4) + U64(5), nullptr},
        {"timed ping, four values", ANS_SEND_TIMED_PING, HostIds({1, 2, 3, 4}), 0, 0, "",
         "The count is wrong for a timed ping."},
        {"login blob", ANS_SEND_LOGIN_BLOB, "BLOB", 0, 50 + 18 + 4 + 4 + 3 + 3,
         U16(2) + U64(0x0102030405060708ull) + Field("CHAL") + Field("BLOB") + Field("ios") + Field("ccd"), nullptr},
        {"subscriptions", ANS_SEND_SUBSCRIPTIONS, HostIds({11, 12, 13}), 0, 76, U16(3) + U64(11) + U64(12) + U64(13),
         nullptr},
        {"subscriptions, none", ANS_SEND_SUBSCRIPTIONS, "", 0, 52, U16(0), nullptr},
        {"wakeup", ANS_REQUEST_WAKEUP, "", 0, 58, U64(9), nullptr},
        {"ping", ANS_SEND_PING, "", 0, 50, "", nullptr},
        {"shutdown tagged", ANS_SEND_DEVICE_SHUTDOWN, "", 5, 60, "", nullptr},
        {"query, at the limit", ANS_QUERY_DEVICE_LIST, HostIds({4, 5}), 0, 68, U16(2) + U64(4) + U64(5), nullptr},
        {"query, empty", ANS_QUERY_DEVICE_LIST, "", 0, 0, "", "The device list length (0) is invalid."},
        {"query, past the limit", ANS_QUERY_DEVICE_LIST, HostIds({4, 5, 6}), 0, 0, "",
         "The device list (3 entries) is too long."},
        {"login version", ANS_SET_LOGIN_VERSION, "", 0, 52, U16(2), nullptr},
        {"param version", ANS_SET_PARAM_VERSION, "", 0, 52, U16(2), nullptr},
        {"unknown type", 99, "", 0, 0, "", "pack() got an unexpected packet type 99"},
        {"sleep setup, no address", ANS_REQUEST_SLEEP_SETUP, "", 0, 0, "", "The mac address wasn't specified."},
        {"sleep setup, address too long", ANS_REQUEST_SLEEP_SETUP, std::string(257, 'm'), 0, 0, "",
         "The mac address encryption call failed."},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a message left by an earlier case could satisfy the refusal check of this
        // one.
        log.Clear();
        PacketPtr p = Pack(c.type, c.data, c.tag, 9, 4);
        if (c.size == 0) {
            EXPECT_EQ(p, nullptr);
            EXPECT_TRUE(log.Has(c.refusal));
            continue;
        }
        // Has to be an ASSERT because the lines below read through p. It ends the whole test, so
        // later cases do not run after such a failure.
        ASSERT_NE(p, nullptr);
        std::string bytes = Bytes(p.get());
        ASSERT_EQ((int)bytes.size(), c.size);
        // A tagged packet starts with two FF bytes, which push the usual fields back by 2, and has
        // its 8-byte tag at 32 to 39, after them. That makes the header 2 + 30 + 8 = 40 bytes
        // long.
        int off = c.tag ? 2 : 0;
        if (c.tag) {
            EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFF");
            EXPECT_EQ(Get(p->buffer + 32, 8), c.tag);
        }
        // The first field is the bitwise complement of the size: 65 is 0x0041, so 0xFFBE is
        // expected. The outer cast is needed because ~ works on int and would otherwise give a
        // negative number. FF FF here would mean size 0, so the tag marker cannot be taken for the
        // check of a real packet.
        EXPECT_EQ(Get(p->buffer + off, 2), (uint16_t) ~(uint16_t)c.size);
        EXPECT_EQ(Get(p->buffer + off + 2, 2), (uint64_t)c.size);
        EXPECT_EQ(Get(p->buffer + off + 4, 2), (uint64_t)c.type);
        EXPECT_EQ(Get(p->buffer + off + 6, 8), 77u);
        EXPECT_EQ(Get(p->buffer + off + 14, 8), 4u);
        // The sequence number stays zero until prep_packet fills it in, as does the trailer
        // checked below.
        EXPECT_EQ(Get(p->buffer + off + 22, 8), 0u);
        int header = c.tag ? 40 : 30;
        EXPECT_EQ(bytes.substr((size_t)header, bytes.size() - header - 20), c.body);
        EXPECT_EQ(bytes.substr(bytes.size() - 20), std::string(20, '\0'));
    }
}

TEST_F(AnsPacketTest, PackSizeLimit)
{
    // 8192 bytes is the largest packet by default: a unicast of 8132 message
    // bytes fills it exactly; tagged, 10 fewer.
    struct {
        int length;
        uint64_t tag;
        bool ok;
    } cases[] = {{8132, 0, true}, {8133, 0, false}, {8122, 7, true}, {8123, 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        PacketPtr p = Pack(ANS_SEND_UNICAST, std::string((size_t)c.length, 'x'), c.tag);
        EXPECT_EQ(p != nullptr, c.ok);
    }
    // Even when the service allows more, the 16-bit length field is the end.
    ans_tune.max_packet_size = 100000;
    // One byte past what 16 bits can express: 65476 message bytes and 60 of framing make 65536.
    // The raised tunable matters, since under the default this length would already fail at 8192
    // and the 16-bit bound would go untested.
    EXPECT_EQ(Pack(ANS_SEND_UNICAST, std::string(65535 - 60 + 1, 'x')), nullptr);
    EXPECT_TRUE(log.Has("That packet size (65536) is too large"));
}

TEST_F(AnsPacketTest, SleepSetupEncryptsTheAddressWithFreshVectors)
{
    std::string mac = "\x00\x11\x22\x33\x44\x55";
    // The length is given because the address begins with a zero byte, where a plain C string
    // would end.
    mac = std::string("\x00\x11\x22\x33\x44\x55", 6);
    PacketPtr a = Pack(ANS_REQUEST_SLEEP_SETUP, mac);
    PacketPtr b = Pack(ANS_REQUEST_SLEEP_SETUP, mac);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // After the 50 bytes of header and trailer come 4 for tovuType and 2 for the field length,
    // then 32 of field: a 16-byte vector and one cipher block. The block holds a 2-byte length and
    // the 6 address bytes, 8 in all, filled up to 16.
    ASSERT_EQ(a->length, 50 + 6 + 32);
    EXPECT_EQ(Get(a->buffer + 30, 4), 0xFFFFFFFEu); // -2 widened
    // Same plaintext, different vectors and ciphertexts.
    EXPECT_NE(std::string((char*)a->buffer + 36, 32), std::string((char*)b->buffer + 36, 32));
    uint8_t* plain = nullptr;
    uint32_t length = 0;
    // The body ends where the 20-byte trailer begins. The field starts at 34 and takes 2 + 32
    // bytes, so parsing must stop at 68, which is 88 - 20; any other position means the layout and
    // the parser disagree.
    const uint8_t* end = a->buffer + a->length - 20;
    const uint8_t* next = unpack_encrypted(client.c, end, a->buffer + 34, &plain, &length, "mac address");
    ASSERT_EQ(next, end);
    EXPECT_EQ(std::string((char*)plain, length), mac);
    // The decrypted text is handed over to the caller, who releases it with free.
    free(plain);
}

// Runs the same steps untagged and tagged, because the tag moves the number from offset 22 to 24.
// The packet takes the counter's old value, 7, and the counter goes on to 8.
TEST_F(AnsPacketTest, PrepNumbersAndSignsOnce)
{
    for (uint64_t tag : {0ull, 0x42ull}) {
        SCOPED_TRACE(tag);
        PacketPtr p = Pack(ANS_SEND_PING, "", tag);
        ASSERT_NE(p, nullptr);
        uint64_t counter = 7;
        // Whatever its name suggests, is_blob_rejection answers true for a packet whose signature
        // matches the client's key. It is false here because the trailer is still all zeros.
        EXPECT_FALSE(is_blob_rejection(client.c->mac, p.get()));
        prep_packet(client.c, p.get(), &counter);
        EXPECT_EQ(counter, 8u);
        EXPECT_EQ(Get(p->buffer + (tag ? 24 : 22), 8), 7u);
        EXPECT_TRUE(is_blob_rejection(client.c->mac, p.get()));
        std::string signedBytes = Bytes(p.get());
        prep_packet(client.c, p.get(), &counter); // a re-sent packet keeps its number
        EXPECT_EQ(counter, 8u);
        EXPECT_EQ(Bytes(p.get()), signedBytes);
        // Any changed byte, or another key, breaks the signature.
        p->buffer[p->length / 2] ^= 1;
        EXPECT_FALSE(is_blob_rejection(client.c->mac, p.get()));
        // Flipping the same bit again restores the packet, so the next check can fail only because
        // of the other key.
        p->buffer[p->length / 2] ^= 1;
        BareClient other("another key");
        EXPECT_FALSE(is_blob_rejection(other.c->mac, p.get()));
    }
}

// A credentials rejection passes with no trailer at all, while a ping with a blank one does not. A
// client whose key the service does not accept can therefore still be told so.
TEST_F(AnsPacketTest, RejectionNeedsNoSignatureButOthersDo)
{
    std::string reject = Build(ANS_REJECT_CREDENTIALS, 0, 99, "", false);
    PacketPtr p(ans_packet_from_bytes(reject.data(), (int)reject.size()));
    EXPECT_TRUE(is_blob_rejection(client.c->mac, p.get()));
    // The zeros fill the place of the signature, so the ping is long enough to be checked and
    // fails on the value.
    std::string ping = Build(ANS_SEND_PING, 0, 0, "", false) + std::string(20, '\0');
    PacketPtr q(ans_packet_from_bytes(ping.data(), (int)ping.size()));
    EXPECT_FALSE(is_blob_rejection(client.c->mac, q.get()));
    std::string tiny = "\x00\x01";
    PacketPtr r(ans_packet_from_bytes(tiny.data(), (int)tiny.size()));
    EXPECT_FALSE(is_blob_rejection(client.c->mac, r.get()));
}

// The arrays differ in the last byte or in the first, so a comparison that skips either end is
// caught. With length 3 the difference between a and b at index 3 lies outside and they count as
// equal.
TEST(AnsConstantTimeEqual, ComparesWholeStrings)
{
    const uint8_t a[] = {1, 2, 3, 4};
    const uint8_t b[] = {1, 2, 3, 5};
    const uint8_t c[] = {0, 2, 3, 4};
    EXPECT_TRUE(ans_equal_ct(a, a, 4));
    EXPECT_FALSE(ans_equal_ct(a, b, 4));
    EXPECT_FALSE(ans_equal_ct(a, c, 4));
    EXPECT_TRUE(ans_equal_ct(a, b, 3));
}

// ---- unpack ----------------------------------------------------------------------

struct UnpackCase {
    const char* name;
    std::string bytes;
    int type;           // expected record type; 0: no record
    const char* logged; // a message that must appear, or null
    // Runs only when a record came back, and may be empty for cases where the type and the log say
    // enough.
    std::function<void(const ans_message_t*)> check;
};

// One 17-byte entry of a state list: id, value and a closing zero byte. The value is either a
// state or a time; the state list case below shows how the parser tells them apart.
std::string StateEntry(uint64_t id, uint64_t value)
{
    return U64(id) + U64(value) + std::string(1, '\0');
}

// Builds a device parameter body: version, count, then 4-byte slots and the strings. Slot n starts
// at byte 4 + 4 * n, which the tests use to overwrite single slots. A fill of 0xFFFFFFFF means
// "leave the setting alone", so only the slots set here or overwritten later have an effect. A
// smaller count simply cuts off the later slots.
std::string Params(int version, int count, uint32_t fill, const std::string& strings)
{
    std::string body = U16(version) + U16(count);
    for (int i = 0; i < count; i++) {
        uint32_t v = fill;
        if (i == 1)
            v = 16; // ans_max_subs
        if (i == 13)
            v = 5; // device id, high
        if (i == 14)
            v = 7; // device id, low
        if (i == 17 || i == 18)
            v = 0;
        if (i == 19 || i == 20)
            v = 0;
        if (i == 21)
            v = 4000; // keep-alive port
        body += U32(v);
    }
    return body + strings;
}

TEST_F(AnsPacketTest, UnpackEveryIncomingType)
{
    const std::string strings =
        U16(3) + Field("PING") + Field("dns.example") + Field(std::string("\x0a\x00\x00\x05", 4));
    std::string sleepBody;
    {
        uint8_t* field;
        int length;
        std::string f[3];
        const char* texts[] = {"\x01\x02\x03\x04\x05\x06", "sleep-packet", "wake-key"};
        for (int i = 0; i < 3; i++) {
            // Encrypted with the key of the client that later parses the packet; under another key
            // the fields would not decrypt. strlen is usable here because none of the three texts
            // contains a zero byte. Each result is a fresh buffer that is freed after copying.
            ASSERT_EQ(ans_encrypt(client.c->mac, (const uint8_t*)texts[i], (int)strlen(texts[i]), &field, &length), 0);
            f[i] = Field(std::string((char*)field, (size_t)length));
            free(field);
        }
        // The parser reads these in exactly this order. The port travels in 32 bits but only the
        // low 16 are kept, so 0x12345678 is expected back as 0x5678.
        sleepBody = U32(3) + f[0] + f[1] + f[2] + Field("10.0.0.9") + U32(0x12345678) + U32(77);
    }
    // Two kinds of failure are kept apart. Damaged framing or a missing required part gives no
    // record, type 0. An unknown type, or device parameters whose strings are cut short, comes
    // back as 35, a plain ping, so the packet still counts as a sign of life.
    const UnpackCase cases[] = {
        {"state list", Build(1, 0, 0, U16(4) + StateEntry(1, 2) + StateEntry(2, 1000) + StateEntry(3, 3) +
                                          StateEntry(4, 0x100000001ull), true),
         1, nullptr,
         [](const ans_message_t* m) {
             ASSERT_EQ(m->deviceCount, 4u);
             EXPECT_EQ(m->deviceIds[1], 2u);
             // Values 2 and 3 are taken as states with time 0, while 1000 is taken as a time, and
             // the state is then 2. The last value needs more than 32 bits: cut to its low half it
             // would read as 1.
             const uint8_t states[] = {2, 2, 3, 2};
             const uint64_t times[] = {0, 1000, 0, 0x100000001ull};
             for (int i = 0; i < 4; i++) {
                 EXPECT_EQ(m->deviceStates[i], states[i]);
                 EXPECT_EQ(m->stateTimes[i], times[i]);
             }
         }},
        {"state list, count past the packet", Build(1, 0, 0, U16(3) + StateEntry(1, 2) + StateEntry(2, 1), true), 0,
         "The packet doesn't contain the results.", nullptr},
        {"state list, huge count", Build(1, 0, 0, U16(0xFFFF) + std::string(9, 'x'), true), 0,
         "The packet doesn't contain the results.", nullptr},
        {"state list, no count", Build(1, 0, 0, U16(0).substr(0, 1), true), 0,
         "The packet doesn't contain the list length.", nullptr},
        {"unicast", Build(6, 0, 0, U64(42) + Field("payload"), true, 5, 8), 6, nullptr,
         [](const ans_message_t* m) {
             EXPECT_EQ(m->deviceId, 42u);
             EXPECT_EQ(m->userId, 5u);
             EXPECT_EQ(m->asyncId, 8u);
             EXPECT_EQ(std::string((const char*)m->message, m->messageLength), "payload");
         }},
        {"unicast, message past the end", Build(6, 0, 0, U64(42) + U16(200) + "abc", true), 0,
         "The packet has no room for the message", nullptr},
        {"unicast, no device id", Build(6, 0, 0, "1234567", true), 0, "The packet doesn't contain a device id.",
         nullptr},
        {"multicast", Build(7, 0, 0, U32(1) + Field("all"), true), 7, nullptr,
         [](const ans_message_t* m) { EXPECT_EQ(std::string((const char*)m->message, m->messageLength), "all"); }},
        {"response", Build(9, 0, 0, U64(11), true, 0, 3), 9, "op id 3 returned \"device started\" (11)",
         [](const ans_message_t* m) { EXPECT_EQ(m->resultCode, 11u); }},
        {"response, short", Build(9, 0, 0, U32(11), true), 0, "The response is not present.", nullptr},
        {"timed ping", Build(12, 6, 0, U16(5) + U64(100) + U64(0) + U64(1234) + U64(0) + U64(0), true), 12, nullptr,
         [](const ans_message_t* m) {
             // The number in the packet header, 6, is passed on as the ping's own sequence.
             EXPECT_EQ(m->pingSequence, 6u);
             EXPECT_EQ(m->pingValues[0], 100u);
             EXPECT_EQ(m->pingValues[2], 1234u);
         }},
        {"timed ping, count 3", Build(12, 0, 0, U16(3) + U64(1) + U64(2) + U64(3) + U64(4), true), 0,
         "The ping parameter count (3) is not valid.", nullptr},
        {"timed ping, count past the packet", Build(12, 0, 0, U16(9) + U64(1) + U64(2) + U64(3) + U64(4), true), 0,
         "The ping parameters don't match the count.", nullptr},
        {"challenge, second form", Build(27, 0, 0x77, U16(2) + U16(3) + U64(555) + U64(1700000000000ull) + U64(5) +
                                                      Field("CH"), false),
         27, "got server flags 0x5",
         [](const ans_message_t* m) { EXPECT_EQ(m->connectionTag, 0x77u); }},
        {"challenge, first form", Build(27, 0, 0x77, U16(1) + U64(556) + Field("CH1"), false), 27,
         "This socket is ANS connection 556", nullptr},
        {"challenge, too few values", Build(27, 0, 0, U16(2) + U16(1) + U64(555) + Field("CH"), false), 0,
         "The challenge parameters are incomplete.", nullptr},
        {"challenge, count past the packet", Build(27, 0, 0, U16(2) + U16(9) + U64(555) + U64(1) + Field("C"), false),
         0, "The challenge parameters are incomplete.", nullptr},
        {"challenge, empty challenge", Build(27, 0, 0, U16(1) + U64(556) + Field(""), false), 0, nullptr, nullptr},
        {"challenge, short", Build(27, 0, 0, U16(1) + U64(556), false), 0, "The challenge packet is incomplete.",
         nullptr},
        {"rejection", Build(57, 0, 0, "", false), 57, nullptr, nullptr},
        {"rejection with a trailer", Build(57, 0, 0, "", true), 0,
         "The packet (Reject_credentials, 57) is the wrong size - leftover 20 bytes", nullptr},
        {"ping without trailer", Build(35, 0, 0, "", false), 0, "leftover -20 bytes", nullptr},
        {"ping", Build(35, 0, 0, "", true), 35, nullptr, nullptr},
        {"device update", Build(43, 0, 0, U64(12) + U64(1000), true), 43, "device 12:  sleeping (2) @ 1000",
         [](const ans_message_t* m) {
             EXPECT_EQ(m->deviceId, 12u);
             EXPECT_EQ(m->deviceState, 2);
             EXPECT_EQ(m->stateTime, 1000u);
         }},
        {"device update, short", Build(43, 0, 0, U64(12), true), 0, "The device information is not present.",
         nullptr},
        {"device parameters", Build(37, 0, 0, Params(2, 25, 0xFFFFFFFF, strings), true), 37, nullptr,
         [](const ans_message_t* m) {
             // static_cast checks nothing at run time. It relies on the parser building the larger
             // record for type 37.
             auto* full = static_cast<const ans_message_full*>(m);
             EXPECT_EQ(std::string((const char*)full->pingPacket, (size_t)full->pingLength), "PING");
             EXPECT_STREQ(full->dnsName, "dns.example");
             EXPECT_STREQ(full->externalAddress, "10.0.0.5");
         }},
        {"device parameters, extra string missing", Build(37, 0, 0, Params(2, 25, 0xFFFFFFFF, U16(4) +
                                                                                     strings.substr(2)), true),
         35, "short extra string", nullptr},
        {"device parameters, no strings", Build(37, 0, 0, Params(2, 24, 0xFFFFFFFF, U16(2)), true), 35,
         "short string count", nullptr},
        {"device parameters, slots past the packet", Build(37, 0, 0, U16(2) + U16(30) + std::string(40, '\xFF'), true),
         35, "short device parameter packet (string)", nullptr},
        {"device parameters, too small", Build(37, 0, 0, U16(2) + U16(24), true), 0,
         "The device configuration is incomplete -- version mismatch?", nullptr},
        {"sleep setup", Build(53, 0, 0, sleepBody, true), 53, nullptr,
         [](const ans_message_t* m) {
             EXPECT_EQ(m->tovuType, 3u);
             EXPECT_EQ(std::string((char*)m->macAddress, m->macAddressLength), "\x01\x02\x03\x04\x05\x06");
             EXPECT_EQ(std::string((char*)m->sleepPacket, m->sleepPacketLength), "sleep-packet");
             EXPECT_EQ(std::string((char*)m->wakeupKey, m->wakeupKeyLength), "wake-key");
             EXPECT_STREQ(m->sleepDnsName, "10.0.0.9");
             EXPECT_EQ(m->sleepPort, 0x5678);
             EXPECT_EQ(m->sleepDwell, 77u);
         }},
        {"sleep setup, field not whole blocks", Build(53, 0, 0, U32(3) + Field(std::string(24, 'x')), true), 0,
         "ans_decrypt failed on the mac address field", nullptr},
        {"sleep setup, vector only", Build(53, 0, 0, U32(3) + Field(std::string(16, 'x')), true), 0,
         "ans_decrypt failed on the mac address field", nullptr},
        {"sleep setup, empty field", Build(53, 0, 0, U32(3) + Field(""), true), 0,
         "ans_decrypt failed on the mac address field", nullptr},
        {"unknown type", Build(99, 0, 0, "", true), 35, "I got an unknown packet type 99 - version mismatch?", nullptr},
        {"bad check", [] {
             std::string b = Build(35, 0, 0, "", true);
             // Changes one bit in the check field and leaves the length correct, so the check
             // mismatch is the error that gets reported.
             b[0] ^= 1;
             return b;
         }(),
         0, "unpack got a check size mismatch", nullptr},
        {"length field not the packet size", Build(35, 0, 0, "", true) + "x", 0, "unpack got a length mismatch",
         nullptr},
        {"shorter than a header", Build(35, 0, 0, "", false).substr(0, 29), 0,
         "I got a bad packet:  packet->length (29) < header_size (30)", nullptr},
        {"tagged, shorter than its header", Build(35, 0, 5, "", false).substr(0, 38), 0,
         "packet->length (38) < header_size (40)", nullptr},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        MessagePtr m = Unpack(c.bytes);
        if (c.type == 0) {
            EXPECT_EQ(m, nullptr);
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->type, c.type);
            if (c.check)
                c.check(m.get());
        }
        // A null logged makes no claim about the log; it does not mean that nothing was written.
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Has(c.logged)) << c.logged;
        }
    }
}

TEST_F(AnsPacketTest, EncryptedFieldPlaintextLengthBound)
{
    // A 32-byte field holds at most 14 bytes; a declared length of 15 fails.
    for (int declared : {14, 15, 0}) {
        // The single cipher block has 16 bytes, 2 of them for the length, which leaves 14. A
        // declared length of 0 is refused as well, so an encrypted field cannot be empty.
        SCOPED_TRACE(declared);
        uint8_t plain[16] = {0};
        plain[0] = 0;
        plain[1] = (uint8_t)declared;
        uint8_t iv[16] = {9};
        uint8_t field[32];
        memcpy(field, iv, 16);
        // Encrypts by hand with the client's own key, so the length inside can be false while the
        // decryption itself works.
        ASSERT_EQ(aes_SwEncrypt(client.c->mac.load()->aesKey, iv, plain, 16, field + 16), 0);
        std::string bytes = Field(std::string((char*)field, 32));
        uint8_t* out = nullptr;
        uint32_t length = 0;
        log.Clear();
        const uint8_t* begin = (const uint8_t*)bytes.data();
        const uint8_t* next = unpack_encrypted(client.c, begin + bytes.size(), begin, &out, &length, "wakeup key");
        if (declared == 14) {
            EXPECT_EQ(next, begin + bytes.size());
            EXPECT_EQ(length, 14u);
        } else {
            EXPECT_EQ(next, nullptr);
            EXPECT_TRUE(log.Has("got message length " + std::to_string(declared)));
            EXPECT_TRUE(log.Has("ans_decrypt failed on the wakeup key field"));
        }
        // out starts as null, and free accepts null, so this also holds when nothing was stored.
        free(out);
    }
}

TEST_F(AnsPacketTest, ChallengeStoresConnectionAndTag)
{
    // The clock counts microseconds, so dividing by 1000 gives the milliseconds used for the tag.
    // Reading it before and after the parse brackets the value.
    VPLTime_t before = VPLTime_GetWallClockTime() / 1000;
    MessagePtr m = Unpack(Build(27, 0, 0, U16(2) + U16(2) + U64(31) + U64(0) + Field("XYZ"), false));
    ASSERT_NE(m, nullptr);
    // A base-form challenge: the tag is the time in milliseconds.
    EXPECT_GE(m->connectionTag, before);
    EXPECT_LE(m->connectionTag, VPLTime_GetWallClockTime() / 1000 + 1);
    EXPECT_EQ(client.c->connectionId.load(), 31u);
    EXPECT_EQ(std::string((char*)client.c->challenge, (size_t)client.c->challengeLength), "XYZ");
    // This challenge has two values and no third one for flags, and the flags then read 1. With
    // three values, as in the table above, the third is used.
    EXPECT_EQ(client.c->serverFlags, 1u);
}

TEST_F(AnsPacketTest, SequenceNumbersMustFollowEachOther)
{
    uint64_t expected = 0;
    EXPECT_NE(Unpack(Build(35, 0, 0, "", true), &expected), nullptr);
    EXPECT_EQ(expected, 1u);
    // A refused packet leaves the counter at 1, so the packet numbered 1 is still accepted
    // afterwards.
    EXPECT_EQ(Unpack(Build(35, 2, 0, "", true), &expected), nullptr);
    EXPECT_TRUE(log.Has("I was expecting sequence number 1, but got 2."));
    EXPECT_NE(Unpack(Build(35, 1, 0, "", true), &expected), nullptr);
}

TEST_F(AnsPacketTest, DeviceParametersApplyAndClamp)
{
    std::string strings = U16(3) + Field("P") + Field("") + Field("");
    std::string body = Params(2, 25, 0xFFFFFFFF, strings);
    // min delay 0 -> 1, max delay 5 -> 10, base interval 30.
    body.replace(4 + 4 * 5, 4, U32(0));
    // Slot 6 starts at byte 4 + 24 = 28. Each replacement is again 4 bytes long, so the other
    // slots and the strings stay in place.
    body.replace(4 + 4 * 6, 4, U32(5));
    body.replace(4 + 4 * 7, 4, U32(30));
    body.replace(4 + 4 * 24, 4, U32(1));
    MessagePtr m = Unpack(Build(37, 0, 0, body, true));
    ASSERT_NE(m, nullptr);
    // The parser only records: nothing changes before the connection has
    // checked where the packet came from.
    EXPECT_EQ(ans_tune.max_subs.load(), 0);
    EXPECT_EQ(client.c->deviceId.load(), 0u);
    ans_apply_device_params(client.c, static_cast<ans_message_full*>(m.get()));
    EXPECT_EQ(ans_tune.max_subs.load(), 16);
    EXPECT_EQ(ans_tune.min_delay.load(), 1);
    EXPECT_EQ(ans_tune.max_delay.load(), 10);
    EXPECT_EQ(ans_tune.base_interval.load(), 30);
    EXPECT_EQ(ans_tune.max_packet_size.load(), 8192); // FF FF FF FF: unchanged
    // The id arrives in two slots, 5 as the upper half and 7 as the lower.
    EXPECT_EQ(client.c->deviceId.load(), (5ull << 32) | 7);
    EXPECT_EQ(client.c->keepPort.load(), 4000);
    EXPECT_EQ(client.c->enableTcpOnly.load(), 1);
    EXPECT_TRUE(log.Has("set ans_base_interval    to   30"));
}

TEST_F(AnsPacketTest, ServerValuesStayWithinTheTunablesRanges)
{
    // Whatever a service sends, every client of the process must still be
    // able to log in, ping and time out.
    struct Case {
        // Each case overwrites this one slot and names the tunable it ends up in. Values with the
        // top bit set are negative as int, so 0xFFFFFFF0 for the jitter ends at 0, not at a huge
        // number.
        int slot;
        uint32_t sent;
        std::atomic<int>* tunable;
        int kept;
    } cases[] = {
        {2, 31, &ans_tune.max_packet_size, 8192},
        {2, 0x7FFFFFFF, &ans_tune.max_packet_size, 0xFFFF},
        {2, 16384, &ans_tune.max_packet_size, 16384},
        {4, 0, &ans_tune.partial_timeout, 1},
        {16, 0, &ans_tune.ping_factor, 1},
        {16, 0x80000000u, &ans_tune.ping_factor, 1},
        {22, 0xFFFFFFF0u, &ans_tune.jitter, 0},
        {9, 1u << 30, &ans_tune.retry_count, 1000},
        {0, 0x90000000u, &ans_tune.print_interval, 0},
    };
    for (const auto& c : cases) {
        // Needed in each round: the value 31 is refused and leaves the default of 8192, which
        // would not show if an earlier round's setting were still there.
        ans_resetTunables();
        std::string body = Params(2, 25, 0xFFFFFFFF, U16(3) + Field("P") + Field("") + Field(""));
        body.replace(4 + 4 * c.slot, 4, U32(c.sent));
        MessagePtr m = Unpack(Build(37, 0, 0, body, true));
        ASSERT_NE(m, nullptr);
        ans_apply_device_params(client.c, static_cast<ans_message_full*>(m.get()));
        EXPECT_EQ(c.tunable->load(), c.kept) << "slot " << c.slot << " sent " << c.sent;
    }
}

TEST_F(AnsPacketTest, DeviceParametersSoftFailures)
{
    // 23 slots: logged, nothing applied, treated as a ping, which still
    // shows the connection alive.
    client.c->keep.lastTcpTime = 0;
    // With 23 slots the packet is one short of the 24 that get as far as the strings in the table
    // above. Slot 1 holds 16, so max_subs staying 0 shows that no slot was applied.
    MessagePtr m = Unpack(Build(37, 0, 0, Params(2, 23, 1, U16(3)), true));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, ANS_SEND_PING);
    EXPECT_TRUE(log.Has("short device parameter count:  23"));
    EXPECT_EQ(ans_tune.max_subs.load(), 0);
    EXPECT_NE(client.c->keep.lastTcpTime.load(), 0u);

    // Another version: answered with our version, treated as a ping.
    m = Unpack(Build(37, 0, 0, Params(1, 25, 1, U16(3)), true));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, ANS_SEND_PING);
    EXPECT_TRUE(log.Has("device parameters type mismatch 1 vs 2"));
    // The answer waits in the client's queue as a request, not as a finished packet. Its version,
    // 2, is what pack later writes as the body.
    ASSERT_NE(client.c->queueHead, nullptr);
    EXPECT_EQ(client.c->queueHead->request.type, ANS_SET_PARAM_VERSION);
    EXPECT_EQ(client.c->queueHead->request.version, 2);
}

TEST_F(AnsPacketTest, WithoutClientOnlyTimedPingsAndLoginBlobsParse)
{
    // Four values are enough for the parser, although pack itself insists on five.
    std::string ping = Build(12, 3, 9, U16(4) + U64(1) + U64(2) + U64(3) + U64(4), true);
    MessagePtr m = Unpack(ping, nullptr, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 12);
    EXPECT_EQ(m->connectionTag, 9u);
    EXPECT_EQ(Unpack(Build(6, 0, 0, U64(1) + Field("x"), true), nullptr, false), nullptr);
    std::string login = Build(26, 0, 0, U16(2) + U64(1) + Field("c") + Field("b") + Field("ios") + Field("ccd"), true);
    m = Unpack(login, nullptr, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 26);
    // The last field announces 50 bytes that are not there, so the login is refused even though
    // everything before it is in order.
    EXPECT_EQ(Unpack(Build(26, 0, 0, U16(2) + U64(1) + Field("c") + U16(50), true), nullptr, false), nullptr);
}

TEST_F(AnsPacketTest, OutgoingPacketsParseBack)
{
    // What pack builds, the parser of the other side reads field by field.
    client.c->challenge = (uint8_t*)strdup("C");
    client.c->challengeLength = 1;
    // The tag makes both sides use the longer header, so a disagreement about its offsets would
    // show up in the fields read back.
    PacketPtr p = Pack(ANS_SEND_UNICAST, "round trip", 0x99, 17, 6);
    ASSERT_NE(p, nullptr);
    uint64_t counter = 0;
    prep_packet(client.c, p.get(), &counter);
    MessagePtr m = Unpack(Bytes(p.get()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->deviceId, 17u);
    EXPECT_EQ(m->connectionTag, 0x99u);
    EXPECT_EQ(std::string((const char*)m->message, m->messageLength), "round trip");
}

} // namespace

namespace {

// ---- the jitter generator ----------------------------------------------------------

TEST(AnsRandom, BoundsAndSeeding)
{
    // Each client has its own generator state. b receives the same seed and draws along as a
    // control.
    BareClient a, b;
    ans_seed(a.c, 5489);
    ans_seed(b.c, 5489);
    // Bounds 0 and 1 answer 0 without drawing, so both stay in step.
    EXPECT_EQ(ans_random(a.c, 0), 0u);
    EXPECT_EQ(ans_random(a.c, 1), 0u);
    std::vector<uint32_t> full;
    for (int i = 0; i < 700; i++) { // past one regeneration of the state
        uint32_t x = ans_random(a.c, 0xFFFFFFFFu);
        EXPECT_EQ(x, ans_random(b.c, 0xFFFFFFFFu));
        full.push_back(x);
    }
    // The full width is used, and not one value over and over.
    bool highBit = false;
    for (uint32_t x : full)
        highBit = highBit || (x & 0x80000000u) != 0;
    EXPECT_TRUE(highBit);
    std::sort(full.begin(), full.end());
    // Needs the sorted order, since unique only drops equal neighbours. Of 700 draws at least 691
    // must differ, which leaves room for a few chance repeats.
    EXPECT_GT(std::unique(full.begin(), full.end()) - full.begin(), 690);
    // A bound n gives 0 .. n-1, and every value of a small range shows up.
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 700; i++) {
        uint32_t x = ans_random(a.c, 7);
        // An ASSERT because x is used as an index into seven counters right after.
        ASSERT_LT(x, 7u);
        seen[x]++;
    }
    for (int n : seen)
        EXPECT_GT(n, 0);
    // Another seed, another sequence.
    ans_seed(a.c, 5489);
    // By now a has drawn 1400 numbers and b 700, so both are seeded again and their first draws
    // compared.
    ans_seed(b.c, 5490);
    EXPECT_NE(ans_random(a.c, 0xFFFFFFFFu), ans_random(b.c, 0xFFFFFFFFu));
}

// ---- known answers, computed apart from this code from the algorithms' definitions ----

std::string FromHex(const std::string& hex)
{
    std::string out;
    // Takes two digits at a time; a single digit left at the end would be dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps both indexes within 0 to 15. With a signed char, bytes from 0x80 up
    // would give a negative index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(AnsKnownAnswers, GeneratorFromSeed5489)
{
    BareClient a;
    ans_seed(a.c, 5489);
    const uint32_t full[] = {0x810ba44fu, 0xc97aeac1u, 0xdbf47694u, 0x5e9508c3u, 0x06ff3d2du};
    for (uint32_t expected : full)
        EXPECT_EQ(ans_random(a.c, 0xFFFFFFFFu), expected);
    // These draws continue the same sequence after the five above, so the order of the loops is
    // part of the expected values.
    const uint32_t bounded[] = {116, 325, 785, 778, 692}; // bound 1000
    for (uint32_t expected : bounded)
        EXPECT_EQ(ans_random(a.c, 1000), expected);
    // The 633rd draw comes from the state regenerated once more.
    uint32_t last = 0;
    // 5 + 5 + 623 draws make 633. Only the last is compared, but one draw too many or too few on
    // the way would change it.
    for (int i = 0; i < 623; i++)
        last = ans_random(a.c, 0xFFFFFFFFu);
    EXPECT_EQ(last, 0xc5bb57b4u);
}

TEST_F(AnsPacketTest, SignedPingKnownBytes)
{
    // A ping from user 77 numbered 7, signed with the session key
    // "0123456789abcdef0123": header, then SHA-1 of key and header.
    const std::string expected = FromHex("ffcd00320023000000000000004d00000000000000000000000000000007"
                                         "a793607840cc0a3a418e478ee43104b4a744d5f7");
    PacketPtr p = Pack(ANS_SEND_PING, "");
    ASSERT_NE(p, nullptr);
    // The number is covered by the signature, so another start value would change the last 20
    // bytes as well.
    uint64_t counter = 7;
    prep_packet(client.c, p.get(), &counter);
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(Hex(Bytes(p.get())), Hex(expected));
    // The same bytes from the service pass the signature check.
    PacketPtr in(ans_packet_from_bytes(expected.data(), (int)expected.size()));
    EXPECT_TRUE(is_blob_rejection(client.c->mac, in.get()));
}

TEST_F(AnsPacketTest, EncryptedFieldKnownAnswer)
{
    // AES-128-CBC under the session key's first 16 bytes, vector
    // f0e0...00, plaintext: length 20, "twenty bytes of text", zero fill.
    const std::string field = FromHex("f0e0d0c0b0a090807060504030201000"
                                      "b58db7ac7e7bb12ddd279f79b25cf0b46a53ae4ffd7a635320255988c1152d3e");
    const std::string bytes = Field(field);
    const uint8_t* begin = (const uint8_t*)bytes.data();
    uint8_t* plain = nullptr;
    uint32_t length = 0;
    // Depends on the key BareClient starts with, as the signed ping above does; changing that
    // default invalidates both fixed results. The 2-byte length and 20 bytes of text fill two
    // blocks, so with the vector the field is 48 bytes long.
    const uint8_t* next = unpack_encrypted(client.c, begin + bytes.size(), begin, &plain, &length, "mac address");
    EXPECT_EQ(next, begin + bytes.size());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string((char*)plain, length), "twenty bytes of text");
    free(plain);
}

} // namespace
