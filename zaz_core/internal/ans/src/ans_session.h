// The notification client's session: the client record, its device and
// keep-alive threads, their wake-up pairs and the client's clock. The packet
// format beneath them is ans_codec.h.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "ans_codec.h"
#include "ans_device.h"
#include "ans_keep_alive_core.h"
#include "vpl_socket.h"
#include "vpl_th.h"
#include "vpl_types.h"

constexpr uint32_t ANS_CLIENT_VALID = 0x30211AFFu;

// ---- clock -----------------------------------------------------------------
// Every timer of the client reads this clock, the platform's: a test that
// installs a manual clock there runs delays of minutes at once.

VPLTime_t ans_now(void);
int ans_poll(VPLSocket_poll__t* entries, int count, VPLTime_t timeout);
void ans_sleep(VPLTime_t microseconds);

// One second of that clock.
constexpr VPLTime_t kAnsSecond = 1000000;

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
// Called with the listener's port (network order) between its listen and our
// own connect; for tests that play a stranger connecting first.
void ans_setEventListenHook(void (*hook)(VPLNet_port_t listenerPort));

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

// The parse context part holds what the packets read and record (the key,
// the challenge, the device parameters); the rest is the session's own.
struct ans_client : ans_parse_context {
    ans_callbacks_t callbacks;
    char* clusterName;
    uint8_t* blob;
    int blobLength;
    char* serverDns;
    char* externalAddress;

    std::mutex randomMutex;
    uint32_t randomState[623];
    int randomIndex;
    int randomSeeded;
    int reseeded;

    std::atomic<int> foreground;
    std::atomic<uint32_t> valid;
    std::atomic<int> stopNow;
    std::atomic<int> cleanup;
    std::atomic<int> blobSent;
    int loggedIn;
    int reconnectDelay;
    uint64_t outSequence;
    std::atomic<uint64_t> connectionTag;
    std::atomic<int> networkChange;
    VPLSocket_t socket;
    // Bytes read from the socket ahead of the packet being assembled: a
    // packet's head and body usually arrive together and cost one read.
    // Emptied whenever a new connection takes the socket.
    uint8_t inBuffer[4096] = {};
    int inStart = 0;
    int inEnd = 0;
    VPLMutex__t queueMutex;
    VPLMutex__t foregroundMutex;
    int subscriptionCount;
    uint64_t* subscriptions;
    ans_keep_alive keep;
    int keepAliveStarted;
    int64_t nextKeepConnection;
    ans_event event;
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
// Parses a packet read from the service's connection and acts on what its
// arrival means there: the connection is alive, a base-form challenge takes
// the time as its tag, parameters of another version get ours back.
ans_message_t* ans_receive(ans_client* client, ans_packet* packet, uint64_t* expectedSequence);
