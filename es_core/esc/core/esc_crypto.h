// Key objects of the crypto core: a fixed table of handles whose key data
// lives in a fixed pool of 32-byte chunks, with hashing, signature checks and
// certificate import on top.
#pragma once

#include <stdint.h>

#include "esc_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IOSC_OBJ_TYPE_SECRET 0
#define IOSC_OBJ_TYPE_PUBLIC 1
#define IOSC_OBJ_TYPE_KEYPAIR 2
#define IOSC_OBJ_TYPE_DATA 3

#define IOSC_SUBTYPE_AES128 0
#define IOSC_SUBTYPE_SECRET20 1
#define IOSC_SUBTYPE_RSA2048 2
#define IOSC_SUBTYPE_RSA4096 3
#define IOSC_SUBTYPE_ECC233 4
#define IOSC_SUBTYPE_DATA5 5
#define IOSC_SUBTYPE_DATA6 6

#define IOSC_NUM_HANDLES 100
#define IOSC_FIRST_FREE_HANDLE 12
#define IOSC_DEVICE_ID_HANDLE 1
#define IOSC_ROOT_KEY_HANDLE 0xFFFFFFFu

#define IOSC_HASH_SHA1 0
#define IOSC_HASH_SHA256 256
#define IOSC_HASH_FIRST 0
#define IOSC_HASH_MIDDLE 1
#define IOSC_HASH_FINAL 2

#define IOSC_ERROR_ACCESS (-2000)
#define IOSC_ERROR_EXISTS (-2001)
#define IOSC_ERROR_INVALID (-2002)
#define IOSC_ERROR_INVALID_OBJTYPE (-2005)
#define IOSC_ERROR_INVALID_FORMAT (-2008)
#define IOSC_ERROR_FAIL_CHECKVALUE (-2011)
#define IOSC_ERROR_FAIL_INTERNAL (-2012)
#define IOSC_ERROR_MAX (-2013)
#define IOSC_ERROR_INVALID_SIZE (-2014)

// The caller's hash record, large enough for either digest.
typedef union IosCryptoHashContext {
    CSL_ShaContext sha1;
    CSL_Sha256Context sha256;
} IosCryptoHashContext;

int IosCrypto_ResetKeyTables(void);
// dataWord is optional.
int IosCrypto_CreateFixedObject(uint32_t handle, uint32_t type, uint32_t subtype, const uint8_t* data, uint32_t dataLen,
                                const uint32_t* dataWord);
int IosCrypto_CreateObject(uint32_t* handle, uint32_t type, uint32_t subtype);
int IosCrypto_DeleteObject(uint32_t handle);
int IosCrypto_GetObjectType(uint32_t handle, uint32_t* type, uint32_t* subtype);
int IosCrypto_GetObjectSize(uint32_t handle, uint32_t* size);
int IosCrypto_SetProtection(uint32_t handle, uint32_t value);
// exponent: 4 bytes, big-endian, for RSA keys only.
int IosCrypto_SetPublicKey(const uint8_t* key, const uint8_t* exponent, uint32_t handle);
int IosCrypto_GetData(uint32_t handle, uint32_t* value);
// mode: 0-255 SHA-1, 256-511 SHA-256; the low eight bits are the step.
int IosCrypto_GenerateHash(IosCryptoHashContext* context, const uint8_t* data, uint32_t length, uint32_t mode,
                           uint8_t* digest);
int IosCrypto_VerifySignature(const uint8_t* digest, uint32_t digestLen, uint32_t handle, const uint8_t* signature);
// Verifies a native certificate of certLen bytes with the signer and loads its
// public key into the target.
int IosCrypto_ImportCertificate(const uint8_t* certificate, uint32_t certLen, uint32_t signerHandle,
                                uint32_t targetHandle);

#ifdef __cplusplus
}
#endif
