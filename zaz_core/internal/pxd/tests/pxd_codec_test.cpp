#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "esc_aes.h"
#include "pxd.h"
#include "pxd_mint.h"
#include "pxd_test_util.h"

using namespace pxd_test;

namespace {

class PxdCodec : public ::testing::Test {
protected:
    void TearDown() override { pxd_reset_params(); }
};

std::string ConfigBody(uint16_t count, uint32_t first)
{
    std::string b = U16(1) + U16(count);
    for (uint16_t i = 0; i < count; i++) {
        b += U32(first + i);
    }
    return b;
}

// Rewrites the header's length field (and optionally the check) of bytes.
std::string WithLength(std::string bytes, uint16_t length, bool complement)
{
    std::string head = U16(complement ? (uint16_t)~length : length) + U16(length);
    return bytes.replace(0, 4, head);
}

struct UnpackCase {
    const char* name;
    std::string bytes;
    int type; // -1: refused
    std::function<void(const pxd_unpacked_t&)> check;
};

TEST_F(PxdCodec, RawPacketsDecodeOrAreRefused)
{
    const std::string challenge(16, 'c');
    const std::string address = FromHex("0a0000ff");
    const std::string login =
        U16(1) + U64(77) + Bytes(challenge) + Bytes("the blob") + Bytes("pxd.example");
    const UnpackCase cases[] = {
        {"reject ccd, header only", Wire(212, "", 0), 212, nullptr},
        {"reject pxd, header only", Wire(200, "", 0), 200, nullptr},
        {"signed type without signature", Wire(209, "", 0), -1, nullptr},
        {"length 31, 30 bytes", WithLength(Wire(212, "", 0), 31, true), -1, nullptr},
        {"check equal to the length", WithLength(Wire(212, "", 0), 30, false), -1, nullptr},
        {"notification type, header and signature", Wire(57, "", 20), 57, nullptr},
        {"notification type with a body", Wire(57, "x", 20), -1, nullptr},
        {"refused type reads as a ping", Wire(26, "anything", 20), 35,
         [](const pxd_unpacked_t& r) { EXPECT_EQ(r.version, 0); }},
        {"unassigned type reads as a ping", Wire(300, "", 0), 35, nullptr},
        {"response", Wire(9, U64(13), 20, 0, 4), 9, [](const pxd_unpacked_t& r) { EXPECT_EQ(r.result, 13u); }},
        {"ccd response without address (61 bytes)", Wire(213, U16(1) + U64(5) + U8(0), 20), 213,
         [](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.raw, nullptr);
             EXPECT_EQ(r.result, 5u);
             EXPECT_EQ(r.address_length, 0);
         }},
        {"ccd response with address (71 bytes)", Wire(213, U16(1) + U64(5) + U8(1) + Bytes(address) + U32(9000), 20),
         213,
         [&](const pxd_unpacked_t& r) {
             ASSERT_EQ(r.address_length, 4);
             EXPECT_EQ(std::string((const char*)r.address, 4), address);
             EXPECT_EQ(r.port, 9000u);
         }},
        {"ccd response, has_address 2", Wire(213, U16(1) + U64(5) + U8(2), 20), -1, nullptr},
        {"configuration, count 11", Wire(226, ConfigBody(11, 100), 20), 226,
         [](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.config.values[0], 100u);
             EXPECT_EQ(r.config.values[10], 110u);
             EXPECT_EQ(r.config.extra_value, 0u);
         }},
        {"configuration, count 14 keeps the last", Wire(226, ConfigBody(14, 100), 20), 226,
         [](const pxd_unpacked_t& r) { EXPECT_EQ(r.config.extra_value, 113u); }},
        {"configuration, count 10", Wire(226, ConfigBody(10, 100), 20), -1, nullptr},
        {"configuration, count above the values", Wire(226, U16(1) + U16(60000) + ConfigBody(11, 1).substr(4), 20),
         -1, nullptr},
        {"login", Wire(201, login, 20), 201,
         [&](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.connection_id, 77u);
             EXPECT_EQ(std::string((const char*)r.challenge, (size_t)r.challenge_length), challenge);
             EXPECT_EQ(std::string((const char*)r.blob, (size_t)r.blob_length), "the blob");
             EXPECT_STREQ(r.cluster, "pxd.example");
         }},
        {"login, trailing byte", Wire(201, login + "x", 20), -1, nullptr},
        {"login, cut short", Wire(201, login.substr(0, login.size() - 1), 20), -1, nullptr},
        {"byte string longer than the rest", Wire(201, U16(1) + U64(77) + U16(0xFFFF), 20), -1, nullptr},
        // Longer than the body and the signature after it: a read of it
        // would leave the packet (the fuzz corpus holds the same shape).
        {"last string past the packet's end", Wire(203, U16(1) + Bytes("") + U64(1) + U64(2) + U16(64) + "7", 20), -1,
         nullptr},
        {"empty string is empty text", Wire(203, U16(1) + Bytes("") + U64(1) + U64(2) + Bytes("7"), 20), 203,
         [](const pxd_unpacked_t& r) {
             ASSERT_NE(r.region, nullptr);
             EXPECT_STREQ(r.region, "");
             EXPECT_STREQ(r.instance, "7");
         }},
        {"address count beyond the packet",
         Wire(205, U16(1) + Bytes("r") + U64(1) + U64(2) + Bytes("i") + Bytes("c") + U64(3) + U16(60000), 20), -1,
         nullptr},
        {"one address", Wire(205, U16(1) + Bytes("r") + U64(1) + U64(2) + Bytes("i") + Bytes("c") + U64(3) + U16(1) +
                                      Bytes(address) + U32(443) + U8(0),
                              20),
         205,
         [&](const pxd_unpacked_t& r) {
             ASSERT_EQ(r.address_count, 1);
             EXPECT_EQ(r.addresses[0].ip_length, 4);
             EXPECT_EQ(std::string((const char*)r.addresses[0].ip_address, 4), address);
             EXPECT_EQ(r.addresses[0].port, 443u);
             EXPECT_EQ(r.request_id, 3u);
         }},
        {"packet size 8193", Wire(201, U16(1) + U64(1) + Bytes("") + Bytes(std::string(8193 - 66, 'b')) +
                                           Bytes(""),
                                       20),
         -1, nullptr},
        {"29 bytes", Wire(212, "", 0).substr(0, 29), -1, nullptr},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacketPtr raw = Raw(c.bytes);
        RecordPtr r(pxd_unpack(raw.get(), nullptr, 0));
        if (c.type < 0) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, (uint32_t)c.type);
        EXPECT_EQ(r->owned, 1);
        if (c.check) {
            c.check(*r);
        }
    }
}

