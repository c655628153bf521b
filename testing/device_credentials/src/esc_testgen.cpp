#include "esc_testgen.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace esctest {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Making test material cannot fail on a sound machine; if it does, the
// test program stops at once with the step that failed.
void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "test material: %s failed\n", what);
        abort();
    }
}

Bytes BnBytes(const BIGNUM* n, int len)
{
    Bytes out(static_cast<size_t>(len));
    Check(BN_bn2binpad(n, out.data(), len) == len, "number too large");
    return out;
}

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void PutText(uint8_t* p, const std::string& s)
{
    memset(p, 0, 64);
    memcpy(p, s.data(), std::min<size_t>(s.size(), 64));
}

// Takes ownership of k, an RSA key.
RsaKey RsaKeyOf(EVP_PKEY* k)
{
    RsaKey key;
    key.key.reset(k);
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    Check(EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_N, &n) == 1, "rsa n");
    Check(EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_E, &e) == 1, "rsa e");
    key.modulus = BnBytes(n, BN_num_bytes(n));
    key.exponent = static_cast<uint32_t>(BN_get_word(e));
    BN_free(n);
    BN_free(e);
    return key;
}

// Takes ownership of k; false when it is no sect233r1 key.
bool EccKeyOf(EVP_PKEY* k, EccKey& key)
{
    key.key.reset(k);
    uint8_t point[61];
    size_t len = 0;
    if (EVP_PKEY_set_utf8_string_param(k, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") != 1 ||
        EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &len) != 1 || len != 61) {
        return false;
    }
    key.point.assign(point + 1, point + 61);
    return true;
}

std::mutex g_pkiMutex;
const Pki* g_pki = nullptr; // made or loaded once, kept for the process

} // namespace

RsaKey MakeRsaKey(int bits, uint32_t exponent)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "rsa keygen init");
    Check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1, "rsa bits");
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    Check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) == 1, "rsa exponent");
    BN_free(e);
    EVP_PKEY* k = nullptr;
    Check(EVP_PKEY_generate(ctx.get(), &k) == 1, "rsa keygen");
    return RsaKeyOf(k);
}

EccKey MakeEccKey()
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    Check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "ec keygen init");
    Check(EVP_PKEY_CTX_set_group_name(ctx.get(), "sect233r1") == 1, "ec group");
    EVP_PKEY* k = nullptr;
    Check(EVP_PKEY_generate(ctx.get(), &k) == 1, "ec keygen");
    EccKey key;
    Check(EccKeyOf(k, key), "ec point");
    return key;
}

Bytes Sha1(const Bytes& data)
{
    Bytes out(20);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

Bytes Sha256(const Bytes& data)
{
    Bytes out(32);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

Bytes SignRsa(const RsaKey& key, const Bytes& digest)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.key.get(), nullptr));
    Check(ctx && EVP_PKEY_sign_init(ctx.get()) == 1, "rsa sign init");
    Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "rsa padding");
    Check(EVP_PKEY_CTX_set_signature_md(ctx.get(), digest.size() == 20 ? EVP_sha1() : EVP_sha256()) == 1, "rsa md");
    size_t len = 0;
    Check(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) == 1, "rsa sign size");
    Bytes sig(len);
    Check(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) == 1, "rsa sign");
    sig.resize(len);
    return sig;
}

Bytes SignEcc(const EccKey& key, const Bytes& digest)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.key.get(), nullptr));
    Check(ctx && EVP_PKEY_sign_init(ctx.get()) == 1, "ec sign init");
    size_t len = 0;
    Check(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) == 1, "ec sign size");
    Bytes der(len);
    Check(EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()) == 1, "ec sign");
    const uint8_t* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
    Check(sig != nullptr, "ec sig decode");
    Bytes out = BnBytes(ECDSA_SIG_get0_r(sig), 30);
    Bytes s = BnBytes(ECDSA_SIG_get0_s(sig), 30);
    out.insert(out.end(), s.begin(), s.end());
    ECDSA_SIG_free(sig);
    return out;
}

Bytes MakeCert(uint32_t sigType, const std::string& issuer, const std::string& name, KeyRef subject, KeyRef signer)
{
    uint32_t header = 0;
    uint32_t sigBytes = 0;
    bool sha256 = false;
    switch (sigType) {
    case kSigRsa4096Sha1:
        header = 576;
        sigBytes = 512;
        break;
    case kSigRsa2048Sha1:
        header = 320;
        sigBytes = 256;
        break;
    case kSigEccSha1:
        header = 128;
        sigBytes = 60;
        break;
    case kSigRsa4096Sha256:
        header = 576;
        sigBytes = 512;
        sha256 = true;
        break;
    case kSigRsa2048Sha256:
        header = 320;
        sigBytes = 256;
        sha256 = true;
        break;
    case kSigEccSha256:
        header = 128;
        sigBytes = 60;
        sha256 = true;
        break;
    default:
        Check(false, "signature type");
    }
    const bool rsaKey = subject.rsa != nullptr;
    Bytes body(rsaKey ? 448 : 256, 0);
    PutText(body.data(), issuer);
    PutBe32(body.data() + 64, rsaKey ? 1 : 2);
    PutText(body.data() + 68, name);
    if (rsaKey) {
        Check(subject.rsa->modulus.size() == 256, "certificates carry RSA-2048 keys");
        memcpy(body.data() + 136, subject.rsa->modulus.data(), 256);
        PutBe32(body.data() + 136 + 256, subject.rsa->exponent);
    } else {
        memcpy(body.data() + 136, subject.ecc->point.data(), 60);
    }
    const Bytes digest = sha256 ? Sha256(body) : Sha1(body);
    const Bytes sig = signer.rsa ? SignRsa(*signer.rsa, digest) : SignEcc(*signer.ecc, digest);
    Check(sig.size() == sigBytes, "signature size");
    Bytes cert(header, 0);
    PutBe32(cert.data(), sigType);
    memcpy(cert.data() + 4, sig.data(), sig.size());
    cert.insert(cert.end(), body.begin(), body.end());
    return cert;
}

