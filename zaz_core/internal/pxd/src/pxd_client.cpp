// The rendezvous client: one TCP connection to a rendezvous server, kept up
// with back-off by one thread per client. It logs in with the device's
// rendezvous blob, asks for relayed connections to other devices of the user
// (the connecting side of the device login runs inside the relay), and, in
// proxy mode, joins a relay that another device asked for and runs the
// accepting side of the login. The socket of a finished login is handed over
// through a callback.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "pxd_internal.h"
#include "pxd_ptr.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_net.h"
#include "vpl_random.h"
#include "vpl_socket.h"
#include "vpl_th.h"
#include "vpl_time.h"

namespace {

using pxd::BlobPtr;
using pxd::KeyPtr;
using pxd::PacketPtr;
using pxd::RecordPtr;

// Stored in a client's marker when its thread is started and cleared by pxd_close or a failed
// start. pxd_receive compares against it before it uses a listener.
constexpr uint32_t kMarker = 0x71720301;
// Bounds the commands awaiting an answer. When each slot is taken and none has expired,
// send_command fails with VPL_ERR_BUSY instead of queueing.
constexpr int kSlots = 20;
// Returned by send_command once stop is set; the packet is freed and nothing is queued.
constexpr int kStopping = -9088;
// Times in this code are in microseconds, while the pxd_get_param limits are multiplied by kSecond
// first, or passed to sleep_seconds as they are.
constexpr VPLTime_t kSecond = 1000000;
// How long the server may take to answer. write_output restarts this time when the packet starts
// going out, so time spent in the queue while disconnected does not use it up.
constexpr VPLTime_t kCommandLife = 6 * kSecond;
constexpr VPLTime_t kWriteBackoff = 200 * 1000;
// About 55 hours: the poll timeout while waiting for a new packet with no idle limit set. Reaching
// it does no harm, as io_loop just polls again.
constexpr VPLTime_t kNoLimit = 200000 * kSecond;
constexpr char kUnconnected[] = "<unconnected>";

} // namespace

// The parts of a client, outside the unnamed namespace: the client's own
// type holds them.
namespace pxd_detail {

// Two of these live in a client: one for the rendezvous login, kept across reconnects, and one for
// the device login of the current attempt, wiped by connect_cleanup.
struct Credentials {
    std::string blob;
    std::string key;

    void clear()
    {
        // The key bytes are overwritten before the string is emptied, since clear() alone would
        // leave them in the string's memory. OPENSSL_cleanse is used because a plain memset here
        // could be optimised away.
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
        blob.clear();
    }
    bool empty() const { return blob.empty() && key.empty(); }
};

// One command awaiting its answer. An incoming packet is matched by opId, and type then tells
// process_packet which request is being answered. The slot is released by the answer, by expiry or
// by the loss of the connection.
struct Slot {
    bool inUse = false;
    uint64_t opId = 0;
    int type = 0;
    int opaque = 0;
    // Set when the command is queued and again when its packet is first written on a connection,
    // so expiry is measured from the latest send.
    VPLTime_t queued = 0;
};

// A command taken from its slot without an answer: reported after the lock.
struct Lapsed {
    int type;
    int opaque;
    uint64_t result;
};

// An IPv4 address with its port in host byte order.
struct Address {
    bool known = false;
    uint8_t ip[4] = {0, 0, 0, 0};
    uint32_t port = 0;

    // The result points into this object's ip array, so the Address must outlive the view and any
    // callback that is handed it.
    pxd_address_t view() const { return pxd_address_t{ip, 4, port, 0}; }
};

} // namespace pxd_detail

using pxd_detail::Address;
using pxd_detail::Credentials;
using pxd_detail::Lapsed;
using pxd_detail::Slot;

// The client's own thread opens, reads, writes and closes the socket; callers only queue packets
// and set flags. The io lock guards the queue, the slots and the connection state shared with
// callers, and outer serialises restart and close. Where both are needed, outer is taken first.
// The client is deleted by pxd_close if its thread has already finished, otherwise by the thread
// itself once it is closed or in proxy mode.
struct pxd_client_s {
    std::atomic<uint32_t> marker{0};

    // Copied at open.
    std::string cluster;
    std::string region;
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    std::string instance;
    Credentials credentials;
    bool incoming = false;
    pxd_callbacks_t callbacks{};
    int opaque = 0;
    // In microseconds; 0 turns the idle close off. queue_reject_ccd replaces it to end a refused
    // login soon.
    VPLTime_t idleLimit = 0;

    // Starts at 1, so op id 0 is never handed out here; records that are not numbered by
    // send_command and set no id carry 0.
    uint64_t nextOpId = 1;
    // Back-off in seconds between lost connections. declare_down doubles it, and run_proxy sets it
    // back to the minimum after a connection that proved useful.
    int delay = 0;
    pxd_random_t random{};

    // The connection.
    VPLSocket_t socket = VPLSOCKET_INVALID;
    // Turned off once a device login has been answered or refused on the accepting side, so that
    // no further bytes are taken from the socket.
    bool readEnabled = false;
    // False from the loss of a connection until the next server challenge has been accepted.
    // Queued commands are held back meanwhile, because they need that connection's tag and key.
    bool outputEnabled = false;
    // Atomic because the loops test it without the lock. Only pxd_connect clears it, and only
    // after the old thread has finished.
    std::atomic<bool> stop{false};
    pxd_key_t* key = nullptr;
    // Written into each outgoing packet and passed to pxd_unpack for incoming ones. It is the
    // server time from the challenge that opened the current login, so it ties packets to that
    // login.
    uint64_t tag = 0;
    uint64_t sendSequence = 0;
    uint64_t receiveSequence = 0;
    uint64_t connectionId = 0;
    std::string serverName = kUnconnected;
    Address external;
    bool configArrived = false;
    // Start of the idle period: refreshed by queueing, writing and receiving.
    VPLTime_t lastActivity = 0;

    // Output: the head is the packet being written.
    pxd_packet_t* head = nullptr;
    // True once the head has been numbered and signed for this connection. Its bytes may be on the
    // wire, so nothing may be put in front of it.
    bool headPrepared = false;
    int headWritten = 0;
    Slot slots[kSlots];

    // A connection attempt.
    bool attemptRequested = false;
    bool attemptInProgress = false;
    bool attemptAccepted = false; // the server took the Start_connection_attempt
    // Nonzero while the caller is still owed a report on the attempt. Each path that reports takes
    // the value and zeroes it, so the run loop does not report the same attempt a second time.
    // With a value of 0 the run loop has nothing to report.
    int attemptOpaque = 0;
    bool attemptCopies = false;
    std::string targetRegion;
    uint64_t targetUserId = 0;
    uint64_t targetDeviceId = 0;
    std::string targetInstance;
    Credentials ccd;
    // Set when this connection has turned into a relay to another device. It then cannot go back
    // to serving rendezvous traffic, so run_proxy stops the client when it ends.
    bool ccdInUse = false;

    // Proxy mode.
    bool proxy = false;
    int proxyOpaque = 0;
    uint64_t requestUserId = 0;
    uint64_t requestDeviceId = 0;
    std::string requestInstance;
    uint64_t requestId = 0;
    pxd_key_t* blobKey = nullptr;
    // In milliseconds. It goes out in our challenge and comes back as the tag of the peer's login,
    // and our response carries it as well.
    uint64_t ccdServerTime = 0;
    uint8_t ccdChallenge[PXD_CHALLENGE_SIZE] = {};
    pxd_packet_t* ccdResponse = nullptr; // queued Send_ccd_response
    pxd_blob_t* loginBlob = nullptr;     // the blob that response answers
    bool openerDone = false;

    pxd_event_t* event = nullptr;
    VPLDetachableThreadHandle_t thread{};
    // The handle still has to be joined or detached, and whoever does so clears this under the I/O
    // lock so it happens once.
    bool threadValid = false;
    // Set by the thread as its last act on a client it does not free. From then on pxd_connect may
    // start a new thread and pxd_close may delete the client.
    bool finished = false;
    // Tells a thread that is still running that pxd_close has let go and that the thread must
    // delete the client.
    bool closed = false;

    VPLMutex__t outer;
    VPLMutex__t io;
    // Broadcast under the I/O lock when the thread finishes and when the
    // opener of a proxy-mode client lets go of it.
    VPLCond__t changed;
    bool locksMade = false;

    // Neither the socket nor the queue is released here: run_proxy has closed and emptied both
    // before a client that ran is deleted, and one whose thread never started has neither.
    ~pxd_client_s()
    {
        credentials.clear();
        ccd.clear();
        pxd_free_key(key);
        pxd_free_key(blobKey);
        pxd_free_blob(loginBlob);
        pxd_free_event(&event);
        // make_client can delete a client before its locks exist, when the event cannot be
        // created; destroying uninitialised locks would be undefined.
        if (locksMade) {
            VPLCond_Destroy(&changed);
            VPLMutex_Destroy(&outer);
            VPLMutex_Destroy(&io);
        }
    }
};

