// The device thread: holds the TCP connection, logs in, reads and dispatches
// packets, writes the output queue and reconnects with growing delays.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "ans_session.h"
#include "vpl_connect_to.h"
#include "vpl_net.h"

// ---- wake-up pairs -----------------------------------------------------------

// How long each look for our own connection at the listener waits, and how
// many connections of others may be turned away meanwhile.
static const VPLTime_t kEventAcceptWait = kAnsSecond;
// With a one-second wait per try, make_event spends at most about four seconds looking for its own
// connection before it gives up. A stranger's connection and a poll that times out each use up one
// try.
static const int kEventAcceptTries = 4;

// Shared by every wake-up pair of the process, and atomic because it may be set while a device
// thread is inside make_event. Null means no hook.
static std::atomic<void (*)(VPLNet_port_t)> g_eventListenHook{nullptr};

// The hook runs in make_event between listening and our own connect, so a connection it makes to
// that port can be first in the accept queue. Pass null to remove it.
void ans_setEventListenHook(void (*hook)(VPLNet_port_t listenerPort))
{
    g_eventListenHook.store(hook);
}

// Resetting the variable makes a second close harmless, so the failure and shutdown paths can call
// this without knowing which sockets were opened.
static void close_socket(VPLSocket_t* socket)
{
    if (*socket != VPLSOCKET_INVALID) {
        VPLSocket_Close(*socket);
        *socket = VPLSOCKET_INVALID;
    }
}

// The caller holds event->mutex. Setting broken means that the next check_event rebuilds the pair,
// unless make_event clears the flag first.
static void close_event_locked(ans_event* event)
{
    close_socket(&event->readEnd);
    close_socket(&event->writeEnd);
    close_socket(&event->listener);
    event->broken = 1;
}

void close_event(ans_event* event)
{
    MutexAutoLock lock(&event->mutex);
    close_event_locked(event);
}

// Builds a loopback TCP pair whose read end can sit in a poll next to the connection's socket. It
// replaces whatever pair was there. It can return without a pair: broken then stays 1, and the
// next check_event tries again. The mutex is held throughout, including the accept waits and the
// failure delay, so a ping_thread on the same event waits that long.
void make_event(ans_event* event)
{
    MutexAutoLock lock(&event->mutex);
    close_event_locked(event);

    VPLSocket_t out = VPLSOCKET_INVALID;
    // Port 0 lets the system pick a free port. The real one is read back after the bind, since
    // both the connect and the hook need it.
    VPLNet_addr__t addr{VPL_PF_INET, htonl(INADDR_LOOPBACK), 0};
    VPLNet_port_t ownPort = 0;
    int rc = 0;
    event->listener = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    if (event->listener == VPLSOCKET_INVALID) {
        ANS_ERROR("event server_socket creation failure");
        goto failed;
    }
    if ((rc = VPLSocket_Bind(event->listener, &addr)) != 0) {
        ANS_ERROR("event bind failure %d", rc);
        goto failed;
    }
    if ((rc = VPLSocket_Listen(event->listener, 10)) != 0) {
        ANS_ERROR("event listen failure %d", rc);
        goto failed;
    }
    addr.addr = VPLSocket_GetAddr(event->listener);
    addr.port = VPLSocket_GetPort(event->listener);
    if (void (*hook)(VPLNet_port_t) = g_eventListenHook.load()) {
        hook(addr.port);
    }
    out = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
    if (out == VPLSOCKET_INVALID) {
        ANS_ERROR("event out_socket creation failure");
        goto failed;
    }
    // One thread can connect and then accept, because the system completes the handshake into the
    // listen backlog before Accept is called.
    if ((rc = VPLSocket_Connect(out, &addr, sizeof(addr))) != 0) {
        ANS_ERROR("event connection failure %d", rc);
        goto failed;
    }
    // Our end's local port is what the accepted side sees as its peer port, so it identifies our
    // own connection among those waiting at the listener.
    ownPort = VPLSocket_GetPort(out);
    // Any local process can connect to the listener: only the connection
    // from our own write end may become the read end, or a stranger could
    // wake the thread at will, or take the pair so that wake-ups go nowhere.
    for (int tries = 0; tries < kEventAcceptTries && event->readEnd == VPLSOCKET_INVALID; tries++) {
        VPLSocket_poll__t ready = {event->listener, VPLSOCKET_POLL_RDNORM, 0};
        if (VPLSocket_Poll(&ready, 1, kEventAcceptWait) <= 0 || !(ready.revents & VPLSOCKET_POLL_RDNORM)) {
            continue;
        }
        VPLNet_addr__t peer{};
        VPLSocket_t accepted = VPLSOCKET_INVALID;
        if ((rc = VPLSocket_Accept(event->listener, &peer, sizeof(peer), &accepted)) != 0) {
            ANS_ERROR("event accept failure %d", rc);
            goto failed;
        }
        if (peer.addr != htonl(INADDR_LOOPBACK) || peer.port != ownPort) {
            VPLSocket_Close(accepted);
            continue;
        }
        event->readEnd = accepted;
    }
    if (event->readEnd == VPLSOCKET_INVALID) {
        ANS_ERROR("event accept failure %d", VPL_ERR_TIMEOUT);
        goto failed;
    }
    // The write end is published last, once the read end is known to be ours. Until then
    // ping_thread finds no write end and just counts the wake-up.
    event->writeEnd = out;
    event->broken = 0;
    event->retryDelay = 1;
    return;

failed:
    close_socket(&out);
    close_socket(&event->readEnd);
    close_socket(&event->listener);
    {
        // Successive failures wait 1, 2, 4, 8 and then 10 seconds, because 2 * 8 is capped at 10.
        // A success sets the delay back to 1. Without the wait, a caller that polls in a loop
        // would retry without pause.
        int delay = std::clamp(event->retryDelay, 1, 10);
        ans_sleep((VPLTime_t)delay * kAnsSecond);
        event->retryDelay = std::min(2 * delay, 10);
    }
}