const Pki& Pki::Get()
{
    std::lock_guard<std::mutex> lock(g_pkiMutex);
    if (g_pki == nullptr) {
        auto* p = new Pki();
        p->root2048 = MakeRsaKey(2048);
        p->ca = MakeRsaKey(2048);
        p->ms = MakeEccKey();
        p->ng = MakeEccKey();
        p->device = MakeEccKey();
        p->otherDevice = MakeEccKey();
        g_pki = p;
    }
    return *g_pki;
}

const RsaKey& Pki::Root4096()
{
    static const RsaKey* root = new RsaKey(MakeRsaKey(4096));
    return *root;
}

Bytes MakeConfigRecord(const RsaKey& root)
{
    Bytes record(540, 0);
    PutBe32(record.data() + 4, 0);
    PutBe32(record.data() + 8, root.exponent);
    // The modulus field holds 512 bytes; a smaller key sits at its end.
    memcpy(record.data() + 28 + (512 - root.modulus.size()), root.modulus.data(), root.modulus.size());
    return record;
}

Bytes SealSecret(Bytes secret, const Bytes& clear, const uint8_t masterKey[16])
{
    const Bytes clearHash = Sha256(clear);
    memcpy(secret.data() + 148, clearHash.data(), 32);
    const Bytes selfHash = Sha256(Bytes(secret.begin(), secret.begin() + 180));
    memcpy(secret.data() + 180, selfHash.data(), 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    Check(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, masterKey, clear.data() + 4) == 1, "aes init");
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Check(EVP_EncryptUpdate(ctx, secret.data() + 4, &len, secret.data() + 4, 144) == 1 && len == 144, "aes");
    EVP_CIPHER_CTX_free(ctx);
    return secret;
}

Credentials MakeCredentials(const uint8_t masterKey[16], const CredentialOptions& options)
{
    const Pki& pki = Pki::Get();
    const RsaKey& root = options.root ? *options.root : options.rootKeyType == 0 ? Pki::Root4096() : pki.root2048;
    const EccKey& deviceKey = options.deviceKey ? *options.deviceKey : pki.device;
    const uint32_t caSig = options.rootKeyType == 0 ? kSigRsa4096Sha256 : kSigRsa2048Sha256;

    Credentials c;
    const Bytes ca = MakeCert(caSig, "Root", "CA00000001", {&pki.ca, nullptr}, {&root, nullptr});
    const Bytes ms =
        MakeCert(kSigRsa2048Sha256, "Root-CA00000001", "MS00000002", {nullptr, &pki.ms}, {&pki.ca, nullptr});
    std::string deviceIssuer = "Root-CA00000001-MS00000002";
    Bytes ng;
    if (options.eccIntermediate) {
        ng = MakeCert(kSigEccSha256, deviceIssuer, "NG00000003", {nullptr, &pki.ng}, {nullptr, &pki.ms});
        deviceIssuer += "-NG00000003";
    }
    c.deviceCert = MakeCert(kSigEccSha256, deviceIssuer, options.deviceName, {nullptr, &deviceKey},
                            {nullptr, options.eccIntermediate ? &pki.ng : &pki.ms});
    c.chain = ca;
    c.chain.insert(c.chain.end(), ms.begin(), ms.end());
    c.chain.insert(c.chain.end(), ng.begin(), ng.end());

    const uint32_t modLen = static_cast<uint32_t>(root.modulus.size());
    c.clear.assign(528 + modLen + 4, 0);
    c.clear[1] = 1;                     // format 1
    RAND_bytes(c.clear.data() + 4, 16); // IV
    memcpy(c.clear.data() + 76, c.deviceCert.data(), c.deviceCert.size());
    PutBe32(c.clear.data() + 524, static_cast<uint32_t>(options.rootKeyType));
    memcpy(c.clear.data() + 528, root.modulus.data(), modLen);
    PutBe32(c.clear.data() + 528 + modLen, root.exponent);
    c.clear.insert(c.clear.end(), c.chain.begin(), c.chain.end());

    Bytes plain(212, 0);
    plain[1] = 1;                      // format 1
    RAND_bytes(plain.data() + 4, 144); // the device's own keys
    c.secret = SealSecret(plain, c.clear, masterKey);
    return c;
}

