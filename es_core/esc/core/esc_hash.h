// Incremental hashes with caller-owned contexts: SHA-1, HMAC-SHA1, SHA-256
// and MD5, each a reset / input / result triple that allocates nothing.
#pragma once

#include <openssl/md5.h>
#include <openssl/sha.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CSL_SHA1_DIGESTSIZE 20
#define CSL_SHA256_DIGESTSIZE 32
#define MD5_DIGESTSIZE 16
#define CSL_HMAC_KEYSIZE 20

// Result codes of the SHA-1 family and of the SHA-256 / MD5 family.
#define CSL_SHA_ERROR 3
#define CSL_SHA256_ERROR 16

// The contexts are libcrypto's own records, so the block work is done by the
// library while the caller still owns the memory (usually on its stack).
typedef struct CSL_ShaContext {
    SHA_CTX ctx;
} CSL_ShaContext;

typedef struct CSL_HmacContext {
    uint8_t keyBlock[64];
    CSL_ShaContext sha;
} CSL_HmacContext;

typedef struct CSL_Sha256Context {
    SHA256_CTX ctx;
} CSL_Sha256Context;

typedef struct MD5Context {
    MD5_CTX ctx;
} MD5Context;

int CSL_ResetSha(CSL_ShaContext* context);
int CSL_InputSha(CSL_ShaContext* context, const uint8_t* bytes, size_t length);
int CSL_ResultSha(CSL_ShaContext* context, uint8_t digest[CSL_SHA1_DIGESTSIZE]);

int CSL_ResetHmac(CSL_HmacContext* context, const uint8_t key[CSL_HMAC_KEYSIZE]);
int CSL_InputHmac(CSL_HmacContext* context, const uint8_t* bytes, size_t length);
int CSL_ResultHmac(CSL_HmacContext* context, uint8_t digest[CSL_SHA1_DIGESTSIZE]);

int CSL_ResetSha256(CSL_Sha256Context* context);
int CSL_InputSha256(CSL_Sha256Context* context, const uint8_t* bytes, size_t length);
int CSL_ResultSha256(CSL_Sha256Context* context, uint8_t digest[CSL_SHA256_DIGESTSIZE]);

int MD5Reset(MD5Context* context);
int MD5Input(MD5Context* context, const uint8_t* bytes, size_t length);
int MD5Result(MD5Context* context, uint8_t digest[MD5_DIGESTSIZE]);

#ifdef __cplusplus
}
#endif
