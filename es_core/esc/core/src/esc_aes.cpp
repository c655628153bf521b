// The schedule calls work on round-key words, which only libcrypto's
// low-level AES interface accepts; OpenSSL 3 marks it deprecated but keeps it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "esc_aes.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

namespace {

static_assert(sizeof(AES_KEY::rd_key) == AES_MAX_SCHEDULE_WORDS * sizeof(uint32_t),
              "schedule words must match libcrypto's key record");

// Cipher implementations are fetched once per process; an implicit fetch on
// every call would cost more than encrypting a small packet.
const EVP_CIPHER* Cipher(int keyBits, int mode)
{
    static const EVP_CIPHER* const table[2][3] = {
        {EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr), EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr),
         EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)},
        {EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr), EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr),
         EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)},
    };
    const int m = mode == AES_MODE_CBC ? 1 : 0;
    const int k = keyBits == 128 ? 0 : keyBits == 192 ? 1 : 2;
    return table[m][k];
}

// Cipher contexts kept per thread, one for each mode and direction, each with
// the key it was last set up for: while a caller keeps using the same key
// (the usual case: one session key for many packets), a call neither expands
// the key again nor sets the context up anew. In CBC mode the context carries
// on from the last ciphertext block it saw (chain); a call with another IV is
// mended in its first block, since E(P xor IV) = E((P xor IV xor chain) xor
// chain) and D(C) xor IV = (D(C) xor chain) xor chain xor IV. Released, key
// bytes wiped, when the thread ends.
struct KeptContext {
    EVP_CIPHER_CTX* ctx = nullptr;
    int keyBits = 0;
    uint8_t key[32];
    uint8_t chain[CSL_AES_BLOCKSIZE_BYTES];
};

struct ThreadCipherContexts {
    KeptContext kept[2][2]; // [CBC][encrypt]
    ~ThreadCipherContexts();
};

// Reached through a plain per-thread pointer: a thread_local object with a
// destructor costs a library call on every access from this library.
__thread ThreadCipherContexts* t_contexts __attribute__((tls_model("initial-exec"))) = nullptr;

ThreadCipherContexts::~ThreadCipherContexts()
{
    t_contexts = nullptr;
    for (auto& byMode : kept) {
        for (KeptContext& k : byMode) {
            EVP_CIPHER_CTX_free(k.ctx);
            OPENSSL_cleanse(k.key, sizeof(k.key));
            OPENSSL_cleanse(k.chain, sizeof(k.chain));
        }
    }
}

ThreadCipherContexts& Contexts()
{
    ThreadCipherContexts* c = t_contexts;
    if (c == nullptr) {
        thread_local ThreadCipherContexts holder;
        c = t_contexts = &holder;
    }
    return *c;
}

