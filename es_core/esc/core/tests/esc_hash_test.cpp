// Known-answer vectors for the hashes, streamed in every split of a block.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "esc_hash.h"

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

std::vector<uint8_t> BytesOf(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Repeat(char c, size_t n)
{
    return std::vector<uint8_t>(n, static_cast<uint8_t>(c));
}

// One hash behind the reset / input / result triple.
struct Algo {
    const char* name;
    size_t digestSize;
    std::string (*run)(const std::vector<uint8_t>& msg, size_t split);
};

template <typename Ctx, int (*Reset)(Ctx*), int (*Input)(Ctx*, const uint8_t*, size_t), int (*Result)(Ctx*, uint8_t*),
          size_t N>
std::string Run(const std::vector<uint8_t>& msg, size_t split)
{
    Ctx ctx;
    EXPECT_EQ(0, Reset(&ctx));
    const uint8_t* p = msg.data();
    static const uint8_t empty = 0;
    if (msg.empty()) {
        p = &empty;
    }
    // The message in pieces of `split` bytes (all at once for split 0).
    size_t pos = 0;
    do {
        const size_t piece = split == 0 ? msg.size() : std::min(split, msg.size() - pos);
        EXPECT_EQ(0, Input(&ctx, p + pos, piece));
        pos += piece;
    } while (pos < msg.size());
    uint8_t out[N];
    EXPECT_EQ(0, Result(&ctx, out));
    return Hex(out, N);
}

const Algo kSha1{"SHA-1", 20, Run<CSL_ShaContext, CSL_ResetSha, CSL_InputSha, CSL_ResultSha, 20>};
const Algo kSha256{"SHA-256", 32, Run<CSL_Sha256Context, CSL_ResetSha256, CSL_InputSha256, CSL_ResultSha256, 32>};
const Algo kMd5{"MD5", 16, Run<MD5Context, MD5Reset, MD5Input, MD5Result, 16>};

struct Vector {
    const Algo* algo;
    std::vector<uint8_t> message;
    const char* digest;
};

std::vector<Vector> KnownAnswers()
{
    const auto abc = BytesOf("abc");
    const auto two = BytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    const auto million = Repeat('a', 1000000);
    return {
        // FIPS 180 examples.
        {&kSha1, BytesOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {&kSha1, abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {&kSha1, two, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {&kSha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {&kSha256, BytesOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {&kSha256, abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {&kSha256, two, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {&kSha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // RFC 1321 test suite.
        {&kMd5, BytesOf(""), "d41d8cd98f00b204e9800998ecf8427e"},
        {&kMd5, BytesOf("a"), "0cc175b9c0f1b6a831c399e269772661"},
        {&kMd5, abc, "900150983cd24fb0d6963f7d28e17f72"},
        {&kMd5, BytesOf("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
        {&kMd5, BytesOf("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
        {&kMd5, BytesOf("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {&kMd5, BytesOf("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
}

TEST(EscHash, KnownAnswers)
{
    for (const Vector& v : KnownAnswers()) {
        SCOPED_TRACE(std::string(v.algo->name) + " of " + std::to_string(v.message.size()) + " bytes");
        EXPECT_EQ(v.digest, v.algo->run(v.message, 0));
    }
}

TEST(EscHash, StreamedInputSplitAtEveryPositionOfABlock)
{
    // 200 bytes cross three block boundaries; every piece size from 1 to 65
    // must give the digest of one input.
    std::vector<uint8_t> msg(200);
    for (size_t i = 0; i < msg.size(); i++) {
        msg[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    for (const Algo* algo : {&kSha1, &kSha256, &kMd5}) {
        const std::string whole = algo->run(msg, 0);
        for (size_t split = 1; split <= 65; split++) {
            SCOPED_TRACE(std::string(algo->name) + " split " + std::to_string(split));
            EXPECT_EQ(whole, algo->run(msg, split));
        }
    }
}

TEST(EscHash, PaddingBoundaryLengthsMatchLibcrypto)
{
    // 55 bytes fit one final block, 56 need two; 63, 64 and 65 straddle a block.
    for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> msg(n, 0x5A);
        uint8_t ref[32];
        SHA1(msg.data(), n, ref);
        EXPECT_EQ(Hex(ref, 20), kSha1.run(msg, 0));
        SHA256(msg.data(), n, ref);
        EXPECT_EQ(Hex(ref, 32), kSha256.run(msg, 0));
        MD5(msg.data(), n, ref);
        EXPECT_EQ(Hex(ref, 16), kMd5.run(msg, 0));
    }
}

TEST(EscHash, Rfc2202HmacSha1WithTwentyByteKeys)
{
    struct Case {
        std::vector<uint8_t> key;
        std::vector<uint8_t> data;
        const char* mac;
    };
    const Case cases[] = {
        {Repeat(0x0b, 20), BytesOf("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Repeat(static_cast<char>(0xaa), 20), Repeat(static_cast<char>(0xdd), 50),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Repeat(0x0c, 20), BytesOf("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        for (size_t split : {size_t{0}, size_t{1}, size_t{7}}) {
            CSL_HmacContext ctx;
            ASSERT_EQ(0, CSL_ResetHmac(&ctx, c.key.data()));
            size_t pos = 0;
            while (pos < c.data.size()) {
                const size_t piece = split == 0 ? c.data.size() : std::min(split, c.data.size() - pos);
                ASSERT_EQ(0, CSL_InputHmac(&ctx, c.data.data() + pos, piece));
                pos += piece;
            }
            uint8_t mac[20];
            ASSERT_EQ(0, CSL_ResultHmac(&ctx, mac));
            EXPECT_EQ(c.mac, Hex(mac, 20));
        }
    }
    // And against libcrypto's own HMAC on a message of several blocks.
    const auto key = Repeat(0x42, 20);
    const auto msg = Repeat(0x17, 300);
    uint8_t ref[20];
    unsigned refLen = 0;
    HMAC(EVP_sha1(), key.data(), 20, msg.data(), msg.size(), ref, &refLen);
    CSL_HmacContext ctx;
    uint8_t mac[20];
    CSL_ResetHmac(&ctx, key.data());
    CSL_InputHmac(&ctx, msg.data(), msg.size());
    CSL_ResultHmac(&ctx, mac);
    EXPECT_EQ(Hex(ref, 20), Hex(mac, 20));
}

TEST(EscHash, NullArgumentsGiveTheFamilyCode)
{
    CSL_ShaContext sha;
    CSL_Sha256Context sha256;
    MD5Context md5;
    uint8_t out[32];
    const uint8_t byte = 'a';
    EXPECT_EQ(CSL_SHA_ERROR, CSL_ResetSha(nullptr));
    EXPECT_EQ(CSL_SHA_ERROR, CSL_InputSha(nullptr, &byte, 1));
    EXPECT_EQ(CSL_SHA_ERROR, CSL_ResultSha(nullptr, out));
    EXPECT_EQ(CSL_SHA256_ERROR, CSL_ResetSha256(nullptr));
    EXPECT_EQ(CSL_SHA256_ERROR, CSL_InputSha256(nullptr, &byte, 1));
    EXPECT_EQ(CSL_SHA256_ERROR, MD5Reset(nullptr));
    EXPECT_EQ(CSL_SHA256_ERROR, MD5Input(nullptr, &byte, 1));

    // A null byte pointer leaves the context as it was.
    ASSERT_EQ(0, CSL_ResetSha(&sha));
    ASSERT_EQ(0, CSL_InputSha(&sha, reinterpret_cast<const uint8_t*>("ab"), 2));
    EXPECT_EQ(CSL_SHA_ERROR, CSL_InputSha(&sha, nullptr, 5));
    ASSERT_EQ(0, CSL_InputSha(&sha, reinterpret_cast<const uint8_t*>("c"), 1));
    ASSERT_EQ(0, CSL_ResultSha(&sha, out));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Hex(out, 20));
    EXPECT_EQ(CSL_SHA_ERROR, CSL_ResultSha(&sha, nullptr));

    // Length 0 with a valid pointer changes nothing.
    ASSERT_EQ(0, CSL_ResetSha256(&sha256));
    EXPECT_EQ(0, CSL_InputSha256(&sha256, &byte, 0));
    EXPECT_EQ(CSL_SHA256_ERROR, CSL_InputSha256(&sha256, nullptr, 1));
    ASSERT_EQ(0, CSL_ResultSha256(&sha256, out));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Hex(out, 32));
    ASSERT_EQ(0, MD5Reset(&md5));
    EXPECT_EQ(CSL_SHA256_ERROR, MD5Result(&md5, nullptr));
}

TEST(EscHash, Sha1RefusesTheByteThatWouldOverflowTheBitLength)
{
    CSL_ShaContext sha;
    ASSERT_EQ(0, CSL_ResetSha(&sha));
    // 255 bits left before the 64-bit length carries out: 31 bytes fit.
    sha.ctx.Nh = 0xFFFFFFFFu;
    sha.ctx.Nl = 0xFFFFFF00u;
    const std::vector<uint8_t> msg(40, 1);
    EXPECT_EQ(CSL_SHA_ERROR, CSL_InputSha(&sha, msg.data(), msg.size()));
    EXPECT_EQ(0xFFFFFFF8u, sha.ctx.Nl);
    EXPECT_EQ(0xFFFFFFFFu, sha.ctx.Nh);
}

} // namespace
