// Building, signing and parsing the packets of the notification protocol.
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "ans_codec.h"
#include "esc_aes.h"
#include "esc_hash.h"

const char* ans_type_name(int type)
{
    switch (type) {
    case ANS_SEND_STATE_LIST:
        return "Send_state_list";
    case ANS_SEND_UNICAST:
        return "Send_unicast";
    case ANS_SEND_MULTICAST:
        return "Send_multicast";
    case ANS_SEND_RESPONSE:
        return "Send_response";
    case ANS_SEND_TIMED_PING:
        return "Send_timed_ping";
    case ANS_SEND_LOGIN_BLOB:
        return "Send_login_blob";
    case ANS_SEND_CHALLENGE:
        return "Send_challenge";
    case ANS_SEND_SUBSCRIPTIONS:
        return "Send_subscriptions";
    case ANS_REQUEST_WAKEUP:
        return "Request_wakeup";
    case ANS_SEND_PING:
        return "Send_ping";
    case ANS_SET_DEVICE_PARAMS:
        return "Set_device_params";
    case ANS_QUERY_DEVICE_LIST:
        return "Query_device_list";
    case ANS_SEND_DEVICE_UPDATE:
        return "Send_device_update";
    case ANS_SEND_SLEEP_SETUP:
        return "Send_sleep_setup";
    case ANS_REQUEST_SLEEP_SETUP:
        return "Request_sleep_setup";
    case ANS_REJECT_CREDENTIALS:
        return "Reject_credentials";
    case ANS_SET_LOGIN_VERSION:
        return "Set_login_version";
    case ANS_SET_PARAM_VERSION:
        return "Set_param_version";
    case ANS_SEND_DEVICE_SHUTDOWN:
        return "Send_device_shutdown";
    default:
        return "unknown";
    }
}

const char* ans_state_name(int state)
{
    switch (state) {
    case 1:
        return "online";
    case 2:
        return "sleeping";
    case 3:
        return "offline";
    case 4:
        return "query failed";
    default:
        return "unknown";
    }
}

const char* ans_result_name(uint64_t code)
{
    static const char* const names[] = {"online",
                                        "sleeping",
                                        "offline",
                                        "query failed",
                                        "successful",
                                        "op failed",
                                        "user unavailable",
                                        "device unavailable",
                                        "timed out",
                                        "send failed",
                                        "device started",
                                        "invalid device id given",
                                        "operation rejected"};
    if (code >= 1 && code <= 13) {
        return names[code - 1];
    }
    return "unknown";
}

// ---- packets and messages ----------------------------------------------------

void ans_free_packet(ans_packet* packet)
{
    if (packet == nullptr) {
        return;
    }
    free(packet->buffer);
    free(packet->request.data);
    free(packet);
}

void ans_free_packet_chain(ans_packet* head)
{
    while (head != nullptr) {
        ans_packet* next = head->next;
        ans_free_packet(head);
        head = next;
    }
}

ans_packet* ans_packet_from_bytes(const void* bytes, int length)
{
    ans_packet* packet = (ans_packet*)calloc(1, sizeof(ans_packet));
    if (packet == nullptr) {
        return nullptr;
    }
    packet->buffer = (uint8_t*)malloc(length > 0 ? (size_t)length : 1);
    if (packet->buffer == nullptr) {
        free(packet);
        return nullptr;
    }
    memcpy(packet->buffer, bytes, (size_t)length);
    packet->length = length;
    packet->label = "control";
    return packet;
}

bool ans_packet_is_tagged(const uint8_t* bytes, int length)
{
    return length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFF;
}

void ans_free_message(ans_message_t* message)
{
    if (message == nullptr) {
        return;
    }
    ans_message_full* full = static_cast<ans_message_full*>(message);
    free(full->deviceIds);
    free(full->deviceStates);
    free(full->stateTimes);
    free(full->wakeupKey);
    free(full->sleepPacket);
    free(full->sleepDnsName);
    free(full->macAddress);
    free(full->dnsName);
    free(full->externalAddress);
    delete full;
}

// ---- signing and encryption -------------------------------------------------------

bool ans_equal_ct(const uint8_t* a, const uint8_t* b, size_t length)
{
    // Every byte is compared whatever the earlier ones held, so the time
    // taken says nothing about how much of a forged trailer was right.
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < length; i++) {
        diff = (uint8_t)(diff | (a[i] ^ b[i]));
    }
    return diff == 0;
}

void ans_sign(const ans_mac* mac, const uint8_t* packet, int length, uint8_t digest[20])
{
    CSL_ShaContext sha;
    CSL_ResetSha(&sha);
    CSL_InputSha(&sha, mac->key, (size_t)mac->keyLength);
    CSL_InputSha(&sha, packet, (size_t)(length - ANS_TRAILER_SIZE));
    CSL_ResultSha(&sha, digest);
}