namespace {

using Client = pxd_client_s;

std::atomic<int> g_liveThreads{0};

// Holds a mutex for a scope. The inner blocks around it throughout this code end the hold before a
// callback, a poll or a socket call.
class Lock {
public:
    explicit Lock(VPLMutex__t* m) : m_(m) { pxd_mutex_lock(m_); }
    ~Lock() { VPLMutex_Unlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    VPLMutex__t* m_;
};

// Wall-clock time can jump, so the code that measures spans with it checks for a clock that went
// backwards. wait_changed uses the monotonic clock instead.
VPLTime_t now()
{
    return VPLTime_GetWallClockTime();
}

// With the I/O lock held: waits until done() holds, for `limit` at most; the
// lock is released meanwhile. Whether done() holds.
template <typename Done>
bool wait_changed(Client* c, VPLTime_t limit, Done done)
{
    // The end is fixed once, so wake-ups meant for another condition do not lengthen the total
    // wait.
    const VPLTime_t end = VPLTime_GetMonotonicTime() + limit;
    while (!done()) {
        VPLTime_t at = VPLTime_GetMonotonicTime();
        if (at >= end) {
            return false;
        }
        VPLCond_TimedWait(&c->changed, &c->io, end - at);
    }
    return true;
}

// The call sites hold no client lock, so a callback may use functions that take one. Pointers in
// data belong to the caller of this function and are good for the duration of the callback only.
void call(pxd_login_callback_t callback, pxd_cb_data_t* data)
{
    if (callback != nullptr) {
        callback(data);
    }
}

long long cid(const Client* c)
{
    return (long long)c->connectionId;
}

// Wakes the client's thread out of its poll, so that it looks at the queue and the stop flag
// again.
void ping(Client* c, const char* caller)
{
    if (c->event != nullptr) {
        pxd_ping(c->event, caller);
    }
}

// Big-endian, the lowest byte last: 0x0102 puts 1 in at[6] and 2 in at[7], with zeros before them.
void put_u64(uint8_t* at, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        at[i] = (uint8_t)v;
        v >>= 8;
    }
}

bool queue_empty(const Client* c)
{
    return c->head == nullptr;
}

// Under the I/O lock: the head or the tail; a head already partly written
// keeps its place.
void enqueue(Client* c, pxd_packet_t* p, bool atHead)
{
    p->next = nullptr;
    if (c->head == nullptr) {
        c->head = p;
        c->headPrepared = false;
        c->headWritten = 0;
        return;
    }
    // An unprepared head may be displaced: X goes in front of A, B to give X, A, B. If A is
    // already prepared, the code below gives A, X, B, because the rest of A must follow the bytes
    // already sent.
    if (atHead && !c->headPrepared) {
        p->next = c->head;
        c->head = p;
        return;
    }
    pxd_packet_t* after = c->head;
    if (!atHead) {
        while (after->next != nullptr) {
            after = after->next;
        }
    }
    p->next = after->next;
    after->next = p;
}

bool queued(const Client* c, uint64_t opId, int type);

// Under the I/O lock: every command whose answer is overdue. One still
// waiting in the queue has not reached the server yet; its time counts from
// when it goes out.
void take_expired(Client* c, std::vector<Lapsed>& lapsed, VPLTime_t at)
{
    // Entries are only collected here, under the lock; the caller passes them to report_lapsed
    // after releasing it.
    for (Slot& s : c->slots) {
        if (s.inUse && at - s.queued > kCommandLife && !queued(c, s.opId, s.type)) {
            lapsed.push_back({s.type, s.opaque, PXD_RESULT_TIMED_OUT});
            s.inUse = false;
        }
    }
}

// Only lookups have a callback for a command that got no answer.
void report_lapsed(Client* c, const std::vector<Lapsed>& lapsed)
{
    // This runs on the client's thread, or on the caller's thread when send_command takes over an
    // expired slot.
    for (const Lapsed& l : lapsed) {
        if (l.type != Query_server_declaration) {
            continue;
        }
        pxd_cb_data_t data{};
        data.client_opaque = c->opaque;
        data.op_opaque = l.opaque;
        data.result = l.result;
        call(c->callbacks.lookupDone, &data);
    }
}

// Packs the record, claims a slot for the answer, queues the packet and wakes the thread. A return
// of 0 means queued, not sent: without a connection the packet waits for the next login. The
// record and the strings it points to are needed only until this returns.
int send_command(Client* c, pxd_unpacked_t* record, const char* label, bool atHead, int opaque, pxd_error_t* error)
{
    // Types from Send_ccd_login through Send_ccd_response keep the op id and tag that the caller
    // put in the record. They belong to the login between the two devices, and a rejection, for
    // instance, must repeat the op id of the login it answers.
    bool numbered = record->type < Send_ccd_login || record->type > Send_ccd_response;
    if (numbered) {
        // Callers and the client's thread both send, so the op id is drawn under the lock to stay
        // unique.
        Lock lock(&c->io);
        record->tag = c->tag;
        record->op_id = c->nextOpId++;
    }
    pxd_error_t packError{};
    pxd_packet_t* packet = pxd_pack(record, opaque, &packError);
    if (packet == nullptr) {
        PXD_ERROR("client %p:  send_command (%s) failed in pack:  %s", (void*)c, label,
                  packError.message != nullptr ? packError.message : "");
        pxd_set_error(error, packError.error, packError.message);
        return packError.error;
    }
    packet->label = label;
    std::vector<Lapsed> lapsed;
    {
        Lock lock(&c->io);
        // Tested under the same lock that covers the enqueue below, so a stop seen here keeps the
        // packet out of a queue that the thread may already have emptied.
        if (c->stop) {
            pxd_free_packet(packet);
            pxd_set_error(error, kStopping, "The client is stopping.");
            return kStopping;
        }
        VPLTime_t at = now();
        // A free slot first; only then one whose command has expired.
        Slot* slot = nullptr;
        for (Slot& s : c->slots) {
            if (!s.inUse) {
                slot = &s;
                break;
            }
        }
        for (Slot& s : c->slots) {
            if (slot == nullptr && at - s.queued > kCommandLife) {
                slot = &s;
            }
        }
        if (slot == nullptr) {
            PXD_ERROR("client %p:  send_command (%s) failed to enqueue:  %s", (void*)c, label,
                      "The command slot table is full");
            pxd_free_packet(packet);
            pxd_set_error(error, VPL_ERR_BUSY, "The command slot table is full");
            return VPL_ERR_BUSY;
        }
        if (slot->inUse) {
            // The old command's data must be saved before the slot is overwritten; its owner is
            // told after the lock is released.
            lapsed.push_back({slot->type, slot->opaque, PXD_RESULT_TIMED_OUT});
        }
        *slot = Slot{true, record->op_id, (int)record->type, opaque, at};
        c->lastActivity = at;
        enqueue(c, packet, atHead);
    }
    report_lapsed(c, lapsed);
    // A thread blocked in poll asked for writability only if the queue was not empty at that
    // moment, so it has to be woken to notice the new packet.
    ping(c, label);
    pxd_set_error(error, 0, nullptr);
    return 0;
}

// ---- writing ----

void write_output(Client* c)
{
    // Sends one piece of the head packet and, when its last byte is out, unlinks it and runs its
    // completion steps. It is called on the client's thread only, which is why the packet pointer
    // can be used outside the lock.
    pxd_packet_t* packet;
    int offset;
    VPLSocket_t socket;
    {
        Lock lock(&c->io);
        if (!c->outputEnabled || c->head == nullptr || c->socket == VPLSOCKET_INVALID) {
            return;
        }
        packet = c->head;
        if (!c->headPrepared) {
            // Numbered, tagged and signed when it is sent, so a packet that a
            // lost connection interrupted goes out again whole and valid.
            put_u64(packet->buffer + 6, c->tag);
            // The tag fills bytes 6 to 13 and the sequence number bytes 22 to 29. Both must be in
            // place before the signature is made, and sendSequence advances once per prepared
            // packet, not once per partial write.
            put_u64(packet->buffer + 22, c->sendSequence++);
            pxd_sign_packet(c->key, packet);
            c->headPrepared = true;
            c->headWritten = 0;
            c->lastActivity = now();
            // A command sent again after a lost connection waits its full
            // time for the answer from that send on.
            for (Slot& slot : c->slots) {
                // The op id alone is not enough here, because records that send_command does not
                // number can share one.
                if (slot.inUse && slot.opId == packet->op_id && slot.type == packet->type) {
                    slot.queued = c->lastActivity;
                }
            }
        }
        offset = c->headWritten;
        socket = c->socket;
    }
    // The lock is not held during the send, so callers can go on queueing. The packet stays put
    // meanwhile: a prepared head is not displaced, and only this thread takes packets off the
    // queue.
    int rc = VPLSocket_Send(socket, packet->buffer + offset, packet->length - offset);
    if (rc <= 0) {
        // The pause keeps the loop from spinning on a socket that takes nothing. The connection is
        // not declared dead here; a real failure is left to the poll and read in io_loop.
        VPLThread_Sleep(kWriteBackoff);
        return;
    }
    bool done;
    {
        Lock lock(&c->io);
        // A 300-byte packet of which 120 bytes were taken leaves 120 here; the next call starts at
        // that offset with 180 to go and does not sign again.
        c->headWritten += rc;
        c->lastActivity = now();
        done = c->headWritten >= packet->length;
        if (done) {
            // Once unlinked, the packet belongs to this function, which frees it at the end.
            c->head = packet->next;
            c->headPrepared = false;
            c->headWritten = 0;
        }
    }
    if (!done) {
        return;
    }
    if (packet->type != 12) {
        PXD_INFO("connection %lli@%s sent      %s (%d), op id %llu (%s)", cid(c), c->serverName.c_str(),
                 pxd_type_name(packet->type), packet->type, (unsigned long long)packet->op_id,
                 packet->label != nullptr ? packet->label : "");
    }
    if (packet->callback != nullptr) {
        pxd_packet_done_t callback = packet->callback;
        // Cleared before the call, so the packet no longer carries a callback when it is freed
        // below.
        packet->callback = nullptr;
        callback(packet, 1);
    }
    if (packet == c->ccdResponse) {
        // The accepting side's login is complete: the socket is the
        // callee's from here on.
        pxd_cb_data_t data{};
        Address own;
        pxd_address_t address{};
        {
            Lock lock(&c->io);
            c->ccdResponse = nullptr;
            // Taking the socket out of the client and setting stop happen under one lock. When the
            // thread then winds down, declare_down finds no socket and cannot close the one handed
            // over.
            data.socket = c->socket;
            c->socket = VPLSOCKET_INVALID;
            c->stop = true;
            own = c->external;
        }
        // The value the caller gave to pxd_receive, which links this login to the request it came
        // from.
        data.op_opaque = c->proxyOpaque;
        data.result = PXD_RESULT_SUCCESSFUL;
        data.blob = c->loginBlob;
        if (own.known) {
            address = own.view();
            data.address_count = 1;
            data.addresses = &address;
        }
        call(c->callbacks.incomingLogin, &data);
        // The blob was lent to the callback; it is gone as soon as that returns.
        pxd_free_blob(c->loginBlob);
        c->loginBlob = nullptr;
    }
    pxd_free_packet(packet);
}

// ---- waiting and reading ----

void serve_event(Client* c, int pollResult, int revents)
{
    pxd_check_event(c->event, pollResult, revents);
}

// Waits n seconds while still writing output and serving wake-ups.
void sleep_seconds(Client* c, int n)
{
    if (n <= 0) {
        return;
    }
    VPLTime_t start = now();
    VPLTime_t end = start + (VPLTime_t)n * kSecond;
    // pxd_close sets stop and then pings the event, so even a long back-off ends at once.
    while (!c->stop) {
        VPLTime_t t = now();
        if (t < start) {
            PXD_INFO("time backed up:  %llu to %llu", (unsigned long long)start, (unsigned long long)t);
            // With the clock set back, the end time could lie far in the future; giving up the
            // rest of the wait avoids a very long sleep.
            return;
        }
        if (t >= end) {
            return;
        }
        VPLSocket_poll__t entries[2] = {{pxd_event_socket(c->event), VPLSOCKET_POLL_RDNORM, 0},
                                        {VPLSOCKET_INVALID, VPLSOCKET_POLL_OUT, 0}};
        int count = 1;
        {
            Lock lock(&c->io);
            if (c->socket != VPLSOCKET_INVALID && c->outputEnabled && !queue_empty(c)) {
                entries[1].socket = c->socket;
                count = 2;
            }
        }
        int rc = VPLSocket_Poll(entries, count, end - t);
        serve_event(c, rc, entries[0].revents);
        if (count == 2 && rc > 0 && (entries[1].revents & VPLSOCKET_POLL_OUT) != 0) {
            write_output(c);
        }
    }
}

// Reads n bytes into buffer. `first`: the caller waits for the first byte of
// a packet, which may take as long as the connection stays up.
bool io_loop(Client* c, uint8_t* buffer, int n, bool first)
{
    VPLTime_t start = now();
    int got = 0;
    while (got < n) {
        if (c->stop) {
            return false;
        }
        VPLTime_t t = now();
        // Before the first byte of a packet there is nothing partial, so a quiet connection is not
        // cut off by the partial packet timeout. Length and body reads pass first as false and
        // always have that limit.
        bool partial = !(first && got == 0);
        VPLTime_t partialLimit = (VPLTime_t)pxd_get_param(PXD_PARAM_PARTIAL_TIMEOUT) * kSecond;
        VPLTime_t timeout = kNoLimit;
        if (partial) {
            VPLTime_t spent = t > start ? t - start : 0;
            if (spent >= partialLimit) {
                PXD_WARN("connection %lli@%s reached the partial packet timeout.", cid(c), c->serverName.c_str());
                return false;
            }
            timeout = partialLimit - spent;
        }
        VPLSocket_poll__t entries[2] = {{pxd_event_socket(c->event), VPLSOCKET_POLL_RDNORM, 0},
                                        {c->socket, 0, 0}};
        {
            Lock lock(&c->io);
            if (c->idleLimit > 0 && timeout > c->idleLimit / 4) {
                // The idle test at the bottom of the loop runs only when poll returns, so poll
                // wakes at least four times per idle limit. With a limit of 40 s it wakes every 10
                // s, and the connection closes after roughly 40 to 50 s of silence.
                timeout = c->idleLimit / 4;
            }
            if (c->readEnabled) {
                entries[1].events |= VPLSOCKET_POLL_RDNORM;
            }
            if (c->outputEnabled && !queue_empty(c)) {
                entries[1].events |= VPLSOCKET_POLL_OUT;
            }
        }
        if (timeout < 100 * 1000) {
            // A floor of a tenth of a second, so that a nearly used-up limit does not turn the
            // loop into a busy one.
            timeout = 100 * 1000;
        }
        int rc = VPLSocket_Poll(entries, 2, timeout);
        serve_event(c, rc, entries[0].revents);
        std::vector<Lapsed> lapsed;
        {
            Lock lock(&c->io);
            // Expiry is checked on each pass, whether or not anything arrived, so lookups also
            // time out on a silent connection.
            take_expired(c, lapsed, now());
        }
        report_lapsed(c, lapsed);
        if (rc < 0 && rc != VPL_ERR_AGAIN && rc != VPL_ERR_INTR) {
            PXD_ERROR("poll() failed with error code %d", rc);
            return false;
        }
        // On a timeout or an interrupted poll the flags carry no news, so they are treated as
        // empty.
        uint16_t revents = rc > 0 ? entries[1].revents : 0;
        if ((revents & VPLSOCKET_POLL_OUT) != 0) {
            write_output(c);
        }
        bool received = false;
        if ((revents & VPLSOCKET_POLL_RDNORM) != 0) {
            int r = VPLSocket_Recv(c->socket, buffer + got, n - got);
            // Zero bytes from a stream socket means that the peer has closed its side; it is not
            // an error, but the packet cannot be completed.
            if (r == 0) {
                PXD_INFO("connection %lli@%s closed", cid(c), c->serverName.c_str());
                return false;
            }
            if (r < 0 && r != VPL_ERR_AGAIN && r != VPL_ERR_INTR) {
                PXD_WARN("connection %lli@%s failed    count %d.", cid(c), c->serverName.c_str(), r);
                return false;
            }
            if (r > 0) {
                got += r;
                received = true;
            }
        } else if ((revents & (VPLSOCKET_POLL_ERR | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_INVALID)) != 0) {
            // Bytes still readable are taken first; the failure shows on the
            // next pass.
            PXD_WARN("connection %lli@%s failed    poll flags 0x%x", cid(c), c->serverName.c_str(), revents);
            return false;
        }
        Lock lock(&c->io);
        VPLTime_t after = now();
        if (received) {
            c->lastActivity = after;
        } else if (c->idleLimit > 0 && queue_empty(c) && after > c->lastActivity &&
                   after - c->lastActivity > c->idleLimit) {
            PXD_INFO("closing idle connection %lli@%s.", cid(c), c->serverName.c_str());
            // Stopping, rather than just dropping the connection, keeps run_proxy from
            // reconnecting an idle client. The next pass returns false, the thread ends, and a
            // later pxd_connect starts it again.
            c->stop = true;
        }
    }
    return true;
}

// Reads the four length bytes, checks them and then reads the rest. Null means that the connection
// can no longer be used: after a bad length there is no way to find where the next packet starts.
PacketPtr read_packet(Client* c)
{
    uint8_t head[4];
    // The first two bytes may take as long as they like; from then on the partial packet timeout
    // applies.
    if (!io_loop(c, head, 2, true) || !io_loop(c, head + 2, 2, false)) {
        return nullptr;
    }
    int check = (head[0] << 8) | head[1];
    int length = (head[2] << 8) | head[3];
    // The bound is checked before the buffer is allocated, and the lower one also keeps length - 4
    // below from going negative.
    if (length < PXD_HEADER_SIZE || length > pxd_get_param(PXD_PARAM_PACKET_SIZE)) {
        PXD_WARN("connection %lli@%s failed on the packet size check (%d).", cid(c), c->serverName.c_str(), length);
        return nullptr;
    }
    // The first field is the bitwise complement of the length. For 300 (0x012C) the sender writes
    // 0xFED3, and 0xFED3 ^ 0xFFFF gives 0x012C again.
    if ((check ^ 0xFFFF) != length) {
        PXD_WARN("connection %lli@%s:  The lengths didn't match (%d vs %d).", cid(c), c->serverName.c_str(),
                 check ^ 0xFFFF, length);
        return nullptr;
    }
    std::string bytes((size_t)length, '\0');
    // The packet is rebuilt whole, because its signature is checked later against the raw packet
    // with its header.
    memcpy(bytes.data(), head, 4);
    if (!io_loop(c, (uint8_t*)bytes.data() + 4, length - 4, false)) {
        PXD_WARN("connection %lli@%s failed trying to read the body:  %d bytes received, expected %d.", cid(c),
                 c->serverName.c_str(), 4, length);
        return nullptr;
    }
    PacketPtr packet(pxd_packet_from_bytes(bytes.data(), length));
    if (packet == nullptr) {
        PXD_ERROR("I failed to malloc the packet structure.");
        return nullptr;
    }
    Lock lock(&c->io);
    c->lastActivity = now();
    return packet;
}

// ---- losing the connection ----

// Under the I/O lock: whether the command's packet is still to be sent.
bool queued(const Client* c, uint64_t opId, int type)
{
    // Type and op id are compared together, since unnumbered records can share an op id.
    for (const pxd_packet_t* p = c->head; p != nullptr; p = p->next) {
        if (p->op_id == opId && p->type == type) {
            return true;
        }
    }
    return false;
}

// Closes the socket, returns the connection state to its unconnected values, reports the commands
// that the server had taken, and then backs off unless the client is stopping. The run loop calls
// it after each failed or ended connection and once more as the thread winds down.
void declare_down(Client* c, const char* reason)
{
    PXD_WARN("connection %lli@%s:  %s (device %llu, cluster %s)", cid(c), c->serverName.c_str(), reason,
             (unsigned long long)c->deviceId, c->cluster.c_str());
    std::vector<Lapsed> lapsed;
    {
        Lock lock(&c->io);
        pxd_close_socket(&c->socket);
        // Whatever was queued goes out again whole after the next login,
        // with that connection's tag, numbering and signature.
        c->headPrepared = false;
        c->headWritten = 0;
        // A command still in the queue goes out again, so its answer is
        // still awaited; only what the server had already taken is lost.
        for (Slot& s : c->slots) {
            if (s.inUse && !queued(c, s.opId, s.type)) {
                lapsed.push_back({s.type, s.opaque, PXD_RESULT_CONNECTION_LOST});
                s.inUse = false;
            }
        }
        // Keeps the remaining queue from being written until answer_challenge has set the next
        // connection's tag.
        c->outputEnabled = false;
        c->configArrived = false;
        c->tag = 0;
        c->sendSequence = 0;
        c->connectionId = 0;
        c->serverName = kUnconnected;
    }
    report_lapsed(c, lapsed);
    // A stopping client skips the back-off, so that pxd_close and a restart by pxd_connect are not
    // held up.
    if (!c->stop) {
        int maxDelay = pxd_get_param(PXD_PARAM_MAX_CONNECT_DELAY);
        // The doubled value is used at once: with a delay of 2 s and a maximum of 60 s, successive
        // losses wait 4, 8, 16, 32 and then 60 s.
        int d = 2 * c->delay < maxDelay ? 2 * c->delay : maxDelay;
        c->delay = d;
        PXD_INFO("client %p will try again in %ds.", (void*)c, d);
        sleep_seconds(c, d);
    }
}

// ---- connecting ----

bool sync_open_socket(Client* c)
{
    PXD_INFO("client %p is starting a connection attempt to %s:%d", (void*)c, c->cluster.c_str(), PXD_SERVER_PORT);
    // This back-off covers failed connects within one call and starts at the minimum each time. It
    // is separate from c->delay, which spaces out connections that were made and then lost.
    int d = pxd_get_param(PXD_PARAM_MIN_CONNECT_DELAY);
    int attempts = 0;
    while (!c->stop) {
        int maxDelay = pxd_get_param(PXD_PARAM_MAX_CONNECT_DELAY);
        // Once the delay has reached its maximum, failures are no longer logged, so a long outage
        // does not fill the log.
        bool loud = d < maxDelay;
        // A proxy-mode client serves a single request, so its tries are limited; an ordinary
        // client keeps trying until it is stopped.
        if (c->proxy && attempts >= pxd_get_param(PXD_PARAM_PROXY_RETRIES)) {
            PXD_WARN("client %p, request %lli cannot connect for a proxy attempt", (void*)c, (long long)c->requestId);
            c->stop = true;
            return false;
        }
        attempts++;
        if (loud) {
            PXD_INFO("client %p is attempting to connect to %s:%d", (void*)c, c->cluster.c_str(), PXD_SERVER_PORT);
        }
        VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
        if (s == VPLSOCKET_INVALID) {
            if (loud) {
                PXD_WARN("client %p failed to create a socket.", (void*)c);
            }
        } else {
            int one = 1;
            if (VPLSocket_SetSockOpt(s, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEADDR, &one, sizeof(one)) == 0) {
                VPLSocket_SetSockOpt(s, VPLSOCKET_SOL_SOCKET, VPLSOCKET_SO_REUSEPORT, &one, sizeof(one));
            }
            // The connect-to setting may send the server's name to another
            // address and port.
            std::string mapped;
            uint16_t port = PXD_SERVER_PORT;
            bool isMapped = VPLNet_MapConnectTo(c->cluster, port, mapped, port);
            // Resolved anew on each try, so a changed address for the server is picked up without
            // a restart.
            VPLNet_addr_t addr = VPLNet_ResolveAddr(isMapped ? mapped.c_str() : c->cluster.c_str());
            char text[32];
            if (addr == VPLNET_ADDR_INVALID) {
                if (loud) {
                    PXD_WARN("client %p failed to get an address for the server.", (void*)c);
                }
            } else {
                VPLNet_addr__t target{VPL_PF_INET, addr, htons(port)};
                int rc = VPLSocket_Connect(s, &target, sizeof(target));
                pxd_ipv4_text(addr, text, sizeof(text));
                if (rc == 0) {
                    PXD_INFO("client %p is connected to %s(%s):%d", (void*)c, c->cluster.c_str(), text,
                             PXD_SERVER_PORT);
                    Lock lock(&c->io);
                    // The client owns the socket from here. Only reading is enabled, because the
                    // server speaks first and nothing may be sent before its challenge has been
                    // answered.
                    c->socket = s;
                    c->readEnabled = true;
                    return true;
                }
                if (loud) {
                    PXD_WARN("client %p:  The connection attempt to %s(%s):%d failed:  %d (%s)", (void*)c,
                             c->cluster.c_str(), text, PXD_SERVER_PORT, rc,
                             rc == VPL_ERR_TIMEOUT ? "timeout" : "unknown");
                }
            }
            VPLSocket_Close(s);
        }
        int wait = d;
        // Adds a random part so that clients cut off together do not all return together. Below a
        // delay of 8 s nothing is added; at 16 s the bound for the random part is 4.
        if (d / 4 >= 2) {
            wait += (int)pxd_random_below(&c->random, (uint32_t)(d / 4));
        }
        if (loud) {
            PXD_INFO("client %p will try again in %ds.", (void*)c, wait);
        }
        sleep_seconds(c, wait);
        d = 2 * d < maxDelay ? 2 * d : maxDelay;
    }
    return false;
}

// Echoes the server's challenge and connection id together with the rendezvous blob.
int send_login(Client* c, const pxd_unpacked_t* challenge)
{
    pxd_unpacked_t login{};
    login.type = Send_pxd_login;
    login.version = 1;
    login.connection_id = challenge->connection_id;
    login.challenge = challenge->challenge;
    login.challenge_length = challenge->challenge_length;
    login.blob = (const uint8_t*)c->credentials.blob.data();
    login.blob_length = (int)c->credentials.blob.size();
    login.cluster = (char*)c->cluster.c_str();
    // Goes to the head of the queue: commands kept from a lost connection, or queued while there
    // was none, must not reach the server before the login.
    return send_command(c, &login, "send_login", true, 0, nullptr);
}

// Answers the server's challenge; false with the reason for declare_down.
bool answer_challenge(Client* c, pxd_packet_t* raw, const char** reason)
{
    uint64_t sequence = 0;
    // The first packet is unpacked with sequence 0 and tag 0, as no tag has been agreed yet.
    RecordPtr challenge(pxd_unpack(raw, &sequence, 0));
    if (challenge == nullptr || challenge->type != Send_pxd_challenge) {
        *reason = "The challenge packet was invalid";
        return false;
    }
    {
        Lock lock(&c->io);
        c->connectionId = challenge->connection_id;
        // At most 127 characters are kept; the name is used for log lines.
        c->serverName.assign(challenge->cluster != nullptr ? challenge->cluster : "", 0, 127);
        c->tag = challenge->server_time;
        // The challenge itself was taken with sequence 0.
        c->receiveSequence = 1;
        if (challenge->address_length == 4) {
            // The server tells the client which address it sees it under. This is later passed to
            // supplyExternal, or reported with a login on the accepting side.
            memcpy(c->external.ip, challenge->address, 4);
            c->external.port = challenge->port;
            c->external.known = true;
        } else {
            *reason = "I could not save the external address";
            return false;
        }
        if (c->key == nullptr) {
            c->key = pxd_create_key(c->credentials.key.data(), (int)c->credentials.key.size());
            if (c->key == nullptr) {
                *reason = "The MAC setup failed";
                return false;
            }
        }
        // The login is not queued yet, but nothing can slip out before it, because writing is done
        // by this same thread.
        c->outputEnabled = true;
    }
    char stamp[PXD_STAMP_SIZE];
    PXD_INFO("connection %lli@%s started   client %p, at server time %s, request id %lli", cid(c),
             c->serverName.c_str(), (void*)c, pxd_utc_stamp_at(challenge->server_time * 1000, stamp, sizeof(stamp)),
             (long long)c->requestId);
    if (send_login(c, challenge.get()) != 0) {
        *reason = "The blob send failed";
        return false;
    }
    return true;
}

// Wipes the attempt's credentials and lets the next pxd_connect in. It also runs after a
// successful login, once the socket has been taken. It zeroes attemptOpaque, so a caller that
// still has to report must read that first.
void connect_cleanup(Client* c)
{
    PXD_INFO("client %p is cleaning up after a failed connection attempt.", (void*)c);
    Lock lock(&c->io);
    c->attemptCopies = false;
    c->ccd.clear();
    c->attemptRequested = false;
    c->attemptInProgress = false;
    c->attemptAccepted = false;
    c->attemptOpaque = 0;
}

// ---- serving packets ----

// The accepting side of the relayed login: checks the blob, the echo of our
// challenge and the signature. False: the login is refused.
bool process_login(Client* c, pxd_unpacked_t* login, BlobPtr& blob, KeyPtr& key)
{
    // blob and key are filled for the caller, who takes them over only on true; after a refusal
    // they are freed with the caller's scope.
    pxd_error_t error{};
    // The blob is opened with the key given to pxd_receive. It names the device it was issued for
    // and holds the session key used below.
    blob.reset(pxd_unpack_blob(login->blob, login->blob_length, c->blobKey, &error));
    if (blob == nullptr) {
        PXD_WARN("connection %lli@%s:  The blob is invalid:  %s", cid(c), c->serverName.c_str(),
                 error.message != nullptr ? error.message : "");
        return false;
    }
    // A blob issued for another user, device or instance is refused even though it opens with our
    // key.
    if (blob->server_user_id != c->userId || blob->server_device_id != c->deviceId ||
        blob->server_instance == nullptr || c->instance != blob->server_instance) {
        PXD_WARN("connection %lli@%s:  The user, device, or instance id was invalid.", cid(c), c->serverName.c_str());
        return false;
    }
    // The login must answer the challenge this client sent, or a recorded
    // login could be replayed.
    if (login->connection_id != 1 || login->challenge_length != PXD_CHALLENGE_SIZE ||
        CRYPTO_memcmp(login->challenge, c->ccdChallenge, PXD_CHALLENGE_SIZE) != 0) {
        PXD_WARN("connection %lli@%s:  The challenge or the connection id was invalid.", cid(c),
                 c->serverName.c_str());
        return false;
    }
    key.reset(pxd_create_key(blob->key, blob->key_length));
    if (key == nullptr) {
        PXD_ERROR("malloc failed in process_login");
        return false;
    }
    // The signature is checked with the key found inside the blob, so the sender must know that
    // key and not merely hold a copy of the blob.
    if (!pxd_verify_packet(key.get(), login->raw)) {
        PXD_WARN("connection %lli@%s:  The packet signature is invalid:  type %s (%d)", cid(c),
                 c->serverName.c_str(), pxd_type_name((int)login->type), (int)login->type);
        return false;
    }
    return true;
}

// Refuses the relayed login but keeps the connection up long enough for the answer to go out.
void queue_reject_ccd(Client* c, uint64_t opId)
{
    {
        Lock lock(&c->io);
        // Nothing more is read from the refused peer. The shortened idle limit then ends the
        // client, and since the idle test requires an empty queue, it does not cut off a rejection
        // still waiting to be sent.
        c->readEnabled = false;
        c->idleLimit = (VPLTime_t)pxd_get_param(PXD_PARAM_REJECT_LIMIT) * kSecond;
    }
    pxd_unpacked_t reject{};
    reject.type = Reject_ccd_credentials;
    // The peer finds its pending login by this id.
    reject.op_id = opId;
    send_command(c, &reject, "send_reject_ccd", false, 0, nullptr);
}

// Runs after a rendezvous login and makes two callbacks: first the socket's local address, then
// the address the server sees. A difference between the two shows address translation on the way.
void supply_addresses(Client* c, uint64_t result)
{
    pxd_cb_data_t data{};
    VPLNet_addr_t local = VPLSocket_GetAddr(c->socket);
    Address own;
    // The address is in network byte order, so copying its bytes gives the dotted order directly;
    // the port has to be converted.
    memcpy(own.ip, &local, 4);
    own.port = ntohs(VPLSocket_GetPort(c->socket));
    pxd_address_t address = own.view();
    data.client_opaque = c->opaque;
    data.result = 0;
    data.address_count = 1;
    data.addresses = &address;
    call(c->callbacks.supplyLocal, &data);

    Address external;
    {
        Lock lock(&c->io);
        external = c->external;
    }
    // The earlier view points into own; the variable is reused to point into external.
    address = external.view();
    data = pxd_cb_data_t{};
    data.client_opaque = c->opaque;
    data.result = result;
    data.address_count = 1;
    data.addresses = &address;
    call(c->callbacks.supplyExternal, &data);
}

// Sent by a proxy-mode client after its rendezvous login, to name the request it is answering. The
// request id is what ties it to the connection attempt of the other device.
void start_proxy(Client* c)
{
    pxd_unpacked_t start{};
    start.type = Start_proxy_connection;
    start.version = 1;
    start.user_id = c->requestUserId;
    start.device_id = c->requestDeviceId;
    start.instance = (char*)c->requestInstance.c_str();
    start.request_id = c->requestId;
    send_command(c, &start, "send_start_proxy", false, 0, nullptr);
    // The packet has been built by now, so the string that the record pointed to is no longer
    // needed.
    c->requestInstance.clear();
}

// The server joined this connection to the requester's: the accepting side
// of the device login starts with our challenge.
bool send_ccd_challenge(Client* c)
{
    pxd_unpacked_t challenge{};
    {
        Lock lock(&c->io);
        // A proxy-mode client does not reconnect after this point, so the rendezvous credentials
        // are wiped as early as possible.
        c->credentials.clear();
        pxd_free_key(c->key);
        c->key = nullptr;
        // The relayed login numbers its packets from the start. The connecting side resets its tag
        // and sequence in the same way when the challenge arrives.
        c->tag = 0;
        c->sendSequence = 0;
        c->receiveSequence = 0;
        // Without random bytes the login is given up, because a predictable challenge would defeat
        // the replay check in process_login.
        if (VPLRandom_Bytes(c->ccdChallenge, sizeof(c->ccdChallenge)) != VPL_OK) {
            PXD_ERROR("client %p:  no random bytes for the challenge", (void*)c);
            return false;
        }
        c->ccdServerTime = now() / 1000;
    }
    VPLNet_addr_t peer = VPLSocket_GetPeerAddr(c->socket);
    challenge.type = Send_ccd_challenge;
    challenge.version = 1;
    // process_login insists on getting this same id back.
    challenge.connection_id = 1;
    challenge.challenge = c->ccdChallenge;
    challenge.challenge_length = PXD_CHALLENGE_SIZE;
    challenge.cluster = (char*)c->cluster.c_str();
    challenge.server_time = c->ccdServerTime;
    challenge.address = (const uint8_t*)&peer;
    challenge.address_length = 4;
    challenge.port = ntohs(VPLSocket_GetPeerPort(c->socket));
    return send_command(c, &challenge, "send_ccd_challenge", false, 0, nullptr) == 0;
}

// The connecting side: answers the accepting device's challenge with the
// device login blob, under the attempt's credentials from now on.
bool send_ccd_login(Client* c, const pxd_unpacked_t* challenge)
{
    pxd_unpacked_t login{};
    {
        Lock lock(&c->io);
        // The rendezvous credentials stay as they are: a client that starts
        // again after this attempt logs in with them.
        c->ccdInUse = true;
        // The accepting side sets the same value as its tag when it sees the login, so the two
        // sides agree without exchanging it separately.
        c->tag = challenge->server_time;
        c->sendSequence = 0;
    }
    login.type = Send_ccd_login;
    login.version = 1;
    login.connection_id = challenge->connection_id;
    login.challenge = challenge->challenge;
    login.challenge_length = challenge->challenge_length;
    std::string blob;
    {
        Lock lock(&c->io);
        // Copied under the lock, because connect_cleanup wipes the original; the copy lives until
        // the packet has been built.
        blob = c->ccd.blob;
    }
    login.blob = (const uint8_t*)blob.data();
    login.blob_length = (int)blob.size();
    return send_command(c, &login, "send_login", true, 0, nullptr) == 0;
}

// Queues the final packet of the accepting side. The handover does not happen here but in
// write_output, once the last byte of this packet has been sent.
bool send_ccd_response(Client* c)
{
    pxd_unpacked_t response{};
    Address own;
    {
        Lock lock(&c->io);
        // Whatever the peer sends after the login belongs to the future owner of the socket, so
        // this thread must not read it.
        c->readEnabled = false;
        c->tag = c->ccdServerTime;
        own = c->external;
    }
    response.type = Send_ccd_response;
    response.version = 1;
    response.result = PXD_RESULT_SUCCESSFUL;
    if (own.known) {
        response.address = own.ip;
        response.address_length = 4;
        response.port = own.port;
    }
    if (send_command(c, &response, "send_ccd_response", false, 0, nullptr) != 0) {
        return false;
    }
    // The response is the last packet this client queues: the tail.
    Lock lock(&c->io);
    pxd_packet_t* p = c->head;
    while (p != nullptr && p->next != nullptr) {
        p = p->next;
    }
    // write_output compares each finished packet with this pointer to recognise the moment of the
    // handover. The packet cannot have been written in between, as writing happens on this same
    // thread.
    c->ccdResponse = p;
    return true;
}

// One packet read from the server; false closes the connection.
bool process_packet(Client* c, PacketPtr raw)
{
    // The order is fixed: choose the key and tag for this type, unpack, check the signature, find
    // the command being answered, then act on it. Nothing in the record is acted on before the
    // signature has been checked.
    int type = pxd_get_type(raw.get());
    uint64_t tag;
    {
        Lock lock(&c->io);
        // During an attempt, this packet comes from the other device through the relay and not
        // from the server. The attempt's key takes over, and tag and sequence restart at 0 as in
        // send_ccd_challenge.
        if (type == Send_ccd_challenge && c->attemptInProgress) {
            pxd_key_t* key = pxd_create_key(c->ccd.key.data(), (int)c->ccd.key.size());
            if (key == nullptr) {
                PXD_ERROR("malloc failed during ccd login.");
                return false;
            }
            pxd_free_key(c->key);
            c->key = key;
            c->tag = 0;
            c->receiveSequence = 0;
        }
        if (type == Send_ccd_login && c->proxy) {
            // The peer took this value from our challenge and tags its login with it.
            c->tag = c->ccdServerTime;
        }
        tag = c->tag;
    }
    // A copy is passed, and the client's counter moves only if unpacking succeeds.
    uint64_t sequence = c->receiveSequence;
    RecordPtr record(pxd_unpack(raw.get(), &sequence, tag));
    if (record == nullptr) {
        return false;
    }
    c->receiveSequence = sequence;
    // The signature is checked against the raw bytes, so the record carries the packet along.
    record->raw = raw.release();
    if (type == Send_ccd_login) {
        if (!c->proxy) {
            PXD_WARN("connection %lli@%s:  packet type %s (%d), op id %lli was not expected!", cid(c),
                     c->serverName.c_str(), pxd_type_name(type), type, (long long)record->op_id);
            // Ignored without dropping the connection: only a proxy-mode client has sent a
            // challenge that such a login could answer.
            return true;
        }
        BlobPtr blob;
        KeyPtr key;
        if (!process_login(c, record.get(), blob, key)) {
            queue_reject_ccd(c, record->op_id);
            // True although the login was refused: returning false would close the connection
            // before the rejection could be written.
            return true;
        }
        Lock lock(&c->io);
        pxd_free_key(c->key);
        // From here on packets are signed with the session key from the blob, beginning with the
        // response to this login.
        c->key = key.release();
        pxd_free_blob(c->loginBlob);
        c->loginBlob = blob.release();
    } else if (!pxd_verify_packet(c->key, record->raw)) {
        PXD_WARN("connection %lli@%s:  The packet signature is invalid:  type %s (%d)", cid(c),
                 c->serverName.c_str(), pxd_type_name(type), type);
        return false;
    }

    int command = 0;
    {
        Lock lock(&c->io);
        if (type == Set_pxd_configuration) {
            // A configuration, like a challenge during an attempt, is not the answer to a slot, so
            // these two are recognised by type.
            command = Set_pxd_configuration;
        } else if (type == Send_ccd_challenge && c->attemptInProgress) {
            command = Send_ccd_challenge;
        } else {
            for (Slot& s : c->slots) {
                if (s.inUse && s.opId == record->op_id) {
                    // The command is what this client sent, not what arrived: a Send_ccd_login
                    // slot may be answered by a response or by a rejection. The slot is freed at
                    // once, so a duplicate answer finds none and is ignored below.
                    command = s.type;
                    s.inUse = false;
                    break;
                }
            }
        }
    }
    if (command == 0) {
        PXD_WARN("connection %lli@%s:  packet type %s (%d), op id %lli was not expected!", cid(c),
                 c->serverName.c_str(), pxd_type_name(type), type, (long long)record->op_id);
        // Late answers to expired commands also end up here, so an unknown op id must not cost the
        // connection.
        return true;
    }
    PXD_INFO("connection %lli@%s received  %s (%d), op id %lli", cid(c), c->serverName.c_str(), pxd_type_name(type),
             type, (long long)record->op_id);
    // Only the two response types carry a result; for other packets, success is assumed and the
    // cases below look at the type instead.
    uint64_t result =
        (type == Send_pxd_response || type == Send_ccd_response) ? record->result : (uint64_t)PXD_RESULT_SUCCESSFUL;

    pxd_cb_data_t data{};
    data.client_opaque = c->opaque;
    switch (command) {
    case Send_pxd_login:
        if (type == Reject_pxd_credentials) {
            PXD_WARN("connection %lli@%s:  The connection attempt returned \"%s\" (%d).", cid(c),
                     c->serverName.c_str(), pxd_result_name(PXD_RESULT_OP_FAILED), PXD_RESULT_OP_FAILED);
            data.result = PXD_RESULT_OP_FAILED;
            call(c->callbacks.rejectPxdCreds, &data);
            // Closes this connection but does not stop the client: an ordinary one backs off and
            // logs in again, so the callback may be called repeatedly.
            return false;
        }
        if (!c->proxy) {
            supply_addresses(c, result);
        } else {
            // Without this request the server has nothing to join, so a proxy-mode client sends it
            // as soon as its login is answered.
            start_proxy(c);
        }
        return true;
    case Declare_server:
        if (result != PXD_RESULT_SUCCESSFUL) {
            PXD_WARN("The server declaration failed:  %s (%d).", pxd_result_name(result), (int)result);
        }
        return true;
    case Query_server_declaration:
        data.op_opaque = 0;
        data.result = result;
        data.region = record->region;
        // The strings and addresses belong to the record and are freed with it, so the callback
        // has to copy what it wants to keep.
        data.user_id = record->user_id;
        data.device_id = record->device_id;
        data.instance = record->instance;
        data.extra_text = record->extra_text;
        data.cluster = record->cluster;
        data.address_count = record->address_count;
        data.addresses = record->addresses;
        call(c->callbacks.lookupDone, &data);
        return true;
    case Start_connection_attempt:
        if (result != PXD_RESULT_SUCCESSFUL) {
            PXD_WARN("connection %lli@%s:  The connection attempt returned \"%s\" (%d).", cid(c),
                     c->serverName.c_str(), pxd_result_name(result), (int)result);
            {
                Lock lock(&c->io);
                // Read before connect_cleanup, which zeroes it.
                data.op_opaque = c->attemptOpaque;
            }
            data.result = result;
            connect_cleanup(c);
            c->stop = true;
            call(c->callbacks.connectDone, &data);
        } else {
            Lock lock(&c->io);
            // The attempt now depends on this connection. If the connection is lost from here on,
            // run_proxy reports the attempt as lost instead of leaving it waiting.
            c->attemptAccepted = true;
        }
        return true;
    case Start_proxy_connection:
        if (result != PXD_RESULT_SUCCESSFUL) {
            c->stop = true;
            return true;
        }
        // Success means that the relay is joined, so the next packets are exchanged with the
        // requesting device.
        return send_ccd_challenge(c);
    case Send_ccd_login: {
        {
            // Stopping before the caller hears of it: a pxd_connect that
            // follows at once then starts the client again.
            Lock lock(&c->io);
            data.op_opaque = c->attemptOpaque;
            // Zeroed here because the report is made below; otherwise the end of run_proxy would
            // report the attempt a second time.
            c->attemptOpaque = 0;
            c->stop = true;
        }
        pxd_address_t address{};
        if (type == Reject_ccd_credentials) {
            PXD_WARN("connection %lli@%s:  My CCD credentials were rejected.", cid(c), c->serverName.c_str());
            data.result = PXD_RESULT_OP_FAILED;
            connect_cleanup(c);
            // A rejection is reported through this callback alone; connectDone is not called for
            // it.
            call(c->callbacks.rejectCcdCreds, &data);
        } else if (result == PXD_RESULT_SUCCESSFUL) {
            PXD_INFO("connection %lli@%s completed a client-side CCD login for user %lli, device %lli, instance %s",
                     cid(c), c->serverName.c_str(), (long long)c->targetUserId, (long long)c->targetDeviceId,
                     c->targetInstance.c_str());
            data.result = result;
            if (record->address_length == 4) {
                address = pxd_address_t{record->address, 4, record->port, 0};
                data.address_count = 1;
                data.addresses = &address;
            }
            {
                Lock lock(&c->io);
                data.socket = c->socket;
                // Taken out of the client before the callback, so that the thread's wind-down does
                // not close a socket the callee now owns.
                c->socket = VPLSOCKET_INVALID;
            }
            // Runs before the callback, so the attempt is already cleared when the caller hears of
            // its end.
            connect_cleanup(c);
            call(c->callbacks.connectDone, &data);
        } else {
            PXD_WARN("connection %lli@%s:  Failed:  \"%s\".", cid(c), c->serverName.c_str(), pxd_result_name(result));
            connect_cleanup(c);
            data.result = PXD_RESULT_OP_FAILED;
            call(c->callbacks.connectDone, &data);
        }
        Lock lock(&c->io);
        pxd_free_key(c->key);
        // This was the attempt's key. With none held, answer_challenge builds one from the
        // rendezvous credentials when the client is started again.
        c->key = nullptr;
        c->stop = true;
        return true;
    }
    case Send_ccd_challenge:
        // Two situations share this command. In proxy mode the slot of our own challenge has just
        // been answered by a valid login, so the response is due; otherwise the other device's
        // challenge has arrived and our login must follow.
        if (c->proxy) {
            return send_ccd_response(c);
        }
        return send_ccd_login(c, record.get());
    case Set_pxd_configuration: {
        Lock lock(&c->io);
        // Together with the number of packets served, this tells run_proxy that the connection
        // really worked and the back-off may be reset.
        c->configArrived = true;
        pxd_apply_config(&record->config);
        return true;
    }
    default:
        PXD_ERROR("connection %lli@%s:  Packet type %s (%d) isn't a command.", cid(c), c->serverName.c_str(),
                  pxd_type_name(type), type);
        return false;
    }
}

void free_queue(Client* c)
{
    pxd_packet_t* p;
    {
        Lock lock(&c->io);
        // The list is detached under the lock and freed outside it, because freeing a packet can
        // call its sender back.
        p = c->head;
        c->head = nullptr;
        c->ccdResponse = nullptr;
    }
    // A packet that never went out tells its sender so, once.
    while (p != nullptr) {
        pxd_packet_t* next = p->next;
        pxd_free_packet(p);
        p = next;
    }
}

// The body of each client's thread, in proxy mode or not. It connects, answers the server's
// challenge and serves packets until the connection ends, then backs off and starts over until
// stop is set. Then it reports an unfinished attempt, closes what is left and either frees the
// client or marks it finished.
void* run_proxy(void* arg)
{
    Client* c = (Client*)arg;
    g_liveThreads++;
    c->delay = pxd_get_param(PXD_PARAM_MIN_CONNECT_DELAY);
    pxd_random_seed(&c->random, (uint32_t)(now() ^ (uintptr_t)c));
    if (c->proxy) {
        // Counted in steps of 200 ms, so the parameter is in seconds: 2 gives 10 steps or 2 s, and
        // anything below 1 is raised to 4 steps or 0.8 s.
        int waits = 5 * pxd_get_param(PXD_PARAM_PROXY_WAIT);
        if (waits < 4) {
            waits = 4;
        }
        {
            // Woken as soon as the opener has detached the thread.
            Lock lock(&c->io);
            // pxd_receive still uses the client after starting this thread, and this thread
            // deletes the client at its end, so it first waits for the opener to finish.
            wait_changed(c, (VPLTime_t)waits * 200 * 1000, [c] { return c->openerDone; });
        }
        if (c->requestId != 0) {
            PXD_INFO("client %p is processing request %lli", (void*)c, (long long)c->requestId);
        }
    }
    while (!c->stop) {
        if (!sync_open_socket(c)) {
            break;
        }
        {
            Lock lock(&c->io);
            // Time spent connecting must not count as idle time on the new connection.
            c->lastActivity = now();
        }
        PacketPtr first = read_packet(c);
        if (first == nullptr) {
            declare_down(c, "I failed to read the challenge");
            continue;
        }
        const char* reason = nullptr;
        if (!answer_challenge(c, first.get(), &reason)) {
            declare_down(c, reason);
            continue;
        }
        int served = 0;
        while (!c->stop) {
            PacketPtr packet = read_packet(c);
            if (packet == nullptr) {
                break;
            }
            served++;
            if (!process_packet(c, std::move(packet))) {
                break;
            }
        }
        // A connection that was turned into a relay, or made to be one, serves a single login, so
        // the client does not reconnect afterwards.
        if (c->proxy || c->ccdInUse) {
            c->stop = true;
        }
        // An attempt the server had taken dies with the connection: the
        // relay it set up is gone, so its caller hears of it now.
        pxd_cb_data_t lost{};
        {
            Lock lock(&c->io);
            // An attempt that the server has not yet accepted is left alone here, since its packet
            // may still be in the queue and go out after the next login.
            if (c->attemptAccepted && c->attemptOpaque != 0) {
                lost.op_opaque = c->attemptOpaque;
                c->attemptOpaque = 0;
            }
        }
        if (lost.op_opaque != 0) {
            connect_cleanup(c);
            lost.client_opaque = c->opaque;
            lost.result = PXD_RESULT_CONNECTION_LOST;
            call(c->callbacks.connectDone, &lost);
        }
        // A login alone does not count as success: a server that accepts clients and then drops
        // them would otherwise be retried at full speed. The reset has to come before
        // declare_down, which doubles the delay and clears configArrived; a minimum of 2 s then
        // gives a wait of 4 s.
        if (served > 3 && c->configArrived) {
            c->delay = pxd_get_param(PXD_PARAM_MIN_CONNECT_DELAY);
        }
        if (!c->stop) {
            declare_down(c, "The device socket failed");
        }
    }
    pxd_cb_data_t data{};
    {
        Lock lock(&c->io);
        // Catches an attempt that nobody has reported yet, for instance when the client is closed
        // while still connecting.
        data.op_opaque = c->attemptOpaque;
        c->attemptOpaque = 0;
    }
    if (data.op_opaque != 0) {
        data.client_opaque = c->opaque;
        data.result = PXD_RESULT_OP_FAILED;
        call(c->callbacks.connectDone, &data);
    }
    // With stop set this does not sleep; it closes a socket that was not handed over and reports
    // lookups that were still waiting for an answer.
    declare_down(c, "The service thread is stopping");
    free_queue(c);
    bool freeSelf;
    {
        Lock lock(&c->io);
        c->finished = true;
        // Decided under the same lock that publishes finished. If this is false, pxd_close or
        // pxd_connect may act on the client as soon as the lock is released, so the thread must
        // not touch it after this block.
        freeSelf = c->proxy || c->closed;
        VPLCond_Broadcast(&c->changed);
    }
    if (freeSelf) {
        delete c;
    }
    // Counted down after the delete, so once pxd_test_live_threads drops, the thread's work on its
    // client is over.
    g_liveThreads--;
    return nullptr;
}

int start_thread(Client* c)
{
    // Set before the thread exists and taken back if it cannot be created. Apart from this and
    // threadValid, the caller must have filled in the client already, because the thread begins to
    // use it immediately.
    c->marker = kMarker;
    int rc = VPLDetachableThread_Create(&c->thread, run_proxy, c, nullptr);
    if (rc != 0) {
        c->marker = 0;
        PXD_ERROR("client %p thread creation failed: %d", (void*)c, rc);
        return rc;
    }
    c->threadValid = true;
    return 0;
}

// Builds a client that has no thread yet. Strings, credentials and the callback table are copied,
// so the request and what it points to may go away afterwards. Until start_thread succeeds, the
// caller must delete the client itself.
Client* make_client(const pxd_open_t* open, pxd_error_t* error)
{
    Client* c = new (std::nothrow) Client;
    if (c == nullptr) {
        PXD_ERROR("The client malloc failed.");
        pxd_set_error(error, VPL_ERR_NOMEM, "The client malloc failed");
        return nullptr;
    }
    const pxd_cred_t* cred = open->credentials;
    if (!pxd_create_event(&c->event)) {
        PXD_ERROR("client %p failed in malloc", (void*)c);
        // The locks have not been made yet; locksMade is still false and keeps the destructor away
        // from them.
        delete c;
        pxd_set_error(error, VPL_ERR_NOMEM, "malloc failed.");
        return nullptr;
    }
    pxd_mutex_init(&c->outer);
    pxd_mutex_init(&c->io);
    VPLCond_Init(&c->changed);
    c->locksMade = true;
    c->cluster = open->cluster;
    const pxd_id_t* id = cred->id;
    c->region = id->region != nullptr ? id->region : "";
    c->userId = id->user_id;
    c->deviceId = id->device_id;
    c->instance = id->instance != nullptr ? id->instance : "";
    // Assigned with explicit lengths, because blob and key are binary and may contain zero bytes.
    c->credentials.blob.assign((const char*)cred->blob, (size_t)cred->blob_length);
    c->credentials.key.assign((const char*)cred->key, (size_t)cred->key_length);
    c->incoming = open->incoming != 0;
    c->callbacks = *open->callbacks;
    c->opaque = open->opaque;
    c->idleLimit = (VPLTime_t)pxd_get_param(PXD_PARAM_IDLE_LIMIT) * kSecond;
    return c;
}

// A null region or instance is allowed and becomes an empty string in make_client; the blob and
// the key must be present and not empty.
bool open_is_valid(const pxd_open_t* open)
{
    return open != nullptr && open->cluster != nullptr && open->credentials != nullptr &&
           open->credentials->id != nullptr && open->credentials->blob != nullptr &&
           open->credentials->blob_length > 0 && open->credentials->key != nullptr &&
           open->credentials->key_length > 0 && open->callbacks != nullptr;
}

} // namespace

