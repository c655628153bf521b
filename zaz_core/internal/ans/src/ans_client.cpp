// The client record and the operations callers use: open, close, queued
// requests, foreground changes; plus the client's clock, log and generator.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "ans_session.h"
#include "mt_random.h"
#include "vpl_time.h"
#include "vplex_time.h"

// Builds and tears down the client record, and turns callers' requests into packets on a queue for
// the device thread. ans_open fills the record before it starts the keep-alive and device threads,
// which share it from then on. Request calls go through send_message, which copies the data,
// appends a packet under queueMutex and wakes the device thread through its event. ans_close
// retracts the valid mark, stops both threads and settles which side frees the record. The
// tunables, clock, log and random generator used along the way are defined here too.
ans_tunables ans_tune;

// Each tunable is stored by itself, so a thread reading several of them during a reset can see old
// and default values mixed.
void ans_resetTunables(void)
{
    // The defaults are written once, as the record's initialisers.
    static const ans_tunables defaults;
    // Pointers to members let one loop copy every field, since a structure of atomics cannot be
    // assigned as a whole.
    static std::atomic<int> ans_tunables::*const fields[] = {
        &ans_tunables::ping_factor,    &ans_tunables::max_packet_size, &ans_tunables::min_delay,
        &ans_tunables::print_interval, &ans_tunables::partial_timeout, &ans_tunables::max_delay,
        &ans_tunables::jitter,         &ans_tunables::max_subs,        &ans_tunables::max_query,
        &ans_tunables::ping_back,      &ans_tunables::base_interval,   &ans_tunables::retry_interval,
        &ans_tunables::retry_count};
    // Compares the listed fields with the record's size: 13 entries must fill it exactly, so a
    // tunable added to the record but not to this list stops the build.
    static_assert(sizeof(fields) / sizeof(fields[0]) * sizeof(std::atomic<int>) == sizeof(ans_tunables),
                  "every tunable is reset");
    for (std::atomic<int> ans_tunables::*field : fields) {
        (ans_tune.*field).store((defaults.*field).load());
    }
}

// ---- clock -------------------------------------------------------------------

// The platform clock, which tests replace with a manual one.

VPLTime_t ans_now(void)
{
    return VPLTime_GetWallClockTime();
}

int ans_poll(VPLSocket_poll__t* entries, int count, VPLTime_t timeout)
{
    return VPLSocket_Poll(entries, count, timeout);
}

void ans_sleep(VPLTime_t microseconds)
{
    VPLThread_Sleep(microseconds);
}

// ---- log -----------------------------------------------------------------------

static std::mutex g_observerMutex;
// Null means that no observer is set. The shared pointer lets ans_log keep a function alive while
// another thread replaces it.
static std::shared_ptr<std::function<void(int, const char*)>> g_observer;

// An empty function clears the observer, so the pointer test in ans_log is enough and an empty
// function is never called. A log call that has already taken its copy may still run the old
// observer after this returns.
void ans_setLogObserver(std::function<void(int, const char*)> observer)
{
    std::lock_guard<std::mutex> lock(g_observerMutex);
    if (observer) {
        g_observer = std::make_shared<std::function<void(int, const char*)>>(std::move(observer));
    } else {
        g_observer.reset();
    }
}

// A four-digit year gives 27 characters, such as 2001/02/03 04:05:06.007 UTC, so out needs 28
// bytes with the terminator; a smaller buffer gets a cut text.
void ans_format_time(VPLTime_t time, char* out, size_t size)
{
    VPLTime_CalendarTime_t f;
    VPLTime_ToUtcFields(time, &f);
    snprintf(out, size, "%04d/%02d/%02d %02d:%02d:%02d.%03d UTC", f.year, f.month, f.day, f.hour, f.min, f.sec, f.msec);
}

