// Certificates of the device's chain (a compact native format and a subset
// of X.509 DER): measure, split, search and read them, and verify the chain
// from the device certificate up to the root key.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ES_ERR_INVALID (-2)
#define ES_ERR_CRYPTO (-5)
#define ES_ERR_VERIFICATION (-6)
#define ES_ERR_NOT_FOUND (-8)
#define ES_ERR_INVALID_SIG_TYPE (-9)
#define ES_ERR_INVALID_KEY_TYPE (-10)
#define ES_ERR_SIZE (-14)

#define ES_MAX_CHAIN_LEVELS 7

// One record of the signer certificate cache (CA, XS or CP).
typedef struct ESCertCacheRecord {
    uint32_t inUse;
    uint32_t keyHandle;
    char name[64];
    char issuer[64];
    uint8_t hash[32];
    uint32_t generation; // key-table generation the handle belongs to
} ESCertCacheRecord;

// Every function takes the number of bytes that the certificate may occupy
// and refuses one that runs past them (ES_ERR_INVALID).
int GetCertSize(const uint8_t* cert, uint32_t certLen, uint32_t* size);
// Each output is optional. Issuer and name are 64-byte fields that need not
// end in a NUL.
int GetCertFields(const uint8_t* cert, uint32_t certLen, const uint8_t** issuer, const uint8_t** name,
                  const uint8_t** publicKey, uint32_t* keySize, uint32_t* exponent);
// count: in the capacity of the arrays (when given), out the number found.
int ParseCertList(const uint8_t* run, uint32_t runLen, const uint8_t** certs, uint32_t* sizes, uint32_t* count);
// With useIssuerAndName the text compared is issuer "-" name, else the name.
int FindCertByName(const char* wanted, int useIssuerAndName, const uint8_t* const* certs, const uint32_t* sizes,
                   uint32_t count, const uint8_t** found, uint32_t* foundSize, const uint8_t** foundIssuer);
int GenerateCertHash(const uint8_t* cert, uint32_t size, uint8_t hash[32]);
int VerifySignerCertCached(ESCertCacheRecord* record, uint32_t signerHandle, const uint8_t* cert, uint32_t certLen,
                           uint32_t* keyHandle);
int VerifyCert(const uint8_t* deviceCert, uint32_t deviceCertLen, const uint8_t* const* certs, const uint32_t* sizes,
               uint32_t count);

#ifdef __cplusplus
}
#endif
