// Packets, encrypted fields, login blobs and wake-up messages of the
// rendezvous protocol. One description of each body serves both directions:
// the builder runs it to measure and to write, the decoder to read.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "esc_aes.h"
#include "esc_hash.h"
#include "pxd_internal.h"

namespace {

enum Decoded { kRefused, kHeaderOnly, kBody };

struct TypeInfo {
    int type;
    const char* name;
    Decoded decoded;
    bool built;
};

// One name table for the rendezvous packets and the notification-service
// types they share numbers with; only the rendezvous types are built.
const TypeInfo kTypes[] = {
    {1, "Send_state_list", kHeaderOnly, false},
    {6, "Send_unicast", kHeaderOnly, false},
    {7, "Send_multicast", kHeaderOnly, false},
    {9, "Send_response", kBody, true},
    {12, "Send_timed_ping", kHeaderOnly, false},
    {26, "Send_login_blob", kRefused, false},
    {27, "Send_challenge", kHeaderOnly, false},
    {33, "Send_subscriptions", kRefused, false},
    {34, "Request_wakeup", kRefused, false},
    {35, "Send_ping", kHeaderOnly, false},
    {36, "Set_device_compat", kHeaderOnly, false},
    {37, "Set_device_params", kHeaderOnly, false},
    {39, "Query_device_list", kRefused, false},
    {42, "Send_state_compat", kHeaderOnly, false},
    {43, "Send_device_update", kHeaderOnly, false},
    {53, "Send_sleep_setup", kHeaderOnly, false},
    {54, "Request_sleep_setup", kRefused, false},
    {57, "Reject_credentials", kHeaderOnly, false},
    {62, "Set_login_version", kRefused, false},
    {63, "Set_param_version", kRefused, false},
    {67, "Send_device_shutdown", kRefused, false},
    {200, "Reject_pxd_credentials", kHeaderOnly, true},
    {201, "Send_pxd_login", kBody, true},
    {202, "Declare_server", kBody, true},
    {203, "Query_server_declaration", kBody, true},
    {204, "Send_server_declaration", kBody, true},
    {205, "Start_connection_attempt", kBody, true},
    {206, "Start_proxy_connection", kBody, true},
    {208, "Send_pxd_challenge", kBody, true},
    {209, "Send_pxd_response", kBody, true},
    {210, "Send_ccd_login", kBody, true},
    {211, "Send_ccd_challenge", kBody, true},
    {212, "Reject_ccd_credentials", kHeaderOnly, true},
    {213, "Send_ccd_response", kBody, true},
    {226, "Set_pxd_configuration", kBody, true},
};

const TypeInfo* find_type(int type)
{
    for (const TypeInfo& info : kTypes) {
        if (info.type == type) {
            return &info;
        }
    }
    return nullptr;
}

bool is_signed(int type)
{
    return type != Reject_pxd_credentials && type != Send_pxd_challenge && type != Send_ccd_challenge &&
           type != Reject_ccd_credentials;
}

uint16_t get16(const uint8_t* p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

uint64_t get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void put64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

// Writes items when given a buffer, only measures them without one. An item
// that does not fit (or a length beyond its u16) marks the writer bad.
class Writer {
public:
    Writer(uint8_t* buffer, size_t room) : buffer_(buffer), room_(room) {}

    size_t size() const { return used_; }
    bool bad() const { return bad_; }

    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v)
    {
        uint8_t b[2];
        put16(b, v);
        put(b, 2);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
        put(b, 4);
    }
    void u64(uint64_t v)
    {
        uint8_t b[8];
        put64(b, v);
        put(b, 8);
    }
    void bytes(const uint8_t* p, int length)
    {
        if (length < 0 || length > 0xFFFF || (length > 0 && p == nullptr)) {
            bad_ = true;
            return;
        }
        u16((uint16_t)length);
        put(p, (size_t)length);
    }
    void string(const char* s)
    {
        size_t n = s != nullptr ? strlen(s) : 0;
        if (n > 0xFFFF) {
            bad_ = true;
            return;
        }
        u16((uint16_t)n);
        put((const uint8_t*)s, n);
    }
    void addresses(uint16_t count, const pxd_address_t* list)
    {
        if (count > 0 && list == nullptr) {
            bad_ = true;
            return;
        }
        u16(count);
        for (uint16_t i = 0; i < count; i++) {
            bytes(list[i].ip_address, list[i].ip_length);
            u32(list[i].port);
            u8(list[i].type);
        }
    }

private:
    void put(const uint8_t* p, size_t n)
    {
        if (bad_ || n == 0) {
            return;
        }
        if (buffer_ != nullptr) {
            if (n > room_ - used_) {
                bad_ = true;
                return;
            }
            memcpy(buffer_ + used_, p, n);
        }
        used_ += n;
    }

    uint8_t* buffer_;
    size_t room_;
    size_t used_ = 0;
    bool bad_ = false;
};

// Reads items from [position, end). After the first failure nothing more is
// read and every item reads as zero.
class Reader {
public:
    Reader(const uint8_t* position, const uint8_t* end) : p_(position), end_(end) {}