int ans_make_mac(ans_parse_context* context)
{
    if (context->mac != nullptr) {
        return 0;
    }
    ans_mac* mac = (ans_mac*)calloc(1, sizeof(ans_mac));
    if (mac == nullptr) {
        ANS_ERROR("The MAC setup failed");
        return -1;
    }
    mac->key = context->key;
    mac->keyLength = context->keyLength;
    memcpy(mac->aesKey, context->key, context->keyLength < 16 ? (size_t)context->keyLength : 16);
    context->mac = mac;
    return 0;
}

int ans_encrypt(const ans_mac* mac, const uint8_t* plain, int length, uint8_t** out, int* outLength)
{
    if (length < 1 || length > 256) {
        return -1;
    }
    int padded = (2 + length + 15) / 16 * 16;
    uint8_t* text = (uint8_t*)calloc(1, (size_t)padded);
    uint8_t* field = (uint8_t*)malloc((size_t)(16 + padded));
    if (text == nullptr || field == nullptr) {
        ANS_ERROR("malloc failure in ans_encrypt");
        free(text);
        free(field);
        return -1;
    }
    // The vector comes from the system's random source: a guessable vector
    // would let an observer link or probe the encrypted address.
    if (getrandom(field, 16, 0) != 16) {
        ANS_ERROR("getrandom failure in ans_encrypt");
        free(text);
        free(field);
        return -1;
    }
    text[0] = (uint8_t)(length >> 8);
    text[1] = (uint8_t)length;
    memcpy(text + 2, plain, (size_t)length);
    int rc = aes_SwEncrypt(mac->aesKey, field, text, (uint32_t)padded, field + 16);
    free(text);
    if (rc != 0) {
        ANS_ERROR("aes_SwEncrypt failed:  %d", rc);
        free(field);
        return -1;
    }
    *out = field;
    *outLength = 16 + padded;
    return 0;
}

// ---- pack ------------------------------------------------------------------------------

namespace {

// Writes big-endian fields into a buffer of known size; writing past the end
// only counts, so the caller sees the mismatch.
struct Writer {
    uint8_t* buf;
    int size;
    int pos = 0;
    void put(uint64_t value, int width)
    {
        for (int i = width - 1; i >= 0; i--) {
            if (pos < size) {
                buf[pos] = (uint8_t)(value >> (8 * i));
            }
            pos++;
        }
    }
    void bytes(const void* data, int length)
    {
        if (length > 0 && pos + length <= size) {
            memcpy(buf + pos, data, (size_t)length);
        }
        pos += length;
    }
    void field(const void* data, int length)
    {
        put((uint64_t)length, 2);
        bytes(data, length);
    }
};

uint64_t host_u64(const uint8_t* data, int index)
{
    uint64_t value;
    memcpy(&value, data + 8 * index, sizeof(value));
    return value;
}

} // namespace