// Wakes the thread that polls this event, from any thread. The byte's value carries nothing; the
// woken thread looks at the shared state again. The name is used just for the error line.
void ping_thread(ans_event* event, const char* name)
{
    MutexAutoLock lock(&event->mutex);
    // Counted even when there is no write end, so a wake-up requested while the pair is down still
    // leaves a trace until check_event clears it.
    event->pending++;
    if (event->writeEnd == VPLSOCKET_INVALID) {
        return;
    }
    int rc = VPLSocket_Send(event->writeEnd, "x", 1);
    // A full pipe already holds a wake-up; only a real failure breaks it.
    if (rc <= 0 && rc != VPL_ERR_AGAIN) {
        // Closing the write end stops later callers from sending into a dead pair. The rebuild is
        // left to the polling thread's next check_event, because make_event can block for seconds.
        close_socket(&event->writeEnd);
        event->broken = 1;
        ANS_ERROR("%s event error:  %d", name, rc);
    }
}

// Call this after each poll with the read end's revents, zero included: a pair marked broken by
// ping_thread or by a failed make_event is rebuilt here even when poll reported nothing for it.
void check_event(ans_event* event, int revents)
{
    bool rebuild = false;
    {
        MutexAutoLock lock(&event->mutex);
        event->pending = 0;
        if (revents & (VPLSOCKET_POLL_ERR | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_INVALID)) {
            ANS_ERROR("event socket failure on poll");
            event->broken = 1;
        } else if (revents & VPLSOCKET_POLL_RDNORM) {
            char buf[80];
            // One read takes up to 80 queued wake-ups at once. If more are waiting, the next poll
            // returns immediately and the rest are read then, so nothing depends on the number of
            // bytes.
            if (VPLSocket_Recv(event->readEnd, buf, sizeof(buf)) <= 0) {
                ANS_ERROR("event socket failure on Recv");
                event->broken = 1;
            }
        }
        rebuild = event->broken != 0;
    }
    // make_event locks event->mutex itself, so it is called after the scope above has released it.
    if (rebuild) {
        make_event(event);
    }
}

// Poll entry of the pair's read end (or an entry poll ignores).
static VPLSocket_poll__t event_entry(ans_event* event)
{
    MutexAutoLock lock(&event->mutex);
    return VPLSocket_poll__t{event->readEnd, VPLSOCKET_POLL_RDNORM, 0};
}

// ---- output queue ------------------------------------------------------------------

static bool output_pending(ans_client* client)
{
    MutexAutoLock lock(&client->queueMutex);
    return client->queueHead != nullptr;
}

// Drops requests that were not sent, without telling whoever queued them. Head and tail are
// cleared together, since a stale tail would make the next append write into freed memory.
static void free_queue(ans_client* client)
{
    MutexAutoLock lock(&client->queueMutex);
    ans_free_packet_chain(client->queueHead);
    client->queueHead = client->queueTail = nullptr;
}

// Unlinks the packet but does not free it; the caller does that. The lock matters even for reading
// packet->next, because another thread may be appending to this very packet.
static void advance_queue(ans_client* client, ans_packet* packet)
{
    MutexAutoLock lock(&client->queueMutex);
    if (client->queueHead != packet) {
        // Carrying on would unlink a packet that was not sent, while the caller frees one that is
        // still linked.
        ANS_ERROR("advance_queue: the head is not the packet just sent");
        abort();
    }
    client->queueHead = packet->next;
    if (client->queueHead == nullptr) {
        client->queueTail = nullptr;
    }
}

// Sends queued packets in order until the queue is empty or the socket takes no more. It runs on
// the device thread, which alone removes packets; other threads may append meanwhile. It does not
// test blobSent, so the waiting loops do that before calling it, or requests could go out ahead of
// the login.
void write_output(ans_client* client)
{
    for (;;) {
        MutexAutoLock lock(&client->queueMutex);
        ans_packet* head = client->queueHead;
        if (head == nullptr || client->mac.load() == nullptr || client->socket == VPLSOCKET_INVALID) {
            return;
        }
        if (head->buffer == nullptr) {
            // Packing happens this late so that the request carries the tag of the connection it
            // is really sent on. The tag goes into a copy, and the queued request stays as it was.
            ans_request request = head->request;
            request.tag = client->connectionTag;
            ans_packet* built = pack(client, &request);
            if (built == nullptr) {
                // What cannot be built now (too large, malformed) cannot be
                // built later either; left at the head it would hold back
                // every request queued behind it for the whole connection.
                ANS_ERROR("dropping queued packet %p (%s, %d), id %llu (%s): it cannot be built", (void*)head,
                          ans_type_name(request.type), request.type, (unsigned long long)request.asyncId, head->label);
                client->queueHead = head->next;
                if (client->queueHead == nullptr) {
                    client->queueTail = nullptr;
                }
                lock.UnlockNow();
                ans_free_packet(head);
                continue;
            }
            head->buffer = built->buffer;
            head->length = built->length;
            head->cursor = 0;
            head->prepared = 0;
            // The bytes now belong to the queued packet. Without this line, freeing the temporary
            // packet would also free the buffer about to be sent.
            built->buffer = nullptr;
            ans_free_packet(built);
        }
        prep_packet(client, head, &client->outSequence);
        // The lock is released before sending so that other threads can queue requests during a
        // slow send. The head stays valid, because appending changes no more than its next pointer
        // and removal happens on this thread.
        lock.UnlockNow();

        while (head->cursor < head->length) {
            // A 250000 byte packet goes out as 100000, 100000 and 50000 bytes if the socket takes
            // each piece whole. Smaller counts work too, since the cursor advances by what was
            // really sent.
            int chunk = std::min(100000, head->length - head->cursor);
            int rc = VPLSocket_Send(client->socket, head->buffer + head->cursor, chunk);
            // A full socket and a failed one are treated alike here: the packet stays at the head
            // with its cursor, and a later call resumes at that byte. A failure shows up in the
            // poll of io_loop or sleep_for.
            if (rc <= 0) {
                return;
            }
            head->cursor += rc;
        }
        int type = (int)head->request.type;
        if (!head->hasRequest) {
            // A packet queued ready-made has no request to ask, so the type is read from the
            // bytes: at offset 4, or 6 after the FF FF of a tagged packet. Bytes 00 0C give 12, a
            // timed ping, which is kept out of the log.
            int offset = head->buffer[0] == 0xFF && head->buffer[1] == 0xFF ? 2 : 0;
            type = (head->buffer[offset + 4] << 8) | head->buffer[offset + 5];
        }
        if (type != ANS_SEND_TIMED_PING) {
            ANS_INFO("sent packet %p (%s, %d), id %llu, sequence %llu (%s)", (void*)head, ans_type_name(type), type,
                     (unsigned long long)head->request.asyncId, (unsigned long long)head->sequence, head->label);
        }
        advance_queue(client, head);
        ans_free_packet(head);
    }
}

