// Certificate functions on generated chains: sizes, splitting, search, the
// signer cache and the chain walk, with every buffer exactly as long as its
// bytes so that a read past the end is caught.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "../src/esc_internal.h"
#include "esc_cert.h"
#include "esc_crypto.h"
#include "esc_testgen.h"

namespace {

using esctest::Bytes;
using esctest::KeyRef;

// The signer cache, the root key and the object handles outlive a single call, so each test starts
// from a reset module with the generated root key installed. The handle numbers 12 and 13 expected
// below hold only from that starting point.
class EscCert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset comes first and the root key second. Tests that need an empty cache halfway
        // through repeat the same pair in the same order.
        esc_ResetForTest();
        const auto& pki = esctest::Pki::Get();
        IosCrypto_SetRootKey(pki.root2048.modulus.data(), 256, pki.root2048.exponent);
    }
    void TearDown() override { esc_ResetForTest(); }

    // Splits a run with room for `capacity` certificates.
    static int Split(const Bytes& run, std::vector<const uint8_t*>* certs, std::vector<uint32_t>* sizes,
                     uint32_t capacity = 5)
    {
        certs->assign(capacity, nullptr);
        sizes->assign(capacity, 0);
        // count goes in as the room in both arrays and comes back as the number of certificates
        // found. The pointers stored in certs lead into run, so run must outlive them.
        uint32_t count = capacity;
        const int rv =
            ParseCertList(run.data(), static_cast<uint32_t>(run.size()), certs->data(), sizes->data(), &count);
        certs->resize(count);
        sizes->resize(count);
        return rv;
    }

    // Splits with room for eight instead of the default five, so that a chain of seven
    // certificates reaches VerifyCert and is judged there. A splitting error is returned
    // unchanged, so a failure code here can come from either step.
    static int Verify(const Bytes& device, const Bytes& run)
    {
        std::vector<const uint8_t*> certs;
        std::vector<uint32_t> sizes;
        const int rv = Split(run, &certs, &sizes, 8);
        if (rv != 0) {
            return rv;
        }
        return VerifyCert(device.data(), static_cast<uint32_t>(device.size()), certs.data(), sizes.data(),
                          static_cast<uint32_t>(certs.size()));
    }

    // Creates an object to learn which handle is handed out next, then deletes it so that the
    // probe leaves nothing behind. A key object left over from a verification shows up as a higher
    // number: 12 with nothing cached, 13 with the CA's key held.
    static uint32_t NextFreeHandle()
    {
        uint32_t h = 0;
        EXPECT_EQ(0, IosCrypto_CreateObject(&h, IOSC_OBJ_TYPE_DATA, IOSC_SUBTYPE_DATA6));
        EXPECT_EQ(0, IosCrypto_DeleteObject(h));
        return h;
    }
};

Bytes Concat(std::initializer_list<const Bytes*> parts)
{
    Bytes out;
    for (const Bytes* p : parts) {
        out.insert(out.end(), p->begin(), p->end());
    }
    return out;
}

// A self-signed X.509 certificate with an ECC key on sect233r1, in DER.
Bytes MakeX509(const std::string& issuerCn, const std::string& subjectCn)
{
    // The subject key is the device key, which lets a test compare the extracted key with
    // pki.device.point.
    return esctest::MakeX509(issuerCn, subjectCn, esctest::Pki::Get().device.key.get());
}

struct Chain {
    Bytes ca, ms, ng, device;
    // Holds the issuers only, from the root's side downwards. The device certificate stays apart
    // because VerifyCert takes it as a separate argument.
    Bytes Run() const { return Concat({&ca, &ms, &ng}); }
};

