// Signature checks (RSASSA-PKCS1-v1_5, ECDSA on sect233r1) and the number and
// curve operations under them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "esc_bignum.h"
#include "esc_testgen.h"

namespace {

using esctest::Bytes;

// Big-endian and padded to four bytes: 65537 becomes 00 01 00 01 and 3 becomes 00 00 00 03.
Bytes ExponentBytes(uint32_t e)
{
    return {static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8),
            static_cast<uint8_t>(e)};
}

// No signature length is passed on, so sig must hold as many bytes as the modulus. The exponent
// goes in as four bytes, leading zeros included.
int VerifyRsa(const esctest::RsaKey& key, const Bytes& digest, const Bytes& sig)
{
    const Bytes e = ExponentBytes(key.exponent);
    return Rsa_VerifyPkcs1(digest.data(), static_cast<int>(digest.size()), key.modulus.data(), sig.data(), e.data(), 4,
                           static_cast<int>(key.modulus.size()));
}

// Raw private-key operation on an encoded message, to make signatures over
// deliberately wrong paddings.
Bytes RawSign(const esctest::RsaKey& key, const Bytes& em)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.key.get(), nullptr);
    EVP_PKEY_sign_init(ctx);
    // Without padding, OpenSSL takes em as the number itself, so it must be exactly as long as the
    // modulus and smaller in value. The blocks built below start with 00, which keeps them
    // smaller.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    size_t len = key.modulus.size();
    Bytes sig(len);
    EXPECT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &len, em.data(), em.size()));
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

TEST(EscRsa, Pkcs1GoodFlippedAndWrongKey)
{
    const auto& pki = esctest::Pki::Get();
    const Bytes msg = {'c', 'e', 'r', 't'};
    for (const Bytes& digest : {esctest::Sha1(msg), esctest::Sha256(msg)}) {
        SCOPED_TRACE(digest.size());
        const Bytes sig = esctest::SignRsa(pki.root2048, digest);
        EXPECT_EQ(ESC_SIG_VALID, VerifyRsa(pki.root2048, digest, sig));
        // For a 256-byte signature these are bits 0, 1000 and 2047, found in bytes 0, 125 and 255.
        for (size_t bit : {size_t{0}, size_t{1000}, sig.size() * 8 - 1}) {
            Bytes bad = sig;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_EQ(ESC_SIG_INVALID, VerifyRsa(pki.root2048, digest, bad)) << "signature bit " << bit;
        }
        Bytes badDigest = digest;
        badDigest.back() ^= 1;
        EXPECT_EQ(ESC_SIG_INVALID, VerifyRsa(pki.root2048, badDigest, sig));
        EXPECT_EQ(ESC_SIG_INVALID, VerifyRsa(pki.ca, digest, sig));
    }
    // Neither digest above is 28 bytes long. The answer must be invalid, although sig is a good
    // signature over the SHA-256 digest.
    const Bytes digest28(28, 1);
    const Bytes sig = esctest::SignRsa(pki.root2048, esctest::Sha256(msg));
    EXPECT_EQ(ESC_SIG_INVALID, VerifyRsa(pki.root2048, digest28, sig));
}

TEST(EscRsa, SmallAndCommonExponents)
{
    const esctest::RsaKey three = esctest::MakeRsaKey(2048, 3);
    const Bytes digest = esctest::Sha256({1, 2, 3});
    EXPECT_EQ(ESC_SIG_VALID, VerifyRsa(three, digest, esctest::SignRsa(three, digest)));
    // A one-byte exponent passed without its leading zero bytes works too.
    const Bytes sig = esctest::SignRsa(three, digest);
    const uint8_t e = 3;
    EXPECT_EQ(ESC_SIG_VALID, Rsa_VerifyPkcs1(digest.data(), 32, three.modulus.data(), sig.data(), &e, 1, 256));
    const auto& pki = esctest::Pki::Get();
    EXPECT_EQ(65537u, pki.root2048.exponent);
    const uint8_t e3[] = {0x01, 0x00, 0x01};
    const Bytes sig2 = esctest::SignRsa(pki.root2048, digest);
    EXPECT_EQ(ESC_SIG_VALID, Rsa_VerifyPkcs1(digest.data(), 32, pki.root2048.modulus.data(), sig2.data(), e3, 3, 256));
}

