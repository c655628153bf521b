// The rendezvous protocol: packets, login blobs, wake-up messages and the
// small utilities the rendezvous client and the device login share.
//
// Every packet, blob and wake-up message comes from outside the process:
// every length and count is checked against the bytes present before use.
#ifndef ZAZ_PXD_H
#define ZAZ_PXD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PXD_HEADER_SIZE = 30,
    PXD_SIGNATURE_SIZE = 20,
    PXD_CHALLENGE_SIZE = 16,
    PXD_STAMP_SIZE = 255,
};

// Packet types.
enum {
    Send_response = 9,
    Send_ping = 35,
    Reject_pxd_credentials = 200,
    Send_pxd_login = 201,
    Declare_server = 202,
    Query_server_declaration = 203,
    Send_server_declaration = 204,
    Start_connection_attempt = 205,
    Start_proxy_connection = 206,
    Send_pxd_challenge = 208,
    Send_pxd_response = 209,
    Send_ccd_login = 210,
    Send_ccd_challenge = 211,
    Reject_ccd_credentials = 212,
    Send_ccd_response = 213,
    Set_pxd_configuration = 226,
};

// Result codes of responses and callbacks.
enum {
    PXD_RESULT_SUCCESSFUL = 5,
    PXD_RESULT_OP_FAILED = 6,
    PXD_RESULT_TIMED_OUT = 9,
    PXD_RESULT_CONNECTION_LOST = 14,
    PXD_RESULT_CREDENTIALS_REJECTED = 15,
};

typedef struct pxd_error_s {
    int error;
    const char* message;
} pxd_error_t;

typedef struct pxd_address_s {
    const uint8_t* ip_address; // points into the raw packet when decoded
    uint16_t ip_length;
    uint32_t port;
    uint8_t type;
} pxd_address_t;

typedef struct pxd_packet_s pxd_packet_t;
typedef void (*pxd_packet_done_t)(pxd_packet_t* packet, int sent);

struct pxd_packet_s {
    uint8_t* buffer;
    int length;
    int type;
    uint64_t op_id;
    int opaque;
    const char* label;
    pxd_packet_done_t callback;
    pxd_packet_t* next;
};

typedef struct pxd_config_s {
    uint32_t values[11];
    uint32_t extra_value;
} pxd_config_t;

typedef struct pxd_blob_s {
    uint16_t fixed_length;
    uint16_t version;
    uint64_t client_user_id;
    uint64_t client_device_id;
    uint64_t server_user_id;
    uint64_t server_device_id;
    uint64_t extra_id;
    uint8_t* key; // the session key
    int key_length;
    uint8_t* handle;
    int handle_length;
    uint8_t* service_id;
    int service_id_length;
    uint8_t* ticket;
    int ticket_length;
    char* client_instance;
    char* server_instance;
} pxd_blob_t;

typedef struct pxd_unpacked_s {
    int owned;
    uint32_t type;
    uint64_t op_id;
    uint64_t tag;
    uint64_t sequence;
    uint16_t version;
    uint64_t user_id;
    uint64_t device_id;
    uint64_t connection_id;
    uint64_t server_time;
    uint64_t result;
    uint64_t request_id;
    const uint8_t* challenge;
    int challenge_length;
    const uint8_t* blob;
    int blob_length;
    const uint8_t* address;
    int address_length;
    uint32_t port;
    char* region;
    char* instance;
    char* extra_text;
    char* cluster;
    char* target_instance;
    char* text; // kind-2 wake-up message
    uint16_t address_count;
    pxd_address_t* addresses;
    pxd_config_t config;
    pxd_packet_t* raw;
    pxd_blob_t* blob_record;
} pxd_unpacked_t;

typedef struct pxd_key_s pxd_key_t;

// ---- codec ----
pxd_key_t* pxd_create_key(const void* key, int length);
void pxd_free_key(pxd_key_t* key);

