// Key objects: the handle table and chunk pool, hashing steps, signature
// checks and certificate import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/esc_internal.h"
#include "esc_crypto.h"
#include "esc_testgen.h"

namespace {

using esctest::Bytes;

class EscCrypto : public ::testing::Test {
protected:
    void SetUp() override { esc_ResetForTest(); }
    void TearDown() override { esc_ResetForTest(); }
};

TEST_F(EscCrypto, ThirteenthRsa2048ObjectFindsNoChunksAndLeavesNothingBehind)
{
    std::vector<uint32_t> handles;
    for (int i = 0; i < 12; i++) {
        uint32_t h = 0;
        ASSERT_EQ(0, IosCrypto_CreateObject(&h, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048)) << i;
        EXPECT_EQ(static_cast<uint32_t>(IOSC_FIRST_FREE_HANDLE + i), h);
        handles.push_back(h);
    }
    uint32_t h = 0;
    EXPECT_EQ(IOSC_ERROR_MAX, IosCrypto_CreateObject(&h, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048));
    // No entry was left: the next object takes handle 24; the four chunks
    // left are still free (an ECC key needs two, a second one two more).
    uint32_t ecc = 0;
    ASSERT_EQ(0, IosCrypto_CreateObject(&ecc, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_ECC233));
    EXPECT_EQ(24u, ecc);
    ASSERT_EQ(0, IosCrypto_CreateObject(&ecc, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_ECC233));
    EXPECT_EQ(IOSC_ERROR_MAX, IosCrypto_CreateObject(&ecc, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_ECC233));
    // Deleting frees the whole chain for reuse.
    ASSERT_EQ(0, IosCrypto_DeleteObject(handles[3]));
    ASSERT_EQ(0, IosCrypto_CreateObject(&h, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048));
    EXPECT_EQ(handles[3], h);
}

TEST_F(EscCrypto, ReservedHandlesAndTheRootKeyHandle)
{
    const uint32_t word = 0xABCD;
    const Bytes aes(16, 1);
    EXPECT_EQ(0, IosCrypto_CreateFixedObject(11, IOSC_OBJ_TYPE_SECRET, IOSC_SUBTYPE_AES128, aes.data(), 16, nullptr));
    EXPECT_EQ(IOSC_ERROR_INVALID,
              IosCrypto_CreateFixedObject(12, IOSC_OBJ_TYPE_SECRET, IOSC_SUBTYPE_AES128, aes.data(), 16, nullptr));
    EXPECT_EQ(IOSC_ERROR_INVALID, IosCrypto_CreateFixedObject(3, 3, 7, nullptr, 0, nullptr));
    EXPECT_EQ(IOSC_ERROR_INVALID_SIZE,
              IosCrypto_CreateFixedObject(3, IOSC_OBJ_TYPE_SECRET, IOSC_SUBTYPE_AES128, aes.data(), 15, nullptr));
    EXPECT_EQ(IOSC_ERROR_EXISTS,
              IosCrypto_CreateFixedObject(11, IOSC_OBJ_TYPE_SECRET, IOSC_SUBTYPE_AES128, aes.data(), 16, nullptr));
    ASSERT_EQ(0, IosCrypto_CreateFixedObject(1, IOSC_OBJ_TYPE_DATA, IOSC_SUBTYPE_DATA5, nullptr, 0, &word));
    uint32_t value = 0;
    ASSERT_EQ(0, IosCrypto_GetData(1, &value));
    EXPECT_EQ(word, value);
    EXPECT_EQ(IOSC_ERROR_INVALID_OBJTYPE, IosCrypto_GetData(11, &value));
    EXPECT_EQ(IOSC_ERROR_INVALID, IosCrypto_GetData(2, &value));

    EXPECT_EQ(IOSC_ERROR_ACCESS, IosCrypto_DeleteObject(5));
    EXPECT_EQ(IOSC_ERROR_ACCESS, IosCrypto_DeleteObject(IOSC_ROOT_KEY_HANDLE));
    EXPECT_EQ(IOSC_ERROR_MAX, IosCrypto_DeleteObject(50));

    uint32_t type = 0;
    uint32_t subtype = 0;
    uint32_t size = 0;
    const Bytes modulus(512, 0xC3);
    IosCrypto_SetRootKey(modulus.data(), 512, 65537);
    ASSERT_EQ(0, IosCrypto_GetObjectType(IOSC_ROOT_KEY_HANDLE, &type, &subtype));
    EXPECT_EQ(static_cast<uint32_t>(IOSC_OBJ_TYPE_PUBLIC), type);
    EXPECT_EQ(static_cast<uint32_t>(IOSC_SUBTYPE_RSA4096), subtype);
    ASSERT_EQ(0, IosCrypto_GetObjectSize(IOSC_ROOT_KEY_HANDLE, &size));
    EXPECT_EQ(512u, size);
    EXPECT_EQ(IOSC_ERROR_ACCESS, IosCrypto_SetPublicKey(modulus.data(), modulus.data(), IOSC_ROOT_KEY_HANDLE));
    // A 2048-bit root key answers as what it is, so that its signatures are
    // checked over its own 256 bytes and not over what lies behind them.
    IosCrypto_SetRootKey(modulus.data(), 256, 65537);
    ASSERT_EQ(0, IosCrypto_GetObjectType(IOSC_ROOT_KEY_HANDLE, &type, &subtype));
    EXPECT_EQ(static_cast<uint32_t>(IOSC_SUBTYPE_RSA2048), subtype);
    ASSERT_EQ(0, IosCrypto_GetObjectSize(IOSC_ROOT_KEY_HANDLE, &size));
    EXPECT_EQ(256u, size);
    EXPECT_EQ(IOSC_ERROR_INVALID, IosCrypto_GetObjectType(40, &type, &subtype));

    uint32_t h = 0;
    ASSERT_EQ(0, IosCrypto_CreateObject(&h, IOSC_OBJ_TYPE_KEYPAIR, IOSC_SUBTYPE_ECC233));
    EXPECT_EQ(0, IosCrypto_SetProtection(h, 0));
    EXPECT_EQ(IOSC_ERROR_INVALID_OBJTYPE, IosCrypto_SetPublicKey(modulus.data(), nullptr, h));
    EXPECT_EQ(IOSC_ERROR_MAX, IosCrypto_CreateObject(&h, 5, 5));
}

TEST_F(EscCrypto, HashSteps)
{
    const Bytes data = {'a', 'b', 'c'};
    IosCryptoHashContext ctx;
    uint8_t digest[32];
    EXPECT_EQ(IOSC_ERROR_INVALID, IosCrypto_GenerateHash(&ctx, data.data(), 3, 512, digest));
    ASSERT_EQ(0, IosCrypto_GenerateHash(&ctx, data.data(), 1, IOSC_HASH_SHA256 | IOSC_HASH_FIRST, nullptr));
    ASSERT_EQ(0, IosCrypto_GenerateHash(&ctx, data.data() + 1, 2, IOSC_HASH_SHA256 | IOSC_HASH_FINAL, digest));
    EXPECT_EQ(esctest::Sha256(data), Bytes(digest, digest + 32));
    ASSERT_EQ(0, IosCrypto_GenerateHash(&ctx, data.data(), 1, IOSC_HASH_SHA1 | IOSC_HASH_FIRST, nullptr));
    ASSERT_EQ(0, IosCrypto_GenerateHash(&ctx, data.data() + 1, 1, IOSC_HASH_SHA1 | IOSC_HASH_MIDDLE, nullptr));
    ASSERT_EQ(0, IosCrypto_GenerateHash(&ctx, data.data() + 2, 1, IOSC_HASH_SHA1 | 7, nullptr));
    ASSERT_EQ(0, IosCrypto_GenerateHash(&ctx, nullptr, 0, IOSC_HASH_SHA1 | IOSC_HASH_FINAL, digest));
    EXPECT_EQ(esctest::Sha1(data), Bytes(digest, digest + 20));
}

TEST_F(EscCrypto, VerifySignatureWithKeyObjects)
{
    const auto& pki = esctest::Pki::Get();
    const Bytes digest = esctest::Sha256({'x'});
    const Bytes rsaSig = esctest::SignRsa(pki.ca, digest);
    const Bytes eccSig = esctest::SignEcc(pki.ms, digest);
    const Bytes digest21(21, 0);
    // The digest length is judged before the key.
    EXPECT_EQ(IOSC_ERROR_INVALID_SIZE, IosCrypto_VerifySignature(digest21.data(), 21, 77, rsaSig.data()));
    EXPECT_EQ(IOSC_ERROR_INVALID_OBJTYPE, IosCrypto_VerifySignature(digest.data(), 32, 77, rsaSig.data()));

    uint32_t rsa = 0;
    uint32_t ecc = 0;
    ASSERT_EQ(0, IosCrypto_CreateObject(&rsa, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048));
    ASSERT_EQ(0, IosCrypto_CreateObject(&ecc, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_ECC233));
    const uint8_t exponent[] = {0, 1, 0, 1};
    ASSERT_EQ(0, IosCrypto_SetPublicKey(pki.ca.modulus.data(), exponent, rsa));
    ASSERT_EQ(0, IosCrypto_SetPublicKey(pki.ms.point.data(), nullptr, ecc));
    EXPECT_EQ(0, IosCrypto_VerifySignature(digest.data(), 32, rsa, rsaSig.data()));
    EXPECT_EQ(0, IosCrypto_VerifySignature(digest.data(), 32, ecc, eccSig.data()));

    Bytes bad = rsaSig;
    bad[100] ^= 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(IOSC_ERROR_FAIL_CHECKVALUE, IosCrypto_VerifySignature(digest.data(), 32, rsa, bad.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(":1348\n"));
    EXPECT_NE(std::string::npos, out.find("digest: "));
    EXPECT_NE(std::string::npos, out.find("rsa public key: "));
    EXPECT_NE(std::string::npos, out.find("cert sig: "));
    EXPECT_NE(std::string::npos, out.find("exponent: 00 01 00 01 \n"));
    bad = eccSig;
    bad[5] ^= 4;
    EXPECT_EQ(IOSC_ERROR_FAIL_CHECKVALUE, IosCrypto_VerifySignature(digest.data(), 32, ecc, bad.data()));

    const uint32_t word = 1;
    ASSERT_EQ(0, IosCrypto_CreateFixedObject(1, IOSC_OBJ_TYPE_DATA, IOSC_SUBTYPE_DATA5, nullptr, 0, &word));
    EXPECT_EQ(IOSC_ERROR_INVALID_OBJTYPE, IosCrypto_VerifySignature(digest.data(), 32, 1, rsaSig.data()));
}

TEST_F(EscCrypto, ImportCertificate)
{
    const auto& pki = esctest::Pki::Get();
    // A 2048-bit root answers through the root key handle as such.
    IosCrypto_SetRootKey(pki.root2048.modulus.data(), 256, pki.root2048.exponent);
    const Bytes ca = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root", "CA00000001", {&pki.ca, nullptr},
                                       {&pki.root2048, nullptr});
    const Bytes ms = esctest::MakeCert(esctest::kSigRsa2048Sha1, "Root-CA00000001", "MS00000002", {nullptr, &pki.ms},
                                       {&pki.ca, nullptr});
    uint32_t caKey = 0;
    uint32_t rsaTarget = 0;
    uint32_t eccTarget = 0;
    ASSERT_EQ(0, IosCrypto_CreateObject(&caKey, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048));
    ASSERT_EQ(0, IosCrypto_CreateObject(&rsaTarget, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048));
    ASSERT_EQ(0, IosCrypto_CreateObject(&eccTarget, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_ECC233));
    ASSERT_EQ(0, IosCrypto_ImportCertificate(ca.data(), static_cast<uint32_t>(ca.size()), IOSC_ROOT_KEY_HANDLE, caKey));
    // An ECC key into an RSA target: refused after a good signature check.
    EXPECT_EQ(IOSC_ERROR_INVALID_OBJTYPE,
              IosCrypto_ImportCertificate(ms.data(), static_cast<uint32_t>(ms.size()), caKey, rsaTarget));
    ASSERT_EQ(0, IosCrypto_ImportCertificate(ms.data(), static_cast<uint32_t>(ms.size()), caKey, eccTarget));
    // The imported key verifies what the MS key signs.
    const Bytes digest = esctest::Sha256({'m'});
    EXPECT_EQ(0, IosCrypto_VerifySignature(digest.data(), 32, eccTarget, esctest::SignEcc(pki.ms, digest).data()));

    Bytes wrongType = ms;
    wrongType[3] = 0x09;
    EXPECT_EQ(IOSC_ERROR_INVALID_FORMAT,
              IosCrypto_ImportCertificate(wrongType.data(), static_cast<uint32_t>(ms.size()), caKey, eccTarget));
    Bytes wrongKeyType = ms;
    wrongKeyType[320 + 67] = 0;
    EXPECT_EQ(IOSC_ERROR_INVALID_FORMAT,
              IosCrypto_ImportCertificate(wrongKeyType.data(), static_cast<uint32_t>(ms.size()), caKey, eccTarget));
    Bytes forged = ms;
    forged[320 + 70] ^= 1; // a name byte under the signature
    EXPECT_EQ(IOSC_ERROR_FAIL_CHECKVALUE,
              IosCrypto_ImportCertificate(forged.data(), static_cast<uint32_t>(ms.size()), caKey, eccTarget));
    EXPECT_EQ(IOSC_ERROR_INVALID_SIZE,
              IosCrypto_ImportCertificate(ms.data(), static_cast<uint32_t>(ms.size() - 1), caKey, eccTarget));
    EXPECT_EQ(IOSC_ERROR_INVALID_OBJTYPE,
              IosCrypto_ImportCertificate(ms.data(), static_cast<uint32_t>(ms.size()), 90, eccTarget));
}

} // namespace