// ---- waits and reads ---------------------------------------------------------------------

// Waits up to the given seconds; ends early on a stop request (unless told
// to finish the output first) or a network change.
static void sleep_for(ans_client* client, VPLTime_t span, bool drainOnly)
{
    VPLTime_t start = ans_now();
    VPLTime_t end = start + span;
    // Once poll reports the socket as failed, it is left out for the rest of this wait. A dead
    // socket would otherwise make every poll return at once and turn the wait into a busy loop.
    bool socketFailed = false;
    for (;;) {
        if (!drainOnly && (client->stopNow || client->networkChange)) {
            return;
        }
        VPLTime_t now = ans_now();
        // If the clock was set back, the end time could be far away, so the wait ends early rather
        // than lasting for the size of the jump.
        if (now < start) {
            ANS_INFO("time backed up:  %llu to %llu", (unsigned long long)start, (unsigned long long)now);
            return;
        }
        if (now >= end) {
            return;
        }
        // Writability is asked for just when there is something to send, because an idle socket is
        // nearly always writable and would end each poll immediately. blobSent keeps queued
        // requests behind the login blob.
        bool writable =
            client->socket != VPLSOCKET_INVALID && !socketFailed && client->blobSent && output_pending(client);
        // When draining, an empty queue, a closed or failed socket, or a login blob that was never
        // queued ends the wait at once, so shutdown takes the full span only if output is stuck.
        if (drainOnly && !writable) {
            return;
        }
        VPLSocket_poll__t entries[2];
        entries[0] = event_entry(&client->event);
        int count = 1;
        if (writable) {
            entries[1] = VPLSocket_poll__t{client->socket, VPLSOCKET_POLL_OUT, 0};
            count = 2;
        }
        ans_poll(entries, count, end - now);
        check_event(&client->event, entries[0].revents);
        if (count == 2 && (entries[1].revents & (VPLSOCKET_POLL_ERR | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_INVALID))) {
            socketFailed = true;
        }
        // Tried after any wake-up, not just when the socket was polled: the event may have
        // announced a request queued after the entries were built.
        if (client->socket != VPLSOCKET_INVALID && client->blobSent && !socketFailed) {
            write_output(client);
        }
    }
}

static void sleep_seconds(ans_client* client, int seconds)
{
    if (seconds <= 0) {
        return;
    }
    sleep_for(client, (VPLTime_t)seconds * kAnsSecond, false);
}

static bool keep_alive_timed_out(ans_client* client)
{
    MutexAutoLock lock(&client->keep.mutex);
    // nextKeepConnection is one past the current connection's number, because declare_online
    // increments it after use. With current connection 5 it holds 6, so a timeout recorded for 5
    // matches, while one left from connection 4 is ignored.
    if (client->keep.timeoutDeclared && client->keep.timedOutConnection + 1 == client->nextKeepConnection) {
        ANS_WARN("keep-alive declared a %s timeout for device %llu", client->keep.timeoutName,
                 (unsigned long long)client->deviceId);
        return true;
    }
    return false;
}