pxd_packet_t* pxd_pack(const pxd_unpacked_t* record, int opaque, pxd_error_t* error);
pxd_unpacked_t* pxd_unpack(pxd_packet_t* packet, uint64_t* sequence, uint64_t tag);
int pxd_get_type(const pxd_packet_t* packet);
int pxd_verify_packet(const pxd_key_t* key, const pxd_packet_t* packet);
void pxd_sign_packet(const pxd_key_t* key, pxd_packet_t* packet);
int pxd_decrypt(const pxd_key_t* key, const uint8_t* content, int length, uint8_t** message, int* message_length);
pxd_blob_t* pxd_unpack_blob(const void* blob, int length, const pxd_key_t* key, pxd_error_t* error);
pxd_unpacked_t* pxd_unpack_ans(const void* message, int length, pxd_error_t* error);

// A raw packet holding a copy of the given bytes, or null without memory.
pxd_packet_t* pxd_packet_from_bytes(const void* bytes, int length);

pxd_unpacked_t* pxd_create_unpacked(void);
void pxd_free_unpacked(pxd_unpacked_t* record);
void pxd_free_blob(pxd_blob_t* blob);
void pxd_free_packet(pxd_packet_t* packet);

const char* pxd_type_name(int type);
const char* pxd_result_name(uint64_t result);

// ---- parameters (process-wide) ----
typedef enum {
    PXD_PARAM_PROXY_RETRIES = 0,
    PXD_PARAM_PROXY_WAIT,
    PXD_PARAM_IDLE_LIMIT,
    PXD_PARAM_SYNC_IO_LIMIT,
    PXD_PARAM_MIN_CONNECT_DELAY,
    PXD_PARAM_MAX_CONNECT_DELAY,
    PXD_PARAM_THREAD_RETRIES,
    PXD_PARAM_PACKET_SIZE,
    PXD_PARAM_PROXY_RETRIES_2,
    PXD_PARAM_PARTIAL_TIMEOUT,
    PXD_PARAM_REJECT_LIMIT,
    PXD_PARAM_COUNT
} pxd_param_t;

int pxd_get_param(pxd_param_t param);
const char* pxd_param_name(pxd_param_t param);
// Sets a parameter; a value of 0 or less leaves it unchanged, and a value
// outside the parameter's sane range is logged and clamped.
void pxd_update_param(int value, pxd_param_t param, const char* name);
// Applies the values of a decoded Set_pxd_configuration.
void pxd_apply_config(const pxd_config_t* config);
// Back to the defaults (tests).
void pxd_reset_params(void);

// ---- utilities ----
char* pxd_utc_stamp(char* buffer, size_t size);
char* pxd_utc_stamp_at(uint64_t microseconds, char* buffer, size_t size);
char* pxd_ipv4_text(uint32_t address, char* buffer, size_t size);

typedef struct pxd_random_s {
    int index;
    int seeded;
    uint32_t words[623]; // the shared jitter generator's words
} pxd_random_t;

void pxd_random_seed(pxd_random_t* generator, uint32_t seed);
uint32_t pxd_random_next(pxd_random_t* generator);
uint32_t pxd_random_below(pxd_random_t* generator, uint32_t n);

// ---- process-wide counters ----
// The next request id (also the login ids) and the next connection id.
uint64_t pxd_next_request_id(void);
uint64_t pxd_next_connection_id(void);

// ---- event: wakes a thread blocked in poll ----
typedef struct pxd_event_s pxd_event_t;
int pxd_create_event(pxd_event_t** event);
void pxd_free_event(pxd_event_t** event);
int pxd_event_socket(pxd_event_t* event);
void pxd_ping(pxd_event_t* event, const char* caller);
// After every poll that included the event: poll_result is the poll's return
// value and revents the event entry's returned events.
void pxd_check_event(pxd_event_t* event, int poll_result, int revents);