TEST_F(PxdCodec, SequenceAndTagAreChecked)
{
    PacketPtr seven = Raw(Wire(212, "", 0, 99, 0, 7));
    PacketPtr eight = Raw(Wire(212, "", 0, 99, 0, 8));
    uint64_t expected = 7;
    EXPECT_EQ(RecordPtr(pxd_unpack(eight.get(), &expected, 99)), nullptr);
    EXPECT_EQ(expected, 7u);
    EXPECT_NE(RecordPtr(pxd_unpack(seven.get(), &expected, 99)), nullptr);
    EXPECT_EQ(expected, 8u);
    EXPECT_EQ(RecordPtr(pxd_unpack(seven.get(), nullptr, 98)), nullptr);
}

// Every type the codec builds, packed, signed and read back.
TEST_F(PxdCodec, BuiltPacketsRoundTrip)
{
    const uint8_t ip[4] = {192, 168, 1, 20};
    const std::string challenge(16, 'z');
    pxd_address_t list[2] = {{ip, 4, 17000, 0}, {ip, 4, 17001, 0}};
    KeyPtr key(pxd_create_key("a session key of 24 bytes", 24));
    struct Case {
        uint32_t type;
        std::function<void(pxd_unpacked_t&)> fill;
        std::function<void(const pxd_unpacked_t&)> check;
    };
    const Case cases[] = {
        {201,
         [&](pxd_unpacked_t& r) {
             r.connection_id = 5;
             r.challenge = (const uint8_t*)challenge.data();
             r.challenge_length = 16;
             r.blob = ip;
             r.blob_length = 4;
             r.cluster = (char*)"pxd-c1";
         },
         [&](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.version, 1);
             EXPECT_EQ(r.connection_id, 5u);
             EXPECT_EQ(std::string((const char*)r.challenge, 16), challenge);
             EXPECT_EQ(r.blob_length, 4);
             EXPECT_STREQ(r.cluster, "pxd-c1");
         }},
        {202,
         [&](pxd_unpacked_t& r) {
             r.version = 9;
             r.region = (char*)"eu";
             r.user_id = 1;
             r.device_id = 2;
             r.instance = (char*)"3";
             r.address_count = 2;
             r.addresses = list;
         },
         [&](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.version, 9);
             EXPECT_STREQ(r.region, "eu");
             EXPECT_STREQ(r.extra_text, "");
             ASSERT_EQ(r.address_count, 2);
             EXPECT_EQ(r.addresses[1].port, 17001u);
         }},
        {206,
         [&](pxd_unpacked_t& r) {
             r.user_id = 10;
             r.device_id = 11;
             r.instance = (char*)"12";
             r.request_id = 13;
         },
         [&](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.device_id, 11u);
             EXPECT_STREQ(r.instance, "12");
             EXPECT_EQ(r.request_id, 13u);
         }},
        {211,
         [&](pxd_unpacked_t& r) {
             r.connection_id = 8;
             r.challenge = (const uint8_t*)challenge.data();
             r.challenge_length = 16;
             r.cluster = (char*)"pxd_invalid_cluster";
             r.server_time = 1700000000123ull;
             r.address = ip;
             r.address_length = 4;
             r.port = 5555;
         },
         [&](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.server_time, 1700000000123ull);
             EXPECT_EQ(r.port, 5555u);
             EXPECT_EQ(memcmp(r.address, ip, 4), 0);
         }},
        {213, [&](pxd_unpacked_t& r) { r.result = 5; }, [](const pxd_unpacked_t& r) { EXPECT_EQ(r.result, 5u); }},
        {226,
         [](pxd_unpacked_t& r) {
             for (int i = 0; i < 11; i++) {
                 r.config.values[i] = (uint32_t)i + 1;
             }
             r.config.extra_value = 42;
         },
         [](const pxd_unpacked_t& r) {
             EXPECT_EQ(r.config.values[7], 8u);
             EXPECT_EQ(r.config.extra_value, 42u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        pxd_unpacked_t in{};
        in.type = c.type;
        in.tag = 1234;
        in.op_id = 55;
        in.sequence = 2;
        c.fill(in);
        pxd_error_t error{};
        PacketPtr packet(pxd_pack(&in, 17, &error));
        ASSERT_NE(packet, nullptr) << error.message;
        EXPECT_EQ(packet->opaque, 17);
        EXPECT_EQ(packet->type, (int)c.type);
        pxd_sign_packet(key.get(), packet.get());
        EXPECT_TRUE(pxd_verify_packet(key.get(), packet.get()));
        uint64_t sequence = 2;
        RecordPtr out(pxd_unpack(packet.get(), &sequence, 1234));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->op_id, 55u);
        c.check(*out);
    }
}

