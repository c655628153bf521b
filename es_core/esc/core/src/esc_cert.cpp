#include "esc_cert.h"

#include <stdio.h>
#include <string.h>

#include "esc_cert_layout.h"
#include "esc_crypto.h"
#include "esc_hash.h"
#include "esc_internal.h"

namespace {

constexpr int kCacheCa = 0;
constexpr int kCacheXs = 1;
constexpr int kCacheCp = 2;

// Signer certificate cache, in lookup order CA, XS, CP.
ESCertCacheRecord g_cache[3];

// Issuer and name of the last X.509 certificate read.
char g_x509Issuer[128];
char g_x509Name[128];

// A 64-byte text field as a terminated string.
struct Text {
    char s[65];
    explicit Text(const uint8_t* field)
    {
        const size_t n = strnlen(reinterpret_cast<const char*>(field), 64);
        memcpy(s, field, n);
        s[n] = '\0';
    }
    explicit Text(const char* field) : Text(reinterpret_cast<const uint8_t*>(field)) {}
};

int MapCryptoCode(int rv)
{
    if (rv == IOSC_ERROR_FAIL_CHECKVALUE) {
        return ES_ERR_VERIFICATION;
    }
    if (rv <= -2014 && rv >= -2016) {
        return ES_ERR_SIZE;
    }
    return ES_ERR_CRYPTO;
}

bool RecordValid(const ESCertCacheRecord* r)
{
    return r->inUse && r->generation == IosCrypto_TableGeneration();
}

// ---- X.509 subset ---------------------------------------------------------

struct Der {
    uint8_t id; // class and constructed bits plus the low tag
    const uint8_t* content;
    uint32_t len;
    const uint8_t* next;
};

// Reads one element that must end at or before `end`.
bool ReadDer(const uint8_t* p, const uint8_t* end, Der* out)
{
    if (p >= end || end - p < 2) {
        return false;
    }
    out->id = p[0];
    uint32_t len = p[1];
    const uint8_t* q = p + 2;
    if (len & 0x80) {
        const uint32_t n = len & 0x7F;
        if (n == 0 || n > 4 || static_cast<uint32_t>(end - q) < n) {
            return false;
        }
        len = 0;
        for (uint32_t i = 0; i < n; i++) {
            len = (len << 8) | q[i];
        }
        q += n;
    }
    if (static_cast<uint64_t>(len) > static_cast<uint64_t>(end - q)) {
        return false;
    }
    out->content = q;
    out->len = len;
    out->next = q + len;
    return true;
}

bool IsSequence(uint8_t id)
{
    return (id & 0x20) && (id & 0x1F) == 16;
}

enum class Oid { None, Sha256Rsa, Sha1Rsa, EcKey, RsaKey, CommonName, Ignored };

Oid MatchOid(const uint8_t* p, uint32_t len)
{
    struct Known {
        Oid oid;
        uint8_t bytes[10];
        uint32_t len;
    };
    static const Known known[] = {
        {Oid::Sha256Rsa, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 9},
        {Oid::Sha1Rsa, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}, 9},
        {Oid::EcKey, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}, 7},
        {Oid::RsaKey, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9},
        {Oid::CommonName, {0x55, 0x04, 0x03}, 3},
        {Oid::Ignored, {0x2B, 0x81, 0x04, 0x00, 0x1B}, 5},
        {Oid::Ignored, {0x55, 0x04, 0x06}, 3},
        {Oid::Ignored, {0x55, 0x04, 0x08}, 3},
        {Oid::Ignored, {0x55, 0x04, 0x0A}, 3},
        {Oid::Ignored, {0x55, 0x04, 0x0B}, 3},
        {Oid::Ignored, {0x55, 0x1D, 0x0E}, 3},
        {Oid::Ignored, {0x55, 0x1D, 0x23}, 3},
    };
    for (const Known& k : known) {
        if (k.len == len && memcmp(k.bytes, p, len) == 0) {
            return k.oid;
        }
    }
    return Oid::None;
}

