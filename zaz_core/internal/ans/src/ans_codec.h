// The notification protocol's packets on their own: building, signing,
// checking and parsing them, with the module's log and tunables. Nothing here
// holds a socket, a thread or a clock, so the parser can be driven by a test
// or a fuzzer with a bare parse context.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>

#include "ans_device.h"
#include "log.h"
#include "vpl_th.h"
#include "vpl_types.h"

// ---- packet types --------------------------------------------------------

enum {
    ANS_SEND_STATE_LIST = 1,
    ANS_SEND_UNICAST = 6,
    ANS_SEND_MULTICAST = 7,
    ANS_SEND_RESPONSE = 9,
    ANS_SEND_TIMED_PING = 12,
    ANS_SEND_LOGIN_BLOB = 26,
    ANS_SEND_CHALLENGE = 27,
    ANS_SEND_SUBSCRIPTIONS = 33,
    ANS_REQUEST_WAKEUP = 34,
    ANS_SEND_PING = 35,
    ANS_SET_DEVICE_PARAMS = 37,
    ANS_QUERY_DEVICE_LIST = 39,
    ANS_SEND_DEVICE_UPDATE = 43,
    ANS_SEND_SLEEP_SETUP = 53,
    ANS_REQUEST_SLEEP_SETUP = 54,
    ANS_REJECT_CREDENTIALS = 57,
    ANS_SET_LOGIN_VERSION = 62,
    ANS_SET_PARAM_VERSION = 63,
    ANS_SEND_DEVICE_SHUTDOWN = 67,
};

// Types the callbacks receive for a state list and for a response.
enum { ANS_DELIVERED_STATE_LIST = 42, ANS_DELIVERED_RESPONSE = 1 };

constexpr int ANS_HEADER_SIZE = 30;
constexpr int ANS_TAGGED_HEADER_SIZE = 40;
constexpr int ANS_TRAILER_SIZE = 20;
constexpr int ANS_TIMED_PING_VALUES = 5;

const char* ans_type_name(int type);
const char* ans_state_name(int state);
const char* ans_result_name(uint64_t code);

// ---- tunables shared by every client of the process ------------------------

struct ans_tunables {
    std::atomic<int> ping_factor{1};
    std::atomic<int> max_packet_size{8192};
    std::atomic<int> min_delay{4};
    std::atomic<int> print_interval{120};
    std::atomic<int> partial_timeout{20};
    std::atomic<int> max_delay{600};
    std::atomic<int> jitter{200};
    std::atomic<int> max_subs{0};
    std::atomic<int> max_query{0};
    std::atomic<int> ping_back{0};
    std::atomic<int> base_interval{0};
    std::atomic<int> retry_interval{0};
    std::atomic<int> retry_count{0};
};
extern ans_tunables ans_tune;
// Back to the defaults; for tests that run several clients in one process.
void ans_resetTunables(void);

// ---- log -----------------------------------------------------------------

void ans_log(int level, const char* file, int line, const char* function, const char* fmt, ...) VPL_PRINTF_LIKE(5, 6);
#define ANS_LOG(level, fmt, ...) ans_log(level, __FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__)
#define ANS_ERROR(fmt, ...) ANS_LOG(LOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)
#define ANS_WARN(fmt, ...) ANS_LOG(LOG_LEVEL_WARN, fmt, ##__VA_ARGS__)
#define ANS_INFO(fmt, ...) ANS_LOG(LOG_LEVEL_INFO, fmt, ##__VA_ARGS__)
#define ANS_DEBUG(fmt, ...) ANS_LOG(LOG_LEVEL_DEBUG, fmt, ##__VA_ARGS__)
// Sees every message (without its time prefix); for tests.
void ans_setLogObserver(std::function<void(int level, const char* message)> observer);
void ans_format_time(VPLTime_t time, char* out, size_t size);

// ---- packets ---------------------------------------------------------------

struct ans_request {
    int type;
    int length;
    uint8_t* data;
    uint64_t asyncId;
    uint64_t userId;
    uint64_t deviceId;
    uint64_t tag;
    int tovuType;
    uint16_t version;
};

struct ans_packet {
    uint8_t* buffer; // null for a queued request not yet packed
    int cursor;      // bytes already sent
    int length;
    int prepared;
    ans_packet* next;
    uint64_t sequence;
    ans_request request;
    int hasRequest;
    const char* label;
};

