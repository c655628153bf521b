// Inner records of the notification client shared by its packet code, its
// device thread and its keep-alive thread.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "ans_device.h"
#include "ans_keep_alive_core.h"
#include "log.h"
#include "vpl_socket.h"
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
constexpr uint32_t ANS_CLIENT_VALID = 0x30211AFFu;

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

// ---- clock -----------------------------------------------------------------
// Every timer of the client reads this clock, the platform's: a test that
// installs a manual clock there runs delays of minutes at once.

VPLTime_t ans_now(void);
int ans_poll(VPLSocket_poll__t* entries, int count, VPLTime_t timeout);
void ans_sleep(VPLTime_t microseconds);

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

struct ans_mac {
    const uint8_t* key;
    int keyLength;
    uint8_t aesKey[16];
};

// A parsed packet with what the device parameters carry besides tunables.
struct ans_message_full : ans_message_t {
    int isDeviceParams;
    int softFailure;
    const uint8_t* pingPacket;
    int pingLength;
    char* dnsName;
    char* externalAddress;
    uint64_t challengeConnection;
    const uint8_t* challengeBytes;
    int challengeLength;
    uint64_t serverFlags;
};
void ans_free_message(ans_message_t* message);

struct ans_client;
ans_packet* pack(ans_client* client, const ans_request* request);
void prep_packet(ans_client* client, ans_packet* packet, uint64_t* counter);
bool is_blob_rejection(const ans_mac* mac, const ans_packet* packet);
ans_message_t* unpack(ans_client* client, ans_packet* packet, uint64_t* expectedSequence);
int unpack_bytes(const uint8_t* end, const uint8_t* position, const uint8_t** out, const char* name);
const uint8_t* unpack_encrypted(ans_client* client, const uint8_t* end, const uint8_t* position, uint8_t** out,
                                uint32_t* outLength, const char* name);
// Builds the encrypted field (vector, ciphertext) for a plaintext of 1 to 256
// bytes; 0 or -1.
int ans_encrypt(const ans_mac* mac, const uint8_t* plain, int length, uint8_t** out, int* outLength);
int ans_make_mac(ans_client* client);
// SHA-1 of the session key and the packet minus its trailer.
void ans_sign(const ans_mac* mac, const uint8_t* packet, int length, uint8_t digest[20]);
// Constant-time equality of two byte strings of the same length.
bool ans_equal_ct(const uint8_t* a, const uint8_t* b, size_t length);

// ---- wake-up pairs -----------------------------------------------------------

struct ans_event {
    VPLSocket_t readEnd = VPLSOCKET_INVALID;
    VPLSocket_t listener = VPLSOCKET_INVALID;
    VPLSocket_t writeEnd = VPLSOCKET_INVALID;
    int broken = 1;
    int retryDelay = 1;
    VPLMutex__t mutex;
    int pending = 0;
};

void make_event(ans_event* event);
void ping_thread(ans_event* event, const char* name);
void check_event(ans_event* event, int revents);
void close_event(ans_event* event);

// ---- keep-alive ----------------------------------------------------------------

struct ans_keep_alive {
    ans_client* client = nullptr;
    VPLSocket_t socket = VPLSOCKET_INVALID;
    std::atomic<int> stop{0};
    std::atomic<int> finished{0};
    AnsKeepAliveCore core;
    uint64_t udpSequence = 0;
    int lastPingSize = 0;
    ans_packet* udpHead = nullptr;
    ans_packet* udpTail = nullptr;
    VPLMutex__t mutex;
    std::atomic<int64_t> connection{-1};
    std::atomic<int64_t> timedOutConnection{-1};
    std::atomic<int> timeoutDeclared{0};
    std::atomic<int> foregroundSeen{1};
    std::atomic<VPLTime_t> lastTcpTime{0};
    std::atomic<int> sendErrorLogged{0};
    ans_event event;
    const char* timeoutName = "none";
    uint64_t ignoredAnswers = 0;
};

void* run_keep_alive(void* arg);
void stop_keep_alive(ans_keep_alive* keep, int wait);
void declare_timeout(ans_keep_alive* keep, int64_t connection, const char* name);
void send_tcp_ping(ans_keep_alive* keep, const char* label);
void dump_sends(ans_keep_alive* keep, const char* title);
void dump_receives(ans_keep_alive* keep);
KeepAliveConfig keep_alive_config(ans_keep_alive* keep);

// ---- the client ------------------------------------------------------------------

struct ans_client {
    ans_callbacks_t callbacks;
    char* clusterName;
    uint8_t* key;
    int keyLength;
    uint8_t* blob;
    int blobLength;
    char* deviceType;
    char* application;
    char* serverDns;
    char* externalAddress;
    int externalPort;

    std::mutex randomMutex;
    uint32_t randomState[623];
    int randomIndex;
    int randomSeeded;
    int reseeded;

    std::atomic<int> foreground;
    std::atomic<uint32_t> valid;
    std::atomic<int> stopNow;
    std::atomic<int> cleanup;
    int verbose;
    std::atomic<int> blobSent;
    int loggedIn;
    int reconnectDelay;
    uint64_t outSequence;
    std::atomic<uint64_t> deviceId;
    std::atomic<uint64_t> connectionId;
    uint64_t serverFlags;
    std::atomic<uint64_t> generation;
    uint64_t serverTime;
    std::atomic<uint64_t> connectionTag;
    std::atomic<int> networkChange;
    int credentialsRejected;
    uint8_t* challenge;
    int challengeLength;
    std::atomic<int> keepPort;
    std::atomic<ans_mac*> mac;
    VPLSocket_t socket;
    VPLMutex__t queueMutex;
    VPLMutex__t foregroundMutex;
    int subscriptionCount;
    uint64_t* subscriptions;
    ans_keep_alive keep;
    int keepAliveStarted;
    int64_t nextKeepConnection;
    ans_event event;
    std::atomic<int> enableTcpOnly;
    int port;
    VPLDetachableThreadHandle_t deviceThread;
    VPLDetachableThreadHandle_t keepThread;
    std::atomic<VPLTime_t> backgroundInterval;
    std::atomic<uint32_t> serverAddr;
    ans_packet* queueHead;
    ans_packet* queueTail;
};

uint32_t ans_random(ans_client* client, uint32_t bound);
void ans_seed(ans_client* client, uint32_t seed);
// Copies the request into the output queue; force queues it even while the
// client stops (the shutdown notice).
int send_message(ans_client* client, const ans_request* request, const char* label, bool force = false);
void ans_free_client(ans_client* client);
void* run_device(void* arg);
void write_output(ans_client* client);
// After a device parameters packet passed every check, the tag check included.
void ans_on_device_params(ans_client* client, ans_message_full* message);
// A parameter packet of another version: answer with ours.
void ans_send_param_version(ans_client* client);