struct X509Fields {
    const uint8_t* key = nullptr;
    uint32_t keyLen = 0;
    uint32_t exponent = 0;
    int commonNames = 0;
    bool cnPending = false;
    enum { NoKey, EccKey, RsaKey } keyKind = NoKey;
    bool keyPending = false;
    bool failed = false;
};

// Finds the first two INTEGERs below an RSA key's BIT STRING.
void WalkRsaKey(const uint8_t* p, const uint8_t* end, X509Fields* f, int* integers, int depth)
{
    while (p < end && *integers < 2) {
        Der d;
        if (!ReadDer(p, end, &d)) {
            f->failed = true;
            return;
        }
        if ((d.id & 0x20) && depth < 8) {
            WalkRsaKey(d.content, d.next, f, integers, depth + 1);
        } else if ((d.id & 0x1F) == 0x02) {
            if (*integers == 0) {
                if (d.len > 1) {
                    f->key = d.content + 1;
                    f->keyLen = d.len - 1;
                }
            } else if (d.len <= 4) {
                uint32_t e = 0;
                for (uint32_t i = 0; i < d.len; i++) {
                    e = (e << 8) | d.content[i];
                }
                f->exponent = e;
            }
            (*integers)++;
        }
        p = d.next;
    }
}

void WalkX509(const uint8_t* p, const uint8_t* end, X509Fields* f, int depth)
{
    while (p < end && !f->failed) {
        Der d;
        if (!ReadDer(p, end, &d)) {
            f->failed = true;
            return;
        }
        const uint8_t tag = d.id & 0x1F;
        if (d.id & 0x20) {
            if (depth < 16) {
                WalkX509(d.content, d.next, f, depth + 1);
            }
        } else if (tag == 0x06) {
            switch (MatchOid(d.content, d.len)) {
            case Oid::EcKey:
                f->keyKind = X509Fields::EccKey;
                f->keyPending = true;
                break;
            case Oid::RsaKey:
                f->keyKind = X509Fields::RsaKey;
                f->keyPending = true;
                break;
            case Oid::CommonName:
                f->cnPending = f->commonNames < 2;
                f->commonNames++;
                break;
            default:
                break;
            }
        } else if ((tag == 0x13 || tag == 0x0C) && f->cnPending) {
            char* dst = f->commonNames == 1 ? g_x509Issuer : g_x509Name;
            const uint32_t n = d.len < 127 ? d.len : 127;
            memcpy(dst, d.content, n);
            dst[n] = '\0';
            f->cnPending = false;
        } else if (f->keyPending && f->keyKind == X509Fields::EccKey && (tag == 0x03 || tag == 0x04)) {
            if (d.len >= 2) {
                f->key = d.content + 2;
                f->keyLen = d.len - 2;
            }
            f->keyPending = false;
        } else if (f->keyPending && f->keyKind == X509Fields::RsaKey && tag == 0x03) {
            int integers = 0;
            if (d.len >= 1) {
                WalkRsaKey(d.content + 1, d.next, f, &integers, 0);
            }
            f->keyPending = false;
        }
        p = d.next;
    }
}

