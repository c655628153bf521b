// AES (128/192/256-bit keys) in ECB and CBC mode without padding, and the two
// AES-128-CBC calls the engine uses; callers pad to whole blocks themselves.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CSL_AES_BLOCKSIZE_BYTES 16
#define CSL_AES_KEYSIZE_BYTES 16

#define AES_DIR_ENCRYPT 0
#define AES_DIR_DECRYPT 1
#define AES_MODE_ECB 1
#define AES_MODE_CBC 2

// Words of the largest round-key schedule (AES-256: 15 round keys).
#define AES_MAX_SCHEDULE_WORDS 60

// The key record keeps the key bytes: libcrypto's cipher expands them.
typedef struct AesKeyInstance {
    int direction;
    int rounds;
    int keyBits;
    uint8_t keyMaterial[32];
} AesKeyInstance;

typedef struct AesCipherInstance {
    int mode;
    uint8_t iv[CSL_AES_BLOCKSIZE_BYTES];
} AesCipherInstance;

// AES-128-CBC over length bytes: 0 when every byte was processed, -1
// otherwise (a partial last block is left unwritten). The IV is not changed.
int aes_SwEncrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* input, uint32_t length, uint8_t* output);
int aes_SwDecrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* input, uint32_t length, uint8_t* output);

// 1 on success; -3 no record or key, -1 bad direction, -2 bad key length.
int Aes_MakeKey(AesKeyInstance* key, int direction, int keyLenBits, const uint8_t* keyMaterial);
// 1 on success; -4 bad mode; a missing IV means 16 zero bytes.
int Aes_CipherInit(AesCipherInstance* cipher, int mode, const uint8_t* iv);
// Bits processed (whole blocks x 128); -5 bad record or key direction; 0 for
// no input. Input and output may be the same buffer.
int Aes_BlockEncrypt(AesCipherInstance* cipher, const AesKeyInstance* key, const uint8_t* input, int inputLenBits,
                     uint8_t* output);
int Aes_BlockDecrypt(AesCipherInstance* cipher, const AesKeyInstance* key, const uint8_t* input, int inputLenBits,
                     uint8_t* output);

// Round-key schedules: 32-bit words built big-endian from the key bytes; the
// decryption schedule is the encryption one with its round keys in reverse
// order and InvMixColumns applied to all but the first and the last. The
// result is the round count (10, 12 or 14), 0 for an unknown key length.
int Aes_KeyScheduleEnc(uint32_t schedule[AES_MAX_SCHEDULE_WORDS], const uint8_t* key, int keyBits);
int Aes_KeyScheduleDec(uint32_t schedule[AES_MAX_SCHEDULE_WORDS], const uint8_t* key, int keyBits);
void Aes_EncryptBlock(const uint32_t schedule[AES_MAX_SCHEDULE_WORDS], int rounds, const uint8_t input[16],
                      uint8_t output[16]);
void Aes_DecryptBlock(const uint32_t schedule[AES_MAX_SCHEDULE_WORDS], int rounds, const uint8_t input[16],
                      uint8_t output[16]);

#ifdef __cplusplus
}
#endif