// Each issuer string is the signer's own issuer, a dash and the signer's name, which is how the
// walk finds the next certificate. The signature type follows the signer's key, not the
// certificate's own: MS carries an ECC key but an RSA signature, because the CA signs it.
Chain MakeChain()
{
    const auto& pki = esctest::Pki::Get();
    Chain c;
    c.ca = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root", "CA00000001", {&pki.ca, nullptr},
                             {&pki.root2048, nullptr});
    c.ms = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root-CA00000001", "MS00000002", {nullptr, &pki.ms},
                             {&pki.ca, nullptr});
    c.ng = esctest::MakeCert(esctest::kSigEccSha256, "Root-CA00000001-MS00000002", "NG00000003", {nullptr, &pki.ng},
                             {nullptr, &pki.ms});
    c.device = esctest::MakeCert(esctest::kSigEccSha256, "Root-CA00000001-MS00000002-NG00000003", "VP0000abcd",
                                 {nullptr, &pki.device}, {nullptr, &pki.ng});
    return c;
}

TEST_F(EscCert, SizesAndFieldsOfEachKind)
{
    const Chain c = MakeChain();
    const Bytes x509 = MakeX509("Root-CA00000001", "XD00000005");
    struct Case {
        const Bytes* cert;
        uint32_t size;
        const char* issuer;
        const char* name;
        uint32_t keySize;
    };
    // The signature part takes 320 bytes for RSA-2048 and 128 for ECC, the rest 448 bytes with an
    // RSA key and 256 with an ECC key. That gives 320 + 448 = 768 for the CA, 320 + 256 = 576 for
    // MS and 128 + 256 = 384 for NG.
    const Case cases[] = {
        {&c.ca, 768, "Root", "CA00000001", 256},
        {&c.ms, 576, "Root-CA00000001", "MS00000002", 60},
        {&c.ng, 384, "Root-CA00000001-MS00000002", "NG00000003", 60},
        {&x509, static_cast<uint32_t>(x509.size()), "Root-CA00000001", "XD00000005", 60},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t size = 0;
        ASSERT_EQ(0, GetCertSize(k.cert->data(), static_cast<uint32_t>(k.cert->size()), &size));
        EXPECT_EQ(k.size, size);
        const uint8_t* issuer = nullptr;
        const uint8_t* name = nullptr;
        const uint8_t* key = nullptr;
        uint32_t keySize = 0;
        // Starts at 1 so that the 0 expected for ECC keys shows that the call wrote it.
        uint32_t exponent = 1;
        ASSERT_EQ(0, GetCertFields(k.cert->data(), size, &issuer, &name, &key, &keySize, &exponent));
        EXPECT_STREQ(k.issuer, reinterpret_cast<const char*>(issuer));
        EXPECT_STREQ(k.name, reinterpret_cast<const char*>(name));
        EXPECT_EQ(k.keySize, keySize);
        EXPECT_EQ(k.keySize == 256 ? 65537u : 0u, exponent);
    }
    const auto& pki = esctest::Pki::Get();
    const uint8_t* key = nullptr;
    // The output pointers other than the key are null here, so a caller may ask for a single
    // field.
    ASSERT_EQ(0,
              GetCertFields(x509.data(), static_cast<uint32_t>(x509.size()), nullptr, nullptr, &key, nullptr, nullptr));
    EXPECT_EQ(pki.device.point, Bytes(key, key + 60));
}

TEST_F(EscCert, RefusedHeaders)
{
    const Chain c = MakeChain();
    uint32_t size = 0;
    Bytes keyType0 = c.ca;
    // The body starts at 320 with a 64-byte issuer, followed by the key type as a big-endian word.
    // Offset 67 in the body is that word's lowest byte, so the type goes from 1 to 0.
    keyType0[320 + 67] = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID_KEY_TYPE, GetCertSize(keyType0.data(), static_cast<uint32_t>(keyType0.size()), &size));
    EXPECT_EQ("[ES] Invalid key type, 0\n", testing::internal::GetCapturedStdout());

    // A DER SET where a certificate's SEQUENCE belongs.
    const Bytes set = {0x31, 0x04, 0x30, 0x02, 0x05, 0x00};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID_SIG_TYPE, GetCertSize(set.data(), static_cast<uint32_t>(set.size()), &size));
    // 0x31 splits into tag 0x11 and the constructed bit 0x20, the two values in the first message.
    // The second prints the first four bytes as one hexadecimal word, 31043002.
    EXPECT_EQ("[ES] x509: tag 11, type 20 does not look like cert\n[ES] Invalid signature type, 31043002\n",
              testing::internal::GetCapturedStdout());
    // Here the outer SEQUENCE is right and the SET sits one level down, so the check must look at
    // the inner element as well.
    const Bytes innerSet = {0x30, 0x04, 0x31, 0x02, 0x05, 0x00};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID_SIG_TYPE, GetCertSize(innerSet.data(), static_cast<uint32_t>(innerSet.size()), &size));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("[ES] x509: tag 11, type 20"));
}