void ans_log(int level, const char* file, int line, const char* function, const char* fmt, ...)
{
    char stack[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(stack, sizeof(stack), fmt, ap);
    va_end(ap);
    std::string message;
    // vsnprintf returns the full length without the terminator, so 512 or more means the stack
    // text was cut. For n = 600 the string grows to 601 bytes, is formatted again and shrinks to
    // 600 to drop the terminator. The argument list has to be restarted because the first pass
    // consumed it.
    if (n >= (int)sizeof(stack)) {
        message.resize((size_t)n + 1);
        va_start(ap, fmt);
        vsnprintf(message.data(), message.size(), fmt, ap);
        va_end(ap);
        message.resize((size_t)n);
    } else {
        message = stack;
    }
    char time[64];
    ans_format_time(VPLTime_GetWallClockTime(), time, sizeof(time));
    LOGWrite(level, file, line, function, "%s  ans:  %s", time, message.c_str());
    // The pointer is copied under the lock and called outside it, so an observer may itself log or
    // replace the observer without deadlock.
    std::shared_ptr<std::function<void(int, const char*)>> observer;
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        observer = g_observer;
    }
    if (observer) {
        (*observer)(level, message.c_str());
    }
}

// ---- generator ---------------------------------------------------------------------
// Only for jitter: nothing secret is drawn from it.

void ans_seed(ans_client* client, uint32_t seed)
{
    std::lock_guard<std::mutex> lock(client->randomMutex);
    zaz_mt_seed(client->randomState, &client->randomIndex, seed);
    client->randomSeeded = 1;
}

// Bounds 0 and 1 give 0 without advancing the generator. The largest 32-bit bound returns the raw
// draw; other bounds go to zaz_mt_below. The lock is needed because a draw changes both the state
// and the index.
uint32_t ans_random(ans_client* client, uint32_t bound)
{
    if (bound == 0 || bound == 1) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(client->randomMutex);
    if (bound == 0xFFFFFFFFu) {
        return zaz_mt_next(client->randomState, &client->randomIndex);
    }
    return zaz_mt_below(client->randomState, &client->randomIndex, bound);
}

// Mixes higher and lower bits of the time before keeping the low 32 bits: t = 1 gives 1 ^ 2048 ^ 0
// = 2049.
static uint32_t time_seed(VPLTime_t t)
{
    return (uint32_t)(t ^ (t << 11) ^ (t >> 19));
}

// ---- open and close ----------------------------------------------------------------

static char* copy_string(const char* text)
{
    return strdup(text != nullptr ? text : "");
}

// Allocates at least one byte, so null means only that memory ran out and never that the input was
// empty. The caller frees the copy.
static uint8_t* copy_bytes(const void* bytes, int length)
{
    uint8_t* copy = (uint8_t*)malloc(length > 0 ? (size_t)length : 1);
    if (copy != nullptr && length > 0) {
        memcpy(copy, bytes, (size_t)length);
    }
    return copy;
}

static int mutex_init(VPLMutex__t* mutex, int* failures)
{
    int rc = VPLMutex_Init(mutex);
    if (rc != 0) {
        ANS_ERROR("VPLMutex_Init failed: %d", rc);
        (*failures)++;
    }
    return rc;
}

// Call it only when no other thread can still reach the record. Fields not yet allocated may be
// null, which free accepts, so ans_open can use it on a half-filled record. Events and VPL mutexes
// are not touched here.
void ans_free_client(ans_client* client)
{
    free(client->clusterName);
    free(client->key);
    free(client->blob);
    free(client->deviceType);
    free(client->application);
    free(client->serverDns);
    free(client->externalAddress);
    free(client->challenge);
    free(client->subscriptions);
    free(client->mac.load());
    delete client;
}

static void destroy_mutexes(ans_client* client)
{
    VPLMutex_Destroy(&client->queueMutex);
    VPLMutex_Destroy(&client->foregroundMutex);
    VPLMutex_Destroy(&client->keep.mutex);
    VPLMutex_Destroy(&client->event.mutex);
    VPLMutex_Destroy(&client->keep.event.mutex);
}