TEST_F(PxdCodec, PacketSizeBoundsBothDirections)
{
    // 30 header + 2 version + 8 id + 2 + 0 challenge + 2 + blob + 2 cluster + 20 signature.
    std::string blob(8192 - 66, 'b');
    pxd_unpacked_t in{};
    in.type = Send_pxd_login;
    in.blob = (const uint8_t*)blob.data();
    in.blob_length = (int)blob.size();
    pxd_error_t error{};
    PacketPtr exact(pxd_pack(&in, 0, &error));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->length, 8192);
    EXPECT_NE(RecordPtr(pxd_unpack(exact.get(), nullptr, 0)), nullptr);

    in.blob_length++;
    EXPECT_EQ(pxd_pack(&in, 0, &error), nullptr);
    EXPECT_EQ(error.error, -9007);
    EXPECT_STREQ(error.message, "The packet is too large.");

    in.type = Send_ping;
    EXPECT_EQ(pxd_pack(&in, 0, &error), nullptr);
    EXPECT_STREQ(error.message, "The packet type is invalid");
}

TEST_F(PxdCodec, SignedPacketKnownAnswer)
{
    pxd_unpacked_t in{};
    in.type = Send_pxd_response;
    in.tag = 0x0102030405060708ull;
    in.op_id = 42;
    in.sequence = 3;
    in.result = 5;
    PacketPtr packet(pxd_pack(&in, 0, nullptr));
    ASSERT_NE(packet, nullptr);
    KeyPtr key(pxd_create_key("0123456789abcdefghij", 20));
    pxd_sign_packet(key.get(), packet.get());
    const std::string expected =
        FromHex("ffc3003c00d10102030405060708000000000000002a000000000000000300010000000000000005"
                "9d6d79870478bfc0ca394fcbfbc3b53693f22e64");
    EXPECT_EQ(std::string((const char*)packet->buffer, (size_t)packet->length), expected);
    EXPECT_TRUE(pxd_verify_packet(key.get(), packet.get()));
    packet->buffer[35] ^= 1;
    EXPECT_FALSE(pxd_verify_packet(key.get(), packet.get()));
    // Unsigned types pass whatever their bytes.
    PacketPtr challenge = Raw(Wire(Send_ccd_challenge, "", 0));
    EXPECT_TRUE(pxd_verify_packet(key.get(), challenge.get()));
}

