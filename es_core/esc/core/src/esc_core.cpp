#include "esc_core.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "esc_aes.h"
#include "esc_cert.h"
#include "esc_crypto.h"
#include "esc_hash.h"
#include "esc_internal.h"

namespace {

constexpr uint32_t kIvOffset = 4;
constexpr uint32_t kEncryptedOffset = 4;
constexpr uint32_t kEncryptedSize = 144;
constexpr uint32_t kClearHashOffset = 148;
constexpr uint32_t kSecretHashOffset = 180;
constexpr uint32_t kDeviceCertOffset = 76;
constexpr uint32_t kDeviceNameOffset = 272;
constexpr uint32_t kDeviceIdOffset = 274;
constexpr uint32_t kRootKeyTypeOffset = 524;
constexpr uint32_t kRootModulusOffset = 528;
constexpr uint32_t kMaxChainCerts = 5;

// Zeroes a buffer that held key material when it goes away.
struct SecretBuffer {
    std::vector<uint8_t> bytes;
    SecretBuffer() = default;
    explicit SecretBuffer(const uint8_t* p, size_t n) : bytes(p, p + n) {}
    ~SecretBuffer() { Wipe(); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    void Wipe()
    {
        if (!bytes.empty()) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
        }
    }
};

struct CoreState {
    bool apiStarted = false;
    bool coreStarted = false;
    std::vector<uint8_t> config;
    // The decrypted secret credential is not kept: only its digest, which
    // tells a later load whether it brings the same credentials.
    uint8_t secretDigest[CSL_SHA256_DIGESTSIZE] = {};
    std::vector<uint8_t> clearCopy;
    uint32_t deviceId = 0;
    bool deviceTypeVp = false;
    bool chainVerified = false;
    bool loaded = false;
    uint8_t masterKey[ESCORE_MASTER_KEY_SIZE] = {};
    bool haveMasterKey = false;
};

CoreState& State()
{
    static CoreState* state = new CoreState(); // lives for the process
    return *state;
}

uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t Be16(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

// The argument record that carries each call into the core and its result.
struct CoreArgs {
    int result = ESCORE_ERR_FAILED;
    const uint8_t* config = nullptr;
    uint32_t configLen = 0;
    uint8_t* secret = nullptr;
    uint32_t secretLen = 0;
    const uint8_t* clear = nullptr;
    uint32_t clearLen = 0;
    uint32_t flags = 0;
    uint32_t deviceId = 0;
    uint32_t deviceType = 0;
    uint8_t deviceCert[ESCORE_DEVICE_CERT_SIZE] = {};
};

void SetRootFromConfig(const CoreState& s)
{
    IosCrypto_SetRootKey(s.config.data() + 28, 512, Be32(s.config.data() + 8));
}

// A big-endian number without its leading zero bytes.
std::pair<const uint8_t*, uint32_t> Significant(const uint8_t* bytes, uint32_t length)
{
    while (length > 0 && bytes[0] == 0) {
        bytes++;
        length--;
    }
    return {bytes, length};
}

// Anyone who holds the shared master secret key can seal credentials, with
// a root key of their own making: the root a credential names counts only
// when it is the configured root. The record's modulus field holds the root
// as a 512-byte number (a full 4096-bit key compares byte for byte; a shorter
// key sits right-aligned, as the crypto layer reads the field), and the
// exponents must match too.
bool RootIsConfigured(const CoreState& s, const uint8_t* modulus, uint32_t modLen, uint32_t exponent)
{
    const auto configured = Significant(s.config.data() + 28, 512);
    const auto given = Significant(modulus, modLen);
    return configured.second > 0 && configured.second == given.second &&
           memcmp(configured.first, given.first, given.second) == 0 && Be32(s.config.data() + 8) == exponent;
}

void _es_hypercalls_init(CoreArgs* a)
{
    CoreState& s = State();
    if (s.coreStarted) {
        a->result = ESCORE_ERR_ALREADY_LOADED;
        return;
    }
    if (s.config.empty()) {
        // The record is judged before it is kept, so a rejected record does
        // not stay behind to spoil a later start.
        if (a->config == nullptr || a->configLen < ESCORE_CONFIG_RECORD_SIZE) {
            a->result = ESCORE_ERR_REJECTED;
            return;
        }
        const uint32_t keyType = Be32(a->config + 4);
        if (keyType != 0 && keyType != 1) {
            a->result = ESCORE_ERR_REJECTED;
            return;
        }
        s.config.assign(a->config, a->config + a->configLen);
        IosCrypto_ResetKeyTables();
        SetRootFromConfig(s);
    }
    ESC_LOG(ESC_LOG_INFO, "_es_hypercalls_init", "mem pool size = %d", 0);
    s.coreStarted = true;
    a->result = 0;
}

bool CheckSizes(const CoreArgs* a)
{
    if (a->secretLen != ESCORE_SECRET_CRED_SIZE) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "Size mismatch for dev_cred_secret %d vs %d", ESCORE_SECRET_CRED_SIZE,
                static_cast<int>(a->secretLen));
        return false;
    }
    if (a->clearLen < ESCORE_CLEAR_CRED_MIN_SIZE) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "Size mismatch for dev_cred_clear %d vs %d", ESCORE_CLEAR_CRED_MIN_SIZE,
                static_cast<int>(a->clearLen));
        return false;
    }
    return true;
}