    bool bad() const { return bad_; }
    size_t left() const { return (size_t)(end_ - p_); }
    void fail() { bad_ = true; }

    uint8_t u8(const char* name) { return (uint8_t)number(1, name); }
    uint16_t u16(const char* name) { return (uint16_t)number(2, name); }
    uint32_t u32(const char* name) { return (uint32_t)number(4, name); }
    uint64_t u64(const char* name) { return number(8, name); }

    // A bytes item: points into the input.
    const uint8_t* bytes(int* length, const char* name)
    {
        *length = 0;
        uint16_t n = u16(name);
        if (bad_) {
            return nullptr;
        }
        if (n > left()) {
            PXD_ERROR("The packet has no room for the %s field", name);
            bad_ = true;
            return nullptr;
        }
        const uint8_t* at = p_;
        p_ += n;
        *length = n;
        return at;
    }

    // A string item: a NUL-terminated copy (empty, not missing, for length 0).
    char* string(const char* name)
    {
        int n = 0;
        const uint8_t* at = bytes(&n, name);
        if (bad_) {
            return nullptr;
        }
        char* copy = (char*)malloc((size_t)n + 1);
        if (copy == nullptr) {
            PXD_WARN("unpack_string failed in malloc");
            bad_ = true;
            return nullptr;
        }
        if (n > 0) {
            memcpy(copy, at, (size_t)n);
        }
        copy[n] = '\0';
        return copy;
    }