TEST(EscRsa, WrongPaddingOrPrefixIsInvalidAndPublicOpRecoversIt)
{
    const auto& pki = esctest::Pki::Get();
    const Bytes digest = esctest::Sha256({9, 9});
    // The correct encoding: 00 01 FF.. 00 DigestInfo(SHA-256) digest.
    static const uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes em(256, 0xFF);
    em[0] = 0x00;
    em[1] = 0x01;
    // 256 - 32 - 19 - 1 = 204: FF fills bytes 2 to 203, the separator is byte 204, the prefix
    // takes 205 to 223 and the digest 224 to 255.
    const size_t sep = 256 - 32 - sizeof(prefix) - 1;
    em[sep] = 0x00;
    std::copy(std::begin(prefix), std::end(prefix), em.begin() + static_cast<long>(sep) + 1);
    std::copy(digest.begin(), digest.end(), em.end() - 32);
    // Shows that the hand-built block is accepted, so each refusal below comes down to the one bit
    // changed.
    EXPECT_EQ(ESC_SIG_VALID, VerifyRsa(pki.root2048, digest, RawSign(pki.root2048, em)));

    struct Spoil {
        const char* what;
        size_t at;
    };
    // Byte 10 lies in the FF run, sep + 5 is the fifth prefix byte, and byte 1 turns from 01 to
    // 00. Byte 0 stays 00, so RawSign can still take each block.
    for (const Spoil& s : {Spoil{"padding byte", 10}, Spoil{"prefix byte", sep + 5}, Spoil{"block type", 1}}) {
        Bytes bad = em;
        bad[s.at] ^= 0x01;
        const Bytes sig = RawSign(pki.root2048, bad);
        EXPECT_EQ(ESC_SIG_INVALID, VerifyRsa(pki.root2048, digest, sig)) << s.what;
        Bytes recovered(256);
        const Bytes e = ExponentBytes(pki.root2048.exponent);
        // The public operation undoes RawSign. Getting the spoiled block back shows that the
        // arithmetic was right and the refusal came from checking the encoding.
        ASSERT_EQ(0, Rsa_PublicOp(pki.root2048.modulus.data(), 256, e.data(), 4, sig.data(), recovered.data()));
        EXPECT_EQ(bad, recovered) << s.what;
    }
}

TEST(EscEcdsa, GoodFlippedWrongKeyAndOutOfRange)
{
    const auto& pki = esctest::Pki::Get();
    const Bytes msg = {'d', 'e', 'v'};
    for (const Bytes& digest : {esctest::Sha1(msg), esctest::Sha256(msg)}) {
        SCOPED_TRACE(digest.size());
        const Bytes sig = esctest::SignEcc(pki.device, digest);
        const int len = static_cast<int>(digest.size());
        EXPECT_EQ(ESC_SIG_VALID, Ec233_VerifySignature(digest.data(), len, pki.device.point.data(), sig.data()));
        // r fills bytes 0 to 29 and s bytes 30 to 59. Bits 0 and 200 fall in r (bytes 0 and 25),
        // bit 479 in the last byte of s.
        for (size_t bit : {size_t{0}, size_t{200}, size_t{479}}) {
            Bytes bad = sig;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_EQ(ESC_SIG_INVALID, Ec233_VerifySignature(digest.data(), len, pki.device.point.data(), bad.data()))
                << "signature bit " << bit;
        }
        EXPECT_EQ(ESC_SIG_INVALID, Ec233_VerifySignature(digest.data(), len, pki.ms.point.data(), sig.data()));
        // ECDSA needs r and s between 1 and the group order minus 1. Here r is zero; below, s is
        // 2^240 - 1, far above the 233-bit order.
        Bytes zeroR = sig;
        std::fill(zeroR.begin(), zeroR.begin() + 30, 0);
        EXPECT_EQ(ESC_SIG_INVALID, Ec233_VerifySignature(digest.data(), len, pki.device.point.data(), zeroR.data()));
        Bytes bigS = sig;
        std::fill(bigS.begin() + 30, bigS.end(), 0xFF);
        EXPECT_EQ(ESC_SIG_INVALID, Ec233_VerifySignature(digest.data(), len, pki.device.point.data(), bigS.data()));
    }
    // A key that is not a point of the curve never verifies.
    Bytes offCurve = pki.device.point;
    offCurve[59] ^= 1;
    const Bytes digest = esctest::Sha256(msg);
    const Bytes sig = esctest::SignEcc(pki.device, digest);
    EXPECT_EQ(ESC_SIG_INVALID, Ec233_VerifySignature(digest.data(), 32, offCurve.data(), sig.data()));
}

