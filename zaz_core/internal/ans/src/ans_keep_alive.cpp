// The keep-alive thread: UDP timed pings beside the TCP connection, their
// answers, and the time-outs that make the device thread reconnect. The
// timing decisions are AnsKeepAliveCore's; this file does the I/O.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ans_session.h"

KeepAliveConfig keep_alive_config(ans_keep_alive* keep)
{
    MutexAutoLock lock(&keep->mutex);
    return KeepAliveConfig_Make(ans_tune.base_interval, ans_tune.retry_interval, ans_tune.retry_count,
                                ans_tune.ping_factor, ans_tune.jitter);
}

static void free_udp_queue_locked(ans_keep_alive* keep)
{
    ans_free_packet_chain(keep->udpHead);
    keep->udpHead = keep->udpTail = nullptr;
}

static void free_udp_queue(ans_keep_alive* keep)
{
    MutexAutoLock lock(&keep->mutex);
    free_udp_queue_locked(keep);
}

// A timed ping request: the five values, in host order, go into the
// caller's array, which must outlive the request.
static ans_request timed_ping(ans_keep_alive* keep, uint64_t values[ANS_TIMED_PING_VALUES])
{
    ans_client* client = keep->client;
    values[0] = ans_now();
    values[1] = (uint64_t)(keep->core.estimate() / AnsKeepAliveCore::kUnit);
    values[2] = client->connectionId;
    values[3] = client->backgroundInterval.load() / kAnsSecond;
    values[4] = client->generation;
    ans_request request{};
    request.type = ANS_SEND_TIMED_PING;
    request.data = (uint8_t*)values;
    request.length = ANS_TIMED_PING_VALUES * sizeof(uint64_t);
    return request;
}

static void queue_udp_ping(ans_keep_alive* keep, const char* label)
{
    ans_client* client = keep->client;
    if (client->mac.load() == nullptr) {
        return;
    }
    uint64_t values[ANS_TIMED_PING_VALUES];
    ans_request request = timed_ping(keep, values);
    request.tag = client->connectionTag;
    ans_packet* packet = pack(client, &request);
    if (packet == nullptr) {
        return;
    }
    prep_packet(client, packet, &keep->udpSequence);
    packet->label = label;
    keep->lastPingSize = packet->length;
    MutexAutoLock lock(&keep->mutex);
    if (keep->udpTail != nullptr) {
        keep->udpTail->next = packet;
    } else {
        keep->udpHead = packet;
    }
    keep->udpTail = packet;
}

void send_tcp_ping(ans_keep_alive* keep, const char* label)
{
    uint64_t values[ANS_TIMED_PING_VALUES];
    ans_request request = timed_ping(keep, values);
    send_message(keep->client, &request, label);
}

void declare_timeout(ans_keep_alive* keep, int64_t connection, const char* name)
{
    ans_client* client = keep->client;
    bool declared = false;
    {
        MutexAutoLock lock(&keep->mutex);
        if (keep->connection == connection) {
            keep->connection = -1;
            keep->timedOutConnection = connection;
            keep->timeoutDeclared = 1;
            keep->timeoutName = name;
            free_udp_queue_locked(keep);
            declared = true;
        }
    }
    if (declared) {
        ANS_WARN("I am declaring a %s timeout for client %p", name, (void*)client);
        dump_sends(keep, "Timeout Status:");
        dump_receives(keep);
    }
    ping_thread(&client->event, "device");
}

void stop_keep_alive(ans_keep_alive* keep, int wait)
{
    keep->stop = 1;
    {
        MutexAutoLock lock(&keep->mutex);
        keep->connection = -1;
    }
    ping_thread(&keep->event, "keep-alive");
    if (wait) {
        while (!keep->finished) {
            ping_thread(&keep->event, "keep-alive");
            ans_sleep(100000);
        }
    }
}

void dump_sends(ans_keep_alive* keep, const char* title)
{
    ANS_WARN("%s (at %lli)", title, (long long)ans_now());
    ANS_WARN("UDP pings sent:");
    ANS_WARN("label              sequence  time  interval    time");
    for (const std::string& line : keep->core.describeSends()) {
        ANS_WARN("%s", line.c_str());
    }
    KeepAliveConfig config = keep_alive_config(keep);
    ANS_WARN("base %lli, retry %lli, retries %d", (long long)config.base, (long long)config.retry, config.count);
    ANS_WARN("TCP limit %lli, rtt estimate %lli", (long long)config.tcpLimit, (long long)keep->core.estimate());
}