// Fills buffer with exactly count bytes and returns count. It returns fewer when a stop was
// requested and -1 on failure or timeout, so callers treat anything below count as the end of the
// connection. While it waits, it also sends queued output and reacts to wake-ups. Set first for
// the start of a packet, where a long silence is normal.
static int io_loop(ans_client* client, uint8_t* buffer, int count, bool first)
{
    VPLTime_t t0 = ans_now();
    VPLTime_t lastPrint = t0;
    VPLTime_t partial = (VPLTime_t)std::max(ans_tune.partial_timeout.load(), 0) * kAnsSecond;
    int got = 0;
    while (got < count) {
        if (client->stopNow) {
            return got;
        }
        // Bytes read ahead are used up before polling. Poll knows nothing of them, so waiting
        // first could stall on a packet that has already arrived.
        if (client->inStart < client->inEnd) {
            int n = std::min(count - got, client->inEnd - client->inStart);
            memcpy(buffer + got, client->inBuffer + client->inStart, (size_t)n);
            client->inStart += n;
            got += n;
            continue;
        }
        // A logged-in connection may stay quiet between packets, so no limit applies before the
        // first byte of one. Before login, or once a packet has begun, the bytes must arrive
        // within partial_timeout: with the default of 20, a server that accepts and stays silent
        // is given up after about 20 seconds.
        bool limited = !(first && got == 0 && client->loggedIn);
        int printSeconds = ans_tune.print_interval;
        // A print interval of zero or less turns into 200000 seconds, more than two days, which in
        // practice silences the waiting message and keeps the arithmetic below free of a special
        // case.
        VPLTime_t printInterval = printSeconds > 0 ? (VPLTime_t)printSeconds * kAnsSecond : 200000 * kAnsSecond;
        VPLTime_t now = ans_now();
        int64_t timeout = (int64_t)(lastPrint + printInterval) - (int64_t)now;
        if (limited) {
            timeout = std::min<int64_t>(timeout, (int64_t)(t0 + partial) - (int64_t)now);
        }
        // The floor keeps a deadline that has just passed from giving a zero or negative timeout,
        // which would make the loop spin or be misread once cast to the unsigned time type.
        timeout = std::max<int64_t>(timeout, 100000);

        bool wantWrite = output_pending(client) && client->mac.load() != nullptr && client->blobSent;
        VPLSocket_poll__t entries[2];
        entries[0] = VPLSocket_poll__t{client->socket,
                                       (uint16_t)(VPLSOCKET_POLL_RDNORM | (wantWrite ? VPLSOCKET_POLL_OUT : 0)), 0};
        entries[1] = event_entry(&client->event);
        int rc = ans_poll(entries, 2, (VPLTime_t)timeout);
        check_event(&client->event, entries[1].revents);
        if (rc < 0 && rc != VPL_ERR_AGAIN && rc != VPL_ERR_INTR) {
            ANS_ERROR("poll() failed with error code %d", rc);
            return -1;
        }
        // After an interrupted poll the returned flags mean nothing, so they are cleared and the
        // round goes on to its timeout checks.
        if (rc < 0) {
            entries[0].revents = 0;
        }
        // The keep-alive thread does not close the socket itself. It records the timeout, and this
        // check ends the read from the thread that owns the connection.
        if (keep_alive_timed_out(client)) {
            return -1;
        }
        int revents = entries[0].revents;
        // Bytes that arrived before a hang-up are still read; the failure
        // shows on the next round.
        if (!(revents & VPLSOCKET_POLL_RDNORM) &&
            (revents & (VPLSOCKET_POLL_ERR | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_INVALID))) {
            ANS_ERROR("failed on poll flags 0x%x", revents);
            dump_sends(&client->keep, "The TCP socket failed");
            dump_receives(&client->keep);
            return -1;
        }
        now = ans_now();
        if (limited && now > t0 + partial) {
            ANS_WARN("The packet timeout limit was reached.");
            return -1;
        }
        if (now >= lastPrint + printInterval) {
            ANS_INFO("I am waiting for data.");
            lastPrint = now;
        }
        if (revents & VPLSOCKET_POLL_RDNORM) {
            // A short want reads what the socket holds into the buffer; a
            // long one goes straight to its place.
            const bool ahead = count - got < (int)sizeof(client->inBuffer);
            uint8_t* into = ahead ? client->inBuffer : buffer + got;
            int n = VPLSocket_Recv(client->socket, into, ahead ? (int)sizeof(client->inBuffer) : count - got);
            if (n == VPL_ERR_AGAIN || n == VPL_ERR_INTR) {
                n = 0;
            } else if (n < 0) {
                ANS_ERROR("I/O failed with count %d", n);
                return -1;
            } else if (n == 0) {
                return -1;
            }
            // Bytes read ahead are not counted here; the next round copies them out and leaves the
            // surplus for later calls. That is how the small header reads avoid a system call
            // each. The buffer is empty at this point, so overwriting it loses nothing.
            if (ahead) {
                client->inStart = 0;
                client->inEnd = n;
            } else {
                got += n;
            }
        }
        if (revents & VPLSOCKET_POLL_OUT) {
            write_output(client);
        }
    }
    return got;
}

// Reads one whole frame and returns a packet that the caller frees, or null when the connection
// should end. The header is read in small steps, because its first two bytes decide where the
// length lies. Nothing is verified here; process_packet checks the signature afterwards.
static ans_packet* read_packet(ans_client* client)
{
    uint8_t head[6];
    if (io_loop(client, head, 2, true) < 2 || client->stopNow) {
        return nullptr;
    }
    int offset = 0;
    bool tagged = head[0] == 0xFF && head[1] == 0xFF;
    if (tagged) {
        // FF FF is followed by the same four bytes an untagged packet starts with. An untagged
        // head is thus complete after 4 bytes and a tagged one after 6.
        if (io_loop(client, head + 2, 2, true) < 2 || client->stopNow) {
            return nullptr;
        }
        offset = 2;
    }
    if (io_loop(client, head + offset + 2, 2, false) < 2 || client->stopNow) {
        return nullptr;
    }
    int length = ans_frame_length(head, tagged);
    if (length < 0) {
        return nullptr;
    }
    uint8_t* buffer = (uint8_t*)malloc((size_t)length);
    if (buffer == nullptr) {
        ANS_ERROR("malloc failed during read_packet");
        return nullptr;
    }
    // The header bytes already taken from the stream are copied in front of the body, so that the
    // packet holds the frame exactly as sent. The signature check and the parser both work on the
    // whole frame.
    int have = offset + 4;
    memcpy(buffer, head, (size_t)have);
    int got = io_loop(client, buffer + have, length - have, false);
    if (got < length - have || client->stopNow) {
        ANS_ERROR("I failed trying to read the body:  %d bytes received, expected %d.", got, length - have);
        free(buffer);
        return nullptr;
    }
    ans_packet* packet = (ans_packet*)calloc(1, sizeof(ans_packet));
    if (packet == nullptr) {
        ANS_ERROR("I failed to malloc the packet structure.");
        free(buffer);
        return nullptr;
    }
    packet->buffer = buffer;
    packet->length = length;
    packet->label = "control";
    return packet;
}