// Returns as soon as the thread is started, so a client in hand does not mean a connection. The
// outcome of the login arrives through the callbacks, on the client's thread.
pxd_client_t* pxd_open(const pxd_open_t* open, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    if (!open_is_valid(open)) {
        pxd_set_error(error, VPL_ERR_INVALID, "The open request is incomplete");
        return nullptr;
    }
    Client* c = make_client(open, error);
    if (c == nullptr) {
        return nullptr;
    }
    int rc = start_thread(c);
    if (rc != 0) {
        delete c;
        pxd_set_error(error, rc, "The client thread could not be started");
        return nullptr;
    }
    return c;
}

// Starts the client's thread again if it has stopped, records the attempt and queues the request
// to the server. Success here means that the request was queued; the outcome comes later through
// connectDone or rejectCcdCreds. One attempt can run at a time.
void pxd_connect(pxd_client_t* c, pxd_connect_t* request, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    if (c == nullptr || request == nullptr || request->target == nullptr || request->credentials == nullptr ||
        request->credentials->blob == nullptr || request->credentials->blob_length <= 0 ||
        request->credentials->key == nullptr || request->credentials->key_length <= 0) {
        pxd_set_error(error, VPL_ERR_INVALID, "The connect request is incomplete");
        return;
    }
    if (c->incoming) {
        pxd_set_error(error, VPL_ERR_INVALID, "The pxd client was created for incoming requests.");
        return;
    }
    {
        Lock outer(&c->outer);
        // The wait below releases only the I/O lock, which the old thread needs in order to
        // finish. The outer lock stays held, so no second caller can restart the same client
        // meanwhile.
        Lock io(&c->io);
        c->lastActivity = now();
        if (c->stop) {
            // A client that stopped (idle, or after an attempt) starts again.
            // The old thread may still be on its way out (it stops before it
            // reports the attempt's end): wait for its end, not for a timer.
            int retries = pxd_get_param(PXD_PARAM_THREAD_RETRIES);
            // In steps of 200 ms: 10 retries allow 2 s. A parameter of 0 or less means no wait,
            // and the call then succeeds only if the thread has already finished.
            if (!wait_changed(c, (VPLTime_t)(retries > 0 ? retries : 0) * 200 * 1000, [c] { return c->finished; })) {
                pxd_set_error(error, VPL_ERR_TIMEOUT, "The service thread wouldn't stop.");
                return;
            }
            if (c->threadValid) {
                // The old thread is done with the client; detaching releases its handle before
                // start_thread overwrites it.
                VPLDetachableThread_Detach(&c->thread);
                c->threadValid = false;
            }
            // These must be reset before the thread is created, since run_proxy tests stop at once
            // and would end again.
            c->stop = false;
            c->finished = false;
            c->ccdInUse = false;
            int rc = start_thread(c);
            if (rc != 0) {
                // Puts the client back into its stopped state, so a later call can try the restart
                // again and pxd_close knows that no thread is left to free it.
                c->stop = true;
                c->finished = true;
                pxd_set_error(error, rc, "I failed to start the service thread.");
                return;
            }
        }
    }
    const pxd_cred_t* cred = request->credentials;
    const pxd_id_t* target = request->target;
    uint64_t requestId;
    {
        Lock io(&c->io);
        if (c->attemptInProgress || c->attemptCopies) {
            pxd_set_error(error, VPL_ERR_BUSY, "A connection attempt already was in progress!");
            return;
        }
        requestId = pxd_next_request_id();
        // The caller's credentials are copied because they are needed only when the other device's
        // challenge arrives, long after this call has returned.
        c->ccd.blob.assign((const char*)cred->blob, (size_t)cred->blob_length);
        c->ccd.key.assign((const char*)cred->key, (size_t)cred->key_length);
        c->targetRegion = target->region != nullptr ? target->region : "";
        c->targetUserId = target->user_id;
        c->targetDeviceId = target->device_id;
        c->targetInstance = target->instance != nullptr ? target->instance : "";
        c->attemptCopies = true;
        c->attemptInProgress = true;
        c->attemptOpaque = request->opaque;
    }
    std::string cluster = request->cluster != nullptr ? request->cluster : c->cluster;
    pxd_unpacked_t start{};
    start.type = Start_connection_attempt;
    start.version = 1;
    // The record points into the client's own strings. They do not change meanwhile, because a
    // second pxd_connect is turned away as long as this attempt is in progress.
    start.region = (char*)c->targetRegion.c_str();
    start.user_id = c->targetUserId;
    start.device_id = c->targetDeviceId;
    start.instance = (char*)c->targetInstance.c_str();
    start.cluster = (char*)cluster.c_str();
    start.request_id = requestId;
    std::vector<pxd_address_t> addresses(request->addresses, request->addresses + request->address_count);
    start.address_count = (uint16_t)addresses.size();
    start.addresses = addresses.data();
    // Filled in before the packet is queued, so the caller has the id before the first callback
    // for this attempt can run.
    request->request_id = requestId;
    if (send_command(c, &start, "pxd_connect", false, request->opaque, error) != 0) {
        // Nothing was queued, so no callback will follow; the error is the report, and the attempt
        // is cleared to allow another.
        connect_cleanup(c);
        return;
    }
    Lock io(&c->io);
    c->attemptRequested = true;
}