void Sha256(const uint8_t* data, size_t len, uint8_t digest[CSL_SHA256_DIGESTSIZE])
{
    CSL_Sha256Context ctx;
    CSL_ResetSha256(&ctx);
    CSL_InputSha256(&ctx, data, len);
    CSL_ResultSha256(&ctx, digest);
    OPENSSL_cleanse(&ctx, sizeof(ctx));
}

bool Sha256Equals(const uint8_t* data, size_t len, const uint8_t* expected)
{
    uint8_t digest[CSL_SHA256_DIGESTSIZE];
    Sha256(data, len, digest);
    return CRYPTO_memcmp(digest, expected, sizeof(digest)) == 0;
}

bool _ms_decrypt(CoreArgs* a)
{
    const CoreState& s = State();
    const uint32_t secretFormat = Be16(a->secret);
    if (secretFormat != 1) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "Unknown master secret format - %d", static_cast<int>(secretFormat));
        return false;
    }
    const uint32_t clearFormat = Be16(a->clear);
    if (clearFormat != 1) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "Unknown clear dev cred format - %d", static_cast<int>(clearFormat));
        return false;
    }
    if (!s.haveMasterKey) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "master secret key is not provisioned");
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "ms decrypt failed");
        return false;
    }
    uint8_t* region = a->secret + kEncryptedOffset;
    if (aes_SwDecrypt(s.masterKey, a->clear + kIvOffset, region, kEncryptedSize, region) != 0) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "ms decrypt failed");
        return false;
    }
    if (!Sha256Equals(a->secret, kSecretHashOffset, a->secret + kSecretHashOffset)) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "Master secret hash check failed!");
        return false;
    }
    if (!Sha256Equals(a->clear, a->clearLen, a->secret + kClearHashOffset)) {
        ESC_LOG(ESC_LOG_ERROR, "_ms_decrypt", "clear dev cred hash check failed!");
        return false;
    }
    return true;
}

bool esc_decrypt_cred(CoreArgs* a)
{
    if (!CheckSizes(a)) {
        return false;
    }
    if (!_ms_decrypt(a)) {
        ESC_LOG(ESC_LOG_ERROR, "esc_decrypt_cred", "Failed decrypting the master secret");
        return false;
    }
    return true;
}

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void RestoreRootKey(const CoreState& s)
{
    if (s.chainVerified) {
        const uint32_t type = Be32(s.clearCopy.data() + kRootKeyTypeOffset);
        const uint32_t modLen = type == 1 ? 256 : 512;
        IosCrypto_SetRootKey(s.clearCopy.data() + kRootModulusOffset, modLen,
                             Be32(s.clearCopy.data() + kRootModulusOffset + modLen));
    } else {
        SetRootFromConfig(s);
    }
}

