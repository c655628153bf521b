// The device security core on generated credentials: start, load, identity,
// the checks of each credential and reloads with other credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../src/esc_internal.h"
#include "esc_core.h"
#include "esc_crypto.h"
#include "esc_testgen.h"
#include "test_support.h"

namespace {

using esctest::Bytes;

class EscCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        esc_ResetForTest();
        esctest::RandomKey(master_);
        ASSERT_EQ(0, ESCore_SetMasterSecretKey(master_));
        config_ = esctest::MakeConfigRecord(esctest::Pki::Get().root2048);
    }
    void TearDown() override { esc_ResetForTest(); }

    int Init() { return ESCore_Init(config_.data(), static_cast<uint32_t>(config_.size())); }

    static int Load(const Bytes& secret, const Bytes& clear, uint32_t flags = 0)
    {
        return ESCore_LoadCredentials(secret.data(), static_cast<uint32_t>(secret.size()), clear.data(),
                                      static_cast<uint32_t>(clear.size()), flags);
    }

    // Loads and returns what was printed.
    static std::string LoadCapture(const Bytes& secret, const Bytes& clear, int* rv)
    {
        testing::internal::CaptureStdout();
        *rv = Load(secret, clear);
        return testing::internal::GetCapturedStdout();
    }

    static uint64_t Guid()
    {
        uint64_t guid = 0;
        EXPECT_EQ(0, ESCore_GetDeviceGuid(&guid));
        return guid;
    }

    esctest::Credentials Make(const std::string& name = "VP0000abcd", const esctest::EccKey* key = nullptr)
    {
        esctest::CredentialOptions o;
        o.deviceName = name;
        o.deviceKey = key;
        return esctest::MakeCredentials(master_, o);
    }

    uint8_t master_[16];
    Bytes config_;
};

TEST_F(EscCore, LoadGivesTheIdentityOfTheDeviceCertificate)
{
    const auto cred = Make();
    uint64_t guid = 0;
    EXPECT_EQ(ESCORE_ERR_NOT_STARTED, ESCore_GetDeviceGuid(&guid));
    EXPECT_EQ(ESCORE_ERR_NOT_STARTED, Load(cred.secret, cred.clear));
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, Init());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("mem pool size = 0"));
    EXPECT_EQ(ESCORE_ERR_ALREADY_STARTED, Init());
    EXPECT_EQ(ESCORE_ERR_NOT_READY, ESCore_GetDeviceGuid(&guid));
    EXPECT_EQ(0, ESCore_AreCredentialsLoaded());

    const Bytes secretBefore = cred.secret;
    int rv = 0;
    const std::string out = LoadCapture(cred.secret, cred.clear, &rv);
    ASSERT_EQ(0, rv) << out;
    EXPECT_EQ(secretBefore, cred.secret);
    EXPECT_NE(std::string::npos, out.find("Found 3 certs"));
    EXPECT_NE(std::string::npos, out.find("Device cert chain verified."));
    EXPECT_EQ(1, ESCore_AreCredentialsLoaded());
    uint32_t id = 0;
    uint32_t type = 0;
    ASSERT_EQ(0, ESCore_GetDeviceId(&id));
    ASSERT_EQ(0, ESCore_GetDeviceType(&type));
    EXPECT_EQ(0x0000ABCDu, id);
    EXPECT_EQ(6u, type);
    EXPECT_EQ((uint64_t{6} << 32) | 0xABCD, Guid());
    uint32_t handleWord = 0;
    ASSERT_EQ(0, IosCrypto_GetData(IOSC_DEVICE_ID_HANDLE, &handleWord));
    EXPECT_EQ(id, handleWord);
    EXPECT_EQ(ESCORE_ERR_ALREADY_LOADED, Load(cred.secret, cred.clear));
}