// ---- connection ----------------------------------------------------------------------

static const char* addr_text(VPLNet_addr_t addr, char* buf, size_t size)
{
    const char* text = VPLNet_Ntop(&addr, buf, size);
    return text != nullptr ? text : "?";
}

// 0 when connected, -1 when asked to stop.
static int sync_open_socket(ans_client* client)
{
    ANS_INFO("starting a connection attempt to %s:%d", client->clusterName, client->port);
    int delay = ans_tune.min_delay;
    VPLSocket_t socket = VPLSOCKET_INVALID;
    while (!client->stopNow) {
        int maxDelay = ans_tune.max_delay;
        // Failures are logged as warnings while the delay is still growing. Once it has reached
        // the maximum they drop to debug level, so a long outage does not fill the log.
        bool loud = client->verbose && delay < maxDelay;
        int level = loud ? LOG_LEVEL_WARN : LOG_LEVEL_DEBUG;
        if (loud) {
            ANS_INFO("I am attempting to connect to %s:%d", client->clusterName, client->port);
        }
        socket = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
        bool connected = false;
        if (socket == VPLSOCKET_INVALID) {
            ANS_LOG(level, "I failed to create a socket.");
        } else {
            // The connect-to setting may send the server's name to another
            // address and port.
            std::string mappedAddress;
            uint16_t port = (uint16_t)client->port;
            // port is passed in and may come back changed. The connect below uses the result,
            // while the log lines go on naming the configured port.
            bool mapped = VPLNet_MapConnectTo(client->clusterName, port, mappedAddress, port);
            VPLNet_addr_t addr = VPLNet_ResolveAddr(mapped ? mappedAddress.c_str() : client->clusterName);
            if (addr == VPLNET_ADDR_INVALID) {
                ANS_LOG(level, "I failed to get an address for the server.");
            } else {
                client->serverAddr = addr;
                VPLNet_addr__t target{VPL_PF_INET, addr, htons(port)};
                int rc = VPLSocket_Connect(socket, &target, sizeof(target));
                char text[32];
                if (rc != 0) {
                    ANS_LOG(level, "The connect attempt to %s(%s):%d failed:  %d (%s)", client->clusterName,
                            addr_text(addr, text, sizeof(text)), client->port, rc,
                            rc == VPL_ERR_TIMEOUT ? "timeout" : "unknown");
                } else {
                    connected = true;
                    {
                        MutexAutoLock lock(&client->keep.mutex);
                        // Clears a timeout declared for the previous connection. The value -1
                        // means no connection is up for the keep-alive; declare_online assigns a
                        // number after the login.
                        client->keep.timeoutDeclared = 0;
                        client->keep.connection = -1;
                    }
                    {
                        // Anything still queued is built again, so that it
                        // carries this connection's tag and numbering.
                        MutexAutoLock lock(&client->queueMutex);
                        for (ans_packet* p = client->queueHead; p != nullptr; p = p->next) {
                            p->prepared = 0;
                            if (p->hasRequest) {
                                free(p->buffer);
                                p->buffer = nullptr;
                                p->cursor = 0;
                            }
                        }
                    }
                    char local[32];
                    VPLNet_addr_t localAddr = VPLSocket_GetAddr(socket);
                    ANS_INFO("I am connected to %s(%s):%d via %s:%d", client->clusterName,
                             addr_text(addr, text, sizeof(text)), client->port,
                             addr_text(localAddr, local, sizeof(local)), ntohs(VPLSocket_GetPort(socket)));
                }
            }
        }
        if (connected) {
            break;
        }
        close_socket(&socket);
        // A network change makes the earlier failures irrelevant: the next attempt follows at once
        // and the delay starts again from its minimum.
        if (client->networkChange) {
            client->networkChange = 0;
            delay = ans_tune.min_delay;
            continue;
        }
        if (client->randomSeeded) {
            delay += (int)ans_random(client, (uint32_t)(delay / 4));
        }
        if (loud) {
            ANS_INFO("I will try again in %ds.", delay);
        }
        sleep_seconds(client, delay);
        delay = std::min(2 * delay, ans_tune.max_delay.load());
    }
    if (socket == VPLSOCKET_INVALID) {
        return -1;
    }
    // Set just once connected, so code that tests client->socket does not see a half-open one. The
    // read-ahead buffer is emptied too, since leftover bytes of the old connection would be parsed
    // as the start of the new one.
    client->socket = socket;
    client->inStart = 0;
    client->inEnd = 0;
    if (client->stopNow) {
        return -1;
    }
    if (client->callbacks.connection_active != nullptr) {
        client->callbacks.connection_active(client, VPLSocket_GetAddr(socket));
    }
    return 0;
}