// The size of a DER certificate (0 when it does not look like one); the
// fields when asked. ES_ERR_INVALID when an element runs past the buffer.
int ReadX509(const uint8_t* cert, uint32_t certLen, uint32_t* size, X509Fields* fields)
{
    const uint8_t* end = cert + certLen;
    // The identifiers are judged before the lengths, so that something that
    // is no certificate at all is named as such.
    if (!IsSequence(cert[0])) {
        printf("[ES] x509: tag %x, type %x does not look like cert\n", cert[0] & 0x1F, cert[0] & 0xE0);
        *size = 0;
        return 0;
    }
    Der outer;
    if (!ReadDer(cert, end, &outer)) {
        return ES_ERR_INVALID;
    }
    if (outer.len > 0 && !IsSequence(outer.content[0])) {
        printf("[ES] x509: tag %x, type %x does not look like cert\n", outer.content[0] & 0x1F,
               outer.content[0] & 0xE0);
        *size = 0;
        return 0;
    }
    Der tbs;
    if (!ReadDer(outer.content, outer.next, &tbs)) {
        return ES_ERR_INVALID;
    }
    *size = static_cast<uint32_t>(outer.next - cert);
    if (fields != nullptr) {
        g_x509Issuer[0] = '\0';
        g_x509Name[0] = '\0';
        WalkX509(outer.content, outer.next, fields, 0);
        if (fields->failed) {
            return ES_ERR_INVALID;
        }
    }
    return 0;
}

// ---- native format --------------------------------------------------------

int SizeLocked(const uint8_t* cert, uint32_t certLen, uint32_t* size)
{
    if (cert == nullptr || size == nullptr || certLen < 4) {
        return ES_ERR_INVALID;
    }
    const uint32_t sigType = esc::ReadBe32(cert);
    esc::NativeLayout layout;
    uint32_t n = 0;
    if (esc::NativeHeader(sigType, &layout)) {
        if (layout.sigBytes == 512) {
            n = layout.headerSize + esc::kRsaBodySize;
        } else if (layout.sigBytes == 60) {
            n = layout.headerSize + esc::kEccBodySize;
        } else {
            if (certLen < layout.headerSize + esc::kKeyTypeOffset + 4) {
                return ES_ERR_INVALID;
            }
            const uint32_t keyType = esc::ReadBe32(cert + layout.headerSize + esc::kKeyTypeOffset);
            if (keyType == esc::kKeyTypeRsa2048) {
                n = layout.headerSize + esc::kRsaBodySize;
            } else if (keyType == esc::kKeyTypeEcc) {
                n = layout.headerSize + esc::kEccBodySize;
            } else {
                printf("[ES] Invalid key type, %u\n", keyType);
                return ES_ERR_INVALID_KEY_TYPE;
            }
        }
    } else {
        const int rv = ReadX509(cert, certLen, &n, nullptr);
        if (rv != 0) {
            return rv;
        }
        if (n == 0) {
            printf("[ES] Invalid signature type, %x\n", sigType);
            return ES_ERR_INVALID_SIG_TYPE;
        }
    }
    if (n > certLen) {
        return ES_ERR_INVALID;
    }
    *size = n;
    return 0;
}

int FieldsLocked(const uint8_t* cert, uint32_t certLen, const uint8_t** issuer, const uint8_t** name,
                 const uint8_t** publicKey, uint32_t* keySize, uint32_t* exponent)
{
    uint32_t size = 0;
    const int rv = SizeLocked(cert, certLen, &size);
    if (rv != 0) {
        return rv;
    }
    esc::NativeLayout layout;
    const uint32_t sigType = esc::ReadBe32(cert);
    if (!esc::NativeHeader(sigType, &layout)) {
        X509Fields f;
        uint32_t n = 0;
        const int xrv = ReadX509(cert, size, &n, &f);
        if (xrv != 0) {
            return xrv;
        }
        if (n == 0) {
            printf("[ES] Invalid signature type, %x\n", sigType);
            return ES_ERR_INVALID_SIG_TYPE;
        }
        if (issuer)
            *issuer = reinterpret_cast<const uint8_t*>(g_x509Issuer);
        if (name)
            *name = reinterpret_cast<const uint8_t*>(g_x509Name);
        if (publicKey)
            *publicKey = f.key;
        if (keySize)
            *keySize = f.keyLen;
        if (exponent)
            *exponent = f.keyKind == X509Fields::RsaKey ? f.exponent : 0;
        return 0;
    }
    const uint8_t* body = cert + layout.headerSize;
    const uint32_t keyType = esc::ReadBe32(body + esc::kKeyTypeOffset);
    // The size of an ECC-signed certificate assumes an ECC key: a body that
    // claims an RSA key there would have its key read past the certificate.
    const uint32_t keyBodySize = keyType == esc::kKeyTypeRsa2048 ? esc::kRsaBodySize
                                 : keyType == esc::kKeyTypeEcc   ? esc::kEccBodySize
                                                                 : 0;
    if (layout.headerSize + keyBodySize > size) {
        printf("[ES] Invalid key type, %u\n", keyType);
        return ES_ERR_INVALID_KEY_TYPE;
    }
    uint32_t kSize = 0;
    uint32_t e = 0;
    if (keyType == esc::kKeyTypeRsa2048) {
        kSize = 256;
        e = esc::ReadBe32(body + esc::kPublicKeyOffset + 256);
    } else if (keyType == esc::kKeyTypeEcc) {
        kSize = 60;
    }
    if (issuer)
        *issuer = body + esc::kIssuerOffset;
    if (name)
        *name = body + esc::kNameOffset;
    if (publicKey)
        *publicKey = body + esc::kPublicKeyOffset;
    if (keySize)
        *keySize = kSize;
    if (exponent)
        *exponent = e;
    return 0;
}