TEST_F(EscCore, OtherPrefixGivesTypeZeroAndA4096BitRootWorks)
{
    config_ = esctest::MakeConfigRecord(esctest::Pki::Root4096());
    ASSERT_EQ(0, Init());
    esctest::CredentialOptions o;
    o.deviceName = "XY12345678";
    o.rootKeyType = 0;
    o.eccIntermediate = false;
    const auto cred = esctest::MakeCredentials(master_, o);
    int rv = 0;
    const std::string out = LoadCapture(cred.secret, cred.clear, &rv);
    ASSERT_EQ(0, rv) << out;
    EXPECT_NE(std::string::npos, out.find("Found 2 certs"));
    EXPECT_EQ(uint64_t{0x12345678}, Guid());
}

TEST_F(EscCore, OnlyTheConfiguredRootMakesAValidIdentity)
{
    // Each case: a whole chain, correctly signed and sealed with the master
    // key, under the root the case names.
    const esctest::RsaKey own2048 = esctest::MakeRsaKey(2048);
    esctest::RsaKey otherExponent;
    otherExponent.modulus = esctest::Pki::Get().root2048.modulus;
    otherExponent.exponent = 3;
    const esctest::RsaKey& root2048 = esctest::Pki::Get().root2048;
    const esctest::RsaKey& root4096 = esctest::Pki::Root4096();
    struct Case {
        const char* what;
        const esctest::RsaKey* configured;
        const esctest::RsaKey* credentialRoot;
        int rootKeyType;
        int expected;
    } cases[] = {
        {"the configured 4096-bit root", &root4096, &root4096, 0, 0},
        {"the configured 2048-bit root", &root2048, &root2048, 1, 0},
        {"a root of the sealer's own", &root2048, &own2048, 1, ESCORE_ERR_REJECTED},
        {"a 2048-bit root beside a configured 4096-bit one", &root4096, &root2048, 1, ESCORE_ERR_REJECTED},
        {"a 4096-bit root beside a configured 2048-bit one", &root2048, &root4096, 0, ESCORE_ERR_REJECTED},
        {"the configured modulus with another exponent", &otherExponent, &root2048, 1, ESCORE_ERR_REJECTED},
    };
    for (const auto& c : cases) {
        esc_ResetForTest();
        ASSERT_EQ(0, ESCore_SetMasterSecretKey(master_));
        config_ = esctest::MakeConfigRecord(*c.configured);
        ASSERT_EQ(0, Init()) << c.what;
        esctest::CredentialOptions o;
        o.rootKeyType = c.rootKeyType;
        o.root = c.credentialRoot;
        const auto cred = esctest::MakeCredentials(master_, o);
        int rv = 0;
        const std::string out = LoadCapture(cred.secret, cred.clear, &rv);
        EXPECT_EQ(c.expected, rv) << c.what << "\n" << out;
        EXPECT_EQ(c.expected == 0 ? 1 : 0, ESCore_AreCredentialsLoaded()) << c.what;
    }
}

TEST_F(EscCore, RejectedConfigurationRecordDoesNotStayBehind)
{
    Bytes bad = config_;
    bad[7] = 2; // root key type word 2
    EXPECT_EQ(ESCORE_ERR_REJECTED, ESCore_Init(bad.data(), static_cast<uint32_t>(bad.size())));
    EXPECT_EQ(ESCORE_ERR_REJECTED, ESCore_Init(config_.data(), 539));
    EXPECT_EQ(ESCORE_ERR_REJECTED, ESCore_Init(nullptr, 540));
    ASSERT_EQ(0, Init());
    const auto cred = Make();
    int rv = 0;
    LoadCapture(cred.secret, cred.clear, &rv);
    EXPECT_EQ(0, rv);
}