void ans_free_packet(ans_packet* packet);
// Frees a queue: the packet and every one linked after it.
void ans_free_packet_chain(ans_packet* head);
// A packet around bytes read from the network (copied).
ans_packet* ans_packet_from_bytes(const void* bytes, int length);
// A tagged packet starts with FF FF and carries the connection tag after
// the sequence number.
bool ans_packet_is_tagged(const uint8_t* bytes, int length);

struct ans_mac {
    const uint8_t* key;
    int keyLength;
    uint8_t aesKey[16];
};

// A parsed packet with what the device parameters carry besides tunables.
struct ans_message_full : ans_message_t {
    int isDeviceParams;
    int softFailure;
    // Device parameters of another version: the connection should answer
    // with the version it speaks.
    int otherParamVersion;
    const uint8_t* pingPacket;
    int pingLength;
    char* dnsName;
    char* externalAddress;
    uint64_t challengeConnection;
    const uint8_t* challengeBytes;
    int challengeLength;
    uint64_t serverFlags;
    // The parameter slots of a device parameters packet (slotCount 0: none
    // read). The parser only records them: they are applied by the
    // connection once the packet has proved to come from its session.
    int slotCount;
    uint32_t slots[25];
};
void ans_free_message(ans_message_t* message);
// The type field of a framed packet, or -1 when the bytes are too short.
int ans_packet_type(const uint8_t* bytes, int length);

// ---- the parse context ---------------------------------------------------------
// What building and parsing read from and record into the connection they
// work for. The client record is one; a test or a fuzzer may use a bare one
// (zero it, set the key, the device type and the application, then call
// ans_make_mac). Fields are the device thread's unless marked.

struct ans_parse_context {
    // Read by pack and ans_make_mac.
    uint8_t* key;
    int keyLength;
    char* deviceType;
    char* application;
    int verbose;
    // Set once by ans_make_mac; the keep-alive thread reads it too.
    std::atomic<ans_mac*> mac;

    // Recorded from a challenge; pack sends them back in the login blob.
    uint8_t* challenge;
    int challengeLength;
    std::atomic<uint64_t> connectionId;
    uint64_t serverFlags;
    // Recorded from a credentials rejection.
    int credentialsRejected;

    // Recorded from the device parameters; other threads read the atomics.
    std::atomic<uint64_t> deviceId;
    std::atomic<uint64_t> generation;
    uint64_t serverTime;
    std::atomic<int> keepPort;
    int externalPort;
    std::atomic<int> enableTcpOnly;
    // Held while the device parameters change the keep-alive's interval
    // tunables, which its thread reads as one snapshot; null when no other
    // thread reads them.
    VPLMutex__t* keepAliveLock;
};

// Applies recorded parameter slots to the process-wide tunables (each kept
// within its range, whatever the service sent) and to the context.
void ans_apply_device_params(ans_parse_context* context, const ans_message_full* message);
ans_packet* pack(ans_parse_context* context, const ans_request* request);
void prep_packet(ans_parse_context* context, ans_packet* packet, uint64_t* counter);
bool is_blob_rejection(const ans_mac* mac, const ans_packet* packet);
// Parses a packet; context null parses only what needs no connection (timed
// pings and login blobs). The parser only records what the packet says;
// what its arrival means for the connection is the caller's to act on.
ans_message_t* unpack(ans_parse_context* context, ans_packet* packet, uint64_t* expectedSequence);
int unpack_bytes(const uint8_t* end, const uint8_t* position, const uint8_t** out, const char* name);
const uint8_t* unpack_encrypted(ans_parse_context* context, const uint8_t* end, const uint8_t* position, uint8_t** out,
                                uint32_t* outLength, const char* name);
// Builds the encrypted field (vector, ciphertext) for a plaintext of 1 to 256
// bytes; 0 or -1.
int ans_encrypt(const ans_mac* mac, const uint8_t* plain, int length, uint8_t** out, int* outLength);
int ans_make_mac(ans_parse_context* context);
// SHA-1 of the session key and the packet minus its trailer.
void ans_sign(const ans_mac* mac, const uint8_t* packet, int length, uint8_t digest[20]);
// Constant-time equality of two byte strings of the same length.
bool ans_equal_ct(const uint8_t* a, const uint8_t* b, size_t length);