void RandomKey(uint8_t key[16])
{
    Check(RAND_bytes(key, 16) == 1, "random key");
}

bool WriteFileMode(const std::string& path, const Bytes& content, int mode)
{
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    fchmod(fd, static_cast<mode_t>(mode));
    const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return ok;
}

Bytes MakeX509(const std::string& issuerCn, const std::string& subjectCn, EVP_PKEY* key)
{
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(issuerCn.c_str()), -1,
                               -1, 0);
    X509_NAME* subject = X509_NAME_new();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subjectCn.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(x, issuer);
    X509_set_subject_name(x, subject);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    X509_NAME_free(issuer);
    X509_NAME_free(subject);
    X509_free(x);
    return out;
}

std::string MaterialMasterKeyPath(const std::string& dir)
{
    return dir + "/es_master.key";
}

std::string MaterialConfigRecordPath(const std::string& dir)
{
    return dir + "/es_config.rec";
}

std::string MaterialPkiPath(const std::string& dir)
{
    return dir + "/device_pki.pem";
}

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool ReadAll(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// The Pki's keys in the order the file keeps them.
std::vector<EVP_PKEY*> PkiKeys(const Pki& p)
{
    return {p.root2048.key.get(), p.ca.key.get(),     p.ms.key.get(),
            p.ng.key.get(),       p.device.key.get(), p.otherDevice.key.get()};
}

} // namespace

bool ProvisionMaterial(const std::string& dir)
{
    const std::string key = MaterialMasterKeyPath(dir);
    const std::string record = MaterialConfigRecordPath(dir);
    const std::string pkiPath = MaterialPkiPath(dir);
    if (Exists(key) && Exists(record) && Exists(pkiPath)) {
        return true;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // A Pki of its own: the process's shared one may already sign other
    // material.
    Pki p;
    p.root2048 = MakeRsaKey(2048);
    p.ca = MakeRsaKey(2048);
    p.ms = MakeEccKey();
    p.ng = MakeEccKey();
    p.device = MakeEccKey();
    p.otherDevice = MakeEccKey();
    BIO* pem = BIO_new(BIO_s_mem());
    bool ok = pem != nullptr;
    for (EVP_PKEY* k : PkiKeys(p)) {
        ok = ok && PEM_write_bio_PrivateKey(pem, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    Bytes pemBytes;
    if (ok) {
        char* data = nullptr;
        long len = BIO_get_mem_data(pem, &data);
        pemBytes.assign(data, data + len);
    }
    BIO_free(pem);
    uint8_t master[16];
    RandomKey(master);
    std::string hex;
    for (uint8_t b : master) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    hex += "\n";
    // The private keys go first and the master key last: a folder cut short
    // by a failure is made anew by the next call.
    return ok && WriteFileMode(pkiPath, pemBytes, 0600) && WriteFileMode(record, MakeConfigRecord(p.root2048), 0600) &&
           WriteFileMode(key, Bytes(hex.begin(), hex.end()), 0600);
}

bool UseMaterial(const std::string& dir, uint8_t masterKey[16])
{
    std::string hex;
    std::string pemText;
    if (!ReadAll(MaterialMasterKeyPath(dir), hex) || !ReadAll(MaterialPkiPath(dir), pemText)) {
        return false;
    }
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) {
        hex.pop_back();
    }
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    uint8_t key[16];
    for (int i = 0; i < 16; i++) {
        key[i] = static_cast<uint8_t>(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    }
    BIO* pem = BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size()));
    if (pem == nullptr) {
        return false;
    }
    std::vector<EVP_PKEY*> keys;
    for (int i = 0; i < 6; i++) {
        EVP_PKEY* k = PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr);
        if (k == nullptr) {
            break;
        }
        keys.push_back(k);
    }
    BIO_free(pem);
    if (keys.size() != 6 || EVP_PKEY_get_base_id(keys[0]) != EVP_PKEY_RSA ||
        EVP_PKEY_get_base_id(keys[1]) != EVP_PKEY_RSA) {
        for (EVP_PKEY* k : keys) {
            EVP_PKEY_free(k);
        }
        return false;
    }
    auto* p = new Pki();
    p->root2048 = RsaKeyOf(keys[0]);
    p->ca = RsaKeyOf(keys[1]);
    // Each call takes its key, so none may be skipped.
    bool ok = true;
    EccKey* ecc[] = {&p->ms, &p->ng, &p->device, &p->otherDevice};
    for (int i = 0; i < 4; i++) {
        ok = EccKeyOf(keys[2 + i], *ecc[i]) && ok;
    }
    ok = ok && p->root2048.modulus.size() == 256 && p->ca.modulus.size() == 256;
    std::lock_guard<std::mutex> lock(g_pkiMutex);
    if (!ok || g_pki != nullptr) {
        delete p;
        return false;
    }
    g_pki = p;
    memcpy(masterKey, key, 16);
    return true;
}

} // namespace esctest