// Derives the device identity from the credentials and verifies the device
// certificate's chain. Nothing of the core's state changes unless every
// step succeeds, and new credentials are derived afresh rather than reported
// with the identity of earlier ones.
bool _root_key_extract(CoreArgs* a)
{
    CoreState& s = State();
    if (s.config.empty()) {
        return false;
    }
    uint8_t secretDigest[CSL_SHA256_DIGESTSIZE];
    Sha256(a->secret, ESCORE_SECRET_CRED_SIZE, secretDigest);
    if (s.chainVerified && a->clearLen == s.clearCopy.size() &&
        CRYPTO_memcmp(a->clear, s.clearCopy.data(), a->clearLen) == 0 &&
        CRYPTO_memcmp(secretDigest, s.secretDigest, sizeof(secretDigest)) == 0) {
        return true;
    }
    std::vector<uint8_t> clearCopy(a->clear, a->clear + a->clearLen);
    const uint8_t* clear = clearCopy.data();

    uint32_t deviceId = 0;
    for (uint32_t i = 0; i < 8; i++) {
        const int v = HexValue(clear[kDeviceIdOffset + i]);
        if (v < 0) {
            ESC_LOG(ESC_LOG_ERROR, "_root_key_extract", "Malformed device id in the device certificate name");
            return false;
        }
        deviceId = (deviceId << 4) | static_cast<uint32_t>(v);
    }
    const bool vp = clear[kDeviceNameOffset] == 'V' && clear[kDeviceNameOffset + 1] == 'P';

    const uint32_t rootType = Be32(clear + kRootKeyTypeOffset);
    if (rootType != 0 && rootType != 1) {
        return false;
    }
    const uint32_t modLen = rootType == 1 ? 256 : 512;
    const uint32_t chainStart = kRootModulusOffset + modLen + 4;
    if (a->clearLen < chainStart) {
        return false;
    }
    if (!RootIsConfigured(s, clear + kRootModulusOffset, modLen, Be32(clear + kRootModulusOffset + modLen))) {
        ESC_LOG(ESC_LOG_ERROR, "_root_key_extract", "Root key of the credentials is not the configured root");
        return false;
    }

    // The chain is verified under the root key of these credentials; signer
    // certificates cached under another root are not trusted for it.
    IosCrypto_SetRootKey(clear + kRootModulusOffset, modLen, Be32(clear + kRootModulusOffset + modLen));
    ES_ResetSignerCertCache();
    const uint8_t* certs[kMaxChainCerts];
    uint32_t sizes[kMaxChainCerts];
    uint32_t count = kMaxChainCerts;
    if (ParseCertList(clear + chainStart, a->clearLen - chainStart, certs, sizes, &count) != 0) {
        RestoreRootKey(s);
        return false;
    }
    ESC_LOG(ESC_LOG_INFO, "_root_key_extract", "Found %d certs", static_cast<int>(count));
    if (VerifyCert(clear + kDeviceCertOffset, ESCORE_DEVICE_CERT_SIZE, certs, sizes, count) != 0) {
        RestoreRootKey(s);
        return false;
    }
    ESC_LOG(ESC_LOG_INFO, "_root_key_extract", "Device cert chain verified.");

    // The device id object is made only now, after the chain checked out, and
    // replaces the one of earlier credentials.
    IosCrypto_DeleteFixedObject(IOSC_DEVICE_ID_HANDLE);
    if (IosCrypto_CreateFixedObject(IOSC_DEVICE_ID_HANDLE, IOSC_OBJ_TYPE_DATA, IOSC_SUBTYPE_DATA5, nullptr, 0,
                                    &deviceId) != 0) {
        RestoreRootKey(s);
        return false;
    }
    memcpy(s.secretDigest, secretDigest, sizeof(secretDigest));
    s.clearCopy.swap(clearCopy);
    s.deviceId = deviceId;
    s.deviceTypeVp = vp;
    s.chainVerified = true;
    // The root key now lies in the core's own copy of the clear credential.
    RestoreRootKey(s);
    return true;
}

void esc_load_credentials(CoreArgs* a)
{
    CoreState& s = State();
    a->result = ESCORE_ERR_FAILED;
    if (!s.coreStarted) {
        a->result = ESCORE_ERR_NOT_READY;
        return;
    }
    if (s.loaded) {
        a->result = ESCORE_ERR_ALREADY_LOADED;
        return;
    }
    // A secret credential given already decrypted skips the decryption and
    // its hash checks, but not the size checks: every later step reads fixed
    // offsets of both credentials.
    const bool decrypted = (a->flags & ESCORE_LOAD_FLAG_DECRYPTED) != 0;
    if (a->secret == nullptr || a->clear == nullptr || !(decrypted ? CheckSizes(a) : esc_decrypt_cred(a))) {
        a->result = ESCORE_ERR_CREDENTIALS;
        return;
    }
    if (!_root_key_extract(a)) {
        a->result = ESCORE_ERR_REJECTED;
        return;
    }
    uint32_t id = 0;
    const int rv = IosCrypto_GetData(IOSC_DEVICE_ID_HANDLE, &id);
    if (rv != 0) {
        ESC_LOG(ESC_LOG_INFO, "esc_load_credentials", "Failed retrieving device ID - %d", rv);
        return;
    }
    s.loaded = true;
    a->result = 0;
}