TEST_F(EscCert, EccSignedCertificateClaimingAnRsaKeyIsRefused)
{
    // An ECC-signed certificate is sized for an ECC key; one whose body says
    // RSA-2048 would have its key and exponent read past its end.
    const Chain c = MakeChain();
    Bytes forged = c.ng;
    // 128 + 64 + 3 is the lowest byte of the key type in an ECC-signed certificate; it turns from
    // 2 to 1. An RSA body would need 128 + 448 = 576 bytes, but the buffer has 384.
    forged[128 + 64 + 3] = 1;
    const char* wanted = "Root-CA00000001-MS00000002-NG00000003";
    const uint8_t* certs[] = {forged.data()};
    const uint32_t sizes[] = {static_cast<uint32_t>(forged.size())};
    const uint8_t* key = nullptr;
    uint32_t keySize = 0;
    uint32_t exponent = 0;
    const uint8_t* found = nullptr;
    uint32_t foundSize = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID_KEY_TYPE,
              GetCertFields(forged.data(), sizes[0], nullptr, nullptr, &key, &keySize, &exponent));
    const uint8_t* foundIssuer = nullptr;
    // The search must fail as well, and found must stay null, so that no caller goes on with a key
    // from this certificate.
    EXPECT_NE(0, FindCertByName(wanted, 1, certs, sizes, 1, &found, &foundSize, &foundIssuer));
    EXPECT_EQ(nullptr, found);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("[ES] Invalid key type, 1"));
}