// Ends a connection: forgets what the server told us, closes the socket, drops the queue, tells
// the application and then waits before the next attempt. During a stop there is no wait.
static void declare_down(ans_client* client, const char* reason)
{
    ANS_WARN("declare_down:  %s.", reason);
    ANS_WARN("device %llu, cluster %s, host %s, connection %llu", (unsigned long long)client->deviceId,
             client->clusterName, client->serverDns != nullptr ? client->serverDns : "unknown",
             (unsigned long long)client->connectionId);
    if (!client->stopNow && !client->keep.timeoutDeclared) {
        ANS_WARN("Keep-Alive Status:");
        dump_sends(&client->keep, "The connection is down");
        dump_receives(&client->keep);
    }
    free(client->serverDns);
    client->serverDns = nullptr;
    free(client->externalAddress);
    client->externalAddress = nullptr;
    client->deviceId = 0;
    client->generation = 0;
    client->serverTime = 0;
    client->keep.core.onConnectionDown();
    // Port 80 applies until the next connection's device parameters name another.
    client->keepPort = 80;
    close_socket(&client->socket);
    {
        MutexAutoLock lock(&client->keep.mutex);
        client->keep.connection = -1;
    }
    // Requests from before the failure are dropped here. Those queued later, from the callback
    // below or during the wait, survive, and sync_open_socket has them built again for the next
    // connection.
    free_queue(client);
    if (client->callbacks.connection_down != nullptr) {
        client->callbacks.connection_down(client);
    }
    if (!client->stopNow) {
        // Otherwise the delay doubles before it is used: a stored delay of 4 means a wait of 8
        // seconds. After a network change the wait is min_delay itself.
        if (client->networkChange) {
            client->networkChange = 0;
            client->reconnectDelay = ans_tune.min_delay;
        } else {
            client->reconnectDelay = std::min(2 * client->reconnectDelay, ans_tune.max_delay.load());
        }
        if (client->verbose) {
            ANS_INFO("I will try again in %ds.", client->reconnectDelay);
        }
        sleep_seconds(client, client->reconnectDelay);
    }
    client->connectionId = 0;
    client->outSequence = 0;
    client->credentialsRejected = 0;
    client->blobSent = 0;
    client->loggedIn = 0;
}

// Sends the whole subscription list after a login. queueMutex guards the list, so it is copied
// under the lock and both the send and the failure callback run without it.
static void send_subscriptions(ans_client* client)
{
    uint64_t* copy = nullptr;
    int count = 0;
    bool failed = false;
    {
        MutexAutoLock lock(&client->queueMutex);
        if (client->subscriptions == nullptr) {
            ANS_INFO("This client has no device subscriptions");
            return;
        }
        count = client->subscriptionCount;
        // The limit is tested here because it may have changed since the list was set. A list of 3
        // with max_subs at 2 is discarded entirely, and the application is told through
        // subscriptions_failed; no shortened list is sent.
        if (count > ans_tune.max_subs.load()) {
            free(client->subscriptions);
            client->subscriptions = nullptr;
            client->subscriptionCount = 0;
            ANS_ERROR("The subscription list is too large (%d).", count);
            failed = true;
        } else {
            // Asking for one byte when the list is empty makes a null result mean failure and
            // nothing else. An empty list is still sent, with length 0, unlike a null one.
            copy = (uint64_t*)malloc(count > 0 ? sizeof(uint64_t) * (size_t)count : 1);
            if (copy == nullptr) {
                ANS_ERROR("send_subscriptions:  malloc failed");
                return;
            }
            if (count > 0) {
                memcpy(copy, client->subscriptions, sizeof(uint64_t) * (size_t)count);
            }
        }
    }
    if (failed) {
        if (client->callbacks.subscriptions_failed != nullptr) {
            client->callbacks.subscriptions_failed(client);
        }
        return;
    }
    ans_request request{};
    request.type = ANS_SEND_SUBSCRIPTIONS;
    request.data = (uint8_t*)copy;
    request.length = count * 8;
    send_message(client, &request, "send_message");
    free(copy);
    write_output(client);
}

// Runs once per connection, on the first device parameters. The application hears of the login
// before the subscriptions go out, and the keep-alive gets its connection number before it is
// woken, so that it finds the new connection when it looks.
static void declare_online(ans_client* client)
{
    ANS_INFO("login completed for client %p", (void*)client);
    client->loggedIn = 1;
    if (client->callbacks.login_completed != nullptr) {
        client->callbacks.login_completed(client);
    }
    send_subscriptions(client);
    {
        MutexAutoLock lock(&client->keep.mutex);
        client->keep.connection = client->nextKeepConnection++;
        client->keep.timedOutConnection = -1;
        client->keep.timeoutDeclared = 0;
    }
    ping_thread(&client->keep.event, "keep-alive");
    if (client->backgroundInterval.load() > 0) {
        send_tcp_ping(&client->keep, "declare_online");
    }
}

// Takes over the strings of a device parameters message and completes the login if this is the
// first one. Call ans_apply_device_params beforehand: the subscription limit and the values logged
// here come from it or from the parser.
void ans_on_device_params(ans_client* client, ans_message_full* m)
{
    // Done once per client, as declare_down leaves reseeded set. The device, generation and
    // connection numbers are mixed into the time so that devices starting at the same moment do
    // not share the same retry delays.
    if (!client->reseeded) {
        VPLTime_t now = ans_now();
        uint64_t mix = now ^ (client->deviceId.load() * 0x9E3779B97F4A7C15ull) ^ (client->generation.load() << 17) ^
                       (client->connectionId.load() * 0xC2B2AE3D27D4EB4Full);
        // Folding the upper half onto the lower lets all 64 bits influence the 32-bit seed.
        ans_seed(client, (uint32_t)(mix ^ (mix >> 32)));
        client->reseeded = 1;
    }
    free(client->serverDns);
    client->serverDns = m->dnsName;
    // Ownership of the string moves to the client. Left in the message, it would be freed again by
    // ans_free_message.
    m->dnsName = nullptr;
    free(client->externalAddress);
    client->externalAddress = m->externalAddress;
    m->externalAddress = nullptr;
    ANS_INFO("This client's external address is %s:%d", client->externalAddress ? client->externalAddress : "",
             client->externalPort);
    char serverTime[64];
    ans_format_time(client->serverTime, serverTime, sizeof(serverTime));
    ANS_INFO("The server is %s, generation %llu, cluster %s", client->serverDns ? client->serverDns : "<unknown>",
             (unsigned long long)client->generation, client->clusterName);
    ANS_INFO("The server time is %s", serverTime);
    ANS_INFO("Connection %llu is for device %llu", (unsigned long long)client->connectionId,
             (unsigned long long)client->deviceId);
    ping_thread(&client->keep.event, "keep-alive");
    if (client->callbacks.ping_packet != nullptr) {
        client->callbacks.ping_packet(client, (const char*)m->pingPacket, m->pingLength);
    }
    if (!client->loggedIn) {
        declare_online(client);
    }
}