// The kept context for the key, mode and direction, set up when it held
// another key; null when libcrypto fails.
KeptContext* ContextFor(const EVP_CIPHER* impl, const AesKeyInstance* key, int mode, const uint8_t* iv, int encrypt)
{
    KeptContext& k = Contexts().kept[mode == AES_MODE_CBC ? 1 : 0][encrypt ? 1 : 0];
    const size_t keyBytes = static_cast<size_t>(key->keyBits / 8);
    if (k.ctx != nullptr && k.keyBits == key->keyBits && CRYPTO_memcmp(k.key, key->keyMaterial, keyBytes) == 0) {
        return &k;
    }
    if (k.ctx == nullptr) {
        k.ctx = EVP_CIPHER_CTX_new();
        if (k.ctx == nullptr) {
            return nullptr;
        }
    }
    k.keyBits = 0;
    if (EVP_CipherInit_ex2(k.ctx, impl, key->keyMaterial, iv, encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(k.ctx, 0) != 1) {
        EVP_CIPHER_CTX_reset(k.ctx);
        return nullptr;
    }
    k.keyBits = key->keyBits;
    memcpy(k.key, key->keyMaterial, keyBytes);
    if (iv != nullptr) {
        memcpy(k.chain, iv, sizeof(k.chain));
    }
    return &k;
}

int RoundsFor(int keyBits)
{
    switch (keyBits) {
    case 128:
        return 10;
    case 192:
        return 12;
    case 256:
        return 14;
    default:
        return 0;
    }
}

// Runs whole blocks through libcrypto and updates the chaining value.
int RunBlocks(AesCipherInstance* cipher, const AesKeyInstance* key, const uint8_t* input, int inputLenBits,
              uint8_t* output, int encrypt)
{
    if (cipher == nullptr || key == nullptr || RoundsFor(key->keyBits) == 0 ||
        (cipher->mode != AES_MODE_ECB && cipher->mode != AES_MODE_CBC)) {
        return -5;
    }
    if (key->direction != (encrypt ? AES_DIR_ENCRYPT : AES_DIR_DECRYPT)) {
        return -5;
    }
    if (input == nullptr || output == nullptr || inputLenBits <= 0) {
        return 0;
    }
    const int blocks = inputLenBits / 128;
    if (blocks == 0) {
        return 0;
    }
    const int bytes = blocks * CSL_AES_BLOCKSIZE_BYTES;
    const EVP_CIPHER* impl = Cipher(key->keyBits, cipher->mode);
    if (impl == nullptr) {
        return -5;
    }
    const bool cbc = cipher->mode == AES_MODE_CBC;
    KeptContext* k = ContextFor(impl, key, cipher->mode, cbc ? cipher->iv : nullptr, encrypt);
    if (k == nullptr) {
        return -5;
    }
    const size_t B = CSL_AES_BLOCKSIZE_BYTES;
    // Decryption may run in place, so the last ciphertext block is kept
    // before the output overwrites it.
    uint8_t last[CSL_AES_BLOCKSIZE_BYTES];
    if (!encrypt) {
        memcpy(last, input + bytes - B, B);
    }
    int ok = 1;
    int written = 0;
    if (cbc && encrypt) {
        uint8_t first[CSL_AES_BLOCKSIZE_BYTES];
        for (size_t i = 0; i < B; i++) {
            first[i] = static_cast<uint8_t>(input[i] ^ cipher->iv[i] ^ k->chain[i]);
        }
        ok = EVP_CipherUpdate(k->ctx, output, &written, first, static_cast<int>(B));
        if (ok == 1 && bytes > static_cast<int>(B)) {
            int more = 0;
            ok = EVP_CipherUpdate(k->ctx, output + B, &more, input + B, bytes - static_cast<int>(B));
            written += more;
        }
        OPENSSL_cleanse(first, sizeof(first));
    } else {
        ok = EVP_CipherUpdate(k->ctx, output, &written, input, bytes);
        if (ok == 1 && cbc) {
            for (size_t i = 0; i < B; i++) {
                output[i] = static_cast<uint8_t>(output[i] ^ k->chain[i] ^ cipher->iv[i]);
            }
        }
    }
    if (ok != 1 || written != bytes) {
        // Set up again, key and all, on the next call.
        EVP_CIPHER_CTX_reset(k->ctx);
        k->keyBits = 0;
        return -5;
    }
    if (cbc) {
        memcpy(k->chain, encrypt ? output + bytes - B : last, B);
        memcpy(cipher->iv, k->chain, B);
    }
    return blocks * 128;
}

int SwCrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* input, uint32_t length, uint8_t* output,
            int encrypt)
{
    AesKeyInstance keyInstance;
    AesCipherInstance cipher;
    if (Aes_MakeKey(&keyInstance, encrypt ? AES_DIR_ENCRYPT : AES_DIR_DECRYPT, 128, key) != 1) {
        return -1;
    }
    if (Aes_CipherInit(&cipher, AES_MODE_CBC, iv) != 1) {
        OPENSSL_cleanse(&keyInstance, sizeof(keyInstance));
        return -1;
    }
    int result = 0;
    if (length > 0) {
        const uint64_t bits = static_cast<uint64_t>(length) * 8;
        // A length beyond what the bit count can carry is processed as no
        // block at all, so the result is still -1 and nothing is written.
        const int wanted = bits > 0x7FFFFFF0u ? 0 : static_cast<int>(bits);
        const int done = encrypt ? Aes_BlockEncrypt(&cipher, &keyInstance, input, wanted, output)
                                 : Aes_BlockDecrypt(&cipher, &keyInstance, input, wanted, output);
        result = (wanted != 0 && done == wanted) ? 0 : -1;
    }
    OPENSSL_cleanse(&keyInstance, sizeof(keyInstance));
    return result;
}

// Our schedules hold each round-key word built big-endian from the key
// bytes. libcrypto's block code keeps its own word order (the x86-64 code
// keeps the bytes in memory order), so words are turned around on the way
// in and out whenever the two differ.
bool LibraryWordsAreBigEndian()
{
    static const bool same = [] {
        static const uint8_t probe[16] = {0x01, 0x02, 0x03, 0x04};
        AES_KEY k;
        AES_set_encrypt_key(probe, 128, &k);
        const bool bigEndian = k.rd_key[0] == 0x01020304u;
        OPENSSL_cleanse(&k, sizeof(k));
        return bigEndian;
    }();
    return same;
}

void ConvertWords(uint32_t* out, const uint32_t* in, int words)
{
    const bool same = LibraryWordsAreBigEndian();
    for (int i = 0; i < words; i++) {
        out[i] = same ? in[i] : __builtin_bswap32(in[i]);
    }
}