TEST_F(EscCert, TruncatedCertificatesAreRefusedAtEveryLength)
{
    const Chain c = MakeChain();
    const Bytes x509 = MakeX509("Root", "CA00000009");
    for (const Bytes* whole : {&c.ca, &c.ms, &c.ng, &x509}) {
        for (size_t len = 0; len < whole->size(); len++) {
            // A buffer of exactly len bytes: any read past it is caught.
            const Bytes cut(whole->begin(), whole->begin() + static_cast<long>(len));
            const uint8_t* p = cut.empty() ? nullptr : cut.data();
            uint32_t size = 0;
            const uint8_t* name = nullptr;
            testing::internal::CaptureStdout();
            const int sizeRv = GetCertSize(p, static_cast<uint32_t>(len), &size);
            const int fieldsRv =
                GetCertFields(p, static_cast<uint32_t>(len), nullptr, &name, nullptr, nullptr, nullptr);
            uint32_t count = 5;
            const uint8_t* certs[5];
            uint32_t sizes[5];
            // ParseCertList is not called for an empty buffer; -2 merely satisfies the assertion
            // below. ParseCertListCapacity covers a length of zero.
            const int splitRv = len == 0 ? -2 : ParseCertList(p, static_cast<uint32_t>(len), certs, sizes, &count);
            // The capture ends before the assertions because a failing ASSERT leaves the test at
            // once, and a capture left open would disturb the next one.
            testing::internal::GetCapturedStdout();
            ASSERT_LT(sizeRv, 0) << "length " << len << " of " << whole->size();
            ASSERT_LT(fieldsRv, 0) << "length " << len;
            ASSERT_LT(splitRv, 0) << "length " << len;
        }
    }
    // A run cut inside its last certificate does not split either, and a
    // device certificate cut short does not verify.
    const Bytes run = c.Run();
    // The whole run is 1728 bytes, so the first cut, at 1345, keeps one byte of the NG
    // certificate. A cut at 1344 would be a clean run of two certificates and would split without
    // error.
    for (size_t len = run.size() - 383; len < run.size(); len += 17) {
        const Bytes cut(run.begin(), run.begin() + static_cast<long>(len));
        testing::internal::CaptureStdout();
        EXPECT_LT(Verify(c.device, cut), 0) << len;
        testing::internal::GetCapturedStdout();
    }
    for (size_t len = 0; len < c.device.size(); len += 7) {
        const Bytes cut(c.device.begin(), c.device.begin() + static_cast<long>(len));
        std::vector<const uint8_t*> certs;
        std::vector<uint32_t> sizes;
        // The run is complete here, so the failure below can only come from the shortened device
        // certificate.
        ASSERT_EQ(0, Split(run, &certs, &sizes));
        testing::internal::CaptureStdout();
        EXPECT_LT(
            VerifyCert(cut.empty() ? nullptr : cut.data(), static_cast<uint32_t>(len), certs.data(), sizes.data(), 3),
            0)
            << len;
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(EscCert, ParseCertListCapacity)
{
    const Chain c = MakeChain();
    // NG appears twice on purpose: splitting goes by size alone and does not mind duplicates or a
    // device certificate at the end.
    const Bytes five = Concat({&c.ca, &c.ms, &c.ng, &c.ng, &c.device});
    std::vector<const uint8_t*> certs;
    std::vector<uint32_t> sizes;
    ASSERT_EQ(0, Split(five, &certs, &sizes));
    EXPECT_EQ((std::vector<uint32_t>{768, 576, 384, 384, 384}), sizes);
    // The third entry points 768 + 576 = 1344 bytes into the input itself, so the certificates are
    // not copied.
    EXPECT_EQ(five.data() + 768 + 576, certs[2]);
    const Bytes six = Concat({&five, &c.device});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID, Split(six, &certs, &sizes));
    EXPECT_EQ("[ES] Input cert array too small\n", testing::internal::GetCapturedStdout());
    // Without arrays the run is only counted.
    uint32_t count = 0;
    // With null arrays the incoming count of 0 is not treated as a limit, and six certificates are
    // counted although Split has just refused them for lack of room.
    ASSERT_EQ(0, ParseCertList(six.data(), static_cast<uint32_t>(six.size()), nullptr, nullptr, &count));
    EXPECT_EQ(6u, count);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID, ParseCertList(six.data(), 0, nullptr, nullptr, &count));
    EXPECT_EQ("[ES] Invalid arguments\n", testing::internal::GetCapturedStdout());
}

TEST_F(EscCert, GoodChainVerifiesAndCleansUpItsKeyObjects)
{
    const Chain c = MakeChain();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, Verify(c.device, c.Run()));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Only the CA's key stays behind, in the signer cache (handle 12).
    EXPECT_EQ(13u, NextFreeHandle());
    // Verified again, the chain reuses the cached CA.
    EXPECT_EQ(0, Verify(c.device, c.Run()));
    // Still 13: the second pass added no object, neither another one for the CA nor any for MS and
    // NG.
    EXPECT_EQ(13u, NextFreeHandle());
}

TEST_F(EscCert, WrongSignerOrUnknownIssuerFails)
{
    const auto& pki = esctest::Pki::Get();
    const Chain c = MakeChain();
    // Names the NG certificate as its signer but is signed by another key.
    const Bytes forged = esctest::MakeCert(esctest::kSigEccSha256, "Root-CA00000001-MS00000002-NG00000003",
                                           "VP0000abcd", {nullptr, &pki.device}, {nullptr, &pki.otherDevice});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_VERIFICATION, Verify(forged, c.Run()));
    // The message carries the code of the failed signature check, while the caller gets
    // ES_ERR_VERIFICATION.
    EXPECT_EQ("[ES] Failed to verify cert, rv=-2011\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(13u, NextFreeHandle());

    // A CA signed by another RSA key than the root.
    const Bytes badCa =
        esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root", "CA00000001", {&pki.ca, nullptr}, {&pki.ca, nullptr});
    // The good CA is cached by now. Without this reset the bad one, which has the same name, would
    // meet the cache comparison, which fails with the same code, and its signature would not be
    // what is tested.
    esc_ResetForTest();
    IosCrypto_SetRootKey(pki.root2048.modulus.data(), 256, pki.root2048.exponent);
    const Bytes run = Concat({&badCa, &c.ms, &c.ng});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_VERIFICATION, Verify(c.device, run));
    testing::internal::GetCapturedStdout();
    // 12 shows that a CA that failed verification was not left in the cache.
    EXPECT_EQ(12u, NextFreeHandle());

    testing::internal::CaptureStdout();
    // MS is left out. The walk finds NG for the device, then looks for NG's own issuer and stops
    // there, so the message names MS and not NG.
    EXPECT_EQ(ES_ERR_NOT_FOUND, Verify(c.device, Concat({&c.ca, &c.ng})));
    EXPECT_EQ("[ES] Failed to find cert, Root-CA00000001-MS00000002, rv=-8\n", testing::internal::GetCapturedStdout());
}