int FindLocked(const char* wanted, int useIssuerAndName, const uint8_t* const* certs, const uint32_t* sizes,
               uint32_t count, const uint8_t** found, uint32_t* foundSize, const uint8_t** foundIssuer)
{
    if (wanted == nullptr || (count > 0 && (certs == nullptr || sizes == nullptr))) {
        return ES_ERR_INVALID;
    }
    const Text want(wanted);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* issuer = nullptr;
        const uint8_t* name = nullptr;
        if (certs[i] == nullptr || FieldsLocked(certs[i], sizes[i], &issuer, &name, nullptr, nullptr, nullptr) != 0) {
            continue;
        }
        char text[140];
        if (useIssuerAndName) {
            snprintf(text, sizeof(text), "%s-%s", Text(issuer).s, Text(name).s);
        } else {
            snprintf(text, sizeof(text), "%s", Text(name).s);
        }
        if (strcmp(text, want.s) == 0) {
            if (found)
                *found = certs[i];
            if (foundSize)
                *foundSize = sizes[i];
            if (foundIssuer)
                *foundIssuer = issuer;
            return 0;
        }
    }
    return ES_ERR_NOT_FOUND;
}

int HashLocked(const uint8_t* cert, uint32_t size, uint8_t hash[32])
{
    if (cert == nullptr || hash == nullptr) {
        return ES_ERR_INVALID;
    }
    CSL_Sha256Context ctx;
    if (CSL_ResetSha256(&ctx) != 0 || CSL_InputSha256(&ctx, cert, size) != 0 || CSL_ResultSha256(&ctx, hash) != 0) {
        return ES_ERR_CRYPTO;
    }
    return 0;
}