void esc_device_idcert_get(CoreArgs* a)
{
    const CoreState& s = State();
    if (!s.coreStarted || !s.loaded) {
        a->result = ESCORE_ERR_NOT_READY;
        return;
    }
    a->deviceId = s.deviceId;
    a->deviceType = s.deviceTypeVp ? ESCORE_DEVICE_TYPE_VP : 0;
    memcpy(a->deviceCert, s.clearCopy.data() + kDeviceCertOffset, ESCORE_DEVICE_CERT_SIZE);
    ESC_LOG(ESC_LOG_DEBUG, "esc_device_idcert_get", "dev id 0x%08x - type 0x%08x", a->deviceId, a->deviceType);
    a->result = 0;
}

// Opens a provisioned file that only its owner may read and write.
int ReadOwnerOnlyFile(const char* path, std::vector<uint8_t>* out, size_t maxSize)
{
    if (path == nullptr) {
        return ESCORE_ERR_FAILED;
    }
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ESC_LOG(ESC_LOG_ERROR, "ESCore", "Cannot open provisioned file %s", path);
        return ESCORE_ERR_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        static_cast<uint64_t>(st.st_size) > maxSize) {
        ESC_LOG(ESC_LOG_ERROR, "ESCore", "Provisioned file %s must be a regular file of mode 0600 owned by us", path);
        close(fd);
        return ESCORE_ERR_FAILED;
    }
    out->assign(static_cast<size_t>(st.st_size), 0);
    size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != out->size()) {
        OPENSSL_cleanse(out->data(), out->size());
        return ESCORE_ERR_FAILED;
    }
    return 0;
}

// The device queries ask the core for id, type and certificate and pass on
// only the number asked for.
int DeviceQuery(uint32_t CoreArgs::*field, uint32_t* out)
{
    esc::CoreLock lock;
    if (!State().apiStarted) {
        return ESCORE_ERR_NOT_STARTED;
    }
    CoreArgs a;
    esc_device_idcert_get(&a);
    if (a.result == 0 && out != nullptr) {
        *out = a.*field;
    }
    return a.result;
}

} // namespace

