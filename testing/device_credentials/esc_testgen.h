// Test-only material made with libcrypto at run time: RSA and sect233r1 keys,
// native certificates signed by them, and device credentials (configuration
// record, clear and secret credential files) under a random test master key.
#pragma once

#include <openssl/evp.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace esctest {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct RsaKey {
    Pkey key;
    Bytes modulus; // big-endian, bits / 8 bytes
    uint32_t exponent = 0;
};

struct EccKey {
    Pkey key;
    Bytes point; // x then y, 30 bytes each
};

RsaKey MakeRsaKey(int bits, uint32_t exponent = 65537);
EccKey MakeEccKey();

Bytes Sha1(const Bytes& data);
Bytes Sha256(const Bytes& data);
// RSASSA-PKCS1-v1_5 over a SHA-1 (20) or SHA-256 (32) digest.
Bytes SignRsa(const RsaKey& key, const Bytes& digest);
// ECDSA: r then s, 30 bytes each.
Bytes SignEcc(const EccKey& key, const Bytes& digest);

// The key a certificate carries, or the key that signs it.
struct KeyRef {
    const RsaKey* rsa = nullptr;
    const EccKey* ecc = nullptr;
};

constexpr uint32_t kSigRsa4096Sha1 = 0x00010000;
constexpr uint32_t kSigRsa2048Sha1 = 0x00010001;
constexpr uint32_t kSigEccSha1 = 0x00010002;
constexpr uint32_t kSigRsa4096Sha256 = 0x00010003;
constexpr uint32_t kSigRsa2048Sha256 = 0x00010004;
constexpr uint32_t kSigEccSha256 = 0x00010005;

// A native certificate: header of the signature type, body with issuer, key
// type, name and the subject's key, signed over the whole body.
Bytes MakeCert(uint32_t sigType, const std::string& issuer, const std::string& name, KeyRef subject, KeyRef signer);

// The keys of one test public-key infrastructure, made once per process.
struct Pki {
    RsaKey root2048;
    RsaKey ca;
    EccKey ms;
    EccKey ng;
    EccKey device;
    EccKey otherDevice;
    static const Pki& Get();
    // Made only for the tests that need a 4096-bit root (slow to generate).
    static const RsaKey& Root4096();
};

struct CredentialOptions {
    std::string deviceName = "VP0000abcd";
    int rootKeyType = 1;               // 1: 2048-bit root, 0: 4096-bit root
    bool eccIntermediate = true;       // an ECC-signed "NG" certificate between MS and the device
    const EccKey* deviceKey = nullptr; // default: Pki::device
    const RsaKey* root = nullptr;      // default: the Pki's root of the key type
};

struct Credentials {
    Bytes secret; // dev_cred_secret: 212 bytes, region encrypted
    Bytes clear;  // dev_cred_clear
    Bytes chain;  // the certificates behind the root key record
    Bytes deviceCert;
};

// The configuration record (540 bytes) carrying a root public key.
Bytes MakeConfigRecord(const RsaKey& root);
Credentials MakeCredentials(const uint8_t masterKey[16], const CredentialOptions& options = {});
// Recomputes the two hashes of a plain secret credential and encrypts it.
Bytes SealSecret(Bytes plainSecret, const Bytes& clear, const uint8_t masterKey[16]);
// A random test master key.
void RandomKey(uint8_t key[16]);

// A self-signed X.509 certificate (DER) with the given names and key, signed
// with SHA-256.
Bytes MakeX509(const std::string& issuerCn, const std::string& subjectCn, EVP_PKEY* key);

// Writes a file with the given mode.
bool WriteFileMode(const std::string& path, const Bytes& content, int mode);

// Test material kept in a folder, so that a stand-in started later mints
// credentials that an engine provisioned earlier still loads: the master key
// (32 hexadecimal digits and a newline) and the configuration record the
// security core reads, and the private keys of the test public-key
// infrastructure (PEM) that the stand-in signs with.
std::string MaterialMasterKeyPath(const std::string& dir);
std::string MaterialConfigRecordPath(const std::string& dir);
std::string MaterialPkiPath(const std::string& dir);
// Makes fresh material in dir (created 0700 when missing; files 0600). A
// folder that already holds all three files is left as it is. False when a
// file cannot be written.
bool ProvisionMaterial(const std::string& dir);
// Makes the folder's keys this process's Pki and reads its master key. Call
// it before anything uses Pki::Get(); false when a file is missing or does
// not read as material of ProvisionMaterial, or when the Pki is in use.
bool UseMaterial(const std::string& dir, uint8_t masterKey[16]);

} // namespace esctest