ans_client_t* ans_open(const ans_params_t* params)
{
    ANS_INFO("ans_open(%s)", params != nullptr && params->clusterName != nullptr ? params->clusterName : "");
    if (params == nullptr) {
        return nullptr;
    }
    ans_client* client = new (std::nothrow) ans_client();
    if (client == nullptr) {
        ANS_ERROR("The client malloc failed.");
        return nullptr;
    }
    // A null pointer or a length of 0 or below counts as empty, so pointer and length cannot
    // disagree in copy_bytes.
    int keyLength = params->key != nullptr && params->keyLength > 0 ? params->keyLength : 0;
    int blobLength = params->blob != nullptr && params->blobLength > 0 ? params->blobLength : 0;
    client->clusterName = copy_string(params->clusterName);
    client->key = copy_bytes(params->key, keyLength);
    client->keyLength = keyLength;
    client->blob = copy_bytes(params->blob, blobLength);
    client->blobLength = blobLength;
    client->deviceType = copy_string("ios");
    client->application = copy_string(params->application);
    if (params->callbacks != nullptr) {
        client->callbacks = *params->callbacks;
    }
    if (client->clusterName == nullptr || client->key == nullptr || client->blob == nullptr ||
        client->deviceType == nullptr || client->application == nullptr) {
        ANS_ERROR("ans_open failed in malloc");
        ans_free_client(client);
        return nullptr;
    }
    client->port = params->port != 0 ? params->port : 443;
    client->verbose = params->verbose;
    client->foreground = 1;
    client->keepPort = 80;
    client->socket = VPLSOCKET_INVALID;
    client->nextKeepConnection = 1;
    client->keep.client = client;
    client->keepAliveLock = &client->keep.mutex;
    client->reconnectDelay = ans_tune.min_delay;

    ans_seed(client, time_seed(ans_now()));
    // The callback holds the bare client pointer, so the keep-alive core must not draw after the
    // client is freed.
    client->keep.core.setRandom([client](uint32_t bound) { return ans_random(client, bound); });

    // Created before the mutexes, events and threads, so a failure here has only the record itself
    // to free.
    client->keep.socket = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_DGRAM, 1);
    if (client->keep.socket == VPLSOCKET_INVALID) {
        ANS_ERROR("VPLSocket_Create(keep-alive) failed");
        ans_free_client(client);
        return nullptr;
    }

    int failures = 0;
    // Mutexes and events must exist before the first thread starts, as the threads receive
    // pointers to the structures that hold them.
    mutex_init(&client->queueMutex, &failures);
    mutex_init(&client->foregroundMutex, &failures);
    mutex_init(&client->keep.mutex, &failures);
    mutex_init(&client->event.mutex, &failures);
    mutex_init(&client->keep.event.mutex, &failures);
    make_event(&client->event);
    make_event(&client->keep.event);

    // The keep-alive thread starts first and keepAliveStarted records it, so that the cleanup
    // below knows whether there is a thread to stop.
    int rc = Util_SpawnThread(run_keep_alive, &client->keep, 256 * 1024, 1, &client->keepThread);
    if (rc != 0) {
        ANS_ERROR("The keep-alive thread creation failed: %d", rc);
    } else {
        client->keepAliveStarted = 1;
        rc = Util_SpawnThread(run_device, client, 256 * 1024, 1, &client->deviceThread);
        if (rc != 0) {
            ANS_ERROR("The device thread creation failed: %d", rc);
        }
    }
    // rc holds the result of the last start tried. If only the device thread failed, the
    // keep-alive thread is already using the record and must be stopped and joined before anything
    // is freed. If the keep-alive thread never ran, its socket is closed here directly.
    if (rc != 0) {
        if (client->keepAliveStarted) {
            stop_keep_alive(&client->keep, 1);
            VPLDetachableThread_Join(&client->keepThread);
        } else {
            VPLSocket_Close(client->keep.socket);
        }
        close_event(&client->event);
        close_event(&client->keep.event);
        destroy_mutexes(client);
        ans_free_client(client);
        return nullptr;
    }
    // Set only after both threads have started; ans_close and ans_setForeground refuse a client
    // without this mark.
    client->valid = ANS_CLIENT_VALID;
    ANS_INFO("client %p is now live for %s", (void*)client, client->clusterName);
    return client;
}