// 233 = 29 * 8 + 1, so the bits that count are bytes 0 to 28 and the top bit of byte 29.
TEST(EscEcdsa, OnlyTheLeftmost233BitsOfALongDigestCount)
{
    const auto& pki = esctest::Pki::Get();
    const Bytes digest = esctest::Sha256({4, 5, 6});
    const Bytes sig = esctest::SignEcc(pki.device, digest);
    Bytes tail = digest;
    tail[31] ^= 0xFF; // bits beyond the 233rd
    tail[30] ^= 0xFF;
    // 0x7F spares the top bit of byte 29, the last one that counts. The 0x80 flip below hits just
    // that bit.
    tail[29] ^= 0x7F;
    EXPECT_EQ(ESC_SIG_VALID, Ec233_VerifySignature(tail.data(), 32, pki.device.point.data(), sig.data()));
    Bytes head = digest;
    head[29] ^= 0x80; // the 233rd bit
    EXPECT_EQ(ESC_SIG_INVALID, Ec233_VerifySignature(head.data(), 32, pki.device.point.data(), sig.data()));

    // SHA-1 gives 160 bits, fewer than 233, so nothing is cut off and even the lowest bit of the
    // last byte matters.
    const Bytes sha1 = esctest::Sha1({4, 5, 6});
    const Bytes sig1 = esctest::SignEcc(pki.device, sha1);
    Bytes last = sha1;
    last[19] ^= 1;
    EXPECT_EQ(ESC_SIG_INVALID, Ec233_VerifySignature(last.data(), 20, pki.device.point.data(), sig1.data()));

    uint32_t scalar[EC233_WORDS];
    // Ec233 words run from most to least significant, so scalar[0] holds the top nine bits: digest
    // bytes 2B 80 give 0x56 | 1 = 0x57.
    Ec233_DigestToScalar(scalar, digest.data(), 32);
    // 233 bits: seven full words below nine bits in the top word.
    EXPECT_EQ(static_cast<uint32_t>((digest[0] << 1) | (digest[1] >> 7)), scalar[0]);
}