int SignerLocked(ESCertCacheRecord* record, uint32_t signerHandle, const uint8_t* cert, uint32_t certLen,
                 uint32_t* keyHandle)
{
    if (record == nullptr || cert == nullptr || keyHandle == nullptr || certLen < 4) {
        return ES_ERR_INVALID;
    }
    const uint32_t sigType = esc::ReadBe32(cert);
    uint32_t size = 0;
    if (sigType == esc::kSigRsa4096Sha1 || sigType == esc::kSigRsa4096Sha256) {
        size = 1024;
    } else if (sigType == esc::kSigRsa2048Sha1 || sigType == esc::kSigRsa2048Sha256) {
        if (certLen < 320 + esc::kKeyTypeOffset + 4) {
            return ES_ERR_INVALID;
        }
        const uint32_t keyType = esc::ReadBe32(cert + 320 + esc::kKeyTypeOffset);
        if (keyType != esc::kKeyTypeRsa2048) {
            printf("[ES] Invalid key type, %u\n", keyType);
            return ES_ERR_INVALID_KEY_TYPE;
        }
        size = 768;
    } else {
        printf("[ES] Invalid signature type, %x\n", sigType);
        return ES_ERR_INVALID_SIG_TYPE;
    }
    if (size > certLen) {
        return ES_ERR_INVALID;
    }
    const uint8_t* issuer = nullptr;
    const uint8_t* name = nullptr;
    int rv = FieldsLocked(cert, size, &issuer, &name, nullptr, nullptr, nullptr);
    if (rv != 0) {
        return rv;
    }
    uint8_t hash[32];
    const bool cached = RecordValid(record);
    if (cached && strncmp(record->name, reinterpret_cast<const char*>(name), 64) == 0 &&
        strncmp(record->issuer, reinterpret_cast<const char*>(issuer), 64) == 0) {
        rv = HashLocked(cert, size, hash);
        if (rv != 0) {
            return rv;
        }
        if (memcmp(hash, record->hash, sizeof(hash)) != 0) {
            printf("[ES] Failed to match cached cert\n");
            return ES_ERR_VERIFICATION;
        }
        *keyHandle = record->keyHandle;
        return 0;
    }
    uint32_t handle = 0;
    rv = IosCrypto_CreateObject(&handle, IOSC_OBJ_TYPE_PUBLIC, IOSC_SUBTYPE_RSA2048);
    if (rv != 0) {
        printf("[ES] Failed to create pubKey handle, rv=%d\n", rv);
        return MapCryptoCode(rv);
    }
    rv = IosCrypto_ImportCertificate(cert, size, signerHandle, handle);
    if (rv != 0) {
        printf("[ES] Failed to verify cert, rv=%d\n", rv);
        IosCrypto_DeleteObject(handle);
        return MapCryptoCode(rv);
    }
    rv = HashLocked(cert, size, hash);
    if (rv != 0) {
        IosCrypto_DeleteObject(handle);
        return rv;
    }
    if (cached) {
        rv = IosCrypto_DeleteObject(record->keyHandle);
        if (rv != 0) {
            printf("[ES] Failed to delete cached key handle, rv=%d\n", rv);
            IosCrypto_DeleteObject(handle);
            return MapCryptoCode(rv);
        }
    }
    record->keyHandle = handle;
    memcpy(record->name, name, 64);
    memcpy(record->issuer, issuer, 64);
    memcpy(record->hash, hash, sizeof(hash));
    record->generation = IosCrypto_TableGeneration();
    record->inUse = 1;
    *keyHandle = handle;
    return 0;
}

enum class LevelKind { Cert, Cached, Root };

struct Level {
    LevelKind kind = LevelKind::Cert;
    const uint8_t* cert = nullptr;
    uint32_t size = 0;
    int cacheIndex = -1;
    uint32_t handle = 0;
    bool made = false; // key object made for this verification only
};

bool StartsWith(const uint8_t* name, const char* prefix)
{
    return strncmp(reinterpret_cast<const char*>(name), prefix, strlen(prefix)) == 0;
}