// Handles a connection request that reached the device by another way. It unpacks the message and,
// if it is meant for this instance, tells the listener and starts a separate proxy-mode client
// that logs in to the server named in the message. The listener's own connection is not used.
void pxd_receive(const pxd_receive_t* receive, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    pxd_client_t* listener = receive != nullptr ? receive->client : nullptr;
    if (listener == nullptr || listener->marker != kMarker) {
        pxd_set_error(error, VPL_ERR_INVALID, "The PXD client is null or not open");
        return;
    }
    if (!listener->incoming) {
        pxd_set_error(error, VPL_ERR_INVALID, "The PXD client should be in incoming mode");
        return;
    }
    RecordPtr message(pxd_unpack_ans(receive->message, receive->message_length, error));
    if (message == nullptr) {
        return;
    }
    if (message->target_instance == nullptr || listener->instance != message->target_instance) {
        // Not an error: the caller sees success and no callback is made.
        return; // another instance's request, or a text
    }
    KeyPtr blobKey(pxd_create_key(receive->blob_key, receive->blob_key_length));
    if (blobKey == nullptr || receive->blob_key_length <= 0) {
        pxd_set_error(error, VPL_ERR_NOMEM, "malloc failed for the proxy instance");
        return;
    }
    pxd_cb_data_t data{};
    data.op_opaque = receive->opaque;
    data.address_count = message->address_count;
    data.addresses = message->addresses;
    // Announced before the proxy-mode client exists, so this callback does not promise that a
    // login will follow; a later failure is returned in error.
    call(listener->callbacks.incomingRequest, &data);

    pxd_id_t id{listener->region.c_str(), listener->userId, listener->deviceId, listener->instance.c_str()};
    // The new client logs in as the same device, with copies of the listener's credentials;
    // make_client takes the copies, so wiping them later in the proxy leaves the listener's
    // intact.
    pxd_cred_t cred{&id, (const uint8_t*)listener->credentials.blob.data(), (int)listener->credentials.blob.size(),
                    (const uint8_t*)listener->credentials.key.data(), (int)listener->credentials.key.size()};
    pxd_open_t open{message->cluster, &cred, 1, &listener->callbacks, 0};
    Client* c = make_client(&open, error);
    if (c == nullptr) {
        PXD_ERROR("client %p proxy setup failed:  %s.", (void*)listener,
                  error != nullptr && error->message != nullptr ? error->message : "");
        return;
    }
    // These fields are set before the thread starts, because it reads them without a lock.
    c->proxy = true;
    c->proxyOpaque = receive->opaque;
    c->requestUserId = message->user_id;
    c->requestDeviceId = message->device_id;
    c->requestInstance = message->instance != nullptr ? message->instance : "";
    c->requestId = message->request_id;
    // Ownership passes to the client, whose destructor frees it, also on the failed start below.
    c->blobKey = blobKey.release();
    int rc = start_thread(c);
    if (rc != 0) {
        delete c;
        pxd_set_error(error, rc, "The client thread could not be started");
        return;
    }
    // The proxy-mode client is on its own from here: it frees itself.
    Lock io(&c->io);
    // Nobody joins this thread. The handle lies inside the client, so it must be detached before
    // openerDone lets the thread go on to an end at which it deletes the client.
    VPLDetachableThread_Detach(&c->thread);
    c->threadValid = false;
    c->openerDone = true;
    VPLCond_Broadcast(&c->changed);
}

