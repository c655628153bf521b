// What the rendezvous modules share inside: the logger and the key context.
#ifndef ZAZ_PXD_INTERNAL_H
#define ZAZ_PXD_INTERNAL_H

#include <stdint.h>

#include "log.h"
#include "pxd.h"
#include "vpl_socket.h"
#include "vpl_th.h"
#include "vpl_types.h"

struct pxd_key_s {
    uint8_t sign[20];
    uint8_t aes[16];
};

// Every rendezvous log line starts with the UTC stamp and "pxd:".
void pxd_log(int level, const char* file, int line, const char* function, const char* fmt, ...) VPL_PRINTF_LIKE(5, 6);
#define PXD_LOG(level, fmt, ...) pxd_log(level, __FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__)
#define PXD_ERROR(fmt, ...) PXD_LOG(LOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)
#define PXD_WARN(fmt, ...) PXD_LOG(LOG_LEVEL_WARN, fmt, ##__VA_ARGS__)
#define PXD_INFO(fmt, ...) PXD_LOG(LOG_LEVEL_INFO, fmt, ##__VA_ARGS__)

// SHA-1 of the signing key followed by the bytes, compared in constant time
// with the expected digest.
int pxd_check_digest(const pxd_key_t* key, const uint8_t* bytes, size_t length, const uint8_t* expected);
void pxd_digest(const pxd_key_t* key, const uint8_t* bytes, size_t length, uint8_t out[20]);

// VPLMutex_Init and VPLMutex_Lock that log a failure; the caller carries on.
void pxd_mutex_init(VPLMutex__t* mutex);
void pxd_mutex_lock(VPLMutex__t* mutex);

// Fills in the caller's error record, where the caller passed one.
void pxd_set_error(pxd_error_t* error, int code, const char* message);
// Closes an open socket and marks it closed.
void pxd_close_socket(VPLSocket_t* s);

// Tests: queues a Query_server_declaration (which nothing else sends) with an
// optional completion callback, to exercise the command table and the queue.
int pxd_test_queue_query(pxd_client_t* client, int opaque, pxd_packet_done_t done, pxd_error_t* error);
// Tests: client threads still running (proxy-mode clients end on their own).
int pxd_test_live_threads(void);

#endif
