// The device security core: loads the device's credentials, checks them and
// the device certificate's chain, and answers for the device id, type and GUID.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ESCORE_ERR_ALREADY_STARTED (-17011)
#define ESCORE_ERR_FAILED (-17101)
#define ESCORE_ERR_NOT_READY (-17130)
#define ESCORE_ERR_CREDENTIALS (-17132)
#define ESCORE_ERR_NOT_STARTED (-17134)
#define ESCORE_ERR_REJECTED (-17135)
#define ESCORE_ERR_ALREADY_LOADED (-17136)

#define ESCORE_CONFIG_RECORD_SIZE 540
#define ESCORE_SECRET_CRED_SIZE 212
#define ESCORE_CLEAR_CRED_MIN_SIZE 528
#define ESCORE_DEVICE_CERT_SIZE 384
#define ESCORE_MASTER_KEY_SIZE 16
#define ESCORE_DEVICE_TYPE_VP 6

// flags bit 0: the secret credential is given already decrypted.
#define ESCORE_LOAD_FLAG_DECRYPTED 1u

int ESCore_Init(const void* config, uint32_t configLen);
int ESCore_LoadCredentials(const void* secret, uint32_t secretLen, const void* clear, uint32_t clearLen,
                           uint32_t flags);
void ESCore_UnloadCredentials(void);
int ESCore_AreCredentialsLoaded(void);
int ESCore_GetDeviceId(uint32_t* deviceId);
int ESCore_GetDeviceType(uint32_t* deviceType);
int ESCore_GetDeviceGuid(uint64_t* guid);

// The master secret key is a provisioned setting: given by the engine from
// its configuration, or read from a file of 32 hexadecimal digits that only
// its owner may read or write (mode 0600 or stricter). 0 or ESCORE_ERR_FAILED.
int ESCore_SetMasterSecretKey(const uint8_t key[ESCORE_MASTER_KEY_SIZE]);
// The same key as 32 hexadecimal digits, as a configuration value holds it.
int ESCore_SetMasterSecretKeyHex(const char* text);
int ESCore_LoadMasterSecretKeyFile(const char* path);
// Reads a provisioned configuration record (binary, 0600 like the key file).
int ESCore_LoadConfigRecordFile(const char* path, uint8_t* record, uint32_t capacity, uint32_t* length);

#ifdef __cplusplus
}
#endif