ans_packet* pack(ans_parse_context* context, const ans_request* request)
{
    bool tagged = request->tag != 0;
    int base = tagged ? ANS_TAGGED_HEADER_SIZE + ANS_TRAILER_SIZE : ANS_HEADER_SIZE + ANS_TRAILER_SIZE;
    int length = request->length < 0 ? 0 : request->length;
    int count = length / 8;
    int64_t size = 0;
    uint8_t* encrypted = nullptr;
    int encryptedLength = 0;
    const char* typeName = ans_type_name(request->type);

    switch (request->type) {
    case ANS_SEND_UNICAST:
        size = base + 10 + (int64_t)length;
        break;
    case ANS_SEND_MULTICAST:
        size = base + 6 + (int64_t)length;
        break;
    case ANS_SEND_TIMED_PING:
        if (length != 8 * ANS_TIMED_PING_VALUES) {
            ANS_ERROR("The count is wrong for a timed ping.");
            return nullptr;
        }
        size = base + 42;
        break;
    case ANS_SEND_LOGIN_BLOB:
        size = base + 18 + (int64_t)context->challengeLength + length + (int64_t)strlen(context->deviceType) +
               (int64_t)strlen(context->application);
        break;
    case ANS_SEND_SUBSCRIPTIONS:
        size = base + 2 + (int64_t)count * 8;
        break;
    case ANS_REQUEST_WAKEUP:
        size = base + 8;
        break;
    case ANS_SEND_PING:
    case ANS_SEND_DEVICE_SHUTDOWN:
        size = base;
        break;
    case ANS_QUERY_DEVICE_LIST:
        if (count < 1) {
            ANS_ERROR("The device list length (%d) is invalid.", count);
            return nullptr;
        }
        if (count > ans_tune.max_query.load()) {
            ANS_ERROR("The device list (%d entries) is too long.", count);
            return nullptr;
        }
        size = base + 2 + (int64_t)count * 8;
        break;
    case ANS_REQUEST_SLEEP_SETUP:
        if (request->data == nullptr || length < 1) {
            ANS_ERROR("The mac address wasn't specified.");
            return nullptr;
        }
        if (context->mac == nullptr ||
            ans_encrypt(context->mac, request->data, length, &encrypted, &encryptedLength) != 0) {
            ANS_ERROR("The mac address encryption call failed.");
            return nullptr;
        }
        size = base + 6 + (int64_t)encryptedLength;
        break;
    case ANS_SET_LOGIN_VERSION:
    case ANS_SET_PARAM_VERSION:
        size = base + 2;
        break;
    default:
        ANS_ERROR("pack() got an unexpected packet type %d", request->type);
        return nullptr;
    }

    // The length field has 16 bits whatever the service allows.
    if (size > ans_tune.max_packet_size.load() || size > 0xFFFF) {
        ANS_ERROR("That packet size (%d) is too large", (int)size);
        free(encrypted);
        return nullptr;
    }

    uint8_t* buffer = (uint8_t*)calloc(1, (size_t)size);
    if (buffer == nullptr) {
        ANS_ERROR("malloc failed during pack");
        free(encrypted);
        return nullptr;
    }
    Writer w{buffer, (int)size};
    if (tagged) {
        w.put(0xFFFF, 2);
    }
    w.put((uint16_t) ~(uint16_t)size, 2);
    w.put((uint64_t)size, 2);
    w.put((uint64_t)request->type, 2);
    w.put(request->userId, 8);
    w.put(request->asyncId, 8);
    w.put(0, 8);
    if (tagged) {
        w.put(request->tag, 8);
    }
    switch (request->type) {
    case ANS_SEND_UNICAST:
        w.put(request->deviceId, 8);
        w.field(request->data, length);
        break;
    case ANS_SEND_MULTICAST:
        w.put(0xFFFFFFFFu, 4);
        w.field(request->data, length);
        break;
    case ANS_SEND_TIMED_PING:
        w.put(ANS_TIMED_PING_VALUES, 2);
        for (int i = 0; i < ANS_TIMED_PING_VALUES; i++) {
            w.put(host_u64(request->data, i), 8);
        }
        break;
    case ANS_SEND_LOGIN_BLOB:
        w.put(2, 2);
        w.put(context->connectionId, 8);
        w.field(context->challenge, context->challengeLength);
        w.field(request->data, length);
        w.field(context->deviceType, (int)strlen(context->deviceType));
        w.field(context->application, (int)strlen(context->application));
        break;
    case ANS_SEND_SUBSCRIPTIONS:
    case ANS_QUERY_DEVICE_LIST:
        w.put((uint64_t)count, 2);
        for (int i = 0; i < count; i++) {
            uint64_t id = host_u64(request->data, i);
            if (request->type == ANS_SEND_SUBSCRIPTIONS) {
                ANS_INFO("send subscriptions[%d] = %llu", i, (unsigned long long)id);
            }
            w.put(id, 8);
        }
        break;
    case ANS_REQUEST_WAKEUP:
        w.put(request->deviceId, 8);
        break;
    case ANS_REQUEST_SLEEP_SETUP:
        w.put((uint32_t)(int32_t)(int16_t)request->tovuType, 4);
        w.field(encrypted, encryptedLength);
        break;
    case ANS_SET_LOGIN_VERSION:
    case ANS_SET_PARAM_VERSION:
        w.put(request->version, 2);
        break;
    default:
        break;
    }
    w.pos += ANS_TRAILER_SIZE;
    free(encrypted);

    if (w.pos != size) {
        free(buffer);
        ANS_ERROR("The packet size (type %s, %d) doesn't match the expected size.", typeName, (int)size);
        return nullptr;
    }
    ans_packet* packet = (ans_packet*)calloc(1, sizeof(ans_packet));
    if (packet == nullptr) {
        free(buffer);
        ANS_ERROR("The packet malloc failed.");
        return nullptr;
    }
    packet->buffer = buffer;
    packet->length = (int)size;
    packet->label = "control";
    packet->request.type = request->type;
    packet->request.asyncId = request->asyncId;
    return packet;
}

void prep_packet(ans_parse_context* context, ans_packet* packet, uint64_t* counter)
{
    if (packet->prepared) {
        return;
    }
    int offset = ans_packet_is_tagged(packet->buffer, packet->length) ? 24 : 22;
    packet->sequence = *counter;
    for (int i = 0; i < 8; i++) {
        packet->buffer[offset + i] = (uint8_t)(packet->sequence >> (56 - 8 * i));
    }
    (*counter)++;
    int type = (packet->buffer[offset - 18] << 8) | packet->buffer[offset - 17];
    if (context->verbose && type != ANS_SEND_TIMED_PING) {
        ANS_INFO("assign packet %p (%s, %d) sequence id %llu", (void*)packet, ans_type_name(type), type,
                 (unsigned long long)packet->sequence);
    }
    ans_sign(context->mac, packet->buffer, packet->length, packet->buffer + packet->length - ANS_TRAILER_SIZE);
    packet->prepared = 1;
}