extern "C" {

int ESCore_Init(const void* config, uint32_t configLen)
{
    esc::CoreLock lock;
    CoreState& s = State();
    if (s.apiStarted) {
        return ESCORE_ERR_ALREADY_STARTED;
    }
    std::vector<uint8_t> work;
    if (config != nullptr) {
        const uint8_t* p = static_cast<const uint8_t*>(config);
        work.assign(p, p + configLen);
    }
    CoreArgs a;
    a.config = config != nullptr ? work.data() : nullptr;
    a.configLen = configLen;
    _es_hypercalls_init(&a);
    if (a.result == ESCORE_ERR_ALREADY_LOADED) {
        return ESCORE_ERR_ALREADY_STARTED;
    }
    if (a.result != 0) {
        return a.result;
    }
    s.apiStarted = true;
    return 0;
}

int ESCore_LoadCredentials(const void* secret, uint32_t secretLen, const void* clear, uint32_t clearLen, uint32_t flags)
{
    esc::CoreLock lock;
    if (!State().apiStarted) {
        return ESCORE_ERR_NOT_STARTED;
    }
    // The caller's secret credential stays as it was: decryption works on a copy.
    SecretBuffer work;
    if (secret != nullptr) {
        const uint8_t* p = static_cast<const uint8_t*>(secret);
        work.bytes.assign(p, p + secretLen);
    }
    CoreArgs a;
    a.secret = secret != nullptr ? work.bytes.data() : nullptr;
    a.secretLen = secretLen;
    a.clear = static_cast<const uint8_t*>(clear);
    a.clearLen = clearLen;
    a.flags = flags;
    esc_load_credentials(&a);
    return a.result;
}

void ESCore_UnloadCredentials(void)
{
    esc::CoreLock lock;
    State().loaded = false;
}

int ESCore_AreCredentialsLoaded(void)
{
    esc::CoreLock lock;
    return State().loaded ? 1 : 0;
}

int ESCore_GetDeviceId(uint32_t* deviceId)
{
    return DeviceQuery(&CoreArgs::deviceId, deviceId);
}

int ESCore_GetDeviceType(uint32_t* deviceType)
{
    return DeviceQuery(&CoreArgs::deviceType, deviceType);
}

int ESCore_GetDeviceGuid(uint64_t* guid)
{
    esc::CoreLock lock;
    uint32_t id = 0;
    uint32_t type = 0;
    int rv = ESCore_GetDeviceId(&id);
    if (rv != 0) {
        return rv;
    }
    rv = ESCore_GetDeviceType(&type);
    if (rv != 0) {
        return rv;
    }
    if (guid != nullptr) {
        *guid = (static_cast<uint64_t>(type) << 32) | id;
    }
    return 0;
}

int ESCore_SetMasterSecretKey(const uint8_t key[ESCORE_MASTER_KEY_SIZE])
{
    esc::CoreLock lock;
    if (key == nullptr) {
        return ESCORE_ERR_FAILED;
    }
    CoreState& s = State();
    memcpy(s.masterKey, key, ESCORE_MASTER_KEY_SIZE);
    s.haveMasterKey = true;
    return 0;
}

int ESCore_SetMasterSecretKeyHex(const char* text)
{
    if (text == nullptr) {
        return ESCORE_ERR_FAILED;
    }
    // 32 hexadecimal digits; only white space may follow them.
    size_t n = strnlen(text, 64);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '\t')) {
        n--;
    }
    uint8_t key[ESCORE_MASTER_KEY_SIZE];
    bool ok = n == 2 * ESCORE_MASTER_KEY_SIZE;
    for (size_t i = 0; ok && i < ESCORE_MASTER_KEY_SIZE; i++) {
        const int hi = HexValue(static_cast<uint8_t>(text[2 * i]));
        const int lo = HexValue(static_cast<uint8_t>(text[2 * i + 1]));
        ok = hi >= 0 && lo >= 0;
        key[i] = static_cast<uint8_t>((hi << 4) | (lo & 0x0F));
    }
    const int rv = ok ? ESCore_SetMasterSecretKey(key) : ESCORE_ERR_FAILED;
    OPENSSL_cleanse(key, sizeof(key));
    return rv;
}

int ESCore_LoadMasterSecretKeyFile(const char* path)
{
    SecretBuffer text;
    if (ReadOwnerOnlyFile(path, &text.bytes, 64) != 0) {
        return ESCORE_ERR_FAILED;
    }
    char terminated[65];
    memcpy(terminated, text.bytes.data(), text.bytes.size());
    terminated[text.bytes.size()] = '\0';
    const int rv = ESCore_SetMasterSecretKeyHex(terminated);
    OPENSSL_cleanse(terminated, sizeof(terminated));
    if (rv != 0) {
        ESC_LOG(ESC_LOG_ERROR, "ESCore", "Master secret key file %s does not hold 32 hexadecimal digits", path);
    }
    return rv;
}

int ESCore_LoadConfigRecordFile(const char* path, uint8_t* record, uint32_t capacity, uint32_t* length)
{
    if (record == nullptr || length == nullptr) {
        return ESCORE_ERR_FAILED;
    }
    std::vector<uint8_t> bytes;
    if (ReadOwnerOnlyFile(path, &bytes, capacity) != 0) {
        return ESCORE_ERR_FAILED;
    }
    memcpy(record, bytes.data(), bytes.size());
    *length = static_cast<uint32_t>(bytes.size());
    return 0;
}

} // extern "C"

void esc_ResetForTest(void)
{
    esc::CoreLock lock;
    CoreState& s = State();
    ES_ResetSignerCertCache();
    s.apiStarted = false;
    s.coreStarted = false;
    s.config.clear();
    memset(s.secretDigest, 0, sizeof(s.secretDigest));
    s.clearCopy.clear();
    s.deviceId = 0;
    s.deviceTypeVp = false;
    s.chainVerified = false;
    s.loaded = false;
    OPENSSL_cleanse(s.masterKey, sizeof(s.masterKey));
    s.haveMasterKey = false;
    IosCrypto_SetRootKey(nullptr, 0, 0);
    IosCrypto_ResetKeyTables();
}