int VerifyLevel(Level* levels, int lvl, int rootLevel, uint32_t signer)
{
    Level& level = levels[lvl];
    const uint8_t* name = nullptr;
    uint32_t keySize = 0;
    int rv = FieldsLocked(level.cert, level.size, nullptr, &name, nullptr, &keySize, nullptr);
    if (rv != 0) {
        printf("[ES] GetCertFields failed (rv %d)\n", rv);
        return rv;
    }
    if (lvl == rootLevel - 1) {
        if (!StartsWith(name, "CA")) {
            printf("[ES] VerifyCert: CA cert %s is not one level down from ROOT!\n", Text(name).s);
            return ES_ERR_INVALID;
        }
        return SignerLocked(&g_cache[kCacheCa], signer, level.cert, level.size, &level.handle);
    }
    if (lvl == rootLevel - 2 && (StartsWith(name, "CP") || StartsWith(name, "XS"))) {
        ESCertCacheRecord* record = StartsWith(name, "CP") ? &g_cache[kCacheCp] : &g_cache[kCacheXs];
        return SignerLocked(record, signer, level.cert, level.size, &level.handle);
    }
    if (keySize != 256 && keySize != 60) {
        printf("[ES] Invalid public key size %d for cert %d\n", static_cast<int>(keySize), lvl);
        return ES_ERR_INVALID;
    }
    uint32_t handle = 0;
    rv = IosCrypto_CreateObject(&handle, IOSC_OBJ_TYPE_PUBLIC,
                                keySize == 256 ? IOSC_SUBTYPE_RSA2048 : IOSC_SUBTYPE_ECC233);
    if (rv != 0) {
        printf("[ES] Failed to create pubKey handle, rv=%d\n", rv);
        return MapCryptoCode(rv);
    }
    level.handle = handle;
    level.made = true;
    rv = IosCrypto_ImportCertificate(level.cert, level.size, signer, handle);
    if (rv != 0) {
        printf("[ES] Failed to verify cert, rv=%d\n", rv);
        return MapCryptoCode(rv);
    }
    return 0;
}

int VerifyLocked(const uint8_t* deviceCert, uint32_t deviceCertLen, const uint8_t* const* certs, const uint32_t* sizes,
                 uint32_t count)
{
    if (deviceCert == nullptr || (count > 0 && (certs == nullptr || sizes == nullptr))) {
        printf("[ES] Invalid arguments\n");
        return ES_ERR_INVALID;
    }
    Level levels[ES_MAX_CHAIN_LEVELS + 1];
    const uint8_t* issuer = nullptr;
    uint32_t deviceSize = 0;
    int rv = SizeLocked(deviceCert, deviceCertLen, &deviceSize);
    if (rv != 0) {
        return rv;
    }
    rv = FieldsLocked(deviceCert, deviceSize, &issuer, nullptr, nullptr, nullptr, nullptr);
    if (rv != 0) {
        return rv;
    }
    levels[0].cert = deviceCert;
    levels[0].size = deviceSize;

    Text current(issuer);
    int rootLevel = -1;
    for (int lvl = 1; lvl <= ES_MAX_CHAIN_LEVELS && rootLevel < 0; lvl++) {
        if (strcmp(current.s, "Root") == 0) {
            levels[lvl].kind = LevelKind::Root;
            rootLevel = lvl;
            break;
        }
        bool cached = false;
        for (int i = 0; i < 3 && !cached; i++) {
            const ESCertCacheRecord& r = g_cache[i];
            if (!RecordValid(&r)) {
                continue;
            }
            char path[140];
            snprintf(path, sizeof(path), "%s-%s", Text(r.issuer).s, Text(r.name).s);
            if (strcmp(path, current.s) == 0) {
                levels[lvl].kind = LevelKind::Cached;
                levels[lvl].cacheIndex = i;
                levels[lvl].handle = r.keyHandle;
                current = Text(r.issuer);
                cached = true;
            }
        }
        if (cached) {
            continue;
        }
        const uint8_t* found = nullptr;
        uint32_t foundSize = 0;
        const uint8_t* foundIssuer = nullptr;
        rv = FindLocked(current.s, 1, certs, sizes, count, &found, &foundSize, &foundIssuer);
        if (rv != 0) {
            printf("[ES] Failed to find cert, %s, rv=%d\n", current.s, rv);
            return ES_ERR_NOT_FOUND;
        }
        levels[lvl].cert = found;
        levels[lvl].size = foundSize;
        current = Text(foundIssuer);
    }
    if (rootLevel < 0) {
        printf("[ES] VerifyCert fails: verify chain too long\n");
        return ES_ERR_NOT_FOUND;
    }

    rv = 0;
    for (int lvl = rootLevel - 1; lvl >= 0 && rv == 0; lvl--) {
        const uint32_t signer = lvl + 1 == rootLevel ? IOSC_ROOT_KEY_HANDLE : levels[lvl + 1].handle;
        if (signer == 0) {
            printf("[ES] VerifyCerts internal error, bad key handle\n");
            rv = ES_ERR_INVALID;
            break;
        }
        if (levels[lvl].kind == LevelKind::Cached) {
            continue;
        }
        rv = VerifyLevel(levels, lvl, rootLevel, signer);
    }
    for (int lvl = 0; lvl < rootLevel; lvl++) {
        if (levels[lvl].made) {
            IosCrypto_DeleteObject(levels[lvl].handle);
        }
    }
    return rv;
}

} // namespace