bool is_blob_rejection(const ans_mac* mac, const ans_packet* packet)
{
    const uint8_t* buf = packet->buffer;
    int offset = ans_packet_is_tagged(buf, packet->length) ? 2 : 0;
    if (packet->length < offset + 6) {
        return false;
    }
    int type = (buf[offset + 4] << 8) | buf[offset + 5];
    if (type == ANS_REJECT_CREDENTIALS) {
        return true;
    }
    if (mac == nullptr || packet->length < offset + ANS_HEADER_SIZE + ANS_TRAILER_SIZE) {
        return false;
    }
    uint8_t digest[20];
    ans_sign(mac, buf, packet->length, digest);
    return ans_equal_ct(digest, buf + packet->length - ANS_TRAILER_SIZE, ANS_TRAILER_SIZE);
}

// ---- unpack -------------------------------------------------------------------------------

namespace {

// Reads big-endian fields; from the first field that does not fit on, every
// read yields 0 and the position stays.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool failed = false;
    int remaining() const { return (int)(end - p); }
    uint64_t get(int width)
    {
        if (failed || remaining() < width) {
            failed = true;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < width; i++) {
            value = (value << 8) | p[i];
        }
        p += width;
        return value;
    }
    void skip(int64_t count)
    {
        if (failed || count < 0 || remaining() < count) {
            failed = true;
            return;
        }
        p += count;
    }
};

void device_state(uint64_t value, uint8_t* state, uint64_t* time)
{
    *state = value <= 30 ? (uint8_t)value : 2;
    *time = (*state == 2 && value != 2) ? value : 0;
}

char* copy_text(const uint8_t* bytes, int length)
{
    char* text = (char*)malloc((size_t)length + 1);
    if (text != nullptr) {
        memcpy(text, bytes, (size_t)length);
        text[length] = '\0';
    }
    return text;
}

// A process-wide tunable a device parameters slot sets, with the range it is
// kept in: every client of the process lives with the value, so no server
// may set one that stops the others (a packet limit too small for a login,
// a zero ping factor or a time-out of nothing).
struct Slot {
    std::atomic<int>* tunable;
    const char* name;
    int low;
    int high;
};

void apply_slot(const Slot& slot, uint32_t value)
{
    if (value == 0xFFFFFFFFu) {
        return;
    }
    const int64_t wanted = (int32_t)value;
    const int kept = (int)std::clamp<int64_t>(wanted, slot.low, slot.high);
    slot.tunable->store(kept);
    if (kept != wanted) {
        ANS_WARN("set %-20s to %4d (not %lld)", slot.name, kept, (long long)wanted);
    } else {
        ANS_INFO("set %-20s to %4d", slot.name, kept);
    }
}

} // namespace

void ans_apply_device_params(ans_parse_context* context, const ans_message_full* m)
{
    if (m == nullptr || m->slotCount < 24) {
        return;
    }
    const uint32_t* slots = m->slots;
    const uint32_t unchanged = 0xFFFFFFFFu;
    const int kDay = 24 * 3600;
    // The packet limit never drops below the default nor passes the 16-bit
    // length field; the reconnect delays keep their 1..60 and 10..3600 s.
    const Slot table[] = {
        {&ans_tune.print_interval, "ans_print_interval", 0, kDay},
        {&ans_tune.max_subs, "ans_max_subs", 0, 0xFFFF},
        {&ans_tune.max_packet_size, "ans_max_packet_size", 8192, 0xFFFF},
        {&ans_tune.max_query, "ans_max_query", 0, 0xFFFF},
        {&ans_tune.partial_timeout, "ans_partial_timeout", 1, 3600},
        {&ans_tune.min_delay, "ans_min_delay", 1, 60},
        {&ans_tune.max_delay, "ans_max_delay", 10, 3600},
    };
    for (int i = 0; i < 7; i++) {
        apply_slot(table[i], slots[i]);
    }
    {
        // The keep-alive thread reads these three as one snapshot.
        std::optional<MutexAutoLock> lock;
        if (context->keepAliveLock != nullptr) {
            lock.emplace(context->keepAliveLock);
        }
        const Slot keepSlots[] = {{&ans_tune.base_interval, "ans_base_interval", 0, kDay},
                                  {&ans_tune.retry_interval, "ans_retry_interval", 0, kDay},
                                  {&ans_tune.retry_count, "ans_retry_count", 0, 1000}};
        for (int i = 0; i < 3; i++) {
            apply_slot(keepSlots[i], slots[7 + i]);
        }
    }
    const char* logged[] = {"ans_tcp_ka_time", "ans_tcp_ka_interval", "ans_tcp_ka_probes"};
    for (int i = 0; i < 3; i++) {
        if (slots[10 + i] != unchanged) {
            ANS_INFO("set %-20s to %4d", logged[i], (int)slots[10 + i]);
        }
    }
    context->deviceId = 0;
    context->generation = 0;
    context->serverTime = 0;
    context->deviceId = ((uint64_t)slots[13] << 32) | slots[14];
    ANS_INFO("set %-20s to %llu", "device_id", (unsigned long long)context->deviceId);
    apply_slot({&ans_tune.ping_back, "ans_ping_back", 0, 3600}, slots[15]);
    apply_slot({&ans_tune.ping_factor, "ans_ping_factor", 1, 1000}, slots[16]);
    context->generation = ((uint64_t)slots[17] << 32) | slots[18];
    ANS_INFO("set %-20s to %llu", "generation", (unsigned long long)context->generation);
    context->serverTime = (((uint64_t)slots[19] << 32) | slots[20]) * 1000;
    ANS_INFO("set %-20s to %llu", "server_time", (unsigned long long)context->serverTime);
    if (slots[21] != unchanged) {
        context->keepPort.store((int)slots[21]);
        ANS_INFO("set %-20s to %4d", "client->keep_port", (int)slots[21]);
    }
    apply_slot({&ans_tune.jitter, "ans_jitter", 0, 60000}, slots[22]);
    if (slots[23] != unchanged) {
        context->externalPort = (int)slots[23];
        ANS_INFO("set %-20s to %4d", "client->external_port", (int)slots[23]);
    }
    if (m->slotCount >= 25 && slots[24] != unchanged) {
        context->enableTcpOnly.store((int)slots[24]);
        ANS_INFO("set %-20s to %4d", "client->enable_tcp_only", (int)slots[24]);
    }
}