TEST_F(EscCore, CredentialSizes)
{
    ASSERT_EQ(0, Init());
    const auto cred = Make();
    // A clear credential cut to a length whose hash the secret one vouches
    // for passes the hash checks and must still stop at its root key record.
    auto sealedCut = [&](size_t len) {
        Bytes clear(cred.clear.begin(), cred.clear.begin() + static_cast<long>(len));
        Bytes plain = cred.secret;
        // Decrypt the region again to re-seal it over the shorter clear credential.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, master_, cred.clear.data() + 4);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, plain.data() + 4, &n, plain.data() + 4, 144);
        EVP_CIPHER_CTX_free(ctx);
        return std::make_pair(esctest::SealSecret(plain, clear, master_), clear);
    };
    struct Case {
        size_t secretLen;
        size_t clearLen;
        bool sealed;
        int rv;
        const char* message;
    };
    const Case cases[] = {
        {211, 0, false, ESCORE_ERR_CREDENTIALS, "Size mismatch for dev_cred_secret 212 vs 211"},
        {213, 0, false, ESCORE_ERR_CREDENTIALS, "Size mismatch for dev_cred_secret 212 vs 213"},
        {212, 527, false, ESCORE_ERR_CREDENTIALS, "Size mismatch for dev_cred_clear 528 vs 527"},
        {212, 528, true, ESCORE_ERR_REJECTED, nullptr},
        {212, 787, true, ESCORE_ERR_REJECTED, nullptr},
        {212, 788, true, ESCORE_ERR_REJECTED, "[ES] Invalid arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.secretLen) + "/" + std::to_string(c.clearLen));
        Bytes secret = cred.secret;
        Bytes clear = cred.clear;
        if (c.sealed) {
            std::tie(secret, clear) = sealedCut(c.clearLen);
        } else {
            secret.resize(c.secretLen, 0);
            if (c.clearLen != 0)
                clear.resize(c.clearLen);
        }
        secret.shrink_to_fit();
        clear.shrink_to_fit();
        int rv = 0;
        const std::string out = LoadCapture(secret, clear, &rv);
        EXPECT_EQ(c.rv, rv) << out;
        if (c.message) {
            EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        }
        EXPECT_EQ(0, ESCore_AreCredentialsLoaded());
    }
}

TEST_F(EscCore, FormatAndHashChecks)
{
    ASSERT_EQ(0, Init());
    const auto cred = Make();
    struct Case {
        const char* what;
        bool inSecret;
        size_t offset;
        uint8_t flip;
        const char* message;
    };
    const Case cases[] = {
        {"secret format", true, 1, 0x03, "Unknown master secret format - 2"},
        {"clear format", false, 1, 0x02, "Unknown clear dev cred format - 3"},
        {"secret hash", true, 211, 0x01, "Master secret hash check failed!"},
        {"encrypted region", true, 40, 0x80, "Master secret hash check failed!"},
        {"IV", false, 4, 0x01, "Master secret hash check failed!"},
        {"IV end", false, 19, 0x40, "Master secret hash check failed!"},
        {"clear at 20", false, 20, 0x01, "clear dev cred hash check failed!"},
        {"clear chain", false, 1500, 0x01, "clear dev cred hash check failed!"},
        {"clear hash", true, 150, 0x01, "Master secret hash check failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes secret = cred.secret;
        Bytes clear = cred.clear;
        (c.inSecret ? secret : clear)[c.offset] ^= c.flip;
        int rv = 0;
        const std::string out = LoadCapture(secret, clear, &rv);
        EXPECT_EQ(ESCORE_ERR_CREDENTIALS, rv);
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        EXPECT_NE(std::string::npos, out.find("Failed decrypting the master secret")) << out;
    }
    // A different master key spoils the decryption the same way.
    uint8_t other[16];
    esctest::RandomKey(other);
    ASSERT_EQ(0, ESCore_SetMasterSecretKey(other));
    int rv = 0;
    EXPECT_NE(std::string::npos, LoadCapture(cred.secret, cred.clear, &rv).find("Master secret hash check failed!"));
    EXPECT_EQ(ESCORE_ERR_CREDENTIALS, rv);
}

TEST_F(EscCore, FailedLoadsDoNotBlockALaterGoodOne)
{
    ASSERT_EQ(0, Init());
    const auto& pki = esctest::Pki::Get();
    // A device certificate that names the NG signer but is signed by another key.
    auto bad = Make();
    const Bytes forged = esctest::MakeCert(esctest::kSigEccSha256, "Root-CA00000001-MS00000002-NG00000003",
                                           "VP0000abcd", {nullptr, &pki.device}, {nullptr, &pki.otherDevice});
    std::copy(forged.begin(), forged.end(), bad.clear.begin() + 76);
    Bytes plain(212, 0);
    plain[1] = 1;
    bad.secret = esctest::SealSecret(plain, bad.clear, master_);
    int rv = 0;
    const std::string out = LoadCapture(bad.secret, bad.clear, &rv);
    EXPECT_EQ(ESCORE_ERR_REJECTED, rv);
    EXPECT_NE(std::string::npos, out.find("[ES] Failed to verify cert, rv=-2011")) << out;
    uint32_t word = 0;
    EXPECT_NE(0, IosCrypto_GetData(IOSC_DEVICE_ID_HANDLE, &word));

    // Malformed digits in the device id are refused, not read as zeros.
    const auto malformed = Make("VP00G00001");
    LoadCapture(malformed.secret, malformed.clear, &rv);
    EXPECT_EQ(ESCORE_ERR_REJECTED, rv);
    EXPECT_EQ(0, ESCore_AreCredentialsLoaded());

    const auto good = Make();
    LoadCapture(good.secret, good.clear, &rv);
    ASSERT_EQ(0, rv);
    EXPECT_EQ((uint64_t{6} << 32) | 0xABCD, Guid());
}

TEST_F(EscCore, ReloadWithOtherCredentialsReportsTheirIdentity)
{
    ASSERT_EQ(0, Init());
    const auto& pki = esctest::Pki::Get();
    const auto first = Make("VP0000abcd");
    const auto second = Make("CX12345678", &pki.otherDevice);
    int rv = 0;
    LoadCapture(first.secret, first.clear, &rv);
    ASSERT_EQ(0, rv);
    ESCore_UnloadCredentials();
    EXPECT_EQ(0, ESCore_AreCredentialsLoaded());
    uint64_t guid = 0;
    EXPECT_EQ(ESCORE_ERR_NOT_READY, ESCore_GetDeviceGuid(&guid));

    LoadCapture(second.secret, second.clear, &rv);
    ASSERT_EQ(0, rv);
    EXPECT_EQ(uint64_t{0x12345678}, Guid());

    // A failed load after an unload leaves the earlier identity in place.
    ESCore_UnloadCredentials();
    Bytes broken = first.clear;
    broken[600] ^= 1; // inside the root modulus
    const Bytes resealed = [&] {
        Bytes plain(212, 0);
        plain[1] = 1;
        return esctest::SealSecret(plain, broken, master_);
    }();
    LoadCapture(resealed, broken, &rv);
    EXPECT_EQ(ESCORE_ERR_REJECTED, rv);
    uint32_t word = 0;
    ASSERT_EQ(0, IosCrypto_GetData(IOSC_DEVICE_ID_HANDLE, &word));
    EXPECT_EQ(0x12345678u, word);

    LoadCapture(first.secret, first.clear, &rv);
    ASSERT_EQ(0, rv);
    EXPECT_EQ((uint64_t{6} << 32) | 0xABCD, Guid());
    ESCore_UnloadCredentials();
    LoadCapture(first.secret, first.clear, &rv);
    EXPECT_EQ(0, rv);
}

TEST_F(EscCore, AlreadyDecryptedSecretSkipsDecryptionButNotTheSizeChecks)
{
    ASSERT_EQ(0, Init());
    const auto cred = Make();
    Bytes plain(212, 0);
    plain[1] = 1;
    EXPECT_EQ(0, Load(plain, cred.clear, ESCORE_LOAD_FLAG_DECRYPTED));
    ESCore_UnloadCredentials();
    Bytes shortSecret(100, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ESCORE_ERR_CREDENTIALS, Load(shortSecret, cred.clear, ESCORE_LOAD_FLAG_DECRYPTED));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("Size mismatch for dev_cred_secret 212 vs 100"));
}

TEST_F(EscCore, ProvisionedFiles)
{
    zaz::test::TempDir dir;
    const auto cred = Make();
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : master_) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    esc_ResetForTest(); // forget the key the fixture set
    const std::string keyFile = dir.file("master.key");
    const std::string configFile = dir.file("config.rec");
    ASSERT_TRUE(esctest::WriteFileMode(keyFile, Bytes(hex.begin(), hex.end()), 0644));
    ASSERT_TRUE(esctest::WriteFileMode(configFile, config_, 0600));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ESCORE_ERR_FAILED, ESCore_LoadMasterSecretKeyFile(keyFile.c_str()));
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, refused.find("mode 0600"));
    EXPECT_EQ(std::string::npos, refused.find(hex)); // never the key itself

    ASSERT_TRUE(esctest::WriteFileMode(keyFile, Bytes(hex.begin(), hex.end() - 1), 0600));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ESCORE_ERR_FAILED, ESCore_LoadMasterSecretKeyFile(keyFile.c_str()));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(ESCORE_ERR_FAILED, ESCore_SetMasterSecretKeyHex((hex.substr(2) + "zz").c_str()));
    EXPECT_EQ(ESCORE_ERR_FAILED, ESCore_SetMasterSecretKeyHex(hex.substr(1).c_str()));

    // Without a key the secret credential cannot be opened.
    uint8_t record[1024];
    uint32_t length = 0;
    ASSERT_EQ(0, ESCore_LoadConfigRecordFile(configFile.c_str(), record, sizeof(record), &length));
    ASSERT_EQ(540u, length);
    ASSERT_EQ(0, ESCore_Init(record, length));
    int rv = 0;
    EXPECT_NE(std::string::npos, LoadCapture(cred.secret, cred.clear, &rv).find("Failed decrypting the master secret"));
    EXPECT_EQ(ESCORE_ERR_CREDENTIALS, rv);

    const std::string text = hex + "\n";
    ASSERT_TRUE(esctest::WriteFileMode(keyFile, Bytes(text.begin(), text.end()), 0600));
    ASSERT_EQ(0, ESCore_LoadMasterSecretKeyFile(keyFile.c_str()));
    LoadCapture(cred.secret, cred.clear, &rv);
    EXPECT_EQ(0, rv);
    // The same key given as a configuration value.
    ESCore_UnloadCredentials();
    ASSERT_EQ(0, ESCore_SetMasterSecretKeyHex(hex.c_str()));
    LoadCapture(cred.secret, cred.clear, &rv);
    EXPECT_EQ(0, rv);
}

TEST_F(EscCore, QueriesFromManyThreadsDuringReloads)
{
    ASSERT_EQ(0, Init());
    const auto cred = Make();
    int rv = 0;
    LoadCapture(cred.secret, cred.clear, &rv);
    ASSERT_EQ(0, rv);
    const uint64_t expected = (uint64_t{6} << 32) | 0xABCD;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++) {
        readers.emplace_back([&] {
            while (!stop) {
                uint64_t guid = 0;
                const int r = ESCore_GetDeviceGuid(&guid);
                if (!((r == 0 && guid == expected) || r == ESCORE_ERR_NOT_READY)) {
                    wrong++;
                }
            }
        });
    }
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; i++) {
        ESCore_UnloadCredentials();
        EXPECT_EQ(0, Load(cred.secret, cred.clear));
    }
    testing::internal::GetCapturedStdout();
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

} // namespace