void dump_receives(ans_keep_alive* keep)
{
    ANS_WARN("UDP pings received:");
    for (const std::string& line : keep->core.describeAnswers()) {
        ANS_WARN("%s", line.c_str());
    }
    char text[64];
    VPLTime_t last = keep->lastTcpTime;
    ans_format_time(last, text, sizeof(text));
    ANS_WARN("Last TCP ping or reset:  %llu (%s)", (unsigned long long)last, text);
}

static void recreate_socket(ans_keep_alive* keep)
{
    if (keep->socket != VPLSOCKET_INVALID) {
        VPLSocket_Close(keep->socket);
    }
    keep->socket = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_DGRAM, 1);
}

// Reads one datagram; 1 when it was an accepted answer.
static int receive_answer(ans_keep_alive* keep)
{
    ans_client* client = keep->client;
    uint8_t buf[200];
    VPLNet_addr__t from{};
    int n = VPLSocket_RecvFrom(keep->socket, buf, sizeof(buf), &from, sizeof(from));
    if (n == VPL_ERR_AGAIN || n == VPL_ERR_INTR) {
        return 0;
    }
    if (n <= 0) {
        ANS_WARN("keep-alive RecvFrom returned %d, size %lu", n, (unsigned long)sizeof(buf));
        recreate_socket(keep);
        return 0;
    }
    ans_mac* mac = client->mac.load();
    if (mac == nullptr) {
        return 0;
    }
    uint64_t sequence = 0;
    uint64_t value = 0;
    int rc = ans_parse_keep_alive_answer(mac, client->connectionId.load(), buf, n, &sequence, &value);
    if (rc < 0) {
        return 0;
    }
    int result = rc == 1 && keep->core.onAnswer(ans_now(), sequence, value) ? 1 : 0;
    if (result == 0) {
        keep->ignoredAnswers++;
    }
    return result;
}

static int poll_keep_io(ans_keep_alive* keep, VPLTime_t timeout)
{
    ans_client* client = keep->client;
    timeout = std::clamp<VPLTime_t>(timeout, 50000, 5 * kAnsSecond);
    bool queued;
    {
        MutexAutoLock lock(&keep->mutex);
        queued = keep->udpHead != nullptr;
    }
    bool wantWrite = queued && client->mac.load() != nullptr && client->blobSent;
    VPLSocket_poll__t entries[2];
    entries[0] =
        VPLSocket_poll__t{keep->socket, (uint16_t)(VPLSOCKET_POLL_RDNORM | (wantWrite ? VPLSOCKET_POLL_OUT : 0)), 0};
    {
        MutexAutoLock lock(&keep->event.mutex);
        entries[1] = VPLSocket_poll__t{keep->event.readEnd, VPLSOCKET_POLL_RDNORM, 0};
    }
    int rc = ans_poll(entries, 2, timeout);
    check_event(&keep->event, entries[1].revents);
    if (rc < 0) {
        return 0;
    }
    if (client->backgroundInterval.load() > 0) {
        free_udp_queue(keep);
        return 0;
    }
    if (entries[0].revents & VPLSOCKET_POLL_OUT) {
        // The ping leaves the queue while it is sent, so a time-out declared
        // from another thread cannot free it under us.
        ans_packet* head;
        {
            MutexAutoLock lock(&keep->mutex);
            head = keep->udpHead;
            if (head != nullptr) {
                keep->udpHead = head->next;
                if (keep->udpHead == nullptr) {
                    keep->udpTail = nullptr;
                }
                head->next = nullptr;
            }
        }
        if (head != nullptr) {
            VPLNet_addr__t target{VPL_PF_INET, client->serverAddr.load(), htons((uint16_t)client->keepPort.load())};
            int sent = VPLSocket_SendTo(keep->socket, head->buffer, head->length, &target);
            if (sent == head->length) {
                keep->core.onPingSent(ans_now(), head->sequence, head->label);
                keep->sendErrorLogged = 0;
                ans_free_packet(head);
            } else {
                {
                    MutexAutoLock lock(&keep->mutex);
                    head->next = keep->udpHead;
                    keep->udpHead = head;
                    if (keep->udpTail == nullptr) {
                        keep->udpTail = head;
                    }
                }
                ans_sleep(100000);
                if (sent == VPL_ERR_NETUNREACH) {
                    client->blobSent = 0;
                } else if (!keep->sendErrorLogged) {
                    ANS_ERROR("VPLSocket_SendTo returned %d", sent);
                    keep->sendErrorLogged = 1;
                }
            }
        }
    }
    if ((entries[0].revents & VPLSOCKET_POLL_RDNORM) && keep->lastPingSize > 0) {
        return receive_answer(keep);
    }
    return 0;
}