// Stops the client and gives up the caller's hold on it. With wait set, the call returns after the
// thread has ended; without it, the thread ends on its own and frees the client. A null client is
// accepted.
void pxd_close(pxd_client_t** client, int wait, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    if (client == nullptr || *client == nullptr) {
        return;
    }
    Client* c = *client;
    *client = nullptr;
    pxd_mutex_lock(&c->outer);
    pxd_mutex_lock(&c->io);
    // Copied because the thread may delete the client before the join below uses the handle.
    VPLDetachableThreadHandle_t thread = c->thread;
    bool joinable = c->threadValid;
    c->threadValid = false;
    if (!wait && joinable) {
        VPLDetachableThread_Detach(&c->thread);
        joinable = false;
    }
    c->stop = true;
    // Set under the I/O lock, where the thread decides whether to free the client. Either it has
    // already finished and the delete falls to this function, or it sees closed and deletes the
    // client itself.
    c->closed = true;
    c->marker = 0;
    // Done while the lock is still held, as the client and its event may be gone once it is
    // released.
    ping(c, "pxd_close");
    if (c->finished) {
        VPLMutex_Unlock(&c->outer);
        VPLMutex_Unlock(&c->io);
        if (joinable) {
            VPLDetachableThread_Join(&thread);
        }
        delete c;
        return;
    }
    // The thread frees the client when it ends.
    VPLMutex_Unlock(&c->outer);
    VPLMutex_Unlock(&c->io);
    if (joinable) {
        VPLDetachableThread_Join(&thread);
    }
}

// Test hook: queues a lookup of the client's own device, with an optional callback that
// write_output calls with 1 once the packet has been sent.
int pxd_test_queue_query(pxd_client_t* c, int opaque, pxd_packet_done_t done, pxd_error_t* error)
{
    pxd_unpacked_t query{};
    query.type = Query_server_declaration;
    query.version = 1;
    query.region = (char*)"";
    query.instance = (char*)"";
    query.user_id = c->userId;
    query.device_id = c->deviceId;
    pxd_error_t packError{};
    int rc = send_command(c, &query, "query", false, opaque, error != nullptr ? error : &packError);
    if (rc == 0 && done != nullptr) {
        Lock io(&c->io);
        // A command that is not sent to the head goes to the tail, so the new packet is looked for
        // there; this holds as long as nothing else is queued in between.
        pxd_packet_t* p = c->head;
        while (p != nullptr && p->next != nullptr) {
            p = p->next;
        }
        if (p != nullptr) {
            p->callback = done;
        }
    }
    return rc;
}

// Each thread counts itself in when it starts running, so a client opened a moment ago may not be
// included yet.
int pxd_test_live_threads(void)
{
    return g_liveThreads.load();
}