int ans_packet_type(const uint8_t* bytes, int length)
{
    const int at = ans_packet_is_tagged(bytes, length) ? 6 : 4;
    if (bytes == nullptr || length < at + 2) {
        return -1;
    }
    return (bytes[at] << 8) | bytes[at + 1];
}

namespace {

// Reads a length-prefixed field through the reader.
int read_bytes(Reader& r, const uint8_t** out, const char* name)
{
    if (r.failed) {
        return -1;
    }
    int n = unpack_bytes(r.end, r.p, out, name);
    if (n < 0) {
        r.failed = true;
        return -1;
    }
    r.p += 2 + n;
    return n;
}

bool read_encrypted(ans_parse_context* context, Reader& r, uint8_t** out, uint32_t* length, const char* name)
{
    if (r.failed) {
        return false;
    }
    const uint8_t* next = unpack_encrypted(context, r.end, r.p, out, length, name);
    if (next == nullptr) {
        r.failed = true;
        return false;
    }
    r.p = next;
    return true;
}

enum ParseResult { PARSE_OK, PARSE_FAIL, PARSE_SOFT };

ParseResult parse_device_params(Reader& r, ans_message_full* m)
{
    int version = (int)r.get(2);
    if (version != 2) {
        ANS_INFO("device parameters type mismatch %d vs %d", version, 2);
        m->otherParamVersion = 1;
        return PARSE_SOFT;
    }
    int count = (int)r.get(2);
    if (count < 24) {
        ANS_WARN("short device parameter count:  %d", count);
        return PARSE_SOFT;
    }
    if (r.remaining() < 4 * count + 2) {
        ANS_WARN("short device parameter packet (string)");
        return PARSE_SOFT;
    }
    for (int i = 0; i < count; i++) {
        uint32_t value = (uint32_t)r.get(4);
        if (i < 25) {
            m->slots[i] = value;
        }
    }
    if (count < 25) {
        m->slots[24] = 0xFFFFFFFFu;
    }
    m->slotCount = count;

    int strings = (int)r.get(2);
    if (r.failed || strings < 3) {
        ANS_WARN("short string count");
        return PARSE_SOFT;
    }
    const uint8_t* bytes = nullptr;
    int n = read_bytes(r, &m->pingPacket, "ping packet");
    if (n < 0) {
        ANS_WARN("short ping packet");
        return PARSE_SOFT;
    }
    m->pingLength = n;
    n = read_bytes(r, &bytes, "server DNS");
    if (n < 0) {
        return PARSE_FAIL;
    }
    if (n > 0) {
        m->dnsName = copy_text(bytes, n);
    }
    n = read_bytes(r, &bytes, "external address");
    if (n < 0) {
        return PARSE_FAIL;
    }
    std::string address;
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            address += ".";
        }
        address += std::to_string(bytes[i]);
    }
    m->externalAddress = copy_text((const uint8_t*)address.data(), (int)address.size());
    for (int i = 3; i < strings; i++) {
        if (read_bytes(r, &bytes, "extra string") < 0) {
            ANS_WARN("short extra string");
            return PARSE_SOFT;
        }
    }
    m->isDeviceParams = 1;
    return PARSE_OK;
}