TEST_F(PxdCodec, EncryptedFields)
{
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
    KeyPtr k(pxd_create_key(key.data(), 16));
    // Computed with the openssl command (AES-128-CBC, no padding).
    const std::string known =
        FromHex("0f0e0d0c0b0a09080706050403020100") + FromHex("ccc8c17e41209b60e7a0ad8714b9aeb8");
    auto decrypt = [&](const std::string& content, std::string* text) {
        uint8_t* out = nullptr;
        int n = 0;
        int ok = pxd_decrypt(k.get(), (const uint8_t*)content.data(), (int)content.size(), &out, &n);
        if (ok) {
            *text = std::string((const char*)out, (size_t)n);
        }
        free(out);
        return ok;
    };
    // A 32-byte field whose plaintext claims a length: 14 fits, 15 does not.
    auto field = [&](uint16_t claimed) {
        std::string plain = U16(claimed) + std::string(14, 'm');
        std::string iv(16, 'i');
        std::string cipher(16, '\0');
        aes_SwEncrypt((const uint8_t*)key.data(), (const uint8_t*)iv.data(), (const uint8_t*)plain.data(), 16,
                      (uint8_t*)cipher.data());
        return iv + cipher;
    };
    std::string text;
    EXPECT_TRUE(decrypt(known, &text));
    EXPECT_EQ(text, "hello, world!!");
    EXPECT_TRUE(decrypt(field(14), &text));
    EXPECT_EQ(text, std::string(14, 'm'));
    EXPECT_FALSE(decrypt(field(15), &text));
    EXPECT_FALSE(decrypt(field(0), &text));
    EXPECT_FALSE(decrypt(std::string(16, 'x'), &text));
    EXPECT_FALSE(decrypt(std::string(40, 'x'), &text));
}