void ans_send_param_version(ans_client* client)
{
    ans_request request{};
    request.type = ANS_SET_PARAM_VERSION;
    request.version = 2;
    send_message(client, &request, "control");
    write_output(client);
}

// Parses a packet and does what its arrival alone calls for. It runs for the challenge as well,
// before any key exists, so it must not apply settings; process_packet does that after its checks.
// The packet remains the caller's, and null means that the parser refused it.
ans_message_t* ans_receive(ans_client* client, ans_packet* packet, uint64_t* expectedSequence)
{
    ans_message_t* m = unpack(client, packet, expectedSequence);
    if (m == nullptr) {
        return nullptr;
    }
    // Any packet the parser takes, a soft failure included, shows the TCP
    // connection alive.
    VPLTime_t now = ans_now();
    client->keep.lastTcpTime.store(now);
    // This cast relies on every message from unpack being allocated as an ans_message_full.
    ans_message_full* full = static_cast<ans_message_full*>(m);
    if (m->type == ANS_SEND_PING && !full->softFailure && client->verbose) {
        ANS_INFO("received a ping at %llu", (unsigned long long)now);
    }
    // A challenge without a tag leaves this side to choose one, and the current time serves.
    // run_connection stores it, and process_packet compares later packets with it.
    if (m->type == ANS_SEND_CHALLENGE && !ans_packet_is_tagged(packet->buffer, packet->length)) {
        m->connectionTag = now / 1000;
    }
    if (full->otherParamVersion) {
        ans_send_param_version(client);
    }
    return m;
}

// Handles one packet of a logged-in or logging-in connection; false ends it.
static bool process_packet(ans_client* client, uint64_t* expected)
{
    ans_packet* packet = read_packet(client);
    if (packet == nullptr) {
        return false;
    }
    // A true result lets the packet through. The check comes before parsing, so a packet not
    // signed with the session key does not move the expected sequence or change the context.
    if (!is_blob_rejection(client->mac.load(), packet)) {
        ANS_ERROR("The packet signature is invalid");
        ans_free_packet(packet);
        return false;
    }
    ans_message_t* m = ans_receive(client, packet, expected);
    if (m == nullptr) {
        ans_free_packet(packet);
        return false;
    }
    uint64_t tag = client->connectionTag;
    // A tag of 0 means none is set, and the comparison is skipped. A credentials rejection is let
    // through whatever its tag, so the application still learns why the login failed.
    if (tag != 0 && m->connectionTag != tag && m->type != ANS_REJECT_CREDENTIALS) {
        ANS_ERROR("got a tag mismatch:  %lli vs %lli", (long long)m->connectionTag, (long long)tag);
        ans_free_message(m);
        ans_free_packet(packet);
        return false;
    }
    // Signed with this session's key and tagged for this connection: only
    // now may what the packet sets reach the process-wide tunables.
    ans_message_full* full = static_cast<ans_message_full*>(m);
    ans_apply_device_params(client, full);
    if (full->isDeviceParams) {
        ans_on_device_params(client, full);
    }
    const ans_callbacks_t& cb = client->callbacks;
    void (*callback)(ans_client_t*, ans_message_t*) = nullptr;
    // A notification's reader waits for it: its line is logged once it was
    // handed on, since every line may cost a write of its own.
    const char* delivered = nullptr;
    switch (m->type) {
    case ANS_SEND_STATE_LIST:
        ANS_INFO("received a device state list (asyncId=%llu)", (unsigned long long)m->asyncId);
        m->type = ANS_DELIVERED_STATE_LIST;
        callback = cb.device_state;
        break;
    case ANS_SEND_UNICAST:
        delivered = "notification";
        callback = cb.notification;
        break;
    case ANS_SEND_MULTICAST:
        delivered = "multicast";
        callback = cb.notification;
        break;
    case ANS_SEND_RESPONSE:
        // The wire value 9 becomes 1 for the callback, and 1 is also the wire value of a state
        // list. After this switch m->type can therefore no longer be compared with the ANS_SEND
        // constants.
        m->type = ANS_DELIVERED_RESPONSE;
        callback = cb.response;
        break;
    case ANS_SEND_DEVICE_UPDATE:
        ANS_INFO("received a device update (asyncId=%llu)", (unsigned long long)m->asyncId);
        callback = cb.device_state;
        break;
    case ANS_SEND_SLEEP_SETUP:
        ANS_INFO("received a requested sleep configuration (asyncId=%llu)", (unsigned long long)m->asyncId);
        callback = cb.sleep_setup;
        break;
    case ANS_REJECT_CREDENTIALS:
        ANS_INFO("received a credentials rejection (asyncId=%llu)", (unsigned long long)m->asyncId);
        if (cb.reject_credentials != nullptr) {
            cb.reject_credentials(client);
            ANS_INFO("callback completed");
        }
        break;
    default:
        break;
    }
    if (callback != nullptr) {
        // Callbacks run on the device thread, so a slow one delays reading and writing. The
        // message is freed right afterwards, and a callback must copy whatever it wants to keep.
        callback(client, m);
        if (delivered != nullptr) {
            ANS_INFO("received %s (asyncId=%llu) for user %llu", delivered, (unsigned long long)m->asyncId,
                     (unsigned long long)m->userId);
        }
        ANS_INFO("callback completed");
    }
    ans_free_message(m);
    ans_free_packet(packet);
    return true;
}