ParseResult parse_body(ans_parse_context* context, Reader& r, ans_message_full* m, uint64_t sequence)
{
    int body = r.remaining();
    auto need = [&](int minimum, const char* message) {
        if (body < minimum) {
            ANS_ERROR("%s", message);
            return false;
        }
        return true;
    };
    switch (m->type) {
    case ANS_SEND_STATE_LIST: {
        if (!need(22, "The packet doesn't contain the list length.")) {
            return PARSE_FAIL;
        }
        int count = (int)r.get(2);
        // Each entry takes 17 bytes; the count must fit in what is there.
        if ((int64_t)count * 17 > r.remaining() - ANS_TRAILER_SIZE) {
            ANS_ERROR("The packet doesn't contain the results.");
            return PARSE_FAIL;
        }
        size_t slots = count > 0 ? (size_t)count : 1;
        m->deviceIds = (uint64_t*)calloc(slots, sizeof(uint64_t));
        m->deviceStates = (uint8_t*)calloc(slots, 1);
        m->stateTimes = (uint64_t*)calloc(slots, sizeof(uint64_t));
        if (m->deviceIds == nullptr || m->deviceStates == nullptr || m->stateTimes == nullptr) {
            ANS_ERROR("The mallocs for the device information failed.");
            return PARSE_FAIL;
        }
        m->deviceCount = (uint32_t)count;
        for (int i = 0; i < count; i++) {
            m->deviceIds[i] = r.get(8);
            device_state(r.get(8), &m->deviceStates[i], &m->stateTimes[i]);
            r.skip(1);
        }
        return PARSE_OK;
    }
    case ANS_SEND_UNICAST:
    case ANS_SEND_MULTICAST: {
        if (m->type == ANS_SEND_UNICAST) {
            if (!need(28, "The packet doesn't contain a device id.")) {
                return PARSE_FAIL;
            }
            m->deviceId = r.get(8);
        } else {
            if (!need(24, "The packet doesn't contain a class mask.")) {
                return PARSE_FAIL;
            }
            r.skip(4);
        }
        int n = read_bytes(r, &m->message, "message");
        if (n < 0) {
            return PARSE_FAIL;
        }
        m->messageLength = (uint32_t)n;
        return PARSE_OK;
    }
    case ANS_SEND_RESPONSE:
        if (!need(28, "The response is not present.")) {
            return PARSE_FAIL;
        }
        m->resultCode = r.get(8);
        ANS_INFO("op id %llu returned \"%s\" (%llu)", (unsigned long long)m->asyncId, ans_result_name(m->resultCode),
                 (unsigned long long)m->resultCode);
        return PARSE_OK;
    case ANS_SEND_TIMED_PING: {
        if (!need(54, "The ping parameters are not present.")) {
            return PARSE_FAIL;
        }
        int count = (int)r.get(2);
        if (count < 4) {
            ANS_ERROR("The ping parameter count (%d) is not valid.", count);
            return PARSE_FAIL;
        }
        if ((int64_t)count * 8 > r.remaining() - ANS_TRAILER_SIZE) {
            ANS_ERROR("The ping parameters don't match the count.");
            return PARSE_FAIL;
        }
        m->pingSequence = sequence;
        for (int i = 0; i < 3; i++) {
            m->pingValues[i] = r.get(8);
        }
        r.skip((int64_t)(count - 3) * 8);
        return PARSE_OK;
    }
    case ANS_SEND_LOGIN_BLOB: {
        r.get(2);
        r.get(8);
        const uint8_t* bytes;
        const char* names[] = {"challenge", "message", "device type", "application"};
        for (const char* name : names) {
            if (read_bytes(r, &bytes, name) < 0) {
                return PARSE_FAIL;
            }
        }
        return PARSE_OK;
    }
    case ANS_SEND_CHALLENGE: {
        if (!need(12, "The challenge packet is incomplete.")) {
            return PARSE_FAIL;
        }
        uint64_t flags = 1;
        if (r.p[0] == 0 && r.p[1] == 2) {
            r.get(2);
            int count = (int)r.get(2);
            if (r.failed || count < 2 || (int64_t)count * 8 > r.remaining()) {
                ANS_ERROR("The challenge parameters are incomplete.");
                return PARSE_FAIL;
            }
            m->challengeConnection = r.get(8);
            uint64_t serverTime = r.get(8);
            char text[64];
            ans_format_time(serverTime * 1000, text, sizeof(text));
            ANS_INFO("got server time %s", text);
            if (count >= 3) {
                flags = r.get(8);
                r.skip((int64_t)(count - 3) * 8);
                ANS_INFO("got server flags 0x%llx", (unsigned long long)flags);
            }
        } else {
            r.skip(2);
            m->challengeConnection = r.get(8);
        }
        m->serverFlags = flags;
        int n = read_bytes(r, &m->challengeBytes, "challenge");
        if (n < 1) {
            return PARSE_FAIL;
        }
        m->challengeLength = n;
        return PARSE_OK;
    }
    case ANS_SEND_PING:
        return PARSE_OK;
    case ANS_SET_DEVICE_PARAMS:
        if (!need(26, "The device configuration is incomplete -- version mismatch?")) {
            return PARSE_FAIL;
        }
        return parse_device_params(r, m);
    case ANS_SEND_DEVICE_UPDATE:
        if (!need(36, "The device information is not present.")) {
            return PARSE_FAIL;
        }
        m->deviceId = r.get(8);
        device_state(r.get(8), &m->deviceState, &m->stateTime);
        ANS_INFO("device %llu:  %s (%d) @ %llu, local device %llu", (unsigned long long)m->deviceId,
                 ans_state_name(m->deviceState), m->deviceState, (unsigned long long)m->stateTime,
                 (unsigned long long)context->deviceId);
        return PARSE_OK;
    case ANS_SEND_SLEEP_SETUP: {
        if (!need(24, "no tovu type")) {
            return PARSE_FAIL;
        }
        m->tovuType = (uint32_t)r.get(4);
        if (!read_encrypted(context, r, &m->macAddress, &m->macAddressLength, "mac address") ||
            !read_encrypted(context, r, &m->sleepPacket, &m->sleepPacketLength, "sleep packet") ||
            !read_encrypted(context, r, &m->wakeupKey, &m->wakeupKeyLength, "wakeup key")) {
            return PARSE_FAIL;
        }
        const uint8_t* bytes;
        int n = read_bytes(r, &bytes, "sleep ip");
        if (n < 0) {
            return PARSE_FAIL;
        }
        m->sleepDnsName = copy_text(bytes, n);
        if (m->sleepDnsName == nullptr) {
            ANS_ERROR("The malloc for the DNS name failed.");
            return PARSE_FAIL;
        }
        m->sleepPort = (uint16_t)r.get(4);
        m->sleepDwell = (uint32_t)r.get(4);
        return PARSE_OK;
    }
    case ANS_REJECT_CREDENTIALS:
        return PARSE_OK;
    default:
        return PARSE_FAIL;
    }
}