// Words in use for a round count: one round key of four words per round
// and one more.
int ScheduleWords(int rounds)
{
    return 4 * (rounds + 1);
}

using SetKeyFn = int (*)(const unsigned char*, const int, AES_KEY*);
using BlockFn = void (*)(const unsigned char*, unsigned char*, const AES_KEY*);

int MakeSchedule(uint32_t schedule[AES_MAX_SCHEDULE_WORDS], const uint8_t* key, int keyBits, SetKeyFn setKey)
{
    AES_KEY k;
    if (schedule == nullptr || key == nullptr || RoundsFor(keyBits) == 0 || setKey(key, keyBits, &k) != 0) {
        return 0;
    }
    const int rounds = k.rounds;
    memset(schedule, 0, AES_MAX_SCHEDULE_WORDS * sizeof(uint32_t));
    ConvertWords(schedule, k.rd_key, ScheduleWords(rounds));
    OPENSSL_cleanse(&k, sizeof(k));
    return rounds;
}

void RunSchedule(const uint32_t schedule[AES_MAX_SCHEDULE_WORDS], int rounds, const uint8_t input[16],
                 uint8_t output[16], BlockFn block)
{
    if (schedule == nullptr || input == nullptr || output == nullptr ||
        (rounds != 10 && rounds != 12 && rounds != 14)) {
        return;
    }
    AES_KEY k;
    memset(&k, 0, sizeof(k));
    ConvertWords(k.rd_key, schedule, ScheduleWords(rounds));
    k.rounds = rounds;
    block(input, output, &k);
    OPENSSL_cleanse(&k, sizeof(k));
}

} // namespace

extern "C" {

int aes_SwEncrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* input, uint32_t length, uint8_t* output)
{
    return SwCrypt(key, iv, input, length, output, 1);
}

int aes_SwDecrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* input, uint32_t length, uint8_t* output)
{
    return SwCrypt(key, iv, input, length, output, 0);
}

int Aes_MakeKey(AesKeyInstance* key, int direction, int keyLenBits, const uint8_t* keyMaterial)
{
    if (key == nullptr || keyMaterial == nullptr) {
        return -3;
    }
    if (direction != AES_DIR_ENCRYPT && direction != AES_DIR_DECRYPT) {
        return -1;
    }
    const int rounds = RoundsFor(keyLenBits);
    if (rounds == 0) {
        return -2;
    }
    memset(key, 0, sizeof(*key));
    key->direction = direction;
    key->rounds = rounds;
    key->keyBits = keyLenBits;
    memcpy(key->keyMaterial, keyMaterial, static_cast<size_t>(keyLenBits / 8));
    return 1;
}

int Aes_CipherInit(AesCipherInstance* cipher, int mode, const uint8_t* iv)
{
    if (cipher == nullptr || (mode != AES_MODE_ECB && mode != AES_MODE_CBC)) {
        return -4;
    }
    cipher->mode = mode;
    if (iv != nullptr) {
        memcpy(cipher->iv, iv, CSL_AES_BLOCKSIZE_BYTES);
    } else {
        memset(cipher->iv, 0, CSL_AES_BLOCKSIZE_BYTES);
    }
    return 1;
}

int Aes_BlockEncrypt(AesCipherInstance* cipher, const AesKeyInstance* key, const uint8_t* input, int inputLenBits,
                     uint8_t* output)
{
    return RunBlocks(cipher, key, input, inputLenBits, output, 1);
}

int Aes_BlockDecrypt(AesCipherInstance* cipher, const AesKeyInstance* key, const uint8_t* input, int inputLenBits,
                     uint8_t* output)
{
    return RunBlocks(cipher, key, input, inputLenBits, output, 0);
}

int Aes_KeyScheduleEnc(uint32_t schedule[AES_MAX_SCHEDULE_WORDS], const uint8_t* key, int keyBits)
{
    return MakeSchedule(schedule, key, keyBits, AES_set_encrypt_key);
}

int Aes_KeyScheduleDec(uint32_t schedule[AES_MAX_SCHEDULE_WORDS], const uint8_t* key, int keyBits)
{
    return MakeSchedule(schedule, key, keyBits, AES_set_decrypt_key);
}

void Aes_EncryptBlock(const uint32_t schedule[AES_MAX_SCHEDULE_WORDS], int rounds, const uint8_t input[16],
                      uint8_t output[16])
{
    RunSchedule(schedule, rounds, input, output, AES_encrypt);
}

void Aes_DecryptBlock(const uint32_t schedule[AES_MAX_SCHEDULE_WORDS], int rounds, const uint8_t input[16],
                      uint8_t output[16])
{
    RunSchedule(schedule, rounds, input, output, AES_decrypt);
}

} // extern "C"