void ans_close(ans_client_t* client, int wait)
{
    if (client == nullptr || client->valid.load() != ANS_CLIENT_VALID) {
        ANS_ERROR("ans_close was called on an invalid client");
        return;
    }
    ANS_INFO("ans_close(%p, %s, %s)", (void*)client, client->clusterName, wait ? "wait" : "async");
    // Retracted first, so that ans_setForeground turns away new calls while the threads are being
    // stopped.
    client->valid = 0;
    stop_keep_alive(&client->keep, 0);
    if (wait) {
        // The cleanup mode is stored before stopNow, so it is already in place when the device
        // thread learns that it must stop.
        client->cleanup = 2;
        client->stopNow = 1;
        ping_thread(&client->event, "device");
        int rc = VPLDetachableThread_Join(&client->deviceThread);
        // The record is freed only after a successful join; otherwise the thread might still be
        // using it.
        if (rc == 0) {
            ans_free_client(client);
        } else {
            ANS_ERROR("The join with the device thread failed: %d", rc);
        }
    } else {
        // Detaching needs the thread handle inside the record, so it must come before cleanup is
        // set to 1, after which the record may be gone.
        VPLDetachableThread_Detach(&client->deviceThread);
        client->stopNow = 1;
        ping_thread(&client->event, "device");
        ANS_INFO("ans_close done");
        // The sign lets the device thread free the client, so it is the
        // last thing this thread does with it.
        client->cleanup = 1;
        return;
    }
    ANS_INFO("ans_close done");
}

// ---- queued requests -------------------------------------------------------------------

int send_message(ans_client* client, const ans_request* request, const char* label, bool force)
{
    // Zeroed memory leaves next null, which marks the end of the queue once the packet is
    // appended.
    ans_packet* packet = (ans_packet*)calloc(1, sizeof(ans_packet));
    uint8_t* data = nullptr;
    if (packet != nullptr && request->length > 0) {
        data = copy_bytes(request->data, request->length);
    }
    if (packet == nullptr || (request->length > 0 && data == nullptr)) {
        ANS_ERROR("malloc failed in send_message");
        free(packet);
        return 0;
    }
    // The structure copy brings along the caller's data pointer, which is replaced at once so that
    // the packet owns what it points to.
    packet->request = *request;
    packet->request.data = data;
    packet->hasRequest = 1;
    packet->label = label;
    {
        MutexAutoLock lock(&client->queueMutex);
        // Tested under the queue lock, together with the append. After a stop only forced packets
        // are accepted; others are freed outside the lock and reported as 0.
        if (client->stopNow && !force) {
            lock.UnlockNow();
            ans_free_packet(packet);
            return 0;
        }
        // Appends at the tail, so requests leave in the order they were queued; an empty queue has
        // a null tail and also gets a new head.
        if (client->queueTail != nullptr) {
            client->queueTail->next = packet;
        } else {
            client->queueHead = packet;
        }
        client->queueTail = packet;
    }
    // Signalled after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    ping_thread(&client->event, "device");
    return 1;
}

// Replaces the stored subscription list and then queues it for the server. The stored list changes
// first, so it stays replaced even if send_message then returns 0. A count of 0 is valid and
// stores an empty list.
int ans_setSubscriptions(ans_client_t* client, uint64_t asyncId, const uint64_t* deviceIds, int count)
{
    if (client == nullptr) {
        return 0;
    }
    // A limit below 1 switches off the count check here, and further down it also means that the
    // list is only stored and no request is queued.
    int maxSubs = ans_tune.max_subs;
    // The byte length of the list must fit the request's length field.
    if (count < 0 || count > INT_MAX / 8 || (maxSubs >= 1 && count > maxSubs) || (count > 0 && deviceIds == nullptr)) {
        ANS_ERROR("The subscription count (%d of %d) is invalid.", count, maxSubs);
        if (client->callbacks.subscriptions_failed != nullptr) {
            client->callbacks.subscriptions_failed(client);
        }
        return 0;
    }
    ANS_INFO("setting %d subscription%s for client %p, device %llu", count, count == 1 ? "" : "s", (void*)client,
             (unsigned long long)client->deviceId);
    for (int i = 0; i < count; i++) {
        ANS_INFO("declare subscriptions[%d] = %llu", i, (unsigned long long)deviceIds[i]);
    }
    uint64_t* copy = (uint64_t*)malloc(count > 0 ? sizeof(uint64_t) * (size_t)count : 1);
    if (copy == nullptr) {
        ANS_ERROR("failed subscriptions malloc");
        return 0;
    }
    if (count > 0) {
        memcpy(copy, deviceIds, sizeof(uint64_t) * (size_t)count);
    }
    {
        // The pointer and its count change together under queueMutex, so a reader holding that
        // lock never sees one without the other.
        MutexAutoLock lock(&client->queueMutex);
        free(client->subscriptions);
        client->subscriptions = copy;
        client->subscriptionCount = count;
        maxSubs = ans_tune.max_subs;
    }
    if (maxSubs < 1) {
        return 1;
    }
    ans_request request{};
    request.type = ANS_SEND_SUBSCRIPTIONS;
    request.asyncId = asyncId;
    // The cast drops const only to fit the field; send_message copies the bytes and does not write
    // to them.
    request.data = (uint8_t*)deviceIds;
    // Eight bytes per id. The largest count let through, 268435455, gives 2147483640, which still
    // fits an int; one more would overflow.
    request.length = count * 8;
    return send_message(client, &request, "send_message");
}