TEST_F(PxdCodec, LoginBlobs)
{
    using pxd_stand_in::BlobContents;
    const std::string blobKey = "accepting device blob key";
    KeyPtr key(pxd_create_key(blobKey.data(), (int)blobKey.size()));
    BlobContents contents;
    contents.clientUserId = 1;
    contents.clientDeviceId = 2;
    contents.serverUserId = 1;
    contents.serverDeviceId = 3;
    contents.sessionKey = std::string(20, 's');
    contents.clientInstance = "12";
    contents.serverInstance = "13";
    auto open = [&](const std::string& blob, pxd_error_t* error) {
        return BlobPtr(pxd_unpack_blob(blob.data(), (int)blob.size(), key.get(), error));
    };
    pxd_error_t error{};
    BlobPtr blob = open(pxd_stand_in::MintBlob(contents, blobKey), &error);
    ASSERT_NE(blob, nullptr) << error.message;
    EXPECT_EQ(blob->server_device_id, 3u);
    EXPECT_EQ(std::string((const char*)blob->key, (size_t)blob->key_length), contents.sessionKey);
    EXPECT_EQ(std::string((const char*)blob->ticket, (size_t)blob->ticket_length), "ticket");
    EXPECT_STREQ(blob->server_instance, "13");

    const std::string body = pxd_stand_in::BlobBody(contents, blobKey);
    BlobContents seven = contents;
    seven.further = {"one", "two"};
    struct Case {
        const char* name;
        std::string bytes;
        int error;
        const char* message;
    };
    std::string countFour = body;
    countFour[44] = 0;
    countFour[45] = 4;
    const Case cases[] = {
        {"22 bytes", std::string(22, 'x'), -9007, "The ccd blob is too small."},
        {"23 bytes", std::string(23, 'x'), -9007, "The ccd blob signature is invalid."},
        {"23 bytes, signed", pxd_stand_in::SignBlob("x", blobKey), -9099, "The ccd blob parsing failed."},
        {"another key", pxd_stand_in::MintBlob(contents, "someone else's key"), -9007,
         "The ccd blob signature is invalid."},
        {"field count 4", pxd_stand_in::SignBlob(countFour, blobKey), -9099, "The ccd blob parsing failed."},
        {"field count 7", pxd_stand_in::MintBlob(seven, blobKey), 0, nullptr},
        {"trailing bytes", pxd_stand_in::SignBlob(body, blobKey) + "x", -9007, "The ccd blob signature is invalid."},
        {"trailing bytes, signed", pxd_stand_in::SignBlob(body + "x", blobKey), -9099,
         "The ccd blob parsing failed."},
        {"empty session key", pxd_stand_in::SignBlob(body.substr(0, 46) + U16(0) + body.substr(46), blobKey), -9099,
         "The ccd blob parsing failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pxd_error_t e{};
        BlobPtr b = open(c.bytes, &e);
        EXPECT_EQ(e.error, c.error);
        EXPECT_EQ(b == nullptr, c.error != 0);
        if (c.message != nullptr) {
            EXPECT_STREQ(e.message, c.message);
        }
    }
}

TEST_F(PxdCodec, WakeUpMessages)
{
    const std::string address = FromHex("c0a80105");
    const std::string request = U16(1) + U64(4) + U64(5) + Bytes("6") + U64(77) + Bytes("pxd.example") + Bytes("8") +
                                U16(1) + Bytes(address) + U32(16956) + U8(0);
    pxd_error_t error{};
    std::string copy = request;
    RecordPtr r(pxd_unpack_ans(copy.data(), (int)copy.size(), &error));
    ASSERT_NE(r, nullptr);
    copy.assign(copy.size(), '\0'); // the record holds its own bytes
    EXPECT_EQ(r->user_id, 4u);
    EXPECT_EQ(r->device_id, 5u);
    EXPECT_STREQ(r->instance, "6");
    EXPECT_EQ(r->request_id, 77u);
    EXPECT_STREQ(r->cluster, "pxd.example");
    EXPECT_STREQ(r->target_instance, "8");
    ASSERT_EQ(r->address_count, 1);
    EXPECT_EQ(std::string((const char*)r->addresses[0].ip_address, 4), address);
    EXPECT_EQ(r->addresses[0].port, 16956u);

    const std::string text = U16(2) + Bytes("hello");
    RecordPtr t(pxd_unpack_ans(text.data(), (int)text.size(), &error));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->text, "hello");

    for (const std::string& bad : {request + "x", request.substr(0, request.size() - 1), text + "x",
                                   U16(3) + Bytes("x"), std::string("\x00", 1), std::string()}) {
        EXPECT_EQ(RecordPtr(pxd_unpack_ans(bad.data(), (int)bad.size(), &error)), nullptr);
        EXPECT_EQ(error.error, -9007);
        EXPECT_STREQ(error.message, "The ANS message buffer was corrupt");
    }
}

