// The device client of the notification service: one signed TCP connection per
// signed-in user, with a UDP keep-alive beside it, driven by two threads.
#pragma once

#include <stdint.h>

#include "vpl_types.h"

struct ans_client;
typedef struct ans_client ans_client_t;

// One parsed packet as the callbacks see it; valid only during the call.
// Fields its type does not set are 0.
typedef struct ans_message {
    uint16_t type;
    uint64_t userId;
    uint64_t asyncId;
    uint64_t deviceId;   // Send_unicast, Send_device_update
    uint64_t resultCode; // Send_response
    uint8_t deviceState; // Send_device_update
    uint64_t stateTime;
    uint64_t* deviceIds; // Send_state_list, deviceCount entries each
    uint8_t* deviceStates;
    uint64_t* stateTimes;
    uint32_t deviceCount;
    const uint8_t* message; // Send_unicast, Send_multicast: points into the packet
    uint32_t messageLength;
    uint8_t* wakeupKey; // Send_sleep_setup
    uint32_t wakeupKeyLength;
    uint8_t* sleepPacket;
    uint32_t sleepPacketLength;
    char* sleepDnsName;
    uint16_t sleepPort;
    uint32_t sleepDwell;
    uint32_t tovuType;
    uint8_t* macAddress;
    uint32_t macAddressLength;
    uint64_t pingSequence; // Send_timed_ping: sequence and first three values
    uint64_t pingValues[3];
    uint64_t connectionTag;
} ans_message_t;

// All called on the device thread, except subscriptions_failed from
// ans_setSubscriptions on the caller's thread.
typedef struct ans_callbacks {
    void (*connection_active)(ans_client_t* client, uint32_t localAddr);
    void (*notification)(ans_client_t* client, ans_message_t* message);
    void (*sleep_setup)(ans_client_t* client, ans_message_t* message);
    void (*device_state)(ans_client_t* client, ans_message_t* message);
    void (*connection_down)(ans_client_t* client);
    void (*connection_closed)(ans_client_t* client);
    void (*ping_packet)(ans_client_t* client, const char* packet, int length);
    void (*reject_credentials)(ans_client_t* client);
    void (*login_completed)(ans_client_t* client);
    void (*subscriptions_failed)(ans_client_t* client);
    void (*response)(ans_client_t* client, ans_message_t* message);
} ans_callbacks_t;

// Copied by ans_open; the caller keeps ownership.
typedef struct ans_params {
    const char* clusterName; // server host name
    const void* blob;        // login blob
    int blobLength;
    const void* key; // session key
    int keyLength;
    const char* deviceType;  // set to "default"; not used by the client
    const char* application; // "ccd" from the engine
    int32_t port;            // 0 means 443
    int32_t verbose;
    const ans_callbacks_t* callbacks;
} ans_params_t;

// Every operation but ans_open and ans_close returns 1 for success or
// "queued" and 0 for failure; any thread may call them.
ans_client_t* ans_open(const ans_params_t* params);
// wait = 1: returns after the device thread ended and frees the client;
// wait = 0: the device thread frees it once connection_closed has run.
void ans_close(ans_client_t* client, int wait);
int ans_setSubscriptions(ans_client_t* client, uint64_t asyncId, const uint64_t* deviceIds, int count);
int ans_requestWakeup(ans_client_t* client, uint64_t deviceId);
int ans_sendUnicast(ans_client_t* client, uint64_t userId, uint64_t deviceId, const void* message, int length,
                    uint64_t asyncId);
int ans_setForeground(ans_client_t* client, int foreground, VPLTime_t backgroundInterval);
int ans_background(ans_client_t* client);
int ans_onNetworkConnected(ans_client_t* client);