int ans_requestWakeup(ans_client_t* client, uint64_t deviceId)
{
    if (client == nullptr) {
        return 0;
    }
    ANS_INFO("requesting a wakeup via client %p", (void*)client);
    ans_request request{};
    request.type = ANS_REQUEST_WAKEUP;
    request.deviceId = deviceId;
    return send_message(client, &request, "send_message");
}

int ans_sendUnicast(ans_client_t* client, uint64_t userId, uint64_t deviceId, const void* message, int length,
                    uint64_t asyncId)
{
    if (client == nullptr || length < 0 || (length > 0 && message == nullptr)) {
        return 0;
    }
    ans_request request{};
    request.type = ANS_SEND_UNICAST;
    request.userId = userId;
    request.deviceId = deviceId;
    // The lowest bit is always set, so 6 is queued as 7, 7 stays 7 and 0 becomes 1.
    request.asyncId = asyncId | 1;
    request.data = (uint8_t*)message;
    request.length = length;
    return send_message(client, &request, "send_message");
}

int ans_onNetworkConnected(ans_client_t* client)
{
    if (client == nullptr) {
        return 0;
    }
    ANS_INFO("declaring a network status change for client %p", (void*)client);
    // The flag is set before the wake-up, so the device thread finds it when it looks.
    client->networkChange = 1;
    ping_thread(&client->event, "device");
    return 1;
}

// Switches the mode, wakes both threads and waits until foregroundSeen shows the new state. An
// unchanged state returns 0, as an invalid client does, and wakes nobody.
int ans_setForeground(ans_client_t* client, int foreground, VPLTime_t backgroundInterval)
{
    if (client == nullptr || client->valid.load() != ANS_CLIENT_VALID) {
        ANS_ERROR("ans_setForeground was called on an invalid client");
        return 0;
    }
    ANS_INFO("ans_setForeground(client %p, %s)", (void*)client, foreground ? "foreground" : "background");
    // Held through the waiting below, so a second caller blocks until the first change is
    // finished.
    MutexAutoLock lock(&client->foregroundMutex);
    int wanted = foreground ? 1 : 0;
    if (client->foreground.load() == wanted) {
        return 0;
    }
    if (wanted) {
        client->foreground = 1;
        client->backgroundInterval = 0;
        ping_thread(&client->event, "device");
        ping_thread(&client->keep.event, "keep-alive");
        // Up to 50 sleeps of 100000 microseconds, about 5 seconds in all. When they run out the
        // call goes on and still returns 1, so 1 does not prove that the state was seen.
        for (int i = 0; i < 50 && client->keep.foregroundSeen.load() != 1; i++) {
            ans_sleep(100000);
        }
    } else {
        client->foreground = 0;
        client->backgroundInterval = backgroundInterval;
        client->keep.lastTcpTime = ans_now();
        ping_thread(&client->event, "device");
        ping_thread(&client->keep.event, "keep-alive");
        send_tcp_ping(&client->keep, "set foreground start");
        // Unlike the foreground wait, this one signals the keep-alive thread again on every round.
        for (int i = 0; i < 50 && client->keep.foregroundSeen.load() != 0; i++) {
            ping_thread(&client->keep.event, "keep-alive");
            ans_sleep(100000);
        }
        send_tcp_ping(&client->keep, "set foreground end");
    }
    return 1;
}