TEST_F(PxdCodec, ConfigurationValuesAreClamped)
{
    pxd_config_t config{};
    config.values[PXD_PARAM_PACKET_SIZE] = 1;
    config.values[PXD_PARAM_IDLE_LIMIT] = 0x80000000u; // negative as a signed value: unchanged
    config.values[PXD_PARAM_MAX_CONNECT_DELAY] = 100000;
    config.values[PXD_PARAM_THREAD_RETRIES] = 5000;
    config.values[PXD_PARAM_REJECT_LIMIT] = 7;
    pxd_apply_config(&config);
    EXPECT_EQ(pxd_get_param(PXD_PARAM_PACKET_SIZE), 1024);
    EXPECT_EQ(pxd_get_param(PXD_PARAM_IDLE_LIMIT), 20);
    EXPECT_EQ(pxd_get_param(PXD_PARAM_MAX_CONNECT_DELAY), 3600);
    EXPECT_EQ(pxd_get_param(PXD_PARAM_THREAD_RETRIES), 1000);
    EXPECT_EQ(pxd_get_param(PXD_PARAM_REJECT_LIMIT), 7);
    EXPECT_EQ(pxd_get_param(PXD_PARAM_PROXY_WAIT), 10); // 0: unchanged
    config = {};
    config.values[PXD_PARAM_PACKET_SIZE] = 0x7FFFFFFFu;
    pxd_apply_config(&config);
    EXPECT_EQ(pxd_get_param(PXD_PARAM_PACKET_SIZE), 65535);
}

TEST(PxdUtil, TextAndGenerator)
{
    char buffer[PXD_STAMP_SIZE];
    EXPECT_STREQ(pxd_utc_stamp_at(0, buffer, sizeof(buffer)), "1970/01/01 00:00:00.000 UTC");
    char small[8];
    EXPECT_STREQ(pxd_utc_stamp_at(0, small, sizeof(small)), "1970/01");
    const uint8_t a[4] = {10, 0, 0, 255};
    uint32_t stored;
    memcpy(&stored, a, 4);
    EXPECT_STREQ(pxd_ipv4_text(stored, buffer, sizeof(buffer)), "10.0.0.255");
    EXPECT_STREQ(pxd_ipv4_text(0, buffer, sizeof(buffer)), "0.0.0.0");

    // Computed from the generator's definition apart from this code.
    pxd_random_t g;
    pxd_random_seed(&g, 5489);
    const uint32_t first[] = {2165023823u, 3380275905u, 3690231444u, 1586825411u, 117390637u};
    for (uint32_t v : first) {
        EXPECT_EQ(pxd_random_next(&g), v);
    }
    for (int i = 0; i < 995; i++) { // past a renewal of the words
        pxd_random_next(&g);
    }
    EXPECT_EQ(pxd_random_next(&g), 62567721u);
    EXPECT_EQ(pxd_random_below(&g, 0), 0u);
    EXPECT_EQ(pxd_random_below(&g, 1), 0u);
    EXPECT_LT(pxd_random_below(&g, 10), 10u);
}

} // namespace