bool needs_client(int type)
{
    switch (type) {
    case ANS_SEND_STATE_LIST:
    case ANS_SEND_UNICAST:
    case ANS_SEND_MULTICAST:
    case ANS_SEND_RESPONSE:
    case ANS_SEND_CHALLENGE:
    case ANS_SEND_PING:
    case ANS_SET_DEVICE_PARAMS:
    case ANS_SEND_DEVICE_UPDATE:
    case ANS_SEND_SLEEP_SETUP:
    case ANS_REJECT_CREDENTIALS:
        return true;
    default:
        return false;
    }
}

bool known_type(int type)
{
    return needs_client(type) || type == ANS_SEND_TIMED_PING || type == ANS_SEND_LOGIN_BLOB;
}

} // namespace

int unpack_bytes(const uint8_t* end, const uint8_t* position, const uint8_t** out, const char* name)
{
    if (end - position < 2) {
        ANS_ERROR("The packet has no room for the %s (length)", name);
        return -1;
    }
    int length = (position[0] << 8) | position[1];
    if (end - position - 2 < length) {
        ANS_ERROR("The packet has no room for the %s", name);
        return -1;
    }
    *out = position + 2;
    return length;
}

const uint8_t* unpack_encrypted(ans_parse_context* context, const uint8_t* end, const uint8_t* position, uint8_t** out,
                                uint32_t* outLength, const char* name)
{
    const uint8_t* bytes = nullptr;
    int n = unpack_bytes(end, position, &bytes, name);
    bool ok = n > 16 && n % 16 == 0 && context != nullptr && context->mac != nullptr;
    uint8_t* text = nullptr;
    if (ok) {
        text = (uint8_t*)malloc((size_t)(n - 16));
        if (text == nullptr) {
            ANS_ERROR("malloc failed in ans_decrypt");
            ok = false;
        }
    }
    if (ok) {
        int rc = aes_SwDecrypt(context->mac.load()->aesKey, bytes, bytes + 16, (uint32_t)(n - 16), text);
        if (rc != 0) {
            ANS_ERROR("aes_SwDecrypt failed:  %d", rc);
            ok = false;
        }
    }
    if (ok) {
        int m = (text[0] << 8) | text[1];
        if (m == 0 || m > n - 18) {
            ANS_ERROR("got message length %d", m);
            ok = false;
        } else {
            *out = (uint8_t*)malloc((size_t)m);
            if (*out == nullptr) {
                ANS_ERROR("malloc failed in ans_decrypt (text)");
                ok = false;
            } else {
                memcpy(*out, text + 2, (size_t)m);
                *outLength = (uint32_t)m;
            }
        }
    }
    free(text);
    if (!ok) {
        ANS_ERROR("ans_decrypt failed on the %s field", name);
        return nullptr;
    }
    return bytes + n;
}