// ---- callbacks of the rendezvous client and the device login ----
// Zeroed before each call and valid only during it.
typedef struct pxd_cb_data_s {
    int client_opaque; // the opaque of pxd_open
    int op_opaque;     // the opaque of the operation
    uint64_t result;
    // Filled for lookupDone only.
    const char* region;
    uint64_t user_id;
    uint64_t device_id;
    const char* instance;
    const char* extra_text;
    const char* cluster;
    int address_count;
    pxd_address_t* addresses;
    // A connected socket handed over with result 5; it is the callee's from
    // then on. 0 otherwise (the device login always reports its socket).
    int socket;
    pxd_blob_t* blob; // accepting side, after success; valid during the call
} pxd_cb_data_t;

typedef void (*pxd_login_callback_t)(pxd_cb_data_t* data);

typedef struct pxd_id_s {
    const char* region;
    uint64_t user_id;
    uint64_t device_id;
    const char* instance; // the 32-bit instance id as decimal text
} pxd_id_t;

typedef struct pxd_cred_s {
    const pxd_id_t* id;  // this device
    const uint8_t* blob; // the login blob for the target of the login
    int blob_length;
    const uint8_t* key; // the session key that goes with the blob
    int key_length;
} pxd_cred_t;

typedef struct pxd_login_s {
    // The connected socket. Once pxd_login has returned 0 the login owns it
    // until the callback: it stays the caller's on success and is closed by
    // the login (before the callback) on failure.
    int socket;
    int opaque;
    pxd_login_callback_t callback;
    int incoming;
    const pxd_cred_t* credentials; // connecting side
    const pxd_id_t* id;            // accepting side
    const uint8_t* blob_key;       // accepting side
    int blob_key_length;
    uint64_t login_id; // 0: assigned and written back
} pxd_login_t;

// Starts the login on its own thread; 0, or the error (nothing is called back
// and the socket stays the caller's).
int pxd_login(pxd_login_t* login, pxd_error_t* error);

// ---- rendezvous client ----
// One TCP connection to a rendezvous server, run by its own thread: it logs
// in, asks the server for relayed connections to other devices of the user
// and answers the server's wake-ups. Results reach the caller only through
// the callbacks, on the client's thread.
enum { PXD_SERVER_PORT = 16956 };

typedef struct pxd_client_s pxd_client_t;

typedef struct pxd_callbacks_s {
    pxd_login_callback_t supplyLocal;
    pxd_login_callback_t supplyExternal;
    pxd_login_callback_t connectDone;
    pxd_login_callback_t lookupDone;
    pxd_login_callback_t incomingRequest;
    pxd_login_callback_t incomingLogin;
    pxd_login_callback_t rejectCcdCreds;
    pxd_login_callback_t rejectPxdCreds;
} pxd_callbacks_t;

typedef struct pxd_open_s {
    const char* cluster;            // the rendezvous server's host name
    const pxd_cred_t* credentials; // this device and its rendezvous blob and key
    int incoming;                   // 1: the client exists to receive requests
    const pxd_callbacks_t* callbacks;
    int opaque;
} pxd_open_t;

typedef struct pxd_connect_s {
    const pxd_id_t* target;         // the device to reach
    const pxd_cred_t* credentials; // the device login blob for the target and its key
    const char* cluster;            // null: the client's own
    int opaque;
    uint64_t request_id; // set by the call
    int address_count;   // the caller's own external addresses
    const pxd_address_t* addresses;
} pxd_connect_t;

typedef struct pxd_receive_s {
    const void* message; // the wake-up message as delivered
    int message_length;
    const uint8_t* blob_key; // this device's key for opening device login blobs
    int blob_key_length;
    pxd_client_t* client; // the incoming-mode client
    int opaque;
} pxd_receive_t;

pxd_client_t* pxd_open(const pxd_open_t* open, pxd_error_t* error);
void pxd_connect(pxd_client_t* client, pxd_connect_t* request, pxd_error_t* error);
void pxd_receive(const pxd_receive_t* receive, pxd_error_t* error);
// Always succeeds and sets *client to null; with wait set, returns once the
// client's thread has ended.
void pxd_close(pxd_client_t** client, int wait, pxd_error_t* error);

#ifdef __cplusplus
}
#endif

#endif