TEST_F(EscCert, NamesWithoutTerminator)
{
    const auto& pki = esctest::Pki::Get();
    const Chain c = MakeChain();
    // Issuer and name fields filled to all 64 bytes, no NUL anywhere.
    const std::string full(64, 'Q');
    const Bytes device =
        esctest::MakeCert(esctest::kSigEccSha256, full, full, {nullptr, &pki.device}, {nullptr, &pki.ng});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_NOT_FOUND, Verify(device, c.Run()));
    // Exactly 64 letters are expected in the message, so reading the issuer has to stop at the
    // field's end without a NUL.
    EXPECT_EQ("[ES] Failed to find cert, " + full + ", rv=-8\n", testing::internal::GetCapturedStdout());

    const uint8_t* certs[] = {device.data()};
    const uint32_t sizes[] = {384};
    const uint8_t* found = nullptr;
    EXPECT_EQ(0, FindCertByName(full.c_str(), 0, certs, sizes, 1, &found, nullptr, nullptr));
    EXPECT_EQ(device.data(), found);
    // The joined name is 64 + 1 + 64 = 129 characters long, and the search is expected to report
    // it as not found.
    EXPECT_EQ(ES_ERR_NOT_FOUND,
              FindCertByName((full + "-" + full).c_str(), 1, certs, sizes, 1, &found, nullptr, nullptr));
}

TEST_F(EscCert, RootSignedCertificateMustBeNamedCa)
{
    const auto& pki = esctest::Pki::Get();
    // The root's signature on this certificate is good and the device is properly signed by its
    // key. Only the name, which does not start with CA, gives a reason to refuse it.
    const Bytes notCa = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root", "XX00000001", {nullptr, &pki.ms},
                                          {&pki.root2048, nullptr});
    const Bytes device = esctest::MakeCert(esctest::kSigEccSha256, "Root-XX00000001", "VP00000001",
                                           {nullptr, &pki.device}, {nullptr, &pki.ms});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID, Verify(device, notCa));
    EXPECT_EQ("[ES] VerifyCert: CA cert XX00000001 is not one level down from ROOT!\n",
              testing::internal::GetCapturedStdout());
}