    pxd_address_t* addresses(uint16_t* count, const char* name)
    {
        *count = 0;
        uint16_t n = u16(name);
        if (bad_ || n == 0) {
            return nullptr;
        }
        // Each address takes at least 7 bytes: refuse a count the rest cannot
        // hold before allocating for it.
        if ((size_t)n * 7 > left()) {
            PXD_ERROR("The packet has no room for the %s field (length)", name);
            bad_ = true;
            return nullptr;
        }
        pxd_address_t* list = (pxd_address_t*)calloc(n, sizeof(pxd_address_t));
        if (list == nullptr) {
            PXD_WARN("unpack_addresses failed in malloc");
            bad_ = true;
            return nullptr;
        }
        for (uint16_t i = 0; i < n && !bad_; i++) {
            int length = 0;
            list[i].ip_address = bytes(&length, name);
            list[i].ip_length = (uint16_t)length;
            list[i].port = u32(name);
            list[i].type = u8(name);
        }
        *count = n;
        return list;
    }

private:
    uint64_t number(size_t width, const char* name)
    {
        if (bad_) {
            return 0;
        }
        if (width > left()) {
            PXD_ERROR("The packet has no room for the %s field (length)", name);
            bad_ = true;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < width; i++) {
            v = (v << 8) | p_[i];
        }
        p_ += width;
        return v;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    bool bad_ = false;
};

// Each body item, in table order, for writing or reading a record.
struct Put {
    Writer& w;
    void version(const pxd_unpacked_t* r, int type)
    {
        bool free_version = type == Declare_server || type == Query_server_declaration || type == Send_server_declaration;
        w.u16(free_version ? r->version : 1);
    }
    void u64(const uint64_t& v, const char*) { w.u64(v); }
    void u32(const uint32_t& v, const char*) { w.u32(v); }
    void bytes(const uint8_t* const& p, const int& n, const char*) { w.bytes(p, n); }
    void string(char* const& s, const char*) { w.string(s); }
    void addresses(const uint16_t& count, pxd_address_t* const& list, const char*) { w.addresses(count, list); }
};

struct Get {
    Reader& r;
    void version(pxd_unpacked_t* record, int) { record->version = r.u16("version"); }
    void u64(uint64_t& v, const char* name) { v = r.u64(name); }
    void u32(uint32_t& v, const char* name) { v = r.u32(name); }
    void bytes(const uint8_t*& p, int& n, const char* name) { p = r.bytes(&n, name); }
    void string(char*& s, const char* name) { s = r.string(name); }
    void addresses(uint16_t& count, pxd_address_t*& list, const char* name) { list = r.addresses(&count, name); }
};

// Record is pxd_unpacked_t (decoding) or const pxd_unpacked_t (building).
template <class Io, class Record>
void body(Io& io, Record* r, int type)
{
    switch (type) {
    case Send_response:
        io.u64(r->result, "result");
        return;
    case Send_pxd_login:
        io.version(r, type);
        io.u64(r->connection_id, "connection id");
        io.bytes(r->challenge, r->challenge_length, "challenge");
        io.bytes(r->blob, r->blob_length, "blob");
        io.string(r->cluster, "cluster");
        return;
    case Declare_server:
    case Send_server_declaration:
        io.version(r, type);
        io.string(r->region, "region");
        io.u64(r->user_id, "user id");
        io.u64(r->device_id, "device id");
        io.string(r->instance, "instance");
        io.string(r->extra_text, "extra text");
        io.string(r->cluster, "cluster");
        io.addresses(r->address_count, r->addresses, "addresses");
        return;
    case Query_server_declaration:
        io.version(r, type);
        io.string(r->region, "region");
        io.u64(r->user_id, "user id");
        io.u64(r->device_id, "device id");
        io.string(r->instance, "instance");
        return;
    case Start_connection_attempt:
        io.version(r, type);
        io.string(r->region, "region");
        io.u64(r->user_id, "user id");
        io.u64(r->device_id, "device id");
        io.string(r->instance, "instance");
        io.string(r->cluster, "cluster");
        io.u64(r->request_id, "request id");
        io.addresses(r->address_count, r->addresses, "addresses");
        return;
    case Start_proxy_connection:
        io.version(r, type);
        io.u64(r->user_id, "user id");
        io.u64(r->device_id, "device id");
        io.string(r->instance, "instance");
        io.u64(r->request_id, "request id");
        return;
    case Send_pxd_challenge:
    case Send_ccd_challenge:
        io.version(r, type);
        io.u64(r->connection_id, "connection id");
        io.bytes(r->challenge, r->challenge_length, "challenge");
        io.string(r->cluster, "cluster");
        io.u64(r->server_time, "server time");
        io.bytes(r->address, r->address_length, "address");
        io.u32(r->port, "port");
        return;
    case Send_pxd_response:
        io.version(r, type);
        io.u64(r->result, "result");
        return;
    case Send_ccd_login:
        io.version(r, type);
        io.u64(r->connection_id, "connection id");
        io.bytes(r->challenge, r->challenge_length, "challenge");
        io.bytes(r->blob, r->blob_length, "blob");
        return;
    default:
        return; // header only; 213 and 226 have bodies of their own shape
    }
}

int wire_size(const TypeInfo* info, size_t body)
{
    return (int)(PXD_HEADER_SIZE + body + (is_signed(info->type) ? PXD_SIGNATURE_SIZE : 0));
}

void put_body(Writer& w, const pxd_unpacked_t* r, int type)
{
    Put io{w};
    if (type == Send_ccd_response) {
        io.version(r, type);
        w.u64(r->result);
        bool has = r->address_length > 0;
        w.u8(has ? 1 : 0);
        if (has) {
            w.bytes(r->address, r->address_length);
            w.u32(r->port);
        }
    } else if (type == Set_pxd_configuration) {
        io.version(r, type);
        w.u16(r->config.extra_value != 0 ? 12 : 11);
        for (uint32_t v : r->config.values) {
            w.u32(v);
        }
        if (r->config.extra_value != 0) {
            w.u32(r->config.extra_value);
        }
    } else {
        body(io, r, type);
    }
}

void get_body(Reader& reader, pxd_unpacked_t* r, int type)
{
    Get io{reader};
    if (type == Send_ccd_response) {
        io.version(r, type);
        r->result = reader.u64("result");
        uint8_t has = reader.u8("has address");
        if (has > 1) {
            reader.fail();
        } else if (has == 1) {
            r->address = reader.bytes(&r->address_length, "address");
            r->port = reader.u32("port");
        }
    } else if (type == Set_pxd_configuration) {
        io.version(r, type);
        uint16_t count = reader.u16("count");
        if (count < 11) {
            reader.fail();
            return;
        }
        for (uint32_t& v : r->config.values) {
            v = reader.u32("parameter");
        }
        for (uint16_t i = 11; i < count && !reader.bad(); i++) {
            r->config.extra_value = reader.u32("parameter");
        }
    } else {
        body(io, r, type);
    }
}

void free_fields(pxd_unpacked_t* r)
{
    free(r->region);
    free(r->instance);
    free(r->extra_text);
    free(r->cluster);
    free(r->target_instance);
    free(r->text);
    free(r->addresses);
    pxd_free_packet(r->raw);
    pxd_free_blob(r->blob_record);
}

pxd_unpacked_t* refuse(pxd_unpacked_t* r)
{
    r->raw = nullptr; // the caller still owns the raw packet
    pxd_free_unpacked(r);
    return nullptr;
}

} // namespace

// ---- keys and digests ----

pxd_key_t* pxd_create_key(const void* key, int length)
{
    pxd_key_t* k = (pxd_key_t*)calloc(1, sizeof(pxd_key_t));
    if (k == nullptr) {
        return nullptr;
    }
    if (key != nullptr && length > 0) {
        memcpy(k->sign, key, (size_t)(length < 20 ? length : 20));
        memcpy(k->aes, key, (size_t)(length < 16 ? length : 16));
    }
    return k;
}

void pxd_free_key(pxd_key_t* key)
{
    if (key != nullptr) {
        OPENSSL_cleanse(key, sizeof(*key));
        free(key);
    }
}

void pxd_digest(const pxd_key_t* key, const uint8_t* bytes, size_t length, uint8_t out[20])
{
    CSL_ShaContext sha;
    CSL_ResetSha(&sha);
    CSL_InputSha(&sha, key->sign, sizeof(key->sign));
    CSL_InputSha(&sha, bytes, length);
    CSL_ResultSha(&sha, out);
}

int pxd_check_digest(const pxd_key_t* key, const uint8_t* bytes, size_t length, const uint8_t* expected)
{
    uint8_t digest[20];
    pxd_digest(key, bytes, length, digest);
    return CRYPTO_memcmp(digest, expected, sizeof(digest)) == 0;
}

// ---- names ----

const char* pxd_type_name(int type)
{
    const TypeInfo* info = find_type(type);
    return info != nullptr ? info->name : "unknown";
}

const char* pxd_result_name(uint64_t result)
{
    static const char* const names[] = {
        "succeeded",          "online",           "sleeping",          "offline",          "query failed",
        "successful",         "op failed",        "user unavailable",  "device unavailable", "timed out",
        "send failed",        "device started",   "invalid device id given", "operation rejected",
        "connection lost",    "credentials rejected", "quota exceeded"};
    return result < sizeof(names) / sizeof(names[0]) ? names[result] : "unknown";
}

// ---- records ----

pxd_packet_t* pxd_packet_from_bytes(const void* bytes, int length)
{
    if (length < 0) {
        return nullptr;
    }
    pxd_packet_t* packet = (pxd_packet_t*)calloc(1, sizeof(pxd_packet_t));
    uint8_t* buffer = (uint8_t*)malloc(length > 0 ? (size_t)length : 1);
    if (packet == nullptr || buffer == nullptr) {
        free(packet);
        free(buffer);
        return nullptr;
    }
    if (length > 0) {
        memcpy(buffer, bytes, (size_t)length);
    }
    packet->buffer = buffer;
    packet->length = length;
    return packet;
}

void pxd_free_packet(pxd_packet_t* packet)
{
    if (packet == nullptr) {
        return;
    }
    if (packet->callback != nullptr) {
        pxd_packet_done_t callback = packet->callback;
        packet->callback = nullptr;
        callback(packet, 0);
    }
    free(packet->buffer);
    free(packet);
}

pxd_unpacked_t* pxd_create_unpacked(void)
{
    return (pxd_unpacked_t*)calloc(1, sizeof(pxd_unpacked_t));
}

void pxd_free_unpacked(pxd_unpacked_t* record)
{
    if (record == nullptr) {
        return;
    }
    if (record->owned) {
        free_fields(record);
    }
    free(record);
}

void pxd_free_blob(pxd_blob_t* blob)
{
    if (blob == nullptr) {
        return;
    }
    // The decrypted fields are secrets: wiped before they go back.
    uint8_t* secrets[] = {blob->key, blob->handle, blob->service_id, blob->ticket};
    int lengths[] = {blob->key_length, blob->handle_length, blob->service_id_length, blob->ticket_length};
    for (int i = 0; i < 4; i++) {
        if (secrets[i] != nullptr) {
            OPENSSL_cleanse(secrets[i], (size_t)lengths[i]);
            free(secrets[i]);
        }
    }
    free(blob->client_instance);
    free(blob->server_instance);
    free(blob);
}

// ---- packets ----

pxd_packet_t* pxd_pack(const pxd_unpacked_t* record, int opaque, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    int type = (int)record->type;
    const TypeInfo* info = find_type(type);
    if (info == nullptr || !info->built) {
        PXD_ERROR("pack() got an unexpected packet type %d", type);
        pxd_set_error(error, -9007, "The packet type is invalid");
        return nullptr;
    }
    Writer measure(nullptr, 0);
    put_body(measure, record, type);
    int size = wire_size(info, measure.size());
    if (measure.bad() || size > pxd_get_param(PXD_PARAM_PACKET_SIZE)) {
        PXD_ERROR("That packet size (%d) is too large - type %s (%d)", size, info->name, type);
        pxd_set_error(error, -9007, "The packet is too large.");
        return nullptr;
    }
    uint8_t* buffer = (uint8_t*)calloc(1, (size_t)size);
    if (buffer == nullptr) {
        PXD_ERROR("malloc failed in pxd_pack (body, %s, %d)", info->name, type);
        pxd_set_error(error, -9000, "malloc failed for the output buffer");
        return nullptr;
    }
    put16(buffer, (uint16_t)~(uint16_t)size);
    put16(buffer + 2, (uint16_t)size);
    put16(buffer + 4, (uint16_t)type);
    put64(buffer + 6, record->tag);
    put64(buffer + 14, record->op_id);
    put64(buffer + 22, record->sequence);
    size_t room = (size_t)size - PXD_HEADER_SIZE - (is_signed(type) ? PXD_SIGNATURE_SIZE : 0);
    Writer w(buffer + PXD_HEADER_SIZE, room);
    put_body(w, record, type);
    if (w.bad() || w.size() != room) {
        PXD_ERROR("The packet size (type %s, %d) doesn't match the expected size.", info->name, type);
        free(buffer);
        pxd_set_error(error, -9007, "I made a size error");
        return nullptr;
    }
    pxd_packet_t* packet = (pxd_packet_t*)calloc(1, sizeof(pxd_packet_t));
    if (packet == nullptr) {
        PXD_ERROR("The packet malloc failed (%s, %d).", info->name, type);
        free(buffer);
        pxd_set_error(error, -9000, "malloc failed in pxd_pack (packet)");
        return nullptr;
    }
    packet->buffer = buffer;
    packet->length = size;
    packet->type = type;
    packet->op_id = record->op_id;
    packet->opaque = opaque;
    PXD_INFO("created a packet, type %s (%d), tag %llu, op id %llu", info->name, type,
             (unsigned long long)record->tag, (unsigned long long)record->op_id);
    return packet;
}

int pxd_get_type(const pxd_packet_t* packet)
{
    if (packet == nullptr || packet->buffer == nullptr || packet->length < 6) {
        return -1;
    }
    if ((uint16_t)~get16(packet->buffer) != get16(packet->buffer + 2)) {
        PXD_WARN("The check length doesn't match the length.");
        return -1;
    }
    return get16(packet->buffer + 4);
}

pxd_unpacked_t* pxd_unpack(pxd_packet_t* packet, uint64_t* sequence, uint64_t tag)
{
    pxd_unpacked_t* r = pxd_create_unpacked();
    if (r == nullptr) {
        PXD_ERROR("malloc failed during unpack.");
        return nullptr;
    }
    r->owned = 1;
    const uint8_t* b = packet->buffer;
    int length = packet->length;
    if (b == nullptr || length < PXD_HEADER_SIZE) {
        PXD_ERROR("I got a bad packet:  packet->length (%d) < header_size (%d)", length, PXD_HEADER_SIZE);
        return refuse(r);
    }
    if ((uint16_t)~get16(b) != get16(b + 2)) {
        PXD_ERROR("unpack got a check size mismatch");
        return refuse(r);
    }
    if (get16(b + 2) != length) {
        PXD_ERROR("unpack got a length mismatch");
        return refuse(r);
    }
    int type = get16(b + 4);
    if (length > pxd_get_param(PXD_PARAM_PACKET_SIZE)) {
        PXD_ERROR("That packet size (%d) is too large - type %s (%d)", length, pxd_type_name(type), type);
        return refuse(r);
    }
    r->type = (uint32_t)type;
    r->tag = get64(b + 6);
    r->op_id = get64(b + 14);
    r->sequence = get64(b + 22);
    if (sequence != nullptr) {
        if (*sequence != r->sequence) {
            PXD_ERROR("I was expecting sequence number %llu, but got %llu (type %s).", (unsigned long long)*sequence,
                      (unsigned long long)r->sequence, pxd_type_name(type));
            return refuse(r);
        }
        *sequence = r->sequence + 1;
    }
    if (r->tag != tag) {
        PXD_ERROR("I got connection tag %llu, expected %llu for %s (%d)", (unsigned long long)r->tag,
                  (unsigned long long)tag, pxd_type_name(type), type);
        return refuse(r);
    }
    const TypeInfo* info = find_type(type);
    if (info == nullptr || info->decoded == kRefused) {
        PXD_ERROR("I got an unknown packet type %d - version mismatch?", type);
        r->type = Send_ping;
        return r;
    }
    Reader reader(b + PXD_HEADER_SIZE, b + length);
    if (info->decoded == kBody) {
        get_body(reader, r, type);
    }
    size_t trailer = is_signed(type) ? PXD_SIGNATURE_SIZE : 0;
    if (reader.bad() || reader.left() != trailer) {
        PXD_ERROR("The packet (%s, %d) is corrupt - length %d - version mismatch?", info->name, type, length);
        return refuse(r);
    }
    if (type == Send_response) {
        PXD_INFO("op id %llu returned \"%s\" (%llu)", (unsigned long long)r->op_id, pxd_result_name(r->result),
                 (unsigned long long)r->result);
    }
    return r;
}

int pxd_verify_packet(const pxd_key_t* key, const pxd_packet_t* packet)
{
    int type = pxd_get_type(packet);
    if (type < 0) {
        return 0;
    }
    if (!is_signed(type)) {
        return 1;
    }
    if (key == nullptr || packet->length < PXD_HEADER_SIZE + PXD_SIGNATURE_SIZE) {
        return 0;
    }
    size_t signed_length = (size_t)packet->length - PXD_SIGNATURE_SIZE;
    return pxd_check_digest(key, packet->buffer, signed_length, packet->buffer + signed_length);
}

void pxd_sign_packet(const pxd_key_t* key, pxd_packet_t* packet)
{
    int type = pxd_get_type(packet);
    if (type < 0 || !is_signed(type) || packet->length < PXD_HEADER_SIZE + PXD_SIGNATURE_SIZE) {
        return;
    }
    size_t signed_length = (size_t)packet->length - PXD_SIGNATURE_SIZE;
    pxd_digest(key, packet->buffer, signed_length, packet->buffer + signed_length);
}

// ---- encrypted fields and login blobs ----

int pxd_decrypt(const pxd_key_t* key, const uint8_t* content, int length, uint8_t** message, int* message_length)
{
    *message = nullptr;
    *message_length = 0;
    if (length <= 16 || length % 16 != 0) {
        return 0;
    }
    int text_length = length - 16;
    uint8_t* text = (uint8_t*)malloc((size_t)text_length);
    if (text == nullptr) {
        PXD_ERROR("malloc failed during decryption");
        return 0;
    }
    int rc = aes_SwDecrypt(key->aes, content, content + 16, (uint32_t)text_length, text);
    int result = 0;
    if (rc != 0) {
        PXD_ERROR("aes_SwDecrypt failed:  %d", rc);
    } else {
        int m = get16(text);
        if (m == 0 || m > length - 18) {
            PXD_ERROR("got message length %d", m);
        } else {
            uint8_t* out = (uint8_t*)malloc((size_t)m);
            if (out == nullptr) {
                PXD_ERROR("malloc failed during decryption (text)");
            } else {
                memcpy(out, text + 2, (size_t)m);
                *message = out;
                *message_length = m;
                result = 1;
            }
        }
    }
    OPENSSL_cleanse(text, (size_t)text_length);
    free(text);
    return result;
}

namespace {

void read_encrypted(Reader& reader, const pxd_key_t* key, uint8_t** out, int* out_length, const char* name)
{
    int length = 0;
    const uint8_t* content = reader.bytes(&length, name);
    if (reader.bad()) {
        return;
    }
    if (length <= 0) {
        PXD_ERROR("pxd_decrypt failed on the %s field, length %d", name, length);
        reader.fail();
        return;
    }
    if (!pxd_decrypt(key, content, length, out, out_length)) {
        PXD_ERROR("pxd_decrypt failed on the %s field", name);
        reader.fail();
    }
}

} // namespace

pxd_blob_t* pxd_unpack_blob(const void* bytes, int length, const pxd_key_t* key, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    const uint8_t* b = (const uint8_t*)bytes;
    if (b == nullptr || length <= 22) {
        pxd_set_error(error, -9007, "The ccd blob is too small.");
        return nullptr;
    }
    if (key == nullptr || !pxd_check_digest(key, b, (size_t)length - 22, b + length - 20)) {
        pxd_set_error(error, -9007, "The ccd blob signature is invalid.");
        return nullptr;
    }
    pxd_blob_t* blob = (pxd_blob_t*)calloc(1, sizeof(pxd_blob_t));
    if (blob == nullptr) {
        pxd_set_error(error, -9000, "malloc failed in pxd_unpack_blob");
        return nullptr;
    }
    Reader reader(b, b + length);
    blob->fixed_length = reader.u16("fixed length");
    blob->version = reader.u16("version");
    blob->client_user_id = reader.u64("client user id");
    blob->client_device_id = reader.u64("client device id");
    blob->server_user_id = reader.u64("server user id");
    blob->server_device_id = reader.u64("server device id");
    blob->extra_id = reader.u64("extra id");
    uint16_t count = reader.u16("field count");
    if (blob->fixed_length != 44 || blob->version != 3 || count < 5) {
        reader.fail();
    }
    read_encrypted(reader, key, &blob->key, &blob->key_length, "blob key");
    read_encrypted(reader, key, &blob->handle, &blob->handle_length, "handle");
    read_encrypted(reader, key, &blob->service_id, &blob->service_id_length, "service id");
    read_encrypted(reader, key, &blob->ticket, &blob->ticket_length, "ticket");
    blob->client_instance = reader.string("client instance");
    blob->server_instance = reader.string("server instance");
    for (uint16_t i = 5; i < count && !reader.bad(); i++) {
        int skipped = 0;
        reader.bytes(&skipped, "further field");
    }
    uint16_t signature_length = reader.u16("signature length");
    if (reader.bad() || signature_length != 20 || reader.left() != 20) {
        pxd_free_blob(blob);
        pxd_set_error(error, -9099, "The ccd blob parsing failed.");
        return nullptr;
    }
    return blob;
}

pxd_unpacked_t* pxd_unpack_ans(const void* message, int length, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    pxd_unpacked_t* r = pxd_create_unpacked();
    if (r == nullptr) {
        pxd_set_error(error, -9000, "malloc failed in pxd_unpack_ans");
        return nullptr;
    }
    r->owned = 1;
    // The addresses point into the record's own copy of the message.
    r->raw = pxd_packet_from_bytes(message, message != nullptr && length > 0 ? length : 0);
    if (r->raw == nullptr) {
        pxd_free_unpacked(r);
        pxd_set_error(error, -9000, "malloc failed in pxd_unpack_ans");
        return nullptr;
    }
    const uint8_t* b = r->raw->buffer;
    Reader reader(b, b + r->raw->length);
    uint16_t kind = reader.u16("kind");
    if (kind == 2) {
        r->text = reader.string("text");
    } else if (kind == 1) {
        r->user_id = reader.u64("user id");
        r->device_id = reader.u64("device id");
        r->instance = reader.string("instance");
        r->request_id = reader.u64("request id");
        r->cluster = reader.string("cluster");
        r->target_instance = reader.string("target instance");
        r->addresses = reader.addresses(&r->address_count, "addresses");
    } else {
        reader.fail();
    }
    if (reader.bad() || reader.left() != 0) {
        pxd_free_unpacked(r);
        pxd_set_error(error, -9007, "The ANS message buffer was corrupt");
        return nullptr;
    }
    return r;
}