static void wait_event(ans_keep_alive* keep, VPLTime_t timeout)
{
    VPLSocket_poll__t entry;
    {
        MutexAutoLock lock(&keep->event.mutex);
        entry = VPLSocket_poll__t{keep->event.readEnd, VPLSOCKET_POLL_RDNORM, 0};
    }
    ans_poll(&entry, 1, timeout);
    check_event(&keep->event, entry.revents);
}

static void perform(ans_keep_alive* keep, const KeepAliveStep& step, int64_t connection)
{
    for (const KeepAliveAction& action : step.actions) {
        switch (action.kind) {
        case KeepAliveAction::UdpPing:
            queue_udp_ping(keep, action.label);
            break;
        case KeepAliveAction::TcpPing:
            send_tcp_ping(keep, action.label);
            break;
        case KeepAliveAction::Timeout:
            declare_timeout(keep, connection, action.label);
            break;
        }
    }
}

void* run_keep_alive(void* arg)
{
    ans_keep_alive* keep = (ans_keep_alive*)arg;
    ans_client* client = keep->client;
    const VPLTime_t idleWait = 2000000 * kAnsSecond;
    ANS_INFO("keep-alive thread started");
    while (!keep->stop) {
        keep->foregroundSeen = client->foreground.load();
        while (!keep->stop && (keep->connection == -1 || !client->foreground)) {
            wait_event(keep, idleWait);
            keep->foregroundSeen = client->foreground.load();
        }
        if (keep->stop) {
            break;
        }
        int64_t connection = keep->connection;
        KeepAliveConfig config = keep_alive_config(keep);
        if (!config.enabled) {
            wait_event(keep, idleWait);
            continue;
        }
        if (client->backgroundInterval.load() > 0) {
            wait_event(keep, idleWait);
            continue;
        }
        VPLTime_t now = ans_now();
        keep->lastTcpTime = now;
        KeepAliveStep start;
        keep->core.startCycle(now, config, &start);
        perform(keep, start, connection);
        while (!keep->stop && keep->connection == connection && client->foreground) {
            keep->foregroundSeen = 1;
            config = keep_alive_config(keep);
            now = ans_now();
            KeepAliveStep step = keep->core.step(now, config, keep->lastTcpTime, client->enableTcpOnly != 0);
            perform(keep, step, connection);
            if (step.ended) {
                break;
            }
            poll_keep_io(keep, step.wakeAt > now ? step.wakeAt - now : 0);
        }
        free_udp_queue(keep);
    }
    free_udp_queue(keep);
    if (keep->socket != VPLSOCKET_INVALID) {
        VPLSocket_Close(keep->socket);
        keep->socket = VPLSOCKET_INVALID;
    }
    ANS_INFO("keep-alive thread done");
    keep->finished = 1;
    return nullptr;
}

int ans_background(ans_client_t* client)
{
    if (client == nullptr || client->valid.load() != ANS_CLIENT_VALID) {
        ANS_ERROR("ans_background was called on an invalid client");
        return 0;
    }
    if (client->foreground) {
        ANS_ERROR("ans_background was called on a foreground client");
        return 0;
    }
    ans_keep_alive* keep = &client->keep;
    int64_t connection = keep->connection;
    if (connection == -1) {
        ANS_INFO("ans_background has no live socket");
        return 1;
    }
    send_tcp_ping(keep, "background");
    ping_thread(&client->event, "device");
    ans_sleep(kAnsSecond);
    for (;;) {
        int pingBack = ans_tune.ping_back;
        VPLTime_t p = (VPLTime_t)(pingBack > 0 ? pingBack : 1) * kAnsSecond;
        VPLTime_t interval = client->backgroundInterval;
        VPLTime_t deadline = keep->lastTcpTime + interval + p;
        VPLTime_t now = ans_now();
        if (now < deadline) {
            if (deadline - now > p) {
                return 1;
            }
            ans_sleep(kAnsSecond);
            continue;
        }
        ANS_INFO("background timeout:  time %lli, time_limit %lli, interval %lli, deadline %lli", (long long)now,
                 (long long)(interval + p), (long long)interval, (long long)deadline);
        declare_timeout(keep, connection, "background");
        ans_sleep(kAnsSecond);
        return 1;
    }
}