extern "C" {

int GetCertSize(const uint8_t* cert, uint32_t certLen, uint32_t* size)
{
    esc::CoreLock lock;
    return SizeLocked(cert, certLen, size);
}

int GetCertFields(const uint8_t* cert, uint32_t certLen, const uint8_t** issuer, const uint8_t** name,
                  const uint8_t** publicKey, uint32_t* keySize, uint32_t* exponent)
{
    esc::CoreLock lock;
    return FieldsLocked(cert, certLen, issuer, name, publicKey, keySize, exponent);
}

int ParseCertList(const uint8_t* run, uint32_t runLen, const uint8_t** certs, uint32_t* sizes, uint32_t* count)
{
    esc::CoreLock lock;
    if (run == nullptr || runLen == 0 || count == nullptr) {
        printf("[ES] Invalid arguments\n");
        return ES_ERR_INVALID;
    }
    const bool arrays = certs != nullptr || sizes != nullptr;
    const uint32_t capacity = arrays ? *count : 0;
    *count = 0;
    uint32_t pos = 0;
    while (pos < runLen) {
        uint32_t size = 0;
        const int rv = SizeLocked(run + pos, runLen - pos, &size);
        if (rv != 0) {
            return rv;
        }
        if (arrays && *count == capacity) {
            printf("[ES] Input cert array too small\n");
            return ES_ERR_INVALID;
        }
        if (certs)
            certs[*count] = run + pos;
        if (sizes)
            sizes[*count] = size;
        (*count)++;
        pos += size;
    }
    return 0;
}

int FindCertByName(const char* wanted, int useIssuerAndName, const uint8_t* const* certs, const uint32_t* sizes,
                   uint32_t count, const uint8_t** found, uint32_t* foundSize, const uint8_t** foundIssuer)
{
    esc::CoreLock lock;
    return FindLocked(wanted, useIssuerAndName, certs, sizes, count, found, foundSize, foundIssuer);
}

int GenerateCertHash(const uint8_t* cert, uint32_t size, uint8_t hash[32])
{
    return HashLocked(cert, size, hash);
}

int VerifySignerCertCached(ESCertCacheRecord* record, uint32_t signerHandle, const uint8_t* cert, uint32_t certLen,
                           uint32_t* keyHandle)
{
    esc::CoreLock lock;
    return SignerLocked(record, signerHandle, cert, certLen, keyHandle);
}

int VerifyCert(const uint8_t* deviceCert, uint32_t deviceCertLen, const uint8_t* const* certs, const uint32_t* sizes,
               uint32_t count)
{
    esc::CoreLock lock;
    return VerifyLocked(deviceCert, deviceCertLen, certs, sizes, count);
}

} // extern "C"

void ES_ResetSignerCertCache(void)
{
    esc::CoreLock lock;
    for (ESCertCacheRecord& r : g_cache) {
        if (RecordValid(&r)) {
            IosCrypto_DeleteObject(r.keyHandle);
        }
        memset(&r, 0, sizeof(r));
    }
}
