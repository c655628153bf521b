// Shared inside the crypto core: the one lock around its process-wide
// state, its log lines and the root key that the security core sets.
#pragma once

#include <stdint.h>

#define ESC_LOG_DEBUG 1
#define ESC_LOG_INFO 2
#define ESC_LOG_ERROR 4

void esc_LogWrite(int level, const char* file, int line, const char* function, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

#define ESC_LOG(level, function, fmt, ...) esc_LogWrite(level, __FILE__, __LINE__, function, fmt, ##__VA_ARGS__)

namespace esc {

// The key table, the chunk pool, the signer cache, the certificate name
// buffers and the credential state are process-wide; every entry point that
// touches them holds this (recursive) lock.
class CoreLock {
public:
    CoreLock();
    ~CoreLock();
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

} // namespace esc

extern "C" {

// The root key handle answers with this modulus and exponent word (the
// modulus stays owned by the security core). A length of 0 clears it.
void IosCrypto_SetRootKey(const uint8_t* modulus, uint32_t modulusLen, uint32_t exponentWord);
// Removes an object under a reserved handle; only the security core does
// this, to replace the device id object.
int IosCrypto_DeleteFixedObject(uint32_t handle);
// Grows each time the key tables are reset, so that holders of key handles
// can tell that their handles no longer exist.
uint32_t IosCrypto_TableGeneration(void);

// Forgets every cached signer certificate and deletes its key object.
void ES_ResetSignerCertCache(void);

// Returns the whole crypto core to its state at process start (tests only).
void esc_ResetForTest(void);

} // extern "C"