TEST_F(EscCert, ChainLengthLimit)
{
    const auto& pki = esctest::Pki::Get();
    // Root - CA - L1 .. Ln - device: n + 1 certificates between device and root.
    std::vector<esctest::EccKey> keys;
    for (int i = 0; i < 6; i++)
        keys.push_back(esctest::MakeEccKey());
    // Builds the run and the matching device certificate. n must be from 1 to 6: the device is
    // signed with keys[n - 1], and there are six keys. L0 is signed by the CA's RSA key and each
    // later level by the ECC key before it. The two-letter names keep the issuer short: 15 + 6 * 3
    // = 33 characters at most, well within the 64-byte field.
    auto build = [&](int n, Bytes* device) {
        Bytes run = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root", "CA00000001", {&pki.ca, nullptr},
                                      {&pki.root2048, nullptr});
        std::string issuer = "Root-CA00000001";
        for (int i = 0; i < n; i++) {
            const std::string name = std::string("L").append(1, static_cast<char>('0' + i));
            const uint32_t sig = i == 0 ? esctest::kSigRsa2048Sha256 : esctest::kSigEccSha256;
            const KeyRef signer = i == 0 ? KeyRef{&pki.ca, nullptr} : KeyRef{nullptr, &keys[i - 1]};
            const Bytes cert = esctest::MakeCert(sig, issuer, name, {nullptr, &keys[i]}, signer);
            run.insert(run.end(), cert.begin(), cert.end());
            issuer += "-" + name;
        }
        *device = esctest::MakeCert(esctest::kSigEccSha256, issuer, "VP00000001", {nullptr, &pki.device},
                                    {nullptr, &keys[n - 1]});
        return run;
    };
    Bytes device;
    // CA plus L0 to L4 makes six certificates, the longest chain accepted.
    const Bytes six = build(5, &device); // root at the seventh level above the device
    EXPECT_EQ(0, Verify(device, six));
    esc_ResetForTest();
    IosCrypto_SetRootKey(pki.root2048.modulus.data(), 256, pki.root2048.exponent);
    const Bytes seven = build(6, &device);
    testing::internal::CaptureStdout();
    // A missing issuer gives the same code, so the message is what shows that the length limit was
    // hit. Seven certificates still fit the room for eight in Verify, so splitting is not the
    // cause.
    EXPECT_EQ(ES_ERR_NOT_FOUND, Verify(device, seven));
    EXPECT_EQ("[ES] VerifyCert fails: verify chain too long\n", testing::internal::GetCapturedStdout());
}

TEST_F(EscCert, SignerCacheKeepsOneObjectAndNoticesAChangedCertificate)
{
    const auto& pki = esctest::Pki::Get();
    const Chain c = MakeChain();
    // The caller owns the record, and all zeros means that nothing is cached yet. The first call
    // fills it; the second returns the same handle.
    ESCertCacheRecord record = {};
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(0, VerifySignerCertCached(&record, IOSC_ROOT_KEY_HANDLE, c.ca.data(), static_cast<uint32_t>(c.ca.size()),
                                        &first));
    ASSERT_EQ(0, VerifySignerCertCached(&record, IOSC_ROOT_KEY_HANDLE, c.ca.data(), static_cast<uint32_t>(c.ca.size()),
                                        &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first + 1, NextFreeHandle());

    // Same name and issuer, another key: the cached hash no longer matches.
    const esctest::RsaKey other = esctest::MakeRsaKey(2048);
    // The root signs this one correctly too, so a signature check alone would accept it. The
    // refusal comes from the comparison with the cached certificate.
    const Bytes changed = esctest::MakeCert(esctest::kSigRsa2048Sha256, "Root", "CA00000001", {&other, nullptr},
                                            {&pki.root2048, nullptr});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_VERIFICATION, VerifySignerCertCached(&record, IOSC_ROOT_KEY_HANDLE, changed.data(),
                                                          static_cast<uint32_t>(changed.size()), &second));
    EXPECT_EQ("[ES] Failed to match cached cert\n", testing::internal::GetCapturedStdout());

    testing::internal::CaptureStdout();
    // NG fails on its ECC signature, type 0x10005. MS below has an RSA signature and gets past
    // that check, then fails on its ECC key, type 2. Both are refused for their type although the
    // record is already filled, and not with the cache mismatch message.
    EXPECT_EQ(ES_ERR_INVALID_SIG_TYPE, VerifySignerCertCached(&record, IOSC_ROOT_KEY_HANDLE, c.ng.data(),
                                                              static_cast<uint32_t>(c.ng.size()), &second));
    EXPECT_EQ("[ES] Invalid signature type, 10005\n", testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    EXPECT_EQ(ES_ERR_INVALID_KEY_TYPE, VerifySignerCertCached(&record, IOSC_ROOT_KEY_HANDLE, c.ms.data(),
                                                              static_cast<uint32_t>(c.ms.size()), &second));
    EXPECT_EQ("[ES] Invalid key type, 2\n", testing::internal::GetCapturedStdout());
}

} // namespace