// One connection from connect to the end of its packet loop; -1 to stop.
static int run_connection(ans_client* client)
{
    if (sync_open_socket(client) < 0) {
        return -1;
    }
    ans_packet* packet = read_packet(client);
    if (packet == nullptr) {
        declare_down(client, "I failed to read the challenge");
        return 0;
    }
    // Whoever answers the connection speaks first, unsigned: nothing but a
    // challenge is parsed, let alone acted on, before the login.
    if (ans_packet_type(packet->buffer, packet->length) != ANS_SEND_CHALLENGE) {
        ans_free_packet(packet);
        declare_down(client, "The challenge packet was invalid");
        return 0;
    }
    uint64_t expected = 0;
    ans_message_t* m = ans_receive(client, packet, &expected);
    ans_free_packet(packet);
    if (m == nullptr || m->type != ANS_SEND_CHALLENGE) {
        ans_free_message(m);
        declare_down(client, "The challenge packet was invalid");
        return 0;
    }
    client->connectionTag = m->connectionTag;
    ANS_INFO("Setting the connection tag to %llu", (unsigned long long)client->connectionTag.load());
    ans_free_message(m);
    // The signing key depends on the challenge just recorded, so this step has to follow
    // ans_receive and precede pack and any signature check.
    if (ans_make_mac(client) != 0) {
        declare_down(client, "The MAC setup failed");
        return 0;
    }
    ans_request request{};
    request.type = ANS_SEND_LOGIN_BLOB;
    request.data = client->blob;
    request.length = client->blobLength;
    request.tag = client->connectionTag;
    ans_packet* blob = pack(client, &request);
    if (blob == nullptr) {
        declare_down(client, "The blob send failed");
        return 0;
    }
    {
        MutexAutoLock lock(&client->queueMutex);
        // The login blob goes in front of requests queued while the connection was down, since the
        // server must see the login first. blobSent is set under the same lock and opens the way
        // for the waiting loops to write.
        blob->next = client->queueHead;
        client->queueHead = blob;
        if (client->queueTail == nullptr) {
            client->queueTail = blob;
        }
        client->blobSent = 1;
    }
    write_output(client);

    // The challenge was counted on its own; the packets of the session are numbered from the start
    // again.
    expected = 0;
    int handled = 0;
    while (!client->stopNow && !client->credentialsRejected) {
        if (!process_packet(client, &expected)) {
            break;
        }
        handled++;
    }
    // Accepting a login is not enough to forget earlier failures: more than three packets must
    // have been handled. A server that drops clients right after login thus still meets growing
    // delays.
    if (handled > 3 && client->loggedIn) {
        client->reconnectDelay = ans_tune.min_delay;
    }
    // On a stop the socket is left open, so that run_device can send the shutdown packet before it
    // calls declare_down.
    if (!client->stopNow) {
        declare_down(client, "The device socket failed");
    }
    return 0;
}

// Thread entry point. It reconnects until stopNow is set, then tears down in a fixed order: last
// output, connection, keep-alive thread, shared memory, mutexes, and the client itself.
void* run_device(void* arg)
{
    ans_client* client = (ans_client*)arg;
    client->reconnectDelay = ans_tune.min_delay;
    while (!client->stopNow) {
        if (run_connection(client) < 0) {
            break;
        }
    }

    ANS_INFO("client %p is stopping", (void*)client);
    if (client->socket != VPLSOCKET_INVALID) {
        ans_request request{};
        request.type = ANS_SEND_DEVICE_SHUTDOWN;
        send_message(client, &request, "control", true);
        // Gives the shutdown notice up to one second to leave. If the login blob was never queued,
        // this returns at once.
        sleep_for(client, kAnsSecond, true);
    }
    declare_down(client, "This thread is stopping");
    stop_keep_alive(&client->keep, 1);
    // The join must come before the frees below, because the keep-alive thread reads the mac and
    // uses its own event and mutex.
    if (client->keepAliveStarted) {
        int rc = VPLDetachableThread_Join(&client->keepThread);
        if (rc != 0) {
            ANS_ERROR("The join with the keep-alive thread failed: %d", rc);
        }
    }
    free_queue(client);
    close_event(&client->event);
    close_event(&client->keep.event);
    free(client->challenge);
    client->challenge = nullptr;
    free(client->mac.load());
    client->mac = nullptr;
    free(client->subscriptions);
    client->subscriptions = nullptr;
    // Other threads may still hold the client pointer and lock its mutexes, so nothing more is
    // destroyed until the cleanup sign is given.
    while (client->cleanup == 0) {
        ANS_INFO("I am waiting for the cleanup sign.");
        ans_sleep(kAnsSecond);
    }
    VPLMutex_Destroy(&client->queueMutex);
    VPLMutex_Destroy(&client->foregroundMutex);
    VPLMutex_Destroy(&client->keep.mutex);
    VPLMutex_Destroy(&client->event.mutex);
    VPLMutex_Destroy(&client->keep.event.mutex);
    // The mutexes are already gone, so this callback must not call anything that locks one of
    // them.
    if (client->callbacks.connection_closed != nullptr) {
        client->callbacks.connection_closed(client);
    }
    // With the value 1 this thread frees the client; any other nonzero value leaves the memory
    // alone. The client must not be touched after this point.
    if (client->cleanup == 1) {
        ans_free_client(client);
    }
    ANS_INFO("The device thread is exiting.");
    return nullptr;
}