TEST(EscBigNum, WordArithmetic)
{
    // BigNum words run the other way, least significant first. r has four words because the
    // product of two two-word numbers fills them.
    const uint32_t a[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint32_t one[2] = {1, 0};
    uint32_t r[4];
    EXPECT_EQ(1u, BigNum_Add(r, a, one, 2));
    EXPECT_EQ(0u, r[0]);
    EXPECT_EQ(0u, r[1]);
    // 1 - (2^64 - 1) wraps to 2 modulo 2^64, and the returned 1 is the borrow.
    EXPECT_EQ(1u, BigNum_Sub(r, one, a, 2));
    EXPECT_EQ(2u, r[0]);
    EXPECT_EQ(0u, r[1]);
    BigNum_Mul(r, a, a, 2); // (2^64-1)^2 = 2^128 - 2^65 + 1
    EXPECT_EQ(1u, r[0]);
    EXPECT_EQ(0u, r[1]);
    EXPECT_EQ(0xFFFFFFFEu, r[2]);
    EXPECT_EQ(0xFFFFFFFFu, r[3]);
    EXPECT_EQ(1, BigNum_Cmp(a, one, 2));
    EXPECT_EQ(-1, BigNum_Cmp(one, a, 2));
    EXPECT_EQ(0, BigNum_Cmp(a, a, 2));
    EXPECT_EQ(1, BigNum_Digits(one, 2));

    const uint32_t n[2] = {1000003, 0};
    uint32_t q[2];
    ASSERT_EQ(0, BigNum_Mod(r, q, a, 2, n, 1));
    // 2^64 - 1 = 18446744073709551615 = 1000003 * 18446688734650... remainder computed below
    const unsigned __int128 big = (static_cast<unsigned __int128>(1) << 64) - 1;
    EXPECT_EQ(static_cast<uint32_t>(big % 1000003), r[0]);
    EXPECT_EQ(static_cast<uint64_t>(big / 1000003), (static_cast<uint64_t>(q[1]) << 32) | q[0]);
    const uint32_t zero[1] = {0};
    EXPECT_EQ(-1, BigNum_Mod(r, nullptr, a, 2, zero, 1));

    const uint32_t seven[1] = {7};
    const uint32_t m[1] = {1000003};
    // The inverse is 714288, since 714288 * 7 = 5000016 = 5 * 1000003 + 1.
    ASSERT_EQ(0, BigNum_ModInv(r, seven, m, 1));
    EXPECT_EQ(1u, static_cast<uint32_t>((static_cast<uint64_t>(r[0]) * 7) % 1000003));
    const uint32_t six[1] = {6};
    const uint32_t nine[1] = {9};
    EXPECT_EQ(-1, BigNum_ModInv(r, six, nine, 1));

    ASSERT_EQ(0, BigNum_ModExp(r, seven, 65537, m, 1));
    uint64_t expected = 1;
    // Repeated multiplication gives an independent reference. The value is reduced at each step,
    // so the product cannot overflow.
    for (int i = 0; i < 65537; i++)
        expected = expected * 7 % 1000003;
    EXPECT_EQ(expected, r[0]);

    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    uint32_t words[3];
    BigNum_Decode(words, 3, bytes, 5);
    EXPECT_EQ(0x02030405u, words[0]);
    EXPECT_EQ(0x01u, words[1]);
    EXPECT_EQ(0u, words[2]);
    uint8_t back[8];
    // Three words would take twelve bytes; the eight-byte output keeps the low eight, zeros in
    // front.
    BigNum_Encode(back, 8, words, 3);
    const uint8_t want[] = {0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(0, memcmp(want, back, 8));
}

TEST(EscCurve, PointOperationsAgree)
{
    ASSERT_EQ(0, Ec233_InitCurve());
    Ec233Domain d;
    ASSERT_EQ(0, Ec233_LoadDomain(&d));
    EXPECT_EQ(1u, d.a[7]);
    uint32_t k[EC233_WORDS] = {0, 0, 0, 0, 0, 0, 0, 1};
    Ec233Point p;
    ASSERT_EQ(0, Ec233_MulBaseComb(&p, k));
    // Points are compared as raw bytes, so the routines must agree on the representation too, not
    // just on the point.
    EXPECT_EQ(0, memcmp(&p, &d.base, sizeof(p)));

    Ec233Point twice;
    Ec233Point sum;
    ASSERT_EQ(0, Ec233_Double(&twice, &d.base));
    // Adding a point to itself is a special case: the usual slope divides by the sum of the x
    // coordinates, which is zero here.
    ASSERT_EQ(0, Ec233_Add(&sum, &d.base, &d.base));
    EXPECT_EQ(0, memcmp(&twice, &sum, sizeof(sum)));
    k[7] = 2;
    Ec233Point byComb;
    Ec233Point byNaf;
    ASSERT_EQ(0, Ec233_MulBaseComb(&byComb, k));
    ASSERT_EQ(0, Ec233_MulNaf(&byNaf, &d.base, k));
    EXPECT_EQ(0, memcmp(&twice, &byComb, sizeof(sum)));
    EXPECT_EQ(0, memcmp(&twice, &byNaf, sizeof(sum)));

    Ec233Point none;
    ASSERT_EQ(0, Ec233_Sub(&none, &d.base, &d.base));
    // Infinity is written as all zero bytes. (0, 0) does not satisfy the curve equation, whose
    // constant term is not zero, so it cannot be mistaken for a real point.
    const Ec233Point infinity = {};
    EXPECT_EQ(0, memcmp(&infinity, &none, sizeof(none)));
    Ec233Point same;
    ASSERT_EQ(0, Ec233_Add(&same, &infinity, &d.base));
    EXPECT_EQ(0, memcmp(&d.base, &same, sizeof(same)));
    // The order times G is the point at infinity.
    ASSERT_EQ(0, Ec233_MulBaseComb(&p, d.order));
    EXPECT_EQ(0, memcmp(&infinity, &p, sizeof(p)));

    uint32_t inv[EC233_WORDS];
    uint32_t prod[EC233_WORDS];
    ASSERT_EQ(0, Gf233_Inv(inv, d.base.x));
    Gf233_Mul(prod, inv, d.base.x);
    const uint32_t unit[EC233_WORDS] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(0, memcmp(unit, prod, sizeof(prod)));
    const uint32_t zero[EC233_WORDS] = {};
    EXPECT_EQ(-1, Gf233_Inv(inv, zero));
}

} // namespace