static void note_received(ans_parse_context* context, const ans_message_t* m, int type, int length)
{
    if (context == nullptr) {
        return;
    }
    if (type != ANS_SEND_TIMED_PING) {
        ANS_INFO("got packet %llu (%s, %d, %d bytes) for device %llu.", (unsigned long long)m->asyncId,
                 ans_type_name(type), type, length, (unsigned long long)context->deviceId);
    }
}

ans_message_t* unpack(ans_parse_context* context, ans_packet* packet, uint64_t* expectedSequence)
{
    ans_message_full* m = new (std::nothrow) ans_message_full();
    if (m == nullptr) {
        ANS_ERROR("malloc failed during unpack.");
        return nullptr;
    }
    const uint8_t* buf = packet->buffer;
    bool tagged = ans_packet_is_tagged(buf, packet->length);
    int headerSize = tagged ? ANS_TAGGED_HEADER_SIZE : ANS_HEADER_SIZE;
    if (packet->length < headerSize) {
        ANS_ERROR("I got a bad packet:  packet->length (%d) < header_size (%d)", packet->length, headerSize);
        ans_free_message(m);
        return nullptr;
    }
    Reader r{buf, buf + packet->length};
    if (tagged) {
        r.skip(2);
    }
    int check = (int)r.get(2);
    int length = (int)r.get(2);
    if (check != (int)(uint16_t) ~(uint16_t)length) {
        ANS_ERROR("unpack got a check size mismatch:  %d vs %d", check, length);
        ans_free_message(m);
        return nullptr;
    }
    // The header's length must describe exactly the bytes we hold, or the
    // body would be read against the wrong end.
    if (length != packet->length) {
        ANS_ERROR("unpack got a length mismatch:  %d vs %d", length, packet->length);
        ans_free_message(m);
        return nullptr;
    }
    m->type = (uint16_t)r.get(2);
    m->userId = r.get(8);
    m->asyncId = r.get(8);
    uint64_t sequence = r.get(8);
    m->connectionTag = tagged ? r.get(8) : 0;

    if (expectedSequence != nullptr) {
        if (sequence != *expectedSequence) {
            ANS_ERROR("I was expecting sequence number %llu, but got %llu.", (unsigned long long)*expectedSequence,
                      (unsigned long long)sequence);
            ans_free_message(m);
            return nullptr;
        }
        *expectedSequence = sequence + 1;
    }

    int type = m->type;
    if (!known_type(type)) {
        ANS_ERROR("I got an unknown packet type %d - version mismatch?", type);
        m->type = ANS_SEND_PING;
        m->softFailure = 1;
        note_received(context, m, type, packet->length);
        return m;
    }
    if (needs_client(type) && context == nullptr) {
        ans_free_message(m);
        return nullptr;
    }

    ParseResult result = parse_body(context, r, m, sequence);
    if (result == PARSE_SOFT) {
        // Counts as a ping: it is traffic from the service all the same.
        m->type = ANS_SEND_PING;
        m->softFailure = 1;
        note_received(context, m, type, packet->length);
        return m;
    }
    int trailer = (type == ANS_SEND_CHALLENGE || type == ANS_REJECT_CREDENTIALS) ? 0 : ANS_TRAILER_SIZE;
    if (result == PARSE_OK && (r.failed || r.remaining() != trailer)) {
        ANS_ERROR("The packet (%s, %d) is the wrong size - leftover %d bytes - version mismatch?", ans_type_name(type),
                  type, r.remaining() - trailer);
        result = PARSE_FAIL;
    }
    if (result != PARSE_OK) {
        ans_free_message(m);
        return nullptr;
    }

    if (context != nullptr) {
        if (type == ANS_SEND_CHALLENGE) {
            uint8_t* copy = (uint8_t*)malloc((size_t)m->challengeLength);
            if (copy == nullptr) {
                ANS_ERROR("The malloc for the challenge buffer failed.");
                ans_free_message(m);
                return nullptr;
            }
            memcpy(copy, m->challengeBytes, (size_t)m->challengeLength);
            free(context->challenge);
            context->challenge = copy;
            context->challengeLength = m->challengeLength;
            context->connectionId = m->challengeConnection;
            context->serverFlags = m->serverFlags;
            ANS_INFO("This socket is ANS connection %llu", (unsigned long long)context->connectionId);
        }
        if (type == ANS_REJECT_CREDENTIALS) {
            context->credentialsRejected = 1;
        }
    }
    note_received(context, m, type, packet->length);
    return m;
}
